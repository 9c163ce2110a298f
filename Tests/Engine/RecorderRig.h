#pragma once

// A real engine whose render driver pulls one source node (the recorder, a
// track source, the metronome), as the idea's graph does: host buffers go in
// through PullAudioBuffer, the time manager splits them, the driver slices
// them to the block size and the node renders each slice.

#include "EngineTimeFixture.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/ProcessorSink.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace td::test
{
// An engine that reports a fixed latency.
class LatencyEngine : public Engine
{
public:
    int GetLatencySamples() override { return m_latency; }
    int m_latency = 0;
};

// A format with the given active input channels (bit numbers) and the first
// `outputs` output channels.
inline AudioFormat MakeFormat(double rate, int block, std::vector<int> inputs, int outputs)
{
    AudioFormat f;
    f.m_sampleRate = rate;
    f.m_blockSize = block;
    f.m_inputChannels.clear();
    for (int bit : inputs)
        f.m_inputChannels.setBit(bit);
    f.m_outputChannels.clear();
    f.m_outputChannels.setRange(0, outputs, true);
    return f;
}

// The test signal: frame i of input channel c, never 0, exact in 16 bits.
inline float InputSample(long long frame, int channel)
{
    const long long k = (frame * 7 + channel * 301) % 1999; // 0 .. 1998
    return float(k - 999 + (k >= 999 ? 1 : 0)) / 1024.0f;  // -999 .. -1, 1 .. 1000
}

// A node that renders nothing: stands for the other upstreams of the pin
// the node under test feeds (the track's clip player beside the recorder).
class SilentSource : public Processor
{
public:
    SilentSource() : Processor(0, 1) {}
};

template <typename Node>
struct SourceRig
{
    using Factory = std::function<std::unique_ptr<Node>(IEngine*)>;

    // With `companion` the driver's pin has a second, silent upstream, so
    // that it mixes its upstreams in the audio pass only, as the track
    // source's pin does while it records.
    explicit SourceRig(const AudioFormat& format, int latency = 0, Factory make = {}, bool companion = false)
        : m_format(format), controller(&engine)
    {
        engine.m_latency = latency;
        engine.SetAudioFormat(format);
        engine.SetController(&controller);
        graph.SetEngineController(&engine);
        engine.Initialize(&graph);
        if (make)
            m_node = make(&engine);
        else if constexpr (std::is_constructible_v<Node, IEngine*>)
            m_node = std::make_unique<Node>(&engine);
        m_node->SetAudioFormat(&m_format);
        if (companion)
        {
            sink.Attach(&m_companion, 0, true, 0);
            m_companion.Attach(&sink, 0, false, 0);
        }
        sink.Attach(m_node.get(), 0, true, 0);
        m_node->Attach(&sink, 0, false, 0);
        m_node->Initialize();
        sink.Initialize();
        engine.StartStreaming();
    }

    ~SourceRig()
    {
        engine.StopStreaming();
        sink.Finalize();
        m_node->Finalize();
        sink.Detach(m_node.get(), 0, true, 0);
        sink.Detach(&m_companion, 0, true, 0);
        m_node.reset();
        engine.Finalize();
    }

    Node& node() { return *m_node; }
    TimeManager& timeManager() { return *static_cast<TimeManager*>(engine.GetTimeManager()); }
    Transport& transport() { return *static_cast<Transport*>(engine.GetTransport()); }

    // Pulls one host buffer of n frames with `hostInputs` input channels
    // holding the test signal from frame `m_nextInputFrame` on.
    void Pull(int n, int hostInputs = -1)
    {
        if (hostInputs < 0)
            hostInputs = m_format.m_inputChannels.getHighestBit() + 1;
        in.setSize(hostInputs, n, false, false, true);
        for (int c = 0; c < hostInputs; ++c)
            for (int i = 0; i < n; ++i)
                in.setSample(c, i, InputSample(m_nextInputFrame + i, c));
        m_nextInputFrame += n;
        out.setSize(m_format.GetNumOutputChannels(), n, false, false, true);
        out.clear();
        engine.PullAudioBuffer(in, out);
    }

    AudioFormat m_format;
    LatencyEngine engine;
    FakeController controller;
    FakeGraph graph;
    ProcessorSink sink{&engine};
    SilentSource m_companion;
    std::unique_ptr<Node> m_node;
    juce::AudioBuffer<float> in;
    juce::AudioBuffer<float> out;
    long long m_nextInputFrame = 0;
};

// Reads a whole audio file as floats (empty buffer when it cannot be read).
// With `decode` false only the shape is read (the buffer is cleared).
inline juce::AudioBuffer<float> ReadAudioFile(const juce::File& file, double* rate = nullptr, int* bits = nullptr,
                                              bool decode = true)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
        return audio;
    audio.setSize(int(reader->numChannels), int(reader->lengthInSamples));
    audio.clear();
    if (decode)
        reader->read(&audio, 0, int(reader->lengthInSamples), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    if (bits != nullptr)
        *bits = int(reader->bitsPerSample);
    return audio;
}
} // namespace td::test
