#pragma once

// The nodes of the processor graph and their pins.
//
// Audio is pulled: the render driver (td::ProcessorSink) asks its input pin to
// render; an input pin asks each upstream output pin attached to it; an
// output pin asks its owning processor to Process; Process renders the
// processor's input pins, runs its effect chain and mixes. Every call carries
// the render flags (td::RenderFlags) by reference, through which nodes report
// solo and silence to the nodes downstream.
//
// Threads: Process, pin Render and the parameter flushes run on the audio
// thread and never allocate as long as the buffers they are given are not
// larger than the format last set (SetAudioFormat sizes every buffer). Pin
// lists and the chain's block list change only while nothing renders through
// them (the engine's stream lock is held, or the graph is not streaming).
// Everything else runs on the message thread or on a loading thread for a
// graph that is not streaming.

#include "Core/Result.h"
#include "DSP/DSPChain.h"
#include "Engine/ProcessorParameter.h"
#include "Engine/TimeValues.h"
#include "Persist/KPSPersist.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace td
{
class IEngine;
class IProcessorPin;

//==============================================================================
// The contract of a node of the processor graph.
class IProcessor
{
public:
    // Told on the message thread when a node's parameters or effects changed
    // (the idea marks itself changed).
    class Listener
    {
    public:
        virtual void ProcessorDirtied(IProcessor* processor) = 0;

    protected:
        ~Listener() = default;
    };

    virtual ~IProcessor() = default;

    virtual Result Initialize() = 0;
    virtual Result Finalize() = 0;
    virtual Result Start() = 0;
    virtual Result Stop() = 0;

    virtual Result SetID(long long id) = 0;
    virtual Result GetID(long long* id) = 0;

    virtual Result SetAudioFormat(AudioFormat* format) = 0;
    virtual Result GetAudioFormat(AudioFormat* format) = 0;
    virtual Result SetTempoSignature(TempoSignature const* signature) = 0;
    virtual Result GetTempoSignature(TempoSignature* signature) = 0;

    // Attaches `other`'s pin `otherPin` to this node's input pin `myPin`
    // (isInput true) or counts one more attachment on its output pin `myPin`.
    virtual Result Attach(IProcessor* other, int otherPin, bool isInput, int myPin) = 0;
    virtual Result Detach(IProcessor* other, int otherPin, bool isInput, int myPin) = 0;

    virtual Result GetCurrentPreset(ParamSource source, std::string& name) = 0;
    virtual Result GetAvailablePresets(ParamSource source, std::vector<std::string>& names) = 0;
    virtual Result SetPreset(ParamSource source, std::string name) = 0;

    virtual Result GetPin(IProcessorPin** out, bool isInput, int index) = 0;
    virtual int GetNumPins(bool isInput) = 0;

    virtual Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) = 0;

    virtual Result GetDSPChain(DSPChain** out) = 0;

    virtual Result GetParameter(IProcessorParameter** out, UPID upid) = 0;
    virtual Result SetParameter(float normalized, UPID upid) = 0;
    virtual Result AddParameterListener(UPID upid, IProcessorParameter::UIListener* listener) = 0;
    virtual Result RemoveParameterListener(UPID upid, IProcessorParameter::UIListener* listener) = 0;

    virtual Result RestoreDefaultSettings() = 0;

    virtual Result AddProcessorListener(IProcessor::Listener* listener) = 0;
    virtual Result RemoveProcessorListener(IProcessor::Listener* listener) = 0;
};

//==============================================================================
// The contract of a pin of a node.
class IProcessorPin
{
public:
    virtual ~IProcessorPin() = default;

    virtual Result Initialize() = 0;
    virtual Result Finalize() = 0;
    virtual Result Reset() = 0;
    virtual Result Start() = 0;
    virtual Result Stop() = 0;
    virtual Result Attach(IProcessor* processor, int pin) = 0;
    virtual Result Detach(IProcessor* processor, int pin) = 0;
    virtual bool IsAttached() = 0;
    virtual Result SetAudioFormat(AudioFormat* format) = 0;
    virtual Result GetAudioFormat(AudioFormat* format) = 0;
    virtual Result SetTempoSignature(TempoSignature const* signature) = 0;
    virtual Result GetTempoSignature(TempoSignature* signature) = 0;
    virtual Result GetProcessor(IProcessor** out) = 0;
    virtual Result SetProcessor(IProcessor* processor) = 0;
    virtual Result Render(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) = 0;
};

//==============================================================================
// Buffer helpers shared by the nodes (audio thread, no allocation while the
// requested shape fits the buffer's storage).

// Gives `buffer` that shape without keeping its content. Storage is reused
// whenever it is large enough, so shrinking and growing back to a size the
// buffer had before never allocates.
void ResizeBufferInPlace(juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);

// Mixes `source` into `destination`, channel by channel over the
// destination's channels: nothing when the source is marked clear; a copy
// (and the destination marked not clear) when the destination is marked
// clear; otherwise a sample-by-sample sum.
void MixBufferInto(const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination);

// The gain rule of the audio nodes: exactly 1 leaves the buffer alone,
// exactly 0 clears it, anything else multiplies it; a buffer marked clear is
// left alone.
void ApplyNodeGain(juce::AudioBuffer<float>& buffer, float gain);

//==============================================================================
// An output pin: counts its attachments and renders by asking its owner to
// Process.
class ProcessorOutputPin : public IProcessorPin
{
public:
    explicit ProcessorOutputPin(IProcessor* owner = nullptr) noexcept;

    Result Initialize() override { return Ok; }
    Result Finalize() override { return Ok; }
    Result Reset() override { return Ok; }
    // The owner's Start / Stop.
    Result Start() override;
    Result Stop() override;
    // One more attachment; 0.
    Result Attach(IProcessor* processor, int pin) override;
    // One attachment less; Refused when there is none.
    Result Detach(IProcessor* processor, int pin) override;
    bool IsAttached() override { return m_attachments > 0; }
    // Store the value and pass it to the owner (the owner's result).
    Result SetAudioFormat(AudioFormat* format) override;
    Result GetAudioFormat(AudioFormat* format) override;
    Result SetTempoSignature(TempoSignature const* signature) override;
    Result GetTempoSignature(TempoSignature* signature) override;
    Result GetProcessor(IProcessor** out) override;
    Result SetProcessor(IProcessor* processor) override;
    // The owner's Process; 0.
    Result Render(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;

    int GetAttachmentCount() const noexcept { return m_attachments; }

private:
    // What Render reads comes first, beside the object's table pointer.
    IProcessor* m_owner;
    int m_attachments = 0;
    AudioFormat m_format;
    TempoSignature m_tempoSignature;
};

//==============================================================================
// An input pin: the upstream output pins attached to it, in attachment
// order, rendered into the caller's buffer (one upstream) or mixed through
// the pin's own buffer (several), with the solo election between them.
class ProcessorInputPin : public IProcessorPin
{
public:
    explicit ProcessorInputPin(IProcessor* owner = nullptr);

    // Initialize and Start make the pin active, Finalize and Stop inactive;
    // Start and Stop also go to every upstream output pin.
    Result Initialize() override;
    Result Finalize() override;
    Result Reset() override { return Ok; }
    Result Start() override;
    Result Stop() override;
    // Appends `processor`'s output pin `pin` to the upstream list. A null
    // node gives InvalidArgument, a pin number it lacks Failed. While this
    // pin is active the upstream node is first given this pin's tempo
    // signature and format and initialised. An output pin that is already
    // attached here is not added twice (0).
    Result Attach(IProcessor* processor, int pin) override;
    // Removes every entry of `processor`'s output pin `pin`.
    Result Detach(IProcessor* processor, int pin) override;
    bool IsAttached() override { return !m_upstream.empty(); }
    // Stores the format, sizes the pin's mix buffer for it (channels of the
    // output set, block size), clears it and passes the format upstream.
    Result SetAudioFormat(AudioFormat* format) override;
    Result GetAudioFormat(AudioFormat* format) override;
    // Stores the signature and passes it upstream.
    Result SetTempoSignature(TempoSignature const* signature) override;
    Result GetTempoSignature(TempoSignature* signature) override;
    Result GetProcessor(IProcessor** out) override;
    Result SetProcessor(IProcessor* processor) override;
    // Renders the upstream pins into `buffer` (audio thread).
    Result Render(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;

    bool IsActive() const noexcept { return m_active; }
    bool IsSoloSeen() const noexcept { return m_soloSeen; }
    // True when `upstream` (an output pin) is attached here.
    bool HasUpstream(const IProcessorPin* upstream) const noexcept;
    int GetNumUpstream() const noexcept { return static_cast<int>(m_upstream.size()); }

private:
    // What Render reads comes first, beside the object's table pointer; the
    // upstream pins lie side by side (each render walks them).
    bool m_active = false;
    bool m_soloSeen = false;
    std::vector<IProcessorPin*> m_upstream;
    juce::AudioBuffer<float> m_mixBuffer;
    AudioFormat m_format;
    TempoSignature m_tempoSignature;
    IProcessor* m_owner;
};

//==============================================================================
// The base of every node: numbered input and output pins, an effect chain it
// owns, its own parameters (owned by the derived node), an audio format and
// a tempo signature, processor listeners and the notification timer that
// delivers parameter changes to the views on the message thread.
//
// Saved as the chunk 'proc' (schema 0): the own parameters (count, then per
// parameter its id, index and chunk) followed by the chain's 'dchn' chunk.
// Derived nodes save their own fields after this body.
class Processor : public IProcessor,
                  public IDSPBlock::Listener,
                  public IProcessorParameter::UIListener,
                  public KPSPersistObject
{
public:
    static constexpr std::uint32_t kPersistID = kChunkIdProcessor; // 'proc'

    // A node without pins.
    Processor();
    // A node with that many input and output pins.
    Processor(int inputPins, int outputPins);
    ~Processor() override;

    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Lifecycle: Initialize initialises the input pins, the output pins and
    // the chain and starts the notification timer; Finalize finalises them
    // and stops the timer (without waiting for a tick in progress; the
    // destructor waits for it). Start / Stop go to the input pins (and so
    // upstream). All return 0.
    Result Initialize() override;
    Result Finalize() override;
    Result Start() override;
    Result Stop() override;

    Result SetID(long long id) override;
    Result GetID(long long* id) override;

    // Stores the format, sizes the mix buffer for it and passes it to every
    // input pin (and so upstream) and to the chain.
    Result SetAudioFormat(AudioFormat* format) override;
    Result GetAudioFormat(AudioFormat* format) override;
    Result SetTempoSignature(TempoSignature const* signature) override;
    Result GetTempoSignature(TempoSignature* signature) override;

    // A pin number outside the pins gives Failed.
    Result Attach(IProcessor* other, int otherPin, bool isInput, int myPin) override;
    Result Detach(IProcessor* other, int otherPin, bool isInput, int myPin) override;

    // Source 0 gives NotImplemented; a block type the chain lacks NotFound
    // (and an empty name / list).
    Result GetCurrentPreset(ParamSource source, std::string& name) override;
    Result GetAvailablePresets(ParamSource source, std::vector<std::string>& names) override;
    Result SetPreset(ParamSource source, std::string name) override;

    // An index outside the pins gives Failed and leaves `out` alone.
    Result GetPin(IProcessorPin** out, bool isInput, int index) override;
    int GetNumPins(bool isInput) override;

    // Flushes the own parameters on the prepare pass, renders input pin 0
    // into `buffer` and runs its blocks, renders and mixes the further pins
    // with theirs, then runs the blocks after the mix (audio thread).
    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;

    Result GetDSPChain(DSPChain** out) override;

    // Source 0 searches the own parameters, any other source the chain's
    // parameters; the first match. None gives NotFound.
    Result GetParameter(IProcessorParameter** out, UPID upid) override;
    Result SetParameter(float normalized, UPID upid) override;
    Result AddParameterListener(UPID upid, IProcessorParameter::UIListener* listener) override;
    Result RemoveParameterListener(UPID upid, IProcessorParameter::UIListener* listener) override;

    // Nothing here; 0.
    Result RestoreDefaultSettings() override;

    // A null or duplicate listener is ignored; 0.
    Result AddProcessorListener(IProcessor::Listener* listener) override;
    Result RemoveProcessorListener(IProcessor::Listener* listener) override;

    // From the chain and from the own parameters (message thread): tells the
    // processor listeners, newest first.
    void DSPBlockDirtied() override;
    void parameterChangedAsync(UPID upid, double value) override;

    // One tick of the notification timer: delivers pending parameter changes
    // of the own parameters and the chain to the views and sets the next
    // interval. The timer calls it on the message thread.
    void timerCallback();

    Result Persist(std::uint16_t schema, KPSPersistDDX& ddx) override;
    // After a load: tells every own parameter's audio-thread listeners.
    Result OnPersistEnd(KPSPersistDDX& ddx) override;
    std::uint32_t GetPersistID() override { return kPersistID; }
    std::uint16_t GetSchemaNumber() override { return 0; }

    // Hands the block to the chain, which owns it from then on.
    virtual Result AddDspBlock(DSPBlock* block);
    // Makes a block of that type with the chain's factory at that input pin
    // (-1: after the mix) and adds it; an unknown type adds nothing; 0.
    virtual Result AddDspBlockOfType(ParamSource type, int inputPin);

    // Appends a parameter made (and owned) by the derived node and listens to
    // it for the views; 0.
    Result AddProcessorParameter(ProcessorParameterBase* parameter);

    // Typed access for the graph and the tests.
    ProcessorInputPin* GetInputPin(int index) noexcept;
    ProcessorOutputPin* GetOutputPin(int index) noexcept;
    DSPChain& GetChain() noexcept { return m_chain; }
    const ProcessorParameterList& GetProcessorParameters() const noexcept { return m_parameters; }
    IEngine* GetEngine() const noexcept { return m_engine; }
    long long GetNodeID() const noexcept { return m_id; }
    ParameterNotificationTimer& GetNotificationTimer() noexcept { return m_notificationTimer; }

    // Delivers pending parameter changes to the views; true when any was.
    bool NotifyParameterListeners();

protected:
    // Stops the notification timer and waits for a tick that is running. A
    // derived node that owns parameters calls it first in its destructor, so
    // that no tick reaches them while they are deleted.
    void StopParameterNotifications();

    // Only derived nodes set the engine (in their constructors).
    void SetEngine(IEngine* engine) noexcept { m_engine = engine; }

private:
    // What every render reads comes first, beside the object's table
    // pointers.
    ParameterFlushGate m_flushGate;
    ProcessorParameterList m_parameters;
    IEngine* m_engine = nullptr;
    std::vector<ProcessorInputPin> m_inputPins;
    juce::AudioBuffer<float> m_mixBuffer;
    std::vector<ProcessorOutputPin> m_outputPins;
    DSPChain m_chain;
    juce::Array<IProcessor::Listener*> m_listeners;
    AudioFormat m_format;
    TempoSignature m_tempoSignature;
    long long m_id = 0;
    // Last member: destroyed (and so stopped) before the chain and the pins.
    ParameterNotificationTimer m_notificationTimer;
};
} // namespace td
