/*
 * Adapts the controller to the idea sync host interface. Each method forwards to the matching
 * ITDController call, mapping the sync type to the controller's Download or Upload and turning a
 * failed open-idea lookup into a null uuid.
 */
#include "ControllerSyncHost.h"

#include "Controller/ITDController.h"

namespace td
{
ControllerSyncHost::ControllerSyncHost(ITDController& controller, std::function<Result(const juce::File&)> renderPreview)
    : m_controller(controller), m_renderPreview(std::move(renderPreview))
{
}

void ControllerSyncHost::OnIdeaSyncBegin(const juce::Uuid& uuid, SyncType type)
{
    // Anything other than Download is reported as Upload.
    m_controller.OnIdeaSyncBegin(uuid, type == Download ? ITDController::Download : ITDController::Upload);
}

void ControllerSyncHost::OnIdeaSyncEnd(const juce::Uuid& uuid, SyncType type)
{
    m_controller.OnIdeaSyncEnd(uuid, type == Download ? ITDController::Download : ITDController::Upload);
}

void ControllerSyncHost::OnJsonCloudSyncComplete(const std::set<juce::File>& files)
{
    m_controller.OnJsonCloudSyncComplete(files);
}

void ControllerSyncHost::ShowNotice(const juce::String& title, const juce::String& text)
{
    // With a callback the box never blocks the calling sync thread.
    m_controller.ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon, title, text,
                                [](int) {});
}

Result ControllerSyncHost::DuplicateIdea(const juce::File& source, juce::File& copy)
{
    return m_controller.DuplicateIdea(source, copy);
}

Result ControllerSyncHost::TranscodeFile(const juce::File& source, const juce::File& destination)
{
    // Passes a local copy of the destination, so whatever the controller does to its argument
    // never reaches the caller's file.
    auto target = destination;
    return m_controller.TranscodeFile(source, target);
}

bool ControllerSyncHost::IsIdeaLoaded(const juce::Uuid& uuid)
{
    return m_controller.IsIdeaLoaded(uuid);
}

juce::Uuid ControllerSyncHost::GetOpenIdeaUuid()
{
    // Any result other than Ok yields the null uuid, even if GetIdeaUuid wrote something into
    // uuid.
    juce::Uuid uuid = juce::Uuid::null();
    if (m_controller.GetIdeaUuid(uuid) != Ok)
        return juce::Uuid::null();
    return uuid;
}

bool ControllerSyncHost::HasModelChanged()
{
    return m_controller.HasModelChanged();
}

bool ControllerSyncHost::IsRenderingPreview()
{
    return m_controller.IsRenderingPreview();
}

void ControllerSyncHost::WaitForPreviewRenderCompletion()
{
    m_controller.WaitForPreviewRenderCompletion();
}

Result ControllerSyncHost::RenderPreviewForIdea(const juce::File& document)
{
    // Without the render callback given at construction, every request returns Failed and no
    // preview is made.
    return m_renderPreview ? m_renderPreview(document) : Failed;
}
} // namespace td
