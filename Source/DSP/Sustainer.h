#pragma once

// The dynamics effect block, in two variants chosen by the block type given
// to the constructor: the track compressor (type 3, ParamSource::Compressor)
// and the master limiter (type 5, ParamSource::Limiter). A peak detector
// working on groups of 16 samples drives a multiplicative gain servo; the
// gain is interpolated and smoothed to a per-sample curve, followed by an
// optional soft clipper and an output gain.

#include "DSP/Biquad.h"
#include "DSP/DSPBlock.h"
#include "DSP/DeferredBlockLog.h"
#include "DSP/SoftLimiter.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace td
{
// The "Sustainer Attenuation" meter: an output parameter that only its
// block writes, from the audio thread. Writes through the ordinary value
// setters (views, presets, loads) are ignored, so both sides' values have
// one writer, and the block's write reaches both at once: the meter, written
// every block, never makes the block's prepare pass flush its parameters.
class SustainerMeterParameter : public ProcessorParameterDouble
{
public:
    SustainerMeterParameter(UPID upid, ParameterInfo info) : ProcessorParameterDouble(upid, std::move(info)) {}

    void setValue(double, bool) override {}
    void setValueNormalized(double, bool) override {}

    // The block's write (audio thread), without UI notification.
    void SetMeterValue(double value) noexcept { WriteFromAudioThread(Convert(value)); }
};

class Sustainer : public DSPBlock
{
public:
    // Samples per detector group.
    static constexpr int kGroupSize = 16;
    // Channels the block processes; further channels pass untouched.
    static constexpr int kNumChannels = 2;

    // Parameter ids (source = block type).
    static constexpr std::int32_t kIdActive = 35;
    static constexpr std::int32_t kIdPregain = 20;
    static constexpr std::int32_t kIdThreshold = 21;
    static constexpr std::int32_t kIdRatio = 22;
    static constexpr std::int32_t kIdAttack = 23;
    static constexpr std::int32_t kIdRelease = 24;
    static constexpr std::int32_t kIdPostgain = 25;
    static constexpr std::int32_t kIdAttenuation = 26;
    static constexpr std::int32_t kIdClip = 27;

    // Messages raised on the audio thread and logged later (once each).
    static constexpr std::uint32_t kWarnBuffersTooSmall = 1u << 0;
    static constexpr std::uint32_t kWarnTooManyChannels = 1u << 1;
    static constexpr const char* kBuffersTooSmallMessage =
        "Sustainer::ProcessInternal: buffers too small! Reallocating...\n";
    static constexpr const char* kTooManyChannelsMessage =
        "Sustainer::ProcessInternal: getNumChannels > 2! Skipping...\n";

    // A value that glides to its target in a fixed number of steps, one step
    // per detector group.
    struct Ramp
    {
        float current = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        std::int32_t remaining = 0;
        std::int32_t length = 882;

        void Set(float value) noexcept;
        void Restart(std::int32_t newLength) noexcept;
        // One step; returns the value the member takes.
        float Advance() noexcept;
    };

    // `type` is ParamSource::Compressor (track) or ParamSource::Limiter
    // (master); any other value makes the track variant of that type.
    explicit Sustainer(ParamSource type);
    ~Sustainer() override;

    Result Initialize() override { return Ok; }
    Result Finalize() override { return Ok; }
    Result SetTempoSignature(TempoSignature const*) override { return Ok; }
    Result GetTempoSignature(TempoSignature*) override { return Ok; }

    // Re-applies every parameter at once: ramps stand at their targets, the
    // gain restarts from the pregain, the work buffers are cleared (not
    // resized) and the soft clippers restart.
    Result Reset() override;

    // A new rate or block size sizes the work buffers and resets the block.
    Result SetAudioFormat(AudioFormat* format) override;
    // Reports the stored format.
    Result GetAudioFormat(AudioFormat* format) override;

    // Unknown names return NotFound and change nothing.
    const std::vector<std::string>* GetPresetNameList() const override;
    void ApplyPresetMode(int mode) override;
    // Master: "Soft", track: "Off"; then "Sustainer Pregain" 1.
    Result RestoreDefaultSettings() override;

    Result Render(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;
    void parameterChanged(UPID upid, double value) override;

    // Delivers parameter changes to the views and writes the messages the
    // audio thread raised since the last call (message thread).
    bool notifyParamUIListeners() override;

    // Applies a preset by number; message thread. Never writes the meter.
    virtual void SetMode(int mode);
    // Sets the clip position to 0.999.
    virtual void CalcClipPos();
    // Detector, gain servo, meter and gain curve for `numSamples` samples of
    // the first two channels from `startSample`; the count is at most the
    // work buffers' length.
    virtual void ProcessInternal(juce::AudioBuffer<float>* buffer, int startSample, int numSamples);
    // Applies the curve, the clipper and the output gain to channels 0 and
    // 1, in pieces of the work buffers' length.
    virtual void ProcessChannelsInPlace(juce::AudioBuffer<float>* buffer, int numSamples);

    bool IsMaster() const noexcept { return m_master; }
    static const std::vector<std::string>& GetPresetList(bool master);

    // Inspection for tests and diagnostics (audio-side state; read it while
    // nothing renders).
    float GetCurrentGain() const noexcept { return m_currentGain; }
    float GetThreshold() const noexcept { return m_threshold; }
    float GetInverseRatio() const noexcept { return m_inverseRatio; }
    float GetQuietGain() const noexcept { return m_quietGain; }
    float GetMeterCompensation() const noexcept { return m_meterCompensation; }
    float GetOutputGain() const noexcept { return m_outputGain; }
    float GetAttackCoefficient() const noexcept { return m_attackCoefficient; }
    float GetReleaseCoefficient() const noexcept { return m_releaseCoefficient; }
    int GetWorkBufferLength() const noexcept { return m_detector.getNumSamples(); }
    bool IsResetPending() const noexcept { return m_resetPending.load(); }
    const DeferredBlockLog& GetDeferredLog() const noexcept { return m_log; }

    SustainerMeterParameter* GetMeter() const noexcept { return m_attenuation; }

private:
    enum RampIndex
    {
        kRampQuietGain = 0,
        kRampCompensation,
        kRampThreshold,
        kRampInverseRatio,
        kRampOutputGain,
        kNumRamps
    };

    std::int32_t RampLength() const noexcept;
    // Reset without touching the reset-pending flag.
    void ApplyReset();
    // Sizes both work buffers for the stored block size (and the longest
    // buffer rendered so far); not on the audio thread.
    void SizeWorkBuffers();
    void RestartCompensation(float pregainDb) noexcept;
    // Writes the messages raised on the audio thread that were not written
    // before; not on the audio thread.
    void WriteDeferredMessages();

    bool m_master = false;
    AudioFormat m_format;

    // Set at construction (a new block has no gain state) and by the "Off"
    // preset; the next render resets the block first.
    std::atomic<bool> m_resetPending{true};
    // Set by a preset: the next render restarts the compensation ramp from
    // the audio-side pregain.
    std::atomic<bool> m_compensationRestartPending{false};

    float m_currentGain = 0.0f;
    float m_outputGain = 0.0f;
    float m_threshold = 0.0f;
    float m_attackCoefficient = 0.0f;
    float m_releaseCoefficient = 0.0f;
    float m_inverseRatio = 0.0f;
    float m_quietGain = 0.0f;
    float m_meterCompensation = 0.0f;
    float m_clipPosition = 0.999f;
    float m_meterFloor = 0.025118863f;

    // Channel 0: detector signal, then the gain curve. Length: a multiple of
    // the group size, set when the format is set.
    juce::AudioBuffer<float> m_detector;
    // Channel 0: one gain per group.
    juce::AudioBuffer<float> m_groupGains;
    Biquad m_gainFilter;
    std::array<Softy, kNumChannels> m_clippers{};

    ProcessorParameterBool* m_active = nullptr;
    ProcessorParameterDouble* m_pregain = nullptr;
    ProcessorParameterDouble* m_thresholdParam = nullptr;
    ProcessorParameterDouble* m_ratio = nullptr;
    ProcessorParameterDouble* m_attack = nullptr;
    ProcessorParameterDouble* m_release = nullptr;
    ProcessorParameterDouble* m_postgain = nullptr;
    SustainerMeterParameter* m_attenuation = nullptr;
    ProcessorParameterInt* m_clip = nullptr;

    std::array<Ramp, kNumRamps> m_ramps{};

    // The longest buffer rendered (audio thread writes, format changes read).
    std::atomic<int> m_longestBuffer{0};
    DeferredBlockLog m_log;
};
} // namespace td
