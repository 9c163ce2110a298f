#pragma once

// An idea built through the processor graph's create functions, the way the
// idea model builds it, and rendered by a real engine: the idea sink, track
// sources playing clips made from WAV files, optionally the metronome and a
// recorder feeding the first track. Pull() and Render() are the plug-in's
// audio callback (host buffers through PullAudioBuffer under the stream
// lock). Also the signals the render tests write into files and expect back.

#include "GraphTestNodes.h"

#include "Engine/AudioClip.h"
#include "Engine/AudioClipVector.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/MetronomeProcessorSource.h"
#include "Engine/TrackProcessorSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace td::test
{
// A sine of `hz` with peak `amplitude`, in a file or as heard at another
// rate.
struct SineSignal
{
    double hz = 440.0;
    float amplitude = 0.5f;

    double At(double seconds) const
    {
        return amplitude * std::sin(juce::MathConstants<double>::twoPi * hz * seconds);
    }
    // The largest difference between two neighbouring samples at `rate`.
    double MaxStep(double rate) const
    {
        return 2.0 * amplitude * std::sin(juce::MathConstants<double>::pi * hz / rate);
    }
};

// Writes `frames` frames of `signal` at `rate` into a 24-bit stereo WAV file
// (both channels alike). False when the file cannot be written.
inline bool WriteSineFile(const juce::File& file, double rate, const SineSignal& signal, int frames)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), rate, 2, 24, {}, 0));
    if (writer == nullptr)
        return false;
    juce::AudioBuffer<float> audio(2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const float v = static_cast<float>(signal.At(i / rate));
        audio.setSample(0, i, v);
        audio.setSample(1, i, v);
    }
    return writer->writeFromAudioSampleBuffer(audio, 0, frames);
}

// The edge fade the clip player applies to a region from timeline sample
// `start` to `end` (exclusive) with fades of `fade` samples, at sample n.
inline double RegionFadeGain(long long n, long long start, long long end, int fade)
{
    if (n < start || n >= end)
        return 0.0;
    double gain = 1.0;
    if (fade > 0 && n < start + fade)
        gain *= double(n - start) / fade;
    if (fade > 0 && n >= end - fade)
        gain *= double(end - n) / fade;
    return gain;
}

struct IdeaGraphRig
{
    struct Options
    {
        double rate = 44100.0;
        int block = 512;
        int tracks = 1;
        bool metronome = false;
        bool recorder = false;
    };

    static constexpr int kHostInputs = 2;

    explicit IdeaGraphRig(const Options& options) : m_options(options), controller(&engine)
    {
        format.m_sampleRate = options.rate;
        format.m_blockSize = options.block;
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

        sinkId = graph->GetNextId();
        graph->CreateIdeaSink(sinkId, &sink);
        for (int t = 0; t < options.tracks; ++t)
        {
            const long long id = graph->GetNextId();
            TrackSource* track = nullptr;
            graph->CreateTrackSource(id, &track);
            graph->AddConnection(id, sinkId, 0, 0);
            trackIds.push_back(id);
            tracks.push_back(track);
            auto clips = std::make_unique<AudioClipVector>(&engine);
            track->SetAudioClips(clips.get());
            clipLists.push_back(std::move(clips));
        }
        if (options.metronome)
        {
            const long long id = graph->GetNextId();
            graph->CreateMetronomeSource(id, &metronome);
            graph->AddConnection(id, sinkId, 0, 1);
        }
        if (options.recorder && !trackIds.empty())
        {
            // Beside the first track's clip player, as while that track records.
            const long long id = graph->GetNextId();
            graph->CreateAudioRecorder(id, &recorder);
            graph->AddConnection(id, trackIds[0], 0, 0);
        }
    }

    ~IdeaGraphRig()
    {
        engine.StopStreaming();
        if (recorder != nullptr && recorder->isRecording())
            recorder->StopRecording();
        for (auto* track : tracks)
            track->SetAudioClips(nullptr);
        if (engine.IsInitialized())
            engine.Finalize();
        IProcessorGraph::DestroyProcessorGraph(graph);
    }

    IdeaGraphRig(const IdeaGraphRig&) = delete;
    IdeaGraphRig& operator=(const IdeaGraphRig&) = delete;

    // Places the whole of `file` on track `track` with frame 0 at timeline
    // sample `position`, as a clip of its own. Returns the region's index in
    // that clip (-1 when the file cannot be read). Call it after Start():
    // region positions are kept in seconds, converted at the rate the time
    // manager knows, which is the engine's only once it is initialised.
    int AddClip(int track, const juce::File& file, long long position)
    {
        AudioClipVector& clips = *clipLists.at(static_cast<size_t>(track));
        clips.SetAudioFolder(file.getParentDirectory().getFullPathName().toStdString());
        AudioClip clip(&engine);
        clip.SetFileName(file.getFileName().toStdString());
        clip.SetReader(AudioClip::FileReader(engine.GetAudioFormatManager().createReaderFor(file)), false);
        const int region = clip.AddRegion(Time::Samples(position), Time::Samples(0LL), Time::Unknown());
        clips.AddAudioClip(clip, false);
        return region;
    }

    // Initialises the engine with the graph and starts streaming.
    Result Start()
    {
        const Result r = engine.Initialize(graph);
        if (r != Ok)
            return r;
        return engine.StartStreaming();
    }

    // Prepares the streaming idea again for host buffers of `block` frames,
    // as the plug-in does when the host changes its buffer size.
    void SetBlockSize(int block)
    {
        m_options.block = block;
        format.m_blockSize = block;
        engine.StopStreaming();
        engine.SetAudioFormat(format);
        engine.StartStreaming();
    }

    ITransport& Transport() { return *engine.GetTransport(); }
    ITimeManager& TimeManager() { return *engine.GetTimeManager(); }

    // The clip player's edge fade in samples at the rig's rate.
    int FadeLength() const { return tracks.empty() ? 0 : tracks[0]->GetClipSource()->GetFadeLength(); }

    // One host buffer of n frames: a known signal on the inputs, the output
    // cleared as the plug-in does, the engine pulled under its stream lock.
    void Pull(int n)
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
    }

    // Pulls whole buffers of the rig's block size until at least `frames`
    // frames were rendered; appends each output channel to `channels`.
    void Render(long long frames, std::vector<std::vector<float>>& channels)
    {
        channels.resize(2);
        const int block = m_options.block;
        for (long long done = 0; done < frames; done += block)
        {
            Pull(block);
            for (int ch = 0; ch < 2; ++ch)
                channels[static_cast<size_t>(ch)].insert(channels[static_cast<size_t>(ch)].end(),
                                                         out.getReadPointer(ch), out.getReadPointer(ch) + block);
        }
    }

    std::vector<std::vector<float>> Render(long long frames)
    {
        std::vector<std::vector<float>> channels;
        Render(frames, channels);
        return channels;
    }

    Options m_options;
    AudioFormat format;
    Engine engine;
    RigController controller;
    std::vector<std::unique_ptr<AudioClipVector>> clipLists; // outlive the graph
    ProcessorGraph* graph = nullptr;
    IdeaSink* sink = nullptr;
    long long sinkId = -1;
    std::vector<long long> trackIds;
    std::vector<TrackSource*> tracks;
    MetronomeProcessorSource* metronome = nullptr;
    AudioRecorderSource* recorder = nullptr;
    juce::AudioBuffer<float> in;
    juce::AudioBuffer<float> out;
    long long m_inputFrame = 0;
};
} // namespace td::test
