// The guided tutorial in the stand-alone program, on a real display (run
// under Xvfb): the processor made as the stand-alone program makes it (its
// play head never plays, so the idea's own transport runs the engine), its
// window with the real controller and engine, used by clicks delivered
// through the window's peer. The audio callback is called from the test's
// own thread one block at a time with a tone at the input, so what is
// recorded depends only on the blocks given, never on the machine's speed.

#include "Engine/AudioClip.h"
#include "Engine/ITransport.h"
#include "Model/Idea.h"
#include "Model/Track.h"
#include "Plugin/ControllerLink.h"
#include "Plugin/PluginEditor.h"
#include "Plugin/PluginProcessor.h"
#include "UI/Main/ComponentSearch.h"
#include "UI/Main/MainContentComponent.h"
#include "UI/Main/SettingsComponent.h"
#include "UI/Main/WalkthroughManager.h"
#include "UI/PluginWindow/WindowOnDisplay.h"
#include "UI/Support/UiTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using namespace td::test::ui;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr float kToneLevel = 0.25f;

// The play head JUCE's stand-alone program gives its processor: a position
// counted in samples, never playing.
class StandalonePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(samples);
        info.setTimeInSeconds((double) samples / kRate);
        return info;
    }
    long long samples = 0;
};

class StandaloneTutorial : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HasDisplay())
            GTEST_SKIP() << "no display (run under xvfb-run)";
        OnUi([&] {
            juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
            processor.reset(dynamic_cast<TidemarkPluginAudioProcessor*>(createPluginFilter()));
            juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
            ASSERT_NE(processor, nullptr);
            processor->setPlayConfigDetails(2, 2, kRate, kBlock);
            processor->setPlayHead(&host);
            processor->prepareToPlay(kRate, kBlock);
            editor = dynamic_cast<TidemarkPluginAudioProcessorEditor*>(processor->createEditorIfNeeded());
            ASSERT_NE(editor, nullptr);
            editor->setSize(800, 500);
            frame = std::make_unique<juce::DocumentWindow>("Tidemark", juce::Colours::black, 0, true);
            frame->setUsingNativeTitleBar(true);
            frame->setContentNonOwned(editor, true);
            frame->setTopLeftPosition(140, 90);
            frame->setVisible(true);
        });
        ASSERT_NE(editor, nullptr);
        controller = editor->GetAppController();
        ASSERT_NE(controller, nullptr);
        ASSERT_TRUE(WaitFor([&] { return controller->HasControllerStarted(); }));
        ASSERT_TRUE(OnUi([&] { return processor->RunsOwnTransport(); }));
        auto& window = Window();
        if (auto* welcome = OnUi([&] { return window.GetOnboardingPanel(); }))
        {
            auto* login = OnUi([&] { return FindButton(*welcome, "Log In"); });
            ASSERT_NE(login, nullptr);
            Click(*login);
            ASSERT_TRUE(WaitFor([&] { return window.GetOnboardingPanel() == nullptr; }));
        }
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
    td::TDController& Controller()
    {
        return dynamic_cast<td::ControllerLink*>(processor->GetController())->GetController();
    }
    int Step()
    {
        return OnUi([&] { return Window().GetWalkthrough() != nullptr ? Window().GetWalkthrough()->GetStep() : -1; });
    }

    // The audio callback, `count` blocks of a tone at the input.
    void Blocks(int count)
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < count; ++b)
        {
            td::test::ui::WaitForTheTakeWriter(*controller, kBlock);
            for (int i = 0; i < kBlock; ++i, ++m_frame)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample(ch, i,
                                     kToneLevel
                                         * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 440.0
                                                            * double(m_frame) / kRate));
            processor->processBlock(buffer, midi);
            host.samples += kBlock;
        }
    }
    void Seconds(double seconds) { Blocks((int) std::ceil(seconds * kRate / kBlock)); }

    // Blocks until the take runs past its count-in (at most `limit` seconds
    // of audio); true once it records.
    bool BlocksUntilRecording(double limit)
    {
        for (int b = 0; b < (int) (limit * kRate / kBlock); ++b)
        {
            if (OnUi([&] { return Transport().GetState() == td::ITransport::Running; }))
                return true;
            Blocks(1);
        }
        return false;
    }

    void Click(juce::Component& target)
    {
        OnUi([&] {
            auto* peer = target.getPeer();
            ASSERT_NE(peer, nullptr);
            const auto local =
                peer->globalToLocal(target.localPointToGlobal(target.getLocalBounds().getCentre()).toFloat());
            ClickPeer(*peer, local);
        });
        Settle();
    }

    // Clicks the darkened window away from the step's bubbles and holes.
    void ClickScreen()
    {
        OnUi([&] {
            auto& window = Window();
            auto* tour = window.GetWalkthrough();
            auto* overlay = window.GetTutorialOverlay();
            ASSERT_TRUE(tour != nullptr && overlay != nullptr);
            const auto view = tour->ComputeStepView(tour->GetStep());
            const auto bounds = window.getLocalBounds();
            for (int y = bounds.getHeight() - 3; y > 0; y -= 7)
                for (int x = bounds.getWidth() / 2; x > 2; x -= 9)
                {
                    const juce::Point<int> p { x, y };
                    bool free = overlay->getComponentAt(p) == overlay;
                    for (const auto& h : view.highlights)
                        free = free && !h.bubble.expanded(12).contains(p) && !h.hole.contains(p);
                    if (free)
                    {
                        auto* peer = window.getPeer();
                        ClickPeer(*peer, peer->globalToLocal(window.localPointToGlobal(p).toFloat()));
                        return;
                    }
                }
            FAIL() << "no free place to click";
        });
        Settle();
    }

    static void ClickPeer(juce::ComponentPeer& peer, juce::Point<float> local)
    {
        const auto now = juce::Time::currentTimeMillis();
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        peer.handleMouseEvent(mouse, local, juce::ModifierKeys::leftButtonModifier,
                              juce::MouseInputSource::defaultPressure, 0.0f, now);
        peer.handleMouseEvent(mouse, local, juce::ModifierKeys::noModifiers, juce::MouseInputSource::defaultPressure,
                              0.0f, now + 60);
    }

    // Waits until the overlay has faded the last step out and the track
    // view has finished zooming, as a user waits to see the next step.
    void Settle()
    {
        FlushMessages();
        WaitFor([&] {
            auto* overlay = Window().GetTutorialOverlay();
            return overlay == nullptr || !overlay->IsFadingOut();
        });
        FlushMessages();
    }

    // The clips of a track: their files' peak level and length in frames.
    struct ClipFacts
    {
        int clips = 0;
        float peak = 0.0f;
        long long frames = 0;
    };
    ClipFacts TrackClips(int track)
    {
        const auto files = OnUi([&] {
            std::vector<juce::File> found;
            auto* idea = Controller().GetIdea();
            auto* t = idea != nullptr ? idea->GetTrack(track) : nullptr;
            if (t != nullptr)
                for (int i = 0; i < t->GetAudioClips().GetNumClips(); ++i)
                    if (auto* clip = t->GetAudioClips().GetClip((unsigned) i))
                        found.push_back(clip->GetAudioFile());
            return found;
        });
        ClipFacts facts;
        facts.clips = (int) files.size();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (const auto& file : files)
        {
            std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
            if (reader == nullptr)
                continue;
            juce::AudioBuffer<float> audio((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read(&audio, 0, (int) reader->lengthInSamples, 0, true, true);
            facts.peak = std::max(facts.peak, audio.getMagnitude(0, audio.getNumSamples()));
            facts.frames += reader->lengthInSamples;
        }
        return facts;
    }

    StandalonePlayHead host;
    std::unique_ptr<TidemarkPluginAudioProcessor> processor;
    TidemarkPluginAudioProcessorEditor* editor = nullptr;
    std::unique_ptr<juce::DocumentWindow> frame;
    td::ITDController* controller = nullptr;

private:
    long long m_frame = 0;
};

// The tutorial started from the settings page records in its recording
// steps: each take becomes a clip holding the tone at the input. "Exit
// Tutorial" during the second take ends it, keeping what was recorded, and
// stops the transport.
TEST_F(StandaloneTutorial, ItsRecordingStepsRecordAndExitKeepsTheRunningTake)
{
    auto& window = Window();
    Click(window.GetHeader().GetSettingsTab());
    ASSERT_TRUE(WaitFor([&] { return window.GetDisplayMode() == 2; }));
    auto* entry = OnUi([&]() -> juce::Button* {
        auto* page = td::FindChildOfType<td::SettingsComponent>(window.GetSettingsPage());
        return page != nullptr && page->GetTutorialButton().isShowing() ? &page->GetTutorialButton() : nullptr;
    });
    ASSERT_NE(entry, nullptr) << "the stand-alone program offers the tutorial";
    Click(*entry);
    ASSERT_EQ(Step(), 1);
    ASSERT_EQ(OnUi([&] { return window.GetDisplayMode(); }), 1);
    Blocks(4);

    auto handle = [&](int track) -> juce::Button& {
        return *OnUi([&] { return window.GetIdeaPage().GetTrackHandle(track); });
    };
    auto& transport = window.GetTransportBar();

    ClickScreen();
    ASSERT_EQ(Step(), 2);
    Click(handle(0));
    ASSERT_EQ(Step(), 3);
    // "You'll hear a four beat count-in and recording will start."
    Click(transport.GetRecordButton());
    ASSERT_EQ(Step(), 4);
    ASSERT_TRUE(OnUi([&] { return controller->IsRecording(); })) << "Record started no take";
    ASSERT_TRUE(BlocksUntilRecording(10.0)) << "the take never got past its count-in";
    constexpr double kFirstTake = 2.0;
    Seconds(kFirstTake);
    Click(transport.GetRecordButton());
    ASSERT_EQ(Step(), 5);
    Blocks(2);
    ASSERT_TRUE(WaitFor([&] { return !OnUi([&] { return controller->IsRecording(); }) && TrackClips(0).clips == 1; },
                        std::chrono::seconds(20)))
        << "the tutorial's take did not become a clip";
    const auto first = TrackClips(0);
    EXPECT_NEAR(first.peak, kToneLevel, 0.05f) << "the take holds the tone at the input";
    EXPECT_GE(first.frames, (long long) (kFirstTake * kRate) - kBlock);
    EXPECT_LE(first.frames, (long long) (kFirstTake * kRate) + 4 * kBlock);

    // Rewind, play it back, stop, rewind; then track 2.
    Click(transport.GetRtzButton());
    ASSERT_EQ(Step(), 6);
    Click(transport.GetPlayButton());
    ASSERT_EQ(Step(), 7);
    Blocks(16);
    Click(transport.GetPlayButton());
    ASSERT_EQ(Step(), 8);
    Click(transport.GetRtzButton());
    ASSERT_EQ(Step(), 9);
    Click(handle(0));
    ASSERT_EQ(Step(), 10);
    Click(handle(1));
    ASSERT_EQ(Step(), 11);
    Click(transport.GetRecordButton());
    ASSERT_EQ(Step(), 12);
    ASSERT_TRUE(OnUi([&] { return controller->IsRecording(); }));
    ASSERT_TRUE(BlocksUntilRecording(10.0));
    constexpr double kSecondTake = 1.0;
    Seconds(kSecondTake);

    // The user leaves the tutorial while the take runs.
    Click(*OnUi([&]() -> juce::Component* { return &window.GetTutorialOverlay()->GetExitButton(); }));
    EXPECT_EQ(OnUi([&] { return window.GetWalkthrough(); }), nullptr);
    Blocks(2);
    EXPECT_TRUE(WaitFor([&] { return !OnUi([&] { return controller->IsRecording(); }); })) << "the take runs on";
    EXPECT_FALSE(OnUi([&] { return Transport().IsRunning(); })) << "the transport runs on";
    EXPECT_FALSE(OnUi([&] { return transport.GetRecordButton().getToggleState(); })) << "Record stays lit";
    ASSERT_TRUE(WaitFor([&] { return TrackClips(1).clips == 1; }, std::chrono::seconds(20)))
        << "what was recorded was not kept";
    const auto second = TrackClips(1);
    EXPECT_NEAR(second.peak, kToneLevel, 0.05f);
    EXPECT_GE(second.frames, (long long) (kSecondTake * kRate) - kBlock);
    EXPECT_EQ(TrackClips(0).clips, 1) << "the first take stays";
    // Nothing moves after the exit: the transport stays where it stopped.
    const auto at = OnUi([&] {
        long long p = 0;
        Transport().GetPosition(&p);
        return p;
    });
    Blocks(8);
    EXPECT_EQ(OnUi([&] {
                  long long p = 0;
                  Transport().GetPosition(&p);
                  return p;
              }),
              at);
}
} // namespace
