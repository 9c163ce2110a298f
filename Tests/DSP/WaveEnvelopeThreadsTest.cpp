#include "DSP/WaveEnvelope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The recorder feeds the live envelope on the audio thread while the views
// copy it on the message thread. The feeding side takes no lock, so it can
// never wait for the reader; every copy the reader gets is a run of
// consecutive points that ends with a point at least as new as the newest
// one published before the copy began. (The feeder here runs thousands of
// times faster than a recorder, which makes slots overwritten during a copy
// common.)
TEST(WaveEnvelopeThreadsTest, ReadersGetConsecutivePointsWhileTheAudioThreadFeeds)
{
    td::WaveEnvelope envelope;
    envelope.SetSampleRate(100.0); // one sample per point: every sample is a point

    constexpr int kBlock = 64;
    constexpr int kBlocks = 3000;
    constexpr float kStep = 1.0f / 1048576.0f; // point k has the value (k + 1) * kStep, exact in float
    std::atomic<bool> done {false};
    std::atomic<int> published {0};

    std::thread audio([&] {
        juce::AudioBuffer<float> block(2, kBlock);
        for (int b = 0; b < kBlocks; ++b)
        {
            for (int i = 0; i < kBlock; ++i)
            {
                const float value = static_cast<float>(b * kBlock + i + 1) * kStep;
                block.setSample(0, i, value);
                block.setSample(1, i, -value * 0.5f);
            }
            envelope.readBuffer(block, 0);
            published.store((b + 1) * kBlock, std::memory_order_release);
            if (b % 16 == 0)
                std::this_thread::yield();
        }
        done.store(true);
    });

    std::string failure;
    int copies = 0;
    int fullCopies = 0;
    int emptyCopies = 0;
    int lastNewest = 0;
    std::vector<float> points;
    while (failure.empty() && (!done.load() || copies < 10))
    {
        const int before = published.load(std::memory_order_acquire);
        points.assign(copies % 2 == 0 ? 2000 : 2500, -1.0f);
        envelope.getEnvelope(points);
        const int after = published.load(std::memory_order_acquire);
        ++copies;

        std::ostringstream problem;
        size_t first = 0;
        while (first < points.size() && points[first] == -1.0f)
            ++first;
        if (first == points.size())
        {
            // A reader that keeps losing the race to the writer gives up
            // after a bounded number of tries and hands back nothing rather
            // than torn points; that is allowed, wrong points are not.
            if (before != 0)
                ++emptyCopies;
        }
        else
        {
            for (size_t i = first + 1; i < points.size() && problem.str().empty(); ++i)
                if (points[i] != points[i - 1] + kStep)
                    problem << "copy " << copies << ": entry " << i << " is " << points[i] / kStep << " after "
                            << points[i - 1] / kStep;
            const int newest = static_cast<int>(points.back() / kStep);
            const int count = static_cast<int>(points.size() - first);
            if (newest < before || newest < lastNewest || newest > after + kBlock)
                problem << "copy " << copies << ": newest point " << newest << " outside " << before << " ... " << after;
            if (count > std::min(newest, 2000))
                problem << "copy " << copies << ": " << count << " points, newest " << newest;
            if (count == std::min(newest, 2000))
                ++fullCopies;
            lastNewest = newest;
        }
        failure = problem.str();
    }
    audio.join();
    EXPECT_EQ(failure, "");
    EXPECT_GT(fullCopies, 0);
    EXPECT_LT(emptyCopies, copies);
    EXPECT_EQ(envelope.GetNumLivePoints(), 2000);
    std::vector<float> last(1);
    envelope.getEnvelope(last);
    EXPECT_EQ(last[0], static_cast<float>(kBlock * kBlocks) * kStep);
}
