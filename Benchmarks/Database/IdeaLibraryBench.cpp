// Idea library timings, each beside a baseline measured in the same run:
// - full syncs of 1,000 and 10,000 summary files (cold, unchanged, all
//   changed) beside only reading and parsing the same files;
// - a search over 10,000 ideas with 5 tags each beside listing them all and
//   beside a plain in-memory scan of the same records;
// - a library of 10,000 ideas with 10,000 distinct tags: saving one idea, a
//   name search and a tag search, and full syncs (cold, unchanged, one
//   summary changed) beside reading the same files and parsing them with
//   juce::JSON alone. The goals: a save under 5 ms, a search under 2 ms, a
//   full sync within three times the plain parse;
// - listing a library of 2,000 ideas whose documents are all on disk (half
//   with a cloud copy of their summary), and a tag search that hits all of
//   them, through the facade beside the same SQL statement stepped bare with
//   SQLite into the same records, alternated call by call. The goal: the
//   facade within 1.5 times the bare read.

#include "Database/CIdeaDatabase.h"
#include "Database/IdeaDatabase.h"
#include "Database/IdeaSummaryReader.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace
{
// Ten words: n % 10 picks an idea's name word, and j % 10 picks the word of each tag.
const char* const kWords[] = {"rock", "live", "demo", "vocal", "guitar", "piano", "drums", "slow", "fast", "jam"};

// The result is 32 zero-padded hex digits; n = 255 gives thirty zeros followed by "ff". Distinct
// non-negative n give distinct strings, and 40 bytes hold the 32 digits plus the terminator.
std::string UuidFor(int n)
{
    char text[40];
    std::snprintf(text, sizeof(text), "%032x", n);
    return text;
}

// The idea is fully determined by n and variant. Variant 1 keeps the uuid, file name and creation
// time, but adds " v2" to the name and 1 to the duration, mod_time and times_saved, so its summary
// differs from variant 0's.
td::TDDatabase::IdeaProperties MakeIdea(int n, int variant)
{
    td::TDDatabase::IdeaProperties idea;
    idea.uuid = UuidFor(n);
    idea.filename = idea.uuid + ".td";
    // For example, n = 2 gives "demo idea 2", or "demo idea 2 v2" for variant 1.
    idea.name = std::string(kWords[n % 10]) + " idea " + std::to_string(n) + (variant == 0 ? "" : " v2");
    idea.notes = "Notes for idea " + std::to_string(n);
    idea.color = n * 37;
    idea.track_count = 4;
    idea.duration = 10.0 + n * 0.125 + variant;
    idea.tempo = 80.0 + n % 60;
    idea.time_sig_top = 4;
    idea.time_sig_bottom = 4;
    idea.mod_time = 1600000000000LL + n * 1000LL + variant;
    idea.creation_time = 1500000000000LL + n * 1000LL;
    idea.icon = "icon" + std::to_string(n % 20) + ".png";
    idea.times_saved = n % 50 + variant;
    // Five tags from a vocabulary of 250.
    for (int t = 0; t < 5; ++t)
    {
        // The offsets t × 53 are 0, 53, 106, 159 and 212, which stay distinct mod 250, so every
        // idea gets five different tags. For n = 2 they are guitar14, slow67, rock120, vocal173
        // and drums226.
        const int j = (n * 7 + t * 53) % 250;
        idea.tags.insert(std::string(kWords[j % 10]) + std::to_string(j));
    }
    return idea;
}

// Ten thousand distinct tags over ten thousand ideas: every idea has a tag of
// its own and two from the shared vocabulary of the same size.
constexpr int kManyTags = 10000;

td::TDDatabase::IdeaProperties MakeManyTagsIdea(int n, int variant)
{
    auto idea = MakeIdea(n, variant);
    idea.tags.clear();
    // Labels run from 0 to 9999. For n = 0 the tags are label0, label3, and label5 in variant 0 or
    // label6 in variant 1; only the third tag depends on the variant. Because tags form a set, two
    // formulas landing on the same label leave fewer than three.
    idea.tags.insert("label" + std::to_string(n));
    idea.tags.insert("label" + std::to_string((n * 7 + 3) % kManyTags));
    idea.tags.insert("label" + std::to_string((n * 13 + 5 + variant) % kManyTags));
    return idea;
}

juce::String SummaryJson(const td::TDDatabase::IdeaProperties& idea)
{
    // The var takes ownership of the DynamicObject, and properties are set through object while
    // summary keeps it alive.
    auto* object = new juce::DynamicObject();
    juce::var summary(object);
    object->setProperty("UUID", juce::String(idea.uuid));
    object->setProperty("Revision", 0);
    object->setProperty("ModificationTimeMs", static_cast<juce::int64>(idea.mod_time));
    object->setProperty("CreationTimeMs", static_cast<juce::int64>(idea.creation_time));
    object->setProperty("Name", juce::String::fromUTF8(idea.name.c_str()));
    object->setProperty("FileName", juce::String(idea.filename));
    object->setProperty("Notes", juce::String::fromUTF8(idea.notes.c_str()));
    object->setProperty("Color", idea.color);
    object->setProperty("NumTracks", static_cast<int>(idea.track_count));
    object->setProperty("NumTracksUsed", 2);
    object->setProperty("Duration", idea.duration);
    object->setProperty("Tempo", idea.tempo);
    object->setProperty("TimeSigTop", static_cast<int>(idea.time_sig_top));
    object->setProperty("TimeSigBottom", static_cast<int>(idea.time_sig_bottom));
    object->setProperty("Metronome", true);
    object->setProperty("IconFileName", juce::String(idea.icon));
    object->setProperty("TimesSaved", idea.times_saved);
    object->setProperty("TimesOpened", 3);
    object->setProperty("RecordDevice", "Built-in Input");
    object->setProperty("PlaybackDevice", "Built-in Output");
    juce::Array<juce::var> tags;
    for (const auto& tag : idea.tags)
        tags.add(juce::String(tag));
    object->setProperty("Tags", tags);
    juce::Array<juce::var> files;
    files.add(juce::String(idea.uuid) + ".flac");
    files.add("Track 1 - Take 1.wav");
    files.add(juce::String(idea.filename));
    object->setProperty("Files", files);
    // The output is multi-line JSON (allOnOneLine is false) with up to 20 decimal places for
    // numbers.
    return juce::JSON::toString(summary, false, 20);
}

// Summary files written once per (count, variant) for the whole run.
class BenchData
{
public:
    static BenchData& Get()
    {
        static BenchData data;
        return data;
    }

    // kind 0: five tags of 250 per idea; kind 1: 10,000 distinct tags;
    // kind 2: as kind 1 with the first idea's summary in its other variant.
    const std::set<juce::File>& Summaries(int count, int variant, int kind = 0)
    {
        // operator[] inserts an empty set the first time a key is seen. That empty set is what
        // triggers writing the files below; later calls return the same set.
        auto& files = m_summaries[{count, variant, kind}];
        if (files.empty())
        {
            // Each (count, variant, kind) gets its own folder, so sets never overwrite each other,
            // even though file names repeat across folders.
            const auto folder = m_root.getChildFile("Summaries" + juce::String(count) + "_" + juce::String(variant)
                                                    + "_" + juce::String(kind));
            folder.createDirectory();
            for (int n = 0; n < count; ++n)
            {
                // Kind 2 flips the variant of idea 0 only. For variant 0, idea 0 is written as
                // variant 1, with " v2" in its name and label6 instead of label5.
                const int v = kind == 2 && n == 0 ? 1 - variant : variant;
                const auto json = SummaryJson(kind == 0 ? MakeIdea(n, v) : MakeManyTagsIdea(n, v));
                juce::MemoryBlock data(json.toRawUTF8(), json.getNumBytesAsUTF8());
                // Each file ends with one NUL byte after the JSON; BM_ManyTags_ParseJsonOnly drops
                // that byte before parsing.
                data.append("\0", 1);
                const auto file = folder.getChildFile(juce::String(UuidFor(n)) + ".json");
                file.replaceWithData(data.getData(), data.getSize());
                files.insert(file);
            }
        }
        return files;
    }

    juce::File NewDatabaseFile()
    {
        // Every call makes a new folder (db1, db2 and so on), so no two databases in the run share
        // a file.
        const auto file = m_root.getChildFile("db" + juce::String(++m_databases)).getChildFile("tidemark.db");
        file.getParentDirectory().createDirectory();
        return file;
    }

    td::IdeaDatabase::Locations LocationsFor(const juce::File& databaseFile)
    {
        td::IdeaDatabase::Locations locations;
        locations.databaseFile = databaseFile;
        // Every database built from LocationsFor shares the Ideas and IdeasCache folders under the
        // root. The lambdas return copies of these paths, and nothing here creates the folders.
        const auto ideas = m_root.getChildFile("Ideas");
        const auto cache = m_root.getChildFile("IdeasCache");
        locations.ideasFolder = [ideas] { return ideas; };
        locations.ideasCacheFolder = [cache] { return cache; };
        return locations;
    }

private:
    // The root folder in the temporary directory is named with a random 64-bit hex number, so runs
    // do not collide.
    BenchData()
        : m_root(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("tidemark-bench-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64())))
    {
        m_root.createDirectory();
    }
    // The singleton is destroyed at program exit, which removes every summary and database made
    // during the run.
    ~BenchData() { m_root.deleteRecursively(); }

    juce::File m_root;
    std::map<std::tuple<int, int, int>, std::set<juce::File>> m_summaries;
    int m_databases = 0;
};

// ---------------------------------------------------------------------------
// Full sync

void BM_ParseSummariesOnly(benchmark::State& state)
{
    // This is the baseline for the full syncs: reading and parsing each kind 0 summary with the
    // FullSync defaults, with no database involved. A file counts only when both steps return Ok.
    const auto& files = BenchData::Get().Summaries(static_cast<int>(state.range(0)), 0);
    for (auto _ : state)
    {
        size_t parsed = 0;
        for (const auto& file : files)
        {
            juce::var summary;
            juce::String problem;
            td::TDDatabase::IdeaProperties record;
            if (td::ReadIdeaSummaryFile(file, summary, problem) == td::Ok
                && td::ReadIdeaSummary(summary, td::SummaryDefaults::FullSync, record, problem) == td::Ok)
                ++parsed;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FullSyncCold(benchmark::State& state)
{
    auto& data = BenchData::Get();
    const auto& files = data.Summaries(static_cast<int>(state.range(0)), 0);
    for (auto _ : state)
    {
        // Making the empty database and, below, closing and deleting it are paused, so only
        // DoFullSync into a fresh library is timed.
        state.PauseTiming();
        const auto dbFile = data.NewDatabaseFile();
        auto facade = std::make_unique<td::IdeaDatabase>(data.LocationsFor(dbFile));
        state.ResumeTiming();

        benchmark::DoNotOptimize(facade->DoFullSync(files));

        state.PauseTiming();
        facade.reset();
        dbFile.getParentDirectory().deleteRecursively();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FullSyncUnchanged(benchmark::State& state)
{
    auto& data = BenchData::Get();
    const auto& files = data.Summaries(static_cast<int>(state.range(0)), 0);
    const auto dbFile = data.NewDatabaseFile();
    td::IdeaDatabase facade(data.LocationsFor(dbFile));
    // An untimed first sync fills the library, so every timed sync finds all summaries already
    // stored.
    facade.DoFullSync(files);
    const auto changes = facade.GetTotalChanges();
    for (auto _ : state)
        benchmark::DoNotOptimize(facade.DoFullSync(files));
    // GetTotalChanges is compared across the whole loop, so any write made by the repeated syncs
    // marks the run as failed.
    if (facade.GetTotalChanges() != changes)
        state.SkipWithError("an unchanged sync wrote to the library");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FullSyncAllChanged(benchmark::State& state)
{
    auto& data = BenchData::Get();
    const int count = static_cast<int>(state.range(0));
    // The two sets hold the same ideas under the same file names in separate folders, differing in
    // the variant fields.
    const std::set<juce::File>* sets[] = {&data.Summaries(count, 0), &data.Summaries(count, 1)};
    const auto dbFile = data.NewDatabaseFile();
    td::IdeaDatabase facade(data.LocationsFor(dbFile));
    facade.DoFullSync(*sets[0]);
    // Priming with set 0 and starting at 1 makes every timed sync load the variant that is not
    // stored, so every summary has changed.
    int next = 1;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(facade.DoFullSync(*sets[next]));
        next = 1 - next;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ParseSummariesOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSyncCold)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSyncUnchanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSyncAllChanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Search over 10,000 ideas with 5 tags each

constexpr int kSearchIdeas = 10000;
const char* const kSearchText = "guitar1"; // a name word of some ideas, and tags such as guitar14, guitar104

struct SearchLibrary
{
    // This builds two libraries with the same 10,000 ideas. The facade is synced from summary
    // files, and a CIdeaDatabase on another new file is filled directly from records with
    // SyncAllIdeas. The records are kept for the in-memory scan.
    SearchLibrary()
    {
        auto& data = BenchData::Get();
        facade = std::make_unique<td::IdeaDatabase>(data.LocationsFor(data.NewDatabaseFile()));
        facade->DoFullSync(data.Summaries(kSearchIdeas, 0));
        for (int n = 0; n < kSearchIdeas; ++n)
            records.push_back(MakeIdea(n, 0));
        library = std::make_unique<td::TDDatabase::CIdeaDatabase>(data.NewDatabaseFile());
        bool changed = false;
        library->SyncAllIdeas(records, changed);
    }

    // The library is built on the first Get, before the loop of the first search benchmark, so the
    // setup is untimed; four benchmarks share it.
    static SearchLibrary& Get()
    {
        static SearchLibrary instance;
        return instance;
    }

    std::unique_ptr<td::IdeaDatabase> facade;
    std::unique_ptr<td::TDDatabase::CIdeaDatabase> library;
    std::vector<td::TDDatabase::IdeaProperties> records;
};

void BM_SearchFacade(benchmark::State& state)
{
    auto& search = SearchLibrary::Get();
    size_t found = 0;
    for (auto _ : state)
    {
        std::vector<td::TDDatabase::IdeaProperties> out;
        search.facade->GetAllIdeas(out, td::TDDatabase::IIdeaDatabase::NameAscending, kSearchText);
        // found holds only the last iteration's count, reported as a counter so the four search
        // benchmarks can be compared for agreement.
        found = out.size();
    }
    state.counters["found"] = static_cast<double>(found);
}

void BM_SearchLibrary(benchmark::State& state)
{
    auto& search = SearchLibrary::Get();
    size_t found = 0;
    for (auto _ : state)
    {
        std::vector<td::TDDatabase::IdeaProperties> out;
        // This is the same search without the facade, straight on the library's own database file.
        search.library->GetIdeasForSearchTerm(kSearchText, td::TDDatabase::IIdeaDatabase::NameAscending, out);
        found = out.size();
    }
    state.counters["found"] = static_cast<double>(found);
}

void BM_ListAllLibraryBaseline(benchmark::State& state)
{
    auto& search = SearchLibrary::Get();
    size_t found = 0;
    for (auto _ : state)
    {
        std::vector<td::TDDatabase::IdeaProperties> out;
        // With no search term, this times listing all 10,000 records: the ceiling for any search
        // that returns them.
        search.library->GetAllIdeas(out, td::TDDatabase::IIdeaDatabase::NameAscending);
        found = out.size();
    }
    state.counters["found"] = static_cast<double>(found);
}

bool ContainsIgnoringCase(const std::string& text, const std::string& part)
{
    // Only the ASCII letters A to Z are folded, and other bytes compare as they are; so "Guitar14"
    // contains "guitar1". An empty part matches any non-empty text.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(a) == lower(b); })
           != text.end();
}

void BM_SearchInMemoryBaseline(benchmark::State& state)
{
    auto& search = SearchLibrary::Get();
    const std::string part = kSearchText;
    size_t found = 0;
    for (auto _ : state)
    {
        std::vector<td::TDDatabase::IdeaProperties> out;
        for (const auto& record : search.records)
        {
            bool match = ContainsIgnoringCase(record.name, part);
            // The name is checked first and then each tag, stopping at the first match, so a
            // record is added at most once.
            for (auto it = record.tags.begin(); !match && it != record.tags.end(); ++it)
                match = ContainsIgnoringCase(*it, part);
            // The whole record is copied, as the library calls also return full records.
            if (match)
                out.push_back(record);
        }
        found = out.size();
    }
    state.counters["found"] = static_cast<double>(found);
}

BENCHMARK(BM_SearchFacade)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListAllLibraryBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchInMemoryBaseline)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// 10,000 ideas with 10,000 distinct tags

struct ManyTagsLibrary
{
    // The facade is synced from the kind 1 summaries, with 10,000 distinct labels, and the library
    // reads the same file through its own connection.
    ManyTagsLibrary()
    {
        auto& data = BenchData::Get();
        const auto file = data.NewDatabaseFile();
        facade = std::make_unique<td::IdeaDatabase>(data.LocationsFor(file));
        facade->DoFullSync(data.Summaries(kSearchIdeas, 0, 1));
        library = std::make_unique<td::TDDatabase::CIdeaDatabase>(file); // a second connection to the same file
    }

    static ManyTagsLibrary& Get()
    {
        static ManyTagsLibrary instance;
        return instance;
    }

    std::unique_ptr<td::IdeaDatabase> facade;
    std::unique_ptr<td::TDDatabase::CIdeaDatabase> library;
};

// One idea saved as after an edit: its name and one of its tags change.
void BM_ManyTags_SaveOneIdea(benchmark::State& state)
{
    auto& library = ManyTagsLibrary::Get();
    // In the library, idea 5000 is "rock idea 5000" with label5000, label5003 and label5005.
    // Variant 1 renames it "rock idea 5000 v2" and swaps label5005 for label6006... rather, for
    // label5006. Starting with variant 1 makes every save differ from what is stored.
    const td::TDDatabase::IdeaProperties versions[] = {MakeManyTagsIdea(5000, 1), MakeManyTagsIdea(5000, 0)};
    int next = 0;
    for (auto _ : state)
    {
        if (library.facade->AddOrUpdateIdea(versions[next]) != td::Ok)
            state.SkipWithError("the save failed");
        // The saves persist: after an odd number of iterations, variant 1 stays in the shared
        // library for the benchmarks that follow.
        next = 1 - next;
    }
}

void SearchManyTags(benchmark::State& state, const char* text)
{
    auto& library = ManyTagsLibrary::Get();
    size_t found = 0;
    for (auto _ : state)
    {
        std::vector<td::TDDatabase::IdeaProperties> out;
        if (library.facade->GetAllIdeas(out, td::TDDatabase::IIdeaDatabase::NameAscending, text) != td::Ok)
            state.SkipWithError("the search failed");
        found = out.size();
    }
    state.counters["found"] = static_cast<double>(found);
}

void BM_ManyTags_SearchName(benchmark::State& state)
{
    // This search runs through the facade, so its time includes the facade's work around the
    // library call.
    SearchManyTags(state, "idea 123"); // idea 123 and 1230 to 1239
}

void BM_ManyTags_SearchTag(benchmark::State& state)
{
    // label4567 is idea 4567's own tag. By MakeManyTagsIdea it is also the second tag of idea 652
    // (7 × 652 + 3 = 4567) and the third tag of idea 7274 (13 × 7274 + 5 = 94567).
    SearchManyTags(state, "label4567");
}

// The library's share of a search, without the facade's file checks.
void BM_ManyTags_SearchNameLibraryOnly(benchmark::State& state)
{
    auto& library = ManyTagsLibrary::Get();
    size_t found = 0;
    for (auto _ : state)
    {
        std::vector<td::TDDatabase::IdeaProperties> out;
        // The same name search is issued through the second connection, on the file the facade
        // writes to.
        library.library->GetIdeasForSearchTerm("idea 123", td::TDDatabase::IIdeaDatabase::NameAscending, out);
        found = out.size();
    }
    state.counters["found"] = static_cast<double>(found);
}

// The baseline of the full syncs: read every file and parse it with
// juce::JSON, nothing else.
void BM_ManyTags_ParseJsonOnly(benchmark::State& state)
{
    const auto& files = BenchData::Get().Summaries(kSearchIdeas, 0, 1);
    for (auto _ : state)
    {
        size_t parsed = 0;
        for (const auto& file : files)
        {
            juce::MemoryBlock data;
            file.loadFileAsData(data);
            juce::var summary;
            // The length is size - 1 to drop the NUL byte that Summaries appends after the JSON.
            if (juce::JSON::parse(juce::String::fromUTF8(static_cast<const char*>(data.getData()),
                                                         static_cast<int>(data.getSize()) - 1),
                                  summary)
                    .wasOk())
                ++parsed;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * kSearchIdeas);
}

void BM_ManyTags_FullSyncCold(benchmark::State& state)
{
    auto& data = BenchData::Get();
    const auto& files = data.Summaries(kSearchIdeas, 0, 1);
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto dbFile = data.NewDatabaseFile();
        auto facade = std::make_unique<td::IdeaDatabase>(data.LocationsFor(dbFile));
        state.ResumeTiming();

        benchmark::DoNotOptimize(facade->DoFullSync(files));

        state.PauseTiming();
        facade.reset();
        dbFile.getParentDirectory().deleteRecursively();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSearchIdeas);
}

void BM_ManyTags_FullSyncUnchanged(benchmark::State& state)
{
    auto& data = BenchData::Get();
    const auto& files = data.Summaries(kSearchIdeas, 0, 1);
    td::IdeaDatabase facade(data.LocationsFor(data.NewDatabaseFile()));
    facade.DoFullSync(files);
    const auto changes = facade.GetTotalChanges();
    for (auto _ : state)
        benchmark::DoNotOptimize(facade.DoFullSync(files));
    if (facade.GetTotalChanges() != changes)
        state.SkipWithError("an unchanged sync wrote to the library");
    state.SetItemsProcessed(state.iterations() * kSearchIdeas);
}

// Every sync finds one summary changed (its name and a tag).
void BM_ManyTags_FullSyncOneChanged(benchmark::State& state)
{
    auto& data = BenchData::Get();
    // Kind 1 and kind 2 differ only in idea 0's summary, so each sync after priming with set 0
    // finds exactly one idea changed.
    const std::set<juce::File>* sets[] = {&data.Summaries(kSearchIdeas, 0, 1), &data.Summaries(kSearchIdeas, 0, 2)};
    td::IdeaDatabase facade(data.LocationsFor(data.NewDatabaseFile()));
    facade.DoFullSync(*sets[0]);
    int next = 1;
    for (auto _ : state)
    {
        const auto before = facade.GetTotalChanges();
        benchmark::DoNotOptimize(facade.DoFullSync(*sets[next]));
        // The check runs on every iteration: each sync must raise the total change count, or the
        // run fails.
        if (facade.GetTotalChanges() == before)
            state.SkipWithError("the changed summary was not written");
        next = 1 - next;
    }
    state.SetItemsProcessed(state.iterations() * kSearchIdeas);
}

BENCHMARK(BM_ManyTags_SaveOneIdea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyTags_SearchName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyTags_SearchTag)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyTags_SearchNameLibraryOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyTags_ParseJsonOnly)->Unit(benchmark::kMillisecond);
// Each cold sync builds 10,000 ideas into an empty database, so the run is fixed at two
// iterations.
BENCHMARK(BM_ManyTags_FullSyncCold)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ManyTags_FullSyncUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyTags_FullSyncOneChanged)->Unit(benchmark::kMillisecond);
// ---------------------------------------------------------------------------
// Listing 2,000 ideas beside the same SQL read bare

constexpr int kListedIdeas = 2000;
// Every listed idea receives this tag as well, so a search for it hits all 2000.
const char* const kSharedTag = "session";

struct ListingLibrary
{
    ListingLibrary()
    {
        auto& data = BenchData::Get();
        const auto file = data.NewDatabaseFile();
        const auto root = file.getParentDirectory();
        // This library gets its own Ideas and IdeasCache folders, created under its database's
        // folder, not the shared ones from LocationsFor.
        const auto ideas = root.getChildFile("Ideas");
        const auto cache = root.getChildFile("IdeasCache");
        ideas.createDirectory();
        cache.createDirectory();
        td::IdeaDatabase::Locations locations;
        locations.databaseFile = file;
        locations.ideasFolder = [ideas] { return ideas; };
        locations.ideasCacheFolder = [cache] { return cache; };
        facade = std::make_unique<td::IdeaDatabase>(locations);

        std::vector<td::TDDatabase::IdeaProperties> records;
        for (int n = 0; n < kListedIdeas; ++n)
        {
            auto idea = MakeIdea(n, 0);
            idea.tags.insert(kSharedTag);
            // Each idea gets a folder named by its uuid, holding its document under idea.filename.
            const auto folder = ideas.getChildFile(juce::String(idea.uuid));
            folder.createDirectory();
            folder.getChildFile(juce::String(idea.filename)).replaceWithText("document");
            // Even n get a cloud summary file in the cache: 1000 of the 2000 ideas.
            if (n % 2 == 0)
                cache.getChildFile(juce::String(idea.uuid) + "_cloud.json").replaceWithText("{}");
            records.push_back(std::move(idea));
        }
        // The ideas are saved one at a time through the facade, all inside the untimed
        // constructor.
        for (const auto& record : records)
            facade->AddOrUpdateIdea(record);

        // The statements the facade's library runs for a listing and for the
        // tag search, as text and bound values.
        td::TDDatabase::CIdeaDatabase library(file);
        // seen is captured by reference. The observer is removed before library and seen go out of
        // scope at the end of the constructor.
        std::vector<td::SQLiteWrapper::SqlStatement> seen;
        library.GetConnection().SetStatementObserver(
            [&seen](const td::SQLiteWrapper::SqlStatement& statement) { seen.push_back(statement); });
        std::vector<td::TDDatabase::IdeaProperties> out;
        library.GetAllIdeas(out, td::TDDatabase::IIdeaDatabase::NameAscending);
        // The last statement each call runs is taken as the one that reads the records. If none
        // was seen, the statement stays empty and ListBesideBareSql skips.
        if (!seen.empty())
            listAll = seen.back();
        seen.clear();
        out.clear();
        library.GetIdeasForSearchTerm(kSharedTag, td::TDDatabase::IIdeaDatabase::NameAscending, out);
        if (!seen.empty())
            searchTag = seen.back();
        library.GetConnection().SetStatementObserver(nullptr);

        // The bare connection is opened read-only. On failure bare is left null, which both
        // ReadBare and ListBesideBareSql check.
        if (sqlite3_open_v2(file.getFullPathName().toRawUTF8(), &bare, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            bare = nullptr;
    }

    ~ListingLibrary()
    {
        if (bare != nullptr)
            sqlite3_close(bare);
    }

    static ListingLibrary& Get()
    {
        static ListingLibrary instance;
        return instance;
    }

    // The statement stepped with SQLite's own calls into records, one per
    // idea with its tags (the rows of one idea arrive together, as the
    // facade's statement orders them).
    bool ReadBare(const td::SQLiteWrapper::SqlStatement& statement, std::vector<td::TDDatabase::IdeaProperties>& out)
    {
        sqlite3_stmt* stmt = nullptr;
        // The statement is prepared anew on every call, so preparation is counted in the bare
        // time, as is the binding.
        if (bare == nullptr || sqlite3_prepare_v2(bare, statement.m_text.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return false;
        int index = 1;
        for (const auto& value : statement.m_values)
        {
            const auto text = td::SQLiteWrapper::ToStr(value);
            // Every value is bound as text. SQLITE_TRANSIENT makes SQLite copy it, because text is
            // destroyed at the end of each loop pass.
            sqlite3_bind_text(stmt, index++, text.c_str(), -1, SQLITE_TRANSIENT);
        }
        // A NULL column reads as an empty string.
        auto text = [stmt](int column) {
            const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            return std::string(chars != nullptr ? chars : "");
        };
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        {
            const auto id = sqlite3_column_int64(stmt, 0);
            const int columns = sqlite3_column_count(stmt);
            // A new record starts whenever the id in column 0 changes. An idea whose six tags
            // arrive as six consecutive rows becomes one record with six tags.
            if (out.empty() || out.back().id != id)
            {
                auto& record = out.emplace_back();
                record.id = id;
                record.uuid = text(1);
                record.filename = text(2);
                record.name = text(3);
                record.notes = text(4);
                record.color = sqlite3_column_int(stmt, 5);
                record.track_count = static_cast<uint32_t>(sqlite3_column_int64(stmt, 6));
                record.duration = sqlite3_column_double(stmt, 7);
                record.tempo = sqlite3_column_double(stmt, 8);
                record.time_sig_top = static_cast<uint32_t>(sqlite3_column_int(stmt, 9));
                record.time_sig_bottom = static_cast<uint32_t>(sqlite3_column_int(stmt, 10));
                record.mod_time = sqlite3_column_int64(stmt, 11);
                record.creation_time = sqlite3_column_int64(stmt, 12);
                record.icon = text(13);
                record.times_saved = sqlite3_column_int(stmt, 14);
            }
            // The tag comes from the last column, whatever the column count. Empty or NULL tags
            // are skipped, so an idea without tags still yields a record.
            auto tag = text(columns - 1);
            if (!tag.empty())
                out.back().tags.insert(std::move(tag));
        }
        sqlite3_finalize(stmt);
        // The result is true only when stepping ran to the end; an error stops the loop with some
        // other code.
        return rc == SQLITE_DONE;
    }

    std::unique_ptr<td::IdeaDatabase> facade;
    td::SQLiteWrapper::SqlStatement listAll;
    td::SQLiteWrapper::SqlStatement searchTag;
    sqlite3* bare = nullptr;
};

// The CPU time of the calling thread (its system time included: the file
// look-ups are work the listing does), which a busy machine does not inflate
// as it does the time on the clock.
double ThreadSeconds()
{
    timespec now {};
    // This is the POSIX per-thread CPU clock, combined from seconds and nanoseconds.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Alternates the facade's call and the bare read, timing each on its own in
// the thread's CPU time; the reported time is the facade's, "bare_ms" the
// bare read's and "ratio" the one over the other.
void ListBesideBareSql(benchmark::State& state, const std::string& search)
{
    auto& listing = ListingLibrary::Get();
    // An empty search uses the listing statement, and any other search uses the tag-search
    // statement captured in the constructor.
    const auto& statement = search.empty() ? listing.listAll : listing.searchTag;
    if (statement.m_text.empty() || listing.bare == nullptr)
    {
        state.SkipWithError("the library's statement or the bare connection is missing");
        return;
    }
    double facadeSeconds = 0.0;
    double bareSeconds = 0.0;
    size_t listed = 0;
    size_t local = 0;
    for (auto _ : state)
    {
        std::vector<td::TDDatabase::IdeaProperties> viaFacade;
        std::vector<td::TDDatabase::IdeaProperties> viaBare;
        // The facade call and the bare read run back to back in each iteration, so both see the
        // same machine state, and each is timed separately.
        const double start = ThreadSeconds();
        const auto result = listing.facade->GetAllIdeas(viaFacade, td::TDDatabase::IIdeaDatabase::NameAscending, search);
        const double middle = ThreadSeconds();
        const bool bareOk = listing.ReadBare(statement, viaBare);
        const double end = ThreadSeconds();
        const double facadeTime = middle - start;
        facadeSeconds += facadeTime;
        bareSeconds += end - middle;
        // With UseManualTime, only the facade's time becomes the benchmark's reported time.
        state.SetIterationTime(facadeTime);
        // Only the result sizes are compared between the two reads, not their contents.
        if (result != td::Ok || !bareOk || viaFacade.size() != viaBare.size())
        {
            state.SkipWithError("the facade and the bare read disagree");
            return;
        }
        listed = viaFacade.size();
        // This counts the records the facade marks as local.
        local = static_cast<size_t>(std::count_if(viaFacade.begin(), viaFacade.end(),
                                                  [](const auto& record) { return record.isLocal; }));
    }
    // After the loop, 2000 ideas must be listed and all of them must be local, since every idea
    // has its document on disk.
    if (listed != static_cast<size_t>(kListedIdeas) || local != listed)
        state.SkipWithError("not every idea was listed as on this device");
    const double n = static_cast<double>(state.iterations());
    state.counters["found"] = static_cast<double>(listed);
    // bare_ms is the average per iteration. ratio is facade over bare: for example, 6 ms against 4
    // ms gives 1.5, the limit of the stated goal.
    state.counters["bare_ms"] = bareSeconds * 1000.0 / n;
    state.counters["ratio"] = bareSeconds > 0.0 ? facadeSeconds / bareSeconds : 0.0;
}

void BM_ListAll2000_VsBareSql(benchmark::State& state)
{
    // {} is an empty std::string, which selects the listing statement and passes no search term.
    ListBesideBareSql(state, {});
}

void BM_SearchTag2000Hits_VsBareSql(benchmark::State& state)
{
    ListBesideBareSql(state, kSharedTag);
}

// These use manual time, so the reported time is the facade's alone, as given to SetIterationTime.
BENCHMARK(BM_ListAll2000_VsBareSql)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_SearchTag2000Hits_VsBareSql)->Unit(benchmark::kMillisecond)->UseManualTime();
} // namespace
