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
