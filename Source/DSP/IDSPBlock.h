#pragma once

// The contract between an effect chain and its blocks.

#include "Core/Result.h"
#include "Engine/ProcessorParameter.h"
#include "Engine/TimeValues.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <vector>

namespace td
{
class IDSPBlock
{
public:
    // Told on the message thread when a block's parameter changed, so that
    // the change marks the idea as changed (block -> chain -> processor).
    class Listener
    {
    public:
        virtual void DSPBlockDirtied() = 0;

    protected:
        ~Listener() = default;
    };

    virtual ~IDSPBlock() = default;

    virtual Result Initialize() = 0;
    virtual Result Finalize() = 0;
    virtual Result Reset() = 0;

    virtual Result SetAudioFormat(AudioFormat* format) = 0;
    virtual Result GetAudioFormat(AudioFormat* format) = 0;
    virtual Result SetTempoSignature(TempoSignature const* signature) = 0;
    virtual Result GetTempoSignature(TempoSignature* signature) = 0;

    // Replaces the vector's contents with the block's parameters in order.
    virtual Result GetParameters(std::vector<IProcessorParameter*>& parameters) = 0;

    virtual Result getPresetNames(std::vector<std::string>& names) = 0;
    virtual Result setPreset(std::string name) = 0;
    virtual Result getCurrentPreset(std::string& name) = 0;
    virtual Result RestoreDefaultSettings() = 0;

    virtual ParamSource GetBlockType() = 0;

    // Flushes the parameters on the prepare pass, then renders (audio thread).
    virtual Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) = 0;

    // Delivers pending parameter changes to the views; true when any was.
    virtual bool notifyParamUIListeners() = 0;

    virtual Result AddListener(IDSPBlock::Listener* listener) = 0;

    // The block's own work, in place on the buffer (audio thread).
    virtual Result Render(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) = 0;

    virtual Result AddParameter(ProcessorParameterBase* parameter) = 0;
};
} // namespace td
