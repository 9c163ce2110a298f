// Pulling the engine allocates nothing on the heap once it has warmed up,
// for every block size, across loop wraps, count-in ends and deferred seeks.

#include "EngineTimeFixture.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

using namespace td;

TEST(EngineAlloc, PullingAllocatesNothingAfterWarmUp)
{
    for (int block : {1, 64, 441, 4096})
    {
        SCOPED_TRACE("block " + std::to_string(block));
        td::test::EngineRig rig(44100.0, block);
        td::test::RecordingTimeListener sink(&rig.engine);
        rig.timeManager.AddListener(&sink);
        rig.engine.StartStreaming();
        rig.timeManager.SetTempo(300.0);
        rig.timeManager.SetCountIn(1);
        rig.transport.SetLoopStartTime(Time::Samples(0));
        rig.transport.SetLoopEndTime(Time::Samples(10000));
        rig.transport.SetIsLooping(true);

        juce::AudioBuffer<float> in(0, block), out(2, block);
        const int pullsPerLoop = 10000 / block + 2;

        auto pull = [&] {
            sink.Clear();
            rig.engine.PullAudioBuffer(in, out);
        };

        // Warm-up: one pass over everything measured below.
        rig.transport.Start(false);
        for (int i = 0; i < pullsPerLoop; ++i)
            pull();

        // Loop wraps and a seek waiting for the next buffer.
        {
            rig.transport.Seek(Time::Samples(9000), false, false);
            int splits = 0;
            td::test::ScopedAllocationCounter counter;
            for (int i = 0; i < 2 * pullsPerLoop; ++i)
            {
                pull();
                splits += sink.GetCount() > 1 ? 1 : 0;
            }
            EXPECT_EQ(counter.GetCount(), 0u);
            if (block > 1)
            {
                EXPECT_GT(splits, 0) << "the loop end split a buffer";
            }
        }

        // A count-in of one measure that ends inside a buffer.
        rig.transport.Stop(false);
        rig.transport.Start(false);
        rig.transport.SetState(ITransport::CountingIn);
        {
            int pulled = 0;
            td::test::ScopedAllocationCounter counter;
            while (rig.transport.IsCountingIn() && pulled < 100000)
            {
                pull();
                ++pulled;
            }
            for (int i = 0; i < 3; ++i)
                pull();
            EXPECT_EQ(counter.GetCount(), 0u);
            EXPECT_FALSE(rig.transport.IsCountingIn());
        }
        rig.timeManager.RemoveListener(&sink);
    }
}
