#pragma once

// The tutorial's layer over the whole main window. It darkens everything but
// one or more rectangular holes, through which the user sees and presses the
// control a step is about, and draws a speech bubble with the step's text
// next to each hole. It has an "Exit Tutorial" button in a chosen corner and
// two optional answer buttons, and fades from one step's highlights to the
// next (4 ticks out, 15 ticks in, 33 ms apart). Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace td
{
// One highlighted place, in the overlay's coordinates. An empty hole or
// bubble (zero width or height) means none.
struct OverlayHighlight
{
    juce::Rectangle<int> hole;
    juce::Rectangle<int> bubble;
    std::string text;
};

class OverlayComponent : public juce::Component, public juce::Button::Listener, public juce::Timer
{
public:
    // Corner of the "Exit Tutorial" button; other values also mean bottom-right.
    enum QuitPosition : int
    {
        TopLeft = 0,
        TopRight = 1,
        BottomLeft = 2,
        BottomRight = 3
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        // "Exit Tutorial" was pressed.
        virtual void CancelClicked() = 0;
        // A press on the overlay outside every hole and outside its buttons.
        virtual void ScreenClicked() = 0;
        virtual void OptionButtonClicked(int index) = 0;
    };

    static constexpr int kFadeIntervalMs = 33;

    OverlayComponent();
    ~OverlayComponent() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // Replaces the pending highlights; stops a running fade at full level.
    void AddHighlight(OverlayHighlight const& highlight);
    void AddHighlights(std::vector<OverlayHighlight> const& highlights);
    // Shows both answer buttons until the next Update but one.
    void SetOptionButtons(std::string const& text1, juce::Rectangle<int> const& bounds1, std::string const& text2,
                          juce::Rectangle<int> const& bounds2);
    // Shows the pending highlights, fading when `animate`.
    void Update(bool animate, float darkness, QuitPosition quitPosition);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;
    bool hitTest(int x, int y) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void buttonClicked(juce::Button* button) override;
    void timerCallback() override;

    // Where the arrow of a bubble points: per axis, the near edge of a hole
    // lying wholly before or after the bubble, else a point inside the hole
    // away from the bubble's side.
    static juce::Point<int> ComputeArrowTip(juce::Rectangle<int> hole, juce::Rectangle<int> bubble);
    // A bubble's text wrapped into `width`, in the largest font up to
    // `largestFontHeight` with which it fits `height` (9 px at the least).
    static juce::TextLayout LayOutBubbleText(const std::string& text, float width, float height,
                                             float largestFontHeight, juce::Colour colour);
    // Room between a bubble's edge and its text.
    static constexpr int kBubblePadding = 8;
    static int ComputeArrowTipOnAxis(int holeStart, int holeSize, int bubbleStart, int bubbleSize);

    float GetFadeLevel() const noexcept { return m_fadeLevel; }
    bool IsFadingOut() const noexcept { return m_fadingOut; }
    float GetDarkness() const noexcept { return m_darkness; }
    QuitPosition GetQuitPosition() const noexcept { return m_quitPosition; }
    const std::vector<OverlayHighlight>& GetCurrentHighlights() const noexcept { return m_current; }
    const std::vector<OverlayHighlight>& GetPendingHighlights() const noexcept { return m_pending; }
    juce::TextButton& GetExitButton() noexcept { return m_exitButton; }
    static constexpr int kExitButtonHeight = 44;
    // The exit button's width: its caption's at the look's font, at least 70.
    int GetExitButtonWidth();
    juce::TextButton& GetOptionButton(int index) noexcept { return index == 0 ? m_option0 : m_option1; }

private:
    template <typename Callback>
    void CallListeners(Callback&& callback);

    juce::TextButton m_exitButton { "Exit Tutorial" };
    juce::TextButton m_option0;
    juce::TextButton m_option1;
    std::vector<OverlayHighlight> m_current;
    std::vector<OverlayHighlight> m_pending;
    float m_fadeLevel = 1.0f;
    bool m_fadingOut = false;
    float m_darkness = 0.7f;
    QuitPosition m_quitPosition = TopLeft;
    bool m_optionsSet = false;
    juce::Font m_bubbleFont { 16.0f };
    juce::Array<Listener*> m_listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OverlayComponent)
};
} // namespace td
