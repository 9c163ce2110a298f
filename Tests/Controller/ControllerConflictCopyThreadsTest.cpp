// Copies of an idea made because the cloud has a newer version of it: asked
// on the cloud client's thread, on the idle pass's thread, or on the message
// thread when a download begins. Each copies the idea it was asked about,
// whatever the user opens meanwhile, never touches the take or the
// transport of the open idea, and leaves an idea open.
//
// The interleavings are forced: the controller's gate-wait hook tells when a
// thread waits for the idea gate, its claim hook runs inside an open, and
// this binary's own rename() can hold a preview render at the moment it puts
// its file in place.

#include "ControllerFixture.h"

#include "Controller/ControllerMessages.h"
#include "Core/TDJuceThread.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <thread>

namespace
{
// A preview render is held where it renames its finished file into place,
// once armed, until released.
std::atomic<bool> g_holdPreviewRename{false};
juce::WaitableEvent g_previewRenameHeld{true};
juce::WaitableEvent g_previewRenameReleased{true};
} // namespace

extern "C" int rename(const char* from, const char* to)
{
    if (g_holdPreviewRename.load() && to != nullptr)
    {
        const juce::Thread* thread = juce::Thread::getCurrentThread();
        if (thread != nullptr && thread->getThreadName() == "renderPreview"
            && juce::String::fromUTF8(to).endsWithIgnoreCase(".wav") && g_holdPreviewRename.exchange(false))
        {
            g_previewRenameHeld.signal();
            // Bounded so that a broken controller fails the test instead of hanging it.
            g_previewRenameReleased.wait(60000);
        }
    }
    return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace td
{
class TDControllerTestAccess
{
public:
    static void SetGateWaitHook(TDController& controller, std::function<void()> hook)
    {
        std::lock_guard<std::mutex> lock(controller.m_gateMutex);
        controller.m_gateWaitHook = std::move(hook);
    }
    static void SetBeforeClaimHook(TDController& controller, std::function<void()> hook)
    {
        controller.m_beforeClaimHook = std::move(hook);
    }
    // Waits until the idle pass that runs, if any, has ended, without the
    // message thread.
    static bool WaitForIdleThread(TDController& controller)
    {
        juce::Thread* thread = nullptr;
        {
            std::lock_guard<std::mutex> lock(controller.m_threadsMutex);
            thread = controller.m_idleThread.get();
        }
        return thread == nullptr || thread->waitForThreadToExit(60000);
    }
};
} // namespace td

namespace td::test
{
namespace
{
bool OnMessageThreadNow()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

// A cloud whose hand-over of an idea for upload, asked off the message
// thread, waits (once armed) until a preview render is held.
class HandOverCloud : public ScriptedCloudSync
{
public:
    std::atomic<bool> waitForPreview{false};

    Result SyncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, bool async, juce::int64 last) override
    {
        if (includeFiles && !OnMessageThreadNow() && waitForPreview.exchange(false))
            g_previewRenameHeld.wait(60000);
        return ScriptedCloudSync::SyncIdeasWithCloud(uuid, includeFiles, async, last);
    }
};

juce::Uuid UuidInFile(TDController& controller, const juce::File& file)
{
    juce::String json;
    if (TDDocument::LoadIdeaAttributesJSONString(&controller, file, json) != Ok)
        return juce::Uuid::null();
    return juce::Uuid(juce::JSON::parse(json).getProperty("UUID", "").toString());
}

// The host's audio thread: pulls blocks through the engine under its stream
// lock (tried, as the processor does) until stopped.
class HostAudio
{
public:
    explicit HostAudio(IEngine& engine) : m_engine(engine)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~HostAudio() { Stop(); }

    void Stop()
    {
        m_run.store(false);
        if (m_thread.joinable())
            m_thread.join();
    }
    // Waits until `more` further blocks were pulled.
    bool WaitForBlocks(long more)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const long target = m_blocks + more;
        return m_pulled.wait_for(lock, std::chrono::seconds(60), [&] { return m_blocks >= target; });
    }

private:
    void Run()
    {
        juce::AudioBuffer<float> in(1, 480);
        juce::AudioBuffer<float> out(2, 480);
        long long frame = 0;
        while (m_run.load())
        {
            for (int i = 0; i < 480; ++i)
                in.setSample(0, i, 0.25f * float(std::sin(0.01 * double(frame + i))));
            out.clear();
            std::unique_lock<std::recursive_mutex> stream(m_engine.GetStreamMutex(), std::try_to_lock);
            if (!stream.owns_lock())
            {
                std::this_thread::yield();
                continue;
            }
            m_engine.PullAudioBuffer(in, out);
            stream.unlock();
            frame += 480;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_blocks;
            }
            m_pulled.notify_all();
        }
    }

    IEngine& m_engine;
    std::atomic<bool> m_run{true};
    std::mutex m_mutex;
    std::condition_variable m_pulled;
    long m_blocks = 0;
    std::thread m_thread;
};

class ConflictCopy : public ControllerTest
{
protected:
    struct Saved
    {
        juce::File file;
        juce::Uuid uuid;
    };

    // A started controller bound to the window, with `cloud`, streaming at
    // 48 kHz.
    std::unique_ptr<TDController> Started(ScriptedCloudSync& cloud)
    {
        std::unique_ptr<TDController> controller;
        CloudSyncFactory factory = [&cloud] { return std::make_unique<ScriptedCloudClient>(cloud); };
        OnMessageThread([&] {
            controller = std::make_unique<TDController>(nullptr, &m_view, factory);
            controller->StartupController();
            controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
            controller->SetCountIn(0);
        });
        return controller;
    }

    // A new idea of four tracks with two seconds of tone on the first
    // `tones` tracks, saved; it stays open.
    Saved NewIdea(TDController& controller, int tones)
    {
        const juce::File tone = WriteToneWav(m_scratch.GetChild("tone.wav"), 96000, 48000.0);
        Saved saved;
        OnMessageThread([&] {
            ASSERT_EQ(Ok, controller.NewModel(true));
            for (int track = 0; track < tones; ++track)
                EXPECT_EQ(Ok, controller.AddTrackAudioClip(track, tone.getFullPathName(), false, 0));
            ASSERT_EQ(Ok, controller.SaveModel());
            saved.file = juce::File(controller.GetModelPath());
            controller.GetIdeaUuid(saved.uuid);
        });
        return saved;
    }

    // An edit not saved yet: a second take on `track`.
    void AddUnsavedClip(TDController& controller, int track)
    {
        const juce::File take = WriteToneWav(m_scratch.GetChild("take.wav"), 48000, 48000.0, 0.5f);
        OnMessageThread([&] {
            EXPECT_EQ(Ok, controller.AddTrackAudioClip(track, take.getFullPathName(), false, 0));
            controller.ModelChanged(true);
        });
        ASSERT_TRUE(controller.HasModelChanged());
    }

    static std::vector<bool> TracksHeld(TDController& controller)
    {
        std::vector<bool> held;
        for (int i = 0; i < controller.GetTrackCount(); ++i)
            held.push_back(!controller.IsTrackEmpty(i));
        return held;
    }

    // The tracks of the idea stored in `file`, opened in a controller of
    // its own.
    std::vector<bool> TracksInFile(const juce::File& file, const juce::Uuid& uuid)
    {
        auto reader = Make(nullptr, false);
        std::vector<bool> held;
        OnMessageThread([&] {
            reader->StartupController();
            ASSERT_EQ(Ok, reader->CreateOrLoadModel(file.getFullPathName(), true, uuid, false));
            held = TracksHeld(*reader);
        });
        Destroy(reader);
        return held;
    }
};

TEST_F(ConflictCopy, TheCloudsCopyIsOfTheIdeaItNamedWhenTheUserOpensAnotherMeanwhile)
{
    ScriptedCloudSync cloud;
    auto controller = Started(cloud);
    const Saved b = NewIdea(*controller, 1);
    const Saved a = NewIdea(*controller, 1);
    AddUnsavedClip(*controller, 2);

    // The user opens B; inside that open, the cloud client asks for A's
    // conflict copy and waits for the gate the open holds.
    juce::WaitableEvent cloudWaits;
    TDControllerTestAccess::SetGateWaitHook(*controller, [&cloudWaits] { cloudWaits.signal(); });
    Result copied = -1;
    juce::File copy;
    std::thread cloudThread;
    std::atomic<bool> once{false};
    TDControllerTestAccess::SetBeforeClaimHook(*controller, [&] {
        if (once.exchange(true))
            return;
        cloudThread = std::thread([&] { copied = controller->DuplicateIdea(a.file, copy); });
        ASSERT_TRUE(cloudWaits.wait(60000));
    });
    Result opened = -1;
    OnMessageThread([&] { opened = controller->CreateOrLoadModel(b.file.getFullPathName(), true, b.uuid, false); });
    ASSERT_TRUE(cloudThread.joinable());
    cloudThread.join();
    TDControllerTestAccess::SetBeforeClaimHook(*controller, nullptr);
    TDControllerTestAccess::SetGateWaitHook(*controller, nullptr);
    Drain();
    OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
    Drain();

    ASSERT_EQ(Ok, opened);
    ASSERT_EQ(Ok, copied);
    // B is open as the user asked, and is still B.
    EXPECT_EQ(b.uuid, OpenUuid(*controller));
    EXPECT_EQ(b.file.getFullPathName(), controller->GetModelPath());
    EXPECT_EQ(b.uuid, UuidInFile(*controller, b.file));
    EXPECT_EQ((std::vector<bool>{true, false, false, false}), TracksHeld(*controller));
    // The copy is a new idea holding A with its edit.
    ASSERT_TRUE(copy.existsAsFile()) << copy.getFullPathName();
    const juce::Uuid copyUuid = UuidInFile(*controller, copy);
    EXPECT_FALSE(copyUuid.isNull());
    EXPECT_NE(a.uuid, copyUuid);
    EXPECT_NE(b.uuid, copyUuid);
    EXPECT_EQ((std::vector<bool>{true, false, true, false}), TracksInFile(copy, copyUuid));
    EXPECT_TRUE(controller->IsIdeaPendingSync(copyUuid));
    Destroy(controller);
}

TEST_F(ConflictCopy, ACopyAskedByTheCloudWhileTheUserRecordsKeepsTheTake)
{
    ScriptedCloudSync cloud;
    auto controller = Started(cloud);
    OnMessageThread([&] { controller->GetEngineController()->StartStreaming(); });
    const Saved a = NewIdea(*controller, 1);

    HostAudio host(*controller->GetEngineController());
    Result started = -1;
    OnMessageThread([&] { started = controller->StartRecording(1); });
    ASSERT_EQ(Ok, started);
    ASSERT_TRUE(host.WaitForBlocks(50));

    // The cloud client's conflict copy of the idea being recorded.
    Result copied = -1;
    juce::File copy;
    std::thread cloudThread([&] { copied = controller->DuplicateIdea(a.file, copy); });
    cloudThread.join();
    ASSERT_EQ(Ok, copied);
    // Its preview was rendered, elsewhere than through the open idea's engine.
    EXPECT_TRUE(copy.getSiblingFile("Audio").getChildFile(copy.getFileNameWithoutExtension() + ".wav").existsAsFile());

    // The take and the transport went on.
    EXPECT_TRUE(controller->IsRecording());
    EXPECT_EQ(ITransport::Running, controller->GetEngineController()->GetTransport()->GetState());
    ASSERT_TRUE(host.WaitForBlocks(50));
    Drain();
    EXPECT_TRUE(controller->IsRecording()) << "the copy was swapped in under the take";

    Result stopped = -1;
    OnMessageThread([&] { stopped = controller->StopRecording(1); });
    host.Stop();
    Drain();
    EXPECT_EQ(Ok, stopped);

    // The take is in the copy, which is the idea open, and is kept once saved.
    const juce::Uuid copyUuid(copy.getFileNameWithoutExtension());
    ASSERT_TRUE(copy.existsAsFile());
    EXPECT_EQ(copyUuid, OpenUuid(*controller));
    EXPECT_EQ(copy.getFullPathName(), controller->GetModelPath());
    EXPECT_FALSE(controller->IsTrackEmpty(1));
    Result saved = -1;
    OnMessageThread([&] { saved = controller->SaveModel(); });
    EXPECT_EQ(Ok, saved);
    Destroy(controller);
    EXPECT_EQ((std::vector<bool>{true, true, false, false}), TracksInFile(copy, copyUuid));
}

TEST_F(ConflictCopy, AnAutosaveThatMeetsANewerCloudCopyLeavesTheCopyOpen)
{
    HandOverCloud cloud;
    auto controller = Started(cloud);
    const Saved a = NewIdea(*controller, 1);
    const juce::MemoryBlock savedA = ReadBytes(a.file);
    AddUnsavedClip(*controller, 1);

    // The idea page shows: the idle pass only saves, and its save finds a
    // newer cloud copy of the idea.
    m_view.displayMode = 1;
    cloud.modifiedUuids = {a.uuid.toString()};
    cloud.syncAction = Conflict;
    // The copy's preview render is held once it holds the copy; anything
    // handing the copy to the cloud from the idle pass waits for that.
    g_previewRenameReleased.reset();
    g_previewRenameHeld.reset();
    g_holdPreviewRename.store(true);
    cloud.waitForPreview.store(true);

    Result pass = -1;
    OnMessageThread([&] { pass = controller->DoIdleProcessing(); });
    ASSERT_EQ(Ok, pass);
    ASSERT_TRUE(g_previewRenameHeld.wait(60000)) << "no preview of the copy was rendered";
    ASSERT_TRUE(TDControllerTestAccess::WaitForIdleThread(*controller));
    g_previewRenameReleased.signal();
    g_holdPreviewRename.store(false);
    cloud.waitForPreview.store(false);
    OnMessageThread([&] { controller->WaitForIdleProcessing(); });
    Drain();
    OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
    Drain();

    // The copy with the edit is open and selected; the file is left to the
    // cloud's version.
    const juce::Uuid open = OpenUuid(*controller);
    ASSERT_FALSE(open.isNull()) << "no idea is open";
    EXPECT_NE(a.uuid, open);
    EXPECT_EQ(open, m_view.selectedIdea);
    EXPECT_EQ((std::vector<bool>{true, true, false, false}), TracksHeld(*controller));
    EXPECT_TRUE(savedA == ReadBytes(a.file));
    EXPECT_TRUE(m_view.openBoxes.empty());
    Destroy(controller);
}

TEST_F(ConflictCopy, ADownloadAnnouncedDuringAMergeKeepsTheMergeAsACopy)
{
    ScriptedCloudSync cloud;
    auto controller = Started(cloud);
    const Saved a = NewIdea(*controller, 3);
    const juce::MemoryBlock savedA = ReadBytes(a.file);
    ASSERT_FALSE(controller->HasModelChanged());

    // The download of this idea is announced while the merge renders; its
    // answer waits for the gate the merge holds.
    juce::WaitableEvent answerWaits;
    TDControllerTestAccess::SetGateWaitHook(*controller, [&answerWaits] { answerWaits.signal(); });
    struct Listener : IEngine::BounceProgressListener
    {
        std::function<void()> onStart;
        std::atomic<bool> fired{false};
        void BounceStarted() override
        {
            if (!fired.exchange(true) && onStart)
                onStart();
        }
        void BounceStopped() override {}
        void BounceProgress(float) override {}
    } listener;
    std::atomic<bool> answerWaited{false};
    listener.onStart = [&] {
        (new IdeaSyncMessage(IdeaSyncMessage::DownloadBegins, controller.get(), a.uuid))->post();
        answerWaited.store(answerWaits.wait(60000));
    };
    controller->GetEngineController()->AddBounceProgressListener(&listener);
    Result merged = -1;
    {
        TDJuceFunctionThread worker("bounceWorker", [&] {
            merged = controller->BounceTracksToTrack({}, 0);
            return 0;
        });
        worker.startThread();
        ASSERT_TRUE(worker.waitForThreadToExit(60000));
    }
    controller->GetEngineController()->RemoveBounceProgressListener(&listener);
    Drain();
    TDControllerTestAccess::SetGateWaitHook(*controller, nullptr);
    OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
    Drain();

    EXPECT_EQ(Ok, merged);
    EXPECT_TRUE(answerWaited.load());
    EXPECT_EQ(1, cloud.GetSignalSyncBeginCalls()) << "the download was not released";
    // The merge lives on as a copy, open and selected; the file was left to
    // the download.
    const juce::Uuid open = OpenUuid(*controller);
    ASSERT_FALSE(open.isNull()) << "the merged idea was closed";
    EXPECT_NE(a.uuid, open);
    EXPECT_EQ(open, m_view.selectedIdea);
    EXPECT_EQ((std::vector<bool>{true, false, false, false}), TracksHeld(*controller));
    EXPECT_TRUE(savedA == ReadBytes(a.file));
    const juce::File copy(controller->GetModelPath());
    Destroy(controller);
    EXPECT_EQ((std::vector<bool>{true, false, false, false}), TracksInFile(copy, open));
}
} // namespace
} // namespace td::test
