/*
 * Builds the open idea's share of the processor graph and keeps it wired. The constructor creates
 * the idea sink, the shared recorder and the metronome, and the metronome feeds sink input 1.
 * AddTrack connects each new track's source to sink input 0 and binds the track to the recorder.
 * When the sink or metronome is dirtied, ProcessorDirtied passes that on to the idea's listeners.
 * Persist writes attributes, sink, metronome, loop settings and tracks in that order; on load,
 * OnPersistEnd fills the idea up to four tracks and binds every track to the recorder again.
 */
#include "Model/Idea.h"

#include "Core/DebugLog.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/IEngine.h"
#include "Engine/IProcessorGraph.h"
#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"
#include "Engine/IdeaSink.h"
#include "Engine/MetronomeProcessorSource.h"
#include "Engine/TrackProcessorSource.h"

#include <cmath>

namespace td
{
namespace
{
struct TrackColours
{
    juce::uint8 r, g, b;
};

// Track colours by position. AddTrack indexes this table with the new track count minus one, so
// the fourth track takes entry 3 and the table needs kMaxTracks entries.
constexpr TrackColours kTrackColours[Idea::kMaxTracks] = {
    {16, 144, 207}, {142, 45, 148}, {241, 85, 63}, {200, 204, 68}};

// The metronome's on/off parameter, which the count-in forces on and later restores.
constexpr UPID kMetronomeOn{ParamSource::Processor, MetronomeProcessorSource::kOnId, 0};

// Default name of a track counted from 1: TrackName(2) gives "Track 2".
juce::String TrackName(int n)
{
    return "Track " + juce::String(n);
}
} // namespace

// Without a graph the idea holds attributes only: no nodes are made, the ids stay -1, AddTrack
// fails and the parameter calls return WrongState.
Idea::Idea(IProcessorGraph* graph) : m_attributes(this), m_graph(graph)
{
    if (m_graph == nullptr)
        return;

    // Each node takes a fresh id from the graph before it is created. A node whose creation fails
    // leaves its pointer null, and the accessors below check for that.
    m_ideaSinkId = m_graph->GetNextId();
    if (m_graph->CreateIdeaSink(m_ideaSinkId, &m_ideaSink) != Ok)
        m_ideaSink = nullptr;
    m_recorderId = m_graph->GetNextId();
    if (m_graph->CreateAudioRecorder(m_recorderId, &m_recorder) != Ok)
        m_recorder = nullptr;
    m_metronomeId = m_graph->GetNextId();
    if (m_graph->CreateMetronomeSource(m_metronomeId, &m_metronome) != Ok)
        m_metronome = nullptr;

    // Metronome output 0 goes to sink input 1; track sources use input 0.
    m_graph->AddConnection(m_metronomeId, m_ideaSinkId, 0, 1);

    // The idea listens to the sink and the metronome so it can pass their changes on to its own
    // listeners.
    if (m_ideaSink != nullptr)
        m_ideaSink->AddProcessorListener(this);
    if (m_metronome != nullptr)
        m_metronome->AddProcessorListener(this);
}

Idea::~Idea()
{
    // The nodes went with the graph; touch none of them.
    m_ideaSink = nullptr;
    m_listeners.clear();
    while (!m_tracks.empty())
        m_tracks.pop_back();
}

IEngine* Idea::GetEngine() const
{
    return m_graph != nullptr ? m_graph->GetEngineController() : nullptr;
}

ITransport* Idea::GetTransport() const
{
    IEngine* engine = GetEngine();
    return engine != nullptr ? engine->GetTransport() : nullptr;
}

ITimeManager* Idea::GetTimeManager() const
{
    IEngine* engine = GetEngine();
    return engine != nullptr ? engine->GetTimeManager() : nullptr;
}

Result Idea::AddTrack(int* index)
{
    // The limit is checked first, so a fifth track is refused with a log line even when there is
    // no graph.
    if (GetNumTracks() >= kMaxTracks)
    {
        dbg_message(std::string("ERROR: ") + "Idea::AddTrack: Attempt to add more tracks than supported!");
        return Failed;
    }
    if (m_graph == nullptr)
        return Failed;

    // The track creates its own source node in the graph. A null source means that failed, and the
    // track is discarded without being added.
    auto track = std::make_unique<Track>(m_graph);
    if (track->GetTrackSource() == nullptr)
        return Failed;
    track->SetAudioFolder(m_audioFolder);
    track->SetRecorder(m_recorder, m_recorderId);
    // Every track source feeds sink input 0, and all tracks share the one recorder.
    m_graph->AddConnection(track->GetTrackSourceId(), m_ideaSinkId, 0, 0);
    track->AddTrackProcessorListener(this);
    m_tracks.push_back(std::move(track));

    // Name and colour come from the new count: the third track gets "Track 3" and
    // kTrackColours[2]. The middle colour is a fixed light grey.
    const int n = GetNumTracks();
    Track& added = *m_tracks.back();
    added.SetName(TrackName(n).toStdString());
    const TrackColours& c = kTrackColours[n - 1];
    const juce::Colour colour(c.r, c.g, c.b);
    added.SetColours(colour, juce::Colour(200, 200, 200), colour);

    // The index is optional; with null, only the Result tells whether a track was added.
    if (index != nullptr)
        *index = n - 1;
    return Ok;
}

Track* Idea::GetTrack(int index) const
{
    if (index < 0 || index >= GetNumTracks())
        return nullptr;
    return m_tracks[static_cast<size_t>(index)].get();
}

long long Idea::CalcMaxTrackLen() const
{
    long long result = 0;
    // Takes the maximum of each track's last clip sample: tracks ending at 0, 48000, 0 and 96000
    // give 96000.
    for (const auto& track : m_tracks)
        result = std::max(result, track->GetAudioClips().GetLastSample());
    return result;
}

void Idea::GetRecordWaveInfo(std::vector<float>* envelope, long long* start, long long* end)
{
    // A null output or a missing recorder leaves every output untouched. The end is the start plus
    // the clip size: a take at 1000 with 500 samples reports 1000 to 1500.
    if (envelope == nullptr || start == nullptr || end == nullptr || m_recorder == nullptr)
        return;
    *start = m_recorder->GetStartSamplePos();
    *end = m_recorder->GetStartSamplePos() + m_recorder->GetClipSize();
}

Result Idea::ToggleMetronome()
{
    // WrongState when the metronome node was never created; the sink-based calls below answer
    // WrongState the same way without a sink.
    return m_metronome != nullptr ? m_metronome->Toggle() : WrongState;
}

Result Idea::GetParameter(UPID upid, IProcessorParameter** out)
{
    return m_ideaSink != nullptr ? m_ideaSink->GetParameter(out, upid) : WrongState;
}

Result Idea::GetCurrentPreset(ParamSource source, std::string& name)
{
    return m_ideaSink != nullptr ? m_ideaSink->GetCurrentPreset(source, name) : WrongState;
}

Result Idea::GetAvailablePresets(ParamSource source, std::vector<std::string>& names)
{
    return m_ideaSink != nullptr ? m_ideaSink->GetAvailablePresets(source, names) : WrongState;
}

Result Idea::SetPreset(ParamSource source, std::string name)
{
    return m_ideaSink != nullptr ? m_ideaSink->SetPreset(source, std::move(name)) : WrongState;
}

Result Idea::GetMetronomeParameter(UPID upid, IProcessorParameter** out)
{
    return m_metronome != nullptr ? m_metronome->GetParameter(out, upid) : WrongState;
}

void Idea::StartCountIn()
{
    IProcessorParameter* on = nullptr;
    // The current state is saved before 1 is forced, rounded so that 0.5 or more counts as on.
    // EndCountIn writes it back, so the two calls must pair: a second StartCountIn would save
    // "on".
    if (GetMetronomeParameter(kMetronomeOn, &on) != Ok || on == nullptr)
        return;
    m_metronomeWasOn = std::lround(on->getValue()) > 0;
    on->setValue(1.0, true);
}

void Idea::EndCountIn()
{
    IProcessorParameter* on = nullptr;
    if (GetMetronomeParameter(kMetronomeOn, &on) != Ok || on == nullptr)
        return;
    // Restores the state StartCountIn saved; without an earlier StartCountIn, that state is off.
    on->setValue(m_metronomeWasOn ? 1.0 : 0.0, true);
}

void Idea::SetAudioFolder(const std::string& folder)
{
    // Stored so that tracks added later take the same folder in AddTrack.
    m_audioFolder = folder;
    for (auto& track : m_tracks)
        track->SetAudioFolder(folder);
}

void Idea::addListener(Listener* listener)
{
    // Null is ignored, and a listener is held only once however often it is added.
    if (listener != nullptr)
        m_listeners.addIfNotAlreadyThere(listener);
}

void Idea::removeListener(Listener* listener)
{
    m_listeners.removeAllInstancesOf(listener);
}

void Idea::ProcessorDirtied(IProcessor* processor)
{
    juce::ignoreUnused(processor);
    // Newest first; a listener may remove itself (or others) meanwhile.
    for (int i = m_listeners.size(); --i >= 0;)
    {
        // Listeners removed during a callback shrink the array, so indices at or past the new size
        // are skipped instead of read.
        if (i >= m_listeners.size())
            continue;
        m_listeners.getUnchecked(i)->IdeaDirtied();
    }
}

void Idea::GetTempoSignature(double& tempo, int& beatsPerMeasure, int& beatNote) const
{
    // A 4/4 signature at the default tempo stays when there is neither a time manager nor a
    // metronome.
    tempo = TempoSignature::kDefaultTempo;
    beatsPerMeasure = 4;
    beatNote = 4;
    if (!m_detached)
    {
        // An attached idea reads the engine's time manager. A detached idea, or one whose engine
        // has no time manager, falls back to its metronome parameters.
        if (ITimeManager* tm = GetTimeManager())
        {
            tempo = tm->GetTempo();
            const TimeSignature sig = tm->GetTimeSignature();
            beatsPerMeasure = static_cast<int>(sig.GetBeatsPerMeasure());
            beatNote = static_cast<int>(sig.GetBeatNote());
            return;
        }
    }
    if (m_metronome == nullptr)
        return;
    if (auto* p = m_metronome->GetMetronomeParameter(MetronomeProcessorSource::kTempoId))
        tempo = p->getValue();
    if (auto* p = m_metronome->GetMetronomeParameter(MetronomeProcessorSource::kBeatsId))
        beatsPerMeasure = static_cast<int>(std::lround(p->getValue()));
    if (auto* p = m_metronome->GetMetronomeParameter(MetronomeProcessorSource::kNoteId))
    {
        const double v = p->getValue();
        // The note parameter is an index mapped by ranges: below 1.5 gives halves, below 2.5
        // quarters, below 3.5 eighths, anything higher sixteenths. For example, 2.0 yields 4.
        beatNote = v < 1.5 ? 2 : v < 2.5 ? 4 : v < 3.5 ? 8 : 16;
    }
}

Result Idea::OnPersistBegin(KPSPersistDDX& ddx)
{
    juce::ignoreUnused(ddx);
    return Ok;
}

Result Idea::Persist(uint16_t schema, KPSPersistDDX& ddx)
{
    // Only schema 0 is understood.
    if (schema != 0)
        return Failed;

    TD_PERSIST_XFER(ddx.Xfer(&m_attributes));
    // Sink and metronome chunks are transferred only when their nodes exist.
    if (m_ideaSink != nullptr)
        TD_PERSIST_XFER(ddx.Xfer(m_ideaSink));
    if (m_metronome != nullptr)
        TD_PERSIST_XFER(ddx.Xfer(m_metronome));

    // When storing, the loop values come from the transport, or are "not looping" with default
    // times when there is no transport. When loading, these locals receive what is read.
    ITransport* transport = GetTransport();
    bool looping = transport != nullptr && transport->IsLooping();
    Time loopStart = transport != nullptr ? transport->GetLoopStartTime() : Time();
    Time loopEnd = transport != nullptr ? transport->GetLoopEndTime() : Time();
    {
        // Loading applies the loop only after all three fields were read
        // (also when a field failed in recovery mode).
        Result failure = Ok;
        // Keeps only the first failure, and only one that KPSReportPersistError returns true for;
        // otherwise failure stays Ok and the next field is still transferred.
        auto step = [&](Result r) {
            if (failure == Ok && r != Ok && KPSReportPersistError(__FILE__, __LINE__, r))
                failure = r;
        };
        step(ddx.Xfer(&looping));
        if (failure == Ok)
            step(ddx.Xfer(&loopStart));
        if (failure == Ok)
            step(ddx.Xfer(&loopEnd));
        // The transport changes only on load, and only when all fields were read or recovery mode
        // is on. Start and end are set before looping is switched.
        if (ddx.IsLoading() && transport != nullptr && (failure == Ok || g_bPersistErrorRecoveryMode))
        {
            transport->SetLoopStartTime(loopStart);
            transport->SetLoopEndTime(loopEnd);
            transport->SetIsLooping(looping);
        }
        if (failure != Ok)
            return failure;
    }

    // The count precedes the tracks. On load it is passed to CheckCount with a chunk header's size
    // before any track is created.
    uint32_t count = static_cast<uint32_t>(m_tracks.size());
    TD_PERSIST_XFER(ddx.Xfer(&count));
    if (ddx.IsStoring())
    {
        for (auto& track : m_tracks)
            TD_PERSIST_XFER(ddx.Xfer(track.get()));
        return Ok;
    }

    TD_PERSIST_XFER(ddx.CheckCount(count, kChunkHeaderBytes));
    for (uint32_t i = 0; i < count; ++i)
    {
        int index = -1;
        // Each loaded track is created by AddTrack, so it gets the graph wiring, the recorder and
        // a default name and colour before its chunk overwrites them. AddTrack fails for a fifth
        // saved track.
        TD_PERSIST_XFER(AddTrack(&index));
        Track* track = GetTrack(index);
        if (track == nullptr)
            continue;
        TD_PERSIST_XFER(ddx.Xfer(track));
        // A track saved without a name is named by its position.
        if (track->GetName().empty())
            track->SetName(TrackName(GetNumTracks()).toStdString());
    }
    return Ok;
}

Result Idea::OnPersistEnd(KPSPersistDDX& ddx)
{
    if (ddx.IsStoring())
        return Ok;
    // A loaded idea is filled up to four tracks; the first AddTrack failure stops the filling.
    while (GetNumTracks() < kMaxTracks)
        if (AddTrack(nullptr) != Ok)
            break;
    // Every track, loaded or added, is bound to the shared recorder again.
    for (auto& track : m_tracks)
        track->SetRecorder(m_recorder, m_recorderId);
    return Ok;
}

//==============================================================================
Result Idea::IdeaAttributes::Tag::Persist(uint16_t schema, KPSPersistDDX& ddx)
{
    // A tag chunk of schema 0 holds only its text.
    if (schema != 0)
        return Failed;
    TD_PERSIST_XFER(ddx.Xfer(&m_text));
    return Ok;
}
} // namespace td
