// The idea, track, effect, tempo, snap and loop operations, as tables: what
// each answers without an idea or track, and what it does with one.

#include "ControllerFixture.h"

#include "Engine/ClipProcessorSource.h"
#include "Engine/Engine.h"
#include "Engine/MetronomeProcessorSource.h"
#include "Engine/TrackProcessorSource.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"
#include "Model/Track.h"

namespace td::test
{
namespace
{
using Operations = ControllerTest;

// One row of the no-idea table: the name printed when its check fails, the call to make, and the
// code that call must answer while no idea is open.
struct Op
{
    const char* name;
    std::function<Result(TDController&)> call;
    Result withoutIdea;
};

// Result-returning operations without an open idea, and with a track index
// that addresses no track.
TEST_F(Operations, WithoutAnIdeaOrTrackEachAnswersItsCode)
{
    auto controller = Make(nullptr, false);
    // Starts non-null so that the check after the loop shows the failing parameter getters wrote
    // null into it instead of leaving whatever was there before.
    IProcessorParameter* parameter = reinterpret_cast<IProcessorParameter*>(0x1);
    // The text and the names start as "unchanged", so the checks after the loop show that getters
    // which answer Ok or NotFound without an idea (GetIdeaName, GetIdeaPresets,
    // GetIdeaCurrentPreset, GetTrackPresets) leave their outputs alone.
    std::string text = "unchanged";
    std::vector<std::string> names{"unchanged"};
    juce::Uuid uuid;
    juce::int64 n = 0;
    // Empty here; after the loop it must hold eight zeros, so GetTrackWaveform fills the requested
    // count of peaks with silence even when it fails.
    std::vector<float> peaks;
    Time t;
    // The expected codes are not uniform: preset, accompaniment, tick-mark and count-in calls
    // answer Ok with no idea, idea lookups answer NotFound, most track and recording calls answer
    // Failed, and a transcode of a missing file answers SourceMissing before anything else is
    // checked.
    const Op ops[] = {
        {"SetAccompaniment", [](TDController& c) { return c.SetAccompaniment(Pattern::Drums); }, Ok},
        {"GetMetronomeParameter", [&](TDController& c) { return c.GetMetronomeParameter({}, &parameter); }, Failed},
        {"GetIdeaName", [&](TDController& c) { return c.GetIdeaName(text); }, NotFound},
        {"GetIdeaUuid", [&](TDController& c) { return c.GetIdeaUuid(uuid); }, NotFound},
        {"GetIdeaAttributesJSONString", [](TDController& c) { juce::String j; return c.GetIdeaAttributesJSONString(j); }, NotFound},
        {"GetMasterParameter", [&](TDController& c) { return c.GetMasterParameter({}, &parameter); }, NotFound},
        {"GetIdeaPresets", [&](TDController& c) { return c.GetIdeaPresets(ParamSource::Reverb, names); }, Ok},
        {"GetIdeaCurrentPreset", [&](TDController& c) { return c.GetIdeaCurrentPreset(ParamSource::Reverb, text); }, Ok},
        {"SetIdeaPreset", [](TDController& c) { return c.SetIdeaPreset(ParamSource::Reverb, "Hall"); }, Ok},
        {"ClearMasterFx", [](TDController& c) { return c.ClearMasterFx(); }, Failed},
        {"UpdateIdeaDuration", [](TDController& c) { return c.UpdateIdeaDuration(); }, NotFound},
        {"AddTrack", [](TDController& c) { return c.AddTrack(nullptr); }, Failed},
        {"AddTrackAudioClip", [](TDController& c) { return c.AddTrackAudioClip(0, "x.wav", false, 0); }, Failed},
        {"SetFocusTrack", [](TDController& c) { return c.SetFocusTrack(1); }, NotFound},
        {"GetTrackStartTime", [&](TDController& c) { return c.GetTrackStartTime(0, n); }, Failed},
        {"GetTrackLength", [&](TDController& c) { return c.GetTrackLength(0, n); }, Failed},
        {"GetTrackWaveform", [&](TDController& c) { return c.GetTrackWaveform(0, false, 50, 8, &peaks); }, Failed},
        {"GetTrackParameter", [&](TDController& c) { return c.GetTrackParameter(0, {}, &parameter); }, Failed},
        {"GetTrackPresets", [&](TDController& c) { return c.GetTrackPresets(0, ParamSource::Reverb, names); }, Ok},
        {"GetTrackCurrentPreset", [&](TDController& c) { return c.GetTrackCurrentPreset(0, ParamSource::Reverb, text); }, Ok},
        {"SetTrackPreset", [](TDController& c) { return c.SetTrackPreset(0, ParamSource::Reverb, "Hall"); }, Ok},
        {"DeleteTrack", [](TDController& c) { return c.DeleteTrack(0); }, NotFound},
        {"TrimTrackStart", [](TDController& c) { return c.TrimTrackStart(0); }, NotFound},
        {"TrimTrackEnd", [](TDController& c) { return c.TrimTrackEnd(0); }, NotFound},
        {"ClearTrackFx", [](TDController& c) { return c.ClearTrackFx(0); }, Failed},
        {"ToggleTrackLoop", [](TDController& c) { return c.ToggleTrackLoop(0); }, Failed},
        {"SetTrackLoopStart", [](TDController& c) { return c.SetTrackLoopStart(0, Time::Samples(10LL)); }, Failed},
        {"SetTrackLoopEnd", [](TDController& c) { return c.SetTrackLoopEnd(0, Time::Samples(10LL)); }, Failed},
        {"StartRecording", [](TDController& c) { return c.StartRecording(-1); }, Failed},
        {"StopRecording", [](TDController& c) { return c.StopRecording(0); }, Failed},
        {"SetInputEcho", [](TDController& c) { return c.SetInputEcho(false); }, Failed},
        {"GetRecordWaveInfo", [&](TDController& c) { std::vector<float> e; return c.GetRecordWaveInfo(e, n, n); }, Failed},
        {"SnapToGrid", [&](TDController& c) { return c.SnapToGrid(&t); }, Failed},
        {"SetTickMarkMode", [](TDController& c) { return c.SetTickMarkMode(TickMarkMode::Beats); }, Ok},
        {"SetCountIn", [](TDController& c) { return c.SetCountIn(2); }, Ok},
        {"BounceTracksToTrack", [](TDController& c) { return c.BounceTracksToTrack({}, 0); }, Failed},
        {"BounceTracksToFiles", [](TDController& c) { std::vector<juce::File> f; return c.BounceTracksToFiles({}, f); }, Failed},
        {"TranscodeFile", [](TDController& c) { juce::File d; return c.TranscodeFile(juce::File("/nonexistent.wav"), d); }, SourceMissing},
    };
    OnMessageThread([&] {
        // Every op runs on the message thread against the same controller, which is not started up
        // yet; a mismatch names the op instead of stopping the loop.
        for (const auto& op : ops)
            EXPECT_EQ(op.withoutIdea, op.call(*controller)) << op.name;
        EXPECT_EQ(nullptr, parameter);
        EXPECT_EQ("unchanged", text);
        EXPECT_EQ(std::vector<std::string>{"unchanged"}, names);
        EXPECT_EQ(std::vector<float>(8, 0.0f), peaks);
        // With no idea the read-only queries fall back to defaults: no tracks, focus -1, empty
        // idea and track, unknown loop bounds, a default colour, a 60-second duration and no model
        // path.
        EXPECT_EQ(0, controller->GetTrackCount());
        EXPECT_EQ(-1, controller->GetFocusTrack());
        EXPECT_TRUE(controller->IsIdeaEmpty());
        EXPECT_TRUE(controller->IsTrackEmpty(0));
        EXPECT_FALSE(controller->IsTrackLoop(0));
        EXPECT_TRUE(controller->GetTrackLoopStart(0).IsUnknown());
        EXPECT_TRUE(controller->GetTrackLoopEnd(0).IsUnknown());
        EXPECT_EQ(juce::Colour(), controller->GetTrackColor(0, false));
        EXPECT_EQ(60.0, controller->GetIdeaDuration().GetValue());
        EXPECT_EQ(TickMarkMode(1), controller->GetTickMarkMode());
        EXPECT_EQ(SnapMode(0), controller->GetSnapMode());
        EXPECT_EQ(-1, controller->GetRecordStartSamplePos());
        EXPECT_FALSE(controller->IsRecording());
        EXPECT_FALSE(controller->IsGettingBuffers());
        EXPECT_FALSE(controller->IsIdeaLoaded(juce::Uuid::null()));
        EXPECT_EQ(juce::String(), controller->GetModelPath());
        EXPECT_FALSE(controller->HasModelChanged());
    });

    // With an idea, an index past the last track behaves as no track.
    OnMessageThread([&] {
        // Only now is the controller started up and given a new idea, so everything above ran on a
        // controller that was constructed but never started.
        controller->StartupController();
        ASSERT_EQ(Ok, controller->NewModel(true));
        // Reset to the non-null sentinel so this check is independent of the loop above.
        parameter = reinterpret_cast<IProcessorParameter*>(0x1);
        // A new idea holds tracks 0 to 3, so index 4 is the first index past the last track, and
        // -1 and 7 lie outside on either side.
        EXPECT_EQ(Failed, controller->GetTrackParameter(4, {}, &parameter));
        EXPECT_EQ(nullptr, parameter);
        EXPECT_EQ(NotFound, controller->DeleteTrack(4));
        EXPECT_EQ(Failed, controller->GetTrackWaveform(-1, false, 50, 8, &peaks));
        EXPECT_EQ(std::vector<float>(8, 0.0f), peaks);
        EXPECT_EQ(juce::Colour(), controller->GetTrackColor(7, true));
        EXPECT_TRUE(controller->GetTrackLoopStart(4).IsUnknown());
        // A new idea already has four tracks, so a fifth is refused and the count stays at 4.
        EXPECT_EQ(Failed, controller->AddTrack(nullptr)); // a fifth track
        EXPECT_EQ(4, controller->GetTrackCount());
    });
    Destroy(controller);
}

// Which operations mark the idea changed.
TEST_F(Operations, EditsMarkTheIdeaChangedAndSettingsDoNot)
{
    auto controller = MakeWithIdea(nullptr, false);
    // One row per operation: whether calling it once on an idea just marked unchanged must leave
    // the idea marked changed.
    struct Case
    {
        const char* name;
        std::function<void(TDController&)> call;
        bool marks;
    };
    // The rows run in order on the same idea, so each one sees what earlier rows left:
    // ToggleTrackLoop(0) runs after track 1 was deleted, and SetTickMarkMode "same" reads the mode
    // the earlier rows left.
    const Case cases[] = {
        {"ToggleMetronome", [](TDController& c) { c.ToggleMetronome(); }, true},
        {"SetAccompaniment", [](TDController& c) { c.SetAccompaniment(Pattern::Drums); }, false},
        {"SetIdeaPreset", [](TDController& c) { c.SetIdeaPreset(ParamSource::Limiter, "Off"); }, false},
        {"SetTrackPreset", [](TDController& c) { c.SetTrackPreset(0, ParamSource::Reverb, "Hall"); }, false},
        {"ClearTrackFx", [](TDController& c) { c.ClearTrackFx(0); }, false},
        {"DeleteTrack", [](TDController& c) { c.DeleteTrack(1); }, true},
        {"ToggleTrackLoop", [](TDController& c) { c.ToggleTrackLoop(0); }, true},
        {"SetTrackLoopEnd", [](TDController& c) { c.SetTrackLoopEnd(0, Time::Samples(96000LL)); }, true},
        {"ToggleLoop", [](TDController& c) { c.ToggleLoop(); }, true},
        {"SetLoopStart measure", [](TDController& c) { c.SetLoopStart(short(2)); }, true},
        {"SetSnapMode marked", [](TDController& c) { c.SetSnapMode(SnapMode::Measure, true); }, true},
        {"SetSnapMode unmarked", [](TDController& c) { c.SetSnapMode(SnapMode::Beat, false); }, false},
        {"SetTickMarkMode same", [](TDController& c) { c.SetTickMarkMode(c.GetTickMarkMode()); }, false},
        {"SetTickMarkMode other", [](TDController& c) { c.SetTickMarkMode(TickMarkMode::Seconds); }, true},
        {"SetTempo", [](TDController& c) { c.SetTempo(120.0, true); }, false},
        {"SetCountIn", [](TDController& c) { c.SetCountIn(2); }, false},
    };
    for (const auto& c : cases)
    {
        OnMessageThread([&] {
            // The flag is cleared before each call, so a row is judged only by its own call and
            // never by a mark an earlier row left.
            controller->ModelChanged(false);
            c.call(*controller);
            EXPECT_EQ(c.marks, controller->HasModelChanged()) << c.name;
        });
    }
    Destroy(controller);
}

TEST_F(Operations, TracksFocusEchoAndClips)
{
    // Bound to the recording view, so the focus, echo and duration notifications can be checked
    // after the drain.
    auto controller = MakeWithIdea(&m_view, false);
    // 48000 samples at 48000 Hz is one second of tone; two such clips on track 1 end at 96000
    // samples, or two seconds.
    const juce::File tone = WriteToneWav(m_scratch.GetChild("take.wav"), 48000, 48000.0);
    OnMessageThread([&] {
        controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
        // Colours by position.
        EXPECT_EQ(juce::Colour(16, 144, 207), controller->GetTrackColor(0, false));
        EXPECT_EQ(juce::Colour(200, 204, 68), controller->GetTrackColor(3, true));
        EXPECT_EQ(juce::Colour(200, 200, 200), controller->GetTrackLoopBGColor(2));

        // Focus: -1 keeps the armed track; a track moves the echo with it.
        controller->SetInputEcho(true);
        // Focus -1 is accepted and reads back as -1; echo was turned on first so that focusing
        // track 2 shows the echo moving to the newly armed track.
        EXPECT_EQ(Ok, controller->SetFocusTrack(-1));
        EXPECT_EQ(-1, controller->GetFocusTrack());
        EXPECT_EQ(Ok, controller->SetFocusTrack(2));
        Idea* idea = controller->GetIdea();
        EXPECT_EQ(2, idea->m_armedTrack);
        EXPECT_TRUE(idea->GetTrack(2)->GetInputEchoEnabled());
        controller->SetInputEcho(false);

        // Clips: -1 places after the last clip; a transcode lands in the
        // track's folder with the cloud extension, numbered when taken.
        EXPECT_EQ(Ok, controller->AddTrackAudioClip(1, tone.getFullPathName(), false, 0));
        // Offset -1 places this clip after the first one, which starts at 0, so the track runs
        // from 0 to 96000 samples.
        EXPECT_EQ(Ok, controller->AddTrackAudioClip(1, tone.getFullPathName(), false, -1));
        juce::int64 start = -1, end = -1;
        EXPECT_EQ(Ok, controller->GetTrackStartTime(1, start));
        EXPECT_EQ(Ok, controller->GetTrackLength(1, end));
        EXPECT_EQ(0, start);
        EXPECT_EQ(96000, end);
        EXPECT_FALSE(controller->IsTrackEmpty(1));
        EXPECT_FALSE(controller->IsIdeaEmpty());
        EXPECT_NEAR(2.0, controller->GetIdeaDuration().GetValue(), 1e-6);

        const juce::File folder(idea->GetTrack(0)->GetAudioFolder());
        // Occupying take.flac in track 0's audio folder forces the transcode to pick the next
        // numbered name, take(2).flac.
        folder.getChildFile("take.flac").replaceWithText("occupied");
        EXPECT_EQ(Ok, controller->AddTrackAudioClip(0, tone.getFullPathName(), true, 0));
        EXPECT_TRUE(folder.getChildFile("take(2).flac").existsAsFile());
        // A source that does not exist is reported as SourceMissing even with transcoding asked
        // for.
        EXPECT_EQ(SourceMissing,
                  controller->AddTrackAudioClip(0, m_scratch.GetChild("none.wav").getFullPathName(), true, 0));

        std::vector<float> peaks;
        // The waveform comes back with exactly the 100 peaks asked for.
        EXPECT_EQ(Ok, controller->GetTrackWaveform(1, false, 50, 100, &peaks));
        EXPECT_EQ(100u, peaks.size());

        EXPECT_EQ(Ok, controller->DeleteTrack(1));
        EXPECT_TRUE(controller->IsTrackEmpty(1));
    });
    // The view's notifications are delivered through the message queue, so they are drained before
    // m_view is checked.
    Drain();
    EXPECT_TRUE(m_view.Has("FocusTrackChanged 2 -1"));
    EXPECT_TRUE(m_view.Has("OnSetInputEcho 1"));
    EXPECT_GT(m_view.durationUpdates.load(), 0);
    Destroy(controller);
}

TEST_F(Operations, TempoSnapAndLoops)
{
    auto controller = MakeWithIdea(nullptr, false);
    OnMessageThread([&] {
        ITimeManager* tm = controller->GetEngineController()->GetTimeManager();
        ITransport* transport = controller->GetEngineController()->GetTransport();

        // Tempo: with the flag the metronome's parameter follows.
        IProcessorParameter* tempo = nullptr;
        UPID upid;
        upid.m_id = MetronomeProcessorSource::kTempoId;
        ASSERT_EQ(Ok, controller->GetMetronomeParameter(upid, &tempo));
        ASSERT_NE(nullptr, tempo);
        const double before = tempo->getValue();
        // Without the flag only the time manager takes the tempo and the metronome's tempo
        // parameter keeps its old value; with the flag both become 130.
        EXPECT_EQ(Ok, controller->SetTempo(120.0, false));
        EXPECT_EQ(120.0, tm->GetTempo());
        EXPECT_EQ(before, tempo->getValue());
        EXPECT_EQ(Ok, controller->SetTempo(130.0, true));
        EXPECT_EQ(130.0, tempo->getValue());
        double spb = 0.0;
        EXPECT_EQ(Ok, controller->GetSecondsPerBeat(spb));
        // At 130 beats per minute a beat lasts 60/130 ≈ 0.4615 seconds.
        EXPECT_NEAR(60.0 / 130.0, spb, 1e-9);

        controller->SetTimeSignature(TimeSignature(3, TimeSignature::NoteType(4)));
        EXPECT_EQ(3u, controller->GetTimeSignature().GetBeatsPerMeasure());

        // The idea's snap mode is the authority at every snap.
        controller->SetSnapMode(SnapMode::None, false);
        controller->GetIdea()->GetAttributes().SetSnapMode(SnapMode::Measure);
        Time t = Time::Samples(1000LL);
        EXPECT_EQ(Ok, controller->SnapToGrid(&t));
        EXPECT_EQ(SnapMode::Measure, tm->GetSnapMode());

        // Loop bounds at a time are stored snapped.
        EXPECT_EQ(Ok, controller->SetLoopStart(Time::Samples(1000LL)));
        // The expected bound is the same 1000 samples snapped by the time manager itself, compared
        // in truncated samples so that no exact Time comparison is needed.
        Time snapped = Time::Samples(1000LL);
        tm->SnapToGrid(&snapped);
        EXPECT_EQ(tm->ToSamples(snapped).GetTruncated(), tm->ToSamples(transport->GetLoopStartTime()).GetTruncated());
    });

    // Loop bounds at measures: a table of (current other bound, request) ->
    // measure stored.
    struct Case
    {
        bool start;
        unsigned other;
        short request;
        unsigned expected;
    };
    // A start request below the end is kept, while one at or past the end, zero or negative gives
    // measure 1; an end request past the start is kept, while one at or before the start or
    // negative gives measure 2048.
    const Case cases[] = {
        {true, 5, 3, 3}, {true, 5, 5, 1}, {true, 5, 7, 1}, {true, 5, 0, 1}, {true, 5, -2, 1},
        {false, 3, 6, 6}, {false, 3, 3, 2048}, {false, 3, 2, 2048}, {false, 3, -1, 2048},
    };
    for (const auto& c : cases)
    {
        OnMessageThread([&] {
            ITimeManager* tm = controller->GetEngineController()->GetTimeManager();
            ITransport* transport = controller->GetEngineController()->GetTransport();
            if (c.start)
            {
                // Both bounds are set again for each row so rows do not depend on one another; the
                // start goes to measure 1 before the end moves.
                transport->SetLoopStartTime(Time(MeasureBeatTick(1, 1, 0)));
                transport->SetLoopEndTime(Time(MeasureBeatTick(c.other, 1, 0)));
                EXPECT_EQ(Ok, controller->SetLoopStart(c.request));
                EXPECT_EQ(c.expected, tm->ToMBT(transport->GetLoopStartTime()).GetMeasureBeatTick().GetMeasures())
                    << "start " << c.request;
            }
            else
            {
                // The end is parked at measure 4000 first, so the start never lands at or past the
                // old end while it is moved.
                transport->SetLoopEndTime(Time(MeasureBeatTick(4000, 1, 0)));
                transport->SetLoopStartTime(Time(MeasureBeatTick(c.other, 1, 0)));
                EXPECT_EQ(Ok, controller->SetLoopEnd(c.request));
                EXPECT_EQ(c.expected, tm->ToMBT(transport->GetLoopEndTime()).GetMeasureBeatTick().GetMeasures())
                    << "end " << c.request;
            }
        });
    }
    Destroy(controller);
}

TEST_F(Operations, HostTempoIsCheckedAndTheMetronomeFollowsOnTheMessageThread)
{
    auto controller = MakeWithIdea(nullptr, false);
    struct Case
    {
        double bpm;
        int beats;
        int note;
        double tempoAfter;
        unsigned beatsAfter;
    };
    // The rows build on one another: each starts from the tempo and signature the row before left,
    // so unusable input in a row shows up as the earlier values being kept.
    const Case cases[] = {
        {100.0, 3, 4, 100.0, 3}, // both adopted
        {0.0, 6, 8, 100.0, 6},   // no tempo: the signature still counts
        {140.0, 5, 5, 140.0, 6}, // a beat note that does not exist
        {-5.0, 0, 4, 140.0, 6},  // nothing usable
    };
    for (const auto& c : cases)
    {
        // The host's tempo is adopted from another thread, standing for the audio callback; the
        // join and the drain let the work it queued on the message thread finish before anything
        // is checked.
        std::thread audio([&] { controller->AdoptHostTempo(c.bpm, c.beats, c.note); });
        audio.join();
        Drain();
        OnMessageThread([&] {
            ITimeManager* tm = controller->GetEngineController()->GetTimeManager();
            EXPECT_EQ(c.tempoAfter, tm->GetTempo());
            EXPECT_EQ(c.beatsAfter, tm->GetTimeSignature().GetBeatsPerMeasure());
            UPID upid;
            upid.m_id = MetronomeProcessorSource::kTempoId;
            IProcessorParameter* p = nullptr;
            controller->GetMetronomeParameter(upid, &p);
            ASSERT_NE(nullptr, p);
            // The metronome's tempo and beats parameters must match the time manager after each
            // row, including rows where nothing was adopted.
            EXPECT_EQ(c.tempoAfter, p->getValue());
            upid.m_id = MetronomeProcessorSource::kBeatsId;
            controller->GetMetronomeParameter(upid, &p);
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(double(c.beatsAfter), p->getValue());
        });
    }
    Destroy(controller);
}

TEST_F(Operations, AttributesEditRenamesTheNameMarker)
{
    auto controller = MakeWithIdea(nullptr, false);
    juce::Uuid uuid;
    controller->GetIdeaUuid(uuid);
    // The idea keeps a marker file named after the idea inside its own folder; the rename is
    // checked there.
    const juce::File folder = juce::File(controller->GetModelPath()).getParentDirectory();
    std::string oldName;
    controller->GetIdeaName(oldName);
    ASSERT_TRUE(folder.getChildFile(juce::String(oldName)).existsAsFile());

    TDDatabase::IdeaProperties record;
    // The stored record is read from the database first, so the update changes only the fields set
    // below.
    ASSERT_EQ(Ok, controller->GetDatabaseController()->GetIdea(uuid.toString().toStdString(), record));
    record.name = "New Name";
    record.notes = "notes";
    record.color = 0x102030;
    record.tags = {"a", "b"};
    OnMessageThread([&] {
        // Cleared first so that the check further down shows the attribute edit itself marked the
        // idea changed.
        controller->ModelChanged(false);
        EXPECT_EQ(Ok, controller->UpdateIdeaAttributes(record));
    });
    EXPECT_FALSE(folder.getChildFile(juce::String(oldName)).existsAsFile());
    EXPECT_TRUE(folder.getChildFile("New Name").existsAsFile());
    IIdeaAttributes* attributes = nullptr;
    ASSERT_EQ(Ok, controller->GetIdeaAttributes(&attributes));
    EXPECT_EQ("notes", attributes->GetNotes());
    EXPECT_EQ(0x102030, attributes->GetColor());
    EXPECT_TRUE(controller->HasModelChanged());

    // A name that tries to leave the folder only names a marker inside it.
    record.name = "../../escape";
    OnMessageThread([&] { EXPECT_EQ(Ok, controller->UpdateIdeaAttributes(record)); });
    EXPECT_FALSE(folder.getParentDirectory().getParentDirectory().getChildFile("escape").exists());
    EXPECT_FALSE(folder.getChildFile("New Name").existsAsFile());
    Destroy(controller);
}
} // namespace
} // namespace td::test
