// The library facade: full syncs from summary files, single updates,
// validation of summaries, file flags and listeners.

#include "DatabaseFixture.h"
#include "Core/IAppConfig.h"
#include "Database/IdeaDatabase.h"
#include "Database/IdeaSummaryReader.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <functional>
#include <map>
#include <set>

using td::IdeaDatabase;
using td::TDDatabase::IdeaProperties;
using td::TDDatabase::IIdeaDatabase;
using td::test::MakeIdea;
using td::test::SummaryJsonFor;
using td::test::UuidFor;
using td::test::WriteSummaryFile;

namespace
{
// Counts DatabaseUpdated calls and can run a hook on each one, so a test can record the order
// listeners are told in, or remove a listener while it is being told. The tests read calls right
// after each facade call, so they rely on listeners being told before that call returns.
struct CountingListener : td::IDatabaseController::Listener
{
    // The count goes up before the hook runs, so a hook already sees its own call counted.
    void DatabaseUpdated() override
    {
        ++calls;
        // The hook is empty unless a test sets one, and then the listener only counts.
        if (onCall)
            onCall(*this);
    }
    int calls = 0;
    std::function<void(CountingListener&)> onCall;
};

// Sets the two fields whose expected defaults differ by path: 0 tracks and tempo 0.0 after a full
// sync, 4 tracks and tempo 100.0 after a single update.
void SetCounts(IdeaProperties& p, uint32_t tracks, double tempo)
{
    p.track_count = tracks;
    p.tempo = tempo;
}

// Each test gets a fresh temporary folder and a facade on AppData/tidemark.db inside it, with
// m_listener already attached.
class IdeaDatabaseFacade : public ::testing::Test
{
protected:
    void SetUp() override { Create(); }

    // Can be called again in a test to act as a new start of the program on the same database
    // file. m_listener keeps its count across the call, so callers reset calls themselves.
    void Create()
    {
        // Destroys the previous facade before a new one is built on the same database file, so the
        // two never exist at once.
        m_facade.reset();
        IdeaDatabase::Locations locations;
        locations.databaseFile = m_folder.GetChild("AppData/tidemark.db");
        // The lambdas capture this, so the facade gets the fixture's current folders each time it
        // asks for them.
        locations.ideasFolder = [this] { return m_ideas; };
        locations.ideasCacheFolder = [this] { return m_cache; };
        m_facade = std::make_unique<IdeaDatabase>(locations);
        // Every fixture test depends on the library opening; a failure here stops the test in
        // SetUp.
        ASSERT_TRUE(m_facade->HasLibrary());
        m_facade->addListener(&m_listener);
    }

    // With no name given, the file is "<uuid>.json" in the cache folder, so writing a changed
    // record for the same idea overwrites the same file. The file is returned so tests can build
    // the set of files a full sync reads.
    juce::File WriteSummary(const IdeaProperties& idea, const juce::String& fileName = {})
    {
        const auto file = m_cache.getChildFile(fileName.isEmpty() ? juce::String(idea.uuid) + ".json" : fileName);
        WriteSummaryFile(file, SummaryJsonFor(idea));
        return file;
    }

    // Writes any text, valid or not, as a summary file, for the cases that are not made from a
    // record.
    juce::File WriteRaw(const juce::String& fileName, const juce::String& json)
    {
        const auto file = m_cache.getChildFile(fileName);
        WriteSummaryFile(file, json);
        return file;
    }

    // Lists the library unsorted and keys it by uuid. Two rows with one uuid would become a single
    // entry, so size checks count distinct ideas. EXPECT is used because ASSERT cannot return from
    // a function that returns a value.
    std::map<std::string, IdeaProperties> All()
    {
        std::vector<IdeaProperties> records;
        EXPECT_EQ(m_facade->GetAllIdeas(records, IIdeaDatabase::Unsorted, {}), td::Ok);
        std::map<std::string, IdeaProperties> byUuid;
        for (auto& record : records)
            byUuid[record.uuid] = record;
        return byUuid;
    }

    // Declared before m_ideas and m_cache because their initializers use it, and members are built
    // in declaration order.
    td::test::TempFolder m_folder;
    juce::File m_ideas = m_folder.GetChild("Ideas");
    juce::File m_cache = m_folder.GetChild("AppData/IdeasCache");
    std::unique_ptr<IdeaDatabase> m_facade;
    CountingListener m_listener;
};
} // namespace

// A second full sync over the same files must neither notify nor write: GetTotalChanges is read
// before and after it as a count of rows changed.
TEST_F(IdeaDatabaseFacade, FirstFullSyncNotifiesAndAnIdenticalOneWritesNothing)
{
    std::set<juce::File> files;
    for (int i = 1; i <= 4; ++i)
        files.insert(WriteSummary(MakeIdea(i)));

    EXPECT_EQ(m_facade->DoFullSync(files), td::Ok);
    EXPECT_EQ(m_listener.calls, 1);
    const auto stored = All();
    ASSERT_EQ(stored.size(), 4u);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(stored.at(UuidFor(i)), MakeIdea(i));

    // The stored change count before an identical sync; an equal count afterwards means the sync
    // wrote nothing.
    const auto changes = m_facade->GetTotalChanges();
    EXPECT_EQ(m_facade->DoFullSync(files), td::Ok);
    EXPECT_EQ(m_listener.calls, 1);
    EXPECT_EQ(m_facade->GetTotalChanges(), changes);

    // One changed summary: told once, and only that idea differs.
    auto changed = MakeIdea(2);
    changed.name = "Renamed";
    // A duration with many significant digits checks that a double makes the trip through the
    // summary and the library without losing any.
    changed.duration = 98.765432109876;
    // Overwrites idea 2's existing file, which is already in `files`, so the same set now carries
    // the change.
    WriteSummary(changed);
    EXPECT_EQ(m_facade->DoFullSync(files), td::Ok);
    EXPECT_EQ(m_listener.calls, 2);
    EXPECT_EQ(All().at(UuidFor(2)), changed);
    EXPECT_EQ(All().at(UuidFor(1)), MakeIdea(1));
    const auto afterChange = m_facade->GetTotalChanges();
    EXPECT_EQ(m_facade->DoFullSync(files), td::Ok);
    EXPECT_EQ(m_facade->GetTotalChanges(), afterChange);
    EXPECT_EQ(m_listener.calls, 2);
}

// A new facade over a library that already matches its files still notifies on its first full
// sync, even though it writes nothing. Only the first sync does so; the next one is silent.
TEST_F(IdeaDatabaseFacade, FirstFullSyncOfAMatchingLibraryStillNotifies)
{
    const std::set<juce::File> files{WriteSummary(MakeIdea(1))};
    ASSERT_EQ(m_facade->DoFullSync(files), td::Ok);
    // The earlier facade is destroyed here, so the next sync is the first one this facade makes.
    Create(); // a new process: the library already matches
    // Clears the notification the first facade's sync counted, since Create keeps m_listener's
    // count.
    m_listener.calls = 0;
    const auto changes = m_facade->GetTotalChanges();
    EXPECT_EQ(m_facade->DoFullSync(files), td::Ok);
    EXPECT_EQ(m_listener.calls, 1);
    EXPECT_EQ(m_facade->GetTotalChanges(), changes);
    EXPECT_EQ(m_facade->DoFullSync(files), td::Ok);
    EXPECT_EQ(m_listener.calls, 1);
}

// A full sync of no files removes every idea and every tag, and it notifies once.
TEST_F(IdeaDatabaseFacade, AnEmptySetEmptiesTheLibrary)
{
    // The braced list becomes the std::set<juce::File> that DoFullSync takes.
    ASSERT_EQ(m_facade->DoFullSync({WriteSummary(MakeIdea(1)), WriteSummary(MakeIdea(2))}), td::Ok);
    ASSERT_EQ(All().size(), 2u);
    m_listener.calls = 0;
    EXPECT_EQ(m_facade->DoFullSync({}), td::Ok);
    EXPECT_EQ(m_listener.calls, 1);
    EXPECT_TRUE(All().empty());
    std::set<std::string> tags;
    EXPECT_EQ(m_facade->GetTags(tags), td::Ok);
    EXPECT_TRUE(tags.empty());
}

// Each case checks the same summary two ways, through the summary reader on its own and through
// the facade, and the stored record must equal the reader's. Keys the summary leaves out take
// defaults that depend on the path.
TEST_F(IdeaDatabaseFacade, MissingKeysTakeTheDefaultsOfEachPath)
{
    const auto uuid = UuidFor(5);
    // Only the two keys every summary must have; the expected filename "<uuid>.td" matches it.
    const juce::String minimal = "{ \"UUID\": \"" + juce::String(uuid) + "\", \"FileName\": \"" + juce::String(uuid)
                                 + ".td\" }";
    // Tags given as text instead of an array are taken as no tags, and the summary is still
    // accepted.
    const juce::String notArrayTags = "{ \"UUID\": \"" + juce::String(uuid) + "\", \"FileName\": \"x.td\", "
                                      "\"Tags\": \"rock\", \"Name\": \"n\" }";
    struct Case
    {
        const char* what;
        juce::String json;
        bool fullSync;
        // Applied to the shared baseline, so each case lists only what differs from it.
        std::function<void(IdeaProperties&)> expect; // changes from a record of the shared defaults
    };
    const Case cases[] = {
        {"full sync, minimal", minimal, true, [](IdeaProperties& p) { SetCounts(p, 0, 0.0); }},
        {"single update, minimal", minimal, false, [](IdeaProperties& p) { SetCounts(p, 4, 100.0); }},
        {"full sync, tags not an array", notArrayTags, true,
         [](IdeaProperties& p) {
             SetCounts(p, 0, 0.0);
             p.filename = "x.td";
             p.name = "n";
         }},
        {"single update, tags not an array", notArrayTags, false,
         [](IdeaProperties& p) {
             SetCounts(p, 4, 100.0);
             p.filename = "x.td";
             p.name = "n";
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The baseline is rebuilt on each pass, so one case's changes never carry into the next.
        IdeaProperties expected;
        expected.uuid = uuid;
        expected.filename = uuid + ".td";
        expected.time_sig_top = 4;
        expected.time_sig_bottom = 4;
        expected.icon = "default.png";
        // The case's changes, for example tracks 4 and tempo 100.0 for a minimal single update.
        c.expect(expected);

        // The reader on its own, and the library after the facade used it.
        IdeaProperties read;
        juce::String problem;
        // The defaults mode passed to the reader matches the facade path under test.
        ASSERT_EQ(td::ReadIdeaSummary(juce::JSON::parse(c.json),
                                      c.fullSync ? td::SummaryDefaults::FullSync : td::SummaryDefaults::AddOrUpdate,
                                      read, problem),
                  td::Ok)
            << problem;
        EXPECT_EQ(read, expected);
        // Tags given as text are dropped, not turned into a one-tag list.
        EXPECT_TRUE(read.tags.empty());

        // Empties the library first, so the single stored record comes from this case alone.
        ASSERT_EQ(m_facade->DoFullSync({}), td::Ok);
        // The full-sync path reads a file; the single-update path takes the parsed object
        // directly.
        if (c.fullSync)
            ASSERT_EQ(m_facade->DoFullSync({WriteRaw("summary.json", c.json)}), td::Ok);
        else
            ASSERT_EQ(m_facade->AddOrUpdateIdea(juce::JSON::parse(c.json)), td::Ok);
        const auto stored = All();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored.begin()->second, expected);
    }
}

// Every bad summary is skipped by a full sync while the good one beside it is stored. The same
// text given to AddOrUpdateIdea is refused with InvalidArgument and changes nothing.
TEST_F(IdeaDatabaseFacade, InvalidSummariesAreSkipped)
{
    const auto good = MakeIdea(1);
    // Each case starts from idea 2's valid summary with one key set, so it is wrong in one respect
    // only.
    auto withKey = [](const juce::String& key, const juce::var& value) {
        auto base = juce::JSON::parse(SummaryJsonFor(MakeIdea(2)));
        base.getDynamicObject()->setProperty(key, value);
        // Serialises back to text so the case can be written as a file and parsed again.
        return juce::JSON::toString(base, true);
    };
    auto withText = [&](const juce::String& key, const juce::String& text) { return withKey(key, text); };
    auto withoutKey = [](const juce::String& key) {
        auto base = juce::JSON::parse(SummaryJsonFor(MakeIdea(2)));
        base.getDynamicObject()->removeProperty(key);
        return juce::JSON::toString(base, true);
    };
    // Used for values a juce::var cannot hold, such as 1e999. This relies on the exact text
    // SummaryJsonFor writes. If the searched text is not found, the summary stays valid, idea 2 is
    // stored too, and the size check fails.
    auto replaced = [](const juce::String& from, const juce::String& to) {
        return SummaryJsonFor(MakeIdea(2)).replace(from, to);
    };
    // An array holding one text tag and one number.
    juce::Array<juce::var> badTags;
    badTags.add("ok");
    badTags.add(5);

    struct Case
    {
        const char* what;
        juce::String json;
    };
    const Case cases[] = {
        {"uuid in upper case", withText("UUID", juce::String(UuidFor(2)).toUpperCase().replace("0", "A"))},
        {"uuid with dashes", withText("UUID", juce::Uuid().toDashedString())},
        {"uuid word", withText("UUID", "uuid")},
        {"uuid that ends a statement", withText("UUID", "'; DROP TABLE ideas; --")},
        {"uuid of 31 digits", withText("UUID", juce::String(UuidFor(2)).substring(1))},
        {"uuid missing", withoutKey("UUID")},
        {"uuid a number", withKey("UUID", 12345)},
        {"file name with a folder", withText("FileName", "../../escape.td")},
        {"file name with a slash", withText("FileName", "a/b.td")},
        {"file name empty", withText("FileName", "")},
        {"file name missing", withoutKey("FileName")},
        {"name a number", withKey("Name", 3)},
        {"notes an array", withKey("Notes", juce::var(juce::Array<juce::var>()))},
        {"duration text", withText("Duration", "12")},
        {"duration beyond double", replaced("\"Duration\": 14.25", "\"Duration\": 1e999")},
        {"tempo a boolean", withKey("Tempo", true)},
        {"colour beyond 32 bits", withKey("Color", juce::int64(1) << 40)},
        {"colour a huge double", withKey("Color", 1.0e300)},
        {"time beyond 64 bits", replaced("\"ModificationTimeMs\": 1600000002000", "\"ModificationTimeMs\": 1e30")},
        {"tag not text", withKey("Tags", badTags)},
        {"an array", "[1, 2, 3]"},
        {"not JSON", "{ \"UUID\": "},
        {"empty", ""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(m_facade->DoFullSync({}), td::Ok);
        // The good summary goes in the same sync, so a skipped bad one must not stop the others.
        const std::set<juce::File> files{WriteSummary(good), WriteRaw("bad.json", c.json)};
        EXPECT_EQ(m_facade->DoFullSync(files), td::Ok);
        const auto stored = All();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored.begin()->second, good);
        // For "not JSON" and "empty", parsing gives no object at all, and that is refused the same
        // way.
        EXPECT_EQ(m_facade->AddOrUpdateIdea(juce::JSON::parse(c.json)), td::InvalidArgument);
        EXPECT_EQ(All().size(), 1u);
    }

    // Text that is not UTF-8, and a missing file.
    ASSERT_EQ(m_facade->DoFullSync({}), td::Ok);
    const auto binary = m_cache.getChildFile("binary.json");
    // The two high bytes are not valid UTF-8; the zero byte ends the text as summary files do.
    const char bytes[] = {'{', '"', 'U', '\xff', '\xfe', '"', '}', 0};
    binary.replaceWithData(bytes, sizeof(bytes));
    // missing.json is never created; a full sync still succeeds and stores the good idea.
    EXPECT_EQ(m_facade->DoFullSync({WriteSummary(good), binary, m_cache.getChildFile("missing.json")}), td::Ok);
    EXPECT_EQ(All().size(), 1u);
}

// Hostile text is refused by the file reader itself with InvalidArgument, and the output var is
// left void. A full sync skips such a file and keeps the good summary.
TEST_F(IdeaDatabaseFacade, HostileSummaryTextIsRefusedBeforeItIsParsed)
{
    // Text the JSON parser cannot take safely: nesting deep enough to exhaust
    // the stack, and integers that do not fit 64 bits.
    const auto good = MakeIdea(1);
    const auto base = SummaryJsonFor(MakeIdea(2));
    // 100000 objects nested one inside the next.
    const auto deepNotes = juce::String::repeatedString("{\"a\":", 100000) + "1"
                           + juce::String::repeatedString("}", 100000);
    struct Case
    {
        const char* what;
        juce::String json;
    };
    const Case cases[] = {
        {"100000 opening brackets", juce::String::repeatedString("[", 100000)},
        {"100000 nested arrays", juce::String::repeatedString("[", 100000) + juce::String::repeatedString("]", 100000)},
        {"deeply nested notes", base.replace("\"Notes\": ", "\"Notes\": " + deepNotes + ", \"Old\": ")},
        {"times saved beyond 64 bits", base.replace("\"TimesSaved\": ", "\"TimesSaved\": 18446744073709551616")},
        {"integer part beyond 64 bits", base.replace("\"Duration\": ", "\"Duration\": 99999999999999999999")},
        {"a sign at the end", "{\"Color\": -"},
        {"text after the object", base + " {}"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(m_facade->DoFullSync({}), td::Ok);
        const auto bad = WriteRaw("bad.json", c.json);
        juce::var summary;
        juce::String problem;
        // The refusal comes from the reader, before any record reaches the library.
        EXPECT_EQ(td::ReadIdeaSummaryFile(bad, summary, problem), td::InvalidArgument);
        EXPECT_TRUE(summary.isVoid());
        EXPECT_EQ(m_facade->DoFullSync({WriteSummary(good), bad}), td::Ok);
        const auto stored = All();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored.begin()->second, good);
    }

    // A folder where a summary was expected is no summary.
    const auto folder = m_cache.getChildFile("folder.json");
    // A folder carrying a summary's name is reported as NotFound, not as invalid text.
    ASSERT_TRUE(folder.createDirectory());
    juce::var summary;
    juce::String problem;
    EXPECT_EQ(td::ReadIdeaSummaryFile(folder, summary, problem), td::NotFound);
    EXPECT_EQ(m_facade->DoFullSync({WriteSummary(good), folder}), td::Ok);
    EXPECT_EQ(All().size(), 1u);
}

// A summary file's text ends at its first zero byte. A file without one is read in full, and
// anything after the zero is ignored.
TEST_F(IdeaDatabaseFacade, SummaryFilesAreReadUpToTheirZeroByte)
{
    const auto idea = MakeIdea(3);
    // Without the zero byte, and with text after it.
    const auto bare = m_cache.getChildFile("bare.json");
    bare.getParentDirectory().createDirectory();
    bare.replaceWithText(SummaryJsonFor(idea));
    juce::var summary;
    juce::String problem;
    EXPECT_EQ(td::ReadIdeaSummaryFile(bare, summary, problem), td::Ok) << problem;
    EXPECT_EQ(summary["UUID"].toString(), juce::String(idea.uuid));

    juce::MemoryBlock data;
    const auto json = SummaryJsonFor(idea);
    data.append(json.toRawUTF8(), json.getNumBytesAsUTF8());
    // Nine bytes: the zero, then the eight characters of "garbage{".
    data.append("\0garbage{", 9);
    const auto trailing = m_cache.getChildFile("trailing.json");
    trailing.replaceWithData(data.getData(), data.getSize());
    // The bytes after the zero would not parse, so Ok here shows they were never read.
    EXPECT_EQ(td::ReadIdeaSummaryFile(trailing, summary, problem), td::Ok) << problem;

    // Names outside ASCII survive the trip.
    auto named = MakeIdea(4, "Caf\xc3\xa9 \xe2\x99\xab");
    named.tags = {"\xc3\xa9t\xc3\xa9"};
    ASSERT_EQ(m_facade->DoFullSync({WriteSummary(named)}), td::Ok);
    EXPECT_EQ(All().at(named.uuid), named);
}

// The sets order files by path, so a.json to e.json are read in that order. b.json replaces idea
// 1, which moves to other.td. c.json then takes idea 1's freed file name. e.json takes idea 3's
// file name, and idea 3 is dropped, leaving ideas 1, 2 and 4.
TEST_F(IdeaDatabaseFacade, RepeatedIdeasAndFileNamesKeepTheLaterSummary)
{
    // Summaries are taken in file order; a later one naming the same idea,
    // or the same document file, replaces the earlier one.
    const auto first = MakeIdea(1);
    auto sameUuid = MakeIdea(1, "copy");
    sameUuid.filename = "other.td";
    auto sameFile = MakeIdea(2);
    sameFile.filename = first.filename; // free again: idea 1 moved to other.td
    const auto third = MakeIdea(3);
    auto takesThirdsFile = MakeIdea(4);
    takesThirdsFile.filename = third.filename;
    // The given file names fix the order in which the summaries are read.
    const std::set<juce::File> files{WriteSummary(first, "a.json"), WriteSummary(sameUuid, "b.json"),
                                     WriteSummary(sameFile, "c.json"), WriteSummary(third, "d.json"),
                                     WriteSummary(takesThirdsFile, "e.json")};
    ASSERT_EQ(m_facade->DoFullSync(files), td::Ok);
    const auto stored = All();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored.at(first.uuid), sameUuid);
    EXPECT_EQ(stored.at(sameFile.uuid), sameFile);
    EXPECT_EQ(stored.at(takesThirdsFile.uuid), takesThirdsFile);
    EXPECT_EQ(stored.count(third.uuid), 0u);

    // A second sync over the same files reaches the same result and writes nothing.
    const auto changes = m_facade->GetTotalChanges();
    ASSERT_EQ(m_facade->DoFullSync(files), td::Ok);
    EXPECT_EQ(m_facade->GetTotalChanges(), changes);
}

// Adding an idea, updating it from a summary, editing it, and deleting it each notify once.
TEST_F(IdeaDatabaseFacade, SingleUpdatesAddThenUpdateAndTell)
{
    auto idea = MakeIdea(1);
    EXPECT_EQ(m_facade->AddOrUpdateIdea(idea), td::Ok);
    EXPECT_EQ(m_listener.calls, 1);
    idea.notes = "second take";
    idea.tags = {"fresh"};
    idea.isLocal = true;
    EXPECT_EQ(m_facade->AddOrUpdateIdea(juce::JSON::parse(SummaryJsonFor(idea))), td::Ok);
    EXPECT_EQ(m_listener.calls, 2);
    IdeaProperties read;
    EXPECT_EQ(m_facade->GetIdea(idea.uuid, read), td::Ok);
    EXPECT_EQ(read, idea);
    const auto id = read.id;

    // GetTags adds to the set it is given and does not clear it, so "kept" stays next to the
    // library's "fresh".
    std::set<std::string> tags{"kept"};
    EXPECT_EQ(m_facade->GetTags(tags), td::Ok);
    EXPECT_EQ(tags, (std::set<std::string>{"fresh", "kept"}));

    // An edited record of an idea that is not on this computer.
    read.name = "edited";
    // An edit of a record marked as not on this computer is refused with NotFound, and nobody is
    // told.
    read.isLocal = false;
    EXPECT_EQ(m_facade->UpdateIdeaAttributes(read), td::NotFound);
    EXPECT_EQ(m_listener.calls, 2);
    read.isLocal = true;
    EXPECT_EQ(m_facade->UpdateIdeaAttributes(read), td::Ok);
    EXPECT_EQ(m_listener.calls, 3);
    IdeaProperties again;
    EXPECT_EQ(m_facade->GetIdea(idea.uuid, again), td::Ok);
    EXPECT_EQ(again.name, "edited");
    // The edit keeps the row's id, so it changed the row and did not replace it.
    EXPECT_EQ(again.id, id); // updated in place

    EXPECT_EQ(m_facade->DeleteIdea(idea.uuid), td::Ok);
    EXPECT_EQ(m_listener.calls, 4);
    EXPECT_TRUE(All().empty());
    // With the library empty, any name is unique.
    EXPECT_TRUE(m_facade->IsUniqueIdeaName("anything"));
}

// A summary for a different idea that names a file an existing idea already uses is refused. The
// library keeps the existing idea, its id and its tags, and nobody is told.
TEST_F(IdeaDatabaseFacade, ASummaryNamingAnotherIdeasFileIsRefused)
{
    auto song = MakeIdea(1);
    song.filename = "Song.tdi";
    song.tags = {"rock", "demo"};
    ASSERT_EQ(m_facade->AddOrUpdateIdea(juce::JSON::parse(SummaryJsonFor(song))), td::Ok);
    const auto stored = All();
    ASSERT_EQ(stored.size(), 1u);
    const auto id = stored.at(song.uuid).id;
    const int calls = m_listener.calls;

    // A new idea (from another device, say) with the same file name.
    auto intruder = MakeIdea(2);
    intruder.filename = song.filename;
    // Only "not Ok" is checked, so the exact status is free to change.
    EXPECT_NE(m_facade->AddOrUpdateIdea(juce::JSON::parse(SummaryJsonFor(intruder))), td::Ok);
    EXPECT_EQ(m_listener.calls, calls);
    auto after = All();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.at(song.uuid), song);
    EXPECT_EQ(after.at(song.uuid).id, id);
    std::set<std::string> tags;
    EXPECT_EQ(m_facade->GetTags(tags), td::Ok);
    EXPECT_EQ(tags, song.tags);

    // The idea itself, changed, is updated in place.
    song.notes = "second take";
    song.tags = {"rock"};
    ASSERT_EQ(m_facade->AddOrUpdateIdea(juce::JSON::parse(SummaryJsonFor(song))), td::Ok);
    after = All();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.at(song.uuid), song);
    EXPECT_EQ(after.at(song.uuid).id, id);
}

// isLocal follows a regular file at Ideas/<uuid>/<filename>. A file name without an extension,
// here "plainname", is looked for directly in the Ideas folder. hasCloudJson follows
// <uuid>_cloud.json in the cache folder.
TEST_F(IdeaDatabaseFacade, FileFlagsFollowTheFilesOnDisk)
{
    auto local = MakeIdea(1);
    auto cloudOnly = MakeIdea(2);
    auto noStem = MakeIdea(3);
    noStem.filename = "plainname";
    ASSERT_EQ(m_facade->DoFullSync({WriteSummary(local), WriteSummary(cloudOnly), WriteSummary(noStem)}), td::Ok);

    m_ideas.getChildFile(juce::String(local.uuid)).getChildFile(juce::String(local.filename)).create();
    m_ideas.getChildFile("plainname").create();
    m_cache.getChildFile(juce::String(cloudOnly.uuid) + "_cloud.json").create();
    // A folder with the document's name does not count.
    m_ideas.getChildFile(juce::String(cloudOnly.uuid)).getChildFile(juce::String(cloudOnly.filename)).createDirectory();

    // GetAllIdeas appends to what the vector already holds. It still sets the flags of the entry
    // already there, so the result holds 1 + 3 = 4 records.
    std::vector<IdeaProperties> records(1); // the flags of a record already there are worked out too
    records[0] = local;
    ASSERT_EQ(m_facade->GetAllIdeas(records, IIdeaDatabase::NameAscending, {}), td::Ok);
    ASSERT_EQ(records.size(), 4u);
    std::map<std::string, std::pair<bool, bool>> flags;
    // Starts at 1 to skip the entry that was in the vector before the call.
    for (size_t i = 1; i < records.size(); ++i)
        flags[records[i].uuid] = {records[i].isLocal, records[i].hasCloudJson};
    EXPECT_TRUE(records[0].isLocal);
    EXPECT_EQ(flags.at(local.uuid), std::make_pair(true, false));
    EXPECT_EQ(flags.at(cloudOnly.uuid), std::make_pair(false, true));
    EXPECT_EQ(flags.at(noStem.uuid), std::make_pair(true, false));

    // Not found: the record's own file name and uuid decide.
    IdeaProperties unknown = local;
    unknown.isLocal = false;
    // The uuid is not in the library, so the call fails. Its flags are still set from the record's
    // own file name and uuid, and local's document exists.
    EXPECT_EQ(m_facade->GetIdea(UuidFor(99), unknown), td::Failed);
    EXPECT_TRUE(unknown.isLocal);

    // Names that would leave the folders never count.
    IdeaProperties escaping;
    // Each name would reach an existing file through "..", but a name that climbs out of its
    // folder never counts.
    escaping.filename = "../" + local.uuid + "/" + local.filename;
    escaping.uuid = "../IdeasCache/" + cloudOnly.uuid;
    m_facade->SetIsLocal(escaping);
    EXPECT_FALSE(escaping.isLocal);
    EXPECT_FALSE(escaping.hasCloudJson);

    // A search lists only matching ideas, with flags.
    std::vector<IdeaProperties> found;
    // The search text matches one of the three ideas, and the match gets its flags as well.
    ASSERT_EQ(m_facade->GetAllIdeas(found, IIdeaDatabase::NameAscending, "Idea 1"), td::Ok);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].isLocal);
}

// A long list is flagged from one listing of each folder; the flags must be
// the ones each record gets on its own, case by case.
TEST_F(IdeaDatabaseFacade, ALongListIsFlaggedAsEachRecordIsOnItsOwn)
{
    // A record's flags are set from folder listings when many are listed and one at a time by
    // SetIsLocal. Both ways must agree for every layout, including folders and links where files
    // are expected, which never count.
    struct Case
    {
        const char* what;
        std::function<void(const IdeaProperties&)> lay;
        bool isLocal;
        bool hasCloudJson;
    };
    auto folderOf = [this](const IdeaProperties& idea) { return m_ideas.getChildFile(juce::String(idea.uuid)); };
    auto documentOf = [&](const IdeaProperties& idea) { return folderOf(idea).getChildFile(juce::String(idea.filename)); };
    auto cloudOf = [this](const IdeaProperties& idea) {
        return m_cache.getChildFile(juce::String(idea.uuid) + "_cloud.json");
    };
    // A folder outside Ideas and the cache, holding the real files the links point to.
    const juce::File elsewhere = m_folder.GetChild("Elsewhere");
    elsewhere.createDirectory();
    const std::vector<Case> cases = {
        {"document and cloud copy", [&](const IdeaProperties& i) { documentOf(i).create(); cloudOf(i).create(); }, true, true},
        {"document only", [&](const IdeaProperties& i) { documentOf(i).create(); }, true, false},
        {"cloud copy only", [&](const IdeaProperties& i) { cloudOf(i).create(); }, false, true},
        {"nothing", [](const IdeaProperties&) {}, false, false},
        {"idea folder without its document", [&](const IdeaProperties& i) { folderOf(i).createDirectory(); }, false, false},
        {"document is a folder", [&](const IdeaProperties& i) { documentOf(i).createDirectory(); }, false, false},
        {"document is a link", [&](const IdeaProperties& i) {
             const auto target = elsewhere.getChildFile(juce::String(i.filename));
             target.create();
             folderOf(i).createDirectory();
             // The link sits where the document should be and points to a real file in Elsewhere.
             // Its idea folder is made first so the link has a parent.
             target.createSymbolicLink(documentOf(i), true);
         }, false, false},
        {"idea folder is a link", [&](const IdeaProperties& i) {
             const auto target = elsewhere.getChildFile(juce::String(i.uuid));
             target.getChildFile(juce::String(i.filename)).create();
             // The idea folder itself is the link, and the document inside its target is a real
             // file.
             target.createSymbolicLink(folderOf(i), true);
         }, false, false},
        {"cloud copy is a link", [&](const IdeaProperties& i) {
             const auto target = elsewhere.getChildFile("cloud.json");
             target.create();
             target.createSymbolicLink(cloudOf(i), true);
         }, false, false},
        {"cloud copy is a folder", [&](const IdeaProperties& i) { cloudOf(i).createDirectory(); }, false, false},
    };

    // Enough ideas that the listing path is taken, each case several times.
    constexpr int kIdeas = 60;
    std::set<juce::File> summaries;
    std::map<std::string, const Case*> expected;
    for (int n = 0; n < kIdeas; ++n)
    {
        auto idea = MakeIdea(n);
        // n % 10 picks the case: ideas 0, 10, 20 and so on get the first layout.
        const auto& c = cases[static_cast<size_t>(n) % cases.size()];
        c.lay(idea);
        // Pointers into `cases` stay valid because the vector is never changed after it is built.
        expected[idea.uuid] = &c;
        summaries.insert(WriteSummary(idea));
    }
    ASSERT_EQ(m_facade->DoFullSync(summaries), td::Ok);

    std::vector<IdeaProperties> records;
    ASSERT_EQ(m_facade->GetAllIdeas(records, IIdeaDatabase::NameAscending, {}), td::Ok);
    ASSERT_EQ(records.size(), static_cast<size_t>(kIdeas));
    for (const auto& record : records)
    {
        const Case& c = *expected.at(record.uuid);
        EXPECT_EQ(record.isLocal, c.isLocal) << c.what;
        EXPECT_EQ(record.hasCloudJson, c.hasCloudJson) << c.what;
        // The flags start inverted, so SetIsLocal must set both of them itself to pass, and
        // leaving them as they were would fail.
        IdeaProperties alone = record;
        alone.isLocal = !c.isLocal;
        alone.hasCloudJson = !c.hasCloudJson;
        m_facade->SetIsLocal(alone);
        EXPECT_EQ(alone.isLocal, c.isLocal) << c.what << " (on its own)";
        EXPECT_EQ(alone.hasCloudJson, c.hasCloudJson) << c.what << " (on its own)";
    }

    // Without the folders, nothing is on this device.
    m_ideas.deleteRecursively();
    m_cache.deleteRecursively();
    records.clear();
    ASSERT_EQ(m_facade->GetAllIdeas(records, IIdeaDatabase::NameAscending, {}), td::Ok);
    for (const auto& record : records)
        EXPECT_FALSE(record.isLocal || record.hasCloudJson) << record.uuid;
}

// Listeners are told in reverse order of adding. A second add of the same listener and a null one
// are ignored, and a listener may remove itself while it is being told. Deleting a uuid that is
// not in the library still succeeds and notifies.
TEST_F(IdeaDatabaseFacade, ListenersAreToldOnceInReverseOrderAndMayLeave)
{
    CountingListener second;
    CountingListener third;
    std::vector<int> order;
    m_listener.onCall = [&](CountingListener&) { order.push_back(1); };
    second.onCall = [&](CountingListener&) { order.push_back(2); };
    third.onCall = [&](CountingListener& self) {
        order.push_back(3);
        m_facade->removeListener(&self); // leaves while being told
    };
    m_facade->addListener(&second);
    m_facade->addListener(&second);
    m_facade->addListener(nullptr);
    m_facade->addListener(&third);

    ASSERT_EQ(m_facade->DeleteIdea(UuidFor(1)), td::Ok);
    // 3, 2, 1: third was added last, and second appears once despite being added twice.
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    order.clear();
    ASSERT_EQ(m_facade->DeleteIdea(UuidFor(1)), td::Ok);
    // third removed itself during the previous round.
    EXPECT_EQ(order, (std::vector<int>{2, 1}));

    m_facade->removeListener(&second);
    // Removing a listener twice, or null, has no effect beyond the first removal.
    m_facade->removeListener(&second);
    m_facade->removeListener(nullptr);
    order.clear();
    ASSERT_EQ(m_facade->DeleteIdea(UuidFor(1)), td::Ok);
    EXPECT_EQ(order, (std::vector<int>{1}));
}

// The database path lies under a regular file, so the library cannot be opened. Every call then
// fails without changing its outputs or telling anyone. Listing and attribute updates report
// NoDatabase, the rest Failed, and every name is unique.
TEST(IdeaDatabaseWithoutLibrary, AnswersWithoutTouchingSQLite)
{
    td::test::TempFolder folder;
    const auto blocker = folder.GetChild("file");
    // A file where a folder is needed makes "file/tidemark.db" impossible to create.
    blocker.replaceWithText("x");
    IdeaDatabase::Locations locations;
    locations.databaseFile = blocker.getChildFile("tidemark.db");
    IdeaDatabase facade(locations);
    ASSERT_FALSE(facade.HasLibrary());

    CountingListener listener;
    facade.addListener(&listener);
    std::vector<IdeaProperties> records(1);
    IdeaProperties record = MakeIdea(1);
    record.isLocal = true;
    std::set<std::string> tags{"kept"};
    EXPECT_EQ(facade.DoFullSync({}), td::Failed);
    EXPECT_EQ(facade.AddOrUpdateIdea(juce::JSON::parse(SummaryJsonFor(record))), td::Failed);
    EXPECT_EQ(facade.AddOrUpdateIdea(record), td::Failed);
    EXPECT_EQ(facade.UpdateIdeaAttributes(record), td::NoDatabase);
    EXPECT_EQ(facade.GetIdea(record.uuid, record), td::Failed);
    EXPECT_EQ(facade.DeleteIdea(record.uuid), td::Failed);
    EXPECT_EQ(facade.GetAllIdeas(records, IIdeaDatabase::NameAscending, {}), td::NoDatabase);
    EXPECT_EQ(facade.GetTags(tags), td::Failed);
    EXPECT_TRUE(facade.IsUniqueIdeaName("x"));
    // The failed listing left the one entry the vector already held.
    EXPECT_EQ(records.size(), 1u);
    EXPECT_EQ(tags, std::set<std::string>{"kept"});
    EXPECT_TRUE(record.isLocal);
    EXPECT_EQ(listener.calls, 0);
    facade.removeListener(&listener);
}

// A program that starts while its disk is full cannot open its library;
// once the disk has room again, the next full sync (which follows every
// library pass) opens it and fills it, instead of leaving the library empty
// until the next start (seed 72404, three devices, steps 170-269: a device
// started again on a full disk showed none of the service's ideas for a
// hundred steps). A new library, and one a start before made.
class IdeaDatabaseOnAFullDisk : public ::testing::TestWithParam<bool>
{
};

// AppData is a 256 KiB tmpfs filled to the last block, so the library cannot open. Syncs fail
// while the disk is full. Once the ballast is deleted, the next full sync opens the library,
// stores the idea and notifies. Mounting needs privileges, so without them the test is skipped.
TEST_P(IdeaDatabaseOnAFullDisk, OpensWithTheFirstFullSyncOnceTheDiskHasRoom)
{
    const bool madeBefore = GetParam();
    td::test::TempFolder folder;
    const auto data = folder.GetChild("AppData");
    const auto cache = folder.GetChild("IdeasCache");
    ASSERT_TRUE(data.createDirectory() && cache.createDirectory());
    if (::mount("tmpfs", data.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    // Detaches the mount when the test leaves its scope, even after a failed assertion. MNT_DETACH
    // unmounts even while files on it are still open.
    struct Unmount
    {
        juce::File at;
        ~Unmount() { ::umount2(at.getFullPathName().toRawUTF8(), MNT_DETACH); }
    } unmount{data};

    IdeaDatabase::Locations locations;
    locations.databaseFile = data.getChildFile("tidemark.db");
    locations.ideasFolder = [&] { return folder.GetChild("Ideas"); };
    locations.ideasCacheFolder = [&] { return cache; };
    // An earlier facade makes the database file and is destroyed at the end of the block, before
    // the disk is filled.
    if (madeBefore)
    {
        IdeaDatabase earlier(locations);
        ASSERT_TRUE(earlier.HasLibrary());
    }
    // Every block of the disk taken.
    const auto ballast = data.getChildFile("ballast");
    {
        // Writes 4096-byte blocks until one fails, flushing each so a write that does not fit is
        // seen at once.
        juce::FileOutputStream out(ballast);
        ASSERT_TRUE(out.openedOk());
        const std::vector<char> block(4096, 'x');
        while (out.write(block.data(), block.size()) && out.getStatus().wasOk())
            out.flush();
    }
    IdeaDatabase facade(locations);
    ASSERT_FALSE(facade.HasLibrary()) << "the library opened on a full disk: nothing to show here";
    std::vector<IdeaProperties> none;
    EXPECT_EQ(facade.GetAllIdeas(none, IIdeaDatabase::NameAscending, {}), td::NoDatabase)
        << "the browser tells a library it cannot open from an empty one";
    const auto idea = MakeIdea(1);
    // The cache folder is outside the tmpfs, so its summary can still be written on the full disk.
    WriteSummaryFile(cache.getChildFile(juce::String(idea.uuid) + ".json"), SummaryJsonFor(idea));
    EXPECT_EQ(facade.DoFullSync({cache.getChildFile(juce::String(idea.uuid) + ".json")}), td::Failed);

    // Frees the disk; the facade opened earlier is used again, with no new one made.
    ASSERT_TRUE(ballast.deleteFile());
    CountingListener listener;
    facade.addListener(&listener);
    EXPECT_EQ(facade.DoFullSync({cache.getChildFile(juce::String(idea.uuid) + ".json")}), td::Ok);
    EXPECT_TRUE(facade.HasLibrary());
    std::vector<IdeaProperties> records;
    ASSERT_EQ(facade.GetAllIdeas(records, IIdeaDatabase::NameAscending, {}), td::Ok);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].uuid, idea.uuid);
    // At least one notification is required, since opening and filling the library may each
    // notify.
    EXPECT_GE(listener.calls, 1) << "the library shows the ideas it now holds";
    facade.removeListener(&listener);
}

// Names the two instances "New" and "MadeByAnEarlierStart" from the parameter.
INSTANTIATE_TEST_SUITE_P(Library, IdeaDatabaseOnAFullDisk, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MadeByAnEarlierStart" : "New"; });

// Locations built from the configuration put tidemark.db in the configured application data folder
// and ask the configuration for the ideas cache folder.
TEST(IdeaDatabaseConfigured, LivesInTheConfigurationsApplicationDataFolder)
{
    const auto locations = IdeaDatabase::Locations::FromAppConfig();
    const juce::File dataFolder(juce::String::fromUTF8(
        td::IAppConfig::GetInstance()->GetApplicationDataFolder(true).c_str()));
    EXPECT_EQ(locations.databaseFile, dataFolder.getChildFile("tidemark.db"));
    ASSERT_TRUE(locations.ideasCacheFolder);
    EXPECT_EQ(locations.ideasCacheFolder(),
              juce::File(juce::String::fromUTF8(td::IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str())));
    // The test sandbox keeps it away from the real home folder.
    EXPECT_TRUE(locations.databaseFile.getFullPathName().startsWith(juce::String(td::test::GetSandboxHome())));
}
