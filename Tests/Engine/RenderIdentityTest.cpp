// What a dense idea sounds like, pinned down sample for sample: clips cut into
// hundreds of regions (adjacent, shuffled in their files, placed out of
// order), a punched-in take that splits older regions, overlapping clips where
// the newest wins, a looping track, a jump of the playhead and the metronome,
// at a rate that converts one file and reads the other directly. Both the live
// render (host buffers through the engine) and a bounce of the same idea must
// keep the exact samples recorded in the checksums below (taken from the
// clip player that walked every region of every clip); any change to how
// the clip player finds, reads or mixes regions that alters one sample fails
// here.

#include "IdeaGraphRig.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace td;
using namespace td::test;

namespace
{
struct Fnv64
{
    std::uint64_t value = 1469598103934665603ull;
    void Add(const void* data, size_t bytes)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i)
        {
            value ^= p[i];
            value *= 1099511628211ull;
        }
    }
    void Add(const std::vector<std::vector<float>>& channels)
    {
        for (const auto& channel : channels)
            Add(channel.data(), channel.size() * sizeof(float));
    }
};

struct RenderCase
{
    double rate;
    int block;
    std::uint64_t liveChecksum;
    std::uint64_t bounceChecksum;
};

// The idea: see the comment at the top. Region positions are given in
// samples at the rig's rate.
void BuildDenseIdea(IdeaGraphRig& rig, const juce::File& fileA, const juce::File& fileB)
{
    Engine& engine = rig.engine;
    auto makeClip = [&engine](const juce::File& file) {
        AudioClip clip(&engine);
        clip.SetFileName(file.getFileName().toStdString());
        clip.SetReader(AudioClip::FileReader(engine.GetAudioFormatManager().createReaderFor(file)), false);
        return clip;
    };
    const long long rate = static_cast<long long>(rig.m_options.rate);
    for (auto& list : rig.clipLists)
        list->SetAudioFolder(fileA.getParentDirectory().getFullPathName().toStdString());

    // Track 0: one clip of file A in 480 regions of 211 samples, the odd ones
    // added first, each reading its own shuffled part of the file.
    {
        AudioClip clip = makeClip(fileA);
        const long long length = 211;
        for (int pass = 0; pass < 2; ++pass)
            for (int r = 1 - pass; r < 480; r += 2)
            {
                const long long at = 1000 + r * length;
                const long long from = ((r * 7919LL) % 97) * 1013 % (rate * 2);
                clip.AddRegion(Time::Samples(at - from), Time::Samples(from), Time::Samples(from + length));
            }
        rig.clipLists[0]->AddAudioClip(clip, false);
    }

    // Track 1: file B as one long region, then a take of file A punched in
    // over parts of it (splitting it), then another take over the take.
    {
        AudioClip base = makeClip(fileB);
        base.AddRegion(Time::Samples(500LL), Time::Samples(0LL), Time::Unknown());
        rig.clipLists[1]->AddAudioClip(base, true);
        AudioClip take = makeClip(fileA);
        for (int r = 0; r < 40; ++r)
        {
            const long long at = rate / 4 + r * 2000;
            take.AddRegion(Time::Samples(at), Time::Samples(r * 100LL), Time::Samples(r * 100LL + 700));
        }
        rig.clipLists[1]->AddAudioClip(take, true);
        AudioClip second = makeClip(fileB);
        second.AddRegion(Time::Samples(rate / 3), Time::Samples(rate / 10), Time::Samples(rate / 2));
        rig.clipLists[1]->AddAudioClip(second, true);
    }

    // Track 2: overlapping clips without punch-in (the newest wins where it
    // has audio), looping over its first 1.5 seconds.
    {
        for (int c = 0; c < 12; ++c)
        {
            AudioClip clip = makeClip(c % 2 == 0 ? fileA : fileB);
            for (int r = 0; r < 30; ++r)
            {
                const long long at = c * 3001 + r * 4099;
                clip.AddRegion(Time::Samples(at), Time::Samples(r * 37LL), Time::Samples(r * 37LL + 3000 + c * 13));
            }
            rig.clipLists[2]->AddAudioClip(clip, false);
        }
        rig.tracks[2]->GetClipSource()->SetIsLoop(true, rate * 3 / 2);
    }
}
} // namespace

TEST(RenderIdentity, ALiveRenderAndABounceOfADenseIdeaKeepTheirSamples)
{
    const RenderCase setups[] = {
        {48000.0, 512, 10460348018202269575ull, 13020902472176692246ull},
        {44100.0, 64, 15323991013101362019ull, 10691943867232661566ull},
    };
    for (const RenderCase& setup : setups)
    {
        SCOPED_TRACE(setup.rate);
        TempFolder folder;
        const juce::File fileA = folder.GetChild("a.wav");
        const juce::File fileB = folder.GetChild("b.wav");
        ASSERT_TRUE(WriteSineFile(fileA, 44100.0, SineSignal{523.0, 0.4f}, 44100 * 3));
        ASSERT_TRUE(WriteSineFile(fileB, 48000.0, SineSignal{330.0, 0.3f}, 48000 * 3));

        IdeaGraphRig rig({setup.rate, setup.block, 3, true, false});
        ASSERT_NE(rig.metronome, nullptr);
        ASSERT_EQ(rig.Start(), Ok);
        BuildDenseIdea(rig, fileA, fileB);
        rig.metronome->GetMetronomeParameter(MetronomeProcessorSource::kOnId)->setValue(1.0, false);

        const long long rate = static_cast<long long>(setup.rate);
        rig.Transport().Start(false);
        Fnv64 live;
        live.Add(rig.Render(rate * 2));
        // A jump back into the middle, then on past the track ends.
        rig.Transport().Seek(Time::Samples(rate * 3 / 4 + 17), false, true);
        live.Add(rig.Render(rate + rate / 2));
        EXPECT_EQ(live.value, setup.liveChecksum);

        // A bounce reads every frame from the file even where live playback
        // would read ahead.
        rig.engine.SetReadsAhead(true);
        rig.Transport().Stop(false);
        rig.Transport().SetAudioEnd(Time::Samples(rate * 3));
        const juce::File bounced = folder.GetChild("bounce.wav");
        ASSERT_EQ(rig.engine.BounceAudio(bounced), Ok);
        juce::MemoryBlock bytes;
        ASSERT_TRUE(bounced.loadFileAsData(bytes));
        ASSERT_GT(bytes.getSize(), size_t(rate));
        Fnv64 bounce;
        bounce.Add(bytes.getData(), bytes.getSize());
        EXPECT_EQ(bounce.value, setup.bounceChecksum);
    }
}
