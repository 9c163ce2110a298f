// A take that was recorded but cannot become a clip of the idea: the user
// is told why and where its file stays, the transport stops and Record goes
// off, as for a take that could not start.

#include "ControllerFixture.h"

#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/Track.h"

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace td::test
{
namespace
{
using TakeFailure = ControllerTest;

// A small file system mounted over `folder` and filled up: every write of a
// new file there fails with "No space left on device". Needs the right to
// mount (root); Mounted() tells whether it could be made.
class FullDisk
{
public:
    explicit FullDisk(const juce::File& folder) : m_folder(folder)
    {
        const auto path = folder.getFullPathName().toStdString();
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") != 0)
            return;
        m_mounted = true;
        const juce::File filler = folder.getChildFile("filler");
        juce::FileOutputStream out(filler);
        const std::vector<char> block(4096, 'x');
        while (out.write(block.data(), block.size()))
            out.flush();
    }
    ~FullDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool Mounted() const { return m_mounted; }

private:
    juce::File m_folder;
    bool m_mounted = false;
};

// The take's folder is full from the start: the take runs on the engine
// (pulled by the host's thread) but nothing of it reaches the file. The user
// is told while it would still run, with the system's reason: the take
// stops, Record goes off, and no notice names an empty file as kept.
TEST_F(TakeFailure, ATakeOntoAFullDiskStopsAtOnceAndSaysWhy)
{
    MessageKeepingView view;
    auto controller = MakeWithIdea(&view, false);
    controller->SetRunsOwnTransport(true);
    juce::File audio;
    OnMessageThread(
        [&] { audio = juce::File(juce::String::fromUTF8(controller->GetIdea()->GetAudioFolder().c_str())); });
    ASSERT_TRUE(audio.isDirectory()) << audio.getFullPathName();
    auto disk = std::make_unique<FullDisk>(audio);
    if (!disk->Mounted())
    {
        disk.reset();
        Destroy(controller);
        GTEST_SKIP() << "no small file system can be mounted here (needs root)";
    }

    juce::File take;
    Result started = Failed;
    OnMessageThread([&] {
        controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
        controller->GetEngineController()->StartStreaming();
        controller->SetCountIn(0);
        ASSERT_EQ(Ok, controller->GetEngineController()->GetTransport()->Start(false));
        started = controller->StartRecording(0);
        take = controller->GetIdea()->GetTrack(0)->GetTakeFile();
    });
    ASSERT_EQ(Ok, started);
    ASSERT_TRUE(controller->IsRecording());
    ASSERT_EQ(audio, take.getParentDirectory());

    // The host's audio thread: pulls buffers with a tone until told to end.
    std::atomic<bool> hostRuns{true};
    std::thread host([&] {
        IEngine* engine = controller->GetEngineController();
        juce::AudioBuffer<float> in(1, 480);
        juce::AudioBuffer<float> out(2, 480);
        long long frame = 0;
        while (hostRuns.load())
        {
            for (int i = 0; i < 480; ++i, ++frame)
                in.setSample(0, i, 0.25f * float(std::sin(0.01 * double(frame))));
            out.clear();
            engine->PullAudioBuffer(in, out);
            std::this_thread::yield();
        }
    });
    // Nobody presses Stop: the failure itself must end the take.
    const bool told = WaitUntil([&] { return !view.Texts().empty(); }, std::chrono::seconds(60));
    hostRuns.store(false);
    host.join();
    EXPECT_TRUE(told) << "the take ran on into a full disk and nobody was told";
    if (!told)
        OnMessageThread([&] { controller->StopRecording(0); }); // as the user would, at last
    Drain();

    EXPECT_FALSE(controller->IsRecording()) << "the take stopped";
    EXPECT_TRUE(view.Has("SetRecordButton 0")) << "the Record button goes off";
    const auto texts = view.Texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_TRUE(texts[0].startsWith(TDController::kRecordFailedTitle)) << texts[0];
    EXPECT_TRUE(texts[0].contains("No space left on device")) << "the notice gives the reason: " << texts[0];
    EXPECT_TRUE(texts[0].contains(audio.getFullPathName())) << texts[0];
    EXPECT_FALSE(texts[0].contains("stays")) << "an empty take is not named as kept: " << texts[0];
    EXPECT_FALSE(take.existsAsFile() && take.getSize() == 0) << "no empty take file is left";
    OnMessageThread([&] {
        EXPECT_EQ(0, controller->GetIdea()->GetTrack(0)->GetAudioClips().GetNumClips()) << "no clip was made";
    });
    Destroy(controller);
    disk.reset();
}

// The take's file is replaced, while the take runs, by one that is no audio
// at all: the recorder goes on writing into the file it opened, which is
// the take (another file at its path is never taken for it); with nothing
// recorded into it, it cannot become a clip.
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
        EXPECT_TRUE(texts[0].contains("nothing of it was written")) << "the notice says why: " << texts[0];
        EXPECT_EQ(juce::String("not audio"), take.loadFileAsString()) << "the file put at the take's path was touched";
        OnMessageThread([&] { EXPECT_FALSE(view.blurbVisible) << "no notice asks for the host's playback"; });
        Destroy(controller);
    }
}
} // namespace
} // namespace td::test
