#pragma once

// The distortion effect block, block type 2 (ParamSource::Distortion). Two
// modes: an overdrive, which splits the signal with a one-pole filter,
// drives the upper part through a wave-table shaper and filters the result;
// and a fuzz, which hands the buffer to the four-band fuzz. Presets select
// off, overdrive or fuzz; gain, tone and asymmetry stay as they are.

#include "DSP/Biquad.h"
#include "DSP/DSPBlock.h"
#include "DSP/QuadraFuzz.h"
#include "DSP/WaveTable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace td
{
class FbxDist : public DSPBlock
{
public:
    // Channels the overdrive keeps state for; further channels pass untouched.
    static constexpr int kNumChannels = 2;

    static constexpr std::int32_t kIdActive = 35;
    static constexpr std::int32_t kIdGain = 16;
    static constexpr std::int32_t kIdFiltering = 17;
    static constexpr std::int32_t kIdAsymmetry = 18;
    static constexpr std::int32_t kIdMode = 39;

    static constexpr int kModeOverdrive = 0;
    static constexpr int kModeFuzz = 1;

    // The overdrive's split and output filters and its 15 kHz low-pass are
    // computed once for this rate and kept whatever the running rate.
    static constexpr float kOverdriveRate = 44100.0f;
    static constexpr float kSplitHz = 720.4f;
    static constexpr float kLowpassHz = 15000.0f;
    static constexpr float kLowpassWidth = 2.0f;
    static constexpr float kShelfHz = 3200.0f;
    static constexpr float kShelfQ = 0.7071067690849304f;

    // The input range of the shaper table: lookups are clamped to it.
    static constexpr float kShaperMin = -1.0f;
    // The largest input whose lookup position (h * 512 + 512) still rounds
    // below 1024; the largest float below 1 would round to 1024 and wrap to
    // the table's most negative entry.
    static constexpr float kShaperMax = 0.99999988f;

    // One overdrive channel: split and output one-pole filters, tone filters.
    struct ChannelRecord
    {
        float splitCoefficient = 0.0f;
        float outputCoefficient = 0.0f;
        float splitState = 0.0f;
        float outputState = 0.0f;
        Biquad lowpass;
        Biquad highShelf;
    };

    FbxDist();
    ~FbxDist() override;

    Result Initialize() override { return Ok; }
    Result Finalize() override { return Ok; }
    // Leaves its argument unwritten.
    Result GetAudioFormat(AudioFormat*) override { return Ok; }
    Result SetTempoSignature(TempoSignature const*) override { return Ok; }
    Result GetTempoSignature(TempoSignature*) override { return Ok; }

    // Clears the reset-pending flag; nothing else.
    Result Reset() override;
    // Stores the format and recomputes the fuzz for its rate (which puts the
    // fuzz bands back at 160, 320 and 640 Hz). The overdrive filters stay.
    Result SetAudioFormat(AudioFormat* format) override;

    // Unknown names return NotFound and change nothing.
    const std::vector<std::string>* GetPresetNameList() const override;
    void ApplyPresetMode(int mode) override;
    // "Distortion Gain" 1, then "Off".
    Result RestoreDefaultSettings() override;

    // Works on the render pass when not silent and "Distortion Active" is on.
    Result Render(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;
    void parameterChanged(UPID upid, double value) override;

    // Does nothing (the overdrive filters are set up at construction).
    virtual Result InitFilters() { return Ok; }
    // Applies a preset by number (0 "Off", 1 "Overdrive", 2 "Fuzz");
    // message thread.
    virtual Result SetMode(int mode);

    static const std::vector<std::string>& GetPresetList();

    // Inspection for tests and diagnostics (audio-side state; read it while
    // nothing renders).
    const ChannelRecord& GetChannelRecord(int channel) const { return m_channels[static_cast<std::size_t>(channel)]; }
    const WaveTable& GetShaperTable() const noexcept { return m_shaper; }
    const QuadraFuzz& GetFuzz() const noexcept { return m_fuzz; }
    int GetMode() const noexcept { return m_mode; }
    // The output channel count of the last format set.
    int GetChannelCount() const noexcept { return m_channelCount; }
    bool IsResetPending() const noexcept { return m_resetPending.load(); }

    // The shaper's transfer function before normalisation, for drive g
    // (linear) and asymmetry divisor a: (2/pi) atan(y), y = g x, negative y
    // divided by a.
    static float ShaperCurve(float x, float drive, float asymmetry) noexcept;

private:
    // Rebuilds the shaper table from the current gain and asymmetry and sets
    // the fuzz gain.
    void RebuildShaper();
    void SetTone(float filtering);

    AudioFormat m_format;
    int m_channelCount = 2;
    // Set by presets on the message thread; the next render clears the fuzz.
    std::atomic<bool> m_resetPending{false};
    int m_mode = kModeOverdrive;

    ProcessorParameterBool* m_active = nullptr;
    ProcessorParameterDouble* m_gain = nullptr;
    ProcessorParameterDouble* m_filtering = nullptr;
    ProcessorParameterDouble* m_asymmetry = nullptr;
    ProcessorParameterInt* m_modeParam = nullptr;

    std::array<ChannelRecord, kNumChannels> m_channels{};
    WaveTable m_shaper;
    QuadraFuzz m_fuzz;
};
} // namespace td
