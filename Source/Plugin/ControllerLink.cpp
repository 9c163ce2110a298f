#include "ControllerLink.h"

#include "Core/DebugLog.h"
#include "Engine/ITimeManager.h"

namespace td
{
ControllerLink::ControllerLink() : ControllerLink(std::make_unique<TDController>(nullptr, nullptr, true)) {}

ControllerLink::ControllerLink(std::unique_ptr<TDController> controller) : m_controller(std::move(controller))
{
    m_engine = m_controller->GetEngineController();
    Refresh();
}

ControllerLink::~ControllerLink()
{
    if (!m_quit)
        Quit();
}

IEngine* ControllerLink::GetEngine()
{
    return m_engine;
}

void ControllerLink::WriteProjectState(ProjectState& state)
{
    state = ProjectState {};
    std::string name;
    if (m_controller->GetIdeaName(name) == Ok)
        state.name = juce::String::fromUTF8(name.c_str());
    juce::Uuid uuid;
    if (m_controller->GetIdeaUuid(uuid) == Ok)
        state.uuid = uuid;
    const auto path = m_controller->GetModelPath();
    if (path.isNotEmpty())
        state.fileName = juce::File(path).getFileName();
    state.hasViewData = true;
    state.viewBounds = m_controller->GetViewBounds();
    state.displayMode = m_controller->GetViewDisplayMode();
}

Result ControllerLink::RestoreProjectState(const ProjectState& state, const juce::File& ideaFile)
{
    Result opened = Ok;
    if (ideaFile != juce::File())
    {
        opened = m_controller->CreateOrLoadModel(ideaFile.getFullPathName(), true, state.uuid, true);
        if (opened != Ok)
            TD_DBG("TidemarkPlugin: the idea the project names could not be opened (" << opened << ")");
    }
    else if (!state.uuid.isNull())
    {
        opened = NotFound;
    }
    if (state.hasViewData)
    {
        m_controller->SetViewBounds(state.viewBounds);
        m_controller->SetViewDisplayMode(state.displayMode);
    }
    // An idea open here that could not be saved keeps its place: the
    // controller has told why, and that is the one notice.
    if (opened != Ok && opened != WriteFailed && (state.uuid != m_toldIdea || opened != m_toldReason))
    {
        m_toldIdea = state.uuid;
        m_toldReason = opened;
        m_pendingNotice = opened == NotFound ? kIdeaMissingNotice
                          : opened == InUse  ? kIdeaInUseNotice
                                             : kIdeaFailedNotice;
        ShowPendingNotice();
    }
    if (opened == Ok)
    {
        m_toldIdea = juce::Uuid::null();
        m_pendingNotice.clear();
    }
    Refresh();
    return opened;
}

juce::Uuid ControllerLink::GetOpenIdea()
{
    juce::Uuid uuid;
    if (m_controller->GetIdeaUuid(uuid) != Ok || m_controller->GetModelPath().isEmpty())
        return juce::Uuid::null();
    return uuid;
}

bool ControllerLink::HasOpenIdea()
{
    return !GetOpenIdea().isNull();
}

bool ControllerLink::IsIdeaOpenElsewhere(const juce::Uuid& uuid)
{
    return m_controller->IsIdeaInUseElsewhere(uuid);
}

void ControllerLink::ShowPendingNotice()
{
    if (m_pendingNotice.isEmpty() || m_controller->GetView() == nullptr)
        return;
    // By the sync button: it is about the library, and the notices about
    // the host's playback do not take it away.
    m_controller->ShowBlurbMessage(m_pendingNotice.toStdString(), ITDController::SyncButton);
    m_pendingNotice.clear();
}

void ControllerLink::FinishRecording()
{
    // The track whose take runs, whatever has the focus now.
    int track = m_controller->GetRecordingTrack();
    if (track < 0)
        track = m_controller->GetFocusTrack();
    if (track >= 0)
        m_controller->StopRecording(track);
    Refresh();
}

bool ControllerLink::AskToAdoptHostTempo(std::function<void(bool yes)> answer)
{
    if (m_controller->GetView() == nullptr)
        return false;
    m_controller->ShowMessageBox(ITDController::YesNo, juce::MessageBoxIconType::QuestionIcon, kTempoQuestionTitle,
                                 kTempoQuestionText,
                                 [answer = std::move(answer)](int result) { answer(result != 0); });
    return true;
}

void ControllerLink::AdoptHostTempo(const TempoSignature& tempoSignature)
{
    const auto signature = tempoSignature.GetTimeSignature();
    m_controller->AdoptHostTempo(tempoSignature.GetTempo(), static_cast<int>(signature.GetBeatsPerMeasure()),
                                 static_cast<int>(signature.GetBeatNote()));
}

void ControllerLink::ServiceMessageThread()
{
    // The audio thread asks for the notice that tells the user to start the
    // host's playback (by the play or the record button) to go; a notice by
    // the sync button (an update, a sync under way) is not about the host.
    if (m_hideRequested.exchange(false) && m_controller->GetBlurbLocation() != ITDController::SyncButton)
        m_controller->HideBlurbMessage();
    ShowPendingNotice();
    Refresh();
}

void ControllerLink::Refresh()
{
    juce::Uuid uuid;
    const bool ideaOpen = m_controller->GetIdeaUuid(uuid) == Ok && !uuid.isNull();
    m_ideaPageShown.store(ideaOpen && m_controller->GetViewDisplayMode() == 1);
    double seconds = 0.0;
    if (ideaOpen)
    {
        const Time duration = m_controller->GetIdeaDuration();
        if (duration.IsSeconds())
            seconds = duration.GetValue();
        else if (m_engine != nullptr && m_engine->GetTimeManager() != nullptr)
            seconds = m_engine->GetTimeManager()->ToSeconds(duration).GetValue();
    }
    m_ideaSeconds.store(seconds);
}

void ControllerLink::Quit()
{
    if (m_quit)
        return;
    m_quit = true;
    // The open idea, to its own file (whichever idea is open by then).
    if (m_controller->GetModelPath().isNotEmpty())
        m_controller->SaveModel();
    m_controller->QuitRequested();
}

bool ControllerLink::IsRecording()
{
    return m_controller->GetRecordingTrack() >= 0;
}

bool ControllerLink::IsIdeaPageShown()
{
    return m_ideaPageShown.load(std::memory_order_relaxed);
}

double ControllerLink::GetIdeaDurationSeconds()
{
    return m_ideaSeconds.load(std::memory_order_relaxed);
}

void ControllerLink::HideBlurbMessage()
{
    m_hideRequested.store(true, std::memory_order_relaxed);
}

PluginControllerFactory GetDefaultPluginControllerFactory()
{
    return [] { return std::unique_ptr<IPluginController>(std::make_unique<ControllerLink>()); };
}
} // namespace td
