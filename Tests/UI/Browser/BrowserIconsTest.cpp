// The built-in idea icons and the icon picker.

#include "UI/Browser/IdeaIconCache.h"

#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace td::test::ui;
using td::IdeaIconCache;
using td::IdeaIconPicker;

// GetAllIcons must list the table's names in the table's order. Three named icons are expected to
// be 144 pixels wide and the rest 128, all 128 high.
TEST(BrowserIcons, EveryIconDecodesAtItsSize)
{
    const auto all = IdeaIconCache::GetAllIcons();
    ASSERT_EQ(all.size(), 16u);
    const auto& table = IdeaIconCache::GetIconTable();
    for (size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_EQ(all[i].first, table[i].first);
        ASSERT_NE(all[i].second, nullptr);
        ASSERT_TRUE(all[i].second->isValid()) << all[i].first;
        const bool wide = all[i].first == "07-coffee.png" || all[i].first == "15-hand-spock-o.png"
                          || all[i].first == "16-diamond.png";
        EXPECT_EQ(all[i].second->getWidth(), wide ? 144 : 128) << all[i].first;
        EXPECT_EQ(all[i].second->getHeight(), 128) << all[i].first;
        // A mask: something is drawn.
        EXPECT_GT(CountOpaque(*all[i].second, all[i].second->getBounds()), 200) << all[i].first;
    }
}

TEST(BrowserIcons, UnknownNamesGiveTheDefaultIcon)
{
    // Any name not exactly in the table falls back to the music icon's pointer. That covers empty,
    // differently cased and path-prefixed names. A known name returns the same pointer on every
    // call.
    auto* music = IdeaIconCache::GetIcon("01-music.png");
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(IdeaIconCache::GetIcon(""), music);
    EXPECT_EQ(IdeaIconCache::GetIcon("nothing.png"), music);
    EXPECT_EQ(IdeaIconCache::GetIcon("07-COFFEE.png"), music); // names compare exactly
    EXPECT_EQ(IdeaIconCache::GetIcon("../07-coffee.png"), music);
    EXPECT_NE(IdeaIconCache::GetIcon("07-coffee.png"), music);
    EXPECT_EQ(IdeaIconCache::GetIcon("07-coffee.png"), IdeaIconCache::GetIcon("07-coffee.png"));
}

struct IconLog : IdeaIconPicker::Listener
{
    std::vector<std::string> clicks;
    void IconClicked(const std::string& name) override { clicks.push_back(name); }
};

TEST(BrowserIcons, PickerIsAFourByFourGridInTableOrder)
{
    OnUi([] {
        IdeaIconPicker picker;
        EXPECT_EQ(picker.getWidth(), 210);
        EXPECT_EQ(picker.getHeight(), 210);
        picker.resized();
        ASSERT_EQ(picker.GetNumButtons(), 16);
        for (int i = 0; i < 16; ++i)
        {
            auto* b = picker.GetButton(i);
            // Buttons are 50 pixels square on a 52-pixel pitch with a 2-pixel margin, so the grid
            // is 4 * 52 + 2 = 210 each way. Example: i = 6 is column 2, row 1, at (106, 54).
            EXPECT_EQ(b->getBounds(), juce::Rectangle<int>(2 + 52 * (i % 4), 2 + 52 * (i / 4), 50, 50)) << i;
            EXPECT_EQ(b->getName().toStdString(), IdeaIconCache::GetIconTable()[(size_t) i].first);
        }
        IconLog first, second;
        picker.addListener(&first);
        picker.addListener(&first); // once only
        picker.addListener(&second);
        // Button 6 is the seventh table entry. Each listener hears one click, including the one
        // added twice.
        picker.buttonClicked(picker.GetButton(6));
        ASSERT_EQ(first.clicks.size(), 1u);
        EXPECT_EQ(first.clicks[0], "07-coffee.png");
        EXPECT_EQ(second.clicks.size(), 1u);
        juce::TextButton stranger("x");
        // A button the picker does not own notifies no listener.
        picker.buttonClicked(&stranger);
        EXPECT_EQ(first.clicks.size(), 1u);
        WritePng(Render(picker), "browser_icon_picker");
    });
}
} // namespace
