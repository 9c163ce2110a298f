// Whole-idea stories: a take recorded through the engine into a new idea,
// saved, found in the library, reopened and played; a duplicate of the open
// idea edited without harming the source; ideas summarised or copied while
// another one is open.

#include "ModelFixture.h"

#include "Database/IdeaDatabase.h"
#include "Database/IdeaSummaryReader.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"
#include "Engine/MetronomeProcessorSource.h"
#include "Model/IdeaJsonFiles.h"

#include <cmath>

namespace td::test
{
namespace
{
// Sample rate shared by the engine format, the test WAVs and every conversion between sample
// positions and seconds in these tests.
constexpr double kRate = 44100.0;
// Frames per host buffer handed to Pull; it differs from the engine's 441-frame block size, and
// recorded positions are multiples of it (10 buffers give 5120).
constexpr int kHost = 512;

// The input the host delivers at timeline sample t (both channels).
float InputAt(long long t)
{
    // A 0.1-amplitude 440 Hz sine that depends only on the timeline position, so played-back audio
    // can be compared sample by sample with InputAt(at).
    return 0.1f * float(std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * double(t) / kRate));
}

class IdeaRoundTripTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        // Kept so TearDown can restore the global setting and later tests see the extension they
        // expect.
        m_previousExt = IAppConfig::GetInstance()->GetCloudAudioFileExt();
        // Takes are read back here; WAV keeps the decoder out of the picture.
        IAppConfig::GetInstance()->SetCloudAudioFileExt(".wav");
        AudioFormat format;
        format.m_sampleRate = kRate;
        format.m_blockSize = 441;
        // Enables input channels 0 and 1, matching the two channels Pull fills.
        format.m_inputChannels.setRange(0, 2, true);
        m_engine.SetAudioFormat(format);
    }
    void TearDown() override
    {
        // Closing first stops and finalizes the engine while the open document still exists,
        // before the base fixture tears down.
        Close();
        IAppConfig::GetInstance()->SetCloudAudioFileExt(m_previousExt);
        ModelTest::TearDown();
    }

    void Open(std::unique_ptr<TDDocument> document)
    {
        // Any earlier document is closed first, so the engine is re-initialized on the new
        // document's graph rather than two graphs overlapping.
        Close();
        m_open = std::move(document);
        ASSERT_EQ(Ok, m_engine.Initialize(m_open->GetGraph()));
        ASSERT_EQ(Ok, m_engine.StartStreaming());
    }
    void Close()
    {
        // Close may run twice, from a test and again from TearDown, so it does nothing when no
        // document is open.
        if (m_open == nullptr)
            return;
        // Streaming stops and the engine is finalized before the document that owns the graph is
        // released.
        m_engine.StopStreaming();
        m_engine.Finalize();
        m_open.reset();
    }
    std::unique_ptr<TDDocument> Reopen(const juce::File& file)
    {
        auto document = MakeDocument();
        // Initialize's result is not checked here; only the load is, and with EXPECT, so a failed
        // load still returns the document.
        document->Initialize(file.getFullPathName().toStdString());
        EXPECT_EQ(Ok, document->LoadFromFile(file));
        return document;
    }

    // One host buffer; the input follows the timeline position.
    void Pull(juce::AudioBuffer<float>& out)
    {
        // The position is read before the pull, so input frame i carries the sound of timeline
        // sample position + i; a stopped transport or m_feedInput false gives silence.
        long long position = 0;
        m_engine.GetTransport()->GetPosition(&position);
        const bool running = m_engine.GetTransport()->IsRunning();
        juce::AudioBuffer<float> in(2, kHost);
        for (int i = 0; i < kHost; ++i)
            for (int c = 0; c < 2; ++c)
                in.setSample(c, i, running && m_feedInput ? InputAt(position + i) : 0.0f);
        out.setSize(2, kHost);
        out.clear();
        // Taken like the recording calls, so the engine never processes a buffer while recording
        // state changes.
        std::lock_guard<std::recursive_mutex> lock(m_engine.GetStreamMutex());
        m_engine.PullAudioBuffer(in, out);
    }

    std::unique_ptr<TDDocument> m_open;
    juce::String m_previousExt;
    bool m_feedInput = true;
};

TEST_F(IdeaRoundTripTest, ARecordedTakeIsSavedFoundReopenedAndPlaysWhereItWasRecorded)
{
    Open(NewIdea());
    Idea& idea = *m_open->GetIdea();
    Track& track = *idea.GetTrack(0);
    ITransport& transport = *m_engine.GetTransport();
    juce::AudioBuffer<float> out;

    ASSERT_EQ(Ok, transport.Start(false));
    // Ten running buffers before recording starts put the take at 10 × 512 = 5120 samples.
    for (int i = 0; i < 10; ++i)
        Pull(out); // the take starts later on the timeline
    {
        std::lock_guard<std::recursive_mutex> lock(m_engine.GetStreamMutex());
        track.PrepRecording();
        track.StartRecording();
    }
    ASSERT_TRUE(track.IsRecording());
    for (int i = 0; i < 60; ++i)
        Pull(out);
    juce::File take;
    {
        std::lock_guard<std::recursive_mutex> lock(m_engine.GetStreamMutex());
        take = track.StopRecording();
        track.UnprepRecording();
    }
    transport.Stop(false);
    const long long start = idea.GetRecorder()->GetStartSamplePos();
    const long long frames = idea.GetRecorder()->GetClipSize();
    ASSERT_EQ(10LL * kHost, start);
    // 60 buffers of 512 frames make 30720 recorded frames.
    ASSERT_EQ(60LL * kHost, frames);
    ASSERT_EQ(0, track.AddAudioClip(take, false, start, 0, -1));
    // Example: (5120 + 30720) / 44100 ≈ 0.8127 seconds, the value the library search must report.
    idea.GetAttributes().m_duration = Time::Seconds(double(start + frames) / kRate);
    idea.GetAttributes().SetName("Night riff");
    // Marks the document as changed so SaveToFile writes the new clip and attributes.
    m_open->changed();
    ASSERT_EQ(Ok, m_open->SaveToFile());
    const juce::File file = m_open->getFile();
    const std::string uuid = idea.GetAttributes().GetUuidText().toStdString();
    EXPECT_TRUE(take.isAChildOf(file.getSiblingFile("Audio")));

    // The summary reaches the library, and a search finds the idea.
    juce::var summary;
    juce::String problem;
    // Reads the idea's JSON summary from disk; problem holds the reason shown if it fails.
    ASSERT_EQ(Ok, ReadIdeaSummaryFile(GetIdeaJsonFile(file, false), summary, problem)) << problem;
    IdeaDatabase::Locations where;
    where.databaseFile = m_scratch.GetChild("library.db");
    where.ideasFolder = [this] { return IdeasFolder(); };
    where.ideasCacheFolder = [] { return CacheFolder(); };
    IdeaDatabase library(where);
    ASSERT_EQ(Ok, library.AddOrUpdateIdea(summary));
    std::vector<TDDatabase::IdeaProperties> found;
    // The lowercase search text must still match the name "Night riff".
    ASSERT_EQ(Ok, library.GetAllIdeas(found, TDDatabase::IIdeaDatabase::NameAscending, "night"));
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(uuid, found[0].uuid);
    EXPECT_TRUE(found[0].isLocal);
    EXPECT_NEAR(double(start + frames) / kRate, found[0].duration, 1e-6);

    // Reopened and played from the start, the take sounds where it was
    // recorded and nowhere else.
    Open(Reopen(file));
    // Input is silenced so any sound during playback can only come from the reopened clip.
    m_feedInput = false;
    ASSERT_EQ(1, m_open->GetIdea()->GetTrack(0)->GetAudioClips().GetNumClips());
    ASSERT_EQ(Ok, m_engine.GetTransport()->Seek(Time::Samples(0), false, true));
    ASSERT_EQ(Ok, m_engine.GetTransport()->Start(false));
    // Only samples in [start + 1000, start + frames − 1000) are compared, leaving the clip edges
    // free to fade.
    const int fade = 1000; // generous room for the region's edge fades
    double worst = 0.0;
    double silentPeak = 0.0;
    long long t = 0;
    // 75 buffers cover 38400 samples, past the take's end at 35840, so silence is checked on both
    // sides.
    for (int b = 0; b < 75; ++b, t += kHost)
    {
        Pull(out);
        for (int i = 0; i < kHost; ++i)
        {
            const long long at = t + i;
            for (int c = 0; c < 2; ++c)
            {
                const float v = out.getSample(c, i);
                // Anything outside the recorded region must be almost silent; inside it, away from
                // the fades, the output must match the input within 1e-3.
                if (at < start || at >= start + frames)
                    silentPeak = std::max(silentPeak, double(std::abs(v)));
                else if (at >= start + fade && at < start + frames - fade)
                    worst = std::max(worst, double(std::abs(v - InputAt(at))));
            }
        }
    }
    EXPECT_LT(worst, 1e-3);
    EXPECT_LT(silentPeak, 1e-6);
}

TEST_F(IdeaRoundTripTest, EditingADuplicateOfTheOpenIdeaLeavesTheSourceWhole)
{
    Open(NewIdea());
    for (int t = 0; t < 2; ++t)
    {
        // Each take is 4410 frames, 0.1 s at kRate, with a constant value of 0.25.
        const juce::File wav = WriteConstantWav(m_scratch.GetChild("take" + juce::String(t) + ".wav"), 4410, kRate, 0.25f);
        ASSERT_EQ(0, m_open->GetIdea()->GetTrack(t)->AddAudioClip(wav, true, 0, 0, -1));
    }
    ASSERT_EQ(Ok, m_open->SaveToFile());
    const juce::File source = m_open->getFile();
    const juce::File sourceAudio = source.getSiblingFile("Audio");

    juce::File copy;
    // Duplicate switches the open document to the copy, which the next check confirms and the
    // edits below rely on.
    ASSERT_EQ(Ok, m_open->Duplicate(copy));
    EXPECT_EQ(copy, m_open->getFile());
    const juce::File copyAudio = copy.getSiblingFile("Audio");
    for (int t = 0; t < 2; ++t)
        EXPECT_TRUE(juce::File(juce::String(m_open->GetIdea()->GetTrack(t)->GetAudioClips().GetClip(0)->GetFileName()))
                        .isAChildOf(copyAudio));

    // The track is deleted in the copy; after saving, only the copy's take0.wav may disappear
    // while the source keeps both files.
    m_open->GetIdea()->GetTrack(0)->DeleteTrack();
    m_open->changed();
    ASSERT_EQ(Ok, m_open->SaveToFile());
    EXPECT_FALSE(copyAudio.getChildFile("take0.wav").exists());
    EXPECT_TRUE(copyAudio.getChildFile("take1.wav").existsAsFile());
    EXPECT_TRUE(sourceAudio.getChildFile("take0.wav").existsAsFile());
    EXPECT_TRUE(sourceAudio.getChildFile("take1.wav").existsAsFile());

    Close();
    // The untouched source must still load both clips from its own Audio folder.
    auto reopened = Reopen(source);
    for (int t = 0; t < 2; ++t)
    {
        const AudioClipVector& clips = reopened->GetIdea()->GetTrack(t)->GetAudioClips();
        ASSERT_EQ(1, clips.GetNumClips()) << t;
        EXPECT_TRUE(juce::File(juce::String(clips.GetClip(0)->GetFileName())).isAChildOf(sourceAudio));
    }
}

TEST_F(IdeaRoundTripTest, SummarisingOrCopyingAnotherIdeaLeavesTheOpenIdeasTimeAlone)
{
    // Another idea at 140 beats per minute in 3/4.
    juce::File other;
    {
        auto document = NewIdea();
        MetronomeProcessorSource& metronome = *document->GetIdea()->GetMetronome();
        // The other idea's tempo and beat count are stored as metronome parameters; its summary is
        // later expected to report a bottom of 4.
        metronome.GetMetronomeParameter(MetronomeProcessorSource::kTempoId)->setValue(140.0, false);
        metronome.GetMetronomeParameter(MetronomeProcessorSource::kBeatsId)->setValue(3.0, false);
        ASSERT_EQ(Ok, document->SaveToFile());
        other = document->getFile();
    }

    Open(NewIdea());
    ITimeManager& tm = *m_engine.GetTimeManager();
    ITransport& transport = *m_engine.GetTransport();
    // Values deliberately different from the other idea, so any leak of its time settings into the
    // open engine shows up.
    tm.SetTempo(120.0);
    tm.SetTimeSignature(TimeSignature(6, TimeSignature::Note8));
    transport.SetLoopStartTime(Time::Samples(1000));
    transport.SetLoopEndTime(Time::Samples(5000));
    transport.SetIsLooping(true);
    auto expectUntouched = [&] {
        EXPECT_DOUBLE_EQ(120.0, tm.GetTempo());
        EXPECT_EQ(6u, tm.GetTimeSignature().GetBeatsPerMeasure());
        EXPECT_EQ(TimeSignature::Note8, tm.GetTimeSignature().GetBeatNote());
        EXPECT_TRUE(transport.IsLooping());
        // Loop bounds are compared in samples through the time manager, so the check does not
        // depend on how the times are stored.
        EXPECT_EQ(1000, tm.ToSamples(transport.GetLoopStartTime()).GetTruncated());
        EXPECT_EQ(5000, tm.ToSamples(transport.GetLoopEndTime()).GetTruncated());
    };

    juce::String json;
    // Reading another idea's attributes must leave the open idea's tempo, meter and loop alone,
    // which expectUntouched checks.
    ASSERT_EQ(Ok, TDDocument::LoadIdeaAttributesJSONString(&m_host, other, json));
    expectUntouched();
    juce::var summary;
    ASSERT_EQ(Ok, ParseIdeaJsonText(json, summary));
    EXPECT_DOUBLE_EQ(140.0, double(summary["Tempo"]));
    EXPECT_EQ(3, int(summary["TimeSigTop"]));
    EXPECT_EQ(4, int(summary["TimeSigBottom"]));

    juce::File copy;
    // Copying another idea must also leave the open engine untouched, and the copy must keep the
    // source's tempo and meter.
    ASSERT_EQ(Ok, TDDocument::Duplicate(&m_host, other, copy));
    expectUntouched();
    ASSERT_EQ(Ok, TDDocument::LoadIdeaAttributesJSONString(&m_host, copy, json));
    ASSERT_EQ(Ok, ParseIdeaJsonText(json, summary));
    EXPECT_DOUBLE_EQ(140.0, double(summary["Tempo"]));
    EXPECT_EQ(3, int(summary["TimeSigTop"]));

    // A file that does not exist makes the attribute read report Failed.
    EXPECT_EQ(Failed, TDDocument::LoadIdeaAttributesJSONString(&m_host, m_scratch.GetChild("none.td"), json));
}
} // namespace
} // namespace td::test
