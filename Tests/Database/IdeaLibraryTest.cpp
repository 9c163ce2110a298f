// The idea library: schema, statements, reading and writing records, tags,
// search and sort, and values that look like SQL.

#include "DatabaseFixture.h"
#include "Database/CIdeaDatabase.h"
#include "Database/IdeaQueries.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>

using namespace td::TDDatabase;
using td::test::MakeIdea;
using td::test::RawConnection;
using td::test::UuidFor;

namespace
{
// Fixture that opens a CIdeaDatabase on a file inside a td::test::TempFolder before each test body
// runs, and offers helpers that read the whole library back through the public interface, each
// checking that its read returns td::Ok.
class IdeaLibrary : public ::testing::Test
{
protected:
    // Each test starts with the library already open and available, so test bodies begin straight
    // with writes or reads.
    void SetUp() override { Open(); }

    // Used both to reopen the same file, so a test can see what survived on disk, and, after the
    // file is deleted, to start over with an empty library.
    void Open()
    {
        // Destroys the previous library first, so the old connection is gone before the new object
        // opens the same file; without the reset the two would briefly coexist.
        m_library.reset();
        m_library = std::make_unique<CIdeaDatabase>(m_file);
        ASSERT_TRUE(m_library->IsAvailable());
    }

    // Defaults to Unsorted, which the statement test expects to run as "ORDER BY ideas.id ASC", so
    // records come back in insertion order. The read's result is checked with EXPECT, so a failed
    // read still returns whatever was gathered.
    std::vector<IdeaProperties> All(IIdeaDatabase::SortBy sort = IIdeaDatabase::Unsorted)
    {
        std::vector<IdeaProperties> ideas;
        EXPECT_EQ(m_library->GetAllIdeas(ideas, sort), td::Ok);
        return ideas;
    }

    // Keyed on uuid, so two whole-library snapshots can be compared with ==, which compares every
    // record through IdeaProperties' own equality.
    std::map<std::string, IdeaProperties> AllByUuid()
    {
        std::map<std::string, IdeaProperties> byUuid;
        for (auto& idea : All())
            byUuid[idea.uuid] = idea;
        return byUuid;
    }

    std::set<std::string> Tags()
    {
        std::set<std::string> names;
        EXPECT_EQ(m_library->GetAllTags(names), td::Ok);
        return names;
    }

    // Keeps the input order, so comparing two of these vectors checks the listing order as well as
    // membership.
    std::vector<std::string> Uuids(const std::vector<IdeaProperties>& ideas)
    {
        std::vector<std::string> uuids;
        for (const auto& idea : ideas)
            uuids.push_back(idea.uuid);
        return uuids;
    }

    td::test::TempFolder m_folder;
    // m_folder is declared before m_file, and members are initialised in declaration order, so the
    // folder exists by the time this initialiser asks it for a child path.
    juce::File m_file = m_folder.GetChild("Tidemark/tidemark.db");
    // Declared last, so it is destroyed first: the library closes before the temporary folder
    // holding its file goes away.
    std::unique_ptr<CIdeaDatabase> m_library;
};

// The fifteen idea columns plus the joined tag name that every idea read is expected to select,
// giving one result row per idea and tag pair.
const char* const kIdeaColumns =
    "ideas.id,ideas.uuid,ideas.filename,ideas.name,ideas.notes,ideas.color,ideas.track_count,ideas.duration,"
    "ideas.tempo,ideas.time_sig_top,ideas.time_sig_bottom,ideas.mod_time,ideas.creation_time,ideas.icon,"
    "ideas.times_saved,tags.name";
// LEFT JOINs keep an idea that has no tags as a single row whose tag name is NULL, so untagged
// ideas still appear in every listing.
const char* const kTagJoins =
    " FROM ideas LEFT JOIN ideas_tags ON ideas.id == ideas_tags.idea_id LEFT JOIN tags ON ideas_tags.tag_id == tags.id";
} // namespace

TEST_F(IdeaLibrary, SchemaIsCreatedOnceAndFoundAgain)
{
    {
        RawConnection raw(m_file);
        // All four tables must exist after the first open, and the single database_info row must
        // hold schema version 1.
        EXPECT_EQ(raw.QueryNumber("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                                  "('database_info', 'ideas', 'tags', 'ideas_tags');"),
                  4);
        EXPECT_EQ(raw.QueryNumber("SELECT count(*) FROM database_info;"), 1);
        EXPECT_EQ(raw.QueryNumber("SELECT schema_ver FROM database_info;"), 1);
        // typeof checks that the version is stored as an integer, not as text, since it reaches
        // the table through a bound value rather than through literal SQL.
        EXPECT_EQ(raw.QueryText("SELECT typeof(schema_ver) FROM database_info;"), "integer");
    }
    int32_t version = 0;
    std::chrono::system_clock::time_point date;
    EXPECT_EQ(m_library->GetSchemaVersion(version, date), td::Ok);
    EXPECT_EQ(version, 1);

    ASSERT_EQ(m_library->AddIdea(MakeIdea(1), false), td::Ok);
    // Reopening the same file must find the existing schema: the database_info count below stays
    // 1, so no second version row is added, and the stored idea survives intact.
    Open();
    RawConnection raw(m_file);
    EXPECT_EQ(raw.QueryNumber("SELECT count(*) FROM database_info;"), 1);
    const auto ideas = All();
    ASSERT_EQ(ideas.size(), 1u);
    EXPECT_EQ(ideas[0], MakeIdea(1));
}

TEST_F(IdeaLibrary, SchemaStatementsAreTheLibrarysOwn)
{
    const auto statements = CIdeaDatabase::GetSchemaStatements();
    // Five statements in all: four CREATE TABLEs and the insert of the version row, whose only
    // value is bound through a placeholder.
    ASSERT_EQ(statements.size(), 5u);
    EXPECT_EQ(statements[0].m_text, "CREATE TABLE database_info (schema_ver INTEGER PRIMARY KEY UNIQUE NOT NULL); ");
    EXPECT_EQ(statements[1].m_text,
              "CREATE TABLE ideas ( id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE NOT NULL, filename VARCHAR( 50 ) "
              "UNIQUE NOT NULL, uuid CHAR( 38 ) UNIQUE NOT NULL, name VARCHAR( 50 ) NOT NULL COLLATE NOCASE, notes "
              "VARCHAR( 1024 ), color INTEGER NOT NULL, track_count INTEGER NOT NULL, duration DOUBLE NOT NULL, tempo "
              "DOUBLE NOT NULL, time_sig_top INTEGER NOT NULL, time_sig_bottom INTEGER NOT NULL, mod_time BIGINT NOT "
              "NULL, creation_time BIGINT NOT NULL, icon VARCHAR(50) NOT NULL, times_saved INTEGER NOT NULL);");
    EXPECT_EQ(statements[2].m_text,
              "CREATE TABLE tags( id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE NOT NULL, name VARCHAR( 50 ) UNIQUE "
              "NOT NULL COLLATE NOCASE\t);");
    EXPECT_EQ(statements[3].m_text,
              "CREATE TABLE ideas_tags ( idea_id INTEGER NOT NULL, tag_id  INTEGER NOT NULL, PRIMARY KEY( idea_id, "
              "tag_id ), FOREIGN KEY( idea_id ) REFERENCES ideas( id ) ON DELETE CASCADE, FOREIGN KEY( tag_id ) "
              "REFERENCES tags( id ) ON DELETE CASCADE ); ");
    EXPECT_EQ(statements[4].m_text, "INSERT INTO database_info (schema_ver) VALUES (?);");
    ASSERT_EQ(statements[4].m_values.size(), 1u);
    // The bound value is converted back with ToInt to confirm the version written is 1.
    EXPECT_EQ(td::SQLiteWrapper::ToInt(statements[4].m_values[0]), 1);
}

TEST(IdeaLibrarySchema, AFailedSchemaCreationLeavesNothingBehind)
{
    td::test::TempFolder folder;
    const auto file = folder.GetChild("tidemark.db");
    {
        // A table in the way makes the third CREATE TABLE fail.
        RawConnection raw(file);
        // An existing "tags" table with another layout collides with the third schema statement,
        // which creates "tags".
        ASSERT_TRUE(raw.Exec("CREATE TABLE tags (x INTEGER);"));
    }
    EXPECT_EQ(CreateDatabase(file), nullptr);
    {
        RawConnection raw(file);
        // Only the pre-existing table is left, so the two CREATE TABLEs that had already run, and
        // anything they brought with them, were undone together when the third failed.
        EXPECT_EQ(raw.QueryNumber("SELECT count(*) FROM sqlite_master WHERE type = 'table';"), 1);
        ASSERT_TRUE(raw.Exec("DROP TABLE tags;"));
    }
    // The next start makes the whole schema.
    auto* library = CreateDatabase(file);
    // After the blocking table is dropped, the same call builds the full schema and reports
    // version 1.
    ASSERT_NE(library, nullptr);
    int32_t version = 0;
    std::chrono::system_clock::time_point date;
    EXPECT_EQ(library->GetSchemaVersion(version, date), td::Ok);
    EXPECT_EQ(version, 1);
    // Objects from CreateDatabase are released through Destroy, as in every test here.
    library->Destroy();

    // A file that is not a database, and a folder that cannot be made.
    const auto garbage = folder.GetChild("garbage.db");
    // About 1500 bytes of plain text: the file exists but is not a database, so opening it must
    // fail with nullptr rather than an unusable library.
    garbage.replaceWithText(juce::String::repeatedString("not a database ", 100));
    EXPECT_EQ(CreateDatabase(garbage), nullptr);
    // The path runs beneath garbage.db, which is a file, so its folder cannot be created.
    EXPECT_EQ(CreateDatabase(garbage.getChildFile("sub/tidemark.db")), nullptr);
    EXPECT_EQ(CreateDatabase(juce::File()), nullptr);
}

TEST_F(IdeaLibrary, OperationsRunTheirStatementsWithPlaceholders)
{
    auto idea = MakeIdea(1);
    idea.tags = {"solo"};
    ASSERT_EQ(m_library->AddIdea(idea, false), td::Ok);

    // The common head of every idea read: the selected columns followed by the tag joins.
    const std::string select = std::string("SELECT ") + kIdeaColumns + kTagJoins;
    const std::string rowColumns =
        "uuid,filename,name,notes,color,track_count,duration,tempo,time_sig_top,time_sig_bottom,mod_time,"
        "creation_time,icon,times_saved";
    const std::string purge = "DELETE FROM tags WHERE tags.id NOT IN (SELECT ideas_tags.tag_id FROM ideas_tags);";
    // What one relink is expected to run for an idea whose tags are {"solo"}: make sure the tag
    // exists, find the idea's row id by uuid, drop its old links, look up the tag's id, link the
    // two, then purge tags no idea uses any more.
    const std::string relinkSolo = "INSERT OR IGNORE INTO tags (name) VALUES (?);|SELECT ideas.id FROM ideas WHERE "
                                   "ideas.uuid = ?;|DELETE FROM ideas_tags WHERE idea_id = ?;|SELECT tags.id,tags.name "
                                   "FROM tags WHERE tags.name = ?;|INSERT OR IGNORE INTO ideas_tags (idea_id,tag_id) "
                                   "VALUES (?,?);|"
                                   + purge;

    struct Case
    {
        const char* what;
        std::function<void()> run;
        // Statements are joined with '|', the same separator the observer uses below, so the
        // expected and seen strings compare directly.
        std::string statements; // '|' between statements
    };
    // Output containers shared by reference with the lambdas; their contents are not checked, only
    // the statements run.
    std::vector<IdeaProperties> ideas;
    std::set<std::string> names;
    IdeaProperties record;
    // Add and update are expected to run inside BEGIN IMMEDIATE and COMMIT. The add is an upsert
    // on uuid, so adding a stored idea updates its row instead of inserting a second one. The
    // search selects ideas whose name or any tag matches, then keeps only rows where the tag or
    // the name matches.
    const Case cases[] = {
        {"all ideas by name", [&] { m_library->GetAllIdeas(ideas, IIdeaDatabase::NameAscending); },
         select + " ORDER BY ideas.name COLLATE NOCASE ASC,ideas.id ASC;"},
        {"all ideas unsorted", [&] { m_library->GetAllIdeas(ideas, IIdeaDatabase::Unsorted); },
         select + " ORDER BY ideas.id ASC;"},
        {"one idea", [&] { m_library->GetIdea(idea.uuid, record); },
         select + " WHERE ideas.uuid = ? ORDER BY ideas.id ASC;"},
        {"search", [&] { m_library->GetIdeasForSearchTerm("so", IIdeaDatabase::ModifiedDescending, ideas); },
         select
             + " WHERE ideas.id IN (SELECT ideas.id FROM ideas WHERE ideas.name LIKE ? UNION ALL SELECT "
               "ideas_tags.idea_id FROM ideas_tags WHERE ideas_tags.tag_id IN (SELECT tags.id FROM tags WHERE "
               "tags.name LIKE ?)) AND (tags.name LIKE ? OR ideas.name LIKE ?) ORDER BY ideas.mod_time DESC,ideas.id "
               "ASC;"},
        {"ideas for a tag", [&] { m_library->GetIdeasForTag("so", ideas); },
         select + " WHERE tags.name LIKE ? ORDER BY ideas.id ASC;"},
        {"all tags", [&] { m_library->GetAllTags(names); }, "SELECT tags.name FROM tags;"},
        {"matching tags", [&] { m_library->FindTagsMatching("so", names); },
         "SELECT tags.name FROM tags WHERE tags.name LIKE ?;"},
        {"remove", [&] { m_library->RemoveIdea(UuidFor(99)); }, "DELETE FROM ideas WHERE uuid = ?;"},
        {"add one idea", [&] { m_library->AddIdea(idea, false); },
         "BEGIN IMMEDIATE;|INSERT INTO ideas (" + rowColumns
             + ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(uuid) DO UPDATE SET filename=excluded.filename,"
               "name=excluded.name,notes=excluded.notes,color=excluded.color,track_count=excluded.track_count,"
               "duration=excluded.duration,tempo=excluded.tempo,time_sig_top=excluded.time_sig_top,"
               "time_sig_bottom=excluded.time_sig_bottom,mod_time=excluded.mod_time,"
               "creation_time=excluded.creation_time,icon=excluded.icon,times_saved=excluded.times_saved;|"
             + relinkSolo + "|COMMIT;"},
        {"update one idea", [&] { m_library->UpdateIdea(idea); },
         "BEGIN IMMEDIATE;|UPDATE ideas SET filename = ?,name = ?,notes = ?,color = ?,track_count = "
         "?,duration = ?,tempo = ?,time_sig_top = ?,time_sig_bottom = ?,mod_time = ?,creation_time = ?,icon = "
         "?,times_saved = ? WHERE uuid = ?;|"
             + relinkSolo + "|COMMIT;"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string seen;
        // Installed anew for each case, so only the statements of that case's call are recorded.
        m_library->GetConnection().SetStatementObserver([&](const td::SQLiteWrapper::SqlStatement& s) {
            // Every value is bound: the text holds one placeholder per value.
            EXPECT_EQ(static_cast<size_t>(std::count(s.m_text.begin(), s.m_text.end(), '?')), s.m_values.size())
                << s.m_text;
            seen += (seen.empty() ? "" : "|") + s.m_text;
        });
        c.run();
        // Removed before the check because the observer captures this iteration's local string by
        // reference, which ends with the loop body.
        m_library->GetConnection().SetStatementObserver(nullptr);
        EXPECT_EQ(seen, c.statements);
    }
}

TEST_F(IdeaLibrary, RecordsAreReadBackWithTheirTags)
{
    auto three = MakeIdea(1);
    three.tags = {"a", "b", "c"};
    auto none = MakeIdea(2);
    none.tags.clear();
    // Both records are stored by one AddIdeas call; the first has three tags, so its three joined
    // rows must collapse into a single record.
    ASSERT_EQ(m_library->AddIdeas({three, none}), td::Ok);

    const auto ideas = All();
    ASSERT_EQ(ideas.size(), 2u);
    // Unsorted lists by row id, so the order matches the order in the batch.
    EXPECT_EQ(ideas[0], three);
    EXPECT_EQ(ideas[1], none);
    EXPECT_TRUE(ideas[1].tags.empty());
    EXPECT_GE(ideas[0].id, 0);
    // Records read from the library are expected to carry isLocal as false.
    EXPECT_FALSE(ideas[0].isLocal);
}

TEST_F(IdeaLibrary, RowReadsAfterTheEndKeepReportingTheEnd)
{
    {
        // A select run against an empty library: its first read is expected to report Failed, and
        // every read after that StreamEnd.
        CIdeaSelect empty(&m_library->GetConnection(), true);
        IdeaProperties record;
        EXPECT_EQ(empty.GetNextRow(record), td::Failed);
        EXPECT_EQ(empty.GetNextRow(record), td::StreamEnd);
        EXPECT_EQ(empty.GetNextRow(record), td::StreamEnd);
        CTagSelect noTags(&m_library->GetConnection());
        std::string name;
        EXPECT_EQ(noTags.GetNextRow(&name), td::Failed);
        EXPECT_EQ(noTags.GetNextRow(&name), td::StreamEnd);
    }

    ASSERT_EQ(m_library->AddIdeas({MakeIdea(1), MakeIdea(2)}), td::Ok);
    CIdeaSelect select(&m_library->GetConnection(), true);
    IdeaProperties record;
    EXPECT_EQ(select.GetNextRow(record), td::Ok);
    EXPECT_EQ(record.uuid, UuidFor(1));
    // GetNextRow adds the stored tags into the record's existing set, as the GetIdea case in
    // UnknownUuidsLeaveEverythingAsItWas shows, so the set is cleared before the next row is read
    // into the same record.
    record.tags.clear();
    EXPECT_EQ(select.GetNextRow(record), td::Ok);
    EXPECT_EQ(record.uuid, UuidFor(2));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(select.GetNextRow(record), td::StreamEnd);
    // Reads past the end leave the record holding the last row read.
    EXPECT_EQ(record.uuid, UuidFor(2));

    CTagSelect tags(&m_library->GetConnection());
    std::string name;
    // A null output is refused, and it does not use up a row: the loop below still counts all
    // three tags.
    EXPECT_EQ(tags.GetNextRow(nullptr), td::Failed);
    int count = 0;
    while (tags.GetNextRow(&name) == td::Ok)
        ++count;
    // MakeIdea(1) and MakeIdea(2) bring "common" plus "tag1" and "tag2", one row each, since a
    // shared tag is stored once.
    EXPECT_EQ(count, 3); // common, tag1, tag2
    EXPECT_EQ(tags.GetNextRow(&name), td::StreamEnd);
    EXPECT_EQ(tags.GetNextRow(&name), td::StreamEnd);
}

TEST_F(IdeaLibrary, SearchMatchesNamesAndTagsWithoutRegardToCase)
{
    auto rockSong = MakeIdea(1, "Rock Song");
    rockSong.tags = {"demo", "live"};
    auto tagged = MakeIdea(2, "Ballad");
    tagged.tags = {"rocky", "slow"};
    auto other = MakeIdea(3, "Jazz");
    other.tags = {"late"};
    auto under = MakeIdea(4, "a_b");
    under.tags.clear();
    ASSERT_EQ(m_library->AddIdeas({rockSong, tagged, other, under}), td::Ok);

    struct Case
    {
        std::string text;
        std::vector<std::string> uuids;
        std::map<std::string, std::set<std::string>> tagsOf;
    };
    // Ideas 1 and 2 are listed in id order. When an idea's name matches, all its tags come back;
    // when only tags match, only those tags do. For example, "ROCK" matches "Rock Song" by name,
    // returning demo and live, but matches Ballad only through "rocky", so "slow" is left out. "%"
    // and "_" act as LIKE wildcards: "%" finds even untagged idea 4, "J_zz" finds Jazz, and "o_k"
    // matches "Rock" and "rocky".
    const Case cases[] = {
        {"ROCK", {UuidFor(1), UuidFor(2)}, {{UuidFor(1), {"demo", "live"}}, {UuidFor(2), {"rocky"}}}},
        {"rock song", {UuidFor(1)}, {{UuidFor(1), {"demo", "live"}}}},
        {"LIVE", {UuidFor(1)}, {{UuidFor(1), {"live"}}}},
        {"l", {UuidFor(1), UuidFor(2), UuidFor(3)},
         {{UuidFor(1), {"live"}}, {UuidFor(2), {"rocky", "slow"}}, {UuidFor(3), {"late"}}}},
        {"%", {UuidFor(1), UuidFor(2), UuidFor(3), UuidFor(4)}, {}},
        {"J_zz", {UuidFor(3)}, {}},
        {"o_k", {UuidFor(1), UuidFor(2)}, {{UuidFor(1), {"demo", "live"}}, {UuidFor(2), {"rocky"}}}},
        {"a_b", {UuidFor(4)}, {}},
        {"nothing like it", {}, {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::vector<IdeaProperties> found;
        EXPECT_EQ(m_library->GetIdeasForSearchTerm(c.text, IIdeaDatabase::Unsorted, found), td::Ok);
        EXPECT_EQ(Uuids(found), c.uuids);
        for (const auto& idea : found)
            if (c.tagsOf.count(idea.uuid) != 0)
            {
                EXPECT_EQ(idea.tags, c.tagsOf.at(idea.uuid)) << idea.uuid;
            }
    }

    std::vector<IdeaProperties> byTag;
    // A partial tag name finds the idea, and only the matching tag "demo" is returned with it, not
    // "live".
    EXPECT_EQ(m_library->GetIdeasForTag("dem", byTag), td::Ok);
    ASSERT_EQ(byTag.size(), 1u);
    EXPECT_EQ(byTag[0].tags, std::set<std::string>{"demo"});

    std::set<std::string> matching{"kept"};
    // Matching tags are added to the existing set: "kept" stays. "L" matches late, live and slow
    // without regard to case.
    EXPECT_EQ(m_library->FindTagsMatching("L", matching), td::Ok);
    EXPECT_EQ(matching, (std::set<std::string>{"kept", "late", "live", "slow"}));
}

TEST_F(IdeaLibrary, EverySortOrderListsAllIdeasAndBreaksTiesByIdeaId)
{
    // Names tie without regard to case, tempos and durations tie too.
    const std::vector<std::string> names{"banana", "Apple", "cherry", "apple", "Banana", "date"};
    std::vector<IdeaProperties> ideas;
    for (size_t i = 0; i < names.size(); ++i)
    {
        auto idea = MakeIdea(static_cast<int>(i) + 1, names[i]);
        idea.tempo = 100.0 + static_cast<double>(i % 2);
        idea.duration = 30.0 - static_cast<double>(i % 3);
        idea.mod_time = 5000 - static_cast<int64_t>(i) * 7 % 11;
        idea.creation_time = 1000 + static_cast<int64_t>((i * 5) % 6);
        // Three tags per idea give three joined rows, so each sort must still list every idea once
        // with all its tags.
        idea.tags = {"x", "y" + std::to_string(i), "z"}; // several rows per idea
        ideas.push_back(idea);
    }
    // Added one by one, in an order different from the uuid order.
    for (auto index : {3, 0, 5, 1, 4, 2})
        ASSERT_EQ(m_library->AddIdea(ideas[static_cast<size_t>(index)], false), td::Ok);

    // Stored ids follow the insertion order 3,0,5,1,4,2, not the vector order, so the expected
    // tie-breaks must use the ids the library actually gave.
    std::map<std::string, int64_t> idOf;
    for (const auto& stored : All())
        idOf[stored.uuid] = stored.id;

    // ASCII case folding, matching the NOCASE collation on names, so "Apple" and "apple" tie and
    // fall back to id order.
    auto lower = [](std::string s) {
        for (auto& ch : s)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    using Key = std::function<std::string(const IdeaProperties&)>;
    auto number = [](double v) {
        char text[64];
        // Zero-padded to a fixed width of 20, so string order equals numeric order for the
        // non-negative values used here; for example 28.0 becomes "0000000000028.000000", which
        // sorts before "0000000000030.000000".
        std::snprintf(text, sizeof(text), "%020.6f", v);
        return std::string(text);
    };
    const std::map<IIdeaDatabase::SortBy, std::pair<Key, bool>> keys{
        {IIdeaDatabase::NameAscending, {[&](const IdeaProperties& p) { return lower(p.name); }, false}},
        {IIdeaDatabase::NameDescending, {[&](const IdeaProperties& p) { return lower(p.name); }, true}},
        {IIdeaDatabase::ModifiedAscending, {[&](const IdeaProperties& p) { return number(p.mod_time); }, false}},
        {IIdeaDatabase::ModifiedDescending, {[&](const IdeaProperties& p) { return number(p.mod_time); }, true}},
        {IIdeaDatabase::CreatedAscending, {[&](const IdeaProperties& p) { return number(p.creation_time); }, false}},
        {IIdeaDatabase::CreatedDescending, {[&](const IdeaProperties& p) { return number(p.creation_time); }, true}},
        {IIdeaDatabase::TempoAscending, {[&](const IdeaProperties& p) { return number(p.tempo); }, false}},
        {IIdeaDatabase::TempoDescending, {[&](const IdeaProperties& p) { return number(p.tempo); }, true}},
        {IIdeaDatabase::DurationAscending, {[&](const IdeaProperties& p) { return number(p.duration); }, false}},
        {IIdeaDatabase::DurationDescending, {[&](const IdeaProperties& p) { return number(p.duration); }, true}},
        {IIdeaDatabase::Unsorted, {[](const IdeaProperties&) { return std::string(); }, false}},
        {static_cast<IIdeaDatabase::SortBy>(11), {[](const IdeaProperties&) { return std::string(); }, false}},
    };

    for (const auto& entry : keys)
    {
        const auto sort = entry.first;
        const auto& key = entry.second;
        SCOPED_TRACE(static_cast<int>(sort));
        auto expected = ideas;
        // Ties are always broken by ascending id, descending sorts included, matching the trailing
        // "ideas.id ASC" in each ORDER BY.
        std::sort(expected.begin(), expected.end(), [&](const IdeaProperties& a, const IdeaProperties& b) {
            const auto ka = key.first(a), kb = key.first(b);
            if (ka != kb)
                return key.second ? ka > kb : ka < kb;
            return idOf[a.uuid] < idOf[b.uuid];
        });
        const auto listed = All(sort);
        EXPECT_EQ(Uuids(listed), Uuids(expected));
        for (size_t i = 0; i < listed.size() && i < expected.size(); ++i)
            EXPECT_EQ(listed[i], expected[i]);

        std::vector<IdeaProperties> searched;
        // "%" matches every idea, so a search must come back in the same order as the full listing
        // for each sort.
        ASSERT_EQ(m_library->GetIdeasForSearchTerm("%", sort, searched), td::Ok);
        EXPECT_EQ(Uuids(searched), Uuids(expected));
    }
}

TEST_F(IdeaLibrary, TagsThatDifferOnlyInCaseAreOneTag)
{
    auto first = MakeIdea(1);
    first.tags = {"Rock"};
    auto second = MakeIdea(2);
    second.tags = {"rock", "LIVE", "live"};
    ASSERT_EQ(m_library->AddIdea(first, false), td::Ok);
    ASSERT_EQ(m_library->AddIdea(second, false), td::Ok);

    // The tags table holds one row per name without regard to case, and the first spelling stored
    // is kept. "Rock" comes from idea 1. Idea 2's set iterates as LIVE, live, rock, because
    // uppercase sorts first, so "LIVE" is stored and the other two spellings fold onto existing
    // tags.
    EXPECT_EQ(Tags(), (std::set<std::string>{"LIVE", "Rock"}));
    const auto byUuid = AllByUuid();
    EXPECT_EQ(byUuid.at(UuidFor(1)).tags, std::set<std::string>{"Rock"});
    EXPECT_EQ(byUuid.at(UuidFor(2)).tags, (std::set<std::string>{"LIVE", "Rock"}));
    // The stored record carries the stored spellings {"LIVE","Rock"}: HasSameStoredContent is
    // expected to accept it against the record as given, while exact equality is not.
    EXPECT_TRUE(HasSameStoredContent(byUuid.at(UuidFor(2)), second));
    EXPECT_FALSE(byUuid.at(UuidFor(2)) == second);

    RawConnection raw(m_file);
    EXPECT_EQ(raw.QueryNumber("SELECT count(*) FROM tags;"), 2);
    // Idea 1 links to Rock, and idea 2 to LIVE and Rock: "live" folds onto the same tag and adds
    // no second link.
    EXPECT_EQ(raw.QueryNumber("SELECT count(*) FROM ideas_tags;"), 3);
}

TEST_F(IdeaLibrary, TagLinksFollowTheRecordAndUnusedTagsGo)
{
    auto idea = MakeIdea(1);
    idea.tags = {"rock", "live"};
    ASSERT_EQ(m_library->AddIdea(idea, false), td::Ok);
    idea.tags = {"live"};
    ASSERT_EQ(m_library->UpdateIdea(idea), td::Ok);
    // The update drops the link to "rock", and the purge in the relink removes the tag now that no
    // idea uses it.
    EXPECT_EQ(Tags(), std::set<std::string>{"live"});
    EXPECT_EQ(AllByUuid().at(idea.uuid).tags, std::set<std::string>{"live"});

    // Deleting an idea keeps its tags until the next linking purges them.
    auto other = MakeIdea(2);
    other.tags = {"solo"};
    ASSERT_EQ(m_library->AddIdea(other, false), td::Ok);
    ASSERT_EQ(m_library->RemoveIdea(other.uuid), td::Ok);
    // RemoveIdea runs only its DELETE, so the orphaned "solo" stays in the tags table; the link
    // row itself is gone, as the count below shows, through the ON DELETE CASCADE on ideas_tags.
    EXPECT_EQ(Tags(), (std::set<std::string>{"live", "solo"}));
    RawConnection raw(m_file);
    EXPECT_EQ(raw.QueryNumber("SELECT count(*) FROM ideas_tags;"), 1);
    // Any later relink runs the purge, which finally removes "solo".
    ASSERT_EQ(m_library->UpdateIdea(idea), td::Ok);
    EXPECT_EQ(Tags(), std::set<std::string>{"live"});
}

TEST_F(IdeaLibrary, AddingAStoredIdeaUpdatesItInPlaceAndAFileNameClashFails)
{
    auto idea = MakeIdea(1);
    ASSERT_EQ(m_library->AddIdea(idea, true), td::Ok);
    const auto id = All().at(0).id;

    // The same uuid again: the row is updated, its id and links follow.
    idea.name = "second take";
    idea.filename = "Song.tdi";
    idea.tags = {"rock"};
    ASSERT_EQ(m_library->AddIdea(idea, true), td::Ok);
    auto listed = All();
    ASSERT_EQ(listed.size(), 1u);
    // Same id after re-adding: the upsert updated the existing row, so links keyed on that id stay
    // valid.
    EXPECT_EQ(listed[0].id, id);
    EXPECT_EQ(listed[0], idea);

    // Also in a batch, where a record without tags leaves its idea without.
    auto untagged = idea;
    untagged.tags.clear();
    // In a batch, a record with an empty tag set clears the idea's links too.
    ASSERT_EQ(m_library->AddIdeas({untagged}), td::Ok);
    listed = All();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, id);
    EXPECT_EQ(listed[0], untagged);
    // Restores {"rock"}, so the clash cases below can check that tags survive a failed add.
    ASSERT_EQ(m_library->AddIdea(idea, false), td::Ok);

    // Another idea naming the same file is refused, alone or in a batch, and
    // the stored idea keeps its row and its tags.
    auto sameFile = MakeIdea(2);
    sameFile.filename = idea.filename;
    const auto before = AllByUuid();
    struct Case
    {
        const char* what;
        std::function<td::Result()> add;
    };
    // Filename is UNIQUE in the ideas table, so each attempt is expected to fail. In the batch
    // case, idea 3, which would have been stored fine, must not be kept either: the whole batch is
    // undone.
    const Case cases[] = {
        {"one idea", [&] { return m_library->AddIdea(sameFile, false); }},
        {"one idea, checked first", [&] { return m_library->AddIdea(sameFile, true); }},
        {"in a batch after a good one", [&] { return m_library->AddIdeas({MakeIdea(3), sameFile}); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.add(), td::Failed);
        EXPECT_EQ(AllByUuid(), before);
        EXPECT_EQ(All().at(0).id, id);
        EXPECT_EQ(Tags(), std::set<std::string>{"rock"});
        // A failed write must not leave a transaction open on the connection, or every later write
        // on it would be affected.
        EXPECT_FALSE(m_library->GetConnection().IsInTransaction());
    }
}

TEST_F(IdeaLibrary, UpdateToAnotherIdeasFileNameFailsAndChangesNothing)
{
    const auto a = MakeIdea(1);
    const auto b = MakeIdea(2);
    ASSERT_EQ(m_library->AddIdeas({a, b}), td::Ok);
    const auto before = All();
    const auto tagsBefore = Tags();

    auto clash = b;
    clash.filename = a.filename;
    clash.name = "would change";
    clash.tags = {"would link"};
    // The clash makes the UPDATE break the UNIQUE filename, so neither the new name nor the new
    // tag "would link" may remain.
    EXPECT_EQ(m_library->UpdateIdea(clash), td::Failed);
    const auto after = All();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
    {
        EXPECT_EQ(after[i], before[i]);
        // Ids are compared separately, since record equality is not relied on to cover them.
        EXPECT_EQ(after[i].id, before[i].id);
    }
    EXPECT_EQ(Tags(), tagsBefore);
    EXPECT_FALSE(m_library->GetConnection().IsInTransaction());
}

TEST_F(IdeaLibrary, UnknownUuidsLeaveEverythingAsItWas)
{
    ASSERT_EQ(m_library->AddIdeas({MakeIdea(1), MakeIdea(2)}), td::Ok);
    const auto before = AllByUuid();

    auto record = MakeIdea(7);
    record.tags = {"already here"};
    const auto copy = record;
    EXPECT_EQ(m_library->GetIdea(UuidFor(99), record), td::Failed);
    // A failed lookup leaves the output record untouched, id included.
    EXPECT_EQ(record, copy);
    EXPECT_EQ(record.id, copy.id);

    // Removing an unknown uuid deletes zero rows and still reports Ok.
    EXPECT_EQ(m_library->RemoveIdea(UuidFor(99)), td::Ok);
    auto unknown = MakeIdea(99);
    // Whatever the transaction did before the failing step is undone: the tags list below shows no
    // tag from idea 99 was kept.
    EXPECT_EQ(m_library->UpdateIdea(unknown), td::Failed); // no row to link tags to
    EXPECT_EQ(AllByUuid(), before);
    EXPECT_EQ(Tags(), (std::set<std::string>{"common", "tag1", "tag2"}));

    // A found record gets the stored tags added to its own.
    IdeaProperties found;
    found.tags = {"mine"};
    EXPECT_EQ(m_library->GetIdea(UuidFor(1), found), td::Ok);
    // Lookup adds the stored tags, common and tag1, to the ones already in the record.
    EXPECT_EQ(found.tags, (std::set<std::string>{"common", "mine", "tag1"}));
}

TEST_F(IdeaLibrary, HostileValuesAreOrdinaryValues)
{
    struct Case
    {
        const char* what;
        std::function<void(IdeaProperties&)> change;
        std::string search; // a text that finds the idea, empty for none
    };
    // Values that are column names, SQL keywords, quotes or statement fragments must round-trip as
    // plain text, since every value is bound to a placeholder. Infinity and a long-digit double
    // must come back exactly. Each search text is chosen to match only the hostile idea.
    const Case cases[] = {
        {"uuid uuid", [](IdeaProperties& p) { p.uuid = "uuid"; }, ""},
        {"uuid id", [](IdeaProperties& p) { p.uuid = "id"; }, ""},
        {"uuid null", [](IdeaProperties& p) { p.uuid = "null"; }, ""},
        {"uuid with a double quote", [](IdeaProperties& p) { p.uuid = "a\"b"; }, ""},
        {"uuid that ends the statement", [](IdeaProperties& p) { p.uuid = "'; DROP TABLE ideas; --"; }, ""},
        {"tag name", [](IdeaProperties& p) { p.tags = {"name"}; }, "name"},
        {"tag id", [](IdeaProperties& p) { p.tags = {"id"}; }, "id"},
        {"tag null", [](IdeaProperties& p) { p.tags = {"null", "uuid"}; }, "null"},
        {"name null", [](IdeaProperties& p) { p.name = "null"; }, "null"},
        {"notes null", [](IdeaProperties& p) { p.notes = "null"; }, ""},
        {"name with a double quote", [](IdeaProperties& p) { p.name = "say \"hi\""; }, "\"hi\""},
        {"infinite duration", [](IdeaProperties& p) { p.duration = std::numeric_limits<double>::infinity(); }, ""},
        {"long-digit duration", [](IdeaProperties& p) { p.duration = 123.456789012345; }, ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Every case starts from a brand-new file, so earlier cases cannot affect later ones.
        m_library.reset();
        m_file.deleteFile();
        Open();

        const auto first = MakeIdea(1, "first");
        const auto last = MakeIdea(3, "last");
        auto hostile = MakeIdea(2, "hostile");
        c.change(hostile);
        // The hostile idea is added between two ordinary ones, so damage to neighbouring rows
        // would show on either side.
        ASSERT_EQ(m_library->AddIdea(first, false), td::Ok);
        ASSERT_EQ(m_library->AddIdea(hostile, false), td::Ok);
        ASSERT_EQ(m_library->AddIdea(last, false), td::Ok);

        // ASSERT inside the lambda ends only the lambda; the EXPECTs inside it still record any
        // mismatch against the test.
        auto checkOthers = [&] {
            const auto byUuid = AllByUuid();
            ASSERT_EQ(byUuid.count(first.uuid), 1u);
            ASSERT_EQ(byUuid.count(last.uuid), 1u);
            EXPECT_EQ(byUuid.at(first.uuid), first);
            EXPECT_EQ(byUuid.at(last.uuid), last);
        };

        IdeaProperties read;
        ASSERT_EQ(m_library->GetIdea(hostile.uuid, read), td::Ok);
        EXPECT_EQ(read, hostile);
        EXPECT_EQ(AllByUuid().size(), 3u);
        checkOthers();

        if (!c.search.empty())
        {
            std::vector<IdeaProperties> found;
            ASSERT_EQ(m_library->GetIdeasForSearchTerm(c.search, IIdeaDatabase::NameAscending, found), td::Ok);
            EXPECT_EQ(Uuids(found), std::vector<std::string>{hostile.uuid});
        }

        // Updating it touches only it.
        hostile.notes = "changed";
        ASSERT_EQ(m_library->UpdateIdea(hostile), td::Ok);
        read = IdeaProperties();
        ASSERT_EQ(m_library->GetIdea(hostile.uuid, read), td::Ok);
        EXPECT_EQ(read, hostile);
        checkOthers();

        // Syncing the same three ideas again writes nothing.
        bool changed = true;
        // An unchanged sync must neither report a change nor raise the connection's total change
        // count.
        const auto changes = m_library->GetTotalChanges();
        ASSERT_EQ(m_library->SyncAllIdeas({first, hostile, last}, changed), td::Ok);
        EXPECT_FALSE(changed);
        EXPECT_EQ(m_library->GetTotalChanges(), changes);

        // Removing it removes only it.
        ASSERT_EQ(m_library->RemoveIdea(hostile.uuid), td::Ok);
        EXPECT_EQ(AllByUuid().size(), 2u);
        checkOthers();
        // The raw count checks the file itself, not only what the library reports.
        RawConnection raw(m_file);
        EXPECT_EQ(raw.QueryNumber("SELECT count(*) FROM ideas;"), 2);
    }
}

TEST_F(IdeaLibrary, ReadsWaitForAnotherProcessInsteadOfListingNothing)
{
    ASSERT_EQ(m_library->AddIdeas({MakeIdea(1), MakeIdea(2)}), td::Ok);
    // Another connection holds the file locked for about 300 ms; the read and write below are
    // expected to wait it out and succeed, not return short or fail.
    td::test::ExclusiveLockHolder holder(m_file, std::chrono::milliseconds(300));
    ASSERT_TRUE(holder.IsLocked());
    EXPECT_EQ(All().size(), 2u);
    auto three = MakeIdea(3);
    EXPECT_EQ(m_library->AddIdea(three, false), td::Ok);
    // Join waits for the holder to finish before the last listing.
    holder.Join();
    EXPECT_EQ(All().size(), 3u);
}

TEST_F(IdeaLibrary, SyncWritesOnlyDifferencesInOneTransaction)
{
    std::vector<IdeaProperties> wanted;
    for (int i = 1; i <= 5; ++i)
        wanted.push_back(MakeIdea(i));
    bool changed = false;
    ASSERT_EQ(m_library->SyncAllIdeas(wanted, changed), td::Ok);
    EXPECT_TRUE(changed);
    EXPECT_EQ(All().size(), 5u);

    // Unchanged: nothing written.
    auto changes = m_library->GetTotalChanges();
    ASSERT_EQ(m_library->SyncAllIdeas(wanted, changed), td::Ok);
    EXPECT_FALSE(changed);
    // The total change count proves that nothing was written at all, not just that `changed` was
    // reported false.
    EXPECT_EQ(m_library->GetTotalChanges(), changes);

    // A tag spelled in another case, as stored, is no change either.
    wanted[0].tags = {"COMMON", "tag1"};
    ASSERT_EQ(m_library->SyncAllIdeas(wanted, changed), td::Ok);
    EXPECT_FALSE(changed);

    // One changed, one gone, one new, and a repeated uuid (the later wins).
    wanted[1].name = "renamed";
    wanted[1].tags = {"fresh"};
    wanted.erase(wanted.begin() + 2);
    wanted.push_back(MakeIdea(9));
    auto repeated = MakeIdea(9, "second copy");
    repeated.filename = "other.td";
    // When two records share uuid 9, the later one wins; its different filename keeps the two
    // records from clashing with each other.
    wanted.push_back(repeated);
    int statements = 0;
    // Counts only the purge statement, to show that a sync with several changes purges unused tags
    // once, not once per idea.
    m_library->GetConnection().SetStatementObserver([&](const td::SQLiteWrapper::SqlStatement& s) {
        statements += s.m_text == td::TDDatabase::CIdeaInsert::GetPurgeStatement() ? 1 : 0;
    });
    ASSERT_EQ(m_library->SyncAllIdeas(wanted, changed), td::Ok);
    m_library->GetConnection().SetStatementObserver(nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(statements, 1); // unused tags are purged once
    auto byUuid = AllByUuid();
    ASSERT_EQ(byUuid.size(), 5u);
    EXPECT_EQ(byUuid.at(UuidFor(2)), wanted[1]);
    EXPECT_EQ(byUuid.count(UuidFor(3)), 0u);
    EXPECT_EQ(byUuid.at(UuidFor(9)), repeated);
    // "tag3" went with idea 3, and "tag2" when idea 2 was retagged to "fresh".
    EXPECT_EQ(Tags().count("tag3"), 0u);
    EXPECT_EQ(Tags().count("tag2"), 0u);
    EXPECT_EQ(Tags().count("fresh"), 1u);

    // A failing write leaves the library as it was.
    auto broken = MakeIdea(20);
    broken.duration = std::numeric_limits<double>::quiet_NaN(); // stored as NULL: refused
    auto withBroken = wanted;
    withBroken[0].name = "would change";
    withBroken.push_back(broken);
    changes = m_library->GetTotalChanges();
    // NaN is stored by SQLite as NULL, which duration's NOT NULL refuses, so the whole sync is
    // undone: the rename of idea 1 is dropped too.
    EXPECT_EQ(m_library->SyncAllIdeas(withBroken, changed), td::Failed);
    // `changed` is expected true even though the failure left the stored ideas exactly as they
    // were.
    EXPECT_TRUE(changed);
    EXPECT_EQ(AllByUuid(), byUuid);
    EXPECT_FALSE(m_library->GetConnection().IsInTransaction());

    // An empty set empties the library.
    ASSERT_EQ(m_library->SyncAllIdeas({}, changed), td::Ok);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(All().empty());
    EXPECT_TRUE(Tags().empty());
}

TEST_F(IdeaLibrary, SyncMovesFileNamesBetweenIdeas)
{
    std::vector<IdeaProperties> wanted{MakeIdea(1), MakeIdea(2), MakeIdea(3), MakeIdea(4)};
    bool changed = false;
    ASSERT_EQ(m_library->SyncAllIdeas(wanted, changed), td::Ok);
    std::map<std::string, int64_t> ids;
    for (const auto& idea : All())
        ids[idea.uuid] = idea.id;

    auto expectStored = [&](const std::vector<IdeaProperties>& ideas) {
        const auto byUuid = AllByUuid();
        ASSERT_EQ(byUuid.size(), ideas.size());
        for (const auto& idea : ideas)
        {
            SCOPED_TRACE(idea.uuid);
            EXPECT_EQ(byUuid.at(idea.uuid), idea);
            EXPECT_EQ(byUuid.at(idea.uuid).id, ids.at(idea.uuid));
        }
    };

    // 1 and 2 swap their file names; 3 takes 4's name and 4 a new one.
    const auto names = [&] {
        std::vector<std::string> n;
        for (const auto& idea : wanted)
            n.push_back(idea.filename);
        return n;
    }();
    wanted[0].filename = names[1];
    wanted[1].filename = names[0];
    wanted[2].filename = names[3];
    wanted[3].filename = "fresh.td";
    ASSERT_EQ(m_library->SyncAllIdeas(wanted, changed), td::Ok);
    EXPECT_TRUE(changed);
    expectStored(wanted);

    // A rotation of three, with a tag change on the way.
    wanted[0].filename = names[0];
    wanted[1].filename = names[3];
    wanted[2].filename = names[1];
    wanted[1].tags = {"moved"};
    ASSERT_EQ(m_library->SyncAllIdeas(wanted, changed), td::Ok);
    expectStored(wanted);

    // Two records naming one file cannot both be stored: the sync fails and
    // the library is as it was.
    auto clashing = wanted;
    // Ideas 2 and 0 now want the same file. The sync fails, and idea 3's rename must not slip
    // through.
    clashing[2].filename = clashing[0].filename;
    clashing[3].name = "would change";
    EXPECT_EQ(m_library->SyncAllIdeas(clashing, changed), td::Failed);
    expectStored(wanted);
    EXPECT_FALSE(m_library->GetConnection().IsInTransaction());
}

TEST_F(IdeaLibrary, NameServicesMapBothWays)
{
    // Every column from Id through IdeaTagTagId must survive the round trip from column to name
    // and table back to column.
    for (int32_t c = Id; c <= IdeaTagTagId; ++c)
    {
        const auto column = static_cast<EColumn>(c);
        SCOPED_TRACE(c);
        EXPECT_EQ(CIdeaDatabase::GetColumnType(CIdeaDatabase::GetColumnName(column),
                                               CIdeaDatabase::GetTable(CIdeaDatabase::GetColumnTable(column))),
                  column);
    }
    // Tag columns share the names "id" and "name" with idea columns, so mapping a name back to a
    // column needs the table as well.
    EXPECT_EQ(CIdeaDatabase::GetColumnName(TagId), "id");
    EXPECT_EQ(CIdeaDatabase::GetColumnName(TagName), "name");
    // ideas_tags has no "name" column, so the lookup yields None.
    EXPECT_EQ(CIdeaDatabase::GetColumnType("name", "ideas_tags"), None);
    EXPECT_EQ(CIdeaDatabase::GetTable(IdeasTags), "ideas_tags");
}

namespace
{
// The detail lines of SQLite's plan for a statement.
std::string QueryPlan(RawConnection& raw, const std::string& sql)
{
    std::string plan;
    sqlite3_stmt* stmt = nullptr;
    // Field 3 of each EXPLAIN QUERY PLAN row is the detail text. If preparing fails, stmt stays
    // null and the plan stays empty; sqlite3_finalize accepts a null statement.
    if (sqlite3_prepare_v2(raw.Handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &stmt, nullptr) == SQLITE_OK)
        while (sqlite3_step(stmt) == SQLITE_ROW)
            plan += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3))) + "\n";
    sqlite3_finalize(stmt);
    return plan;
}
} // namespace

TEST_F(IdeaLibrary, ReadersDoNotWaitForAWriterInAnotherConnection)
{
    ASSERT_EQ(m_library->AddIdeas({MakeIdea(1), MakeIdea(2)}), td::Ok);

    // The file is kept in write-ahead-log mode, its log beside it.
    RawConnection writer(m_file);
    // The library leaves the file in write-ahead-log mode, which another connection sees too.
    EXPECT_EQ(writer.QueryText("PRAGMA journal_mode;"), "wal");
    EXPECT_TRUE(m_file.getSiblingFile(m_file.getFileName() + "-wal").existsAsFile());

    // Another process is in the middle of a long write. Reads here neither
    // wait (no busy timeout at all) nor come back short: they see the last
    // committed library.
    ASSERT_TRUE(writer.Exec("BEGIN EXCLUSIVE; DELETE FROM ideas_tags; UPDATE ideas SET name = 'half-way';"));
    // A zero busy timeout makes any wait for the lock fail at once, so the successful reads below
    // show that none of them needed to wait.
    ASSERT_TRUE(m_library->GetConnection().SetBusyTimeout(0));

    std::vector<IdeaProperties> found;
    EXPECT_EQ(m_library->GetAllIdeas(found, IIdeaDatabase::NameAscending), td::Ok);
    EXPECT_EQ(found, (std::vector<IdeaProperties>{MakeIdea(1), MakeIdea(2)}));
    found.clear();
    EXPECT_EQ(m_library->GetIdeasForSearchTerm("idea 2", IIdeaDatabase::Unsorted, found), td::Ok);
    EXPECT_EQ(found, std::vector<IdeaProperties>{MakeIdea(2)});
    IdeaProperties one;
    EXPECT_EQ(m_library->GetIdea(UuidFor(1), one), td::Ok);
    EXPECT_EQ(one, MakeIdea(1));
    EXPECT_EQ(Tags(), (std::set<std::string>{"common", "tag1", "tag2"}));

    // Ends the other connection's transaction so that nothing it changed is kept.
    ASSERT_TRUE(writer.Exec("ROLLBACK;"));
}

TEST_F(IdeaLibrary, AReadThatMeetsALockedDatabaseFailsInsteadOfListingLess)
{
    ASSERT_EQ(m_library->AddIdeas({MakeIdea(1), MakeIdea(2)}), td::Ok);
    // A file that cannot use the write-ahead log (a file system without
    // shared memory) stays in rollback-journal mode, where a writer that
    // commits locks readers out.
    auto& connection = m_library->GetConnection();
    // Switches this connection to rollback-journal mode so that the other connection's exclusive
    // transaction blocks readers.
    connection.ExecuteStatement("PRAGMA journal_mode = DELETE;");
    ASSERT_EQ(connection.GetJournalMode(), "delete");
    ASSERT_TRUE(connection.SetBusyTimeout(0));
    {
        RawConnection holder(m_file);
        // In rollback-journal mode, BEGIN EXCLUSIVE takes the exclusive lock at once, and with the
        // zero timeout every read below meets a busy database.
        ASSERT_TRUE(holder.Exec("BEGIN EXCLUSIVE; UPDATE ideas SET color = color;"));

        std::vector<IdeaProperties> found{MakeIdea(7)};
        EXPECT_EQ(m_library->GetAllIdeas(found, IIdeaDatabase::NameAscending), td::Failed);
        EXPECT_EQ(m_library->GetIdeasForSearchTerm("idea", IIdeaDatabase::Unsorted, found), td::Failed);
        EXPECT_EQ(m_library->GetIdeasForTag("tag", found), td::Failed);
        // Read methods append to their output; a failed read must append nothing, not a partial
        // list.
        EXPECT_EQ(found, std::vector<IdeaProperties>{MakeIdea(7)}); // nothing appended

        std::set<std::string> names{"kept"};
        EXPECT_EQ(m_library->GetAllTags(names), td::Failed);
        EXPECT_EQ(m_library->FindTagsMatching("tag", names), td::Failed);
        EXPECT_EQ(names, std::set<std::string>{"kept"});

        IdeaProperties record;
        EXPECT_EQ(m_library->GetIdea(UuidFor(1), record), td::Failed);
        // The failed lookup leaves the record's uuid empty.
        EXPECT_TRUE(record.uuid.empty());
    }
    // Once the other connection has let go, the same reads succeed.
    EXPECT_EQ(All().size(), 2u);
    EXPECT_EQ(Tags().size(), 3u);
}

TEST_F(IdeaLibrary, SavingOneIdeaCostsTheSameHoweverManyTagsTheLibraryHolds)
{
    // A save runs the same statements in a library of three tags as in one
    // of three hundred: unused tags are purged by one statement.
    auto countSaveStatements = [this](IdeaProperties idea) {
        int statements = 0;
        m_library->GetConnection().SetStatementObserver([&](const td::SQLiteWrapper::SqlStatement&) { ++statements; });
        idea.tags = {"rock", "live"};
        EXPECT_EQ(m_library->UpdateIdea(idea), td::Ok);
        m_library->GetConnection().SetStatementObserver(nullptr);
        return statements;
    };

    ASSERT_EQ(m_library->AddIdeas({MakeIdea(1), MakeIdea(2)}), td::Ok);
    // Statements of one save in a library holding common, tag1 and tag2.
    const int few = countSaveStatements(MakeIdea(1));

    std::vector<IdeaProperties> more;
    // MakeIdea(n) already carries "common" and "tag<n>", and "extra<n>" adds another, so the 100
    // ideas bring about 200 more tags.
    for (int n = 3; n < 103; ++n)
    {
        auto idea = MakeIdea(n);
        idea.tags.insert("extra" + std::to_string(n));
        more.push_back(idea);
    }
    ASSERT_EQ(m_library->AddIdeas(more), td::Ok);
    ASSERT_GE(Tags().size(), 200u);
    // The purge is a single statement, so the number of statements per save does not grow with the
    // number of tags.
    EXPECT_EQ(countSaveStatements(MakeIdea(1)), few);

    // Unused tags still go: idea 1 dropped "tag1" and "common" stays in use.
    const auto tags = Tags();
    EXPECT_EQ(tags.count("tag1"), 0u);
    EXPECT_EQ(tags.count("common"), 1u);
    EXPECT_EQ(tags.count("rock"), 1u);
}

TEST(IdeaLibrarySchema, OlderFilesGainTheTagIndexOnOpenAndKeepTheirData)
{
    td::test::TempFolder folder;
    const auto file = folder.GetChild("tidemark.db");
    {
        // A library as earlier versions left it: the tables and the schema
        // row, no index of ours, a rollback journal.
        RawConnection raw(file);
        for (const auto& statement : CIdeaDatabase::GetSchemaStatements())
        {
            // Only the version insert has a placeholder, and it is replaced by the literal 1 so
            // the raw connection can run it.
            auto text = statement.m_text;
            const auto at = text.find('?');
            if (at != std::string::npos)
                text.replace(at, 1, "1");
            ASSERT_TRUE(raw.Exec(text)) << text;
        }
        // These get tag ids 1 and 2. The idea becomes row 1, so the link (1, 2) joins it to "kept"
        // and leaves "orphan" unused.
        ASSERT_TRUE(raw.Exec("INSERT INTO tags (name) VALUES ('orphan'), ('kept');"));
        ASSERT_TRUE(raw.Exec("INSERT INTO ideas (uuid, filename, name, notes, color, track_count, duration, tempo, "
                             "time_sig_top, time_sig_bottom, mod_time, creation_time, icon, times_saved) VALUES ('"
                             + UuidFor(1) + "', 'a.td', 'Old', '', 0, 1, 2.5, 120, 4, 4, 5, 6, 'i.png', 1);"));
        ASSERT_TRUE(raw.Exec("INSERT INTO ideas_tags VALUES (1, 2);"));
        // Indexes SQLite makes for UNIQUE and PRIMARY KEY constraints have NULL sql, so this
        // counts only indexes created by CREATE INDEX.
        EXPECT_EQ(raw.QueryNumber("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;"), 0);
    }

    auto* library = CreateDatabase(file);
    ASSERT_NE(library, nullptr);
    {
        RawConnection raw(file);
        EXPECT_EQ(raw.QueryNumber("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;"), 1);
        EXPECT_EQ(raw.QueryText("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;"),
                  "ideas_tags_tag_id");
        // Opening also moves the file from its rollback journal to write-ahead-log mode.
        EXPECT_EQ(raw.QueryText("PRAGMA journal_mode;"), "wal");
        // The purge looks tags up in the index instead of scanning the links
        // once per tag.
        EXPECT_NE(QueryPlan(raw, CIdeaInsert::GetPurgeStatement()).find("ideas_tags_tag_id"), std::string::npos)
            << QueryPlan(raw, CIdeaInsert::GetPurgeStatement());
    }

    std::vector<IdeaProperties> ideas;
    EXPECT_EQ(library->GetAllIdeas(ideas, IIdeaDatabase::Unsorted), td::Ok);
    ASSERT_EQ(ideas.size(), 1u);
    EXPECT_EQ(ideas[0].name, "Old");
    EXPECT_EQ(ideas[0].tags, std::set<std::string>{"kept"});
    std::set<std::string> tags;
    EXPECT_EQ(library->GetAllTags(tags), td::Ok);
    // Opening must not purge: the unused "orphan" is still there.
    EXPECT_EQ(tags, (std::set<std::string>{"kept", "orphan"})); // opening changes no data
    library->Destroy();

    // Opening again finds everything in place.
    library = CreateDatabase(file);
    ASSERT_NE(library, nullptr);
    library->Destroy();
}

TEST_F(IdeaLibrary, ManyIdeasAreLinkedTogetherExactlyAsOneByOne)
{
    // Enough records for the batch path: tags shared between ideas, tags
    // that differ only in case, ideas without tags, a uuid given twice.
    auto make = [](int n, int variant) {
        auto idea = MakeIdea(n);
        idea.tags.clear();
        if (n % 7 != 0)
        {
            idea.tags.insert("shared" + std::to_string((n + variant) % 5));
            idea.tags.insert(n % 2 == 0 ? "Mixed" : "mixed");
            idea.tags.insert("own" + std::to_string(n * 10 + variant));
        }
        return idea;
    };
    std::vector<IdeaProperties> batch;
    // Twice kBatchLinkThreshold records, so the batch holds more than the threshold.
    for (int n = 1; n <= 2 * static_cast<int>(CIdeaInsert::kBatchLinkThreshold); ++n)
        batch.push_back(make(n, 0));
    auto repeated = make(3, 1);
    batch.push_back(repeated); // the later record of uuid 3 wins

    td::test::TempFolder otherFolder;
    CIdeaDatabase oneByOne(otherFolder.GetChild("tidemark.db"));
    ASSERT_TRUE(oneByOne.IsAvailable());
    // The reference library receives the same records one AddIdea at a time, and both must end
    // with the same tags per idea and the same tag names, including which spelling of mixed was
    // kept. The reference accumulates across calls, just as the library under test does.
    auto expectSameAsOneByOne = [&](const std::vector<IdeaProperties>& records) {
        for (const auto& record : records)
            ASSERT_EQ(oneByOne.AddIdea(record, false), td::Ok);
        std::vector<IdeaProperties> expected;
        ASSERT_EQ(oneByOne.GetAllIdeas(expected, IIdeaDatabase::Unsorted), td::Ok);
        std::map<std::string, std::set<std::string>> expectedTags, actualTags;
        for (const auto& idea : expected)
            expectedTags[idea.uuid] = idea.tags;
        for (const auto& idea : All())
            actualTags[idea.uuid] = idea.tags;
        EXPECT_EQ(actualTags, expectedTags);
        std::set<std::string> names;
        ASSERT_EQ(oneByOne.GetAllTags(names), td::Ok);
        EXPECT_EQ(Tags(), names);
    };

    ASSERT_EQ(m_library->AddIdeas(batch), td::Ok);
    expectSameAsOneByOne(batch);
    EXPECT_EQ(AllByUuid().at(UuidFor(3)), repeated);

    // A sync that changes every idea's tags relinks them all together; the
    // tags no idea uses any more go, and syncing the same again writes nothing.
    std::vector<IdeaProperties> changed;
    for (int n = 1; n <= 2 * static_cast<int>(CIdeaInsert::kBatchLinkThreshold); ++n)
        changed.push_back(make(n, 2));
    bool wrote = false;
    // Variant 2 changes every idea's shared and own tags, so every idea is relinked by one sync.
    ASSERT_EQ(m_library->SyncAllIdeas(changed, wrote), td::Ok);
    EXPECT_TRUE(wrote);
    expectSameAsOneByOne(changed);
    // own10 belonged to idea 1 under variant 0 and is no longer used by any idea, so it must be
    // gone.
    EXPECT_EQ(Tags().count("own10"), 0u);
    const auto changes = m_library->GetTotalChanges();
    // Syncing the same records again must leave the change count untouched.
    ASSERT_EQ(m_library->SyncAllIdeas(changed, wrote), td::Ok);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(m_library->GetTotalChanges(), changes);
}
