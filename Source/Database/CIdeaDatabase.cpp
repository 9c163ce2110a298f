/*
 * Runs the idea library over one SQLite connection. The constructor opens the file, tries to
 * switch it to write-ahead logging and creates the schema inside a transaction when none is found.
 * Each public operation takes the recursive mutex. Writes go through ScopedWrite and Finish, so a
 * failed operation rolls back everything it did. Helper functions map column and table enums to
 * their SQL names. SyncAllIdeas brings the stored rows in line with a full list in one
 * transaction, ordering removals, renames, updates and additions so that unique file names never
 * clash half-way.
 */
#include "Database/CIdeaDatabase.h"

#include "Core/DebugLog.h"
#include "Database/IdeaQueries.h"

#include <unordered_map>
#include <unordered_set>

namespace td::TDDatabase
{
using SQLiteWrapper::CDatabase;
using SQLiteWrapper::DatabaseItem;
using SQLiteWrapper::SqlStatement;

namespace
{
// Runs the statements of one write operation in a transaction of their own,
// unless the caller already opened one on this connection.
class ScopedWrite
{
public:
    // m_own is fixed at construction: when the connection is already in a transaction, this object
    // joins it and never commits or rolls back itself, leaving that to the outer owner.
    explicit ScopedWrite(CDatabase& db) : m_db(db), m_own(!db.IsInTransaction())
    {
        // A joined transaction counts as open. An owned one is open only if BeginTransaction
        // succeeded, and callers must check IsOpen before writing.
        m_open = !m_own || m_db.BeginTransaction();
    }

    ~ScopedWrite()
    {
        // An early return before Commit or Rollback undoes the owned transaction, so a write that
        // bails out midway leaves nothing behind.
        if (m_own && m_open && !m_finished)
            m_db.RollbackTransaction();
    }

    ScopedWrite(const ScopedWrite&) = delete;
    ScopedWrite& operator=(const ScopedWrite&) = delete;

    bool IsOpen() const noexcept { return m_open; }

    // m_finished is set first so the destructor never rolls back again. A joined transaction
    // reports success and leaves the commit to its owner. A failed commit is rolled back here.
    bool Commit()
    {
        m_finished = true;
        if (!m_own)
            return true;
        if (m_db.CommitTransaction())
            return true;
        m_db.RollbackTransaction();
        return false;
    }

    void Rollback()
    {
        m_finished = true;
        if (m_own)
            m_db.RollbackTransaction();
    }

private:
    CDatabase& m_db;
    bool m_own;
    bool m_open = false;
    bool m_finished = false;
};

// A write operation changes all it was asked to or nothing: on failure its
// transaction is rolled back.
Result Finish(ScopedWrite& write, Result result)
{
    if (result != Ok)
    {
        write.Rollback();
        return result;
    }
    // The operation's own failure code is passed through unchanged; only a failed commit turns Ok
    // into Failed.
    return write.Commit() ? Ok : Failed;
}
} // namespace

// ---------------------------------------------------------------------------
// Name services

std::string CIdeaDatabase::GetTable(ETable table)
{
    switch (table)
    {
        case Ideas: return "ideas";
        case Tags: return "tags";
        case IdeasTags: return "ideas_tags";
    }
    // Reached only for a value outside the enum; gives an empty name after the debug assertion.
    jassertfalse;
    return {};
}

std::string CIdeaDatabase::GetColumnName(EColumn column)
{
    switch (column)
    {
        case Id: return "id";
        case Uuid: return "uuid";
        case Filename: return "filename";
        case Name: return "name";
        case Notes: return "notes";
        case Color: return "color";
        case TrackCount: return "track_count";
        case Duration: return "duration";
        case Tempo: return "tempo";
        case TimeSigTop: return "time_sig_top";
        case TimeSigBottom: return "time_sig_bottom";
        case ModTime: return "mod_time";
        case CreationTime: return "creation_time";
        case Icon: return "icon";
        case TimesSaved: return "times_saved";
        // TagId and TagName share their SQL names with Id and Name; only GetColumnTable tells them
        // apart.
        case TagId: return "id";
        case TagName: return "name";
        case IdeaTagIdeaId: return "idea_id";
        case IdeaTagTagId: return "tag_id";
        case None: break;
    }
    jassertfalse;
    return {};
}

ETable CIdeaDatabase::GetColumnTable(EColumn column)
{
    // Every column not listed here maps to ideas, None included.
    if (column == TagId || column == TagName)
        return Tags;
    if (column == IdeaTagIdeaId || column == IdeaTagTagId)
        return IdeasTags;
    return Ideas;
}

EColumn CIdeaDatabase::GetColumnType(const std::string& column, const std::string& table)
{
    // Walks the enum from Id to IdeaTagTagId, so a column is found only if it lies in that range.
    // Both name and table must match: "id" with "tags" gives TagId, with "ideas" gives Id. No
    // match gives None.
    for (int32_t c = Id; c <= IdeaTagTagId; ++c)
    {
        const auto candidate = static_cast<EColumn>(c);
        if (GetColumnName(candidate) == column && GetTable(GetColumnTable(candidate)) == table)
            return candidate;
    }
    return None;
}

void CIdeaDatabase::AddSort(CBaseSelectQuery* query, SortBy sort)
{
    // A null query is ignored; Unsorted and unknown values add no sort.
    if (query == nullptr)
        return;
    using SQLiteWrapper::OrderByClause;
    switch (sort)
    {
        case NameAscending: query->AddSort(Name, OrderByClause::Ascending, true); break;
        case ModifiedAscending: query->AddSort(ModTime, OrderByClause::Ascending, false); break;
        case CreatedAscending: query->AddSort(CreationTime, OrderByClause::Ascending, false); break;
        case TempoAscending: query->AddSort(Tempo, OrderByClause::Ascending, false); break;
        case DurationAscending: query->AddSort(Duration, OrderByClause::Ascending, false); break;
        case NameDescending: query->AddSort(Name, OrderByClause::Descending, true); break;
        case ModifiedDescending: query->AddSort(ModTime, OrderByClause::Descending, false); break;
        case CreatedDescending: query->AddSort(CreationTime, OrderByClause::Descending, false); break;
        case TempoDescending: query->AddSort(Tempo, OrderByClause::Descending, false); break;
        case DurationDescending: query->AddSort(Duration, OrderByClause::Descending, false); break;
        case Unsorted:
        default: break;
    }
}

std::vector<SqlStatement> CIdeaDatabase::GetSchemaStatements()
{
    // The statements run in this order: ideas_tags refers to ideas and tags, so it comes after
    // them, and the last one stores kSchemaVersion in database_info.
    return {
        {"CREATE TABLE database_info (schema_ver INTEGER PRIMARY KEY UNIQUE NOT NULL); ", {}},
        {"CREATE TABLE ideas ( id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE NOT NULL, filename VARCHAR( 50 ) UNIQUE "
         "NOT NULL, uuid CHAR( 38 ) UNIQUE NOT NULL, name VARCHAR( 50 ) NOT NULL COLLATE NOCASE, notes VARCHAR( 1024 "
         "), color INTEGER NOT NULL, track_count INTEGER NOT NULL, duration DOUBLE NOT NULL, tempo DOUBLE NOT NULL, "
         "time_sig_top INTEGER NOT NULL, time_sig_bottom INTEGER NOT NULL, mod_time BIGINT NOT NULL, creation_time "
         "BIGINT NOT NULL, icon VARCHAR(50) NOT NULL, times_saved INTEGER NOT NULL);",
         {}},
        {"CREATE TABLE tags( id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE NOT NULL, name VARCHAR( 50 ) UNIQUE NOT NULL "
         "COLLATE NOCASE\t);",
         {}},
        {"CREATE TABLE ideas_tags ( idea_id INTEGER NOT NULL, tag_id  INTEGER NOT NULL, PRIMARY KEY( idea_id, tag_id "
         "), FOREIGN KEY( idea_id ) REFERENCES ideas( id ) ON DELETE CASCADE, FOREIGN KEY( tag_id ) REFERENCES tags( "
         "id ) ON DELETE CASCADE ); ",
         {}},
        {"INSERT INTO database_info (schema_ver) VALUES (?);", {DatabaseItem(kSchemaVersion)}},
    };
}

std::vector<SqlStatement> CIdeaDatabase::GetIndexStatements()
{
    // IF NOT EXISTS lets this run on every start, so libraries created without the index gain it.
    return {
        {"CREATE INDEX IF NOT EXISTS ideas_tags_tag_id ON ideas_tags (tag_id);", {}},
    };
}

// ---------------------------------------------------------------------------
// Lifetime

CIdeaDatabase::CIdeaDatabase(const juce::File& databaseFile)
{
    const auto folder = databaseFile.getParentDirectory();
    // A folder that cannot be made is only logged; the open below then fails and the object stays
    // unavailable.
    if (!folder.exists() && !folder.createDirectory())
        TD_DBG("Error: Create folder failed " << folder.getFullPathName());

    if (!m_db.OpenConnection(databaseFile.getFullPathName().toStdString()))
        return;

    // Before anything else touches the file: the journal mode changes only
    // outside a transaction. A file that cannot change keeps working in its
    // own mode.
    if (!m_db.UseWriteAheadLog())
        TD_DBG("IdeaLibrary: the library stays in journal mode \"" << m_db.GetJournalMode()
                                                                   << "\"; readers may wait for writers");

    // Room for a whole library of ten thousand ideas in the page cache, so
    // that a full sync does not spill pages half-way.
    m_db.ExecuteStatement("PRAGMA cache_size = -16384;");

    int32_t version = 0;
    // The schema is made only when no version can be read. If that also fails, the connection is
    // closed and m_available stays false, so CreateDatabase frees the object.
    if (!m_db.GetVersionAndDate(&version, nullptr) && !ConfigureDatabase())
    {
        m_db.CloseConnection();
        return;
    }
    m_available = true;
    // Indexes are best effort: a failure is logged and the library is still used.
    for (const auto& statement : GetIndexStatements())
        if (!m_db.ExecuteStatement(statement))
            TD_DBG("IdeaLibrary: an index could not be made: " << statement.m_text);
}

CIdeaDatabase::~CIdeaDatabase() = default;

bool CIdeaDatabase::ConfigureDatabase()
{
    // All or nothing: a start interrupted half-way must not leave tables
    // without the schema row, which every later start would refuse.
    if (!m_db.BeginTransaction())
        return false;

    // Another process may have made the schema while this one waited.
    int32_t version = 0;
    // If the commit fails, the comma expression rolls back and yields false.
    if (m_db.GetVersionAndDate(&version, nullptr))
        return m_db.CommitTransaction() || (m_db.RollbackTransaction(), false);

    // One failing statement rolls back all the earlier ones, so tables never exist without the
    // version row.
    for (const auto& statement : GetSchemaStatements())
    {
        if (!m_db.ExecuteStatement(statement))
        {
            m_db.RollbackTransaction();
            return false;
        }
    }
    if (m_db.CommitTransaction())
        return true;
    m_db.RollbackTransaction();
    return false;
}

void CIdeaDatabase::Destroy()
{
    // Matches the new in CreateDatabase; the object must not be touched after this call.
    delete this;
}

IIdeaDatabase* CreateDatabase(const juce::File& databaseFile)
{
    // An empty path would make SQLite open a private temporary database.
    if (databaseFile == juce::File())
        return nullptr;
    // The object is returned only when it opened and has a schema; otherwise it is freed here and
    // the caller gets null.
    auto* db = new CIdeaDatabase(databaseFile);
    if (!db->IsAvailable())
    {
        delete db;
        return nullptr;
    }
    return db;
}

// ---------------------------------------------------------------------------
// Operations

Result CIdeaDatabase::GetSchemaVersion(int32_t& version, std::chrono::system_clock::time_point& date)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // No date is read from the file: it is always reset to the clock's epoch, and only the version
    // is looked up.
    date = std::chrono::system_clock::time_point{};
    return m_db.GetVersionAndDate(&version, nullptr) ? Ok : Failed;
}

Result CIdeaDatabase::AddIdea(const IdeaProperties& idea, bool checkExisting)
{
    // The mutex is recursive, so a thread that already holds it can call another operation. Each
    // write opens its own transaction, or joins one already open on the connection.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ScopedWrite write(m_db);
    if (!write.IsOpen())
        return Failed;
    CIdeaInsert query(&m_db);
    const Result result = query.InsertOrReplace(idea, checkExisting);
    return Finish(write, result);
}

Result CIdeaDatabase::AddIdeas(const std::vector<IdeaProperties>& ideas)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ScopedWrite write(m_db);
    if (!write.IsOpen())
        return Failed;
    CIdeaInsert query(&m_db);
    const Result result = query.InsertOrReplace(ideas);
    return Finish(write, result);
}

Result CIdeaDatabase::RemoveIdea(const std::string& uuid)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CIdeaDelete query(&m_db);
    // No ScopedWrite here: the delete runs in whatever transaction the connection already has, or
    // in none.
    return query.Delete(uuid);
}

Result CIdeaDatabase::UpdateIdea(const IdeaProperties& idea)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ScopedWrite write(m_db);
    if (!write.IsOpen())
        return Failed;
    CIdeaInsert query(&m_db);
    const Result result = query.Update(idea);
    return Finish(write, result);
}

Result CIdeaDatabase::ReadRecords(CBaseSelectQuery& query, std::vector<IdeaProperties>& ideas)
{
    // Takes no lock; every caller here already holds m_mutex.
    return query.ReadAll(ideas);
}

Result CIdeaDatabase::GetAllIdeas(std::vector<IdeaProperties>& ideas, SortBy sort)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CIdeaSelect query(&m_db, true);
    AddSort(&query, sort);
    return ReadRecords(query, ideas);
}

Result CIdeaDatabase::GetIdea(const std::string& uuid, IdeaProperties& idea)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CIdeaSelect query(&m_db, true);
    query.AddWhere(Uuid, DatabaseItem(uuid));
    // Only the first row is read; a missing uuid and a read error both give Failed.
    return query.GetNextRow(idea) == Ok ? Ok : Failed;
}

Result CIdeaDatabase::GetIdeasForTag(const std::string& text, std::vector<IdeaProperties>& ideas)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CIdeaSelect query(&m_db, true);
    // The text is wrapped in "%" on both sides, so the pattern matches tag names containing it
    // anywhere.
    query.AddWhere(Tags, TagName, DatabaseItem("%" + text + "%"), true);
    return ReadRecords(query, ideas);
}

Result CIdeaDatabase::GetIdeasForSearchTerm(const std::string& text, SortBy sort, std::vector<IdeaProperties>& ideas)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The same substring pattern is applied to tag names and idea names.
    const DatabaseItem pattern("%" + text + "%");
    CIdeaSelect query(&m_db, true);
    query.RestrictToIdeasMatching("%" + text + "%");
    query.AddWhere(Tags, TagName, pattern, true);
    query.AddWhere(Ideas, Name, pattern, true, true);
    AddSort(&query, sort);
    return ReadRecords(query, ideas);
}

Result CIdeaDatabase::GetAllTags(std::set<std::string>& names)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CTagSelect query(&m_db);
    std::set<std::string> found;
    std::string name;
    // Rows are collected apart and merged only when the whole read succeeded, so on Failed the
    // caller's set is unchanged. Names already in it are kept either way.
    while (query.GetNextRow(&name) == Ok)
        found.insert(name);
    if (query.HasFailed())
        return Failed;
    names.insert(found.begin(), found.end());
    return Ok;
}

Result CIdeaDatabase::FindTagsMatching(const std::string& text, std::set<std::string>& names)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    CTagSelect query(&m_db);
    query.AddWhere(TagName, DatabaseItem("%" + text + "%"), true);
    std::set<std::string> found;
    std::string name;
    while (query.GetNextRow(&name) == Ok)
        found.insert(name);
    // As in GetAllTags, names changes only when the read succeeded.
    if (query.HasFailed())
        return Failed;
    names.insert(found.begin(), found.end());
    return Ok;
}

Result CIdeaDatabase::SyncAllIdeas(const std::vector<IdeaProperties>& ideas, bool& changed)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    changed = false;

    ScopedWrite write(m_db);
    if (!write.IsOpen())
        return Failed;

    // Reading the stored rows inside the write transaction keeps the comparison consistent with
    // what is then written.
    std::vector<IdeaProperties> stored;
    {
        CIdeaSelect query(&m_db, true);
        if (ReadRecords(query, stored) != Ok)
            return Failed; // rolled back: nothing was written
    }
    // Points into stored, which does not change after this, so the pointers stay valid.
    std::unordered_map<std::string, const IdeaProperties*> storedByUuid;
    storedByUuid.reserve(stored.size());
    for (const auto& record : stored)
        storedByUuid.emplace(record.uuid, &record);

    std::vector<const IdeaProperties*> additions;
    std::vector<const IdeaProperties*> updates;
    std::vector<std::string> renamed; // updates that change the file name
    // A later record of the same uuid replaces an earlier one.
    std::unordered_map<std::string, size_t> lastOfUuid;
    // Example: uuid A at indexes 0 and 2 gives lastOfUuid[A] = 2, so index 0 is skipped below.
    for (size_t i = 0; i < ideas.size(); ++i)
        lastOfUuid[ideas[i].uuid] = i;
    for (size_t i = 0; i < ideas.size(); ++i)
    {
        const auto& idea = ideas[i];
        if (lastOfUuid[idea.uuid] != i)
            continue;
        const auto found = storedByUuid.find(idea.uuid);
        if (found == storedByUuid.end())
        {
            additions.push_back(&idea);
            continue;
        }
        if (!HasSameStoredContent(*found->second, idea))
        {
            updates.push_back(&idea);
            if (found->second->filename != idea.filename)
                renamed.push_back(idea.uuid);
        }
        // Erasing each matched uuid leaves in storedByUuid only the stored ideas absent from the
        // list, and these are removed below.
        storedByUuid.erase(found);
    }

    changed = !additions.empty() || !updates.empty() || !storedByUuid.empty();
    // Committed even with nothing to write, to close the owned transaction.
    if (!changed)
        return write.Commit() ? Ok : Failed;

    bool ok = true;
    // Removals first, so that their file names are free for the others.
    CIdeaDelete remover(&m_db);
    for (const auto& entry : storedByUuid)
        ok = ok && remover.Delete(entry.first) == Ok;

    CIdeaInsert writer(&m_db);
    // The tag purge is turned off per write and run once at the end, only after every write
    // succeeded.
    writer.SetPurgeAfterLinking(false);
    // File names are unique and checked row by row, so ideas that trade
    // names (a swap, a rotation) would clash half-way: the renamed ones first
    // move aside, then every update writes the final name.
    for (const auto& uuid : renamed)
        ok = ok && writer.MoveFileNameAside(uuid) == Ok;
    if (ok && !updates.empty())
        ok = writer.Update(updates) == Ok;
    if (ok && !additions.empty())
        ok = writer.InsertOrReplace(additions) == Ok;
    if (ok)
        writer.PurgeUnusedTags();

    if (!ok)
    {
        write.Rollback();
        return Failed;
    }
    return write.Commit() ? Ok : Failed;
}

int64_t CIdeaDatabase::GetTotalChanges()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Read under the lock so it does not interleave with an operation running on the connection.
    return m_db.GetTotalChanges();
}
} // namespace td::TDDatabase
