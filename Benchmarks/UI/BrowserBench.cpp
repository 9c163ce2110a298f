// The IdeaSpace browser over a library of 10,000 ideas (ms):
// - opening: a browser made, given the controller, sized to 1024 x 700 and
//   filled from the library (query, sort, first screen of tiles);
// - a search keystroke: the text reaching the browser (the query waits for
//   the typing to pause);
// - the search the pause then runs: the query and the new first screen;
// - a reload that finds the list unchanged (after every library change);
// - a scroll step of 30 pixels through the list.
// The goal for a keystroke, and for the search it leads to, is one frame:
// below 16 ms. The library's own listing and search are measured beside
// them, since opening, reloading and searching wait for them.

#include "Core/IAppConfig.h"
#include "Database/IdeaDatabase.h"
#include "UI/Browser/BrowserModel.h"
#include "UI/Browser/IdeaSpaceComponent.h"
#include "UI/Browser/NullController.h"
#include "UI/Main/TidemarkLookAndFeel.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

namespace
{
const char* const kWords[] = { "riff", "groove", "verse", "chorus", "bridge", "hook", "loop", "pad", "demo", "jam" };

class Controller : public td::test::browser::NullController
{
public:
    td::IDatabaseController* database = nullptr;
    td::IDatabaseController* GetDatabaseController() override { return database; }
};

struct World
{
    World()
    {
        // Settings and files of the run stay in a folder of their own.
        home = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("td_browser_bench_" + juce::Uuid().toString());
        home.getChildFile("config").createDirectory();
        ::setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv("XDG_CONFIG_HOME", home.getChildFile("config").getFullPathName().toRawUTF8(), 1);
        auto* config = td::IAppConfig::GetInstance();
        config->Initialise();
        config->SetIdeasFolder(home.getChildFile("ideas").getFullPathName().toStdString());
        config->SetIdeaSpaceSort(td::browser::kNameAZ);

        td::IdeaDatabase::Locations locations;
        locations.databaseFile = home.getChildFile("library.db");
        const auto ideas = home.getChildFile("ideas");
        locations.ideasFolder = [ideas] { return ideas; };
        locations.ideasCacheFolder = [this] { return home.getChildFile("cache"); };
        database = std::make_unique<td::IdeaDatabase>(locations);
        for (int n = 0; n < 10000; ++n)
        {
            td::TDDatabase::IdeaProperties idea;
            char uuid[40];
            std::snprintf(uuid, sizeof(uuid), "%032x", n + 1);
            idea.uuid = uuid;
            idea.filename = idea.uuid + ".td";
            idea.name = std::string(kWords[n % 10]) + " " + std::to_string(n);
            idea.color = td::browser::RecordFromColour(td::browser::GetIdeaColours()[(size_t) n % 9]);
            idea.mod_time = 1700000000000LL + n * 60000LL;
            idea.creation_time = idea.mod_time;
            idea.icon = "01-music.png";
            idea.tags = { kWords[(n + 3) % 10] };
            database->AddOrUpdateIdea(idea);
        }
        controller.database = database.get();
    }
    ~World()
    {
        database.reset();
        td::IAppConfig::GetInstance()->Shutdown();
        home.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI init;
    td::TidemarkLookAndFeelUser look;
    juce::File home;
    std::unique_ptr<td::IdeaDatabase> database;
    Controller controller;
};

World& GetWorld()
{
    static World world;
    return world;
}

std::unique_ptr<td::IdeaSpaceComponent> Open(World& world)
{
    auto browser = std::make_unique<td::IdeaSpaceComponent>();
    browser->SetController(&world.controller);
    browser->setSize(1024, 700);
    browser->UpdateIdeaSpace(td::IdeaSpaceComponent::Refresh::Reload);
    return browser;
}

void BM_BrowserOpen(benchmark::State& state)
{
    auto& world = GetWorld();
    for (auto _ : state)
    {
        auto browser = Open(world);
        benchmark::DoNotOptimize(browser->GetTiles().size());
    }
    state.counters["ideas"] = 10000;
}

void BM_BrowserSearchKeystroke(benchmark::State& state)
{
    auto& world = GetWorld();
    auto browser = Open(world);
    auto& box = browser->GetHeader().m_searchBox;
    int n = 0;
    for (auto _ : state)
    {
        // What a key press does: the header reports the text, the browser
        // keeps it and restarts the pause timer.
        box.setText(n++ % 2 == 0 ? "ch" : "cho", false);
        browser->SearchChanged(box.getText().toStdString());
    }
}

void BM_BrowserSearchQuery(benchmark::State& state)
{
    auto& world = GetWorld();
    auto browser = Open(world);
    const char* const texts[] = { "chorus 12", "riff 7", "groove", "bridge 99" };
    int n = 0;
    for (auto _ : state)
    {
        browser->SearchChanged(texts[n++ % 4]);
        browser->timerCallback(td::IdeaSpaceComponent::kSearchTimer);
        benchmark::DoNotOptimize(browser->GetListedIdeas().size());
    }
}

void BM_BrowserUnchangedReload(benchmark::State& state)
{
    auto& world = GetWorld();
    auto browser = Open(world);
    for (auto _ : state)
        browser->UpdateIdeaSpace(td::IdeaSpaceComponent::Refresh::Reload);
}

// Baselines: the library's own listing and search, which the browser's
// open, reload and search wait for.
void BM_LibraryListAll(benchmark::State& state)
{
    auto& world = GetWorld();
    for (auto _ : state)
    {
        std::vector<td::TDDatabase::IdeaProperties> list;
        world.database->GetAllIdeas(list, td::TDDatabase::IIdeaDatabase::NameAscending, "");
        benchmark::DoNotOptimize(list.size());
    }
}

void BM_LibrarySearch(benchmark::State& state)
{
    auto& world = GetWorld();
    const char* const texts[] = { "chorus 12", "riff 7", "groove", "bridge 99" };
    int n = 0;
    for (auto _ : state)
    {
        std::vector<td::TDDatabase::IdeaProperties> list;
        world.database->GetAllIdeas(list, td::TDDatabase::IIdeaDatabase::NameAscending, texts[n++ % 4]);
        benchmark::DoNotOptimize(list.size());
    }
}

void BM_BrowserScrollStep(benchmark::State& state)
{
    auto& world = GetWorld();
    auto browser = Open(world);
    int direction = 30;
    for (auto _ : state)
    {
        browser->ScrollBy(direction);
        if (browser->GetTiles().back()->m_strName == browser->GetListedIdeas().back().name)
            direction = -30;
        else if (browser->GetTiles().front()->m_strName == browser->GetListedIdeas().front().name)
            direction = 30;
    }
}
} // namespace

BENCHMARK(BM_BrowserOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserSearchKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserSearchQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserUnchangedReload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowserScrollStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryListAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibrarySearch)->Unit(benchmark::kMillisecond);
