// A take is never lost to a download of its own idea. While a take records
// into the open idea, a download of that idea begins (a library pass, the
// re-sync button, the cloud's conflict copy): the idea's unsaved work, the
// take included, is kept as its copy, and the take's file follows the copy
// at once, so the download's commit of another device's take of the same
// name never replaces it; where no rename reaches a copy, none is made and
// the download is held back. A download never replaces a file a recorder
// holds, and a file another program puts at the take's path is never made
// the clip. An idea with no unsaved work is
// closed for the download, window or not and however short, and opened
// again from what is on disk once the download ends, so the next save never
// writes the older model over the downloaded one. Keeping a cut-short take's
// frames and converting a take never make the window wait.
//
// The takes run on the real engine pulled by a host thread with a known
// signal; a download is the download stage's own commit (the cloud client's
// file download) of a file a small local server serves. The interleavings
// are forced with the stage's begin and end callbacks and a hook on the
// transcode thread, never with sleeps.

#include "ControllerFixture.h"
#include "TakeFixture.h"

#include "CloudSync/CloudFileTransfer.h"
#include "CloudSyncClient/LocalHttpFixture.h"
#include "Controller/ControllerMessages.h"
#include "Core/FileHelpers.h"
#include "Engine/AudioClip.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"
#include "Model/Track.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

namespace td
{
class TDControllerTestAccess
{
public:
    // Runs `hook` on the transcode thread as each job starts its work (set
    // while no job runs).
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
juce::File AudioFolderOf(const juce::File& document)
{
    return document.getSiblingFile(TDDocument::kAudioFolderName);
}

// The clip's file holds `frames` frames of the signal the host fed, frame by
// frame, read by our reader.
void ExpectTheTake(const juce::File& file, long long frames)
{
    SCOPED_TRACE(file.getFullPathName().toStdString());
    const ReadTake ours = ReadTakeOurs(file);
    ASSERT_TRUE(ours.ok) << "the clip's file cannot be read";
    EXPECT_EQ(frames, ours.frames);
    EXPECT_TRUE(SameSamples(ours.samples, SignalSamples(frames))) << "the clip is not the audio the take recorded";
}

// A mono 16-bit FLAC file of `frames` frames of a tone.
juce::File WriteToneFlac(const juce::File& file, int frames, double rate)
{
    file.deleteFile();
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    if (stream == nullptr)
        return {};
    std::unique_ptr<juce::AudioFormatWriter> writer(flac.createWriterFor(stream.get(), rate, 1, 16, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release();
    juce::AudioBuffer<float> buffer(1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, 0.5f * float(std::sin(0.01 * i)));
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    writer.reset();
    return file;
}

// A job of the transcode thread that keeps a cut-short take's frames in its
// own file (a conversion writes another).
bool IsKeep(const TranscodeJob& job) { return job.source == job.destination; }

std::string Bytes(const juce::File& file)
{
    const juce::MemoryBlock block = ReadBytes(file);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

juce::String NameInFile(TDController& controller, const juce::File& document)
{
    juce::String json;
    if (TDDocument::LoadIdeaAttributesJSONString(&controller, document, json) != Ok)
        return "<unreadable>";
    return juce::JSON::parse(json).getProperty("Name", "").toString();
}

class TakeDownload : public TakeTest
{
protected:
    // Starts a take on track 2 with the transport; its file.
    static juce::File StartTake(TDController& controller)
    {
        juce::File take;
        OnMessageThread([&] {
            ASSERT_EQ(Ok, controller.GetEngineController()->GetTransport()->Start(false));
            ASSERT_EQ(Ok, controller.StartRecording(1));
            take = controller.GetIdea()->GetTrack(1)->GetTakeFile();
        });
        return take;
    }

    static juce::File TakeFileNow(TDController& controller)
    {
        juce::File take;
        OnMessageThread([&] { take = controller.GetIdea()->GetTrack(1)->GetTakeFile(); });
        return take;
    }

    static void Settle(TDController& controller)
    {
        Drain();
        OnMessageThread([&] { controller.WaitForPreviewRenderCompletion(); });
        Drain();
    }
};

// Another device recorded a take on the same track and its file has the
// name of this device's running take (as two devices' takes were named
// alike, or a listing names it so). A download of the open idea begins
// during the take: the copy that keeps the take takes its file along, and
// the download's commit writes the other device's take into the idea's
// folder without reaching this one. Where no rename reaches a copy (the
// idea's audio folder lies on another disk), none is made: the download is
// held back (the user is told) and the take goes on where it is, in its
// idea. A download's commit does not replace the file the recorder holds all
// the same, and a file another program renames over its path is never the
// clip: the take is written out again from the recorder's own file.
TEST_F(TakeDownload, ADownloadNeverReplacesTheTakeItsIdeaRecords)
{
    enum class Arrives
    {
        Download,     // the download stage's commit of the other take
        RenamedOver   // another program renames a file over the take's path
    };
    const struct
    {
        const char* what;
        bool anotherDisk; // the idea's audio folder is a file system of its own
        Arrives arrives;
    } cases[] = {{"a download brings the other device's take of the same name", false, Arrives::Download},
                 {"the same, with the copy on another disk than the take", true, Arrives::Download},
                 {"another program puts a file at the take's path, the copy on another disk", true,
                  Arrives::RenamedOver}};

    // The other device's take: another tone, in the format takes are
    // written in.
    const juce::File otherTake = WriteToneFlac(m_scratch.GetChild("other.flac"), 24000, 48000.0);
    ASSERT_TRUE(otherTake.existsAsFile());
    const std::string otherBytes = Bytes(otherTake);
    LocalHttpServer server([&](const HttpRequest&) { return HttpResponse{200, otherBytes}; });

    // Each case on its own: one that fails does not keep the others from running.
    for (const auto& c : cases)
        [&] {
        SCOPED_TRACE(c.what);
        NoticeLatchView view;
        auto controller = Started(&view);
        juce::File audio;
        OnMessageThread([&] { audio = juce::File(juce::String(controller->GetIdea()->GetAudioFolder())); });
        std::unique_ptr<SmallDisk> disk;
        if (c.anotherDisk)
        {
            disk = std::make_unique<SmallDisk>(audio, "size=16m");
            if (!disk->Mounted())
            {
                const int error = errno;
                disk.reset();
                Destroy(controller);
                GTEST_SKIP() << "no file system can be mounted over the idea's audio (needs root): "
                             << std::strerror(error);
            }
        }
        const juce::File source = AddToneAndSave(*controller, 9600);
        const juce::Uuid sourceUuid = OpenUuid(*controller);
        const juce::File take = StartTake(*controller);
        ASSERT_EQ(audio, take.getParentDirectory());
        TakeHost host(*controller);
        ASSERT_TRUE(host.WaitForBlocks(100));

        // The download of the open idea begins: its unsaved work (the take)
        // is kept as a copy, which stays open with the take going on; with
        // no rename to reach a copy, the idea stays as it is and the
        // download is held back.
        OnMessageThread([&] { controller->HandleIdeaSync(IdeaSyncMessage::DownloadBegins, sourceUuid); });
        const juce::Uuid copyUuid = OpenUuid(*controller);
        ASSERT_FALSE(copyUuid.isNull());
        const juce::File copy(controller->GetModelPath());
        const juce::File copyAudio = AudioFolderOf(copy);
        EXPECT_TRUE(Recording(*controller));
        if (c.anotherDisk)
        {
            ASSERT_EQ(sourceUuid, copyUuid) << "a copy was made that the take could not go with";
            EXPECT_TRUE(m_cloud.IsIdeaSyncCancelled(sourceUuid)) << "the download was not held back";
            EXPECT_EQ(take, TakeFileNow(*controller));
        }
        else
        {
            ASSERT_NE(sourceUuid, copyUuid) << "the take was not kept as a copy";
            EXPECT_EQ(copyAudio, TakeFileNow(*controller).getParentDirectory())
                << "the take's file did not follow the copy";
        }

        // What the download (or the other program) puts at the path the
        // take was begun under.
        if (c.arrives == Arrives::Download)
        {
            CloudFileDownload download(juce::URL(server.GetBaseAddress() + "/file"), take, nullptr);
            download.Start();
            ASSERT_TRUE(download.WaitForEnd(60000));
            const CloudFileDownload::Outcome outcome = download.GetOutcome();
            if (c.anotherDisk)
                EXPECT_FALSE(outcome.ok) << "the download replaced the file the recorder writes";
            else
                EXPECT_TRUE(outcome.ok) << outcome.error;
        }
        else
        {
            const juce::File placed = audio.getChildFile(".placed");
            ASSERT_TRUE(placed.replaceWithData(otherBytes.data(), otherBytes.size()));
            ASSERT_EQ(0, std::rename(placed.getFullPathName().toRawUTF8(), take.getFullPathName().toRawUTF8()));
        }

        const long atCopy = host.Blocks();
        ASSERT_TRUE(host.WaitForBlocks(atCopy + 50));
        OnMessageThread([&] { EXPECT_EQ(Ok, controller->StopRecording(1)); });
        host.Stop();
        Settle(*controller);
        const long long recorded = host.Blocks() * TakeHost::kBlock;

        EXPECT_EQ(copyUuid, OpenUuid(*controller));
        TrackClips clips;
        OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
        ASSERT_EQ(1, clips.count) << "the take became no clip of the idea open";
        EXPECT_EQ(copyAudio, clips.file.getParentDirectory());
        EXPECT_GE(clips.frames, (atCopy + 50) * TakeHost::kBlock);
        EXPECT_LE(clips.frames, recorded);
        ExpectTheTake(clips.file, clips.frames);
        // What arrived in the idea's folder stays there as it came: the
        // downloaded document's references stay right. A download refused
        // left the take where it was: that file is the clip.
        const bool arrivedKept = !(c.arrives == Arrives::Download && c.anotherDisk);
        if (arrivedKept)
            EXPECT_TRUE(Bytes(take) == otherBytes) << "the other device's file is not where its document names it";
        else
            EXPECT_EQ(take, clips.file);
        const auto texts = view.Texts();
        if (c.anotherDisk)
        {
            ASSERT_EQ(1u, texts.size()) << "the held-back download is not told";
            EXPECT_TRUE(texts.front().startsWith("Idea Sync: ")) << texts.front();
        }
        else
        {
            EXPECT_TRUE(texts.empty()) << "notice: " << texts.front();
        }
        Destroy(controller);
        disk.reset();
        }();
}

// The take is the idea's only unsaved work: the idea was saved while it ran
// (the re-sync button saves the open idea before its pass). A download of
// that idea keeps it as a copy all the same, with or without a window: the
// take goes on in the copy and ends there whole.
TEST_F(TakeDownload, ATakeThatRunsIsUnsavedWorkThatADownloadKeeps)
{
    for (const bool window : {true, false})
    {
        SCOPED_TRACE(window ? "with a window" : "without a window");
        NoticeLatchView view;
        auto controller = Started(window ? &view : nullptr);
        // Longer than a second: an idea a download may replace as a whole.
        const juce::File source = AddToneAndSave(*controller, 72000);
        const juce::Uuid sourceUuid = OpenUuid(*controller);
        StartTake(*controller);
        TakeHost host(*controller);
        ASSERT_TRUE(host.WaitForBlocks(100));

        Result saved = -1;
        bool changed = true;
        OnMessageThread([&] {
            saved = controller->SaveModel();
            changed = controller->HasModelChanged();
        });
        ASSERT_EQ(Ok, saved);
        ASSERT_FALSE(changed) << "the save during the take left the idea changed";
        const std::string savedDocument = Bytes(source);

        const int answers = m_cloud.GetSignalSyncBeginCalls();
        OnMessageThread([&] { controller->HandleIdeaSync(IdeaSyncMessage::DownloadBegins, sourceUuid, 5); });
        EXPECT_EQ(answers + 1, m_cloud.GetSignalSyncBeginCalls()) << "the download was not let go on";
        EXPECT_TRUE(Recording(*controller)) << "the download stopped the take";
        const juce::Uuid copyUuid = OpenUuid(*controller);
        ASSERT_FALSE(copyUuid.isNull());
        ASSERT_NE(sourceUuid, copyUuid) << "the idea with its take was not kept as a copy";
        const juce::File copy(controller->GetModelPath());
        EXPECT_TRUE(Bytes(source) == savedDocument) << "the file the download replaces was written meanwhile";

        const long atCopy = host.Blocks();
        ASSERT_TRUE(host.WaitForBlocks(atCopy + 50));
        OnMessageThread([&] { EXPECT_EQ(Ok, controller->StopRecording(1)); });
        host.Stop();
        Settle(*controller);

        TrackClips clips;
        OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
        ASSERT_EQ(1, clips.count) << "the take became no clip of the copy";
        EXPECT_EQ(AudioFolderOf(copy), clips.file.getParentDirectory());
        EXPECT_GE(clips.frames, (atCopy + 50) * TakeHost::kBlock);
        ExpectTheTake(clips.file, clips.frames);
        EXPECT_TRUE(view.Texts().empty()) << "notice: " << view.Texts().front();
        Destroy(controller);
    }
}

// The take has ended and is a clip the idea has not saved yet (its journal
// still beside its file) when a download of the idea begins: the copy that
// keeps the unsaved work holds the take, and the idea the download replaces
// has nothing of it. The version the download brings (another device's) has
// a take of its own on that track, where this one ran. Opened again, the
// idea is that version: this device's take, which is the copy's, is not
// made its clip again, over the other device's take (which would then be
// no clip of it, and its file gone with the next save).
TEST_F(TakeDownload, ATakeKeptInTheCopyIsNoLeftOverTakeOfTheIdeaTheDownloadReplaces)
{
    // No cloud: no idle pass saves the take behind the test.
    juce::File document;
    juce::Uuid uuid;
    std::string here;
    std::string downloaded;
    const juce::File otherTake = WriteToneWav(m_scratch.GetChild("Track 2 other.wav"), 960, 48000.0);
    const juce::File otherAside = m_scratch.GetChild("aside.wav");
    juce::File otherFile;
    {
        auto controller = StartedWithoutIdea(nullptr, 48000.0, false);
        OnMessageThread([&] {
            ASSERT_EQ(Ok, controller->NewModel(true));
            uuid = OpenUuid(*controller);
            document = juce::File(controller->GetModelPath());
            controller->ModelChanged(true);
            ASSERT_EQ(Ok, controller->SaveModel());
        });
        here = Bytes(document);
        // The other device's version: its take on track 2, from 480.
        OnMessageThread([&] {
            ASSERT_EQ(Ok, controller->AddTrackAudioClip(1, otherTake.getFullPathName(), false, 480));
            ASSERT_EQ(Ok, controller->SaveModel());
        });
        downloaded = Bytes(document);
        Destroy(controller);
    }
    otherFile = AudioFolderOf(document).getChildFile(otherTake.getFileName());
    ASSERT_TRUE(otherFile.moveFileTo(otherAside)) << "the other device's take is not in the idea's folder";
    ASSERT_EQ(Ok, WriteFileAtomically(document, here.data(), here.size()));

    // This device records on track 2 from the start, over where the other
    // device's take lies, and stops: the take is a clip, not saved yet.
    auto controller = StartedWithoutIdea(nullptr, 48000.0, false);
    OnMessageThread(
        [&] { ASSERT_EQ(Ok, controller->CreateOrLoadModel(document.getFullPathName(), true, uuid, false)); });
    ASSERT_EQ(uuid, OpenUuid(*controller));
    const juce::File take = StartTake(*controller);
    {
        TakeHost host(*controller, 20);
        ASSERT_TRUE(host.WaitForBlocks(20));
        OnMessageThread([&] { EXPECT_EQ(Ok, controller->StopRecording(1)); });
    }
    Settle(*controller);
    bool changed = false;
    OnMessageThread([&] {
        ASSERT_EQ(1, ClipsOf(*controller, 1).count) << "the take is no clip";
        changed = controller->HasModelChanged();
    });
    ASSERT_TRUE(changed) << "the take was saved before the download";

    // The download of the idea begins: the take goes with the copy.
    OnMessageThread([&] { controller->HandleIdeaSync(IdeaSyncMessage::DownloadBegins, uuid); });
    const juce::Uuid copyUuid = OpenUuid(*controller);
    ASSERT_NE(uuid, copyUuid) << "the unsaved take was not kept as a copy";
    TrackClips inCopy;
    OnMessageThread([&] { inCopy = ClipsOf(*controller, 1); });
    ASSERT_EQ(1, inCopy.count) << "the copy does not hold the take";
    EXPECT_EQ(take.getFileName(), inCopy.file.getFileName());

    // The download's commit brings the other device's version.
    ASSERT_TRUE(otherAside.moveFileTo(otherFile));
    ASSERT_EQ(Ok, WriteFileAtomically(document, downloaded.data(), downloaded.size()));
    Destroy(controller);

    auto reopened = Make(nullptr, false);
    OnMessageThread([&] {
        reopened->StartupController();
        ASSERT_EQ(Ok, reopened->CreateOrLoadModel(document.getFullPathName(), true, uuid, false));
        const TrackClips clips = ClipsOf(*reopened, 1);
        EXPECT_EQ(1, clips.count) << "the idea has other clips on track 2 than the other device's take";
        EXPECT_EQ(otherFile.getFullPathName(), clips.file.getFullPathName())
            << "the other device's take is no clip of the idea";
    });
    Destroy(reopened);
    EXPECT_TRUE(otherFile.existsAsFile()) << "the other device's take was removed";
}

// An idea with no unsaved work, open when a download of it begins, is closed
// for it (a placeholder stands for it, which no save writes), window or not
// and however short, and opened again once the download ends: from what the
// download brought, or from what is on disk when it brought nothing (it
// failed or was cancelled). An edit saved then keeps what was downloaded.
TEST_F(TakeDownload, AnIdeaWithNoUnsavedWorkIsOpenedAgainFromWhatADownloadBrought)
{
    const struct
    {
        const char* what;
        bool window;
        int frames;     // of tone on track 1
        bool brings;    // the download writes a newer document
    } cases[] = {{"no window, shorter than a second", false, 9600, true},
                 {"no window, longer than a second", false, 72000, true},
                 {"a window, longer than a second", true, 72000, true},
                 {"a window, shorter than a second", true, 9600, true},
                 {"no window, the download brings nothing", false, 72000, false},
                 {"a window, the download brings nothing", true, 72000, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeMainView view;
        auto controller = Started(c.window ? &view : nullptr);
        const juce::File document = AddToneAndSave(*controller, c.frames);
        const juce::Uuid uuid = OpenUuid(*controller);

        // The version another device made (renamed) and the one open here.
        OnMessageThread([&] {
            controller->GetIdea()->GetAttributes().SetName("Renamed on the other device");
            controller->ModelChanged(true);
            EXPECT_EQ(Ok, controller->SaveModel());
        });
        const std::string downloaded = Bytes(document);
        OnMessageThread([&] {
            controller->GetIdea()->GetAttributes().SetName("As it was here");
            controller->ModelChanged(true);
            EXPECT_EQ(Ok, controller->SaveModel());
        });
        const std::string here = Bytes(document);

        const int answers = m_cloud.GetSignalSyncBeginCalls();
        std::thread begins([&] { controller->OnIdeaSyncBegin(uuid, ITDController::Download, 7); });
        begins.join();
        Drain();
        EXPECT_EQ(answers + 1, m_cloud.GetSignalSyncBeginCalls());
        // Whatever stands for it now is never written over the download.
        OnMessageThread([&] {
            EXPECT_EQ(0, controller->GetTrackCount()) << "the idea's model stayed open over the download";
            controller->ModelChanged(true);
            controller->SaveModel();
        });
        EXPECT_TRUE(Bytes(document) == here) << "the idea was written while its download ran";

        if (c.brings)
            ASSERT_EQ(Ok, WriteFileAtomically(document, downloaded.data(), downloaded.size()));
        std::thread ends(
            [&] { controller->OnIdeaSyncEnd(uuid, ITDController::Download, ITDController::SyncEnd::Untold); });
        ends.join();
        Drain();

        const juce::String expected = c.brings ? "Renamed on the other device" : "As it was here";
        OnMessageThread([&] {
            ASSERT_TRUE(controller->IsIdeaLoaded(uuid)) << "the idea was not opened again";
            EXPECT_FALSE(controller->IsTrackEmpty(0)) << "the idea was not opened again from its file";
            std::string name;
            controller->GetIdeaName(name);
            EXPECT_EQ(expected, juce::String::fromUTF8(name.c_str()));
            // An edit here, saved.
            EXPECT_EQ(Ok, controller->ToggleLoop());
            EXPECT_TRUE(controller->HasModelChanged());
            EXPECT_EQ(Ok, controller->SaveModel());
        });
        EXPECT_EQ(expected, NameInFile(*controller, document)) << "the save wrote an older model over the download";
        Destroy(controller);
    }
}

// A take cut short by a full disk keeps what reached the disk: the whole
// take is read on the transcode thread while the window goes on and the
// model mutex is free, and becomes a clip once that is done.
TEST_F(TakeDownload, KeepingACutShortTakesFramesNeverHoldsTheWindow)
{
    NoticeLatchView view;
    auto controller = Started(&view);
    juce::File audio;
    OnMessageThread([&] { audio = juce::File(juce::String(controller->GetIdea()->GetAudioFolder())); });
    auto disk = std::make_unique<SmallDisk>(audio, "size=64k");
    if (!disk->Mounted())
    {
        const int error = errno;
        disk.reset();
        Destroy(controller);
        GTEST_SKIP() << "no small file system can be mounted over the idea's audio (needs root): "
                     << std::strerror(error);
    }

    // The first of the keep's job and the notice signals `progress`; the
    // keep then waits for the test.
    juce::WaitableEvent progress(true);
    juce::WaitableEvent release(true);
    std::atomic<bool> keepStarted{false};
    TDControllerTestAccess::SetTranscodeRunHook(*controller, [&](const TranscodeJob& job) {
        if (!IsKeep(job))
            return;
        keepStarted.store(true);
        progress.signal();
        release.wait(120000);
    });
    AddToneAndSave(*controller, 9600);
    StartTake(*controller);
    TakeHost host(*controller);

    std::thread noticeWatch([&] {
        if (view.shown.wait(120000))
            progress.signal();
    });
    // Whatever the test's end, the keep is let go and the watch ends.
    struct Ending
    {
        juce::WaitableEvent& release;
        NoticeLatchView& view;
        std::thread& watch;
        ~Ending()
        {
            release.signal();
            view.shown.signal();
            if (watch.joinable())
                watch.join();
        }
    } ending{release, view, noticeWatch};
    const bool progressed = progress.wait(120000);
    host.Stop();
    ASSERT_TRUE(progressed) << "the take ran on into a full disk and nothing happened";
    ASSERT_TRUE(keepStarted.load()) << "the take's frames were kept on the message thread";

    // Meanwhile the window takes messages and the model mutex is free.
    juce::WaitableEvent delivered;
    juce::MessageManager::callAsync([&] { delivered.signal(); });
    EXPECT_TRUE(delivered.wait(20000)) << "the message thread waits for the keep";
    {
        std::unique_lock<std::recursive_mutex> model(controller->GetModelMutex(), std::try_to_lock);
        EXPECT_TRUE(model.owns_lock()) << "the keep holds the model mutex";
    }
    EXPECT_TRUE(view.Texts().empty()) << "the take was told of before it was kept";

    release.signal();
    ASSERT_TRUE(view.shown.wait(120000)) << "the kept take was never told of";
    noticeWatch.join();
    Settle(*controller);
    TDControllerTestAccess::SetTranscodeRunHook(*controller, nullptr);

    TrackClips clips;
    OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
    ASSERT_EQ(1, clips.count) << "the cut-short take became no clip";
    EXPECT_EQ(audio, clips.file.getParentDirectory());
    ASSERT_GT(clips.frames, 0);
    EXPECT_LT(clips.frames, host.Blocks() * TakeHost::kBlock);
    ExpectTheTake(clips.file, clips.frames);
    const auto texts = view.Texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_TRUE(texts.front().contains("cut short")) << texts.front();
    EXPECT_TRUE(texts.front().contains("after " + juce::String(double(clips.frames) / 48000.0, 2) + " seconds"))
        << texts.front();
    Destroy(controller);
    disk.reset();
}

// A take at 96 kHz the host stopped is converted before it is a clip. A
// download of the open idea that begins meanwhile does not make the window
// wait for the conversion: it is answered once the take is in the idea,
// which is then kept as a copy holding it.
TEST_F(TakeDownload, ADownloadDuringATakesConversionIsAnsweredOnceTheTakeIsIn)
{
    NoticeLatchView view;
    auto controller = Started(&view, 96000.0);
    AddToneAndSave(*controller, 9600);
    const juce::Uuid sourceUuid = OpenUuid(*controller);

    juce::WaitableEvent converting, release(true);
    TDControllerTestAccess::SetTranscodeRunHook(*controller, [&](const TranscodeJob& job) {
        if (IsKeep(job))
            return;
        converting.signal();
        release.wait(120000);
    });
    struct Ending
    {
        juce::WaitableEvent& release;
        ~Ending() { release.signal(); }
    } ending{release};
    StartTake(*controller);
    {
        TakeHost host(*controller, 100);
        ASSERT_TRUE(host.WaitForBlocks(100));
    }
    // The host stops the take on its thread; its conversion starts once the
    // message thread has made the stopped take a job, and waits for the test.
    Result stopped = -1;
    std::thread audioThread([&] { stopped = controller->StopRecording(1); });
    audioThread.join();
    ASSERT_EQ(Ok, stopped);
    ASSERT_TRUE(converting.wait(60000)) << "the take's conversion never started";

    const int answers = m_cloud.GetSignalSyncBeginCalls();
    std::thread begins([&] { controller->OnIdeaSyncBegin(sourceUuid, ITDController::Download, 9); });
    begins.join();
    juce::WaitableEvent delivered;
    juce::MessageManager::callAsync([&] { delivered.signal(); });
    const bool windowFree = delivered.wait(20000);
    const int answersWhileConverting = m_cloud.GetSignalSyncBeginCalls();
    release.signal();
    EXPECT_TRUE(windowFree) << "the message thread waits for the take's conversion";
    EXPECT_EQ(answers, answersWhileConverting) << "the download was answered before the take was in the idea";

    // The conversion ends, the take is a clip, and the download is answered.
    ASSERT_TRUE(WaitUntil([&] { return m_cloud.GetSignalSyncBeginCalls() > answers; },
                          std::chrono::milliseconds(120000)));
    Settle(*controller);
    TDControllerTestAccess::SetTranscodeRunHook(*controller, nullptr);
    EXPECT_EQ(juce::uint64(9), m_cloud.GetSyncBeginAnswers().back());
    const juce::Uuid copyUuid = OpenUuid(*controller);
    ASSERT_FALSE(copyUuid.isNull());
    EXPECT_NE(sourceUuid, copyUuid) << "the idea with its new take was not kept as a copy";
    TrackClips clips;
    OnMessageThread([&] { clips = ClipsOf(*controller, 1); });
    ASSERT_EQ(1, clips.count) << "the converted take is no clip of the copy";
    EXPECT_EQ(AudioFolderOf(juce::File(controller->GetModelPath())), clips.file.getParentDirectory());
    EXPECT_NEAR(100.0 * TakeHost::kBlock / 2.0, double(clips.frames), 2.0 * TakeHost::kBlock);
    EXPECT_TRUE(view.Texts().empty()) << "notice: " << view.Texts().front();
    Destroy(controller);
}
} // namespace
} // namespace td::test
