// Ideas and edits that must survive what other parts of the system do to
// them: a download of the open idea, a duplicate whose preview renders, a
// deletion of an idea waiting for upload, and an edit from another instance.

#include "ControllerFixture.h"

#include "Controller/ControllerMessages.h"
#include "Controller/OpenIdeas.h"
#include "Database/IdeaDatabase.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"

#include <thread>

namespace td::test
{
namespace
{
class Keeps : public ControllerTest
{
protected:
    static IDatabaseController& Library() { return IdeaDatabase::Instance(); }

    // A started controller bound to the window, with the scripted cloud,
    // whose new idea holds `frames` frames of tone on its first track, saved.
    std::unique_ptr<TDController> IdeaWithTone(int frames)
    {
        auto controller = MakeWithIdea(&m_view, true);
        const juce::File tone = WriteToneWav(m_scratch.GetChild("tone.wav"), frames, 48000.0);
        OnMessageThread([&] {
            controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
            EXPECT_EQ(Ok, controller->AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
            controller->ModelChanged(true);
            EXPECT_EQ(Ok, controller->SaveModel());
        });
        return controller;
    }

    static juce::Uuid UuidInFile(TDController& controller, const juce::File& file)
    {
        juce::String json;
        if (TDDocument::LoadIdeaAttributesJSONString(&controller, file, json) != Ok)
            return juce::Uuid::null();
        return juce::Uuid(juce::JSON::parse(json).getProperty("UUID", "").toString());
    }
};

TEST_F(Keeps, UnsavedEditsOfAnIdeaBeingDownloadedBecomeACopy)
{
    auto controller = IdeaWithTone(72000);
    const juce::Uuid original = OpenUuid(*controller);
    const juce::File file(controller->GetModelPath());
    const juce::MemoryBlock saved = ReadBytes(file);

    // A new take on track 2, not saved yet.
    const juce::File take = WriteToneWav(m_scratch.GetChild("take.wav"), 48000, 48000.0);
    OnMessageThread([&] {
        EXPECT_EQ(Ok, controller->AddTrackAudioClip(1, take.getFullPathName(), false, 0));
        controller->ModelChanged(true);
    });
    ASSERT_TRUE(controller->HasModelChanged());

    // The cloud client is about to download this very idea.
    OnMessageThread([&] { controller->HandleIdeaSync(IdeaSyncMessage::DownloadBegins, original); });
    Drain();
    EXPECT_EQ(1, m_cloud.GetSignalSyncBeginCalls()); // the download was released

    // The file the download replaces was left to it; the edits are in a copy,
    // which is open and selected.
    EXPECT_TRUE(saved == ReadBytes(file));
    const juce::Uuid copy = OpenUuid(*controller);
    ASSERT_FALSE(copy.isNull());
    EXPECT_NE(original, copy);
    EXPECT_EQ(copy, m_view.selectedIdea);
    const juce::File copyFile(controller->GetModelPath());
    ASSERT_NE(file, copyFile);
    EXPECT_EQ(copy, UuidInFile(*controller, copyFile));
    EXPECT_FALSE(controller->IsTrackEmpty(0));
    EXPECT_FALSE(controller->IsTrackEmpty(1));
    Destroy(controller);

    // Opened again, the copy has the new take.
    auto reopened = Make(nullptr, false);
    OnMessageThread([&] {
        reopened->StartupController();
        ASSERT_EQ(Ok, reopened->CreateOrLoadModel(copyFile.getFullPathName(), true, copy, false));
        EXPECT_FALSE(reopened->IsTrackEmpty(1));
    });
    Destroy(reopened);
}

TEST_F(Keeps, ADownloadOfAnUnchangedOpenIdeaOnlyClosesIt)
{
    auto controller = IdeaWithTone(72000);
    const juce::Uuid original = OpenUuid(*controller);
    OnMessageThread([&] { controller->HandleIdeaSync(IdeaSyncMessage::DownloadBegins, original); });
    Drain();
    EXPECT_EQ(1, m_cloud.GetSignalSyncBeginCalls());
    // Closed: nothing of its model stays open; until the download ends a
    // placeholder of no tracks stands for it (no copy was made).
    EXPECT_EQ(0, controller->GetTrackCount());
    EXPECT_EQ(original, OpenUuid(*controller));
    Destroy(controller);
}

// While a download of the open idea runs, a placeholder stands for it and
// the idea is opened again from what came: a change made from the idea's
// properties meanwhile would go with the placeholder. It is refused and
// told, and neither the library nor the idea takes it.
TEST_F(Keeps, AnEditOfTheOpenIdeaWhileItsDownloadRunsIsRefusedAndTold)
{
    auto controller = IdeaWithTone(72000);
    const juce::Uuid original = OpenUuid(*controller);
    const std::string key = original.toString().toStdString();
    TDDatabase::IdeaProperties before;
    ASSERT_EQ(Ok, Library().GetIdea(key, before));
    const int tracks = controller->GetTrackCount();
    ASSERT_GT(tracks, 0);
    OnMessageThread([&] { controller->HandleIdeaSync(IdeaSyncMessage::DownloadBegins, original); });
    Drain();
    ASSERT_EQ(original, OpenUuid(*controller));
    ASSERT_EQ(0, controller->GetTrackCount()); // the placeholder stands

    // As the properties panel saves a change of the open idea's notes.
    TDDatabase::IdeaProperties record = before;
    record.notes = before.notes + " changed while it downloads";
    Result r = Ok;
    OnMessageThread([&] { r = controller->UpdateIdeaAttributes(record); });
    Drain();
    EXPECT_EQ(Refused, r);
    EXPECT_FALSE(m_view.openBoxes.empty()) << "the musician is not told that the change was not made";
    TDDatabase::IdeaProperties after;
    ASSERT_EQ(Ok, Library().GetIdea(key, after));
    EXPECT_EQ(before.notes, after.notes);

    // The download ends: the idea opens again, as it was saved.
    OnMessageThread(
        [&] { controller->OnIdeaSyncEnd(original, ITDController::Download, ITDController::SyncEnd::Untold); });
    Drain();
    ASSERT_EQ(original, OpenUuid(*controller));
    EXPECT_EQ(tracks, controller->GetTrackCount());
    juce::String json;
    OnMessageThread([&] { EXPECT_EQ(Ok, controller->GetIdeaAttributesJSONString(json)); });
    EXPECT_EQ(juce::String(before.notes), juce::JSON::parse(json).getProperty("Notes", "").toString());

    // Once it is here, the same change is made and saved.
    OnMessageThread([&] {
        EXPECT_EQ(Ok, controller->UpdateIdeaAttributes(record));
        EXPECT_EQ(Ok, controller->SaveModel());
    });
    ASSERT_EQ(Ok, Library().GetIdea(key, after));
    EXPECT_EQ(record.notes, after.notes);
    juce::String saved;
    EXPECT_EQ(Ok, TDDocument::LoadIdeaAttributesJSONString(controller.get(), juce::File(controller->GetModelPath()), saved));
    EXPECT_EQ(juce::String(record.notes), juce::JSON::parse(saved).getProperty("Notes", "").toString());
    Destroy(controller);
}

TEST_F(Keeps, DuplicatingTheOpenIdeaOpensTheCopyWhileItsPreviewRenders)
{
    // Long enough that the copy's preview still renders when it is reopened.
    auto controller = IdeaWithTone(48000 * 4);
    for (int round = 0; round < 3; ++round)
    {
        const juce::Uuid before = OpenUuid(*controller);
        const juce::File source(controller->GetModelPath());
        juce::File copy;
        Result r = -1;
        OnMessageThread([&] { r = controller->DuplicateIdea(source, copy); });
        ASSERT_EQ(Ok, r) << "round " << round;
        const juce::Uuid now = OpenUuid(*controller);
        EXPECT_FALSE(now.isNull());
        EXPECT_NE(before, now);
        EXPECT_EQ(copy.getFullPathName(), controller->GetModelPath());
        EXPECT_EQ(1, OpenIdeas::Holders(now));
    }
    OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
    Destroy(controller);
}

// The cloud's thread keeps the open idea as a copy (the tidy-up found its
// idea deleted elsewhere), renders the copy's preview there, and the copy is
// opened afresh on the message thread after. A change the musician makes
// from the idea's properties and saves while the preview renders is made,
// and the library, the open idea and its file all keep it.
TEST_F(Keeps, AChangeSavedWhileTheCloudKeepsTheOpenIdeaAsACopyIsKept)
{
    auto controller = IdeaWithTone(48000);
    const juce::Uuid before = OpenUuid(*controller);
    const juce::File source(controller->GetModelPath());

    // The copy's render waits until the change is saved; so does any other
    // render that comes meanwhile (the save's own).
    juce::WaitableEvent rendering{true}, changed{true};
    TDController::SetPreviewRenderHook([&](const juce::File&) {
        rendering.signal();
        changed.wait(60000);
    });
    juce::File copy;
    Result made = -1;
    std::thread cloud([&] { made = controller->DuplicateIdea(source, copy); });
    const bool held = rendering.wait(60000);

    const juce::Uuid copyUuid = OpenUuid(*controller);
    TDDatabase::IdeaProperties record;
    Result listed = -1, updated = -1, saved = -1;
    OnMessageThread([&] {
        listed = Library().GetIdea(copyUuid.toString().toStdString(), record);
        record.notes += " changed while the copy renders";
        updated = controller->UpdateIdeaAttributes(record);
        saved = controller->SaveModel();
    });
    changed.signal();
    cloud.join();
    TDController::SetPreviewRenderHook(nullptr);
    Drain();
    Drain();

    ASSERT_TRUE(held) << "the copy's preview did not render";
    ASSERT_EQ(Ok, made);
    EXPECT_NE(before, copyUuid);
    EXPECT_EQ(Ok, listed) << "the copy is not in the library while its preview renders";
    EXPECT_EQ(Ok, updated) << "the change was refused";
    EXPECT_EQ(Ok, saved);
    ASSERT_EQ(copyUuid, OpenUuid(*controller));
    TDDatabase::IdeaProperties after;
    ASSERT_EQ(Ok, Library().GetIdea(copyUuid.toString().toStdString(), after));
    EXPECT_EQ(record.notes, after.notes) << "the library lost the change";
    juce::String json;
    OnMessageThread([&] { EXPECT_EQ(Ok, controller->GetIdeaAttributesJSONString(json)); });
    EXPECT_EQ(juce::String(record.notes), juce::JSON::parse(json).getProperty("Notes", "").toString());
    juce::String onDisk;
    EXPECT_EQ(Ok, TDDocument::LoadIdeaAttributesJSONString(controller.get(), copy, onDisk));
    EXPECT_EQ(juce::String(record.notes), juce::JSON::parse(onDisk).getProperty("Notes", "").toString());
    OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
    Destroy(controller);
}

// The properties panel reads the record of the open idea and saves the
// change later; the cloud's thread may keep the open idea as a copy in
// between (the tidy-up found it deleted elsewhere), and the copy is opened
// afresh on the message thread. A change of the record read before the copy
// names an idea no longer open: it is refused and told, never taken by the
// library alone and reported as made while neither the open idea nor its
// file has it. A change of the copy's own record is made and kept.
TEST_F(Keeps, AChangeOfTheIdeaTheCloudKeepsAsACopyIsMadeOnTheCopyOrRefusedAndTold)
{
    const struct
    {
        const char* what;
        bool readBeforeTheCopy;   // else the copy's record, read once it is open
        bool whileThePreviewRenders; // else once the copy is open afresh
        Result expected;
    } cases[] = {
        {"the record read before the copy, changed while the copy's preview renders", true, true, Refused},
        {"the record read before the copy, changed once the copy is open afresh", true, false, Refused},
        {"the copy's record, changed once the copy is open afresh", false, false, Ok},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto controller = IdeaWithTone(48000);
        const juce::Uuid before = OpenUuid(*controller);
        const juce::File source(controller->GetModelPath());
        TDDatabase::IdeaProperties sourceRecord;
        ASSERT_EQ(Ok, Library().GetIdea(before.toString().toStdString(), sourceRecord));

        juce::WaitableEvent rendering, changed(true);
        if (c.whileThePreviewRenders)
            TDController::SetPreviewRenderHook([&](const juce::File&) {
                rendering.signal();
                changed.wait(60000);
            });
        juce::File copy;
        Result made = -1;
        std::thread cloud([&] { made = controller->DuplicateIdea(source, copy); });
        if (c.whileThePreviewRenders)
        {
            const bool held = rendering.wait(60000);
            if (!held)
            {
                // Never left running past the test's end.
                changed.signal();
                cloud.join();
                TDController::SetPreviewRenderHook(nullptr);
            }
            ASSERT_TRUE(held) << "the copy's preview did not render";
        }
        else
        {
            cloud.join();
            Drain();
        }
        const juce::Uuid copyUuid = OpenUuid(*controller);
        TDDatabase::IdeaProperties record = sourceRecord;
        if (!c.readBeforeTheCopy)
            ASSERT_EQ(Ok, Library().GetIdea(copyUuid.toString().toStdString(), record));
        record.notes += " changed";
        m_view.openBoxes.clear();
        Result updated = -1, saved = -1;
        size_t boxes = 0;
        OnMessageThread([&] {
            updated = controller->UpdateIdeaAttributes(record);
            boxes = m_view.openBoxes.size();
            saved = controller->SaveModel();
        });
        changed.signal();
        if (c.whileThePreviewRenders)
            cloud.join();
        TDController::SetPreviewRenderHook(nullptr);
        Drain();
        Drain();

        ASSERT_EQ(Ok, made);
        ASSERT_NE(before, copyUuid);
        ASSERT_EQ(copyUuid, OpenUuid(*controller));
        EXPECT_EQ(c.expected, updated) << "the change of " << record.uuid;
        EXPECT_EQ(Ok, saved);
        EXPECT_EQ(c.expected == Ok ? 0u : 1u, boxes) << "the musician is told only of a change not made";
        // What the open idea, its file and the library hold agree with what
        // the change was told.
        const juce::String expectedNotes(c.expected == Ok ? record.notes : sourceRecord.notes);
        juce::String json;
        OnMessageThread([&] { EXPECT_EQ(Ok, controller->GetIdeaAttributesJSONString(json)); });
        EXPECT_EQ(expectedNotes, juce::JSON::parse(json).getProperty("Notes", "").toString());
        juce::String onDisk;
        EXPECT_EQ(Ok, TDDocument::LoadIdeaAttributesJSONString(controller.get(), copy, onDisk));
        EXPECT_EQ(expectedNotes, juce::JSON::parse(onDisk).getProperty("Notes", "").toString());
        TDDatabase::IdeaProperties listed;
        ASSERT_EQ(Ok, Library().GetIdea(copyUuid.toString().toStdString(), listed));
        EXPECT_EQ(expectedNotes.toStdString(), listed.notes);
        TDDatabase::IdeaProperties sourceListed;
        if (Library().GetIdea(before.toString().toStdString(), sourceListed) == Ok)
            EXPECT_EQ(sourceRecord.notes, sourceListed.notes) << "the library alone took the change";
        OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
        Destroy(controller);
    }
}

// The open idea kept as a copy (a duplicate, unsaved edits of an idea a
// download brings, a conflict the cloud's thread finds) is opened afresh
// where the playhead stood: a take recorded next goes on after what was
// there, never from the start over it.
TEST_F(Keeps, TheOpenIdeaKeptAsACopyGoesOnWhereThePlayheadStood)
{
    enum class Path
    {
        DuplicateOnTheMessageThread,
        DownloadOfUnsavedEdits,
        ConflictOnTheCloudThread
    };
    // On the idea's grid, or off it where a take just ended (opening an idea
    // snaps the playhead to the grid: the copy must not move it back over
    // that take, which the next take would then record over).
    for (const bool onTheGrid : {true, false})
    for (const auto path : {Path::DuplicateOnTheMessageThread, Path::DownloadOfUnsavedEdits,
                            Path::ConflictOnTheCloudThread})
    {
        SCOPED_TRACE(static_cast<int>(path));
        SCOPED_TRACE(onTheGrid ? "on the grid" : "off the grid");
        auto controller = IdeaWithTone(48000 * 4);
        const juce::Uuid original = OpenUuid(*controller);
        const juce::File source(controller->GetModelPath());
        long long stood = -1;
        OnMessageThread([&] {
            auto* transport = controller->GetEngineController()->GetTransport();
            transport->Seek(Time::Samples(2 * 44100LL + (onTheGrid ? 0 : 1920)), onTheGrid, true);
            transport->GetPosition(&stood);
            if (path == Path::DownloadOfUnsavedEdits)
                controller->ModelChanged(true);
        });
        ASSERT_GT(stood, 0);

        juce::File copy;
        if (path == Path::DuplicateOnTheMessageThread)
            OnMessageThread([&] { EXPECT_EQ(Ok, controller->DuplicateIdea(source, copy)); });
        else if (path == Path::DownloadOfUnsavedEdits)
            OnMessageThread([&] { controller->HandleIdeaSync(IdeaSyncMessage::DownloadBegins, original); });
        else
            std::thread([&] { EXPECT_EQ(Ok, controller->DuplicateIdea(source, copy)); }).join();
        Drain();

        const juce::Uuid now = OpenUuid(*controller);
        ASSERT_FALSE(now.isNull());
        EXPECT_NE(original, now);
        EXPECT_FALSE(controller->IsTrackEmpty(0));
        long long position = -1;
        OnMessageThread([&] { controller->GetEngineController()->GetTransport()->GetPosition(&position); });
        EXPECT_EQ(stood, position);
        OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
        Destroy(controller);
    }
}

TEST_F(Keeps, DeletingAnIdeaThatWaitsForUploadNeverStartsItsUpload)
{
    // Made while automatic sync is off, so that it waits for upload.
    m_cloud.allowAutoSync = false;
    auto controller = MakeWithIdea(&m_view, true);
    const juce::Uuid uuid = OpenUuid(*controller);
    OnMessageThread([&] {
        controller->ModelChanged(true);
        ASSERT_EQ(Ok, controller->SaveModel());
    });
    ASSERT_TRUE(controller->IsIdeaPendingSync(uuid));
    m_cloud.allowAutoSync = true;
    const size_t callsBefore = m_cloud.GetSyncCalls().size();

    Result r = -1;
    OnMessageThread([&] {
        m_view.openBoxes.clear();
        r = controller->DeleteIdea(uuid, true, false);
        ASSERT_EQ(1u, m_view.openBoxes.size());
        m_view.openBoxes.back()(1);
    });
    Drain();
    EXPECT_EQ(Ok, r);
    EXPECT_EQ(nullptr, controller->GetIdea());
    const auto calls = m_cloud.GetSyncCalls();
    for (size_t i = callsBefore; i < calls.size(); ++i)
        EXPECT_NE(uuid, calls[i].uuid) << "an upload of the deleted idea was started";
    EXPECT_FALSE(controller->IsIdeaPendingSync(uuid));
    Destroy(controller);
}

// A change of an idea another instance holds is refused (that instance's next
// save would write the old attributes back), and the musician is told why:
// the properties panel hides once Save Changes is pressed, and without a
// word the change would look made.
TEST_F(Keeps, AnIdeaOpenInAnotherInstanceIsNotChangedFromThisOne)
{
    MessageKeepingView view;
    auto first = MakeWithIdea(nullptr, false);
    auto second = MakeWithIdea(&view, false);
    const juce::Uuid uuid = OpenUuid(*first);
    const juce::Uuid own = OpenUuid(*second);
    std::string name;
    first->GetIdeaName(name);

    struct Case
    {
        const char* what;
        juce::Uuid uuid;
        Result expected;
    };
    const Case cases[] = {
        {"open in the first instance", uuid, InUse},
        {"open in this instance", own, Ok},
    };
    for (const Case& c : cases)
    {
        TDDatabase::IdeaProperties record;
        ASSERT_EQ(Ok, Library().GetIdea(c.uuid.toString().toStdString(), record)) << c.what;
        const std::string listed = record.name;
        record.name = "Renamed elsewhere";
        Result r = -1;
        const size_t toldBefore = view.Texts().size();
        OnMessageThread([&] { r = second->UpdateIdeaAttributes(record); });
        EXPECT_EQ(c.expected, r) << c.what;
        const auto texts = view.Texts();
        const std::vector<juce::String> told(texts.begin() + (std::ptrdiff_t) toldBefore, texts.end());
        if (c.expected == InUse)
        {
            ASSERT_EQ(1u, told.size()) << c.what << ": the change was refused without a word";
            EXPECT_EQ("Idea In Use: Cannot change idea '" + juce::String(listed)
                          + "' because it is already in use by another Tidemark instance. Make the change there.",
                      told.front());
        }
        else
        {
            EXPECT_TRUE(told.empty()) << c.what;
        }
        TDDatabase::IdeaProperties after;
        ASSERT_EQ(Ok, Library().GetIdea(c.uuid.toString().toStdString(), after));
        EXPECT_EQ(c.expected == Ok ? std::string("Renamed elsewhere") : listed, after.name) << c.what;
    }
    std::string still;
    first->GetIdeaName(still);
    EXPECT_EQ(name, still);
    Destroy(first);
    Destroy(second);
}
} // namespace
} // namespace td::test
