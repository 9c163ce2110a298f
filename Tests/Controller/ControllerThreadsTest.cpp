// Recording through a running engine, conversions on the transcode thread,
// posted messages that outlive their targets, and the lock order between
// the audio thread and the message thread.

#include "ControllerFixture.h"

#include "Controller/ControllerMessages.h"
#include "Controller/TranscodeThread.h"
#include "Core/DebugLog.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"
#include "Model/Track.h"

#include <cmath>
#include <thread>
#include <vector>

namespace td
{
class TDControllerTestAccess
{
public:
    static void ReleasePendingAnswers(TDController& controller) { controller.releasePendingAnswers(); }
};
} // namespace td

namespace td::test
{
namespace
{
class Threads : public ControllerTest
{
protected:
    // The host: pulls `blocks` buffers of `frames` frames with a tone on
    // one input channel through the controller's engine.
    void Play(TDController& controller, int blocks, int frames)
    {
        IEngine* engine = controller.GetEngineController();
        juce::AudioBuffer<float> in(1, frames);
        juce::AudioBuffer<float> out(2, frames);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < frames; ++i)
                in.setSample(0, i, 0.25f * float(std::sin(0.01 * double(m_frame + i))));
            m_frame += frames;
            out.clear();
            engine->PullAudioBuffer(in, out);
        }
    }

    // A started controller with a four-track idea streaming at `rate`.
    std::unique_ptr<TDController> Streaming(double rate, int block)
    {
        auto controller = MakeWithIdea(nullptr, false);
        OnMessageThread([&] {
            IEngine* engine = controller->GetEngineController();
            engine->SetAudioFormat(MakeFormat(rate, block));
            engine->StartStreaming();
            controller->SetCountIn(0);
        });
        return controller;
    }

    // The one file in `folder` whose name matches `pattern` ("Track 3 *.flac":
    // takes are named after their track with a part no other device picks);
    // none when there is not exactly one.
    static juce::File FileLike(const juce::File& folder, const juce::String& pattern)
    {
        const auto found = folder.findChildFiles(juce::File::findFiles, false, pattern);
        return found.size() == 1 ? found.getFirst() : juce::File();
    }

    static juce::File TakeIn(TDController& controller, const juce::String& pattern)
    {
        return FileLike(juce::File(controller.GetIdea()->GetAudioFolder()), pattern);
    }

    static std::unique_ptr<juce::AudioFormatReader> Read(const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file));
    }

    long long m_frame = 0;
};

TEST_F(Threads, ATakeAt48kHzBecomesAFlacClipOfItsTrack)
{
    auto controller = Streaming(48000.0, 480);
    Result r = -1;
    OnMessageThread([&] { r = controller->StartRecording(2); });
    ASSERT_EQ(Ok, r);
    EXPECT_TRUE(controller->IsRecording());
    EXPECT_EQ(2, controller->GetRecordingTrack());
    Play(*controller, 100, 480); // one second
    OnMessageThread([&] { r = controller->StopRecording(2); });
    EXPECT_EQ(Ok, r);
    Drain();
    EXPECT_FALSE(controller->IsRecording());

    const juce::File take = TakeIn(*controller, "Track 3 *.flac");
    ASSERT_TRUE(take.existsAsFile());
    auto reader = Read(take);
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(48000.0, reader->sampleRate);
    EXPECT_EQ(juce::String("FLAC file"), reader->getFormatName());
    juce::int64 start = -1, end = -1;
    ASSERT_EQ(Ok, controller->GetTrackStartTime(2, start));
    ASSERT_EQ(Ok, controller->GetTrackLength(2, end));
    EXPECT_EQ(reader->lengthInSamples, end - start);
    EXPECT_NEAR(48000.0, double(reader->lengthInSamples), 2 * 480.0);
    EXPECT_TRUE(controller->HasModelChanged());
    EXPECT_TRUE(controller->IsTrackEmpty(0));
    Destroy(controller);
}

TEST_F(Threads, ATakeAt96kHzIsConvertedAndJoinsItsOwnIdeaWhenAnotherOpens)
{
    auto controller = Streaming(96000.0, 960);
    juce::Uuid first = juce::Uuid::null();
    controller->GetIdeaUuid(first);
    const juce::String firstPath = controller->GetModelPath();
    const juce::File audio(controller->GetIdea()->GetAudioFolder());
    Result r = -1;
    OnMessageThread([&] { r = controller->StartRecording(2); });
    ASSERT_EQ(Ok, r);
    Play(*controller, 100, 960);
    OnMessageThread([&] {
        r = controller->StopRecording(2);
        // Another idea opens while the take may still be converting.
        EXPECT_EQ(Ok, controller->NewModel(true));
    });
    EXPECT_EQ(Ok, r);
    Drain();
    EXPECT_TRUE(controller->IsTrackEmpty(2)); // the new idea has no take

    const juce::File converted = FileLike(audio, "Track 3 *(2).flac");
    ASSERT_TRUE(converted.existsAsFile());
    auto reader = Read(converted);
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ(48000.0, reader->sampleRate);
    EXPECT_NEAR(48000.0, double(reader->lengthInSamples), 2 * 480.0);

    OnMessageThread([&] { EXPECT_EQ(Ok, controller->CreateOrLoadModel(firstPath, true, first, false)); });
    EXPECT_FALSE(controller->IsTrackEmpty(2));
    EXPECT_TRUE(controller->IsTrackEmpty(1));
    Destroy(controller);
}

// The host stops a take on its audio thread while it holds the stream lock,
// at the moment the message thread holds the idea and waits for that lock.
TEST_F(Threads, AStopFromTheAudioThreadNeverWaitsForTheMessageThread)
{
    auto controller = Streaming(48000.0, 480);
    OnMessageThread([&] { ASSERT_EQ(Ok, controller->StartRecording(1)); });
    Play(*controller, 20, 480);

    juce::WaitableEvent modelHeld, streamHeld;
    std::thread message([&] {
        RunOnMessageThread([&] {
            std::lock_guard<std::recursive_mutex> model(controller->GetModelMutex());
            modelHeld.signal();
            streamHeld.wait(-1);
            std::lock_guard<std::recursive_mutex> stream(controller->GetEngineController()->GetStreamMutex());
        });
    });
    modelHeld.wait(-1);
    {
        std::lock_guard<std::recursive_mutex> stream(controller->GetEngineController()->GetStreamMutex());
        streamHeld.signal();
        EXPECT_EQ(Ok, controller->StopRecording(1)); // returns: the stop goes to the message thread
    }
    message.join();
    Drain();
    EXPECT_FALSE(controller->IsRecording());
    EXPECT_FALSE(controller->IsTrackEmpty(1));
    Destroy(controller);
}

TEST_F(Threads, TheTrackThatRecordsIsStoppedWhereverTheFocusWent)
{
    auto controller = Streaming(48000.0, 480);
    OnMessageThread([&] {
        ASSERT_EQ(Ok, controller->SetFocusTrack(1));
        ASSERT_EQ(Ok, controller->StartRecording(-1));
    });
    EXPECT_EQ(1, controller->GetRecordingTrack());
    Play(*controller, 20, 480);
    OnMessageThread([&] {
        // The focus moves on; the shared recorder stays with its take.
        ASSERT_EQ(Ok, controller->SetFocusTrack(3));
        EXPECT_EQ(1, controller->GetIdea()->m_armedTrack);
        EXPECT_EQ(Ok, controller->StopRecording(controller->GetFocusTrack()));
    });
    Drain();
    EXPECT_FALSE(controller->IsRecording());
    EXPECT_FALSE(controller->IsTrackEmpty(1));
    EXPECT_TRUE(controller->IsTrackEmpty(3));
    Destroy(controller);
}

// The idle worker saves while the message thread edits: every save sees
// whole edits (the sanitizers watch the tracks and the attributes).
TEST_F(Threads, SavingOnAWorkerWhileTheMessageThreadEdits)
{
    auto controller = MakeWithIdea(nullptr, false);
    // Takes live in the idea's audio folder, one file per clip.
    const juce::File audio(controller->GetIdea()->GetAudioFolder());
    std::vector<juce::File> tones;
    for (int i = 0; i < 12; ++i)
        tones.push_back(WriteToneWav(audio.getChildFile("tone" + juce::String(i) + ".wav"), 4410, 44100.0));
    std::atomic<bool> done{false};
    std::atomic<int> saves{0};
    std::thread saver([&] {
        while (!done.load())
        {
            if (controller->SaveModel() == Ok)
                ++saves;
        }
    });
    for (int i = 0; i < 12; ++i)
    {
        OnMessageThread([&] {
            EXPECT_EQ(Ok, controller->AddTrackAudioClip(i % 4, tones[size_t(i)].getFullPathName(), false,
                                                       juce::int64(i) * 4410));
            controller->SetSnapMode(i % 2 == 0 ? SnapMode::Beat : SnapMode::None, true);
            if (i % 5 == 4)
                controller->DeleteTrack(i % 4);
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return saves.load() > 0; }));
    done = true;
    saver.join();
    OnMessageThread([&] { EXPECT_EQ(Ok, controller->SaveModel()); });
    EXPECT_FALSE(controller->HasModelChanged());

    // What was saved last loads back as it is open now.
    juce::Uuid uuid = juce::Uuid::null();
    controller->GetIdeaUuid(uuid);
    const juce::String path = controller->GetModelPath();
    std::vector<bool> empty;
    for (int t = 0; t < 4; ++t)
        empty.push_back(controller->IsTrackEmpty(t));
    OnMessageThread([&] {
        EXPECT_EQ(Ok, controller->UnloadModel());
        EXPECT_EQ(Ok, controller->CreateOrLoadModel(path, true, uuid, false));
    });
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(empty[size_t(t)], controller->IsTrackEmpty(t)) << t;
    Destroy(controller);
}

class CountingClient : public TranscodeThread::Client
{
public:
    void TranscodeJobStarted(const TranscodeJob&) override { ++started; }
    Result TranscodeJobRun(const TranscodeJob& job, juce::File&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(job.track * 1000 + int(job.startSample));
        return Ok;
    }
    void TranscodeJobFinished(const TranscodeJob&, Result) override { ++finished; }

    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::mutex mutex;
    std::vector<int> order;
};

TEST_F(Threads, AHundredBackToBackConversionsAllRunOnceInOrder)
{
    CountingClient client;
    TranscodeThread thread(client);
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p)
    {
        producers.emplace_back([&thread, p] {
            for (int i = 0; i < 25; ++i)
            {
                TranscodeJob job;
                job.track = p;
                job.startSample = i;
                thread.DoAsyncTranscode(job);
            }
        });
    }
    for (auto& t : producers)
        t.join();
    ASSERT_TRUE(thread.WaitForJobs(juce::Uuid::null(), -1));
    EXPECT_EQ(100, client.started.load());
    EXPECT_EQ(100, client.finished.load());
    EXPECT_EQ(0, thread.GetPendingCount());
    std::lock_guard<std::mutex> lock(client.mutex);
    ASSERT_EQ(100u, client.order.size());
    // Each producer's jobs ran in the order they were asked for.
    std::vector<int> next(4, 0);
    for (int code : client.order)
    {
        const int p = code / 1000;
        EXPECT_EQ(next[size_t(p)], code % 1000);
        ++next[size_t(p)];
    }
    thread.Stop();
    TranscodeJob late;
    thread.DoAsyncTranscode(late); // refused after Stop
    EXPECT_EQ(0, thread.GetPendingCount());
}

TEST_F(Threads, ConvertedTakesFromManyJobsAllBecomeClips)
{
    auto controller = MakeWithIdea(nullptr, false);
    std::vector<juce::File> sources;
    for (int i = 0; i < 12; ++i)
        sources.push_back(WriteToneWav(m_scratch.GetChild("src" + juce::String(i) + ".wav"), 960, 96000.0));
    const juce::File audio(controller->GetIdea()->GetAudioFolder());
    OnMessageThread([&] {
        for (int i = 0; i < 12; ++i)
            controller->TranscodeFileAsync(sources[size_t(i)], audio.getChildFile("dst" + juce::String(i) + ".flac"),
                                           i % 4, juce::int64(i) * 48000);
    });
    ASSERT_TRUE(WaitUntil([&] { return controller->GetPendingTranscodeCount() == 0; }, std::chrono::seconds(60)));
    Drain();
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(audio.getChildFile("dst" + juce::String(i) + ".flac").existsAsFile()) << i;
    for (int t = 0; t < 4; ++t)
        EXPECT_FALSE(controller->IsTrackEmpty(t)) << t;
    Destroy(controller);
}

TEST_F(Threads, PostedMessagesWhoseTargetsAreGoneDoNothing)
{
    // The window goes before the record-stopped message arrives: the
    // message is posted and the window deleted in one pass of the message
    // thread, so delivery comes after.
    auto view = std::make_unique<FakeMainView>();
    OnMessageThread([&] {
        (new RecordStoppedMessage(juce::WeakReference<IMainView>(view.get())))->post();
        view.reset();
    });
    Drain();

    // With the window there the message turns the record state and button off.
    FakeMainView alive;
    OnMessageThread([&] { (new RecordStoppedMessage(juce::WeakReference<IMainView>(&alive)))->post(); });
    Drain();
    EXPECT_TRUE(alive.Has("RecClicked 0"));
    EXPECT_TRUE(alive.Has("SetRecordButton 0"));

    // The controller goes before its messages arrive.
    FakeMainView window;
    auto controller = Make(&window, false);
    OnMessageThread([&] {
        controller->OnIdeaSyncBegin(juce::Uuid(), ITDController::Download, 1);
        controller->OnIdeaSyncEnd(juce::Uuid(), ITDController::Upload, ITDController::SyncEnd::Untold);
        controller->OnJsonCloudSyncComplete({});
        (new TranscodeMessage(controller.get(), TranscodeJob(), TranscodeMessage::Started))->post();
        (new TranscodeMessage(controller.get(), TranscodeJob(), TranscodeMessage::Stopped))->post();
        controller->SetView(nullptr);
        controller.reset();
    });
    Drain();
    EXPECT_FALSE(window.Has("StartIdeaSync"));
    EXPECT_FALSE(window.Has("OnUploadIdeaEnd"));
    EXPECT_FALSE(window.Has("TranscodeStarted"));
    EXPECT_FALSE(window.Has("TranscodeEnded"));
}

TEST_F(Threads, ADownloadBeginIsAlwaysAnsweredAndEndsReloadTheIdea)
{
    auto controller = MakeWithIdea(&m_view, true);
    juce::Uuid uuid = juce::Uuid::null();
    controller->GetIdeaUuid(uuid);
    const int before = m_cloud.GetSignalSyncBeginCalls();
    std::thread cloud([&] { controller->OnIdeaSyncBegin(uuid, ITDController::Download, 21); });
    cloud.join();
    Drain();
    EXPECT_EQ(before + 1, m_cloud.GetSignalSyncBeginCalls());
    EXPECT_EQ(juce::uint64(21), m_cloud.GetSyncBeginAnswers().back()) << "the answer names another begin";
    EXPECT_TRUE(m_view.Has("StartIdeaSync"));
    EXPECT_TRUE(controller->IsIdeaLoaded(uuid)); // a placeholder stands for it until the download ends

    // Without a window the download is released all the same.
    OnMessageThread([&] { controller->SetView(nullptr); });
    std::thread cloud2([&] { controller->OnIdeaSyncBegin(uuid, ITDController::Download, 22); });
    cloud2.join();
    Drain();
    EXPECT_EQ(before + 2, m_cloud.GetSignalSyncBeginCalls());
    EXPECT_EQ(juce::uint64(22), m_cloud.GetSyncBeginAnswers().back());

    // A download that made the file newer reopens the idea, which is open
    // here: its own mark does not refuse the reload.
    OnMessageThread([&] {
        controller->SetView(&m_view);
        controller->GetIdea()->GetAttributes().SetModificationTime(juce::Time(1000));
    });
    m_view.Clear();
    std::thread cloud3(
        [&] { controller->OnIdeaSyncEnd(uuid, ITDController::Download, ITDController::SyncEnd::Untold); });
    cloud3.join();
    Drain();
    EXPECT_TRUE(controller->IsIdeaLoaded(uuid));
    EXPECT_TRUE(controller->IsIdeaInUse(uuid));
    EXPECT_TRUE(m_view.Has("ShowIdeaSyncWait 0"));
    EXPECT_TRUE(m_view.Has("OnDownloadIdeaEnd"));
    EXPECT_GE(m_view.Count("OnModelLoaded"), 1);
    OnMessageThread([&] { controller->SetView(nullptr); });
    Destroy(controller);
}

// A preview controller (the one that renders a preview on its own thread)
// has no window and posts nothing to the message thread. Asked something
// on its thread, it answers at once as a controller with no window does (0,
// whatever the box), and what it would have shown goes to the log: a
// question waiting there for ever would hold the quit, which waits for the
// render.
TEST_F(Threads, APreviewControllerAnswersAtOnceWhatNoWindowCanAsk)
{
    auto preview = Make(nullptr, false);
    preview->SetPreviewController(true);
    const juce::File log = m_scratch.GetChild("preview.log");
    dbg_set_file_logger(log.getFullPathName().toRawUTF8(), "test");
    const ITDController::MessageBoxType types[] = {ITDController::Message, ITDController::OkCancel,
                                                   ITDController::YesNo, ITDController::YesNoCancel};
    std::vector<int> answers;
    juce::WaitableEvent answered{true};
    std::thread render([&] {
        for (const auto type : types)
            answers.push_back(preview->AskUser(type, juce::MessageBoxIconType::WarningIcon,
                                               "Preview question " + juce::String(int(type)), "asked"));
        preview->ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Preview notice",
                                "told", nullptr);
        answered.signal();
    });
    EXPECT_TRUE(answered.wait(60000)) << "a question on a preview controller waits for a window it never has";
    // One left waiting is let go, so that the thread ends.
    while (!answered.wait(10))
        TDControllerTestAccess::ReleasePendingAnswers(*preview);
    render.join();
    EXPECT_EQ(std::vector<int>(std::size(types), 0), answers);
    Destroy(preview);
    const juce::String logged = log.loadFileAsString();
    for (const auto type : types)
        EXPECT_TRUE(logged.contains("Preview question " + juce::String(int(type)) + ": asked")) << int(type);
    EXPECT_TRUE(logged.contains("Preview notice: told"));
}

} // namespace
} // namespace td::test
