#pragma once

// The small buttons several screens share: CancelButton (a text-less X),
// FlyOutButton (fans a group of buttons out around itself), LozengeButton (a
// pill-shaped outlined text button) and SyncButton (spins while the cloud
// client syncs). Their colours come from the palette; none reads the
// look-and-feel's colour ids. Owners configure them through the public m_
// members.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace td
{
class ICloudSyncController;

class CancelButton : public juce::Button
{
public:
    explicit CancelButton(const juce::String& name);
    ~CancelButton() override;

    // The colour of the cross for a state.
    static juce::Colour GetCrossColour(bool isMouseOver, bool isButtonDown);

protected:
    void paintButton(juce::Graphics&, bool isMouseOver, bool isButtonDown) override;
};

// An options button whose toggle state is the open state: when on, the
// added buttons (which share its parent; not owned) sit on a circle around
// it; when off they sit on it, hidden, disabled and transparent to clicks.
class FlyOutButton : public juce::DrawableButton, private juce::Timer
{
public:
    static constexpr int kAnimationMs = 500;

    FlyOutButton(const juce::String& name, juce::DrawableButton::ButtonStyle style);
    ~FlyOutButton() override;

    void AddButton(juce::Button* button);
    // Places the added buttons for the current toggle state; owners call it
    // with false after changing the toggle state from code.
    void PositionButtons(bool animate);

    // Where button `index` of `count` sits when open, for fly-out bounds
    // (bx, by, bw, bh) in the parent.
    static juce::Rectangle<int> GetFanBounds(const juce::Rectangle<int>& flyOutBounds, int index, int count,
                                             int fanMode);

    const std::vector<juce::Button*>& GetButtons() const noexcept { return m_buttons; }

    // 0: the fan starts straight below; 1: at 45 degrees to the lower right.
    int m_fanMode = 0;

protected:
    void clicked() override;
    void resized() override;
    void moved() override;

private:
    void timerCallback() override;
    void CheckBounds();

    std::vector<juce::Button*> m_buttons;
    juce::Rectangle<int> m_lastBounds;
};

class LozengeButton : public juce::Button
{
public:
    explicit LozengeButton(const juce::String& name);

    // The outline colour for a state (checked in this order: disabled,
    // pressed, mouse over, otherwise).
    static juce::Colour ChooseColour(bool isEnabled, bool isOn, bool isButtonDown, bool isMouseOver);
    const juce::Path& GetOutline() const noexcept { return m_outline; }

    // 0 both ends rounded, 1 flat left end, 2 flat right end, 3 both flat.
    // Set before the button is laid out.
    int m_flatEnds = 0;
    // Draws the button in the on colours.
    bool m_isOn = false;

protected:
    void paintButton(juce::Graphics&, bool isMouseOver, bool isButtonDown) override;
    void resized() override;

private:
    juce::Path m_outline;
};

class SyncButton : public juce::Button, private juce::MultiTimer
{
public:
    static constexpr int kPollTimer = 0;
    static constexpr int kSpinTimer = 1;
    static constexpr int kPollMs = 500;
    static constexpr int kSpinMs = 33;
    static constexpr float kSpinStep = 0.2617994f;

    SyncButton();
    ~SyncButton() override;

    void setVisible(bool shouldBeVisible) override;

    float GetAngle() const noexcept { return m_angle; }
    bool IsSpinning() const noexcept { return m_spinning; }
    // The image drawn now at the button's size (normal, hover or pressed).
    const juce::Image& GetScaledImage(int which) const noexcept { return m_scaled[which]; }
    const juce::Image& GetOriginalImage(int which) const noexcept { return m_originals[which]; }

    // The timers' work, callable directly (tests step them).
    void timerCallback(int timerID) override;

    // The cloud client to poll (whether it syncs anything); null: never spins.
    ICloudSyncController* m_cloudSync = nullptr;

protected:
    void paintButton(juce::Graphics&, bool isMouseOver, bool isButtonDown) override;
    void resized() override;

private:
    // normal, hover, pressed: the decoded resources, kept so that every
    // resize scales from them, and their copies at the button's size.
    juce::Image m_originals[3];
    juce::Image m_scaled[3];
    float m_angle = 0.0f;
    bool m_spinning = false;
};
} // namespace td
