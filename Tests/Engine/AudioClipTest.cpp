// Audio clips and regions: region arithmetic, the edge fades across spans,
// the busy clip lock, the saved layout, reloading by bare name in another
// folder, and the handling of untrusted file names from documents.

#include "EngineTimeFixture.h"
#include "Support/TestSupport.h"

#include "Core/DebugLog.h"
#include "Engine/AudioClip.h"
#include "Persist/KPSPersist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using namespace td;

namespace
{
// Both the test files and the engine run at this rate, so one second is 44100 frames throughout,
// e.g. 88200 frames is a 2 s file.
constexpr double kRate = 44100.0;

// Writes a 32-bit float WAV file whose samples are value(channel, frame).
juce::File WriteWav(const juce::File& file, int channels, double rate, int frames,
                    const std::function<float(int, int)>& value)
{
    // The old file is removed first because a juce::File output stream opens an existing file at
    // its end and would append to it.
    file.deleteFile();
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(ch, i, value(ch, i));
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    EXPECT_NE(stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, unsigned(channels), 32, {}, 0));
    EXPECT_NE(writer, nullptr);
    // On success the writer owns the stream. The unique_ptr destroys the writer when the function
    // returns, which completes the file before any test opens it.
    stream.release(); // owned by the writer
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

// Opens the file through the engine's own format manager, so the clip reads it the same way the
// engine would.
AudioClip::FileReader OpenReader(IEngine& engine, const juce::File& file)
{
    return AudioClip::FileReader(engine.GetAudioFormatManager().createReaderFor(file));
}

// Saves one nested object the way its owner does (so that its
// OnPersistBegin / OnPersistEnd run).
class Holder : public KPSPersistObject
{
public:
    explicit Holder(KPSPersistStream* inner) : m_inner(inner) {}
    // Transfers the inner object as a nested chunk, which is how a real owner saves a clip.
    Result Persist(uint16_t, KPSPersistDDX& ddx) override
    {
        TD_PERSIST_XFER(ddx.Xfer(m_inner));
        return Ok;
    }
    uint32_t GetPersistID() override { return KPSMakeChunkID("hold"); }

private:
    KPSPersistStream* m_inner;
};

Result SaveNested(KPSPersistStream& object, KPSMemoryStream& stream)
{
    Holder holder(&object);
    return holder.Save(&stream, true);
}

Result LoadNested(KPSPersistStream& object, KPSMemoryStream& stream)
{
    // Save leaves the stream at its end, so it is rewound before loading reads the chunk from its
    // start.
    stream.SetPosition(0);
    Holder holder(&object);
    return holder.Load(&stream);
}

// A 'clip' chunk with any stored name and regions, as a hostile or damaged
// document could hold it.
class RawClip : public KPSPersistObject
{
public:
    struct RawRegion
    {
        Time position;
        long long start;
        long long end;
    };

    std::string m_name;
    // Kept apart from m_regions so a test can claim more regions than the chunk actually holds.
    uint32_t m_count = 0; // written as the region count
    std::vector<RawRegion> m_regions;

    // Writes fields in the order a clip chunk expects: name, two default times for earliest and
    // last, the count, then each region built straight from the raw fields without checks.
    Result Persist(uint16_t, KPSPersistDDX& ddx) override
    {
        Time earliest, last;
        TD_PERSIST_XFER(ddx.Xfer(&m_name));
        TD_PERSIST_XFER(ddx.Xfer(&earliest));
        TD_PERSIST_XFER(ddx.Xfer(&last));
        TD_PERSIST_XFER(ddx.Xfer(&m_count));
        for (auto& r : m_regions)
        {
            Region region(r.position, r.start, r.end);
            TD_PERSIST_XFER(ddx.Xfer(&region));
        }
        return Ok;
    }
    // Uses the real clip chunk ID so the loader treats this data as a clip.
    uint32_t GetPersistID() override { return kChunkIdClip; }
};

struct ClipRig
{
    td::test::EngineRig rig{kRate, 441};
    td::test::TempFolder temp;
    // rig is declared before this reference, so it is built first and the reference binds to a
    // live engine.
    Engine& engine = rig.engine;

    juce::File Folder(const juce::String& name) const
    {
        auto f = temp.GetChild(name);
        f.createDirectory();
        return f;
    }
};

std::vector<unsigned char> Bytes(const KPSMemoryStream& s) { return s.GetData(); }

// Plain byte search, used to show that a path does not appear anywhere in saved data.
bool Contains(const std::vector<unsigned char>& data, const std::string& text)
{
    return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}
} // namespace

//==============================================================================

TEST(AudioClipTest, NewClipIsEmpty)
{
    ClipRig r;
    AudioClip clip(&r.engine);
    EXPECT_EQ(clip.GetNumRegions(), 0);
    EXPECT_EQ(clip.GetFileReader(), nullptr);
    // A clip without regions reports a default Time in samples for both ends of its range.
    EXPECT_EQ(clip.GetEarliestSample(), Time());
    EXPECT_TRUE(clip.GetEarliestSample().IsSamples());
    EXPECT_TRUE(clip.GetLastSample().IsSamples());
    EXPECT_FALSE(clip.IsMarkedForDeletion());
    // With no reader there is no file to measure, so AddRegion refuses and returns -1.
    EXPECT_EQ(clip.AddRegion(Time::Samples(0LL), Time::Samples(0LL), Time::Unknown()), -1);
    EXPECT_EQ(clip.GetNumRegions(), 0);
}

TEST(AudioClipTest, AddRegionTable)
{
    ClipRig r;
    const auto file = WriteWav(r.temp.GetChild("two.wav"), 1, kRate, 88200, [](int, int) { return 0.5f; });

    struct Case
    {
        const char* name;
        Time position, start, end;
        double position_s;
        long long startFrame, endFrame;
        double startTime, endTime;
    };
    // The file is 88200 frames (2 s). A region's position is the time of file frame 0, and its
    // start and end times add the frame offsets to it. For example, in "inner span" 2.0 s +
    // 4410/44100 = 2.1 s and 2.0 s + 1.0 s = 3.0 s. An end of -1 or past the file clamps to frame
    // 88200, and a negative start clamps to frame 0.
    const Case cases[] = {
        {"whole file from 1 s", Time::Samples(44100LL), Time::Samples(0LL), Time(-1), 1.0, 0, 88200, 1.0, 3.0},
        {"end beyond the file", Time::Seconds(0.5), Time::Seconds(0.25), Time::Seconds(5.0), 0.5, 11025, 88200, 0.75, 2.5},
        {"inner span", Time::Seconds(2.0), Time::Samples(4410LL), Time::Seconds(1.0), 2.0, 4410, 44100, 2.1, 3.0},
        {"negative start stays at frame 0", Time::Seconds(0.0), Time::Seconds(-1.0), Time::Seconds(1.0), 0.0, 0, 44100, 0.0, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioClip clip(&r.engine);
        clip.SetReader(OpenReader(r.engine, file), false);
        ASSERT_EQ(clip.AddRegion(c.position, c.start, c.end), 0);
        Region region;
        ASSERT_TRUE(clip.GetRegion(0, region));
        // The position is kept in seconds even when it is given in samples: 44100 samples become
        // 1.0 s.
        EXPECT_TRUE(region.GetPosition().IsSeconds());
        EXPECT_DOUBLE_EQ(region.GetPosition().GetValue(), c.position_s);
        EXPECT_EQ(region.GetStartFrame(), c.startFrame);
        EXPECT_EQ(region.GetEndFrame(), c.endFrame);
        EXPECT_NEAR(clip.GetRegionStartTime(0).GetValue(), c.startTime, 1e-12);
        EXPECT_NEAR(clip.GetRegionEndTime(0).GetValue(), c.endTime, 1e-12);
        EXPECT_TRUE(clip.GetRegionEndTime(0).IsSeconds());
        EXPECT_NEAR(clip.GetEarliestSample().GetValue(), c.startTime, 1e-12);
        EXPECT_NEAR(clip.GetLastSample().GetValue(), c.endTime, 1e-12);
        EXPECT_TRUE(clip.GetRegionStartTime(1).IsUnknown());
        // The length is the whole file's, 2 s, whatever part the region covers.
        EXPECT_DOUBLE_EQ(clip.GetLength().GetValue(), 2.0);
        EXPECT_EQ(clip.GetNumChannels(), 1u);
    }
}

TEST(AudioClipTest, RegionEdgesOnlyMoveInwards)
{
    ClipRig r;
    const auto file = WriteWav(r.temp.GetChild("a.wav"), 1, kRate, 88200, [](int, int) { return 0.5f; });
    struct Case
    {
        const char* name;
        bool start;
        double t;
        long long startFrame, endFrame;
    };
    // Region at 1 s holding frames 0 .. 88200 (heard 1 s .. 3 s).
    const Case cases[] = {
        {"start before the region", true, 0.5, 0, 88200},
        {"start inside", true, 1.5, 22050, 88200},
        {"start after the end", true, 4.0, 88200, 88200},
        {"end after the region", false, 3.5, 0, 88200},
        {"end inside", false, 2.0, 0, 44100},
        {"end before the start", false, 0.2, 0, 0},
    };
    // Each edge is clamped to the region's current span, so it can only move inwards. A start of
    // 1.5 s gives frame (1.5 - 1.0) * 44100 = 22050. A start past the end stops at the end, and an
    // end before the start stops at the start, leaving an empty region.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioClip clip(&r.engine);
        clip.SetReader(OpenReader(r.engine, file), false);
        clip.AddRegion(Time::Seconds(1.0), Time::Seconds(0.0), Time::Unknown());
        if (c.start)
            clip.SetRegionStartTime(0, Time::Seconds(c.t));
        else
            clip.SetRegionEndTime(0, Time::Seconds(c.t));
        // An index with no region is ignored and leaves region 0 alone.
        clip.SetRegionStartTime(7, Time::Seconds(0.0)); // bad index: nothing
        Region region;
        ASSERT_TRUE(clip.GetRegion(0, region));
        EXPECT_EQ(region.GetStartFrame(), c.startFrame);
        EXPECT_EQ(region.GetEndFrame(), c.endFrame);
        EXPECT_NEAR(clip.GetEarliestSample().GetValue(), clip.GetRegionStartTime(0).GetValue(), 1e-12);
        EXPECT_NEAR(clip.GetLastSample().GetValue(), clip.GetRegionEndTime(0).GetValue(), 1e-12);
    }
}

TEST(AudioClipTest, UpdateRangeAndClear)
{
    ClipRig r;
    const auto file = WriteWav(r.temp.GetChild("a.wav"), 1, kRate, 44100, [](int, int) { return 0.5f; });
    AudioClip clip(&r.engine);
    clip.SetReader(OpenReader(r.engine, file), false);
    clip.AddRegion(Time::Seconds(5.0), Time::Seconds(0.0), Time::Seconds(0.5));
    clip.AddRegion(Time::Seconds(2.0), Time::Seconds(0.25), Time::Seconds(0.75));
    clip.AddRegion(Time::Seconds(9.0), Time::Seconds(0.0), Time::Unknown());
    // Regions heard at 5-5.5 s, 2.25-2.75 s and 9-10 s (the third runs to the end of the 1 s
    // file). The clip's range spans the earliest start and the latest end across all regions.
    EXPECT_NEAR(clip.GetEarliestSample().GetValue(), 2.25, 1e-12);
    EXPECT_NEAR(clip.GetLastSample().GetValue(), 10.0, 1e-12);
    clip.RemoveRegion(2);
    // Removing the 9-10 s region brings the latest end back to the 5-5.5 s region.
    EXPECT_NEAR(clip.GetLastSample().GetValue(), 5.5, 1e-12);
    EXPECT_EQ(clip.ClearAllRegions(), Ok);
    EXPECT_EQ(clip.GetNumRegions(), 0);
    EXPECT_EQ(clip.GetEarliestSample(), Time());
    EXPECT_EQ(clip.GetLastSample(), Time());
}

// Every sample of a region gets (s - C) / f during its first f samples and
// (V - s) / f during its last f, whatever span boundaries fall inside the
// fades; outside the region nothing is delivered.
TEST(AudioClipTest, FadeTableAcrossSpans)
{
    ClipRig r;
    const auto file = WriteWav(r.temp.GetChild("dc.wav"), 2, kRate, 20000, [](int, int) { return 1.0f; });
    AudioClip clip(&r.engine);
    clip.SetReader(OpenReader(r.engine, file), false);
    // Heard from timeline sample 1000 to 1900 (file frames 0 .. 900).
    clip.AddRegion(Time::Samples(1000LL), Time::Samples(0LL), Time::Samples(900LL));
    // C and V are the region's first and one-past-last timeline samples. f is the fade length
    // passed to ReadRegion.
    const long long C = 1000, V = 1900;
    const int f = 132;

    // For example, s = 1066 is 66 samples into the fade-in, so the gain is 66/132 = 0.5. s = 1899
    // is the last sample, with gain 1/132.
    auto expected = [&](long long s) -> float {
        if (s < C || s >= V)
            return 0.0f;
        float g = 1.0f;
        if (s < C + f)
            g *= float(s - C) / float(f);
        if (s >= V - f)
            g *= float(V - s) / float(f);
        return g;
    };

    // The span sizes include ones far shorter than the fade, ones just under and over it (131,
    // 133), and one longer than the whole region.
    for (int span : {64, 441, 7, 1000, 131, 133})
    {
        SCOPED_TRACE("span " + std::to_string(span));
        // -1 marks samples never delivered, which the check below treats as silence.
        std::vector<float> heard(3000, -1.0f);
        for (long long w = 0; w < 3000; w += span)
        {
            juce::AudioBuffer<float> buffer(2, span);
            buffer.clear();
            // Both outputs are preset to -7 so the checks prove ReadRegion wrote them.
            int offset = -7, frames = -7;
            // The arguments are the region index, the span's first timeline sample, the span
            // length, the buffer, the offset into the buffer, the rate, the fade length and an
            // optional frame count.
            ASSERT_EQ(clip.ReadRegion(0, Time::Samples(w), span, buffer, offset, int(kRate), f, &frames), Ok);
            // A negative offset means the span missed the region. That is allowed only if the span
            // lies wholly before C or at or after V.
            if (offset < 0)
            {
                EXPECT_TRUE(w + span <= C || w >= V) << "span at " << w;
                continue;
            }
            ASSERT_GT(frames, 0);
            // The offset is where the region begins inside the span, or 0 when the span starts
            // inside it. For a 441 span at w = 882 this is 1000 - 882 = 118.
            EXPECT_EQ(offset, std::max<long long>(C - w, 0));
            for (int i = offset; i < offset + frames; ++i)
            {
                EXPECT_FLOAT_EQ(buffer.getSample(0, i), buffer.getSample(1, i));
                // The last span can run past sample 3000 (e.g. 441-sample spans reach 3087), so
                // writes past the vector are dropped.
                if (w + i < 3000)
                    heard[size_t(w + i)] = buffer.getSample(0, i);
            }
        }
        for (long long s = 0; s < 3000; ++s)
        {
            const float want = expected(s);
            const float got = heard[size_t(s)] < 0.0f ? 0.0f : heard[size_t(s)];
            ASSERT_NEAR(got, want, 5e-5f) << "sample " << s;
        }
    }
}

TEST(AudioClipTest, FadeExamples)
{
    ClipRig r;
    const auto file = WriteWav(r.temp.GetChild("dc.wav"), 1, kRate, 10000, [](int, int) { return 1.0f; });
    AudioClip clip(&r.engine);
    clip.SetReader(OpenReader(r.engine, file), false);
    clip.AddRegion(Time::Samples(1000LL), Time::Samples(0LL), Time::Unknown());

    // A 441-sample span starting 300 samples before the region.
    {
        juce::AudioBuffer<float> b(1, 441);
        b.clear();
        int offset = 0, frames = 0;
        // The span covers 700-1140, so the region starts at offset 1000 - 700 = 300 and fills the
        // remaining 441 - 300 = 141 frames. Buffer index 300 is fade sample 0 (gain 0), index 431
        // is 131/132, and index 432 is the first at full gain.
        clip.ReadRegion(0, Time::Samples(700LL), 441, b, offset, int(kRate), 132, &frames);
        EXPECT_EQ(offset, 300);
        EXPECT_EQ(frames, 141);
        EXPECT_FLOAT_EQ(b.getSample(0, 300), 0.0f);
        EXPECT_NEAR(b.getSample(0, 300 + 131), 131.0f / 132.0f, 1e-5);
        EXPECT_FLOAT_EQ(b.getSample(0, 300 + 132), 1.0f);
    }
    // 64-sample spans: the ramp rises steadily across spans shorter than it.
    struct Step
    {
        long long w;
        int offset;
        int first, count;
        float from, to;
    };
    // 64-sample spans across the 132-sample ramp. At 968 the region begins at offset 32, and that
    // span covers ramp samples 0-31. At 1032 the whole span covers ramp samples 32-95. At 1096
    // ramp samples 96-131 fill 36 samples, then full gain follows.
    const Step steps[] = {{968, 32, 32, 32, 0.0f, 32.0f / 132}, {1032, 0, 0, 64, 32.0f / 132, 96.0f / 132},
                          {1096, 0, 0, 36, 96.0f / 132, 1.0f}};
    for (const auto& s : steps)
    {
        SCOPED_TRACE("span at " + std::to_string(s.w));
        juce::AudioBuffer<float> b(1, 64);
        b.clear();
        int offset = -1;
        clip.ReadRegion(0, Time::Samples(s.w), 64, b, offset, int(kRate), 132);
        EXPECT_EQ(offset, s.offset);
        for (int k = 0; k < s.count; ++k)
            EXPECT_NEAR(b.getSample(0, s.first + k), s.from + (s.to - s.from) * float(k) / float(s.count), 1e-5);
        if (s.first + s.count < 64)
        {
            EXPECT_FLOAT_EQ(b.getSample(0, s.first + s.count), 1.0f);
        }
    }
}

TEST(AudioClipTest, NoFadeWithFadeLengthZero)
{
    ClipRig r;
    const auto file = WriteWav(r.temp.GetChild("dc.wav"), 1, kRate, 1000, [](int, int) { return 1.0f; });
    AudioClip clip(&r.engine);
    clip.SetReader(OpenReader(r.engine, file), false);
    clip.AddRegion(Time::Samples(100LL), Time::Samples(0LL), Time::Samples(200LL));
    juce::AudioBuffer<float> b(1, 441);
    b.clear();
    int offset = -1, frames = 0;
    // With fade length 0, all 200 region samples at offsets 100-299 come through at full gain.
    clip.ReadRegion(0, Time::Samples(0LL), 441, b, offset, int(kRate), 0, &frames);
    ASSERT_EQ(offset, 100);
    ASSERT_EQ(frames, 200);
    for (int i = 100; i < 300; ++i)
        ASSERT_FLOAT_EQ(b.getSample(0, i), 1.0f) << i;
}

TEST(AudioClipTest, RegionEndingWhereSpanStartsDoesNotMeetIt)
{
    ClipRig r;
    const auto file = WriteWav(r.temp.GetChild("dc.wav"), 1, kRate, 1000, [](int, int) { return 1.0f; });
    AudioClip clip(&r.engine);
    clip.SetReader(OpenReader(r.engine, file), false);
    clip.AddRegion(Time::Samples(0LL), Time::Samples(0LL), Time::Samples(441LL));
    struct Case
    {
        long long w;
        int offset;
        int frames;
    };
    // The region covers timeline samples [0, 441), with its end excluded. A span at 441 misses it.
    // A span at 440 meets only its first frame. A span at -441 covers [-441, 0) and misses it. A
    // span at -440 reaches sample 0 at offset 440.
    const Case cases[] = {{441, -1, 0}, {0, 0, 441}, {440, 0, 1}, {-441, -1, 0}, {-440, 440, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("span at " + std::to_string(c.w));
        juce::AudioBuffer<float> b(1, 441);
        b.clear();
        // Preset to 5 so a miss is seen to reset them to -1 and 0.
        int offset = 5, frames = 5;
        EXPECT_EQ(clip.ReadRegion(0, Time::Samples(c.w), 441, b, offset, int(kRate), 132, &frames), Ok);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(frames, c.frames);
    }
}

// A clip keeps each region's place in samples between reads. Whatever
// changed since (an edge of the region, the stream's rate), a read finds
// the region where a clip never read before finds it.
TEST(AudioClipTest, AReadAfterTheRegionOrTheRateChangedMeetsTheRegionWhereItNowLies)
{
    ClipRig r;
    // Frame i holds (i + 1)/8192, so the first delivered sample shows exactly which file frame a
    // read started from.
    const auto file = WriteWav(r.temp.GetChild("ramp.wav"), 1, kRate, 4000, [](int, int i) { return float(i + 1) / 8192.0f; });
    auto make = [&] {
        auto clip = std::make_unique<AudioClip>(&r.engine);
        clip->SetReader(OpenReader(r.engine, file), false);
        // Offsets in seconds: the same file frames whatever the stream's rate.
        clip->AddRegion(Time::Seconds(0.01), Time::Seconds(100.0 / kRate), Time::Seconds(3000.0 / kRate));
        return clip;
    };
    struct Read
    {
        int offset = -1;
        int frames = 0;
        float first = 0.0f;
        bool operator==(const Read& o) const { return offset == o.offset && frames == o.frames && first == o.first; }
    };
    auto read = [](AudioClip& clip, long long w) {
        juce::AudioBuffer<float> b(1, 256);
        b.clear();
        Read got;
        // Fade length 0 keeps the first sample equal to the file value.
        EXPECT_EQ(clip.ReadRegion(0, Time::Samples(w), 256, b, got.offset, int(kRate), 0, &got.frames), Ok);
        if (got.offset >= 0)
            got.first = b.getSample(0, got.offset);
        return got;
    };
    // Span starts before, across and after the region's edges, which lie near timeline samples 541
    // and 3441 before any trim.
    const long long spans[] = {0, 300, 441, 500, 1000, 2900, 3200, 3400, 6000};
    auto setRate = [&](double rate) {
        AudioFormat format;
        format.m_sampleRate = rate;
        format.m_blockSize = 441;
        r.engine.SetAudioFormat(format);
    };

    struct Change
    {
        const char* what;
        std::function<void(AudioClip&)> apply;
    };
    // The start trim moves the start to frame 700 and the end trim moves the end to frame 2500,
    // both relative to the 0.01 s position. The rate changes alter the engine that both clips
    // share.
    const Change changes[] = {
        {"nothing", [](AudioClip&) {}},
        {"start trimmed", [](AudioClip& c) { c.SetRegionStartTime(0, Time::Seconds(0.01 + 700.0 / kRate)); }},
        {"end trimmed", [](AudioClip& c) { c.SetRegionEndTime(0, Time::Seconds(0.01 + 2500.0 / kRate)); }},
        {"stream at 48 kHz", [&](AudioClip&) { setRate(48000.0); }},
        {"stream at 96 kHz", [&](AudioClip&) { setRate(96000.0); }},
    };
    auto kept = make();
    std::vector<const Change*> done;
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.what);
        // Both clips read every span before the change, so the kept one has
        // answers of the old layout to give.
        for (long long w : spans)
            read(*kept, w);
        // Changes build up on the kept clip. fresh is rebuilt each round and given the same edge
        // trims, so the two should answer identically.
        change.apply(*kept);
        done.push_back(&change);
        auto fresh = make();
        for (const Change* c : done)
            if (c->apply && std::string(c->what).find("stream") == std::string::npos)
                c->apply(*fresh);
        for (long long w : spans)
        {
            SCOPED_TRACE("span at " + std::to_string(w));
            const Read a = read(*kept, w);
            const Read b = read(*fresh, w);
            EXPECT_EQ(a.offset, b.offset);
            EXPECT_EQ(a.frames, b.frames);
            EXPECT_EQ(a.first, b.first);
        }
    }
    setRate(kRate);
}

TEST(AudioClipTest, ReadFitsTheBufferAndTheFileLayout)
{
    ClipRig r;
    const auto file = WriteWav(r.temp.GetChild("st.wav"), 2, kRate, 2000,
                               [](int ch, int i) { return float(i + 1) / 4096.0f * (ch == 0 ? 1.0f : -1.0f); });
    AudioClip clip(&r.engine);
    clip.SetReader(OpenReader(r.engine, file), false);
    clip.AddRegion(Time::Samples(0LL), Time::Samples(0LL), Time::Unknown());

    // A mono buffer becomes stereo (the file's layout); a request longer
    // than the buffer stops at its end.
    juce::AudioBuffer<float> b(1, 100);
    // The read asks for 1000 frames at timeline sample 500, but the buffer is mono and only 100
    // long.
    int offset = -1, frames = 0;
    ASSERT_EQ(clip.ReadRegion(0, Time::Samples(500LL), 1000, b, offset, int(kRate), 0, &frames), Ok);
    EXPECT_EQ(b.getNumChannels(), 2);
    EXPECT_EQ(b.getNumSamples(), 100);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(frames, 100);
    // Buffer sample 0 is file frame 500, holding 501/4096. Channel 1, sample 99 is frame 599,
    // holding the negated 600/4096.
    EXPECT_FLOAT_EQ(b.getSample(0, 0), 501.0f / 4096.0f);
    EXPECT_FLOAT_EQ(b.getSample(1, 99), -600.0f / 4096.0f);
}

TEST(AudioClipTest, BusyClipLockYieldsSilence)
{
    ClipRig r;
    const auto file = WriteWav(r.temp.GetChild("dc.wav"), 1, kRate, 1000, [](int, int) { return 1.0f; });
    AudioClip clip(&r.engine);
    clip.SetReader(OpenReader(r.engine, file), false);
    clip.AddRegion(Time::Samples(0LL), Time::Samples(0LL), Time::Unknown());

    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread holder([&] {
        // The clip lock is taken before m, so once held is true the lock is already held. It must
        // be on another thread, because a recursive mutex would let this thread re-enter it.
        std::lock_guard<std::recursive_mutex> clipLock(clip.GetClipLock());
        std::unique_lock<std::mutex> lk(m);
        held = true;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return held; });
    }

    juce::AudioBuffer<float> b(1, 441);
    b.clear();
    int offset = 3, frames = 3;
    // When the clip lock is busy, ReadRegion still returns Ok but delivers nothing, and does not
    // wait.
    EXPECT_EQ(clip.ReadRegion(0, Time::Samples(0LL), 441, b, offset, int(kRate), 132, &frames), Ok);
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(frames, 0);
    // b.clear() set the cleared flag, and it is still set, so nothing was written.
    EXPECT_TRUE(b.hasBeenCleared()) << "the buffer is left untouched";

    {
        std::lock_guard<std::mutex> lk(m);
        release = true;
    }
    cv.notify_all();
    holder.join();

    // Once the holder thread has released the lock, the same read delivers the full span.
    EXPECT_EQ(clip.ReadRegion(0, Time::Samples(0LL), 441, b, offset, int(kRate), 132, &frames), Ok);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(frames, 441);
}

TEST(AudioClipTest, BadRegionIndexIsOutOfRangeAndLoggedLater)
{
    ClipRig r;
    const auto file = WriteWav(r.temp.GetChild("dc.wav"), 1, kRate, 1000, [](int, int) { return 1.0f; });
    const auto log = r.temp.GetChild("log.txt");
    AudioClip clip(&r.engine);
    clip.SetReader(OpenReader(r.engine, file), false);
    clip.AddRegion(Time::Samples(0LL), Time::Samples(0LL), Time::Unknown());

    dbg_set_file_logger(log.getFullPathName().toRawUTF8(), "");
    juce::AudioBuffer<float> b(1, 441);
    int offset = 0;
    // Indices equal to the region count or negative are rejected. The offset is set to -1 as for a
    // miss.
    EXPECT_EQ(clip.ReadRegion(clip.GetNumRegions(), Time::Samples(0LL), 441, b, offset, int(kRate), 132), OutOfRange);
    EXPECT_EQ(offset, -1);
    EXPECT_EQ(clip.ReadRegion(-1, Time::Samples(0LL), 441, b, offset, int(kRate), 132), OutOfRange);
    EXPECT_FALSE(log.loadFileAsString().contains("Attempting to access region out of range"))
        << "nothing is logged on the reading thread";
    // Only the flush writes the deferred message. Two bad reads leave a single entry.
    clip.FlushDeferredLog();
    dbg_set_file_logger(nullptr, nullptr);
    const auto text = log.loadFileAsString();
    EXPECT_TRUE(text.contains("Attempting to access region out of range"));
    EXPECT_EQ(text.indexOf("Attempting"), text.lastIndexOf("Attempting")) << "logged once";
}

TEST(AudioClipTest, CopySharesReaderAndRegionsButNotFolder)
{
    ClipRig r;
    const auto folder = r.Folder("Audio");
    const auto file = WriteWav(folder.getChildFile("a.wav"), 1, kRate, 4410, [](int, int) { return 0.5f; });
    AudioClip clip(&r.engine);
    clip.SetAudioFolder(folder.getFullPathName().toStdString());
    clip.SetFileName(file.getFullPathName().toStdString());
    clip.SetReader(OpenReader(r.engine, file), true);
    clip.AddRegion(Time::Seconds(1.0), Time::Seconds(0.0), Time::Unknown());
    clip.MarkForDeletion(true);

    // The copy takes the reader, file name, regions, deletion mark and envelope but not the audio
    // folder. With no folder it can no longer say its file lies inside one.
    AudioClip copy(clip);
    EXPECT_EQ(copy.GetFileReader(), clip.GetFileReader());
    EXPECT_EQ(copy.GetFileName(), clip.GetFileName());
    EXPECT_EQ(copy.GetAudioFolder(), "");
    EXPECT_EQ(copy.GetNumRegions(), 1);
    EXPECT_EQ(copy.GetLastSample(), clip.GetLastSample());
    EXPECT_TRUE(copy.IsMarkedForDeletion());
    // 4410 frames at 44100 Hz is 0.1 s.
    EXPECT_DOUBLE_EQ(copy.GetLength().GetValue(), 0.1);
    // 10 entries for 4410 frames, in line with the 20 entries for 8820 frames in the reload test.
    EXPECT_EQ(copy.GetEnvelope().getEnvelopeSize(), 10) << "cached peaks are shared";
    EXPECT_FALSE(copy.IsFileInsideAudioFolder());

    AudioClip assigned(&r.engine);
    assigned = clip;
    EXPECT_EQ(assigned.GetNumRegions(), 1);
    EXPECT_EQ(assigned.GetFileReader(), clip.GetFileReader());
}

//==============================================================================
// Saving and loading

TEST(AudioClipTest, SavedLayout)
{
    ClipRig r;
    const auto folder = r.Folder("Audio");
    const auto file = WriteWav(folder.getChildFile("take.wav"), 1, kRate, 44100, [](int, int) { return 0.5f; });
    AudioClip clip(&r.engine);
    clip.SetAudioFolder(folder.getFullPathName().toStdString());
    clip.SetFileName(file.getFullPathName().toStdString());
    clip.SetReader(OpenReader(r.engine, file), false);
    clip.AddRegion(Time::Seconds(1.0), Time::Seconds(0.0), Time::Unknown());
    clip.AddRegion(Time::Seconds(3.0), Time::Seconds(0.5), Time::Unknown());

    KPSMemoryStream s;
    ASSERT_EQ(clip.Save(&s, true), Ok);
    const auto data = Bytes(s);
    // L counts the stored name's bytes plus its terminating zero: 8 + 1 = 9, so the chunk is 68 +
    // 9 + 106 = 183 bytes.
    const uint64_t L = std::string("take.wav").size() + 1;
    ASSERT_EQ(data.size(), 68 + L + 53 * 2);
    uint64_t size = 0;
    std::memcpy(&size, data.data(), 8);
    // The leading 8-byte size covers the whole chunk, including itself.
    EXPECT_EQ(size, 68 + L + 53 * 2);
    EXPECT_EQ(std::string(data.begin() + 8, data.begin() + 12), "pilc") << "little-endian 'clip'";
    uint32_t storedLength = 0;
    // The name's length sits at byte 14 and its text at byte 18.
    std::memcpy(&storedLength, data.data() + 14, 4);
    EXPECT_EQ(storedLength, L);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 18)), "take.wav");
    EXPECT_FALSE(Contains(data, folder.getFullPathName().toStdString())) << "only the bare name is stored";
    uint32_t n = 0;
    // The two stored times fill bytes 18 + L to 64 + L, which is 23 bytes each. The 4-byte region
    // count follows, then the regions from 68 + L.
    std::memcpy(&n, data.data() + 64 + L, 4);
    EXPECT_EQ(n, 2u);
    // First region chunk: header 53 'regn', then its time chunk, then frames.
    const auto* region = data.data() + 68 + L;
    // Each region chunk is 53 bytes. Its start and end frames are 8 bytes each at offsets 37 and
    // 45, after the region's own time.
    std::memcpy(&size, region, 8);
    EXPECT_EQ(size, 53u);
    EXPECT_EQ(std::string(region + 8, region + 12), "nger");
    long long start = -1, end = -1;
    std::memcpy(&start, region + 37, 8);
    std::memcpy(&end, region + 45, 8);
    EXPECT_EQ(start, 0);
    // The first region has no end given, so it runs to the file's last frame, 44100.
    EXPECT_EQ(end, 44100);
    std::memcpy(&start, region + 53 + 37, 8);
    // The second region starts at 0.5 s: 0.5 * 44100 = 22050 frames.
    EXPECT_EQ(start, 22050);
}

TEST(AudioClipTest, SaveAndReloadUnderAnotherFolderByBareName)
{
    ClipRig r;
    const auto first = r.Folder("IdeaA");
    const auto second = r.Folder("IdeaB");
    const auto file = WriteWav(first.getChildFile("take 1.wav"), 2, kRate, 8820,
                               [](int ch, int i) { return float(i % 100) / 100.0f * (ch ? -1.0f : 1.0f); });
    // The same file exists in both folders, so the load can only find it by joining the bare name
    // with the new folder.
    ASSERT_TRUE(file.copyFileTo(second.getChildFile("take 1.wav")));

    AudioClip clip(&r.engine);
    clip.SetAudioFolder(first.getFullPathName().toStdString());
    clip.SetFileName(file.getFullPathName().toStdString());
    clip.SetReader(OpenReader(r.engine, file), true);
    clip.AddRegion(Time::Seconds(0.5), Time::Seconds(0.1), Time::Seconds(0.15));
    clip.AddRegion(Time::Seconds(2.0), Time::Seconds(0.0), Time::Unknown());

    KPSMemoryStream s;
    ASSERT_EQ(SaveNested(clip, s), Ok);

    AudioClip loaded(&r.engine);
    loaded.SetAudioFolder(second.getFullPathName().toStdString());
    ASSERT_EQ(LoadNested(loaded, s), Ok);
    // The name was saved from a path in the first folder but resolves inside the second. The space
    // in the name is kept.
    EXPECT_EQ(loaded.GetFileName(), second.getChildFile("take 1.wav").getFullPathName().toStdString());
    ASSERT_NE(loaded.GetFileReader(), nullptr);
    EXPECT_EQ(loaded.GetNumChannels(), 2u);
    ASSERT_EQ(loaded.GetNumRegions(), 2);
    for (int i = 0; i < 2; ++i)
    {
        Region a, b;
        clip.GetRegion(i, a);
        loaded.GetRegion(i, b);
        EXPECT_EQ(a.GetPosition(), b.GetPosition());
        EXPECT_EQ(a.GetStartFrame(), b.GetStartFrame());
        EXPECT_EQ(a.GetEndFrame(), b.GetEndFrame());
    }
    // Both range ends come back from the reloaded regions unchanged.
    EXPECT_EQ(loaded.GetEarliestSample(), clip.GetEarliestSample());
    EXPECT_EQ(loaded.GetLastSample(), clip.GetLastSample());
    EXPECT_TRUE(second.getChildFile("take 1.tdpeaks").existsAsFile()) << "peak cache built in the new folder";
    EXPECT_EQ(loaded.GetEnvelope().getEnvelopeSize(), 20);
}

TEST(AudioClipTest, MissingFileFailsTheLoadWithUnavailable)
{
    ClipRig r;
    const auto folder = r.Folder("Audio");
    const auto other = r.Folder("Empty");
    const auto file = WriteWav(folder.getChildFile("gone.wav"), 1, kRate, 441, [](int, int) { return 0.5f; });
    AudioClip clip(&r.engine);
    // Only a file name is set: no reader, no folder and no regions.
    clip.SetFileName(file.getFullPathName().toStdString());
    KPSMemoryStream s;
    ASSERT_EQ(SaveNested(clip, s), Ok);

    AudioClip loaded(&r.engine);
    loaded.SetAudioFolder(other.getFullPathName().toStdString());
    // The bare name is looked up in the load's folder. A folder without the file, or no folder at
    // all, gives Unavailable.
    EXPECT_EQ(LoadNested(loaded, s), Unavailable);

    AudioClip noFolder(&r.engine);
    EXPECT_EQ(LoadNested(noFolder, s), Unavailable);
}

TEST(AudioClipTest, HostileStoredNamesAreRefused)
{
    ClipRig r;
    const auto idea = r.Folder("Idea");
    const auto audio = idea.getChildFile("Audio");
    audio.createDirectory();
    // Real files wherever a hostile name might point.
    WriteWav(idea.getChildFile("x.wav"), 1, kRate, 441, [](int, int) { return 0.5f; });
    // Real files are placed where several hostile names would resolve. Any refusal therefore comes
    // from the name itself, not from a missing file, which would give Unavailable.
    WriteWav(r.temp.GetChild("abs.wav"), 1, kRate, 441, [](int, int) { return 0.5f; });
    audio.getChildFile("sub").createDirectory();
    WriteWav(audio.getChildFile("sub/x.wav"), 1, kRate, 441, [](int, int) { return 0.5f; });

    // Parent steps, an absolute path, a subfolder, dot names, an empty name, a line break and a
    // tilde. The refusal of "sub/x.wav", a real file inside the audio folder, shows that only a
    // bare file name is accepted.
    const std::string names[] = {"../x.wav", r.temp.GetChild("abs.wav").getFullPathName().toStdString(), "sub/x.wav",
                                 "..", ".", "", std::string("a\nb.wav"), "~/x.wav"};
    for (const auto& name : names)
    {
        SCOPED_TRACE("name '" + name + "'");
        RawClip raw;
        raw.m_name = name;
        KPSMemoryStream s;
        ASSERT_EQ(SaveNested(raw, s), Ok);
        AudioClip loaded(&r.engine);
        loaded.SetAudioFolder(audio.getFullPathName().toStdString());
        EXPECT_EQ(LoadNested(loaded, s), Refused);
        EXPECT_EQ(loaded.GetFileReader(), nullptr);
    }
    // No peak cache is written beside any file a refused name pointed at.
    EXPECT_FALSE(idea.getChildFile("x.tdpeaks").existsAsFile());
    EXPECT_FALSE(r.temp.GetChild("abs.tdpeaks").existsAsFile());
}

TEST(AudioClipTest, LoadedRegionsAreValidated)
{
    ClipRig r;
    const auto audio = r.Folder("Audio");
    WriteWav(audio.getChildFile("a.wav"), 1, kRate, 1000, [](int, int) { return 0.5f; });

    struct Case
    {
        const char* name;
        RawClip::RawRegion region;
        Result result;
        long long start, end;
    };
    // The file has 1000 frames. An end past it is cut back, and a region wholly past it shrinks to
    // the empty span 1000-1000. A start after the end, a negative start, or a position that is
    // unknown or NaN fails the whole load.
    const Case cases[] = {
        {"valid", {Time::Seconds(1.0), 10, 500}, Ok, 10, 500},
        {"end beyond the file is cut back", {Time::Seconds(1.0), 10, 5000}, Ok, 10, 1000},
        {"wholly beyond the file becomes empty", {Time::Seconds(1.0), 3000, 5000}, Ok, 1000, 1000},
        {"start after end", {Time::Seconds(1.0), 500, 10}, Failed, 0, 0},
        {"negative start", {Time::Seconds(1.0), -5, 10}, Failed, 0, 0},
        {"unknown position", {Time::Unknown(), 0, 10}, Failed, 0, 0},
        {"position not a number", {Time::Seconds(std::nan("")), 0, 10}, Failed, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RawClip raw;
        raw.m_name = "a.wav";
        // The count matches the one stored region, so only the region's own fields are under test.
        raw.m_count = 1;
        raw.m_regions = {c.region};
        KPSMemoryStream s;
        ASSERT_EQ(SaveNested(raw, s), Ok);
        AudioClip loaded(&r.engine);
        loaded.SetAudioFolder(audio.getFullPathName().toStdString());
        EXPECT_EQ(LoadNested(loaded, s), c.result);
        if (c.result != Ok)
            continue;
        Region region;
        ASSERT_TRUE(loaded.GetRegion(0, region));
        EXPECT_EQ(region.GetStartFrame(), c.start);
        EXPECT_EQ(region.GetEndFrame(), c.end);
    }
}

TEST(AudioClipTest, LoadedRegionCountIsBoundedByTheChunk)
{
    ClipRig r;
    const auto audio = r.Folder("Audio");
    WriteWav(audio.getChildFile("a.wav"), 1, kRate, 1000, [](int, int) { return 0.5f; });
    // The count claims more regions than the single one stored, up to 4294967295. The load must
    // fail, keeping at most the one real region, rather than reading past the chunk.
    for (uint32_t count : {0xFFFFFFFFu, 2u})
    {
        SCOPED_TRACE("count " + std::to_string(count));
        RawClip raw;
        raw.m_name = "a.wav";
        raw.m_count = count; // one region actually stored
        raw.m_regions = {{Time::Seconds(0.0), 0, 10}};
        KPSMemoryStream s;
        ASSERT_EQ(SaveNested(raw, s), Ok);
        AudioClip loaded(&r.engine);
        loaded.SetAudioFolder(audio.getFullPathName().toStdString());
        EXPECT_NE(LoadNested(loaded, s), Ok);
        EXPECT_LE(loaded.GetNumRegions(), 1);
    }
}

TEST(AudioClipTest, WrongSchemaFails)
{
    ClipRig r;
    AudioClip clip(&r.engine);
    KPSMemoryStream s;
    KPSPersistDDX ddx(&s, true, false);
    // Schema version 1 is not accepted by either the clip or the region.
    EXPECT_EQ(clip.Persist(1, ddx), Failed);
    Region region;
    EXPECT_EQ(region.Persist(1, ddx), Failed);
}

//==============================================================================
// Files: peak caches and deletion stay inside the audio folder

TEST(AudioClipTest, PeakCacheOnlyInsideTheAudioFolder)
{
    ClipRig r;
    const auto audio = r.Folder("Audio");
    const auto outside = r.Folder("Elsewhere");
    struct Case
    {
        const char* name;
        juce::File file;
        bool cache;
    };
    // The same audio folder is set in both cases, and only the file's place differs.
    const Case cases[] = {{"inside", audio.getChildFile("in.wav"), true},
                          {"outside", outside.getChildFile("out.wav"), false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteWav(c.file, 1, kRate, 4410, [](int, int) { return 0.5f; });
        AudioClip clip(&r.engine);
        clip.SetAudioFolder(audio.getFullPathName().toStdString());
        clip.SetFileName(c.file.getFullPathName().toStdString());
        clip.SetReader(OpenReader(r.engine, c.file), true);
        // A peak cache and a filled envelope appear only for a file inside the audio folder. The
        // outside file still gets a reader.
        EXPECT_EQ(WaveEnvelope::GetPeakFileFor(c.file).existsAsFile(), c.cache);
        EXPECT_EQ(clip.GetEnvelope().getEnvelopeSize(), c.cache ? 10 : 0);
        EXPECT_NE(clip.GetFileReader(), nullptr) << "the file plays either way";
    }
}

TEST(AudioClipTest, DeleteAudioFileOnlyInsideTheAudioFolder)
{
    ClipRig r;
    const auto audio = r.Folder("Audio");
    const auto outside = r.Folder("Elsewhere");
    struct Case
    {
        const char* name;
        juce::File file;
        bool deleted;
    };
    const Case cases[] = {{"inside", audio.getChildFile("in.wav"), true},
                          {"outside", outside.getChildFile("out.wav"), false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteWav(c.file, 1, kRate, 4410, [](int, int) { return 0.5f; });
        const auto peaks = WaveEnvelope::GetPeakFileFor(c.file);
        peaks.replaceWithText("peaks");
        AudioClip clip(&r.engine);
        clip.SetAudioFolder(audio.getFullPathName().toStdString());
        clip.SetFileName(c.file.getFullPathName().toStdString());
        clip.SetReader(OpenReader(r.engine, c.file), false);
        clip.DeleteAudioFile();
        EXPECT_EQ(clip.GetFileReader(), nullptr) << "released either way";
        // Inside the audio folder both the audio and its peak file go. Outside, both stay, though
        // the reader is released in either case.
        EXPECT_EQ(c.file.existsAsFile(), !c.deleted);
        EXPECT_EQ(peaks.existsAsFile(), !c.deleted);
    }
}
