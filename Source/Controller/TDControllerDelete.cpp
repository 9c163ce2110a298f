// Deleting and duplicating ideas.
//
// Duplicating the open idea is available; deleting ideas and duplicating
// ideas that are not open answer NotImplemented for now.

#include "Controller/ControllerInternal.h"
#include "Model/TDDocument.h"

namespace td
{
Result TDController::DeleteIdea(juce::Uuid uuid, bool deviceOnly, bool async)
{
    juce::ignoreUnused(uuid, deviceOnly, async);
    return NotImplemented;
}

Result TDController::DuplicateIdea(const juce::File& source, juce::File& copy)
{
    if (m_document != nullptr && source == m_document->getFile())
        return DuplicateIdea(copy);
    return NotImplemented;
}

Result TDController::DuplicateIdea(juce::File& copy)
{
    if (m_document == nullptr)
        return NotFound;
    std::lock_guard<std::recursive_mutex> model(m_modelMutex);
    const Result r = m_document->Duplicate(copy);
    if (r == Ok)
    {
        // The document now stands for the copy.
        if (Idea* idea = GetIdea())
            holdIdea(idea->GetAttributes().GetUuid());
    }
    return r;
}
} // namespace td
