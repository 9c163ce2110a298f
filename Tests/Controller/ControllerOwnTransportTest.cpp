// The stand-alone program's controller runs its own transport (no host
// timeline), and a take that cannot start tells the user why.

#include "ControllerFixture.h"

#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/Track.h"

namespace td::test
{
namespace
{
using OwnTransport = ControllerTest;

// Each case resets the app config, builds a controller with an idea and starts recording on track
// 0. With its own transport the count-in alone decides the state (1 gives CountingIn, 0 gives
// Running) and no host notice appears. Without it, following the host gives Running and turning
// that off gives CountingIn, and both show the notice.
TEST_F(OwnTransport, ATakeCountsInAndAsksForNoHostPlaybackWhateverFollowingSays)
{
    struct Case
    {
        bool own;
        bool followHost;
        short countIn;
        ITransport::TransportState state;
        bool hostNotice;
    };
    const Case cases[] = {
        {true, true, 1, ITransport::CountingIn, false},
        {true, false, 1, ITransport::CountingIn, false},
        {true, true, 0, ITransport::Running, false},
        // Inside a host nothing changes.
        {false, true, 1, ITransport::Running, true},
        {false, false, 1, ITransport::CountingIn, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "own " << c.own << " follow " << c.followHost << " count-in " << c.countIn);
        // Initialise resets the shared config so that a previous case's settings do not carry into
        // this one.
        IAppConfig::GetInstance()->Initialise();
        IAppConfig::GetInstance()->SetFollowHostTimeline(c.followHost);
        FakeMainView view;
        auto controller = MakeWithIdea(&view, false);
        controller->SetRunsOwnTransport(c.own);
        ITransport::TransportState state = ITransport::Stopped;
        OnMessageThread([&] {
            controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
            controller->GetEngineController()->StartStreaming();
            controller->SetCountIn(c.countIn);
            // A failed ASSERT here returns only from the lambda, so the state is not read and
            // stays Stopped, and the check below fails as well.
            ASSERT_EQ(Ok, controller->StartRecording(0));
            state = controller->GetEngineController()->GetTransport()->GetState();
        });
        // Drain delivers the messages still queued, the host notice among them, before the view is
        // checked.
        Drain();
        EXPECT_EQ(c.state, state);
        EXPECT_EQ(c.hostNotice, view.Has("Blurb Start playback in the host to begin recording"));
        // Stops the take so that no recording is running when the controller is destroyed.
        OnMessageThread([&] { EXPECT_EQ(Ok, controller->StopRecording(0)); });
        Drain();
        Destroy(controller);
    }
    // Restores the config after the loop so later tests start with host following off.
    IAppConfig::GetInstance()->Initialise();
    IAppConfig::GetInstance()->SetFollowHostTimeline(false);
}

// The take cannot be opened here because the track's Audio folder has been replaced by a plain
// file.
TEST_F(OwnTransport, ARecorderThatCannotOpenItsFileSaysSoAndStopsTheTransport)
{
    MessageKeepingView view;
    auto controller = MakeWithIdea(&view, false);
    controller->SetRunsOwnTransport(true);
    juce::File blocked;
    Result started = Ok;
    ITransport::TransportState state = ITransport::Running;
    OnMessageThread([&] {
        controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
        controller->GetEngineController()->StartStreaming();
        controller->SetCountIn(0);
        // The track's Audio folder is a file: no take file can be opened.
        Track* track = controller->GetIdea()->GetTrack(0);
        ASSERT_NE(track, nullptr);
        blocked = juce::File(juce::String::fromUTF8(track->GetAudioFolder().c_str()));
        // The folder is removed first because replaceWithText cannot write a file where a
        // directory stands.
        ASSERT_TRUE(blocked.deleteRecursively());
        ASSERT_TRUE(blocked.replaceWithText("not a folder"));
        // Recording is pressed while the idea plays.
        ASSERT_EQ(Ok, controller->GetEngineController()->GetTransport()->Start(false));
        started = controller->StartRecording(0);
        state = controller->GetEngineController()->GetTransport()->GetState();
    });
    Drain();
    EXPECT_NE(Ok, started);
    EXPECT_FALSE(controller->IsRecording());
    // -1 means no track is recording.
    EXPECT_EQ(-1, controller->GetRecordingTrack());
    EXPECT_EQ(ITransport::Stopped, state) << "the transport returns to stopped";
    EXPECT_TRUE(view.Has("SetRecordButton 0")) << "the Record button goes off";
    const auto texts = view.Texts();
    // Exactly one message box is shown, titled kRecordFailedTitle and naming the blocked path.
    ASSERT_EQ(1u, texts.size());
    EXPECT_TRUE(texts[0].startsWith(TDController::kRecordFailedTitle)) << texts[0];
    EXPECT_TRUE(texts[0].contains(blocked.getFullPathName())) << "the reason names the folder: " << texts[0];
    EXPECT_FALSE(view.Has("Blurb Start playback in the host to begin recording"));
    Destroy(controller);
}
} // namespace
} // namespace td::test
