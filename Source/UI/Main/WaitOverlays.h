#pragma once

// Overlays that ask the user to wait: a framed panel with a message behind
// the spinner's turning spokes.
//
//   TranscodeWaitComponent  covers the main window while an audio file is
//                           converted ("Transcoding audio...").
//   CloudSyncWaitComponent  covers the idea page while a cloud download of
//                           the opened idea runs ("Cloud Sync in progress...");
//                           with a controller it waits for the cloud client
//                           to go idle and then shuts the controller down,
//                           and its "Cancel Cloud Sync" button cancels all
//                           syncs.
//
// Message-thread only.

#include "UI/Main/KitPickers.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace td
{
class ITDController;

// The panel (5 % in from every side) and the text area of a wait overlay of
// the given local bounds.
juce::Rectangle<float> GetWaitPanel(juce::Rectangle<float> bounds);
juce::Rectangle<int> GetWaitTextArea(juce::Rectangle<float> bounds);

class TranscodeWaitComponent : public SpinnerComponent
{
public:
    static constexpr const char* kText = "Transcoding audio...";

    explicit TranscodeWaitComponent(ITDController* controller);

    void DrawBackground(juce::Graphics&) override;

    ITDController* GetController() const noexcept { return m_controller; }

private:
    ITDController* m_controller;
};

class CloudSyncWaitComponent : public SpinnerComponent, private juce::Button::Listener
{
public:
    static constexpr const char* kText = "Cloud Sync in progress...";

    // `controller` may be null: then the overlay only turns until its owner
    // removes it.
    explicit CloudSyncWaitComponent(ITDController* controller);
    ~CloudSyncWaitComponent() override;

    void AllowCancel(bool allow);
    bool IsCancelAllowed() const noexcept { return m_allowCancel; }
    juce::TextButton& GetCancelButton() noexcept { return m_cancel; }

    void resized() override;
    void timerCallback() override;
    void DrawBackground(juce::Graphics&) override;

private:
    void buttonClicked(juce::Button*) override;

    juce::TextButton m_cancel { "Cancel Cloud Sync" };
    bool m_allowCancel = true;
    ITDController* m_controller;
};
} // namespace td
