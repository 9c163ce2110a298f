// The main window's transport listener slots and its audio-thread notice
// hide allocate nothing when the audio thread calls them.

#include "MainWindowFixture.h"
#include "Support/AllocationCounter.h"

#include <thread>

namespace
{
using namespace td::test::ui;

TEST_F(MainWindowTest, TransportSlotsAndNoticeHideAllocateNothingOffTheMessageThread)
{
    OnUi([&] {
        controller.recording = true;
        controller.focusTrack = 0;
        controller.recordStart = 10;
        engine.transport.running = true;
        window->ShowBlurbMessage("Start playback in the host", td::ITDController::RecordButton);
    });
    std::size_t allocations = 99;
    std::thread audio([&] {
        td::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 2000; ++i)
        {
            const auto t = td::Time::Samples((long long) i * 64);
            window->SetTransportTime(t);
            window->SnapTransportTime(t);
            window->TransportStart();
            window->TransportStop();
            window->CountInEnded();
            window->HideBlurbFromAudioThread();
            window->HideBlurbMessage();
        }
        allocations = counter.GetCount();
    });
    audio.join();
    EXPECT_EQ(allocations, 0u);
    // What the audio thread posted still arrives.
    OnUi([&] {
        window->DrainTransportMail();
        EXPECT_TRUE(controller.Logged("StopRecording 0"));
        EXPECT_EQ(Idea().position.GetTruncated(), 1999 * 64);
    });
}
} // namespace
