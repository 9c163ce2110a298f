// Listeners come and go on the message thread while a worker thread writes
// ideas and tells them; a removed (and deleted) listener is never called.

#include "DatabaseFixture.h"
#include "Database/IdeaDatabase.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
struct Probe : td::IDatabaseController::Listener
{
    void DatabaseUpdated() override { calls.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> calls{0};
};
} // namespace

TEST(IdeaDatabaseThreads, ListenersChangeOnTheMessageThreadWhileAWorkerNotifies)
{
    td::test::TempFolder folder;
    td::IdeaDatabase::Locations locations;
    locations.databaseFile = folder.GetChild("tidemark.db");
    locations.ideasFolder = [&] { return folder.GetChild("Ideas"); };
    locations.ideasCacheFolder = [&] { return folder.GetChild("IdeasCache"); };
    td::IdeaDatabase facade(locations);
    ASSERT_TRUE(facade.HasLibrary());

    Probe steady;
    facade.addListener(&steady);

    constexpr int kWrites = 150;
    std::atomic<int> notified{0};
    std::atomic<bool> done{false};
    std::atomic<int> cycles{0};
    std::thread worker([&] {
        // The writes start once listeners are coming and going on the message
        // thread, so the two overlap.
        td::test::WaitUntil([&] { return cycles.load() > 0; });
        for (int i = 0; i < kWrites; ++i)
        {
            auto idea = td::test::MakeIdea(i % 7);
            idea.times_saved = i;
            if (facade.AddOrUpdateIdea(idea) == td::Ok)
                notified.fetch_add(1);
        }
        done = true;
    });

    int listed = 0;
    td::test::RunOnMessageThread([&] {
        while (!done)
        {
            auto passing = std::make_unique<Probe>();
            facade.addListener(passing.get());
            std::vector<td::TDDatabase::IdeaProperties> records;
            facade.GetAllIdeas(records, td::TDDatabase::IIdeaDatabase::NameAscending, {});
            listed += records.empty() ? 0 : 1;
            facade.removeListener(passing.get());
            passing.reset(); // a late call would touch freed memory
            ++cycles;
        }
    });
    worker.join();

    EXPECT_EQ(notified.load(), kWrites);
    EXPECT_EQ(steady.calls.load(), kWrites);
    EXPECT_GT(cycles.load(), 0);
    std::vector<td::TDDatabase::IdeaProperties> records;
    ASSERT_EQ(facade.GetAllIdeas(records, td::TDDatabase::IIdeaDatabase::Unsorted, {}), td::Ok);
    EXPECT_EQ(records.size(), 7u);
    facade.removeListener(&steady);
}
