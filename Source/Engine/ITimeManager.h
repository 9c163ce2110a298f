#pragma once

#include "Core/Result.h"
#include "Engine/TimeValues.h"

#include <juce_core/juce_core.h>

namespace td
{
class IEngineOwner;

// The engine's musical clock: the timeline and sample clocks, tempo and time
// signature, conversions between samples, seconds and measure:beat:tick, and
// snapping to the grid. Reached through IEngine::GetTimeManager.
class ITimeManager
{
public:
    // Told once per part of each audio buffer (on the audio thread) and when
    // the clock starts, stops or the tempo signature changes.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void ClockStarting() {}
        virtual void ClockStopping() {}
        // sampleTime: the sample clock at the start of the part; offset and
        // length: the part's place in the host buffer, in samples.
        virtual void OnTick(Time* sampleTime, Time* offset, Time* length) = 0;
        virtual void TempoSignatureChanged(const TempoSignature* tempoSignature) { juce::ignoreUnused(tempoSignature); }
    };

    virtual ~ITimeManager() = default;

    virtual Result Initialize(IEngineOwner* controller) = 0;
    virtual Result Finalize() = 0;

    virtual TimeClock* GetTimelineClock() = 0;
    virtual Time GetTimelineClockTime() = 0;
    virtual void SetTimelineClockTime(const Time& t) = 0;
    virtual TimeClock* GetSampleClock() = 0;
    virtual Time GetSampleClockTime() = 0;
    virtual void SetSampleClockTime(const Time& t) = 0;
    virtual juce::Time GetWallTimeOfLastBuffer() = 0;

    // Tempo in quarter notes per minute.
    virtual double GetTempo() = 0;
    virtual void SetTempo(double tempo) = 0;
    virtual TimeSignature GetTimeSignature() = 0;
    virtual void SetTimeSignature(const TimeSignature& signature) = 0;
    virtual TempoSignature GetTempoSignature() = 0;
    virtual unsigned GetCurrentPPQ() = 0;
    virtual double GetSessionSampleRate() = 0;
    virtual int GetSampleRate() = 0;

    // Count-in end: measure n+1, beat 1, tick 0 for a count-in of n measures.
    virtual MeasureBeatTick GetCountIn() = 0;
    virtual void SetCountIn(short measures) = 0;
    virtual bool DidCountIn() = 0;
    virtual void SetDidCountIn(bool didCountIn) = 0;
    virtual void SetIsRecording(bool recording) = 0;
    // Called when the transport begins a count-in: fixes the count-in length
    // (in samples of the sample clock) from the count-in end.
    virtual void StartCountIn() = 0;
    virtual void TransportStart() = 0;
    virtual void TransportStop() = 0;

    virtual Time ToSamples(const Time& t) = 0;
    virtual Time ToSeconds(const Time& t) = 0;
    virtual Time ToMBT(const Time& t) = 0;
    virtual Time ToTicks(const Time& t) = 0;
    virtual Time ToSamples(const Time& a, const Time& b) = 0;
    virtual Time ToSeconds(const Time& a, const Time& b) = 0;
    virtual Time ToMBT(const Time& a, const Time& b) = 0;
    virtual Time ToTicks(const Time& a, const Time& b) = 0;
    virtual Time MaxTime(const Time& a, const Time& b) = 0;
    virtual Time MinTime(const Time& a, const Time& b) = 0;
    virtual bool AreEqualTime(const Time& a, const Time& b) = 0;

    virtual void UpdateTempo() = 0;
    virtual void SetSnapMode(SnapMode mode) = 0;
    virtual SnapMode GetSnapMode() = 0;
    virtual void SnapToGrid(Time* t) = 0;
    virtual void SnapToMeasureStart(Time* t) = 0;
    virtual void SnapToMeasure(Time* t) = 0;
    virtual void SnapToBeat(Time* t) = 0;

    virtual void AddListener(Listener* listener) = 0;
    virtual void RemoveListener(Listener* listener) = 0;
    virtual Result GetSecondsPerBeat(double& secondsPerBeat) = 0;
};
} // namespace td
