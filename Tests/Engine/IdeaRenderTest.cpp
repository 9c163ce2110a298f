// An idea built through the graph's create functions, rendered at every
// sample rate and block size and checked by signal: clips made from files at
// the engine's rate and at another rate sound at their timeline positions
// with the file's content (resampled where the rates differ), continuously
// across block boundaries and across the loop end, silence wherever no
// region plays, mute and solo decide which tracks are heard, and the
// metronome clicks on its beats only while it is on.

#include "IdeaGraphRig.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace td;
using namespace td::test;

const double kRates[] = {44100.0, 48000.0, 96000.0};
const int kBlocks[] = {1, 64, 441, 512, 4096, 1023};

// Largest difference allowed between a clip's samples and the file's signal:
// 24-bit files read at their own rate come back all but exactly; files at
// another rate go through the converter, whose error stays well below what a
// one-sample shift of the test sines would cause.
constexpr double kSameRateTolerance = 1e-5;
constexpr double kResampledTolerance = 2e-3;

// A rate different from the engine's for the files that must be converted.
double ForeignRate(double engineRate) { return engineRate == 44100.0 ? 48000.0 : 44100.0; }

long long Samples(double seconds, double rate) { return std::llround(seconds * rate); }

std::string Describe(double rate, int block)
{
    std::ostringstream s;
    s << rate << " Hz, block " << block;
    return s.str();
}

// Index of the first sample at or after `from` that is not exactly 0 (the
// length of the signal when there is none).
size_t FirstNonZero(const std::vector<float>& samples, size_t from = 0)
{
    for (size_t k = from; k < samples.size(); ++k)
        if (samples[k] != 0.0f)
            return k;
    return samples.size();
}

bool AllZero(const std::vector<float>& samples, size_t from, size_t to)
{
    to = std::min(to, samples.size());
    for (size_t k = from; k < to; ++k)
        if (samples[k] != 0.0f)
            return false;
    return true;
}

// Compares both channels with `expected` over [from, to): the largest error
// and where it occurred.
struct Deviation
{
    double largest = 0.0;
    size_t at = 0;
};

template <typename Expected>
Deviation Compare(const std::vector<std::vector<float>>& out, size_t from, size_t to, Expected expected)
{
    Deviation d;
    to = std::min(to, out[0].size());
    for (size_t k = from; k < to; ++k)
    {
        const double e = expected(k);
        for (const auto& channel : out)
        {
            const double error = std::abs(double(channel[k]) - e);
            if (error > d.largest)
            {
                d.largest = error;
                d.at = k;
            }
        }
    }
    return d;
}

// The largest step between neighbouring samples of either channel.
double LargestStep(const std::vector<std::vector<float>>& out)
{
    double largest = 0.0;
    for (const auto& channel : out)
        for (size_t k = 1; k < channel.size(); ++k)
            largest = std::max(largest, std::abs(double(channel[k]) - double(channel[k - 1])));
    return largest;
}

//==============================================================================
TEST(IdeaRender, ClipsSoundAtTheirPlacesWithTheFilesContentAtEveryRateAndBlockSize)
{
    // Track 0 plays a file at another rate, track 1 one at the engine's rate,
    // one after the other with silence before, between and after them. A
    // recorder with echo off sits beside track 0's player and adds nothing.
    const SineSignal converted{500.0, 0.5f};
    const SineSignal direct{700.0, 0.25f};
    const double convertedSeconds = 0.05; // whole samples at every rate used
    const double directSeconds = 0.03;

    for (const double rate : kRates)
    {
        TempFolder folder;
        const double foreign = ForeignRate(rate);
        const juce::File convertedFile = folder.GetChild("converted.wav");
        const juce::File directFile = folder.GetChild("direct.wav");
        ASSERT_TRUE(WriteSineFile(convertedFile, foreign, converted, int(Samples(convertedSeconds, foreign))));
        ASSERT_TRUE(WriteSineFile(directFile, rate, direct, int(Samples(directSeconds, rate))));

        const long long start0 = Samples(0.01, rate) + 7;
        const long long end0 = start0 + Samples(convertedSeconds, rate);
        const long long start1 = end0 + Samples(0.01, rate) + 3;
        const long long end1 = start1 + Samples(directSeconds, rate);
        const long long total = end1 + Samples(0.01, rate);

        for (const int block : kBlocks)
        {
            SCOPED_TRACE(Describe(rate, block));
            IdeaGraphRig rig({rate, block, 2, false, true});
            ASSERT_NE(rig.recorder, nullptr);
            ASSERT_EQ(rig.Start(), Ok);
            ASSERT_EQ(rig.AddClip(0, convertedFile, start0), 0);
            ASSERT_EQ(rig.AddClip(1, directFile, start1), 0);
            const int fade = rig.FadeLength();
            ASSERT_EQ(fade, int(std::nearbyint(rate * 0.003)));

            // Stopped: silence although the clips lie under the playhead.
            const auto stopped = rig.Render(std::max(block, 1000));
            EXPECT_TRUE(AllZero(stopped[0], 0, stopped[0].size()) && AllZero(stopped[1], 0, stopped[1].size()));

            rig.Transport().Start(false);
            const auto out = rig.Render(total);

            // Silence wherever no region plays; each region starts exactly at
            // its position (its fade starts from 0 there).
            for (const auto& channel : out)
            {
                EXPECT_EQ(FirstNonZero(channel), size_t(start0 + 1));
                EXPECT_TRUE(AllZero(channel, size_t(end0), size_t(start1))) << "between the regions";
                EXPECT_EQ(FirstNonZero(channel, size_t(end0)), size_t(start1 + 1));
                EXPECT_TRUE(AllZero(channel, size_t(end1), channel.size())) << "after the last region";
            }

            // The files' content with the edge fades, at the engine's rate.
            const Deviation first = Compare(out, size_t(start0), size_t(end0), [&](size_t k) {
                return converted.At(double(k - start0) / rate) * RegionFadeGain(k, start0, end0, fade);
            });
            EXPECT_LE(first.largest, kResampledTolerance) << "file at " << foreign << " Hz, sample " << first.at;
            const Deviation second = Compare(out, size_t(start1), size_t(end1), [&](size_t k) {
                return direct.At(double(k - start1) / rate) * RegionFadeGain(k, start1, end1, fade);
            });
            EXPECT_LE(second.largest, kSameRateTolerance) << "file at the engine's rate, sample " << second.at;

            // Nothing jumps, at block boundaries or anywhere else.
            EXPECT_LE(LargestStep(out), std::max(converted.MaxStep(rate), direct.MaxStep(rate)) * 1.01);
        }
    }
}

//==============================================================================
TEST(IdeaRender, ClipsStayContinuousAcrossBlocksAndTheLoopEnd)
{
    // A 300 Hz sine: a whole number of periods fits between the loop's ends
    // at every rate, so the looped signal is the file's own continuation and
    // any jump is a fault. The loop lies inside the region, clear of its
    // fades; the loop is shorter than the largest block, so a buffer may
    // cross the loop end twice.
    const SineSignal sine{300.0, 0.5f};
    const double fileSeconds = 0.2;

    for (const double rate : kRates)
    {
        for (const bool resampled : {false, true})
        {
            TempFolder folder;
            const double fileRate = resampled ? ForeignRate(rate) : rate;
            const juce::File file = folder.GetChild("loop.wav");
            ASSERT_TRUE(WriteSineFile(file, fileRate, sine, int(Samples(fileSeconds, fileRate))));

            for (const int block : kBlocks)
            {
                SCOPED_TRACE(Describe(rate, block) + (resampled ? ", file at another rate" : ", file at the engine's rate"));
                // Single-sample blocks take a shorter loop (3 and 9 periods).
                const double loopStartSeconds = block == 1 ? 0.01 : 0.02;
                const double loopEndSeconds = block == 1 ? 0.03 : 0.08;
                const long long loopStart = Samples(loopStartSeconds, rate);
                const long long loopEnd = Samples(loopEndSeconds, rate);
                const long long total = loopStart + 5 * (loopEnd - loopStart) / 2;
                IdeaGraphRig rig({rate, block, 1, false, false});
                ASSERT_EQ(rig.Start(), Ok);
                ASSERT_EQ(rig.AddClip(0, file, 0), 0);
                const int fade = rig.FadeLength();
                rig.Transport().SetLoopStartTime(Time::Samples(loopStart));
                rig.Transport().SetLoopEndTime(Time::Samples(loopEnd));
                rig.Transport().SetIsLooping(true);
                rig.Transport().Start(false);
                const auto out = rig.Render(total);

                // Where each sample lies on the timeline: up to the loop end,
                // then on from the loop start.
                std::vector<long long> timeline(out[0].size());
                long long position = 0;
                int wraps = 0;
                for (auto& t : timeline)
                {
                    if (position == loopEnd)
                    {
                        position = loopStart;
                        ++wraps;
                    }
                    t = position++;
                }
                ASSERT_GE(wraps, 2);

                const long long regionEnd = Samples(fileSeconds, rate);
                const Deviation d = Compare(out, 0, out[0].size(), [&](size_t k) {
                    return sine.At(double(timeline[k]) / rate) * RegionFadeGain(timeline[k], 0, regionEnd, fade);
                });
                EXPECT_LE(d.largest, resampled ? kResampledTolerance : kSameRateTolerance)
                    << "sample " << d.at << ", timeline " << timeline[d.at];
                EXPECT_LE(LargestStep(out), sine.MaxStep(rate) * 1.01);
            }
        }
    }
}

//==============================================================================
// Mute and solo switched while playing, one row per stretch of buffers; each
// change is heard from the first buffer after it.
struct TrackSwitches
{
    const char* name;
    bool mute[3];
    bool solo[3];
    bool heard[3];
};

TEST(IdeaRender, MuteAndSoloDecideWhichTracksAreHeard)
{
    const TrackSwitches rows[] = {
        {"all heard", {false, false, false}, {false, false, false}, {true, true, true}},
        {"track 1 muted", {false, true, false}, {false, false, false}, {true, false, true}},
        {"track 2 soloed", {false, false, false}, {false, false, true}, {false, false, true}},
        {"solo off again", {false, false, false}, {false, false, false}, {true, true, true}},
        {"tracks 0 and 2 soloed", {false, false, false}, {true, false, true}, {true, false, true}},
        {"track 0 soloed and muted", {true, false, false}, {true, false, false}, {false, false, false}},
        {"all muted", {true, true, true}, {false, false, false}, {false, false, false}},
        {"all heard again", {false, false, false}, {false, false, false}, {true, true, true}},
    };
    const SineSignal sines[3] = {{200.0, 0.1f}, {300.0, 0.2f}, {500.0, 0.3f}};
    const int numRows = int(sizeof(rows) / sizeof(rows[0]));

    for (const double rate : kRates)
    {
        for (const int block : kBlocks)
        {
            SCOPED_TRACE(Describe(rate, block));
            // Whole buffers of at least 600 samples per row.
            const long long stretch = ((600 + block - 1) / block) * (long long) block;
            const long long total = stretch * numRows;

            TempFolder folder;
            IdeaGraphRig rig({rate, block, 3, false, false});
            ASSERT_EQ(rig.Start(), Ok);
            for (int t = 0; t < 3; ++t)
            {
                const juce::File file = folder.GetChild("track" + std::to_string(t) + ".wav");
                ASSERT_TRUE(WriteSineFile(file, rate, sines[t], int(total + block)));
                ASSERT_EQ(rig.AddClip(t, file, 0), 0);
            }
            const int fade = rig.FadeLength();
            rig.Transport().Start(false);

            std::vector<std::vector<float>> out;
            for (int r = 0; r < numRows; ++r)
            {
                const auto& row = rows[r];
                SCOPED_TRACE(row.name);
                for (int t = 0; t < 3; ++t)
                {
                    rig.tracks[size_t(t)]->GetMuteParameter().setValue(row.mute[t] ? 1.0 : 0.0, false);
                    rig.tracks[size_t(t)]->GetSoloParameter().setValue(row.solo[t] ? 1.0 : 0.0, false);
                }
                const size_t from = out.empty() ? 0 : out[0].size();
                rig.Render(stretch, out);

                bool anyHeard = false;
                for (int t = 0; t < 3; ++t)
                    anyHeard = anyHeard || row.heard[t];
                if (!anyHeard)
                {
                    EXPECT_TRUE(AllZero(out[0], from, out[0].size()) && AllZero(out[1], from, out[1].size()));
                    continue;
                }
                const Deviation d = Compare(out, from, out[0].size(), [&](size_t k) {
                    double sum = 0.0;
                    for (int t = 0; t < 3; ++t)
                        if (row.heard[t])
                            sum += sines[t].At(double(k) / rate) * RegionFadeGain(k, 0, total + block, fade);
                    return sum;
                });
                EXPECT_LE(d.largest, 3 * kSameRateTolerance) << "sample " << d.at;
            }
        }
    }
}

//==============================================================================
TEST(IdeaRender, TheMetronomeClicksOnItsBeatsOnlyWhileItIsOn)
{
    // At 300 bpm a beat lasts 0.2 s: the first click has died away well
    // before the second beat. One idea per rate; the host prepares it again
    // for each block size, as a host that changes its buffer size does.
    constexpr double kTempo = 300.0;
    for (const double rate : kRates)
    {
        IdeaGraphRig rig({rate, kBlocks[0], 1, true, false});
        ASSERT_NE(rig.metronome, nullptr);
        auto* on = rig.metronome->GetMetronomeParameter(MetronomeProcessorSource::kOnId);
        rig.metronome->GetMetronomeParameter(MetronomeProcessorSource::kTempoId)->setValue(kTempo, false);
        ASSERT_EQ(rig.Start(), Ok);

        for (const int block : kBlocks)
        {
            SCOPED_TRACE(Describe(rate, block));
            rig.SetBlockSize(block);
            rig.Transport().Stop(false);
            rig.Transport().Seek(Time::Samples(0LL), true, false);
            on->setValue(0.0, false);
            const long long span = Samples(0.25, rate);

            // Off: nothing while the transport runs over two beats.
            rig.Transport().Start(false);
            const auto off = rig.Render(span);
            EXPECT_TRUE(AllZero(off[0], 0, off[0].size()) && AllZero(off[1], 0, off[1].size()));

            // On, from the start of the timeline.
            rig.Transport().Stop(false);
            rig.Transport().Seek(Time::Samples(0LL), true, false);
            on->setValue(1.0, false);
            rig.Render(block); // stopped: the parameters reach the audio side
            rig.Transport().Start(false);
            const auto heard = rig.Render(span);

            const long long beat1 = rig.TimeManager().ToSamples(Time(MeasureBeatTick(1, 1, 0))).GetTruncated();
            const long long beat2 = rig.TimeManager().ToSamples(Time(MeasureBeatTick(1, 2, 0))).GetTruncated();
            ASSERT_EQ(beat1, 0);
            ASSERT_EQ(beat2, Samples(60.0 / kTempo, rate));
            for (const auto& channel : heard)
            {
                const size_t firstClick = FirstNonZero(channel);
                EXPECT_GE(firstClick, size_t(beat1));
                EXPECT_LE(firstClick, size_t(beat1 + 3));
                // Silence before the second beat, then its click.
                const size_t quiet = size_t(beat2 - Samples(0.05, rate));
                EXPECT_TRUE(AllZero(channel, quiet, size_t(beat2)));
                const size_t secondClick = FirstNonZero(channel, quiet);
                EXPECT_GE(secondClick, size_t(beat2));
                EXPECT_LE(secondClick, size_t(beat2 + 3));
            }
            float peak = 0.0f;
            for (const auto& channel : heard)
                for (float s : channel)
                    peak = std::max(peak, std::abs(s));
            EXPECT_GT(peak, 0.05f);

            // Off again while its click still sounds: silence from the next
            // buffer on.
            on->setValue(0.0, false);
            const auto offAgain = rig.Render(std::max<long long>(block, Samples(0.02, rate)));
            EXPECT_TRUE(AllZero(offAgain[0], 0, offAgain[0].size()) && AllZero(offAgain[1], 0, offAgain[1].size()));
        }
    }
}
} // namespace
