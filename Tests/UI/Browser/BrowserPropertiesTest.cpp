// The idea properties panel with its statistics and tags pages, against a
// library in a temporary folder.

#include "UI/Browser/BrowserFixture.h"
#include "UI/Browser/BrowserModel.h"
#include "UI/Browser/IdeaPropertiesComponent.h"

#include <algorithm>

namespace
{
using namespace td::test::ui;
using namespace td::test::browser;
using td::IdeaPropertiesComponent;

// Records each listener callback by name, in order, together with the last record or uuid it was
// given. Tests can then check both what was reported and for which idea.
struct PanelLog : IdeaPropertiesComponent::Listener
{
    std::vector<std::string> calls;
    td::TDDatabase::IdeaProperties changed;
    juce::Uuid uuid;
    void IdeaPropertiesChanged(td::TDDatabase::IdeaProperties record) override
    {
        changed = record;
        calls.push_back("Changed");
    }
    void IdeaPropertiesCanceled() override { calls.push_back("Canceled"); }
    void IdeaDuplicate(juce::Uuid u) override
    {
        uuid = u;
        calls.push_back("Duplicate");
    }
    void IdeaDeleted(juce::Uuid u, bool deviceOnly) override
    {
        uuid = u;
        // Whether the delete is from this device only is kept in the call name, so one log entry
        // shows both the delete and its kind.
        calls.push_back(deviceOnly ? "DeletedDevice" : "Deleted");
    }
    void IconSelected() override { calls.push_back("IconSelected"); }
};

class BrowserProperties : public BrowserFixture
{
protected:
    // Starts signed in, with a non-empty session key. The panel is built on the UI thread, and its
    // controller and listener are attached before any test calls SetIdea.
    void SetUp() override
    {
        BrowserFixture::SetUp();
        td::IAppConfig::GetInstance()->SetApiSessionKey("session");
        OnUi([this] {
            panel = std::make_unique<IdeaPropertiesComponent>();
            panel->SetController(&controller);
            panel->addListener(&panelLog);
            panel->setSize(550, 400);
        });
    }
    void TearDown() override
    {
        // The panel holds the fixture's controller, so it is destroyed, on the UI thread, before
        // the session key is cleared and the fixture is torn down.
        OnUi([this] { panel.reset(); });
        td::IAppConfig::GetInstance()->SetApiSessionKey("");
        BrowserFixture::TearDown();
    }
    // Makes the idea the open one, at its own document.
    void Open(const td::TDDatabase::IdeaProperties& record)
    {
        // Marks the idea as open on the controller the way opening it would. The model path is the
        // document path derived from the uuid, not from the record's stored filename.
        const juce::Uuid uuid(juce::String(record.uuid));
        controller.openIdea = uuid;
        controller.modelPath = td::browser::GetIdeaFiles(uuid, library->IdeasFolder()).document.getFullPathName();
    }
    std::vector<bool> EditingStates()
    {
        // The controls that editing turns on or off together. Each test expects all six to share
        // one value.
        return { panel->m_nameEditor.isEnabled(), panel->m_notesEditor.isEnabled(), panel->m_colourButton.isEnabled(),
                 panel->m_iconButton.isEnabled(), panel->m_tagsButton.isEnabled(),  panel->m_duplicateButton.isEnabled() };
    }

    std::unique_ptr<IdeaPropertiesComponent> panel;
    PanelLog panelLog;
};

TEST_F(BrowserProperties, EditingOnlyForTheOpenLocalIdea)
{
    const auto open = library->Add("Open one", 3, 0, 0, true, { "rock" });
    const auto other = library->Add("Other", 4, 0, 0, true, { "jazz" });
    const auto cloudOnly = library->Add("Cloud", 5, 0, 0, false);
    Open(open);
    struct Case
    {
        const char* what;
        std::string uuid;
        bool editing;
        bool signedIn;
    };
    // Editing depends only on the idea being open and local. Being signed in only gates deleting
    // from the device. Plain delete stays enabled throughout, and Save stays off until something
    // is changed.
    const Case cases[] = {
        { "open and local", open.uuid, true, true },
        { "open, signed out", open.uuid, true, false },
        { "not open", other.uuid, false, true },
        { "only in the cloud", cloudOnly.uuid, false, true },
    };
    for (const auto& c : cases)
    {
        // The session key is set on the test thread before the panel is given the idea.
        td::IAppConfig::GetInstance()->SetApiSessionKey(c.signedIn ? "session" : "");
        OnUi([&] {
            panel->SetIdea(c.uuid);
            for (bool enabled : EditingStates())
                EXPECT_EQ(enabled, c.editing) << c.what;
            EXPECT_EQ(panel->m_deleteFromDeviceButton.isEnabled(), c.editing && c.signedIn) << c.what;
            EXPECT_TRUE(panel->m_deleteButton.isEnabled()) << c.what;
            EXPECT_FALSE(panel->m_saveButton.isEnabled()) << c.what;
            EXPECT_EQ(panel->GetRecord().uuid, c.uuid);
        });
    }
    OnUi([&] {
        panel->SetIdea(open.uuid);
        EXPECT_EQ(panel->m_nameEditor.getText(), "Open one");
        EXPECT_EQ(panel->m_notesEditor.getText(), "Notes of Open one");
        // Add's second argument is an index into GetIdeaColours, so colour 3 comes back as the
        // fourth idea colour. The notes, duration and tempo are the values the fixture's Add fills
        // in.
        EXPECT_EQ(panel->GetColour(), td::browser::GetIdeaColours()[3]);
        EXPECT_EQ(panel->m_tagsPanel.GetTags(), (std::set<std::string> { "rock" }));
        // Two items because the library holds two tags in all, "rock" and "jazz", not just this
        // idea's one.
        EXPECT_EQ(panel->m_tagsPanel.GetTagPicker().GetComboBox().getNumItems(), 2); // every tag of the library
        EXPECT_EQ(panel->m_stats.m_strDuration, "Duration: 12.50 seconds");
        EXPECT_EQ(panel->m_stats.m_strTempo, "Tempo: 120 BPM");
        panel->setVisible(true);
        WritePng(Render(*panel), "browser_properties_550x400");
        // The panel is rendered again in a portrait size to record its other layout.
        panel->setSize(360, 640);
        WritePng(Render(*panel), "browser_properties_360x640");
    });
}

TEST_F(BrowserProperties, AnIdeaThatLeftTheLibraryCanNeverBeDeletedInItsPlace)
{
    const auto first = library->Add("First");
    Open(first);
    OnUi([&] {
        panel->SetIdea(first.uuid);
        EXPECT_EQ(panel->GetRecord().uuid, first.uuid);
        // The next idea asked for is gone by the time the panel reads it.
        panel->SetIdea(juce::Uuid().toString().toStdString());
        // An idea missing from the library leaves the panel with an empty record (id -1, no uuid),
        // not the earlier idea's record.
        EXPECT_EQ(panel->GetRecord().id, -1);
        EXPECT_TRUE(panel->GetRecord().uuid.empty());
        EXPECT_FALSE(panel->m_deleteButton.isEnabled());
        EXPECT_FALSE(panel->m_deleteFromDeviceButton.isEnabled());
        EXPECT_FALSE(panel->m_duplicateButton.isEnabled());
        // The buttons are clicked directly even though they are disabled; with no record, not one
        // of them may reach a listener.
        panel->buttonClicked(&panel->m_deleteButton);
        panel->buttonClicked(&panel->m_duplicateButton);
        panel->buttonClicked(&panel->m_deleteFromDeviceButton);
        EXPECT_TRUE(panelLog.calls.empty());
    });
}

TEST_F(BrowserProperties, RenameRecolourAndIconRoundTripThroughTheLibrary)
{
    const auto record = library->Add("Before", 1, 0, 0, true, { "old" });
    Open(record);
    MakeBrowser(800, 500);
    const juce::Uuid uuid(juce::String(record.uuid));
    OnUi([&] {
        panel->SetIdea(record.uuid);
        panel->m_nameEditor.setText("After", false);
            // setText with false sends no change message, so the test calls the handler itself to
            // let the panel see the edit and enable Save.
            panel->textEditorTextChanged(panel->m_nameEditor);
        EXPECT_TRUE(panel->m_saveButton.isEnabled());
        panel->textEditorReturnKeyPressed(panel->m_nameEditor);
        panel->m_notesEditor.setText("new notes", false);
            panel->textEditorTextChanged(panel->m_notesEditor);
        // Losing focus is what makes the panel take the notes' new text.
        panel->textEditorFocusLost(panel->m_notesEditor);
        panel->ColorClicked(juce::Colour(74, 175, 83));
        // Choosing an icon is reported to listeners at once, before Save.
        panel->IconClicked("12-heart.png");
        EXPECT_EQ(panelLog.calls.back(), "IconSelected");
        panel->m_tagsPanel.SetTags({ "new", "old" });
        // Save hides the panel and hands the whole edited record to listeners. The asserts after
        // the OnUi block read that record back from the library, so Save also writes it through.
        panel->buttonClicked(&panel->m_saveButton);
        EXPECT_FALSE(panel->isVisible());
        ASSERT_EQ(panelLog.calls.back(), "Changed");
        // The main window hands the saved record to the browser.
        browser->UpdateIdea(panelLog.changed);
        // The tile's name changes only once the record is handed on through UpdateIdea.
        EXPECT_EQ(browser->FindTile(uuid)->m_strName, "After");
    });
    td::TDDatabase::IdeaProperties stored;
    ASSERT_EQ(library->Database().GetIdea(record.uuid, stored), td::Ok);
    EXPECT_EQ(stored.name, "After");
    EXPECT_EQ(stored.notes, "new notes");
    EXPECT_EQ(td::browser::ColourFromRecord(stored.color), juce::Colour(74, 175, 83));
    EXPECT_EQ(stored.icon, "12-heart.png");
    EXPECT_EQ(stored.tags, (std::set<std::string> { "new", "old" }));
}

// A pass rewrites the library's records from what each idea last saved; the
// open idea may hold a change that is not saved yet (its idle save waits
// while a take runs or the idea syncs). The panel shows the open idea as it
// is, and Save Changes keeps that change (the soak lost an edit this way:
// seed 102, two devices, 300 steps, step 72).
TEST_F(BrowserProperties, TheOpenIdeaIsShownWithItsChangesNotYetSaved)
{
    const auto record = library->Add("Saved name", 1, 0, 0, true, { "old" });
    Open(record);
    // The open idea's unsaved attributes are kept by the controller as JSON. Parsing and
    // re-serialising turns the hand-written text into the form JSON::toString produces.
    controller.openAttributes = juce::JSON::toString(juce::JSON::parse(
        R"({"UUID":")" + juce::String(record.uuid) + R"(","Name":"Held name","Notes":"first held",)"
        R"("Color":5, "IconFileName":"12-heart.png","Tags":["held","old"]})"));
    OnUi([&] {
        // The panel shows the held name and notes, not the stored "Saved name".
        panel->SetIdea(record.uuid);
        EXPECT_EQ(panel->m_nameEditor.getText(), "Held name");
        EXPECT_EQ(panel->m_notesEditor.getText(), "first held");
        panel->m_notesEditor.setText("first held second", false);
        panel->textEditorTextChanged(panel->m_notesEditor);
        panel->textEditorFocusLost(panel->m_notesEditor);
        panel->buttonClicked(&panel->m_saveButton);
    });
    td::TDDatabase::IdeaProperties stored;
    ASSERT_EQ(library->Database().GetIdea(record.uuid, stored), td::Ok);
    // Save has to merge the new notes with the held name, icon and tags, not with the stored
    // record.
    EXPECT_EQ(stored.notes, "first held second") << "the change held unsaved was written over";
    EXPECT_EQ(stored.name, "Held name");
    EXPECT_EQ(stored.icon, "12-heart.png");
    EXPECT_EQ(stored.tags, (std::set<std::string> { "held", "old" }));

    // Another idea's attributes never stand in for the record's.
    const auto other = library->Add("Other", 2, 0, 0, true, {});
    // openAttributes still carries the first idea's UUID. Opening another idea must show that
    // idea's own stored name, so attributes whose UUID differs are ignored.
    Open(other);
    OnUi([&] {
        panel->SetIdea(other.uuid);
        EXPECT_EQ(panel->m_nameEditor.getText(), "Other");
    });
}

// Save Changes hands the change to the controller, which alone decides
// whether the idea it names is still the open one: another idea may have
// been opened since the panel showed it (a tile tapped, the host, the
// cloud's tidy-up keeping the open idea as a copy with another uuid). A
// change the controller refuses is told by it, and is no change for the
// panel's listeners; an idea that is not on this device is never sent.
TEST_F(BrowserProperties, SaveChangesLeavesTheOpenIdeaToTheController)
{
    struct Case
    {
        const char* what;
        bool local;
        bool anotherOpened;
        int sent;
        bool told;
        bool made;
    };
    // sent is the number of UpdateIdeaAttributes requests expected, told whether an "Idea Not
    // Changed" box appears, and made whether listeners hear Changed and the library holds the
    // edit.
    const Case cases[] = {
        { "the idea shown is open", true, false, 1, false, true },
        { "another idea was opened since it was shown", true, true, 1, true, false },
        { "the idea is not on this device", false, false, 0, false, false },
    };
    const auto another = library->Add("Another");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh idea for each case, so one case's writes can't show up in the next.
        const auto shown = library->Add(std::string("Shown ") + c.what, 2, 0, 0, c.local, { "old" });
        Open(shown);
        // The controller's log builds up across cases, so only the difference is checked.
        const int sentBefore = controller.Count("UpdateIdeaAttributes");
        controller.boxTitles.clear();
        panelLog.calls.clear();
        OnUi([&] {
            panel->setVisible(true);
            panel->SetIdea(shown.uuid);
            panel->m_notesEditor.setText("changed notes", false);
            panel->textEditorTextChanged(panel->m_notesEditor);
            panel->textEditorFocusLost(panel->m_notesEditor);
            panel->m_tagsPanel.SetTags({ "old", "picked" });
        });
        // The open idea changes after the panel has loaded its idea but before Save. Only the
        // controller can then see the mismatch.
        if (c.anotherOpened)
            Open(another);
        OnUi([&] {
            if (c.local)
            {
                ASSERT_TRUE(panel->m_saveButton.isEnabled());
                panel->buttonClicked(&panel->m_saveButton);
            }
            else
            {
                EXPECT_FALSE(panel->m_saveButton.isEnabled());
                // With Save disabled, SaveChanges is called directly to check it still sends
                // nothing for an idea not on this device. The panel is then hidden by hand, as a
                // click would have done.
                panel->SaveChanges();
                panel->setVisible(false);
            }
            EXPECT_FALSE(panel->isVisible());
        });
        EXPECT_EQ(controller.Count("UpdateIdeaAttributes") - sentBefore, c.sent);
        EXPECT_EQ(std::count(controller.boxTitles.begin(), controller.boxTitles.end(), "Idea Not Changed"), c.told ? 1 : 0)
            << "the change was dropped and nothing was said";
        EXPECT_EQ(std::count(panelLog.calls.begin(), panelLog.calls.end(), "Changed"), c.made ? 1 : 0);
        td::TDDatabase::IdeaProperties stored;
        ASSERT_EQ(library->Database().GetIdea(shown.uuid, stored), td::Ok);
        EXPECT_EQ(stored.notes == "changed notes", c.made) << stored.notes;
        const std::set<std::string> tags = c.made ? std::set<std::string> { "old", "picked" } : std::set<std::string> { "old" };
        EXPECT_EQ(stored.tags, tags);
        if (c.made)
            EXPECT_EQ(panelLog.changed.notes, "changed notes");
        // In every case the other idea's stored notes stay as Add left them.
        ASSERT_EQ(library->Database().GetIdea(another.uuid, stored), td::Ok);
        EXPECT_EQ(stored.notes, "Notes of Another");
    }
}

// The panel may be hidden with a pop-up up (the properties button toggles it,
// a page change hides it, Cancel with the colour picker open). Shown again
// for another idea, nothing of the earlier showing is left up, and an idea
// that cannot be edited here (not open: its load may have failed) never
// offers Save Changes, whatever a pop-up tells the panel.
TEST_F(BrowserProperties, NoPopUpOfAnEarlierShowingOutlivesIt)
{
    const auto first = library->Add("First", 1, 0, 0, true, { "old" });
    const auto second = library->Add("Never opened", 2, 0, 0, true, { "old" });
    Open(first);
    using Panel = IdeaPropertiesComponent;
    struct Case
    {
        const char* what;
        juce::Button& (*button)(Panel&);
        bool (*up)(const Panel&);
        bool hiddenByCancel;
        // What the pop-up hands the panel when the musician changes something
        // on it; null for one that changes nothing.
        void (*change)(Panel&);
    };
    // Each case names the button that opens a pop-up, a test for whether that pop-up is up, and
    // whether Cancel or plain hiding closes the panel. It also names what a change on that pop-up
    // calls on the panel; the statistics pop-up has none.
    const Case cases[] = {
        { "the tags page", [](Panel& p) -> juce::Button& { return p.m_tagsButton; }, [](const Panel& p) { return p.m_tagsPanel.isVisible(); },
          false, [](Panel& p) { p.m_tagsPanel.GetTagPicker().GetComboBox().setText("picked", juce::sendNotificationSync); } },
        { "the colour picker", [](Panel& p) -> juce::Button& { return p.m_colourButton; },
          [](const Panel& p) { return p.GetColourPicker() != nullptr; }, true,
          [](Panel& p) { p.ColorClicked(td::browser::GetIdeaColours()[5]); } },
        { "the icon picker", [](Panel& p) -> juce::Button& { return p.m_iconButton; }, [](const Panel& p) { return p.IsIconPickerShown(); },
          false, [](Panel& p) { p.IconClicked("12-heart.png"); } },
        { "the statistics pop-up", [](Panel& p) -> juce::Button& { return p.m_infoButton; },
          [](const Panel& p) { return p.GetStatsPopup() != nullptr; }, false, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        OnUi([&] {
            panel->setVisible(true);
            panel->SetIdea(first.uuid);
            panel->buttonClicked(&c.button(*panel));
            ASSERT_TRUE(c.up(*panel));
            if (c.hiddenByCancel)
                panel->buttonClicked(&panel->m_cancelButton);
            else
                panel->setVisible(false);
            ASSERT_FALSE(panel->isVisible());

            // The second idea is local but was never opened, so every editing control must be off
            // once it is shown.
            panel->SetIdea(second.uuid);
            panel->setVisible(true);
            ASSERT_EQ(panel->GetRecord().uuid, second.uuid);
            ASSERT_TRUE(panel->GetRecord().isLocal);
            for (bool enabled : EditingStates())
                EXPECT_FALSE(enabled);
            EXPECT_FALSE(c.up(*panel)) << "left up from the earlier showing";
            // The pop-up's change is applied anyway; Save must stay off.
            if (c.change != nullptr)
                c.change(*panel);
            EXPECT_FALSE(panel->m_saveButton.isEnabled()) << "offered for an idea that cannot be edited here";
            panel->setVisible(false);
        });
        // Runs posted messages before the next case, so work left by the closed pop-ups is done by
        // then.
        FlushMessages();
    }
    td::TDDatabase::IdeaProperties stored;
    ASSERT_EQ(library->Database().GetIdea(second.uuid, stored), td::Ok);
    EXPECT_EQ(stored.tags, (std::set<std::string> { "old" }));
    // Across all four cases nothing reached the library or the controller for the idea that was
    // never opened.
    EXPECT_EQ(controller.Count("UpdateIdeaAttributes"), 0);
}

TEST_F(BrowserProperties, ATypedNameNeverLeavesTheIdeaFolder)
{
    const auto record = library->Add("Plain");
    Open(record);
    const auto folder = td::browser::GetIdeaFiles(juce::Uuid(juce::String(record.uuid)), library->IdeasFolder()).folder;
    // Names with "..", absolute paths and path separators. Each one is saved as an ordinary name.
    for (const char* typed : { "../../escape", "/tmp/absolute", "..", "a/b\\c:d" })
    {
        OnUi([&] {
            panel->SetIdea(record.uuid);
            panel->m_nameEditor.setText(typed, false);
            panel->textEditorTextChanged(panel->m_nameEditor);
            panel->textEditorFocusLost(panel->m_nameEditor);
            panel->SaveChanges();
        });
    }
    // One update is sent per save, four in all, even for names that look like paths.
    EXPECT_EQ(controller.Count("UpdateIdeaAttributes"), 4);
    // Everything written is a plain file inside the idea's folder.
    for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, true))
        EXPECT_TRUE(f.isAChildOf(folder)) << f.getFullPathName();
    // The ideas folder still holds a single entry, the idea's own folder, so no name created
    // anything beside it.
    EXPECT_EQ(library->IdeasFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
    EXPECT_FALSE(juce::File("/tmp/absolute").exists());
}

TEST_F(BrowserProperties, NameRulesLimitsAndEscape)
{
    const auto record = library->Add("Name");
    Open(record);
    OnUi([&] {
        panel->SetIdea(record.uuid);
        panel->m_nameEditor.setText("", false);
        // insertTextAtCaret is used because the editor's length limit applies to inserted text,
        // not to setText. 51 characters are cut to 50; the 1100-character notes below are cut to
        // 1024.
        panel->m_nameEditor.insertTextAtCaret(juce::String::repeatedString("x", 51));
        EXPECT_EQ(panel->m_nameEditor.getText().length(), 50);
        panel->m_notesEditor.setText("", false);
        panel->m_notesEditor.insertTextAtCaret(juce::String::repeatedString("n", 1100));
        EXPECT_EQ(panel->m_notesEditor.getText().length(), 1024);
        panel->m_nameEditor.setText("    ", false);
            panel->textEditorTextChanged(panel->m_nameEditor);
        // A name of only spaces counts as empty and turns Save off.
        EXPECT_FALSE(panel->m_saveButton.isEnabled());
        panel->m_nameEditor.setText("ok", false);
            panel->textEditorTextChanged(panel->m_nameEditor);
        EXPECT_TRUE(panel->m_saveButton.isEnabled());
        // Escape in the notes restores the stored notes, not the name.
        panel->textEditorEscapeKeyPressed(panel->m_notesEditor);
        EXPECT_EQ(panel->m_notesEditor.getText(), "Notes of Name");
        EXPECT_EQ(panel->m_nameEditor.getText(), "ok");
        panel->textEditorEscapeKeyPressed(panel->m_nameEditor);
        EXPECT_EQ(panel->m_nameEditor.getText(), "Name");
    });
}

TEST_F(BrowserProperties, OnePopUpAtATime)
{
    const auto record = library->Add("Pop");
    Open(record);
    OnUi([&] {
        panel->SetIdea(record.uuid);
        panel->buttonClicked(&panel->m_iconButton);
        ASSERT_NE(panel->GetIconPicker(), nullptr);
        EXPECT_TRUE(panel->GetIconPicker()->isVisible());
        // The icon picker opens level with the name editor.
        EXPECT_EQ(panel->GetIconPicker()->getY(), panel->m_nameEditor.getY());
        WritePng(Render(*panel), "browser_properties_icon_picker");
        // Opening the colour picker closes the icon picker. A second click on the same button
        // closes its own pop-up.
        panel->buttonClicked(&panel->m_colourButton);
        EXPECT_EQ(panel->GetIconPicker(), nullptr);
        ASSERT_NE(panel->GetColourPicker(), nullptr);
        WritePng(Render(*panel), "browser_properties_colour_picker");
        panel->buttonClicked(&panel->m_colourButton);
        EXPECT_EQ(panel->GetColourPicker(), nullptr);
        panel->buttonClicked(&panel->m_infoButton);
        ASSERT_NE(panel->GetStatsPopup(), nullptr);
        EXPECT_TRUE(panel->GetStatsPopup()->m_bFilled);
        panel->StatsClicked();
        EXPECT_EQ(panel->GetStatsPopup(), nullptr);
        // The tutorial prepares the picker; the icon button then shows it.
        auto* prepared = panel->CreateIconPicker();
        EXPECT_FALSE(panel->IsIconPickerShown());
        panel->buttonClicked(&panel->m_iconButton);
        EXPECT_EQ(panel->GetIconPicker(), prepared);
        EXPECT_TRUE(panel->IsIconPickerShown());
        panel->buttonClicked(&panel->m_iconButton);
        EXPECT_EQ(panel->GetIconPicker(), nullptr);
    });
    FlushMessages();
}

TEST_F(BrowserProperties, ButtonsReportTheShownIdea)
{
    const auto record = library->Add("Shown");
    Open(record);
    const juce::Uuid uuid(juce::String(record.uuid));
    struct Case
    {
        juce::TextButton IdeaPropertiesComponent::*button;
        const char* call;
    };
    // Each button's member is paired with the callback name it must log. Every one reports the
    // shown idea's uuid and hides the panel.
    const Case cases[] = { { &IdeaPropertiesComponent::m_duplicateButton, "Duplicate" },
                           { &IdeaPropertiesComponent::m_deleteButton, "Deleted" },
                           { &IdeaPropertiesComponent::m_deleteFromDeviceButton, "DeletedDevice" } };
    for (const auto& c : cases)
    {
        OnUi([&] {
            panel->setVisible(true);
            panel->SetIdea(record.uuid);
            panel->buttonClicked(&((*panel).*(c.button)));
            EXPECT_EQ(panelLog.calls.back(), c.call);
            EXPECT_EQ(panelLog.uuid, uuid);
            EXPECT_FALSE(panel->isVisible());
        });
    }
    OnUi([&] {
        panel->buttonClicked(&panel->m_cancelButton);
        EXPECT_EQ(panelLog.calls.back(), "Canceled");
    });
}

TEST_F(BrowserProperties, LandscapeLayout)
{
    OnUi([this] {
        panel->setSize(550, 400);
        // Fixed bounds for the landscape size 550×400.
        EXPECT_EQ(panel->m_iconButton.getBounds(), juce::Rectangle<int>(306, 10, 175, 175));
        EXPECT_EQ(panel->m_nameEditor.getX(), 61);
        EXPECT_EQ(panel->m_tagsButton.getBounds(), juce::Rectangle<int>(59, 45, 232, 25));
        EXPECT_EQ(panel->m_cancelButton.getBounds(), juce::Rectangle<int>(5, 5, 44, 44));
        EXPECT_EQ(panel->m_saveButton.getBounds(), juce::Rectangle<int>(420, 350, 120, 40));
        // The tags page covers the panel inset by 5 on each side: 550 − 10 = 540 and 400 − 10 =
        // 390.
        EXPECT_EQ(panel->m_tagsPanel.getBounds(), juce::Rectangle<int>(5, 5, 540, 390));
    });
}

TEST_F(BrowserProperties, StatisticsRowsAndTagsPage)
{
    OnUi([] {
        const auto rows = td::IdeaStatsComponent::GetRows({ 0, 0, 200, 125 });
        ASSERT_EQ(rows.size(), 5u);
        // A height of 125 gives four rows of 25 and a last row of 21.
        const int heights[] = { 25, 25, 25, 25, 21 };
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(rows[i].getHeight(), heights[i]);
        struct Clicks : td::IdeaStatsComponent::Listener
        {
            int n = 0;
            void StatsClicked() override { ++n; }
        } a, b;
        td::IdeaStatsComponent stats;
        stats.addListener(&a);
        stats.addListener(&b);
        // `a` is added twice but is still called once per click, so adding a listener again has no
        // effect.
        stats.addListener(&a);
        stats.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0, 0, 0, 0, 0, &stats, &stats,
                                         juce::Time(), {}, juce::Time(), 1, false));
        EXPECT_EQ(a.n, 1);
        EXPECT_EQ(b.n, 1);

        td::TagsComponent tags;
        tags.setSize(300, 200);
        // At 300×200 the picker is inset by 5 (290 wide, 140 high). The 90-wide close button is
        // centred at x = (300 − 90)/2 = 105.
        EXPECT_EQ(tags.GetTagPicker().getBounds(), juce::Rectangle<int>(5, 5, 290, 140));
        EXPECT_EQ(tags.GetCloseButton().getBounds(), juce::Rectangle<int>(105, 150, 90, 45));
        tags.SetTags({ "a", "b" });
        tags.setVisible(true);
        tags.buttonClicked(&tags.GetCloseButton());
        EXPECT_FALSE(tags.isVisible());
        // Closing the tags page keeps the tags that were set.
        EXPECT_EQ(tags.GetTags(), (std::set<std::string> { "a", "b" }));
        tags.setSize(80, 200);
        // At a width of 80, narrower than the 90-wide button, the close button's x stays at 0
        // instead of going negative.
        EXPECT_EQ(tags.GetCloseButton().getX(), 0);
    });
}
} // namespace
