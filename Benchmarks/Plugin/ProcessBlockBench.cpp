// The host's audio callback through the plug-in processor: four tracks
// playing clips through all their effects, the master effects and the
// metronome, one track recording a take, the host playing and followed. The
// take is started as the controller starts one (the transport runs and the
// time manager knows it records), and the host plays on without looping (a
// jump back would end the take): each track's clip repeats its file back to
// back along the timeline, so every timed block plays four tracks and
// records one. The host calls one block per block length, as a real one
// does, so the clips' read-ahead worker has the time it has in use.
//
// Each block is timed on its own; the counters give mean, median, 99th
// percentile and worst block in microseconds and as a share of the block's
// real-time budget (its length in time), and "ratio_to_hand" compares the
// mean with a hand-written loop doing the same work without the framework:
// the clips' audio copied from memory through the same effect blocks, mixed
// through the same master blocks, the input copied into a take buffer (when
// recording); "median_ratio_to_hand" compares the medians, which the few
// blocks the scheduler or the disk held up cannot move. The hand loop runs
// block by block interleaved with the plug-in, in the same host period and
// in alternating order, so that both see the same machine load and neither
// gets warmer caches; a separate phase of its own swung the ratio with the
// machine's load. "record" 0 plays the four tracks without a take.
// What the timed blocks did: "missed_reads" counts clip reads that found
// their audio not yet read ahead (silence for that clip in that block),
// "silent_blocks" the blocks whose output was silence, "recording" whether
// the take still ran at the end and "recorded_s" how much it holds.
//
// ProcessBlockRegions: the same with each track cut into 100 and into 2,000
// regions (64 frames at 48 kHz); "ratio_to_100_regions" is the dense mean
// over the sparse one, measured in the same run.
//
// Each run covers kSecondsPerRun of audio: the host's pace makes the runs
// last that long.
//
// Also: how many blocks come out silent while another thread holds the
// engine's stream lock for a while (as loading an idea does): the callback
// never waits for it.

#include "DSP/DSPBlock.h"
#include "DSP/DSPBlockFactory.h"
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
    Result RestoreProjectState(const ProjectState&, const juce::File&) override { return Ok; }
    void FinishRecording() override {}
    bool AskToAdoptHostTempo(std::function<void(bool)>) override { return false; }
    void AdoptHostTempo(const TempoSignature&) override {}
    void Quit() override {}
    bool IsRecording() override { return recording; }
    bool IsIdeaPageShown() override { return false; }
    double GetIdeaDurationSeconds() override { return 10.0; }
    void HideBlurbMessage() override {}

    test::IdeaGraphRig rig;
    bool recording = false;
};

constexpr double kClipSeconds = 20.0;
// Audio played per measured run, and before it to settle.
constexpr double kSecondsPerRun = 5.0;
constexpr double kWarmUpSeconds = 0.5;

int BlocksFor(double seconds, double rate, int block)
{
    return std::max(20, static_cast<int>(seconds * rate / block));
}

// Sleeps until the host's next block is due: one block length after the
// previous one was due (a late block is not waited for).
class HostPace
{
public:
    HostPace(double rate, int block) : m_period(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(block / rate))) {}
    void Wait()
    {
        if (m_next == Clock::time_point())
            m_next = Clock::now();
        std::this_thread::sleep_until(m_next);
        m_next += m_period;
        const auto now = Clock::now();
        if (m_next < now)
            m_next = now;
    }

private:
    Clock::duration m_period;
    Clock::time_point m_next;
};
const ParamSource kTrackEffects[] = {ParamSource::Distortion, ParamSource::Compressor, ParamSource::EQ, ParamSource::Reverb};
const ParamSource kMasterEffects[] = {ParamSource::EQ, ParamSource::Reverb, ParamSource::Limiter};

void SwitchOn(Processor& node, ParamSource type)
{
    IProcessorParameter* active = nullptr;
    if (node.GetParameter(&active, UPID {type, 35, 0}) == Ok)
        active->setValue(1.0, false);
}

// Places `file` on `track` from timeline 0 on, cut into `regions` regions
// that tile the clip's length, each reading its own part of the file.
void AddCutClip(test::IdeaGraphRig& rig, int track, const juce::File& file, int regions)
{
    AudioClip clip(&rig.engine);
    clip.SetFileName(file.getFileName().toStdString());
    clip.SetReader(AudioClip::FileReader(rig.engine.GetAudioFormatManager().createReaderFor(file)), false);
    const long long total = clip.GetFileLengthFrames();
    const long long length = total / regions;
    for (int r = 0; r < regions; ++r)
    {
        const long long at = r * length;
        const long long from = std::min<long long>(at, ((r * 7919LL) % 17) * length % std::max<long long>(1, total - length));
        clip.AddRegion(Time::Samples(at - from), Time::Samples(from), Time::Samples(from + length));
    }
    auto& clips = *rig.clipLists.at(static_cast<size_t>(track));
    clips.SetAudioFolder(file.getParentDirectory().getFullPathName().toStdString());
    clips.AddAudioClip(clip, false);
}

// Places `file` on `track` again and again, back to back from timeline 0,
// until `timelineFrames` frames are covered: one clip whose regions each
// play the whole file.
void AddRepeatedClip(test::IdeaGraphRig& rig, int track, const juce::File& file, long long timelineFrames)
{
    AudioClip clip(&rig.engine);
    clip.SetFileName(file.getFileName().toStdString());
    clip.SetReader(AudioClip::FileReader(rig.engine.GetAudioFormatManager().createReaderFor(file)), false);
    const long long total = clip.GetFileLengthFrames();
    for (long long at = 0; total > 0 && at < timelineFrames; at += total)
        clip.AddRegion(Time::Samples(at), Time::Samples(0LL), Time::Samples(total));
    auto& clips = *rig.clipLists.at(static_cast<size_t>(track));
    clips.SetAudioFolder(file.getParentDirectory().getFullPathName().toStdString());
    clips.AddAudioClip(clip, false);
}

struct PluginBench
{
    // The timeline holds `blocks` blocks after the warm-up ones.
    PluginBench(double rate, int block, int blocks, int regionsPerTrack = 1, bool record = true)
        : m_block(block), m_pace(rate, block)
    {
        IAppConfig::GetInstance()->Initialise();
        IAppConfig::GetInstance()->SetFollowHostTimeline(true);
        test::IdeaGraphRig::Options options;
        options.rate = rate;
        options.block = block;
        options.tracks = 4;
        options.metronome = true;
        options.recorder = true;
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
            test::WriteSineFile(file, rate, test::SineSignal {220.0 * (t + 1), 0.2f},
                                static_cast<int>(rate * kClipSeconds));
            files.push_back(file);
            if (regionsPerTrack <= 1)
                AddRepeatedClip(rig, t, file, static_cast<long long>(blocks + BlocksFor(kWarmUpSeconds, rate, block) + 2) * block);
            else
                AddCutClip(rig, t, file, regionsPerTrack);
            for (ParamSource type : kTrackEffects)
                SwitchOn(*rig.tracks[static_cast<size_t>(t)], type);
        }
        for (ParamSource type : kMasterEffects)
            SwitchOn(*rig.sink, type);
        rig.metronome->GetMetronomeParameter(MetronomeProcessorSource::kOnId)->setValue(1.0, false);
        {
            // Track 0 records a take all along, started as the controller
            // starts one: the time manager knows it records and the
            // transport runs (the host's start then finds it in place).
            std::lock_guard<std::recursive_mutex> lock(rig.engine.GetStreamMutex());
            juce::File take = folder.getChildFile("take.wav");
            if (!record)
            {
                if (!rig.Transport().IsRunning())
                    rig.Transport().Pause();
            }
            else if (rig.recorder != nullptr && rig.recorder->StartRecording(take) == Ok)
            {
                controller->recording = true;
                rig.TimeManager().SetIsRecording(true);
                if (!rig.Transport().IsRunning())
                    rig.Transport().Pause();
            }
        }
        buffer.setSize(2, block);
        for (int i = 0, n = BlocksFor(kWarmUpSeconds, rate, block); i < n; ++i)
            Block();
    }

    bool Recording() const { return controller->rig.recorder != nullptr && controller->rig.recorder->isRecording(); }
    double RecordedSeconds() const
    {
        return controller->rig.recorder != nullptr ? controller->rig.recorder->GetClipSize() / controller->rig.format.m_sampleRate : 0.0;
    }

    long long MissedReads() const
    {
        long long missed = 0;
        for (auto* track : controller->rig.tracks)
            missed += track->GetClipSource()->GetMissedReads();
        return missed;
    }

    ~PluginBench()
    {
        processor.reset();
        m_folder.deleteRecursively();
        IAppConfig::GetInstance()->Shutdown();
    }

    // One host block when it is due; the time it took in seconds. Counts
    // the blocks that came out silent.
    double Block()
    {
        m_pace.Wait();
        return Run();
    }

    // One host block now (the caller keeps the pace).
    double Run()
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.01f, m_block);
        const auto start = Clock::now();
        processor->processBlock(buffer, midi);
        const auto took = std::chrono::duration<double>(Clock::now() - start).count();
        playHead.position += m_block;
        if (buffer.getMagnitude(0, m_block) == 0.0f)
            ++silentBlocks;
        return took;
    }

    int m_block;
    HostPace m_pace;
    long long silentBlocks = 0;
    std::vector<juce::File> files;
    juce::File m_folder;
    BenchPlayHead playHead;
    std::unique_ptr<TidemarkPluginAudioProcessor> processor;
    BenchController* controller = nullptr;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// The same work written by hand: the four clips' audio copied from memory
// through the same effect blocks into a mix, the master blocks over it, the
// host's input copied into a take buffer.
struct HandPeer
{
    HandPeer(double rate, int block, const std::vector<juce::File>& files, bool record = true)
        : m_block(block), m_record(record)
    {
        format.m_sampleRate = rate;
        format.m_blockSize = block;
        format.m_inputChannels.clear();
        format.m_inputChannels.setRange(0, 2, true);
        format.m_outputChannels.clear();
        format.m_outputChannels.setRange(0, 2, true);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (const auto& file : files)
        {
            std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
            juce::AudioBuffer<float> audio(2, reader != nullptr ? static_cast<int>(reader->lengthInSamples) : block);
            audio.clear();
            if (reader != nullptr)
                reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
            clips.push_back(std::move(audio));
            std::vector<DSPBlockFactory::Pointer> chain;
            for (ParamSource type : kTrackEffects)
                chain.push_back(Prepared(type));
            trackChains.push_back(std::move(chain));
        }
        for (ParamSource type : kMasterEffects)
            master.push_back(Prepared(type));
        take.setSize(2, static_cast<int>(rate * kClipSeconds) + block);
        // Touched once now, as the recorder's buffers are before a take: a
        // first write into fresh pages would time the page faults.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::clear(take.getWritePointer(c), take.getNumSamples());
        track.setSize(2, block);
        mix.setSize(2, block);
        input.setSize(2, block);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(input.getWritePointer(c), 0.01f, block);
    }

    DSPBlockFactory::Pointer Prepared(ParamSource type)
    {
        auto made = DSPBlockFactory::Create(type);
        if (made == nullptr)
            return made;
        made->SetAudioFormat(&format);
        made->Initialize();
        std::vector<IProcessorParameter*> parameters;
        made->GetParameters(parameters);
        for (auto* p : parameters)
            if (p->getUPID().m_id == 35)
                p->setValue(1.0, false);
        return made;
    }

    void Block()
    {
        const int n = m_block;
        const long long length = clips.empty() ? 0 : clips[0].getNumSamples();
        if (m_position + n > length)
            m_position = 0;
        const Time now = Time::Samples(m_position);
        mix.clear();
        for (size_t t = 0; t < clips.size(); ++t)
        {
            for (int c = 0; c < 2; ++c)
                track.copyFrom(c, 0, clips[t], c, static_cast<int>(m_position), n);
            for (auto& effect : trackChains[t])
                if (effect != nullptr)
                {
                    int flags = RenderPrepare | RenderAudio;
                    effect->Process(now, flags, track);
                }
            for (int c = 0; c < 2; ++c)
                mix.addFrom(c, 0, track, c, 0, n);
        }
        for (auto& effect : master)
            if (effect != nullptr)
            {
                int flags = RenderPrepare | RenderAudio;
                effect->Process(now, flags, mix);
            }
        if (m_record)
            for (int c = 0; c < 2; ++c)
                take.copyFrom(c, static_cast<int>(m_position), input, c, 0, n);
        m_position += n;
    }

    // One block now; the time it took in seconds. A call of its own, as the
    // plug-in's block is (and a profiler tells the two apart).
    __attribute__((noinline)) double Run()
    {
        const auto start = Clock::now();
        Block();
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    int m_block;
    bool m_record;
    long long m_position = 0;
    AudioFormat format;
    std::vector<juce::AudioBuffer<float>> clips;
    std::vector<std::vector<DSPBlockFactory::Pointer>> trackChains;
    std::vector<DSPBlockFactory::Pointer> master;
    juce::AudioBuffer<float> take, track, mix, input;
};

struct BlockStats
{
    double mean = 0.0;
    double median = 0.0;
    double p99 = 0.0;
    double worst = 0.0;
};

BlockStats Summarise(std::vector<double> times)
{
    BlockStats stats;
    if (times.empty())
        return stats;
    std::sort(times.begin(), times.end());
    double sum = 0.0;
    for (double t : times)
        sum += t;
    stats.mean = sum / static_cast<double>(times.size());
    stats.median = times[times.size() / 2];
    stats.p99 = times[std::min(times.size() - 1, static_cast<size_t>(0.99 * static_cast<double>(times.size())))];
    stats.worst = times.back();
    return stats;
}

void ReportBlocks(benchmark::State& state, const BlockStats& stats, double budget)
{
    state.counters["mean_us"] = stats.mean * 1e6;
    state.counters["median_us"] = stats.median * 1e6;
    state.counters["p99_us"] = stats.p99 * 1e6;
    state.counters["max_us"] = stats.worst * 1e6;
    state.counters["mean_pct"] = 100.0 * stats.mean / budget;
    state.counters["p99_pct"] = 100.0 * stats.p99 / budget;
    state.counters["max_pct"] = 100.0 * stats.worst / budget;
}

// What the timed blocks did (see the top of the file).
void ReportWork(benchmark::State& state, const PluginBench& bench, long long missedBefore, long long silentBefore)
{
    state.counters["missed_reads"] = static_cast<double>(bench.MissedReads() - missedBefore);
    state.counters["silent_blocks"] = static_cast<double>(bench.silentBlocks - silentBefore);
    state.counters["recording"] = bench.Recording() ? 1.0 : 0.0;
    state.counters["recorded_s"] = bench.RecordedSeconds();
    state.counters["transport_running"] = bench.controller->rig.Transport().IsRunning() ? 1.0 : 0.0;
}

void BM_ProcessBlock(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    const bool record = state.range(2) != 0;
    const int blocks = BlocksFor(kSecondsPerRun, rate, block);
    PluginBench bench(rate, block, blocks, 1, record);
    HandPeer peer(rate, block, bench.files, record);
    for (int i = 0, n = BlocksFor(kWarmUpSeconds, rate, block); i < n; ++i)
        peer.Run();
    std::vector<double> times, handTimes;
    times.reserve(static_cast<size_t>(blocks));
    handTimes.reserve(static_cast<size_t>(blocks));
    const long long missedBefore = bench.MissedReads();
    const long long silentBefore = bench.silentBlocks;
    HostPace pace(rate, block);
    for (auto _ : state)
    {
        // Both in the same host period, the one that goes first alternating.
        for (int i = 0; i < blocks; ++i)
        {
            pace.Wait();
            if (i % 2 == 0)
            {
                times.push_back(bench.Run());
                handTimes.push_back(peer.Run());
            }
            else
            {
                handTimes.push_back(peer.Run());
                times.push_back(bench.Run());
            }
        }
    }
    ReportWork(state, bench, missedBefore, silentBefore);

    const BlockStats hand = Summarise(std::move(handTimes));
    state.counters["hand_us"] = hand.mean * 1e6;
    state.counters["hand_median_us"] = hand.median * 1e6;
    const BlockStats stats = Summarise(std::move(times));
    ReportBlocks(state, stats, block / rate);
    state.counters["ratio_to_hand"] = hand.mean > 0.0 ? stats.mean / hand.mean : 0.0;
    // The same of the middle blocks: what a few blocks the scheduler or the
    // disk held up cannot move.
    state.counters["median_ratio_to_hand"] = hand.median > 0.0 ? stats.median / hand.median : 0.0;
}
BENCHMARK(BM_ProcessBlock)
    ->ArgNames({"rate", "block", "record"})
    ->ArgsProduct({{44100, 48000, 96000}, {32, 64, 256, 1024}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// 100 and 2,000 regions per track, 64 frames at 48 kHz, measured in one run.
void BM_ProcessBlockRegions(benchmark::State& state)
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 64;
    const int blocks = BlocksFor(kSecondsPerRun, kRate, kBlock);
    const int dense = static_cast<int>(state.range(0));
    auto measure = [&](int regions) {
        PluginBench bench(kRate, kBlock, blocks, regions);
        std::vector<double> times;
        times.reserve(static_cast<size_t>(blocks));
        const long long missedBefore = bench.MissedReads();
        const long long silentBefore = bench.silentBlocks;
        for (int i = 0; i < blocks; ++i)
            times.push_back(bench.Block());
        if (regions == dense)
            ReportWork(state, bench, missedBefore, silentBefore);
        else
            state.counters["missed_reads_100_regions"] = static_cast<double>(bench.MissedReads() - missedBefore);
        return Summarise(std::move(times));
    };
    BlockStats sparse;
    BlockStats crowded;
    for (auto _ : state)
    {
        sparse = measure(100);
        crowded = measure(dense);
    }
    ReportBlocks(state, crowded, kBlock / kRate);
    state.counters["mean_us_100_regions"] = sparse.mean * 1e6;
    state.counters["p99_us_100_regions"] = sparse.p99 * 1e6;
    state.counters["ratio_to_100_regions"] = sparse.mean > 0.0 ? crowded.mean / sparse.mean : 0.0;
}
BENCHMARK(BM_ProcessBlockRegions)->ArgName("regions_per_track")->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Another thread holds the stream lock for 200 ms while the host keeps
// calling: the blocks in that time are silent and none waits.
void BM_SilentBlocksWhileTheStreamLockIsHeld(benchmark::State& state)
{
    constexpr int kBlock = 256;
    constexpr double kRate = 48000.0;
    PluginBench bench(kRate, kBlock, 4 * BlocksFor(0.3, kRate, kBlock));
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
        // At the host's pace, for 300 ms.
        const auto end = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < end)
        {
            slowest = std::max(slowest, bench.Block());
            if (bench.buffer.getMagnitude(0, kBlock) == 0.0f)
                silent += 1.0;
        }
        holder.join();
    }
    state.counters["silent_blocks"] = silent;
    state.counters["slowest_block_us"] = slowest * 1e6;
}
BENCHMARK(BM_SilentBlocksWhileTheStreamLockIsHeld)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace
