#include "DSP/AudResampler.h"
#include "DSP/DotProduct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

using Channels = std::vector<std::vector<float>>;

td::WAVEFORMATEX FloatFormat(unsigned channels, unsigned rate)
{
    return td::MakeFloatWaveFormat(channels, rate);
}

// Feeds `input` through the converter in blocks whose sizes cycle through
// `blockSizes`, then one call without input; returns everything produced.
Channels Convert(td::AudResampler& converter, const Channels& input, const std::vector<int>& blockSizes)
{
    const int channels = static_cast<int>(input.size());
    const int total = static_cast<int>(input[0].size());
    Channels output(static_cast<size_t>(channels));
    juce::AudioBuffer<float> in;
    juce::AudioBuffer<float> out;
    size_t next = 0;
    for (int pos = 0; pos < total;)
    {
        const int n = std::min(blockSizes[next++ % blockSizes.size()], total - pos);
        in.setSize(channels, n);
        for (int c = 0; c < channels; ++c)
            in.copyFrom(c, 0, input[static_cast<size_t>(c)].data() + pos, n);
        EXPECT_EQ(converter.Process(&in, &out), td::Ok);
        for (int c = 0; c < out.getNumChannels(); ++c)
            output[static_cast<size_t>(c)].insert(output[static_cast<size_t>(c)].end(), out.getReadPointer(c),
                                                  out.getReadPointer(c) + out.getNumSamples());
        pos += n;
    }
    EXPECT_EQ(converter.Process(nullptr, &out), td::Ok);
    for (int c = 0; c < out.getNumChannels(); ++c)
        output[static_cast<size_t>(c)].insert(output[static_cast<size_t>(c)].end(), out.getReadPointer(c),
                                              out.getReadPointer(c) + out.getNumSamples());
    return output;
}

std::vector<float> Sine(double frequency, double rate, int frames, double amplitude = 1.0, double phase = 0.0)
{
    std::vector<float> s(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * kPi * frequency * i / rate + phase));
    return s;
}

// Least-squares fit of a sinusoid of a known frequency to x[from, to):
// returns its amplitude and, through `residualRms`, what is left.
double FitSine(const std::vector<float>& x, double frequency, double rate, int from, int to, double* residualRms = nullptr)
{
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (int i = from; i < to; ++i)
    {
        const double w = 2.0 * kPi * frequency * i / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += x[static_cast<size_t>(i)] * s;
        xc += x[static_cast<size_t>(i)] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    if (residualRms != nullptr)
    {
        double r2 = 0;
        for (int i = from; i < to; ++i)
        {
            const double w = 2.0 * kPi * frequency * i / rate;
            const double r = x[static_cast<size_t>(i)] - (a * std::sin(w) + b * std::cos(w));
            r2 += r * r;
        }
        *residualRms = std::sqrt(r2 / (to - from));
    }
    return std::sqrt(a * a + b * b);
}

double Rms(const std::vector<float>& x, int from, int to)
{
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
    return std::sqrt(sum / (to - from));
}

double ToDb(double ratio)
{
    return 20.0 * std::log10(std::max(ratio, 1e-12));
}

// Converts one second of a unit sine at `frequency` and returns the
// steady-state part of the output (the edges, where the filter still sees
// the silence before and after the signal, are cut off).
std::vector<float> ConvertTone(unsigned inRate, unsigned outRate, double frequency, int* from, int* to)
{
    td::AudResampler converter;
    EXPECT_EQ(converter.SetMediaFormat(FloatFormat(1, inRate), outRate), td::Ok);
    const int frames = static_cast<int>(inRate);
    const Channels out = Convert(converter, {Sine(frequency, inRate, frames)}, {512});
    const int produced = static_cast<int>(out[0].size());
    const int edge = static_cast<int>(std::ceil(converter.GetTaps() * std::max(1.0, converter.GetRatio()))) + 16;
    *from = edge;
    *to = std::min(produced, static_cast<int>(frames * converter.GetRatio())) - edge;
    return out[0];
}
} // namespace

// ---------------------------------------------------------------------------
// Dot product

TEST(DotProductTest, MatchesDoublePrecisionReference)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int count : {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 23, 31, 33, 41, 63, 85, 200, 1023, 4096})
    {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<float> a(static_cast<size_t>(count) + 3), b(static_cast<size_t>(count) + 3);
        for (auto& v : a)
            v = value(random);
        for (auto& v : b)
            v = value(random);
        // Unaligned starts too.
        for (int offset : {0, 1, 3})
        {
            double reference = 0.0, magnitude = 0.0;
            for (int i = 0; i < count; ++i)
            {
                reference += static_cast<double>(a[static_cast<size_t>(i + offset)]) * b[static_cast<size_t>(i + offset)];
                magnitude += std::fabs(static_cast<double>(a[static_cast<size_t>(i + offset)]) * b[static_cast<size_t>(i + offset)]);
            }
            const float result = td::DotProduct(a.data() + offset, b.data() + offset, count);
            // Single-precision summation in any order stays within a few
            // ulps of the sum of magnitudes per term.
            EXPECT_NEAR(result, reference, 1e-6 * (magnitude + 1.0) * std::max(1.0, std::log2(count + 1.0)));
        }
    }
}

// ---------------------------------------------------------------------------
// Design

TEST(SampleRateConverterTest, DesignTableOfTheExamples)
{
    struct Case
    {
        unsigned in, out;
        int taps, phases, tableLength;
    };
    const Case cases[] = {
        {48000, 44100, 24, 147, 3552}, {44100, 48000, 16, 160, 2576}, {96000, 44100, 46, 147, 6808},
        {22050, 44100, 16, 2, 48},     {44100, 22050, 42, 1, 84},     {8000, 44100, 16, 441, 7072},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        td::AudResampler converter;
        ASSERT_EQ(converter.SetMediaFormat(FloatFormat(2, c.in), c.out), td::Ok);
        EXPECT_EQ(converter.GetTaps(), c.taps);
        EXPECT_EQ(converter.GetPhases(), c.phases);
        EXPECT_EQ(converter.GetTableLength(), c.tableLength);
        EXPECT_EQ(converter.GetCentre(), (c.tableLength - 1) / 2);
        EXPECT_EQ(static_cast<int>(converter.GetCoefficients().size()), c.tableLength);
        EXPECT_EQ(converter.GetTapsPerOutput(), c.taps - 1);
        EXPECT_EQ(converter.GetOutputFormat().samplesPerSecond, c.out);
        EXPECT_EQ(converter.GetOutputFormat().formatTag, td::kWaveFormatIeeeFloat);
        EXPECT_EQ(converter.GetOutputFormat().blockAlign, 8);
    }

    td::AudResampler converter;
    ASSERT_EQ(converter.SetMediaFormat(FloatFormat(1, 48000), 44100), td::Ok);
    EXPECT_DOUBLE_EQ(converter.GetRatio(), static_cast<double>(44100.0f / 48000.0f));
    EXPECT_NEAR(converter.GetRatio(), 0.918749988079071, 1e-15);
    // Cut-off at 0.945 of the target's Nyquist frequency.
    EXPECT_NEAR(48000.0 / 2.0 / converter.GetCutoffScale(), 0.945 * 22050.0, 0.01);

    // Rates without a common divisor above 1 use 1024 phases.
    ASSERT_EQ(converter.SetMediaFormat(FloatFormat(1, 44101), 48000), td::Ok);
    EXPECT_EQ(converter.GetPhases(), 1024);
}

TEST(SampleRateConverterTest, TableIsASymmetricKernelWhoseEveryPhaseSumsToOne)
{
    const unsigned pairs[][2] = {{48000, 44100}, {44100, 48000}, {96000, 44100}, {22050, 44100}, {44100, 22050},
                                 {8000, 44100},  {96000, 48000}, {192000, 48000}, {88200, 44100}, {44101, 48000}};
    for (const auto& pair : pairs)
    {
        SCOPED_TRACE(std::to_string(pair[0]) + " -> " + std::to_string(pair[1]));
        td::AudResampler converter;
        ASSERT_EQ(converter.SetMediaFormat(FloatFormat(1, pair[0]), pair[1]), td::Ok);
        const auto& table = converter.GetCoefficients();
        const int centre = converter.GetCentre();
        const int phases = converter.GetPhases();
        const int taps = converter.GetTapsPerOutput();

        // The kernel peaks at the centre and is symmetric around it.
        EXPECT_EQ(std::max_element(table.begin(), table.end()) - table.begin(), centre);
        for (int i = 1; i <= centre; ++i)
            ASSERT_EQ(table[static_cast<size_t>(centre - i)], table[static_cast<size_t>(centre + i)]) << i;

        for (int row = 0; row < converter.GetNumPhaseRows(); ++row)
        {
            SCOPED_TRACE("row " + std::to_string(row));
            const float* coefficients = converter.GetPhaseRow(row);
            // The taps of every phase straddle the centre: the first and the
            // last tap lie at the same distance from it, to within one
            // phase step (half a step on either side).
            const int newest = converter.GetPhaseRowOffset(row);
            const int oldest = newest + (taps - 1) * phases;
            ASSERT_GE(newest, 0);
            ASSERT_LT(oldest, converter.GetTableLength());
            EXPECT_LE(std::abs((centre - newest) - (oldest - centre)), phases + 1);
            // The row holds the table entries at those positions, oldest frame first.
            for (int k = 0; k < taps; ++k)
                ASSERT_EQ(coefficients[k], table[static_cast<size_t>(newest + (taps - 1 - k) * phases)]);

            double sum = 0.0;
            for (int k = 0; k < taps; ++k)
                sum += coefficients[k];
            // Unity gain for every phase (the narrow kernels of integer
            // downsampling lose only their outermost tails: < 0.05 dB).
            EXPECT_NEAR(sum, 1.0, 0.006);
        }
        // Mirror phases are mirror rows.
        const int rows = converter.GetNumPhaseRows();
        for (int row = 0; row < rows; ++row)
        {
            const int mirror = rows - 1 - row;
            for (int k = 0; k < taps; ++k)
                ASSERT_EQ(converter.GetPhaseRow(row)[k], converter.GetPhaseRow(mirror)[taps - 1 - k]);
        }
    }
}

TEST(SampleRateConverterTest, TableIsTheNormalisedKaiserWindowedSinc)
{
    // I0 by its power series, independent of the polynomial approximation
    // that the converter uses.
    auto besselI0 = [](double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 500 && term > 1e-18 * sum; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    const unsigned pairs[][2] = {{48000, 44100}, {44100, 48000}, {22050, 44100}, {96000, 48000}, {8000, 44100}};
    for (const auto& pair : pairs)
    {
        SCOPED_TRACE(std::to_string(pair[0]) + " -> " + std::to_string(pair[1]));
        td::AudResampler converter;
        ASSERT_EQ(converter.SetMediaFormat(FloatFormat(1, pair[0]), pair[1]), td::Ok);
        const bool down = pair[0] > pair[1];
        const double ratio = static_cast<double>(static_cast<float>(pair[1]) / static_cast<float>(pair[0]));
        const double scale = down ? 1.0 / (ratio * 0.945) : 1.0;
        const double beta = down ? 12.0 : 32.0;
        const int phases = converter.GetPhases();
        const int centre = converter.GetCentre();
        std::vector<double> raw(static_cast<size_t>(centre) + 1);
        raw[0] = 1.0;
        double sum = 1.0;
        for (int i = 1; i <= centre; ++i)
        {
            const double x = i * kPi / (phases * scale);
            const double r = static_cast<double>(i) / (centre + 1);
            raw[static_cast<size_t>(i)] = std::sin(x) / x * besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
            sum += 2.0 * raw[static_cast<size_t>(i)];
        }
        const auto& table = converter.GetCoefficients();
        const double peak = phases / sum;
        for (int i = 0; i <= centre; ++i)
        {
            const double expected = raw[static_cast<size_t>(i)] * phases / sum;
            ASSERT_NEAR(table[static_cast<size_t>(centre + i)], expected, 2e-6 * peak) << i;
        }
        EXPECT_EQ(table.back(), 0.0f);
    }
}

TEST(SampleRateConverterTest, ConfigurationResults)
{
    td::AudResampler converter;
    juce::AudioBuffer<float> in(1, 64), out;
    in.clear();
    EXPECT_EQ(converter.Process(&in, &out), td::NotFound); // not configured

    EXPECT_EQ(converter.SetMediaFormat(FloatFormat(1, 48000), 0), td::InvalidArgument);
    auto odd = FloatFormat(1, 48000);
    odd.bitsPerSample = 12;
    EXPECT_EQ(converter.SetMediaFormat(odd, 44100), td::InvalidArgument);
    EXPECT_EQ(converter.SetMediaFormat(FloatFormat(1, 0), 44100), td::InvalidArgument);
    EXPECT_FALSE(converter.IsConfigured());

    ASSERT_EQ(converter.SetMediaFormat(FloatFormat(1, 48000), 44100), td::Ok);
    ASSERT_EQ(converter.Process(&in, &out), td::Ok);
    const auto inputTotal = converter.GetInputTotal();
    // The same format again changes nothing.
    EXPECT_EQ(converter.SetMediaFormat(FloatFormat(1, 48000), 44100), td::Failed);
    EXPECT_EQ(converter.GetInputTotal(), inputTotal);

    converter.ReleaseBuffers();
    EXPECT_FALSE(converter.IsConfigured());
    EXPECT_EQ(converter.Process(&in, &out), td::NotFound);
    EXPECT_EQ(converter.GetInputFormat().samplesPerSecond, 0u);
}

TEST(SampleRateConverterTest, SameFormatAgainKeepsTheStreamAndResetRestartsTheCounters)
{
    std::mt19937 random(9);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    Channels input = {std::vector<float>(3000)};
    for (auto& v : input[0])
        v = noise(random);

    td::AudResampler reference;
    ASSERT_EQ(reference.SetMediaFormat(FloatFormat(1, 48000), 44100), td::Ok);
    const Channels expected = Convert(reference, input, {1000});

    // Setting the same format between two blocks changes nothing.
    td::AudResampler converter;
    ASSERT_EQ(converter.SetMediaFormat(FloatFormat(1, 48000), 44100), td::Ok);
    juce::AudioBuffer<float> block(1, 1000), out;
    std::vector<float> produced;
    for (int b = 0; b < 3; ++b)
    {
        block.copyFrom(0, 0, input[0].data() + b * 1000, 1000);
        ASSERT_EQ(converter.Process(&block, &out), td::Ok);
        produced.insert(produced.end(), out.getReadPointer(0), out.getReadPointer(0) + out.getNumSamples());
        EXPECT_EQ(converter.SetMediaFormat(FloatFormat(1, 48000), 44100), td::Failed);
    }
    ASSERT_EQ(converter.Process(nullptr, &out), td::Ok);
    produced.insert(produced.end(), out.getReadPointer(0), out.getReadPointer(0) + out.getNumSamples());
    EXPECT_EQ(produced, expected[0]);

    EXPECT_GT(converter.GetInputTotal(), 0);
    EXPECT_EQ(converter.Reset(), td::Ok);
    EXPECT_EQ(converter.GetInputTotal(), 0);
    EXPECT_EQ(converter.GetOutputTotal(), 0);
    // The stream starts again at output frame 0.
    block.copyFrom(0, 0, input[0].data(), 1000);
    ASSERT_EQ(converter.Process(&block, &out), td::Ok);
    EXPECT_EQ(converter.GetOutputTotal(), out.getNumSamples());
    EXPECT_NEAR(out.getNumSamples(), 1000 * converter.GetRatio() - converter.GetHalfTaps() * converter.GetRatio(), 2.0);
}

TEST(SampleRateConverterTest, ThreeChannelsAreRefused)
{
    for (unsigned out : {44100u, 48000u})
    {
        td::AudResampler converter;
        ASSERT_EQ(converter.SetMediaFormat(FloatFormat(3, 48000), out), td::Ok);
        juce::AudioBuffer<float> in(3, 256);
        in.clear();
        juce::AudioBuffer<float> output(1, 7);
        output.clear();
        EXPECT_EQ(converter.Process(&in, &output), td::Failed);
        EXPECT_EQ(output.getNumChannels(), 1);
        EXPECT_EQ(output.getNumSamples(), 7);
    }
}

TEST(SampleRateConverterTest, RatioOneCopies)
{
    td::AudResampler converter;
    ASSERT_EQ(converter.SetMediaFormat(FloatFormat(2, 44100), 44100), td::Ok);
    EXPECT_EQ(converter.GetRatio(), 1.0);
    juce::AudioBuffer<float> in(2, 300), out;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            in.setSample(c, i, static_cast<float>(c * 1000 + i) / 4096.0f);
    ASSERT_EQ(converter.Process(&in, &out), td::Ok);
    ASSERT_EQ(out.getNumChannels(), 2);
    ASSERT_EQ(out.getNumSamples(), 300);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(out.getSample(c, i), in.getSample(c, i));
    EXPECT_EQ(converter.GetInputTotal(), 300);
    EXPECT_EQ(converter.GetOutputTotal(), 300);
}

TEST(SampleRateConverterTest, OutputDoesNotDependOnBlockSizes)
{
    const unsigned pairs[][2] = {{48000, 44100}, {22050, 44100}, {96000, 48000}, {44100, 48000}, {8000, 44100}};
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    Channels input(2, std::vector<float>(20000));
    for (auto& channel : input)
        for (auto& v : channel)
            v = noise(random);

    for (const auto& pair : pairs)
    {
        SCOPED_TRACE(std::to_string(pair[0]) + " -> " + std::to_string(pair[1]));
        td::AudResampler whole;
        ASSERT_EQ(whole.SetMediaFormat(FloatFormat(2, pair[0]), pair[1]), td::Ok);
        const Channels reference = Convert(whole, input, {20000});

        // About ratio x input frames in all (the look-ahead is drained by
        // the call without input).
        const double expected = 20000 * whole.GetRatio();
        EXPECT_NEAR(static_cast<double>(reference[0].size()), expected, whole.GetTaps() * whole.GetRatio() + 2);

        for (const std::vector<int>& blocks : {std::vector<int>{1}, std::vector<int>{441}, std::vector<int>{7, 1000, 3, 64, 513}})
        {
            td::AudResampler split;
            ASSERT_EQ(split.SetMediaFormat(FloatFormat(2, pair[0]), pair[1]), td::Ok);
            const Channels pieces = Convert(split, input, blocks);
            ASSERT_EQ(pieces[0].size(), reference[0].size());
            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i < reference[0].size(); ++i)
                    ASSERT_EQ(pieces[static_cast<size_t>(c)][i], reference[static_cast<size_t>(c)][i]) << "channel " << c << " frame " << i;
        }
    }
}

TEST(SampleRateConverterTest, UpsamplingByTwoDoublesTheFramesAndContinuesAcrossBlocks)
{
    td::AudResampler converter;
    ASSERT_EQ(converter.SetMediaFormat(FloatFormat(1, 22050), 44100), td::Ok);
    juce::AudioBuffer<float> in(1, 1000), out;
    in.clear();
    int total = 0;
    for (int block = 0; block < 5; ++block)
    {
        ASSERT_EQ(converter.Process(&in, &out), td::Ok);
        if (block > 0)
        {
            EXPECT_EQ(out.getNumSamples(), 2000); // the steady state: exactly twice
        }
        total += out.getNumSamples();
        EXPECT_EQ(converter.GetOutputTotal(), total);
        EXPECT_EQ(converter.GetInputTotal(), 1000 * (block + 1));
    }
    // The first block holds back the look-ahead of half the taps.
    EXPECT_EQ(total, 10000 - converter.GetHalfTaps() * 2);
}

TEST(SampleRateConverterTest, StereoChannelsAreConvertedIndependently)
{
    td::AudResampler converter;
    ASSERT_EQ(converter.SetMediaFormat(FloatFormat(2, 48000), 44100), td::Ok);
    const Channels out = Convert(converter, {Sine(1000, 48000, 48000), Sine(3000, 48000, 48000, 0.5)}, {480});
    const int from = 100, to = 44000;
    EXPECT_NEAR(FitSine(out[0], 1000, 44100, from, to), 1.0, 0.0116);
    EXPECT_NEAR(FitSine(out[1], 3000, 44100, from, to), 0.5, 0.0058);
    EXPECT_LT(FitSine(out[0], 3000, 44100, from, to), 1e-4);
    EXPECT_LT(FitSine(out[1], 1000, 44100, from, to), 1e-4);
}

// Quality by measurement: one second of a unit sine converted in blocks of
// 512 frames; the level of a 1 kHz tone (least-squares fit over the steady
// state) and the rejection of what a tone leaves behind that the target
// cannot hold: for downsampling the alias of a tone above the target's
// Nyquist frequency (everything the output holds of it), for upsampling the
// images of a tone (what the output holds besides the tone itself).
//
// Measured figures (worst over a 40-tone sweep of each band):
//
//   pair             1 kHz level   tones            rejection
//   44100 -> 48000   -0.0000 dB    1 ... 5.4 kHz    >= 73.9 dB (116.4 dB at 1 kHz)
//   48000 -> 44100   +0.0000 dB    22.3 ... 24 kHz  11.9 ... 19.8 dB  (*1)
//   96000 -> 48000   -0.0032 dB    26 ... 48 kHz    >= 40.9 dB         (*2)
//   192000 -> 48000  -0.0069 dB    26 ... 49 kHz    >= 42.1 dB         (*2)
//                                  49 ... 96 kHz    >= 61.7 dB
//   88200 -> 44100   -0.0006 dB    24 ... 44 kHz    >= 41.0 dB         (*2)
//   22050 -> 44100   -0.0001 dB    1 ... 4.3 kHz    >= 92.0 dB
//   8000 -> 44100    -0.0020 dB    1 kHz            72.6 dB
//
// (*1) The cut-off sits at 0.945 of the target's Nyquist frequency (20.8
//      kHz) and the 24-tap kernel's transition band reaches past the input's
//      Nyquist frequency: everything between 22.05 and 24 kHz is still in
//      the transition band, so the design has no stop band there.
// (*2) Integer downsampling has one phase; its kernel's window spans twice
//      the taps - 1 frames that each output frame reads, so the taps cut the
//      window off at about a quarter of its height, which bounds the stop
//      band at about 41 dB (the measured figures follow the response of the
//      taps read, computed on their own).
// Where the design allows it the rejection is at least 60 dB; elsewhere the
// figure above, less 3 dB, guards against regressions.
TEST(SampleRateConverterTest, QualityByMeasurement)
{
    struct Case
    {
        unsigned in, out;
        double toneFrom, toneTo; // tones to measure, Hz
        double minRejectionDb;
    };
    const Case cases[] = {
        {44100, 48000, 1000, 5000, 60.0},   {48000, 44100, 22300, 23950, 8.9},  {96000, 48000, 26000, 47600, 37.9},
        {192000, 48000, 26000, 48000, 39.1}, {192000, 48000, 49000, 95000, 60.0}, {88200, 44100, 24000, 43800, 38.0},
        {22050, 44100, 1000, 4300, 60.0},   {8000, 44100, 1000, 1000, 60.0},
    };
    for (const auto& c : cases)
    {
        const std::string name = std::to_string(c.in) + " -> " + std::to_string(c.out);
        SCOPED_TRACE(name);
        int from = 0, to = 0;
        const auto reference = ConvertTone(c.in, c.out, 1000.0, &from, &to);
        ASSERT_GT(to - from, static_cast<int>(c.out) / 2);
        const double levelDb = ToDb(FitSine(reference, 1000.0, c.out, from, to));
        EXPECT_LT(std::fabs(levelDb), 0.1) << "1 kHz level " << levelDb << " dB";

        const int tones = c.toneFrom == c.toneTo ? 1 : 8;
        double worst = 1e9;
        for (int k = 0; k < tones; ++k)
        {
            const double tone = tones == 1 ? c.toneFrom : c.toneFrom + (c.toneTo - c.toneFrom) * k / (tones - 1);
            const auto out = ConvertTone(c.in, c.out, tone, &from, &to);
            double rejection = 0.0;
            if (c.in > c.out)
            {
                rejection = -ToDb(Rms(out, from, to) * std::sqrt(2.0));
            }
            else
            {
                double residual = 0.0;
                const double level = FitSine(out, tone, c.out, from, to, &residual);
                rejection = -ToDb(residual * std::sqrt(2.0) / level);
            }
            EXPECT_GE(rejection, c.minRejectionDb) << "tone " << tone << " Hz";
            worst = std::min(worst, rejection);
        }
        std::printf("[ quality  ] %-16s 1 kHz %+.4f dB, tones %.0f-%.0f Hz rejected by >= %.1f dB\n", name.c_str(), levelDb,
                    c.toneFrom, c.toneTo, worst);
    }
}
