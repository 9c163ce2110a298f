// Gallery states of the main window: each page, an open idea, a notice, the
// properties panel, the transcode wait, the welcome of the first launch.

#include "Gallery/Gallery.h"
#include "UI/Main/MainContentComponent.h"
#include "UI/Main/MainPagePlaceholders.h"
#include "UI/Support/UiFakeController.h"
#include "UI/Support/UiFakes.h"

namespace
{
using namespace td::test::ui;

// A main window bound to fakes; `arrange` runs after every new size, so that
// what depends on the layout (notices) is placed for the picture's size.
class GalleryWindow : public juce::Component
{
public:
    explicit GalleryWindow(std::function<void(GalleryWindow&)> arrange, bool firstLaunch = false)
        : m_arrange(std::move(arrange))
    {
        config.initialLaunch = firstLaunch;
        config.username = "ada";
        controller.engine = &engine;
        controller.database = &database;
        controller.cloud = &cloud;
        window = std::make_unique<td::MainContentComponent>(&config);
        window->SetMessageBoxPresenter([](juce::Component&, td::ITDController::MessageBoxType,
                                          juce::MessageBoxIconType, const juce::String&, const juce::String&,
                                          std::function<void(int)> done) { done(0); });
        controller.view = window.get();
        window->SetController(&controller);
        addAndMakeVisible(*window);
    }

    ~GalleryWindow() override
    {
        window->SetController(nullptr);
        window.reset();
    }

    void resized() override
    {
        window->setBounds(getLocalBounds());
        if (m_arrange)
            m_arrange(*this);
    }

    void LoadIdea(const std::string& name, double seconds, double position)
    {
        controller.ideaLoaded = true;
        controller.ideaName = name;
        controller.ideaUuid = juce::Uuid();
        controller.duration = td::Time::Seconds(seconds);
        engine.timeManager.SetTimelineClockTime(td::Time::Seconds(position));
        window->OnModelLoaded();
        window->DurationUpdated();
        window->SetTimelineSliderPos(td::Time::Seconds(position));
        window->GetTransportBar().timerCallback();
    }

    FakeEngine engine;
    FakeWindowController controller;
    FakeWindowLibrary database;
    FakeCloudSync cloud;
    FakeWindowConfig config;
    std::unique_ptr<td::MainContentComponent> window;

private:
    std::function<void(GalleryWindow&)> m_arrange;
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
        w.window->GetPropertiesPanel().setVisible(true);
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

std::unique_ptr<juce::Component> FirstLaunch()
{
    return std::make_unique<GalleryWindow>(nullptr, true);
}
} // namespace

TD_GALLERY_STATE(kMainIdeaSpace, "main_ideaspace", [] { return Page(0); }, kWindowSizes);
TD_GALLERY_STATE(kMainSettings, "main_settings", [] { return Page(2); }, { { 320, 480 }, { 800, 500 } });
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
