/*
 * Draws the white speech bubble and carries out its showing and hiding. Each Show goes through
 * Place, which sizes the bubble to cover the text area, any link row and the arrow tip in the
 * parent's coordinates, then stores the text area and tip in the bubble's own coordinates. Reveal
 * then drops any pending hide request, starts the 30 Hz timer and fades the bubble in. Other
 * threads only set m_hideRequested; timerCallback consumes that flag on the message thread and
 * calls Hide, which stops the timer.
 */
#include "UI/Main/BlurbComponent.h"

#include "UI/Main/WebLinks.h"

#include <algorithm>

namespace td
{
BlurbButton::BlurbButton(const juce::String& linkText, const juce::String& address)
    : juce::HyperlinkButton(linkText, juce::URL(address)), m_address(address)
{
}

void BlurbButton::clicked()
{
    // Overriding clicked keeps the base class from opening its URL itself; the stored address goes
    // to OpenWebPage instead.
    OpenWebPage(m_address);
}

//==============================================================================
BlurbComponent::BlurbComponent()
{
    setVisible(false);
}

BlurbComponent::~BlurbComponent()
{
    // Stopping the timer here keeps a pending tick from reaching a bubble that is being destroyed.
    stopTimer();
}

juce::Rectangle<int> BlurbComponent::ComputeBounds(const juce::Rectangle<int>& area,
                                                   const juce::Point<float>& arrowTip)
{
    // The bounds are the union of the area and the tip. Area (10, 20, 100, 40) with tip (5, 80)
    // gives min (5, 20) and max (110, 80), so the bounds are (5, 20, 106, 61).
    const float minX = std::min(arrowTip.x, (float) area.getX());
    const float minY = std::min(arrowTip.y, (float) area.getY());
    const float maxX = std::max(arrowTip.x, (float) area.getRight());
    const float maxY = std::max(arrowTip.y, (float) area.getBottom());
    // The +1 makes the far edges inclusive, so a tip on the rightmost column or bottom row still
    // falls inside the bounds.
    return { juce::roundToInt(minX), juce::roundToInt(minY), juce::roundToInt(maxX - minX + 1.0f),
             juce::roundToInt(maxY - minY + 1.0f) };
}

juce::GlyphArrangement BlurbComponent::LayOutText(const juce::String& text, const juce::Font& font,
                                                  const juce::Rectangle<int>& textArea)
{
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(font, text, (float) textArea.getX(), (float) textArea.getY(), (float) textArea.getWidth(),
                         (float) textArea.getHeight(), juce::Justification::centred, kMaxLines, 1.0f);
    return glyphs;
}

void BlurbComponent::Place(const juce::Rectangle<int>& area, const juce::Point<float>& arrowTip,
                           juce::Component* reference, int extraHeight)
{
    // The link row is added below the text area for sizing only. The stored text area stays
    // unextended, and resized puts the link under it.
    const auto extended = area.withHeight(area.getHeight() + extraHeight);
    setBounds(ComputeBounds(extended, arrowTip));
    // The bubble's origin is now the union's top-left corner, so the area and tip are converted
    // from the reference's coordinates into the bubble's own; with no reference they are kept as
    // given.
    m_textArea = reference != nullptr ? getLocalArea(reference, area) : area;
    m_arrowTip = reference != nullptr ? getLocalPoint(reference, arrowTip) : arrowTip;
}

void BlurbComponent::Reveal()
{
    // Clearing the request first means a RequestHide made before this Show is dropped instead of
    // hiding the new bubble on the next tick.
    m_hideRequested.store(false, std::memory_order_release);
    m_shown.store(true, std::memory_order_release);
    // While the bubble is shown, the timer polls the hide flag 30 times a second.
    startTimerHz(30);
    // A bubble that is already visible only needs a repaint for its new text and place; a hidden
    // one fades in.
    if (isVisible())
        repaint();
    else
        juce::Desktop::getInstance().getAnimator().fadeIn(this, kFadeMs);
}

void BlurbComponent::Show(const juce::Rectangle<int>& area, const juce::Point<float>& arrowTip,
                          juce::Component* reference, const std::string& text)
{
    // A plain notice drops any link left over from an earlier Show.
    m_link.reset();
    Place(area, arrowTip, reference, 0);
    m_text = text;
    Reveal();
}

void BlurbComponent::Show(const juce::Rectangle<int>& area, const juce::Point<float>& arrowTip,
                          juce::Component* reference, const std::string& text, const std::string& linkText,
                          std::string url)
{
    m_link = std::make_unique<BlurbButton>(juce::String::fromUTF8(linkText.c_str()),
                                           juce::String::fromUTF8(url.c_str()));
    addAndMakeVisible(*m_link);
    Place(area, arrowTip, reference, kLinkRowHeight);
    m_text = text;
    // Calling resized directly lays the new link out against the new text area, even when
    // setBounds kept the same size and so sent no resize.
    resized();
    Reveal();
}

void BlurbComponent::Hide()
{
    stopTimer();
    m_shown.store(false, std::memory_order_release);
    // Clearing the request as well means a request made while the bubble was shown is not carried
    // out again later.
    m_hideRequested.store(false, std::memory_order_release);
    juce::Desktop::getInstance().getAnimator().fadeOut(this, kFadeMs);
}

void BlurbComponent::timerCallback()
{
    // exchange reads and clears the flag in one step, so each request is acted on once.
    if (m_hideRequested.exchange(false, std::memory_order_acq_rel))
        Hide();
}

void BlurbComponent::resized()
{
    if (m_link != nullptr)
        m_link->setBounds(m_textArea.getX(), m_textArea.getBottom(), m_textArea.getWidth(), kLinkRowHeight);
}

void BlurbComponent::paint(juce::Graphics& g)
{
    auto body = m_textArea;
    // The body grows to take in the link row, so the link sits inside the outline.
    if (m_link != nullptr && !m_link->getBounds().isEmpty())
        body = body.getUnion(m_link->getBounds());
    juce::Path bubble;
    // The arrow runs from the body toward m_arrowTip and stays within the component's bounds; 3 is
    // the corner size and 5 the width of the arrow's base.
    bubble.addBubble(body.toFloat(), getLocalBounds().toFloat(), m_arrowTip, 3.0f, 5.0f);
    g.setColour(juce::Colours::white);
    g.fillPath(bubble);
    g.setColour(juce::Colours::black);
    g.strokePath(bubble, juce::PathStrokeType(1.0f));
    // The text is laid out again on every paint, using the graphics context's current font.
    LayOutText(juce::String::fromUTF8(m_text.c_str()), g.getCurrentFont(), m_textArea).draw(g);
}
} // namespace td
