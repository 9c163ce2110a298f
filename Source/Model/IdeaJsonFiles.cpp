/*
 * Finds, reads, writes and stamps the JSON summary files of ideas in the ideas cache folder. A
 * path is the name from GetIdeaJsonFileName resolved in a cache folder, either through
 * ResolveChildFile or a ResolvedFolder. A resolution that fails gives an empty juce::File, which
 * the revision functions report as NotFound. Reads cap the size, stop at the first zero byte and
 * parse as untrusted JSON. Writes go through AtomicFileReplacement, and the revision getters and
 * stamper build on both.
 */
#include "Model/IdeaJsonFiles.h"

#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "Core/UntrustedJson.h"
#include "Model/ICloudSyncController.h"

#include <cmath>
#include <cstring>

namespace td
{
namespace
{
// Read from the app config on each call, so a changed setting applies to the next lookup.
juce::File ConfiguredCacheFolder()
{
    return juce::File(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
}
} // namespace

int JsonToInt(const juce::var& value)
{
    // Bools count as 1 or 0. Text is trimmed and read as a double, so " 12.9 " gives 12 and "abc"
    // gives 0.
    double d = 0.0;
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        d = static_cast<double>(value);
    else if (value.isString())
        d = value.toString().trim().getDoubleValue();
    // Catches NaN and infinity from either branch before the cast.
    if (!std::isfinite(d))
        return 0;
    // The clamp comes before the cast because converting an out-of-range double to int is
    // undefined. For example, 1e12 gives 2147483647, and -3.7 truncates toward zero to -3.
    return static_cast<int>(juce::jlimit(-2147483648.0, 2147483647.0, d));
}

bool IdeaHasPreview(double durationSeconds)
{
    // NaN fails the finiteness test, 0.99 gives false and exactly 1.0 gives true.
    return std::isfinite(durationSeconds) && durationSeconds >= 1.0;
}

juce::String GetIdeaJsonFileName(const juce::File& ideaFile, bool cloudCopy)
{
    juce::String stem = ideaFile.getFileNameWithoutExtension();
    // Only the last extension is dropped: "a.b.td" as a cloud copy gives "a.b_cloud.json".
    if (cloudCopy)
        stem << "_cloud";
    return stem + ".json";
}

juce::File GetIdeaJsonFile(const juce::File& ideaFile, bool cloudCopy, const juce::File& cacheFolder)
{
    // A default-constructed File stands for "not given".
    const juce::File folder = cacheFolder == juce::File() ? ConfiguredCacheFolder() : cacheFolder;
    juce::File result;
    // Any refusal by the resolver yields an empty File, never an unresolved path.
    if (ResolveChildFile(folder, GetIdeaJsonFileName(ideaFile, cloudCopy), result) != Ok)
        return {};
    return result;
}

juce::File GetIdeaJsonFile(const juce::File& ideaFile, bool cloudCopy, const ResolvedFolder& cacheFolder)
{
    juce::File result;
    if (cacheFolder.ResolveChild(GetIdeaJsonFileName(ideaFile, cloudCopy), result) != Ok)
        return {};
    return result;
}

juce::String IdeaJsonToText(const juce::var& json)
{
    // false selects multi-line output; 20 is the decimal-place limit.
    return juce::JSON::toString(json, false, 20);
}

Result ParseIdeaJsonText(const juce::String& text, juce::var& result, juce::String* problem)
{
    juce::String reason;
    juce::var parsed;
    // Parses into a local so `result` is left untouched on failure.
    if (ParseUntrustedJson(text, parsed, reason) != Ok)
    {
        if (problem != nullptr)
            *problem = reason;
        return Failed;
    }
    result = parsed;
    return Ok;
}

Result ReadIdeaJsonFile(const juce::File& file, juce::var& result)
{
    if (!file.existsAsFile())
        return NotFound;
    if (file.getSize() > kMaxIdeaJsonFileBytes)
    {
        TD_DBG("ERROR: idea summary too large: " << file.getFullPathName());
        return Failed;
    }
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return Failed;
    const char* data = static_cast<const char*>(bytes.getData());
    size_t length = 0;
    // Bytes after the first zero are ignored; a file with no zero byte is parsed whole.
    while (length < bytes.getSize() && data[length] != 0)
        ++length;
    juce::String problem;
    juce::var parsed;
    if (ParseUntrustedJsonBytes(data, length, parsed, problem) != Ok)
    {
        TD_DBG("ERROR: idea summary refused (" << problem << "): " << file.getFullPathName());
        return Failed;
    }
    result = parsed;
    return Ok;
}

Result WriteIdeaJsonContent(AtomicFileReplacement& replacement, const juce::String& json)
{
    const char* utf8 = json.toRawUTF8();
    // The text with its terminating zero byte.
    return replacement.WriteContent(utf8, std::strlen(utf8) + 1) == Ok ? Ok : WriteFailed;
}

Result WriteIdeaJsonFile(const juce::File& file, const juce::String& json)
{
    // Empty text writes nothing and leaves any existing file as it was.
    if (json.isEmpty())
        return Ok;
    AtomicFileReplacement replacement(file);
    Result r = WriteIdeaJsonContent(replacement, json);
    // Commits only when the content was written in full; otherwise the replacement is never
    // committed.
    if (r == Ok)
        r = replacement.Commit();
    if (r != Ok)
    {
        TD_DBG("ERROR: could not write idea summary " << file.getFullPathName() << " ("
                                                         << replacement.GetFailure().Describe() << ")");
        return WriteFailed;
    }
    return Ok;
}

namespace
{
Result ReadIdeaRevision(const juce::File& file, int& revision, bool* modified)
{
    if (file == juce::File() || !file.existsAsFile())
        return NotFound;
    juce::var json;
    // An unreadable copy reads as an empty object.
    if (ReadIdeaJsonFile(file, json) != Ok || !json.isObject())
        json = juce::var(new juce::DynamicObject());
    // A missing key gives 0 through JsonToInt.
    revision = JsonToInt(json.getProperty("Revision", 0));
    if (modified != nullptr)
    {
        // As text, "Modified" is true only for a nonzero number or "true" in any case, so "yes"
        // reads false. Other values are cast to bool.
        const juce::var m = json.getProperty("Modified", false);
        *modified = m.isString() ? m.toString().getIntValue() != 0 || m.toString().equalsIgnoreCase("true")
                                 : static_cast<bool>(m);
    }
    return Ok;
}
} // namespace

Result GetIdeaRevision(const juce::File& ideaFile, bool cloudCopy, int& revision, bool* modified,
                       const juce::File& cacheFolder)
{
    return ReadIdeaRevision(GetIdeaJsonFile(ideaFile, cloudCopy, cacheFolder), revision, modified);
}

Result GetIdeaRevision(const juce::File& ideaFile, bool cloudCopy, int& revision, bool* modified,
                       const ResolvedFolder& cacheFolder)
{
    return ReadIdeaRevision(GetIdeaJsonFile(ideaFile, cloudCopy, cacheFolder), revision, modified);
}

int SavedIdeaRevision(const juce::File& ideaFile, const juce::File& cacheFolder)
{
    int revision = 0;
    // The device copy wins whenever it exists, even with revision 0; the cloud copy is read only
    // when the device copy is missing.
    if (GetIdeaRevision(ideaFile, false, revision, nullptr, cacheFolder) == Ok)
        return revision;
    revision = 0;
    if (GetIdeaRevision(ideaFile, true, revision, nullptr, cacheFolder) == Ok)
        return revision;
    return 0;
}

Result StampIdeaRevision(const juce::File& ideaFile, bool cloudCopy, int revision, bool modified,
                         const juce::File& cacheFolder)
{
    const juce::File file = GetIdeaJsonFile(ideaFile, cloudCopy, cacheFolder);
    if (!file.existsAsFile())
        return NotFound;
    juce::var json;
    // An array is no object to stamp (juce::var calls arrays objects too).
    auto* object = ReadIdeaJsonFile(file, json) == Ok ? json.getDynamicObject() : nullptr;
    if (object == nullptr)
        return WriteFailed;
    // Only these two keys change; every other key of the object is written back as read.
    object->setProperty("Revision", revision);
    object->setProperty("Modified", modified);
    return WriteIdeaJsonFile(file, IdeaJsonToText(json));
}

Result ICloudSyncController::WriteIdeaJsonToFile(juce::String fileName, juce::String json)
{
    if (json.isEmpty() || fileName.isEmpty())
        return Ok;
    juce::File target;
    // Absolute names are written as given. Relative ones must resolve inside the configured cache
    // folder, or the write is refused with InvalidArgument.
    if (juce::File::isAbsolutePath(fileName))
        target = juce::File(fileName);
    else if (ResolveChildFile(ConfiguredCacheFolder(), fileName, target) != Ok)
    {
        TD_DBG("ERROR: refused idea summary name " << fileName);
        return InvalidArgument;
    }
    return WriteIdeaJsonFile(target, json);
}
} // namespace td
