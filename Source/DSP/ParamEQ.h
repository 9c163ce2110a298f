#pragma once

// The equaliser effect block: four biquad bands in series followed by an
// output gain, with six named presets. Block type 4 (ParamSource::EQ).

#include "DSP/Biquad.h"
#include "DSP/DSPBlock.h"
#include "DSP/Smoother.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace td
{
class ParamEQ : public DSPBlock
{
public:
    static constexpr int kNumBands = 4;
    // Channels the block keeps filter state for; further channels pass
    // through untouched.
    static constexpr int kNumStateChannels = 2;

    // Parameter ids (source 4). The band parameters carry the band number
    // as their UPID index.
    static constexpr std::int32_t kIdActive = 35;
    static constexpr std::int32_t kIdPostgain = 6;
    static constexpr std::int32_t kIdType = 41;
    static constexpr std::int32_t kIdGain = 36;
    static constexpr std::int32_t kIdQ = 38;
    static constexpr std::int32_t kIdFreq = 37;

    // A peak or shelf band whose absolute gain is below this (dB) is skipped.
    static constexpr float kBypassGainDb = 0.5f;
    // Band frequencies are computed at most at this fraction of the running
    // rate: below Nyquist, and far enough from it that the bandwidth term of
    // the filter set-up stays finite for the smallest admitted Q.
    static constexpr float kMaxFrequencyRatio = 0.49f;

    // Q default and minimum as the parameters hold them (single-precision
    // values widened to double).
    static constexpr double kDefaultQ = 0.7071067690849304;
    static constexpr double kMinimumQ = 0.019999999552965164;

    // One band's settings as the audio thread last received them.
    struct Band
    {
        BQType type = kBQPeak;
        float gainDb = 0.0f;
        float frequency = 800.0f;
        float q = static_cast<float>(kDefaultQ);
    };

    ParamEQ();
    ~ParamEQ() override;

    Result Initialize() override { return Ok; }
    Result Finalize() override { return Ok; }
    // Clears nothing: band records, glides and filter state carry on.
    Result Reset() override { return Ok; }
    Result SetTempoSignature(TempoSignature const*) override { return Ok; }
    Result GetTempoSignature(TempoSignature*) override { return Ok; }

    // Stores the format; when the rate differs from the one the bands were
    // computed for, recomputes every band at once (no glide).
    Result SetAudioFormat(AudioFormat* format) override;
    Result GetAudioFormat(AudioFormat* format) override;

    // Unknown names change nothing; the result is Ok either way.
    const std::vector<std::string>* GetPresetNameList() const override;
    void ApplyPresetMode(int mode) override;
    Result UnknownPresetResult() const override;
    // Selects "Off".
    Result RestoreDefaultSettings() override;

    // Filters the buffer in place on the audio pass while "Active" is on.
    Result Render(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;

    // Audio thread: follows the block's own parameters.
    void parameterChanged(UPID upid, double value) override;

    // Applies a preset by number (0 "Off" ... 5 "Airy Vocals") through the
    // parameters, with notification; the audio side sees the values at its
    // next flush. Message thread.
    void SetMode(int mode);

    // Filters the first two of `channels` in place (the channel count is
    // that of the last rendered buffer). Audio thread.
    void procInPlace(float* const* channels, int numSamples);

    // Inspection for tests and diagnostics (audio-side state; read it while
    // nothing renders).
    const Band& GetBand(int band) const { return m_bands[static_cast<std::size_t>(band)]; }
    const Biquad& GetBandFilter(int band) const { return m_filters[static_cast<std::size_t>(band)]; }
    float GetAppliedSampleRate() const noexcept { return m_appliedRate; }
    float GetOutputGain() const noexcept { return m_outputGain; }
    // True when the band would be skipped by the next render.
    bool IsBandBypassed(int band) const noexcept;

    static const std::vector<std::string>& GetPresetList();

private:
    // The band's coefficients from its record at the applied rate.
    void ComputeBand(int band, Biquad& out) const noexcept;
    void SetParam(ProcessorParameterBase* parameter, double value);

    AudioFormat m_format;
    // The rate the band filters were last computed for. Starts at the
    // construction rate so that coefficients computed before the first
    // format change are valid.
    float m_appliedRate = 44100.0f;
    int m_channelCount = 2;

    std::array<Biquad, kNumBands> m_filters{};
    std::array<BiquadSmoother, kNumBands> m_smoothers{};
    // Two floats (w1, w2) per (channel, band): index (channel * bands + band) * 2.
    std::array<float, kNumStateChannels * kNumBands * 2> m_savedState{};
    std::array<bool, kNumBands> m_needsUpdate{};
    std::array<Band, kNumBands> m_bands{};

    float m_outputGain = 1.0f; // linear, moved by the output smoother
    float m_outputGainDb = 0.0f;
    Smoother m_outputSmoother;

    ProcessorParameterBool* m_active = nullptr;
    ProcessorParameterDouble* m_postgain = nullptr;
    std::array<ProcessorParameterInt*, kNumBands> m_type{};
    std::array<ProcessorParameterDouble*, kNumBands> m_gain{};
    std::array<ProcessorParameterDouble*, kNumBands> m_q{};
    std::array<ProcessorParameterDouble*, kNumBands> m_freq{};
};
} // namespace td
