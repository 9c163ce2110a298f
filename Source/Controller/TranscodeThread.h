#pragma once

#include "Core/Result.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace td
{
// A take cut short by a failed write, whose written frames a job keeps
// (AudioRecorderSource::KeepWrittenFrames) before it becomes a clip: why and
// where it was cut short, and what the job kept.
struct TakeKeep
{
    int writeError = 0;       // the system's error number of the failed write
    juce::String writeReason; // its words for it
    juce::File writtenIn;     // the folder the take was written in
    long long lostFrames = 0; // input its writer lost before, silence in the take
    long long missedFrames = 0; // input of blocks the engine was not given, missing from the take
    // Set by the job on the transcode thread, read once the job has ended.
    long long frames = 0;
    double sampleRate = 0.0;
};

// One audio conversion: a take or a dropped file converted into the
// destination, to become a clip of `track` in the idea `idea` at
// `startSample`. With `keep`, the job keeps a cut-short take's written
// frames in its file (the source, which is also the destination) instead.
struct TranscodeJob
{
    juce::File source;
    juce::File destination;
    int track = -1;
    juce::int64 startSample = 0;
    juce::Uuid idea = juce::Uuid::null();
    std::shared_ptr<TakeKeep> keep;
};

// The controller's worker that converts audio files (and keeps the written
// frames of cut-short takes) one at a time, in the order they were asked
// for. One persistent thread ("TranscodeThread") waits on a locked queue:
// asking never blocks and no job is lost.
class TranscodeThread : private juce::Thread
{
public:
    // What the thread calls, on the thread itself. TranscodeJobFinished
    // runs while the job still counts as running (WaitForJobs waits for
    // it); TranscodeJobEnded right after it stopped counting.
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void TranscodeJobStarted(const TranscodeJob& job) = 0;
        virtual Result TranscodeJobRun(const TranscodeJob& job, juce::File& destination) = 0;
        virtual void TranscodeJobFinished(const TranscodeJob& job, Result result) = 0;
        virtual void TranscodeJobEnded(const TranscodeJob& job, Result result) { juce::ignoreUnused(job, result); }
    };

    explicit TranscodeThread(Client& client);
    // Stop().
    ~TranscodeThread() override;

    // Queues a job; the thread starts on the first one.
    void DoAsyncTranscode(TranscodeJob job);

    // Waits until no job of the idea (any idea for the null uuid) is queued
    // or running; false when the time ran out (-1: no limit).
    bool WaitForJobs(const juce::Uuid& idea, int timeoutMs);

    // Jobs queued or running.
    int GetPendingCount() const;

    // Lets the running job finish, drops the queued ones (their files stay
    // where they are) and ends the thread; no new jobs are accepted.
    void Stop();

private:
    void run() override;
    bool hasJobsLocked(const juce::Uuid& idea) const;

    Client& m_client;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<TranscodeJob> m_queue;
    bool m_running = false;
    TranscodeJob m_current;
    bool m_stopping = false;
    bool m_started = false;
};
} // namespace td
