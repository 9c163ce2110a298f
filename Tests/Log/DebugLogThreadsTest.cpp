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
    TempFolder temp;
    juce::File logFile() const { return temp.GetChild("Logs").getChildFile("tidemark.log"); }
};

TEST_F(DebugLogTest, LoggingWhileTogglingFromAnotherThreadIsSafe)
{
    const auto path = logFile().getFullPathName();
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 300;
    std::atomic<int> running{kWriters};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t)
        writers.emplace_back([&running, t] {
            for (int n = 0; n < kLinesEach; ++n)
                TD_DBG("writer " << t << " line " << n);
            --running;
        });
    int toggles = 0;
    while (running.load() > 0 || toggles < 4)
    {
        td::dbg_set_file_logger(path.toRawUTF8(), "** tidemark Plug-in **");
        td::dbg_set_file_logger(nullptr, nullptr);
        ++toggles;
    }
    for (auto& w : writers)
        w.join();
    td::dbg_set_file_logger(path.toRawUTF8(), "** tidemark Plug-in **");
    TD_DBG("after the storm");
    EXPECT_TRUE(td::dbg_has_file_logger());
    EXPECT_TRUE(logFile().loadFileAsString().contains("after the storm"));
}
} // namespace
