#pragma once

// The look of every screen: one embedded typeface for all text, the palette
// on JUCE's colour ids, and our own drawing of labels, text buttons, tick
// boxes, text editors, pop-up menus, combo boxes, linear sliders and knobs.
//
// A few drawing rules are switched by names that screens set on components:
//   slider name "Transport Slider"  the transport bar's timeline
//   slider name "Bipolar"           a horizontal slider filled from its centre
//   knob component ID "bipolar"     the knob frame with ticks, arc from the top
//   combo box component ID "TagEditor"  its text box takes at most 50 characters
//
// One instance is shared by every open editor (TidemarkLookAndFeelUser):
// it is installed as JUCE's default while any editor is open and removed
// and deleted after the last one has closed.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace td
{
// The label handed to "TagEditor" combo boxes as their text box: its
// editor takes at most 50 characters.
class LimitLabel : public juce::Label
{
public:
    static constexpr int kMaxCharacters = 50;

    LimitLabel();

protected:
    juce::TextEditor* createEditorComponent() override;
};

class TidemarkLookAndFeel : public juce::LookAndFeel_V3
{
public:
    TidemarkLookAndFeel();
    ~TidemarkLookAndFeel() override;

    // The embedded typeface; null when it could not be created.
    const juce::Typeface::Ptr& GetEmbeddedTypeface() const noexcept { return m_typeface; }
    const juce::Image& GetUnipolarKnobFrame() const noexcept { return m_unipolarFrame; }
    const juce::Image& GetBipolarKnobFrame() const noexcept { return m_bipolarFrame; }

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font&) override;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool isMouseOver,
                              bool isButtonDown) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool isMouseOver, bool isButtonDown) override;
    void drawTickBox(juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked,
                     bool isEnabled, bool isMouseOver, bool isButtonDown) override;

    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;

    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Label* createComboBoxTextBox(juce::ComboBox&) override;
    // The text box runs up to the arrow as drawComboBox draws it (20 px wide
    // in a box at least 21 px high), not up to a square button as wide as
    // the box is high.
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;
    // The usual combo box font, made smaller (down to 12 px) when the box's
    // text would not otherwise fit beside the arrow.
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    // The width a combo box `height` pixels high needs to show `text` whole
    // beside its arrow at the usual font (not made smaller).
    static int ComboBoxWidthFor(const juce::String& text, int height);

    void drawLabel(juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont(juce::Label&) override;

    void drawLinearSliderBackground(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                    float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                                    juce::Slider&) override;
    void drawLinearSliderThumb(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                               juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos, float startAngle,
                          float endAngle, juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override;
    juce::Button* createSliderButton(juce::Slider&, bool isIncrement) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;

    // The audio settings' input level meter: segments in the screens' cyan
    // on the window background, the last one red (the input clips).
    void drawLevelMeter(juce::Graphics&, int width, int height, float level) override;

    // Windows of the toolkit (the stand-alone program's): the title in the
    // embedded typeface on the window background. A text button in a title
    // bar (the stand-alone program's "Options") keeps a thin frame and shows
    // its word as large as the bar allows; the stand-alone program gives its
    // title bar kWindowTitleBarHeight so that the word reads well.
    void drawDocumentWindowTitleBar(juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    static bool IsTitleBarButton(juce::Button&);
    static constexpr int kWindowTitleBarHeight = 32;

    // Message boxes in the screens' look: the window background, a small
    // icon inside the box beside the text, the embedded typeface and buttons
    // as tall and wide as the other screens' buttons.
    void drawAlertBox(juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                      juce::TextLayout&) override;
    int getAlertWindowButtonHeight() override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    juce::Array<int> getWidthsForTextButtons(juce::AlertWindow&, const juce::Array<juce::TextButton*>&) override;

    // The icon's square inside a message box of the given size (the space
    // the box keeps free for it at the left of its text).
    static juce::Rectangle<float> GetAlertIconArea(juce::Rectangle<int> textArea);
    static constexpr int kAlertButtonHeight = 40;
    static constexpr int kAlertButtonMinWidth = 96;

    // Optional effects some screens apply to chosen controls; nothing here
    // sets them, and while they are null no effect is drawn.
    std::unique_ptr<juce::ImageEffectFilter> m_imageEffect;
    std::unique_ptr<juce::ImageEffectFilter> m_altImageEffect;

    // The effect for a component: the look-and-feel's m_imageEffect when the
    // component resolves to a TidemarkLookAndFeel, else null.
    static juce::ImageEffectFilter* GetImageEffectFor(juce::Component&);
    static juce::ImageEffectFilter* GetAltImageEffectFor(juce::Component&);

private:
    juce::Typeface::Ptr m_typeface;
    juce::Image m_unipolarFrame;
    juce::Image m_bipolarFrame;
};

// A handle on the one look-and-feel every editor shares. The first handle
// creates it and installs it as JUCE's default; the last one to go resets
// the default and deletes it. An editor keeps its handle as a member
// declared before its components, so its components die first. Message
// thread only.
class TidemarkLookAndFeelUser
{
public:
    TidemarkLookAndFeelUser();
    ~TidemarkLookAndFeelUser();
    TidemarkLookAndFeelUser(const TidemarkLookAndFeelUser&) = delete;
    TidemarkLookAndFeelUser& operator=(const TidemarkLookAndFeelUser&) = delete;

    TidemarkLookAndFeel& Get() const noexcept { return *m_lookAndFeel; }

    // How many handles exist now.
    static int GetUserCount() noexcept;

private:
    TidemarkLookAndFeel* m_lookAndFeel;
};
} // namespace td
