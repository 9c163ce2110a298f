// One thread pulls buffers through a looping engine (the audio thread) while
// another adds and removes transport and time listeners, seeks, changes the
// loop and the tempo and reads the clocks (the message thread). Built and run
// under ThreadSanitizer as well.

#include "EngineTimeFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace td;

namespace
{
class CountingTransportListener : public ITransport::Listener
{
public:
    void SetTransportTime(const Time&) override { m_seeks.fetch_add(1, std::memory_order_relaxed); }
    void TransportStart() override { m_starts.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> m_seeks{0};
    std::atomic<int> m_starts{0};
};

class CountingTimeListener : public ITimeManager::Listener
{
public:
    void OnTick(Time*, Time*, Time* length) override { m_samples.fetch_add(length->GetTruncated()); }
    std::atomic<long long> m_samples{0};
};
} // namespace

TEST(EngineThreads, ListenersSeeksAndLoopsWhileBuffersArePulled)
{
    td::test::EngineRig rig;
    rig.engine.StartStreaming();
    rig.transport.SetLoopStartTime(Time::Samples(0));
    rig.transport.SetLoopEndTime(Time::Samples(3000));
    rig.transport.SetIsLooping(true);
    rig.transport.Start(false);

    CountingTransportListener permanent;
    rig.transport.AddListener(&permanent);

    std::atomic<bool> stop{false};
    std::atomic<long long> pulls{0};
    double maxTimeline = 0;

    std::thread audio([&] {
        juce::AudioBuffer<float> in(0, 512), out(2, 512);
        const int sizes[] = {1, 64, 441, 512, 97};
        int i = 0;
        while (!stop.load())
        {
            const int n = sizes[i++ % 5];
            in.setSize(0, n, false, false, true);
            out.setSize(2, n, false, false, true);
            std::unique_lock<std::recursive_mutex> lock(rig.engine.GetStreamMutex(), std::try_to_lock);
            if (!lock.owns_lock())
                continue; // the host callback outputs silence for this block
            rig.engine.PullAudioBuffer(in, out);
            maxTimeline = std::max(maxTimeline, rig.timeManager.GetTimelineClockTime().GetValue());
            pulls.fetch_add(1);
        }
    });

    std::thread message([&] {
        for (int round = 0; round < 400; ++round)
        {
            CountingTransportListener transient;
            CountingTimeListener ticks;
            rig.transport.AddListener(&transient);
            rig.timeManager.AddListener(&ticks);
            rig.transport.Seek(Time::Samples(round * 7 % 1900), false, false);
            if (round % 50 == 0)
                rig.transport.SetLoopEndTime(Time::Samples(3000 + round)); // only ever later
            if (round % 40 == 0)
                rig.timeManager.SetTempo(90.0 + round % 30);
            long long position = 0;
            rig.transport.GetPosition(&position);
            rig.transport.GetLastSeekPosition(true);
            rig.transport.TimelineFromSampleTime(rig.timeManager.GetSampleClockTime());
            std::this_thread::yield();
            rig.timeManager.RemoveListener(&ticks);
            rig.transport.RemoveListener(&transient);
        }
    });

    message.join();
    // The pulls stop only once the audio side has really run and its loop
    // wraps and seeks have been heard.
    td::test::WaitUntil([&] { return pulls.load() > 0 && permanent.m_seeks.load() > 0; });
    stop.store(true);
    audio.join();

    EXPECT_GT(pulls.load(), 0);
    EXPECT_GT(permanent.m_seeks.load(), 0) << "loop wraps and seeks reached the listener";
    EXPECT_LT(maxTimeline, 3400.0 + 512.0) << "the loop kept the timeline inside the loop range";
    rig.transport.RemoveListener(&permanent);
}

TEST(EngineThreads, StartStopAndPauseAgainstThePull)
{
    td::test::EngineRig rig;
    rig.engine.StartStreaming();
    std::atomic<bool> stop{false};

    std::thread audio([&] {
        juce::AudioBuffer<float> in(0, 64), out(2, 64);
        while (!stop.load())
        {
            std::lock_guard<std::recursive_mutex> lock(rig.engine.GetStreamMutex());
            rig.engine.PullAudioBuffer(in, out);
        }
    });

    CountingTransportListener l;
    rig.transport.AddListener(&l);
    for (int i = 0; i < 300; ++i)
    {
        rig.transport.Pause();
        rig.transport.Snap(Time::Samples(i * 10));
        if (i % 3 == 0)
            rig.transport.Stop(false);
    }
    stop.store(true);
    audio.join();
    rig.transport.RemoveListener(&l);
    EXPECT_GT(l.m_starts.load(), 0);
}

// The open idea is taken back from the host's audio thread before it is
// unbound, and given to it only once it is bound: Finalize waits for the
// pass under way (never for one to begin), a pass that begins meanwhile
// finds no idea, and so does one while Initialize binds the next.
TEST(EngineThreads, AnIdeaIsTakenBackAfterThePassUnderWayAndGivenBackOnceBound)
{
    struct WatchedGraph : td::test::FakeGraph
    {
        Result Finalize() override
        {
            finalizedInPass.store(finalizedInPass.load() || inPass.load());
            finalized.store(true);
            return FakeGraph::Finalize();
        }
        std::atomic<bool> inPass{false};
        std::atomic<bool> finalizedInPass{false};
        std::atomic<bool> finalized{false};
    };
    Engine engine;
    td::test::FakeController controller(&engine);
    engine.SetController(&controller);
    WatchedGraph graph;
    ASSERT_EQ(engine.Initialize(&graph), Ok);

    std::thread audio([&] {
        ASSERT_TRUE(engine.BeginAudioPass());
        graph.inPass.store(true);
        // Until the idea was taken back: a pass that begins now finds none ...
        td::test::WaitUntil([&] {
            if (!engine.BeginAudioPass())
                return true;
            engine.EndAudioPass();
            return false;
        });
        // ... and the idea is not unbound under this one, however long it
        // takes.
        EXPECT_FALSE(td::test::WaitUntil([&] { return graph.finalized.load(); }, std::chrono::milliseconds(200)));
        graph.inPass.store(false);
        engine.EndAudioPass();
    });
    ASSERT_TRUE(td::test::WaitUntil([&] { return graph.inPass.load(); }));
    EXPECT_EQ(engine.Finalize(), Ok);
    audio.join();
    EXPECT_TRUE(graph.finalized.load());
    EXPECT_FALSE(graph.finalizedInPass.load()) << "the idea was unbound under a pass";
    EXPECT_FALSE(engine.BeginAudioPass()) << "no idea is open";

    // While the next idea is bound, a pass finds none; once it is, a pass
    // renders it.
    std::vector<bool> duringBinding;
    engine.SetInitializeHook([&](bool) {
        std::thread([&] {
            const bool found = engine.BeginAudioPass();
            if (found)
                engine.EndAudioPass();
            duringBinding.push_back(found);
        }).join();
    });
    ASSERT_EQ(engine.Initialize(&graph), Ok);
    engine.SetInitializeHook(nullptr);
    EXPECT_EQ(duringBinding, std::vector<bool>({false, false}));
    ASSERT_TRUE(engine.BeginAudioPass());
    engine.EndAudioPass();
    EXPECT_EQ(engine.Finalize(), Ok);
}
