/*
 * Gives processing blocks their common behaviour: lifecycle and format methods answer
 * NotImplemented until a derived block overrides them, and presets work from a name list the
 * derived block supplies. The block registers its parameters, listens to their UI notifications
 * and passes them on to its own listeners as dirty notices. Process first flushes watched
 * parameter changes through m_flushGate on a RenderPrepare pass, then hands over to Render.
 * Persist saves and loads the parameter entries and preset name (schema 0) and the input pin
 * (schema 1). Every pin store also increments one counter shared by the whole process.
 */
#include "DSP/DSPBlock.h"

#include <algorithm>

namespace td
{
DSPBlock::DSPBlock(ParamSource blockType) : KPSPersistObject(0), m_blockType(blockType) {}

DSPBlock::~DSPBlock()
{
    // Parameters made by CreateParameter die with the block; it leaves their
    // listener lists first.
    for (auto it = m_ownedParameters.rbegin(); it != m_ownedParameters.rend(); ++it)
    {
        (*it)->RemoveAudioThreadListener(this);
        (*it)->RemoveUIListener(this);
        it->reset();
    }
}

Result DSPBlock::Initialize() { return NotImplemented; }
Result DSPBlock::Finalize() { return NotImplemented; }
Result DSPBlock::Reset() { return NotImplemented; }
Result DSPBlock::SetAudioFormat(AudioFormat*) { return NotImplemented; }
Result DSPBlock::GetAudioFormat(AudioFormat*) { return NotImplemented; }
Result DSPBlock::SetTempoSignature(TempoSignature const*) { return NotImplemented; }
Result DSPBlock::GetTempoSignature(TempoSignature*) { return NotImplemented; }

// A null name list means the block has no presets.
Result DSPBlock::getPresetNames(std::vector<std::string>& names)
{
    const auto* list = GetPresetNameList();
    if (list == nullptr)
        return NotImplemented;
    names = *list;
    return Ok;
}

Result DSPBlock::setPreset(std::string name)
{
    const auto* list = GetPresetNameList();
    if (list == nullptr)
        return NotImplemented;
    // Exact match on the name. Its index becomes the preset mode, so the third name selects mode
    // 2. An unknown name changes nothing.
    const auto it = std::find(list->begin(), list->end(), name);
    if (it == list->end())
        return UnknownPresetResult();
    ApplyPresetMode(static_cast<int>(it - list->begin()));
    SetCurrentPresetName(std::move(name));
    return Ok;
}

Result DSPBlock::getCurrentPreset(std::string& name)
{
    if (GetPresetNameList() == nullptr)
        return NotImplemented;
    name = GetCurrentPresetName();
    return Ok;
}

Result DSPBlock::RestoreDefaultSettings() { return NotImplemented; }
Result DSPBlock::Render(Time const&, int&, juce::AudioBuffer<float>&) { return NotImplemented; }

Result DSPBlock::GetParameters(std::vector<IProcessorParameter*>& parameters)
{
    // The caller's vector is cleared first, so it ends up holding only this block's parameters, in
    // the order they were added.
    parameters.clear();
    parameters.insert(parameters.end(), m_parameters.begin(), m_parameters.end());
    return Ok;
}

Result DSPBlock::Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    if ((flags & RenderPrepare) != 0)
        m_flushGate.Flush(m_parameters);
    return Render(time, flags, buffer);
}

bool DSPBlock::notifyParamUIListeners()
{
    bool delivered = false;
    for (auto* parameter : m_parameters)
        delivered = parameter->notifyUIListeners() || delivered;
    return delivered;
}

Result DSPBlock::AddListener(IDSPBlock::Listener* listener)
{
    if (listener != nullptr)
        m_listeners.addIfNotAlreadyThere(listener);
    return Ok;
}

Result DSPBlock::AddParameter(ProcessorParameterBase* parameter)
{
    // A null parameter is rejected before anything is registered.
    if (parameter == nullptr)
        return InvalidArgument;
    parameter->AddUIListener(this);
    m_parameters.push_back(parameter);
    m_flushGate.Watch(*parameter);
    return Ok;
}

void DSPBlock::parameterChanged(UPID, double) {}

void DSPBlock::parameterChangedAsync(UPID, double)
{
    // Counts down from the last listener, and after each callback clamps i to the current size, so
    // a listener that removes itself cannot cause an index past the end. Example: with 3
    // listeners, listener 2 removes itself, i stays 2 while the size drops to 2, and the next pass
    // handles listener 1.
    for (int i = m_listeners.size(); --i >= 0;)
    {
        m_listeners.getUnchecked(i)->DSPBlockDirtied();
        i = std::min(i, m_listeners.size());
    }
}

std::atomic<std::uint32_t> DSPBlock::s_pinChanges{0};

void DSPBlock::StoreInputPin(int pin) noexcept
{
    m_inputPin = pin;
    // The pin is written before the acq_rel increment, so a thread that reads the counter with
    // acquire ordering and sees the new count also sees the pin.
    s_pinChanges.fetch_add(1, std::memory_order_acq_rel);
}

Result DSPBlock::SetInputPin(int pin)
{
    StoreInputPin(pin);
    return Ok;
}

int DSPBlock::GetInputPin() { return m_inputPin; }

// Linear search that returns the first parameter with the UPID, or null when none matches.
ProcessorParameterBase* DSPBlock::FindParameter(UPID upid) const noexcept
{
    for (auto* parameter : m_parameters)
        if (parameter->getUPID() == upid)
            return parameter;
    return nullptr;
}

Result DSPBlock::Persist(std::uint16_t schema, KPSPersistDDX& ddx)
{
    // Saving stops at its first failure and reports it. Loading is tolerant:
    // a failed transfer is reported and the generation answers Ok; the chunk
    // reader then puts the stream at the end of the generation, so the block
    // and the chain around it load on.
    switch (schema)
    {
    case 0:
    {
        // The UPID source is not stored: it is always the block type.
        if (ddx.IsStoring())
        {
            TD_PERSIST_XFER(SaveParameterEntries(ddx, m_parameters));
            TD_PERSIST_XFER(ddx.Xfer(&m_currentPreset));
            return Ok;
        }
        // On load the block type serves as the UPID source, in line with the note above.
        const Result entries = LoadParameterEntries(ddx, m_blockType, m_parameters);
        if (entries != Ok)
        {
            // The entries stopped early, so the stream is not at the preset
            // name: what it holds there is not read as one.
            KPSReportPersistError(__FILE__, __LINE__, entries);
            return Ok;
        }
        std::string preset;
        Result r = ddx.CheckCount(1, sizeof(std::uint32_t));
        // The stored preset name is replaced only when both the check and the read succeed.
        if (r == Ok)
            r = ddx.Xfer(&preset);
        if (r == Ok)
            m_currentPreset = std::move(preset);
        else
            KPSReportPersistError(__FILE__, __LINE__, r);
        return Ok;
    }

    case 1:
    {
        // Seeded with the current pin so that a save writes it. A load replaces it only on
        // success.
        std::int32_t pin = m_inputPin;
        if (ddx.IsStoring())
        {
            TD_PERSIST_XFER(ddx.Xfer(&pin));
            return Ok;
        }
        Result r = ddx.CheckCount(1, sizeof pin);
        if (r == Ok)
            r = ddx.Xfer(&pin);
        if (r == Ok)
            StoreInputPin(pin);
        else
            KPSReportPersistError(__FILE__, __LINE__, r);
        return Ok;
    }

    default:
        // An unknown schema answers NotImplemented.
        return NotImplemented;
    }
}
} // namespace td
