// Opening an idea whose clips are at another rate than the stream: the graph
// is prepared before the stream lock is taken (Engine::PrepareGraph), so that
// the engine's Initialize, which runs under the lock while the host's audio
// callback waits, builds no sample-rate converter table and allocates
// nothing; Finalize, the other locked step of a swap, neither. The clips of
// one rate pair share one converter table.
//
// The graph is built as the idea model builds it: its nodes and clips are
// made while the graph still has its default format, and only then is it
// handed to the engine.

#include "GraphTestNodes.h"
#include "IdeaGraphRig.h"

#include "DSP/AudResampler.h"
#include "Engine/AudioClip.h"
#include "Engine/AudioClipVector.h"
#include "Engine/TrackProcessorSource.h"
#include "Support/AllocationCounter.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace
{
using namespace td;
using namespace td::test;

constexpr double kStreamRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kTracks = 2;
constexpr int kClipsPerTrack = 8;

// The message thread's timer service as it is in the running application:
// started, with room for the timers of an open idea's nodes (which start
// their parameter timers when initialised). A test process has made no
// timer yet, and the service's own first allocations are not the engine's.
void WarmTimerService()
{
    struct Idle : juce::Timer
    {
        void timerCallback() override {}
    };
    RunOnMessageThread([] {
        std::vector<std::unique_ptr<Idle>> timers;
        for (int i = 0; i < 64; ++i)
        {
            timers.push_back(std::make_unique<Idle>());
            timers.back()->startTimer(60000);
        }
    });
}

// What happened under the stream lock while Initialize ran.
struct LockedWork
{
    std::size_t allocations = 0;
    long long tableBuilds = 0;
};

struct PreparedIdea
{
    PreparedIdea() : controller(&engine)
    {
        AudioFormat format;
        format.m_sampleRate = kStreamRate;
        format.m_blockSize = kBlock;
        format.m_inputChannels.clear();
        format.m_outputChannels.clear();
        format.m_outputChannels.setRange(0, 2, true);
        engine.SetAudioFormat(format);
        engine.SetController(&controller);

        IProcessorGraph* created = nullptr;
        IProcessorGraph::CreateProcessorGraph(&created);
        graph = static_cast<ProcessorGraph*>(created);
        graph->SetEngineController(&engine);
        const long long sinkId = graph->GetNextId();
        IdeaSink* sink = nullptr;
        graph->CreateIdeaSink(sinkId, &sink);

        const juce::File file = folder.GetChild("take.wav");
        WriteSineFile(file, 44100.0, SineSignal{330.0, 0.25f}, 4410);
        for (int t = 0; t < kTracks; ++t)
        {
            const long long id = graph->GetNextId();
            TrackSource* track = nullptr;
            graph->CreateTrackSource(id, &track);
            graph->AddConnection(id, sinkId, 0, 0);
            auto clips = std::make_unique<AudioClipVector>(&engine);
            clips->SetAudioFolder(folder.GetFolder().getFullPathName().toStdString());
            track->SetAudioClips(clips.get());
            for (int k = 0; k < kClipsPerTrack; ++k)
            {
                AudioClip clip(&engine);
                clip.SetFileName(file.getFileName().toStdString());
                clip.SetReader(AudioClip::FileReader(engine.GetAudioFormatManager().createReaderFor(file)), false);
                clip.AddRegion(Time::Samples(k * 4800LL), Time::Samples(0LL), Time::Unknown());
                clips->AddAudioClip(clip, false);
            }
            tracks.push_back(track);
            clipLists.push_back(std::move(clips));
        }
    }

    ~PreparedIdea()
    {
        engine.SetInitializeHook(nullptr);
        engine.StopStreaming();
        for (auto* track : tracks)
            track->SetAudioClips(nullptr);
        if (engine.IsInitialized())
            engine.Finalize();
        IProcessorGraph::DestroyProcessorGraph(graph);
    }

    // Initialize on the message thread, where the controller opens ideas,
    // counting what it does under the stream lock.
    Result InitializeCounting(LockedWork& work)
    {
        std::optional<ScopedAllocationCounter> counter;
        long long buildsBefore = 0;
        engine.SetInitializeHook([&](bool begins) {
            if (begins)
            {
                buildsBefore = AudResampler::GetTableBuildCount();
                counter.emplace();
                return;
            }
            work.allocations = counter->GetCount();
            work.tableBuilds = AudResampler::GetTableBuildCount() - buildsBefore;
            counter.reset();
        });
        Result r = Failed;
        RunOnMessageThread([&] { r = engine.Initialize(graph); });
        engine.SetInitializeHook(nullptr);
        return r;
    }

    std::vector<AudioClip*> Clips() const
    {
        std::vector<AudioClip*> all;
        for (const auto& list : clipLists)
            for (int k = 0; k < list->GetNumClips(); ++k)
                all.push_back(list->GetClip(static_cast<unsigned>(k)));
        return all;
    }

    TempFolder folder;
    Engine engine;
    RigController controller;
    std::vector<std::unique_ptr<AudioClipVector>> clipLists; // outlive the graph
    ProcessorGraph* graph = nullptr;
    std::vector<TrackSource*> tracks;
};

TEST(GraphPreparation, InitializeAfterPreparingBuildsNoTableAndAllocatesNothingUnderTheStreamLock)
{
    WarmTimerService();
    PreparedIdea idea;
    ASSERT_EQ(Ok, idea.engine.PrepareGraph(idea.graph));

    // Every clip now reads at the stream's rate.
    for (AudioClip* clip : idea.Clips())
    {
        std::lock_guard<std::recursive_mutex> lock(clip->GetClipLock());
        EXPECT_EQ(kStreamRate, clip->GetResamplingReader().GetTargetRate());
        EXPECT_FALSE(clip->GetResamplingReader().ReadsDirectly());
    }

    LockedWork work;
    ASSERT_EQ(Ok, idea.InitializeCounting(work));
    EXPECT_EQ(0, work.tableBuilds);
    EXPECT_EQ(0u, work.allocations);

    // It plays, and leaving it (Finalize, under the lock) builds and
    // allocates nothing either.
    ASSERT_EQ(Ok, idea.engine.StartStreaming());
    ASSERT_EQ(Ok, idea.engine.GetTransport()->Start(false));
    juce::AudioBuffer<float> in(0, kBlock), out(2, kBlock);
    float level = 0.0f;
    for (int i = 0; i < 20; ++i)
    {
        out.clear();
        std::lock_guard<std::recursive_mutex> lock(idea.engine.GetStreamMutex());
        idea.engine.PullAudioBuffer(in, out);
        level = std::max(level, out.getMagnitude(0, 0, kBlock));
    }
    EXPECT_GT(level, 0.0f);
    idea.engine.StopStreaming();

    const long long buildsBefore = AudResampler::GetTableBuildCount();
    std::size_t finalizeAllocations = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(idea.engine.GetStreamMutex());
        ScopedAllocationCounter counter;
        ASSERT_EQ(Ok, idea.engine.Finalize());
        finalizeAllocations = counter.GetCount();
    }
    EXPECT_EQ(0u, finalizeAllocations);
    EXPECT_EQ(buildsBefore, AudResampler::GetTableBuildCount());
}

TEST(GraphPreparation, ClipsOfOneRatePairShareOneConverterTable)
{
    PreparedIdea idea;
    ASSERT_EQ(Ok, idea.engine.PrepareGraph(idea.graph));
    // All clips are alive and hold their tables: the same table object is
    // the same table.
    std::set<const AudResampler::Table*> tables;
    std::vector<std::shared_ptr<const AudResampler::Table>> held;
    for (AudioClip* clip : idea.Clips())
    {
        std::lock_guard<std::recursive_mutex> lock(clip->GetClipLock());
        held.push_back(clip->GetResamplingReader().GetConverter().GetTable());
        ASSERT_NE(nullptr, held.back());
        tables.insert(held.back().get());
    }
    EXPECT_EQ(static_cast<size_t>(kTracks * kClipsPerTrack), held.size());
    EXPECT_EQ(1u, tables.size());
    EXPECT_EQ(44100u, held.front()->inputRate);
    EXPECT_EQ(48000u, held.front()->targetRate);
}
} // namespace
