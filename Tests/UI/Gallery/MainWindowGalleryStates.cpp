// Gallery states of the main window: each page, an open idea, a notice, the
// properties panel, the transcode wait, the welcome of the first launch.

#include "Gallery/Gallery.h"
#include "Plugin/PluginScreens.h"
#include "Support/PagesFakeController.h"
#include "UI/IdeaView/TrackComponentBase.h"
#include "UI/Main/MainContentComponent.h"

#include <cmath>

namespace
{
using namespace td::test::ui;

// A take that looks like music: phrases with an envelope (a peak every
// centisecond).
std::vector<float> Take(int seed, int length)
{
    std::vector<float> peaks(size_t(length), 0.0f);
    juce::Random random(seed);
    for (int i = 0; i < length; ++i)
    {
        const int phrase = i % 600;
        if (phrase > 480)
            continue;
        const float envelope = std::exp(-float(phrase % 120) / 70.0f);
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
    explicit GalleryWindow(std::function<void(GalleryWindow&)> arrange, bool firstLaunch = false)
        : m_arrange(std::move(arrange)), m_savedParts(td::MainWindowParts::Get())
    {
        // The real pages for this window only; the other states keep theirs.
        td::InstallScreens();
        config.initialLaunch = firstLaunch;
        config.username = "ada";
        controller.engine = &engine;
        controller.config = &config;
        const char* const names[] = { "Morning riff", "Bass groove", "Chorus idea", "Verse 2", "Late night" };
        const char* const icons[] = { "02-sun.png", "03-bolt.png", "12-heart.png", "07-coffee.png", "04-snowflake-o.png" };
        const juce::int32 colours[] = { 0x5a1eef, 0xccbb00, 0x3c14e6, 0x50c878, 0xe67e22 };
        for (int i = 0; i < 5; ++i)
        {
            td::TDDatabase::IdeaProperties r;
            r.uuid = juce::Uuid().toString().toStdString();
            r.name = names[i];
            r.filename = r.uuid + ".td";
            r.icon = icons[i];
            r.color = colours[i];
            r.isLocal = i != 3;
            controller.library.records[r.uuid] = r;
        }
        window = std::make_unique<td::MainContentComponent>(&config);
        window->SetMessageBoxPresenter([](juce::Component&, td::ITDController::MessageBoxType,
                                          juce::MessageBoxIconType, const juce::String&, const juce::String&,
                                          std::function<void(int)> done) { done(0); });
        controller.view = window.get();
        window->SetController(&controller);
        window->GetIdeaSpacePage().DatabaseUpdated();
        addAndMakeVisible(*window);
    }

    ~GalleryWindow() override
    {
        window->SetController(nullptr);
        window.reset();
        td::MainWindowParts::Get() = m_savedParts;
    }

    void resized() override
    {
        window->setBounds(getLocalBounds());
        if (m_arrange)
            m_arrange(*this);
        // The track view ends its zoom as it would on screen.
        if (auto* handle = window->GetIdeaPage().GetTrackHandle(0))
            if (auto* view = dynamic_cast<td::TrackComponentBase*>(handle->getParentComponent()))
                for (int i = 0; i < 60; ++i)
                    view->timerCallback(td::TrackComponentBase::kFocusTimer);
    }

    void LoadIdea(const std::string& name, double seconds, double position)
    {
        if (m_loaded)
            return;
        m_loaded = true;
        const int centiseconds = (int) (seconds * 100.0);
        for (int t = 0; t < 2; ++t)
        {
            controller.waveforms[t] = Take(t + 1, centiseconds);
            controller.lengths[t] = (long long) (seconds * 48000.0);
        }
        controller.ideaEmpty = false;
        controller.OpenIdea(name, seconds);
        engine.timeManager.SetTimelineClockTime(td::Time::Seconds(position));
        engine.transport.positionSamples = (long long) (position * 48000.0);
        window->DurationUpdated();
        window->SetTimelineSliderPos(td::Time::Seconds(position));
        window->GetTransportBar().timerCallback();
    }

    FakeEngine engine;
    PagesController controller;
    FakeWindowConfig config;
    std::unique_ptr<td::MainContentComponent> window;

private:
    std::function<void(GalleryWindow&)> m_arrange;
    td::MainWindowParts m_savedParts;
    bool m_loaded = false;
};

const std::vector<td::gallery::Size> kWindowSizes { { 320, 480 }, { 800, 500 }, { 1024, 700 } };

std::unique_ptr<juce::Component> Page(int mode)
{
    return std::make_unique<GalleryWindow>([mode](GalleryWindow& w) { w.window->SetDisplayMode(mode); });
}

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

std::unique_ptr<juce::Component> Notice(td::ITDController::BlurbMessageLocation location, const char* text)
{
    return std::make_unique<GalleryWindow>([=](GalleryWindow& w) {
        w.LoadIdea("Morning riff in D minor", 95.0, 12.0);
        w.window->SetDisplayMode(location == td::ITDController::SyncButton ? 0 : 1);
        w.window->HideBlurbMessage();
        w.window->ShowBlurbMessage(text, location);
    });
}

std::unique_ptr<juce::Component> UpdateNotice()
{
    return std::make_unique<GalleryWindow>([](GalleryWindow& w) {
        w.window->SetDisplayMode(0);
        w.window->HideBlurbMessage();
        w.window->ShowBlurbMessage("A Tidemark update is available", "Version 1.1 - what is new",
                                   "https://tidemark.invalid/new", td::ITDController::SyncButton);
    });
}

std::unique_ptr<juce::Component> PropertiesOpen()
{
    return std::make_unique<GalleryWindow>([](GalleryWindow& w) {
        w.LoadIdea("Morning riff in D minor", 95.0, 0.0);
        w.window->SetDisplayMode(0);
        if (!w.window->GetPropertiesPanel().isVisible())
            w.window->PropsClicked();
    });
}

std::unique_ptr<juce::Component> Transcoding()
{
    return std::make_unique<GalleryWindow>([](GalleryWindow& w) {
        w.LoadIdea("Morning riff in D minor", 95.0, 0.0);
        w.window->SetDisplayMode(1);
        if (w.window->GetTranscodeWait() == nullptr)
            w.window->TranscodeStarted();
    });
}

std::unique_ptr<juce::Component> CloudWait()
{
    return std::make_unique<GalleryWindow>([](GalleryWindow& w) {
        w.LoadIdea("Downloaded idea", 30.0, 0.0);
        w.window->SetDisplayMode(1);
        w.window->GetIdeaPage().ShowWaitScreen(true);
    });
}

// A page of the settings (About, privacy, terms) opened over the settings
// page.
std::unique_ptr<juce::Component> InfoOverSettings(td::InfoPageKind kind)
{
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
    return std::make_unique<GalleryWindow>(nullptr, true);
}
} // namespace

TD_GALLERY_STATE(kMainIdeaSpace, "main_ideaspace", [] { return Page(0); }, kWindowSizes);
TD_GALLERY_STATE(kMainSettings, "main_settings", [] { return Page(2); }, { { 320, 480 }, { 800, 500 } });
// 768 x 560: the stand-alone program's first window on an 800 pixel high
// screen.
TD_GALLERY_STATE(kMainSettingsAbout, "main_settings_about", [] { return InfoOverSettings(td::InfoPageKind::About); },
                 { { 320, 480 }, { 768, 560 }, { 800, 500 }, { 1024, 700 } });
TD_GALLERY_STATE(kMainSettingsTerms, "main_settings_terms", [] { return InfoOverSettings(td::InfoPageKind::Terms); },
                 { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainAccount, "main_account", [] { return Page(3); }, { { 320, 480 }, { 800, 500 } });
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
TD_GALLERY_STATE(kMainProperties, "main_properties", [] { return PropertiesOpen(); }, { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainTranscoding, "main_transcoding", [] { return Transcoding(); }, { { 320, 480 }, { 800, 500 } });
TD_GALLERY_STATE(kMainCloudWait, "main_cloud_wait", [] { return CloudWait(); }, { { 800, 500 } });
TD_GALLERY_STATE(kMainFirstLaunch, "main_first_launch", [] { return FirstLaunch(); }, { { 320, 480 } });
