// The plug-in with its real controller and its real window (not on a
// screen), fed blocks by a host whose play head the test sets: the host's
// time signature reaches the idea through the tempo question and stays as
// the host has it while the host plays; blocks without a take take away only
// the notice that asks to start the host's playback.

#include "Controller/TDController.h"
#include "Core/IAppConfig.h"
#include "Engine/ITimeManager.h"
#include "Engine/MetronomeProcessorSource.h"
#include "Plugin/ControllerLink.h"
#include "Plugin/PluginEditor.h"
#include "Plugin/PluginProcessor.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace
{
using namespace td;
using namespace td::test;

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

class HostPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(position);
        info.setIsPlaying(playing);
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature {numerator, denominator});
        return info;
    }
    long long position = 0;
    bool playing = false;
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
};

// A processor with the plug-in's own controller (no cloud client) and its
// window, opened on a new idea on the idea page. Message boxes are answered
// "yes".
class HostedWindow
{
public:
    HostedWindow()
    {
        auto* config = IAppConfig::GetInstance();
        config->Initialise();
        config->SetFollowHostTimeline(true);
        processor = std::make_unique<TidemarkPluginAudioProcessor>([] {
            return std::unique_ptr<IPluginController>(
                std::make_unique<ControllerLink>(std::make_unique<TDController>(nullptr, nullptr, false)));
        });
        processor->setPlayHead(&playHead);
        RunOnMessageThread([&] {
            processor->setRateAndBufferSizeDetails(kRate, kBlock);
            processor->prepareToPlay(kRate, kBlock);
            editor.reset(dynamic_cast<TidemarkPluginAudioProcessorEditor*>(processor->createEditorIfNeeded()));
            ASSERT_NE(editor, nullptr);
            editor->GetMainComponent().SetMessageBoxPresenter(
                [this](juce::Component&, ITDController::MessageBoxType, juce::MessageBoxIconType,
                       const juce::String& title, const juce::String&, std::function<void(int)> done) {
                    if (title == ControllerLink::kTempoQuestionTitle)
                        ++tempoQuestions;
                    done(1);
                });
            ASSERT_EQ(Controller().NewModel(true), Ok);
            editor->GetMainComponent().SetDisplayMode(1);
        });
    }

    ~HostedWindow()
    {
        RunOnMessageThread([&] {
            editor.reset();
            processor.reset();
        });
        auto* config = IAppConfig::GetInstance();
        config->SetFollowHostTimeline(false);
        config->Shutdown();
    }

    TDController& Controller() { return static_cast<ControllerLink*>(processor->GetController())->GetController(); }
    MainContentComponent& Window() { return editor->GetMainComponent(); }

    // One host block (the host's audio thread is this one), then what the
    // processor's timer does on the message thread.
    void Block()
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        buffer.clear();
        processor->processBlock(buffer, midi);
        if (playHead.playing)
            playHead.position += kBlock;
        RunOnMessageThread([&] { processor->ServiceAudioThreadRequests(); });
    }

    TimeSignature IdeaSignature()
    {
        return Controller().GetEngineController()->GetTimeManager()->GetTimeSignature();
    }

    double MetronomeValue(std::int32_t id)
    {
        double value = -1.0;
        RunOnMessageThread([&] {
            UPID upid;
            upid.m_source = ParamSource::Processor;
            upid.m_id = id;
            IProcessorParameter* parameter = nullptr;
            Controller().GetMetronomeParameter(upid, &parameter);
            if (parameter != nullptr)
                value = parameter->getValue();
        });
        return value;
    }

    HostPlayHead playHead;
    std::unique_ptr<TidemarkPluginAudioProcessor> processor;
    std::unique_ptr<TidemarkPluginAudioProcessorEditor> editor;
    juce::MidiBuffer midi;
    std::atomic<int> tempoQuestions {0};
};

TEST(PluginHostWindow, TheHostsTimeSignatureReachesTheIdeaAndStaysWhileTheHostPlays)
{
    struct Case
    {
        int numerator;
        int denominator;
        double noteIndex; // the metronome's "Time Sig Note": 1 half ... 4 sixteenth
    };
    for (const Case c : {Case {3, 4, 2.0}, Case {6, 8, 3.0}, Case {5, 16, 4.0}, Case {2, 2, 1.0}})
    {
        SCOPED_TRACE(testing::Message() << "host " << c.numerator << "/" << c.denominator);
        HostedWindow host;
        ASSERT_NE(host.editor, nullptr);
        host.playHead.numerator = c.numerator;
        host.playHead.denominator = c.denominator;
        host.playHead.bpm = 100.0;
        host.playHead.playing = true;

        // The question is asked and answered; the host's values are adopted.
        const TimeSignature wanted(static_cast<std::uint32_t>(c.numerator),
                                   static_cast<TimeSignature::NoteType>(c.denominator));
        int blocks = 0;
        while (host.IdeaSignature() != wanted && blocks < 400)
        {
            host.Block();
            ++blocks;
        }
        ASSERT_EQ(host.IdeaSignature(), wanted) << "after " << blocks << " blocks";
        EXPECT_EQ(host.tempoQuestions.load(), 1);

        // The host plays on: the idea keeps the host's signature, and the
        // metronome (what the idea saves) holds it too.
        for (int b = 0; b < 100; ++b)
        {
            host.Block();
            ASSERT_EQ(host.IdeaSignature(), wanted) << "block " << b;
        }
        EXPECT_EQ(host.MetronomeValue(MetronomeProcessorSource::kBeatsId), c.numerator);
        EXPECT_EQ(host.MetronomeValue(MetronomeProcessorSource::kNoteId), c.noteIndex);
        EXPECT_DOUBLE_EQ(host.MetronomeValue(MetronomeProcessorSource::kTempoId), 100.0);
        EXPECT_EQ(host.tempoQuestions.load(), 1);
    }
}

TEST(PluginHostWindow, BlocksWithoutATakeHideOnlyTheNoticeAskingToStartTheHost)
{
    HostedWindow host;
    ASSERT_NE(host.editor, nullptr);
    host.playHead.playing = false;
    host.Block();

    // A notice by the sync button (the product update) stays while the host
    // streams, stopped or playing.
    RunOnMessageThread([&] {
        host.Controller().ShowBlurbMessage("A Tidemark update is available", "1.2.3", "https://tidemark.invalid/",
                                           ITDController::SyncButton);
    });
    ASSERT_TRUE(WaitUntil([&] { return host.Window().IsBlurbShown(); }));
    for (const bool playing : {false, true, false})
    {
        host.playHead.playing = playing;
        for (int b = 0; b < 10; ++b)
            host.Block();
        EXPECT_TRUE(host.Window().IsBlurbShown()) << (playing ? "host playing" : "host stopped");
    }

    // The notices asking to start the host's playback go with the next block.
    for (const auto location : {ITDController::PlayButton, ITDController::RecordButton})
    {
        RunOnMessageThread([&] {
            host.Controller().ShowBlurbMessage("Start playback in the host", location);
        });
        ASSERT_TRUE(WaitUntil([&] { return host.Window().IsBlurbShown(); }));
        host.Block();
        RunOnMessageThread([] {});
        EXPECT_TRUE(WaitUntil([&] { return !host.Window().IsBlurbShown(); })) << "location " << location;
    }
}
} // namespace
