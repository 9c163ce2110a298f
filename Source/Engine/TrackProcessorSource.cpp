#include "Engine/TrackProcessorSource.h"

#include "Engine/AudioRecorderSource.h"

#include <cmath>

namespace td
{
namespace
{
// The gain rule of the audio nodes, for one channel: exactly 1 leaves it,
// exactly 0 clears it, anything else multiplies it.
void ApplyChannelGain(juce::AudioBuffer<float>& buffer, int channel, float gain)
{
    if (gain == 1.0f)
        return;
    if (gain == 0.0f)
        buffer.clear(channel, 0, buffer.getNumSamples());
    else
        buffer.applyGain(channel, 0, buffer.getNumSamples(), gain);
}
} // namespace

Result RecorderFeed::Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    AudioRecorderSource* recorder = m_recorder.load(std::memory_order_relaxed);
    if (recorder == nullptr || !recorder->Feeds(m_trackId))
        return Ok;
    return recorder->Process(time, flags, buffer);
}

TrackSource::TrackSource(IEngine* engine, long long id)
    : Processor(1, 1),
      m_clipSource(engine),
      m_recorderFeed(id),
      m_trackId(id),
      m_gain(std::make_unique<ProcessorParameterDouble>(UPID{ParamSource::Processor, kGainId, 0},
                                                        ParameterInfo{"Track Gain", 0.0, 2.0, 1.0, 0.0})),
      m_pan(std::make_unique<ProcessorParameterDouble>(UPID{ParamSource::Processor, kPanId, 0},
                                                       ParameterInfo{"Track Pan", -1.0, 1.0, 0.0, 0.0})),
      m_mute(std::make_unique<ProcessorParameterBool>(UPID{ParamSource::Processor, kMuteId, 0},
                                                      ParameterInfo{"Track Mute", 0.0, 1.0, 0.0, 1.0})),
      m_solo(std::make_unique<ProcessorParameterBool>(UPID{ParamSource::Processor, kSoloId, 0},
                                                      ParameterInfo{"Track Solo", 0.0, 1.0, 0.0, 1.0}))
{
    SetEngine(engine);
    SetID(id);
    AddProcessorParameter(m_gain.get());
    AddProcessorParameter(m_pan.get());
    AddProcessorParameter(m_mute.get());
    AddProcessorParameter(m_solo.get());

    AddDspBlockOfType(ParamSource::Distortion, 0);
    AddDspBlockOfType(ParamSource::Compressor, 0);
    AddDspBlockOfType(ParamSource::EQ, 0);
    AddDspBlockOfType(ParamSource::Reverb, 0);

    // The player's output 0 feeds input 0, and so does the recorder's feed.
    m_clipSource.Attach(this, 0, false, 0);
    Attach(&m_clipSource, 0, true, 0);
    m_recorderFeed.Attach(this, 0, false, 0);
    Attach(&m_recorderFeed, 0, true, 0);
}

TrackSource::~TrackSource()
{
    StopParameterNotifications();
    Detach(&m_recorderFeed, 0, true, 0);
    m_recorderFeed.Detach(this, 0, false, 0);
    Detach(&m_clipSource, 0, true, 0);
    m_clipSource.Detach(this, 0, false, 0);
    m_solo.reset();
    m_mute.reset();
    m_pan.reset();
    m_gain.reset();
}

void TrackSource::SetAudioClips(AudioClipVector* clips) { m_clipSource.SetAudioClips(clips); }

void TrackSource::SetMuteAudio(bool mute)
{
    m_muteAudio.store(mute);
    m_clipSource.SetMute(mute);
}

Result TrackSource::Initialize()
{
    Processor::Initialize();
    m_clipSource.Initialize();
    return Ok;
}

Result TrackSource::Finalize()
{
    Processor::Finalize();
    m_clipSource.Finalize();
    return Ok;
}

Result TrackSource::RestoreDefaultSettings()
{
    const Result r = GetChain().RestoreDefaultSettings();
    if (r != Ok)
        return r;
    m_gain->setValue(1.0, true);
    m_pan->setValue(0.0, true);
    m_mute->setValue(0.0, true);
    return Ok;
}

void TrackSource::PanGains(double pan, float& left, float& right) noexcept
{
    const float theta = static_cast<float>(pan * 3.1415927 * 0.25);
    const float s = std::sin(theta);
    const float c = std::cos(theta);
    left = c - s;
    right = c + s;
}

Result TrackSource::Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    // Solo is read before the processor's prepare pass flushes the
    // parameters, so flush it here first: the prepare pass (where the pin
    // downstream learns that something is soloed) and the audio pass of the
    // same part must see the same value, or a change heard one part late
    // plays every track (solo) or none (un-solo) for that part.
    if ((flags & RenderPrepare) != 0)
        m_solo->flushParameter();
    if (m_solo->getInternalValue())
        flags |= RenderSolo;

    // The clips, then the effects (whose tails go on while muted).
    Processor::Process(time, flags, buffer);

    if (m_mute->getInternalValue())
    {
        flags |= RenderSilent;
        if (!buffer.hasBeenCleared())
            buffer.clear();
        return Ok;
    }

    // Pan and gain act once per part, in the audio pass: in the finishing
    // pass the buffer still holds the audio pass's output, which must not
    // be scaled again.
    if ((flags & RenderAudio) == 0 || (flags & RenderSilent) != 0 || buffer.hasBeenCleared())
        return Ok;

    if (buffer.getNumChannels() == 2)
    {
        float left = 1.0f;
        float right = 1.0f;
        PanGains(m_pan->getInternalValue(), left, right);
        ApplyChannelGain(buffer, 1, right);
        ApplyChannelGain(buffer, 0, left);
    }

    ApplyNodeGain(buffer, static_cast<float>(m_gain->getInternalValue()));
    return Ok;
}

Result TrackSource::Persist(std::uint16_t schema, KPSPersistDDX& ddx)
{
    if (schema != 0)
        return NotImplemented;

    bool loop = m_clipSource.GetIsLoop();
    Time loopStart = m_clipSource.GetLoopStart();
    Time loopEnd = m_clipSource.GetLoopEnd();

    if (ddx.IsStoring())
    {
        // A save stops at its first failure and reports it.
        TD_PERSIST_XFER(Processor::Persist(schema, ddx));
        TD_PERSIST_XFER(ddx.Xfer(&loop));
        TD_PERSIST_XFER(ddx.Xfer(static_cast<KPSPersistStream*>(&loopStart)));
        TD_PERSIST_XFER(ddx.Xfer(static_cast<KPSPersistStream*>(&loopEnd)));
        return Ok;
    }

    // Loading is tolerant and always answers Ok: the body reports and skips
    // what is damaged in it, and leaves the stream at the end of the chunk
    // when it lost its place there, so nothing is left to read here. The
    // loop fields are read up to the first failure; only those read are
    // applied.
    const Result body = Processor::Persist(schema, ddx);
    if (body != Ok)
        KPSReportPersistError(__FILE__, __LINE__, body);

    int loaded = 0;
    Result r = ddx.CheckCount(1, 1);
    if (r == Ok)
        r = ddx.Xfer(&loop);
    // Each time value is a nested chunk, whose header must be in the chunk.
    if (r == Ok)
    {
        ++loaded;
        r = ddx.CheckCount(1, kChunkHeaderBytes);
        if (r == Ok)
            r = ddx.Xfer(static_cast<KPSPersistStream*>(&loopStart));
    }
    if (r == Ok)
    {
        ++loaded;
        r = ddx.CheckCount(1, kChunkHeaderBytes);
        if (r == Ok)
            r = ddx.Xfer(static_cast<KPSPersistStream*>(&loopEnd));
    }
    if (r == Ok)
        ++loaded;

    if (r != Ok)
    {
        KPSReportPersistError(__FILE__, __LINE__, r);
        // The loop fields end the chunk: whatever failed, the owner reads on
        // after it.
        ddx.SkipToChunkEnd();
    }

    if (loaded >= 1)
        m_clipSource.SetIsLoop(loop);
    if (loaded >= 2)
        m_clipSource.SetLoopStart(loopStart);
    if (loaded >= 3)
        m_clipSource.SetLoopEnd(loopEnd);
    return Ok;
}
} // namespace td
