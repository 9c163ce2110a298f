/*
 * Keeps the transport's position, loop range, audio end and auto-stop time in atomics, and
 * converts times through the time manager when one is given. Start passes through Priming and
 * calls PrimeComplete at once to reach Running. A seek requested while running is parked in
 * m_pendingSeek and applied later by ApplyPendingSeek. Listeners are told of starts, stops,
 * count-in ends and position changes. Initialize registers with the time manager and seeks to
 * zero; Finalize unregisters.
 */
#include "Engine/Transport.h"

#include "Engine/TimeManager.h"

#include <cmath>

namespace td
{
// A value of -1 marks the auto-stop and the audio end as unset; TimelineFromSampleTime treats an
// auto-stop of -1 as none.
Transport::Transport(ITimeManager* timeManager) : m_timeManager(timeManager)
{
    m_position.Store(Time::Samples(0));
    m_autoStop.Store(Time::Samples(-1));
    m_audioEnd.Store(Time::Samples(-1));
    m_loopStart.Store(Time::Samples(0));
    // Default loop: the first eight measures, held in samples.
    m_loopEnd.Store(toSamples(Time(MeasureBeatTick(9, 1, 0))));
}

Transport::~Transport() = default;

// Without a time manager, times convert at 44100 Hz with a default TempoSignature, not the
// project's rate or tempo.
Time Transport::toSamples(const Time& t)
{
    if (m_timeManager != nullptr)
        return m_timeManager->ToSamples(t);
    return TimeManager::ConvertToSamples(t, 44100.0, TempoSignature());
}

Time Transport::toMBT(const Time& t)
{
    if (m_timeManager != nullptr)
        return m_timeManager->ToMBT(t);
    return TimeManager::ConvertToMBT(t, 44100.0, TempoSignature());
}

template <typename Fn>
void Transport::notify(Fn&& fn)
{
    m_listeners.Call(fn);
}

//==============================================================================
Result Transport::Initialize()
{
    if (m_timeManager != nullptr)
        m_timeManager->AddListener(this);
    // The state is still Stopped here, so the seek to zero is applied at once and listeners hear
    // it.
    return Seek(Time::Samples(0), true, false);
}

Result Transport::Finalize()
{
    if (m_timeManager != nullptr)
        m_timeManager->RemoveListener(this);
    return Ok;
}

void Transport::AddListener(ITransport::Listener* listener) { m_listeners.Add(listener); }

void Transport::RemoveListener(ITransport::Listener* listener) { m_listeners.Remove(listener); }

void Transport::OnTick(Time*, Time*, Time*) {}

//==============================================================================
Result Transport::Start(bool hostStarted)
{
    m_hostStarted.store(hostStarted);
    // Rewinds to zero only when an auto-stop time is set and the position is already past the
    // audio end.
    if (m_autoStopSet.load() && m_position.Load() > m_audioEnd.Load())
        Seek(Time::Samples(0), true, false);
    notify([](ITransport::Listener& l) { l.TransportStart(); });
    // The clocks are set before PrimeComplete, so the time manager starts with the timeline at the
    // stored position and the sample clock at zero.
    m_state.store(Priming, std::memory_order_release);
    if (m_timeManager != nullptr)
    {
        m_timeManager->SetTimelineClockTime(m_position.Load());
        m_timeManager->SetSampleClockTime(Time::Samples(0));
    }
    PrimeComplete();
    return Ok;
}

Result Transport::PrimeComplete()
{
    // Returns Failed unless the state is still Priming. For example, a Stop between Start's store
    // and this call leaves the state Stopped.
    std::int32_t expected = Priming;
    if (!m_state.compare_exchange_strong(expected, Running, std::memory_order_acq_rel))
        return Failed;
    if (m_timeManager != nullptr)
        m_timeManager->TransportStart();
    return Ok;
}

Result Transport::SetState(TransportState state)
{
    // Entering the count-in fixes how long it lasts before the audio thread
    // can see the new state.
    if (state == CountingIn && GetState() != CountingIn && m_timeManager != nullptr)
        m_timeManager->StartCountIn();
    m_state.store(state, std::memory_order_release);
    return Ok;
}

Result Transport::EndCountIn()
{
    std::int32_t expected = CountingIn;
    // Only a CountingIn state becomes Running, but listeners hear CountInEnded in every case.
    m_state.compare_exchange_strong(expected, Running, std::memory_order_acq_rel);
    notify([](ITransport::Listener& l) { l.CountInEnded(); });
    return Ok;
}

Result Transport::Stop(bool)
{
    // The exchange lets exactly one caller see the change away from Stopped, so repeated stops
    // tell listeners only once.
    if (m_state.exchange(Stopped, std::memory_order_acq_rel) == Stopped)
        return Ok;
    notify([](ITransport::Listener& l) { l.TransportStop(); });
    m_hostStarted.store(false);
    return Ok;
}

Result Transport::Pause()
{
    // Acts as a toggle: from Stopped it starts; otherwise it stops and keeps the timeline clock as
    // the position to resume from.
    if (GetState() == Stopped)
        return Start(false);
    const Result r = Stop(false);
    if (r != Ok)
        return r;
    if (m_timeManager != nullptr)
        m_position.Store(m_timeManager->GetTimelineClockTime());
    return Ok;
}

//==============================================================================
Result Transport::Snap(const Time& t)
{
    // Unlike Seek, this stores the position at once even while running, and it always snaps.
    Time position(t);
    if (m_timeManager != nullptr)
        m_timeManager->SnapToGrid(&position);
    position = toSamples(position);
    m_position.Store(position);
    notify([&](ITransport::Listener& l) { l.SnapTransportTime(position); });
    return Ok;
}

Result Transport::Seek(const Time& t, bool snap, bool force)
{
    Time target(t);
    if (snap)
    {
        if (m_timeManager != nullptr)
            m_timeManager->SnapToGrid(&target);
        target = toSamples(target);
    }

    // With force set, a running transport is repositioned immediately instead of waiting for the
    // next buffer.
    if (!force && GetState() == Running)
    {
        // Applied by the audio thread at the start of the next buffer.
        m_pendingSeek.store(toSamples(target).GetValue());
        return Ok;
    }

    m_position.Store(target);
    notify([&](ITransport::Listener& l) { l.SetTransportTime(target); });
    // An immediate seek discards any seek still waiting.
    m_pendingSeek.store(-1.0);
    return Ok;
}

Result Transport::ApplyPendingSeek()
{
    double pending = m_pendingSeek.load();
    if (pending < 0.0)
        return Ok;
    const Time target = Time::SamplesValue(pending);
    m_position.Store(target);
    notify([&](ITransport::Listener& l) { l.SetTransportTime(target); });
    // Consumes only the seek it applied: one requested meanwhile from
    // another thread stays for the next buffer.
    m_pendingSeek.compare_exchange_strong(pending, -1.0);
    return Ok;
}

Result Transport::GetPosition(long long* samples)
{
    if (samples == nullptr)
        return InvalidArgument;
    // The time manager's timeline clock is preferred over the stored position; fractions of a
    // sample are truncated.
    const Time timeline = m_timeManager != nullptr ? m_timeManager->GetTimelineClockTime() : m_position.Load();
    *samples = toSamples(timeline).GetTruncated();
    return Ok;
}

Time Transport::GetLastSeekPosition(bool pending)
{
    // Gives -1 samples when no seek is pending.
    if (pending)
        return Time::SamplesValue(m_pendingSeek.load());
    return m_position.Load();
}

//==============================================================================
Result Transport::AdvanceClock(const Time&)
{
    const Time autoStop = m_autoStop.Load();
    // Applies only to a positive auto-stop time. Because Stop has already set Stopped, the
    // following Seek takes effect at once.
    if (GetState() == Running && m_timeManager != nullptr && m_timeManager->GetTimelineClockTime() > autoStop
        && autoStop.GetTruncated() > 0)
    {
        const Result r = Stop(true);
        Seek(m_position.Load(), true, false);
        return r;
    }
    return Ok;
}

Result Transport::SetAudioEnd(const Time& t)
{
    m_audioEnd.Store(toSamples(t));
    return Ok;
}

Result Transport::SetLoopStartTime(const Time& t)
{
    m_loopStart.Store(t);
    // If the start reaches the end, the end moves one measure later with the same beat and tick.
    // For example, a start at 5|2|0 gives an end of 6|2|0. If the start has no MBT form, the end
    // stays.
    if (toSamples(t) >= toSamples(m_loopEnd.Load()))
    {
        const Time start = toMBT(t);
        if (start.IsMBT())
        {
            MeasureBeatTick m = start.GetMeasureBeatTick();
            m.SetMeasures(unsigned(m.GetMeasures()) + 1);
            m_loopEnd.Store(Time(m));
        }
    }
    return Ok;
}

Result Transport::SetLoopEndTime(const Time& t)
{
    m_loopEnd.Store(t);
    if (toSamples(t) <= toSamples(m_loopStart.Load()))
    {
        const Time end = toMBT(t);
        if (end.IsMBT())
        {
            MeasureBeatTick m = end.GetMeasureBeatTick();
            const auto measure = unsigned(m.GetMeasures());
            // An end in measure 0 or 1 leaves no earlier measure, so the start goes to sample 0.
            // Otherwise the start becomes the same beat one measure before the end.
            if (measure < 2)
            {
                m_loopStart.Store(Time::Samples(0));
            }
            else
            {
                m.SetMeasures(measure - 1);
                m_loopStart.Store(Time(m));
            }
        }
    }
    return Ok;
}

Result Transport::ToggleLoop()
{
    // On failure the compare-exchange reloads the current value, so a change made by another
    // thread between the load and the swap is still flipped correctly.
    bool looping = m_looping.load();
    while (!m_looping.compare_exchange_weak(looping, !looping))
    {
    }
    return Ok;
}

Result Transport::SetIsLooping(bool looping)
{
    m_looping.store(looping);
    return Ok;
}

Result Transport::SetAutoStop(const Time& t)
{
    m_autoStop.Store(toSamples(t));
    m_autoStopSet.store(true);
    return Ok;
}

Time Transport::GetAutoStop()
{
    // Without an auto-stop time of its own, playback ends with the audio.
    if (!m_autoStopSet.load())
        return m_audioEnd.Load();
    return m_autoStop.Load();
}

Result Transport::ClearAutoStop()
{
    m_autoStopSet.store(false);
    // After clearing, the auto-stop equals the audio end, so TimelineFromSampleTime folds against
    // the audio end.
    m_autoStop.Store(m_audioEnd.Load());
    return Ok;
}

Result Transport::SetRtzOnStop()
{
    m_returnToZero.store(true);
    return Ok;
}

Time Transport::TimelineFromSampleTime(const Time& t)
{
    const Time position = m_position.Load();
    Time result = t + position;
    const Time autoStop = m_autoStop.Load();
    // Example: position 100, auto-stop 1000 and t 2000 give a result of 2100 and a span of 900.
    // Then spans = ceil(1100/900) = 2, so the result is 2100 - 1800 = 300. The guard loop only
    // absorbs floating-point rounding. A span of zero or less leaves the result unfolded.
    if (autoStop.GetTruncated() != -1 && result > autoStop)
    {
        // Folds the time back by whole spans of (auto-stop - position) until
        // it is at or before the auto-stop time, in one step.
        const Time span = autoStop - position;
        if (span > Time::Samples(0))
        {
            const double spans = std::ceil((result.GetValue() - autoStop.GetValue()) / span.GetValue());
            result -= Time::SamplesValue(spans * span.GetValue());
            for (int guard = 0; guard < 2 && result > autoStop; ++guard)
                result -= span;
        }
    }
    return result;
}
} // namespace td
