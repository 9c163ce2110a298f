#include "DSP/ResamplingFileReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Value of every frame: (frame + 1) / 65536 on channel 0, its negative on
// channel 1, and (frame + 1) / 32768 on further channels, so that a value
// tells the frame it came from. Exact in single precision up to 2^24 frames.
constexpr double kScale = 1.0 / 65536.0;

double RampValue(int channel, double frame)
{
    const double v = (frame + 1.0) * kScale;
    return channel == 0 ? v : channel == 1 ? -v : 2.0 * v;
}

// A file that holds the ramp above, or a constant, and counts what it is
// asked for.
class SyntheticReader : public juce::AudioFormatReader
{
public:
    SyntheticReader(double rate, juce::int64 length, int channels, float constant = 0.0f)
        : juce::AudioFormatReader(nullptr, "Synthetic"), m_constant(constant)
    {
        sampleRate = rate;
        lengthInSamples = length;
        numChannels = static_cast<unsigned>(channels);
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples(int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        ++m_calls;
        m_framesRead += count;
        for (int c = 0; c < numDest; ++c)
        {
            if (dest[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*>(dest[c]) + offset;
            for (int i = 0; i < count; ++i)
            {
                const juce::int64 frame = start + i;
                out[i] = frame < lengthInSamples
                             ? (m_constant != 0.0f ? m_constant : static_cast<float>(RampValue(c, static_cast<double>(frame))))
                             : 0.0f;
            }
        }
        return true;
    }

    juce::int64 m_framesRead = 0;
    int m_calls = 0;

private:
    float m_constant;
};

std::shared_ptr<SyntheticReader> MakeRamp(double rate, juce::int64 length = 1 << 20, int channels = 2)
{
    return std::make_shared<SyntheticReader>(rate, length, channels);
}

// Reads `count` frames from `start` into a fresh stereo buffer.
juce::AudioBuffer<float> ReadFrames(td::ResamplingFileReader& reader, double rate, long long start, int count, int channels = 2,
                                    td::Result expected = td::Ok)
{
    juce::AudioBuffer<float> buffer(channels, count);
    buffer.clear();
    EXPECT_EQ(reader.Read(rate, start, count, 0, buffer), expected);
    return buffer;
}

// Converted frame j of a stream that starts at file frame `first` sits at
// file position first + j x ratio; a symmetric kernel of unit sum keeps a
// ramp a ramp. Frames within `skip` of the start still see the silence
// before the stream and are not checked.
void ExpectRamp(const juce::AudioBuffer<float>& buffer, double first, double ratio, int skip, double toleranceFrames, int end = -1)
{
    if (end < 0)
        end = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int j = skip; j < end; ++j)
        {
            const double expected = RampValue(c, first + j * ratio);
            ASSERT_NEAR(buffer.getSample(c, j), expected, toleranceFrames * kScale * (c >= 2 ? 2.0 : 1.0))
                << "channel " << c << " frame " << j;
        }
}
} // namespace

TEST(ResamplingReaderTest, RatesWithinOnePercentAreReadDirectly)
{
    struct Case
    {
        double rate;
        bool direct;
    };
    for (const Case c : {Case {44100.0, true}, Case {44000.0, true}, Case {44540.0, true}, Case {43600.0, false}, Case {48000.0, false}})
    {
        SCOPED_TRACE("read at " + std::to_string(c.rate));
        auto file = MakeRamp(44100.0);
        td::ResamplingFileReader reader(file);
        const auto buffer = ReadFrames(reader, c.rate, 1000, 500);
        EXPECT_EQ(reader.ReadsDirectly(), c.direct);
        EXPECT_DOUBLE_EQ(reader.GetRatio(), 44100.0 / c.rate);
        if (c.direct)
        {
            // Frame for frame.
            for (int j = 0; j < 500; ++j)
            {
                ASSERT_EQ(buffer.getSample(0, j), static_cast<float>(RampValue(0, 1000 + j)));
                ASSERT_EQ(buffer.getSample(1, j), static_cast<float>(RampValue(1, 1000 + j)));
            }
        }
        else
        {
            const double first = static_cast<double>(static_cast<long long>(1000 * reader.GetRatio() + 0.5));
            ExpectRamp(buffer, first, reader.GetRatio(), 16, 0.05);
        }
    }
}

TEST(ResamplingReaderTest, ConvertedReadFollowsTheFileForEveryRatePair)
{
    const double pairs[][2] = {{44100, 48000}, {48000, 44100}, {96000, 48000}, {22050, 44100}, {8000, 44100}, {192000, 48000}};
    for (const auto& pair : pairs)
    {
        SCOPED_TRACE(std::to_string(pair[0]) + " read at " + std::to_string(pair[1]));
        auto file = MakeRamp(pair[0]);
        td::ResamplingFileReader reader(file);
        const auto buffer = ReadFrames(reader, pair[1], 2000, 3000);
        const double ratio = pair[0] / pair[1];
        const double first = static_cast<double>(static_cast<long long>(2000 * ratio + 0.5));
        // The kernel reaches half the taps of file frames on either side.
        const int skip = static_cast<int>(std::ceil((reader.GetConverter().GetTaps() + 4) / std::min(1.0, ratio)));
        // The gain of every phase is 1 to within 4e-5 (integer downsampling
        // loses the kernel's outermost tails: 0.9976 to 0.9954), which shows
        // on a ramp that has climbed to a few thousand frames.
        const double end = first + 3000 * ratio;
        const double tolerance = reader.GetConverter().GetPhases() == 1 ? 0.006 * end : 0.05 + 4e-5 * end;
        ExpectRamp(buffer, first, ratio, skip, tolerance);
    }
}

TEST(ResamplingReaderTest, AdjacentReadsContinueTheStream)
{
    auto wholeFile = MakeRamp(44100.0);
    td::ResamplingFileReader whole(wholeFile);
    const auto reference = ReadFrames(whole, 48000.0, 0, 1323);

    // The next read starts where the previous one ended, or one frame
    // before or after it: the stream goes on either way.
    for (const long long secondStart : {441LL, 440LL, 442LL})
    {
        SCOPED_TRACE("second read at " + std::to_string(secondStart));
        auto file = MakeRamp(44100.0);
        td::ResamplingFileReader reader(file);
        const auto first = ReadFrames(reader, 48000.0, 0, 441);
        const auto second = ReadFrames(reader, 48000.0, secondStart, 441);
        const auto third = ReadFrames(reader, 48000.0, secondStart + 441, 441);
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 441; ++j)
            {
                ASSERT_EQ(first.getSample(c, j), reference.getSample(c, j));
                ASSERT_EQ(second.getSample(c, j), reference.getSample(c, 441 + j)) << j;
                ASSERT_EQ(third.getSample(c, j), reference.getSample(c, 882 + j)) << j;
            }
        EXPECT_EQ(reader.GetExpectedNextStart(), secondStart + 882);
    }
}

TEST(ResamplingReaderTest, AJumpResetsTheConverterAtTheMatchingFileFrame)
{
    auto file = MakeRamp(44100.0);
    td::ResamplingFileReader reader(file);
    ReadFrames(reader, 48000.0, 0, 441);
    const auto jumped = ReadFrames(reader, 48000.0, 1000, 441);
    // The file restarts at frame 1000 x 44100 / 48000 + 0.5, truncated: 919.
    const double first = static_cast<double>(static_cast<long long>(1000 * (44100.0 / 48000.0) + 0.5));
    EXPECT_EQ(first, 919.0);
    const int taps = reader.GetConverter().GetTaps();
    ExpectRamp(jumped, first, 44100.0 / 48000.0, taps, 0.05);

    // Once the frames from before the jump have left the filter the stream
    // equals that of a reader that started there.
    auto freshFile = MakeRamp(44100.0);
    td::ResamplingFileReader fresh(freshFile);
    const auto reference = ReadFrames(fresh, 48000.0, 1000, 441);
    for (int c = 0; c < 2; ++c)
        for (int j = taps; j < 441; ++j)
            ASSERT_EQ(jumped.getSample(c, j), reference.getSample(c, j)) << j;
}

TEST(ResamplingReaderTest, TheFirstReadStartsAfreshWhereverItStarts)
{
    // A first read at frame 1 (within one frame of 0) must still start the
    // file at the frame that matches it, not continue from frame 0.
    for (const long long start : {0LL, 1LL, 2LL, 700LL})
    {
        SCOPED_TRACE("first read at " + std::to_string(start));
        auto file = MakeRamp(44100.0);
        td::ResamplingFileReader reader(file);
        const auto buffer = ReadFrames(reader, 48000.0, start, 400);
        const double first = static_cast<double>(static_cast<long long>(start * (44100.0 / 48000.0) + 0.5));
        ExpectRamp(buffer, first, 44100.0 / 48000.0, 20, 0.05);
    }
}

TEST(ResamplingReaderTest, LeftoverFramesServeTheNextReadWithoutReadingTheFile)
{
    auto file = MakeRamp(48000.0);
    td::ResamplingFileReader reader(file);
    auto referenceFile = MakeRamp(48000.0);
    td::ResamplingFileReader whole(referenceFile);
    const auto reference = ReadFrames(whole, 44100.0, 0, 4000);

    // Find a read that leaves at least 5 converted frames over.
    long long position = 0;
    int left = 0;
    for (int count = 1; count < 400 && left < 5; ++count)
    {
        const auto buffer = ReadFrames(reader, 44100.0, position, count);
        for (int j = 0; j < count; ++j)
            ASSERT_EQ(buffer.getSample(0, j), reference.getSample(0, static_cast<int>(position) + j));
        position += count;
        left = reader.GetLeftoverFrames();
    }
    ASSERT_GE(left, 5);

    const auto readsBefore = file->m_calls;
    const auto sourceBefore = reader.GetSourcePosition();
    const auto five = ReadFrames(reader, 44100.0, position, 5);
    EXPECT_EQ(file->m_calls, readsBefore); // served from the leftover frames
    EXPECT_EQ(reader.GetSourcePosition(), sourceBefore);
    EXPECT_EQ(reader.GetLeftoverFrames(), left - 5);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 5; ++j)
            ASSERT_EQ(five.getSample(c, j), reference.getSample(c, static_cast<int>(position) + j));
    position += 5;

    // The rest of the leftover frames come first in the next read, then the
    // stream goes on.
    const auto next = ReadFrames(reader, 44100.0, position, 100);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 100; ++j)
            ASSERT_EQ(next.getSample(c, j), reference.getSample(c, static_cast<int>(position) + j));
}

TEST(ResamplingReaderTest, FramesPastTheEndAreSilence)
{
    auto file = MakeRamp(44100.0, 1000);
    td::ResamplingFileReader reader(file);

    // Direct: the file's last frame, then zeros.
    const auto direct = ReadFrames(reader, 44100.0, 900, 200);
    for (int j = 0; j < 200; ++j)
        ASSERT_EQ(direct.getSample(0, j), j < 100 ? static_cast<float>(RampValue(0, 900 + j)) : 0.0f) << j;

    // Converted: 1000 file frames are 1088 frames at 48000 Hz; beyond them
    // (and the kernel's reach) everything is exactly zero.
    const auto across = ReadFrames(reader, 48000.0, 1000, 300);
    const int taps = reader.GetConverter().GetTaps();
    ExpectRamp(across, 919.0, 44100.0 / 48000.0, taps, 0.05, 88 - taps);
    for (int j = 0; j < 300; ++j)
    {
        if (1000 + j < 1089 - taps)
        {
            ASSERT_GT(across.getSample(0, j), 0.0f) << j;
        }
        if (1000 + j > 1089 + taps)
        {
            ASSERT_EQ(across.getSample(0, j), 0.0f) << j;
        }
    }
    const auto beyond = ReadFrames(reader, 48000.0, 1300, 500);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 500; ++j)
            ASSERT_EQ(beyond.getSample(c, j), 0.0f) << j;
}

TEST(ResamplingReaderTest, RebindingDeliversNothingOfThePreviousFile)
{
    auto first = std::make_shared<SyntheticReader>(44100.0, 1 << 20, 2, 1.0f);
    auto second = std::make_shared<SyntheticReader>(44100.0, 1 << 20, 2, -0.25f);
    td::ResamplingFileReader reader(first);
    long long position = 0;
    for (int count = 1; count < 400 && reader.GetLeftoverFrames() == 0; ++count)
    {
        ReadFrames(reader, 48000.0, position, count);
        position += count;
    }
    ASSERT_GT(reader.GetLeftoverFrames(), 0);

    reader.SetReader(second);
    EXPECT_EQ(reader.GetLeftoverFrames(), 0);
    EXPECT_EQ(reader.GetFileReader(), second);
    // The read continues the position, but the stream starts afresh in the
    // new file: nothing of the first file's +1.0 reaches the output.
    const auto buffer = ReadFrames(reader, 48000.0, position, 200);
    const int taps = reader.GetConverter().GetTaps();
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 200; ++j)
        {
            ASSERT_LT(buffer.getSample(c, j), 0.05f) << j;
            if (j >= taps)
            {
                ASSERT_NEAR(buffer.getSample(c, j), -0.25f, 1e-5) << j;
            }
        }
}

TEST(ResamplingReaderTest, ChannelLayouts)
{
    // A three-channel file cannot be converted into three channels: the
    // request is silence (and the read ends) instead of a read that never
    // produces anything.
    {
        auto file = MakeRamp(44100.0, 1 << 20, 3);
        td::ResamplingFileReader reader(file);
        juce::AudioBuffer<float> buffer(3, 600);
        for (int c = 0; c < 3; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.7f, 600);
        EXPECT_EQ(reader.Read(48000.0, 0, 400, 100, buffer), td::Failed);
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 600; ++j)
                ASSERT_EQ(buffer.getSample(c, j), j >= 100 && j < 500 ? 0.0f : 0.7f) << c << " " << j;
        // Read directly it has all three channels.
        EXPECT_EQ(reader.Read(44100.0, 0, 400, 100, buffer), td::Ok);
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(buffer.getSample(c, 100 + 10), static_cast<float>(RampValue(c, 10)));
        // Into two channels its first two are converted.
        const auto stereo = ReadFrames(reader, 48000.0, 0, 400);
        ExpectRamp(stereo, 0.0, 44100.0 / 48000.0, 20, 0.05);
    }
    // A mono file converted into two channels is heard on both.
    {
        auto file = MakeRamp(44100.0, 1 << 20, 1);
        td::ResamplingFileReader reader(file);
        auto stereo = ReadFrames(reader, 48000.0, 0, 400);
        for (int j = 0; j < 400; ++j)
            ASSERT_EQ(stereo.getSample(1, j), stereo.getSample(0, j));
        const juce::AudioBuffer<float> left(stereo.getArrayOfWritePointers(), 1, 400);
        ExpectRamp(left, 0.0, 44100.0 / 48000.0, 20, 0.05);
    }
}

TEST(ResamplingReaderTest, NoFileOrBadArguments)
{
    td::ResamplingFileReader reader;
    EXPECT_EQ(reader.GetFileReader(), nullptr);
    juce::AudioBuffer<float> buffer(2, 100);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.5f, 100);
    EXPECT_EQ(reader.Read(48000.0, 0, 50, 10, buffer), td::NotFound);
    EXPECT_EQ(buffer.getSample(0, 10), 0.0f);
    EXPECT_EQ(buffer.getSample(0, 60), 0.5f);

    auto file = MakeRamp(44100.0);
    reader.SetReader(file);
    EXPECT_EQ(reader.SetSampleRate(0.0, 2), td::InvalidArgument);
    EXPECT_EQ(reader.SetSampleRate(48000.0, 0), td::InvalidArgument);
    EXPECT_EQ(reader.Read(-1.0, 0, 50, 0, buffer), td::InvalidArgument);
    // A request longer than the buffer is cut at its end.
    EXPECT_EQ(reader.Read(48000.0, 0, 500, 90, buffer), td::Ok);
    EXPECT_EQ(reader.GetExpectedNextStart(), 10);
}
