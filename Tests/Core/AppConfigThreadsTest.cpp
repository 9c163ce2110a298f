#include "Core/AppConfig.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using td::AppConfig;

// Each writer's rounds; every round saves the settings file twice, under the
// store's lock, so more rounds add time rather than new interleavings.
constexpr int kIterations = 60;

// The threads that run beside the writers pause this long between rounds, so
// that on a machine with few (or busy) cores they leave the writers time.
constexpr auto kReaderPause = std::chrono::microseconds(200);

// Runs every body on its own thread and waits for all of them.
void RunTogether(const std::vector<std::function<void()>>& bodies)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    threads.reserve(bodies.size());
    for (const auto& body : bodies)
        threads.emplace_back([&ready, &bodies, body] {
            ++ready;
            while (ready.load() < static_cast<int>(bodies.size()))
                std::this_thread::yield();
            body();
        });
    for (auto& t : threads)
        t.join();
}

bool SettingsAreWellFormed(const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tidemark";
    options.doNotSave = true;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile plain(file, options);
    return file.existsAsFile() && plain.isValidFile() && plain.getAllProperties().size() > 0;
}

// Each writer owns some keys, so its last write must be what it reads back,
// while readers, the cached switches and the debug-log switch run beside it.
TEST(AppConfigThreads, EachWriterReadsBackItsOwnKeys)
{
    td::test::TempFolder temp;
    const auto appData = temp.GetChild("config").getChildFile("Tidemark");
    AppConfig config(appData, temp.GetChild("Documents"));
    config.Initialise();

    std::atomic<int> mismatches{0};
    std::atomic<bool> writersDone{false};
    std::atomic<int> writersLeft{4};
    const auto check = [&mismatches](bool ok) {
        if (!ok)
            ++mismatches;
    };
    const auto writerFinished = [&] {
        if (--writersLeft == 0)
            writersDone = true;
    };

    RunTogether({
        [&] {
            for (int i = 0; i < kIterations; ++i)
            {
                const auto name = "user-" + std::to_string(i);
                config.SetUsername(name);
                check(config.GetUsername() == name);
                config.SetUserId("id-" + std::to_string(i));
                check(config.GetUserId() == "id-" + std::to_string(i));
            }
            writerFinished();
        },
        [&] {
            for (int i = 0; i < kIterations; ++i)
            {
                config.SetLastSyncTime(1000000LL + i);
                check(config.GetLastSyncTime() == 1000000LL + i);
                config.SetIdleTimerFrequency(100 + i);
                check(config.GetIdleTimerFrequency() == 100 + i);
            }
            writerFinished();
        },
        [&] {
            for (int i = 0; i < kIterations; ++i)
            {
                const auto key = "key-" + std::to_string(i);
                config.SetApiSessionKey(key);
                check(config.GetApiSessionKey() == key);
                config.SetCloudAudioFileExt(i % 2 == 0 ? "ogg" : ".mp3");
                const auto ext = config.GetCloudAudioFileExt();
                check(ext == ".ogg" || ext == ".mp3");
            }
            writerFinished();
        },
        [&] {
            for (int i = 0; i < kIterations; ++i)
            {
                config.SetViewAttributes({i, i + 1, i + 2, i + 3}, i % 4);
                juce::Rectangle<int> bounds;
                int mode = -1;
                config.GetViewAttributes(bounds, mode);
                check(bounds == juce::Rectangle<int>(i, i + 1, i + 2, i + 3) && mode == i % 4);
                config.SetFollowHostTimeline(i % 2 == 0);
                config.SetInputEcho(i % 3 == 0);
                check(juce::File(juce::String(config.GetIdeaAudioFolder("idea-" + std::to_string(i % 5)))).isDirectory());
            }
            writerFinished();
        },
        // Stands in for the audio thread: only the cached switches.
        [&] {
            do
            {
                (void) config.GetFollowHostTimeline();
                (void) config.GetInputEcho();
                std::this_thread::sleep_for(kReaderPause);
            } while (!writersDone.load());
            // Once the writers are done the cached switches hold their last
            // writes.
            check(config.GetFollowHostTimeline() == ((kIterations - 1) % 2 == 0));
            check(config.GetInputEcho() == ((kIterations - 1) % 3 == 0));
        },
        // Switches the debug log on and off while others log.
        [&] {
            bool on = false;
            do
            {
                on = !on;
                config.SetEnableDebugLog(on);
                check(config.GetEnableDebugLog() == on);
                std::this_thread::sleep_for(kReaderPause);
            } while (!writersDone.load());
            config.SetEnableDebugLog(false);
        },
        [&] {
            int lines = 0;
            do
            {
                TD_DBG("AppConfigThreads line " << ++lines << " " << config.GetIdeaSpaceSort());
                check(config.GetCloudServerURL().toString(false).startsWith("https://"));
                check(config.GetIsInitialLaunch());
                std::this_thread::sleep_for(kReaderPause);
            } while (!writersDone.load());
        },
    });

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_FALSE(td::dbg_has_file_logger());
    const auto logFile = juce::File(juce::String(config.GetDebugLogFile()));
    EXPECT_TRUE(logFile.loadFileAsString().contains("** tidemark Plug-in **"));

    // The last writes survive a restart, and the files stayed private.
    config.Shutdown();
    const auto settings = config.GetSettingsFile();
    EXPECT_EQ(td::GetFilePermissions(settings), 0600);
    EXPECT_EQ(td::GetFilePermissions(config.GetCredentialFile()), 0600);
    EXPECT_TRUE(SettingsAreWellFormed(settings));
    EXPECT_FALSE(settings.loadFileAsString().contains("key-"));

    AppConfig reopened(appData, temp.GetChild("Documents"));
    reopened.Initialise();
    const int last = kIterations - 1;
    EXPECT_EQ(reopened.GetUsername(), "user-" + std::to_string(last));
    EXPECT_EQ(reopened.GetUserId(), "id-" + std::to_string(last));
    EXPECT_EQ(reopened.GetLastSyncTime(), 1000000LL + last);
    EXPECT_EQ(reopened.GetIdleTimerFrequency(), 100 + last);
    EXPECT_EQ(reopened.GetApiSessionKey(), "key-" + std::to_string(last));
    EXPECT_EQ(reopened.GetFollowHostTimeline(), last % 2 == 0);
    EXPECT_EQ(reopened.GetInputEcho(), last % 3 == 0);
    juce::Rectangle<int> bounds;
    int mode = -1;
    reopened.GetViewAttributes(bounds, mode);
    EXPECT_EQ(bounds, juce::Rectangle<int>(last, last + 1, last + 2, last + 3));
    EXPECT_FALSE(reopened.GetEnableDebugLog());
    reopened.Shutdown();
}

// The store opens and closes (first and last controller) while other threads
// use it: nothing crashes or races, and the file stays whole and private.
TEST(AppConfigThreads, OpeningAndClosingWhileInUse)
{
    td::test::TempFolder temp;
    const auto appData = temp.GetChild("config").getChildFile("Tidemark");
    AppConfig config(appData, temp.GetChild("Documents"));
    std::atomic<bool> done{false};

    RunTogether({
        [&] {
            for (int i = 0; i < 100; ++i)
            {
                config.Initialise();
                config.SetIsInitialLaunch(false);
                config.Shutdown();
            }
            done = true;
        },
        [&] {
            for (int i = 0; !done.load(); ++i)
            {
                config.SetIdeaSpaceSort(i % 7);
                config.SetApiSessionKey("k" + std::to_string(i % 3));
                (void) config.GetApiSessionKey();
                (void) config.GetIdeaSpaceSort();
            }
        },
        // Getters only, in a tight loop.
        [&] {
            while (!done.load())
            {
                (void) config.GetApiSessionKey();
                (void) config.GetUsername();
                (void) config.GetCloudServerURL();
                (void) config.GetCloudAudioFileExt();
                juce::Rectangle<int> bounds;
                int mode = 0;
                config.GetViewAttributes(bounds, mode);
            }
        },
        [&] {
            for (int i = 0; !done.load(); ++i)
            {
                config.SetFollowHostTimeline(i % 2 == 0);
                (void) config.GetFollowHostTimeline();
                (void) config.GetInputEcho();
                (void) config.GetLastSyncTime();
                config.Save();
            }
        },
    });

    const auto settings = config.GetSettingsFile();
    EXPECT_TRUE(SettingsAreWellFormed(settings));
    EXPECT_EQ(td::GetFilePermissions(settings), 0600);
    config.Initialise();
    EXPECT_FALSE(config.GetIsInitialLaunch());
    config.Shutdown();
}
} // namespace
