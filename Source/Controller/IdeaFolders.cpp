#include "Controller/IdeaFolders.h"

#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "Model/TDDocument.h"

#include <cerrno>
#include <csignal>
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
