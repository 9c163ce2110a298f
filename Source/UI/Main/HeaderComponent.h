#pragma once

// The two bars of picture buttons around the pages.
//
//   HeaderComponent  the page tabs Idea, IdeaSpace, Settings and Account; it
//                    shows the current page and reports clicks on the tabs to
//                    its listener (the main window), which asks the
//                    controller for the page.
//   TopBarComponent  the idea page's FX, Mixer, Metronome and Bounce buttons;
//                    the idea page listens to them itself. They are shown on
//                    the idea page only.
//
// Both paint the same light vertical gradient. Message-thread only.

#include "UI/Main/MainPages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace td
{
class ITDController;

// A picture button of the bars and the transport bar: image-fitted, no
// keyboard focus, a transparent-white background when on. `down` may be
// null (the over picture is used), so may `on` and `overOn`.
std::unique_ptr<juce::DrawableButton> MakePictureButton(const juce::String& name, const char* normal,
                                                        const char* over, const char* down, const char* on,
                                                        const char* overOn);

// The bars' background gradient over `area`.
void PaintBarGradient(juce::Graphics& g, juce::Rectangle<float> area);

class HeaderComponent : public juce::Component, private juce::Button::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void IdeaClicked() = 0;
        virtual void IdeaSpaceClicked() = 0;
        virtual void SettingsClicked() = 0;
        virtual void AccountClicked() = 0;
    };

    HeaderComponent();
    ~HeaderComponent() override;

    void addListener(Listener* l) { m_listeners.addListener(l); }
    void removeListener(Listener* l) { m_listeners.removeListener(l); }
    void SetController(ITDController* controller) { m_controller = controller; }

    // 0 IdeaSpace, 1 Idea, 2 Settings, 3 Account; other values change nothing.
    void SetDisplayMode(int mode);
    int GetDisplayMode() const noexcept { return m_displayMode; }
    void OnModelLoaded() { EnableIdeaPageButton(true); }
    void UnloadModel() { EnableIdeaPageButton(false); }
    void EnableIdeaPageButton(bool enable);

    juce::DrawableButton& GetIdeaTab() noexcept { return *m_idea; }
    juce::DrawableButton& GetIdeaSpaceTab() noexcept { return *m_ideaSpace; }
    juce::DrawableButton& GetSettingsTab() noexcept { return *m_settings; }
    juce::DrawableButton& GetAccountTab() noexcept { return *m_account; }

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

private:
    class Listeners : public PageListeners<Listener>
    {
    public:
        using PageListeners<Listener>::callListeners;
    };

    ITDController* m_controller = nullptr;
    std::unique_ptr<juce::DrawableButton> m_idea, m_ideaSpace, m_settings, m_account;
    Listeners m_listeners;
    int m_displayMode = 0;
};

class TopBarComponent : public juce::Component
{
public:
    TopBarComponent();

    // The four buttons are visible in mode 1 only; the bar keeps painting.
    void setDisplayMode(int mode);

    juce::DrawableButton& GetFxButton() noexcept { return *m_fx; }
    juce::DrawableButton& GetMixerButton() noexcept { return *m_mixer; }
    juce::DrawableButton& GetMetronomeButton() noexcept { return *m_metronome; }
    juce::DrawableButton& GetBounceButton() noexcept { return *m_bounce; }

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    std::unique_ptr<juce::DrawableButton> m_mixer, m_fx, m_metronome, m_bounce;
};
} // namespace td
