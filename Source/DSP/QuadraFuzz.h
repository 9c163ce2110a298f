#pragma once

// The fuzz engine of the distortion block. Each channel splits its input
// into three low bands and a remainder, hard-limits each band, passes each
// through a slew-limiting soft clipper, sums the bands and band-limits the
// sum between 80 Hz and 3400 Hz. It has no parameters of its own: the
// distortion block drives its gain and band frequencies.

#include "DSP/Biquad.h"
#include "DSP/SoftLimiter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace td
{
class QuadraFuzzChannel
{
public:
    static constexpr int kNumSlots = 4;
    // Q of every filter of the fuzz.
    static constexpr float kQ = 0.70710677f;
    // Each band is limited to this magnitude before its clipper.
    static constexpr float kBandLimit = 0.2f;
    // A band's clipper cutoff is its frequency divided by this.
    static constexpr float kClipperRatio = 5.0f;

    static constexpr float kBassHz = 160.0f;
    static constexpr float kMidHz = 320.0f;
    static constexpr float kTrebleHz = 640.0f;
    static constexpr float kOutputLowpassHz = 3400.0f;
    static constexpr float kOutputHighpassHz = 80.0f;

    explicit QuadraFuzzChannel(float rate = 44100.0f);

    // Recomputes every filter and clipper for the rate (bands back at 160,
    // 320 and 640 Hz) and clears all states.
    void SetSampleRate(float rate);

    // Clears the states of the five filters and four clippers.
    void Reset();

    // Retunes band slot 0, 1 or 2: low-pass at `frequency`, clipper cutoff
    // frequency / 5.
    void SetBand(int slot, float frequency);

    // Processes the samples in place with the input gain (linear).
    void Process(float* samples, float gain, int numSamples) noexcept;

    float GetSampleRate() const noexcept { return m_rate; }
    const Biquad& GetSlotFilter(int slot) const { return m_filters[static_cast<std::size_t>(slot)]; }
    const DeltaClipper& GetSlotClipper(int slot) const { return m_clippers[static_cast<std::size_t>(slot)]; }
    const Biquad& GetOutputHighpass() const noexcept { return m_outputHighpass; }

private:
    std::array<Biquad, kNumSlots> m_filters{};
    std::array<DeltaClipper, kNumSlots> m_clippers{};
    float m_rate = 44100.0f;
    Biquad m_outputHighpass;
};

class QuadraFuzz
{
public:
    // Channels the fuzz keeps state for; further channels pass untouched.
    static constexpr int kNumChannels = 2;

    QuadraFuzz();

    void SetSampleRate(float rate);
    void Reset();

    // Input gain in dB.
    void SetGain(float db);
    void SetBass(float frequency);
    void SetMid(float frequency);
    void SetTreble(float frequency);

    // Processes the first two channels of the buffer in place.
    void Process(juce::AudioBuffer<float>* buffer, int numSamples) noexcept;

    float GetGain() const noexcept { return m_gain; }
    const QuadraFuzzChannel& GetChannel(int channel) const { return m_channels[static_cast<std::size_t>(channel)]; }

private:
    void SetBand(int slot, float frequency);

    std::array<QuadraFuzzChannel, kNumChannels> m_channels;
    float m_gain = 1.0f;
};
} // namespace td
