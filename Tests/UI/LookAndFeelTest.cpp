// The look-and-feel: colours, the embedded typeface, the shared instance's
// lifetime, and what its drawing rules put on the screen.

#include "UI/Main/Palette.h"
#include "UI/Main/TidemarkLookAndFeel.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace td::test::ui;

// Checks the look-and-feel by building it or taking the default instance, then either reading its
// colour table and fonts or drawing with it into images and sampling pixels. Every test body runs
// through OnUi, and the TEST_F bodies expect the default look-and-feel to already be a
// TidemarkLookAndFeel: the reference dynamic_casts would throw otherwise. One plain TEST instead
// drives the shared instance's lifetime through TidemarkLookAndFeelUser, whose live count decides
// when an instance is installed as the default and when it is released. The drawing checks use
// tolerant colour matches and alpha thresholds, because anti-aliased edges blend with the
// transparent background.
class LookAndFeelTest : public UiTest
{
};

// Each row is looked up on a locally constructed instance, so the shared default instance plays no
// part; comparing getARGB compares alpha as well, and the id is streamed in hex to name the
// failing row.
TEST_F(LookAndFeelTest, SetsThePaletteOnTheFrameworksColourIds)
{
    // Pairs a framework colour id with the colour the look-and-feel must return for it.
    struct Row
    {
        int id;
        juce::Colour colour;
    };
    // The button text ids take the same colours as the button fills, so text and outline share one
    // colour per state; rows whose alpha is 0 expect a fully transparent colour, not an absent
    // one.
    const Row rows[] = {
        { juce::TextButton::buttonColourId, td::kColorBtnNormal },
        { juce::TextButton::textColourOffId, td::kColorBtnNormal },
        { juce::TextButton::buttonOnColourId, td::kColorBtnOn },
        { juce::TextButton::textColourOnId, td::kColorBtnOn },
        { juce::TextEditor::textColourId, juce::Colour(0, 187, 204) },
        { juce::TextEditor::outlineColourId, juce::Colour(0, 187, 204) },
        { juce::TextEditor::focusedOutlineColourId, juce::Colour(0, 187, 204) },
        { juce::TextEditor::highlightedTextColourId, juce::Colour(85, 209, 221) },
        { juce::TextEditor::backgroundColourId, juce::Colour((juce::uint8) 28, 28, 28, (juce::uint8) 201) },
        { juce::Label::textColourId, juce::Colour(0, 187, 204) },
        { juce::Label::textWhenEditingColourId, juce::Colour(0, 187, 204) },
        { juce::ComboBox::outlineColourId, juce::Colour(0, 187, 204) },
        { juce::ComboBox::arrowColourId, juce::Colour(0, 187, 204) },
        { juce::ComboBox::backgroundColourId, juce::Colour((juce::uint8) 0, 30, 35, (juce::uint8) 0) },
        { juce::ComboBox::textColourId, juce::Colour(0, 187, 204) },
        { juce::ComboBox::buttonColourId, juce::Colour(0, 187, 204) },
        { juce::Slider::trackColourId, juce::Colour((juce::uint8) 0, 101, 110, (juce::uint8) 102) },
        { juce::Slider::backgroundColourId, juce::Colour((juce::uint8) 0, 30, 35, (juce::uint8) 0) },
        { juce::Slider::thumbColourId, juce::Colour(0, 187, 204) },
        { juce::Slider::textBoxBackgroundColourId, juce::Colour((juce::uint8) 0, 30, 35, (juce::uint8) 0) },
        { juce::Slider::textBoxTextColourId, juce::Colour(0, 187, 204) },
        { juce::Slider::textBoxOutlineColourId, juce::Colour(0, 187, 204) },
        { juce::Slider::textBoxHighlightColourId, juce::Colour(0, 187, 204) },
        { juce::Slider::rotarySliderOutlineColourId, juce::Colour(0, 30, 35) },
        { juce::Slider::rotarySliderFillColourId, juce::Colour(0, 187, 204) },
        { juce::ListBox::backgroundColourId, td::kColorBackground },
        { juce::ListBox::textColourId, td::kColorText },
        { juce::ListBox::outlineColourId, td::kColorText },
        { juce::PopupMenu::backgroundColourId, juce::Colour(10, 15, 16) },
        { juce::PopupMenu::textColourId, juce::Colour(150, 150, 150) },
        { juce::PopupMenu::highlightedTextColourId, juce::Colour(0, 187, 204) },
        { juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(5, 61, 66) },
        { juce::ScrollBar::thumbColourId, juce::Colour(0, 187, 204) },
        { juce::ScrollBar::trackColourId, juce::Colour(5, 61, 66) },
        { juce::ScrollBar::backgroundColourId, juce::Colour(5, 61, 66) },
    };
    OnUi([&] {
        td::TidemarkLookAndFeel laf;
        for (const auto& row : rows)
            EXPECT_EQ(laf.findColour(row.id).getARGB(), row.colour.getARGB()) << "colour id 0x" << std::hex << row.id;
        // Left as the base class has it.
        juce::LookAndFeel_V3 base;
        // Colours are compared whole here, as the expected value comes from a LookAndFeel_V3
        // rather than from the table.
        EXPECT_EQ(laf.findColour(juce::TextEditor::highlightColourId), base.findColour(juce::TextEditor::highlightColourId));
    });
}

// Requests with different family names, styles, sizes and the monospaced default must all yield
// the one embedded typeface pointer, so the name in a font request has no effect on which typeface
// is used.
TEST_F(LookAndFeelTest, EveryFontResolvesToTheEmbeddedTypeface)
{
    OnUi([] {
        auto& laf = dynamic_cast<td::TidemarkLookAndFeel&>(juce::LookAndFeel::getDefaultLookAndFeel());
        // Asserting first stops the loop from passing trivially by comparing null pointers.
        ASSERT_NE(laf.GetEmbeddedTypeface(), nullptr);
        for (const auto& font : { juce::Font("Arial", 14.0f, juce::Font::bold),
                                  juce::Font("Helvetica", 20.0f, juce::Font::italic), juce::Font(12.0f),
                                  juce::Font(juce::Font::getDefaultMonospacedFontName(), 11.0f, juce::Font::plain) })
            EXPECT_EQ(font.getTypefacePtr(), laf.GetEmbeddedTypeface()) << font.getTypefaceName();
        // Both knob frame images must be loaded alongside the typeface; the knob drawing test
        // below relies on them.
        EXPECT_TRUE(laf.GetUnipolarKnobFrame().isValid());
        EXPECT_TRUE(laf.GetBipolarKnobFrame().isValid());
    });
}

// Runs without the fixture and asserts a user count of zero first, so every count below is
// measured from no users.
TEST(SharedLookAndFeel, OneInstanceForAllEditorsAndTheDefaultIsResetAfterTheLast)
{
    OnUi([] {
        ASSERT_EQ(td::TidemarkLookAndFeelUser::GetUserCount(), 0);
        auto first = std::make_unique<td::TidemarkLookAndFeelUser>();
        auto second = std::make_unique<td::TidemarkLookAndFeelUser>();
        // Two users share one instance rather than each owning one.
        EXPECT_EQ(&first->Get(), &second->Get());
        // Creating a user installs the shared instance as the framework default.
        EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &first->Get());
        EXPECT_EQ(td::TidemarkLookAndFeelUser::GetUserCount(), 2);

        // A component of the window that stays open keeps drawing with it
        // after the other window has closed.
        juce::Label label({}, "text");
        // With one user left the instance must survive, and a component that never set its own
        // look-and-feel still resolves to it through the default.
        first.reset();
        EXPECT_EQ(&label.getLookAndFeel(), &second->Get());
        EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &second->Get());
        // The typeface pointer is kept to show, after the last release, that font lookups stop
        // returning it.
        const auto embedded = second->Get().GetEmbeddedTypeface();
        EXPECT_EQ(juce::Font("Arial", 13.0f, juce::Font::plain).getTypefacePtr(), embedded);

        // Releasing the last user drops the count to zero and uninstalls the instance, so both the
        // default and the label fall back to a non-Tidemark look-and-feel.
        second.reset();
        EXPECT_EQ(td::TidemarkLookAndFeelUser::GetUserCount(), 0);
        EXPECT_EQ(dynamic_cast<td::TidemarkLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
        EXPECT_EQ(dynamic_cast<td::TidemarkLookAndFeel*>(&label.getLookAndFeel()), nullptr);
        // Fonts no longer come from the released typeface.
        EXPECT_NE(juce::Font("Arial", 13.0f, juce::Font::plain).getTypefacePtr(), embedded);

        // A new editor gets a fresh instance installed again.
        td::TidemarkLookAndFeelUser third;
        // A user created after a full release gets an instance installed again; its destruction
        // when the lambda ends brings the count back to zero.
        EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &third.Get());
    });
}

// The static lookup returns the effect of the look-and-feel a component resolves to, but only when
// that is a TidemarkLookAndFeel; with no effect set it returns null.
TEST_F(LookAndFeelTest, ImageEffectsAreNullAndOnlyGivenToComponentsUsingTheLook)
{
    OnUi([] {
        juce::TextButton button;
        EXPECT_EQ(td::TidemarkLookAndFeel::GetImageEffectFor(button), nullptr);
        auto& laf = dynamic_cast<td::TidemarkLookAndFeel&>(juce::LookAndFeel::getDefaultLookAndFeel());
        // The member is written directly on the shared default instance, so it must be reset
        // before the test ends or later tests would see the effect.
        laf.m_imageEffect = std::make_unique<juce::GlowEffect>();
        EXPECT_EQ(td::TidemarkLookAndFeel::GetImageEffectFor(button), laf.m_imageEffect.get());
        juce::LookAndFeel_V4 other;
        // A component with its own, different look-and-feel gets no effect even while the shared
        // instance has one.
        button.setLookAndFeel(&other);
        EXPECT_EQ(td::TidemarkLookAndFeel::GetImageEffectFor(button), nullptr);
        // Detaching comes before cleanup because other is declared after button and so is
        // destroyed first when the lambda ends.
        button.setLookAndFeel(nullptr);
        laf.m_imageEffect.reset();
    });
}

// Text buttons: outline and text share one colour chosen by toggle and hover.
TEST_F(LookAndFeelTest, TextButtonDrawsOutlineAndTextInTheStateColour)
{
    // Inputs for one button state, the colour its outline and text must take, and the outline
    // alpha expected; 127 is about half of 255 for the disabled state.
    struct Row
    {
        bool toggled;
        bool hover;
        bool enabled;
        juce::Colour expected;
        juce::uint8 alpha;
    };
    // Hover is tested only while toggled, and there kColorBtnHover wins over kColorBtnOn.
    const Row rows[] = {
        { false, false, true, td::kColorBtnNormal, 255 },
        { true, false, true, td::kColorBtnOn, 255 },
        { true, true, true, td::kColorBtnHover, 255 },
        { false, false, false, td::kColorBtnNormal, 127 },
    };
    OnUi([&] {
        for (const auto& row : rows)
        {
            // A fresh button per row keeps toggle, enabled and hover state from carrying into the
            // next row.
            juce::TextButton button("Save");
            button.setToggleState(row.toggled, juce::dontSendNotification);
            button.setEnabled(row.enabled);
            if (row.hover)
                button.setState(juce::Button::buttonOver);
            const auto image = RenderAt(button, 120, 50);
            // The outline runs 3 px in from the edges (1.5 px wide).
            const auto outline = image.getPixelAt(60, 3);
            EXPECT_TRUE(IsNear(outline, row.expected, 40)) << outline.toDisplayString(true).toStdString();
            // The alpha tolerance of 70 lets the anti-aliased 1.5 px stroke land between pixel
            // rows; the disabled row expects about 127.
            EXPECT_NEAR(outline.getAlpha(), row.alpha, 70);
            // Nothing outside the outline, no fill inside.
            EXPECT_EQ(image.getPixelAt(1, 1).getAlpha(), 0);
            // (10, 10) is inside the outline but clear of the text, so any alpha there would be a
            // fill.
            EXPECT_EQ(image.getPixelAt(10, 10).getAlpha(), 0);
            // Some text pixels in the same colour, none in another.
            const auto inner = juce::Rectangle<int>(8, 8, 104, 34);
            EXPECT_GT(CountPixels(image, inner, [&](juce::Colour c) { return c.getAlpha() > 60 && IsNear(c, row.expected, 40); }), 10);
            // Tolerance 60 here versus 40 above leaves a band for blended edge pixels that are
            // neither clearly the state colour nor another one.
            EXPECT_EQ(CountPixels(image, inner, [&](juce::Colour c) { return c.getAlpha() > 60 && !IsNear(c, row.expected, 60); }), 0);
        }
    });
}

// drawTickBox is called directly on a 24 px box at (2, 2), enabled and neither highlighted nor
// down; the toggle button only serves as the required component argument.
TEST_F(LookAndFeelTest, TickBoxDrawsARedTickOnlyWhenTicked)
{
    OnUi([] {
        auto& laf = juce::LookAndFeel::getDefaultLookAndFeel();
        juce::ToggleButton dummy;
        for (const bool ticked : { false, true })
        {
            const auto image = Draw(30, 30, [&](juce::Graphics& g) {
                laf.drawTickBox(g, dummy, 2.0f, 2.0f, 24.0f, 24.0f, ticked, true, false, false);
            });
            // Opaque enough, strongly red and weak in green and blue: this picks out the tick and
            // ignores the cyan outline.
            const int red = CountPixels(image, image.getBounds(), [](juce::Colour c) {
                return c.getAlpha() > 80 && c.getRed() > 150 && c.getGreen() < 80 && c.getBlue() < 80;
            });
            EXPECT_EQ(red > 0, ticked);
            // The square outline in the text colour.
            EXPECT_TRUE(IsNear(image.getPixelAt(2, 14), td::kColorText, 30));
            WritePng(image, ticked ? "tick_box_ticked" : "tick_box_empty");
        }
    });
}

// A horizontal slider fills its track up to the value and marks it with a red line.
TEST_F(LookAndFeelTest, LinearSliderFillsUpToTheValueWithARedThumbLine)
{
    OnUi([] {
        juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        slider.setRange(0.0, 1.0);
        slider.setValue(0.5);
        // 206 px wide gives a 200 px track, x 3 to 203, so a value of 0.5 puts the thumb 100 px
        // past the track start.
        const auto image = RenderAt(slider, 206, 30);
        WritePng(image, "slider_linear_half");
        // The track takes the bounds less 3 px (0 thumb radius): x 3..203.
        const int thumb = 3 + 100;
        const auto filled = [&](int x) { return image.getPixelAt(x, 15).getAlpha() > 30; };
        EXPECT_TRUE(filled(40));
        EXPECT_TRUE(filled(thumb - 10));
        // 20 px past the thumb at x 123 must be unfilled, proving the fill stops at the value.
        EXPECT_FALSE(filled(thumb + 20));
        const auto line = image.getPixelAt(thumb, 15);
        // The thumb line is found by strong red with little green.
        EXPECT_GT(line.getRed(), 200);
        EXPECT_LT(line.getGreen(), 60);
        // The outline in the text box outline colour.
        EXPECT_TRUE(IsNear(image.getPixelAt(100, 1), juce::Colour(0, 187, 204), 40));
    });
}

// A "Bipolar" slider fills from its centre to the value.
TEST_F(LookAndFeelTest, BipolarSliderFillsBetweenCentreAndValue)
{
    // A slider position in pixels over a 0 to 100 range, the column sampled on the middle row, and
    // whether it must show fill.
    struct Row
    {
        float sliderPos;
        int column;
        bool filled;
    };
    // With the centre at 50, position 20 fills 20 to 50, so column 30 is filled and 70 is not; 80
    // mirrors that; at 50 none of 30, 70, 46 or 54 is filled.
    const Row rows[] = {
        { 20.0f, 30, true },  { 20.0f, 70, false }, { 80.0f, 70, true },  { 80.0f, 30, false },
        { 50.0f, 30, false }, { 50.0f, 70, false }, { 50.0f, 46, false }, { 50.0f, 54, false },
    };
    OnUi([&] {
        juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        // The name "Bipolar" selects the centre-anchored fill; the size matches the 100 x 20
        // drawing area.
        slider.setName("Bipolar");
        slider.setSize(100, 20);
        auto& laf = juce::LookAndFeel::getDefaultLookAndFeel();
        for (const auto& row : rows)
        {
            const auto image = Draw(100, 20, [&](juce::Graphics& g) {
                laf.drawLinearSliderBackground(g, 0, 0, 100, 20, row.sliderPos, 0.0f, 100.0f,
                                               juce::Slider::LinearHorizontal, slider);
            });
            EXPECT_EQ(image.getPixelAt(row.column, 10).getAlpha() > 0, row.filled)
                << "pos " << row.sliderPos << " column " << row.column;
        }
        // At the centre value only the 1 px strip left of the centre line
        // is filled: over the centre line it darkens columns 49 only.
        const auto centre = Draw(100, 20, [&](juce::Graphics& g) {
            laf.drawLinearSliderBackground(g, 0, 0, 100, 20, 50.0f, 0.0f, 100.0f, juce::Slider::LinearHorizontal,
                                           slider);
        });
        const auto frameOnly = Draw(100, 20, [&](juce::Graphics& g) {
            laf.drawLinearSliderBackground(g, 0, 0, 100, 20, 49.0f, 0.0f, 100.0f, juce::Slider::LinearHorizontal,
                                           slider);
        });
        // Rendering at 50 and at 49 and counting differing columns on the middle row bounds how
        // much the exact-centre position adds compared with one pixel off; at most 2 columns may
        // differ.
        int differing = 0;
        for (int x = 0; x < 100; ++x)
            if (centre.getPixelAt(x, 10) != frameOnly.getPixelAt(x, 10))
                ++differing;
        EXPECT_LE(differing, 2);
    });
}

// Knobs: the frame, an arc, a red pointer at the value's angle, and a letter.
TEST_F(LookAndFeelTest, KnobPointsAtItsValueAndSmallKnobsDrawNothing)
{
    OnUi([] {
        auto& laf = juce::LookAndFeel::getDefaultLookAndFeel();
        // The arc runs from 1.28π to 2.72π, 0.72π either side of 2π, so a proportion of 0.5 points
        // straight up; 0 lies at 1.28π, about 230° clockwise from the top, lower left, and 1 at
        // 0.72π, about 130°, lower right.
        const float start = 1.28f * juce::MathConstants<float>::pi;
        const float end = 2.72f * juce::MathConstants<float>::pi;
        juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        // Draws the knob into a square image of the given side with pos as a 0 to 1 proportion of
        // the arc.
        const auto draw = [&](int side, float pos) {
            return Draw(side, side, [&](juce::Graphics& g) {
                laf.drawRotarySlider(g, 0, 0, side, side, pos, start, end, knob);
            });
        };
        // The size cut-off sits between 7 and 8 px: a 7 px knob draws no opaque pixel, an 8 px one
        // does.
        EXPECT_EQ(CountOpaque(draw(7, 0.5f), { 0, 0, 7, 7 }), 0);
        EXPECT_GT(CountOpaque(draw(8, 0.5f), { 0, 0, 8, 8 }), 0);

        const auto isRed = [](juce::Colour c) {
            return c.getAlpha() > 120 && c.getRed() > 180 && c.getGreen() < 90 && c.getBlue() < 90;
        };
        struct Row
        {
            float pos;
            juce::Rectangle<int> redArea;  // where the pointer must be
            juce::Rectangle<int> noRedArea;
        };
        // Each red area is the 35 px region the pointer crosses at that angle in the 90 px image;
        // the no-red area is the opposite region, so a pointer at the wrong angle fails.
        const Row rows[] = {
            { 0.0f, { 10, 45, 35, 35 }, { 45, 10, 35, 35 } }, // lower left
            { 0.5f, { 40, 8, 10, 35 }, { 40, 48, 10, 35 } },  // straight up
            { 1.0f, { 45, 45, 35, 35 }, { 10, 10, 35, 35 } }, // lower right
        };
        for (const auto& row : rows)
        {
            const auto image = draw(90, row.pos);
            EXPECT_GT(CountPixels(image, row.redArea, isRed), 5) << "pos " << row.pos;
            EXPECT_EQ(CountPixels(image, row.noRedArea, isRed), 0) << "pos " << row.pos;
            WritePng(image, "knob_pos_" + juce::String(row.pos));
        }

        // The letter: the first character of the name, only when there is one.
        const auto unnamed = draw(90, 0.5f);
        // With a name, its first letter is drawn; more than 5 differing pixels against the unnamed
        // render show it appears.
        knob.setName("Volume");
        const auto named = draw(90, 0.5f);
        int differing = 0;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 90; ++x)
                if (named.getPixelAt(x, y) != unnamed.getPixelAt(x, y))
                    ++differing;
        EXPECT_GT(differing, 5);

        // The bipolar frame differs from the unipolar one (its ticks).
        knob.setName({});
        // The name is cleared so no letter is drawn, and the component ID selects the bipolar
        // frame; a different count of visible pixels than the unipolar, unnamed render shows a
        // different frame is used.
        knob.setComponentID("bipolar");
        const auto bipolar = draw(90, 0.5f);
        EXPECT_NE(CountPixels(bipolar, bipolar.getBounds(), [](juce::Colour c) { return c.getAlpha() > 0; }),
                  CountPixels(unnamed, unnamed.getBounds(), [](juce::Colour c) { return c.getAlpha() > 0; }));
    });
}

TEST_F(LookAndFeelTest, TransportSliderGlowsAroundTrackAndThumb)
{
    OnUi([] {
        juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        // The name selects the transport style, whose thumb radius is 15 at both 52 and 53 px
        // heights.
        slider.setName("Transport Slider");
        slider.setRange(0.0, 100.0);
        slider.setValue(50.0);
        auto& laf = juce::LookAndFeel::getDefaultLookAndFeel();
        slider.setSize(400, 52);
        EXPECT_EQ(laf.getSliderThumbRadius(slider), 15);
        slider.setSize(400, 53);
        EXPECT_EQ(laf.getSliderThumbRadius(slider), 15);
        const auto image = RenderAt(slider, 400, 52);
        WritePng(image, "slider_transport");
        // Solid track in the middle row, fading glow above it.
        const auto track = image.getPixelAt(30, 26);
        EXPECT_TRUE(IsNear(track, juce::Colour(0, 187, 204), 30));
        // Alpha must fall moving up from row 22 to row 16 and still be above zero there, which is
        // the fading glow.
        EXPECT_GT(image.getPixelAt(30, 22).getAlpha(), image.getPixelAt(30, 16).getAlpha());
        EXPECT_GT(image.getPixelAt(30, 16).getAlpha(), 0);
    });
}

TEST_F(LookAndFeelTest, SliderLayoutAndThumbRadiusFollowTheStyle)
{
    // Slider width and the width the inc/dec buttons must take at the right edge.
    struct Row
    {
        int width;
        int buttons;
    };
    // Buttons take 20 px at 200 wide, 15 at 60 and nothing at 3; the text box always takes the
    // rest, from x 0.
    const Row rows[] = { { 200, 20 }, { 60, 15 }, { 3, 0 } };
    OnUi([&] {
        auto& laf = juce::LookAndFeel::getDefaultLookAndFeel();
        for (const auto& row : rows)
        {
            juce::Slider incDec(juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
            incDec.setSize(row.width, 30);
            const auto layout = laf.getSliderLayout(incDec);
            EXPECT_EQ(layout.sliderBounds, juce::Rectangle<int>(row.width - row.buttons, 0, row.buttons, 30));
            EXPECT_EQ(layout.textBoxBounds, juce::Rectangle<int>(0, 0, row.width - row.buttons, 30));
        }
        juce::Slider linear(juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft);
        linear.setSize(100, 20);
        const auto layout = laf.getSliderLayout(linear);
        // A linear slider gets its bounds inset by 3 px on each side, 100 x 20 to 94 x 14 at (3,
        // 3), and no text box even though TextBoxLeft was asked for.
        EXPECT_EQ(layout.sliderBounds, juce::Rectangle<int>(3, 3, 94, 14));
        EXPECT_TRUE(layout.textBoxBounds.isEmpty());
        EXPECT_EQ(laf.getSliderThumbRadius(linear), 0);
    });
}

TEST_F(LookAndFeelTest, LabelOutlineShowsOnlyWhereTheLabelSetsOne)
{
    OnUi([] {
        juce::Label plain({}, "");
        const auto a = RenderAt(plain, 80, 24);
        // With no outline colour set, an empty label draws no opaque pixel at all, neither
        // background nor outline.
        EXPECT_EQ(CountOpaque(a, a.getBounds()), 0);
        juce::Label outlined({}, "");
        outlined.setColour(juce::Label::outlineColourId, td::kColorText);
        const auto b = RenderAt(outlined, 80, 24);
        // (40, 1) is on the top edge where the outline is drawn.
        EXPECT_TRUE(IsNear(b.getPixelAt(40, 1), td::kColorText, 40));
        EXPECT_GT(b.getPixelAt(40, 1).getAlpha(), 100);
    });
}

TEST_F(LookAndFeelTest, TextEditorOutlineIsHalfAlphaWhenDisabled)
{
    OnUi([] {
        auto& laf = juce::LookAndFeel::getDefaultLookAndFeel();
        juce::TextEditor editor;
        // The same editor is toggled and redrawn so only the enabled state differs; y 0 samples
        // the top edge of the outline.
        const auto outlineAlpha = [&](bool enabled) {
            editor.setEnabled(enabled);
            const auto image = Draw(100, 30, [&](juce::Graphics& g) { laf.drawTextEditorOutline(g, 100, 30, editor); });
            return image.getPixelAt(50, 0).getAlpha();
        };
        const int enabled = outlineAlpha(true);
        const int disabled = outlineAlpha(false);
        EXPECT_GT(enabled, 150);
        // Doubling the disabled alpha must land within 40 of the enabled alpha, which means about
        // half.
        EXPECT_NEAR(disabled * 2, enabled, 40);
    });
}

// The component ID is set after construction, so a look-and-feel change is sent to make the box
// rebuild its text label, which for this ID must be a LimitLabel.
TEST_F(LookAndFeelTest, TagEditorComboBoxTextRefusesThe51stCharacter)
{
    OnUi([] {
        juce::ComboBox box;
        box.setComponentID("TagEditor");
        box.sendLookAndFeelChange();
        // Editable text is turned on after the rebuild so the new label is the one made editable.
        box.setEditableText(true);
        box.setSize(200, 25);
        auto* label = dynamic_cast<td::LimitLabel*>(box.getChildComponent(0));
        ASSERT_NE(label, nullptr);
        label->showEditor();
        auto* editor = label->getCurrentTextEditor();
        ASSERT_NE(editor, nullptr);
        // 51 characters go in: 49 'a', then 'b' as the 50th and 'c' as the 51st; only the first 50
        // are kept.
        editor->insertTextAtCaret(juce::String::repeatedString("a", 49) + "b" + "c");
        EXPECT_EQ(editor->getText(), juce::String::repeatedString("a", 49) + "b");
        // Passing true discards the edit rather than committing it to the box.
        label->hideEditor(true);

        juce::ComboBox other;
        // A box without the ID gets an ordinary label.
        EXPECT_EQ(dynamic_cast<td::LimitLabel*>(other.getChildComponent(0)), nullptr);
    });
}

TEST_F(LookAndFeelTest, AComboBoxsTextRunsUpToTheArrowAndAPresetNameStaysOnOneLine)
{
    // The track panel's EQ box at its narrowest: 100 x 40 with the longest
    // preset name. The text box reaches the drawn arrow (20 px wide), and
    // the name is drawn as one line, not wrapped onto two.
    OnUi([] {
        struct Case
        {
            int width;
            int height;
        };
        for (const Case c : {Case{100, 40}, Case{160, 30}, Case{120, 18}})
        {
            SCOPED_TRACE(juce::String(c.width) + "x" + juce::String(c.height));
            juce::ComboBox box;
            box.addItem("Bright and Loud", 1);
            box.setSelectedId(1, juce::dontSendNotification);
            const juce::Image image = RenderAt(box, c.width, c.height);
            // The arrow is 20 px wide unless the box is shorter than that; at 120 x 18 it is 18.
            const int arrow = std::min(20, c.height);
            auto* label = dynamic_cast<juce::Label*>(box.getChildComponent(0));
            ASSERT_NE(label, nullptr);
            // At 100 x 40 the label's right edge is 100 + 4 - 20 = 84.
            EXPECT_EQ(label->getRight(), c.width + 4 - arrow) << "3 px under the arrow's edge, as the framework does";

            // The rows where the text has ink, left of the arrow and inside
            // the outline.
            int top = -1;
            int bottom = -1;
            // Rows and columns 3 px in from each edge skip the outline, and x stops a pixel short
            // of the arrow.
            for (int y = 3; y < c.height - 3; ++y)
                for (int x = 3; x < c.width - arrow - 1; ++x)
                    if (image.getPixelAt(x, y).getAlpha() > 96)
                    {
                        top = top < 0 ? y : top;
                        bottom = y;
                        // One inked pixel is enough to mark a row, so the scan moves on to the
                        // next row.
                        break;
                    }
            ASSERT_GE(top, 0) << "the name is drawn";
            // An ink height under one and a half times the font height rules out a second wrapped
            // line.
            EXPECT_LT(bottom - top + 1, static_cast<int>(label->getFont().getHeight() * 1.5f)) << "one line";
        }
    });
}

TEST_F(LookAndFeelTest, DisabledComboBoxIsDrawnAtHalfAlpha)
{
    OnUi([] {
        juce::ComboBox box;
        box.addItem("One", 1);
        const auto outline = [&](bool enabled) {
            box.setEnabled(enabled);
            // (60, 0) is on the top edge of the outline, away from the text and the arrow.
            return RenderAt(box, 160, 30).getPixelAt(60, 0);
        };
        const auto on = outline(true);
        const auto off = outline(false);
        EXPECT_TRUE(IsNear(on, td::kColorBtnNormal, 30));
        // Half alpha within a tolerance of 60, the disabled alpha doubled against the enabled one.
        EXPECT_NEAR(off.getAlpha() * 2, on.getAlpha(), 60);
    });
}
} // namespace

namespace
{
// Visible, nearly grey and fairly bright: the look of a pale box that must not appear on the dark
// background.
bool IsPale(juce::Colour c)
{
    return c.getAlpha() > 40 && c.getSaturation() < 0.3f && c.getBrightness() > 0.45f;
}
} // namespace

// The input level meter of the audio settings (JUCE draws it through the
// look-and-feel): cyan segments on the window background, the last one red,
// never a pale grey box.
TEST_F(LookAndFeelTest, LevelMeterIsDrawnInTheScreensColours)
{
    OnUi([] {
        auto& laf = juce::LookAndFeel::getDefaultLookAndFeel();
        for (const float level : { 0.0f, 0.5f, 1.0f })
        {
            SCOPED_TRACE(level);
            const auto image = Draw(120, 22, [&](juce::Graphics& g) {
                // The window background is filled first so pale pixels and colour matches are
                // judged against what the meter really sits on.
                g.fillAll(td::kColorBackground);
                laf.drawLevelMeter(g, 120, 22, level);
            });
            EXPECT_EQ(CountPixels(image, image.getBounds(), IsPale), 0) << "a pale box";
            // The middle row across the segments: lit ones in the text colour.
            const int y = 11;
            // On row 11, x 4 to 103 holds the cyan segments and x 104 to 115 the red last segment.
            const int litCyan = CountPixels(image, { 4, y, 100, 1 }, [](juce::Colour c) { return IsNear(c, td::kColorText, 30); });
            const int litRed = CountPixels(image, { 104, y, 12, 1 }, [](juce::Colour c) { return IsNear(c, td::kColorBtnOn, 40); });
            if (level == 0.0f)
                EXPECT_EQ(litCyan + litRed, 0);
            if (level == 0.5f)
            {
                // Half level lights between 31 and 69 of the 100 cyan columns and leaves the red
                // segment dark.
                EXPECT_GT(litCyan, 30);
                EXPECT_LT(litCyan, 70);
                EXPECT_EQ(litRed, 0);
            }
            if (level == 1.0f)
            {
                EXPECT_GT(litCyan, 70);
                // Full level lights more than 70 cyan columns and at least 5 red pixels.
                EXPECT_GT(litRed, 4) << "a full input lights the red segment";
            }
            WritePng(image, "level_meter_" + juce::String(juce::roundToInt(level * 100)));
        }
    });
}

// The stand-alone program's window as JUCE lays it out: the "Options" text
// button in the title bar, at (8, 6), 60 wide and 8 less than the bar high.
// Its word is drawn whole, in the button's colour, large enough to read.
TEST_F(LookAndFeelTest, TitleBarButtonShowsItsWordReadably)
{
    OnUi([] {
        juce::DocumentWindow window("Tidemark", td::kColorBackground,
                                    juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
        window.setUsingNativeTitleBar(false);
        // A custom title bar with the look-and-feel's own height, so the button is laid out
        // against that height.
        window.setTitleBarHeight(td::TidemarkLookAndFeel::kWindowTitleBarHeight);
        juce::TextButton options("Options");
        // The qualified call uses Component's own addAndMakeVisible, so the button becomes a child
        // of the window itself and can sit over the title bar.
        window.juce::Component::addAndMakeVisible(options);
        window.setSize(400, 120);
        // The bounds are set after the window size, and the height is derived from the title bar
        // height less 8.
        options.setBounds(8, 6, 60, window.getTitleBarHeight() - 8);
        const auto image = Render(window);
        WritePng(image, "standalone_title_bar");

        // Ink of the word: pixels well inside the frame that stand out from the
        // background towards the button's colour (the thin strokes blend).
        const auto inside = options.getBounds().reduced(4);
        // The bounds start inverted so that, if no ink is found, bottom stays below top and the
        // assert fails.
        int top = image.getHeight(), bottom = -1, left = image.getWidth(), right = -1;
        for (int y = inside.getY(); y < inside.getBottom(); ++y)
            for (int x = inside.getX(); x < inside.getRight(); ++x)
                if (const auto c = image.getPixelAt(x, y); c.getGreen() > 80 && c.getBlue() > 90 && c.getRed() < 60)
                {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(bottom, top) << "no text drawn";
        // At least 12 px of ink height and 36 px of width are needed for the seven-letter word to
        // read whole.
        EXPECT_GE(bottom - top + 1, 12) << "the word is too small to read";
        EXPECT_GE(right - left + 1, 36) << "the word is not drawn whole";
    });
}
