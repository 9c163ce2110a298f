#include "Controller/IdeaFolders.h"

#include "Controller/OpenIdeas.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "DSP/WaveEnvelope.h"
#include "Model/TDDocument.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace td
{
bool IsIdeaFolderName(const juce::String& stem)
{
    return stem.length() == 32 && stem.containsOnly("0123456789abcdef");
}

Result DeleteIdeaFiles(const juce::String& stem, bool keepCloudSummary)
{
    if (!IsIdeaFolderName(stem))
    {
        TD_DBG("ERROR: refusing to delete the files of an idea named \"" << stem << "\"");
        return InvalidArgument;
    }
    auto* config = IAppConfig::GetInstance();
    const juce::File ideas(juce::String::fromUTF8(config->GetIdeasFolder().c_str()));
    const juce::File cache(juce::String::fromUTF8(config->GetIdeasCacheFolder().c_str()));
    const juce::File folder = ideas.getChildFile(stem);

    Result result = Ok;
    if (folder.exists())
    {
        if (folder.getParentDirectory() != ideas || folder.isSymbolicLink() || !folder.isDirectory())
            return InvalidArgument;
        // Gone in one step: a download of the idea that finishes meanwhile
        // puts nothing back in a folder half removed.
        if (!RemoveFolderAtOnce(folder))
            result = WriteFailed;
    }
    if (keepCloudSummary && result != Ok)
        return result;
    for (const juce::String& name : {stem + ".json", stem + "_cloud.json"})
    {
        if (keepCloudSummary && name.endsWith("_cloud.json"))
            continue;
        const juce::File summary = cache.getChildFile(name);
        if (summary.existsAsFile() && !summary.deleteFile())
            result = WriteFailed;
    }
    return result;
}

namespace
{
enum class Entry
{
    Missing,
    File,
    Folder,
    Other // a link, a device, anything else
};

Entry EntryAt(const juce::File& path)
{
    struct stat st
    {
    };
    if (::lstat(path.getFullPathName().toRawUTF8(), &st) != 0)
        return errno == ENOENT ? Entry::Missing : Entry::Other;
    return S_ISREG(st.st_mode) ? Entry::File : S_ISDIR(st.st_mode) ? Entry::Folder : Entry::Other;
}

// The names in `folder` (not following links); false when it cannot be read.
bool NamesIn(const juce::File& folder, juce::StringArray& names)
{
    names.clear();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.getFullPathName().toStdString(), error))
        names.add(juce::String::fromUTF8(entry.path().filename().string().c_str()));
    return !error;
}

// What a library pass leaves in the folder of an idea it fetched only the
// preview of, and looked at: the lock file, and in "Audio" the preview (as
// sent, and as rendered here) and its peaks. Nothing at all is not that: an
// idea being made has an empty folder for a moment.
bool HoldsOnlyWhatAPassFetched(const juce::File& folder, const juce::String& stem)
{
    juce::StringArray names;
    if (!NamesIn(folder, names) || names.isEmpty())
        return false;
    for (const auto& name : names)
    {
        const auto path = folder.getChildFile(name);
        if (name == kIdeaOpenLockFileName && EntryAt(path) == Entry::File)
            continue;
        if (name != "Audio" || EntryAt(path) != Entry::Folder)
            return false;
        auto* config = IAppConfig::GetInstance();
        const juce::StringArray previews{stem + config->GetRenderAudioFileExt(),
                                         stem + config->GetCloudAudioFileExt(),
                                         stem + WaveEnvelope::kPeakFileExtension};
        juce::StringArray audio;
        if (!NamesIn(path, audio))
            return false;
        for (const auto& file : audio)
            if (!previews.contains(file) || EntryAt(path.getChildFile(file)) != Entry::File)
                return false;
    }
    return true;
}
} // namespace

int RemoveLeftoverIdeaFolders()
{
    auto* config = IAppConfig::GetInstance();
    const juce::File ideas(juce::String::fromUTF8(config->GetIdeasFolder().c_str()));
    const juce::File cache(juce::String::fromUTF8(config->GetIdeasCacheFolder().c_str()));
    juce::StringArray names;
    if (EntryAt(ideas) != Entry::Folder || !NamesIn(ideas, names))
        return 0;
    int removed = 0;
    for (const auto& stem : names)
    {
        const juce::File folder = ideas.getChildFile(stem);
        const auto leftOver = [&] {
            return EntryAt(folder.getChildFile(stem + ".td")) == Entry::Missing
                   && EntryAt(cache.getChildFile(stem + ".json")) == Entry::Missing
                   && EntryAt(cache.getChildFile(stem + "_cloud.json")) == Entry::Missing
                   && HoldsOnlyWhatAPassFetched(folder, stem);
        };
        // Looked at before its lock is taken, which makes a lock file.
        if (!IsIdeaFolderName(stem) || EntryAt(folder) != Entry::Folder || !leftOver())
            continue;
        // Decided again holding its lock: nobody opens the idea meanwhile,
        // and a download that puts a file in place waits for it.
        const auto lock = TakeIdeaLock(folder);
        if (!lock || OpenIdeas::IsOpen(juce::Uuid(stem)) || !leftOver())
            continue;
        TD_DBG("Removing " << folder.getFullPathName() << ", left by a delete: no document, no summary, only a "
                                                          "preview or a lock file");
        if (RemoveFolderAtOnce(folder))
            ++removed;
    }
    return removed;
}

int RemoveAbandonedIdeaCopies()
{
    const juce::File ideas(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasFolder().c_str()));
    if (!ideas.isDirectory())
        return 0;
    int removed = 0;
    // Copies being built, and ideas being removed: "<prefix><pid>-<uuid>".
    for (const juce::String prefix : {TDDocument::kCopyStagingPrefix, kRemovalPrefix})
    {
        for (const auto& entry :
             juce::RangedDirectoryIterator(ideas, false, prefix + "*", juce::File::findDirectories))
        {
            const juce::File folder = entry.getFile();
            const juce::String rest = folder.getFileName().fromFirstOccurrenceOf(prefix, false, false);
            const juce::String pidText = rest.upToFirstOccurrenceOf("-", false, false);
            const juce::String stem = rest.fromFirstOccurrenceOf("-", false, false);
            if (pidText.isEmpty() || !pidText.containsOnly("0123456789") || pidText.length() > 9
                || !IsIdeaFolderName(stem))
                continue;
            const pid_t pid = static_cast<pid_t>(pidText.getIntValue());
            // Its builder or remover still runs (this process, or one that can
            // be asked).
            if (pid <= 0 || pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
                continue;
            if (folder.isSymbolicLink() || folder.getParentDirectory() != ideas)
                continue;
            TD_DBG("Removing " << folder.getFullPathName() << ", left by a process that ended");
            if (folder.deleteRecursively(false))
                ++removed;
        }
    }
    return removed;
}
} // namespace td
