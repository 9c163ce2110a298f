#pragma once

// Musical and audio time values shared by the engine, the effects and the
// model: packed measure:beat:tick positions, time and tempo signatures, the
// tagged td::Time value, the engine's stream format, the render flags and the
// snap modes. Conversions between units need tempo, time signature and sample
// rate and live in the time manager (Engine/TimeManager.h).

#include "Core/Result.h"
#include "Persist/KPSPersistObject.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

namespace td
{
class ITimeManager;

// Pulses (ticks) per quarter note used everywhere in the engine.
constexpr unsigned kPulsesPerQuarter = 960;

//==============================================================================
// Render flags passed by reference through every Process, pin Render and
// effect-block call.
enum RenderFlags : int
{
    RenderPrepare = 0x01,  // prepare pass: parameters flushed to the audio side, solo detected
    RenderAudio = 0x02,    // audio pass
    RenderFinish = 0x04,   // finishing pass
    RenderSolo = 0x08,     // a soloed source on its way downstream
    RenderSoloSafe = 0x10, // heard even while something is soloed (the metronome)
    RenderOffline = 0x20,  // an offline bounce runs
    RenderSilent = 0x40    // nothing has written audio yet (cleared by writers)
};

//==============================================================================
// Grid for snapping positions. Any value other than Beat and Measure snaps
// nothing.
enum class SnapMode : std::int32_t
{
    None = 0,
    Beat = 1,
    Measure = 2
};

//==============================================================================
// Beats per measure and the note that counts as one beat.
class TimeSignature
{
public:
    // The note value of one beat; the enumerator's value is the denominator.
    // 3, 6, 12, 24, 48 and 96 are the triplet notes.
    enum NoteType : std::uint32_t
    {
        Note2 = 2,
        Note3 = 3,
        Note4 = 4,
        Note6 = 6,
        Note8 = 8,
        Note12 = 12,
        Note16 = 16,
        Note24 = 24,
        Note32 = 32,
        Note48 = 48,
        Note64 = 64,
        Note96 = 96
    };

    constexpr TimeSignature() noexcept = default;
    constexpr TimeSignature(std::uint32_t beatsPerMeasure, NoteType beatNote) noexcept
        : m_beatsPerMeasure(beatsPerMeasure), m_beatNote(beatNote)
    {
    }

    constexpr bool operator==(const TimeSignature& other) const noexcept
    {
        return m_beatsPerMeasure == other.m_beatsPerMeasure && m_beatNote == other.m_beatNote;
    }
    constexpr bool operator!=(const TimeSignature& other) const noexcept { return !(*this == other); }

    constexpr std::uint32_t GetBeatsPerMeasure() const noexcept { return m_beatsPerMeasure; }
    constexpr NoteType GetBeatNote() const noexcept { return m_beatNote; }

    // Ticks in one note of the given value at `ppq` pulses per quarter note
    // (truncated); 0 for a value that is not one of the twelve notes.
    static unsigned GetTicksPerNote(unsigned ppq, NoteType note) noexcept;
    // Ticks in one beat of this signature.
    unsigned GetTicksPerBeat(unsigned ppq) const noexcept { return GetTicksPerNote(ppq, m_beatNote); }

    // True for the twelve note values.
    static bool IsValidNote(std::uint32_t note) noexcept;

private:
    std::uint32_t m_beatsPerMeasure = 4;
    NoteType m_beatNote = Note4;
};

//==============================================================================
// A time signature and the tempo in quarter notes per minute (whatever the
// beat note is). Handed to listeners, processors and effect blocks as a
// pointer to a const instance.
class TempoSignature
{
public:
    static constexpr double kDefaultTempo = 95.0;

    constexpr TempoSignature() noexcept = default;
    constexpr TempoSignature(TimeSignature signature, double tempo) noexcept
        : m_timeSignature(signature), m_tempo(tempo)
    {
    }

    constexpr const TimeSignature& GetTimeSignature() const noexcept { return m_timeSignature; }
    constexpr double GetTempo() const noexcept { return m_tempo; }
    void SetTimeSignature(const TimeSignature& signature) noexcept { m_timeSignature = signature; }
    void SetTempo(double tempo) noexcept { m_tempo = tempo; }

    constexpr bool operator==(const TempoSignature& other) const noexcept
    {
        return m_timeSignature == other.m_timeSignature && m_tempo == other.m_tempo;
    }
    constexpr bool operator!=(const TempoSignature& other) const noexcept { return !(*this == other); }

private:
    TimeSignature m_timeSignature;
    double m_tempo = kDefaultTempo;
};

//==============================================================================
// A musical position packed into one 64-bit word:
//   bits 0-11 ticks within the beat, bits 12-19 beat (from 1),
//   bits 20-51 measure (from 1), bit 63 sign (negative position).
// 1:1:0 is time zero; the all-zero word is not a valid position.
class MeasureBeatTick
{
public:
    static constexpr std::uint64_t kTicksMask = 0xFFFull;
    static constexpr std::uint64_t kBeatsMask = 0xFFull << 12;
    static constexpr std::uint64_t kMeasuresMask = 0xFFFFFFFFull << 20;
    static constexpr std::uint64_t kSignBit = 1ull << 63;

    constexpr MeasureBeatTick() noexcept = default;
    constexpr explicit MeasureBeatTick(std::uint64_t word) noexcept : m_word(word) {}
    // measure:beat:tick, all from the values as given (see the setters).
    MeasureBeatTick(unsigned measure, unsigned beat, unsigned ticks) noexcept;

    // Each clears its field and ors the new value in, unmasked: a value wider
    // than its field runs into the next field. Keep ticks below 4096 and
    // beats below 256.
    void SetMeasures(unsigned measures) noexcept;
    void SetBeats(unsigned beats) noexcept;
    void SetTicks(unsigned ticks) noexcept;
    void SetNegative(bool negative) noexcept;

    // The word shifted right by 20 (a negative position brings its sign
    // along as bit 43).
    std::uint64_t GetMeasures() const noexcept { return m_word >> 20; }
    unsigned GetBeats() const noexcept { return unsigned((m_word & kBeatsMask) >> 12); }
    unsigned GetTicks() const noexcept { return unsigned(m_word & kTicksMask); }
    bool IsNegative() const noexcept { return (m_word & kSignBit) != 0; }

    // Signed tick count from 1:1:0. Measure 0 or beat 0 wrap (unsigned 32-bit
    // arithmetic), as the packing defines.
    long long GetCombinedTickCount(const TimeSignature& signature, unsigned ppq) const noexcept;
    // Packs a signed tick count. The signature must have at least one beat
    // and one of the twelve beat notes.
    void SetCombinedTickCount(long long ticks, const TimeSignature& signature, unsigned ppq) noexcept;

    constexpr std::uint64_t GetWord() const noexcept { return m_word; }
    void SetWord(std::uint64_t word) noexcept { m_word = word; }

    // Ordering of two positions by (sign, measure, beat, tick) on the raw
    // words; the same order as the words read as doubles but independent of
    // the floating-point mode (flush-to-zero, denormals-are-zero).
    static int Compare(std::uint64_t a, std::uint64_t b) noexcept;

    bool operator==(const MeasureBeatTick& o) const noexcept { return Compare(m_word, o.m_word) == 0; }
    bool operator!=(const MeasureBeatTick& o) const noexcept { return !(*this == o); }
    bool operator<(const MeasureBeatTick& o) const noexcept { return Compare(m_word, o.m_word) < 0; }
    bool operator>(const MeasureBeatTick& o) const noexcept { return Compare(m_word, o.m_word) > 0; }
    bool operator<=(const MeasureBeatTick& o) const noexcept { return Compare(m_word, o.m_word) <= 0; }
    bool operator>=(const MeasureBeatTick& o) const noexcept { return Compare(m_word, o.m_word) >= 0; }

private:
    std::uint64_t m_word = 0;
};

//==============================================================================
// A tagged time value: samples, seconds or a packed measure:beat:tick
// position. Arithmetic and comparisons look only at the stored values;
// convert through the time manager (ToSamples, ToSeconds, ToMBT) before
// mixing units.
//
// A time saves itself as a 'time' chunk (schema 0: format byte, then the
// value's 64 bits) nested in the chunk of its owner; it needs no table of
// contents entry. Copying a time copies value and format only, never the
// persistence state (dirty flag, lock) of the target.
class Time : public KPSPersistObject
{
public:
    enum class TimeFormat : std::uint8_t
    {
        Unknown = 0, // no valid time
        Samples = 1,
        Seconds = 2,
        MBT = 3      // the value's 64 bits are a MeasureBeatTick word
    };

    // 0 samples.
    Time() noexcept = default;
    // n samples; a negative n gives an Unknown time (value 0).
    explicit Time(long long n) noexcept;
    // A measure:beat:tick time.
    explicit Time(const MeasureBeatTick& mbt) noexcept;
    // Copies value and format only.
    Time(const Time& other) noexcept : KPSPersistObject(), m_value(other.m_value), m_format(other.m_format) {}
    Time& operator=(const Time& other) noexcept;
    ~Time() override = default;

    // Samples times of any sign; Seconds times.
    static Time Samples(long long count) noexcept
    {
        Time t;
        t.SetSamples(count);
        return t;
    }
    static Time Samples(int count) noexcept { return Samples((long long) count); }
    static Time Seconds(double seconds) noexcept;
    // A samples time holding `value` as it is (fractions kept).
    static Time SamplesValue(double value) noexcept;
    // An Unknown time (value 0).
    static Time Unknown() noexcept;
    // Rebuilds a time from its raw 64-bit value and format.
    static Time FromRaw(std::uint64_t bits, TimeFormat format) noexcept
    {
        Time t;
        std::memcpy(&t.m_value, &bits, sizeof t.m_value);
        t.m_format = format;
        return t;
    }

    void SetSamples(long long count) noexcept
    {
        m_value = double(count);
        m_format = TimeFormat::Samples;
    }
    void SetSeconds(double seconds) noexcept;
    void SetMeasureBeatTick(const MeasureBeatTick& mbt) noexcept;
    void SetUnknown() noexcept;

    TimeFormat GetFormat() const noexcept { return m_format; }
    bool IsUnknown() const noexcept { return m_format == TimeFormat::Unknown; }
    bool IsSamples() const noexcept { return m_format == TimeFormat::Samples; }
    bool IsSeconds() const noexcept { return m_format == TimeFormat::Seconds; }
    bool IsMBT() const noexcept { return m_format == TimeFormat::MBT; }

    // The stored value as a double (for an MBT time: the packed word read as
    // a double, which is zero or subnormal).
    double GetValue() const noexcept { return m_value; }
    // The stored value truncated toward zero (0 for NaN, clamped to the
    // 64-bit range).
    long long GetTruncated() const noexcept
    {
        const double v = m_value;
        if (!(v == v))
            return 0;
        if (v >= 9223372036854775807.0)
            return std::numeric_limits<long long>::max();
        if (v <= -9223372036854775808.0)
            return std::numeric_limits<long long>::min();
        return (long long) v;
    }
    // The 64 raw bits of the value.
    std::uint64_t GetRawBits() const noexcept;
    // The packed word of an MBT time (the raw bits whatever the format).
    MeasureBeatTick GetMeasureBeatTick() const noexcept { return MeasureBeatTick(GetRawBits()); }

    // + and - act when this time is in samples or seconds: the right
    // operand's value is added whatever its format. Unknown and MBT times
    // are left unchanged.
    Time operator+(const Time& other) const noexcept;
    Time operator-(const Time& other) const noexcept;
    Time& operator+=(const Time& other) noexcept;
    Time& operator-=(const Time& other) noexcept;

    // Compare the stored values as doubles (formats ignored), except that two
    // MBT times compare their packed words by (sign, measure, beat, tick), so
    // the result does not depend on the floating-point mode.
    bool operator==(const Time& other) const noexcept;
    bool operator!=(const Time& other) const noexcept { return !(*this == other); }
    bool operator<(const Time& other) const noexcept;
    bool operator<=(const Time& other) const noexcept;
    bool operator>(const Time& other) const noexcept;
    bool operator>=(const Time& other) const noexcept;

    // Persistence.
    uint32_t GetPersistID() override { return kChunkIdTime; }
    uint16_t GetSchemaNumber() override { return 0; }
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;

private:
    double m_value = 0.0;
    TimeFormat m_format = TimeFormat::Samples;
};

//==============================================================================
// A td::Time that several threads read and write without blocking each
// other: a sequence counter guards the two fields. Readers retry while a
// write is in progress (a few instructions); writers exclude each other the
// same way. Nothing allocates.
class AtomicTime
{
public:
    AtomicTime() noexcept = default;
    explicit AtomicTime(const Time& t) noexcept { Store(t); }
    AtomicTime(const AtomicTime&) = delete;
    AtomicTime& operator=(const AtomicTime&) = delete;

    Time Load() const noexcept;
    void Store(const Time& t) noexcept;
    // Adds `delta` with Time::operator+= and returns the new value.
    Time Add(const Time& delta) noexcept;
    // Stores `desired` when the current value has the same raw bits and
    // format as `expected`; returns whether it did.
    bool CompareAndStore(const Time& expected, const Time& desired) noexcept;

private:
    std::uint64_t beginWrite() noexcept;
    void endWrite(std::uint64_t sequence) noexcept;
    void storeFields(const Time& t) noexcept;
    Time loadFields() const noexcept
    {
        const auto bits = m_bits.load(std::memory_order_acquire);
        const auto format = m_format.load(std::memory_order_acquire);
        return Time::FromRaw(bits, Time::TimeFormat(format));
    }

    mutable std::atomic<std::uint64_t> m_sequence{0};
    std::atomic<std::uint64_t> m_bits{0};
    std::atomic<std::uint8_t> m_format{std::uint8_t(Time::TimeFormat::Samples)};
};

//==============================================================================
// A time that the audio thread advances once per part of each buffer while
// other threads read it. Reads and writes never block.
class TimeClock
{
public:
    explicit TimeClock(ITimeManager* owner = nullptr) noexcept : m_owner(owner) {}
    TimeClock(const TimeClock&) = delete;
    TimeClock& operator=(const TimeClock&) = delete;

    ITimeManager* GetOwner() const noexcept { return m_owner; }
    Time GetTime() const noexcept { return m_time.Load(); }
    void SetTime(const Time& t) noexcept { m_time.Store(t); }
    // Adds t (Time::operator+=: an MBT clock does not advance) and returns
    // the new time.
    Time AdvanceTime(const Time& t) noexcept { return m_time.Add(t); }

private:
    ITimeManager* m_owner;
    AtomicTime m_time;
};

//==============================================================================
// The engine's stream format.
struct AudioFormat
{
    double m_sampleRate = 44100.0;
    int m_blockSize = 441;
    juce::BigInteger m_inputChannels;  // active input channels (default none)
    juce::BigInteger m_outputChannels; // active output channels (default 0 and 1)

    AudioFormat() { m_outputChannels.setRange(0, 2, true); }

    int GetNumInputChannels() const noexcept { return m_inputChannels.countNumberOfSetBits(); }
    int GetNumOutputChannels() const noexcept { return m_outputChannels.countNumberOfSetBits(); }

    bool operator==(const AudioFormat& o) const noexcept
    {
        return m_sampleRate == o.m_sampleRate && m_blockSize == o.m_blockSize
               && m_inputChannels == o.m_inputChannels && m_outputChannels == o.m_outputChannels;
    }
    bool operator!=(const AudioFormat& o) const noexcept { return !(*this == o); }
};
} // namespace td
