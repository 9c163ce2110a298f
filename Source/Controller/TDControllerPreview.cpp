// Preview rendering of ideas.
//
// Not available yet: the calls answer NotImplemented and no thread runs.

#include "Controller/ControllerInternal.h"

namespace td
{
Result ITDController::RenderPreviewForIdea(const juce::File& document)
{
    juce::ignoreUnused(document);
    return NotImplemented;
}

Result TDController::RenderPreview() { return NotImplemented; }

bool TDController::IsRenderingPreview()
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    return m_renderPreviewThread != nullptr && m_renderPreviewThread->isThreadRunning();
}

void TDController::WaitForPreviewRenderCompletion()
{
    std::unique_ptr<juce::Thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        thread = std::move(m_renderPreviewThread);
    }
    if (thread != nullptr)
        thread->stopThread(-1);
}
} // namespace td
