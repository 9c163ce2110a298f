#pragma once

// The controller as idea sync reports to it: td::ITDController behind the
// narrow td::IIdeaSyncHost. Notices are raised with an answer callback, so a
// sync or download thread never waits for the user.

#include "IIdeaSyncHost.h"

#include <functional>

namespace td
{
class ITDController;

class ControllerSyncHost : public IIdeaSyncHost
{
public:
    // `renderPreview` renders an idea's preview outside the open idea (the
    // controller's RenderPreviewForIdea); without it previews are not made.
    explicit ControllerSyncHost(ITDController& controller,
                                std::function<Result(const juce::File&)> renderPreview = {});

    void OnIdeaSyncBegin(const juce::Uuid& uuid, SyncType type) override;
    void OnIdeaSyncEnd(const juce::Uuid& uuid, SyncType type) override;
    void OnJsonCloudSyncComplete(const std::set<juce::File>& files) override;
    void ShowNotice(const juce::String& title, const juce::String& text) override;
    Result DuplicateIdea(const juce::File& source, juce::File& copy) override;
    Result TranscodeFile(const juce::File& source, const juce::File& destination) override;
    bool IsIdeaLoaded(const juce::Uuid& uuid) override;
    juce::Uuid GetOpenIdeaUuid() override;
    bool HasModelChanged() override;
    bool IsRenderingPreview() override;
    void WaitForPreviewRenderCompletion() override;
    Result RenderPreviewForIdea(const juce::File& document) override;

private:
    ITDController& m_controller;
    std::function<Result(const juce::File&)> m_renderPreview;
};
} // namespace td
