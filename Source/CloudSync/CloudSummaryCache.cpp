#include "CloudSummaryCache.h"

#include "Core/DebugLog.h"
#include "Core/UntrustedJson.h"
#include "Model/IdeaJsonFiles.h"

#include <cstring>
#include <sys/stat.h>

namespace td
{
bool SummaryCache::StampOf(const juce::File& file, Stamp& stamp)
{
    struct stat info
    {
    };
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<int64_t>(info.st_size);
    stamp.changedNs = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    stamp.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

const SummaryCache::Entry* SummaryCache::Current(const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    Stamp stamp;
    if (!StampOf(file, stamp))
    {
        m_entries.erase(path);
        return nullptr;
    }
    auto it = m_entries.find(path);
    if (it != m_entries.end() && it->second.stamp == stamp)
        return &it->second;

    // Stamped before reading: a file replaced during the read shows another
    // stamp at the next look and is read again.
    Entry entry;
    entry.stamp = stamp;
    ++m_filesRead;
    if (stamp.size > kMaxIdeaJsonFileBytes)
    {
        TD_DBG("ERROR: idea summary too large: " << path);
        entry.result = Failed;
    }
    else if (!file.loadFileAsData(entry.bytes))
    {
        entry.result = Failed;
    }
    else
    {
        const char* data = static_cast<const char*>(entry.bytes.getData());
        size_t length = 0;
        while (length < entry.bytes.getSize() && data[length] != 0)
            ++length;
        juce::String problem;
        entry.result = ParseUntrustedJsonBytes(data, length, entry.json, problem);
        if (entry.result != Ok)
        {
            TD_DBG("ERROR: idea summary refused (" << problem << "): " << path);
            entry.result = Failed;
            entry.json = juce::var();
        }
    }
    return &(m_entries[path] = std::move(entry));
}

Result SummaryCache::Read(const juce::File& file, juce::var& json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* entry = Current(file);
    if (entry == nullptr)
        return NotFound;
    if (entry->result != Ok)
        return entry->result;
    // A deep copy: callers change what they read (raise a revision, mark a
    // state) and must not change the remembered summary.
    json = entry->json.clone();
    return Ok;
}

Result SummaryCache::Peek(const juce::File& file, juce::var& json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* entry = Current(file);
    if (entry == nullptr)
        return NotFound;
    if (entry->result != Ok)
        return entry->result;
    json = entry->json;
    return Ok;
}

Result SummaryCache::Revision(const juce::File& file, int& revision, bool* modified)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* entry = Current(file);
    if (entry == nullptr)
        return NotFound;
    // An unreadable copy reads as an empty summary.
    const juce::var none;
    const auto& json = entry->result == Ok && entry->json.isObject() ? entry->json : none;
    revision = JsonToInt(json.getProperty("Revision", 0));
    if (modified != nullptr)
    {
        const juce::var m = json.getProperty("Modified", false);
        *modified = m.isString() ? m.toString().getIntValue() != 0 || m.toString().equalsIgnoreCase("true")
                                 : static_cast<bool>(m);
    }
    return Ok;
}

bool SummaryCache::Holds(const juce::File& file, const void* data, size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* entry = Current(file);
    return entry != nullptr && entry->bytes.getSize() == size
           && (size == 0 || std::memcmp(entry->bytes.getData(), data, size) == 0);
}

void SummaryCache::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

IdeaJsonReader SummaryCache::Reader()
{
    return [this](const juce::File& file, juce::var& json) { return Peek(file, json); };
}

int64_t SummaryCache::FilesRead() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_filesRead;
}
} // namespace td
