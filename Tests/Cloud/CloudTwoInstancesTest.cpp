// Two plug-in instances in one host: two real controllers in one process,
// each with its own cloud client, sharing one data folder, and another device
// of the same account on the reference service. Instance A has an idea open;
// the other device renames it; instance B's library pass fetches that version
// while A still has the idea open. A's next save must meet the newer version
// (its edit kept as a copy) rather than write its older model over it: in the
// end the other device's rename and A's edit are both kept, here and on the
// service.

#include "ControllerDeviceFixture.h"

#include "CloudSync/CloudIdeaFiles.h"
#include "CloudSync/CloudIdeaSync.h"
#include "Model/TDDocument.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace td::test
{
namespace
{
// Two downloads of one idea by the two instances, in the order a test
// forces with the cloud client's hooks: once the first file of the armed
// idea is registered (by the instance whose pass is asked first), `start`
// runs and that pass waits until the armed idea's summary is about to take
// the revision a download brought, which is held there, its download still
// holding the idea's lock, until the test lets it go.
struct DownloadOrder
{
    std::mutex mutex;
    std::condition_variable changed;
    juce::Uuid idea;
    std::function<void()> start; // run once
    bool commitArmed = false;
    bool commitHeld = false;
    bool letGo = false;

    static DownloadOrder& Get()
    {
        static DownloadOrder order;
        return order;
    }

    // Waits (bounded, so that a failing test ends) until `done` holds.
    bool WaitFor(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done)
    {
        return changed.wait_for(lock, std::chrono::seconds(60), done);
    }

    static void AtTestPoint(CloudIdeaSync::TestPoint point, const juce::Uuid& idea)
    {
        auto& order = Get();
        std::unique_lock<std::mutex> lock(order.mutex);
        if (point != CloudIdeaSync::TestPoint::DownloadRegistered || idea != order.idea || !order.start)
            return;
        auto start = std::move(order.start);
        order.start = nullptr;
        order.commitArmed = true;
        lock.unlock();
        start();
        lock.lock();
        order.WaitFor(lock, [&] { return order.commitHeld; });
    }

    static void AtIdeaChange(const juce::File& ideaFolder, const juce::File& changed)
    {
        auto& order = Get();
        std::unique_lock<std::mutex> lock(order.mutex);
        if (!order.commitArmed || ideaFolder.getFileName() != order.idea.toString()
            || changed.getFileName() != order.idea.toString() + ".json")
            return;
        order.commitArmed = false;
        order.commitHeld = true;
        order.changed.notify_all();
        order.WaitFor(lock, [&] { return order.letGo; });
    }

    void LetGo()
    {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
        changed.notify_all();
    }
};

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

    void TearDown() override
    {
        CloudIdeaSync::SetTestHook(nullptr);
        cloud::SetIdeaChangeHookForTests(nullptr);
        DownloadOrder::Get().LetGo();
        ControllerDeviceFixture::TearDown();
    }

    // Instance A makes an idea, leaves it open and sends it; then the other
    // device renames it ("Renamed on the other device") and sends its
    // version. The idea's version written first is the other device's, for
    // it to send.
    void RenamedElsewhereWhileOpenInA(TDController& instanceA, CloudSync* clientA, juce::Uuid& uuid,
                                      juce::File& document)
    {
        const juce::File tone = WriteTone(temp.GetChild("tone.wav"), 9600);
        std::string renamed;
        RunOnMessageThread([&] {
            ASSERT_EQ(Ok, instanceA.NewModel(true));
            ASSERT_EQ(Ok, instanceA.AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
            instanceA.GetIdeaUuid(uuid);
            document = juce::File(instanceA.GetModelPath());
            instanceA.GetIdea()->GetAttributes().SetName("Renamed on the other device");
            instanceA.ModelChanged(true);
            ASSERT_EQ(Ok, instanceA.SaveModel());
            renamed = Bytes(document);
            instanceA.GetIdea()->GetAttributes().SetName("Low Tide");
            instanceA.ModelChanged(true);
            ASSERT_EQ(Ok, instanceA.SaveModel());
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
            ASSERT_EQ(Ok,
                      WriteIdeaJsonFile(b->CacheFolder().getChildFile(uuid.toString() + ".json"), IdeaJsonToText(json)));
            b->Sync().SetIdeaPendingSync(uuid, true);
        }
        ASSERT_EQ(Ok, b->SyncAndWait(uuid));
        ASSERT_GT(ServiceRevision(uuid), sent) << "the other device's rename did not reach the service";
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
    juce::Uuid uuid;
    juce::File document;
    RenamedElsewhereWhileOpenInA(*instanceA, clientA, uuid, document);
    if (HasFatalFailure())
        return;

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

// Both instances download the idea A has open, unchanged: A's placeholder
// stands in for it, and B's download puts the idea's files in place first,
// still holding the idea's lock as A's download ends. A's placeholder stays,
// with its wait (so a host's save of A's project still names the idea), and
// A opens the idea as B's download brought it once B lets go of the lock.
TEST_F(TwoInstances, APlaceholderWhoseReopenMeetsTheOtherInstancesDownloadOpensTheIdeaOnceItHasArrived)
{
    CloudSync* clientA = nullptr;
    CloudSync* clientB = nullptr;
    auto instanceA = MakeInstance(clientA);
    auto instanceB = MakeInstance(clientB);
    ASSERT_NE(nullptr, clientA);
    ASSERT_NE(nullptr, clientB);
    ASSERT_TRUE(Settled(clientA));
    ASSERT_TRUE(Settled(clientB));
    juce::Uuid uuid;
    juce::File document;
    RenamedElsewhereWhileOpenInA(*instanceA, clientA, uuid, document);
    if (HasFatalFailure())
        return;
    RunOnMessageThread([&] { ASSERT_TRUE(instanceA->IsIdeaLoaded(uuid)); });

    // A's download begins (its placeholder stands in); as its first file is
    // registered, B's library pass starts, and A's file goes on once B's
    // download holds the idea's lock with the files in place.
    auto& order = DownloadOrder::Get();
    {
        std::lock_guard<std::mutex> lock(order.mutex);
        order.idea = uuid;
        order.start = [clientB] { clientB->SyncIdeasWithCloud(juce::Uuid::null(), true, false, 0); };
    }
    CloudIdeaSync::SetTestHook(&DownloadOrder::AtTestPoint);
    cloud::SetIdeaChangeHookForTests(&DownloadOrder::AtIdeaChange);
    ASSERT_EQ(Ok, clientA->SyncIdeasWithCloud(uuid, true, false, 0));
    {
        std::unique_lock<std::mutex> lock(order.mutex);
        ASSERT_TRUE(order.WaitFor(lock, [&] { return order.commitHeld; })) << "B's download did not hold the idea";
    }
    ASSERT_TRUE(Settled(clientA));
    bool open = false;
    RunOnMessageThread([&] { open = instanceA->IsIdeaLoaded(uuid); });
    EXPECT_TRUE(open) << "A was left with no idea open while B's download put the idea in place";

    order.LetGo();
    ASSERT_TRUE(Settled(clientB));
    CloudIdeaSync::SetTestHook(nullptr);
    cloud::SetIdeaChangeHookForTests(nullptr);
    const bool opened = WaitUntil(
        [&] {
            bool loaded = false;
            RunOnMessageThread([&] { loaded = instanceA->IsIdeaLoaded(uuid) && instanceA->GetTrackCount() > 0; });
            return loaded;
        },
        std::chrono::milliseconds(30000));
    EXPECT_TRUE(opened) << "A did not open the idea once B's download let go of it";
    RunOnMessageThread([&] {
        std::string name;
        instanceA->GetIdeaName(name);
        EXPECT_EQ("Renamed on the other device", name);
    });

    RunOnMessageThread([&] {
        instanceA.reset();
        instanceB.reset();
    });
}
} // namespace
} // namespace td::test
