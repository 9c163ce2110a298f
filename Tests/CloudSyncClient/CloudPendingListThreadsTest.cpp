/*
 * Four threads add 25 fresh uuids each to one shared list file. Each thread checks that every idea
 * is pending right after adding it, and removes every odd-indexed one. After the join, a fresh
 * read from disk must list exactly the even-indexed ideas of every thread, so no add or remove was
 * lost between writers.
 */
#include "CloudSync/CloudPendingList.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
// Two plug-in instances (and the sync threads of each) add and remove ideas
// at once: the one shared list loses no change.
TEST(CloudPendingListThreads, ConcurrentWritersLoseNoChange)
{
    td::test::TempFolder temp;
    const auto file = temp.GetChild("PendingCloudSync.json");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 25;
    std::vector<std::vector<juce::Uuid>> ideas;
    for (int t = 0; t < kThreads; ++t)
        ideas.emplace_back(kPerThread); // each a fresh random uuid

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
            {
                EXPECT_EQ(td::CloudPendingList::SetPending(file, ideas[t][i], true), td::Ok);
                EXPECT_TRUE(td::CloudPendingList::IsPending(file, ideas[t][i]));
                if (i % 2 == 1)
                {
                    EXPECT_EQ(td::CloudPendingList::SetPending(file, ideas[t][i], false), td::Ok);
                }
            }
        });
    for (auto& t : threads)
        t.join();

    td::CloudPendingList::ForgetCache();
    const auto listed = td::CloudPendingList::Snapshot(file);
    // The even indices 0 to 24 are 13 per thread, (25 + 1) / 2, so 52 ideas must remain.
    EXPECT_EQ(listed.size(), static_cast<size_t>(kThreads * ((kPerThread + 1) / 2)));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i)
        {
            EXPECT_EQ(listed.count(ideas[t][i].toString().toStdString()) == 1, i % 2 == 0);
        }
}
} // namespace
