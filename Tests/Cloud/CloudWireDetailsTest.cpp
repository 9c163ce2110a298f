// Details of what the client and the reference service say to each other:
// the service takes a file sent in the client's multipart layout, and the
// conflict notice names the idea as the device knows it.

#include "TwoDevicesFixture.h"
#include "CloudSync/CloudFileTransfer.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::CloudServiceProcess;
using td::test::SyncDevice;

using CloudWireDetailsTest = td::test::TwoDevicesFixture;

TEST_F(CloudWireDetailsTest, TheServiceTakesAFileInTheClientsUploadLayout)
{
    const auto uuid = a->CreateIdea("Layout", 440.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_TRUE(a->Host().Notices().empty());

    // One more take sent on its own, then fetched back by the other device.
    const auto take = a->AudioOf(uuid, "take 2.wav");
    td::test::WriteToneWav(take, 880.0, 0.1);
    const auto outcome = td::UploadIdeaFile(juce::URL(juce::String(service.BaseUrl())), key, uuid, take,
                                            take.getLastModificationTime(), 1);
    ASSERT_TRUE(outcome.connected);
    EXPECT_EQ(outcome.result, 0) << outcome.response;

    const auto listing = juce::JSON::parse(juce::String(
        service.Request("GET", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + uuid.toString().toStdString())));
    juce::String address;
    if (auto* ideas = listing.getProperty("Ideas", juce::var()).getArray())
        for (const auto& idea : *ideas)
            if (auto* files = idea.getProperty("Files", juce::var()).getArray())
                for (const auto& file : *files)
                    if (file.getProperty("Name", "").toString() == "take 2.wav")
                        address = file.getProperty("DownloadUrl", "").toString();
    ASSERT_TRUE(address.isNotEmpty()) << juce::JSON::toString(listing);
    const auto path = address.fromFirstOccurrenceOf("://", false, false).fromFirstOccurrenceOf("/", true, false);
    const auto body = service.Request("GET", path.toStdString());
    const auto sent = td::test::ReadBytes(take);
    EXPECT_EQ(body, std::string(static_cast<const char*>(sent.getData()), sent.getSize()));
}

TEST_F(CloudWireDetailsTest, TheConflictNoticeNamesTheIdeaAsThisDeviceKnowsIt)
{
    const auto uuid = a->CreateIdea("Paper Moon", 300.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);

    // Both devices change and rename it; A's version reaches the service first.
    a->ChangeIdea(uuid, "Paper Moon on A", 500.0);
    b->ChangeIdea(uuid, "Paper Moon on B", 700.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);

    const auto notices = b->Host().Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Idea Sync Conflict: A sync conflict was detected between 'Paper Moon on B' and the same "
                          "idea stored in the cloud.\nSaving a copy of your local idea to avoid overwriting it.");
    EXPECT_TRUE(a->Host().Notices().empty());
}
} // namespace
