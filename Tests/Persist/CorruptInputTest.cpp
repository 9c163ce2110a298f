/*
 * Feeds damaged chunk images to the loader and requires each load to fail without reading past the
 * end of its input. Images are either built by hand with Bytes() or made by saving a TestObject
 * tree and then cutting or overwriting bytes. LoadImage loads each one from memory with stdout
 * captured, since failing loads print error lines, and checks the final stream position. The last
 * test works through a saved document file and its table of chunk offsets, corrupting table fields
 * and sizes on disk.
 */
#include "PersistFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace td;
using namespace td::test;

// A nested chunk chain `depth` levels deep: each level is a TestObject with
// no text and one child.
ByteVector NestedChain(int depth)
{
    // The innermost level has a child count of 0. Each further level wraps the previous chunk as
    // its single child, so depth 1 is a single chunk with no children.
    ByteVector inner = Bytes().Chunk(kIdTestObject, 0, Bytes().U32(0).Str("").U32(0));
    for (int i = 1; i < depth; ++i)
        inner = Bytes().Chunk(kIdTestObject, 0, Bytes().U32(0).Str("").U32(1).Raw(inner));
    return inner;
}

// Loads the image as a TestObject hierarchy from memory; the load must end
// with a failure (or success when `expectOk`) and never read past the image.
Result LoadImage(const ByteVector& image, uint16_t schema = 0)
{
    TestObject object(kIdTestObject, schema);
    KPSMemoryStream stream(image);
    testing::internal::CaptureStdout();
    const Result r = object.Load(&stream);
    testing::internal::GetCapturedStdout();
    // This check runs for every image, so a load that fails but has read past the image still
    // breaks the test.
    EXPECT_LE(stream.Tell(), static_cast<int64_t>(image.size()));
    return r;
}

TEST(CorruptInput, DamagedChunksFailTheLoad)
{
    // A valid generation-0 payload (number 5, text "ok", no children), reused behind several
    // damaged headers.
    const ByteVector goodPayload = Bytes().U32(5).Str("ok").U32(0);
    const struct
    {
        const char* name;
        ByteVector image;
        // Cases with schema 1 are read by a generations object, so they damage the generation
        // sub-chunks inside a plausible outer header.
        uint16_t schema;
    } cases[] = {
        {"empty input", {}, 0},
        {"header cut short", Bytes().U64(30).U32(kIdTestObject), 0},
        {"size 0", Bytes().Header(0, kIdTestObject, 0).Raw(goodPayload), 0},
        {"size below the header", Bytes().Header(13, kIdTestObject, 0).Raw(goodPayload), 0},
        {"size beyond the data", Bytes().Header(1u << 30, kIdTestObject, 0).Raw(goodPayload), 0},
        {"size of 2^64-1", Bytes().Header(~0ull, kIdTestObject, 0).Raw(goodPayload), 0},
        {"payload cut short", Bytes().Header(14 + goodPayload.size(), kIdTestObject, 0).U32(5).U32(3), 0},
        {"string length beyond the chunk", Bytes().Chunk(kIdTestObject, 0, Bytes().U32(1).U32(0x7FFFFFF0).U32(0)), 0},
        {"string length beyond the chunk but inside the data",
         Bytes().Chunk(kIdTestObject, 0, Bytes().U32(1).U32(40)).Raw(ByteVector(60, 'x')), 0},
        {"child count beyond the chunk", Bytes().Chunk(kIdTestObject, 0, Bytes().U32(1).Str("").U32(0xFFFFFFFF)), 0},
        {"child chunk larger than its parent",
         Bytes()
             .Chunk(kIdTestObject, 0,
                    Bytes().U32(1).Str("").U32(1).Header(200, kIdTestObject, 0).U32(1).Str("").U32(0))
             .Raw(ByteVector(300, 0)),
         0},
        {"child with another identifier",
         Bytes().Chunk(kIdTestObject, 0, Bytes().U32(1).Str("").U32(1).Chunk(kIdTestLeaf, 0, Bytes().U32(0).Str("").U32(0))), 0},
        {"nesting deeper than the cap", NestedChain(kMaxChunkNestingDepth + 40), 0},
        {"generation of size 0 (would spin)",
         Bytes().Header(14 + 28, kIdTestObject, 1).Header(0, kIdTestObject, 0).Header(0, kIdTestObject, 0), 1},
        // Empty generations would each take 14 bytes and none of the chunk's
        // budget, so reading would run past the chunk into whatever follows.
        {"generations of size 0 reading past the chunk",
         Bytes()
             .Header(14 + 23, kIdTestObject, 1)
             .Header(0, kIdTestObject, 0).Raw(ByteVector(12, 0))
             .Header(0, kIdTestObject, 0).Raw(ByteVector(12, 0))
             .Header(0, kIdTestObject, 0).Raw(ByteVector(12, 0))
             .Chunk(kIdTestObject, 1, Bytes().U32(9).Str("")),
         1},
        {"generation sizes below the header",
         Bytes().Header(14 + 28, kIdTestObject, 1).Header(9, kIdTestObject, 0).Header(9, kIdTestObject, 0), 1},
        {"generations missing", Bytes().Header(14, kIdTestObject, 1), 1},
        {"generation header cut short", Bytes().Header(30, kIdTestObject, 1).U64(30).U32(kIdTestObject), 1},
        {"generation with a foreign identifier",
         Bytes().Header(14 + 23, kIdTestObject, 1).Chunk(kIdTestLeaf, 0, Bytes().U32(0).Str("").U32(0)), 1},
        {"generation above the outer schema",
         Bytes().Header(14 + 23, kIdTestObject, 1).Chunk(kIdTestObject, 5, Bytes().U32(0).Str("").U32(0)), 1},
        {"repeated generation 0 never reaching the outer schema",
         Bytes()
             .Header(14 + 46, kIdTestObject, 1)
             .Chunk(kIdTestObject, 0, Bytes().U32(0).Str("").U32(0))
             .Chunk(kIdTestObject, 0, Bytes().U32(0).Str("").U32(0)),
         1},
        {"all 0xFF", ByteVector(64, 0xFF), 0},
        {"all zeros", ByteVector(64, 0), 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case only has to end with some code other than Ok; which code it is is not checked.
        EXPECT_NE(LoadImage(c.image, c.schema), Ok);
    }
}

TEST(CorruptInput, NestingBelowTheCapStillLoads)
{
    // One level under kMaxChunkNestingDepth must still load, while the failing case above goes 40
    // levels past it.
    EXPECT_EQ(LoadImage(NestedChain(kMaxChunkNestingDepth - 1)), Ok);
}

TEST(CorruptInput, EveryTruncationOfADocumentFailsCleanly)
{
    TestObject doc(kIdTestObject, 2);
    doc.gen[0] = {1, "root"};
    doc.gen[1] = {2, "gen one"};
    doc.gen[2] = {3, "gen two"};
    auto& child = doc.AddChild(std::make_unique<TestObject>(kIdTestObject, 2));
    child.gen[0].text = "child";
    child.AddChild(std::make_unique<TestObject>(kIdTestObject, 2)).gen[1].text = "grandchild";
    const ByteVector full = SaveToBytes(doc);
    // The uncut image must load first, so the failures below come from the cut alone.
    ASSERT_EQ(LoadImage(full, 2), Ok);
    // n runs from 0 to one byte short of the full image, so every prefix must be refused,
    // including the empty one and every cut inside a header.
    for (size_t n = 0; n < full.size(); ++n)
    {
        SCOPED_TRACE(n);
        const ByteVector cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_NE(LoadImage(cut, 2), Ok);
    }
}

TEST(CorruptInput, EverySingleByteDamageOfADocumentIsSurvived)
{
    TestObject doc(kIdTestObject, 1);
    doc.gen[0] = {1, "root"};
    doc.gen[1] = {2, "one"};
    doc.AddChild(std::make_unique<TestObject>(kIdTestObject, 1)).gen[0].text = "child";
    const ByteVector full = SaveToBytes(doc);
    int failures = 0;
    for (size_t i = 0; i < full.size(); ++i)
    {
        // Each byte is set in turn to four values. A load may still succeed when the byte was part
        // of a text or a number, so only the count of failures is checked, while LoadImage still
        // checks that no load reads past the image.
        for (uint8_t value : {uint8_t(0x00), uint8_t(0x0D), uint8_t(0x7F), uint8_t(0xFF)})
        {
            ByteVector damaged = full;
            damaged[i] = value;
            if (LoadImage(damaged, 1) != Ok)
                ++failures;
        }
    }
    // Damage to sizes, identifiers or lengths must be noticed.
    EXPECT_GT(failures, 0);
}

TEST(CorruptInput, DamagedDocumentFilesFailThroughTheTable)
{
    TempFolder temp;
    const auto file = temp.GetChild("doc.td");
    const std::string path = file.getFullPathName().toStdString();
    TestObject doc(kChunkIdDocument, 0, true);
    doc.childId = kChunkIdClip;
    doc.childListed = true;
    doc.gen[0].text = "document";
    doc.AddChild(std::make_unique<TestObject>(kChunkIdClip, 0, true)).gen[0].text = "clip";
    ASSERT_EQ(KPSSaveDocumentFile(path, doc), Ok);
    const auto block = ReadBytes(file);
    const ByteVector full(static_cast<const uint8_t*>(block.getData()),
                          static_cast<const uint8_t*>(block.getData()) + block.getSize());
    // The document chunk sits at offset 0, and its size field gives the offset at which the table
    // chunk starts.
    const size_t toc = static_cast<size_t>(ReadU64At(full, 0));

    // Both helpers copy the saved file and overwrite one little-endian field at the given offset.
    const auto withU64 = [&](size_t offset, uint64_t value) {
        ByteVector b = full;
        for (int i = 0; i < 8; ++i)
            b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        return b;
    };
    const auto withU32 = [&](size_t offset, uint32_t value) {
        ByteVector b = full;
        for (int i = 0; i < 4; ++i)
            b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        return b;
    };
    // Table entries are ordered: 'clip' (0x636C6970) before 'docu'.
    const size_t clipEntry = toc + 18;
    // The first entry starts after the table's 14-byte header and its 4-byte count, which is why
    // the count is overwritten at toc + 14. The entry's offset field lies 8 bytes into the entry.
    ASSERT_EQ(ReadU32At(full, clipEntry), kChunkIdClip);
    const struct
    {
        const char* name;
        ByteVector image;
    } cases[] = {
        {"clip listed at a negative offset", withU64(clipEntry + 8, static_cast<uint64_t>(-5))},
        {"clip listed past the end", withU64(clipEntry + 8, 1ull << 40)},
        {"clip listed at the document itself", withU64(clipEntry + 8, 0)},
        {"clip listed inside the table", withU64(clipEntry + 8, toc)},
        {"table count beyond its chunk", withU32(toc + 14, 1000)},
        {"document size pointing into itself", withU64(0, 5)},
    };
    // Each case replaces the file on disk and loads it into a fresh document object set up like
    // the saved one, so only the damaged field differs.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(file.replaceWithData(c.image.data(), c.image.size()));
        TestObject loaded(kChunkIdDocument, 0, true);
        loaded.childId = kChunkIdClip;
        loaded.childListed = true;
        testing::internal::CaptureStdout();
        EXPECT_NE(KPSLoadDocumentFile(path, loaded), Ok);
        testing::internal::GetCapturedStdout();
    }
}
} // namespace
