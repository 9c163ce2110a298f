// A document that cannot become its copy (the disk refuses one of the copy's
// files) stays the document of its own idea, exactly as it was, and leaves
// no copy behind. The file system's answer is played by this binary's own
// rename(), which fails with ENOSPC at a chosen call.

#include "ModelFixture.h"
#include "RenameFixture.h"

#include "Engine/AudioClip.h"
#include "Model/Track.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace td::test
{
namespace
{
class DocumentDuplicateFailure : public ModelTest
{
protected:
    // A new idea with a take ("take.wav", a tenth of a second) on track 2,
    // saved.
    std::unique_ptr<TDDocument> SavedIdeaWithTake()
    {
        auto document = NewIdea();
        Track& track = *document->GetIdea()->GetTrack(1);
        EXPECT_EQ(0, track.AddAudioClip(WriteConstantWav(m_scratch.GetChild("take.wav"), 4410, 44100.0, 0.5f), true,
                                        0, 0, -1));
        EXPECT_EQ(Ok, document->SaveToFile());
        return document;
    }
};

TEST_F(DocumentDuplicateFailure, ADocumentWhoseCopyFailsStaysItsOwnIdea)
{
    const struct
    {
        const char* what;
        int failingRename;
    } cases[] = {{"the copy's staged document", 1},
                 {"moving the copy into place", 2},
                 {"the copy's document in place", 3},
                 {"the copy's summary", 4}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto document = SavedIdeaWithTake();
        Track& track = *document->GetIdea()->GetTrack(1);
        // An edit not saved yet.
        Idea::IdeaAttributes& attributes = document->GetIdea()->GetAttributes();
        attributes.SetNotes("not saved yet");
        document->changed();

        const juce::File source = document->getFile();
        const juce::Uuid uuid = attributes.GetUuid();
        const std::string name = attributes.GetName();
        const std::string audioFolder = document->GetIdea()->GetAudioFolder();
        const std::string clipFile = track.GetAudioClips().GetClip(0)->GetFileName();

        juce::File out;
        g_renamesBeforeFailure.store(c.failingRename);
        const int r = document->Duplicate(out);
        g_renamesBeforeFailure.store(0);

        EXPECT_EQ(WriteFailed, r);
        EXPECT_EQ(uuid, attributes.GetUuid());
        EXPECT_EQ(name, attributes.GetName());
        EXPECT_EQ(source, document->getFile());
        EXPECT_EQ(audioFolder, document->GetIdea()->GetAudioFolder());
        EXPECT_EQ(clipFile, track.GetAudioClips().GetClip(0)->GetFileName());
        EXPECT_EQ("not saved yet", attributes.GetNotes());
        EXPECT_TRUE(document->hasChangedSinceSaved());
        // Nothing of the copy is left: the ideas folder holds the idea alone.
        for (const auto& entry : juce::RangedDirectoryIterator(IdeasFolder(), false, "*", juce::File::findDirectories))
            EXPECT_EQ(source.getParentDirectory(), entry.getFile()) << entry.getFile().getFullPathName();

        // The edit is still saved with its own idea, and the copy can be
        // made once the disk takes it.
        ASSERT_EQ(Ok, document->SaveToFile());
        auto loaded = MakeDocument();
        loaded->Initialize(source.getFullPathName().toStdString());
        ASSERT_EQ(Ok, loaded->LoadFromFile(source));
        EXPECT_EQ("not saved yet", loaded->GetIdea()->GetAttributes().GetNotes());
        EXPECT_EQ(uuid, loaded->GetIdea()->GetAttributes().GetUuid());
        ASSERT_EQ(Ok, document->Duplicate(out));
        EXPECT_NE(uuid, attributes.GetUuid());
        EXPECT_TRUE(out.existsAsFile());
        EXPECT_TRUE(out.getSiblingFile("Audio").getChildFile("take.wav").existsAsFile());

        document.reset();
        loaded.reset();
        for (const auto& entry : juce::RangedDirectoryIterator(IdeasFolder(), false, "*", juce::File::findDirectories))
            entry.getFile().deleteRecursively();
    }
}
// The idea is deleted on this device while the cloud's thread copies it (a
// conflict copy meeting "Delete All Ideas"): a take's file the document
// opened went from the idea's folder before the copy took it. No copy is
// made that names a file it does not have; the document stays its own idea.
TEST_F(DocumentDuplicateFailure, AFileThatGoesFromTheIdeaWhileItIsCopiedLeavesNoCopy)
{
    auto document = SavedIdeaWithTake();
    Track& track = *document->GetIdea()->GetTrack(1);
    const juce::File source = document->getFile();
    const juce::Uuid uuid = document->GetIdea()->GetAttributes().GetUuid();
    const juce::File take = source.getSiblingFile("Audio").getChildFile("take.wav");
    ASSERT_EQ(take.getFullPathName(), juce::String(track.GetAudioClips().GetClip(0)->GetFileName()));
    ASSERT_NE(nullptr, track.GetAudioClips().GetClip(0)->GetFileReader()) << "the take was opened";

    ASSERT_TRUE(take.deleteFile());
    juce::File out;
    EXPECT_EQ(WriteFailed, document->Duplicate(out));
    EXPECT_EQ(juce::File(), out);
    EXPECT_EQ(uuid, document->GetIdea()->GetAttributes().GetUuid());
    EXPECT_EQ(source, document->getFile());
    EXPECT_EQ(take.getFullPathName(), juce::String(track.GetAudioClips().GetClip(0)->GetFileName()));
    for (const auto& entry : juce::RangedDirectoryIterator(IdeasFolder(), false, "*", juce::File::findDirectories))
        EXPECT_EQ(source.getParentDirectory(), entry.getFile()) << "a copy was left: " << entry.getFile().getFullPathName();
}

// A file listed in the idea's folder that is gone when its turn to be copied
// comes (the temporary file of a peaks cache written meanwhile and renamed
// into place; a link to nothing stands for it here) is no part of the idea:
// the copy is made, whole, without it.
TEST_F(DocumentDuplicateFailure, AFileGoneFromTheFolderBeforeItsTurnIsLeftOutOfTheCopy)
{
    auto document = SavedIdeaWithTake();
    Track& track = *document->GetIdea()->GetTrack(1);
    const juce::File audio = document->getFile().getSiblingFile("Audio");
    const juce::File gone = audio.getChildFile("take.tdpeaks.tmp");
    ASSERT_EQ(0, ::symlink(audio.getChildFile("renamed away").getFullPathName().toRawUTF8(),
                           gone.getFullPathName().toRawUTF8()));

    juce::File out;
    ASSERT_EQ(Ok, document->Duplicate(out));
    const juce::File copied = out.getSiblingFile("Audio");
    EXPECT_TRUE(copied.getChildFile("take.wav").existsAsFile());
    EXPECT_FALSE(copied.getChildFile(gone.getFileName()).existsAsFile() || copied.getChildFile(gone.getFileName()).isSymbolicLink());
    EXPECT_EQ(copied.getChildFile("take.wav").getFullPathName(),
              juce::String(track.GetAudioClips().GetClip(0)->GetFileName()));
}
} // namespace
} // namespace td::test
