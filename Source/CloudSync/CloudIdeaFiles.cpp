// The only code of the cloud client that writes an idea's files directly
// (the build defines TD_CLOUD_IDEA_FILES_DOORS for this file alone).
#include "CloudIdeaFiles.h"

#include "CloudSyncNames.h"
#include "Core/DebugLog.h"

#include <atomic>

namespace td::cloud
{
namespace
{
// Read by every change and set by tests from any thread, hence atomic; null means no call.
std::atomic<IdeaChangeHook> g_changeHook{nullptr};

// Called right before each change, with the lock's folder and the file about to change.
void Changing(const HeldIdeaLock& lock, const juce::File& changed)
{
    if (const auto hook = g_changeHook.load())
        hook(lock.Folder(), changed);
}
} // namespace

void SetIdeaChangeHookForTests(IdeaChangeHook hook)
{
    g_changeHook.store(hook);
}

// For an idea name N, gives N_cloud.json or N.json inside cache through ChildOf.
juce::File SummaryOf(const HeldIdeaLock& lock, const juce::File& cache, bool cloud)
{
    return ChildOf(cache, lock.IdeaName() + (cloud ? "_cloud.json" : ".json"));
}

Result WriteSummary(const HeldIdeaLock& lock, const juce::File& cache, bool cloud, const juce::String& text)
{
    Changing(lock, SummaryOf(lock, cache, cloud));
    return WriteIdeaJsonFile(SummaryOf(lock, cache, cloud), text);
}

// The hook is told of the summary, while the stamp goes to the idea's N.td document in its folder,
// with cache passed along.
Result StampSummary(const HeldIdeaLock& lock, const juce::File& cache, bool cloud, int revision, bool modified)
{
    Changing(lock, SummaryOf(lock, cache, cloud));
    return StampIdeaRevision(lock.Folder().getChildFile(lock.IdeaName() + ".td"), cloud, revision, modified, cache);
}

// toDevice true reads the cloud summary and writes the device one. A missing or linked source
// returns NotFound before the hook runs; a failed read or write logs and returns WriteFailed.
Result CopySummary(const HeldIdeaLock& lock, const juce::File& cache, bool toDevice)
{
    const auto source = SummaryOf(lock, cache, toDevice);
    const auto target = SummaryOf(lock, cache, !toDevice);
    juce::MemoryBlock bytes;
    if (!source.existsAsFile() || source.isSymbolicLink())
        return NotFound;
    Changing(lock, target);
    if (!source.loadFileAsData(bytes) || WriteFileAtomically(target, bytes.getData(), bytes.getSize()) != Ok)
    {
        TD_DBG("ERROR: CloudSync: could not copy " << source.getFileName() << " over " << target.getFileName());
        return WriteFailed;
    }
    return Ok;
}

// The delete's result is dropped, so a summary already gone is not an error.
void RemoveSummary(const HeldIdeaLock& lock, const juce::File& cache, bool cloud)
{
    Changing(lock, SummaryOf(lock, cache, cloud));
    SummaryOf(lock, cache, cloud).deleteFile();
}

bool IsInIdea(const HeldIdeaLock& lock, const juce::File& file)
{
    return file.isAChildOf(lock.Folder());
}

// A file outside the idea's folder is refused before the hook runs.
bool RemoveIdeaFile(const HeldIdeaLock& lock, const juce::File& file)
{
    if (!IsInIdea(lock, file))
    {
        TD_DBG("ERROR: CloudSync: " << file.getFullPathName() << " is not a file of idea " << lock.IdeaName());
        return false;
    }
    Changing(lock, file);
    return file.deleteFile();
}

// Removes only when the idea name resolves under the parent to this very folder and it is a
// directory; otherwise it returns whether nothing exists there, so an absent folder gives true and
// a plain file gives false.
bool RemoveIdeaFolder(const HeldIdeaLock& lock)
{
    const auto& folder = lock.Folder();
    juce::File named;
    if (ResolveChildFile(folder.getParentDirectory(), lock.IdeaName(), named) != Ok || named != folder
        || !folder.isDirectory())
        return !folder.exists();
    Changing(lock, folder);
    return RemoveFolderAtOnce(folder);
}
} // namespace td::cloud
