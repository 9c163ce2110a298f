/*
 * Implements the distortion block's two signal paths and the parameter handling that feeds them.
 * parameterChanged rebuilds the shaper table and fuzz gain from gain and asymmetry, sets the tone
 * shelf and fuzz bands from filtering, or copies the mode into m_mode; Render reads that state on
 * the audio thread. Presets go through SetMode on the message thread, which writes parameters and
 * raises m_resetPending, an atomic that the next Render consumes to clear the fuzz. The
 * overdrive's one-pole and low-pass coefficients are fixed for 44100 Hz at construction, while
 * later shelves follow the stored format's rate.
 */
#include "DSP/FbxDist.h"

#include "DSP/DSPUtilities.h"

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
// Carries drive and asymmetry through the table builder's void* context, so a plain function
// pointer can reach them.
struct ShaperContext
{
    float drive;
    float asymmetry;
};

// Adapter with the signature InitCustomWaveTable takes: it casts the context back and evaluates
// ShaperCurve.
float ShaperTableCurve(void* context, float x)
{
    const auto* c = static_cast<const ShaperContext*>(context);
    return FbxDist::ShaperCurve(x, c->drive, c->asymmetry);
}
} // namespace

const std::vector<std::string>& FbxDist::GetPresetList()
{
    static const std::vector<std::string> names = {"Off", "Overdrive", "Fuzz"};
    return names;
}

// Example: drive 1.585, asymmetry 1.8 and x = -0.5 give y = -0.793 / 1.8 = -0.440 and 2/pi *
// atan(-0.440) = -0.264. Positive inputs skip the division, so the curve is steeper above zero
// than below.
float FbxDist::ShaperCurve(float x, float drive, float asymmetry) noexcept
{
    float y = drive * x;
    if (y < 0.0f)
        y /= asymmetry;
    return 0.6366197466850281f * std::atan(y);
}

FbxDist::FbxDist() : DSPBlock(ParamSource::Distortion)
{
    m_format.m_sampleRate = 44100.0;
    m_format.m_blockSize = 441;
    SetCurrentPresetName("Off");

    // One coefficient, computed at kOverdriveRate, serves both the split and the output one-pole
    // of every channel; nothing later recomputes it.
    OnePole onePole;
    setOnePoleFrq(&onePole, kSplitHz, kOverdriveRate);
    for (auto& record : m_channels)
    {
        record.splitState = 0.0f;
        record.outputState = 0.0f;
        record.splitCoefficient = onePole.m_coefficient;
        record.outputCoefficient = onePole.m_coefficient;
        record.lowpass.InitLowpassWidth(kLowpassHz, kLowpassWidth, kOverdriveRate);
        record.highShelf.InitHighshelfQ(0.0f, kShelfHz, kShelfQ, kOverdriveRate);
    }

    m_active = CreateParameter<ProcessorParameterBool>(kIdActive, {"Distortion Active", 0, 1, 0, 0});
    m_gain = CreateParameter<ProcessorParameterDouble>(kIdGain, {"Distortion Gain", 0, 11, 1, 0});
    m_filtering = CreateParameter<ProcessorParameterDouble>(kIdFiltering, {"Distortion Filtering", 0, 1, 0.5, 0});
    m_asymmetry = CreateParameter<ProcessorParameterDouble>(kIdAsymmetry, {"Distortion Asymmetry", 0, 1, 0.2, 0});
    m_modeParam = CreateParameter<ProcessorParameterInt>(kIdMode, {"Distortion Mode", 0, 1, 0, 1});

    // Replays every parameter's default through parameterChanged, so the shaper table, tone and
    // mode exist before the first render; gain and asymmetry each trigger a full RebuildShaper.
    for (auto* parameter : m_parameters)
        parameterChanged(parameter->getUPID(), parameter->getValue());
}

FbxDist::~FbxDist() = default;

Result FbxDist::Reset()
{
    m_resetPending.store(false);
    return Ok;
}

Result FbxDist::SetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    m_format = *format;
    m_channelCount = format->GetNumOutputChannels();
    // SetTone reads m_format, so shelves set after this call use the new rate, while the one-poles
    // and low-pass stay at 44100 Hz.
    m_fuzz.SetSampleRate(static_cast<float>(format->m_sampleRate));
    return Ok;
}

const std::vector<std::string>* FbxDist::GetPresetNameList() const
{
    return &GetPresetList();
}

void FbxDist::ApplyPresetMode(int mode)
{
    SetMode(mode);
}

Result FbxDist::RestoreDefaultSettings()
{
    m_gain->setValue(1, true);
    return setPreset("Off");
}

Result FbxDist::SetMode(int mode)
{
    // Preset numbers are not m_mode values: preset 1 writes kModeOverdrive (0) and preset 2 writes
    // kModeFuzz (1). Numbers above 2 change nothing, and "Off" only lowers the active flag,
    // keeping the last mode.
    if (mode <= 0)
    {
        m_active->setValue(0, true);
        m_resetPending.store(true);
    }
    else if (mode == 1)
    {
        m_resetPending.store(true);
        m_modeParam->setValueInt(kModeOverdrive, true);
        m_active->setValue(1, true);
    }
    else if (mode == 2)
    {
        m_resetPending.store(true);
        m_modeParam->setValueInt(kModeFuzz, true);
        m_active->setValue(1, true);
    }
    return Ok;
}

void FbxDist::RebuildShaper()
{
    // 0 to 44 dB of drive; the negative half's drive divided by 1 to 5.
    const float gain = static_cast<float>(m_gain->getInternalValue());
    ShaperContext context;
    // Examples: the default gain 1 gives 4 dB, a drive of 10^0.2 = 1.585; gain 11 gives 10^2.2 =
    // 158.5. The default asymmetry 0.2 gives a divisor of 1.8.
    context.drive = std::pow(10.0f, gain / 11.0f * 44.0f / 20.0f + 1e-6f);
    context.asymmetry = 1.0f + 4.0f * static_cast<float>(m_asymmetry->getInternalValue());
    m_shaper.InitCustomWaveTable(&context, &ShaperTableCurve);
    m_shaper.NormalizeWavetable();
    // The fuzz gain follows the same 0 ... 11 control scaled to 0 ... 48; the default 1 gives
    // about 4.36.
    m_fuzz.SetGain(gain * 48.0f / 11.0f);
}

void FbxDist::SetTone(float filtering)
{
    // A shelf of -6 ... +6 dB at 3200 Hz, at the stored rate; filter states
    // stay. Both channel records follow, whatever the format's channel count.
    Biquad shelf;
    shelf.InitHighshelfQ(12.0f * filtering - 6.0f, kShelfHz, kShelfQ, static_cast<float>(m_format.m_sampleRate));
    for (auto& record : m_channels)
        record.highShelf.Copy(&shelf);

    // The fuzz bands run from 80/160/320 Hz at 0 to 160/320/640 Hz at 0.5, then up to 320/640/1280
    // Hz at 1. Both branches give 160/320/640 at 0.5, so there is no jump at the midpoint.
    if (filtering <= 0.5f)
    {
        const float w = 2.0f * filtering;
        m_fuzz.SetBass(w * 80.0f + 80.0f);
        m_fuzz.SetMid(w * 160.0f + 160.0f);
        m_fuzz.SetTreble(w * 320.0f + 320.0f);
    }
    else
    {
        const float w = 2.0f * (filtering - 0.5f);
        m_fuzz.SetBass(w * 160.0f + 160.0f);
        m_fuzz.SetMid(w * 320.0f + 320.0f);
        m_fuzz.SetTreble(w * 640.0f + 640.0f);
    }
}

void FbxDist::parameterChanged(UPID upid, double value)
{
    // Changes from other blocks arrive here too; only this block's source is handled.
    if (upid.m_source != m_blockType)
        return;

    switch (upid.m_id)
    {
    case kIdGain:
    case kIdAsymmetry:
        RebuildShaper();
        break;
    case kIdFiltering:
        SetTone(static_cast<float>(value));
        break;
    case kIdMode:
        // m_mode takes the parameter value as it is: 0 is overdrive and 1 is fuzz.
        m_mode = m_modeParam->getInternalValue();
        break;
    default:
        break; // "Distortion Active" is read by Render
    }
}

Result FbxDist::Render(Time const&, int& flags, juce::AudioBuffer<float>& buffer)
{
    // The relaxed load keeps the usual case to a plain read, and exchange lets only one render
    // serve each request. This runs before the flags check, so a pending reset is served even on
    // silent or inactive passes.
    if (m_resetPending.load(std::memory_order_relaxed) && m_resetPending.exchange(false))
        m_fuzz.Reset();

    // Goes on only when RenderAudio is set and RenderSilent is clear.
    if ((flags & (RenderAudio | RenderSilent)) != RenderAudio || !m_active->getInternalValue())
        return Ok;

    // Decaying filter state must not fall into slow subnormal arithmetic.
    juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    if (m_mode == kModeFuzz)
    {
        m_fuzz.Process(&buffer, numSamples);
        return Ok;
    }
    // Any other mode value leaves the buffer as it is.
    if (m_mode != kModeOverdrive)
        return Ok;

    // Only the first kNumChannels channels have state; any higher channels are left as they are.
    const int channels = std::min(buffer.getNumChannels(), kNumChannels);
    for (int c = 0; c < channels; ++c)
    {
        ChannelRecord& record = m_channels[static_cast<std::size_t>(c)];
        float* samples = buffer.getWritePointer(c);
        const float k1 = record.splitCoefficient;
        const float k2 = record.outputCoefficient;
        float s1 = record.splitState;
        float s2 = record.outputState;
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = samples[i];
            // s1 is a one-pole low-pass of the input, so x - s1 is the part above the split
            // frequency.
            s1 += k1 * (x - s1);
            // The upper part can exceed the table's range on full-scale
            // transients: clamp it (a NaN becomes the lower end) so that the
            // lookup never wraps round the table.
            float h = x - s1;
            h = h > kShaperMin ? (h < kShaperMax ? h : kShaperMax) : kShaperMin;
            float shaped = 0.0f;
            m_shaper.AdvanceWaveTableClipped(&h, &shaped);
            // The shaped upper part is averaged with the unsplit input, clamped to ±1 and then
            // smoothed by the output one-pole.
            float y = (x + shaped) * 0.5f;
            y = y > -1.0f ? (y < 1.0f ? y : 1.0f) : -1.0f; // a NaN becomes -1
            s2 += k2 * (y - s2);
            samples[i] = s2;
        }
        // The states go back into the record, so the next block carries on from where this one
        // stopped.
        record.splitState = s1;
        record.outputState = s2;
        // The shelf and the low-pass run over the whole block after the per-sample loop.
        record.highShelf.ApplyBQ(samples, numSamples);
        record.lowpass.ApplyBQ(samples, numSamples);
    }
    return Ok;
}
} // namespace td
