#include "DSP/DSPUtilities.h"
#include "DSP/Smoother.h"
#include "DSP/SoftLimiter.h"
#include "DSP/WaveTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

struct Example
{
    std::string name;
    std::function<double()> actual;
    double expected;
    double tolerance;
};

float IdentityCurve(void*, float x)
{
    return x;
}

// The distortion's shaper: (2/pi) arctan(g x), negative half divided by a.
struct ShaperContext
{
    float drive;
    float asymmetry;
};

float ShaperCurve(void* context, float x)
{
    const auto* c = static_cast<const ShaperContext*>(context);
    float y = c->drive * x;
    if (y < 0.0f)
        y /= c->asymmetry;
    return 0.6366197466850281f * std::atan(y);
}

int RampLength(float rate, float from, float to)
{
    td::Smoother s;
    s.InitSmoother(rate, 1.0f);
    s.SetSmoother(from);
    s.PrimeSmoother(to);
    return s.GetSamplesLeft();
}

float SoftySteadyOutput(float level)
{
    td::Softy softy;
    softy.Init(2.0f, 44100.0f);
    float y = 0.0f;
    for (int i = 0; i < 64; ++i)
        y = softy.AdvanceSofty(level);
    return y;
}

double DeltaClipperLargestStep()
{
    td::DeltaClipper clipper;
    clipper.SetCutoff(11025.0f, 44100.0f); // k = sin(pi / 4)
    double largest = 0.0;
    float previous = 0.0f;
    for (int i = 0; i < 50; ++i)
    {
        const float y = clipper.Advance(10.0f);
        largest = std::max(largest, double(y - previous));
        previous = y;
    }
    return largest;
}

float WaveTableLookup(float x)
{
    td::WaveTable table;
    table.InitCustomWaveTable(nullptr, IdentityCurve);
    table.NormalizeWavetable();
    float out = 0.0f;
    table.AdvanceWaveTableClipped(&x, &out);
    return out;
}
} // namespace

// The worked values of the utilities, the ramp, the soft limiter, the clipper
// and the wave table, one row each.
TEST(DSPUtilities, ExampleValues)
{
    const float kRoot = std::sin(float(kPi) / 4.0f);
    const std::vector<Example> examples = {
        { "getPeak(-0.8, 0.3, 0.5)", [] { const float v[] = { -0.8f, 0.3f, 0.5f }; return double(td::getPeak(v, 3)); },
          double(0.8f), 0.0 },
        { "getPeak of an empty range", [] { const float v[] = { -5.0f }; return double(td::getPeak(v, 0)); }, 0.0, 0.0 },
        { "setOnePoleFrq(720.4 Hz, 44100 Hz)",
          [] { td::OnePole p; td::setOnePoleFrq(&p, 720.4f, 44100.0f); return double(p.m_coefficient); },
          1.0 - std::exp(-2.0 * kPi * 720.4 / 44100.0), 1e-6 },
        { "setOnePoleFrq is about 0.0976",
          [] { td::OnePole p; td::setOnePoleFrq(&p, 720.4f, 44100.0f); return double(p.m_coefficient); }, 0.0976,
          1e-4 },
        { "ramp of 1.0 at 0.5 s x 44100 Hz", [] { return double(RampLength(0.5f * 44100.0f, 0.0f, 1.0f)); }, 22050.0,
          0.0 },
        { "ramp of 0.1 at 0.5 s x 44100 Hz", [] { return double(RampLength(0.5f * 44100.0f, 0.0f, 0.1f)); }, 2205.0,
          0.0 },
        { "ramp of 0.00001 at 22050 per unit", [] { return double(RampLength(22050.0f, 1.0f, 1.00001f)); }, 0.0, 0.0 },
        { "biquad glide 0.125 s at 44100 Hz", [] { return double(RampLength(0.125f * 44100.0f, 0.0f, 1.0f)); },
          5512.0, 0.0 },
        { "Softy steady 0.5", [] { return double(SoftySteadyOutput(0.5f)); }, 0.5 - 0.125 / 6.0, 1e-6 },
        { "Softy release multiplier, 2 ms at 44100 Hz",
          [] { td::Softy s; s.Init(2.0f, 44100.0f); return double(s.GetReleaseMultiplier()); },
          std::pow(2.0, 1.0 / 88.2), 1e-6 },
        { "Softy release multiplier floor of 8 samples",
          [] { td::Softy s; s.Init(0.01f, 44100.0f); return double(s.GetReleaseMultiplier()); }, std::pow(2.0, 0.125),
          1e-6 },
        { "DeltaClipper k for a quarter of the rate",
          [] { td::DeltaClipper c; c.SetCutoff(11025.0f, 44100.0f); return double(c.GetK()); }, std::sin(kPi / 4.0),
          1e-6 },
        { "DeltaClipper k capped at half the rate",
          [] { td::DeltaClipper c; c.SetCutoff(40000.0f, 44100.0f); return double(c.GetK()); }, 1.0, 1e-6 },
        { "DeltaClipper largest step", [] { return DeltaClipperLargestStep(); },
          double(kRoot) * (1.4 - 1.4 * 1.4 * 1.4 / 6.0), 1e-5 },
        { "WaveTable identity at 0.5", [] { return double(WaveTableLookup(0.5f)); }, 0.5, 0.0 },
        { "WaveTable identity at -1", [] { return double(WaveTableLookup(-1.0f)); }, -1.0, 0.0 },
        { "WaveTable identity at 0.25 + 1/1024 (between two points)",
          [] { return double(WaveTableLookup(0.25f + 1.0f / 1024.0f)); }, 0.25 + 1.0 / 1024.0, 1e-7 },
        { "WaveTable identity at 0.999 (last point to guard)", [] { return double(WaveTableLookup(0.999f)); },
          1023.0 / 512.0 - 1.0, 0.0 },
    };

    for (const Example& e : examples)
    {
        SCOPED_TRACE(e.name);
        EXPECT_NEAR(e.actual(), e.expected, e.tolerance);
    }
}

TEST(DSPUtilities, ModBuffClearsKeepsOrScalesExactlyTheGivenSamples)
{
    const float kSentinel = 123.0f;
    const float kDenormal = std::numeric_limits<float>::denorm_min();
    const float kNaN = std::numeric_limits<float>::quiet_NaN();

    for (auto* fn : { &td::ModBuff, &td::modBuff })
    {
        std::vector<float> buffer(443, 0.75f);
        buffer.front() = buffer.back() = kSentinel;
        fn(buffer.data() + 1, 0.0f, 441);
        EXPECT_EQ(buffer.front(), kSentinel);
        EXPECT_EQ(buffer.back(), kSentinel);
        EXPECT_EQ(std::count(buffer.begin() + 1, buffer.end() - 1, 0.0f), 441);

        std::vector<float> special = { kNaN, kDenormal, -kDenormal, 0.5f };
        std::vector<float> before = special;
        fn(special.data(), 1.0f, 4);
        EXPECT_EQ(std::memcmp(special.data(), before.data(), sizeof(float) * 4), 0);

        // Gain 0 clears even a NaN.
        fn(special.data(), 0.0f, 4);
        for (const float x : special)
            EXPECT_EQ(x, 0.0f);

        std::vector<float> scaled = { 1.0f, -2.0f, 0.25f };
        fn(scaled.data(), -0.5f, 3);
        EXPECT_EQ(scaled, (std::vector<float> { -0.5f, 1.0f, -0.125f }));

        fn(nullptr, 0.0f, 10); // nothing happens
    }
}

TEST(DSPUtilities, BufferProductsAndPeaks)
{
    std::vector<float> buffer = { 1.0f, -2.0f, 3.0f, 0.5f };
    const std::vector<float> factors = { 0.5f, 0.5f, -1.0f, 0.0f };
    td::ModulateBufferbyBuffer(buffer.data(), factors.data(), 4);
    EXPECT_EQ(buffer, (std::vector<float> { 0.5f, -1.0f, -3.0f, 0.0f }));

    td::toABS(buffer.data(), 4);
    EXPECT_EQ(buffer, (std::vector<float> { 0.5f, 1.0f, 3.0f, 0.0f }));

    std::vector<float> peaks = { 0.2f, 2.0f, 0.1f, -1.0f };
    const std::vector<float> samples = { -0.6f, 1.5f, -0.3f, 0.0f };
    td::mixPeakABS(peaks.data(), samples.data(), 4);
    EXPECT_EQ(peaks, (std::vector<float> { 0.6f, 2.0f, 0.3f, 0.0f }));

    std::vector<float> noise(1000);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    for (float& x : noise)
        x = dist(rng);
    noise[537] = -0.95f;
    EXPECT_EQ(td::getPeak(noise.data(), 1000), 0.95f);
    EXPECT_EQ(td::getPeak(noise.data(), -3), 0.0f);

    td::OnePole pole;
    td::setOnePoleFrq(&pole, 720.4f, 44100.0f);
    float y = 0.0f;
    for (int i = 0; i < 1000; ++i)
        y = pole.Advance(1.0f);
    EXPECT_NEAR(y, 1.0f, 1e-5f);
}

//==============================================================================
TEST(Smoother, ReachesTheGoalInAnySplitOfAdvances)
{
    const std::vector<std::vector<int>> splits = {
        { 22050 }, { 11025, 11025 }, { 1, 2, 3, 22044 }, { 441, 441, 441, 100000 }, std::vector<int>(22050, 1)
    };

    for (const auto& split : splits)
    {
        SCOPED_TRACE(split.size());
        td::Smoother s;
        s.InitSmoother(0.5f, 44100.0f);
        EXPECT_EQ(s.GetValue(), 0.0f);
        s.PrimeSmoother(1.0f);
        EXPECT_EQ(s.GetSamplesLeft(), 22050);

        int advanced = 0;
        for (const int n : split)
        {
            const float before = s.GetValue();
            s.AdvanceSmootherN(n);
            const int moved = std::min(n, 22050 - std::min(advanced, 22050));
            advanced += n;
            // Every sample of ramp moves the value by one step.
            EXPECT_NEAR(s.GetValue() - before, moved / 22050.0f, 1e-6f + 2e-7f * moved);
        }
        EXPECT_FALSE(s.IsRamping());
        // Per-sample steps accumulate float rounding (22050 additions).
        EXPECT_NEAR(s.GetValue(), 1.0f, split.size() > 100 ? 2e-3f : 1e-6f);

        // A change worth less than one sample of ramp does not move it.
        const float reached = s.GetValue();
        s.PrimeSmoother(reached + 0.00001f);
        EXPECT_FALSE(s.IsRamping());
        s.AdvanceSmootherN(100);
        EXPECT_EQ(s.GetValue(), reached);
    }
}

TEST(Smoother, BindingSetClearAndCopy)
{
    float gain = 5.0f;
    td::Smoother s;
    s.InitSmootherPtr(&gain, 0.5f, 44100.0f);
    EXPECT_EQ(gain, 0.0f);
    s.SetSmoother(1.0f);
    EXPECT_EQ(gain, 1.0f);

    // Ramps downwards too.
    s.PrimeSmoother(0.5f);
    EXPECT_EQ(s.GetSamplesLeft(), 11025);
    s.AdvanceSmootherN(11025 / 5);
    EXPECT_NEAR(gain, 0.9f, 1e-6f);

    // Set ends the ramp at once.
    s.SetSmoother(0.25f);
    EXPECT_FALSE(s.IsRamping());
    s.AdvanceSmootherN(1000);
    EXPECT_EQ(gain, 0.25f);

    // ClearData stops the ramp and zeroes the rate but keeps the binding.
    s.PrimeSmoother(1.0f);
    s.ClearData();
    EXPECT_FALSE(s.IsRamping());
    EXPECT_EQ(s.GetRate(), 0.0f);
    s.SetSmoother(0.75f);
    EXPECT_EQ(gain, 0.75f);
    s.PrimeSmoother(0.0f); // rate 0: never moves
    EXPECT_FALSE(s.IsRamping());

    // A copy of a self-bound smoother moves its own value.
    td::Smoother own;
    own.InitSmoother(1.0f, 100.0f);
    own.PrimeSmoother(1.0f);
    td::Smoother copy = own;
    copy.AdvanceSmootherN(50);
    EXPECT_NEAR(copy.GetValue(), 0.5f, 1e-6f);
    EXPECT_EQ(own.GetValue(), 0.0f);

    // An unbound smoother ignores everything.
    td::Smoother unbound;
    unbound.SetSmoother(1.0f);
    unbound.PrimeSmoother(2.0f);
    unbound.AdvanceSmootherN(10);
    EXPECT_EQ(unbound.GetValue(), 0.0f);
}

//==============================================================================
TEST(DeltaClipper, ApproachesAConstantInputInLimitedSteps)
{
    td::DeltaClipper clipper;
    clipper.SetCutoff(11025.0f, 44100.0f);
    const float k = clipper.GetK();
    const float maxStep = k * (1.4f - 1.4f * 1.4f * 1.4f / 6.0f);

    float previous = 0.0f;
    for (int i = 0; i < 200; ++i)
    {
        const float y = clipper.Advance(2.0f);
        ASSERT_GE(y, previous);
        ASSERT_LE(y - previous, maxStep * 1.000001f);
        ASSERT_LE(y, 2.0f + 1e-6f);
        previous = y;
    }
    EXPECT_NEAR(previous, 2.0f, 1e-4f);

    // Small steps pass almost linearly: d - d^3/6 with d = step / k.
    clipper.Reset();
    EXPECT_EQ(clipper.GetState(), 0.0f);
    const float d = 0.01f / k;
    EXPECT_NEAR(clipper.Advance(0.01f), k * (d - d * d * d / 6.0f), 1e-7f);

    // Init zeroes k: the output holds still.
    clipper.Init();
    const float held = clipper.GetState();
    EXPECT_EQ(clipper.Advance(1.0f), held);
}

//==============================================================================
namespace
{
// The limiter's algorithm without the hold past the knee, to show that the
// hold changes nothing while the shaped value stays within the knee.
class UnheldSofty
{
public:
    UnheldSofty(float releaseMs, float sampleRate)
        : m_release(std::pow(2.0f, 1.0f / std::max(releaseMs * sampleRate * 0.001f, 8.0f)))
    {
    }

    float Advance(float x)
    {
        const int p = m_position;
        const float delayed = m_window[8 + p];
        m_window[8 + p] = x;
        m_window[p] = std::abs(x);
        m_position = (p + 1) % 8;
        float peak = std::abs(delayed);
        for (int i = 0; i < 8; ++i)
            peak = std::max(peak, m_window[i]);
        float g = std::min(m_gain * m_release, 1.0f);
        if (double(peak * g) >= 1.4142135623730951)
            g = (1.4142135f / peak - m_gain) * 0.43765867f + m_gain;
        g = std::max(g, 0.025f);
        m_gain = g;
        const float y = delayed * g;
        return y - y * y * y * 0.16666667f;
    }

private:
    float m_window[16] = {};
    int m_position = 0;
    float m_release;
    float m_gain = 1.0f;
};
} // namespace

TEST(Softy, DelaysByEightSamplesAndShapes)
{
    td::Softy softy;
    softy.Init(2.0f, 44100.0f);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(softy.AdvanceSofty(0.5f), 0.0f) << i;
    EXPECT_NEAR(softy.AdvanceSofty(0.5f), 0.5f - 0.125f / 6.0f, 1e-7f);

    // A single marked sample comes out exactly eight calls later.
    td::Softy marker;
    marker.Init(2.0f, 44100.0f);
    std::vector<float> out;
    for (int i = 0; i < 20; ++i)
        out.push_back(marker.AdvanceSofty(i == 3 ? 0.1f : 0.0f));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(out[size_t(i)] != 0.0f, i == 11) << i;
}

TEST(Softy, StepIsPulledDownBeforeItComesOut)
{
    td::Softy softy;
    softy.Init(2.0f, 44100.0f);
    for (int i = 0; i < 100; ++i)
        softy.AdvanceSofty(0.5f);
    EXPECT_EQ(softy.GetGain(), 1.0f);

    // The step to 3.0 enters; during the eight samples before it comes out the
    // gain already falls.
    std::vector<float> out;
    for (int i = 0; i < 8; ++i)
        out.push_back(softy.AdvanceSofty(3.0f));
    EXPECT_LT(softy.GetGain(), 0.5f);
    for (const float y : out)
        EXPECT_LT(y, 0.5f); // the delayed 0.5s, scaled down

    const float first = softy.AdvanceSofty(3.0f); // the first 3.0 comes out
    EXPECT_LE(3.0f * softy.GetGain(), 1.5f);
    EXPECT_LE(first, td::Softy::GetCeiling());
    EXPECT_GT(first, 0.9f);

    // Back to a quiet input, the gain recovers to 1 by doubling every 88.2
    // samples (2 ms at 44100 Hz).
    for (int i = 0; i < 8; ++i)
        softy.AdvanceSofty(0.1f);
    const float low = softy.GetGain();
    for (int i = 0; i < 88; ++i)
        softy.AdvanceSofty(0.1f);
    EXPECT_NEAR(softy.GetGain(), std::min(1.0f, low * std::pow(2.0f, 88.0f / 88.2f)), 1e-4f);
    for (int i = 0; i < 1000; ++i)
        softy.AdvanceSofty(0.1f);
    EXPECT_EQ(softy.GetGain(), 1.0f);
}

TEST(Softy, MatchesTheUnheldAlgorithmWithinTheKnee)
{
    td::Softy softy;
    softy.Init(2.0f, 48000.0f);
    UnheldSofty reference(2.0f, 48000.0f);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < 20000; ++i)
    {
        // Bursts up to 2x full scale: the gain keeps the shaped value within
        // the knee, where holding it changes nothing, or overshoots it by a
        // hair while the gain is still settling at the start of a burst
        // (where the cubic is flat, so the difference stays tiny).
        const float level = (i / 1000) % 2 == 0 ? 0.8f : 2.0f;
        const float x = level * dist(rng);
        ASSERT_NEAR(softy.AdvanceSofty(x), reference.Advance(x), 2e-5f) << i;
    }
}

// The output never exceeds the shaper's ceiling, whatever comes in: steady
// levels, bursts, single spikes and noise from tiny to enormous, and
// infinity. (Without the hold past the knee, inputs above about 113 came out
// far beyond it with the wrong sign.)
TEST(Softy, OutputNeverExceedsTheCeiling)
{
    const float ceiling = td::Softy::GetCeiling();
    EXPECT_NEAR(ceiling, 2.0 * std::sqrt(2.0) / 3.0, 1e-6);

    std::vector<float> levels;
    for (double level = 1e-3; level < 1e30; level *= 1.7)
        levels.push_back(float(level));
    levels.push_back(std::numeric_limits<float>::infinity());

    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    float loudest = 0.0f;
    for (const float level : levels)
    {
        SCOPED_TRACE(level);
        const std::vector<std::function<float(int)>> signals = {
            [&](int) { return level; },                                     // steady
            [&](int i) { return (i / 37) % 2 ? -level : level; },            // square bursts
            [&](int i) { return i % 97 == 50 ? level : 0.3f; },              // spikes over a quiet bed
            [&](int) { return level * dist(rng); },                         // noise
            [&](int i) { return level * float(std::sin(0.05 * i + 0.3)); },        // slow sine
            [&](int i) { return i < 300 ? 0.01f : -level; },                 // late step
        };
        for (size_t s = 0; s < signals.size(); ++s)
        {
            td::Softy softy;
            softy.Init(2.0f, 44100.0f);
            for (int i = 0; i < 600; ++i)
            {
                const float y = softy.AdvanceSofty(signals[s](i));
                ASSERT_LE(std::abs(y), ceiling) << "signal " << s << ", sample " << i;
                loudest = std::max(loudest, std::abs(y));
            }
        }
    }
    EXPECT_GT(loudest, 0.99f * ceiling); // the ceiling is reached, not just respected
}

//==============================================================================
TEST(WaveTable, IdentityTableMapsOntoItself)
{
    td::WaveTable table;
    table.InitCustomWaveTable(nullptr, IdentityCurve);
    for (int i = 0; i < td::WaveTable::kSize; ++i)
        ASSERT_EQ(table.GetEntry(i), (i - 512) / 512.0f) << i;
    EXPECT_EQ(table.GetEntry(1024), table.GetEntry(1023));

    // lo is 0 and hi is 1: normalising changes nothing.
    table.NormalizeWavetable();
    for (int i = 0; i < td::WaveTable::kSize; ++i)
        ASSERT_EQ(table.GetEntry(i), (i - 512) / 512.0f) << i;

    // Every input of the table's range comes back, the input itself untouched.
    for (int j = 0; j < 4000; ++j)
    {
        float x = -1.0f + j / 2000.0f;
        const float before = x;
        float y = 0.0f;
        table.AdvanceWaveTableClipped(&x, &y);
        EXPECT_EQ(x, before);
        const float expected = std::min(x, 1023.0f / 512.0f - 1.0f); // flat between the last point and the guard
        ASSERT_NEAR(y, expected, 1e-6f) << x;
    }
}

TEST(WaveTable, NormalisedShaperSpansZeroToOneAndKeepsSigns)
{
    ShaperContext context { 10.0f, 3.0f };
    td::WaveTable table;
    table.InitCustomWaveTable(&context, ShaperCurve);

    std::vector<float> raw;
    for (int i = 0; i < td::WaveTable::kSize; ++i)
        raw.push_back(table.GetEntry(i));
    const float lo = std::abs(*std::min_element(raw.begin(), raw.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    const float hi = std::abs(*std::max_element(raw.begin(), raw.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    ASSERT_GT(hi, lo);

    table.NormalizeWavetable();
    float smallest = 1.0f, largest = 0.0f;
    for (int i = 0; i < td::WaveTable::kSize; ++i)
    {
        const float v = table.GetEntry(i);
        const float expected = raw[size_t(i)] >= 0.0f ? (raw[size_t(i)] - lo) / (hi - lo) : (raw[size_t(i)] + lo) / (hi - lo);
        ASSERT_NEAR(v, expected, 1e-6f) << i;
        ASSERT_TRUE(v == 0.0f || (v > 0.0f) == (raw[size_t(i)] > 0.0f)) << i;
        smallest = std::min(smallest, std::abs(v));
        largest = std::max(largest, std::abs(v));
    }
    EXPECT_EQ(smallest, 0.0f);
    EXPECT_NEAR(largest, 1.0f, 1e-6f);
    // The guard follows the last entry, so the top of the range stays smooth.
    EXPECT_EQ(table.GetEntry(1024), table.GetEntry(1023));

    // A table of one magnitude has no normalisation: it is left as it is.
    td::WaveTable flat;
    flat.InitCustomWaveTable(nullptr, [](void*, float x) { return x < 0.0f ? -0.5f : 0.5f; });
    flat.NormalizeWavetable();
    for (int i = 0; i <= td::WaveTable::kSize; ++i)
        ASSERT_EQ(std::abs(flat.GetEntry(i)), 0.5f) << i;
}
