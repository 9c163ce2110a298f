#include "RenameFixture.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace td::test
{
std::atomic<int> g_renamesBeforeFailure{0};
std::atomic<int> g_renamesBeforeKill{0};
} // namespace td::test

// Every rename of the process goes through here (the test binary's own
// definition comes before the C library's).
extern "C" int rename(const char* from, const char* to)
{
    using td::test::g_renamesBeforeFailure;
    using td::test::g_renamesBeforeKill;
    if (g_renamesBeforeFailure.load() > 0 && g_renamesBeforeFailure.fetch_sub(1) == 1)
    {
        errno = ENOSPC;
        return -1;
    }
    const int result = ::renameat(AT_FDCWD, from, AT_FDCWD, to);
    if (result == 0 && std::strstr(from, ".tmp-") != nullptr && g_renamesBeforeKill.load() > 0
        && g_renamesBeforeKill.fetch_sub(1) == 1)
        ::raise(SIGKILL);
    return result;
}
