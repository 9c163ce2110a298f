// Building regions: what it costs in time conversions (counted through a time
// manager that counts them), so that a clip or the metronome built region by
// region never walks all earlier regions for each new one, and that the range
// kept that way is the one a full walk gives. The metronome makes its sounds
// and region room with the node, so that giving the graph to the engine (under
// the stream lock) only lays out one measure.

#include "Engine/AudioClip.h"
#include "Engine/Engine.h"
#include "Engine/MetronomeProcessorSource.h"
#include "IdeaGraphRig.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace td;
using namespace td::test;

namespace
{
class CountingTimeManager : public TimeManager
{
public:
    using TimeManager::TimeManager;
    Time ToSeconds(const Time& t) override
    {
        ++conversions;
        return TimeManager::ToSeconds(t);
    }
    Time ToSamples(const Time& t) override
    {
        ++conversions;
        return TimeManager::ToSamples(t);
    }
    long long conversions = 0;
};

class CountingEngine : public Engine
{
public:
    ITimeManager* GetTimeManager() override { return &counting; }
    CountingTimeManager counting{&GetStreamMutex()};
};
} // namespace

TEST(RegionBuild, AddingRegionsCostsAFewConversionsEachAndKeepsTheWalkedRange)
{
    TempFolder folder;
    const juce::File file = folder.GetChild("take.wav");
    ASSERT_TRUE(WriteSineFile(file, 44100.0, SineSignal{440.0, 0.5f}, 44100));

    CountingEngine engine;
    AudioClip clip(&engine);
    clip.SetFileName(file.getFullPathName().toStdString());
    clip.SetReader(AudioClip::FileReader(engine.GetAudioFormatManager().createReaderFor(file)), false);

    constexpr int kRegions = 3000;
    engine.counting.conversions = 0;
    // Out of timeline order, so that both ends of the range move.
    for (int i = 0; i < kRegions; ++i)
    {
        const long long at = ((i * 7919LL) % kRegions) * 100;
        ASSERT_EQ(clip.AddRegion(Time::Samples(at), Time::Samples((i % 50) * 10LL), Time::Samples(400LL + i % 300)), i);
    }
    EXPECT_LE(engine.counting.conversions, 20LL * kRegions);

    const Time earliest = clip.GetEarliestSample();
    const Time last = clip.GetLastSample();
    clip.UpdateRange();
    EXPECT_EQ(earliest.GetFormat(), clip.GetEarliestSample().GetFormat());
    EXPECT_EQ(earliest.GetValue(), clip.GetEarliestSample().GetValue());
    EXPECT_EQ(last.GetValue(), clip.GetLastSample().GetValue());
    EXPECT_EQ(earliest.GetValue(), 0.0);
    EXPECT_GT(last.GetValue(), (kRegions - 1) * 100.0 / 44100.0);
}

TEST(RegionBuild, TheMetronomeBringsItsSoundsAndRoomSoInitialisingOnlyLaysOutAMeasure)
{
    CountingEngine engine;
    MetronomeProcessorSource node(&engine);

    // Made with the node, before the graph is given to an engine.
    auto& clips = node.GetMetronomeClips();
    ASSERT_EQ(clips.GetNumClips(), 5);
    for (int i = 0; i < 5; ++i)
    {
        AudioClip* clip = clips.GetClip(unsigned(i));
        ASSERT_NE(clip->GetFileReader(), nullptr);
        EXPECT_GE(clip->GetRegionCapacity(), MetronomeProcessorSource::kMaxRegionsPerSound);
    }
    EXPECT_EQ(node.GetAudioClips(), &clips);
    EXPECT_EQ(node.GetOutputMode(), ClipProcessorSource::Mix);

    // Initialising (under the engine's stream lock in the product) lays out
    // one measure: a handful of conversions per click, nothing per room.
    engine.counting.conversions = 0;
    ASSERT_EQ(node.Initialize(), Ok);
    EXPECT_LE(engine.counting.conversions, 400);
    EXPECT_EQ(clips.GetClip(MetronomeProcessorSource::StrongClick)->GetNumRegions(), 1);
    EXPECT_EQ(clips.GetClip(MetronomeProcessorSource::WeakClick)->GetNumRegions(), 3);
}
