// What the main window does when the user acts: keys, ideas, tabs, the
// properties panel, sign-out.

#include "MainWindowFixture.h"

namespace
{
using namespace td::test::ui;
using td::ITDController;

// One row of the keyboard table: the key pressed, the timeline clock and auto-stop in samples
// before the press, what keyPressed should return, how many seeks it should make and, when it
// makes one, the sample it should seek to.
struct KeyCase
{
    const char* name;
    juce::KeyPress key;
    long long position;
    long long autoStop;
    // The expected return is true only in the Alt rows: plain and Shift arrows still seek but
    // report the key as not taken.
    bool handled;
    int seeks;
    long long target;
};

TEST_F(MainWindowTest, KeyboardTable)
{
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto alt = juce::ModifierKeys::altModifier;
    // Worked rows: Shift+Left from 1000 steps 3500 back to −2500 and is held at 0; Left from 5000
    // steps 2000 to 3000; Right from 9000 would reach 11000 but stops at the auto-stop of 10000;
    // Shift+Right from 1000 reaches 4500; the Alt rows jump to an end whatever the position.
    const KeyCase cases[] = {
        { "Shift+Left at 1000 goes to 0", { juce::KeyPress::leftKey, shift, 0 }, 1000, 10000, false, 1, 0 },
        { "Left steps 2000 back", { juce::KeyPress::leftKey, 0, 0 }, 5000, 10000, false, 1, 3000 },
        { "Shift+Left steps 3500 back", { juce::KeyPress::leftKey, shift, 0 }, 5000, 10000, false, 1, 1500 },
        { "Right at 9000 stops at the auto-stop", { juce::KeyPress::rightKey, 0, 0 }, 9000, 10000, false, 1, 10000 },
        { "Shift+Right steps 3500", { juce::KeyPress::rightKey, shift, 0 }, 1000, 10000, false, 1, 4500 },
        { "Alt+Right goes to the auto-stop", { juce::KeyPress::rightKey, alt, 0 }, 1000, 7777, true, 1, 7777 },
        { "Alt+Left goes to zero", { juce::KeyPress::leftKey, alt, 0 }, 5000, 10000, true, 1, 0 },
        { "other keys are passed on", { 'a', 0, 'a' }, 0, 0, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OnUi([&] {
            // The seek counter is reset per row because every row shares the fixture's engine;
            // lastSeek is not reset, so it is checked only in rows that expect a seek.
            engine.transport.seeks = 0;
            engine.timeManager.SetTimelineClockTime(td::Time::Samples(c.position));
            engine.transport.autoStop = td::Time::Samples(c.autoStop);
            EXPECT_EQ(window->keyPressed(c.key), c.handled);
            EXPECT_EQ(engine.transport.seeks, c.seeks);
            if (c.seeks > 0)
                EXPECT_EQ(engine.transport.lastSeek.GetTruncated(), c.target);
        });
    }
}

TEST_F(MainWindowTest, SpaceTogglesTheTransportAndTellsWhenTheHostDoesNotStream)
{
    OnUi([&] {
        // With the host not feeding buffers, Space still starts the transport once but also puts a
        // notice on the play button.
        controller.gettingBuffers = false;
        EXPECT_TRUE(window->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
        EXPECT_EQ(engine.transport.pauses, 1);
        EXPECT_TRUE(engine.transport.running);
        EXPECT_EQ(controller.Count("ShowBlurbMessage 0 Host Not Streaming"), 1u);
        EXPECT_EQ(window->GetBlurbLocation(), ITDController::PlayButton);

        // Running: the notice goes and the transport stops.
        window->PlayClicked();
        EXPECT_EQ(controller.Count("HideBlurbMessage"), 1u);
        EXPECT_FALSE(engine.transport.running);

        // A take in progress is stopped first.
        controller.focusTrack = 2;
        controller.recording = true;
        window->PlayClicked();
        EXPECT_TRUE(controller.Logged("StopRecording 2"));
    });
}

TEST_F(MainWindowTest, PlayAndSpaceWaitWhileABounceOrMergeRenders)
{
    OnUi([&] {
        // The render runs the transport itself.
        engine.bouncing = true;
        engine.transport.running = true;
        controller.focusTrack = 1;
        controller.recording = true;
        window->PlayClicked();
        // Space is still reported as handled during the render, yet neither it nor PlayClicked
        // pauses the transport or stops the take on track 1.
        EXPECT_TRUE(window->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey)));
        EXPECT_EQ(engine.transport.pauses, 0);
        EXPECT_TRUE(engine.transport.running);
        EXPECT_FALSE(controller.Logged("StopRecording 1"));
        // The flags are put back before the lambda ends, so teardown unbinds a controller that
        // reports no render and no take.
        engine.bouncing = false;
        engine.transport.running = false;
        controller.recording = false;
    });
}

TEST_F(MainWindowTest, DeleteKeyDeletesTheSelectedIdeaOnlyWhenSignedIn)
{
    OnUi([&] {
        const auto r = AddIdea("To delete");
        Space().selected = juce::Uuid(juce::String(r.uuid));
        // With no session key the Delete key is still consumed, but no DeleteIdea reaches the
        // controller.
        config.sessionKey.clear();
        EXPECT_TRUE(window->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
        EXPECT_EQ(controller.Count("DeleteIdea"), 0u);
        config.sessionKey = "session";
        EXPECT_TRUE(window->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
        // Signed in, the delete is logged as DeleteIdea, the selected uuid and "all".
        EXPECT_TRUE(controller.Logged("DeleteIdea " + r.uuid + " all"));
        // With a null selection the key is consumed and the count stays at the one delete above.
        Space().selected = juce::Uuid::null();
        EXPECT_TRUE(window->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
        EXPECT_EQ(controller.Count("DeleteIdea"), 1u);
    });
}

TEST_F(MainWindowTest, ReturnToZeroSeeksToTheStartWithSnapping)
{
    OnUi([&] {
        // lastSeek starts at 500 so the check for 0 can pass only if RtzClicked made a fresh seek;
        // exactly one seek is expected.
        engine.transport.lastSeek = td::Time::Samples(500LL);
        window->RtzClicked();
        EXPECT_EQ(engine.transport.seeks, 1);
        EXPECT_EQ(engine.transport.lastSeek.GetTruncated(), 0);
    });
}

TEST_F(MainWindowTest, NewIdeaMakesFourTracksAndShowsTheIdeaPage)
{
    OnUi([&] {
        // The library page's New button must be wired by the window; pressing it adds four tracks
        // through AddTrack and switches to the idea page, mode 1.
        ASSERT_TRUE(Space().newIdea.onClick != nullptr);
        Space().newIdea.onClick();
        EXPECT_EQ(controller.GetTrackCount(), 4);
        EXPECT_EQ(controller.Count("AddTrack"), 4u);
        EXPECT_TRUE(controller.Logged("SetViewDisplayMode 1"));
        EXPECT_EQ(window->GetDisplayMode(), 1);

        // The log is cleared so the AddTrack count below covers only the refused attempt: no track
        // is added and the page stays on the library, mode 0.
        controller.log.clear();
        controller.newModelResult = td::Refused; // not started
        window->SetDisplayMode(0);
        window->NewIdea();
        EXPECT_EQ(controller.Count("AddTrack"), 0u);
        EXPECT_EQ(window->GetDisplayMode(), 0);
    });
}

TEST_F(MainWindowTest, OpeningAnIdeaLoadsItFromItsOwnFolder)
{
    OnUi([&] {
        const auto r = AddIdea("Verse");
        Space().selected = juce::Uuid(juce::String(r.uuid));
        window->IdeaClicked();
        // The load path is the idea's own folder: ideas folder, then the uuid, then the file name,
        // as DocumentOf builds it.
        EXPECT_TRUE(controller.Logged("CreateOrLoadModel " + DocumentOf(r).getFullPathName().toStdString()));
        EXPECT_TRUE(controller.Logged("SetViewDisplayMode 1"));

        // The already open idea: no second load.
        controller.log.clear();
        window->IdeaLoaded();
        EXPECT_EQ(controller.Count("CreateOrLoadModel"), 0u);
        // The display mode is still set even though nothing is loaded again.
        EXPECT_TRUE(controller.Logged("SetViewDisplayMode 1"));
    });
}

TEST_F(MainWindowTest, TappingTheTileWhosePreviewPlaysOpensTheIdea)
{
    OnUi([&] {
        const auto r = AddIdea("Chorus");
        const juce::Uuid uuid(juce::String(r.uuid));
        Space().selected = uuid;
        // The tile's first tap plays the idea's preview: a model of the
        // idea's uuid with no document of its own folder.
        controller.ideaLoaded = true;
        controller.ideaUuid = uuid;
        controller.modelPath = {};
        // With an empty model path the playing preview does not count as the open idea, so
        // IdeaLoaded loads the document and shows the idea page.
        window->IdeaLoaded();
        EXPECT_TRUE(controller.Logged("CreateOrLoadModel " + DocumentOf(r).getFullPathName().toStdString()));
        EXPECT_TRUE(controller.Logged("SetViewDisplayMode 1"));
    });
}

TEST_F(MainWindowTest, OpeningAnIdeaInUseShowsWhyAndKeepsThePage)
{
    OnUi([&] {
        const auto r = AddIdea("Bridge");
        Space().selected = juce::Uuid(juce::String(r.uuid));
        // An InUse load answers with exactly one message box of type 0 naming the idea; the
        // display mode is never set to 1 and stays 0.
        controller.loadResult = td::InUse;
        window->IdeaClicked();
        ASSERT_EQ(controller.Count("ShowMessageBox"), 1u);
        EXPECT_TRUE(controller.Logged("ShowMessageBox 0 Idea In Use: Cannot open idea 'Bridge' because it is "
                                      "already in use by another Tidemark instance."));
        EXPECT_FALSE(controller.Logged("SetViewDisplayMode 1"));
        EXPECT_EQ(window->GetDisplayMode(), 0);
    });
}

TEST_F(MainWindowTest, CloudOnlyIdeaIsNotOpenedDuringASync)
{
    OnUi([&] {
        // The second argument false lists the idea as not local; while the cloud client syncs,
        // clicking it loads nothing, and once the sync ends one click loads it.
        const auto r = AddIdea("In the cloud", false);
        Space().selected = juce::Uuid(juce::String(r.uuid));
        cloud.syncing = true;
        window->IdeaClicked();
        EXPECT_EQ(controller.Count("CreateOrLoadModel"), 0u);
        cloud.syncing = false;
        window->IdeaClicked();
        EXPECT_EQ(controller.Count("CreateOrLoadModel"), 1u);
    });
}

TEST_F(MainWindowTest, IdeaFileNamesThatLeaveTheIdeasFolderAreNotOpened)
{
    // A parent-folder step, an absolute path, a subfolder, a bare parent-folder name and an empty
    // name; each must be refused by both open and duplicate.
    for (const char* bad : { "../escape.td", "/etc/passwd", "a/b.td", "..", "" })
    {
        SCOPED_TRACE(bad);
        OnUi([&] {
            // Every row adds a new idea to the same window; the altered record is written back to
            // both listings because AddIdea returned a copy, and the log is cleared so the zero
            // counts belong to this row only.
            auto r = AddIdea("Hostile");
            r.filename = bad;
            Space().records[juce::Uuid(juce::String(r.uuid))] = r;
            database.records[r.uuid] = r;
            Space().selected = juce::Uuid(juce::String(r.uuid));
            controller.log.clear();
            window->IdeaClicked();
            window->IdeaDuplicate(juce::Uuid(juce::String(r.uuid)));
            EXPECT_EQ(controller.Count("CreateOrLoadModel"), 0u);
            EXPECT_EQ(controller.Count("DuplicateIdea"), 0u);
        });
    }
}

TEST_F(MainWindowTest, PropertiesButtonTogglesThePanel)
{
    OnUi([&] {
        const auto local = AddIdea("Local");
        Space().selected = juce::Uuid(juce::String(local.uuid));
        // With a local idea selected the first press shows the panel for that idea and loads it
        // once; the second press hides it.
        window->PropsClicked();
        EXPECT_TRUE(window->GetPropertiesPanel().isVisible());
        EXPECT_EQ(Properties().idea, local.uuid);
        EXPECT_EQ(controller.Count("CreateOrLoadModel"), 1u);
        window->PropsClicked();
        EXPECT_FALSE(window->GetPropertiesPanel().isVisible());

        // A cloud-only idea: shown without loading.
        const auto remote = AddIdea("Remote", false);
        window->PropertyPageInvoked(juce::Uuid(juce::String(remote.uuid)));
        EXPECT_TRUE(window->GetPropertiesPanel().isVisible());
        EXPECT_EQ(Properties().idea, remote.uuid);
        EXPECT_EQ(controller.Count("CreateOrLoadModel"), 1u);
        // This press closes the remote idea's panel before the next case.
        window->PropsClicked();

        // Not listed: nothing is shown.
        window->PropertyPageInvoked(juce::Uuid());
        EXPECT_FALSE(window->GetPropertiesPanel().isVisible());

        // Another idea's properties over an open idea that could not be
        // saved (it stays open; the controller said why): not shown.
        const auto other = AddIdea("Other");
        // The load of the other idea is tried, raising the count to 2, but the WriteFailed result
        // keeps the panel hidden.
        controller.loadResult = td::WriteFailed;
        window->PropertyPageInvoked(juce::Uuid(juce::String(other.uuid)));
        EXPECT_FALSE(window->GetPropertiesPanel().isVisible());
        EXPECT_EQ(controller.Count("CreateOrLoadModel"), 2u);
    });
}

TEST_F(MainWindowTest, SavedPropertiesUpdateTileAndName)
{
    OnUi([&] {
        auto r = AddIdea("Old name");
        r.name = "New name";
        // ReportChanged takes the edited copy; the page's record and the transport bar's name
        // label both take the new name.
        Properties().ReportChanged(r);
        EXPECT_EQ(Space().records[juce::Uuid(juce::String(r.uuid))].name, "New name");
        EXPECT_EQ(window->GetTransportBar().GetNameLabel().getText(), "New name");
    });
}

TEST_F(MainWindowTest, DuplicatingReturnsToTheLibraryFromTheIdeaPage)
{
    OnUi([&] {
        const auto r = AddIdea("Original");
        window->SetDisplayMode(1);
        // From the idea page, mode 1, the duplicate is made from the idea's document path and the
        // window returns to the library.
        Properties().ReportDuplicate(juce::Uuid(juce::String(r.uuid)));
        EXPECT_TRUE(controller.Logged("DuplicateIdea " + DocumentOf(r).getFullPathName().toStdString()));
        EXPECT_TRUE(controller.Logged("SetViewDisplayMode 0"));

        controller.log.clear();
        window->SetDisplayMode(0);
        // From the library no mode change is logged; the duplicate is still made once.
        window->IdeaDuplicate(juce::Uuid(juce::String(r.uuid)));
        EXPECT_EQ(controller.Count("DuplicateIdea"), 1u);
        EXPECT_FALSE(controller.Logged("SetViewDisplayMode 0"));

        controller.log.clear();
        // A failed duplicate from the idea page leaves the window on that page.
        controller.duplicateResult = td::Failed;
        window->SetDisplayMode(1);
        window->IdeaDuplicate(juce::Uuid(juce::String(r.uuid)));
        EXPECT_FALSE(controller.Logged("SetViewDisplayMode 0"));
    });
}

TEST_F(MainWindowTest, SigningOutClosesTheIdeaAndRebuildsTheLibrary)
{
    OnUi([&] {
        config.sessionKey = "session";
        // A default-constructed juce::Uuid is a fresh random id, giving a non-null selection that
        // a successful sign-out must clear.
        const juce::Uuid selected;
        Space().selected = selected;
        controller.ideaLoaded = true;

        // The open idea could not be saved: it stays open, and so does the
        // session; the panel hears that it was not done.
        controller.unloadResult = td::WriteFailed;
        // ReportLogOut returns false when the unload fails, and only one entry reaches the log.
        EXPECT_FALSE(Account().ReportLogOut());
        EXPECT_EQ(Space().selected, selected);
        EXPECT_EQ(config.sessionKey, "session");
        EXPECT_TRUE(controller.ideaLoaded);
        ASSERT_EQ(controller.log.size(), 1u);
        controller.log.clear();

        // On success the log holds exactly two entries in this order: the unload, then the
        // sync-complete notice.
        controller.unloadResult = td::Ok;
        EXPECT_TRUE(Account().ReportLogOut());
        EXPECT_TRUE(Space().selected.isNull());
        EXPECT_TRUE(config.sessionKey.empty());
        ASSERT_EQ(controller.log.size(), 2u);
        EXPECT_EQ(controller.log[0], "UnloadModel");
        EXPECT_EQ(controller.log[1], "OnJsonCloudSyncComplete");
    });
}

TEST_F(MainWindowTest, TabsAskTheControllerForPages)
{
    OnUi([&] {
        // Settings goes to mode 2; the library tab goes to mode 0 and logs DoIdleProcessing; the
        // account tab does nothing while the controller has not started and goes to mode 3 once it
        // has.
        window->GetHeader().buttonClicked(&window->GetHeader().GetSettingsTab());
        EXPECT_EQ(window->GetDisplayMode(), 2);
        window->GetHeader().buttonClicked(&window->GetHeader().GetIdeaSpaceTab());
        EXPECT_EQ(window->GetDisplayMode(), 0);
        EXPECT_TRUE(controller.Logged("DoIdleProcessing"));
        controller.started = false;
        window->GetHeader().buttonClicked(&window->GetHeader().GetAccountTab());
        EXPECT_EQ(window->GetDisplayMode(), 0);
        controller.started = true;
        window->GetHeader().buttonClicked(&window->GetHeader().GetAccountTab());
        EXPECT_EQ(window->GetDisplayMode(), 3);
    });
}

TEST_F(MainWindowTest, TutorialRequestStartsAFourTrackIdeaAndClosesTheWelcome)
{
    OnUi([&] {
        // initialLaunch is set before Build so the rebuilt window has its welcome panel; the
        // walkthrough then makes a four-track idea on the idea page and removes the welcome.
        config.initialLaunch = true;
        Build(320, 480);
        window->WalkthroughClicked();
        EXPECT_EQ(controller.GetTrackCount(), 4);
        EXPECT_EQ(window->GetDisplayMode(), 1);
        EXPECT_EQ(window->GetOnboardingPanel(), nullptr);
    });
    FlushMessages();
}
} // namespace
