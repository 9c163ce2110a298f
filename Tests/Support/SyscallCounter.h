#pragma once

#include <string>

namespace td::test
{
// Counts the calls that reach the disk's sync (in the whole process: a
// commit syncs several files side by side on threads of its own) and the
// current thread's calls of the system's read and write entry points.
// Linking td_syscall_counter into a test binary puts a counting
// fsync/fdatasync in front of the C library's (every caller in the process
// goes through it, JUCE included); reads and writes are the kernel's own
// per-thread counts.

// fsync and fdatasync calls made in this process so far.
long long GetSyncCount() noexcept;
// realpath calls made by this thread so far (each walks every component of
// its path with a system call; the counter puts itself in front of the C
// library's realpath as it does for fsync).
long long GetThreadRealpathCount() noexcept;

// write/read system calls made by this thread so far (the kernel's
// "syscw"/"syscr" of /proc/thread-self/io); -1 when the system does not tell.
long long GetThreadWriteCalls();
long long GetThreadReadCalls();
// Bytes this thread handed to write system calls so far ("wchar").
long long GetThreadWrittenBytes();

// Runs before every fsync/fdatasync of the process while it lives, on the
// thread that syncs (which may be a helper thread): Before() gets the path
// of the file being synced and returns 0 to let the sync go on, or an errno
// value that the sync then fails with. It may block (a gate holding a sync
// until the test lets it go). Every sync must be over before it is
// destroyed.
class ScopedSyncHook
{
public:
    ScopedSyncHook();
    virtual ~ScopedSyncHook();
    ScopedSyncHook(const ScopedSyncHook&) = delete;
    ScopedSyncHook& operator=(const ScopedSyncHook&) = delete;

    virtual int Before(const std::string& path) = 0;
};

// Runs before every rmdir of the process while it lives (the counter puts
// itself in front of the C library's rmdir, as for fsync), on the thread that
// removes the folder, with the folder's path: a test makes another writer act
// between a removal's last look into a folder and the folder's end.
class ScopedRemoveDirHook
{
public:
    ScopedRemoveDirHook();
    virtual ~ScopedRemoveDirHook();
    ScopedRemoveDirHook(const ScopedRemoveDirHook&) = delete;
    ScopedRemoveDirHook& operator=(const ScopedRemoveDirHook&) = delete;

    virtual void Before(const std::string& path) = 0;
};

// The calls made while one of these is alive on the thread.
class ScopedSyscallCounter
{
public:
    ScopedSyscallCounter();
    long long Syncs() const noexcept;
    long long Writes() const;
    long long Reads() const;
    long long WrittenBytes() const;
    long long Realpaths() const noexcept;

private:
    long long m_realpaths;
    long long m_syncs;
    long long m_writes;
    long long m_reads;
    long long m_written;
};
} // namespace td::test
