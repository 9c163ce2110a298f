/*
 * These tests check a four-band parametric EQ block in four ways: its parameter table, its named
 * presets, its sample output, and a double-precision model of its frequency response. Most tests
 * get a block from MakeEq, which applies an audio format at a chosen rate. They then change
 * parameters either with setPreset or with Set followed by Flush, and render with RenderMono or
 * RenderSignal. Finally they inspect parameter values, band records, filter coefficients or
 * samples. Response checks call Settle first so that no glide or gain ramp is still moving. They
 * then compare a long impulse response with ExpectedResponse at a fixed list of frequencies.
 */
#include "DSP/ParamEQ.h"

#include "EffectBlocksFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace td::test::effects;
using td::ParamEQ;

// The block's own default Q; constructor and preset checks compare against it instead of a
// literal.
constexpr double kQ = ParamEQ::kDefaultQ;

// The default rate is 44100; tests that need a different Nyquist limit pass their own rate.
std::unique_ptr<ParamEQ> MakeEq(double rate = 44100.0)
{
    auto eq = std::make_unique<ParamEQ>();
    auto format = Format(rate);
    eq->SetAudioFormat(&format);
    return eq;
}

// Renders silence long enough for every coefficient glide (a queued glide
// after a running one) and the output-gain ramp to finish.
void Settle(ParamEQ& eq)
{
    // This is 16384 zeros rendered as 32 blocks of 512.
    std::vector<float> zeros(16384, 0.0f);
    RenderMono(eq, zeros, 512);
}

std::vector<float> ImpulseResponse(ParamEQ& eq, int length)
{
    std::vector<float> samples(static_cast<size_t>(length), 0.0f);
    // A unit impulse at index 0; after rendering in place, the buffer holds the block's impulse
    // response.
    samples[0] = 1.0f;
    RenderMono(eq, samples, 512);
    return samples;
}

// The composite response the block should have: the product of the bands
// that are not skipped (peak and shelves below 0.5 dB are), times the output
// gain, all in double precision from the parameter values.
std::complex<double> ExpectedResponse(ParamEQ& eq, double frequency, double rate)
{
    // Starts from the linear postgain factor, for example -3 dB gives 10^(-0.15), about 0.708, and
    // multiplies in each band.
    std::complex<double> h = std::pow(10.0, Value(eq, "Postgain") / 20.0);
    for (int b = 0; b < ParamEQ::kNumBands; ++b)
    {
        const std::string n = std::to_string(b);
        const int type = static_cast<int>(Value(eq, "Type" + n));
        const double gain = Value(eq, "Gain" + n);
        // Types 2, 3 and 4 are the gain-dependent bands that fall under the half-decibel skip
        // rule.
        const bool gainType = type == 2 || type == 3 || type == 4;
        // A type above 7 has no formula and is skipped outright. A gain type is skipped when its
        // magnitude is under 0.5 dB, so 0.49 is skipped and 0.5 is kept.
        if (type > 7 || (gainType && std::abs(gain) < 0.5))
            continue;
        // Mirrors the block's Nyquist limit. For example, Freq 20000 at a rate of 32000 is
        // modelled at 0.49 x 32000 = 15680 Hz.
        const double f = std::min(Value(eq, "Freq" + n), 0.49 * rate);
        h *= CookbookQ(type, gain, f, Value(eq, "Q" + n), rate).At(frequency, rate);
    }
    return h;
}

void ExpectResponseMatches(ParamEQ& eq, double rate, double toleranceDb)
{
    Settle(eq);
    // A 32768-sample impulse response.
    const auto ir = ImpulseResponse(eq, 1 << 15);
    // The last probe is 0.45 of the rate, for example 19845 Hz at 44100, so the clamped top of the
    // band is covered.
    for (double f : {30.0, 60.0, 100.0, 250.0, 600.0, 1000.0, 2500.0, 5000.0, 9000.0, 12000.0, 0.45 * rate})
    {
        SCOPED_TRACE(f);
        // Only the magnitude, in dB, is compared; the phase is not checked here.
        const double measured = Db(std::abs(ResponseAt(ir, f, rate)));
        const double expected = Db(std::abs(ExpectedResponse(eq, f, rate)));
        EXPECT_NEAR(measured, expected, toleranceDb);
    }
}

TEST(ParamEQ, ParameterTable)
{
    ParamEQ eq;
    // Active and Postgain come first, followed by four rows for each band.
    std::vector<ParameterRow> rows = {
        {35, 0, "Active", Kind::Bool, 0, 1, 0, 1},
        {6, 0, "Postgain", Kind::Double, -36, 36, 0, 0},
    };
    for (int b = 0; b < 4; ++b)
    {
        const std::string n = std::to_string(b);
        // Each band adds Type, Gain, Q and Freq rows, with the band index as the second field.
        rows.push_back({41, b, "Type" + n, Kind::Int, 0, 8, 4, 1});
        rows.push_back({36, b, "Gain" + n, Kind::Double, -36, 36, 0, 0});
        rows.push_back({38, b, "Q" + n, Kind::Double, 0.019999999552965164, 100, 0.7071067690849304, 0});
        rows.push_back({37, b, "Freq" + n, Kind::Double, 20, 20000, 800, 0});
    }
    ExpectParameterTable(eq, rows);
    EXPECT_EQ(eq.GetBlockType(), td::ParamSource::EQ);
    EXPECT_EQ(eq.GetInputPin(), 0);

    // After construction every band is a neutral peak at 800 Hz.
    for (int b = 0; b < 4; ++b)
    {
        // This is the constructor state, before any format or preset is applied.
        EXPECT_EQ(eq.GetBand(b).type, td::kBQPeak);
        EXPECT_EQ(eq.GetBand(b).frequency, 800.0f);
        EXPECT_EQ(eq.GetBand(b).gainDb, 0.0f);
        EXPECT_EQ(eq.GetBand(b).q, static_cast<float>(kQ));
    }
    // An output gain of 1.0 is the linear form of 0 dB.
    EXPECT_EQ(eq.GetOutputGain(), 1.0f);
}

TEST(ParamEQ, PresetNamesAndTable)
{
    ParamEQ eq;
    // The list is seeded with a stale entry, which shows that getPresetNames replaces the contents
    // instead of appending.
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(eq.getPresetNames(names), td::Ok);
    EXPECT_EQ(names, (std::vector<std::string>{"Off", "Jazz Guitar", "Scooped", "Bright and Loud", "Bass Tilt",
                                               "Airy Vocals"}));
    std::string current;
    // A fresh block reports "Off" before setPreset has ever been called.
    eq.getCurrentPreset(current);
    EXPECT_EQ(current, "Off");

    // Each row lists only the values that preset writes. Off writes only Active, band 3 only gets
    // Gain and Q, and Bass Tilt leaves out band 2's Type and Freq.
    const std::vector<PresetRow> table = {
        {"Off", {{"Active", 0}}},
        {"Jazz Guitar",
         {{"Active", 1}, {"Postgain", 0}, {"Type0", 4}, {"Freq0", 92}, {"Gain0", 2.17}, {"Q0", kQ},
          {"Type1", 4}, {"Freq1", 283.44}, {"Gain1", 4.59}, {"Q1", 0.43840619683265686},
          {"Type2", 0}, {"Freq2", 5000}, {"Gain2", 2.17}, {"Q2", 1.1667261689901351}, {"Gain3", 0}, {"Q3", kQ}}},
        {"Scooped",
         {{"Active", 1}, {"Postgain", 0}, {"Type0", 1}, {"Freq0", 31.11}, {"Gain0", 0}, {"Q0", kQ},
          {"Type1", 4}, {"Freq1", 600}, {"Gain1", -6}, {"Q1", kQ},
          {"Type2", 0}, {"Freq2", 17640}, {"Gain2", 2.17}, {"Q2", 1.7960511934757233}, {"Gain3", 0}, {"Q3", kQ}}},
        {"Bright and Loud",
         {{"Active", 1}, {"Postgain", -3}, {"Type0", 4}, {"Freq0", 3000}, {"Gain0", 6}, {"Q0", kQ},
          {"Type1", 4}, {"Freq1", 600}, {"Gain1", -6}, {"Q1", kQ},
          {"Type2", 3}, {"Freq2", 5000}, {"Gain2", 6}, {"Q2", kQ}, {"Gain3", 0}, {"Q3", kQ}}},
        {"Bass Tilt",
         {{"Active", 1}, {"Postgain", 0}, {"Type0", 2}, {"Freq0", 100}, {"Gain0", 3}, {"Q0", 0.24041630148887635},
          {"Type1", 3}, {"Freq1", 4000}, {"Gain1", -3}, {"Q1", 0.26162950456142425},
          {"Gain2", 0}, {"Q2", kQ}, {"Gain3", 0}, {"Q3", kQ}}},
        {"Airy Vocals",
         {{"Active", 1}, {"Postgain", 0}, {"Type0", 3}, {"Freq0", 5400}, {"Gain0", 5.3}, {"Q0", kQ},
          {"Type1", 1}, {"Freq1", 226}, {"Gain1", 0}, {"Q1", kQ},
          {"Type2", 4}, {"Freq2", 937}, {"Gain2", -5.75}, {"Q2", kQ}, {"Gain3", 0}, {"Q3", kQ}}},
    };
    // The factory gives every preset a fresh 44100 Hz block.
    ExpectPresetTable([] { return MakeEq(44100.0); }, table);
}

TEST(ParamEQ, ScoopedLowPassFollowsTheRate)
{
    const struct
    {
        double rate;
        double expected;
    } cases[] = {{44100, 17640}, {48000, 17640}, {32000, 0.4000000059604645 * 32000}, {96000, 17640}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        auto eq = MakeEq(c.rate);
        eq->setPreset("Scooped");
        EXPECT_DOUBLE_EQ(Value(*eq, "Freq2"), c.expected);
    }
    auto eq = MakeEq(32000);
    eq->setPreset("Scooped");
    // The same 32000 case is checked again against the round figure 12800 (0.4 x 32000), with a
    // small tolerance.
    EXPECT_NEAR(Value(*eq, "Freq2"), 12800.0, 0.001);
}

TEST(ParamEQ, UnknownNamesChangeNothingAndReturnOk)
{
    auto eq = MakeEq();
    ASSERT_EQ(eq->setPreset("Bright and Loud"), td::Ok);
    const auto before = Snapshot(*eq);
    // Changed case, a trailing space, the empty string and an unlisted name are all treated as
    // unknown. setPreset still returns Ok, and neither the values nor the current preset name
    // change.
    for (const char* name : {"bright and loud", "jazz guitar", "OFF", "Hall", "", "Airy Vocals "})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(eq->setPreset(name), td::Ok);
        EXPECT_EQ(Snapshot(*eq), before);
        std::string current;
        eq->getCurrentPreset(current);
        EXPECT_EQ(current, "Bright and Loud");
    }
}

TEST(ParamEQ, OffKeepsBandsAndBassTiltKeepsBandTwo)
{
    auto eq = MakeEq();
    eq->setPreset("Scooped");
    const auto scooped = Snapshot(*eq);
    // Off only clears Active; every band value left by Scooped stays as it was.
    eq->setPreset("Off");
    auto expected = scooped;
    for (auto& entry : expected)
        if (entry.first == "Active")
            entry.second = 0;
    EXPECT_EQ(Snapshot(*eq), expected);

    // Bass Tilt writes no Type2 or Freq2, so band 2 keeps Scooped's low-pass at 17640 and only its
    // gain is set to 0.
    eq->setPreset("Bass Tilt");
    EXPECT_EQ(Value(*eq, "Type2"), 0);
    EXPECT_EQ(Value(*eq, "Freq2"), 17640);
    EXPECT_EQ(Value(*eq, "Gain2"), 0);
}

TEST(ParamEQ, RestoreDefaultSettingsSelectsOff)
{
    auto eq = MakeEq();
    eq->setPreset("Airy Vocals");
    // Restoring defaults acts like selecting Off: Active drops to 0 while the bands keep Airy
    // Vocals' values.
    EXPECT_EQ(eq->RestoreDefaultSettings(), td::Ok);
    std::string current;
    eq->getCurrentPreset(current);
    EXPECT_EQ(current, "Off");
    EXPECT_EQ(Value(*eq, "Active"), 0);
    EXPECT_EQ(Value(*eq, "Freq2"), 937); // the bands stay
}

TEST(ParamEQ, ChunkRoundTripThroughAChain)
{
    // The chain is saved and reloaded; block 0 of the reloaded chain must come back as a ParamEQ.
    auto loaded = ExpectChainRoundTrip(td::ParamSource::EQ, "Bass Tilt");
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(dynamic_cast<ParamEQ*>(loaded->GetBlock(0)), nullptr);
}

TEST(ParamEQ, InactiveUntilAPresetIsFlushed)
{
    auto eq = MakeEq();
    // Active is 0 after construction, so the first render must leave the noise bit-identical. Jazz
    // Guitar then sets Active to 1.
    auto noise = Noise(4096, 0.5f, 1);
    auto out = noise;
    RenderMono(*eq, out, 512);
    EXPECT_EQ(out, noise);

    eq->setPreset("Jazz Guitar");
    out = noise;
    RenderMono(*eq, out, 512);
    EXPECT_NE(out, noise);
}

TEST(ParamEQ, CompositeResponsePerPresetMatchesTheSectionProduct)
{
    // Every listed preset is checked at three rates.
    for (double rate : {32000.0, 44100.0, 48000.0})
        for (const auto& preset : ParamEQ::GetPresetList())
        {
            SCOPED_TRACE(preset + " at " + std::to_string(rate));
            auto eq = MakeEq(rate);
            eq->setPreset(preset);
            // Off leaves the block inactive, so the output must be exactly the impulse instead of
            // a modelled response.
            if (preset == "Off")
            {
                // Inactive: the impulse comes back untouched.
                Settle(*eq);
                const auto ir = ImpulseResponse(*eq, 64);
                EXPECT_EQ(ir[0], 1.0f);
                for (size_t i = 1; i < ir.size(); ++i)
                    EXPECT_EQ(ir[i], 0.0f);
                continue;
            }
            ExpectResponseMatches(*eq, rate, 0.05);
        }
}

// Each case gives a band type, a gain and whether band 0 is expected to be bypassed. Types 0 and 1
// are never bypassed by gain, even at 0 dB, and type 8 always is.
TEST(ParamEQ, GainBelowHalfADecibelBypassesPeakAndShelfBands)
{
    const struct
    {
        int type;
        double gain;
        bool bypassed;
    } cases[] = {
        {4, 0.49, true},  {4, -0.49, true}, {4, 0.5, false}, {4, -0.5, false}, {2, 0.49, true},
        {3, -0.3, true},  {2, 0.5, false},  {0, 0.0, false}, {1, 0.0, false}, {0, 0.2, false},
        {8, 6.0, true}, // no filter formula: passes unchanged
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("type " + std::to_string(c.type) + " gain " + std::to_string(c.gain));
        auto eq = MakeEq();
        Set(*eq, "Active", 1);
        Set(*eq, "Type0", c.type);
        Set(*eq, "Freq0", 1000);
        Set(*eq, "Gain0", c.gain);
        Flush(*eq);
        EXPECT_EQ(eq->IsBandBypassed(0), c.bypassed);
        // Bands 1 to 3 keep the constructor's 0 dB peak, so the half-decibel rule bypasses them.
        for (int b = 1; b < 4; ++b)
            EXPECT_TRUE(eq->IsBandBypassed(b));
        Settle(*eq);
        const auto noise = Noise(2048, 0.5f, 7);
        auto out = noise;
        RenderMono(*eq, out, 256);
        if (c.bypassed)
            EXPECT_EQ(out, noise);
        else
        {
            EXPECT_NE(out, noise);
            // With one band active, the model is held to 0.02 dB.
            ExpectResponseMatches(*eq, 44100.0, 0.02);
        }
    }
}

TEST(ParamEQ, PostgainZeroLeavesSamplesAndChangesRampInBlocks)
{
    auto eq = MakeEq();
    Set(*eq, "Active", 1);
    for (int b = 0; b < 4; ++b)
        Set(*eq, "Gain" + std::to_string(b), 0);
    Flush(*eq);
    const auto noise = Noise(1024, 1.0f, 3);
    auto out = noise;
    RenderMono(*eq, out, 512);
    // With all bands at 0 dB and Postgain 0, the samples pass bit-identical and the gain stays
    // exactly 1.
    EXPECT_EQ(out, noise);
    EXPECT_EQ(eq->GetOutputGain(), 1.0f);

    // -6 dB: the factor moves over floor(|delta| * 22050) samples, by whole
    // blocks.
    Set(*eq, "Postgain", -6);
    // The target is 10^(-0.3), about 0.5012. That gives rampSamples = floor(0.4988 x 22050) =
    // 10998 and a step of about -4.54e-5 per sample.
    const float target = std::pow(10.0f, -6.0f / 20.0f + 1e-12f);
    const int rampSamples = static_cast<int>((1.0f - target) * 22050.0f);
    const float step = (target - 1.0f) / static_cast<float>(rampSamples);
    std::vector<float> block(441, 0.25f);
    RenderMono(*eq, block, 441);
    // One 441-sample block moves the gain by 441 steps, to about 0.980.
    EXPECT_NEAR(eq->GetOutputGain(), 1.0f + 441 * step, 1e-6);
    // Every sample of the block is scaled by the same factor, the one GetOutputGain reports after
    // the block.
    for (float s : block)
        EXPECT_FLOAT_EQ(s, 0.25f * eq->GetOutputGain()); // one gain for the whole block
    int rendered = 441;
    // Renders whole 441-sample blocks until at least 10998 samples have passed, which takes 25
    // blocks or 11025 samples, so the ramp has ended.
    while (rendered < rampSamples)
    {
        std::vector<float> more(441, 0.0f);
        RenderMono(*eq, more, 441);
        rendered += 441;
    }
    EXPECT_NEAR(eq->GetOutputGain(), target, 1e-5);
}

TEST(ParamEQ, RateChangeRecomputesAtOnceAndTheSameRateDoesNothing)
{
    auto eq = MakeEq(44100);
    eq->setPreset("Jazz Guitar");
    Settle(*eq);

    // Switching to 48000 recomputes the coefficients at once. They must match, bit for bit, a
    // Biquad built directly from the band record at the new rate.
    auto format = Format(48000);
    eq->SetAudioFormat(&format);
    EXPECT_EQ(eq->GetAppliedSampleRate(), 48000.0f);
    for (int b = 0; b < 4; ++b)
    {
        SCOPED_TRACE(b);
        const auto& band = eq->GetBand(b);
        td::Biquad direct;
        direct.InitBiquadQ(band.type, band.gainDb, band.frequency, band.q, 48000.0f);
        EXPECT_EQ(eq->GetBandFilter(b).GetB0(), direct.GetB0());
        EXPECT_EQ(eq->GetBandFilter(b).GetA1(), direct.GetA1());
        EXPECT_EQ(eq->GetBandFilter(b).GetA2(), direct.GetA2());
    }

    // A glide in progress is left alone by the same rate.
    Set(*eq, "Freq0", 200);
    Flush(*eq);
    std::vector<float> one(64, 0.0f);
    RenderMono(*eq, one, 64);
    const float midGlide = eq->GetBandFilter(0).GetA1();
    // Passing the same rate again must not restart or jump the glide.
    eq->SetAudioFormat(&format);
    EXPECT_EQ(eq->GetBandFilter(0).GetA1(), midGlide);
    td::AudioFormat reported;
    EXPECT_EQ(eq->GetAudioFormat(&reported), td::Ok);
    EXPECT_EQ(reported.m_sampleRate, 48000.0);
    // The reported block size is the 512 that Format supplied along with the rate.
    EXPECT_EQ(reported.m_blockSize, 512);
}

// The band frequency is kept below the running rate's Nyquist; the band
// record keeps the asked value, so a higher rate gets it back.
TEST(ParamEQ, BandFrequencyStaysBelowNyquistAndCoefficientsStayFinite)
{
    // Coefficients computed at construction are valid before any format.
    ParamEQ fresh;
    // Even without a format, the coefficients are finite and the DC gain is 0 dB, which means H(1)
    // = (b0+b1+b2)/(1+a1+a2) = 1.
    for (int b = 0; b < 4; ++b)
    {
        const auto& f = fresh.GetBandFilter(b);
        for (float v : {f.GetB0(), f.GetB1(), f.GetB2(), f.GetA1(), f.GetA2()})
            EXPECT_TRUE(std::isfinite(v));
        EXPECT_FLOAT_EQ(f.GetB0() + f.GetB1() + f.GetB2(), 1.0f + f.GetA1() + f.GetA2()); // 0 dB at DC
    }
    EXPECT_EQ(fresh.GetAppliedSampleRate(), 44100.0f);

    // At each of these rates, 20000 Hz lies above Nyquist (4000, 11025 and 16000). Q 0.02 and gain
    // 36 are the extreme ends of their ranges.
    for (double rate : {8000.0, 22050.0, 32000.0})
        for (int type : {0, 1, 2, 3, 4})
        {
            SCOPED_TRACE(std::to_string(rate) + " type " + std::to_string(type));
            auto eq = MakeEq(rate);
            Set(*eq, "Active", 1);
            Set(*eq, "Type0", type);
            Set(*eq, "Freq0", 20000);
            Set(*eq, "Q0", 0.02);
            Set(*eq, "Gain0", 36);
            Flush(*eq);
            Settle(*eq);
            // The band record keeps the requested 20000 even though the filter runs at a lower
            // frequency.
            EXPECT_EQ(eq->GetBand(0).frequency, 20000.0f);
            const auto& f = eq->GetBandFilter(0);
            for (float v : {f.GetB0(), f.GetB1(), f.GetB2(), f.GetA1(), f.GetA2()})
                EXPECT_TRUE(std::isfinite(v));
            // |a2| <= 1 is a necessary condition for a stable biquad.
            EXPECT_LE(std::abs(f.GetA2()), 1.0f);
            auto noise = Noise(8192, 1.0f, 5);
            RenderMono(*eq, noise, 512);
            for (float s : noise)
                ASSERT_TRUE(std::isfinite(s));
        }

    // At 48000, 20000 Hz is below Nyquist again, so the coefficients must equal a direct low-pass
    // at the kept 20000 Hz.
    auto eq = MakeEq(32000);
    Set(*eq, "Active", 1);
    Set(*eq, "Type0", 0);
    Set(*eq, "Freq0", 20000);
    Flush(*eq);
    auto format = Format(48000);
    eq->SetAudioFormat(&format);
    td::Biquad direct;
    direct.InitBiquadQ(td::kBQLowpass, 0.0f, 20000.0f, static_cast<float>(kQ), 48000.0f);
    EXPECT_EQ(eq->GetBandFilter(0).GetB0(), direct.GetB0());
    EXPECT_EQ(eq->GetBandFilter(0).GetA1(), direct.GetA1());
}

// Channels past the second pass untouched; the first two are filtered with
// their own state, exactly as in a stereo buffer.
TEST(ParamEQ, ChannelsPastTheSecondPassUntouched)
{
    auto stereo = MakeEq();
    auto wide = MakeEq();
    stereo->setPreset("Bright and Loud");
    wide->setPreset("Bright and Loud");
    std::vector<std::vector<float>> two{Noise(4096, 0.5f, 11), Noise(4096, 0.5f, 12)};
    std::vector<std::vector<float>> four{two[0], two[1], Noise(4096, 0.5f, 13), Noise(4096, 0.5f, 14)};
    const auto third = four[2];
    const auto fourth = four[3];
    // Both blocks are rendered in 441-sample blocks, so the only difference between them is the
    // channel count.
    RenderSignal(*stereo, two, 441);
    RenderSignal(*wide, four, 441);
    // The first two channels of the four-channel run must match the stereo run exactly, so
    // channels 2 and 3 do not disturb their state.
    EXPECT_EQ(four[0], two[0]);
    EXPECT_EQ(four[1], two[1]);
    EXPECT_EQ(four[2], third);
    EXPECT_EQ(four[3], fourth);
}
} // namespace
