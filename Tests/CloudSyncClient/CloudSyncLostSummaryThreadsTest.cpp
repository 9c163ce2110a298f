// An idea whose summary is lost is compared with the cloud's document before
// anything replaces it. While that document is on its way, cancelling the
// idea or closing the client ends the pass at once: the service is held
// until the pass has ended. The idea is left exactly as it was (no copy, no
// summary, no notice), and the next pass decides it.

#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
using td::test::FakeCloudService;
using td::test::SyncDevice;

std::string Bytes(const juce::File& file)
{
    const auto bytes = td::test::ReadBytes(file);
    return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

enum class Stop
{
    CancelIdea,
    CloseClient
};

const char* NameOf(Stop stop)
{
    return stop == Stop::CancelIdea ? "CancelIdea" : "CloseClient";
}

void PrintTo(Stop stop, std::ostream* out)
{
    *out << NameOf(stop);
}

class CloudSyncLostSummaryThreadsTest : public ::testing::TestWithParam<Stop>
{
protected:
    // A held request can still finish: the service stops before the
    // events go.
    void TearDown() override { release.signal(); }

    std::unique_ptr<SyncDevice> OpenDevice()
    {
        td::CloudSync::Options options;
        options.web.connectTimeoutMs = 20000;
        options.web.requestLimitMs = 60000;
        return std::make_unique<SyncDevice>(temp.GetChild("A"), service.GetBaseUrl(), "key", "user-1", options);
    }

    td::test::TempFolder temp;
    juce::WaitableEvent held{true}, release{true};
    FakeCloudService service;
};

TEST_P(CloudSyncLostSummaryThreadsTest, StoppingTheComparisonLeavesTheIdeaAsItWas)
{
    auto device = OpenDevice();
    const auto uuid = device->CreateIdea("Undertow", 330.0);
    ASSERT_EQ(device->SyncAndWait(), td::Ok);
    const auto sent = Bytes(device->DocumentOf(uuid));
    device->ChangeIdea(uuid, "Undertow, edited here", 660.0);
    const auto edit = Bytes(device->DocumentOf(uuid));
    ASSERT_TRUE(device->CacheFolder().deleteRecursively() && device->CacheFolder().createDirectory());

    // The service holds the fetch of the cloud's document until released.
    const auto documentPath = "/files/" + uuid.toString().toStdString() + "/" + uuid.toString().toStdString() + ".td";
    service.override = [this, documentPath](const td::test::HttpRequest& request, td::test::HttpResponse&) {
        if (request.method == "GET" && request.target.rfind(documentPath, 0) == 0)
        {
            held.signal();
            release.wait(30000);
        }
        return false;
    };
    ASSERT_EQ(device->Sync().SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0), td::Ok);
    ASSERT_TRUE(held.wait(20000));

    if (GetParam() == Stop::CancelIdea)
    {
        device->Sync().CancelIdeaSync(uuid);
        EXPECT_TRUE(device->Sync().WaitForSyncCompletion(juce::Uuid::null(), 20000))
            << "the pass waits for the cloud's document";
    }
    else
    {
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            device->CloseClient();
            closed = true;
        });
        EXPECT_TRUE(td::test::WaitUntil([&] { return closed.load(); }, std::chrono::seconds(20)))
            << "closing waits for the cloud's document";
        release.signal();
        closer.join();
        device.reset();
        device = OpenDevice();
    }
    release.signal();

    EXPECT_EQ(Bytes(device->DocumentOf(uuid)), edit);
    EXPECT_FALSE(device->CacheFolder().getChildFile(uuid.toString() + ".json").exists());
    EXPECT_EQ(device->IdeasFolder().getNumberOfChildFiles(juce::File::findDirectories), 1);
    EXPECT_TRUE(device->Host().Notices().empty());

    // The next pass compares again and keeps the edit as a copy.
    ASSERT_EQ(device->SyncAndWait(), td::Ok);
    EXPECT_EQ(Bytes(device->DocumentOf(uuid)), sent);
    int copies = 0;
    for (const auto& folder : device->IdeasFolder().findChildFiles(juce::File::findDirectories, false))
        if (folder.getFileName() != uuid.toString())
            copies += Bytes(folder.getChildFile(folder.getFileName() + ".td")) == edit ? 1 : 0;
    EXPECT_EQ(copies, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloudSyncLostSummaryThreadsTest,
                         ::testing::Values(Stop::CancelIdea, Stop::CloseClient),
                         [](const ::testing::TestParamInfo<Stop>& info) { return std::string(NameOf(info.param)); });
} // namespace
