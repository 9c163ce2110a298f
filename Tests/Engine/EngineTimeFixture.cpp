/*
 * Implements the recording fakes and the engine rig. FakeGraph logs each call's name before it
 * checks its own state, so calls it rejects still show in m_calls. RecordingTimeListener keeps
 * ticks in a fixed array and, when it has an engine, writes timeline positions into the engine's
 * output for each ticked part. RecordingTransportListener turns each notification into text ending
 * in the transport state. EngineRig sets the format, wires the controller and the graph, then
 * initialises, and it stops streaming before finalising when it is destroyed.
 */
#include "EngineTimeFixture.h"

#include <sstream>

namespace td::test
{
// Copies the format only when the pointer is non-null and returns Ok either way, so a test sees
// the last format handed over.
Result FakeGraph::SetAudioFormat(AudioFormat* format)
{
    m_calls.push_back("SetAudioFormat");
    if (format != nullptr)
        m_lastFormat = *format;
    return Ok;
}

// The call is logged before either check, so a second Initialize on an initialised graph still
// appears in m_calls, and it returns WrongState. A configured failure is returned without marking
// the graph initialised.
Result FakeGraph::Initialize()
{
    m_calls.push_back("Initialize");
    if (m_initialized)
        return WrongState;
    if (m_initializeResult != Ok)
        return m_initializeResult;
    m_initialized = true;
    return Ok;
}

// Finalize on a graph that is not initialised returns WrongState but is still logged. The "graph
// fails" row of the engine test expects "Initialize,Finalize" because of this.
Result FakeGraph::Finalize()
{
    m_calls.push_back("Finalize");
    if (!m_initialized)
        return WrongState;
    m_initialized = false;
    return Ok;
}

void RecordingTimeListener::OnTick(Time* sampleTime, Time* offset, Time* length)
{
    // Counts ticks that arrive before any ClockStarting; the header requires this to stay 0.
    if (m_clockStarts == 0)
        ++m_ticksBeforeStart;
    const long long off = offset->GetTruncated();
    const long long len = length->GetTruncated();
    // Only the first kCapacity (64) ticks since the last Clear are stored. Later ticks still add
    // to m_total, so GetTotalLength stays exact while GetCount stops at 64.
    if (m_count < kCapacity)
    {
        auto& r = m_records[m_count++];
        r.sampleTime = sampleTime->GetValue();
        r.offset = off;
        r.length = len;
        r.timeline = m_engine != nullptr ? m_engine->GetTimeManager()->GetTimelineClockTime().GetValue() : 0.0;
    }
    m_total += len;

    // Sample off+i of every output channel gets the timeline value plus i. For example, timeline
    // 10 and offset 0 give 10, 11, 12 and so on, which PullReferencesTheHostBuffers checks. Writes
    // stop at the view's length.
    if (m_engine != nullptr)
    {
        // What the render driver does: write this part into the engine's
        // output, after asking the transport where it lies on the timeline.
        const Time timeline = m_engine->GetTransport()->TimelineFromSampleTime(*sampleTime);
        m_engine->GetAudioBuffer(m_view, false);
        for (int ch = 0; ch < m_view.getNumChannels(); ++ch)
            for (long long i = 0; i < len && off + i < m_view.getNumSamples(); ++i)
                m_view.setSample(ch, int(off + i), float(timeline.GetValue() + double(i)));
    }
}

std::string RecordingTransportListener::state() const
{
    if (m_transport == nullptr)
        return "";
    switch (m_transport->GetState())
    {
        case ITransport::Stopped: return "@Stopped";
        case ITransport::Priming: return "@Priming";
        case ITransport::CountingIn: return "@CountingIn";
        case ITransport::Running: return "@Running";
    }
    // Reached only for a state value outside the four listed cases.
    return "@?";
}

void RecordingTransportListener::SetTransportTime(const Time& t)
{
    m_events.push_back(m_name + "SetTransportTime" + state());
    m_times.push_back(t);
}

void RecordingTransportListener::SnapTransportTime(const Time& t)
{
    m_events.push_back(m_name + "SnapTransportTime" + state());
    m_times.push_back(t);
}

void RecordingTransportListener::CountInEnded() { m_events.push_back(m_name + "CountInEnded" + state()); }
void RecordingTransportListener::TransportStart() { m_events.push_back(m_name + "TransportStart" + state()); }
void RecordingTransportListener::TransportStop() { m_events.push_back(m_name + "TransportStop" + state()); }

// The format is stored before Initialize so the graph receives this rate and block size. The
// result is checked only by jassert, so a failing Initialize goes unnoticed in builds without
// assertions.
EngineRig::EngineRig(double sampleRate, int blockSize)
    : controller(&engine),
      in(0, 4096),
      out(2, 4096),
      timeManager(*static_cast<TimeManager*>(engine.GetTimeManager())),
      transport(*static_cast<Transport*>(engine.GetTransport()))
{
    AudioFormat format;
    format.m_sampleRate = sampleRate;
    format.m_blockSize = blockSize;
    engine.SetAudioFormat(format);
    engine.SetController(&controller);
    graph.SetEngineController(&engine);
    const Result r = engine.Initialize(&graph);
    jassert(r == Ok);
    juce::ignoreUnused(r);
}

// Streaming stops before the graph is unbound, and both calls run even if the test never started
// streaming.
EngineRig::~EngineRig()
{
    engine.StopStreaming();
    engine.Finalize();
}

// avoidReallocating is true, so any n up to the 4096 samples allocated in the constructor reuses
// the existing storage.
void EngineRig::Pull(int n)
{
    in.setSize(0, n, false, false, true);
    out.setSize(2, n, false, false, true);
    engine.PullAudioBuffer(in, out);
}

std::string Describe(const Time& t)
{
    std::ostringstream s;
    switch (t.GetFormat())
    {
        case Time::TimeFormat::Unknown: s << "unknown"; break;
        case Time::TimeFormat::Samples: s << t.GetValue() << " samples"; break;
        case Time::TimeFormat::Seconds: s << t.GetValue() << " s"; break;
        case Time::TimeFormat::MBT:
        {
            // The sign is printed separately and the measures are masked to their low 32 bits. For
            // example, a negative 1 measure 2 beats 3 ticks prints as "-1:2:3".
            const auto m = t.GetMeasureBeatTick();
            s << (m.IsNegative() ? "-" : "") << (m.GetMeasures() & 0xFFFFFFFFull) << ":" << m.GetBeats() << ":"
              << m.GetTicks();
            break;
        }
    }
    return s.str();
}
} // namespace td::test
