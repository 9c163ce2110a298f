#pragma once

// The settings page (display mode 2 of the main window): the user's switches
// (listen to the input, follow the host's timeline, logging, low frame
// rate), the cloud-sync mode, the two commands that delete all ideas, and
// the entries that open help, the About page, the privacy policy and the
// terms of use. Most switches write the configuration directly; input echo
// and the delete commands go through the controller. Message thread only.

#include "Core/IAppConfig.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace td
{
class ITDController;

// Where every control of the settings page goes.
struct SettingsLayout
{
    bool tall = false;
    juce::Rectangle<int> inputEcho, inputEchoLabel, syncMode, hostTimeline, logging, lowFramerate;
    juce::Rectangle<int> deleteAll, deleteLocal, help, about, privacy, terms, tutorial;
};

// The tall form when the height less a 10-pixel top margin is 360 or more;
// else, on a page narrower than kCompactMaxWidth that is at least
// kCompactMinHeight high, the tall form's two columns packed closer; else
// the short form's four columns (at most kShortMaxWidth wide, centred), or
// three on a page narrower than kThreeColumnMaxWidth.
inline constexpr int kCompactMaxWidth = 560;
inline constexpr int kCompactMinHeight = 326;
inline constexpr int kShortMaxWidth = 760;
// A short page narrower than this has three columns instead of four, each
// wide enough for "Always Sync With Cloud" and "Follow Host Timeline".
inline constexpr int kThreeColumnMaxWidth = 640;
SettingsLayout ComputeSettingsLayout(juce::Rectangle<int> bounds);

class SettingsComponent : public juce::Component, public juce::Button::Listener, public juce::ComboBox::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void WalkthroughRestarted() = 0;
        virtual void ShowAudioOptions() = 0;
        virtual void ShowAbout() = 0;
        virtual void ShowPrivacy() = 0;
        virtual void ShowTerms() = 0;
    };

    // The sync-mode items.
    static constexpr int kSyncAlwaysId = 1;
    static constexpr int kSyncManualId = 3;

    // Reads the switches from the process-wide configuration.
    SettingsComponent();
    // Reads and writes the given configuration (it must outlive the page).
    explicit SettingsComponent(IAppConfig& config);
    ~SettingsComponent() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // The controller (not owned; null until the main window assigns it).
    void SetController(ITDController* controller) noexcept { m_controller = controller; }
    // The input-echo switch, set without notification (the controller's
    // report of a change).
    void SetInputEcho(bool on);
    // Shows or hides the "Tutorial" entry (hidden at first). The plug-in
    // inside a host leaves it hidden: the tour plays and records on its
    // own, which is what the stand-alone application is for.
    void ShowTutorialEntry(bool show);
    // Shows or hides "Follow Host Timeline" (shown at first): the stand-alone
    // program has no host timeline.
    void ShowHostTimelineEntry(bool show);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* comboBox) override;

    // The product's help page.
    const juce::URL& GetHelpAddress() const noexcept { return m_helpAddress; }

    // The controls, for the main window's tutorial and for tests.
    juce::DrawableButton& GetInputEchoSwitch() noexcept { return m_inputEcho; }
    juce::Label& GetInputEchoLabel() noexcept { return m_inputEchoLabel; }
    juce::ToggleButton& GetHostTimelineToggle() noexcept { return m_hostTimeline; }
    juce::ToggleButton& GetLoggingToggle() noexcept { return m_logging; }
    juce::ToggleButton& GetLowFramerateToggle() noexcept { return m_lowFramerate; }
    juce::ComboBox& GetSyncModeBox() noexcept { return m_syncMode; }
    juce::TextButton& GetDeleteAllButton() noexcept { return m_deleteAll; }
    juce::TextButton& GetDeleteLocalButton() noexcept { return m_deleteLocal; }
    juce::TextButton& GetHelpButton() noexcept { return m_help; }
    juce::TextButton& GetAboutButton() noexcept { return m_about; }
    juce::TextButton& GetPrivacyButton() noexcept { return m_privacy; }
    juce::TextButton& GetTermsButton() noexcept { return m_terms; }
    juce::TextButton& GetTutorialButton() noexcept { return m_tutorial; }

private:
    template <typename Callback>
    void CallListeners(Callback&& callback);
    bool ControllerStarted() const;

    IAppConfig& m_config;

    juce::DrawableButton m_inputEcho { "Input Echo", juce::DrawableButton::ImageFitted };
    juce::Label m_inputEchoLabel { {}, "Listen To Input" };
    juce::ToggleButton m_hostTimeline { "Follow Host Timeline" };
    juce::ToggleButton m_logging { "Enable Logging" };
    juce::ToggleButton m_lowFramerate { "Low framerate" };
    juce::ComboBox m_syncMode;
    juce::TextButton m_deleteAll { "Delete All Ideas" };
    juce::TextButton m_deleteLocal { "Delete Ideas From Device" };
    juce::TextButton m_help { "Help and Support" };
    juce::TextButton m_about { "About Tidemark" };
    juce::TextButton m_privacy { "Privacy Policy" };
    juce::TextButton m_terms { "Terms of Use" };
    // Audio options are the host's business and never shown; the tutorial
    // entry only where ShowTutorialEntry asks for it.
    juce::TextButton m_tutorial { "Tutorial" };
    juce::TextButton m_audioOptions { "Audio Options" };

    juce::URL m_helpAddress;
    ITDController* m_controller = nullptr;
    juce::Array<Listener*> m_listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsComponent)
};
} // namespace td
