// The recorder (recording with input echo), the track source playing a clip
// and the metronome laying out and playing its measure allocate nothing on
// the audio thread once warmed up, for host buffers shorter and longer than
// the announced block.

#include "RecorderRig.h"

#include "Engine/MetronomeProcessorSource.h"
#include "Engine/TrackProcessorSource.h"
#include "Support/AllocationCounter.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace td;
using namespace td::test;

namespace
{
// Pulls `count` host buffers of `host` frames under the stream lock, as the
// host's callback does, and returns the allocations made meanwhile.
template <typename Rig>
std::size_t CountPullAllocations(Rig& rig, int host, int count, int hostInputs = -1)
{
    // The rig fills its input buffer before pulling; size it first so that
    // only the pull itself is counted.
    rig.in.setSize(std::max(hostInputs, 2), host);
    rig.out.setSize(rig.m_format.GetNumOutputChannels(), host);
    ScopedAllocationCounter counter;
    for (int i = 0; i < count; ++i)
    {
        std::lock_guard<std::recursive_mutex> lock(rig.engine.GetStreamMutex());
        rig.Pull(host, hostInputs);
    }
    return counter.GetCount();
}
} // namespace

TEST(RecorderAlloc, RecordingWithEchoAllocatesNothing)
{
    for (int host : {441, 1000, 64})
    {
        SCOPED_TRACE("host " + std::to_string(host));
        TempFolder folder;
        SourceRig<AudioRecorderSource> rig(MakeFormat(44100, 441, {0, 1, 2, 3}, 2), 100, {}, true);
        rig.node().SetInputEcho(true);
        rig.transport().Start(false);
        juce::File file = folder.GetChild("take.wav");
        ASSERT_EQ(rig.node().StartRecording(file), Ok);
        rig.Pull(host, 4);
        // 31 buffers of at most 1000 frames fit the writer's buffer, so no
        // frame is lost however slow the writer thread is.
        EXPECT_EQ(CountPullAllocations(rig, host, 30, 4), 0u);
        EXPECT_EQ(rig.node().StopRecording(), Ok);
    }
}

TEST(RecorderAlloc, ATakeIsHandedOverAndTakenBackWithoutAllocating)
{
    TempFolder folder;
    SourceRig<AudioRecorderSource> rig(MakeFormat(44100, 441, {0, 1}, 2));
    rig.transport().Start(false);
    rig.in.setSize(2, 441);
    rig.out.setSize(2, 441);
    juce::File file = folder.GetChild("take.wav");
    // The file and its writer are made first ...
    auto take = rig.node().PrepareTake(file);
    ASSERT_NE(take, nullptr);
    EXPECT_TRUE(file.existsAsFile());
    EXPECT_FALSE(rig.node().isRecording());
    // ... so that the start only hands the take over (no stream lock is
    // taken), and the audio thread picks it up at its next pass, counts a
    // block nobody pulled and records on, all without allocating.
    std::size_t allocations = 0;
    {
        ScopedAllocationCounter counter;
        ASSERT_EQ(rig.node().StartRecording(std::move(take)), Ok);
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(rig.node().isRecording());
    {
        ScopedAllocationCounter counter;
        rig.Pull(441);
        rig.engine.AddMissedFrames(441);
        rig.m_nextInputFrame += 441;
        rig.Pull(441);
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    // The stop only takes the take back from the audio path; its file is
    // completed after.
    AudioRecorderSource::StoppedTake stopped;
    {
        ScopedAllocationCounter counter;
        stopped = rig.node().DetachTake();
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_FALSE(rig.node().isRecording());
    rig.Pull(441); // not recorded
    ASSERT_EQ(rig.node().FinishTake(std::move(stopped)), Incomplete);
    EXPECT_EQ(rig.node().GetLastTakeReport().m_frames, 882);
    EXPECT_EQ(rig.node().GetLastTakeReport().m_missedFrames, 441);
    EXPECT_EQ(ReadAudioFile(file).getNumSamples(), 882);
}

TEST(TrackSourceAlloc, PlayingAClipAllocatesNothing)
{
    TempFolder folder;
    SourceRig<TrackSource> rig(MakeFormat(44100, 441, {}, 2), 0, [](IEngine* e) {
        return std::make_unique<TrackSource>(e, 1);
    });
    const juce::File file = folder.GetChild("take.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), 44100, 2, 16, {}, 0));
        juce::AudioBuffer<float> audio(2, 44100);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 44100; ++i)
                audio.setSample(ch, i, InputSample(i, ch));
        writer->writeFromAudioSampleBuffer(audio, 0, 44100);
    }
    AudioClipVector clips(&rig.engine);
    clips.SetAudioFolder(folder.GetFolder().getFullPathName().toStdString());
    AudioClip clip(&rig.engine);
    clip.SetFileName(file.getFullPathName().toStdString());
    clip.SetReader(AudioClip::FileReader(rig.engine.GetAudioFormatManager().createReaderFor(file)), false);
    ASSERT_EQ(clip.AddRegion(Time::Samples(0), Time::Samples(0), Time::Unknown()), 0);
    clips.AddAudioClip(clip, false);
    rig.node().SetAudioClips(&clips);
    rig.node().GetPanParameter().setValue(0.3, false);
    rig.node().GetGainParameter().setValue(0.8, false);
    rig.transport().Start(false);
    rig.Pull(1000);
    EXPECT_EQ(CountPullAllocations(rig, 1000, 30), 0u);
    EXPECT_GT(rig.out.getMagnitude(0, 1000), 0.0f);
    rig.node().GetSoloParameter().setValue(1.0, false);
    rig.node().GetMuteParameter().setValue(1.0, false);
    EXPECT_EQ(CountPullAllocations(rig, 441, 5), 0u);
    rig.node().SetAudioClips(nullptr);
}

TEST(MetronomeAlloc, LayoutAndPlaybackAllocateNothing)
{
    SourceRig<MetronomeProcessorSource> rig(MakeFormat(44100, 441, {}, 2));
    auto set = [&](std::int32_t id, double value) { rig.node().GetMetronomeParameter(id)->setValue(value, false); };
    set(MetronomeProcessorSource::kOnId, 1);
    rig.transport().Start(false);
    rig.Pull(441);

    // Pattern, tempo, signature and count-in changes: each lays the measure
    // out again on the audio thread.
    rig.node().SetPattern(Pattern::Drums);
    EXPECT_EQ(CountPullAllocations(rig, 441, 20), 0u);
    set(MetronomeProcessorSource::kTempoId, 180);
    EXPECT_EQ(CountPullAllocations(rig, 441, 20), 0u);
    set(MetronomeProcessorSource::kBeatsId, 16);
    EXPECT_EQ(CountPullAllocations(rig, 441, 20), 0u);
    EXPECT_EQ(rig.node().GetMetronomeClips().GetClip(MetronomeProcessorSource::WeakClick)->GetNumRegions(), 15);
    set(MetronomeProcessorSource::kNoteId, 3);
    set(MetronomeProcessorSource::kCountInId, 2);
    EXPECT_EQ(CountPullAllocations(rig, 1000, 20), 0u);
    EXPECT_GT(rig.out.getMagnitude(0, 1000), 0.0f);

    // A measure that is not a whole number of samples (97 bpm), played
    // across several measure starts, some inside a buffer.
    set(MetronomeProcessorSource::kCountInId, 0);
    set(MetronomeProcessorSource::kNoteId, 2);
    set(MetronomeProcessorSource::kBeatsId, 4);
    set(MetronomeProcessorSource::kTempoId, 97);
    rig.Pull(1000);
    EXPECT_EQ(CountPullAllocations(rig, 4096, 120), 0u);
}
