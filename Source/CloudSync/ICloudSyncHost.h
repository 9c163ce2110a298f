#pragma once

// What the cloud client asks of and reports to its controller. The controller
// (td::TDController) implements it and hands itself to td::CloudSync with
// SetController. Every call here is made on the message thread, except
// BWAccountLogIn (on the login thread) and ShowMessageBox (any thread).

#include "CloudAnswers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <set>
#include <string>

namespace td
{
class ICloudSyncHost
{
public:
    // Message box types: 0 a plain box, 1 OK/Cancel, 2 Yes/No, 3 Yes/No/Cancel.
    enum MessageBoxType : int
    {
        Message = 0,
        OkCancel = 1,
        YesNo = 2,
        YesNoCancel = 3
    };

    // Requests a session key for the user (the client's UpdateApiSessionKey)
    // and on success starts a library sync; false when the login failed.
    virtual bool BWAccountLogIn(std::string user, std::string password, bool checkApproval) = 0;
    virtual void OnLogIn(bool success) = 0;
    virtual void OnAccountCreated(AccountStatus status) = 0;
    virtual void OnLanguageAndCountriesUpdated(const std::map<int, std::string>& languages,
                                               const std::map<std::string, std::string>& countries) = 0;
    // With a callback the call returns at once and the answer arrives on the
    // message thread (non-zero: Yes/OK); it may never arrive without a view.
    virtual void ShowMessageBox(MessageBoxType type, juce::MessageBoxIconType icon, const juce::String& title,
                                const juce::String& text, std::function<void(int)> callback) = 0;
    // The idea summaries to rebuild the library from.
    virtual void OnJsonCloudSyncComplete(const std::set<juce::File>& files) = 0;

    virtual ~ICloudSyncHost() = default;
};
} // namespace td
