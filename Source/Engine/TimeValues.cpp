/*
 * Implements the time value types. MeasureBeatTick packs a signed measure|beat|tick position into
 * one 64-bit word. Time holds a double plus a format tag and carries an MBT word as the bit
 * pattern of that double. Comparisons between two MBT times go through the packed word, and all
 * other comparisons go through the doubles. Persist writes the format byte and the raw 64 bits.
 * AtomicTime shares one Time between threads with a sequence lock that readers retry against.
 */
#include "Engine/TimeValues.h"

#include "Persist/KPSPersistDDX.h"

#include <cmath>
#include <limits>

namespace td
{
namespace
{
double bitsToDouble(std::uint64_t bits) noexcept
{
    double d;
    // memcpy reinterprets the bits without breaking aliasing rules; MBT words travel through Time
    // this way.
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

std::uint64_t doubleToBits(double d) noexcept
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Sign-magnitude word as a signed key: the order of the word read as a
// double (zero or subnormal for a packed position), computed on integers.
std::int64_t orderKey(std::uint64_t word) noexcept
{
    const auto magnitude = std::int64_t(word & ~MeasureBeatTick::kSignBit);
    // Positive and negative zero words both give key 0, so they compare equal.
    return (word & MeasureBeatTick::kSignBit) != 0 ? -magnitude : magnitude;
}

inline void spinPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    // A CPU hint that eases a busy-wait on x86; on other targets the loop spins with no hint.
    __builtin_ia32_pause();
#endif
}
} // namespace

//==============================================================================
unsigned TimeSignature::GetTicksPerNote(unsigned ppq, NoteType note) noexcept
{
    // Each factor is the note's length in quarter notes. Note8 gives ppq * 0.5, and Note3 gives
    // ppq * 4/3, truncated.
    double factor = 0.0;
    switch (note)
    {
        case Note2: factor = 2.0; break;
        case Note3: factor = 1.3333333333333333; break;
        case Note4: factor = 1.0; break;
        case Note6: factor = 0.6666666666666666; break;
        case Note8: factor = 0.5; break;
        case Note12: factor = 0.3333333333333333; break;
        case Note16: factor = 0.25; break;
        case Note24: factor = 0.16666666666666666; break;
        case Note32: factor = 0.125; break;
        case Note48: factor = 0.08333333333333333; break;
        case Note64: factor = 0.0625; break;
        case Note96: factor = 0.041666666666666664; break;
        // Note values not listed give 0, which IsValidNote treats as invalid.
        default: return 0;
    }
    return unsigned(double(ppq) * factor);
}

bool TimeSignature::IsValidNote(std::uint32_t note) noexcept
{
    return GetTicksPerNote(kPulsesPerQuarter, NoteType(note)) != 0;
}

//==============================================================================
MeasureBeatTick::MeasureBeatTick(unsigned measure, unsigned beat, unsigned ticks) noexcept
{
    SetMeasures(measure);
    SetBeats(beat);
    SetTicks(ticks);
}

void MeasureBeatTick::SetMeasures(unsigned measures) noexcept
{
    // Clears the measure field and puts the new value at bit 20; beats sit at bit 12 and ticks at
    // bit 0.
    m_word = (m_word & ~kMeasuresMask) | (std::uint64_t(measures) << 20);
}

void MeasureBeatTick::SetBeats(unsigned beats) noexcept
{
    m_word = (m_word & ~kBeatsMask) | (std::uint64_t(beats) << 12);
}

void MeasureBeatTick::SetTicks(unsigned ticks) noexcept
{
    m_word = (m_word & ~kTicksMask) | std::uint64_t(ticks);
}

void MeasureBeatTick::SetNegative(bool negative) noexcept
{
    m_word = negative ? (m_word | kSignBit) : (m_word & ~kSignBit);
}

long long MeasureBeatTick::GetCombinedTickCount(const TimeSignature& signature, unsigned ppq) const noexcept
{
    const std::uint64_t ticksPerBeat = signature.GetTicksPerBeat(ppq);
    const std::uint64_t beatsPerMeasure = signature.GetBeatsPerMeasure();
    // Measures and beats are 1-based, so 1 is subtracted from each. In 4/4 with P ticks per beat,
    // 2|3|10 gives 10 + (1 * 4 + 2) * P = 6P + 10.
    const std::uint32_t measureIndex = std::uint32_t(std::uint32_t(m_word >> 20) - 1u);
    const std::uint32_t beatIndex = std::uint32_t(unsigned((m_word & kBeatsMask) >> 12) - 1u);
    const std::uint64_t total =
        std::uint64_t(GetTicks()) + (std::uint64_t(measureIndex) * beatsPerMeasure + beatIndex) * ticksPerBeat;
    // The sign is applied after the magnitude is built.
    return IsNegative() ? -(long long) total : (long long) total;
}

void MeasureBeatTick::SetCombinedTickCount(long long ticks, const TimeSignature& signature, unsigned ppq) noexcept
{
    const std::uint64_t ticksPerBeat = signature.GetTicksPerBeat(ppq);
    const std::uint64_t beatsPerMeasure = signature.GetBeatsPerMeasure();
    jassert(ticksPerBeat != 0 && beatsPerMeasure != 0);
    // A signature with zero ticks per beat or zero beats per measure gives the zero word.
    if (ticksPerBeat == 0 || beatsPerMeasure == 0)
    {
        m_word = 0;
        return;
    }
    // The magnitude is computed in unsigned arithmetic, so even the most negative long long
    // negates without overflow.
    const std::uint64_t a = ticks < 0 ? std::uint64_t(0) - std::uint64_t(ticks) : std::uint64_t(ticks);
    // The inverse of the example above: 6P + 10 gives 10 ticks and 6 whole beats, so beat index 2
    // and measure index 1, which is 2|3|10.
    const std::uint64_t tickPart = a % ticksPerBeat;
    const std::uint64_t wholeBeats = (a - tickPart) / ticksPerBeat;
    const std::uint64_t beatIndex = wholeBeats % beatsPerMeasure;
    const std::uint64_t measureIndex = (wholeBeats - beatIndex) / beatsPerMeasure;

    constexpr std::uint64_t kBeatBits = 0x00000FFFFFFFF000ull;    // bits 12-43
    constexpr std::uint64_t kMeasureBits = 0x000FFFFFFFF00000ull; // bits 20-51
    m_word = (ticks < 0 ? kSignBit : 0) | tickPart | (((beatIndex + 1) << 12) & kBeatBits)
             | (((measureIndex + 1) << 20) & kMeasureBits);
}

int MeasureBeatTick::Compare(std::uint64_t a, std::uint64_t b) noexcept
{
    const auto ka = orderKey(a);
    const auto kb = orderKey(b);
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

//==============================================================================
Time::Time(long long n) noexcept
{
    // Negative counts become Unknown rather than a negative sample value.
    if (n < 0)
        SetUnknown();
    else
        SetSamples(n);
}

Time::Time(const MeasureBeatTick& mbt) noexcept { SetMeasureBeatTick(mbt); }

Time& Time::operator=(const Time& other) noexcept
{
    m_value = other.m_value;
    m_format = other.m_format;
    return *this;
}

Time Time::Seconds(double seconds) noexcept
{
    Time t;
    t.SetSeconds(seconds);
    return t;
}

// Keeps a fractional sample value as it is, without rounding.
Time Time::SamplesValue(double value) noexcept
{
    Time t;
    t.m_value = value;
    t.m_format = TimeFormat::Samples;
    return t;
}

Time Time::Unknown() noexcept
{
    Time t;
    t.SetUnknown();
    return t;
}

void Time::SetSeconds(double seconds) noexcept
{
    m_value = seconds;
    m_format = TimeFormat::Seconds;
}

void Time::SetMeasureBeatTick(const MeasureBeatTick& mbt) noexcept
{
    m_value = bitsToDouble(mbt.GetWord());
    m_format = TimeFormat::MBT;
}

void Time::SetUnknown() noexcept
{
    // Unknown holds 0.0, so adding an Unknown time adds nothing.
    m_value = 0.0;
    m_format = TimeFormat::Unknown;
}

std::uint64_t Time::GetRawBits() const noexcept { return doubleToBits(m_value); }

Time Time::operator+(const Time& other) const noexcept
{
    Time result(*this);
    result += other;
    return result;
}

Time Time::operator-(const Time& other) const noexcept
{
    Time result(*this);
    result -= other;
    return result;
}

Time& Time::operator+=(const Time& other) noexcept
{
    // The other operand's raw value is added without checking its format, so callers convert both
    // operands to one unit first. MBT and Unknown values are left unchanged.
    if (m_format == TimeFormat::Samples || m_format == TimeFormat::Seconds)
        m_value += other.m_value;
    return *this;
}

Time& Time::operator-=(const Time& other) noexcept
{
    if (m_format == TimeFormat::Samples || m_format == TimeFormat::Seconds)
        m_value -= other.m_value;
    return *this;
}

bool Time::operator==(const Time& other) const noexcept
{
    if (IsMBT() && other.IsMBT())
        return MeasureBeatTick::Compare(GetRawBits(), other.GetRawBits()) == 0;
    // Mixed formats compare their raw doubles directly.
    return m_value == other.m_value;
}

bool Time::operator<(const Time& other) const noexcept
{
    if (IsMBT() && other.IsMBT())
        return MeasureBeatTick::Compare(GetRawBits(), other.GetRawBits()) < 0;
    return other.m_value > m_value;
}

bool Time::operator<=(const Time& other) const noexcept
{
    if (IsMBT() && other.IsMBT())
        return MeasureBeatTick::Compare(GetRawBits(), other.GetRawBits()) <= 0;
    return !(m_value > other.m_value);
}

bool Time::operator>(const Time& other) const noexcept
{
    if (IsMBT() && other.IsMBT())
        return MeasureBeatTick::Compare(GetRawBits(), other.GetRawBits()) > 0;
    return m_value > other.m_value;
}

bool Time::operator>=(const Time& other) const noexcept
{
    if (IsMBT() && other.IsMBT())
        return MeasureBeatTick::Compare(GetRawBits(), other.GetRawBits()) >= 0;
    return !(other.m_value > m_value);
}

Result Time::Persist(uint16_t schema, KPSPersistDDX& ddx)
{
    // Only schema 0 is read or written.
    if (schema != 0)
        return Failed;

    // The same variables are the source when saving and the destination when loading.
    auto format = std::uint8_t(m_format);
    auto bits = static_cast<unsigned long long>(GetRawBits());
    TD_PERSIST_XFER(ddx.Xfer(&format));
    TD_PERSIST_XFER(ddx.Xfer(&bits));
    if (ddx.IsLoading())
    {
        // A format byte outside 0..3 comes from a damaged or foreign file:
        // the time is left as it was and the chunk fails.
        if (format > std::uint8_t(TimeFormat::MBT))
            return Failed;
        m_format = TimeFormat(format);
        // An Unknown time loads as 0.0 whatever bits were stored.
        m_value = m_format == TimeFormat::Unknown ? 0.0 : bitsToDouble(std::uint64_t(bits));
    }
    return Ok;
}

//==============================================================================
std::uint64_t AtomicTime::beginWrite() noexcept
{
    std::uint64_t seq = m_sequence.load(std::memory_order_relaxed);
    for (;;)
    {
        // An even sequence means no writer is inside. Moving it from even to odd claims the
        // section, so writers exclude one another and spin while another is inside.
        if ((seq & 1u) == 0
            && m_sequence.compare_exchange_weak(seq, seq + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return seq + 1;
        spinPause();
        seq = m_sequence.load(std::memory_order_relaxed);
    }
}

void AtomicTime::endWrite(std::uint64_t sequence) noexcept
{
    // The odd value plus one is even again, which marks the write as finished for readers.
    m_sequence.store(sequence + 1, std::memory_order_release);
}

// Field stores are releases and field loads acquires: a reader that sees a
// field written inside a write section also sees that section's odd
// sequence number on its second read, and retries.
void AtomicTime::storeFields(const Time& t) noexcept
{
    m_bits.store(t.GetRawBits(), std::memory_order_release);
    m_format.store(std::uint8_t(t.GetFormat()), std::memory_order_release);
}

Time AtomicTime::Load() const noexcept
{
    for (;;)
    {
        const auto before = m_sequence.load(std::memory_order_acquire);
        // An odd sequence means a writer is inside, so the reader waits.
        if ((before & 1u) != 0)
        {
            spinPause();
            continue;
        }
        Time t = loadFields();
        // Any write started since before changes the sequence, so the fields are read again.
        if (m_sequence.load(std::memory_order_relaxed) == before)
            return t;
    }
}

void AtomicTime::Store(const Time& t) noexcept
{
    const auto seq = beginWrite();
    storeFields(t);
    endWrite(seq);
}

Time AtomicTime::Add(const Time& delta) noexcept
{
    // Read, add and store happen inside one write section, so concurrent Adds do not lose updates.
    const auto seq = beginWrite();
    Time t = loadFields();
    t += delta;
    storeFields(t);
    endWrite(seq);
    return t;
}

bool AtomicTime::CompareAndStore(const Time& expected, const Time& desired) noexcept
{
    const auto seq = beginWrite();
    const Time current = loadFields();
    // Compares raw bits and format rather than using operator==, so 0.0 and -0.0 count as
    // different.
    const bool same = current.GetRawBits() == expected.GetRawBits() && current.GetFormat() == expected.GetFormat();
    if (same)
        storeFields(desired);
    endWrite(seq);
    return same;
}
} // namespace td
