// What a take keeps: a take whose file stops being written part-way (a full
// disk) becomes a clip of what reached the disk, in a file that SoX reads as
// our own reader does, and the user is told where and why it ended; a copy
// of the idea made while a take records (the cloud's conflict copy, a
// download of the open idea, the user's duplicate, a save that meets a newer
// cloud version, another instance's duplicate) never stops the take and
// copies none of its growing file: the file goes with the copy that takes
// the open idea's place, and a copy it cannot go with is not made. The whole
// take ends at Stop in the idea open then, with no file of it left behind in
// the other.
//
// The take runs on the engine pulled by a host thread, at the pace the
// take's writer keeps, with a known signal; the small disk is a tmpfs over
// the idea's audio folder (these tests need the right to mount it).

#include "ControllerFixture.h"
#include "TakeFixture.h"

#include "Controller/ControllerMessages.h"
#include "Core/DebugLog.h"
#include "Core/IAppConfig.h"
#include "Database/IDatabaseController.h"
#include "Engine/AudioClip.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"
#include "Model/Track.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace td
{
class TDControllerTestAccess
{
public:
    // The idea opened last and where its playhead was left, as the
    // controller remembers them for its next open (message thread).
    static void Remembered(TDController& controller, juce::Uuid& idea, long long& position)
    {
        idea = controller.m_lastIdeaUuid;
        position = controller.m_lastTransportPosition;
    }
    // Runs on the transcode thread as each job starts its work.
    static void SetTranscodeRunHook(TDController& controller, std::function<void(const TranscodeJob&)> hook)
    {
        controller.m_transcodeRunHook = std::move(hook);
    }
};
} // namespace td

namespace td::test
{
namespace
{
constexpr double kRate = 48000.0;

juce::File AudioFolderOf(TDController& controller)
{
    return juce::File(juce::String::fromUTF8(controller.GetIdea()->GetAudioFolder().c_str()));
}

// The take's file holds `frames` frames of the signal, read alike by our
// reader and by SoX.
void ExpectTakeFile(const juce::File& file, long long frames)
{
    SCOPED_TRACE(file.getFullPathName().toStdString());
    const ReadTake ours = ReadTakeOurs(file);
    ASSERT_TRUE(ours.ok) << "our reader cannot read the take";
    juce::String soxError;
    const ReadTake sox = ReadTakeSox(file, &soxError);
    ASSERT_TRUE(sox.ok) << "SoX cannot read the take: " << soxError;
    EXPECT_EQ(frames, ours.frames) << "our reader's length";
    EXPECT_EQ(frames, sox.frames) << "the length the file's header gives SoX";
    EXPECT_EQ(size_t(frames), sox.samples.size()) << "the samples SoX decodes";
    const std::vector<int> in = SignalSamples(frames);
    EXPECT_TRUE(SameSamples(ours.samples, in)) << "our reader reads what went in";
    EXPECT_TRUE(SameSamples(sox.samples, in)) << "SoX reads what went in";
}

// Holds a take's writer thread in a time slice of its own until released.
class StallingClient : public juce::TimeSliceClient
{
public:
    int useTimeSlice() override
    {
        entered.store(true);
        release.wait(-1);
        return -1; // never again
    }

    std::atomic<bool> entered{false};
    juce::WaitableEvent release{true};
};

class TakeKept : public TakeTest
{
protected:
    // Starts a take on track 2 with the transport; its recorder.
    AudioRecorderSource* StartTake(TDController& controller)
    {
        AudioRecorderSource* recorder = nullptr;
        OnMessageThread([&] {
            ASSERT_EQ(Ok, controller.GetEngineController()->GetTransport()->Start(false));
            ASSERT_EQ(Ok, controller.StartRecording(1));
            recorder = controller.GetIdea()->GetTrack(1)->GetRecorder();
        });
        return recorder;
    }

    static juce::String OnlyNotice(const MessageKeepingView& view)
    {
        const auto texts = view.Texts();
        EXPECT_EQ(1u, texts.size());
        return texts.empty() ? juce::String() : texts.front();
    }

    // What the notice of a take cut short by a full disk says.
    static void ExpectCutShortNotice(const juce::String& text, const juce::File& folder, long long frames)
    {
        EXPECT_TRUE(text.startsWith(TDController::kRecordFailedTitle)) << text;
        EXPECT_TRUE(text.contains("cut short")) << "the take is said to be cut short: " << text;
        EXPECT_TRUE(text.contains("after " + juce::String(double(frames) / kRate, 2) + " seconds"))
            << "the notice gives the take's length: " << text;
        EXPECT_TRUE(text.contains(" in the idea")) << "the notice gives where it ended: " << text;
        EXPECT_TRUE(text.contains("the disk was full")) << "the notice gives the cause: " << text;
        EXPECT_TRUE(text.contains("No space left on device")) << "and the system's words: " << text;
        EXPECT_TRUE(text.contains(folder.getFullPathName())) << text;
        EXPECT_TRUE(text.contains("kept as a clip")) << text;
    }
};

// The disk under the idea's audio folder fills while the take runs: nobody
// presses Stop, the failure ends the take, and what reached the disk is a
// clip of the idea that every reader reads alike.
TEST_F(TakeKept, ATakeCutShortByAFullDiskKeepsWhatReachedTheDisk)
{
    NoticeLatchView view;
    auto controller = Started(&view);
    juce::File audio;
    OnMessageThread([&] { audio = AudioFolderOf(*controller); });
    auto disk = std::make_unique<SmallDisk>(audio, "size=64k");
    if (!disk->Mounted())
    {
        const int error = errno;
        disk.reset();
        Destroy(controller);
        GTEST_SKIP() << "no small file system can be mounted over the idea's audio (needs root): "
                     << std::strerror(error);
    }
    AddToneAndSave(*controller, 9600);
    AudioRecorderSource* recorder = StartTake(*controller);
    ASSERT_NE(recorder, nullptr);

    TakeHost host(*controller);
    const bool told = view.shown.wait(60000);
    host.Stop();
    Drain();
    ASSERT_TRUE(told) << "the take ran on into a full disk and nobody was told";

    EXPECT_FALSE(Recording(*controller)) << "the failure stopped the take";
    EXPECT_TRUE(view.Has("SetRecordButton 0")) << "the Record button goes off";
    TrackClips clips;
    OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
    ASSERT_EQ(1, clips.count) << "the take became a clip";
    EXPECT_EQ(audio, clips.file.getParentDirectory());
    ASSERT_GT(clips.frames, 0);
    EXPECT_LT(clips.frames, host.Blocks() * TakeHost::kBlock) << "the take was cut short";
    ExpectTakeFile(clips.file, clips.frames);
    ExpectCutShortNotice(OnlyNotice(view), audio, clips.frames);

    // The idea keeps it.
    Result saved = -1;
    OnMessageThread([&] { saved = controller->SaveModel(); });
    EXPECT_EQ(Ok, saved);
    Destroy(controller);
    disk.reset();
}

// The take's writer falls behind (a disk that does not keep up): the input
// it could not take in time is silence in the take, which keeps its length,
// and the user is told how much was lost.
TEST_F(TakeKept, ATakeWhoseWriterFellBehindTellsHowMuchWasLost)
{
    NoticeLatchView view;
    auto controller = Started(&view);
    AddToneAndSave(*controller, 9600);
    AudioRecorderSource* recorder = StartTake(*controller);
    ASSERT_NE(recorder, nullptr);

    // The writer is held while the host hands the take 100 blocks: its
    // buffer takes 68 of them, the others are lost.
    StallingClient stall;
    recorder->GetWriterThread().addTimeSliceClient(&stall);
    ASSERT_TRUE(WaitUntil([&] { return stall.entered.load(); }));
    {
        TakeHost host(*controller->GetEngineController(), {}, 100);
        ASSERT_TRUE(host.WaitForBlocks(100));
    }
    const long long lost = recorder->GetDroppedFrames();
    stall.release.signal();
    recorder->GetWriterThread().removeTimeSliceClient(&stall);
    ASSERT_GT(lost, 0);
    OnMessageThread([&] { EXPECT_EQ(Ok, controller->StopRecording(1)); });
    Drain();

    const auto text = OnlyNotice(view);
    EXPECT_TRUE(text.startsWith(TDController::kTakeIncompleteTitle)) << text;
    EXPECT_TRUE(text.contains("The take on track 2 lost " + juce::String(double(lost) / kRate, 2) + " seconds"))
        << "the notice names the track and how much was lost: " << text;
    TrackClips clips;
    OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
    EXPECT_EQ(1, clips.count) << "the take is a clip all the same";
    EXPECT_GT(clips.frames, lost) << "it keeps its length, with silence for what was lost";
    Destroy(controller);
}

// The same with the editor closed (a plug-in's take goes on without a
// window): the take still ends in a clip of what reached the disk, and the
// user is told when the editor opens again. When the host unloads the
// plug-in before any editor opened, the notice is written to the log.
TEST_F(TakeKept, ATakeCutShortWhileTheEditorIsClosedIsToldByTheNextWindowOrTheLog)
{
    for (const bool windowOpens : {true, false})
    {
        SCOPED_TRACE(windowOpens ? "the editor opens again" : "the host unloads the plug-in first");
        auto controller = Started(nullptr);
        juce::File audio;
        OnMessageThread([&] { audio = AudioFolderOf(*controller); });
        auto disk = std::make_unique<SmallDisk>(audio, "size=64k");
        if (!disk->Mounted())
        {
            const int error = errno;
            disk.reset();
            Destroy(controller);
            GTEST_SKIP() << "no small file system can be mounted over the idea's audio (needs root): "
                         << std::strerror(error);
        }
        AddToneAndSave(*controller, 9600);
        ASSERT_NE(StartTake(*controller), nullptr);

        // Nobody presses Stop: the failure ends the take, and what reached
        // the disk becomes a clip behind the closed editor.
        TrackClips clips;
        {
            TakeHost host(*controller);
            ASSERT_TRUE(WaitUntil([&] { return !Recording(*controller); }, std::chrono::seconds(60)))
                << "the take ran on into a full disk";
            host.Stop();
            ASSERT_TRUE(WaitUntil(
                [&] {
                    Drain();
                    OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
                    return clips.count == 1;
                },
                std::chrono::seconds(60)))
                << "the take became no clip";
        }
        ASSERT_GT(clips.frames, 0);
        ExpectTakeFile(clips.file, clips.frames);

        if (windowOpens)
        {
            MessageKeepingView view;
            OnMessageThread([&] { controller->SetView(&view); });
            Drain();
            ExpectCutShortNotice(OnlyNotice(view), audio, clips.frames);
            OnMessageThread([&] { controller->SetView(nullptr); });
            Destroy(controller);
        }
        else
        {
            const juce::File log = m_scratch.GetChild("unseen.log");
            log.deleteFile();
            dbg_set_file_logger(log.getFullPathName().toRawUTF8(), "test");
            Destroy(controller);
            EXPECT_FALSE(dbg_has_file_logger()) << "the log was left open";
            juce::StringArray told;
            for (const auto& line : juce::StringArray::fromLines(log.loadFileAsString()))
                if (line.contains(TDController::kRecordFailedTitle))
                    told.add(line.fromFirstOccurrenceOf(juce::String(TDController::kRecordFailedTitle) + ": ", true,
                                                        false));
            ASSERT_EQ(1, told.size()) << "the cut-short take went untold:\n" << log.loadFileAsString();
            ExpectCutShortNotice(told[0], audio, clips.frames);
        }
        disk.reset();
    }
}

// A new idea made while the disk is full: its first save fails, but the
// idea opens all the same, and once there is room again a take on it is
// recorded whole and the idea keeps it; the idea still counts as unsaved
// until a save reaches the disk.
TEST_F(TakeKept, ANewIdeaWhoseFirstSaveMetAFullDiskRecordsOnceThereIsRoom)
{
    MessageKeepingView view;
    // No idle pass saves the idea behind the test: on the full disk its
    // save would be told.
    auto controller = StartedWithoutIdea(&view, kRate, false);
    // Room for the idea, its take and the take's journal (a block of the
    // disk until the idea is saved with the take).
    auto disk = std::make_unique<SmallDisk>(IdeasFolder(), "size=68k");
    if (!disk->Mounted())
    {
        const int error = errno;
        disk.reset();
        Destroy(controller);
        GTEST_SKIP() << "no small file system can be mounted over the ideas folder (needs root): "
                     << std::strerror(error);
    }
    const juce::File filler = IdeasFolder().getChildFile("filler");
    FillDiskWith(filler);

    view.Clear();
    Result made = Ok;
    bool unsaved = false;
    OnMessageThread([&] {
        made = controller->NewModel(true);
        unsaved = controller->HasModelChanged();
    });
    EXPECT_EQ(Ok, made) << "the new idea opens";
    EXPECT_FALSE(juce::File(controller->GetModelPath()).existsAsFile()) << "its first save met a full disk";
    ASSERT_NE(nullptr, controller->GetIdea()) << "the new idea is open";
    EXPECT_TRUE(unsaved) << "an idea no save has written counts as unsaved";
    EXPECT_TRUE(view.Has("OnModelLoaded")) << "the window shows the new idea";
    // A library pass ends meanwhile: the idea it finds neither in the
    // library nor on disk is the user's unsaved work, and stays open.
    OnMessageThread([&] { controller->HandleDatabaseSync({}, controller->GetDatabaseController()); });
    Drain();
    EXPECT_NE(nullptr, controller->GetIdea()) << "the new idea is still open";
    EXPECT_TRUE(view.Texts().empty()) << "nothing to tell: " << (view.Texts().empty() ? juce::String() : view.Texts()[0]);

    // On the first track, the one a new idea arms.
    ASSERT_TRUE(filler.deleteFile());
    OnMessageThread([&] {
        ASSERT_EQ(Ok, controller->GetEngineController()->GetTransport()->Start(false));
        ASSERT_EQ(Ok, controller->StartRecording(0));
    });
    ASSERT_TRUE(Recording(*controller));
    {
        TakeHost host(*controller, 50);
        ASSERT_TRUE(host.WaitForBlocks(50));
        OnMessageThread([&] { EXPECT_EQ(Ok, controller->StopRecording(0)); });
    }
    Drain();

    TrackClips clips;
    OnMessageThread([&] { clips = ClipsOf(*controller, 0); });
    ASSERT_EQ(1, clips.count) << "the take became a clip of the new idea";
    ExpectTakeFile(clips.file, 50 * TakeHost::kBlock);
    Result saved = -1;
    OnMessageThread([&] { saved = controller->SaveModel(); });
    EXPECT_EQ(Ok, saved);
    EXPECT_TRUE(juce::File(controller->GetModelPath()).existsAsFile());
    Destroy(controller);
    disk.reset();
}

// A take becomes a clip of the open idea; then the disk fills before the
// idea is saved, and the musician does what closes it: opens another idea,
// makes a new one, plays another idea's preview (a tile tapped), closes it
// for none (signs out, selects a tile without opening it). Closing would
// lose the clip: the idea stays open with it, the musician is told once,
// and once there is room the same act saves it first, and it keeps its
// take.
TEST_F(TakeKept, EveryCloseKeepsAnIdeaWhoseChangesCannotBeSaved)
{
    struct Other
    {
        juce::Uuid uuid = juce::Uuid::null();
        juce::File document; // another idea in the library
        juce::File preview;  // and its mix
    };
    const struct
    {
        const char* what;
        std::function<Result(TDController&, const Other&)> act;
    } cases[] = {
        {"another idea opened",
         [](TDController& c, const Other& o) {
             return c.CreateOrLoadModel(o.document.getFullPathName(), true, o.uuid, false);
         }},
        {"a new idea made", [](TDController& c, const Other&) { return c.NewModel(true); }},
        {"another idea's preview played",
         [](TDController& c, const Other& o) { return c.NewPreviewModel(o.preview.getFullPathName(), "Other"); }},
        {"closed for none", [](TDController& c, const Other&) { return c.UnloadModel(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MessageKeepingView view;
        // No idle pass saves the idea behind the test.
        auto controller = StartedWithoutIdea(&view, kRate, false);
        auto disk = std::make_unique<SmallDisk>(IdeasFolder(), "size=2m");
        if (!disk->Mounted())
        {
            const int error = errno;
            disk.reset();
            Destroy(controller);
            GTEST_SKIP() << "no small file system can be mounted over the ideas folder (needs root): "
                         << std::strerror(error);
        }
        Other other;
        other.preview = WriteToneWav(m_scratch.GetChild("other.wav"), 48000, kRate);
        OnMessageThread([&] {
            ASSERT_EQ(Ok, controller->NewModel(true));
            other.uuid = OpenUuid(*controller);
            other.document = juce::File(controller->GetModelPath());
            ASSERT_EQ(Ok, controller->NewModel(true));
        });
        ASSERT_TRUE(other.document.existsAsFile());
        const juce::Uuid first = OpenUuid(*controller);
        const juce::File document(controller->GetModelPath());
        ASSERT_TRUE(document.existsAsFile());
        ASSERT_NE(StartTake(*controller), nullptr);
        {
            TakeHost host(*controller, 50);
            ASSERT_TRUE(host.WaitForBlocks(50));
            OnMessageThread([&] { EXPECT_EQ(Ok, controller->StopRecording(1)); });
        }
        Drain();
        TrackClips clips;
        OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
        ASSERT_EQ(1, clips.count);
        const TrackClips take = clips;

        const juce::File filler = IdeasFolder().getChildFile("filler");
        FillDiskWith(filler);
        view.Clear();
        Result acted = Ok;
        OnMessageThread([&] { acted = c.act(*controller, other); });
        Drain();
        EXPECT_EQ(WriteFailed, acted);
        EXPECT_EQ(first, OpenUuid(*controller)) << "the idea stays open";
        EXPECT_EQ(document.getFullPathName(), controller->GetModelPath());
        OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
        EXPECT_EQ(1, clips.count) << "with its take";
        EXPECT_FALSE(view.Has("UnloadModel")) << "the window was told it closed";
        const auto texts = view.Texts();
        ASSERT_EQ(1u, texts.size()) << "told once";
        EXPECT_TRUE(texts[0].startsWith("Idea Not Saved")) << texts[0];
        EXPECT_TRUE(texts[0].contains("Free some space on the disk")) << texts[0];

        // Once there is room, the same act saves it first.
        ASSERT_TRUE(filler.deleteFile());
        OnMessageThread([&] { acted = c.act(*controller, other); });
        Drain();
        EXPECT_EQ(Ok, acted);
        EXPECT_NE(first, OpenUuid(*controller));
        // Opened again from its file, the idea has its take.
        OnMessageThread([&] {
            EXPECT_EQ(Ok, controller->CreateOrLoadModel(document.getFullPathName(), true, first, false));
            clips = ClipsOf(*controller, 1);
        });
        EXPECT_EQ(first, OpenUuid(*controller));
        ASSERT_EQ(1, clips.count) << "the saved idea has its take";
        EXPECT_EQ(take.file.getFileName(), clips.file.getFileName());
        EXPECT_EQ(take.frames, clips.frames);
        ExpectTakeFile(clips.file, clips.frames);
        Destroy(controller);
        disk.reset();
    }
}

// The cloud keeps the open idea as a copy while a take runs (its conflict
// copy, on its own thread); before the copy is opened afresh on the message
// thread, the take stops there and becomes a clip of the copy, and the disk
// fills. The copy cannot be saved: it stays open where it stands with its
// take, the musician is told once, and what is remembered of the idea
// opened last (its playhead) stays as it was.
TEST_F(TakeKept, ACopyThatCannotBeSavedIsNotOpenedAgain)
{
    MessageKeepingView view;
    // No idle pass saves the idea behind the test (the copy is the cloud
    // client's all the same: made on a thread of its own).
    auto controller = StartedWithoutIdea(&view, kRate, false);
    auto disk = std::make_unique<SmallDisk>(IdeasFolder(), "size=2m");
    if (!disk->Mounted())
    {
        const int error = errno;
        disk.reset();
        Destroy(controller);
        GTEST_SKIP() << "no small file system can be mounted over the ideas folder (needs root): "
                     << std::strerror(error);
    }
    OnMessageThread([&] { ASSERT_EQ(Ok, controller->NewModel(true)); });
    const juce::File source(controller->GetModelPath());
    juce::Uuid remembered = juce::Uuid::null();
    long long rememberedAt = -1;
    OnMessageThread([&] { TDControllerTestAccess::Remembered(*controller, remembered, rememberedAt); });
    ASSERT_NE(StartTake(*controller), nullptr);
    TakeHost host(*controller, 50);
    ASSERT_TRUE(host.WaitForBlocks(50));

    // The message thread is busy until the copy is made; then the take
    // stops there, the transport with it, and the disk fills. Only then
    // does the copy's turn to be opened afresh come.
    const juce::File filler = IdeasFolder().getChildFile("filler");
    juce::WaitableEvent copied, stopped;
    juce::MessageManager::callAsync([&] {
        copied.wait(-1);
        EXPECT_EQ(Ok, controller->StopRecording(1));
        controller->GetEngineController()->GetTransport()->Stop(false);
        FillDiskWith(filler);
        stopped.signal();
    });
    Result made = -1;
    juce::File copy;
    std::thread cloud([&] { made = controller->DuplicateIdea(source, copy); });
    cloud.join();
    copied.signal();
    ASSERT_TRUE(stopped.wait(60000));
    host.Stop();
    Drain();
    OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
    Drain();
    ASSERT_EQ(Ok, made);
    const juce::Uuid copyUuid(copy.getFileNameWithoutExtension());

    EXPECT_EQ(copyUuid, OpenUuid(*controller)) << "the copy stays open";
    TrackClips clips;
    OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
    ASSERT_EQ(1, clips.count) << "with its take";
    const TrackClips take = clips;
    const auto texts = view.Texts();
    ASSERT_EQ(1u, texts.size()) << "told once";
    EXPECT_TRUE(texts[0].startsWith("Idea Not Saved")) << texts[0];
    juce::Uuid rememberedNow = juce::Uuid::null();
    long long rememberedAtNow = -1;
    OnMessageThread([&] { TDControllerTestAccess::Remembered(*controller, rememberedNow, rememberedAtNow); });
    EXPECT_EQ(remembered, rememberedNow) << "the idea opened last is still the one remembered";
    EXPECT_EQ(rememberedAt, rememberedAtNow) << "and so is its playhead";

    // Once there is room it is saved, and opened again from its file it has
    // its take.
    ASSERT_TRUE(filler.deleteFile());
    OnMessageThread([&] {
        EXPECT_EQ(Ok, controller->UnloadModel());
        EXPECT_EQ(Ok, controller->CreateOrLoadModel(copy.getFullPathName(), true, copyUuid, false));
        clips = ClipsOf(*controller, 1);
    });
    ASSERT_EQ(1, clips.count) << "the saved copy has its take";
    EXPECT_EQ(take.file.getFileName(), clips.file.getFileName());
    EXPECT_EQ(take.frames, clips.frames);
    ExpectTakeFile(clips.file, clips.frames);
    Destroy(controller);
    disk.reset();
}

// The cloud makes its conflict copy of the idea while the take runs (the
// copy takes the open idea's place, the take's file going with it); then the
// disk fills. The failure still stops the take, and what was recorded ends
// in the copy, the idea open. The ideas folder is the small disk, so that
// the take can go with the copy.
TEST_F(TakeKept, AFullDiskAfterTheCloudsCopyStillStopsTheTakeAndKeepsItInTheCopy)
{
    const juce::File ideas = m_scratch.GetChild("disk");
    ASSERT_TRUE(ideas.createDirectory());
    auto disk = std::make_unique<SmallDisk>(ideas, "size=512k");
    if (!disk->Mounted())
    {
        const int error = errno;
        disk.reset();
        GTEST_SKIP() << "no small file system can be mounted over the ideas folder (needs root): "
                     << std::strerror(error);
    }
    ASSERT_FALSE(IAppConfig::GetInstance()->SetIdeasFolder(ideas.getFullPathName().toStdString()));
    NoticeLatchView view;
    // No idle pass saves the idea behind the test: on the full disk its
    // save would be told too.
    auto controller = StartedWithoutIdea(&view, kRate, false);
    OnMessageThread([&] { ASSERT_EQ(Ok, controller->NewModel(true)); });
    juce::File audio;
    OnMessageThread([&] { audio = AudioFolderOf(*controller); });
    const juce::File source = AddToneAndSave(*controller, 9600);
    const juce::Uuid sourceUuid = OpenUuid(*controller);
    AudioRecorderSource* recorder = StartTake(*controller);
    ASSERT_NE(recorder, nullptr);

    // Less of the take than fills the disk, then the cloud's copy.
    TakeHost host(*controller, 40);
    ASSERT_TRUE(host.WaitForBlocks(40));
    Result copied = -1;
    juce::File copy;
    std::thread cloud([&] { copied = controller->DuplicateIdea(source, copy); });
    cloud.join();
    ASSERT_EQ(Ok, copied);
    const juce::Uuid copyUuid(copy.getFileNameWithoutExtension());
    EXPECT_NE(sourceUuid, copyUuid);
    EXPECT_TRUE(Recording(*controller)) << "the copy stopped the take";

    host.Allow(std::numeric_limits<long>::max());
    const bool told = view.shown.wait(60000);
    host.Stop();
    Drain();
    OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
    Drain();
    ASSERT_TRUE(told) << "the take ran on into a full disk after the copy and nobody was told";

    EXPECT_FALSE(Recording(*controller)) << "the failure stopped the take";
    EXPECT_EQ(copyUuid, OpenUuid(*controller)) << "the copy is the idea open";
    TrackClips clips;
    OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
    ASSERT_EQ(1, clips.count) << "the take became a clip of the copy";
    const juce::File copyAudio = copy.getSiblingFile(TDDocument::kAudioFolderName);
    EXPECT_EQ(copyAudio, clips.file.getParentDirectory());
    ASSERT_GT(clips.frames, 0);
    ExpectTakeFile(clips.file, clips.frames);
    ExpectCutShortNotice(OnlyNotice(view), copyAudio, clips.frames);
    // No file of the take is left anywhere else.
    EXPECT_EQ(std::set<juce::String>({"tone.wav"}), AudioFilesIn(audio, source.getFileNameWithoutExtension()));
    EXPECT_EQ(std::set<juce::String>({"tone.wav", clips.file.getFileName()}),
              AudioFilesIn(copyAudio, copy.getFileNameWithoutExtension()));
    Destroy(controller);
    disk.reset();
}

// The disk fills while a take runs (another program takes all but a little
// of it), after the cloud's copy of the idea or not, after the take's writer
// fell behind or not: the take is cut short and keeps exactly the audio that
// reached the disk. The clip is as long as its file, and its file is the
// signal frame for frame, but for silence where the writer lost input; the
// user is told where the take ended and, when the writer fell behind, how
// much of it is silence.
TEST_F(TakeKept, ATakeCutShortWhenTheDiskFillsKeepsWhatReachedTheDiskAndTellsItsSilence)
{
    const struct
    {
        const char* what;
        bool copyFirst;
        bool writerFallsBehind;
        const char* extension;
    } cases[] = {
        {"the disk fills", false, false, ".flac"},
        {"the cloud copies the idea, then the disk fills", true, false, ".flac"},
        {"the writer falls behind, then the disk fills", false, true, ".flac"},
        {"the writer falls behind, the cloud copies the idea, then the disk fills", true, true, ".flac"},
        {"a WAV take: the writer falls behind, then the disk fills", false, true, ".wav"},
        {"a WAV take: the disk fills", false, false, ".wav"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::File ideas = m_scratch.GetChild(juce::String("disk") + juce::String(int(&c - cases)));
        ASSERT_TRUE(ideas.createDirectory());
        auto disk = std::make_unique<SmallDisk>(ideas, "size=4m");
        if (!disk->Mounted())
        {
            const int error = errno;
            disk.reset();
            GTEST_SKIP() << "no small file system can be mounted over the ideas folder (needs root): "
                         << std::strerror(error);
        }
        ASSERT_FALSE(IAppConfig::GetInstance()->SetIdeasFolder(ideas.getFullPathName().toStdString()));
        IAppConfig::GetInstance()->SetCloudAudioFileExt(c.extension);
        NoticeLatchView view;
        // No idle pass saves the idea behind the test: on the full disk its
        // save would be told too.
        auto controller = StartedWithoutIdea(&view, kRate, false);
        OnMessageThread([&] { ASSERT_EQ(Ok, controller->NewModel(true)); });
        const juce::File source = AddToneAndSave(*controller, 9600);
        AudioRecorderSource* recorder = StartTake(*controller);
        ASSERT_NE(recorder, nullptr);

        // The host keeps the writer's pace unless told not to.
        std::atomic<bool> paced{true};
        TakeHost host(
            *controller->GetEngineController(),
            [&paced, buffered = TakeHost::BufferedFramesOf(*controller)] { return paced.load() ? buffered() : 0; },
            40);
        ASSERT_TRUE(host.WaitForBlocks(40));
        juce::File folder = source.getSiblingFile(TDDocument::kAudioFolderName);
        if (c.copyFirst)
        {
            Result copied = -1;
            juce::File copy;
            std::thread cloud([&] { copied = controller->DuplicateIdea(source, copy); });
            cloud.join();
            ASSERT_EQ(Ok, copied);
            folder = copy.getSiblingFile(TDDocument::kAudioFolderName);
            OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
            const long goOn = host.Blocks() + 40;
            host.Allow(goOn);
            ASSERT_TRUE(host.WaitForBlocks(goOn));
            EXPECT_TRUE(Recording(*controller)) << "the copy stopped the take";
        }
        long long lost = 0;
        if (c.writerFallsBehind)
        {
            // The writer is held while the host hands the take more than
            // its buffer takes; then the take goes on long enough for the
            // silence in place of the input lost to reach the disk.
            StallingClient stall;
            struct Release
            {
                StallingClient& stall;
                juce::TimeSliceThread& thread;
                ~Release()
                {
                    stall.release.signal();
                    thread.removeTimeSliceClient(&stall);
                }
            };
            {
                Release release{stall, recorder->GetWriterThread()};
                recorder->GetWriterThread().addTimeSliceClient(&stall);
                ASSERT_TRUE(WaitUntil([&] { return stall.entered.load(); }));
                paced.store(false);
                const long held = host.Blocks() + 75;
                host.Allow(held);
                ASSERT_TRUE(host.WaitForBlocks(held));
                lost = recorder->GetDroppedFrames();
                paced.store(true);
            }
            ASSERT_GT(lost, 0);
            const long goOn = host.Blocks() + 200;
            host.Allow(goOn);
            ASSERT_TRUE(host.WaitForBlocks(goOn));
        }
        // Another program takes all of the disk but 16 KB.
        ASSERT_TRUE(FillDiskBut(ideas, 16 * 1024));
        host.Allow(std::numeric_limits<long>::max());
        const auto cutShortTold = [&] {
            for (const auto& text : view.Texts())
                if (text.contains("cut short"))
                    return true;
            return false;
        };
        const bool told = WaitUntil(cutShortTold, std::chrono::seconds(60));
        host.Stop();
        Drain();
        OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
        Drain();
        ASSERT_TRUE(told) << "the take ran on into a full disk and nobody was told";
        EXPECT_FALSE(Recording(*controller)) << "the failure stopped the take";

        TrackClips clips;
        OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
        ASSERT_EQ(1, clips.count) << "the take became a clip";
        EXPECT_EQ(folder, clips.file.getParentDirectory());
        ASSERT_GT(clips.frames, 0);
        EXPECT_LT(clips.frames, host.Blocks() * TakeHost::kBlock) << "the take was cut short";

        // Every frame the file holds is the signal, at its place, or silence
        // where the writer lost input: as much of it as the writer lost.
        const ReadTake read = ReadTakeOurs(clips.file);
        ASSERT_TRUE(read.ok) << "our reader cannot read the take";
        EXPECT_EQ(clips.frames, read.frames) << "the clip is as long as its file";
        juce::String soxError;
        const ReadTake sox = ReadTakeSox(clips.file, &soxError);
        ASSERT_TRUE(sox.ok) << "SoX cannot read the take: " << soxError;
        EXPECT_EQ(clips.frames, sox.frames) << "the length the file's header gives SoX";
        EXPECT_EQ(size_t(clips.frames), sox.samples.size()) << "the samples SoX decodes";
        const std::vector<int> in = SignalSamples(clips.frames);
        for (const auto* samples : {&read.samples, &sox.samples})
        {
            long long zeros = 0;
            long long wrong = 0;
            for (size_t i = 0; i < samples->size() && i < in.size(); ++i)
            {
                if ((*samples)[i] == 0)
                    ++zeros;
                else if (std::abs((*samples)[i] - in[i]) > 1)
                    ++wrong;
            }
            EXPECT_EQ(0, wrong) << "frames that are not the signal at their place";
            EXPECT_EQ(lost, zeros) << "frames of silence (the writer lost " << lost << ")";
        }

        // The silence is told as when a take the writer fell behind on is
        // stopped, then where the take ended.
        const auto texts = view.Texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(c.writerFallsBehind ? 2u : 1u, texts.size()) << texts.front();
        if (c.writerFallsBehind)
        {
            EXPECT_TRUE(texts.front().startsWith(TDController::kTakeIncompleteTitle)) << texts.front();
            EXPECT_TRUE(
                texts.front().contains("The take on track 2 lost " + juce::String(double(lost) / kRate, 2) + " seconds"))
                << "the user is told how much of the take is silence: " << texts.front();
        }
        ExpectCutShortNotice(texts.back(), folder, clips.frames);
        Destroy(controller);
        disk.reset();
    }
    IAppConfig::GetInstance()->SetCloudAudioFileExt({});
}

// Every way the open idea is copied while a take records into it: the copy
// is made, the take goes on into it, and at Stop the copy holds the whole
// take; neither idea keeps a file of it besides the clip's.
TEST_F(TakeKept, ACopyMadeWhileATakeRecordsGetsTheWholeTakeAtStop)
{
    enum class Copy
    {
        CloudConflict,  // the cloud client's conflict copy, on its thread
        DownloadBegins, // a download of the open idea, which has unsaved edits
        UserDuplicate,  // the browser's Duplicate, on the message thread
        SaveConflict    // a save that finds a newer version in the cloud
    };
    const struct
    {
        const char* what;
        Copy copy;
    } cases[] = {{"the cloud's conflict copy", Copy::CloudConflict},
                 {"a download of the open idea begins", Copy::DownloadBegins},
                 {"the user duplicates the idea", Copy::UserDuplicate},
                 {"a save meets a newer cloud version", Copy::SaveConflict}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        NoticeLatchView view;
        auto controller = Started(&view);
        const juce::File source = AddToneAndSave(*controller, 9600);
        const juce::Uuid sourceUuid = OpenUuid(*controller);
        AudioRecorderSource* recorder = StartTake(*controller);
        ASSERT_NE(recorder, nullptr);
        TakeHost host(*controller);
        // A second of the take: its file has grown on the disk.
        ASSERT_TRUE(host.WaitForBlocks(100));

        Result copied = -1;
        juce::File copy;
        switch (c.copy)
        {
            case Copy::CloudConflict:
            {
                std::thread cloud([&] { copied = controller->DuplicateIdea(source, copy); });
                cloud.join();
                break;
            }
            case Copy::DownloadBegins:
                OnMessageThread([&] {
                    controller->HandleIdeaSync(IdeaSyncMessage::DownloadBegins, sourceUuid);
                    copy = juce::File(controller->GetModelPath());
                    copied = copy != source ? Ok : Failed;
                });
                break;
            case Copy::UserDuplicate:
                OnMessageThread([&] { copied = controller->DuplicateIdea(source, copy); });
                break;
            case Copy::SaveConflict:
                m_cloud.modifiedUuids = {sourceUuid.toString()};
                m_cloud.syncAction = Conflict;
                OnMessageThread([&] {
                    copied = controller->SaveModel();
                    copy = juce::File(controller->GetModelPath());
                });
                m_cloud.modifiedUuids.clear();
                m_cloud.syncAction = InSync;
                break;
        }
        ASSERT_EQ(Ok, copied);
        ASSERT_NE(source, copy);
        ASSERT_TRUE(copy.existsAsFile());
        const juce::Uuid copyUuid(copy.getFileNameWithoutExtension());
        EXPECT_EQ(copyUuid, OpenUuid(*controller)) << "the copy takes the open idea's place";
        EXPECT_TRUE(view.Texts().empty()) << "no notice: " << view.Texts().front();

        // The take goes on, also once what the copy posted has run.
        const long atCopy = host.Blocks();
        ASSERT_TRUE(host.WaitForBlocks(atCopy + 50));
        Drain();
        EXPECT_TRUE(Recording(*controller)) << "the copy stopped the take";

        OnMessageThread([&] { EXPECT_EQ(Ok, controller->StopRecording(1)); });
        host.Stop();
        Drain();
        OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
        Drain();

        EXPECT_EQ(copyUuid, OpenUuid(*controller));
        TrackClips clips;
        OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
        ASSERT_EQ(1, clips.count) << "the take became a clip of the copy";
        const juce::File copyAudio = copy.getSiblingFile(TDDocument::kAudioFolderName);
        EXPECT_EQ(copyAudio, clips.file.getParentDirectory());
        EXPECT_GE(clips.frames, (atCopy + 50) * TakeHost::kBlock) << "the clip holds the whole take";
        ExpectTakeFile(clips.file, clips.frames);
        EXPECT_TRUE(view.Texts().empty()) << "no notice: " << view.Texts().front();
        // No truncated twin in the copy, nothing of the take left in the
        // idea it was begun in.
        EXPECT_EQ(std::set<juce::String>({"tone.wav", clips.file.getFileName()}),
                  AudioFilesIn(copyAudio, copy.getFileNameWithoutExtension()));
        EXPECT_EQ(std::set<juce::String>({"tone.wav"}),
                  AudioFilesIn(source.getSiblingFile(TDDocument::kAudioFolderName),
                               source.getFileNameWithoutExtension()));
        Result saved = -1;
        OnMessageThread([&] { saved = controller->SaveModel(); });
        EXPECT_EQ(Ok, saved);
        Destroy(controller);
    }
}
// A copy of the open idea that the running take cannot go with (the idea's
// audio folder is a file system of its own, which no rename leaves) is not
// made, whichever way it is asked: no folder, summary or library record of
// it is left, the idea stays open with the take going on in it, and what
// needed the copy is held back as when a copy fails (the duplicate, the
// cloud's conflict copy and the save fail; the download is not let go on,
// and the user is told). At Stop the whole take is a clip of its idea, in
// the file it was begun in.
TEST_F(TakeKept, ACopyTheRunningTakeCannotGoWithIsNotMade)
{
    enum class Copy
    {
        CloudConflict,  // the cloud client's conflict copy, on its thread
        DownloadBegins, // a download of the open idea, which records
        UserDuplicate,  // the browser's Duplicate, on the message thread
        SaveConflict    // a save that finds a newer version in the cloud
    };
    const struct
    {
        const char* what;
        Copy copy;
    } cases[] = {{"the cloud's conflict copy", Copy::CloudConflict},
                 {"a download of the open idea begins", Copy::DownloadBegins},
                 {"the user duplicates the idea", Copy::UserDuplicate},
                 {"a save meets a newer cloud version", Copy::SaveConflict}};
    const auto entries = [](const juce::File& folder, const juce::String& pattern) {
        // Hidden ones too: a copy is staged under a hidden name.
        std::set<juce::String> names;
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, pattern, juce::File::findFilesAndDirectories))
            names.insert(entry.getFile().getFileName());
        return names;
    };
    const auto listed = [](TDController& controller) {
        std::set<std::string> uuids;
        std::vector<TDDatabase::IdeaProperties> records;
        EXPECT_EQ(Ok, controller.GetDatabaseController()->GetAllIdeas(
                          records, TDDatabase::IIdeaDatabase::ModifiedDescending, ""));
        for (const auto& record : records)
            uuids.insert(record.uuid);
        return uuids;
    };
    const juce::File cache(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));

    // Each case on its own: one that fails does not keep the others from running.
    for (const auto& c : cases)
        [&] {
        SCOPED_TRACE(c.what);
        NoticeLatchView view;
        auto controller = Started(&view);
        juce::File audio;
        OnMessageThread([&] { audio = AudioFolderOf(*controller); });
        auto disk = std::make_unique<SmallDisk>(audio, "size=16m");
        if (!disk->Mounted())
        {
            const int error = errno;
            disk.reset();
            Destroy(controller);
            GTEST_SKIP() << "no file system can be mounted over the idea's audio (needs root): "
                         << std::strerror(error);
        }
        const juce::File source = AddToneAndSave(*controller, 9600);
        const juce::Uuid sourceUuid = OpenUuid(*controller);
        Drain();
        OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
        const auto foldersBefore = entries(IdeasFolder(), "*");
        const auto summariesBefore = entries(cache, "*.json");
        const auto listedBefore = listed(*controller);
        ASSERT_NE(StartTake(*controller), nullptr);
        juce::File take;
        OnMessageThread([&] { take = controller->GetIdea()->GetTrack(1)->GetTakeFile(); });
        ASSERT_EQ(audio, take.getParentDirectory());
        TakeHost host(*controller);
        ASSERT_TRUE(host.WaitForBlocks(100));

        const int released = m_cloud.GetSignalSyncBeginCalls();
        Result copied = -1;
        juce::File copy;
        switch (c.copy)
        {
            case Copy::CloudConflict:
            {
                std::thread cloud([&] { copied = controller->DuplicateIdea(source, copy); });
                cloud.join();
                break;
            }
            case Copy::DownloadBegins:
                OnMessageThread([&] {
                    controller->HandleIdeaSync(IdeaSyncMessage::DownloadBegins, sourceUuid);
                    copied = juce::File(controller->GetModelPath()) != source ? Ok : Failed;
                });
                break;
            case Copy::UserDuplicate:
                OnMessageThread([&] { copied = controller->DuplicateIdea(source, copy); });
                break;
            case Copy::SaveConflict:
                m_cloud.modifiedUuids = {sourceUuid.toString()};
                m_cloud.syncAction = Conflict;
                OnMessageThread([&] { copied = controller->SaveModel(); });
                m_cloud.modifiedUuids.clear();
                m_cloud.syncAction = InSync;
                break;
        }
        Drain();
        EXPECT_NE(Ok, copied) << "a copy was made that its take could not go with";
        EXPECT_EQ(sourceUuid, OpenUuid(*controller)) << "the idea open is not the one the take records into";
        EXPECT_EQ(foldersBefore, entries(IdeasFolder(), "*")) << "a copy, or part of one, is in the ideas folder";
        EXPECT_EQ(summariesBefore, entries(cache, "*.json")) << "a summary of a copy was left";
        EXPECT_EQ(listedBefore, listed(*controller)) << "a copy was listed in the library";
        if (c.copy == Copy::DownloadBegins)
        {
            EXPECT_EQ(released, m_cloud.GetSignalSyncBeginCalls()) << "the download went on";
            EXPECT_TRUE(m_cloud.IsIdeaSyncCancelled(sourceUuid)) << "the download was not held back";
            const auto texts = view.Texts();
            ASSERT_EQ(1u, texts.size()) << "the user is told once";
            EXPECT_TRUE(texts.front().startsWith("Idea Sync: ")) << texts.front();
            EXPECT_TRUE(texts.front().contains("the take being recorded could not move with the copy"))
                << "the real cause is not told: " << texts.front();
            EXPECT_FALSE(texts.front().contains("disk may be full")) << texts.front();
            EXPECT_TRUE(texts.front().contains("Stop the take")) << texts.front();
        }
        else
        {
            EXPECT_TRUE(view.Texts().empty()) << "notice: " << view.Texts().front();
        }

        // The take goes on where it was begun.
        const long atCopy = host.Blocks();
        ASSERT_TRUE(host.WaitForBlocks(atCopy + 50));
        Drain();
        EXPECT_TRUE(Recording(*controller)) << "the copy stopped the take";
        OnMessageThread([&] { EXPECT_EQ(take, controller->GetIdea()->GetTrack(1)->GetTakeFile()); });
        OnMessageThread([&] { EXPECT_EQ(Ok, controller->StopRecording(1)); });
        host.Stop();
        Drain();
        OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
        Drain();

        EXPECT_EQ(sourceUuid, OpenUuid(*controller));
        TrackClips clips;
        OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
        ASSERT_EQ(1, clips.count) << "the take became no clip of its idea";
        EXPECT_EQ(take, clips.file);
        EXPECT_GE(clips.frames, (atCopy + 50) * TakeHost::kBlock) << "the clip holds the whole take";
        ExpectTakeFile(clips.file, clips.frames);
        EXPECT_EQ(std::set<juce::String>({"tone.wav", take.getFileName()}),
                  AudioFilesIn(audio, source.getFileNameWithoutExtension()));
        Result saved = -1;
        OnMessageThread([&] { saved = controller->SaveModel(); });
        EXPECT_EQ(Ok, saved);
        Destroy(controller);
        disk.reset();
        }();
}

// The host's audio thread stops the take: its file becomes a clip on the
// message thread, after what was posted there before. A copy of the open
// idea that comes in between (the cloud's conflict copy on its thread, or a
// download of the open idea answered on the message thread first) waits
// until the take is in the idea, and an idea closed in between is closed
// with the take in it; the take is never left out.
TEST_F(TakeKept, ATakeTheHostStopsIsInTheIdeaBeforeACopyTakesItsPlace)
{
    enum class Copy
    {
        CloudConflict,  // the cloud client's conflict copy, on its thread
        DownloadBegins, // a download of the open idea, answered first
        Close           // the user closes the idea, first
    };
    const struct
    {
        const char* what;
        Copy copy;
    } cases[] = {{"the cloud's conflict copy", Copy::CloudConflict},
                 {"a download of the open idea begins", Copy::DownloadBegins},
                 {"the idea is closed", Copy::Close}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        NoticeLatchView view;
        auto controller = Started(&view);
        const juce::File source = AddToneAndSave(*controller, 9600);
        const juce::Uuid sourceUuid = OpenUuid(*controller);
        AudioRecorderSource* recorder = StartTake(*controller);
        ASSERT_NE(recorder, nullptr);
        TakeHost host(*controller);
        ASSERT_TRUE(host.WaitForBlocks(100));
        host.Stop();
        const long long taken = host.Blocks() * TakeHost::kBlock;

        // The host's stop only tries the idea's mutex. Besides the message
        // thread, only an idle pass takes it here: none starts while a take
        // runs, and one begun before the take (on a slow machine the idle
        // timer fires that early) ends here.
        OnMessageThread([&] { controller->WaitForIdleProcessing(); });
        // The message thread is busy while the host stops the take, so that
        // what the stop posts waits behind what came before it.
        juce::WaitableEvent busy, release;
        juce::MessageManager::callAsync([&] {
            busy.signal();
            release.wait(120000);
        });
        ASSERT_TRUE(busy.wait(60000));
        TDController* raw = controller.get();
        if (c.copy == Copy::DownloadBegins)
            juce::MessageManager::callAsync(
                [raw, sourceUuid] { raw->HandleIdeaSync(IdeaSyncMessage::DownloadBegins, sourceUuid); });
        else if (c.copy == Copy::Close)
            juce::MessageManager::callAsync([raw] { EXPECT_EQ(Ok, raw->UnloadModel()); });
        Result stopped = -1;
        std::thread audio([&] { stopped = controller->StopRecording(1); });
        audio.join();
        EXPECT_EQ(Ok, stopped);
        // No other thread holds the idea's mutex now, so the stop ran on the
        // host's thread. (A stop that finds the mutex held goes to the
        // message thread: AStopFromTheAudioThreadNeverWaitsForTheMessageThread;
        // a copy that meets a running take: ACopyTheRunningTakeCannotGoWithIsNotMade.)
        const bool stoppedHere = !recorder->isRecording();
        EXPECT_TRUE(stoppedHere) << "the host's stop was handed to the message thread";
        if (!stoppedHere)
        {
            release.signal();
            Drain();
            Destroy(controller);
            continue;
        }
        Result copied = -1;
        juce::File copy;
        if (c.copy == Copy::CloudConflict)
        {
            std::thread cloud([&] { copied = controller->DuplicateIdea(source, copy); });
            cloud.join();
            EXPECT_EQ(Refused, copied) << "the open idea was copied before the take was in it";
        }
        release.signal();
        Drain();
        Drain();

        if (c.copy == Copy::Close)
        {
            // Saved with the take: opened again, the idea has it.
            EXPECT_TRUE(OpenUuid(*controller).isNull());
            Result opened = -1;
            OnMessageThread(
                [&] { opened = controller->CreateOrLoadModel(source.getFullPathName(), true, sourceUuid, false); });
            ASSERT_EQ(Ok, opened);
        }
        TrackClips clips;
        OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
        ASSERT_EQ(1, clips.count) << "the take became a clip of the open idea";
        EXPECT_EQ(taken, clips.frames) << "the clip holds the whole take";
        ExpectTakeFile(clips.file, clips.frames);
        if (c.copy != Copy::DownloadBegins) // there the copy holds it by now
            EXPECT_EQ(source.getSiblingFile(TDDocument::kAudioFolderName), clips.file.getParentDirectory());

        if (c.copy == Copy::Close)
        {
            EXPECT_TRUE(view.Texts().empty()) << "no notice: " << view.Texts().front();
            Destroy(controller);
            continue;
        }
        if (c.copy == Copy::CloudConflict)
        {
            // The next pass copies the idea, take and all.
            EXPECT_EQ(sourceUuid, OpenUuid(*controller));
            std::thread cloud([&] { copied = controller->DuplicateIdea(source, copy); });
            cloud.join();
            ASSERT_EQ(Ok, copied);
            Drain();
        }
        else
        {
            copy = juce::File(controller->GetModelPath());
        }
        ASSERT_NE(source, copy) << "the open idea, with the take, became a copy";
        const juce::Uuid copyUuid(copy.getFileNameWithoutExtension());
        EXPECT_EQ(copyUuid, OpenUuid(*controller));
        OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
        ASSERT_EQ(1, clips.count) << "the take is a clip of the copy";
        EXPECT_EQ(taken, clips.frames);
        const juce::File copyAudio = copy.getSiblingFile(TDDocument::kAudioFolderName);
        EXPECT_EQ(copyAudio, clips.file.getParentDirectory());
        ExpectTakeFile(clips.file, clips.frames);
        EXPECT_TRUE(view.Texts().empty()) << "no notice: " << view.Texts().front();
        Result saved = -1;
        OnMessageThread([&] { saved = controller->SaveModel(); });
        EXPECT_EQ(Ok, saved);
        Destroy(controller);
    }
}

// The cloud's thread copies an idea that is not open (a conflict copy)
// while the musician deletes that idea on this device: the take's file goes
// from the idea's folder after the copy read the document and before it
// copied the files. No copy is made that names a take it does not have (it
// could never be uploaded nor opened whole), and the delete goes through.
TEST_F(TakeKept, AnIdeaDeletedHereWhileTheCloudCopiesItLeavesNoCopyWithoutItsTake)
{
    MessageKeepingView view;
    auto controller = Started(&view);
    const juce::File source = AddToneAndSave(*controller, 9600);
    const juce::Uuid sourceUuid = OpenUuid(*controller);
    OnMessageThread([&] { EXPECT_EQ(Ok, controller->NewModel(true)); });
    ASSERT_NE(sourceUuid, OpenUuid(*controller));
    const juce::File ideas = source.getParentDirectory().getParentDirectory();
    const auto folders = [&] {
        std::set<juce::String> names;
        for (const auto& entry : juce::RangedDirectoryIterator(ideas, false, "*", juce::File::findDirectories))
            names.insert(entry.getFile().getFileName());
        return names;
    };
    auto before = folders();
    before.erase(source.getParentDirectory().getFileName());

    juce::WaitableEvent copying, deleted;
    TDDocument::SetBeforeFilesCopiedHook([&] {
        copying.signal();
        deleted.wait(60000);
    });
    Result copied = -1;
    juce::File copy;
    std::thread cloud([&] { copied = controller->DuplicateIdea(source, copy); });
    const bool held = copying.wait(60000);
    Result asked = -1;
    if (held)
    {
        OnMessageThread([&] {
            view.openBoxes.clear();
            asked = controller->DeleteIdea(sourceUuid, true, false);
        });
        Drain();
        OnMessageThread([&] {
            if (!view.openBoxes.empty())
                view.openBoxes.back()(1);
        });
        Drain();
    }
    deleted.signal();
    cloud.join();
    TDDocument::SetBeforeFilesCopiedHook({});
    ASSERT_TRUE(held) << "the copy never began";
    EXPECT_EQ(Ok, asked);
    EXPECT_FALSE(source.getParentDirectory().exists()) << "the idea was not deleted";
    EXPECT_NE(Ok, copied) << "a copy was made: " << copy.getFullPathName();
    EXPECT_EQ(before, folders()) << "a copy, or part of one, is in the ideas folder";
    Destroy(controller);
}

// Another instance of the plug-in copies (from its browser) the idea this
// one records into: the copy holds the idea as saved, without any part of
// the take, and the take ends whole in its own idea.
TEST_F(TakeKept, ACopyMadeElsewhereOfAnIdeaBeingRecordedLeavesTheTakeOut)
{
    NoticeLatchView view;
    auto controller = Started(&view);
    const juce::File source = AddToneAndSave(*controller, 9600);
    const juce::Uuid sourceUuid = OpenUuid(*controller);
    AudioRecorderSource* recorder = StartTake(*controller);
    ASSERT_NE(recorder, nullptr);
    TakeHost host(*controller);
    ASSERT_TRUE(host.WaitForBlocks(100));

    auto other = Make(nullptr, false);
    Result copied = -1;
    juce::File copy;
    OnMessageThread([&] {
        other->StartupController();
        copied = other->DuplicateIdea(source, copy);
    });
    ASSERT_EQ(Ok, copied);
    ASSERT_TRUE(copy.existsAsFile());
    const long atCopy = host.Blocks();
    ASSERT_TRUE(host.WaitForBlocks(atCopy + 50));
    EXPECT_TRUE(Recording(*controller)) << "the copy stopped the take";

    OnMessageThread([&] { EXPECT_EQ(Ok, controller->StopRecording(1)); });
    host.Stop();
    Drain();

    EXPECT_EQ(sourceUuid, OpenUuid(*controller));
    TrackClips clips;
    OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
    ASSERT_EQ(1, clips.count) << "the take became a clip of its own idea";
    const juce::File audio = source.getSiblingFile(TDDocument::kAudioFolderName);
    EXPECT_EQ(audio, clips.file.getParentDirectory());
    EXPECT_GE(clips.frames, (atCopy + 50) * TakeHost::kBlock) << "the clip holds the whole take";
    ExpectTakeFile(clips.file, clips.frames);
    EXPECT_EQ(std::set<juce::String>({"tone.wav", clips.file.getFileName()}),
              AudioFilesIn(audio, source.getFileNameWithoutExtension()));
    EXPECT_EQ(std::set<juce::String>({"tone.wav"}), AudioFilesIn(copy.getSiblingFile(TDDocument::kAudioFolderName),
                                                                 copy.getFileNameWithoutExtension()))
        << "no file of the take in the copy";
    EXPECT_TRUE(view.Texts().empty()) << "no notice: " << view.Texts().front();
    Destroy(other);
    Destroy(controller);
}

// The library's Duplicate of the open idea is not made while a take cannot
// go with the copy: the take being recorded cannot move into it (the idea's
// audio is a file system of its own, which no rename leaves), or a take
// that ended is still being converted into the idea. The musician is told
// which, and what to do; once the take is in, the same Duplicate is made.
TEST_F(TakeKept, ADuplicateThatIsNotMadeSaysWhy)
{
    enum class Take
    {
        Recording,
        BeingConverted
    };
    const struct
    {
        const char* what;
        Take take;
        const char* cause;
        const char* remedy;
    } cases[] = {{"a take that cannot move with the copy", Take::Recording,
                  "the take being recorded could not move with the copy", "Stop the take, then try again."},
                 {"a take still being converted", Take::BeingConverted,
                  "a take that just ended is still being converted into it", "Try again in a moment."}};
    for (const auto& c : cases)
        [&] {
        SCOPED_TRACE(c.what);
        MessageKeepingView view;
        auto controller = Started(&view);
        juce::File audio;
        OnMessageThread([&] { audio = AudioFolderOf(*controller); });
        auto disk = std::make_unique<SmallDisk>(audio, "size=16m");
        if (!disk->Mounted())
        {
            const int error = errno;
            disk.reset();
            Destroy(controller);
            GTEST_SKIP() << "no file system can be mounted over the idea's audio (needs root): "
                         << std::strerror(error);
        }
        const juce::File source = AddToneAndSave(*controller, 9600);
        const juce::Uuid sourceUuid = OpenUuid(*controller);
        std::string name;
        OnMessageThread([&] { controller->GetIdeaName(name); });
        Drain();
        OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });

        std::unique_ptr<TakeHost> host;
        juce::WaitableEvent converting(true), release(true);
        struct Release
        {
            juce::WaitableEvent& event;
            ~Release() { event.signal(); }
        } releaseAtEnd{release};
        if (c.take == Take::Recording)
        {
            ASSERT_NE(StartTake(*controller), nullptr);
            host = std::make_unique<TakeHost>(*controller);
            ASSERT_TRUE(host->WaitForBlocks(50));
        }
        else
        {
            // A file of a rate the idea converts, converted into track 1;
            // the conversion waits for the test.
            TDControllerTestAccess::SetTranscodeRunHook(*controller, [&](const TranscodeJob&) {
                converting.signal();
                release.wait(120000);
            });
            const juce::File file = WriteToneWav(m_scratch.GetChild("96k.wav"), 9600, 96000.0);
            OnMessageThread([&] {
                ASSERT_EQ(Ok, controller->TranscodeFileAsync(file, audio.getChildFile("96k.wav"), 1, 0));
            });
            ASSERT_TRUE(converting.wait(120000)) << "the conversion never started";
        }

        const size_t toldBefore = view.Texts().size();
        Result duplicated = -1;
        juce::File copy;
        OnMessageThread([&] {
            duplicated = controller->DuplicateIdeaAsAsked(source, juce::String::fromUTF8(name.c_str()), copy);
        });
        Drain();
        EXPECT_NE(Ok, duplicated) << "a copy was made that the take could not go with";
        EXPECT_EQ(sourceUuid, OpenUuid(*controller));
        auto texts = view.Texts();
        texts.erase(texts.begin(), texts.begin() + long(toldBefore));
        ASSERT_EQ(1u, texts.size()) << "a Duplicate that was not made said nothing";
        EXPECT_TRUE(texts[0].startsWith("Idea Not Duplicated: '" + juce::String::fromUTF8(name.c_str())
                                        + "' was not duplicated: "))
            << texts[0];
        EXPECT_TRUE(texts[0].contains(c.cause)) << texts[0];
        EXPECT_TRUE(texts[0].contains(c.remedy)) << texts[0];
        EXPECT_FALSE(texts[0].contains("full")) << "a full disk is blamed: " << texts[0];

        // Once the take is in its idea, the same Duplicate is made.
        if (host != nullptr)
        {
            OnMessageThread([&] { EXPECT_EQ(Ok, controller->StopRecording(1)); });
            host->Stop();
        }
        release.signal();
        Drain();
        OnMessageThread([&] { controller->WaitForTranscodes(sourceUuid, 60000); });
        Drain();
        TDControllerTestAccess::SetTranscodeRunHook(*controller, nullptr);
        const size_t toldAfter = view.Texts().size();
        if (c.take == Take::Recording)
        {
            // The running take is in the idea now; a copy of it reads the
            // audio from the idea's own file system, which it can.
            OnMessageThread([&] { controller->GetEngineController()->GetTransport()->Stop(false); });
        }
        OnMessageThread([&] {
            duplicated = controller->DuplicateIdeaAsAsked(source, juce::String::fromUTF8(name.c_str()), copy);
        });
        Drain();
        EXPECT_EQ(Ok, duplicated);
        EXPECT_EQ(toldAfter, view.Texts().size()) << view.Texts().back();
        OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
        Drain();
        Destroy(controller);
        disk.reset();
        }();
}
} // namespace
} // namespace td::test
