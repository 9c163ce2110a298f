// Time values (packing, ordering, arithmetic, the 'time' chunk) and the time
// manager (conversions, rounding, snapping, tempo, listeners).

#include "EngineTimeFixture.h"
#include "Engine/TimeManager.h"
#include "Persist/KPSPersist.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <limits>

using namespace td;
using td::test::Describe;

namespace
{
// The signatures used by the tables below. At 960 ticks per quarter note their beats last 960,
// 480, 1920 and 320 ticks.
const TimeSignature k44(4, TimeSignature::Note4);
const TimeSignature k68(6, TimeSignature::Note8);
const TimeSignature k32(3, TimeSignature::Note2);
const TimeSignature k712(7, TimeSignature::Note12);

// Builds a measure:beat:tick Time from 1-based measure and beat and 0-based tick. The sign is set
// on the packed value before it is wrapped, so Mbt(1, 1, 1, true) is one tick before zero.
Time Mbt(unsigned measure, unsigned beat, unsigned tick, bool negative = false)
{
    MeasureBeatTick m(measure, beat, tick);
    m.SetNegative(negative);
    return Time(m);
}

// Prints "[-]measure:beat:tick" for comparing against the tables. The measure is masked to 32 bits
// because GetMeasures also returns the sign as bit 43, which would otherwise print as a huge
// measure for negative times.
std::string Fields(const MeasureBeatTick& m)
{
    return std::string(m.IsNegative() ? "-" : "") + std::to_string(m.GetMeasures() & 0xFFFFFFFFull) + ":"
           + std::to_string(m.GetBeats()) + ":" + std::to_string(m.GetTicks());
}
} // namespace

//==============================================================================
TEST(TimeSignature, TicksPerNoteFollowTheNoteTable)
{
    struct Case
    {
        std::uint32_t note;
        unsigned ticks;
    };
    // For every note value in the table, ticks per note is 4 × 960 / note (12 gives 320, 96 gives
    // 40). Notes 5, 0 and 128 are not in the table: they yield 0 ticks, and IsValidNote rejects
    // them.
    const Case cases[] = {{2, 1920}, {3, 1280}, {4, 960}, {6, 640}, {8, 480}, {12, 320}, {16, 240},
                          {24, 160}, {32, 120}, {48, 80},   {64, 60},  {96, 40}, {5, 0},    {0, 0},   {128, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("note " + std::to_string(c.note));
        EXPECT_EQ(TimeSignature::GetTicksPerNote(960, TimeSignature::NoteType(c.note)), c.ticks);
        // A signature's beat length is its beat note's tick length, whatever the beats per
        // measure.
        EXPECT_EQ(TimeSignature(4, TimeSignature::NoteType(c.note)).GetTicksPerBeat(960), c.ticks);
        EXPECT_EQ(TimeSignature::IsValidNote(c.note), c.ticks != 0);
    }
    // A default signature equals 4/4. Equality needs both the beat count and the note to match.
    EXPECT_TRUE(TimeSignature() == k44);
    EXPECT_FALSE(k44 == TimeSignature(4, TimeSignature::Note8));
    EXPECT_FALSE(k44 == TimeSignature(3, TimeSignature::Note4));
}

TEST(MeasureBeatTick, PackingRoundTripsThroughTheTickCount)
{
    struct Case
    {
        long long ticks;
        TimeSignature signature;
        const char* packed;
    };
    // Ticks are counted from measure 1, beat 1, tick 0. For 7680 + 1920 + 17 in 4/4, two whole
    // measures of 3840 leave 1937 ticks. That is two beats of 960 plus 17, giving 3:3:17. In 6/8,
    // 1200 ticks is two 480-tick beats plus 240, giving 1:3:240. Negative counts mirror this: -1
    // tick gives the sign with 1:1:1.
    const Case cases[] = {
        {0, k44, "1:1:0"},
        {-1, k44, "-1:1:1"},
        {959, k44, "1:1:959"},
        {960, k44, "1:2:0"},
        {3840, k44, "2:1:0"},
        {3839, k44, "1:4:959"},
        {7680 + 960 * 2 + 17, k44, "3:3:17"},
        {-3840, k44, "-2:1:0"},
        {1200, k68, "1:3:240"},
        {2880, k68, "2:1:0"},
        {1920 * 3, k32, "2:1:0"},
        {1920 * 3 - 1, k32, "1:3:1919"},
        {320 * 7 + 320 + 5, k712, "2:2:5"},
        {3840LL * 1000000, k44, "1000001:1:0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.ticks) + " ticks -> " + c.packed);
        MeasureBeatTick m;
        // Each case is checked both ways: set from a tick count, read the fields, then rebuild the
        // count from the fields with the same signature and resolution.
        m.SetCombinedTickCount(c.ticks, c.signature, 960);
        EXPECT_EQ(Fields(m), c.packed);
        EXPECT_EQ(m.GetCombinedTickCount(c.signature, 960), c.ticks);
        // The million-measure case shows that even a large measure count leaves those bits zero.
        EXPECT_EQ(m.GetWord() & 0x7FF0000000000000ull, 0u) << "bits 52-62 stay clear";
    }
}

TEST(MeasureBeatTick, FieldLayoutAndUnmaskedSetters)
{
    MeasureBeatTick m(3, 2, 100);
    // Ticks take the low 12 bits, beats 8 bits from bit 12, and measures the bits from 20 up. The
    // sign sits in bit 63.
    EXPECT_EQ(m.GetWord(), (3ull << 20) | (2ull << 12) | 100ull);
    m.SetNegative(true);
    EXPECT_EQ(m.GetWord() >> 63, 1u);
    // The measure is read by shifting the word down 20 bits, so the sign in bit 63 arrives at bit
    // 63 − 20 = 43.
    EXPECT_EQ(m.GetMeasures(), 3ull | (1ull << 43)) << "the sign comes along as bit 43";

    // A field value wider than its field runs into the next one.
    MeasureBeatTick wide(1, 1, 0);
    // The overflow of 4096 sets bit 12. Beat 1 already has that bit, so the beat still reads 1.
    // The ticks read back masked to 12 bits, which gives 7.
    wide.SetTicks(4096 + 7);
    EXPECT_EQ(wide.GetTicks(), 7u);
    EXPECT_EQ(wide.GetBeats(), 1u);
    // SetBeats replaces the whole beat field, so the beat reads exactly 2.
    wide.SetBeats(2);
    EXPECT_EQ(wide.GetBeats(), 2u);

    // Measure 0 / beat 0 wrap in unsigned 32-bit arithmetic.
    MeasureBeatTick zero;
    // All fields are zero by default. Turning the 1-based measure and beat into counts subtracts
    // one from each, which wraps to 4294967295 in unsigned 32-bit arithmetic. The product is then
    // formed in 64 bits: (4294967295 × 4 + 4294967295) × 960.
    const long long wrapped = zero.GetCombinedTickCount(k44, 960);
    EXPECT_EQ(wrapped, (long long) ((4294967295ull * 4 + 4294967295ull) * 960));
}

//==============================================================================
namespace
{
struct OrderCase
{
    Time a;
    Time b;
    int expected; // -1 a<b, 0 a==b, 1 a>b
};

// Both order tests share this table, so the same cases run with and without flush-to-zero. The
// third case shows that the beat outranks the tick even when the tick field (4000) exceeds a
// beat's length. Negative times order in reverse: farther from zero is smaller. The last case is
// negative zero (the sign bit alone), which equals plain zero.
std::vector<OrderCase> OrderCases()
{
    return {
        {Mbt(2, 1, 0), Mbt(1, 4, 959), 1},
        {Mbt(1, 1, 0), Mbt(1, 1, 1), -1},
        {Mbt(1, 2, 0), Mbt(1, 1, 4000), 1},
        {Mbt(7, 3, 200), Mbt(7, 3, 200), 0},
        {Mbt(100000, 1, 0), Mbt(99999, 255, 4095), 1},
        {Mbt(1, 1, 1, true), Mbt(1, 1, 0), -1},
        {Mbt(1, 1, 1, true), Mbt(1, 1, 2, true), 1},
        {Mbt(2, 1, 0, true), Mbt(1, 4, 0, true), -1},
        {Time(MeasureBeatTick(MeasureBeatTick::kSignBit)), Time(MeasureBeatTick(0)), 0},
    };
}

// Checks all six operators, and the raw MeasureBeatTick comparison, against one expected sign, so
// none of them can disagree with the others.
void ExpectOrder(const OrderCase& c)
{
    SCOPED_TRACE(Describe(c.a) + " vs " + Describe(c.b));
    EXPECT_EQ(c.a == c.b, c.expected == 0);
    EXPECT_EQ(c.a != c.b, c.expected != 0);
    EXPECT_EQ(c.a < c.b, c.expected < 0);
    EXPECT_EQ(c.a > c.b, c.expected > 0);
    EXPECT_EQ(c.a <= c.b, c.expected <= 0);
    EXPECT_EQ(c.a >= c.b, c.expected >= 0);
    EXPECT_EQ(c.a.GetMeasureBeatTick() < c.b.GetMeasureBeatTick(), c.expected < 0);
}
} // namespace

TEST(TimeOrder, MeasureBeatTickTimesOrderBySignMeasureBeatTick)
{
    for (const auto& c : OrderCases())
        ExpectOrder(c);
}

TEST(TimeOrder, MeasureBeatTickOrderHoldsUnderFlushToZero)
{
    // For this thread, until the scope ends, subnormal doubles may be flushed to zero in
    // arithmetic and comparisons.
    juce::ScopedNoDenormals noDenormals;

    // The packed words read as doubles are subnormal: in this mode the FPU
    // may treat them as zero. Show it (where the platform does so) so this
    // test is known to exercise the mode.
    volatile double a = Mbt(2, 1, 0).GetValue();
    volatile double b = Mbt(1, 4, 959).GetValue();
#if JUCE_INTEL
    // On Intel two different packed words compare equal as doubles here. Because the loop below
    // still gets every order right, MBT ordering cannot rest on comparing the values as doubles.
    EXPECT_TRUE(a == b) << "denormals-are-zero is not in effect";
#else
    juce::ignoreUnused(a, b);
#endif

    for (const auto& c : OrderCases())
        ExpectOrder(c);
}

TEST(TimeOrder, OtherFormatsCompareTheStoredDoubles)
{
    // Samples and seconds compare their stored numbers without any conversion, so 2 seconds equals
    // 2 samples.
    EXPECT_TRUE(Time::Samples(10) < Time::Seconds(11.0));
    EXPECT_TRUE(Time::Seconds(2.0) == Time::Samples(2));
    EXPECT_TRUE(Time::Samples(5) > Time::Samples(-5));
    const Time nan = Time::Seconds(std::numeric_limits<double>::quiet_NaN());
    const Time one = Time::Seconds(1.0);
    EXPECT_FALSE(nan == nan);
    EXPECT_FALSE(nan < one);
    EXPECT_FALSE(nan > one);
    EXPECT_TRUE(nan <= one) << "unordered values count as <=";
    EXPECT_TRUE(nan >= one) << "unordered values count as >=";
}

//==============================================================================
TEST(TimeValue, ConstructionAndFactories)
{
    // A default Time is 0 samples. The integer constructor makes samples from a nonnegative count
    // and an unknown time from a negative one, whereas Time::Samples accepts negatives.
    EXPECT_TRUE(Time().IsSamples());
    EXPECT_EQ(Time().GetValue(), 0.0);
    EXPECT_TRUE(Time(44100LL).IsSamples());
    EXPECT_EQ(Time(44100LL).GetValue(), 44100.0);
    EXPECT_TRUE(Time(-5LL).IsUnknown());
    EXPECT_TRUE(Time::Samples(-5).IsSamples());
    EXPECT_EQ(Time::Samples(-5).GetValue(), -5.0);
    EXPECT_TRUE(Time::Seconds(1.5).IsSeconds());
    EXPECT_TRUE(Mbt(2, 1, 0).IsMBT());
    // An MBT time stores the packed word itself as its raw bits.
    EXPECT_EQ(Mbt(2, 1, 0).GetRawBits(), MeasureBeatTick(2, 1, 0).GetWord());

    Time t;
    t.SetSeconds(2.0);
    EXPECT_TRUE(t.IsSeconds());
    t.SetMeasureBeatTick(MeasureBeatTick(3, 1, 0));
    EXPECT_EQ(t.GetMeasureBeatTick().GetWord(), MeasureBeatTick(3, 1, 0).GetWord());
    t.SetSamples(7);
    // GetTruncated rounds toward zero, so -2.7 gives -2.
    EXPECT_EQ(t.GetTruncated(), 7);
    EXPECT_EQ(Time::Seconds(-2.7).GetTruncated(), -2);
}

TEST(TimeValue, ArithmeticActsOnSamplesAndSecondsOnly)
{
    struct Case
    {
        const char* name;
        Time result;
        Time expected;
    };
    // The result takes the left operand's format, and the stored numbers are added without
    // conversion. Seconds 1.5 plus 10 samples is 11.5 seconds, and the reverse is 11.5 samples. An
    // MBT left operand comes back unchanged, and an unknown one stays unknown.
    const Case cases[] = {
        {"seconds + samples", Time::Seconds(1.5) + Time::Samples(10), Time::Seconds(11.5)},
        {"samples + seconds", Time::Samples(10) + Time::Seconds(1.5), Time::SamplesValue(11.5)},
        {"samples - samples", Time::Samples(10) - Time::Samples(25), Time::Samples(-15)},
        {"mbt + samples", Mbt(2, 1, 0) + Time::Samples(100), Mbt(2, 1, 0)},
        {"mbt - seconds", Mbt(2, 1, 0) - Time::Seconds(1.0), Mbt(2, 1, 0)},
        {"unknown + samples", Time(-1LL) + Time::Samples(100), Time::Unknown()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.GetFormat(), c.expected.GetFormat());
        EXPECT_EQ(c.result.GetRawBits(), c.expected.GetRawBits());
    }

    Time t = Time::Samples(100);
    t += Time::Samples(50);
    t -= Time::Samples(20);
    EXPECT_EQ(t.GetValue(), 130.0);
    Time m = Mbt(1, 2, 0);
    // The compound operators follow the same rule, so adding 5000 samples leaves an MBT time
    // untouched.
    m += Time::Samples(5000);
    EXPECT_EQ(m.GetRawBits(), MeasureBeatTick(1, 2, 0).GetWord());
}

TEST(TimeClock, AdvancesSamplesAndSecondsButNotMeasureBeatTick)
{
    // A fresh clock reads 0 samples. AdvanceTime returns the time after the step, using the same
    // addition rule as operator+.
    TimeClock clock;
    EXPECT_EQ(clock.GetTime().GetValue(), 0.0);
    EXPECT_TRUE(clock.GetTime().IsSamples());
    EXPECT_EQ(clock.AdvanceTime(Time::Samples(441)).GetValue(), 441.0);
    EXPECT_EQ(clock.AdvanceTime(Time::Samples(441)).GetValue(), 882.0);
    clock.SetTime(Time::Seconds(1.0));
    EXPECT_EQ(clock.AdvanceTime(Time::Seconds(0.5)).GetValue(), 1.5);
    EXPECT_TRUE(clock.GetTime().IsSeconds());
    clock.SetTime(Mbt(3, 1, 0));
    // A clock holding an MBT time does not move.
    EXPECT_EQ(clock.AdvanceTime(Time::Samples(441)).GetRawBits(), MeasureBeatTick(3, 1, 0).GetWord());
}

TEST(AtomicTime, CompareAndStoreNeedsTheSameValueAndFormat)
{
    AtomicTime a(Time::Samples(10));
    // Samples(10) and Seconds(10.0) store the same number but differ in format, so the exchange
    // fails and the stored time is kept.
    EXPECT_FALSE(a.CompareAndStore(Time::Seconds(10.0), Time::Samples(1)));
    EXPECT_EQ(a.Load().GetValue(), 10.0);
    EXPECT_TRUE(a.CompareAndStore(Time::Samples(10), Time::Seconds(2.0)));
    EXPECT_TRUE(a.Load().IsSeconds());
    // Add keeps the stored format: 2 seconds plus 0.25 is 2.25 seconds.
    EXPECT_EQ(a.Add(Time::Seconds(0.25)).GetValue(), 2.25);
}

//==============================================================================
TEST(TimeChunk, SamplesTimeIsTwentyThreeBytes)
{
    // The chunk is an 8-byte size that counts itself, a 4-byte id, two zero bytes, one format byte
    // and the 8-byte double. That totals 8 + 4 + 2 + 1 + 8 = 23 bytes.
    Time t = Time::Samples(44100);
    KPSMemoryStream stream;
    ASSERT_EQ(t.Save(&stream, true), Ok);

    const auto& bytes = stream.GetData();
    ASSERT_EQ(bytes.size(), 23u);
    std::uint64_t size = 0;
    std::memcpy(&size, bytes.data(), 8);
    EXPECT_EQ(size, 23u);
    const std::uint8_t expectedId[4] = {0x65, 0x6D, 0x69, 0x74}; // 'time' little-endian
    EXPECT_EQ(std::memcmp(bytes.data() + 8, expectedId, 4), 0);
    EXPECT_EQ(bytes[12], 0);
    EXPECT_EQ(bytes[13], 0);
    EXPECT_EQ(bytes[14], 1) << "format Samples";
    double value = 0;
    std::memcpy(&value, bytes.data() + 15, 8);
    EXPECT_EQ(value, 44100.0);
}

TEST(TimeChunk, EveryFormatRoundTripsBitForBit)
{
    const Time cases[] = {Time::Samples(44100), Time::Samples(-3), Time::Seconds(12.345), Mbt(17, 3, 479),
                          Mbt(1, 1, 1, true), Time::Unknown()};
    for (const auto& original : cases)
    {
        SCOPED_TRACE(Describe(original));
        // The table entries are const, so each one is saved through a copy.
        Time copy = original;
        KPSMemoryStream stream;
        ASSERT_EQ(copy.Save(&stream, true), Ok);
        ASSERT_EQ(stream.SetPosition(0), Ok);
        // The target starts in another format and value, so a round trip that passes must have
        // replaced both.
        Time loaded = Time::Seconds(99.0);
        ASSERT_EQ(loaded.Load(&stream), Ok);
        EXPECT_EQ(loaded.GetFormat(), original.GetFormat());
        EXPECT_EQ(loaded.GetRawBits(), original.GetRawBits());
    }
}

TEST(TimeChunk, DamagedFormatOrSchemaFailsAndLeavesTheTime)
{
    Time t = Time::Samples(10);
    KPSMemoryStream stream;
    ASSERT_EQ(t.Save(&stream, true), Ok);
    auto bytes = stream.GetData();
    // Byte 14 is the format byte in the layout checked by the 23-byte test.
    bytes[14] = 7; // no such format
    KPSMemoryStream damaged(bytes.data(), bytes.size());
    Time loaded = Time::Seconds(5.0);
    // A failed load leaves the target's format and value as they were.
    EXPECT_NE(loaded.Load(&damaged), Ok);
    EXPECT_TRUE(loaded.IsSeconds());
    EXPECT_EQ(loaded.GetValue(), 5.0);

    KPSNullWriteStream counter;
    KPSPersistDDX ddx(&counter, true, false);
    EXPECT_EQ(loaded.Persist(1, ddx), Failed);
    // Schema 1 is refused before anything is written to the stream.
    EXPECT_EQ(counter.GetHighestPosition(), 0u) << "nothing transferred for schema 1";
}

TEST(TimeChunk, CopyingLeavesThePersistenceStateAlone)
{
    Time target = Time::Samples(1);
    // IsDirty reports through Result: Ok means dirty, Failed means clean. Assignment copies the
    // time's value but keeps the target's dirty state, while copy construction starts clean.
    target.SetIsDirty(true);
    Time source = Time::Seconds(3.0);
    source.SetIsDirty(false);
    target = source;
    EXPECT_EQ(target.IsDirty(), Ok) << "still dirty";
    EXPECT_TRUE(target.IsSeconds());
    Time constructed(source);
    EXPECT_EQ(constructed.IsDirty(), Failed) << "a new time starts clean";
}

//==============================================================================
TEST(TimeManagerRounding, RoundsHalfToEvenIntoThirtyTwoBits)
{
    struct Case
    {
        double x;
        int expected;
    };
    // Exact halves round to the even neighbour, and everything else rounds to the nearest integer.
    // The result wraps modulo 2^32, so 2^31 becomes INT_MIN and 2^32 + 5 becomes 5. NaN gives 0.
    const Case cases[] = {{2.5, 2},
                          {3.5, 4},
                          {-2.5, -2},
                          {-3.5, -4},
                          {0.5, 0},
                          {1.5, 2},
                          {2.4999999, 2},
                          {2.5000001, 3},
                          {-0.4, 0},
                          {111410.526, 111411},
                          {2147483648.0, std::numeric_limits<int>::min()},
                          {4294967296.0 + 5.0, 5},
                          {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(TimeManager::RoundToInt32(c.x), c.expected);
    }
}

TEST(TimeManagerConversion, TableAt44100Hz95QuarterNotesPerMinute)
{
    TimeManager tm;
    ASSERT_EQ(tm.GetSessionSampleRate(), 44100.0);
    ASSERT_EQ(tm.GetTempo(), 95.0);

    // Seconds whose product with the rate is exactly on a tie.
    const double tie25 = 2.5 / 44100.0;
    const double tie35 = 3.5 / 44100.0;
    // These asserts make sure the products are exact halves in double arithmetic. Without that,
    // the two tie cases would not test tie rounding.
    ASSERT_EQ(44100.0 * tie25, 2.5);
    ASSERT_EQ(44100.0 * tie35, 3.5);

    struct Case
    {
        const char* name;
        Time input;
        Time samples;
    };
    // One quarter note at 95 per minute lasts 60/95 s, which is 27852.63 samples at 44100 Hz and
    // rounds to 27853. A 4/4 measure is 111410.53, giving 111411. Eight measures are computed as a
    // whole, 891284.21, giving 891284 rather than eight times 111411.
    const Case cases[] = {
        {"2:1:0", Mbt(2, 1, 0), Time::Samples(111411)},
        {"9:1:0", Mbt(9, 1, 0), Time::Samples(891284)},
        {"1:1:0", Mbt(1, 1, 0), Time::Samples(0)},
        {"-1:2:0 (one beat before zero)", Mbt(1, 2, 0, true), Time::Samples(-27853)},
        {"1 s", Time::Seconds(1.0), Time::Samples(44100)},
        {"tie 2.5 samples", Time::Seconds(tie25), Time::Samples(2)},
        {"tie 3.5 samples", Time::Seconds(tie35), Time::Samples(4)},
        {"samples unchanged", Time::SamplesValue(12.75), Time::SamplesValue(12.75)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Time s = tm.ToSamples(c.input);
        EXPECT_TRUE(s.IsSamples());
        EXPECT_EQ(s.GetValue(), c.samples.GetValue());
    }

    // Samples to seconds truncates the sample count first.
    EXPECT_EQ(tm.ToSeconds(Time::SamplesValue(44100.9)).GetValue(), 1.0);
    EXPECT_TRUE(tm.ToSeconds(Mbt(2, 1, 0)).IsSeconds());
    EXPECT_DOUBLE_EQ(tm.ToSeconds(Mbt(2, 1, 0)).GetValue(), 111411.0 / 44100.0);
    EXPECT_EQ(tm.ToSeconds(Time::Seconds(3.25)).GetValue(), 3.25);

    // Samples and seconds to measure:beat:tick.
    struct MbtCase
    {
        Time input;
        const char* expected;
    };
    const MbtCase mbtCases[] = {
        {Time::Samples(0), "1:1:0"},
        {Time::Samples(111411), "2:1:0"},
        {Time::Samples(891284), "9:1:0"},
        {Time::Samples(27853), "1:2:0"},
        {Time::Samples(-27853), "-1:2:0"},
        {Mbt(5, 2, 7), "5:2:7"},
    };
    for (const auto& c : mbtCases)
    {
        SCOPED_TRACE(Describe(c.input));
        const Time m = tm.ToMBT(c.input);
        EXPECT_TRUE(m.IsMBT());
        EXPECT_EQ(Describe(m), c.expected);
    }
    // Seconds become MBT by way of samples, so the result matches the two-step conversion bit for
    // bit.
    for (double seconds : {0.0, 0.5, 1.0, 2.526, 20.0})
    {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(tm.ToMBT(Time::Seconds(seconds)).GetRawBits(),
                  tm.ToMBT(tm.ToSamples(Time::Seconds(seconds))).GetRawBits());
    }

    EXPECT_EQ(tm.ToTicks(Mbt(3, 1, 0)).GetRawBits(), Mbt(3, 1, 0).GetRawBits());
    EXPECT_EQ(tm.ToTicks(Time::Samples(1), Time::Samples(2)).GetValue(), 2.0);
}

TEST(TimeManagerConversion, TempoCountsQuarterNotesWhateverTheBeatNote)
{
    TimeManager tm;
    struct Case
    {
        TimeSignature signature;
        double tempo;
        double secondsPerBeat;
        Time input;
        double samples;
    };
    // Tempo always counts quarter notes. An eighth-note beat at 95 therefore lasts 30/95 s, and a
    // half-note beat at 120 lasts 1 s. A 3/2 measure at 120 is 3 s, which is 132300 samples.
    const Case cases[] = {
        {k44, 95.0, 60.0 / 95.0, Mbt(2, 1, 0), 111411},
        {k68, 95.0, 30.0 / 95.0, Mbt(2, 1, 0), 83558},   // 2880 ticks * 29.0131... = 83557.89
        {k68, 120.0, 0.25, Mbt(1, 2, 0), 11025},
        {k32, 120.0, 1.0, Mbt(2, 1, 0), 132300},
        {k44, 60.0, 1.0, Mbt(1, 2, 0), 44100},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.signature.GetBeatsPerMeasure()) + "/"
                     + std::to_string(c.signature.GetBeatNote()) + " at " + std::to_string(c.tempo));
        tm.SetTimeSignature(c.signature);
        tm.SetTempo(c.tempo);
        double spb = 0;
        EXPECT_EQ(tm.GetSecondsPerBeat(spb), Ok);
        EXPECT_DOUBLE_EQ(spb, c.secondsPerBeat);
        EXPECT_EQ(tm.ToSamples(c.input).GetValue(), c.samples);
        // Converting the rounded sample count back recovers the exact MBT word.
        EXPECT_EQ(tm.ToMBT(Time::Samples((long long) c.samples)).GetRawBits(), c.input.GetRawBits());
    }
}

TEST(TimeManagerConversion, UnknownTimesStayUnknown)
{
    TimeManager tm;
    // A negative integer count makes an unknown time. Every conversion keeps it unknown, holding
    // the value 0.
    const Time unknown(-5LL);
    EXPECT_TRUE(tm.ToMBT(unknown).IsUnknown());
    EXPECT_TRUE(tm.ToSamples(unknown).IsUnknown());
    EXPECT_TRUE(tm.ToSeconds(unknown).IsUnknown());
    EXPECT_EQ(tm.ToSamples(unknown).GetValue(), 0.0);

    // Every snap mode, and each direct snap call, leaves an unknown time unknown.
    for (int mode : {0, 1, 2})
    {
        SCOPED_TRACE(mode);
        tm.SetSnapMode(SnapMode(mode));
        Time t = unknown;
        tm.SnapToGrid(&t);
        EXPECT_TRUE(t.IsUnknown());
    }
    Time t = unknown;
    tm.SnapToBeat(&t);
    EXPECT_TRUE(t.IsUnknown());
    tm.SnapToMeasure(&t);
    EXPECT_TRUE(t.IsUnknown());
    tm.SnapToMeasureStart(&t);
    EXPECT_TRUE(t.IsUnknown());

    // In a sum an unknown operand counts as nothing.
    EXPECT_EQ(tm.ToSamples(Mbt(2, 1, 0), unknown).GetValue(), 111411.0);
    EXPECT_TRUE(tm.ToSamples(Mbt(2, 1, 0), unknown).IsSamples());
    EXPECT_EQ(tm.ToSeconds(unknown, Time::Seconds(2.0)).GetValue(), 2.0);
    EXPECT_TRUE(tm.ToSamples(unknown, unknown).IsUnknown());
}

TEST(TimeManagerConversion, TwoOperandFormsAddTheConvertedOperands)
{
    TimeManager tm;
    // Each operand is converted first and then added: 111411 + 44100 samples.
    EXPECT_EQ(tm.ToSamples(Mbt(2, 1, 0), Time::Seconds(1.0)).GetValue(), 111411.0 + 44100.0);
    EXPECT_DOUBLE_EQ(tm.ToSeconds(Time::Samples(44100), Time::Seconds(0.5)).GetValue(), 1.5);
    // The measure:beat:tick sum keeps the converted second operand.
    EXPECT_EQ(Describe(tm.ToMBT(Time::Samples(111411), Mbt(3, 1, 0))), "3:1:0");

    // MinTime and MaxTime compare after conversion but return the chosen operand in its own
    // format. 2:1:0 is about 2.526 s, so it beats 2 s and loses to 3 s.
    EXPECT_EQ(Describe(tm.MaxTime(Mbt(2, 1, 0), Time::Seconds(2.0))), "2:1:0");
    EXPECT_EQ(Describe(tm.MaxTime(Mbt(2, 1, 0), Time::Seconds(3.0))), "3 s");
    EXPECT_EQ(Describe(tm.MinTime(Mbt(2, 1, 0), Time::Seconds(2.0))), "2 s");
    EXPECT_EQ(Describe(tm.MinTime(Mbt(2, 1, 0), Mbt(2, 1, 0))), "2:1:0");
    // Equality is judged at sample resolution: 111411 matches 2:1:0, and one sample less does not.
    EXPECT_TRUE(tm.AreEqualTime(Mbt(2, 1, 0), Time::Samples(111411)));
    EXPECT_FALSE(tm.AreEqualTime(Mbt(2, 1, 0), Time::Samples(111410)));
}

//==============================================================================
TEST(TimeManagerSnap, BeatAndMeasureTable)
{
    TimeManager tm;
    struct Case
    {
        const char* op;
        TimeSignature signature;
        Time input;
        const char* expected;
    };
    // Beat snapping goes to the nearest beat. Exactly half a beat (480 ticks in 4/4, 240 in 6/8)
    // stays on the earlier beat, and a carry past the last beat reaches the next measure. Measure
    // snapping moves up at exactly half a measure (1:3:0 gives 2:1:0). "start" always drops to the
    // current measure's first beat. Sample input comes back as MBT.
    const Case cases[] = {
        {"beat", k44, Mbt(1, 1, 480), "1:1:0"},
        {"beat", k44, Mbt(1, 1, 481), "1:2:0"},
        {"beat", k44, Mbt(1, 4, 700), "2:1:0"},
        {"beat", k44, Mbt(3, 2, 0), "3:2:0"},
        {"beat", k68, Mbt(1, 6, 241), "2:1:0"},
        {"beat", k68, Mbt(1, 6, 240), "1:6:0"},
        {"beat", k44, Time::Samples(27853 + 13927), "1:2:0"},
        {"beat", k44, Time::Samples(27853 + 14000), "1:3:0"},
        {"measure", k44, Mbt(1, 3, 0), "2:1:0"},
        {"measure", k44, Mbt(1, 2, 959), "1:1:0"},
        {"measure", k44, Mbt(4, 4, 959), "5:1:0"},
        {"measure", k68, Mbt(2, 3, 479), "2:1:0"},
        {"measure", k68, Mbt(2, 4, 0), "3:1:0"},
        {"start", k44, Mbt(3, 4, 900), "3:1:0"},
        {"start", k44, Time::Samples(111411 + 100), "2:1:0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.op) + " " + Describe(c.input));
        tm.SetTimeSignature(c.signature);
        Time t = c.input;
        if (std::string(c.op) == "beat")
            tm.SnapToBeat(&t);
        else if (std::string(c.op) == "measure")
            tm.SnapToMeasure(&t);
        else
            tm.SnapToMeasureStart(&t);
        EXPECT_TRUE(t.IsMBT());
        EXPECT_EQ(Describe(t), c.expected);
    }
}

TEST(TimeManagerSnap, GridFollowsTheSnapMode)
{
    TimeManager tm;
    EXPECT_EQ(tm.GetSnapMode(), SnapMode::Beat) << "snaps to beats by default";
    struct Case
    {
        int mode;
        const char* expected;
    };
    // Mode 0 leaves the time alone, 1 snaps to the beat and 2 to the measure. The out-of-range
    // values 7 and -1 also leave the time unchanged.
    const Case cases[] = {{0, "1:3:700"}, {1, "1:4:0"}, {2, "2:1:0"}, {7, "1:3:700"}, {-1, "1:3:700"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        tm.SetSnapMode(SnapMode(c.mode));
        Time t = Mbt(1, 3, 700);
        tm.SnapToGrid(&t);
        EXPECT_EQ(Describe(t), c.expected);
    }
}

//==============================================================================
TEST(TimeManagerTempo, ChangesReachListenersNewestFirst)
{
    TimeManager tm;
    td::test::RecordingTimeListener a, b;
    std::vector<char> order;
    // Appends its name on each tempo or signature notification, so the vector shows the call
    // order.
    struct OrderListener : ITimeManager::Listener
    {
        OrderListener(std::vector<char>& o, char n) : out(o), name(n) {}
        void OnTick(Time*, Time*, Time*) override {}
        void TempoSignatureChanged(const TempoSignature*) override { out.push_back(name); }
        std::vector<char>& out;
        char name;
    } first(order, 'A'), second(order, 'B'), third(order, 'C');
    tm.AddListener(&first);
    tm.AddListener(&second);
    tm.AddListener(&third);
    tm.AddListener(&second); // already present: ignored
    // A duplicate and a null pointer are not added, so one change notifies four listeners.
    tm.AddListener(nullptr);
    tm.AddListener(&a);

    tm.SetTempo(120.0);
    EXPECT_EQ(tm.GetTempo(), 120.0);
    EXPECT_EQ(a.m_tempoChanges, 1);
    EXPECT_EQ(a.m_lastTempo.GetTempo(), 120.0);
    // Listeners are told in the reverse of the order they were added.
    EXPECT_EQ(std::string(order.begin(), order.end()), "CBA");

    tm.SetTempo(120.0); // unchanged: nobody is told
    EXPECT_EQ(a.m_tempoChanges, 1);

    tm.RemoveListener(&second);
    // A signature change goes through the same callback. With B removed, only C and A append. b
    // was never added, so it counts nothing.
    tm.SetTimeSignature(k68);
    EXPECT_EQ(a.m_tempoChanges, 2);
    EXPECT_TRUE(a.m_lastTempo.GetTimeSignature() == k68);
    EXPECT_EQ(std::string(order.begin(), order.end()), "CBACA");
    EXPECT_EQ(b.m_tempoChanges, 0);
}

TEST(TimeManagerListeners, RemovalDuringANotificationSkipsOnlyTheRemoved)
{
    TimeManager tm;
    std::vector<char> order;
    struct Remover : ITimeManager::Listener
    {
        Remover(TimeManager& t, std::vector<char>& o, char n) : tm(t), out(o), name(n) {}
        void OnTick(Time*, Time*, Time*) override {}
        void TempoSignatureChanged(const TempoSignature*) override
        {
            out.push_back(name);
            if (victim != nullptr)
                tm.RemoveListener(victim);
        }
        TimeManager& tm;
        std::vector<char>& out;
        char name;
        ITimeManager::Listener* victim = nullptr;
    } a(tm, order, 'A'), b(tm, order, 'B'), c(tm, order, 'C'), d(tm, order, 'D');
    for (auto* l : {&a, &b, &c, &d})
        tm.AddListener(l);

    // D removes itself, C removes B (not yet told) and A.
    d.victim = &d;
    c.victim = &b;
    tm.SetTempo(100.0);
    // D is told first and removes itself. C removes B, which has not been told yet and is skipped,
    // while A, still registered, is told. On the next change only C and A remain.
    EXPECT_EQ(std::string(order.begin(), order.end()), "DCA");
    order.clear();
    tm.SetTempo(101.0);
    EXPECT_EQ(std::string(order.begin(), order.end()), "CA");
}

TEST(TimeManagerCountIn, CountInEndAndLength)
{
    TimeManager tm;
    // The count-in is kept as the MBT time where it ends. Two measures of count-in end at 3:1:0.
    EXPECT_EQ(Describe(Time(tm.GetCountIn())), "1:1:0") << "no count-in at first";
    tm.SetCountIn(2);
    EXPECT_EQ(Describe(Time(tm.GetCountIn())), "3:1:0");
    tm.StartCountIn();
    // StartCountIn records the length up to that end in truncated samples. With zero measures the
    // length is 0 and DidCountIn reads true.
    EXPECT_EQ(tm.GetCountInLength(), tm.ToSamples(Mbt(3, 1, 0)).GetTruncated());
    tm.SetCountIn(0);
    tm.StartCountIn();
    EXPECT_EQ(tm.GetCountInLength(), 0);
    EXPECT_TRUE(tm.DidCountIn());
    tm.SetDidCountIn(false);
    EXPECT_FALSE(tm.DidCountIn());
    // The defaults are 960 ticks per quarter note and 44100 Hz. Initialize rejects a null
    // argument.
    EXPECT_EQ(tm.GetCurrentPPQ(), 960u);
    EXPECT_EQ(tm.GetSampleRate(), 44100);
    EXPECT_EQ(tm.Initialize(nullptr), Failed);
}
