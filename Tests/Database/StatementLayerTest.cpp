// The SQL statement layer: statement texts, bound values, typed readers,
// reading result rows and waiting for a database another connection holds.

#include "DatabaseFixture.h"
#include "Database/SQLiteWrapper.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace td::SQLiteWrapper;

namespace
{
// Joins the variant's alternative index to its text form. The tables below show int32_t as 0,
// uint32_t as 1, double as 2, int64_t as 3 and string as 4, so "0:5" is an int32_t 5. A value that
// prints the same but binds as another type therefore fails the comparison.
std::string Describe(const DatabaseItem& item)
{
    return std::to_string(item.which()) + ":" + ToStr(item);
}

// Keeps the order of the input, which is the order in which the builders bind their placeholders.
std::vector<std::string> Describe(const std::vector<DatabaseItem>& items)
{
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(Describe(item));
    return out;
}

// Takes the term by value and returns the changed copy. The expected texts show such a term joined
// to the term before it with OR instead of AND.
WhereClause OrTerm(WhereClause term)
{
    term.m_or = true;
    return term;
}
} // namespace

// Each case pairs a built statement with its expected text and its bound values. The values never
// appear in the text; they show up only as '?' placeholders, in the same order as the values list.
TEST(StatementLayer, BuildersWriteTheShapesWithPlaceholdersAndBindTheValues)
{
    const std::vector<std::string> ab{"a", "b"};
    const std::vector<std::string> cOnly{"c"};
    // From the expected text, Join("u", "y", "t", "x") writes "JOIN u ON t.x == u.y": the joined
    // table and its column come first, then the table and column it is matched against.
    std::vector<Join> leftJoin{Join("u", "y", "t", "x", Join::Left)};
    std::vector<Join> allJoinTypes{Join("u", "y", "t", "x", Join::Inner), Join("v", "z", "u", "y", Join::Right),
                                   Join("w", "q", "v", "z", Join::Full)};
    // An extra column on a join is selected after the base columns, qualified by its own table, as
    // "v.extra" in the expected text.
    allJoinTypes[1].m_extraColumns.emplace_back("v", "extra");
    // The third argument true adds COLLATE NOCASE, as the twoSorts case shows.
    const std::vector<OrderByClause> byADesc{OrderByClause("t.a", OrderByClause::Descending, false)};
    const std::vector<OrderByClause> twoSorts{OrderByClause("t.a", OrderByClause::Ascending, true),
                                              OrderByClause("t.b", OrderByClause::Descending, false)};
    // A fourth argument of true writes the term as LIKE instead of =, and its value is still
    // bound, not written into the text.
    const std::vector<WhereClause> andOr{WhereClause("t", "a", DatabaseItem(int32_t(5)), false),
                                         OrTerm(WhereClause("u", "b", DatabaseItem(std::string("%x%")), true))};
    const std::vector<WhereClause> empty;
    // The pair order sets the order of the SET list and of the first bound values.
    const std::vector<ColumnValuePair> pairs{{"a", DatabaseItem(uint32_t(7))}, {"b", DatabaseItem(2.5)}};
    const DatabaseRows twoRows{{DatabaseItem(int32_t(1))}, {DatabaseItem(int32_t(2))}};
    // The text "null" binds as a string ("4:null"), not as an SQL NULL.
    const DatabaseRows oneRow{{DatabaseItem(std::string("null")), DatabaseItem(int64_t(-9))}};

    struct Case
    {
        const char* what;
        SqlStatement statement;
        std::string text;
        std::vector<std::string> values;
    };
    // Select and join columns come out qualified by table, while update and delete terms are
    // unqualified and always joined with AND. A plain insert writes INSERT OR IGNORE. An upsert
    // uses the first column as the conflict key, sets every other column from excluded, and falls
    // back to DO NOTHING when the key is the only column. A null list and an empty list give the
    // same select or delete.
    const Case cases[] = {
        {"select with a left join and a sort", CDatabase::BuildSelect("t", &ab, nullptr, &leftJoin, &byADesc, false),
         "SELECT t.a,t.b FROM t LEFT JOIN u ON t.x == u.y ORDER BY t.a DESC;", {}},
        {"select without columns", CDatabase::BuildSelect("t", nullptr, nullptr, nullptr, nullptr, false),
         "SELECT * FROM t;", {}},
        {"select with empty lists", CDatabase::BuildSelect("t", nullptr, &empty, nullptr, nullptr, false),
         "SELECT * FROM t;", {}},
        {"distinct select, AND then OR", CDatabase::BuildSelect("t", &cOnly, &andOr, nullptr, &twoSorts, true),
         "SELECT DISTINCT t.c FROM t WHERE t.a = ? OR u.b LIKE ? ORDER BY t.a COLLATE NOCASE ASC,t.b DESC;",
         {"0:5", "4:%x%"}},
        {"join words and extra columns",
         CDatabase::BuildSelect("t", &cOnly, nullptr, &allJoinTypes, nullptr, false),
         "SELECT t.c,v.extra FROM t INNER JOIN u ON t.x == u.y RIGHT JOIN v ON u.y == v.z FULL JOIN w ON v.z == w.q;",
         {}},
        {"insert of two rows", CDatabase::BuildInsert("t", cOnly, twoRows, false),
         "INSERT OR IGNORE INTO t (c) VALUES (?), (?);", {"0:1", "0:2"}},
        {"upsert keyed on the first column", CDatabase::BuildInsert("t", ab, oneRow, true),
         "INSERT INTO t (a,b) VALUES (?,?) ON CONFLICT(a) DO UPDATE SET b=excluded.b;", {"4:null", "3:-9"}},
        {"upsert of the key column alone", CDatabase::BuildInsert("t", cOnly, twoRows, true),
         "INSERT INTO t (c) VALUES (?), (?) ON CONFLICT(c) DO NOTHING;", {"0:1", "0:2"}},
        {"update: unqualified terms, always AND", CDatabase::BuildUpdate("t", pairs, &andOr),
         "UPDATE t SET a = ?,b = ? WHERE a = ? AND b LIKE ?;", {"1:7", "2:2.5", "0:5", "4:%x%"}},
        {"update without where", CDatabase::BuildUpdate("t", pairs, nullptr), "UPDATE t SET a = ?,b = ?;",
         {"1:7", "2:2.5"}},
        {"update with a given but empty where", CDatabase::BuildUpdate("t", pairs, &empty),
         "UPDATE t SET a = ?,b = ? WHERE ;", {"1:7", "2:2.5"}},
        {"delete with where", CDatabase::BuildDelete("t", &andOr), "DELETE FROM t WHERE a = ? AND b LIKE ?;",
         {"0:5", "4:%x%"}},
        {"delete with an empty where", CDatabase::BuildDelete("t", &empty), "DELETE FROM t;", {}},
        {"schema version only", *CDatabase::BuildSetVersionAndDate(int32_t(3), std::nullopt),
         "UPDATE OR IGNORE database_info SET schema_ver = ?;", {"0:3"}},
    };

    for (const auto& c : cases)
    {
        // SCOPED_TRACE labels any failed expectation with the case's name.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.statement.m_text, c.text);
        EXPECT_EQ(Describe(c.statement.m_values), c.values);
    }

    SqlStatement leading{"SELECT * FROM t", {}};
    // AddWhere appends to an existing statement; the expected text records the result when the
    // third argument is true.
    CDatabase::AddWhere(leading, andOr, true);
    EXPECT_EQ(leading.m_text, "SELECT * FROM t WHERE  AND t.a = ? OR u.b LIKE ?");
    // With neither value given there is nothing to set, so the builder returns no statement at
    // all.
    EXPECT_FALSE(CDatabase::BuildSetVersionAndDate(std::nullopt, std::nullopt).has_value());
}

TEST(StatementLayer, TypedReadersConvertEveryAlternative)
{
    // NaN is checked separately below, because NaN compares unequal to itself and would fail
    // EXPECT_EQ.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        DatabaseItem item;
        int32_t asInt;
        uint32_t asUInt;
        double asDouble;
        int64_t asLongLong;
        std::string asStr;
    };
    // Worked values: int32_t -5 read unsigned is 4294967296 - 5 = 4294967291, and uint32_t
    // 4294967295 read signed is -1. -2.75 truncates to -2, which read unsigned is 4294967294.
    // 0x100000005 keeps its low 32 bits, 5. Text parses its leading digits, so "12ab" gives 12.
    // Text beyond 32 bits reads 0 for the 32-bit readers but in full as double or 64-bit. ToStr
    // prints a double to six significant digits, so 123.456789 becomes "123.457". A default item
    // reads as the number 0.
    const Case cases[] = {
        {"default value", DatabaseItem(), 0, 0u, 0.0, 0, "0"},
        {"negative int", DatabaseItem(int32_t(-5)), -5, 4294967291u, -5.0, -5, "-5"},
        {"large unsigned", DatabaseItem(uint32_t(4294967295u)), -1, 4294967295u, 4294967295.0, 4294967295LL,
         "4294967295"},
        {"double truncates toward zero", DatabaseItem(-2.75), -2, 4294967294u, -2.75, -2, "-2.75"},
        {"six significant digits", DatabaseItem(123.456789), 123, 123u, 123.456789, 123, "123.457"},
        {"exponent form", DatabaseItem(1234567.0), 1234567, 1234567u, 1234567.0, 1234567, "1.23457e+06"},
        {"double above 32 bits keeps the low bits", DatabaseItem(4294967298.0), 2, 2u, 4294967298.0, 4294967298LL,
         "4.29497e+09"},
        {"infinite double", DatabaseItem(inf), 0, 0u, inf, 0, "inf"},
        {"64-bit keeps the low 32 bits", DatabaseItem(int64_t(0x100000005LL)), 5, 5u, 4294967301.0, 0x100000005LL,
         "4294967301"},
        {"negative 64-bit", DatabaseItem(int64_t(-1)), -1, 4294967295u, -1.0, -1, "-1"},
        {"decimal text", DatabaseItem(std::string("  42")), 42, 42u, 42.0, 42, "  42"},
        {"text with trailing letters", DatabaseItem(std::string("12ab")), 12, 12u, 12.0, 12, "12ab"},
        {"fractional text", DatabaseItem(std::string("2.5")), 2, 2u, 2.5, 2, "2.5"},
        {"empty text (a NULL column)", DatabaseItem(std::string()), 0, 0u, 0.0, 0, ""},
        {"letters", DatabaseItem(std::string("abc")), 0, 0u, 0.0, 0, "abc"},
        {"text too large for 32 bits", DatabaseItem(std::string("99999999999")), 0, 0u, 99999999999.0,
         99999999999LL, "99999999999"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ToInt(c.item), c.asInt);
        EXPECT_EQ(ToUInt(c.item), c.asUInt);
        EXPECT_EQ(ToDouble(c.item), c.asDouble);
        EXPECT_EQ(ToLongLong(c.item), c.asLongLong);
        EXPECT_EQ(ToStr(c.item), c.asStr);
        // The int visitor must agree with ToInt for every alternative.
        EXPECT_EQ(boost::apply_visitor(DatabaseItemVisitor_int(), c.item), c.asInt);
    }

    // NaN reads as 0 for the integer readers and stays NaN as a double.
    EXPECT_EQ(ToInt(DatabaseItem(nan)), 0);
    EXPECT_EQ(ToLongLong(DatabaseItem(nan)), 0);
    EXPECT_TRUE(std::isnan(ToDouble(DatabaseItem(nan))));
}

// Each test gets a fresh database file in its own temporary folder. Table t has a UNIQUE column a
// and a NOT NULL column c, and later tests use these constraints to make writes fail.
class StatementLayerConnection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_db.OpenConnection(m_file.getFullPathName().toStdString()));
        ASSERT_TRUE(m_db.ExecuteStatement("CREATE TABLE t (a INTEGER UNIQUE, b TEXT, c REAL NOT NULL);"));
    }

    // Select's result is ignored because it returns false on an empty table (see
    // EmptyInputsFailWithoutRunningAnything), and rows then stays empty, so the count is 0.
    size_t CountRows()
    {
        DatabaseRows rows;
        m_db.Select("t", nullptr, nullptr, nullptr, nullptr, rows);
        return rows.size();
    }

    td::test::TempFolder m_folder;
    // m_folder must be declared before m_file, since members are initialized in declaration order
    // and this initializer reads m_folder.
    juce::File m_file = m_folder.GetChild("statements.db");
    CDatabase m_db;
};

TEST_F(StatementLayerConnection, ValuesAreStoredAsValuesAndReadBackByStorageClass)
{
    const std::vector<std::string> columns{"a", "b", "c"};
    // These texts look like NULL, quoting or SQL, and the empty text is among them. Because they
    // are bound rather than spliced, each must be stored exactly as given, and the empty text must
    // be stored as text, not NULL.
    const std::vector<std::string> hostileTexts{"null", "NULL", "a\"b", "b", "a", "'; DROP TABLE t; --", ""};
    DatabaseRows rows;
    for (size_t i = 0; i < hostileTexts.size(); ++i)
        rows.push_back({DatabaseItem(int32_t(i)), DatabaseItem(hostileTexts[i]), DatabaseItem(0.5 + double(i))});
    // uint32_t's maximum must be stored as the integer 4294967295, without wrapping to -1.
    // Infinity must survive as a REAL.
    rows.push_back({DatabaseItem(uint32_t(4294967295u)), DatabaseItem(std::string("inf")),
                    DatabaseItem(std::numeric_limits<double>::infinity())});
    ASSERT_TRUE(m_db.Insert("t", columns, rows, false));

    // A second, separate connection checks storage classes that the layer's readers would hide.
    td::test::RawConnection raw(m_file);
    EXPECT_EQ(raw.QueryNumber("SELECT count(*) FROM t WHERE b IS NULL;"), 0);
    EXPECT_EQ(raw.QueryText("SELECT typeof(a) FROM t WHERE b = 'inf';"), "integer");

    for (size_t i = 0; i < hostileTexts.size(); ++i)
    {
        SCOPED_TRACE(hostileTexts[i]);
        // Exactly one row per text shows that no text matched another row and none was altered on
        // the way in.
        const std::vector<WhereClause> where{WhereClause("t", "b", DatabaseItem(hostileTexts[i]), false)};
        DatabaseRows found;
        ASSERT_TRUE(m_db.Select("t", &columns, &where, nullptr, nullptr, found));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0][0].which(), 3); // INTEGER reads as 64-bit
        EXPECT_EQ(ToLongLong(found[0][0]), static_cast<int64_t>(i));
        EXPECT_EQ(ToStr(found[0][1]), hostileTexts[i]);
        // A REAL column reads back as the double alternative, 2.
        EXPECT_EQ(found[0][2].which(), 2);
        EXPECT_EQ(ToDouble(found[0][2]), 0.5 + double(i));
    }

    const std::vector<WhereClause> infRow{WhereClause("t", "b", DatabaseItem(std::string("inf")), false)};
    DatabaseRows found;
    ASSERT_TRUE(m_db.Select("t", &columns, &infRow, nullptr, nullptr, found));
    EXPECT_EQ(ToLongLong(found[0][0]), 4294967295LL);
    EXPECT_TRUE(std::isinf(ToDouble(found[0][2])));

    // A NULL column reads as the empty text.
    ASSERT_TRUE(m_db.ExecuteStatement("INSERT INTO t (a, b, c) VALUES (100, NULL, 1);"));
    const std::vector<WhereClause> nullRow{WhereClause("t", "a", DatabaseItem(int32_t(100)), false)};
    found.clear();
    ASSERT_TRUE(m_db.Select("t", &columns, &nullRow, nullptr, nullptr, found));
    // NULL reads back as the string alternative with empty text, so a NULL column and an empty
    // text look the same through the readers.
    EXPECT_EQ(found[0][1].which(), 4);
    EXPECT_EQ(ToStr(found[0][1]), "");
    // The count is every hostile-text row, plus the infinity row, plus the NULL row.
    EXPECT_EQ(CountRows(), hostileTexts.size() + 2);
}

TEST_F(StatementLayerConnection, EmptyInputsFailWithoutRunningAnything)
{
    int prepared = 0;
    // The observer counts statements handed on to run. A count of 0 after the next three calls
    // shows each was refused before any SQL ran.
    m_db.SetStatementObserver([&](const SqlStatement&) { ++prepared; });

    EXPECT_FALSE(m_db.Insert("t", {"a"}, {}, false));
    EXPECT_FALSE(m_db.Insert("t", {"a", "b"}, {{DatabaseItem(int32_t(1))}}, false)); // row shorter than columns
    EXPECT_FALSE(m_db.SetVersionAndDate(std::nullopt, std::nullopt));
    EXPECT_EQ(prepared, 0);

    DatabaseRows rows{{DatabaseItem(std::string("kept"))}};
    // The prefilled row shows that Select appends to rows: a select that finds nothing returns
    // false and leaves what was already there.
    EXPECT_FALSE(m_db.Select("t", nullptr, nullptr, nullptr, nullptr, rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(ToStr(rows[0][0]), "kept");

    const std::vector<WhereClause> empty;
    // A WHERE list that is given but empty makes Update fail. A null list instead updates every
    // row and succeeds even when there are none; Delete behaves the same way.
    EXPECT_FALSE(m_db.Update("t", {{"a", DatabaseItem(int32_t(1))}}, &empty));
    EXPECT_TRUE(m_db.Update("t", {{"a", DatabaseItem(int32_t(1))}}, nullptr)); // no row matched
    EXPECT_TRUE(m_db.Delete("t", nullptr));
    // ExecuteStatement is for statements that return no rows, so a statement that yields a row
    // counts as a failure.
    EXPECT_FALSE(m_db.ExecuteStatement("SELECT 1;")); // yields a row

    // A CDatabase that was never opened fails every call rather than doing nothing and reporting
    // success.
    CDatabase closed;
    DatabaseRows none;
    EXPECT_FALSE(closed.Select("t", nullptr, nullptr, nullptr, nullptr, none));
    EXPECT_FALSE(closed.Insert("t", {"a"}, {{DatabaseItem(int32_t(1))}}, false));
    EXPECT_FALSE(closed.Update("t", {{"a", DatabaseItem(int32_t(1))}}, nullptr));
    EXPECT_FALSE(closed.Delete("t", nullptr));
    EXPECT_FALSE(closed.ExecuteStatement("SELECT 1;"));
}

TEST_F(StatementLayerConnection, ManyRowsGoInTogetherOrNotAtAll)
{
    // More values than one statement may hold placeholders for.
    const int limit = 40000;
    DatabaseRows rows;
    for (int i = 0; i < limit; ++i)
        rows.push_back({DatabaseItem(int32_t(i)), DatabaseItem(std::string("r")), DatabaseItem(1.0)});
    // Assuming the insert is split across statements to fit the placeholder limit, it still has to
    // store all 40000 rows × 3 = 120000 values.
    ASSERT_TRUE(m_db.Insert("t", {"a", "b", "c"}, rows, false));
    EXPECT_EQ(CountRows(), static_cast<size_t>(limit));

    // As many new rows again, the last with a NaN, which binds as NULL and
    // the NOT NULL column refuses: the last slice fails, and none of the
    // rows before it stay.
    for (int i = 0; i < limit; ++i)
        rows[static_cast<size_t>(i)][0] = DatabaseItem(int32_t(limit + i));
    rows.back()[2] = DatabaseItem(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(m_db.Insert("t", {"a", "b", "c"}, rows, true));
    EXPECT_EQ(CountRows(), static_cast<size_t>(limit));
    // No transaction may be left open after the failed insert, or later writes on this connection
    // would join it.
    EXPECT_FALSE(m_db.IsInTransaction());
}

TEST_F(StatementLayerConnection, UpsertsUpdateByKeyAndOtherUniqueClashesFail)
{
    ASSERT_TRUE(m_db.ExecuteStatement("CREATE TABLE k (id INTEGER PRIMARY KEY AUTOINCREMENT, u TEXT UNIQUE NOT NULL, "
                                      "f TEXT UNIQUE NOT NULL, n TEXT);"));
    const std::vector<std::string> columns{"u", "f", "n"};
    // Builds one k row from three texts, in the order of columns: u, f, n.
    auto row = [](const char* u, const char* f, const char* n) {
        return DatabaseRow{DatabaseItem(std::string(u)), DatabaseItem(std::string(f)), DatabaseItem(std::string(n))};
    };
    td::test::RawConnection raw(m_file);
    // Lists the rows in id order as "id:u:f:n" separated by spaces, so both the values and the ids
    // must match.
    auto contents = [&] {
        return raw.QueryText("SELECT group_concat(id || ':' || u || ':' || f || ':' || n, ' ') FROM "
                             "(SELECT * FROM k ORDER BY id);");
    };

    // The two new rows get ids 1 and 2 from AUTOINCREMENT.
    ASSERT_TRUE(m_db.Insert("k", columns, {row("u1", "f1", "first"), row("u2", "f2", "second")}, true));
    ASSERT_EQ(contents(), "1:u1:f1:first 2:u2:f2:second");

    // A stored key updates its row in place; the id stays.
    ASSERT_TRUE(m_db.Insert("k", columns, {row("u1", "f1b", "changed")}, true));
    EXPECT_EQ(contents(), "1:u1:f1b:changed 2:u2:f2:second");

    struct Case
    {
        const char* what;
        std::function<bool()> write;
    };
    const std::vector<WhereClause> u2{WhereClause("k", "u", DatabaseItem(std::string("u2")), false)};
    // Each write breaks the UNIQUE constraint on f. The upsert's conflict key is only u, the first
    // column, so the clash is not absorbed and the write fails. In the two-row case, the otherwise
    // valid u4 row must not stay either.
    const Case clashes[] = {
        {"new key, another row's file", [&] { return m_db.Insert("k", columns, {row("u3", "f2", "x")}, true); }},
        {"stored key, another row's file", [&] { return m_db.Insert("k", columns, {row("u1", "f2", "x")}, true); }},
        {"a new row, then a clash in the same statement",
         [&] { return m_db.Insert("k", columns, {row("u4", "f4", "x"), row("u5", "f1b", "x")}, true); }},
        {"update to another row's file",
         [&] {
             return m_db.Update("k", {{"f", DatabaseItem(std::string("f1b"))}, {"n", DatabaseItem(std::string("x"))}},
                                &u2);
         }},
    };
    for (const auto& c : clashes)
    {
        SCOPED_TRACE(c.what);
        // Every clash must leave the table exactly as it was and close any transaction it opened.
        EXPECT_FALSE(c.write());
        EXPECT_EQ(contents(), "1:u1:f1b:changed 2:u2:f2:second");
        EXPECT_FALSE(m_db.IsInTransaction());
    }
}

TEST_F(StatementLayerConnection, WriteRetriesWhileAnotherConnectionHoldsTheLock)
{
    // No waiting inside SQLite: only the layer's own retry gets the write through.
    ASSERT_TRUE(m_db.SetBusyTimeout(0));
    // The insert starts while the holder has the lock. With SQLite's own wait set to 0, it can
    // only succeed by retrying until the lock is gone.
    td::test::ExclusiveLockHolder holder(m_file, std::chrono::milliseconds(600));
    ASSERT_TRUE(holder.IsLocked());

    EXPECT_TRUE(m_db.Insert("t", {"a", "b", "c"}, {{DatabaseItem(int32_t(1)), DatabaseItem(std::string("x")),
                                                    DatabaseItem(1.0)}},
                            false));
    // Join lets the holder finish before the row is counted through m_db.
    holder.Join();
    EXPECT_EQ(CountRows(), 1u);
}

TEST_F(StatementLayerConnection, ReadWaitsForAnotherConnectionInsteadOfReadingNothing)
{
    ASSERT_TRUE(m_db.Insert("t", {"a", "b", "c"}, {{DatabaseItem(int32_t(1)), DatabaseItem(std::string("x")),
                                                    DatabaseItem(1.0)}},
                            false));
    // The select starts while another connection holds the lock. It must wait and then return the
    // stored row, not report success with no rows.
    td::test::ExclusiveLockHolder holder(m_file, std::chrono::milliseconds(300));
    ASSERT_TRUE(holder.IsLocked());

    DatabaseRows rows;
    EXPECT_TRUE(m_db.Select("t", nullptr, nullptr, nullptr, nullptr, rows));
    EXPECT_EQ(rows.size(), 1u);
}

TEST_F(StatementLayerConnection, ASelectTellsNoRowsFromAFailure)
{
    DatabaseRows rows{{DatabaseItem(std::string("kept"))}};
    // SelectRows separates three outcomes: Empty for a table with no rows, Failed for a statement
    // that cannot run (here a missing table), and Rows otherwise. Rows appends, which is why the
    // size reaches 2 with "kept" still first.
    EXPECT_EQ(m_db.SelectRows("t", nullptr, nullptr, nullptr, nullptr, rows), CDatabase::SelectOutcome::Empty);
    EXPECT_EQ(m_db.SelectRows("missing", nullptr, nullptr, nullptr, nullptr, rows), CDatabase::SelectOutcome::Failed);
    ASSERT_TRUE(m_db.Insert("t", {"a", "b", "c"}, {{DatabaseItem(int32_t(1)), DatabaseItem(std::string("x")),
                                                    DatabaseItem(1.0)}},
                            false));
    EXPECT_EQ(m_db.SelectRows("t", nullptr, nullptr, nullptr, nullptr, rows), CDatabase::SelectOutcome::Rows);
    EXPECT_EQ(rows.size(), 2u);

    // Another connection holds the database past this one's patience: the
    // read fails and adds nothing, where it used to look like an empty table.
    ASSERT_TRUE(m_db.SetBusyTimeout(0));
    td::test::RawConnection holder(m_file);
    // The other connection keeps an exclusive transaction open with an uncommitted change. With a
    // busy timeout of 0, both select forms must fail and add nothing.
    ASSERT_TRUE(holder.Exec("BEGIN EXCLUSIVE; UPDATE t SET b = 'y';"));
    EXPECT_EQ(m_db.SelectRows("t", nullptr, nullptr, nullptr, nullptr, rows), CDatabase::SelectOutcome::Failed);
    EXPECT_FALSE(m_db.Select("t", nullptr, nullptr, nullptr, nullptr, rows));
    EXPECT_EQ(rows.size(), 2u);
    ASSERT_TRUE(holder.Exec("ROLLBACK;"));
    // After ROLLBACK the same read succeeds and appends the stored row again, bringing the count
    // to 3.
    EXPECT_EQ(m_db.SelectRows("t", nullptr, nullptr, nullptr, nullptr, rows), CDatabase::SelectOutcome::Rows);
    EXPECT_EQ(rows.size(), 3u);
}

TEST_F(StatementLayerConnection, AConditionLimitsTheRowsBeforeTheWhereTerms)
{
    ASSERT_TRUE(m_db.Insert("t", {"a", "b", "c"},
                            {{DatabaseItem(int32_t(1)), DatabaseItem(std::string("x")), DatabaseItem(1.0)},
                             {DatabaseItem(int32_t(2)), DatabaseItem(std::string("y")), DatabaseItem(2.0)},
                             {DatabaseItem(int32_t(3)), DatabaseItem(std::string("x")), DatabaseItem(3.0)}},
                            false));
    // The condition's text goes first in WHERE and its values bind first. The where terms follow
    // in parentheses after AND, so their OR cannot widen the result past the condition.
    const SqlStatement condition{"t.c > ?", {DatabaseItem(1.5)}};
    const std::vector<WhereClause> where{WhereClause("t", "b", DatabaseItem(std::string("x")), false),
                                         OrTerm(WhereClause("t", "a", DatabaseItem(int32_t(1)), false))};
    const std::vector<std::string> columns{"a"};
    const auto statement = CDatabase::BuildSelect("t", &columns, &where, nullptr, nullptr, false, &condition);
    EXPECT_EQ(statement.m_text, "SELECT t.a FROM t WHERE t.c > ? AND (t.b = ? OR t.a = ?);");
    EXPECT_EQ(Describe(statement.m_values), (std::vector<std::string>{"2:1.5", "4:x", "0:1"}));

    DatabaseRows rows;
    // Worked through the rows: c > 1.5 keeps a=2 and a=3. Of those, only a=3 matches b = 'x' OR a
    // = 1. Without the parentheses, a=1 would also pass through the OR.
    ASSERT_EQ(m_db.SelectRows("t", &columns, &where, nullptr, nullptr, rows, false, &condition),
              CDatabase::SelectOutcome::Rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(ToInt(rows[0][0]), 3);
}

// A select that fails after some rows were stepped: the rows handed on one
// by one were handed on, but the outcome is a failure, and the collecting
// form adds none of them.
TEST_F(StatementLayerConnection, ASelectThatFailsPartWayIsAFailureNotAShorterList)
{
    ASSERT_TRUE(m_db.Insert("t", {"a", "b", "c"},
                            {{DatabaseItem(int32_t(1)), DatabaseItem(std::string("x")), DatabaseItem(1.0)},
                             {DatabaseItem(int32_t(2)), DatabaseItem(std::string("y")), DatabaseItem(2.0)},
                             {DatabaseItem(int32_t(3)), DatabaseItem(std::string("z")), DatabaseItem(3.0)}},
                            false));
    // abs() of the smallest integer is an overflow error, met on the third row.
    const SqlStatement condition{"(CASE WHEN t.a < 3 THEN 1 ELSE abs(-9223372036854775807 - 1) END) > 0", {}};
    // Column b is read for each row, and the sort on a makes the row order, and so the handed
    // list, fixed.
    const std::vector<std::string> columns{"a", "b"};
    const std::vector<OrderByClause> sort{OrderByClause("t.a", OrderByClause::Ascending, false)};

    std::vector<std::string> handed;
    // SelectEach hands each stepped row to the callback as it comes, so x and y arrive before the
    // third row's error turns the outcome into Failed.
    EXPECT_EQ(m_db.SelectEach("t", &columns, nullptr, nullptr, &sort,
                              [&handed](const CDatabase::RowReader& row) { handed.push_back(ToStr(row.Item(1))); },
                              false, &condition),
              CDatabase::SelectOutcome::Failed);
    EXPECT_EQ(handed, (std::vector<std::string>{"x", "y"}));

    // The collecting form takes the same failure without adding either of the stepped rows, so
    // only "kept" remains.
    DatabaseRows rows{{DatabaseItem(std::string("kept"))}};
    EXPECT_EQ(m_db.SelectRows("t", &columns, nullptr, nullptr, &sort, rows, false, &condition),
              CDatabase::SelectOutcome::Failed);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(ToStr(rows[0][0]), "kept");

    // The same select without the failing term steps every row, in order;
    // a text can be read in place, anything else is no text.
    handed.clear();
    // Called with the trailing arguments left out, there is no condition, so every row is stepped.
    // Text(0) is null because a holds an integer; Text(1) points at b's text, and push_back copies
    // it into a std::string.
    EXPECT_EQ(m_db.SelectEach("t", &columns, nullptr, nullptr, &sort,
                              [&handed](const CDatabase::RowReader& row) {
                                  EXPECT_EQ(row.Count(), 2);
                                  EXPECT_EQ(row.Text(0), nullptr);
                                  handed.push_back(row.Text(1));
                              }),
              CDatabase::SelectOutcome::Rows);
    EXPECT_EQ(handed, (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(StatementLayerConnection, SchemaVersionRowIsRead)
{
    int32_t version = -1;
    // Passing nullptr for the date asks for the version alone. Both failures below must leave
    // version at -1.
    EXPECT_FALSE(m_db.GetVersionAndDate(&version, nullptr)); // no table
    ASSERT_TRUE(m_db.ExecuteStatement("CREATE TABLE database_info (schema_ver INTEGER PRIMARY KEY UNIQUE NOT NULL);"));
    EXPECT_FALSE(m_db.GetVersionAndDate(&version, nullptr)); // no row
    EXPECT_EQ(version, -1);
    // The version row is inserted directly because BuildSetVersionAndDate writes an UPDATE, which
    // changes nothing until a row exists.
    ASSERT_TRUE(m_db.ExecuteStatement(SqlStatement{"INSERT INTO database_info (schema_ver) VALUES (?);",
                                                   {DatabaseItem(int32_t(7))}}));
    EXPECT_TRUE(m_db.GetVersionAndDate(&version, nullptr));
    EXPECT_EQ(version, 7);
    // Setting only the version must change the stored row from 7 to 8.
    EXPECT_TRUE(m_db.SetVersionAndDate(int32_t(8), std::nullopt));
    EXPECT_TRUE(m_db.GetVersionAndDate(&version, nullptr));
    EXPECT_EQ(version, 8);
}
