// The IdeaSpace browser against a library in a temporary folder: layout at
// several widths, categories, search, reloads, scrolling, sync marks,
// opening ideas and the header.

#include "UI/Browser/BrowserFixture.h"
#include "UI/Browser/BrowserModel.h"
#include "UI/Main/Palette.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

namespace
{
using namespace td::test::ui;
using namespace td::test::browser;
using td::IdeaSpaceComponent;
using Refresh = IdeaSpaceComponent::Refresh;

// Uses the shared fixture unchanged, so every test gets the library, the fakes and the ordered
// teardown.
class BrowserIdeaSpace : public BrowserFixture
{
};

// Nothing to show says so: an empty library, and a search that matches
// nothing, each show one short line under the header and nothing else.
TEST_F(BrowserIdeaSpace, EmptyLibraryAndASearchWithoutMatchSaySo)
{
    struct Case
    {
        const char* name;
        bool withIdea;
        const char* search;
        const char* says;
    };
    const Case cases[] = { { "browser_empty", false, "", "No ideas yet" },
                           { "browser_search_no_match", true, "zzz", "No idea matches \"zzz\"" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case builds a new browser. The second case adds an idea, so its empty list comes
        // from the search and not from the library.
        if (c.withIdea)
            library->Add("Bass line");
        MakeBrowser(600, 400);
        OnUi([&] {
            browser->GetHeader().m_searchBox.setText(c.search, true);
        });
        // The text change is posted, so messages are drained before the search is run.
        FlushMessages();
        OnUi([&] {
            // The query runs only when the search timer fires, so the callback is called directly
            // instead of waiting for the timer.
            browser->timerCallback(IdeaSpaceComponent::kSearchTimer);
            EXPECT_TRUE(browser->GetTiles().empty());
            EXPECT_TRUE(browser->GetEmptyStateText().startsWith(c.says)) << browser->GetEmptyStateText();
            auto image = Render(*browser);
            WritePng(image, c.name);
            // The line is drawn in the text colour right under the header,
            // and nothing else is below it.
            const int top = browser->GetHeader().getBottom();
            // More than 20 near-text-colour pixels in the 90-pixel band under the header show the
            // message line. From 100 pixels below the header down to the bottom, the image must be
            // one colour.
            EXPECT_GT(CountPixels(image, { 0, top, 600, 90 }, [](juce::Colour p) { return IsNear(p, td::kColorText, 40); }),
                      20);
            EXPECT_TRUE(IsUniform(image.getClippedImage({ 0, top + 100, 600, 400 - top - 100 })));
        });
    }
    // With tiles there is nothing to say.
    OnUi([&] {
        // After both cases the browser holds the idea added in the second case, so cancelling and
        // rerunning the search lists a tile.
        browser->GetHeader().CancelSearch();
        browser->timerCallback(IdeaSpaceComponent::kSearchTimer);
        EXPECT_FALSE(browser->GetTiles().empty());
        EXPECT_TRUE(browser->GetEmptyStateText().isEmpty());
    });
}

// A library that cannot be opened (the program started on a full disk) is
// not shown as an empty one: the page says what happened and that the ideas
// are still there, and tries the library again until it opens; then it
// lists what the library holds.
TEST_F(BrowserIdeaSpace, ALibraryThatCannotBeOpenedSaysSoAndIsTriedUntilItOpens)
{
    // Replaces the fixture's library with an unopenable one and points the controller at its
    // database before any browser is made.
    library = std::make_unique<TempLibrary>(true);
    controller.database = &library->Database();
    ASSERT_FALSE(library->Database().HasLibrary());
    // Each width gets a new browser. The message must fit whole even 220 pixels wide.
    for (int width : { 600, 360, 220 })
    {
        SCOPED_TRACE(width);
        MakeBrowser(width, 400);
        OnUi([&] {
            EXPECT_TRUE(browser->IsLibraryUnavailable());
            EXPECT_TRUE(browser->isTimerRunning(IdeaSpaceComponent::kLibraryTimer));
            EXPECT_TRUE(browser->GetEmptyStateText().startsWith("The idea library could not be opened"))
                << browser->GetEmptyStateText();
            // The whole text fits the page at its width: no line is cut.
            juce::GlyphArrangement lines;
            // The room is the page below the header less 30 pixels. The text is laid out at 17
            // pixels in the width less 40, with the browser's own line limit. Example: at width
            // 220 the lines are 180 wide.
            const float room = float(400 - browser->GetHeader().getBottom() - 30);
            lines.addFittedText(juce::Font(17.0f), browser->GetEmptyStateText(), 0, 0, float(width - 40), room,
                                juce::Justification::centredTop, IdeaSpaceComponent::kEmptyStateLines, 1.0f);
            EXPECT_FALSE(lines.getBoundingBox(0, -1, true).isEmpty());
            EXPECT_LE(lines.getBoundingBox(0, -1, true).getBottom(), room);
            juce::String drawn;
            // Comparing the non-space glyphs with the text stripped of spaces catches any word
            // that addFittedText dropped or replaced with an ellipsis.
            for (int i = 0; i < lines.getNumGlyphs(); ++i)
                if (!lines.getGlyph(i).isWhitespace())
                    drawn += juce::String::charToString(lines.getGlyph(i).getCharacter());
            EXPECT_EQ(drawn, browser->GetEmptyStateText().removeCharacters(" "))
                << "every word is drawn, none replaced by an ellipsis";
            WritePng(Render(*browser), "browser_library_unavailable_" + juce::String(width));
            // Tried again while it still cannot be opened: no change.
            browser->timerCallback(IdeaSpaceComponent::kLibraryTimer);
            EXPECT_TRUE(browser->IsLibraryUnavailable());
        });
    }

    // Unblock turns the blocking file into a folder. One library timer tick then opens the library
    // and stops the timer. Messages are drained before the check.
    library->Unblock();
    OnUi([&] { browser->timerCallback(IdeaSpaceComponent::kLibraryTimer); });
    FlushMessages();
    OnUi([&] {
        EXPECT_TRUE(library->Database().HasLibrary());
        EXPECT_FALSE(browser->IsLibraryUnavailable());
        EXPECT_FALSE(browser->isTimerRunning(IdeaSpaceComponent::kLibraryTimer));
        EXPECT_TRUE(browser->GetEmptyStateText().startsWith("No ideas yet")) << browser->GetEmptyStateText();
    });
    // An idea added after the browser exists reaches it through the library's notification,
    // without an explicit reload.
    library->Add("Bass line");
    FlushMessages();
    EXPECT_EQ(TileNames(), std::vector<std::string>{ "Bass line" });
}

TEST_F(BrowserIdeaSpace, TilesFlowIntoRowsAtEveryWidth)
{
    // Twelve ideas named "Idea 10" to "Idea 21", with colour indexes 0 to 11 wrapped by the
    // palette.
    for (int i = 0; i < 12; ++i)
        library->Add("Idea " + std::to_string(10 + i), i);
    // The widths range from narrower than two tiles to wide. The 1400-pixel height keeps all 12
    // tiles laid out at each width.
    for (int width : { 200, 340, 500, 800, 1250 })
    {
        MakeBrowser(width, 1400);
        OnUi([&] {
            const auto area = browser->GetTileArea();
            const auto& tiles = browser->GetTiles();
            ASSERT_EQ(tiles.size(), 12u) << width;
            int rows = 0;
            for (size_t i = 0; i < tiles.size(); ++i)
            {
                const auto b = tiles[i]->getBounds();
                // Tiles are at least 80 wide, or one pixel less than the area when the area is
                // narrower. Each is 80 high, and rows start on a 100-pixel pitch from the area's
                // top.
                EXPECT_GE(b.getWidth(), std::min(80, area.getWidth() - 1));
                EXPECT_EQ(b.getHeight(), 80);
                EXPECT_GE(b.getX(), area.getX());
                EXPECT_LE(b.getRight(), area.getRight()) << width;
                EXPECT_EQ((b.getY() - area.getY()) % 100, 0);
                if (i == 0 || b.getY() != tiles[i - 1]->getY())
                {
                    ++rows;
                    EXPECT_EQ(b.getX(), area.getX());
                }
                else
                {
                    // Within a row, each tile starts 20 pixels after the previous tile's right
                    // edge.
                    EXPECT_EQ(b.getX(), tiles[i - 1]->getRight() + 20);
                }
            }
            const int w = tiles[0]->getWidth();
            // The expected row count comes from the first tile's width. Example: a 500-wide area
            // with 80-wide tiles fits (500 + 20) / (80 + 20) = 5 per row, so 12 ideas need 3 rows.
            const int perRow = std::max(1, (area.getWidth() + 20) / (w + 20));
            EXPECT_EQ(rows, (12 + perRow - 1) / perRow) << width;
            WritePng(Render(*browser), "browser_12_ideas_" + juce::String(width));
        });
    }
}

TEST_F(BrowserIdeaSpace, CategoriesStartRowsAndLabelByFirstCharacter)
{
    // Two names differ only in the case of their first letter. A leading digit and the two escaped
    // UTF-8 names each start other categories.
    for (const char* name : { "apple", "Avocado", "banana", "7 up", "\xc3\xa9t\xc3\xa9", "\xc3\xa0 propos" })
        library->Add(name);
    MakeBrowser(900, 600);
    OnUi([this] {
        std::map<std::string, int> rowOf;
        std::set<std::string> labels;
        for (const auto& tile : browser->GetTiles())
        {
            rowOf[tile->m_strName] = tile->getY();
            labels.insert(browser->GetCategoryName(tile->m_nCategory));
        }
        // apple and Avocado share a row, and their label is the upper-case "A". Every new category
        // starts a new row.
        EXPECT_EQ(rowOf["apple"], rowOf["Avocado"]);
        EXPECT_NE(rowOf["apple"], rowOf["banana"]);
        EXPECT_NE(rowOf["\xc3\xa9t\xc3\xa9"], rowOf["\xc3\xa0 propos"]);
        EXPECT_TRUE(labels.count("A"));
        EXPECT_TRUE(labels.count("B"));
        EXPECT_TRUE(labels.count("7"));
        EXPECT_TRUE(labels.count("\xc3\x89"));
        EXPECT_TRUE(labels.count("\xc3\x80"));
        auto image = Render(*browser);
        WritePng(image, "browser_categories");
        // Labels are drawn in the category column.
        EXPECT_GT(CountPixels(image, { 0, 57, 40, 500 }, [](juce::Colour c) { return IsNear(c, td::kColorText, 60); }), 20);
    });
}

// Every month's label (and every first letter) shows whole in the column
// left of the tiles: its text at the label font fits the label's box, the
// box lies in the column, and what is drawn stays inside the column.
TEST_F(BrowserIdeaSpace, MonthAndLetterLabelsFitTheirColumn)
{
    // juce::Time takes a zero-based month, so 0 to 11 gives one idea modified mid-month in each
    // month of one year.
    for (int month = 0; month < 12; ++month)
        library->Add("Idea " + std::to_string(month), 1,
                     juce::Time(2026, month, 15, 12, 0, 0, 0, true).toMilliseconds());
    MakeBrowser(900, 1800);
    OnUi([this] {
        // Sort choice 1 is expected to show one label per month, 12 in all.
        browser->GetHeader().ApplySortChoice(1);
        const auto font = IdeaSpaceComponent::GetCategoryLabelFont();
        // The box must lie inside the category column and be at least as tall as the font, which
        // stays 14 or more.
        const auto box = IdeaSpaceComponent::GetCategoryLabelBox(100);
        EXPECT_GE(box.getX(), 0);
        EXPECT_LE(box.getRight(), IdeaSpaceComponent::kCategoryColumn);
        EXPECT_GE(box.getHeight(), (int) std::ceil(font.getHeight()));
        EXPECT_GE(font.getHeight(), 14.0f) << "still readable";
        std::set<std::string> shown;
        for (const auto& tile : browser->GetTiles())
            shown.insert(browser->GetCategoryName(tile->m_nCategory));
        EXPECT_EQ(shown.size(), 12u);
        for (const auto& name : shown)
            EXPECT_LE(font.getStringWidthFloat(juce::String(name)), (float) box.getWidth()) << name;
        // Every capital letter must fit the same box, since letter sorts use this column too.
        for (int letter = 'A'; letter <= 'Z'; ++letter)
            EXPECT_LE(font.getStringWidthFloat(juce::String::charToString((juce::juce_wchar) letter)),
                      (float) box.getWidth());
        const auto image = Render(*browser);
        WritePng(image, "browser_month_labels");
        // The labels' ink lies left of the column's edge with a pixel to spare.
        const auto column = juce::Rectangle<int>(0, 57, IdeaSpaceComponent::kCategoryColumn, 1700);
        const auto ink = [](juce::Colour c) { return IsNear(c, td::kColorText, 60); };
        EXPECT_GT(CountPixels(image, column, ink), 12 * 20);
        // The two pixel columns just left of kCategoryColumn must hold no text-coloured ink.
        EXPECT_EQ(CountPixels(image, column.withLeft(IdeaSpaceComponent::kCategoryColumn - 2).withWidth(2), ink), 0);
    });
}

TEST_F(BrowserIdeaSpace, ANameWiderThanTheAreaGetsARowOfItsOwn)
{
    library->Add("a short one");
    // A 120-character name cannot fit a 300-wide browser. Its tile spans the area's width less one
    // and starts its own row.
    library->Add(std::string(120, 'w'));
    library->Add("another short");
    MakeBrowser(300, 600);
    OnUi([this] {
        const auto area = browser->GetTileArea();
        for (const auto& tile : browser->GetTiles())
            if (tile->m_strName.size() == 120)
            {
                EXPECT_EQ(tile->getWidth(), area.getWidth() - 1);
                EXPECT_EQ(tile->getX(), area.getX());
            }
        WritePng(Render(*browser), "browser_wide_name");
    });
}

TEST_F(BrowserIdeaSpace, SortOrdersAndColourSortHaveNoLabels)
{
    for (int i = 0; i < 9; ++i)
        library->Add("Idea " + std::to_string(i), i, 1700000000000LL + (9 - i) * 86400000LL);
    MakeBrowser(1300, 700);
    struct Case
    {
        int sort;
        std::string first;
    };
    // Sorts 5 and 2 put Idea 0 first, while 6 and 1 put Idea 8 first. Each choice is also saved as
    // the configured sort.
    const Case cases[] = { { 5, "Idea 0" }, { 6, "Idea 8" }, { 1, "Idea 8" }, { 2, "Idea 0" } };
    for (const auto& c : cases)
    {
        OnUi([&] {
            browser->GetHeader().ApplySortChoice(c.sort);
            EXPECT_EQ(browser->GetSort(), c.sort);
            EXPECT_EQ(td::IAppConfig::GetInstance()->GetIdeaSpaceSort(), c.sort);
            ASSERT_FALSE(browser->GetTiles().empty());
            EXPECT_EQ(browser->GetTiles().front()->m_strName, c.first) << c.sort;
        });
    }
    OnUi([this] {
        // Sort 7 orders by colour. The first and last colours listed are checked, and no tile gets
        // a category label.
        browser->GetHeader().ApplySortChoice(7);
        const auto& listed = browser->GetListedIdeas();
        ASSERT_EQ(listed.size(), 9u);
        EXPECT_EQ(td::browser::ColourFromRecord(listed.front().color), juce::Colour(224, 33, 126));
        EXPECT_EQ(td::browser::ColourFromRecord(listed.back().color), juce::Colour(200, 200, 200));
        for (const auto& tile : browser->GetTiles())
            EXPECT_EQ(browser->GetCategoryName(tile->m_nCategory), "");
        // Choosing the current sort reports nothing: no query runs.
        const int queries = browser->GetQueryCount();
        // Choosing 0 after 7 also runs no query.
        browser->GetHeader().ApplySortChoice(7);
        browser->GetHeader().ApplySortChoice(0);
        EXPECT_EQ(browser->GetQueryCount(), queries);
    });
}

TEST_F(BrowserIdeaSpace, SearchRunsOneQueryForTheLastTextAndFindsTags)
{
    library->Add("Bass line");
    // This idea's name lacks "bass" but its tag has it, so its match must come from the tags.
    library->Add("Chorus idea", 2, 0, 0, true, { "bass" });
    library->Add("Verse");
    MakeBrowser(800, 600);
    const int queries = OnUi([this] { return browser->GetQueryCount(); });
    // Typed text reaches the header through the editor's posted change messages.
    for (const char* text : { "b", "ba", "bass" })
    {
        OnUi([&] { browser->GetHeader().m_searchBox.setText(text, true); });
        FlushMessages();
    }
    OnUi([&] {
        // Three texts were typed but no query has run yet. The timer waits 500 ms, and one tick
        // runs a single query for the last text.
        EXPECT_EQ(browser->GetQueryCount(), queries);
        EXPECT_TRUE(browser->isTimerRunning(IdeaSpaceComponent::kSearchTimer));
        EXPECT_EQ(browser->getTimerInterval(IdeaSpaceComponent::kSearchTimer), 500);
        browser->timerCallback(IdeaSpaceComponent::kSearchTimer);
        EXPECT_EQ(browser->GetQueryCount(), queries + 1);
        EXPECT_FALSE(browser->isTimerRunning(IdeaSpaceComponent::kSearchTimer));
        EXPECT_EQ(browser->GetSearchText(), "bass");
        std::set<std::string> names;
        for (const auto& r : browser->GetListedIdeas())
            names.insert(r.name);
        EXPECT_EQ(names, (std::set<std::string> { "Bass line", "Chorus idea" }));
        WritePng(Render(*browser), "browser_searching");

        // Escape clears the box, hides the cancel button, reports one empty text.
        EXPECT_TRUE(browser->GetHeader().m_cancelSearchButton.isVisible());
        browser->GetHeader().CancelSearch();
        EXPECT_FALSE(browser->GetHeader().m_cancelSearchButton.isVisible());
        EXPECT_EQ(browser->GetSearchText(), "");
        // The list returns to all three ideas only after the search timer fires again.
        browser->timerCallback(IdeaSpaceComponent::kSearchTimer);
        EXPECT_EQ(browser->GetListedIdeas().size(), 3u);
    });
}

TEST_F(BrowserIdeaSpace, AnUnchangedReloadKeepsTilesAndAChangedOneRebuilds)
{
    for (int i = 0; i < 40; ++i)
        library->Add("Idea " + std::to_string(100 + i));
    MakeBrowser(500, 400);
    OnUi([this] {
        // Scrolling first shows that an unchanged reload keeps both the same tile objects and the
        // scroll offset.
        browser->ScrollBy(150);
        const auto* first = browser->GetTiles().front().get();
        const int y = first->getY();
        browser->UpdateIdeaSpace(Refresh::Reload);
        EXPECT_EQ(browser->GetTiles().front().get(), first);
        EXPECT_EQ(browser->GetTiles().front()->getY(), y);
    });
    // This name sorts before all others under the fixture's sort, so the reload changes the
    // listing. The tiles are rebuilt from the top and the old ones are retired.
    library->Add("Aaa new");
    OnUi([this] {
        browser->UpdateIdeaSpace(Refresh::Reload);
        EXPECT_EQ(browser->GetTiles().front()->m_strName, "Aaa new");
        EXPECT_EQ(browser->GetTiles().front()->getY(), browser->GetTileArea().getY());
        EXPECT_GT(IdeaSpaceComponent::GetRetiredTileCount(), 0u);
    });
    // The retired tiles are deleted a little later.
    EXPECT_TRUE(WaitFor([] { return IdeaSpaceComponent::GetRetiredTileCount() == 0; }));
}

TEST_F(BrowserIdeaSpace, ScrollingStopsAtBothEnds)
{
    for (int i = 0; i < 60; ++i)
        library->Add("Idea " + std::to_string(100 + i));
    MakeBrowser(500, 400);
    OnUi([this] {
        const auto area = browser->GetTileArea();
        // A wheel event with a zero delta moves the content up by 30.
        const int y0 = browser->GetTiles().front()->getY();
        juce::MouseWheelDetails wheel {};
        browser->mouseWheelMove(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0, 0, 0, 0, 0,
                                                 browser.get(), browser.get(), juce::Time(), {}, juce::Time(), 0, false),
                                wheel);
        EXPECT_EQ(browser->GetTiles().front()->getY(), y0 - 30);
        // Up beyond the top: the first row stops at the area's top.
        browser->ScrollBy(-500);
        EXPECT_EQ(browser->GetTiles().front()->getY(), area.getY());
        EXPECT_EQ(browser->GetTiles().front()->m_strName, "Idea 100");
        // Down to the end: the last tile's bottom stops at the area's bottom.
        for (int i = 0; i < 100; ++i)
            browser->ScrollBy(45);
        EXPECT_EQ(browser->GetTiles().back()->m_strName, "Idea 159");
        EXPECT_EQ(browser->GetTiles().back()->getBottom(), area.getBottom());
        // Only tiles meeting the area exist.
        for (const auto& tile : browser->GetTiles())
            EXPECT_TRUE(tile->getBounds().intersects(area));
        // And back up to the first.
        for (int i = 0; i < 100; ++i)
            browser->ScrollBy(-45);
        EXPECT_EQ(browser->GetTiles().front()->m_strName, "Idea 100");
        EXPECT_EQ(browser->GetTiles().front()->getY(), area.getY());
    });
}

TEST_F(BrowserIdeaSpace, AShortListDoesNotScroll)
{
    library->Add("Only one");
    MakeBrowser(500, 400);
    OnUi([this] {
        const int y = browser->GetTiles().front()->getY();
        // One tile is shorter than the area, so scrolling either way leaves it in place.
        browser->ScrollBy(60);
        browser->ScrollBy(-60);
        EXPECT_EQ(browser->GetTiles().front()->getY(), y);
    });
}

TEST_F(BrowserIdeaSpace, InertiaSlowsByTruncationAndAPressStopsIt)
{
    for (int i = 0; i < 80; ++i)
        library->Add("Idea " + std::to_string(100 + i));
    MakeBrowser(500, 400);
    OnUi([this] {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        // Every event has x 100 and a press position of y 300. Only the current y changes between
        // calls.
        auto event = [&](float y) {
            return juce::MouseEvent(source, { 100.0f, y }, {}, 0, 0, 0, 0, 0, browser.get(), browser.get(), juce::Time(),
                                    { 100.0f, 300.0f }, juce::Time(), 1, true);
        };
        browser->mouseDown(event(300));
        browser->mouseDrag(event(280));
        browser->mouseDrag(event(256));
        // Two drags up, of 20 and then 24 pixels, give a positive speed. Its exact value is not
        // fixed by the test.
        const int speed = browser->GetScrollVelocity();
        EXPECT_GT(speed, 0);
        browser->mouseUp(event(256));
        EXPECT_TRUE(browser->isTimerRunning(IdeaSpaceComponent::kInertiaTimer));
        const int y = browser->GetTiles().front()->getY();
        browser->timerCallback(IdeaSpaceComponent::kInertiaTimer);
        // Each inertia tick lowers the speed by one and moves the content up by the new speed, so
        // the first tick moves speed - 1.
        EXPECT_EQ(browser->GetScrollVelocity(), speed - 1);
        EXPECT_EQ(browser->GetTiles().front()->getY(), y - (speed - 1));
        // A press stops it and keeps the speed; the release resumes it.
        browser->mouseDown(event(200));
        EXPECT_FALSE(browser->isTimerRunning(IdeaSpaceComponent::kInertiaTimer));
        EXPECT_EQ(browser->GetScrollVelocity(), speed - 1);
        browser->mouseUp(event(200));
        EXPECT_TRUE(browser->isTimerRunning(IdeaSpaceComponent::kInertiaTimer));
        int ticks = 0;
        while (browser->isTimerRunning(IdeaSpaceComponent::kInertiaTimer) && ticks < 100)
        {
            browser->timerCallback(IdeaSpaceComponent::kInertiaTimer);
            ++ticks;
        }
        // Resuming at speed - 1 and losing one per tick, the timer stops after speed - 1 ticks.
        // Example: speed 5 runs 4 ticks.
        EXPECT_EQ(ticks, speed - 1);
        EXPECT_EQ(browser->GetScrollVelocity(), 0);
    });
}

TEST_F(BrowserIdeaSpace, RecordsAreReadAndUpdatedByUuid)
{
    const auto a = library->Add("First");
    library->Add("Second");
    MakeBrowser(800, 500);
    OnUi([&] {
        td::TDDatabase::IdeaProperties out;
        out.name = "untouched";
        // A null uuid gives NotFound and leaves the output record as it was.
        EXPECT_EQ(browser->GetIdea(juce::Uuid(), out), td::NotFound);
        EXPECT_EQ(out.name, "untouched");
        ASSERT_EQ(browser->GetIdea(juce::Uuid(juce::String(a.uuid)), out), td::Ok);
        EXPECT_EQ(out.name, "First");
        out.name = "Renamed";
        out.color = td::browser::RecordFromColour(juce::Colour(74, 175, 83));
        // UpdateIdea changes the tile's name and colour in place, found by uuid.
        browser->UpdateIdea(out);
        auto* tile = browser->FindTile(juce::Uuid(juce::String(a.uuid)));
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->m_strName, "Renamed");
        EXPECT_EQ(tile->m_colour, juce::Colour(74, 175, 83));
        // Not re-sorted.
        EXPECT_EQ(browser->GetListedIdeas().front().name, "Renamed");
    });
}

TEST_F(BrowserIdeaSpace, SyncMarksFollowDownloadsAndUploads)
{
    const auto a = library->Add("Alpha");
    // Beta has no folder or document on disk, so it starts CloudOnly. Alpha has them, so it starts
    // LocalOnly.
    const auto b = library->Add("Beta", 1, 0, 0, false);
    MakeBrowser(800, 500);
    const juce::Uuid ua(juce::String(a.uuid)), ub(juce::String(b.uuid));
    OnUi([&] {
        EXPECT_EQ(browser->FindTile(ub)->m_syncStatus, td::IdeaIconComponent::SyncStatus::CloudOnly);
        EXPECT_EQ(browser->FindTile(ua)->m_syncStatus, td::IdeaIconComponent::SyncStatus::LocalOnly);
        // An idea without a tile is not tracked.
        browser->StartIdeaSync(juce::Uuid());
        EXPECT_TRUE(browser->GetSyncingIdeas().empty());
        // Starting a sync marks the tile. The spinner timer runs while any idea syncs, and a uuid
        // with no tile is ignored.
        browser->StartIdeaSync(ub);
        EXPECT_TRUE(browser->FindTile(ub)->m_bSyncing);
        EXPECT_TRUE(browser->isTimerRunning(IdeaSpaceComponent::kSpinnerTimer));
    });
    // The download arrives: the document now exists on this device.
    const auto files = td::browser::GetIdeaFiles(ub, library->IdeasFolder());
    files.folder.createDirectory();
    files.document.replaceWithText("doc");
    OnUi([&] {
        // At download end the document exists on disk, so the status becomes LocalOnly. With
        // nothing left syncing, the spinner timer stops.
        browser->OnDownloadIdeaEnd(ub);
        EXPECT_FALSE(browser->FindTile(ub)->m_bSyncing);
        EXPECT_EQ(browser->FindTile(ub)->m_syncStatus, td::IdeaIconComponent::SyncStatus::LocalOnly);
        EXPECT_FALSE(browser->isTimerRunning(IdeaSpaceComponent::kSpinnerTimer));
        browser->OnUploadIdeaEnd(ua);
        EXPECT_EQ(browser->FindTile(ua)->m_syncStatus, td::IdeaIconComponent::SyncStatus::InSync);
        // The whole library.
        browser->StartIdeaSync(juce::Uuid::null());
        EXPECT_EQ(browser->GetSyncingIdeas().size(), 2u);
        EXPECT_TRUE(browser->FindTile(ua)->m_bSyncing && browser->FindTile(ub)->m_bSyncing);
        // A null uuid ends every tracked sync at once and stops the spinner.
        browser->OnDownloadIdeaEnd(juce::Uuid::null());
        EXPECT_TRUE(browser->GetSyncingIdeas().empty());
        EXPECT_FALSE(browser->FindTile(ua)->m_bSyncing || browser->FindTile(ub)->m_bSyncing);
        EXPECT_FALSE(browser->isTimerRunning(IdeaSpaceComponent::kSpinnerTimer));
    });
}

TEST_F(BrowserIdeaSpace, ClicksSelectPreviewOpenOrReportInUse)
{
    const auto local = library->Add("Local");
    const auto cloudOnly = library->Add("Cloud only", 1, 0, 0, false);
    const auto withPreview = library->Add("Previewed");
    const juce::Uuid uLocal(juce::String(local.uuid)), uCloud(juce::String(cloudOnly.uuid)),
        uPreview(juce::String(withPreview.uuid));
    // Only Previewed gets a rendered audio file, named by its uuid with the configured extension,
    // in its audio folder.
    const auto previewFiles = td::browser::GetIdeaFiles(uPreview, library->IdeasFolder());
    previewFiles.audioFolder.createDirectory();
    previewFiles.audioFolder.getChildFile(uPreview.toString())
        .withFileExtension(td::IAppConfig::GetInstance()->GetRenderAudioFileExt())
        .replaceWithText("mix");
    MakeBrowser(900, 500);
    OnUi([&] {
        // A cloud-only idea is selected and the open model unloaded, with no load attempted.
        browser->IdeaClicked(browser->FindTile(uCloud));
        EXPECT_EQ(browser->GetSelectedIdea(), uCloud);
        EXPECT_EQ(controller.Count("UnloadModel"), 1);
        EXPECT_EQ(log.calls.back(), "IdeaSelected Cloud only");

        // A local idea loads the document found from its uuid in the ideas folder and moves the
        // selection mark.
        browser->IdeaClicked(browser->FindTile(uLocal));
        EXPECT_EQ(controller.Count("CreateOrLoadModel"), 1);
        EXPECT_EQ(juce::File(controller.lastLoadPath), td::browser::GetIdeaFiles(uLocal, library->IdeasFolder()).document);
        EXPECT_EQ(browser->GetSelectedIdea(), uLocal);
        EXPECT_TRUE(browser->FindTile(uLocal)->m_bSelected);
        EXPECT_FALSE(browser->FindTile(uCloud)->m_bSelected);

        // Clicking the idea already loaded only reports IdeaLoaded.
        browser->IdeaClicked(browser->FindTile(uLocal));
        EXPECT_EQ(log.calls.back(), "IdeaLoaded");

        // An idea with rendered audio opens as a preview through NewPreviewModel.
        browser->IdeaClicked(browser->FindTile(uPreview));
        EXPECT_EQ(controller.Count("NewPreviewModel"), 1);
        EXPECT_EQ(browser->GetSelectedIdea(), uPreview);

        // An InUse load shows the "Idea In Use" box and keeps the previous selection.
        controller.loadResult = td::InUse;
        browser->IdeaClicked(browser->FindTile(uLocal));
        ASSERT_EQ(controller.boxTitles.size(), 1u);
        EXPECT_EQ(controller.boxTitles[0], "Idea In Use");
        EXPECT_EQ(browser->GetSelectedIdea(), uPreview);

        // The open idea could not be saved and stays open (the controller
        // told why): whatever the tap would do, the selection stays, and
        // the window is told of no other idea.
        controller.loadResult = td::WriteFailed;
        controller.closeResult = td::WriteFailed;
        log.calls.clear();
        for (const auto& uuid : { uLocal, uCloud })
        {
            browser->IdeaClicked(browser->FindTile(uuid));
            EXPECT_EQ(browser->GetSelectedIdea(), uPreview);
            EXPECT_TRUE(browser->FindTile(uPreview)->m_bSelected);
            EXPECT_FALSE(browser->FindTile(uuid)->m_bSelected);
        }
        // SetSelectedIdea moves the selection directly. The preview click then fails with
        // closeResult and leaves it on uLocal, with no listener call.
        browser->SetSelectedIdea(uLocal);
        browser->IdeaClicked(browser->FindTile(uPreview));
        EXPECT_EQ(browser->GetSelectedIdea(), uLocal);
        EXPECT_TRUE(log.calls.empty()) << "the window was told of another idea";
        EXPECT_EQ(controller.boxTitles.size(), 1u) << "the browser adds no notice of its own";
        controller.loadResult = td::Ok;
        controller.closeResult = td::Ok;

        // The long press reports the properties.
        browser->IdeaPropsInvoked(browser->FindTile(uLocal));
        EXPECT_EQ(log.calls.back(), "Props " + uLocal.toString().toStdString());
    });
}

TEST_F(BrowserIdeaSpace, AStoredFileNameNeverLeadsOutsideTheIdeasFolder)
{
    // A record (as a summary from another device could make it) whose file
    // name climbs out of the ideas folder, with a document waiting there.
    const juce::Uuid uuid;
    const auto outside = library->IdeasFolder().getParentDirectory().getChildFile("escape_" + uuid.toString());
    outside.createDirectory();
    outside.getChildFile("x.td").replaceWithText("not ours");
    td::TDDatabase::IdeaProperties record;
    record.uuid = uuid.toString().toStdString();
    record.filename = "../escape_" + uuid.toString().toStdString() + "/x.td";
    record.name = "Hostile";
    library->Database().AddOrUpdateIdea(record);
    MakeBrowser(800, 500);
    OnUi([&] {
        auto* tile = browser->FindTile(uuid);
        ASSERT_NE(tile, nullptr);
        browser->IdeaClicked(tile);
        // Neither a load nor a preview runs. The idea is only selected and reported, as a
        // cloud-only one is.
        EXPECT_EQ(controller.Count("CreateOrLoadModel"), 0);
        EXPECT_EQ(controller.Count("NewPreviewModel"), 0);
        EXPECT_EQ(browser->GetSelectedIdea(), uuid);
        EXPECT_EQ(log.calls.back(), "IdeaSelected Hostile");
        // Its export drag offers nothing from outside either.
        EXPECT_TRUE(tile->GetExportSource().isAChildOf(library->IdeasFolder()));
    });
    // The outside folder lies beside the temporary folders, not inside them, so it is removed
    // here.
    outside.deleteRecursively();
}

TEST_F(BrowserIdeaSpace, LibraryUpdatesFromOtherThreadsArePostedAndNeverReachAGoneBrowser)
{
    library->Add("One");
    MakeBrowser(600, 400);
    const int before = OnUi([this] { return browser->GetQueryCount(); });
    // DatabaseUpdated runs on another thread. The refresh happens only once messages are drained,
    // and it adds exactly one query.
    std::thread([this] { browser->DatabaseUpdated(); }).join();
    FlushMessages();
    EXPECT_EQ(OnUi([this] { return browser->GetQueryCount(); }), before + 1);
    // The library's own notification reaches the browser the same way.
    std::thread([this] { library->Add("Two"); }).join();
    FlushMessages();
    EXPECT_EQ(OnUi([this] { return browser->GetListedIdeas().size(); }), 2u);

    // A message posted just before the browser goes is dropped.
    OnUi([this] {
        // The message posted here is still queued when the browser is destroyed, and draining it
        // afterwards must not reach the browser.
        std::thread([this] { browser->DatabaseUpdated(); }).join();
        browser.reset();
    });
    FlushMessages();
}

TEST_F(BrowserIdeaSpace, WithoutControllerClicksAndReloadsDoNothing)
{
    library->Add("One");
    // With no controller, presses, reloads, resync and delete-all have nothing to act on, and the
    // list stays empty.
    OnUi([this] {
        browser = std::make_unique<IdeaSpaceComponent>();
        browser->setSize(500, 400);
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent e(source, { 100.0f, 200.0f }, {}, 0, 0, 0, 0, 0, browser.get(), browser.get(), juce::Time(),
                                 { 100.0f, 200.0f }, juce::Time(), 1, false);
        browser->mouseDown(e);
        browser->mouseUp(e);
        browser->UpdateIdeaSpace(Refresh::Reload);
        EXPECT_TRUE(browser->GetListedIdeas().empty());
        browser->ResyncIdeas();
        browser->DeleteAllIdeas();
        // With a controller, a press hides the sync notice.
        controller.blurbLocation = td::ITDController::SyncButton;
        browser->SetController(&controller);
        browser->mouseDown(e);
        EXPECT_EQ(controller.Count("HideBlurbMessage"), 1);
    });
}

TEST_F(BrowserIdeaSpace, HeaderButtonsReachTheControllerAndListeners)
{
    library->Add("One");
    MakeBrowser(700, 400);
    OnUi([this] {
        auto& header = browser->GetHeader();
        // Header clicks post their work, so each step drains messages before checking.
        header.m_newIdeaButton.triggerClick();
    });
    FlushMessages();
    OnUi([this] {
        EXPECT_EQ(log.calls.back(), "NewIdea");
        auto& header = browser->GetHeader();
        // With m_forceControlForTesting set, the same button calls DeleteIdea with a null uuid
        // instead of reporting NewIdea. The fake returns Ok for a null uuid without deleting.
        header.m_forceControlForTesting = true;
        header.m_newIdeaButton.triggerClick();
    });
    FlushMessages();
    OnUi([this] {
        EXPECT_EQ(controller.Count("DeleteIdea"), 1);
        EXPECT_TRUE(controller.lastDeleted.isNull());
        EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "NewIdea"), 1);
        // The sync button saves the model and prompts the cloud double once. It holds the
        // fixture's cloud as its client.
        browser->GetHeader().m_syncButton.triggerClick();
    });
    FlushMessages();
    OnUi([this] {
        EXPECT_EQ(cloud.prompts, 1);
        EXPECT_EQ(controller.Count("SaveModel"), 1);
        EXPECT_EQ(browser->GetHeader().m_syncButton.m_cloudSync, &cloud);
    });
}

TEST_F(BrowserIdeaSpace, HeaderLayoutCentresTheSearchBlock)
{
    // The header is made and freed on the message thread, and the shared pointer keeps it alive
    // between OnUi calls.
    auto owned = OnUi([] { return std::make_shared<td::IdeaSpaceHeaderComponent>(); });
    auto& header = *owned;
    OnUi([&] {
        header.setSize(700, 55);
        EXPECT_EQ(header.m_newIdeaButton.getBounds(), juce::Rectangle<int>(0, 0, 55, 55));
        EXPECT_EQ(header.m_syncButton.getBounds(), juce::Rectangle<int>(645, 0, 55, 55));
        // At 700 wide, the 55-pixel buttons sit at both ends and the search block spans 175 to
        // 525: 350 wide, centred at (700 - 350) / 2 = 175. The cancel button overlaps the box's
        // right end.
        EXPECT_EQ(header.m_searchBox.getX(), 175);
        EXPECT_EQ(header.m_sortButton.getRight(), 525);
        EXPECT_EQ(header.m_searchBox.getBounds(), juce::Rectangle<int>(175, 15, 295, 25));
        EXPECT_EQ(header.m_cancelSearchButton.getBounds(), juce::Rectangle<int>(445, 15, 25, 25));
        header.setSize(300, 55);
        // At 300 wide the block shrinks to 170 and starts at (300 - 170) / 2 = 65.
        EXPECT_EQ(header.m_searchBox.getX(), 65);
        EXPECT_EQ(header.m_sortButton.getRight() - header.m_searchBox.getX(), 170);
        // Typing shows the cancel button; deleting everything keeps it.
        EXPECT_FALSE(header.m_cancelSearchButton.isVisible());
        header.m_searchBox.setText("x", true);
    });
    FlushMessages();
    OnUi([&] {
        EXPECT_TRUE(header.m_cancelSearchButton.isVisible());
        // Emptying the box by typing leaves the cancel button visible.
        header.m_searchBox.setText("", true);
    });
    FlushMessages();
    OnUi([&] {
        EXPECT_TRUE(header.m_cancelSearchButton.isVisible());
        WritePng(RenderAt(header, 700, 55), "browser_header");
        owned.reset();
    });
}

TEST_F(BrowserIdeaSpace, BadgeImagesOutliveABrowserWhileAnotherShowsThem)
{
    library->Add("Local");
    library->Add("Cloud", 2, 0, 0, false);
    MakeBrowser(600, 400);
    OnUi([this] {
        auto second = std::make_unique<IdeaSpaceComponent>();
        second->SetController(&controller);
        second->setSize(600, 400);
        second->UpdateIdeaSpace(Refresh::Reload);
        // Destroying a second browser must leave the shared badge images usable by the first
        // browser's tiles.
        second.reset();
        EXPECT_TRUE(td::IdeaIconComponent::GetCloudBadge().isValid());
        EXPECT_TRUE(td::IdeaIconComponent::GetLocalBadge().isValid());
        auto* tile = browser->GetTiles().front().get();
        // The first tile's top-left 18-pixel corner must still show a drawn badge.
        EXPECT_GT(CountOpaque(Render(*tile), { 0, 0, 18, 18 }), 10);
    });
}
} // namespace
