#pragma once

// The plug-in processor driven the way a host drives it, without a host: a
// play head the test sets, prepareToPlay on the message thread, processBlock
// on the test's thread, and a controller whose engine is a real engine
// rendering a real idea graph (tracks, metronome, recorder). The recorder
// echoes its input, so a block that reached the engine is heard at the
// output and a block that did not is silence.

#include "Engine/IdeaGraphRig.h"
#include "Plugin/PluginController.h"
#include "Plugin/PluginProcessor.h"
#include "Support/TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

namespace td::test
{
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!m_present)
            return {};
        return m_info;
    }

    void Set(long long samples, bool playing, double bpm = 95.0, int numerator = 4, int denominator = 4)
    {
        m_present = true;
        m_info = PositionInfo {};
        m_info.setTimeInSamples(samples);
        m_info.setIsPlaying(playing);
        m_info.setBpm(bpm);
        m_info.setTimeSignature(TimeSignature {numerator, denominator});
    }
    void Remove() { m_present = false; }

private:
    bool m_present = false;
    PositionInfo m_info;
};

// The controller of the tests: a real engine and idea graph, and a record of
// what the processor asked of it.
class RigPluginController : public IPluginController
{
public:
    explicit RigPluginController(const IdeaGraphRig::Options& options) : rig(options)
    {
        if (rig.recorder != nullptr)
            rig.recorder->SetInputEcho(true);
        startResult = rig.Start();
    }
    ~RigPluginController() override { ++destroyed(); }

    IEngine* GetEngine() override { return &rig.engine; }

    void WriteProjectState(ProjectState& state) override { state = written; }
    Result RestoreProjectState(const ProjectState& state, const juce::File& ideaFile) override
    {
        restored = state;
        restoredFile = ideaFile;
        restoredOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++restoreCount;
        return restoreResult.load();
    }
    void FinishRecording() override
    {
        finishedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        if (rig.recorder != nullptr && rig.recorder->isRecording())
        {
            std::lock_guard<std::recursive_mutex> lock(rig.engine.GetStreamMutex());
            rig.recorder->StopRecording();
        }
        recording.store(false);
        ++finishCount;
    }
    bool AskToAdoptHostTempo(std::function<void(bool)> answer) override
    {
        if (!canAsk.load())
            return false;
        pendingAnswer = std::move(answer);
        ++askCount;
        return true;
    }
    void AdoptHostTempo(const TempoSignature& tempoSignature) override
    {
        adoptedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        rig.TimeManager().SetTimeSignature(tempoSignature.GetTimeSignature());
        rig.TimeManager().SetTempo(tempoSignature.GetTempo());
    }
    void Quit() override
    {
        quitOnMessageThread() = juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++quitCount();
    }

    bool IsRecording() override { return recording.load(); }
    bool IsIdeaPageShown() override { return ideaPageShown.load(); }
    double GetIdeaDurationSeconds() override { return duration.load(); }
    void HideBlurbMessage() override { hideCount.fetch_add(1, std::memory_order_relaxed); }
    void SetRunsOwnTransport(bool own) override { ownTransport.store(own); }

    // Counters that outlive the controller.
    static std::atomic<int>& quitCount()
    {
        static std::atomic<int> count {0};
        return count;
    }
    static std::atomic<bool>& quitOnMessageThread()
    {
        static std::atomic<bool> onMessageThread {false};
        return onMessageThread;
    }
    static std::atomic<int>& destroyed()
    {
        static std::atomic<int> count {0};
        return count;
    }

    IdeaGraphRig rig;
    Result startResult = Failed;
    ProjectState written;
    ProjectState restored;
    juce::File restoredFile;
    std::atomic<bool> restoredOnMessageThread {false};
    std::atomic<int> restoreCount {0};
    // What restoring answers (Ok: the named idea opened).
    std::atomic<Result> restoreResult {Ok};
    std::atomic<int> finishCount {0};
    std::atomic<bool> finishedOnMessageThread {false};
    std::atomic<int> askCount {0};
    std::atomic<bool> canAsk {true};
    std::atomic<bool> adoptedOnMessageThread {false};
    std::function<void(bool)> pendingAnswer;
    std::atomic<bool> recording {false};
    std::atomic<bool> ideaPageShown {false};
    std::atomic<double> duration {0.0};
    std::atomic<int> hideCount {0};
    std::atomic<bool> ownTransport {false};
};

struct ProcessorHarness
{
    // `wrapper`: the kind of program that makes the processor (a host's
    // plug-in format, or the stand-alone program).
    explicit ProcessorHarness(IdeaGraphRig::Options options = {},
                              juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_Undefined)
    {
        options.recorder = true;
        rate = options.rate;
        juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
        processor = std::make_unique<TidemarkPluginAudioProcessor>([this, options]() {
            auto made = std::make_unique<RigPluginController>(options);
            controller = made.get();
            return made;
        });
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        processor->setPlayHead(&playHead);
    }

    ~ProcessorHarness()
    {
        RunOnMessageThread([this] { processor.reset(); });
    }

    ProcessorHarness(const ProcessorHarness&) = delete;
    ProcessorHarness& operator=(const ProcessorHarness&) = delete;

    void Prepare(int block)
    {
        RunOnMessageThread([this, block] {
            processor->setRateAndBufferSizeDetails(rate, block);
            processor->prepareToPlay(rate, block);
        });
    }

    // One host block of n frames with a known signal on every channel;
    // returns the output's peak.
    float Process(int n, int channels = 2)
    {
        buffer.setSize(channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample(c, i, 0.25f * static_cast<float>(std::sin(0.05 * static_cast<double>(frame + i))));
        frame += n;
        processor->processBlock(buffer, midi);
        return buffer.getMagnitude(0, n);
    }

    // What the processor's timer does on the message thread.
    void Service()
    {
        RunOnMessageThread([this] { processor->ServiceAudioThreadRequests(); });
    }

    long long TransportPosition()
    {
        long long position = -1;
        controller->rig.Transport().GetPosition(&position);
        return position;
    }

    double rate = 44100.0;
    FakePlayHead playHead;
    std::unique_ptr<TidemarkPluginAudioProcessor> processor;
    RigPluginController* controller = nullptr;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    long long frame = 0;
};

// Makes the processor read `follow` as the follow-the-host switch.
inline void SetFollowHostTimeline(bool follow)
{
    auto* config = IAppConfig::GetInstance();
    config->Initialise();
    config->SetFollowHostTimeline(follow);
}

// Closes the settings store the tests opened.
inline void CloseConfiguration()
{
    IAppConfig::GetInstance()->Shutdown();
}
} // namespace td::test
