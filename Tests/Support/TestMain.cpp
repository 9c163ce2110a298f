// The shared test main. JUCE's message loop runs on the main thread for the
// whole run, and the tests run on a second thread; tests that need the
// message thread hand work to it with td::test::RunOnMessageThread.
//
// Before anything else HOME and XDG_CONFIG_HOME point into a temporary
// folder, so no test can touch the real home folder or settings.

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);

    const auto sandbox = td::test::CreateSandboxHome();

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
