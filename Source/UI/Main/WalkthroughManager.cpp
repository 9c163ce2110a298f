/*
 * Steps a user through a numbered tutorial shown on an overlay: each step has highlight holes, a
 * text bubble, a dimming level and sometimes two option buttons. The Set… calls store the controls
 * they are given and listen to them. ComputeStepView turns the current step into geometry from
 * those controls' areas in the overlay, and UpdateOverlay hands that geometry to the overlay.
 * Clicks on the expected control, on the screen or on an option, an icon pick, or Return in the
 * password field move to the next step, mostly through Advance. Finish and CancelClicked show the
 * account panel again and notify listeners.
 */
#include "UI/Main/WalkthroughManager.h"

#include <algorithm>

namespace td
{
namespace
{
using Rect = juce::Rectangle<int>;

// Indexed by step number. Entry 0 is empty, so steps 1 to 24 read their own text. GetStepText only
// indexes between kFirstStep and kLastShownStep.
const char* const kStepTexts[] = {
    "",
    "This is the Idea view, where you can record and edit your Ideas.  In this tutorial, we will be recording and "
    "playing back audio.  Please make sure sound is enabled on your computer and that the volume is turned up.\r\n\r\n"
    "  Touch or click anywhere to continue.",
    "To start recording you must first select a track.  Click here to select track 1.",
    "When you're ready to start recording, click here.  You'll hear a four beat count-in and recording will start.",
    "When you're finished recording, click again to stop.",
    "Click here to rewind your recording so you can play it back.",
    "Click here to listen to your recording.",
    "Click again to stop playback.",
    "Now rewind so you can add a second track.",
    "To record a new track, you must first select it.  Click here to deselect track 1.",
    "Select track 2 by clicking here.",
    "Click here to record a second track.  You'll hear the first track play back as you record.  If you are using a "
    "microphone, you may need to connect headphones to avoid re-recording your first track.",
    "When you're finished recording, click again to stop.",
    "You can record up to four tracks in an Idea this way.\r\n\r\nTouch or click anywhere to continue.",
    "Click here to view and set properties for your Idea.",
    "You can select an icon and color, rename the project, add tags and notes here.\r\n\r\nClick anywhere to "
    "continue.",
    "Click on the icon to select a new one for your Idea.",
    "Select an icon to continue.",
    "Save your changes by clicking here, or click the 'X' at the top to cancel.",
    "Click here to view your project in the IdeaSpace.",
    "This view will show you all of your Ideas, both on this device and on the cloud.\r\n\r\nTouch or click "
    "anywhere to continue.",
    "In order to sync with the cloud, you will need a Tidemark account.  Click the Account button to create or log "
    "into an account.",
    "Signing in with your Tidemark account lets you store your Ideas in the cloud and reach them from any of your "
    "computers.  If you already have a Tidemark account, you can simply log into it.  If you need to create an "
    "account, you can create one in the app and start working immediately.",
    "To create a new account, simply fill out this form and click Submit.",
    "Enter your credentials here to log in.  If you need to recover your password, use the \"Forgot password\" "
    "link.",
};

// Pairs a hole and a bubble with the step's text, converted from UTF-8 into a std::string. The
// steps that pass an empty Rect have no control to point at.
OverlayHighlight Highlight(Rect hole, Rect bubble, int step)
{
    return { hole, bubble, juce::String::fromUTF8(WalkthroughManager::GetStepText(step)).toStdString() };
}

// Integer halving rounds the centre to the left: x 10 and width 5 give 12.
int CentreX(Rect r)
{
    return r.getX() + r.getWidth() / 2;
}
} // namespace

const char* const WalkthroughManager::kCreateAccountOption = "I need to create an account.";
const char* const WalkthroughManager::kLogInOption = "I want to log in to my existing account.";

WalkthroughManager::WalkthroughManager() = default;

// Each slot is checked, because a control may never have been handed in.
WalkthroughManager::~WalkthroughManager()
{
    CoverSignInPanel(false);
    if (m_overlay != nullptr)
        m_overlay->removeListener(this);
    for (auto* slot : { &m_play, &m_record, &m_returnToZero, &m_properties, &m_ideaSpaceTab, &m_accountTab,
                        &m_track1, &m_track2, &m_icon, &m_save, &m_cancel, &m_signIn, &m_formSubmit, &m_formClose })
        if (*slot != nullptr)
            (*slot)->removeListener(this);
    for (auto& handle : m_earlierTrackHandles)
        if (handle != nullptr)
            handle->removeListener(this);
    if (m_password != nullptr)
        m_password->removeListener(this);
    if (auto* panel = dynamic_cast<PropertiesPanel*>(m_propsPanel.getComponent()))
        panel->removeListener(this);
    // Clearing the master reference makes every WeakReference to this manager read null from now
    // on, including the one in the icon step's async callback.
    masterReference.clear();
}

const char* WalkthroughManager::GetStepText(int step)
{
    // Steps outside the shown range give an empty text instead of reading past the table.
    if (step < kFirstStep || step > kLastShownStep)
        return "";
    return kStepTexts[step];
}

void WalkthroughManager::addListener(Listener* listener)
{
    // Null is ignored, and a listener added twice is kept once.
    if (listener != nullptr)
        m_listeners.addIfNotAlreadyThere(listener);
}

void WalkthroughManager::removeListener(Listener* listener)
{
    m_listeners.removeFirstMatchingValue(listener);
}

void WalkthroughManager::Listen(ButtonPtr& slot, juce::Button* button)
{
    // A null button leaves the slot as it was, and this call does not unhook the slot's previous
    // button.
    if (button == nullptr)
        return;
    slot = button;
    button->addListener(this);
}

void WalkthroughManager::SetOverlayComponent(OverlayComponent* overlay)
{
    // Unhooks the old overlay only when a different one comes in.
    if (m_overlay != nullptr && m_overlay != overlay)
        m_overlay->removeListener(this);
    m_overlay = overlay;
    if (overlay != nullptr)
        overlay->addListener(this);
}

void WalkthroughManager::SetMainComponent(juce::Component* mainWindow, WalkthroughHost* host)
{
    m_mainWindow = mainWindow;
    m_host = host;
}

void WalkthroughManager::SetTransportControls(juce::Button* play, juce::Button* record, juce::Button* returnToZero,
                                              juce::Button* properties)
{
    Listen(m_play, play);
    Listen(m_record, record);
    Listen(m_returnToZero, returnToZero);
    Listen(m_properties, properties);
}

void WalkthroughManager::SetViewControls(juce::Button* ideaSpaceTab, juce::Button* accountTab)
{
    // Both tabs are required in debug builds. In release builds Listen skips a null tab, and steps
    // 19 and 21 then come out missing.
    jassert(ideaSpaceTab != nullptr && accountTab != nullptr);
    Listen(m_ideaSpaceTab, ideaSpaceTab);
    Listen(m_accountTab, accountTab);
}

void WalkthroughManager::SetTrackWheelControls(juce::Button* track1Handle, juce::Button* track2Handle)
{
    // A handle given earlier stays listened to (its view may come back), but
    // the steps point at the handles given now; a missing track is missing.
    // (The window hands them again after every change of its track view:
    // each earlier handle is kept once.)
    for (auto* slot : { &m_track1, &m_track2 })
        if (*slot != nullptr
            && std::find(m_earlierTrackHandles.begin(), m_earlierTrackHandles.end(), *slot)
                   == m_earlierTrackHandles.end())
            m_earlierTrackHandles.push_back(*slot);
    // Cleared before Listen, so a null handle leaves an empty slot instead of the old handle.
    m_track1 = nullptr;
    m_track2 = nullptr;
    Listen(m_track1, track1Handle);
    Listen(m_track2, track2Handle);
}

void WalkthroughManager::SetIdeaPropsControls(juce::Component* panel, std::function<juce::Component*()> iconPicker,
                                              juce::Button* icon, juce::TextEditor* notes, juce::Button* save,
                                              juce::Button* cancel)
{
    // The old panel is unhooked only when a different panel replaces it.
    if (auto* old = dynamic_cast<PropertiesPanel*>(m_propsPanel.getComponent()); old != nullptr && old != panel)
        old->removeListener(this);
    m_propsPanel = panel;
    if (auto* properties = dynamic_cast<PropertiesPanel*>(panel))
        properties->addListener(this);
    // The picker is fetched through a callback at draw time, because the panel places it in its
    // own handler of the icon press.
    m_iconPicker = std::move(iconPicker);
    m_notes = notes;
    Listen(m_icon, icon);
    Listen(m_save, save);
    Listen(m_cancel, cancel);
}

void WalkthroughManager::SetAccountControls(juce::Component* panel, juce::TextEditor* password, juce::Button* signIn,
                                            juce::Component* forgotLink)
{
    // Shows the old panel before the swap, then covers the new one if step 22 is showing, so no
    // panel is left hidden.
    CoverSignInPanel(false);
    m_accountPanel = panel;
    if (m_password != nullptr)
        m_password->removeListener(this);
    m_password = password;
    if (password != nullptr)
        password->addListener(this);
    Listen(m_signIn, signIn);
    m_forgotLink = forgotLink;
    CoverSignInPanel(m_step == 22);
}

void WalkthroughManager::StartWalkthorugh()
{
    // Restarts from kFirstStep whatever the current step is.
    m_step = kFirstStep;
    UpdateOverlay(true);
}

void WalkthroughManager::Resize()
{
    // Lays out the current step again for the new size, without animation.
    UpdateOverlay(false);
}

bool WalkthroughManager::AreaOf(juce::Component* control, Rect& area) const
{
    if (control == nullptr || m_overlay == nullptr)
        return false;
    // A control outside the overlay's window (not placed yet, or removed)
    // would be converted through the screen and land somewhere else.
    if (control->getTopLevelComponent() != m_overlay->getTopLevelComponent())
        return false;
    // Converts the control's bounds into the overlay's coordinates.
    area = m_overlay->getLocalArea(control, control->getLocalBounds());
    return true;
}

// Returns the empty missing view whenever a control the step needs is unset or outside the
// overlay's window. UpdateOverlay then passes an empty highlight list.
WalkthroughManager::StepView WalkthroughManager::ComputeStepView(int step) const
{
    StepView view;
    if (m_overlay == nullptr)
        return view;
    const Rect o = m_overlay->getLocalBounds();
    // Steps 1, 15 and 20 dim to 0.25, and every other step to 0.65.
    const bool light = step == 1 || step == 15 || step == 20;
    view.darkness = light ? 0.25f : 0.65f;
    const StepView missing {};

    Rect r;
    // below centres a w by h bubble on the control and ends it 10 px above the control's top: top
    // 400 and h 50 give y 340.
    auto below = [&](Rect c, int w, int h) { return Rect(CentreX(c) - w / 2, c.getY() - h - 10, w, h); };
    switch (step)
    {
        case 1:
            // A 250x150 bubble, centred, ending 20 px above the overlay's bottom, with no hole.
            view.highlights.push_back(Highlight({}, { CentreX(o) - 125, o.getBottom() - 170, 250, 150 }, step));
            break;
        case 2:
        case 9:
        case 10:
        {
            // Steps 2 and 9 point at track 1, to select and then deselect it. Step 10 points at
            // track 2 with a narrower bubble.
            auto* handle = step == 10 ? m_track2.getComponent() : m_track1.getComponent();
            if (!AreaOf(handle, r))
                return missing;
            const int w = step == 10 ? 125 : 150;
            // The bubble sits 10 px right of the handle and is vertically centred on it: 75 high,
            // so its top is 37 above the handle's middle.
            view.highlights.push_back(Highlight(r, { r.getRight() + 10, r.getY() + r.getHeight() / 2 - 37, w, 75 }, step));
            break;
        }
        case 3:
        case 11:
        {
            if (!AreaOf(m_record, r))
                return missing;
            // The bubble is centred over Record, but its centre is capped half a width inside the
            // overlay's right edge. In step 3, a Record centre of 790 in an 800-wide overlay gives
            // centre 725, x 650 and width 150.
            const int half = step == 3 ? 75 : 125;
            view.highlights.push_back(
                Highlight(r, { std::min(CentreX(r), o.getRight() - half) - half, r.getY() - 110, 2 * half, 100 }, step));
            break;
        }
        case 4:
        case 12:
            if (!AreaOf(m_record, r))
                return missing;
            view.highlights.push_back(Highlight(r, below(r, 150, 50), step));
            break;
        case 5:
            if (!AreaOf(m_returnToZero, r))
                return missing;
            view.highlights.push_back(Highlight(r, below(r, 150, 75), step));
            break;
        case 6:
            if (!AreaOf(m_play, r))
                return missing;
            // Play's bubbles end 10 px above it: 75 high for step 6 and 50 high for step 7.
            view.highlights.push_back(Highlight(r, { CentreX(r) - 50, r.getY() - 85, 100, 75 }, step));
            break;
        case 7:
            if (!AreaOf(m_play, r))
                return missing;
            view.highlights.push_back(Highlight(r, { CentreX(r) - 50, r.getY() - 60, 100, 50 }, step));
            break;
        case 8:
            if (!AreaOf(m_returnToZero, r))
                return missing;
            view.highlights.push_back(Highlight(r, below(r, 150, 50), step));
            break;
        case 13:
            view.highlights.push_back(Highlight({}, { CentreX(o) - 100, o.getY() + o.getHeight() / 2 - 50, 200, 100 }, step));
            break;
        case 14:
            if (!AreaOf(m_properties, r))
                return missing;
            // Right-aligned with the properties button, 50 high, ending 10 px above it.
            view.highlights.push_back(Highlight(r, { r.getRight() - 150, r.getY() - 60, 150, 50 }, step));
            break;
        case 15:
        {
            if (!AreaOf(m_notes.getComponent(), r))
                return missing;
            const int n = r.getBottom();
            // Goes 10 px under the notes editor unless that would pass the overlay bottom less 5;
            // then it is pinned to end 5 px above the bottom. Notes bottom 500 in a 600-high
            // overlay gives y 445.
            const int y = n + 160 > o.getBottom() ? o.getBottom() - 155 : n + 10;
            view.highlights.push_back(Highlight({}, { CentreX(o) - 100, y, 200, 150 }, step));
            break;
        }
        case 16:
            if (!AreaOf(m_icon, r))
                return missing;
            view.highlights.push_back(Highlight(r, { CentreX(r) - 75, r.getBottom() + 10, 150, 100 }, step));
            break;
        case 17:
        {
            // No callback, or no picker yet, counts as missing.
            auto* picker = m_iconPicker ? m_iconPicker() : nullptr;
            if (!AreaOf(picker, r))
                return missing;
            Rect bubble { CentreX(r) - 75, r.getBottom() + 10, 150, 100 };
            // When a 100-high bubble under the picker would pass the bottom, it is shortened to
            // end 5 px above the bottom. Picker bottom 560 with overlay bottom 600 gives y 570 and
            // height 25; the height reaches 0 but never goes below it.
            if (r.getBottom() + 110 > o.getBottom())
            {
                const int y = std::min(o.getBottom() - 5, r.getBottom() + 10);
                bubble = { bubble.getX(), y, 150, o.getBottom() - 5 - y };
            }
            view.highlights.push_back(Highlight(r, bubble, step));
            break;
        }
        case 18:
        {
            Rect cancel;
            if (!AreaOf(m_save, r) || !AreaOf(m_cancel, cancel))
                return missing;
            const auto grown = r.expanded(5);
            // Cancel gets a second highlight with no bubble or text. Save's hole is grown by 5 px
            // and carries the bubble 15 px above Save.
            view.highlights.push_back({ cancel, {}, {} });
            view.highlights.push_back(Highlight(grown, { CentreX(grown) - 75, r.getY() - 115, 150, 100 }, step));
            view.quitPosition = OverlayComponent::BottomLeft;
            break;
        }
        case 19:
        {
            Rect window;
            if (!AreaOf(m_ideaSpaceTab, r) || !AreaOf(m_mainWindow, window))
                return missing;
            // The tab counts as on top when it starts at the main window's top. Then the bubble
            // goes beneath the tab and the quit button moves to the top right.
            const bool onTop = r.getY() == window.getY();
            view.highlights.push_back(Highlight(
                r, onTop ? Rect(CentreX(r) - 75, r.getBottom() + 10, 150, 50) : below(r, 150, 50), step));
            view.quitPosition = onTop ? OverlayComponent::TopRight : OverlayComponent::TopLeft;
            break;
        }
        case 20:
            view.highlights.push_back(
                Highlight({}, { CentreX(o) - 125, static_cast<int>(0.7 * o.getHeight()) - 50, 250, 100 }, step));
            break;
        case 21:
            if (!AreaOf(m_accountTab, r))
                return missing;
            // An account tab at the overlay's top gets its bubble to its right. Otherwise the
            // bubble is right-aligned with the overlay, 10 px above the tab.
            view.highlights.push_back(Highlight(r,
                                                r.getY() == o.getY()
                                                    ? Rect(r.getRight() + 10, r.getY() + 5, 250, 100)
                                                    : Rect(o.getRight() - 250, r.getY() - 110, 250, 100),
                                                step));
            break;
        case 22:
        {
            // The bubble is at most 250 wide and at most 150 or half the overlay's height, 30 px
            // from the top. An 800x600 overlay gives 250x150 at x 275.
            const int f = std::min(o.getWidth(), 250);
            const int g = std::min(static_cast<int>(0.5 * o.getHeight()), 150);
            view.highlights.push_back(Highlight({}, { CentreX(o) - static_cast<int>(0.5 * f), 30, f, g }, step));
            view.quitPosition = o.getWidth() < o.getHeight() ? OverlayComponent::BottomLeft : OverlayComponent::TopLeft;
            auto column = o;
            // The options share a centred column at most 568 wide: width 800 trims 116 from each
            // side. The options start 10 px under the bubble, 50 high each and 10 px apart.
            if (column.getWidth() >= 569)
            {
                const int cut = static_cast<int>(0.5 * (column.getWidth() - 568));
                column = column.withTrimmedLeft(cut).withTrimmedRight(cut);
            }
            view.hasOptions = true;
            view.option0 = { column.getX(), g + 40, column.getWidth(), 50 };
            view.option1 = { column.getX(), g + 100, column.getWidth(), 50 };
            break;
        }
        case 23:
        {
            Rect form, language, submit;
            if (!AreaOf(m_form, form) || !AreaOf(m_formLanguage, language) || !AreaOf(m_formSubmit, submit))
                return missing;
            // The bottom of the form's last row, in the overlay like
            // everything else: the newsletter tick box under the Language
            // box belongs to what the user is asked to fill in, so it shows
            // in the hole, and neither the bubble nor its arrow covers its
            // caption. Without it, the Language box.
            int l = language.getBottom();
            Rect newsletter;
            if (AreaOf(m_formNewsletter, newsletter) && newsletter.getY() >= language.getY())
                l = std::max(l, newsletter.getBottom());
            // The hole runs from the form's top to 5 px under its last row: form y 100 and l 300
            // give a hole 205 high.
            const int top = std::min(l + 5, form.getY());
            const Rect hole { form.getX(), top, form.getWidth(), l + 5 - top };
            Rect bubble;
            // With at least 90 px between the last row and Submit, a 75-high bubble of at most 100
            // wide fits 15 px under the row. Otherwise the bubble fills the corner right of
            // Submit, 5 px in from the overlay's edges.
            if (submit.getY() >= l + 15 + 75)
            {
                const int k = std::min(form.getWidth(), 100);
                bubble = { CentreX(form) - static_cast<int>(0.5 * k), l + 15, k, 75 };
            }
            else
            {
                const int x = std::min(o.getRight() - 5, submit.getRight() + 5);
                const int y = std::min(o.getBottom() - 5, l + 10);
                bubble = { x, y, o.getRight() - 5 - x, o.getBottom() - 5 - y };
            }
            view.highlights.push_back(Highlight(hole, bubble, step));
            // Submit gets its own hole, grown by 3 px, with no text.
            view.highlights.push_back({ submit.expanded(3), {}, {} });
            view.quitPosition = OverlayComponent::BottomLeft;
            break;
        }
        case 24:
        {
            Rect panel, link;
            if (!AreaOf(m_accountPanel, panel) || !AreaOf(m_forgotLink, link))
                return missing;
            // The hole covers the account panel from its top to the bottom of the forgot-password
            // link. The 100-high bubble under the link is cut off at the overlay's bottom when it
            // does not fit.
            const int l = link.getBottom();
            Rect bubble { CentreX(panel) - 100, l + 10, 200, 100 };
            if (o.getBottom() < l + 110)
            {
                const int y = std::min(o.getBottom(), l + 10);
                bubble = { bubble.getX(), y, 200, o.getBottom() - y };
            }
            view.highlights.push_back(
                Highlight({ panel.getX(), panel.getY(), panel.getWidth(), l - panel.getY() }, bubble, step));
            view.quitPosition = OverlayComponent::BottomLeft;
            break;
        }
        default: return missing;
    }
    return view;
}

void WalkthroughManager::UpdateOverlay(bool animate)
{
    if (m_overlay == nullptr)
        return;
    const auto view = ComputeStepView(m_step);
    // One highlight goes to AddHighlight; any other count, none included, goes to AddHighlights.
    if (view.highlights.size() == 1)
        m_overlay->AddHighlight(view.highlights.front());
    else
        m_overlay->AddHighlights(view.highlights);
    // Only step 22 sets hasOptions. Other steps make no option call here.
    if (view.hasOptions)
        m_overlay->SetOptionButtons(kCreateAccountOption, view.option0, kLogInOption, view.option1);
    m_overlay->Update(animate, view.darkness, view.quitPosition);
}

void WalkthroughManager::Advance(int step)
{
    m_step = step;
    // The panel is covered when step 22 is reached and shown again on any other step Advance moves
    // to.
    CoverSignInPanel(step == 22);
    UpdateOverlay(true);
}

void WalkthroughManager::CoverSignInPanel(bool cover)
{
    // Repeats are skipped, so alpha and enabled state are written only on a change.
    if (cover == m_signInPanelCovered)
        return;
    m_signInPanelCovered = cover;
    if (auto* panel = m_accountPanel.getComponent())
    {
        // Alpha 0 hides the panel, and disabling it stops it from taking input while the options
        // are offered.
        panel->setAlpha(cover ? 0.0f : 1.0f);
        panel->setEnabled(!cover);
    }
}

void WalkthroughManager::Finish()
{
    // Sets kEndStep first, then shows the account panel again before listeners hear of the end.
    m_step = kEndStep;
    CoverSignInPanel(false);
    TellFinished();
}

void WalkthroughManager::TellFinished()
{
    // A listener may remove itself or delete the manager. The loop walks a copy backwards, skips
    // any listener no longer registered, and stops once the weak reference reads null.
    juce::WeakReference<WalkthroughManager> self(this);
    const auto snapshot = m_listeners;
    for (int i = snapshot.size(); --i >= 0;)
    {
        if (self == nullptr)
            return;
        if (m_listeners.contains(snapshot[i]))
            snapshot[i]->WalkthroughFinished();
    }
}

void WalkthroughManager::buttonClicked(juce::Button* button)
{
    if (button == nullptr)
        return;
    // The step is read once, so an Advance in one branch cannot feed another. Each control only
    // moves on from the steps that point at it.
    const int s = m_step;
    if (button == m_play.getComponent())
    {
        if (s == 6 || s == 7)
            Advance(s + 1);
    }
    else if (button == m_returnToZero.getComponent())
    {
        if (s == 5 || s == 8)
            Advance(s + 1);
    }
    else if (button == m_track1.getComponent())
    {
        if (s == 2 || s == 9)
            Advance(s + 1);
    }
    else if (button == m_track2.getComponent())
    {
        if (s == 10)
            Advance(11);
    }
    else if (button == m_record.getComponent())
    {
        // Record moves on from its start steps (3 and 11) and its stop steps (4 and 12).
        if (s == 3 || s == 4 || s == 11 || s == 12)
            Advance(s + 1);
    }
    else if (button == m_properties.getComponent())
    {
        if (s == 14)
            Advance(15);
    }
    else if (button == m_icon.getComponent())
    {
        if (s == 16)
        {
            // The panel places its icon picker in its own handler of this
            // press, which may run after this one: show the step once the
            // press has been handled everywhere.
            m_step = 17;
            // The async callback is dropped if the manager is gone or the step has moved on by the
            // time it runs.
            juce::WeakReference<WalkthroughManager> self(this);
            juce::MessageManager::callAsync([self] {
                if (auto* manager = self.get(); manager != nullptr && manager->m_step == 17)
                    manager->UpdateOverlay(true);
            });
        }
    }
    else if (button == m_save.getComponent() || button == m_cancel.getComponent())
    {
        // Save and Cancel both end step 18.
        if (s == 18)
            Advance(19);
    }
    else if (button == m_ideaSpaceTab.getComponent())
    {
        if (s == 19)
            Advance(20);
    }
    else if (button == m_accountTab.getComponent())
    {
        if (s == 21)
            Advance(22);
    }
    else if (button == m_formSubmit.getComponent() || button == m_formClose.getComponent()
             || button == m_signIn.getComponent())
    {
        // Submitting, closing the form or signing in finishes the walkthrough from either account
        // step.
        if (s == 23 || s == 24)
            Finish();
    }
}

void WalkthroughManager::IconSelected()
{
    // Moves on only while the picker step shows.
    if (m_step == 17)
        Advance(18);
}

void WalkthroughManager::CancelClicked()
{
    // Leaving keeps the step where it was.
    CoverSignInPanel(false);
    TellFinished();
}

void WalkthroughManager::ScreenClicked()
{
    // Only the steps whose text says to click anywhere move on from a click on the screen.
    if (m_step == 1 || m_step == 13 || m_step == 15 || m_step == 20)
        Advance(m_step + 1);
}

void WalkthroughManager::OptionButtonClicked(int index)
{
    if (m_step != 22)
        return;
    // Option 1 goes straight to the log-in step. Option 0 first asks the host for the account
    // form.
    if (index == 1)
    {
        Advance(24);
        return;
    }
    if (index != 0)
        return;
    WalkthroughAccountForm form;
    // With no host the default form is used.
    if (m_host != nullptr)
        form = m_host->ShowAccountCreateForWalkthrough();
    // The old form's buttons are unhooked and the slots cleared before Listen, so a null new
    // button leaves the slot empty.
    for (auto* slot : { &m_formSubmit, &m_formClose })
        if (*slot != nullptr)
            (*slot)->removeListener(this);
    m_form = form.form;
    m_formLanguage = form.language;
    m_formNewsletter = form.newsletter;
    m_formSubmit = nullptr;
    m_formClose = nullptr;
    Listen(m_formSubmit, form.submit);
    Listen(m_formClose, form.close);
    Advance(23);
}

void WalkthroughManager::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    // Return in the password field counts only on the log-in step.
    if (&editor == m_password.getComponent() && m_step == 24)
        Finish();
}
} // namespace td
