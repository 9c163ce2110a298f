// A whole idea rendered through the engine allocates nothing on the audio
// thread once warmed up: the idea sink with its master effects, four track
// sources each playing a clip through all of its effects, the metronome
// clicking and the recorder writing a take with input echo, while the
// transport loops.

#include "GraphTestNodes.h"

#include "Engine/AudioClip.h"
#include "Engine/AudioClipVector.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/MetronomeProcessorSource.h"
#include "Engine/TrackProcessorSource.h"
#include "Support/AllocationCounter.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace td;
using namespace td::test;

constexpr double kRate = 44100.0;
constexpr int kTracks = 4;
constexpr int kHostInputs = 2;
constexpr long long kLoopFrames = 11025; // a quarter of a second

// Writes one second of a stereo sine at `hz` as a 16-bit WAV file.
void WriteSineWav(const juce::File& file, double hz)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), kRate, 2, 16, {}, 0));
    ASSERT_NE(writer, nullptr);
    const int frames = int(kRate);
    juce::AudioBuffer<float> audio(2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample(ch, i, 0.25f * float(std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / kRate)));
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, frames));
}

// Switches on the effect of `type` in `node`'s chain.
void SwitchOn(Processor& node, ParamSource type)
{
    IProcessorParameter* active = nullptr;
    ASSERT_EQ(node.GetParameter(&active, UPID{type, 35, 0}), Ok);
    active->setValue(1.0, false);
}

// One idea built through the graph as the idea model builds it, rendered by
// a real engine. Pull() is the plug-in's audio callback, under the engine's
// stream lock.
struct IdeaRig
{
    IdeaRig(const TempFolder& folder, int block) : controller(&engine)
    {
        format.m_sampleRate = kRate;
        format.m_blockSize = block;
        format.m_inputChannels.clear();
        format.m_inputChannels.setRange(0, kHostInputs, true);
        format.m_outputChannels.clear();
        format.m_outputChannels.setRange(0, 2, true);
        engine.SetAudioFormat(format);
        engine.SetController(&controller);

        IProcessorGraph* created = nullptr;
        IProcessorGraph::CreateProcessorGraph(&created);
        graph = static_cast<ProcessorGraph*>(created);
        graph->SetEngineController(&engine);
        graph->SetAudioFormat(&format);

        const long long sinkId = graph->GetNextId();
        graph->CreateIdeaSink(sinkId, &sink);
        for (int t = 0; t < kTracks; ++t)
        {
            const long long id = graph->GetNextId();
            TrackSource* track = nullptr;
            graph->CreateTrackSource(id, &track);
            graph->AddConnection(id, sinkId, 0, 0);
            trackIds.push_back(id);
            tracks.push_back(track);

            const juce::File file = folder.GetChild("clip" + std::to_string(t) + ".wav");
            WriteSineWav(file, 220.0 * (t + 1));
            auto clips = std::make_unique<AudioClipVector>(&engine);
            clips->SetAudioFolder(folder.GetFolder().getFullPathName().toStdString());
            AudioClip clip(&engine);
            clip.SetFileName(file.getFullPathName().toStdString());
            clip.SetReader(AudioClip::FileReader(engine.GetAudioFormatManager().createReaderFor(file)), false);
            clipRegions.push_back(clip.AddRegion(Time::Samples(0), Time::Samples(0), Time::Unknown()));
            clips->AddAudioClip(clip, false);
            track->SetAudioClips(clips.get());
            clipVectors.push_back(std::move(clips));
        }
        const long long metronomeId = graph->GetNextId();
        graph->CreateMetronomeSource(metronomeId, &metronome);
        graph->AddConnection(metronomeId, sinkId, 0, 1);
        // The recorder plays into the first track, beside its clip player.
        const long long recorderId = graph->GetNextId();
        graph->CreateAudioRecorder(recorderId, &recorder);
        graph->AddConnection(recorderId, trackIds[0], 0, 0);

        in.setSize(kHostInputs, 8192);
        out.setSize(2, 8192);
    }

    ~IdeaRig()
    {
        engine.StopStreaming();
        if (recorder != nullptr)
            recorder->StopRecording();
        for (auto* track : tracks)
            track->SetAudioClips(nullptr);
        engine.Finalize();
        IProcessorGraph::DestroyProcessorGraph(graph);
    }

    IdeaRig(const IdeaRig&) = delete;
    IdeaRig& operator=(const IdeaRig&) = delete;

    Result Start()
    {
        const Result r = engine.Initialize(graph);
        if (r != Ok)
            return r;
        return engine.StartStreaming();
    }

    // One host buffer of n frames: a sine on the inputs, the output cleared,
    // the engine pulled. Returns the output's peak.
    float Pull(int n)
    {
        in.setSize(kHostInputs, n, false, false, true);
        for (int c = 0; c < kHostInputs; ++c)
            for (int i = 0; i < n; ++i)
                in.setSample(c, i, 0.1f * float(std::sin(0.05 * double(m_inputFrame + i) + c)));
        m_inputFrame += n;
        out.setSize(2, n, false, false, true);
        out.clear();
        std::lock_guard<std::recursive_mutex> lock(engine.GetStreamMutex());
        engine.PullAudioBuffer(in, out);
        return out.getMagnitude(0, n);
    }

    AudioFormat format;
    Engine engine;
    RigController controller;
    std::vector<std::unique_ptr<AudioClipVector>> clipVectors; // outlive the graph
    ProcessorGraph* graph = nullptr;
    IdeaSink* sink = nullptr;
    std::vector<long long> trackIds;
    std::vector<TrackSource*> tracks;
    std::vector<int> clipRegions;
    MetronomeProcessorSource* metronome = nullptr;
    AudioRecorderSource* recorder = nullptr;
    juce::AudioBuffer<float> in;
    juce::AudioBuffer<float> out;
    long long m_inputFrame = 0;
};

TEST(IdeaGraphAlloc, AWholeIdeaRecordingAndLoopingAllocatesNothingAfterWarmUp)
{
    for (const int block : {64, 441, 512})
    {
        SCOPED_TRACE("block " + std::to_string(block));
        TempFolder folder;
        IdeaRig rig(folder, block);
        ASSERT_NE(rig.sink, nullptr);
        ASSERT_NE(rig.metronome, nullptr);
        ASSERT_NE(rig.recorder, nullptr);
        ASSERT_EQ(rig.tracks.size(), size_t(kTracks));
        for (int region : rig.clipRegions)
            ASSERT_EQ(region, 0);

        for (auto* track : rig.tracks)
            for (ParamSource type : {ParamSource::Distortion, ParamSource::Compressor, ParamSource::EQ, ParamSource::Reverb})
                SwitchOn(*track, type);
        for (ParamSource type : {ParamSource::EQ, ParamSource::Reverb, ParamSource::Limiter})
            SwitchOn(*rig.sink, type);
        rig.metronome->GetMetronomeParameter(MetronomeProcessorSource::kOnId)->setValue(1.0, false);
        rig.recorder->SetInputEcho(true);

        ASSERT_EQ(rig.Start(), Ok);
        ITransport& transport = *rig.engine.GetTransport();
        transport.SetLoopStartTime(Time::Samples(0));
        transport.SetLoopEndTime(Time::Samples(kLoopFrames));
        transport.SetIsLooping(true);
        transport.Start(false);
        juce::File take = folder.GetChild("take.wav");
        ASSERT_EQ(rig.recorder->StartRecording(take), Ok);

        // Warm-up: once round the loop and across its end.
        const int loopBuffers = int(kLoopFrames / block) + 1;
        for (int i = 0; i < loopBuffers + 4; ++i)
            rig.Pull(block);

        float peak = 0.0f;
        {
            ScopedAllocationCounter counter;
            // Across the loop's end twice more.
            for (int i = 0; i < 2 * loopBuffers; ++i)
                peak = std::max(peak, rig.Pull(block));
            EXPECT_EQ(counter.GetCount(), 0u) << counter.GetBytes() << " bytes taken on the audio thread";
        }
        EXPECT_GT(peak, 0.0f) << "the idea rendered silence";
        // Three times round the loop in all: the playhead came back into it.
        long long position = -1;
        ASSERT_EQ(transport.GetPosition(&position), Ok);
        EXPECT_GE(position, 0);
        EXPECT_LT(position, kLoopFrames);
        EXPECT_TRUE(transport.IsRunning());
        EXPECT_TRUE(rig.recorder->isRecording());
        EXPECT_EQ(rig.recorder->StopRecording(), Ok);
        EXPECT_GT(rig.recorder->GetLastTakeReport().m_frames, 0);
    }
}
} // namespace
