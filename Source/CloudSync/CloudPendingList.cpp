#include "CloudPendingList.h"

#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/UntrustedJson.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace td
{
namespace
{
constexpr juce::int64 kMaxListBytes = 4 * 1024 * 1024;

// What identifies one version of the file on disk: an atomic replacement
// gives a new inode, an edit in place a new size or time.
struct FileStamp
{
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNs = 0;

    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs;
    }
};

FileStamp StampOf(const juce::File& file)
{
    FileStamp stamp;
    struct stat st {};
    if (::stat(file.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG(st.st_mode))
    {
        stamp.exists = true;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return stamp;
}

struct Cache
{
    juce::String path;
    FileStamp stamp;
    bool valid = false;
    // The parsed content as it was read: an array, a single value, or void.
    juce::var content;
};

Cache& GetCache()
{
    static Cache cache;
    return cache;
}

std::atomic<juce::int64> g_reads{0};

// The list in `file` (void when empty or not readable JSON). `read` is false
// when the file's bytes could not be read at all (an I/O error).
juce::var ReadContent(const juce::File& file, bool* read = nullptr)
{
    g_reads.fetch_add(1, std::memory_order_relaxed);
    if (read != nullptr)
        *read = true;
    if (file.getSize() > kMaxListBytes)
    {
        TD_DBG("ERROR: CloudPendingList: list file too large, read as empty");
        return {};
    }
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
    {
        if (read != nullptr)
            *read = false;
        return {};
    }
    // The text ends at the first zero byte.
    const auto* data = static_cast<const char*>(bytes.getData());
    size_t length = 0;
    while (length < bytes.getSize() && data[length] != 0)
        ++length;
    juce::String problem;
    if (length == 0)
        return {};
    if (CheckUntrustedJsonText(data, length, problem) != Ok)
    {
        TD_DBG("ERROR: CloudPendingList: the pending list is not readable JSON: " << problem);
        return {};
    }
    const auto text = juce::String::fromUTF8(data, static_cast<int>(length));
    // Any JSON value is read: a list, or a single uuid text.
    return juce::JSON::fromString(text);
}

// The list as it is on disk, from the cache when the file did not change.
// Called with the mutex held.
const juce::var& CurrentContent(const juce::File& file)
{
    auto& cache = GetCache();
    const auto stamp = StampOf(file);
    if (!cache.valid || cache.path != file.getFullPathName() || !(cache.stamp == stamp))
    {
        cache.path = file.getFullPathName();
        cache.stamp = stamp;
        bool read = true;
        cache.content = stamp.exists ? ReadContent(file, &read) : juce::var();
        // A file that could not be read is read again by the next question.
        cache.valid = read;
    }
    return cache.content;
}

int FindIndex(const juce::var& content, const juce::String& text, bool& found)
{
    found = false;
    if (auto* array = content.getArray())
    {
        for (int i = 0; i < array->size(); ++i)
            if (array->getReference(i).toString() == text)
            {
                found = true;
                return i;
            }
        return -1;
    }
    // A single value that is not an array counts as a one-element list.
    found = !content.isVoid() && content.toString() == text;
    return found ? 0 : -1;
}

Result WriteList(const juce::File& file, const juce::Array<juce::var>& items)
{
    const auto text = juce::JSON::toString(juce::var(items), false, 20);
    const auto utf8 = text.toUTF8();
    const size_t bytes = utf8.sizeInBytes(); // includes the terminating zero byte
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory())
        return WriteFailed;
    AtomicWriteFailure failure;
    const auto result = WriteFileAtomically(file, utf8.getAddress(), bytes, -1, &failure);
    if (result != Ok)
        TD_DBG("ERROR: CloudPendingList: could not write " << file.getFileName().toStdString() << " ("
                                                            << failure.Describe() << ")");
    return result == Ok ? Ok : WriteFailed;
}
} // namespace

std::recursive_mutex& CloudPendingList::GetMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

juce::int64 CloudPendingList::GetReadCount()
{
    return g_reads.load(std::memory_order_relaxed);
}

void CloudPendingList::ForgetCache()
{
    std::lock_guard<std::recursive_mutex> lock(GetMutex());
    GetCache().valid = false;
}

bool CloudPendingList::IsPending(const juce::File& file, const juce::Uuid& uuid, juce::var* list, int* index)
{
    if (index != nullptr)
        *index = -1;
    if (uuid.isNull())
        return false;
    std::lock_guard<std::recursive_mutex> lock(GetMutex());
    const auto& content = CurrentContent(file);
    if (list != nullptr)
        *list = content.isArray() ? juce::var(*content.getArray()) : content; // a copy the caller may change
    bool found = false;
    const int at = FindIndex(content, uuid.toString(), found);
    if (found && index != nullptr)
        *index = at;
    return found;
}

std::set<std::string> CloudPendingList::Snapshot(const juce::File& file)
{
    std::set<std::string> out;
    std::lock_guard<std::recursive_mutex> lock(GetMutex());
    const auto& content = CurrentContent(file);
    if (auto* array = content.getArray())
    {
        for (const auto& item : *array)
            out.insert(item.toString().toStdString());
    }
    else if (!content.isVoid())
    {
        out.insert(content.toString().toStdString());
    }
    return out;
}

Result CloudPendingList::SetPending(const juce::File& file, const juce::Uuid& uuid, bool pending)
{
    if (uuid.isNull())
        return InvalidArgument;
    std::lock_guard<std::recursive_mutex> lock(GetMutex());
    // Read again under the other processes' lock: the list as it is now,
    // whatever this process read of it before.
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory())
        return WriteFailed;
    InterProcessFileLock processes(file.getSiblingFile(file.getFileName() + kLockSuffix));
    if (!processes.Held())
    {
        TD_DBG("ERROR: CloudPendingList: could not lock " << file.getFileName().toStdString() << kLockSuffix
                                                           << "; the list is left as it is");
        return WriteFailed;
    }
    auto& cache = GetCache();
    const auto stamp = StampOf(file);
    bool read = true;
    cache.content = stamp.exists ? ReadContent(file, &read) : juce::var();
    cache.path = file.getFullPathName();
    cache.stamp = stamp;
    cache.valid = read;
    if (!read)
    {
        // Never written over: a list that could not be read may hold marks.
        TD_DBG("ERROR: CloudPendingList: " << file.getFileName().toStdString()
                                           << " could not be read; the list is left as it is");
        return WriteFailed;
    }
    const auto& content = cache.content;
    const auto text = uuid.toString();
    bool found = false;
    const int at = FindIndex(content, text, found);
    if (found == pending)
        return Ok;

    juce::Array<juce::var> items;
    if (auto* array = content.getArray())
        items = *array;
    else if (!content.isVoid())
        items.add(content);
    if (pending)
        items.add(text);
    else if (at >= 0)
        items.remove(at);

    const auto result = WriteList(file, items);
    if (result == Ok)
    {
        // What was just written is what the file holds now.
        cache.path = file.getFullPathName();
        cache.stamp = StampOf(file);
        cache.content = juce::var(items);
        cache.valid = true;
    }
    else
    {
        cache.valid = false;
    }
    return result;
}

Result CloudPendingList::Clear(const juce::File& file)
{
    std::lock_guard<std::recursive_mutex> lock(GetMutex());
    GetCache().valid = false;
    if (!file.exists())
        return Ok;
    InterProcessFileLock processes(file.getSiblingFile(file.getFileName() + kLockSuffix));
    if (!processes.Held())
    {
        TD_DBG("ERROR: CloudPendingList: could not lock " << file.getFileName().toStdString() << kLockSuffix
                                                           << "; the list is left as it is");
        return WriteFailed;
    }
    return file.deleteFile() ? Ok : WriteFailed;
}

InterProcessFileLock::InterProcessFileLock(const juce::File& lockFile)
    : m_fd(::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
{
    if (m_fd < 0)
        return;
    int r = 0;
    do
        r = ::flock(m_fd, LOCK_EX);
    while (r != 0 && errno == EINTR);
    m_held = r == 0;
}

InterProcessFileLock::~InterProcessFileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
} // namespace td
