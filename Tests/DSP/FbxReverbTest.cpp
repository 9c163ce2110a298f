/*
 * Tests FbxReverb, which maps its parameters onto a juce::Reverb::Parameters set and renders
 * through a reverb with those settings. The tests build a block with MakeReverb, change values
 * with Set or setPreset, call Flush and check the mapped settings through ExpectSettings. Audio
 * tests compare the block with a juce::Reverb configured from the same parameters, or with a
 * second block, and follow the reset-pending flag that presets set and an active render clears.
 */
#include "DSP/FbxReverb.h"

#include "EffectBlocksFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace td::test::effects;
using td::FbxReverb;

std::unique_ptr<FbxReverb> MakeReverb(double rate = 44100.0)
{
    auto reverb = std::make_unique<FbxReverb>();
    auto format = Format(rate);
    reverb->SetAudioFormat(&format);
    return reverb;
}

// Dry level, width and freeze mode stay fixed whatever the block's parameters are; only room size,
// damping and wet level vary.
void ExpectSettings(const juce::Reverb::Parameters& p, float roomSize, float damping, float wet)
{
    EXPECT_FLOAT_EQ(p.roomSize, roomSize);
    EXPECT_FLOAT_EQ(p.damping, damping);
    EXPECT_FLOAT_EQ(p.wetLevel, wet);
    EXPECT_EQ(p.dryLevel, 0.5f);
    EXPECT_EQ(p.width, 0.5f);
    EXPECT_EQ(p.freezeMode, 0.1f);
}

TEST(FbxReverb, ParameterTableAndConstructionSettings)
{
    FbxReverb reverb;
    ExpectParameterTable(reverb, {
                                     {35, 0, "Reverb Active", Kind::Bool, 0, 1, 0, 1},
                                     {29, 0, "Dry", Kind::Double, -64, 0, 0, 0},
                                     {30, 0, "Wet", Kind::Double, -64, 12, 0, 0},
                                     {31, 0, "Low Freq", Kind::Double, 30, 800, 120, 0},
                                     {32, 0, "High Freq", Kind::Double, 250, 5300, 1000, 0},
                                     {33, 0, "Room Size", Kind::Double, 0, 1, 0.5, 0},
                                     {34, 0, "Room Echo", Kind::Double, 0, 1, 0.5, 0},
                                 });
    EXPECT_EQ(reverb.GetBlockType(), td::ParamSource::Reverb);
    // Wet 0 dB maps to (0 + 64) / 76, about 0.842, and the block starts with a reset pending and
    // the "Off" preset.
    ExpectSettings(reverb.GetReverbParameters(), 0.5f, 0.5f, static_cast<float>(64.0 / 76.0));
    EXPECT_TRUE(reverb.IsResetPending());
    std::string current;
    reverb.getCurrentPreset(current);
    EXPECT_EQ(current, "Off");
}

TEST(FbxReverb, ParameterMapping)
{
    const struct
    {
        const char* name;
        double value;
        float roomSize, damping, wet;
    } table[] = {
        {"Wet", -64, 0.5f, 0.5f, 0.0f},
        {"Wet", 12, 0.5f, 0.5f, 1.0f},
        {"Wet", 0, 0.5f, 0.5f, static_cast<float>(64.0 / 76.0)},
        {"Wet", -20, 0.5f, 0.5f, static_cast<float>(44.0 / 76.0)},
        {"Room Size", 0.9, 0.9f, 0.5f, static_cast<float>(64.0 / 76.0)},
        {"Room Size", 0.0, 0.0f, 0.5f, static_cast<float>(64.0 / 76.0)},
        {"Room Echo", 0.2, 0.5f, 0.8f, static_cast<float>(64.0 / 76.0)},
        {"Room Echo", 1.0, 0.5f, 0.0f, static_cast<float>(64.0 / 76.0)},
        {"Dry", -30, 0.5f, 0.5f, static_cast<float>(64.0 / 76.0)},
        {"Low Freq", 700, 0.5f, 0.5f, static_cast<float>(64.0 / 76.0)},
        {"High Freq", 300, 0.5f, 0.5f, static_cast<float>(64.0 / 76.0)},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.value));
        auto reverb = MakeReverb();
        Set(*reverb, row.name, row.value);
        Flush(*reverb);
        ExpectSettings(reverb->GetReverbParameters(), row.roomSize, row.damping, row.wet);
    }
}

TEST(FbxReverb, PresetNamesAndTable)
{
    FbxReverb reverb;
    std::vector<std::string> names;
    reverb.getPresetNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Off", "Hall", "Plate", "Room"}));
    ExpectPresetTable([] { return MakeReverb(); },
                      {
                          {"Off", {{"Reverb Active", 0}}},
                          {"Hall", {{"Room Size", 0.8}, {"Room Echo", 0.25}, {"Reverb Active", 1}}},
                          {"Plate", {{"Room Size", 0.4}, {"Room Echo", 0.95}, {"Reverb Active", 1}}},
                          {"Room", {{"Room Size", 0.1}, {"Room Echo", 0.1}, {"Reverb Active", 1}}},
                      });

    const struct
    {
        const char* preset;
        float roomSize, damping;
    } settings[] = {{"Hall", 0.8f, 0.75f}, {"Plate", 0.4f, 0.05f}, {"Room", 0.1f, 0.9f}};
    for (const auto& row : settings)
    {
        SCOPED_TRACE(row.preset);
        auto r = MakeReverb();
        Set(*r, "Wet", -10);
        r->setPreset(row.preset);
        EXPECT_EQ(Value(*r, "Wet"), -10); // presets leave the levels alone
        Flush(*r);
        // Wet -10 dB survives the preset and maps to 54 / 76.
        ExpectSettings(r->GetReverbParameters(), row.roomSize, row.damping, static_cast<float>(54.0 / 76.0));
    }
}

TEST(FbxReverb, UnknownNamesReturnNotFound)
{
    auto reverb = MakeReverb();
    reverb->setPreset("Plate");
    const auto before = Snapshot(*reverb);
    // Case variants, a name from no table and the empty string are all rejected without changing
    // parameters or the current preset name.
    for (const char* name : {"hall", "PLATE", "Soft", ""})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(reverb->setPreset(name), td::NotFound);
        EXPECT_EQ(Snapshot(*reverb), before);
        std::string current;
        reverb->getCurrentPreset(current);
        EXPECT_EQ(current, "Plate");
    }
}

TEST(FbxReverb, RestoreDefaultSettings)
{
    auto reverb = MakeReverb();
    reverb->setPreset("Hall");
    EXPECT_EQ(reverb->RestoreDefaultSettings(), td::Ok);
    // The restore leaves Wet at 0.5, not the table default 0, which is why the level below is 64.5
    // / 76.
    EXPECT_EQ(Value(*reverb, "Wet"), 0.5);
    EXPECT_EQ(Value(*reverb, "Reverb Active"), 0);
    std::string current;
    reverb->getCurrentPreset(current);
    EXPECT_EQ(current, "Off");
    Flush(*reverb);
    EXPECT_FLOAT_EQ(reverb->GetReverbParameters().wetLevel, static_cast<float>(64.5 / 76.0));
}

TEST(FbxReverb, ChunkRoundTripThroughAChain)
{
    auto loaded = ExpectChainRoundTrip(td::ParamSource::Reverb, "Room");
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(dynamic_cast<FbxReverb*>(loaded->GetBlock(0)), nullptr);
}

TEST(FbxReverb, AudioFormatIsTheConstructionFormat)
{
    auto reverb = MakeReverb(96000);
    td::AudioFormat format = Format(22050, 64, 4);
    EXPECT_EQ(reverb->GetAudioFormat(&format), td::Ok);
    // Whatever format was set, GetAudioFormat overwrites the struct with 44100 Hz, 441-sample
    // blocks and no input or output channels.
    EXPECT_EQ(format.m_sampleRate, 44100.0);
    EXPECT_EQ(format.m_blockSize, 441);
    EXPECT_EQ(format.GetNumOutputChannels(), 0);
    EXPECT_EQ(format.GetNumInputChannels(), 0);
}

// A reference reverb with the block's settings, its smoothing settled, and
// the block after a reset: both process the same signal.
struct RoutingCase
{
    // How many channels the block renders, and whether the reference should process them as a
    // stereo pair.
    int channels;
    bool stereo;
};

TEST(FbxReverb, MonoAndStereoRouting)
{
    // Three channels take the stereo path on the first two and leave the third alone.
    for (const RoutingCase c : {RoutingCase{1, false}, RoutingCase{2, true}, RoutingCase{3, true}})
    {
        SCOPED_TRACE(c.channels);
        auto reverb = MakeReverb();
        reverb->setPreset("Hall");
        Set(*reverb, "Wet", -6);
        std::vector<std::vector<float>> silence(static_cast<size_t>(c.channels), std::vector<float>(44100, 0.0f));
        // A second of silence lets the block's parameter smoothing reach the Hall and -6 dB
        // settings before the comparison.
        RenderSignal(*reverb, silence, 441); // settles the reverb's smoothing
        reverb->setPreset("Hall");           // and schedules a reset

        juce::Reverb reference;
        reference.setSampleRate(44100);
        // The reference settles its own smoothing on a second of silence and then clears its
        // state, so both reverbs start the signal from the same point.
        reference.setParameters(reverb->GetReverbParameters());
        std::vector<float> zeroL(44100, 0.0f), zeroR(44100, 0.0f);
        reference.processStereo(zeroL.data(), zeroR.data(), 44100);
        reference.reset();

        std::vector<std::vector<float>> signal;
        for (int ch = 0; ch < c.channels; ++ch)
            signal.push_back(Noise(8820, 0.5f, 100 + static_cast<unsigned>(ch)));
        auto expected = signal;
        if (c.stereo)
            reference.processStereo(expected[0].data(), expected[1].data(), 8820);
        else
            reference.processMono(expected[0].data(), 8820);

        RenderSignal(*reverb, signal, 441);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            SCOPED_TRACE(ch);
            // Exact equality: the block must process the same samples with the same settings as
            // the reference.
            EXPECT_EQ(signal[static_cast<size_t>(ch)], expected[static_cast<size_t>(ch)]);
        }
        if (c.channels == 3)
        {
            // Regenerating seed 102 reproduces the third channel's input.
            EXPECT_EQ(signal[2], Noise(8820, 0.5f, 102)); // untouched
        }
        // The first channel did change, so the equality above is not between two unprocessed
        // signals.
        EXPECT_NE(signal[0], Noise(8820, 0.5f, 100));
    }
}

TEST(FbxReverb, DryAndFilterFrequenciesChangeNothingAudible)
{
    auto plain = MakeReverb();
    auto changed = MakeReverb();
    plain->setPreset("Plate");
    changed->setPreset("Plate");
    Set(*changed, "Dry", -40);
    Set(*changed, "Low Freq", 700);
    Set(*changed, "High Freq", 260);
    std::vector<std::vector<float>> a{Noise(8820, 0.5f, 111), Noise(8820, 0.5f, 112)};
    auto b = a;
    RenderSignal(*plain, a, 441);
    RenderSignal(*changed, b, 441);
    // The outputs match bit for bit, so these three parameters reach nothing that shapes the
    // sound.
    EXPECT_EQ(a, b);
}

TEST(FbxReverb, ResetHappensAtTheNextActiveRender)
{
    auto reverb = MakeReverb();
    EXPECT_TRUE(reverb->IsResetPending());
    std::vector<float> noise = Noise(441, 0.5f, 5);
    const auto input = noise;
    // The block is still "Off": the input passes unchanged and the pending reset waits for an
    // active render.
    RenderMono(*reverb, noise, 441); // inactive: nothing happens
    EXPECT_EQ(noise, input);
    EXPECT_TRUE(reverb->IsResetPending());

    reverb->setPreset("Room");
    RenderMono(*reverb, noise, 441);
    EXPECT_FALSE(reverb->IsResetPending());

    // The tail carries over between blocks until a preset resets it.
    std::vector<float> zeros(4410, 0.0f);
    RenderMono(*reverb, zeros, 441);
    // Ten 441-sample blocks of silence still carry the tail of the earlier noise.
    EXPECT_NE(zeros, std::vector<float>(4410, 0.0f));
    reverb->setPreset("Room");
    EXPECT_TRUE(reverb->IsResetPending());
    std::fill(zeros.begin(), zeros.end(), 0.0f);
    RenderMono(*reverb, zeros, 441);
    // Reselecting "Room" clears the tail, so the same silence now stays exactly zero.
    EXPECT_EQ(zeros, std::vector<float>(4410, 0.0f));

    // Silent passes are rendered too (the first echoes arrive after the
    // reverb's shortest delay).
    const auto sig = Noise(4410, 0.5f, 6);
    juce::AudioBuffer<float> buffer(1, 4410);
    buffer.copyFrom(0, 0, sig.data(), 4410);
    int flags = td::RenderAudio | td::RenderSilent;
    reverb->Process(td::Time(), flags, buffer);
    int changed = 0;
    for (int i = 0; i < 4410; ++i)
        changed += buffer.getSample(0, i) != sig[static_cast<size_t>(i)] ? 1 : 0;
    // More than 2000 of the 4410 samples change, so the silent flag does not skip the reverb.
    EXPECT_GT(changed, 2000);
}
} // namespace
