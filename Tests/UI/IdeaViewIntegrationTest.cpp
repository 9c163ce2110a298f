// The idea page on a real controller and engine, headless: an idea with two
// takes, mute through the track view, a loop region through the options
// fan, an equaliser preset through the effects panel, bounce to files and
// merge through the bounce panel. Checks the controller's state, the
// rendered page and the files.

#include "Controller/TDController.h"
#include "Core/IAppConfig.h"
#include "Engine/ITimeManager.h"
#include "Support/UiTestSupport.h"
#include "UI/IdeaView/IdeaComponent.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace td::test::ui;
using S = td::ParamSource;

namespace
{
// Writes a mono 16-bit WAV of frames samples of level × sin(step × i); returns an empty File if no
// writer can be made.
juce::File WriteTone(const juce::File& file, int frames, double rate, float level, double step)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 1, 16, {}, 0));
    if (writer == nullptr)
        return {};
    // On success the JUCE writer owns the stream, so the unique_ptr must give it up; on failure
    // the unique_ptr still deletes it.
    stream.release();
    juce::AudioBuffer<float> buffer(1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, level * float(std::sin(step * i)));
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

// Reads the whole file and returns the largest absolute sample over all channels, or −1 if it
// cannot be read.
float PeakOf(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return -1.0f;
    juce::AudioBuffer<float> buffer(int(reader->numChannels), int(reader->lengthInSamples));
    reader->read(&buffer, 0, int(reader->lengthInSamples), 0, true, true);
    return buffer.getMagnitude(0, buffer.getNumSamples());
}

class IdeaViewIntegration : public UiTest
{
protected:
    // Points the app config at a temporary ideas folder, saving the old one for TearDown, and
    // turns off following the host timeline. It then builds the controller on the UI thread with a
    // new idea and a 48 kHz, 480-sample, two-output format.
    void SetUp() override
    {
        UiTest::SetUp();
        folder = juce::File::createTempFile("ideaview_ideas");
        folder.createDirectory();
        auto* config = td::IAppConfig::GetInstance();
        config->Initialise();
        previous = config->GetIdeasFolder();
        config->SetIdeasFolder(folder.getChildFile("Ideas").getFullPathName().toStdString());
        config->SetFollowHostTimeline(false);
        OnUi([&] {
            controller = std::make_unique<td::TDController>(nullptr, nullptr, td::CloudSyncFactory{});
            controller->StartupController();
            ASSERT_EQ(td::Ok, controller->NewModel(true));
            td::AudioFormat format;
            format.m_sampleRate = 48000.0;
            format.m_blockSize = 480;
            format.m_outputChannels.setRange(0, 2, true);
            controller->GetEngineController()->SetAudioFormat(format);
        });
    }
    // The page goes before the controller because it was given the controller's raw pointer; the
    // config folder is restored before Shutdown.
    void TearDown() override
    {
        OnUi([&] {
            page.reset();
            controller.reset();
        });
        FlushMessages();
        auto* config = td::IAppConfig::GetInstance();
        config->SetIdeasFolder(previous);
        config->Shutdown();
        folder.deleteRecursively();
        UiTest::TearDown();
    }

    juce::File folder;
    std::string previous;
    std::unique_ptr<td::TDController> controller;
    std::unique_ptr<td::IdeaComponent> page;
    // The four top-bar buttons the page receives through addButtons; the test toggles fx and
    // bounce to open their panels.
    juce::TextButton fx, mixer, metronome, bounce;
};
} // namespace

TEST_F(IdeaViewIntegration, AnIdeaWithTwoTakesThroughThePage)
{
    // The takes live in the idea's audio folder, as recorded takes do.
    juce::File audio;
    OnUi([&] {
        // The takes go in the Audio folder next to the idea's model file.
        audio = juce::File(controller->GetModelPath()).getParentDirectory().getChildFile("Audio");
    });
    audio.createDirectory();
    // The loud take is 4 s at level 0.8; the soft one is 2 s at 0.1.
    const auto loud = WriteTone(audio.getChildFile("loud.wav"), 48000 * 4, 48000.0, 0.8f, 0.05);
    const auto soft = WriteTone(audio.getChildFile("soft.wav"), 48000 * 2, 48000.0, 0.1f, 0.02);
    OnUi([&] {
        ASSERT_EQ(td::Ok, controller->AddTrackAudioClip(0, loud.getFullPathName(), false, 0));
        ASSERT_EQ(td::Ok, controller->AddTrackAudioClip(1, soft.getFullPathName(), false, 0));
        for (auto* b : {&fx, &mixer, &metronome, &bounce})
            b->setClickingTogglesState(true);
        page = std::make_unique<td::IdeaComponent>();
        page->addButtons(&fx, &mixer, &metronome, &bounce);
        page->SetController(controller.get());
        page->SetLandscapeMode(true);
        page->setBounds(0, 0, 1200, 600);
        page->OnModelLoaded();
        // 48000 samples at 48 kHz is 1 s, inside both takes (the shorter lasts 2 s).
        page->SetPosition(td::Time::Samples(48000LL), false); // 1 s: both takes under the playhead
    });
    FlushMessages();

    OnUi([&] {
        auto* strip = page->GetStrip();
        ASSERT_NE(strip, nullptr);
        const auto before = Render(*page);
        WritePng(before, "ideaview_real_two_takes");
        const auto c0 = controller->GetTrackColor(0, false);
        const auto c1 = controller->GetTrackColor(1, false);
        const int lane0 = strip->LaneCentre(0), lane1 = strip->LaneCentre(1);
        auto count = [&](const juce::Image& im, int lane, juce::Colour c) {
            // Counts pixels within 20 of a track's colour in a 500 × 140 box from x 600, centred
            // on that track's lane.
            return CountPixels(im, {600, lane - 70, 500, 140}, [&](juce::Colour p) { return IsNear(p, c, 20); });
        };
        const int loudPixels = count(before, lane0, c0);
        const int softPixels = count(before, lane1, c1);
        EXPECT_GT(loudPixels, 0);
        EXPECT_GT(softPixels, 0);
        // At eight times the level, the loud take must cover more than three times as many pixels.
        EXPECT_GT(loudPixels, 3 * softPixels) << "the louder take draws taller";

        // Mute track 2 with its button.
        auto& mute = strip->MuteButton(1);
        mute.setToggleState(true, juce::sendNotificationSync);
        td::IProcessorParameter* muteParam = nullptr;
        // The mute parameter reads above 0.5 once the button is toggled on.
        ASSERT_EQ(td::Ok, controller->GetTrackParameter(1, {S::Processor, 2, 0}, &muteParam));
        EXPECT_GT(muteParam->getValue(), 0.5);

        // Focus track 1 and loop 1 s to 2 s through the options fan.
        controller->SetFocusTrack(0);
        page->FocusTrackChanged(0, -1);
        // Drives the focus animation by hand, for at most 100 ticks, instead of waiting for the
        // timer.
        for (int i = 0; i < 100 && strip->IsFocusAnimating(); ++i)
            strip->timerCallback(td::TrackComponentBase::kFocusTimer);
        auto* time = controller->GetEngineController()->GetTimeManager();
        // With snapping off, the loop points take the clock times exactly: 48000 and 96000
        // samples, 1 s and 2 s.
        controller->SetSnapMode(td::SnapMode::None, false);
        time->SetTimelineClockTime(td::Time::Samples(48000LL));
        strip->buttonClicked(&strip->LoopStartButton());
        time->SetTimelineClockTime(td::Time::Samples(96000LL));
        strip->buttonClicked(&strip->LoopEndButton());
        // Toggles the loop only if setting its points did not already turn it on.
        if (!controller->IsTrackLoop(0))
            strip->buttonClicked(&strip->LoopToggle());
        EXPECT_TRUE(controller->IsTrackLoop(0));
        EXPECT_NEAR(time->ToSamples(controller->GetTrackLoopStart(0)).GetValue(), 48000.0, 1.0);
        EXPECT_NEAR(time->ToSamples(controller->GetTrackLoopEnd(0)).GetValue(), 96000.0, 1.0);
        const auto looped = Render(*page);
        WritePng(looped, "ideaview_real_loop");
        const auto loopColour = controller->GetTrackLoopBGColor(0);
        juce::ignoreUnused(loopColour);
        EXPECT_FALSE(IsUniform(looped));

        // An equaliser preset through the track effects panel's combo box.
        fx.setToggleState(true, juce::sendNotificationSync);
        auto& trackFx = page->GetTrackFx();
        ASSERT_TRUE(trackFx.isVisible());
        auto& eq = trackFx.EqCombo();
        int bright = 0;
        for (int i = 0; i < eq.getNumItems(); ++i)
            if (eq.getItemText(i) == "Bright and Loud")
                bright = eq.getItemId(i);
        // JUCE combo item IDs are never 0, so 0 still means the preset name was not found.
        ASSERT_NE(bright, 0);
        eq.setSelectedId(bright, juce::sendNotificationSync);
        std::string current;
        controller->GetTrackCurrentPreset(0, S::EQ, current);
        EXPECT_EQ(current, "Bright and Loud");
        trackFx.GetSaveButton()->triggerClick();

        // Clears the focus and unmutes track 2, so both tracks are bounced with audio.
        controller->SetFocusTrack(-1);
        page->FocusTrackChanged(-1, 0);
        mute.setToggleState(false, juce::sendNotificationSync);
        strip->buttonClicked(&strip->Handle(0)); // (focus handled by the controller)
        controller->SetFocusTrack(-1);
    });
    FlushMessages();

    // Bounce to files through the panel.
    OnUi([&] {
        bounce.setToggleState(true, juce::sendNotificationSync);
        auto& panel = page->GetBounce();
        ASSERT_TRUE(panel.isVisible());
        panel.buttonClicked(&panel.GetBounceButton());
    });
    // Waits up to 60 s for the real engine to finish rendering and the panel to return to idle.
    ASSERT_TRUE(WaitFor([&] { return page->GetBounce().GetState() == 0; }, std::chrono::seconds(60)));
    std::vector<juce::File> files;
    OnUi([&] {
        auto& panel = page->GetBounce();
        EXPECT_TRUE(panel.GetDragIcon().isVisible());
        files = panel.GetDragIcon().m_files;
    });
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].getFileNameWithoutExtension().endsWith(" - Track 1"));
    EXPECT_TRUE(files[1].getFileNameWithoutExtension().endsWith(" - Track 2"));
    const float peak0 = PeakOf(files[0]);
    const float peak1 = PeakOf(files[1]);
    EXPECT_GT(peak0, 0.05f);
    EXPECT_GT(peak1, 0.0f);
    // The loud take's file must peak higher, showing each track went to its own file.
    EXPECT_GT(peak0, peak1) << "each file holds its own track";

    // Merge both tracks into the first.
    OnUi([&] {
        auto& panel = page->GetBounce();
        // The user says yes to what the question says.
        panel.m_askUser = [](const juce::String&, const juce::String&, std::function<void(int)> answered) {
            answered(1);
        };
        panel.buttonClicked(&panel.GetMergeButton());
    });
    ASSERT_TRUE(WaitFor([&] { return page->GetBounce().GetState() == 0; }, std::chrono::seconds(60)));
    FlushMessages();
    OnUi([&] {
        // After the merge, track 0 holds the audio and track 1 is empty.
        EXPECT_FALSE(controller->IsTrackEmpty(0));
        EXPECT_TRUE(controller->IsTrackEmpty(1));
        EXPECT_TRUE(page->GetBounce().GetBounceButton().isVisible()) << "a merge changes the idea";
        // What the window does at the end of a merge (this page has no
        // window: the controller tells the window, which tells the page),
        // and the panel closed so that the picture shows the merged tracks.
        page->DefaultsRestored();
        page->CloseSettingsPages();
        EXPECT_FALSE(page->GetBounce().isVisible());
        const auto merged = Render(*page);
        WritePng(merged, "ideaview_real_merged");
        const auto c1 = controller->GetTrackColor(1, false);
        const int lane1 = page->GetStrip()->LaneCentre(1);
        // No pixels of track 2's colour may remain in its lane.
        EXPECT_EQ(CountPixels(merged, {600, lane1 - 70, 500, 140}, [&](juce::Colour p) { return IsNear(p, c1, 20); }),
                  0)
            << "track 2 is empty after the merge";
    });
}
