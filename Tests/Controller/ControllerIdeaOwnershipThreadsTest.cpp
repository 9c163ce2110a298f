// Work that lets go of the open idea for a while and comes back to it: a
// save that waits for the cloud, and bounces and merges on the bounce
// panel's worker. Another idea opened, or the idea closed, meanwhile is
// never written over, merged into or lost.
//
// Whether the save still has its idea must not depend on where the next
// document happens to be allocated. This binary therefore replaces the
// global operator new with one that can hand a chosen freed block to the
// next allocation of the same size: the test makes the newly opened idea's
// document take the closed one's memory, as a release build usually does.
// ThreadSanitizer's runtime owns operator new and cannot be replaced: there
// the interleaving is the same, only the reuse is left to chance.

#include "ControllerFixture.h"

#include "Controller/ControllerMessages.h"
#include "Core/TDJuceThread.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TD_CANNOT_REPLACE_NEW 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(TD_CANNOT_REPLACE_NEW)
#define TD_CANNOT_REPLACE_NEW 1
#endif

namespace
{
#if TD_CANNOT_REPLACE_NEW
constexpr bool kReuseIsForced = false;
#else
constexpr bool kReuseIsForced = true;
#endif

// The block to keep when it is freed, and the kept block with its size.
std::atomic<void*> g_keepWhenFreed{nullptr};
std::atomic<void*> g_kept{nullptr};
std::atomic<std::size_t> g_keptSize{0};

#if !TD_CANNOT_REPLACE_NEW
void* allocate(std::size_t size, std::size_t alignment)
{
    if (alignment <= alignof(std::max_align_t))
    {
        void* kept = g_kept.load(std::memory_order_acquire);
        if (kept != nullptr && size == g_keptSize.load(std::memory_order_acquire)
            && g_kept.compare_exchange_strong(kept, nullptr))
            return kept;
    }
    if (size == 0)
        size = 1;
    if (alignment > alignof(std::max_align_t))
        return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    return std::malloc(size);
}

void release(void* p) noexcept
{
    if (p == nullptr)
        return;
    void* expected = p;
    if (g_keepWhenFreed.load(std::memory_order_acquire) == p && g_keepWhenFreed.compare_exchange_strong(expected, nullptr))
    {
        g_kept.store(p, std::memory_order_release);
        return;
    }
    std::free(p);
}
#endif
} // namespace

#if !TD_CANNOT_REPLACE_NEW
void* operator new(std::size_t size)
{
    if (void* p = allocate(size, 0))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    if (void* p = allocate(size, 0))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t al)
{
    if (void* p = allocate(size, static_cast<std::size_t>(al)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al)
{
    if (void* p = allocate(size, static_cast<std::size_t>(al)))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
#endif

namespace td
{
// Lets the tests see when a thread starts waiting for the idea gate.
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
// A cloud whose wait for a sync blocks the first caller off the message
// thread (the idle pass's save) until the test releases it.
class HeldCloud : public ScriptedCloudSync
{
public:
    std::atomic<bool> hold{false};
    juce::WaitableEvent entered;
    juce::WaitableEvent released;

    bool WaitForSyncCompletion(juce::Uuid uuid, int timeoutMs) override
    {
        bool expected = true;
        if (!IsMessageThreadNow() && hold.compare_exchange_strong(expected, false))
        {
            entered.signal();
            // Bounded so that a broken controller fails the test instead of hanging it.
            released.wait(30000);
        }
        return ScriptedCloudSync::WaitForSyncCompletion(uuid, timeoutMs);
    }

private:
    static bool IsMessageThreadNow()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->isThisTheMessageThread();
    }
};

juce::Uuid UuidInFile(TDController& controller, const juce::String& path)
{
    juce::String json;
    if (TDDocument::LoadIdeaAttributesJSONString(&controller, juce::File(path), json) != Ok)
        return juce::Uuid::null();
    return juce::Uuid(juce::JSON::parse(json).getProperty("UUID", "").toString());
}

class Ownership : public ControllerTest
{
protected:
    struct Saved
    {
        juce::String path;
        juce::Uuid uuid;
    };

    // Makes a new idea of four tracks in `controller` (closing the open one),
    // with a tone on the first `tones` tracks, saved.
    Saved NewIdea(TDController& controller, int tones)
    {
        const juce::File tone = WriteToneWav(m_scratch.GetChild("tone.wav"), 4800, 48000.0);
        Saved saved;
        OnMessageThread([&] {
            ASSERT_EQ(Ok, controller.NewModel(true));
            for (int track = 0; track < tones; ++track)
                EXPECT_EQ(Ok, controller.AddTrackAudioClip(track, tone.getFullPathName(), true, 0));
            ASSERT_EQ(Ok, controller.SaveModel());
            saved.path = controller.GetModelPath();
            controller.GetIdeaUuid(saved.uuid);
        });
        return saved;
    }

    static std::vector<bool> TracksHeld(TDController& controller)
    {
        std::vector<bool> held;
        for (int i = 0; i < controller.GetTrackCount(); ++i)
            held.push_back(!controller.IsTrackEmpty(i));
        return held;
    }
};

TEST_F(Ownership, ASaveThatWaitedForTheCloudNeverWritesTheIdeaOpenedMeanwhile)
{
    HeldCloud cloud;
    std::unique_ptr<TDController> controller;
    CloudSyncFactory factory = [&cloud] { return std::make_unique<ScriptedCloudClient>(cloud); };
    OnMessageThread([&] {
        controller = std::make_unique<TDController>(nullptr, &m_view, factory);
        controller->StartupController();
        controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
    });
    const Saved b = NewIdea(*controller, 1);
    const Saved a = NewIdea(*controller, 2);
    ASSERT_NE(a.path, b.path);
    const juce::MemoryBlock bytesOfB = ReadBytes(juce::File(b.path));

    // A changed; the idea page shows, so the idle pass only saves. Its save
    // waits inside the cloud's question.
    m_view.displayMode = 1;
    OnMessageThread([&] { controller->ModelChanged(true); });
    cloud.hold.store(true);
    Result pass = -1;
    OnMessageThread([&] { pass = controller->DoIdleProcessing(); });
    ASSERT_EQ(Ok, pass);
    ASSERT_TRUE(cloud.entered.wait(30000));

    // Meanwhile the user opens B, whose document takes A's freed memory.
    void* memoryOfA = controller->GetDocument();
    g_keptSize.store(sizeof(TDDocument));
    g_keepWhenFreed.store(memoryOfA);
    Result opened = -1;
    OnMessageThread([&] { opened = controller->CreateOrLoadModel(b.path, true, b.uuid, false); });
    ASSERT_EQ(Ok, opened);
    if (kReuseIsForced)
        ASSERT_EQ(memoryOfA, static_cast<void*>(controller->GetDocument())) << "the address was not reused";
    const juce::MemoryBlock savedA = ReadBytes(juce::File(a.path));

    cloud.released.signal();
    OnMessageThread([&] { controller->WaitForIdleProcessing(); });

    // The pass found its idea closed: neither file changed, and each still
    // holds its own idea.
    EXPECT_EQ(b.path, controller->GetModelPath());
    EXPECT_TRUE(savedA == ReadBytes(juce::File(a.path)));
    EXPECT_TRUE(bytesOfB == ReadBytes(juce::File(b.path)));
    EXPECT_EQ(a.uuid, UuidInFile(*controller, a.path));
    EXPECT_EQ(b.uuid, UuidInFile(*controller, b.path));
    const juce::File cache(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
    const juce::var summaryOfA =
        juce::JSON::parse(cache.getChildFile(juce::File(a.path).getFileNameWithoutExtension() + ".json"));
    EXPECT_EQ(a.uuid, juce::Uuid(summaryOfA.getProperty("UUID", "").toString()));

    g_keepWhenFreed.store(nullptr);
    Destroy(controller);
}

// What the user does to the open idea while a bounce or merge renders, and
// where: on the message thread (posted when the render starts) or, by a
// listener of the render, on the worker itself.
enum class During
{
    OpenOtherIdea,
    CloseIdea,
    DeleteIdea,
    OpenOtherIdeaOnWorker,
};

TEST_F(Ownership, AMergeOrBounceKeepsItsIdeaUntilItEnds)
{
    struct Case
    {
        const char* name;
        bool merge;
        During during;
    };
    const Case cases[] = {
        {"merge, B opened", true, During::OpenOtherIdea},
        {"merge, A closed", true, During::CloseIdea},
        {"merge, A deleted", true, During::DeleteIdea},
        {"merge, B opened on the worker", true, During::OpenOtherIdeaOnWorker},
        {"bounce to files, B opened", false, During::OpenOtherIdea},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto controller = Make(&m_view, false);
        OnMessageThread([&] {
            controller->StartupController();
            controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
        });
        const Saved b = NewIdea(*controller, 4);
        const Saved a = NewIdea(*controller, 3);
        const std::vector<bool> allOfB{true, true, true, true};

        // The swap waits for the gate: the render is told so and goes on.
        juce::WaitableEvent swapWaits;
        TDControllerTestAccess::SetGateWaitHook(*controller, [&swapWaits] { swapWaits.signal(); });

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

        std::atomic<bool> swapWasWaiting{false};
        Result onWorker = -1;
        juce::WaitableEvent actionDone;
        listener.onStart = [&] {
            if (c.during == During::OpenOtherIdeaOnWorker)
            {
                onWorker = controller->CreateOrLoadModel(b.path, true, b.uuid, false);
                return;
            }
            juce::MessageManager::callAsync([&] {
                if (c.during == During::OpenOtherIdea)
                    EXPECT_EQ(Ok, controller->CreateOrLoadModel(b.path, true, b.uuid, false));
                else if (c.during == During::CloseIdea)
                    EXPECT_EQ(Ok, controller->UnloadModel());
                else
                {
                    // Asked, and agreed to at once.
                    controller->DeleteIdea(a.uuid, true, false);
                    if (!m_view.openBoxes.empty())
                    {
                        auto answer = m_view.openBoxes.back();
                        m_view.openBoxes.clear();
                        answer(1);
                    }
                }
                actionDone.signal();
            });
            swapWasWaiting.store(swapWaits.wait(30000));
        };
        controller->GetEngineController()->AddBounceProgressListener(&listener);

        Result r = -1;
        std::vector<juce::File> files;
        {
            TDJuceFunctionThread worker("bounceWorker", [&] {
                r = c.merge ? controller->BounceTracksToTrack({}, 0) : controller->BounceTracksToFiles({}, files);
                return 0;
            });
            worker.startThread();
            ASSERT_TRUE(worker.waitForThreadToExit(60000));
        }
        controller->GetEngineController()->RemoveBounceProgressListener(&listener);
        EXPECT_TRUE(listener.fired.load());
        if (c.during != During::OpenOtherIdeaOnWorker)
        {
            EXPECT_TRUE(swapWasWaiting.load());
            ASSERT_TRUE(actionDone.wait(30000));
        }
        Drain();
        EXPECT_EQ(Ok, r);
        if (!c.merge)
        {
            ASSERT_EQ(1u, files.size());
            EXPECT_EQ(juce::File(a.path).getParentDirectory(), files[0].getParentDirectory().getParentDirectory());
        }
        TDControllerTestAccess::SetGateWaitHook(*controller, nullptr);

        // B is whole, wherever it is.
        if (c.during == During::OpenOtherIdea)
        {
            EXPECT_EQ(b.path, controller->GetModelPath());
            EXPECT_EQ(allOfB, TracksHeld(*controller));
        }
        else if (c.during == During::OpenOtherIdeaOnWorker)
        {
            EXPECT_EQ(Refused, onWorker);
            EXPECT_EQ(a.path, controller->GetModelPath());
        }
        if (c.during == During::DeleteIdea)
        {
            EXPECT_FALSE(juce::File(a.path).exists());
            EXPECT_FALSE(controller->IsIdeaLoaded(a.uuid));
        }
        else
        {
            // A got the merge (or stayed as it was for a bounce), and it was saved.
            OnMessageThread([&] {
                if (controller->GetModelPath() != a.path)
                    ASSERT_EQ(Ok, controller->CreateOrLoadModel(a.path, true, a.uuid, false));
            });
            const std::vector<bool> expected =
                c.merge ? std::vector<bool>{true, false, false, false} : std::vector<bool>{true, true, true, false};
            EXPECT_EQ(expected, TracksHeld(*controller));
        }
        OnMessageThread([&] { ASSERT_EQ(Ok, controller->CreateOrLoadModel(b.path, true, b.uuid, false)); });
        EXPECT_EQ(allOfB, TracksHeld(*controller));
        Destroy(controller);
    }
}
} // namespace
} // namespace td::test
