// A download begins while a bounce or merge holds the idea gate on the
// bounce panel's worker. The message thread never waits for the gate: it
// goes on delivering messages, and the download is answered once the
// operation has ended, as if it had begun then (the open idea's edits made
// by the merge are kept as a copy; an idea open and unchanged is closed for
// the download; another idea's download is simply released).
//
// The interleaving is forced: the operation announces the download from
// inside the gate and waits until the answer has been left for later (the
// controller's gate-wait hook tells so), then posts a message of its own and
// waits for the message thread to deliver it.

#include "ControllerFixture.h"

#include "Controller/ControllerMessages.h"
#include "Core/TDJuceThread.h"
#include "Engine/IEngine.h"

#include <atomic>
#include <functional>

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
};
} // namespace td

namespace td::test
{
namespace
{
// Runs `onStart` once, on the operation's thread, when the engine starts
// bouncing (inside the idea gate).
struct OnBounceStart : IEngine::BounceProgressListener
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
};

class DownloadBegin : public ControllerTest
{
protected:
    // A started controller bound to the window with `cloud`, holding a new
    // saved idea of four tracks with tone on the first two.
    std::unique_ptr<TDController> StartedWithIdea(ScriptedCloudSync& cloud, juce::Uuid& idea)
    {
        std::unique_ptr<TDController> controller;
        CloudSyncFactory factory = [&cloud] { return std::make_unique<ScriptedCloudClient>(cloud); };
        const juce::File tone = WriteToneWav(m_scratch.GetChild("tone.wav"), 96000, 48000.0);
        OnMessageThread([&] {
            controller = std::make_unique<TDController>(nullptr, &m_view, factory);
            controller->StartupController();
            controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
            ASSERT_EQ(Ok, controller->NewModel(true));
            for (int track = 0; track < 2; ++track)
                EXPECT_EQ(Ok, controller->AddTrackAudioClip(track, tone.getFullPathName(), false, 0));
            ASSERT_EQ(Ok, controller->SaveModel());
            controller->GetIdeaUuid(idea);
        });
        return controller;
    }
};

TEST_F(DownloadBegin, TheMessageThreadGoesOnDuringABounceAndTheDownloadIsAnsweredOnceItEnds)
{
    struct Case
    {
        const char* name;
        bool merge;         // a merge into track 1 (changes the idea), or a bounce to files
        bool ofTheOpenIdea; // the download is of the idea open, or of another
        bool gaveUp = false; // the download's stage gives up during the operation
    };
    for (const Case& c : {Case{"a merge, another idea downloads", true, false},
                          Case{"a merge, the open idea downloads", true, true},
                          Case{"a bounce to files, the open idea downloads", false, true},
                          Case{"a merge, the open idea's download gives up meanwhile", true, true, true},
                          Case{"a bounce to files, the open idea's download gives up meanwhile", false, true, true}})
    {
        SCOPED_TRACE(c.name);
        m_view.Clear();
        ScriptedCloudSync cloud;
        juce::Uuid idea;
        auto controller = StartedWithIdea(cloud, idea);
        ASSERT_FALSE(idea.isNull());
        const juce::Uuid downloaded = c.ofTheOpenIdea ? idea : juce::Uuid();
        constexpr juce::uint64 kToken = 41;

        juce::WaitableEvent answerLeft;
        TDControllerTestAccess::SetGateWaitHook(*controller, [&answerLeft] { answerLeft.signal(); });
        juce::WaitableEvent delivered;
        std::atomic<bool> answerWasLeft{false};
        std::atomic<bool> messageDelivered{false};
        std::atomic<int> answersDuringOperation{-1};
        OnBounceStart listener;
        listener.onStart = [&] {
            // Inside the gate: the cloud client reports a download begin.
            controller->OnIdeaSyncBegin(downloaded, ITDController::Download, kToken);
            answerWasLeft.store(answerLeft.wait(60000));
            if (c.gaveUp)
                cloud.awaitingSyncBegin.store(false);
            // The message thread is free: a message posted now is delivered
            // while the operation still holds the gate. (Bounded so that a
            // message thread waiting for the gate fails the test instead of
            // hanging it.)
            juce::MessageManager::callAsync([&delivered] { delivered.signal(); });
            messageDelivered.store(delivered.wait(20000));
            answersDuringOperation.store(cloud.GetSignalSyncBeginCalls());
        };
        controller->GetEngineController()->AddBounceProgressListener(&listener);
        Result done = -1;
        {
            TDJuceFunctionThread worker("bounceWorker", [&] {
                if (c.merge)
                {
                    done = controller->BounceTracksToTrack({0, 1}, 0);
                }
                else
                {
                    std::vector<juce::File> files;
                    done = controller->BounceTracksToFiles({}, files);
                }
                return 0;
            });
            worker.startThread();
            ASSERT_TRUE(worker.waitForThreadToExit(120000));
        }
        controller->GetEngineController()->RemoveBounceProgressListener(&listener);
        Drain();
        TDControllerTestAccess::SetGateWaitHook(*controller, nullptr);
        OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
        Drain();

        EXPECT_EQ(Ok, done);
        EXPECT_TRUE(listener.fired.load());
        EXPECT_TRUE(answerWasLeft.load()) << "the answer did not wait for the gate";
        EXPECT_TRUE(messageDelivered.load()) << "the message thread waited for the operation";
        EXPECT_EQ(0, answersDuringOperation.load()) << "the download was answered inside the operation";
        const juce::Uuid open = OpenUuid(*controller);
        if (c.gaveUp)
        {
            // No download comes: the open idea stays as it is, the merge's
            // result in it, neither copied nor closed.
            EXPECT_TRUE(cloud.GetSyncBeginAnswers().empty());
            EXPECT_EQ(0, m_view.Count("StartIdeaSync"));
            EXPECT_EQ(idea, open);
            Destroy(controller);
            continue;
        }
        // Answered once, naming its begin, after the operation.
        EXPECT_EQ((std::vector<juce::uint64>{kToken}), cloud.GetSyncBeginAnswers());
        EXPECT_EQ(1, m_view.Count("StartIdeaSync"));

        if (!c.ofTheOpenIdea)
        {
            EXPECT_EQ(idea, open) << "another idea's download changed the open idea";
        }
        else if (c.merge)
        {
            // The merge's result lives on as a copy, open and selected.
            EXPECT_FALSE(open.isNull());
            EXPECT_NE(idea, open);
            EXPECT_EQ(open, m_view.selectedIdea);
        }
        else
        {
            // Unchanged, and replaced by the download: closed for it, a
            // placeholder of no tracks standing for it until it ends.
            EXPECT_EQ(idea, open);
            EXPECT_EQ(0, controller->GetTrackCount());
        }
        Destroy(controller);
    }
}
} // namespace
} // namespace td::test
