/*
 * Tests FbxDist through its parameters and the state getters it exposes: the parameter and preset
 * tables, how "Distortion Filtering", "Distortion Gain" and "Distortion Asymmetry" become biquad
 * coefficients, a shaper table and fuzz settings, and how rendering treats presets, resets, silent
 * passes and extra channels. Most tests build a block with MakeDist, change values with Set and
 * call Flush before reading the block's state. That state is then compared bit for bit with
 * coefficients built here from the same calls and arguments. Audio tests render through RenderMono
 * or RenderSignal in fixed-size blocks, 441 samples in most, and compare against a model or a
 * second block.
 */
#include "DSP/FbxDist.h"

#include "DSP/DSPUtilities.h"
#include "EffectBlocksFixture.h"

#include <gtest/gtest.h>

#include <utility>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace td::test::effects;
using td::FbxDist;

// Gives the block a real format first, since the coefficient tests below expect values computed
// for the rate passed here.
std::unique_ptr<FbxDist> MakeDist(double rate = 44100.0)
{
    auto dist = std::make_unique<FbxDist>();
    auto format = Format(rate);
    dist->SetAudioFormat(&format);
    return dist;
}

// Gain at the Nyquist frequency of a section's coefficients (a high shelf's
// full gain there).
double NyquistGainDb(const td::Biquad& b)
{
    // Evaluates the transfer function at z = -1, where z^-1 = -1 and z^-2 = 1, so numerator and
    // denominator reduce to alternating sums; a +6 dB shelf gives about 6 here.
    const double num = static_cast<double>(b.GetB0()) - b.GetB1() + b.GetB2();
    const double den = 1.0 - b.GetA1() + b.GetA2();
    return Db(std::abs(num / den));
}

// Exact equality, not a tolerance: the block must reach its coefficients through the same init
// call with the same float arguments.
void ExpectSameCoefficients(const td::Biquad& a, const td::Biquad& b)
{
    EXPECT_EQ(a.GetB0(), b.GetB0());
    EXPECT_EQ(a.GetB1(), b.GetB1());
    EXPECT_EQ(a.GetB2(), b.GetB2());
    EXPECT_EQ(a.GetA1(), b.GetA1());
    EXPECT_EQ(a.GetA2(), b.GetA2());
}

TEST(FbxDist, ParameterTable)
{
    FbxDist dist;
    ExpectParameterTable(dist, {
                                   {35, 0, "Distortion Active", Kind::Bool, 0, 1, 0, 0},
                                   {16, 0, "Distortion Gain", Kind::Double, 0, 11, 1, 0},
                                   {17, 0, "Distortion Filtering", Kind::Double, 0, 1, 0.5, 0},
                                   {18, 0, "Distortion Asymmetry", Kind::Double, 0, 1, 0.2, 0},
                                   {39, 0, "Distortion Mode", Kind::Int, 0, 1, 0, 1},
                               });
    EXPECT_EQ(dist.GetBlockType(), td::ParamSource::Distortion);
    EXPECT_EQ(dist.GetMode(), FbxDist::kModeOverdrive);
    std::string current;
    dist.getCurrentPreset(current);
    EXPECT_EQ(current, "Off");
    td::AudioFormat untouched;
    untouched.m_sampleRate = 1234;
    // GetAudioFormat returns Ok without writing into the struct: the 1234 set beforehand survives.
    EXPECT_EQ(dist.GetAudioFormat(&untouched), td::Ok);
    EXPECT_EQ(untouched.m_sampleRate, 1234);
}

TEST(FbxDist, PresetNamesAndTable)
{
    FbxDist dist;
    std::vector<std::string> names;
    dist.getPresetNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Off", "Overdrive", "Fuzz"}));
    // Presets touch only "Distortion Active" and "Distortion Mode", which is why the next test
    // finds gain, tone and asymmetry unchanged.
    ExpectPresetTable([] { return MakeDist(); },
                      {
                          {"Off", {{"Distortion Active", 0}}},
                          {"Overdrive", {{"Distortion Active", 1}, {"Distortion Mode", 0}}},
                          {"Fuzz", {{"Distortion Active", 1}, {"Distortion Mode", 1}}},
                      });
}

TEST(FbxDist, PresetsKeepGainToneAndAsymmetryAndScheduleAFuzzReset)
{
    auto dist = MakeDist();
    Set(*dist, "Distortion Gain", 7);
    Set(*dist, "Distortion Filtering", 0.3);
    Set(*dist, "Distortion Asymmetry", 0.9);
    for (const char* preset : {"Fuzz", "Overdrive", "Off", "Fuzz"})
    {
        SCOPED_TRACE(preset);
        EXPECT_EQ(dist->setPreset(preset), td::Ok);
        // Every preset, including reselecting one, schedules a reset, and the next render clears
        // the flag.
        EXPECT_TRUE(dist->IsResetPending());
        EXPECT_EQ(Value(*dist, "Distortion Gain"), 7);
        EXPECT_EQ(Value(*dist, "Distortion Filtering"), 0.3);
        EXPECT_EQ(Value(*dist, "Distortion Asymmetry"), 0.9);
        std::vector<float> block(64, 0.0f);
        // A 64-sample render of silence is enough to consume the pending reset.
        RenderMono(*dist, block, 64);
        EXPECT_FALSE(dist->IsResetPending());
    }
    // The loop ended on "Fuzz", so the mode follows the last preset chosen.
    EXPECT_EQ(dist->GetMode(), FbxDist::kModeFuzz);

    // The fuzz restarts from clean state: after loud noise, selecting the
    // preset again makes silence come out as silence at once.
    auto noise = Noise(4410, 1.0f, 61);
    RenderMono(*dist, noise, 441);
    std::vector<float> zeros(441, 0.0f);
    RenderMono(*dist, zeros, 441);
    // Without a reset, 441 samples of silence after loud noise still carry the filters' state.
    EXPECT_NE(zeros, std::vector<float>(441, 0.0f)); // the filters ring on
    dist->setPreset("Fuzz");
    std::fill(zeros.begin(), zeros.end(), 0.0f);
    RenderMono(*dist, zeros, 441);
    // Reselecting "Fuzz" schedules a reset, so the same silence now comes out exactly zero.
    EXPECT_EQ(zeros, std::vector<float>(441, 0.0f));
}

TEST(FbxDist, UnknownNamesReturnNotFound)
{
    auto dist = MakeDist();
    dist->setPreset("Overdrive");
    const auto before = Snapshot(*dist);
    // Lookup is case-sensitive and the empty name is rejected like any unknown one; neither
    // parameters nor the current preset name change.
    for (const char* name : {"overdrive", "FUZZ", "Hall", ""})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(dist->setPreset(name), td::NotFound);
        EXPECT_EQ(Snapshot(*dist), before);
        std::string current;
        dist->getCurrentPreset(current);
        EXPECT_EQ(current, "Overdrive");
    }
}

TEST(FbxDist, RestoreDefaultSettings)
{
    auto dist = MakeDist();
    dist->setPreset("Fuzz");
    Set(*dist, "Distortion Gain", 9);
    Set(*dist, "Distortion Filtering", 0.8);
    // Gain and Active go back to their table defaults while Filtering keeps 0.8, so the restore
    // does not cover every parameter.
    EXPECT_EQ(dist->RestoreDefaultSettings(), td::Ok);
    EXPECT_EQ(Value(*dist, "Distortion Gain"), 1);
    EXPECT_EQ(Value(*dist, "Distortion Active"), 0);
    EXPECT_EQ(Value(*dist, "Distortion Filtering"), 0.8);
    std::string current;
    dist->getCurrentPreset(current);
    EXPECT_EQ(current, "Off");
}

TEST(FbxDist, ChunkRoundTripThroughAChain)
{
    auto loaded = ExpectChainRoundTrip(td::ParamSource::Distortion, "Fuzz");
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(dynamic_cast<FbxDist*>(loaded->GetBlock(0)), nullptr);
}

// "Distortion Filtering" sets the overdrive's high shelf (-6 ... +6 dB at
// 3200 Hz, at the running rate) and the fuzz bands.
TEST(FbxDist, ToneTable)
{
    const struct
    {
        double filtering;
        double shelfDb;
        float bass, mid, treble;
    } table[] = {
        {0.0, -6, 80, 160, 320},
        {0.25, -3, 120, 240, 480},
        {0.5, 0, 160, 320, 640},
        {0.75, 3, 240, 480, 960},
        {1.0, 6, 320, 640, 1280},
    };
    // Each row runs at two rates, so a value computed for the wrong rate fails at 48000.
    for (double rate : {44100.0, 48000.0})
        for (const auto& row : table)
        {
            SCOPED_TRACE(std::to_string(rate) + " filtering " + std::to_string(row.filtering));
            auto dist = MakeDist(rate);
            Set(*dist, "Distortion Filtering", row.filtering);
            Flush(*dist);
            td::Biquad shelf;
            // The shelf is built at the running rate: filtering 0.25 gives -3 dB, a linear map of
            // 0...1 onto -6...+6 dB.
            shelf.InitHighshelfQ(static_cast<float>(row.shelfDb), 3200.0f, 0.7071067690849304f,
                                 static_cast<float>(rate));
            for (int c = 0; c < 2; ++c)
            {
                SCOPED_TRACE(c);
                const auto& record = dist->GetChannelRecord(c);
                ExpectSameCoefficients(record.highShelf, shelf);
                EXPECT_NEAR(NyquistGainDb(record.highShelf), row.shelfDb, 0.01);

                // The overdrive's own filters stay computed for 44100 Hz.
                td::Biquad lowpass;
                // Unlike the shelf, this lowpass and the one-pole below use 44100 Hz even when the
                // block runs at 48000.
                lowpass.InitLowpassWidth(15000.0f, 2.0f, 44100.0f);
                ExpectSameCoefficients(record.lowpass, lowpass);
                td::OnePole onePole;
                td::setOnePoleFrq(&onePole, 720.4f, 44100.0f);
                // One 720.4 Hz one-pole coefficient serves both the split filter and the output
                // smoother.
                EXPECT_EQ(record.splitCoefficient, onePole.m_coefficient);
                EXPECT_EQ(record.outputCoefficient, onePole.m_coefficient);

                const auto& fuzz = dist->GetFuzz().GetChannel(c);
                const float bands[3] = {row.bass, row.mid, row.treble};
                for (int slot = 0; slot < 3; ++slot)
                {
                    SCOPED_TRACE(slot);
                    td::Biquad band;
                    // Fuzz bands follow the rows: 80, 120, 160, 240, 320 Hz for the bass slot,
                    // with mid and treble at twice and four times that.
                    band.InitBiquadQ(td::kBQLowpass, 0.0f, bands[slot], 0.70710677f, static_cast<float>(rate));
                    ExpectSameCoefficients(fuzz.GetSlotFilter(slot), band);
                    // Example: bass 160 Hz at 44100 gives K = sin(160 / 5 / 44100 * pi), about
                    // 0.00228.
                    EXPECT_FLOAT_EQ(fuzz.GetSlotClipper(slot).GetK(),
                                    std::sin(bands[slot] / 5.0f / static_cast<float>(rate) * 3.1415927f));
                }
            }
        }
}

TEST(FbxDist, FormatChangeReturnsTheFuzzBandsToTheirSetUp)
{
    auto dist = MakeDist(44100);
    // Filtering 0 sets the bass slot to 80 Hz before the format changes.
    Set(*dist, "Distortion Filtering", 0.0);
    Flush(*dist);
    // One channel at 48000 Hz, to check both the channel count and the rate the fuzz picks up.
    auto format = Format(48000, 256, 1);
    dist->SetAudioFormat(&format);
    EXPECT_EQ(dist->GetChannelCount(), 1);
    td::Biquad bass;
    bass.InitBiquadQ(td::kBQLowpass, 0.0f, 160.0f, 0.70710677f, 48000.0f);
    // The bass slot is back at 160 Hz, the band for filtering 0.5, not the 80 Hz chosen above;
    // channel 1 is still present after the one-channel format.
    ExpectSameCoefficients(dist->GetFuzz().GetChannel(1).GetSlotFilter(0), bass);
    EXPECT_EQ(dist->GetFuzz().GetChannel(0).GetSampleRate(), 48000.0f);
}

// The shaper's table for the default settings: 4 dB of drive, asymmetry
// divisor 1.8, normalised.
TEST(FbxDist, ShaperTableFollowsGainAndAsymmetry)
{
    const struct
    {
        double gain, asymmetry;
    } cases[] = {{1, 0.2}, {0, 0}, {11, 1}, {5.5, 0.5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.gain) + " / " + std::to_string(c.asymmetry));
        auto dist = MakeDist();
        Set(*dist, "Distortion Gain", c.gain);
        Set(*dist, "Distortion Asymmetry", c.asymmetry);
        Flush(*dist);
        // Gain maps 0...11 onto 0...44 dB of drive: gain 1 gives 10^0.2, about 1.585 (4 dB), and
        // gain 11 gives 10^2.2, about 158.5.
        const double drive = std::pow(10.0, c.gain / 11.0 * 44.0 / 20.0);
        // Asymmetry 0.2 gives 1.8 and asymmetry 1 gives 5; only negative inputs are divided.
        const double divisor = 1.0 + 4.0 * c.asymmetry;
        auto curve = [&](double x) {
            double y = drive * x;
            if (y < 0)
                y /= divisor;
            return 2.0 / kPi * std::atan(y);
        };
        // Entry i stands for x = (i - 512) / 512, so the ends are -1 and 1 - 1/512; dividing by
        // the larger end magnitude scales the table's peak to 1.
        const double hi = std::abs(curve(-1.0)) > std::abs(curve(1.0 - 1.0 / 512)) ? std::abs(curve(-1.0))
                                                                                    : std::abs(curve(1.0 - 1.0 / 512));
        const auto& table = dist->GetShaperTable();
        // Every seventh entry keeps the check short while still reaching both halves and the ends.
        for (int i = 0; i < 1024; i += 7)
            ASSERT_NEAR(table.GetEntry(i), curve((i - 512) / 512.0) / hi, 2e-6) << i;
        // The fuzz gain uses 48 dB over the same 0...11 range: gain 11 gives 10^2.4, about 251.
        EXPECT_NEAR(dist->GetFuzz().GetGain(), std::pow(10.0, c.gain * 48.0 / 11.0 / 20.0), 1e-4);
    }
}

TEST(FbxDist, AsymmetryZeroShapesSymmetrically)
{
    auto dist = MakeDist();
    Set(*dist, "Distortion Asymmetry", 0);
    Set(*dist, "Distortion Gain", 8);
    dist->setPreset("Overdrive");
    Flush(*dist);
    const auto& table = dist->GetShaperTable();
    // Entry 512 is x = 0, which the atan curve maps to exactly zero.
    EXPECT_EQ(table.GetEntry(512), 0.0f);
    for (int k = 1; k < 512; ++k)
        ASSERT_EQ(table.GetEntry(512 + k), -table.GetEntry(512 - k)) << k;

    // An odd system: the negated input gives the negated output.
    auto mirror = MakeDist();
    Set(*mirror, "Distortion Asymmetry", 0);
    Set(*mirror, "Distortion Gain", 8);
    mirror->setPreset("Overdrive");
    // 0.2 s of a 220 Hz sine at 0.8, loud enough to drive the shaper well into its curve.
    auto signal = Sine(8820, 220, 44100, 0.8);
    auto negated = signal;
    for (auto& s : negated)
        s = -s;
    RenderMono(*dist, signal, 441);
    RenderMono(*mirror, negated, 441);
    double largest = 0;
    for (size_t i = 0; i < signal.size(); ++i)
    {
        ASSERT_NEAR(negated[i], -signal[i], 1e-5) << i;
        largest = std::max(largest, std::abs(static_cast<double>(signal[i])));
    }
    // Guards against both outputs being near silent, which would make the mirror check pass
    // trivially.
    EXPECT_GT(largest, 0.3);

    // Asymmetry 1 divides the negative half's drive by five.
    Set(*dist, "Distortion Asymmetry", 1);
    Flush(*dist);
    const double drive = std::pow(10.0, 8.0 / 11.0 * 44.0 / 20.0);
    for (int k = 16; k < 512; k += 16)
    {
        const double x = k / 512.0;
        // With divisor 5, ratio = -atan(drive x / 5) / atan(drive x); at small x it tends to -1/5.
        const double ratio = table.GetEntry(512 - k) / table.GetEntry(512 + k);
        EXPECT_NEAR(ratio, -std::atan(drive * x / 5) / std::atan(drive * x), 1e-5) << k;
    }
}

// The overdrive, sample by sample, with the shaper lookup clamped to the
// table (or not, to show what the clamp prevents).
std::vector<float> OverdriveModel(const FbxDist& dist, const std::vector<float>& input, bool clampLookup)
{
    // The model copies channel 0's coefficients and clears the biquads' state, so it starts where
    // a fresh block does.
    const auto& record = dist.GetChannelRecord(0);
    float s1 = 0, s2 = 0;
    td::Biquad shelf = record.highShelf;
    td::Biquad lowpass = record.lowpass;
    shelf.Reset();
    lowpass.Reset();
    std::vector<float> out(input.size());
    for (size_t i = 0; i < input.size(); ++i)
    {
        const float x = input[i];
        // s1 is a one-pole lowpass of the input; h below is what the lowpass leaves out.
        s1 += record.splitCoefficient * (x - s1);
        float h = x - s1;
        if (clampLookup)
            h = std::min(std::max(h, -1.0f), 0.99999988f);
        float shaped = 0;
        dist.GetShaperTable().AdvanceWaveTableClipped(&h, &shaped);
        // The dry input and the shaped signal are averaged and clipped to full scale before the
        // output smoother.
        const float y = std::min(std::max((x + shaped) * 0.5f, -1.0f), 1.0f);
        s2 += record.outputCoefficient * (y - s2);
        out[i] = s2;
    }
    // The biquads run in 441-sample chunks, matching the chunk size the block is rendered with
    // below.
    for (size_t start = 0; start < out.size(); start += 441)
    {
        const int n = static_cast<int>(std::min<size_t>(441, out.size() - start));
        shelf.ApplyBQ(out.data() + start, n);
        lowpass.ApplyBQ(out.data() + start, n);
    }
    return out;
}

TEST(FbxDist, FullScaleSquareWaveDoesNotWrapTheShaperTable)
{
    // Moderate and maximal gain at 0.95, and a full-scale square at gain 1.
    for (const auto& [gain, level] : {std::pair{1.0, 0.95f}, std::pair{11.0, 0.95f}, std::pair{1.0, 1.0f}})
    {
        SCOPED_TRACE(gain);
        SCOPED_TRACE(level);
        auto dist = MakeDist();
        Set(*dist, "Distortion Gain", gain);
        dist->setPreset("Overdrive");
        Flush(*dist);

        std::vector<float> square(8820);
        for (size_t i = 0; i < square.size(); ++i)
            square[i] = (i / 100) % 2 == 0 ? level : -level;
        const auto clamped = OverdriveModel(*dist, square, true);
        const auto wrapped = OverdriveModel(*dist, square, false);
        auto out = square;
        RenderMono(*dist, out, 441);

        double worstClamped = 0, worstWrapped = 0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            worstClamped = std::max(worstClamped, std::abs(static_cast<double>(out[i] - clamped[i])));
            worstWrapped = std::max(worstWrapped, std::abs(static_cast<double>(out[i] - wrapped[i])));
        }
        EXPECT_LT(worstClamped, 1e-6);
        // Proves the square really drives the lookup past the table, so the clamped match above is
        // not trivial.
        EXPECT_GT(worstWrapped, 0.05); // the unclamped lookup would click

        // Each edge rises (falls) without the dip a wrapped lookup causes:
        // the first samples after an edge move towards the new level.
        for (size_t edge = 200; edge + 6 < out.size(); edge += 200)
            for (size_t i = edge + 1; i < edge + 6; ++i)
                EXPECT_GT(out[i] - out[i - 1], 0.0f) << i;
    }
}

TEST(FbxDist, SilentPassLeavesTheBufferAlone)
{
    auto dist = MakeDist();
    dist->setPreset("Overdrive");
    Flush(*dist);
    juce::AudioBuffer<float> buffer(2, 441);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 441; ++i)
            buffer.setSample(c, i, 0.5f * std::sin(i * 0.1f));
    juce::AudioBuffer<float> copy(buffer);
    // A silent pass must leave the distortion's input bit-identical; the plain render that follows
    // shows the same settings do change it.
    int flags = td::RenderAudio | td::RenderSilent;
    dist->Process(td::Time(), flags, buffer);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 441; ++i)
            ASSERT_EQ(buffer.getSample(c, i), copy.getSample(c, i));
    flags = td::RenderAudio;
    dist->Process(td::Time(), flags, buffer);
    EXPECT_NE(buffer.getSample(0, 100), copy.getSample(0, 100));
}

TEST(FbxDist, ChannelsPastTheSecondPassUntouched)
{
    for (const char* preset : {"Overdrive", "Fuzz"})
    {
        SCOPED_TRACE(preset);
        auto stereo = MakeDist();
        auto wide = MakeDist();
        stereo->setPreset(preset);
        wide->setPreset(preset);
        // Fixed seeds make the first two channels identical in both blocks.
        std::vector<std::vector<float>> two{Noise(4410, 0.8f, 71), Noise(4410, 0.8f, 72)};
        std::vector<std::vector<float>> three{two[0], two[1], Noise(4410, 0.8f, 73)};
        const auto third = three[2];
        RenderSignal(*stereo, two, 441);
        RenderSignal(*wide, three, 441);
        EXPECT_EQ(three[0], two[0]);
        EXPECT_EQ(three[1], two[1]);
        // The third channel comes back bit-identical, and the first two match the stereo block
        // exactly.
        EXPECT_EQ(three[2], third);
    }
}
} // namespace
