#pragma once

#include "Core/FileHelpers.h"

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
    // Acquire, only while at most `holders` owners hold the idea, in one step
    // (so two controllers that both found it free cannot both take it).
    static bool AcquireIfHeldAtMost(const juce::Uuid& uuid, int holders);
    // Drops one owner's mark; the idea stays open while others hold it.
    static void Release(const juce::Uuid& uuid);
    // Some controller of the process has the idea bound.
    static bool IsOpen(const juce::Uuid& uuid);
    // Number of controllers holding the idea.
    static int Holders(const juce::Uuid& uuid);

    // The idea's lock file, held (an exclusive flock) by the one controller
    // that has the idea open, in whichever plug-in library or process: the
    // open-ideas set above is one per library, and two host processes can
    // share the ideas folder. The kernel drops the lock with its holder, so
    // a crashed holder leaves no claim behind.
    static constexpr const char* kLockFileName = kIdeaOpenLockFileName;
    // Takes the lock of the idea whose folder is `ideaFolder` (or counts one
    // more hold when this library has it). False when someone else holds it.
    // A folder where no lock file can be made (missing, read-only) cannot
    // be shared either: the claim is granted. Something other than a plain
    // file in the lock file's place (a folder, a link) is taken as held.
    static bool Claim(const juce::Uuid& uuid, const juce::File& ideaFolder);
    // Drops one hold; the last removes the lock file and lets go of it.
    static void Unclaim(const juce::Uuid& uuid);
    // Another library or process holds the idea's lock.
    static bool IsClaimedElsewhere(const juce::Uuid& uuid, const juce::File& ideaFolder);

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
