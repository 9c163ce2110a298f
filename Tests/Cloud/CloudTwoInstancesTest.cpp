// Two plug-in instances in one host: two real controllers in one process,
// each with its own cloud client, sharing one data folder, and another device
// of the same account on the reference service. Instance A has an idea open;
// the other device renames it; instance B's library pass fetches that version
// while A still has the idea open. A's next save must meet the newer version
// (its edit kept as a copy) rather than write its older model over it: in the
// end the other device's rename and A's edit are both kept, here and on the
// service.

#include "ControllerDeviceFixture.h"

#include "Model/TDDocument.h"

#include <gtest/gtest.h>

namespace td::test
{
namespace
{
class TwoInstances : public ControllerDeviceFixture
{
protected:
    // An instance of the plug-in (editor closed) with a cloud client of its own.
    std::unique_ptr<TDController> MakeInstance(CloudSync*& client)
    {
        CloudSyncFactory factory = [this, &client] {
            auto made = std::make_unique<CloudSync>(&m_config, FastClientOptions());
            client = made.get();
            return std::unique_ptr<ICloudSyncClient>(std::move(made));
        };
        std::unique_ptr<TDController> controller;
        RunOnMessageThread([&] {
            controller = std::make_unique<TDController>(nullptr, nullptr, factory);
            controller->StartupController();
        });
        return controller;
    }

    static bool Settled(CloudSync* client)
    {
        const bool ended = WaitUntil(
            [client] {
                return client->GetIdeaSync().GetDownloadsInFlight() == 0 && !client->IsSyncing(juce::Uuid::null());
            },
            std::chrono::milliseconds(30000));
        RunOnMessageThread([] {});
        RunOnMessageThread([] {});
        return ended;
    }

    static juce::String NameIn(TDController& controller, const juce::File& document)
    {
        juce::String json;
        if (TDDocument::LoadIdeaAttributesJSONString(&controller, document, json) != Ok)
            return "<unreadable>";
        return juce::JSON::parse(json).getProperty("Name", "").toString();
    }

    // The names of every idea document in this device's ideas folder.
    juce::StringArray NamesHere(TDController& controller) const
    {
        juce::StringArray names;
        for (const auto& folder : m_ideas.findChildFiles(juce::File::findDirectories, false))
        {
            const auto document = folder.getChildFile(folder.getFileName() + ".td");
            if (document.existsAsFile())
                names.add(NameIn(controller, document));
        }
        return names;
    }
};

TEST_F(TwoInstances, AnIdeaOpenInOneInstanceIsNotReplacedUnderItByTheOthersDownload)
{
    CloudSync* clientA = nullptr;
    CloudSync* clientB = nullptr;
    auto instanceA = MakeInstance(clientA);
    auto instanceB = MakeInstance(clientB);
    ASSERT_NE(nullptr, clientA);
    ASSERT_NE(nullptr, clientB);
    ASSERT_TRUE(Settled(clientA));
    ASSERT_TRUE(Settled(clientB));

    // A makes an idea and sends it. The version the other device will make
    // (the idea renamed) is written first, for that device to send.
    const juce::File tone = WriteTone(temp.GetChild("tone.wav"), 9600);
    juce::Uuid uuid;
    juce::File document;
    std::string renamed;
    RunOnMessageThread([&] {
        ASSERT_EQ(Ok, instanceA->NewModel(true));
        ASSERT_EQ(Ok, instanceA->AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
        instanceA->GetIdeaUuid(uuid);
        document = juce::File(instanceA->GetModelPath());
        instanceA->GetIdea()->GetAttributes().SetName("Renamed on the other device");
        instanceA->ModelChanged(true);
        ASSERT_EQ(Ok, instanceA->SaveModel());
        renamed = Bytes(document);
        instanceA->GetIdea()->GetAttributes().SetName("Low Tide");
        instanceA->ModelChanged(true);
        ASSERT_EQ(Ok, instanceA->SaveModel());
    });
    ASSERT_FALSE(uuid.isNull());
    ASSERT_TRUE(Settled(clientA));
    ASSERT_EQ(Ok, clientA->SyncIdeasWithCloud(uuid, true, false, 0));
    ASSERT_TRUE(Settled(clientA));
    const int sent = ServiceRevision(uuid);
    ASSERT_GE(sent, 1) << "the idea did not reach the service";

    // The other device renames it and sends its version.
    ASSERT_EQ(Ok, b->SyncAndWait(uuid));
    ASSERT_TRUE(b->DocumentOf(uuid).existsAsFile());
    {
        ASSERT_EQ(Ok, WriteFileAtomically(b->DocumentOf(uuid), renamed.data(), renamed.size()));
        b->DocumentOf(uuid).setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(2));
        auto json = b->ReadSummary(uuid);
        ASSERT_TRUE(json.isObject());
        json.getDynamicObject()->setProperty("Name", "Renamed on the other device");
        json.getDynamicObject()->setProperty("Modified", 1);
        ASSERT_EQ(Ok, WriteIdeaJsonFile(b->CacheFolder().getChildFile(uuid.toString() + ".json"), IdeaJsonToText(json)));
        b->Sync().SetIdeaPendingSync(uuid, true);
    }
    ASSERT_EQ(Ok, b->SyncAndWait(uuid));
    ASSERT_GT(ServiceRevision(uuid), sent) << "the other device's rename did not reach the service";

    // B's library pass fetches the new version while A has the idea open.
    RunOnMessageThread([&] { ASSERT_TRUE(instanceA->IsIdeaLoaded(uuid)); });
    ASSERT_EQ(Ok, clientB->SyncIdeasWithCloud(juce::Uuid::null(), true, false, 0));
    ASSERT_TRUE(Settled(clientB));

    // The musician edits the idea in A and saves it; then A syncs.
    RunOnMessageThread([&] {
        ASSERT_TRUE(instanceA->IsIdeaLoaded(uuid));
        instanceA->GetIdea()->GetAttributes().SetName("Edited in instance A");
        instanceA->ModelChanged(true);
        EXPECT_EQ(Ok, instanceA->SaveModel());
    });
    ASSERT_TRUE(Settled(clientA));
    ASSERT_EQ(Ok, clientA->SyncIdeasWithCloud(juce::Uuid::null(), true, false, 0));
    ASSERT_TRUE(Settled(clientA));
    ASSERT_TRUE(Settled(clientB));

    // Both versions are kept here: the other device's in the idea, A's edit
    // in a copy.
    const auto names = NamesHere(*instanceA);
    EXPECT_EQ(juce::String("Renamed on the other device"), NameIn(*instanceA, document))
        << "the idea here holds: " << names.joinIntoString(", ");
    EXPECT_TRUE(names.joinIntoString("|").contains("Edited in instance A"))
        << "A's edit was lost; ideas here: " << names.joinIntoString(", ");

    // And on the service: the other device fetches the idea with its rename.
    ASSERT_EQ(Ok, b->SyncAndWait(uuid));
    EXPECT_EQ(juce::String("Renamed on the other device"), b->ReadSummary(uuid).getProperty("Name", "").toString())
        << "the other device's rename was written over on the service";

    RunOnMessageThread([&] {
        instanceA.reset();
        instanceB.reset();
    });
}
} // namespace
} // namespace td::test
