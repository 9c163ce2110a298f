/*
 * Wraps juce::Reverb as an effect block. parameterChanged turns wet level, room size and room echo
 * into the reverb's settings, and SetMode writes preset values through those same parameters.
 * Render hands the buffer to the reverb. Construction and every preset raise m_resetPending, and
 * the next active render consumes it, clearing the reverb's delay lines on the audio thread.
 * SetAudioFormat passes the rate on without storing it, so the stored format stays the
 * construction one.
 */
#include "DSP/FbxReverb.h"

#include <algorithm>

namespace td
{
const std::vector<std::string>& FbxReverb::GetPresetList()
{
    static const std::vector<std::string> names = {"Off", "Hall", "Plate", "Room"};
    return names;
}

FbxReverb::FbxReverb() : DSPBlock(ParamSource::Reverb)
{
    m_format.m_sampleRate = 44100.0;
    m_format.m_blockSize = 441;
    m_format.m_inputChannels.clear();
    m_format.m_outputChannels.clear();

    // JUCE's default settings are the starting point; parameterChanged then overwrites fields one
    // at a time.
    m_reverb.setParameters(juce::Reverb::Parameters());
    m_reverb.setSampleRate(44100.0);
    SetCurrentPresetName("Off");

    m_active = CreateParameter<ProcessorParameterBool>(kIdActive, {"Reverb Active", 0, 1, 0, 1});
    m_dry = CreateParameter<ProcessorParameterDouble>(kIdDry, {"Dry", -64, 0, 0, 0});
    m_wet = CreateParameter<ProcessorParameterDouble>(kIdWet, {"Wet", -64, 12, 0, 0});
    m_lowFreq = CreateParameter<ProcessorParameterDouble>(kIdLowFreq, {"Low Freq", 30, 800, 120, 0});
    m_highFreq = CreateParameter<ProcessorParameterDouble>(kIdHighFreq, {"High Freq", 250, 5300, 1000, 0});
    m_roomSize = CreateParameter<ProcessorParameterDouble>(kIdRoomSize, {"Room Size", 0, 1, 0.5, 0});
    m_roomEcho = CreateParameter<ProcessorParameterDouble>(kIdRoomEcho, {"Room Echo", 0, 1, 0.5, 0});

    // Replays each default through parameterChanged, so the wet level starts from 0 dB and room
    // size and damping from 0.5 before any preset.
    for (auto* parameter : m_parameters)
        parameterChanged(parameter->getUPID(), parameter->getValue());
}

FbxReverb::~FbxReverb() = default;

Result FbxReverb::Reset()
{
    m_reverb.reset();
    m_resetPending.store(false);
    return Ok;
}

Result FbxReverb::SetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    // A zero, negative or NaN rate fails this test, and the reverb keeps its last rate.
    if (format->m_sampleRate > 0.0)
        m_reverb.setSampleRate(format->m_sampleRate);
    return Ok;
}

Result FbxReverb::GetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    *format = m_format;
    return Ok;
}

const std::vector<std::string>* FbxReverb::GetPresetNameList() const
{
    return &GetPresetList();
}

void FbxReverb::ApplyPresetMode(int mode)
{
    SetMode(mode);
}

Result FbxReverb::RestoreDefaultSettings()
{
    m_wet->setValue(0.5, true);
    return setPreset("Off");
}

void FbxReverb::SetMode(int mode)
{
    // "Off" lowers the active flag and schedules a reset, leaving the room settings as they were.
    if (mode <= 0)
    {
        m_active->setValue(0, true);
        m_resetPending.store(true);
        return;
    }

    double roomSize = 0.0;
    double roomEcho = 0.0;
    switch (mode)
    {
    case 1: // "Hall"
        roomSize = 0.8;
        roomEcho = 0.25;
        break;
    case 2: // "Plate"
        roomSize = 0.4;
        roomEcho = 0.95;
        break;
    case 3: // "Room"
        roomSize = 0.1;
        roomEcho = 0.1;
        break;
    // Numbers above 3 return before anything changes.
    default:
        return;
    }
    // Each preset schedules a reset, so the previous tail is cleared by the next active render.
    m_resetPending.store(true);
    m_roomSize->setValue(roomSize, true);
    m_roomEcho->setValue(roomEcho, true);
    m_active->setValue(1, true);
}

void FbxReverb::parameterChanged(UPID upid, double value)
{
    if (upid.m_source != m_blockType)
        return;

    // Room size, damping and wet level carry over; dry level, width and
    // freeze are fixed.
    juce::Reverb::Parameters settings = m_reverb.getParameters();
    settings.dryLevel = kDryLevel;
    settings.width = kWidth;
    settings.freezeMode = kFreezeMode;
    switch (upid.m_id)
    {
    case kIdWet:
        // Wet runs from -64 to 12 and maps linearly onto 0 ... 1. For example, 0 dB gives 64/76 =
        // 0.842, and RestoreDefaultSettings' 0.5 gives 0.849.
        settings.wetLevel = static_cast<float>((value + 64.0) / 76.0);
        break;
    case kIdRoomSize:
        settings.roomSize = static_cast<float>(value);
        break;
    case kIdRoomEcho:
        // Room echo is the inverse of damping: the Plate preset's 0.95 gives damping 0.05, and
        // Room's 0.1 gives 0.9.
        settings.damping = static_cast<float>(1.0 - value);
        break;
    default:
        break; // "Dry", "Low Freq" and "High Freq" are held but not used
    }
    m_reverb.setParameters(settings);
}

Result FbxReverb::Render(Time const&, int& flags, juce::AudioBuffer<float>& buffer)
{
    // Only RenderAudio is tested, so a pass also flagged silent is still processed. A pending
    // reset waits until the block is active.
    if ((flags & RenderAudio) == 0 || !m_active->getInternalValue())
        return Ok;

    juce::ScopedNoDenormals noDenormals;
    if (m_resetPending.load(std::memory_order_relaxed) && m_resetPending.exchange(false))
        m_reverb.reset();

    const int numSamples = buffer.getNumSamples();
    // A buffer with no channels is left untouched; with more than two channels, only 0 and 1 are
    // processed.
    if (buffer.getNumChannels() == 1)
        m_reverb.processMono(buffer.getWritePointer(0), numSamples);
    else if (buffer.getNumChannels() >= 2)
        m_reverb.processStereo(buffer.getWritePointer(0), buffer.getWritePointer(1), numSamples);
    return Ok;
}
} // namespace td
