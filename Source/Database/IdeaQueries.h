#pragma once

// The query objects that turn the library's operations into statements: a
// select of idea records with their tags, a select of tag names, the writes
// of idea rows and tag links, and the delete of an idea. Each library
// operation creates its query objects on the library's connection, uses them
// on one thread and discards them. Table and column names always come from
// CIdeaDatabase's name services.

#include "Database/CIdeaDatabase.h"
#include "Database/IdeaProperties.h"
#include "Database/SQLiteWrapper.h"

#include <set>
#include <string>
#include <vector>

namespace td::TDDatabase
{
class CBaseDatabaseQuery
{
public:
    explicit CBaseDatabaseQuery(SQLiteWrapper::CDatabase* db) : m_db(db) {}
    virtual ~CBaseDatabaseQuery() = default;

    CBaseDatabaseQuery(const CBaseDatabaseQuery&) = delete;
    CBaseDatabaseQuery& operator=(const CBaseDatabaseQuery&) = delete;

    // Appends a where term on the query's own table.
    void AddWhere(EColumn column, const SQLiteWrapper::DatabaseItem& value, bool like = false, bool orTerm = false);
    // Appends a where term on another table.
    void AddWhere(ETable table, EColumn column, const SQLiteWrapper::DatabaseItem& value, bool like = false,
                  bool orTerm = false);

protected:
    bool HasConnection() const { return m_db != nullptr && m_db->IsOpen(); }

    SQLiteWrapper::CDatabase* m_db; // not owned
    std::string m_table;
    std::vector<SQLiteWrapper::WhereClause> m_where;
};

class CBaseSelectQuery : public CBaseDatabaseQuery
{
public:
    using CBaseDatabaseQuery::CBaseDatabaseQuery;

    // Appends a sort term on the column's own table.
    void AddSort(EColumn column, SQLiteWrapper::OrderByClause::SortOrder order, bool collateNoCase);
    void AddJoin(ETable joinTable, EColumn joinColumn, ETable onTable, EColumn onColumn, SQLiteWrapper::Join::Type type);
    // Only before the query has run.
    void ClearJoins();

    // Fills the record with the next result; 0 when one was produced, 1 when
    // there is no connection or no rows, StreamEnd past the last one.
    virtual Result GetNextRow(IdeaProperties& record) = 0;

    // Appends every remaining result to `records`: Ok, or Failed with
    // `records` as it was (HasFailed() then tells a failed select).
    virtual Result ReadAll(std::vector<IdeaProperties>& records);

    // True when the select failed (no connection, an SQL error, a database
    // that stayed busy), as against one that found no rows.
    bool HasFailed() const noexcept { return m_failed; }

protected:
    bool m_distinct = false;
    bool m_executed = false;
    bool m_failed = false;
    std::vector<SQLiteWrapper::Join> m_joins;
    std::vector<SQLiteWrapper::OrderByClause> m_sort;
};

class CIdeaSelect : public CBaseSelectQuery
{
public:
    CIdeaSelect(SQLiteWrapper::CDatabase* db, bool includeTags);

    // On: left-joins ideas_tags and tags and selects tags.name last, so that
    // one idea comes back as one row per tag. Only before the query has run.
    void IncludeTagsInResults(bool on);

    // Limits the result to the ideas whose name or one of whose tags is LIKE
    // the pattern, before the where terms are applied to their rows. The
    // where terms of a search select exactly such rows already; this lets
    // SQLite test each name and each tag once and reach the few matching
    // ideas through the indexes, instead of testing every row of the joined
    // tables. Only before the query has run.
    void RestrictToIdeasMatching(const std::string& pattern);

    // Runs the select at the first call, then hands out one idea per call,
    // merging the consecutive rows of one idea into its tag set.
    Result GetNextRow(IdeaProperties& record) override;

    // Reads the results as SQLite steps them, straight into the records,
    // instead of collecting the rows first. Before the first GetNextRow only.
    Result ReadAll(std::vector<IdeaProperties>& records) override;

    // Stores one value of the result into the record.
    void PopulateQueryResults(IdeaProperties& record, const std::string& column, const std::string& table,
                              size_t row, size_t columnIndex) const;

private:
    // Names the selected columns and works out which record field each
    // result column fills (the joins' extra columns follow the selected ones).
    void LayOutColumns();
    // Stores one result value into the field of the record it fills.
    static void Store(IdeaProperties& record, EColumn field, const SQLiteWrapper::DatabaseItem& value);
    // The same, read from the row being stepped (a text straight from it).
    static void Store(IdeaProperties& record, EColumn field, const SQLiteWrapper::CDatabase::RowReader& row,
                      int column);

    std::vector<std::string> m_columns;
    std::vector<EColumn> m_fields;   // per result column
    size_t m_tagColumn = 0;
    bool m_hasTagColumn = false;
    SQLiteWrapper::DatabaseRows m_rows;
    size_t m_nextRow = 0;
    SQLiteWrapper::SqlStatement m_condition;
};

class CTagSelect : public CBaseDatabaseQuery
{
public:
    explicit CTagSelect(SQLiteWrapper::CDatabase* db);

    // 0 with the next tag name, 1 without an output, a connection or rows,
    // StreamEnd past the last one.
    Result GetNextRow(std::string* name);

    // True when the select failed, as against one that found no rows.
    bool HasFailed() const noexcept { return m_failed; }

private:
    bool m_executed = false;
    bool m_failed = false;
    bool m_distinct = false;
    std::vector<std::string> m_columns;
    SQLiteWrapper::DatabaseRows m_rows;
    size_t m_nextRow = 0;
};

class CIdeaInsert : public CBaseDatabaseQuery
{
public:
    explicit CIdeaInsert(SQLiteWrapper::CDatabase* db);

    // Whether each tag relink ends by purging tags that no idea uses (on by
    // default; a batch turns it off and purges once at the end).
    void SetPurgeAfterLinking(bool purge) { m_purgeAfterLinking = purge; }

    // Writes one idea row and its tags: an upsert keyed on the uuid, so a
    // stored idea of that uuid keeps its id. 1 when another idea has the
    // record's file name (no row is replaced).
    Result InsertOrReplace(const IdeaProperties& record, bool checkExisting);
    // Writes all rows together, then the tags of each record.
    Result InsertOrReplace(const std::vector<IdeaProperties>& records);
    Result InsertOrReplace(const std::vector<const IdeaProperties*>& records);
    // Rewrites the rows of the records' uuids, then relinks their tags
    // together (as Update does one by one).
    Result Update(const std::vector<const IdeaProperties*>& records);
    // Rewrites the row of the record's uuid and its tags. 1, before any tag
    // is touched, when another idea has the record's file name.
    Result Update(const IdeaProperties& record);
    // Gives the idea of that uuid a stand-in file name no real document can
    // have, so that a set of ideas can swap file names within one
    // transaction. Every idea so moved must get its real name back (Update)
    // before the transaction ends.
    Result MoveFileNameAside(const std::string& uuid);
    // Makes the idea's tag links equal to the set. 1 when the idea's row is
    // not there (nothing is then changed), when a tag's row cannot be read
    // back (the others are still linked) or when the links cannot be written.
    Result InsertOrUpdateTags(const std::string& uuid, const std::set<std::string>& tags);
    // Makes the tag links of every record equal to its set, as
    // InsertOrUpdateTags does, with a few statements for all of them; the
    // first failure is the result.
    Result LinkTags(const std::vector<const IdeaProperties*>& records);
    // Deletes every tag row that no idea links to, in one statement.
    bool PurgeUnusedTags();
    // The statement that does it.
    static std::string GetPurgeStatement();

    // Batches of at least this many records are relinked together.
    static constexpr size_t kBatchLinkThreshold = 32;

    // Column names of a stored idea row (uuid through times_saved) and the
    // values of one record in that order, each with its type.
    static std::vector<std::string> GetRowColumns();
    static SQLiteWrapper::DatabaseRow GetRowValues(const IdeaProperties& record);

private:
    Result UpdateRow(const IdeaProperties& record);
    Result LinkTagsOneByOne(const std::vector<const IdeaProperties*>& records);

    bool m_purgeAfterLinking = true;
};

class CIdeaDelete : public CBaseDatabaseQuery
{
public:
    explicit CIdeaDelete(SQLiteWrapper::CDatabase* db);

    // 0 when the statement ran (also when no row matched), 1 otherwise.
    Result Delete(const std::string& uuid);
};
} // namespace td::TDDatabase
