// Bounces to files and merges onto a track.

#include "ControllerFixture.h"

#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"
#include "Model/Track.h"

namespace td::test
{
namespace
{
// Every bounce test starts from the same idea: three tracks holding one tone clip, named "Song",
// so that file names built from the idea's name can be checked exactly.
class Bounce : public ControllerTest
{
protected:
    // A started controller whose idea has a tone on tracks 0, 1 and 2.
    std::unique_ptr<TDController> MakeWithTones(IMainView* view)
    {
        auto controller = MakeWithIdea(view, false);
        const juce::File tone = WriteToneWav(m_scratch.GetChild("tone.wav"), 4800, 48000.0);
        OnMessageThread([&] {
            // The engine's format is set in the same message-thread call that adds the clips,
            // before any of them is added.
            controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
            for (int track = 0; track < 3; ++track)
                EXPECT_EQ(Ok, controller->AddTrackAudioClip(track, tone.getFullPathName(), true, 0));
            // GetIdeaAttributes fills an out-pointer. The name set through it is the stem of every
            // file that BounceTracksToFiles names below.
            IIdeaAttributes* attributes = nullptr;
            controller->GetIdeaAttributes(&attributes);
            attributes->SetName("Song");
        });
        return controller;
    }
};

TEST_F(Bounce, ToFilesNamesOneFilePerTrackOrOneForTheMix)
{
    auto controller = MakeWithTones(nullptr);
    const juce::File audio(controller->GetIdea()->GetAudioFolder());
    std::vector<juce::File> files;
    // An empty track list bounces the mix: one file, named after the idea alone.
    OnMessageThread([&] { EXPECT_EQ(Ok, controller->BounceTracksToFiles({}, files)); });
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(audio.getChildFile("Song.wav"), files[0]);
    // The file is larger than a bare 44-byte wav header, so audio was written.
    EXPECT_GT(files[0].getSize(), 44);

    files.clear();
    // Track indices are zero-based but file names count from one, so tracks 0 and 2 give "Track 1"
    // and "Track 3", in the order asked.
    OnMessageThread([&] { EXPECT_EQ(Ok, controller->BounceTracksToFiles({0, 2}, files)); });
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(audio.getChildFile("Song - Track 1.wav"), files[0]);
    EXPECT_EQ(audio.getChildFile("Song - Track 3.wav"), files[1]);

    // A bounce that cannot be written is reported and not offered.
    files.clear();
    // A folder at the path of track 1's bounce makes that write fail while track 2's can still
    // succeed.
    audio.getChildFile("Song - Track 2.wav").createDirectory();
    // One failed track fails the whole call, yet files lists only the bounce that was written.
    OnMessageThread([&] { EXPECT_NE(Ok, controller->BounceTracksToFiles({1, 2}, files)); });
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(audio.getChildFile("Song - Track 3.wav"), files[0]);
    Destroy(controller);
}

TEST_F(Bounce, MergeWritesTheMixOntoTheTargetAndEmptiesTheOthers)
{
    // Built with m_view so the merge can report to the window; "DefaultsRestored" is checked
    // below.
    auto controller = MakeWithTones(&m_view);
    const juce::File audio(controller->GetIdea()->GetAudioFolder());
    // The merged file's name starts with the model file's stem, not with the idea name "Song".
    const juce::String stem = juce::File(controller->GetModelPath()).getFileNameWithoutExtension();
    Result r = -1;
    // Drain lets the work the merge posted to the message thread finish before the tracks are
    // checked.
    OnMessageThread([&] { r = controller->BounceTracksToTrack({0, 2}, 1); });
    Drain();
    EXPECT_EQ(Ok, r);
    // With sources {0, 2} and target 1, the expected name ends in "Tracks 021".
    const juce::File merged = audio.getChildFile(stem + "Tracks 021.flac");
    EXPECT_TRUE(merged.existsAsFile());
    // The sources are emptied and the mix lands on the target, starting at time 0.
    EXPECT_TRUE(controller->IsTrackEmpty(0));
    EXPECT_TRUE(controller->IsTrackEmpty(2));
    EXPECT_FALSE(controller->IsTrackEmpty(1));
    juce::int64 start = -1;
    controller->GetTrackStartTime(1, start);
    EXPECT_EQ(0, start);
    EXPECT_TRUE(m_view.Has("DefaultsRestored"));

    // The name is taken: the next merge is numbered.
    OnMessageThread([&] { r = controller->BounceTracksToTrack({0, 2}, 1); });
    EXPECT_TRUE(audio.getChildFile(stem + "Tracks 021(2).flac").existsAsFile());
    Destroy(controller);
}

TEST_F(Bounce, AMergeThatCannotBeWrittenKeepsEveryTrack)
{
    auto controller = MakeWithTones(nullptr);
    Result r = Ok;
    OnMessageThread([&] {
        // No writer for this extension: the bounce fails.
        IAppConfig::GetInstance()->SetCloudAudioFileExt(".nowriter");
        // An empty list merges all three tracks onto track 1. The extension is put back inside the
        // same call, so later steps write ".flac" again.
        r = controller->BounceTracksToTrack({}, 1);
        IAppConfig::GetInstance()->SetCloudAudioFileExt(".flac");
    });
    EXPECT_NE(Ok, r);
    // After a write that failed, no track was emptied.
    for (int track = 0; track < 3; ++track)
        EXPECT_FALSE(controller->IsTrackEmpty(track)) << track;

    // Without a window the merge itself is done and 9 says so.
    OnMessageThread([&] { r = controller->BounceTracksToTrack({}, 1); });
    // The merge still took effect: track 0 is emptied and track 1 keeps the mix.
    EXPECT_EQ(NotFound, r);
    EXPECT_TRUE(controller->IsTrackEmpty(0));
    EXPECT_FALSE(controller->IsTrackEmpty(1));
    Destroy(controller);
}

TEST_F(Bounce, NeedsTranscodeByRateAndExtension)
{
    // No idea is needed, since NeedsTranscode and TranscodeFile are given files directly.
    auto controller = Make(nullptr, false);
    struct Case
    {
        const char* name;
        double rate;
        bool expected;
    };
    // Only the 96 kHz wav needs converting; 48 kHz and 44.1 kHz files are used as they are.
    const Case cases[] = {
        {"a.wav", 96000.0, true},
        {"b.wav", 48000.0, false},
        {"c.wav", 44100.0, false},
    };
    for (const auto& c : cases)
    {
        // Each case's file is written at that case's rate. "a.wav" is reused below as the source
        // of the mp3 copy.
        const juce::File f = WriteToneWav(m_scratch.GetChild(c.name), 960, c.rate);
        EXPECT_EQ(c.expected, controller->NeedsTranscode(f)) << c.name;
    }
    // A file named .mp3 is never converted; a missing one needs nothing.
    const juce::File wav = m_scratch.GetChild("a.wav");
    // The copy keeps 96 kHz wav bytes under an .mp3 name, so the answer follows the extension, not
    // the content.
    ASSERT_TRUE(wav.copyFileTo(m_scratch.GetChild("d.mp3")));
    EXPECT_FALSE(controller->NeedsTranscode(m_scratch.GetChild("d.mp3")));
    EXPECT_FALSE(controller->NeedsTranscode(m_scratch.GetChild("missing.wav")));
    juce::File out = m_scratch.GetChild("out.flac");
    // Transcoding a missing source fails with SourceMissing.
    EXPECT_EQ(SourceMissing, controller->TranscodeFile(m_scratch.GetChild("missing.wav"), out));
    Destroy(controller);
}
} // namespace
} // namespace td::test
