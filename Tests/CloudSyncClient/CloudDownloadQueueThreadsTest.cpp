// Downloads started through a queue run a few at a time: the others wait
// for a turn without a connection, in the order started, and one cancelled
// while it waits never runs. The service below holds the first transfer on
// a latch, so what runs when is decided by the test, not by timing.

#include "CloudSync/CloudFileTransfer.h"
#include "LocalHttpFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace
{
using td::test::HttpRequest;
using td::test::HttpResponse;
using td::test::LocalHttpServer;

class Latch
{
public:
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

TEST(CloudDownloadQueueThreads, DownloadsBeyondThePoolWaitForATurnAndACancelledOneNeverRuns)
{
    Latch firstArrived, releaseFirst;
    std::atomic<int> served{0};
    LocalHttpServer server([&](const HttpRequest& request) {
        if (served.fetch_add(1) == 0)
        {
            firstArrived.Open();
            releaseFirst.Wait();
        }
        return HttpResponse{200, request.target};
    });
    td::test::TempFolder temp;
    td::CloudDownloadQueue queue(1);

    std::mutex mutex;
    std::vector<std::string> completed;
    auto make = [&](const char* name) {
        return std::make_unique<td::CloudFileDownload>(
            juce::URL(server.GetBaseAddress() + "/files/" + name), temp.GetChild(name),
            [&, name](td::CloudFileDownload&, const td::CloudFileDownload::Outcome& outcome) {
                EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error;
                std::lock_guard<std::mutex> lock(mutex);
                completed.push_back(name);
            });
    };
    auto first = make("one");
    auto second = make("two");
    auto third = make("three");
    first->Start(queue);
    second->Start(queue);
    third->Start(queue);
    EXPECT_EQ(queue.GetRunning(), 1);
    EXPECT_EQ(queue.GetWaiting(), 2);

    // The first is on the service; the others have not connected.
    firstArrived.Wait();
    EXPECT_EQ(served.load(), 1);

    // The second is cancelled while it waits: it ends at once, unrun.
    second->Cancel();
    EXPECT_TRUE(second->WaitForEnd(0));
    EXPECT_FALSE(second->GetOutcome().ok);
    EXPECT_EQ(queue.GetWaiting(), 1);

    // The first ends; the third takes its place and ends too.
    releaseFirst.Open();
    ASSERT_TRUE(first->WaitForEnd(20000));
    ASSERT_TRUE(third->WaitForEnd(20000));
    EXPECT_TRUE(td::test::WaitUntil([&] { return queue.GetRunning() == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(queue.GetWaiting(), 0);
    EXPECT_EQ(served.load(), 2);
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::sort(completed.begin(), completed.end());
        EXPECT_EQ(completed, (std::vector<std::string>{"one", "three"}));
    }
    EXPECT_TRUE(temp.GetChild("one").existsAsFile());
    EXPECT_FALSE(temp.GetChild("two").exists());
    EXPECT_TRUE(temp.GetChild("three").existsAsFile());

    // Destroying downloads that wait, run or have ended leaves the queue empty.
    auto fourth = make("four");
    auto fifth = make("five");
    releaseFirst.Open();
    fourth->Start(queue);
    fifth->Start(queue);
    fifth.reset();
    fourth.reset();
    EXPECT_TRUE(td::test::WaitUntil([&] { return queue.GetRunning() == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(queue.GetWaiting(), 0);
}
} // namespace
