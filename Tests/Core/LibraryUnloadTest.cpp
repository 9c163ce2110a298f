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
#include <fstream>
#include <string>
#include <thread>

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
} // namespace
