// The test devices themselves: a pass is reported as run to its end only
// when its downloads are done, so that whoever goes on (the next step of a
// test, the next pass of a benchmark, the removal of the device's folder)
// never runs beside a pass still writing.

#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::FakeCloudService;
using td::test::HttpRequest;
using td::test::HttpResponse;
using td::test::SyncDevice;

TEST(SyncDeviceFixture, APassWhoseDownloadsOutlastTheWaitIsNotReportedAsFinished)
{
    td::test::TempFolder temp;
    // The events outlive the service (declared before it), whose server
    // stops before they go: a held download can still finish.
    juce::WaitableEvent held{true}, release{true};
    FakeCloudService service;
    SyncDevice a(temp.GetChild("A"), service.GetBaseUrl());
    SyncDevice b(temp.GetChild("B"), service.GetBaseUrl());
    const auto uuid = a.CreateIdea("Slack Water", 440.0);
    ASSERT_EQ(a.SyncAndWait(), td::Ok);
    ASSERT_EQ(b.SyncAndWait(), td::Ok);

    // The service holds B's file downloads until the test lets them go.
    service.override = [&](const HttpRequest& r, HttpResponse&) {
        if (r.method == "GET" && r.target.rfind("/files/", 0) == 0)
        {
            held.signal();
            release.wait(60000);
        }
        return false;
    };
    struct Release
    {
        juce::WaitableEvent& event;
        ~Release() { event.signal(); }
    } releaseAtEnd{release};

    // The pass itself succeeds; its downloads cannot have finished.
    EXPECT_EQ(b.SyncAndWait(uuid, true, 0), td::Incomplete);
    ASSERT_TRUE(held.wait(20000));
    EXPECT_FALSE(b.DocumentOf(uuid).existsAsFile());

    // Once they may finish, the wait sees them done and the files are there.
    release.signal();
    EXPECT_TRUE(b.WaitForDownloads());
    EXPECT_TRUE(b.DocumentOf(uuid).existsAsFile());
    EXPECT_FALSE(b.Sync().IsIdeaPendingSync(uuid));
}
} // namespace
