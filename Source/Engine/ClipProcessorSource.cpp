#include "Engine/ClipProcessorSource.h"

#include "Engine/IEngine.h"
#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace td
{
namespace
{
// Holds the clip list's lock taken with TryLockForPlayback.
class PlaybackLockGuard
{
public:
    explicit PlaybackLockGuard(const AudioClipVector& clips) noexcept : m_clips(clips) {}
    ~PlaybackLockGuard() { m_clips.UnlockAfterPlayback(); }
    PlaybackLockGuard(const PlaybackLockGuard&) = delete;
    PlaybackLockGuard& operator=(const PlaybackLockGuard&) = delete;

private:
    const AudioClipVector& m_clips;
};

unsigned MeasureOf(const MeasureBeatTick& m) noexcept
{
    return static_cast<unsigned>(m.GetMeasures() & 0xFFFFFFFFull);
}
} // namespace

ClipProcessorSource::ClipProcessorSource(IEngine* engine) : ProcessorSource(engine) {}

ClipProcessorSource::~ClipProcessorSource()
{
    if (m_listeningTo != nullptr)
        m_listeningTo->RemoveListener(this);
}

Result ClipProcessorSource::Initialize()
{
    ProcessorSource::Initialize();
    IEngine* engine = GetEngine();
    ITransport* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    if (transport != nullptr && m_listeningTo == nullptr)
    {
        m_listeningTo = transport;
        transport->AddListener(this);
    }
    return Ok;
}

Result ClipProcessorSource::Finalize()
{
    ProcessorSource::Finalize();
    if (ITransport* transport = m_listeningTo)
    {
        m_listeningTo = nullptr;
        transport->RemoveListener(this);
    }
    return Ok;
}

//==============================================================================
// Read-ahead while stopped

long long ClipProcessorSource::StartPosition(ITimeManager& tm, ITransport& transport) const
{
    // Stopped, the sample clock runs on while the timeline stands: a start
    // plays from the transport's position, folded into the loop as a
    // playing buffer would be.
    long long e = tm.ToSamples(transport.GetLastSeekPosition(false)).GetTruncated();
    const long long ls = tm.ToSamples(m_loopStart.Load()).GetTruncated();
    const long long le = tm.ToSamples(m_loopEnd.Load()).GetTruncated();
    if (m_loop.load() && le > ls && e > le)
        e = (e - le) % (le - ls) + ls;
    return e;
}

void ClipProcessorSource::HintStoppedClips(AudioClipVector& clips, ITimeManager& tm, long long e) const
{
    // The list lock is held by the caller. Clips that are busy are left to
    // the next look.
    const long long horizon = static_cast<long long>(m_formatRate) * 2;
    const int numClips = clips.GetNumClips();
    for (int k = 0; k < numClips; ++k)
    {
        AudioClip* clip = clips.GetClip(static_cast<unsigned>(k));
        if (clip == nullptr || !clip->TryLockClip())
            continue;
        std::unique_lock<std::recursive_mutex> clipLock(clip->GetClipLock(), std::adopt_lock);
        if (clip->GetNumRegions() > 0 && tm.ToSamples(clip->GetEarliestSample()).GetTruncated() <= e + horizon
            && tm.ToSamples(clip->GetLastSample()).GetTruncated() >= e)
            clip->HintPlayback(e, e, false);
    }
}

void ClipProcessorSource::PrimeForStart()
{
    // Names to the read-ahead readers what a start from the transport's
    // position reads first, as soon as that position is known: a start may
    // come before the engine pulls again. Only while stopped (while playing
    // the audio thread does this itself); locks are only tried, as this may
    // run on the audio thread.
    IEngine* engine = GetEngine();
    ITimeManager* tm = engine != nullptr ? engine->GetTimeManager() : nullptr;
    ITransport* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    AudioClipVector* clips = GetAudioClips();
    if (!m_primesOnTransport || tm == nullptr || transport == nullptr || clips == nullptr || !engine->ReadsAhead()
        || transport->IsRunning()
        || transport->IsCountingIn())
        return;
    if (!clips->TryLockForPlayback())
        return;
    PlaybackLockGuard listLock(*clips);
    HintStoppedClips(*clips, *tm, StartPosition(*tm, *transport));
}

void ClipProcessorSource::SetTransportTime(const Time&)
{
    PrimeForStart();
}

void ClipProcessorSource::SnapTransportTime(const Time&)
{
    PrimeForStart();
}

void ClipProcessorSource::TransportStart()
{
    PrimeForStart();
}

//==============================================================================
// Format and binding (message thread, or under the stream lock)

Result ClipProcessorSource::SetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;

    const int block = std::max(0, format->m_blockSize);
    const int outputs = format->GetNumOutputChannels();
    // Room for every file layout played (up to kMaxFileChannels channels)
    // at the announced block size; ReadRegion reshapes the buffer within it.
    const int channelCapacity = std::max(kMaxFileChannels, outputs);
    m_temp.setSize(channelCapacity, block, false, true, true);
    m_temp.setSize(outputs, block, false, false, true);
    m_sliceCapacity = block;

    ProcessorSource::SetAudioFormat(format);

    const double rate = format->m_sampleRate;
    const bool usable = rate > 0.0 && std::isfinite(rate) && rate < 2147483647.0;
    m_formatRate = usable ? rate : 0.0;
    m_sampleRate = usable ? static_cast<int>(rate) : 0;
    // 3 ms, rounded to the nearest integer with halves to even.
    m_fadeLength = usable ? static_cast<int>(std::nearbyint(rate * 0.003)) : 0;

    if (auto* clips = GetAudioClips(); clips != nullptr && usable)
        clips->SetPlaybackFormat(m_formatRate, m_sliceCapacity);
    return Ok;
}

void ClipProcessorSource::SetAudioClips(AudioClipVector* clips)
{
    if (clips != nullptr && m_formatRate > 0.0)
        clips->SetPlaybackFormat(m_formatRate, m_sliceCapacity);
    m_clips.store(clips, std::memory_order_release);
}

//==============================================================================
// Loop range (message thread)

void ClipProcessorSource::SetIsLoop(bool loop, long long n)
{
    m_loop.store(loop);
    if (n < 0)
    {
        if (auto* clips = GetAudioClips())
        {
            m_loopEnd.Store(Time::Samples(clips->GetLastSample()));
            m_loopStart.Store(Time::Samples(clips->GetEarliestSample()));
        }
        return;
    }
    m_loopStart.Store(Time::Samples(0LL));
    m_loopEnd.Store(Time::Samples(n));
}

void ClipProcessorSource::ToggleLoop()
{
    m_loop.store(!m_loop.load());
    SetLoopStart(GetLoopStart());
    SetLoopEnd(GetLoopEnd());
}

void ClipProcessorSource::SetLoopStart(const Time& t)
{
    m_loopStart.Store(t);
    IEngine* engine = GetEngine();
    ITimeManager* tm = engine != nullptr ? engine->GetTimeManager() : nullptr;
    if (tm == nullptr)
        return;
    if (tm->ToSamples(t).GetTruncated() >= tm->ToSamples(m_loopEnd.Load()).GetTruncated())
    {
        // The end moves to one measure after the start.
        MeasureBeatTick m = tm->ToMBT(t).GetMeasureBeatTick();
        m.SetMeasures(MeasureOf(m) + 1);
        m_loopEnd.Store(Time(m));
    }
}

void ClipProcessorSource::SetLoopEnd(const Time& t)
{
    m_loopEnd.Store(t);
    IEngine* engine = GetEngine();
    ITimeManager* tm = engine != nullptr ? engine->GetTimeManager() : nullptr;
    if (tm == nullptr)
        return;
    if (tm->ToSamples(m_loopStart.Load()).GetTruncated() < tm->ToSamples(t).GetTruncated())
        return;

    // The start moves to one measure before the end (not before 1:1:0).
    MeasureBeatTick m = tm->ToMBT(t).GetMeasureBeatTick();
    if (MeasureOf(m) < 2)
        m = MeasureBeatTick(1, 1, 0);
    else
        m.SetMeasures(MeasureOf(m) - 1);
    m_loopStart.Store(Time(m));
    if (tm->ToSamples(Time(m)).GetTruncated() == tm->ToSamples(t).GetTruncated())
    {
        m.SetMeasures(2);
        m_loopEnd.Store(Time(m));
    }
}

//==============================================================================
// Rendering (audio thread)

void ClipProcessorSource::WriteRegion(const juce::AudioBuffer<float>& source, int offset, int count,
                                      juce::AudioBuffer<float>& destination, int destinationStart, bool replace) const
{
    const int t = source.getNumChannels();
    const int b = destination.getNumChannels();
    if (count <= 0 || t < 1 || b < 1)
        return;

    if (t == b || t == 1)
    {
        // Same layout, or a mono file on every output channel.
        for (int ch = 0; ch < b; ++ch)
        {
            const int from = t == 1 ? 0 : ch;
            if (replace)
            {
                if (source.hasBeenCleared())
                    destination.clear(ch, destinationStart, count);
                else
                    destination.copyFrom(ch, destinationStart, source, from, offset, count);
            }
            else if (!source.hasBeenCleared())
            {
                destination.addFrom(ch, destinationStart, source, from, offset, count);
            }
        }
        return;
    }

    if (b == 1)
    {
        // The average of the file's channels on the one output channel.
        const float gain = 1.0f / static_cast<float>(t);
        if (source.hasBeenCleared())
        {
            if (replace)
                destination.clear(0, destinationStart, count);
            return;
        }
        int first = 0;
        if (replace)
        {
            destination.copyFrom(0, destinationStart, source.getReadPointer(0, offset), count, gain);
            first = 1;
        }
        for (int ch = first; ch < t; ++ch)
            destination.addFrom(0, destinationStart, source, ch, offset, count, gain);
    }
    // Any other pairing of channel counts plays nothing.
}

Result ClipProcessorSource::Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    if ((flags & RenderAudio) == 0)
        return Ok;
    if (!buffer.hasBeenCleared())
        buffer.clear();

    IEngine* engine = GetEngine();
    ITimeManager* tm = engine != nullptr ? engine->GetTimeManager() : nullptr;
    ITransport* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    if (tm == nullptr || transport == nullptr)
        return Ok;

    const long long ls = tm->ToSamples(m_loopStart.Load()).GetTruncated();
    const long long le = tm->ToSamples(m_loopEnd.Load()).GetTruncated();
    long long e = tm->ToSamples(transport->TimelineFromSampleTime(time)).GetTruncated();
    // An empty or inverted loop range plays as not looping: every step
    // below then advances and nothing divides by zero.
    const bool looping = m_loop.load() && le > ls;
    if (looping && e > le)
        e = (e - le) % (le - ls) + ls;
    // Stopped, nothing plays: what a start reads first is read ahead.
    if (!transport->IsRunning() && !transport->IsCountingIn())
        e = StartPosition(*tm, *transport);
    return RenderClips(e, looping, ls, le, flags, buffer, 0, buffer.getNumSamples());
}

Result ClipProcessorSource::RenderClips(long long e, bool looping, long long ls, long long le, int& flags,
                                        juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    IEngine* engine = GetEngine();
    ITimeManager* tm = engine != nullptr ? engine->GetTimeManager() : nullptr;
    ITransport* transport = engine != nullptr ? engine->GetTransport() : nullptr;
    if (tm == nullptr || transport == nullptr)
        return Ok;
    if (looping && le <= ls)
        looping = false;
    startSample = std::clamp(startSample, 0, buffer.getNumSamples());
    numSamples = std::clamp(numSamples, 0, buffer.getNumSamples() - startSample);

    AudioClipVector* clips = GetAudioClips();
    if (clips == nullptr || m_mute.load() || m_sliceCapacity < 1)
        return Ok;
    if (!clips->TryLockForPlayback())
        return Ok; // the list is being changed: silence for this buffer
    PlaybackLockGuard listLock(*clips);

    const long long last = tm->ToSamples(clips->GetLastTimeLocked()).GetTruncated();
    const bool plays = (transport->IsRunning() && last > 0 && (e < last || looping))
                       || (transport->IsCountingIn() && m_playDuringCountIn.load());
    // Live: files are read from what was read ahead, never from the disk.
    const bool fromMemory = engine->ReadsAhead() && (flags & RenderOffline) == 0;
    const int numClips = clips->GetNumClipsLocked();
    // How far ahead a clip not yet reached is named to its reader.
    const long long horizon = static_cast<long long>(m_formatRate) * 2;
    if (!plays)
    {
        // What a start from here will read first is read ahead meanwhile.
        if (fromMemory)
            HintStoppedClips(*clips, *tm, e);
        return Ok;
    }

    const bool replace = m_outputMode.load() == Replace;
    const int total = numSamples;
    const int outputs = buffer.getNumChannels();
    int done = 0;
    while (done < total)
    {
        // A span never passes the block size the buffers were made for, nor
        // the loop end (the last sample played).
        long long l = std::min<long long>(total - done, m_sliceCapacity);
        if (looping)
            l = std::min<long long>(l, le + 1 - e);
        if (l < 1)
            break;
        long long m = e + l;

        for (int k = 0; k < numClips; ++k)
        {
            AudioClip* clip = clips->GetClipLocked(static_cast<unsigned>(k));
            if (clip == nullptr || !clip->TryLockClip())
                continue; // busy: nothing of this clip for this span
            std::unique_lock<std::recursive_mutex> clipLock(clip->GetClipLock(), std::adopt_lock);

            const int regions = clip->GetNumRegionsLocked();
            const int channels = static_cast<int>(clip->GetNumChannels());
            if (regions < 1 || channels < 1 || channels > kMaxFileChannels)
                continue;
            if (!(channels == outputs || channels == 1 || outputs == 1))
                continue; // a layout that plays nothing
            const long long clipStart = tm->ToSamples(clip->GetEarliestSampleLocked()).GetTruncated();
            if (clipStart > m || tm->ToSamples(clip->GetLastSampleLocked()).GetTruncated() < e)
            {
                if (fromMemory && clipStart > m && clipStart <= m + horizon)
                    clip->HintPlayback(e, m, true); // its first region is read ahead
                continue;
            }
            if (fromMemory)
            {
                // Near the loop's end the jump back is what comes next.
                if (looping && le - m <= horizon)
                    clip->HintJumpTo(ls);
                else
                    clip->HintPlayback(e, m, true);
            }

            // Only the regions near the span, in list order: the others
            // would deliver nothing.
            int candidates = 0;
            const int* near = clip->FindRegionsNear(e, l, candidates);
            for (int j = 0; j < candidates; ++j)
            {
                const int r = near != nullptr ? near[j] : j;
                int offset = -1;
                int produced = 0;
                if (clip->ReadRegionLocked(r, Time::Samples(e), l, m_temp, offset, m_sampleRate, m_fadeLength,
                                           &produced, fromMemory)
                    == Unavailable)
                    m_missedReads.fetch_add(1, std::memory_order_relaxed);
                if (offset < 0 || produced <= 0)
                    continue;
                flags &= ~RenderSilent;
                WriteRegion(m_temp, offset, produced, buffer, startSample + done + offset, replace);
            }
        }

        if (looping && m > le)
            m = (m - le) % (le - ls) + ls;
        done += static_cast<int>(l);
        e = m;
    }
    return Ok;
}
} // namespace td
