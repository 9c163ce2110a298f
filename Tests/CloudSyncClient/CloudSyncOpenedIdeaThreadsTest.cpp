// An idea the user opens while the library pass that ended a moment ago
// still fetches its preview: the preview's download gives way to the idea's
// own pass, which brings every file of the idea without another request. The
// service holds the preview's download until the idea has been opened. Every
// end of the idea's download told to the controller comes with its document
// in place (the controller reloads an opened idea's placeholder on the end,
// or gives it up when the file is missing).

#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace
{
using td::test::FakeCloudService;
using td::test::HttpRequest;
using td::test::HttpResponse;
using td::test::SyncDevice;

TEST(CloudSyncOpenedIdeaThreads, AnIdeaOpenedWhileTheLibraryStillFetchesItsPreviewArrives)
{
    td::test::TempFolder temp;
    // The events outlive the service (declared before it), whose server
    // stops before they go: a held download can still finish.
    juce::WaitableEvent held{true}, release{true};
    FakeCloudService service;
    struct Release
    {
        juce::WaitableEvent& event;
        ~Release() { event.signal(); }
    } releaseAtEnd{release};
    SyncDevice a(temp.GetChild("A"), service.GetBaseUrl());
    SyncDevice b(temp.GetChild("B"), service.GetBaseUrl());
    const auto uuid = a.CreateIdea("Slack Water", 440.0);
    ASSERT_EQ(a.SyncAndWait(), td::Ok);

    // B's first file download (the library pass fetches the preview) is
    // held until the idea has been opened.
    std::atomic<bool> first{true};
    service.override = [&](const HttpRequest& r, HttpResponse&) {
        if (r.method == "GET" && r.target.rfind("/files/", 0) == 0 && first.exchange(false))
        {
            held.signal();
            release.wait(60000);
        }
        return false;
    };
    std::mutex mutex;
    std::vector<bool> documentAtEnds;
    b.Host().onEnd = [&](const juce::Uuid& ended, td::IIdeaSyncHost::SyncType type) {
        if (ended != uuid || type != td::IIdeaSyncHost::Download)
            return;
        const bool there = b.DocumentOf(uuid).existsAsFile();
        std::lock_guard<std::mutex> lock(mutex);
        documentAtEnds.push_back(there);
    };

    ASSERT_EQ(b.Sync().SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0), td::Ok);
    ASSERT_TRUE(held.wait(30000));
    ASSERT_TRUE(b.Sync().WaitForSyncCompletion(juce::Uuid::null(), 30000)) << "the library pass did not end";

    // The user opens the idea; its preview is still on its way.
    EXPECT_EQ(b.Sync().SyncIdeasWithCloud(uuid, true, true, 0), td::Ok);
    release.signal();
    EXPECT_TRUE(b.Sync().WaitForSyncCompletion(uuid, 30000));
    EXPECT_TRUE(b.WaitForDownloads(30000));
    b.Host().onEnd = nullptr;
    service.override = nullptr;

    EXPECT_TRUE(b.DocumentOf(uuid).existsAsFile()) << "the opened idea's document never came";
    EXPECT_EQ(td::test::ReadSamples(b.AudioOf(uuid, "take1.wav")).size(), 11025u);
    EXPECT_EQ(static_cast<int>(b.ReadSummary(uuid).getProperty("Revision", 0)), 1);
    EXPECT_FALSE(b.Sync().IsIdeaPendingSync(uuid));
    EXPECT_TRUE(b.Host().Notices().empty());
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(documentAtEnds.empty()) << "the idea's end was never told";
    for (size_t i = 0; i < documentAtEnds.size(); ++i)
        EXPECT_TRUE(documentAtEnds[i]) << "end " << i + 1 << " of the idea was told before its document came";
}
} // namespace
