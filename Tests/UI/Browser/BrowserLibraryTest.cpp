// The browser, the properties panel and a real library of 500 ideas on disk:
// opening, searching, scrolling, renaming and deleting.

#include "UI/Browser/BrowserFixture.h"
#include "UI/Browser/BrowserModel.h"
#include "UI/Browser/IdeaPropertiesComponent.h"

namespace
{
using namespace td::test::ui;
using namespace td::test::browser;
using td::IdeaSpaceComponent;

// The main window's part: the panel's answers go to the controller and the browser.
struct MainWindowStandIn : td::IdeaPropertiesComponent::Listener
{
    // The test sets both pointers before the panel can report anything, because the overrides
    // below dereference them without a null check.
    FakeBrowserController* controller = nullptr;
    IdeaSpaceComponent* browser = nullptr;
    void IdeaPropertiesChanged(td::TDDatabase::IdeaProperties record) override { browser->UpdateIdea(record); }
    void IdeaPropertiesCanceled() override {}
    void IdeaDuplicate(juce::Uuid) override {}
    // A deletion from the panel goes to the fake controller, which is what later removes the idea
    // from the browser's list.
    void IdeaDeleted(juce::Uuid uuid, bool deviceOnly) override { controller->DeleteIdea(uuid, deviceOnly, true); }
};

class BrowserLibrary : public BrowserFixture
{
protected:
    // The base SetUp runs first so that the library exists before 500 ideas are written into it.
    void SetUp() override
    {
        BrowserFixture::SetUp();
        library->AddMany(500, true);
    }
};

TEST_F(BrowserLibrary, OpensSearchesAndScrollsFiveHundredIdeas)
{
    MakeBrowser(800, 600);
    OnUi([this] {
        EXPECT_EQ(browser->GetListedIdeas().size(), 500u);
        const auto area = browser->GetTileArea();
        const size_t perScreen = browser->GetTiles().size();
        EXPECT_GT(perScreen, 10u);
        // Only a screen of tiles is built, so 500 ideas must not give 500 tiles.
        EXPECT_LT(perScreen, 60u); // one screen of tiles, not 500
        EXPECT_EQ(browser->GetTiles().front()->m_strName, "Idea 0000");

        // Scroll through the whole list: only a screen of tiles lives at any time.
        int steps = 0;
        // The 2000-step cap stops the loop if scrolling ever stalls: 2000 steps of 40 pixels is
        // 80000 pixels, far more than the list needs.
        while (browser->GetTiles().back()->m_strName != "Idea 0499" && steps < 2000)
        {
            browser->ScrollBy(40);
            ++steps;
            // The 14 extra tiles allow for rows that are only partly visible while scrolling, but
            // the count must stay near one screen.
            ASSERT_LE(browser->GetTiles().size(), perScreen + 14);
            for (const auto& tile : browser->GetTiles())
                ASSERT_TRUE(tile->getBounds().intersects(area));
        }
        EXPECT_EQ(browser->GetTiles().back()->m_strName, "Idea 0499");
        // A jump of more than a screen never leaves the page empty.
        browser->ScrollBy(-5000);
        EXPECT_FALSE(browser->GetTiles().empty());
        EXPECT_EQ(browser->GetTiles().front()->m_strName, "Idea 0000");
        // 30 steps of 40 pixels scroll 1200 pixels, which is more than the 600-pixel height, so
        // the tiles must be rebuilt after a multi-screen move.
        for (int i = 0; i < 30; ++i)
            browser->ScrollBy(40);
        EXPECT_FALSE(browser->GetTiles().empty());
        WritePng(Render(*browser), "browser_500_scrolled");
    });
    // The true argument sends the change notification, and FlushMessages then lets any posted
    // messages run before the search is checked.
    OnUi([this] { browser->GetHeader().m_searchBox.setText("Idea 012", true); });
    FlushMessages();
    OnUi([this] {
        // Calling the search timer directly runs the delayed search at once instead of waiting for
        // it to fire.
        browser->timerCallback(IdeaSpaceComponent::kSearchTimer);
        // Names run from Idea 0000 to Idea 0499, so the prefix Idea 012 matches Idea 0120 to Idea
        // 0129, which is 10 ideas.
        ASSERT_EQ(browser->GetListedIdeas().size(), 10u);
        EXPECT_EQ(browser->GetTiles().size(), 10u);
        for (const auto& tile : browser->GetTiles())
            EXPECT_EQ(tile->m_strName.rfind("Idea 012", 0), 0u) << tile->m_strName;
        WritePng(Render(*browser), "browser_500_searching");
    });
}

TEST_F(BrowserLibrary, ARenameShowsInTheTileAndInTheLibraryFile)
{
    MakeBrowser(800, 600);
    MainWindowStandIn window;
    window.controller = &controller;
    std::unique_ptr<td::IdeaPropertiesComponent> panel;
    const auto target = OnUi([&] { return browser->GetListedIdeas()[3]; });
    ASSERT_EQ(target.name, "Idea 0003");
    const juce::Uuid uuid(juce::String(target.uuid));
    controller.openIdea = uuid;
    // The controller is told which idea is open and where its document lives, as it would be after
    // opening that idea.
    controller.modelPath = td::browser::GetIdeaFiles(uuid, library->IdeasFolder()).document.getFullPathName();
    OnUi([&] {
        window.browser = browser.get();
        panel = std::make_unique<td::IdeaPropertiesComponent>();
        panel->SetController(&controller);
        panel->addListener(&window);
        panel->setSize(550, 400);
        // These steps follow a user's path: open the properties, edit the name, press return, then
        // save. The save reaches the browser through window.IdeaPropertiesChanged, so the tile's
        // name can be checked in the same call.
        browser->IdeaPropsInvoked(browser->FindTile(uuid));
        panel->SetIdea(target.uuid);
        panel->m_nameEditor.setText("Idea 0003 renamed", false);
        panel->textEditorTextChanged(panel->m_nameEditor);
        panel->textEditorReturnKeyPressed(panel->m_nameEditor);
        panel->buttonClicked(&panel->m_saveButton);
        ASSERT_NE(browser->FindTile(uuid), nullptr);
        EXPECT_EQ(browser->FindTile(uuid)->m_strName, "Idea 0003 renamed");
    });
    // A second connection to the library file reads the new name.
    {
        // A separate IdeaDatabase on the same file shows that the new name was written to disk and
        // not only held in memory.
        td::IdeaDatabase::Locations locations;
        locations.databaseFile = library->DatabaseFile();
        const auto ideas = library->IdeasFolder();
        locations.ideasFolder = [ideas] { return ideas; };
        locations.ideasCacheFolder = [ideas] { return ideas.getChildFile("no-cache"); };
        td::IdeaDatabase reader(locations);
        td::TDDatabase::IdeaProperties stored;
        ASSERT_EQ(reader.GetIdea(target.uuid, stored), td::Ok);
        EXPECT_EQ(stored.name, "Idea 0003 renamed");
    }
    // The panel is destroyed inside OnUi, the same context where it was created.
    OnUi([&] { panel.reset(); });
}

TEST_F(BrowserLibrary, DeleteAsksAndRemovesExactlyThatIdea)
{
    MakeBrowser(800, 600);
    // With this flag set, delete must show a question box before anything is removed.
    controller.askBeforeDelete = true;
    MainWindowStandIn window;
    window.controller = &controller;
    std::unique_ptr<td::IdeaPropertiesComponent> panel;
    const auto before = OnUi([&] { return browser->GetListedIdeas(); });
    const auto target = before[7];
    OnUi([&] {
        window.browser = browser.get();
        panel = std::make_unique<td::IdeaPropertiesComponent>();
        panel->SetController(&controller);
        panel->addListener(&window);
        panel->setSize(550, 400);
        panel->SetIdea(target.uuid);
        panel->buttonClicked(&panel->m_deleteButton);
        ASSERT_EQ(controller.boxTitles.size(), 1u);
        EXPECT_EQ(controller.boxTitles[0], "Remove Idea");
        // The question box only records its answer callback, so the list must stay unchanged until
        // that callback runs.
        EXPECT_EQ(browser->GetListedIdeas().size(), 500u); // nothing yet: the user has not answered
        // The recorded callback is called with 1, which this test treats as the user confirming
        // the removal.
        controller.boxAnswers[0](1);
    });
    // The removal may post messages, so they are flushed before the list is checked.
    FlushMessages();
    OnUi([&] {
        const auto& after = browser->GetListedIdeas();
        ASSERT_EQ(after.size(), 499u);
        std::set<std::string> remaining;
        for (const auto& r : after)
            remaining.insert(r.uuid);
        for (const auto& r : before)
            EXPECT_EQ(remaining.count(r.uuid), r.uuid == target.uuid ? 0u : 1u);
        EXPECT_EQ(browser->FindTile(juce::Uuid(juce::String(target.uuid))), nullptr);
        panel.reset();
    });
}
} // namespace
