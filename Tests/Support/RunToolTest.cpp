// The tests' way of running a program (sox, nm, openssl, the preference
// tools) while the product's threads open and close files of their own:
// it closes each of its descriptors once, so it never closes a file another
// thread opened under a number it has just given back.
//
// This binary puts itself in front of the C library's close and fclose. Once
// a pipe's descriptor is closed, the same number is taken at once by a file
// of the test's, as another thread's open would take it; the test then
// checks that file is still open after the program's run.

#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace
{
std::atomic<bool> g_watching{false};
std::mutex g_takenMutex;
std::vector<int> g_taken;

using CloseFunction = int (*)(int);
using FcloseFunction = int (*)(FILE*);

CloseFunction RealClose()
{
    static const auto next = reinterpret_cast<CloseFunction>(::dlsym(RTLD_NEXT, "close"));
    return next;
}

bool IsPipe(int fd)
{
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// The number `fd` just given back, taken by a file of the test's.
void Take(int fd)
{
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return;
    if (file != fd && ::dup3(file, fd, O_CLOEXEC) != fd)
    {
        RealClose()(file);
        return;
    }
    if (file != fd)
        RealClose()(file);
    std::lock_guard<std::mutex> lock(g_takenMutex);
    g_taken.push_back(fd);
}
} // namespace

extern "C" int close(int fd)
{
    const bool watch = g_watching.load() && IsPipe(fd);
    const int result = RealClose()(fd);
    if (watch && result == 0)
        Take(fd);
    return result;
}

extern "C" int fclose(FILE* stream)
{
    static const auto next = reinterpret_cast<FcloseFunction>(::dlsym(RTLD_NEXT, "fclose"));
    const int fd = stream != nullptr ? ::fileno(stream) : -1;
    const bool watch = g_watching.load() && IsPipe(fd);
    const int result = next(stream);
    if (watch)
        Take(fd);
    return result;
}

namespace td::test
{
namespace
{
TEST(RunTool, ClosesOnlyItsOwnDescriptors)
{
    struct Case
    {
        const char* what;
        std::string program;
        std::vector<std::string> arguments;
        int exitStatus;
        std::string out;
    };
    const Case cases[] = {
        {"a program that writes to its output", "sh", {"-c", "printf 'out'; printf 'err' >&2"}, 0, "out"},
        {"a program that fails", "sh", {"-c", "exit 3"}, 3, ""},
        {"a program with a long output", "sh", {"-c", "head -c 300000 /dev/zero"}, 0, std::string(300000, '\0')},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(g_takenMutex);
            g_taken.clear();
        }
        g_watching = true;
        const auto run = RunTool(c.program, c.arguments);
        g_watching = false;
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
        EXPECT_EQ(run.out, c.out);

        std::vector<int> taken;
        {
            std::lock_guard<std::mutex> lock(g_takenMutex);
            taken.swap(g_taken);
        }
        // Both of its pipes' reading ends were given back.
        EXPECT_GE(taken.size(), 2u);
        for (const int fd : taken)
        {
            EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed a second time";
            RealClose()(fd);
        }
    }
}

TEST(RunTool, AProgramThatIsNotThereEndsWithoutAStatus)
{
    const auto run = RunTool("td-no-such-program", {});
    EXPECT_EQ(run.exitStatus, -1);
    EXPECT_TRUE(run.out.empty());
}
} // namespace
} // namespace td::test
