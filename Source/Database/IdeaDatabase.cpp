#include "Database/IdeaDatabase.h"

#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "Database/IdeaSummaryReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace td
{
namespace
{
// A folder path from the configuration; an empty or relative path gives no
// folder rather than one relative to the working directory.
juce::File FolderFromConfig(const std::string& path)
{
    const auto text = juce::String::fromUTF8(path.c_str());
    if (text.isEmpty() || !juce::File::isAbsolutePath(text) || text.startsWithChar('~'))
        return {};
    return juce::File(text);
}

// The byte form of IsSafeFileName: a bare name of at most 255 bytes, not "."
// or "..", without separators or control characters.
bool IsBareName(std::string_view name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    for (const char c : name)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

// Works out the file flags of idea records against one ideas folder and one
// cache folder, each opened once. For a long list the two folders are listed
// once too: the listing tells which idea folders and cloud copies are there
// (and whether they are links), so only a record whose idea folder is there
// costs a look-up of its document. A record's flags come out as they would
// one by one: the document is <ideas folder>/<stem>/<file name> (the stem
// being the name up to its last "."; without a "." the document sits in the
// ideas folder), the cloud copy is <cache folder>/<uuid>_cloud.json; only
// bare names count, and neither they nor the idea folder may be links.
class FileFlags
{
public:
    FileFlags(const juce::File& ideasFolder, const juce::File& cacheFolder, bool listFolders)
        : m_ideas(OpenFolder(ideasFolder)), m_cache(OpenFolder(cacheFolder)), m_listed(listFolders)
    {
        if (!m_listed)
            return;
        List(m_ideas, m_ideaEntries, {});
        List(m_cache, m_cacheEntries, kCloudSuffix);
    }

    ~FileFlags()
    {
        for (const int fd : {m_ideas, m_cache})
            if (fd >= 0)
                ::close(fd);
    }

    FileFlags(const FileFlags&) = delete;
    FileFlags& operator=(const FileFlags&) = delete;

    void Apply(TDDatabase::IdeaProperties& record)
    {
        record.isLocal = IsLocal(record.filename);
        record.hasCloudJson = false;
        if (m_cache < 0)
            return;
        m_path.assign(record.uuid).append(kCloudSuffix);
        record.hasCloudJson = IsBareName(m_path) && IsPlainFile(m_cache, m_cacheEntries, m_path);
    }

private:
    static constexpr std::string_view kCloudSuffix = "_cloud.json";

    // Entry names (pointing into m_names) and their types from a listing.
    using Listing = std::unordered_map<std::string_view, unsigned char>;

    static int OpenFolder(const juce::File& folder)
    {
        if (folder == juce::File())
            return -1;
        return ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    // Lists the folder's entries (only those ending in `suffix`, when given).
    void List(int folder, Listing& listing, std::string_view suffix)
    {
        if (folder < 0)
            return;
        const int fd = ::dup(folder);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (dir == nullptr)
        {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        while (const dirent* entry = ::readdir(dir))
        {
            const std::string_view name(entry->d_name);
            if (suffix.empty() || (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix))
                listing.emplace(m_names.emplace_back(name), entry->d_type);
        }
        ::closedir(dir);
    }

    // The entry's type, not following a link: from the listing when there is
    // one (asking the file system only where the listing could not tell).
    bool TypeOf(int folder, const Listing& listing, const std::string& name, mode_t& mode) const
    {
        if (m_listed)
        {
            const auto found = listing.find(name);
            if (found == listing.end())
                return false;
            switch (found->second)
            {
                case DT_DIR: mode = S_IFDIR; return true;
                case DT_REG: mode = S_IFREG; return true;
                case DT_LNK: mode = S_IFLNK; return true;
                default: break;
            }
        }
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        mode = st.st_mode;
        return true;
    }

    // A file (anything but a folder), not a link.
    bool IsPlainFile(int folder, const Listing& listing, const std::string& name) const
    {
        mode_t mode = 0;
        return TypeOf(folder, listing, name, mode) && !S_ISDIR(mode) && !S_ISLNK(mode);
    }

    bool IsLocal(const std::string& fileName)
    {
        if (m_ideas < 0 || !IsBareName(fileName))
            return false;
        const auto dot = fileName.rfind('.');
        if (dot == std::string::npos)
            return IsPlainFile(m_ideas, m_ideaEntries, fileName);
        m_path.assign(fileName, 0, dot);
        mode_t mode = 0;
        if (!IsBareName(m_path) || !TypeOf(m_ideas, m_ideaEntries, m_path, mode) || !S_ISDIR(mode))
            return false;
        m_path.append("/").append(fileName);
        struct stat st {};
        return ::fstatat(m_ideas, m_path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)
               && !S_ISLNK(st.st_mode);
    }

    const int m_ideas;
    const int m_cache;
    const bool m_listed;
    std::deque<std::string> m_names; // keeps the listings' names in place
    Listing m_ideaEntries;
    Listing m_cacheEntries;
    std::string m_path; // the name being looked up, reused from record to record
};

// From this many records on, listing the two folders once costs less than
// looking each record's idea folder and cloud copy up on its own.
constexpr size_t kListFoldersFrom = 32;
} // namespace

IdeaDatabase::Locations IdeaDatabase::Locations::FromAppConfig()
{
    Locations locations;
    const auto dataFolder = FolderFromConfig(IAppConfig::GetInstance()->GetApplicationDataFolder(true));
    if (dataFolder != juce::File())
        locations.databaseFile = dataFolder.getChildFile("tidemark.db");
    locations.ideasFolder = [] { return FolderFromConfig(IAppConfig::GetInstance()->GetIdeasFolder()); };
    locations.ideasCacheFolder = [] { return FolderFromConfig(IAppConfig::GetInstance()->GetIdeasCacheFolder()); };
    return locations;
}

IdeaDatabase::IdeaDatabase() : IdeaDatabase(Locations::FromAppConfig()) {}

IdeaDatabase::IdeaDatabase(Locations locations) : m_locations(std::move(locations))
{
    OpenLibrary();
}

bool IdeaDatabase::OpenLibrary()
{
    std::lock_guard<std::mutex> opening(m_opening);
    if (m_library != nullptr)
        return true;
    if (m_locations.databaseFile != juce::File())
        m_library.reset(TDDatabase::CreateDatabase(m_locations.databaseFile));
    if (m_library == nullptr)
    {
        TD_DBG("IdeaDatabase: the idea library is unavailable: " << m_locations.databaseFile.getFullPathName());
        return false;
    }
    m_open.store(m_library.get(), std::memory_order_release);
    return true;
}

IdeaDatabase::~IdeaDatabase() = default;

juce::File IdeaDatabase::GetIdeasFolder() const
{
    return m_locations.ideasFolder ? m_locations.ideasFolder() : juce::File();
}

juce::File IdeaDatabase::GetIdeasCacheFolder() const
{
    return m_locations.ideasCacheFolder ? m_locations.ideasCacheFolder() : juce::File();
}

int64_t IdeaDatabase::GetTotalChanges() const
{
    auto* library = Library();
    return library != nullptr ? library->GetTotalChanges() : 0;
}

void IdeaDatabase::NotifyListeners()
{
    m_listeners.call([](Listener& listener) { listener.DatabaseUpdated(); });
}

// ---------------------------------------------------------------------------

Result IdeaDatabase::DoFullSync(const std::set<juce::File>& summaries)
{
    // A library that could not be opened before (the disk was full) is
    // opened now, and filled from the summaries like any other.
    if (Library() == nullptr && !OpenLibrary())
        return Failed;
    auto* library = Library();

    std::vector<TDDatabase::IdeaProperties> records;
    records.reserve(summaries.size());
    for (const auto& file : summaries)
    {
        juce::var summary;
        juce::String problem;
        TDDatabase::IdeaProperties record;
        if (ReadIdeaSummaryFile(file, summary, problem) != Ok
            || ReadIdeaSummary(summary, SummaryDefaults::FullSync, record, problem) != Ok)
        {
            TD_DBG("IdeaDatabase::DoFullSync skipped " << file.getFullPathName() << ": " << problem);
            continue;
        }
        records.push_back(std::move(record));
    }

    // One record per idea and per document file: a later summary that names
    // the same idea or the same file replaces the earlier one.
    std::vector<bool> replaced(records.size(), false);
    std::unordered_map<std::string, size_t> byUuid;
    std::unordered_map<std::string, size_t> byFileName;
    for (size_t i = 0; i < records.size(); ++i)
    {
        for (auto* index : {&byUuid, &byFileName})
        {
            const auto& key = index == &byUuid ? records[i].uuid : records[i].filename;
            const auto found = index->find(key);
            if (found != index->end() && !replaced[found->second])
            {
                replaced[found->second] = true;
                TD_DBG("IdeaDatabase::DoFullSync: a later summary replaces the one for " << records[found->second].uuid
                                                                                          << " (same idea or file)");
            }
            (*index)[key] = i;
        }
    }
    std::vector<TDDatabase::IdeaProperties> kept;
    kept.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        if (!replaced[i])
            kept.push_back(std::move(records[i]));
    records = std::move(kept);

    bool changed = false;
    const Result result = library->SyncAllIdeas(records, changed);
    if (result != Ok)
        TD_DBG("IdeaDatabase::DoFullSync could not write the idea library; it is unchanged");

    const bool firstRun = m_firstRun.exchange(false);
    if (changed || firstRun)
        NotifyListeners();
    return result;
}

Result IdeaDatabase::AddOrUpdateIdea(const juce::var& summary)
{
    if (Library() == nullptr)
        return Failed;

    TDDatabase::IdeaProperties record;
    juce::String problem;
    if (ReadIdeaSummary(summary, SummaryDefaults::AddOrUpdate, record, problem) != Ok)
    {
        TD_DBG("IdeaDatabase::AddOrUpdateIdea skipped a summary: " << problem);
        return InvalidArgument;
    }
    IDatabaseController& controller = *this;
    return controller.AddOrUpdateIdea(record);
}

Result IdeaDatabase::AddOrUpdateIdea(const TDDatabase::IdeaProperties& record)
{
    auto* library = Library();
    if (library == nullptr)
        return Failed;

    TDDatabase::IdeaProperties stored;
    Result result = Ok;
    if (library->GetIdea(record.uuid, stored) != Ok)
    {
        result = library->AddIdea(record, false);
    }
    else
    {
        const auto id = stored.id;
        const auto uuid = stored.uuid;
        stored = record;
        stored.id = id;
        stored.uuid = uuid;
        result = library->UpdateIdea(stored);
    }

    if (result != Ok)
        return result;
    NotifyListeners();
    return Ok;
}

Result IdeaDatabase::UpdateIdeaAttributes(const TDDatabase::IdeaProperties& record)
{
    if (Library() == nullptr)
        return NoDatabase;
    if (!record.isLocal)
        return NotFound;
    return AddOrUpdateIdea(record);
}

Result IdeaDatabase::GetIdea(const std::string& uuid, TDDatabase::IdeaProperties& record)
{
    auto* library = Library();
    if (library == nullptr)
        return Failed;
    const Result result = library->GetIdea(uuid, record);
    SetIsLocal(record);
    return result;
}

Result IdeaDatabase::DeleteIdea(const std::string& uuid)
{
    auto* library = Library();
    if (library == nullptr)
        return Failed;
    const Result result = library->RemoveIdea(uuid);
    if (result == Ok)
        NotifyListeners();
    return result;
}

Result IdeaDatabase::GetAllIdeas(std::vector<TDDatabase::IdeaProperties>& records,
                                 TDDatabase::IIdeaDatabase::SortBy sortBy,
                                 const std::string& search)
{
    auto* library = Library();
    if (library == nullptr)
        return NoDatabase;
    const Result result = search.empty() ? library->GetAllIdeas(records, sortBy)
                                         : library->GetIdeasForSearchTerm(search, sortBy, records);
    FileFlags flags(GetIdeasFolder(), GetIdeasCacheFolder(), records.size() >= kListFoldersFrom);
    for (auto& record : records)
        flags.Apply(record);
    return result;
}

bool IdeaDatabase::IsUniqueIdeaName(const std::string& /*name*/)
{
    return true;
}

Result IdeaDatabase::GetTags(std::set<std::string>& names)
{
    auto* library = Library();
    if (library == nullptr)
        return Failed;
    return library->GetAllTags(names);
}

void IdeaDatabase::addListener(Listener* listener)
{
    if (listener != nullptr)
        m_listeners.add(listener);
}

void IdeaDatabase::removeListener(Listener* listener)
{
    if (listener != nullptr)
        m_listeners.remove(listener);
}

// ---------------------------------------------------------------------------

void IdeaDatabase::SetIsLocal(TDDatabase::IdeaProperties& record) const
{
    FileFlags(GetIdeasFolder(), GetIdeasCacheFolder(), false).Apply(record);
}
} // namespace td
