// The notice bubble: its bounds, text layout, link row, fades and hides.

#include "UI/Main/BlurbComponent.h"
#include "UI/Main/WebLinks.h"
#include "UI/Support/KitShowcase.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace
{
using namespace td::test::ui;

// Builds a 400×300 owner with the notice added as a hidden child, on the UI thread. Each test then
// drives Show and reads the resulting geometry in the owner's coordinates.
class BlurbComponentTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        OnUi([this] {
            m_owner = std::make_unique<juce::Component>();
            m_owner->setBounds(0, 0, 400, 300);
            m_blurb = std::make_unique<td::BlurbComponent>();
            m_owner->addChildComponent(*m_blurb);
        });
    }
    void TearDown() override
    {
        OnUi([this] {
            // The notice is released first, while its parent still exists; both resets run on the
            // UI thread like the rest of the component work.
            m_blurb.reset();
            m_owner.reset();
        });
        UiTest::TearDown();
    }

    std::unique_ptr<juce::Component> m_owner;
    std::unique_ptr<td::BlurbComponent> m_blurb;
};

// The expected bounds are the union of the text area and the rounded tip, grown by 1 px right and
// down. In the last row the tip (5.4, 90.6) rounds to (5, 91). The union then spans x 5..110 and y
// 20..91, giving width 106 and height 72.
TEST(BlurbBounds, SpanTheTextAreaAndTheArrowTip)
{
    struct Row
    {
        juce::Rectangle<int> area;
        juce::Point<float> tip;
        juce::Rectangle<int> expected;
    };
    const Row rows[] = {
        // A tip inside the area: the area plus 1 px to the right and below.
        { { 10, 20, 100, 50 }, { 40.0f, 30.0f }, { 10, 20, 101, 51 } },
        // Above the area (the arrow points up at a button).
        { { 10, 50, 100, 50 }, { 60.0f, 20.0f }, { 10, 20, 101, 81 } },
        // Below and to the right.
        { { 10, 20, 100, 50 }, { 150.0f, 120.0f }, { 10, 20, 141, 101 } },
        // Fractions round to the nearest pixel.
        { { 10, 20, 100, 50 }, { 5.4f, 90.6f }, { 5, 20, 106, 72 } },
    };
    for (const auto& row : rows)
        EXPECT_EQ(td::BlurbComponent::ComputeBounds(row.area, row.tip), row.expected);
}

// With area (50,100,200,60) and tip (150,80), the bounds start at y 80 and are 81 high. The text
// area and tip then sit at (0,20) and (100,0) in the bubble's own coordinates. A link adds a 20 px
// row below the text.
TEST_F(BlurbComponentTest, ShowPlacesTheBubbleAndALinkedShowAddsTheLinkRow)
{
    OnUi([this] {
        m_blurb->Show({ 50, 100, 200, 60 }, { 150.0f, 80.0f }, m_owner.get(), "Press Play");
        EXPECT_EQ(m_blurb->getBounds(), juce::Rectangle<int>(50, 80, 201, 81));
        EXPECT_EQ(m_blurb->GetTextArea(), juce::Rectangle<int>(0, 20, 200, 60));
        EXPECT_EQ(m_blurb->GetArrowTip(), juce::Point<float>(100.0f, 0.0f));
        EXPECT_EQ(m_blurb->GetLinkButton(), nullptr);
        EXPECT_TRUE(m_blurb->isVisible());

        m_blurb->Show({ 50, 100, 200, 60 }, { 150.0f, 80.0f }, m_owner.get(), "Update available", "Get it",
                      "https://example.org/update");
        EXPECT_EQ(m_blurb->getBounds(), juce::Rectangle<int>(50, 80, 201, 101));
        ASSERT_NE(m_blurb->GetLinkButton(), nullptr);
        EXPECT_EQ(m_blurb->GetLinkButton()->getBounds(), juce::Rectangle<int>(0, 80, 200, 20));
        EXPECT_EQ(m_blurb->GetLinkButton()->getButtonText(), "Get it");
        EXPECT_EQ(m_blurb->GetText(), "Update available");

        // A notice without a link after a linked one: no link row.
        m_blurb->Show({ 50, 100, 200, 60 }, { 150.0f, 80.0f }, m_owner.get(), "Press Record");
        EXPECT_EQ(m_blurb->GetLinkButton(), nullptr);
        EXPECT_EQ(m_blurb->getBounds(), juce::Rectangle<int>(50, 80, 201, 81));
    });
}

// Only the first Show starts a fade from low alpha. Once fully visible, a second Show keeps alpha
// 1 while updating the text and position.
TEST_F(BlurbComponentTest, FadesInOnceAndASecondShowOnlyRepaints)
{
    OnUi([this] {
        m_blurb->Show({ 50, 100, 200, 60 }, { 150.0f, 80.0f }, m_owner.get(), "One");
        EXPECT_TRUE(m_blurb->isVisible());
        EXPECT_LT(m_blurb->getAlpha(), 0.5f);
    });
    ASSERT_TRUE(WaitFor([this] { return m_blurb->getAlpha() >= 1.0f; }));
    OnUi([this] {
        m_blurb->Show({ 60, 100, 200, 60 }, { 150.0f, 80.0f }, m_owner.get(), "Two");
        EXPECT_EQ(m_blurb->getAlpha(), 1.0f);
        EXPECT_EQ(m_blurb->GetText(), "Two");
        EXPECT_EQ(m_blurb->getX(), 60);
    });
}

// RequestHide is called from a plain thread, and the hide is expected to happen later on the
// message thread. A request queued before a new Show must not hide that new notice.
TEST_F(BlurbComponentTest, HideFromAnotherThreadIsCarriedOutOnTheMessageThread)
{
    OnUi([this] { m_blurb->Show({ 50, 100, 200, 60 }, { 150.0f, 80.0f }, m_owner.get(), "Playing"); });
    EXPECT_TRUE(m_blurb->IsShown());
    std::thread audio([this] { m_blurb->RequestHide(); });
    audio.join();
    EXPECT_TRUE(WaitFor([this] { return !m_blurb->isVisible(); }));
    EXPECT_FALSE(m_blurb->IsShown());

    // A request left over from before a new notice does not hide it.
    OnUi([this] {
        m_blurb->RequestHide();
        m_blurb->Show({ 50, 100, 200, 60 }, { 150.0f, 80.0f }, m_owner.get(), "New notice");
    });
    FlushMessages();
    OnUi([this] { EXPECT_TRUE(m_blurb->isVisible()); });
}

// Lines are counted as distinct rounded glyph baselines. Long text must stop at five lines, no
// glyph may pass the right edge, and the first glyph must keep its natural font width.
TEST_F(BlurbComponentTest, TextIsCutAfterFiveLinesAndNeverSqueezed)
{
    OnUi([] {
        const juce::Font font(14.0f);
        const juce::Rectangle<int> area(0, 0, 125, 200);
        struct Row
        {
            juce::String text;
            int minLines;
            int maxLines;
        };
        const Row rows[] = {
            { "Press Play", 1, 1 },
            { "Press Play to listen to what you just recorded", 2, 4 },
            { juce::String::repeatedString("word ", 60).trim(), 5, 5 },
        };
        for (const auto& row : rows)
        {
            auto glyphs = td::BlurbComponent::LayOutText(row.text, font, area);
            std::set<int> baselines;
            for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            {
                const auto& glyph = glyphs.getGlyph(i);
                baselines.insert(juce::roundToInt(glyph.getBaselineY()));
                EXPECT_LE(glyph.getRight(), (float) area.getRight() + 0.5f);
            }
            EXPECT_GE((int) baselines.size(), row.minLines) << row.text;
            EXPECT_LE((int) baselines.size(), row.maxLines) << row.text;
            // Never narrowed: each line is as wide as the font makes it.
            if (glyphs.getNumGlyphs() > 1)
            {
                const auto& a = glyphs.getGlyph(0);
                EXPECT_NEAR(a.getRight() - a.getLeft(), font.getStringWidthFloat(juce::String::charToString(a.getCharacter())), 0.6f);
            }
        }
    });
}

// After the fade is finished, the rendered image is checked for a white body, at least 40 dark
// opaque pixels for the outline and text, and transparency outside the bubble.
TEST_F(BlurbComponentTest, DrawsAWhiteBubbleWithABlackOutlineAndText)
{
    OnUi([this] {
        m_blurb->Show({ 20, 60, 240, 80 }, { 140.0f, 20.0f }, m_owner.get(), "Press Play to hear your idea");
        FinishAnimations(*m_blurb);
        const auto image = Render(*m_blurb);
        WritePng(image, "blurb_notice");
        // Inside the body, away from the text: white. The arrow tip region is inside the bounds.
        EXPECT_EQ(image.getPixelAt(10, 45).getARGB(), juce::Colours::white.getARGB());
        EXPECT_GT(CountPixels(image, { 0, 40, 240, 80 }, [](juce::Colour c) {
                      return c.getAlpha() > 200 && c.getBrightness() < 0.8f;
                  }),
                  40);
        // Above the body, left of the arrow: nothing.
        EXPECT_EQ(image.getPixelAt(5, 5).getAlpha(), 0);
    });
}

TEST_F(BlurbComponentTest, TheLinkOpensItsAddressThroughTheSafeOpener)
{
    std::vector<juce::StringArray> calls;
    auto previous = td::SetProgramLauncherForTesting([&calls](const juce::StringArray& args) {
        calls.push_back(args);
        return true;
    });
    OnUi([this] {
        m_blurb->Show({ 50, 100, 200, 60 }, { 150.0f, 80.0f }, m_owner.get(), "Update", "More",
                      "https://example.org/$(id)");
        m_blurb->GetLinkButton()->triggerClick();
    });
    FlushMessages();
    OnUi([this] {
        m_blurb->Show({ 50, 100, 200, 60 }, { 150.0f, 80.0f }, m_owner.get(), "Update", "More",
                      "file:///usr/bin/xterm");
        m_blurb->GetLinkButton()->triggerClick();
    });
    FlushMessages();
    // Restored before the ASSERT so a failing check cannot leave the recorder installed for later
    // tests.
    td::SetProgramLauncherForTesting(previous);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], juce::StringArray({ "xdg-open", "https://example.org/$(id)" }));
}
} // namespace
