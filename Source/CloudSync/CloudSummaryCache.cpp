#include "CloudSummaryCache.h"

#include "CloudSyncKeys.h"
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
    m_lastFolder.clear();
    m_lastFolderHandle = -1;
}

int SummaryCache::FolderOf(const char* path, size_t length)
{
    // Most looks are in the folder of the look before.
    if (!m_folders.empty() && m_lastFolder.size() == length && std::memcmp(m_lastFolder.data(), path, length) == 0)
        return m_lastFolderHandle;
    std::string folder(path, length);
    auto it = m_folders.find(folder);
    if (it == m_folders.end())
        it = m_folders.emplace(folder, ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)).first;
    m_lastFolder = std::move(folder);
    m_lastFolderHandle = it->second;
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
        const size_t wanted = bytes.getSize() - have;
        const auto n = ::read(fd, static_cast<char*>(bytes.getData()) + have, wanted);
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
        // Less than asked for, with all the stamped bytes here: the end of
        // the file, without a read that only says so. (A file changed
        // after its stamp shows another stamp at the next look.)
        if (static_cast<size_t>(n) < wanted && static_cast<int64_t>(have) >= stamp.size)
            break;
    }
    ::close(fd);
    bytes.setSize(ok ? have : 0, false);
    return ok;
}

SummaryCache::Entry* SummaryCache::Current(const juce::File& file)
{
    const auto& path = file.getFullPathName();
    if (path.isEmpty())
        return nullptr;
    // The folder is the path up to its last separator ("/" for a file at
    // the top), the name what follows it.
    const char* raw = path.toRawUTF8();
    const char* slash = std::strrchr(raw, '/');
    const char* name = slash != nullptr ? slash + 1 : raw;
    const int folder = slash == nullptr ? -1 : slash == raw ? FolderOf("/", 1) : FolderOf(raw, static_cast<size_t>(slash - raw));
    Stamp stamp;
    if (folder < 0 || *name == 0 || !StampOf(folder, name, stamp))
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
    if (stamp.size > kMaxIdeaJsonFileBytes)
    {
        TD_DBG("ERROR: idea summary too large: " << path.toStdString());
        entry.result = Failed;
    }
    else if (!ReadAll(folder, name, stamp, entry.bytes))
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
    if (const auto* known = FindParsed(data, entry->bytes.getSize()))
    {
        entry->result = Ok;
        entry->json = *known;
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
    RememberParsed(data, entry->bytes.getSize(), entry->json);
    return entry;
}

const juce::var* SummaryCache::FindParsed(const void* data, size_t size) const
{
    const std::string_view bytes(static_cast<const char*>(data), size);
    const auto range = m_parsedTexts.equal_range(std::hash<std::string_view>{}(bytes));
    for (auto it = range.first; it != range.second; ++it)
        if (it->second.bytes == bytes)
            return &it->second.json;
    return nullptr;
}

void SummaryCache::RememberParsed(const void* data, size_t size, const juce::var& json)
{
    if (FindParsed(data, size) != nullptr)
        return;
    std::string bytes(static_cast<const char*>(data), size);
    const auto hash = std::hash<std::string_view>{}(bytes);
    m_parsedTexts.emplace(hash, ParsedText{std::move(bytes), json});
}

Result SummaryCache::Look(const juce::File& file, juce::var& json, bool copy)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* entry = Parsed(file);
    if (entry == nullptr)
        return NotFound;
    if (entry->result != Ok)
        return entry->result;
    json = copy ? entry->json.clone() : entry->json;
    return Ok;
}

Result SummaryCache::Read(const juce::File& file, juce::var& json)
{
    // A deep copy: callers change what they read (raise a revision, mark a
    // state) and must not change the remembered summary.
    return Look(file, json, true);
}

Result SummaryCache::Peek(const juce::File& file, juce::var& json)
{
    return Look(file, json, false);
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
    revision = JsonToInt(json.getProperty(keys::Revision(), 0));
    if (modified != nullptr)
    {
        const juce::var m = json.getProperty(keys::Modified(), false);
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
        RememberParsed(data, size, *parsed);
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
} // namespace td
