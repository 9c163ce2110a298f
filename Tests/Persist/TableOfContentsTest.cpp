/*
 * Checks the table of contents, a chunk that lists (chunk id, instance, offset) entries, both on
 * its own and as the tail of a document file. A chunk header is a uint64 size, a uint32 id and a
 * uint16 schema, 14 bytes in all. A table adds a uint32 count and 16 bytes per entry: id, instance
 * and an int64 offset. KPSSaveDocumentFile writes the document chunk and then the table.
 * KPSFileStreamTOC walks the top-level chunks to the table, loads it and seeks back to 0, so that
 * listed objects can then load from the offsets the table holds.
 */
#include "PersistFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace td;
using namespace td::test;

constexpr uint32_t kClip = kChunkIdClip;

// The KPS file functions take std::string paths, while the temporary folder hands out juce::File
// objects.
std::string PathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// ASSERT_TRUE inside a void helper only returns from the helper, so the calling test keeps running
// after a failed write.
void WriteFile(const juce::File& file, const ByteVector& bytes)
{
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

// Copies the file into a ByteVector so that the Read*At helpers can read fields at absolute
// offsets.
ByteVector FileBytes(const juce::File& file)
{
    const auto block = ReadBytes(file);
    const auto* p = static_cast<const uint8_t*>(block.getData());
    return ByteVector(p, p + block.getSize());
}

// A document: a listed root 'docu' holding a compatibility header and
// listed 'clip' children.
class Document : public TestObject
{
public:
    // Children loaded under a Document are created as listed schema-1 clips, matching what
    // MakeClip saves, so both of a clip's generations are read back.
    Document() : TestObject(kChunkIdDocument, 0, true)
    {
        childId = kClip;
        childListed = true;
        childSchema = 1;
        compat.Init(0x703D7464, "TidemarkPlugin", "1.0.0", "1.0", "1.0", "1.0");
    }
    // compat is transferred before the TestObject generations and children on both save and load,
    // so its data always comes first in the document's payload.
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override
    {
        TD_PERSIST_XFER(ddx.Xfer(&compat));
        return TestObject::Persist(schema, ddx);
    }
    KPSDocCompatibility compat;
};

// Schema 1 makes each clip transfer generations 0 and 1. Generation 1 is derived from the
// arguments, so a clip made with 30 holds 300 in gen[1].number.
std::unique_ptr<TestObject> MakeClip(int32_t number, const std::string& text)
{
    auto clip = std::make_unique<TestObject>(kClip, 1, true);
    clip->gen[0] = {number, text};
    clip->gen[1] = {number * 10, text + "!"};
    return clip;
}

// A table with no entries is the 14-byte header plus a zero uint32 count, 18 bytes.
TEST(TableOfContents, EmptyTableIsAnEighteenByteChunk)
{
    KPSPersistTOC toc;
    const ByteVector bytes = SaveToBytes(toc);
    EXPECT_EQ(Hex(bytes), Hex(Bytes().Header(18, kChunkIdTOC, 0).U32(0)));
}

// Insert hands out instance numbers per chunk id: the first clip gets 0 and the second gets 1,
// while the document's id starts again at 0. The saved entries are sorted by id and then by
// instance, whatever the insertion order, so the size is 18 + 16 × 4 = 82.
TEST(TableOfContents, EntriesAreWrittenInKeyOrder)
{
    KPSPersistTOC toc;
    uint32_t instance = 99;
    ASSERT_EQ(toc.Insert(kClip, 500, &instance), Ok);
    EXPECT_EQ(instance, 0u);
    ASSERT_EQ(toc.Insert(kChunkIdDocument, 0, &instance), Ok);
    ASSERT_EQ(toc.Insert(kClip, 600, &instance), Ok);
    EXPECT_EQ(instance, 1u);
    // A null instance pointer is accepted by Insert.
    ASSERT_EQ(toc.Insert(0xFFFFFFF0u, 0x7FFFFFFFFFFFll, nullptr), Ok); // unsigned order puts it last

    const ByteVector expected = Bytes()
                                    .Header(18 + 16 * 4, kChunkIdTOC, 0)
                                    .U32(4)
                                    .U32(kClip).U32(0).I64(500)
                                    .U32(kClip).U32(1).I64(600)
                                    .U32(kChunkIdDocument).U32(0).I64(0)
                                    .U32(0xFFFFFFF0u).U32(0).I64(0x7FFFFFFFFFFFll);
    EXPECT_EQ(Hex(SaveToBytes(toc)), Hex(expected));

    // Loading the expected bytes must rebuild the same entries. Lookup reports Failed for an
    // instance that is not listed and InvalidArgument for a null output.
    KPSPersistTOC loaded;
    KPSMemoryStream in(expected);
    ASSERT_EQ(loaded.Load(&in), Ok);
    EXPECT_EQ(loaded.GetEntries(), toc.GetEntries());
    int64_t offset = 0;
    EXPECT_EQ(loaded.Lookup(kClip, 1, &offset), Ok);
    EXPECT_EQ(offset, 600);
    EXPECT_EQ(loaded.Lookup(kClip, 2, &offset), Failed);
    EXPECT_EQ(loaded.Lookup(kClip, 1, nullptr), InvalidArgument);
}

// ResetChunkInstance sets the clip counter back to 0, so the next Insert would reuse instance 0,
// which is already listed. That Insert fails, keeps the old offset of 100 and leaves the counter
// at 0.
TEST(TableOfContents, InsertOfAListedKeyFailsWithoutCounting)
{
    KPSPersistTOC toc;
    ASSERT_EQ(toc.Insert(kClip, 100, nullptr), Ok);
    ASSERT_EQ(toc.ResetChunkInstance(kClip), Ok);
    EXPECT_EQ(toc.Insert(kClip, 200, nullptr), Failed);
    int64_t offset = 0;
    ASSERT_EQ(toc.Lookup(kClip, 0, &offset), Ok);
    EXPECT_EQ(offset, 100);
    uint32_t instance = 99;
    ASSERT_EQ(toc.UpdateChunkInstance(kClip, &instance), Ok);
    EXPECT_EQ(instance, 0u) << "the counter did not advance";
    EXPECT_EQ(toc.ResetChunkInstance(KPSMakeChunkID("none")), Failed);
    EXPECT_EQ(toc.Remove(kClip, 0), Ok);
    EXPECT_EQ(toc.Remove(kClip, 0), Failed);
    // Resetting an unknown id fails, and removing the same entry twice fails the second time.
    EXPECT_EQ(toc.DumpXML(), NotImplemented);
}

// The header size is 18 + 32 = 50 for two entries that share the key (clip, 3). Loading keeps the
// first entry, at offset 111, drops the second and writes the quoted line to the debug log.
TEST(TableOfContents, DuplicateEntryIsLoggedAndTheFirstWins)
{
    const ByteVector image = Bytes()
                                 .Header(18 + 32, kChunkIdTOC, 0)
                                 .U32(2)
                                 .U32(kClip).U32(3).I64(111)
                                 .U32(kClip).U32(3).I64(222);
    DebugLogCapture log;
    KPSPersistTOC toc;
    KPSMemoryStream in(image);
    ASSERT_EQ(toc.Load(&in), Ok);
    int64_t offset = 0;
    ASSERT_EQ(toc.Lookup(kClip, 3, &offset), Ok);
    EXPECT_EQ(offset, 111);
    EXPECT_EQ(toc.GetEntries().size(), 1u);
    EXPECT_NE(log.GetText().find("KPSPersistTOC::Persist - Duplicate entry detected when loading TOC! chunkID="
                                 + std::to_string(kClip) + ", nInstance=3"),
              std::string::npos)
        << log.GetText();
}

// The document chunk starts at offset 0, so its size, read at 0, is also where the table starts.
// The table's count sits at docSize + 14, and its size is 18 + 16 × 5 = 98. The file must end
// right after the table.
TEST(TableOfContents, DocumentFileIsTheDocumentChunkThenTheTable)
{
    TempFolder temp;
    const auto file = temp.GetChild("idea.td");
    Document doc;
    doc.gen[0] = {1, "doc"};
    doc.AddChild(MakeClip(10, "first"));
    doc.AddChild(MakeClip(20, "second"));
    doc.AddChild(MakeClip(30, "third"));
    doc.SetIsDirty(true);
    ASSERT_EQ(KPSSaveDocumentFile(PathOf(file), doc), Ok);
    // A successful save clears the dirty flag, and IsDirty reports that clean state as Failed.
    EXPECT_EQ(doc.IsDirty(), Failed);

    const ByteVector bytes = FileBytes(file);
    const uint64_t docSize = ReadU64At(bytes, 0);
    EXPECT_EQ(ReadU32At(bytes, 8), kChunkIdDocument);
    ASSERT_LT(docSize, bytes.size());
    EXPECT_EQ(ReadU32At(bytes, docSize + 8), kChunkIdTOC);
    // docu, docc and three clips are listed.
    EXPECT_EQ(ReadU32At(bytes, docSize + 14), 5u);
    EXPECT_EQ(ReadU64At(bytes, docSize), 18u + 16u * 5u);
    EXPECT_EQ(bytes.size(), docSize + 18 + 16 * 5) << "nothing after the table";

    // The three clips are listed as instances 0, 1 and 2 in save order.
    Result r = Failed;
    // The constructor reports through `r` whether it found and loaded a table behind a document
    // chunk.
    KPSFileStreamTOC reader(PathOf(file), false, kChunkIdDocument, &r);
    ASSERT_EQ(r, Ok);
    int64_t position = -1;
    ASSERT_EQ(reader.GetPosition(&position), Ok);
    EXPECT_EQ(position, 0) << "the stream returns to the start after loading the table";
    int64_t offsets[3] = {};
    // Every listed clip offset must point at a chunk whose id, 8 bytes into its header, is the
    // clip id, and the offsets must rise in save order.
    for (uint32_t i = 0; i < 3; ++i)
    {
        ASSERT_EQ(reader.GetTOC().Lookup(kClip, i, &offsets[i]), Ok);
        EXPECT_EQ(ReadU32At(bytes, static_cast<size_t>(offsets[i]) + 8), kClip);
    }
    EXPECT_LT(offsets[0], offsets[1]);
    EXPECT_LT(offsets[1], offsets[2]);
    int64_t docOffset = -1;
    ASSERT_EQ(reader.GetTOC().Lookup(kChunkIdDocument, 0, &docOffset), Ok);
    EXPECT_EQ(docOffset, 0);

    // The third clip was made with 30, so its generation 1 holds 30 × 10 = 300.
    Document loaded;
    KPSPersistDDX ddx(&reader, false, true);
    ASSERT_EQ(ddx.Xfer(&loaded), Ok);
    ASSERT_EQ(loaded.children.size(), 3u);
    EXPECT_EQ(loaded.children[0]->gen[0].text, "first");
    EXPECT_EQ(loaded.children[2]->gen[1].number, 300);
    EXPECT_EQ(loaded.compat.GetAppName(), "TidemarkPlugin");
}

TEST(TableOfContents, ListedObjectsLoadFromTheChunkTheTableNames)
{
    TempFolder temp;
    const auto file = temp.GetChild("swap.td");
    Document doc;
    doc.AddChild(MakeClip(10, "first"));
    doc.AddChild(MakeClip(20, "second"));
    doc.AddChild(MakeClip(30, "third"));
    ASSERT_EQ(KPSSaveDocumentFile(PathOf(file), doc), Ok);

    // Swap the offsets of clip instances 0 and 2 in the table.
    ByteVector bytes = FileBytes(file);
    // The table follows the document chunk directly, so the document's size at offset 0 is the
    // table's offset. Entries start 18 bytes into the table, 16 bytes apart, with the offset field
    // 8 bytes into each entry.
    const size_t toc = static_cast<size_t>(ReadU64At(bytes, 0));
    const uint32_t count = ReadU32At(bytes, toc + 14);
    size_t at0 = 0, at2 = 0;
    for (uint32_t k = 0; k < count; ++k)
    {
        const size_t entry = toc + 18 + 16 * k;
        if (ReadU32At(bytes, entry) == kClip && ReadU32At(bytes, entry + 4) == 0)
            at0 = entry + 8;
        if (ReadU32At(bytes, entry) == kClip && ReadU32At(bytes, entry + 4) == 2)
            at2 = entry + 8;
    }
    // An offset of 0 cannot occur inside the table, so 0 here means the entry was not found.
    ASSERT_NE(at0, 0u);
    ASSERT_NE(at2, 0u);
    for (size_t i = 0; i < 8; ++i)
        std::swap(bytes[at0 + i], bytes[at2 + i]);
    WriteFile(file, bytes);

    // After the swap, the children come back in reverse order. Each instance is read from the
    // chunk the table names for it, not from the next chunk in the file.
    Document loaded;
    ASSERT_EQ(KPSLoadDocumentFile(PathOf(file), loaded), Ok);
    ASSERT_EQ(loaded.children.size(), 3u);
    EXPECT_EQ(loaded.children[0]->gen[0].text, "third") << "instance 0 reads the chunk listed for it";
    EXPECT_EQ(loaded.children[1]->gen[0].text, "second");
    EXPECT_EQ(loaded.children[2]->gen[0].text, "first");
}

// The hand-built chunk has an 86-byte payload, so its size is 14 + 86 = 100. The table therefore
// starts at offset 100 and lists the document at 0.
TEST(TableOfContents, ScanVisitsTopLevelChunksToTheTable)
{
    TempFolder temp;
    const auto file = temp.GetChild("hand.td");
    // A 100-byte 'docu' chunk, then a table listing it.
    const ByteVector image = Bytes()
                                 .Chunk(kChunkIdDocument, 0, ByteVector(86, 0x5A))
                                 .Header(18 + 16, kChunkIdTOC, 0)
                                 .U32(1)
                                 .U32(kChunkIdDocument).U32(0).I64(0);
    ASSERT_EQ(ReadU64At(image, 0), 100u);
    WriteFile(file, image);

    Result r = Failed;
    KPSFileStreamTOC reader(PathOf(file), false, kChunkIdDocument, &r);
    EXPECT_EQ(r, Ok);
    int64_t position = -1;
    ASSERT_EQ(reader.GetPosition(&position), Ok);
    EXPECT_EQ(position, 0);
    int64_t offset = -1;
    EXPECT_EQ(reader.GetTOC().Lookup(kChunkIdDocument, 0, &offset), Ok);
    EXPECT_EQ(offset, 0);
}

// Each image must be refused both by the reader's constructor and by KPSLoadDocumentFile.
// CaptureStdout keeps their log lines out of the test output.
TEST(TableOfContents, FilesWithoutAUsableTableAreRefused)
{
    const struct
    {
        const char* name;
        ByteVector image;
    } cases[] = {
        {"zero length", {}},
        {"first chunk is the table", Bytes().Header(18, kChunkIdTOC, 0).U32(0)},
        {"no table before the end", Bytes().Chunk(kChunkIdDocument, 0, ByteVector(10, 1))},
        {"chunk size 0 would revisit the chunk", Bytes().Header(0, kChunkIdDocument, 0).Header(18, kChunkIdTOC, 0).U32(0)},
        {"chunk size below the header", Bytes().Header(13, kChunkIdDocument, 0).Header(18, kChunkIdTOC, 0).U32(0)},
        {"chunk size running backwards", Bytes().Chunk(kChunkIdDocument, 0, {}).Header(0xFFFFFFFFFFFFFFF2ull, kChunkIdClip, 0)},
        {"table count beyond the chunk", Bytes().Chunk(kChunkIdDocument, 0, {}).Header(18, kChunkIdTOC, 0).U32(0x7FFFFFFF)},
        {"table chunk beyond the file", Bytes().Chunk(kChunkIdDocument, 0, {}).Header(5000, kChunkIdTOC, 0).U32(1)},
        {"truncated header", Bytes().U32(14)},
    };
    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = temp.GetChild("bad.td");
        WriteFile(file, c.image);
        testing::internal::CaptureStdout();
        Result r = Ok;
        KPSFileStreamTOC reader(PathOf(file), false, kChunkIdDocument, &r);
        testing::internal::GetCapturedStdout();
        EXPECT_NE(r, Ok);
        Document doc;
        testing::internal::CaptureStdout();
        EXPECT_NE(KPSLoadDocumentFile(PathOf(file), doc), Ok);
        testing::internal::GetCapturedStdout();
    }
    // A file that does not exist is reported specifically as Failed.
    Result r = Ok;
    KPSFileStreamTOC missing(PathOf(temp.GetChild("missing.td")), false, kChunkIdDocument, &r);
    EXPECT_EQ(r, Failed);
}

TEST(TableOfContents, ShorterDocumentOverALongerOne)
{
    TempFolder temp;
    const auto file = temp.GetChild("shrink.td");
    Document big;
    big.gen[0].text = std::string(500, 'B');
    big.AddChild(MakeClip(1, std::string(300, 'c')));
    ASSERT_EQ(KPSSaveDocumentFile(PathOf(file), big), Ok);
    const auto bigSize = file.getSize();

    Document small;
    small.gen[0].text = "s";
    // Written in place, the old tail stays after the new table.
    {
        Result r = Ok;
        // InPlace writes over the old bytes without shortening the file, so the size stays
        // bigSize. Loading still works because the walk stops at the new table right after the new
        // document chunk.
        KPSFileStreamTOC writer(PathOf(file), true, kChunkIdDocument, &r, KPSFileStreamTOC::WriteMode::InPlace);
        KPSPersistDDX ddx(&writer, true, true);
        ASSERT_EQ(ddx.Xfer(&small), Ok);
        ASSERT_EQ(writer.Close(), Ok);
    }
    EXPECT_EQ(file.getSize(), bigSize);
    Document loaded;
    ASSERT_EQ(KPSLoadDocumentFile(PathOf(file), loaded), Ok);
    EXPECT_EQ(loaded.gen[0].text, "s");
    EXPECT_TRUE(loaded.children.empty());

    // Replaced as a whole, the file is exactly the new document and table.
    ASSERT_EQ(KPSSaveDocumentFile(PathOf(file), big), Ok);
    ASSERT_EQ(KPSSaveDocumentFile(PathOf(file), small), Ok);
    const ByteVector bytes = FileBytes(file);
    // The document size at offset 0 locates the table, and the size stored there is the table's
    // own. Their sum must be the whole file.
    EXPECT_EQ(bytes.size(), ReadU64At(bytes, 0) + ReadU64At(bytes, ReadU64At(bytes, 0)));
    Document again;
    ASSERT_EQ(KPSLoadDocumentFile(PathOf(file), again), Ok);
    EXPECT_EQ(again.gen[0].text, "s");
}

TEST(TableOfContents, HeaderVariantRecordsTheTableOffset)
{
    TempFolder temp;
    const auto file = temp.GetChild("header.bin");
    {
        Result r = Ok;
        // ReserveTOCHeader writes a 22-byte chunk first, a 14-byte header plus an 8-byte table
        // offset at byte 14. FlushTOCAndHeader then writes the table and fills in that offset. The
        // clip is the first chunk after the header, so instance 0 is listed at offset 22.
        KPSFileStreamTOC writer(PathOf(file), true, kChunkIdTOCFileHeader, &r);
        ASSERT_EQ(writer.ReserveTOCHeader(), Ok);
        auto clip = MakeClip(5, "five");
        KPSPersistDDX ddx(&writer, true, true);
        ASSERT_EQ(ddx.Xfer(clip.get()), Ok);
        ASSERT_EQ(writer.FlushTOCAndHeader(), Ok);
        ASSERT_EQ(writer.Close(), Ok);
    }
    const ByteVector bytes = FileBytes(file);
    EXPECT_EQ(ReadU64At(bytes, 0), 22u) << "a 'ptfh' chunk is 22 bytes";
    EXPECT_EQ(ReadU32At(bytes, 8), kChunkIdTOCFileHeader);
    const uint64_t tocOffset = ReadU64At(bytes, 14);
    EXPECT_EQ(ReadU32At(bytes, tocOffset + 8), kChunkIdTOC);

    Result r = Ok;
    KPSFileStreamTOC reader(PathOf(file), false, kChunkIdTOCFileHeader, &r);
    ASSERT_EQ(r, Ok);
    // LoadTOCFromHeader finds the table through the offset stored in the header chunk instead of
    // walking the chunks.
    ASSERT_EQ(reader.LoadTOCFromHeader(), Ok);
    int64_t offset = -1;
    ASSERT_EQ(reader.GetTOC().Lookup(kClip, 0, &offset), Ok);
    EXPECT_EQ(offset, 22);
}
} // namespace
