// An idea whose preview this instance renders elsewhere (the cloud client's
// upload renders the preview of an idea that is not open, on its own
// thread) is only read by that render: the musician's open of it, or the
// reopen of a copy the controller keeps, waits for the render and opens the
// idea, never refuses it as in use by another instance.
//
// The interleaving is forced: the cloud client here renders the preview of
// the idea handed over to it when an idea closes, holds that render once it
// has the idea bound, and the controller's claim hook (inside the open, past
// its look at who holds the idea) lets the render go on.

#include "ControllerFixture.h"

#include "Controller/OpenIdeas.h"
#include "Core/TDJuceThread.h"
#include "Model/Idea.h"

#include <atomic>
#include <memory>

namespace td
{
class TDControllerTestAccess
{
public:
    static void SetBeforeClaimHook(TDController& controller, std::function<void()> hook)
    {
        controller.m_beforeClaimHook = std::move(hook);
    }
};
} // namespace td

namespace td::test
{
namespace
{
constexpr const char* kCloudRenderThread = "cloudRender";

// A cloud client that, once armed, renders the preview of the next idea
// handed over to it for upload (as its upload does for an idea not open) on
// a thread of its own, and answers once that render holds the idea. The
// render is held there until released.
class RenderingCloud : public ScriptedCloudSync
{
public:
    explicit RenderingCloud(juce::File ideas) : m_ideas(std::move(ideas))
    {
        TDController::SetPreviewRenderHook([this](const juce::File& document) {
            const juce::Thread* thread = juce::Thread::getCurrentThread();
            if (thread == nullptr || thread->getThreadName() != kCloudRenderThread)
                return; // the controller's own render of a copy goes on
            m_rendered = document;
            m_holdersWhileRendering.store(OpenIdeas::Holders(juce::Uuid(document.getFileNameWithoutExtension())));
            m_holding.signal();
            // Bounded so that a broken controller fails the test instead of hanging it.
            m_released.wait(60000);
        });
    }
    ~RenderingCloud() override
    {
        Release();
        Join();
        TDController::SetPreviewRenderHook(nullptr);
    }

    void Arm() { m_armed.store(true); }
    void Release() { m_released.signal(); }
    bool Join() { return m_thread == nullptr || m_thread->waitForThreadToExit(60000); }
    bool Rendered() const { return m_rendered != juce::File(); }
    juce::Uuid RenderedIdea() const { return juce::Uuid(m_rendered.getFileNameWithoutExtension()); }
    int HoldersWhileRendering() const { return m_holdersWhileRendering.load(); }
    Result RenderResult() const { return m_renderResult.load(); }

    Result SyncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, bool async, juce::int64 last) override
    {
        if (includeFiles && !uuid.isNull() && m_armed.exchange(false))
        {
            const juce::File document =
                m_ideas.getChildFile(uuid.toString()).getChildFile(uuid.toString() + ".td");
            m_thread = std::make_unique<TDJuceFunctionThread>(kCloudRenderThread, [this, document] {
                m_renderResult.store(ITDController::RenderPreviewForIdea(document));
                m_holding.signal(); // also when it could not render
                return 0;
            });
            m_thread->startThread();
            m_holding.wait(60000);
        }
        return ScriptedCloudSync::SyncIdeasWithCloud(uuid, includeFiles, async, last);
    }

private:
    juce::File m_ideas;
    std::atomic<bool> m_armed{false};
    juce::WaitableEvent m_holding{true};
    juce::WaitableEvent m_released{true};
    juce::File m_rendered; // written before m_holding is signalled
    std::atomic<int> m_holdersWhileRendering{-1};
    std::atomic<Result> m_renderResult{-1};
    std::unique_ptr<juce::Thread> m_thread;
};

class OpenMeetsARender : public ControllerTest
{
protected:
    struct Saved
    {
        juce::File file;
        juce::Uuid uuid;
    };

    // A started controller bound to the window, with `cloud`.
    std::unique_ptr<TDController> Started(ScriptedCloudSync& cloud)
    {
        std::unique_ptr<TDController> controller;
        CloudSyncFactory factory = [&cloud] { return std::make_unique<ScriptedCloudClient>(cloud); };
        OnMessageThread([&] {
            controller = std::make_unique<TDController>(nullptr, &m_view, factory);
            controller->StartupController();
            controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
        });
        return controller;
    }

    // A new idea with two seconds of tone on its first track, saved (and so
    // waiting for upload); it stays open.
    Saved NewIdea(TDController& controller)
    {
        const juce::File tone = WriteToneWav(m_scratch.GetChild("tone.wav"), 96000, 48000.0);
        Saved saved;
        OnMessageThread([&] {
            ASSERT_EQ(Ok, controller.NewModel(true));
            EXPECT_EQ(Ok, controller.AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
            ASSERT_EQ(Ok, controller.SaveModel());
            saved.file = juce::File(controller.GetModelPath());
            controller.GetIdeaUuid(saved.uuid);
        });
        return saved;
    }
};

// The two ways the musician met it: a brand-new idea made while another
// idea was open (which closes and hands that one over for upload) is
// deleted, and the other idea is opened again at once; and a save on the
// window's thread meets a newer cloud version, so the open idea is kept as a
// copy, closed (handing the copy over for upload) and opened again.
TEST_F(OpenMeetsARender, AnIdeaWhosePreviewTheCloudRendersOpensOnceTheRenderEnds)
{
    enum class Path
    {
        OpenAfterDeletingANewIdea,
        ReopenOfACopyKeptBySave
    };
    const struct
    {
        const char* what;
        Path path;
    } cases[] = {
        {"the musician opens the idea the cloud renders, after deleting a new idea", Path::OpenAfterDeletingANewIdea},
        {"the copy a save kept is opened again while the cloud renders it", Path::ReopenOfACopyKeptBySave},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RenderingCloud cloud(IdeasFolder());
        auto controller = Started(cloud);
        const Saved a = NewIdea(*controller);

        // Once the open has looked at who holds the idea, the cloud's render
        // goes on: it still holds the idea then.
        std::atomic<int> holdersAtClaim{-1};
        TDControllerTestAccess::SetBeforeClaimHook(*controller, [&] {
            if (cloud.Rendered() && holdersAtClaim.load() < 0)
                holdersAtClaim.store(OpenIdeas::Holders(cloud.RenderedIdea()));
            cloud.Release();
        });

        Result r = -1;
        juce::Uuid expected = juce::Uuid::null();
        if (c.path == Path::OpenAfterDeletingANewIdea)
        {
            // A new idea closes A and hands it to the cloud, which renders it.
            cloud.Arm();
            juce::Uuid fresh = juce::Uuid::null();
            OnMessageThread([&] {
                ASSERT_EQ(Ok, controller->NewModel(true));
                controller->GetIdeaUuid(fresh);
            });
            ASSERT_TRUE(cloud.Rendered()) << "the cloud did not render the idea handed over";
            ASSERT_EQ(a.uuid, cloud.RenderedIdea());
            // The new idea, never saved, is deleted: nothing is open.
            m_view.openBoxes.clear();
            OnMessageThread([&] {
                ASSERT_EQ(Ok, controller->DeleteIdea(fresh, false, false));
                ASSERT_EQ(1u, m_view.openBoxes.size());
                m_view.openBoxes.back()(1);
                m_view.openBoxes.clear();
            });
            ASSERT_TRUE(OpenUuid(*controller).isNull());
            // Opened from the IdeaSpace at once.
            OnMessageThread([&] { r = controller->CreateOrLoadModel(a.file.getFullPathName(), true, a.uuid, true); });
            expected = a.uuid;
        }
        else
        {
            // An edit, and a newer version of the idea on the cloud.
            const juce::File take = WriteToneWav(m_scratch.GetChild("take.wav"), 48000, 48000.0, 0.5f);
            OnMessageThread([&] {
                EXPECT_EQ(Ok, controller->AddTrackAudioClip(1, take.getFullPathName(), false, 0));
                controller->ModelChanged(true);
            });
            cloud.modifiedUuids = {a.uuid.toString()};
            cloud.syncAction = Conflict;
            cloud.Arm();
            OnMessageThread([&] { r = controller->SaveModel(); });
            ASSERT_TRUE(cloud.Rendered()) << "the cloud did not render the copy handed over";
            EXPECT_NE(a.uuid, cloud.RenderedIdea());
            expected = cloud.RenderedIdea();
        }
        cloud.Release();
        ASSERT_TRUE(cloud.Join());
        TDControllerTestAccess::SetBeforeClaimHook(*controller, nullptr);
        Drain();
        OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
        Drain();

        EXPECT_EQ(Ok, cloud.RenderResult());
        // The cloud's render held the idea (the controller's own render of a
        // copy may have held it too), and still did when the open had looked.
        EXPECT_GE(cloud.HoldersWhileRendering(), 1);
        EXPECT_EQ(1, holdersAtClaim.load()) << "the open did not meet the cloud's render";
        EXPECT_EQ(Ok, r);
        EXPECT_EQ(expected, OpenUuid(*controller)) << "the idea did not open";
        if (c.path == Path::ReopenOfACopyKeptBySave)
        {
            EXPECT_FALSE(controller->IsTrackEmpty(1)) << "the copy lost its edit";
            EXPECT_EQ(expected, m_view.selectedIdea);
        }
        EXPECT_EQ(1, OpenIdeas::Holders(expected)) << "the idea is held by more than the open controller";
        Destroy(controller);
        EXPECT_EQ(0, OpenIdeas::Holders(expected));
    }
}
} // namespace
} // namespace td::test
