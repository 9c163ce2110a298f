/*
 * Checks two core pieces: that td::Singleton builds its instance exactly once when eight threads
 * ask for it at the same moment, and that TDJuceThread runs its callable once on a thread carrying
 * the given name and keeps the returned value for GetResult. A third test expects that destroying
 * a running thread object asks the thread to exit and waits until its body has finished.
 */
#include "Core/Result.h"
#include "Core/Singleton.h"
#include "Core/TDJuceThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace
{
struct Counted : td::Singleton<Counted>
{
    Counted() { ++constructions; }
    // Counts constructor runs across all threads; it is atomic so that racing constructions, if
    // any happened, would be counted without a data race rather than lost.
    static inline std::atomic<int> constructions{0};
};

TEST(Singleton, IsBuiltOnceEvenWhenManyThreadsAskAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<Counted*> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Counted::Instance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Counted::constructions.load(), 1);
    // Every thread must also have received the same address, so one construction alone is not
    // enough to pass.
    EXPECT_EQ(std::set<Counted*>(seen.begin(), seen.end()).size(), 1u);
}

TEST(TDJuceThread, RunsItsCallableOnceOnANamedThreadAndKeepsTheResult)
{
    std::atomic<int> calls{0};
    juce::String threadName;
    auto body = [&] {
        ++calls;
        threadName = juce::Thread::getCurrentThread()->getThreadName();
        return 42;
    };
    td::TDJuceThread<decltype(body)> thread("idleProcessing", body);
    // Before the thread has run, the kept result is expected to read 0.
    EXPECT_EQ(thread.GetResult(), 0);
    ASSERT_TRUE(thread.startThread());
    ASSERT_TRUE(thread.waitForThreadToExit(10000));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(thread.GetResult(), 42);
    EXPECT_EQ(threadName, "idleProcessing");
}

TEST(TDJuceThread, DeletingAsksTheThreadToStopAndWaitsForIt)
{
    std::atomic<bool> finished{false};
    {
        td::TDJuceFunctionThread thread("renderPreview", [&] {
            while (!juce::Thread::currentThreadShouldExit())
                juce::Thread::sleep(1);
            finished = true;
            return int(td::Incomplete);
        });
        ASSERT_TRUE(thread.startThread());
    }
    // The flag can only be set once the body has seen the exit request, so reading true here shows
    // the destructor both asked for the exit and waited for it.
    EXPECT_TRUE(finished.load());
}

} // namespace
