#include "Engine/Mp3Writer.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kFrameSamples = 1152; // one MPEG-1 layer III frame

juce::AudioBuffer<float> Sines(const std::vector<double>& frequencies, int numSamples, double sampleRate,
                               float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer(int(frequencies.size()), numSamples);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(c, i, amplitude * float(std::sin(2.0 * kPi * frequencies[size_t(c)] * i / sampleRate)));
    return buffer;
}

// Encodes the buffer (nothing when it has no samples) into memory through the
// format's writer; the writer is deleted before returning.
juce::MemoryBlock Encode(const juce::AudioBuffer<float>& buffer, unsigned int numChannels, double sampleRate,
                         int qualityIndex)
{
    juce::MemoryBlock encoded;
    td::LinkedLameEncoderFormat format;
    auto* stream = new juce::MemoryOutputStream(encoded, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream, sampleRate, numChannels, 16, {}, qualityIndex));
    if (writer == nullptr)
    {
        delete stream;
        ADD_FAILURE() << "no writer";
        return {};
    }
    if (buffer.getNumSamples() > 0)
    {
        EXPECT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()));
    }
    writer.reset();
    return encoded;
}

struct Decoded
{
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::AudioBuffer<float> audio;
};

Decoded Decode(const juce::MemoryBlock& encoded)
{
    Decoded result;
    juce::MP3AudioFormat mp3;
    std::unique_ptr<juce::AudioFormatReader> reader(
        mp3.createReaderFor(new juce::MemoryInputStream(encoded, false), true));
    if (reader == nullptr)
        return result;
    result.numChannels = int(reader->numChannels);
    result.sampleRate = reader->sampleRate;
    result.audio.setSize(result.numChannels, int(reader->lengthInSamples));
    reader->read(&result.audio, 0, int(reader->lengthInSamples), 0, true, true);
    return result;
}

// Frequency from the positive-going zero crossings (linearly interpolated)
// between two sample positions.
double MeasureFrequency(const float* x, int from, int to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * sampleRate / (last - first);
}

double Rms(const float* x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / std::max(1, to - from));
}

// The first and one past the last sample louder than the threshold.
std::pair<int, int> AudibleSpan(const float* x, int n, float threshold)
{
    int first = -1, last = -1;
    for (int i = 0; i < n; ++i)
        if (std::abs(x[i]) > threshold)
        {
            if (first < 0)
                first = i;
            last = i;
        }
    return { first, last + 1 };
}

bool StartsWithFrameSync(const juce::MemoryBlock& block)
{
    if (block.getSize() < 4)
        return false;
    const auto* b = static_cast<const unsigned char*>(block.getData());
    return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0;
}

// An output stream that refuses every write.
class RefusingStream : public juce::OutputStream
{
public:
    void flush() override {}
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return 0; }
    bool write(const void*, size_t) override { return false; }
};
} // namespace

TEST(Mp3Writer, FormatDescription)
{
    td::LinkedLameEncoderFormat format;
    EXPECT_EQ(format.getFormatName(), "MP3 file");
    EXPECT_EQ(format.getFileExtensions(), juce::StringArray { ".mp3" });
    EXPECT_FALSE(format.canHandleFile(juce::File("/tmp/x.mp3")));
    EXPECT_EQ(format.getPossibleSampleRates(), (juce::Array<int> { 32000, 44100, 48000 }));
    EXPECT_EQ(format.getPossibleBitDepths(), juce::Array<int> { 16 });
    EXPECT_TRUE(format.canDoMono());
    EXPECT_TRUE(format.canDoStereo());
    EXPECT_TRUE(format.isCompressed());

    // Write-only: no reader, and the stream is deleted when asked (the leak
    // checker would see it otherwise) or left to the caller.
    EXPECT_EQ(format.createReaderFor(new juce::MemoryInputStream("abc", 3, true), true), nullptr);
    juce::MemoryInputStream kept("abc", 3, true);
    EXPECT_EQ(format.createReaderFor(&kept, false), nullptr);
    EXPECT_EQ(kept.readByte(), 'a');
}

// The 24 options, and what each index sets the encoder to.
TEST(Mp3Writer, QualityOptionTable)
{
    td::LinkedLameEncoderFormat format;
    const juce::StringArray expected { "VBR quality 0 (best)", "VBR quality 1", "VBR quality 2", "VBR quality 3",
                                       "VBR quality 4 (normal)", "VBR quality 5", "VBR quality 6", "VBR quality 7",
                                       "VBR quality 8", "VBR quality 9 (smallest)", "32 Kb/s CBR", "40 Kb/s CBR",
                                       "48 Kb/s CBR", "56 Kb/s CBR", "64 Kb/s CBR", "80 Kb/s CBR", "96 Kb/s CBR",
                                       "112 Kb/s CBR", "128 Kb/s CBR", "160 Kb/s CBR", "192 Kb/s CBR",
                                       "224 Kb/s CBR", "256 Kb/s CBR", "320 Kb/s CBR" };
    EXPECT_EQ(format.getQualityOptions(), expected);

    struct Row
    {
        int index;
        int vbrQuality;
        int bitRate;
    };
    const Row rows[] = { { 0, 0, 0 },    { 4, 4, 0 },     { 6, 6, 0 },    { 9, 9, 0 },   { 10, 4, 32 },
                         { 16, 4, 96 },  { 18, 4, 128 },  { 23, 4, 320 }, { -1, 4, 0 },  { 24, 4, 0 } };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.index);
        int vbr = -1, rate = -1;
        td::LinkedLameEncoderFormat::GetEncoderSettings(row.index, vbr, rate);
        EXPECT_EQ(vbr, row.vbrQuality);
        EXPECT_EQ(rate, row.bitRate);

        juce::MemoryBlock block;
        auto* stream = new juce::MemoryOutputStream(block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream, 44100.0, 2, 16, {}, row.index));
        ASSERT_NE(writer, nullptr);
        auto* mp3 = dynamic_cast<td::LinkedLameEncoderFormat::Writer*>(writer.get());
        ASSERT_NE(mp3, nullptr);
        EXPECT_EQ(mp3->GetVBRQuality(), row.vbrQuality);
        EXPECT_EQ(mp3->GetBitRate(), row.bitRate);
        EXPECT_EQ(writer->getFormatName(), "MP3 file");
    }
}

// The constant bit rate of an option reaches the encoder: two seconds of
// audio take the option's rate in bytes (the encoder's own default, 128 kb/s,
// when the option is a VBR quality).
TEST(Mp3Writer, ConstantBitRateDeterminesTheSize)
{
    constexpr double kSeconds = 2.0;
    const auto audio = Sines({ 440.0, 660.0 }, int(kSeconds * 44100), 44100.0);
    const struct
    {
        int index;
        int kbps;
    } rows[] = { { 10, 32 }, { 16, 96 }, { 23, 320 }, { 6, 128 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.index);
        const juce::MemoryBlock encoded = Encode(audio, 2, 44100.0, row.index);
        const double expectedBytes = row.kbps * 1000.0 / 8.0 * kSeconds;
        EXPECT_NEAR(double(encoded.getSize()), expectedBytes, 0.1 * expectedBytes);
    }
}

// Mono and stereo sines come back with the encoder's delay in front, the
// right length and their own frequency on each channel.
TEST(Mp3Writer, SineRoundTrip)
{
    constexpr double kRate = 44100.0;
    constexpr int kLength = 44100 + 1000;
    const struct
    {
        const char* name;
        std::vector<double> frequencies;
    } cases[] = { { "mono", { 1000.0 } }, { "stereo", { 440.0, 1500.0 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const unsigned int channels = unsigned(c.frequencies.size());
        const auto input = Sines(c.frequencies, kLength, kRate);
        const juce::MemoryBlock encoded = Encode(input, channels, kRate, 6);
        EXPECT_TRUE(StartsWithFrameSync(encoded)); // the header frame is in place

        const Decoded decoded = Decode(encoded);
        ASSERT_EQ(decoded.numChannels, int(channels));
        EXPECT_EQ(decoded.sampleRate, kRate);
        const int n = decoded.audio.getNumSamples();

        // Encoder delay and padding add less than three frames in total.
        EXPECT_GE(n, kLength);
        EXPECT_LT(n, kLength + 3 * kFrameSamples);

        for (int ch = 0; ch < int(channels); ++ch)
        {
            SCOPED_TRACE(ch);
            const float* x = decoded.audio.getReadPointer(ch);
            const auto span = AudibleSpan(x, n, 0.05f);
            // The sine starts after the encoder delay (under two frames) and
            // lasts as long as it went in.
            EXPECT_GE(span.first, 0);
            EXPECT_LT(span.first, 2 * kFrameSamples);
            EXPECT_NEAR(span.second - span.first, kLength, 100);

            const int from = span.first + 2000, to = span.second - 2000;
            EXPECT_NEAR(MeasureFrequency(x, from, to, kRate), c.frequencies[size_t(ch)],
                        0.002 * c.frequencies[size_t(ch)]);
            EXPECT_NEAR(Rms(x, from, to), 0.5 / std::sqrt(2.0), 0.02);
        }
    }
}

// A writer fed in one call with more samples than one encoder call takes
// gives the same stream as one fed in small blocks.
TEST(Mp3Writer, LongWritesAreEncodedInSlices)
{
    const int n = 3 * td::LinkedLameEncoderFormat::Writer::kMaxSamplesPerEncode + 123;
    std::vector<int> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        left[size_t(i)] = int(0.4 * 2147483647.0 * std::sin(2.0 * kPi * 700.0 * i / 48000.0));
        right[size_t(i)] = int(0.4 * 2147483647.0 * std::sin(2.0 * kPi * 900.0 * i / 48000.0));
    }

    auto encode = [&](int block) {
        juce::MemoryBlock encoded;
        td::LinkedLameEncoderFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::MemoryOutputStream(encoded, false), 48000.0, 2, 16, {}, 18));
        for (int done = 0; done < n; done += block)
        {
            const int* channels[] = { left.data() + done, right.data() + done };
            EXPECT_TRUE(writer->write(channels, std::min(block, n - done)));
        }
        writer.reset();
        return encoded;
    };

    const juce::MemoryBlock whole = encode(n);
    const juce::MemoryBlock blocks = encode(441);
    EXPECT_GT(whole.getSize(), 5000u); // about half a second at 128 kb/s
    EXPECT_EQ(whole, blocks);
}

// A file with no samples still closes as a valid stream: the encoder's flush
// and the header frame are written, and a decoder opens it as silence.
TEST(Mp3Writer, EmptyFileIsAValidStream)
{
    for (const unsigned int channels : { 1u, 2u })
    {
        SCOPED_TRACE(channels);
        const juce::MemoryBlock encoded = Encode(juce::AudioBuffer<float>(), channels, 44100.0, 6);
        ASSERT_GT(encoded.getSize(), 0u);
        EXPECT_TRUE(StartsWithFrameSync(encoded));

        const Decoded decoded = Decode(encoded);
        ASSERT_EQ(decoded.numChannels, int(channels));
        EXPECT_EQ(decoded.sampleRate, 44100.0);
        EXPECT_LE(decoded.audio.getNumSamples(), 3 * kFrameSamples);
        for (int ch = 0; ch < decoded.numChannels; ++ch)
            EXPECT_LT(decoded.audio.getMagnitude(ch, 0, decoded.audio.getNumSamples()), 1e-3f);
    }

    // Also through a file on disk, as the engine writes it.
    const juce::File file = juce::File::createTempFile(".mp3");
    {
        td::LinkedLameEncoderFormat format;
        auto stream = file.createOutputStream();
        ASSERT_NE(stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream.get(), 48000.0, 2, 16, {}, 6));
        ASSERT_NE(writer, nullptr);
        stream.release();
    }
    juce::MemoryBlock onDisk;
    ASSERT_TRUE(file.loadFileAsData(onDisk));
    EXPECT_TRUE(StartsWithFrameSync(onDisk));
    EXPECT_EQ(Decode(onDisk).numChannels, 2);
    file.deleteFile();
}

// More than two channels (or none) cannot be encoded: no writer, and the
// stream stays with the caller, who can still use and delete it.
TEST(Mp3Writer, RefusesUnsupportedChannelCounts)
{
    td::LinkedLameEncoderFormat format;
    for (const unsigned int channels : { 0u, 3u, 6u })
    {
        SCOPED_TRACE(channels);
        auto stream = std::make_unique<juce::MemoryOutputStream>();
        EXPECT_EQ(format.createWriterFor(stream.get(), 44100.0, channels, 16, {}, 6), nullptr);
        EXPECT_TRUE(stream->writeByte('x'));
        EXPECT_EQ(stream->getDataSize(), 1u);
    }
    EXPECT_EQ(format.createWriterFor(nullptr, 44100.0, 2, 16, {}, 6), nullptr);

    // The channel-layout overload refuses them too.
    auto stream = std::make_unique<juce::MemoryOutputStream>();
    EXPECT_EQ(format.createWriterFor(stream.get(), 44100.0, juce::AudioChannelSet::create5point1(), 16, {}, 6), nullptr);
}

// Settings the encoder refuses (here a sample rate below 1 Hz, which it would
// otherwise replace by 44100 Hz) give no writer either, and leave the stream
// with the caller.
TEST(Mp3Writer, EncoderRefusingItsSettingsGivesNoWriter)
{
    td::LinkedLameEncoderFormat format;
    for (const double rate : { 0.0, -44100.0 })
    {
        SCOPED_TRACE(rate);
        auto stream = std::make_unique<juce::MemoryOutputStream>();
        EXPECT_EQ(format.createWriterFor(stream.get(), rate, 2, 16, {}, 6), nullptr);
        EXPECT_TRUE(stream->writeByte('x'));
        EXPECT_EQ(stream->getDataSize(), 1u);
    }
}

// A stream that refuses the encoded bytes makes the write fail.
TEST(Mp3Writer, StreamRefusingBytesFailsTheWrite)
{
    td::LinkedLameEncoderFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(new RefusingStream(), 44100.0, 1, 16, {}, 18));
    ASSERT_NE(writer, nullptr);
    const auto audio = Sines({ 1000.0 }, 44100, 44100.0);
    EXPECT_FALSE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}
