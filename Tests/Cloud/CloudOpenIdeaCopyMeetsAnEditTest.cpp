// Changes of the open idea around the moments it is replaced, with the real
// controller (no window) and the product's cloud client:
// - the idea open here holds an edit saved here and never sent, and the
//   other device deletes it on the service. The library pass keeps the open
//   idea as a copy, a new idea that takes its place. Right after the copy is
//   made, before it is opened again in the idea's place, the musician
//   changes the notes in the properties panel ("Save Changes"), once with
//   the record the panel showed before the copy and once with the record of
//   the idea open now, then opens another idea. Each change is either
//   refused (and told) or kept in an idea of this device;
// - a save that names the file by the path it read before another idea was
//   opened writes nothing: the idea open before keeps its document (and the
//   change it was closed with), the idea open now stays in its own file.

#include "ControllerDeviceFixture.h"

#include "Core/IAppConfig.h"
#include "Database/IDatabaseController.h"
#include "Model/TDDocument.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace td::test
{
namespace
{
class OpenIdeaCopyMeetsAnEdit : public ControllerDeviceFixture
{
protected:
    juce::File DocumentOf(const juce::Uuid& uuid) const
    {
        return m_ideas.getChildFile(uuid.toString()).getChildFile(uuid.toString() + ".td");
    }

    // A new idea with a take, saved, closed and sent.
    juce::Uuid NewIdeaSent(TDController& controller, const juce::File& tone)
    {
        juce::Uuid uuid;
        RunOnMessageThread([&] {
            ASSERT_EQ(Ok, controller.NewModel(true));
            ASSERT_EQ(Ok, controller.AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
            controller.GetIdeaUuid(uuid);
            ASSERT_EQ(Ok, controller.SaveModel());
            ASSERT_EQ(Ok, controller.UnloadModel());
        });
        EXPECT_TRUE(Settled());
        EXPECT_EQ(Ok, m_client->SyncIdeasWithCloud(uuid, true, false, 0));
        EXPECT_TRUE(Settled());
        return uuid;
    }

    // The record the properties panel shows for the open idea, read from the
    // model as it stands (message thread).
    static TDDatabase::IdeaProperties OpenRecord(TDController& controller)
    {
        TDDatabase::IdeaProperties record;
        juce::String text;
        if (controller.GetIdeaAttributesJSONString(text) != Ok)
            return record;
        const juce::var json = juce::JSON::parse(text);
        record.uuid = json.getProperty("UUID", "").toString().toStdString();
        record.name = json.getProperty("Name", "").toString().toStdString();
        record.notes = json.getProperty("Notes", "").toString().toStdString();
        record.isLocal = true;
        return record;
    }

    // The ideas of this device whose document holds `token` in its notes.
    int DocumentsWith(const juce::String& token) const
    {
        int found = 0;
        for (const auto& folder : m_ideas.findChildFiles(juce::File::findDirectories, false))
        {
            juce::String text;
            const auto document = folder.getChildFile(folder.getFileName() + ".td");
            if (document.existsAsFile() && TDDocument::LoadIdeaAttributesJSONString(nullptr, document, text) == Ok
                && juce::JSON::parse(text).getProperty("Notes", "").toString().contains(token))
                ++found;
        }
        return found;
    }
};

TEST_F(OpenIdeaCopyMeetsAnEdit, AChangeMadeBeforeTheCopyIsOpenedAgainIsKeptOrRefused)
{
    auto controller = Make();
    ASSERT_NE(nullptr, m_client);
    const juce::File tone = WriteTone(temp.GetChild("tone.wav"), 9600);
    const juce::Uuid other = NewIdeaSent(*controller, tone);
    const juce::Uuid deleted = NewIdeaSent(*controller, tone);
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(ServiceRevision(deleted), 1);

    // Opened, edited and saved here; the edit is not sent.
    TDDatabase::IdeaProperties shown;
    RunOnMessageThread([&] {
        ASSERT_EQ(Ok, controller->CreateOrLoadModel(DocumentOf(deleted).getFullPathName(), true, deleted, false));
        ASSERT_TRUE(controller->IsIdeaLoaded(deleted));
        controller->GetIdea()->GetAttributes().SetName("Edited here");
        controller->ModelChanged(true);
        ASSERT_EQ(Ok, controller->SaveModel());
        shown = OpenRecord(*controller);
    });
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(deleted.toString().toStdString(), shown.uuid);

    // The other device deletes it on the service.
    ASSERT_EQ(Ok, b->SyncAndWait());
    ASSERT_EQ(Ok, b->Sync().DeleteIdeaOnCloud(deleted, false));
    ASSERT_FALSE(ServiceHas(deleted));

    // The library pass copies the open idea. The message thread is held
    // from before the pass begins until the musician has made both changes
    // and opened the other idea: the copy cannot be opened again in the
    // idea's place before that.
    std::atomic<int> copies{0};
    juce::WaitableEvent copying;
    TDDocument::SetBeforeFilesCopiedHook([&] {
        if (copies.fetch_add(1) == 0)
            copying.signal();
    });
    bool held = false;
    Result withShown = Failed;
    Result withOpen = Failed;
    juce::Uuid openAfterCopy;
    RunOnMessageThread([&] {
        ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0));
        held = copying.wait(60000);
        if (!held)
            return;
        // The panel's record, as it showed before the copy.
        auto first = shown;
        first.notes += " first-change";
        withShown = controller->UpdateIdeaAttributes(first);
        // The panel opened again on the idea open now.
        controller->GetIdeaUuid(openAfterCopy);
        auto second = OpenRecord(*controller);
        second.notes += " second-change";
        withOpen = controller->UpdateIdeaAttributes(second);
        // A tap on another idea's tile opens it.
        EXPECT_EQ(Ok, controller->CreateOrLoadModel(DocumentOf(other).getFullPathName(), true, other, false));
    });
    const bool ended = Settled();
    TDDocument::SetBeforeFilesCopiedHook({});
    ASSERT_TRUE(held) << "the library pass made no copy";
    ASSERT_TRUE(ended);
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(deleted, openAfterCopy) << "the copy did not take the idea's place";

    // A later pass finds nothing more to do with them.
    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(juce::Uuid::null(), true, false, 0));
    ASSERT_TRUE(Settled());

    struct Case
    {
        const char* token;
        Result result;
    };
    for (const auto& c : {Case{"first-change", withShown}, Case{"second-change", withOpen}})
    {
        SCOPED_TRACE(c.token);
        if (c.result == Ok)
            EXPECT_EQ(1, DocumentsWith(c.token)) << "the change was taken, and is in no idea of this device";
        else
            EXPECT_EQ(Refused, c.result);
    }
    EXPECT_FALSE(DocumentOf(deleted).exists());
    RunOnMessageThread([&] { controller.reset(); });
    m_client = nullptr;
}

// A save of the open idea names the file it writes by the path read before
// (the idle pass's save, the host's quit). When another idea was opened in
// between, that path is the previous idea's file: the save is refused, and
// writes neither the idea open now into it nor moves the open idea there.
TEST_F(OpenIdeaCopyMeetsAnEdit, ASaveByAPathReadBeforeAnotherIdeaWasOpenedLeavesBothAlone)
{
    auto controller = Make();
    ASSERT_NE(nullptr, m_client);
    const juce::File tone = WriteTone(temp.GetChild("tone.wav"), 9600);
    const juce::Uuid other = NewIdeaSent(*controller, tone);
    const juce::Uuid edited = NewIdeaSent(*controller, tone);
    ASSERT_FALSE(HasFailure());
    juce::String path;
    Result stale = Ok;
    juce::String openPath;
    RunOnMessageThread([&] {
        ASSERT_EQ(Ok, controller->CreateOrLoadModel(DocumentOf(edited).getFullPathName(), true, edited, false));
        auto record = OpenRecord(*controller);
        record.notes += " held-change";
        ASSERT_EQ(Ok, controller->UpdateIdeaAttributes(record));
        // Read as a save reads it, before the musician opens the other idea
        // (which saves the change and closes this one).
        path = controller->GetModelPath();
        ASSERT_EQ(Ok, controller->CreateOrLoadModel(DocumentOf(other).getFullPathName(), true, other, false));
        stale = controller->SaveModel(path);
        openPath = controller->GetModelPath();
    });
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Settled());
    EXPECT_NE(Ok, stale) << "the open idea was saved as another idea's document";
    EXPECT_EQ(DocumentOf(other).getFullPathName(), openPath) << "the open idea was moved to another idea's file";
    juce::String text;
    ASSERT_EQ(Ok, TDDocument::LoadIdeaAttributesJSONString(nullptr, DocumentOf(edited), text));
    const juce::var json = juce::JSON::parse(text);
    EXPECT_EQ(edited.toString(), json.getProperty("UUID", "").toString());
    EXPECT_TRUE(json.getProperty("Notes", "").toString().contains("held-change"));
    EXPECT_EQ(1, DocumentsWith("held-change"));
    RunOnMessageThread([&] { controller.reset(); });
    m_client = nullptr;
}

} // namespace
} // namespace td::test
