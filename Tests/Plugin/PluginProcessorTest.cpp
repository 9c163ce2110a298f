// The plug-in processor in a simulated host: the play head playing, stopped,
// jumping and in pre-roll with following on and off, offline rendering, a
// recording ended by the host, the stream lock held elsewhere, a channel
// layout change, several rates, the tempo question, and the project state
// kept across instances and restored before the controller exists.

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using namespace td;
using namespace td::test;

// Block size for most tests here, so expected positions are multiples of it: a host playing from
// 8820 for one block leaves the transport at 8820 + 512 = 9332.
constexpr int kBlock = 512;

// Every test starts with host following switched on. TearDown switches it back off and closes the
// configuration, so the global setting does not carry into the next test. A test that needs
// following off switches it off itself after SetUp.
class PluginProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override { SetFollowHostTimeline(true); }
    void TearDown() override
    {
        SetFollowHostTimeline(false);
        CloseConfiguration();
    }
};

TEST_F(PluginProcessorTest, WithoutAControllerTheHostsAudioIsLeftAsItCame)
{
    // An empty factory yields no controller. processBlock must then leave the buffer untouched:
    // the constant 0.5 written to channel 0 is still there at the last sample, 63.
    TidemarkPluginAudioProcessor processor(PluginControllerFactory {});
    juce::AudioBuffer<float> buffer(2, 64);
    for (int i = 0; i < 64; ++i)
        buffer.setSample(0, i, 0.5f);
    juce::MidiBuffer midi;
    // prepareToPlay runs on the message thread. processBlock runs on the test's own thread, which
    // stands for the audio thread.
    RunOnMessageThread([&] { processor.prepareToPlay(44100.0, 64); });
    processor.processBlock(buffer, midi);
    EXPECT_EQ(processor.GetController(), nullptr);
    EXPECT_EQ(buffer.getSample(0, 63), 0.5f);
}

TEST_F(PluginProcessorTest, TheFirstPrepareMakesTheControllerAndStreamsInTheHostsFormat)
{
    ProcessorHarness host;
    // Constructing the harness alone creates no controller; only Prepare does.
    EXPECT_EQ(host.controller, nullptr) << "the controller is made on first need";
    host.Prepare(kBlock);
    ASSERT_NE(host.controller, nullptr);
    ASSERT_EQ(host.controller->startResult, Ok);
    AudioFormat format;
    host.controller->rig.engine.GetAudioFormat(format);
    // The engine's format mirrors what Prepare passed in: the harness's default rate of 44100, a
    // block of kBlock, and two input and two output channels.
    EXPECT_EQ(format.m_sampleRate, 44100.0);
    EXPECT_EQ(format.m_blockSize, kBlock);
    EXPECT_EQ(format.GetNumInputChannels(), 2);
    EXPECT_EQ(format.GetNumOutputChannels(), 2);
    EXPECT_TRUE(host.controller->rig.engine.IsStreaming());

    // Without a play head the block is pulled without following anything.
    EXPECT_GT(host.Process(kBlock), 0.0f);
    // The block is pulled, yet the position stays 0 because nothing started the transport.
    EXPECT_EQ(host.TransportPosition(), 0);
}

TEST_F(PluginProcessorTest, TheTransportFollowsTheHostsPlayHead)
{
    ProcessorHarness host;
    host.Prepare(kBlock);
    auto& transport = host.controller->rig.Transport();

    // Stopped host at 0: the block is pulled, the transport stays put.
    host.playHead.Set(0, false);
    // A stopped host at 0 matches where the transport already stands, so only the pull happens.
    EXPECT_GT(host.Process(kBlock), 0.0f);
    EXPECT_FALSE(transport.IsRunning());

    // The user moves the host's cursor while stopped: the transport follows once.
    host.playHead.Set(4410, false);
    // The stopped host reports 4410. The transport is moved there, and the processor remembers
    // 4410 as the last host position, but it is not started.
    host.Process(kBlock);
    EXPECT_EQ(host.TransportPosition(), 4410);
    EXPECT_EQ(host.processor->GetLastHostPosition(), 4410);
    EXPECT_FALSE(transport.IsRunning());

    // The host plays from elsewhere: stopped, moved, started as the host's.
    host.playHead.Set(8820, true);
    // The expected 8820 + kBlock shows the transport was moved to 8820 and then ran one block.
    // GetHostStartedTransport marks the start as the host's, which is what later lets the host's
    // stop end it.
    EXPECT_GT(host.Process(kBlock), 0.0f);
    EXPECT_TRUE(transport.IsRunning());
    EXPECT_TRUE(transport.GetHostStartedTransport());
    EXPECT_EQ(host.TransportPosition(), 8820 + kBlock);

    // Playing on without a jump moves nothing.
    host.playHead.Set(8820 + kBlock, true);
    // The host reports 8820 + 512, exactly where the transport already is, so this is no jump and
    // the transport runs on to 8820 + 1024.
    host.Process(kBlock);
    EXPECT_EQ(host.TransportPosition(), 8820 + 2 * kBlock);

    // A jump is followed.
    host.playHead.Set(44100, true);
    // 44100 differs from the expected 9844, so it counts as a jump: the transport moves there and
    // then runs one block.
    host.Process(kBlock);
    EXPECT_EQ(host.TransportPosition(), 44100 + kBlock);

    // The host stops: so does the transport it started.
    host.playHead.Set(44100 + 2 * kBlock, false);
    host.Process(kBlock);
    EXPECT_FALSE(transport.IsRunning());
    // After the host's stop the last host position reads -1, meaning no position is remembered.
    EXPECT_EQ(host.processor->GetLastHostPosition(), -1);
    EXPECT_GT(host.controller->hideCount.load(), 0) << "blocks without a recording hide the notice";
}

TEST_F(PluginProcessorTest, AStartedByTheUserTransportKeepsRunningWhileTheHostIsStopped)
{
    ProcessorHarness host;
    host.Prepare(kBlock);
    auto& transport = host.controller->rig.Transport();
    // Start(false) is a start by the user. Such a transport is neither stopped by a stopped host
    // nor pulled back to the host's 0: after two blocks it stands at 1024.
    ASSERT_EQ(transport.Start(false), Ok);
    host.playHead.Set(0, false);
    host.Process(kBlock);
    host.Process(kBlock);
    EXPECT_TRUE(transport.IsRunning());
    EXPECT_EQ(host.TransportPosition(), 2 * kBlock);
}

// A host that gives a position only when its transport changes (as an LV2
// host does): the transport stands where the stopped host stands, and each
// start from there, with or without blocks that carry no position in
// between, starts the transport as the host's.
TEST_F(PluginProcessorTest, EachHostStartFromWhereTheTransportStandsStartsIt)
{
    ProcessorHarness host;
    host.Prepare(kBlock);
    auto& transport = host.controller->rig.Transport();

    // One scenario: where the host stands stopped, and how many blocks carrying no position come
    // before its start.
    struct Case
    {
        long long stoppedAt;
        int blocksWithoutPosition;
    };
    // Each case begins with the transport stopped where the previous case's host stopped
    // (stoppedAt + 1024). The first Set in the loop is therefore also a move of the stopped host,
    // for example from 5434 back to 4410 for the third case.
    const Case cases[] = {{0, 0}, {4410, 3}, {4410, 0}, {22050, 1}, {0, 5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "stopped at " << c.stoppedAt << ", " << c.blocksWithoutPosition
                                        << " blocks without a position");
        host.playHead.Set(c.stoppedAt, false);
        host.Process(kBlock);
        ASSERT_FALSE(transport.IsRunning());
        ASSERT_EQ(host.TransportPosition(), c.stoppedAt) << "the stopped host is followed";
        // After Remove, blocks carry no position at all.
        host.playHead.Remove();
        for (int b = 0; b < c.blocksWithoutPosition; ++b)
            host.Process(kBlock);

        // The start is at the very position already followed, so no jump is visible. The playing
        // flag alone must start the transport.
        host.playHead.Set(c.stoppedAt, true);
        host.Process(kBlock);
        EXPECT_TRUE(transport.IsRunning()) << "the host's start starts the transport";
        EXPECT_TRUE(transport.GetHostStartedTransport());
        EXPECT_EQ(host.TransportPosition(), c.stoppedAt + kBlock);

        // The host rolls on without sending positions; then it stops.
        host.playHead.Remove();
        // Without positions, the running transport still advances one block per Process.
        host.Process(kBlock);
        EXPECT_EQ(host.TransportPosition(), c.stoppedAt + 2 * kBlock);
        host.playHead.Set(c.stoppedAt + 2 * kBlock, false);
        host.Process(kBlock);
        EXPECT_FALSE(transport.IsRunning());
    }
}

TEST_F(PluginProcessorTest, WithFollowingOffTheHostsTransportIsIgnoredUnlessItRendersOffline)
{
    // Switches off the following that the fixture's SetUp turned on, before the harness exists.
    SetFollowHostTimeline(false);
    ProcessorHarness host;
    host.Prepare(kBlock);
    auto& transport = host.controller->rig.Transport();

    host.playHead.Set(8820, true);
    EXPECT_GT(host.Process(kBlock), 0.0f);
    EXPECT_FALSE(transport.IsRunning());
    // Neither the playing host at 8820 nor the stopped one at 4410 moves the transport, though the
    // block is still pulled.
    EXPECT_EQ(host.TransportPosition(), 0);
    host.playHead.Set(4410, false);
    host.Process(kBlock);
    EXPECT_EQ(host.TransportPosition(), 0);

    // An offline render is always followed.
    host.processor->setNonRealtime(true);
    host.playHead.Set(8820, true);
    host.Process(kBlock);
    EXPECT_TRUE(transport.IsRunning());
    EXPECT_EQ(host.TransportPosition(), 8820 + kBlock);
    host.processor->setNonRealtime(false);
}

TEST_F(PluginProcessorTest, APreRollIsSilentAndStartsTheTransportAtZero)
{
    ProcessorHarness host;
    host.Prepare(kBlock);
    auto& transport = host.controller->rig.Transport();

    host.playHead.Set(-2 * kBlock, true);
    // At -1024 the engine is not pulled and the block is silent, yet the transport already runs,
    // held at 0.
    EXPECT_EQ(host.Process(kBlock), 0.0f) << "the engine is not pulled before the host reaches 0";
    EXPECT_TRUE(transport.IsRunning());
    EXPECT_EQ(host.TransportPosition(), 0);
    host.playHead.Set(-kBlock, true);
    // One block later it is still at 0: pre-roll blocks do not advance it.
    EXPECT_EQ(host.Process(kBlock), 0.0f);
    EXPECT_EQ(host.TransportPosition(), 0);
    host.playHead.Set(0, true);
    EXPECT_GT(host.Process(kBlock), 0.0f);
    // From host position 0 the engine is pulled and the transport advances normally, to 512.
    EXPECT_EQ(host.TransportPosition(), kBlock);
}

// Keeps the message thread busy for as long as it lives: nothing runs on it
// meanwhile, the processor's timer included.
class MessageThreadHeld
{
public:
    // Posts a task and waits until the message thread runs it. On return, the message thread is
    // blocked on m_release. Constructing this on the message thread itself would therefore never
    // return.
    MessageThreadHeld()
    {
        juce::MessageManager::callAsync([this] {
            m_holding.signal();
            m_release.wait();
            m_done.signal();
        });
        m_holding.wait();
    }
    // Releases the blocked task and waits for it to finish. After the destructor, the message
    // thread is free, and the events are no longer used by the task that refers to them.
    ~MessageThreadHeld()
    {
        m_release.signal();
        m_done.wait();
    }
    MessageThreadHeld(const MessageThreadHeld&) = delete;
    MessageThreadHeld& operator=(const MessageThreadHeld&) = delete;

private:
    // Holding tells the constructor the thread is blocked, release lets the task go, and done
    // tells the destructor the task no longer touches this object.
    juce::WaitableEvent m_holding, m_release, m_done;
};

TEST_F(PluginProcessorTest, ARecordingEndsAtOnceWhenTheHostJumpsOrStopsAndIsFinishedOnTheMessageThread)
{
    for (const bool jump : {true, false})
    {
        SCOPED_TRACE(jump ? "host jumps" : "host stops");
        ProcessorHarness host;
        host.Prepare(kBlock);
        auto& transport = host.controller->rig.Transport();
        // The controller started the recording and its transport.
        host.controller->recording.store(true);
        ASSERT_EQ(transport.Start(false), Ok);

        // Recording while the host is stopped: nothing is pulled.
        host.playHead.Set(0, false);
        // While recording with a stopped host, the block is silent and the notice is not hidden,
        // unlike the non-recording stop at the end of the play head test.
        EXPECT_EQ(host.Process(kBlock), 0.0f);
        EXPECT_EQ(host.controller->hideCount.load(), 0);

        // The host starts: the transport jumps to it and the take runs.
        host.playHead.Set(10000, true);
        // The host starts at 10000: the transport jumps there and runs one block, and the notice
        // is hidden.
        EXPECT_GT(host.Process(kBlock), 0.0f);
        EXPECT_EQ(host.TransportPosition(), 10000 + kBlock);
        EXPECT_GT(host.controller->hideCount.load(), 0);
        host.playHead.Set(10000 + kBlock, true);
        EXPECT_GT(host.Process(kBlock), 0.0f);

        {
            // The message thread is held meanwhile: the processor's timer
            // would otherwise finish the take at any moment.
            MessageThreadHeld held;
            // The host either jumps to 10000 + 10 blocks instead of the expected 10000 + 2 blocks,
            // or stops at the expected position. Both must end capture within this block.
            if (jump)
                host.playHead.Set(10000 + 10 * kBlock, true);
            else
                host.playHead.Set(10000 + 2 * kBlock, false);
            EXPECT_EQ(host.Process(kBlock), 0.0f) << "capture ends with this block";
            EXPECT_FALSE(transport.IsRunning());
            // With the message thread held, nothing has finished the take yet; the audio thread
            // does not finish it itself.
            EXPECT_EQ(host.controller->finishCount.load(), 0) << "the take is finished off the audio thread";
            // Until the message thread has finished the take, nothing reaches it.
            host.playHead.Set(10000 + 11 * kBlock, true);
            // The host plays again, yet the block stays silent while the finish is pending.
            EXPECT_EQ(host.Process(kBlock), 0.0f);
        }

        // With the message thread free, one Service finishes the take on it and clears the
        // recording flag. A second Service finishes nothing more, and blocks are pulled again.
        host.Service();
        EXPECT_EQ(host.controller->finishCount.load(), 1);
        EXPECT_TRUE(host.controller->finishedOnMessageThread.load());
        EXPECT_FALSE(host.controller->recording.load());
        host.Service();
        EXPECT_EQ(host.controller->finishCount.load(), 1) << "one request finishes one take";
        EXPECT_GT(host.Process(kBlock), 0.0f);
    }
}

// What a musician changes while the host plays (the master volume, a track's
// mute, a track effect switched on and off) is heard from the next block
// on, each time, also after blocks in which nothing changed. The host's
// input is echoed through the first track.
TEST_F(PluginProcessorTest, ChangesMadeWhileTheHostPlaysAreHeardFromTheNextBlock)
{
    ProcessorHarness host;
    host.Prepare(kBlock);
    auto& rig = host.controller->rig;
    ASSERT_FALSE(rig.tracks.empty());
    TrackSource& track = *rig.tracks[0];
    IProcessorParameter* distortion = nullptr;
    ASSERT_EQ(track.GetParameter(&distortion, UPID {ParamSource::Distortion, 35, 0}), Ok);

    long long position = 0;
    // Each call places the host exactly where the previous block ended, so no block looks like a
    // jump.
    const auto play = [&] {
        host.playHead.Set(position, true);
        position += kBlock;
        return host.Process(kBlock);
    };
    // Four warm-up blocks come first; the fifth block's level is the open level all steps compare
    // against.
    for (int i = 0; i < 4; ++i)
        play();
    const float open = play();
    ASSERT_GT(open, 0.1f);

    // Marks steps whose level need only differ from the open level by more than 20%. Other steps
    // must be within 3% of level times open; for example, with an open level of 0.4, the halved
    // master must read 0.2 ± 0.012.
    constexpr float kChanged = -1.0f; // anything but the open level
    // Steps run in order, each undoing the previous one, so every step begins from the open state.
    const struct
    {
        const char* change;
        std::function<void()> make;
        float level; // of the open level
    } steps[] = {
        {"master volume halved", [&] { rig.sink->GetMasterGain().setValue(0.5, true); }, 0.5f},
        {"master volume back", [&] { rig.sink->GetMasterGain().setValue(1.0, true); }, 1.0f},
        {"track muted", [&] { track.GetMuteParameter().setValue(1.0, true); }, 0.0f},
        {"track unmuted", [&] { track.GetMuteParameter().setValue(0.0, true); }, 1.0f},
        {"track distortion on", [&] { distortion->setValue(1.0, true); }, kChanged},
        {"track distortion off", [&] { distortion->setValue(0.0, true); }, 1.0f},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.change);
        // Blocks in which nothing changes first.
        for (int i = 0; i < 3; ++i)
            play();
        // The change is made on the message thread between blocks. Both following blocks are
        // checked, so the change must apply at once and stay applied.
        RunOnMessageThread(step.make);
        for (const char* block : {"the next block", "the block after"})
        {
            const float level = play();
            if (step.level == kChanged)
                EXPECT_GT(std::abs(level - open), 0.2f * open) << block << ": " << level;
            else
                EXPECT_NEAR(level, step.level * open, 0.03f * open) << block;
        }
    }
}

TEST_F(PluginProcessorTest, TheStreamLockHeldElsewhereGivesSilenceWithoutPulling)
{
    ProcessorHarness host;
    host.Prepare(kBlock);
    auto& engine = host.controller->rig.engine;
    host.playHead.Set(4410, true);
    host.Process(kBlock);
    // One followed block from 4410 leaves the transport at 4410 + 512.
    const auto position = host.TransportPosition();
    ASSERT_EQ(position, 4410 + kBlock);

    EXPECT_EQ(host.processor->GetDroppedBlockCount(), 0);

    {
        // While the stream lock is held by another thread, the block is silent in every channel
        // (channel 1 checked) and the transport does not advance.
        LockHeldElsewhere held(engine.GetStreamMutex());
        host.playHead.Set(position, true);
        EXPECT_EQ(host.Process(kBlock), 0.0f);
        EXPECT_EQ(host.buffer.getMagnitude(1, 0, kBlock), 0.0f);
        EXPECT_EQ(host.TransportPosition(), position) << "the engine was not pulled";
    }
    // Exactly one dropped block is counted. The following pulled block leaves the count at 1.
    EXPECT_EQ(host.processor->GetDroppedBlockCount(), 1) << "the dropped block is counted";

    EXPECT_GT(host.Process(kBlock), 0.0f);
    EXPECT_EQ(host.TransportPosition(), position + kBlock);
    EXPECT_EQ(host.processor->GetDroppedBlockCount(), 1) << "a block that reached the engine is not";
}

// A take that follows the playing host, while the message thread holds the
// stream lock for a few blocks: those blocks are silence and the transport
// stands through them while the host moves on. That is not the host
// jumping: the take goes on, and a real jump afterwards still ends it.
TEST_F(PluginProcessorTest, BlocksDroppedForABusyStreamLockDoNotEndATakeButAHostJumpStillDoes)
{
    for (const int dropped : {1, 2, 6})
    {
        SCOPED_TRACE(testing::Message() << dropped << " blocks dropped");
        ProcessorHarness host;
        host.Prepare(kBlock);
        auto& transport = host.controller->rig.Transport();
        host.controller->recording.store(true);
        ASSERT_EQ(transport.Start(false), Ok);
        // Each play places the host at `at` and then advances `at` by one block.
        long long at = 10000;
        const auto play = [&] {
            host.playHead.Set(at, true);
            at += kBlock;
            return host.Process(kBlock);
        };
        ASSERT_GT(play(), 0.0f);
        ASSERT_GT(play(), 0.0f);
        {
            LockHeldElsewhere held(host.controller->rig.engine.GetStreamMutex());
            for (int b = 0; b < dropped; ++b)
                EXPECT_EQ(play(), 0.0f) << "a block that finds the lock busy is silence";
        }
        // After two played and `dropped` dropped blocks, `at` is 10000 + (2 + dropped) × 512. The
        // transport stands at 10000 + 1024, which is at - dropped × 512. The host is now that far
        // ahead, and the gap must not count as a jump.
        EXPECT_EQ(host.TransportPosition(), at - dropped * kBlock) << "the transport stood through the dropped blocks";
        for (int b = 0; b < 4; ++b)
            EXPECT_GT(play(), 0.0f) << "the take goes on after the dropped blocks";
        EXPECT_TRUE(transport.IsRunning());
        host.Service();
        // If the gap had been taken for a jump, Service would have finished the take and the count
        // would be 1.
        EXPECT_EQ(host.controller->finishCount.load(), 0) << "the take was ended as if the host had jumped";

        // Skipping ten blocks is a real jump, which still ends the take in the block that sees it.
        at += 10 * kBlock;
        EXPECT_EQ(play(), 0.0f) << "the host's jump ends the take with this block";
        EXPECT_FALSE(transport.IsRunning());
        host.Service();
        EXPECT_EQ(host.controller->finishCount.load(), 1);
    }
}

TEST_F(PluginProcessorTest, AMonoLayoutAfterStereoReformatsTheEngineInsideTheBlock)
{
    ProcessorHarness host;
    host.Prepare(kBlock);
    auto& engine = host.controller->rig.engine;
    EXPECT_GT(host.Process(kBlock), 0.0f);

    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add(juce::AudioChannelSet::mono());
    mono.outputBuses.add(juce::AudioChannelSet::mono());
    ASSERT_TRUE(host.processor->checkBusesLayoutSupported(mono));
    // The layout is changed on the message thread, as a host would do, without a new prepare.
    RunOnMessageThread([&] { ASSERT_TRUE(host.processor->setBusesLayout(mono)); });

    // The first mono block must reformat the engine to one channel in and out, inside
    // processBlock, and leave it streaming. Only the following block's level is checked.
    host.Process(kBlock, 1);
    AudioFormat format;
    engine.GetAudioFormat(format);
    EXPECT_EQ(format.GetNumInputChannels(), 1);
    EXPECT_EQ(format.GetNumOutputChannels(), 1);
    EXPECT_TRUE(engine.IsStreaming());
    EXPECT_GT(host.Process(kBlock, 1), 0.0f);
}

TEST_F(PluginProcessorTest, LayoutsAreMonoOrStereoWithTheInputLikeTheOutput)
{
    TidemarkPluginAudioProcessor processor(PluginControllerFactory {});
    const auto layout = [](juce::AudioChannelSet in, juce::AudioChannelSet out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add(in);
        l.outputBuses.add(out);
        return l;
    };
    using Set = juce::AudioChannelSet;
    // Only matching mono or stereo pairs pass. Mixed mono and stereo, 5.1, and a disabled input
    // are all refused.
    EXPECT_TRUE(processor.checkBusesLayoutSupported(layout(Set::stereo(), Set::stereo())));
    EXPECT_TRUE(processor.checkBusesLayoutSupported(layout(Set::mono(), Set::mono())));
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout(Set::mono(), Set::stereo())));
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout(Set::stereo(), Set::mono())));
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout(Set::create5point1(), Set::create5point1())));
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout(Set::disabled(), Set::stereo())));
}

TEST_F(PluginProcessorTest, TheEngineRunsAtTheHostsRate)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        IdeaGraphRig::Options options;
        options.rate = rate;
        ProcessorHarness host(options);
        host.Prepare(kBlock);
        AudioFormat format;
        host.controller->rig.engine.GetAudioFormat(format);
        EXPECT_EQ(format.m_sampleRate, rate);
        // The time manager keeps the rate as an int, so 44100.0 becomes 44100.
        EXPECT_EQ(host.controller->rig.TimeManager().GetSampleRate(), static_cast<int>(rate));

        // The host starts one second in and follows on each block. For 48000 the transport ends at
        // 48000 + 5120 = 53120.
        host.playHead.Set(static_cast<long long>(rate), true);
        for (int b = 0; b < 10; ++b)
        {
            EXPECT_GT(host.Process(kBlock), 0.0f);
            host.playHead.Set(static_cast<long long>(rate) + (b + 1) * kBlock, true);
        }
        EXPECT_EQ(host.TransportPosition(), static_cast<long long>(rate) + 10 * kBlock);
    }
}

TEST_F(PluginProcessorTest, TheHostsTempoIsOfferedOnceAndAdoptedAfterYes)
{
    for (const bool yes : {true, false})
    {
        SCOPED_TRACE(yes ? "yes" : "no");
        ProcessorHarness host;
        host.Prepare(kBlock);
        auto& timeManager = host.controller->rig.TimeManager();
        // Kept so the "no" answer can be checked against the idea's own tempo.
        const double ideaTempo = timeManager.GetTempo();
        host.controller->ideaPageShown.store(true);
        host.controller->duration.store(0.5);

        // 120 bpm in 3/4 differs from the idea, the idea page is shown and the idea lasts 0.5: the
        // first block opens the question.
        host.playHead.Set(0, true, 120.0, 3, 4);
        host.Process(kBlock);
        EXPECT_TRUE(host.processor->IsHostTempoQuestionOpen());
        // Service asks through the controller once and leaves the answer callback in
        // pendingAnswer. Answering on the message thread closes the question and forbids asking
        // again, whatever the answer.
        host.Service();
        EXPECT_EQ(host.controller->askCount.load(), 1);
        ASSERT_TRUE(host.controller->pendingAnswer != nullptr);
        RunOnMessageThread([&] { host.controller->pendingAnswer(yes); });
        EXPECT_FALSE(host.processor->IsHostTempoQuestionOpen());
        EXPECT_FALSE(host.processor->MayAskHostTempo());
        EXPECT_EQ(host.processor->UsesHostTempo(), yes);

        // Further blocks with the same host values must not ask again.
        for (int b = 1; b <= 3; ++b)
        {
            host.playHead.Set(b * kBlock, true, 120.0, 3, 4);
            host.Process(kBlock);
        }
        host.Service();
        EXPECT_EQ(host.controller->askCount.load(), 1) << "the question is asked once per processor";
        if (yes)
        {
            // After yes, the tempo and 3/4 signature are taken over on the message thread. After
            // no, the idea keeps its tempo and the default signature.
            EXPECT_TRUE(host.controller->adoptedOnMessageThread.load());
            EXPECT_EQ(timeManager.GetTempo(), 120.0);
            EXPECT_EQ(timeManager.GetTimeSignature(), TimeSignature(3, TimeSignature::Note4));
        }
        else
        {
            EXPECT_EQ(timeManager.GetTempo(), ideaTempo);
            EXPECT_EQ(timeManager.GetTimeSignature(), TimeSignature());
        }
    }
}

TEST_F(PluginProcessorTest, AQuestionNobodyCouldSeeIsAskedAgainLater)
{
    ProcessorHarness host;
    host.Prepare(kBlock);
    host.controller->ideaPageShown.store(true);
    // With canAsk false, Service ends the open question without counting an ask, and asking stays
    // allowed. The next block asks, so the only counted ask is that one.
    host.controller->canAsk.store(false); // no window
    host.playHead.Set(0, true, 120.0, 4, 4);
    host.Process(kBlock);
    host.Service();
    EXPECT_FALSE(host.processor->IsHostTempoQuestionOpen());
    EXPECT_TRUE(host.processor->MayAskHostTempo());

    host.controller->canAsk.store(true);
    host.playHead.Set(kBlock, true, 120.0, 4, 4);
    host.Process(kBlock);
    host.Service();
    EXPECT_EQ(host.controller->askCount.load(), 1);
}

TEST_F(PluginProcessorTest, TheTempoQuestionNeedsAShortIdeaOnTheIdeaPageAndSensibleHostValues)
{
    struct Case
    {
        const char* what;
        bool ideaPage;
        double duration;
        double bpm;
        int numerator;
        int denominator;
        bool asked;
    };
    // The "same values" case shows the rig's idea runs at 95 bpm in 4/4. In the last case the
    // tempo is out of range, yet the differing 6/8 signature alone opens the question.
    const Case cases[] = {
        {"long idea", true, 1.0, 120.0, 4, 4, false},
        {"IdeaSpace page", false, 0.5, 120.0, 4, 4, false},
        {"same values", true, 0.5, 95.0, 4, 4, false},
        {"tempo 0 and a bad beat note keep the idea's", true, 0.5, 0.0, 4, 5, false},
        {"tempo above range, signature differs", true, 0.5, 1200.0, 6, 8, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcessorHarness host;
        host.Prepare(kBlock);
        host.controller->ideaPageShown.store(c.ideaPage);
        host.controller->duration.store(c.duration);
        host.playHead.Set(0, true, c.bpm, c.numerator, c.denominator);
        host.Process(kBlock);
        EXPECT_EQ(host.processor->IsHostTempoQuestionOpen(), c.asked);
    }
}

// --- project state ---------------------------------------------------------------

constexpr const char* kUuid = "00112233445566778899aabbccddeeff";

// The state most tests save and restore: its file name is the uuid with ".td", and it carries view
// data with bounds 768 × 600 and display mode 1.
ProjectState IdeaState()
{
    ProjectState state;
    state.name = "Morning riff";
    state.uuid = juce::Uuid(kUuid);
    state.fileName = juce::String(kUuid) + ".td";
    state.hasViewData = true;
    state.viewBounds = {0, 0, 768, 600};
    state.displayMode = 1;
    return state;
}

// Creates, under the configured ideas folder, a folder named by the uuid holding a uuid-named
// ".td" file with placeholder text. This is the file a restore of IdeaState is expected to open.
juce::File MakeIdeaDocument()
{
    const juce::File ideas(IAppConfig::GetInstance()->GetIdeasFolder());
    const auto folder = ideas.getChildFile(kUuid);
    folder.createDirectory();
    const auto document = folder.getChildFile(juce::String(kUuid) + ".td");
    document.replaceWithText("idea");
    return document;
}

// Runs getStateInformation on the message thread and returns the bytes it wrote.
juce::MemoryBlock GetState(TidemarkPluginAudioProcessor& processor)
{
    juce::MemoryBlock state;
    RunOnMessageThread([&] { processor.getStateInformation(state); });
    return state;
}

TEST_F(PluginProcessorTest, AStateRestoredBeforeTheControllerIsKeptAndAppliedWhenItIsMade)
{
    const auto document = MakeIdeaDocument();

    ProcessorHarness first;
    first.Prepare(kBlock);
    // The first instance saves whatever its controller reports.
    first.controller->written = IdeaState();
    const auto saved = GetState(*first.processor);
    ASSERT_GT(saved.getSize(), 0u);

    // A Linux host restores the project before it prepares the plug-in.
    ProcessorHarness second;
    // The second instance has no controller yet. The state must be kept, and saving it back must
    // give the same bytes.
    RunOnMessageThread([&] { second.processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize())); });
    EXPECT_EQ(second.controller, nullptr);
    EXPECT_TRUE(GetState(*second.processor).matches(saved.getData(), saved.getSize()))
        << "saving before the controller exists keeps the idea";

    // Prepare creates the controller and applies the kept state exactly once, with its uuid, view
    // data and the document file.
    second.Prepare(kBlock);
    ASSERT_NE(second.controller, nullptr);
    EXPECT_EQ(second.controller->restoreCount.load(), 1);
    EXPECT_EQ(second.controller->restored.uuid, juce::Uuid(kUuid));
    EXPECT_EQ(second.controller->restored.displayMode, 1);
    EXPECT_EQ(second.controller->restored.viewBounds, IdeaState().viewBounds);
    EXPECT_EQ(second.controller->restoredFile, document);

    // From now on the controller says what the project keeps.
    second.controller->written = IdeaState();
    second.controller->written.name = "Renamed";
    ProjectState read;
    const auto now = GetState(*second.processor);
    ASSERT_EQ(ProjectState::FromBinary(now.getData(), static_cast<int>(now.getSize()), read), Ok);
    EXPECT_EQ(read.name, "Renamed");
}

TEST_F(PluginProcessorTest, AStateNamingAnIdeaThatDoesNotOpenIsSavedBackUnchangedAndOpenedLater)
{
    const auto document = MakeIdeaDocument();
    juce::MemoryBlock saved;
    IdeaState().ToBinary(saved);

    // Both NotFound and InUse leave the processor waiting for the project's idea.
    for (const Result why : {NotFound, InUse})
    {
        SCOPED_TRACE(testing::Message() << "restore answers " << why);
        ProcessorHarness host;
        host.Prepare(kBlock);
        host.controller->restoreResult = why;
        RunOnMessageThread([&] { host.processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize())); });
        ASSERT_EQ(host.controller->restoreCount.load(), 1);
        EXPECT_TRUE(host.processor->IsAwaitingProjectIdea());

        // The controller has no idea open: the project keeps its link.
        EXPECT_TRUE(GetState(*host.processor).matches(saved.getData(), saved.getSize()));

        // Tried again every few service ticks while it still does not open.
        for (int tick = 0; tick < TidemarkPluginAudioProcessor::kRetryProjectIdeaTicks; ++tick)
            host.Service();
        // Exactly one retry after kRetryProjectIdeaTicks ticks. The retry carries no view data, so
        // view data is applied only on the first attempt.
        EXPECT_EQ(host.controller->restoreCount.load(), 2);
        EXPECT_FALSE(host.controller->restored.hasViewData) << "the view data was applied once";
        EXPECT_TRUE(GetState(*host.processor).matches(saved.getData(), saved.getSize()));

        // Then it opens: from now on the controller says what is kept.
        host.controller->restoreResult = Ok;
        for (int tick = 0; tick < TidemarkPluginAudioProcessor::kRetryProjectIdeaTicks; ++tick)
            host.Service();
        // The third attempt succeeds and opens the document, ending the wait.
        EXPECT_EQ(host.controller->restoreCount.load(), 3);
        EXPECT_EQ(host.controller->restoredFile, document);
        EXPECT_FALSE(host.processor->IsAwaitingProjectIdea());
        host.controller->written = IdeaState();
        host.controller->written.name = "Opened";
        ProjectState read;
        const auto now = GetState(*host.processor);
        ASSERT_EQ(ProjectState::FromBinary(now.getData(), static_cast<int>(now.getSize()), read), Ok);
        EXPECT_EQ(read.name, "Opened");
    }

    // An idea the user opens meanwhile ends the wait: the project names it.
    ProcessorHarness host;
    host.Prepare(kBlock);
    host.controller->restoreResult = NotFound;
    RunOnMessageThread([&] { host.processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize())); });
    // While the processor waits, the controller now reports another idea. Saving names that idea
    // and ends the wait.
    host.controller->written.uuid = juce::Uuid("ffeeddccbbaa99887766554433221100");
    host.controller->written.fileName = "ffeeddccbbaa99887766554433221100.td";
    ProjectState read;
    const auto now = GetState(*host.processor);
    ASSERT_EQ(ProjectState::FromBinary(now.getData(), static_cast<int>(now.getSize()), read), Ok);
    EXPECT_EQ(read.uuid, host.controller->written.uuid);
    EXPECT_FALSE(host.processor->IsAwaitingProjectIdea());
}

TEST_F(PluginProcessorTest, AHostileOrDamagedStateOpensNothing)
{
    MakeIdeaDocument();
    struct Case
    {
        const char* what;
        juce::String fileName;
        juce::String uuid;
    };
    // File names that leave the ideas folder, an empty name, and a uuid that does not match the
    // file name.
    const Case cases[] = {
        {"parent folder", "../" + juce::String(kUuid) + ".td", kUuid},
        {"home folder", "~.td", kUuid},
        {"absolute path", "/etc/passwd", kUuid},
        {"empty name", "", kUuid},
        {"another idea's uuid", juce::String(kUuid) + ".td", "ffeeddccbbaa99887766554433221100"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The state is built by hand as XML and wrapped with copyXmlToBinary.
        juce::XmlElement xml("Idea");
        xml.setAttribute("Uuid", c.uuid);
        xml.setAttribute("FileName", c.fileName);
        xml.createNewChildElement("ViewData")->setAttribute("DisplayMode", 0);
        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary(xml, data);

        ProcessorHarness host;
        host.Prepare(kBlock);
        RunOnMessageThread([&] { host.processor->setStateInformation(data.getData(), static_cast<int>(data.getSize())); });
        // Each case still applies the view data once but opens no file, so restoredFile stays
        // empty.
        EXPECT_EQ(host.controller->restoreCount.load(), 1) << "the view data is still applied";
        EXPECT_EQ(host.controller->restoredFile, juce::File());
    }

    // Data without any idea element is not applied at all.
    ProcessorHarness host;
    host.Prepare(kBlock);
    // Unreadable bytes and a null, zero-length block both leave the controller untouched.
    const std::string garbage = "\x01\x02garbage";
    RunOnMessageThread([&] { host.processor->setStateInformation(garbage.data(), static_cast<int>(garbage.size())); });
    RunOnMessageThread([&] { host.processor->setStateInformation(nullptr, 0); });
    EXPECT_EQ(host.controller->restoreCount.load(), 0);
}

TEST_F(PluginProcessorTest, StateCallsFromAnotherThreadRunOnTheMessageThread)
{
    const auto document = MakeIdeaDocument();
    ProcessorHarness host;
    host.Prepare(kBlock);
    host.controller->written = IdeaState();

    // The test's own thread stands for the host's (as LV2 hosts call).
    juce::MemoryBlock state;
    // Called from the test thread, the save still returns the controller's state at once.
    host.processor->getStateInformation(state);
    ProjectState read;
    ASSERT_EQ(ProjectState::FromBinary(state.getData(), static_cast<int>(state.getSize()), read), Ok);
    EXPECT_EQ(read.name, "Morning riff");

    host.processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // The restore called from this thread runs later on the message thread, so the test waits for
    // it.
    ASSERT_TRUE(WaitUntil([&] { return host.controller->restoreCount.load() == 1; }));
    EXPECT_TRUE(host.controller->restoredOnMessageThread.load());
    EXPECT_EQ(host.controller->restoredFile, document);
}

TEST_F(PluginProcessorTest, DestroyedOffTheMessageThreadTheControllerQuitsOnIt)
{
    // These counters are static and accumulate across tests, so only their growth from these
    // values is checked.
    const int quitsBefore = RigPluginController::quitCount().load();
    const int destroyedBefore = RigPluginController::destroyed().load();
    auto processor = std::make_unique<TidemarkPluginAudioProcessor>(
        [] { return std::make_unique<RigPluginController>(IdeaGraphRig::Options {}); });
    RunOnMessageThread([&] { processor->prepareToPlay(44100.0, kBlock); });
    ASSERT_NE(processor->GetController(), nullptr);

    // The reset happens off the message thread. The controller must then be quit once, on the
    // message thread, and destroyed there asynchronously.
    processor.reset(); // on the test's thread, as an LV2 host does
    ASSERT_TRUE(WaitUntil([&] { return RigPluginController::destroyed().load() == destroyedBefore + 1; }));
    EXPECT_EQ(RigPluginController::quitCount().load(), quitsBefore + 1);
    EXPECT_TRUE(RigPluginController::quitOnMessageThread().load());
}

TEST_F(PluginProcessorTest, ATempoAnswerAfterTheProcessorIsGoneReachesNothing)
{
    std::function<void(bool)> answer;
    {
        ProcessorHarness host;
        host.Prepare(kBlock);
        host.controller->ideaPageShown.store(true);
        host.playHead.Set(0, true, 140.0, 4, 4);
        host.Process(kBlock);
        host.Service();
        ASSERT_TRUE(host.controller->pendingAnswer != nullptr);
        answer = host.controller->pendingAnswer;
    }
    // The callback outlives the harness. Calling it must not touch the destroyed processor; the
    // test passes simply by not crashing.
    RunOnMessageThread([&] { answer(true); }); // must not touch the destroyed processor
    SUCCEED();
}
} // namespace
