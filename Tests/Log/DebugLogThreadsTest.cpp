/*
 * Runs the debug log under contention. Writer threads emit lines through TD_DBG, or redact text
 * with dbg_redact, while the main thread keeps installing and removing the file logger, or keeps
 * setting and clearing the session key. Each test joins its writers before it checks the final
 * state, so the last assertions see no concurrent change. The fixture's TearDown removes the file
 * logger, so a logger installed by one test is gone before the next.
 */
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using td::test::TempFolder;

class DebugLogTest : public ::testing::Test
{
protected:
    void TearDown() override { td::dbg_set_file_logger(nullptr, nullptr); }
    // Owns a scratch folder; the log file is placed in its "Logs" child.
    TempFolder temp;
    juce::File logFile() const { return temp.GetChild("Logs").getChildFile("tidemark.log"); }
};

TEST_F(DebugLogTest, LoggingWhileTogglingFromAnotherThreadIsSafe)
{
    const auto path = logFile().getFullPathName();
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 300;
    // Counts the writers still running; each writer decrements it as its last step, and the toggle
    // loop watches it.
    std::atomic<int> running{kWriters};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t)
        writers.emplace_back([&running, t] {
            for (int n = 0; n < kLinesEach; ++n)
                TD_DBG("writer " << t << " line " << n);
            --running;
        });
    int toggles = 0;
    // Toggling goes on until every writer is done and at least four toggles have run. The logger
    // is therefore switched on and off a few times even when all writers finish before this loop
    // starts.
    while (running.load() > 0 || toggles < 4)
    {
        td::dbg_set_file_logger(path.toRawUTF8(), "** tidemark Plug-in **");
        td::dbg_set_file_logger(nullptr, nullptr);
        ++toggles;
    }
    for (auto& w : writers)
        w.join();
    // The logger is installed again only after every writer has joined, so the final line is
    // written with no toggle racing it, and the file must then contain that line.
    td::dbg_set_file_logger(path.toRawUTF8(), "** tidemark Plug-in **");
    TD_DBG("after the storm");
    EXPECT_TRUE(td::dbg_has_file_logger());
    EXPECT_TRUE(logFile().loadFileAsString().contains("after the storm"));
}

TEST_F(DebugLogTest, SessionKeyChangesWhileOtherThreadsLog)
{
    const std::string key = "s3ss10n-k3y";
    const std::string line = "GET /api?k=" + key + " done";
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 400;
    std::atomic<int> running{kWriters};
    // Counts redactions that match neither the fully masked line nor the untouched line.
    std::atomic<int> odd{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t)
        writers.emplace_back([&] {
            for (int n = 0; n < kLinesEach; ++n)
            {
                // Either the key was set at that moment or it was not:
                // never a torn or half-masked line.
                const auto out = td::dbg_redact(line);
                if (out != "GET /api?k=*** done" && out != line)
                    ++odd;
            }
            --running;
        });
    int changes = 0;
    // Uses the same stop rule as the logger test: every writer is done and at least four key
    // changes have run.
    while (running.load() > 0 || changes < 4)
    {
        td::dbg_set_session_key(key);
        td::dbg_set_session_key({});
        ++changes;
    }
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(odd.load(), 0);
    td::dbg_set_session_key(key);
    // With the key set and no thread changing it, the key inside the query is replaced by "***".
    EXPECT_EQ(td::dbg_redact(line), "GET /api?k=*** done");
    td::dbg_set_session_key({});
}
} // namespace
