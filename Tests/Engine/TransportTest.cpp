// The transport's state machine, seeks, loops, auto-stop and timeline
// mapping, and the time manager's per-buffer splitting that drives it.

#include "EngineTimeFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace td;
using td::test::Describe;
using td::test::EngineRig;
using td::test::RecordingTimeListener;
using td::test::RecordingTransportListener;

namespace
{
// Builds a Time in measure:beat:tick form, so a test can check whether a position keeps that
// format or is converted to samples by the time manager.
Time Mbt(unsigned measure, unsigned beat, unsigned tick) { return Time(MeasureBeatTick(measure, beat, tick)); }

// Joins recorded listener events with commas and no trailing separator, so an ordered event list
// compares as one string; an empty vector gives an empty string, which the tables use for "nothing
// heard".
std::string Join(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& e : v)
        s += (s.empty() ? "" : ",") + e;
    return s;
}

// A running engine whose timeline stands at `position` samples.
void StartAt(EngineRig& rig, long long position)
{
    // Streaming starts first so later pulls reach the engine; the seek is forced (third argument
    // true) so the timeline clock moves at once instead of waiting for a buffer, and Start(false)
    // marks the transport as not started by the host.
    rig.engine.StartStreaming();
    rig.transport.Seek(Time::Samples(position), false, true);
    rig.transport.Start(false);
}
} // namespace

//==============================================================================
TEST(TransportStates, StartStopAndTheOrderListenersHearThem)
{
    EngineRig rig;
    // The listener is given the transport so each event it records carries the state read at that
    // moment, as in "TransportStart@Stopped".
    RecordingTransportListener l(&rig.transport);
    rig.transport.AddListener(&l);

    EXPECT_EQ(rig.transport.GetState(), ITransport::Stopped);
    EXPECT_EQ(rig.transport.Start(false), Ok);
    EXPECT_EQ(rig.transport.GetState(), ITransport::Running);
    EXPECT_TRUE(rig.transport.IsRunning());
    EXPECT_FALSE(rig.transport.GetHostStartedTransport());
    EXPECT_EQ(rig.transport.Stop(false), Ok);
    EXPECT_EQ(rig.transport.GetState(), ITransport::Stopped);
    // Stopping an already stopped transport still returns Ok.
    EXPECT_EQ(rig.transport.Stop(false), Ok);
    // Start is heard before the state changes, Stop after; a second Stop is
    // not heard at all.
    EXPECT_EQ(Join(l.m_events), "TransportStart@Stopped,TransportStop@Stopped");

    // The host-started flag follows the argument of the last Start and is cleared by Stop.
    rig.transport.Start(true);
    EXPECT_TRUE(rig.transport.GetHostStartedTransport());
    rig.transport.Stop(false);
    EXPECT_FALSE(rig.transport.GetHostStartedTransport());
    rig.transport.RemoveListener(&l);
}

TEST(TransportStates, TransitionTable)
{
    // One row per transition: the state forced in first, the operation coded 0 to 4, the expected
    // result, the state afterwards and the joined events heard. The rows show that PrimeComplete
    // fails outside Priming, that EndCountIn is always heard but only turns CountingIn into
    // Running, and that Pause toggles: it starts from Stopped and stops from any other state.
    struct Case
    {
        const char* name;
        ITransport::TransportState from;
        int op; // 0 PrimeComplete, 1 EndCountIn, 2 SetState(CountingIn), 3 Pause, 4 Stop
        Result result;
        ITransport::TransportState to;
        const char* heard;
    };
    const Case cases[] = {
        {"prime completes", ITransport::Priming, 0, Ok, ITransport::Running, ""},
        {"prime outside priming", ITransport::Stopped, 0, Failed, ITransport::Stopped, ""},
        {"prime while running", ITransport::Running, 0, Failed, ITransport::Running, ""},
        {"count-in ends", ITransport::CountingIn, 1, Ok, ITransport::Running, "CountInEnded@Running"},
        {"count-in end while running", ITransport::Running, 1, Ok, ITransport::Running, "CountInEnded@Running"},
        {"count-in end while stopped", ITransport::Stopped, 1, Ok, ITransport::Stopped, "CountInEnded@Stopped"},
        {"set counting in", ITransport::Running, 2, Ok, ITransport::CountingIn, ""},
        {"pause from stopped starts", ITransport::Stopped, 3, Ok, ITransport::Running,
         "TransportStart@Stopped"},
        {"pause while running stops", ITransport::Running, 3, Ok, ITransport::Stopped, "TransportStop@Stopped"},
        {"pause while counting in stops", ITransport::CountingIn, 3, Ok, ITransport::Stopped,
         "TransportStop@Stopped"},
        {"stop while priming", ITransport::Priming, 4, Ok, ITransport::Stopped, "TransportStop@Stopped"},
        {"stop while stopped", ITransport::Stopped, 4, Ok, ITransport::Stopped, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        // The starting state is set before the listener is added, so the set itself is never
        // recorded and "heard" holds only what the operation sends.
        rig.transport.SetState(c.from);
        RecordingTransportListener l(&rig.transport);
        rig.transport.AddListener(&l);
        // Failed is the preset, so an op code outside 0 to 4 fails the result check.
        Result r = Failed;
        switch (c.op)
        {
            case 0: r = rig.transport.PrimeComplete(); break;
            case 1: r = rig.transport.EndCountIn(); break;
            case 2: r = rig.transport.SetState(ITransport::CountingIn); break;
            case 3: r = rig.transport.Pause(); break;
            case 4: r = rig.transport.Stop(false); break;
        }
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(rig.transport.GetState(), c.to);
        EXPECT_EQ(Join(l.m_events), c.heard);
        rig.transport.RemoveListener(&l);
    }
}

TEST(TransportStates, StartMovesTheClocksToThePosition)
{
    EngineRig rig;
    // A stopped transport applies the seek at once. The sample clock is then moved to 777 to show
    // that Start puts the timeline clock on the seek position and resets the sample clock to 0.
    rig.transport.Seek(Time::Samples(5000), false, false);
    rig.timeManager.SetSampleClockTime(Time::Samples(777));
    rig.transport.Start(false);
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 5000.0);
    EXPECT_EQ(rig.timeManager.GetSampleClockTime().GetValue(), 0.0);

    // Stop keeps the position, so starting again starts from the same place.
    rig.Pull(441);
    rig.transport.Stop(false);
    EXPECT_EQ(rig.transport.GetLastSeekPosition(false).GetValue(), 5000.0);
    rig.transport.Start(false);
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 5000.0);
}

TEST(TransportStates, PauseKeepsWherePlaybackStopped)
{
    EngineRig rig;
    // Started at 1000 with two 441-sample buffers pulled, playback stands at 1000 + 882 = 1882,
    // which Pause stores as the seek position.
    StartAt(rig, 1000);
    rig.Pull(441);
    rig.Pull(441);
    EXPECT_EQ(rig.transport.Pause(), Ok);
    EXPECT_EQ(rig.transport.GetState(), ITransport::Stopped);
    long long position = 0;
    EXPECT_EQ(rig.transport.GetPosition(&position), Ok);
    EXPECT_EQ(position, 1882);
    EXPECT_EQ(rig.transport.GetLastSeekPosition(false).GetValue(), 1882.0);
    // A null out-pointer is rejected with InvalidArgument rather than written to.
    EXPECT_EQ(rig.transport.GetPosition(nullptr), InvalidArgument);

    // A second Pause, now from Stopped, starts again with the timeline clock on the stored 1882.
    EXPECT_EQ(rig.transport.Pause(), Ok);
    EXPECT_EQ(rig.transport.GetState(), ITransport::Running);
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 1882.0);
}

//==============================================================================
TEST(TransportSeek, DeferredWhileRunningAppliedByTheNextBuffer)
{
    EngineRig rig;
    StartAt(rig, 0);
    RecordingTransportListener l(&rig.transport);
    rig.transport.AddListener(&l);

    // While running, an unforced seek is only queued: nothing is heard, the committed position
    // stays 0 and GetLastSeekPosition(true) reports the pending 20000.
    EXPECT_EQ(rig.transport.Seek(Time::Samples(20000), false, false), Ok);
    EXPECT_TRUE(l.m_events.empty());
    EXPECT_EQ(rig.transport.GetLastSeekPosition(false).GetValue(), 0.0);
    EXPECT_EQ(rig.transport.GetLastSeekPosition(true).GetValue(), 20000.0);
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 0.0);

    // The next buffer applies the pending seek before advancing, so the timeline ends at 20000 +
    // 441 = 20441, the pending value returns to -1 for "none" and listeners hear SetTransportTime
    // with 20000.
    rig.Pull(441);
    EXPECT_EQ(Join(l.m_events), "SetTransportTime@Running");
    EXPECT_EQ(l.m_times.at(0).GetValue(), 20000.0);
    EXPECT_EQ(rig.transport.GetLastSeekPosition(false).GetValue(), 20000.0);
    EXPECT_EQ(rig.transport.GetLastSeekPosition(true).GetValue(), -1.0);
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 20441.0);
    rig.transport.RemoveListener(&l);
}

TEST(TransportSeek, ForcedTakesEffectAtOnce)
{
    EngineRig rig;
    StartAt(rig, 0);
    RecordingTransportListener l(&rig.transport);
    rig.transport.AddListener(&l);
    // A forced seek while running is applied straight away and resets the sample clock to 0.
    rig.transport.Seek(Time::Samples(9000), false, true);
    EXPECT_EQ(Join(l.m_events), "SetTransportTime@Running");
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 9000.0);
    EXPECT_EQ(rig.timeManager.GetSampleClockTime().GetValue(), 0.0);
    rig.transport.RemoveListener(&l);
}

TEST(TransportSeek, APendingSeekIsAppliedOnceAndAForcedSeekCancelsIt)
{
    EngineRig rig;
    StartAt(rig, 0);
    rig.transport.Seek(Time::Samples(1000), false, false);
    EXPECT_EQ(rig.transport.GetLastSeekPosition(true).GetValue(), 1000.0);
    // ApplyPendingSeek can also be called directly; it commits the queued 1000 and leaves a
    // negative pending value.
    ASSERT_EQ(rig.transport.ApplyPendingSeek(), Ok);
    EXPECT_EQ(rig.transport.GetLastSeekPosition(false).GetValue(), 1000.0);
    EXPECT_LT(rig.transport.GetLastSeekPosition(true).GetValue(), 0.0);

    // A forced seek (the host's position, a loop wrap) wins over a seek
    // still waiting for the next buffer.
    rig.transport.Seek(Time::Samples(5000), false, false);
    // The forced seek to 200 discards the queued 5000, so the next 100-sample buffer moves the
    // timeline from 200 to 300 rather than to 5100.
    rig.transport.Seek(Time::Samples(200), false, true);
    EXPECT_LT(rig.transport.GetLastSeekPosition(true).GetValue(), 0.0);
    rig.Pull(100);
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 300.0);
}

TEST(TransportSeek, SnappedAndStoppedTable)
{
    struct Case
    {
        const char* name;
        Time target;
        bool snap;
        SnapMode mode;
        const char* position;
    };
    // Snapping always yields samples: Beat snapping takes 1:2:500 and one second to the same
    // 55705, Measure snapping takes 1:2:500 back to 0 and 1:3:0 on to 111411, which is 2:1:0 in
    // the audio-end test. Without snapping the MBT format is kept, and snap with SnapMode::None
    // only converts, giving 42359.
    const Case cases[] = {
        {"1:2:500 to beat", Mbt(1, 2, 500), true, SnapMode::Beat, "55705 samples"},
        {"1:2:500 to measure", Mbt(1, 2, 500), true, SnapMode::Measure, "0 samples"},
        {"1:3:0 to measure", Mbt(1, 3, 0), true, SnapMode::Measure, "111411 samples"},
        {"no snap keeps the format", Mbt(1, 2, 500), false, SnapMode::Beat, "1:2:500"},
        {"no snap mode", Mbt(1, 2, 500), true, SnapMode::None, "42359 samples"},
        {"seconds snapped", Time::Seconds(1.0), true, SnapMode::Beat, "55705 samples"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.timeManager.SetSnapMode(c.mode);
        RecordingTransportListener l(&rig.transport);
        rig.transport.AddListener(&l);
        EXPECT_EQ(rig.transport.Seek(c.target, c.snap, false), Ok);
        EXPECT_EQ(Describe(rig.transport.GetLastSeekPosition(false)), c.position);
        // A stopped transport applies even an unforced seek at once: SetTransportTime is heard,
        // nothing stays pending, and the timeline clock equals the stored position in samples.
        EXPECT_EQ(Join(l.m_events), "SetTransportTime@Stopped");
        EXPECT_EQ(rig.transport.GetLastSeekPosition(true).GetValue(), -1.0);
        EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(),
                  rig.timeManager.ToSamples(rig.transport.GetLastSeekPosition(false)).GetValue());
        rig.transport.RemoveListener(&l);
    }
}

TEST(TransportSeek, SnapTellsSnapTransportTime)
{
    EngineRig rig;
    StartAt(rig, 0);
    RecordingTransportListener l(&rig.transport);
    rig.transport.AddListener(&l);
    // Snap is heard as SnapTransportTime rather than SetTransportTime, with 2:3:700 rounded to
    // 2:4:0 in samples, and queues no seek.
    EXPECT_EQ(rig.transport.Snap(Mbt(2, 3, 700)), Ok);
    EXPECT_EQ(Join(l.m_events), "SnapTransportTime@Running");
    EXPECT_EQ(Describe(l.m_times.at(0)), Describe(rig.timeManager.ToSamples(Mbt(2, 4, 0))));
    EXPECT_EQ(rig.transport.GetLastSeekPosition(true).GetValue(), -1.0) << "no pending seek";
    rig.transport.RemoveListener(&l);
}

//==============================================================================
TEST(TransportLoop, RangeAdjustsItselfTable)
{
    struct Case
    {
        const char* name;
        Time start;
        Time end;
        // Chooses which edge is set second, since the edge set second is the one that forces the
        // other to move.
        bool setEndLast;
        const char* loopStart;
        const char* loopEnd;
    };
    // An inconsistent range is repaired by moving the other edge one measure away: start 4:1:0
    // past end 3:1:0 pushes the end to 5:1:0, equal edges count as inconsistent, and end 2:1:0
    // before start 3:1:0 pulls the start back to 1:1:0. When the end lies in measure 1 there is no
    // measure before it, so the start goes to 0 samples. Consistent ranges keep their format.
    const Case cases[] = {
        {"start past end moves the end", Mbt(4, 1, 0), Mbt(3, 1, 0), false, "4:1:0", "5:1:0"},
        {"start on the end moves the end", Mbt(3, 2, 10), Mbt(3, 2, 10), false, "3:2:10", "4:2:10"},
        {"end before start moves the start", Mbt(3, 1, 0), Mbt(2, 1, 0), true, "1:1:0", "2:1:0"},
        {"end in measure 1 starts at zero", Mbt(2, 1, 0), Mbt(1, 3, 0), true, "0 samples", "1:3:0"},
        {"consistent range stays", Mbt(2, 1, 0), Mbt(4, 1, 0), true, "2:1:0", "4:1:0"},
        {"samples range stays", Time::Samples(100), Time::Samples(900), true, "100 samples", "900 samples"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        if (c.setEndLast)
        {
            rig.transport.SetLoopStartTime(c.start);
            rig.transport.SetLoopEndTime(c.end);
        }
        else
        {
            rig.transport.SetLoopEndTime(c.end);
            rig.transport.SetLoopStartTime(c.start);
        }
        EXPECT_EQ(Describe(rig.transport.GetLoopStartTime()), c.loopStart);
        EXPECT_EQ(Describe(rig.transport.GetLoopEndTime()), c.loopEnd);
    }
}

TEST(TransportLoop, DefaultsAndSwitch)
{
    EngineRig rig;
    // The default range is held in samples.
    EXPECT_EQ(Describe(rig.transport.GetLoopStartTime()), "0 samples");
    EXPECT_EQ(Describe(rig.transport.GetLoopEndTime()), "891284 samples");
    EXPECT_FALSE(rig.transport.IsLooping());
    rig.transport.ToggleLoop();
    EXPECT_TRUE(rig.transport.IsLooping());
    rig.transport.ToggleLoop();
    EXPECT_FALSE(rig.transport.IsLooping());
    // Unlike ToggleLoop, SetIsLooping sets the flag directly rather than flipping it.
    rig.transport.SetIsLooping(true);
    EXPECT_TRUE(rig.transport.IsLooping());
}

//==============================================================================
TEST(TransportTimeline, TimelineFromSampleTimeTable)
{
    struct Case
    {
        const char* name;
        long long position;
        // Also the reason Seek here needs no force: a stopped transport applies it at once, so the
        // timeline holds `position`.
        long long autoStop; // -1: none
        long long sampleTime;
    };
    // Traced with the reference: "one span past" gives 1000 + 700 = 1700, past 1500, so it folds
    // back by 500 to 1200; "exactly on auto-stop" gives 1500, which is not past, so it stays; with
    // auto-stop before the position the span is negative and 2010 is left unfolded.
    const Case cases[] = {
        {"no auto-stop", 44100, -1, 1000},
        {"before auto-stop", 1000, 1500, 400},
        {"one span past", 1000, 1500, 700},
        {"many spans past", 1000, 1500, 100000},
        {"exactly on auto-stop", 1000, 1500, 500},
        {"auto-stop before position", 2000, 1500, 10},
        {"long playback", 0, 7, 44100 * 60},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.transport.Seek(Time::Samples(c.position), false, false);
        if (c.autoStop != -1)
            rig.transport.SetAutoStop(Time::Samples(c.autoStop));

        // Reference: fold back by (auto-stop - position) while past it.
        double expected = double(c.sampleTime + c.position);
        if (c.autoStop != -1)
        {
            const double span = double(c.autoStop - c.position);
            // The span > 0 guard keeps the reference loop finite when the auto-stop lies at or
            // before the position.
            while (expected > double(c.autoStop) && span > 0)
                expected -= span;
        }
        const Time t = rig.transport.TimelineFromSampleTime(Time::Samples(c.sampleTime));
        EXPECT_TRUE(t.IsSamples());
        EXPECT_EQ(t.GetValue(), expected);
    }
}

TEST(TransportTimeline, AutoStopFallsBackToTheAudioEnd)
{
    EngineRig rig;
    // With neither an auto-stop nor an audio end set, GetAutoStop reports -1.
    EXPECT_EQ(rig.transport.GetAutoStop().GetValue(), -1.0);
    rig.transport.SetAudioEnd(Mbt(2, 1, 0));
    EXPECT_EQ(Describe(rig.transport.GetAudioEnd()), "111411 samples");
    EXPECT_EQ(Describe(rig.transport.GetAutoStop()), "111411 samples") << "no auto-stop time: end of the audio";
    // An explicit auto-stop is converted to samples, 1 second being 44100, and wins over later
    // audio-end changes until ClearAutoStop makes it fall back to the current audio end.
    rig.transport.SetAutoStop(Time::Seconds(1.0));
    EXPECT_EQ(Describe(rig.transport.GetAutoStop()), "44100 samples");
    rig.transport.SetAudioEnd(Time::Samples(200000));
    EXPECT_EQ(Describe(rig.transport.GetAutoStop()), "44100 samples");
    rig.transport.ClearAutoStop();
    EXPECT_EQ(Describe(rig.transport.GetAutoStop()), "200000 samples");
}

TEST(TransportTimeline, StartPastTheAudioEndWithAutoStopStartsFromZero)
{
    EngineRig rig;
    rig.transport.SetAudioEnd(Time::Samples(1000));
    rig.transport.SetAutoStop(Time::Samples(1000));
    // Seeking to 5000, past an auto-stop of 1000, then starting puts the timeline clock on 0
    // instead of the seek position.
    rig.transport.Seek(Time::Samples(5000), false, false);
    rig.transport.Start(false);
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 0.0);
}

TEST(TransportTimeline, AdvanceClockStopsPastTheAutoStop)
{
    EngineRig rig;
    StartAt(rig, 0);
    rig.transport.SetAutoStop(Time::Samples(500));
    // An empty Time is passed; at timeline 0, before the auto-stop at 500, the transport keeps
    // running.
    EXPECT_EQ(rig.transport.AdvanceClock(Time()), Ok);
    EXPECT_TRUE(rig.transport.IsRunning());
    rig.Pull(441);
    rig.Pull(441);
    // After 882 samples the timeline is past 500, so this call stops the transport and the
    // timeline clock reads 0.
    EXPECT_EQ(rig.transport.AdvanceClock(Time()), Ok);
    EXPECT_EQ(rig.transport.GetState(), ITransport::Stopped);
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 0.0);
}

//==============================================================================
// Buffer splitting by the time manager's Tick.

TEST(TickSplit, LoopEndInsideTheBuffer)
{
    // parts is how many Tick calls the 512-sample buffer should make, firstLength the length of
    // the first, and timelineAfter the timeline clock once the buffer is done.
    struct Case
    {
        const char* name;
        bool recording;
        bool hostStarted;
        bool looping;
        long long loopEnd;
        int parts;
        long long firstLength;
        double timelineAfter;
    };
    // From timeline 1000: "wraps" runs 200 samples up to the loop end 1200, then 312 from the loop
    // start 0, ending at 312; a loop end at 1001 splits 1 + 511. A loop end exactly at the buffer
    // end needs no split but still wraps the timeline to 0. Recording, a host start, looping off
    // or a loop end behind the timeline give one uninterrupted part ending at 1512.
    const Case cases[] = {
        {"wraps", false, false, true, 1200, 2, 200, 312.0},
        {"not while recording", true, false, true, 1200, 1, 512, 1512.0},
        {"not when the host started", false, true, true, 1200, 1, 512, 1512.0},
        {"not without looping", false, false, false, 1200, 1, 512, 1512.0},
        {"loop end behind the timeline", false, false, true, 900, 1, 512, 1512.0},
        {"loop end at the buffer end wraps", false, false, true, 1512, 1, 512, 0.0},
        {"loop end one sample in", false, false, true, 1001, 2, 1, 511.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        RecordingTimeListener l(&rig.engine);
        rig.timeManager.AddListener(&l);
        rig.engine.StartStreaming();
        rig.transport.SetLoopEndTime(Time::Samples(c.loopEnd));
        rig.transport.SetIsLooping(c.looping);
        rig.timeManager.SetIsRecording(c.recording);
        rig.transport.Seek(Time::Samples(900), false, true);
        rig.transport.Start(c.hostStarted);
        rig.Pull(100); // timeline at 1000, sample clock at 100
        ASSERT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 1000.0);
        // Drops the ticks of the 100-sample pull so the counts below refer to the 512-sample
        // buffer alone.
        l.Clear();

        rig.Pull(512);
        ASSERT_EQ(l.GetCount(), std::size_t(c.parts));
        EXPECT_EQ(l[0].sampleTime, 100.0);
        EXPECT_EQ(l[0].offset, 0);
        EXPECT_EQ(l[0].length, c.firstLength);
        if (c.parts == 2)
        {
            EXPECT_EQ(l[1].sampleTime, 0.0) << "the sample clock restarts at the loop start";
            EXPECT_EQ(l[1].offset, c.firstLength);
            EXPECT_EQ(l[1].length, 512 - c.firstLength);
            EXPECT_EQ(l[1].timeline, 0.0);
        }
        EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), c.timelineAfter);
        EXPECT_EQ(l.GetTotalLength(), 512);
        // The output holds the timeline position of every sample.
        EXPECT_EQ(rig.out.getSample(0, 0), 1000.0f);
        if (c.parts == 2)
        {
            // The first sample after the split reads the loop start, 0.
            EXPECT_EQ(rig.out.getSample(1, int(c.firstLength)), 0.0f);
        }
        rig.timeManager.RemoveListener(&l);
    }
}

TEST(TickSplit, StoppedOrCountingInTheTimelineStandsStill)
{
    EngineRig rig;
    rig.engine.StartStreaming();
    // Stopped, the unforced seek moves the timeline at once, and pulling 441 samples then advances
    // only the sample clock.
    rig.transport.Seek(Time::Samples(700), false, false);
    rig.Pull(441);
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 700.0);
    EXPECT_EQ(rig.timeManager.GetSampleClockTime().GetValue(), 441.0);
}

TEST(TickSplit, CountInLastsItsMeasuresForEveryBlockSize)
{
    for (int block : {1, 64, 441, 4096})
    {
        SCOPED_TRACE("block " + std::to_string(block));
        EngineRig rig;
        // With a count-in of one measure, 2:1:0 in samples is the count-in length.
        rig.timeManager.SetTempo(300.0); // keeps the count-in short
        RecordingTimeListener l(&rig.engine);
        RecordingTransportListener tl(&rig.transport);
        rig.timeManager.AddListener(&l);
        rig.engine.StartStreaming();
        rig.transport.Seek(Time::Samples(5000), false, false);
        rig.timeManager.SetCountIn(1);
        rig.transport.Start(false);
        rig.transport.SetState(ITransport::CountingIn);
        rig.transport.AddListener(&tl);

        const long long countIn = rig.timeManager.ToSamples(Mbt(2, 1, 0)).GetTruncated();
        ASSERT_EQ(countIn, 35280);
        long long pulled = 0;
        // Pulls until the count-in ends; the assert bounds the loop so a count-in that never ends
        // fails instead of hanging.
        while (rig.transport.IsCountingIn())
        {
            l.Clear();
            rig.Pull(block);
            pulled += block;
            ASSERT_LE(pulled, countIn + block) << "the count-in does not end";
        }
        EXPECT_EQ(rig.transport.GetState(), ITransport::Running);
        EXPECT_EQ(Join(tl.m_events), "CountInEnded@Running");

        // The buffer that ended the count-in: counted part, then the rest.
        const long long counted = countIn - (pulled - block);
        const long long rest = block - counted;
        ASSERT_GE(l.GetCount(), 1u);
        std::size_t i = 0;
        if (counted > 0)
        {
            EXPECT_EQ(l[0].offset, 0);
            EXPECT_EQ(l[0].length, counted);
            // During the count-in the sample clock counts up from 0, so the counted part starts at
            // the count-in length minus its own length; after it the sample clock restarts at 0
            // and the timeline runs from the seek position 5000.
            EXPECT_EQ(l[0].sampleTime, double(countIn - counted));
            ++i;
        }
        if (rest > 0)
        {
            ASSERT_EQ(l.GetCount(), i + 1);
            EXPECT_EQ(l[i].offset, counted);
            EXPECT_EQ(l[i].length, rest);
            EXPECT_EQ(l[i].sampleTime, 0.0);
        }
        EXPECT_EQ(l.GetTotalLength(), block);
        EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), double(5000 + rest));
        EXPECT_EQ(rig.timeManager.GetSampleClockTime().GetValue(), double(rest));
        rig.transport.RemoveListener(&tl);
        rig.timeManager.RemoveListener(&l);
    }
}

TEST(TickSplit, NoCountInEndsWithTheFirstBuffer)
{
    EngineRig rig;
    RecordingTimeListener l(&rig.engine);
    rig.timeManager.AddListener(&l);
    rig.engine.StartStreaming();
    // With a count-in of 0 the whole first buffer is already after it: one part, and the timeline
    // moves from 0 to 441.
    rig.timeManager.SetCountIn(0);
    rig.transport.Start(false);
    rig.transport.SetState(ITransport::CountingIn);
    rig.Pull(441);
    EXPECT_EQ(rig.transport.GetState(), ITransport::Running);
    ASSERT_EQ(l.GetCount(), 1u);
    EXPECT_EQ(l[0].offset, 0);
    EXPECT_EQ(l[0].length, 441);
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 441.0);
    rig.timeManager.RemoveListener(&l);
}

TEST(TickSplit, CountInAndLoopEndInOneBufferStayInsideTheBuffer)
{
    EngineRig rig;
    RecordingTimeListener l(&rig.engine);
    rig.timeManager.AddListener(&l);
    rig.engine.StartStreaming();
    rig.transport.SetLoopStartTime(Time::Samples(0));
    rig.transport.SetLoopEndTime(Time::Samples(100));
    rig.transport.SetIsLooping(true);
    rig.timeManager.SetCountIn(1);
    rig.transport.Start(false);
    rig.transport.SetState(ITransport::CountingIn);
    // Places the sample clock 1000 samples before the end of the count-in.
    rig.timeManager.SetSampleClockTime(Time::Samples(rig.timeManager.GetCountInLength() - 1000));

    rig.Pull(4096);
    // The buffer splits twice: 1000 counted samples, then 100 samples from timeline 0 up to the
    // loop end 100, then the wrap and 2996 more from the loop start 0, leaving the timeline at
    // 2996.
    ASSERT_EQ(l.GetCount(), 3u);
    EXPECT_EQ(l[0].offset, 0);
    EXPECT_EQ(l[0].length, 1000);
    EXPECT_EQ(l[1].offset, 1000);
    EXPECT_EQ(l[1].length, 100);
    EXPECT_EQ(l[2].offset, 1100);
    EXPECT_EQ(l[2].length, 4096 - 1100);
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), double(4096 - 1100));
    rig.timeManager.RemoveListener(&l);
}

TEST(TickSplit, CountInShorterThanElapsedClampsToTheBuffer)
{
    EngineRig rig;
    RecordingTimeListener l(&rig.engine);
    rig.timeManager.AddListener(&l);
    rig.engine.StartStreaming();
    rig.timeManager.SetCountIn(1);
    rig.transport.Start(false);
    rig.transport.SetState(ITransport::CountingIn);
    // The sample clock already beyond the count-in length.
    rig.timeManager.SetSampleClockTime(Time::Samples(rig.timeManager.GetCountInLength() + 5000));
    rig.Pull(256);
    ASSERT_EQ(l.GetCount(), 1u);
    EXPECT_EQ(l[0].offset, 0);
    EXPECT_EQ(l[0].length, 256);
    EXPECT_EQ(rig.transport.GetState(), ITransport::Running);
    rig.timeManager.RemoveListener(&l);
}

TEST(TickSplit, LoopGivenInMeasuresFollowsTheTempo)
{
    EngineRig rig;
    rig.engine.StartStreaming();
    rig.transport.SetLoopStartTime(Mbt(1, 1, 0));
    rig.transport.SetLoopEndTime(Mbt(2, 1, 0));
    rig.transport.SetIsLooping(true);
    rig.timeManager.SetTempo(120.0);
    // A loop end given in measures is converted with the current tempo: at 120, 2:1:0 is 88200
    // samples.
    const double loopEnd = rig.timeManager.ToSamples(Mbt(2, 1, 0)).GetValue();
    ASSERT_EQ(loopEnd, 88200.0);
    rig.transport.Seek(Time::Samples(88000), false, true);
    rig.transport.Start(false);
    rig.Pull(441);
    // From 88000, 200 samples reach the loop end and the other 241 play after the wrap to 0.
    EXPECT_EQ(rig.timeManager.GetTimelineClockTime().GetValue(), 441.0 - 200.0);
}

TEST(TickSplit, ListenerAddedWhileStreamingStartsBeforeItsFirstTick)
{
    EngineRig rig;
    rig.engine.StartStreaming();
    RecordingTimeListener l(&rig.engine);
    rig.timeManager.AddListener(&l);
    // A listener added while streaming hears the clock start at once and gets no tick before it;
    // StopStreaming then sends one clock stop.
    EXPECT_EQ(l.m_clockStarts, 1);
    rig.Pull(64);
    EXPECT_EQ(l.m_ticksBeforeStart, 0);
    EXPECT_EQ(l.GetCount(), 1u);
    rig.engine.StopStreaming();
    EXPECT_EQ(l.m_clockStops, 1);
    rig.timeManager.RemoveListener(&l);
}

TEST(TickSplit, WallTimeOfTheLastBufferIsTaken)
{
    EngineRig rig;
    rig.engine.StartStreaming();
    const auto before = juce::Time::getCurrentTime();
    rig.Pull(64);
    const auto taken = rig.timeManager.GetWallTimeOfLastBuffer();
    // The wall time of the buffer must lie between the times read before and after the pull,
    // compared in milliseconds.
    EXPECT_GE(taken.toMilliseconds(), before.toMilliseconds());
    EXPECT_LE(taken.toMilliseconds(), juce::Time::getCurrentTime().toMilliseconds());
}
