// The engine facade: initialisation with its graph, streaming, listener
// order, buffers of the pull, stream format and audio format lookup.

#include "EngineTimeFixture.h"
#include "Engine/Mp3Writer.h"

#include <gtest/gtest.h>

using namespace td;
using td::test::FakeController;
using td::test::FakeGraph;

namespace
{
// Puts a comma only between elements, so an empty vector gives "" and
// {"Initialize","SetAudioFormat"} gives "Initialize,SetAudioFormat", matching the expected call
// lists as strings.
std::string Join(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& e : v)
        s += (s.empty() ? "" : ",") + e;
    return s;
}

// An engine listener that writes what it hears into a shared log.
class LoggingEngineListener : public IEngine::Listener
{
public:
    LoggingEngineListener(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    // When m_removeOnTick is set, this removes that listener from the engine while the engine is
    // still notifying listeners. m_engine must be set before m_removeOnTick, or the call goes
    // through a null pointer.
    void Tick(int n) override
    {
        m_log.push_back(m_name + ".Tick" + std::to_string(n));
        if (m_removeOnTick != nullptr)
            m_engine->RemoveListener(m_removeOnTick);
    }
    void EngineStarting() override { m_log.push_back(m_name + ".Starting"); }
    void EngineStopped() override { m_log.push_back(m_name + ".Stopped"); }

    IEngine* m_engine = nullptr;
    IEngine::Listener* m_removeOnTick = nullptr;

private:
    // Refers to the test's log, which must outlive the listener.
    std::vector<std::string>& m_log;
    std::string m_name;
};

// Counts BounceStarted calls only; the other bounce notifications keep the interface's behaviour.
class LoggingBounceListener : public IEngine::BounceProgressListener
{
public:
    void BounceStarted() override { ++m_started; }
    int m_started = 0;
};

// The engine and its controller are wired both ways, but the graph is left unbound. engine is
// declared before controller, so it is constructed first and the controller's pointer refers to a
// constructed engine.
struct BareEngine
{
    BareEngine() : controller(&engine) { engine.SetController(&controller); }
    Engine engine;
    FakeController controller;
    FakeGraph graph;
};
} // namespace

//==============================================================================
TEST(EngineInitialize, ResultsTable)
{
    // One row says whether a graph is passed, whether the controller is kept, what the graph's
    // Initialize returns, what the engine must return, whether both sides end up initialised, and
    // the graph calls expected in order.
    struct Case
    {
        const char* name;
        bool withGraph;
        bool withController;
        Result graphResult;
        Result expected;
        bool initialised;
        const char* graphCalls;
    };
    // With no graph the engine returns Incomplete without calling anything. A failing graph is
    // still finalised. When the controller is missing, the graph is initialised and given the
    // format, then rolled back with Finalize, and the engine returns Failed.
    const Case cases[] = {
        {"succeeds", true, true, Ok, Ok, true, "Initialize,SetAudioFormat"},
        {"no graph", false, true, Ok, Incomplete, false, ""},
        {"graph fails: finalised again", true, true, Unavailable, Unavailable, false, "Initialize,Finalize"},
        {"no controller: rolled back", true, false, Ok, Failed, false, "Initialize,SetAudioFormat,Finalize"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        BareEngine e;
        // BareEngine has already set the controller, so that case clears it before Initialize.
        if (!c.withController)
            e.engine.SetController(nullptr);
        e.graph.m_initializeResult = c.graphResult;
        EXPECT_EQ(e.engine.Initialize(c.withGraph ? &e.graph : nullptr), c.expected);
        EXPECT_EQ(e.engine.IsInitialized(), c.initialised);
        EXPECT_EQ(Join(e.graph.m_calls), c.graphCalls);
        EXPECT_EQ(e.graph.m_initialized, c.initialised);
        // The engine keeps the graph pointer only when initialisation succeeded.
        EXPECT_EQ(e.engine.GetProcessorGraph(), c.initialised ? &e.graph : nullptr);
        if (c.initialised)
        {
            EXPECT_EQ(e.engine.Finalize(), Ok);
        }
    }
}

// Finalize before Initialize and Finalize after it both give WrongState, and so does a second
// Initialize. The call log holds a single Initialize, so the rejected second call never reached
// the graph.
TEST(EngineInitialize, SecondInitializeAndFinalizeOrder)
{
    BareEngine e;
    EXPECT_EQ(e.engine.Finalize(), WrongState);
    ASSERT_EQ(e.engine.Initialize(&e.graph), Ok);
    EXPECT_EQ(e.engine.Initialize(&e.graph), WrongState);
    EXPECT_EQ(e.engine.Finalize(), Ok);
    EXPECT_FALSE(e.engine.IsInitialized());
    EXPECT_EQ(e.engine.GetProcessorGraph(), nullptr);
    EXPECT_EQ(e.engine.Finalize(), WrongState);
    EXPECT_EQ(Join(e.graph.m_calls), "Initialize,SetAudioFormat,Finalize");

    // The next idea's graph.
    FakeGraph next;
    // After Finalize the same engine binds a different graph.
    EXPECT_EQ(e.engine.Initialize(&next), Ok);
    EXPECT_EQ(e.engine.Finalize(), Ok);
}

// A graph whose Initialize fails leaves the engine uninitialised, so the next graph is accepted
// and initialised.
TEST(EngineInitialize, AfterAFailingGraphTheNextGraphInitialises)
{
    BareEngine e;
    e.graph.m_initializeResult = Failed;
    EXPECT_EQ(e.engine.Initialize(&e.graph), Failed);
    FakeGraph good;
    EXPECT_EQ(e.engine.Initialize(&good), Ok);
    EXPECT_TRUE(good.m_initialized);
    // The transport and the time manager are wired exactly once.
    e.engine.StartStreaming();
    e.engine.GetTransport()->Start(false);
    juce::AudioBuffer<float> in(0, 64), out(2, 64);
    e.engine.PullAudioBuffer(in, out);
    // One 64-sample pull from the start must leave the timeline clock at exactly 64.
    EXPECT_EQ(e.engine.GetTimeManager()->GetTimelineClockTime().GetValue(), 64.0);
    e.engine.StopStreaming();
    EXPECT_EQ(e.engine.Finalize(), Ok);
}

//==============================================================================
TEST(EngineListeners, NewestFirstAndRestartOrder)
{
    // The second add of B and the add of nullptr are both ignored, which is why B appears once in
    // each line of the log.
    BareEngine e;
    std::vector<std::string> log;
    LoggingEngineListener a(log, "A"), b(log, "B"), c(log, "C");
    e.engine.AddListener(&a);
    e.engine.AddListener(&b);
    e.engine.AddListener(&b);
    e.engine.AddListener(nullptr);
    e.engine.AddListener(&c);

    e.engine.StartStreaming();
    // Listeners are notified newest first: C, then B, then A.
    EXPECT_EQ(Join(log), "C.Starting,B.Starting,A.Starting");
    log.clear();

    juce::AudioBuffer<float> in(0, 441), out(2, 441);
    e.engine.PullAudioBuffer(in, out);
    // Tick receives the pulled buffer's sample count, here 441.
    EXPECT_EQ(Join(log), "C.Tick441,B.Tick441,A.Tick441");
    log.clear();

    // Starting while streaming stops first.
    e.engine.StartStreaming();
    EXPECT_EQ(Join(log), "C.Stopped,B.Stopped,A.Stopped,C.Starting,B.Starting,A.Starting");
    log.clear();

    e.engine.StopStreaming();
    e.engine.StopStreaming();
    // The second StopStreaming adds nothing to the log, because stopping twice notifies only once.
    EXPECT_EQ(Join(log), "C.Stopped,B.Stopped,A.Stopped");
    EXPECT_FALSE(e.engine.IsStreaming());
}

TEST(EngineListeners, AddedWhileStreamingStartsFirstAndRemovalDuringTick)
{
    BareEngine e;
    std::vector<std::string> log;
    LoggingEngineListener a(log, "A"), b(log, "B"), c(log, "C");
    e.engine.AddListener(&a);
    e.engine.AddListener(&b);
    e.engine.StartStreaming();
    log.clear();

    e.engine.AddListener(&c);
    // Adding a listener while streaming sends Starting to that listener alone.
    EXPECT_EQ(Join(log), "C.Starting");
    log.clear();

    // C removes B, which has not been told yet; A is still told.
    c.m_engine = &e.engine;
    c.m_removeOnTick = &b;
    juce::AudioBuffer<float> in(0, 8), out(2, 8);
    e.engine.PullAudioBuffer(in, out);
    EXPECT_EQ(Join(log), "C.Tick8,A.Tick8");
    e.engine.RemoveListener(&c);
    e.engine.RemoveListener(&a);
    log.clear();
    // B was removed by C, and C and A are removed here, so no listener is left and this pull logs
    // nothing.
    e.engine.PullAudioBuffer(in, out);
    EXPECT_TRUE(log.empty());
}

TEST(EngineListeners, StreamingHandsTheFormatToTheGraph)
{
    BareEngine e;
    ASSERT_EQ(e.engine.Initialize(&e.graph), Ok);
    AudioFormat f;
    f.m_sampleRate = 48000.0;
    f.m_blockSize = 256;
    // Sets input bit 0 for one input channel; the output set keeps its default, which gives the 2
    // checked below.
    f.m_inputChannels.setRange(0, 1, true);
    EXPECT_EQ(e.engine.SetAudioFormat(f), Ok);
    // While not streaming, SetAudioFormat only stores the format. The graph receives it in
    // StartStreaming.
    EXPECT_NE(e.graph.m_lastFormat, f) << "the graph gets it when streaming starts";
    e.engine.StartStreaming();
    EXPECT_EQ(e.graph.m_lastFormat, f);
    AudioFormat copy;
    EXPECT_EQ(e.engine.GetAudioFormat(copy), Ok);
    EXPECT_EQ(copy, f);
    EXPECT_EQ(copy.GetNumInputChannels(), 1);
    EXPECT_EQ(copy.GetNumOutputChannels(), 2);
    EXPECT_EQ(e.engine.GetStreamSampleRate(), 48000.0);
    EXPECT_EQ(e.engine.GetTimeManager()->GetSessionSampleRate(), 48000.0);
    // The conversion uses the session rate: 1 s at 48000 Hz is 48000 samples.
    EXPECT_EQ(e.engine.GetTimeManager()->ToSamples(Time::Seconds(1.0)).GetValue(), 48000.0);
    e.engine.StopStreaming();
    e.engine.Finalize();
}

// The channel counts the audio callback checks every block are the stream
// format's, from the start and after each change of format.
TEST(EngineListeners, TheChannelCountsFollowTheStreamFormat)
{
    BareEngine e;
    int inputs = -1;
    int outputs = -1;
    // Before any SetAudioFormat the counts are 0 in and 2 out, the defaults of AudioFormat.
    e.engine.GetChannelCounts(inputs, outputs);
    EXPECT_EQ(inputs, 0);
    EXPECT_EQ(outputs, 2);
    struct Case
    {
        int inputs;
        int outputs;
    };
    // Includes formats with no inputs and with no outputs.
    for (const Case c : {Case {1, 1}, Case {2, 2}, Case {0, 1}, Case {2, 0}, Case {8, 6}})
    {
        SCOPED_TRACE(testing::Message() << c.inputs << " in, " << c.outputs << " out");
        AudioFormat f;
        // Both sets are cleared first because a default AudioFormat already has output bits set.
        // Without clearing, a row asking for 1 output would still report 2.
        f.m_inputChannels.clear();
        f.m_inputChannels.setRange(0, c.inputs, true);
        f.m_outputChannels.clear();
        f.m_outputChannels.setRange(0, c.outputs, true);
        ASSERT_EQ(e.engine.SetAudioFormat(f), Ok);
        e.engine.GetChannelCounts(inputs, outputs);
        EXPECT_EQ(inputs, c.inputs);
        EXPECT_EQ(outputs, c.outputs);
    }
}

TEST(EngineListeners, BounceListenersIgnoreDuplicates)
{
    BareEngine e;
    LoggingBounceListener l;
    // Adding twice or adding null is ignored, and adding never calls BounceStarted.
    e.engine.AddBounceProgressListener(&l);
    e.engine.AddBounceProgressListener(&l);
    e.engine.AddBounceProgressListener(nullptr);
    EXPECT_EQ(l.m_started, 0) << "not bouncing";
    e.engine.RemoveBounceProgressListener(&l);
    EXPECT_FALSE(e.engine.IsBouncingAudio());
}

//==============================================================================
TEST(EngineStream, StoppedTimelineSurvivesARateChange)
{
    td::test::EngineRig rig;
    rig.engine.StartStreaming();
    // 44100 samples is 1 s at the rig's default 44100 Hz.
    rig.transport.Seek(Time::Samples(44100), false, true);
    rig.transport.Start(false);
    rig.transport.Stop(false);
    rig.engine.StopStreaming();
    // After streaming stops, the position is held in seconds, so it keeps its meaning under the
    // new rate. Restarting at 96000 Hz turns 1.0 s into 96000 samples. Snapping is switched off so
    // the start does not move the position onto the grid.
    EXPECT_TRUE(rig.timeManager.GetTimelineClockTime().IsSeconds());
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 1.0);

    AudioFormat f;
    f.m_sampleRate = 96000.0;
    rig.engine.SetAudioFormat(f);
    rig.timeManager.SetSnapMode(SnapMode::None);
    rig.engine.StartStreaming();
    EXPECT_TRUE(rig.timeManager.GetTimelineClockTime().IsSamples());
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 96000.0);
}

TEST(EngineStream, StartingSnapsThePositionToTheGrid)
{
    td::test::EngineRig rig;
    rig.transport.Seek(Time::Samples(30000), false, false); // 1:2:74 at 95 in 4/4
    rig.engine.StartStreaming();
    // Starting with the rig's default snap mode moves the position back to the grid point before
    // it, 27853 being less than the 30000 seeked to.
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 27853.0) << "1:2:0";
}

TEST(EngineStream, PullReferencesTheHostBuffers)
{
    td::test::EngineRig rig;
    // The sink writes timeline plus index into the output for each part. After the seek to 10,
    // sample i of each channel must hold 10 + i.
    td::test::RecordingTimeListener sink(&rig.engine);
    rig.timeManager.AddListener(&sink);
    rig.engine.StartStreaming();
    rig.transport.Seek(Time::Samples(10), false, true);
    rig.transport.Start(false);

    juce::AudioBuffer<float> in(1, 32), out(2, 32);
    in.clear();
    out.clear();
    EXPECT_EQ(rig.engine.PullAudioBuffer(in, out), Ok);
    // The listener wrote straight into the host's buffer, so the buffer is no longer flagged as
    // cleared.
    EXPECT_FALSE(out.hasBeenCleared());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(out.getSample(ch, i), float(10 + i));

    juce::AudioBuffer<float> view;
    // true gives a view of the input and false a view of the output. The equal pointers show the
    // views use the host's memory.
    EXPECT_EQ(rig.engine.GetAudioBuffer(view, true), Ok);
    EXPECT_EQ(view.getNumChannels(), 1);
    EXPECT_EQ(view.getNumSamples(), 32);
    EXPECT_EQ(view.getReadPointer(0), in.getReadPointer(0));
    EXPECT_EQ(rig.engine.GetAudioBuffer(view, false), Ok);
    EXPECT_EQ(view.getReadPointer(1), out.getReadPointer(1));
    rig.timeManager.RemoveListener(&sink);
}

TEST(EngineStream, LatenciesAndOperationsWithoutAGraphOrSource)
{
    BareEngine e;
    // With no graph bound, every latency is 0. A bounce before initialisation gives WrongState,
    // and transcoding an empty file gives SourceMissing.
    EXPECT_EQ(e.engine.GetLatencySamples(), 0);
    EXPECT_EQ(e.engine.GetInputLatencySamples(), 0);
    EXPECT_EQ(e.engine.GetOutputLatencySamples(), 0);
    juce::File dst;
    EXPECT_EQ(e.engine.BounceAudio(juce::File()), WrongState);
    EXPECT_EQ(e.engine.TranscodeFile(juce::File(), dst), SourceMissing);
}

//==============================================================================
TEST(EngineFormats, LookupByExtensionTable)
{
    BareEngine e;
    // The MP3 writer is kept apart from the manager, which counts only the five formats listed.
    juce::AudioFormat* writer = e.engine.GetMp3WriterFormat();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(e.engine.GetAudioFormatManager().getNumKnownFormats(), 5) << "WAV, AIFF, FLAC, Ogg, MP3 reader";

    struct Case
    {
        const char* extension;
        bool forWriting;
        const char* formatName; // null: no format
        bool isWriter;
    };
    // Matching ignores case and the leading dot is optional. ".mp3" for writing yields the writer,
    // while ".mp3" for reading yields the manager's MP3 reader. Unknown and empty extensions give
    // null.
    const Case cases[] = {
        {".wav", false, "WAV file", false},
        {"wav", true, "WAV file", false},
        {".WAV", false, "WAV file", false},
        {".aif", false, "AIFF file", false},
        {".aiff", true, "AIFF file", false},
        {".flac", true, "FLAC file", false},
        {".ogg", false, "Ogg-Vorbis file", false},
        {".mp3", true, "MP3 file", true},
        {".MP3", true, "MP3 file", true},
        {"mp3", true, "MP3 file", true},
        {".mp3", false, "MP3 file", false},
        {".Mp3", false, "MP3 file", false},
        {".xyz", false, nullptr, false},
        {".xyz", true, nullptr, false},
        {"", false, nullptr, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.extension) + (c.forWriting ? " for writing" : " for reading"));
        juce::AudioFormat* f = e.engine.GetAudioFormatForExtension(c.extension, c.forWriting);
        if (c.formatName == nullptr)
        {
            EXPECT_EQ(f, nullptr);
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->getFormatName(), juce::String(c.formatName));
        // Only MP3 lookups for writing return the writer itself.
        EXPECT_EQ(f == writer, c.isWriter);
        if (!c.isWriter)
        {
            // Formats other than the writer must not be LinkedLameEncoderFormat.
            EXPECT_EQ(dynamic_cast<LinkedLameEncoderFormat*>(f), nullptr);
        }
    }
}
