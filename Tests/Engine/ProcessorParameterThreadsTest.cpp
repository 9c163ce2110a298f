// Parameters and their notification timer across threads: a writer (the
// message side) against a flusher (the audio side), and timers whose owners
// live on a thread that is not the message thread.

#include "DSP/DSPChain.h"
#include "GraphTestNodes.h"
#include "Engine/ProcessorParameter.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using td::ParameterInfo;
using td::ParamSource;
using td::UPID;

// Audio-side check of every delivered value.
struct DeliveryChecker : td::IProcessorParameter::AudioThreadListener
{
    void parameterChanged(UPID, double value) override
    {
        ++deliveries;
        if (value != std::floor(value) || value < 0 || value > maximum)
            ++torn;
        last = value;
    }
    double maximum = 0;
    double last = 0;
    long deliveries = 0;
    long torn = 0;
};

// Through its owner: the audio side flushes the owner's list (the parameter
// after one that never changes), which it skips while neither stored a value.
enum class Flush
{
    Parameter,
    Owner
};

template <typename Parameter, typename Value>
void StressLastValueWins(int count, Flush through = Flush::Parameter)
{
    Parameter p({ParamSource::Processor, 1, 0}, ParameterInfo{"stress", 0.0, double(count), 0.0, 0.0});
    DeliveryChecker checker;
    checker.maximum = count;
    p.AddAudioThreadListener(&checker);
    Parameter quiet({ParamSource::Processor, 2, 0}, ParameterInfo{"quiet", 0.0, 1.0, 0.0, 0.0});
    const td::ProcessorParameterList owned{&quiet, &p};
    td::ParameterFlushGate gate;
    for (auto* parameter : owned)
        gate.Watch(*parameter);
    const auto flush = [&] {
        if (through == Flush::Owner)
            gate.Flush(owned);
        else
            p.flushParameter();
    };

    std::atomic<int> completed{0}; // last value whose setValue has returned
    std::atomic<bool> writerDone{false};
    std::atomic<long> lost{0};
    std::atomic<long> flushes{0};

    std::thread audio([&] {
        while (!writerDone.load())
        {
            // Every value stored before this flush began must be visible
            // after it: either delivered now or delivered by an earlier flush.
            const int before = completed.load();
            flush();
            const Value v = p.getInternalValue();
            if (double(v) < double(before))
                lost.fetch_add(1);
            flushes.fetch_add(1);
        }
    });

    std::thread message([&] {
        // The writes start once the flusher is running, so the two overlap.
        // No pauses between writes: on a loaded machine each yield can give
        // the core away for a whole time slice.
        td::test::WaitUntil([&] { return flushes.load() > 0; });
        for (int i = 1; i <= count; ++i)
        {
            p.setValue(double(i), (i % 7) == 0);
            completed.store(i);
        }
        writerDone.store(true);
    });

    message.join();
    audio.join();
    flush();

    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(checker.torn, 0);
    EXPECT_GT(flushes.load(), 0);
    EXPECT_EQ(double(p.getInternalValue()), double(count));
    EXPECT_EQ(p.getValue(), double(count));
    EXPECT_EQ(checker.last, double(count));
    EXPECT_LE(checker.deliveries, long(count) + 1);
}

TEST(ProcessorParameterThreads, LastValueWinsAndNothingIsLostDouble)
{
    StressLastValueWins<td::ProcessorParameterDouble, double>(200000);
}

TEST(ProcessorParameterThreads, LastValueWinsAndNothingIsLostInt)
{
    StressLastValueWins<td::ProcessorParameterInt, int>(200000);
}

TEST(ProcessorParameterThreads, ThroughTheOwnersFlushNothingIsLost)
{
    StressLastValueWins<td::ProcessorParameterDouble, double>(200000, Flush::Owner);
}

TEST(ProcessorParameterThreads, BoolTogglesEndOnTheLastValue)
{
    td::ProcessorParameterBool p({ParamSource::Processor, 2, 0}, ParameterInfo{"Mute", 0, 1, 0, 1});
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load())
            p.flushParameter();
    });
    constexpr int kCount = 100001; // odd: the last value written is on
    for (int i = 1; i <= kCount; ++i)
        p.setValue(i % 2, true);
    done.store(true);
    audio.join();
    p.flushParameter();
    EXPECT_TRUE(p.getValueBool());
    EXPECT_TRUE(p.getInternalValue());
}

// --- notification timer ----------------------------------------------------

// Returns once every message-thread timer due within `ms` from now has been
// called. JUCE calls due timers in the order they fall due, so a one-shot
// probe started now is called after all of them. Unlike a fixed sleep this
// also holds on a loaded machine, where the message thread may get no time
// while the test sleeps.
void LetTimersDueWithinRun(int ms)
{
    struct Probe final : juce::Timer
    {
        void timerCallback() override
        {
            stopTimer();
            fired.store(true);
        }
        std::atomic<bool> fired{false};
    };
    std::unique_ptr<Probe> probe;
    td::test::RunOnMessageThread([&] {
        probe = std::make_unique<Probe>();
        probe->startTimer(ms);
    });
    EXPECT_TRUE(td::test::WaitUntil([&] { return probe->fired.load(); }, std::chrono::seconds(60)));
    td::test::RunOnMessageThread([&] { probe.reset(); });
}

// How soon a notification timer that wrongly kept running would tick: within
// the interval it last used (one quiet step more, should a tick have run after
// it was read), and no later than a start posted to the message thread makes
// it tick; plus the timer thread's millisecond rounding.
int LatestWrongTickMs(int lastIntervalMs)
{
    return std::max(lastIntervalMs + td::ParameterNotificationTimer::kQuietStepMs,
                    td::ParameterNotificationTimer::kInitialIntervalMs)
           + 20;
}

struct CountingUIListener : td::IProcessorParameter::UIListener
{
    void parameterChangedAsync(UPID, double value) override
    {
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        last = value;
        calls.fetch_add(1);
        if (const int ms = slowMs.exchange(0))
        {
            left = false;
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            left = true;
        }
    }
    std::atomic<int> slowMs{0};     // the next call takes this long
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    std::atomic<int> calls{0};
    std::atomic<double> last{0};
    std::atomic<bool> onMessageThread{true};
};

class PassThroughBlock : public td::DSPBlock
{
public:
    PassThroughBlock() : td::DSPBlock(ParamSource::Reverb)
    {
        m_gain = CreateParameter<td::ProcessorParameterDouble>(30, {"Wet", -64, 12, 0, 0});
    }
    td::Result Render(td::Time const&, int& flags, juce::AudioBuffer<float>& buffer) override
    {
        if ((flags & td::RenderAudio) != 0)
            buffer.applyGain(1.0f);
        return td::Ok;
    }
    td::ProcessorParameterDouble* m_gain = nullptr;
};

// The shape of a processor's use: the timer notifies the chain's parameters.
struct ChainOwner
{
    ChainOwner()
    {
        auto nested = std::make_unique<td::DSPChain>();
        nested->AddDSPBlock(std::make_unique<PassThroughBlock>());
        chain.AddDSPBlock(std::make_unique<PassThroughBlock>());
        chain.AddDSPBlock(std::move(nested));
        timer = std::make_unique<td::ParameterNotificationTimer>([this] { return chain.notifyParamUIListeners(); });
    }
    ~ChainOwner()
    {
        // The owner stops its timer before its parameters go away.
        timer.reset();
    }
    td::DSPChain chain;
    std::unique_ptr<td::ParameterNotificationTimer> timer;
};

TEST(ParameterNotificationTimerThreads, StartedOffTheMessageThreadItTicksOnIt)
{
    CountingUIListener listener;
    std::atomic<int> ticks{0};
    std::atomic<bool> ticksOnMessageThread{true};
    {
        td::ProcessorParameterDouble p({ParamSource::Processor, 1, 0}, {"Gain", 0, 2, 1, 0});
        p.AddUIListener(&listener);
        td::ParameterNotificationTimer timer([&] {
            ticksOnMessageThread = ticksOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            ticks.fetch_add(1);
            return p.notifyUIListeners();
        });
        ASSERT_FALSE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        timer.Start();
        EXPECT_TRUE(timer.IsRunning());
        p.setValue(1.5, true);
        ASSERT_TRUE(td::test::WaitUntil([&] { return listener.calls.load() >= 1; }));
        EXPECT_EQ(listener.last.load(), 1.5);
        timer.Stop();
        EXPECT_FALSE(timer.IsRunning());
        const int ticksAtStop = ticks.load();
        // The tick the juce timer still has due comes and calls nothing.
        LetTimersDueWithinRun(LatestWrongTickMs(timer.GetIntervalMs()));
        EXPECT_EQ(ticks.load(), ticksAtStop);
    }
    EXPECT_TRUE(ticksOnMessageThread.load());
    EXPECT_TRUE(listener.onMessageThread.load());
}

// The controller holds its model lock while it adds a track (which starts the
// new node's notifications) and while it swaps the idea (which finalizes the
// old graph); a change the timer delivers reaches the controller, which takes
// that lock. Each case holds a stand-in for the model lock while a tick is
// inside the listeners, and starts or finalizes the node under it; the
// listener then takes the lock. Neither side may wait for the other.
TEST(ParameterNotificationTimerThreads, StartAndFinalizeUnderALockThatADeliveredChangeTakes)
{
    struct Case
    {
        const char* name;
        std::function<void(td::test::TestSource&)> underTheLock;
        bool runningAfter;
    };
    const std::vector<Case> cases{
        {"start", [](td::test::TestSource& node) { node.GetNotificationTimer().Start(); }, true},
        {"initialize", [](td::test::TestSource& node) { node.Initialize(); }, true},
        {"finalize", [](td::test::TestSource& node) { node.Finalize(); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::recursive_mutex modelLock;
        juce::WaitableEvent tickEntered;
        juce::WaitableEvent lockHeld;
        juce::WaitableEvent delivered;

        struct ModelListener : td::IProcessorParameter::UIListener
        {
            ModelListener(std::recursive_mutex& l, juce::WaitableEvent& e, juce::WaitableEvent& h, juce::WaitableEvent& d)
                : lock(l), entered(e), held(h), done(d)
            {
            }
            void parameterChangedAsync(UPID, double) override
            {
                entered.signal();
                held.wait();
                // What the controller does with a delivered change.
                std::lock_guard<std::recursive_mutex> model(lock);
                done.signal();
            }
            std::recursive_mutex& lock;
            juce::WaitableEvent& entered;
            juce::WaitableEvent& held;
            juce::WaitableEvent& done;
        } listener(modelLock, tickEntered, lockHeld, delivered);

        td::test::TestSource node;
        node.m_level.AddUIListener(&listener);
        ASSERT_FALSE(juce::MessageManager::existsAndIsCurrentThread());
        node.Initialize();
        node.m_level.setValue(0.5, true);
        tickEntered.wait();
        {
            std::lock_guard<std::recursive_mutex> model(modelLock);
            lockHeld.signal();
            c.underTheLock(node);
        }
        delivered.wait();
        EXPECT_EQ(node.GetNotificationTimer().IsRunning(), c.runningAfter);
        // The node goes away here: its destructor waits for the tick that
        // delivered, which ends once the listener has returned.
    }
}

TEST(ParameterNotificationTimerThreads, StopWaitsForARunningTick)
{
    std::atomic<bool> inTick{false};
    std::atomic<bool> tickFinished{false};
    td::ParameterNotificationTimer timer([&] {
        inTick = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tickFinished = true;
        inTick = false;
        return false;
    });
    timer.Start();
    ASSERT_TRUE(td::test::WaitUntil([&] { return inTick.load(); }));
    timer.Stop();
    // Stop returned: the tick that was running has ended.
    EXPECT_TRUE(tickFinished.load());
    EXPECT_FALSE(inTick.load());
}

TEST(ParameterNotificationTimerThreads, StopBeforeThePostedStartArrivesCancelsIt)
{
    std::atomic<int> ticks{0};
    // The timers stay alive until the check, so that a start carried out
    // despite the Stop would really tick.
    std::vector<std::unique_ptr<td::ParameterNotificationTimer>> timers;
    for (int i = 0; i < 50; ++i)
    {
        timers.push_back(std::make_unique<td::ParameterNotificationTimer>([&] {
            ticks.fetch_add(1);
            return false;
        }));
        timers.back()->Start();
        timers.back()->Stop();
        EXPECT_FALSE(timers.back()->IsRunning());
    }
    // Every posted start reaches the message thread before the probe is
    // started, and a timer it started would be due within its initial interval.
    LetTimersDueWithinRun(LatestWrongTickMs(td::ParameterNotificationTimer::kInitialIntervalMs));
    EXPECT_EQ(ticks.load(), 0);
    for (const auto& timer : timers)
        EXPECT_FALSE(timer->IsRunning());
    timers.clear();
    // The releases handed to the message thread run, and still nothing ticks.
    td::test::RunOnMessageThread([] {});
    EXPECT_EQ(ticks.load(), 0);
}

TEST(ParameterNotificationTimerThreads, ChainBuiltUsedAndDestroyedOffTheMessageThreadLeavesNoTimer)
{
    CountingUIListener listener;
    int callsAtDestruction = 0;
    int latestWrongTickMs = 0; // over every timer destroyed
    for (int round = 0; round < 20; ++round)
    {
        auto owner = std::make_unique<ChainOwner>();
        std::vector<td::IProcessorParameter*> parameters;
        owner->chain.GetParameters(parameters);
        ASSERT_EQ(parameters.size(), 2u);
        for (auto* p : parameters)
            p->AddUIListener(&listener);

        owner->timer->Start();
        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        for (int block = 0; block < 20; ++block)
        {
            parameters[block % 2]->setValue(block, true);
            int flags = td::RenderPrepare;
            owner->chain.Process(td::Time(), flags, buffer);
            flags = td::RenderAudio;
            owner->chain.Process(td::Time(), flags, buffer);
        }
        if (round % 4 == 0)
        {
            // Some rounds wait for a delivery, so that timers really run
            // while their owners are alive.
            const int before = listener.calls.load();
            parameters[0]->setValue(0.5, true);
            EXPECT_TRUE(td::test::WaitUntil([&] { return listener.calls.load() > before; }));
        }
        if (round % 4 == 1)
        {
            // Destroyed while a tick is inside a listener on the message
            // thread: the destruction waits for that tick to end.
            listener.entered = false;
            listener.slowMs = 60;
            parameters[1]->setValue(0.25, true);
            ASSERT_TRUE(td::test::WaitUntil([&] { return listener.entered.load(); }));
            latestWrongTickMs = std::max(latestWrongTickMs, LatestWrongTickMs(owner->timer->GetIntervalMs()));
            owner.reset();
            EXPECT_TRUE(listener.left.load());
        }
        // Destroyed here, on the test thread, possibly while a tick runs.
        int wrongTickMs = 0;
        if (owner)
        {
            wrongTickMs = LatestWrongTickMs(owner->timer->GetIntervalMs());
            latestWrongTickMs = std::max(latestWrongTickMs, wrongTickMs);
        }
        owner.reset();
        callsAtDestruction = listener.calls.load();
        // Nothing may touch the destroyed parameters from now on: in the
        // rounds whose timer had just delivered, check it right away, by the
        // time it would have ticked again; the others are checked together
        // at the end.
        if (round % 4 == 0)
            LetTimersDueWithinRun(wrongTickMs);
        EXPECT_EQ(listener.calls.load(), callsAtDestruction);
    }
    // By now every timer destroyed above would have ticked again, had it
    // outlived its owner.
    LetTimersDueWithinRun(latestWrongTickMs);
    td::test::RunOnMessageThread([] {});
    EXPECT_EQ(listener.calls.load(), callsAtDestruction);
    EXPECT_GT(callsAtDestruction, 0); // the timers did deliver while alive
    EXPECT_TRUE(listener.onMessageThread.load());
}
} // namespace
