// Our biquad section against JUCE's IIR filter on the same coefficients,
// per sample and per block, so that each pair reads as a ratio. Every
// iteration filters a fresh copy of the same noise block (the copy is part of
// both sides), so no side drifts into denormal numbers.

#include "DSP/Biquad.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
// Every benchmark here filters one block of this many samples per iteration, so the items
// processed are 512 times the iteration count.
constexpr int kBlock = 512;

// Seed 1 is fixed, so every call returns the same 512 values, uniform in [-1, 1), and both sides
// of each pair filter identical input.
std::vector<float> Noise()
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(kBlock);
    for (float& x : v)
        x = dist(rng);
    return v;
}

td::Biquad MakeBiquad()
{
    td::Biquad b;
    b.InitBiquadQ(td::kBQPeak, 6.0f, 1000.0f, 0.7071f, 48000.0f);
    return b;
}

// The a0 given to JUCE is 1. JUCE's normalisation by a0 therefore leaves the other five
// coefficients as the section reports them, and both filters run on the same numbers.
juce::dsp::IIR::Filter<float> MakeJuceFilter(const td::Biquad& b)
{
    juce::dsp::IIR::Filter<float> filter;
    filter.coefficients = new juce::dsp::IIR::Coefficients<float>(b.GetB0(), b.GetB1(), b.GetB2(), 1.0f,
                                                                   b.GetA1(), b.GetA2());
    // The spec is a sample rate of 48000, a maximum block of 512 and one channel.
    juce::dsp::ProcessSpec spec { 48000.0, kBlock, 1 };
    filter.prepare(spec);
    return filter;
}

void BM_Biquad_Td_PerSample(benchmark::State& state)
{
    // The section is made once, so its state carries over from one iteration to the next; only the
    // input is reset each time.
    td::Biquad b = MakeBiquad();
    const std::vector<float> source = Noise();
    std::vector<float> buffer = source;
    for (auto _ : state)
    {
        // Restoring the input each iteration keeps the signal the same on every pass, and the copy
        // is timed on both sides alike.
        std::copy(source.begin(), source.end(), buffer.begin());
        for (float& x : buffer)
            x = b.ProcessSample(x);
        // DoNotOptimize and ClobberMemory make the filtered samples count as read and written, so
        // the compiler cannot drop the filtering loop.
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    // This reports throughput in samples; for example, 100000 iterations report 51.2 million
    // items.
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Biquad_Juce_PerSample(benchmark::State& state)
{
    auto filter = MakeJuceFilter(MakeBiquad());
    const std::vector<float> source = Noise();
    std::vector<float> buffer = source;
    for (auto _ : state)
    {
        std::copy(source.begin(), source.end(), buffer.begin());
        for (float& x : buffer)
            x = filter.processSample(x);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Biquad_Td_Block(benchmark::State& state)
{
    td::Biquad b = MakeBiquad();
    const std::vector<float> source = Noise();
    std::vector<float> buffer = source;
    for (auto _ : state)
    {
        std::copy(source.begin(), source.end(), buffer.begin());
        b.ApplyBQ(buffer.data(), kBlock);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Biquad_Juce_Block(benchmark::State& state)
{
    auto filter = MakeJuceFilter(MakeBiquad());
    const std::vector<float> source = Noise();
    std::vector<float> buffer = source;
    float* channels[] = { buffer.data() };
    // The AudioBlock is built once over buffer's storage. It stays valid because buffer is never
    // resized, and each std::copy refills the memory it points at.
    juce::dsp::AudioBlock<float> block(channels, 1, kBlock);
    for (auto _ : state)
    {
        std::copy(source.begin(), source.end(), buffer.begin());
        // ProcessContextReplacing makes JUCE filter the 512 samples in place in one call, the
        // block counterpart of ApplyBQ on the same buffer.
        filter.process(juce::dsp::ProcessContextReplacing<float>(block));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
} // namespace

BENCHMARK(BM_Biquad_Td_PerSample);
BENCHMARK(BM_Biquad_Juce_PerSample);
BENCHMARK(BM_Biquad_Td_Block);
BENCHMARK(BM_Biquad_Juce_Block);
