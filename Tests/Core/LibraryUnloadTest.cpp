// A library that holds the core code (as each plug-in library does) leaves
// nothing running when a host unloads it: loaded, saved through and
// unloaded again and again, the process keeps its threads and the library
// is no longer mapped.

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using td::test::TempFolder;

int CountThreads()
{
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    while (const dirent* entry = ::readdir(tasks))
        count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(tasks);
    return count;
}

bool IsMapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

// A thread that was joined is gone once the kernel has reaped it, a moment
// after the join returns; one left running never goes. Waits for the first
// within a bound meant for the second.
bool ThreadsComeBackTo(int count)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CountThreads() != count)
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(LibraryUnload, ALibrarySavedThroughLeavesNoThreadOfItsOwnWhenUnloaded)
{
    const std::string library = TD_UNLOADABLE_SAVER;
    TempFolder temp;
    const auto folder = temp.GetFolder().getFullPathName().toStdString();
    const int threadsBefore = CountThreads();
    ASSERT_GT(threadsBefore, 0);
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE(round);
        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle) << ::dlerror();
        using SavePair = int (*)(const char*);
        const auto save = reinterpret_cast<SavePair>(::dlsym(handle, "td_test_save_pair"));
        ASSERT_NE(nullptr, save);
        ASSERT_EQ(0, save(folder.c_str()));
        ASSERT_EQ(0, ::dlclose(handle));
        ASSERT_FALSE(IsMapped(library)) << "the library stays loaded";
        ASSERT_TRUE(ThreadsComeBackTo(threadsBefore)) << "a thread of the unloaded library is still there";
    }
    EXPECT_EQ(juce::String("document"), temp.GetFolder().getChildFile("idea.td").loadFileAsString());
}

// What the hooks of the interleaving below saw, in order. The hooks are plain
// functions (the library calls them), so they reach it through a global.
struct Interleaving
{
    // Bounded waits: a broken end fails the test instead of hanging it.
    static constexpr auto kLimit = std::chrono::seconds(60);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool handingOver = false; // the saver is held in its first hand-over
    bool released = false;    // and let go
    bool saved = false;       // the saver is back out of the library
};
Interleaving* g_interleaving = nullptr;

void HoldFirstHandOver()
{
    auto& run = *g_interleaving;
    std::unique_lock<std::mutex> lock(run.mutex);
    if (run.handingOver)
        return;
    run.handingOver = true;
    run.events.push_back("hand-over");
    run.changed.notify_all();
    run.changed.wait_for(lock, Interleaving::kLimit, [&] { return run.released; });
}

void EndWaits()
{
    auto& run = *g_interleaving;
    std::lock_guard<std::mutex> lock(run.mutex);
    run.events.push_back("end waits");
    run.released = true;
    run.changed.notify_all();
}

void BeforeUnmap()
{
    auto& run = *g_interleaving;
    std::unique_lock<std::mutex> lock(run.mutex);
    run.events.push_back("unmapping");
    // An end that did not wait lets the saver go only now, after it.
    run.released = true;
    run.changed.notify_all();
    // Nothing may run the library's code once it is unmapped.
    run.changed.wait_for(lock, Interleaving::kLimit, [&] { return run.saved; });
}

// A thread saving through the library hands a sync to the library's side
// thread just as the host unloads the library: the end of the side thread
// (the library's static destruction) waits until the hand-over is done, and
// the save still completes. Before, the end could run between the hand-over's
// look at the end mark and its use of the side thread's object, which the end
// then destroyed under it.
TEST(LibraryUnload, AnUnloadDuringAHandOverToTheSideThreadWaitsForIt)
{
    const std::string library = TD_UNLOADABLE_SAVER;
    TempFolder temp;
    const auto folder = temp.GetFolder().getFullPathName().toStdString();
    const int threadsBefore = CountThreads();
    Interleaving run;
    g_interleaving = &run;

    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << ::dlerror();
    using SavePair = int (*)(const char*);
    using SetHooks = void (*)(void (*)(), void (*)(), void (*)());
    const auto save = reinterpret_cast<SavePair>(::dlsym(handle, "td_test_save_pair"));
    const auto setHooks = reinterpret_cast<SetHooks>(::dlsym(handle, "td_test_set_hooks"));
    ASSERT_NE(nullptr, save);
    ASSERT_NE(nullptr, setHooks);
    // A first save starts the side thread.
    ASSERT_EQ(0, save(folder.c_str()));
    setHooks(&HoldFirstHandOver, &EndWaits, &BeforeUnmap);

    int result = -1;
    std::thread saver([&] {
        result = save(folder.c_str());
        std::lock_guard<std::mutex> lock(run.mutex);
        run.saved = true;
        run.changed.notify_all();
    });
    bool held = false;
    {
        std::unique_lock<std::mutex> lock(run.mutex);
        held = run.changed.wait_for(lock, Interleaving::kLimit, [&] { return run.handingOver; });
    }
    if (!held)
    {
        saver.join();
        FAIL() << "the save handed nothing to the side thread";
    }
    // The host unloads the library while the saver is in its hand-over.
    EXPECT_EQ(0, ::dlclose(handle));
    saver.join();
    g_interleaving = nullptr;

    ASSERT_GE(run.events.size(), 2u);
    EXPECT_EQ("hand-over", run.events[0]);
    EXPECT_EQ("end waits", run.events[1]) << "the side thread ended under a hand-over";
    EXPECT_EQ(0, result);
    EXPECT_EQ(juce::String("document"), temp.GetFolder().getChildFile("idea.td").loadFileAsString());
    EXPECT_FALSE(IsMapped(library)) << "the library stays loaded";
    EXPECT_TRUE(ThreadsComeBackTo(threadsBefore)) << "a thread of the unloaded library is still there";
}
} // namespace
