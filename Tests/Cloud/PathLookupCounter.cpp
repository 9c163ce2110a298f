/*
 * Puts counting versions of the process's path-taking C library calls (the stat forms, access,
 * realpath, readlink, open and opendir) in front of the real ones, records each call whose path
 * contains a registered mark, then forwards it to the next definition found with dlsym(RTLD_NEXT).
 * Start sets the marks, clears the record and only then turns counting on; Stop turns counting off
 * first and hands back the record. One mutex-guarded State is shared by every thread, and an
 * atomic flag lets calls made while not counting skip the lock.
 */
#include "PathLookupCounter.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace
{
// Checked before the mutex, so calls outside Start and Stop cost one atomic load; the acquire load
// pairs with the release stores in Start and Stop.
std::atomic<bool> g_counting{false};

// `marks` are substrings to look for; `calls` keeps, per mark, the calls in the order they were
// noted.
struct State
{
    std::mutex mutex;
    std::vector<std::string> marks;
    std::map<std::string, std::vector<td::test::lookups::Call>> calls;
};

// A function-local static is built on its first use, so it exists whenever a counted call comes,
// whatever order other files' globals are built in.
State& Counted()
{
    static State state;
    return state;
}

// A path that contains several marks is recorded once under each of them: with marks "here" and
// "Ideas", the path ".../here/Ideas/x" lands in both lists. A null path is ignored.
void Note(const char* function, const char* path)
{
    if (!g_counting.load(std::memory_order_acquire) || path == nullptr)
        return;
    auto& state = Counted();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& mark : state.marks)
        if (std::strstr(path, mark.c_str()) != nullptr)
            state.calls[mark].push_back({function, path});
}

// RTLD_NEXT finds the next definition after this object in lookup order, which is the C library's
// or a sanitizer's placed in front of it.
template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// open's mode argument exists only when the flags hold O_CREAT or O_TMPFILE, so it is read only
// then. It is read as int because mode_t is promoted when passed through `...`.
mode_t ModeOf(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}
} // namespace

namespace td::test::lookups
{
void Start(const std::vector<std::string>& marks)
{
    auto& state = Counted();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Marks and record change under the lock before the flag turns on, so no call sees
        // counting on with the old marks.
        state.marks = marks;
        state.calls.clear();
    }
    g_counting.store(true, std::memory_order_release);
}

std::map<std::string, std::vector<Call>> Stop()
{
    // Turning the flag off first stops new calls from being noted. A call already past the check
    // finds the marks cleared once it gets the lock.
    g_counting.store(false, std::memory_order_release);
    auto& state = Counted();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto calls = std::move(state.calls);
    // Emptying the moved-from map puts it in a known state for the next Start.
    state.calls.clear();
    state.marks.clear();
    return calls;
}
} // namespace td::test::lookups

// The counting versions. Each notes its call, then hands it to the next
// definition (the C library's, or a sanitizer's in front of it).
#define TD_COUNTED(ret, name, params, args, path)                                                                     \
    extern "C" ret name params noexcept                                                                               \
    {                                                                                                                 \
        using Function = ret(*) params;                                                                               \
        static const auto next = Next<Function>(#name);                                                               \
        Note(#name, path);                                                                                            \
        return next args;                                                                                             \
    }

// Each counted version resolves its `next` once, on first call, in a function-local static, and
// notes the call before forwarding, so calls that fail are counted too.
TD_COUNTED(int, stat, (const char* p, struct stat* s), (p, s), p)
TD_COUNTED(int, stat64, (const char* p, struct stat64* s), (p, s), p)
TD_COUNTED(int, lstat, (const char* p, struct stat* s), (p, s), p)
TD_COUNTED(int, lstat64, (const char* p, struct stat64* s), (p, s), p)
TD_COUNTED(int, fstatat, (int d, const char* p, struct stat* s, int f), (d, p, s, f), p)
TD_COUNTED(int, fstatat64, (int d, const char* p, struct stat64* s, int f), (d, p, s, f), p)
TD_COUNTED(int, statx, (int d, const char* p, int f, unsigned m, struct statx* s), (d, p, f, m, s), p)
TD_COUNTED(int, access, (const char* p, int m), (p, m), p)
TD_COUNTED(int, faccessat, (int d, const char* p, int m, int f), (d, p, m, f), p)
TD_COUNTED(int, euidaccess, (const char* p, int m), (p, m), p)
TD_COUNTED(char*, realpath, (const char* p, char* r), (p, r), p)
TD_COUNTED(ssize_t, readlink, (const char* p, char* b, size_t n), (p, b, n), p)
TD_COUNTED(ssize_t, readlinkat, (int d, const char* p, char* b, size_t n), (d, p, b, n), p)
#define TD_COUNTED_OPEN(name)                                                                                         \
    extern "C" int name(const char* p, int f, ...)                                                                    \
    {                                                                                                                 \
        using Function = int (*)(const char*, int, ...);                                                              \
        static const auto next = Next<Function>(#name);                                                               \
        va_list args;                                                                                                 \
        va_start(args, f);                                                                                            \
        const auto mode = ModeOf(f, args);                                                                            \
        va_end(args);                                                                                                 \
        Note(#name, p);                                                                                               \
        return next(p, f, mode);                                                                                      \
    }
#define TD_COUNTED_OPENAT(name)                                                                                       \
    extern "C" int name(int d, const char* p, int f, ...)                                                             \
    {                                                                                                                 \
        using Function = int (*)(int, const char*, int, ...);                                                         \
        static const auto next = Next<Function>(#name);                                                               \
        va_list args;                                                                                                 \
        va_start(args, f);                                                                                            \
        const auto mode = ModeOf(f, args);                                                                            \
        va_end(args);                                                                                                 \
        Note(#name, p);                                                                                               \
        return next(d, p, f, mode);                                                                                   \
    }

extern "C" DIR* opendir(const char* p)
{
    // Follows the same steps as the macros: resolve once, note, forward.
    static const auto next = Next<DIR* (*)(const char*)>("opendir");
    Note("opendir", p);
    return next(p);
}

// The open forms forward the mode that ModeOf read, or 0 when the flags ask for none.
TD_COUNTED_OPEN(open)
TD_COUNTED_OPEN(open64)
TD_COUNTED_OPENAT(openat)
TD_COUNTED_OPENAT(openat64)
