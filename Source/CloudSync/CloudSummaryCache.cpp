#include "CloudSummaryCache.h"

#include "Core/DebugLog.h"
#include "Core/UntrustedJson.h"
#include "Model/IdeaJsonFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace td
{
SummaryCache::~SummaryCache()
{
    CloseFolders();
}

void SummaryCache::CloseFolders()
{
    for (const auto& folder : m_folders)
        if (folder.second >= 0)
            ::close(folder.second);
    m_folders.clear();
}

int SummaryCache::FolderOf(const juce::File& file)
{
    const auto path = file.getParentDirectory().getFullPathName().toStdString();
    auto it = m_folders.find(path);
    if (it == m_folders.end())
        it = m_folders.emplace(path, ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).first;
    return it->second;
}

bool SummaryCache::StampOf(int folder, const char* name, Stamp& stamp)
{
    struct stat info
    {
    };
    // Not followed: a link is not a summary.
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<int64_t>(info.st_size);
    stamp.changedNs = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    stamp.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return true;
}

bool SummaryCache::ReadAll(int folder, const char* name, const Stamp& stamp, juce::MemoryBlock& bytes)
{
    // O_NOFOLLOW: a link put in the file's place after the stamp is refused
    // too.
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The stamped size first; a file that grew meanwhile is read to its end,
    // up to the limit.
    bytes.setSize(static_cast<size_t>(stamp.size) + 1, false);
    size_t have = 0;
    bool ok = true;
    for (;;)
    {
        if (have == bytes.getSize())
        {
            if (static_cast<int64_t>(have) > kMaxIdeaJsonFileBytes)
            {
                ok = false;
                break;
            }
            bytes.setSize(have * 2 + 4096, false);
        }
        const auto n = ::read(fd, static_cast<char*>(bytes.getData()) + have, bytes.getSize() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.setSize(ok ? have : 0, false);
    return ok;
}

SummaryCache::Entry* SummaryCache::Current(const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    if (path.empty())
        return nullptr;
    const int folder = FolderOf(file);
    const auto name = file.getFileName();
    Stamp stamp;
    if (folder < 0 || name.isEmpty() || !StampOf(folder, name.toRawUTF8(), stamp))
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
    else if (!ReadAll(folder, name.toRawUTF8(), stamp, entry.bytes))
    {
        entry.result = Failed;
    }
    else
    {
        entry.result = Ok; // read; parsed when asked for
    }
    entry.parsed = entry.result != Ok;
    return &(m_entries[path] = std::move(entry));
}

const SummaryCache::Entry* SummaryCache::Parsed(const juce::File& file)
{
    auto* entry = Current(file);
    if (entry == nullptr || entry->parsed)
        return entry;
    entry->parsed = true;
    const char* data = static_cast<const char*>(entry->bytes.getData());
    const std::string key(data, entry->bytes.getSize());
    const auto known = m_parsedTexts.find(key);
    if (known != m_parsedTexts.end())
    {
        entry->result = Ok;
        entry->json = known->second;
        return entry;
    }
    size_t length = 0;
    while (length < entry->bytes.getSize() && data[length] != 0)
        ++length;
    juce::String problem;
    entry->result = ParseUntrustedJsonBytes(data, length, entry->json, problem);
    if (entry->result != Ok)
    {
        TD_DBG("ERROR: idea summary refused (" << problem << "): " << file.getFullPathName());
        entry->result = Failed;
        entry->json = juce::var();
        return entry;
    }
    m_parsedTexts.emplace(key, entry->json);
    return entry;
}

Result SummaryCache::Read(const juce::File& file, juce::var& json)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* entry = Parsed(file);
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
    const auto* entry = Parsed(file);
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
    const auto* entry = Parsed(file);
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

bool SummaryCache::Exists(const juce::File& file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return Current(file) != nullptr;
}

bool SummaryCache::Holds(const juce::File& file, const void* data, size_t size, const juce::var* parsed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* entry = Current(file);
    const bool same = entry != nullptr && entry->result == Ok && entry->bytes.getSize() == size
                      && (size == 0 || std::memcmp(entry->bytes.getData(), data, size) == 0);
    if (same && parsed != nullptr && !entry->parsed)
    {
        entry->parsed = true;
        entry->json = *parsed;
        m_parsedTexts.emplace(std::string(static_cast<const char*>(data), size), *parsed);
    }
    return same;
}

void SummaryCache::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_parsedTexts.clear();
    CloseFolders();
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
