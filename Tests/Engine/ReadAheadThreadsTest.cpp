// Live playback reads clips from memory that a worker read ahead: with a file
// reader that blocks everywhere except on the thread that pulls the engine
// (where it only counts its calls), a live buffer never reads the file, plays
// silence for the clip that is not ready and counts it; once the worker got
// through, the clip plays the file's audio - the same samples a direct read
// gives. A bounce (offline) reads the file directly and never loses a frame.

#include "IdeaGraphRig.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace td;
using namespace td::test;

namespace
{
// A stereo 44.1 kHz "file" of float frames, computed. Reads on the pulling
// thread are counted and served at once; reads anywhere else wait until the
// gate opens.
class GatedReader : public juce::AudioFormatReader
{
public:
    static constexpr int kFrames = 44100 * 2;

    GatedReader() : juce::AudioFormatReader(nullptr, "gated")
    {
        sampleRate = 44100.0;
        lengthInSamples = kFrames;
        numChannels = 2;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    static float Value(long long frame, int channel)
    {
        return 0.25f * float(std::sin(0.01 * double(frame) + 0.5 * channel));
    }

    bool readSamples(int* const* dest, int numDest, int offset, juce::int64 start, int n) override
    {
        if (std::this_thread::get_id() == m_pullingThread)
        {
            ++m_readsOnPullingThread;
        }
        else
        {
            std::unique_lock<std::mutex> lock(m_gateLock);
            m_gateChanged.wait(lock, [this] { return m_open; });
        }
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < n; ++i)
                    reinterpret_cast<float*>(dest[c])[offset + i] =
                        start + i < kFrames ? Value(start + i, c) : 0.0f;
        return true;
    }

    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(m_gateLock);
            m_open = true;
        }
        m_gateChanged.notify_all();
    }

    std::thread::id m_pullingThread = std::this_thread::get_id();
    std::atomic<int> m_readsOnPullingThread{0};

private:
    std::mutex m_gateLock;
    std::condition_variable m_gateChanged;
    bool m_open = false;
};

// Opens the gate however the test ends, so the worker can let go.
struct GateOpener
{
    GatedReader& reader;
    ~GateOpener() { reader.Open(); }
};

// A region as AddRegion takes it: the timeline position of the file's frame
// 0, and the file frames it plays.
struct RegionSpec
{
    Time position;
    Time start;
    Time end;
};

// Puts one clip of `reader` with `regions` on the rig's first track; the clip
// as the track holds it, null when a region or the clip was not taken.
AudioClip* AddGatedClip(IdeaGraphRig& rig, const AudioClip::FileReader& reader, const std::vector<RegionSpec>& regions)
{
    AudioClip clip(&rig.engine);
    clip.SetFileName("gated.wav");
    clip.SetReader(reader, false);
    int index = 0;
    for (const auto& r : regions)
        if (clip.AddRegion(r.position, r.start, r.end) != index++)
            return nullptr;
    rig.clipLists[0]->AddAudioClip(clip, false);
    return rig.clipLists[0]->GetClip(0);
}

bool AllZero(const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        if (b.getMagnitude(c, 0, b.getNumSamples()) != 0.0f)
            return false;
    return true;
}
} // namespace

TEST(ReadAhead, LiveBuffersNeverReadTheFileAndPlaySilenceUntilTheWorkerHasReadAhead)
{
    constexpr int kBlock = 512;
    IdeaGraphRig rig({44100.0, kBlock, 1, false, false});
    ASSERT_EQ(rig.Start(), Ok);
    rig.engine.SetReadsAhead(true);

    auto* gated = new GatedReader();
    AudioClip::FileReader reader(gated);
    GateOpener opener{*gated};
    AudioClip* clip = AddGatedClip(rig, reader, {{Time::Samples(0LL), Time::Samples(0LL), Time::Unknown()}});
    ASSERT_NE(clip, nullptr);
    ClipProcessorSource* player = rig.tracks[0]->GetClipSource();

    // Stopped, then playing: the worker waits at the gate; the pulled buffers
    // never touch the file and the clip is silent, counted once per read.
    rig.Pull(kBlock);
    rig.Transport().Start(false);
    rig.Pull(kBlock);
    rig.Pull(kBlock);
    EXPECT_EQ(gated->m_readsOnPullingThread.load(), 0);
    EXPECT_TRUE(AllZero(rig.out));
    EXPECT_GE(player->GetMissedReads(), 2);
    EXPECT_EQ(clip->GetMissedReads(), player->GetMissedReads());

    // The worker gets through: what the next buffer needs is read ahead.
    gated->Open();
    const auto readAhead = clip->GetReadAheadReader();
    ASSERT_NE(readAhead, nullptr);
    long long position = 0;
    ASSERT_EQ(rig.Transport().GetPosition(&position), Ok);
    ASSERT_TRUE(WaitUntil([&] { return readAhead->IsInMemory(position, 4 * kBlock); },
                          std::chrono::milliseconds(60000)));
    const long long missed = player->GetMissedReads();
    rig.Pull(kBlock);
    EXPECT_EQ(player->GetMissedReads(), missed);
    EXPECT_EQ(gated->m_readsOnPullingThread.load(), 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i)
            ASSERT_NEAR(rig.out.getSample(c, i), GatedReader::Value(position + i, c), 1e-5) << c << " " << i;
    const juce::AudioBuffer<float> fromMemory(rig.out);

    // The same span read directly (as offline) gives the same samples.
    rig.engine.SetReadsAhead(false);
    rig.Transport().Seek(Time::Samples(position), false, true);
    rig.Pull(kBlock);
    EXPECT_GT(gated->m_readsOnPullingThread.load(), 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kBlock; ++i)
            ASSERT_EQ(rig.out.getSample(c, i), fromMemory.getSample(c, i)) << c << " " << i;
}

TEST(ReadAhead, ABounceReadsEveryFrameWhileLivePlaybackReadsAhead)
{
    TempFolder folder;
    IdeaGraphRig rig({44100.0, 512, 1, false, false});
    ASSERT_EQ(rig.Start(), Ok);
    rig.engine.SetReadsAhead(true);
    const juce::File file = folder.GetChild("take.wav");
    ASSERT_TRUE(WriteSineFile(file, 44100.0, SineSignal{440.0, 0.5f}, 44100));
    ASSERT_EQ(rig.AddClip(0, file, 1000), 0);

    // Nothing was read ahead (the idea never played): the bounce still has
    // the whole take.
    rig.Transport().SetAudioEnd(Time::Samples(46000LL));
    const juce::File bounced = folder.GetChild("bounce.wav");
    ASSERT_EQ(rig.engine.BounceAudio(bounced), Ok);
    std::unique_ptr<juce::AudioFormatReader> reader(rig.engine.GetAudioFormatManager().createReaderFor(bounced));
    ASSERT_NE(reader, nullptr);
    juce::AudioBuffer<float> audio(2, int(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    EXPECT_EQ(audio.getMagnitude(0, 0, 1000), 0.0f);
    // Every 441-frame stretch of the take has its sine in it.
    for (int start = 1200; start + 441 <= 45000; start += 441)
        EXPECT_GT(audio.getMagnitude(0, start, 441), 0.4f) << start;
    EXPECT_EQ(rig.tracks[0]->GetClipSource()->GetMissedReads(), 0);
}

// A start from a stopped transport plays from memory once the worker had time
// for what it reads first - whether the position was set just before the
// start (no buffer pulled in between) or the engine stood stopped there for a
// while (its sample clock running on meanwhile).
TEST(ReadAhead, AStartFromStopPlaysFromMemoryOnceTheWorkerHadTime)
{
    constexpr int kBlock = 512;
    constexpr long long kPosition = 30000;
    for (const int pullsAfterSeek : {0, 1, 40})
    {
        SCOPED_TRACE(pullsAfterSeek);
        IdeaGraphRig rig({44100.0, kBlock, 1, false, false});
        ASSERT_EQ(rig.Start(), Ok);
        rig.engine.SetReadsAhead(true);

        auto* gated = new GatedReader();
        AudioClip::FileReader reader(gated);
        GateOpener opener{*gated};
        AudioClip* clip = AddGatedClip(rig, reader, {{Time::Samples(0LL), Time::Samples(0LL), Time::Unknown()}});
        ASSERT_NE(clip, nullptr);
        const auto readAhead = clip->GetReadAheadReader();
        ASSERT_NE(readAhead, nullptr);
        ClipProcessorSource* player = rig.tracks[0]->GetClipSource();

        // Stopped at the start of the idea, then moved.
        for (int i = 0; i < 4; ++i)
            rig.Pull(kBlock);
        ASSERT_EQ(rig.Transport().Seek(Time::Samples(kPosition), false, false), Ok);
        for (int i = 0; i < pullsAfterSeek; ++i)
            rig.Pull(kBlock);

        // The worker gets through to what a start there reads first.
        gated->Open();
        ASSERT_TRUE(WaitUntil([&] { return readAhead->IsInMemory(kPosition, 8 * kBlock); },
                              std::chrono::milliseconds(30000)))
            << "what a start reads was never named to the read-ahead reader";

        // Started: every block plays the file, none is missed.
        const long long missed = player->GetMissedReads();
        rig.Transport().Start(false);
        for (int b = 0; b < 8; ++b)
        {
            rig.Pull(kBlock);
            ASSERT_EQ(player->GetMissedReads(), missed) << "block " << b;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    ASSERT_NEAR(rig.out.getSample(c, i), GatedReader::Value(kPosition + b * kBlock + i, c), 1e-5)
                        << "block " << b << " channel " << c << " frame " << i;
        }
        EXPECT_EQ(gated->m_readsOnPullingThread.load(), 0);
    }
}

// A clip cut into regions that read parts of the file far apart: while one
// region plays, the next one's part is read ahead, and it stays named until
// the span that reads it - also when that region starts exactly where a
// buffer ends (edits snapped to beats often do). Every buffer then plays
// from memory, the same samples as the file.
TEST(ReadAhead, EachRegionIsReadAheadUntilTheBufferThatStartsIt)
{
    constexpr int kBlock = 512;
    // Timeline frames where the regions start and how long each is (whole
    // buffers), and the file frame each reads from.
    constexpr long long kFirst = 120 * kBlock;
    constexpr long long kLength = 20 * kBlock;
    const long long fileStart[] = {0, 60000, 30000};
    IdeaGraphRig rig({44100.0, kBlock, 1, false, false});
    ASSERT_EQ(rig.Start(), Ok);
    rig.engine.SetReadsAhead(true);

    auto* gated = new GatedReader();
    AudioClip::FileReader reader(gated);
    GateOpener opener{*gated};
    gated->Open();
    std::vector<RegionSpec> regions;
    for (int r = 0; r < 3; ++r)
    {
        const long long at = kFirst + r * kLength;
        regions.push_back({Time::Samples(at - fileStart[r]), Time::Samples(fileStart[r]), Time::Samples(fileStart[r] + kLength)});
    }
    AudioClip* clip = AddGatedClip(rig, reader, regions);
    ASSERT_NE(clip, nullptr);
    const auto readAhead = clip->GetReadAheadReader();
    ASSERT_NE(readAhead, nullptr);
    ClipProcessorSource* player = rig.tracks[0]->GetClipSource();

    // The file frame the timeline frame `at` plays.
    auto fileFrameAt = [&](long long at) {
        const long long r = (at - kFirst) / kLength;
        return fileStart[r] + (at - kFirst) % kLength;
    };
    rig.Pull(kBlock);
    ASSERT_EQ(rig.Transport().Seek(Time::Samples(kFirst), false, false), Ok);
    rig.Pull(kBlock);
    rig.Transport().Start(false);
    const long long missed = player->GetMissedReads();
    for (long long at = kFirst; at < kFirst + 3 * kLength; at += kBlock)
    {
        // The worker had the time it has in use for what this buffer reads.
        ASSERT_TRUE(WaitUntil([&] { return readAhead->IsInMemory(fileFrameAt(at), kBlock); },
                              std::chrono::milliseconds(30000)))
            << "file frame " << fileFrameAt(at) << " (timeline " << at << ") was never read ahead";
        rig.Pull(kBlock);
        ASSERT_EQ(player->GetMissedReads(), missed) << "timeline " << at;
        // (Regions fade in and out over a few milliseconds at their edges.)
        const int fade = player->GetFadeLength();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
            {
                const long long inRegion = (at + i - kFirst) % kLength;
                if (inRegion >= fade && inRegion < kLength - fade)
                    ASSERT_NEAR(rig.out.getSample(c, i), GatedReader::Value(fileFrameAt(at + i), c), 1e-5)
                        << "timeline " << at + i << " channel " << c;
            }

        // What is named next is where the next region starts, up to and
        // including the buffer that ends where it starts.
        const long long end = at + kBlock;
        const long long region = (end - kFirst) / kLength + ((end - kFirst) % kLength != 0 ? 1 : 0);
        if (region < 3)
            ASSERT_EQ(readAhead->GetUpcomingFrame(), fileStart[region]) << "after the buffer ending at " << end;
    }
    EXPECT_EQ(gated->m_readsOnPullingThread.load(), 0);
}
