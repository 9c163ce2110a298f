#pragma once

// The host of the idea page's slide-in panels (one shown at a time, inside a
// viewport) and the panels' base class: Cancel and Save buttons, siblings
// that close together, and listeners told when a panel closes. Panels edit
// live: each takes a snapshot of its controls when it becomes visible, and
// Cancel sets them back with notification (Save only closes).

#include "UI/Main/KitButtons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace td
{
class ViewportChild;

class TDViewportComponent : public juce::Component, public juce::Button::Listener
{
public:
    TDViewportComponent();
    ~TDViewportComponent() override;

    // Shows a panel (not owned) and fades it in; null only forgets the panel.
    void setViewedComponent(ViewportChild* panel);
    ViewportChild* getViewedComponent() const noexcept { return m_viewed; }
    juce::Viewport& GetViewport() noexcept { return *m_viewport; }

    void buttonClicked(juce::Button*) override {}
    void paint(juce::Graphics&) override {}
    void resized() override;

private:
    ViewportChild* m_viewed = nullptr;
    std::unique_ptr<juce::Viewport> m_viewport;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TDViewportComponent)
};

class ViewportChild : public juce::Component, public juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual void ViewClosed(ViewportChild* panel) = 0;

    protected:
        ~Listener() = default;
    };

    ViewportChild();
    ~ViewportChild() override;

    // Cancel and Save (and any other button passed on by a panel): fade out,
    // restore on Cancel, hide with the host and siblings, tell listeners.
    void buttonClicked(juce::Button* button) override;

    virtual void SetParent(TDViewportComponent* host);
    virtual void AddSibling(ViewportChild* sibling);
    // Sets every snapshot control back to its stored value with notification.
    virtual void CancelClicked() = 0;
    virtual void InitCancelStore();

    // Closes without a fade and without restoring.
    void Hide();

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    LozengeButton* GetCancelButton() const noexcept { return m_cancel.get(); }
    LozengeButton* GetSaveButton() const noexcept { return m_save.get(); }
    TDViewportComponent* GetParentHost() const noexcept { return m_parent; }

protected:
    // Puts Cancel and Save side by side, Save's right edge on the right edge
    // of `block` (where the controls end), 10 pixels under `contentBottom`,
    // or as low as the panel allows when it is too low for a row of their
    // own there (they then stand beside the lowest controls, which the
    // panel keeps clear of them).
    void PlaceButtonsUnder(juce::Rectangle<int> block, int contentBottom);

    std::unique_ptr<LozengeButton> m_cancel;
    std::unique_ptr<LozengeButton> m_save;

private:
    void BuildButtons();

    std::vector<ViewportChild*> m_siblings;
    TDViewportComponent* m_parent = nullptr;
    juce::Array<Listener*> m_listeners;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ViewportChild)
};

// Fades used by the idea view (250 ms, desktop animator).
namespace ideaview
{
inline constexpr int kFadeMs = 250;
// The widest a panel's controls, with Cancel and Save under them, get in a
// large panel: they stay one block in the middle rather than spreading
// over a page-sized panel.
inline constexpr int kPanelBlockWidth = 480;
void FadeIn(juce::Component& component);
void FadeOut(juce::Component& component);
} // namespace ideaview
} // namespace td
