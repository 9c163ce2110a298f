/*
 * Exercises the file streams and the document save path: raw KPSFileStream access, the
 * table-of-contents writer KPSFileStreamTOC, and KPSSaveDocumentFile, which writes a temporary
 * file and replaces the target only on success. Failures are forced with /dev/full or with an
 * RLIMIT_FSIZE cap from FileSizeLimit. Each test then checks that the old file bytes are unchanged
 * and that the folder holds exactly one file. Failing saves run with stdout captured, and the last
 * tests count system calls and compare the replacing writer with the in-place one byte for byte.
 */
#include "PersistFixture.h"
#include "Support/SyscallCounter.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace
{
using namespace td;
using namespace td::test;

std::string PathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

ByteVector FileBytes(const juce::File& file)
{
    const auto block = ReadBytes(file);
    const auto* p = static_cast<const uint8_t*>(block.getData());
    return ByteVector(p, p + block.getSize());
}

// Builds a listed schema-0 document whose only data is the number 1 and the given text.
std::unique_ptr<TestObject> MakeDocument(const std::string& text)
{
    auto doc = std::make_unique<TestObject>(kChunkIdDocument, 0, true);
    doc->gen[0] = {1, text};
    return doc;
}

// Limits the size of files this process may write, for the life of the object.
class FileSizeLimit
{
public:
    // Ignoring SIGXFSZ first makes a write past the cap fail with an error instead of ending the
    // process. Only the soft limit is lowered, and IsSet reports whether setrlimit accepted it.
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); // fail the write instead of killing the process
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // The old limit is restored before the old handler, so the default signal action never meets
    // the lowered cap.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool IsSet() const noexcept { return m_ok; }

private:
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

// The search does not recurse into subfolders.
int CountFiles(const juce::File& folder)
{
    // Hidden files included: the temporary files are hidden.
    return static_cast<int>(folder.findChildFiles(juce::File::findFiles, false, "*").size());
}

// Reading and writing share one position. After reading 5 bytes, the write replaces the space at
// offset 5, the length stays 11 and the position becomes 6. Reading past the end leaves the stream
// failed for every later call, Close included, yet the written byte still reaches the file.
TEST(FileStream, ModesAndSharedPosition)
{
    TempFolder temp;
    const std::string path = PathOf(temp.GetChild("raw.bin"));
    {
        KPSFileStream missing(path, IFileStream::kModeRead);
        uint8_t b = 0;
        EXPECT_EQ(missing.Read(&b, 1), Failed) << "reading a missing file fails";
    }
    {
        KPSFileStream out(path, IFileStream::kModeWrite);
        const char text[] = "hello world";
        ASSERT_EQ(out.Write(text, 11), Ok);
        ASSERT_EQ(out.Close(), Ok);
    }
    {
        KPSFileStream rw(path, IFileStream::kModeReadWrite);
        char buf[5] = {};
        ASSERT_EQ(rw.Read(buf, 5), Ok);
        EXPECT_EQ(std::string(buf, 5), "hello");
        ASSERT_EQ(rw.Write("_", 1), Ok) << "writes go where reading stopped";
        uint64_t length = 0;
        ASSERT_EQ(rw.GetLength(&length), Ok);
        EXPECT_EQ(length, 11u);
        int64_t position = 0;
        ASSERT_EQ(rw.GetPosition(&position), Ok);
        EXPECT_EQ(position, 6);
        ASSERT_EQ(rw.Read(buf, 5), Ok);
        EXPECT_EQ(std::string(buf, 5), "world");
        EXPECT_EQ(rw.Read(buf, 1), Failed) << "end of file";
        EXPECT_EQ(rw.SetPosition(0), Failed) << "a failed stream stays failed";
        EXPECT_EQ(rw.GetPosition(&position), Failed);
        EXPECT_EQ(rw.Close(), Failed);
    }
    EXPECT_EQ(temp.GetChild("raw.bin").loadFileAsString(), "hello_world");
    KPSFileStream bad;
    // A mode outside the enum is rejected as InvalidArgument.
    EXPECT_EQ(bad.OpenFile(path, static_cast<IFileStream::AccessMode>(4)), InvalidArgument);
}

// /dev/full can be opened, but every write to it fails.
TEST(FileStream, WriteToAFullDeviceReportsFailure)
{
    if (!juce::File("/dev/full").exists())
        GTEST_SKIP() << "no /dev/full";
    // Small writes sit in the buffer; the failure shows when they are flushed.
    {
        KPSFileStream out("/dev/full", IFileStream::kModeWrite);
        ASSERT_TRUE(out.IsOpen());
        const uint8_t bytes[64] = {};
        EXPECT_EQ(out.Write(bytes, sizeof bytes), Ok);
        EXPECT_EQ(out.Close(), Failed);
    }
    // A table-of-contents stream writes devices in place; the failure shows
    // when the chunk size is patched (a seek flushes) and again at Close().
    {
        // Both the transfer and Close must report the failure.
        Result r = Ok;
        KPSFileStreamTOC out("/dev/full", true, kChunkIdDocument, &r);
        auto doc = MakeDocument("x");
        KPSPersistDDX ddx(&out, true, true);
        testing::internal::CaptureStdout();
        const Result saved = ddx.Xfer(doc.get());
        const Result closed = out.Close();
        testing::internal::GetCapturedStdout();
        EXPECT_NE(saved, Ok);
        EXPECT_NE(closed, Ok);
    }
    auto doc = MakeDocument(std::string(100000, 'z'));
    doc->SetIsDirty(true);
    testing::internal::CaptureStdout();
    EXPECT_NE(KPSSaveDocumentFile("/dev/full", *doc), Ok);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(doc->IsDirty(), Ok) << "a failed save leaves the document dirty";
}

// A 256 KiB document meets a 64 KiB cap. The save must fail, keep the document dirty, leave the
// old bytes unchanged and leave no second file, and the old content must still load.
TEST(FileStream, FailedSaveKeepsTheOldDocument)
{
    TempFolder temp;
    const auto file = temp.GetChild("idea.td");
    const std::string path = PathOf(file);
    auto old = MakeDocument("the old content");
    ASSERT_EQ(KPSSaveDocumentFile(path, *old), Ok);
    const ByteVector before = FileBytes(file);
    ASSERT_FALSE(before.empty());

    // The new document is larger than what the process may now write.
    auto bigger = MakeDocument(std::string(256 * 1024, 'n'));
    bigger->SetIsDirty(true);
    Result r = Ok;
    {
        // The cap lasts only for this block, so the reload afterwards is not limited.
        FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.IsSet());
        testing::internal::CaptureStdout();
        r = KPSSaveDocumentFile(path, *bigger);
        testing::internal::GetCapturedStdout();
    }
    EXPECT_NE(r, Ok);
    EXPECT_EQ(bigger->IsDirty(), Ok);
    EXPECT_EQ(FileBytes(file), before) << "the old document is intact";
    EXPECT_EQ(CountFiles(temp.GetFolder()), 1) << "no temporary file is left behind";

    TestObject loaded(kChunkIdDocument, 0, true);
    ASSERT_EQ(KPSLoadDocumentFile(path, loaded), Ok);
    EXPECT_EQ(loaded.gen[0].text, "the old content");
}

// The writer opens and the document is written before the 16 KiB cap is set. The 3999 extra table
// entries then make only the table written at Close exceed it, so Close alone reports the failure,
// and the old file stays as it was.
TEST(FileStream, FailureOnlyAtTheTableIsReportedByClose)
{
    TempFolder temp;
    const auto file = temp.GetChild("idea.td");
    const std::string path = PathOf(file);
    auto old = MakeDocument("old");
    ASSERT_EQ(KPSSaveDocumentFile(path, *old), Ok);
    const ByteVector before = FileBytes(file);

    // The document fits; its table (listing 4000 chunks) does not.
    Result r = Ok;
    KPSFileStreamTOC writer(path, true, kChunkIdDocument, &r);
    auto doc = MakeDocument("new");
    {
        KPSPersistDDX ddx(&writer, true, true);
        ASSERT_EQ(ddx.Xfer(doc.get()), Ok);
    }
    for (uint32_t i = 1; i < 4000; ++i)
        ASSERT_EQ(writer.GetTOC().Insert(KPSMakeChunkID("fill"), i, nullptr), Ok);
    {
        FileSizeLimit limit(16 * 1024);
        ASSERT_TRUE(limit.IsSet());
        testing::internal::CaptureStdout();
        r = writer.Close();
        testing::internal::GetCapturedStdout();
    }
    EXPECT_NE(r, Ok);
    EXPECT_EQ(FileBytes(file), before);
    EXPECT_EQ(CountFiles(temp.GetFolder()), 1);
}

// Saving into a folder that does not exist fails and creates nothing.
TEST(FileStream, SaveIntoAMissingFolderFails)
{
    TempFolder temp;
    const auto file = temp.GetChild("missing").getChildFile("idea.td");
    auto doc = MakeDocument("x");
    EXPECT_NE(KPSSaveDocumentFile(PathOf(file), *doc), Ok);
    EXPECT_FALSE(file.exists());
}

// "3" is saved after a longer text, so loading it back checks that no tail of the earlier file
// survives.
TEST(FileStream, SaveReplacesTheFileAndLeavesNoTemporaryFile)
{
    TempFolder temp;
    const auto file = temp.GetChild("idea.td");
    const std::string path = PathOf(file);
    for (const char* text : {"one", "two, a little longer", "3"})
    {
        SCOPED_TRACE(text);
        auto doc = MakeDocument(text);
        ASSERT_EQ(KPSSaveDocumentFile(path, *doc), Ok);
        EXPECT_EQ(CountFiles(temp.GetFolder()), 1);
        TestObject loaded(kChunkIdDocument, 0, true);
        ASSERT_EQ(KPSLoadDocumentFile(path, loaded), Ok);
        EXPECT_EQ(loaded.gen[0].text, text);
    }
}

// Abandon drops what was written, keeping the old bytes and leaving no extra file.
TEST(FileStream, AbandonedOrFallbackClosedStreams)
{
    TempFolder temp;
    const auto file = temp.GetChild("idea.td");
    const std::string path = PathOf(file);
    auto old = MakeDocument("old");
    ASSERT_EQ(KPSSaveDocumentFile(path, *old), Ok);
    const ByteVector before = FileBytes(file);

    {
        Result r = Ok;
        KPSFileStreamTOC writer(path, true, kChunkIdDocument, &r);
        auto doc = MakeDocument("abandoned");
        KPSPersistDDX ddx(&writer, true, true);
        ASSERT_EQ(ddx.Xfer(doc.get()), Ok);
        writer.Abandon();
    }
    EXPECT_EQ(FileBytes(file), before);
    EXPECT_EQ(CountFiles(temp.GetFolder()), 1);

    {
        // Without Close() the destructor writes the table and commits.
        Result r = Ok;
        KPSFileStreamTOC writer(path, true, kChunkIdDocument, &r);
        auto doc = MakeDocument("by destructor");
        KPSPersistDDX ddx(&writer, true, true);
        ASSERT_EQ(ddx.Xfer(doc.get()), Ok);
    }
    TestObject loaded(kChunkIdDocument, 0, true);
    ASSERT_EQ(KPSLoadDocumentFile(path, loaded), Ok);
    EXPECT_EQ(loaded.gen[0].text, "by destructor");
}

// Persist returns failCode at schema 0, and the save hands that exact code, Unavailable, back to
// the caller while keeping the old file.
TEST(FileStream, FailedDocumentSaveIsAbandoned)
{
    TempFolder temp;
    const auto file = temp.GetChild("idea.td");
    const std::string path = PathOf(file);
    auto old = MakeDocument("old");
    ASSERT_EQ(KPSSaveDocumentFile(path, *old), Ok);
    const ByteVector before = FileBytes(file);

    auto doc = MakeDocument("half");
    doc->failAtSchema = 0;
    doc->failCode = Unavailable;
    testing::internal::CaptureStdout();
    EXPECT_EQ(KPSSaveDocumentFile(path, *doc), Unavailable);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(FileBytes(file), before);
    EXPECT_EQ(CountFiles(temp.GetFolder()), 1);
}

// Writing after a seek past the end fills the gap with zeros. A read longer than what is left
// fails without moving, and negative positions fail. Seeking to kMaxBytes is allowed, but a write
// there returns OutOfMemory and the size stays 6. TakeData hands over the bytes and leaves the
// stream empty.
TEST(MemoryStream, ReadWriteSeek)
{
    KPSMemoryStream stream;
    EXPECT_EQ(stream.Write("abc", 3), Ok);
    EXPECT_EQ(stream.SetPosition(5), Ok);
    EXPECT_EQ(stream.Write("z", 1), Ok);
    EXPECT_EQ(Hex(stream.GetData()), "61 62 63 00 00 7A") << "a gap is filled with zeros";
    EXPECT_EQ(stream.SetPosition(1), Ok);
    char buf[3] = {};
    EXPECT_EQ(stream.Read(buf, 2), Ok);
    EXPECT_EQ(std::string(buf, 2), "bc");
    EXPECT_EQ(stream.Read(buf, 10), Failed);
    EXPECT_EQ(stream.Tell(), 3) << "a short read does not move";
    EXPECT_EQ(stream.SetPosition(-1), Failed);
    uint64_t length = 0;
    EXPECT_EQ(stream.GetLength(&length), Ok);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(stream.SetPosition(static_cast<int64_t>(KPSMemoryStream::kMaxBytes)), Ok);
    EXPECT_EQ(stream.Write("x", 1), OutOfMemory) << "no unbounded growth";
    EXPECT_EQ(stream.TakeData().size(), 6u);
    EXPECT_EQ(stream.GetSize(), 0u);
}
} // namespace

namespace
{
using namespace td;
using namespace td::test;

// A document of 4 x 50 listed children with 3 grandchildren each: about a
// thousand chunks, every one patched at its end.
std::unique_ptr<TestObject> MakeChunkyDocument()
{
    // The root has schema 1, so two generations. There are 4 tracks, 200 clips of schema 2 with
    // every second one listed, and 600 unlisted regions, 805 objects in all. Clip text lengths
    // cycle from 0 to 6, so chunk sizes vary.
    auto doc = std::make_unique<TestObject>(kChunkIdDocument, 1, true);
    doc->gen[0] = {7, "document"};
    doc->gen[1] = {8, "second generation"};
    for (int t = 0; t < 4; ++t)
    {
        auto track = std::make_unique<TestObject>(kIdTestObject, 0, true);
        track->gen[0] = {t, "track " + std::to_string(t)};
        for (int c = 0; c < 50; ++c)
        {
            auto clip = std::make_unique<TestObject>(kIdTestObject, 2, c % 2 == 0);
            clip->gen[0] = {c, "clip"};
            clip->gen[1] = {c * 3, std::string(static_cast<size_t>(c % 7), 'x')};
            clip->gen[2] = {-c, "t" + std::to_string(t) + "c" + std::to_string(c) + ".wav"};
            for (int r = 0; r < 3; ++r)
            {
                auto region = std::make_unique<TestObject>(kIdTestObject, 0, false);
                region->gen[0] = {r, {}};
                clip->AddChild(std::move(region));
            }
            track->AddChild(std::move(clip));
        }
        doc->AddChild(std::move(track));
    }
    return doc;
}

// The first save creates the file, so the counter sees only a replacing save.
TEST(FileStream, SaveWritesTheDocumentOnceAndSyncsTwice)
{
    TempFolder temp;
    const auto file = temp.GetChild("idea.td");
    auto doc = MakeChunkyDocument();
    ASSERT_EQ(KPSSaveDocumentFile(PathOf(file), *doc), Ok);
    {
        ScopedSyscallCounter count;
        ASSERT_EQ(KPSSaveDocumentFile(PathOf(file), *doc), Ok);
        EXPECT_EQ(count.Syncs(), 2) << "the content and the rename";
        EXPECT_EQ(count.Writes(), 1) << "the whole document in one write";
    }
    EXPECT_EQ(CountFiles(temp.GetFolder()), 1);
}

// The same document is written by KPSSaveDocumentFile and by an InPlace writer. It must exceed
// 20000 bytes, and the two files must match exactly.
TEST(FileStream, SavedBytesMatchTheDocumentWrittenThroughTheFile)
{
    // The in-place writer patches every chunk in the file itself: what the
    // replacement writes from memory must be the same bytes, and load back.
    TempFolder temp;
    const auto replaced = temp.GetChild("replaced.td");
    const auto inPlace = temp.GetChild("in-place.td");
    auto doc = MakeChunkyDocument();
    ASSERT_EQ(KPSSaveDocumentFile(PathOf(replaced), *doc), Ok);
    {
        Result r = Ok;
        KPSFileStreamTOC writer(PathOf(inPlace), true, kChunkIdDocument, &r, KPSFileStreamTOC::WriteMode::InPlace);
        KPSPersistDDX ddx(&writer, true, true);
        ASSERT_EQ(ddx.Xfer(doc.get()), Ok);
        ASSERT_EQ(writer.Close(), Ok);
    }
    const ByteVector bytes = FileBytes(replaced);
    ASSERT_GT(bytes.size(), size_t(20000));
    EXPECT_TRUE(bytes == FileBytes(inPlace));
}
} // namespace
