#pragma once

// The guided tutorial: 24 steps over the tutorial overlay that walk a new
// user through recording a first track, playing it back, recording a second
// one, choosing the idea's icon, the IdeaSpace and signing in. Each step
// highlights one control (or none), shows a text bubble and waits for one
// action; "Exit Tutorial" leaves at any step.
//
// The manager only listens to the controls the main window hands it and
// never owns them. It holds each one through a safe pointer, so a control
// that goes away (the account form closed by a page change, a track view
// with fewer tracks) simply counts as missing: the step then shows a
// uniformly darkened window. Message thread only.

#include "UI/Main/MainPages.h"
#include "UI/Main/OverlayComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace td
{
// The account-creation form the main window opens for the tutorial.
struct WalkthroughAccountForm
{
    juce::Component* form = nullptr;
    juce::Component* language = nullptr;
    juce::Button* submit = nullptr;
    juce::Button* close = nullptr;
    // The tick box under the Language box; may be null.
    juce::Component* newsletter = nullptr;
};

// What the tutorial asks of the main window.
class WalkthroughHost
{
public:
    virtual ~WalkthroughHost() = default;
    // Opens the account-creation form over the sign-in panel and gives its
    // controls (nulls when none could be opened).
    virtual WalkthroughAccountForm ShowAccountCreateForWalkthrough() = 0;
};

class WalkthroughManager : public juce::Button::Listener,
                           public OverlayComponent::Listener,
                           public PropertiesPanel::Listener,
                           public juce::TextEditor::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // The tutorial ended (finished or left). The listener deletes the
        // manager and the overlay, but not from inside this call: the caller
        // is still running (defer it to the message loop).
        virtual void WalkthroughFinished() = 0;
    };

    static constexpr int kFirstStep = 1;
    static constexpr int kLastShownStep = 24;
    static constexpr int kEndStep = 25;

    // What one step shows.
    struct StepView
    {
        std::vector<OverlayHighlight> highlights;
        float darkness = 0.65f;
        OverlayComponent::QuitPosition quitPosition = OverlayComponent::TopLeft;
        bool hasOptions = false;
        juce::Rectangle<int> option0;
        juce::Rectangle<int> option1;
    };

    static const char* const kCreateAccountOption;
    static const char* const kLogInOption;

    WalkthroughManager();
    ~WalkthroughManager() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void SetOverlayComponent(OverlayComponent* overlay);
    void SetMainComponent(juce::Component* mainWindow, WalkthroughHost* host);
    void SetTransportControls(juce::Button* play, juce::Button* record, juce::Button* returnToZero,
                              juce::Button* properties);
    void SetViewControls(juce::Button* ideaSpaceTab, juce::Button* accountTab);
    void SetTrackWheelControls(juce::Button* track1Handle, juce::Button* track2Handle);
    // `iconPicker` gives the panel's icon picker (the panel creates it when
    // its icon button is pressed). When the panel is a PropertiesPanel the
    // manager listens to it for the chosen icon.
    void SetIdeaPropsControls(juce::Component* panel, std::function<juce::Component*()> iconPicker,
                              juce::Button* icon, juce::TextEditor* notes, juce::Button* save, juce::Button* cancel);
    void SetAccountControls(juce::Component* panel, juce::TextEditor* password, juce::Button* signIn,
                            juce::Component* forgotLink);

    void StartWalkthorugh();
    void UpdateOverlay(bool animate);
    // Shows the current step again without animation (after a layout).
    void Resize();

    int GetStep() const noexcept { return m_step; }
    // The view of a step from the controls' current places (in the
    // overlay's coordinates).
    StepView ComputeStepView(int step) const;
    static const char* GetStepText(int step);

    // The properties panel reports that an icon was chosen; its other
    // reports mean nothing to the tutorial.
    void IconSelected() override;
    void IdeaPropertiesChanged(TDDatabase::IdeaProperties) override {}
    void IdeaPropertiesCanceled() override {}
    void IdeaDuplicate(juce::Uuid) override {}
    void IdeaDeleted(juce::Uuid, bool) override {}

    void buttonClicked(juce::Button* button) override;
    void CancelClicked() override;
    void ScreenClicked() override;
    void OptionButtonClicked(int index) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;

private:
    using ButtonPtr = juce::Component::SafePointer<juce::Button>;
    using ComponentPtr = juce::Component::SafePointer<juce::Component>;

    void Listen(ButtonPtr& slot, juce::Button* button);
    void Advance(int step);
    // Step 22 lays its two option buttons over the sign-in panel: the panel
    // is then hidden (transparent) and disabled, so that none of its
    // controls reads or answers between the buttons; any other step shows
    // it again.
    void CoverSignInPanel(bool cover);
    void Finish();
    void TellFinished();
    // A control's bounds in the overlay; false when the control is gone or
    // not (yet) inside the overlay's window.
    bool AreaOf(juce::Component* control, juce::Rectangle<int>& area) const;

    int m_step = 0;
    juce::Component::SafePointer<OverlayComponent> m_overlay;
    ComponentPtr m_mainWindow;
    WalkthroughHost* m_host = nullptr;
    ButtonPtr m_play, m_record, m_returnToZero, m_properties;
    ButtonPtr m_ideaSpaceTab, m_accountTab;
    ButtonPtr m_track1, m_track2;
    std::vector<ButtonPtr> m_earlierTrackHandles;
    ComponentPtr m_propsPanel;
    std::function<juce::Component*()> m_iconPicker;
    ButtonPtr m_icon, m_save, m_cancel;
    juce::Component::SafePointer<juce::TextEditor> m_notes;
    ComponentPtr m_accountPanel;
    bool m_signInPanelCovered = false;
    juce::Component::SafePointer<juce::TextEditor> m_password;
    ButtonPtr m_signIn;
    ComponentPtr m_forgotLink;
    ComponentPtr m_form, m_formLanguage, m_formNewsletter;
    ButtonPtr m_formSubmit, m_formClose;
    juce::Array<Listener*> m_listeners;

    JUCE_DECLARE_WEAK_REFERENCEABLE(WalkthroughManager)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WalkthroughManager)
};
} // namespace td
