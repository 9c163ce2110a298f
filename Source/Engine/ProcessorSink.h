#pragma once

// The render driver of a processor graph: a node with one input pin that
// listens to the time manager and, for every part of every audio buffer the
// time manager ticks, renders its input in three passes (prepare, audio,
// finish) into the engine's output buffer (or the bounce buffer while
// bouncing).
//
// Buffers: a part that fills the whole engine buffer is rendered in place.
// A shorter part goes through the private buffer and is copied to its place
// in the engine buffer. Every buffer of the graph is sized by SetAudioFormat
// for the format's block size; a part longer than that (a host sending more
// than it announced) is rendered in slices of the block size, so the audio
// thread never allocates and never writes past a buffer.

#include "Engine/ITimeManager.h"
#include "Engine/Processor.h"

namespace td
{
class ProcessorSink : public ITimeManager::Listener, public Processor
{
public:
    explicit ProcessorSink(IEngine* engine);
    ~ProcessorSink() override;

    // The processor's Initialize; then, with an engine, applies the engine's
    // format and registers with the time manager (0). Without an engine:
    // Failed.
    Result Initialize() override;
    // The processor's Finalize, then leaves the time manager; 0.
    Result Finalize() override;
    // Applies the engine's format (logging a sample rate of 0 or below), then
    // starts every node upstream.
    Result Start() override;
    Result Stop() override;
    // The processor's SetAudioFormat; also sizes the private buffer.
    Result SetAudioFormat(AudioFormat* format) override;
    // The processor's Process; 0.
    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;

    // ITimeManager::Listener
    void ClockStarting() override;
    void ClockStopping() override;
    void OnTick(Time* sampleTime, Time* offset, Time* length) override;
    void TempoSignatureChanged(TempoSignature const* tempoSignature) override;

    bool IsRegistered() const noexcept { return m_registeredWith != nullptr; }
    // The longest part rendered in one go (the format's block size).
    int GetSliceCapacity() const noexcept { return m_sliceSamples; }

private:
    // Renders the three passes into `buffer`.
    void RenderPasses(Time const& time, int baseFlags, juce::AudioBuffer<float>& buffer);
    // Renders `length` samples through the private buffer into the engine
    // buffer from `offset` on, in slices of at most the block size.
    void RenderThroughPrivateBuffer(Time const& time, int baseFlags, int offset, int length);

    juce::AudioBuffer<float> m_engineBuffer;  // refers to the engine's buffer
    juce::AudioBuffer<float> m_privateBuffer; // own storage, block size
    ITimeManager* m_registeredWith = nullptr;
    int m_sliceSamples = 0;
    int m_sliceChannels = 0;
};
} // namespace td
