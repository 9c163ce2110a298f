#pragma once

#include "Result.h"

#include <juce_core/juce_core.h>

#include <optional>

#include <functional>
#include <memory>
#include <initializer_list>

namespace td
{
// ---------------------------------------------------------------------------
// Untrusted names (from a document, a JSON summary, the host project or the
// user) become files only through these helpers.

// True when `name` is a bare file name: not empty, no path separators, no
// control characters, not "." or "..", at most 255 bytes of UTF-8.
bool IsSafeFileName(const juce::String& name);

// Resolves `name` as a direct child of `folder`. Fails with InvalidArgument
// when the name is not a bare safe name, the child is a symbolic link, or the
// result would leave the folder.
Result ResolveChildFile(const juce::File& folder, const juce::String& name, juce::File& result);

// True when `file` lies inside `folder` (at any depth) once every link in
// both paths is resolved: a file whose links lead out of the folder is
// outside it.
bool IsInsideFolder(const juce::File& folder, const juce::File& file);

// A folder whose links were resolved once, for checking many of its files
// (the clips of an idea as it loads) without resolving the folder's path
// again for each. A direct child with a safe name that is not itself a link
// costs one lstat; anything else is checked as IsInsideFolder does. What it
// answers is what IsInsideFolder and ResolveChildFile answer for the folder
// as it was when this was made.
class ResolvedFolder
{
public:
    ResolvedFolder() = default;
    explicit ResolvedFolder(const juce::File& folder);

    const juce::File& GetFolder() const noexcept { return m_folder; }
    // False when the folder's path could not be resolved (then nothing is
    // inside it).
    bool IsValid() const noexcept { return m_canonical.isNotEmpty(); }

    // As IsInsideFolder(GetFolder(), file).
    bool Contains(const juce::File& file) const;
    // As ResolveChildFile(GetFolder(), name, result).
    Result ResolveChild(const juce::String& name, juce::File& result) const;

private:
    juce::File m_folder;
    juce::String m_canonical;
};

// Turns arbitrary text (a track name, an idea name) into a bare safe file
// name: separators and control characters become '_', leading dots and
// surrounding spaces go, the length is capped. Empty input gives `fallback`.
juce::String MakeSafeFileName(const juce::String& text, const juce::String& fallback = "Untitled");

// ---------------------------------------------------------------------------
// Crash-safe replacement: content is written to a temporary file in the
// target's folder, flushed to disk, closed, then renamed over the target.
//
// A target that is a symbolic link is followed: the file the link leads to
// is replaced (its temporary file lies beside it), and the link stays.
//
// The temporary file ".<name>.tmp-<hex>" stays locked (flock) by its writer
// until it is renamed or removed. A write that never finished (the process
// was killed) leaves it unlocked; the next write of the same target removes
// such leftovers, while temporaries of live writers, in this process or
// another, stay.
//
// Several files that belong together (a document and its summary) can be
// replaced as one: CommitAtomicFileReplacements syncs every temporary file
// before it renames any of them.

class AtomicFileReplacement;

// Why a replacement failed: the first step that failed and the errno it
// left (0 when the step sets none, as a body that returned false). Empty
// (no step) while nothing failed.
struct AtomicWriteFailure
{
    const char* step = nullptr;
    int error = 0;

    bool HasFailed() const noexcept { return step != nullptr; }
    // "rename: No such file or directory (errno 2)", or empty.
    juce::String Describe() const;
};

// Commits `replacements` together: syncs each temporary file; when one
// cannot be synced, none is renamed, every target stays as it was and
// WriteFailed is returned. Otherwise renames each over its target in the
// given order and then syncs each folder that received a file once (two
// files in one folder: three syncs, not four). A rename that fails leaves
// that target and the ones after it as they were and returns WriteFailed
// (the ones before it are replaced). WrongState when one of them was already
// committed or abandoned; the others are then abandoned.
// Several files, and then several folders, are synced side by side (one on
// the calling thread, the others on a helper thread kept while this library
// is loaded and joined when it unloads or the process exits): each sync
// mostly waits for the disk, which takes the requests together. A file
// whose sync was started early (StartSync) is waited for.
Result CommitAtomicFileReplacements(std::initializer_list<AtomicFileReplacement*> replacements);

class AtomicFileReplacement
{
public:
    // `permissions` < 0 keeps the target's mode when it exists (else the
    // process umask applies); otherwise the new file gets that mode.
    explicit AtomicFileReplacement(const juce::File& target, int permissions = -1);
    ~AtomicFileReplacement();

    AtomicFileReplacement(const AtomicFileReplacement&) = delete;
    AtomicFileReplacement& operator=(const AtomicFileReplacement&) = delete;

    // The path asked for, and the file that is replaced (the same unless the
    // path is a link).
    const juce::File& GetTarget() const noexcept { return m_target; }
    const juce::File& GetDestination() const noexcept { return m_destination; }
    const juce::File& GetTemporaryFile() const noexcept { return m_temp; }

    // Runs `body` on a buffered stream of the temporary file, written
    // through the descriptor made with it (never reopened by name). Ok when
    // the body returned true and every write succeeded; WriteFailed
    // otherwise (also when the target is a folder, which no rename can
    // replace), and WrongState when content was written before or the
    // replacement is finished.
    Result WriteContent(const std::function<bool(juce::OutputStream&)>& body);
    // Writes `bytes` as the whole content, as WriteContent does.
    Result WriteContent(const void* data, size_t bytes);

    // Starts syncing the written content on a helper thread, so that what
    // the caller does before the commit (making the next file of a group)
    // overlaps the wait for the disk. The commit waits for this sync and
    // fails as a sync made there would; an abandoned replacement waits for a
    // sync under way before its temporary file goes. No effect before
    // content was written, or twice.
    void StartSync();

    // Syncs the temporary file and renames it over the target.
    // On failure the target is untouched and the temporary file removed.
    Result Commit();

    // Removes the temporary file; the target stays as it was.
    void Abandon();

    // The first step that failed (creating the temporary file, writing,
    // syncing, renaming, ...) and its errno; empty while none failed.
    const AtomicWriteFailure& GetFailure() const noexcept { return m_failure; }

private:
    friend Result CommitAtomicFileReplacements(std::initializer_list<AtomicFileReplacement*> replacements);

    void Release() noexcept;
    // Syncs the file at the temporary's name: the one made here, or what
    // was written in its place by name.
    bool SyncTemporary();
    void Discard();
    // True when the content is on the disk: waits for the sync StartSync
    // began, or syncs here.
    bool FinishSync();
    // Keeps the first failure only: what came after it followed from it.
    void NoteFailure(const char* step, int error) noexcept;
    // Drops a sync that has not begun; waits for one under way.
    void StopEarlySync();

    struct EarlySync;
    std::shared_ptr<EarlySync> m_earlySync;

    juce::File m_target;
    juce::File m_destination;
    juce::File m_temp;
    int m_permissions;
    int m_lockFd = -1;
    bool m_done = false;
    bool m_written = false;
    bool m_destinationIsFolder = false;
    AtomicWriteFailure m_failure;
};

// For tests of the end of the thread that syncs files beside the caller
// (StartSync), which this library's static destruction stops (when a host
// unloads it, or the process exits): `handingOver` runs in a thread handing
// a sync to it, once it found the thread in service and before the sync is
// queued; `endWaits` runs when the end has to wait for such a hand-over.
// Null hooks (the default) do nothing.
void SetSideThreadHooksForTests(void (*handingOver)(), void (*endWaits)());

// Removes the temporary files of writes of `target` that did not finish
// (their writer is gone); the ones a live writer holds stay. Returns how
// many were removed. Links are not followed: `target` names the file that
// would be replaced.
int RemoveStaleTemporaryFiles(const juce::File& target);

// The file a write of `path` replaces: `path` itself, or where its chain of
// symbolic links leads (which may not exist yet). Empty for a loop of links.
juce::File ResolveWriteTarget(const juce::File& path);

// Writes `bytes` to `target` through an AtomicFileReplacement. A failure
// tells its step and errno in `failure` when one is given.
Result WriteFileAtomically(const juce::File& target, const void* data, size_t bytes, int permissions = -1,
                           AtomicWriteFailure* failure = nullptr);

// Runs `body` on a stream of the temporary file; the target is replaced only
// when `body` returns true and every write, the flush and the close succeed.
Result WriteFileAtomically(const juce::File& target,
                           const std::function<bool(juce::OutputStream&)>& body,
                           int permissions = -1, AtomicWriteFailure* failure = nullptr);

// ---------------------------------------------------------------------------
// Files being written by another part of the program.

// True when a writer holds `file` open under its exclusive lock (flock), as
// a take being recorded does until it is complete: such a file is never
// replaced or copied as if it were whole. False for a missing file, one that
// cannot be opened, and one nobody holds so.
bool IsHeldByWriter(const juce::File& file);

// Moves `file` into `folder` by a rename that never replaces anything there:
// under its own name, or numbered as juce's getNonexistentChildFile numbers
// it when that name is taken. `moved` gets where it went (the file itself
// when it lies in `folder` already). Ok; Unavailable when the folder lies on
// another file system, where no rename reaches; Failed otherwise.
Result RenameIntoFolder(const juce::File& file, const juce::File& folder, juce::File& moved);

// Removes `folder` and all it holds in one step as others see it: the folder
// is first renamed, in its own parent, to kRemovalPrefix, this process's id,
// "-" and its name, and then removed under that name. A writer that puts a
// file in place by a path inside the folder meanwhile (a download that
// finishes, a render) finds no folder there: it never fills a half-removed
// one again. A link is removed, not followed. True when nothing is left at
// the folder's path; what could not be removed under the new name stays
// there, for a later start to remove once this process has ended.
bool RemoveFolderAtOnce(const juce::File& folder);
constexpr const char* kRemovalPrefix = ".removing-";

// ---------------------------------------------------------------------------
// The lock of an open idea.

// The lock file in an idea's folder, held (an exclusive flock) by the one
// controller that has the idea open, in whichever plug-in library or
// process. The kernel drops the lock with its holder.
constexpr const char* kIdeaOpenLockFileName = ".open.lock";

// True when something that is not a plain file (a folder, a link, a device)
// stands at `path`: it could hide a holder, so the idea counts as held.
bool IsForeignLockPath(const juce::String& path);
// Whether the open file `fd` is a plain file, and whether it is the file
// `path` names now (a holder that lets go removes the lock file).
bool IsPlainFile(int fd, const juce::String& path);
bool IsSameFile(int fd, const juce::String& path);

class TDController;

// What a hold of an idea's lock that this process takes (TakeIdeaLock, the
// cloud client's) is for, as an open of the idea in this process reads it:
// a brief change of its files or summaries, or a download putting the
// idea's files in place, which lasts until the idea has arrived.
enum class IdeaLockUse
{
    Brief,
    Arrival
};

// Proof that the lock of one idea's folder is held, for as long as it lives:
// whatever changes an idea's files for the cloud takes one as an argument,
// so a change made without the lock does not compile. Made only by
// TakeIdeaLock, and by the controller that has the idea open, under its
// model mutex, for the length of one call it lends it to (its own hold of
// the lock stands for it then). Passed by reference; movable only to be
// kept.
class HeldIdeaLock
{
public:
    // What only a controller can make: it lends the lock it holds for its
    // open idea.
    class LentByController
    {
        friend class TDController;
        LentByController() {} // not an aggregate: nobody else makes one
    };
    HeldIdeaLock(const juce::File& ideaFolder, LentByController);

    ~HeldIdeaLock();
    HeldIdeaLock(HeldIdeaLock&& other) noexcept;
    HeldIdeaLock& operator=(HeldIdeaLock&& other) noexcept;
    HeldIdeaLock(const HeldIdeaLock&) = delete;
    HeldIdeaLock& operator=(const HeldIdeaLock&) = delete;

    // The idea's folder, named with its uuid text: its document, its audio
    // and its summaries are named from it.
    const juce::File& Folder() const noexcept { return m_folder; }
    juce::String IdeaName() const { return m_folder.getFileName(); }

private:
    friend std::optional<HeldIdeaLock> TakeIdeaLock(const juce::File& ideaFolder, IdeaLockUse use);
    HeldIdeaLock(const juce::File& ideaFolder, int fd, juce::String lockFile, IdeaLockUse use);
    void Release() noexcept;

    juce::File m_folder;
    int m_fd = -1;
    juce::String m_lockFile; // removed, still locked, as the lock goes
    IdeaLockUse m_use = IdeaLockUse::Brief;
};

// Takes the lock of the idea whose folder is `ideaFolder` without waiting,
// so that nobody opens the idea while it is held. None when a controller (of
// this process or another) has the idea open, or something else stands
// where the lock file goes. A folder that is missing, or where no lock file
// can be made, is nobody's: the lock is granted. The lock file goes, still
// locked, with the lock (as a controller that closes the idea removes it).
//
// Each hold is counted in this process, with its use, from before the lock
// is tried until it is let go: while this process's own hold is what keeps
// an idea's lock, an open here knows it (IdeaLockHeldHere), and is not told
// that another instance has the idea.
std::optional<HeldIdeaLock> TakeIdeaLock(const juce::File& ideaFolder, IdeaLockUse use = IdeaLockUse::Brief);

// Whether a hold taken with TakeIdeaLock in this process (this library)
// holds, or is trying, the lock of the idea whose folder is `ideaFolder`:
// none, only brief ones, or a download's (an Arrival among them).
enum class IdeaLockHeldHere
{
    No,
    Brief,
    Arrival
};
IdeaLockHeldHere IsIdeaLockHeldHere(const juce::File& ideaFolder);

// Runs `then` once no hold of the idea's lock taken in this process is left,
// on the thread that lets go of the last one, right after the lock is free
// (so `then` must only post its work, never wait). False, and `then` is not
// kept, when none is held now.
bool WhenIdeaLockLetGoHere(const juce::File& ideaFolder, std::function<void()> then);

// ---------------------------------------------------------------------------
// Permissions for files that hold secrets or private data.
bool SetPrivateFilePermissions(const juce::File& file);    // 0600
bool SetPrivateFolderPermissions(const juce::File& folder); // 0700
int GetFilePermissions(const juce::File& file);             // -1 when missing
} // namespace td
