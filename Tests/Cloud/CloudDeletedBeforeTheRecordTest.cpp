// A delete the service made before it kept its record of deleted ideas (a
// data folder whose record is gone stands for one) is not undone by an edit
// another device made without knowing of it. Three devices hold "Tune" at
// revision 1; B edits it and does not send the edit; A sends revision 2,
// which C fetches, and then deletes the idea. B's idea is opened (its own
// pass runs, with no tidy-up of the library). B has seen the idea on the
// service, and the service no longer holds it: B never posts under its
// uuid, whatever the service remembers; its edit goes on as a new idea,
// which reaches C, and "Tune" is on no device and not on the service. Posted
// as revision 2 under the deleted uuid, it would be taken by the service; C
// would read itself in step with A's revision 2, its next edit would go up
// as revision 3, and B's next pass would fetch that over B's edit.

#include "TwoDevicesFixture.h"

#include <gtest/gtest.h>

namespace
{
using td::test::TwoDevicesFixture;

class CloudDeletedBeforeTheRecord : public TwoDevicesFixture
{
protected:
    // The ideas of `device` other than `idea` whose summary's name begins
    // with `name`.
    static std::vector<juce::Uuid> OthersNamed(td::test::SyncDevice& device, const juce::Uuid& idea,
                                               const juce::String& name)
    {
        std::vector<juce::Uuid> found;
        for (const auto& folder : device.IdeasFolder().findChildFiles(juce::File::findDirectories, false))
        {
            const juce::Uuid uuid(folder.getFileName());
            if (uuid != idea && device.DocumentOf(uuid).existsAsFile()
                && device.ReadSummary(uuid).getProperty("Name", "").toString().startsWith(name))
                found.push_back(uuid);
        }
        return found;
    }
};

TEST_F(CloudDeletedBeforeTheRecord, AnEditMadeBeforeTheDeleteGoesOnAsANewIdeaNeverUnderTheDeletedUuid)
{
    auto c = OpenDevice("C");
    const auto tune = a->CreateIdea("Tune", 440.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    for (auto* device : {b.get(), c.get()})
    {
        ASSERT_EQ(device->SyncAndWait(), td::Ok);
        ASSERT_EQ(device->SyncAndWait(tune), td::Ok);
        ASSERT_EQ(device->SavedRevision(tune), 1);
    }

    // B's edit, not sent.
    b->ChangeIdea(tune, "Tune (B)", 550.0);
    // A's revision 2, which C fetches; then A deletes the idea on a service
    // that keeps no record of it.
    a->ChangeIdea(tune, "Tune (A)", 660.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(ServiceRevision(tune), 2);
    ASSERT_EQ(c->SyncAndWait(tune), td::Ok);
    ASSERT_EQ(c->SavedRevision(tune), 2);
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(tune, false), td::Ok);
    a->RemoveHere(tune);
    ASSERT_FALSE(ServiceHas(tune));
    ASSERT_TRUE(service.ForgetDeletedIdeas());

    // B's idea is opened: its own pass.
    ASSERT_EQ(b->SyncAndWait(tune), td::Ok);
    EXPECT_FALSE(ServiceHas(tune)) << "B's edit was posted under the uuid of the idea deleted";
    const auto kept = OthersNamed(*b, tune, "Tune (B)");
    ASSERT_EQ(kept.size(), 1u) << "B's edit is in no idea of B";
    EXPECT_FALSE(b->DocumentOf(tune).existsAsFile());

    // The next passes send the edit and tidy up the others.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(c->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_FALSE(ServiceHas(tune));
    EXPECT_GE(ServiceRevision(kept[0]), 1);
    for (auto* device : {a.get(), b.get(), c.get()})
    {
        EXPECT_FALSE(device->DocumentOf(tune).existsAsFile());
        EXPECT_FALSE(device->CacheFolder().getChildFile(tune.toString() + "_cloud.json").existsAsFile());
        EXPECT_TRUE(device->ReadSummary(kept[0], true).getProperty("Name", "").toString().startsWith("Tune (B)"));
    }
}
} // namespace
