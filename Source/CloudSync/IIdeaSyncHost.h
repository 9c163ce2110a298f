#pragma once

// What idea sync needs around it: the controller it reports to, and the
// request frame and summary services of the cloud client.

#include "CloudFileTransfer.h"
#include "Core/FileHelpers.h"
#include "Core/Result.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <set>
#include <string>

namespace td
{
// The controller as the sync passes see it. Every call may come from a sync
// thread or a download thread.
class IIdeaSyncHost
{
public:
    enum SyncType : int
    {
        Download = 0,
        Upload = 1
    };

    // A download begin must always be answered with SignalSyncBegin on the
    // sync client, naming `beginToken` (after the idea, if open, has been
    // closed). An upload begin is not answered; its token is 0.
    virtual void OnIdeaSyncBegin(const juce::Uuid& uuid, SyncType type, juce::uint64 beginToken) = 0;
    // What the musician has heard of a sync's end.
    enum class SyncEnd : int
    {
        Untold = 0,        // nothing (it brought the idea, the service was busy, the idea is gone...)
        FailedAndTold = 1, // it failed, and a notice has said so
        Cancelled = 2      // its sync was cancelled (the musician's Cancel Cloud Sync, a shutdown)
    };
    // May be called more than once for one idea.
    virtual void OnIdeaSyncEnd(const juce::Uuid& uuid, SyncType type, SyncEnd how) = 0;
    virtual void OnJsonCloudSyncComplete(const std::set<juce::File>& files) = 0;
    // A plain warning notice; returns at once (never waits for the user).
    virtual void ShowNotice(const juce::String& title, const juce::String& text) = 0;
    // Keeps this device's version of the idea whose lock the caller holds as
    // a new idea: a copy under a new uuid, put on the pending list. The idea
    // is open nowhere while the lock is held: it is copied from its files.
    virtual Result DuplicateIdea(const HeldIdeaLock& source, juce::File& copy) = 0;
    // The same for the idea open in this controller, which the controller
    // copies under its idea gate (its own hold of the idea's lock stands for
    // the lock): the open document becomes the copy where it stands, and
    // lets go of the idea. Refused when `uuid` is not the idea open here.
    virtual Result DuplicateOpenIdea(const juce::Uuid& uuid, juce::File& copy) = 0;
    // Runs `act` lent the lock of the idea open in this controller, under
    // its model mutex: nothing of the controller saves, copies or closes the
    // idea meanwhile. False (`act` not run) when `uuid` is not the idea open
    // here. `act` must not call the controller.
    virtual bool WithOpenIdeaLock(const juce::Uuid& uuid, const std::function<void(const HeldIdeaLock&)>& act) = 0;
    virtual Result TranscodeFile(const juce::File& source, const juce::File& destination) = 0;
    virtual bool IsIdeaLoaded(const juce::Uuid& uuid) = 0;
    // The open idea's uuid (null without one) and whether it holds work its
    // files do not (unsaved edits, a take running or on its way).
    virtual juce::Uuid GetOpenIdeaUuid() = 0;
    virtual bool HasModelChanged() = 0;
    virtual bool IsRenderingPreview() = 0;
    virtual void WaitForPreviewRenderCompletion() = 0;
    virtual Result RenderPreviewForIdea(const juce::File& document) = 0;

    virtual ~IIdeaSyncHost() = default;
};

// The cloud client's request frame and summary services.
class IIdeaSyncFrame
{
public:
    // The stored session key; empty when nobody is logged in.
    virtual std::string GetSessionKey() = 0;
    // The service's base address (".../api").
    virtual juce::URL GetServiceUrl() = 0;
    virtual bool IsServiceOnline() = 0;
    // Automatic sync may run now.
    virtual bool AllowAutoCloudSync() = 0;
    // GET; the answer text, empty without an answer.
    virtual juce::String Get(const juce::URL& url) = 0;
    // GET, with what a caller needs to tell "try later" from a final answer:
    // whether an answer arrived, its HTTP status and its body.
    virtual CloudRequestOutcome Fetch(const juce::URL& url) = 0;
    // DELETE, following no redirect (the address carries the session key):
    // whether an answer arrived, its HTTP status and its body.
    virtual CloudRequestOutcome Delete(const juce::URL& url) = 0;
    // Cancels the frame's requests in flight and its deletes from now on
    // (the sync client is closing).
    virtual void CancelRequests() = 0;
    // The device copy of the summary of the idea whose lock is held, made
    // again from the idea document when it is missing: Ok with the parsed
    // copy, NotFound when it is missing and cannot be made again.
    virtual int LoadClientIdeaJson(const HeldIdeaLock& lock, juce::var& result) = 0;
    // Posts the device copy with its revision raised by one; 0 accepted,
    // NotFound when the service deleted the idea (it takes no revision of it
    // again), anything else another failure. `revisionInPart` (above 0): the
    // revision the service held only in part when listed, which this post
    // replaces; the service refuses the post once that revision has arrived
    // whole.
    virtual int PostIdeaJson(juce::var& deviceJson, const juce::File& deviceCopy, bool flush, int revisionInPart) = 0;
    // True when the user chose to stop syncing automatically.
    virtual bool CheckSlowNetwork() = 0;
    // Library passes ask for product updates through this.
    virtual void CacheProductUpdateInfo() = 0;
    // The summary to show for each idea, the files read through `read`.
    virtual std::set<juce::File>
    EnumerateLatestIdeasJsonFiles(const std::function<Result(const juce::File&, juce::var&)>& read) = 0;

    virtual ~IIdeaSyncFrame() = default;
};
} // namespace td
