// Gallery states of the main window: each page, an open idea, a notice, the
// properties panel, the transcode wait, the welcome of the first launch.

#include "Gallery/Gallery.h"
#include "Plugin/PluginScreens.h"
#include "Support/PagesFakeController.h"
#include "UI/IdeaView/TrackComponentBase.h"
#include "UI/Main/MainContentComponent.h"
#include "UI/Main/MessageBoxWindow.h"

#include <cmath>

namespace
{
using namespace td::test::ui;

// A take that looks like music: phrases with an envelope (a peak every
// centisecond).
std::vector<float> Take(int seed, int length)
{
    // One peak per entry, all zero to start, so the rests skipped below stay silent; LoadIdea
    // passes the idea's length in centiseconds, so 95 s gives 9500 peaks.
    std::vector<float> peaks(size_t(length), 0.0f);
    // A seeded generator draws the same take on every run and at every size, so pictures compare
    // between runs; LoadIdea seeds track 1 with 1 and track 2 with 2, so the two tracks differ.
    juce::Random random(seed);
    for (int i = 0; i < length; ++i)
    {
        // Phrases repeat every 600 entries (6 s at one peak per centisecond), and entries 481 to
        // 599 of each cycle stay zero, a rest of about 1.2 s between phrases.
        const int phrase = i % 600;
        if (phrase > 480)
            continue;
        // Each 120-entry note (1.2 s) starts loud and decays: phrase % 120 of 0 gives 1.0, of 70
        // gives about 0.37, of 119 gives about 0.18.
        const float envelope = std::exp(-float(phrase % 120) / 70.0f);
        // The envelope maps to 0.2 to 0.8 and is scaled by a random 0.7 to 1.0. A note's start
        // with a draw of 0.5 gives 0.8 * 0.85 = 0.68, and its end at the lowest draw gives about
        // 0.31 * 0.7 = 0.22. The products never leave 0 to 1, so jlimit only bounds them.
        peaks[size_t(i)] = juce::jlimit(0.0f, 1.0f, (0.2f + 0.6f * envelope) * (0.7f + 0.3f * random.nextFloat()));
    }
    return peaks;
}

// The main window with its real pages, bound to fakes and a small library;
// `arrange` runs after every new size, so that what depends on the layout
// (notices) is placed for the picture's size.
class GalleryWindow : public juce::Component
{
public:
    // `arrange` may be empty (FirstLaunch passes nullptr), and resized checks it before calling.
    // The parts current before InstallScreens are copied first so the destructor can put them
    // back.
    explicit GalleryWindow(std::function<void(GalleryWindow&)> arrange, bool firstLaunch = false)
        : m_arrange(std::move(arrange)), m_savedParts(td::MainWindowParts::Get())
    {
        // The real pages for this window only; the other states keep theirs.
        td::InstallScreens();
        // FirstLaunch is the only state that passes true, to show the welcome of the first launch.
        config.initialLaunch = firstLaunch;
        config.username = "ada";
        // The controller reaches the fake engine and config through these pointers, so those
        // members must outlive it.
        controller.engine = &engine;
        controller.config = &config;
        // These arrays run in parallel and the loop reads five entries from each, so all must keep
        // at least five.
        const char* const names[] = { "Morning riff", "Bass groove", "Chorus idea", "Verse 2", "Late night" };
        const char* const icons[] = { "02-sun.png", "03-bolt.png", "12-heart.png", "07-coffee.png", "04-snowflake-o.png" };
        const juce::int32 colours[] = { 0x5a1eef, 0xccbb00, 0x3c14e6, 0x50c878, 0xe67e22 };
        for (int i = 0; i < 5; ++i)
        {
            td::TDDatabase::IdeaProperties r;
            // Each window makes fresh ids, so records differ between runs only in uuid and
            // filename; the file name is the uuid plus ".td".
            r.uuid = juce::Uuid().toString().toStdString();
            r.name = names[i];
            r.filename = r.uuid + ".td";
            r.icon = icons[i];
            r.color = colours[i];
            // Every idea but the fourth ("Verse 2") is local, so the library always shows one idea
            // that is not on this device.
            r.isLocal = i != 3;
            controller.library.records[r.uuid] = r;
        }
        // The window is built after the library is filled, so the DatabaseUpdated call below finds
        // all five records to show.
        window = std::make_unique<td::MainContentComponent>(&config);
        // This presenter shows nothing and answers each box at once with 0, so a box requested
        // through it never waits for a click; the boxes in the pictures come from CreateMessageBox
        // instead.
        window->SetMessageBoxPresenter([](juce::Component&, td::ITDController::MessageBoxType,
                                          juce::MessageBoxIconType, const juce::String&, const juce::String&,
                                          std::function<void(int)> done) { done(0); });
        // The controller gets its view before the window gets its controller.
        controller.view = window.get();
        window->SetController(&controller);
        window->GetIdeaSpacePage().DatabaseUpdated();
        addAndMakeVisible(*window);
    }

    // The window is detached from the controller before it is destroyed. The parts saved in the
    // constructor are then restored, so the states built after this one get their own screens
    // back.
    ~GalleryWindow() override
    {
        window->SetController(nullptr);
        window.reset();
        td::MainWindowParts::Get() = m_savedParts;
    }

    // The page fills the gallery component first, then `arrange` runs with the new size already in
    // place, so notices and boxes are placed for that size.
    void resized() override
    {
        window->setBounds(getLocalBounds());
        // Runs after every resize, so each `arrange` must tolerate repeat calls; the states below
        // guard their one-off steps with flags or checks.
        if (m_arrange)
            m_arrange(*this);
        // The track view ends its zoom as it would on screen.
        if (auto* handle = window->GetIdeaPage().GetTrackHandle(0))
            if (auto* view = dynamic_cast<td::TrackComponentBase*>(handle->getParentComponent()))
                for (int i = 0; i < 60 && view->isTimerRunning(td::TrackComponentBase::kFocusTimer); ++i)
                    view->timerCallback(td::TrackComponentBase::kFocusTimer);
    }

    // The `arrange` lambdas call this at every resize; the flag makes every call after the first a
    // no-op, so the idea, its takes and its position stay as first loaded at all sizes.
    void LoadIdea(const std::string& name, double seconds, double position)
    {
        if (m_loaded)
            return;
        m_loaded = true;
        // Peaks are one per centisecond: 95.0 s gives 9500 entries.
        const int centiseconds = (int) (seconds * 100.0);
        // Both tracks get a take of the same length; lengths are in samples at 48 kHz, so 95 s is
        // 4,560,000.
        for (int t = 0; t < 2; ++t)
        {
            controller.waveforms[t] = Take(t + 1, centiseconds);
            controller.lengths[t] = (long long) (seconds * 48000.0);
        }
        // Marked as not empty before opening.
        controller.ideaEmpty = false;
        controller.OpenIdea(name, seconds);
        // The clock and the transport are set to the same position: 42 s is 2,016,000 samples.
        engine.timeManager.SetTimelineClockTime(td::Time::Seconds(position));
        engine.transport.positionSamples = (long long) (position * 48000.0);
        // The window learns the duration before the slider is moved, so the position lands within
        // the idea's length.
        window->DurationUpdated();
        window->SetTimelineSliderPos(td::Time::Seconds(position));
        // One manual tick of the transport bar shows the position now rather than at its next
        // timer.
        window->GetTransportBar().timerCallback();
    }

    // Public so the `arrange` lambdas can reach the fakes and the page.
    FakeEngine engine;
    PagesController controller;
    FakeWindowConfig config;
    std::unique_ptr<td::MainContentComponent> window;

private:
    // Called by resized after every new size.
    std::function<void(GalleryWindow&)> m_arrange;
    // The window parts as they were before this window installed its screens; restored on
    // destruction.
    td::MainWindowParts m_savedParts;
    // Set by the first LoadIdea.
    bool m_loaded = false;
};

// The portrait, small landscape and larger landscape sizes shared by several states.
const std::vector<td::gallery::Size> kWindowSizes { { 320, 480 }, { 800, 500 }, { 1024, 700 } };

// The display mode (0 library, 1 idea page, 2 settings, 3 account, as the states below use them)
// is set again at each size.
std::unique_ptr<juce::Component> Page(int mode)
{
    return std::make_unique<GalleryWindow>([mode](GalleryWindow& w) { w.window->SetDisplayMode(mode); });
}

// An idea of 95 s at 42 s on the idea page, with playback and the record button set at every size.
std::unique_ptr<juce::Component> IdeaOpen(bool playing, bool recording)
{
    return std::make_unique<GalleryWindow>([=](GalleryWindow& w) {
        w.LoadIdea("Morning riff in D minor", 95.0, 42.0);
        w.window->SetDisplayMode(1);
        w.window->GetTransportBar().SetPlayback(playing);
        w.window->SetRecordButton(recording);
        w.window->GetTransportBar().SetPlayback(playing);
        if (recording)
            w.window->SetRecordButton(true);
    });
}

// The sync button's notice is shown over the library (mode 0), every other one over the idea page.
// The old notice is hidden before the new one is shown, so each resize places it for the new size.
std::unique_ptr<juce::Component> Notice(td::ITDController::BlurbMessageLocation location, const char* text)
{
    return std::make_unique<GalleryWindow>([=](GalleryWindow& w) {
        w.LoadIdea("Morning riff in D minor", 95.0, 12.0);
        w.window->SetDisplayMode(location == td::ITDController::SyncButton ? 0 : 1);
        w.window->HideBlurbMessage();
        w.window->ShowBlurbMessage(text, location);
    });
}

// An update notice with a title and a second line, over the library at the sync button.
std::unique_ptr<juce::Component> UpdateNotice()
{
    return std::make_unique<GalleryWindow>([](GalleryWindow& w) {
        w.window->SetDisplayMode(0);
        w.window->HideBlurbMessage();
        w.window->ShowBlurbMessage("A Tidemark update is available", "Version 1.1 - what is new",
                                   "https://tidemark.invalid/new", td::ITDController::SyncButton);
    });
}

// The properties button is clicked only while the panel is hidden, so later resizes leave it open
// rather than clicking again.
std::unique_ptr<juce::Component> PropertiesOpen()
{
    return std::make_unique<GalleryWindow>([](GalleryWindow& w) {
        w.LoadIdea("Morning riff in D minor", 95.0, 0.0);
        w.window->SetDisplayMode(0);
        if (!w.window->GetPropertiesPanel().isVisible())
            w.window->PropsClicked();
    });
}

// The wait starts only when none is shown, so resizes never stack a second one.
std::unique_ptr<juce::Component> Transcoding()
{
    return std::make_unique<GalleryWindow>([](GalleryWindow& w) {
        w.LoadIdea("Morning riff in D minor", 95.0, 0.0);
        w.window->SetDisplayMode(1);
        if (w.window->GetTranscodeWait() == nullptr)
            w.window->TranscodeStarted();
    });
}

// A 30 s idea on the idea page with the download wait over it.
std::unique_ptr<juce::Component> CloudWait()
{
    return std::make_unique<GalleryWindow>([](GalleryWindow& w) {
        w.LoadIdea("Downloaded idea", 30.0, 0.0);
        w.window->SetDisplayMode(1);
        w.window->GetIdeaPage().ShowWaitScreen(true);
    });
}

// An open idea whose newer version downloads: a placeholder with no tracks
// stands for it, and the idea page shows the wait for the download (as when
// the musician comes to the page from the library meanwhile).
std::unique_ptr<juce::Component> CloudWaitOverPlaceholder()
{
    // Only the first call finds tracks: it empties the idea, opens a placeholder with no tracks
    // and shows the wait; later calls see 0 and only set the mode. If trackCount is already 0 at
    // the first call, no placeholder opens and no wait is shown.
    return std::make_unique<GalleryWindow>([](GalleryWindow& w) {
        if (w.controller.trackCount != 0)
        {
            w.controller.trackCount = 0;
            w.controller.OpenIdea("Downloaded idea", 0.0);
            w.window->GetIdeaPage().ShowWaitScreen(true);
        }
        w.window->SetDisplayMode(1);
    });
}

// The library after a tap on another idea's tile that the open idea could
// not be saved for: its tile stays selected, the transport bar names it, and
// the box says why.
std::unique_ptr<juce::Component> LibraryIdeaNotSaved(const char* text)
{
    // The box is held through a shared pointer captured by the lambda, so it is made only at the
    // first resize and lives as long as the window's `arrange`.
    auto box = std::make_shared<std::unique_ptr<juce::Component>>();
    return std::make_unique<GalleryWindow>([=](GalleryWindow& w) {
        w.LoadIdea("sweltering authority", 95.0, 12.0);
        // The library is refreshed after the idea opens and before the page is shown.
        w.window->GetIdeaSpacePage().DatabaseUpdated();
        w.window->SetDisplayMode(0);
        if (*box == nullptr)
            box->reset(td::CreateMessageBox(*w.window, td::ITDController::Message, juce::MessageBoxIconType::WarningIcon,
                                            "Idea Not Saved", text));
    });
}

// The library with a box over it (a save before the re-sync that failed, a
// Duplicate that was not made).
std::unique_ptr<juce::Component> LibraryBox(const char* title, const char* text)
{
    // As in LibraryIdeaNotSaved, but with the box's title and text given.
    auto box = std::make_shared<std::unique_ptr<juce::Component>>();
    return std::make_unique<GalleryWindow>([=](GalleryWindow& w) {
        w.LoadIdea("sweltering authority", 95.0, 12.0);
        w.window->GetIdeaSpacePage().DatabaseUpdated();
        w.window->SetDisplayMode(0);
        if (*box == nullptr)
            box->reset(td::CreateMessageBox(*w.window, td::ITDController::Message, juce::MessageBoxIconType::WarningIcon,
                                            title, text));
    });
}

// The open idea's page with a box over it (a save of the idle pass that
// failed, a download held back).
std::unique_ptr<juce::Component> IdeaBox(const char* title, const char* text)
{
    // The same box over the idea page (mode 1) instead of the library.
    auto box = std::make_shared<std::unique_ptr<juce::Component>>();
    return std::make_unique<GalleryWindow>([=](GalleryWindow& w) {
        w.LoadIdea("sweltering authority", 95.0, 12.0);
        w.window->SetDisplayMode(1);
        if (*box == nullptr)
            box->reset(td::CreateMessageBox(*w.window, td::ITDController::Message, juce::MessageBoxIconType::WarningIcon,
                                            title, text));
    });
}

// The sign-in panel after Sign out was clicked while the open idea could
// not be saved: still signed in as it was, and the box says why.
std::unique_ptr<juce::Component> AccountIdeaNotSaved(const char* text)
{
    // The box is created once and kept by the lambda, as in the states above.
    auto box = std::make_shared<std::unique_ptr<juce::Component>>();
    return std::make_unique<GalleryWindow>([=](GalleryWindow& w) {
        w.LoadIdea("sweltering authority", 95.0, 12.0);
        // A session key and the account page's signed-in flag make the account page show the user
        // as signed in.
        w.config.sessionKey = "session";
        w.window->GetAccountPage().SetUsername("ada");
        w.window->GetAccountPage().SetIsLoggedIn(true);
        w.window->SetDisplayMode(3);
        if (*box == nullptr)
            box->reset(td::CreateMessageBox(*w.window, td::ITDController::Message, juce::MessageBoxIconType::WarningIcon,
                                            "Idea Not Saved", text));
    });
}

// A page of the settings (About, privacy, terms) opened over the settings
// page.
std::unique_ptr<juce::Component> InfoOverSettings(td::InfoPageKind kind)
{
    // The settings page comes first, then the chosen page over it; any kind but About and Privacy
    // opens the terms.
    return std::make_unique<GalleryWindow>([kind](GalleryWindow& w) {
        w.window->SetDisplayMode(2);
        if (kind == td::InfoPageKind::About)
            w.window->ShowAbout();
        else if (kind == td::InfoPageKind::Privacy)
            w.window->ShowPrivacy();
        else
            w.window->ShowTerms();
    });
}

std::unique_ptr<juce::Component> FirstLaunch()
{
    // No `arrange`: only the first-launch flag changes what the window shows.
    return std::make_unique<GalleryWindow>(nullptr, true);
}

// An open idea with one of the top bar's panels open: 0 effects (the
// master's without a focused track, the track's with track 2 focused),
// 1 mixer, 2 metronome, 3 bounce. The panel is opened at the first size and
// stays open while the window is resized (showing the idea page again would
// close it), as when a user drags the window with the panel open.
std::unique_ptr<juce::Component> IdeaPanel(int panel, int focus)
{
    // The panel is opened once; later resizes return at once, so they neither reopen the idea page
    // nor toggle the button back.
    auto opened = std::make_shared<bool>(false);
    return std::make_unique<GalleryWindow>([=](GalleryWindow& w) {
        if (*opened)
            return;
        *opened = true;
        w.LoadIdea("Morning riff in D minor", 95.0, 12.0);
        w.window->SetDisplayMode(1);
        // A negative focus leaves no track focused (the master's effects).
        if (focus >= 0)
            w.controller.SetFocusTrack(focus);
        // `panel` indexes this array, so it must be 0 to 3 in the order fx, mixer, metronome,
        // bounce.
        auto& bar = w.window->GetTopBar();
        juce::Button* const buttons[] = { &bar.GetFxButton(), &bar.GetMixerButton(), &bar.GetMetronomeButton(),
                                          &bar.GetBounceButton() };
        auto* button = buttons[panel];
        // The button is flipped with a synchronous notification, so its panel opens before this
        // lambda returns.
        button->setToggleState(!button->getToggleState(), juce::sendNotificationSync);
    });
}

// An open idea with its second track focused (no panel).
std::unique_ptr<juce::Component> IdeaFocus()
{
    // The focus is set only at the first resize; the LoadIdea calls after it do nothing.
    auto focused = std::make_shared<bool>(false);
    return std::make_unique<GalleryWindow>([=](GalleryWindow& w) {
        w.LoadIdea("Morning riff in D minor", 95.0, 12.0);
        w.window->SetDisplayMode(1);
        if (!*focused)
            w.controller.SetFocusTrack(1);
        *focused = true;
    });
}

// A message box of the main window, as its presenter lays it out inside
// the window (and again at each new size).
std::unique_ptr<juce::Component> MessageBox(td::ITDController::MessageBoxType type, juce::MessageBoxIconType icon,
                                            const char* title, const char* text)
{
    // The box is made once, over the settings page, and kept by the lambda.
    auto box = std::make_shared<std::unique_ptr<juce::Component>>();
    return std::make_unique<GalleryWindow>([=](GalleryWindow& w) {
        w.window->SetDisplayMode(2);
        if (*box == nullptr)
            box->reset(td::CreateMessageBox(*w.window, type, icon, title, text));
    });
}

// Texts of the boxes; the long ones wrap to several lines at 320 px and test the message box's
// text fitting.
const char* const kRemoveIdea = "Are you sure you wish to permanently delete this Idea from the cloud and all devices? "
                                "This operation is not reversible!";
const char* const kUnsaved = "The idea has unsaved changes. Save them before opening another idea?";
const char* const kIdeaNotSaved = "'sweltering authority' could not be saved, so it stays open: closing it now would "
                                  "lose what changed since it was last saved. Free some space on the disk, then try "
                                  "again.";
const char* const kIdeaNotSavedBySave = "'sweltering authority' could not be saved: what changed since it was last "
                                        "saved is not on the disk yet, and closing the plug-in or the program now would "
                                        "lose it. Free some space on the disk; it is saved again on its own once there "
                                        "is room.";
const char* const kIdeaNotSavedByResync = "'sweltering authority' could not be saved: what changed since it was last "
                                          "saved is not on the disk yet, and closing the plug-in or the program now "
                                          "would lose it. Its latest changes will not be sent to the cloud either. Free "
                                          "some space on the disk, then try again.";
const char* const kNotDuplicatedTake = "'sweltering authority' was not duplicated: the take being recorded could not move "
                                       "with the copy (its file is on another disk). Stop the take, then try again.";
const char* const kNotDuplicatedConverting = "'sweltering authority' was not duplicated: a take that just ended is still "
                                             "being converted into it. Try again in a moment.";
const char* const kIdeaSyncTake = "A newer version of 'sweltering authority' is in the cloud, but your unsaved changes to "
                                  "it could not be kept as a copy: the take being recorded could not move with the copy "
                                  "(its file is on another disk). The idea stays open as it is and was not downloaded. "
                                  "Stop the take; the download will be tried again later.";
const char* const kIdeaNotChanged = "'sweltering authority' is being downloaded from the cloud, so this change was not "
                                    "made: the version that arrives replaces what is open now. Make the change again "
                                    "once the idea has arrived.";
const char* const kIdeaNoLongerOpen = "'sweltering authority' is no longer the open idea (it may have been kept as a new "
                                      "idea meanwhile), so this change was not made. Make the change again on the idea "
                                      "that is open now.";
const char* const kIdeaNotOpened = "'sweltering authority' did not arrive from the cloud, so it is not open. Open it "
                                   "again from the library to try again.";
const char* const kIdeaInUse = "Cannot open idea 'sweltering authority' because it is already in use by another "
                               "Tidemark instance.";
// A notice naming a folder: a path is one long word that must wrap too.
const char* const kTakeCutShort
    = "The take on track 1 was cut short at 0:01.11 in the idea, after 1.11 seconds: its file in "
      "\"/home/musician-with-a-long-name/Documents/Tidemark Ideas/ef5410a0cf8b49d0933c87d098afa18e/Audio\" could "
      "not be written any further because the disk was full (No space left on device). What was recorded until "
      "then is kept as a clip.";
} // namespace

// A state gives its name, a factory for a fresh window and the sizes it is pictured at; the
// library at all three shared sizes.
TD_GALLERY_STATE(kMainIdeaSpace, "main_ideaspace", [] { return Page(0); }, kWindowSizes);
TD_GALLERY_STATE(kMainSettings, "main_settings", [] { return Page(2); }, { { 320, 480 }, { 800, 500 } });
// 768 x 560: the stand-alone program's first window on an 800 pixel high
// screen.
TD_GALLERY_STATE(kMainSettingsAbout, "main_settings_about", [] { return InfoOverSettings(td::InfoPageKind::About); },
                 { { 320, 480 }, { 768, 560 }, { 800, 500 }, { 1024, 700 } });
TD_GALLERY_STATE(kMainSettingsTerms, "main_settings_terms", [] { return InfoOverSettings(td::InfoPageKind::Terms); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainAccount, "main_account", [] { return Page(3); }, { { 320, 480 }, { 800, 500 } });
// The idea page at rest is pictured at all three shared sizes; playing only at 800 x 500.
TD_GALLERY_STATE(kMainIdeaStopped, "main_idea_stopped", [] { return IdeaOpen(false, false); }, kWindowSizes);
TD_GALLERY_STATE(kMainIdeaPlaying, "main_idea_playing", [] { return IdeaOpen(true, false); }, { { 800, 500 } });
TD_GALLERY_STATE(kMainIdeaRecording, "main_idea_recording", [] { return IdeaOpen(true, true); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainNoticePlay, "main_notice_play",
                 [] { return Notice(td::ITDController::PlayButton, td::MainContentComponent::kHostNotStreaming); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainNoticeRecord, "main_notice_record",
                 [] { return Notice(td::ITDController::RecordButton, "Start playback in the host to begin recording"); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainNoticeSync, "main_notice_sync",
                 [] { return Notice(td::ITDController::SyncButton, "Updating Ideas\nPlease wait..."); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainNoticeUpdate, "main_notice_update", [] { return UpdateNotice(); }, { { 800, 500 } });
// 440 px adds a width between the portrait and the landscape form.
TD_GALLERY_STATE(kMainProperties, "main_properties", [] { return PropertiesOpen(); }, { { 320, 480 }, { 440, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainTranscoding, "main_transcoding", [] { return Transcoding(); }, { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainCloudWait, "main_cloud_wait", [] { return CloudWait(); }, { { 800, 500 } });
// The welcome only in portrait.
TD_GALLERY_STATE(kMainFirstLaunch, "main_first_launch", [] { return FirstLaunch(); }, { { 320, 480 } });
TD_GALLERY_STATE(kMainMessageBox, "main_message_box_remove_idea",
                 [] { return MessageBox(td::ITDController::YesNo, juce::MessageBoxIconType::WarningIcon, "Remove Idea", kRemoveIdea); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainMessageBox3, "main_message_box_yes_no_cancel",
                 [] { return MessageBox(td::ITDController::YesNoCancel, juce::MessageBoxIconType::QuestionIcon, "Save Changes", kUnsaved); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainMessageBoxNotSaved, "main_message_box_idea_not_saved",
                 [] { return MessageBox(td::ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Idea Not Saved", kIdeaNotSaved); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainIdeaSpaceNotSaved, "main_ideaspace_idea_not_saved", [] { return LibraryIdeaNotSaved(kIdeaNotSaved); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainIdeaNotSavedBySave, "main_idea_idea_not_saved_by_save",
                 [] { return IdeaBox("Idea Not Saved", kIdeaNotSavedBySave); }, { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainIdeaSpaceNotSavedByResync, "main_ideaspace_idea_not_saved_by_resync",
                 [] { return LibraryBox("Idea Not Saved", kIdeaNotSavedByResync); }, { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainIdeaSpaceNotDuplicatedTake, "main_ideaspace_idea_not_duplicated_take",
                 [] { return LibraryBox("Idea Not Duplicated", kNotDuplicatedTake); }, { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainIdeaSpaceNotDuplicatedConverting, "main_ideaspace_idea_not_duplicated_converting",
                 [] { return LibraryBox("Idea Not Duplicated", kNotDuplicatedConverting); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainIdeaSyncTake, "main_idea_idea_sync_take", [] { return IdeaBox("Idea Sync", kIdeaSyncTake); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainAccountNotSaved, "main_account_idea_not_saved", [] { return AccountIdeaNotSaved(kIdeaNotSaved); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainCloudWaitPlaceholder, "main_cloud_wait_placeholder", [] { return CloudWaitOverPlaceholder(); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainMessageBoxNotChanged, "main_message_box_idea_not_changed",
                 [] { return MessageBox(td::ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Idea Sync", kIdeaNotChanged); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainMessageBoxNotOpen, "main_message_box_idea_no_longer_open",
                 [] { return MessageBox(td::ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Idea Not Changed", kIdeaNoLongerOpen); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainMessageBoxNotOpened, "main_message_box_idea_not_opened",
                 [] { return MessageBox(td::ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Idea Not Opened", kIdeaNotOpened); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainMessageBoxInUse, "main_message_box_idea_in_use",
                 [] { return MessageBox(td::ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Idea In Use", kIdeaInUse); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainMessageBoxPath, "main_message_box_take_cut_short",
                 [] { return MessageBox(td::ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Recording Failed", kTakeCutShort); },
                 { { 320, 480 }, { 800, 500 } });

// The idea page's panels in the window's smallest sizes (portrait, and the
// landscape form a window at the smallest height takes), at widths just
// short of what the effects panels' one-row arrangement and the
// metronome's low one need, and a common one.
const std::vector<td::gallery::Size> kSmallWindows { { 320, 480 }, { 440, 480 }, { 480, 480 }, { 520, 480 },
                                                     { 612, 480 }, { 800, 500 } };
// Focus -1 shows the master's effects, focus 1 the second track's.
TD_GALLERY_STATE(kMainMasterFx, "main_idea_master_fx", [] { return IdeaPanel(0, -1); }, kSmallWindows);
TD_GALLERY_STATE(kMainTrackFx, "main_idea_track_fx", [] { return IdeaPanel(0, 1); }, kSmallWindows);
// The mixer also in tall, narrow windows, where the wheel's inner rings are
// short and their controls smaller.
TD_GALLERY_STATE(kMainMixer, "main_idea_mixer", [] { return IdeaPanel(1, -1); },
                 { { 320, 480 }, { 440, 480 }, { 480, 480 }, { 800, 500 }, { 320, 800 }, { 400, 960 } });
// Each panel at widths just short of those its arrangements switch at.
TD_GALLERY_STATE(kMainMetronome, "main_idea_metronome", [] { return IdeaPanel(2, -1); }, kSmallWindows);
TD_GALLERY_STATE(kMainBounce, "main_idea_bounce", [] { return IdeaPanel(3, -1); }, kSmallWindows);
// 360 px wide in portrait.
TD_GALLERY_STATE(kMainFocus, "main_idea_focus", [] { return IdeaFocus(); }, { { 360, 480 }, { 800, 500 } });

// Every page, panel and message box at every size the window allows.
TD_GALLERY_SWEEP(kSweepIdeaSpace, "main_ideaspace", [] { return Page(0); });
// A sweep gives its name and a factory only; it is pictured at every size the window allows.
TD_GALLERY_SWEEP(kSweepSettings, "main_settings", [] { return Page(2); });
TD_GALLERY_SWEEP(kSweepAccount, "main_account", [] { return Page(3); });
TD_GALLERY_SWEEP(kSweepIdea, "main_idea", [] { return IdeaOpen(false, false); });
TD_GALLERY_SWEEP(kSweepFocus, "main_idea_focus", [] { return IdeaFocus(); });
// The panel opens at the first size and stays open through the sweep's sizes.
TD_GALLERY_SWEEP(kSweepMasterFx, "main_idea_master_fx", [] { return IdeaPanel(0, -1); });
TD_GALLERY_SWEEP(kSweepTrackFx, "main_idea_track_fx", [] { return IdeaPanel(0, 1); });
TD_GALLERY_SWEEP(kSweepMixer, "main_idea_mixer", [] { return IdeaPanel(1, -1); });
TD_GALLERY_SWEEP(kSweepMetronome, "main_idea_metronome", [] { return IdeaPanel(2, -1); });
TD_GALLERY_SWEEP(kSweepBounce, "main_idea_bounce", [] { return IdeaPanel(3, -1); });
TD_GALLERY_SWEEP(kSweepProperties, "main_properties", [] { return PropertiesOpen(); });
TD_GALLERY_SWEEP(kSweepFirstLaunch, "main_first_launch", [] { return FirstLaunch(); });
TD_GALLERY_SWEEP(kSweepBoxRemove, "main_message_box_remove_idea",
                 [] { return MessageBox(td::ITDController::YesNo, juce::MessageBoxIconType::WarningIcon, "Remove Idea", kRemoveIdea); });
TD_GALLERY_SWEEP(kSweepBox3, "main_message_box_yes_no_cancel",
                 [] { return MessageBox(td::ITDController::YesNoCancel, juce::MessageBoxIconType::QuestionIcon, "Save Changes", kUnsaved); });
TD_GALLERY_SWEEP(kSweepBoxNotOpened, "main_message_box_idea_not_opened",
                 [] { return MessageBox(td::ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Idea Not Opened", kIdeaNotOpened); });
// The long path must wrap inside the box at every size.
TD_GALLERY_SWEEP(kSweepBoxPath, "main_message_box_take_cut_short",
                 [] { return MessageBox(td::ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Recording Failed", kTakeCutShort); });
// The only box here with one short line and the info icon.
TD_GALLERY_SWEEP(kSweepBoxOk, "main_message_box_ok",
                 [] { return MessageBox(td::ITDController::Message, juce::MessageBoxIconType::InfoIcon, "Login Required",
                                        "Sign in to download this idea from the cloud."); });
