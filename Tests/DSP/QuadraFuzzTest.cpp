/*
 * These tests check the QuadraFuzz core, both directly and through the FbxDist block in its "Fuzz"
 * preset. MeasureSine drives any processing callback with a sine and returns the complex
 * steady-state response. That response is compared with AnalyticFuzz, the linear model that holds
 * while every clipper follows its input. Further tests bound the full-scale output and check how
 * SetMid, SetSampleRate and Reset leave each channel's slot filters, clippers and output
 * high-pass. They also check how channels past the second are treated.
 */
#include "DSP/FbxDist.h"
#include "DSP/QuadraFuzz.h"

#include "EffectBlocksFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace td::test::effects;
using td::QuadraFuzz;

// This is the Q of every band and output filter, matching the 0.70710677f passed to the direct
// Biquad checks below.
constexpr double kFuzzQ = 0.70710677;

// For small signals every clipper follows its input and no band reaches its
// limit, so the fuzz is linear: the bands sum to x + y0 + y1 with
// y0 = L0 x and y1 = L1 (x - y0), then the 80 Hz high-pass and the 3400 Hz
// low-pass.
std::complex<double> AnalyticFuzz(double f, double rate, double bass, double mid, double gain)
{
    const auto l0 = CookbookQ(0, 0, bass, kFuzzQ, rate).At(f, rate);
    const auto l1 = CookbookQ(0, 0, mid, kFuzzQ, rate).At(f, rate);
    const auto hp = CookbookQ(1, 0, 80, kFuzzQ, rate).At(f, rate);
    const auto lp = CookbookQ(0, 0, 3400, kFuzzQ, rate).At(f, rate);
    // Far below both cutoffs, l0 and l1 tend to 1, so the band sum tends to 1 + 1 + 0 = 2 (about 6
    // dB) before the high-pass removes DC.
    return gain * (1.0 + l0 + l1 * (1.0 - l0)) * hp * lp;
}

// Amplitude and phase of the steady-state response to a sine at f: one
// second of settling, then one second (whole cycles) correlated.
std::complex<double> MeasureSine(const std::function<void(std::vector<float>&)>& process, double f, double rate,
                                 double amplitude)
{
    // Two seconds of sine, for example 88200 samples at 44100.
    const int length = static_cast<int>(2 * rate);
    auto signal = Sine(length, f, rate, amplitude);
    process(signal);
    std::complex<double> sum = 0;
    const int start = static_cast<int>(rate);
    // Only the second second is correlated. For an integer f it holds f whole cycles, so the
    // start-up transient and cross terms drop out.
    for (int n = start; n < length; ++n)
        sum += static_cast<double>(signal[static_cast<size_t>(n)]) *
               std::polar(1.0, -2.0 * kPi * f * n / rate);
    // sin(wt) = Im(e^{jwt}): the correlation gives -j A/2 times the response.
    return sum / (static_cast<double>(length - start) * amplitude / 2.0) * std::complex<double>(0, 1);
}

TEST(QuadraFuzz, SmallSignalResponseMatchesTheAnalyticChain)
{
    for (double rate : {44100.0, 48000.0})
        for (double f : {50.0, 100.0, 160.0, 250.0, 400.0, 700.0, 1000.0, 2000.0, 3000.0, 5000.0})
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz rate, " + std::to_string(f) + " Hz");
            QuadraFuzz fuzz;
            fuzz.SetSampleRate(static_cast<float>(rate));
            // An amplitude of 1e-3 keeps every clipper in its linear range, so the analytic chain
            // applies.
            const auto measured = MeasureSine(
                [&](std::vector<float>& s) {
                    juce::AudioBuffer<float> buffer(1, 512);
                    for (size_t start = 0; start < s.size(); start += 512)
                    {
                        // The last chunk may be shorter than 512, and only n samples are processed
                        // and copied back.
                        const int n = static_cast<int>(std::min<size_t>(512, s.size() - start));
                        buffer.copyFrom(0, 0, s.data() + start, n);
                        fuzz.Process(&buffer, n);
                        std::copy(buffer.getReadPointer(0), buffer.getReadPointer(0) + n, s.begin() + start);
                    }
                },
                f, rate, 1e-3);
            // The bands at 160 and 320 Hz with unity gain are the settings an untouched QuadraFuzz
            // is measured against.
            const auto expected = AnalyticFuzz(f, rate, 160, 320, 1.0);
            EXPECT_NEAR(Db(std::abs(measured)), Db(std::abs(expected)), 0.05);
            // The phase must agree to within 0.01 radians, not just the magnitude.
            EXPECT_NEAR(std::arg(measured / expected), 0.0, 0.01);
        }
}

// The same through the distortion block in "Fuzz" mode: "Distortion Gain"
// 0 gives 0 dB of fuzz gain, "Distortion Filtering" moves the bands.
TEST(QuadraFuzz, SmallSignalResponseThroughTheDistortionBlock)
{
    const struct
    {
        double filtering, bass, mid;
    } cases[] = {{0.0, 80, 160}, {0.5, 160, 320}, {1.0, 320, 640}};
    for (const auto& c : cases)
        for (double f : {60.0, 200.0, 500.0, 1500.0})
        {
            SCOPED_TRACE(std::to_string(c.filtering) + " / " + std::to_string(f));
            td::FbxDist dist;
            auto format = Format(44100);
            dist.SetAudioFormat(&format);
            dist.setPreset("Fuzz");
            Set(dist, "Distortion Gain", 0);
            Set(dist, "Distortion Filtering", c.filtering);
            const auto measured =
                MeasureSine([&](std::vector<float>& s) { RenderMono(dist, s, 441); }, f, 44100, 1e-3);
            const auto expected = AnalyticFuzz(f, 44100, c.bass, c.mid, 1.0);
            EXPECT_NEAR(Db(std::abs(measured)), Db(std::abs(expected)), 0.05);
        }
}

TEST(QuadraFuzz, FullScaleInputStaysWithinTheBandLimits)
{
    QuadraFuzz fuzz;
    fuzz.SetGain(48);
    // The bands' sum stays within 4 x 0.2 before the output filters, so the
    // output is bounded by 0.8 times the filters' absolute impulse sum.
    td::Biquad hp, lp;
    hp.InitBiquadQ(td::kBQHighpass, 0, 80, 0.70710677f, 44100);
    lp.InitBiquadQ(td::kBQLowpass, 0, 3400, 0.70710677f, 44100);
    double l1 = 0;
    for (int n = 0; n < 44100; ++n)
        l1 += std::abs(lp.ProcessSample(hp.ProcessSample(n == 0 ? 1.0f : 0.0f)));
    juce::AudioBuffer<float> buffer(2, 4410);
    const auto noise = Noise(4410, 1.0f, 81);
    double largest = 0;
    for (int block = 0; block < 10; ++block)
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, noise.data(), 4410);
        fuzz.Process(&buffer, 4410);
        for (int i = 0; i < 4410; ++i)
            largest = std::max(largest, static_cast<double>(std::abs(buffer.getSample(0, i))));
    }
    EXPECT_LE(largest, 0.8 * l1 + 1e-4);
    // The lower limit shows that the output is not silent at gain 48.
    EXPECT_GT(largest, 0.05);

    // Silence stays silence at 0 dB.
    QuadraFuzz quiet;
    quiet.SetGain(0);
    buffer.clear();
    quiet.Process(&buffer, 4410);
    for (int i = 0; i < 4410; ++i)
        ASSERT_EQ(buffer.getSample(0, i), 0.0f);
}

TEST(QuadraFuzz, RetuningOneBandLeavesTheOthers)
{
    QuadraFuzz fuzz;
    // Only slot 1 is retuned, to 400 Hz. Slots 0 and 2 keep 160 and 640, and each clipper's K is
    // sin(pi x f / 5 / rate), for example about 0.0057 at 400 Hz.
    fuzz.SetMid(400);
    for (int c = 0; c < 2; ++c)
    {
        const auto& channel = fuzz.GetChannel(c);
        const float bands[3] = {160, 400, 640};
        for (int slot = 0; slot < 3; ++slot)
        {
            td::Biquad expected;
            expected.InitBiquadQ(td::kBQLowpass, 0, bands[slot], 0.70710677f, 44100);
            EXPECT_EQ(channel.GetSlotFilter(slot).GetB0(), expected.GetB0());
            EXPECT_EQ(channel.GetSlotFilter(slot).GetA1(), expected.GetA1());
            EXPECT_FLOAT_EQ(channel.GetSlotClipper(slot).GetK(), std::sin(bands[slot] / 5 / 44100.0f * 3.1415927f));
        }
    }
}

TEST(QuadraFuzz, RateChangeRecomputesAndReturnsTheBands)
{
    QuadraFuzz fuzz;
    fuzz.SetBass(90);
    fuzz.SetMid(400);
    fuzz.SetTreble(1000);
    // After the rate change, the earlier SetBass, SetMid and SetTreble values are gone: the slots
    // return to 160, 320, 640 and 3400 Hz at 48000.
    fuzz.SetSampleRate(48000);
    for (int c = 0; c < 2; ++c)
    {
        const auto& channel = fuzz.GetChannel(c);
        EXPECT_EQ(channel.GetSampleRate(), 48000.0f);
        const float bands[4] = {160, 320, 640, 3400};
        for (int slot = 0; slot < 4; ++slot)
        {
            td::Biquad expected;
            expected.InitBiquadQ(td::kBQLowpass, 0, bands[slot], 0.70710677f, 48000);
            EXPECT_EQ(channel.GetSlotFilter(slot).GetB0(), expected.GetB0());
            EXPECT_EQ(channel.GetSlotFilter(slot).GetA2(), expected.GetA2());
        }
        // The slot 3 clipper's K uses no division by 5: sin(pi x 3400 / 48000) is about 0.221.
        EXPECT_FLOAT_EQ(channel.GetSlotClipper(3).GetK(), std::sin(3400 / 48000.0f * 3.1415927f));
        td::Biquad hp;
        hp.InitBiquadQ(td::kBQHighpass, 0, 80, 0.70710677f, 48000);
        EXPECT_EQ(channel.GetOutputHighpass().GetB0(), hp.GetB0());
        EXPECT_EQ(channel.GetOutputHighpass().GetA1(), hp.GetA1());
    }
}

TEST(QuadraFuzz, ResetClearsEveryState)
{
    QuadraFuzz fuzz;
    fuzz.SetGain(30);
    juce::AudioBuffer<float> buffer(2, 2048);
    const auto noise = Noise(2048, 1.0f, 91);
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom(c, 0, noise.data(), 2048);
    fuzz.Process(&buffer, 2048);
    // Reset must zero the output high-pass state and every slot's filter and clipper state.
    // Silence then renders as exact zeros.
    fuzz.Reset();
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(fuzz.GetChannel(c).GetOutputHighpass().GetW1(), 0.0f);
        for (int slot = 0; slot < 4; ++slot)
        {
            EXPECT_EQ(fuzz.GetChannel(c).GetSlotFilter(slot).GetW1(), 0.0f);
            EXPECT_EQ(fuzz.GetChannel(c).GetSlotClipper(slot).GetState(), 0.0f);
        }
    }
    buffer.clear();
    fuzz.Process(&buffer, 2048);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ(buffer.getSample(c, i), 0.0f);
}

TEST(QuadraFuzz, ThirdChannelPassesUntouched)
{
    QuadraFuzz fuzz;
    fuzz.SetGain(20);
    // All three channels get the same noise. The third must come out unchanged, and the first two
    // must match each other, since their input and starting state are the same.
    juce::AudioBuffer<float> buffer(3, 1024);
    const auto noise = Noise(1024, 0.7f, 92);
    for (int c = 0; c < 3; ++c)
        buffer.copyFrom(c, 0, noise.data(), 1024);
    fuzz.Process(&buffer, 1024);
    for (int i = 0; i < 1024; ++i)
    {
        ASSERT_EQ(buffer.getSample(2, i), noise[static_cast<size_t>(i)]);
        ASSERT_EQ(buffer.getSample(0, i), buffer.getSample(1, i));
    }
}
} // namespace
