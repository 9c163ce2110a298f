/*
 * A shared look-and-feel that draws the product's buttons, tick boxes, text editors, popup menus,
 * combo boxes, labels, level meter, window title bars, alert boxes, sliders and rotary knobs. The
 * constructor loads an embedded typeface, fills the colour table that the draw methods read back
 * through findColour, and loads two knob frame images. Sliders are told apart by their name or
 * component ID, and text buttons by whether they sit in a window's title bar.
 * TidemarkLookAndFeelUser reference-counts one process-wide instance: the first handle creates it
 * and makes it the default, and the last handle removes and deletes it. All of this runs with the
 * message manager locked.
 */
#include "UI/Main/TidemarkLookAndFeel.h"

#include "UI/Main/MessageBoxWindow.h"
#include "UI/Main/Palette.h"
#include "UI/Main/UiResources.h"

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
// The accent colour behind most outlines, text and the transport slider; kDarkTeal backs the popup
// highlight and the scroll bars.
const juce::Colour kCyan(0, 187, 204);
const juce::Colour kDarkTeal(5, 61, 66);
// A slider whose name matches this string exactly is drawn as the transport bar (glowing split
// track and ring thumb) by the slider methods below.
const juce::String kTransportSlider("Transport Slider");

bool IsTransportSlider(const juce::Slider& slider)
{
    return slider.getName() == kTransportSlider;
}

// Margins are subtracted from sizes throughout; this keeps a very small component from producing a
// rectangle with negative width or height.
int Clamp0(int v)
{
    return std::max(0, v);
}

// The width of a combo box's arrow part: 20 px, or the whole button (as wide
// as the box is high) when that is narrower.
int ComboArrowWidth(int buttonWidth)
{
    // A 24-pixel-high box gets 20; a 16-pixel one gets 16. Any width of 20 or more gives 20.
    return buttonWidth >= 21 ? 20 : buttonWidth;
}

// The room a combo box's text gets: the width left of the arrow less the
// text label's 5-pixel borders (the label reaches 3 pixels under the
// arrow's edge and starts 1 pixel in).
int ComboTextRoom(int width, int height)
{
    // For a 200 by 24 box: 200 + 2 - 20 - 10 = 172 pixels. ComboBoxWidthFor calls this with width
    // 0 to get the fixed overhead, -28 for boxes 20 or more pixels high.
    return width + 2 - ComboArrowWidth(height) - 10;
}

// The usual combo box font for a box `height` pixels high (the toolkit's).
juce::Font UsualComboBoxFont(int height)
{
    // A 24-pixel box gives 20.4, which is capped to 15; a 16-pixel box gives 13.6.
    return juce::Font(std::min(15.0f, (float) height * 0.85f));
}
} // namespace

//==============================================================================
LimitLabel::LimitLabel() : juce::Label(juce::String(), juce::String())
{
}

juce::TextEditor* LimitLabel::createEditorComponent()
{
    // Each time the label opens its editor, the new editor gets a filter capping input at
    // kMaxCharacters; the true argument hands ownership of the filter to the editor.
    auto* editor = juce::Label::createEditorComponent();
    if (editor != nullptr)
        editor->setInputFilter(new juce::TextEditor::LengthAndCharacterRestriction(kMaxCharacters, juce::String()),
                               true);
    return editor;
}

//==============================================================================
TidemarkLookAndFeel::TidemarkLookAndFeel()
{
    int size = 0;
    // Only a present, non-empty resource is loaded; otherwise m_typeface stays null and
    // getTypefaceForFont falls back to the base class.
    if (const char* data = ui::GetResourceData(ui::kTypefaceResource, size); data != nullptr && size > 0)
        m_typeface = juce::Typeface::createSystemTypefaceFor(data, (size_t) size);

    // The button and off-text colours match because TextButtonColour draws both the frame and the
    // caption from the text colours.
    setColour(juce::TextButton::buttonColourId, kColorBtnNormal);
    setColour(juce::TextButton::textColourOffId, kColorBtnNormal);
    setColour(juce::TextButton::buttonOnColourId, kColorBtnOn);
    setColour(juce::TextButton::textColourOnId, kColorBtnOn);
    // Text editors, labels, combo boxes and sliders all share the accent colour for text and
    // outlines.
    setColour(juce::TextEditor::textColourId, kCyan);
    setColour(juce::TextEditor::outlineColourId, kCyan);
    setColour(juce::TextEditor::focusedOutlineColourId, kCyan);
    setColour(juce::TextEditor::highlightedTextColourId, kCyan.brighter(0.5f));
    // A dark, partly transparent fill that fillTextEditorBackground paints behind editor text.
    setColour(juce::TextEditor::backgroundColourId, juce::Colour((juce::uint8) 28, 28, 28, (juce::uint8) 201));
    setColour(juce::Label::textColourId, kCyan);
    setColour(juce::Label::textWhenEditingColourId, kCyan);
    setColour(juce::ComboBox::outlineColourId, kCyan);
    setColour(juce::ComboBox::arrowColourId, kCyan);
    // Alpha 0, so the fillAll in drawComboBox leaves the parent showing through.
    setColour(juce::ComboBox::backgroundColourId, juce::Colour((juce::uint8) 0, 30, 35, (juce::uint8) 0));
    setColour(juce::ComboBox::textColourId, kCyan);
    setColour(juce::ComboBox::buttonColourId, kCyan);
    setColour(juce::Slider::trackColourId, juce::Colour((juce::uint8) 0, 101, 110, (juce::uint8) 102));
    setColour(juce::Slider::backgroundColourId, juce::Colour((juce::uint8) 0, 30, 35, (juce::uint8) 0));
    setColour(juce::Slider::thumbColourId, kCyan);
    // The slider text-box colours are copied onto each box's label and editor in
    // createSliderTextBox.
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour((juce::uint8) 0, 30, 35, (juce::uint8) 0));
    setColour(juce::Slider::textBoxTextColourId, kCyan);
    setColour(juce::Slider::textBoxOutlineColourId, kCyan);
    setColour(juce::Slider::textBoxHighlightColourId, kCyan);
    setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colour(0, 30, 35));
    setColour(juce::Slider::rotarySliderFillColourId, kCyan);
    setColour(juce::ListBox::backgroundColourId, kColorBackground);
    setColour(juce::ListBox::textColourId, kColorText);
    setColour(juce::ListBox::outlineColourId, kColorText);
    // Read by drawPopupMenuBackground and drawPopupMenuItem.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(10, 15, 16));
    setColour(juce::PopupMenu::textColourId, juce::Colour(150, 150, 150));
    setColour(juce::PopupMenu::highlightedTextColourId, kCyan);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, kDarkTeal);
    setColour(juce::ScrollBar::thumbColourId, kCyan);
    setColour(juce::ScrollBar::trackColourId, kDarkTeal);
    setColour(juce::ScrollBar::backgroundColourId, kDarkTeal);
    // Windows and dialogs of the toolkit (the stand-alone program's window
    // and its audio settings) on the product's background.
    setColour(juce::ResizableWindow::backgroundColourId, kColorBackground);
    setColour(juce::DocumentWindow::textColourId, kColorText);
    // drawAlertBox fills with the background, writes the text in textColourId and frames the box
    // in outlineColourId.
    setColour(juce::AlertWindow::backgroundColourId, kColorBackground);
    setColour(juce::AlertWindow::textColourId, kColorText);
    setColour(juce::AlertWindow::outlineColourId, kColorText);

    // drawRotarySlider draws a frame only when its image is valid, so a missing image just leaves
    // the arc and pointer.
    m_unipolarFrame = ui::GetResourceImage("knob_unipolar_frame_png");
    m_bipolarFrame = ui::GetResourceImage("knob_bipolar_frame_png");
}

TidemarkLookAndFeel::~TidemarkLookAndFeel()
{
    // Releases the two image effects, the alternate one first, before the other members are
    // destroyed.
    m_altImageEffect.reset();
    m_imageEffect.reset();
}

// Yields an effect only when the component's current look-and-feel is this class; for any other it
// returns null, so callers must handle null.
juce::ImageEffectFilter* TidemarkLookAndFeel::GetImageEffectFor(juce::Component& component)
{
    auto* laf = dynamic_cast<TidemarkLookAndFeel*>(&component.getLookAndFeel());
    return laf != nullptr ? laf->m_imageEffect.get() : nullptr;
}

juce::ImageEffectFilter* TidemarkLookAndFeel::GetAltImageEffectFor(juce::Component& component)
{
    auto* laf = dynamic_cast<TidemarkLookAndFeel*>(&component.getLookAndFeel());
    return laf != nullptr ? laf->m_altImageEffect.get() : nullptr;
}

// Every font is drawn with the loaded typeface, whatever family or style it asks for, as long as
// one was loaded.
juce::Typeface::Ptr TidemarkLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    if (m_typeface != nullptr)
        return m_typeface;
    return juce::LookAndFeel_V3::getTypefaceForFont(font);
}

//==============================================================================
namespace
{
// Hover takes precedence over the toggle and enabled states. Otherwise the on or off text colour
// is used, at half alpha when the button is disabled.
juce::Colour TextButtonColour(juce::Button& button, bool isMouseOver)
{
    if (isMouseOver)
        return kColorBtnHover;
    auto colour = button.findColour(button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId);
    if (!button.isEnabled())
        colour = colour.withMultipliedAlpha(0.5f);
    return colour;
}
} // namespace

bool TidemarkLookAndFeel::IsTitleBarButton(juce::Button& button)
{
    // A button counts as a title-bar button when its parent is a DocumentWindow, it is not that
    // window's content, and its bounds overlap the title-bar area.
    auto* window = dynamic_cast<juce::DocumentWindow*>(button.getParentComponent());
    return window != nullptr && window->getContentComponent() != &button
           && window->getTitleBarArea().intersects(button.getBounds());
}

// The fill colour and pressed-state arguments are ignored: only an outline is drawn. For a 100 by
// 30 button the frame is the 94 by 24 box at (3, 3), with a 1.5-pixel line and corners.
void TidemarkLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool isMouseOver, bool)
{
    g.setColour(TextButtonColour(button, isMouseOver));
    if (IsTitleBarButton(button))
    {
        // The bar leaves little height: a frame along the button's edge.
        g.drawRoundedRectangle(button.getLocalBounds().toFloat().reduced(1.0f), 2.0f, 1.0f);
        return;
    }
    const auto r = button.getLocalBounds();
    const juce::Rectangle<float> box((float) r.getX() + 3.0f, (float) r.getY() + 3.0f,
                                     (float) Clamp0(r.getWidth() - 6), (float) Clamp0(r.getHeight() - 6));
    g.drawRoundedRectangle(box, 1.5f, 1.5f);
}

// For a 100 by 30 button, the area is 90 by 20 at (5, 5); v = min(4, 9) = 4 and h = 2 for any font
// of 2.5 px or more, so the text is fitted into 86 by 12 at (7, 9).
void TidemarkLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool isMouseOver, bool)
{
    const auto bounds = button.getLocalBounds();
    if (IsTitleBarButton(button))
    {
        // The word fills the bar's height inside the frame (at most 16 px),
        // squeezed by at most a tenth.
        g.setFont(juce::Font(std::min(16.0f, (float) button.getHeight() * 0.62f)));
        g.setColour(TextButtonColour(button, isMouseOver));
        g.drawFittedText(button.getButtonText(), bounds.reduced(4, 1), juce::Justification::centred, 1, 0.9f);
        return;
    }
    const juce::Rectangle<int> area(bounds.getX() + 5, bounds.getY() + 5, Clamp0(bounds.getWidth() - 10),
                                    Clamp0(bounds.getHeight() - 10));
    // Buttons 10 pixels or smaller in either direction draw no caption at all.
    if (area.getWidth() == 0 || area.getHeight() == 0)
        return;
    const auto font = getTextButtonFont(button, button.getHeight());
    g.setFont(font);
    g.setColour(TextButtonColour(button, isMouseOver));
    const int v = std::min(4, button.proportionOfHeight(0.3f));
    const int h = std::min(2, juce::roundToInt(font.getHeight() * 0.6f));
    // Example of the fallback: a 14-pixel-high button has a 4-pixel area with v = 4, so 4 - 8
    // fails and the caption goes on one line inside bounds.reduced(4, 3), 8 pixels high.
    if (area.getWidth() - 2 * h > 0 && area.getHeight() - 2 * v > 0)
    {
        // Squeezed by at most a tenth; a longer caption takes a second line.
        g.drawFittedText(button.getButtonText(), area.getX() + h, area.getY() + v, area.getWidth() - 2 * h,
                         area.getHeight() - 2 * v, juce::Justification::centred, 2, 0.9f);
        return;
    }
    // A button too small for these margins (a window's title-bar button)
    // still shows its text, on one line inside its frame.
    const auto inside = bounds.reduced(4, 3);
    if (!inside.isEmpty())
        g.drawFittedText(button.getButtonText(), inside, juce::Justification::centred, 1);
}

// The box is shifted down 1 pixel and made 2 pixels smaller than the given size. The tick is two
// red segments placed by fixed fractions of an inner box 2 pixels in from the left and 3 from the
// top. Only the box fades when disabled; the tick keeps full red.
void TidemarkLookAndFeel::drawTickBox(juce::Graphics& g, juce::Component&, float x, float y, float w, float h,
                                      bool ticked, bool isEnabled, bool, bool)
{
    g.setColour(isEnabled ? kColorText : kColorText.withAlpha(0.5f));
    g.drawRect(juce::Rectangle<float>(x, y + 1.0f, std::max(w - 2.0f, 0.0f), std::max(h - 2.0f, 0.0f)), 1.0f);
    if (!ticked)
        return;
    g.setColour(juce::Colours::red);
    const float bx = x + 2.0f;
    const float by = y + 3.0f;
    const float bw = std::max(w - 4.0f, 0.0f);
    const float bh = std::max(h - 4.0f, 0.0f);
    const juce::Point<float> a(bx + 0.24f * bw, by + 0.52f * bh);
    const juce::Point<float> b(bx + 0.4f * bw, by + 0.71f * bh);
    const juce::Point<float> c(bx + 0.85f * bw, by + 0.25f * bh);
    g.drawLine({ a, b }, 1.0f);
    g.drawLine({ b, c }, 1.0f);
}

//==============================================================================
void TidemarkLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour(editor.findColour(juce::TextEditor::backgroundColourId));
    // Rounded 3-pixel corners, matching the outline drawn by drawTextEditorOutline.
    g.fillRoundedRectangle(0.0f, 0.0f, (float) width, (float) height, 3.0f);
}

void TidemarkLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    auto colour = editor.findColour(juce::TextEditor::outlineColourId);
    if (!editor.isEnabled())
        colour = colour.withMultipliedAlpha(0.5f);
    g.setColour(colour);
    // Focus held by the editor or any of its children (the true argument) thickens the outline
    // from 1.5 to 2.5 pixels.
    const float thickness = editor.hasKeyboardFocus(true) ? 2.5f : 1.5f;
    g.drawRoundedRectangle(0.5f, 0.5f, (float) Clamp0(width - 1), (float) Clamp0(height - 1), 1.0f, thickness);
}

//==============================================================================
void TidemarkLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int, int)
{
    // Fills the whole menu window; the item methods draw on top of this.
    g.fillAll(findColour(juce::PopupMenu::backgroundColourId));
}

void TidemarkLookAndFeel::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                            const juce::String& text, const juce::String& shortcutKeyText,
                                            const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        // The separator is a dark 1-pixel line over a light one, inset 5 pixels each side. For a
        // 10-pixel row, 4 pixels are skipped, so the lines fall on rows 4 and 5.
        auto r = juce::Rectangle<int>(area.getX() + 5, area.getY(), Clamp0(area.getWidth() - 10), area.getHeight());
        r.removeFromTop(std::min(r.getHeight(), std::max(0, r.getHeight()) / 2 - 1));
        g.setColour(juce::Colours::black.withAlpha((juce::uint8) 51));
        g.fillRect(r.removeFromTop(1));
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 102));
        g.fillRect(r.removeFromTop(1));
        return;
    }

    // An explicit item colour beats the menu's text colour, but the highlight text colour replaces
    // both on a highlighted row.
    auto colour = textColour != nullptr ? *textColour : findColour(juce::PopupMenu::textColourId);
    auto r = juce::Rectangle<int>(area.getX() + 2, area.getY(), Clamp0(area.getWidth() - 5),
                                  Clamp0(area.getHeight() - 1));
    if (isHighlighted)
    {
        g.setColour(findColour(juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect(r);
        colour = findColour(juce::PopupMenu::highlightedTextColourId);
    }
    g.setColour(colour);
    // Inactive items are drawn at 30 percent opacity; the highlight fill above is unaffected.
    g.setOpacity(isActive ? 1.0f : 0.3f);

    auto font = getPopupMenuFont();
    // The font is capped so a row is at least 1.3 times its height; a 26-pixel row allows at most
    // 20 pixels.
    const float maxFontHeight = (float) area.getHeight() / 1.3f;
    if (font.getHeight() > maxFontHeight)
        font.setHeight(maxFontHeight);
    g.setFont(font);

    auto space = r;
    // A left strip 5/4 of the row height wide (a 20-pixel row gives 25) is always reserved, so
    // text lines up whether or not an item has an icon or tick.
    auto iconStrip = space.removeFromLeft(std::min(r.getHeight() * 5 / 4, r.getWidth()));
    const auto iconArea = iconStrip.reduced(3).toFloat();
    if (icon != nullptr)
    {
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                         1.0f);
    }
    else if (isTicked)
    {
        const auto tick = getTickShape(1.0f);
        g.fillPath(tick, tick.getTransformToScaleToFit(iconArea, true));
    }

    if (hasSubMenu)
    {
        // The submenu arrow is a right-pointing triangle 0.6 of the menu font's ascent high, taken
        // from the right end of the text space.
        const float arrowH = 0.6f * getPopupMenuFont().getAscent();
        auto arrowArea = space.removeFromRight(std::min((int) arrowH, space.getWidth()));
        const float x = (float) arrowArea.getX();
        const float y = (float) (r.getY() + r.getHeight() / 2);
        juce::Path arrow;
        arrow.addTriangle(x, y - arrowH * 0.5f, x, y + arrowH * 0.5f, x + 0.6f * arrowH, y);
        g.fillPath(arrow);
    }

    // A 3-pixel gap at the right. The shortcut text shares this space, right-aligned, at 75
    // percent height and 95 percent width.
    space.removeFromRight(std::min(3, space.getWidth()));
    g.drawFittedText(text, space, juce::Justification::centredLeft, 1);
    if (shortcutKeyText.isNotEmpty())
    {
        auto small = font;
        small.setHeight(font.getHeight() * 0.75f);
        small.setHorizontalScale(0.95f);
        g.setFont(small);
        g.drawText(shortcutKeyText, space, juce::Justification::centredRight, true);
    }
}

//==============================================================================
void TidemarkLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY,
                                       int buttonW, int buttonH, juce::ComboBox& box)
{
    // The pressed-state argument is ignored. The box outline uses the normal button colour, half
    // transparent when disabled.
    g.fillAll(box.findColour(juce::ComboBox::backgroundColourId));
    const bool enabled = box.isEnabled();
    g.setColour(enabled ? kColorBtnNormal : kColorBtnNormal.withAlpha(0.5f));
    g.drawRoundedRectangle(0.0f, 0.0f, (float) width, (float) height, 3.5f, 2.0f);

    // The arrow part is the rightmost ComboArrowWidth(buttonW) pixels of the button area, split
    // off by a 1-pixel line.
    const int arrowW = ComboArrowWidth(buttonW);
    const juce::Rectangle<int> arrowArea(buttonX + buttonW - arrowW, buttonY, arrowW, buttonH);
    g.fillRect(arrowArea.getX(), buttonY, 1, buttonH);

    // Example: a 20 by 24 arrow part has ix = iy = 4, so the inset is 12 by 16, squared to 12 by
    // 12 about its centre. With q = 3 the downward chevron runs from (0, 3.5) and (12, 3.5) to (6,
    // 12.5), relative to the square.
    const int ix = (int) (0.2f * (float) arrowArea.getWidth());
    const int iy = (int) (0.2f * (float) buttonH);
    juce::Rectangle<int> inset(arrowArea.getX() + ix, arrowArea.getY() + iy, Clamp0(arrowArea.getWidth() - 2 * ix),
                               Clamp0(arrowArea.getHeight() - 2 * iy));
    const int w = inset.getWidth();
    if (w != inset.getHeight())
        inset = juce::Rectangle<int>(inset.getX(), inset.getCentreY() - w / 2, w, w);
    const int q = (int) ((float) w * 0.25f);
    const float left = (float) inset.getX();
    const float top = (float) inset.getY();
    juce::Path arrow;
    arrow.addTriangle(left, top + (float) q + 0.5f, left + (float) w, top + (float) q + 0.5f, left + (float) w * 0.5f,
                      top + 4.0f * (float) q + 0.5f);
    // Only the chevron takes the hover colour; the outline and divider keep the normal colour.
    if (enabled && box.isMouseOver(true))
        g.setColour(kColorBtnHover);
    g.strokePath(arrow, juce::PathStrokeType(1.0f));
}

juce::Label* TidemarkLookAndFeel::createComboBoxTextBox(juce::ComboBox& box)
{
    // A combo box whose component ID is "TagEditor" gets a LimitLabel, so typing into it is
    // length-limited; all others get the base class's label.
    if (box.getComponentID() == "TagEditor")
        return new LimitLabel();
    return juce::LookAndFeel_V3::createComboBoxTextBox(box);
}

void TidemarkLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // As the framework places it, reaching 3 pixels under the arrow's edge.
    label.setBounds(1, 1, std::max(0, box.getWidth() + 3 - ComboArrowWidth(box.getHeight())), box.getHeight() - 2);
    // The font is recomputed each time the label is placed, so shrinking to fit follows the box's
    // current text and size.
    label.setFont(getComboBoxFont(box));
}

// For a 200 by 24 box, the font is 15 px and the room 172 px. Text 215 px wide gives 15 × 172 /
// 215 = 12.0; text 258 px wide would give 10, which is raised to the 12-pixel floor. Heights are
// floored to tenths of a pixel.
juce::Font TidemarkLookAndFeel::getComboBoxFont(juce::ComboBox& box)
{
    auto font = UsualComboBoxFont(box.getHeight());
    const float room = (float) ComboTextRoom(box.getWidth(), box.getHeight());
    const float width = font.getStringWidthFloat(box.getText());
    if (room > 0.0f && width > room)
        font.setHeight(std::max(12.0f, std::floor(font.getHeight() * room / width * 10.0f) / 10.0f));
    return font;
}

int TidemarkLookAndFeel::ComboBoxWidthFor(const juce::String& text, int height)
{
    const int textWidth = (int) std::ceil(UsualComboBoxFont(height).getStringWidthFloat(text));
    return textWidth - ComboTextRoom(0, height);
}

//==============================================================================
void TidemarkLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    g.fillAll(label.findColour(juce::Label::backgroundColourId));
    // Text is drawn only when no editor is open. The line count is the area height over the font
    // height, at least 1: with a 15-pixel font, 24 pixels allow one line and 40 allow two.
    if (!label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont(label);
        g.setColour(label.findColour(juce::Label::textColourId).withMultipliedAlpha(alpha));
        g.setFont(font);
        const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds());
        g.drawFittedText(label.getText(), area, label.getJustificationType(),
                         std::max(1, (int) ((float) area.getHeight() / font.getHeight())),
                         label.getMinimumHorizontalScale());
        // The outline colour is set last on both paths, so the frame and right-edge line below are
        // always drawn in it.
        g.setColour(label.findColour(juce::Label::outlineColourId).withMultipliedAlpha(alpha));
    }
    else
    {
        const auto outline = label.findColour(juce::Label::outlineColourId);
        g.setColour(label.isEnabled() ? outline : outline.withMultipliedAlpha(0.5f));
    }
    const float w = (float) label.getWidth();
    const float h = (float) label.getHeight();
    g.drawRoundedRectangle(1.0f, 1.0f, std::max(w - 1.0f, 0.0f), std::max(h - 2.0f, 0.0f), 2.0f, 2.0f);
    g.drawLine(w, 0.0f, w, h, 1.0f);
}

juce::Font TidemarkLookAndFeel::getLabelFont(juce::Label& label)
{
    // The label's own font is used unchanged, with no scaling.
    return label.getFont();
}

//==============================================================================
void TidemarkLookAndFeel::drawLevelMeter(juce::Graphics& g, int width, int height, float level)
{
    const auto bounds = juce::Rectangle<int>(width, height).toFloat();
    // An empty size draws nothing.
    if (bounds.isEmpty())
        return;
    g.setColour(kColorBackground);
    g.fillRoundedRectangle(bounds, 3.0f);
    g.setColour(kColorText.withAlpha(0.6f));
    g.drawRoundedRectangle(bounds.reduced(0.5f), 3.0f, 1.0f);

    constexpr int kSegments = 10;
    // The level is clamped to 0..1 and rounded to whole segments: 0.34 lights 3 of them, 0.97
    // lights all 10. The last segment takes the on colour, and unlit ones are drawn at alpha 0.18.
    const int lit = juce::roundToInt((float) kSegments * juce::jlimit(0.0f, 1.0f, level));
    const auto inner = bounds.reduced(3.0f);
    // Each segment uses the middle 80 percent of its step. A 106-pixel meter has a 100-pixel inner
    // width, so segments are 8 pixels wide with 2-pixel gaps.
    const float step = inner.getWidth() / (float) kSegments;
    for (int i = 0; i < kSegments; ++i)
    {
        const bool last = i == kSegments - 1;
        const auto colour = last ? kColorBtnOn : kColorText;
        g.setColour(i < lit ? colour : colour.withAlpha(0.18f));
        g.fillRoundedRectangle(inner.getX() + (float) i * step + step * 0.1f, inner.getY(), step * 0.8f,
                               inner.getHeight(), 1.5f);
    }
}

void TidemarkLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                     int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                                     bool drawTitleTextOnLeft)
{
    // A window with no width or height draws no title bar.
    if (w <= 0 || h <= 0)
        return;
    const bool active = window.isActiveWindow();
    g.setColour(window.getBackgroundColour());
    g.fillAll();
    g.setColour(kColorText.withAlpha(active ? 0.5f : 0.25f));
    g.fillRect(0, h - 1, w, 1);

    // The title font is 60 percent of the bar's height. Example: in a 400 by 30 bar with title
    // space (10, 300) and a 120-pixel name, the font is 18 px and x = max(10, 140) = 140. This
    // ends at 260, inside 310, so it is left unmoved.
    const juce::Font font((float) h * 0.6f);
    g.setFont(font);
    int textW = std::min(titleSpaceW, font.getStringWidth(window.getName()));
    int x = drawTitleTextOnLeft ? titleSpaceX : std::max(titleSpaceX, (w - textW) / 2);
    if (x + textW > titleSpaceX + titleSpaceW)
        x = titleSpaceX + titleSpaceW - textW;
    // The icon is a square the height of the font, placed 4 pixels left of the title text; when
    // the window is inactive it is dimmed to 60 percent.
    if (icon != nullptr && icon->isValid())
    {
        const int iconH = juce::roundToInt(font.getHeight());
        g.setOpacity(active ? 1.0f : 0.6f);
        g.drawImageWithin(*icon, x - iconH - 4, (h - iconH) / 2, iconH, iconH, juce::RectanglePlacement::centred,
                          false);
    }
    g.setColour(window.findColour(juce::DocumentWindow::textColourId).withMultipliedAlpha(active ? 1.0f : 0.6f));
    g.drawText(window.getName(), x, 0, textW, h, juce::Justification::centredLeft, true);
}

//==============================================================================
juce::Rectangle<float> TidemarkLookAndFeel::GetAlertIconArea(juce::Rectangle<int> textArea)
{
    // The window keeps 80 px left of the text for the icon; the icon sits
    // in that column beside the title, well inside the box's edges.
    constexpr float kSize = 44.0f;
    // drawAlertBox uses this only for alert windows that are not MessageBoxWindow, which bring
    // their own icon rectangle.
    return { (float) textArea.getX() + 14.0f, (float) textArea.getY() + 8.0f, kSize, kSize };
}

void TidemarkLookAndFeel::drawAlertBox(juce::Graphics& g, juce::AlertWindow& alert,
                                       const juce::Rectangle<int>& textArea, juce::TextLayout& textLayout)
{
    g.fillAll(alert.findColour(juce::AlertWindow::backgroundColourId));

    // The main window's boxes: the text wrapped to the box as it is now,
    // the same layout the box was sized by.
    auto* box = dynamic_cast<MessageBoxWindow*>(&alert);
    // Every use of boxLayout below is guarded by box being non-null, so the default value is never
    // read.
    const auto boxLayout = box != nullptr ? box->CurrentLayout() : MessageBoxLayout {};

    int iconSpaceUsed = 0;
    const auto type = alert.getAlertType();
    if (type != juce::MessageBoxIconType::NoIcon)
    {
        const auto icon = box != nullptr ? boxLayout.icon : GetAlertIconArea(textArea);
        // Warnings get a triangle with "!" in the on colour; information gets a circle with "i",
        // and other types a circle with "?", both in the text colour.
        const juce::Colour colour = type == juce::MessageBoxIconType::WarningIcon ? kColorBtnOn : kColorText;
        g.setColour(colour);
        juce::Path outline;
        if (type == juce::MessageBoxIconType::WarningIcon)
            outline.addTriangle(icon.getCentreX(), icon.getY() + 2.0f, icon.getRight() - 1.0f, icon.getBottom() - 3.0f,
                                icon.getX() + 1.0f, icon.getBottom() - 3.0f);
        else
            outline.addEllipse(icon.reduced(2.0f));
        g.strokePath(outline.createPathWithRoundedCorners(3.0f), juce::PathStrokeType(2.0f));
        const juce::String mark = type == juce::MessageBoxIconType::WarningIcon ? "!"
                                  : type == juce::MessageBoxIconType::InfoIcon  ? "i"
                                                                                : "?";
        g.setFont(getAlertWindowTitleFont().withHeight(icon.getHeight() * 0.5f));
        // The warning mark is pushed down into the wider lower part of the triangle by trimming
        // the top 30 percent.
        const auto markArea = type == juce::MessageBoxIconType::WarningIcon
                                  ? icon.withTrimmedTop(icon.getHeight() * 0.3f).withTrimmedBottom(4.0f)
                                  : icon;
        g.drawText(mark, markArea, juce::Justification::centred, false);
        // This 80-pixel shift applies only to the plain text layout; a MessageBoxWindow positions
        // its text from its own layout.
        iconSpaceUsed = 80;
    }

    g.setColour(alert.findColour(juce::AlertWindow::textColourId));
    if (box != nullptr)
        box->GetTextLayout((float) boxLayout.text.getWidth()).draw(g, boxLayout.text.toFloat());
    else
        textLayout.draw(g, juce::Rectangle<int>(textArea.getX() + iconSpaceUsed, textArea.getY(),
                                            textArea.getWidth() - iconSpaceUsed, textArea.getHeight())
                           .toFloat());

    g.setColour(alert.findColour(juce::AlertWindow::outlineColourId));
    // A 1-pixel frame around the whole window, drawn last so it sits over the fill.
    g.drawRect(alert.getLocalBounds(), 1);
}

int TidemarkLookAndFeel::getAlertWindowButtonHeight()
{
    // A fixed height, also used in getWidthsForTextButtons to measure the captions.
    return kAlertButtonHeight;
}

juce::Font TidemarkLookAndFeel::getAlertWindowTitleFont()
{
    // The title font is the 16-pixel message font raised to 20 pixels.
    return getAlertWindowMessageFont().withHeight(20.0f);
}

juce::Font TidemarkLookAndFeel::getAlertWindowMessageFont()
{
    return juce::Font(16.0f);
}

juce::Font TidemarkLookAndFeel::getAlertWindowFont()
{
    return juce::Font(14.0f);
}

juce::Array<int> TidemarkLookAndFeel::getWidthsForTextButtons(juce::AlertWindow&,
                                                              const juce::Array<juce::TextButton*>& buttons)
{
    juce::Array<int> widths;
    for (auto* button : buttons)
        widths.add(std::max(kAlertButtonMinWidth, getTextButtonWidthToFitText(*button, kAlertButtonHeight) + 24));
    return widths;
}

//==============================================================================
int TidemarkLookAndFeel::getSliderThumbRadius(juce::Slider& slider)
{
    // A 52-pixel transport slider gets a 15-pixel radius. Plain horizontal sliders get 0, so their
    // track uses the full width; all other styles get the base class's radius.
    if (IsTransportSlider(slider))
        return slider.getHeight() * 15 / 52;
    if (slider.getSliderStyle() == juce::Slider::LinearHorizontal)
        return 0;
    return juce::LookAndFeel_V2::getSliderThumbRadius(slider);
}

void TidemarkLookAndFeel::drawLinearSliderBackground(juce::Graphics& g, int x, int y, int width, int height,
                                                     float sliderPos, float minSliderPos, float maxSliderPos,
                                                     const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (IsTransportSlider(slider))
    {
        const float r = (float) getSliderThumbRadius(slider);
        // Example: for height 52 at y = 0, t = 2 and trackY = 24, so the bar is 4 pixels thick.
        // The left piece ends r + t before the value and the right piece starts r + t after it,
        // leaving a gap around the ring.
        const float t = std::max(2.0f * (float) height / 52.0f, 1.0f);
        const float trackY = (float) y + (float) height / 2.0f - t;
        const float fx = (float) x;
        g.setColour(kCyan);
        g.fillRect(fx - r, trackY, std::max(sliderPos - t - fx, 0.0f), 2.0f * t);
        const float s = sliderPos + r + t;
        g.fillRect(s, trackY, std::max((float) width + r - sliderPos - t, 0.0f), 2.0f * t);
        // The glow row count depends on trackY, which includes y. At height 52 with y = 0 it is
        // (int) 16.6 = 16. That gives 15 rows above and below, with alpha falling from 0.1875 next
        // to the bar to 0.0125.
        const int n = (int) (0.8f * (float) height - trackY - 1.0f);
        if (n >= 2)
        {
            const float leftEnd = std::max((float) juce::roundToInt(sliderPos - t) - r, 0.0f);
            const float rightEnd = std::max(s + (float) juce::roundToInt((float) width + r - sliderPos - t), 0.0f);
            for (int i = 1; i < n; ++i)
            {
                g.setColour(kCyan.withAlpha((float) (n - i) * 0.2f / (float) n));
                for (const int row : { (int) (trackY - (float) i), (int) (trackY + 2.0f * t + (float) i - 1.0f) })
                {
                    if (leftEnd > fx - r)
                        g.drawHorizontalLine(row, fx - r, leftEnd);
                    if (rightEnd > s)
                        g.drawHorizontalLine(row, s, rightEnd);
                }
            }
        }
        return;
    }

    if (style == juce::Slider::LinearHorizontal)
    {
        const float w = (float) slider.getWidth();
        const float h = (float) slider.getHeight();
        const auto track = slider.findColour(juce::Slider::trackColourId);
        const auto outline = slider.findColour(juce::Slider::textBoxOutlineColourId);
        // Unless the slider is named "Bipolar", the fill runs from the left inner edge to the
        // value. Bipolar sliders fill from the centre: with w = 100, a value at 80 fills 51 to 81
        // and one at 30 fills 30 to 49.
        if (slider.getName() != "Bipolar")
        {
            g.setColour(track);
            g.fillRect(2.0f, 2.0f, sliderPos - 2.0f, h - 4.0f);
            g.setColour(outline);
            g.drawRoundedRectangle(1.0f, 1.0f, std::max(w - 2.0f, 0.0f), std::max(h - 2.0f, 0.0f), 2.0f, 2.0f);
        }
        else
        {
            juce::Path frame;
            frame.addRoundedRectangle(1.0f, 1.0f, std::max(w - 2.0f, 0.0f), std::max(h - 2.0f, 0.0f), 2.0f);
            frame.startNewSubPath(w / 2.0f, 1.0f);
            frame.lineTo(w / 2.0f, h - 1.0f);
            g.setColour(outline);
            g.strokePath(frame, juce::PathStrokeType(2.0f));
            const float m = w / 2.0f;
            g.setColour(track);
            // From the centre to the value; at the centre itself this is
            // the 1 px strip just left of the centre line.
            const float from = sliderPos - 1.0f > m ? m + 1.0f : sliderPos;
            const float to = sliderPos - 1.0f > m ? sliderPos + 1.0f : m - 1.0f;
            g.fillRect(juce::Rectangle<float>::leftTopRightBottom(std::min(from, to), 2.0f, std::max(from, to),
                                                                  h - 2.0f));
        }
        return;
    }

    // Three-value horizontal sliders get no background at all.
    if (style == juce::Slider::ThreeValueHorizontal)
        return;

    juce::LookAndFeel_V3::drawLinearSliderBackground(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                                     style, slider);
}

void TidemarkLookAndFeel::drawLinearSliderThumb(juce::Graphics& g, int x, int y, int width, int height,
                                                float sliderPos, float minSliderPos, float maxSliderPos,
                                                const juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const float r = (float) getSliderThumbRadius(slider);
    const bool enabled = slider.isEnabled();
    // The thumb is more saturated when focused and enabled. It is shifted in contrast by 0.2 while
    // pressed and 0.1 while hovered; disabled thumbs skip both and get a fainter outline.
    auto knob = slider.findColour(juce::Slider::thumbColourId)
                    .withMultipliedSaturation(slider.hasKeyboardFocus(false) && enabled ? 1.3f : 0.9f);
    if (enabled)
        knob = slider.isMouseButtonDown() ? knob.contrasting(0.2f)
                                          : (slider.isMouseOverOrDragging() ? knob.contrasting(0.1f) : knob);
    const float outline = enabled ? 0.8f : 0.3f;

    if (IsTransportSlider(slider))
    {
        const juce::Rectangle<float> ring(sliderPos - r, (float) y + (float) height / 2.0f - r, 2.0f * r, 2.0f * r);
        g.setColour(kCyan);
        g.drawEllipse(ring, (float) height * 5.0f / 52.0f);
        // Glow rings fill the space above the ring. At height 52, y = 0 and r = 15 there are 11
        // steps, so 10 rings grow outward and shrink inward, with alpha (11 - i) × 0.4 / 11. Inner
        // rings stop once their radius would reach 0.
        const int m = (int) ((float) y + (float) height / 2.0f - r);
        if (m >= 2)
        {
            for (int i = 1; i < m; ++i)
            {
                const float fi = (float) i;
                g.setColour(kCyan.withAlpha((float) (m - i) * 0.4f / (float) m));
                g.drawEllipse(ring.getX() - fi, ring.getY() - fi, 2.0f * (r + fi), 2.0f * (r + fi), 1.0f);
                if (r - fi > 0.0f)
                    g.drawEllipse(ring.getX() + fi, ring.getY() + fi, 2.0f * (r - fi), 2.0f * (r - fi), 1.0f);
            }
        }
        return;
    }

    switch (style)
    {
        case juce::Slider::LinearHorizontal:
            // A plain horizontal thumb is two red vertical lines, in the value's column and the
            // one left of it, each overhanging the slider by 1 pixel at both ends.
            g.setColour(juce::Colour(255, 0, 0));
            for (const int column : { (int) sliderPos, (int) (sliderPos - 1.0f) })
                g.drawVerticalLine(column, (float) y - 1.0f, (float) (y + height) + 1.0f);
            break;
        case juce::Slider::LinearVertical:
            drawGlassSphere(g, (float) x + (float) width / 2.0f - r, sliderPos - r, 2.0f * r, knob, outline);
            break;
        case juce::Slider::ThreeValueVertical:
            // For three values, a sphere marks the middle value, then control falls through to
            // draw the min and max pointers shared with the two-value style.
            drawGlassSphere(g, (float) x + (float) width / 2.0f - r, sliderPos - r, 2.0f * r, knob, outline);
            [[fallthrough]];
        case juce::Slider::TwoValueVertical:
        {
            const float s = std::min((float) width * 0.4f, r);
            drawGlassPointer(g, std::max((float) x + (float) width / 2.0f - 2.0f * r, 0.0f), minSliderPos - r,
                             2.0f * r, knob, outline, 1);
            drawGlassPointer(g, std::min((float) x + (float) width / 2.0f, (float) (x + width) - 2.0f * r),
                             maxSliderPos - s, 2.0f * r, knob, outline, 3);
            break;
        }
        default:
            break;
    }
}

void TidemarkLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float startAngle, float endAngle, juce::Slider& slider)
{
    // Knobs under 8 pixels in either direction draw nothing.
    if (width < 8 || height < 8)
        return;
    // The value is mapped linearly onto the angle range; with a range of -2.4 to 2.4, a value of
    // 0.5 gives 0.
    const float angle = startAngle + sliderPos * (endAngle - startAngle);
    const bool bipolar = slider.getComponentID() == "bipolar";
    const auto& frame = bipolar ? m_bipolarFrame : m_unipolarFrame;
    if (frame.isValid())
        g.drawImage(frame, x, y, width, height, 0, 0, frame.getWidth(), frame.getHeight());

    const float p = 0.144f * (float) width;
    const float side = (float) width - 2.0f * p;
    juce::Path arc;
    // The arc is inset by 14.4 percent of the width; a 60-pixel knob gets an 8.64-pixel inset and
    // a 42.72-pixel circle. Bipolar knobs start the arc at twoPi, the 12 o'clock position in the
    // toolkit's clockwise-from-top angles, rather than at startAngle.
    arc.addPieSegment((float) x + p, (float) y + p, side, side, bipolar ? juce::MathConstants<float>::twoPi : startAngle,
                      angle, 1.0f);
    arc.closeSubPath();
    g.setColour(juce::Colour((juce::uint8) 102, 204, 213, (juce::uint8) 128));
    g.strokePath(arc, juce::PathStrokeType(4.5f));

    // The red pointer starts half a pixel off centre and spans 95 percent of the radius; a 60 by
    // 60 knob has radius 26, so the pointer is 24.7 pixels long.
    const float radius = (float) (std::min(width / 2, height / 2) - 4);
    const juce::Point<float> centre((float) x + (float) (width / 2), (float) y + (float) (height / 2));
    const auto from = centre + juce::Point<float>(0.5f, 0.5f);
    const auto to = from + juce::Point<float>(std::sin(angle), -std::cos(angle)) * (0.95f * radius);
    g.setColour(juce::Colours::red);
    g.drawLine({ from, to }, 1.0f);

    // A named knob shows the first character of its name, in a box 10 pixels below centre.
    if (slider.getName().isNotEmpty())
    {
        g.setColour(kColorText);
        const juce::Rectangle<int> box(juce::roundToInt(centre.x - radius), juce::roundToInt(centre.y - radius + 10.0f),
                                       juce::roundToInt(2.0f * radius), juce::roundToInt(2.0f * radius));
        g.drawText(slider.getName().substring(0, 1), box, juce::Justification::centred, true);
    }
}

juce::Button* TidemarkLookAndFeel::createSliderButton(juce::Slider&, bool isIncrement)
{
    // Each image is a 40 by 40 rounded frame with a triangle inside, pointing up for increment and
    // down for decrement. The four states differ only in colours, and disabled fades both parts to
    // half alpha.
    const auto makeImage = [isIncrement](juce::Colour square, juce::Colour triangle) {
        auto composite = std::make_unique<juce::DrawableComposite>();
        auto frame = std::make_unique<juce::DrawablePath>();
        juce::Path framePath;
        framePath.addRoundedRectangle(0.0f, 0.0f, 40.0f, 40.0f, 2.0f);
        frame->setPath(framePath);
        frame->setFill(juce::Colours::transparentBlack);
        frame->setStrokeFill(square);
        frame->setStrokeType(juce::PathStrokeType(2.0f));
        auto arrow = std::make_unique<juce::DrawablePath>();
        juce::Path arrowPath;
        if (isIncrement)
            arrowPath.addTriangle(10.0f, 30.0f, 30.0f, 30.0f, 20.0f, 10.0f);
        else
            arrowPath.addTriangle(10.0f, 10.0f, 30.0f, 10.0f, 20.0f, 30.0f);
        arrow->setPath(arrowPath.createPathWithRoundedCorners(5.0f));
        arrow->setFill(juce::Colours::transparentBlack);
        arrow->setStrokeFill(triangle);
        arrow->setStrokeType(juce::PathStrokeType(2.0f));
        composite->addAndMakeVisible(frame.release());
        composite->addAndMakeVisible(arrow.release());
        composite->resetBoundingBoxToContentArea();
        return composite;
    };
    auto* button = new juce::DrawableButton("Slider Button", juce::DrawableButton::ImageStretched);
    const auto normal = makeImage(kColorBtnNormal, kColorBtnNormal);
    const auto over = makeImage(kColorBtnNormal, kColorBtnHover);
    const auto down = makeImage(kColorBtnNormal, kColorBtnDown);
    const auto disabled = makeImage(kColorBtnNormal.withAlpha(0.5f), kColorBtnNormal.withAlpha(0.5f));
    // The button keeps its own copies of the drawables, so the local ones can be freed when this
    // returns.
    button->setImages(normal.get(), over.get(), down.get(), disabled.get());
    return button;
}

juce::Label* TidemarkLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    // The text box inherits the slider's text-box colours for both the label and its editor. The
    // editor background is forced opaque while the label keeps the slider's, and the highlighted
    // text uses the background colour.
    auto* label = juce::LookAndFeel_V2::createSliderTextBox(slider);
    label->setJustificationType(juce::Justification::centred);
    label->setKeyboardType(juce::TextInputTarget::decimalKeyboard);
    label->setColour(juce::Label::textColourId, slider.findColour(juce::Slider::textBoxTextColourId));
    label->setColour(juce::Label::backgroundColourId, slider.findColour(juce::Slider::textBoxBackgroundColourId));
    label->setColour(juce::Label::outlineColourId, slider.findColour(juce::Slider::textBoxOutlineColourId));
    label->setColour(juce::TextEditor::textColourId, slider.findColour(juce::Slider::textBoxTextColourId));
    label->setColour(juce::TextEditor::backgroundColourId,
                     slider.findColour(juce::Slider::textBoxBackgroundColourId).withAlpha(1.0f));
    label->setColour(juce::TextEditor::outlineColourId, slider.findColour(juce::Slider::textBoxOutlineColourId));
    label->setColour(juce::TextEditor::highlightColourId, slider.findColour(juce::Slider::textBoxHighlightColourId));
    label->setColour(juce::TextEditor::highlightedTextColourId, kColorBackground);
    return label;
}

juce::Slider::SliderLayout TidemarkLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    const auto bounds = slider.getLocalBounds();
    juce::Slider::SliderLayout layout;
    if (slider.getSliderStyle() == juce::Slider::IncDecButtons)
    {
        const int w = bounds.getWidth();
        // Inc-dec buttons take the right quarter of the width, capped at 20: a 120-pixel slider
        // keeps 100 for text, and a 40-pixel one splits 30 and 10.
        const int e = std::min({ (int) ((float) w * 0.25f), 20, w });
        layout.sliderBounds = { bounds.getX() + w - e, bounds.getY(), e, bounds.getHeight() };
        layout.textBoxBounds = { bounds.getX(), bounds.getY(), w - e, bounds.getHeight() };
        return layout;
    }
    if (slider.getSliderStyle() == juce::Slider::LinearHorizontal && !IsTransportSlider(slider))
    {
        // Plain horizontal sliders, other than the transport slider, get a 3-pixel inset and no
        // text box; every other style uses the base layout.
        layout.sliderBounds = { bounds.getX() + 3, bounds.getY() + 3, Clamp0(bounds.getWidth() - 6),
                                Clamp0(bounds.getHeight() - 6) };
        return layout;
    }
    return juce::LookAndFeel_V2::getSliderLayout(slider);
}

//==============================================================================
namespace
{
// The one shared instance and the number of live handles on it, touched only with the message
// manager locked.
TidemarkLookAndFeel* g_sharedLookAndFeel = nullptr;
int g_sharedUsers = 0;
} // namespace

TidemarkLookAndFeelUser::TidemarkLookAndFeelUser()
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    if (g_sharedUsers++ == 0)
    {
        g_sharedLookAndFeel = new TidemarkLookAndFeel();
        juce::Typeface::clearTypefaceCache();
        juce::LookAndFeel::setDefaultLookAndFeel(g_sharedLookAndFeel);
    }
    m_lookAndFeel = g_sharedLookAndFeel;
}

TidemarkLookAndFeelUser::~TidemarkLookAndFeelUser()
{
    // The last handle uninstalls the default only when it is still this instance, so a default
    // installed by others is left in place; then it deletes the instance.
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    if (--g_sharedUsers == 0)
    {
        // Components that used it are gone (their owners hold this handle
        // longer than their components); fonts resolved through it are
        // dropped from the cache with it.
        if (&juce::LookAndFeel::getDefaultLookAndFeel() == g_sharedLookAndFeel)
            juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        juce::Typeface::clearTypefaceCache();
        delete g_sharedLookAndFeel;
        g_sharedLookAndFeel = nullptr;
    }
}

int TidemarkLookAndFeelUser::GetUserCount() noexcept
{
    // The number of live handles, which is 0 whenever no shared instance exists.
    return g_sharedUsers;
}
} // namespace td
