// A library pass asked while the pass of one idea runs (the re-sync button
// saves the open idea, whose own pass starts first; the idle timer does the
// same) is not turned away: it goes on once that pass has ended, and brings
// what changed elsewhere. The service holds the idea's own pass until the
// library pass has been asked.

#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
using td::test::FakeCloudService;
using td::test::HttpRequest;
using td::test::HttpResponse;
using td::test::SyncDevice;

TEST(CloudSyncLibraryPassThreads, ALibraryPassAskedWhileAnIdeasOwnPassRunsGoesOnAfterIt)
{
    td::test::TempFolder temp;
    // The events outlive the service (declared before it), whose server
    // stops before they go: a held request can still finish.
    juce::WaitableEvent held{true}, release{true};
    FakeCloudService service;
    struct Release
    {
        juce::WaitableEvent& event;
        ~Release() { event.signal(); }
    } releaseAtEnd{release};
    SyncDevice a(temp.GetChild("A"), service.GetBaseUrl());
    SyncDevice b(temp.GetChild("B"), service.GetBaseUrl());
    const auto open = a.CreateIdea("Open Here", 440.0);
    ASSERT_EQ(a.SyncAndWait(), td::Ok);
    const auto elsewhere = b.CreateIdea("Made Elsewhere", 550.0);
    ASSERT_EQ(b.SyncAndWait(), td::Ok);

    // The open idea's own pass (a save's, its summary only) is held at its
    // first request.
    std::atomic<bool> first{true};
    const std::string ideaPath = "/api/Tidemark/Idea?";
    service.override = [&](const HttpRequest& r, HttpResponse&) {
        if (r.method == "GET" && r.target.rfind(ideaPath, 0) == 0
            && r.target.find(open.toString().toStdString()) != std::string::npos && first.exchange(false))
        {
            held.signal();
            release.wait(60000);
        }
        return false;
    };
    a.ChangeIdea(open, "Open Here (saved)", 460.0);
    ASSERT_EQ(a.Sync().SyncIdeasWithCloud(open, false, true, 0), td::Ok);
    ASSERT_TRUE(held.wait(30000));

    // The library pass asked meanwhile is taken.
    EXPECT_EQ(a.Sync().SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0), td::Ok);
    release.signal();
    EXPECT_TRUE(a.Sync().WaitForSyncCompletion(juce::Uuid::null(), 30000));
    EXPECT_TRUE(a.WaitForDownloads(30000));
    service.override = nullptr;

    // It ran after the idea's pass: what was made elsewhere is here, and the
    // saved idea went up.
    EXPECT_TRUE(a.ReadSummary(elsewhere, true).isObject()) << "the library pass never ran";
    EXPECT_EQ(static_cast<int>(a.ReadSummary(open, true).getProperty("Revision", 0)), 2);
    EXPECT_TRUE(a.Host().Notices().empty());
}
} // namespace
