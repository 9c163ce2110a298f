// Guards of the controller: what an idea's deletion may touch and what it
// leaves, a recorder that cannot start, and the idle timer's interval.

#include "ControllerFixture.h"

#include "Controller/IdeaFolders.h"
#include "Controller/OpenIdeas.h"
#include "Core/FileHelpers.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"
#include "Support/SyscallCounter.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace td::test
{
namespace
{
using Safety = ControllerTest;

TEST_F(Safety, OnlyAUuidNamedFolderInsideTheIdeasFolderIsEverDeleted)
{
    const juce::String stem = "0123456789abcdef0123456789abcdef";
    const juce::File folder = IdeasFolder().getChildFile(stem);
    folder.getChildFile("Audio").createDirectory();
    folder.getChildFile(stem + ".td").replaceWithText("idea");
    const juce::File cache(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
    cache.getChildFile(stem + ".json").replaceWithText("{}");
    cache.getChildFile(stem + "_cloud.json").replaceWithText("{}");
    // Bystanders that hostile names point at.
    const juce::File sibling = IdeasFolder().getChildFile("keep.txt");
    sibling.replaceWithText("keep");

    struct Case
    {
        juce::String stem;
        Result expected;
    };
    const Case refused[] = {
        {"", InvalidArgument},
        {"~", InvalidArgument},
        {"..", InvalidArgument},
        {"../x", InvalidArgument},
        {"/tmp", InvalidArgument},
        {"0123456789ABCDEF0123456789ABCDEF", InvalidArgument},
        {"0123456789abcdef0123456789abcde", InvalidArgument},
        {stem + "/..", InvalidArgument},
    };
    for (const auto& c : refused)
        EXPECT_EQ(c.expected, DeleteIdeaFiles(c.stem)) << c.stem;
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_TRUE(sibling.existsAsFile());

    // A uuid-named link in the ideas folder is not followed.
    const juce::File outside = m_scratch.GetChild("outside");
    outside.createDirectory();
    outside.getChildFile("precious").replaceWithText("x");
    const juce::String linkStem = "fedcba9876543210fedcba9876543210";
    ASSERT_TRUE(outside.createSymbolicLink(IdeasFolder().getChildFile(linkStem), true));
    EXPECT_EQ(InvalidArgument, DeleteIdeaFiles(linkStem));
    EXPECT_TRUE(outside.getChildFile("precious").existsAsFile());

    EXPECT_EQ(Ok, DeleteIdeaFiles(stem));
    EXPECT_FALSE(folder.exists());
    EXPECT_FALSE(cache.getChildFile(stem + ".json").exists());
    EXPECT_FALSE(cache.getChildFile(stem + "_cloud.json").exists());
    EXPECT_TRUE(sibling.existsAsFile());
    EXPECT_EQ(Ok, DeleteIdeaFiles(stem)); // nothing left to delete
}

TEST_F(Safety, ADeleteMeetingDownloadsThatFinishLeavesNothingOfTheIdea)
{
    const juce::String stem = "00112233445566778899aabbccddeeff";
    const juce::File folder = IdeasFolder().getChildFile(stem);
    const juce::File audio = folder.getChildFile("Audio");
    ASSERT_TRUE(audio.createDirectory());
    ASSERT_TRUE(folder.getChildFile(stem + ".td").replaceWithText("idea"));
    ASSERT_TRUE(audio.getChildFile("Track 1.flac").replaceWithText("take"));

    // A download of the document, its body still coming in when the delete
    // begins: its file lies in the idea's folder under a temporary name.
    AtomicFileReplacement document(folder.getChildFile(stem + ".td"));
    ASSERT_EQ(Ok, document.WriteContent("newer", 5));

    // Another file's download starts and finishes while the delete is under
    // way: just before the delete ends the "Audio" folder it has emptied.
    struct DownloadDuringTheDelete : ScopedRemoveDirHook
    {
        juce::File target;
        bool met = false;
        Result committed = NotFound;
        void Before(const std::string& path) override
        {
            if (met || !juce::String(path).endsWith("/Audio"))
                return;
            met = true;
            AtomicFileReplacement file(target);
            committed = file.WriteContent("late", 4) == Ok ? file.Commit() : WriteFailed;
        }
    } download;
    download.target = audio.getChildFile("Track 2.flac");

    const Result deleted = DeleteIdeaFiles(stem);
    const Result documentCommitted = document.Commit();

    ASSERT_TRUE(download.met);
    EXPECT_EQ(Ok, deleted);
    EXPECT_NE(Ok, download.committed);
    EXPECT_NE(Ok, documentCommitted);
    // Nothing of the idea is left, under its name or another.
    EXPECT_FALSE(folder.exists());
    EXPECT_TRUE(IdeasFolder().findChildFiles(juce::File::findFilesAndDirectories, false).isEmpty());
}

TEST_F(Safety, WhatAProcessThatEndedLeftHalfCopiedOrHalfRemovedGoesAtTheNextStart)
{
    // A process that has ended: its id names no process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    const juce::String ended(static_cast<int>(child));
    const juce::String live(static_cast<int>(::getpid()));
    const juce::String stem = "00112233445566778899aabbccddeeff";

    struct Case
    {
        juce::String name;
        bool removed;
    };
    const Case cases[] = {
        {juce::String(TDDocument::kCopyStagingPrefix) + ended + "-" + stem, true},
        {juce::String(kRemovalPrefix) + ended + "-" + stem, true},
        {juce::String(TDDocument::kCopyStagingPrefix) + live + "-" + stem, false},
        {juce::String(kRemovalPrefix) + live + "-" + stem, false},
        {juce::String(kRemovalPrefix) + ended + "-not-an-idea", false},
        {juce::String(kRemovalPrefix) + "x" + ended + "-" + stem, false},
        {stem, false},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(IdeasFolder().getChildFile(c.name).getChildFile("Audio").createDirectory()) << c.name;
        ASSERT_TRUE(IdeasFolder().getChildFile(c.name).getChildFile("Audio/Track 1.flac").replaceWithText("x"));
    }
    EXPECT_EQ(2, RemoveAbandonedIdeaCopies());
    for (const auto& c : cases)
        EXPECT_EQ(!c.removed, IdeasFolder().getChildFile(c.name).isDirectory()) << c.name;
}

// Deletes of an earlier version left the folder of an idea deleted elsewhere
// when it held no document: a preview a library pass fetched, and the lock
// file of the pass that found the idea gone. Such a folder goes when a
// controller starts; one that may hold anything else, may still be wanted
// (its idea listed, open, its document there) or is being made, stays.
TEST_F(Safety, FoldersDeletesLeftBehindGoAtTheNextStart)
{
    const juce::File cache(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
    const auto render = IAppConfig::GetInstance()->GetRenderAudioFileExt();
    struct Case
    {
        const char* what;
        std::vector<juce::String> files; // in the folder, "<stem>" replaced by the idea's uuid
        const char* summary = nullptr;   // in the cache, likewise
        bool held = false;               // open in a controller
        bool removed = false;
    };
    const Case cases[] = {
        {"its fetched preview and the pass's lock file", {".open.lock", "Audio/<stem>" + render, "Audio/<stem>.tdpeaks"},
         nullptr, false, true},
        {"the pass's lock file and an empty audio folder", {".open.lock", "Audio/"}, nullptr, false, true},
        {"only its preview", {"Audio/<stem>" + render}, nullptr, false, true},
        {"its document", {".open.lock", "<stem>.td", "Audio/<stem>" + render}},
        {"a take's audio", {".open.lock", "Audio/<stem>" + render, "Audio/Track 1.flac"}},
        {"a file of another name", {".open.lock", "Audio/", "cheerful lake"}},
        {"nothing (an idea being made)", {}},
        {"a cloud-only idea's preview", {".open.lock", "Audio/<stem>" + render}, "<stem>_cloud.json"},
        {"an idea whose summary is here", {"Audio/<stem>" + render}, "<stem>.json"},
        {"an idea open in a controller", {".open.lock", "Audio/<stem>" + render}, nullptr, true},
    };
    std::vector<juce::File> folders;
    for (const auto& c : cases)
    {
        const juce::String stem = juce::Uuid().toString();
        const juce::File folder = IdeasFolder().getChildFile(stem);
        ASSERT_TRUE(folder.createDirectory()) << c.what;
        for (auto name : c.files)
        {
            name = name.replace("<stem>", stem);
            const juce::File file = folder.getChildFile(name);
            ASSERT_TRUE(name.endsWith("/") ? file.createDirectory().wasOk() : file.create().wasOk()) << c.what;
        }
        if (c.summary != nullptr)
            ASSERT_TRUE(cache.getChildFile(juce::String(c.summary).replace("<stem>", stem)).replaceWithText("{}"));
        if (c.held)
            ASSERT_TRUE(OpenIdeas::Claim(juce::Uuid(stem), folder)) << c.what;
        folders.push_back(folder);
    }

    auto controller = Make(nullptr, false);
    OnMessageThread([&] { EXPECT_EQ(Ok, controller->StartupController()); });
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        EXPECT_EQ(!cases[i].removed, folders[i].isDirectory()) << cases[i].what;
        if (cases[i].held)
            OpenIdeas::Unclaim(juce::Uuid(folders[i].getFileName()));
    }
    // Nothing is left beside the ideas under another name.
    EXPECT_EQ(IdeasFolder().findChildFiles(juce::File::findDirectories, false).size(),
              static_cast<int>(std::count_if(std::begin(cases), std::end(cases),
                                             [](const Case& c) { return !c.removed; })));
    Destroy(controller);
}

TEST_F(Safety, ARecorderThatCannotStartIsReportedAndStartsNothing)
{
    auto controller = MakeWithIdea(&m_view, false);
    Result r = -1;
    OnMessageThread([&] {
        // No input channel: nothing could be captured.
        controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480, 0));
        controller->GetEngineController()->StartStreaming();
        controller->SetCountIn(0);
        r = controller->StartRecording(1);
    });
    Drain();
    EXPECT_EQ(Failed, r);
    EXPECT_FALSE(controller->IsRecording());
    EXPECT_EQ(-1, controller->GetRecordingTrack());
    EXPECT_FALSE(controller->GetEngineController()->GetTransport()->IsRunning());
    EXPECT_FALSE(m_view.Has("Blurb Start playback in the host to begin recording"));
    Destroy(controller);
}

TEST_F(Safety, AnIdleIntervalTooShortFallsBackToTheDefault)
{
    struct Case
    {
        int stored;
        int expected;
    };
    const Case cases[] = {{0, 20000}, {-5, 20000}, {999, 20000}, {1000, 1000}, {30000, 30000}};
    for (const auto& c : cases)
    {
        IAppConfig::GetInstance()->Initialise();
        IAppConfig::GetInstance()->SetIdleTimerFrequency(c.stored);
        FakeMainView view;
        auto controller = Make(&view, true);
        int interval = -1;
        OnMessageThread([&] {
            controller->StartupController();
            interval = controller->GetIdleTimerInterval();
        });
        EXPECT_EQ(c.expected, interval) << c.stored;
        Destroy(controller);
    }
}
} // namespace
} // namespace td::test
