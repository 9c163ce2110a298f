// The engine's listener lists told on two threads at once (the host's audio
// thread and the message thread, as the transport is) while listeners come
// and go on a third; a listener removed while another thread tells it is
// not destroyed under that call. Built and run under ThreadSanitizer as well.

#include "Engine/ListenerArray.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace td;
using namespace td::test;

namespace
{
struct Counter
{
    virtual ~Counter() = default;
    virtual void Told() { told.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long> told{0};
};
} // namespace

TEST(ListenerArrayThreads, ToldOnTwoThreadsAtOnceWhileListenersComeAndGo)
{
    ListenerArray<Counter> listeners;
    Counter permanent;
    ASSERT_TRUE(listeners.Add(&permanent));

    std::atomic<bool> stop{false};
    const auto tell = [&] {
        long calls = 0;
        while (!stop.load() || calls < 1000)
        {
            listeners.Call([](Counter& c) { c.Told(); });
            ++calls;
        }
        return calls;
    };
    long audioCalls = 0;
    long messageCalls = 0;
    std::thread audio([&] { audioCalls = tell(); });
    std::thread message([&] { messageCalls = tell(); });

    // Listeners made, added, removed and destroyed at once: a call still
    // under way into one would be caught by the sanitizers.
    for (int round = 0; round < 500; ++round)
    {
        std::vector<std::unique_ptr<Counter>> transient;
        for (int i = 0; i < 3; ++i)
        {
            transient.push_back(std::make_unique<Counter>());
            ASSERT_TRUE(listeners.Add(transient.back().get()));
        }
        for (auto& c : transient)
            ASSERT_TRUE(listeners.Remove(c.get()));
    }
    stop.store(true);
    audio.join();
    message.join();

    EXPECT_EQ(permanent.told.load(), audioCalls + messageCalls) << "every call told the permanent listener once";
    EXPECT_EQ(listeners.Size(), 1u);
}

TEST(ListenerArrayThreads, RemoveReturnsOnlyOnceACallUnderWayOnAnotherThreadHasEnded)
{
    ListenerArray<Counter> listeners;
    struct Slow : Counter
    {
        void Told() override
        {
            inside.store(true);
            // The list no longer holds it: Remove has put the new list in
            // place and must now wait for this call ...
            WaitUntil([&] { return !list->Contains(this); });
            // ... however long it takes.
            waitedFor.store(!WaitUntil([&] { return removed->load(); }, std::chrono::milliseconds(200)));
            inside.store(false);
        }
        ListenerArray<Counter>* list = nullptr;
        std::atomic<bool>* removed = nullptr;
        std::atomic<bool> inside{false};
        std::atomic<bool> waitedFor{false};
    } slow;
    std::atomic<bool> removed{false};
    slow.list = &listeners;
    slow.removed = &removed;
    ASSERT_TRUE(listeners.Add(&slow));

    std::thread audio([&] { listeners.Call([](Counter& c) { c.Told(); }); });
    ASSERT_TRUE(WaitUntil([&] { return slow.inside.load(); }));
    ASSERT_TRUE(listeners.Remove(&slow));
    removed.store(true);
    EXPECT_FALSE(slow.inside.load()) << "Remove returned while the call was under way";
    audio.join();
    EXPECT_TRUE(slow.waitedFor.load());
}

TEST(ListenerArrayThreads, AListenerRemovingItselfWhileToldIsNotWaitedFor)
{
    ListenerArray<Counter> listeners;
    struct SelfRemoving : Counter
    {
        void Told() override
        {
            Counter::Told();
            list->Remove(this);
        }
        ListenerArray<Counter>* list = nullptr;
    } self;
    Counter other;
    self.list = &listeners;
    ASSERT_TRUE(listeners.Add(&other));
    ASSERT_TRUE(listeners.Add(&self));
    listeners.Call([](Counter& c) { c.Told(); });
    EXPECT_EQ(self.told.load(), 1);
    EXPECT_EQ(other.told.load(), 1) << "the listener not yet told is told once";
    listeners.Call([](Counter& c) { c.Told(); });
    EXPECT_EQ(self.told.load(), 1);
    EXPECT_EQ(other.told.load(), 2);
}
