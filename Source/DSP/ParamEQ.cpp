/*
 * Implements a multi-band parametric equaliser. Band settings live in parameters, are mirrored
 * into per-band records, and reach the filters through coefficient smoothers. parameterChanged
 * updates a record, computes that band's biquad at the applied rate and primes its smoother;
 * SetAudioFormat recomputes every band when the rate changes. Render advances all smoothers once
 * per block. Then, channel by channel, it runs each non-bypassed band on that channel's saved
 * filter state and applies the smoothed output gain. Presets, applied through SetMode, only write
 * parameter values.
 */
#include "DSP/ParamEQ.h"

#include "DSP/DSPUtilities.h"

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
constexpr float kConstructionRate = 44100.0f;
// A full change of band coefficients glides over this time at the
// construction rate; the length in samples stays when the rate changes.
constexpr float kBandRampSeconds = 0.125f;
// The output gain moves this many seconds (at the construction rate) per
// unit of linear gain.
constexpr float kOutputRampSeconds = 0.5f;

// Filter types whose effect depends on the band gain: low shelf, high shelf
// and peak.
constexpr std::array<bool, 8> kGainTypes = {false, false, true, true, true, false, false, false};

// Examples: -3 dB gives 10^-0.15 = 0.708, and +6 dB gives about 1.995.
float DbToLinear(float db) noexcept
{
    return std::pow(10.0f, db / 20.0f + 1e-12f);
}
} // namespace

const std::vector<std::string>& ParamEQ::GetPresetList()
{
    static const std::vector<std::string> names = {"Off",           "Jazz Guitar", "Scooped",
                                                   "Bright and Loud", "Bass Tilt", "Airy Vocals"};
    return names;
}

ParamEQ::ParamEQ() : DSPBlock(ParamSource::EQ)
{
    m_format.m_sampleRate = kConstructionRate;
    m_format.m_blockSize = 441;
    m_format.m_inputChannels.clear();
    m_format.m_outputChannels.clear();
    SetCurrentPresetName("Off");

    // Each smoother is bound to its band's filter here, once, with a ramp length fixed by the
    // construction rate.
    for (int b = 0; b < kNumBands; ++b)
        m_smoothers[static_cast<std::size_t>(b)].InitBQSmoother(&m_filters[static_cast<std::size_t>(b)],
                                                                kBandRampSeconds, kConstructionRate);

    // The output smoother writes into m_outputGain, which procInPlace reads as the current linear
    // gain.
    m_outputSmoother.InitSmootherPtr(&m_outputGain, kOutputRampSeconds, kConstructionRate);
    m_outputGain = 1.0f;
    m_outputGainDb = 0.0f;

    m_active = CreateParameter<ProcessorParameterBool>(kIdActive, {"Active", 0, 1, 0, 1});
    m_postgain = CreateParameter<ProcessorParameterDouble>(kIdPostgain, {"Postgain", -36, 36, 0, 0});
    for (int b = 0; b < kNumBands; ++b)
    {
        const auto i = static_cast<std::size_t>(b);
        const std::string n = std::to_string(b);
        // Each kind of band parameter shares one id across bands, told apart by the band index
        // passed last. The band number is appended to the name, as in "Gain2".
        m_type[i] = CreateParameter<ProcessorParameterInt>(kIdType, {"Type" + n, 0, 8, 4, 1}, true, b);
        m_gain[i] = CreateParameter<ProcessorParameterDouble>(kIdGain, {"Gain" + n, -36, 36, 0, 0}, true, b);
        m_q[i] = CreateParameter<ProcessorParameterDouble>(kIdQ, {"Q" + n, kMinimumQ, 100, kDefaultQ, 0}, true, b);
        m_freq[i] = CreateParameter<ProcessorParameterDouble>(kIdFreq, {"Freq" + n, 20, 20000, 800, 0}, true, b);
    }

    // Every parameter's value, in creation order, then every band set at once.
    for (auto* parameter : m_parameters)
        parameterChanged(parameter->getUPID(), parameter->getValue());
    for (int b = 0; b < kNumBands; ++b)
    {
        Biquad next;
        ComputeBand(b, next);
        m_smoothers[static_cast<std::size_t>(b)].SetBQSmoother(&next);
    }
}

ParamEQ::~ParamEQ() = default;

void ParamEQ::ComputeBand(int band, Biquad& out) const noexcept
{
    const Band& record = m_bands[static_cast<std::size_t>(band)];
    // The frequency is capped at kMaxFrequencyRatio times the applied rate, so a band at 20000 Hz
    // is pulled down when the rate is low.
    const float frequency = std::min(record.frequency, kMaxFrequencyRatio * m_appliedRate);
    out.InitBiquadQ(record.type, record.gainDb, frequency, record.q, m_appliedRate);
}

bool ParamEQ::IsBandBypassed(int band) const noexcept
{
    const Band& record = m_bands[static_cast<std::size_t>(band)];
    const int type = static_cast<int>(record.type);
    // Types without a filter formula pass the signal unchanged: skip them.
    if (type < 0 || type >= static_cast<int>(kGainTypes.size()))
        return true;
    // Only low shelf, high shelf and peak can be bypassed by gain, when |gain| is below
    // kBypassGainDb. Every other type in range always runs.
    return kGainTypes[static_cast<std::size_t>(type)] && std::abs(record.gainDb) < kBypassGainDb;
}

Result ParamEQ::SetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;

    // The format is stored even when the rate is rejected or unchanged, so GetAudioFormat and
    // SetMode's "Scooped" limit see it.
    m_format = *format;
    const double rate = format->m_sampleRate;
    // The negated test also rejects NaN. An unchanged rate leaves the filters and smoothers as
    // they are.
    if (!(rate > 0.0) || rate == static_cast<double>(m_appliedRate))
        return Ok;

    // ComputeBand uses m_appliedRate, so every band is recomputed; the smoothers keep their ramp
    // lengths.
    m_appliedRate = static_cast<float>(rate);
    for (int b = 0; b < kNumBands; ++b)
    {
        Biquad next;
        ComputeBand(b, next);
        m_smoothers[static_cast<std::size_t>(b)].SetBQSmoother(&next);
    }
    return Ok;
}

Result ParamEQ::GetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    *format = m_format;
    return Ok;
}

const std::vector<std::string>* ParamEQ::GetPresetNameList() const
{
    return &GetPresetList();
}

void ParamEQ::ApplyPresetMode(int mode)
{
    SetMode(mode);
}

// The equaliser ignores names it does not know.
Result ParamEQ::UnknownPresetResult() const
{
    return Ok;
}

Result ParamEQ::RestoreDefaultSettings()
{
    // "Off" only lowers Active, so band and output values stay as they were.
    return setPreset("Off");
}

void ParamEQ::SetParam(ProcessorParameterBase* parameter, double value)
{
    parameter->setValue(value, true);
}

void ParamEQ::SetMode(int mode)
{
    // Band values per preset: type (or -1 to keep it), frequency (or a
    // negative value to keep it), gain, Q.
    struct BandValues
    {
        int type;
        double frequency;
        double gain;
        double q;
    };

    // "Off" only lowers Active; numbers above 5 change nothing.
    if (mode <= 0)
    {
        SetParam(m_active, 0);
        return;
    }
    if (mode > 5)
        return;

    const double q = kDefaultQ;
    // "Scooped" keeps its low-pass below the running rate's Nyquist.
    const double scoopedTop = std::min(17640.0, 0.4000000059604645 * m_format.m_sampleRate);
    double postgain = 0.0;
    // Rows 0 to 2 are for bands 0 to 2, with fields in BandValues order.
    std::array<BandValues, 3> bands {};
    switch (mode)
    {
    case 1: // "Jazz Guitar"
        bands = {{{4, 92, 2.17, q}, {4, 283.44, 4.59, 0.43840619683265686}, {0, 5000, 2.17, 1.1667261689901351}}};
        break;
    case 2: // "Scooped"
        bands = {{{1, 31.11, 0, q}, {4, 600, -6, q}, {0, scoopedTop, 2.17, 1.7960511934757233}}};
        break;
    case 3: // "Bright and Loud"
        postgain = -3.0;
        bands = {{{4, 3000, 6, q}, {4, 600, -6, q}, {3, 5000, 6, q}}};
        break;
    case 4: // "Bass Tilt": band 2 keeps its type and frequency
        bands = {{{2, 100, 3, 0.24041630148887635}, {3, 4000, -3, 0.26162950456142425}, {-1, -1, 0, q}}};
        break;
    case 5: // "Airy Vocals"
        bands = {{{3, 5400, 5.3, q}, {1, 226, 0, q}, {4, 937, -5.75, q}}};
        break;
    default:
        return;
    }

    // Active is raised and postgain is written before the bands. Postgain is 0 dB except for
    // "Bright and Loud" at -3 dB.
    SetParam(m_active, 1);
    SetParam(m_postgain, postgain);
    for (std::size_t b = 0; b < bands.size(); ++b)
    {
        const BandValues& v = bands[b];
        // The -1 type and the negative frequency skip only those two writes, which only "Bass
        // Tilt"'s band 2 does. Gain and Q are always written.
        if (v.type >= 0)
            SetParam(m_type[b], v.type);
        if (v.frequency >= 0)
            SetParam(m_freq[b], v.frequency);
        SetParam(m_gain[b], v.gain);
        SetParam(m_q[b], v.q);
    }
    // No preset sets band 3's type or frequency.
    SetParam(m_gain[3], 0);
    SetParam(m_q[3], q);
}

void ParamEQ::parameterChanged(UPID upid, double value)
{
    if (upid.m_source != m_blockType)
        return;

    if (upid.m_id == kIdActive)
        return; // Render reads the parameter itself

    if (upid.m_id == kIdPostgain)
    {
        m_outputGainDb = static_cast<float>(value);
        // The target is linear: a postgain of -3 dB primes 0.708, and m_outputGain moves towards
        // it as procInPlace advances the smoother.
        m_outputSmoother.PrimeSmoother(DbToLinear(m_outputGainDb));
        return;
    }

    // Band parameters carry their band in m_index; indices outside the band range are dropped.
    if (upid.m_index < 0 || upid.m_index >= kNumBands)
        return;
    const auto i = static_cast<std::size_t>(upid.m_index);
    Band& band = m_bands[i];
    switch (upid.m_id)
    {
    case kIdType:
        // The double is truncated to int before the enum cast, so 4.0 becomes type 4.
        band.type = static_cast<BQType>(static_cast<int>(value));
        break;
    case kIdGain:
        band.gainDb = static_cast<float>(value);
        break;
    case kIdQ:
        band.q = static_cast<float>(value);
        break;
    case kIdFreq:
        band.frequency = static_cast<float>(value);
        break;
    default:
        return;
    }
    // Flags are cleared once served, so the loop below normally recomputes only the band that just
    // changed.
    m_needsUpdate[i] = true;

    for (int b = 0; b < kNumBands; ++b)
    {
        const auto k = static_cast<std::size_t>(b);
        if (!m_needsUpdate[k])
            continue;
        Biquad next;
        ComputeBand(b, next);
        // Priming gives the smoother a new target; the coefficients move later, as
        // AdvanceBQSmootherN runs in procInPlace.
        m_smoothers[k].PrimeBQSmoother(&next);
        m_needsUpdate[k] = false;
    }
}

Result ParamEQ::Render(Time const&, int& flags, juce::AudioBuffer<float>& buffer)
{
    if ((flags & RenderAudio) == 0 || !m_active->getInternalValue())
        return Ok;

    // Decaying filter state must not fall into slow subnormal arithmetic.
    juce::ScopedNoDenormals noDenormals;
    // The count is refreshed on each render, so procInPlace reads only as many pointers as the
    // buffer has.
    m_channelCount = buffer.getNumChannels();
    procInPlace(buffer.getArrayOfWritePointers(), buffer.getNumSamples());
    return Ok;
}

void ParamEQ::procInPlace(float* const* channels, int numSamples)
{
    if (channels == nullptr || numSamples < 1)
        return;

    // Gain and coefficient ramps move once per block.
    m_outputSmoother.AdvanceSmootherN(numSamples);
    for (auto& smoother : m_smoothers)
        smoother.AdvanceBQSmootherN(numSamples);

    const int n = numSamples;
    // Channels beyond kNumStateChannels have no saved state and pass without EQ or output gain.
    const int channelCount = std::min(m_channelCount, kNumStateChannels);
    for (int c = 0; c < channelCount; ++c)
    {
        float* samples = channels[c];
        if (samples == nullptr)
            continue;

        for (int b = 0; b < kNumBands; ++b)
        {
            // The saved state holds two floats per channel and band, laid out channel by channel,
            // then band by band.
            float* state = &m_savedState[static_cast<std::size_t>((c * kNumBands + b) * 2)];
            if (IsBandBypassed(b))
            {
                // A skipped band remembers the channel's last two samples.
                if (n >= 2)
                {
                    // state[0] takes the newest sample and state[1] the one before it.
                    state[0] = samples[n - 1];
                    state[1] = samples[n - 2];
                }
                else
                {
                    // A one-sample block shifts the old newest value down before storing the new
                    // one.
                    state[1] = state[0];
                    state[0] = samples[0];
                }
                continue;
            }

            Biquad& filter = m_filters[static_cast<std::size_t>(b)];
            // A single Biquad per band serves every channel. Its state is loaded from this
            // channel's slot before filtering and written back after, so the channels never share
            // history.
            filter.SetState(state[0], state[1]);
            filter.ApplyBQ(samples, n);
            state[0] = filter.GetW1();
            state[1] = filter.GetW2();
        }

        // The output gain is applied per channel after all bands, and skipped when it is exactly
        // unity.
        if (m_outputGain != 1.0f)
            modBuff(samples, m_outputGain, n);
    }
}
} // namespace td
