/*
 * Provides the base of the processor graph's nodes and the pins that join them. An input pin holds
 * upstream nodes' output pins, and rendering pulls upward from the sink. An input pin renders each
 * output pin, which calls its node's Process; that renders the node's own input pins and runs its
 * DSP chain. Format, tempo, signature and Start/Stop travel the same way, from a node to its input
 * pins and on to every upstream node. The node also routes parameter lookups between its own list
 * and its chain, delivers parameter changes to UI listeners on a timer, and saves and loads its
 * parameters and chain.
 */
#include "Engine/Processor.h"

#include <algorithm>

namespace td
{
//==============================================================================
// Buffer helpers

void ResizeBufferInPlace(juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    // Passes avoidReallocating, so shrinking to a shorter block reuses the storage sized by
    // SetAudioFormat and the audio thread does not allocate; old contents are not kept.
    if (buffer.getNumChannels() != numChannels || buffer.getNumSamples() != numSamples)
        buffer.setSize(numChannels, numSamples, false, false, true);
}

void MixBufferInto(const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination)
{
    // A cleared source adds nothing; returning early also keeps a cleared destination flagged as
    // cleared.
    if (source.hasBeenCleared())
        return;
    const int channels = std::min(source.getNumChannels(), destination.getNumChannels());
    const int samples = std::min(source.getNumSamples(), destination.getNumSamples());
    // Copying into a cleared destination gives the same samples as adding to zeros, and it drops
    // the cleared flag.
    if (destination.hasBeenCleared())
    {
        for (int ch = 0; ch < channels; ++ch)
            destination.copyFrom(ch, 0, source, ch, 0, samples);
        return;
    }
    for (int ch = 0; ch < channels; ++ch)
        destination.addFrom(ch, 0, source, ch, 0, samples);
}

void ApplyNodeGain(juce::AudioBuffer<float>& buffer, float gain)
{
    // Unity gain and an already cleared buffer need no work. A zero gain clears instead, which
    // also sets the cleared flag that the mixing helpers test.
    if (gain == 1.0f || buffer.hasBeenCleared())
        return;
    if (gain == 0.0f)
    {
        buffer.clear();
        return;
    }
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        buffer.applyGain(ch, 0, buffer.getNumSamples(), gain);
}

namespace
{
// The starting format of nodes and input pins: no channels until SetAudioFormat hands one down.
AudioFormat FormatWithoutChannels()
{
    AudioFormat format;
    format.m_inputChannels.clear();
    format.m_outputChannels.clear();
    return format;
}
} // namespace

//==============================================================================
// ProcessorOutputPin

ProcessorOutputPin::ProcessorOutputPin(IProcessor* owner) noexcept : m_owner(owner) {}

Result ProcessorOutputPin::Start()
{
    // Starting an output pin starts its node, which starts that node's input pins and so every
    // node above it; the node's result is dropped.
    if (m_owner != nullptr)
        m_owner->Start();
    return Ok;
}

Result ProcessorOutputPin::Stop()
{
    if (m_owner != nullptr)
        m_owner->Stop();
    return Ok;
}

Result ProcessorOutputPin::Attach(IProcessor*, int)
{
    // Only counts attachments; the output pin keeps no list of the input pins that hold it.
    ++m_attachments;
    return Ok;
}

Result ProcessorOutputPin::Detach(IProcessor*, int)
{
    // An unmatched Detach is refused, so the count never goes below 0.
    if (m_attachments < 1)
        return Refused;
    --m_attachments;
    return Ok;
}

Result ProcessorOutputPin::SetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    // A copy is kept for GetAudioFormat before the owner is told.
    m_format = *format;
    return m_owner != nullptr ? m_owner->SetAudioFormat(format) : Ok;
}

Result ProcessorOutputPin::GetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    *format = m_format;
    return Ok;
}

Result ProcessorOutputPin::SetTempoSignature(TempoSignature const* signature)
{
    if (signature == nullptr)
        return InvalidArgument;
    m_tempoSignature = *signature;
    return m_owner != nullptr ? m_owner->SetTempoSignature(signature) : Ok;
}

Result ProcessorOutputPin::GetTempoSignature(TempoSignature* signature)
{
    if (signature == nullptr)
        return InvalidArgument;
    *signature = m_tempoSignature;
    return Ok;
}

Result ProcessorOutputPin::GetProcessor(IProcessor** out)
{
    if (out == nullptr)
        return InvalidArgument;
    *out = m_owner;
    return Ok;
}

Result ProcessorOutputPin::SetProcessor(IProcessor* processor)
{
    m_owner = processor;
    return Ok;
}

Result ProcessorOutputPin::Render(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    // The owner's Process result is dropped; Render always answers Ok.
    if (m_owner != nullptr)
        m_owner->Process(time, flags, buffer);
    return Ok;
}

//==============================================================================
// ProcessorInputPin

ProcessorInputPin::ProcessorInputPin(IProcessor* owner) : m_format(FormatWithoutChannels()), m_owner(owner) {}

Result ProcessorInputPin::Initialize()
{
    // An active pin prepares any upstream attached to it later (see Attach).
    m_active = true;
    return Ok;
}

Result ProcessorInputPin::Finalize()
{
    m_active = false;
    return Ok;
}

Result ProcessorInputPin::Start()
{
    m_active = true;
    for (auto* upstream : m_upstream)
        upstream->Start();
    return Ok;
}

Result ProcessorInputPin::Stop()
{
    m_active = false;
    for (auto* upstream : m_upstream)
        upstream->Stop();
    return Ok;
}

bool ProcessorInputPin::HasUpstream(const IProcessorPin* upstream) const noexcept
{
    return std::find(m_upstream.begin(), m_upstream.end(), upstream) != m_upstream.end();
}

Result ProcessorInputPin::Attach(IProcessor* processor, int pin)
{
    if (processor == nullptr)
        return InvalidArgument;
    // The input pin stores the upstream node's output pin, not the node; a node without that pin
    // fails.
    IProcessorPin* output = nullptr;
    if (processor->GetPin(&output, false, pin) != Ok || output == nullptr)
        return Failed;
    // The same output pin twice would render that node twice per pass.
    if (HasUpstream(output))
        return Ok;
    // An upstream joining an active pin has missed the earlier pushes of tempo, signature and
    // format, so it gets them here and is initialized at once.
    if (m_active)
    {
        processor->SetTempoSignature(&m_tempoSignature);
        processor->SetAudioFormat(&m_format);
        processor->Initialize();
    }
    m_upstream.push_back(output);
    return Ok;
}

Result ProcessorInputPin::Detach(IProcessor* processor, int pin)
{
    if (processor == nullptr)
        return InvalidArgument;
    IProcessorPin* output = nullptr;
    if (processor->GetPin(&output, false, pin) != Ok || output == nullptr)
        return Failed;
    // Removes every entry of that output pin, though Attach never stores one twice.
    m_upstream.erase(std::remove(m_upstream.begin(), m_upstream.end(), output), m_upstream.end());
    return Ok;
}

Result ProcessorInputPin::SetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    m_format = *format;
    const int channels = m_format.GetNumOutputChannels();
    // A negative block size counts as 0 samples.
    const int samples = std::max(0, m_format.m_blockSize);
    // Sized here, away from rendering, so Render only ever shrinks it in place.
    if (m_mixBuffer.getNumChannels() != channels || m_mixBuffer.getNumSamples() != samples)
        m_mixBuffer.setSize(channels, samples, false, true, false);
    m_mixBuffer.clear();
    // Each upstream gets the pin's own copy and forwards it to its node.
    for (auto* upstream : m_upstream)
        upstream->SetAudioFormat(&m_format);
    return Ok;
}

Result ProcessorInputPin::GetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    *format = m_format;
    return Ok;
}

Result ProcessorInputPin::SetTempoSignature(TempoSignature const* signature)
{
    if (signature == nullptr)
        return InvalidArgument;
    m_tempoSignature = *signature;
    for (auto* upstream : m_upstream)
        upstream->SetTempoSignature(&m_tempoSignature);
    return Ok;
}

Result ProcessorInputPin::GetTempoSignature(TempoSignature* signature)
{
    if (signature == nullptr)
        return InvalidArgument;
    *signature = m_tempoSignature;
    return Ok;
}

Result ProcessorInputPin::GetProcessor(IProcessor** out)
{
    if (out == nullptr)
        return InvalidArgument;
    *out = m_owner;
    return Ok;
}

Result ProcessorInputPin::SetProcessor(IProcessor* processor)
{
    m_owner = processor;
    return Ok;
}

Result ProcessorInputPin::Render(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    // The caller's flags are kept because each upstream's render rewrites flags.
    const int entry = flags;
    // The solo state is decided anew on each prepare pass and kept for the passes that follow.
    if ((entry & RenderPrepare) != 0)
        m_soloSeen = false;
    // With nothing upstream, the buffer and flags are left untouched.
    if (m_upstream.empty())
        return Ok;

    const bool single = m_upstream.size() == 1;
    bool allSilent = true;
    // A single upstream renders straight into the buffer and hands back its own flags; no solo
    // filtering happens at this pin.
    if (single)
    {
        m_upstream.front()->Render(time, flags, buffer);
    }
    else
    {
        // Storage was sized by SetAudioFormat; a smaller part reuses it.
        ResizeBufferInPlace(m_mixBuffer, buffer.getNumChannels(), buffer.getNumSamples());
        for (auto* upstream : m_upstream)
        {
            // Once a solo has been seen, each upstream gets the flags without the solo bits. Only
            // an upstream that sets them itself then counts as soloed or solo-safe in the test
            // below.
            flags = m_soloSeen ? (entry & ~(RenderSolo | RenderSoloSafe)) : entry;
            if (!m_mixBuffer.hasBeenCleared())
                m_mixBuffer.clear();
            // Each upstream renders alone into the cleared mix buffer before it is added to the
            // output.
            upstream->Render(time, flags, m_mixBuffer);

            if ((flags & RenderAudio) != 0)
            {
                // While something is soloed only soloed and solo-safe
                // upstreams are heard.
                if (!m_soloSeen || (flags & (RenderSolo | RenderSoloSafe)) != 0)
                    MixBufferInto(m_mixBuffer, buffer);
            }
            // A pin inside a soloed track does not hold an election of its own.
            if ((entry & RenderSolo) == 0 && (flags & RenderPrepare) != 0 && (flags & RenderSolo) != 0)
                m_soloSeen = true;
            // The output counts as silent only if every upstream left the silent bit set.
            if ((flags & RenderSilent) == 0)
                allSilent = false;
        }
    }

    // Reports a solo found above this pin to whoever rendered it.
    if (m_soloSeen)
        flags |= RenderSolo;
    // Silent survives only when the caller set it and, with several upstreams, all of them kept
    // it. For example, entry Silent with two upstreams, one of which clears it, returns flags
    // without Silent.
    const bool keepSilent = (entry & RenderSilent) != 0 && (single || allSilent);
    if (!keepSilent)
        flags &= ~RenderSilent;
    return Ok;
}

//==============================================================================
// Processor

Processor::Processor() : Processor(0, 0) {}

// Each pin is built with this node as owner. Reserving first keeps the pins from moving while the
// vectors fill, so pointers from GetInputPin and GetOutputPin stay valid. The timer delivers
// parameter changes through NotifyParameterListeners, and the node listens to its own chain.
Processor::Processor(int inputPins, int outputPins)
    : m_format(FormatWithoutChannels()), m_notificationTimer([this] { return NotifyParameterListeners(); })
{
    m_inputPins.reserve(static_cast<size_t>(std::max(0, inputPins)));
    for (int i = 0; i < inputPins; ++i)
        m_inputPins.emplace_back(this);
    m_outputPins.reserve(static_cast<size_t>(std::max(0, outputPins)));
    for (int i = 0; i < outputPins; ++i)
        m_outputPins.emplace_back(this);
    m_chain.AddListener(this);
}

// Stops the notification timer before the members go, since its callback reads the parameters and
// the chain.
Processor::~Processor() { StopParameterNotifications(); }

void Processor::StopParameterNotifications() { m_notificationTimer.Stop(); }

Result Processor::Initialize()
{
    for (auto& pin : m_inputPins)
        pin.Initialize();
    for (auto& pin : m_outputPins)
        pin.Initialize();
    m_chain.Initialize();
    // Delivery of parameter changes to UI listeners runs from Initialize until Finalize halts it.
    m_notificationTimer.Start();
    return Ok;
}

Result Processor::Finalize()
{
    for (auto& pin : m_inputPins)
        pin.Finalize();
    for (auto& pin : m_outputPins)
        pin.Finalize();
    m_chain.Finalize();
    // Without waiting for a tick in progress: the controller finalizes the
    // graph while it holds its model lock, which a delivered change takes.
    // The destructor waits for the tick.
    m_notificationTimer.Halt();
    return Ok;
}

Result Processor::Start()
{
    // Only input pins are started; each starts the nodes above it through their output pins.
    // Starting this node's output pins would call this Start again.
    for (auto& pin : m_inputPins)
        pin.Start();
    return Ok;
}

Result Processor::Stop()
{
    for (auto& pin : m_inputPins)
        pin.Stop();
    return Ok;
}

Result Processor::SetID(long long id)
{
    m_id = id;
    return Ok;
}

Result Processor::GetID(long long* id)
{
    if (id == nullptr)
        return InvalidArgument;
    *id = m_id;
    return Ok;
}

Result Processor::SetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    // Sized here so that Process only shrinks in place; the format then goes to every input pin,
    // and so upstream, and to the chain.
    m_format = *format;
    const int channels = m_format.GetNumOutputChannels();
    const int samples = std::max(0, m_format.m_blockSize);
    if (m_mixBuffer.getNumChannels() != channels || m_mixBuffer.getNumSamples() != samples)
        m_mixBuffer.setSize(channels, samples, false, true, false);
    m_mixBuffer.clear();
    for (auto& pin : m_inputPins)
        pin.SetAudioFormat(&m_format);
    m_chain.SetAudioFormat(&m_format);
    return Ok;
}

Result Processor::GetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    *format = m_format;
    return Ok;
}

Result Processor::SetTempoSignature(TempoSignature const* signature)
{
    if (signature == nullptr)
        return InvalidArgument;
    m_tempoSignature = *signature;
    for (auto& pin : m_inputPins)
        pin.SetTempoSignature(&m_tempoSignature);
    m_chain.SetTempoSignature(&m_tempoSignature);
    return Ok;
}

Result Processor::GetTempoSignature(TempoSignature* signature)
{
    if (signature == nullptr)
        return InvalidArgument;
    *signature = m_tempoSignature;
    return Ok;
}

ProcessorInputPin* Processor::GetInputPin(int index) noexcept
{
    if (index < 0 || index >= static_cast<int>(m_inputPins.size()))
        return nullptr;
    return &m_inputPins[static_cast<size_t>(index)];
}

ProcessorOutputPin* Processor::GetOutputPin(int index) noexcept
{
    if (index < 0 || index >= static_cast<int>(m_outputPins.size()))
        return nullptr;
    return &m_outputPins[static_cast<size_t>(index)];
}

Result Processor::Attach(IProcessor* other, int otherPin, bool isInput, int myPin)
{
    // isInput picks which of this node's pins takes the other node's pin; an index out of range
    // fails.
    IProcessorPin* pin = isInput ? static_cast<IProcessorPin*>(GetInputPin(myPin)) : GetOutputPin(myPin);
    if (pin == nullptr)
        return Failed;
    return pin->Attach(other, otherPin);
}

Result Processor::Detach(IProcessor* other, int otherPin, bool isInput, int myPin)
{
    IProcessorPin* pin = isInput ? static_cast<IProcessorPin*>(GetInputPin(myPin)) : GetOutputPin(myPin);
    if (pin == nullptr)
        return Failed;
    return pin->Detach(other, otherPin);
}

Result Processor::GetCurrentPreset(ParamSource source, std::string& name)
{
    // The node's own parameters have no presets; presets belong to the chain's DSP blocks, found
    // by type.
    if (source == ParamSource::Processor)
        return NotImplemented;
    DSPBlock* block = nullptr;
    if (m_chain.GetDSPBlockOfType(source, &block) != Ok || block == nullptr)
    {
        // The name is emptied so the caller does not read a stale one.
        name.clear();
        return NotFound;
    }
    return block->getCurrentPreset(name);
}

Result Processor::GetAvailablePresets(ParamSource source, std::vector<std::string>& names)
{
    names.clear();
    if (source == ParamSource::Processor)
        return NotImplemented;
    DSPBlock* block = nullptr;
    if (m_chain.GetDSPBlockOfType(source, &block) != Ok || block == nullptr)
        return NotFound;
    return block->getPresetNames(names);
}

Result Processor::SetPreset(ParamSource source, std::string name)
{
    if (source == ParamSource::Processor)
        return NotImplemented;
    DSPBlock* block = nullptr;
    if (m_chain.GetDSPBlockOfType(source, &block) != Ok || block == nullptr)
        return NotFound;
    return block->setPreset(std::move(name));
}

Result Processor::GetPin(IProcessorPin** out, bool isInput, int index)
{
    IProcessorPin* pin = isInput ? static_cast<IProcessorPin*>(GetInputPin(index)) : GetOutputPin(index);
    if (pin == nullptr)
        return Failed;
    // A null out only checks that the pin exists.
    if (out != nullptr)
        *out = pin;
    return Ok;
}

int Processor::GetNumPins(bool isInput)
{
    return static_cast<int>(isInput ? m_inputPins.size() : m_outputPins.size());
}

Result Processor::Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    // Parameters are flushed only on a prepare pass, in the rendering call, before any pin
    // renders.
    if ((flags & RenderPrepare) != 0)
        m_flushGate.Flush(m_parameters);

    // A node without input pins leaves the buffer as given and runs no chain.
    if (m_inputPins.empty())
        return Ok;

    // Pin 0 renders straight into the output buffer and the chain processes it as input 0. Each
    // further pin renders into the mix buffer, is processed under its own index and added on, and
    // index -1 then processes the mix. Flags pass from pin to pin, and the last pin's result is
    // returned.
    Result result = m_inputPins.front().Render(time, flags, buffer);
    m_chain.ProcessPin(time, flags, buffer, 0);

    for (size_t i = 1; i < m_inputPins.size(); ++i)
    {
        // Storage was sized by SetAudioFormat; a smaller part reuses it.
        ResizeBufferInPlace(m_mixBuffer, buffer.getNumChannels(), buffer.getNumSamples());
        if (!m_mixBuffer.hasBeenCleared())
            m_mixBuffer.clear();
        result = m_inputPins[i].Render(time, flags, m_mixBuffer);
        m_chain.ProcessPin(time, flags, m_mixBuffer, static_cast<int>(i));
        MixBufferInto(m_mixBuffer, buffer);
    }

    m_chain.ProcessPin(time, flags, buffer, -1);
    return result;
}

Result Processor::GetDSPChain(DSPChain** out)
{
    if (out == nullptr)
        return InvalidArgument;
    *out = &m_chain;
    return Ok;
}

namespace
{
template <typename Fn>
bool ForEachMatchingParameter(const ProcessorParameterList& own, DSPChain& chain, UPID upid, bool firstOnly, Fn&& fn)
{
    bool found = false;
    // Own parameters answer only UPIDs from the Processor source; any other source is searched
    // among the chain's parameters, collected into a vector on each call.
    if (upid.m_source == ParamSource::Processor)
    {
        for (auto* parameter : own)
        {
            if (parameter->getUPID() == upid)
            {
                fn(parameter);
                found = true;
                // firstOnly stops at the first match; otherwise every parameter with that UPID is
                // visited.
                if (firstOnly)
                    break;
            }
        }
        return found;
    }
    std::vector<IProcessorParameter*> parameters;
    chain.GetParameters(parameters);
    for (auto* parameter : parameters)
    {
        if (parameter->getUPID() == upid)
        {
            fn(parameter);
            found = true;
            if (firstOnly)
                break;
        }
    }
    return found;
}
} // namespace

Result Processor::GetParameter(IProcessorParameter** out, UPID upid)
{
    IProcessorParameter* match = nullptr;
    if (!ForEachMatchingParameter(m_parameters, m_chain, upid, true, [&](IProcessorParameter* p) { match = p; }))
        return NotFound;
    if (out != nullptr)
        *out = match;
    return Ok;
}

Result Processor::SetParameter(float normalized, UPID upid)
{
    IProcessorParameter* parameter = nullptr;
    const Result r = GetParameter(&parameter, upid);
    if (r == Ok)
        parameter->setValueNormalized(normalized, true);
    return r;
}

Result Processor::AddParameterListener(UPID upid, IProcessorParameter::UIListener* listener)
{
    IProcessorParameter* parameter = nullptr;
    const Result r = GetParameter(&parameter, upid);
    if (r == Ok)
        parameter->AddUIListener(listener);
    return r;
}

Result Processor::RemoveParameterListener(UPID upid, IProcessorParameter::UIListener* listener)
{
    // Removes the listener from every match, not only the first, and answers Ok even when nothing
    // matched.
    ForEachMatchingParameter(m_parameters, m_chain, upid, false,
                             [&](IProcessorParameter* p) { p->RemoveUIListener(listener); });
    return Ok;
}

Result Processor::RestoreDefaultSettings() { return Ok; }

Result Processor::AddProcessorListener(IProcessor::Listener* listener)
{
    if (listener != nullptr)
        m_listeners.addIfNotAlreadyThere(listener);
    return Ok;
}

Result Processor::RemoveProcessorListener(IProcessor::Listener* listener)
{
    m_listeners.removeAllInstancesOf(listener);
    return Ok;
}

void Processor::DSPBlockDirtied()
{
    // Walks backwards and clamps the index after each call, so a listener that removes itself or
    // others during the callback cannot push the index past the end.
    for (int i = m_listeners.size(); --i >= 0;)
    {
        m_listeners.getUnchecked(i)->ProcessorDirtied(this);
        i = std::min(i, m_listeners.size());
    }
}

// The node listens to each of its own parameters (see AddProcessorParameter), so a delivered
// change tells the processor listeners that the node is dirtied.
void Processor::parameterChangedAsync(UPID, double) { DSPBlockDirtied(); }

bool Processor::NotifyParameterListeners()
{
    bool delivered = false;
    // The call comes before ||, so every parameter is notified even after one has delivered; the
    // result says whether anything was delivered.
    for (auto* parameter : m_parameters)
        delivered = parameter->notifyUIListeners() || delivered;
    delivered = m_chain.notifyParamUIListeners() || delivered;
    return delivered;
}

void Processor::timerCallback() { m_notificationTimer.Tick(); }

Result Processor::AddDspBlock(DSPBlock* block) { return m_chain.AddDSPBlock(block); }

Result Processor::AddDspBlockOfType(ParamSource type, int inputPin)
{
    auto block = DSPBlockFactory::Create(type);
    // A type the factory does not make adds nothing and still answers Ok.
    if (block == nullptr)
        return Ok;
    block->SetInputPin(inputPin);
    m_chain.AddDSPBlock(std::move(block));
    return Ok;
}

Result Processor::AddProcessorParameter(ProcessorParameterBase* parameter)
{
    if (parameter == nullptr)
        return InvalidArgument;
    // The list holds the pointer without owning it; the flush gate watches the parameter, and the
    // node listens for its UI changes.
    m_parameters.push_back(parameter);
    m_flushGate.Watch(*parameter);
    parameter->AddUIListener(this);
    return Ok;
}

namespace
{
// Loads a nested object. When that fails, the persistence library has skipped
// the object's chunk by its size if the size fits its container; `after`
// tells whether the stream now stands right after that chunk, so that the
// fields behind it can still be read.
Result LoadNestedObject(KPSPersistDDX& ddx, KPSPersistStream& object, bool& after)
{
    IBasicStream* stream = ddx.GetStream();
    std::int64_t start = 0;
    std::uint64_t size = 0;
    // Not even a chunk header left: nothing is read, and what is left is
    // not a chunk to step over.
    const Result room = ddx.CheckCount(1, kChunkHeaderBytes);
    if (room != Ok)
    {
        after = false;
        return room;
    }
    // Reads the chunk's leading size, then rewinds so Xfer reads the chunk from its header;
    // sizeKnown is false if any of these steps fails.
    const bool sizeKnown = stream != nullptr && stream->GetPosition(&start) == Ok
                           && KPSReadU64(stream, &size) == Ok && stream->SetPosition(start) == Ok;
    const Result r = ddx.Xfer(&object);
    if (r == Ok)
    {
        after = true;
        return Ok;
    }
    std::int64_t here = 0;
    // Counts as past the chunk only when the stream moved by exactly its size; for example, start
    // 100 and size 40 need position 140 after the failure.
    after = sizeKnown && size >= kChunkHeaderBytes && stream->GetPosition(&here) == Ok
            && static_cast<std::uint64_t>(here - start) == size;
    return r;
}
} // namespace

Result Processor::Persist(std::uint16_t schema, KPSPersistDDX& ddx)
{
    // Only schema 0 is known.
    if (schema != 0)
        return NotImplemented;

    if (ddx.IsStoring())
    {
        // A save stops at its first failure and reports it.
        TD_PERSIST_XFER(SaveParameterEntries(ddx, m_parameters));
        TD_PERSIST_XFER(ddx.Xfer(static_cast<KPSPersistStream*>(&m_chain)));
        return Ok;
    }

    // Loading is tolerant: a damaged parameter or chain is reported and
    // costs only itself, and the node answers Ok so that its owner goes on.
    const Result entries = LoadParameterEntries(ddx, ParamSource::Processor, m_parameters);
    if (entries != Ok)
        KPSReportPersistError(__FILE__, __LINE__, entries);

    // After a parameter list that stopped early the chain is only found when
    // the stopped entry happened to be the last one; a chain chunk read from
    // anywhere else fails its header check and leaves the chain as it was.
    bool afterChain = false;
    const Result chain = LoadNestedObject(ddx, m_chain, afterChain);
    if (chain != Ok)
        KPSReportPersistError(__FILE__, __LINE__, chain);

    // When the stream no longer stands where the node's fields go on, the
    // rest of the chunk cannot be read: go to its end, so that the owner
    // reads on from there and a derived node finds nothing left to read.
    if (chain != Ok && (entries != Ok || !afterChain))
        ddx.SkipToChunkEnd();
    return Ok;
}

Result Processor::OnPersistEnd(KPSPersistDDX& ddx)
{
    // After a load, each parameter notifies its audio-thread listeners so they take up the loaded
    // values; a save notifies no one.
    if (ddx.IsLoading())
        for (auto* parameter : m_parameters)
            parameter->notifyAudioThreadListeners();
    return Ok;
}
} // namespace td
