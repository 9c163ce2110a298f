// A bounce holds the stream lock for its whole render and hands it back with
// the engine restored: whoever takes the lock next (the audio callback) never
// meets the bounce format or the bouncing flag.

#include "BounceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace td;
using namespace td::test;

TEST(BounceThreads, TheNextHolderOfTheStreamLockFindsTheEngineRestored)
{
    TempFolder folder;
    BounceRig b;
    b.Transport().SetAudioEnd(Time::Samples(3000LL));
    Engine& engine = b.GetEngine();

    std::atomic<bool> stop{false};
    std::atomic<int> held{0};
    std::atomic<int> bouncingSeen{0};
    std::atomic<int> bounceFormatSeen{0};

    // What the plug-in's audio callback does: try the lock, and when it is
    // free look at the engine as a pull would.
    std::thread callback([&] {
        while (!stop.load())
        {
            auto& lock = engine.GetStreamMutex();
            if (!lock.try_lock())
                continue;
            ++held;
            if (engine.IsBouncingAudio())
                ++bouncingSeen;
            AudioFormat format;
            engine.GetAudioFormat(format);
            if (format != b.startFormat)
                ++bounceFormatSeen;
            lock.unlock();
        }
    });

    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(engine.BounceAudio(folder.GetChild("mix.wav")), Ok);
    // The callback stops only once it has taken the lock after the last bounce.
    const int heldBeforeStop = held.load();
    WaitUntil([&] { return held.load() > heldBeforeStop; });
    stop.store(true);
    callback.join();

    EXPECT_GT(held.load(), heldBeforeStop);
    EXPECT_EQ(bouncingSeen.load(), 0);
    EXPECT_EQ(bounceFormatSeen.load(), 0);
}
} // namespace
