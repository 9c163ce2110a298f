/*
 * Runs on the message thread the work other threads post. Each message's callback resolves its
 * weak reference to the controller or window and, only if it still exists, hands its stored copies
 * to the matching controller handler. RecordStoppedMessage's static Apply lets callers already on
 * the message thread act directly.
 */
#include "Controller/ControllerMessages.h"

#include "Controller/TDController.h"

namespace td
{
DatabaseSyncMessage::DatabaseSyncMessage(std::set<juce::File> files, TDController* controller,
                                         IDatabaseController* database)
    : m_files(std::move(files)), m_controller(controller), m_database(database)
{
}

void DatabaseSyncMessage::messageCallback()
{
    // The weak reference yields null once the controller is destroyed, so a late message is
    // dropped instead of reaching a freed object.
    if (auto* controller = m_controller.get())
        controller->HandleDatabaseSync(m_files, m_database);
}

IdeaSyncMessage::IdeaSyncMessage(int state, TDController* controller, const juce::Uuid& uuid,
                                 juce::uint64 beginToken, ITDController::SyncEnd how)
    : m_state(state), m_controller(controller), m_uuid(uuid), m_beginToken(beginToken), m_how(how)
{
}

void IdeaSyncMessage::messageCallback()
{
    if (auto* controller = m_controller.get())
        controller->HandleIdeaSync(m_state, m_uuid, m_beginToken, m_how);
}

TranscodeMessage::TranscodeMessage(TDController* controller, TranscodeJob job, MessageState state, Result result)
    : m_controller(controller), m_job(std::move(job)), m_state(state), m_result(result)
{
}

void TranscodeMessage::messageCallback()
{
    if (auto* controller = m_controller.get())
        controller->HandleTranscodeMessage(m_job, m_state, m_result);
}

RecordStoppedMessage::RecordStoppedMessage(juce::WeakReference<IMainView> view) : m_view(std::move(view)) {}

// A window destroyed before delivery gives Apply a null view, which it ignores.
void RecordStoppedMessage::messageCallback() { Apply(m_view.get()); }

void RecordStoppedMessage::Apply(IMainView* view)
{
    if (view == nullptr)
        return;
    view->RecClicked(false);
    view->SetRecordButton(false);
}
} // namespace td
