#pragma once

// Moving one file between this device and the web service.
//
// A download runs on a thread of its own: it connects (with a time-out),
// accepts only a 2xx answer, writes the body into a temporary file beside the
// destination and renames it over the destination only once the whole body
// has arrived. An error page (also one sent with a success status, as a
// proxy or a captive portal does: an answer declared as HTML is never the
// file), a cut connection or a short body leave the destination as it was,
// and so does a destination a writer holds under its lock (a take being
// recorded): that download fails.
//
// Uploads and deletes are blocking requests on the calling thread.

#include "Core/FileHelpers.h"
#include "Core/Result.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace td
{
// Connection and stall time-out of every transfer.
constexpr int kCloudTransferTimeoutMs = 30000;
// Largest file a download accepts.
constexpr juce::int64 kCloudMaxDownloadBytes = juce::int64(2) * 1024 * 1024 * 1024;
// Downloads of one client that run at the same time. A service admits only
// a few connections from one address (the reference service 16) and turns
// the rest away; a small pool, as browsers keep, stays well under that.
constexpr int kCloudMaxParallelDownloads = 4;

class CloudFileDownload;

// Runs downloads a few at a time: each waits, without a thread of its own,
// until a running one has ended. The files of an idea the user asked for go
// ahead of those a library pass fetches; each kind starts in the order it
// was queued. A download whose thread cannot start ends as failed. Must
// outlive every download started through it.
class CloudDownloadQueue
{
public:
    enum class Priority
    {
        Library, // fetched by a pass over the whole library
        Asked    // the files of an idea the user opened (a single-idea pass)
    };

    explicit CloudDownloadQueue(int maxRunning = kCloudMaxParallelDownloads);

    CloudDownloadQueue(const CloudDownloadQueue&) = delete;
    CloudDownloadQueue& operator=(const CloudDownloadQueue&) = delete;

    // Downloads running now, and waiting for a turn.
    int GetRunning() const;
    int GetWaiting() const;

private:
    friend class CloudFileDownload;
    // Starts the download now when a place is free, else queues it.
    void Submit(CloudFileDownload& download, Priority priority);
    // A waiting download that was cancelled leaves the queue; true when it
    // was waiting (it will never run). One whose failed start is being
    // finished is waited for.
    bool Remove(CloudFileDownload& download);
    // A running download has ended: the next ones waiting start.
    void Ended();
    // Under m_mutex: starts waiting downloads while places are free; those
    // whose thread did not start are put in `failed` and m_finishing.
    void startWaiting(std::vector<CloudFileDownload*>& failed);
    // Without the lock: ends downloads whose thread did not start.
    void finishFailedStarts(const std::vector<CloudFileDownload*>& failed);

    const int m_maxRunning;
    mutable std::mutex m_mutex;
    std::condition_variable m_finished;
    std::deque<CloudFileDownload*> m_asked;
    std::deque<CloudFileDownload*> m_waiting;
    // Downloads whose thread did not start, being ended on the thread named.
    std::vector<std::pair<CloudFileDownload*, std::thread::id>> m_finishing;
    int m_running = 0;
};

class CloudFileDownload : private juce::Thread
{
public:
    struct Outcome
    {
        bool ok = false;        // the destination now holds the whole body
        int httpStatus = 0;     // 0 when no answer arrived
        juce::int64 bytes = 0;  // body bytes received
        juce::String error;     // why it failed (for the log)
        // A success status came with a web page in place of the file (a proxy
        // or a captive portal answering for the service): it was not kept.
        bool pageInstead = false;
        // The whole file arrived, but the commit gate kept it out.
        bool refused = false;
    };

    // Called once on the download's own thread when the transfer has ended,
    // unless it was cancelled first. The callback must not delete the
    // download (its owner does that from another thread).
    using Completion = std::function<void(CloudFileDownload&, const Outcome&)>;

    CloudFileDownload(const juce::URL& url, const juce::File& destination, Completion completion,
                      int timeoutMs = kCloudTransferTimeoutMs, juce::int64 maxBytes = kCloudMaxDownloadBytes);
    // Cancels a transfer still running and waits for its thread.
    ~CloudFileDownload() override;

    CloudFileDownload(const CloudFileDownload&) = delete;
    CloudFileDownload& operator=(const CloudFileDownload&) = delete;

    // Starts the transfer (once). When its thread cannot start, the
    // download ends at once as failed (the completion runs on this thread).
    void Start();
    // Starts the transfer (once) when the queue has room for it; `priority`
    // decides its place among the downloads waiting. When its thread cannot
    // start, the download ends as failed on the thread that found it a
    // place: this one (before Start returns, the caller's locks held) or the
    // one of a download that ended.
    void Start(CloudDownloadQueue& queue,
               CloudDownloadQueue::Priority priority = CloudDownloadQueue::Priority::Library);
    // Stops the transfer; the destination stays as it was and the
    // completion is not called unless it already ran.
    void Cancel();

    // Asked on the download's thread once the whole file is here, right
    // before it replaces the destination: the lock of the idea the file
    // belongs to, held until the file is in place. Null, or the lock of an
    // idea whose folder does not hold the destination, keeps the file out:
    // the destination stays as it was and the download fails with `refused`
    // set. Set before Start.
    using CommitGate = std::function<std::shared_ptr<const HeldIdeaLock>()>;
    void SetCommitGate(CommitGate gate) { m_commitGate = std::move(gate); }

    bool IsFinished() const noexcept { return m_finished.load(std::memory_order_acquire); }
    // The result; meaningful once IsFinished().
    Outcome GetOutcome() const;

    const juce::File& GetDestination() const noexcept { return m_destination; }

    // Blocks until the transfer has ended; for tests and tools.
    bool WaitForEnd(int timeoutMs);

    // For tests: asked before each download's thread is started (in the
    // order downloads start); false makes that start fail, as when the
    // system can start no more threads. Null (the default): no question.
    using ThreadStartHook = bool (*)(const CloudFileDownload& download);
    static void SetThreadStartHookForTests(ThreadStartHook hook);

private:
    friend class CloudDownloadQueue;
    void run() override;
    Outcome Transfer();
    void Finish(const Outcome& outcome, bool runCompletion);
    // Starts the thread; false when it did not start.
    bool startOwnThread();
    // Ends a download whose thread did not start.
    void finishUnstarted();

    const juce::URL m_url;
    const juce::File m_destination;
    const Completion m_completion;
    CommitGate m_commitGate;
    const int m_timeoutMs;
    const juce::int64 m_maxBytes;

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    std::atomic<CloudDownloadQueue*> m_queue{nullptr};
    juce::WaitableEvent m_ended{true};

    mutable std::mutex m_mutex; // guards m_outcome
    Outcome m_outcome;
};

// The answer of one blocking request.
struct CloudRequestOutcome
{
    bool connected = false;  // a connection was made
    int httpStatus = 0;
    int result = 1;          // the service's "Result"; 1 for a missing or unreadable answer
    juce::String response;   // the body as received
    bool webPage = false;    // declared as a web page (text/html, XHTML)
};

// Reads the service's "Result" from an answer; 1 when it is missing or the
// text is not a JSON object.
int ReadServiceResult(const juce::String& response, juce::var* parsed = nullptr);

// Requests in flight that a closing client cancels.
class CloudRequestRegistry
{
public:
    // Cancels every request in flight and every later one.
    void CancelAll();
    bool IsCancelled() const { return m_cancelled.load(); }
    // The flag the requests watch.
    const std::atomic<bool>& Flag() const { return m_cancelled; }

private:
    std::atomic<bool> m_cancelled{false};
};

// POST <base>/Tidemark/File?sessionKey&ideaId&fileName&modificationTime&revision
// with the file as the one part of a multipart body.
CloudRequestOutcome UploadIdeaFile(const juce::URL& baseUrl, const std::string& sessionKey, const juce::Uuid& idea,
                                   const juce::File& file, juce::Time modificationTime, int revision,
                                   int timeoutMs = kCloudTransferTimeoutMs, CloudRequestRegistry* registry = nullptr);

// The address of a delete: <base>/Tidemark/Idea?sessionKey&ideaId&async, or
// <base>/Tidemark/Ideas?sessionKey for the null uuid.
juce::URL DeleteIdeaUrl(const juce::URL& baseUrl, const std::string& sessionKey, const juce::Uuid& idea, bool async);

// DELETE <base>/Tidemark/Idea?sessionKey&ideaId&async, or
// DELETE <base>/Tidemark/Ideas?sessionKey for the null uuid.
CloudRequestOutcome DeleteIdeaRequest(const juce::URL& baseUrl, const std::string& sessionKey, const juce::Uuid& idea,
                                      bool async, int timeoutMs = kCloudTransferTimeoutMs);

// DELETE `url` (an address DeleteIdeaUrl made). No redirect is followed:
// the address carries the session key, and a redirect comes back as the
// answer (connected, its 3xx status). Ends without an answer once
// `cancelled` is set.
CloudRequestOutcome SendDeleteRequest(const juce::URL& url, int timeoutMs = kCloudTransferTimeoutMs,
                                      const std::atomic<bool>* cancelled = nullptr);
} // namespace td
