/*
 * Pins down the byte layout of persisted chunks and the save and load rules built on it. A chunk
 * is a 14-byte header (an 8-byte size that counts the header, a 4-byte identifier and a 2-byte
 * schema) followed by its payload. Nested objects and generations are themselves chunks inside
 * that payload. Each test builds an object and saves it through SaveToBytes, or through Save into
 * a KPSMemoryStream. It compares the result in hex against an image assembled with Bytes(), then
 * loads it back and checks both the values and where the stream was left.
 */
#include "PersistFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace td;
using namespace td::test;

// Identifiers pack the four characters with the first in the most significant byte. Because the
// value is written little-endian, the characters land reversed in the file, at offsets 8 to 11 of
// a 14-byte empty chunk.
TEST(ChunkFormat, ChunkIdentifiersReadFromTheMostSignificantByte)
{
    EXPECT_EQ(KPSMakeChunkID("docu"), 0x646F6375u);
    EXPECT_EQ(KPSMakeChunkID("toc1"), 0x746F6331u);
    EXPECT_EQ(KPSPersistTOCFileHeader::mPersistChunkID, 0x70746668u);
    EXPECT_EQ(KPSDocCompatibility::mPersistChunkID, 0x646F6363u);
    // Stored little-endian: the characters appear in reverse in the file.
    RawObject docu(kChunkIdDocument);
    const ByteVector bytes = SaveToBytes(docu);
    ASSERT_EQ(bytes.size(), 14u);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), "ucod");
}

TEST(ChunkFormat, DirectFormIsHeaderPlusPayload)
{
    // Sizes 0, 1, 5 and 300 cover an empty payload and one longer than a single byte can count.
    // The direct form is only the header, with size 14 + n and schema 0, followed by the raw
    // payload bytes.
    for (size_t n : {size_t(0), size_t(1), size_t(5), size_t(300)})
    {
        SCOPED_TRACE(n);
        RawObject object(kIdTestLeaf);
        for (size_t i = 0; i < n; ++i)
            object.payload.push_back(static_cast<uint8_t>(i * 7 + 1));
        Result r = Failed;
        const ByteVector bytes = SaveToBytes(object, &r);
        ASSERT_EQ(r, Ok);
        const ByteVector expected = Bytes().Header(14 + n, kIdTestLeaf, 0).Raw(object.payload);
        EXPECT_EQ(Hex(bytes), Hex(expected));

        RawObject loaded(kIdTestLeaf);
        loaded.payload.assign(n, 0);
        KPSMemoryStream in(bytes);
        EXPECT_EQ(loaded.Load(&in), Ok);
        EXPECT_EQ(loaded.payload, object.payload);
        // The load must end exactly at the chunk's end, so Tell equals the whole image size.
        EXPECT_EQ(in.Tell(), static_cast<int64_t>(bytes.size()));
    }
}

TEST(ChunkFormat, GenerationsFormWritesOneSubChunkPerSchema)
{
    TestObject object(kIdTestObject, 1);
    object.gen[0] = {7, "a"};
    object.gen[1] = {-2, ""};
    Result r = Failed;
    const ByteVector bytes = SaveToBytes(object, &r);
    ASSERT_EQ(r, Ok);

    // Each generation is written as its own sub-chunk, carrying schema 0 and 1. Only generation 0
    // ends with a child count, here 0. The number -2 is stored as its 32-bit two's complement.
    const ByteVector gen0 = Bytes().U32(7).Str("a").U32(0); // number, text, no children
    const ByteVector gen1 = Bytes().U32(0xFFFFFFFE).Str("");
    Bytes sub0, sub1;
    sub0.Chunk(kIdTestObject, 0, gen0);
    sub1.Chunk(kIdTestObject, 1, gen1);
    const ByteVector expected = Bytes().Header(14 + sub0.Size() + sub1.Size(), kIdTestObject, 1).Raw(sub0).Raw(sub1);
    EXPECT_EQ(Hex(bytes), Hex(expected));
    // The outer size counts its own 14-byte header plus each sub-chunk's size field, and each of
    // those fields counts its own header too.
    EXPECT_EQ(ReadU64At(bytes, 0), 14 + ReadU64At(bytes, 14) + ReadU64At(bytes, 14 + sub0.Size()));

    TestObject loaded(kIdTestObject, 1);
    // Marking the reader dirty first shows that a full load resets the flag. IsDirty reports Ok
    // for dirty and Failed for clean.
    loaded.SetIsDirty(true);
    KPSMemoryStream in(bytes);
    ASSERT_EQ(loaded.Load(&in), Ok);
    EXPECT_EQ(loaded.gen[0].number, 7);
    EXPECT_EQ(loaded.gen[0].text, "a");
    EXPECT_EQ(loaded.gen[1].number, -2);
    EXPECT_EQ(loaded.IsDirty(), Failed) << "a generations load that consumes its payload leaves the object clean";
}

TEST(ChunkFormat, NewerGenerationIsSkippedOnLoad)
{
    TestObject writer(kIdTestObject, 2);
    writer.gen[0] = {1, "zero"};
    writer.gen[1] = {2, "one"};
    writer.gen[2] = {3, "two"};
    writer.AddChild(std::make_unique<TestObject>(kIdTestObject, 2)).gen[2].text = "child two";
    // Four trailing bytes after the saved chunk let the test check that the reader stops at the
    // chunk's end instead of reading on.
    const ByteVector image = Bytes().Raw(SaveToBytes(writer)).U32(0xABCDEF01); // something after the chunk

    TestObject reader(kIdTestObject, 1);
    // Children are also read with schema 1, so the child's generation 2 is passed over just like
    // the parent's.
    reader.childSchema = 1;
    KPSMemoryStream in(image);
    ASSERT_EQ(reader.Load(&in), Ok);
    EXPECT_EQ(reader.gen[0].text, "zero");
    EXPECT_EQ(reader.gen[1].text, "one");
    EXPECT_EQ(reader.gen[2].text, "");
    // persistCalls counts reads per generation. Generations 0 and 1 are read once, and generation
    // 2 gets no call at all.
    EXPECT_EQ(reader.persistCalls[0], 1);
    EXPECT_EQ(reader.persistCalls[1], 1);
    EXPECT_EQ(reader.persistCalls[2], 0);
    ASSERT_EQ(reader.children.size(), 1u);
    EXPECT_EQ(reader.children[0]->persistCalls[2], 0);
    EXPECT_EQ(in.Tell(), static_cast<int64_t>(image.size() - 4)) << "left right after the chunk";
}

TEST(ChunkFormat, DirectFormChunkReadByGenerationsClassUsesSchemaZeroOnly)
{
    // A schema-0 writer emits the direct form. A schema-1 reader takes it as generation 0 and
    // never calls generation 1.
    TestObject writer(kIdTestObject, 0);
    writer.gen[0] = {42, "old"};
    const ByteVector bytes = SaveToBytes(writer);

    TestObject reader(kIdTestObject, 1);
    KPSMemoryStream in(bytes);
    ASSERT_EQ(reader.Load(&in), Ok);
    EXPECT_EQ(reader.gen[0].number, 42);
    EXPECT_EQ(reader.persistCalls[0], 1);
    EXPECT_EQ(reader.persistCalls[1], 0);
}

TEST(ChunkFormat, WrongIdentifierFailsLogsAndSkipsTheChunk)
{
    RawObject other(KPSMakeChunkID("othr"));
    other.payload = {1, 2, 3, 4, 5};
    // Two identical foreign chunks of 14 + 5 = 19 bytes each. After failing on the first one, the
    // reader must stand at 19, past exactly one chunk, and log the header error.
    const ByteVector image = Bytes().Raw(SaveToBytes(other)).Raw(SaveToBytes(other));

    DebugLogCapture log;
    TestObject reader;
    KPSMemoryStream in(image);
    EXPECT_EQ(reader.Load(&in), Failed);
    EXPECT_EQ(in.Tell(), 19) << "left after the foreign chunk";
    EXPECT_NE(log.GetText().find("KPSPersistStream::internalLoad: Invalid chunk header detected!"), std::string::npos);
}

TEST(ChunkFormat, SkipLoadMovesPastTheChunkOrStaysWhenItCannot)
{
    const struct
    {
        const char* name;
        uint64_t size;
        Result expected;
        int64_t endPosition;
    } cases[] = {
        {"whole chunk", 20, Ok, 20},
        {"size 0", 0, Failed, 0},
        {"size 8", 8, Failed, 0},
        {"size below the header", 13, Failed, 0},
        {"beyond the data", 1000, Failed, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every image is 20 bytes: a 14-byte header plus 6 payload bytes. Only a size of exactly
        // 20 is skipped. Sizes 0, 8 and 13 are below the header length and 1000 runs past the
        // data; each of these fails and leaves the position at 0.
        const ByteVector image = Bytes().Header(c.size, kIdTestLeaf, 0).U32(0).U16(0);
        KPSMemoryStream in(image);
        RawObject object;
        object.SetIsDirty(true);
        EXPECT_EQ(object.SkipLoad(&in), c.expected);
        EXPECT_EQ(in.Tell(), c.endPosition);
    }
}

TEST(ChunkFormat, DirtyFlagFollowsSaves)
{
    TestObject object;
    EXPECT_EQ(object.IsDirty(), Failed) << "clean at construction";
    object.SetIsDirty(true);
    EXPECT_EQ(object.IsDirty(), Ok);
    KPSMemoryStream stream;
    ASSERT_EQ(object.Save(&stream, false), Ok);
    // Only Save with true clears the flag; Save with false writes the same chunk but leaves the
    // object dirty.
    EXPECT_EQ(object.IsDirty(), Ok) << "Save(stream, false) keeps it dirty";
    ASSERT_EQ(object.Save(&stream, true), Ok);
    EXPECT_EQ(object.IsDirty(), Failed);
    EXPECT_TRUE(object.SetIsDirty(true) == false);

    RawObject source;
    source.SetIsDirty(true);
    RawObject copy;
    copy = source;
    EXPECT_EQ(copy.IsDirty(), Ok) << "assignment copies the dirty flag";
}

TEST(ChunkFormat, NestedObjectsAreChunksInsideTheParent)
{
    TestObject parent;
    parent.gen[0] = {5, "p"};
    parent.AddChild(std::make_unique<TestObject>()).gen[0] = {6, "c1"};
    parent.AddChild(std::make_unique<TestObject>()).gen[0] = {7, "c2"};
    const ByteVector bytes = SaveToBytes(parent);

    const ByteVector child1 = Bytes().Chunk(kIdTestObject, 0, Bytes().U32(6).Str("c1").U32(0));
    const ByteVector child2 = Bytes().Chunk(kIdTestObject, 0, Bytes().U32(7).Str("c2").U32(0));
    // A parent's generation-0 payload is its number, its text and a child count of 2. Each child
    // follows directly as a full chunk of its own.
    const ByteVector expected =
        Bytes().Chunk(kIdTestObject, 0, Bytes().U32(5).Str("p").U32(2).Raw(child1).Raw(child2));
    EXPECT_EQ(Hex(bytes), Hex(expected));

    TestObject loaded;
    KPSMemoryStream in(bytes);
    ASSERT_EQ(loaded.Load(&in), Ok);
    ASSERT_EQ(loaded.children.size(), 2u);
    EXPECT_EQ(loaded.children[1]->gen[0].text, "c2");
    // Each child gets exactly one begin call and one end call during its load.
    EXPECT_EQ(loaded.children[0]->beginCalls, 1);
    EXPECT_EQ(loaded.children[0]->endCalls, 1);
}

TEST(ChunkFormat, EmptyChunksCanBeDropped)
{
    RawObject empty;
    KPSPersistStream::SetPersistEmptyChunks(false);
    KPSMemoryStream stream;
    const Result r = empty.Save(&stream, true);
    // The setting is process-wide, so it is restored before any assertion that could end the test
    // early and leave later tests running without empty chunks.
    KPSPersistStream::SetPersistEmptyChunks(true);
    ASSERT_EQ(r, Ok);
    EXPECT_EQ(stream.Tell(), 0) << "position back at the chunk start, to be overwritten";
}

TEST(ChunkFormat, AscendReportsByteCountMismatch)
{
    KPSMemoryStream stream;
    KPSChunk chunk(&stream);
    ASSERT_EQ(chunk.WriteHeader(0, kIdTestLeaf), Ok);
    const uint8_t extra[3] = {1, 2, 3};
    ASSERT_EQ(stream.Write(extra, 3), Ok); // written but not counted
    // Bytes written straight to the stream bypass the chunk's own count. Ascend therefore sees a
    // mismatch, returns StreamEnd and leaves the size field unpatched at 8.
    EXPECT_EQ(chunk.Ascend(), StreamEnd);
    EXPECT_EQ(ReadU64At(stream.GetData(), 0), 8u) << "the placeholder stays";

    KPSMemoryStream ok;
    KPSChunk counted(&ok);
    // WriteHeader's first argument is the schema, as the expected header shows. Bytes written
    // through the chunk's write are counted, so Ascend patches the size to 14 + 3 = 17.
    ASSERT_EQ(counted.WriteHeader(3, kIdTestLeaf), Ok);
    ASSERT_EQ(counted.write(extra, 3), Ok);
    ASSERT_EQ(counted.Ascend(), Ok);
    EXPECT_EQ(Hex(ok.GetData()), Hex(Bytes().Header(17, kIdTestLeaf, 3).U8(1).U8(2).U8(3)));
}

TEST(ChunkFormat, FailedPersistEndsTheSaveWithItsCode)
{
    TestObject object(kIdTestObject, 1);
    // Generation 1 is made to fail with WriteFailed. Save must return that same code, keep the
    // object dirty, and print an error line on stdout, which is captured and searched.
    object.failAtSchema = 1;
    object.failCode = WriteFailed;
    object.SetIsDirty(true);
    testing::internal::CaptureStdout();
    KPSMemoryStream stream;
    const Result r = object.Save(&stream, true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, WriteFailed);
    EXPECT_EQ(object.IsDirty(), Ok) << "a failed save keeps the object dirty";
    EXPECT_NE(out.find("PersistDDX error 12\r\n"), std::string::npos) << out;
}

TEST(ChunkFormat, SizeMaxIsThePayloadLength)
{
    RawObject raw;
    raw.payload.assign(33, 9);
    uint64_t bytes = 0;
    ASSERT_EQ(raw.GetSizeMax(&bytes), Ok);
    EXPECT_EQ(bytes, 33u);

    TestObject generations(kIdTestObject, 1);
    generations.gen[0].text = "abc";
    ASSERT_EQ(generations.GetSizeMax(&bytes), Ok);
    // For a generations object, the maximum equals the saved image less its 14-byte outer header,
    // so the sub-chunk headers are included.
    EXPECT_EQ(bytes, SaveToBytes(generations).size() - kChunkHeaderBytes);
    EXPECT_EQ(raw.GetSizeMax(nullptr), InvalidArgument);
}

TEST(ChunkFormat, CountingStreamCountsAndRefusesReads)
{
    KPSNullWriteStream counter;
    uint8_t buf[10] = {};
    EXPECT_EQ(counter.Write(buf, 10), Ok);
    EXPECT_EQ(counter.SetPosition(4), Ok);
    EXPECT_EQ(counter.Write(buf, 2), Ok);
    int64_t position = 0;
    EXPECT_EQ(counter.GetPosition(&position), Ok);
    EXPECT_EQ(position, 6);
    EXPECT_EQ(counter.GetHighestPosition(), 10u);
    // Writing 2 bytes at position 4 leaves the position at 6 and the highest at 10.
    // AppendBytes(20) then counts from position 6, giving 26.
    counter.AppendBytes(20);
    EXPECT_EQ(counter.GetHighestPosition(), 26u);
    uint64_t length = 0;
    EXPECT_EQ(counter.Read(buf, 1), NotImplemented);
    EXPECT_EQ(counter.GetLength(&length), NotImplemented);
}

TEST(ChunkFormat, NullArgumentsAreRefused)
{
    TestObject object;
    EXPECT_EQ(object.Save(nullptr, true), InvalidArgument);
    EXPECT_EQ(object.Load(nullptr), InvalidArgument);
    EXPECT_EQ(object.SkipLoad(nullptr), InvalidArgument);
    KPSMemoryStream stream;
    uint64_t written = 0;
    // SaveSchema refuses an identifier other than the object's own, a null written-count, and a
    // schema above the one the object was built with. LoadSchema refuses the same schema, and
    // GetSizeSchema refuses the foreign identifier.
    EXPECT_EQ(object.SaveSchema(KPSMakeChunkID("xxxx"), 0, &stream, &written, true), InvalidArgument);
    EXPECT_EQ(object.SaveSchema(kIdTestObject, 0, &stream, nullptr, true), InvalidArgument);
    EXPECT_EQ(object.SaveSchema(kIdTestObject, 1, &stream, &written, true), InvalidArgument);
    EXPECT_EQ(object.LoadSchema(kIdTestObject, 1, &stream, 0), InvalidArgument);
    EXPECT_EQ(object.GetSizeSchema(KPSMakeChunkID("xxxx"), 0, &written), InvalidArgument);
}
} // namespace
