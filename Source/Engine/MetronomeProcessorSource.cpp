/*
 * Loads five embedded sounds into a clip list, one clip per sound in the order of the Sound
 * indices. It lays one measure of regions across those clips, either clicks on every beat or a
 * drum pattern in 4/4. On each audio pass it replays that measure, starting again at the start of
 * every timeline measure. The tempo, beats, note and count-in parameters are pushed into the
 * engine's time manager from the audio-thread listener callback. Any parameter, format or
 * signature change only sets m_rebuild, and the next audio pass lays the measure out again. A
 * layout runs only when try-locks on the list and on every clip all succeed; otherwise it is
 * retried on a later audio pass.
 */
#include "Engine/MetronomeProcessorSource.h"

#include "Core/DebugLog.h"
#include "Engine/IEngine.h"
#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace td
{
namespace
{
// A sound compiled into the binary: where its bytes start and how many there are.
struct EmbeddedSound
{
    const char* data;
    int bytes;
};

// The sounds in the order of the clip list (MetronomeProcessorSource::Sound).
EmbeddedSound GetEmbeddedSound(int index)
{
    using namespace TDResources;
    // An index with no matching sound gives a null pointer and zero bytes.
    switch (index)
    {
        case MetronomeProcessorSource::StrongClick: return {strong_click_wav, strong_click_wavSize};
        case MetronomeProcessorSource::WeakClick: return {weak_click_wav, weak_click_wavSize};
        case MetronomeProcessorSource::Kick: return {kick_wav, kick_wavSize};
        case MetronomeProcessorSource::Snare: return {snare_wav, snare_wavSize};
        case MetronomeProcessorSource::Hat: return {hihat_wav, hihat_wavSize};
        default: return {nullptr, 0};
    }
}

// Try-locks the clip list and each clip for the layout; releases what it
// holds when it goes.
class LayoutLocks
{
public:
    // Takes the list lock first and, failing that, holds nothing. It then locks the clips in index
    // order and stops at the first clip that is null or busy, keeping the locks already taken for
    // the destructor to release.
    explicit LayoutLocks(AudioClipVector& clips) : m_clips(clips)
    {
        m_listHeld = m_clips.TryLockForPlayback();
        if (!m_listHeld)
            return;
        // No more clips than the held array has room for (one per sound).
        const int n = std::min(m_clips.GetNumClips(), static_cast<int>(m_held.size()));
        for (int i = 0; i < n; ++i)
        {
            AudioClip* clip = m_clips.GetClip(static_cast<unsigned>(i));
            if (clip == nullptr || !clip->TryLockClip())
                return;
            m_held[static_cast<size_t>(m_numHeld++)] = clip;
        }
        m_all = true;
    }

    ~LayoutLocks()
    {
        // Unlocks the clips in the reverse of the order they were locked, then the list.
        for (int i = m_numHeld; --i >= 0;)
            m_held[static_cast<size_t>(i)]->GetClipLock().unlock();
        if (m_listHeld)
            m_clips.UnlockAfterPlayback();
    }

    LayoutLocks(const LayoutLocks&) = delete;
    LayoutLocks& operator=(const LayoutLocks&) = delete;

    // True only when the list and every clip it tried were locked.
    bool HoldsAll() const noexcept { return m_all; }

private:
    AudioClipVector& m_clips;
    std::array<AudioClip*, MetronomeProcessorSource::NumSounds> m_held{};
    int m_numHeld = 0;
    bool m_listHeld = false;
    bool m_all = false;
};

// The sample position of a measure:beat:tick at the time manager's current tempo and signature,
// truncated to whole samples.
long long PositionOf(ITimeManager& tm, const MeasureBeatTick& m)
{
    return tm.ToSamples(Time(m)).GetTruncated();
}
} // namespace

//==============================================================================
MetronomeProcessorSource::MetronomeProcessorSource(IEngine* engine)
    : ClipProcessorSource(engine),
      m_engine(engine),
      m_clips(engine),
      m_on(std::make_unique<ProcessorParameterBool>(UPID{ParamSource::Processor, kOnId, 0},
                                                    ParameterInfo{"MetronomeOn", 0, 1, 0, 1})),
      m_style(std::make_unique<ProcessorParameterInt>(UPID{ParamSource::Processor, kStyleId, 0},
                                                      ParameterInfo{"MetronomeStyle", 1, 2, 1, 1})),
      m_volume(std::make_unique<ProcessorParameterDouble>(UPID{ParamSource::Processor, kVolumeId, 0},
                                                          ParameterInfo{"MetronomeVolume", 0, 2, 1, 0})),
      m_tempo(std::make_unique<ProcessorParameterDouble>(UPID{ParamSource::Processor, kTempoId, 0},
                                                         ParameterInfo{"Tempo", 20, 300, 95, 0.1})),
      m_beats(std::make_unique<ProcessorParameterInt>(UPID{ParamSource::Processor, kBeatsId, 0},
                                                      ParameterInfo{"TimeSigBeats", 1, 16, 4, 1})),
      m_note(std::make_unique<ProcessorParameterInt>(UPID{ParamSource::Processor, kNoteId, 0},
                                                     ParameterInfo{"Time Sig Note", 1, 4, 2, 1})),
      m_countIn(std::make_unique<ProcessorParameterInt>(UPID{ParamSource::Processor, kCountInId, 0},
                                                        ParameterInfo{"Count In", 0, 4, 0, 1})),
      m_loopStart(std::make_unique<ProcessorParameterInt>(UPID{ParamSource::Processor, kLoopStartId, 0},
                                                          ParameterInfo{"Loop Start", 0, 32, 1, 1})),
      m_loopEnd(std::make_unique<ProcessorParameterInt>(UPID{ParamSource::Processor, kLoopEndId, 0},
                                                        ParameterInfo{"Loop End", 0, 32, 5, 1}))
{
    // The sounds play on the metronome's own timeline.
    m_primesOnTransport = false;
    SetPlayDuringCountIn(true);

    // The processor's parameter list gets all nine parameters, and GetMetronomeParameter searches
    // it by id.
    for (ProcessorParameterBase* p : {static_cast<ProcessorParameterBase*>(m_on.get()),
                                      static_cast<ProcessorParameterBase*>(m_style.get()),
                                      static_cast<ProcessorParameterBase*>(m_volume.get()),
                                      static_cast<ProcessorParameterBase*>(m_tempo.get()),
                                      static_cast<ProcessorParameterBase*>(m_beats.get()),
                                      static_cast<ProcessorParameterBase*>(m_note.get()),
                                      static_cast<ProcessorParameterBase*>(m_countIn.get()),
                                      static_cast<ProcessorParameterBase*>(m_loopStart.get()),
                                      static_cast<ProcessorParameterBase*>(m_loopEnd.get())})
        AddProcessorParameter(p);

    // Only the four parameters that shape the time manager are heard on the audio thread;
    // parameterChanged turns them into time manager calls.
    m_tempo->AddAudioThreadListener(this);
    m_beats->AddAudioThreadListener(this);
    m_note->AddAudioThreadListener(this);
    m_countIn->AddAudioThreadListener(this);

    // The time manager starts from the defaults.
    for (ProcessorParameterBase* p : GetProcessorParameters())
        p->notifyAudioThreadListeners();

    // The sounds and the room for the largest measure are made with the
    // node, while the graph is built and nothing renders it: giving the
    // graph to the engine (under the stream lock) then only lays out one
    // measure, and the audio thread's layouts never grow a region list.
    AddMetronomeFiles();
    // Every clip reserves kMaxRegionsPerSound regions, which is as many as one layout adds to a
    // clip.
    for (int i = 0; i < m_clips.GetNumClips(); ++i)
        m_clips.GetClip(static_cast<unsigned>(i))->ReserveRegions(kMaxRegionsPerSound);
    // The clip source renders from this list; the destructor detaches it again before the clips
    // go.
    SetAudioClips(&m_clips);
    SetOutputMode(Mix);
}

MetronomeProcessorSource::~MetronomeProcessorSource()
{
    // Notifications stop and the listeners are removed before the parameters are deleted, so no
    // callback reaches a deleted parameter.
    StopParameterNotifications();
    SetAudioClips(nullptr);
    m_tempo->RemoveAudioThreadListener(this);
    m_beats->RemoveAudioThreadListener(this);
    m_note->RemoveAudioThreadListener(this);
    m_countIn->RemoveAudioThreadListener(this);
    m_loopEnd.reset();
    m_loopStart.reset();
    m_countIn.reset();
    m_note.reset();
    m_beats.reset();
    m_tempo.reset();
    m_volume.reset();
    m_style.reset();
    m_on.reset();
}

// A linear search of the parameter list by id, ignoring the source and index; null when no
// parameter matches.
ProcessorParameterBase* MetronomeProcessorSource::GetMetronomeParameter(std::int32_t id) const noexcept
{
    for (ProcessorParameterBase* p : GetProcessorParameters())
        if (p->getUPID().m_id == id)
            return p;
    return nullptr;
}

//==============================================================================
Result MetronomeProcessorSource::Initialize()
{
    ClipProcessorSource::Initialize();
    // The first layout; if the locks are busy it is left to the first audio pass.
    PositionRegionsInMeasure();
    m_initialised = true;
    return Ok;
}

Result MetronomeProcessorSource::Start()
{
    ClipProcessorSource::Start();
    // A fresh layout at each start, so the measure matches the tempo and signature in force.
    PositionRegionsInMeasure();
    return Ok;
}

Result MetronomeProcessorSource::Stop()
{
    ClipProcessorSource::Stop();
    return Ok;
}

Result MetronomeProcessorSource::Finalize()
{
    ClipProcessorSource::Finalize();
    return Ok;
}

Result MetronomeProcessorSource::SetTempoSignature(TempoSignature const* signature)
{
    const Result r = ClipProcessorSource::SetTempoSignature(signature);
    // No layout here; the next audio pass rebuilds it under the try-locks.
    m_rebuild.store(true);
    return r;
}

Result MetronomeProcessorSource::SetAudioFormat(AudioFormat* format)
{
    const Result r = ClipProcessorSource::SetAudioFormat(format);
    m_rebuild.store(true);
    return r;
}

Result MetronomeProcessorSource::SetPattern(Pattern pattern)
{
    // Takes effect at the next layout. A layout outside 4/4 stores Click back, so Drums must be
    // set again after returning to 4/4.
    m_pattern.store(static_cast<std::int32_t>(pattern));
    m_rebuild.store(true);
    return Ok;
}

bool MetronomeProcessorSource::GetMetronomeEnable() const { return m_on->getValue() > 0.5; }

Result MetronomeProcessorSource::Toggle() { return Ok; }

//==============================================================================
Result MetronomeProcessorSource::AddMetronomeFiles()
{
    juce::WavAudioFormat wav;
    Result result = Ok;
    // Clip i is sound i, which the layout relies on. An unreadable sound is still added (with a
    // null reader) so the indices stay aligned, and the result is then Failed.
    for (int i = 0; i < NumSounds; ++i)
    {
        const EmbeddedSound sound = GetEmbeddedSound(i);
        // The stream reads the embedded bytes in place.
        auto* stream = new juce::MemoryInputStream(sound.data, static_cast<size_t>(sound.bytes), false);
        // With the second argument true, JUCE deletes the stream if opening it fails; otherwise
        // the reader takes the stream over.
        AudioClip::FileReader reader(wav.createReaderFor(stream, true));
        if (reader == nullptr)
        {
            TD_DBG("MetronomeProcessorSource: the sound " << kSoundNames[i] << " cannot be read");
            result = Failed;
        }
        AddAudioResource(reader, kSoundNames[i]);
    }
    return result;
}

Result MetronomeProcessorSource::AddAudioResource(AudioClip::FileReader reader, const char* name)
{
    AudioClip clip(m_engine);
    // The clip is named after the sound and given its reader.
    clip.SetFileName(name);
    clip.SetReader(std::move(reader), false);
    m_clips.AddAudioClip(clip, false);
    return Ok;
}

void MetronomeProcessorSource::PositionRegionsInMeasure()
{
    // With no clips or no time manager nothing is laid out and m_rebuild stays as it was.
    if (m_clips.GetNumClips() == 0)
        return;
    ITimeManager* tm = m_engine != nullptr ? m_engine->GetTimeManager() : nullptr;
    if (tm == nullptr)
        return;
    // Try-locks only, so a layout on the audio thread never waits for the message thread.
    LayoutLocks locks(m_clips);
    if (!locks.HoldsAll())
    {
        m_rebuild.store(true); // busy: laid out at the next audio pass
        return;
    }
    LayOutLocked(*tm);
}

// Precondition: the list and every clip are locked. Each layout begins by emptying every clip of
// its regions.
void MetronomeProcessorSource::LayOutLocked(ITimeManager& tm)
{
    for (int i = 0; i < m_clips.GetNumClips(); ++i)
        m_clips.GetClip(static_cast<unsigned>(i))->ClearAllRegions();

    const TimeSignature signature = tm.GetTimeSignature();
    // The drum pattern only fits 4/4; any other signature falls back to clicks and keeps Click as
    // the stored pattern.
    if (signature != TimeSignature(4, TimeSignature::Note4))
        m_pattern.store(static_cast<std::int32_t>(Pattern::Click));

    // The beat count and step come from the node's own signature, while every position comes from
    // the time manager.
    TempoSignature nodeTempo;
    GetTempoSignature(&nodeTempo);
    const TimeSignature nodeSignature = nodeTempo.GetTimeSignature();
    const unsigned beats = nodeSignature.GetBeatsPerMeasure();

    // The loop length. For example, at 120 quarter notes a minute in 4/4 and 48 kHz, a measure
    // lasts 2 s, so if measure 1 begins at sample 0 this is 96000.
    const long long measureEnd = PositionOf(tm, MeasureBeatTick(2, 1, 0));
    const long long start = PositionOf(tm, MeasureBeatTick(1, 1, 0));

    // Adds a region of that sound's clip at the given position; a missing clip is skipped.
    auto add = [this](int sound, long long position) {
        if (AudioClip* clip = m_clips.GetClip(static_cast<unsigned>(sound)))
            clip->AddRegion(Time(position), Time::Samples(0), Time(-1LL));
    };

    switch (static_cast<Pattern>(m_pattern.load()))
    {
        case Pattern::Click:
        {
            add(StrongClick, start);
            // For 3 beats: a strong click on beat 1 and weak clicks on beats 2 and 3. The 255 cap
            // keeps b inside the beat field.
            for (unsigned b = 2; b <= beats && b <= 255; ++b)
                add(WeakClick, PositionOf(tm, MeasureBeatTick(1, b, 0)));
            break;
        }
        case Pattern::Drums:
        {
            add(Kick, start);
            // Eighth notes from the start up to and including the measure end.
            std::array<long long, kMaxRegionsPerSound> positions{};
            int count = 0;
            positions[static_cast<size_t>(count++)] = start;
            MeasureBeatTick t(1, 1, 0);
            // Without a valid beat note or beat count the tick arithmetic cannot step, so only the
            // start position is kept.
            const bool canStep = beats >= 1 && TimeSignature::IsValidNote(nodeSignature.GetBeatNote());
            // Besides the measure end, the array's size caps the loop and stops it from writing
            // past the array.
            while (canStep && count < kMaxRegionsPerSound && PositionOf(tm, t) < measureEnd)
            {
                const long long ticks = t.GetCombinedTickCount(nodeSignature, kPulsesPerQuarter) + 480;
                t.SetCombinedTickCount(ticks, nodeSignature, kPulsesPerQuarter);
                positions[static_cast<size_t>(count++)] = PositionOf(tm, t);
            }
            for (int i = 0; i < count; ++i)
                add(Hat, positions[static_cast<size_t>(i)]);
            // In 4/4 the nine eighth-note positions are indices 0 to 8. That puts kicks on beat 1,
            // on beat 3 and on the "and" of 3, and snares on beats 2 and 4.
            for (int i : {4, 5})
                if (i < count)
                    add(Kick, positions[static_cast<size_t>(i)]);
            for (int i : {2, 6})
                if (i < count)
                    add(Snare, positions[static_cast<size_t>(i)]);
            break;
        }
        default: break;
    }

    // m_rebuild is cleared only here, after a complete layout, so a deferred layout is retried.
    m_clips.RefreshSampleRange();
    SetIsLoop(true, measureEnd);
    m_rebuild.store(false);
    SetIsLoop(true);
}

//==============================================================================
Result MetronomeProcessorSource::Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    // The incoming flags decide whether to render, since Processor::Process may change flags.
    // RenderSoloSafe is added on every call, even when nothing is rendered.
    const int incoming = flags;
    Processor::Process(time, flags, buffer);
    flags |= RenderSoloSafe;

    // Rebuilds and rendering happen only in audio passes that are not offline.
    if ((incoming & RenderAudio) == 0 || (incoming & RenderOffline) != 0)
        return Ok;
    if (m_rebuild.load())
        PositionRegionsInMeasure();
    // When switched off the layout is still kept current, and the buffer stays as
    // Processor::Process left it.
    if (!m_on->getInternalValue())
        return Ok;

    const Result r = RenderMeasures(time, flags, buffer);
    // The volume (0 to 2) scales what was rendered.
    ApplyNodeGain(buffer, static_cast<float>(m_volume->getInternalValue()));
    return r;
}

Result MetronomeProcessorSource::RenderMeasures(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    if ((flags & RenderAudio) == 0)
        return Ok;
    // The clips are rendered into a cleared buffer.
    if (!buffer.hasBeenCleared())
        buffer.clear();
    ITimeManager* tm = m_engine != nullptr ? m_engine->GetTimeManager() : nullptr;
    ITransport* transport = m_engine != nullptr ? m_engine->GetTransport() : nullptr;
    if (tm == nullptr || transport == nullptr)
        return Ok;

    // The laid-out measure is played once per measure of the timeline, each
    // time from that measure's own start as the time manager places it: a
    // measure that is not a whole number of samples long then never makes
    // the clicks drift, however long the idea.
    long long e = tm->ToSamples(transport->TimelineFromSampleTime(time)).GetTruncated();
    // The buffer is split at measure boundaries. For example, with 96000-sample measures, e =
    // 95000 and 2048 samples, the first chunk covers 1000 samples from layout position 95000. The
    // next chunk covers 1048 samples from layout position 0 of the next measure.
    const int total = buffer.getNumSamples();
    int done = 0;
    Result r = Ok;
    while (done < total)
    {
        long long start = 0;
        long long end = 0;
        FindMeasureCached(*tm, e, start, end);
        // FindMeasure always returns e < end, so every chunk has at least one sample and the loop
        // advances.
        const int n = static_cast<int>(std::min<long long>(total - done, end - e));
        // Only the last chunk's result is returned.
        r = RenderClips(e - start, true, 0, end - start, flags, buffer, done, n);
        done += n;
        e += n;
    }
    return r;
}

void MetronomeProcessorSource::FindMeasureCached(ITimeManager& tm, long long e, long long& start, long long& end)
{
    const double tempo = tm.GetTempo();
    const double rate = tm.GetSessionSampleRate();
    const TimeSignature signature = tm.GetTimeSignature();
    MeasureCache& c = m_measure;
    // Consecutive buffers inside one measure reuse it, as long as the tempo, rate and signature
    // have not changed since it was found.
    if (c.valid && c.start <= e && e < c.end && c.tempo == tempo && c.rate == rate && c.signature == signature)
    {
        start = c.start;
        end = c.end;
        return;
    }
    FindMeasure(tm, e, start, end);
    c = MeasureCache{start, end, tempo, rate, signature, true};
}

void MetronomeProcessorSource::FindMeasure(ITimeManager& tm, long long e, long long& start, long long& end)
{
    auto measureStart = [&tm](unsigned measure) { return PositionOf(tm, MeasureBeatTick(measure, 1, 0)); };
    const long long first = measureStart(2);
    // Measure 2 starting at or before sample 0 leaves no usable measure length, so one span
    // starting at 0 and ending past e is used.
    if (first < 1)
    {
        // No measure length to speak of: play the layout as it lies.
        start = 0;
        end = std::max(e + 1, std::numeric_limits<long long>::max() / 2);
        return;
    }
    // Every position before measure 2, negative ones included, falls in measure 1, which is taken
    // to span from 0 to first.
    if (e < first)
    {
        start = 0;
        end = first;
        return;
    }
    // The measure the time manager puts the position in, corrected by one
    // where its rounding lands a sample before or after a measure start.
    const auto guess = tm.ToMBT(Time::Samples(e)).GetMeasureBeatTick().GetMeasures();
    // The upper bound leaves room for measure + 1 in an unsigned.
    unsigned measure = static_cast<unsigned>(std::clamp<std::uint64_t>(guess, 1, 0xFFFFFFFEull));
    start = measureStart(measure);
    // The guess lies one measure too late; step back one.
    if (start > e && measure > 1)
        start = measureStart(--measure);
    end = measureStart(measure + 1);
    // The guess lies one measure too early; step forward one.
    if (end <= e)
    {
        ++measure;
        start = end;
        end = measureStart(measure + 1);
    }
    // For example, with first = 96000 and a position the conversions cannot place, e = 200000
    // gives start 192000 and end 288000.
    if (!(start <= e && e < end))
    {
        // Beyond what the conversions carry: whole measures of the first
        // one's length.
        start = e - e % first;
        end = start + first;
    }
}

// Runs on the audio thread for the four listened parameters. Beat counts that are not finite or
// fall outside 1 to 255 are ignored. The note value is rounded to the nearest of 1 to 4 (half,
// quarter, eighth, sixteenth), and above 4.5 the current note stays. The count-in is rounded to
// the nearest integer.
void MetronomeProcessorSource::parameterChanged(UPID upid, double value)
{
    ITimeManager* tm = m_engine != nullptr ? m_engine->GetTimeManager() : nullptr;
    if (tm != nullptr && upid.m_source == ParamSource::Processor && upid.m_index == 0)
    {
        switch (upid.m_id)
        {
            case kTempoId: tm->SetTempo(value); break;
            case kBeatsId:
            {
                const TimeSignature current = tm->GetTimeSignature();
                if (std::isfinite(value) && value >= 1.0 && value < 256.0)
                    tm->SetTimeSignature(TimeSignature(static_cast<std::uint32_t>(value), current.GetBeatNote()));
                break;
            }
            case kNoteId:
            {
                const TimeSignature current = tm->GetTimeSignature();
                TimeSignature::NoteType note = current.GetBeatNote();
                if (value < 1.5)
                    note = TimeSignature::Note2;
                else if (value < 2.5)
                    note = TimeSignature::Note4;
                else if (value < 3.5)
                    note = TimeSignature::Note8;
                else if (value < 4.5)
                    note = TimeSignature::Note16;
                tm->SetTimeSignature(TimeSignature(current.GetBeatsPerMeasure(), note));
                break;
            }
            case kCountInId: tm->SetCountIn(static_cast<short>(std::lround(value))); break;
            default: break;
        }
    }
    // Every change, including one with no time manager, asks for a new layout.
    m_rebuild.store(true);
}
} // namespace td
