#pragma once

#include "Core/Result.h"
#include "Engine/TimeValues.h"

namespace td
{
// The play state machine: start, stop, pause, seek, snap, loops and
// auto-stop, and the mapping from the sample clock to the timeline.
class ITransport
{
public:
    enum TransportState : std::int32_t
    {
        Stopped = 0,
        Priming = 1,
        CountingIn = 2,
        Running = 3
    };

    // Told of every change of position and state, on the thread that made
    // the change, newest listener first.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void SetTransportTime(const Time& t) { juce::ignoreUnused(t); }
        virtual void SnapTransportTime(const Time& t) { juce::ignoreUnused(t); }
        virtual void CountInEnded() {}
        virtual void TransportStart() {}
        virtual void TransportStop() {}
    };

    virtual ~ITransport() = default;

    virtual Result Initialize() = 0;
    virtual Result Finalize() = 0;
    virtual Result Start(bool hostStarted) = 0;
    virtual Result Stop(bool unused) = 0;
    virtual Result Pause() = 0;
    virtual Result Snap(const Time& t) = 0;
    virtual Result Seek(const Time& t, bool snap, bool force) = 0;
    virtual Result GetPosition(long long* samples) = 0;
    virtual Result SetState(TransportState state) = 0;
    virtual bool IsRunning() = 0;
    virtual bool IsCountingIn() = 0;
    virtual Result EndCountIn() = 0;
    virtual Result PrimeComplete() = 0;
    virtual Result AdvanceClock(const Time& t) = 0;
    virtual Result SetAudioEnd(const Time& t) = 0;
    virtual Time GetAudioEnd() = 0;
    virtual Time GetLoopStartTime() = 0;
    virtual Result SetLoopStartTime(const Time& t) = 0;
    virtual Time GetLoopEndTime() = 0;
    virtual Result SetLoopEndTime(const Time& t) = 0;
    virtual bool IsLooping() = 0;
    virtual Result ToggleLoop() = 0;
    virtual Result SetIsLooping(bool looping) = 0;
    virtual Result SetAutoStop(const Time& t) = 0;
    virtual Time GetAutoStop() = 0;
    virtual Result ClearAutoStop() = 0;
    virtual Result SetRtzOnStop() = 0;
    virtual Time TimelineFromSampleTime(const Time& t) = 0;
    // The pending seek (-1 samples when none) when `pending` is true, else
    // the position.
    virtual Time GetLastSeekPosition(bool pending) = 0;
    // Applies the seek requested while running, at the start of a buffer on
    // the audio thread.
    virtual Result ApplyPendingSeek()
    {
        const Time pending = GetLastSeekPosition(true);
        return pending.GetValue() >= 0.0 ? Seek(pending, false, true) : Ok;
    }
    virtual void AddListener(Listener* listener) = 0;
    virtual void RemoveListener(Listener* listener) = 0;
    virtual TransportState GetState() = 0;
    virtual bool GetHostStartedTransport() = 0;
};
} // namespace td
