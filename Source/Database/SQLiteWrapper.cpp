/*
 * Builds SQLite statements and runs them over one connection. The visitor families convert a
 * DatabaseItem (a variant of int32, uint32, double, int64 and text) to one wanted type, and the
 * To* functions apply them. The Build* functions turn tables, columns, where terms, joins and rows
 * into an SqlStatement: text with ? placeholders plus the values in placeholder order. CDatabase
 * runs such statements under a recursive mutex. Prepare takes a compiled statement from a cache
 * keyed by its text, or compiles and binds one. Step runs it with optional busy retries, and
 * Release resets it and returns it to the cache, so every Prepare must be paired with one Release.
 */
#include "Database/SQLiteWrapper.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <locale>
#include <sstream>
#include <thread>

namespace td::SQLiteWrapper
{
namespace
{
// Formatted stream extraction in the classic locale; nullopt when no number
// could be read or it does not fit.
template <typename T>
std::optional<T> ParseNumber(const std::string& text)
{
    // Extraction skips leading whitespace and stops at the first character that is not part of the
    // number, so "12abc" gives 12 and "abc" gives nullopt. An integer too large for T sets failbit
    // and also gives nullopt.
    std::istringstream in(text);
    // The classic locale makes "1.5" parse the same whatever the global locale is.
    in.imbue(std::locale::classic());
    T value{};
    in >> value;
    if (in.fail())
        return std::nullopt;
    return value;
}

// Truncates a double toward zero into a 64-bit integer; nullopt when it is
// not finite or lies outside the 64-bit range.
std::optional<int64_t> TruncateToInt64(double v)
{
    if (!std::isfinite(v))
        return std::nullopt;
    // For example, 3.9 gives 3 and -3.9 gives -3, while 1e19 lies past 2^63 and gives nullopt.
    const double t = std::trunc(v);
    // 2^63 is exactly representable; every double below it fits.
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<int64_t>(t);
}

int32_t Low32Signed(uint64_t bits)
{
    // Keeps the low 32 bits and reads them as signed: 4294967295 gives -1 and 0x100000005 gives 5.
    return static_cast<int32_t>(static_cast<uint32_t>(bits & 0xffffffffu));
}
} // namespace

// ---- _int ----
int32_t DatabaseItemVisitor_int::operator()(int32_t v) const { return v; }
// A uint32 above INT32_MAX wraps negative, so 3000000000 gives -1294967296.
int32_t DatabaseItemVisitor_int::operator()(uint32_t v) const { return Low32Signed(v); }
int32_t DatabaseItemVisitor_int::operator()(double v) const
{
    // NaN, infinity and doubles outside the 64-bit range give 0; other values truncate and then
    // wrap like integers, so 5e9 gives 705032704.
    const auto t = TruncateToInt64(v);
    return t ? Low32Signed(static_cast<uint64_t>(*t)) : 0;
}
int32_t DatabaseItemVisitor_int::operator()(int64_t v) const { return Low32Signed(static_cast<uint64_t>(v)); }
// Text that does not start with a number, or whose number exceeds 32 bits, gives 0.
int32_t DatabaseItemVisitor_int::operator()(const std::string& v) const { return ParseNumber<int32_t>(v).value_or(0); }

// ---- _uint ----
uint32_t DatabaseItemVisitor_uint::operator()(int32_t v) const { return static_cast<uint32_t>(v); }
uint32_t DatabaseItemVisitor_uint::operator()(uint32_t v) const { return v; }
uint32_t DatabaseItemVisitor_uint::operator()(double v) const
{
    // Truncation comes first and the low 32 bits are kept afterwards, so -1.5 becomes -1 and then
    // 4294967295.
    const auto t = TruncateToInt64(v);
    return t ? static_cast<uint32_t>(static_cast<uint64_t>(*t) & 0xffffffffu) : 0u;
}
uint32_t DatabaseItemVisitor_uint::operator()(int64_t v) const
{
    // Only the low 32 bits survive, so 4294967296 gives 0.
    return static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xffffffffu);
}
uint32_t DatabaseItemVisitor_uint::operator()(const std::string& v) const
{
    return ParseNumber<uint32_t>(v).value_or(0u);
}

// ---- _double ----
double DatabaseItemVisitor_double::operator()(int32_t v) const { return static_cast<double>(v); }
double DatabaseItemVisitor_double::operator()(uint32_t v) const { return static_cast<double>(v); }
double DatabaseItemVisitor_double::operator()(double v) const { return v; }
// Values beyond 2^53 round to the nearest representable double.
double DatabaseItemVisitor_double::operator()(int64_t v) const { return static_cast<double>(v); }
// Text that yields no number gives 0.0.
double DatabaseItemVisitor_double::operator()(const std::string& v) const { return ParseNumber<double>(v).value_or(0.0); }

// ---- _longlong ----
int64_t DatabaseItemVisitor_longlong::operator()(int32_t v) const { return static_cast<int64_t>(v); }
int64_t DatabaseItemVisitor_longlong::operator()(uint32_t v) const { return static_cast<int64_t>(v); }
// Non-finite or out-of-range doubles give 0.
int64_t DatabaseItemVisitor_longlong::operator()(double v) const { return TruncateToInt64(v).value_or(0); }
int64_t DatabaseItemVisitor_longlong::operator()(int64_t v) const { return v; }
int64_t DatabaseItemVisitor_longlong::operator()(const std::string& v) const
{
    // Read as long long: int64_t is long on some platforms, long long on others.
    const auto parsed = ParseNumber<long long>(v);
    return parsed ? static_cast<int64_t>(*parsed) : 0;
}

// ---- _str ----
std::string DatabaseItemVisitor_str::operator()(int32_t v) const { return std::to_string(v); }
std::string DatabaseItemVisitor_str::operator()(uint32_t v) const { return std::to_string(v); }
std::string DatabaseItemVisitor_str::operator()(double v) const
{
    // The classic locale keeps a dot as the decimal point. 3.14159265 gives "3.14159" and
    // 1234567.0 gives "1.23457e+06", so the text can hold fewer digits than the value.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v; // general format, precision 6
    return out.str();
}
std::string DatabaseItemVisitor_str::operator()(int64_t v) const { return std::to_string(v); }
std::string DatabaseItemVisitor_str::operator()(const std::string& v) const { return v; }

// Each To* dispatches on the alternative the item holds, through boost::apply_visitor.
int32_t ToInt(const DatabaseItem& item) { return boost::apply_visitor(DatabaseItemVisitor_int(), item); }
uint32_t ToUInt(const DatabaseItem& item) { return boost::apply_visitor(DatabaseItemVisitor_uint(), item); }
double ToDouble(const DatabaseItem& item) { return boost::apply_visitor(DatabaseItemVisitor_double(), item); }
int64_t ToLongLong(const DatabaseItem& item) { return boost::apply_visitor(DatabaseItemVisitor_longlong(), item); }
std::string ToStr(const DatabaseItem& item) { return boost::apply_visitor(DatabaseItemVisitor_str(), item); }

// ---------------------------------------------------------------------------
// Statement builders

namespace
{
// Removes at most one character, and only when it is the last one.
void RemoveTrailing(std::string& text, char c)
{
    if (!text.empty() && text.back() == c)
        text.pop_back();
}

// Writes the terms of a where part with unqualified columns, joined by AND
// (UPDATE and DELETE).
void AppendUnqualifiedTerms(SqlStatement& statement, const std::vector<WhereClause>& where)
{
    // Terms are always joined by AND, and a term's m_or and m_table play no part. For example,
    // name = "x" and tag LIKE "a%" give "name = ? AND tag LIKE ?" with the values "x" and "a%".
    bool first = true;
    for (const auto& term : where)
    {
        if (!first)
            statement.m_text += " AND ";
        first = false;
        statement.m_text += term.m_column;
        statement.m_text += term.m_like ? " LIKE ?" : " = ?";
        statement.m_values.push_back(term.m_value);
    }
}

// Each word ends in a space so it sits directly before "JOIN"; a type outside the four yields a
// plain JOIN.
const char* JoinWord(Join::Type type)
{
    switch (type)
    {
        case Join::Inner: return "INNER ";
        case Join::Left: return "LEFT ";
        case Join::Right: return "RIGHT ";
        case Join::Full: return "FULL ";
    }
    return "";
}
} // namespace

// Placeholders are filled in order, from condition's values first and then from the where terms.
// With columns {id,name} on table ideas, the text begins "SELECT ideas.id,ideas.name FROM ideas".
// Without columns it selects *, and join extra columns are listed only when columns are given.
SqlStatement CDatabase::BuildSelect(const std::string& table,
                                    const std::vector<std::string>* columns,
                                    const std::vector<WhereClause>* where,
                                    const std::vector<Join>* joins,
                                    const std::vector<OrderByClause>* sort,
                                    bool distinct,
                                    const SqlStatement* condition)
{
    SqlStatement statement;
    std::string& sql = statement.m_text;
    sql = "SELECT ";
    if (distinct)
        sql += "DISTINCT ";

    if (columns != nullptr && !columns->empty())
    {
        for (const auto& column : *columns)
            sql += table + "." + column + ",";
        if (joins != nullptr)
            for (const auto& join : *joins)
                for (const auto& extra : join.m_extraColumns)
                    sql += extra.first + "." + extra.second + ",";
        // Turns the comma after the last column into the space before FROM.
        sql.back() = ' ';
    }
    else
    {
        sql += "* ";
    }

    sql += "FROM " + table;

    if (joins != nullptr && !joins->empty())
    {
        sql += " ";
        for (const auto& join : *joins)
        {
            sql += JoinWord(join.m_type);
            // The ON part compares onTable.onColumn with joinTable.joinColumn; SQLite reads == as
            // =.
            sql += "JOIN " + join.m_joinTable + " ON " + join.m_onTable + "." + join.m_onColumn + " == "
                   + join.m_joinTable + "." + join.m_joinColumn + " ";
        }
        RemoveTrailing(sql, ' ');
    }

    const bool hasTerms = where != nullptr && !where->empty();
    // The condition text and its values come before the terms and theirs, matching the placeholder
    // order.
    if (condition != nullptr && !condition->m_text.empty())
    {
        sql += " WHERE " + condition->m_text;
        statement.m_values.insert(statement.m_values.end(), condition->m_values.begin(), condition->m_values.end());
        if (hasTerms)
        {
            sql += " AND (";
            const auto start = sql.size();
            AddWhere(statement, *where, false);
            // AddWhere writes its own " WHERE " at start; erasing those seven characters leaves
            // "... AND (ideas.name = ?...)", so the terms stay grouped apart from the condition.
            sql.erase(start, std::string(" WHERE ").size());
            sql += ")";
        }
    }
    else if (hasTerms)
    {
        AddWhere(statement, *where, false);
    }

    if (sort != nullptr && !sort->empty())
    {
        sql += " ORDER BY ";
        for (const auto& term : *sort)
        {
            // Each sort term renders like "name COLLATE NOCASE ASC", and the terms are joined by
            // commas.
            sql += term.m_sortText + " ";
            if (term.m_collateNoCase)
                sql += "COLLATE NOCASE ";
            sql += term.m_order == OrderByClause::Descending ? "DESC" : "ASC";
            sql += ",";
        }
        RemoveTrailing(sql, ',');
    }

    sql += ";";
    return statement;
}

// Unlike AppendUnqualifiedTerms, this qualifies each column with its table, and each term's m_or
// picks OR before that term. The first term gets a conjunction only when leadingConjunction is
// set. Terms are not parenthesised, so SQL's precedence of AND over OR applies among them.
void CDatabase::AddWhere(SqlStatement& statement, const std::vector<WhereClause>& where, bool leadingConjunction)
{
    statement.m_text += " WHERE ";
    bool first = true;
    for (const auto& term : where)
    {
        if (!first || leadingConjunction)
            statement.m_text += term.m_or ? " OR " : " AND ";
        first = false;
        statement.m_text += term.m_table + "." + term.m_column;
        statement.m_text += term.m_like ? " LIKE ?" : " = ?";
        statement.m_values.push_back(term.m_value);
    }
}

// Placeholders follow each row's own size, which is why Insert checks row widths first. With
// columns (uuid,name), two rows and upsert, the result is "INSERT INTO t (uuid,name) VALUES (?,?),
// (?,?) ON CONFLICT(uuid) DO UPDATE SET name=excluded.name;". Without upsert it is INSERT OR
// IGNORE, and a row that clashes on any unique constraint is skipped.
SqlStatement CDatabase::BuildInsert(const std::string& table,
                                    const std::vector<std::string>& columns,
                                    const DatabaseRows& rows,
                                    bool upsert)
{
    SqlStatement statement;
    std::string& sql = statement.m_text;
    sql = upsert ? "INSERT " : "INSERT OR IGNORE ";
    sql += "INTO " + table + " (";
    for (const auto& column : columns)
        sql += column + ",";
    RemoveTrailing(sql, ',');
    sql += ") VALUES ";
    for (const auto& row : rows)
    {
        sql += "(";
        for (const auto& value : row)
        {
            sql += "?,";
            statement.m_values.push_back(value);
        }
        RemoveTrailing(sql, ',');
        sql += "), ";
    }
    // Strips the ", " left after the last row.
    RemoveTrailing(sql, ' ');
    RemoveTrailing(sql, ',');
    if (upsert && !columns.empty())
    {
        // Keyed on the first column only. Unlike OR REPLACE, a clash on any
        // other unique column is an error instead of a silent delete of the
        // row that holds the value, and the updated row keeps its id.
        sql += " ON CONFLICT(" + columns.front() + ") DO ";
        // With only the key column there is nothing to update, so a clash leaves the row as it is.
        if (columns.size() == 1)
        {
            sql += "NOTHING";
        }
        else
        {
            sql += "UPDATE SET ";
            for (size_t i = 1; i < columns.size(); ++i)
                sql += columns[i] + "=excluded." + columns[i] + ",";
            RemoveTrailing(sql, ',');
        }
    }
    sql += ";";
    return statement;
}

// Values run SET pairs first and then where terms, as in "UPDATE t SET a = ?,b = ? WHERE id = ?;".
SqlStatement CDatabase::BuildUpdate(const std::string& table,
                                    const std::vector<ColumnValuePair>& pairs,
                                    const std::vector<WhereClause>* where)
{
    SqlStatement statement;
    std::string& sql = statement.m_text;
    // A plain UPDATE: a row the change would make clash with a unique column
    // fails the statement instead of being skipped silently.
    sql = "UPDATE " + table + " SET ";
    for (const auto& pair : pairs)
    {
        sql += pair.m_column + " = ?,";
        statement.m_values.push_back(pair.m_value);
    }
    RemoveTrailing(sql, ',');
    if (where != nullptr)
    {
        sql += " WHERE ";
        AppendUnqualifiedTerms(statement, *where);
    }
    sql += ";";
    return statement;
}

SqlStatement CDatabase::BuildDelete(const std::string& table, const std::vector<WhereClause>* where)
{
    SqlStatement statement;
    statement.m_text = "DELETE FROM " + table;
    if (where != nullptr && !where->empty())
    {
        statement.m_text += " WHERE ";
        AppendUnqualifiedTerms(statement, *where);
    }
    statement.m_text += ";";
    return statement;
}

// Nothing to set gives nullopt. A version alone yields "UPDATE OR IGNORE database_info SET
// schema_ver = ?;" once the trailing ", " is stripped; with both, the date follows the version.
std::optional<SqlStatement> CDatabase::BuildSetVersionAndDate(
    std::optional<int32_t> version,
    std::optional<std::chrono::system_clock::time_point> date)
{
    if (!version && !date)
        return std::nullopt;

    SqlStatement statement;
    std::string& sql = statement.m_text;
    sql = "UPDATE OR IGNORE database_info SET ";
    if (version)
    {
        sql += "schema_ver = ?, ";
        statement.m_values.emplace_back(*version);
    }
    if (date)
    {
        // The date is stored as local-time text in the form YYYY-MM-DD: ten characters, which fit
        // the 16-byte buffer.
        const std::time_t t = std::chrono::system_clock::to_time_t(*date);
        std::tm parts{};
        localtime_r(&t, &parts);
        char text[16] = {};
        std::strftime(text, sizeof(text), "%Y-%m-%d", &parts);
        sql += "revision_date = ?";
        statement.m_values.emplace_back(std::string(text));
    }
    RemoveTrailing(sql, ' ');
    RemoveTrailing(sql, ',');
    sql += ";";
    return statement;
}

// ---------------------------------------------------------------------------
// Connection

CDatabase::~CDatabase()
{
    CloseConnection();
}

// Opening again first closes the current connection and finalizes its cached statements. FULLMUTEX
// opens the handle in serialized mode, and the busy timeout makes SQLite wait for locks held by
// other connections before it reports SQLITE_BUSY.
bool CDatabase::OpenConnection(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CloseConnection();
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK)
    {
        // SQLite hands out a handle even when opening fails; release it.
        sqlite3_close(db);
        return false;
    }
    m_db = db;
    sqlite3_busy_timeout(m_db, kDefaultBusyTimeoutMs);
    ExecuteStatement("PRAGMA foreign_keys = ON");
    return true;
}

void CDatabase::CloseConnection()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // sqlite3_close refuses with SQLITE_BUSY while statements are unfinalized, so the cached ones
    // go first. Statements handed out by Prepare are not in the cache and remain the callers' to
    // release.
    FinalizeCachedStatements();
    if (m_db != nullptr)
    {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

// Its callers already hold m_lock; it empties the cache completely.
void CDatabase::FinalizeCachedStatements()
{
    for (auto& entry : m_cache)
        sqlite3_finalize(entry.second);
    m_cache.clear();
}

// Answers the current mode text, such as "wal" or "delete", or empty when there is no connection
// or no row. It goes through Prepare and Release, so the observer sees it and it is cached.
std::string CDatabase::GetJournalMode()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_db == nullptr)
        return {};
    const SqlStatement pragma{"PRAGMA journal_mode;", {}};
    sqlite3_stmt* stmt = Prepare(pragma);
    if (stmt == nullptr)
        return {};
    std::string mode;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        mode = ToStr(ReadColumn(stmt, 0));
    Release(pragma, stmt);
    return mode;
}

bool CDatabase::UseWriteAheadLog()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_db == nullptr)
        return false;
    // The pragma answers with the mode now in force: a file that cannot
    // change (another connection holds it, no shared memory) keeps its own.
    sqlite3_stmt* stmt = nullptr;
    // Prepared directly rather than through Prepare, so it bypasses the cache and the observer.
    if (sqlite3_prepare_v2(m_db, "PRAGMA journal_mode = WAL;", -1, &stmt, nullptr) != SQLITE_OK || stmt == nullptr)
    {
        sqlite3_finalize(stmt);
        return false;
    }
    std::string mode;
    if (sqlite3_step(stmt) == SQLITE_ROW)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        mode = text != nullptr ? text : "";
    }
    sqlite3_finalize(stmt);
    // Any answer other than "wal" means the switch did not take place.
    if (mode != "wal")
        return false;
    // With the log, a commit is durable once the log is synced at the next
    // checkpoint; the file stays consistent whatever happens in between.
    return sqlite3_exec(m_db, "PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CDatabase::SetBusyTimeout(int milliseconds)
{
    // Takes no lock; a value of zero or less turns SQLite's busy waiting off.
    return m_db != nullptr && sqlite3_busy_timeout(m_db, milliseconds) == SQLITE_OK;
}

// Hands the caller exclusive use of a compiled, bound statement, which must go back through
// Release. The observer sees every statement, cached or not.
sqlite3_stmt* CDatabase::Prepare(const SqlStatement& statement)
{
    if (m_observer)
        m_observer(statement);
    sqlite3_stmt* stmt = nullptr;
    const auto cached = m_cache.find(statement.m_text);
    if (cached != m_cache.end())
    {
        stmt = cached->second;
        // Because the entry leaves the cache, a second Prepare of the same text made before the
        // first is released compiles its own copy instead of sharing this one.
        m_cache.erase(cached); // in use until Release
    }
    else if (sqlite3_prepare_v2(m_db, statement.m_text.c_str(), static_cast<int>(statement.m_text.size()), &stmt,
                                nullptr)
                 != SQLITE_OK
             || stmt == nullptr)
    {
        sqlite3_finalize(stmt);
        return nullptr;
    }

    // A placeholder count that differs from the value count fails here rather than leaving
    // parameters unbound. The statement is finalized even when it came from the cache.
    if (static_cast<size_t>(sqlite3_bind_parameter_count(stmt)) != statement.m_values.size())
    {
        sqlite3_finalize(stmt);
        return nullptr;
    }

    if (!BindValues(stmt, statement.m_values))
    {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

bool CDatabase::BindValues(sqlite3_stmt* stmt, const std::vector<DatabaseItem>& values)
{
    // Binds to 1-based indexes. A uint32 goes in as a 64-bit integer, so 4294967295 is stored as
    // that number rather than -1. Text is bound with SQLITE_TRANSIENT, so SQLite copies it and the
    // vector may be freed after binding.
    struct Binder : boost::static_visitor<int>
    {
        sqlite3_stmt* stmt;
        int index;
        int operator()(int32_t v) const { return sqlite3_bind_int(stmt, index, v); }
        int operator()(uint32_t v) const { return sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(v)); }
        int operator()(double v) const { return sqlite3_bind_double(stmt, index, v); }
        int operator()(int64_t v) const { return sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(v)); }
        int operator()(const std::string& v) const
        {
            return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    };

    for (size_t i = 0; i < values.size(); ++i)
    {
        Binder binder;
        binder.stmt = stmt;
        binder.index = static_cast<int>(i + 1);
        // Stops at the first bind that fails; earlier positions stay bound.
        if (boost::apply_visitor(binder, values[i]) != SQLITE_OK)
            return false;
    }
    return true;
}

// Statements whose text is longer than kMaxCachedStatementText are not kept, and neither is a
// second copy of text already cached. A full cache is emptied entirely before the new entry goes
// in, so the cache never exceeds kMaxCachedStatements.
void CDatabase::Release(const SqlStatement& statement, sqlite3_stmt* stmt)
{
    if (stmt == nullptr)
        return;
    // A reset statement holds no lock and no read snapshot.
    sqlite3_reset(stmt);
    // Every parameter is set back to NULL, so no value from this use lingers in the cached
    // statement.
    sqlite3_clear_bindings(stmt);
    if (statement.m_text.size() > kMaxCachedStatementText || m_cache.count(statement.m_text) != 0)
    {
        sqlite3_finalize(stmt);
        return;
    }
    if (m_cache.size() >= kMaxCachedStatements)
        FinalizeCachedStatements();
    m_cache.emplace(statement.m_text, stmt);
}

// Takes no lock; its callers hold m_lock. With WhileBusy it steps up to kBusyRetries more times,
// sleeping kBusyRetrySleepMs before each, and only while the result is SQLITE_BUSY. These retries
// come on top of the connection's busy timeout.
int CDatabase::Step(sqlite3_stmt* stmt, Retry retry) const
{
    int rc = sqlite3_step(stmt);
    if (retry == Retry::WhileBusy)
    {
        for (int attempt = 0; attempt < kBusyRetries && rc == SQLITE_BUSY; ++attempt)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetrySleepMs));
            sqlite3_reset(stmt); // keeps the bound values
            rc = sqlite3_step(stmt);
        }
    }
    return rc;
}

bool CDatabase::Run(const SqlStatement& statement, Retry retry)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_db == nullptr)
        return false;
    sqlite3_stmt* stmt = Prepare(statement);
    if (stmt == nullptr)
        return false;
    const int rc = Step(stmt, retry);
    Release(statement, stmt);
    return rc == SQLITE_DONE;
}

// One result value by its storage class: INTEGER as 64-bit, FLOAT as double,
// TEXT up to its first zero byte, NULL as the empty text, BLOB as the default.
DatabaseItem CDatabase::ReadColumn(sqlite3_stmt* stmt, int column)
{
    switch (sqlite3_column_type(stmt, column))
    {
        case SQLITE_INTEGER: return DatabaseItem(static_cast<int64_t>(sqlite3_column_int64(stmt, column)));
        case SQLITE_FLOAT: return DatabaseItem(sqlite3_column_double(stmt, column));
        case SQLITE_TEXT:
        {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            return DatabaseItem(std::string(text != nullptr ? text : ""));
        }
        case SQLITE_NULL: return DatabaseItem(std::string());
        default: return DatabaseItem();
    }
}

// A RowReader reads the current row of the statement it wraps, and is meaningful only while
// SelectEach is stepping.
int CDatabase::RowReader::Count() const
{
    return sqlite3_column_count(m_stmt);
}

DatabaseItem CDatabase::RowReader::Item(int column) const
{
    return ReadColumn(m_stmt, column);
}

// Returns null for any column not stored as text, NULL included. The pointer stays valid only
// until the statement is stepped or reset, or the column is read as another type.
const char* CDatabase::RowReader::Text(int column) const
{
    if (sqlite3_column_type(m_stmt, column) != SQLITE_TEXT)
        return nullptr;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return text != nullptr ? text : "";
}

int CDatabase::MaxPlaceholders() const
{
    // Passing a negative new value makes sqlite3_limit report the current limit without changing
    // it.
    return sqlite3_limit(m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

bool CDatabase::ExecuteStatement(const std::string& sql)
{
    // Makes a single attempt and relies only on the busy timeout.
    return Run(SqlStatement{sql, {}}, Retry::Once);
}

bool CDatabase::ExecuteStatement(const SqlStatement& statement)
{
    return Run(statement, Retry::Once);
}

// Takes the first column of the first row as the version, so schema_ver must be the first column
// of database_info. Returns whether a row exists, and version keeps its value when that row has no
// columns.
bool CDatabase::GetVersionAndDate(int32_t* version, std::chrono::system_clock::time_point* /*date*/)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_db == nullptr)
        return false;
    const SqlStatement query{"SELECT * FROM database_info;", {}};
    sqlite3_stmt* stmt = Prepare(query);
    if (stmt == nullptr)
        return false;
    bool found = false;
    if (sqlite3_step(stmt) == SQLITE_ROW)
    {
        found = true;
        if (version != nullptr && sqlite3_column_count(stmt) > 0)
            *version = ToInt(ReadColumn(stmt, 0));
    }
    Release(query, stmt);
    return found;
}

bool CDatabase::SetVersionAndDate(std::optional<int32_t> version,
                                  std::optional<std::chrono::system_clock::time_point> date)
{
    if (m_db == nullptr)
        return false;
    // Returns false when both arguments are empty, since no statement is built.
    const auto statement = BuildSetVersionAndDate(version, date);
    return statement && Run(*statement, Retry::Once);
}

bool CDatabase::Select(const std::string& table,
                       const std::vector<std::string>* columns,
                       const std::vector<WhereClause>* where,
                       const std::vector<Join>* joins,
                       const std::vector<OrderByClause>* sort,
                       DatabaseRows& rows,
                       bool distinct)
{
    // An empty result and a failure both give false here; SelectRows tells the two apart.
    return SelectRows(table, columns, where, joins, sort, rows, distinct) == SelectOutcome::Rows;
}

CDatabase::SelectOutcome CDatabase::SelectRows(const std::string& table,
                                               const std::vector<std::string>* columns,
                                               const std::vector<WhereClause>* where,
                                               const std::vector<Join>* joins,
                                               const std::vector<OrderByClause>* sort,
                                               DatabaseRows& rows,
                                               bool distinct,
                                               const SqlStatement* condition)
{
    // Rows are appended after whatever the vector already holds. On failure it is cut back to its
    // earlier size, dropping only this call's rows.
    const size_t before = rows.size();
    const auto outcome = SelectEach(
        table, columns, where, joins, sort,
        [&rows](const RowReader& reader) {
            const int count = reader.Count();
            DatabaseRow row;
            row.reserve(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i)
                row.push_back(reader.Item(i));
            rows.push_back(std::move(row));
        },
        distinct, condition);
    if (outcome == SelectOutcome::Failed)
        rows.resize(before);
    return outcome;
}

CDatabase::SelectOutcome CDatabase::SelectEach(const std::string& table,
                                               const std::vector<std::string>* columns,
                                               const std::vector<WhereClause>* where,
                                               const std::vector<Join>* joins,
                                               const std::vector<OrderByClause>* sort,
                                               const std::function<void(const RowReader&)>& onRow,
                                               bool distinct,
                                               const SqlStatement* condition)
{
    // The lock is held while onRow runs; because the mutex is recursive, the callback may call
    // back into this object on the same thread.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_db == nullptr)
        return SelectOutcome::Failed;
    const auto statement = BuildSelect(table, columns, where, joins, sort, distinct, condition);
    sqlite3_stmt* stmt = Prepare(statement);
    if (stmt == nullptr)
        return SelectOutcome::Failed;

    // Every step is checked: only SQLITE_DONE ends a complete result. A
    // database that stays busy or locked, or any error, fails the whole read
    // rather than passing for a shorter list.
    bool any = false;
    int rc = SQLITE_ROW;
    const RowReader reader(stmt);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
    {
        any = true;
        // The reader must not be kept past the callback, because Release resets the statement
        // afterwards.
        onRow(reader);
    }
    Release(statement, stmt);
    if (rc != SQLITE_DONE)
        return SelectOutcome::Failed;
    return any ? SelectOutcome::Rows : SelectOutcome::Empty;
}

bool CDatabase::Insert(const std::string& table,
                       const std::vector<std::string>& columns,
                       const DatabaseRows& rows,
                       bool upsert)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Empty rows or columns, or any row whose width differs from the column count, fail before
    // anything is written.
    if (m_db == nullptr || rows.empty() || columns.empty())
        return false;
    for (const auto& row : rows)
        if (row.size() != columns.size())
            return false;

    // Small batches go in as one statement. For example, 3 columns times 100 rows needs 300
    // placeholders, which must fit the connection's limit; std::max keeps that bound at 1 or more.
    if (rows.size() <= kRowsPerInsertStatement
        && rows.size() * columns.size() <= static_cast<size_t>(std::max(1, MaxPlaceholders())))
        return Run(BuildInsert(table, columns, rows, upsert), Retry::WhileBusy);

    // Many rows: one prepared single-row statement stepped once per row
    // (preparing a statement of thousands of rows costs more than writing
    // them), all or none of them inside a savepoint.
    if (!Run(SqlStatement{"SAVEPOINT td_insert_rows;", {}}, Retry::WhileBusy))
        return false;
    // Built from the first row so that Prepare binds it; later rows are rebound over the same
    // placeholders, and since each row has the full width, every parameter is replaced.
    SqlStatement single = BuildInsert(table, columns, {rows.front()}, upsert);
    sqlite3_stmt* stmt = Prepare(single);
    bool ok = stmt != nullptr;
    for (size_t i = 0; ok && i < rows.size(); ++i)
    {
        if (i > 0)
        {
            sqlite3_reset(stmt);
            ok = BindValues(stmt, rows[i]);
        }
        ok = ok && Step(stmt, Retry::WhileBusy) == SQLITE_DONE;
    }
    Release(single, stmt);
    // ROLLBACK TO undoes the rows written since the savepoint but leaves the savepoint open, so
    // RELEASE runs on both paths to remove it. Inside an outer transaction the savepoint nests and
    // commits only with that transaction.
    if (!ok)
        Run(SqlStatement{"ROLLBACK TO td_insert_rows;", {}}, Retry::Once);
    const bool released = Run(SqlStatement{"RELEASE td_insert_rows;", {}}, Retry::WhileBusy);
    return ok && released;
}

bool CDatabase::Update(const std::string& table,
                       const std::vector<ColumnValuePair>& pairs,
                       const std::vector<WhereClause>* where)
{
    if (m_db == nullptr)
        return false;
    return Run(BuildUpdate(table, pairs, where), Retry::WhileBusy);
}

bool CDatabase::Delete(const std::string& table, const std::vector<WhereClause>* where)
{
    if (m_db == nullptr)
        return false;
    return Run(BuildDelete(table, where), Retry::WhileBusy);
}

int64_t CDatabase::GetLastInsertId() const
{
    // Gives the rowid of the most recent successful insert on this connection, by any statement.
    return m_db != nullptr ? static_cast<int64_t>(sqlite3_last_insert_rowid(m_db)) : 0;
}

int64_t CDatabase::GetTotalChanges() const
{
    // Counts the rows changed since the connection was opened.
    return m_db != nullptr ? static_cast<int64_t>(sqlite3_total_changes64(m_db)) : 0;
}

bool CDatabase::BeginTransaction()
{
    // IMMEDIATE takes the write lock at BEGIN, so a busy database shows up here, where it is
    // retried, rather than at a later write inside the transaction.
    return Run(SqlStatement{"BEGIN IMMEDIATE;", {}}, Retry::WhileBusy);
}

bool CDatabase::CommitTransaction()
{
    return Run(SqlStatement{"COMMIT;", {}}, Retry::WhileBusy);
}

bool CDatabase::RollbackTransaction()
{
    // Makes a single attempt, with no busy retries.
    return Run(SqlStatement{"ROLLBACK;", {}}, Retry::Once);
}

bool CDatabase::IsInTransaction() const
{
    // SQLite leaves autocommit mode while a transaction is open, so 0 means one is open; with no
    // connection there is none.
    return m_db != nullptr && sqlite3_get_autocommit(m_db) == 0;
}
} // namespace td::SQLiteWrapper
