#pragma once

// What the cloud client asks of and reports to its controller: the part of
// td::ITDController it uses. CloudSync::SetController(ITDController*) reports
// to the controller through it; tests attach a stand-in with SetHost.

#include "Controller/ITDController.h"

#include <functional>
#include <map>
#include <set>
#include <string>

namespace td
{
class ICloudSyncHost
{
public:
    // Requests a session key for the user (the client's UpdateApiSessionKey)
    // and on success starts a library sync; false when the login failed.
    // Called on the login thread.
    virtual bool BWAccountLogIn(std::string user, std::string password, bool checkApproval) = 0;
    // These three are called on the message thread.
    virtual void OnLogIn(bool success) = 0;
    virtual void OnAccountCreated(AccountStatus status) = 0;
    virtual void OnLanguageAndCountriesUpdated(const std::map<int, std::string>& languages,
                                               const std::map<std::string, std::string>& countries) = 0;
    // With a callback the call returns at once and the answer arrives on the
    // message thread (non-zero: Yes/OK); it may never arrive without a view.
    virtual void ShowMessageBox(ITDController::MessageBoxType type, juce::MessageBoxIconType icon,
                                const juce::String& title, const juce::String& text,
                                std::function<void(int)> callback) = 0;
    // The idea summaries to rebuild the library from.
    virtual void OnJsonCloudSyncComplete(const std::set<juce::File>& files) = 0;

    virtual ~ICloudSyncHost() = default;
};
} // namespace td
