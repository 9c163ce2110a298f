// The idea document: folder layout, new names, saving, loading, name
// markers and duplication.

#include "ModelFixture.h"

#include "Database/IDatabaseController.h"
#include "Model/IdeaJsonFiles.h"
#include "Support/SyscallCounter.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace td::test
{
namespace
{
// A library that calls the first `taken` names it is asked about taken.
class NameLibrary : public IDatabaseController
{
public:
    // taken is how many of the first uniqueness questions are answered "not unique"; asked records
    // every name queried, in order.
    int taken = 0;
    std::vector<std::string> asked;

    Result DoFullSync(const std::set<juce::File>&) override { return Ok; }
    Result AddOrUpdateIdea(const juce::var&) override { return Ok; }
    Result AddOrUpdateIdea(const TDDatabase::IdeaProperties&) override { return Ok; }
    Result UpdateIdeaAttributes(const TDDatabase::IdeaProperties&) override { return Ok; }
    Result GetIdea(const std::string&, TDDatabase::IdeaProperties&) override { return Failed; }
    Result DeleteIdea(const std::string&) override { return Ok; }
    Result GetAllIdeas(std::vector<TDDatabase::IdeaProperties>&, TDDatabase::IIdeaDatabase::SortBy,
                       const std::string&) override
    {
        return Ok;
    }
    // The answer is false for the first taken calls and true after them. With taken 3, calls one
    // to three return false and call four returns true.
    bool IsUniqueIdeaName(const std::string& name) override
    {
        asked.push_back(name);
        return static_cast<int>(asked.size()) > taken;
    }
    Result GetTags(std::set<std::string>&) override { return Ok; }
    void addListener(Listener*) override {}
    void removeListener(Listener*) override {}
};

class DocumentTest : public ModelTest
{
protected:
    // Both helpers read the document's idea attributes or files; SummaryOf gives the local
    // summary, while passing true to GetIdeaJsonFile gives the cloud copy.
    static juce::String UuidOf(const TDDocument& d) { return d.GetIdea()->GetAttributes().GetUuidText(); }
    static juce::File SummaryOf(const juce::File& ideaFile) { return GetIdeaJsonFile(ideaFile, false); }
};

TEST_F(DocumentTest, ANewIdeaGetsItsFolderMarkerAudioIconAndColour)
{
    auto document = MakeDocument();
    // The seed makes the document's draws repeatable. The test replays them on its own generator
    // in the same order: the name, then an icon index below 3, then a colour index below 2.
    // Changing that order or those ranges in the document changes every value the test expects.
    document->SetRandomSeed(1234);
    ASSERT_EQ(Ok, document->Initialize({}));

    juce::Random expected(1234);
    const juce::String name = TDDocument::RandomIdeaName(expected);
    const int icon = expected.nextInt(3);
    const juce::Colour colour = m_host.colours[static_cast<size_t>(expected.nextInt(2))];

    const Idea::IdeaAttributes& a = document->GetIdea()->GetAttributes();
    const juce::String uuid = a.GetUuidText();
    // A UUID text is 32 lowercase hex digits with no dashes. It names the idea's folder and its
    // ".td" file.
    EXPECT_EQ(32, uuid.length());
    EXPECT_TRUE(uuid.containsOnly("0123456789abcdef"));
    const juce::File folder = IdeasFolder().getChildFile(uuid);
    EXPECT_EQ(folder.getChildFile(uuid + ".td"), document->getFile());
    EXPECT_TRUE(folder.getChildFile("Audio").isDirectory());
    EXPECT_EQ(folder.getChildFile("Audio").getFullPathName(), juce::String(document->GetIdea()->GetAudioFolder()));
    EXPECT_EQ(name.toStdString(), a.GetName());
    // The name marker is an empty file in the idea's folder, named after the idea.
    EXPECT_TRUE(folder.getChildFile(name).existsAsFile());
    EXPECT_EQ(0, folder.getChildFile(name).getSize());
    EXPECT_EQ(m_host.icons[static_cast<size_t>(icon)], a.GetIconFileName());
    // The colour is packed with red in the low byte, green in the next and blue above. For
    // example, red 1, green 2, blue 3 gives 1 + 512 + 196608 = 197121.
    EXPECT_EQ(colour.getRed() + colour.getGreen() * 256 + colour.getBlue() * 65536, a.GetColor());
    EXPECT_EQ((uuid + ".td").toStdString(), a.GetFileName()); // never a local path
    EXPECT_EQ(name, document->getDocumentTitle());
    // A new idea counts as changed, so its first save writes it.
    EXPECT_TRUE(document->hasChangedSinceSaved());
}

TEST_F(DocumentTest, NewNamesAreDrawnUntilTheLibraryCallsOneUnique)
{
    struct Case
    {
        int taken;
        size_t asked;
    };
    // With taken 0, one name is asked. With taken 3, names are drawn until the fourth is accepted.
    // With taken 100, drawing stops after 21 questions. In every case the idea keeps the last name
    // asked.
    for (const Case c : {Case{0, 1}, Case{3, 4}, Case{100, 21}})
    {
        NameLibrary library;
        library.taken = c.taken;
        // The host points at a stack object, so it is cleared before the object goes out of scope
        // at the end of the iteration.
        m_host.library = &library;
        auto document = MakeDocument();
        document->SetRandomSeed(99);
        document->Initialize({});
        ASSERT_EQ(c.asked, library.asked.size()) << c.taken;
        EXPECT_EQ(library.asked.back(), document->GetIdea()->GetAttributes().GetName());
        m_host.library = nullptr;
    }
}

TEST_F(DocumentTest, EmptyIconAndColourListsLeaveTheDefaults)
{
    // With no icons and no colours to draw from, the icon stays empty and the colour stays 0.
    m_host.icons.clear();
    m_host.colours.clear();
    auto document = MakeDocument();
    ASSERT_EQ(Ok, document->Initialize({}));
    EXPECT_EQ("", document->GetIdea()->GetAttributes().GetIconFileName());
    EXPECT_EQ(0, document->GetIdea()->GetAttributes().GetColor());
}

// A save stamps the summary with the revision the document is based on: the
// one its summary names. The cloud copy names the newest revision the
// service listed, which this device may not have fetched (a download held
// back for unsaved work): stamped with that, the save would go up over the
// other device's version. The cloud copy's revision is taken only for an
// idea with no summary.
TEST_F(DocumentTest, SavingWritesTheSummaryStampedWithTheRevisionItIsBasedOn)
{
    const struct
    {
        const char* what;
        // The -1 values mean the file is not written at all.
        int summaryRevision; // -1: no summary yet
        int cloudRevision;   // -1: no cloud copy
        int stamped;
    } cases[] = {{"a new idea", -1, -1, 0},
                 {"an idea fetched whose summary is lost", -1, 7, 7},
                 {"an idea in step", 7, 7, 7},
                 {"an idea whose newer revision was listed but not fetched", 6, 7, 6}};
    // Each case deletes the summary written for the new idea and then writes only the files the
    // case calls for. The stamped revision depends on the summary when one exists, and falls back
    // to the cloud copy when the summary is absent.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto document = NewIdea();
        const juce::File file = document->getFile();
        const juce::File cloudCopy = GetIdeaJsonFile(file, true);
        SummaryOf(file).deleteFile();
        if (c.summaryRevision >= 0)
            ASSERT_EQ(Ok, WriteIdeaJsonFile(SummaryOf(file), "{ \"Revision\": " + juce::String(c.summaryRevision) + " }"));
        if (c.cloudRevision >= 0)
            ASSERT_EQ(Ok, WriteIdeaJsonFile(cloudCopy, "{ \"Revision\": " + juce::String(c.cloudRevision) + " }"));
        document->GetIdea()->GetAttributes().SetNotes(c.what);
        document->changed();
        ASSERT_EQ(Ok, document->SaveToFile());
        EXPECT_FALSE(document->hasChangedSinceSaved());

        juce::var summary;
        ASSERT_EQ(Ok, ReadIdeaJsonFile(SummaryOf(file), summary));
        EXPECT_EQ(c.stamped, static_cast<int>(summary["Revision"]));
        // Every successful save marks the summary modified.
        EXPECT_EQ(1, static_cast<int>(summary["Modified"]));
        EXPECT_EQ(UuidOf(*document), summary["UUID"].toString());
        EXPECT_EQ(file.getFileName(), summary["FileName"].toString());
        // The file ends with one zero byte.
        const juce::MemoryBlock bytes = ReadBytes(SummaryOf(file));
        // The summary's last byte must be a zero.
        EXPECT_EQ(0, static_cast<const char*>(bytes.getData())[bytes.getSize() - 1]);
        cloudCopy.deleteFile();
    }
}

TEST_F(DocumentTest, SavingWritesEachFileOnceWithTheBytesTheChunkWriterMakes)
{
    // Four tracks of 20 clips.
    auto document = NewIdea();
    Idea& idea = *document->GetIdea();
    const juce::File audio(juce::String::fromUTF8(idea.GetAudioFolder().c_str()));
    for (int t = 0; t < 4; ++t)
        for (int c = 0; c < 20; ++c)
        {
            const juce::File take = WriteConstantWav(
                audio.getChildFile("t" + juce::String(t) + "c" + juce::String(c) + ".wav"), 441, 44100.0, 0.25f);
            ASSERT_GE(idea.GetTrack(t)->AddAudioClip(take, false, c * 1000LL, 0, -1), 0);
        }
    document->changed();
    const juce::File file = document->getFile();

    // The same idea written by the chunk writer straight into a file, each
    // chunk's size patched there (before the save, which then stamps the
    // idea with the saved file's time): the save writes exactly these bytes.
    const juce::File direct = m_scratch.GetChild("direct.td");
    {
        Result r = Ok;
        // Writes the document's chunks in place into a file of its own. Its bytes are the
        // reference the normal save must match exactly.
        KPSFileStreamTOC writer(direct.getFullPathName().toStdString(), true, kChunkIdDocument, &r,
                                KPSFileStreamTOC::WriteMode::InPlace);
        KPSPersistDDX ddx(&writer, true, false);
        ASSERT_EQ(Ok, ddx.Xfer(document.get()));
        ASSERT_EQ(Ok, writer.Close());
    }
    {
        ScopedSyscallCounter count;
        ASSERT_EQ(Ok, document->SaveToFile());
        // Four syncs are expected: the content and the rename of the document, and the content and
        // the rename of the summary.
        EXPECT_EQ(count.Syncs(), 4) << "the document and its summary: content and rename each";
        EXPECT_LE(count.Writes(), 3) << "one write per file, not one per chunk";
    }
    const juce::MemoryBlock saved = ReadBytes(file);
    // More than 10000 bytes confirms that the eighty clips went into the file.
    EXPECT_GT(saved.getSize(), size_t(10000));
    EXPECT_TRUE(saved == ReadBytes(direct));

    auto loaded = MakeDocument();
    ASSERT_EQ(Ok, loaded->Initialize(file.getFullPathName().toStdString()));
    ASSERT_EQ(Ok, loaded->LoadFromFile(file));
    ASSERT_EQ(4, loaded->GetIdea()->GetNumTracks());
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(20, loaded->GetIdea()->GetTrack(t)->GetAudioClips().GetNumClips());
}

TEST_F(DocumentTest, SavingResolvesTheCacheFolderOnceAndReadsTheCloudCopyOnce)
{
    auto document = NewIdea();
    const juce::File file = document->getFile();
    const juce::File cloudCopy = GetIdeaJsonFile(file, true);
    // The 100000-character notes make the cloud copy large, so reading it costs a clear number of
    // read calls.
    ASSERT_EQ(Ok, WriteIdeaJsonFile(cloudCopy, "{ \"Revision\": 12, \"Notes\": \"" + juce::String::repeatedString("n", 100000)
                                                    + "\" }"));
    long long readsOfTheCopy = 0;
    {
        ScopedSyscallCounter count;
        juce::var json;
        ASSERT_EQ(Ok, ReadIdeaJsonFile(cloudCopy, json));
        // This is one full read of the cloud copy on its own; it is the ceiling for the reads made
        // by a whole save.
        readsOfTheCopy = count.Reads();
    }
    ASSERT_GT(readsOfTheCopy, 0);

    // The ideas cache folder is resolved once for the cloud copy and the
    // summary (and once more by a cloud client asked for the revision), the
    // idea's folder once for its name marker.
    for (const bool withCloud : {false, true})
    {
        SCOPED_TRACE(withCloud ? "with a cloud client" : "without a cloud client");
        // Without a cloud client, two realpath calls are allowed; a cloud client asked for the
        // revision may add a third.
        m_host.cloud = withCloud ? &m_cloud : nullptr;
        document->GetIdea()->GetAttributes().SetNotes(withCloud ? "take 1" : "take 0");
        document->changed();
        ScopedSyscallCounter count;
        ASSERT_EQ(Ok, document->SaveToFile());
        EXPECT_LE(count.Realpaths(), withCloud ? 3 : 2);
        EXPECT_LE(count.Reads(), readsOfTheCopy) << "the cloud copy is read once per save";
        EXPECT_EQ(count.Syncs(), 4);
    }
    juce::var summary;
    ASSERT_EQ(Ok, ReadIdeaJsonFile(SummaryOf(file), summary));
    // The summary carries the cloud copy's revision 12 and the notes of the last save, "take 1".
    EXPECT_EQ(12, static_cast<int>(summary["Revision"]));
    EXPECT_EQ(juce::String("take 1"), summary["Notes"].toString());
    cloudCopy.deleteFile();
}

// Makes a folder refuse new files while it lives: its write bits go, and for
// a user they do not stop (root) it is made immutable. Refuses() tells
// whether a new file is really refused there.
class UnwritableFolder
{
public:
    // chmod 0555 removes the write bits, and m_mode records that it worked so that only then does
    // the destructor restore 0755. If a file can still be made (for a user whom the mode does not
    // stop), the folder's flags are read and the immutable flag is added; m_immutable records
    // that. m_refuses is the result of a final probe.
    explicit UnwritableFolder(const juce::File& folder) : m_folder(folder)
    {
        m_mode = ::chmod(folder.getFullPathName().toRawUTF8(), 0555) == 0;
        if (!Probe())
        {
            const int fd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
            {
                const int immutable = flags | FS_IMMUTABLE_FL;
                m_immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &immutable) == 0;
            }
            if (fd >= 0)
                ::close(fd);
        }
        m_refuses = Probe();
    }
    // Undoes the constructor. The immutable flag is cleared first, because an immutable folder's
    // mode cannot be changed; then the mode goes back to 0755.
    ~UnwritableFolder()
    {
        if (m_immutable)
        {
            const int fd = ::open(m_folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
            {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0)
                ::close(fd);
        }
        if (m_mode)
            ::chmod(m_folder.getFullPathName().toRawUTF8(), 0755);
    }
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    bool Refuses() const noexcept { return m_refuses; }

private:
    // True when a new file cannot be made in the folder.
    bool Probe() const
    {
        const juce::File probe = m_folder.getChildFile("probe");
        const int fd = ::open(probe.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return true;
        ::close(fd);
        ::unlink(probe.getFullPathName().toRawUTF8());
        return false;
    }

    juce::File m_folder;
    bool m_mode = false;
    bool m_immutable = false;
    bool m_refuses = false;
};

// Fails every sync of a file whose path holds `part` while it lives.
class FailingSync : public ScopedSyncHook
{
public:
    explicit FailingSync(std::string part) : m_part(std::move(part)) {}
    // Returns EIO for every path that contains m_part and 0 for all others.
    int Before(const std::string& path) override { return path.find(m_part) != std::string::npos ? EIO : 0; }

private:
    const std::string m_part;
};

TEST_F(DocumentTest, AFileOfTheSaveThatCannotBeWrittenFailsTheSaveAndKeepsBothOldFiles)
{
    // The document and its summary are replaced together: when either cannot
    // be written, the save fails, the old document and the old summary stay,
    // and the changes stay to be saved again.
    enum class Fault
    {
        // The summary's path is made a folder, so no file can be put there.
        FolderWhereTheSummaryGoes,
        // The cache folder, where the summary is written, refuses new files.
        CacheFolderTakesNoFile,
        DocumentNeverReachesTheDisk // its sync, begun while the summary is made, fails
    };
    for (const Fault fault :
         {Fault::FolderWhereTheSummaryGoes, Fault::CacheFolderTakesNoFile, Fault::DocumentNeverReachesTheDisk})
    {
        SCOPED_TRACE(static_cast<int>(fault));
        auto document = NewIdea();
        ASSERT_EQ(Ok, document->SaveToFile());
        const juce::File file = document->getFile();
        const juce::File summary = SummaryOf(file);
        const juce::MemoryBlock oldDocument = ReadBytes(file);
        const juce::MemoryBlock oldSummary = ReadBytes(summary);
        ASSERT_GT(oldSummary.getSize(), size_t(0));

        document->GetIdea()->GetAttributes().SetNotes("changed after the first save");
        document->changed();
        {
            std::unique_ptr<UnwritableFolder> unwritable;
            std::unique_ptr<FailingSync> failingSync;
            switch (fault)
            {
            case Fault::FolderWhereTheSummaryGoes:
                // With a folder in the summary's place there is no old summary file to compare,
                // which is why that check is skipped below.
                ASSERT_TRUE(summary.deleteFile() && summary.createDirectory().wasOk());
                break;
            case Fault::CacheFolderTakesNoFile:
                unwritable = std::make_unique<UnwritableFolder>(CacheFolder());
                // When neither the mode nor the immutable flag stops new files, the case cannot be
                // set up, and the test is skipped.
                if (!unwritable->Refuses())
                {
                    unwritable.reset();
                    GTEST_SKIP() << "no way here to make a folder refuse new files";
                }
                break;
            case Fault::DocumentNeverReachesTheDisk:
                // Matches the document's temporary file. For a document named "x.td", that is any
                // path containing ".x.td.tmp-".
                failingSync = std::make_unique<FailingSync>(("." + file.getFileName() + ".tmp-").toStdString());
                break;
            }
            EXPECT_EQ(WriteFailed, document->SaveToFile());
            EXPECT_TRUE(document->hasChangedSinceSaved());
            EXPECT_EQ(oldDocument, ReadBytes(file));
            if (fault != Fault::FolderWhereTheSummaryGoes)
                EXPECT_EQ(oldSummary, ReadBytes(summary));
            // A failed save leaves no temporary file next to the document or in the cache folder.
            EXPECT_EQ(0, file.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, ".*.tmp-*"));
            EXPECT_EQ(0, CacheFolder().getNumberOfChildFiles(juce::File::findFiles, ".*.tmp-*"));
        }
        // The folder that stood in for the summary is removed, so the next save can write a real
        // summary there.
        if (fault == Fault::FolderWhereTheSummaryGoes)
            ASSERT_TRUE(summary.deleteRecursively());

        // Once both can be written, the next save writes both.
        ASSERT_EQ(Ok, document->SaveToFile());
        EXPECT_NE(oldDocument, ReadBytes(file));
        juce::var json;
        ASSERT_EQ(Ok, ReadIdeaJsonFile(summary, json));
        EXPECT_EQ(juce::String("changed after the first save"), json["Notes"].toString());
        auto loaded = MakeDocument();
        ASSERT_EQ(Ok, loaded->Initialize(file.getFullPathName().toStdString()));
        ASSERT_EQ(Ok, loaded->LoadFromFile(file));
        EXPECT_EQ("changed after the first save", loaded->GetIdea()->GetAttributes().GetNotes());
    }
}

TEST_F(DocumentTest, SavingAnUnchangedDocumentWritesNothing)
{
    auto document = NewIdea();
    ASSERT_EQ(Ok, document->SaveToFile());
    const juce::File file = document->getFile();
    const juce::File summary = SummaryOf(file);
    const juce::MemoryBlock before = ReadBytes(file);
    // The time is set to a known value and the summary is deleted, so any write made by the save
    // would show as a new time or a summary that exists again.
    file.setLastModificationTime(juce::Time(1000000000000));
    summary.deleteFile();

    ASSERT_EQ(Ok, document->SaveToFile());
    EXPECT_EQ(juce::Time(1000000000000), file.getLastModificationTime());
    EXPECT_EQ(before, ReadBytes(file));
    EXPECT_FALSE(summary.exists());
}

TEST_F(DocumentTest, SavingOutsideTheIdeasFolderWritesOnlyTheDocument)
{
    auto document = NewIdea();
    const juce::File elsewhere = m_scratch.GetChild("preview.td");
    // A save to a path outside the ideas folder writes no summary and no name marker, and it
    // records the file's own name as the idea's file name.
    ASSERT_TRUE(document->saveDocument(elsewhere).wasOk());
    EXPECT_TRUE(elsewhere.existsAsFile());
    EXPECT_FALSE(SummaryOf(elsewhere).exists());
    EXPECT_FALSE(m_scratch.GetChild(juce::String(document->GetIdea()->GetAttributes().GetName())).exists());
    EXPECT_EQ("preview.td", document->GetIdea()->GetAttributes().GetFileName());
}

TEST_F(DocumentTest, NameMarkersStayPlainFilesInsideTheIdeaFolder)
{
    auto document = NewIdea();
    const juce::File folder = document->getFile().getParentDirectory();
    // The new idea's marker is removed first, so the count at the end sees only the document and
    // its audio folder.
    ASSERT_TRUE(document->DeleteNameMarker(document->getDocumentTitle()));
    struct Case
    {
        const char* name;
        const char* marker; // "" : no marker
    };
    // Examples of marker names: "AC/DC riff" gives "AC_DC riff", "../x" gives "_x" and
    // "/etc/passwd" gives "_etc_passwd". "..", whitespace alone and "Audio" give no marker at all.
    // A name outside ASCII is kept as it is.
    const Case cases[] = {{"AC/DC riff", "AC_DC riff"}, {"../x", "_x"},         {"..", ""},
                          {"/etc/passwd", "_etc_passwd"}, {"Audio", ""},         {"  ", ""},
                          {"caf\xc3\xa9", "caf\xc3\xa9"}};
    for (const Case& c : cases)
    {
        const juce::String name = juce::String::fromUTF8(c.name);
        // A generated name equal to "Audio" in any case is counted as no marker, because the audio
        // folder already uses that name.
        EXPECT_EQ(juce::String::fromUTF8(c.marker), TDDocument::MakeNameMarkerName(name).equalsIgnoreCase("Audio")
                                                        ? juce::String()
                                                        : TDDocument::MakeNameMarkerName(name))
            << c.name;
        document->GetIdea()->GetAttributes().SetName(c.name);
        document->changed();
        ASSERT_EQ(Ok, document->SaveToFile()) << c.name;
        // Only names that produce a marker create a file to check and delete.
        if (*c.marker != 0)
        {
            const juce::File marker = folder.getChildFile(juce::String::fromUTF8(c.marker));
            EXPECT_TRUE(marker.existsAsFile()) << c.name;
            EXPECT_TRUE(document->DeleteNameMarker(name)) << c.name;
            EXPECT_FALSE(marker.exists()) << c.name;
        }
    }
    // Only the document, its audio folder and nothing else are left.
    EXPECT_EQ(2, folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories));
    EXPECT_TRUE(document->getFile().existsAsFile());
    EXPECT_TRUE(folder.getChildFile("Audio").isDirectory());
    // Renaming never removes the document or a non-empty file.
    EXPECT_FALSE(document->DeleteNameMarker(document->getFile().getFileName()));
    folder.getChildFile("notes").replaceWithText("keep");
    EXPECT_FALSE(document->DeleteNameMarker("notes"));
    EXPECT_TRUE(folder.getChildFile("notes").existsAsFile());
    EXPECT_FALSE(document->DeleteNameMarker("Audio"));
    EXPECT_TRUE(folder.getChildFile("Audio").isDirectory());
}

TEST_F(DocumentTest, AFailedSaveKeepsTheOldFileTheChangesAndTheAudio)
{
    auto document = NewIdea();
    Track& track = *document->GetIdea()->GetTrack(0);
    ASSERT_EQ(0, track.AddAudioClip(WriteConstantWav(m_scratch.GetChild("take.wav"), 4410, 44100.0, 0.5f), true, 0, 0, -1));
    ASSERT_EQ(Ok, document->SaveToFile());
    const juce::File file = document->getFile();
    const juce::File take(juce::String(track.GetAudioClips().GetClip(0)->GetFileName()));
    ASSERT_TRUE(take.existsAsFile());
    const juce::MemoryBlock saved = ReadBytes(file);

    // The track is deleted, but the save cannot write.
    track.DeleteTrack();
    document->changed();
    const juce::File blocked = m_scratch.GetChild("blocked.td");
    // A folder named "blocked.td" stands where the save would put its file, so that save cannot
    // write.
    ASSERT_TRUE(blocked.createDirectory());
    const juce::Result failed = document->saveDocument(blocked);
    EXPECT_EQ(juce::String(TDDocument::kSaveErrorMessage), failed.getErrorMessage());
    EXPECT_TRUE(document->hasChangedSinceSaved());
    EXPECT_TRUE(take.existsAsFile()); // the document on disk still plays it
    EXPECT_EQ(saved, ReadBytes(file));

    // The next save that commits lets the take go.
    ASSERT_EQ(Ok, document->SaveToFile());
    // Once a save commits without the track, the take's file is removed.
    EXPECT_FALSE(take.exists());
    EXPECT_NE(saved, ReadBytes(file));
}

TEST_F(DocumentTest, LoadingSomethingElseFailsWithTheMessage)
{
    const juce::File garbage = m_scratch.GetChild("garbage.td");
    garbage.replaceWithText("this is not an idea");
    auto document = MakeDocument();
    document->Initialize(garbage.getFullPathName().toStdString());
    // Loading a file that is not an idea fails with kLoadErrorMessage, yet still takes the file's
    // modification time.
    const juce::Result r = document->loadFrom(garbage, false, false);
    EXPECT_EQ(juce::String(TDDocument::kLoadErrorMessage), r.getErrorMessage());
    EXPECT_EQ(garbage.getLastModificationTime(), document->GetIdea()->GetAttributes().GetModificationTime());

    // A document built directly, with no Initialize call, has an empty title.
    TDDocument empty(".td", "*.td", "Open Idea", "Save Idea", "TidemarkPlugin", "1.0.0");
    EXPECT_TRUE(empty.getDocumentTitle().isEmpty());
}

TEST_F(DocumentTest, StoredNamesFromOtherDevicesAreNotTrusted)
{
    auto document = NewIdea();
    Track& track = *document->GetIdea()->GetTrack(0);
    ASSERT_EQ(0, track.AddAudioClip(WriteConstantWav(m_scratch.GetChild("abcdefgh.wav"), 4410, 44100.0, 0.5f), true, 0,
                                    0, -1));
    const juce::File file = document->getFile();
    // A file name that is not the idea's own, written as another program might.
    document->GetIdea()->GetAttributes().SetFileName("../../../victim.td");
    ASSERT_EQ(Ok, KPSSaveDocumentFile(file.getFullPathName().toStdString(), *document));
    {
        auto loaded = MakeDocument();
        loaded->Initialize(file.getFullPathName().toStdString());
        ASSERT_EQ(Ok, loaded->LoadFromFile(file));
        EXPECT_EQ(file.getFileName().toStdString(), loaded->GetIdea()->GetAttributes().GetFileName());
    }

    // A clip name that leaves the audio folder fails the load.
    juce::MemoryBlock bytes = ReadBytes(file);
    const juce::String text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    char* data = static_cast<char*>(bytes.getData());
    bool patched = false;
    // "abcdefgh.wav" and "../../ab.wav" are both 12 bytes, so every occurrence can be swapped
    // without changing any chunk's size.
    for (size_t i = 0; i + 12 <= bytes.getSize(); ++i)
        if (std::memcmp(data + i, "abcdefgh.wav", 12) == 0)
        {
            std::memcpy(data + i, "../../ab.wav", 12);
            patched = true;
        }
    ASSERT_TRUE(patched);
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    // A real wav three folders above the document gives a load that followed the patched name
    // something to find. The check below is that no peaks file appears next to it.
    const juce::File outside = file.getParentDirectory().getParentDirectory().getParentDirectory().getChildFile("ab.wav");
    WriteConstantWav(outside, 441, 44100.0, 0.5f);
    auto hostile = MakeDocument();
    hostile->Initialize(file.getFullPathName().toStdString());
    EXPECT_NE(Ok, hostile->LoadFromFile(file));
    EXPECT_FALSE(outside.getSiblingFile("ab.tdpeaks").exists());
    outside.deleteFile();
}

TEST_F(DocumentTest, LoadingResolvesTheAudioFolderOncePerTrackNotOncePerClip)
{
    // Four tracks of 25 clips, saved and opened again.
    auto document = NewIdea();
    Idea& idea = *document->GetIdea();
    const juce::File audio(juce::String::fromUTF8(idea.GetAudioFolder().c_str()));
    // Four tracks of 25 clips make 100 clips, far more than the realpath limit of 16 checked after
    // the load.
    constexpr int kClips = 25;
    for (int t = 0; t < 4; ++t)
        for (int c = 0; c < kClips; ++c)
        {
            const juce::File take = WriteConstantWav(
                audio.getChildFile("t" + juce::String(t) + "c" + juce::String(c) + ".wav"), 441, 44100.0, 0.25f);
            ASSERT_GE(idea.GetTrack(t)->AddAudioClip(take, false, c * 1000LL, 0, -1), 0);
        }
    ASSERT_EQ(Ok, document->SaveToFile());
    const juce::File file = document->getFile();
    document.reset();

    auto loaded = MakeDocument();
    long long realpaths = 0;
    {
        ScopedSyscallCounter count;
        ASSERT_EQ(Ok, loaded->Initialize(file.getFullPathName().toStdString()));
        ASSERT_EQ(Ok, loaded->LoadFromFile(file));
        realpaths = count.Realpaths();
    }
    // Every clip is there, with its peaks.
    for (int t = 0; t < 4; ++t)
    {
        AudioClipVector& clips = loaded->GetIdea()->GetTrack(t)->GetAudioClips();
        ASSERT_EQ(kClips, clips.GetNumClips());
        for (int c = 0; c < kClips; ++c)
        {
            AudioClip* clip = clips.GetClip(static_cast<unsigned>(c));
            ASSERT_NE(nullptr, clip);
            EXPECT_TRUE(clip->IsFileInsideAudioFolder());
            // Each loaded clip has its peaks cached and a file reader open.
            EXPECT_TRUE(clip->GetEnvelope().HasCachedEnvelope());
            EXPECT_NE(nullptr, clip->GetFileReader());
        }
    }
    // The folder's path is resolved a few times per track, each clip's file
    // checked by its name (a clip that resolved the folder's path itself would
    // cost at least one per clip).
    EXPECT_LE(realpaths, 4 * 4) << "realpath calls for " << 4 * kClips << " clips";
}

TEST_F(DocumentTest, AClipFileThatIsALinkIsRefusedWhenTheIdeaLoads)
{
    // The take was a plain file when saved; before the idea is opened again
    // it is replaced by a link: to a file outside the idea, to another file
    // of the same folder, to nothing.
    enum class Target
    {
        Outside,
        SameFolder,
        Nothing
    };
    for (const Target target : {Target::Outside, Target::SameFolder, Target::Nothing})
    {
        SCOPED_TRACE(static_cast<int>(target));
        auto document = NewIdea(1);
        Idea& idea = *document->GetIdea();
        const juce::File audio(juce::String::fromUTF8(idea.GetAudioFolder().c_str()));
        const juce::File take = WriteConstantWav(audio.getChildFile("take.wav"), 441, 44100.0, 0.25f);
        const juce::File other = WriteConstantWav(audio.getChildFile("other.wav"), 441, 44100.0, 0.5f);
        ASSERT_GE(idea.GetTrack(0)->AddAudioClip(take, false, 0, 0, -1), 0);
        ASSERT_EQ(Ok, document->SaveToFile());
        const juce::File file = document->getFile();
        document.reset();

        const juce::File outside = WriteConstantWav(m_scratch.GetChild("outside.wav"), 441, 44100.0, 0.75f);
        // The link's target depends on the case: a file outside the idea, another take in the same
        // audio folder, or a path where nothing exists.
        const juce::File to = target == Target::Outside      ? outside
                              : target == Target::SameFolder ? other
                                                             : m_scratch.GetChild("missing.wav");
        ASSERT_TRUE(take.deleteFile());
        // The take's peaks file is removed, so any peaks file that exists after the load was
        // written by it.
        audio.getChildFile("take.tdpeaks").deleteFile();
        // Puts a symbolic link at the take's path, pointing at the chosen target.
        ASSERT_TRUE(to.createSymbolicLink(take, true));

        auto loaded = MakeDocument();
        ASSERT_EQ(Ok, loaded->Initialize(file.getFullPathName().toStdString()));
        EXPECT_NE(Ok, loaded->LoadFromFile(file));
        // Nothing was written where the link leads or beside it.
        EXPECT_FALSE(outside.getSiblingFile("outside.tdpeaks").exists());
        EXPECT_FALSE(audio.getChildFile("take.tdpeaks").exists());
        EXPECT_TRUE(outside.existsAsFile());
        EXPECT_TRUE(other.existsAsFile());
        loaded.reset();
        outside.deleteFile();
    }
}

TEST_F(DocumentTest, DuplicateNamesReplaceOnlyATrailingBracket)
{
    // juce::Time takes zero-based months, so 2 is the third month; the expected stamp below shows
    // how that moment is written.
    const juce::Time when(2017, 2, 9, 16, 5, 9, 0, true);
    const juce::String stamp = " (9 Mar 2017 4:05:09pm)";
    struct Case
    {
        const char* name;
        const char* base;
    };
    // A trailing bracket group, together with the spaces before it, is replaced by the stamp:
    // "small gold    (old)" becomes "small gold". A name that is only a bracket group, a bracket
    // group followed by text, and "a (b) (c)" are all kept whole. An empty name gives the stamp
    // alone.
    const Case cases[] = {{"small gold", "small gold"},
                          {"small gold (1 Jan 2017 1:00:00am)", "small gold"},
                          {"small gold    (old)", "small gold"},
                          {"(draft)", "(draft)"},
                          {"(draft) riff", "(draft) riff"},
                          {"a (b) c", "a (b) c"},
                          {"a (b) (c)", "a (b) (c)"},
                          {"", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(juce::String(c.base) + stamp, TDDocument::MakeDuplicateName(c.name, when)) << c.name;
}

TEST_F(DocumentTest, StaticDuplicateReportsEachOutcome)
{
    juce::File out;
    // A missing source gives NotFound, and a file that is not an idea gives Unavailable.
    EXPECT_EQ(NotFound, TDDocument::Duplicate(&m_host, m_scratch.GetChild("missing.td"), out));

    const juce::File garbage = m_scratch.GetChild("garbage.td");
    garbage.replaceWithText("not an idea");
    EXPECT_EQ(Unavailable, TDDocument::Duplicate(&m_host, garbage, out));

    auto document = NewIdea();
    Track& track = *document->GetIdea()->GetTrack(1);
    ASSERT_EQ(0, track.AddAudioClip(WriteConstantWav(m_scratch.GetChild("take.wav"), 4410, 44100.0, 0.5f), true, 0, 0, -1));
    document->GetIdea()->GetAttributes().SetNotes("keep me");
    ASSERT_EQ(Ok, document->SaveToFile());
    const juce::File source = document->getFile();
    document.reset();

    ASSERT_EQ(Ok, TDDocument::Duplicate(&m_host, source, out));
    EXPECT_TRUE(out.existsAsFile());
    EXPECT_NE(source.getParentDirectory(), out.getParentDirectory());
    EXPECT_TRUE(out.getSiblingFile("Audio").getChildFile("take.wav").existsAsFile());
    auto copy = MakeDocument();
    copy->Initialize(out.getFullPathName().toStdString());
    ASSERT_EQ(Ok, copy->LoadFromFile(out));
    // The copy is a separate idea in a folder of its own; its UUID is its file's base name, and
    // its clip points into the copy's own audio folder.
    EXPECT_EQ(out.getFileNameWithoutExtension(), UuidOf(*copy));
    EXPECT_EQ("keep me", copy->GetIdea()->GetAttributes().GetNotes());
    ASSERT_EQ(1, copy->GetIdea()->GetTrack(1)->GetAudioClips().GetNumClips());
    EXPECT_EQ(out.getSiblingFile("Audio").getChildFile("take.wav").getFullPathName(),
              juce::String(copy->GetIdea()->GetTrack(1)->GetAudioClips().GetClip(0)->GetFileName()));

    // An ideas folder that cannot hold the copy.
    const juce::File blocked = m_scratch.GetChild("blocked");
    // A plain file stands where the ideas folder should be, so a copy cannot be placed there. The
    // expectation runs only if the config accepted that path.
    blocked.replaceWithText("a file where the ideas folder should be");
    IAppConfig::GetInstance()->SetIdeasFolder(blocked.getFullPathName().toStdString());
    if (juce::File(juce::String(IAppConfig::GetInstance()->GetIdeasFolder())) == blocked)
        EXPECT_EQ(WriteFailed, TDDocument::Duplicate(&m_host, source, out));
}

TEST_F(DocumentTest, AnIdeasFolderWithLettersOutsideAsciiKeepsItsPaths)
{
    const juce::File folder = m_scratch.GetChild(juce::String::fromUTF8("Id\xc3\xa9""es \xe2\x99\xaa"));
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_FALSE(IAppConfig::GetInstance()->SetIdeasFolder(folder.getFullPathName().toStdString()));
    auto document = NewIdea();
    ASSERT_TRUE(document->getFile().isAChildOf(folder));
    Track& track = *document->GetIdea()->GetTrack(0);
    ASSERT_EQ(0, track.AddAudioClip(WriteConstantWav(m_scratch.GetChild(juce::String::fromUTF8("pr\xc3\xa9.wav")), 4410,
                                                     44100.0, 0.5f),
                                    true, 0, 0, -1));
    ASSERT_EQ(Ok, document->SaveToFile());
    const juce::File file = document->getFile();
    juce::var summary;
    ASSERT_EQ(Ok, ReadIdeaJsonFile(SummaryOf(file), summary));
    // The summary lists the clip's file name with its non-ASCII bytes intact.
    EXPECT_EQ(juce::String::fromUTF8("pr\xc3\xa9.wav"), summary["Files"][0].toString());

    auto loaded = MakeDocument();
    loaded->Initialize(file.getFullPathName().toStdString());
    ASSERT_EQ(Ok, loaded->LoadFromFile(file));
    const juce::File clip(juce::String::fromUTF8(loaded->GetIdea()->GetTrack(0)->GetAudioClips().GetClip(0)->GetFileName().c_str()));
    EXPECT_TRUE(clip.existsAsFile());
    // The clip's path resolved after loading still lies inside the ideas folder whose name is
    // outside ASCII.
    EXPECT_TRUE(clip.isAChildOf(folder));
}
} // namespace
} // namespace td::test
