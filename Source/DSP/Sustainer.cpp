#include "DSP/Sustainer.h"

#include "Core/DebugLog.h"
#include "DSP/DSPUtilities.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace td
{
namespace
{
// Longest work buffer; longer render buffers are processed in pieces.
constexpr int kMaxWorkBufferLength = 65536;
constexpr float kClipPosition = 0.999f;
constexpr float kGainFilterQ = 0.7071067690849304f;

float DbToLinear(float db) noexcept
{
    return std::pow(10.0f, db / 20.0f + 1e-12f);
}

struct PresetRow
{
    double threshold;
    double ratio;
    double attack;
    double release;
    double postgain;
    int clip;
};

// Values given as single-precision numbers are passed on widened to double.
const PresetRow kMasterPresets[] = {
    {static_cast<double>(-0.01f), 50, 5, 25, 0, 2}, // 1 "Soft"
    {static_cast<double>(-0.01f), 50, 2, 10, 0, 2}, // 2 "Hard"
};

const PresetRow kTrackPresets[] = {
    {-6, 3, 30, 185, 0, 1},                                                   // 1 "Working Joe"
    {0, 48.25, static_cast<double>(466.85f), 5000, 0, 1},                     // 2 "Normalizer"
    {6, 1, static_cast<double>(29.92f), static_cast<double>(42.69f), 0, 1}, // 3 "Hot Tubes"
    {static_cast<double>(-0.6f), static_cast<double>(36.4f), static_cast<double>(27.05f),
     static_cast<double>(200.29f), 0, 1}, // 4 "Sustainer"
};
} // namespace

//==============================================================================
void Sustainer::Ramp::Set(float value) noexcept
{
    if (value == target)
        return;
    target = value;
    remaining = length;
    if (length < 1)
        current = value;
    else
        step = (value - current) / static_cast<float>(length);
}

void Sustainer::Ramp::Restart(std::int32_t newLength) noexcept
{
    length = newLength;
    current = target;
    remaining = 0;
}

float Sustainer::Ramp::Advance() noexcept
{
    if (remaining > 0)
    {
        --remaining;
        current += step;
        return current;
    }
    return target;
}

//==============================================================================
const std::vector<std::string>& Sustainer::GetPresetList(bool master)
{
    static const std::vector<std::string> masterNames = {"Off", "Soft", "Hard"};
    static const std::vector<std::string> trackNames = {"Off", "Working Joe", "Normalizer", "Hot Tubes", "Sustainer"};
    return master ? masterNames : trackNames;
}

Sustainer::Sustainer(ParamSource type) : DSPBlock(type), m_master(type == ParamSource::Limiter)
{
    m_format.m_sampleRate = 44100.0;
    m_format.m_blockSize = 441;
    SetCurrentPresetName("Off");

    m_active = CreateParameter<ProcessorParameterBool>(kIdActive, {"Sustainer Active", 0, 1, 0, 1});
    m_pregain = CreateParameter<ProcessorParameterDouble>(kIdPregain, {"Sustainer Pregain", 0, 48, 0, 0});
    m_thresholdParam = CreateParameter<ProcessorParameterDouble>(kIdThreshold, {"Sustainer Threshold", -48, 6, 0, 0});
    m_ratio = CreateParameter<ProcessorParameterDouble>(kIdRatio, {"Sustainer Ratio", 1, 50, 2, 0});
    m_attack = CreateParameter<ProcessorParameterDouble>(kIdAttack, {"Sustainer Attack", 1, 2000, 30, 0});
    m_release = CreateParameter<ProcessorParameterDouble>(kIdRelease, {"Sustainer Release", 1, 5000, 130, 0});
    m_postgain = CreateParameter<ProcessorParameterDouble>(kIdPostgain, {"Sustainer Postgain", -24, 24, 0, 0});
    // The meter is an output: the block writes it and does not listen to it.
    m_attenuation = CreateParameter<SustainerMeterParameter>(kIdAttenuation, {"Sustainer Attenuation", -32, 0, 0, 0},
                                                             false);
    m_clip = CreateParameter<ProcessorParameterInt>(kIdClip, {"Sustainer Clip", 1, 2, m_master ? 2.0 : 1.0, 1});

    // Gain state comes from the reset that is pending from construction on;
    // the work buffers are sized here, for the construction format.
    SizeWorkBuffers();
}

Sustainer::~Sustainer() = default;

std::int32_t Sustainer::RampLength() const noexcept
{
    return static_cast<std::int32_t>(std::floor(0.02 * m_format.m_sampleRate));
}

void Sustainer::SizeWorkBuffers()
{
    int length = std::max({m_format.m_blockSize, m_longestBuffer.load(), kGroupSize});
    length = std::min(length, kMaxWorkBufferLength);
    length = (length + kGroupSize - 1) / kGroupSize * kGroupSize;
    m_detector.setSize(kNumChannels, length);
    m_groupGains.setSize(kNumChannels, length);
    m_detector.clear();
    m_groupGains.clear();
}

void Sustainer::CalcClipPos()
{
    m_clipPosition = kClipPosition;
}

void Sustainer::parameterChanged(UPID upid, double value)
{
    if (upid.m_source != m_blockType)
        return;

    const float v = static_cast<float>(value);
    const float rate = static_cast<float>(m_format.m_sampleRate);
    switch (upid.m_id)
    {
    case kIdPregain:
    {
        const std::int32_t length = RampLength();
        m_ramps[kRampQuietGain].Restart(length);
        m_ramps[kRampQuietGain].Set(DbToLinear(0.5f * v));
        m_ramps[kRampCompensation].Restart(length);
        m_ramps[kRampCompensation].Set(DbToLinear(-0.5f * v));
        break;
    }
    case kIdThreshold:
        m_ramps[kRampThreshold].Set(DbToLinear(v));
        CalcClipPos();
        break;
    case kIdRatio:
        m_ramps[kRampInverseRatio].Set(1.0f / v);
        CalcClipPos();
        break;
    case kIdAttack:
        // The gain can fall by 10 dB per attack time.
        m_attackCoefficient = std::pow(0.316227f, 1.0f / (rate * 0.0625f * v * 0.001f));
        break;
    case kIdRelease:
        // The gain can rise by 10 dB per release time.
        m_releaseCoefficient = std::pow(3.16227f, 1.0f / (rate * 0.0625f * v * 0.001f));
        break;
    case kIdPostgain:
        m_ramps[kRampOutputGain].Set(DbToLinear(v));
        break;
    default:
        break; // "Active", the meter and "Clip" are read where they are used
    }
}

Result Sustainer::Reset()
{
    ApplyReset();
    m_resetPending.store(false);
    return Ok;
}

void Sustainer::ApplyReset()
{
    // Every parameter's audio-side value, in list order.
    parameterChanged(m_active->getUPID(), m_active->getInternalValue() ? 1.0 : 0.0);
    parameterChanged(m_pregain->getUPID(), m_pregain->getInternalValue());
    parameterChanged(m_thresholdParam->getUPID(), m_thresholdParam->getInternalValue());
    parameterChanged(m_ratio->getUPID(), m_ratio->getInternalValue());
    parameterChanged(m_attack->getUPID(), m_attack->getInternalValue());
    parameterChanged(m_release->getUPID(), m_release->getInternalValue());
    parameterChanged(m_postgain->getUPID(), m_postgain->getInternalValue());
    parameterChanged(m_attenuation->getUPID(), m_attenuation->getInternalValue());
    parameterChanged(m_clip->getUPID(), static_cast<double>(m_clip->getInternalValue()));

    // Every ramp, and the value it drives, stands at its target at once.
    const std::int32_t length = RampLength();
    for (auto& ramp : m_ramps)
        ramp.Restart(length);
    m_quietGain = m_ramps[kRampQuietGain].current;
    m_meterCompensation = m_ramps[kRampCompensation].current;
    m_threshold = m_ramps[kRampThreshold].current;
    m_inverseRatio = m_ramps[kRampInverseRatio].current;
    m_outputGain = m_ramps[kRampOutputGain].current;

    m_currentGain = DbToLinear(static_cast<float>(m_pregain->getInternalValue()));

    // Cleared, not resized: the buffers are sized when the format is set.
    m_detector.clear();
    m_groupGains.clear();

    const float rate = static_cast<float>(m_format.m_sampleRate);
    m_gainFilter.InitBiquadQ(kBQLowpass, 0.0f, 25.0f, kGainFilterQ, rate);
    for (auto& clipper : m_clippers)
        clipper.Init(2.0f, rate);
}

Result Sustainer::SetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;

    if (format->m_sampleRate != m_format.m_sampleRate || format->m_blockSize != m_format.m_blockSize)
    {
        m_format = *format;
        SizeWorkBuffers();
        Reset();
    }
    WriteDeferredMessages();
    return Ok;
}

Result Sustainer::GetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    *format = m_format;
    return Ok;
}

const std::vector<std::string>* Sustainer::GetPresetNameList() const
{
    return &GetPresetList(m_master);
}

void Sustainer::ApplyPresetMode(int mode)
{
    SetMode(mode);
}

Result Sustainer::RestoreDefaultSettings()
{
    const Result result = setPreset(m_master ? "Soft" : "Off");
    if (result == Ok)
        m_pregain->setValue(1, true);
    return result;
}

void Sustainer::SetMode(int mode)
{
    if (mode <= 0)
    {
        // "Off": deactivate and start the next preset from clean state.
        m_resetPending.store(true);
        m_active->setValue(0, true);
        return;
    }

    m_active->setValue(1, true);
    const PresetRow* row = nullptr;
    if (m_master && mode <= static_cast<int>(std::size(kMasterPresets)))
        row = &kMasterPresets[mode - 1];
    else if (!m_master && mode <= static_cast<int>(std::size(kTrackPresets)))
        row = &kTrackPresets[mode - 1];
    if (row != nullptr)
    {
        // The preset's attenuation value (0) is not written: the meter is
        // the audio thread's alone.
        m_thresholdParam->setValue(row->threshold, true);
        m_ratio->setValue(row->ratio, true);
        m_attack->setValue(row->attack, true);
        m_release->setValue(row->release, true);
        m_postgain->setValue(row->postgain, true);
        m_clip->setValue(row->clip, true);
    }
    // The compensation ramp belongs to the audio thread: ask it to restart.
    m_compensationRestartPending.store(true);
}

void Sustainer::RestartCompensation(float pregainDb) noexcept
{
    Ramp& ramp = m_ramps[kRampCompensation];
    ramp.Restart(RampLength());
    ramp.Set(DbToLinear(-0.5f * pregainDb));
}

Result Sustainer::Render(Time const&, int& flags, juce::AudioBuffer<float>& buffer)
{
    // A reset asked for while this one runs is kept for the next render.
    // (Looked at before it is taken: the passes that find nothing asked,
    // nearly all, do no locked exchange.)
    const bool reset = m_resetPending.load(std::memory_order_relaxed) && m_resetPending.exchange(false);
    const bool restart =
        m_compensationRestartPending.load(std::memory_order_relaxed) && m_compensationRestartPending.exchange(false);
    const bool render = (flags & RenderAudio) != 0 && buffer.getNumSamples() >= 1 && m_active->getInternalValue();
    if (!reset && !restart && !render)
        return Ok;

    // Decaying filter and gain state must not fall into slow subnormal
    // arithmetic.
    juce::ScopedNoDenormals noDenormals;
    if (reset)
        ApplyReset();
    if (restart)
        RestartCompensation(static_cast<float>(m_pregain->getInternalValue()));
    if (render)
        ProcessChannelsInPlace(&buffer, buffer.getNumSamples());
    return Ok;
}

void Sustainer::ProcessChannelsInPlace(juce::AudioBuffer<float>* buffer, int numSamples)
{
    if (buffer == nullptr || numSamples < 1)
        return;

    const int totalChannels = buffer->getNumChannels();
    if (totalChannels > kNumChannels)
        m_log.Raise(kWarnTooManyChannels); // written later, off the audio thread
    const int channels = std::min(totalChannels, kNumChannels);
    if (channels < 1)
        return;

    const int capacity = m_detector.getNumSamples();
    if (capacity < 1)
        return;
    if (numSamples > capacity)
    {
        // No allocation here: longer buffers are processed in pieces of the
        // work buffers' length (a multiple of the group size, so the result
        // is the same), and the next format change sizes the buffers for
        // them.
        m_log.Raise(kWarnBuffersTooSmall);
        int longest = m_longestBuffer.load(std::memory_order_relaxed);
        while (numSamples > longest && !m_longestBuffer.compare_exchange_weak(longest, numSamples))
        {
        }
    }

    const bool clip = m_clip->getValue() > 1.5;
    const float inverseClip = 1.0f / m_clipPosition;
    for (int start = 0; start < numSamples; start += capacity)
    {
        const int count = std::min(capacity, numSamples - start);
        ProcessInternal(buffer, start, count);

        const float* curve = m_detector.getReadPointer(0);
        for (int c = 0; c < channels; ++c)
        {
            float* samples = buffer->getWritePointer(c, start);
            ModulateBufferbyBuffer(samples, curve, count);
            if (clip)
            {
                Softy& clipper = m_clippers[static_cast<std::size_t>(c)];
                for (int i = 0; i < count; ++i)
                    samples[i] = m_clipPosition * clipper.AdvanceSofty(samples[i] * inverseClip);
            }
            ModBuff(samples, m_outputGain, count);
        }
    }
}

void Sustainer::ProcessInternal(juce::AudioBuffer<float>* buffer, int startSample, int numSamples)
{
    const float g0 = m_currentGain;
    const int n = std::min(numSamples, m_detector.getNumSamples());
    const int channels = std::min(buffer->getNumChannels(), kNumChannels);
    if (n < 1 || channels < 1)
        return;

    // Detector: the louder of the two channels at each sample.
    float* detector = m_detector.getWritePointer(0);
    const float* first = buffer->getReadPointer(0, startSample);
    for (int i = 0; i < n; ++i)
        detector[i] = std::abs(first[i]);
    for (int c = 1; c < channels; ++c)
        mixPeakABS(detector, buffer->getReadPointer(c, startSample), n);

    // Gain servo, once per group of 16 samples.
    float* groupGains = m_groupGains.getWritePointer(0);
    float e = g0;
    int groups = 0;
    for (int s = 0; s < n; s += kGroupSize, ++groups)
    {
        const int m = std::min(kGroupSize, n - s);
        float peak = 0.0f;
        for (int j = 0; j < m; ++j)
            peak = std::max(peak, detector[s + j]);

        const float target = (m_threshold > e * peak) ? m_quietGain : (peak - m_threshold) * m_inverseRatio;
        e *= (e > target) ? m_attackCoefficient : m_releaseCoefficient;
        groupGains[groups] = e;

        // The new ramp values apply from the next group.
        m_threshold = m_ramps[kRampThreshold].Advance();
        m_quietGain = m_ramps[kRampQuietGain].Advance();
        m_inverseRatio = m_ramps[kRampInverseRatio].Advance();
        m_meterCompensation = m_ramps[kRampCompensation].Advance();
        m_outputGain = m_ramps[kRampOutputGain].Advance();
    }

    // Meter: gain reduction against the quiet gain, -32 ... 0 dB.
    const float meter = m_meterCompensation * e;
    double meterDb = 0.0;
    if (!(meter >= m_meterFloor)) // also NaN
        meterDb = -32.0;
    else if (meter < 1.0f)
        meterDb = 20.0 * std::log10(static_cast<double>(meter));
    m_attenuation->SetMeterValue(meterDb);

    // Gain curve over channel 0 of the detector buffer: each group's gain
    // approached linearly from the previous one, then smoothed.
    float previous = g0;
    for (int k = 0; k < groups; ++k)
    {
        const float gain = groupGains[k];
        const float step = (gain - previous) * 0.0625f;
        const int offset = k * kGroupSize;
        const int m = std::min(kGroupSize, n - offset);
        float u = previous;
        for (int j = 0; j < m; ++j)
        {
            detector[offset + j] = m_gainFilter.ProcessSample(u);
            u += step;
        }
        previous = gain;
    }

    m_currentGain = e;
}

void Sustainer::WriteDeferredMessages()
{
    const std::uint32_t bits = m_log.TakeNew();
    if ((bits & kWarnBuffersTooSmall) != 0)
        dbg_message(std::string(kBuffersTooSmallMessage));
    if ((bits & kWarnTooManyChannels) != 0)
        dbg_message(std::string(kTooManyChannelsMessage));
}

bool Sustainer::notifyParamUIListeners()
{
    const bool delivered = DSPBlock::notifyParamUIListeners();
    WriteDeferredMessages();
    return delivered;
}
} // namespace td
