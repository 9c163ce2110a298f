#include "Engine/IdeaSink.h"

namespace td
{
IdeaSink::IdeaSink(IEngine* engine, long long id)
    : Processor(2, 1),
      m_driver(engine),
      m_sinkId(id),
      m_masterGain(std::make_unique<ProcessorParameterDouble>(UPID{ParamSource::Processor, kMasterGainId, 0},
                                                              ParameterInfo{"Master Gain", 0.0, 1.0, 1.0, 0.0}))
{
    SetEngine(engine);
    SetID(id);
    AddProcessorParameter(m_masterGain.get());

    // Tracks on pin 0 through the equaliser and the reverb; the metronome on
    // pin 1 without effects; the limiter after the mix.
    AddDspBlockOfType(ParamSource::EQ, 0);
    AddDspBlockOfType(ParamSource::Reverb, 0);
    AddDspBlockOfType(ParamSource::Limiter, -1);

    // Output 0 feeds the render driver's input 0.
    Attach(&m_driver, 0, false, 0);
    m_driver.Attach(this, 0, true, 0);
}

IdeaSink::~IdeaSink()
{
    StopParameterNotifications();
    m_driver.Detach(this, 0, true, 0);
    Detach(&m_driver, 0, false, 0);
    m_masterGain.reset();
}

Result IdeaSink::Initialize()
{
    Processor::Initialize();
    m_driver.Initialize();
    return Ok;
}

Result IdeaSink::SetAudioFormat(AudioFormat* format)
{
    const Result r = Processor::SetAudioFormat(format);
    if (r != Ok || m_formattingDriver)
        return r;
    AudioFormat driver;
    m_driver.GetAudioFormat(&driver);
    if (driver.m_sampleRate == format->m_sampleRate && driver.m_blockSize == format->m_blockSize
        && driver.GetNumOutputChannels() == format->GetNumOutputChannels())
        return r;
    // The driver hands the format back up through its input, to this node.
    m_formattingDriver = true;
    m_driver.SetAudioFormat(format);
    m_formattingDriver = false;
    return r;
}

Result IdeaSink::Finalize()
{
    Processor::Finalize();
    m_driver.Finalize();
    return Ok;
}

Result IdeaSink::Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    Processor::Process(time, flags, buffer);
    // The gain acts once per part, in the audio pass: the buffer still holds
    // the mix during the finishing pass, which must not scale it again.
    if ((flags & RenderAudio) == 0 || (flags & RenderSilent) != 0)
        return Ok;
    ApplyNodeGain(buffer, static_cast<float>(m_masterGain->getInternalValue()));
    return Ok;
}

Result IdeaSink::RestoreDefaultSettings() { return GetChain().RestoreDefaultSettings(); }

Result IdeaSink::Persist(std::uint16_t schema, KPSPersistDDX& ddx)
{
    if (schema != 0)
        return Failed;
    // The body reports its own failures. A load answers Ok whatever the body
    // reported, so that the idea loads around a damaged master section; a
    // save that could not write is still a failed save.
    const Result body = Processor::Persist(schema, ddx);
    return ddx.IsLoading() ? Ok : body;
}
} // namespace td
