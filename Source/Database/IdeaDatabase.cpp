#include "Database/IdeaDatabase.h"

#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "Database/IdeaSummaryReader.h"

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
    if (m_locations.databaseFile != juce::File())
        m_library.reset(TDDatabase::CreateDatabase(m_locations.databaseFile));
    if (m_library == nullptr)
        TD_DBG("IdeaDatabase: the idea library is unavailable: " << m_locations.databaseFile.getFullPathName());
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
    return m_library != nullptr ? m_library->GetTotalChanges() : 0;
}

void IdeaDatabase::NotifyListeners()
{
    m_listeners.call([](Listener& listener) { listener.DatabaseUpdated(); });
}

// ---------------------------------------------------------------------------

Result IdeaDatabase::DoFullSync(const std::set<juce::File>& summaries)
{
    if (m_library == nullptr)
        return Failed;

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
    const Result result = m_library->SyncAllIdeas(records, changed);
    if (result != Ok)
        TD_DBG("IdeaDatabase::DoFullSync could not write the idea library; it is unchanged");

    const bool firstRun = m_firstRun.exchange(false);
    if (changed || firstRun)
        NotifyListeners();
    return result;
}

Result IdeaDatabase::AddOrUpdateIdea(const juce::var& summary)
{
    if (m_library == nullptr)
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
    if (m_library == nullptr)
        return Failed;

    TDDatabase::IdeaProperties stored;
    Result result = Ok;
    if (m_library->GetIdea(record.uuid, stored) != Ok)
    {
        result = m_library->AddIdea(record, false);
    }
    else
    {
        const auto id = stored.id;
        const auto uuid = stored.uuid;
        stored = record;
        stored.id = id;
        stored.uuid = uuid;
        result = m_library->UpdateIdea(stored);
    }

    if (result != Ok)
        return result;
    NotifyListeners();
    return Ok;
}

Result IdeaDatabase::UpdateIdeaAttributes(const TDDatabase::IdeaProperties& record)
{
    if (m_library == nullptr)
        return NoDatabase;
    if (!record.isLocal)
        return NotFound;
    return AddOrUpdateIdea(record);
}

Result IdeaDatabase::GetIdea(const std::string& uuid, TDDatabase::IdeaProperties& record)
{
    if (m_library == nullptr)
        return Failed;
    const Result result = m_library->GetIdea(uuid, record);
    SetIsLocal(record);
    return result;
}

Result IdeaDatabase::DeleteIdea(const std::string& uuid)
{
    if (m_library == nullptr)
        return Failed;
    const Result result = m_library->RemoveIdea(uuid);
    if (result == Ok)
        NotifyListeners();
    return result;
}

Result IdeaDatabase::GetAllIdeas(std::vector<TDDatabase::IdeaProperties>& records,
                                 TDDatabase::IIdeaDatabase::SortBy sortBy,
                                 const std::string& search)
{
    if (m_library == nullptr)
        return Failed;
    const Result result = search.empty() ? m_library->GetAllIdeas(records, sortBy)
                                         : m_library->GetIdeasForSearchTerm(search, sortBy, records);
    for (auto& record : records)
        SetIsLocal(record);
    return result;
}

bool IdeaDatabase::IsUniqueIdeaName(const std::string& /*name*/)
{
    return true;
}

Result IdeaDatabase::GetTags(std::set<std::string>& names)
{
    if (m_library == nullptr)
        return Failed;
    return m_library->GetAllTags(names);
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
    // The document is <ideas folder>/<stem>/<file name>, where the stem is the
    // file name up to its last "."; without a "." it sits in the ideas folder.
    // Stored names are checked again: only bare names inside the folders count.
    const auto fileName = juce::String::fromUTF8(record.filename.c_str());
    const int dot = fileName.lastIndexOfChar('.');
    const auto stem = dot < 0 ? juce::String() : fileName.substring(0, dot);

    // Most records have no such files: one look at the plain path settles
    // those; a file that is there is checked in full before it counts.
    record.isLocal = false;
    const auto ideasFolder = GetIdeasFolder();
    juce::File folder = ideasFolder;
    juce::File document;
    if (ideasFolder != juce::File()
        && (stem.isEmpty() ? ideasFolder : ideasFolder.getChildFile(stem)).getChildFile(fileName).existsAsFile()
        && (stem.isEmpty() || ResolveChildFile(ideasFolder, stem, folder) == Ok)
        && ResolveChildFile(folder, fileName, document) == Ok)
        record.isLocal = document.existsAsFile();

    record.hasCloudJson = false;
    const auto cacheFolder = GetIdeasCacheFolder();
    const auto cloudName = juce::String::fromUTF8(record.uuid.c_str()) + "_cloud.json";
    juce::File cloudCopy;
    if (cacheFolder != juce::File() && cacheFolder.getChildFile(cloudName).existsAsFile()
        && ResolveChildFile(cacheFolder, cloudName, cloudCopy) == Ok)
        record.hasCloudJson = cloudCopy.existsAsFile();
}
} // namespace td
