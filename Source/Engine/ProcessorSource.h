#pragma once

// The base of the source nodes (clip player, recorder, metronome): no input
// pins, one output pin. Its own Process plays a full-scale 440 Hz test tone
// while the transport runs and silence otherwise; real sources replace it.

#include "Engine/Processor.h"

namespace td
{
class ProcessorSource : public Processor
{
public:
    static constexpr double kTestToneFrequency = 440.0;

    explicit ProcessorSource(IEngine* engine);

    // Restarts the test tone for the format's sample rate (phase 0), then the
    // processor's SetAudioFormat. A sample rate of 0 or below gives a tone
    // that does not advance (silence).
    Result SetAudioFormat(AudioFormat* format) override;
    // Audio pass only: silence while the transport is not running, else the
    // test tone on every channel; the render flags are left alone.
    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;

    double GetFrequency() const noexcept { return m_frequency; }
    double GetPhaseIncrement() const noexcept { return m_phaseIncrement; }
    double GetPhase() const noexcept { return m_phase; }

private:
    double m_frequency = kTestToneFrequency;
    double m_phaseIncrement = 0.0;
    double m_phase = 0.0;
};
} // namespace td
