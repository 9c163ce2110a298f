#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace td::test
{
// Runs `fn` on the JUCE message thread and waits for it to finish.
void RunOnMessageThread(const std::function<void()>& fn);

// Polls `predicate` (on the calling thread) until it holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// A fresh folder under the sandbox's temporary folder, removed with the object.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const juce::File& GetFolder() const noexcept { return m_folder; }
    juce::File GetChild(const juce::String& name) const { return m_folder.getChildFile(name); }

private:
    juce::File m_folder;
};

// Holds a recursive lock (an engine's stream lock) on a thread of its own
// for as long as it lives, as the message thread does while it changes the
// idea: meanwhile every try of the lock on another thread fails.
class LockHeldElsewhere
{
public:
    explicit LockHeldElsewhere(std::recursive_mutex& lock)
        : m_holder([this, &lock] {
              std::unique_lock<std::mutex> state(m_mutex);
              std::lock_guard<std::recursive_mutex> held(lock);
              m_held = true;
              m_changed.notify_all();
              m_changed.wait(state, [this] { return m_release; });
          })
    {
        std::unique_lock<std::mutex> state(m_mutex);
        m_changed.wait(state, [this] { return m_held; });
    }
    ~LockHeldElsewhere()
    {
        {
            std::lock_guard<std::mutex> state(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
        m_holder.join();
    }
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_release = false;
    std::thread m_holder; // last: started once the rest is made
};

// Reads a whole file as bytes.
juce::MemoryBlock ReadBytes(const juce::File& file);

// The temporary home made for the run (HOME and XDG_CONFIG_HOME point into it).
std::string CreateSandboxHome();
void RemoveSandboxHome(const std::string& path);
std::string GetSandboxHome();
} // namespace td::test
