// Creating, opening, saving and closing ideas; one idea per instance.

#include "ControllerFixture.h"

#include "Controller/OpenIdeas.h"
#include "Core/DebugLog.h"
#include "Database/IdeaDatabase.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"

#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace td
{
// Runs a step of the test between the look whether another instance has an
// idea and this controller's reservation of it.
class TDControllerTestAccess
{
public:
    // The hook is moved into the controller and runs on the next open, between its look for other
    // holders and its claim. Passing nullptr leaves an empty function, which the tests do right
    // after each open so that later opens run without it.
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
using Model = ControllerTest;

// NewModel is refused until StartupController has run. After that it writes a new idea to disk,
// marks it in use, loads it and records it in the app config and the database, all before any
// edit.
TEST_F(Model, NewIdeaIsSavedInItsFolderWithFourTracksAndEntersTheLibrary)
{
    auto controller = Make(&m_view, false);
    Result r = -1;
    OnMessageThread([&] { r = controller->NewModel(true); });
    EXPECT_EQ(Refused, r); // not started

    OnMessageThread([&] {
        controller->StartupController();
        r = controller->NewModel(true);
    });
    ASSERT_EQ(Ok, r);
    juce::Uuid uuid;
    ASSERT_EQ(Ok, controller->GetIdeaUuid(uuid));
    const juce::File file(controller->GetModelPath());
    EXPECT_TRUE(file.existsAsFile());
    // Each idea gets its own folder inside the ideas folder, so the file is two levels below it.
    EXPECT_EQ(IdeasFolder(), file.getParentDirectory().getParentDirectory());
    EXPECT_EQ(4, controller->GetTrackCount());
    EXPECT_FALSE(controller->HasModelChanged());
    EXPECT_TRUE(controller->IsIdeaInUse(uuid));
    EXPECT_TRUE(controller->IsIdeaLoaded(uuid));
    // A null uuid asks whether any idea is loaded. It is true here and false once UnloadModel has
    // run.
    EXPECT_TRUE(controller->IsIdeaLoaded(juce::Uuid::null()));
    EXPECT_TRUE(m_view.Has("OnModelLoaded"));
    // The new idea becomes the last idea path in the app config.
    EXPECT_EQ(file.getFullPathName().toStdString(), IAppConfig::GetInstance()->GetLastIdeaPath());
    TDDatabase::IdeaProperties record;
    EXPECT_EQ(Ok, controller->GetDatabaseController()->GetIdea(uuid.toString().toStdString(), record));

    // Unloading drops the in-use mark and tells the view, but leaves the file and the database
    // record in place.
    OnMessageThread([&] { EXPECT_EQ(Ok, controller->UnloadModel()); });
    EXPECT_FALSE(controller->IsIdeaLoaded(juce::Uuid::null()));
    EXPECT_FALSE(controller->IsIdeaInUse(uuid));
    EXPECT_TRUE(m_view.Has("UnloadModel"));
    Destroy(controller);
}

// Unloading stores the transport position with the idea, and loading it again restores that
// position. A new idea does not inherit the position.
TEST_F(Model, LoadReopensTheSavedIdeaAndRestoresItsTransportPosition)
{
    auto controller = MakeWithIdea(nullptr, false);
    juce::Uuid uuid;
    controller->GetIdeaUuid(uuid);
    const juce::String path = controller->GetModelPath();
    std::string name;
    controller->GetIdeaName(name);
    long long saved = -1;
    OnMessageThread([&] {
        // Positions are restored on the idea's grid: start from one on it.
        auto* transport = controller->GetEngineController()->GetTransport();
        // The position read back into saved may differ from the 44100 samples asked for, because
        // positions snap to the idea's grid. The check below therefore compares with saved, not
        // with 44100.
        transport->Seek(Time::Samples(44100LL), true, true);
        transport->GetPosition(&saved);
        EXPECT_EQ(Ok, controller->UnloadModel());
    });
    // A position above zero proves the seek moved the transport. Otherwise the restored position
    // could not be told apart from a fresh idea's 0.
    ASSERT_GT(saved, 0);

    Result r = -1;
    OnMessageThread([&] { r = controller->CreateOrLoadModel(path, true, uuid, false); });
    ASSERT_EQ(Ok, r);
    std::string loadedName;
    controller->GetIdeaName(loadedName);
    EXPECT_EQ(name, loadedName);
    EXPECT_EQ(4, controller->GetTrackCount());
    long long position = -1;
    controller->GetEngineController()->GetTransport()->GetPosition(&position);
    // The position now equals what GetPosition reported just before UnloadModel.
    EXPECT_EQ(saved, position);
    EXPECT_TRUE(controller->IsIdeaInUse(uuid));

    // Another idea starts at 0.
    OnMessageThread([&] { r = controller->NewModel(true); });
    ASSERT_EQ(Ok, r);
    controller->GetEngineController()->GetTransport()->GetPosition(&position);
    EXPECT_EQ(0, position);
    // NewModel replaced the reopened idea, so its mark is released.
    EXPECT_FALSE(controller->IsIdeaInUse(uuid));
    Destroy(controller);
}

// Another instance opens the idea after this one found it free and before
// this one holds it: this one refuses it as in use and keeps its own idea.
TEST_F(Model, AnIdeaTakenBetweenTheLookAndTheClaimIsRefused)
{
    // The first controller creates the idea and closes it again. This leaves a real idea on disk
    // with no holder, so the second controller's look finds it free.
    auto first = MakeWithIdea(nullptr, false);
    juce::Uuid uuid;
    ASSERT_EQ(Ok, first->GetIdeaUuid(uuid));
    const juce::String path = first->GetModelPath();
    // The lock file sits in the idea's own folder, which is named after the uuid string. The next
    // line asserts this.
    const juce::File lockFile = juce::File(path).getParentDirectory().getChildFile(OpenIdeas::kLockFileName);
    ASSERT_EQ(IdeasFolder().getChildFile(uuid.toString()), lockFile.getParentDirectory());
    OnMessageThread([&] { EXPECT_EQ(Ok, first->UnloadModel()); });
    ASSERT_EQ(0, OpenIdeas::Holders(uuid));

    auto second = MakeWithIdea(nullptr, false);
    juce::Uuid own;
    ASSERT_EQ(Ok, second->GetIdeaUuid(own));
    const juce::String ownPath = second->GetModelPath();

    // The descriptor is kept outside the case so that letItGo can close the descriptor takeIt
    // opened.
    int otherLock = -1; // another library's or process's hold on the lock file
    struct Case
    {
        const char* what;
        std::function<void()> takeIt;    // run between the look and the claim
        std::function<void()> letItGo;
    };
    // There are two ways to take the idea inside the window. One goes through this library's
    // OpenIdeas bookkeeping, by opening it in the first controller. The other is a bare flock on
    // the lock file, which the library cannot see except through the lock itself.
    const std::vector<Case> cases{
        {"another instance of this library",
         [&] { ASSERT_EQ(Ok, first->CreateOrLoadModel(path, true, uuid, false)); },
         [&] { EXPECT_EQ(Ok, first->UnloadModel()); }},
        {"another library or process",
         [&] {
             // O_CREAT is given because the first controller's unload may have removed the lock
             // file. A non-blocking exclusive flock that returns 0 means this descriptor now holds
             // the lock.
             otherLock = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_GE(otherLock, 0);
             ASSERT_EQ(0, ::flock(otherLock, LOCK_EX | LOCK_NB));
         },
         [&] {
             ::unlink(lockFile.getFullPathName().toRawUTF8());
             ::close(otherLock);
         }},
    };
    // Each case must end with the second controller back on its own idea and the shared idea free,
    // because the next case starts from that state.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        int hookCalls = 0;
        // hookCalls proves the window was actually entered, and entered exactly once, during the
        // refused open.
        TDControllerTestAccess::SetBeforeClaimHook(*second, [&] {
            ++hookCalls;
            c.takeIt();
        });
        Result r = -1;
        OnMessageThread([&] { r = second->CreateOrLoadModel(path, true, uuid, false); });
        // The hook is cleared before the retry below, so that open is not taken again.
        TDControllerTestAccess::SetBeforeClaimHook(*second, nullptr);
        EXPECT_EQ(1, hookCalls);
        // The take happened after the look said "free". The claim must still see the other holder
        // and answer InUse instead of opening over it.
        EXPECT_EQ(InUse, r);
        juce::Uuid still;
        ASSERT_EQ(Ok, second->GetIdeaUuid(still));
        EXPECT_EQ(own, still); // its own idea stays open
        // IsIdeaInUseElsewhere reports both kinds of holder: another controller in this library,
        // and a bare flock from outside it.
        EXPECT_TRUE(second->IsIdeaInUseElsewhere(uuid));

        // Once the other lets go, this instance opens it and holds it alone.
        OnMessageThread([&] { c.letItGo(); });
        OnMessageThread([&] { r = second->CreateOrLoadModel(path, true, uuid, false); });
        EXPECT_EQ(Ok, r);
        EXPECT_EQ(1, OpenIdeas::Holders(uuid));
        // flock locks belong to open file descriptions. A second open in this same process
        // therefore conflicts with the controller's hold, and the probe's non-blocking lock fails
        // while the idea is open.
        const int probe = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        EXPECT_NE(0, ::flock(probe, LOCK_EX | LOCK_NB)); // nobody else can take it now
        ::close(probe);

        // Back to its own idea for the next case.
        OnMessageThread([&] { r = second->CreateOrLoadModel(ownPath, true, own, false); });
        ASSERT_EQ(Ok, r);
        EXPECT_EQ(0, OpenIdeas::Holders(uuid));
    }
    Destroy(first);
    Destroy(second);
}

// This process's cloud client holds the idea's lock as the idea is opened
// (a summary written, an upload's write-back, a preview render, a download
// putting the idea's files in place), before the open looks or between the
// look and the claim: the idea is open nowhere else, and the open is not
// refused as another instance's. A placeholder stands in with the wait for
// the idea, which opens once the lock is let go.
TEST_F(Model, AnIdeaTheCloudClientHereHoldsOpensOnceItIsLetGo)
{
    // This covers holds by the cloud client in this process, not by another instance. The open
    // must succeed as a placeholder with no tracks, wait, and then load fully once the lock is
    // released.
    auto controller = MakeWithIdea(&m_view, false);
    juce::Uuid uuid;
    ASSERT_EQ(Ok, controller->GetIdeaUuid(uuid));
    const juce::String path = controller->GetModelPath();
    const juce::File folder = juce::File(path).getParentDirectory();
    const juce::File lockFile = folder.getChildFile(OpenIdeas::kLockFileName);
    OnMessageThread([&] { EXPECT_EQ(Ok, controller->UnloadModel()); });

    // The cases are two lock uses, each at two moments: before the open looks, and inside the
    // look-to-claim window through the hook.
    const struct
    {
        const char* what;
        IdeaLockUse use;
        bool beforeTheLook; // else between the look and the claim
    } cases[] = {{"a brief hold, before the look", IdeaLockUse::Brief, true},
                 {"a brief hold, between the look and the claim", IdeaLockUse::Brief, false},
                 {"a download's, before the look", IdeaLockUse::Arrival, true},
                 {"a download's, between the look and the claim", IdeaLockUse::Arrival, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Resetting the optional releases the held lock, which is what lets the waiting open go
        // ahead.
        std::optional<HeldIdeaLock> held;
        if (c.beforeTheLook)
            held = TakeIdeaLock(folder, c.use);
        else
            TDControllerTestAccess::SetBeforeClaimHook(*controller, [&] { held = TakeIdeaLock(folder, c.use); });
        Result r = -1;
        OnMessageThread([&] { r = controller->CreateOrLoadModel(path, true, uuid, false); });
        TDControllerTestAccess::SetBeforeClaimHook(*controller, nullptr);
        // In the window cases this proves the hook fired. Without it the case would quietly test
        // nothing.
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(Ok, r) << "refused as open in another instance";
        // Drain runs queued work so the placeholder state has settled before it is inspected.
        Drain();
        EXPECT_TRUE(controller->IsIdeaLoaded(uuid));
        // The idea counts as loaded under its uuid, but with 0 tracks it is only the placeholder
        // while the cloud client holds the lock.
        EXPECT_EQ(0, controller->GetTrackCount()) << "opened while the cloud client holds it";
        // No in-use box appears, because a hold by this process's cloud client is not another
        // instance's.
        EXPECT_FALSE(m_view.Has("ShowMessageBox Idea In Use"));

        // Once the lock is released, the drain lets the waiting open finish. The idea then has its
        // 4 tracks and the controller holds the lock file itself.
        held.reset();
        Drain();
        EXPECT_TRUE(controller->IsIdeaLoaded(uuid)) << "not opened once let go";
        EXPECT_EQ(4, controller->GetTrackCount());
        const int probe = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        EXPECT_NE(0, ::flock(probe, LOCK_EX | LOCK_NB)) << "opened without its lock";
        ::close(probe);
        OnMessageThread([&] { EXPECT_EQ(Ok, controller->UnloadModel()); });
    }
    Destroy(controller);
}

// The copy "Duplicate" makes of the open idea is opened afresh; the cloud
// client here holds the copy's lock just then (a pass writing its summary):
// the copy opens once the lock is let go, rather than leaving no idea open.
TEST_F(Model, ACopyOpenedAfreshWhileTheCloudClientHereHoldsItOpensOnceItIsLetGo)
{
    // Duplicating copies the open idea and opens the copy. The hook makes the cloud client hold
    // the copy's lock at that moment.
    auto controller = MakeWithIdea(&m_view, false);
    const juce::File source(controller->GetModelPath());
    juce::File copy;
    std::optional<HeldIdeaLock> held;
    // The hook may fire for more than one claim during the duplicate. It acts only once copy has
    // been filled in, and only the first time, so it holds the copy's lock and nothing else.
    TDControllerTestAccess::SetBeforeClaimHook(*controller, [&] {
        if (copy != juce::File() && !held)
            held = TakeIdeaLock(copy.getParentDirectory(), IdeaLockUse::Brief);
    });
    Result r = -1;
    OnMessageThread([&] {
        // The source is marked changed before DuplicateIdea runs.
        controller->ModelChanged(true);
        r = controller->DuplicateIdea(source, copy);
    });
    TDControllerTestAccess::SetBeforeClaimHook(*controller, nullptr);
    ASSERT_TRUE(held.has_value()) << "the copy was not opened afresh";
    EXPECT_EQ(Ok, r);
    // The copy's file name without extension is its uuid string.
    const juce::Uuid copyUuid(copy.getFileNameWithoutExtension());
    Drain();
    // While the copy's lock is held, the copy is still the loaded idea, as a placeholder. The
    // controller is not left with no idea at all.
    EXPECT_TRUE(controller->IsIdeaLoaded(copyUuid)) << "no idea is open while the cloud client holds the copy";

    held.reset();
    Drain();
    EXPECT_TRUE(controller->IsIdeaLoaded(copyUuid));
    // After the release the copy loads fully, with the 4 tracks it was copied with.
    EXPECT_EQ(4, controller->GetTrackCount()) << "the copy was not opened once let go";
    Destroy(controller);
}

// The lock file's place holds something no holder makes (a folder, a link):
// nobody can tell whether another program has the idea open, so it is
// refused as in use and the log says why; once the place is cleared the
// idea opens and its lock is held.
TEST_F(Model, AnIdeaWhoseLockFileIsNotAPlainFileIsRefusedAsInUse)
{
    // The first controller creates the idea, then is closed and destroyed. The lock file's place
    // is therefore empty, as the assert below checks, before each case puts something there.
    auto first = MakeWithIdea(nullptr, false);
    juce::Uuid uuid;
    ASSERT_EQ(Ok, first->GetIdeaUuid(uuid));
    const juce::String path = first->GetModelPath();
    const juce::File lockFile = juce::File(path).getParentDirectory().getChildFile(OpenIdeas::kLockFileName);
    OnMessageThread([&] { EXPECT_EQ(Ok, first->UnloadModel()); });
    Destroy(first);
    ASSERT_FALSE(lockFile.exists());

    auto second = MakeWithIdea(nullptr, false);
    juce::Uuid own;
    ASSERT_EQ(Ok, second->GetIdeaUuid(own));
    const juce::String ownPath = second->GetModelPath();
    // The file outside the ideas folder is the target of the third case's link. It is checked at
    // the end to show opening never wrote through the link.
    const juce::File elsewhere = IdeasFolder().getParentDirectory().getChildFile("lock-elsewhere");
    ASSERT_TRUE(elsewhere.replaceWithText(""));

    struct Case
    {
        const char* what;
        std::function<void()> make;
    };
    // Even a link that resolves to a regular file counts as "not a plain file". Only a plain file
    // in place, or nothing at all, lets the idea open.
    const std::vector<Case> cases{
        {"a folder", [&] { ASSERT_TRUE(lockFile.createDirectory()); }},
        {"a dangling link",
         [&] { ASSERT_EQ(0, ::symlink("/nonexistent/lock", lockFile.getFullPathName().toRawUTF8())); }},
        {"a link to a file elsewhere",
         [&] {
             ASSERT_EQ(0, ::symlink(elsewhere.getFullPathName().toRawUTF8(), lockFile.getFullPathName().toRawUTF8()));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.make();
        // The log is deleted and rerouted for each case, so the check below sees only this case's
        // output. Logging is switched off again right after the open.
        const juce::File log = m_scratch.GetChild("lock-path.log");
        log.deleteFile();
        dbg_set_file_logger(log.getFullPathName().toRawUTF8(), "test");
        // No holder exists, yet the idea is reported in use elsewhere, because the odd lock path
        // makes the answer unknowable.
        EXPECT_TRUE(second->IsIdeaInUseElsewhere(uuid));
        Result r = -1;
        OnMessageThread([&] { r = second->CreateOrLoadModel(path, true, uuid, false); });
        dbg_set_file_logger(nullptr, nullptr);
        EXPECT_EQ(InUse, r);
        juce::Uuid still;
        ASSERT_EQ(Ok, second->GetIdeaUuid(still));
        EXPECT_EQ(own, still); // its own idea stays open
        // The log names the lock file and the reason the open was refused.
        EXPECT_TRUE(log.loadFileAsString().contains(juce::String(OpenIdeas::kLockFileName) + " is not a plain file"));

        // Cleared, the idea opens and its lock file is held.
        if (lockFile.isDirectory())
            ASSERT_EQ(0, ::rmdir(lockFile.getFullPathName().toRawUTF8()));
        else
            ASSERT_EQ(0, ::unlink(lockFile.getFullPathName().toRawUTF8()));
        OnMessageThread([&] { r = second->CreateOrLoadModel(path, true, uuid, false); });
        EXPECT_EQ(Ok, r);
        const int probe = ::open(lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        EXPECT_NE(0, ::flock(probe, LOCK_EX | LOCK_NB));
        ::close(probe);
        OnMessageThread([&] { r = second->CreateOrLoadModel(ownPath, true, own, false); });
        ASSERT_EQ(Ok, r);
        // Going back to its own idea removes the borrowed idea's lock file. The next case's
        // createDirectory or symlink would fail if the path still existed.
        ASSERT_FALSE(lockFile.exists());
    }
    EXPECT_TRUE(elsewhere.existsAsFile()); // the linked file was never touched
    Destroy(second);
}

// Only one normal controller may hold an idea at a time, while a preview controller may read it
// alongside. When the preview is destroyed, the first controller's mark stays.
TEST_F(Model, AnIdeaOpenInOneInstanceIsRefusedInAnother)
{
    auto first = MakeWithIdea(nullptr, false);
    auto second = MakeWithIdea(nullptr, false);
    juce::Uuid uuid;
    first->GetIdeaUuid(uuid);
    const juce::String path = first->GetModelPath();
    juce::Uuid secondUuid;
    second->GetIdeaUuid(secondUuid);

    Result r = -1;
    OnMessageThread([&] { r = second->CreateOrLoadModel(path, true, uuid, false); });
    EXPECT_EQ(InUse, r);
    juce::Uuid still;
    second->GetIdeaUuid(still);
    EXPECT_EQ(secondUuid, still); // nothing changed

    // A preview controller may read it; letting it go keeps the first mark.
    auto preview = Make(nullptr, false);
    // A preview controller is not refused an idea another controller holds. Holders counts both,
    // giving 2.
    preview->SetPreviewController(true);
    OnMessageThread([&] { r = preview->CreateOrLoadModel(path, true, uuid, false); });
    EXPECT_EQ(Ok, r);
    EXPECT_EQ(2, OpenIdeas::Holders(uuid));
    // Destroying the preview removes only its own hold. The first controller's mark still refuses
    // the second.
    Destroy(preview);
    EXPECT_TRUE(second->IsIdeaInUse(uuid));
    OnMessageThread([&] { r = second->CreateOrLoadModel(path, true, uuid, false); });
    EXPECT_EQ(InUse, r);

    // Once the first closes it, the second may open it.
    OnMessageThread([&] { EXPECT_EQ(Ok, first->UnloadModel()); });
    OnMessageThread([&] { r = second->CreateOrLoadModel(path, true, uuid, false); });
    EXPECT_EQ(Ok, r);
    Destroy(first);
    Destroy(second);
}

// Each row sets the login state and the fake cloud's answers. It then checks the result code, any
// message box and the page shown. No idea is loaded after any failure.
TEST_F(Model, LoadFailuresAnswerWithTheirCodes)
{
    // The garbage file exists but holds plain text. The missing path's folder was never created.
    const juce::File garbage = m_scratch.GetChild("garbage/garbage.td");
    garbage.create();
    garbage.replaceWithText("not an idea");
    const juce::String missing = m_scratch.GetChild("missing/missing.td").getFullPathName();

    struct Case
    {
        const char* name;
        juce::String path;
        bool loggedIn;
        bool cloudComplete;
        // prompt is what the fake cloud's promptResult returns when it is asked for the missing
        // idea.
        Result prompt;
        Result expected;
        const char* box; // message box shown, or nullptr
        int page;        // page afterwards, -1 unchecked
    };
    // An empty or unreadable path fails outright. A missing idea fails with a cloud sync box when
    // the cloud is incomplete, or with a login box and page 3 when logged out. It maps to
    // Unavailable when the cloud request answers NotLoggedIn.
    const Case cases[] = {
        {"empty path", "", true, true, Ok, Failed, nullptr, -1},
        {"unreadable", garbage.getFullPathName(), true, true, Ok, Failed, nullptr, 0},
        {"missing, cloud incomplete", missing, true, false, Ok, Failed, "ShowMessageBox Cloud Sync", -1},
        {"missing, logged out", missing, false, false, Ok, Failed, "ShowMessageBox Login Required", 3},
        {"missing, cloud request fails", missing, true, true, NotLoggedIn, Unavailable, nullptr, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The config is re-initialised for each row so one row's settings cannot leak into the
        // next. An empty session key counts as logged out.
        IAppConfig::GetInstance()->Initialise();
        IAppConfig::GetInstance()->SetApiSessionKey(c.loggedIn ? "session" : "");
        m_cloud.cloudComplete = c.cloudComplete;
        m_cloud.promptResult = c.prompt;
        // Each row gets a fresh view, so Has and displayMode reflect only this row.
        FakeMainView view;
        auto controller = Make(&view, true);
        Result r = -1;
        OnMessageThread([&] {
            controller->StartupController();
            r = controller->CreateOrLoadModel(c.path, true, juce::Uuid(), false);
        });
        Drain();
        EXPECT_EQ(c.expected, r);
        EXPECT_FALSE(controller->IsIdeaLoaded(juce::Uuid::null()));
        if (c.box != nullptr)
        {
            EXPECT_TRUE(view.Has(c.box));
        }
        if (c.page >= 0)
        {
            EXPECT_EQ(c.page, view.displayMode);
        }
        Destroy(controller);
    }
}

TEST_F(Model, AMissingIdeaTheCloudProvidesOpensAsAPlaceholderWhileItDownloads)
{
    auto controller = Make(&m_view, true);
    // A default-constructed juce::Uuid is a new random id, so no idea on disk has it.
    const juce::Uuid uuid;
    // The path lies inside the ideas folder but does not exist.
    const juce::String missing = IdeasFolder().getChildFile("x/x.td").getFullPathName();
    Result r = -1;
    OnMessageThread([&] {
        controller->StartupController();
        r = controller->CreateOrLoadModel(missing, true, uuid, true);
    });
    Drain();
    EXPECT_EQ(Ok, r);
    EXPECT_TRUE(controller->IsIdeaLoaded(uuid));
    // The placeholder is loaded under the uuid but takes no in-use mark.
    EXPECT_FALSE(controller->IsIdeaInUse(uuid)); // a placeholder holds no mark
    EXPECT_TRUE(m_view.Has("ShowIdeaSyncWait 1"));
    // A sync was requested for exactly this uuid.
    ASSERT_FALSE(m_cloud.GetSyncCalls().empty());
    EXPECT_EQ(uuid, m_cloud.GetSyncCalls().back().uuid);
    // The stand-in is never written: the download brings the file.
    Destroy(controller);
    // The file is still absent even after teardown, so the placeholder was never saved over the
    // coming download.
    EXPECT_FALSE(juce::File(missing).existsAsFile());
}

TEST_F(Model, SavingReportsAWriteFailureAndKeepsTheChange)
{
    auto controller = MakeWithIdea(nullptr, false);
    const juce::File folder = juce::File(controller->GetModelPath()).getParentDirectory();
    Result r = -1;
    OnMessageThread([&] {
        controller->ModelChanged(true);
        // The folder is made read-only and restored inside the same lambda, so the save below and
        // the teardown can write again.
        folder.setReadOnly(true, false);
        r = controller->SaveModel();
        folder.setReadOnly(false, false);
    });
    // Root ignores the read-only bit, so the failure is checked only for other users.
    if (::geteuid() != 0) // root writes anywhere
    {
        EXPECT_NE(Ok, r);
        EXPECT_TRUE(controller->HasModelChanged());
    }
    // Once the folder is writable, the pending change saves and the changed flag clears.
    OnMessageThread([&] { r = controller->SaveModel(); });
    EXPECT_EQ(Ok, r);
    EXPECT_FALSE(controller->HasModelChanged());

    OnMessageThread([&] { EXPECT_EQ(Ok, controller->UnloadModel()); });
    OnMessageThread([&] { r = controller->SaveModel(); });
    // With no idea loaded, SaveModel answers Failed.
    EXPECT_EQ(Failed, r); // no idea
    Destroy(controller);
}

TEST_F(Model, SavingAChangedLibraryIdeaMarksItForUploadAndAnUnchangedOneDoesNot)
{
    auto controller = MakeWithIdea(&m_view, true);
    juce::Uuid uuid;
    controller->GetIdeaUuid(uuid);
    auto* client = dynamic_cast<ScriptedCloudClient*>(controller->GetCloudSyncController());
    ASSERT_NE(nullptr, client);
    // The pending flag is cleared first, so the unchanged save can show that it does not set it.
    client->SetIdeaPendingSync(uuid, false);
    OnMessageThread([&] { EXPECT_EQ(Ok, controller->SaveModel()); });
    EXPECT_FALSE(client->IsIdeaPendingSync(uuid));

    OnMessageThread([&] {
        controller->ModelChanged(true);
        EXPECT_EQ(Ok, controller->SaveModel());
    });
    EXPECT_TRUE(client->IsIdeaPendingSync(uuid));
    EXPECT_TRUE(controller->IsIdeaPendingSync(uuid));
    // The null uuid is asked too, and answers true here with the open idea pending.
    EXPECT_TRUE(controller->IsIdeaPendingSync(juce::Uuid::null()));
    Destroy(controller);
}

TEST_F(Model, ChangesAreSignalledToListenersNewestFirstAndPreviewsNeverChange)
{
    // The listener appends its id, so the order vector records the call order.
    struct Listener : ITDController::ModelChangedListener
    {
        std::vector<int>* order;
        int id;
        void ModelChanged() override { order->push_back(id); }
    };
    std::vector<int> order;
    // b is added twice and nullptr once. The result {2, 1} shows duplicates are ignored, null is
    // skipped and the newest listener is called first.
    Listener a, b;
    a.order = b.order = &order;
    a.id = 1;
    b.id = 2;
    auto controller = MakeWithIdea(nullptr, false);
    OnMessageThread([&] {
        controller->AddModelChangedListener(&a);
        controller->AddModelChangedListener(&b);
        controller->AddModelChangedListener(&b);
        controller->AddModelChangedListener(nullptr);
        controller->ModelChanged(true);
    });
    EXPECT_EQ((std::vector<int>{2, 1}), order);
    EXPECT_TRUE(controller->HasModelChanged());
    OnMessageThread([&] {
        controller->RemoveModelChangedListener(&a);
        controller->RemoveModelChangedListener(&b);
    });

    // 4800 samples at 48000 Hz make a 0.1 s tone. The "../" puts it beside the scratch folder, and
    // the file is deleted at the end.
    const juce::File media = WriteToneWav(m_scratch.GetChild("../media tone.wav"), 4800, 48000.0);
    Result r = -1;
    // A preview model takes the given name and holds one track for the media.
    OnMessageThread([&] { r = controller->NewPreviewModel(media.getFullPathName(), "Tone"); });
    ASSERT_EQ(Ok, r);
    std::string name;
    controller->GetIdeaName(name);
    EXPECT_EQ("Tone", name);
    EXPECT_EQ(1, controller->GetTrackCount());
    // ModelChanged has no effect on a preview, so HasModelChanged stays false.
    OnMessageThread([&] { controller->ModelChanged(true); });
    EXPECT_FALSE(controller->HasModelChanged());
    const juce::File previewRoot =
        juce::File(IAppConfig::GetInstance()->GetApplicationDataFolder(true)).getChildFile("Preview");
    // Nothing is written under the app data's Preview folder, and the source media is left in
    // place.
    EXPECT_EQ(0, previewRoot.getNumberOfChildFiles(juce::File::findFilesAndDirectories));
    EXPECT_TRUE(media.existsAsFile());
    // Media that does not exist answers NotFound.
    OnMessageThread([&] { r = controller->NewPreviewModel(m_scratch.GetChild("none.wav").getFullPathName(), "x"); });
    EXPECT_EQ(NotFound, r);
    Destroy(controller);
    media.deleteFile();
}
} // namespace
} // namespace td::test
