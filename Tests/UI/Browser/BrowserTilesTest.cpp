// Idea tiles: clicks, long presses, drags, the export drag and the badges.

#include "UI/Browser/IdeaIconComponent.h"

#include "Core/IAppConfig.h"
#include "Support/TestSupport.h"
#include "UI/Support/UiTestSupport.h"
#include "UI/Main/Palette.h"

#include <gtest/gtest.h>

namespace
{
using namespace td::test::ui;
using td::IdeaIconComponent;

// Builds a synthetic event on the main mouse source, with `c` as both event and originating
// component, zero pressure, orientation, rotation and tilt, and one click. `at != down` sets the
// moved-since-press flag, so any event away from the press point is reported as a drag.
juce::MouseEvent MakeEvent(juce::Component& c, juce::Point<float> down, juce::Point<float> at, juce::ModifierKeys mods)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                            juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), 1, at != down);
}

// Counts every listener callback so each gesture can be checked for exactly which notifications it
// produced; `drags` is only read by the export test.
struct TileLog : IdeaIconComponent::Listener
{
    int clicks = 0, props = 0, starts = 0, drags = 0, ends = 0;
    void IdeaClicked(IdeaIconComponent*) override { ++clicks; }
    void IdeaPropsInvoked(IdeaIconComponent*) override { ++props; }
    void StartForwardMouseDragFromIcon(const juce::MouseEvent&) override { ++starts; }
    void ForwardMouseDragFromIcon(const juce::MouseEvent&) override { ++drags; }
    void EndMouseDragFromIcon() override { ++ends; }
};

// Every tile gets the same pink colour and icon, a file name built from its uuid, and 100 x 80
// bounds, so the paint test can look for that colour in fixed pixel regions. The default uuid is a
// fresh random one on each call.
std::unique_ptr<IdeaIconComponent> MakeTile(const juce::Uuid& uuid = juce::Uuid(), const std::string& name = "Tile")
{
    auto tile = std::make_unique<IdeaIconComponent>(uuid, name, uuid.toString().toStdString() + ".td", "12-heart.png",
                                                    juce::Colour(224, 33, 126), 0, IdeaIconComponent::SyncStatus::LocalOnly);
    tile->setBounds(0, 0, 100, 80);
    return tile;
}

class BrowserTiles : public UiTest
{
};

TEST_F(BrowserTiles, PressesBecomeClicksLongPressesAndScrolls)
{
    OnUi([] {
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
        struct Case
        {
            const char* what;
            float dragPixels;
            bool longPress;
            bool rightClick;
            bool syncing;
            int clicks, props, starts, ends;
        };
        // Each row is one press. The 5 and 6 pixel rows bracket the distance at which a press
        // stops being a click and instead forwards a scroll drag, with one start and one end. A
        // long press or a right click opens properties instead. While syncing, a plain click is
        // swallowed but a long press still opens properties.
        const Case cases[] = {
            { "click", 0, false, false, false, 1, 0, 0, 0 },
            { "drag of 5 pixels is still a click", 5, false, false, false, 1, 0, 0, 0 },
            { "drag of 6 pixels scrolls", 6, false, false, false, 0, 0, 1, 1 },
            { "long press", 0, true, false, false, 0, 1, 0, 0 },
            { "right click", 0, false, true, false, 0, 1, 0, 0 },
            { "click while syncing", 0, false, false, true, 0, 0, 0, 0 },
            { "long press while syncing", 0, true, false, true, 0, 1, 0, 0 },
        };
        for (const auto& c : cases)
        {
            auto tile = MakeTile();
            TileLog log;
            tile->addListener(&log);
            // Set before the press so the sync state holds for the whole gesture.
            tile->m_bSyncing = c.syncing;
            const juce::Point<float> down(40, 40);
            tile->mouseDown(MakeEvent(*tile, down, down, c.rightClick ? right : left));
            // A left press arms the long-press timer; a right press starts none.
            EXPECT_EQ(tile->isTimerRunning(), !c.rightClick) << c.what;
            if (c.longPress)
                tile->timerCallback();
            if (c.dragPixels > 0)
                tile->mouseDrag(MakeEvent(*tile, down, down.translated(0, c.dragPixels), left));
            // The release always uses the left button, even in the right-click row, and lands
            // where the last drag ended.
            tile->mouseUp(MakeEvent(*tile, down, down.translated(0, c.dragPixels), left));
            EXPECT_EQ(log.clicks, c.clicks) << c.what;
            EXPECT_EQ(log.props, c.props) << c.what;
            EXPECT_EQ(log.starts, c.starts) << c.what;
            EXPECT_EQ(log.ends, c.ends) << c.what;
            // Whatever the gesture, the release must clear the pressed state and stop the timer.
            EXPECT_FALSE(tile->m_bPressed) << c.what;
            EXPECT_FALSE(tile->isTimerRunning()) << c.what;
        }
    });
}

TEST_F(BrowserTiles, PaintsIconNameBadgeAndSelection)
{
    OnUi([] {
        auto tile = MakeTile(juce::Uuid(), "Morning riff");
        // The preferred width is the name's width in the tile's own font plus 8.
        EXPECT_EQ(tile->GetPreferredWidth(), tile->m_font.getStringWidth("Morning riff") + 8);
        auto plain = Render(*tile);
        // The icon is drawn in the idea colour.
        EXPECT_GT(CountPixels(plain, { 25, 5, 50, 50 }, [](juce::Colour c) { return IsNear(c, juce::Colour(224, 33, 126), 40); }), 200);
        // The badge in the top-left corner.
        EXPECT_GT(CountOpaque(plain, { 0, 0, 16, 16 }), 10);
        // Selection puts the text colour on both corner pixels, (0,0) and (99,79), of the 100 x 80
        // tile.
        tile->m_bSelected = true;
        auto selected = Render(*tile);
        EXPECT_TRUE(IsNear(PixelAt(selected, 0, 0), td::kColorText, 10));
        EXPECT_TRUE(IsNear(PixelAt(selected, 99, 79), td::kColorText, 10));
        // The pictures are written for a person to look at; nothing is asserted about the syncing
        // one.
        WritePng(selected, "browser_tile_selected");
        tile->m_bSyncing = true;
        auto syncing = Render(*tile);
        WritePng(syncing, "browser_tile_syncing");
        // The spinner turns 15 degrees per step.
        const auto before = tile->m_spinnerPath.getBounds();
        tile->AdvanceWaitSpinner();
        // Only a change in the spinner's bounds is checked, not the exact angle.
        EXPECT_NE(tile->m_spinnerPath.getBounds(), before);
        // A zero-width name still has a preferred width of 8.
        auto empty = MakeTile(juce::Uuid(), "");
        EXPECT_EQ(empty->GetPreferredWidth(), 8);
    });
}

TEST_F(BrowserTiles, ExportDragPreparesOneCopyPerGestureAndNeverOffersAFailedOne)
{
    // The temporary folder becomes the ideas folder, so the export source and its DragFiles
    // sibling folder land inside it. The previous folder is restored after the test.
    td::test::TempFolder ideas;
    auto* config = td::IAppConfig::GetInstance();
    config->Initialise();
    const auto previous = config->GetIdeasFolder();
    ASSERT_FALSE(config->SetIdeasFolder(ideas.GetFolder().getFullPathName().toStdString()));

    const juce::Uuid uuid;
    std::vector<juce::File> offered;
    // Replaces the external drag with a recorder that reports success, so each offered file can be
    // inspected. The returned previous starter is put back once the UI block has finished.
    auto old = IdeaIconComponent::SetExternalDragStarterForTesting([&offered](const juce::File& f) {
        offered.push_back(f);
        return true;
    });

    OnUi([&] {
        auto tile = MakeTile(uuid, "a/b:c\\d");
        // Ctrl held with the left button picks the export drag rather than a scroll.
        const juce::ModifierKeys ctrl(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
        const juce::Point<float> down(40, 40);
        TileLog log;
        tile->addListener(&log);

        // No mix: nothing is dragged.
        tile->mouseDown(MakeEvent(*tile, down, down, ctrl));
        tile->mouseDrag(MakeEvent(*tile, down, down.translated(10, 0), ctrl));
        tile->mouseUp(MakeEvent(*tile, down, down.translated(10, 0), ctrl));
        EXPECT_TRUE(offered.empty());

        // The mix file is created only now, inside the ideas folder, so the next gesture has
        // something to export.
        const auto mix = tile->GetExportSource();
        ASSERT_TRUE(mix.isAChildOf(ideas.GetFolder()));
        ASSERT_TRUE(mix.getParentDirectory().createDirectory());
        ASSERT_TRUE(mix.replaceWithText("RIFF mix"));
        // A stale file from an earlier export is removed first.
        mix.getSiblingFile("DragFiles").getChildFile("stale.wav").create();

        tile->mouseDown(MakeEvent(*tile, down, down, ctrl));
        // Five drags of 6 to 30 pixels within one press must give exactly one offer, because the
        // copy is prepared once per gesture, not once per drag event.
        for (int i = 1; i <= 5; ++i)
            tile->mouseDrag(MakeEvent(*tile, down, down.translated(6.0f * (float) i, 0), ctrl));
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_TRUE(offered[0].existsAsFile());
        EXPECT_EQ(offered[0].getParentDirectory(), mix.getSiblingFile("DragFiles"));
        // The copy takes the idea's name, with the characters that are illegal in file names
        // replaced, and keeps the mix file's extension.
        EXPECT_EQ(offered[0].getFileName(), juce::File::createLegalFileName("a/b:c\\d") + mix.getFileExtension());
        // Only the new copy is left in DragFiles, which shows the stale file was deleted.
        EXPECT_EQ(mix.getSiblingFile("DragFiles").getNumberOfChildFiles(juce::File::findFiles), 1);
        EXPECT_EQ(log.starts + log.drags, 0); // an export is never a scroll
        tile->mouseUp(MakeEvent(*tile, down, down.translated(30, 0), ctrl));

        // The next gesture exports again.
        tile->mouseDown(MakeEvent(*tile, down, down, ctrl));
        tile->mouseDrag(MakeEvent(*tile, down, down.translated(8, 0), ctrl));
        tile->mouseUp(MakeEvent(*tile, down, down.translated(8, 0), ctrl));
        EXPECT_EQ(offered.size(), 2u);

        // A copy that cannot be made starts no drag: a name of 100 characters
        // of three bytes each is too long a file name for the file system.
        juce::String longName;
        for (int i = 0; i < 100; ++i)
            longName += juce::String::fromUTF8("\xe8\xaa\x9e");
        tile->m_strName = longName.toStdString();
        // A failed copy yields a file that does not exist, and the gesture that follows offers
        // nothing, so the count stays at 2.
        EXPECT_FALSE(tile->PrepareExportCopy().existsAsFile());
        tile->mouseDown(MakeEvent(*tile, down, down, ctrl));
        tile->mouseDrag(MakeEvent(*tile, down, down.translated(8, 0), ctrl));
        tile->mouseUp(MakeEvent(*tile, down, down.translated(8, 0), ctrl));
        EXPECT_EQ(offered.size(), 2u);
    });
    // Restored outside OnUi, after the tile has been destroyed. The config is then shut down so
    // the global instance is left as it was found.
    IdeaIconComponent::SetExternalDragStarterForTesting(old);
    config->SetIdeasFolder(previous);
    config->Shutdown();
}
} // namespace
