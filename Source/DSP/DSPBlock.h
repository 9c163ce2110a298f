#pragma once

// The base of every effect block: its parameter list, its listeners, its
// type, its current preset name, the input pin it is attached to, the rule
// that parameters are flushed on the prepare pass before every render, and
// its saved form, the chunk 'dblk'.

#include "DSP/IDSPBlock.h"
#include "Persist/KPSPersist.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace td
{
class DSPBlock : public IDSPBlock,
                 public IProcessorParameter::AudioThreadListener,
                 public KPSPersistObject,
                 public IProcessorParameter::UIListener
{
public:
    static constexpr std::uint32_t kPersistID = kChunkIdDSPBlock; // 'dblk'
    static constexpr std::uint16_t kSchemaNumber = 1;

    explicit DSPBlock(ParamSource blockType);
    ~DSPBlock() override;

    DSPBlock(const DSPBlock&) = delete;
    DSPBlock& operator=(const DSPBlock&) = delete;

    // Operations a block does not implement return NotImplemented.
    Result Initialize() override;
    Result Finalize() override;
    Result Reset() override;
    Result SetAudioFormat(AudioFormat* format) override;
    Result GetAudioFormat(AudioFormat* format) override;
    Result SetTempoSignature(TempoSignature const* signature) override;
    Result GetTempoSignature(TempoSignature* signature) override;
    Result getPresetNames(std::vector<std::string>& names) override;
    Result setPreset(std::string name) override;
    Result getCurrentPreset(std::string& name) override;
    Result RestoreDefaultSettings() override;
    Result Render(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;

    Result GetParameters(std::vector<IProcessorParameter*>& parameters) override;
    ParamSource GetBlockType() override { return m_blockType; }

    // On the prepare pass flushes every parameter in order (which tells the
    // audio-thread listeners), then calls Render. Blocks do not replace it.
    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;

    bool notifyParamUIListeners() override;
    Result AddListener(IDSPBlock::Listener* listener) override;

    // Registers the block as the parameter's UI listener and appends it. The
    // caller keeps ownership (see CreateParameter for the owned form).
    Result AddParameter(ProcessorParameterBase* parameter) override;

    // Audio thread: concrete blocks update their processing state here.
    void parameterChanged(UPID upid, double value) override;
    // Message thread: tells the block's listeners (newest first) that it changed.
    void parameterChangedAsync(UPID upid, double value) override;

    // Generation 0: parameters and preset name; generation 1: the input pin.
    Result Persist(std::uint16_t schema, KPSPersistDDX& ddx) override;
    std::uint32_t GetPersistID() override { return kPersistID; }
    std::uint16_t GetSchemaNumber() override { return kSchemaNumber; }

    // The processor input pin whose signal the block processes; -1 for the
    // signal after the pins are mixed.
    virtual Result SetInputPin(int pin);
    virtual int GetInputPin();
    // The pin as stored (what GetInputPin answers), without a call.
    int InputPin() const noexcept { return m_inputPin; }
    // Counts the changes of any block's input pin in this process, so that
    // a chain keeping its blocks' pins side by side knows when to read them
    // again.
    static std::uint32_t PinChanges() noexcept { return s_pinChanges.load(std::memory_order_acquire); }

    // The parameters in the order they were added (no copy; for the owner
    // and the tests).
    const ProcessorParameterList& GetParameterList() const noexcept { return m_parameters; }
    // True while a parameter stored a value that the next prepare pass
    // flushes (for tests and diagnostics).
    bool HasParametersToFlush() const noexcept { return m_flushGate.IsRaised(); }

    // The first parameter with that UPID, or null.
    ProcessorParameterBase* FindParameter(UPID upid) const noexcept;

protected:
    // Makes a parameter owned by this block, with UPID (block type, id,
    // index), adds it (AddParameter) and, when `listen` is true, registers
    // the block as its audio-thread listener. The parameter lives as long as
    // the block. Call from the constructor of a concrete block.
    template <typename Parameter>
    Parameter* CreateParameter(std::int32_t id, ParameterInfo info, bool listen = true, std::int32_t index = 0)
    {
        auto parameter = std::make_unique<Parameter>(UPID{m_blockType, id, index}, std::move(info));
        Parameter* raw = parameter.get();
        m_ownedParameters.push_back(std::move(parameter));
        AddParameter(raw);
        if (listen)
            raw->AddAudioThreadListener(this);
        return raw;
    }

    // Blocks whose presets are a fixed list of named modes give the list and
    // how to apply a mode; getPresetNames, setPreset and getCurrentPreset
    // then work from them. Without a list those three answer NotImplemented.
    virtual const std::vector<std::string>* GetPresetNameList() const { return nullptr; }
    virtual void ApplyPresetMode(int /*mode*/) {}
    // What setPreset answers for a name the list does not hold.
    virtual Result UnknownPresetResult() const { return NotFound; }

    void SetCurrentPresetName(std::string name) { m_currentPreset = std::move(name); }
    const std::string& GetCurrentPresetName() const noexcept { return m_currentPreset; }

    ProcessorParameterList m_parameters;
    ParameterFlushGate m_flushGate;
    // Read for every block each time a chain renders a pin: kept beside the
    // members every render reads.
    int m_inputPin = 0;
    ParamSource m_blockType;
    std::string m_currentPreset;
    juce::Array<IDSPBlock::Listener*> m_listeners;

    // Stores the pin and counts the change.
    void StoreInputPin(int pin) noexcept;

private:
    static std::atomic<std::uint32_t> s_pinChanges;
    std::vector<std::unique_ptr<ProcessorParameterBase>> m_ownedParameters;
};
} // namespace td
