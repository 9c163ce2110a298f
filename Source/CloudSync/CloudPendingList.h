#pragma once

// "PendingCloudSync.json": the ideas saved on this device and not yet
// uploaded. The file is shared by every plug-in instance of the process and
// every process of the user: each change is read, made and written under one
// process-wide lock and an exclusive flock on "PendingCloudSync.json.lock"
// beside it, and the file is only ever replaced whole, atomically (a reader
// needs no lock). A JSON array of uuid texts in the order the ideas were
// added, written multi-line and followed by one zero byte.
//
// The parsed list is kept in memory and read again only when the file on
// disk changed (another process replaced it), so asking about many ideas in
// a row costs one read.

#include "Core/Result.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <set>
#include <string>

namespace td
{
// An exclusive flock on `lockFile`, held while the object lives: the lock of
// a file the user's processes share. The lock file itself is never removed.
class InterProcessFileLock
{
public:
    explicit InterProcessFileLock(const juce::File& lockFile);
    ~InterProcessFileLock();
    InterProcessFileLock(const InterProcessFileLock&) = delete;
    InterProcessFileLock& operator=(const InterProcessFileLock&) = delete;
    bool Held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

class CloudPendingList
{
public:
    static constexpr const char* kFileName = "PendingCloudSync.json";
    static constexpr const char* kLockSuffix = ".lock";

    // Adds (pending true) or removes the idea. InvalidArgument for the null
    // uuid; Ok when nothing had to change (the file is not rewritten);
    // WriteFailed when the list could not be locked, read or written (the
    // old file stays as it was).
    static Result SetPending(const juce::File& file, const juce::Uuid& uuid, bool pending);

    // Whether the idea is listed. `list` receives the parsed content, `index`
    // the idea's position or -1. The null uuid gives false without reading.
    static bool IsPending(const juce::File& file, const juce::Uuid& uuid, juce::var* list = nullptr,
                          int* index = nullptr);

    // Every listed uuid text, read once.
    static std::set<std::string> Snapshot(const juce::File& file);

    // Removes the file (every idea of the user was deleted on the service).
    static Result Clear(const juce::File& file);

    // The lock of every read-modify-write of the list; held by callers that
    // must decide on the list and act before it can change.
    static std::recursive_mutex& GetMutex();

    // How many times a list file was actually read and parsed (for tests and
    // benchmarks: asking about many ideas must not read it each time).
    static juce::int64 GetReadCount();

    // Forgets the cached list (the next question reads the file).
    static void ForgetCache();
};
} // namespace td
