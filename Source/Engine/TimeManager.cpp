/*
 * Implements the engine clock declared in TimeManager.h. Static conversions move a time between
 * samples, seconds and measure|beat|tick at a given rate and tempo signature, and member versions
 * fill in the session rate and current signature. Tempo and time signature live in atomics, and
 * each change recomputes the cached seconds per beat and tells listeners the new tempo signature.
 * Initialize registers the manager with the engine and its transport and publishes their pointers
 * for the audio thread; until then Tick takes the path with no transport. Tick, called once per
 * buffer, splits the buffer at the count-in end and the loop end, ticks listeners once per part
 * and advances both clocks. EngineStarting and EngineStopped move the timeline clock between
 * samples and seconds.
 */
#include "Engine/TimeManager.h"

#include "Engine/IEngineOwner.h"

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
// Rate used by every conversion when no engine is attached or the engine reports a rate that is
// not positive, so the conversions never divide by zero.
constexpr double kDefaultSampleRate = 44100.0;

// The sum of two converted operands; an Unknown operand counts as nothing,
// so the result keeps the unit of the known one.
Time sumOfConverted(const Time& convertedB, const Time& convertedA) noexcept
{
    // Operands arrive as b, then a. An Unknown a holds 0.0, so b + a returns b unchanged, and the
    // result keeps b's format.
    if (convertedB.IsUnknown())
        return convertedA;
    return convertedB + convertedA;
}
} // namespace

// The time signature is packed into one 64-bit atomic. The count-in end starts at 1|1|0, which is
// a count-in of zero measures.
TimeManager::TimeManager(std::recursive_mutex* listenerLock)
    : m_timeSignature(packSignature(TimeSignature())),
      m_countInEnd(MeasureBeatTick(1, 1, 0).GetWord()),
      m_listenerLock(listenerLock)
{
    // Fills the cached seconds per beat from the default tempo and signature, so GetSecondsPerBeat
    // has a value before any change.
    recomputeSecondsPerBeat();
}

TimeManager::~TimeManager() = default;

//==============================================================================
int TimeManager::RoundToInt32(double x) noexcept
{
    // NaN and infinities give 0 rather than reaching a cast whose result would be undefined.
    if (!std::isfinite(x))
        return 0;
    // Ties to even, whatever rounding mode the host left the thread in.
    const double lower = std::floor(x);
    // Examples: 2.5 has lower 2 and fraction 0.5, and 2 is even, so it gives 2. 3.5 gives 4. For
    // -2.5, lower is -3 and fmod(-3, 2) is -1, so the result is -2.
    const double fraction = x - lower;
    double rounded = lower;
    if (fraction > 0.5)
        rounded = lower + 1.0;
    else if (fraction == 0.5)
        rounded = std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
    // Within the 32-bit range (every position of the audio path) the low 32
    // bits are the value itself.
    if (rounded >= -2147483648.0 && rounded < 2147483648.0)
        return static_cast<int>(rounded);
    // Keep the low 32 bits, as a signed value.
    double low = std::fmod(rounded, 4294967296.0);
    // fmod keeps the sign of rounded, so a negative remainder is lifted into 0..2^32-1. For
    // example, -4294967301 gives -5, then 4294967291, which reads as int32 -5.
    if (low < 0.0)
        low += 4294967296.0;
    return int(std::int32_t(std::uint32_t(low)));
}

Time TimeManager::ConvertToSamples(const Time& t, double rate, const TempoSignature& tempo) noexcept
{
    switch (t.GetFormat())
    {
        case Time::TimeFormat::Samples:
            return t;
        case Time::TimeFormat::MBT:
        {
            // The tick count is taken from 1|1|0 under the tempo's own time signature.
            const long long ticks =
                t.GetMeasureBeatTick().GetCombinedTickCount(tempo.GetTimeSignature(), kPulsesPerQuarter);
            // Tempo counts quarter notes per minute. At 48000 Hz and 120, one quarter note's worth
            // of ticks (kPulsesPerQuarter) becomes 48000 * 60 / 120 = 24000 samples.
            const double samplesPerTick = (rate * 60.0) / (double(kPulsesPerQuarter) * tempo.GetTempo());
            return Time::Samples((long long) RoundToInt32(double(ticks) * samplesPerTick));
        }
        case Time::TimeFormat::Seconds:
            // Seconds need only the rate: 1.5 s at 44100 Hz gives 66150 samples.
            return Time::Samples((long long) RoundToInt32(rate * t.GetValue()));
        case Time::TimeFormat::Unknown:
        default:
            return Time::Unknown();
    }
}

Time TimeManager::ConvertToSeconds(const Time& t, double rate, const TempoSignature& tempo) noexcept
{
    switch (t.GetFormat())
    {
        case Time::TimeFormat::Seconds:
            return t;
        case Time::TimeFormat::Samples:
            // Uses the truncated sample count, so the fraction of a value from SamplesValue is
            // dropped.
            return Time::Seconds(double(t.GetTruncated()) / rate);
        case Time::TimeFormat::MBT:
            // An MBT time goes through a whole-sample position first, so the seconds it gives are
            // always a whole number of samples at this rate.
            return ConvertToSeconds(Time::Samples(ConvertToSamples(t, rate, tempo).GetTruncated()), rate, tempo);
        case Time::TimeFormat::Unknown:
        default:
            return Time::Unknown();
    }
}

Time TimeManager::ConvertToMBT(const Time& t, double rate, const TempoSignature& tempo) noexcept
{
    switch (t.GetFormat())
    {
        case Time::TimeFormat::MBT:
            return t;
        case Time::TimeFormat::Samples:
        {
            // The inverse of samples per tick in ConvertToSamples. The tick count is rounded half
            // to even, then split into measure, beat and tick under the tempo's signature.
            const double ticksPerSample = (double(kPulsesPerQuarter) * tempo.GetTempo()) / (rate * 60.0);
            const int ticks = RoundToInt32(double(t.GetTruncated()) * ticksPerSample);
            MeasureBeatTick mbt;
            mbt.SetCombinedTickCount(ticks, tempo.GetTimeSignature(), kPulsesPerQuarter);
            return Time(mbt);
        }
        case Time::TimeFormat::Seconds:
            // Seconds go through rounded samples, so two times inside the same sample give the
            // same MBT.
            return ConvertToMBT(ConvertToSamples(t, rate, tempo), rate, tempo);
        case Time::TimeFormat::Unknown:
        default:
            return Time::Unknown();
    }
}

//==============================================================================
Result TimeManager::Initialize(IEngineOwner* controller)
{
    // A null controller fails and leaves every stored pointer unset.
    if (controller == nullptr)
        return Failed;
    m_controller.store(controller);
    IEngine* engine = controller->GetEngineController();
    ITransport* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    // These release stores pair with the acquire loads in transport() and GetSessionSampleRate,
    // which run on the audio thread.
    m_engine.store(engine, std::memory_order_release);
    m_transport.store(transport, std::memory_order_release);
    if (engine != nullptr)
        engine->AddListener(this);
    if (transport != nullptr)
        transport->AddListener(this);
    recomputeSecondsPerBeat();
    return Ok;
}

Result TimeManager::Finalize()
{
    IEngineOwner* controller = m_controller.load();
    // Finds the engine through the controller again rather than through m_engine, and detaches
    // from whatever transport that engine returns now.
    IEngine* engine = controller != nullptr ? controller->GetEngineController() : nullptr;
    if (engine != nullptr)
    {
        engine->RemoveListener(this);
        if (ITransport* transport = engine->GetTransport())
            transport->RemoveListener(this);
    }
    return Ok;
}

// The timeline position is stored in samples at the current rate and tempo.
void TimeManager::SetTimelineClockTime(const Time& t) { m_timelineClock.SetTime(ToSamples(t)); }

juce::Time TimeManager::GetWallTimeOfLastBuffer()
{
    // Milliseconds stored by Tick at the start of each buffer; the value is 0 until the first
    // buffer.
    return juce::Time(m_wallTimeOfLastBuffer.load(std::memory_order_relaxed));
}

//==============================================================================
std::uint64_t TimeManager::packSignature(const TimeSignature& s) noexcept
{
    // Beats per measure go in the high 32 bits and the beat note in the low 32 bits, so the whole
    // signature is read with one atomic load and no lock.
    return (std::uint64_t(s.GetBeatsPerMeasure()) << 32) | std::uint64_t(s.GetBeatNote());
}

TimeSignature TimeManager::unpackSignature(std::uint64_t packed) noexcept
{
    return TimeSignature(std::uint32_t(packed >> 32), TimeSignature::NoteType(std::uint32_t(packed)));
}

TimeSignature TimeManager::GetTimeSignature()
{
    return unpackSignature(m_timeSignature.load(std::memory_order_relaxed));
}

TempoSignature TimeManager::GetTempoSignature()
{
    return TempoSignature(GetTimeSignature(), GetTempo());
}

void TimeManager::SetTimeSignature(const TimeSignature& signature)
{
    // The signature is stored before the recompute, so listeners notified afterwards read seconds
    // per beat that already match it.
    m_timeSignature.store(packSignature(signature), std::memory_order_relaxed);
    recomputeSecondsPerBeat();
    notifyTempoSignature();
}

void TimeManager::SetTempo(double tempo)
{
    // Only a try-lock, so a caller on the audio thread never blocks. m_pendingTempo keeps the most
    // recent accepted request.
    std::unique_lock<std::mutex> lock(m_tempoLock, std::try_to_lock);
    if (!lock.owns_lock())
        return; // busy: the change is dropped
    m_pendingTempo.store(tempo, std::memory_order_relaxed);
    lock.unlock();
    UpdateTempo();
}

void TimeManager::UpdateTempo()
{
    // A second concurrent caller returns at once instead of waiting.
    std::unique_lock<std::mutex> lock(m_tempoLock, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    const double pending = m_pendingTempo.load(std::memory_order_relaxed);
    // A tempo equal to the current one recomputes nothing and notifies no one.
    if (pending == m_tempo.load(std::memory_order_relaxed))
        return;
    m_tempo.store(pending, std::memory_order_relaxed);
    // The lock is released before notifying, so a listener that calls SetTempo during the
    // notification is not turned away by its own try-lock.
    lock.unlock();
    recomputeSecondsPerBeat();
    notifyTempoSignature();
}

void TimeManager::recomputeSecondsPerBeat() noexcept
{
    // Ticks per beat divided by ticks per second. At 120, ticksPerSecond is 2 * PPQ, so a beat
    // that spans one quarter note's ticks lasts 0.5 s.
    const double ticksPerBeat = GetTimeSignature().GetTicksPerBeat(kPulsesPerQuarter);
    const double ticksPerSecond = (double(kPulsesPerQuarter) * GetTempo()) / 60.0;
    m_secondsPerBeat.store(ticksPerBeat / ticksPerSecond, std::memory_order_relaxed);
}

Result TimeManager::GetSecondsPerBeat(double& secondsPerBeat)
{
    secondsPerBeat = m_secondsPerBeat.load(std::memory_order_relaxed);
    return Ok;
}

void TimeManager::notifyTempoSignature()
{
    // Built before the lock is taken. Listeners get a pointer to it that is valid only during
    // their call.
    const TempoSignature tempo = GetTempoSignature();
    // This is the engine's stream lock when one was given, so notifications never interleave with
    // Tick.
    std::lock_guard<std::recursive_mutex> lock(listenerLock());
    m_listeners.Call([&](ITimeManager::Listener& l) { l.TempoSignatureChanged(&tempo); });
}

double TimeManager::GetSessionSampleRate()
{
    // This acquire load pairs with the release store in Initialize.
    IEngine* engine = m_engine.load(std::memory_order_acquire);
    if (engine == nullptr || m_controller.load(std::memory_order_relaxed) == nullptr)
        return kDefaultSampleRate;
    const double rate = engine->GetStreamSampleRate();
    return rate > 0.0 ? rate : kDefaultSampleRate;
}

//==============================================================================
MeasureBeatTick TimeManager::GetCountIn() { return MeasureBeatTick(m_countInEnd.load()); }

void TimeManager::SetCountIn(short measures)
{
    // Negative counts count as zero. The end is measure count + 1, beat 1, so 2 gives 3|1|0, two
    // measures after 1|1|0.
    const unsigned count = measures > 0 ? unsigned(measures) : 0u;
    m_countInEnd.store(MeasureBeatTick(count + 1, 1, 0).GetWord());
}

void TimeManager::StartCountIn()
{
    // The length is fixed in samples at the tempo and rate in force at the start. Tick compares
    // the sample clock against it.
    const long long length = ToSamples(Time(GetCountIn())).GetTruncated();
    m_countInLength.store(std::max(0LL, length));
}

//==============================================================================
Time TimeManager::ToSamples(const Time& t)
{
    // Samples need no conversion and seconds no tempo (the audio path asks
    // for both many times per buffer).
    switch (t.GetFormat())
    {
        case Time::TimeFormat::Samples:
            return t;
        case Time::TimeFormat::Seconds:
            return ConvertToSamples(t, GetSessionSampleRate(), TempoSignature());
        default:
            return ConvertToSamples(t, GetSessionSampleRate(), GetTempoSignature());
    }
}

Time TimeManager::ToSeconds(const Time& t)
{
    return ConvertToSeconds(t, GetSessionSampleRate(), GetTempoSignature());
}

Time TimeManager::ToMBT(const Time& t) { return ConvertToMBT(t, GetSessionSampleRate(), GetTempoSignature()); }

Time TimeManager::ToSamples(const Time& a, const Time& b)
{
    const Time cb = ToSamples(b);
    const Time ca = ToSamples(a);
    return sumOfConverted(cb, ca);
}

Time TimeManager::ToSeconds(const Time& a, const Time& b)
{
    const Time cb = ToSeconds(b);
    const Time ca = ToSeconds(a);
    return sumOfConverted(cb, ca);
}

Time TimeManager::ToMBT(const Time& a, const Time& b)
{
    const Time cb = ToMBT(b);
    const Time ca = ToMBT(a);
    return sumOfConverted(cb, ca);
}

Time TimeManager::ToTicks(const Time&, const Time& b) { return b; }

// Compares in seconds but returns the chosen operand in its own unit. On a tie, b is returned;
// MinTime below behaves the same way.
Time TimeManager::MaxTime(const Time& a, const Time& b) { return ToSeconds(a) > ToSeconds(b) ? a : b; }

Time TimeManager::MinTime(const Time& a, const Time& b) { return ToSeconds(a) < ToSeconds(b) ? a : b; }

// Two times are equal when they land on the same sample, so 1.0 s and 44100 samples match at 44100
// Hz.
bool TimeManager::AreEqualTime(const Time& a, const Time& b) { return ToSamples(a) == ToSamples(b); }

//==============================================================================
void TimeManager::SnapToGrid(Time* t)
{
    // SnapMode::None and unknown modes leave t untouched.
    switch (GetSnapMode())
    {
        case SnapMode::Beat: SnapToBeat(t); break;
        case SnapMode::Measure: SnapToMeasure(t); break;
        case SnapMode::None:
        default: break;
    }
}

void TimeManager::SnapToBeat(Time* t)
{
    // A null or Unknown time is left as it is.
    if (t == nullptr || t->IsUnknown())
        return;
    const TimeSignature signature = GetTimeSignature();
    const unsigned ticksPerNote = TimeSignature::GetTicksPerNote(kPulsesPerQuarter, signature.GetBeatNote());
    // The snapped value is written back as MBT, so a time given in samples or seconds changes
    // format.
    MeasureBeatTick m = ToMBT(*t).GetMeasureBeatTick();
    // Ticks strictly above half a beat note round up; exactly half rounds down.
    if (m.GetTicks() > ticksPerNote / 2)
        m.SetBeats(m.GetBeats() + 1);
    m.SetTicks(0);
    // Carries into the next measure. In 4/4, 2|4 with more than half a beat of ticks becomes 2|5,
    // then 3|1|0.
    if (m.GetBeats() > signature.GetBeatsPerMeasure())
    {
        m.SetMeasures(unsigned(m.GetMeasures()) + 1);
        m.SetBeats(1);
    }
    t->SetMeasureBeatTick(m);
}

void TimeManager::SnapToMeasure(Time* t)
{
    if (t == nullptr || t->IsUnknown())
        return;
    const TimeSignature signature = GetTimeSignature();
    const unsigned ticksPerNote = TimeSignature::GetTicksPerNote(kPulsesPerQuarter, signature.GetBeatNote());
    MeasureBeatTick m = ToMBT(*t).GetMeasureBeatTick();
    MeasureBeatTick inMeasure = m;
    inMeasure.SetMeasures(1);
    // Setting the measure to 1 makes the combined count the number of ticks into the current
    // measure.
    const long long ticksIntoMeasure = inMeasure.GetCombinedTickCount(signature, kPulsesPerQuarter);
    const float halfMeasure = float(signature.GetBeatsPerMeasure() * ticksPerNote) * 0.5f;
    // Half a measure or more rounds up, ties included. In 4/4, 2|3|0 is exactly half, so it
    // becomes 3|1|0, while 2|2|0 becomes 2|1|0.
    if (float(ticksIntoMeasure) >= halfMeasure)
        m.SetMeasures(unsigned(m.GetMeasures()) + 1);
    m.SetBeats(1);
    m.SetTicks(0);
    t->SetMeasureBeatTick(m);
}

void TimeManager::SnapToMeasureStart(Time* t)
{
    if (t == nullptr || t->IsUnknown())
        return;
    // Always goes back to beat 1 of the current measure, however far into the measure t is.
    MeasureBeatTick m = ToMBT(*t).GetMeasureBeatTick();
    m.SetBeats(1);
    m.SetTicks(0);
    t->SetMeasureBeatTick(m);
}

//==============================================================================
void TimeManager::AddListener(ITimeManager::Listener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(listenerLock());
    // Null and duplicate listeners are ignored.
    if (listener == nullptr || m_listeners.Contains(listener))
        return;
    // A listener that joins while the clock runs gets ClockStarting first, so it matches listeners
    // that saw EngineStarting.
    if (m_clockRunning.load())
        listener->ClockStarting();
    m_listeners.Add(listener);
}

void TimeManager::RemoveListener(ITimeManager::Listener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(listenerLock());
    m_listeners.Remove(listener);
}

void TimeManager::tickListeners(Time& sampleTime, long long offset, long long length)
{
    // Parts of zero length are skipped, for example when a count-in ends exactly at the start of
    // the buffer.
    if (length <= 0)
        return;
    Time offsetTime = Time::Samples(offset);
    Time lengthTime = Time::Samples(length);
    // The offset and length are locals, valid only during OnTick.
    m_listeners.Call([&](ITimeManager::Listener& l) { l.OnTick(&sampleTime, &offsetTime, &lengthTime); });
}

void TimeManager::Tick(int numSamples)
{
    // The lock is held for the whole buffer, so the listener list cannot change between its parts.
    std::lock_guard<std::recursive_mutex> lock(listenerLock());
    m_wallTimeOfLastBuffer.store(juce::Time::currentTimeMillis(), std::memory_order_relaxed);

    // A negative sample count ticks nothing and moves neither clock.
    const long long n = std::max(0, numSamples);
    ITransport* const tr = transport();
    // With no transport there is no count-in or loop handling; only the sample clock advances.
    if (tr == nullptr)
    {
        Time s = m_sampleClock.GetTime();
        tickListeners(s, 0, n);
        m_sampleClock.AdvanceTime(Time::Samples(n));
        return;
    }

    // A seek made while running is applied at the start of the next buffer.
    if (tr->GetState() == ITransport::Running)
        tr->ApplyPendingSeek();

    Time s = m_sampleClock.GetTime();
    Time timeline = m_timelineClock.GetTime();
    long long offset = 0;
    long long length = n;
    const Time loopStart = ToSamples(tr->GetLoopStartTime());
    const Time loopEnd = ToSamples(tr->GetLoopEndTime());

    // End of the count-in inside this buffer: tick up to it, then start the
    // timeline from the sample clock's zero.
    if (tr->IsCountingIn())
    {
        // Example: count-in length 88200, elapsed 88000 and n 512 give a first part of 200
        // samples. The remaining 312 samples are ticked from the sample clock, which
        // SetTransportTime has reset to 0.
        const long long countInLength = m_countInLength.load();
        const long long elapsed = ToSamples(s).GetTruncated();
        if (elapsed + n >= countInLength)
        {
            const long long part = std::clamp(countInLength - elapsed, 0LL, n);
            tickListeners(s, 0, part);
            // Resets the timeline to its own position in samples and zeroes the sample clock.
            SetTransportTime(timeline);
            tr->EndCountIn();
            // s is read again because SetTransportTime has just zeroed the sample clock.
            s = m_sampleClock.GetTime();
            offset = part;
            length = n - offset;
        }
    }

    // Loop end inside the rest of this buffer: tick up to it and go on from
    // the loop start. A loop end that falls exactly on the end of the buffer
    // wraps too (the next buffer starts at the loop start); otherwise the
    // next buffer would begin on the loop end and never wrap. Not while
    // recording or following the host.
    const long long loopEndSamples = loopEnd.GetTruncated();
    if (!tr->IsCountingIn() && !m_isRecording.load() && loopEndSamples >= 2
        && tr->GetState() == ITransport::Running && tr->IsLooping() && !tr->GetHostStartedTransport())
    {
        const long long position = ToSamples(timeline).GetTruncated();
        const long long remaining = n - offset;
        // Example: timeline at 1000, 512 samples left and loop end 1200 give a 200-sample part.
        // The timeline then jumps to the loop start and the other 312 samples follow from there.
        if (double(position + remaining) >= loopEnd.GetValue() && double(position) < loopEnd.GetValue())
        {
            const long long part = std::clamp(loopEndSamples - position, 0LL, remaining);
            tickListeners(s, offset, part);
            SetTimelineClockTime(loopStart);
            timeline = m_timelineClock.GetTime();
            tr->Seek(timeline, false, true);
            // s is read again after the seek, so the last part ticks from the sample clock's
            // current value.
            s = m_sampleClock.GetTime();
            offset += part;
            length = n - offset;
        }
    }

    tickListeners(s, offset, length);
    // Only the final part's length is added here. The sample clock always advances; the timeline
    // advances only while the transport runs.
    m_sampleClock.AdvanceTime(Time::Samples(length));
    if (tr->GetState() == ITransport::Running)
        m_timelineClock.AdvanceTime(Time::Samples(length));
}

void TimeManager::EngineStarting()
{
    std::lock_guard<std::recursive_mutex> lock(listenerLock());
    // The stopped position, held in seconds, becomes samples at the rate of the stream now
    // starting.
    const Time position = ToSamples(m_timelineClock.GetTime());
    m_timelineClock.SetTime(position);
    if (ITransport* tr = transport())
        tr->Seek(position, true, false);
    // Set before notifying, so a listener added during or after the notification also gets
    // ClockStarting.
    m_clockRunning.store(true);
    m_listeners.Call([](ITimeManager::Listener& l) { l.ClockStarting(); });
}

void TimeManager::EngineStopped()
{
    std::lock_guard<std::recursive_mutex> lock(listenerLock());
    // Stored in seconds, so a restart at another sample rate lands on the same time.
    m_timelineClock.SetTime(ToSeconds(m_timelineClock.GetTime()));
    m_clockRunning.store(false);
    m_listeners.Call([](ITimeManager::Listener& l) { l.ClockStopping(); });
}

void TimeManager::SetTransportTime(const Time& t)
{
    m_timelineClock.SetTime(ToSamples(t));
    m_sampleClock.SetTime(Time::Samples(0));
}

// Does no snapping; it sets the time exactly as SetTransportTime does.
void TimeManager::SnapTransportTime(const Time& t) { SetTransportTime(t); }
} // namespace td
