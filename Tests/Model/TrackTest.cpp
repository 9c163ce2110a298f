// The track: takes, imported files, MP3 placement, waveform summaries and the
// 'trak' chunk.

#include "ModelFixture.h"

#include "DSP/WaveEnvelope.h"
#include "Engine/AudioClip.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/ITransport.h"
#include "Engine/TrackProcessorSource.h"

#include <cmath>
#include <set>

namespace td::test
{
namespace
{
constexpr int kPoint = 441; // samples per envelope point at 44100 Hz

// Level of envelope point k of the ramp files: exact in 16 bits.
float RampLevel(int k)
{
    // Levels are multiples of 1/2048, in (0, 0.5], which 16-bit WAV stores exactly. k=0 gives
    // 1/2048, k=999 gives 1000/2048, and k=1000 wraps back to 1/2048.
    return float(k % 1000 + 1) / 2048.0f;
}

juce::File WriteRamp(const juce::File& file, int points)
{
    // Every sample of point k holds RampLevel(k), so 600 points make 600 * 441 = 264600 frames.
    return WriteWav(file, points * kPoint, 44100.0, 1, [](int i, int) { return RampLevel(i / kPoint); });
}

class TrackTest : public ModelTest
{
protected:
    // The audio format is set before the document exists, then the engine is initialised on that
    // document's graph.
    void SetUp() override
    {
        ModelTest::SetUp();
        AudioFormat format;
        format.m_sampleRate = 44100.0;
        format.m_blockSize = 441;
        // Enables input channels 0 and 1.
        format.m_inputChannels.setRange(0, 2, true);
        m_engine.SetAudioFormat(format);
        m_document = NewIdea();
        ASSERT_EQ(Ok, m_engine.Initialize(m_document->GetGraph()));
    }
    void TearDown() override
    {
        // The engine is finalised before the document that owns its graph is destroyed.
        m_engine.Finalize();
        m_document.reset();
        ModelTest::TearDown();
    }

    Track& Track0() { return *m_document->GetIdea()->GetTrack(0); }
    juce::File Audio() const { return juce::File(juce::String(m_document->GetIdea()->GetAudioFolder())); }

    std::unique_ptr<TDDocument> m_document;
};

// Each take lands in the audio folder as the cleaned track name, a space, 16 characters and
// ".flac". For "Track 1" that is 7 + 1 + 16 + 5 = 29 characters.
TEST_F(TrackTest, TakesAreNamedFromTheTrackNameInsideTheAudioFolder)
{
    struct Case
    {
        const char* trackName;
        const char* expected;
    };
    // The track's name made safe, a blank and a part no other device picks.
    const Case cases[] = {{"Track 1", "Track 1"},
                          {"Track 1", "Track 1"}, // the first take is still there
                          {"AC/DC riff", "AC_DC riff"},
                          {"../../escape", "_.._escape"},
                          {"", "Untitled"}};
    std::set<juce::String> names;
    for (const Case& c : cases)
    {
        Track0().SetName(c.trackName);
        {
            // Starting and stopping a recording happen under the engine's stream mutex, as the
            // audio thread would see them.
            std::lock_guard<std::recursive_mutex> lock(m_engine.GetStreamMutex());
            Track0().PrepRecording();
            Track0().StartRecording();
        }
        ASSERT_TRUE(Track0().IsRecording()) << c.trackName;
        // The track's own playback is muted while it records, and unmuted after StopRecording.
        EXPECT_TRUE(Track0().GetTrackSource()->GetMuteAudio());
        juce::File take;
        {
            std::lock_guard<std::recursive_mutex> lock(m_engine.GetStreamMutex());
            take = Track0().StopRecording();
            Track0().UnprepRecording();
        }
        EXPECT_FALSE(Track0().GetTrackSource()->GetMuteAudio());
        EXPECT_EQ(Audio(), take.getParentDirectory()) << c.trackName;
        const juce::String name = take.getFileName();
        EXPECT_TRUE(name.startsWith(juce::String(c.expected) + " ") && name.endsWith(".flac")) << name;
        EXPECT_EQ(juce::String(c.expected).length() + 1 + 16 + 5, name.length()) << name;
        // The second "Track 1" take must get a new name, because the first take still exists.
        EXPECT_TRUE(names.insert(name).second) << "a name given twice: " << name;
        EXPECT_TRUE(take.existsAsFile());
    }
    // With nothing recording, StopRecording returns an empty juce::File.
    EXPECT_EQ(juce::File(), Track0().StopRecording()); // nothing records
}

TEST_F(TrackTest, ImportCopiesIntoTheAudioFolderWithoutOverwriting)
{
    const juce::File outside = WriteConstantWav(m_scratch.GetChild("drop.wav"), 4410, 44100.0, 0.25f);
    const juce::File existing = WriteConstantWav(Audio().getChildFile("drop.wav"), 100, 44100.0, 0.5f);
    const juce::int64 existingSize = existing.getSize();

    // drop.wav already exists in the audio folder, so the copy must take another name. The
    // existing file's size shows it was not overwritten.
    const int index = Track0().AddAudioClip(outside, true, 0, 0, -1);
    ASSERT_EQ(0, index);
    const juce::File used(juce::String(Track0().GetAudioClips().GetClip(0)->GetFileName()));
    EXPECT_EQ(Audio(), used.getParentDirectory());
    EXPECT_NE(existing, used);
    EXPECT_EQ(existingSize, existing.getSize()); // the earlier file is untouched
    EXPECT_EQ(outside.getSize(), used.getSize());
    EXPECT_TRUE(outside.existsAsFile());

    // A file already in the audio folder is used as it is.
    const int files = Audio().getNumberOfChildFiles(juce::File::findFiles, "*.wav");
    // A file already inside the audio folder is not copied: the WAV count stays the same and the
    // clip points at the file itself.
    ASSERT_EQ(1, Track0().AddAudioClip(existing, true, 44100, 0, -1));
    EXPECT_EQ(files, Audio().getNumberOfChildFiles(juce::File::findFiles, "*.wav"));
    EXPECT_EQ(existing.getFullPathName(), juce::String(Track0().GetAudioClips().GetClip(1)->GetFileName()));
}

TEST_F(TrackTest, AFileNotToBeCopiedPlaysInPlace)
{
    // A file of another idea of the library keeps its peak cache beside it;
    // a file elsewhere gets none written.
    const juce::File library = IdeasFolder().getChildFile("other").getChildFile("Audio");
    ASSERT_TRUE(library.createDirectory().wasOk());
    const struct
    {
        juce::File file;
        bool peaksBeside;
    } cases[] = {{m_scratch.GetChild("drop.wav"), false}, {library.getChildFile("other.wav"), true}};
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.getFullPathName());
        WriteConstantWav(c.file, 4410, 44100.0, 0.25f);
        const int audioFiles = Audio().getNumberOfChildFiles(juce::File::findFiles);
        // copy is false, and each clip is placed one second after the last.
        ASSERT_EQ(index, Track0().AddAudioClip(c.file, false, index * 44100LL, 0, -1));
        AudioClip* clip = Track0().GetAudioClips().GetClip(static_cast<unsigned>(index));
        ASSERT_NE(nullptr, clip);
        EXPECT_EQ(c.file, clip->GetAudioFile());
        EXPECT_NE(nullptr, clip->GetFileReader());
        EXPECT_EQ(audioFiles, Audio().getNumberOfChildFiles(juce::File::findFiles)) << "nothing copied in";
        // A peak cache is written beside the file only in the library's other-idea folder.
        EXPECT_EQ(c.peaksBeside, WaveEnvelope::GetPeakFileFor(c.file).existsAsFile());
        EXPECT_EQ(c.peaksBeside, clip->GetEnvelope().HasCachedEnvelope());
        ++index;
    }
}

TEST_F(TrackTest, UnreadableAndEmptyFilesLeaveNothingBehind)
{
    const juce::File garbage = m_scratch.GetChild("noise.wav");
    garbage.replaceWithText("not audio at all");
    // Unreadable input returns -1 and leaves no copy in the audio folder.
    EXPECT_EQ(-1, Track0().AddAudioClip(garbage, true, 0, 0, -1));
    EXPECT_FALSE(Audio().getChildFile("noise.wav").exists());

    const juce::File emptyOutside = WriteWav(m_scratch.GetChild("empty.wav"), 0, 44100.0, 1, [](int, int) { return 0.0f; });
    // A WAV with no frames is refused too, with neither a copied file nor a peaks file left
    // behind.
    EXPECT_EQ(-1, Track0().AddAudioClip(emptyOutside, true, 0, 0, -1));
    EXPECT_FALSE(Audio().getChildFile("empty.wav").exists());
    EXPECT_FALSE(Audio().getChildFile("empty.tdpeaks").exists());

    EXPECT_EQ(-1, Track0().AddAudioClip(emptyOutside, false, 0, 0, -1));
    // With copy false the refused source stays where it was.
    EXPECT_TRUE(emptyOutside.existsAsFile()); // not ours to delete
    EXPECT_EQ(0, Track0().GetAudioClips().GetNumClips());
}

TEST_F(TrackTest, AClipEndingAfterTheAudioEndMovesIt)
{
    ITransport& transport = *m_engine.GetTransport();
    transport.SetAudioEnd(Time::Samples(10000));
    const juce::File file = WriteConstantWav(m_scratch.GetChild("a.wav"), 4410, 44100.0, 0.25f);
    // A clip ending at 1000 + 4410 = 5410 lies inside the audio end of 10000, which stays put.
    ASSERT_EQ(0, Track0().AddAudioClip(file, true, 1000, 0, -1));
    EXPECT_EQ(10000, m_engine.GetTimeManager()->ToSamples(transport.GetAudioEnd()).GetTruncated());
    ASSERT_EQ(1, Track0().AddAudioClip(file, true, 20000, 0, -1));
    // A clip at 20000 ends at 24410, past 10000, so the audio end moves out to that point.
    EXPECT_EQ(24410, m_engine.GetTimeManager()->ToSamples(transport.GetAudioEnd()).GetTruncated());
}

TEST_F(TrackTest, AnMp3ClickSoundsWhereTheSameWavClickDoes)
{
    // An 8-sample click at sample 10000 of one second of silence, to be placed at one second on
    // the timeline.
    constexpr int kClickAt = 10000;
    constexpr long long kPosition = 44100;
    juce::AudioBuffer<float> audio(1, 44100);
    audio.clear();
    for (int i = 0; i < 8; ++i)
        audio.setSample(0, kClickAt + i, 0.9f);

    const juce::File mp3 = m_scratch.GetChild("click.mp3");
    {
        juce::AudioFormat* writerFormat = m_engine.GetAudioFormatForExtension(".mp3", true);
        ASSERT_NE(nullptr, writerFormat);
        std::unique_ptr<juce::OutputStream> stream(mp3.createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> writer(
            writerFormat->createWriterFor(stream.get(), 44100.0, 1, 16, {}, writerFormat->getQualityOptions().size() - 1));
        ASSERT_NE(nullptr, writer);
        // The writer now owns the stream. Closing the scope destroys the writer, which finishes
        // the file before it is read.
        stream.release();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
    }

    ASSERT_EQ(0, Track0().AddAudioClip(mp3, true, kPosition, 0, -1));
    AudioClip& clip = *Track0().GetAudioClips().GetClip(0);
    Region region;
    ASSERT_TRUE(clip.GetRegion(0, region));
    ITimeManager& tm = *m_engine.GetTimeManager();
    // The region starts kMp3DecoderDelay samples early and skips as many frames, so the decoder's
    // leading samples fall before the chosen position.
    EXPECT_EQ(kPosition - Track::kMp3DecoderDelay, tm.ToSamples(region.GetPosition()).GetTruncated());
    EXPECT_EQ(Track::kMp3DecoderDelay, region.GetStartFrame());

    // Where the decoded click lies on the timeline.
    std::unique_ptr<juce::AudioFormatReader> reader(m_engine.GetAudioFormatManager().createReaderFor(mp3));
    ASSERT_NE(nullptr, reader);
    juce::AudioBuffer<float> decoded(1, static_cast<int>(reader->lengthInSamples));
    reader->read(&decoded, 0, decoded.getNumSamples(), 0, true, false);
    // Finds the index of the loudest decoded sample, where the click lies in the decoded file.
    int peak = 0;
    for (int i = 0; i < decoded.getNumSamples(); ++i)
        if (std::abs(decoded.getSample(0, i)) > std::abs(decoded.getSample(0, peak)))
            peak = i;
    const long long heardAt = tm.ToSamples(region.GetPosition()).GetTruncated() + peak;
    // The heard click must fall within 32 samples of 44100 + 10000.
    EXPECT_NEAR(double(kPosition + kClickAt), double(heardAt), 32.0) << "decoded click at " << peak;
}

struct WaveCase
{
    // Window centre and count are in points. offset is the first output entry drawn, and number is
    // how many entries are drawn, with 0 or -1 meaning count.
    int clipPoint; // clip position in points
    int centre, count, offset, number;
};

TEST_F(TrackTest, WaveformDrawsTheWindowFromTheCachedPoints)
{
    const juce::File ramp = WriteRamp(m_scratch.GetChild("ramp.wav"), 600);
    const WaveCase cases[] = {{0, 500, 200, 0, -1},   {0, 500, 200, 0, 0},    {100, 500, 200, 0, -1},
                              {0, 100, 300, 0, -1},  {0, 650, 200, 0, -1},   {0, 500, 200, 50, 100},
                              {300, 200, 100, 0, -1}, {0, 500, 200, 150, 100}};
    for (const WaveCase& c : cases)
    {
        // DeleteTrack clears the clips of the previous case before the next clip is added.
        Track0().DeleteTrack();
        ASSERT_GE(Track0().AddAudioClip(ramp, true, (long long) c.clipPoint * kPoint, 0, -1), 0);
        // Entries are filled with -1 so that any entry GetWaveform leaves alone shows up.
        std::vector<float> points(static_cast<size_t>(c.count), -1.0f);
        Track0().GetWaveform(false, c.centre, c.count, c.offset, &points, c.number);

        // Entry i shows timeline point first + i - offset. For {0, 500, 200, 50, 100}, first is
        // 400, entries 50 to 149 show points 400 to 499, and all others stay -1.
        const int first = c.centre - c.count / 2;
        const int drawn = c.number > 0 ? c.number : c.count;
        for (int i = 0; i < c.count; ++i)
        {
            float expected = -1.0f;
            const int timeline = first + (i - c.offset);
            const int filePoint = timeline - c.clipPoint;
            if (i >= c.offset && i < c.offset + drawn && filePoint >= 0 && filePoint < 600)
                expected = RampLevel(filePoint);
            ASSERT_NEAR(expected, points[static_cast<size_t>(i)], 1e-4)
                << "entry " << i << " of case centre " << c.centre << " clip " << c.clipPoint << " offset " << c.offset;
        }
    }
}

TEST_F(TrackTest, LoopedWaveformDrawsUpToTheLoopEndThenTheLoopAgain)
{
    const juce::File ramp = WriteRamp(m_scratch.GetChild("ramp.wav"), 600);
    ASSERT_EQ(0, Track0().AddAudioClip(ramp, true, 0, 0, -1));
    ClipProcessorSource& player = *Track0().GetTrackSource()->GetClipSource();
    player.SetLoopStart(Time::Samples(100LL * kPoint));
    player.SetLoopEnd(Time::Samples(300LL * kPoint));

    std::vector<float> points(200, -1.0f);
    Track0().GetLoopedWaveform(false, 350, 200, &points);
    for (int i = 0; i < 200; ++i)
    {
        // With the loop over points 100 to 300 and a window of 250 to 449, entries 0 to 49 show
        // points 250 to 299. After that the loop wraps, so entry 50 shows point 100.
        const int point = i < 50 ? 250 + i : 100 + (i - 50);
        ASSERT_NEAR(RampLevel(point), points[static_cast<size_t>(i)], 1e-4) << i;
    }

    // A window many loops later shows the same picture.
    std::vector<float> later(200, -1.0f);
    // 200 * 1000 points is exactly 1000 loops of 200 points, so the loop phase and the picture are
    // the same.
    Track0().GetLoopedWaveform(false, 350 + 200 * 1000, 200, &later);
    EXPECT_EQ(points, later);
}

TEST_F(TrackTest, AVeryShortLoopFarAwayStillGivesEveryEntry)
{
    const juce::File ramp = WriteRamp(m_scratch.GetChild("ramp.wav"), 600);
    ASSERT_EQ(0, Track0().AddAudioClip(ramp, true, 0, 0, -1));
    ClipProcessorSource& player = *Track0().GetTrackSource()->GetClipSource();
    player.SetLoopStart(Time::Samples(100LL * kPoint));
    // The loop is 10 samples long, shorter than one 441-sample point.
    player.SetLoopEnd(Time::Samples(100LL * kPoint + 10));

    std::vector<float> points(400, -1.0f);
    // Fifty million points out, every entry must still be filled and show point 100.
    Track0().GetLoopedWaveform(false, 50000000, 400, &points);
    for (size_t i = 0; i < points.size(); ++i)
        ASSERT_NEAR(RampLevel(100), points[i], 1e-4) << i;
}

TEST_F(TrackTest, TrackChunkRoundTrip)
{
    const juce::File file = WriteConstantWav(m_scratch.GetChild("a.wav"), 4410, 44100.0, 0.25f);
    Track0().SetName("Bass line");
    // Position 2205, start frame 441, and -1 for the end frame, which the load check below expects
    // as the file's last frame, 4410.
    ASSERT_EQ(0, Track0().AddAudioClip(file, true, 2205, 441, -1));
    Track0().GetTrackSource()->GetGainParameter().setValue(0.5, false);
    ASSERT_EQ(Ok, m_document->SaveToFile());
    const juce::File saved = m_document->getFile();
    // The engine is finalised before the document is dropped, the same order as in TearDown.
    m_engine.Finalize();
    m_document.reset();

    auto loaded = MakeDocument();
    loaded->Initialize(saved.getFullPathName().toStdString());
    ASSERT_EQ(Ok, loaded->LoadFromFile(saved));
    Track& track = *loaded->GetIdea()->GetTrack(0);
    EXPECT_EQ("Bass line", track.GetName());
    ASSERT_EQ(1, track.GetAudioClips().GetNumClips());
    Region region;
    ASSERT_TRUE(track.GetAudioClips().GetClip(0)->GetRegion(0, region));
    EXPECT_EQ(2205, m_engine.GetTimeManager()->ToSamples(region.GetPosition()).GetTruncated());
    EXPECT_EQ(441, region.GetStartFrame());
    EXPECT_EQ(4410, region.GetEndFrame());
    EXPECT_DOUBLE_EQ(0.5, track.GetTrackSource()->GetGainParameter().getValue());
    // The loaded document takes over m_document and the engine is initialised on it again, so
    // TearDown's Finalize and reset work as usual.
    m_document = std::move(loaded);
    ASSERT_EQ(Ok, m_engine.Initialize(m_document->GetGraph()));
}
} // namespace
} // namespace td::test
