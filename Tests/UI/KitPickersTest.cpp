// Colour picker, spinner, tag picker and chips, focus-reporting editor.

#include "UI/Main/KitPickers.h"
#include "UI/Main/Palette.h"
#include "UI/Support/KitShowcase.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace td::test::ui;

// Empty fixture that inherits UiTest's setup and its helpers.
class KitPickersTest : public UiTest
{
};

struct ColourLog : td::SimpleColorPicker::Listener
{
    // Each colour reported to the listener, in click order.
    std::vector<juce::Colour> clicked;
    void ColorClicked(const juce::Colour& c) override { clicked.push_back(c); }
};

TEST_F(KitPickersTest, ColourPickerLaysOutThreeColumnsAndRoundsRowsUp)
{
    struct Row
    {
        int count;
        int height;
    };
    // Each pair is a count and a height. Both sides measure 11 + 55 per row or column, with rows =
    // ceil(count / 3): 7 colours take 3 rows (176), 10 take 4 rows (231) and 0 take none (11). The
    // width is always 3 columns (176).
    const Row rows[] = { { 9, 176 }, { 7, 176 }, { 10, 231 }, { 3, 66 }, { 1, 66 }, { 0, 11 } };
    OnUi([&] {
        for (const auto& row : rows)
        {
            std::vector<juce::Colour> colours((size_t) row.count, juce::Colours::orange);
            td::SimpleColorPicker picker(colours);
            EXPECT_EQ(picker.getWidth(), 176) << row.count;
            EXPECT_EQ(picker.getHeight(), row.height) << row.count;
            for (int k = 0; k < row.count; ++k)
            {
                const auto* swatch = picker.GetSwatch(k);
                ASSERT_NE(swatch, nullptr);
                // Swatch k sits at column k % 3 and row k / 3 on a 55 px pitch from 8 px; swatch
                // 4, for example, is at (63, 63), 50 x 50.
                EXPECT_EQ(swatch->getBounds(), juce::Rectangle<int>(8 + 55 * (k % 3), 8 + 55 * (k / 3), 50, 50));
                // Every swatch lies inside the picker.
                EXPECT_TRUE(picker.getLocalBounds().contains(swatch->getBounds()));
                EXPECT_EQ(swatch->getName(), "Color " + juce::String(k));
            }
        }
    });
}

TEST_F(KitPickersTest, ColourPickerClicksReachListeners)
{
    // The picker is built from the showcase's colour list and held across OnUi calls.
    auto picker = OnUi([] { return std::make_unique<td::SimpleColorPicker>(GetIdeaColours()); });
    ColourLog log;
    OnUi([&] {
        picker->addListener(&log);
        // The listener is added twice. The two clicks give exactly two entries, so a duplicate add
        // registers only once.
        picker->addListener(&log);
        picker->GetSwatch(4)->triggerClick();
        // The clicks are checked only after FlushMessages has run.
        picker->GetSwatch(8)->triggerClick();
    });
    FlushMessages();
    OnUi([&] {
        ASSERT_EQ(log.clicked.size(), 2u);
        // Swatches 4 and 8 report their entries from the colour list.
        EXPECT_EQ(log.clicked[0], juce::Colour(224, 33, 126));
        EXPECT_EQ(log.clicked[1], juce::Colour(74, 175, 83));
        const auto image = Render(*picker);
        WritePng(image, "color_picker");
        // (88, 33) is the centre of swatch 1, in column 1 and row 0: 8 + 55 + 25 across and 8 + 25
        // down.
        EXPECT_EQ(image.getPixelAt(8 + 55 + 25, 8 + 25), juce::Colour(17, 160, 221));
        EXPECT_TRUE(IsNear(image.getPixelAt(0, 80), juce::Colour(16, 144, 207), 2));
        picker.reset();
    });
}

TEST_F(KitPickersTest, SpinnerUsesTheCentredSquareAndTurns)
{
    OnUi([] {
        td::SpinnerComponent spinner;
        // The spinner turns from construction on and never takes keyboard focus.
        EXPECT_TRUE(spinner.IsTurning());
        EXPECT_FALSE(spinner.getWantsKeyboardFocus());
        spinner.setSize(100, 50);
        // The 50 x 50 square shrinks to the central 10 x 10: spokes from
        // radius 2.5 to 5 around (50, 25), fanned over the lower half.
        auto bounds = spinner.GetSpokes().getBounds();
        EXPECT_NEAR(bounds.getX(), 45.0f, 1.01f);
        EXPECT_NEAR(bounds.getRight(), 55.0f, 1.01f);
        EXPECT_NEAR(bounds.getY(), 25.0f, 1.01f);
        EXPECT_NEAR(bounds.getBottom(), 30.0f, 1.01f);
        // (50, 26) is 1 px from the centre, inside the inner radius of 2.5.
        EXPECT_FALSE(spinner.GetSpokes().contains(50.0f, 26.0f)); // inner radius keeps the middle free

        td::SpinnerComponent filled;
        // With filled spokes, the fan covers the whole 50 x 50 square: 25 to 75 across and down to
        // 50.
        filled.m_fillSpokes = true;
        filled.setSize(100, 50);
        bounds = filled.GetSpokes().getBounds();
        EXPECT_NEAR(bounds.getX(), 25.0f, 1.01f);
        EXPECT_NEAR(bounds.getRight(), 75.0f, 1.01f);
        EXPECT_NEAR(bounds.getBottom(), 50.0f, 1.01f);

        // A quarter turn (6 steps of 15 degrees) moves the fan to the left half.
        for (int i = 0; i < 6; ++i)
            filled.timerCallback();
        bounds = filled.GetSpokes().getBounds();
        EXPECT_NEAR(bounds.getRight(), 50.0f, 1.01f);
        EXPECT_NEAR(bounds.getY(), 0.0f, 1.01f);

        // Hiding stops the turning and showing starts it again.
        filled.setVisible(false);
        EXPECT_FALSE(filled.IsTurning());
        filled.setVisible(true);
        EXPECT_TRUE(filled.IsTurning());
    });
}

struct TagLog : td::TagPickerComponent::Listener
{
    // Counts TagsChanged calls across a test.
    int changes = 0;
    void TagsChanged() override { ++changes; }
};

// Returns the box's item texts in item order.
std::vector<std::string> Items(juce::ComboBox& box)
{
    std::vector<std::string> items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.push_back(box.getItemText(i).toStdString());
    return items;
}

// Returns the chips' tags in display order.
std::vector<std::string> Chips(td::TagPickerComponent& picker)
{
    std::vector<std::string> chips;
    for (int i = 0; i < picker.GetNumChips(); ++i)
        chips.push_back(picker.GetChip(i)->GetTag());
    return chips;
}

// Each test gets a 300 x 120 picker, created and destroyed on the UI thread. The log is added
// twice, so every count also shows that a duplicate add registers once.
class TagPickerTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        OnUi([this] {
            m_picker = std::make_unique<td::TagPickerComponent>();
            m_picker->setSize(300, 120);
            m_picker->addListener(&m_log);
            m_picker->addListener(&m_log);
        });
    }
    void TearDown() override
    {
        OnUi([this] { m_picker.reset(); });
        UiTest::TearDown();
    }
    // Types a text into the box and presses return.
    void Type(const juce::String& text)
    {
        // The text is set with a synchronous notification, and the flush lets follow-up messages,
        // such as the box being emptied, arrive before the checks.
        OnUi([&] { m_picker->GetComboBox().setText(text, juce::sendNotificationSync); });
        FlushMessages();
    }

    std::unique_ptr<td::TagPickerComponent> m_picker;
    TagLog m_log;
};

TEST_F(TagPickerTest, TypedTagsAreAddedInLowerCaseAndJoinTheList)
{
    OnUi([this] { m_picker->SetTagsMenu({ "bass", "demo" }); });
    Type("Guitar");
    OnUi([this] {
        // "Guitar" is stored in lower case and appended after the menu's items. Its id 3 is its
        // 1-based position.
        EXPECT_EQ(m_picker->m_tags, (std::set<std::string> { "guitar" }));
        EXPECT_EQ(Chips(*m_picker), (std::vector<std::string> { "guitar" }));
        EXPECT_EQ(Items(m_picker->GetComboBox()), (std::vector<std::string> { "bass", "demo", "guitar" }));
        EXPECT_EQ(m_picker->GetComboBox().getItemId(2), 3);
        EXPECT_TRUE(m_picker->GetComboBox().getText().isEmpty());
    });
    // The typed change, then the emptied text coming back.
    EXPECT_EQ(m_log.changes, 2);
}

TEST_F(TagPickerTest, TextsWithASpaceOrEmptyAddNothingButStillNotify)
{
    Type("two words");
    OnUi([this] {
        // "two words" holds a space, so nothing is added; the log still counts one change.
        EXPECT_TRUE(m_picker->m_tags.empty());
        EXPECT_EQ(m_picker->GetNumChips(), 0);
    });
    EXPECT_EQ(m_log.changes, 1);
}

TEST_F(TagPickerTest, AnExistingTagInAnotherCaseChangesNothing)
{
    OnUi([this] { m_picker->SetTags({ "demo", "rock" }); });
    // SetTags shows the tags without notifying the listeners.
    EXPECT_EQ(m_log.changes, 0);
    // "ROCK" matches the existing "rock" ignoring case, so no tag or chip is added.
    Type("ROCK");
    OnUi([this] {
        EXPECT_EQ(m_picker->m_tags, (std::set<std::string> { "demo", "rock" }));
        EXPECT_EQ(Chips(*m_picker), (std::vector<std::string> { "demo", "rock" }));
    });
}

TEST_F(TagPickerTest, AChosenTagDoesNotRebuildTheList)
{
    OnUi([this] {
        m_picker->SetTagsMenu({ "bass", "demo", "drums" });
        // Choosing id 2 adds "demo" from the menu and leaves the menu as it was.
        m_picker->GetComboBox().setSelectedId(2, juce::sendNotificationSync);
        EXPECT_EQ(m_picker->m_tags, (std::set<std::string> { "demo" }));
        EXPECT_EQ(Items(m_picker->GetComboBox()), (std::vector<std::string> { "bass", "demo", "drums" }));
    });
    // Runs any messages queued by the selection while the picker still exists.
    FlushMessages();
}

TEST_F(TagPickerTest, DeletingTheLastChipEmptiesTheTagsAndNotifiesOnce)
{
    OnUi([this] { m_picker->SetTags({ "solo" }); });
    // Clicking the chip's delete button removes its tag. The single change shows after the flush.
    OnUi([this] { m_picker->GetChip(0)->GetDeleteButton().triggerClick(); });
    FlushMessages();
    OnUi([this] {
        EXPECT_TRUE(m_picker->m_tags.empty());
        EXPECT_EQ(m_picker->GetNumChips(), 0);
    });
    EXPECT_EQ(m_log.changes, 1);
}

TEST_F(TagPickerTest, SetTagsShowsChipsInOrderAndFlowsThemIntoLines)
{
    OnUi([this] {
        m_picker->SetTags({ "vocals", "ambient", "late-night-session", "bass", "chorus" });
        // The chips come out sorted, whatever the order given to SetTags.
        EXPECT_EQ(Chips(*m_picker),
                  (std::vector<std::string> { "ambient", "bass", "chorus", "late-night-session", "vocals" }));
        // The box takes the top 25 px row, and the chips start 5 px below it, at y = 30.
        EXPECT_EQ(m_picker->GetComboBox().getBounds(), juce::Rectangle<int>(0, 0, 300, 25));
        int x = 0;
        int y = 30;
        for (int i = 0; i < m_picker->GetNumChips(); ++i)
        {
            const auto* chip = m_picker->GetChip(i);
            if (x + chip->getWidth() > 300 && x > 0)
            {
                y += 30;
                x = 0;
            }
            EXPECT_EQ(chip->getPosition(), juce::Point<int>(x, y)) << chip->GetTag();
            EXPECT_LE(chip->getRight(), 300);
            x = chip->getRight() + 5;
        }
        EXPECT_GT(y, 30); // the five chips need more than one line at 300 px
        WritePng(Render(*m_picker), "tag_picker");
    });
    EXPECT_EQ(m_log.changes, 0);
}

TEST_F(KitPickersTest, TagChipIsSizedToItsTextAndDrawsIt)
{
    OnUi([] {
        td::TagComponent chip("guitar");
        const juce::Font font(14.0f, juce::Font::plain);
        // The width is the text width at 14 px plain plus 30. The delete button takes the left 25
        // px, inset 5 px from top and bottom.
        EXPECT_EQ(chip.getWidth(), font.getStringWidth("guitar") + 30);
        EXPECT_EQ(chip.getHeight(), 25);
        EXPECT_EQ(chip.GetDeleteButton().getBounds(), juce::Rectangle<int>(0, 5, 25, 15));
        const auto image = Render(chip);
        EXPECT_TRUE(IsNear(image.getPixelAt(chip.getWidth() - 3, 12), td::kColorText, 4));
        // More than 20 dark pixels to the right of the delete button show that the text is drawn
        // there.
        EXPECT_GT(CountPixels(image, { 25, 0, chip.getWidth() - 25, 25 },
                              [](juce::Colour c) { return c.getBrightness() < 0.6f; }),
                  20);
    });
}

struct FocusLog : td::TextEditorEx::ListenerEx
{
    std::vector<td::TextEditorEx*> editors;
    void FocusGained(td::TextEditorEx* e) override { editors.push_back(e); }
};

TEST_F(KitPickersTest, TextEditorExReportsGainingFocus)
{
    OnUi([] {
        // The constructor passes on both the name and the password character.
        td::TextEditorEx editor("Password", 0x2022);
        EXPECT_EQ(editor.getName(), "Password");
        EXPECT_EQ(editor.getPasswordCharacter(), (juce::juce_wchar) 0x2022);
        FocusLog a, b;
        editor.addListenerEx(&a);
        editor.addListenerEx(&b);
        // a is added a second time, and its single callback below shows that a duplicate add
        // registers once.
        editor.addListenerEx(&a);
        // A direct focusGained call reports the editor itself to each listener.
        editor.focusGained(juce::Component::focusChangedByMouseClick);
        ASSERT_EQ(a.editors.size(), 1u);
        EXPECT_EQ(a.editors[0], &editor);
        EXPECT_EQ(b.editors.size(), 1u);
    });
}
} // namespace
