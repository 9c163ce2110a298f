// The bounce and merge panel: workers, results back on the message thread,
// failures that do not look like success, early returns that do not leave
// the panel stuck, dragging only existing files, and closing mid-bounce.

#include "Support/IdeaViewFakeController.h"
#include "Support/UiTestSupport.h"
#include "UI/IdeaView/BounceComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace td::test::ui;

namespace
{
// Fixture wiring a FakeController to a FakeEngine, with a fake bounceToFiles that records each
// track list it is asked for, tells every engine bounce listener the bounce started, writes one
// file per track, reports full progress after each file and returns Ok.
class IdeaViewBounce : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        controller.engine = &engine;
        // createTempFile only picks a fresh name; createDirectory turns it into a folder, which
        // TearDown deletes with everything in it.
        folder = juce::File::createTempFile("bounce");
        folder.createDirectory();
        controller.bounceToFiles = [this](std::vector<int> tracks, std::vector<juce::File>& files) {
            calls.push_back(tracks);
            for (auto* l : engine.bounceListeners)
                l->BounceStarted();
            // An empty track list stands for the whole idea: index −1 makes a single "Idea.wav".
            if (tracks.empty())
                tracks.push_back(-1);
            for (int t : tracks)
            {
                // Track indices are named from one: track 0 becomes "Idea - Track 1.wav", track 2
                // becomes "Idea - Track 3.wav".
                auto f = folder.getChildFile(t < 0 ? "Idea.wav" : "Idea - Track " + juce::String(t + 1) + ".wav");
                // The content only has to exist on disk, since the drag icon refuses files that
                // are missing.
                f.replaceWithText("RIFF");
                files.push_back(f);
                for (auto* l : engine.bounceListeners)
                    l->BounceProgress(1.0f);
            }
            return td::Ok;
        };
    }
    void TearDown() override
    {
        folder.deleteRecursively();
        UiTest::TearDown();
    }
    // Calls the panel's buttonClicked directly, with no mouse event, so the test does not depend
    // on the button's bounds.
    void Press(td::BounceComponent& panel, juce::Button& b) { panel.buttonClicked(&b); }
    void Finish(td::BounceComponent& panel)
    {
        // Waits a bounded time for the worker thread, then flushes the message queue so the
        // results it posted reach the panel.
        ASSERT_TRUE(panel.WaitForWorker(5000));
        FlushMessages();
    }

    FakeEngine engine;
    FakeController controller;
    juce::File folder;
    std::vector<std::vector<int>> calls;
};
} // namespace

TEST_F(IdeaViewBounce, BouncesTracksWithAudioAndOffersTheirFilesUntilTheIdeaChanges)
{
    // Tracks 0 and 2 have audio and track 1 is absent, so only 0 and 2 are bounced, into files
    // named Track 1 and Track 3.
    controller.lengths = {{0, 4410}, {2, 100}};
    auto panel = OnUi([&] {
        auto p = std::make_unique<td::BounceComponent>();
        p->setBounds(0, 0, 500, 400);
        p->SetController(&controller);
        return p;
    });
    OnUi([&] {
        Press(*panel, panel->GetBounceButton());
        // State 1 is a bounce in progress; these tests use 2 for a merge and 0 for idle.
        EXPECT_EQ(panel->GetState(), 1);
        EXPECT_TRUE(panel->GetProgressBar().isVisible());
        EXPECT_FALSE(panel->GetBounceButton().isVisible());
        // A second request while busy must be dropped: calls still holds a single entry
        // afterwards.
        Press(*panel, panel->GetMergeButton()); // busy: ignored
    });
    Finish(*panel);
    OnUi([&] {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], (std::vector<int>{0, 2}));
        // Bouncing to files must never call the merge path that bounces to a track.
        EXPECT_EQ(controller.bounceToTrackCalls.load(), 0);
        EXPECT_EQ(panel->GetState(), 0);
        EXPECT_FALSE(panel->GetProgressBar().isVisible());
        EXPECT_TRUE(panel->GetDragIcon().isVisible());
        EXPECT_EQ(panel->GetDragHint().getText(), td::BounceComponent::kDragHintText);
        ASSERT_EQ(panel->GetDragIcon().m_files.size(), 2u);
        EXPECT_TRUE(panel->GetDragIcon().m_files[0].getFileName().endsWith(" - Track 1.wav"));
        EXPECT_TRUE(panel->GetDragIcon().m_files[1].getFileName().endsWith(" - Track 3.wav"));
        EXPECT_FLOAT_EQ(panel->GetProgressBar().GetFraction(), 1.0f);
        // After the bounce the panel must have removed its progress listener from the engine.
        EXPECT_TRUE(engine.bounceListeners.empty());
    });
    // A new take: "Bounce to Files" comes back.
    controller.ModelChanged(true);
    FlushMessages();
    OnUi([&] {
        EXPECT_TRUE(panel->GetBounceButton().isVisible());
        EXPECT_FALSE(panel->GetDragIcon().isVisible());
        panel.reset();
    });
    // Once the panel is destroyed, the controller must hold no model listener from it.
    EXPECT_TRUE(controller.modelListeners.empty());
}

TEST_F(IdeaViewBounce, ARefusedOrEmptyBounceBringsTheButtonBackAndSaysSo)
{
    struct Case { const char* name; td::Result result; bool files; };
    // A refusal with no files, an Ok that produced no files, and a failure after writing one file
    // must all end the same way: idle, the failure text, and no drag icon.
    for (const auto& c : std::vector<Case>{{"refused", td::WrongState, false}, {"no files", td::Ok, false},
                                           {"failed after a file", td::Failed, true}})
    {
        // Reassigned for each case; it captures c by reference, and c stays alive for the whole
        // iteration.
        controller.bounceToFiles = [&](std::vector<int>, std::vector<juce::File>& files) {
            if (c.files)
            {
                files.push_back(folder.getChildFile("part.wav"));
                files.back().replaceWithText("x");
            }
            return c.result;
        };
        auto panel = OnUi([&] {
            auto p = std::make_unique<td::BounceComponent>();
            p->SetController(&controller);
            p->buttonClicked(&p->GetBounceButton());
            return p;
        });
        Finish(*panel);
        OnUi([&] {
            EXPECT_EQ(panel->GetState(), 0) << c.name;
            EXPECT_TRUE(panel->GetBounceButton().isVisible()) << c.name;
            EXPECT_FALSE(panel->GetDragIcon().isVisible()) << c.name;
            EXPECT_FALSE(panel->GetProgressBar().isVisible()) << c.name;
            EXPECT_EQ(panel->GetDragHint().getText(), td::BounceComponent::kFailedText) << c.name;
            // The user can try again at once.
            panel->buttonClicked(&panel->GetBounceButton());
            // The retry starts at once (state 1); the Finish below waits for it so the panel is
            // not destroyed while a worker runs.
            EXPECT_EQ(panel->GetState(), 1) << c.name;
        });
        Finish(*panel);
        OnUi([&] { panel.reset(); });
    }
}

TEST_F(IdeaViewBounce, AWorkerThatReturnsEarlyLeavesThePanelIdle)
{
    controller.lengths = {{0, 100}};
    auto panel = OnUi([&] {
        auto p = std::make_unique<td::BounceComponent>();
        p->SetController(&controller);
        p->buttonClicked(&p->GetBounceButton());
        return p;
    });
    Finish(*panel);
    // Same idea, bounced already: the next worker returns at once. (Forced
    // here: the panel hides its button after a bounce.)
    OnUi([&] {
        panel->GetBounceButton().setVisible(true);
        // The idea has not changed since the first bounce, so this worker must return without
        // calling bounceToFiles again.
        panel->buttonClicked(&panel->GetBounceButton());
    });
    Finish(*panel);
    OnUi([&] {
        // Still one recorded call: the second worker returned early and must still leave the panel
        // idle with the progress bar hidden.
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_EQ(panel->GetState(), 0);
        EXPECT_FALSE(panel->GetProgressBar().isVisible());
        panel->buttonClicked(&panel->GetMergeButton());
        ASSERT_TRUE(controller.lastMessageBoxCallback != nullptr);
        // Answer 1 to the merge question means yes; the merge starting (state 2) shows the early
        // return left nothing stuck.
        controller.lastMessageBoxCallback(1);
        EXPECT_EQ(panel->GetState(), 2) << "not stuck: a merge can start";
    });
    Finish(*panel);
    OnUi([&] {
        EXPECT_EQ(panel->GetState(), 0);
        EXPECT_TRUE(panel->GetMergeButton().isVisible());
        panel.reset();
    });
}

TEST_F(IdeaViewBounce, TheDragStartsOnlyWithFilesThatExistAndOncePerGesture)
{
    OnUi([&] {
        td::BounceComponent panel;
        auto& icon = panel.GetDragIcon();
        std::vector<juce::StringArray> drags;
        // Records each drag instead of starting a real one, returning true for a started drag.
        icon.m_startDrag = [&](const juce::StringArray& paths) {
            drags.push_back(paths);
            return true;
        };
        icon.setBounds(0, 0, 50, 50);
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent e(source, {10.0f, 10.0f}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &icon, &icon,
                                 juce::Time::getCurrentTime(), {5.0f, 5.0f}, juce::Time::getCurrentTime(), 1, false);
        // With no files a drag must not start; with one of two files missing, it must not start
        // either.
        icon.mouseDrag(e); // no files
        auto a = folder.getChildFile("a.wav");
        a.replaceWithText("x");
        icon.m_files = {a, folder.getChildFile("missing.wav")};
        icon.mouseDrag(e); // one is missing
        EXPECT_TRUE(drags.empty());
        icon.m_files = {a};
        icon.mouseDrag(e);
        // A second drag event in the same gesture must not start another drag.
        icon.mouseDrag(e);
        ASSERT_EQ(drags.size(), 1u);
        EXPECT_EQ(drags[0][0], a.getFullPathName());
        // mouseUp ends the gesture, so the next drag event may start a new drag.
        icon.mouseUp(e);
        icon.mouseDrag(e);
        EXPECT_EQ(drags.size(), 2u);
    });
}

TEST_F(IdeaViewBounce, ClosingDuringABounceNeitherBlocksWithoutBoundNorCallsTheGonePanel)
{
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    controller.lengths = {{0, 100}};
    // Blocks for at most 3000 × 10 ms = 30 s unless the test releases it, then reports progress to
    // whatever listeners remain.
    controller.bounceToFiles = [&](std::vector<int>, std::vector<juce::File>& files) {
        started = true;
        // Renders until the test lets it go (or a generous cap).
        for (int i = 0; i < 3000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (auto* l : engine.bounceListeners)
            l->BounceProgress(0.5f); // after the panel is gone
        files.push_back(folder.getChildFile("late.wav"));
        finished = true;
        return td::Ok;
    };
    auto panel = OnUi([&] {
        auto p = std::make_unique<td::BounceComponent>();
        p->SetController(&controller);
        p->buttonClicked(&p->GetBounceButton());
        return p;
    });
    // Waits up to 500 × 2 ms = 1 s for the worker to enter bounceToFiles before closing the panel.
    for (int i = 0; i < 500 && !started; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(started.load());
    // Destroying the panel while the worker is still blocked must return before the worker ends,
    // so finished is still false.
    OnUi([&] { panel.reset(); });
    EXPECT_FALSE(finished.load()) << "the closing window did not wait for the whole bounce";
    release = true;
    // The worker finishes on its own and reports to nobody.
    for (int i = 0; i < 500 && !engine.bounceListeners.empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(engine.bounceListeners.empty());
    FlushMessages();
}

// "Merge Tracks" is destructive: it asks first, saying what it does, and
// merges only on yes.
TEST_F(IdeaViewBounce, MergeAsksFirstAndSaysWhatItDoes)
{
    // Two tracks with audio, so the question names track 1 as the one the others merge into.
    controller.lengths = {{0, 4410}, {1, 4410}};
    auto panel = OnUi([&] {
        auto p = std::make_unique<td::BounceComponent>();
        p->setBounds(0, 0, 500, 400);
        p->SetController(&controller);
        return p;
    });
    // 0 answers No and 1 answers Yes; bounceToTrackCalls counts across both rounds, so it is 0
    // after No and 1 after Yes.
    for (const int answer : {0, 1})
    {
        SCOPED_TRACE(answer == 0 ? "No" : "Yes");
        OnUi([&] {
            controller.messageBoxes.clear();
            controller.lastMessageBoxCallback = nullptr;
            Press(*panel, panel->GetMergeButton());
            // Pressing Merge only asks: the panel stays idle until the question is answered.
            EXPECT_EQ(panel->GetState(), 0) << "merged before the answer";
            ASSERT_EQ(controller.messageBoxes.size(), 1u);
            EXPECT_EQ(std::get<0>(controller.messageBoxes[0]), int(td::ITDController::YesNo));
            const auto& text = std::get<1>(controller.messageBoxes[0]);
            // The question must name the target track and say the other tracks are emptied and
            // cannot be brought back.
            EXPECT_TRUE(text.contains("track 1") && text.contains("emptied") && text.contains("cannot be brought back"))
                << text;
            ASSERT_TRUE(controller.lastMessageBoxCallback != nullptr);
            controller.lastMessageBoxCallback(answer);
            // Only a yes starts the merge (state 2); a no leaves the panel idle.
            EXPECT_EQ(panel->GetState(), answer == 0 ? 0 : 2);
        });
        Finish(*panel);
        EXPECT_EQ(controller.bounceToTrackCalls.load(), answer);
    }
    OnUi([&] { panel.reset(); });
}
