// The host's audio callback through the plug-in processor: four tracks
// playing clips through all their effects, the master effects and the
// metronome, the host playing and followed. Each block is timed on its own;
// the counters give mean, 99th percentile and worst block in microseconds
// and as a share of the block's real-time budget (its length in time).
//
// Also: how many blocks come out silent while another thread holds the
// engine's stream lock for a while (as loading an idea does): the callback
// never waits for it.

#include "Engine/IdeaGraphRig.h"
#include "Plugin/PluginController.h"
#include "Plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace td;
using Clock = std::chrono::steady_clock;

// The benchmark's settings and ideas live in a home of its own, never the
// user's.
struct PrivateHome
{
    PrivateHome()
    {
        char pattern[] = "/tmp/tdbench-home-XXXXXX";
        if (const char* made = ::mkdtemp(pattern))
        {
            m_path = made;
            ::setenv("HOME", made, 1);
            ::setenv("XDG_CONFIG_HOME", (m_path + "/.config").c_str(), 1);
        }
    }
    ~PrivateHome()
    {
        if (!m_path.empty())
            juce::File(m_path).deleteRecursively();
    }
    std::string m_path;
};
const PrivateHome g_home;

class BenchPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples(position);
        info.setIsPlaying(true);
        info.setBpm(95.0);
        info.setTimeSignature(TimeSignature {4, 4});
        return info;
    }
    long long position = 0;
};

class BenchController : public IPluginController
{
public:
    explicit BenchController(const test::IdeaGraphRig::Options& options) : rig(options) { rig.Start(); }
    IEngine* GetEngine() override { return &rig.engine; }
    void WriteProjectState(ProjectState&) override {}
    void RestoreProjectState(const ProjectState&, const juce::File&) override {}
    void FinishRecording() override {}
    bool AskToAdoptHostTempo(std::function<void(bool)>) override { return false; }
    void AdoptHostTempo(const TempoSignature&) override {}
    void Quit() override {}
    bool IsRecording() override { return false; }
    bool IsIdeaPageShown() override { return false; }
    double GetIdeaDurationSeconds() override { return 10.0; }
    void HideBlurbMessage() override {}

    test::IdeaGraphRig rig;
};

void SwitchOn(Processor& node, ParamSource type)
{
    IProcessorParameter* active = nullptr;
    if (node.GetParameter(&active, UPID {type, 35, 0}) == Ok)
        active->setValue(1.0, false);
}

struct PluginBench
{
    PluginBench(double rate, int block) : m_block(block)
    {
        IAppConfig::GetInstance()->Initialise();
        IAppConfig::GetInstance()->SetFollowHostTimeline(true);
        test::IdeaGraphRig::Options options;
        options.rate = rate;
        options.block = block;
        options.tracks = 4;
        options.metronome = true;
        processor = std::make_unique<TidemarkPluginAudioProcessor>([this, options] {
            auto made = std::make_unique<BenchController>(options);
            controller = made.get();
            return made;
        });
        processor->setPlayHead(&playHead);
        processor->setRateAndBufferSizeDetails(rate, block);
        processor->prepareToPlay(rate, block);

        auto& rig = controller->rig;
        const auto folder = juce::File(g_home.m_path).getChildFile("clips");
        folder.createDirectory();
        m_folder = folder;
        for (int t = 0; t < options.tracks; ++t)
        {
            const auto file = folder.getChildFile("clip" + juce::String(t) + ".wav");
            test::WriteSineFile(file, rate, test::SineSignal {220.0 * (t + 1), 0.2f}, static_cast<int>(rate) * 20);
            rig.AddClip(t, file, 0);
            for (ParamSource type : {ParamSource::Distortion, ParamSource::Compressor, ParamSource::EQ, ParamSource::Reverb})
                SwitchOn(*rig.tracks[static_cast<size_t>(t)], type);
        }
        for (ParamSource type : {ParamSource::EQ, ParamSource::Reverb, ParamSource::Limiter})
            SwitchOn(*rig.sink, type);
        rig.metronome->GetMetronomeParameter(MetronomeProcessorSource::kOnId)->setValue(1.0, false);
        buffer.setSize(2, block);
        for (int i = 0; i < 200; ++i)
            Block();
    }

    ~PluginBench()
    {
        processor.reset();
        m_folder.deleteRecursively();
        IAppConfig::GetInstance()->Shutdown();
    }

    // One host block; the time it took in seconds.
    double Block()
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.01f, m_block);
        const auto start = Clock::now();
        processor->processBlock(buffer, midi);
        const auto took = std::chrono::duration<double>(Clock::now() - start).count();
        playHead.position += m_block;
        return took;
    }

    int m_block;
    juce::File m_folder;
    BenchPlayHead playHead;
    std::unique_ptr<TidemarkPluginAudioProcessor> processor;
    BenchController* controller = nullptr;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

void BM_ProcessBlock(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    PluginBench bench(rate, block);
    std::vector<double> times;
    times.reserve(1 << 20);
    for (auto _ : state)
        times.push_back(bench.Block());

    std::sort(times.begin(), times.end());
    double sum = 0.0;
    for (double t : times)
        sum += t;
    const double mean = sum / static_cast<double>(times.size());
    const double p99 = times[std::min(times.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(times.size())))];
    const double worst = times.back();
    const double budget = block / rate;
    state.counters["mean_us"] = mean * 1e6;
    state.counters["p99_us"] = p99 * 1e6;
    state.counters["max_us"] = worst * 1e6;
    state.counters["mean_pct"] = 100.0 * mean / budget;
    state.counters["p99_pct"] = 100.0 * p99 / budget;
    state.counters["max_pct"] = 100.0 * worst / budget;
}
BENCHMARK(BM_ProcessBlock)
    ->ArgsProduct({{44100, 48000, 96000}, {32, 64, 256, 1024}})
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);

// Another thread holds the stream lock for 200 ms while the host keeps
// calling: the blocks in that time are silent and none waits.
void BM_SilentBlocksWhileTheStreamLockIsHeld(benchmark::State& state)
{
    constexpr int kBlock = 256;
    constexpr double kRate = 48000.0;
    PluginBench bench(kRate, kBlock);
    auto& mutex = bench.controller->rig.engine.GetStreamMutex();
    double silent = 0.0;
    double slowest = 0.0;
    for (auto _ : state)
    {
        std::atomic<bool> held {false};
        std::thread holder([&] {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            held.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
        while (!held.load())
            std::this_thread::yield();
        silent = 0.0;
        // The host's pace: one block per block length, for 300 ms.
        const auto end = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < end)
        {
            slowest = std::max(slowest, bench.Block());
            if (bench.buffer.getMagnitude(0, kBlock) == 0.0f)
                silent += 1.0;
            std::this_thread::sleep_for(std::chrono::duration<double>(kBlock / kRate));
        }
        holder.join();
    }
    state.counters["silent_blocks"] = silent;
    state.counters["slowest_block_us"] = slowest * 1e6;
}
BENCHMARK(BM_SilentBlocksWhileTheStreamLockIsHeld)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace
