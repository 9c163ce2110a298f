// The layout rules the gallery checks on every picture: overlapping
// controls (under one parent and across parents), captions and chosen items
// that do not fit, controls and message boxes outside the window, crushed
// sliders and preset boxes, and the fly-out fan's own geometry.

#include "Gallery/LayoutCheck.h"
#include "UI/Main/KitButtons.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace td::test::ui;
using Rect = juce::Rectangle<int>;

class LayoutCheckTest : public UiTest
{
};

bool Mentions(const std::vector<std::string>& problems, const std::string& what)
{
    for (const auto& p : problems)
        if (p.find(what) != std::string::npos)
            return true;
    return false;
}

TEST_F(LayoutCheckTest, TextButtonsOverlapOrNotAndTheirCaptionsFitOrNot)
{
    struct Case
    {
        Rect a, b;
        const char* captionA;
        bool overlap, aFits;
    };
    const Case cases[] = {
        // Apart, and touching along an edge: no overlap.
        { { 10, 10, 100, 44 }, { 120, 10, 100, 44 }, "Save", false, true },
        { { 10, 10, 100, 44 }, { 110, 10, 100, 44 }, "Save", false, true },
        // One pixel into each other.
        { { 10, 10, 100, 44 }, { 109, 10, 100, 44 }, "Save", true, true },
        // The tutorial's exit button at its old 70 px: the caption is cut.
        { { 5, 5, 70, 44 }, { 200, 5, 70, 44 }, "Exit Tutorial", false, false },
        // A title bar's button, too low for the usual margins: one line in
        // its frame, which "Options" fits at 60 px and not at 30 px.
        { { 8, 6, 60, 18 }, { 200, 6, 60, 18 }, "Options", false, true },
        { { 8, 6, 30, 18 }, { 200, 6, 60, 18 }, "Options", false, false },
    };
    OnUi([&] {
        for (const auto& c : cases)
        {
            juce::Component root;
            juce::TextButton a(c.captionA), b("B");
            root.addAndMakeVisible(a);
            root.addAndMakeVisible(b);
            root.setBounds(0, 0, 400, 300);
            a.setBounds(c.a);
            b.setBounds(c.b);
            const auto problems = td::gallery::CheckLayout(root);
            EXPECT_EQ(Mentions(problems, "controls overlap"), c.overlap) << c.a.toString() << " / " << c.b.toString();
            EXPECT_EQ(Mentions(problems, "text does not fit: button \"" + std::string(c.captionA)), !c.aFits)
                << c.captionA << " in " << c.a.toString();
        }
    });
}

// An open fly-out button's fanned buttons reach over the corners of its box
// on the diagonals; that is its geometry, and only round icons that would
// touch count as an overlap.
TEST_F(LayoutCheckTest, AFanIsCheckedByItsRoundIconsAndOtherButtonsByTheirBoxes)
{
    OnUi([&] {
        juce::Component root;
        root.setBounds(0, 0, 260, 260);
        td::FlyOutButton fly("Options", juce::DrawableButton::ImageFitted);
        juce::DrawableButton fans[4] = { { "Fan 0", juce::DrawableButton::ImageFitted },
                                         { "Fan 1", juce::DrawableButton::ImageFitted },
                                         { "Fan 2", juce::DrawableButton::ImageFitted },
                                         { "Fan 3", juce::DrawableButton::ImageFitted } };
        for (auto& f : fans)
        {
            root.addChildComponent(f);
            fly.AddButton(&f);
        }
        root.addAndMakeVisible(fly);
        fly.m_fanMode = 1;
        fly.setBounds(97, 97, 65, 65);
        fly.setToggleState(true, juce::dontSendNotification);
        fly.PositionButtons(false);
        ASSERT_TRUE(fans[0].getBounds().intersects(fly.getBounds()));
        EXPECT_TRUE(td::gallery::CheckLayout(root).empty());

        // A fanned button moved in until the icons touch is reported.
        fans[0].setBounds(fly.getBounds().translated(40, 40));
        EXPECT_TRUE(Mentions(td::gallery::CheckLayout(root), "Fan 0"));

        // Any other button over the fly-out button's box is in its way.
        juce::DrawableButton other("Other", juce::DrawableButton::ImageFitted);
        root.addAndMakeVisible(other);
        other.setBounds(fly.getBounds().translated(50, 50));
        EXPECT_TRUE(Mentions(td::gallery::CheckLayout(root), "Other"));
    });
}
// Controls of different parents overlap as much as siblings do, unless an
// opaque component in front of the lower one (a panel over a page) hides it
// where they meet.
TEST_F(LayoutCheckTest, ControlsOfDifferentParentsOverlapUnlessAnOpaquePanelHidesTheLowerOne)
{
    struct Case
    {
        bool panelOpaque;
        Rect panel, save;
        bool overlap;
    };
    const Case cases[] = {
        // A see-through panel's Save over the page's Record button.
        { false, { 0, 100, 300, 200 }, { 50, 20, 88, 44 }, true },
        // The same panel opaque: the page's button is hidden under it.
        { true, { 0, 100, 300, 200 }, { 50, 20, 88, 44 }, false },
        // Apart.
        { false, { 0, 100, 300, 200 }, { 150, 60, 88, 44 }, false },
    };
    OnUi([&] {
        for (const auto& c : cases)
        {
            juce::Component root, page, panel;
            juce::TextButton record("Record"), save("Save");
            root.setBounds(0, 0, 400, 400);
            root.addAndMakeVisible(page);
            root.addAndMakeVisible(panel);
            page.setBounds(root.getLocalBounds());
            page.addAndMakeVisible(record);
            record.setBounds(10, 110, 100, 44);
            panel.setOpaque(c.panelOpaque);
            panel.setBounds(c.panel);
            panel.addAndMakeVisible(save);
            save.setBounds(c.save);
            const auto problems = td::gallery::CheckLayout(root);
            EXPECT_EQ(Mentions(problems, "controls overlap: button \"Record\""), c.overlap)
                << c.panel.toString() << " / " << c.save.toString() << " opaque " << c.panelOpaque;
        }
    });
}

// Every control and caption lies inside the window and inside its parent;
// a scrolling list's content may reach beyond its view.
TEST_F(LayoutCheckTest, ControlsOutsideTheWindowOrCutByTheirParentAreReported)
{
    OnUi([&] {
        juce::Component root, panel, content;
        juce::TextButton inside("Inside"), cut("Cut"), outside("Outside"), scrolled("Scrolled");
        juce::Viewport list;
        root.setBounds(0, 0, 320, 480);
        root.addAndMakeVisible(panel);
        panel.setBounds(0, 0, 200, 300);
        panel.addAndMakeVisible(inside);
        panel.addAndMakeVisible(cut);
        inside.setBounds(10, 10, 100, 44);
        cut.setBounds(150, 10, 100, 44); // runs past the panel's right edge
        root.addAndMakeVisible(outside);
        outside.setBounds(280, 400, 100, 44); // past the window's right edge
        root.addAndMakeVisible(list);
        list.setBounds(0, 320, 200, 100);
        content.setSize(200, 600);
        content.addAndMakeVisible(scrolled);
        scrolled.setBounds(10, 500, 100, 44); // reached by scrolling
        list.setViewedComponent(&content, false);
        const auto problems = td::gallery::CheckLayout(root);
        EXPECT_FALSE(Mentions(problems, "\"Inside\""));
        EXPECT_TRUE(Mentions(problems, "cut off by its parent: button \"Cut\""));
        EXPECT_TRUE(Mentions(problems, "outside the window: button \"Outside\""));
        EXPECT_FALSE(Mentions(problems, "\"Scrolled\""));
        list.setViewedComponent(nullptr, false);
    });
}

// The item a combo box shows is cut like a caption would be.
// A control given too little room to use is crushed, though nothing
// overlaps: a linear slider shorter than a finger's drag, a preset box in
// which one of its items (chosen or not) could not be read whole. A rotary
// knob or an inc/dec box is not a linear slider.
TEST_F(LayoutCheckTest, ACrushedSliderOrPresetBoxIsReported)
{
    OnUi([&] {
        struct Case
        {
            int width;
            bool crushed;
        };
        for (const auto c : { Case { 25, true }, Case { 59, true }, Case { 60, false }, Case { 160, false } })
        {
            juce::Component root;
            root.setBounds(0, 0, 300, 300);
            juce::Slider volume(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
            juce::Slider pan(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
            juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
            juce::Slider steps(juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
            volume.setName("Volume");
            pan.setName("Pan");
            knob.setName("Knob");
            steps.setName("Steps");
            for (auto* s : { &volume, &pan, &knob, &steps })
                root.addAndMakeVisible(*s);
            volume.setBounds(10, 10, c.width, 40);
            pan.setBounds(200, 10, 40, c.width);
            knob.setBounds(10, 60, 40, 40);
            steps.setBounds(10, 110, 120, 40);
            const auto problems = td::gallery::CheckLayout(root);
            EXPECT_EQ(Mentions(problems, "slider crushed: Volume"), c.crushed) << c.width;
            EXPECT_EQ(Mentions(problems, "slider crushed: Pan"), c.crushed) << c.width;
            EXPECT_FALSE(Mentions(problems, "Knob")) << c.width;
            EXPECT_FALSE(Mentions(problems, "Steps")) << c.width;
        }
        // "Off" is chosen and fits; "Bright and Loud" would not.
        for (const int width : { 60, 160 })
        {
            juce::Component root;
            root.setBounds(0, 0, 300, 100);
            juce::ComboBox eq("EQ");
            eq.addItemList({ "Off", "Bright and Loud" }, 1);
            eq.setSelectedId(1, juce::dontSendNotification);
            root.addAndMakeVisible(eq);
            eq.setBounds(10, 10, width, 40);
            EXPECT_EQ(Mentions(td::gallery::CheckLayout(root), "item \"Bright and Loud\" does not fit"), width < 160)
                << width;
        }
    });
}

TEST_F(LayoutCheckTest, AComboBoxTooNarrowForItsItemIsReported)
{
    OnUi([&] {
        for (const int width : { 90, 260 })
        {
            juce::Component root;
            juce::ComboBox box("Sync");
            box.setText("Always Sync With Cloud", juce::dontSendNotification);
            root.setBounds(0, 0, 300, 100);
            root.addAndMakeVisible(box);
            box.setBounds(10, 10, width, 25); // one line of text, as on the settings page
            EXPECT_EQ(Mentions(td::gallery::CheckLayout(root), "Always Sync With Cloud"), width < 200) << width;
        }
    });
}

} // namespace
