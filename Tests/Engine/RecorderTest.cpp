// The recorder node: takes written and read back, the latency countdown,
// recording through a count-in split, the choice of recorded channels, the
// input echo layouts, offline passes, failures and take file names.

#include "RecorderRig.h"

#include "Core/FileHelpers.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace td;
using namespace td::test;

namespace
{
using RecorderRig = SourceRig<AudioRecorderSource>;

// Checks that channel `ch` of `audio` holds input channel `inputChannel`
// from input frame `firstInput` on, for `frames` frames from file frame `at`.
::testing::AssertionResult HoldsInput(const juce::AudioBuffer<float>& audio, int ch, int at, int frames,
                                      long long firstInput, int inputChannel)
{
    if (ch >= audio.getNumChannels() || at + frames > audio.getNumSamples())
        return ::testing::AssertionFailure() << "the file has " << audio.getNumChannels() << " channels and "
                                             << audio.getNumSamples() << " frames";
    for (int i = 0; i < frames; ++i)
    {
        const float expected = InputSample(firstInput + i, inputChannel);
        const float actual = audio.getSample(ch, at + i);
        if (std::abs(actual - expected) > 2.0f / 32768.0f)
            return ::testing::AssertionFailure() << "file frame " << (at + i) << " channel " << ch << ": " << actual
                                                 << " instead of input frame " << (firstInput + i) << " channel "
                                                 << inputChannel << " (" << expected << ")";
    }
    return ::testing::AssertionSuccess();
}

// A recorder whose take stream takes `m_limit` bytes and then fails; -1:
// cannot be opened; -2: the real file stream.
class LimitedStreamRecorder : public AudioRecorderSource
{
public:
    using AudioRecorderSource::AudioRecorderSource;
    long long m_limit = -1;

protected:
    class LimitedStream : public juce::OutputStream
    {
    public:
        explicit LimitedStream(long long limit) : m_limit(limit) {}
        void flush() override {}
        bool setPosition(juce::int64 p) override { return m_data.setPosition(size_t(p)); }
        juce::int64 getPosition() override { return m_data.getPosition(); }
        bool write(const void* data, size_t bytes) override
        {
            if (juce::int64(m_data.getPosition() + bytes) > m_limit)
                return false;
            return m_data.write(data, bytes);
        }

    private:
        long long m_limit;
        juce::MemoryOutputStream m_data;
    };

    std::unique_ptr<juce::OutputStream> CreateOutputStream(const juce::File& file) override
    {
        if (m_limit == -2)
            return AudioRecorderSource::CreateOutputStream(file);
        if (m_limit < 0)
            return nullptr;
        return std::make_unique<LimitedStream>(m_limit);
    }
};
} // namespace

//==============================================================================
TEST(Recorder, StartFailuresLeaveItIdleAndTheFileDeleted)
{
    struct Case
    {
        const char* name;
        std::vector<int> inputs;
        const char* fileName;
        long long streamLimit; // -2: the real file stream, -1: cannot open
    };
    const Case cases[] = {
        {"no active input channel", {}, "take.wav", -2},
        {"no format for the extension", {0, 1}, "take.xyz", -2},
        {"the stream cannot be opened", {0, 1}, "take.wav", -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        juce::File file = folder.GetChild(c.fileName);
        ASSERT_TRUE(file.replaceWithText("an older file"));
        SourceRig<LimitedStreamRecorder> rig(MakeFormat(44100, 441, c.inputs, 2), 0, [&](IEngine* e) {
            auto r = std::make_unique<LimitedStreamRecorder>(e);
            r->m_limit = c.streamLimit;
            return r;
        });
        EXPECT_EQ(rig.node().StartRecording(file), Failed);
        EXPECT_FALSE(rig.node().isRecording());
        EXPECT_EQ(rig.node().StopRecording(), Ok);
        EXPECT_FALSE(file.exists());
    }
}

TEST(Recorder, TakeReadsBackWithTheReportedLengthAndContent)
{
    struct Case
    {
        double rate;
        int block;
        int host; // host buffer size; larger than the block: sliced
        const char* extension;
    };
    const Case cases[] = {
        {44100, 441, 441, ".wav"}, {44100, 441, 1000, ".wav"}, {48000, 64, 256, ".wav"},
        {96000, 512, 300, ".wav"}, {44100, 441, 1000, ".flac"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(int(c.rate)) + " Hz, block " + std::to_string(c.block) + ", host "
                     + std::to_string(c.host) + " " + c.extension);
        TempFolder folder;
        RecorderRig rig(MakeFormat(c.rate, c.block, {0, 1}, 2));
        rig.transport().Seek(Time::Samples(2000), false, false);
        rig.transport().Start(false);
        rig.Pull(c.host); // before the take: not recorded
        const long long firstInput = rig.m_nextInputFrame;

        juce::File file = folder.GetChild(juce::String("take") + c.extension);
        ASSERT_EQ(rig.node().StartRecording(file), Ok);
        EXPECT_TRUE(rig.node().isRecording());
        EXPECT_EQ(rig.node().GetStartSamplePos(), -1);
        EXPECT_EQ(rig.node().GetRecordFile(), file);
        const int pulls = 20;
        for (int i = 0; i < pulls; ++i)
            rig.Pull(c.host);
        EXPECT_EQ(rig.node().GetClipSize(), pulls * c.host);
        EXPECT_EQ(rig.node().GetStartSamplePos(), 2000 + c.host);

        ASSERT_EQ(rig.node().StopRecording(), Ok);
        EXPECT_FALSE(rig.node().isRecording());
        const auto report = rig.node().GetLastTakeReport();
        EXPECT_EQ(report.m_frames, rig.node().GetClipSize());
        EXPECT_EQ(report.m_droppedFrames, 0);
        EXPECT_FALSE(report.m_writeFailed);
        EXPECT_EQ(report.m_file, file);

        double rate = 0;
        int bits = 0;
        // JUCE's FLAC decoder shifts negative values (undefined behaviour
        // that the sanitizer build stops on): for FLAC only the stream
        // information is read back.
        const bool decode = juce::String(c.extension) != ".flac";
        const auto audio = ReadAudioFile(file, &rate, &bits, decode);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(bits, 16);
        ASSERT_EQ(audio.getNumChannels(), 2);
        ASSERT_EQ(audio.getNumSamples(), rig.node().GetClipSize());
        if (!decode)
            continue;
        EXPECT_TRUE(HoldsInput(audio, 0, 0, audio.getNumSamples(), firstInput, 0));
        EXPECT_TRUE(HoldsInput(audio, 1, 0, audio.getNumSamples(), firstInput, 1));
    }
}

TEST(Recorder, LiveEnvelopeFollowsTheTake)
{
    RecorderRig rig(MakeFormat(44100, 441, {0, 1}, 2));
    TempFolder folder;
    rig.transport().Start(false);
    juce::File file = folder.GetChild("take.wav");
    ASSERT_EQ(rig.node().StartRecording(file), Ok);
    for (int i = 0; i < 10; ++i)
        rig.Pull(441);
    std::vector<float> points(15, -1.0f);
    rig.node().GetEnvelope(points);
    // 441 samples per point at 44100 Hz: ten points, each the block's peak.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(points[size_t(i)], -1.0f);
    for (int p = 0; p < 10; ++p)
    {
        float peak = 0;
        for (int i = 0; i < 441; ++i)
            for (int ch = 0; ch < 2; ++ch)
                peak = std::max(peak, std::abs(InputSample(p * 441 + i, ch)));
        EXPECT_FLOAT_EQ(points[size_t(5 + p)], peak) << "point " << p;
    }
    EXPECT_EQ(rig.node().StopRecording(), Ok);
}

TEST(Recorder, LatencyCountdownTable)
{
    struct Case
    {
        int latency;
        int block;
        std::vector<int> clipSizes; // after each block
    };
    const Case cases[] = {
        {1000, 441, {0, 0, 323, 764}},
        {0, 441, {441, 882}},
        {441, 441, {0, 441}},
        {1, 441, {440, 881}},
        {100, 64, {0, 28, 92}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("latency " + std::to_string(c.latency) + ", block " + std::to_string(c.block));
        TempFolder folder;
        RecorderRig rig(MakeFormat(44100, c.block, {0, 1}, 2), c.latency);
        rig.transport().Start(false);
        juce::File file = folder.GetChild("take.wav");
        ASSERT_EQ(rig.node().StartRecording(file), Ok);
        for (size_t i = 0; i < c.clipSizes.size(); ++i)
        {
            rig.Pull(c.block);
            EXPECT_EQ(rig.node().GetClipSize(), c.clipSizes[i]) << "after block " << (i + 1);
            EXPECT_EQ(rig.node().GetStartSamplePos(), 0);
        }
        ASSERT_EQ(rig.node().StopRecording(), Ok);
        const auto audio = ReadAudioFile(file);
        ASSERT_EQ(audio.getNumSamples(), c.clipSizes.back());
        // The first `latency` input frames are dropped.
        EXPECT_TRUE(HoldsInput(audio, 0, 0, audio.getNumSamples(), c.latency, 0));
        EXPECT_TRUE(HoldsInput(audio, 1, 0, audio.getNumSamples(), c.latency, 1));
    }
}

TEST(Recorder, RecordsFromTheCountInSplitOn)
{
    struct Case
    {
        int block;
        int host;
    };
    for (const auto& c : {Case{441, 4096}, Case{4096, 4096}, Case{64, 4096}, Case{441, 1500}})
    {
        SCOPED_TRACE("block " + std::to_string(c.block) + ", host " + std::to_string(c.host));
        TempFolder folder;
        RecorderRig rig(MakeFormat(44100, c.block, {0, 1}, 2));
        rig.timeManager().SetTempo(300.0);
        rig.transport().Seek(Time::Samples(5000), false, false);
        rig.timeManager().SetCountIn(1);
        rig.transport().Start(false);
        rig.transport().SetState(ITransport::CountingIn);

        juce::File file = folder.GetChild("take.wav");
        ASSERT_EQ(rig.node().StartRecording(file), Ok);
        rig.Pull(c.host);
        EXPECT_EQ(rig.node().GetClipSize(), 0) << "nothing is recorded while counting in";
        EXPECT_EQ(rig.node().GetStartSamplePos(), -1);

        // The count-in ends 1000 frames into the next host buffer.
        rig.timeManager().SetSampleClockTime(Time::Samples(rig.timeManager().GetCountInLength() - 1000));
        const long long splitInput = rig.m_nextInputFrame + 1000;
        rig.Pull(c.host);
        EXPECT_FALSE(rig.transport().IsCountingIn());
        EXPECT_EQ(rig.node().GetClipSize(), c.host - 1000);
        EXPECT_EQ(rig.node().GetStartSamplePos(), 5000);
        rig.Pull(c.host);
        EXPECT_EQ(rig.node().GetClipSize(), 2 * c.host - 1000);

        ASSERT_EQ(rig.node().StopRecording(), Ok);
        const auto audio = ReadAudioFile(file);
        ASSERT_EQ(audio.getNumSamples(), 2 * c.host - 1000);
        EXPECT_TRUE(HoldsInput(audio, 0, 0, audio.getNumSamples(), splitInput, 0));
        EXPECT_TRUE(HoldsInput(audio, 1, 0, audio.getNumSamples(), splitInput, 1));
    }
}

// Record pressed while the idea stands: the take is handed to the audio
// thread and then the transport starts from where it stands. A block the
// audio thread renders between the two is not the take's: the take begins
// with the transport, where the transport stands, however long the clock
// ran while it stood (a take played earlier, then Return to Zero).
TEST(Recorder, ATakeHandedOverBeforeItsTransportStartsBeginsWithTheTransport)
{
    for (const long long standsAt : {0LL, 3000LL})
    {
        SCOPED_TRACE("the transport stands at " + std::to_string(standsAt));
        TempFolder folder;
        RecorderRig rig(MakeFormat(44100, 441, {0, 1}, 2));
        rig.transport().Start(false);
        for (int i = 0; i < 30; ++i)
            rig.Pull(441);
        rig.transport().Stop(false);
        rig.transport().Seek(Time::Samples(standsAt), false, false);
        for (int i = 0; i < 10; ++i)
            rig.Pull(441);

        juce::File file = folder.GetChild("take.wav");
        ASSERT_EQ(rig.node().StartRecording(file), Ok);
        rig.Pull(441); // between the hand-over and the start
        EXPECT_EQ(rig.node().GetClipSize(), 0) << "nothing is recorded before the transport runs";
        EXPECT_EQ(rig.node().GetStartSamplePos(), -1);

        ASSERT_EQ(rig.transport().Pause(), Ok); // the stopped transport starts
        ASSERT_TRUE(rig.transport().IsRunning());
        const long long firstInput = rig.m_nextInputFrame;
        for (int i = 0; i < 3; ++i)
            rig.Pull(441);
        EXPECT_EQ(rig.node().GetStartSamplePos(), standsAt);
        EXPECT_EQ(rig.node().GetClipSize(), 3 * 441);

        // Once begun, the take goes on whatever the transport does.
        rig.transport().Stop(false);
        rig.Pull(441);
        EXPECT_EQ(rig.node().GetClipSize(), 4 * 441);

        ASSERT_EQ(rig.node().StopRecording(), Ok);
        const auto audio = ReadAudioFile(file);
        ASSERT_EQ(audio.getNumSamples(), 4 * 441);
        EXPECT_TRUE(HoldsInput(audio, 0, 0, audio.getNumSamples(), firstInput, 0));
        EXPECT_TRUE(HoldsInput(audio, 1, 0, audio.getNumSamples(), firstInput, 1));
    }
}

TEST(Recorder, RecordsTheFirstTwoActiveInputChannels)
{
    struct Case
    {
        const char* name;
        std::vector<int> active;
        int hostChannels;
        std::vector<int> recorded; // input channel of each file channel
    };
    const Case cases[] = {
        {"four inputs write two", {0, 1, 2, 3}, 4, {0, 1}},
        {"inputs 1 and 3 of four", {1, 3}, 4, {1, 3}},
        {"mono input 2", {2}, 3, {2}},
        {"stereo", {0, 1}, 2, {0, 1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        RecorderRig rig(MakeFormat(44100, 441, c.active, 2));
        rig.transport().Start(false);
        juce::File file = folder.GetChild("take.wav");
        ASSERT_EQ(rig.node().StartRecording(file), Ok);
        const long long first = rig.m_nextInputFrame;
        for (int i = 0; i < 5; ++i)
            rig.Pull(441, c.hostChannels);
        ASSERT_EQ(rig.node().StopRecording(), Ok);
        const auto audio = ReadAudioFile(file);
        ASSERT_EQ(audio.getNumChannels(), int(c.recorded.size()));
        ASSERT_EQ(audio.getNumSamples(), 5 * 441);
        for (size_t ch = 0; ch < c.recorded.size(); ++ch)
            EXPECT_TRUE(HoldsInput(audio, int(ch), 0, audio.getNumSamples(), first, c.recorded[ch]));
    }
}

TEST(Recorder, InputEchoLayoutsUseTheSliceAndOnlyActiveChannels)
{
    // Host buffers of 1000 frames are rendered in slices of the 441-frame
    // block: every slice must echo its own part of the input.
    struct Case
    {
        const char* name;
        std::vector<int> active;
        int hostChannels;
        int outputs;
        // Expected output: for each output channel, the input channels
        // averaged into it (empty: silence).
        std::vector<std::vector<int>> expected;
    };
    const Case cases[] = {
        {"mono input on both outputs, the inactive channel ignored", {0}, 2, 2, {{0}, {0}}},
        {"mono input 1 of two", {1}, 2, 2, {{1}, {1}}},
        {"stereo into stereo", {0, 1}, 2, 2, {{0}, {1}}},
        {"stereo into mono: the average", {0, 1}, 2, 1, {{0, 1}}},
        {"four inputs into stereo: no layout, silence", {0, 1, 2, 3}, 4, 2, {{}, {}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The recorder clears its buffer in every pass; it is heard through
        // a pin that mixes it in the audio pass, beside the track's clips.
        RecorderRig rig(MakeFormat(44100, 441, c.active, c.outputs), 0, {}, true);
        rig.node().SetInputEcho(true);
        EXPECT_TRUE(rig.node().GetInputEchoEnabled());
        for (int pull = 0; pull < 3; ++pull)
        {
            const long long first = rig.m_nextInputFrame;
            rig.Pull(1000, c.hostChannels);
            for (int o = 0; o < c.outputs; ++o)
            {
                const auto& sources = c.expected[size_t(o)];
                for (int i = 0; i < 1000; ++i)
                {
                    float expected = 0;
                    for (int s : sources)
                        expected += InputSample(first + i, s) / float(sources.size());
                    ASSERT_NEAR(rig.out.getSample(o, i), expected, 1e-6f)
                        << "pull " << pull << " output " << o << " frame " << i;
                }
            }
        }
        rig.node().SetInputEcho(false);
        rig.Pull(1000, c.hostChannels);
        for (int o = 0; o < c.outputs; ++o)
            EXPECT_EQ(rig.out.getMagnitude(o, 0, 1000), 0.0f) << "echo off is silent";
    }
}

TEST(Recorder, OfflineAndNonAudioPassesRecordAndEchoNothing)
{
    TempFolder folder;
    RecorderRig rig(MakeFormat(44100, 441, {0, 1}, 2));
    rig.transport().Start(false);
    rig.node().SetInputEcho(true);
    juce::File file = folder.GetChild("take.wav");
    ASSERT_EQ(rig.node().StartRecording(file), Ok);
    rig.Pull(441); // the engine's input now refers to rig.in
    const int recorded = rig.node().GetClipSize();
    ASSERT_EQ(recorded, 441);

    juce::AudioBuffer<float> buffer(2, 441);
    struct Case
    {
        const char* name;
        int flags;
        bool audible;
    };
    const Case cases[] = {
        {"offline audio pass", RenderAudio | RenderSilent | RenderOffline, false},
        {"prepare pass", RenderPrepare, false},
        {"finish pass", RenderFinish, false},
        {"audio pass", RenderAudio | RenderSilent, true},
    };
    int expectedClip = recorded;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.5f, 441);
        int flags = c.flags;
        rig.node().Process(Time::Samples(0), flags, buffer);
        if (c.audible)
        {
            expectedClip += 441;
            EXPECT_EQ(flags & RenderSilent, 0);
            EXPECT_GT(buffer.getMagnitude(0, 441), 0.0f);
        }
        else
        {
            EXPECT_EQ(flags, c.flags) << "flags untouched";
            EXPECT_EQ(buffer.getMagnitude(0, 441), 0.0f) << "the buffer is cleared";
        }
        EXPECT_EQ(rig.node().GetClipSize(), expectedClip);
    }
    EXPECT_EQ(rig.node().StopRecording(), Ok);
}

TEST(Recorder, FailedWriteIsReportedByStopRecording)
{
    TempFolder folder;
    SourceRig<LimitedStreamRecorder> rig(MakeFormat(44100, 441, {0, 1}, 2), 0, [](IEngine* e) {
        auto r = std::make_unique<LimitedStreamRecorder>(e);
        r->m_limit = 4000; // the header and about a thousand frames
        return r;
    });
    rig.transport().Start(false);
    juce::File file = folder.GetChild("take.wav");
    ASSERT_EQ(rig.node().StartRecording(file), Ok);
    for (int i = 0; i < 20; ++i)
        rig.Pull(441);
    EXPECT_EQ(rig.node().StopRecording(), WriteFailed);
    const auto report = rig.node().GetLastTakeReport();
    EXPECT_TRUE(report.m_writeFailed);
    EXPECT_EQ(report.m_droppedFrames, 0);
    EXPECT_FALSE(rig.node().isRecording());
    EXPECT_EQ(rig.node().StopRecording(), Ok) << "a second stop finds the recorder idle";
}

TEST(Recorder, StopWhileIdleAndRestartWhileRecording)
{
    TempFolder folder;
    RecorderRig rig(MakeFormat(44100, 441, {0, 1}, 2));
    rig.transport().Start(false);
    EXPECT_EQ(rig.node().StopRecording(), Ok);
    EXPECT_EQ(rig.node().GetRecordFile(), juce::File());

    juce::File first = folder.GetChild("first.wav");
    juce::File second = folder.GetChild("second.wav");
    ASSERT_EQ(rig.node().StartRecording(first), Ok);
    rig.Pull(441);
    rig.Pull(441);
    // A new take closes the running one.
    const long long secondInput = rig.m_nextInputFrame;
    ASSERT_EQ(rig.node().StartRecording(second), Ok);
    EXPECT_EQ(rig.node().GetClipSize(), 0);
    EXPECT_EQ(rig.node().GetLastTakeReport().m_frames, 882);
    EXPECT_EQ(ReadAudioFile(first).getNumSamples(), 882);
    rig.Pull(441);
    ASSERT_EQ(rig.node().StopRecording(), Ok);
    const auto audio = ReadAudioFile(second);
    ASSERT_EQ(audio.getNumSamples(), 441);
    EXPECT_TRUE(HoldsInput(audio, 0, 0, 441, secondInput, 0));
}

// A host block the engine was not given (the plug-in dropped it for a busy
// stream lock) is missing from a take that had begun before it, which goes
// on with the next block: its frames are counted as missed, not written as
// silence. One before the take's first block, or after its stop, is no part
// of it.
TEST(Recorder, BlocksTheEngineWasNotGivenDuringATakeAreCountedAsMissed)
{
    constexpr int kHost = 256;
    struct Case
    {
        const char* when;
        int before;    // blocks pulled in the take before the missed one
        int after;     // blocks pulled in the take after it
        bool stopped;  // missed after the stop
        long long missed;
    };
    const Case cases[] = {
        {"before the take's first block", 0, 3, false, 0},
        {"between two blocks of the take", 2, 2, false, kHost},
        {"after the take's last block, before its stop", 3, 0, false, kHost},
        {"after the stop", 3, 0, true, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.when);
        TempFolder folder;
        RecorderRig rig(MakeFormat(48000, kHost, {0, 1}, 2));
        rig.transport().Start(false);
        rig.Pull(kHost);
        juce::File file = folder.GetChild("take.wav");
        ASSERT_EQ(rig.node().StartRecording(file), Ok);
        const long long firstInput = rig.m_nextInputFrame;
        for (int i = 0; i < c.before; ++i)
            rig.Pull(kHost);
        if (c.stopped)
            ASSERT_EQ(rig.node().StopRecording(), Ok);
        // The host's input moves on through the block nobody pulled.
        const long long missedInput = rig.m_nextInputFrame;
        rig.engine.AddMissedFrames(kHost);
        rig.m_nextInputFrame += kHost;
        for (int i = 0; i < c.after; ++i)
            rig.Pull(kHost);
        if (!c.stopped)
            ASSERT_EQ(rig.node().StopRecording(), c.missed > 0 ? Incomplete : Ok);

        const auto report = rig.node().GetLastTakeReport();
        EXPECT_EQ(report.m_missedFrames, c.missed);
        EXPECT_EQ(report.m_droppedFrames, 0);
        const int kept = (c.before + c.after) * kHost;
        EXPECT_EQ(report.m_frames, kept);
        const auto audio = ReadAudioFile(file);
        ASSERT_EQ(audio.getNumSamples(), kept);
        // The take's frames are the input without the missed block (a take
        // whose first block came after it begins after it).
        const long long from = c.before == 0 ? missedInput + kHost : firstInput;
        EXPECT_TRUE(HoldsInput(audio, 0, 0, c.before * kHost, from, 0));
        EXPECT_TRUE(HoldsInput(audio, 0, c.before * kHost, c.after * kHost, missedInput + kHost, 0));
    }
}

TEST(Recorder, APreparedTakeStartsAsTheFormatIsThenOrGoesWithItsFile)
{
    // Prepared, then: started as prepared; started after the rate changed;
    // started after every input went; dropped without a start.
    enum class Then
    {
        Start,
        RateChanges,
        InputsGo,
        Dropped
    };
    for (const Then then : {Then::Start, Then::RateChanges, Then::InputsGo, Then::Dropped})
    {
        SCOPED_TRACE(static_cast<int>(then));
        TempFolder folder;
        RecorderRig rig(MakeFormat(44100, 441, {0, 1}, 2));
        rig.transport().Start(false);
        juce::File file = folder.GetChild("take.wav");
        auto take = rig.node().PrepareTake(file);
        ASSERT_NE(take, nullptr);
        ASSERT_TRUE(file.existsAsFile());
        if (then == Then::Dropped)
        {
            take.reset();
            EXPECT_FALSE(file.exists());
            EXPECT_FALSE(rig.node().isRecording());
            continue;
        }
        AudioFormat format = MakeFormat(then == Then::RateChanges ? 48000 : 44100, 441,
                                        then == Then::InputsGo ? std::vector<int>{} : std::vector<int>{0, 1}, 2);
        rig.node().SetAudioFormat(&format);
        if (then == Then::InputsGo)
        {
            EXPECT_EQ(rig.node().StartRecording(std::move(take)), Failed);
            EXPECT_FALSE(rig.node().isRecording());
            EXPECT_FALSE(file.exists());
            continue;
        }
        ASSERT_EQ(rig.node().StartRecording(std::move(take)), Ok);
        rig.Pull(441);
        ASSERT_EQ(rig.node().StopRecording(), Ok);
        double rate = 0.0;
        const auto audio = ReadAudioFile(file, &rate);
        EXPECT_EQ(audio.getNumSamples(), 441);
        EXPECT_EQ(rate, then == Then::RateChanges ? 48000.0 : 44100.0);
    }
    // Nothing to record from: nothing is prepared and no file stays.
    TempFolder folder;
    RecorderRig silent(MakeFormat(44100, 441, {}, 2));
    juce::File file = folder.GetChild("take.wav");
    EXPECT_EQ(silent.node().PrepareTake(file), nullptr);
    EXPECT_FALSE(file.exists());
}

TEST(Recorder, TakeFileNamesAreLegalChildrenOfTheAudioFolder)
{
    TempFolder folder;
    const juce::File audio = folder.GetFolder();
    ASSERT_TRUE(audio.getChildFile("Vocals.flac").replaceWithText("x"));
    struct Case
    {
        const char* trackName;
        const char* extension;
        Result result;
        const char* expectedName; // null: only checked to be a safe child
    };
    // The track's name, a blank, sixteen hexadecimal digits no other
    // device picks, the extension.
    const Case cases[] = {
        {"Guitar", ".flac", Ok, "Guitar .flac"},
        {"Vocals", ".flac", Ok, "Vocals .flac"}, // beside an older take named after the track alone
        {"Bass", "wav", Ok, "Bass .wav"},
        {"../../escape", ".flac", Ok, nullptr},
        {"/etc/passwd", ".wav", Ok, nullptr},
        {"a\\b:c", ".wav", Ok, nullptr},
        {"", ".wav", Ok, "Untitled .wav"},
        {"...", ".wav", Ok, "Untitled .wav"},
        {"Drums", "", InvalidArgument, nullptr},
        {"Drums", "../x", InvalidArgument, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("'") + c.trackName + "' '" + c.extension + "'");
        juce::File take;
        ASSERT_EQ(AudioRecorderSource::MakeTakeFile(audio, juce::String::fromUTF8(c.trackName), c.extension, take),
                  c.result);
        if (c.result != Ok)
            continue;
        EXPECT_EQ(take.getParentDirectory(), audio);
        EXPECT_TRUE(IsSafeFileName(take.getFileName()));
        EXPECT_FALSE(take.exists());
        if (c.expectedName != nullptr)
        {
            // "<name> .<ext>" as expected, with the unique part after the blank.
            const juce::String expected(c.expectedName);
            const juce::String stem = expected.upToFirstOccurrenceOf(" .", false, false);
            const juce::String ext = expected.fromFirstOccurrenceOf(" .", true, false).substring(1);
            const juce::String name = take.getFileName();
            EXPECT_TRUE(name.startsWith(stem + " ") && name.endsWith(ext)) << name;
            const juce::String unique = name.substring(stem.length() + 1, name.length() - ext.length());
            EXPECT_EQ(16, unique.length()) << name;
            EXPECT_TRUE(unique.containsOnly("0123456789abcdef")) << name;
        }
    }
    // Two takes of one track never share a name, even in two folders that
    // start alike (two devices recording into the same synced idea).
    TempFolder otherDevice;
    juce::File first, second;
    ASSERT_EQ(AudioRecorderSource::MakeTakeFile(audio, "Track 2", ".flac", first), Ok);
    ASSERT_EQ(AudioRecorderSource::MakeTakeFile(otherDevice.GetFolder(), "Track 2", ".flac", second), Ok);
    EXPECT_NE(first.getFileName(), second.getFileName());
    // A long name still leaves room for the number and the extension.
    juce::File take;
    ASSERT_EQ(AudioRecorderSource::MakeTakeFile(audio, juce::String::repeatedString("x", 400), ".flac", take), Ok);
    EXPECT_TRUE(IsSafeFileName(take.getFileName()));
}
