// Rendering through a real engine and graph, checked by signal: the test
// tone of the source base reaching the host buffer through the idea sink in
// three passes per part (also across a split at the loop end and for host
// blocks larger than announced), the solo, mute, solo-safe and silent rules,
// and the master gain.

#include "GraphTestNodes.h"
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

// Loop end inside the third buffer, so that buffer splits in two parts.
long long LoopEndFor(int block) { return 2LL * block + block / 2 + 1; }

// Pulls buffers of `block` samples until `total` samples were rendered and
// returns the channels one after another.
std::vector<std::vector<float>> PullSamples(GraphRig& rig, int block, long long total)
{
    std::vector<std::vector<float>> channels(static_cast<size_t>(rig.out.getNumChannels()));
    for (long long done = 0; done < total; done += block)
    {
        rig.Pull(block);
        for (int ch = 0; ch < rig.out.getNumChannels(); ++ch)
        {
            const float* data = rig.out.getReadPointer(ch);
            channels[static_cast<size_t>(ch)].insert(channels[static_cast<size_t>(ch)].end(), data, data + block);
        }
    }
    return channels;
}

bool AllZero(const std::vector<float>& samples)
{
    return std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; });
}

//==============================================================================
TEST(Render, TestToneReachesTheHostContinuouslyAtEveryRateAndBlockSize)
{
    for (const double rate : kRates)
    {
        for (const int block : kBlocks)
        {
            std::ostringstream trace;
            trace << rate << " Hz, block " << block;
            SCOPED_TRACE(trace.str());

            GraphRig rig(rate, block);
            auto* tone = rig.AddSource(new ProcessorSource(&rig.engine));
            ASSERT_EQ(rig.Start(), Ok);

            // Transport stopped: silence, still three passes per buffer.
            const auto stopped = PullSamples(rig, block, 3LL * block);
            EXPECT_TRUE(AllZero(stopped[0]) && AllZero(stopped[1]));
            EXPECT_EQ(rig.probe->m_prepares, 3);
            EXPECT_EQ(rig.probe->m_audios, 3);
            EXPECT_EQ(rig.probe->m_finishes, 3);
            rig.probe->Clear();

            // Running through a loop end that splits the third buffer.
            const long long loopEnd = LoopEndFor(block);
            rig.Transport().SetLoopStartTime(Time::Samples(0));
            rig.Transport().SetLoopEndTime(Time::Samples(loopEnd));
            rig.Transport().SetIsLooping(true);
            rig.Transport().Start(false);

            const long long total = std::max<long long>({4LL * block, 2 * loopEnd, 2000});
            const auto running = PullSamples(rig, block, total);
            const int buffers = static_cast<int>(running[0].size()) / block;

            // Three passes for every part.
            EXPECT_EQ(rig.probe->m_prepares, rig.probe->m_audios);
            EXPECT_EQ(rig.probe->m_finishes, rig.probe->m_audios);
            if (block > 1)
            {
                EXPECT_GT(rig.probe->m_audios, buffers) << "the loop end split buffers";
                // The first split: the rest of the loop, then the rest of the buffer.
                const int head = static_cast<int>(loopEnd - 2LL * block);
                int at = -1;
                for (int i = 0; i < std::min(rig.probe->m_audios, ProbeBlock::kCapacity); ++i)
                    if (rig.probe->m_audioLengths[static_cast<size_t>(i)] != block)
                    {
                        at = i;
                        break;
                    }
                ASSERT_GE(at, 0);
                ASSERT_LT(at + 1, ProbeBlock::kCapacity);
                EXPECT_EQ(rig.probe->m_audioLengths[static_cast<size_t>(at)], head);
                EXPECT_EQ(rig.probe->m_audioLengths[static_cast<size_t>(at + 1)], block - head);
            }
            else
            {
                EXPECT_EQ(rig.probe->m_audios, buffers);
            }

            // The signal: the tone computed the way the source computes it,
            // sample for sample on both channels, whatever the parts were.
            const double increment = tone->GetPhaseIncrement();
            EXPECT_DOUBLE_EQ(increment, 440.0 / rate * juce::MathConstants<double>::twoPi);
            double phase = 0.0;
            size_t mismatches = 0;
            float peak = 0.0f;
            float largestStep = 0.0f;
            for (size_t k = 0; k < running[0].size(); ++k)
            {
                const float expected = static_cast<float>(std::sin(phase));
                phase += increment;
                if (running[0][k] != expected || running[1][k] != expected)
                    ++mismatches;
                peak = std::max(peak, std::abs(running[0][k]));
                if (k > 0)
                    largestStep = std::max(largestStep, std::abs(running[0][k] - running[0][k - 1]));
            }
            EXPECT_EQ(mismatches, 0u);
            // Full scale, and no jump between samples (phase continuity, also
            // across buffers and parts).
            EXPECT_GT(peak, 0.999f);
            EXPECT_LE(peak, 1.0f);
            EXPECT_LE(largestStep, static_cast<float>(increment) * 1.0001f);

            // Stopped again: silence.
            rig.Transport().Stop(false);
            const auto after = PullSamples(rig, block, 2LL * block);
            EXPECT_TRUE(AllZero(after[0]) && AllZero(after[1]));
        }
    }
}

TEST(Render, PartsLandAtTheirOffsetsAcrossTheLoopEnd)
{
    for (const double rate : kRates)
    {
        for (const int block : kBlocks)
        {
            std::ostringstream trace;
            trace << rate << " Hz, block " << block;
            SCOPED_TRACE(trace.str());

            GraphRig rig(rate, block);
            rig.AddSource(new TimelineSource(&rig.engine));
            ASSERT_EQ(rig.Start(), Ok);
            const long long loopEnd = LoopEndFor(block);
            rig.Transport().SetLoopStartTime(Time::Samples(0));
            rig.Transport().SetLoopEndTime(Time::Samples(loopEnd));
            rig.Transport().SetIsLooping(true);
            rig.Transport().Start(false);

            const long long total = std::max<long long>({4LL * block, 3 * loopEnd, 1500});
            const auto out = PullSamples(rig, block, total);

            // Where each sample lies on the timeline: a buffer that reaches
            // the loop end plays up to it, then on from the loop start.
            std::vector<float> timeline;
            long long position = 0;
            int wraps = 0;
            while (timeline.size() < out[0].size())
            {
                const bool wrap = position < loopEnd && loopEnd <= position + block;
                const long long head = wrap ? loopEnd - position : block;
                for (long long i = 0; i < head; ++i)
                    timeline.push_back(static_cast<float>(position + i));
                position += head;
                if (wrap)
                {
                    ++wraps;
                    for (long long i = 0; i < block - head; ++i)
                        timeline.push_back(static_cast<float>(i));
                    position = block - head;
                }
            }
            EXPECT_GT(wraps, 1);

            size_t mismatches = 0;
            size_t first = out[0].size();
            for (size_t k = 0; k < out[0].size(); ++k)
            {
                const float expected = timeline[k];
                if (out[0][k] != expected || out[1][k] != expected)
                {
                    ++mismatches;
                    first = std::min(first, k);
                }
            }
            EXPECT_EQ(mismatches, 0u) << "first at sample " << first;
        }
    }
}

TEST(Render, HostBlocksLargerThanAnnouncedAreRenderedInSlices)
{
    // The graph is prepared for 64 samples; the host then sends more.
    GraphRig rig(48000.0, 64);
    auto* tone = rig.AddSource(new ProcessorSource(&rig.engine));
    ASSERT_EQ(rig.Start(), Ok);
    rig.Transport().Start(false);

    std::vector<float> left;
    for (const int n : {1000, 64, 4096, 63, 129})
    {
        rig.Pull(n);
        left.insert(left.end(), rig.out.getReadPointer(0), rig.out.getReadPointer(0) + n);
        EXPECT_EQ(std::vector<float>(rig.out.getReadPointer(1), rig.out.getReadPointer(1) + n),
                  std::vector<float>(rig.out.getReadPointer(0), rig.out.getReadPointer(0) + n));
    }
    for (int i = 0; i < std::min(rig.probe->m_audios, ProbeBlock::kCapacity); ++i)
        EXPECT_LE(rig.probe->m_audioLengths[static_cast<size_t>(i)], 64);
    EXPECT_EQ(rig.probe->m_prepares, rig.probe->m_audios);

    double phase = 0.0;
    size_t mismatches = 0;
    for (const float sample : left)
    {
        if (sample != static_cast<float>(std::sin(phase)))
            ++mismatches;
        phase += tone->GetPhaseIncrement();
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(Render, HostChannelsBeyondThePreparedOnesStaySilent)
{
    // Prepared for one channel; the host buffer has two.
    GraphRig rig(44100.0, 256, 1);
    rig.out.setSize(2, 8192);
    auto* source = rig.AddSource(new TestSource(&rig.engine, 0.5f));
    ASSERT_EQ(rig.Start(), Ok);
    rig.Transport().Start(false);
    rig.Pull(256);
    rig.Pull(512);
    EXPECT_EQ(rig.out.getNumChannels(), 2);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ(rig.out.getSample(0, i), 0.5f) << i;
        ASSERT_EQ(rig.out.getSample(1, i), 0.0f) << i;
    }
    EXPECT_GT(source->m_audioPasses, 0);
}

TEST(Render, SilentPartsThroughThePrivateBufferClearTheirRange)
{
    GraphRig rig(44100.0, 512);
    auto* silent = rig.AddSource(new TestSource(&rig.engine));
    silent->m_silent = true;
    ASSERT_EQ(rig.Start(), Ok);
    rig.Transport().SetLoopStartTime(Time::Samples(0));
    rig.Transport().SetLoopEndTime(Time::Samples(812));
    rig.Transport().SetIsLooping(true);
    rig.Transport().Start(false);

    for (int buffer = 0; buffer < 2; ++buffer)
    {
        // Unlike the plug-in, leave something in the host buffer.
        rig.out.setSize(2, 512, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(rig.out.getWritePointer(ch), 7.0f, 512);
        rig.engine.PullAudioBuffer(rig.in, rig.out);
    }
    // The second buffer was split (300 + 212): both parts were silent.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(rig.out.getSample(ch, i), 0.0f) << ch << ":" << i;
    EXPECT_EQ(rig.probe->m_audios, 3);
}

//==============================================================================
// Solo, mute, solo-safe and silence on the sink: A (0.25) and B (0.5) on the
// track input, C (0.125) on the track input or the metronome input.
struct MixCase
{
    const char* name;
    bool aSolo, aMuted, aSilent;
    bool bSolo, bMuted, bSilent;
    int cPin; // -1: no C
    bool cSoloSafe;
    float expected;
    bool soloFlag;
    bool silentFlag;
};

TEST(Render, SoloMuteAndSilenceFollowTheRules)
{
    const MixCase cases[] = {
        {"nothing soloed", false, false, false, false, false, false, -1, false, 0.75f, false, false},
        {"A soloed", true, false, false, false, false, false, -1, false, 0.25f, true, false},
        {"A and B soloed", true, false, false, true, false, false, -1, false, 0.75f, true, false},
        {"A soloed, C solo-safe on the same pin", true, false, false, false, false, false, 0, true, 0.375f, true,
         false},
        {"A soloed, plain C on the same pin", true, false, false, false, false, false, 0, false, 0.25f, true, false},
        {"A soloed, plain C on the metronome pin", true, false, false, false, false, false, 1, false, 0.375f, true,
         false},
        {"A muted", false, true, false, false, false, false, -1, false, 0.5f, false, false},
        {"A soloed and muted", true, true, false, false, false, false, -1, false, 0.0f, true, false},
        {"A and B muted", false, true, false, false, true, false, -1, false, 0.0f, false, true},
        {"A and B silent", false, false, true, false, false, true, -1, false, 0.0f, false, true},
        {"A silent, B audible", false, false, true, false, false, false, -1, false, 0.5f, false, false},
        {"A and B muted, metronome heard", false, true, false, false, true, false, 1, true, 0.125f, false, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GraphRig rig(48000.0, 256);
        auto* a = rig.AddSource(new TestSource(&rig.engine, 0.25f));
        auto* b = rig.AddSource(new TestSource(&rig.engine, 0.5f));
        a->m_solo = c.aSolo;
        a->m_muted = c.aMuted;
        a->m_silent = c.aSilent;
        b->m_solo = c.bSolo;
        b->m_muted = c.bMuted;
        b->m_silent = c.bSilent;
        if (c.cPin >= 0)
        {
            auto* cSource = rig.AddSource(new TestSource(&rig.engine, 0.125f), c.cPin);
            cSource->m_soloSafe = c.cSoloSafe;
        }
        // A master gain that would show if the silent flag let it act.
        rig.sink->GetMasterGain().setValue(0.5, false);
        ASSERT_EQ(rig.Start(), Ok);
        rig.Transport().Start(false);

        for (int i = 0; i < 3; ++i)
            rig.Pull(256);
        const float expected = c.silentFlag ? c.expected : c.expected * 0.5f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(rig.out.getSample(ch, i), expected) << ch << ":" << i;

        // Flags after the sink's mix in the last audio pass.
        const int flags = rig.probe->m_audioFlags[static_cast<size_t>(rig.probe->m_audios - 1)];
        EXPECT_EQ((flags & RenderSolo) != 0, c.soloFlag);
        EXPECT_EQ((flags & RenderSilent) != 0, c.silentFlag);
    }
}

//==============================================================================
TEST(Render, MasterGainOneIsBitExactZeroIsSilenceAndOthersScaleOnce)
{
    for (const double gain : {1.0, 0.0, 0.5})
    {
        SCOPED_TRACE(gain);
        GraphRig rig(44100.0, 512);
        auto* source = rig.AddSource(new TestSource(&rig.engine));
        source->m_sine = true;
        rig.sink->GetMasterGain().setValue(gain, true);
        ASSERT_EQ(rig.Start(), Ok);
        // A loop end inside the second buffer: whole buffers render in place,
        // the split parts through the private buffer.
        rig.Transport().SetLoopStartTime(Time::Samples(0));
        rig.Transport().SetLoopEndTime(Time::Samples(812));
        rig.Transport().SetIsLooping(true);
        rig.Transport().Start(false);

        const auto out = PullSamples(rig, 512, 4 * 512);
        size_t mismatches = 0;
        for (size_t k = 0; k < out[0].size(); ++k)
        {
            const float expected = source->Expected(static_cast<long long>(k)) * static_cast<float>(gain);
            if (out[0][k] != expected || out[1][k] != expected)
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);
        if (gain == 0.0)
        {
            EXPECT_TRUE(AllZero(out[0]) && AllZero(out[1]));
        }
        EXPECT_GT(rig.probe->m_audios, 4);
    }
}

TEST(Render, EveryPassOfABounceIsMarkedOffline)
{
    GraphRig rig(44100.0, 512);
    rig.AddSource(new TestSource(&rig.engine, 0.5f));
    ASSERT_EQ(rig.Start(), Ok);
    rig.Pull(512);
    EXPECT_EQ(rig.probe->m_allFlags & RenderOffline, 0);
    rig.probe->Clear();

    rig.Transport().SetAudioEnd(Time::Samples(2500));
    TempFolder folder;
    const juce::File file = folder.GetChild("bounce.wav");
    ASSERT_EQ(rig.engine.BounceAudio(file), Ok);
    EXPECT_GE(rig.probe->m_audios, 3);
    EXPECT_EQ(rig.probe->m_prepares, rig.probe->m_audios);
    EXPECT_EQ(rig.probe->m_finishes, rig.probe->m_audios);
    EXPECT_EQ(rig.probe->m_passesWithoutOffline, 0);

    // The mix went into the file.
    std::unique_ptr<juce::AudioFormatReader> reader(rig.engine.GetAudioFormatManager().createReaderFor(file));
    ASSERT_NE(reader, nullptr);
    ASSERT_GE(reader->lengthInSamples, 2500);
    juce::AudioBuffer<float> read(2, 2500);
    reader->read(&read, 0, 2500, 0, true, true);
    EXPECT_NEAR(read.getSample(0, 0), 0.5f, 1e-3f);
    EXPECT_NEAR(read.getSample(1, 2499), 0.5f, 1e-3f);

    // Back to the host afterwards: no offline mark.
    rig.probe->Clear();
    rig.Pull(512);
    EXPECT_EQ(rig.probe->m_allFlags & RenderOffline, 0);
    EXPECT_GT(rig.probe->m_audios, 0);
}

TEST(Render, MasterGainChangesReachTheAudioAtTheNextBuffer)
{
    GraphRig rig(44100.0, 128);
    rig.AddSource(new TestSource(&rig.engine, 0.5f));
    ASSERT_EQ(rig.Start(), Ok);
    rig.Transport().Start(false);
    rig.Pull(128);
    EXPECT_EQ(rig.out.getSample(0, 0), 0.5f);
    rig.sink->GetMasterGain().setValue(0.25, true);
    rig.Pull(128);
    EXPECT_EQ(rig.out.getSample(0, 0), 0.125f);
    EXPECT_EQ(rig.out.getSample(1, 127), 0.125f);
}
} // namespace
