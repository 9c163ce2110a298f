// The sample-rate converter against libsoxr and libsamplerate on the same
// input, rate pairs and block size, so that each group reads as a ratio.
// Every benchmark streams one second of a mono tone-plus-noise signal
// through the converter in blocks of 512 frames; the counter
// "frames_per_s" is input frames per second for one channel.

#include "DSP/AudResampler.h"

#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int kBlock = 512;

struct RatePair
{
    // These are the input and output sample rates in Hz.
    unsigned in, out;
};

// There are seven pairs: up and down between 44.1 and 48 kHz, integer ratios of 2 and 4 down, 2
// up, and 8000 to 44100, a ratio of 5.5125.
const RatePair kPairs[] = {{44100, 48000}, {48000, 44100}, {96000, 48000}, {192000, 48000},
                           {88200, 44100}, {22050, 44100}, {8000, 44100}};

// The input is one second of audio, rate samples of a 1 kHz sine at 0.5 plus Gaussian noise (σ
// 0.05) with seed 11. Every converter in a group therefore receives identical input.
std::vector<float> MakeInput(unsigned rate)
{
    std::vector<float> input(rate);
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (unsigned i = 0; i < rate; ++i)
        input[i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 1000.0 * i / rate)) + noise(random);
    return input;
}

// This counts input frames per second; for example, 48000 frames × 50 iterations over 0.25 s give
// 9.6 million.
void SetCounters(benchmark::State& state, const std::vector<float>& input)
{
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(input.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Tidemark(benchmark::State& state, RatePair pair)
{
    const auto input = MakeInput(pair.in);
    td::AudResampler converter;
    // The converter is set up for mono float input at pair.in, converting to pair.out. A failure
    // skips the benchmark before any timing.
    if (converter.SetMediaFormat(td::MakeFloatWaveFormat(1, pair.in), pair.out) != td::Ok)
    {
        state.SkipWithError("SetMediaFormat failed");
        return;
    }
    juce::AudioBuffer<float> block(1, kBlock), output;
    for (auto _ : state)
    {
        // A Reset at the start of each pass makes every second of audio begin from a clean state.
        // The other two make a new converter each pass instead.
        converter.Reset();
        // One second at 44100 Hz is 86 full blocks of 512 and a last block of 68 frames.
        for (size_t pos = 0; pos < input.size(); pos += kBlock)
        {
            const int n = static_cast<int>(std::min<size_t>(kBlock, input.size() - pos));
            // avoidReallocating is true, so shrinking the buffer for the last short block keeps
            // its allocation. Existing samples are not kept because copyFrom overwrites them.
            block.setSize(1, n, false, false, true);
            block.copyFrom(0, 0, input.data() + pos, n);
            converter.Process(&block, &output);
            benchmark::DoNotOptimize(output.getReadPointer(0));
        }
        // The closing call passes no input buffer, at the point where soxr and libsamplerate
        // receive their end-of-input call.
        converter.Process(nullptr, &output);
    }
    SetCounters(state, input);
}

void Soxr(benchmark::State& state, RatePair pair, unsigned long quality)
{
    const auto input = MakeInput(pair.in);
    // The buffer has room for one block's output plus 64 frames; for 8000 → 44100, ceil(512 ×
    // 5.5125) = 2823, so 2887 frames.
    std::vector<float> output(static_cast<size_t>(std::ceil(kBlock * static_cast<double>(pair.out) / pair.in)) + 64);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    for (auto _ : state)
    {
        soxr_error_t error = nullptr;
        // Creating and deleting the soxr instance happens inside the timed loop, once per
        // iteration.
        soxr_t soxr = soxr_create(pair.in, pair.out, 1, &error, &io, &q, nullptr);
        if (error != nullptr)
        {
            // soxr_error_t is a C string, so it is passed on directly as the skip message.
            state.SkipWithError(error);
            return;
        }
        for (size_t pos = 0; pos < input.size(); pos += kBlock)
        {
            const size_t n = std::min<size_t>(kBlock, input.size() - pos);
            size_t used = 0, produced = 0;
            // The same output buffer is overwritten on every call; the used and produced counts
            // are not read.
            soxr_process(soxr, input.data() + pos, n, &used, output.data(), output.size(), &produced);
            benchmark::DoNotOptimize(output.data());
        }
        size_t produced = 0;
        // A null input of length 0 tells libsoxr that input has ended, so it emits what it still
        // holds.
        soxr_process(soxr, nullptr, 0, nullptr, output.data(), output.size(), &produced);
        soxr_delete(soxr);
    }
    SetCounters(state, input);
}

void LibSamplerate(benchmark::State& state, RatePair pair, int converterType)
{
    const auto input = MakeInput(pair.in);
    const double ratio = static_cast<double>(pair.out) / pair.in;
    std::vector<float> output(static_cast<size_t>(std::ceil(kBlock * ratio)) + 64);
    for (auto _ : state)
    {
        int error = 0;
        SRC_STATE* src = src_new(converterType, 1, &error);
        if (src == nullptr)
        {
            state.SkipWithError(src_strerror(error));
            return;
        }
        // pos advances by the frames libsamplerate reports as consumed, so frames it did not take
        // are offered again on the next call.
        for (size_t pos = 0; pos < input.size();)
        {
            SRC_DATA data {};
            data.data_in = input.data() + pos;
            data.input_frames = static_cast<long>(std::min<size_t>(kBlock, input.size() - pos));
            data.data_out = output.data();
            data.output_frames = static_cast<long>(output.size());
            data.src_ratio = ratio;
            data.end_of_input = 0;
            src_process(src, &data);
            benchmark::DoNotOptimize(output.data());
            pos += static_cast<size_t>(data.input_frames_used);
        }
        // end_of_input set to 1 with no input makes libsamplerate flush its remaining output.
        SRC_DATA last {};
        last.data_out = output.data();
        last.output_frames = static_cast<long>(output.size());
        last.src_ratio = ratio;
        last.end_of_input = 1;
        src_process(src, &last);
        src_delete(src);
    }
    SetCounters(state, input);
}

// One group per rate pair, the peers beside our converter.
const bool kRegistered = [] {
    for (const RatePair& pair : kPairs)
    {
        const std::string prefix = "Resample/" + std::to_string(pair.in) + "->" + std::to_string(pair.out) + "/";
        benchmark::RegisterBenchmark((prefix + "tidemark").c_str(), Tidemark, pair);
        benchmark::RegisterBenchmark((prefix + "soxr_lq").c_str(), Soxr, pair, static_cast<unsigned long>(SOXR_LQ));
        benchmark::RegisterBenchmark((prefix + "soxr_hq").c_str(), Soxr, pair, static_cast<unsigned long>(SOXR_HQ));
        benchmark::RegisterBenchmark((prefix + "libsamplerate_sinc_fastest").c_str(), LibSamplerate, pair, SRC_SINC_FASTEST);
        benchmark::RegisterBenchmark((prefix + "libsamplerate_sinc_medium").c_str(), LibSamplerate, pair, SRC_SINC_MEDIUM_QUALITY);
    }
    return true;
}();
} // namespace
