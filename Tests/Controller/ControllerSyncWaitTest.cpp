// The wait the window shows over the idea page while an opened idea is on
// its way from the cloud: it ends with the placeholder it waits for, however
// that placeholder goes (its download ends, the musician signs out, makes or
// opens another idea, deletes it, closes it, the controller shuts down, the
// window closes), and never outlives it.

#include "ControllerFixture.h"

#include "Controller/ControllerMessages.h"
#include "Model/Idea.h"

#include <thread>

namespace td::test
{
namespace
{
// An idea saved on this device whose folder is then taken away, so that it
// is known to the library and the cloud but its document is not here: the
// download brings it back (Arrive).
struct CloudOnlyIdea
{
    juce::Uuid uuid = juce::Uuid::null();
    juce::File document;
    juce::File saved; // what the download brings

    void Arrive() const
    {
        document.getParentDirectory().createDirectory();
        EXPECT_TRUE(saved.copyFileTo(document));
    }
};

class SyncWait : public ControllerTest
{
protected:
    // Whether the window shows the wait now: the last thing it was told.
    static bool WaitShown(const FakeMainView& view)
    {
        bool shown = false;
        for (const auto& call : view.Calls())
        {
            if (call == "ShowIdeaSyncWait 1")
                shown = true;
            else if (call == "ShowIdeaSyncWait 0")
                shown = false;
        }
        return shown;
    }

    // On the message thread: a new idea, saved into the library, left open.
    static juce::Uuid SavedIdea(TDController& controller)
    {
        EXPECT_EQ(Ok, controller.NewModel(true));
        controller.ModelChanged(true);
        EXPECT_EQ(Ok, controller.SaveModel());
        return OpenUuid(controller);
    }

    // On the message thread: a saved idea whose document is then not on
    // this device any more.
    CloudOnlyIdea MakeCloudOnly(TDController& controller, const char* name)
    {
        CloudOnlyIdea idea;
        idea.uuid = SavedIdea(controller);
        idea.document = juce::File(controller.GetModelPath());
        EXPECT_EQ(Ok, controller.UnloadModel());
        idea.saved = m_scratch.GetChild(juce::String(name) + ".td");
        EXPECT_TRUE(idea.document.copyFileTo(idea.saved));
        EXPECT_TRUE(idea.document.getParentDirectory().deleteRecursively());
        return idea;
    }

    // The cloud client tells that the download of `uuid` ended.
    void DownloadEnds(TDController& controller, const juce::Uuid& uuid)
    {
        OnMessageThread(
            [&] { controller.OnIdeaSyncEnd(uuid, ITDController::Download, ITDController::SyncEnd::Untold); });
        Drain();
    }
};

TEST_F(SyncWait, EndsWithThePlaceholderItWaitsFor)
{
    struct World
    {
        TDController& controller;
        FakeMainView& view;
        CloudOnlyIdea& waited;  // opened, on its way
        CloudOnlyIdea& other;   // another idea on its way, not opened
        juce::Uuid local;       // an idea of this device
        juce::File localDocument;
    };
    enum class Open
    {
        Nothing,
        Waited,
        Local,
        NewIdea,
        Other
    };
    struct Case
    {
        const char* path;
        // On the message thread, while the waited idea's placeholder is
        // open and the wait shows.
        std::function<void(World&)> act;
        // Then the download of the waited idea brings its document, or not,
        // and tells its end (a cancel, a refused begin and a failed download
        // end without the document).
        bool documentArrives;
        bool endTold;
        Open openAfter;
        // The window shows the wait afterwards (another idea is on its way).
        bool waitAfter;
    };
    auto answerYes = [](World& w) {
        ASSERT_FALSE(w.view.openBoxes.empty());
        auto answer = w.view.openBoxes.back();
        w.view.openBoxes.clear();
        answer(1);
    };
    const Case cases[] = {
        {"its download brings it", [](World&) {}, true, true, Open::Waited, false},
        {"its download fails or is cancelled", [](World&) {}, false, true, Open::Nothing, false},
        {"its download begin is refused (the stage gave up)",
         [this](World& w) {
             m_cloud.awaitingSyncBegin = false;
             w.controller.HandleIdeaSync(IdeaSyncMessage::DownloadBegins, w.waited.uuid, 5);
             m_cloud.awaitingSyncBegin = true;
         },
         false, true, Open::Nothing, false},
        {"signed out (the account page's Log Out)",
         [](World& w) {
             EXPECT_EQ(Ok, w.controller.UnloadModel());
             IAppConfig::GetInstance()->SetApiSessionKey({});
             if (auto* cloud = w.controller.GetCloudSyncController())
                 w.controller.OnJsonCloudSyncComplete(cloud->EnumerateLatestIdeasJsonFiles());
         },
         true, true, Open::Nothing, false},
        {"signed out, its download ends without it",
         [](World& w) {
             EXPECT_EQ(Ok, w.controller.UnloadModel());
             IAppConfig::GetInstance()->SetApiSessionKey({});
         },
         false, true, Open::Nothing, false},
        {"closed", [](World& w) { EXPECT_EQ(Ok, w.controller.UnloadModel()); }, true, true, Open::Nothing, false},
        {"a new idea made", [](World& w) { EXPECT_EQ(Ok, w.controller.NewModel(true)); }, true, true, Open::NewIdea,
         false},
        {"an idea of this device opened",
         [](World& w) {
             EXPECT_EQ(Ok, w.controller.CreateOrLoadModel(w.localDocument.getFullPathName(), true, w.local, true));
         },
         true, true, Open::Local, false},
        {"another idea on its way opened (the wait is its own until its end)",
         [](World& w) {
             EXPECT_EQ(Ok, w.controller.CreateOrLoadModel(w.other.document.getFullPathName(), true, w.other.uuid,
                                                           true));
         },
         true, true, Open::Other, true},
        {"deleted", [&](World& w) {
             EXPECT_EQ(Ok, w.controller.DeleteIdea(w.waited.uuid, false, false));
             answerYes(w);
         },
         false, true, Open::Nothing, false},
        {"every idea deleted", [&](World& w) {
             EXPECT_EQ(Ok, w.controller.DeleteIdea(juce::Uuid::null(), false, false));
             answerYes(w);
         },
         false, true, Open::Nothing, false},
        {"the controller quits (the plug-in or the program closes)",
         [](World& w) { w.controller.QuitRequested(); }, false, false, Open::Nothing, false},
        {"the controller shuts down", [](World& w) { w.controller.ShutdownController(false); }, false, false,
         Open::Nothing, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        IAppConfig::GetInstance()->SetApiSessionKey("session");
        FakeMainView view;
        auto controller = Make(&view, true);
        CloudOnlyIdea waited, other;
        juce::Uuid local = juce::Uuid::null();
        juce::File localDocument;
        OnMessageThread([&] {
            controller->StartupController();
            waited = MakeCloudOnly(*controller, "waited");
            other = MakeCloudOnly(*controller, "other");
            local = SavedIdea(*controller);
            localDocument = juce::File(controller->GetModelPath());
            EXPECT_EQ(Ok, controller->UnloadModel());
            // Opened from the library while it is only in the cloud.
            ASSERT_EQ(Ok, controller->CreateOrLoadModel(waited.document.getFullPathName(), true, waited.uuid, true));
        });
        Drain();
        ASSERT_TRUE(controller->IsIdeaLoaded(waited.uuid));
        ASSERT_TRUE(WaitShown(view));

        World world{*controller, view, waited, other, local, localDocument};
        OnMessageThread([&] { c.act(world); });
        Drain();
        if (c.documentArrives)
            waited.Arrive();
        if (c.endTold)
            DownloadEnds(*controller, waited.uuid);

        const juce::Uuid open = OpenUuid(*controller);
        switch (c.openAfter)
        {
            case Open::Nothing: EXPECT_FALSE(controller->IsIdeaLoaded(juce::Uuid::null())); break;
            case Open::Waited: EXPECT_EQ(waited.uuid, open); break;
            case Open::Local: EXPECT_EQ(local, open); break;
            case Open::NewIdea:
                EXPECT_FALSE(open.isNull());
                EXPECT_NE(waited.uuid, open);
                EXPECT_NE(local, open);
                break;
            case Open::Other: EXPECT_EQ(other.uuid, open); break;
        }
        EXPECT_EQ(c.waitAfter, WaitShown(view));
        // Never shown without a placeholder: an idea open whose document is
        // not here yet.
        if (WaitShown(view))
        {
            EXPECT_TRUE(controller->IsIdeaLoaded(juce::Uuid::null()));
            EXPECT_FALSE(juce::File(controller->GetModelPath()).existsAsFile());
        }

        // Whatever is still on its way arrives: then nothing is left to
        // wait for.
        if (open == other.uuid && !other.document.existsAsFile())
        {
            other.Arrive();
            DownloadEnds(*controller, other.uuid);
            EXPECT_EQ(other.uuid, OpenUuid(*controller));
            EXPECT_TRUE(controller->IsIdeaLoaded(other.uuid));
        }
        EXPECT_FALSE(WaitShown(view));

        OnMessageThread([&] { controller->SetView(nullptr); });
        Destroy(controller);
    }
}

// The window is closed while the idea is on its way (a plug-in's editor
// closed in a host) and opened again after the download ended: it shows the
// idea that came, not a wait for it.
TEST_F(SyncWait, AWindowOpenedAgainAfterTheDownloadShowsNoWait)
{
    auto controller = Make(&m_view, true);
    CloudOnlyIdea waited;
    OnMessageThread([&] {
        controller->StartupController();
        waited = MakeCloudOnly(*controller, "waited");
        ASSERT_EQ(Ok, controller->CreateOrLoadModel(waited.document.getFullPathName(), true, waited.uuid, true));
    });
    Drain();
    ASSERT_TRUE(WaitShown(m_view));

    OnMessageThread([&] { controller->SetView(nullptr); });
    waited.Arrive();
    DownloadEnds(*controller, waited.uuid);
    ASSERT_TRUE(controller->IsIdeaLoaded(waited.uuid));
    ASSERT_TRUE(juce::File(controller->GetModelPath()).existsAsFile());

    OnMessageThread([&] { controller->SetView(&m_view); });
    Drain();
    EXPECT_FALSE(WaitShown(m_view));
    OnMessageThread([&] { controller->SetView(nullptr); });
    Destroy(controller);
}
// An idea only the cloud has is opened, and its download ends without it:
// with the window bound, or behind a closed editor (the window bound again
// later), the empty placeholder goes at the download's end, and that window
// shows no wait for a download that is over. The musician gets one box for
// the one event, at once or when a window is next bound: the cloud client's
// notice when it failed (nothing more), "Idea Not Opened" when nothing told
// why, and none when the musician cancelled the sync.
TEST_F(SyncWait, APlaceholderWhoseDownloadEndedWithoutItGoesWithOneBoxOrNoneWindowOrNot)
{
    static constexpr const char* kFailedTitle = "Idea Sync Failed";
    enum class End
    {
        Failed,    // the cloud client told the musician, then ended it
        Cancelled, // the musician's Cancel Cloud Sync
        Untold     // the service busy, the idea gone elsewhere...
    };
    const struct
    {
        const char* what;
        End end;
        bool windowBound;
        // The one box the musician sees (its title), or none.
        const char* box;
    } cases[] = {
        {"it failed, the window bound", End::Failed, true, kFailedTitle},
        {"it failed, the editor closed", End::Failed, false, kFailedTitle},
        {"the musician cancelled it, the window bound", End::Cancelled, true, nullptr},
        {"it was cancelled, the editor closed", End::Cancelled, false, nullptr},
        {"it ended untold, the window bound", End::Untold, true, TDController::kIdeaNotOpenedTitle},
        {"it ended untold, the editor closed", End::Untold, false, TDController::kIdeaNotOpenedTitle},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        MessageKeepingView view;
        auto controller = Make(&view, true);
        CloudOnlyIdea waited;
        OnMessageThread([&] {
            controller->StartupController();
            waited = MakeCloudOnly(*controller, c.windowBound ? "bound" : "closed");
            ASSERT_EQ(Ok, controller->CreateOrLoadModel(waited.document.getFullPathName(), true, waited.uuid, true));
            if (!c.windowBound)
                controller->SetView(nullptr);
        });
        Drain();
        ASSERT_TRUE(controller->IsIdeaLoaded(waited.uuid));

        // Its document never came. The cloud client's thread tells the
        // failure as its notices go (a box that does not wait), then the end.
        std::thread cloud([&] {
            auto how = ITDController::SyncEnd::Untold;
            if (c.end == End::Failed)
            {
                controller->ShowMessageBox(ITDController::Message, juce::MessageBoxIconType::WarningIcon, kFailedTitle,
                                           "Idea 'closed' failed to download successfully.", [](int) {});
                how = ITDController::SyncEnd::FailedAndTold;
            }
            else if (c.end == End::Cancelled)
            {
                how = ITDController::SyncEnd::Cancelled;
            }
            controller->OnIdeaSyncEnd(waited.uuid, ITDController::Download, how);
        });
        cloud.join();
        Drain();
        EXPECT_FALSE(controller->IsIdeaLoaded(juce::Uuid::null())) << "the empty placeholder stays";

        MessageKeepingView later;
        MessageKeepingView& shown = c.windowBound ? view : later;
        if (!c.windowBound)
        {
            OnMessageThread([&] { controller->SetView(&later); });
            Drain();
        }
        EXPECT_FALSE(WaitShown(shown)) << "a wait for a download that is over";
        EXPECT_EQ(0, shown.displayMode);
        const auto texts = shown.Texts();
        if (c.box == nullptr)
        {
            EXPECT_TRUE(texts.empty()) << "a box for a cancel the musician asked for: " << texts.front();
        }
        else
        {
            juce::StringArray all;
            for (const auto& text : texts)
                all.add(text);
            EXPECT_EQ(1u, texts.size()) << "one event, boxes: " << all.joinIntoString(" | ");
            if (!texts.empty())
            {
                EXPECT_TRUE(texts.front().startsWith(juce::String(c.box) + ": ")) << texts.front();
                if (c.end == End::Untold)
                    EXPECT_TRUE(texts.front().contains("did not arrive from the cloud")) << texts.front();
            }
        }

        OnMessageThread([&] { controller->SetView(nullptr); });
        Destroy(controller);
    }
}

// The open idea's download begins while the window shows the library, or
// while no window is bound (a plug-in's editor closed): a placeholder with
// nothing in it stands for the idea until the download ends. The window's
// wait covers the idea page from the begin (without taking the musician
// away from the library), so the idea page never shows the placeholder as an
// empty idea; a window bound meanwhile shows it too.
TEST_F(SyncWait, ADownloadBegunAwayFromTheIdeaPageIsWaitedForThere)
{
    const struct
    {
        const char* where;
        bool windowBound;
    } cases[] = {{"the window shows the library", true}, {"no window is bound", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.where);
        FakeMainView view;
        auto controller = Make(&view, true);
        juce::Uuid uuid = juce::Uuid::null();
        OnMessageThread([&] {
            controller->StartupController();
            uuid = SavedIdea(*controller);
            controller->SetViewDisplayMode(0);
            if (!c.windowBound)
                controller->SetView(nullptr);
            controller->OnIdeaSyncBegin(uuid, ITDController::Download, 7);
        });
        Drain();
        ASSERT_TRUE(controller->IsIdeaLoaded(uuid));
        EXPECT_EQ(0, controller->GetTrackCount()) << "not a placeholder";

        FakeMainView later;
        FakeMainView& shown = c.windowBound ? view : later;
        if (!c.windowBound)
        {
            OnMessageThread([&] { controller->SetView(&later); });
            Drain();
        }
        EXPECT_TRUE(WaitShown(shown)) << "the idea page shows an empty idea, no wait";
        EXPECT_EQ(0, shown.displayMode) << "the musician was taken from the library";
        OnMessageThread([&] { controller->SetViewDisplayMode(1); });
        EXPECT_EQ(1, shown.displayMode);
        EXPECT_TRUE(WaitShown(shown));

        // The download ends (it brought the idea as it was): the idea is
        // opened again from its file, and the wait goes.
        DownloadEnds(*controller, uuid);
        EXPECT_TRUE(controller->IsIdeaLoaded(uuid));
        EXPECT_EQ(4, controller->GetTrackCount());
        EXPECT_FALSE(WaitShown(shown));

        OnMessageThread([&] { controller->SetView(nullptr); });
        Destroy(controller);
    }
}
} // namespace
} // namespace td::test
