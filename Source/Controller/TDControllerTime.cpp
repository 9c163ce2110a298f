// Tempo, time signature, count-in, snapping and the idea-wide loop.

#include "Controller/ControllerInternal.h"
#include "Engine/Engine.h"
#include "Engine/MetronomeProcessorSource.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"

namespace td
{
// Marks the model changed only when the mode differs from the current one, so setting the same
// mode leaves the document unmarked. With no open idea nothing is stored and Ok is still returned.
Result TDController::SetTickMarkMode(TickMarkMode mode)
{
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return Ok;
    if (mode != GetTickMarkMode())
        ModelChanged(true);
    std::lock_guard<std::recursive_mutex> model(m_modelMutex);
    idea->GetAttributes().SetTickMarkMode(mode);
    return Ok;
}

TickMarkMode TDController::GetTickMarkMode()
{
    Idea* idea = GetIdea();
    return idea != nullptr ? idea->GetAttributes().GetTickMarkMode() : TickMarkMode(1);
}

TimeSignature TDController::GetTimeSignature() const
{
    ITimeManager* tm = getTimeManager();
    // With no time manager a default-constructed TimeSignature is returned instead of the idea's.
    return tm != nullptr ? tm->GetTimeSignature() : TimeSignature();
}

Result TDController::SetTimeSignature(TimeSignature signature)
{
    if (ITimeManager* tm = getTimeManager())
        tm->SetTimeSignature(signature);
    // Ok is reported even when there was no time manager and nothing was set.
    return Ok;
}

// The time manager takes the tempo first. The metronome's tempo parameter follows only when
// setMetronome is true, and the result is that of the parameter lookup, so a failed lookup is
// reported even though the time manager already changed.
Result TDController::SetTempo(double bpm, bool setMetronome)
{
    if (ITimeManager* tm = getTimeManager())
        tm->SetTempo(bpm);
    if (!setMetronome)
        return Ok;
    IProcessorParameter* parameter = nullptr;
    UPID upid;
    upid.m_source = ParamSource::Processor;
    upid.m_id = MetronomeProcessorSource::kTempoId;
    const Result r = GetMetronomeParameter(upid, &parameter);
    if (parameter != nullptr)
        parameter->setValue(bpm, true);
    return r;
}

namespace
{
// The metronome's "Time Sig Note" parameter holds an index (1 = half,
// 2 = quarter, 3 = eighth, 4 = sixteenth), not the note; 0 for a note it
// cannot hold.
int MetronomeNoteIndexOf(int beatNote) noexcept
{
    switch (beatNote)
    {
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        case 16: return 4;
        // Any other note value, such as 3 or 32, gives 0, which AdoptHostTempo reads as a
        // signature it must not take.
        default: return 0;
    }
}
} // namespace

void TDController::AdoptHostTempo(double bpm, int beatsPerMeasure, int beatNote)
{
    // Hosts may report no tempo or an unusual signature. The idea keeps its
    // tempo and signature in the metronome's parameters, so only values they
    // can hold are taken: anything else would be clamped there and written
    // back, and the idea would flip between the host's value and the clamped
    // one while the host plays.
    auto fits = [this](std::int32_t id, double value) {
        UPID upid;
        upid.m_source = ParamSource::Processor;
        upid.m_id = id;
        IProcessorParameter* parameter = nullptr;
        GetMetronomeParameter(upid, &parameter);
        // A missing parameter does not veto the value: it counts as fitting, so only the other
        // checks decide.
        if (parameter == nullptr)
            return true;
        const ParameterInfo info = parameter->getParamInfo();
        // Both ends of the parameter's range are inclusive.
        return value >= info.m_minimum && value <= info.m_maximum;
    };
    // A tempo of zero or less, as from a host that reports none, or one above 999 is ignored,
    // while the signature may still be taken.
    const bool tempoOk = bpm > 0.0 && bpm <= 999.0 && fits(MetronomeProcessorSource::kTempoId, bpm);
    const int noteIndex = MetronomeNoteIndexOf(beatNote);
    // The signature is taken only as a whole. For example, 7/8 gives note index 3 and is taken if
    // 7 and 3 are in range; 5/32 gives index 0 and is rejected.
    const bool signatureOk = beatsPerMeasure > 0 && noteIndex > 0
                             && fits(MetronomeProcessorSource::kBeatsId, beatsPerMeasure)
                             && fits(MetronomeProcessorSource::kNoteId, noteIndex);
    ITimeManager* tm = getTimeManager();
    if (tm == nullptr)
        return;
    const TimeSignature current = tm->GetTimeSignature();
    // The small tolerance keeps repeated host reports of the same tempo from counting as a change
    // and posting metronome writes.
    const bool tempoChanged = tempoOk && std::abs(tm->GetTempo() - bpm) > 1.0e-6;
    // Compares the note itself, not the index, because the time manager holds the note value.
    const bool signatureChanged = signatureOk
                                  && (int(current.GetBeatsPerMeasure()) != beatsPerMeasure
                                      || int(current.GetBeatNote()) != beatNote);
    // With steady host values nothing is posted, so calling this on every block causes no
    // parameter writes.
    if (!tempoChanged && !signatureChanged)
        return;
    if (tempoChanged)
        tm->SetTempo(bpm);
    if (signatureChanged)
        tm->SetTimeSignature(TimeSignature(std::uint32_t(beatsPerMeasure), TimeSignature::NoteType(beatNote)));

    // The metronome's parameters have one writer: the message thread.
    const double tempo = tempoChanged ? bpm : -1.0;
    // -1 marks a value as unchanged for the posted lambda, which captures by value because it runs
    // later on the message thread.
    const int beats = signatureChanged ? beatsPerMeasure : -1;
    const int note = signatureChanged ? noteIndex : -1;
    onMessageThread([tempo, beats, note](TDController& c) {
        auto set = [&c](std::int32_t id, double value) {
            UPID upid;
            upid.m_source = ParamSource::Processor;
            upid.m_id = id;
            IProcessorParameter* parameter = nullptr;
            c.GetMetronomeParameter(upid, &parameter);
            if (parameter != nullptr)
                parameter->setValue(value, true);
        };
        // A tempo that was taken is always above zero, so this test only skips the -1 marker.
        if (tempo > 0.0)
            set(MetronomeProcessorSource::kTempoId, tempo);
        // Beats and note are written together, and the note is written as its index rather than as
        // beatNote.
        if (beats > 0)
        {
            set(MetronomeProcessorSource::kBeatsId, beats);
            set(MetronomeProcessorSource::kNoteId, note);
        }
    });
}

Result TDController::GetSecondsPerBeat(double& seconds)
{
    ITimeManager* tm = getTimeManager();
    // Without a time manager this returns Failed and leaves seconds untouched.
    return tm != nullptr ? tm->GetSecondsPerBeat(seconds) : Failed;
}

Result TDController::SetCountIn(short measures)
{
    if (ITimeManager* tm = getTimeManager())
        tm->SetCountIn(measures);
    return Ok;
}

// The idea's attribute is written under the model lock, and the lock is released before
// ModelChanged. markChanged lets callers update the mode without marking the document changed. The
// time manager is updated even when no idea is open.
void TDController::SetSnapMode(SnapMode mode, bool markChanged)
{
    if (Idea* idea = GetIdea())
    {
        {
            std::lock_guard<std::recursive_mutex> model(m_modelMutex);
            idea->GetAttributes().SetSnapMode(mode);
        }
        if (markChanged)
            ModelChanged(true);
    }
    if (ITimeManager* tm = getTimeManager())
        tm->SetSnapMode(mode);
}

SnapMode TDController::GetSnapMode()
{
    Idea* idea = GetIdea();
    return idea != nullptr ? idea->GetAttributes().GetSnapMode() : SnapMode(0);
}

// The idea's snap attribute decides the mode: the time manager is brought into line before
// snapping. Without an idea, a target time or a time manager this returns Failed and *t is left
// unchanged.
Result TDController::SnapToGrid(Time* t)
{
    Idea* idea = GetIdea();
    if (idea == nullptr || t == nullptr)
        return Failed;
    const SnapMode mode = idea->GetAttributes().GetSnapMode();
    ITimeManager* tm = getTimeManager();
    if (tm == nullptr)
        return Failed;
    if (tm->GetSnapMode() != mode)
        tm->SetSnapMode(mode);
    tm->SnapToGrid(t);
    return Ok;
}

Result TDController::ToggleLoop()
{
    ITransport* transport = getTransport();
    if (transport == nullptr)
        return WrongState;
    transport->ToggleLoop();
    ModelChanged(true);
    return Ok;
}

Result TDController::SetLoopStart(Time t)
{
    ITransport* transport = getTransport();
    if (transport == nullptr)
        return NotFound;
    // A failed snap, for example with no open idea, returns Failed and leaves the loop start as it
    // was.
    if (SnapToGrid(&t) != Ok)
        return Failed;
    transport->SetLoopStartTime(t);
    ModelChanged(true);
    return Ok;
}

Result TDController::SetLoopEnd(Time t)
{
    ITransport* transport = getTransport();
    if (transport == nullptr)
        return NotFound;
    if (SnapToGrid(&t) != Ok)
        return Failed;
    transport->SetLoopEndTime(t);
    ModelChanged(true);
    return Ok;
}

// A measure of zero or less becomes 1, and a start at or past the loop end's measure resets to 1.
// For example, with the end in measure 5, asking for 7 gives measure 1 and asking for 3 gives
// measure 3, each at beat 1 tick 0.
Result TDController::SetLoopStart(short measure)
{
    ITransport* transport = getTransport();
    ITimeManager* tm = getTimeManager();
    if (transport == nullptr || tm == nullptr)
        return WrongState;
    std::uint64_t m = measure <= 0 ? 1u : std::uint64_t(measure);
    const std::uint64_t endMeasure = tm->ToMBT(transport->GetLoopEndTime()).GetMeasureBeatTick().GetMeasures();
    if (m >= endMeasure)
        m = 1;
    transport->SetLoopStartTime(Time(MeasureBeatTick(unsigned(m), 1, 0)));
    ModelChanged(true);
    return Ok;
}

Result TDController::SetLoopEnd(short measure)
{
    ITransport* transport = getTransport();
    ITimeManager* tm = getTimeManager();
    if (transport == nullptr || tm == nullptr)
        return WrongState;
    const std::uint64_t startMeasure = tm->ToMBT(transport->GetLoopStartTime()).GetMeasureBeatTick().GetMeasures();
    const std::uint64_t requested = measure > 0 ? std::uint64_t(measure) : 0u;
    // The end must lie past the start measure, or it jumps to measure 2048. For example, with the
    // start in measure 4, asking for 4 or for 0 gives 2048 and asking for 9 gives 9.
    const std::uint64_t m = requested > startMeasure ? requested : 2048u;
    transport->SetLoopEndTime(Time(MeasureBeatTick(unsigned(m), 1, 0)));
    ModelChanged(true);
    return Ok;
}
} // namespace td
