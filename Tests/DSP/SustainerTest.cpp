#include "DSP/Sustainer.h"

#include "Core/DebugLog.h"
#include "EffectBlocksFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace td::test::effects;
using td::ParamSource;
using td::Sustainer;

std::unique_ptr<Sustainer> MakeBlock(ParamSource type, double rate = 44100.0, int blockSize = 441)
{
    auto block = std::make_unique<Sustainer>(type);
    auto format = Format(rate, blockSize);
    block->SetAudioFormat(&format);
    return block;
}

std::vector<ParameterRow> ExpectedTable(bool master)
{
    return {
        {35, 0, "Sustainer Active", Kind::Bool, 0, 1, 0, 1},
        {20, 0, "Sustainer Pregain", Kind::Double, 0, 48, 0, 0},
        {21, 0, "Sustainer Threshold", Kind::Double, -48, 6, 0, 0},
        {22, 0, "Sustainer Ratio", Kind::Double, 1, 50, 2, 0},
        {23, 0, "Sustainer Attack", Kind::Double, 1, 2000, 30, 0},
        {24, 0, "Sustainer Release", Kind::Double, 1, 5000, 130, 0},
        {25, 0, "Sustainer Postgain", Kind::Double, -24, 24, 0, 0},
        {26, 0, "Sustainer Attenuation", Kind::Double, -32, 0, 0, 0},
        {27, 0, "Sustainer Clip", Kind::Int, 1, 2, master ? 2.0 : 1.0, 1},
    };
}

struct DynamicsPreset
{
    ParamSource variant;
    std::string name;
    double threshold, ratio, attack, release;
    int clip;
};

// Values given in single precision are compared as the widened floats.
const std::vector<DynamicsPreset>& Presets()
{
    static const std::vector<DynamicsPreset> presets = {
        {ParamSource::Limiter, "Soft", -0.009999999776482582, 50, 5, 25, 2},
        {ParamSource::Limiter, "Hard", -0.009999999776482582, 50, 2, 10, 2},
        {ParamSource::Compressor, "Working Joe", -6, 3, 30, 185, 1},
        {ParamSource::Compressor, "Normalizer", 0, 48.25, 466.8500061035156, 5000, 1},
        {ParamSource::Compressor, "Hot Tubes", 6, 1, 29.920000076293945, 42.689998626708984, 1},
        {ParamSource::Compressor, "Sustainer", -0.6000000238418579, 36.400001525878906, 27.049999237060547,
         200.2899932861328, 1},
    };
    return presets;
}

float DbToLinear(double db)
{
    return std::pow(10.0f, static_cast<float>(db) / 20.0f + 1e-12f);
}

double Meter(Sustainer& block)
{
    return block.GetMeter()->getValue();
}

TEST(Sustainer, ParameterTables)
{
    for (bool master : {false, true})
    {
        SCOPED_TRACE(master ? "master" : "track");
        Sustainer block(master ? ParamSource::Limiter : ParamSource::Compressor);
        ExpectParameterTable(block, ExpectedTable(master));
        EXPECT_EQ(block.GetBlockType(), master ? ParamSource::Limiter : ParamSource::Compressor);
        EXPECT_EQ(block.IsMaster(), master);
        std::string current;
        block.getCurrentPreset(current);
        EXPECT_EQ(current, "Off");
    }
}

TEST(Sustainer, PresetNamesAndTable)
{
    std::vector<std::string> names{"stale"};
    Sustainer track(ParamSource::Compressor);
    track.getPresetNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Off", "Working Joe", "Normalizer", "Hot Tubes", "Sustainer"}));
    Sustainer master(ParamSource::Limiter);
    master.getPresetNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Off", "Soft", "Hard"}));

    for (ParamSource variant : {ParamSource::Compressor, ParamSource::Limiter})
    {
        std::vector<PresetRow> table = {{"Off", {{"Sustainer Active", 0}}}};
        for (const auto& p : Presets())
            if (p.variant == variant)
                table.push_back({p.name,
                                 {{"Sustainer Active", 1},
                                  {"Sustainer Threshold", p.threshold},
                                  {"Sustainer Ratio", p.ratio},
                                  {"Sustainer Attack", p.attack},
                                  {"Sustainer Release", p.release},
                                  {"Sustainer Postgain", 0},
                                  {"Sustainer Clip", p.clip}}});
        ExpectPresetTable([variant] { return MakeBlock(variant); }, table);
    }
}

TEST(Sustainer, UnknownNamesReturnNotFoundAndChangeNothing)
{
    for (ParamSource variant : {ParamSource::Compressor, ParamSource::Limiter})
    {
        auto block = MakeBlock(variant);
        const auto before = Snapshot(*block);
        for (const char* name : {"soft", "working joe", "Hall", "", "Off "})
        {
            SCOPED_TRACE(name);
            EXPECT_EQ(block->setPreset(name), td::NotFound);
            EXPECT_EQ(Snapshot(*block), before);
            std::string current;
            block->getCurrentPreset(current);
            EXPECT_EQ(current, "Off");
        }
        // A preset of the other variant is unknown too.
        EXPECT_EQ(block->setPreset(variant == ParamSource::Limiter ? "Normalizer" : "Hard"), td::NotFound);
    }
}

TEST(Sustainer, RestoreDefaultSettings)
{
    const struct
    {
        ParamSource variant;
        const char* preset;
        double active;
    } cases[] = {{ParamSource::Limiter, "Soft", 1}, {ParamSource::Compressor, "Off", 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.preset);
        auto block = MakeBlock(c.variant);
        block->setPreset(c.variant == ParamSource::Limiter ? "Hard" : "Hot Tubes");
        Set(*block, "Sustainer Pregain", 20);
        EXPECT_EQ(block->RestoreDefaultSettings(), td::Ok);
        std::string current;
        block->getCurrentPreset(current);
        EXPECT_EQ(current, c.preset);
        EXPECT_EQ(Value(*block, "Sustainer Pregain"), 1);
        EXPECT_EQ(Value(*block, "Sustainer Active"), c.active);
    }
}

TEST(Sustainer, ChunkRoundTripThroughAChainLeavesTheMeterAlone)
{
    for (ParamSource variant : {ParamSource::Compressor, ParamSource::Limiter})
    {
        SCOPED_TRACE(static_cast<int>(variant));
        auto loaded =
            ExpectChainRoundTrip(variant, variant == ParamSource::Limiter ? "Hard" : "Normalizer",
                                 {"Sustainer Attenuation"});
        ASSERT_NE(loaded, nullptr);
        auto* block = dynamic_cast<Sustainer*>(loaded->GetBlock(0));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->IsMaster(), variant == ParamSource::Limiter);
        EXPECT_EQ(Meter(*block), 0.0); // not taken from the file
    }

    // A load into a block whose meter shows a reduction keeps the reading.
    auto block = MakeBlock(ParamSource::Compressor);
    block->setPreset("Working Joe");
    std::vector<float> loud(4410, 0.9f);
    RenderMono(*block, loud, 441);
    const double reading = Meter(*block);
    EXPECT_LT(reading, -1.0);
    Sustainer other(ParamSource::Compressor);
    const auto bytes = SaveToBytes(other);
    EXPECT_EQ(LoadFromBytes(*block, bytes), td::Ok);
    EXPECT_EQ(Meter(*block), reading);
}

// The meter has one writer, the audio thread: presets and outside writes do
// not touch it.
TEST(Sustainer, PresetsAndOutsideWritesDoNotWriteTheMeter)
{
    auto block = MakeBlock(ParamSource::Compressor);
    block->setPreset("Working Joe");
    std::vector<float> loud(4410, 0.9f);
    RenderMono(*block, loud, 441);
    const double reading = Meter(*block);
    ASSERT_LT(reading, -1.0);
    for (const auto& name : Sustainer::GetPresetList(false))
    {
        block->setPreset(name);
        EXPECT_EQ(Meter(*block), reading);
    }
    block->RestoreDefaultSettings();
    EXPECT_EQ(Meter(*block), reading);
    block->GetMeter()->setValue(-5, true);
    block->GetMeter()->setValueNormalized(0.5, true);
    EXPECT_EQ(Meter(*block), reading);
    EXPECT_FALSE(block->GetMeter()->notifyUIListeners());
}

// The meter is written every block from the audio thread: it reaches the
// views' side and the audio side at once and leaves the block's next
// prepare pass nothing to flush, so a compressor at work costs no more per
// pass than an idle one.
TEST(Sustainer, TheMeterReachesBothSidesAndLeavesNothingToFlush)
{
    for (ParamSource variant : {ParamSource::Compressor, ParamSource::Limiter})
    {
        SCOPED_TRACE(static_cast<int>(variant));
        auto block = MakeBlock(variant);
        block->setPreset(variant == ParamSource::Limiter ? "Hard" : "Working Joe");
        std::vector<float> loud(4410, 0.9f);
        RenderMono(*block, loud, 441);
        const double reading = Meter(*block);
        ASSERT_LT(reading, -0.5);
        EXPECT_EQ(block->GetMeter()->getInternalValue(), reading);
        EXPECT_FALSE(block->GetMeter()->IsAudioDirty());
        EXPECT_FALSE(block->HasParametersToFlush());

        // A value a view sets still raises it.
        Set(*block, "Sustainer Pregain", 3);
        EXPECT_TRUE(block->HasParametersToFlush());
    }
}

// A new block starts with a reset pending, so a block whose format never
// changes from the construction format still works.
TEST(Sustainer, NewBlockWithTheDefaultFormatIsNotSilent)
{
    for (ParamSource variant : {ParamSource::Compressor, ParamSource::Limiter})
    {
        Sustainer block(variant);
        EXPECT_TRUE(block.IsResetPending());
        block.setPreset(variant == ParamSource::Limiter ? "Soft" : "Working Joe");
        auto signal = Sine(44100, 440, 44100, 0.1);
        const auto input = signal;
        RenderMono(block, signal, 441);
        EXPECT_FALSE(block.IsResetPending());
        EXPECT_EQ(block.GetOutputGain(), 1.0f);
        double inputEnergy = 0, outputEnergy = 0;
        for (size_t i = 22050; i < input.size(); ++i)
        {
            inputEnergy += input[i] * input[i];
            outputEnergy += signal[i] * signal[i];
        }
        EXPECT_NEAR(Db(std::sqrt(outputEnergy / inputEnergy)), 0.0, 1.5);
    }
}

TEST(Sustainer, OffSchedulesOneResetEvenWhileInactive)
{
    auto same = MakeBlock(ParamSource::Compressor, 44100, 441);
    EXPECT_TRUE(same->IsResetPending()); // the construction format: no reset yet
    auto block = MakeBlock(ParamSource::Compressor, 44100, 512);
    EXPECT_FALSE(block->IsResetPending()); // the format change reset it
    block->setPreset("Working Joe");
    EXPECT_FALSE(block->IsResetPending());
    block->setPreset("Off");
    EXPECT_TRUE(block->IsResetPending());
    auto noise = Noise(441, 0.5f, 2);
    const auto input = noise;
    RenderMono(*block, noise, 441);
    EXPECT_FALSE(block->IsResetPending());
    EXPECT_EQ(noise, input); // inactive
}

// Steady gain for a constant level p: below the threshold (at the quiet
// gain) the gain is the quiet gain; above it the servo settles on
// (p - threshold) / ratio, or, when that would fall below the threshold,
// holds the level at the threshold.
double StaticGain(double p, double thresholdDb, double ratio, double pregainDb)
{
    const double quiet = std::pow(10.0, pregainDb / 40.0);
    const double threshold = std::pow(10.0, thresholdDb / 20.0);
    if (quiet * p < threshold)
        return quiet;
    return std::max((p - threshold) / ratio, threshold / p);
}

double SoftClip(double x)
{
    const double y = x / 0.999;
    return 0.999 * (y - y * y * y / 6.0);
}

// The gain curve's smoothing low-pass (25 Hz) has, with its coefficients
// rounded to single precision, a DC gain slightly off 1.
double SmoothingDcGain(double rate)
{
    td::Biquad lowpass;
    lowpass.InitBiquadQ(td::kBQLowpass, 0.0f, 25.0f, 0.7071067690849304f, static_cast<float>(rate));
    return (static_cast<double>(lowpass.GetB0()) + lowpass.GetB1() + lowpass.GetB2()) /
           (1.0 + lowpass.GetA1() + lowpass.GetA2());
}

TEST(Sustainer, StaticCurvePerPreset)
{
    const double rate = 44100.0;
    const double dcGain = SmoothingDcGain(rate);
    EXPECT_NEAR(Db(dcGain), 0.0, 0.2);
    for (const auto& preset : Presets())
        for (double pregain : {0.0, 6.0})
            for (double offset : {-12.0, -3.0, 3.0, 12.0})
            {
                SCOPED_TRACE(preset.name + " pregain " + std::to_string(pregain) + " level " +
                             std::to_string(offset));
                auto block = MakeBlock(preset.variant, rate, 512);
                block->setPreset(preset.name);
                Set(*block, "Sustainer Pregain", pregain);
                const double p = std::pow(10.0, (preset.threshold + offset) / 20.0);
                std::vector<std::vector<float>> signal(2, std::vector<float>(static_cast<size_t>(rate * 4),
                                                                             static_cast<float>(p)));
                RenderSignal(*block, signal, 512);

                double sum = 0;
                const size_t tail = 4096;
                for (size_t i = signal[0].size() - tail; i < signal[0].size(); ++i)
                    sum += signal[0][i];
                const double output = sum / tail;
                EXPECT_EQ(signal[1], signal[0]);

                const double gain = StaticGain(p, preset.threshold, preset.ratio, pregain) * dcGain;
                const double expected = preset.clip == 2 ? SoftClip(gain * p) : gain * p;
                const double stepDb = 10.0 * 16.0 / rate / (std::min(preset.attack, preset.release) / 1000.0);
                EXPECT_NEAR(Db(output), Db(expected), 0.05 + stepDb);
            }
}

TEST(Sustainer, OffPassesSamplesUntouched)
{
    for (ParamSource variant : {ParamSource::Compressor, ParamSource::Limiter})
    {
        auto block = MakeBlock(variant);
        block->setPreset("Off");
        auto noise = Noise(4096, 2.0f, 4);
        const auto input = noise;
        RenderMono(*block, noise, 441);
        EXPECT_EQ(noise, input);
    }
}

// The gain falls by 10 dB per attack time and rises by 10 dB per release
// time, one step per group of 16 samples (read from the meter, which shows
// the last group's gain).
TEST(Sustainer, AttackAndReleaseTimingPerPreset)
{
    for (double rate : {44100.0, 48000.0})
        for (const auto& preset : Presets())
        {
            SCOPED_TRACE(preset.name + " at " + std::to_string(rate));
            auto block = MakeBlock(preset.variant, rate, 16);
            block->setPreset(preset.name);
            Flush(*block);
            block->Reset(); // every value at its target at once
            const double threshold = std::pow(10.0, preset.threshold / 20.0);
            // The level that leaves the longest fall before the servo stops.
            const double loud =
                (threshold + std::sqrt(threshold * threshold + 4.0 * preset.ratio * threshold)) / 2.0;

            auto render = [&](float level) {
                std::vector<std::vector<float>> group(2, std::vector<float>(16, level));
                RenderSignal(*block, group, 16);
                return Meter(*block);
            };
            for (int i = 0; i < 200; ++i)
                render(static_cast<float>(threshold * 0.25));

            const double attackStep = 20.0 * std::log10(block->GetAttackCoefficient());
            const double releaseStep = 20.0 * std::log10(block->GetReleaseCoefficient());
            EXPECT_NEAR(attackStep, -10.0 * 16.0 / (rate * preset.attack / 1000.0), 1e-3);
            EXPECT_NEAR(releaseStep, 10.0 * 16.0 / (rate * preset.release / 1000.0), 1e-3);

            // Attack: from about the quiet gain (1) down, while the level
            // stays above the threshold and the target below the gain.
            double previous = Db(block->GetCurrentGain());
            for (int k = 0; k < 4; ++k)
            {
                const double meter = render(static_cast<float>(loud));
                const double gain = Db(block->GetCurrentGain());
                EXPECT_NEAR(gain - previous, attackStep, 1e-3);
                if (gain < 0.0)
                {
                    EXPECT_NEAR(meter, gain, 1e-3);
                }
                previous = gain;
            }

            // Release: silence sends the gain back up towards the quiet gain.
            for (int k = 0; k < 3; ++k)
            {
                const double meter = render(0.0f);
                const double gain = Db(block->GetCurrentGain());
                EXPECT_NEAR(gain - previous, releaseStep, 1e-3);
                EXPECT_NEAR(meter, gain, 1e-3);
                previous = gain;
            }
        }
}

TEST(Sustainer, RampsGlideOverTwentyMillisecondsOfGroups)
{
    const struct
    {
        double rate;
        int groups;
    } cases[] = {{44100, 882}, {48000, 960}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        auto block = MakeBlock(ParamSource::Compressor, c.rate, 16);
        block->setPreset("Working Joe");
        Flush(*block);
        // A preset glides like any change; a reset puts every value at its
        // target at once.
        EXPECT_NE(block->GetThreshold(), DbToLinear(-6));
        block->Reset();
        std::vector<float> group(16, 0.0f);
        RenderMono(*block, group, 16);
        EXPECT_EQ(block->GetThreshold(), DbToLinear(-6));
        EXPECT_EQ(block->GetInverseRatio(), 1.0f / 3.0f);

        Set(*block, "Sustainer Threshold", -12);
        Set(*block, "Sustainer Postgain", 6);
        const float from = DbToLinear(-6);
        const float to = DbToLinear(-12);
        for (int k = 1; k <= c.groups; ++k)
        {
            RenderMono(*block, group, 16);
            if (k == 1)
            {
                EXPECT_NEAR(block->GetThreshold(), from + (to - from) / c.groups, 1e-6);
            }
            if (k == c.groups - 1)
            {
                EXPECT_GT(std::abs(block->GetThreshold() - to), 1e-5);
            }
        }
        // The last step lands on the sum of the steps, then the target.
        EXPECT_NEAR(block->GetThreshold(), to, 1e-4);
        EXPECT_NEAR(block->GetOutputGain(), DbToLinear(6), 1e-4);
        RenderMono(*block, group, 16);
        EXPECT_EQ(block->GetThreshold(), to);
    }
}

TEST(Sustainer, DetectorFollowsTheLouderChannel)
{
    auto stereo = MakeBlock(ParamSource::Compressor);
    auto mono = MakeBlock(ParamSource::Compressor);
    stereo->setPreset("Working Joe");
    mono->setPreset("Working Joe");
    auto left = Noise(8820, 0.9f, 21);
    auto right = Noise(8820, 0.9f, 22);
    for (size_t i = 0; i < left.size(); ++i)
        (i / 1000 % 2 == 0 ? right : left)[i] *= 0.1f; // the louder side alternates
    std::vector<float> louder(left.size());
    for (size_t i = 0; i < left.size(); ++i)
        louder[i] = std::max(std::abs(left[i]), std::abs(right[i]));
    std::vector<std::vector<float>> channels{left, right};
    RenderSignal(*stereo, channels, 441);
    auto monoOut = louder;
    RenderMono(*mono, monoOut, 441);
    for (size_t i = 0; i < left.size(); ++i)
    {
        const float gain = monoOut[i] / louder[i];
        if (left[i] != 0.0f)
        {
            ASSERT_NEAR(channels[0][i] / left[i], gain, 1e-4 * gain) << i;
        }
        if (right[i] != 0.0f)
        {
            ASSERT_NEAR(channels[1][i] / right[i], gain, 1e-4 * gain) << i;
        }
    }
}

TEST(Sustainer, ClipOneDoesNotClipClipTwoShapesAndDelays)
{
    // Two blocks with the same dynamics, one with the soft clipper: the
    // clipped output is the plain one eight samples later, through the
    // cubic (the level stays below the clipper's knee).
    auto plain = MakeBlock(ParamSource::Compressor);
    auto clipped = MakeBlock(ParamSource::Compressor);
    plain->setPreset("Working Joe");
    clipped->setPreset("Working Joe");
    Set(*clipped, "Sustainer Clip", 2);
    auto a = Noise(8820, 0.5f, 51);
    auto b = a;
    RenderMono(*plain, a, 441);
    RenderMono(*clipped, b, 441);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(b[i], 0.0f);
    for (size_t i = 8; i < a.size(); ++i)
        ASSERT_NEAR(b[i], SoftClip(a[i - 8]), 2e-6) << i;
    EXPECT_NE(a, b);
}

// Channels past the second are left as they are; the message about them
// is written once per block, and never from the render call itself.
TEST(Sustainer, ExtraChannelsPassUntouchedAndAreLoggedOnceOffTheAudioThread)
{
    td::test::TempFolder folder;
    const juce::File logFile = folder.GetChild("effects.log");
    td::dbg_set_file_logger(logFile.getFullPathName().toRawUTF8(), "log");
    auto countMessages = [&] {
        const juce::String text = logFile.loadFileAsString();
        int count = 0;
        for (int at = text.indexOf("getNumChannels > 2"); at >= 0; at = text.indexOf(at + 1, "getNumChannels > 2"))
            ++count;
        return count;
    };

    auto stereo = MakeBlock(ParamSource::Compressor);
    auto wide = MakeBlock(ParamSource::Compressor);
    stereo->setPreset("Working Joe");
    wide->setPreset("Working Joe");
    std::vector<std::vector<float>> two{Noise(4410, 0.9f, 31), Noise(4410, 0.9f, 32)};
    std::vector<std::vector<float>> three{two[0], two[1], Noise(4410, 0.9f, 33)};
    const auto third = three[2];
    RenderSignal(*stereo, two, 441);
    RenderSignal(*wide, three, 441);
    EXPECT_EQ(three[0], two[0]);
    EXPECT_EQ(three[1], two[1]);
    EXPECT_EQ(three[2], third);
    EXPECT_TRUE(wide->GetDeferredLog().IsRaised(Sustainer::kWarnTooManyChannels));
    EXPECT_FALSE(stereo->GetDeferredLog().IsRaised(Sustainer::kWarnTooManyChannels));
    EXPECT_EQ(countMessages(), 0);

    td::test::RunOnMessageThread([&] {
        wide->notifyParamUIListeners();
        wide->notifyParamUIListeners();
        stereo->notifyParamUIListeners();
    });
    EXPECT_EQ(countMessages(), 1);
    RenderSignal(*wide, three, 441);
    td::test::RunOnMessageThread([&] { wide->notifyParamUIListeners(); });
    auto format = Format(48000);
    wide->SetAudioFormat(&format);
    EXPECT_EQ(countMessages(), 1);

    // Another block has its own message.
    auto another = MakeBlock(ParamSource::Limiter);
    another->setPreset("Hard");
    RenderSignal(*another, three, 441);
    another->SetAudioFormat(&format);
    EXPECT_EQ(countMessages(), 2);
    td::dbg_set_file_logger(nullptr, nullptr);
}

// A buffer longer than the work buffers is processed in pieces, with the
// same result as work buffers of its length; the message is written later
// and the next format change sizes the buffers for it.
TEST(Sustainer, LongBuffersAreProcessedInPiecesWithoutReallocating)
{
    td::test::TempFolder folder;
    const juce::File logFile = folder.GetChild("effects.log");
    td::dbg_set_file_logger(logFile.getFullPathName().toRawUTF8(), "log");

    auto small = MakeBlock(ParamSource::Limiter, 44100, 64);
    auto large = MakeBlock(ParamSource::Limiter, 44100, 4096);
    EXPECT_EQ(small->GetWorkBufferLength(), 64);
    EXPECT_EQ(large->GetWorkBufferLength(), 4096);
    small->setPreset("Hard");
    large->setPreset("Hard");
    std::vector<std::vector<float>> a{Noise(4096 * 4, 3.0f, 41), Noise(4096 * 4, 3.0f, 42)};
    auto b = a;
    RenderSignal(*small, a, 4096);
    RenderSignal(*large, b, 4096);
    EXPECT_EQ(a, b);
    EXPECT_EQ(small->GetWorkBufferLength(), 64);
    EXPECT_TRUE(small->GetDeferredLog().IsRaised(Sustainer::kWarnBuffersTooSmall));
    EXPECT_FALSE(large->GetDeferredLog().IsRaised(Sustainer::kWarnBuffersTooSmall));
    EXPECT_FALSE(logFile.loadFileAsString().contains("buffers too small"));

    auto format = Format(48000, 64);
    small->SetAudioFormat(&format);
    EXPECT_GE(small->GetWorkBufferLength(), 4096);
    const juce::String text = logFile.loadFileAsString();
    EXPECT_TRUE(text.contains("Sustainer::ProcessInternal: buffers too small! Reallocating..."));
    td::dbg_set_file_logger(nullptr, nullptr);
}
} // namespace
