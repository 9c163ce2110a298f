// A time shared by the audio thread and others: additions from several
// threads all count, and a reader never sees a value and a format that were
// not written together.

#include "Engine/TimeValues.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using namespace td;

TEST(AtomicTimeThreads, AdditionsFromSeveralThreadsAllCount)
{
    AtomicTime time(Time::Samples(0));
    constexpr int kThreads = 3;
    constexpr int kAdds = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> readerProblems{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        double last = 0.0;
        while (!done.load())
        {
            const Time t = time.Load();
            // Only positive additions happen, so a load counts as a problem if it leaves the
            // Samples format, drops below the previous load, or passes the 60000 total.
            if (t.GetFormat() != Time::TimeFormat::Samples || t.GetValue() < last
                || t.GetValue() > double(kThreads * kAdds))
                ++readerProblems;
            last = t.GetValue();
            ++reads;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kThreads; ++w)
        writers.emplace_back([&] {
            for (int i = 0; i < kAdds; ++i)
                time.Add(Time::Samples(1));
        });
    for (auto& w : writers)
        w.join();
    // Waits for at least one read before stopping the reader. If done were set before the reader
    // thread first ran, it could exit having checked nothing, and the zero-problem check below
    // would pass without testing anything.
    ASSERT_TRUE(td::test::WaitUntil([&] { return reads.load() > 0; }));
    done = true;
    reader.join();
    // Three writers each add one sample 20000 times, so exactly 60000 means no addition was lost
    // to a racing update.
    EXPECT_EQ(time.Load().GetValue(), double(kThreads * kAdds));
    EXPECT_EQ(readerProblems.load(), 0);
}

// Every store writes either a (7 samples) or b (1.5 seconds). A loaded pair that matches neither
// in both format and raw bits was put together from two different writes.
TEST(AtomicTimeThreads, ValueAndFormatAreReadTogether)
{
    AtomicTime time(Time::Samples(7));
    const Time a = Time::Samples(7);
    const Time b = Time::Seconds(1.5);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load())
        {
            const Time t = time.Load();
            const bool isA = t.GetFormat() == a.GetFormat() && t.GetRawBits() == a.GetRawBits();
            const bool isB = t.GetFormat() == b.GetFormat() && t.GetRawBits() == b.GetRawBits();
            if (!isA && !isB)
                ++torn;
            ++reads;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 20000; ++i)
            {
                // The w term keeps the two writers out of phase, so at each i one stores a while
                // the other stores b. Every third iteration a CompareAndStore also races to turn a
                // into b.
                time.Store((i + w) % 2 == 0 ? a : b);
                if (i % 3 == 0)
                    time.CompareAndStore(a, b);
            }
        });
    for (auto& w : writers)
        w.join();
    ASSERT_TRUE(td::test::WaitUntil([&] { return reads.load() > 0; }));
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}
} // namespace
