// The shared test main. JUCE's message loop runs on the main thread for the
// whole run, and the tests run on a second thread; tests that need the
// message thread hand work to it with td::test::RunOnMessageThread.
//
// Before anything else HOME and XDG_CONFIG_HOME point into a temporary
// folder, so no test can touch the real home folder or settings.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// A test that runs past TD_TEST_WATCHDOG_SECONDS (ctest's limit for it less
// a margin, set by the build) prints every thread's stack, taken by gdb,
// and aborts: a hang then leaves what each thread waited on in the test's
// output, where ctest's own timeout would kill it without a word. Unset,
// nothing watches (a long run started by hand).
class HangWatch : public ::testing::EmptyTestEventListener
{
public:
    explicit HangWatch(long seconds) : m_limit(seconds), m_thread([this] { Run(); }) {}
    ~HangWatch() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void OnTestStart(const ::testing::TestInfo& info) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = std::string(info.test_suite_name()) + "." + info.name();
        m_started = std::chrono::steady_clock::now();
        m_running = true;
        m_changed.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_changed.notify_all();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            if (m_quit)
                return;
            if (!m_running)
            {
                m_changed.wait(lock);
                continue;
            }
            const auto due = m_started + m_limit;
            const auto started = m_started;
            if (m_changed.wait_until(lock, due, [&] { return m_quit || !m_running || m_started != started; }))
                continue;
            const std::string name = m_name;
            lock.unlock();
            DumpAndAbort(name);
        }
    }

    void DumpAndAbort(const std::string& name) const
    {
        std::fprintf(stderr, "\n*** %s has run for more than %ld s: the stack of every thread follows ***\n",
                     name.c_str(), static_cast<long>(m_limit.count()));
        std::fflush(stderr);
        const std::string pid = std::to_string(::getpid());
        const char* argv[] = {"gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "set pagination off",
                              "-ex", "thread apply all bt", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        pid_t child = -1;
        if (posix_spawnp(&child, "gdb", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0)
        {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
            {
            }
        }
        else
        {
            std::fprintf(stderr, "*** gdb could not be started: no stacks ***\n");
        }
        posix_spawn_file_actions_destroy(&actions);
        std::fflush(stderr);
        std::abort();
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_name;
    std::chrono::steady_clock::time_point m_started;
    bool m_running = false;
    bool m_quit = false;
    std::thread m_thread;
};
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    const auto sandbox = td::test::CreateSandboxHome();

    // Owned by gtest's listener list, which deletes it at exit; released
    // below before that so its thread ends with the run.
    HangWatch* watch = nullptr;
    if (const char* limit = std::getenv("TD_TEST_WATCHDOG_SECONDS"))
        if (const long seconds = std::strtol(limit, nullptr, 10); seconds > 0)
        {
            // gdb attaches from a child of this process.
            ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
            watch = new HangWatch(seconds);
            ::testing::UnitTest::GetInstance()->listeners().Append(watch);
        }

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        auto* mm = juce::MessageManager::getInstance();
        std::thread runner([&] {
            result = RUN_ALL_TESTS();
            mm->stopDispatchLoop();
        });
        mm->runDispatchLoop();
        runner.join();
    }
    if (watch != nullptr)
        delete ::testing::UnitTest::GetInstance()->listeners().Release(watch);

    td::test::RemoveSandboxHome(sandbox);
    return result;
}

// Sanitizer defaults for every test binary (no environment needed).
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=0";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

extern "C" const char* __tsan_default_options()
{
    return "halt_on_error=1:second_deadlock_stack=1";
}

// Leaks inside system libraries only; never our own code or JUCE's.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n"
           "leak:libX11.so\n"
           "leak:libasound.so\n"
           "leak:libcurl\n"
           "leak:libgnutls\n"
           "leak:libp11-kit\n"
           "leak:libdbus\n";
}
