/*
 * Puts counting versions of fsync, fdatasync, realpath and rmdir in front of the C library's by
 * defining them in the test binary; each forwards to the next definition found through
 * dlsym(RTLD_NEXT). Sync calls bump a process-wide atomic and ask the current ScopedSyncHook
 * whether to fail. rmdir tells the current ScopedRemoveDirHook first, and realpath bumps a
 * thread-local count. Read and write counts come from the kernel's /proc/thread-self/io.
 * ScopedSyscallCounter snapshots every count when it is made and reports the differences.
 */
#include "Support/SyscallCounter.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>

namespace
{
std::atomic<long long> g_syncs{0};
// A hook's constructor stores itself here and its destructor clears it, so only the latest hook is
// asked.
std::atomic<td::test::ScopedSyncHook*> g_syncHook{nullptr};
std::atomic<td::test::ScopedRemoveDirHook*> g_removeDirHook{nullptr};
// thread_local, so Realpaths counts only the calling thread's calls.
thread_local long long t_realpaths = 0;

using SyncFunction = int (*)(int);

SyncFunction NextSync(const char* name)
{
    // RTLD_NEXT skips this binary's own definition and finds the C library's. A null result makes
    // the wrapper return -1.
    return reinterpret_cast<SyncFunction>(::dlsym(RTLD_NEXT, name));
}

long long ReadThreadIo(const char* key)
{
    std::ifstream in("/proc/thread-self/io");
    std::string name;
    long long value = 0;
    // Lines read as "name: value", so the key includes its colon (for example "syscr:"). The
    // result is -1 when the file cannot be opened or the key is absent.
    while (in >> name >> value)
        if (name == key)
            return value;
    return -1;
}
} // namespace

namespace
{
// What the hook says of a sync of `fd`: 0 to go on, else the errno to fail with.
int AskSyncHook(int fd)
{
    td::test::ScopedSyncHook* hook = g_syncHook.load();
    if (hook == nullptr)
        return 0;
    // readlink does not add a terminator, so only n bytes are used, and the size cap leaves room.
    // On failure the hook gets an empty path.
    char path[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const auto n = ::readlink(link.c_str(), path, sizeof path - 1);
    return hook->Before(n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string());
}

int HookedSync(const SyncFunction next, int fd)
{
    // Counted before the hook answers, so syncs the hook makes fail still count.
    ++g_syncs;
    if (const int error = AskSyncHook(fd))
    {
        // Fails the way the real call does: -1 with errno set to the hook's value.
        errno = error;
        return -1;
    }
    return next != nullptr ? next(fd) : -1;
}
} // namespace

extern "C" int fsync(int fd)
{
    // The static local resolves the next fsync once, with thread-safe initialisation.
    static const SyncFunction next = NextSync("fsync");
    return HookedSync(next, fd);
}

extern "C" char* realpath(const char* path, char* resolved)
{
    using RealpathFunction = char* (*) (const char*, char*);
    static const auto next = reinterpret_cast<RealpathFunction>(::dlsym(RTLD_NEXT, "realpath"));
    ++t_realpaths;
    return next != nullptr ? next(path, resolved) : nullptr;
}

extern "C" int rmdir(const char* path)
{
    using RmdirFunction = int (*)(const char*);
    static const auto next = reinterpret_cast<RmdirFunction>(::dlsym(RTLD_NEXT, "rmdir"));
    if (td::test::ScopedRemoveDirHook* hook = g_removeDirHook.load())
        hook->Before(path != nullptr ? std::string(path) : std::string());
    return next != nullptr ? next(path) : -1;
}

extern "C" int fdatasync(int fd)
{
    static const SyncFunction next = NextSync("fdatasync");
    return HookedSync(next, fd);
}

namespace td::test
{
long long GetSyncCount() noexcept
{
    return g_syncs.load();
}

long long GetThreadRealpathCount() noexcept
{
    return t_realpaths;
}

long long GetThreadWriteCalls()
{
    return ReadThreadIo("syscw:");
}

long long GetThreadReadCalls()
{
    return ReadThreadIo("syscr:");
}

long long GetThreadWrittenBytes()
{
    return ReadThreadIo("wchar:");
}

ScopedSyncHook::ScopedSyncHook()
{
    // A second live hook replaces the first, and destroying either one clears the slot.
    g_syncHook.store(this);
}

ScopedSyncHook::~ScopedSyncHook()
{
    g_syncHook.store(nullptr);
}

ScopedRemoveDirHook::ScopedRemoveDirHook()
{
    g_removeDirHook.store(this);
}

ScopedRemoveDirHook::~ScopedRemoveDirHook()
{
    g_removeDirHook.store(nullptr);
}

// If /proc gives no counts, both snapshot and later reading are -1, so Writes() reports -1 - (-1)
// = 0 instead of failing.
ScopedSyscallCounter::ScopedSyscallCounter()
    : m_realpaths(GetThreadRealpathCount()), m_syncs(GetSyncCount()), m_writes(GetThreadWriteCalls()), m_reads(GetThreadReadCalls()),
      m_written(GetThreadWrittenBytes())
{
}

long long ScopedSyscallCounter::WrittenBytes() const
{
    return GetThreadWrittenBytes() - m_written;
}

long long ScopedSyscallCounter::Realpaths() const noexcept
{
    return GetThreadRealpathCount() - m_realpaths;
}

// The process-wide count, so syncs on helper threads count too.
long long ScopedSyscallCounter::Syncs() const noexcept
{
    return GetSyncCount() - m_syncs;
}

long long ScopedSyscallCounter::Writes() const
{
    return GetThreadWriteCalls() - m_writes;
}

long long ScopedSyscallCounter::Reads() const
{
    return GetThreadReadCalls() - m_reads;
}
} // namespace td::test
