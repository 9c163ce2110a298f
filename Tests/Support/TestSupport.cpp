/*
 * Provides shared test helpers: running work on the JUCE message thread and blocking until it
 * ends, polling a predicate, temporary folders, and the sandbox home. CreateSandboxHome stores the
 * sandbox path in g_sandbox, and TempFolder places its folders under it. A TempFolder made before
 * the sandbox exists falls back to /tmp.
 */
#include "TestSupport.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace td::test
{
namespace
{
std::string g_sandbox;
}

void RunOnMessageThread(const std::function<void()>& fn)
{
    auto* mm = juce::MessageManager::getInstance();
    if (mm->isThisTheMessageThread())
    {
        // On the message thread the call runs directly, because posting and then waiting there
        // would block the only thread that could run it.
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // Capturing locals by reference holds because this function does not return until the callback
    // has set done.
    juce::MessageManager::callAsync([&] {
        fn();
        std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return done; });
}

bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TempFolder::TempFolder()
{
    const juce::File base(juce::String(g_sandbox.empty() ? "/tmp" : g_sandbox.c_str()));
    // getNonexistentChildFile picks a name starting with "t" that is not taken yet, so folders
    // live at once never collide.
    m_folder = base.getChildFile("tmp").getNonexistentChildFile("t", "", false);
    m_folder.createDirectory();
}

TempFolder::~TempFolder()
{
    // Makes the tree writable first, so deleteRecursively can also remove read-only files a test
    // left behind.
    m_folder.setReadOnly(false, true);
    m_folder.deleteRecursively();
}

juce::MemoryBlock ReadBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block;
}

std::string CreateSandboxHome()
{
    char pattern[] = "/tmp/tidemark-tests-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr)
        throw std::runtime_error("cannot create the test sandbox");
    g_sandbox = made;
    const std::string config = g_sandbox + "/config";
    const std::string documents = g_sandbox + "/Documents";
    juce::File(juce::String(config)).createDirectory();
    juce::File(juce::String(documents)).createDirectory();
    juce::File(juce::String(g_sandbox + "/tmp")).createDirectory();
    ::setenv("HOME", g_sandbox.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
    ::setenv("TIDEMARK_PREFERENCES_DIR", (g_sandbox + "/preferences").c_str(), 1);
    return g_sandbox;
}

void RemoveSandboxHome(const std::string& path)
{
    // Deletes only paths carrying the mkdtemp prefix, so an empty or stray path never removes
    // anything else.
    if (!path.empty() && juce::String(path).startsWith("/tmp/tidemark-tests-"))
        juce::File(juce::String(path)).deleteRecursively();
}

std::string GetSandboxHome()
{
    return g_sandbox;
}
} // namespace td::test
