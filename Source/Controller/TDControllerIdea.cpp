// Operations on the open idea as a whole.

#include "Controller/ControllerInternal.h"
#include "Controller/OpenIdeas.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "Engine/Engine.h"
#include "Engine/IdeaSink.h"
#include "Engine/MetronomeProcessorSource.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"
#include "Model/Track.h"

namespace td
{
Track* TDController::getTrack(int index) const
{
    Idea* idea = GetIdea();
    return idea != nullptr ? idea->GetTrack(index) : nullptr;
}

ITimeManager* TDController::getTimeManager() const
{
    return m_engine != nullptr ? m_engine->GetTimeManager() : nullptr;
}

ITransport* TDController::getTransport() const { return m_engine != nullptr ? m_engine->GetTransport() : nullptr; }

//==============================================================================
void TDController::ToggleMetronome()
{
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        idea->ToggleMetronome();
    }
    ModelChanged(true);
}

Result TDController::SetAccompaniment(Pattern pattern)
{
    Idea* idea = GetIdea();
    if (idea == nullptr || idea->GetMetronome() == nullptr)
        return Ok;
    return idea->GetMetronome()->SetPattern(pattern);
}

Pattern TDController::GetAccompaniment()
{
    Idea* idea = GetIdea();
    if (idea == nullptr || idea->GetMetronome() == nullptr)
        return Pattern(0);
    return idea->GetMetronome()->GetPattern();
}

Result TDController::GetMetronomeParameter(UPID upid, IProcessorParameter** out)
{
    if (out == nullptr)
        return InvalidArgument;
    *out = nullptr;
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return Failed;
    idea->GetMetronomeParameter(upid, out);
    return Ok;
}

Result TDController::GetIdeaName(std::string& name)
{
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return NotFound;
    name = idea->GetAttributes().GetName();
    return Ok;
}

Result TDController::GetIdeaUuid(juce::Uuid& uuid)
{
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return NotFound;
    uuid = idea->GetAttributes().GetUuid();
    return Ok;
}

Result TDController::GetIdeaAttributes(IIdeaAttributes** out)
{
    Idea* idea = GetIdea();
    if (idea == nullptr || out == nullptr)
        return NotFound;
    *out = &idea->GetAttributes();
    return Ok;
}

Result TDController::GetIdeaAttributesJSONString(juce::String& json)
{
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return NotFound;
    std::lock_guard<std::recursive_mutex> model(m_modelMutex);
    return idea->GetAttributes().ToJSONString(json, true);
}

Result TDController::UpdateIdeaAttributes(const TDDatabase::IdeaProperties& record)
{
    // An idea another instance has open is that instance's to change: its
    // next save would write the old attributes back. No other instance opens
    // the idea this one holds: another holder of it here only reads it (a
    // preview rendering), and the change is this instance's to make.
    const juce::Uuid uuid(juce::String::fromUTF8(record.uuid.c_str()));
    bool heldHere = false;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        heldHere = !uuid.isNull() && uuid == m_heldIdea;
    }
    if (heldHere ? OpenIdeas::IsClaimedElsewhere(uuid, ideaFolderOf(uuid)) : isIdeaHeldByOthers(uuid))
    {
        // Named as the library lists it: the record carries the change.
        TDDatabase::IdeaProperties listed;
        const std::string& name =
            GetDatabaseController()->GetIdea(record.uuid, listed) == Ok ? listed.name : record.name;
        TD_DBG("TDController: a change of idea " << uuid.toString() << ", which another instance holds, was not made");
        ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, "Idea In Use",
                       "Cannot change idea '" + juce::String::fromUTF8(name.c_str())
                           + "' because it is already in use by another Tidemark instance. Make the change there.",
                       nullptr);
        return InUse;
    }
    // Decided and made under the idea gate: the open idea is not replaced
    // meanwhile (the cloud's tidy-up that keeps it as a copy gives it another
    // uuid), so a change is either made to it or refused and told, never
    // taken by the library alone and reported as made.
    IdeaGateHold gate(*this, false);
    if (!gate.Entered())
        return Refused;
    // The open idea that stands in for its download is opened again from
    // what the download brings: a change made to it now would go with it.
    // A record of an idea that is not open (any more: it may have become a
    // copy since the properties were read) would change the library only,
    // and the idea's next save would write the old attributes back. Both are
    // refused before the library takes them, and told.
    bool downloading = false;
    bool open = false;
    std::string name;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        if (Idea* idea = GetIdea(); idea != nullptr && idea->GetAttributes().GetUuid() == uuid)
        {
            open = true;
            downloading = m_placeholder;
            name = idea->GetAttributes().GetName();
        }
    }
    const juce::String shown =
        juce::String("'") + juce::String::fromUTF8((name.empty() ? record.name : name).c_str()) + "'";
    if (downloading)
    {
        ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, "Idea Sync",
                       shown
                           + " is being downloaded from the cloud, so this change was not made: the version that "
                             "arrives replaces what is open now. Make the change again once the idea has arrived.",
                       nullptr);
        return Refused;
    }
    if (!open)
    {
        TD_DBG("TDController: a change of idea " << uuid.toString() << ", which is not open, was not made");
        ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, "Idea Not Changed",
                       shown
                           + " is no longer the open idea (it may have been kept as a new idea meanwhile), so this "
                             "change was not made. Make the change again on the idea that is open now.",
                       nullptr);
        return Refused;
    }
    const Result r = GetDatabaseController()->UpdateIdeaAttributes(record);
    if (r != Ok)
        return r;
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return Failed;

    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        auto& attributes = idea->GetAttributes();
        attributes.SetColor(record.color);
        const std::string current = attributes.GetName();
        attributes.SetName(record.name);
        if (record.name != current && m_document != nullptr)
        {
            // The name marker: only a marker file beside the document, with
            // a name made safe, is ever deleted or created.
            if (!current.empty())
                m_document->DeleteNameMarker(juce::String::fromUTF8(current.c_str()));
            if (!record.name.empty())
                m_document->CreateNameMarker();
        }
        attributes.SetIconFileName(record.icon);
        attributes.SetNotes(record.notes);
        attributes.SetTags(record.tags);
    }
    ModelChanged(true);
    return Ok;
}

Result TDController::GetMasterParameter(UPID upid, IProcessorParameter** out)
{
    if (out != nullptr)
        *out = nullptr;
    Idea* idea = GetIdea();
    if (idea == nullptr || out == nullptr)
        return NotFound;
    return idea->GetParameter(upid, out);
}

Result TDController::GetIdeaPresets(ParamSource source, std::vector<std::string>& names)
{
    if (Idea* idea = GetIdea())
        idea->GetAvailablePresets(source, names);
    return Ok;
}

Result TDController::GetIdeaCurrentPreset(ParamSource source, std::string& name)
{
    if (Idea* idea = GetIdea())
        idea->GetCurrentPreset(source, name);
    return Ok;
}

Result TDController::SetIdeaPreset(ParamSource source, std::string name)
{
    Idea* idea = GetIdea();
    return idea != nullptr ? idea->SetPreset(source, std::move(name)) : Ok;
}

Result TDController::ClearMasterFx()
{
    Idea* idea = GetIdea();
    if (idea == nullptr || idea->GetIdeaSink() == nullptr)
        return Failed;
    idea->GetIdeaSink()->RestoreDefaultSettings();
    return Ok;
}

Time TDController::GetIdeaDuration()
{
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return Time::Seconds(60.0);
    return idea->GetAttributes().m_duration;
}

Result TDController::UpdateIdeaDuration()
{
    Idea* idea = GetIdea();
    ITimeManager* tm = getTimeManager();
    if (idea == nullptr || tm == nullptr)
        return NotFound;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        idea->GetAttributes().m_duration = tm->ToSeconds(Time::Samples(idea->CalcMaxTrackLen()));
    }
    onMessageThread([](TDController& c) {
        if (c.m_view != nullptr)
            c.m_view->DurationUpdated();
    });
    return Ok;
}

bool TDController::IsIdeaInUse(const juce::Uuid& uuid) const { return OpenIdeas::IsOpen(uuid); }

bool TDController::IsIdeaLoaded(const juce::Uuid& uuid) const
{
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return false;
    return uuid.isNull() || idea->GetAttributes().GetUuid() == uuid;
}

bool TDController::IsIdeaEmpty() const
{
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return true;
    for (int i = 0; i < idea->GetNumTracks(); ++i)
        if (!IsTrackEmpty(i))
            return false;
    return true;
}
} // namespace td
