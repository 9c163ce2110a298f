#pragma once

#include "Controller/ITDController.h"

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace td
{
// The main window as the controller sees it. The screens implement it (the
// main content component); tests implement it with a recording stand-in.
//
// The controller calls every operation on the JUCE message thread; work that
// starts on another thread reaches the window through a posted message that
// checks the window is still there. The window never blocks in these calls.
class IMainView
{
public:
    virtual ~IMainView() = default;

    // Binds the window's pages to a controller, or to none.
    virtual void SetController(ITDController* controller) = 0;

    // Pages: 0 the idea library, 1 the idea, 2 settings, 3 account.
    virtual void SetDisplayMode(int mode) = 0;
    virtual int GetDisplayMode() const = 0;
    virtual juce::Rectangle<int> GetViewBounds() const = 0;
    // The idea page is wider than high.
    virtual bool IsLandscape() const = 0;
    // The palette offered for ideas; empty until the window is built.
    virtual std::vector<juce::Colour> GetIdeaColours() const = 0;

    // An idea was opened (show it, select its tile) or closed.
    virtual void OnModelLoaded() = 0;
    virtual void UnloadModel() = 0;
    // Selects an idea's tile; with open, opens it too.
    virtual void SelectIdea(const juce::Uuid& uuid, bool open) = 0;
    virtual void FocusTrackChanged(int newTrack, int oldTrack) = 0;
    // The idea page's record state and the transport bar's Record button.
    virtual void RecClicked(bool recording) = 0;
    virtual void SetRecordButton(bool on) = 0;
    // The transport bar's timeline range follows the idea's duration.
    virtual void DurationUpdated() = 0;
    virtual void SetTimelineSliderPos(const Time& position) = 0;
    virtual void UpdateSampleWindow(int samples) = 0;

    // Cloud sync marks on the idea tiles (the null uuid: all tiles) and the
    // idea page's wait overlay (shown or taken away over the idea page
    // whichever page is shown; the page itself does not change).
    virtual void StartIdeaSync(const juce::Uuid& uuid) = 0;
    virtual void OnDownloadIdeaEnd(const juce::Uuid& uuid) = 0;
    virtual void OnUploadIdeaEnd(const juce::Uuid& uuid) = 0;
    virtual void ShowIdeaSyncWait(bool show) = 0;

    // The "Transcoding audio..." overlay.
    virtual void TranscodeStarted() = 0;
    virtual void TranscodeEnded() = 0;

    // The settings page's input-echo toggle, set without notification.
    virtual void OnSetInputEcho(bool on) = 0;

    // Shows a message box and returns at once. The window calls `callback`
    // (when given) on the message thread with the answer: Message 0; OkCancel
    // 1 OK, 0 Cancel; YesNo 1 Yes, 0 No; YesNoCancel 1 Yes, 2 No, 0 Cancel.
    // A box closed with the window answers 0.
    virtual void ShowMessageBox(ITDController::MessageBoxType type,
                                juce::MessageBoxIconType icon,
                                const juce::String& title,
                                const juce::String& message,
                                std::function<void(int)> callback) = 0;

    // Speech-bubble notices.
    virtual void ShowBlurbMessage(const std::string& text, ITDController::BlurbMessageLocation location) = 0;
    virtual void ShowBlurbMessage(const std::string& text,
                                  const std::string& linkText,
                                  const std::string& link,
                                  ITDController::BlurbMessageLocation location) = 0;
    virtual void ShowBlurbMessage(const std::string& text,
                                  const std::string& buttonText,
                                  ITDController::BlurbMessageLocation location) = 0;
    virtual void HideBlurbMessage() = 0;
    virtual ITDController::BlurbMessageLocation GetBlurbLocation() const = 0;

    // Account panels: results of an account creation and of a login; the
    // account-creation panel's selectors (ignored while it is closed).
    virtual void OnAccountCreated(AccountStatus status) = 0;
    virtual void OnLogIn(bool success) = 0;
    virtual void UpdateLanguagesAndCountries(const std::map<int, std::string>& languages,
                                             const std::map<std::string, std::string>& countries) = 0;

    // The idea library page: 0 lay the tiles out again, 1 query the library
    // again, 2 retire all tiles; and the selected tile (null for none).
    virtual void UpdateIdeaSpace(int refresh) = 0;
    virtual juce::Uuid GetSelectedIdea() const = 0;

    // The idea page: show or hide the track-effects panel (and lay the page
    // out again), repaint it, and put the effect preset selectors back to
    // their defaults (0).
    virtual void SetTrackFxVisible(bool visible) = 0;
    virtual void RepaintIdeaView() = 0;
    virtual Result DefaultsRestored() = 0;

private:
    // Posted messages hold weak references to the window and check them on
    // delivery; the reference is made on the message thread when the window
    // is bound (see TDController::SetView).
    JUCE_DECLARE_WEAK_REFERENCEABLE(IMainView)
};
} // namespace td
