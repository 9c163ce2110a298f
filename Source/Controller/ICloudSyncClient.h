#pragma once

#include "Model/ICloudSyncController.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace td
{
class ITDController;

// The cloud client as its owning controller drives it: the services every
// caller sees, plus attaching to the controller and the list of ideas that
// wait for upload.
class ICloudSyncClient : public ICloudSyncController
{
public:
    // Attaches the client to its controller, or detaches it (none). With
    // waitOnDetach, detaching first waits for running sync passes.
    virtual void SetController(ITDController* controller, bool waitOnDetach) = 0;
    // Adds (true) or removes (false) the idea in the list of ideas waiting
    // for upload; InvalidArgument for the null uuid.
    virtual Result SetIdeaPendingSync(const juce::Uuid& uuid, bool pending) = 0;
    // The idea is in that list.
    virtual bool IsIdeaPendingSync(const juce::Uuid& uuid) = 0;
};

// Makes the cloud client of a new controller. The plug-in installs the real
// client's factory once; tests pass a scripted one.
using CloudSyncFactory = std::function<std::unique_ptr<ICloudSyncClient>()>;
} // namespace td
