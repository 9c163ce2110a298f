#pragma once

#include "Core/FileHelpers.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace td
{
// The ideas open in some controller of this process, and the number of live
// controllers. Shared by every plug-in instance and by the short-lived
// controllers that render previews on worker threads, so every access takes
// one lock. An idea is held once per controller that has it bound: a preview
// controller letting go of an idea leaves the main controller's mark.
//
// A preview controller holds its idea as a reader: it reads the saved idea
// for the length of one render and never writes its document. An open
// waits for the readers of its idea to let go and never counts them as
// another instance that has the idea open.
class OpenIdeas
{
public:
    enum class Hold
    {
        Owner, // a controller that has the idea open, and saves it
        Reader // a preview controller rendering it
    };

    // Marks the idea as held by one more owner or reader.
    static void Acquire(const juce::Uuid& uuid, Hold hold = Hold::Owner);
    // Acquire as an owner once no reader holds the idea, and only while at
    // most `owners` owners hold it, in one step (so two controllers that
    // both found it free cannot both take it). Waits for the readers.
    static bool AcquireIfHeldAtMost(const juce::Uuid& uuid, int owners);
    // Drops one owner's or reader's mark; the idea stays open while others
    // hold it.
    static void Release(const juce::Uuid& uuid, Hold hold = Hold::Owner);
    // Some controller of the process has the idea bound.
    static bool IsOpen(const juce::Uuid& uuid);
    // Number of controllers holding the idea (owners and readers).
    static int Holders(const juce::Uuid& uuid);
    // Number of controllers that have the idea open (readers left out).
    static int Owners(const juce::Uuid& uuid);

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
    struct Holds
    {
        int owners = 0;
        int readers = 0;
    };
    static std::mutex& Lock();
    // Told when a reader lets go.
    static std::condition_variable& ReaderLeft();
    static std::map<juce::Uuid, Holds>& HoldsOf();
    static int& ControllerCount();
};
} // namespace td
