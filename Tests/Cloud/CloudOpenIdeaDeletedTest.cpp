// The idea a plug-in has open with its editor closed (the real controller,
// no window, with the product's cloud client) is deleted on the service by
// another device; the musician then saves an edit of it here. The service
// refuses the post of that edit, and the open idea goes on as a new idea
// where it stands: the copy holds the edit, is the idea open here, and
// reaches the other device, while the idea deleted leaves this device and
// never comes back on the service.

#include "ControllerDeviceFixture.h"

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
using OpenIdeaDeletedOnTheService = ControllerDeviceFixture;

TEST_F(OpenIdeaDeletedOnTheService, ASaveOfItGoesOnAsANewIdeaOpenInItsPlace)
{
    auto controller = Make();
    ASSERT_NE(nullptr, m_client);
    const juce::File tone = WriteTone(temp.GetChild("tone.wav"), 9600);
    juce::Uuid uuid;
    juce::File document;
    RunOnMessageThread([&] {
        ASSERT_EQ(Ok, controller->NewModel(true));
        ASSERT_EQ(Ok, controller->AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
        controller->GetIdeaUuid(uuid);
        document = juce::File(controller->GetModelPath());
        ASSERT_EQ(Ok, controller->SaveModel());
    });
    ASSERT_FALSE(uuid.isNull());
    ASSERT_TRUE(Settled());
    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(uuid, true, false, 0));
    ASSERT_TRUE(Settled());
    ASSERT_GE(ServiceRevision(uuid), 1) << "the idea did not reach the service";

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
} // namespace
} // namespace td::test
