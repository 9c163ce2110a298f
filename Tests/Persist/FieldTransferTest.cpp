/*
 * Checks the byte encoding of every field type that KPSPersistDDX transfers, and of the
 * KPSDocCompatibility header built on it. Store and LoadFrom each wrap a KPSMemoryStream in a DDX
 * that stores when its second argument is true and loads when it is false, so one typed Xfer call
 * serves both directions. The tables compare hex dumps, so a mismatch shows byte by byte. Tests
 * that feed malformed data capture stdout, because the DDX prints its error lines there.
 */
#include "PersistFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace td;
using namespace td::test;

// Stores one value through a DDX and returns the bytes.
template <typename T>
ByteVector Store(T value)
{
    KPSMemoryStream stream;
    KPSPersistDDX ddx(&stream, true, true);
    EXPECT_EQ(ddx.Xfer(&value), Ok);
    return stream.GetData();
}

// T starts value-initialized, so a read that fails before writing leaves zero, false or empty; the
// Result is handed out only when a pointer is given.
template <typename T>
T LoadFrom(const ByteVector& bytes, Result* result = nullptr)
{
    KPSMemoryStream stream(bytes);
    KPSPersistDDX ddx(&stream, false, true);
    T value{};
    const Result r = ddx.Xfer(&value);
    if (result != nullptr)
        *result = r;
    return value;
}

// Integers and floats are written low byte first at full width with no tag. A string is a 32-bit
// length counting the trailing NUL, then the text and the NUL: "abc" has length 4 and takes 8
// bytes, and an empty string still stores length 1 and one zero byte.
TEST(FieldTransfer, EncodingsAreLittleEndianFixedWidth)
{
    const struct
    {
        const char* name;
        ByteVector actual;
        ByteVector expected;
    } cases[] = {
        {"bool true", Store(true), {0x01}},
        {"bool false", Store(false), {0x00}},
        {"char", Store('A'), {0x41}},
        {"signed char -1", Store(static_cast<signed char>(-1)), {0xFF}},
        {"unsigned char", Store(static_cast<unsigned char>(0xAB)), {0xAB}},
        {"short -2", Store(static_cast<short>(-2)), {0xFE, 0xFF}},
        {"unsigned short", Store(static_cast<unsigned short>(0x1234)), {0x34, 0x12}},
        {"int -2", Store(-2), {0xFE, 0xFF, 0xFF, 0xFF}},
        {"unsigned int", Store(0x01020304u), {0x04, 0x03, 0x02, 0x01}},
        {"float 1.0", Store(1.0f), {0x00, 0x00, 0x80, 0x3F}},
        {"double 1.0", Store(1.0), {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
        {"long long -2", Store(-2LL), {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"unsigned long long", Store(0x0102030405060708ULL), {8, 7, 6, 5, 4, 3, 2, 1}},
        {"int64_t", Store(static_cast<int64_t>(-3)), {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"uint64_t", Store(static_cast<uint64_t>(0x1122334455667788ULL)),
         {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"empty string", Store(std::string()), {0x01, 0x00, 0x00, 0x00, 0x00}},
        {"abc", Store(std::string("abc")), {0x04, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x00}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(c.actual), Hex(c.expected));
    }
}

// Where long is 64 bits it must store exactly like long long; targets with a 32-bit long skip the
// test.
TEST(FieldTransfer, LongBindsAsEightBytesWhereItIsSixtyFourBit)
{
    if (sizeof(long) != 8)
        GTEST_SKIP() << "long is not 64-bit here";
    EXPECT_EQ(Hex(Store(-2L)), Hex(Store(-2LL)));
    EXPECT_EQ(Hex(Store(0xF0E0D0C0B0A09080UL)), Hex(Store(0xF0E0D0C0B0A09080ULL)));
    static_assert(std::is_same<int64_t, long>::value || std::is_same<int64_t, long long>::value, "int64_t");
}

// memcmp makes the bit pattern itself survive, which == would not check for infinity or denormals.
// The size check proves that no type carries a tag or padding.
template <typename T>
void ExpectRoundTrip(const char* name, T value)
{
    SCOPED_TRACE(name);
    const ByteVector bytes = Store(value);
    EXPECT_EQ(bytes.size(), sizeof(T));
    Result r = Failed;
    const T loaded = LoadFrom<T>(bytes, &r);
    EXPECT_EQ(r, Ok);
    EXPECT_EQ(std::memcmp(&loaded, &value, sizeof(T)), 0);
}

TEST(FieldTransfer, EveryFieldTypeRoundTrips)
{
    ExpectRoundTrip("char", 'z');
    ExpectRoundTrip("signed char", static_cast<signed char>(-128));
    ExpectRoundTrip("unsigned char", static_cast<unsigned char>(255));
    ExpectRoundTrip("bool", true);
    ExpectRoundTrip("short", std::numeric_limits<short>::min());
    ExpectRoundTrip("unsigned short", std::numeric_limits<unsigned short>::max());
    ExpectRoundTrip("int", std::numeric_limits<int>::min());
    ExpectRoundTrip("unsigned int", std::numeric_limits<unsigned int>::max());
    ExpectRoundTrip("float", -3.25e-7f);
    ExpectRoundTrip("float inf", std::numeric_limits<float>::infinity());
    ExpectRoundTrip("long", std::numeric_limits<long>::min());
    ExpectRoundTrip("unsigned long", std::numeric_limits<unsigned long>::max());
    ExpectRoundTrip("long long", std::numeric_limits<long long>::min() + 12345);
    ExpectRoundTrip("unsigned long long", std::numeric_limits<unsigned long long>::max() - 1);
    ExpectRoundTrip("int64_t", static_cast<int64_t>(-9007199254740993LL));
    ExpectRoundTrip("uint64_t", static_cast<uint64_t>(18446744073709551557ULL));
    ExpectRoundTrip("double", -1.0 / 3.0);
    ExpectRoundTrip("double denormal", std::numeric_limits<double>::denorm_min());

    // Byte i holds i*17, so the bytes run 0x00, 0x11 up to 0xFF, all distinct, and any reordering
    // would show.
    TD_GUID guid;
    for (int i = 0; i < 16; ++i)
        guid.bytes[i] = static_cast<uint8_t>(i * 17);
    const ByteVector guidBytes = Store(guid);
    EXPECT_EQ(guidBytes, ByteVector(guid.bytes, guid.bytes + 16)) << "bytes in memory order";
    EXPECT_EQ(LoadFrom<TD_GUID>(guidBytes), guid);

    // The 70000-character text needs more than 16 bits of length, and the accented text must pass
    // through as raw UTF-8; each stores 4 length bytes, the text and one NUL.
    for (const std::string& text : {std::string(), std::string("x"), std::string("Riff \xC3\xA9t\xC3\xA9"),
                                   std::string(70000, 'q')})
    {
        SCOPED_TRACE(text.size());
        const ByteVector bytes = Store(text);
        EXPECT_EQ(bytes.size(), 4 + text.size() + 1);
        Result r = Failed;
        EXPECT_EQ(LoadFrom<std::string>(bytes, &r), text);
        EXPECT_EQ(r, Ok);
    }
}

// Any non-zero byte loads as true; only 0 loads as false.
TEST(FieldTransfer, NonZeroByteLoadsAsTrue)
{
    for (uint8_t b : {uint8_t(1), uint8_t(2), uint8_t(0x80), uint8_t(0xFF)})
        EXPECT_TRUE(LoadFrom<bool>({b})) << int(b);
    EXPECT_FALSE(LoadFrom<bool>({0}));
}

// The position shows how far each read got. Length 0 stops after the 4 length bytes. Length 5 over
// "a", NUL, "bc", NUL consumes all 9 bytes but keeps only "a". A length larger than the remaining
// data fails right after the length. With one byte there is no full length, and the position stays
// at 0.
TEST(FieldTransfer, StringLoadingEdgeCases)
{
    const struct
    {
        const char* name;
        ByteVector bytes;
        Result result;
        std::string text;
        int64_t position;
    } cases[] = {
        {"length 0 reads nothing more", Bytes().U32(0).U32(0x41414141), Ok, "", 4},
        {"text up to the first NUL", Bytes().U32(5).U8('a').U8(0).U8('b').U8('c').U8(0), Ok, "a", 9},
        {"no NUL keeps the L bytes", Bytes().U32(3).U8('x').U8('y').U8('z'), Ok, "xyz", 7},
        {"length beyond the data", Bytes().U32(100).U8('a'), Failed, "", 4},
        {"huge length", Bytes().U32(0xFFFFFFFF).U8('a').U8(0), Failed, "", 4},
        {"length missing", Bytes().U8(1), Failed, "", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        KPSMemoryStream stream(c.bytes);
        KPSPersistDDX ddx(&stream, false, true);
        // A successful empty load must replace this non-empty value.
        std::string text = "before";
        const Result r = ddx.Xfer(&text);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, c.result);
        if (r == Ok)
            EXPECT_EQ(text, c.text);
        else
            EXPECT_NE(out.find("PersistDDX error"), std::string::npos);
        EXPECT_EQ(stream.Tell(), c.position);
    }
}

// Null pointers are handled by type: the int and long long paths return Failed, while strings,
// nested objects and XferBuf return InvalidArgument. When storing, a null string writes length 0
// with no NUL, unlike an empty string.
TEST(FieldTransfer, MissingStreamOrFieldFails)
{
    KPSPersistDDX noStream(static_cast<IBasicStream*>(nullptr), true, true);
    int value = 0;
    std::string text;
    TestObject object;
    EXPECT_EQ(noStream.Xfer(&value), Failed);
    EXPECT_EQ(noStream.Xfer(&text), Failed);
    EXPECT_EQ(noStream.Xfer(&object), Failed);
    EXPECT_EQ(noStream.XferBuf(4, &value), Failed);

    KPSMemoryStream stream;
    KPSPersistDDX ddx(&stream, false, true);
    EXPECT_EQ(ddx.Xfer(static_cast<int*>(nullptr)), Failed);
    EXPECT_EQ(ddx.Xfer(static_cast<long long*>(nullptr)), Failed);
    EXPECT_EQ(ddx.Xfer(static_cast<std::string*>(nullptr)), InvalidArgument);
    EXPECT_EQ(ddx.Xfer(static_cast<KPSPersistStream*>(nullptr)), InvalidArgument);
    EXPECT_EQ(ddx.XferBuf(4, nullptr), InvalidArgument);

    // Storing a null string writes length 0.
    KPSMemoryStream out;
    KPSPersistDDX store(&out, true, true);
    EXPECT_EQ(store.Xfer(static_cast<std::string*>(nullptr)), Ok);
    EXPECT_EQ(Hex(out.GetData()), "00 00 00 00");
}

// An object whose second field fails to read.
class TwoFields : public KPSPersistObject
{
public:
    uint32_t GetPersistID() override { return kIdTestLeaf; }
    // The payload holds four bytes, enough for a but not for the 8-byte b, so without recovery
    // mode TD_PERSIST_XFER returns before reachedEnd is set.
    Result Persist(uint16_t, KPSPersistDDX& ddx) override
    {
        TD_PERSIST_XFER(ddx.Xfer(&a));
        // Records the line of the next statement, which the DDX prints with the file name when
        // that transfer fails.
        failLine = __LINE__ + 1;
        TD_PERSIST_XFER(ddx.Xfer(&b));
        reachedEnd = true;
        return Ok;
    }
    int a = 0;
    long long b = 0;
    int failLine = 0;
    bool reachedEnd = false;
};

// The message must be the file name and the recorded line in parentheses, then "PersistDDX error
// 1" and CRLF.
TEST(FieldTransfer, FailedStepPrintsTheErrorLineAndStops)
{
    // A chunk whose payload holds only the first field.
    const ByteVector image = Bytes().Chunk(kIdTestLeaf, 0, Bytes().U32(1));
    TwoFields object;
    KPSMemoryStream stream(image);
    testing::internal::CaptureStdout();
    const Result r = object.Load(&stream);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, Failed);
    EXPECT_FALSE(object.reachedEnd);
    EXPECT_NE(out.find("FieldTransferTest.cpp(" + std::to_string(object.failLine) + ") PersistDDX error 1\r\n"),
              std::string::npos)
        << out;

    // Recovery mode reports, says so and goes on.
    g_bPersistErrorRecoveryMode = true;
    // In recovery mode the failure is reported and Persist carries on to the end; the result of
    // Load is not checked.
    TwoFields again;
    KPSMemoryStream stream2(image);
    testing::internal::CaptureStdout();
    again.Load(&stream2);
    const std::string out2 = testing::internal::GetCapturedStdout();
    // The flag is global, so it is cleared at once, keeping later tests in normal mode.
    g_bPersistErrorRecoveryMode = false;
    EXPECT_TRUE(again.reachedEnd);
    EXPECT_NE(out2.find("In persist error recovery mode - ignoring failure code.\r\n"), std::string::npos);
}

// CheckCount(count, size) passes only when the items fit in the bytes left. At position 30 of 100,
// 5 items of 14 bytes fill the 70 exactly, and 6 items (84 bytes) fail. A zero size still fails a
// count of 71 against 70 bytes, and an all-ones count fails rather than wrapping.
TEST(FieldTransfer, CheckCountComparesWithTheBytesLeftInTheChunk)
{
    KPSMemoryStream stream(ByteVector(100, 0));
    ASSERT_EQ(stream.SetPosition(30), Ok);
    KPSPersistDDX ddx(&stream, false, true);
    EXPECT_EQ(ddx.GetBytesLeft(), 70u);
    EXPECT_EQ(ddx.CheckCount(5, 14), Ok);
    EXPECT_EQ(ddx.CheckCount(6, 14), Failed);
    EXPECT_EQ(ddx.CheckCount(70, 1), Ok);
    EXPECT_EQ(ddx.CheckCount(71, 0), Failed);
    EXPECT_EQ(ddx.CheckCount(0xFFFFFFFFFFFFFFFFull, 16), Failed);

    {
        // Inside an open load scope the limit is the chunk, 10 bytes here rather than the 70 left
        // in the stream.
        KPSLoadScope chunk(&stream, 20, 40, true);
        EXPECT_EQ(ddx.GetBytesLeft(), 10u) << "bounded by the chunk being read";
        EXPECT_EQ(ddx.CheckCount(11, 1), Failed);
    }
    // A storing DDX accepts any count.
    KPSPersistDDX storing(&stream, true, true);
    EXPECT_EQ(storing.CheckCount(1000000, 1000), Ok);
}

// The header is one outer chunk of schema 1 holding two generation chunks: schema 0 with the doc
// type and five strings, and schema 1 with the extension. Each chunk header is 14 bytes, so the
// doc type sits at 28.
TEST(DocCompatibility, ByteLayoutOfTheHeader)
{
    KPSDocCompatibility header;
    ASSERT_EQ(header.Init(0x703D7464, "TidemarkPlugin", "1.0.0", "1.0", "1.0", "1.0"), Ok);
    Result r = Failed;
    const ByteVector bytes = SaveToBytes(header, &r);
    ASSERT_EQ(r, Ok);

    const ByteVector gen0 = Bytes().U32(0x703D7464).Str("TidemarkPlugin").Str("1.0.0").Str("1.0").Str("1.0").Str("1.0");
    const ByteVector sub0 = Bytes().Chunk(kChunkIdDocCompatibility, 0, gen0);
    const ByteVector sub1 = Bytes().Chunk(kChunkIdDocCompatibility, 1, Bytes().Str(""));
    const ByteVector expected =
        Bytes().Header(14 + sub0.size() + sub1.size(), kChunkIdDocCompatibility, 1).Raw(sub0).Raw(sub1);
    EXPECT_EQ(Hex(bytes), Hex(expected));

    // Offsets of the layout table: L1..L6 are the stored lengths.
    const size_t L1 = 15, L2 = 6, L3 = 4, L4 = 4, L5 = 4;
    // "TidemarkPlugin" has 14 characters, so L1 is 15. Each string takes 4 + length bytes, so the
    // second generation starts at 52 + tail and its id lies 8 bytes later. With tail = 33 the
    // total is 14 + 71 + 19 = 104 bytes.
    EXPECT_EQ(ReadU32At(bytes, 28), 0x703D7464u);
    EXPECT_EQ(ReadU32At(bytes, 32), L1);
    EXPECT_EQ(ReadU32At(bytes, 36 + L1), L2);
    EXPECT_EQ(ReadU32At(bytes, 48 + L1 + L2 + L3 + L4), L5);
    const size_t tail = L1 + L2 + L3 + L4 + L5;
    EXPECT_EQ(ReadU32At(bytes, 60 + tail), kChunkIdDocCompatibility);
    EXPECT_EQ(ReadU16At(bytes, 64 + tail), 1u);
    EXPECT_EQ(ReadU32At(bytes, 66 + tail), 1u) << "empty extension string";
    EXPECT_EQ(bytes.size(), 66 + tail + 5);
}

// Storing marks the header as persisted. Loading overwrites every field, so the "junk" extension
// reads back as the stored empty string.
TEST(DocCompatibility, RoundTripSetsThePersistedFlag)
{
    KPSDocCompatibility header;
    header.Init(0x703D7464, "TidemarkPlugin", "1.0.0", "1.0", "1.0", "1.0");
    KPSMemoryStream stream;
    {
        KPSPersistDDX ddx(&stream, true, true);
        ASSERT_EQ(ddx.Xfer(&header), Ok);
    }
    EXPECT_TRUE(header.IsPersisted());

    KPSDocCompatibility loaded;
    EXPECT_FALSE(loaded.IsPersisted());
    loaded.SetExtension("junk");
    ASSERT_EQ(stream.SetPosition(0), Ok);
    KPSPersistDDX ddx(&stream, false, true);
    ASSERT_EQ(ddx.Xfer(&loaded), Ok);
    EXPECT_EQ(loaded.GetDocType(), 0x703D7464u);
    EXPECT_EQ(loaded.GetAppName(), "TidemarkPlugin");
    EXPECT_EQ(loaded.GetAppVersion(), "1.0.0");
    EXPECT_EQ(loaded.GetVersionA(), "1.0");
    EXPECT_EQ(loaded.GetVersionB(), "1.0");
    EXPECT_EQ(loaded.GetVersionC(), "1.0");
    EXPECT_EQ(loaded.GetExtension(), "");
    EXPECT_TRUE(loaded.IsPersisted());
}

// A reader of generations 0 and 1 must skip a generation it does not know. The saved generations
// are kept without their 14-byte outer header, a schema-2 header with the larger size replaces it,
// and one extra byte follows the chunk.
TEST(DocCompatibility, LaterGenerationIsSkipped)
{
    KPSDocCompatibility header;
    header.Init(0x703D7464, "TidemarkPlugin", "2.0.0", "1.0", "1.0", "1.0");
    header.SetExtension("ext");
    const ByteVector current = SaveToBytes(header);
    // Rewrite as a schema-2 chunk: the same two generations plus a third.
    const ByteVector gen2 = Bytes().Chunk(kChunkIdDocCompatibility, 2, Bytes().U32(77).Str("future"));
    const ByteVector inner(current.begin() + 14, current.end());
    const ByteVector image = Bytes()
                                 .Header(14 + inner.size() + gen2.size(), kChunkIdDocCompatibility, 2)
                                 .Raw(inner)
                                 .Raw(gen2)
                                 .U8(0xEE);
    KPSDocCompatibility loaded;
    KPSMemoryStream stream(image);
    ASSERT_EQ(loaded.Load(&stream), Ok);
    EXPECT_EQ(loaded.GetAppVersion(), "2.0.0");
    EXPECT_EQ(loaded.GetExtension(), "ext");
    // Reading stops one byte before the end: the unknown generation is skipped by its size, and
    // the trailing byte is left unread.
    EXPECT_EQ(stream.Tell(), static_cast<int64_t>(image.size() - 1));
}

TEST(DocCompatibility, UnknownSchemaFails)
{
    KPSDocCompatibility header;
    KPSMemoryStream stream;
    KPSPersistDDX ddx(&stream, true, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(header.Persist(2, ddx), Failed);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("PersistDDX error 1"), std::string::npos);
}

// Missing parts parse as -1 while the revision defaults to 0, commas separate like dots, and a
// non-numeric first part gives 0. The comparisons ignore the fourth part and rate "1.0" equal to
// "1.1", yet put "1.1.0" below "1.2.0".
TEST(DocCompatibility, VersionParsingAndComparison)
{
    const struct
    {
        const char* text;
        int32_t major, minor, build, revision;
    } parses[] = {
        {"1.2.3.4", 1, 2, 3, 4}, {"1.0.0", 1, 0, -1, 0}, {"1.0", 1, -1, -1, 0},
        {"", -1, -1, -1, 0},     {"3,4,5,6", 3, 4, 5, 6}, {"x.y", 0, -1, -1, 0},
    };
    for (const auto& p : parses)
    {
        SCOPED_TRACE(p.text);
        const auto v = KPSDocCompatibility::GetVersionInfo(p.text);
        EXPECT_EQ(v.major, p.major);
        EXPECT_EQ(v.minor, p.minor);
        EXPECT_EQ(v.build, p.build);
        EXPECT_EQ(v.revision, p.revision);
    }
    const struct
    {
        const char* a;
        const char* b;
        int expected;
    } compares[] = {
        {"2.0.0", "1.9.9", 1}, {"1.1.0", "1.2.0", -1}, {"1.0", "1.1", 0},
        {"1.2.3.4", "1.2.3.4", 0}, {"1.2.3.4", "1.2.3.5", 0}, {"0.9", "1.0", -1},
    };
    for (const auto& c : compares)
    {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(KPSDocCompatibility::CompareVersions(c.a, c.b), c.expected);
    }
}
} // namespace
