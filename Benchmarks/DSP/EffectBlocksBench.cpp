// The effect blocks' cost per sample at 44.1 and 96 kHz, each beside its
// nearest JUCE dsp counterpart in the same run:
//   equaliser   - four juce::dsp::IIR peak filters per channel and a gain
//   compressor  - juce::dsp::Compressor
//   limiter     - juce::dsp::Limiter
//   distortion  - juce::dsp::WaveShaper (tanh) between two IIR filters
//   reverb      - juce::Reverb
// then a full track chain (distortion, compressor, equaliser, reverb) and the
// master chain (equaliser, reverb, limiter) as a fraction of real time, and
// each block's cost on the silence after a loud burst against its cost on
// steady noise (a slowdown there would mean subnormal arithmetic).
//
// Counters: "per_sample" is the time per stereo frame; "realtime" is the
// processing time over the audio time (wall clock around the loop; 1.0 =
// exactly real time).

#include "DSP/DSPChain.h"
#include "DSP/FbxDist.h"
#include "DSP/FbxReverb.h"
#include "DSP/ParamEQ.h"
#include "DSP/Sustainer.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int kBlock = 512;
constexpr int kChannels = 2;

// Fills a stereo buffer with uniform noise in [-amplitude, amplitude). Channel 0 is filled before
// channel 1 from one generator, so the channels differ, while the same seed always gives the same
// buffer.
juce::AudioBuffer<float> NoiseBuffer(int samples, float amplitude, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    juce::AudioBuffer<float> buffer(kChannels, samples);
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, uniform(random));
    return buffer;
}

// Measures the wall-clock time of the benchmark loop.
class LoopClock
{
public:
    // The clock starts at construction, so each benchmark builds it just before its loop. It
    // measures wall time up to Seconds(), and Google Benchmark's pauses do not stop it.
    LoopClock() : m_start(std::chrono::steady_clock::now()) {}
    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

// For per_sample, the counter value kBlock is multiplied by the iterations, divided by the elapsed
// time and then inverted, which gives seconds per frame. For realtime at 44100 Hz, 1000 iterations
// are 512000 / 44100 ≈ 11.61 s of audio, so a loop of 0.116 s gives 0.01. Zero iterations yield 0
// instead of a division by zero.
void SetCounters(benchmark::State& state, double rate, const LoopClock& clock)
{
    const double seconds = clock.Seconds();
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["per_sample"] =
        benchmark::Counter(kBlock, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / rate;
    state.counters["realtime"] = audioSeconds > 0 ? seconds / audioSeconds : 0.0;
}

// One render of a buffer is two calls on the same buffer, RenderPrepare and then RenderAudio.
// flags is reassigned before the second call rather than carried over from the first.
void Passes(td::DSPBlock& block, juce::AudioBuffer<float>& buffer)
{
    int flags = td::RenderPrepare;
    block.Process(td::Time(), flags, buffer);
    flags = td::RenderAudio;
    block.Process(td::Time(), flags, buffer);
}

// The steps run in a fixed order: audio format, then preset, then one warm-up render. The warm-up
// uses noise with its own seed 99 and happens before any timing starts.
std::unique_ptr<td::DSPBlock> Prepared(std::unique_ptr<td::DSPBlock> block, double rate, const std::string& preset)
{
    td::AudioFormat format;
    format.m_sampleRate = rate;
    format.m_blockSize = kBlock;
    block->SetAudioFormat(&format);
    block->setPreset(preset);
    juce::AudioBuffer<float> warm = NoiseBuffer(kBlock, 0.5f, 99);
    Passes(*block, warm);
    return block;
}

// --- one block against its JUCE counterpart ------------------------------------

void RunBlock(benchmark::State& state, const std::function<std::unique_ptr<td::DSPBlock>()>& make,
              const std::string& preset)
{
    // state.range(0) is the sample rate registered through TD_RATES, either 44100 or 96000.
    const double rate = static_cast<double>(state.range(0));
    auto block = Prepared(make(), rate, preset);
    const auto source = NoiseBuffer(kBlock, 0.5f, 1);
    juce::AudioBuffer<float> buffer(kChannels, kBlock);
    const LoopClock clock;
    for (auto _ : state)
    {
        // Every iteration starts from the same noise (seed 1, amplitude 0.5), so a block never
        // processes its own output. The copy is timed here exactly as it is in RunJuce.
        buffer.makeCopyOf(source, true);
        Passes(*block, buffer);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    SetCounters(state, rate, clock);
}

template <typename Processor>
void RunJuce(benchmark::State& state, Processor& processor)
{
    const double rate = static_cast<double>(state.range(0));
    // The ProcessSpec is the benchmark's rate, a maximum block of 512 and two channels. The
    // callers set the processor's parameters before this prepare.
    processor.prepare({rate, static_cast<juce::uint32>(kBlock), static_cast<juce::uint32>(kChannels)});
    const auto source = NoiseBuffer(kBlock, 0.5f, 1);
    juce::AudioBuffer<float> buffer(kChannels, kBlock);
    const LoopClock clock;
    for (auto _ : state)
    {
        buffer.makeCopyOf(source, true);
        // The AudioBlock and context only wrap buffer's two channels, so building them each
        // iteration costs little; the processor replaces the samples in place.
        juce::dsp::AudioBlock<float> audio(buffer);
        juce::dsp::ProcessContextReplacing<float> context(audio);
        processor.process(context);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    SetCounters(state, rate, clock);
}

void BM_Equaliser_Td(benchmark::State& state)
{
    RunBlock(state, [] { return std::make_unique<td::ParamEQ>(); }, "Bright and Loud");
}

void BM_Equaliser_JuceIIR(benchmark::State& state)
{
    using Duplicated = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    const double rate = static_cast<double>(state.range(0));
    // Four IIR stages and a gain run in this order. ProcessorDuplicator shares one coefficients
    // object between its per-channel filters, so assigning *state sets both channels of a stage at
    // this rate.
    juce::dsp::ProcessorChain<Duplicated, Duplicated, Duplicated, Duplicated, juce::dsp::Gain<float>> chain;
    *chain.get<0>().state = *juce::dsp::IIR::Coefficients<float>::makePeakFilter(rate, 3000, 0.707f, 2.0f);
    *chain.get<1>().state = *juce::dsp::IIR::Coefficients<float>::makePeakFilter(rate, 600, 0.707f, 0.5f);
    *chain.get<2>().state = *juce::dsp::IIR::Coefficients<float>::makeHighShelf(rate, 5000, 0.707f, 2.0f);
    *chain.get<3>().state = *juce::dsp::IIR::Coefficients<float>::makePeakFilter(rate, 800, 0.707f, 1.1f);
    // The gain stage is set to -3 dB.
    chain.get<4>().setGainDecibels(-3.0f);
    RunJuce(state, chain);
}

void BM_Compressor_Td(benchmark::State& state)
{
    RunBlock(state, [] { return std::make_unique<td::Sustainer>(td::ParamSource::Compressor); }, "Working Joe");
}

void BM_Compressor_JuceCompressor(benchmark::State& state)
{
    juce::dsp::Compressor<float> compressor;
    // JUCE takes the threshold in dB and the attack and release in milliseconds.
    compressor.setThreshold(-6.0f);
    compressor.setRatio(3.0f);
    compressor.setAttack(30.0f);
    compressor.setRelease(185.0f);
    RunJuce(state, compressor);
}

void BM_Limiter_Td(benchmark::State& state)
{
    RunBlock(state, [] { return std::make_unique<td::Sustainer>(td::ParamSource::Limiter); }, "Soft");
}

void BM_Limiter_JuceLimiter(benchmark::State& state)
{
    juce::dsp::Limiter<float> limiter;
    // The threshold is in dB and the release in milliseconds.
    limiter.setThreshold(-0.01f);
    limiter.setRelease(25.0f);
    RunJuce(state, limiter);
}

void BM_Overdrive_Td(benchmark::State& state)
{
    // This uses the same block type as BM_Fuzz_Td; only the preset differs, so the pair shows what
    // the preset alone costs.
    RunBlock(state, [] { return std::make_unique<td::FbxDist>(); }, "Overdrive");
}

void BM_Fuzz_Td(benchmark::State& state)
{
    RunBlock(state, [] { return std::make_unique<td::FbxDist>(); }, "Fuzz");
}

// A plain function with a single signature is needed because std::tanh is overloaded. Its address
// cannot bind to the WaveShaper's float (*)(float) without a cast.
float Tanh(float x)
{
    return std::tanh(x);
}

void BM_Distortion_JuceWaveShaper(benchmark::State& state)
{
    using Duplicated = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
    const double rate = static_cast<double>(state.range(0));
    // The stages run in order: a first-order high-pass at 720.4 Hz, a +4 dB gain, tanh, then a
    // low-pass at 15 kHz. Both filters are duplicated across the two channels.
    juce::dsp::ProcessorChain<Duplicated, juce::dsp::Gain<float>, juce::dsp::WaveShaper<float, float (*)(float)>,
                              Duplicated>
        chain;
    *chain.get<0>().state = *juce::dsp::IIR::Coefficients<float>::makeFirstOrderHighPass(rate, 720.4f);
    chain.get<1>().setGainDecibels(4.0f);
    chain.get<2>().functionToUse = &Tanh;
    *chain.get<3>().state = *juce::dsp::IIR::Coefficients<float>::makeLowPass(rate, 15000.0f);
    RunJuce(state, chain);
}

void BM_Reverb_Td(benchmark::State& state)
{
    RunBlock(state, [] { return std::make_unique<td::FbxReverb>(); }, "Hall");
}

void BM_Reverb_JuceReverb(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    // juce::Reverb has no prepare or process, so it is driven by hand with processStereo on the
    // two channels, in the same loop shape as RunJuce.
    juce::Reverb reverb;
    reverb.setSampleRate(rate);
    juce::Reverb::Parameters parameters;
    parameters.roomSize = 0.8f;
    parameters.damping = 0.75f;
    parameters.wetLevel = 64.0f / 76.0f;
    parameters.dryLevel = 0.5f;
    parameters.width = 0.5f;
    reverb.setParameters(parameters);
    const auto source = NoiseBuffer(kBlock, 0.5f, 1);
    juce::AudioBuffer<float> buffer(kChannels, kBlock);
    const LoopClock clock;
    for (auto _ : state)
    {
        buffer.makeCopyOf(source, true);
        reverb.processStereo(buffer.getWritePointer(0), buffer.getWritePointer(1), kBlock);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    SetCounters(state, rate, clock);
}

// --- chains as a fraction of real time -----------------------------------------

std::unique_ptr<td::DSPChain> TrackChain(double rate)
{
    // Blocks run in the order they are added: distortion, compressor, equaliser, reverb. The
    // GetBlock indices below follow that order.
    auto chain = std::make_unique<td::DSPChain>();
    chain->AddDSPBlock(std::make_unique<td::FbxDist>());
    chain->AddDSPBlock(std::make_unique<td::Sustainer>(td::ParamSource::Compressor));
    chain->AddDSPBlock(std::make_unique<td::ParamEQ>());
    chain->AddDSPBlock(std::make_unique<td::FbxReverb>());
    td::AudioFormat format;
    format.m_sampleRate = rate;
    format.m_blockSize = kBlock;
    // The format is set after all four blocks are added and before the presets, the same order
    // Prepared uses for a single block.
    chain->SetAudioFormat(&format);
    chain->GetBlock(0)->setPreset("Overdrive");
    chain->GetBlock(1)->setPreset("Working Joe");
    chain->GetBlock(2)->setPreset("Jazz Guitar");
    chain->GetBlock(3)->setPreset("Hall");
    return chain;
}

std::unique_ptr<td::DSPChain> MasterChain(double rate)
{
    auto chain = std::make_unique<td::DSPChain>();
    chain->AddDSPBlock(std::make_unique<td::ParamEQ>());
    chain->AddDSPBlock(std::make_unique<td::FbxReverb>());
    chain->AddDSPBlock(std::make_unique<td::Sustainer>(td::ParamSource::Limiter));
    // The limiter, block 2, is given input pin -1. BM_MasterChain renders pin 0 and pin -1 of this
    // chain as separate calls.
    chain->GetBlock(2)->SetInputPin(-1);
    td::AudioFormat format;
    format.m_sampleRate = rate;
    format.m_blockSize = kBlock;
    chain->SetAudioFormat(&format);
    chain->GetBlock(0)->setPreset("Bright and Loud");
    chain->GetBlock(1)->setPreset("Plate");
    chain->GetBlock(2)->setPreset("Soft");
    return chain;
}

void BM_TrackChain(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    auto chain = TrackChain(rate);
    // Seed 2 gives the track chain its own noise, different from the single-block benchmarks' seed
    // 1.
    const auto source = NoiseBuffer(kBlock, 0.5f, 2);
    juce::AudioBuffer<float> buffer(kChannels, kBlock);
    const LoopClock clock;
    for (auto _ : state)
    {
        buffer.makeCopyOf(source, true);
        Passes(*chain, buffer);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    SetCounters(state, rate, clock);
}

void BM_MasterChain(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    auto chain = MasterChain(rate);
    const auto source = NoiseBuffer(kBlock, 0.5f, 3);
    juce::AudioBuffer<float> buffer(kChannels, kBlock);
    const LoopClock clock;
    for (auto _ : state)
    {
        buffer.makeCopyOf(source, true);
        // Each pass covers pin 0 and then pin -1, all on one buffer, so all of the chain's
        // RenderPrepare calls come before any of its RenderAudio calls.
        int flags = td::RenderPrepare;
        chain->ProcessPin(td::Time(), flags, buffer, 0);
        chain->ProcessPin(td::Time(), flags, buffer, -1);
        flags = td::RenderAudio;
        chain->ProcessPin(td::Time(), flags, buffer, 0);
        chain->ProcessPin(td::Time(), flags, buffer, -1);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    SetCounters(state, rate, clock);
}

// A whole idea: four tracks, each through its chain, mixed into the master
// chain.
void BM_FourTracksAndMaster(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    std::vector<std::unique_ptr<td::DSPChain>> tracks;
    // There are four separate chains, so each track keeps its own distortion, compressor,
    // equaliser and reverb state.
    for (int t = 0; t < 4; ++t)
        tracks.push_back(TrackChain(rate));
    auto master = MasterChain(rate);
    const auto source = NoiseBuffer(kBlock, 0.3f, 4);
    juce::AudioBuffer<float> track(kChannels, kBlock);
    juce::AudioBuffer<float> mix(kChannels, kBlock);
    const LoopClock clock;
    for (auto _ : state)
    {
        // The mix is cleared each iteration because addFrom only accumulates into it.
        mix.clear();
        for (auto& chain : tracks)
        {
            // track is refilled before each chain because the previous chain rendered into it; all
            // four tracks receive the same noise.
            track.makeCopyOf(source, true);
            Passes(*chain, track);
            // addFrom sums each channel of the processed track into the mix at unity gain.
            for (int c = 0; c < kChannels; ++c)
                mix.addFrom(c, 0, track, c, 0, kBlock);
        }
        // The master chain renders the sum through Passes, that is, through Process rather than
        // pin by pin as in BM_MasterChain.
        Passes(*master, mix);
        benchmark::DoNotOptimize(mix.getReadPointer(0));
    }
    SetCounters(state, rate, clock);
}

// --- silence after a burst -------------------------------------------------------

struct BurstCase
{
    // This is the preset given to Prepared for each freshly made block.
    const char* preset;
    // The factory is called anew in every iteration, so no block is reused across iterations.
    std::function<std::unique_ptr<td::DSPBlock>()> make;
};

// Each iteration (untimed) plays a loud burst into a freshly made block,
// then (timed) renders five seconds of silence, the stretch in which
// decaying filter state would pass through subnormal numbers.
void RunSilenceAfterBurst(benchmark::State& state, const BurstCase& c)
{
    const double rate = static_cast<double>(state.range(0));
    // At 44100 Hz this is 5 × 44100 / 512 = 430.66, truncated to 430 blocks, or 220160 samples,
    // just under five seconds.
    const int silentBlocks = static_cast<int>(5 * rate / kBlock);
    // The burst is noise with amplitude 4.0 and seed 5, eight times the amplitude of the noise
    // used in the other benchmarks.
    const auto burst = NoiseBuffer(kBlock, 4.0f, 5);
    juce::AudioBuffer<float> buffer(kChannels, kBlock);
    for (auto _ : state)
    {
        state.PauseTiming();
        // Making and warming a new block while timing is paused means every timed stretch starts
        // from the same state after the same burst.
        auto block = Prepared(c.make(), rate, c.preset);
        // Twenty burst blocks are 10240 samples, about 0.23 s at 44100 Hz.
        for (int b = 0; b < 20; ++b)
        {
            buffer.makeCopyOf(burst, true);
            Passes(*block, buffer);
        }
        state.ResumeTiming();
        for (int b = 0; b < silentBlocks; ++b)
        {
            // The buffer is cleared before every block because the render leaves its output, a
            // reverb tail for example, in the buffer. Without the clear, the next input would not
            // be silence.
            buffer.clear();
            Passes(*block, buffer);
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
        }
        state.PauseTiming();
        // Destroying the block also happens while paused, so teardown is not counted.
        block.reset();
        state.ResumeTiming();
    }
    // Items and per_sample count only the silent samples, 430 × 512 per iteration at 44100 Hz,
    // because the burst is untimed.
    state.SetItemsProcessed(state.iterations() * silentBlocks * kBlock);
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(silentBlocks) * kBlock,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SilenceAfterBurst_Equaliser(benchmark::State& state)
{
    RunSilenceAfterBurst(state, {"Scooped", [] { return std::make_unique<td::ParamEQ>(); }});
}
void BM_SilenceAfterBurst_Compressor(benchmark::State& state)
{
    RunSilenceAfterBurst(state, {"Normalizer", [] { return std::make_unique<td::Sustainer>(td::ParamSource::Compressor); }});
}
void BM_SilenceAfterBurst_Limiter(benchmark::State& state)
{
    RunSilenceAfterBurst(state, {"Soft", [] { return std::make_unique<td::Sustainer>(td::ParamSource::Limiter); }});
}
void BM_SilenceAfterBurst_Overdrive(benchmark::State& state)
{
    RunSilenceAfterBurst(state, {"Overdrive", [] { return std::make_unique<td::FbxDist>(); }});
}
void BM_SilenceAfterBurst_Fuzz(benchmark::State& state)
{
    RunSilenceAfterBurst(state, {"Fuzz", [] { return std::make_unique<td::FbxDist>(); }});
}
void BM_SilenceAfterBurst_Reverb(benchmark::State& state)
{
    RunSilenceAfterBurst(state, {"Hall", [] { return std::make_unique<td::FbxReverb>(); }});
}
} // namespace

// TD_RATES expands to two Arg calls, so each benchmark it follows runs once at 44100 and once at
// 96000, read back with state.range(0).
#define TD_RATES Arg(44100)->Arg(96000)

BENCHMARK(BM_Equaliser_Td)->TD_RATES;
BENCHMARK(BM_Equaliser_JuceIIR)->TD_RATES;
BENCHMARK(BM_Compressor_Td)->TD_RATES;
BENCHMARK(BM_Compressor_JuceCompressor)->TD_RATES;
BENCHMARK(BM_Limiter_Td)->TD_RATES;
BENCHMARK(BM_Limiter_JuceLimiter)->TD_RATES;
BENCHMARK(BM_Overdrive_Td)->TD_RATES;
BENCHMARK(BM_Fuzz_Td)->TD_RATES;
BENCHMARK(BM_Distortion_JuceWaveShaper)->TD_RATES;
BENCHMARK(BM_Reverb_Td)->TD_RATES;
BENCHMARK(BM_Reverb_JuceReverb)->TD_RATES;
BENCHMARK(BM_TrackChain)->TD_RATES;
BENCHMARK(BM_MasterChain)->TD_RATES;
BENCHMARK(BM_FourTracksAndMaster)->TD_RATES;
// The silence benchmarks run only at 44100 Hz and report in milliseconds, since one iteration
// renders about five seconds of audio.
BENCHMARK(BM_SilenceAfterBurst_Equaliser)->Arg(44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SilenceAfterBurst_Compressor)->Arg(44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SilenceAfterBurst_Limiter)->Arg(44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SilenceAfterBurst_Overdrive)->Arg(44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SilenceAfterBurst_Fuzz)->Arg(44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SilenceAfterBurst_Reverb)->Arg(44100)->Unit(benchmark::kMillisecond);
