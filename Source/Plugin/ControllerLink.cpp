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

void ControllerLink::RestoreProjectState(const ProjectState& state, const juce::File& ideaFile)
{
    if (ideaFile != juce::File())
    {
        const Result r = m_controller->CreateOrLoadModel(ideaFile.getFullPathName(), true, state.uuid, true);
        if (r != Ok)
            TD_DBG("TidemarkPlugin: the idea the project names could not be opened (" << r << ")");
    }
    if (state.hasViewData)
    {
        m_controller->SetViewBounds(state.viewBounds);
        m_controller->SetViewDisplayMode(state.displayMode);
    }
    Refresh();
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
    if (m_hideRequested.exchange(false))
        m_controller->HideBlurbMessage();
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
    const auto path = m_controller->GetModelPath();
    if (path.isNotEmpty())
        m_controller->SaveModel(path);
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
