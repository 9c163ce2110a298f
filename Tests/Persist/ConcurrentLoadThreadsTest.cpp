// Documents are loaded on several threads at once (the message thread, the
// idle pass, preview renders): the bookkeeping of where each chunk ends is
// kept per thread and per stream, so loads do not disturb one another.

#include "PersistFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
using namespace td;
using namespace td::test;

ByteVector SavedTree(int seed)
{
    TestObject root(kIdTestObject, 2);
    for (int g = 0; g < 3; ++g)
        root.gen[g] = {seed * 10 + g, "root " + std::to_string(seed) + " generation " + std::to_string(g)};
    for (int c = 0; c < 5; ++c)
    {
        auto child = std::make_unique<TestObject>();
        child->gen[0] = {seed * 100 + c, std::string(static_cast<size_t>(20 + c), static_cast<char>('a' + c))};
        root.AddChild(std::move(child));
    }
    KPSMemoryStream stream;
    EXPECT_EQ(root.Save(&stream, true), Ok);
    return stream.GetData();
}

TEST(ConcurrentLoad, ThreadsLoadingDifferentDocumentsEachGetTheirOwn)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<ByteVector> images;
    for (int t = 0; t < kThreads; ++t)
        images.push_back(SavedTree(t + 1));
    // A damaged copy of each: its last bytes are cut off, so its load fails.
    std::vector<ByteVector> damaged = images;
    for (auto& image : damaged)
        image.resize(image.size() - 7);

    testing::internal::CaptureStdout(); // the damaged loads print error lines
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round)
            {
                const bool useDamaged = round % 3 == 2;
                KPSMemoryStream stream(useDamaged ? damaged[static_cast<size_t>(t)] : images[static_cast<size_t>(t)]);
                TestObject loaded(kIdTestObject, 2);
                const Result r = loaded.Load(&stream);
                if (useDamaged)
                {
                    if (r == Ok)
                        ++wrong;
                    continue;
                }
                const int seed = t + 1;
                bool ok = r == Ok && loaded.children.size() == 5 && loaded.gen[2].number == seed * 10 + 2
                          && loaded.gen[1].text == "root " + std::to_string(seed) + " generation 1";
                for (size_t c = 0; ok && c < loaded.children.size(); ++c)
                    ok = loaded.children[c]->gen[0].number == seed * 100 + static_cast<int>(c);
                if (!ok)
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(wrong.load(), 0);
}
} // namespace
