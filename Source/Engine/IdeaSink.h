#pragma once

// The master node of an idea's processor graph: the track nodes feed its
// first input (through the equaliser and the reverb), the metronome its
// second; after the mix it runs the master limiter, applies the master gain
// and hands the result to the render driver it embeds, which writes it into
// the engine's output (or bounce) buffer once per part of each host buffer.
//
// Saved as the chunk 'sink' (schema 0, listed in the table of contents)
// whose payload is the processor body: its parameters and its effect chain.

#include "Engine/ProcessorSink.h"

#include <memory>

namespace td
{
// Marks the idea's master node.
class IIdeaSink
{
public:
    virtual ~IIdeaSink() = default;
};

class IdeaSink : public IIdeaSink, public Processor
{
public:
    static constexpr std::uint32_t kPersistID = kChunkIdSink; // 'sink'
    static constexpr std::int32_t kMasterGainId = 6;

    IdeaSink(IEngine* engine, long long id);
    // Stops the parameter notifications, detaches the render driver from the
    // output and the output from the driver, deletes the parameter, then the
    // driver and the processor parts.
    ~IdeaSink() override;

    // The processor's Initialize / Finalize, then the render driver's; 0.
    Result Initialize() override;
    Result Finalize() override;
    // The processor's; the render driver, which is not a node of the graph,
    // takes a format that changes its buffers too, so that a graph prepared
    // for the stream before it is initialised needs no buffer made then.
    Result SetAudioFormat(AudioFormat* format) override;

    // The mix of the inputs and the master effects; then, in the audio pass
    // and unless nothing audible was written, the master gain. 0.
    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;

    // The effect chain's defaults (its result); the master gain stays.
    Result RestoreDefaultSettings() override;

    // Schema 0: the processor body. Any other schema: Failed, nothing moved.
    Result Persist(std::uint16_t schema, KPSPersistDDX& ddx) override;
    std::uint32_t GetPersistID() override { return kPersistID; }
    std::uint16_t GetSchemaNumber() override { return 0; }
    Result NeedTOCEntry() override { return Ok; }

    ProcessorSink& GetRenderDriver() noexcept { return m_driver; }
    ProcessorParameterDouble& GetMasterGain() noexcept { return *m_masterGain; }
    long long GetSinkID() const noexcept { return m_sinkId; }

private:
    ProcessorSink m_driver;
    bool m_formattingDriver = false; // the driver's format passes back through this node
    long long m_sinkId;
    std::unique_ptr<ProcessorParameterDouble> m_masterGain;
};
} // namespace td
