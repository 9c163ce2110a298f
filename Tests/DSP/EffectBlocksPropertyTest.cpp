// Properties every effect block keeps whatever its settings: with noise in,
// no setting of any parameter anywhere in its range (one at a time from each
// preset, and in random combinations), at any of several rates and buffer
// shapes, makes a sample NaN or infinite; and after a loud burst the decay
// into silence never produces subnormal samples.

#include "DSP/FbxDist.h"
#include "DSP/FbxReverb.h"
#include "DSP/ParamEQ.h"
#include "DSP/Sustainer.h"

#include "EffectBlocksFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace td::test::effects;
using td::DSPBlock;
using td::ParamSource;

// Pairs a trace label with a factory, so each test can build as many fresh blocks of one kind as
// it needs.
struct BlockKind
{
    std::string label;
    std::function<std::unique_ptr<DSPBlock>()> make;
};

// Built once on first call and shared by every test below; the compressor and limiter are both
// Sustainer blocks, told apart only by the ParamSource passed in.
const std::vector<BlockKind>& Kinds()
{
    static const std::vector<BlockKind> kinds = {
        {"reverb", [] { return std::unique_ptr<DSPBlock>(new td::FbxReverb()); }},
        {"distortion", [] { return std::unique_ptr<DSPBlock>(new td::FbxDist()); }},
        {"compressor", [] { return std::unique_ptr<DSPBlock>(new td::Sustainer(ParamSource::Compressor)); }},
        {"equaliser", [] { return std::unique_ptr<DSPBlock>(new td::ParamEQ()); }},
        {"limiter", [] { return std::unique_ptr<DSPBlock>(new td::Sustainer(ParamSource::Limiter)); }},
    };
    return kinds;
}

// Renders noise through the block in buffers of the given shape and
// reports the first sample that is not finite.
::testing::AssertionResult RendersFinite(DSPBlock& block, int channels, int samples, float amplitude,
                                         std::mt19937& random)
{
    // The noise comes from the caller's generator, so consecutive calls continue one reproducible
    // sequence rather than repeating the same buffer.
    juce::AudioBuffer<float> buffer(channels, samples);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, uniform(random));
    // The prepare pass flushes any pending parameter change before the audio pass, and the output
    // is checked in place; with zero samples nothing is checked and the result is success.
    RenderPasses(block, buffer);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            if (!std::isfinite(buffer.getSample(c, i)))
                return ::testing::AssertionFailure()
                       << "sample " << i << " of channel " << c << " is " << buffer.getSample(c, i);
    return ::testing::AssertionSuccess();
}

// Eleven evenly spaced points from minimum to maximum inclusive, e.g. 0 to 1 gives 0, 0.1, ..., 1.
std::vector<double> SweepValues(const td::ParameterInfo& info)
{
    std::vector<double> values;
    const int steps = 10;
    for (int k = 0; k <= steps; ++k)
        values.push_back(info.m_minimum + (info.m_maximum - info.m_minimum) * k / steps);
    // For whole-step parameters every integer from minimum to maximum is added as well, so some
    // values appear twice (0 to 3 adds 0, 1, 2, 3 after the eleven points).
    if (info.m_interval == 1)
        for (double v = info.m_minimum; v <= info.m_maximum; v += 1)
            values.push_back(v);
    return values;
}

TEST(EffectBlocksProperty, EveryParameterOverItsRangeKeepsTheOutputFinite)
{
    std::mt19937 random(20240601);
    for (const auto& kind : Kinds())
        for (double rate : {22050.0, 44100.0, 96000.0})
        {
            // The probe only supplies the preset names; each preset then gets its own fresh block
            // so earlier presets leave no state behind.
            auto probe = kind.make();
            std::vector<std::string> presets;
            probe->getPresetNames(presets);
            for (const auto& preset : presets)
            {
                if (preset == "Off")
                    continue;
                SCOPED_TRACE(kind.label + " / " + preset + " at " + std::to_string(rate));
                auto block = kind.make();
                auto format = Format(rate, 256);
                block->SetAudioFormat(&format);
                block->setPreset(preset);
                // A baseline check before any sweep, so a failure here points at the preset itself
                // rather than at a parameter value.
                ASSERT_TRUE(RendersFinite(*block, 2, 256, 1.0f, random));

                for (auto* parameter : block->GetParameterList())
                {
                    const td::ParameterInfo info = parameter->getParamInfo();
                    if (info.m_name.find("Active") != std::string::npos)
                        continue; // stays on
                    // Restored after the sweep, so each parameter is swept alone against the
                    // preset's values for all the others.
                    const double original = parameter->getValue();
                    for (double v : SweepValues(info))
                    {
                        SCOPED_TRACE(info.m_name + " = " + std::to_string(v));
                        parameter->setValue(v, true);
                        ASSERT_TRUE(RendersFinite(*block, 2, 256, 1.0f, random));
                        // Amplitude 8 drives the block far past full scale at every swept value.
                        ASSERT_TRUE(RendersFinite(*block, 2, 256, 8.0f, random));
                    }
                    parameter->setValue(original, true);
                }
            }
        }
}

TEST(EffectBlocksProperty, RandomSettingsAndBufferShapesKeepTheOutputFinite)
{
    std::mt19937 random(77);
    // Each shape is {channels, samples}: single samples, odd lengths, three channels, buffers
    // longer than the 441 block size and an empty buffer; trial % 7 cycles through them, so 60
    // trials cover each shape eight or nine times.
    const int shapes[][2] = {{1, 1}, {1, 17}, {2, 15}, {2, 441}, {3, 100}, {2, 4096}, {2, 0}};
    for (const auto& kind : Kinds())
        for (double rate : {8000.0, 32000.0, 48000.0, 192000.0})
        {
            SCOPED_TRACE(kind.label + " at " + std::to_string(rate));
            auto block = kind.make();
            auto format = Format(rate, 441);
            block->SetAudioFormat(&format);
            for (int trial = 0; trial < 60; ++trial)
            {
                for (auto* parameter : block->GetParameterList())
                {
                    const td::ParameterInfo info = parameter->getParamInfo();
                    std::uniform_real_distribution<double> uniform(info.m_minimum, info.m_maximum);
                    const bool active = info.m_name.find("Active") != std::string::npos;
                    // Active switches are forced to 1 so the block keeps processing; every other
                    // value is drawn uniformly from its range and is not rounded to its interval.
                    parameter->setValue(active ? 1.0 : uniform(random), true);
                }
                const auto& shape = shapes[trial % static_cast<int>(std::size(shapes))];
                SCOPED_TRACE("trial " + std::to_string(trial));
                // Even trials use amplitude 1, odd trials 16.
                ASSERT_TRUE(RendersFinite(*block, shape[0], shape[1], trial % 2 == 0 ? 1.0f : 16.0f, random));
                // A plain stereo buffer after each odd shape catches state that the odd shape left
                // broken.
                ASSERT_TRUE(RendersFinite(*block, 2, 512, 1.0f, random));
            }
        }
}

// The block factory makes each effect type, at input pin 0 with its
// default parameters, and chains rebuild them by type.
TEST(EffectBlocks, FactoryMakesEveryEffectType)
{
    // Each row gives the factory type, a check of the concrete class and the expected parameter
    // count.
    const struct
    {
        ParamSource type;
        std::function<bool(DSPBlock*)> isExpectedClass;
        size_t parameters;
    } table[] = {
        {ParamSource::Reverb, [](DSPBlock* b) { return dynamic_cast<td::FbxReverb*>(b) != nullptr; }, 7},
        {ParamSource::Distortion, [](DSPBlock* b) { return dynamic_cast<td::FbxDist*>(b) != nullptr; }, 5},
        {ParamSource::Compressor,
         [](DSPBlock* b) {
             auto* s = dynamic_cast<td::Sustainer*>(b);
             // The factory's compressor and limiter share one class, so IsMaster is what tells
             // them apart.
             return s != nullptr && !s->IsMaster();
         },
         9},
        {ParamSource::EQ, [](DSPBlock* b) { return dynamic_cast<td::ParamEQ*>(b) != nullptr; }, 18},
        {ParamSource::Limiter,
         [](DSPBlock* b) {
             auto* s = dynamic_cast<td::Sustainer*>(b);
             return s != nullptr && s->IsMaster();
         },
         9},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(static_cast<int>(row.type));
        DSPBlock* made = nullptr;
        ASSERT_EQ(td::DSPChain::DSPBlockFactoryCreate(row.type, &made), td::Ok);
        // Takes ownership of the factory's block so it is deleted at the end of each row, even
        // when an expectation fails.
        std::unique_ptr<DSPBlock> block(made);
        EXPECT_TRUE(row.isExpectedClass(made));
        EXPECT_EQ(made->GetBlockType(), row.type);
        EXPECT_EQ(made->GetInputPin(), 0);
        EXPECT_EQ(made->GetParameterList().size(), row.parameters);
        for (auto* parameter : made->GetParameterList())
            EXPECT_EQ(parameter->getValue(), parameter->GetInfo().m_defaultValue) << parameter->GetInfo().m_name;
        EXPECT_EQ(made->FindParameter({row.type, 35, 0})->getValue(), 0.0); // off
    }
}

// After a loud burst the blocks decay into silence without subnormal
// samples (which would make every operation on them slow).
TEST(EffectBlocksProperty, DecayAfterABurstHasNoSubnormalSamples)
{
    // A fixed seed keeps the burst reproducible from run to run.
    std::mt19937 random(5);
    for (const auto& kind : Kinds())
    {
        auto probe = kind.make();
        std::vector<std::string> presets;
        probe->getPresetNames(presets);
        for (const auto& preset : presets)
        {
            if (preset == "Off")
                continue;
            SCOPED_TRACE(kind.label + " / " + preset);
            auto block = kind.make();
            auto format = Format(44100, 512);
            block->SetAudioFormat(&format);
            block->setPreset(preset);
            // Twenty buffers of noise at amplitude 4 load the filters, envelopes and reverb tails
            // with energy before the decay.
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(RendersFinite(*block, 2, 512, 4.0f, random));

            juce::AudioBuffer<float> buffer(2, 512);
            int subnormal = 0;
            // 44100 * 6 / 512 is 516 in integer division, roughly six seconds of silence at 44.1
            // kHz.
            for (int b = 0; b < 44100 * 6 / 512; ++b)
            {
                // Cleared on every pass because rendering is in place and the buffer still holds
                // the previous output.
                buffer.clear();
                RenderPasses(*block, buffer);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        subnormal += std::fpclassify(buffer.getSample(c, i)) == FP_SUBNORMAL ? 1 : 0;
            }
            EXPECT_EQ(subnormal, 0);
        }
    }
}
} // namespace
