// The metronome node: its sounds and parameters, the measure layouts (the
// Drums positions as a golden table, signatures other than 4/4 forcing
// Click), what reaches the time manager, offline and count-in passes, the
// volume, and a Finalize that keeps the node usable.

#include "RecorderRig.h"

#include "Engine/MetronomeProcessorSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace td;
using namespace td::test;

namespace
{
using MetronomeRig = SourceRig<MetronomeProcessorSource>;

AudioFormat Stereo(double rate = 44100, int block = 441) { return MakeFormat(rate, block, {}, 2); }

// The timeline starts (in samples) of the regions of one sound.
std::vector<long long> Starts(MetronomeRig& rig, int sound)
{
    std::vector<long long> starts;
    AudioClip* clip = rig.node().GetMetronomeClips().GetClip(unsigned(sound));
    if (clip == nullptr)
        return starts;
    for (int i = 0; i < clip->GetNumRegions(); ++i)
        starts.push_back(rig.timeManager().ToSamples(clip->GetRegionStartTime(i)).GetTruncated());
    return starts;
}

void SetParameter(MetronomeRig& rig, std::int32_t id, double value)
{
    ProcessorParameterBase* p = rig.node().GetMetronomeParameter(id);
    ASSERT_NE(p, nullptr) << id;
    p->setValue(value, false);
}

using Starts_t = std::vector<long long>;
} // namespace

//==============================================================================
TEST(Metronome, SoundsAndParameters)
{
    MetronomeRig rig(Stereo());
    auto& node = rig.node();
    EXPECT_TRUE(node.IsInitialised());
    auto& clips = node.GetMetronomeClips();
    ASSERT_EQ(clips.GetNumClips(), 5);
    const char* names[] = {"StrongClick", "WeakClick", "Kick", "Snare", "Hat"};
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(names[i]);
        AudioClip* clip = clips.GetClip(unsigned(i));
        EXPECT_EQ(clip->GetFileName(), names[i]);
        ASSERT_NE(clip->GetFileReader(), nullptr);
        EXPECT_EQ(clip->GetNumChannels(), 2u);
        EXPECT_GT(clip->GetFileReader()->lengthInSamples, 0);
    }
    EXPECT_EQ(node.GetOutputMode(), ClipProcessorSource::Mix);
    EXPECT_TRUE(node.GetPlayDuringCountIn());
    EXPECT_EQ(node.GetAudioClips(), &clips);
    EXPECT_EQ(node.GetPattern(), Pattern::Click);
    EXPECT_EQ(node.Toggle(), Ok);

    struct Param
    {
        std::int32_t id;
        const char* name;
        double minimum, maximum, defaultValue, interval;
    };
    const Param params[] = {
        {7, "MetronomeOn", 0, 1, 0, 1},   {8, "MetronomeStyle", 1, 2, 1, 1}, {12, "MetronomeVolume", 0, 2, 1, 0},
        {9, "Tempo", 20, 300, 95, 0.1},   {10, "TimeSigBeats", 1, 16, 4, 1}, {11, "Time Sig Note", 1, 4, 2, 1},
        {13, "Count In", 0, 4, 0, 1},     {14, "Loop Start", 0, 32, 1, 1},   {15, "Loop End", 0, 32, 5, 1},
    };
    const auto& list = node.GetProcessorParameters();
    ASSERT_EQ(list.size(), 9u);
    for (size_t i = 0; i < 9; ++i)
    {
        SCOPED_TRACE(params[i].name);
        const auto info = list[i]->getParamInfo();
        EXPECT_EQ(list[i]->getUPID(), (UPID{ParamSource::Processor, params[i].id, 0}));
        EXPECT_EQ(info.m_name, params[i].name);
        EXPECT_EQ(info.m_minimum, params[i].minimum);
        EXPECT_EQ(info.m_maximum, params[i].maximum);
        EXPECT_EQ(info.m_defaultValue, params[i].defaultValue);
        EXPECT_EQ(info.m_interval, params[i].interval);
        EXPECT_EQ(list[i]->getValue(), params[i].defaultValue);
    }
    EXPECT_FALSE(node.GetMetronomeEnable());
    SetParameter(rig, MetronomeProcessorSource::kOnId, 1);
    EXPECT_TRUE(node.GetMetronomeEnable());
}

TEST(Metronome, DrumsPositionsAt95BpmGoldenTable)
{
    MetronomeRig rig(Stereo());
    ASSERT_EQ(rig.timeManager().GetTempo(), 95.0);
    ASSERT_EQ(rig.timeManager().GetTimeSignature(), TimeSignature(4, TimeSignature::Note4));
    ASSERT_EQ(rig.node().SetPattern(Pattern::Drums), Ok);
    EXPECT_TRUE(rig.node().NeedsLayout());
    rig.Pull(441); // the audio pass lays the measure out
    EXPECT_FALSE(rig.node().NeedsLayout());
    EXPECT_EQ(rig.node().GetPattern(), Pattern::Drums);

    using S = MetronomeProcessorSource;
    EXPECT_EQ(Starts(rig, S::Hat),
              (Starts_t{0, 13926, 27853, 41779, 55705, 69632, 83558, 97484, 111411}));
    EXPECT_EQ(Starts(rig, S::Kick), (Starts_t{0, 55705, 69632}));
    EXPECT_EQ(Starts(rig, S::Snare), (Starts_t{27853, 83558}));
    EXPECT_EQ(Starts(rig, S::StrongClick), Starts_t{});
    EXPECT_EQ(Starts(rig, S::WeakClick), Starts_t{});
    EXPECT_TRUE(rig.node().GetIsLoop());
    EXPECT_EQ(rig.timeManager().ToSamples(rig.node().GetLoopStart()).GetTruncated(), 0);
    EXPECT_EQ(rig.timeManager().ToSamples(rig.node().GetLoopEnd()).GetTruncated(), 111411);

    // Click at the same tempo: the accent and three beats.
    rig.node().SetPattern(Pattern::Click);
    rig.Pull(441);
    EXPECT_EQ(Starts(rig, S::StrongClick), Starts_t{0});
    EXPECT_EQ(Starts(rig, S::WeakClick), (Starts_t{27853, 55705, 83558}));
    EXPECT_EQ(Starts(rig, S::Hat), Starts_t{});
}

TEST(Metronome, SignaturesOtherThanFourFourForceClick)
{
    struct Case
    {
        const char* name;
        int beats;
        int noteIndex; // "Time Sig Note": 1 half, 2 quarter, 3 eighth, 4 sixteenth
        TimeSignature expected;
    };
    const Case cases[] = {
        {"3/4", 3, 2, TimeSignature(3, TimeSignature::Note4)},
        {"1/4: only the accent", 1, 2, TimeSignature(1, TimeSignature::Note4)},
        {"6/8", 6, 3, TimeSignature(6, TimeSignature::Note8)},
        {"4/8", 4, 3, TimeSignature(4, TimeSignature::Note8)},
        {"2/2", 2, 1, TimeSignature(2, TimeSignature::Note2)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MetronomeRig rig(Stereo());
        rig.node().SetPattern(Pattern::Drums);
        SetParameter(rig, MetronomeProcessorSource::kBeatsId, c.beats);
        SetParameter(rig, MetronomeProcessorSource::kNoteId, c.noteIndex);
        rig.Pull(441);
        ASSERT_EQ(rig.timeManager().GetTimeSignature(), c.expected);
        EXPECT_EQ(rig.node().GetPattern(), Pattern::Click);

        using S = MetronomeProcessorSource;
        Starts_t weak;
        for (int b = 2; b <= c.beats; ++b)
            weak.push_back(rig.timeManager().ToSamples(Time(MeasureBeatTick(1, unsigned(b), 0))).GetTruncated());
        EXPECT_EQ(Starts(rig, S::StrongClick), Starts_t{0});
        EXPECT_EQ(Starts(rig, S::WeakClick), weak);
        EXPECT_EQ(Starts(rig, S::Kick), Starts_t{});
        EXPECT_EQ(Starts(rig, S::Hat), Starts_t{});
        EXPECT_EQ(rig.timeManager().ToSamples(rig.node().GetLoopEnd()).GetTruncated(),
                  rig.timeManager().ToSamples(Time(MeasureBeatTick(2, 1, 0))).GetTruncated());

        // Back to 4/4: the pattern stays Click.
        SetParameter(rig, MetronomeProcessorSource::kBeatsId, 4);
        SetParameter(rig, MetronomeProcessorSource::kNoteId, 2);
        rig.Pull(441);
        EXPECT_EQ(rig.timeManager().GetTimeSignature(), TimeSignature(4, TimeSignature::Note4));
        EXPECT_EQ(rig.node().GetPattern(), Pattern::Click);
        EXPECT_EQ(Starts(rig, S::WeakClick).size(), 3u);
    }
}

TEST(Metronome, TempoSignatureAndCountInReachTheTimeManager)
{
    // The node tells the time manager its defaults when it is made.
    MetronomeRig rig(Stereo(), 0, [](IEngine* e) {
        e->GetTimeManager()->SetTempo(120);
        e->GetTimeManager()->SetTimeSignature(TimeSignature(3, TimeSignature::Note8));
        e->GetTimeManager()->SetCountIn(2);
        return std::make_unique<MetronomeProcessorSource>(e);
    });
    auto& tm = rig.timeManager();
    EXPECT_EQ(tm.GetTempo(), 95.0);
    EXPECT_EQ(tm.GetTimeSignature(), TimeSignature(4, TimeSignature::Note4));
    EXPECT_EQ(tm.GetCountIn(), MeasureBeatTick(1, 1, 0));

    using S = MetronomeProcessorSource;
    struct Case
    {
        const char* name;
        std::int32_t id;
        double value;
        double tempo;
        TimeSignature signature;
        unsigned countInEnd; // measure of the count-in end
    };
    const Case cases[] = {
        {"tempo", S::kTempoId, 120.5, 120.5, TimeSignature(4, TimeSignature::Note4), 1},
        {"beats", S::kBeatsId, 7, 120.5, TimeSignature(7, TimeSignature::Note4), 1},
        {"eighth note", S::kNoteId, 3, 120.5, TimeSignature(7, TimeSignature::Note8), 1},
        {"half note", S::kNoteId, 1, 120.5, TimeSignature(7, TimeSignature::Note2), 1},
        {"sixteenth note", S::kNoteId, 4, 120.5, TimeSignature(7, TimeSignature::Note16), 1},
        {"count-in of two", S::kCountInId, 2, 120.5, TimeSignature(7, TimeSignature::Note16), 3},
        {"count-in of four", S::kCountInId, 4, 120.5, TimeSignature(7, TimeSignature::Note16), 5},
        {"no count-in", S::kCountInId, 0, 120.5, TimeSignature(7, TimeSignature::Note16), 1},
        {"slowest tempo", S::kTempoId, 20, 20, TimeSignature(7, TimeSignature::Note16), 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetParameter(rig, c.id, c.value);
        rig.Pull(441); // the prepare pass flushes the parameter
        EXPECT_EQ(tm.GetTempo(), c.tempo);
        EXPECT_EQ(tm.GetTimeSignature(), c.signature);
        EXPECT_EQ(tm.GetCountIn(), MeasureBeatTick(c.countInEnd, 1, 0));
    }

    // A note index outside the four leaves the beat note.
    rig.node().parameterChanged(UPID{ParamSource::Processor, S::kNoteId, 0}, 5);
    EXPECT_EQ(tm.GetTimeSignature(), TimeSignature(7, TimeSignature::Note16));
    // Unlistened parameters reach nothing but still mark the measure.
    rig.Pull(441);
    ASSERT_FALSE(rig.node().NeedsLayout());
    rig.node().parameterChanged(UPID{ParamSource::Processor, S::kLoopEndId, 0}, 9);
    EXPECT_TRUE(rig.node().NeedsLayout());
    EXPECT_EQ(tm.GetTimeSignature(), TimeSignature(7, TimeSignature::Note16));
}

TEST(Metronome, OfflinePassesAreSilentAndEveryPassIsSoloSafe)
{
    MetronomeRig rig(Stereo());
    SetParameter(rig, MetronomeProcessorSource::kOnId, 1);
    rig.transport().Start(false);
    rig.Pull(441); // flushes "MetronomeOn"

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
        {"offline prepare pass", RenderPrepare | RenderOffline, false},
        {"finish pass", RenderFinish, false},
        {"audio pass", RenderAudio | RenderSilent, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        buffer.clear();
        int flags = c.flags;
        rig.node().Process(Time::Samples(0), flags, buffer);
        EXPECT_NE(flags & RenderSoloSafe, 0);
        EXPECT_EQ(flags & ~RenderSoloSafe, c.audible ? (c.flags & ~RenderSilent) : c.flags);
        EXPECT_EQ(buffer.getMagnitude(0, 441) > 0.0f, c.audible);
    }

    // Off: silent in the audio pass too.
    SetParameter(rig, MetronomeProcessorSource::kOnId, 0);
    rig.Pull(441);
    rig.transport().Stop(false);
    rig.transport().Seek(Time::Samples(0), false, false);
    rig.transport().Start(false);
    rig.Pull(441);
    EXPECT_EQ(rig.out.getMagnitude(0, 441), 0.0f);
}

TEST(Metronome, VolumeScalesTheClicks)
{
    MetronomeRig rig(Stereo());
    SetParameter(rig, MetronomeProcessorSource::kOnId, 1);
    auto render = [&](double volume) {
        SetParameter(rig, MetronomeProcessorSource::kVolumeId, volume);
        rig.transport().Stop(false);
        rig.transport().Seek(Time::Samples(0), false, false);
        rig.transport().Start(false);
        rig.Pull(441);
        return juce::AudioBuffer<float>(rig.out);
    };
    const auto unity = render(1.0);
    ASSERT_GT(unity.getMagnitude(0, 441), 0.0f);
    const auto twice = render(2.0);
    const auto none = render(0.0);
    const auto half = render(0.5);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 441; ++i)
        {
            ASSERT_EQ(twice.getSample(ch, i), 2.0f * unity.getSample(ch, i)) << i;
            ASSERT_EQ(half.getSample(ch, i), 0.5f * unity.getSample(ch, i)) << i;
            ASSERT_EQ(none.getSample(ch, i), 0.0f) << i;
        }
}

TEST(Metronome, PlaysWhileCountingIn)
{
    MetronomeRig rig(Stereo());
    SetParameter(rig, MetronomeProcessorSource::kOnId, 1);
    SetParameter(rig, MetronomeProcessorSource::kCountInId, 1);
    rig.Pull(441);
    rig.transport().Start(false);
    rig.transport().SetState(ITransport::CountingIn);
    rig.Pull(441);
    EXPECT_TRUE(rig.transport().IsCountingIn());
    EXPECT_GT(rig.out.getMagnitude(0, 441), 0.0f);
}

TEST(Metronome, FinalizeKeepsParametersAndSounds)
{
    MetronomeRig rig(Stereo());
    SetParameter(rig, MetronomeProcessorSource::kOnId, 1);
    rig.node().Finalize();
    EXPECT_EQ(rig.node().GetProcessorParameters().size(), 9u);
    EXPECT_EQ(rig.node().GetMetronomeClips().GetNumClips(), 5);
    EXPECT_EQ(rig.node().GetAudioClips(), &rig.node().GetMetronomeClips());

    // Initialised again (the graph is given to an engine again): the same
    // sounds, not a second set, and the clicks still play.
    rig.node().Initialize();
    EXPECT_EQ(rig.node().GetMetronomeClips().GetNumClips(), 5);
    rig.transport().Start(false);
    rig.Pull(441);
    EXPECT_GT(rig.out.getMagnitude(0, 441), 0.0f);
    EXPECT_EQ(Starts(rig, MetronomeProcessorSource::StrongClick), Starts_t{0});
}

TEST(Metronome, FollowsTheRateAndTempo)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        MetronomeRig rig(Stereo(rate, 512));
        SetParameter(rig, MetronomeProcessorSource::kTempoId, 120);
        rig.Pull(512);
        // 120 quarter notes per minute: a beat is half a second.
        EXPECT_EQ(Starts(rig, MetronomeProcessorSource::WeakClick),
                  (Starts_t{(long long) (rate / 2), (long long) rate, (long long) (rate * 1.5)}));
        EXPECT_EQ(rig.timeManager().ToSamples(rig.node().GetLoopEnd()).GetTruncated(), (long long) (rate * 2));
    }
}

//==============================================================================
// The clicks keep to the timeline when a measure is not a whole number of
// samples long: the click on beat j of a long idea starts within one sample
// of j beats' exact time, found as the onsets in the rendered output.
namespace
{
// Onsets in a rendered stream: the first sounding sample after at least
// kGap samples of exact silence.
class OnsetDetector
{
public:
    static constexpr long long kGap = 16;

    // `startsSilent`: the stream starts after silence (the transport starts
    // here); otherwise a sound already going at the start is not an onset.
    explicit OnsetDetector(long long firstIndex, bool startsSilent)
        : m_index(firstIndex), m_silentRun(startsSilent ? kGap : 0)
    {
    }

    // Feeds n frames; onsets at or after `end` are not kept.
    void Feed(const juce::AudioBuffer<float>& buffer, int n, long long end = std::numeric_limits<long long>::max())
    {
        const float* left = buffer.getReadPointer(0);
        const float* right = buffer.getReadPointer(buffer.getNumChannels() > 1 ? 1 : 0);
        for (int i = 0; i < n; ++i, ++m_index)
        {
            const bool sounding = left[i] != 0.0f || right[i] != 0.0f;
            if (sounding && m_silentRun >= kGap && m_index < end)
                m_onsets.push_back(m_index);
            m_silentRun = sounding ? 0 : m_silentRun + 1;
        }
    }

    const std::vector<long long>& Onsets() const { return m_onsets; }

private:
    long long m_index;
    long long m_silentRun;
    std::vector<long long> m_onsets;
};

struct Click
{
    double exact; // the beat's exact time in samples
    bool strong;  // the first beat of a measure
};

// Output samples of a sound at the engine's rate.
double SoundLength(MetronomeRig& rig, int sound, double rate)
{
    const auto reader = rig.node().GetMetronomeClips().GetClip(unsigned(sound))->GetFileReader();
    return double(reader->lengthInSamples) * rate / reader->sampleRate;
}

// The clicks (4/4) whose onset follows silence, with their exact times, in
// [from, to) samples of the timeline.
std::vector<Click> AudibleClicks(MetronomeRig& rig, double rate, long long from, long long to, bool startsSilent)
{
    const long long first = startsSilent ? from : from + OnsetDetector::kGap + 2;
    const double beat = 60.0 / rig.timeManager().GetTempo() * rate;
    const double strongLength = SoundLength(rig, MetronomeProcessorSource::StrongClick, rate);
    const double weakLength = SoundLength(rig, MetronomeProcessorSource::WeakClick, rate);
    std::vector<Click> clicks;
    for (long long j = std::max<long long>(0, (long long) std::floor(from / beat) - 1);; ++j)
    {
        const double exact = double(j) * beat;
        if (exact >= double(to))
            break;
        // The sound before it must have ended (with room to spare either way).
        const bool previousStrong = (j - 1) % 4 == 0;
        const double gap = j == 0 ? 1e9 : beat - (previousStrong ? strongLength : weakLength);
        EXPECT_TRUE(gap < -4.0 || gap > double(OnsetDetector::kGap) + 4.0) << "ambiguous gap " << gap;
        if (gap > 0.0 && exact >= double(first))
            clicks.push_back({exact, j % 4 == 0});
    }
    return clicks;
}

// How far each sound's first sounding sample lies after its region start:
// found from measure 1, where the layout's own positions are the timeline's.
void CalibrateSoundDelays(MetronomeRig& rig, int block, long long& strongDelay, long long& weakDelay)
{
    rig.transport().Stop(false);
    rig.transport().Seek(Time::Samples(0), false, false);
    rig.transport().Start(false);
    // Up to just after beat 3: beat 2 or beat 3 follows silence.
    const long long end = rig.timeManager().ToSamples(Time(MeasureBeatTick(1, 3, 0))).GetTruncated() + 200;
    OnsetDetector detector(0, true);
    for (long long done = 0; done < end; done += block)
    {
        rig.Pull(block);
        detector.Feed(rig.out, block);
    }
    const auto& onsets = detector.Onsets();
    ASSERT_GE(onsets.size(), 2u);
    strongDelay = onsets[0];
    // The first weak click heard after silence in measure 1.
    for (unsigned b = 2; b <= 3; ++b)
    {
        const long long position = rig.timeManager().ToSamples(Time(MeasureBeatTick(1, b, 0))).GetTruncated();
        for (long long onset : onsets)
            if (onset >= position && onset < position + 64)
            {
                weakDelay = onset - position;
                return;
            }
    }
    FAIL() << "no weak click after silence in measure 1";
}

// Renders [from, to) of the timeline from a seek to `from` and checks every
// audible click's onset against its exact time.
void ExpectClicksOnTime(MetronomeRig& rig, double rate, int block, long long from, long long to,
                        long long strongDelay, long long weakDelay, bool startsSilent)
{
    rig.transport().Stop(false);
    rig.transport().Seek(Time::Samples(from), false, false);
    rig.transport().Start(false);
    OnsetDetector detector(from, startsSilent);
    for (long long done = from; done < to; done += block)
    {
        rig.Pull(block);
        detector.Feed(rig.out, block, to);
    }
    const auto clicks = AudibleClicks(rig, rate, from, to, startsSilent);
    const auto& onsets = detector.Onsets();
    ASSERT_EQ(onsets.size(), clicks.size()) << "from " << from;
    double worst = 0.0;
    for (size_t i = 0; i < clicks.size(); ++i)
    {
        const long long start = onsets[i] - (clicks[i].strong ? strongDelay : weakDelay);
        const double error = double(start) - clicks[i].exact;
        worst = std::max(worst, std::abs(error));
        ASSERT_LE(std::abs(error), 1.0) << "click " << i << " exact " << clicks[i].exact << " started at " << start;
    }
    EXPECT_LE(worst, 1.0);
}

MetronomeRig& PrepareClicks(MetronomeRig& rig, double tempo)
{
    SetParameter(rig, MetronomeProcessorSource::kOnId, 1);
    SetParameter(rig, MetronomeProcessorSource::kTempoId, tempo);
    rig.Pull(rig.m_format.m_blockSize); // flushes the parameters
    return rig;
}
} // namespace

TEST(Metronome, ClicksStayOnTheTimelineThroughALongIdea)
{
    // 97 bpm at 44.1 kHz: a measure is 109113.4 samples; one measure looped
    // as whole samples would be 9 samples early after 24 measures.
    const double rate = 44100;
    const int block = 512;
    MetronomeRig rig(Stereo(rate, block));
    PrepareClicks(rig, 97);
    long long strongDelay = 0;
    long long weakDelay = 0;
    CalibrateSoundDelays(rig, block, strongDelay, weakDelay);
    const unsigned measures = 120;
    const long long end = rig.timeManager().ToSamples(Time(MeasureBeatTick(measures + 1, 1, 0))).GetTruncated() - 1000;
    ExpectClicksOnTime(rig, rate, block, 0, end, strongDelay, weakDelay, true);
}

TEST(Metronome, ClicksStayOnTheTimelineAtOddTemposRatesAndBlockSizes)
{
    // Each rate with each tempo once, rendered in host buffers of several
    // sizes (the node renders each buffer as it comes, up to 1024 frames).
    const struct
    {
        double rate;
        struct
        {
            double tempo;
            int buffer;
        } runs[3];
    } cases[] = {
        {44100, {{97.0, 64}, {133.3, 441}, {61.0, 1000}}},
        {48000, {{97.0, 441}, {133.3, 1000}, {61.0, 64}}},
        {96000, {{97.0, 1000}, {133.3, 64}, {61.0, 441}}},
    };
    for (const auto& c : cases)
    {
        MetronomeRig rig(Stereo(c.rate, 1024));
        for (const auto& run : c.runs)
        {
            SCOPED_TRACE(::testing::Message() << run.tempo << " bpm, " << c.rate << " Hz, buffers of " << run.buffer);
            PrepareClicks(rig, run.tempo);
            long long strongDelay = 0;
            long long weakDelay = 0;
            CalibrateSoundDelays(rig, run.buffer, strongDelay, weakDelay);
            // The four beats of measures far into the idea, reached by a seek.
            auto& tm = rig.timeManager();
            const double beat = 60.0 / tm.GetTempo() * c.rate;
            for (unsigned measure : {37u, 250u, 400u})
            {
                const long long first = tm.ToSamples(Time(MeasureBeatTick(measure, 1, 0))).GetTruncated();
                ExpectClicksOnTime(rig, c.rate, run.buffer, first - 200, first + (long long) (3 * beat) + 300,
                                   strongDelay, weakDelay, false);
            }
        }
    }
}

TEST(Metronome, ClicksFollowATempoChangeInTheMiddleOfAMeasure)
{
    // 97 bpm, then 133.3 bpm at 44.1 kHz: the span played at the new tempo
    // (measure 7 there) lies inside measure 5 of the old one, where the
    // metronome played last.
    const double rate = 44100;
    const int block = 441;
    MetronomeRig rig(Stereo(rate, 1024));
    PrepareClicks(rig, 97);
    long long strongDelay = 0;
    long long weakDelay = 0;
    CalibrateSoundDelays(rig, block, strongDelay, weakDelay);
    auto& tm = rig.timeManager();
    const long long oldFifth = tm.ToSamples(Time(MeasureBeatTick(5, 1, 0))).GetTruncated();
    const long long oldSixth = tm.ToSamples(Time(MeasureBeatTick(6, 1, 0))).GetTruncated();
    ExpectClicksOnTime(rig, rate, block, oldFifth - 200, oldFifth + 30000, strongDelay, weakDelay, false);

    SetParameter(rig, MetronomeProcessorSource::kTempoId, 133.3);
    rig.Pull(block); // flushes the parameter
    const double beat = 60.0 / tm.GetTempo() * rate;
    const long long seventh = tm.ToSamples(Time(MeasureBeatTick(7, 1, 0))).GetTruncated();
    const long long end = seventh + (long long) (3 * beat) + 300;
    ASSERT_GT(seventh - 200, oldFifth);
    ASSERT_LT(end, oldSixth);
    ExpectClicksOnTime(rig, rate, block, seventh - 200, end, strongDelay, weakDelay, false);
}
