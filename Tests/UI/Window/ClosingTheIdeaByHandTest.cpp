// Closing the open idea where the musician meets it: the plug-in's main
// window with its real pages on a real display (run under Xvfb), bound to
// the real controller and engine, used by clicks delivered through the
// window's peer. A host thread pulls a known signal through the engine for
// the takes. The ideas folder is a small file system of its own (tmpfs),
// which a test fills after a take became a clip of the open idea.
//
// Every click that would close that idea (a tile tapped, New Idea, Sign
// out, a host's project restored) leaves it open with its take and the
// window exactly as it was, with one notice saying why; once there is room
// the same click goes through, and the idea keeps its take. An idea that a
// download replaces for a while is shown as the wait for it, never as an
// empty idea, whichever way the musician comes to its page. A change saved
// from the properties panel of an idea that was closed meanwhile (another
// idea opened) is told as not made, and neither idea takes it.

#include "Controller/ControllerMessages.h"
#include "Controller/TakeFixture.h"
#include "Core/IAppConfig.h"
#include "Model/TDDocument.h"
#include "Plugin/ControllerLink.h"
#include "Plugin/PluginProcessor.h"
#include "Plugin/PluginScreens.h"
#include "Plugin/ProjectState.h"
#include "UI/Browser/AccountComponent.h"
#include "UI/Browser/IdeaPropertiesComponent.h"
#include "UI/Browser/IdeaIconComponent.h"
#include "UI/Browser/IdeaSpaceComponent.h"
#include "UI/IdeaView/IdeaComponent.h"
#include "UI/Main/ComponentSearch.h"
#include "UI/Main/MainContentComponent.h"
#include "UI/PluginWindow/WindowOnDisplay.h"
#include "UI/Support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace td::test::ui;
using td::test::ClipsOf;
using td::test::SmallDisk;
using td::test::TakeHost;
using td::test::TrackClips;

constexpr double kRate = 48000.0;

struct ShownBox
{
    juce::String title, text;
};

// Fills the file system `file` lies on: `file` grows until a write fails.
void FillDiskWith(const juce::File& file)
{
    juce::FileOutputStream out(file);
    const std::vector<char> block(4096, 'x');
    while (out.write(block.data(), block.size()))
        out.flush();
}

// An idea of the library besides the one the musician works on.
struct Listed
{
    juce::Uuid uuid = juce::Uuid::null();
    std::string name;
    juce::File document;
};

class ClosingTheIdeaByHand : public UiTest
{
public:
    // Public: the cases of a table act on the fixture.
    void SetUp() override
    {
        UiTest::SetUp();
        if (!HasDisplay())
            GTEST_SKIP() << "no display (run under xvfb-run)";
        auto* config = td::IAppConfig::GetInstance();
        OnUi([&] {
            config->Initialise();
            m_previousIdeasFolder = config->GetIdeasFolder();
        });
        m_disk = std::make_unique<SmallDisk>(m_ideas.GetFolder(), "size=2m");
        if (!m_disk->Mounted())
        {
            const int error = errno;
            m_disk.reset();
            GTEST_SKIP() << "no small file system can be mounted over the ideas folder (needs root): "
                         << std::strerror(error);
        }
        OnUi([&] {
            ASSERT_FALSE(config->SetIdeasFolder(m_ideas.GetFolder().getFullPathName().toStdString()));
            config->SetApiSessionKey("session");
            config->SetIsInitialLaunch(false);
            config->SetFollowHostTimeline(false);
            config->SetInputEcho(false);
            td::InstallScreens();
            OpenWindow();
            // The controller of a plug-in instance, as the processor holds
            // it. No cloud client: no idle pass saves the idea behind the
            // test.
            auto controller = std::make_unique<td::TDController>(nullptr, window.get(), td::CloudSyncFactory {});
            controller->SetRunsOwnTransport(true);
            link = std::make_unique<td::ControllerLink>(std::move(controller));
            auto& c = Controller();
            c.StartupController();
            c.GetEngineController()->SetAudioFormat(td::test::MakeFormat(kRate, TakeHost::kBlock));
            c.GetEngineController()->StartStreaming();
            c.SetCountIn(0);
        });
        FlushMessages();
        WaitForFocus();
    }

    void TearDown() override
    {
        if (m_disk != nullptr)
        {
            m_host.reset();
            OnUi([&] {
                link.reset();
                CloseWindow();
                auto* config = td::IAppConfig::GetInstance();
                config->SetApiSessionKey("");
                config->SetIdeasFolder(m_previousIdeasFolder);
                config->Shutdown();
            });
            FlushMessages();
            m_disk.reset();
        }
        UiTest::TearDown();
    }

    td::TDController& Controller() { return link->GetController(); }

    // The main window in a window of its own on the display (message
    // thread).
    void OpenWindow()
    {
        window = std::make_unique<td::MainContentComponent>(td::IAppConfig::GetInstance());
        window->SetMessageBoxPresenter([this](juce::Component&, td::ITDController::MessageBoxType,
                                              juce::MessageBoxIconType, const juce::String& title,
                                              const juce::String& text, std::function<void(int)> done) {
            boxes.push_back({ title, text });
            done(0);
        });
        window->setSize(800, 500);
        frame = std::make_unique<juce::DocumentWindow>("Host", juce::Colours::black, 0, true);
        frame->setUsingNativeTitleBar(true);
        frame->setContentNonOwned(window.get(), true);
        frame->setTopLeftPosition(160, 100);
        frame->setVisible(true);
    }
    void CloseWindow()
    {
        if (frame != nullptr)
            frame->clearContentComponent();
        frame.reset();
        window.reset();
    }
    void WaitForFocus()
    {
        WaitFor([&] {
            auto* peer = window->getPeer();
            return peer != nullptr && peer->isFocused();
        }, std::chrono::milliseconds(3000));
        FlushMessages();
    }

    // A left click at the centre of `control`, delivered through the peer
    // of its window as the windowing system delivers one.
    void Click(juce::Component& control)
    {
        OnUi([&] {
            auto* peer = control.getPeer();
            ASSERT_NE(peer, nullptr);
            ASSERT_TRUE(control.isShowing());
            const auto at = peer->globalToLocal(control.localPointToGlobal(control.getLocalBounds().getCentre()).toFloat());
            const auto now = juce::Time::currentTimeMillis();
            const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
            peer->handleMouseEvent(mouse, at, juce::ModifierKeys::leftButtonModifier,
                                   juce::MouseInputSource::defaultPressure, 0.0f, now);
            peer->handleMouseEvent(mouse, at, juce::ModifierKeys::noModifiers, juce::MouseInputSource::defaultPressure,
                                   0.0f, now + 60);
        });
        FlushMessages();
    }

    td::IdeaSpaceComponent& Browser()
    {
        return *OnUi([&] { return td::FindChildOfType<td::IdeaSpaceComponent>(window->GetIdeaSpacePage()); });
    }
    td::AccountComponent& Account()
    {
        return *OnUi([&] { return td::FindChildOfType<td::AccountComponent>(window->GetAccountPage()); });
    }
    td::IdeaComponent& IdeaPage()
    {
        auto& page = window->GetIdeaPage();
        if (auto* idea = dynamic_cast<td::IdeaComponent*>(&page))
            return *idea;
        return *td::FindChildOfType<td::IdeaComponent>(page);
    }
    // The tile that shows an idea; null (and the test fails) when none does.
    td::IdeaIconComponent* Tile(const juce::Uuid& uuid)
    {
        auto* tile = OnUi([&] { return Browser().FindTile(uuid); });
        EXPECT_NE(tile, nullptr) << "no tile shows the idea";
        return tile;
    }
    bool TileSelected(const juce::Uuid& uuid)
    {
        return OnUi([&] {
            auto* tile = Browser().FindTile(uuid);
            return tile != nullptr && tile->m_bSelected;
        });
    }
    juce::Uuid OpenIdea()
    {
        return OnUi([&] {
            juce::Uuid uuid = juce::Uuid::null();
            Controller().GetIdeaUuid(uuid);
            return uuid;
        });
    }
    void ShowLibrary()
    {
        Click(window->GetHeader().GetIdeaSpaceTab());
        // The library's tab runs an idle pass (it saves the open idea): the
        // test goes on once it has ended.
        OnUi([&] { Controller().WaitForIdleProcessing(); });
        FlushMessages();
        ASSERT_EQ(0, OnUi([&] { return window->GetDisplayMode(); }));
    }

    // A new idea of the library, closed again.
    Listed MakeListed()
    {
        Listed listed;
        OnUi([&] {
            auto& c = Controller();
            ASSERT_EQ(td::Ok, c.NewModel(true));
            c.GetIdeaUuid(listed.uuid);
            c.GetIdeaName(listed.name);
            listed.document = juce::File(c.GetModelPath());
            ASSERT_EQ(td::Ok, c.UnloadModel());
        });
        FlushMessages();
        return listed;
    }

    // The musician makes a new idea with New Idea and records a take on it
    // with Record, while the host pulls the signal; the take becomes a clip
    // of the idea. The idea's uuid.
    juce::Uuid NewIdeaWithATake()
    {
        ShowLibrary();
        auto* newIdea = OnUi([&] {
            auto* b = FindButton(window->GetIdeaSpacePage(), "NewIdea");
            return b != nullptr ? b : FindButton(window->GetIdeaSpacePage(), "New Idea");
        });
        EXPECT_NE(newIdea, nullptr);
        if (newIdea == nullptr)
            return juce::Uuid::null();
        Click(*newIdea);
        EXPECT_EQ(1, OnUi([&] { return window->GetDisplayMode(); }));
        auto& record = window->GetTransportBar().GetRecordButton();
        Click(record);
        EXPECT_TRUE(OnUi([&] { return Controller().IsRecording(); }));
        m_host = std::make_unique<TakeHost>(Controller(), 50);
        EXPECT_TRUE(m_host->WaitForBlocks(50));
        Click(record);
        m_host.reset();
        FlushMessages();
        m_focus = OnUi([&] { return Controller().GetFocusTrack(); });
        const TrackClips clips = OnUi([&] { return ClipsOf(Controller(), m_focus); });
        EXPECT_EQ(1, clips.count) << "the take became no clip";
        m_take = clips;
        return OpenIdea();
    }

    // What the window shows of the open idea and the session.
    struct Shown
    {
        int page = -1;
        juce::Uuid selected;
        juce::String name;
        bool signedIn = false;
        juce::String signInText;
        juce::String password;
        bool sessionKey = false;
        bool notice = false;
    };
    Shown WhatIsShown()
    {
        return OnUi([&] {
            Shown s;
            s.page = window->GetDisplayMode();
            s.selected = Browser().GetSelectedIdea();
            s.name = window->GetTransportBar().GetNameLabel().getText();
            auto& account = Account();
            s.signedIn = account.IsLoggedIn();
            s.signInText = account.m_signInButton.getButtonText();
            s.password = account.m_passwordField.getText();
            s.sessionKey = !td::IAppConfig::GetInstance()->GetApiSessionKey().empty();
            s.notice = window->IsBlurbShown();
            return s;
        });
    }

    // The open idea's take, as it is open now and as its file has it.
    void ExpectTheTakeIn(const juce::Uuid& idea, const juce::File& document)
    {
        TrackClips clips = OnUi([&] { return ClipsOf(Controller(), m_focus); });
        if (OpenIdea() != idea)
        {
            OnUi([&] {
                EXPECT_EQ(td::Ok, Controller().CreateOrLoadModel(document.getFullPathName(), true, idea, false));
                clips = ClipsOf(Controller(), m_focus);
            });
        }
        EXPECT_EQ(idea, OpenIdea());
        ASSERT_EQ(1, clips.count) << "the idea lost its take";
        EXPECT_EQ(m_take.file.getFileName(), clips.file.getFileName());
        EXPECT_EQ(m_take.frames, clips.frames);
        const td::test::ReadTake read = td::test::ReadTakeOurs(clips.file);
        ASSERT_TRUE(read.ok);
        EXPECT_TRUE(td::test::SameSamples(read.samples, td::test::SignalSamples(read.frames)))
            << "the clip holds the signal the host played";
    }

    td::test::TempFolder m_ideas;
    td::test::TempFolder m_scratch;
    std::unique_ptr<SmallDisk> m_disk;
    std::string m_previousIdeasFolder;
    std::unique_ptr<td::MainContentComponent> window;
    std::unique_ptr<juce::DocumentWindow> frame;
    std::unique_ptr<td::ControllerLink> link;
    std::unique_ptr<TakeHost> m_host;
    std::vector<ShownBox> boxes;
    int m_focus = 0;
    TrackClips m_take;
};

// A take became a clip of the open idea; the disk fills; the musician does
// what would close the idea. It stays open with the take, the window shows
// it as before, and one notice says why and what to do. Once there is room
// the same act goes through, and the idea, opened again from its file, has
// its take.
TEST_F(ClosingTheIdeaByHand, AnIdeaThatCannotBeSavedStaysOpenAndTheWindowSaysSo)
{
    struct Library
    {
        Listed previewed; // has a mix: a tap plays it
        Listed plain;     // no mix: a tap opens it
        Listed cloudOnly; // not on this device: a tap only selects it
    };
    struct Case
    {
        const char* what;
        // Brings the window to where the act is done (after the disk filled).
        std::function<void(ClosingTheIdeaByHand&)> goThere;
        // The musician's click, or the host's call (its result).
        std::function<td::Result(ClosingTheIdeaByHand&, const Library&)> act;
        // What the window shows once the act went through.
        std::function<void(ClosingTheIdeaByHand&, const Library&)> done;
    };
    auto library = [](ClosingTheIdeaByHand& t) { t.ShowLibrary(); };
    auto tap = [](Listed Library::*idea) {
        return [idea](ClosingTheIdeaByHand& t, const Library& l) {
            auto* tile = t.Tile((l.*idea).uuid);
            if (tile == nullptr)
                return td::Failed;
            t.Click(*tile);
            return td::Ok;
        };
    };
    auto selected = [](Listed Library::*idea) {
        return [idea](ClosingTheIdeaByHand& t, const Library& l) {
            const Shown s = t.WhatIsShown();
            EXPECT_EQ((l.*idea).uuid, s.selected);
            EXPECT_TRUE(t.TileSelected((l.*idea).uuid));
            EXPECT_EQ(juce::String((l.*idea).name), s.name);
        };
    };
    const Case cases[] = {
        { "another idea's tile tapped (its preview plays)", library, tap(&Library::previewed),
          selected(&Library::previewed) },
        { "another idea's tile tapped (it opens)", library, tap(&Library::plain), selected(&Library::plain) },
        { "a cloud-only idea's tile tapped (selected without opening)", library, tap(&Library::cloudOnly),
          [](ClosingTheIdeaByHand& t, const Library& l) {
              const Shown s = t.WhatIsShown();
              EXPECT_EQ(l.cloudOnly.uuid, s.selected);
              EXPECT_EQ(juce::String(l.cloudOnly.name), s.name);
              EXPECT_TRUE(t.OpenIdea().isNull());
          } },
        { "New Idea clicked", library,
          [](ClosingTheIdeaByHand& t, const Library&) {
              auto* b = OnUi([&] {
                  auto* found = FindButton(t.window->GetIdeaSpacePage(), "NewIdea");
                  return found != nullptr ? found : FindButton(t.window->GetIdeaSpacePage(), "New Idea");
              });
              if (b == nullptr)
                  return td::Failed;
              t.Click(*b);
              return td::Ok;
          },
          [](ClosingTheIdeaByHand& t, const Library&) {
              EXPECT_EQ(1, t.WhatIsShown().page);
              EXPECT_FALSE(t.OpenIdea().isNull());
          } },
        { "Sign out clicked on the account page",
          [](ClosingTheIdeaByHand& t) {
              t.Click(t.window->GetHeader().GetAccountTab());
              ASSERT_EQ(3, OnUi([&] { return t.window->GetDisplayMode(); }));
          },
          [](ClosingTheIdeaByHand& t, const Library&) {
              t.Click(t.Account().m_signInButton);
              return td::Ok;
          },
          [](ClosingTheIdeaByHand& t, const Library&) {
              const Shown s = t.WhatIsShown();
              EXPECT_FALSE(s.sessionKey);
              EXPECT_FALSE(s.signedIn);
              EXPECT_EQ(juce::String("Sign in"), s.signInText);
              EXPECT_TRUE(t.OpenIdea().isNull());
          } },
        { "the host restores a project naming another idea", [](ClosingTheIdeaByHand&) {},
          [](ClosingTheIdeaByHand& t, const Library& l) {
              td::ProjectState state;
              state.uuid = l.plain.uuid;
              state.name = juce::String(l.plain.name);
              state.fileName = l.plain.document.getFileName();
              return OnUi([&] { return t.link->RestoreProjectState(state, l.plain.document); });
          },
          [](ClosingTheIdeaByHand& t, const Library& l) { EXPECT_EQ(l.plain.uuid, t.OpenIdea()); } },
    };

    Library l;
    l.previewed = MakeListed();
    l.plain = MakeListed();
    l.cloudOnly = MakeListed();
    {
        const juce::File audio = l.previewed.document.getSiblingFile(td::TDDocument::kAudioFolderName);
        audio.createDirectory();
        const juce::File mix = audio.getChildFile(l.previewed.document.getFileNameWithoutExtension())
                                   .withFileExtension(td::IAppConfig::GetInstance()->GetRenderAudioFileExt());
        ASSERT_TRUE(td::test::WriteToneWav(m_scratch.GetChild("mix.wav"), 48000, kRate).copyFileTo(mix));
        ASSERT_TRUE(l.cloudOnly.document.getParentDirectory().deleteRecursively());
    }

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Signed in (a case before may have signed out), as the account
        // page shows it.
        OnUi([&] {
            td::IAppConfig::GetInstance()->SetApiSessionKey("session");
            window->GetAccountPage().SetIsLoggedIn(true);
        });
        const juce::Uuid idea = NewIdeaWithATake();
        ASSERT_FALSE(idea.isNull());
        const juce::File document(OnUi([&] { return Controller().GetModelPath(); }));
        const juce::String ideaName = OnUi([&] { return window->GetTransportBar().GetNameLabel().getText(); });

        const juce::File filler = m_ideas.GetFolder().getChildFile("filler");
        FillDiskWith(filler);
        c.goThere(*this);
        ASSERT_EQ(idea, OnUi([&] { return Browser().GetSelectedIdea(); }));
        const Shown before = WhatIsShown();
        ASSERT_TRUE(before.signedIn);
        ASSERT_EQ(juce::String("Sign out"), before.signInText);
        ASSERT_EQ(ideaName, before.name);
        boxes.clear();

        const td::Result acted = c.act(*this, l);
        FlushMessages();
        EXPECT_TRUE(acted == td::Ok || acted == td::WriteFailed) << acted;
        EXPECT_EQ(idea, OpenIdea()) << "the idea was closed";
        const TrackClips clips = OnUi([&] { return ClipsOf(Controller(), m_focus); });
        EXPECT_EQ(1, clips.count) << "the idea lost its take";
        const Shown after = WhatIsShown();
        EXPECT_EQ(before.page, after.page);
        EXPECT_EQ(idea, after.selected) << "another tile is selected";
        EXPECT_TRUE(TileSelected(idea)) << "the open idea's tile lost its mark";
        EXPECT_EQ(ideaName, after.name) << "the transport bar names another idea";
        EXPECT_TRUE(after.signedIn) << "the sign-in panel shows a sign-out that was not done";
        EXPECT_EQ(before.signInText, after.signInText);
        EXPECT_EQ(before.password, after.password);
        EXPECT_TRUE(after.sessionKey);
        EXPECT_FALSE(after.notice) << "a notice besides the one box";
        EXPECT_EQ(1u, boxes.size()) << "told " << boxes.size() << " times";
        for (const auto& box : boxes)
        {
            EXPECT_EQ(juce::String("Idea Not Saved"), box.title);
            EXPECT_TRUE(box.text.contains(ideaName)) << box.text;
            EXPECT_TRUE(box.text.contains("Free some space on the disk")) << box.text;
        }

        // Once there is room, the same act goes through.
        ASSERT_TRUE(filler.deleteFile());
        boxes.clear();
        EXPECT_EQ(td::Ok, c.act(*this, l));
        FlushMessages();
        EXPECT_NE(idea, OpenIdea());
        c.done(*this, l);
        EXPECT_TRUE(boxes.empty()) << boxes.front().title;
        ExpectTheTakeIn(idea, document);
    }
}

// The open idea, unchanged, is replaced by a placeholder while its newer
// version downloads; the download begins while the window shows the
// library, or while no window is bound (a plug-in's editor closed). The
// musician then comes to the idea page: through the header's Idea tab, or
// (a window opened meanwhile) by clicking the idea's tile, which is still
// selected. The page shows the wait for the download, never an empty idea;
// once the download ends it shows the idea.
TEST_F(ClosingTheIdeaByHand, AnIdeaOnItsWayIsShownAsTheWaitForIt)
{
    enum class Begins
    {
        OnTheLibraryPage,
        WithTheEditorClosed
    };
    const struct
    {
        const char* what;
        Begins begins;
    } cases[] = { { "the download begins while the library shows", Begins::OnTheLibraryPage },
                  { "the download begins while the editor is closed", Begins::WithTheEditorClosed } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::Uuid idea = NewIdeaWithATake();
        ASSERT_FALSE(idea.isNull());
        ShowLibrary();
        ASSERT_FALSE(OnUi([&] { return Controller().HasModelChanged(); })) << "the library's idle pass saved it";

        if (c.begins == Begins::WithTheEditorClosed)
            OnUi([&] {
                Controller().SetView(nullptr);
                CloseWindow();
            });
        OnUi([&] { Controller().HandleIdeaSync(td::IdeaSyncMessage::DownloadBegins, idea); });
        FlushMessages();
        ASSERT_EQ(0, OnUi([&] { return Controller().GetTrackCount(); })) << "no placeholder stands for the idea";

        if (c.begins == Begins::WithTheEditorClosed)
        {
            // The editor opens again and binds its window as the plug-in's
            // editor does: the open idea's tile selected, the page it showed
            // last (the library), the library read.
            OnUi([&] {
                OpenWindow();
                Controller().SetView(window.get());
                window->SelectIdea(idea, false);
                window->SetDisplayMode(0);
                window->GetIdeaSpacePage().DatabaseUpdated();
            });
            FlushMessages();
            WaitForFocus();
            EXPECT_EQ(idea, OnUi([&] { return Browser().GetSelectedIdea(); }));
            auto* tile = Tile(idea);
            ASSERT_NE(tile, nullptr);
            Click(*tile);
        }
        else
        {
            Click(window->GetHeader().GetIdeaTab());
        }
        ASSERT_EQ(1, OnUi([&] { return window->GetDisplayMode(); })) << "the idea page is not shown";
        EXPECT_TRUE(OnUi([&] {
            auto* wait = IdeaPage().GetWaitOverlay();
            return wait != nullptr && wait->isShowing();
        })) << "the idea page shows an empty idea, no wait for its download";
        WritePng(OnUi([&] { return window->createComponentSnapshot(window->getLocalBounds()); }),
                 c.begins == Begins::OnTheLibraryPage ? "window_wait_for_download_from_library"
                                                      : "window_wait_for_download_after_editor_opened");

        // The download ends: it brought the idea as it was, which is opened
        // again from its file.
        OnUi([&] { Controller().HandleIdeaSync(td::IdeaSyncMessage::DownloadEnds, idea); });
        FlushMessages();
        EXPECT_EQ(idea, OpenIdea());
        EXPECT_EQ(4, OnUi([&] { return Controller().GetTrackCount(); }));
        EXPECT_EQ(nullptr, OnUi([&] { return IdeaPage().GetWaitOverlay(); })) << "the wait outlived the download";
        EXPECT_EQ(1, OnUi([&] { return window->GetDisplayMode(); }));
        EXPECT_TRUE(boxes.empty()) << boxes.front().title;
        OnUi([&] { ASSERT_EQ(td::Ok, Controller().UnloadModel()); });
    }
}
// The properties panel shows the open idea. Before the musician saves a
// change of its notes there, another idea is opened (as a tile's tap, the
// host or the cloud's tidy-up keeping the open idea as a copy opens one).
// Save Changes then tells that the idea shown is no longer the open one and
// the change was not made; neither idea took it: not their library records,
// not their documents.
TEST_F(ClosingTheIdeaByHand, AChangeSavedForAnIdeaNoLongerOpenIsToldAndMadeNowhere)
{
    const Listed shown = MakeListed();
    const Listed opened = MakeListed();
    ASSERT_FALSE(shown.uuid.isNull());
    ASSERT_FALSE(opened.uuid.isNull());
    ShowLibrary();
    auto* tile = Tile(shown.uuid);
    ASSERT_NE(tile, nullptr);
    Click(*tile);
    ASSERT_EQ(shown.uuid, OpenIdea());

    Click(window->GetTransportBar().GetPropertiesButton());
    auto* panel = OnUi([&] { return td::FindChildOfType<td::IdeaPropertiesComponent>(window->GetPropertiesPanel()); });
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(OnUi([&] { return panel->isShowing() && panel->m_notesEditor.isEnabled(); }))
        << "the open idea's properties are not shown for editing";
    ASSERT_EQ(shown.uuid.toString().toStdString(), OnUi([&] { return panel->GetRecord().uuid; }));

    // Another idea is opened while the panel still shows the first.
    OnUi([&] {
        ASSERT_EQ(td::Ok, Controller().CreateOrLoadModel(opened.document.getFullPathName(), true, opened.uuid, false));
    });
    FlushMessages();
    ASSERT_EQ(opened.uuid, OpenIdea());
    ASSERT_TRUE(OnUi([&] { return panel->isShowing(); }));

    // The musician changes the notes and saves.
    const juce::String token("change-made-after-another-opened");
    Click(panel->m_notesEditor);
    OnUi([&] {
        panel->m_notesEditor.moveCaretToEnd();
        panel->m_notesEditor.insertTextAtCaret(" " + token);
    });
    FlushMessages();
    ASSERT_TRUE(OnUi([&] { return panel->m_saveButton.isEnabled(); }));
    boxes.clear();
    Click(panel->m_saveButton);
    FlushMessages();

    EXPECT_FALSE(OnUi([&] { return panel->isShowing(); }));
    EXPECT_EQ(opened.uuid, OpenIdea());
    ASSERT_EQ(1u, boxes.size()) << "the change was dropped and nothing was said";
    EXPECT_EQ(juce::String("Idea Not Changed"), boxes.front().title);
    EXPECT_TRUE(boxes.front().text.contains(juce::String(shown.name))) << boxes.front().text;
    EXPECT_TRUE(boxes.front().text.contains("no longer the open idea")) << boxes.front().text;

    // Neither idea took the change, in the library or in its document (the
    // open one saved first).
    OnUi([&] { EXPECT_EQ(td::Ok, Controller().SaveModel()); });
    for (const Listed* idea : { &shown, &opened })
    {
        SCOPED_TRACE(idea->name);
        td::TDDatabase::IdeaProperties record;
        ASSERT_EQ(td::Ok, OnUi([&] {
                      return Controller().GetDatabaseController()->GetIdea(idea->uuid.toString().toStdString(), record);
                  }));
        EXPECT_FALSE(juce::String::fromUTF8(record.notes.c_str()).contains(token)) << record.notes;
        juce::String text;
        ASSERT_EQ(td::Ok, td::TDDocument::LoadIdeaAttributesJSONString(nullptr, idea->document, text));
        EXPECT_FALSE(juce::JSON::parse(text).getProperty("Notes", "").toString().contains(token)) << text;
    }
}

// The processor of the plug-in instance whose controller the fixture holds,
// for a host that asks it for its project's state.
class LinkedController : public td::IPluginController
{
public:
    explicit LinkedController(td::ControllerLink& link) : m_link(link) {}
    td::IEngine* GetEngine() override { return m_link.GetEngine(); }
    void WriteProjectState(td::ProjectState& state) override { m_link.WriteProjectState(state); }
    td::Result RestoreProjectState(const td::ProjectState& state, const juce::File& file) override
    {
        return m_link.RestoreProjectState(state, file);
    }
    void SaveOpenIdea() override { m_link.SaveOpenIdea(); }
    void FinishRecording() override {}
    bool AskToAdoptHostTempo(std::function<void(bool)>) override { return false; }
    void AdoptHostTempo(const td::TempoSignature&) override {}
    void Quit() override {}
    bool IsRecording() override { return false; }
    bool IsIdeaPageShown() override { return false; }
    double GetIdeaDurationSeconds() override { return 0.0; }
    void HideBlurbMessage() override {}

private:
    td::ControllerLink& m_link;
};

// A take became a clip of the open idea, then the disk fills. The first save
// that meets the full disk tells the musician, in the words of the close
// that keeps such an idea open (what is not saved, what to do): the idle
// pass the library's tab runs, the save before the library's re-sync, the
// save a host's request for its project's state starts (asked on a host
// thread, which does not wait for it). No save after it says more while the
// disk stays full, whichever it is; once a save has reached the disk, the
// next failure is told again.
TEST_F(ClosingTheIdeaByHand, AFailedSaveIsToldOncePerFailingSpell)
{
    struct Case
    {
        const char* what;
        std::function<void(ClosingTheIdeaByHand&)> save;
        const char* says; // besides what every such notice says
    };
    const Case cases[] = {
        { "the idle pass of the library's tab", [](ClosingTheIdeaByHand& t) { t.ShowLibrary(); },
          "closing the plug-in or the program now would lose it" },
        { "the save before the library's re-sync",
          [](ClosingTheIdeaByHand& t) {
              OnUi([&] { t.Controller().SaveModelBeforeSync(); });
              FlushMessages();
          },
          "latest changes will not be sent to the cloud" },
        { "a host asking for its project's state",
          [](ClosingTheIdeaByHand& t) {
              TidemarkPluginAudioProcessor processor(
                  [&t] { return std::unique_ptr<td::IPluginController>(std::make_unique<LinkedController>(*t.link)); });
              OnUi([&] { ASSERT_NE(nullptr, processor.CreateController()); });
              juce::MemoryBlock state;
              std::thread host([&] { processor.getStateInformation(state); });
              host.join();
              // The state is written on the message thread, which starts the
              // save there (also when the host gave up waiting for it).
              OnUi([&] { t.Controller().WaitForIdleProcessing(); });
              FlushMessages();
          },
          "closing the plug-in or the program now would lose it" },
    };
    const auto notSaved = [this] {
        std::vector<ShownBox> told;
        for (const auto& box : boxes)
            if (box.title == td::TDController::kIdeaNotSavedTitle)
                told.push_back(box);
        return told;
    };
    // Another take on the open idea's page, which the host pulls.
    const auto recordATake = [this] {
        Click(window->GetHeader().GetIdeaTab());
        ASSERT_EQ(1, OnUi([&] { return window->GetDisplayMode(); }));
        auto& record = window->GetTransportBar().GetRecordButton();
        Click(record);
        ASSERT_TRUE(OnUi([&] { return Controller().IsRecording(); }));
        m_host = std::make_unique<TakeHost>(Controller(), 50);
        ASSERT_TRUE(m_host->WaitForBlocks(50));
        Click(record);
        m_host.reset();
        FlushMessages();
        ASSERT_TRUE(OnUi([&] { return Controller().HasModelChanged(); }));
    };
    const juce::File filler = m_ideas.GetFolder().getChildFile("filler");

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::Uuid idea = NewIdeaWithATake();
        ASSERT_FALSE(idea.isNull());
        const juce::String ideaName = OnUi([&] { return window->GetTransportBar().GetNameLabel().getText(); });
        ASSERT_TRUE(OnUi([&] { return Controller().HasModelChanged(); })) << "the take is saved already";
        FillDiskWith(filler);
        boxes.clear();

        c.save(*this);
        auto told = notSaved();
        ASSERT_EQ(1u, told.size()) << "a save that failed was told " << told.size() << " times";
        EXPECT_EQ(boxes.size(), told.size()) << boxes.front().title;
        EXPECT_TRUE(told[0].text.contains("'" + ideaName + "' could not be saved")) << told[0].text;
        EXPECT_TRUE(told[0].text.contains("what changed since it was last saved")) << told[0].text;
        EXPECT_TRUE(told[0].text.contains("Free some space on the disk")) << told[0].text;
        EXPECT_TRUE(told[0].text.contains(c.says)) << told[0].text;
        EXPECT_EQ(idea, OpenIdea());
        EXPECT_TRUE(OnUi([&] { return Controller().HasModelChanged(); }));

        // The same spell: no save says more, whichever it is.
        for (const Case& again : cases)
            again.save(*this);
        EXPECT_EQ(1u, notSaved().size()) << "a failing spell was told more than once";

        // Once there is room the idle pass saves it; the next failure is
        // told again.
        ASSERT_TRUE(filler.deleteFile());
        ShowLibrary();
        EXPECT_FALSE(OnUi([&] { return Controller().HasModelChanged(); })) << "the idle pass did not save it";
        EXPECT_EQ(1u, notSaved().size());
        recordATake();
        FillDiskWith(filler);
        c.save(*this);
        told = notSaved();
        ASSERT_EQ(2u, told.size()) << "a failure after a save that reached the disk was not told";
        EXPECT_EQ(told[0].text, told[1].text);

        ASSERT_TRUE(filler.deleteFile());
        ShowLibrary();
        EXPECT_FALSE(OnUi([&] { return Controller().HasModelChanged(); }));
        EXPECT_EQ(2u, notSaved().size());
    }
}
} // namespace
