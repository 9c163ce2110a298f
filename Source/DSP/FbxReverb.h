#pragma once

// The reverb effect block, block type 1 (ParamSource::Reverb). The
// reverberation is JUCE's juce::Reverb; the block maps its own parameters and
// presets onto the reverb's settings and hands it the buffer.

#include "DSP/DSPBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace td
{
class FbxReverb : public DSPBlock
{
public:
    static constexpr std::int32_t kIdActive = 35;
    static constexpr std::int32_t kIdDry = 29;
    static constexpr std::int32_t kIdWet = 30;
    static constexpr std::int32_t kIdLowFreq = 31;
    static constexpr std::int32_t kIdHighFreq = 32;
    static constexpr std::int32_t kIdRoomSize = 33;
    static constexpr std::int32_t kIdRoomEcho = 34;

    // Settings the block gives the reverb whatever its parameters.
    static constexpr float kDryLevel = 0.5f;
    static constexpr float kWidth = 0.5f;
    static constexpr float kFreezeMode = 0.1f;

    FbxReverb();
    ~FbxReverb() override;

    Result Initialize() override { return Ok; }
    Result Finalize() override { return Ok; }
    Result SetTempoSignature(TempoSignature const*) override { return Ok; }
    Result GetTempoSignature(TempoSignature*) override { return Ok; }

    // Clears the reverb's delay lines and the reset-pending flag.
    Result Reset() override;
    // Gives the reverb the rate; nothing is stored.
    Result SetAudioFormat(AudioFormat* format) override;
    // The construction format (44100 Hz, 441 samples, no channels), always.
    Result GetAudioFormat(AudioFormat* format) override;

    // Unknown names return NotFound and change nothing.
    const std::vector<std::string>* GetPresetNameList() const override;
    void ApplyPresetMode(int mode) override;
    // "Wet" 0.5, then "Off".
    Result RestoreDefaultSettings() override;

    // On the render pass while "Reverb Active" is on: mono buffers through
    // the mono routine, otherwise channels 0 and 1 as a stereo pair.
    Result Render(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;
    void parameterChanged(UPID upid, double value) override;

    // Applies a preset by number (0 "Off", 1 "Hall", 2 "Plate", 3 "Room");
    // message thread.
    void SetMode(int mode);

    static const std::vector<std::string>& GetPresetList();

    // The reverb's current settings (for tests and diagnostics).
    juce::Reverb::Parameters GetReverbParameters() const { return m_reverb.getParameters(); }
    bool IsResetPending() const noexcept { return m_resetPending.load(); }

private:
    // Set at construction and by every preset; the next active render
    // clears the reverb first.
    std::atomic<bool> m_resetPending{true};
    AudioFormat m_format;

    ProcessorParameterBool* m_active = nullptr;
    ProcessorParameterDouble* m_dry = nullptr;
    ProcessorParameterDouble* m_wet = nullptr;
    ProcessorParameterDouble* m_lowFreq = nullptr;
    ProcessorParameterDouble* m_highFreq = nullptr;
    ProcessorParameterDouble* m_roomSize = nullptr;
    ProcessorParameterDouble* m_roomEcho = nullptr;

    juce::Reverb m_reverb;
};
} // namespace td
