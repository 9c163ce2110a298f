/*
 * Runs the main window: it builds the pages and bars from MainWindowParts, lays them out through
 * ComputeMainLayout, and shows one page at a time by display mode. Message boxes are kept in
 * m_openBoxes until they are answered, and notices (blurbs) are placed next to a transport or sync
 * button by ComputeBlurbPlacement. Transport events may come from the audio thread, so they are
 * posted as bits in the atomic m_mail word and drained on the message thread, either at once or by
 * the timer. SetController must attach the transport listener only after the parts hold the
 * controller, and the destructor detaches it before anything is deleted.
 */
#include "UI/Main/MainContentComponent.h"

#include "Core/FileHelpers.h"
#include "Engine/IEngine.h"
#include "Engine/ITimeManager.h"
#include "UI/Main/MessageBoxWindow.h"
#include "UI/Main/Palette.h"

#include <functional>
#include <mutex>

namespace td
{
namespace
{
// Calls back when a component shows or hides itself.
class VisibilityWatch final : public juce::ComponentListener
{
public:
    explicit VisibilityWatch(std::function<void()> changed) : m_changed(std::move(changed)) {}
    // One watch is shared by every info page (see ShowInfoPage), so the callback cannot tell which
    // component changed and has to look at all of them.
    void componentVisibilityChanged(juce::Component&) override { m_changed(); }

private:
    std::function<void()> m_changed;
};

// Inner margin of a notice bubble around its text.
constexpr int kBlurbPadX = 10;
constexpr int kBlurbPadY = 7;
// The margin, inside the window's bounds, that a whole bubble must stay within.
constexpr int kBlurbEdge = 3;

bool OnMessageThread() noexcept
{
    // This never creates a message manager; when none exists the result is false, so callers take
    // their deferred path.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

//==============================================================================
MainLayout ComputeMainLayout(int W, int H, bool searchFocused, int topBarHeight)
{
    // Pure layout: portrait when W < H, landscape otherwise. For example, 400x800 gives t = 73,
    // header {0,727,400,73} at the bottom, transport {0,654,400,73} above it, topBar {0,0,400,73},
    // ideaPage {0,73,400,581}, pages {0,0,400,654}, and properties {10,0,380,640}, centred and
    // raised by 10% of H.
    MainLayout l;
    W = std::max(0, W);
    H = std::max(0, H);
    if (W < H)
    {
        const int t = juce::jlimit(71, 102, (int) (0.0923913f * (float) H));
        // Each bar takes at most what is left, so no height goes negative in a small window. For
        // example, H=100 gives t=71 (clamped up from 9), h1=71, h2=29, h3=0 and an idea page of
        // height 0.
        const int h1 = std::min(t, H);
        l.header = { 0, H - h1, W, h1 };
        const int h2 = std::min(t, H - h1);
        l.transport = { 0, H - h1 - h2, W, h2 };
        const int h3 = std::min(t, H - h1 - h2);
        l.topBar = { 0, 0, W, h3 };
        const int c = H - h1 - h2 - h3;
        l.ideaPage = { 0, h3, W, c };
        // The orientation flag uses the combined area of the idea page and transport, falling back
        // to whichever one is not empty.
        const auto u = l.ideaPage.isEmpty() ? l.transport
                       : l.transport.isEmpty() ? l.ideaPage
                                               : l.ideaPage.getUnion(l.transport);
        l.ideaLandscape = u.getWidth() > u.getHeight();
        l.pages = { 0, 0, W, H - h1 - h2 };
        const int pw = std::min(W - 20, 550);
        const int ph = (int) (0.8f * (float) H);
        l.properties = { W / 2 - pw / 2, H / 2 - (int) (0.1f * (float) H) - ph / 2, pw, ph };
    }
    else
    {
        l.landscape = true;
        // Example: 1200x600 gives t=98, header {0,0,600,98}, topBar {600,0,600,98}, transport
        // {0,502,1200,98}, ideaPage {0,98,1200,404}, and properties capped at 550 wide, at
        // {325,108,550,384}.
        const int t = juce::jlimit(71, 102, (int) (0.164f * (float) H));
        int top = 0;
        int rest = H;
        // With the search field focused, no header or top bar rectangle is produced. The
        // topBarHeight passed in (the bar's current height) then stays in use for the small-height
        // fallback below.
        if (searchFocused)
        {
            l.headerVisible = false;
        }
        else
        {
            const int r = std::min(t, H);
            const int hw = std::min((int) (0.5f * (float) W), W);
            l.header = { 0, 0, hw, r };
            l.topBar = { hw, 0, W - hw, r };
            // This overrides the argument, so the fallback measures against the top bar laid out
            // here.
            topBarHeight = r;
            top = r;
            rest = H - r;
        }
        const int h2 = std::min(t, rest);
        l.transport = { 0, top + rest - h2, W, h2 };
        rest -= h2;
        l.ideaLandscape = true;
        l.ideaPage = { 0, top, W, rest };
        l.pages = l.ideaPage;
        int pw = std::max(0, W - 20);
        int ph = std::max(0, rest - 20);
        int x, y;
        if (pw >= 551)
        {
            pw = 550;
            x = W / 2 - 275;
            y = H / 2 - ph / 2;
        }
        else
        {
            x = 10;
            y = top + 10;
        }
        // A box 237 or less high is too short. It takes the height below the top bar if that
        // exceeds 237, otherwise nearly the whole window. Example: 800x300 gives r=71, rest 158
        // after the transport, ph=138, p2=219, so ph=290 at y=5.
        if (ph <= 237)
        {
            const int p2 = H - topBarHeight - 10;
            if (p2 > 237)
            {
                ph = p2;
                x = W / 2 - pw / 2;
                y = H / 2 + (int) (0.5f * (float) topBarHeight) - p2 / 2;
            }
            else
            {
                ph = H - 10;
                x = W / 2 - pw / 2;
                y = H / 2 - (H - 10) / 2;
            }
        }
        l.properties = { x, y, pw, ph };
    }
    l.overlay = { 0, 0, W, H };
    l.accountForm = { 5, 5, std::max(0, W - 10), std::max(0, H - 10) };
    // Only when the inner area is taller than wide, where the header sits at the bottom, does the
    // form stop 5 px above the header. Example: at 400x800 the header top is 727, so the form is
    // {5,5,390,717}.
    if (std::max(0, H - 10) > std::max(0, W - 10))
    {
        const int headerTop = l.header.getY();
        const int formTop = std::min(5, headerTop - 5);
        l.accountForm = { 5, formTop, std::max(0, W - 10), std::max(0, headerTop - 5 - formTop) };
    }
    const auto& p = l.ideaPage;
    // The info page spans from y=5 to 5 px above the idea page's bottom. Example: an idea page
    // ending at 654 gives {5,5,390,644}.
    l.infoPage = { p.getX() + 5, 5, std::max(0, p.getWidth() - 10), std::max(0, p.getY() + p.getHeight() - 10) };
    return l;
}

// The text width starts at 125 and widens to the link's width at 16 pt. Overlong text wraps into
// rows of 25 px. For example, tw=300 with w=125 gives h=25*2+25=75, then 95x89 after padding. Text
// that fits shrinks the bubble to its own width, unless the link is wider.
BlurbPlacement ComputeBlurbPlacement(const juce::String& text, const juce::String& linkText,
                                     juce::Rectangle<int> anchor, juce::Rectangle<int> ownerBounds,
                                     const juce::Font& font)
{
    int w = 125;
    bool wideLink = false;
    if (linkText.isNotEmpty())
    {
        const int lw = juce::Font(16.0f).getStringWidth(linkText);
        if (lw >= 125)
            w = lw;
        // A link exactly 125 wide keeps w at 125 but still lets short text shrink the bubble.
        wideLink = lw > 125;
    }
    // The whole bubble (outline and link row included) stays this far inside
    // the window, so no notice is cut at the window's edge.
    const auto room = ownerBounds.reduced(kBlurbEdge);
    // Capped so the padded bubble fits the room; the floor of 1 keeps a width, and the divisor
    // below, positive in a tiny window.
    w = std::max(1, std::min(w, room.getWidth() - 2 * kBlurbPadX));
    const int tw = font.getStringWidth(text);
    int h = 25;
    if (tw > w)
        h = 25 * (tw / std::max(1, w)) + 25;
    else if (!wideLink)
        w = tw;
    // Room around the text so that it does not touch the bubble's outline.
    w += 2 * kBlurbPadX;
    h += 2 * kBlurbPadY;
    const int linkRow = linkText.isNotEmpty() ? BlurbComponent::kLinkRowHeight : 0;

    BlurbPlacement p;
    const int ax = anchor.getX(), ay = anchor.getY(), aw = anchor.getWidth(), ah = anchor.getHeight();
    // The bubble is right-aligned with the anchor's right edge, clamped into the room. For
    // example, an anchor at x=300 with width 50 and a bubble 145 wide gives x=205.
    const int x = juce::jlimit(room.getX(), std::max(room.getX(), room.getRight() - w), ax + aw - w);
    // Above the anchor, with a 10 px gap plus the link row, which sits between the text area and
    // the anchor.
    p.area = { x, ay - 10 - h - linkRow, w, h };
    p.arrowTip = { (float) (ax + aw / 2), (float) ay };
    // The test includes the link row, since area's height leaves it out. If the bubble does not
    // fit above, it goes below the anchor, with the arrow at the anchor's bottom centre.
    if (!room.contains(p.area.withHeight(h + linkRow)))
    {
        p.above = false;
        p.area = { x, ay + ah + 10, w, h };
        p.arrowTip = { (float) (ax + aw / 2), (float) (ay + ah) };
    }
    return p;
}

//==============================================================================
struct MainContentComponent::OpenBox
{
    std::function<void(int)> callback;
    bool answered = false;
    // The alert window the window's own presenter made for it (a child of
    // the window), deleted with the window while the box is still open.
    juce::Component::SafePointer<MessageBoxWindow> window;

    // Delivers at most once. The callback is moved out first, so a call to Answer from inside it
    // finds the box answered and the callback empty.
    void Answer(int result)
    {
        if (answered)
            return;
        answered = true;
        auto cb = std::move(callback);
        callback = nullptr;
        if (cb)
            cb(result);
    }
};

namespace
{
// Function-local static shared by all windows. It is empty until SetPresenterForNewWindows is
// called, and each window copies it once, when constructed.
MainContentComponent::MessageBoxPresenter& PresenterForNewWindows()
{
    static MainContentComponent::MessageBoxPresenter presenter;
    return presenter;
}
} // namespace

void MainContentComponent::SetPresenterForNewWindows(MessageBoxPresenter presenter)
{
    PresenterForNewWindows() = std::move(presenter);
}

// A null config falls back to the global instance, which may still be null; every use of m_config
// checks for that.
MainContentComponent::MainContentComponent(IAppConfig* config)
    : m_config(config != nullptr ? config : IAppConfig::GetInstance())
{
    auto& parts = MainWindowParts::Get();
    m_ideaSpace = parts.MakeIdeaSpace();
    m_idea = parts.MakeIdea();
    m_account = parts.MakeAccount();
    m_properties = parts.MakeProperties();
    m_settings = parts.MakeSettings();
    m_blurb = std::make_unique<BlurbComponent>();

    m_idea->addButtons(&m_topBar.GetFxButton(), &m_topBar.GetMixerButton(), &m_topBar.GetMetronomeButton(),
                       &m_topBar.GetBounceButton());

    // The three bars are shown at once. The pages, the properties panel and the blurb are added
    // hidden, and the blurb is added last so it starts above the pages.
    addAndMakeVisible(m_topBar);
    addAndMakeVisible(m_transport);
    addAndMakeVisible(m_header);
    addChildComponent(*m_ideaSpace);
    addChildComponent(*m_idea);
    addChildComponent(*m_account);
    addChildComponent(*m_settings);
    addChildComponent(*m_properties);
    addChildComponent(*m_blurb);

    m_transport.addListener(this);
    m_ideaSpace->addListener(this);
    m_header.addListener(this);
    m_idea->addListener(this);
    m_account->addListener(this);
    m_properties->addListener(this);
    m_settings->addListener(this);

    if (m_config != nullptr)
    {
        m_account->SetIsLoggedIn(!m_config->GetApiSessionKey().empty());
        m_account->SetUsername(m_config->GetUsername());
    }

    // Runs before any overlay exists, so it only shows the idea space and sets the bars' modes.
    SetDisplayMode(0);

    if (m_config != nullptr && m_config->GetIsInitialLaunch())
    {
        // Added after everything else, so on first launch the onboarding covers the whole window.
        m_onboarding = parts.MakeOnboarding();
        addAndMakeVisible(*m_onboarding);
        m_onboarding->addListener(this);
    }

    // An empty presenter falls back to the built-in alert window.
    m_presenter = PresenterForNewWindows() ? PresenterForNewWindows() : &MainContentComponent::PresentAlertWindow;
    setSize(kInitialWidth, kInitialHeight);
    setWantsKeyboardFocus(true);
    // Fallback drain for mail posted off the message thread (see PostTransportMail).
    startTimerHz(kMailHz);
}

MainContentComponent::~MainContentComponent()
{
    // The timer is stopped first so no drain runs during teardown. The transport is then detached
    // under the stream lock so the audio thread stops calling in, and pending mail is discarded.
    stopTimer();
    AttachTransport(m_controller, false);
    m_listenerController.store(nullptr);
    m_mail.store(0);

    // Boxes still open are answered "cancel" (0), once, so nobody waits for
    // them, also when a click had answered one but its answer had not yet
    // been delivered (that late answer then finds it answered). They are
    // deleted here: the toolkit stops deleting a modal box whose parent
    // goes, and a box outliving its window would never be freed. Deleting
    // one ends its modal state; its queued answer then reaches nobody.
    auto boxes = std::move(m_openBoxes);
    // A moved-from vector is only valid-but-unspecified; clearing it leaves a defined empty list
    // for any late done callback that erases from it.
    m_openBoxes.clear();
    for (auto& box : boxes)
    {
        box->Answer(0);
        delete box->window.getComponent();
    }

    m_blurb.reset();
    m_terms.reset();
    m_privacy.reset();
    m_about.reset();
    m_accountCreation.reset();
    m_transcodeWait.reset();
    m_walkthrough.reset();
    m_tutorialOverlay.reset();
    m_onboarding.reset();

    // The part listeners are removed in reverse of the order they were added.
    m_settings->removeListener(this);
    m_properties->removeListener(this);
    m_account->removeListener(this);
    m_idea->removeListener(this);
    m_header.removeListener(this);
    m_ideaSpace->removeListener(this);
    m_transport.removeListener(this);
}

//==============================================================================
ITransport* MainContentComponent::GetTransport() const
{
    // Null when there is no controller, or the controller has no engine.
    if (m_controller == nullptr)
        return nullptr;
    auto* engine = m_controller->GetEngineController();
    return engine != nullptr ? engine->GetTransport() : nullptr;
}

ITimeManager* MainContentComponent::GetTimeManager() const
{
    if (m_controller == nullptr)
        return nullptr;
    auto* engine = m_controller->GetEngineController();
    return engine != nullptr ? engine->GetTimeManager() : nullptr;
}

// m_listenerController is set before AddListener and cleared after RemoveListener. The audio
// thread's TakeUnderway therefore sees a controller for as long as callbacks can arrive.
void MainContentComponent::AttachTransport(ITDController* controller, bool attach)
{
    if (controller == nullptr)
        return;
    auto* engine = controller->GetEngineController();
    auto* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    if (transport == nullptr)
        return;
    // The audio callback tells the transport's listeners while it holds the
    // stream lock: change the list under it, so no call is under way into a
    // window that is going.
    std::lock_guard<std::recursive_mutex> lock(engine->GetStreamMutex());
    if (attach)
    {
        m_listenerController.store(controller);
        transport->AddListener(this);
    }
    else
    {
        transport->RemoveListener(this);
        m_listenerController.store(nullptr);
    }
}

void MainContentComponent::SetController(ITDController* controller)
{
    // The same controller returns early, so the transport listener is never added twice.
    if (controller == m_controller)
        return;
    AttachTransport(m_controller, false);
    // Needed besides AttachTransport, because that returns without clearing when the old
    // controller has no transport. Clearing m_mail drops bits posted for the old transport.
    m_listenerController.store(nullptr);
    m_mail.store(0);
    m_controller = controller;
    m_header.SetController(controller);
    m_transport.SetController(controller);
    m_idea->SetController(controller);
    m_ideaSpace->SetController(controller);
    m_properties->SetController(controller);
    m_settings->SetController(controller);
    m_account->SetController(controller);
    // Attached last, so that transport events only arrive once every part holds the new
    // controller.
    AttachTransport(controller, true);
}

void MainContentComponent::SetDisplayMode(int mode)
{
    // From the switch: 0 idea space, 1 idea page, 2 settings, 3 account. Any other value changes
    // no page but still closes the panels below.
    m_displayMode = mode;
    m_topBar.setDisplayMode(mode);
    auto show = [this](juce::Component* visible) {
        for (juce::Component* page : { (juce::Component*) m_ideaSpace.get(), (juce::Component*) m_idea.get(),
                                       (juce::Component*) m_account.get(), (juce::Component*) m_settings.get() })
            page->setVisible(page == visible);
    };
    switch (mode)
    {
        case 0:
            show(m_ideaSpace.get());
            break;
        case 1:
            show(m_idea.get());
            if (auto* transport = GetTransport())
            {
                // The idea page's playhead is synced to the transport's current sample position on
                // each switch to it.
                long long samples = 0;
                transport->GetPosition(&samples);
                m_idea->SetPosition(Time::Samples(samples), false);
                m_idea->RefreshState();
            }
            break;
        case 2:
            show(m_settings.get());
            break;
        case 3:
            if (m_config != nullptr)
            {
                // The login state and user name are re-read from the config each time the account
                // page is shown.
                m_account->SetIsLoggedIn(!m_config->GetApiSessionKey().empty());
                m_account->SetUsername(m_config->GetUsername());
            }
            show(m_account.get());
            break;
        default:
            break;
    }
    if (mode >= 0 && mode <= 3)
    {
        m_header.SetDisplayMode(mode);
        m_transport.SetDisplayMode(mode);
    }
    // Every mode change closes the properties panel, the idea page's settings pages, the account
    // form and any info page.
    m_properties->setVisible(false);
    m_idea->CloseSettingsPages();
    CloseAccountCreation();
    m_about.reset();
    m_terms.reset();
    m_privacy.reset();
    // The info pages are deleted above rather than hidden, so the covered flag is settled here
    // instead of by the visibility watch.
    if (m_settingsCovered)
    {
        // The mode's page is shown above; a value that shows no page leaves
        // the settings page as it was before the info page covered it.
        m_settingsCovered = false;
        if (mode < 0 || mode > 3)
            m_settings->setVisible(true);
    }
}

bool MainContentComponent::IsLandscape() const
{
    return m_idea->IsLandscapeMode();
}

std::vector<juce::Colour> MainContentComponent::GetIdeaColours() const
{
    // Built fresh on each call: nine fixed colours, the first a neutral grey.
    return { juce::Colour(200, 200, 200), juce::Colour(17, 160, 221), juce::Colour(48, 95, 204),
             juce::Colour(142, 45, 148),  juce::Colour(224, 33, 126), juce::Colour(241, 85, 63),
             juce::Colour(242, 148, 58),  juce::Colour(200, 204, 68), juce::Colour(74, 175, 83) };
}

//==============================================================================
void MainContentComponent::OnModelLoaded()
{
    m_idea->OnModelLoaded();
    m_header.OnModelLoaded();
    m_transport.OnModelLoaded();
    if (m_controller != nullptr)
    {
        std::string name;
        if (m_controller->GetIdeaName(name) == Ok)
            m_transport.SetCurrentIdea(name);
        // The loaded idea's tile is selected in the idea space; the name and uuid are skipped when
        // the controller cannot give them.
        juce::Uuid uuid;
        if (m_controller->GetIdeaUuid(uuid) == Ok)
            m_ideaSpace->SetSelectedIdea(uuid);
    }
    m_header.EnableIdeaPageButton(true);
}

void MainContentComponent::UnloadModel()
{
    m_idea->UnloadModel();
    // The transport shows the literal label "None" while no idea is loaded.
    m_transport.SetCurrentIdea("None");
    m_header.UnloadModel();
    m_transport.UnloadModel();
}

void MainContentComponent::SelectIdea(const juce::Uuid& uuid, bool open)
{
    m_ideaSpace->SetSelectedIdea(uuid);
    // With open, IdeaClicked loads the idea. Otherwise only the transport's name and properties
    // button change, and only if the database has the record.
    if (open)
    {
        IdeaClicked();
        return;
    }
    if (m_controller == nullptr)
        return;
    if (auto* db = m_controller->GetDatabaseController())
    {
        TDDatabase::IdeaProperties record;
        if (db->GetIdea(uuid.toString().toStdString(), record) == Ok)
            IdeaSelected(record.name);
    }
}

void MainContentComponent::FocusTrackChanged(int newFocus, int oldFocus)
{
    // Remembered so that TrackFocusedByRec drops the echo of this same (new, old) pair.
    m_lastFocusChange = { newFocus, oldFocus };
    m_idea->FocusTrackChanged(newFocus, oldFocus);
}

void MainContentComponent::RecClicked(bool recording)
{
    m_idea->SetIsRecording(recording);
}

void MainContentComponent::SetRecordButton(bool on)
{
    m_transport.SetRecord(on);
}

void MainContentComponent::DurationUpdated()
{
    m_transport.DurationUpdated();
}

void MainContentComponent::SetTimelineSliderPos(const Time& position)
{
    m_transport.SetTimelineSliderPos(position);
}

void MainContentComponent::UpdateSampleWindow(int samples)
{
    m_transport.UpdateSampleWindow(samples);
}

void MainContentComponent::StartIdeaSync(const juce::Uuid& uuid)
{
    m_ideaSpace->StartIdeaSync(uuid);
}

void MainContentComponent::OnDownloadIdeaEnd(const juce::Uuid& uuid)
{
    m_ideaSpace->OnDownloadIdeaEnd(uuid);
}

void MainContentComponent::OnUploadIdeaEnd(const juce::Uuid& uuid)
{
    m_ideaSpace->OnUploadIdeaEnd(uuid);
}

void MainContentComponent::ShowIdeaSyncWait(bool show)
{
    // Over the idea page whichever page is shown: a page opened later finds
    // it there. The controller asks for the idea page where it wants it.
    m_idea->ShowWaitScreen(show);
}

void MainContentComponent::TranscodeStarted()
{
    resized();
    repaint();
    // Any earlier overlay is deleted first, so at most one wait overlay exists. It gets the full
    // bounds here, and again from resized.
    m_transcodeWait.reset();
    m_transcodeWait = std::make_unique<TranscodeWaitComponent>(m_controller);
    addAndMakeVisible(*m_transcodeWait);
    m_transcodeWait->setBounds(getLocalBounds());
    m_transcodeWait->repaint();
    resized();
    repaint();
}

void MainContentComponent::TranscodeEnded()
{
    // An end without a matching start does nothing.
    if (m_transcodeWait == nullptr)
        return;
    m_transcodeWait->repaint();
    m_transcodeWait.reset();
    resized();
    repaint();
}

void MainContentComponent::OnSetInputEcho(bool on)
{
    m_settings->SetInputEcho(on);
}

void MainContentComponent::OnAccountCreated(AccountStatus status)
{
    if (m_accountCreation != nullptr)
        m_accountCreation->OnAccountCreated(status);
}

void MainContentComponent::OnLogIn(bool success)
{
    // The typed user name is saved even after a failed attempt; on success the view switches to
    // the idea space, and the spinner is cleared either way.
    if (m_config != nullptr)
        m_config->SetUsername(m_account->GetUsername());
    m_account->SetBadLoginAttempt(!success);
    if (success && m_controller != nullptr)
        m_controller->SetViewDisplayMode(0);
    m_account->ClearSpinner();
}

void MainContentComponent::UpdateLanguagesAndCountries(const std::map<int, std::string>& languages,
                                                       const std::map<std::string, std::string>& countries)
{
    if (m_accountCreation != nullptr)
        m_accountCreation->UpdateLanguagesAndCountries(languages, countries);
}

void MainContentComponent::UpdateIdeaSpace(int refresh)
{
    m_ideaSpace->UpdateIdeaSpace(refresh);
}

juce::Uuid MainContentComponent::GetSelectedIdea() const
{
    return m_ideaSpace->GetSelectedIdea();
}

void MainContentComponent::SetTrackFxVisible(bool visible)
{
    m_idea->SetTrackFxVisible(visible);
    m_idea->resized();
    m_idea->repaint();
}

void MainContentComponent::RepaintIdeaView()
{
    // The controller asks for it after it changed the tracks' clips.
    m_idea->TracksChanged();
    m_idea->repaint();
}

Result MainContentComponent::DefaultsRestored()
{
    return m_idea->DefaultsRestored();
}

//==============================================================================
// Message boxes.

void MainContentComponent::PresentAlertWindow(juce::Component& owner, ITDController::MessageBoxType type,
                                              juce::MessageBoxIconType icon, const juce::String& title,
                                              const juce::String& text, std::function<void(int)> done)
{
    // Inside the window, laid out for its size (and again at each resize).
    auto* box = CreateMessageBox(owner, type, icon, title, text);
    // The third argument makes the box delete itself once dismissed; the toolkit's modal result
    // (the button's return value) goes to done.
    box->enterModalState(true, juce::ModalCallbackFunction::create([done](int result) { done(result); }), true);
}

void MainContentComponent::ShowMessageBox(ITDController::MessageBoxType type, juce::MessageBoxIconType icon,
                                          const juce::String& title, const juce::String& message,
                                          std::function<void(int)> callback)
{
    // Off the message thread the request is re-posted; the weak reference makes it a no-op if the
    // window is gone by then.
    if (!OnMessageThread())
    {
        // Delivered later; a window gone by then answers nobody, and the
        // controller releases its waiting caller itself.
        juce::WeakReference<IMainView> weak(this);
        juce::MessageManager::callAsync([weak, type, icon, title, message, callback]() mutable {
            if (auto* view = weak.get())
                view->ShowMessageBox(type, icon, title, message, std::move(callback));
        });
        return;
    }
    // Each box is listed in m_openBoxes until answered. done removes it (if the window still
    // exists) and then answers exactly once.
    auto box = std::make_shared<OpenBox>();
    box->callback = std::move(callback);
    m_openBoxes.push_back(box);
    juce::Component::SafePointer<MainContentComponent> self(this);
    auto done = [box, self](int result) {
        if (auto* window = self.getComponent())
        {
            auto& open = window->m_openBoxes;
            open.erase(std::remove(open.begin(), open.end(), box), open.end());
        }
        box->Answer(result);
    };
    // With no presenter the box is answered 0 at once, and box->answered then skips the window
    // lookup below.
    if (m_presenter)
        m_presenter(*this, type, icon, title, message, done);
    else
        done(0);
    // The alert window (when the presenter made one) is the current modal
    // component now, a box inside this window; keep it so that a closing
    // window can free it.
    if (!box->answered)
        if (auto* modal = dynamic_cast<MessageBoxWindow*>(juce::Component::getCurrentlyModalComponent());
            modal != nullptr && modal->getParentComponent() == this)
            box->window = modal;
}

//==============================================================================
// Notices.

juce::Component* MainContentComponent::GetBlurbAnchor(ITDController::BlurbMessageLocation location)
{
    // Any other location has no anchor, and ShowBlurb then shows nothing.
    switch (location)
    {
        case ITDController::PlayButton:
            return &m_transport.GetPlayButton();
        case ITDController::RecordButton:
            return &m_transport.GetRecordButton();
        case ITDController::SyncButton:
            return m_ideaSpace->GetSyncButton();
        default:
            return nullptr;
    }
}

void MainContentComponent::ShowBlurb(const std::string& text, const std::string& linkText, const std::string& link,
                                     ITDController::BlurbMessageLocation location)
{
    auto* anchor = GetBlurbAnchor(location);
    if (anchor == nullptr)
        return;
    // The anchor sits inside a bar, so its bounds are converted into this window's coordinates
    // before placement.
    const auto anchorBounds = getLocalArea(anchor->getParentComponent(), anchor->getBounds());
    const auto textUtf8 = juce::String::fromUTF8(text.c_str());
    const auto linkUtf8 = juce::String::fromUTF8(linkText.c_str());
    const auto placement = ComputeBlurbPlacement(textUtf8, linkUtf8, anchorBounds, getLocalBounds(), juce::Font());
    m_blurb->toFront(false);
    if (linkText.empty() || link.empty())
        m_blurb->Show(placement.area, placement.arrowTip, this, text);
    else
        m_blurb->Show(placement.area, placement.arrowTip, this, text, linkText, link);
}

// Unlike the two overloads below, this one replaces a notice already shown. The flags are set
// before any deferral, so PlayClicked and the audio thread see the notice at once.
void MainContentComponent::ShowBlurbMessage(const std::string& text, ITDController::BlurbMessageLocation location)
{
    m_blurbLocation.store(location);
    m_blurbShown.store(true);
    if (!OnMessageThread())
    {
        juce::WeakReference<IMainView> weak(this);
        juce::MessageManager::callAsync([weak, text, location] {
            if (auto* view = dynamic_cast<MainContentComponent*>(weak.get()))
                view->ShowBlurb(text, {}, {}, location);
        });
        return;
    }
    ShowBlurb(text, {}, {}, location);
}

void MainContentComponent::ShowBlurbMessage(const std::string& text, const std::string& linkText,
                                            const std::string& link, ITDController::BlurbMessageLocation location)
{
    if (m_blurbShown.load())
        return;
    // The location is kept for every notice, so that a page change that
    // hides notices at the sync button also hides this one.
    m_blurbLocation.store(location);
    m_blurbShown.store(true);
    if (!OnMessageThread())
    {
        juce::WeakReference<IMainView> weak(this);
        juce::MessageManager::callAsync([weak, text, linkText, link, location] {
            if (auto* view = dynamic_cast<MainContentComponent*>(weak.get()))
                view->ShowBlurb(text, linkText, link, location);
        });
        return;
    }
    ShowBlurb(text, linkText, link, location);
}

void MainContentComponent::ShowBlurbMessage(const std::string& text, const std::string& buttonText,
                                            ITDController::BlurbMessageLocation location)
{
    // A notice with a second text: shown under the first, in the same
    // bubble; like the linked notice it never replaces one already shown.
    if (m_blurbShown.load())
        return;
    // Example: "A" with button text "B" becomes "A\n\nB", so a blank line separates the two texts.
    const std::string combined = buttonText.empty() ? text : text + "\n\n" + buttonText;
    m_blurbLocation.store(location);
    m_blurbShown.store(true);
    if (!OnMessageThread())
    {
        juce::WeakReference<IMainView> weak(this);
        juce::MessageManager::callAsync([weak, combined, location] {
            if (auto* view = dynamic_cast<MainContentComponent*>(weak.get()))
                view->ShowBlurb(combined, {}, {}, location);
        });
        return;
    }
    ShowBlurb(combined, {}, {}, location);
}

void MainContentComponent::HideBlurbMessage()
{
    // The exchange makes exactly one caller hide the notice; off the message thread the blurb is
    // only asked to hide.
    if (!m_blurbShown.exchange(false))
        return;
    if (OnMessageThread())
        m_blurb->Hide();
    else
        m_blurb->RequestHide();
}

void MainContentComponent::HideBlurbFromAudioThread() noexcept
{
    // The cheap load skips the write when nothing is shown. Notices at the sync button are never
    // hidden from here, and the exchange lets only one thread request the hide.
    if (!m_blurbShown.load(std::memory_order_acquire))
        return;
    if (m_blurbLocation.load(std::memory_order_acquire) == ITDController::SyncButton)
        return;
    if (m_blurbShown.exchange(false))
        m_blurb->RequestHide();
}

//==============================================================================
// Transport mailbox.

bool MainContentComponent::TakeUnderway() const noexcept
{
    // Called from the posting thread, so it reads the controller through the atomic, not
    // m_controller. A take counts as under way only while the transport runs with a non-negative
    // record start position.
    auto* controller = m_listenerController.load(std::memory_order_acquire);
    if (controller == nullptr)
        return false;
    auto* engine = controller->GetEngineController();
    auto* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    return transport != nullptr && transport->IsRunning() && controller->GetRecordStartSamplePos() >= 0;
}

void MainContentComponent::PostTransportMail(std::uint32_t kind, const Time* time) noexcept
{
    // Bits from posts between drains are OR'd into one word, and only the last time is kept.
    // kMailStartLast records whether start or stop came last. Stop then start leaves it set, so
    // the drain stops and then starts; start then stop clears it, so only the stop runs.
    std::uint32_t add = kind;
    // Whether a take was running is judged when the jump is posted, not when it is drained.
    if (kind == kMailPositionSet && TakeUnderway())
        add |= kMailTakeUnderway;
    // The time is stored before the bits are published, so a drain that sees the bits through the
    // acq_rel exchange reads this time or a later one.
    if (time != nullptr)
        m_mailTime.Store(*time);
    std::uint32_t current = m_mail.load(std::memory_order_relaxed);
    std::uint32_t next;
    do
    {
        next = current | add;
        if (kind == kMailStart)
            next |= kMailStartLast;
        else if (kind == kMailStop)
            next &= ~static_cast<std::uint32_t>(kMailStartLast);
    } while (!m_mail.compare_exchange_weak(current, next, std::memory_order_acq_rel, std::memory_order_relaxed));

    // On the message thread the mail runs at once; otherwise the timer picks it up.
    if (OnMessageThread())
        DrainTransportMail();
}

void MainContentComponent::SetTransportTime(const Time& t)
{
    PostTransportMail(kMailPositionSet, &t);
}

void MainContentComponent::SnapTransportTime(const Time& t)
{
    PostTransportMail(kMailPositionSnap, &t);
}

void MainContentComponent::TransportStart()
{
    PostTransportMail(kMailStart, nullptr);
}

void MainContentComponent::TransportStop()
{
    PostTransportMail(kMailStop, nullptr);
}

void MainContentComponent::timerCallback()
{
    DrainTransportMail();
}

void MainContentComponent::DrainTransportMail()
{
    // Taking and clearing all bits in one exchange means posts that arrive during the run wait for
    // the next drain.
    const std::uint32_t bits = m_mail.exchange(0, std::memory_order_acq_rel);
    if (bits == 0)
        return;
    RunTransportMail(bits, m_mailTime.Load());
}

void MainContentComponent::RunTransportMail(std::uint32_t bits, const Time& time)
{
    // While audio is bouncing, the drained mail is dropped, since its bits were already cleared.
    if (m_controller != nullptr)
        if (auto* engine = m_controller->GetEngineController(); engine != nullptr && engine->IsBouncingAudio())
            return;

    const bool stop = (bits & kMailStop) != 0;
    const bool start = (bits & kMailStart) != 0;
    const bool startLast = (bits & kMailStartLast) != 0;
    if (stop && start && startLast)
    {
        HandleTransportStop();
        HandleTransportStart();
    }
    else if (stop)
    {
        HandleTransportStop();
    }
    else if (start)
    {
        HandleTransportStart();
    }
    // Position is applied after start or stop, so the new playhead lands on the updated state.
    if ((bits & (kMailPositionSet | kMailPositionSnap)) != 0)
        HandleTransportPosition(bits, time);
}

void MainContentComponent::HandleTransportStop()
{
    if (m_controller != nullptr && m_controller->IsRecording())
    {
        m_controller->StopRecording(m_controller->GetFocusTrack());
        m_transport.SetRecord(false);
    }
    m_transport.SetPlayback(false);
    m_idea->SetisPlaying(false);
}

void MainContentComponent::HandleTransportStart()
{
    m_transport.SetPlayback(true);
    m_idea->SetisPlaying(true);
}

void MainContentComponent::HandleTransportPosition(std::uint32_t bits, const Time& time)
{
    if (m_controller != nullptr)
    {
        const int focus = m_controller->GetFocusTrack();
        const bool recording = focus >= 0 && m_controller->IsRecording();
        const bool jumped = (bits & kMailTakeUnderway) != 0;
        const bool snapped = (bits & kMailPositionSnap) != 0;
        // A take ends when the playhead jumped while it ran or was snapped; plain position updates
        // during recording leave it going.
        if (recording && (jumped || snapped))
        {
            m_controller->StopRecording(focus);
            m_transport.SetRecord(false);
        }
    }
    m_idea->SetPosition(time, false);
    m_transport.SetPosition(time);
}

//==============================================================================
// Layout and painting.

void MainContentComponent::paint(juce::Graphics& g)
{
    g.fillAll(kColorBackground);
}

void MainContentComponent::resized()
{
    // The controller gets the bounds before the parts are laid out.
    if (m_controller != nullptr)
        m_controller->SetViewBounds(getLocalBounds());
    // The top bar's current height is passed for the landscape layout with the header hidden.
    m_layout = ComputeMainLayout(getWidth(), getHeight(), m_searchFocused, m_topBar.getHeight());
    const auto& l = m_layout;
    m_header.setVisible(l.headerVisible);
    // With the header hidden, the header and top bar keep their previous bounds.
    if (l.headerVisible)
    {
        m_header.setBounds(l.header);
        m_topBar.setBounds(l.topBar);
    }
    m_transport.setBounds(l.transport);
    m_idea->SetLandscapeMode(l.ideaLandscape);
    m_idea->setBounds(l.ideaPage);
    m_account->setBounds(l.pages);
    m_ideaSpace->setBounds(l.pages);
    m_settings->setBounds(l.pages);
    m_properties->setBounds(l.properties);

    if (m_onboarding != nullptr)
        m_onboarding->setBounds(l.overlay);
    if (m_tutorialOverlay != nullptr)
        m_tutorialOverlay->setBounds(l.overlay);
    if (m_transcodeWait != nullptr)
        m_transcodeWait->setBounds(l.overlay);
    if (m_accountCreation != nullptr)
        m_accountCreation->setBounds(l.accountForm);
    for (auto* page : { m_about.get(), m_privacy.get(), m_terms.get() })
        if (page != nullptr)
            page->setBounds(l.infoPage);
    // The tutorial's holes follow the controls they show.
    if (m_walkthrough != nullptr)
        m_walkthrough->Resize();
    // Open message boxes fit the new size.
    for (auto* child : getChildren())
        if (auto* box = dynamic_cast<MessageBoxWindow*>(child))
            box->LayOut(getLocalBounds());
}

//==============================================================================
// Overlays.

juce::Component* MainContentComponent::GetInfoPage(InfoPageKind kind) const noexcept
{
    // Null when that kind of page is not open.
    switch (kind)
    {
        case InfoPageKind::About:
            return m_about.get();
        case InfoPageKind::Privacy:
            return m_privacy.get();
        case InfoPageKind::Terms:
            return m_terms.get();
    }
    return nullptr;
}

void MainContentComponent::ShowInfoPage(InfoPageKind kind)
{
    auto& slot = kind == InfoPageKind::About ? m_about : kind == InfoPageKind::Privacy ? m_privacy : m_terms;
    // The old page of the same kind is deleted first, so each kind is open at most once.
    slot.reset();
    slot = MainWindowParts::Get().MakeInfoPage(kind);
    // Created on first use and shared by all three pages.
    if (m_infoPageWatch == nullptr)
        m_infoPageWatch = std::make_unique<VisibilityWatch>([this] { CoverSettingsByInfoPage(); });
    slot->addComponentListener(m_infoPageWatch.get());
    addAndMakeVisible(*slot);
    // Also called directly; the covered flag makes a second call from the watch a no-op.
    CoverSettingsByInfoPage();
    m_blurb->toFront(false);
    resized();
}

void MainContentComponent::CoverSettingsByInfoPage()
{
    // The settings page is hidden while any info page is visible, and the flag remembers that this
    // code hid it. It is shown again only if the mode is still 2 when the last info page goes.
    bool shown = false;
    for (auto* page : { m_about.get(), m_privacy.get(), m_terms.get() })
        shown = shown || (page != nullptr && page->isVisible());
    if (shown && !m_settingsCovered && m_settings->isVisible())
    {
        m_settingsCovered = true;
        m_settings->setVisible(false);
    }
    else if (!shown && m_settingsCovered)
    {
        m_settingsCovered = false;
        m_settings->setVisible(m_displayMode == 2);
    }
}

void MainContentComponent::CloseAccountCreation()
{
    if (m_accountCreation == nullptr)
        return;
    m_account->AccountCreateClosed();
    m_accountCreation->removeListener(this);
    // The form may be the one asking for the page change: delete it once
    // that call has returned.
    removeChildComponent(m_accountCreation.get());
    std::shared_ptr<AccountCreationPanel> holder(std::move(m_accountCreation));
    juce::MessageManager::callAsync([holder] {});
}
} // namespace td
