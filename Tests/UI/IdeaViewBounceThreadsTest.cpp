// The bounce panel's worker against the message thread under
// ThreadSanitizer: progress and results cross threads only through the
// shared state, a model change from another thread, and a panel closed
// while its worker still renders.

#include "Support/IdeaViewFakeController.h"
#include "Support/UiTestSupport.h"
#include "UI/IdeaView/BounceComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace td::test::ui;

namespace
{
// An engine whose progress-listener list may be used from any thread.
class LockedEngine : public FakeEngine
{
public:
    void AddBounceProgressListener(BounceProgressListener* l) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_listeners.push_back(l);
    }
    void RemoveBounceProgressListener(BounceProgressListener* l) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), l), m_listeners.end());
        ++removals;
    }
    void Progress(float f)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto* l : m_listeners)
            l->BounceProgress(f);
    }
    std::atomic<int> removals{0};

private:
    std::mutex m_lock;
    std::vector<BounceProgressListener*> m_listeners;
};
} // namespace

TEST(IdeaViewBounceThreads, ResultsProgressAndModelChangesCrossThreadsSafely)
{
    LockedEngine engine;
    FakeController controller;
    controller.engine = &engine;
    controller.lengths = {{0, 100}, {1, 100}};
    const auto folder = juce::File::createTempFile("bounce_threads");
    folder.createDirectory();
    std::atomic<int> rendered{0};
    controller.bounceToFiles = [&](std::vector<int> tracks, std::vector<juce::File>& files) {
        for (int t : tracks)
        {
            engine.Progress(0.5f);
            files.push_back(folder.getChildFile("Idea - Track " + juce::String(t + 1) + ".wav"));
            files.back().replaceWithText("RIFF");
            ++rendered;
        }
        return td::Ok;
    };
    auto panel = OnUi([&] {
        auto p = std::make_unique<td::BounceComponent>();
        p->SetController(&controller);
        p->buttonClicked(&p->GetBounceButton());
        return p;
    });
    std::thread changes([&] {
        for (int i = 0; i < 20; ++i)
            controller.ModelChanged(true); // another thread changes the idea meanwhile
    });
    changes.join();
    ASSERT_TRUE(WaitFor([&] { return panel->GetState() == 0; }));
    OnUi([&] {
        EXPECT_EQ(rendered.load(), 2);
        panel.reset();
    });
    folder.deleteRecursively();
}

TEST(IdeaViewBounceThreads, APanelClosedDuringABounceIsNeverCalledAgain)
{
    LockedEngine engine;
    FakeController controller;
    controller.engine = &engine;
    controller.lengths = {{0, 100}};
    std::atomic<bool> started{false}, release{false}, finished{false};
    controller.bounceToFiles = [&](std::vector<int>, std::vector<juce::File>&) {
        started = true;
        for (int i = 0; i < 3000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        engine.Progress(1.0f); // the panel is gone by now
        finished = true;
        return td::Ok;
    };
    auto panel = OnUi([&] {
        auto p = std::make_unique<td::BounceComponent>();
        p->SetController(&controller);
        p->buttonClicked(&p->GetBounceButton());
        return p;
    });
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    OnUi([&] { panel.reset(); }); // waits a bounded time, then leaves the worker be
    EXPECT_FALSE(finished.load()) << "the closing window did not wait for the whole bounce";
    release = true;
    for (int i = 0; i < 1000 && engine.removals.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(engine.removals.load(), 1);
    // From here the worker touches only the state it shares with nobody
    // else; it is joined when the process ends.
    FlushMessages();
}
