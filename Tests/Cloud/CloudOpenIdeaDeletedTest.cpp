// The idea a plug-in has open with its editor closed (the real controller,
// no window, with the product's cloud client) is deleted on the service by
// another device; the musician then saves an edit of it here. The service
// refuses the post of that edit, and the open idea goes on as a new idea
// where it stands: the copy holds the edit, is the idea open here, and
// reaches the other device, while the idea deleted leaves this device and
// never comes back on the service.

#include "ControllerDeviceFixture.h"

#include "Engine/AudioClip.h"
#include "Model/Idea.h"
#include "Model/TakeJournal.h"
#include "Model/Track.h"

#include <gtest/gtest.h>

namespace td
{
// Runs the idle pass's sync step on its own.
class TDControllerTestAccess
{
public:
    static Result AutoSync(TDController& controller) { return controller.AutoSyncIdeasWithCloud(); }
};
} // namespace td

namespace td::test
{
namespace
{
class OpenIdeaDeletedOnTheService : public ControllerDeviceFixture
{
protected:
    // A new idea with a clip, saved and sent by this device, and open in
    // `controller`.
    void OpenAnIdeaTheServiceHolds(TDController& controller, juce::Uuid& uuid, juce::File& document)
    {
        const juce::File tone = WriteTone(temp.GetChild("tone.wav"), 9600);
        RunOnMessageThread([&] {
            ASSERT_EQ(Ok, controller.NewModel(true));
            ASSERT_EQ(Ok, controller.AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
            controller.GetIdeaUuid(uuid);
            document = juce::File(controller.GetModelPath());
            ASSERT_EQ(Ok, controller.SaveModel());
        });
        ASSERT_FALSE(uuid.isNull());
        ASSERT_TRUE(Settled());
        ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(uuid, true, false, 0));
        ASSERT_TRUE(Settled());
        ASSERT_GE(ServiceRevision(uuid), 1) << "the idea did not reach the service";
    }
};

TEST_F(OpenIdeaDeletedOnTheService, ASaveOfItGoesOnAsANewIdeaOpenInItsPlace)
{
    auto controller = Make();
    ASSERT_NE(nullptr, m_client);
    juce::Uuid uuid;
    juce::File document;
    OpenAnIdeaTheServiceHolds(*controller, uuid, document);
    ASSERT_FALSE(HasFatalFailure());

    // The other device deletes it.
    ASSERT_EQ(Ok, b->SyncAndWait());
    ASSERT_EQ(Ok, b->Sync().DeleteIdeaOnCloud(uuid, false));
    ASSERT_FALSE(ServiceHas(uuid));

    // The musician edits the open idea and saves it; the idle pass's sync
    // step (here without an engine, so no idle pass runs on its own) hands
    // the idea over to the cloud, whose pass posts the edit.
    RunOnMessageThread([&] {
        EXPECT_EQ(Ok, controller->ToggleLoop());
        EXPECT_EQ(Ok, controller->SaveModel());
    });
    EXPECT_EQ(Ok, TDControllerTestAccess::AutoSync(*controller));
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(ServiceHas(uuid)) << "the edit brought the idea deleted back under its uuid";

    juce::Uuid open;
    juce::File copy;
    RunOnMessageThread([&] {
        controller->GetIdeaUuid(open);
        copy = juce::File(controller->GetModelPath());
        EXPECT_FALSE(controller->HasModelChanged());
    });
    ASSERT_FALSE(open.isNull()) << "no idea is open any more";
    ASSERT_NE(open, uuid) << "the edit was not kept as a new idea";
    EXPECT_TRUE(copy.existsAsFile());
    EXPECT_FALSE(document.getParentDirectory().exists()) << "the idea deleted stays on this device";
    EXPECT_FALSE(m_client->IsIdeaPendingSync(uuid));

    // The new idea goes up with the next library pass and reaches the other
    // device as it is here; the idea deleted stays deleted.
    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(juce::Uuid::null(), true, false, 0));
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(ServiceHas(open)) << "the edit did not reach the service";
    ASSERT_EQ(Ok, b->SyncAndWait());
    ASSERT_EQ(Ok, b->SyncAndWait(open));
    EXPECT_TRUE(Bytes(b->DocumentOf(open)) == Bytes(copy)) << "the other device does not have the edit";
    EXPECT_FALSE(ServiceHas(uuid));
    EXPECT_FALSE(b->DocumentOf(uuid).exists());
    EXPECT_FALSE(b->ReadSummary(uuid, true).isObject());
    RunOnMessageThread([&] { controller.reset(); });
    m_client = nullptr;
}

// A take its program was killed in the middle of lies in its idea's folder
// with its journal, no clip of the saved document yet (the idea's next open
// makes it one). Before the idea opens again, another device deletes it:
// the library pass keeps this device's version as a new idea, the take and
// its journal with it, and the take is a clip of that idea once it opens
// (seed 72405, three devices, steps 218-225: the first pass after the
// device started again removed the idea, take and all).
TEST_F(OpenIdeaDeletedOnTheService, ATakeAKilledRunLeftGoesWithTheCopyOfItsIdea)
{
    auto controller = Make();
    ASSERT_NE(nullptr, m_client);
    juce::Uuid uuid;
    juce::File document;
    OpenAnIdeaTheServiceHolds(*controller, uuid, document);
    ASSERT_FALSE(HasFatalFailure());
    RunOnMessageThread([&] { ASSERT_EQ(Ok, controller->UnloadModel()); });
    ASSERT_TRUE(Settled());

    // What the killed run left: the take's frames and its journal.
    const juce::File audio = document.getSiblingFile("Audio");
    const juce::File take = WriteTone(audio.getChildFile("Track 2 5a1d0c3e9b7f4e21.wav"), 24000);
    ASSERT_TRUE(take.existsAsFile());
    TakeJournal journal;
    journal.take = take.getFileName();
    journal.track = 1;
    journal.start = 4800;
    journal.sampleRate = 48000.0;
    ASSERT_EQ(Ok, journal.WriteInto(audio));

    ASSERT_EQ(Ok, b->SyncAndWait());
    ASSERT_EQ(Ok, b->Sync().DeleteIdeaOnCloud(uuid, false));
    ASSERT_FALSE(ServiceHas(uuid));

    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(juce::Uuid::null(), true, false, 0));
    ASSERT_TRUE(Settled());
    std::vector<juce::File> copies;
    for (const auto& file : m_ideas.findChildFiles(juce::File::findFiles, true, "*.td"))
        if (file.getFileNameWithoutExtension() != uuid.toString())
            copies.push_back(file);
    ASSERT_EQ(copies.size(), 1u) << "the take the killed run left went with its idea";
    EXPECT_FALSE(document.getParentDirectory().exists()) << "the idea deleted stays on this device";
    const juce::File copy = copies.front();
    const juce::Uuid copyUuid(copy.getFileNameWithoutExtension());
    const juce::File copyTake = copy.getSiblingFile("Audio").getChildFile(take.getFileName());
    ASSERT_TRUE(copyTake.existsAsFile()) << "the copy has not got the take";

    // Opened, the copy holds the take as a clip where it began, saved.
    RunOnMessageThread([&] {
        ASSERT_EQ(Ok, controller->CreateOrLoadModel(copy.getFullPathName(), true, copyUuid, false));
        Track* track = controller->GetIdea() != nullptr ? controller->GetIdea()->GetTrack(1) : nullptr;
        ASSERT_NE(nullptr, track);
        int clips = 0;
        for (int i = 0; i < track->GetAudioClips().GetNumClips(); ++i)
            if (AudioClip* clip = track->GetAudioClips().GetClip(static_cast<unsigned>(i));
                clip != nullptr && clip->GetAudioFile() == copyTake)
                ++clips;
        EXPECT_EQ(1, clips) << "the take is no clip of the copy";
        EXPECT_FALSE(controller->HasModelChanged()) << "the copy was not saved with the take";
    });
    EXPECT_FALSE(TakeJournal::JournalOf(copyTake).exists());
    ASSERT_TRUE(Settled());
    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(copyUuid, true, false, 0));
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(ServiceHas(copyUuid)) << "the copy did not reach the service";
    EXPECT_FALSE(ServiceHas(uuid));
    RunOnMessageThread([&] { controller.reset(); });
    m_client = nullptr;
}
} // namespace
} // namespace td::test
