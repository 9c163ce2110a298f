// The recorder's writer thread: a writer that falls behind until the
// first-in first-out buffer is full loses whole blocks, which are counted,
// reported when the take stops and replaced by silence, so every frame that
// was kept stays at its place in the take.

#include "RecorderRig.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace td;
using namespace td::test;

namespace
{
// Holds the writer thread in its own time slice until released.
class StallingClient : public juce::TimeSliceClient
{
public:
    int useTimeSlice() override
    {
        m_entered.store(true);
        m_release.wait(-1);
        return -1; // never again
    }

    std::atomic<bool> m_entered{false};
    juce::WaitableEvent m_release{true};
};

// Every block of the file either holds the input frames of the same
// position or is silent (a lost block). Returns the number of silent frames,
// or -1 when a block holds anything else.
long long CheckTimingKept(const juce::AudioBuffer<float>& audio, long long firstInput, int block)
{
    long long silent = 0;
    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        const int n = std::min(block, audio.getNumSamples() - start);
        if (audio.getMagnitude(start, n) == 0.0f)
        {
            silent += n;
            continue;
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = start; i < start + n; ++i)
                if (std::abs(audio.getSample(ch, i) - InputSample(firstInput + i, ch)) > 2.0f / 32768.0f)
                    return -1;
    }
    return silent;
}
} // namespace

TEST(RecorderThreads, StalledWriterIsReportedAndTheTakeKeepsItsTiming)
{
    constexpr int kBlock = 441;
    struct Case
    {
        const char* name;
        bool releaseBeforeStop;
    };
    for (const auto& c : {Case{"stopped while stalled", false}, Case{"writer recovers before the stop", true}})
    {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        SourceRig<AudioRecorderSource> rig(MakeFormat(44100, kBlock, {0, 1}, 2));
        rig.transport().Start(false);

        StallingClient stall;
        rig.node().GetWriterThread().addTimeSliceClient(&stall);
        ASSERT_TRUE(WaitUntil([&] { return stall.m_entered.load(); }));

        juce::File file = folder.GetChild("take.wav");
        ASSERT_EQ(rig.node().StartRecording(file), Ok);
        const long long firstInput = rig.m_nextInputFrame;

        // 100 blocks while nothing is written: the buffer takes 74 blocks
        // (32634 of its 32768 frames), the other 26 are lost.
        const int stalledBlocks = 100;
        for (int i = 0; i < stalledBlocks; ++i)
            rig.Pull(kBlock);
        const long long fitting = AudioRecorderSource::kFifoFrames / kBlock;
        EXPECT_EQ(rig.node().GetDroppedFrames(), (stalledBlocks - fitting) * kBlock);

        int blocks = stalledBlocks;
        if (c.releaseBeforeStop)
        {
            stall.m_release.signal();
            // Once a block is kept again, the owed silence has been queued
            // before it.
            ASSERT_TRUE(WaitUntil([&] {
                const long long before = rig.node().GetDroppedFrames();
                rig.Pull(kBlock);
                ++blocks;
                return rig.node().GetDroppedFrames() == before;
            }));
            for (int i = 0; i < 10; ++i, ++blocks)
                rig.Pull(kBlock);
        }
        const long long dropped = rig.node().GetDroppedFrames();
        EXPECT_GT(dropped, 0);
        EXPECT_EQ(rig.node().GetClipSize(), blocks * kBlock);

        EXPECT_EQ(rig.node().StopRecording(), Incomplete) << "the loss is reported, not hidden";
        const auto report = rig.node().GetLastTakeReport();
        EXPECT_EQ(report.m_droppedFrames, dropped);
        EXPECT_EQ(report.m_frames, blocks * kBlock);
        EXPECT_FALSE(report.m_writeFailed);

        stall.m_release.signal();
        rig.node().GetWriterThread().removeTimeSliceClient(&stall);

        const auto audio = ReadAudioFile(file);
        ASSERT_EQ(audio.getNumSamples(), blocks * kBlock) << "silence stands in for the lost frames";
        EXPECT_EQ(CheckTimingKept(audio, firstInput, kBlock), dropped);
        // The blocks that fitted before the stall are all there.
        EXPECT_NE(audio.getSample(0, int(fitting * kBlock) - 1), 0.0f);
        if (c.releaseBeforeStop)
        {
            EXPECT_NE(audio.getSample(0, audio.getNumSamples() - 1), 0.0f) << "recorded again after the stall";
        }
    }
}

TEST(RecorderThreads, WriterThreadWritesWhileTheAudioThreadRecords)
{
    // The audio side runs on its own thread while the writer thread empties
    // the buffer and another thread reads the live envelope.
    TempFolder folder;
    SourceRig<AudioRecorderSource> rig(MakeFormat(48000, 256, {0, 1}, 2));
    rig.transport().Start(false);
    juce::File file = folder.GetChild("take.wav");
    ASSERT_EQ(rig.node().StartRecording(file), Ok);
    EXPECT_EQ(rig.node().GetWriterThread().getThreadName(), juce::String("AudioRecorder Writer Thread"));

    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<float> points(64);
        while (!done.load())
        {
            rig.node().GetEnvelope(points);
            (void) rig.node().GetClipSize();
            (void) rig.node().GetDroppedFrames();
        }
    });
    const long long firstInput = rig.m_nextInputFrame;
    std::thread audio([&] {
        for (int i = 0; i < 400; ++i)
        {
            {
                std::lock_guard<std::recursive_mutex> lock(rig.engine.GetStreamMutex());
                rig.Pull(256);
            }
            if (i % 16 == 15)
                std::this_thread::yield();
        }
    });
    audio.join();
    done.store(true);
    reader.join();
    // The audio thread runs faster than real time, so the writer may fall
    // behind; whatever it lost must be reported and stand as silence.
    const long long dropped = rig.node().GetDroppedFrames();
    {
        std::lock_guard<std::recursive_mutex> lock(rig.engine.GetStreamMutex());
        ASSERT_EQ(rig.node().StopRecording(), dropped > 0 ? Incomplete : Ok);
    }
    EXPECT_EQ(rig.node().GetLastTakeReport().m_droppedFrames, dropped);
    const auto take = ReadAudioFile(file);
    ASSERT_EQ(take.getNumSamples(), 400 * 256);
    EXPECT_EQ(CheckTimingKept(take, firstInput, 256), dropped);
}

// Takes handed over to the audio thread, and taken back, while it records
// without pause: the thread that starts and stops them never takes the
// stream lock, and each take is a run of whole passes of the input, with
// no frame lost, doubled or out of place.
TEST(RecorderThreads, TakesHandedOverWhileTheAudioThreadRunsHoldWholeRunsOfItsInput)
{
    constexpr int kBlock = 256;
    constexpr int kTakes = 30;
    TempFolder folder;
    SourceRig<AudioRecorderSource> rig(MakeFormat(48000, kBlock, {0, 1}, 2));
    rig.transport().Start(false);

    std::atomic<bool> done{false};
    std::atomic<long> pulls{0};
    // The audio thread runs a few passes ahead of each take's start, so that
    // the stop meets it under way.
    std::atomic<long> allowed{0};
    std::thread audio([&] {
        while (!done.load())
        {
            // The writer keeps up: a take's buffer never fills.
            if (pulls.load() >= allowed.load()
                || rig.node().GetBufferedFrames() > AudioRecorderSource::kFifoFrames / 2)
            {
                std::this_thread::yield();
                continue;
            }
            {
                std::lock_guard<std::recursive_mutex> lock(rig.engine.GetStreamMutex());
                rig.Pull(kBlock);
            }
            ++pulls;
        }
    });

    std::vector<juce::File> files;
    for (int t = 0; t < kTakes; ++t)
    {
        juce::File file = folder.GetChild("take" + juce::String(t) + ".wav");
        // The passes let run before have run.
        ASSERT_TRUE(WaitUntil([&] { return pulls.load() >= allowed.load(); }));
        const long seen = pulls.load();
        ASSERT_EQ(rig.node().StartRecording(file), Ok);
        allowed.store(seen + 8);
        ASSERT_TRUE(WaitUntil([&] { return pulls.load() >= seen + 3; }));
        ASSERT_EQ(rig.node().StopRecording(), Ok);
        EXPECT_EQ(rig.node().GetLastTakeReport().m_missedFrames, 0);
        files.push_back(file);
    }
    done.store(true);
    audio.join();

    long long previousEnd = -1;
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.getFileName().toStdString());
        const auto take = ReadAudioFile(file);
        ASSERT_GE(take.getNumSamples(), kBlock);
        ASSERT_EQ(take.getNumSamples() % kBlock, 0) << "a take is a run of whole passes";
        // The input frame of the take's first frame, found in the run of
        // whole passes after the previous take's end.
        long long first = -1;
        for (long long f = std::max(0LL, previousEnd); f < rig.m_nextInputFrame && first < 0; f += kBlock)
            if (std::abs(take.getSample(0, 0) - InputSample(f, 0)) <= 2.0f / 32768.0f
                && std::abs(take.getSample(1, 0) - InputSample(f, 1)) <= 2.0f / 32768.0f)
                first = f;
        ASSERT_GE(first, 0) << "the take does not begin at a pass of the input";
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < take.getNumSamples(); ++i)
                ASSERT_LE(std::abs(take.getSample(ch, i) - InputSample(first + i, ch)), 2.0f / 32768.0f)
                    << "frame " << i << " channel " << ch;
        previousEnd = first + take.getNumSamples();
    }
}
