// The host's audio callback allocates nothing: 100,000 blocks of 32 frames
// through the processor while the host plays and is followed, with four tracks playing
// clips through all their effects, the master effects, the metronome and a
// take being recorded; and while takes are handed over to it and taken back,
// a block is dropped for a busy stream lock within a take, and the idea is
// taken back from it and given to it again.

#include "ProcessorFixture.h"
#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace td;
using namespace td::test;

void SwitchOn(Processor& node, ParamSource type)
{
    IProcessorParameter* active = nullptr;
    ASSERT_EQ(node.GetParameter(&active, UPID {type, 35, 0}), Ok);
    active->setValue(1.0, false);
}

TEST(PluginProcessorAlloc, ProcessBlockAllocatesNothingWithAFullIdeaRecording)
{
    constexpr int kBlock = 32;
    constexpr int kBlocks = 100000;
    SetFollowHostTimeline(true);
    TempFolder folder;

    IdeaGraphRig::Options options;
    options.tracks = 4;
    options.metronome = true;
    ProcessorHarness host(options);
    host.Prepare(kBlock);
    ASSERT_NE(host.controller, nullptr);
    auto& rig = host.controller->rig;
    ASSERT_EQ(host.controller->startResult, Ok);
    ASSERT_NE(rig.recorder, nullptr);
    ASSERT_NE(rig.metronome, nullptr);

    for (int t = 0; t < options.tracks; ++t)
    {
        const auto file = folder.GetChild("clip" + juce::String(t) + ".wav");
        ASSERT_TRUE(WriteSineFile(file, options.rate, SineSignal {220.0 * (t + 1), 0.2f}, 44100 * 2));
        ASSERT_EQ(rig.AddClip(t, file, 0), 0);
        for (ParamSource type : {ParamSource::Distortion, ParamSource::Compressor, ParamSource::EQ, ParamSource::Reverb})
            SwitchOn(*rig.tracks[static_cast<size_t>(t)], type);
    }
    for (ParamSource type : {ParamSource::EQ, ParamSource::Reverb, ParamSource::Limiter})
        SwitchOn(*rig.sink, type);
    rig.metronome->GetMetronomeParameter(MetronomeProcessorSource::kOnId)->setValue(1.0, false);

    auto& transport = rig.Transport();
    {
        std::lock_guard<std::recursive_mutex> lock(rig.engine.GetStreamMutex());
        juce::File take = folder.GetChild("take.wav");
        ASSERT_EQ(rig.recorder->StartRecording(take), Ok);
    }
    host.controller->recording.store(true);
    ASSERT_EQ(transport.Start(false), Ok);

    // The host plays from 0; each block follows on from the transport, so
    // the play head is followed without jumps.
    long long hostPosition = 0;
    const auto hostBlock = [&] {
        host.playHead.Set(hostPosition, true, 95.0, 4, 4);
        hostPosition += kBlock;
        return host.Process(kBlock);
    };
    for (int i = 0; i < 2000; ++i)
        hostBlock();

    float peak = 0.0f;
    {
        ScopedAllocationCounter counter;
        for (int i = 0; i < kBlocks; ++i)
            peak = std::max(peak, hostBlock());
        EXPECT_EQ(counter.GetCount(), 0u) << counter.GetBytes() << " bytes taken on the audio thread";
    }
    EXPECT_GT(peak, 0.0f);
    EXPECT_TRUE(rig.recorder->isRecording());
    EXPECT_EQ(host.controller->finishCount.load(), 0);
    host.controller->FinishRecording();
    EXPECT_GT(rig.recorder->GetLastTakeReport().m_frames, 0);
    SetFollowHostTimeline(false);
    CloseConfiguration();
}

TEST(PluginProcessorAlloc, PickingUpTakesAndIdeasAllocatesNothing)
{
    constexpr int kBlock = 64;
    SetFollowHostTimeline(true);
    TempFolder folder;
    ProcessorHarness host;
    host.Prepare(kBlock);
    ASSERT_NE(host.controller, nullptr);
    auto& rig = host.controller->rig;
    ASSERT_EQ(host.controller->startResult, Ok);
    ASSERT_NE(rig.recorder, nullptr);
    host.controller->recording.store(true);
    ASSERT_EQ(rig.Transport().Start(false), Ok);

    long long hostPosition = 0;
    std::size_t allocations = 0;
    // `count` blocks of the playing host, counted on this (the audio) thread.
    const auto blocks = [&](int count) {
        host.buffer.setSize(2, kBlock);
        ScopedAllocationCounter counter;
        for (int i = 0; i < count; ++i)
        {
            host.playHead.Set(hostPosition, true, 95.0, 4, 4);
            hostPosition += kBlock;
            host.Process(kBlock);
        }
        allocations += counter.GetCount();
    };
    blocks(200);
    allocations = 0;
    for (int take = 0; take < 20; ++take)
    {
        SCOPED_TRACE(testing::Message() << "take " << take);
        juce::File file = folder.GetChild("take" + juce::String(take) + ".wav");
        auto prepared = rig.recorder->PrepareTake(file);
        ASSERT_NE(prepared, nullptr);
        ASSERT_EQ(rig.recorder->StartRecording(std::move(prepared)), Ok);
        blocks(10);
        {
            LockHeldElsewhere busy(rig.engine.GetStreamMutex());
            blocks(1);
        }
        blocks(10);
        auto stopped = rig.recorder->DetachTake();
        blocks(2);
        AudioRecorderSource::TakeReport report;
        rig.recorder->FinishTake(std::move(stopped), &report);
        EXPECT_EQ(report.m_frames, 20 * kBlock);
        EXPECT_EQ(report.m_missedFrames, kBlock);
    }
    // The idea taken back and given again: the blocks meanwhile are silence.
    ASSERT_EQ(rig.engine.Finalize(), Ok);
    blocks(10);
    ASSERT_EQ(rig.engine.Initialize(rig.graph), Ok);
    blocks(10);
    EXPECT_EQ(allocations, 0u) << "allocations on the audio thread";
    EXPECT_EQ(host.processor->GetDroppedBlockCount(), 20);
    SetFollowHostTimeline(false);
    CloseConfiguration();
}
} // namespace
