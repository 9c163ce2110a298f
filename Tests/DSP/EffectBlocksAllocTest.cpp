// The render path of every effect block allocates nothing: parameter
// changes delivered by the flush (filter set-up, shaper table rebuild, reverb
// settings, resets), buffers longer than the block size and buffers with
// more channels than the blocks keep state for.

#include "DSP/FbxDist.h"
#include "DSP/FbxReverb.h"
#include "DSP/ParamEQ.h"
#include "DSP/Sustainer.h"

#include "EffectBlocksFixture.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace td::test::effects;
using td::DSPBlock;
using td::ParamSource;

struct Case
{
    std::string label;
    std::function<std::unique_ptr<DSPBlock>()> make;
};

TEST(EffectBlocksAlloc, RenderingAllocatesNothing)
{
    const std::vector<Case> cases = {
        {"reverb", [] { return std::unique_ptr<DSPBlock>(new td::FbxReverb()); }},
        {"distortion", [] { return std::unique_ptr<DSPBlock>(new td::FbxDist()); }},
        {"compressor", [] { return std::unique_ptr<DSPBlock>(new td::Sustainer(ParamSource::Compressor)); }},
        {"equaliser", [] { return std::unique_ptr<DSPBlock>(new td::ParamEQ()); }},
        {"limiter", [] { return std::unique_ptr<DSPBlock>(new td::Sustainer(ParamSource::Limiter)); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        auto block = c.make();
        auto format = Format(48000, 256);
        block->SetAudioFormat(&format);
        std::vector<std::string> presets;
        block->getPresetNames(presets);

        juce::AudioBuffer<float> normal(2, 256);
        juce::AudioBuffer<float> longer(2, 4096);
        juce::AudioBuffer<float> wide(4, 256);
        for (auto* buffer : {&normal, &longer, &wide})
            for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
                for (int i = 0; i < buffer->getNumSamples(); ++i)
                    buffer->setSample(ch, i, 0.5f * std::sin(0.05f * static_cast<float>(i + ch)));

        for (const auto& preset : presets)
        {
            SCOPED_TRACE(preset);
            // Message side: the preset and a change of every parameter.
            block->setPreset(preset);
            for (auto* parameter : block->GetParameterList())
                if (parameter->GetInfo().m_name.find("Active") == std::string::npos)
                    parameter->setValueNormalized(0.3, true);

            // Audio side.
            td::test::ScopedAllocationCounter counter;
            RenderPasses(*block, normal);
            RenderPasses(*block, longer);
            RenderPasses(*block, wide);
            RenderPasses(*block, normal, td::RenderSilent);
            EXPECT_EQ(counter.GetCount(), 0u);
        }
    }
}
} // namespace
