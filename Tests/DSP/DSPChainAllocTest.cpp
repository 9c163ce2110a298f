// The audio-thread path of blocks and chains allocates nothing: flushing
// changed parameters (with their audio-thread listeners), rendering by pin
// and rendering a nested chain.

#include "DSP/DSPChain.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using td::ParamSource;

class GainBlock : public td::DSPBlock
{
public:
    GainBlock() : td::DSPBlock(ParamSource::Reverb)
    {
        m_gain = CreateParameter<td::ProcessorParameterDouble>(1, {"Gain", 0, 4, 1, 0});
        m_steps = CreateParameter<td::ProcessorParameterInt>(2, {"Steps", 0, 8, 0, 1});
        m_active = CreateParameter<td::ProcessorParameterBool>(35, {"Active", 0, 1, 1, 1});
    }
    td::Result Render(td::Time const&, int& flags, juce::AudioBuffer<float>& buffer) override
    {
        if ((flags & td::RenderAudio) != 0 && m_active->getInternalValue())
            buffer.applyGain(m_gainState);
        return td::Ok;
    }
    void parameterChanged(td::UPID upid, double value) override
    {
        if (upid.m_id == 1)
            m_gainState = static_cast<float>(value);
        ++m_changes;
    }
    td::ProcessorParameterDouble* m_gain;
    td::ProcessorParameterInt* m_steps;
    td::ProcessorParameterBool* m_active;
    float m_gainState = 1.0f;
    int m_changes = 0;
};

TEST(DSPChainAlloc, RenderingAndFlushingAllocateNothing)
{
    td::DSPChain chain;
    auto* first = new GainBlock();
    auto* post = new GainBlock();
    post->SetInputPin(-1);
    auto nested = std::make_unique<td::DSPChain>();
    auto* inner = new GainBlock();
    nested->AddDSPBlock(inner);
    chain.AddDSPBlock(first);
    chain.AddDSPBlock(post);
    chain.AddDSPBlock(std::move(nested));

    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    const td::Time now;

    for (int round = 0; round < 8; ++round)
    {
        // Message side, outside the counted region.
        first->m_gain->setValue(1.0 + round * 0.125, true);
        inner->m_steps->setValue(round, true);
        post->m_active->setValue(round % 2, true);

        td::test::ScopedAllocationCounter counter;
        int flags = td::RenderPrepare;
        chain.ProcessPin(now, flags, buffer, 0);
        chain.ProcessPin(now, flags, buffer, -1);
        flags = td::RenderAudio;
        chain.ProcessPin(now, flags, buffer, 0);
        chain.ProcessPin(now, flags, buffer, -1);
        chain.Render(now, flags, buffer);
        flags = td::RenderFinish;
        chain.ProcessPin(now, flags, buffer, 0);
        EXPECT_EQ(counter.GetCount(), 0u) << "round " << round;
    }
    EXPECT_EQ(first->m_changes, 8);
    EXPECT_EQ(first->m_gainState, 1.875f);
    EXPECT_EQ(inner->m_steps->getInternalValue(), 7);
}
} // namespace
