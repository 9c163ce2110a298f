// Processors, pins and the processor graph: pin rules, the solo election,
// presets and parameters, processor listeners, the notification timer on the
// message thread, and the graph's ids, lifecycle, connections and ownership.

#include "EngineTimeFixture.h"
#include "GraphTestNodes.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/MetronomeProcessorSource.h"
#include "Engine/TrackProcessorSource.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace td;
using namespace td::test;

// Builds a format whose output channel set holds exactly bits 0 to channels-1. The clear comes
// first so that no bit from the default survives, e.g. channels 2 leaves bits 0 and 1 set and
// nothing else.
AudioFormat MakeFormat(double rate, int block, int channels)
{
    AudioFormat format;
    format.m_sampleRate = rate;
    format.m_blockSize = block;
    format.m_outputChannels.clear();
    format.m_outputChannels.setRange(0, channels, true);
    return format;
}

// Renders the three passes of one part into `buffer` through `pin`.
int RenderPasses(ProcessorInputPin& pin, juce::AudioBuffer<float>& buffer, int extra = 0)
{
    // `flags` is passed by reference to each Render, so a pin may rewrite it. `extra` is ORed into
    // all three passes, e.g. RenderSolo to render as if inside a soloed track.
    int flags = RenderPrepare | extra;
    pin.Render(Time(), flags, buffer);
    flags = RenderAudio | RenderSilent | extra;
    pin.Render(Time(), flags, buffer);
    // Keeps what the audio pass left in the flags (RenderSilent cleared, RenderSolo raised) before
    // the finish pass reuses `flags`. Callers test exactly this value.
    const int audioFlags = flags;
    flags = RenderFinish | extra;
    pin.Render(Time(), flags, buffer);
    return audioFlags;
}

// Processor listener that records which processors it heard, in order.
class RecordingProcessorListener : public IProcessor::Listener
{
public:
    // Only a reference to the log is kept, so the log must outlive the listener.
    RecordingProcessorListener(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    // One entry per call, so the log shows both the order of the calls and any repeated delivery.
    void ProcessorDirtied(IProcessor*) override { m_log.push_back(m_name); }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

// UI listener that counts deliveries and notes the thread they came on.
class CountingUIListener : public IProcessorParameter::UIListener
{
public:
    // May run on a thread other than the one that later reads the fields, so all three fields are
    // atomics.
    void parameterChangedAsync(UPID, double value) override
    {
        m_lastValue.store(value);
        // Sticky: one delivery off the message thread is enough to fail the later check, even if
        // every other delivery came on the right thread.
        if (!juce::MessageManager::existsAndIsCurrentThread())
            m_offMessageThread.store(true);
        ++m_count;
    }
    std::atomic<int> m_count{0};
    std::atomic<double> m_lastValue{0.0};
    std::atomic<bool> m_offMessageThread{false};
};

// Returns once every message-thread timer due within `ms` from now has been
// called. JUCE calls due timers in the order they fall due, so a one-shot
// probe started now is called after all of them. Unlike a fixed sleep this
// also holds on a loaded machine, where the message thread may get no time
// while the test sleeps.
void LetTimersDueWithinRun(int ms)
{
    // A one-shot timer: it stops itself in its first callback, so `fired` turns true once and the
    // probe never ticks again.
    struct Probe final : juce::Timer
    {
        void timerCallback() override
        {
            stopTimer();
            fired.store(true);
        }
        std::atomic<bool> fired{false};
    };
    // The probe is created, started and destroyed on the message thread, where its timer is run.
    // It is held outside the lambdas so this thread can poll `fired` meanwhile.
    std::unique_ptr<Probe> probe;
    RunOnMessageThread([&] {
        probe = std::make_unique<Probe>();
        probe->startTimer(ms);
    });
    // The 60 seconds only bound a hung message thread; the wait normally ends about `ms` later.
    EXPECT_TRUE(WaitUntil([&] { return probe->fired.load(); }, std::chrono::seconds(60)));
    RunOnMessageThread([&] { probe.reset(); });
}

// How soon a notification timer that wrongly kept running would tick: within
// the interval it last used (one quiet step more, should a tick have run after
// it was read), and no later than a start posted to the message thread makes
// it tick; plus the timer thread's millisecond rounding.
int LatestWrongTickMs(int lastIntervalMs)
{
    // The larger of the two bounds, plus 20 ms of rounding slack. For example, with a last
    // interval of 500 the result is 500 plus one quiet step plus 20, unless the initial interval
    // is larger still.
    return std::max(lastIntervalMs + ParameterNotificationTimer::kQuietStepMs,
                    ParameterNotificationTimer::kInitialIntervalMs)
           + 20;
}

//==============================================================================
// Pins

TEST(ProcessorPins, NumbersOutsideThePinsAreRefusedAndChangeNothing)
{
    // Two input pins and one output pin, as the first two checks confirm.
    TestMixer node(nullptr, 2);
    TestSource source;
    EXPECT_EQ(node.GetNumPins(true), 2);
    EXPECT_EQ(node.GetNumPins(false), 1);

    // Any non-null pointer that differs from every real pin will do here. It is never
    // dereferenced, only compared, to prove a failed GetPin leaves the out-parameter alone.
    IProcessorPin* sentinel = reinterpret_cast<IProcessorPin*>(&node);
    IProcessorPin* pin = sentinel;
    // Covers below the range (-1), one past the last input pin (2) and far outside (100). All
    // three must fail for GetPin, Attach and Detach alike.
    for (const int index : {-1, 2, 100})
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(node.GetPin(&pin, true, index), Failed);
        EXPECT_EQ(pin, sentinel);
        EXPECT_EQ(node.Attach(&source, 0, true, index), Failed);
        EXPECT_EQ(node.Detach(&source, 0, true, index), Failed);
    }
    // Only one output pin exists, so output index 1 fails while input index 1 succeeds.
    EXPECT_EQ(node.GetPin(&pin, false, 1), Failed);
    EXPECT_EQ(node.GetPin(&pin, true, 1), Ok);
    EXPECT_EQ(pin, node.GetInputPin(1));

    // The upstream node's pin number is checked by the input pin.
    EXPECT_EQ(node.Attach(&source, 3, true, 0), Failed);
    // A null node is told apart from a bad pin number: InvalidArgument rather than Failed.
    EXPECT_EQ(node.Attach(nullptr, 0, true, 0), InvalidArgument);
    EXPECT_EQ(node.Detach(nullptr, 0, true, 0), InvalidArgument);
    // None of the refused calls above left an attachment behind on pin 0.
    EXPECT_FALSE(node.GetInputPin(0)->IsAttached());
}

TEST(ProcessorPins, OutputPinCountsAttachmentsAndRefusesADetachTooMany)
{
    TestSource source;
    TestMixer node;
    ProcessorOutputPin* out = source.GetOutputPin(0);
    EXPECT_FALSE(out->IsAttached());
    // `false` selects the source's output pin; the output pin counts the attachment.
    EXPECT_EQ(source.Attach(&node, 0, false, 0), Ok);
    EXPECT_TRUE(out->IsAttached());
    EXPECT_EQ(source.Detach(&node, 0, false, 0), Ok);
    // The count stops at zero: a second detach of the same pair is refused rather than going
    // negative.
    EXPECT_EQ(source.Detach(&node, 0, false, 0), Refused);
    EXPECT_FALSE(out->IsAttached());
    EXPECT_EQ(out->GetAttachmentCount(), 0);
}

TEST(ProcessorPins, AnInputPinWithoutUpstreamLeavesBufferAndFlagsAlone)
{
    // With nothing upstream, Render is a no-op that still reports Ok.
    TestMixer node;
    juce::AudioBuffer<float> buffer(2, 16);
    buffer.clear();
    // A marked sample proves the buffer is not cleared, and the flags check below proves
    // RenderSilent and RenderSolo are not touched.
    buffer.setSample(1, 3, 0.75f);
    int flags = RenderAudio | RenderSilent | RenderSolo;
    EXPECT_EQ(node.GetInputPin(0)->Render(Time(), flags, buffer), Ok);
    EXPECT_EQ(flags, RenderAudio | RenderSilent | RenderSolo);
    EXPECT_EQ(buffer.getSample(1, 3), 0.75f);
}

TEST(ProcessorPins, OneUpstreamRendersStraightIntoTheCallersBuffer)
{
    TestMixer node;
    // The second argument is the constant level the source writes, here 0.5.
    TestSource source(nullptr, 0.5f);
    ASSERT_EQ(node.Attach(&source, 0, true, 0), Ok);
    juce::AudioBuffer<float> buffer(2, 32);
    buffer.clear();
    // With a single upstream the level lands in the caller's buffer unchanged, and the audible
    // source clears RenderSilent.
    const int flags = RenderPasses(*node.GetInputPin(0), buffer);
    EXPECT_EQ(buffer.getSample(0, 31), 0.5f);
    EXPECT_EQ(flags & RenderSilent, 0);
}

TEST(ProcessorPins, SilenceIsKeptOnlyWhenEveryUpstreamStaysSilent)
{
    // `level` is the sum of the unmuted sources' levels, so with one audible source it equals that
    // source's level: 0.25 or 0.5.
    struct Case
    {
        const char* name;
        bool firstMuted, secondMuted;
        bool silent;
        float level;
    };
    const Case cases[] = {
        {"both muted", true, true, true, 0.0f},
        {"first audible", false, true, false, 0.25f},
        {"second audible", true, false, false, 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestMixer node;
        TestSource a(nullptr, 0.25f), b(nullptr, 0.5f);
        a.m_muted = c.firstMuted;
        b.m_muted = c.secondMuted;
        // Both sources go onto the same input pin 0, which sums them.
        node.Attach(&a, 0, true, 0);
        node.Attach(&b, 0, true, 0);
        juce::AudioBuffer<float> buffer(2, 8);
        buffer.clear();
        const int flags = RenderPasses(*node.GetInputPin(0), buffer);
        EXPECT_EQ((flags & RenderSilent) != 0, c.silent);
        // The buffer is 2 by 8, so channel 0 at sample 7 and channel 1 at sample 0 check both
        // channels and both ends.
        EXPECT_EQ(buffer.getSample(0, 7), c.level);
        EXPECT_EQ(buffer.getSample(1, 0), c.level);
    }
}

TEST(ProcessorPins, ASoloedUpstreamSilencesTheOthersUntilTheNextPreparePass)
{
    TestMixer node;
    TestSource a(nullptr, 0.25f), b(nullptr, 0.5f), click(nullptr, 0.125f);
    // Solo-safe: the click keeps sounding while another upstream is soloed.
    click.m_soloSafe = true;
    node.Attach(&a, 0, true, 0);
    node.Attach(&b, 0, true, 0);
    node.Attach(&click, 0, true, 0);
    juce::AudioBuffer<float> buffer(1, 4);

    buffer.clear();
    int flags = RenderPasses(*node.GetInputPin(0), buffer);
    // No solo yet: all three are summed, 0.25 + 0.5 + 0.125 = 0.875.
    EXPECT_EQ(buffer.getSample(0, 0), 0.875f);
    EXPECT_EQ(flags & RenderSolo, 0);
    EXPECT_FALSE(node.GetInputPin(0)->IsSoloSeen());

    b.m_solo = true;
    buffer.clear();
    // b soloed: a is silenced, and 0.5 + 0.125 = 0.625. The pin records that it saw a solo and
    // raises RenderSolo in the returned flags.
    flags = RenderPasses(*node.GetInputPin(0), buffer);
    EXPECT_EQ(buffer.getSample(0, 0), 0.625f) << "b and the solo-safe click";
    EXPECT_NE(flags & RenderSolo, 0);
    EXPECT_TRUE(node.GetInputPin(0)->IsSoloSeen());

    // Inside a soloed track (entry flags carry solo) no election is held.
    buffer.clear();
    // b is still soloed, but the entry flags already carry RenderSolo. All three are summed again
    // and the pin does not mark a solo as seen.
    flags = RenderPasses(*node.GetInputPin(0), buffer, RenderSolo);
    EXPECT_EQ(buffer.getSample(0, 0), 0.875f);
    EXPECT_FALSE(node.GetInputPin(0)->IsSoloSeen());

    // Unsoloed: the election ends at the next prepare pass.
    b.m_solo = false;
    buffer.clear();
    // Clearing b's solo takes effect at this call's prepare pass, so the same call already mixes
    // all three.
    flags = RenderPasses(*node.GetInputPin(0), buffer);
    EXPECT_EQ(buffer.getSample(0, 0), 0.875f);
    EXPECT_EQ(flags & RenderSolo, 0);
}

TEST(ProcessorPins, SetAudioFormatSizesThePinsAndReachesUpstream)
{
    // The source sits on the bus's second input pin. The format set on the bus must reach the
    // source through that pin, not only through pin 0.
    TestMixer bus(nullptr, 2);
    TestSource source;
    bus.Attach(&source, 0, true, 1);
    // 333 is a block size that is not a power of two; the format is compared whole, not just its
    // block size.
    AudioFormat format = MakeFormat(96000.0, 333, 2);
    ASSERT_EQ(bus.SetAudioFormat(&format), Ok);
    AudioFormat seen;
    source.GetAudioFormat(&seen);
    EXPECT_EQ(seen, format);
    bus.GetInputPin(1)->GetAudioFormat(&seen);
    EXPECT_EQ(seen, format);

    // Tempo travels the same way as the format: 3/8 at 120 bpm set on the bus is read back from
    // the source.
    const TempoSignature tempo(TimeSignature(3, TimeSignature::Note8), 120.0);
    ASSERT_EQ(bus.SetTempoSignature(&tempo), Ok);
    TempoSignature seenTempo;
    source.GetTempoSignature(&seenTempo);
    EXPECT_EQ(seenTempo, tempo);
    EXPECT_EQ(bus.SetAudioFormat(nullptr), InvalidArgument);
}

TEST(ProcessorPins, ANodeWithSeveralPinsMixesThemAndRunsTheBlocksOfEachPin)
{
    // Blocks given a pin index run on that pin's input; the block given -1 runs once after the
    // pins are mixed. Each probe must be called exactly once per pass.
    TestMixer node(nullptr, 2);
    TestSource a(nullptr, 0.25f), b(nullptr, 0.5f);
    node.Attach(&a, 0, true, 0);
    node.Attach(&b, 0, true, 1);
    auto* pin0 = new ProbeBlock(0);
    auto* pin1 = new ProbeBlock(1);
    auto* after = new ProbeBlock(-1);
    node.AddDspBlock(pin0);
    node.AddDspBlock(pin1);
    node.AddDspBlock(after);
    AudioFormat format = MakeFormat(44100.0, 64, 2);
    node.SetAudioFormat(&format);

    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    // RenderPrepare and RenderFinish are cast to int so that all three elements share the type of
    // RenderAudio | RenderSilent, which the braced list needs to deduce one element type.
    for (const int pass : {int(RenderPrepare), RenderAudio | RenderSilent, int(RenderFinish)})
    {
        int flags = pass;
        node.Process(Time(), flags, buffer);
    }
    // 0.25 from pin 0 plus 0.5 from pin 1.
    EXPECT_EQ(buffer.getSample(0, 63), 0.75f);
    for (auto* probe : {pin0, pin1, after})
    {
        EXPECT_EQ(probe->m_prepares, 1);
        EXPECT_EQ(probe->m_audios, 1);
        EXPECT_EQ(probe->m_finishes, 1);
    }
    // A part shorter than the format reuses the prepared buffers.
    juce::AudioBuffer<float> part(2, 10);
    part.clear();
    int flags = RenderAudio | RenderSilent;
    node.Process(Time(), flags, part);
    EXPECT_EQ(part.getSample(1, 9), 0.75f);
    EXPECT_EQ(pin1->m_audioLengths[1], 10);
}

TEST(ProcessorPins, ANodeWithoutInputsRunsNoBlocks)
{
    TestSource source(nullptr, 0.5f);
    // The source has no input pins, so a block tied to pin 0 is never run, even in the audio pass.
    auto* probe = new ProbeBlock(0);
    source.AddDspBlock(probe);
    juce::AudioBuffer<float> buffer(1, 4);
    int flags = RenderAudio;
    source.Process(Time(), flags, buffer);
    EXPECT_EQ(probe->m_audios, 0);
}

TEST(ProcessorSource, ATestToneWithoutASampleRateStaysSilent)
{
    ProcessorSource source(nullptr);
    // A sample rate of 0 still gives Ok; the tone then has a phase increment of 0 while its
    // frequency reads 440.
    AudioFormat format = MakeFormat(0.0, 64, 2);
    ASSERT_EQ(source.SetAudioFormat(&format), Ok);
    EXPECT_EQ(source.GetPhaseIncrement(), 0.0);
    EXPECT_EQ(source.GetFrequency(), 440.0);

    format = MakeFormat(48000.0, 64, 2);
    source.SetAudioFormat(&format);
    // At 48 kHz: 440 / 48000 * 2π, about 0.0576 radians per sample.
    EXPECT_DOUBLE_EQ(source.GetPhaseIncrement(), 440.0 / 48000.0 * juce::MathConstants<double>::twoPi);

    // Without a running transport the buffer is cleared, outside the audio
    // pass it is left alone.
    juce::AudioBuffer<float> buffer(2, 8);
    // The AudioBuffer constructor leaves the samples unset, so they are zeroed first; one marked
    // sample then shows whether a pass writes the buffer.
    buffer.applyGain(0.0f);
    buffer.setSample(0, 0, 3.0f);
    int flags = RenderPrepare;
    source.Process(Time(), flags, buffer);
    EXPECT_EQ(buffer.getSample(0, 0), 3.0f);
    flags = RenderAudio | RenderSilent;
    // The transport is not running, so the audio pass writes silence. RenderSilent is left set, as
    // the flags check below confirms.
    source.Process(Time(), flags, buffer);
    EXPECT_EQ(buffer.getSample(0, 0), 0.0f);
    EXPECT_EQ(flags, RenderAudio | RenderSilent);
}

//==============================================================================
// Presets, parameters, listeners

TEST(Processor, PresetsGoToTheBlockOfThatType)
{
    TestMixer node;
    std::string name = "unchanged";
    // The node itself has no presets, so ParamSource::Processor is NotImplemented. A block type
    // that has no block in the chain is NotFound.
    EXPECT_EQ(node.GetCurrentPreset(ParamSource::Processor, name), NotImplemented);
    EXPECT_EQ(node.GetCurrentPreset(kPassThroughType, name), NotFound);
    // NotFound still clears the out-parameters: the name becomes empty and the stale list is
    // emptied.
    EXPECT_EQ(name, "");
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(node.GetAvailablePresets(kPassThroughType, names), NotFound);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(node.SetPreset(kPassThroughType, "Warm"), NotFound);
    EXPECT_EQ(node.SetPreset(ParamSource::Processor, "Warm"), NotImplemented);

    // The registration lasts until the end of the test and makes the type creatable by
    // AddDspBlockOfType.
    const ScopedDSPBlockRegistration registration(
        kPassThroughType, [] { return DSPBlockFactory::Pointer(new PassThroughBlock()); });
    EXPECT_EQ(node.AddDspBlockOfType(kPassThroughType, -1), Ok);
    // An unregistered type still returns Ok but adds nothing: the chain holds one block
    // afterwards.
    EXPECT_EQ(node.AddDspBlockOfType(static_cast<ParamSource>(99), 0), Ok);
    ASSERT_EQ(node.GetChain().GetNumBlocks(), 1);
    // -1 places the block after the pins are mixed.
    EXPECT_EQ(node.GetChain().GetBlock(0)->GetInputPin(), -1);

    EXPECT_EQ(node.GetAvailablePresets(kPassThroughType, names), Ok);
    EXPECT_EQ(names, (std::vector<std::string>{"Warm", "Bright"}));
    EXPECT_EQ(node.SetPreset(kPassThroughType, "Bright"), Ok);
    EXPECT_EQ(node.GetCurrentPreset(kPassThroughType, name), Ok);
    EXPECT_EQ(name, "Bright");
    // Preset names match case-sensitively: "bright" is not "Bright".
    EXPECT_EQ(node.SetPreset(kPassThroughType, "bright"), NotFound);
}

TEST(Processor, ParametersAreFoundByUPIDInTheNodeOrItsChain)
{
    TestSource node;
    auto* block = new PassThroughBlock();
    node.AddDspBlock(block);

    IProcessorParameter* found = nullptr;
    // A UPID is matched in full. Its source selects the node's own parameters or a chain block of
    // that type, and its id and index must match too; the three missing cases each differ in one
    // field.
    EXPECT_EQ(node.GetParameter(&found, UPID{ParamSource::Processor, TestSource::kLevelId, 0}), Ok);
    EXPECT_EQ(found, &node.m_level);
    EXPECT_EQ(node.GetParameter(&found, UPID{kPassThroughType, 35, 0}), Ok);
    EXPECT_EQ(found, block->m_active);

    IProcessorParameter* untouched = &node.m_level;
    for (const UPID missing : {UPID{ParamSource::Processor, 35, 0}, UPID{kPassThroughType, TestSource::kLevelId, 0},
                               UPID{ParamSource::Processor, TestSource::kLevelId, 1}})
    {
        EXPECT_EQ(node.GetParameter(&untouched, missing), NotFound);
        EXPECT_EQ(node.SetParameter(0.5f, missing), NotFound);
        EXPECT_EQ(node.AddParameterListener(missing, nullptr), NotFound);
        // Removing a listener under an unknown UPID is not an error, unlike adding one.
        EXPECT_EQ(node.RemoveParameterListener(missing, nullptr), Ok);
    }
    // As with pins, a failed lookup leaves the out-parameter alone.
    EXPECT_EQ(untouched, &node.m_level);

    // SetParameter takes a normalised value: 0.25 of a 0-to-2 range is 0.5.
    EXPECT_EQ(node.SetParameter(0.25f, UPID{ParamSource::Processor, TestSource::kLevelId, 0}), Ok);
    EXPECT_DOUBLE_EQ(node.m_level.getValue(), 0.5); // range 0 to 2
    // A normalised 0 turns the block's boolean parameter off.
    EXPECT_EQ(node.SetParameter(0.0f, UPID{kPassThroughType, 35, 0}), Ok);
    EXPECT_FALSE(block->m_active->getValueBool());

    // Listeners are told by the notification tick; removal reaches them.
    CountingUIListener listener;
    EXPECT_EQ(node.AddParameterListener(UPID{ParamSource::Processor, TestSource::kLevelId, 0}, &listener), Ok);
    // The result is true when a change was pending and has been delivered, and false once nothing
    // is pending.
    EXPECT_TRUE(node.NotifyParameterListeners());
    EXPECT_EQ(listener.m_count.load(), 1);
    EXPECT_DOUBLE_EQ(listener.m_lastValue.load(), 0.5);
    EXPECT_FALSE(node.NotifyParameterListeners());
    node.RemoveParameterListener(UPID{ParamSource::Processor, TestSource::kLevelId, 0}, &listener);
    node.SetParameter(1.0f, UPID{ParamSource::Processor, TestSource::kLevelId, 0});
    // Still true, since a change was pending, but the removed listener is not told, so the count
    // stays 1.
    EXPECT_TRUE(node.NotifyParameterListeners());
    EXPECT_EQ(listener.m_count.load(), 1);
}

TEST(Processor, ChangesOfParametersAndBlocksTellTheProcessorListenersNewestFirst)
{
    TestSource node;
    auto* block = new PassThroughBlock();
    node.AddDspBlock(block);
    std::vector<std::string> log;
    RecordingProcessorListener first(log, "first"), second(log, "second");
    node.AddProcessorListener(&first);
    node.AddProcessorListener(&second);
    // Adding the same listener twice, or a null one, does not add another entry: each change below
    // is heard once by `first`.
    node.AddProcessorListener(&first);
    node.AddProcessorListener(nullptr);

    node.m_level.setValue(1.5, true);
    node.NotifyParameterListeners();
    // Newest first: `second` was added after `first`.
    EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));

    log.clear();
    // A change to a chain block's parameter reaches the node's processor listeners by the same
    // tick.
    block->m_active->setValue(0.0, true);
    node.NotifyParameterListeners();
    EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));

    log.clear();
    node.RemoveProcessorListener(&second);
    // DSPBlockDirtied tells the processor listeners at once, without a tick, and `second` is no
    // longer among them.
    node.DSPBlockDirtied();
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
}

TEST(Processor, TheNotificationTickServesChangesEvery20msAndSlowsTo500WhenQuiet)
{
    TestSource node;
    CountingUIListener listener;
    node.m_level.AddUIListener(&listener);

    node.m_level.setValue(0.5, true);
    // timerCallback is called directly, so no timer thread is involved. A tick that delivers a
    // change sets the interval to 20 ms.
    node.timerCallback();
    EXPECT_EQ(node.GetNotificationTimer().GetIntervalMs(), 20);
    EXPECT_EQ(listener.m_count.load(), 1);

    std::vector<int> intervals;
    for (int i = 0; i < 26; ++i)
    {
        node.timerCallback();
        intervals.push_back(node.GetNotificationTimer().GetIntervalMs());
    }
    // The first quiet tick jumps to 50, then each quiet tick adds 20 until the next step would
    // reach 500: 50, 70, ... 490 is 23 values. The last 3 of the 26 ticks stay at 500.
    std::vector<int> expected{50};
    while (expected.back() + 20 < 500)
        expected.push_back(expected.back() + 20);
    while (expected.size() < intervals.size())
        expected.push_back(500);
    EXPECT_EQ(intervals, expected);
    // Quiet ticks deliver nothing: the count stays at the one delivery.
    EXPECT_EQ(listener.m_count.load(), 1);
}

TEST(Processor, NotificationsRunOnTheMessageThreadForANodeLivingOnAnotherThread)
{
    // This test's thread is not the message thread, like the preview
    // renderer's: the node is built, initialised, used and destroyed here.
    ASSERT_FALSE(juce::MessageManager::existsAndIsCurrentThread());
    CountingUIListener listener;
    int wrongTickMs = 0;
    {
        TestSource node;
        node.m_level.AddUIListener(&listener);
        // Initialize starts the notification timer on the message thread, so this thread waits for
        // it to run rather than checking at once.
        node.Initialize();
        EXPECT_TRUE(WaitUntil([&] { return node.GetNotificationTimer().IsRunning(); }));
        node.m_level.setValue(0.75, true);
        ASSERT_TRUE(WaitUntil([&] { return listener.m_count.load() >= 1; }));
        EXPECT_FALSE(listener.m_offMessageThread.load());
        EXPECT_DOUBLE_EQ(listener.m_lastValue.load(), 0.75);

        // Still running, with a change waiting, when the node goes away.
        node.m_level.setValue(0.25, true);
        // Read while the timer still runs and a change is pending, to size the wait after the node
        // is gone.
        wrongTickMs = LatestWrongTickMs(node.GetNotificationTimer().GetIntervalMs());
    }
    // Taken after the node's destructor has run; any delivery after this point would come from a
    // timer that outlived its node.
    const int told = listener.m_count.load();
    // By now the timer would have ticked and delivered the waiting change,
    // had it outlived the node.
    LetTimersDueWithinRun(wrongTickMs);
    EXPECT_EQ(listener.m_count.load(), told);
    EXPECT_FALSE(listener.m_offMessageThread.load());

    // Destroyed before the posted start could even arrive.
    for (int i = 0; i < 20; ++i)
    {
        auto node = std::make_unique<TestSource>();
        node->m_level.AddUIListener(&listener);
        node->Initialize();
        node->m_level.setValue(0.5, true);
        node.reset();
    }
    // The posted starts reach the message thread before the probe starts; a
    // timer one of them started would be due within the initial interval.
    LetTimersDueWithinRun(LatestWrongTickMs(ParameterNotificationTimer::kInitialIntervalMs));
    EXPECT_EQ(listener.m_count.load(), told);
}

TEST(Processor, AGraphBuiltUsedAndDestroyedOffTheMessageThreadLeavesNoTimerBehind)
{
    // What the preview renderer does: a whole graph on a worker thread.
    ASSERT_FALSE(juce::MessageManager::existsAndIsCurrentThread());
    CountingUIListener listener;
    int told = 0;
    int wrongTickMs = 0;
    {
        auto rig = std::make_unique<GraphRig>(44100.0, 256);
        // The rig's sink is downstream of the source, which writes 0.5.
        auto* source = rig->AddSource(new TestSource(&rig->engine, 0.5f));
        source->m_level.AddUIListener(&listener);
        // The same listener hears both the source's level and the sink's master gain, so the
        // single count covers both timers.
        rig->sink->AddParameterListener(UPID{ParamSource::Processor, IdeaSink::kMasterGainId, 0}, &listener);
        ASSERT_EQ(rig->Start(), Ok);
        rig->Transport().Start(false);
        rig->sink->GetMasterGain().setValue(0.5, true);
        rig->Pull(256);
        ASSERT_TRUE(WaitUntil([&] { return listener.m_count.load() >= 1; }));
        // Source level 0.5 times master gain 0.5.
        EXPECT_EQ(rig->out.getSample(0, 0), 0.25f);

        // Changes still waiting for the next tick when everything goes.
        source->m_level.setValue(0.5, true);
        rig->sink->GetMasterGain().setValue(0.75, true);
        // The longer of the two timers' intervals, so that the wait covers whichever would tick
        // later.
        wrongTickMs = LatestWrongTickMs(std::max(source->GetNotificationTimer().GetIntervalMs(),
                                                 rig->sink->GetNotificationTimer().GetIntervalMs()));
        // Destroying the rig destroys the graph with both nodes while their changes are still
        // pending.
        rig.reset();
        told = listener.m_count.load();
    }
    // By now both timers would have ticked and delivered the waiting
    // changes, had they outlived the graph.
    LetTimersDueWithinRun(wrongTickMs);
    EXPECT_EQ(listener.m_count.load(), told);
    EXPECT_FALSE(listener.m_offMessageThread.load());
}

TEST(Processor, FinalizeStopsTheNotifications)
{
    CountingUIListener listener;
    TestSource node;
    node.m_level.AddUIListener(&listener);
    node.Initialize();
    node.m_level.setValue(0.75, true);
    ASSERT_TRUE(WaitUntil([&] { return listener.m_count.load() >= 1; }));
    // Finalize must stop the timer on return, not later, since IsRunning is checked at once.
    node.Finalize();
    EXPECT_FALSE(node.GetNotificationTimer().IsRunning());
    node.m_level.setValue(0.25, true);
    // By now the timer would have ticked and delivered the change, had
    // Finalize left it running.
    LetTimersDueWithinRun(LatestWrongTickMs(node.GetNotificationTimer().GetIntervalMs()));
    EXPECT_FALSE(node.GetNotificationTimer().IsRunning());
    // Only the delivery from before Finalize was heard.
    EXPECT_EQ(listener.m_count.load(), 1);
}

//==============================================================================
// Graph

TEST(ProcessorGraph, CreationIdsAndLifecycleAnswers)
{
    // A null out-parameter or null graph is refused. A graph that CreateProcessorGraph did not
    // make is refused too, and is left to its owner.
    EXPECT_EQ(IProcessorGraph::CreateProcessorGraph(nullptr), InvalidArgument);
    EXPECT_EQ(IProcessorGraph::DestroyProcessorGraph(nullptr), InvalidArgument);
    FakeGraph foreign;
    EXPECT_EQ(IProcessorGraph::DestroyProcessorGraph(&foreign), InvalidArgument);

    IProcessorGraph* graph = nullptr;
    ASSERT_EQ(IProcessorGraph::CreateProcessorGraph(&graph), Ok);
    ASSERT_NE(graph, nullptr);
    // Ids count from 0 per graph; each call hands out the next.
    EXPECT_EQ(graph->GetNextId(), 0);
    EXPECT_EQ(graph->GetNextId(), 1);
    EXPECT_EQ(graph->GetNextId(), 2);
    // Finalize before Initialize is WrongState, as is a second Initialize or a second Finalize.
    EXPECT_EQ(graph->Finalize(), WrongState);

    NodeLog a, b;
    // Ids need not come from GetNextId or be contiguous: 5 and 3 are used directly.
    graph->AddProcessor(5, new TestSource(nullptr, 0.0f, &a));
    graph->AddProcessor(3, new TestSource(nullptr, 0.0f, &b));
    EXPECT_EQ(graph->Initialize(), Ok);
    EXPECT_EQ(graph->Initialize(), WrongState);
    EXPECT_EQ(a.initializes, 1);
    EXPECT_EQ(b.initializes, 1);
    EXPECT_EQ(graph->Finalize(), Ok);
    EXPECT_EQ(graph->Finalize(), WrongState);
    EXPECT_EQ(a.finalizes, 1);
    EXPECT_EQ(b.finalizes, 1);

    // A non-null start value proves the failed lookup writes nullptr, unlike GetPin, which leaves
    // its out-parameter alone. The pointer is never dereferenced.
    IProcessor* node = reinterpret_cast<IProcessor*>(&a);
    EXPECT_EQ(graph->GetProcessor(4, &node), Failed);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(graph->GetProcessor(3, &node), Ok);
    EXPECT_NE(node, nullptr);

    // Destroying the graph deletes both nodes but does not finalise them a second time.
    EXPECT_EQ(IProcessorGraph::DestroyProcessorGraph(graph), Ok);
    EXPECT_EQ(a.destroyed, 1);
    EXPECT_EQ(b.destroyed, 1);
    EXPECT_EQ(a.finalizes, 1) << "a finalised graph is not finalised again";
}

TEST(ProcessorGraph, DestroyingAnInitialisedGraphFinalisesAndDeletesEveryNodeOnce)
{
    // The graph must finalise and delete each node exactly once whether it is freed through
    // DestroyProcessorGraph or by a plain delete.
    for (const bool throughDestroy : {true, false})
    {
        SCOPED_TRACE(throughDestroy ? "DestroyProcessorGraph" : "delete");
        IProcessorGraph* graph = nullptr;
        IProcessorGraph::CreateProcessorGraph(&graph);
        std::vector<NodeLog> logs(4);
        graph->AddProcessor(0, new TestMixer(&logs[0]));
        for (int i = 1; i < 4; ++i)
        {
            graph->AddProcessor(i, new TestSource(nullptr, 0.0f, &logs[static_cast<size_t>(i)]));
            // AddConnection takes the upstream id, the downstream id, then the output and input
            // pin numbers; here each source feeds the mixer's input pin 0.
            graph->AddConnection(i, 0, 0, 0);
        }
        ASSERT_EQ(graph->Initialize(), Ok);
        if (throughDestroy)
            EXPECT_EQ(IProcessorGraph::DestroyProcessorGraph(graph), Ok);
        else
            delete graph;
        for (const auto& log : logs)
        {
            EXPECT_EQ(log.finalizes, 1);
            EXPECT_EQ(log.destroyed, 1);
        }
    }
}

TEST(ProcessorGraph, NodesGetTheGraphsFormatOfTheirTimeAndEveryLaterOne)
{
    Engine engine;
    IProcessorGraph* created = nullptr;
    IProcessorGraph::CreateProcessorGraph(&created);
    // The unique_ptr deletes the graph at the end of the test, exercising the plain-delete path.
    std::unique_ptr<ProcessorGraph> graph(static_cast<ProcessorGraph*>(created));
    graph->SetEngineController(&engine);
    EXPECT_EQ(graph->GetEngineController(), &engine);

    AudioFormat first = MakeFormat(48000.0, 128, 2);
    ASSERT_EQ(graph->SetAudioFormat(&first), Ok);
    IdeaSink* sink = nullptr;
    // The sink gets the engine given to the graph and the format set before the sink was made.
    ASSERT_EQ(graph->CreateIdeaSink(graph->GetNextId(), &sink), Ok);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->GetEngine(), &engine);
    AudioFormat seen;
    sink->GetAudioFormat(&seen);
    EXPECT_EQ(seen, first);

    auto* source = new TestSource();
    graph->AddProcessor(graph->GetNextId(), source);
    AudioFormat second = MakeFormat(96000.0, 1024, 1);
    // A later format reaches every registered node: the sink made through the graph and the source
    // added with AddProcessor.
    ASSERT_EQ(graph->SetAudioFormat(&second), Ok);
    sink->GetAudioFormat(&seen);
    EXPECT_EQ(seen, second);
    source->GetAudioFormat(&seen);
    EXPECT_EQ(seen, second);
    EXPECT_EQ(graph->SetAudioFormat(nullptr), InvalidArgument);
    EXPECT_EQ(graph->CreateIdeaSink(9, nullptr), InvalidArgument);
}

TEST(ProcessorGraph, CreatesEveryKindOfIdeaNodeUnderItsIdWithTheGraphsEngineAndFormat)
{
    Engine engine;
    IProcessorGraph* graph = nullptr;
    ASSERT_EQ(IProcessorGraph::CreateProcessorGraph(&graph), Ok);
    graph->SetEngineController(&engine);
    AudioFormat format = MakeFormat(48000.0, 256, 2);
    ASSERT_EQ(graph->SetAudioFormat(&format), Ok);

    TrackSource* track = nullptr;
    IdeaSink* sink = nullptr;
    AudioRecorderSource* recorder = nullptr;
    MetronomeProcessorSource* metronome = nullptr;
    // A fresh graph's counter, so the four ids are 0 to 3 in order.
    const long long trackId = graph->GetNextId();
    const long long sinkId = graph->GetNextId();
    const long long recorderId = graph->GetNextId();
    const long long metronomeId = graph->GetNextId();
    ASSERT_EQ(graph->CreateTrackSource(trackId, &track), Ok);
    ASSERT_EQ(graph->CreateIdeaSink(sinkId, &sink), Ok);
    ASSERT_EQ(graph->CreateAudioRecorder(recorderId, &recorder), Ok);
    ASSERT_EQ(graph->CreateMetronomeSource(metronomeId, &metronome), Ok);
    EXPECT_EQ(trackId, 0);
    EXPECT_EQ(metronomeId, 3);
    EXPECT_EQ(track->GetTrackID(), trackId);
    EXPECT_EQ(sink->GetSinkID(), sinkId);

    const struct
    {
        long long id;
        Processor* node;
    } cases[] = {{trackId, track}, {sinkId, sink}, {recorderId, recorder}, {metronomeId, metronome}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("id " + std::to_string(c.id));
        ASSERT_NE(c.node, nullptr);
        IProcessor* found = nullptr;
        ASSERT_EQ(graph->GetProcessor(c.id, &found), Ok);
        EXPECT_EQ(found, static_cast<IProcessor*>(c.node));
        EXPECT_EQ(c.node->GetEngine(), &engine);
        AudioFormat seen;
        c.node->GetAudioFormat(&seen);
        EXPECT_EQ(seen, format);
        // Registered already: a second registration elsewhere would delete
        // it twice.
        EXPECT_EQ(graph->AddProcessor(100 + c.id, c.node), InUse);
    }
    EXPECT_EQ(static_cast<ProcessorGraph*>(graph)->GetNumProcessors(), 4u);

    // Without somewhere to put the node nothing is made or registered.
    EXPECT_EQ(graph->CreateTrackSource(10, nullptr), InvalidArgument);
    EXPECT_EQ(graph->CreateAudioRecorder(11, nullptr), InvalidArgument);
    EXPECT_EQ(graph->CreateMetronomeSource(12, nullptr), InvalidArgument);
    EXPECT_EQ(static_cast<ProcessorGraph*>(graph)->GetNumProcessors(), 4u);

    // A node taken back from the graph is the caller's: the graph does not
    // delete it (AddressSanitizer reports a second delete or a leak).
    ASSERT_EQ(graph->RemoveProcessor(metronomeId), Ok);
    IProcessor* gone = nullptr;
    EXPECT_EQ(graph->GetProcessor(metronomeId, &gone), Failed);
    std::unique_ptr<MetronomeProcessorSource> takenBack(metronome);

    ASSERT_EQ(graph->Initialize(), Ok);
    EXPECT_EQ(IProcessorGraph::DestroyProcessorGraph(graph), Ok);
    takenBack.reset();
}

TEST(ProcessorGraph, ConnectingToAnActivePinInitialisesTheSourceAtOnce)
{
    // Declared before the graph, so they are destroyed after it and the nodes' destructors can
    // still write to them.
    NodeLog busLog, sourceLog, laterLog; // outlive the graph
    IProcessorGraph* created = nullptr;
    IProcessorGraph::CreateProcessorGraph(&created);
    std::unique_ptr<ProcessorGraph> graph(static_cast<ProcessorGraph*>(created));
    auto* bus = new TestMixer(&busLog);
    graph->AddProcessor(0, bus);
    AudioFormat format = MakeFormat(48000.0, 200, 2);
    graph->SetAudioFormat(&format);
    const TempoSignature tempo(TimeSignature(6, TimeSignature::Note8), 132.0);
    bus->SetTempoSignature(&tempo);
    ASSERT_EQ(graph->Initialize(), Ok);
    // Initialising the graph activates the bus's input pin.
    EXPECT_TRUE(bus->GetInputPin(0)->IsActive());

    auto* source = new TestSource(nullptr, 0.0f, &sourceLog);
    graph->AddProcessor(1, source);
    EXPECT_EQ(sourceLog.initializes, 0);
    // A connection to an active pin initialises the new upstream node at once and hands it the
    // format and tempo the bus holds.
    ASSERT_EQ(graph->AddConnection(1, 0, 0, 0), Ok);
    EXPECT_EQ(sourceLog.initializes, 1);
    AudioFormat seen;
    source->GetAudioFormat(&seen);
    EXPECT_EQ(seen, format);
    TempoSignature seenTempo;
    source->GetTempoSignature(&seenTempo);
    EXPECT_EQ(seenTempo, tempo);

    // Connected before the pin is active: initialised with the graph only.
    graph->Finalize();
    graph->AddProcessor(2, new TestSource(nullptr, 0.0f, &laterLog));
    graph->AddConnection(2, 0, 0, 0);
    EXPECT_EQ(laterLog.initializes, 0);
    graph->Initialize();
    EXPECT_EQ(laterLog.initializes, 1);
}

TEST(ProcessorGraph, ConnectionsKeepBothEndsInAgreement)
{
    Engine engine;
    IProcessorGraph* created = nullptr;
    IProcessorGraph::CreateProcessorGraph(&created);
    std::unique_ptr<ProcessorGraph> graph(static_cast<ProcessorGraph*>(created));
    graph->SetEngineController(&engine);
    auto* bus = new TestMixer(nullptr, 2);
    auto* a = new TestSource();
    auto* b = new TestSource();
    graph->AddProcessor(0, bus);
    graph->AddProcessor(1, a);
    graph->AddProcessor(2, b);
    ProcessorInputPin* in0 = bus->GetInputPin(0);
    ProcessorOutputPin* outA = a->GetOutputPin(0);

    // An unknown node id on either side is NotFound.
    EXPECT_EQ(graph->AddConnection(1, 7, 0, 0), NotFound);
    EXPECT_EQ(graph->AddConnection(7, 0, 0, 0), NotFound);
    EXPECT_EQ(graph->RemoveConnection(1, 7), NotFound);

    // A pin number outside either node attaches neither end.
    EXPECT_EQ(graph->AddConnection(1, 0, 0, 2), Failed);
    EXPECT_EQ(graph->AddConnection(1, 0, 1, 0), Failed);
    EXPECT_FALSE(outA->IsAttached());
    EXPECT_FALSE(in0->IsAttached());

    // The same pair twice: one connection.
    EXPECT_EQ(graph->AddConnection(1, 0, 0, 0), Ok);
    EXPECT_EQ(graph->AddConnection(1, 0, 0, 0), Ok);
    // A repeated AddConnection of the same pair returns Ok, but both ends still count one
    // connection.
    EXPECT_EQ(outA->GetAttachmentCount(), 1);
    EXPECT_EQ(in0->GetNumUpstream(), 1);

    // A second destination counts on the same output pin.
    EXPECT_EQ(graph->AddConnection(1, 0, 0, 1), Ok);
    EXPECT_EQ(outA->GetAttachmentCount(), 2);
    EXPECT_EQ(graph->AddConnection(2, 0, 0, 0), Ok);

    // Removing a pair that is not connected (b is on pin 0 only) changes
    // nothing; removing a's pin-0 connection leaves its pin-1 one.
    EXPECT_EQ(graph->RemoveConnection(2, 1), Ok);
    EXPECT_EQ(graph->RemoveConnection(1, 0), Ok);
    EXPECT_EQ(outA->GetAttachmentCount(), 1);
    EXPECT_FALSE(in0->HasUpstream(outA));
    EXPECT_TRUE(bus->GetInputPin(1)->HasUpstream(outA));
    // Repeating the removal changes nothing: a's pin-1 connection stays.
    EXPECT_EQ(graph->RemoveConnection(1, 0), Ok);
    EXPECT_EQ(outA->GetAttachmentCount(), 1);

    // b's only connection goes, so both ends are detached.
    EXPECT_EQ(graph->RemoveConnection(2, 0), Ok);
    EXPECT_FALSE(in0->IsAttached());
    EXPECT_FALSE(b->GetOutputPin(0)->IsAttached());
}

TEST(ProcessorGraph, ConnectingWaitsForTheStreamLock)
{
    Engine engine;
    IProcessorGraph* created = nullptr;
    IProcessorGraph::CreateProcessorGraph(&created);
    std::unique_ptr<ProcessorGraph> graph(static_cast<ProcessorGraph*>(created));
    graph->SetEngineController(&engine);
    auto* bus = new TestMixer();
    auto* source = new TestSource();
    graph->AddProcessor(0, bus);
    graph->AddProcessor(1, source);

    std::atomic<bool> calling{false};
    std::atomic<bool> connected{false};
    std::thread other;
    {
        // A buffer being rendered holds the lock.
        std::lock_guard<std::recursive_mutex> rendering(engine.GetStreamMutex());
        other = std::thread([&] {
            calling.store(true);
            EXPECT_EQ(graph->AddConnection(1, 0, 0, 0), Ok);
            connected.store(true);
        });
        // The other thread is inside AddConnection (or about to be); give it
        // a moment to get as far as it can without the lock.
        EXPECT_TRUE(WaitUntil([&] { return calling.load(); }, std::chrono::seconds(60)));
        // A short grace period for `other` to reach the lock; neither end may be attached while
        // the lock is held.
        juce::Thread::sleep(20);
        EXPECT_FALSE(connected.load());
        EXPECT_FALSE(bus->GetInputPin(0)->IsAttached());
        EXPECT_FALSE(source->GetOutputPin(0)->IsAttached());
    }
    // Released: the connection is made.
    other.join();
    EXPECT_TRUE(connected.load());
    EXPECT_TRUE(bus->GetInputPin(0)->HasUpstream(source->GetOutputPin(0)));
}

// Connecting a pair that is connected, or taking apart one that is not,
// changes nothing and takes no stream lock: a block being rendered meanwhile
// (the recorder feeding the armed track of an idea that became its copy
// while a take runs) is not held up.
TEST(ProcessorGraph, AConnectionThatChangesNothingTakesNoStreamLock)
{
    Engine engine;
    IProcessorGraph* created = nullptr;
    IProcessorGraph::CreateProcessorGraph(&created);
    std::unique_ptr<ProcessorGraph> graph(static_cast<ProcessorGraph*>(created));
    graph->SetEngineController(&engine);
    auto* bus = new TestMixer();
    auto* a = new TestSource();
    auto* b = new TestSource();
    graph->AddProcessor(0, bus);
    graph->AddProcessor(1, a);
    graph->AddProcessor(2, b);
    ASSERT_EQ(graph->AddConnection(1, 0, 0, 0), Ok);

    std::atomic<bool> done{false};
    std::thread other;
    {
        // While `rendering` holds the stream mutex, both calls on `other` must return within 20
        // seconds.
        LockHeldElsewhere rendering(engine.GetStreamMutex());
        other = std::thread([&] {
            EXPECT_EQ(graph->AddConnection(1, 0, 0, 0), Ok);
            EXPECT_EQ(graph->RemoveConnection(2, 0), Ok);
            done.store(true);
        });
        // Would wait until the lock is released, below.
        EXPECT_TRUE(WaitUntil([&] { return done.load(); }, std::chrono::seconds(20)))
            << "a connection that changes nothing waited for the stream lock";
    }
    other.join();
    // The repeated AddConnection still leaves a single connection at both ends.
    EXPECT_EQ(a->GetOutputPin(0)->GetAttachmentCount(), 1);
    EXPECT_EQ(bus->GetInputPin(0)->GetNumUpstream(), 1);
}

TEST(ProcessorGraph, RegisteringUnderATakenIdDeletesAndDisconnectsTheOldNode)
{
    NodeLog oldLog, newLog, upstreamLog; // outlive the graph
    IProcessorGraph* created = nullptr;
    IProcessorGraph::CreateProcessorGraph(&created);
    std::unique_ptr<ProcessorGraph> graph(static_cast<ProcessorGraph*>(created));
    auto* bus = new TestMixer();
    auto* upstream = new TestSource(nullptr, 0.0f, &upstreamLog);
    graph->AddProcessor(0, bus);
    graph->AddProcessor(2, upstream);
    // The node to be replaced sits between `upstream` and the bus.
    auto* old = new TestMixer(&oldLog);
    graph->AddProcessor(1, old);
    // `upstream` feeds the old node, which feeds the bus, so the old node is held at both its
    // input and its output.
    graph->AddConnection(2, 1, 0, 0);
    graph->AddConnection(1, 0, 0, 0);
    graph->Initialize();

    auto* replacement = new TestMixer(&newLog);
    // The new node takes id 1; the old one is finalised once and deleted, and the count stays 3.
    EXPECT_EQ(graph->AddProcessor(1, replacement), Ok);
    EXPECT_EQ(oldLog.finalizes, 1);
    EXPECT_EQ(oldLog.destroyed, 1);
    EXPECT_EQ(graph->GetNumProcessors(), 3u);
    IProcessor* found = nullptr;
    graph->GetProcessor(1, &found);
    EXPECT_EQ(found, replacement);
    // Nothing points at the deleted node any more.
    EXPECT_FALSE(bus->GetInputPin(0)->IsAttached());
    EXPECT_FALSE(upstream->GetOutputPin(0)->IsAttached());

    // The same node again changes nothing; a node under a second id or a
    // null node is refused.
    EXPECT_EQ(graph->AddProcessor(1, replacement), Ok);
    EXPECT_EQ(graph->AddProcessor(3, replacement), InUse);
    EXPECT_EQ(graph->AddProcessor(3, nullptr), InvalidArgument);
    EXPECT_EQ(graph->GetNumProcessors(), 3u);

    // RemoveProcessor hands the node back undeleted.
    EXPECT_EQ(graph->RemoveProcessor(1), Ok);
    // Removing an id that is already gone still returns Ok.
    EXPECT_EQ(graph->RemoveProcessor(1), Ok);
    EXPECT_EQ(graph->GetNumProcessors(), 2u);
    // Deleting the graph deletes the bus and `upstream`, but not the node handed back by
    // RemoveProcessor.
    graph.reset();
    EXPECT_EQ(newLog.destroyed, 0);
    EXPECT_EQ(upstreamLog.destroyed, 1);
    delete replacement;
    EXPECT_EQ(newLog.destroyed, 1);
}

//==============================================================================
// Idea sink

TEST(IdeaSink, BuildsItsPinsBlocksAndMasterGain)
{
    // Registered before the sink is built, so its constructor finds a factory for each of the
    // three types.
    const ScopedDSPBlockRegistration eq(ParamSource::EQ,
                                        [] { return DSPBlockFactory::Pointer(new PassThroughBlock(ParamSource::EQ)); });
    const ScopedDSPBlockRegistration reverb(
        ParamSource::Reverb, [] { return DSPBlockFactory::Pointer(new PassThroughBlock(ParamSource::Reverb)); });
    const ScopedDSPBlockRegistration limiter(
        ParamSource::Limiter, [] { return DSPBlockFactory::Pointer(new PassThroughBlock(ParamSource::Limiter)); });

    IdeaSink sink(nullptr, 42);
    EXPECT_EQ(sink.GetSinkID(), 42);
    long long id = 0;
    sink.GetID(&id);
    EXPECT_EQ(id, 42);
    EXPECT_EQ(sink.GetNumPins(true), 2);
    EXPECT_EQ(sink.GetNumPins(false), 1);
    EXPECT_EQ(sink.GetPersistID(), 0x73696E6Bu);
    EXPECT_EQ(sink.NeedTOCEntry(), Ok);

    // Output 0 and the render driver's input 0 are attached to each other.
    EXPECT_TRUE(sink.GetOutputPin(0)->IsAttached());
    EXPECT_TRUE(sink.GetRenderDriver().GetInputPin(0)->HasUpstream(sink.GetOutputPin(0)));

    ASSERT_EQ(sink.GetChain().GetNumBlocks(), 3);
    EXPECT_EQ(sink.GetChain().GetBlock(0)->GetBlockType(), ParamSource::EQ);
    // EQ and Reverb run on input pin 0; the Limiter, at -1, runs after the pins are mixed.
    EXPECT_EQ(sink.GetChain().GetBlock(0)->GetInputPin(), 0);
    EXPECT_EQ(sink.GetChain().GetBlock(1)->GetBlockType(), ParamSource::Reverb);
    EXPECT_EQ(sink.GetChain().GetBlock(1)->GetInputPin(), 0);
    EXPECT_EQ(sink.GetChain().GetBlock(2)->GetBlockType(), ParamSource::Limiter);
    EXPECT_EQ(sink.GetChain().GetBlock(2)->GetInputPin(), -1);

    IProcessorParameter* gain = nullptr;
    // The master gain is parameter 6 of the sink itself, with a range of 0 to 1 and a default of
    // 1.
    ASSERT_EQ(sink.GetParameter(&gain, UPID{ParamSource::Processor, 6, 0}), Ok);
    EXPECT_EQ(gain->getParamInfo().m_name, "Master Gain");
    EXPECT_EQ(gain->getValue(), 1.0);
    EXPECT_EQ(gain->getParamInfo().m_minimum, 0.0);
    EXPECT_EQ(gain->getParamInfo().m_maximum, 1.0);

    // Restoring defaults resets the master effects, not the master gain.
    gain->setValue(0.3, false);
    // Each master block is restored exactly once, while the master gain keeps its 0.3.
    EXPECT_EQ(sink.RestoreDefaultSettings(), Ok);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<PassThroughBlock*>(sink.GetChain().GetBlock(i))->m_restores, 1);
    EXPECT_DOUBLE_EQ(gain->getValue(), 0.3);
}

TEST(IdeaSink, TheRenderDriverNeedsAnEngineAndFollowsTheTimeManager)
{
    IdeaSink orphan(nullptr, 0);
    // Without an engine the render driver cannot initialise and is not registered.
    EXPECT_EQ(orphan.GetRenderDriver().Initialize(), Failed);
    EXPECT_FALSE(orphan.GetRenderDriver().IsRegistered());

    NodeLog log; // outlives the rig
    GraphRig rig(48000.0, 300);
    ASSERT_EQ(rig.Start(), Ok);
    EXPECT_TRUE(rig.sink->GetRenderDriver().IsRegistered());
    // The driver's slice capacity follows the rig's block size of 300, and so does the sink's
    // format.
    EXPECT_EQ(rig.sink->GetRenderDriver().GetSliceCapacity(), 300);
    AudioFormat seen;
    rig.sink->GetAudioFormat(&seen);
    EXPECT_EQ(seen.m_blockSize, 300);
    EXPECT_EQ(seen.m_sampleRate, 48000.0);

    // Streaming start reaches every node upstream; tempo changes too.
    auto* source = new TestSource(&rig.engine, 0.0f, &log);
    rig.AddSource(source);
    // Counts are checked with at least, not exact values, since starting the rig may already have
    // started and stopped streaming.
    rig.engine.StopStreaming();
    const int stops = log.stops;
    EXPECT_GE(stops, 1);
    rig.engine.StartStreaming();
    EXPECT_GE(log.starts, 1);
    // A tempo set on the time manager reaches the sink's upstream source.
    rig.engine.GetTimeManager()->SetTempo(140.0);
    TempoSignature tempo;
    source->GetTempoSignature(&tempo);
    EXPECT_EQ(tempo.GetTempo(), 140.0);

    // Finalising the engine unregisters the driver.
    rig.engine.Finalize();
    EXPECT_FALSE(rig.sink->GetRenderDriver().IsRegistered());
}
} // namespace
