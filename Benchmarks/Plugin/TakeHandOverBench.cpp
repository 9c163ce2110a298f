// Takes started and stopped on the message thread while a host calls the
// plug-in's audio callback at its real pace: the stand-alone program with its
// real controller, 64-frame blocks at 48 kHz, a new idea, 100 takes of about
// 50 ms on track 1, each followed by a pause of the transport, and an idea
// opened after every 25 takes. Counters: "dropped_blocks", the blocks the
// callback gave back as silence because it met the stream lock held (the
// processor's own count), and how many of them fell within a take
// ("dropped_in_takes", between the call that starts a take and the return of
// the one that stops it); "start_us" and "stop_us", the mean time a start
// and a stop took on the message thread.

#include "Controller/TDController.h"
#include "Core/IAppConfig.h"
#include "Engine/ITransport.h"
#include "Plugin/ControllerLink.h"
#include "Plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

namespace
{
using namespace td;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kTakes = 100;

// A private home (settings and ideas) and the JUCE message manager on the
// benchmark's thread, which is thus the message thread.
struct Environment
{
    Environment()
    {
        folder = juce::File::createTempFile("tidemark-bench");
        folder.createDirectory();
        ::setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv("XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName().toRawUTF8(), 1);
        juce::MessageManager::getInstance();
        IAppConfig::GetInstance()->Initialise();
        IAppConfig::GetInstance()->SetIdeasFolder(folder.getChildFile("Ideas").getFullPathName().toStdString());
    }
    ~Environment()
    {
        IAppConfig::GetInstance()->Shutdown();
        folder.deleteRecursively();
    }
    juce::File folder;
    juce::ScopedJuceInitialiser_GUI juce;
};

// The host's audio thread: one block each block length, a signal at the
// input.
class RealTimeHost
{
public:
    explicit RealTimeHost(TidemarkPluginAudioProcessor& processor) : m_processor(processor)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~RealTimeHost()
    {
        m_stop.store(true);
        m_thread.join();
    }

private:
    void Run()
    {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(kBlock) / kRate));
        auto next = Clock::now();
        long long frame = 0;
        while (!m_stop.load())
        {
            for (int i = 0; i < kBlock; ++i)
            {
                const float v = 0.25f * static_cast<float>(std::sin(0.01 * double(frame + i)));
                buffer.setSample(0, i, v);
                buffer.setSample(1, i, v);
            }
            frame += kBlock;
            m_processor.processBlock(buffer, midi);
            next += period;
            if (next < Clock::now())
                next = Clock::now();
            std::this_thread::sleep_until(next);
        }
    }

    TidemarkPluginAudioProcessor& m_processor;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_TakesUnderARealTimeHost(benchmark::State& state)
{
    Environment environment;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<TidemarkPluginAudioProcessor>([] {
        return std::unique_ptr<IPluginController>(
            std::make_unique<ControllerLink>(std::make_unique<TDController>(nullptr, nullptr, false)));
    });
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    processor->setRateAndBufferSizeDetails(kRate, kBlock);
    processor->prepareToPlay(kRate, kBlock);
    auto* link = static_cast<ControllerLink*>(processor->GetController());
    if (link == nullptr)
    {
        state.SkipWithError("no controller");
        return;
    }
    TDController& controller = link->GetController();
    controller.StartupController();
    if (controller.NewModel(true) != Ok)
    {
        state.SkipWithError("no new idea");
        return;
    }
    controller.SetCountIn(0);
    ITransport& transport = *controller.GetEngineController()->GetTransport();

    double dropped = 0.0;
    double droppedInTakes = 0.0;
    double startUs = 0.0;
    double stopUs = 0.0;
    {
        RealTimeHost host(*processor);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (auto _ : state)
        {
            const long long before = processor->GetDroppedBlockCount();
            for (int take = 0; take < kTakes; ++take)
            {
                const long long atStart = processor->GetDroppedBlockCount();
                const auto t0 = Clock::now();
                if (controller.StartRecording(0) != Ok)
                {
                    state.SkipWithError("a take did not start");
                    return;
                }
                const auto t1 = Clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const auto t2 = Clock::now();
                const Result stopped = controller.StopRecording(0);
                const auto t3 = Clock::now();
                droppedInTakes += double(processor->GetDroppedBlockCount() - atStart);
                if (stopped != Ok)
                {
                    state.SkipWithError("a take did not stop");
                    return;
                }
                transport.Pause();
                startUs += std::chrono::duration<double, std::micro>(t1 - t0).count();
                stopUs += std::chrono::duration<double, std::micro>(t3 - t2).count();
                if (take % 25 == 24 && controller.NewModel(true) != Ok)
                {
                    state.SkipWithError("no new idea");
                    return;
                }
                controller.SetCountIn(0);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            dropped += double(processor->GetDroppedBlockCount() - before);
        }
    }
    const double runs = double(state.iterations());
    state.counters["dropped_blocks"] = dropped / runs;
    state.counters["dropped_in_takes"] = droppedInTakes / runs;
    state.counters["start_us"] = startUs / (runs * kTakes);
    state.counters["stop_us"] = stopUs / (runs * kTakes);
    processor.reset();
}
BENCHMARK(BM_TakesUnderARealTimeHost)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
