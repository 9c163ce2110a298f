// Downloads started through a queue run a few at a time: the others wait
// for a turn without a connection, in the order started (the files of an
// idea the user asked for ahead of a library pass's), one cancelled while it
// waits never runs, and one whose thread cannot start ends as failed. The
// service below holds the first transfer on a latch, so what runs when is
// decided by the test, not by timing.

#include "CloudSync/CloudFileTransfer.h"
#include "LocalHttpFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

// The order in which downloads start, as the queue asks to start their
// threads, and the downloads whose thread is to fail to start (by file name).
struct ThreadStarts
{
    std::mutex mutex;
    std::vector<std::string> started;
    std::set<std::string> failing;
};
ThreadStarts g_starts;

bool RecordThreadStart(const td::CloudFileDownload& download)
{
    std::lock_guard<std::mutex> lock(g_starts.mutex);
    const auto name = download.GetDestination().getFileName().toStdString();
    if (g_starts.failing.count(name) != 0)
        return false;
    g_starts.started.push_back(name);
    return true;
}

class CloudDownloadQueueOrder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_starts.mutex);
            g_starts.started.clear();
            g_starts.failing.clear();
        }
        td::CloudFileDownload::SetThreadStartHookForTests(&RecordThreadStart);
    }
    void TearDown() override
    {
        releaseFirst.Open();
        td::CloudFileDownload::SetThreadStartHookForTests(nullptr);
    }

    std::vector<std::string> Started()
    {
        std::lock_guard<std::mutex> lock(g_starts.mutex);
        return g_starts.started;
    }

    struct Ended
    {
        std::mutex mutex;
        std::vector<std::pair<std::string, td::CloudFileDownload::Outcome>> outcomes;
    };

    std::unique_ptr<td::CloudFileDownload> Make(const char* name)
    {
        return std::make_unique<td::CloudFileDownload>(
            juce::URL(server.GetBaseAddress() + "/files/" + name), temp.GetChild(name),
            [this, name](td::CloudFileDownload&, const td::CloudFileDownload::Outcome& outcome) {
                std::lock_guard<std::mutex> lock(ended.mutex);
                ended.outcomes.emplace_back(name, outcome);
            });
    }

    Latch firstArrived, releaseFirst;
    std::atomic<int> served{0};
    td::test::TempFolder temp;
    Ended ended;
    // Holds the first transfer until released; answers the others at once.
    LocalHttpServer server{[this](const HttpRequest& request) {
        if (served.fetch_add(1) == 0)
        {
            firstArrived.Open();
            releaseFirst.Wait();
        }
        return HttpResponse{200, request.target};
    }};
};

TEST_F(CloudDownloadQueueOrder, TheFilesOfAnIdeaTheUserAskedForStartBeforeTheLibrarysWaitingOnes)
{
    using Priority = td::CloudDownloadQueue::Priority;
    td::CloudDownloadQueue queue(1);
    auto running = Make("library-0");
    running->Start(queue, Priority::Library);
    firstArrived.Wait();

    // While the one place is taken, a library pass queues two files, the
    // user's idea two, and the library one more.
    std::vector<std::unique_ptr<td::CloudFileDownload>> downloads;
    const std::vector<std::pair<const char*, Priority>> queued{{"library-1", Priority::Library},
                                                               {"library-2", Priority::Library},
                                                               {"asked-1", Priority::Asked},
                                                               {"asked-2", Priority::Asked},
                                                               {"library-3", Priority::Library}};
    for (const auto& [name, priority] : queued)
    {
        downloads.push_back(Make(name));
        downloads.back()->Start(queue, priority);
    }
    EXPECT_EQ(queue.GetRunning(), 1);
    EXPECT_EQ(queue.GetWaiting(), 5);

    releaseFirst.Open();
    ASSERT_TRUE(running->WaitForEnd(20000));
    for (auto& download : downloads)
        ASSERT_TRUE(download->WaitForEnd(20000));
    EXPECT_EQ(Started(), (std::vector<std::string>{"library-0", "asked-1", "asked-2", "library-1", "library-2",
                                                   "library-3"}));
    std::lock_guard<std::mutex> lock(ended.mutex);
    EXPECT_EQ(ended.outcomes.size(), 6u);
    for (const auto& [name, outcome] : ended.outcomes)
        EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error;
}

TEST_F(CloudDownloadQueueOrder, ADownloadWhoseThreadCannotStartEndsAsFailedAndTheNextOneStarts)
{
    {
        std::lock_guard<std::mutex> lock(g_starts.mutex);
        g_starts.failing = {"unstarted-waiting", "unstarted-at-once", "unstarted-alone"};
    }
    td::CloudDownloadQueue queue(1);
    auto running = Make("running");
    running->Start(queue);
    firstArrived.Wait();

    // One waits behind the running download and fails to start when its
    // turn comes; the next one waiting starts then.
    auto unstarted = Make("unstarted-waiting");
    auto next = Make("next");
    unstarted->Start(queue);
    next->Start(queue);
    releaseFirst.Open();
    ASSERT_TRUE(running->WaitForEnd(20000));
    ASSERT_TRUE(unstarted->WaitForEnd(20000)) << "a download whose thread did not start never ended";
    ASSERT_TRUE(next->WaitForEnd(20000));
    EXPECT_TRUE(td::test::WaitUntil([&] { return queue.GetRunning() == 0; }, std::chrono::seconds(20)));

    // One that finds a free place fails to start at once, and so does one
    // started without a queue: each ends before Start returns.
    auto atOnce = Make("unstarted-at-once");
    atOnce->Start(queue);
    EXPECT_TRUE(atOnce->WaitForEnd(0));
    EXPECT_EQ(queue.GetRunning(), 0);
    auto alone = Make("unstarted-alone");
    alone->Start();
    EXPECT_TRUE(alone->WaitForEnd(0));

    std::map<std::string, td::CloudFileDownload::Outcome> outcomes;
    {
        std::lock_guard<std::mutex> lock(ended.mutex);
        for (const auto& [name, outcome] : ended.outcomes)
            EXPECT_TRUE(outcomes.emplace(name, outcome).second) << name << " ended twice";
    }
    ASSERT_EQ(outcomes.size(), 5u);
    for (const char* name : {"unstarted-waiting", "unstarted-at-once", "unstarted-alone"})
    {
        EXPECT_FALSE(outcomes[name].ok) << name;
        EXPECT_EQ(outcomes[name].httpStatus, 0) << name;
        EXPECT_FALSE(temp.GetChild(name).exists()) << name;
    }
    EXPECT_TRUE(outcomes["running"].ok);
    EXPECT_TRUE(outcomes["next"].ok);
    EXPECT_EQ(Started(), (std::vector<std::string>{"running", "next"}));
    EXPECT_EQ(served.load(), 2);
}
} // namespace
