// Start-up, shutdown, window binding, pages, notices and the open-idea set.

#include "ControllerFixture.h"

#include "Controller/OpenIdeas.h"
#include "Core/DebugLog.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"

#include <thread>

namespace td::test
{
namespace
{
using Lifecycle = ControllerTest;

// Each test builds a controller with Make or MakeWithIdea, runs its calls on the message thread
// through OnMessageThread, lets posted work finish with Drain, then checks what a fake view
// recorded, what the fake cloud m_cloud was asked, or shared state, and ends it with Destroy. The
// state that outlives one controller (the IAppConfig singleton, the file logger, and the static
// counts in OpenIdeas) is what several tests check for being released only when the last
// controller goes. The notice tests show the order rule: what is told while no view is attached is
// kept, then shown in order by the next view or logged when the controller goes unseen.
TEST_F(Lifecycle, StartupAnswersByTheCloudsReply)
{
    // One row per cloud reply: the result start-up must return, the page the view ends on, whether
    // the session key survives, and whether a library sync pass began.
    struct Case
    {
        Result cloud;
        Result expected;
        int page;
        bool keyKept;
        bool librarySync; // a library sync pass was started
    };
    // NotFound is treated like Ok: result Ok, page 0, a sync started. Refused and NotLoggedIn both
    // land on page 3, but only NotLoggedIn clears the key. Unavailable keeps page 0 and the key
    // yet starts no sync.
    const Case cases[] = {
        {Ok, Ok, 0, true, true},
        {NotFound, Ok, 0, true, true},
        {Refused, Refused, 3, true, false},
        {NotLoggedIn, NotLoggedIn, 3, false, false},
        {Unavailable, Unavailable, 0, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.cloud);
        IAppConfig::GetInstance()->Initialise(); // the last controller closed it
        // A key is set on every row so the NotLoggedIn row can show it being cleared.
        IAppConfig::GetInstance()->SetApiSessionKey("session");
        m_cloud.modifiedAfterResult = c.cloud;
        FakeMainView view;
        auto controller = Make(&view);
        // m_cloud lives across rows, so the sync calls are counted first and only this start-up's
        // calls are compared.
        const size_t syncsBefore = m_cloud.GetSyncCalls().size();
        Result r = -1;
        OnMessageThread([&] { r = controller->StartupController(); });
        // Lets work that start-up posted to the message thread run before the page and sync count
        // are read.
        Drain();
        EXPECT_EQ(c.expected, r);
        EXPECT_TRUE(controller->HasControllerStarted());
        EXPECT_EQ(c.page, view.displayMode);
        EXPECT_EQ(c.keyKept, !IAppConfig::GetInstance()->GetApiSessionKey().empty());
        EXPECT_EQ(c.librarySync ? syncsBefore + 1 : syncsBefore, m_cloud.GetSyncCalls().size());

        // A second start-up does nothing.
        OnMessageThread([&] { r = controller->StartupController(); });
        // The repeat answers Ok even on rows whose first start-up failed, and triggers no further
        // sync.
        EXPECT_EQ(Ok, r);
        EXPECT_EQ(c.librarySync ? syncsBefore + 1 : syncsBefore, m_cloud.GetSyncCalls().size());
        Destroy(controller);
    }
}

TEST_F(Lifecycle, ShutdownReleasesEverythingInOrderAndOnlyOnce)
{
    auto controller = MakeWithIdea(&m_view, true);
    juce::Uuid uuid;
    ASSERT_EQ(Ok, controller->GetIdeaUuid(uuid));
    const juce::File file(controller->GetModelPath());
    EXPECT_TRUE(controller->IsIdeaInUse(uuid));
    OnMessageThread([&] {
        // Marking the model changed makes shutdown save it; the later file check relies on this.
        controller->ModelChanged(true);
        controller->ShutdownController(false);
    });
    EXPECT_FALSE(controller->HasControllerStarted());
    EXPECT_EQ(nullptr, controller->GetEngineController());
    EXPECT_EQ(nullptr, controller->GetCloudSyncController());
    EXPECT_FALSE(controller->IsIdeaLoaded(juce::Uuid::null()));
    EXPECT_FALSE(controller->IsIdeaInUse(uuid));
    EXPECT_TRUE(file.existsAsFile()); // saved on the way out
    // m_detaches counts how often the view was let go; one means shutdown detached it exactly
    // once.
    EXPECT_EQ(1, m_detaches.load());
    EXPECT_EQ(nullptr, m_view.controller);
    // A second shutdown must not detach again, so the count stays at 1.
    OnMessageThread([&] { controller->ShutdownController(false); }); // nothing more
    EXPECT_EQ(1, m_detaches.load());
    Destroy(controller);
}

TEST_F(Lifecycle, LastControllerClosesTheLogAndTheSettings)
{
    IAppConfig::GetInstance()->Shutdown();
    auto first = Make(nullptr, false);
    auto second = Make(nullptr, false);
    // OpenIdeas counts live controllers, so two made gives 2.
    EXPECT_EQ(2, OpenIdeas::GetControllerCount());
    const juce::File log = m_scratch.GetChild("controller.log");
    // The logger is opened once both exist, so the checks see the first Destroy leave it open and
    // only the last controller close it.
    dbg_set_file_logger(log.getFullPathName().toRawUTF8(), "test");
    Destroy(first);
    EXPECT_TRUE(dbg_has_file_logger());
    Destroy(second);
    EXPECT_FALSE(dbg_has_file_logger());
    EXPECT_EQ(0, OpenIdeas::GetControllerCount());
}

TEST_F(Lifecycle, ViewBindingRemembersPageAndBounds)
{
    auto controller = MakeWithIdea(nullptr, false);
    FakeMainView first;
    first.bounds = {0, 0, 640, 480};
    OnMessageThread([&] {
        controller->SetView(&first);
        controller->SetViewDisplayMode(1);
    });
    EXPECT_EQ(controller.get(), first.controller);
    EXPECT_TRUE(first.Has("OnModelLoaded"));
    EXPECT_EQ(1, first.displayMode);

    OnMessageThread([&] { controller->SetView(nullptr); });
    EXPECT_EQ(nullptr, first.controller);
    EXPECT_TRUE(first.Has("UnloadModel"));
    // Detached, the controller still answers the page and bounds the first view had.
    EXPECT_EQ(1, controller->GetViewDisplayMode());
    EXPECT_EQ(juce::Rectangle<int>(0, 0, 640, 480), controller->GetViewBounds());
    // With no view attached landscape reads false even though the remembered 640 by 480 bounds are
    // wider than tall, and icon colours are empty.
    EXPECT_FALSE(controller->IsViewLandscape());
    EXPECT_TRUE(controller->GetIconColors().empty());

    FakeMainView second;
    OnMessageThread([&] { controller->SetView(&second); });
    EXPECT_EQ(1, second.displayMode); // the remembered page
    EXPECT_TRUE(second.Has("OnModelLoaded"));
    // Icon colours come from the attached view and are read on the message thread.
    OnMessageThread([&] { EXPECT_EQ(second.colours, controller->GetIconColors()); });
    EXPECT_TRUE(controller->IsViewLandscape());

    // Without an idea the idea page falls back to the library.
    OnMessageThread([&] {
        // With no idea loaded, asking for page 1 lands the view on page 0.
        EXPECT_EQ(Ok, controller->UnloadModel());
        controller->SetViewDisplayMode(1);
    });
    EXPECT_EQ(0, second.displayMode);
    OnMessageThread([&] { controller->SetView(nullptr); });
    Destroy(controller);
}

TEST_F(Lifecycle, UpdateNoticeIsShownOnceAndUnpinnedByAPageChange)
{
    // Giving the fake cloud an update url and version makes start-up post the update notice.
    m_cloud.updateUrl = "https://example.invalid/more";
    m_cloud.updateVersion = "2.0";
    auto controller = MakeWithIdea(&m_view, true);
    Drain();
    EXPECT_EQ(1, m_view.Count("BlurbLink A Tidemark update is available"));
    // Pinned: notices at the sync button do not replace it; others do.
    OnMessageThread([&] {
        controller->ShowBlurbMessage("x", ITDController::SyncButton);
        controller->ShowBlurbMessage("y", ITDController::PlayButton);
    });
    EXPECT_FALSE(m_view.Has("Blurb x"));
    EXPECT_TRUE(m_view.Has("Blurb y"));
    // Shown once per controller; a page change unpins it.
    OnMessageThread([&] {
        // Leaving for page 2 and coming back unpins the update notice, so the later sync-button
        // notice x is shown and the update notice is not shown a second time.
        controller->SetViewDisplayMode(2);
        controller->SetViewDisplayMode(0);
        controller->ShowBlurbMessage("x", ITDController::SyncButton);
    });
    EXPECT_EQ(1, m_view.Count("BlurbLink A Tidemark update is available"));
    EXPECT_TRUE(m_view.Has("Blurb x"));
    Destroy(controller);
}

TEST_F(Lifecycle, WindowForwardingWithAndWithoutWindow)
{
    auto controller = Make(&m_view, false);
    int answered = 0;
    OnMessageThread([&] {
        // The callback adds 10, so pressing button 1 gives 11, which tells a press of button 0
        // apart from no call at all.
        controller->ShowMessageBox(ITDController::YesNo, juce::MessageBoxIconType::QuestionIcon, "Q", "q",
                                   [&](int a) { answered = 10 + a; });
        controller->SetTimelineSliderPos(Time::Samples(10LL));
        controller->UpdateSampleWindow(44);
        controller->SetTrackFxVisible(true);
        controller->OnAccountCreated(AccountStatus::EmailExists);
        controller->OnLogIn(true);
        controller->OnLanguageAndCountriesUpdated({}, {});
    });
    ASSERT_EQ(1u, m_view.openBoxes.size());
    OnMessageThread([&] { m_view.openBoxes[0](1); });
    EXPECT_EQ(11, answered);
    // Each string is a call as the fake view logs it; EmailExists is logged as 7.
    for (const char* call : {"ShowMessageBox Q", "SetTimelineSliderPos", "UpdateSampleWindow 44", "TrackFx 1",
                             "OnAccountCreated 7", "OnLogIn 1", "UpdateLanguagesAndCountries"})
        EXPECT_TRUE(m_view.Has(call)) << call;

    OnMessageThread([&] { controller->SetView(nullptr); });
    answered = 0;
    OnMessageThread([&] {
        // With no view the box's callback never runs, even after Drain, and the notice location
        // falls back to SyncButton.
        controller->ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon, "N", "n",
                                   [&](int) { answered = 1; });
        EXPECT_EQ(ITDController::SyncButton, controller->GetBlurbLocation());
    });
    Drain();
    EXPECT_EQ(0, answered);
    Destroy(controller);
}

TEST_F(Lifecycle, AWorkerWaitingForAnAnswerIsReleasedWhenTheWindowGoes)
{
    auto controller = Make(&m_view, false);
    std::atomic<int> answer{-1};
    std::thread worker([&] {
        // AskUser blocks this worker until the box is answered, so it must run off the message
        // thread.
        answer = controller->AskUser(ITDController::YesNo, juce::MessageBoxIconType::QuestionIcon, "Delete?", "");
    });
    ASSERT_TRUE(WaitUntil([&] { return m_view.Has("ShowMessageBox Delete?"); }));
    // Still -1 while the box is open, because the worker is blocked.
    EXPECT_EQ(-1, answer.load());
    // Taking the view away releases the blocked worker with the answer 0.
    OnMessageThread([&] { controller->SetView(nullptr); });
    worker.join();
    EXPECT_EQ(0, answer.load());

    // With a window the worker gets the user's answer.
    OnMessageThread([&] { controller->SetView(&m_view); });
    // Cleared so that back() is the box of the second question.
    m_view.openBoxes.clear();
    std::thread second([&] {
        answer = controller->AskUser(ITDController::YesNo, juce::MessageBoxIconType::QuestionIcon, "Again?", "");
    });
    ASSERT_TRUE(WaitUntil([&] { return m_view.Has("ShowMessageBox Again?"); }));
    // Pressing button 1 on the message thread hands 1 to the blocked worker.
    OnMessageThread([&] { m_view.openBoxes.back()(1); });
    second.join();
    EXPECT_EQ(1, answer.load());
    OnMessageThread([&] { controller->SetView(nullptr); });
    Destroy(controller);
}

// A plug-in whose editor is closed: what the user is told meanwhile (from
// the message thread, or from a worker that would wait for the box) waits
// for the next window, which shows it in the order it came; each text once
// and only the newest notices of a long run. A question is not kept: its
// answer was due when it was asked.
TEST_F(Lifecycle, NoticesToldWithNoWindowAreShownByTheNextWindow)
{
    MessageKeepingView view;
    auto controller = Make(&view, false);
    // Detached before anything is told, so every notice below is told with no window.
    OnMessageThread([&] { controller->SetView(nullptr); });
    OnMessageThread([&] {
        // This notice is told again later; the window shows the text only once.
        controller->ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Recording Failed",
                                   "cut short", nullptr);
        // A question is dropped rather than kept, so it is missing from what the window later
        // shows.
        controller->ShowMessageBox(ITDController::YesNo, juce::MessageBoxIconType::QuestionIcon, "Delete?", "",
                                   [](int) {});
    });
    std::thread worker([&] {
        // With no window AskUser returns instead of waiting, so join completes; its notice is kept
        // after the first one.
        controller->AskUser(ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Cloud Delete", "gave up");
        controller->ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Idea Sync Failed",
                                   "again", [](int) {});
    });
    worker.join();
    OnMessageThread([&] {
        controller->ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Recording Failed",
                                   "cut short", nullptr);
    });
    Drain();
    // Nothing is shown while no view is attached.
    EXPECT_TRUE(view.Texts().empty());

    OnMessageThread([&] { controller->SetView(&view); });
    Drain();
    // Texts read "title: message"; the repeated Recording Failed appears once and the Delete?
    // question not at all.
    EXPECT_EQ(std::vector<juce::String>({"Recording Failed: cut short", "Cloud Delete: gave up",
                                         "Idea Sync Failed: again"}),
              view.Texts());

    // Shown once: the window after next has nothing to show.
    OnMessageThread([&] { controller->SetView(nullptr); });
    OnMessageThread([&] { controller->SetView(&view); });
    Drain();
    EXPECT_EQ(3u, view.Texts().size());

    // A long run while closed: the newest ones.
    OnMessageThread([&] { controller->SetView(nullptr); });
    OnMessageThread([&] {
        // Of 40 notices only the newest 16 are kept, numbers 24 to 39, so the view ends with 3
        // earlier texts plus 16.
        for (int i = 0; i < 40; ++i)
            controller->ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Notice",
                                       juce::String(i), nullptr);
    });
    OnMessageThread([&] { controller->SetView(&view); });
    Drain();
    const auto texts = view.Texts();
    ASSERT_EQ(3u + 16u, texts.size());
    EXPECT_EQ(juce::String("Notice: 24"), texts[3]);
    EXPECT_EQ(juce::String("Notice: 39"), texts.back());
    OnMessageThread([&] { controller->SetView(nullptr); });
    Destroy(controller);
}

// The host unloads the plug-in (or the program quits) before any editor
// opened: no window shows what was told meanwhile, so it goes to the log,
// both the notices still kept when the controller goes and the older ones
// that the newest kept pushed out. What a window showed is not logged.
TEST_F(Lifecycle, NoticesNoWindowShowedAreWrittenToTheLog)
{
    const struct
    {
        const char* what;
        int notices;      // told with no window, the first from a worker thread
        bool windowOpens; // a window opens, and shows them, before the controller goes
    } cases[] = {{"a few notices, no window", 3, false},
                 {"more notices than are kept, no window", 20, false},
                 {"notices a window showed", 3, true}};
    // Each notice carries its index so the log can be searched for every one.
    const auto text = [](int i) { return "the take on track " + juce::String(i) + " was cut short"; };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MessageKeepingView view;
        auto controller = Make(nullptr, false);
        const juce::File log = m_scratch.GetChild("unseen.log");
        // Deleted on each row so text logged by an earlier row cannot satisfy this one.
        log.deleteFile();
        dbg_set_file_logger(log.getFullPathName().toRawUTF8(), "test");
        std::thread worker([&] {
            // The first notice comes from a worker; with no window AskUser returns without
            // waiting.
            controller->AskUser(ITDController::Message, juce::MessageBoxIconType::WarningIcon, "Recording Failed",
                                text(0));
        });
        worker.join();
        OnMessageThread([&] {
            // Starts at 1 because notice 0 was the worker's.
            for (int i = 1; i < c.notices; ++i)
                controller->ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon,
                                           "Recording Failed", text(i), nullptr);
        });
        if (c.windowOpens)
        {
            OnMessageThread([&] { controller->SetView(&view); });
            Drain();
            EXPECT_EQ(size_t(c.notices), view.Texts().size());
            OnMessageThread([&] { controller->SetView(nullptr); });
        }
        Destroy(controller);
        // The log is read only after the last controller closed it.
        ASSERT_FALSE(dbg_has_file_logger()) << "the log was left open";
        const juce::String logged = log.loadFileAsString();
        // On the 20-notice row the ones pushed out of the kept set must be logged too, so every
        // index is expected when no window opened and none when one showed them.
        for (int i = 0; i < c.notices; ++i)
            EXPECT_EQ(!c.windowOpens, logged.contains("Recording Failed: " + text(i)))
                << "notice " << i << (c.windowOpens ? " was shown, and logged as unseen" : " went unseen and unlogged");
    }
}

TEST_F(Lifecycle, OpenIdeasCountTheirHolders)
{
    const juce::Uuid a;
    // Holds are counted per holder, so two acquires give 2.
    OpenIdeas::Acquire(a);
    OpenIdeas::Acquire(a);
    EXPECT_EQ(2, OpenIdeas::Holders(a));
    OpenIdeas::Release(a);
    EXPECT_TRUE(OpenIdeas::IsOpen(a));
    // Only when the last holder releases is the idea no longer open.
    OpenIdeas::Release(a);
    EXPECT_FALSE(OpenIdeas::IsOpen(a));
    OpenIdeas::Release(a); // more releases than holds change nothing
    EXPECT_EQ(0, OpenIdeas::Holders(a));
    // The null id is never counted as open, even after an Acquire.
    OpenIdeas::Acquire(juce::Uuid::null());
    EXPECT_FALSE(OpenIdeas::IsOpen(juce::Uuid::null()));
}
} // namespace
} // namespace td::test
