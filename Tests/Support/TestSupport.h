#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <string>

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

// Reads a whole file as bytes.
juce::MemoryBlock ReadBytes(const juce::File& file);

// The temporary home made for the run (HOME and XDG_CONFIG_HOME point into it).
std::string CreateSandboxHome();
void RemoveSandboxHome(const std::string& path);
std::string GetSandboxHome();
} // namespace td::test
