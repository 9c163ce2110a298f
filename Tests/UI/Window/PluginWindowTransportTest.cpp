// The plug-in's window with its real controller and engine, on a real
// display (run under Xvfb), used by clicks and keys delivered through the
// window's peer. The host's transport rolls while the plug-in keeps its own
// timeline (it does not follow the host); the host's audio callback is
// called from the test's own thread one block at a time, so that every
// position the test reads is exact and nothing depends on the machine's
// speed.

#include "Core/IAppConfig.h"
#include "Engine/IEngine.h"
#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"
#include "Plugin/PluginEditor.h"
#include "Plugin/PluginProcessor.h"
#include "Support/TestSupport.h"
#include "UI/IdeaView/IdeaComponent.h"
#include "UI/Main/ComponentSearch.h"
#include "UI/PluginWindow/WindowOnDisplay.h"
#include "UI/Support/UiTestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using namespace td::test::ui;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// A host whose own transport rolls on (the stand-alone program, jalv on a
// running JACK transport) while the plug-in keeps its own timeline.
class RollingHost : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(samples);
        info.setIsPlaying(playing);
        info.setBpm(95.0);
        info.setTimeSignature(TimeSignature { 4, 4 });
        return info;
    }
    long long samples = 0;
    bool playing = true;
};

class PluginWindowTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HasDisplay())
            GTEST_SKIP() << "no display (run under xvfb-run)";
        OnUi([&] {
            processor.reset(createPluginFilter());
            processor->setPlayConfigDetails(2, 2, kRate, kBlock);
            processor->setPlayHead(&host);
            processor->prepareToPlay(kRate, kBlock);
            editor = dynamic_cast<TidemarkPluginAudioProcessorEditor*>(processor->createEditorIfNeeded());
            ASSERT_NE(editor, nullptr);
            editor->setSize(800, 500);
            frame = std::make_unique<juce::DocumentWindow>("Host", juce::Colours::black, 0, true);
            frame->setUsingNativeTitleBar(true);
            frame->setContentNonOwned(editor, true);
            frame->setTopLeftPosition(140, 90);
            frame->setVisible(true);
        });
        ASSERT_NE(editor, nullptr);
        controller = editor->GetAppController();
        ASSERT_NE(controller, nullptr);
        ASSERT_TRUE(WaitFor([&] { return controller->HasControllerStarted(); }));
        auto& window = Window();
        // Past the welcome to the library, then a new idea.
        if (auto* welcome = OnUi([&] { return window.GetOnboardingPanel(); }))
        {
            auto* login = OnUi([&] { return FindButton(*welcome, "Log In"); });
            ASSERT_NE(login, nullptr);
            Click(*login);
            ASSERT_TRUE(WaitFor([&] { return window.GetOnboardingPanel() == nullptr; }));
        }
        Click(window.GetHeader().GetIdeaSpaceTab());
        ASSERT_TRUE(WaitFor([&] { return window.GetDisplayMode() == 0; }));
        auto* newIdea = OnUi([&] {
            auto* b = FindButton(window.GetIdeaSpacePage(), "NewIdea");
            return b != nullptr ? b : FindButton(window.GetIdeaSpacePage(), "New Idea");
        });
        ASSERT_NE(newIdea, nullptr);
        Click(*newIdea);
        ASSERT_TRUE(WaitFor([&] { return window.GetDisplayMode() == 1; }));
        Blocks(8);
    }

    void TearDown() override
    {
        OnUi([&] {
            if (frame != nullptr)
                frame->clearContentComponent();
            frame.reset();
            if (editor != nullptr)
            {
                processor->editorBeingDeleted(editor);
                delete editor;
            }
            if (processor != nullptr)
                processor->releaseResources();
            processor.reset();
        });
        FlushMessages();
    }

    td::MainContentComponent& Window() { return editor->GetMainComponent(); }
    td::ITransport& Transport() { return *controller->GetEngineController()->GetTransport(); }
    td::ITimeManager& Clock() { return *controller->GetEngineController()->GetTimeManager(); }

    // The host's audio callback, `count` blocks of a quiet sine at the input.
    void Blocks(int count)
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < count; ++b)
        {
            td::test::ui::WaitForTheTakeWriter(*controller, kBlock);
            for (int i = 0; i < kBlock; ++i, ++m_frame)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample(ch, i, 0.25f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * double(m_frame) / kRate));
            processor->processBlock(buffer, midi);
            if (host.playing)
                host.samples += kBlock;
        }
    }
    void Seconds(double seconds) { Blocks((int) std::ceil(seconds * kRate / kBlock)); }

    // Where the playhead is, in seconds (what the transport bar shows).
    double Position()
    {
        return OnUi([&] { return Clock().ToSeconds(Clock().GetTimelineClockTime()).GetValue(); });
    }
    double Length() { return OnUi([&] { return Clock().ToSeconds(controller->GetIdeaDuration()).GetValue(); }); }

    void Click(juce::Component& target)
    {
        OnUi([&] {
            auto* peer = target.getPeer();
            ASSERT_NE(peer, nullptr);
            const auto local = peer->globalToLocal(target.localPointToGlobal(target.getLocalBounds().getCentre()).toFloat());
            const auto now = juce::Time::currentTimeMillis();
            const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
            peer->handleMouseEvent(mouse, local, juce::ModifierKeys::leftButtonModifier,
                                   juce::MouseInputSource::defaultPressure, 0.0f, now);
            peer->handleMouseEvent(mouse, local, juce::ModifierKeys::noModifiers,
                                   juce::MouseInputSource::defaultPressure, 0.0f, now + 60);
        });
        FlushMessages();
    }

    void PressKey(int code, juce::ModifierKeys mods = {})
    {
        OnUi([&] {
            auto& window = Window();
            if (!window.hasKeyboardFocus(true))
                window.grabKeyboardFocus();
            window.getPeer()->handleKeyPress(juce::KeyPress(code, mods, 0));
        });
        FlushMessages();
        // The seek is the engine's from the next block on.
        Blocks(1);
    }

    // Records a take of about `seconds` on the focus track by clicking
    // Record twice; true once the take is a clip of the idea.
    bool RecordTake(double seconds)
    {
        auto& record = Window().GetTransportBar().GetRecordButton();
        Click(record);
        if (!WaitFor([&] { return controller->IsRecording(); }))
            return false;
        Seconds(seconds);
        Click(record);
        Blocks(2);
        return WaitFor([&] { return !controller->IsRecording() && Length() > seconds - 0.5; },
                       std::chrono::seconds(20));
    }

    RollingHost host;
    std::unique_ptr<juce::AudioProcessor> processor;
    TidemarkPluginAudioProcessorEditor* editor = nullptr;
    std::unique_ptr<juce::DocumentWindow> frame;
    td::ITDController* controller = nullptr;

private:
    long long m_frame = 0;
};

// Stop after takes: the playhead stays where the music stopped.
// What the window does on the message thread while a take runs (the
// playhead moved, the time it reads, the window painted, the transport's
// news taken in) never waits for the engine's stream lock. The host's audio
// callback only tries that lock: a block it cannot take is silence and is
// missing from the take, so a message thread preempted while it held the
// lock for a picture cut blocks out of a take on a loaded machine. Here the
// lock is held as the audio callback holds it while it renders, and the
// window's work must still end.
TEST_F(PluginWindowTransport, TheWindowFollowsATakeWithoutTheStreamLock)
{
    auto& record = Window().GetTransportBar().GetRecordButton();
    Click(record);
    ASSERT_TRUE(WaitFor([&] { return controller->IsRecording(); }));
    Seconds(1.5);
    std::atomic<bool> done{false};
    {
        td::test::LockHeldElsewhere rendering(controller->GetEngineController()->GetStreamMutex());
        juce::MessageManager::callAsync([&] {
            auto& window = Window();
            auto& page = window.GetIdeaPage();
            page.SetPosition(Clock().GetTimelineClockTime(), false);
            if (auto* idea = dynamic_cast<td::IdeaComponent*>(&page))
                (void) idea->GetCurrentPlayheadTime();
            window.DrainTransportMail();
            (void) window.createComponentSnapshot(window.getLocalBounds());
            done = true;
        });
        // Waited for off the message thread, which may be the one stuck.
        EXPECT_TRUE(td::test::WaitUntil([&] { return done.load(); }, std::chrono::seconds(20)))
            << "the window waited for the stream lock while a take ran";
    }
    FlushMessages();
    ASSERT_TRUE(done.load());
    Click(record);
    Blocks(2);
    EXPECT_TRUE(WaitFor([&] { return !controller->IsRecording() && Length() > 1.0; }, std::chrono::seconds(20)));
}

TEST_F(PluginWindowTransport, StopAfterTakesKeepsThePosition)
{
    ASSERT_TRUE(RecordTake(6.0));
    const double length = Length();
    auto& play = Window().GetTransportBar().GetPlayButton();
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        Click(Window().GetTransportBar().GetRtzButton());
        Blocks(2);
        EXPECT_NEAR(Position(), 0.0, 0.05);
        Click(play);
        ASSERT_TRUE(OnUi([&] { return Transport().IsRunning(); }));
        Seconds(2.0);
        const double before = Position();
        EXPECT_NEAR(before, 2.0, 0.1);
        Click(play);
        ASSERT_FALSE(OnUi([&] { return Transport().IsRunning(); }));
        Blocks(20);
        FlushMessages();
        EXPECT_NEAR(Position(), before, 0.05) << "the playhead jumped at Stop";
        EXPECT_LE(Position(), length + 0.01);
        // A second take on the next track, from where the playhead stands.
        if (round == 0)
        {
            Click(*OnUi([&] { return Window().GetIdeaPage().GetTrackHandle(1); }));
            ASSERT_TRUE(RecordTake(3.0));
        }
    }
}

// Following a host whose transport rolls on (jalv on a running JACK
// transport): a take, then Stop. Releasing Record and clicking Play to stop
// both leave the playhead where the music stopped; the idea stays stopped
// while the host rolls on, and the host's next start starts it again.
TEST_F(PluginWindowTransport, StopWhileFollowingARollingHostKeepsThePosition)
{
    auto* config = td::IAppConfig::GetInstance();
    const bool followed = config->GetFollowHostTimeline();
    config->SetFollowHostTimeline(true);
    struct Restore
    {
        td::IAppConfig* config;
        bool follow;
        ~Restore() { config->SetFollowHostTimeline(follow); }
    } restore{config, followed};

    // The host stops a while in; Record waits for it, and its start starts
    // the take where it stands.
    Seconds(1.0);
    host.playing = false;
    Blocks(4);
    auto& record = Window().GetTransportBar().GetRecordButton();
    // What the window's timer would do next: it hears of the stop.
    OnUi([&] { Window().DrainTransportMail(); });
    ASSERT_TRUE(OnUi([&] { return record.isEnabled(); }));
    Click(record);
    ASSERT_TRUE(WaitFor([&] { return controller->IsRecording(); }));
    host.playing = true;
    Seconds(1.0);
    // The message thread holds the stream lock for a few blocks (as it does
    // while it changes the idea): they are silence and the host moves on
    // through them, which is no jump of the host: the take goes on.
    {
        td::test::LockHeldElsewhere busy(controller->GetEngineController()->GetStreamMutex());
        Blocks(3);
    }
    Seconds(2.0);
    ASSERT_TRUE(controller->IsRecording()) << "blocks lost to a busy lock ended the take";
    // Those blocks never reached the take: its stop tells so (the box is
    // answered as the user would).
    std::vector<juce::String> told;
    OnUi([&] {
        Window().SetMessageBoxPresenter([&told](juce::Component&, td::ITDController::MessageBoxType,
                                                juce::MessageBoxIconType, const juce::String& title,
                                                const juce::String& text, std::function<void(int)> done) {
            told.push_back(title + ": " + text);
            done(0);
        });
    });
    Click(record);
    Blocks(2);
    ASSERT_TRUE(WaitFor([&] { return !controller->IsRecording() && Length() > 2.5; }, std::chrono::seconds(20)));
    FlushMessages();
    ASSERT_EQ(OnUi([&] { return told.size(); }), 1u) << "the take's lost blocks were not told";
    EXPECT_TRUE(OnUi([&] { return told.front().startsWith("Take Incomplete: The take on track 1 lost"); }))
        << told.front();
    EXPECT_TRUE(OnUi([&] { return told.front().contains("never reached the take"); })) << told.front();
    // Releasing Record stopped the transport at the take's end.
    ASSERT_FALSE(OnUi([&] { return Transport().IsRunning(); }));
    const double takeEnd = Position();
    Seconds(2.0);
    FlushMessages();
    EXPECT_FALSE(OnUi([&] { return Transport().IsRunning(); })) << "the rolling host restarted the idea";
    EXPECT_NEAR(Position(), takeEnd, 0.05) << "the playhead jumped after the take";

    // Play while the host rolls: the idea joins the host's position.
    auto& play = Window().GetTransportBar().GetPlayButton();
    Click(play);
    Blocks(2);
    ASSERT_TRUE(OnUi([&] { return Transport().IsRunning(); }));
    EXPECT_NEAR(Position(), double(host.samples) / kRate, 0.05);
    Seconds(1.0);
    const double before = Position();
    Click(play);
    ASSERT_FALSE(OnUi([&] { return Transport().IsRunning(); }));
    Seconds(2.0);
    FlushMessages();
    EXPECT_FALSE(OnUi([&] { return Transport().IsRunning(); })) << "the rolling host overrode Stop";
    EXPECT_NEAR(Position(), before, 0.05) << "the playhead jumped at Stop";

    // The host stops and starts again: the idea starts with it, at the
    // host's position.
    host.playing = false;
    Blocks(4);
    host.playing = true;
    Blocks(2);
    EXPECT_TRUE(OnUi([&] { return Transport().IsRunning(); }));
    EXPECT_NEAR(Position(), double(host.samples) / kRate, 0.05);
}

// The arrow keys with "Snap To Beat" on: each press moves by a beat in its
// direction (Shift: a measure), and the playhead never passes the idea's end.
TEST_F(PluginWindowTransport, ArrowKeysStepByBeatsWithinTheIdea)
{
    ASSERT_TRUE(RecordTake(5.3));
    ASSERT_NE(OnUi([&] { return (int) controller->GetSnapMode(); }), (int) td::SnapMode::None);
    const double beat = 60.0 / OnUi([&] { return Clock().GetTempo(); });
    const double length = Length();
    Click(Window().GetTransportBar().GetRtzButton());
    Blocks(2);
    ASSERT_NEAR(Position(), 0.0, 1e-3);

    PressKey(juce::KeyPress::rightKey);
    EXPECT_NEAR(Position(), beat, 1e-3) << "Right did not move a beat";
    PressKey(juce::KeyPress::rightKey);
    EXPECT_NEAR(Position(), 2 * beat, 1e-3);
    PressKey(juce::KeyPress::leftKey);
    EXPECT_NEAR(Position(), beat, 1e-3) << "Left did not move a beat back";
    PressKey(juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR(Position(), 4 * beat, 1e-3) << "Shift+Right did not go to the next measure";
    PressKey(juce::KeyPress::leftKey, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR(Position(), 0.0, 1e-3);

    // Alt+Right: the end itself, never past it; Right there stays.
    PressKey(juce::KeyPress::rightKey, juce::ModifierKeys::altModifier);
    EXPECT_NEAR(Position(), length, 1e-3);
    PressKey(juce::KeyPress::rightKey);
    EXPECT_LE(Position(), length + 1e-6);
    PressKey(juce::KeyPress::leftKey);
    EXPECT_LT(Position(), length);
    EXPECT_GT(Position(), length - beat - 1e-3);
}

// A mono tone file as a take (16-bit WAV).
juce::File WriteTone(const juce::File& file, int frames, float level, double step)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), kRate, 1, 16, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release();
    juce::AudioBuffer<float> buffer(1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, level * float(std::sin(step * i)));
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

// Pixels that differ between two pictures of the same size.
int DifferentPixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                ++count;
    return count;
}

// "Merge Tracks" in the landscape window: the track strip shows the merged
// idea (one take on track 1, tracks 2 to 4 empty) at once, exactly as a
// page built afresh on the merged idea shows it, with no focus track and
// with track 2 in focus.
class PluginWindowMerge : public PluginWindowTransport, public ::testing::WithParamInterface<int>
{
};

TEST_P(PluginWindowMerge, TheStripShowsTheMergedIdeaAtOnce)
{
    const int focus = GetParam();
    auto* page = OnUi([&] { return td::FindChildOfType<td::IdeaComponent>(Window()); });
    ASSERT_NE(page, nullptr);
    ASSERT_NE(OnUi([&] { return page->GetStrip(); }), nullptr) << "the 800 x 500 window is landscape";

    // Four takes, one per track, in the idea's audio folder.
    const auto audio = OnUi([&] {
        return juce::File(controller->GetModelPath()).getParentDirectory().getChildFile("Audio");
    });
    ASSERT_TRUE(audio.createDirectory());
    OnUi([&] {
        for (int t = 0; t < 4; ++t)
        {
            const auto take = WriteTone(audio.getChildFile("take" + juce::String(t + 1) + ".wav"), int(kRate) * 4,
                                        0.2f + 0.2f * float(t), 0.01 * (t + 1));
            ASSERT_EQ(td::Ok, controller->AddTrackAudioClip(t, take.getFullPathName(), false, 0));
        }
        page->GetStrip()->InvalidateDrawBuffer();
        page->GetStrip()->repaint();
    });
    FlushMessages();
    if (focus >= 0)
    {
        Click(*OnUi([&] { return &page->GetStrip()->Handle(focus); }));
        ASSERT_TRUE(WaitFor([&] { return controller->GetFocusTrack() == focus && !page->GetStrip()->IsFocusAnimating(); }));
    }
    const auto before = OnUi([&] { return Render(*page->GetStrip()); });

    // Merge through the bounce panel; the musician says yes.
    OnUi([&] {
        auto& panel = page->GetBounce();
        panel.m_askUser = [](const juce::String&, const juce::String&, std::function<void(int)> answered) {
            answered(1);
        };
        panel.buttonClicked(&panel.GetMergeButton());
    });
    ASSERT_TRUE(WaitFor([&] { return page->GetBounce().GetState() == 0; }, std::chrono::seconds(60)));
    FlushMessages();
    OnUi([&] {
        EXPECT_FALSE(controller->IsTrackEmpty(0));
        for (int t = 1; t < 4; ++t)
            EXPECT_TRUE(controller->IsTrackEmpty(t)) << "track " << t + 1;
        EXPECT_EQ(controller->GetFocusTrack(), focus);
    });

    const std::string name = focus < 0 ? "no_focus" : "focus_track" + std::to_string(focus + 1);
    const auto after = OnUi([&] { return Render(*page->GetStrip()); });
    const auto afresh = OnUi([&] {
        td::IdeaComponent fresh;
        fresh.SetController(controller);
        fresh.SetLandscapeMode(true);
        fresh.setBounds(page->getLocalBounds());
        return fresh.GetStrip() != nullptr ? Render(*fresh.GetStrip()) : juce::Image();
    });
    WritePng(before, juce::String("window_strip_before_merge_") + name);
    WritePng(after, juce::String("window_strip_after_merge_") + name);
    WritePng(afresh, juce::String("window_strip_afresh_after_merge_") + name);
    ASSERT_TRUE(afresh.isValid());
    EXPECT_GT(DifferentPixels(before, afresh), 1000) << "the merge changes what the strip shows";
    EXPECT_EQ(DifferentPixels(after, afresh), 0) << "the strip still shows the idea as it was before the merge";
}

INSTANTIATE_TEST_SUITE_P(Focus, PluginWindowMerge, ::testing::Values(-1, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param < 0 ? std::string("NoFocusTrack") : std::string("Track2InFocus");
                         });
} // namespace
