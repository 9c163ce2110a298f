#pragma once

// Pickers and small widgets several screens share: SimpleColorPicker (a grid
// of colour swatches), SpinnerComponent (a busy overlay with turning spokes,
// the base of the wait overlays), TagPickerComponent with its chips
// TagComponent, and TextEditorEx (a text editor that reports gaining focus).
// Each reports through its own listener interface; listeners are told from
// the most recently added to the first, and a listener is added only once.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace td
{
class SimpleColorPicker : public juce::Component, private juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void ColorClicked(const juce::Colour&) = 0;
    };

    static constexpr int kColumns = 3;
    static constexpr int kSwatch = 50;
    static constexpr int kPitch = 55;
    static constexpr int kMargin = 8;

    explicit SimpleColorPicker(const std::vector<juce::Colour>& colours);
    ~SimpleColorPicker() override;

    void addListener(Listener* listener) { m_listeners.add(listener); }
    void removeListener(Listener* listener) { m_listeners.remove(listener); }

    // The picker's size for a number of colours (a partial last row counts
    // as a row).
    static juce::Rectangle<int> GetPreferredSize(int colourCount);
    juce::ShapeButton* GetSwatch(int index) const;
    int GetNumSwatches() const noexcept { return (int) m_buttons.size(); }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked(juce::Button*) override;

    std::vector<juce::Colour> m_colours;
    std::vector<std::unique_ptr<juce::ShapeButton>> m_buttons;
    juce::ListenerList<Listener> m_listeners;
};

class SpinnerComponent : public juce::Component, private juce::Timer
{
public:
    static constexpr int kTurnMs = 33;
    static constexpr float kTurnStep = 0.2617994f;

    SpinnerComponent();
    ~SpinnerComponent() override;

    void resized() override;
    void paint(juce::Graphics&) override;
    void setVisible(bool shouldBeVisible) override;

    // Draws what lies under the spokes; nothing here (the wait overlays draw
    // their panel and text).
    virtual void DrawBackground(juce::Graphics&);

    const juce::Path& GetSpokes() const noexcept { return m_spokes; }
    bool IsTurning() const noexcept { return isTimerRunning(); }
    // One turn step, as the timer does it.
    void timerCallback() override;
    // Stops the turning until the spinner is shown again.
    void StopTurning() { stopTimer(); }

    // true: the spokes fill the whole square and are filled; false: a small
    // fan of stroked spokes in the middle.
    bool m_fillSpokes = false;

private:
    juce::Path m_spokes;
};

class TagComponent : public juce::Component, private juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void TagDeleted(TagComponent*) = 0;
    };

    explicit TagComponent(std::string tag);
    ~TagComponent() override;

    void addListener(Listener* listener) { m_listeners.add(listener); }
    const std::string& GetTag() const noexcept { return m_tag; }
    juce::DrawableButton& GetDeleteButton() noexcept { return m_delete; }

    void resized() override;
    void paint(juce::Graphics&) override;

private:
    void buttonClicked(juce::Button*) override;

    juce::DrawableButton m_delete;
    std::string m_tag;
    juce::Font m_font;
    juce::ListenerList<Listener> m_listeners;
};

class TagPickerComponent : public juce::Component,
                           private juce::ComboBox::Listener,
                           private TagComponent::Listener
{
public:
    // The editable box the tags are typed into. It notes whether the last
    // entry ended with Return (rather than with a click elsewhere), so that
    // the picker can open the box again for the next tag.
    class TagBox : public juce::ComboBox, private juce::Label::Listener, private juce::TextEditor::Listener
    {
    public:
        TagBox();
        ~TagBox() override;
        void lookAndFeelChanged() override;
        // True once after an entry ended with Return.
        bool TakeReturnPressed() noexcept;

    private:
        void AttachToLabel();
        void labelTextChanged(juce::Label*) override {}
        void editorShown(juce::Label*, juce::TextEditor& editor) override;
        void textEditorReturnKeyPressed(juce::TextEditor&) override { m_returnPressed = true; }

        juce::Label* m_label = nullptr;
        bool m_returnPressed = false;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void TagsChanged() = 0;
    };

    TagPickerComponent();
    ~TagPickerComponent() override;

    // Replaces the tags and rebuilds the chips; no listener is told.
    void SetTags(const std::set<std::string>& tags);
    // Replaces the combo box's items with the known tags.
    void SetTagsMenu(const std::set<std::string>& tags);
    void addListener(Listener* listener) { m_listeners.add(listener); }
    void removeListener(Listener* listener) { m_listeners.remove(listener); }

    juce::ComboBox& GetComboBox() noexcept { return m_combo; }
    // The line beside the box that says why the last entry was refused
    // (hidden while there is nothing to say).
    juce::Label& GetRefusalLabel() noexcept { return m_refusal; }
    int GetNumChips() const noexcept { return (int) m_chips.size(); }

    // The refusal's text: a tag is one word.
    static constexpr const char* kSpaceRefused = "A tag is one word: no spaces";
    TagComponent* GetChip(int index) const;

    void resized() override;

    // The current tags, sorted; the owner reads them here.
    std::set<std::string> m_tags;

private:
    void comboBoxChanged(juce::ComboBox*) override;
    void TagDeleted(TagComponent*) override;
    void RebuildChips();

    void ShowRefusal(bool show);

    TagBox m_combo;
    juce::Label m_refusal;
    std::vector<std::unique_ptr<TagComponent>> m_chips;
    // Chips replaced while one of them was reporting its delete button's
    // click; deleted once that call has returned.
    std::vector<std::unique_ptr<TagComponent>> m_retired;
    juce::ListenerList<Listener> m_listeners;
};

// The look of the sign-in and account form's text fields: cyan text on the
// window background, with `hint` shown while the field is empty.
void StyleFormField(juce::TextEditor& field, const juce::String& hint);

class TextEditorEx : public juce::TextEditor
{
public:
    class ListenerEx
    {
    public:
        virtual ~ListenerEx() = default;
        virtual void FocusGained(TextEditorEx*) = 0;
    };

    explicit TextEditorEx(const juce::String& name = juce::String(), juce::juce_wchar passwordCharacter = 0);

    void addListenerEx(ListenerEx* listener) { m_listenersEx.add(listener); }
    void removeListenerEx(ListenerEx* listener) { m_listenersEx.remove(listener); }

    void focusGained(juce::Component::FocusChangeType cause) override;

private:
    juce::ListenerList<ListenerEx> m_listenersEx;
};
} // namespace td
