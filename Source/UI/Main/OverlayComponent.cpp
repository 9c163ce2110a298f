/*
 * Draws the tutorial overlay and drives its changes from one step to the next. Callers queue
 * highlights with AddHighlight or AddHighlights, may set answer buttons with SetOptionButtons,
 * then call Update. Update moves the pending list into the shown one, either at once or through a
 * timer fade. The fade lowers the level to zero, swaps in the pending highlights, then raises the
 * level back to one and stops. paint reads the shown list and the fade level, hitTest lets presses
 * inside any shown hole pass to the window beneath, and presses and button clicks reach the
 * listeners through CallListeners.
 */
#include "UI/Main/OverlayComponent.h"

#include "UI/Main/Palette.h"

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
// Holes and bubbles with zero or negative width or height are skipped when painting.
bool HasArea(juce::Rectangle<int> r)
{
    return r.getWidth() > 0 && r.getHeight() > 0;
}
} // namespace

OverlayComponent::OverlayComponent()
{
    setWantsKeyboardFocus(false);
    addAndMakeVisible(m_exitButton);
    addChildComponent(m_option0);
    addChildComponent(m_option1);
    m_exitButton.setSize(70, kExitButtonHeight);
    for (auto* b : { &m_exitButton, &m_option0, &m_option1 })
        b->addListener(this);
}

OverlayComponent::~OverlayComponent()
{
    stopTimer();
    for (auto* b : { &m_exitButton, &m_option0, &m_option1 })
        b->removeListener(this);
}

void OverlayComponent::addListener(Listener* listener)
{
    // Null is ignored, and a listener added twice is kept once.
    if (listener != nullptr)
        m_listeners.addIfNotAlreadyThere(listener);
}

void OverlayComponent::removeListener(Listener* listener)
{
    m_listeners.removeFirstMatchingValue(listener);
}

template <typename Callback>
void OverlayComponent::CallListeners(Callback&& callback)
{
    // A listener may end the tutorial, which removes listeners or even this
    // overlay: walk a copy and stop as soon as the overlay is gone.
    juce::Component::SafePointer<OverlayComponent> self(this);
    const auto snapshot = m_listeners;
    // Iterating from the end calls the most recently added listener first; a listener removed by
    // an earlier callback is skipped.
    for (int i = snapshot.size(); --i >= 0;)
    {
        if (self == nullptr)
            return;
        if (m_listeners.contains(snapshot[i]))
            callback(*snapshot[i]);
    }
}

void OverlayComponent::AddHighlight(OverlayHighlight const& highlight)
{
    AddHighlights({ highlight });
}

void OverlayComponent::AddHighlights(std::vector<OverlayHighlight> const& highlights)
{
    // Stopping mid-fade leaves the shown highlights as they are at full level. A fade-out that had
    // not swapped yet keeps the old ones, so the next Update starts from a still state.
    if (isTimerRunning())
    {
        stopTimer();
        m_fadeLevel = 1.0f;
        m_fadingOut = false;
    }
    // Replaces rather than appends: a second call before Update discards the first list.
    m_pending = highlights;
}

void OverlayComponent::SetOptionButtons(std::string const& text1, juce::Rectangle<int> const& bounds1,
                                        std::string const& text2, juce::Rectangle<int> const& bounds2)
{
    m_option0.setButtonText(juce::String::fromUTF8(text1.c_str()));
    m_option0.setBounds(bounds1);
    m_option1.setButtonText(juce::String::fromUTF8(text2.c_str()));
    m_option1.setBounds(bounds2);
    m_option0.setVisible(true);
    m_option1.setVisible(true);
    m_optionsSet = true;
}

void OverlayComponent::Update(bool animate, float darkness, QuitPosition quitPosition)
{
    m_darkness = darkness;
    m_quitPosition = quitPosition;
    // Buttons not set again by SetOptionButtons since the last Update are hidden here, and the
    // flag is cleared for the next step.
    if (!m_optionsSet)
    {
        m_option0.setVisible(false);
        m_option1.setVisible(false);
    }
    m_optionsSet = false;

    if (animate)
    {
        // With nothing shown there is nothing to fade out, so the pending highlights appear at
        // once and fade in from zero. Otherwise the old ones fade out first and timerCallback
        // swaps them.
        if (m_current.empty())
        {
            m_current = std::move(m_pending);
            m_pending.clear();
            m_fadeLevel = 0.0f;
            m_fadingOut = false;
        }
        else
        {
            m_fadeLevel = 1.0f;
            m_fadingOut = true;
        }
        startTimer(kFadeIntervalMs);
    }
    else
    {
        m_current = std::move(m_pending);
        m_pending.clear();
    }
    repaint();
    resized();
}

void OverlayComponent::timerCallback()
{
    if (m_fadingOut)
    {
        // Fade-out in steps of 0.33 goes 1, 0.67, 0.34, 0.01, then drops below zero on the fourth
        // tick. There it clamps to 0 and the pending highlights become current; the timer keeps
        // running for the fade-in.
        m_fadeLevel -= 0.33f;
        if (m_fadeLevel <= 0.0f)
        {
            m_fadeLevel = 0.0f;
            m_fadingOut = false;
            m_current = std::move(m_pending);
            m_pending.clear();
        }
    }
    else
    {
        // Fade-in in steps of 0.07 from 0 reaches 0.98 after 14 ticks and passes 1 on the 15th,
        // where the timer stops.
        m_fadeLevel += 0.07f;
        if (m_fadeLevel >= 1.0f)
        {
            stopTimer();
            m_fadeLevel = 1.0f;
        }
    }
    repaint();
}

// Vertical example: hole y 200 and height 50 with bubble y 100 and height 80 gives 200 >= 180, so
// the tip is at 200. Horizontal example: hole x 100 wide 40 and bubble x 130 wide 100 overlap; the
// centre 120 is before 130, so the tip is at 100 + 30 = 130.
int OverlayComponent::ComputeArrowTipOnAxis(int h, int s, int b, int t)
{
    if (h >= b + t)
        return h;
    if (b >= h + s)
        return h + s;
    const int c = h + s / 2;
    if (b > c)
        return h + static_cast<int>(0.75 * s);
    if (c > b + t)
        return h + static_cast<int>(0.25 * s);
    return c;
}

juce::Point<int> OverlayComponent::ComputeArrowTip(juce::Rectangle<int> hole, juce::Rectangle<int> bubble)
{
    return { ComputeArrowTipOnAxis(hole.getX(), hole.getWidth(), bubble.getX(), bubble.getWidth()),
             ComputeArrowTipOnAxis(hole.getY(), hole.getHeight(), bubble.getY(), bubble.getHeight()) };
}

void OverlayComponent::paint(juce::Graphics& g)
{
    g.setColour(kColorBackground);
    g.fillRoundedRectangle(m_exitButton.getBounds().reduced(3).toFloat(), 1.5f);

    for (const auto& h : m_current)
    {
        // A hole is darkened by darkness times (1 - fade level): clear at level 1, as dark as the
        // rest at level 0, and alpha 0.35 at darkness 0.7 and level 0.5. Excluding it from the
        // clip keeps fillAll from covering it.
        if (!HasArea(h.hole))
            continue;
        g.setColour(juce::Colours::black.withAlpha(m_darkness * (1.0f - m_fadeLevel)));
        g.fillRect(h.hole);
        g.excludeClipRegion(h.hole);
    }
    g.setColour(juce::Colours::black.withAlpha(m_darkness));
    // The clip still excludes every hole with area afterwards, so any part of a bubble lying over
    // a hole is not drawn.
    g.fillAll();

    const auto level = juce::jlimit(0.0f, 1.0f, m_fadeLevel);
    g.setFont(m_bubbleFont);
    for (const auto& h : m_current)
    {
        if (!HasArea(h.bubble))
            continue;
        const auto tip = ComputeArrowTip(h.hole, h.bubble).toFloat();
        juce::Path bubble;
        bubble.addBubble(h.bubble.toFloat(), getLocalBounds().toFloat(), tip, 4.0f, 4.0f);
        g.setColour(juce::Colour(245, 245, 245).withAlpha(level));
        g.fillPath(bubble);
        g.setColour(juce::Colours::black.withAlpha(level));
        g.strokePath(bubble, juce::PathStrokeType(1.0f));
        const auto area = h.bubble.reduced(kBubblePadding).toFloat();
        LayOutBubbleText(h.text, area.getWidth(), area.getHeight(), m_bubbleFont.getHeight(),
                         juce::Colours::black.withAlpha(level))
            .draw(g, area);
    }
}

juce::TextLayout OverlayComponent::LayOutBubbleText(const std::string& text, float width, float height,
                                                    float largestFontHeight, juce::Colour colour)
{
    // Line breaks of the texts are written "\r\n"; the layout wants "\n".
    const auto content = juce::String::fromUTF8(text.c_str()).replace("\r\n", "\n");
    juce::TextLayout layout;
    // The largest font, down to a legible 9 px, with which the wrapped text
    // fits the bubble; at 9 px it may still run over a very small bubble.
    for (float size = largestFontHeight; size >= 9.0f; size -= 0.5f)
    {
        juce::AttributedString attributed;
        attributed.setJustification(juce::Justification::centred);
        attributed.setWordWrap(juce::AttributedString::byWord);
        attributed.append(content, juce::Font(size), colour);
        layout.createLayout(attributed, std::max(1.0f, width));
        if (layout.getHeight() <= height)
            break;
    }
    return layout;
}

int OverlayComponent::GetExitButtonWidth()
{
    // 70 px, or as wide as "Exit Tutorial" needs at the button's font: the
    // look draws a caption 7 px in from either side and squeezes it no more
    // than a tenth, so a fixed 70 px would cut it.
    const auto font = getLookAndFeel().getTextButtonFont(m_exitButton, kExitButtonHeight);
    // Example: a caption 80.2 px wide needs 81 + 18 = 99 px, so the button grows past 70.
    const int needed = (int) std::ceil(font.getStringWidthFloat(m_exitButton.getButtonText())) + 18;
    return std::max(70, needed);
}

void OverlayComponent::lookAndFeelChanged()
{
    resized();
}

void OverlayComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int bw = GetExitButtonWidth();
    const int bh = kExitButtonHeight;
    switch (m_quitPosition)
    {
        case TopLeft: m_exitButton.setBounds(5, 5, bw, bh); break;
        case TopRight: m_exitButton.setBounds(w - bw - 5, 5, bw, bh); break;
        case BottomLeft: m_exitButton.setBounds(5, h - bh - 5, bw, bh); break;
        case BottomRight:
        default: m_exitButton.setBounds(w - bw - 5, h - bh - 5, bw, bh); break;
    }
}

bool OverlayComponent::hitTest(int x, int y)
{
    // Returning false for a point inside any shown hole lets the press go to the component
    // beneath; a hole of zero width or height never matches.
    for (const auto& h : m_current)
        if (x >= h.hole.getX() && y >= h.hole.getY() && x < h.hole.getRight() && y < h.hole.getBottom())
            return false;
    return true;
}

void OverlayComponent::mouseDown(const juce::MouseEvent&)
{
    CallListeners([](Listener& l) { l.ScreenClicked(); });
}

void OverlayComponent::buttonClicked(juce::Button* button)
{
    if (button == &m_exitButton)
        CallListeners([](Listener& l) { l.CancelClicked(); });
    else if (button == &m_option0)
        CallListeners([](Listener& l) { l.OptionButtonClicked(0); });
    else if (button == &m_option1)
        CallListeners([](Listener& l) { l.OptionButtonClicked(1); });
}
} // namespace td
