/*
 * Builds and places the main window's message boxes: CreateMessageBox makes a MessageBoxWindow,
 * adds its buttons through AddButton, parents it to the owner and calls LayOut. AddButton records
 * each toolkit-made button with the width it was given at creation. ComputeLayout derives the box,
 * text, icon and button rectangles from those widths and from the text measured by GetTextLayout.
 * LayOut applies them, and lookAndFeelChanged repeats it. CurrentLayout reads the same rectangles
 * back from the box as it stands, with the same textFits test as ComputeLayout.
 */
#include "UI/Main/MessageBoxWindow.h"

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
// Vertical spacing: the text block ends kTextToButtons above the buttons, and the buttons end
// kBottomEdge above the box's bottom; kIconSize is the side of the square icon.
constexpr int kTextToButtons = 20;
constexpr int kBottomEdge = 12;
constexpr int kIconSize = 44;
// Beside the text: the icon's column, narrower in a narrow box.
constexpr int kIconColumn = 80;
constexpr int kNarrowIconColumn = 64;
// A box narrower than this gets the 64 px icon column instead of the 80 px one.
constexpr int kNarrowBox = 360;
// A button's caption needs its width plus this much air.
constexpr int kCaptionAir = 24;

// `text` with a line break inside each word wider than `width` (a folder's
// path), after the last path separator that leaves the line at least half
// full, else where the line is full: the text layout breaks lines only at spaces, and would let
// such a word run out of the box.
juce::String BreakLongWords(const juce::String& text, const juce::Font& font, float width)
{
    // `word` gathers the current run of non-whitespace characters; `out` gets each run, broken or
    // whole, followed by the whitespace that ended it.
    juce::String out, word;
    const auto flush = [&] {
        if (font.getStringWidthFloat(word) <= width)
        {
            out << word;
            word.clear();
            return;
        }
        juce::String line;
        for (auto p = word.getCharPointer(); !p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            if (line.isNotEmpty() && font.getStringWidthFloat(line + juce::String::charToString(c)) > width)
            {
                // The cut falls just after the last slash or backslash; cut is 0 when there is
                // none. For example, if the only separator sits at index 2 and "C:/" is narrower
                // than half the width, the line is cut where it is full, so no line is left nearly
                // empty.
                int cut = line.lastIndexOfAnyOf("/\\") + 1;
                if (cut <= 0 || font.getStringWidthFloat(line.substring(0, cut)) < width / 2)
                    cut = line.length();
                out << line.substring(0, cut) << '\n';
                line = line.substring(cut);
            }
            line << juce::String::charToString(c);
        }
        // The last piece, which fits, stays open for the next whitespace or the end of the text.
        out << line;
        word.clear();
    };
    // Whitespace, including existing line breaks, is copied through unchanged, so only over-wide
    // words gain breaks.
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (juce::CharacterFunctions::isWhitespace(c))
        {
            flush();
            out << juce::String::charToString(c);
        }
        else
            word << juce::String::charToString(c);
    }
    flush();
    return out;
}
} // namespace

MessageBoxWindow::MessageBoxWindow(const juce::String& title, const juce::String& message,
                                   juce::MessageBoxIconType icon, juce::Component* associated)
    : juce::AlertWindow(title, message, icon, associated), m_title(title), m_message(message)
{
}

void MessageBoxWindow::AddButton(const juce::String& name, int result, const juce::KeyPress& key1,
                                 const juce::KeyPress& key2)
{
    addButton(name, result, key1, key2);
    // The toolkit names each button by its caption; the newest is the one
    // not yet in the list.
    for (auto* child : getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
            if (button->getName() == name
                && std::find(m_buttons.begin(), m_buttons.end(), button) == m_buttons.end())
            {
                m_buttons.push_back(button);
                // The size the toolkit gives the button when it is added is its natural width;
                // LayOut overwrites the bounds later, so it is captured now. m_buttons and
                // m_naturalWidths stay index-parallel.
                m_naturalWidths.push_back(button->getWidth());
                break;
            }
}

int MessageBoxWindow::IconSpace(int boxWidth) const
{
    if (getAlertType() == juce::MessageBoxIconType::NoIcon)
        return 0;
    return boxWidth >= kNarrowBox ? kIconColumn : kNarrowIconColumn;
}

juce::Rectangle<float> MessageBoxWindow::IconArea(int boxWidth) const
{
    const int space = IconSpace(boxWidth);
    if (space == 0)
        return {};
    // In the wide column the icon sits 14 px in from the text area's edge,
    // in the narrow one 8 px; 8 px below the box's top margin.
    const int inset = space == kIconColumn ? 14 : 8;
    return { (float) (kEdge + inset), (float) (kEdge + 8), (float) kIconSize, (float) kIconSize };
}

// ComputeLayout and CurrentLayout measure through this, and the look-and-feel draws from it. Text
// without an icon is centred; text beside an icon is left-aligned.
juce::TextLayout MessageBoxWindow::GetTextLayout(float width)
{
    auto& lf = getLookAndFeel();
    const auto titleFont = lf.getAlertWindowTitleFont();
    const auto messageFont = lf.getAlertWindowMessageFont();
    juce::AttributedString text;
    text.append(BreakLongWords(m_title, titleFont, width), titleFont);
    if (m_message.isNotEmpty())
        text.append("\n\n" + BreakLongWords(m_message, messageFont, width), messageFont);
    text.setColour(findColour(juce::AlertWindow::textColourId));
    text.setJustification(getAlertType() == juce::MessageBoxIconType::NoIcon ? juce::Justification::centredTop
                                                                             : juce::Justification::topLeft);
    juce::TextLayout layout;
    // The clamp keeps the layout width positive when the space left beside the icon is zero.
    layout.createLayout(text, std::max(1.0f, width));
    return layout;
}

MessageBoxLayout MessageBoxWindow::ComputeLayout(juce::Rectangle<int> window)
{
    MessageBoxLayout l;
    const int n = (int) m_buttons.size();
    const int buttonHeight = getLookAndFeel().getAlertWindowButtonHeight();
    // Row width is the natural widths plus one gap between each pair. For example, buttons of 80
    // and 90 px give -16 + 96 + 106 = 186.
    int row = n > 0 ? -kButtonGap : 0;
    for (int w : m_naturalWidths)
        row += w + kButtonGap;

    // As wide as the buttons' row and the text want, within the window.
    const auto natural = GetTextLayout(1.0e6f);
    const int textWidth = (int) std::ceil(natural.getWidth()) + IconSpace(kMaxWidth) + 2 * kEdge;
    // Example: with a 186 px row and short text, the width is max(350, 226, text) = 350. It is
    // then capped at 480 and at the window's width less 20, so a 300 px window gives a 280 px box.
    int width = std::max({ kMinNaturalWidth, row + 4 * kEdge, std::min(textWidth, kMaxWidth) });
    width = std::min({ width, kMaxWidth, std::max(0, window.getWidth() - 2 * kWindowMargin) });

    const int iconSpace = IconSpace(width);
    const int inner = std::max(0, width - 2 * kEdge);
    const auto layout = GetTextLayout((float) (inner - iconSpace));
    l.textHeight = layout.getHeight();
    l.icon = IconArea(width);

    // The buttons: one row at their natural widths, one row of equal widths
    // when every caption still fits, else one above the other.
    std::vector<juce::Rectangle<int>> buttons;
    int buttonsHeight = 0;
    int widest = 0;
    int neededEqual = 0;
    for (int i = 0; i < n; ++i)
    {
        widest = std::max(widest, m_naturalWidths[(size_t) i]);
        const auto font = getLookAndFeel().getTextButtonFont(*m_buttons[(size_t) i], buttonHeight);
        neededEqual = std::max(neededEqual, (int) std::ceil(font.getStringWidthFloat(m_buttons[(size_t) i]->getButtonText()))
                                                + kCaptionAir);
    }
    // Example: three buttons in a 260 px inner width get (260 - 32) / 3 = 76 px each. This works
    // only if every caption plus 24 px air is at most 76.
    const int equal = n > 0 ? (inner - kButtonGap * (n - 1)) / n : 0;
    if (n > 0 && row <= inner)
    {
        int x = (width - row) / 2;
        for (int w : m_naturalWidths)
        {
            buttons.push_back({ x, 0, w, buttonHeight });
            x += w + kButtonGap;
        }
        buttonsHeight = buttonHeight;
    }
    else if (n > 0 && equal >= neededEqual)
    {
        const int total = equal * n + kButtonGap * (n - 1);
        int x = (width - total) / 2;
        for (int i = 0; i < n; ++i)
        {
            buttons.push_back({ x, 0, equal, buttonHeight });
            x += equal + kButtonGap;
        }
        buttonsHeight = buttonHeight;
    }
    else if (n > 0)
    {
        // Stacked buttons share one width: wide enough for the widest natural width and the widest
        // caption, but no wider than the inner area.
        const int w = std::min(inner, std::max(widest, neededEqual));
        for (int i = 0; i < n; ++i)
            buttons.push_back({ (width - w) / 2, i * (buttonHeight + kStackGap), w, buttonHeight });
        buttonsHeight = n * buttonHeight + (n - 1) * kStackGap;
    }

    // With an icon, the text block is at least the icon's bottom (10 + 8 + 44 = 62) less kEdge,
    // which is 52 px, so short text still clears the icon.
    const int textBlock = std::max((int) std::ceil(l.textHeight), l.icon.isEmpty() ? 0 : (int) l.icon.getBottom() - kEdge);
    int height = kEdge + textBlock + kTextToButtons + buttonsHeight + kBottomEdge;
    // When the window is too short, the box shrinks, the text area loses height and textFits turns
    // false; the buttons keep their size.
    height = std::min(height, std::max(0, window.getHeight() - 2 * kWindowMargin));
    l.box = { window.getCentreX() - width / 2, window.getCentreY() - height / 2, width, height };

    // Buttons are placed up from the bottom edge, and the text area takes whatever height lies
    // above them.
    const int buttonsTop = height - kBottomEdge - buttonsHeight;
    for (auto& b : buttons)
        l.buttons.push_back(b.translated(0, buttonsTop));
    l.text = { kEdge + iconSpace, kEdge, std::max(0, inner - iconSpace),
               std::max(0, buttonsTop - kTextToButtons - kEdge) };
    // The half-pixel tolerance absorbs float rounding in the measured layout.
    l.textFits = l.textHeight <= (float) l.text.getHeight() + 0.5f
                 && layout.getWidth() <= (float) l.text.getWidth() + 0.5f;
    return l;
}

// Uses the box's actual bounds and button positions rather than a target window. With no buttons,
// the text area reaches down to kBottomEdge above the bottom.
MessageBoxLayout MessageBoxWindow::CurrentLayout()
{
    MessageBoxLayout l;
    l.box = getBounds();
    const int width = getWidth();
    const int iconSpace = IconSpace(width);
    int buttonsTop = getHeight() - kBottomEdge;
    for (auto* b : m_buttons)
    {
        l.buttons.push_back(b->getBounds());
        buttonsTop = std::min(buttonsTop, b->getY());
    }
    l.icon = IconArea(width);
    l.text = { kEdge + iconSpace, kEdge, std::max(0, width - 2 * kEdge - iconSpace),
               std::max(0, buttonsTop - kTextToButtons - kEdge) };
    const auto layout = GetTextLayout((float) l.text.getWidth());
    l.textHeight = layout.getHeight();
    l.textFits = l.textHeight <= (float) l.text.getHeight() + 0.5f
                 && layout.getWidth() <= (float) l.text.getWidth() + 0.5f;
    return l;
}

void MessageBoxWindow::LayOut(juce::Rectangle<int> window)
{
    const auto l = ComputeLayout(window);
    setBounds(l.box);
    // Buttons and rectangles are paired by index; ComputeLayout makes one rectangle per button, in
    // the order they were added.
    for (size_t i = 0; i < m_buttons.size() && i < l.buttons.size(); ++i)
        m_buttons[i]->setBounds(l.buttons[i]);
    // The toolkit's hidden label that reads the message to screen readers
    // covers the text.
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            label->setBounds(l.text);
    repaint();
}

void MessageBoxWindow::lookAndFeelChanged()
{
    juce::AlertWindow::lookAndFeelChanged();
    // LayOut runs after the base call, so its bounds are set last. A box not yet in a parent is
    // left as the base class placed it.
    if (auto* parent = getParentComponent())
        LayOut(parent->getLocalBounds());
}

// The caller owns the returned box; the owner only holds it as a child component.
MessageBoxWindow* CreateMessageBox(juce::Component& owner, ITDController::MessageBoxType type,
                                   juce::MessageBoxIconType icon, const juce::String& title,
                                   const juce::String& message)
{
    auto* box = new MessageBoxWindow(title, message, icon, &owner);
    const auto enter = juce::KeyPress(juce::KeyPress::returnKey);
    const auto escape = juce::KeyPress(juce::KeyPress::escapeKey);
    // The return key triggers the affirmative button, and escape triggers the button whose result
    // is 0. A lone OK button answers 0 to both keys.
    switch (type)
    {
        case ITDController::YesNoCancel:
            box->AddButton("Yes", 1, enter);
            box->AddButton("No", 2);
            box->AddButton("Cancel", 0, escape);
            break;
        case ITDController::YesNo:
            box->AddButton("Yes", 1, enter);
            box->AddButton("No", 0, escape);
            break;
        case ITDController::OkCancel:
            box->AddButton("OK", 1, enter);
            box->AddButton("Cancel", 0, escape);
            break;
        default:
            box->AddButton("OK", 0, enter, escape);
            break;
    }
    // Inside the window (taken off the desktop), above its pages.
    owner.addAndMakeVisible(box);
    // The box must already be a child before LayOut, because later look-and-feel changes lay it
    // out from the parent's bounds.
    box->LayOut(owner.getLocalBounds());
    return box;
}
} // namespace td
