/*
 * Shows one slide-in panel at a time inside a viewport with no scroll bars, and gives each panel a
 * Cancel and Save pair that closes it. setViewedComponent hands a panel to the viewport without
 * ownership, fades it in and stretches it over the host. A button click fades the panel out, lets
 * Cancel restore the panel's values through CancelClicked, and then Hide makes the panel, its host
 * and its siblings invisible and tells each listener. Panels hold plain pointers to the host and
 * siblings, so those must stay alive while the panel can still close.
 */
#include "UI/IdeaView/ViewportPanels.h"

namespace td
{
namespace ideaview
{
void FadeIn(juce::Component& component)
{
    // The animator's own fadeIn does nothing for a component that is already
    // visible and opaque, which every panel is from its second showing on;
    // start from transparent each time so every panel fades in alike.
    component.setAlpha(0.0f);
    // The panel is made visible at zero alpha, then animated to full alpha without moving (same
    // bounds) over kFadeMs, with no proxy and even start and end speeds.
    component.setVisible(true);
    juce::Desktop::getInstance().getAnimator().animateComponent(&component, component.getBounds(), 1.0f, kFadeMs,
                                                                false, 1.0, 1.0);
}

void FadeOut(juce::Component& component)
{
    juce::Desktop::getInstance().getAnimator().fadeOut(&component, kFadeMs);
}
} // namespace ideaview

// ---- TDViewportComponent ---------------------------------------------------------
TDViewportComponent::TDViewportComponent() : m_viewport(std::make_unique<juce::Viewport>("FX Viewport"))
{
    addAndMakeVisible(*m_viewport);
    m_viewport->setScrollBarsShown(false, false);
    setAlpha(0.0f);
}

TDViewportComponent::~TDViewportComponent()
{
    // The viewport was given the panel without ownership; detaching it here keeps the viewport's
    // teardown away from the panel, which can outlive the host.
    m_viewport->setViewedComponent(nullptr, false);
}

void TDViewportComponent::setViewedComponent(ViewportChild* panel)
{
    m_viewed = panel;
    // Null only clears m_viewed; the viewport keeps whatever it showed before.
    if (panel != nullptr)
    {
        m_viewport->setViewedComponent(panel, false);
        ideaview::FadeIn(*panel);
    }
    resized();
}

void TDViewportComponent::resized()
{
    m_viewport->setBounds(getLocalBounds());
    if (m_viewed != nullptr)
    {
        // Every layout pass puts the panel on top and gives it the host's full size, so the panel
        // fills the view instead of scrolling inside it.
        m_viewed->setAlwaysOnTop(true);
        m_viewed->setBounds(getLocalBounds());
    }
}

// ---- ViewportChild ---------------------------------------------------------------
ViewportChild::ViewportChild()
{
    BuildButtons();
}

ViewportChild::~ViewportChild() = default;

void ViewportChild::InitCancelStore()
{
    BuildButtons();
}

void ViewportChild::BuildButtons()
{
    // The constructor and InitCancelStore both call this; the early return stops a second call
    // from replacing buttons that listeners and layouts already point at.
    if (m_cancel != nullptr)
        return;
    m_cancel = std::make_unique<LozengeButton>("FxButton");
    m_cancel->setButtonText("Cancel");
    m_cancel->m_flatEnds = 2;
    m_save = std::make_unique<LozengeButton>("FxButton");
    m_save->setButtonText("Save");
    m_save->m_flatEnds = 1;
    // The panel listens to both buttons, so a click on either one reaches buttonClicked.
    for (auto* b : {m_cancel.get(), m_save.get()})
    {
        b->setEnabled(true);
        b->addListener(this);
        addAndMakeVisible(*b);
    }
}

void ViewportChild::PlaceButtonsUnder(juce::Rectangle<int> block, int contentBottom)
{
    constexpr int width = 88, height = 44, spacing = 10;
    // The row goes 10 pixels under the content but at least 5 pixels above the panel's bottom, and
    // never above 0. For a 300-pixel panel: contentBottom 200 gives top 210, while contentBottom
    // 260 gives min(270, 251) = 251.
    const int top = juce::jmax(0, juce::jmin(contentBottom + 10, getHeight() - height - 5));
    const juce::Rectangle<int> save(block.getRight() - width, top, width, height);
    m_save->setBounds(save);
    // Cancel sits one button width plus 10 pixels to the left of Save, on the same row.
    m_cancel->setBounds(save.translated(-(width + spacing), 0));
}

void ViewportChild::SetParent(TDViewportComponent* host)
{
    m_parent = host;
}

void ViewportChild::AddSibling(ViewportChild* sibling)
{
    m_siblings.push_back(sibling);
}

void ViewportChild::addListener(Listener* listener)
{
    // A null listener is ignored, and a listener that is already present is not added twice.
    if (listener != nullptr)
        m_listeners.addIfNotAlreadyThere(listener);
}

void ViewportChild::removeListener(Listener* listener)
{
    m_listeners.removeAllInstancesOf(listener);
}

void ViewportChild::buttonClicked(juce::Button* button)
{
    // Only a panel that is on screen fades. Cancel restores before Hide runs, so listeners told of
    // the close already see the restored values; any other button, Save included, skips the
    // restore.
    if (isShowing())
        ideaview::FadeOut(*this);
    if (button == m_cancel.get())
        CancelClicked();
    Hide();
}

void ViewportChild::Hide()
{
    setVisible(false);
    if (m_parent != nullptr)
        m_parent->setVisible(false);
    for (auto* sibling : m_siblings)
        if (sibling != nullptr)
            sibling->setVisible(false);
    // The loop walks from the end and re-checks the size at each step, so a listener that removes
    // itself or others during ViewClosed neither skips a neighbour nor reads past the end.
    for (int i = m_listeners.size(); --i >= 0;)
        if (i < m_listeners.size())
            m_listeners.getUnchecked(i)->ViewClosed(this);
}
} // namespace td
