/*
 * Runs audio conversions one at a time on a single worker thread, taking jobs from a deque guarded
 * by m_mutex in the order they arrived. DoAsyncTranscode queues a job and starts the thread on the
 * first one. run takes a job and marks it as m_current and running, then calls the client's
 * Started, Run and Finished hooks. It clears the running state and wakes the m_idle waiters before
 * calling Ended. WaitForJobs and GetPendingCount read the same state under the lock, and Stop sets
 * m_stopping, drops the queue and waits for the thread without a time limit.
 */
#include "Controller/TranscodeThread.h"

#include "Core/DebugLog.h"

namespace td
{
TranscodeThread::TranscodeThread(Client& client) : juce::Thread("TranscodeThread"), m_client(client) {}

TranscodeThread::~TranscodeThread() { Stop(); }

void TranscodeThread::DoAsyncTranscode(TranscodeJob job)
{
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
        {
            TD_DBG("TranscodeThread: not accepting " << job.source.getFullPathName() << " while stopping");
            return;
        }
        m_queue.push_back(std::move(job));
        // m_started is set under the lock so only one caller starts the thread, even when two
        // queue jobs at once.
        start = !m_started;
        m_started = true;
    }
    if (start)
        startThread();
    m_wake.notify_one();
}

bool TranscodeThread::hasJobsLocked(const juce::Uuid& idea) const
{
    // The null uuid matches every idea.
    if (idea.isNull())
        return m_running || !m_queue.empty();
    if (m_running && m_current.idea == idea)
        return true;
    for (const auto& job : m_queue)
        if (job.idea == idea)
            return true;
    return false;
}

bool TranscodeThread::WaitForJobs(const juce::Uuid& idea, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiters are also released once stopping has begun and no job runs, so none waits forever
    // after shutdown.
    auto done = [&] { return !hasJobsLocked(idea) || (m_stopping && !m_running); };
    if (timeoutMs < 0)
    {
        m_idle.wait(lock, done);
        return true;
    }
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

int TranscodeThread::GetPendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The running job counts as one.
    return int(m_queue.size()) + (m_running ? 1 : 0);
}

void TranscodeThread::Stop()
{
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        dropped = m_queue.size();
        m_queue.clear();
    }
    if (dropped > 0)
        TD_DBG("TranscodeThread: " << dropped << " queued conversions dropped at shutdown");
    signalThreadShouldExit();
    m_wake.notify_all();
    m_idle.notify_all();
    // The running conversion is bounded by its file; never kill it half way.
    stopThread(-1);
}

void TranscodeThread::run()
{
    for (;;)
    {
        TranscodeJob job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Stopping takes precedence over any job still queued.
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                break;
            job = m_queue.front();
            m_queue.pop_front();
            // The running job is kept in m_current so WaitForJobs can match its idea while it
            // runs.
            m_current = job;
            m_running = true;
        }

        m_client.TranscodeJobStarted(job);
        juce::File destination = job.destination;
        const Result result = m_client.TranscodeJobRun(job, destination);
        // Run may replace the destination, and the new file is written back so Finished and Ended
        // see it.
        job.destination = destination;
        m_client.TranscodeJobFinished(job, result);

        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Running is cleared before waiters are woken, so WaitForJobs can return before
            // TranscodeJobEnded is called.
            m_running = false;
            m_current = {};
        }
        m_idle.notify_all();
        m_client.TranscodeJobEnded(job, result);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    // The final wake releases any waiter left blocked by the shutdown.
    m_idle.notify_all();
}
} // namespace td
