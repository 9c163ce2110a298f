#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>

namespace td
{
// The ideas open in some controller of this process, and the number of live
// controllers. Shared by every plug-in instance and by the short-lived
// controllers that render previews on worker threads, so every access takes
// one lock. An idea is held once per controller that has it bound: a preview
// controller letting go of an idea leaves the main controller's mark.
class OpenIdeas
{
public:
    // Marks the idea as held by one more owner.
    static void Acquire(const juce::Uuid& uuid);
    // Drops one owner's mark; the idea stays open while others hold it.
    static void Release(const juce::Uuid& uuid);
    // Some controller of the process has the idea bound.
    static bool IsOpen(const juce::Uuid& uuid);
    // Number of controllers holding the idea.
    static int Holders(const juce::Uuid& uuid);

    // Counts a controller in (returns the count before) or out (returns the
    // count after).
    static int AddController();
    static int RemoveController();
    static int GetControllerCount();

private:
    static std::mutex& Lock();
    static std::map<juce::Uuid, int>& Holds();
    static int& ControllerCount();
};
} // namespace td
