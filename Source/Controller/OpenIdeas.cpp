/*
 * Tracks which ideas this process has open, and claims each open idea's lock file so that other
 * libraries and processes see it as taken. Within the process, one mutex guards a map of per-idea
 * owner and reader counts, the map of held lock files and the controller count. These are all
 * function-local statics, built on first use. AcquireIfHeldAtMost blocks on a condition variable
 * that Release signals whenever a reader lets go. Claim and Unclaim work in pairs: every hold that
 * Claim records is dropped by one Unclaim, and the last Unclaim unlinks the file and closes its
 * descriptor.
 */
#include "Controller/OpenIdeas.h"

#include "Core/DebugLog.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace td
{
std::mutex& OpenIdeas::Lock()
{
    static std::mutex lock;
    return lock;
}

std::condition_variable& OpenIdeas::ReaderLeft()
{
    static std::condition_variable left;
    return left;
}

std::map<juce::Uuid, OpenIdeas::Holds>& OpenIdeas::HoldsOf()
{
    static std::map<juce::Uuid, Holds> holds;
    return holds;
}

int& OpenIdeas::ControllerCount()
{
    static int count = 0;
    return count;
}

void OpenIdeas::Acquire(const juce::Uuid& uuid, Hold hold)
{
    if (uuid.isNull())
        return;
    std::lock_guard<std::mutex> lock(Lock());
    auto& holds = HoldsOf()[uuid];
    // On the first acquire, operator[] creates a zeroed Holds entry; the ternary then picks which
    // counter to raise.
    ++(hold == Hold::Reader ? holds.readers : holds.owners);
}

bool OpenIdeas::AcquireIfHeldAtMost(const juce::Uuid& uuid, int owners)
{
    if (uuid.isNull())
        return true;
    std::unique_lock<std::mutex> lock(Lock());
    auto& all = HoldsOf();
    // A render ends by itself, and never waits for an open.
    ReaderLeft().wait(lock, [&] {
        const auto it = all.find(uuid);
        return it == all.end() || it->second.readers == 0;
    });
    // Example: with owners = 0 and one owner already holding the idea, 1 > 0, so the call returns
    // false and records no mark.
    if (const auto it = all.find(uuid); it != all.end() && it->second.owners > owners)
        return false;
    // The check and the increment happen under the same lock, so two callers cannot both pass the
    // check.
    ++all[uuid].owners;
    return true;
}

void OpenIdeas::Release(const juce::Uuid& uuid, Hold hold)
{
    if (uuid.isNull())
        return;
    {
        std::lock_guard<std::mutex> lock(Lock());
        auto& all = HoldsOf();
        auto it = all.find(uuid);
        if (it == all.end())
            return;
        int& count = hold == Hold::Reader ? it->second.readers : it->second.owners;
        // A Release with no matching hold leaves the count at zero instead of making it negative.
        if (count > 0)
            --count;
        // The entry is erased once both counts reach zero, because IsOpen tests only whether the
        // entry exists.
        if (it->second.owners == 0 && it->second.readers == 0)
            all.erase(it);
    }
    // Notified after the lock scope ends, so woken waiters can take the mutex at once.
    if (hold == Hold::Reader)
        ReaderLeft().notify_all();
}

bool OpenIdeas::IsOpen(const juce::Uuid& uuid)
{
    std::lock_guard<std::mutex> lock(Lock());
    return HoldsOf().count(uuid) != 0;
}

int OpenIdeas::Holders(const juce::Uuid& uuid)
{
    std::lock_guard<std::mutex> lock(Lock());
    auto it = HoldsOf().find(uuid);
    return it == HoldsOf().end() ? 0 : it->second.owners + it->second.readers;
}

int OpenIdeas::Owners(const juce::Uuid& uuid)
{
    std::lock_guard<std::mutex> lock(Lock());
    auto it = HoldsOf().find(uuid);
    return it == HoldsOf().end() ? 0 : it->second.owners;
}

namespace
{
struct HeldLock
{
    // fd is the descriptor that carries the flock. holds counts this library's claims. path lets
    // the last Unclaim unlink the file.
    int fd = -1;
    int holds = 0;
    juce::String path;
};

std::map<juce::Uuid, HeldLock>& HeldLocks()
{
    static std::map<juce::Uuid, HeldLock> locks;
    return locks;
}
} // namespace

bool OpenIdeas::Claim(const juce::Uuid& uuid, const juce::File& ideaFolder)
{
    if (uuid.isNull())
        return true;
    std::lock_guard<std::mutex> lock(Lock());
    auto& locks = HeldLocks();
    // A second claim only counts up: flock on a second descriptor of the same file would conflict
    // with this library's own lock.
    if (auto it = locks.find(uuid); it != locks.end())
    {
        ++it->second.holds;
        return true;
    }
    if (!ideaFolder.isDirectory())
        return true;
    const auto path = ideaFolder.getChildFile(kLockFileName).getFullPathName();
    // The holder removes the file when it lets go: a lock taken on a file
    // that was removed meanwhile is taken again on the new one.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        // O_NOFOLLOW refuses a symlink, O_NONBLOCK keeps a FIFO from hanging the open, and
        // O_CLOEXEC keeps child processes from inheriting the lock.
        const int fd = ::open(path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0)
            return !IsForeignLockPath(path); // no file can be made here: nobody can share the folder
        if (!IsPlainFile(fd, path))
        {
            ::close(fd);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            // Only EWOULDBLOCK means another holder has the lock; any other flock error grants the
            // claim without a hold.
            const bool held = errno == EWOULDBLOCK;
            ::close(fd);
            return !held;
        }
        // The holder may have unlinked the path between open and flock, so the lock must sit on
        // the file the path names now. After eight misses, the claim is granted without a hold.
        if (IsSameFile(fd, path))
        {
            locks[uuid] = HeldLock {fd, 1, path};
            return true;
        }
        ::close(fd);
    }
    return true;
}

void OpenIdeas::Unclaim(const juce::Uuid& uuid)
{
    std::lock_guard<std::mutex> lock(Lock());
    auto& locks = HeldLocks();
    auto it = locks.find(uuid);
    if (it == locks.end() || --it->second.holds > 0)
        return;
    // Removed while still locked, so nobody takes a lock on a file that is
    // about to go.
    ::unlink(it->second.path.toRawUTF8());
    ::close(it->second.fd);
    locks.erase(it);
}

bool OpenIdeas::IsClaimedElsewhere(const juce::Uuid& uuid, const juce::File& ideaFolder)
{
    if (uuid.isNull())
        return false;
    std::lock_guard<std::mutex> lock(Lock());
    // A lock held by this library is never counted as held elsewhere.
    if (HeldLocks().count(uuid) != 0)
        return false;
    const auto path = ideaFolder.getChildFile(kLockFileName).getFullPathName();
    const int fd = ::open(path.toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return IsForeignLockPath(path);
    if (!IsPlainFile(fd, path))
    {
        ::close(fd);
        return true;
    }
    // A shared lock only looks: it fails while someone holds the exclusive one.
    bool held = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        held = errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

int OpenIdeas::AddController()
{
    std::lock_guard<std::mutex> lock(Lock());
    // Post-increment returns the count before the increment, so 0 marks the first controller.
    return ControllerCount()++;
}

int OpenIdeas::RemoveController()
{
    std::lock_guard<std::mutex> lock(Lock());
    return --ControllerCount();
}

int OpenIdeas::GetControllerCount()
{
    std::lock_guard<std::mutex> lock(Lock());
    return ControllerCount();
}
} // namespace td
