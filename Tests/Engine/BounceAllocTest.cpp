// Inside the bounce loop (render, progress report, write, clear) nothing is
// allocated per block once the first block has been written: the bounce
// buffer, the writer and its sample storage are made before the loop.
// Counted: the global operator new on the bouncing thread (the LAME encoder
// allocates with malloc, which is not counted).

#include "BounceFixture.h"
#include "Support/AllocationCounter.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using namespace td;
using namespace td::test;

// Starts counting at the second progress report (the first block has been
// written by then) and keeps the count at every later report, so the count
// covers whole passes through the loop and nothing after it.
class LoopAllocationProbe : public IEngine::BounceProgressListener
{
public:
    void BounceProgress(float) override
    {
        ++m_reports;
        if (m_reports == 2)
            m_counter.emplace();
        else if (m_reports > 2)
            m_allocations = m_counter->GetCount();
    }
    void BounceStopped() override { m_counter.reset(); }

    int m_reports = 0;
    std::size_t m_allocations = 0;

private:
    std::optional<ScopedAllocationCounter> m_counter;
};

TEST(BounceAlloc, TheBounceLoopAllocatesNothingPerBlock)
{
    for (const char* extension : {".wav", ".mp3"})
    {
        for (const int block : {64, 441, 1000, 4096})
        {
            SCOPED_TRACE(std::string(extension) + ", stream block " + std::to_string(block));
            TempFolder folder;
            BounceRig b(44100.0, block);
            auto* tone = b.rig.AddSource(new TestSource(&b.rig.engine, 0.0f), 0);
            tone->m_sine = true;
            b.Transport().SetLoopEndTime(Time::Samples(7300LL));
            b.Transport().SetLoopStartTime(Time::Samples(2100LL));
            b.Transport().SetIsLooping(true);
            b.Transport().SetAudioEnd(Time::Samples(20500LL));
            // Only the probe listens (the rig's recorder keeps its events in vectors).
            b.GetEngine().RemoveBounceProgressListener(&b.bounceEvents);
            LoopAllocationProbe probe;
            b.GetEngine().AddBounceProgressListener(&probe);

            ASSERT_EQ(b.GetEngine().BounceAudio(folder.GetChild(juce::String("mix") + extension)), Ok);

            EXPECT_EQ(probe.m_reports, 21);
            EXPECT_EQ(probe.m_allocations, 0u);
            b.GetEngine().RemoveBounceProgressListener(&probe);
        }
    }
}
} // namespace
