/*
 * Builds the pickers and small widgets the editing screens share: a grid of colour swatches, a
 * rotating spinner, removable tag chips, a tag entry box and a styled text field.
 * TagPickerComponent keeps a sorted set of lowercase tags and rebuilds one TagComponent chip per
 * tag after each change. It lays those chips out in wrapping rows under an editable combo box.
 * Chips it replaces are moved to a retirement list that is emptied later on the message thread,
 * because a chip can ask for its own removal from inside its click handler. Each widget reports to
 * its listeners through CallListeners.
 */
#include "UI/Main/KitPickers.h"

#include "UI/Main/ListenerCalls.h"
#include "UI/Main/Palette.h"

#include <algorithm>
#include <cmath>

namespace td
{
//==============================================================================
SimpleColorPicker::SimpleColorPicker(const std::vector<juce::Colour>& colours) : m_colours(colours)
{
    // The 50x50 square is only a shape; setShape scales it to each swatch's bounds while keeping
    // its proportions.
    juce::Path square;
    square.addRectangle(0.0f, 0.0f, 50.0f, 50.0f);
    for (size_t i = 0; i < m_colours.size(); ++i)
    {
        const auto& colour = m_colours[i];
        auto button = std::make_unique<juce::ShapeButton>("Color " + juce::String((int) i), colour,
                                                          colour.contrasting(0.4f), colour.contrasting(0.6f));
        button->setShape(square, false, true, false);
        button->addListener(this);
        addAndMakeVisible(*button);
        m_buttons.push_back(std::move(button));
    }
    // The height comes from the number of rows: 11 px plus one pitch per row.
    setSize(GetPreferredSize((int) m_colours.size()).getWidth(), GetPreferredSize((int) m_colours.size()).getHeight());
}

SimpleColorPicker::~SimpleColorPicker()
{
    for (auto& button : m_buttons)
        button->removeListener(this);
}

juce::Rectangle<int> SimpleColorPicker::GetPreferredSize(int colourCount)
{
    // A partial last row still gets its row.
    const int rows = (std::max(colourCount, 0) + kColumns - 1) / kColumns;
    return { 0, 0, 176, 11 + kPitch * rows };
}

juce::ShapeButton* SimpleColorPicker::GetSwatch(int index) const
{
    // Returns null for any index outside the swatches instead of asserting.
    return index >= 0 && index < (int) m_buttons.size() ? m_buttons[(size_t) index].get() : nullptr;
}

void SimpleColorPicker::resized()
{
    for (size_t k = 0; k < m_buttons.size(); ++k)
    {
        // Fills the grid row by row: swatch k sits in column k % kColumns of row k / kColumns.
        const int column = (int) k % kColumns;
        const int row = (int) k / kColumns;
        m_buttons[k]->setBounds(kMargin + kPitch * column, kMargin + kPitch * row, kSwatch, kSwatch);
    }
}

void SimpleColorPicker::paint(juce::Graphics& g)
{
    g.fillAll(kColorWindowBackground);
    g.setColour(juce::Colour(16, 144, 207));
    g.drawRect(getLocalBounds(), 1);
}

void SimpleColorPicker::buttonClicked(juce::Button* button)
{
    for (size_t i = 0; i < m_buttons.size(); ++i)
    {
        if (m_buttons[i].get() == button && i < m_colours.size())
        {
            const auto colour = m_colours[i];
            td::ui::CallListeners(m_listeners, [&colour](Listener& l) { l.ColorClicked(colour); });
            return;
        }
    }
}

//==============================================================================
SpinnerComponent::SpinnerComponent()
{
    setWantsKeyboardFocus(false);
    // Starts turning at construction; setVisible stops the timer while the spinner is hidden and
    // restarts it when shown.
    startTimer(kTurnMs);
}

SpinnerComponent::~SpinnerComponent()
{
    stopTimer();
}

void SpinnerComponent::resized()
{
    auto square = getLocalBounds();
    const int diff = std::abs(square.getWidth() - square.getHeight());
    // Centres the largest square in the bounds. For 100x60, diff is 40, so 20 px is trimmed from
    // each side, leaving (20,0,60,60).
    if (square.getWidth() > square.getHeight())
        square = square.reduced(diff / 2, 0).withWidth(square.getHeight());
    else
        square = square.reduced(0, diff / 2).withHeight(square.getWidth());
    if (!m_fillSpokes)
    {
        // In stroked mode the spokes shrink into a 40% inset, so a 60 px square becomes 12 px at
        // its centre.
        const int inset = (int) (0.4f * (float) square.getWidth());
        square = juce::Rectangle<int>(square.getX() + inset, square.getY() + inset,
                                      std::max(0, square.getWidth() - 2 * inset),
                                      std::max(0, square.getHeight() - 2 * inset));
    }
    const float cx = (float) (square.getX() + square.getWidth() / 2);
    const float cy = (float) (square.getY() + square.getHeight() / 2);
    const float d = (float) square.getHeight();
    m_spokes.clear();
    // Seven segments at 0 to 180 degrees in 30 degree steps. Each spoke runs from a quarter to
    // half of the square's size away from the centre.
    for (int i = 0; i <= 6; ++i)
    {
        const float angle = juce::degreesToRadians(30.0f * (float) i);
        const juce::Point<float> dir(std::cos(angle), std::sin(angle));
        const juce::Point<float> centre(cx, cy);
        // addLineSegment adds each spoke as a 2 px thick closed outline, which paint either fills
        // or strokes with 4 px.
        m_spokes.addLineSegment({ centre + dir * (0.25f * d), centre + dir * (0.5f * d) }, 2.0f);
    }
}

void SpinnerComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha(0.3f));
    DrawBackground(g);
    g.setColour(kColorText);
    if (m_fillSpokes)
        g.fillPath(m_spokes);
    else
        g.strokePath(m_spokes,
                     juce::PathStrokeType(4.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::rounded));
}

// Draws nothing here; paint calls it between the dimming fill and the spokes.
void SpinnerComponent::DrawBackground(juce::Graphics&)
{
}

void SpinnerComponent::setVisible(bool shouldBeVisible)
{
    if (shouldBeVisible)
        startTimer(kTurnMs);
    else
        stopTimer();
    juce::Component::setVisible(shouldBeVisible);
}

void SpinnerComponent::timerCallback()
{
    const auto centre = getLocalBounds().toFloat().getCentre();
    // Rotates the stored path in place, so the angle accumulates from tick to tick; the next
    // resized rebuilds the spokes at their starting angle.
    m_spokes.applyTransform(juce::AffineTransform::rotation(kTurnStep, centre.x, centre.y));
    repaint();
}

//==============================================================================
TagComponent::TagComponent(std::string tag)
    : m_delete("Delete", juce::DrawableButton::ImageFitted), m_tag(std::move(tag)), m_font(14.0f, juce::Font::plain)
{
    juce::Path cross;
    cross.addLineSegment({ 0.0f, 0.0f, 10.0f, 10.0f }, 1.0f);
    cross.addLineSegment({ 10.0f, 0.0f, 0.0f, 10.0f }, 1.0f);
    juce::DrawablePath normal;
    normal.setPath(cross);
    normal.setFill(kColorBackground);
    juce::DrawablePath over;
    over.setPath(cross);
    over.setFill(kColorBackground);
    over.setStrokeFill(kColorBackground);
    over.setStrokeType(juce::PathStrokeType(1.5f));
    // setImages keeps its own copies of the drawables, so the locals may go out of scope when the
    // constructor returns.
    m_delete.setImages(&normal, &over);
    m_delete.addListener(this);
    addAndMakeVisible(m_delete);
    // Sizes the chip to the tag's text plus 30 px for the delete cross and padding, 25 px high.
    setSize(m_font.getStringWidth(juce::String::fromUTF8(m_tag.c_str())) + 30, 25);
}

TagComponent::~TagComponent()
{
    m_delete.removeListener(this);
}

void TagComponent::resized()
{
    // The cross takes the left 25 px with a 5 px inset top and bottom, clamped so a short chip
    // gives zero height.
    m_delete.setBounds(0, 5, std::min(getWidth(), 25), std::max(getHeight() - 10, 0));
}

void TagComponent::paint(juce::Graphics& g)
{
    g.setColour(kColorText);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 5.0f);
    g.setColour(kColorBackground);
    g.setFont(m_font);
    // The text starts right of the delete button.
    const int left = std::min(getWidth(), m_delete.getWidth());
    g.drawText(juce::String::fromUTF8(m_tag.c_str()), juce::Rectangle<int>(left, 0, getWidth() - left, getHeight()),
               juce::Justification::centredLeft, false);
}

void TagComponent::buttonClicked(juce::Button* button)
{
    if (button == &m_delete)
        td::ui::CallListeners(m_listeners, [this](Listener& l) { l.TagDeleted(this); });
}

//==============================================================================
TagPickerComponent::TagBox::TagBox()
{
    AttachToLabel();
}

TagPickerComponent::TagBox::~TagBox()
{
    if (m_label != nullptr)
        m_label->removeListener(this);
}

void TagPickerComponent::TagBox::lookAndFeelChanged()
{
    // The look-and-feel hands the box a new text label.
    juce::ComboBox::lookAndFeelChanged();
    AttachToLabel();
}

void TagPickerComponent::TagBox::AttachToLabel()
{
    juce::Label* label = nullptr;
    // Takes the last Label child of the combo box, which is the text label the look-and-feel
    // supplied.
    for (auto* child : getChildren())
        if (auto* l = dynamic_cast<juce::Label*>(child))
            label = l;
    if (label == m_label)
        return;
    // The previous label has been deleted by the combo box by now.
    m_label = label;
    if (m_label != nullptr)
        m_label->addListener(this);
}

void TagPickerComponent::TagBox::editorShown(juce::Label*, juce::TextEditor& editor)
{
    // Each new edit starts with the flag cleared and listens to its own editor.
    m_returnPressed = false;
    editor.addListener(this);
}

bool TagPickerComponent::TagBox::TakeReturnPressed() noexcept
{
    // Read-and-clear: a Return is reported once and does not carry over to the next change.
    const bool pressed = m_returnPressed;
    m_returnPressed = false;
    return pressed;
}

TagPickerComponent::TagPickerComponent()
{
    // The component ID picks the 50-character text box; the look-and-feel
    // hands out the text box when it changes, so ask for it again.
    m_combo.setComponentID("TagEditor");
    // Sends the change after the ID is set, so the look-and-feel supplies the text box that
    // matches it.
    m_combo.sendLookAndFeelChange();
    m_combo.setEditableText(true);
    m_combo.setTextWhenNoChoicesAvailable("Enter a tag");
    m_combo.setTextWhenNothingSelected("Enter or select a tag");
    m_combo.setColour(juce::CaretComponent::caretColourId, kColorText);
    addAndMakeVisible(m_combo);
    m_combo.addListener(this);
    m_refusal.setText(kSpaceRefused, juce::dontSendNotification);
    m_refusal.setFont(juce::Font(14.0f));
    m_refusal.setColour(juce::Label::textColourId, kColorBtnOnHover);
    m_refusal.setJustificationType(juce::Justification::centredLeft);
    m_refusal.setBorderSize({});
    m_refusal.setMinimumHorizontalScale(1.0f);
    // The refusal line is added hidden; ShowRefusal shows it and makes room for it.
    addChildComponent(m_refusal);
}

TagPickerComponent::~TagPickerComponent()
{
    m_combo.removeListener(this);
}

TagComponent* TagPickerComponent::GetChip(int index) const
{
    return index >= 0 && index < (int) m_chips.size() ? m_chips[(size_t) index].get() : nullptr;
}

void TagPickerComponent::RebuildChips()
{
    for (auto& chip : m_chips)
    {
        // Chips are retired rather than deleted, because the caller may be inside a chip's own
        // click handler.
        removeChildComponent(chip.get());
        m_retired.push_back(std::move(chip));
    }
    m_chips.clear();
    if (!m_retired.empty())
    {
        // The safe pointer turns the deferred clear into a no-op if the picker has been deleted
        // before the message is handled.
        juce::Component::SafePointer<TagPickerComponent> self(this);
        juce::MessageManager::callAsync([self] {
            if (self != nullptr)
                self->m_retired.clear();
        });
    }
    for (const auto& tag : m_tags)
    {
        auto chip = std::make_unique<TagComponent>(tag);
        chip->addListener(this);
        addAndMakeVisible(*chip);
        m_chips.push_back(std::move(chip));
    }
    resized();
}

void TagPickerComponent::resized()
{
    const int width = getWidth();
    m_combo.setBounds(0, 0, width, std::min(getHeight(), 25));
    int x = 0;
    // Chips start 5 px under the box, or 5 px under the 18 px refusal line while it is visible.
    int y = m_combo.getHeight() + 5;
    // The refusal sits right under the box, the chips below it.
    m_refusal.setBounds(0, y, width, 18);
    if (m_refusal.isVisible())
        y = m_refusal.getBottom() + 5;
    for (auto& chip : m_chips)
    {
        int cx = x;
        int cy = y;
        // Wraps to a new row when a chip would pass the right edge, unless it is the first in its
        // row. At width 200, chips 90 wide sit at x 0 and 95; the third moves down by its height
        // plus 5.
        if (cx + chip->getWidth() > width && cx > 0)
        {
            cy = y + chip->getHeight() + 5;
            cx = 0;
            y = cy;
        }
        chip->setTopLeftPosition(cx, cy);
        x = chip->getRight() + 5;
    }
}

void TagPickerComponent::ShowRefusal(bool show)
{
    // Unchanged visibility returns early, sparing a relayout.
    if (m_refusal.isVisible() == show)
        return;
    m_refusal.setVisible(show);
    resized();
}

void TagPickerComponent::comboBoxChanged(juce::ComboBox*)
{
    const auto text = m_combo.getText();
    // An entry ended with Return opens the box again for the next tag at
    // once; one ended by a click elsewhere ends editing.
    const bool typing = m_combo.TakeReturnPressed();
    // Any space refuses the whole entry; listeners are still notified.
    if (text.containsChar(' '))
    {
        // Refused: the entry stays in the box to be mended, and the line
        // under the box says why.
        ShowRefusal(true);
        if (typing && m_combo.isShowing())
            m_combo.showEditor();
        td::ui::CallListeners(m_listeners, [](Listener& l) { l.TagsChanged(); });
        return;
    }
    if (text.isNotEmpty())
    {
        ShowRefusal(false);
        // Tags are stored lowercase in a set, so "Drums" and "drums" end up as one chip.
        const auto tag = text.toLowerCase().toStdString();
        m_tags.insert(tag);
        RebuildChips();
        // Id 0 means the text was typed rather than picked from the menu: the menu is rebuilt in
        // sorted order with the new tag merged in, and ids renumbered from 1.
        if (m_combo.getSelectedId() == 0)
        {
            std::set<std::string> items { tag };
            for (int i = 0; i < m_combo.getNumItems(); ++i)
                items.insert(m_combo.getItemText(i).toStdString());
            m_combo.clear(juce::sendNotificationAsync);
            int id = 1;
            for (const auto& item : items)
                m_combo.addItem(juce::String::fromUTF8(item.c_str()), id++);
        }
        // Clears the box for the next tag. An empty text arriving here through an async
        // notification adds nothing and only notifies listeners.
        m_combo.setText(juce::String(), juce::sendNotificationAsync);
        if (typing && m_combo.isShowing())
            m_combo.showEditor();
    }
    td::ui::CallListeners(m_listeners, [](Listener& l) { l.TagsChanged(); });
}

void TagPickerComponent::TagDeleted(TagComponent* chip)
{
    // The chip is still inside its own click handling: RebuildChips only
    // retires it, and it is deleted after this call has returned.
    const std::string tag = chip->GetTag();
    m_tags.erase(tag);
    RebuildChips();
    td::ui::CallListeners(m_listeners, [](Listener& l) { l.TagsChanged(); });
}

void TagPickerComponent::SetTags(const std::set<std::string>& tags)
{
    m_tags = tags;
    // Hides the refusal directly; RebuildChips then lays out again with the line gone.
    m_refusal.setVisible(false);
    RebuildChips();
}

void TagPickerComponent::SetTagsMenu(const std::set<std::string>& tags)
{
    m_combo.clear(juce::sendNotificationAsync);
    // Ids start at 1 because a combo box treats 0 as no selection; they follow the set's sorted
    // order.
    int id = 1;
    for (const auto& tag : tags)
        m_combo.addItem(juce::String::fromUTF8(tag.c_str()), id++);
}

//==============================================================================
void StyleFormField(juce::TextEditor& field, const juce::String& hint)
{
    field.setColour(juce::TextEditor::textColourId, juce::Colour(0, 187, 204));
    field.setColour(juce::TextEditor::backgroundColourId, kColorBackground);
    field.setColour(juce::TextEditor::highlightColourId, kColorText);
    field.setColour(juce::TextEditor::highlightedTextColourId, kColorBackground);
    field.setColour(juce::CaretComponent::caretColourId, kColorText);
    // The hint text uses a darker shade of the text colour, so it stands apart from typed entries.
    field.setTextToShowWhenEmpty(hint, kColorText.darker(0.5f));
}

TextEditorEx::TextEditorEx(const juce::String& name, juce::juce_wchar passwordCharacter)
    : juce::TextEditor(name, passwordCharacter)
{
}

void TextEditorEx::focusGained(juce::Component::FocusChangeType cause)
{
    // The base class handles focus first; listeners are told after it.
    juce::TextEditor::focusGained(cause);
    td::ui::CallListeners(m_listenersEx, [this](ListenerEx& l) { l.FocusGained(this); });
}
} // namespace td
