#pragma once

#include "Database/IIdeaDatabase.h"
#include "Database/SQLiteWrapper.h"

#include <mutex>

namespace td::TDDatabase
{
class CBaseSelectQuery;

// The idea library on one SQLite connection. Every operation builds its
// query objects afresh on that connection and discards them before it
// returns. Operations are serialised by one lock so that the statements of
// one operation (an idea row and its tag links, a whole sync) are never
// interleaved with another thread's statements on the shared connection;
// every write operation runs in one transaction. The file is kept in
// write-ahead-log mode so that reads in other processes never wait for a
// write here, nor reads here for a write there. A read that fails (a
// database that stays locked, an error part-way) reports Failed, never a
// shorter list.
class CIdeaDatabase : public virtual IIdeaDatabase
{
public:
    static constexpr int32_t kSchemaVersion = 1;

    // Opens the database file (creating file and schema when needed).
    explicit CIdeaDatabase(const juce::File& databaseFile);
    ~CIdeaDatabase() override;

    // False when the file could not be opened or the schema not be made.
    bool IsAvailable() const noexcept { return m_available; }

    // ---- name services used by the queries ----
    static std::string GetTable(ETable table);
    static std::string GetColumnName(EColumn column);
    // The table a column belongs to.
    static ETable GetColumnTable(EColumn column);
    // Maps (column name, table name) back to its column; None when the pair
    // names no column.
    static EColumn GetColumnType(const std::string& column, const std::string& table);
    // Adds the sort term of `sort` to the query (nothing for Unsorted or an
    // unknown value, or a missing query).
    static void AddSort(CBaseSelectQuery* query, SortBy sort);

    // The statements that make a new library, in order: the four tables,
    // then the schema row (whose number is bound as one value).
    static std::vector<SQLiteWrapper::SqlStatement> GetSchemaStatements();
    // Indexes made on every open when missing (an index changes no stored
    // data, so older files simply gain them): the tag column of ideas_tags,
    // which the unused-tag purge and the tag search look up.
    static std::vector<SQLiteWrapper::SqlStatement> GetIndexStatements();

    // ---- IIdeaDatabase ----
    Result GetSchemaVersion(int32_t& version, std::chrono::system_clock::time_point& date) override;
    void Destroy() override;
    Result AddIdea(const IdeaProperties& idea, bool checkExisting) override;
    Result AddIdeas(const std::vector<IdeaProperties>& ideas) override;
    Result RemoveIdea(const std::string& uuid) override;
    Result UpdateIdea(const IdeaProperties& idea) override;
    Result GetAllIdeas(std::vector<IdeaProperties>& ideas, SortBy sort) override;
    Result GetIdea(const std::string& uuid, IdeaProperties& idea) override;
    Result GetIdeasForTag(const std::string& text, std::vector<IdeaProperties>& ideas) override;
    Result GetIdeasForSearchTerm(const std::string& text, SortBy sort, std::vector<IdeaProperties>& ideas) override;
    Result GetAllTags(std::set<std::string>& names) override;
    Result FindTagsMatching(const std::string& text, std::set<std::string>& names) override;
    Result SyncAllIdeas(const std::vector<IdeaProperties>& ideas, bool& changed) override;
    int64_t GetTotalChanges() override;

    // The connection (for tests that look at it directly).
    SQLiteWrapper::CDatabase& GetConnection() noexcept { return m_db; }

private:
    bool ConfigureDatabase();
    // Appends every record of the query; Failed, appending nothing, when the
    // select failed.
    Result ReadRecords(CBaseSelectQuery& query, std::vector<IdeaProperties>& ideas);

    SQLiteWrapper::CDatabase m_db;
    std::recursive_mutex m_mutex;
    bool m_available = false;
};
} // namespace td::TDDatabase
