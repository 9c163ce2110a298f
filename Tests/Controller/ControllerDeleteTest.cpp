// Deleting ideas from this device and the cloud, duplicating them, and
// audio files imported from outside an idea.

#include "ControllerFixture.h"

#include "Controller/OpenIdeas.h"
#include "Database/IdeaDatabase.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"
#include "Model/Track.h"

#include <cstdlib>

namespace td::test
{
namespace
{
// Fixture for delete and duplicate tests: it reads the library database directly, finds cache
// files by document stem, saves the open idea so it is listed, and drives a delete through the
// question box the view keeps.
class Deleting : public ControllerTest
{
protected:
    // The ideas cache folder from the app config; tests below look in it for each idea's per-idea
    // JSON and its cloud copy, both named after the document's stem.
    static juce::File Cache()
    {
        return juce::File(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
    }
    static IDatabaseController& Library() { return IdeaDatabase::Instance(); }
    // True only when the library returns Ok for the uuid's string form, which is how the tests
    // tell whether a delete dropped the record.
    static bool Listed(const juce::Uuid& uuid)
    {
        TDDatabase::IdeaProperties record;
        return Library().GetIdea(uuid.toString().toStdString(), record) == Ok;
    }

    // A saved library idea; the controller keeps it open.
    juce::Uuid SavedIdea(TDController& controller)
    {
        juce::Uuid uuid = juce::Uuid::null();
        OnMessageThread([&] {
            controller.ModelChanged(true);
            EXPECT_EQ(Ok, controller.SaveModel());
            controller.GetIdeaUuid(uuid);
        });
        EXPECT_TRUE(Listed(uuid));
        return uuid;
    }

    // Asks to delete and answers the question with `answer`.
    Result DeleteAndAnswer(TDController& controller, const juce::Uuid& uuid, bool deviceOnly, int answer)
    {
        Result r = -1;
        OnMessageThread([&] {
            // Clearing the boxes first means the check below counts only the question this delete
            // raised; Drain runs the queued work so that box exists before it is answered.
            m_view.openBoxes.clear();
            r = controller.DeleteIdea(uuid, deviceOnly, false);
        });
        Drain();
        // A refused delete returns here, before any question is looked for, so callers see the
        // controller's own result.
        if (r != Ok)
            return r;
        OnMessageThread([&] {
            EXPECT_EQ(1u, m_view.openBoxes.size());
            if (!m_view.openBoxes.empty())
                m_view.openBoxes.back()(answer);
        });
        Drain();
        return r;
    }
};

TEST_F(Deleting, HostileFileNamesInTheLibraryNeverReachBeyondTheIdeasFolder)
{
    // A home folder of its own, with something in it to lose.
    TempFolder home;
    const juce::File precious = home.GetChild("precious.txt");
    precious.replaceWithText("keep");
    const juce::File victim = m_scratch.GetChild("victim");
    victim.getChildFile("x").createDirectory();
    victim.getChildFile("x").getChildFile("data").replaceWithText("keep");
    const juce::String oldHome = juce::SystemStats::getEnvironmentVariable("HOME", "");
    ::setenv("HOME", home.GetFolder().getFullPathName().toRawUTF8(), 1);

    auto controller = MakeWithIdea(&m_view, true);
    const juce::Uuid open = SavedIdea(*controller);
    const juce::File openFile(controller->GetModelPath());
    const juce::File bystander = IdeasFolder().getChildFile("keep.txt");
    bystander.replaceWithText("keep");

    // The names cover empty, a bare extension, tilde forms, parent-relative paths, an absolute
    // path into victim, and a name shaped like an idea's that is not this record's.
    const std::string hostile[] = {"", ".td", "~.td", "~", "...td", "../x.td", "../../x.td",
                                   (victim.getFullPathName() + "/x.td").toStdString(),
                                   "0123456789ABCDEF0123456789ABCDEF.td"};
    for (const std::string& name : hostile)
    {
        for (bool deviceOnly : {true, false})
        {
            // A default-constructed juce::Uuid is random, so each pass lists a new record.
            const juce::Uuid uuid;
            TDDatabase::IdeaProperties record;
            record.uuid = uuid.toString().toStdString();
            record.filename = name;
            record.name = "hostile";
            ASSERT_EQ(Ok, Library().AddOrUpdateIdea(record)) << name;
            // Answering 1 confirms the delete, and the call still returns Ok, yet nothing must be
            // removed.
            EXPECT_EQ(Ok, DeleteAndAnswer(*controller, uuid, deviceOnly, 1)) << name;
            // Nothing was deleted, so the record stays.
            EXPECT_TRUE(Listed(uuid)) << name;
            // The record is removed by hand so the next name starts from a library without it.
            Library().DeleteIdea(record.uuid);
        }
    }
    ::setenv("HOME", oldHome.toRawUTF8(), 1);

    EXPECT_TRUE(precious.existsAsFile());
    EXPECT_TRUE(victim.getChildFile("x").getChildFile("data").existsAsFile());
    EXPECT_TRUE(bystander.existsAsFile());
    EXPECT_TRUE(openFile.existsAsFile());
    EXPECT_TRUE(IdeasFolder().isDirectory());
    // The idea that stayed open throughout is still loaded after every hostile delete.
    EXPECT_TRUE(controller->IsIdeaLoaded(open));
    Destroy(controller);
}

TEST_F(Deleting, FromThisDeviceKeepsTheCloudCopyAndFromTheCloudRemovesEverything)
{
    struct Case
    {
        const char* what;
        bool deviceOnly;
        bool cloudCopy;
        bool stillListed;
        bool cloudCopyKept;
        bool askedCloud;
    };
    // Device only with a cloud copy keeps the record and the _cloud.json file and asks nothing of
    // the cloud; device only and never uploaded drops the record too; everywhere drops both and
    // calls the cloud's delete.
    const Case cases[] = {
        {"device only, with a cloud copy", true, true, true, true, false},
        {"device only, never uploaded", true, false, false, false, false},
        {"everywhere", false, true, false, false, true},
    };
    for (const Case& c : cases)
    {
        auto controller = MakeWithIdea(&m_view, true);
        const juce::Uuid uuid = SavedIdea(*controller);
        const juce::File document(controller->GetModelPath());
        const juce::String stem = document.getFileNameWithoutExtension();
        const juce::File cloudCopy = Cache().getChildFile(stem + "_cloud.json");
        if (c.cloudCopy)
            cloudCopy.replaceWithText("{\"WebApiIdeaState\": 4}");
        // m_cloud lives for the whole fixture, so askedCloud is judged by growth from this count
        // rather than by the total.
        const size_t deletedBefore = m_cloud.GetDeletedIdeas().size();

        EXPECT_EQ(Ok, DeleteAndAnswer(*controller, uuid, c.deviceOnly, 1)) << c.what;
        EXPECT_FALSE(document.getParentDirectory().exists()) << c.what;
        EXPECT_FALSE(Cache().getChildFile(stem + ".json").exists()) << c.what;
        EXPECT_FALSE(controller->IsIdeaLoaded(uuid)) << c.what;
        EXPECT_EQ(c.stillListed, Listed(uuid)) << c.what;
        EXPECT_EQ(c.cloudCopyKept, cloudCopy.existsAsFile()) << c.what;
        EXPECT_EQ(c.askedCloud, m_cloud.GetDeletedIdeas().size() > deletedBefore) << c.what;
        EXPECT_TRUE(IdeasFolder().isDirectory());
        // Each case cleans up its cache file and record so the next case starts without them.
        cloudCopy.deleteFile();
        Library().DeleteIdea(uuid.toString().toStdString());
        Destroy(controller);
    }
}

TEST_F(Deleting, NoAnswerACloudFailureOrAnotherInstanceKeepTheIdea)
{
    auto controller = MakeWithIdea(&m_view, true);
    const juce::Uuid uuid = SavedIdea(*controller);
    const juce::File document(controller->GetModelPath());

    // Answering 0 declines, so the document stays.
    EXPECT_EQ(Ok, DeleteAndAnswer(*controller, uuid, true, 0));
    EXPECT_TRUE(document.existsAsFile());

    // With the cloud's delete answering Unavailable, a confirmed delete everywhere still returns
    // Ok, yet both the file and the record stay.
    m_cloud.deleteResult = Unavailable;
    EXPECT_EQ(Ok, DeleteAndAnswer(*controller, uuid, false, 1));
    EXPECT_TRUE(document.existsAsFile());
    EXPECT_TRUE(Listed(uuid));
    m_cloud.deleteResult = Ok;

    // Another instance of the plug-in has it open: never deleted under it.
    OpenIdeas::Acquire(uuid);
    Result r = -1;
    OnMessageThread([&] { r = controller->DeleteIdea(uuid, true, false); });
    EXPECT_EQ(InUse, r);
    OnMessageThread([&] { r = controller->DeleteIdea(uuid, false, false); });
    EXPECT_EQ(InUse, r);
    OpenIdeas::Release(uuid);
    EXPECT_TRUE(document.existsAsFile());
    EXPECT_TRUE(Listed(uuid));

    // An unknown idea is the library's answer, and nothing is asked.
    OnMessageThread([&] {
        m_view.openBoxes.clear();
        // A fresh random uuid is not in the library, so the delete fails before any question is
        // asked.
        r = controller->DeleteIdea(juce::Uuid(), true, false);
    });
    EXPECT_NE(Ok, r);
    EXPECT_TRUE(m_view.openBoxes.empty());
    Destroy(controller);
}

TEST_F(Deleting, DuplicatingTheOpenIdeaLeavesTheCopyOpenListedAndWaiting)
{
    auto controller = MakeWithIdea(&m_view, true);
    const juce::Uuid original = SavedIdea(*controller);
    const juce::File source(controller->GetModelPath());
    juce::File copy;
    Result r = -1;
    // Duplicating the open idea's own file makes the copy the open idea, under a new uuid, while
    // the original stays on disk and listed.
    OnMessageThread([&] { r = controller->DuplicateIdea(source, copy); });
    ASSERT_EQ(Ok, r);
    EXPECT_TRUE(copy.existsAsFile());
    EXPECT_TRUE(source.existsAsFile());
    juce::Uuid now = juce::Uuid::null();
    OnMessageThread([&] { controller->GetIdeaUuid(now); });
    EXPECT_NE(original, now);
    EXPECT_TRUE(Listed(now));
    EXPECT_TRUE(Listed(original));
    // Either a pending sync or a sync call already made counts as waiting, since the sync may
    // start before this check runs.
    EXPECT_TRUE(controller->IsIdeaPendingSync(now) || m_cloud.GetSyncCalls().size() > 0);
    Destroy(controller);

    auto closed = Make(nullptr, false);
    // A controller with no idea open gets WriteFailed from the one-argument DuplicateIdea.
    OnMessageThread([&] { EXPECT_EQ(WriteFailed, closed->DuplicateIdea(copy)); });
    Destroy(closed);
}

TEST_F(Deleting, AnAudioFileFromElsewhereIsCopiedInAndTheIdeaReloads)
{
    // 4800 samples at 48000 Hz make a tenth of a second of tone, kept outside any idea folder.
    const juce::File tone = WriteToneWav(m_scratch.GetChild("outside.wav"), 4800, 48000.0);
    auto controller = MakeWithIdea(nullptr, false);
    juce::String path;
    OnMessageThread([&] {
        ASSERT_EQ(Ok, controller->AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
        EXPECT_EQ(Ok, controller->SaveModel());
        path = controller->GetModelPath();
    });
    // Saving copies the file into the idea's Audio folder under its own name, and the original
    // outside stays where it was.
    const juce::File audio = juce::File(path).getParentDirectory().getChildFile("Audio");
    EXPECT_TRUE(audio.getChildFile("outside.wav").existsAsFile());
    EXPECT_TRUE(tone.existsAsFile());
    Destroy(controller);

    auto reopened = Make(nullptr, false);
    OnMessageThread([&] {
        reopened->StartupController();
        // A fresh controller reopens the saved path and finds track 0 filled, so the clip is found
        // again from the idea's own copy.
        EXPECT_EQ(Ok, reopened->CreateOrLoadModel(path, true, juce::Uuid::null(), false));
        EXPECT_FALSE(reopened->IsTrackEmpty(0));
    });
    Destroy(reopened);
}
} // namespace
} // namespace td::test
