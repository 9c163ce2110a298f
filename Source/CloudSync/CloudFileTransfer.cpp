/*
 * Downloads one file over HTTP on a thread of its own, streaming the body into a temporary file
 * beside the destination and committing it over the destination only after every check passes.
 * CloudDownloadQueue caps how many of those threads run at once. It keeps user-asked downloads in
 * one deque and library ones in another, and starts waiting ones whenever Submit or Ended frees a
 * place. Starts that fail are finished outside the queue lock, and m_finishing lets Remove wait
 * for them. Uploads and deletes are single blocking exchanges whose answer, at most 1 MB, is
 * parsed for the service's "Result".
 */
#include "CloudFileTransfer.h"

#include "CloudIdeaFiles.h"

#include "CloudHttp.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/UntrustedJson.h"

#include <algorithm>

namespace td
{
namespace
{
// Process-wide and atomic so a test can set it while downloads start on other threads; null means
// no start is questioned.
std::atomic<CloudFileDownload::ThreadStartHook> g_threadStartHook{nullptr};
} // namespace

CloudFileDownload::CloudFileDownload(const juce::URL& url, const juce::File& destination, Completion completion,
                                     int timeoutMs, juce::int64 maxBytes)
    : juce::Thread("CloudFileDownload"),
      m_url(url),
      m_destination(destination),
      m_completion(std::move(completion)),
      m_timeoutMs(timeoutMs),
      m_maxBytes(maxBytes)
{
}

CloudFileDownload::~CloudFileDownload()
{
    // Cancel comes first so a queued entry is removed and finished, and a running transfer sees
    // the flag; stopThread(-1) then waits with no limit for run() to return.
    Cancel();
    stopThread(-1);
}

void CloudFileDownload::SetThreadStartHookForTests(ThreadStartHook hook)
{
    g_threadStartHook.store(hook);
}

void CloudFileDownload::Start()
{
    // A failed start finishes the download here, on the caller's thread.
    if (!startOwnThread())
        finishUnstarted();
}

void CloudFileDownload::Start(CloudDownloadQueue& queue, CloudDownloadQueue::Priority priority)
{
    // Stored before Submit, because Submit may start the thread at once, and run() reads m_queue
    // to give its place back.
    m_queue.store(&queue);
    queue.Submit(*this, priority);
}

bool CloudFileDownload::startOwnThread()
{
    // The hook is asked only when set; its false skips startThread entirely.
    if (const auto hook = g_threadStartHook.load(); hook != nullptr && !hook(*this))
        return false;
    return startThread();
}

void CloudFileDownload::finishUnstarted()
{
    // Nothing was sent: the destination stays as it was, and the owner hears
    // of a failed download as of any other (its idea is not left waiting).
    TD_DBG("ERROR: CloudSync: no thread could be started for the download of "
           << m_destination.getFileName().toStdString());
    Outcome out;
    out.error = "the download's thread could not start";
    // The completion runs unless Cancel came first.
    Finish(out, !m_cancelled.load(std::memory_order_acquire));
}

void CloudFileDownload::Cancel()
{
    // Release pairs with the acquire loads in Transfer and run; the exchange watches this same
    // flag through exchange.cancelled.
    m_cancelled.store(true, std::memory_order_release);
    signalThreadShouldExit();
    // One still waiting for its turn never runs: it ends here.
    if (auto* queue = m_queue.load())
        if (queue->Remove(*this))
        {
            Outcome out;
            out.error = "cancelled";
            Finish(out, false);
        }
}

CloudFileDownload::Outcome CloudFileDownload::GetOutcome() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcome;
}

bool CloudFileDownload::WaitForEnd(int timeoutMs)
{
    return m_ended.wait(timeoutMs);
}

void CloudFileDownload::run()
{
    // Ended frees the place before the completion runs, and may itself start or fail the next
    // waiting downloads on this thread.
    const auto outcome = Transfer();
    // The connection is given back: the next download waiting may start.
    if (auto* queue = m_queue.load())
        queue->Ended();
    Finish(outcome, !m_cancelled.load(std::memory_order_acquire));
}

// The outcome is stored before m_finished is set, so IsFinished() implies GetOutcome() is final;
// m_ended is signalled last, so WaitForEnd returns only after the completion. Because m_ended is
// manual-reset, later waits return at once.
void CloudFileDownload::Finish(const Outcome& outcome, bool runCompletion)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcome = outcome;
    }
    m_finished.store(true, std::memory_order_release);
    if (runCompletion && m_completion)
        m_completion(*this, outcome);
    m_ended.signal();
}

// ---------------------------------------------------------------------------

CloudDownloadQueue::CloudDownloadQueue(int maxRunning) : m_maxRunning(std::max(1, maxRunning))
{
}

int CloudDownloadQueue::GetRunning() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

int CloudDownloadQueue::GetWaiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both priorities count as waiting.
    return static_cast<int>(m_asked.size() + m_waiting.size());
}

void CloudDownloadQueue::Submit(CloudFileDownload& download, Priority priority)
{
    std::vector<CloudFileDownload*> failed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        (priority == Priority::Asked ? m_asked : m_waiting).push_back(&download);
        // Failures are only collected under the lock; finishing them outside it lets a completion
        // call back into the queue (Cancel reaches Remove) without deadlocking on the
        // non-recursive mutex.
        startWaiting(failed);
    }
    finishFailedStarts(failed);
}

bool CloudDownloadQueue::Remove(CloudFileDownload& download)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A download sits in at most one deque, so the first match is the only one.
    for (auto* waiting : {&m_asked, &m_waiting})
    {
        const auto it = std::find(waiting->begin(), waiting->end(), &download);
        if (it != waiting->end())
        {
            waiting->erase(it);
            return true;
        }
    }
    // A download whose thread did not start is being ended on another
    // thread: it is let go only once that is done.
    const auto self = std::this_thread::get_id();
    m_finished.wait(lock, [&] {
        return std::none_of(m_finishing.begin(), m_finishing.end(),
                            [&](const auto& f) { return f.first == &download && f.second != self; });
    });
    return false;
}

void CloudDownloadQueue::Ended()
{
    std::vector<CloudFileDownload*> failed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The ended download's place is freed before refilling, so one waiting download can take
        // it.
        --m_running;
        startWaiting(failed);
    }
    finishFailedStarts(failed);
}

void CloudDownloadQueue::startWaiting(std::vector<CloudFileDownload*>& failed)
{
    // Threads are started under the lock, so a download being cancelled (and
    // destroyed) elsewhere is either still waiting, already started, or
    // noted as being ended.
    while (m_running < m_maxRunning && !(m_asked.empty() && m_waiting.empty()))
    {
        // Asked downloads always go first; within each deque the order is first in, first out.
        auto& from = m_asked.empty() ? m_waiting : m_asked;
        auto* next = from.front();
        from.pop_front();
        // The place is counted before the thread starts, because run() can call Ended at once.
        ++m_running;
        if (next->startOwnThread())
            continue;
        --m_running;
        // Recorded before the lock is released, so a Remove on another thread sees it and waits.
        m_finishing.emplace_back(next, std::this_thread::get_id());
        failed.push_back(next);
    }
}

void CloudDownloadQueue::finishFailedStarts(const std::vector<CloudFileDownload*>& failed)
{
    for (auto* download : failed)
    {
        download->finishUnstarted();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto self = std::this_thread::get_id();
            // Only this thread's pair is erased; the notify after unlocking wakes any Remove
            // waiting for it.
            m_finishing.erase(std::find(m_finishing.begin(), m_finishing.end(), std::make_pair(download, self)));
        }
        m_finished.notify_all();
    }
}

CloudFileDownload::Outcome CloudFileDownload::Transfer()
{
    Outcome out;
    // Cancelled before starting: no request is sent.
    if (m_cancelled.load(std::memory_order_acquire))
    {
        out.error = "cancelled";
        return out;
    }
    const auto folder = m_destination.getParentDirectory();
    if (!folder.isDirectory())
    {
        out.error = "no destination folder";
        return out;
    }

    // The body goes into a temporary file beside the destination, opened
    // once a 2xx answer starts; the destination is replaced only when the
    // whole body is there.
    std::unique_ptr<AtomicFileReplacement> replacement;
    std::unique_ptr<juce::FileOutputStream> file;
    // Opened lazily, so refused answers create no temporary file. FileOutputStream writes at the
    // end of an existing file, so the temporary file is rewound and truncated to drop any leftover
    // bytes.
    auto open = [&]() -> bool {
        replacement = std::make_unique<AtomicFileReplacement>(m_destination);
        file = std::make_unique<juce::FileOutputStream>(replacement->GetTemporaryFile(), 0x8000);
        if (!file->openedOk())
        {
            out.error = "cannot write " + replacement->GetTemporaryFile().getFileName();
            return false;
        }
        file->setPosition(0);
        file->truncate();
        return true;
    };

    HttpExchange exchange;
    // The address was checked against the service's host; a redirect would
    // lead somewhere that was not, so none is followed.
    exchange.url = m_url.toString(true).toStdString();
    exchange.method = HttpExchange::Method::Get;
    exchange.timeoutMs = m_timeoutMs;
    exchange.cancelled = &m_cancelled;
    // Every refusal returns false and records why in `out`, for the checks after PerformHttp.
    exchange.sink = [&](const HttpOutcome& headers, const char* data, size_t size) {
        if (headers.status < 200 || headers.status > 299)
            return false;
        if (IsWebPage(headers.contentType))
        {
            out.pageInstead = true;
            return false;
        }
        if (file == nullptr)
        {
            // The declared length is checked once, on the first chunk, before the temporary file
            // exists.
            if (headers.contentLength > m_maxBytes)
            {
                out.error = "file too large";
                return false;
            }
            if (!open())
                return false;
        }
        // The running total also catches bodies with no declared length or a false one. Example:
        // with maxBytes 100, chunks of 60 and 50 give 110 and fail on the second.
        out.bytes += static_cast<juce::int64>(size);
        if (out.bytes > m_maxBytes)
        {
            out.error = "file too large";
            return false;
        }
        if (!file->write(data, size))
        {
            out.error = "write failed";
            return false;
        }
        return true;
    };
    const auto http = PerformHttp(exchange);
    out.httpStatus = http.status;
    // Keeps the sink's more precise error if one was set; the stream is closed before the
    // temporary file is abandoned.
    auto fail = [&](const juce::String& why) {
        if (out.error.isEmpty())
            out.error = why;
        file.reset();
        if (replacement != nullptr)
            replacement->Abandon();
        return out;
    };
    if (http.cancelled || m_cancelled.load(std::memory_order_acquire))
        return fail("cancelled");
    // Status 0 (no answer) falls through to the !answered check.
    if (http.status != 0 && (http.status < 200 || http.status > 299))
        return fail("HTTP status " + juce::String(http.status));
    if (out.pageInstead || (http.answered && IsWebPage(http.contentType)))
    {
        out.pageInstead = true;
        return fail("a web page (" + juce::String(http.contentType) + ") came in place of the file");
    }
    if (!http.answered)
        return fail(http.status == 0 ? juce::String("no connection: ") + http.error
                                     : "transfer failed after " + juce::String(out.bytes) + " bytes: " + http.error);
    // A negative contentLength means none was declared, so only the byte limit applied.
    if (http.contentLength >= 0 && out.bytes != http.contentLength)
        return fail("short body: " + juce::String(out.bytes) + " of " + juce::String(http.contentLength));
    // On an empty 2xx body the sink never ran; opening here makes an empty file, so the
    // destination becomes empty.
    if (file == nullptr && !open()) // an empty body
        return fail("cannot write");
    file->flush();
    // Flushed first, so a failure writing the last buffered bytes shows in the status.
    const bool writeFailed = file->getStatus().failed();
    file.reset();
    // A disk that fills up may take part of the last bytes with no error
    // (a short write); only a file that holds every byte is kept.
    if (writeFailed || replacement->GetTemporaryFile().getSize() != out.bytes)
        return fail("write failed");
    // A file a writer holds (a take being recorded under this name) is
    // never replaced: the recorder would go on writing into a file no path
    // names, and the take would be lost.
    if (IsHeldByWriter(replacement->GetDestination()))
    {
        TD_DBG("ERROR: CloudSync: the download of " << m_destination.getFullPathName().toStdString()
                                                    << " is not kept: that file is being written here (a take "
                                                       "being recorded)");
        return fail("the destination is being written here");
    }
    std::shared_ptr<const HeldIdeaLock> gate;
    // Asked only when set. `gate` keeps the idea lock alive until Transfer returns, so it is held
    // across Commit.
    if (m_commitGate && ((gate = m_commitGate()) == nullptr || !cloud::IsInIdea(*gate, m_destination)))
    {
        out.refused = true;
        return fail("not kept: its idea may not be written now");
    }
    if (replacement->Commit() != Ok)
        return fail("could not replace " + m_destination.getFileName());
    out.ok = true;
    return out;
}

// ---------------------------------------------------------------------------

int ReadServiceResult(const juce::String& response, juce::var* parsed)
{
    juce::var json;
    // Any empty, unparsable or non-object answer counts as result 1.
    if (response.isEmpty() || ParseUntrustedJson(response, json) != Ok || !json.isObject())
        return 1;
    if (parsed != nullptr)
        *parsed = json;
    const auto& value = json.getProperty("Result", juce::var());
    // Only numeric or bool values count; {"Result":0} gives 0, {"Result":"0"} gives 1, and true
    // converts to 1.
    if (!(value.isInt() || value.isInt64() || value.isDouble() || value.isBool()))
        return 1;
    return static_cast<int>(value);
}


void CloudRequestRegistry::CancelAll()
{
    // The flag is never cleared, so every later request through this registry ends at once.
    m_cancelled.store(true);
}

namespace
{
// One blocking exchange; the whole answer is read (at most 1 MB).
CloudRequestOutcome Exchange(HttpExchange exchange)
{
    constexpr size_t kMaxAnswer = 1 << 20;
    std::string bytes;
    exchange.sink = [&bytes](const HttpOutcome&, const char* data, size_t size) {
        // A chunk that would pass 1 MB is refused whole.
        if (bytes.size() + size > kMaxAnswer)
            return false;
        bytes.append(data, size);
        return true;
    };
    const auto http = PerformHttp(exchange);
    CloudRequestOutcome out;
    out.httpStatus = http.status;
    // Without a complete answer, connected stays false and result stays 1.
    if (!http.answered)
    {
        TD_DBG("ERROR: CloudSync: no complete answer: " << http.error);
        return out;
    }
    out.connected = true;
    out.response = juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
    out.result = ReadServiceResult(out.response);
    out.webPage = IsWebPage(http.contentType);
    return out;
}
} // namespace

CloudRequestOutcome UploadIdeaFile(const juce::URL& baseUrl, const std::string& sessionKey, const juce::Uuid& idea,
                                   const juce::File& file, juce::Time modificationTime, int revision, int timeoutMs,
                                   CloudRequestRegistry* registry)
{
    // toString(true) adds these parameters to the request; the log uses toString(false), leaving
    // them, and with them the session key, out of it.
    const auto url = baseUrl.getChildURL("Tidemark")
                         .getChildURL("File")
                         .withParameter("sessionKey", juce::String(sessionKey))
                         .withParameter("ideaId", idea.toString())
                         .withParameter("fileName", file.getFileName())
                         .withParameter("modificationTime", juce::String(modificationTime.toMilliseconds()))
                         .withParameter("revision", juce::String(revision));
    TD_DBG("CloudSync::uploadFileToCloud " << url.toString(false).toStdString() << " "
                                           << file.getFileName().toStdString());
    // An already-cancelled registry returns a default outcome (not connected, result 1) without
    // sending anything.
    if (registry != nullptr && registry->IsCancelled())
        return {};
    HttpExchange exchange;
    exchange.url = url.toString(true).toStdString();
    exchange.method = HttpExchange::Method::PostFile;
    exchange.file = file;
    exchange.timeoutMs = timeoutMs;
    exchange.cancelled = registry != nullptr ? &registry->Flag() : nullptr;
    const auto out = Exchange(std::move(exchange));
    if (!out.connected)
        TD_DBG("ERROR: Couldn't create input stream to POST file to cloud");
    return out;
}

juce::URL DeleteIdeaUrl(const juce::URL& baseUrl, const std::string& sessionKey, const juce::Uuid& idea, bool async)
{
    auto url = baseUrl.getChildURL("Tidemark");
    // The null uuid addresses every idea, with no async parameter.
    if (idea.isNull())
        return url.getChildURL("Ideas").withParameter("sessionKey", juce::String(sessionKey));
    return url.getChildURL("Idea")
        .withParameter("sessionKey", juce::String(sessionKey))
        .withParameter("ideaId", idea.toString())
        .withParameter("async", async ? "true" : "false");
}

CloudRequestOutcome DeleteIdeaRequest(const juce::URL& baseUrl, const std::string& sessionKey, const juce::Uuid& idea,
                                      bool async, int timeoutMs)
{
    // Sent without a cancellation flag: only the timeout ends it early.
    return SendDeleteRequest(DeleteIdeaUrl(baseUrl, sessionKey, idea, async), timeoutMs);
}

CloudRequestOutcome SendDeleteRequest(const juce::URL& url, int timeoutMs, const std::atomic<bool>* cancelled)
{
    TD_DBG("CloudSync::deleteIdeaOnCloud " << url.toString(false).toStdString());
    HttpExchange exchange;
    exchange.url = url.toString(true).toStdString();
    exchange.method = HttpExchange::Method::Delete;
    exchange.timeoutMs = timeoutMs;
    exchange.cancelled = cancelled;
    return Exchange(std::move(exchange));
}
} // namespace td
