#pragma once

// The metronome node of an idea's processor graph. It lays out one measure
// of clicks (an accented first beat, plain clicks on the others) or of a drum
// pattern (kick, snare and hi-hat on eighth notes, 4/4 only) as regions of
// five embedded sounds, and plays that measure along the timeline through
// the clip player it derives from, mixing overlapping sounds: once per
// measure, each time from the measure's start as the time manager places it,
// so the clicks keep to the timeline even when a measure is not a whole
// number of samples long. It feeds the idea sink's second input and is heard
// while something is soloed.
//
// Its nine parameters carry the idea's metronome, tempo, time signature and
// count-in settings and two loop measures; the tempo, the time signature and
// the count-in reach the time manager through it, on the audio thread when
// the parameters are flushed.
//
// Threads: Process, parameterChanged and the layout they trigger run on the
// audio thread (under the engine's stream lock). The layout only tries the
// clip list's and the clips' locks (it waits for the next buffer when one is
// busy) and never allocates: the constructor gives every clip room for the
// most regions a measure can need. SetPattern runs on the message thread and only
// stores the pattern and raises the rebuild flag.

#include "Engine/AudioClipVector.h"
#include "Engine/ClipProcessorSource.h"
#include "Engine/ProcessorParameter.h"

#include <array>
#include <atomic>
#include <memory>

namespace td
{
// The metronome patterns.
enum class Pattern : std::int32_t
{
    Click = 1, // accented first beat, plain clicks on the others
    Drums = 2  // kick, snare and hi-hat on eighth notes (4/4 only)
};

// Marks the metronome node.
class IMetronome
{
public:
    virtual ~IMetronome() = default;
};

class MetronomeProcessorSource : public IMetronome,
                                 public ClipProcessorSource,
                                 public IProcessorParameter::AudioThreadListener
{
public:
    // Parameter ids (source 0).
    static constexpr std::int32_t kOnId = 7;
    static constexpr std::int32_t kStyleId = 8;
    static constexpr std::int32_t kTempoId = 9;
    static constexpr std::int32_t kBeatsId = 10;
    static constexpr std::int32_t kNoteId = 11;
    static constexpr std::int32_t kVolumeId = 12;
    static constexpr std::int32_t kCountInId = 13;
    static constexpr std::int32_t kLoopStartId = 14;
    static constexpr std::int32_t kLoopEndId = 15;

    // The sounds, by their index in the node's clip list.
    enum Sound : int
    {
        StrongClick = 0,
        WeakClick = 1,
        Kick = 2,
        Snare = 3,
        Hat = 4,
        NumSounds = 5
    };
    static constexpr const char* kSoundNames[NumSounds] = {"StrongClick", "WeakClick", "Kick", "Snare", "Hat"};

    // Room made in each clip for the regions of one measure: a host may
    // announce up to 255 beats per measure, and the layout clicks each one.
    static constexpr int kMaxRegionsPerSound = 256;

    // Builds the clip player (which plays during a count-in), the clip list
    // with the sounds (room made for kMaxRegionsPerSound regions each), the
    // parameters, listens to tempo, signature and count-in, and tells the
    // time manager the defaults (95, 4/4, no count-in).
    explicit MetronomeProcessorSource(IEngine* engine);
    // Releases the parameters and the clips.
    ~MetronomeProcessorSource() override;

    // The processor's, then lays out the measure.
    Result Initialize() override;
    // The processor's, then lays out the measure.
    Result Start() override;
    // The processor's (the parameters and sounds stay until destruction).
    Result Stop() override;
    Result Finalize() override;

    // Audio pass only, never offline: lays out the measure when marked,
    // plays it while "MetronomeOn" is on and applies "MetronomeVolume".
    // Always marks the pass solo-safe.
    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;
    // The processor's, then marks the measure for layout.
    Result SetTempoSignature(TempoSignature const* signature) override;
    // The clip player's, then marks the measure for layout (its samples
    // depend on the rate).
    Result SetAudioFormat(AudioFormat* format) override;

    // Audio thread: tempo, beats, beat note and count-in go to the time
    // manager; any call marks the measure for layout.
    void parameterChanged(UPID upid, double value) override;

    Result SetPattern(Pattern pattern);
    Pattern GetPattern() const noexcept { return static_cast<Pattern>(m_pattern.load()); }
    // "MetronomeOn" (the value last set).
    bool GetMetronomeEnable() const;
    // Changes nothing: the metronome is switched through "MetronomeOn".
    Result Toggle();

    // Internal steps, public for the tests.
    Result AddMetronomeFiles();
    Result AddAudioResource(AudioClip::FileReader reader, const char* name);
    // Lays out one measure (audio thread, Initialize or Start). Leaves the
    // measure marked for layout when a lock is busy.
    void PositionRegionsInMeasure();

    bool NeedsLayout() const noexcept { return m_rebuild.load(); }
    bool IsInitialised() const noexcept { return m_initialised; }
    AudioClipVector& GetMetronomeClips() noexcept { return m_clips; }
    ProcessorParameterBase* GetMetronomeParameter(std::int32_t id) const noexcept;

    // The timeline measure that holds sample `e`: [start, end) as the time
    // manager places measure starts.
    static void FindMeasure(ITimeManager& timeManager, long long e, long long& start, long long& end);

private:
    // Lays out the measure with the list and every clip locked.
    void LayOutLocked(ITimeManager& timeManager);
    // Plays the laid-out measure once per timeline measure of the buffer.
    Result RenderMeasures(Time const& time, int& flags, juce::AudioBuffer<float>& buffer);

    // The measure the last buffer played in, with what placed it: the next
    // buffer mostly lies in the same one (audio thread only).
    struct MeasureCache
    {
        long long start = 0;
        long long end = 0;
        double tempo = 0.0;
        double rate = 0.0;
        TimeSignature signature;
        bool valid = false;
    };
    // FindMeasure, answered from the cache while `e` lies in the measure
    // found last and tempo, signature and rate are the same.
    void FindMeasureCached(ITimeManager& timeManager, long long e, long long& start, long long& end);

    IEngine* m_engine;
    MeasureCache m_measure;
    AudioClipVector m_clips;
    std::atomic<bool> m_rebuild{false};
    std::atomic<std::int32_t> m_pattern{static_cast<std::int32_t>(Pattern::Click)};
    bool m_initialised = false;

    std::unique_ptr<ProcessorParameterBool> m_on;
    std::unique_ptr<ProcessorParameterInt> m_style;
    std::unique_ptr<ProcessorParameterDouble> m_volume;
    std::unique_ptr<ProcessorParameterDouble> m_tempo;
    std::unique_ptr<ProcessorParameterInt> m_beats;
    std::unique_ptr<ProcessorParameterInt> m_note;
    std::unique_ptr<ProcessorParameterInt> m_countIn;
    std::unique_ptr<ProcessorParameterInt> m_loopStart;
    std::unique_ptr<ProcessorParameterInt> m_loopEnd;
};
} // namespace td
