#include "Controller/IdeaFolders.h"

#include "Core/DebugLog.h"
#include "Core/IAppConfig.h"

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
        if (!folder.deleteRecursively(false))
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
} // namespace td
