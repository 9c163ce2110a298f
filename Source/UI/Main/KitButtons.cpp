/*
 * Draws and drives four small custom buttons: a cross, a fly-out that fans other buttons around
 * itself, a pill outline and a spinning sync icon. FlyOutButton keeps raw pointers to sibling
 * buttons and moves them with the desktop animator whenever its toggle state flips or its own
 * bounds change. A one-shot timer then hides the buttons that faded out. SyncButton runs two
 * timers: a slow one that asks the cloud controller whether it is syncing, and a fast one that
 * advances the rotation angle while it is. The look-and-feel effect that CancelButton installs is
 * removed again in its destructor.
 */
#include "UI/Main/KitButtons.h"

#include "Model/ICloudSyncController.h"

#include "UI/Main/Palette.h"
#include "UI/Main/TidemarkLookAndFeel.h"
#include "UI/Main/UiResources.h"

#include <algorithm>
#include <cmath>

namespace td
{
//==============================================================================
CancelButton::CancelButton(const juce::String& name) : juce::Button(name)
{
    setComponentEffect(TidemarkLookAndFeel::GetImageEffectFor(*this));
}

// Clears the effect before the button goes away, so the component holds no effect pointer during
// or after destruction.
CancelButton::~CancelButton()
{
    setComponentEffect(nullptr);
}

juce::Colour CancelButton::GetCrossColour(bool isMouseOver, bool isButtonDown)
{
    // Mouse-over is checked first, so a press with the pointer still over the button gets the 0.5
    // brightening, not 0.8.
    if (isMouseOver)
        return kColorText.brighter(0.5f);
    if (isButtonDown)
        return kColorText.brighter(0.8f);
    return kColorText;
}

void CancelButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    g.setColour(GetCrossColour(isMouseOver, isButtonDown));
    const auto b = getLocalBounds();
    // Insets the cross by 10 px on each side: a 40x40 button draws its diagonals across
    // (10,10)-(30,30). A button under 20 px collapses the square to zero size rather than a
    // negative one.
    const auto r = juce::Rectangle<int>(b.getX() + 10, b.getY() + 10, std::max(0, b.getWidth() - 20),
                                        std::max(0, b.getHeight() - 20))
                       .toFloat();
    g.drawLine({ r.getTopLeft(), r.getBottomRight() }, 1.0f);
    g.drawLine({ r.getTopRight(), r.getBottomLeft() }, 1.0f);
}

//==============================================================================
FlyOutButton::FlyOutButton(const juce::String& name, juce::DrawableButton::ButtonStyle style)
    : juce::DrawableButton(name, style)
{
}

// Stops any pending hide so the timer never fires on a destroyed button.
FlyOutButton::~FlyOutButton()
{
    stopTimer();
}

void FlyOutButton::AddButton(juce::Button* button)
{
    m_buttons.push_back(button);
}

juce::Rectangle<int> FlyOutButton::GetFanBounds(const juce::Rectangle<int>& fly, int index, int count, int fanMode)
{
    // Spreads the buttons evenly around a full turn, with the step taken from the whole vector
    // size. The max guards against a division by zero when the vector is empty.
    const double step = juce::MathConstants<double>::twoPi / (double) std::max(count, 1);
    const double angle = (fanMode == 1 ? juce::MathConstants<double>::pi / 4.0 : 0.0) + step * (double) index;
    const int bw = fly.getWidth();
    const int bh = fly.getHeight();
    // Worked example: fly-out (100,100,40,40), count 4, fan mode 0, radius 44. Index 0 has angle
    // 0, giving (100,144), straight below. Index 1 has angle pi/2, giving (144,100). Fan mode 1
    // shifts index 0 to pi/4, giving (131,131).
    const double radius = 1.1 * (double) std::max(bw, bh);
    const double x = (double) fly.getX() + (double) (bw / 2) - (double) bw * 0.5 + radius * std::sin(angle);
    const double y = (double) fly.getY() + (double) (bh / 2) - (double) bh * 0.5 + radius * std::cos(angle);
    return { juce::roundToInt(x), juce::roundToInt(y), bw, bh };
}

void FlyOutButton::PositionButtons(bool animate)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    const auto bounds = getBounds();
    // Closing: buttons still on screen fade and shrink back onto the fly-out. Invisible ones, or
    // every one when animate is false, are snapped there and hidden at once.
    if (!getToggleState())
    {
        bool animating = false;
        for (auto* button : m_buttons)
        {
            if (button == nullptr)
                continue;
            // Closed buttons never take clicks meant for the fly-out button,
            // even while they fade out on top of it.
            button->setInterceptsMouseClicks(false, false);
            if (animate && button->isVisible())
            {
                // Fades to alpha 0 at the fly-out's bounds without a proxy; the timer below does
                // the hiding.
                animator.animateComponent(button, bounds, 0.0f, kAnimationMs, false, 1.0, 1.0);
                animating = true;
            }
            else
            {
                animator.cancelAnimation(button, false);
                button->setBounds(bounds);
                button->setVisible(false);
            }
            button->setEnabled(false);
        }
        // JUCE leaves a component animated without a proxy visible at alpha
        // 0; hide the faded buttons once the fade is over.
        if (animating)
            startTimer(kAnimationMs + 50);
        return;
    }

    // Opening: cancels a pending hide that would otherwise make the freshly opened buttons vanish.
    stopTimer();
    const int count = (int) m_buttons.size();
    int index = 0;
    for (auto* button : m_buttons)
    {
        if (button == nullptr)
            continue;
        // The index advances only for non-null buttons, so null entries leave no gap in the
        // sequence.
        const auto target = GetFanBounds(bounds, index++, count, m_fanMode);
        button->setInterceptsMouseClicks(true, true);
        if (animate)
        {
            // Newly shown buttons start transparent so the animation fades them in rather than
            // popping them up at full alpha.
            if (!button->isVisible())
            {
                button->setAlpha(0.0f);
                button->setVisible(true);
            }
            animator.animateComponent(button, target, 1.0f, kAnimationMs, false, 1.0, 1.0);
        }
        else
        {
            animator.cancelAnimation(button, false);
            button->setBounds(target);
            button->setAlpha(1.0f);
            button->setVisible(true);
        }
        button->setEnabled(true);
    }
}

void FlyOutButton::timerCallback()
{
    // One-shot: the timer is restarted below only when some button is still fading.
    stopTimer();
    // The button was reopened in the meantime, so nothing may be hidden.
    if (getToggleState())
        return;
    bool stillFading = false;
    for (auto* button : m_buttons)
    {
        if (button == nullptr)
            continue;
        if (juce::Desktop::getInstance().getAnimator().isAnimating(button))
            stillFading = true;
        else
            button->setVisible(false);
    }
    // A busy message thread can finish the fade late: look again shortly.
    if (stillFading)
        startTimer(50);
}

void FlyOutButton::clicked()
{
    // The base class toggles the state first; PositionButtons then reads the new toggle state.
    juce::DrawableButton::clicked();
    PositionButtons(true);
}

void FlyOutButton::CheckBounds()
{
    // Repositions only on a real change, without animation, so a parent relayout moves the fan
    // instantly along with the fly-out.
    if (getBounds() != m_lastBounds)
        PositionButtons(false);
    m_lastBounds = getBounds();
}

void FlyOutButton::resized()
{
    juce::DrawableButton::resized();
    CheckBounds();
}

void FlyOutButton::moved()
{
    // Runs before the base class's own moved handling, so the fan is already in place by then.
    CheckBounds();
    juce::DrawableButton::moved();
}

//==============================================================================
LozengeButton::LozengeButton(const juce::String& name) : juce::Button(name)
{
    // Caches the drawing in an image; the outline only changes in resized, which also triggers the
    // repaint.
    setBufferedToImage(true);
}

juce::Colour LozengeButton::ChooseColour(bool isEnabled, bool isOn, bool isButtonDown, bool isMouseOver)
{
    if (!isEnabled)
        return (isOn ? kColorBtnOn : kColorBtnNormal).withAlpha(0.5f);
    if (isButtonDown)
        return kColorBtnDown;
    if (isMouseOver)
        return isOn ? kColorBtnOnHover : kColorBtnHover;
    return isOn ? kColorBtnOn : kColorBtnNormal;
}

void LozengeButton::resized()
{
    const auto b = getLocalBounds();
    // Leaves a 2 px margin so the 2 px stroke is not clipped at the edges.
    const auto r = juce::Rectangle<int>(b.getX() + 2, b.getY() + 2, std::max(0, b.getWidth() - 4),
                                        std::max(0, b.getHeight() - 4))
                       .toFloat();
    const float h = r.getHeight();
    const float pi = juce::MathConstants<float>::pi;
    m_outline.clear();
    if (m_flatEnds == 1 || m_flatEnds == 3)
    {
        m_outline.startNewSubPath(r.getX(), r.getY() + h);
        m_outline.lineTo(r.getX(), r.getY());
    }
    else
    {
        // Rounded left cap: in JUCE's clockwise-from-top angles, the arc from pi to 2*pi runs from
        // the bottom through 9 o'clock to the top of an h by h circle. For a 100x30 button, r is
        // (2,2,96,26), so the cap circle is (2,2,26,26).
        m_outline.addArc(r.getX(), r.getY(), h, h, pi, 2.0f * pi, true);
    }
    // The left edge of the right cap's circle; it is 72 in the 100x30 example.
    const float left = r.getRight() - h;
    if (m_flatEnds == 2 || m_flatEnds == 3)
    {
        m_outline.lineTo(left + h, r.getY());
        m_outline.lineTo(left + h, r.getY() + h);
    }
    else
    {
        // startAsNewSubPath is false, so a line joins the left cap's end to this arc's start,
        // forming the top edge. closeSubPath then draws the bottom edge.
        m_outline.addArc(left, r.getY(), h, h, 0.0f, pi, false);
    }
    m_outline.closeSubPath();
    repaint();
}

void LozengeButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    // Colour is chosen from m_isOn rather than the button's toggle state.
    const auto colour = ChooseColour(isEnabled(), m_isOn, isButtonDown, isMouseOver);
    g.setColour(colour);
    g.strokePath(m_outline,
                 juce::PathStrokeType(2.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::butt));
    g.drawFittedText(getButtonText(), getLocalBounds(), juce::Justification::centred, 3);
}

//==============================================================================
SyncButton::SyncButton() : juce::Button("Sync Button")
{
    // Image slots are 0 normal, 1 hover, 2 pressed; an image that fails to load stays invalid and
    // is not drawn.
    m_originals[0] = ui::GetResourceImage("sync_normal_png");
    m_originals[1] = ui::GetResourceImage("sync_hover_png");
    m_originals[2] = ui::GetResourceImage("sync_on_png");
    for (int i = 0; i < 3; ++i)
        m_scaled[i] = m_originals[i];
}

SyncButton::~SyncButton()
{
    stopTimer(kPollTimer);
    stopTimer(kSpinTimer);
}

void SyncButton::resized()
{
    // Always from the decoded originals: scaling a scaled copy again would
    // blur the icon a little more on every resize.
    for (int i = 0; i < 3; ++i)
        m_scaled[i] = m_originals[i].isValid() && getWidth() > 0 && getHeight() > 0
                          ? m_originals[i].rescaled(getWidth(), getHeight(), juce::Graphics::highResamplingQuality)
                          : m_originals[i];
}

void SyncButton::paintButton(juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    // Hover takes precedence over pressed, so the pressed image shows only when the button is down
    // without the pointer over it.
    const auto& image = isMouseOver ? m_scaled[1] : (isButtonDown ? m_scaled[2] : m_scaled[0]);
    if (!image.isValid())
        return;
    const auto b = getLocalBounds().toFloat();
    // Rotates the icon about the button's centre by the current spin angle.
    g.drawImageTransformed(image, juce::AffineTransform::rotation(m_angle, b.getCentreX(), b.getCentreY()));
}

void SyncButton::setVisible(bool shouldBeVisible)
{
    if (shouldBeVisible)
    {
        // The poll runs only while the button is visible. A spin that was under way resumes, and
        // the button stays disabled until the sync ends.
        startTimer(kPollTimer, kPollMs);
        if (m_spinning)
        {
            startTimer(kSpinTimer, kSpinMs);
            setEnabled(false);
        }
        else
        {
            setEnabled(true);
        }
    }
    else
    {
        stopTimer(kPollTimer);
        stopTimer(kSpinTimer);
    }
    juce::Button::setVisible(shouldBeVisible);
}

void SyncButton::timerCallback(int timerID)
{
    if (timerID == kPollTimer)
    {
        if (m_cloudSync == nullptr)
            return;
        // Only the transitions change state: the spin timer starts when syncing begins and stops
        // when it ends, and repeated polls in the same state do nothing.
        const bool syncing = m_cloudSync->IsSyncing(juce::Uuid::null());
        if (syncing && !m_spinning)
        {
            startTimer(kSpinTimer, kSpinMs);
            m_spinning = true;
            setEnabled(false);
        }
        else if (!syncing && m_spinning)
        {
            stopTimer(kSpinTimer);
            m_spinning = false;
            // Resets the icon to upright once syncing ends.
            m_angle = 0.0f;
            setEnabled(true);
            repaint();
        }
    }
    else if (timerID == kSpinTimer)
    {
        m_angle += kSpinStep;
        // Wraps the angle back to 0 once it reaches a full turn, so the float never grows without
        // bound.
        if (m_angle >= juce::MathConstants<float>::twoPi)
            m_angle = 0.0f;
        repaint();
    }
}
} // namespace td
