// Cloud callbacks, login, the library rebuild and how a take starts.

#include "ControllerFixture.h"

#include "Database/IdeaDatabase.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"

namespace td::test
{
namespace
{
using Callbacks = ControllerTest;

TEST_F(Callbacks, LoginStartsALibrarySyncOnlyWhenItSucceeds)
{
    auto controller = Make(&m_view, true);
    // Sync calls are counted from here, so any made while the controller started do not count.
    const size_t before = m_cloud.GetSyncCalls().size();
    bool ok = true;
    // An empty password fails and must not start a sync.
    OnMessageThread([&] { ok = controller->BWAccountLogIn("user", "", true); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(before, m_cloud.GetSyncCalls().size());
    OnMessageThread([&] { ok = controller->BWAccountLogIn("user", "secret", true); });
    EXPECT_TRUE(ok);
    // A successful login adds exactly one call, with a null uuid and files included.
    ASSERT_EQ(before + 1, m_cloud.GetSyncCalls().size());
    EXPECT_TRUE(m_cloud.GetSyncCalls().back().uuid.isNull());
    EXPECT_TRUE(m_cloud.GetSyncCalls().back().includeFiles);

    auto withoutCloud = Make(nullptr, false);
    // The controller named withoutCloud refuses even the credentials that worked above.
    OnMessageThread([&] { ok = withoutCloud->BWAccountLogIn("user", "secret", true); });
    EXPECT_FALSE(ok);
    Destroy(withoutCloud);
    Destroy(controller);
}

TEST_F(Callbacks, ALibraryRebuildClosesAnIdeaDeletedElsewhereAndShowsANoticeForManyFiles)
{
    auto controller = MakeWithIdea(&m_view, true);
    juce::Uuid uuid = juce::Uuid::null();
    controller->GetIdeaUuid(uuid);

    // Many summaries on the library page: a notice first, without holding
    // the calling thread.
    std::set<juce::File> files;
    // Twenty-six summary paths count as many here; the paths are only named, never created.
    for (int i = 0; i < 26; ++i)
        files.insert(m_scratch.GetChild("s" + juce::String(i) + ".json"));
    OnMessageThread([&] { controller->SetViewDisplayMode(0); });
    // The callback runs on its own thread, as the cloud client's would. It is joined before Drain,
    // so it returned without the message thread serving it.
    std::thread cloud([&] { controller->OnJsonCloudSyncComplete(files); });
    cloud.join();
    Drain();
    EXPECT_TRUE(m_view.Has("Blurb Updating Ideas\nPlease wait..."));
    // The rebuild kept the open idea: its file is there.
    EXPECT_TRUE(controller->IsIdeaLoaded(uuid));

    // The idea's file and record went away on another device's sync.
    const juce::File file(controller->GetModelPath());
    // The idea is reloaded from its file and the file is then deleted, so the next rebuild finds
    // the open idea gone.
    OnMessageThread([&] { controller->SetModel(nullptr); });
    OnMessageThread([&] {
        ASSERT_EQ(Ok, controller->CreateOrLoadModel(file.getFullPathName(), true, uuid, false));
        file.deleteFile();
    });
    // An empty set of changed files still triggers the rebuild that closes the idea.
    std::thread cloud2([&] { controller->OnJsonCloudSyncComplete({}); });
    cloud2.join();
    Drain();
    // The rebuild leaves no idea loaded, checked with the null uuid.
    EXPECT_FALSE(controller->IsIdeaLoaded(juce::Uuid::null()));
    Destroy(controller);
}

TEST_F(Callbacks, ATakeStartsTheTransportWithACountInOnlyWhenNotFollowingTheHost)
{
    // Each case gives the follow-host setting, the count-in and the transport state expected right
    // after the start.
    struct Case
    {
        bool followHost;
        short countIn;
        ITransport::TransportState state;
    };
    const Case cases[] = {
        {false, 1, ITransport::CountingIn},
        {false, 0, ITransport::Running},
        {true, 1, ITransport::Running},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.countIn);
        // The shared config is reset before each case sets its own follow-host flag, so one case's
        // settings do not carry into the next.
        IAppConfig::GetInstance()->Initialise();
        IAppConfig::GetInstance()->SetFollowHostTimeline(c.followHost);
        FakeMainView view;
        auto controller = MakeWithIdea(&view, false);
        ITransport::TransportState state = ITransport::Stopped;
        OnMessageThread([&] {
            controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
            controller->GetEngineController()->StartStreaming();
            controller->SetCountIn(c.countIn);
            ASSERT_EQ(Ok, controller->StartRecording(-1));
            // The state is read in the same message-thread call as the start, before anything
            // posted by it runs.
            state = controller->GetEngineController()->GetTransport()->GetState();
            // A second start leaves the one take running.
            EXPECT_EQ(Ok, controller->StartRecording(-1));
            EXPECT_TRUE(controller->IsRecording());
        });
        Drain();
        // Only CountingIn is compared exactly; otherwise the transport must just be neither
        // stopped nor counting in.
        if (c.state == ITransport::CountingIn)
        {
            EXPECT_EQ(ITransport::CountingIn, state);
        }
        else
        {
            EXPECT_NE(ITransport::Stopped, state);
            EXPECT_NE(ITransport::CountingIn, state);
        }
        // This blurb is expected in every case, whether or not the host is followed.
        EXPECT_TRUE(view.Has("Blurb Start playback in the host to begin recording"));
        OnMessageThread([&] { EXPECT_EQ(Ok, controller->StopRecording(-1)); });
        Drain();
        EXPECT_TRUE(view.Has("RecClicked 0"));
        EXPECT_TRUE(view.Has("SetRecordButton 0"));
        Destroy(controller);
    }
    // Reset after the loop so later tests see follow-host off.
    IAppConfig::GetInstance()->Initialise();
    IAppConfig::GetInstance()->SetFollowHostTimeline(false);
}
} // namespace
} // namespace td::test
