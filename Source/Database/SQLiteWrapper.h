#pragma once

// Thin layer between the idea library and SQLite: one connection, statements
// composed from structured descriptions (table, columns, where terms, joins,
// sort terms, rows of values), result rows handed back as lists of variants.
//
// Values never become part of the SQL text. The builders below write a '?'
// placeholder wherever a value goes and collect the values, in placeholder
// order, beside the text; the connection binds each one with its own type.
// A text that happens to name a column ("name", "uuid") or reads like a
// keyword ("null") therefore always stays an ordinary text value.

#include <boost/variant.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace td::SQLiteWrapper
{
// Index 0 signed 32-bit, 1 unsigned 32-bit, 2 double, 3 signed 64-bit,
// 4 UTF-8 text. A default value is the signed 32-bit 0.
using DatabaseItem = boost::variant<int32_t, uint32_t, double, int64_t, std::string>;
using DatabaseRow = std::vector<DatabaseItem>;
using DatabaseRows = std::vector<DatabaseRow>;

// ---------------------------------------------------------------------------
// Typed readers: convert whatever a result column holds into the type the
// caller wants. Texts are read like a formatted stream extraction (leading
// white space skipped, the number read as far as it goes, the rest ignored);
// a text that holds no number, or one that does not fit, reads as 0. Doubles
// that are not finite or do not fit the target read as 0.

struct DatabaseItemVisitor_int : boost::static_visitor<int32_t>
{
    int32_t operator()(int32_t v) const;
    int32_t operator()(uint32_t v) const;
    int32_t operator()(double v) const;
    int32_t operator()(int64_t v) const;
    int32_t operator()(const std::string& v) const;
};

struct DatabaseItemVisitor_uint : boost::static_visitor<uint32_t>
{
    uint32_t operator()(int32_t v) const;
    uint32_t operator()(uint32_t v) const;
    uint32_t operator()(double v) const;
    uint32_t operator()(int64_t v) const;
    uint32_t operator()(const std::string& v) const;
};

struct DatabaseItemVisitor_double : boost::static_visitor<double>
{
    double operator()(int32_t v) const;
    double operator()(uint32_t v) const;
    double operator()(double v) const;
    double operator()(int64_t v) const;
    double operator()(const std::string& v) const;
};

struct DatabaseItemVisitor_longlong : boost::static_visitor<int64_t>
{
    int64_t operator()(int32_t v) const;
    int64_t operator()(uint32_t v) const;
    int64_t operator()(double v) const;
    int64_t operator()(int64_t v) const;
    int64_t operator()(const std::string& v) const;
};

struct DatabaseItemVisitor_str : boost::static_visitor<std::string>
{
    std::string operator()(int32_t v) const;
    std::string operator()(uint32_t v) const;
    std::string operator()(double v) const; // general format, six significant digits
    std::string operator()(int64_t v) const;
    std::string operator()(const std::string& v) const;
};

int32_t ToInt(const DatabaseItem& item);
uint32_t ToUInt(const DatabaseItem& item);
double ToDouble(const DatabaseItem& item);
int64_t ToLongLong(const DatabaseItem& item);
std::string ToStr(const DatabaseItem& item);

// ---------------------------------------------------------------------------
// Structured parts of a statement.

struct ColumnValuePair
{
    ColumnValuePair(std::string column, DatabaseItem value)
        : m_column(std::move(column)), m_value(std::move(value))
    {
    }

    std::string m_column;
    DatabaseItem m_value;
};

struct WhereClause : ColumnValuePair
{
    WhereClause(std::string table, std::string column, DatabaseItem value, bool like)
        : ColumnValuePair(std::move(column), std::move(value)), m_table(std::move(table)), m_like(like)
    {
    }

    std::string m_table;
    bool m_like = false; // compare with LIKE instead of =
    bool m_or = false;   // join to the previous term with OR instead of AND
};

struct Join
{
    enum Type : int32_t
    {
        Inner = 0,
        Left = 1,
        Right = 2,
        Full = 3
    };

    Join(std::string joinTable, std::string joinColumn, std::string onTable, std::string onColumn, Type type)
        : m_onTable(std::move(onTable)),
          m_onColumn(std::move(onColumn)),
          m_joinTable(std::move(joinTable)),
          m_joinColumn(std::move(joinColumn)),
          m_type(type)
    {
    }

    std::string m_onTable;
    std::string m_onColumn;
    std::string m_joinTable;
    std::string m_joinColumn;
    Type m_type;
    // (table, column) pairs selected in addition to the statement's columns.
    std::vector<std::pair<std::string, std::string>> m_extraColumns;
};

struct OrderByClause
{
    enum SortOrder : int32_t
    {
        Ascending = 0,
        Descending = 1
    };

    OrderByClause(std::string sortText, SortOrder order, bool collateNoCase)
        : m_sortText(std::move(sortText)), m_order(order), m_collateNoCase(collateNoCase)
    {
    }

    std::string m_sortText; // qualified column: "table.column"
    SortOrder m_order;
    bool m_collateNoCase;
};

// A statement's text with '?' placeholders and the values bound to them, in
// placeholder order.
struct SqlStatement
{
    std::string m_text;
    std::vector<DatabaseItem> m_values;
};

// ---------------------------------------------------------------------------
// One SQLite connection. Every operation prepares its statement (or takes it
// from a small cache of prepared statements keyed by their text), binds its
// values, steps it to the end and resets it before it returns. Operations on
// one connection are serialised by a lock of its own, so it may be used from
// several threads. Nothing here writes a log.

class CDatabase
{
public:
    // How long one step waits for a lock held by another connection or
    // process before it reports that the database is busy.
    static constexpr int kDefaultBusyTimeoutMs = 2500;
    // Writes that still find the database busy sleep and step again.
    static constexpr int kBusyRetries = 10;
    static constexpr int kBusyRetrySleepMs = 250;
    // Prepared statements kept for reuse, and the longest text kept (the
    // long multi-row inserts differ from call to call).
    static constexpr size_t kMaxCachedStatements = 64;
    static constexpr size_t kMaxCachedStatementText = 2048;
    // Inserts of more rows step one prepared single-row statement per row.
    static constexpr size_t kRowsPerInsertStatement = 16;

    // What a SELECT gave: rows, no row, or a failure (an SQL error, or a
    // database that stayed busy or locked) part-way or before the first row.
    enum class SelectOutcome
    {
        Rows,
        Empty,
        Failed
    };

    CDatabase() = default;
    ~CDatabase();

    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;

    // Opens (and creates when missing) the database file at the UTF-8 path,
    // sets the busy timeout and switches foreign keys on. False, with no
    // connection kept, when SQLite cannot open it.
    bool OpenConnection(const std::string& path);
    void CloseConnection();
    bool IsOpen() const noexcept { return m_db != nullptr; }

    // Changes the busy timeout of an open connection (0: report busy at once).
    bool SetBusyTimeout(int milliseconds);

    // Switches the database file to write-ahead logging, in which readers
    // read the last committed state while a writer works instead of waiting
    // for it (the log and its index live beside the file as "-wal" and
    // "-shm"), with commits synced at checkpoints. True when the file is in
    // that mode afterwards.
    bool UseWriteAheadLog();
    // The journal mode SQLite reports for the file ("wal", "delete", ...).
    std::string GetJournalMode();

    // Prepares the text, steps its first statement once; true only when it
    // completes (SQLITE_DONE). No busy retry.
    bool ExecuteStatement(const std::string& sql);
    bool ExecuteStatement(const SqlStatement& statement);

    // Reads the first column of "SELECT * FROM database_info;" as the
    // version; true when a row was there. The date output is not written.
    bool GetVersionAndDate(int32_t* version, std::chrono::system_clock::time_point* date);
    // Sets the version and/or the date ("%Y-%m-%d") of every database_info
    // row. False, running nothing, when both are absent.
    bool SetVersionAndDate(std::optional<int32_t> version,
                           std::optional<std::chrono::system_clock::time_point> date);

    // Runs a SELECT and appends one row per result row (rows already in the
    // output stay). True when at least one row was read; a failure and an
    // empty result both give false. Null pointers and empty lists mean the
    // same: no such part.
    bool Select(const std::string& table,
                const std::vector<std::string>* columns,
                const std::vector<WhereClause>* where,
                const std::vector<Join>* joins,
                const std::vector<OrderByClause>* sort,
                DatabaseRows& rows,
                bool distinct = false);

    // The same, telling an empty result from a failure. On failure the rows
    // output is left as it was. `condition`, when given, is an SQL condition
    // with its own placeholders that every result row must meet as well
    // (written before the where terms, which are then put in parentheses).
    SelectOutcome SelectRows(const std::string& table,
                             const std::vector<std::string>* columns,
                             const std::vector<WhereClause>* where,
                             const std::vector<Join>* joins,
                             const std::vector<OrderByClause>* sort,
                             DatabaseRows& rows,
                             bool distinct = false,
                             const SqlStatement* condition = nullptr);

    // One result row while it is being stepped: its values read as
    // ReadColumn reads them, or a text value in place.
    class RowReader
    {
    public:
        explicit RowReader(sqlite3_stmt* stmt) : m_stmt(stmt) {}
        int Count() const;
        DatabaseItem Item(int column) const;
        // The column's text up to its first zero byte when it holds a text,
        // otherwise null. Valid until the next row.
        const char* Text(int column) const;

    private:
        sqlite3_stmt* m_stmt;
    };

    // The same select, with each result row handed to `onRow` as it is
    // stepped instead of being collected. A failure part-way comes after rows
    // were handed on; the caller drops what it made of them.
    SelectOutcome SelectEach(const std::string& table,
                             const std::vector<std::string>* columns,
                             const std::vector<WhereClause>* where,
                             const std::vector<Join>* joins,
                             const std::vector<OrderByClause>* sort,
                             const std::function<void(const RowReader&)>& onRow,
                             bool distinct = false,
                             const SqlStatement* condition = nullptr);

    // Writes all rows into the table with INSERT OR IGNORE, or (upsert) as
    // an upsert keyed on the first column, which must be the table's primary
    // key or a UNIQUE column: a row whose key is stored already updates the
    // other columns of that row in place (its rowid stays). A clash on any
    // other unique column fails the write; no stored row is ever replaced.
    // False, running nothing, with no rows or with a row whose size differs
    // from the column count. All rows go in together: a few in one
    // statement, more through one single-row statement stepped per row
    // inside a savepoint.
    bool Insert(const std::string& table,
                const std::vector<std::string>& columns,
                const DatabaseRows& rows,
                bool upsert);

    // UPDATE of the pairs; true on completion, also when no row matched.
    // False when the change would break a constraint (nothing is changed).
    // A given but empty where list does not prepare.
    bool Update(const std::string& table,
                const std::vector<ColumnValuePair>& pairs,
                const std::vector<WhereClause>* where);

    // DELETE with the optional where terms; true on completion.
    bool Delete(const std::string& table, const std::vector<WhereClause>* where);

    int64_t GetLastInsertId() const;
    // Rows changed on this connection since it was opened.
    int64_t GetTotalChanges() const;

    // Transactions. Begin takes the write lock at once (BEGIN IMMEDIATE), so
    // a transaction that reads before it writes cannot deadlock with another
    // writer. Begin and Commit wait through the busy retry.
    bool BeginTransaction();
    bool CommitTransaction();
    bool RollbackTransaction();
    bool IsInTransaction() const;

    // Told of every statement just before it is prepared (diagnostics and
    // tests). Set it while no other thread uses the connection.
    using StatementObserver = std::function<void(const SqlStatement&)>;
    void SetStatementObserver(StatementObserver observer) { m_observer = std::move(observer); }

    // ---- statement builders (no connection needed) ----
    static SqlStatement BuildSelect(const std::string& table,
                                    const std::vector<std::string>* columns,
                                    const std::vector<WhereClause>* where,
                                    const std::vector<Join>* joins,
                                    const std::vector<OrderByClause>* sort,
                                    bool distinct,
                                    const SqlStatement* condition = nullptr);
    // Appends " WHERE " and the terms (table-qualified, OR or AND between
    // them). With leadingConjunction the conjunction also precedes the first
    // term.
    static void AddWhere(SqlStatement& statement, const std::vector<WhereClause>& where, bool leadingConjunction);
    static SqlStatement BuildInsert(const std::string& table,
                                    const std::vector<std::string>& columns,
                                    const DatabaseRows& rows,
                                    bool upsert);
    static SqlStatement BuildUpdate(const std::string& table,
                                    const std::vector<ColumnValuePair>& pairs,
                                    const std::vector<WhereClause>* where);
    static SqlStatement BuildDelete(const std::string& table, const std::vector<WhereClause>* where);
    static std::optional<SqlStatement> BuildSetVersionAndDate(
        std::optional<int32_t> version,
        std::optional<std::chrono::system_clock::time_point> date);

private:
    enum class Retry
    {
        Once,
        WhileBusy
    };

    // Takes a prepared statement for the text (from the cache or new) and
    // binds the values; null when it does not prepare or bind. Give it back
    // with Release. Called with m_lock held.
    sqlite3_stmt* Prepare(const SqlStatement& statement);
    void Release(const SqlStatement& statement, sqlite3_stmt* stmt);
    static bool BindValues(sqlite3_stmt* stmt, const std::vector<DatabaseItem>& values);
    void FinalizeCachedStatements();
    int Step(sqlite3_stmt* stmt, Retry retry) const;
    bool Run(const SqlStatement& statement, Retry retry);
    int MaxPlaceholders() const;
    static DatabaseItem ReadColumn(sqlite3_stmt* stmt, int column);

    sqlite3* m_db = nullptr;
    StatementObserver m_observer;
    std::recursive_mutex m_lock;
    std::unordered_map<std::string, sqlite3_stmt*> m_cache;
};
} // namespace td::SQLiteWrapper

// The library's names are also reachable without the td prefix.
namespace SQLiteWrapper = td::SQLiteWrapper;
