#pragma once

#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"
#include "Engine/ListenerArray.h"

#include <atomic>

namespace td
{
// The play state machine: stopped, priming, counting in, running; the
// position playback starts from; a seek made while running that waits for
// the next buffer; the loop range; the end of the recorded audio; an
// optional auto-stop time.
//
// Threads: driven from the message thread, the audio thread (under the
// engine's stream lock) and the bounce thread. Every field is atomic (times
// through td::AtomicTime); the pending seek is one atomic sample count. The
// listeners are told on the thread that made the change, without a lock (a
// start on the message thread never holds up the audio thread); the list
// keeps itself consistent (td::ListenerArray), so a listener that is told
// may be told on two threads at once.
class Transport : public ITransport, public ITimeManager::Listener
{
public:
    explicit Transport(ITimeManager* timeManager);
    ~Transport() override;

    // ITransport
    Result Initialize() override;
    Result Finalize() override;
    Result Start(bool hostStarted) override;
    Result Stop(bool unused) override;
    Result Pause() override;
    Result Snap(const Time& t) override;
    Result Seek(const Time& t, bool snap, bool force) override;
    Result GetPosition(long long* samples) override;
    Result SetState(TransportState state) override;
    bool IsRunning() override { return GetState() == Running; }
    bool IsCountingIn() override { return GetState() == CountingIn; }
    Result EndCountIn() override;
    Result PrimeComplete() override;
    Result AdvanceClock(const Time& t) override;
    Result SetAudioEnd(const Time& t) override;
    Time GetAudioEnd() override { return m_audioEnd.Load(); }
    Time GetLoopStartTime() override { return m_loopStart.Load(); }
    Result SetLoopStartTime(const Time& t) override;
    Time GetLoopEndTime() override { return m_loopEnd.Load(); }
    Result SetLoopEndTime(const Time& t) override;
    bool IsLooping() override { return m_looping.load(); }
    Result ToggleLoop() override;
    Result SetIsLooping(bool looping) override;
    Result SetAutoStop(const Time& t) override;
    Time GetAutoStop() override;
    Result ClearAutoStop() override;
    Result SetRtzOnStop() override;
    Time TimelineFromSampleTime(const Time& t) override;
    Time GetLastSeekPosition(bool pending) override;
    Result ApplyPendingSeek() override;
    void AddListener(ITransport::Listener* listener) override;
    void RemoveListener(ITransport::Listener* listener) override;
    TransportState GetState() override { return TransportState(m_state.load(std::memory_order_acquire)); }
    bool GetHostStartedTransport() override { return m_hostStarted.load(); }

    // ITimeManager::Listener
    void OnTick(Time* sampleTime, Time* offset, Time* length) override;

    bool GetRtzOnStop() const noexcept { return m_returnToZero.load(); }
    bool HasAutoStop() const noexcept { return m_autoStopSet.load(); }

private:
    template <typename Fn>
    void notify(Fn&& fn);
    Time toSamples(const Time& t);
    Time toMBT(const Time& t);

    std::atomic<std::int32_t> m_state{Stopped};
    ITimeManager* const m_timeManager;
    std::atomic<bool> m_hostStarted{false};
    AtomicTime m_position;
    // Sample count of the seek waiting for the next buffer; below 0: none.
    std::atomic<double> m_pendingSeek{-1.0};
    AtomicTime m_autoStop;
    AtomicTime m_audioEnd;
    std::atomic<bool> m_returnToZero{false};
    std::atomic<bool> m_autoStopSet{false};
    std::atomic<bool> m_looping{false};
    AtomicTime m_loopStart;
    AtomicTime m_loopEnd;
    ListenerArray<ITransport::Listener> m_listeners;
};
} // namespace td
