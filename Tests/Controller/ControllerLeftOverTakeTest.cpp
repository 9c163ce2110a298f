// A take that runs when its program is killed: a second process (this test
// program run again) opens an idea and records into it until it has told
// how many frames of the take a reader already finds on the disk; it is
// then killed (SIGKILL) in the middle of the take. The idea, opened again
// in a fresh controller, holds the take as a clip on its track, where it
// began, with at least those frames, and is saved with it.

#include "ControllerFixture.h"
#include "TakeFixture.h"

#include "CloudSyncClient/ChildProcessFixture.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"
#include "Model/Idea.h"
#include "Model/TakeJournal.h"
#include "Model/Track.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace td::test
{
namespace
{
constexpr const char* kChildVariable = "TD_LEFT_OVER_TAKE_CHILD";
constexpr const char* kChildTest = "LeftOverTakeChild.RecordsUntilKilled";
constexpr int kTrack = 1;
constexpr double kRate = 48000.0;
// Where the transport stands when the take starts, and how much of the take
// must have reached the disk before the child is killed.
constexpr long long kStartAt = 96000;
constexpr long long kFramesBeforeTheKill = 48000;

// One line from the pipe `fifo`, written by `child`; false when the child
// ended first or nothing came within a (generous) bound.
bool ReadLineFrom(const juce::File& fifo, ChildProcess& child, std::string& line)
{
    const int fd = ::open(fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    line.clear();
    bool done = false;
    for (int waited = 0; !done && waited < 600; ++waited)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0 && (p.revents & POLLIN) != 0)
        {
            char buffer[256];
            const auto n = ::read(fd, buffer, sizeof(buffer));
            for (ssize_t i = 0; i < n && !done; ++i)
                if (buffer[i] == '\n')
                    done = true;
                else
                    line.push_back(buffer[i]);
            continue;
        }
        if (child.HasExited())
            break;
    }
    ::close(fd);
    return done;
}

// The clips of `track` in the open idea whose file is `file`: how many, and
// the first one's place on the timeline and length.
struct ClipOfTake
{
    int count = 0;
    long long start = -1;
    long long frames = -1;
};

ClipOfTake FindClip(TDController& controller, int track, const juce::File& file)
{
    ClipOfTake found;
    Track* t = controller.GetIdea() != nullptr ? controller.GetIdea()->GetTrack(track) : nullptr;
    if (t == nullptr)
        return found;
    for (int i = 0; i < t->GetAudioClips().GetNumClips(); ++i)
        if (AudioClip* clip = t->GetAudioClips().GetClip(static_cast<unsigned>(i));
            clip != nullptr && clip->GetAudioFile() == file)
        {
            if (found.count++ == 0)
            {
                found.frames = clip->GetFileLengthFrames();
                Region region;
                if (clip->GetNumRegions() == 1 && clip->GetRegion(0, region))
                    found.start = controller.GetEngineController()
                                      ->GetTimeManager()
                                      ->ToSamples(region.GetPosition())
                                      .GetTruncated();
            }
        }
    return found;
}

class LeftOverTake : public ControllerTest, public testing::WithParamInterface<const char*>
{
};

TEST_P(LeftOverTake, ATakeOfAKilledRunIsAClipOfItsIdeaWhenItNextOpens)
{
    const juce::String extension = GetParam();
    // An idea, saved and closed.
    juce::Uuid uuid;
    juce::File document;
    {
        auto controller = MakeWithIdea(nullptr, false);
        OnMessageThread([&] {
            uuid = OpenUuid(*controller);
            document = juce::File(controller->GetModelPath());
            controller->ModelChanged(true);
            ASSERT_EQ(Ok, controller->SaveModel());
        });
        Destroy(controller);
    }
    ASSERT_TRUE(document.existsAsFile());
    const juce::File audio = document.getSiblingFile("Audio");

    // The second process records into it and tells what reached the disk.
    const juce::File fifo = m_scratch.GetChild("report");
    ASSERT_EQ(0, ::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600)) << std::strerror(errno);
    ChildProcess child(kChildTest, kChildVariable,
                       IdeasFolder().getFullPathName() + "\n" + uuid.toString() + "\n" + document.getFullPathName()
                           + "\n" + fifo.getFullPathName() + "\n" + extension);
    ASSERT_TRUE(child.Started());
    std::string report;
    ASSERT_TRUE(ReadLineFrom(fifo, child, report)) << "the child told nothing";
    child.Kill();

    juce::StringArray fields;
    fields.addTokens(juce::String(report), "\t", "");
    ASSERT_EQ(4, fields.size()) << report;
    RemoveSandboxHome(fields[3].toStdString());
    const juce::File take = audio.getChildFile(fields[0]);
    const long long onDisk = fields[1].getLargeIntValue();
    const long long start = fields[2].getLargeIntValue();
    ASSERT_TRUE(take.existsAsFile()) << take.getFullPathName();
    ASSERT_GE(onDisk, kFramesBeforeTheKill);
    // Not at the track's end (where a take of unknown start would go).
    EXPECT_GT(start, 0);
    const juce::File journal = TakeJournal::JournalOf(take);
    EXPECT_TRUE(journal.existsAsFile()) << "the take was journaled";

    // Opened in a fresh controller: the take is a clip of its track.
    auto controller = Make(nullptr, false);
    OnMessageThread([&] {
        controller->StartupController();
        ASSERT_EQ(Ok, controller->CreateOrLoadModel(document.getFullPathName(), true, uuid, false));
        const ClipOfTake clip = FindClip(*controller, kTrack, take);
        EXPECT_EQ(1, clip.count) << "the take is no clip of track " << kTrack + 1;
        EXPECT_EQ(start, clip.start) << "the clip is not where the take began";
        EXPECT_GE(clip.frames, onDisk) << "the clip lost frames that had reached the disk";
        EXPECT_FALSE(controller->HasModelChanged()) << "the idea was saved with it";
    });
    EXPECT_FALSE(journal.exists()) << "the journal went once the idea was saved with the take";
    Destroy(controller);

    // Saved with it: it is there, once, when the idea opens again.
    controller = Make(nullptr, false);
    OnMessageThread([&] {
        controller->StartupController();
        ASSERT_EQ(Ok, controller->CreateOrLoadModel(document.getFullPathName(), true, uuid, false));
        const ClipOfTake clip = FindClip(*controller, kTrack, take);
        EXPECT_EQ(1, clip.count);
        EXPECT_GE(clip.frames, onDisk);
    });
    Destroy(controller);
}

INSTANTIATE_TEST_SUITE_P(Formats, LeftOverTake, testing::Values(".flac", ".wav"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return juce::String(info.param).substring(1).toStdString();
                         });

// Journals an idea may find in its audio folder when it opens, damaged or
// not: each is dealt with without a crash, and none reaches a file outside
// the folder. A take of a journal that stands is a clip on its track (on the
// first track when the idea has no such track), where it began or, when
// that was never known, after the track's audio.
TEST_F(LeftOverTake, EveryJournalAnIdeaFindsWhenItOpensIsDealtWith)
{
    constexpr int kFrames = 4800;
    struct Case
    {
        const char* what;
        const char* journalName; // in the audio folder
        const char* text;        // "%s": the take's file name
        bool takeThere;          // a take "T 1.wav" of kFrames frames lies in the folder
        bool emptyTake;          // ... holding no frame at all
        int clipTrack;           // the track that gets the take as a clip (-1: none)
        long long clipStart;     // where (-1: after the track's audio)
        bool takeStays;          // the take's file is still there afterwards
    };
    const Case cases[] = {
        {"a journal that stands", ".T 1.wav.take",
         R"({"version": 1, "take": "T 1.wav", "track": 2, "start": 44100, "sampleRate": 48000})", true, false, 2,
         44100, true},
        {"its start never known", ".T 1.wav.take",
         R"({"version": 1, "take": "T 1.wav", "track": 1, "start": -1, "sampleRate": 48000})", true, false, 1, -1,
         true},
        {"a track the idea lacks", ".T 1.wav.take",
         R"({"version": 1, "take": "T 1.wav", "track": 9, "start": 0, "sampleRate": 48000})", true, false, 0, 0,
         true},
        {"damaged", ".T 1.wav.take", R"({"version": 1, "take": "T 1.w)", true, false, -1, 0, true},
        {"naming a file outside the folder", ".T 1.wav.take",
         R"({"version": 1, "take": "../../victim.wav", "track": 0, "start": 0, "sampleRate": 48000})", true, false,
         -1, 0, true},
        {"naming another take than its own", ".T 1.wav.take",
         R"({"version": 1, "take": "victim.wav", "track": 0, "start": 0, "sampleRate": 48000})", true, false, -1, 0,
         true},
        {"its take gone", ".T 1.wav.take",
         R"({"version": 1, "take": "T 1.wav", "track": 0, "start": 0, "sampleRate": 48000})", false, false, -1, 0,
         false},
        {"its take holding nothing", ".T 1.wav.take",
         R"({"version": 1, "take": "T 1.wav", "track": 0, "start": 0, "sampleRate": 48000})", true, true, -1, 0,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::Uuid uuid;
        juce::File document;
        {
            auto controller = MakeWithIdea(nullptr, false);
            OnMessageThread([&] {
                uuid = OpenUuid(*controller);
                document = juce::File(controller->GetModelPath());
                controller->ModelChanged(true);
                ASSERT_EQ(Ok, controller->SaveModel());
            });
            Destroy(controller);
        }
        const juce::File audio = document.getSiblingFile("Audio");
        ASSERT_TRUE(audio.isDirectory() || audio.createDirectory());
        // A file beside the idea that no journal may reach.
        const juce::File victim = WriteToneWav(IdeasFolder().getChildFile("victim.wav"), kFrames, kRate);
        const juce::int64 victimSize = victim.getSize();
        const juce::File take = audio.getChildFile("T 1.wav");
        if (c.takeThere)
            ASSERT_TRUE(WriteToneWav(take, c.emptyTake ? 0 : kFrames, kRate).existsAsFile());
        const juce::File journal = audio.getChildFile(c.journalName);
        ASSERT_TRUE(journal.replaceWithText(juce::String::fromUTF8(c.text)));

        auto controller = Make(nullptr, false);
        OnMessageThread([&] {
            controller->StartupController();
            ASSERT_EQ(Ok, controller->CreateOrLoadModel(document.getFullPathName(), true, uuid, false));
            for (int track = 0; track < controller->GetIdea()->GetNumTracks(); ++track)
            {
                SCOPED_TRACE(track);
                const ClipOfTake clip = FindClip(*controller, track, take);
                EXPECT_EQ(track == c.clipTrack ? 1 : 0, clip.count);
                if (track == c.clipTrack)
                {
                    EXPECT_EQ(kFrames, clip.frames);
                    EXPECT_EQ(c.clipStart >= 0 ? c.clipStart : 0, clip.start);
                }
            }
            EXPECT_FALSE(controller->HasModelChanged());
        });
        Destroy(controller);
        EXPECT_FALSE(journal.exists()) << "the journal was dealt with";
        EXPECT_EQ(c.takeStays, take.existsAsFile());
        EXPECT_TRUE(victim.existsAsFile());
        EXPECT_EQ(victimSize, victim.getSize()) << "a file outside the idea was touched";
        victim.deleteFile();
    }
}

// The second process: opens the idea, records into track 2 from the
// transport's place kStartAt, and once a reader finds kFramesBeforeTheKill
// frames of the take on the disk (and its journal knows where it began),
// tells the file's name, those frames, the start and its own sandbox, then
// waits, recording, to be killed.
TEST(LeftOverTakeChild, RecordsUntilKilled)
{
    const char* orders = std::getenv(kChildVariable);
    if (orders == nullptr)
        GTEST_SKIP() << "run only by the LeftOverTake tests, as their second process";
    // Never outlives the test that runs it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    juce::StringArray lines;
    lines.addTokens(juce::String::fromUTF8(orders), "\n", "");
    ASSERT_EQ(5, lines.size());
    const juce::File fifo(lines[3]);
    const juce::String extension = lines[4];

    IAppConfig* config = IAppConfig::GetInstance();
    config->Initialise();
    ASSERT_FALSE(config->SetIdeasFolder(lines[0].toStdString()));
    config->SetFollowHostTimeline(false);
    config->SetInputEcho(false);
    config->SetCloudAudioFileExt(extension);

    std::unique_ptr<TDController> controller;
    juce::File take;
    RunOnMessageThread([&] {
        controller = std::make_unique<TDController>(nullptr, nullptr, CloudSyncFactory{});
        controller->StartupController();
        ASSERT_EQ(Ok, controller->CreateOrLoadModel(lines[2], true, juce::Uuid(lines[1]), false));
        controller->SetRunsOwnTransport(true);
        controller->SetCountIn(0);
        IEngine* engine = controller->GetEngineController();
        engine->SetAudioFormat(MakeFormat(kRate, TakeHost::kBlock));
        engine->StartStreaming();
        ITransport* transport = engine->GetTransport();
        transport->Seek(Time::Samples(kStartAt), true, false);
        ASSERT_EQ(Ok, transport->Start(false));
        ASSERT_EQ(Ok, controller->StartRecording(kTrack));
        take = controller->GetIdea()->GetTrack(kTrack)->GetTakeFile();
    });
    ASSERT_TRUE(take.existsAsFile());
    ASSERT_EQ(extension, take.getFileExtension());

    TakeHost host(*controller);
    const juce::File copy = fifo.getSiblingFile("copy" + extension);
    const juce::File journal = TakeJournal::JournalOf(take);
    long long onDisk = 0;
    long long start = -1;
    for (long blocks = 10;; blocks += 10)
    {
        ASSERT_TRUE(host.WaitForBlocks(blocks));
        TakeJournal journaled;
        juce::String problem;
        if (TakeJournal::Read(journal, journaled, problem) != Ok || journaled.start < 0)
            continue;
        // What a reader finds of the take on the disk now: read to its end
        // as it stands (a copy that insists on the size it read first fails
        // whenever the writer adds to the file meanwhile).
        juce::MemoryBlock found;
        {
            juce::FileInputStream in(take);
            ASSERT_TRUE(in.openedOk());
            in.readIntoMemoryBlock(found);
        }
        ASSERT_TRUE(copy.replaceWithData(found.getData(), found.getSize()));
        AudioRecorderSource::KeptFrames kept;
        if (AudioRecorderSource::KeepWrittenFrames(copy, kept) != Ok || kept.m_frames < kFramesBeforeTheKill)
            continue;
        onDisk = kept.m_frames;
        start = journaled.start;
        break;
    }
    const std::string report = take.getFileName().toStdString() + "\t" + std::to_string(onDisk) + "\t"
                               + std::to_string(start) + "\t" + GetSandboxHome() + "\n";
    const int fd = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(report.size()), ::write(fd, report.data(), report.size()));
    ::close(fd);
    // Killed here, the take still running.
    for (;;)
        ::pause();
}
} // namespace
} // namespace td::test
