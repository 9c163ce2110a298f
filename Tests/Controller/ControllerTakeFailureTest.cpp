// A take that was recorded but cannot become a clip of the idea: the user
// is told why and where its file stays, the transport stops and Record goes
// off, as for a take that could not start.

#include "ControllerFixture.h"

#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/Track.h"

namespace td::test
{
namespace
{
using TakeFailure = ControllerTest;

// The take's file is replaced, while the take runs, by one that is no audio
// at all: the recorder goes on writing into the file it opened, and what
// lies at the take's path when Record is released cannot be read back.
TEST_F(TakeFailure, ATakeThatCannotBecomeAClipSaysSoAndStopsTheTransport)
{
    for (const bool own : { true, false })
    {
        SCOPED_TRACE(own ? "its own transport" : "inside a host");
        MessageKeepingView view;
        auto controller = MakeWithIdea(&view, false);
        controller->SetRunsOwnTransport(own);
        juce::File take;
        Result started = Failed;
        OnMessageThread([&] {
            controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
            controller->GetEngineController()->StartStreaming();
            controller->SetCountIn(0);
            ASSERT_EQ(Ok, controller->GetEngineController()->GetTransport()->Start(false));
            started = controller->StartRecording(0);
            Track* track = controller->GetIdea()->GetTrack(0);
            ASSERT_NE(track, nullptr);
            take = track->GetTakeFile();
        });
        ASSERT_EQ(Ok, started);
        ASSERT_TRUE(controller->IsRecording());
        ASSERT_TRUE(take.existsAsFile()) << take.getFullPathName();
        ASSERT_TRUE(take.deleteFile());
        ASSERT_TRUE(take.replaceWithText("not audio"));

        Result stopped = Failed;
        ITransport::TransportState state = ITransport::Running;
        OnMessageThread([&] {
            stopped = controller->StopRecording(0);
            state = controller->GetEngineController()->GetTransport()->GetState();
        });
        Drain();

        EXPECT_EQ(Ok, stopped) << "the take itself was recorded and stopped";
        EXPECT_FALSE(controller->IsRecording());
        EXPECT_EQ(ITransport::Stopped, state) << "the transport returns to stopped";
        EXPECT_TRUE(view.Has("SetRecordButton 0")) << "the Record button goes off";
        OnMessageThread([&] {
            EXPECT_EQ(0, controller->GetIdea()->GetTrack(0)->GetAudioClips().GetNumClips()) << "no clip was made";
        });
        const auto texts = view.Texts();
        ASSERT_EQ(1u, texts.size()) << "no notice tells the user";
        EXPECT_TRUE(texts[0].startsWith(TDController::kRecordFailedTitle)) << texts[0];
        EXPECT_TRUE(texts[0].contains(take.getFileName())) << "the notice names the take's file: " << texts[0];
        EXPECT_TRUE(texts[0].contains(take.getParentDirectory().getFullPathName())) << texts[0];
        EXPECT_TRUE(take.existsAsFile()) << "the file stays where the notice says";
        OnMessageThread([&] { EXPECT_FALSE(view.blurbVisible) << "no notice asks for the host's playback"; });
        Destroy(controller);
    }
}
} // namespace
} // namespace td::test
