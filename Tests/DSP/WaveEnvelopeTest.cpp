/*
 * Tests the waveform envelope in two forms: a peak cache built from an audio file and written
 * beside it as a one-channel 16-bit WAV at 100 points per second, and live points fed block by
 * block from recorded buffers. The helpers write test audio with JUCE, recompute the expected
 * points and assemble the expected cache byte by byte, so each written cache can be compared
 * exactly. The cache tests check when a cache is reused, rebuilt or left alone and that no stray
 * files remain. The live tests check absolute peaks, the 2000-point limit and how points fill a
 * caller's vector.
 */
#include "DSP/WaveEnvelope.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

using Signal = std::function<float(int channel, int frame)>;

// A test signal whose points differ: a sine whose amplitude grows point by
// point, values above 0.5 (where the 16-bit conversion rounds down), a
// point of negative samples only, and a silent point.
float TestSignal(int channel, int frame)
{
    // Each 441 frames form one point at 44.1 kHz, so point 3 covers frames 1323 to 1763.
    const int point = frame / 441;
    // Point 3 is negative throughout: channel 0 steps from -0.2 down to -0.8 with frame % 7 and
    // channel 1 stays at -0.5, so its highest value is still below zero.
    if (point == 3)
        return channel == 0 ? -0.2f - 0.1f * static_cast<float>(frame % 7) : -0.5f;
    if (point == 7)
        return 0.0f;
    // The amplitude rises from 1/11.5 at point 0 to 10/11.5, about 0.87, at point 9, so the later
    // points pass the 0.5 level where the 16-bit rounding shows.
    const double amplitude = (point + 1) / 11.5;
    const double phase = 2.0 * kPi * frame * 0.0137;
    return static_cast<float>(channel == 0 ? amplitude * std::sin(phase) : 0.8 * amplitude * std::cos(phase * 1.3));
}

// Writes a 32-bit float WAV file of `frames` frames of `signal`.
void WriteAudioFile(const juce::File& file, int frames, double rate = 44100.0, int channels = 2, const Signal& signal = TestSignal)
{
    // Deleting first makes the WAV start in a new, empty file.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    ASSERT_TRUE(stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), 32, juce::StringPairArray(), 0));
    ASSERT_NE(writer, nullptr);
    // The writer took ownership of the stream when it was created, so the unique_ptr gives it up
    // to avoid deleting it twice.
    stream.release();
    juce::AudioBuffer<float> buffer(channels, std::max(frames, 1));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, signal(c, i));
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, frames));
}

std::unique_ptr<juce::AudioFormatReader> OpenAudio(const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The reader owns the input stream and deletes it if opening fails; in that case null is
    // returned, which the tests check.
    return std::unique_ptr<juce::AudioFormatReader>(wav.createReaderFor(new juce::FileInputStream(file), true));
}

// The 16-bit value the WAV writer stores for a float: scaled to 32 bits
// (1.0 full scale, rounded half to even), then its upper 16 bits.
std::int16_t Stored16(float value)
{
    const double v = value;
    int scaled;
    if (v <= -1.0)
        scaled = INT_MIN;
    else if (v >= 1.0)
        scaled = INT_MAX;
    else
        scaled = static_cast<int>(std::nearbyint(2147483647.0 * v));
    // The arithmetic shift keeps the sign, so -1.0 gives INT_MIN >> 16 = -32768 and 1.0 gives
    // 32767.
    return static_cast<std::int16_t>(scaled >> 16);
}

// Point k: the highest sample value of either channel over frames
// 441k ... 441k + 440 (those that exist).
std::vector<float> ExpectedPoints(int frames, int samplesPerPoint = 441, const Signal& signal = TestSignal, int channels = 2)
{
    std::vector<float> points;
    for (int start = 0; start < frames; start += samplesPerPoint)
    {
        // -2.0 lies below any sample, so the first sample always replaces it and an all-negative
        // point keeps its negative peak instead of becoming 0.
        float high = -2.0f;
        // The last point covers only the frames that exist: for 4411 frames the eleventh point is
        // frame 4410 alone.
        for (int i = start; i < std::min(frames, start + samplesPerPoint); ++i)
            for (int c = 0; c < 2; ++c)
                high = std::max(high, signal(std::min(c, channels - 1), i));
        points.push_back(high);
    }
    return points;
}

// Appends the low `bytes` bytes of value, least significant first: PutLE(out, 200, 4) appends C8
// 00 00 00.
void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Appends exactly four characters of a chunk tag, without the terminator.
void PutText(std::vector<std::uint8_t>& out, const char* text)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(text[i]));
}

// The peak cache file, laid out field by field.
std::vector<std::uint8_t> ExpectedCacheFile(const std::vector<float>& points)
{
    // For 10 points the file is a 104-byte header plus 20 data bytes, 124 bytes in all.
    const auto n = static_cast<std::uint32_t>(points.size());
    std::vector<std::uint8_t> out;
    PutText(out, "RIFF");
    // The RIFF size counts everything after its own 8 bytes: WAVE (4) + JUNK (8 + 52) + fmt (8 +
    // 16) + data header (8) = 96, plus 2 bytes per point.
    PutLE(out, 96 + 2 * n, 4);
    PutText(out, "WAVE");
    // The 52 zero bytes of JUNK put the fmt fields from byte 72 (channels at 82, rate at 84, byte
    // rate at 88, block align at 92) and the first point at 104; the tests below patch the file at
    // these offsets.
    PutText(out, "JUNK");
    PutLE(out, 52, 4);
    out.insert(out.end(), 52, 0);
    PutText(out, "fmt ");
    PutLE(out, 16, 4);
    PutLE(out, 1, 2);   // integer samples
    PutLE(out, 1, 2);   // one channel
    PutLE(out, 100, 4); // points per second
    PutLE(out, 200, 4); // bytes per second
    PutLE(out, 2, 2);   // bytes per frame
    PutLE(out, 16, 2);  // bits per sample
    PutText(out, "data");
    PutLE(out, 2 * n, 4);
    for (float p : points)
        PutLE(out, static_cast<std::uint16_t>(Stored16(p)), 2);
    return out;
}

// Copies a file's whole contents into a byte vector so that files can be compared with EXPECT_EQ.
std::vector<std::uint8_t> FileBytes(const juce::File& file)
{
    const auto block = td::test::ReadBytes(file);
    const auto* data = static_cast<const std::uint8_t*>(block.getData());
    return std::vector<std::uint8_t>(data, data + block.getSize());
}

// Recreates the file with exactly these bytes; an empty vector leaves a zero-length file.
void WriteBytes(const juce::File& file, const std::vector<std::uint8_t>& bytes)
{
    file.deleteFile();
    ASSERT_TRUE(file.create());
    if (!bytes.empty())
    {
        ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
    }
}

juce::AudioBuffer<float> Block(int frames, const std::function<float(int, int)>& value, int channels = 2)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, value(c, i));
    return buffer;
}

// Filling with a marker first shows which entries getEnvelope left untouched.
std::vector<float> LivePoints(const td::WaveEnvelope& envelope, size_t size, float fill = -7.0f)
{
    std::vector<float> points(size, fill);
    envelope.getEnvelope(points);
    return points;
}

// Counts direct children only, files and folders alike.
int CountFiles(const juce::File& folder)
{
    // Hidden files too: that is where temporary files would be.
    return static_cast<int>(folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*").size());
}
} // namespace

// ---------------------------------------------------------------------------
// Peak cache

TEST(WaveEnvelopeTest, PeakFileSitsBesideTheAudioFile)
{
    // The cache path replaces the extension with .tdpeaks, or adds it when the file has none.
    const juce::File audio("/ideas/0123/Audio/Take 1.wav");
    EXPECT_EQ(td::WaveEnvelope::GetPeakFileFor(audio).getFullPathName(), juce::String("/ideas/0123/Audio/Take 1.tdpeaks"));
    EXPECT_EQ(td::WaveEnvelope::GetPeakFileFor(juce::File("/a/b/noextension")).getFullPathName(), juce::String("/a/b/noextension.tdpeaks"));
}

TEST(WaveEnvelopeTest, SamplesPerPointRoundHalfToEven)
{
    // Samples per point are the rate divided by 100, rounded half to even: 22050 gives 220.5 →
    // 220, and 22150 gives 221.5 → 222.
    EXPECT_EQ(td::WaveEnvelope::SamplesPerPointFor(44100.0), 441);
    EXPECT_EQ(td::WaveEnvelope::SamplesPerPointFor(48000.0), 480);
    EXPECT_EQ(td::WaveEnvelope::SamplesPerPointFor(22050.0), 220); // 220.5
    EXPECT_EQ(td::WaveEnvelope::SamplesPerPointFor(22150.0), 222); // 221.5
    EXPECT_EQ(td::WaveEnvelope::SamplesPerPointFor(96000.0), 960);
    // Zero and NaN fall back to 1, so a point never spans zero samples.
    EXPECT_EQ(td::WaveEnvelope::SamplesPerPointFor(0.0), 1);       // never 0
    EXPECT_EQ(td::WaveEnvelope::SamplesPerPointFor(std::nan("")), 1);

    td::WaveEnvelope envelope;
    // A new envelope assumes 44100 Hz, so 441 samples per point.
    EXPECT_EQ(envelope.GetSampleRate(), 44100.0);
    EXPECT_EQ(envelope.GetPointsPerSecond(), 100.0);
    EXPECT_EQ(envelope.GetSamplesPerPoint(), 441);
    envelope.SetSampleRate(48000.0);
    EXPECT_EQ(envelope.GetSampleRate(), 48000.0);
    EXPECT_EQ(envelope.GetSamplesPerPoint(), 480);
}

TEST(WaveEnvelopeTest, CacheOfA4410FrameFileIsByteExact)
{
    td::test::TempFolder folder;
    const auto audio = folder.GetChild("take.wav");
    WriteAudioFile(audio, 4410);
    auto reader = OpenAudio(audio);
    ASSERT_NE(reader, nullptr);

    td::WaveEnvelope envelope;
    // The result is the number of frames covered, here the whole file.
    EXPECT_EQ(envelope.ReadEnvelopeForAudioFile(reader.get(), audio), 4410);
    const auto peakFile = folder.GetChild("take.tdpeaks");
    ASSERT_TRUE(peakFile.existsAsFile());

    const auto points = ExpectedPoints(4410);
    // 4410 frames / 441 = 10 points, giving a 104-byte header plus 20 data bytes.
    ASSERT_EQ(points.size(), 10u);
    EXPECT_LT(points[3], 0.0f); // the negative point stays negative
    EXPECT_EQ(points[7], 0.0f);
    const auto expected = ExpectedCacheFile(points);
    ASSERT_EQ(expected.size(), 104u + 20u);
    EXPECT_EQ(FileBytes(peakFile), expected);

    EXPECT_EQ(envelope.getEnvelopeSize(), 10);
    EXPECT_TRUE(envelope.HasCachedEnvelope());
    juce::AudioBuffer<float> cached;
    // Asking 12 points of a 10-point cache resizes the buffer to one channel of 12 samples and
    // sets the entries past the end to 0.
    envelope.getEnvelope(cached, 0, 12);
    ASSERT_EQ(cached.getNumChannels(), 1);
    ASSERT_EQ(cached.getNumSamples(), 12);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(cached.getSample(0, k), Stored16(points[static_cast<size_t>(k)]) / 32768.0f) << k;
    EXPECT_EQ(cached.getSample(0, 10), 0.0f); // past the end
    EXPECT_EQ(cached.getSample(0, 11), 0.0f);

    // Only the audio file and its cache are in the folder: no temporary file.
    EXPECT_EQ(CountFiles(folder.GetFolder()), 2);
}

TEST(WaveEnvelopeTest, OneFrameMoreGivesAnEleventhPointOfThatFrame)
{
    td::test::TempFolder folder;
    const auto audio = folder.GetChild("take.wav");
    // The last frame is negative on both channels: the eleventh point is
    // that frame's value, not raised to 0 by frames beyond the file.
    const Signal signal = [](int channel, int frame) { return frame == 4410 ? (channel == 0 ? -0.25f : -0.375f) : TestSignal(channel, frame); };
    WriteAudioFile(audio, 4411, 44100.0, 2, signal);
    auto reader = OpenAudio(audio);
    td::WaveEnvelope envelope;
    EXPECT_EQ(envelope.ReadEnvelopeForAudioFile(reader.get(), audio), 4411);
    // 4411 frames make 11 points, the last of one frame only.
    EXPECT_EQ(envelope.getEnvelopeSize(), 11);
    const auto points = ExpectedPoints(4411, 441, signal);
    ASSERT_EQ(points.size(), 11u);
    EXPECT_EQ(points[10], -0.25f);
    EXPECT_EQ(FileBytes(folder.GetChild("take.tdpeaks")), ExpectedCacheFile(points));
}

TEST(WaveEnvelopeTest, MonoFilesAndOtherRates)
{
    struct Case
    {
        double rate;
        int frames, samplesPerPoint;
    };
    // 4801 / 480 gives 10 points plus one of one frame, 2205 / 220 gives 10 plus one of 5 frames,
    // and 96000 / 960 gives exactly 100. The cache header says 100 points per second at every
    // rate.
    for (const Case c : {Case {48000.0, 4801, 480}, Case {22050.0, 2205, 220}, Case {96000.0, 96000, 960}})
    {
        SCOPED_TRACE(std::to_string(c.rate));
        td::test::TempFolder folder;
        const auto audio = folder.GetChild("mono.wav");
        WriteAudioFile(audio, c.frames, c.rate, 1);
        auto reader = OpenAudio(audio);
        td::WaveEnvelope envelope;
        EXPECT_EQ(envelope.ReadEnvelopeForAudioFile(reader.get(), audio), c.frames);
        EXPECT_EQ(envelope.GetSampleRate(), c.rate);
        EXPECT_EQ(envelope.GetSamplesPerPoint(), c.samplesPerPoint);
        const auto points = ExpectedPoints(c.frames, c.samplesPerPoint, TestSignal, 1);
        EXPECT_EQ(envelope.getEnvelopeSize(), static_cast<int>(points.size()));
        EXPECT_EQ(FileBytes(folder.GetChild("mono.tdpeaks")), ExpectedCacheFile(points));
    }
}

TEST(WaveEnvelopeTest, AMatchingCacheIsTrustedAndNotRewritten)
{
    td::test::TempFolder folder;
    const auto audio = folder.GetChild("take.wav");
    WriteAudioFile(audio, 4410);
    auto reader = OpenAudio(audio);
    {
        td::WaveEnvelope builder;
        ASSERT_EQ(builder.ReadEnvelopeForAudioFile(reader.get(), audio), 4410);
    }
    // Change the values, keep the layout: still mono, 100 points per
    // second, 10 points, so the cache is used as it is.
    const auto peakFile = folder.GetChild("take.tdpeaks");
    auto bytes = FileBytes(peakFile);
    // Bytes 104 and 105 hold the first point in little-endian order, so it becomes 0x1234.
    bytes[104] = 0x34;
    bytes[105] = 0x12;
    WriteBytes(peakFile, bytes);

    td::WaveEnvelope envelope;
    EXPECT_EQ(envelope.ReadEnvelopeForAudioFile(reader.get(), audio), 4410);
    // Unchanged bytes show that a matching header is enough for reuse: the points are not compared
    // with the audio.
    EXPECT_EQ(FileBytes(peakFile), bytes);
    juce::AudioBuffer<float> cached;
    envelope.getEnvelope(cached, 0, 1);
    // Reading back 0x1234 / 32768 proves that the edited file was used as it stands.
    EXPECT_EQ(cached.getSample(0, 0), 0x1234 / 32768.0f);
}

TEST(WaveEnvelopeTest, ACacheThatDoesNotMatchIsRebuilt)
{
    td::test::TempFolder folder;
    const auto audio = folder.GetChild("take.wav");
    WriteAudioFile(audio, 4410);
    auto reader = OpenAudio(audio);
    const auto peakFile = folder.GetChild("take.tdpeaks");
    const auto good = ExpectedCacheFile(ExpectedPoints(4410));

    // Each of these is replaced by the right cache.
    std::vector<std::pair<std::string, std::function<void()>>> cases;
    cases.emplace_back("truncated", [&] {
        auto bytes = good;
        // Removing 6 of the 20 data bytes leaves 7 points against a header that promises 10.
        bytes.resize(bytes.size() - 6);
        WriteBytes(peakFile, bytes);
    });
    cases.emplace_back("header only", [&] {
        auto bytes = good;
        // The first 104 bytes are the header alone: the data chunk declares 20 bytes but none
        // follow.
        bytes.resize(104);
        WriteBytes(peakFile, bytes);
    });
    // 3900 frames give 9 points and 4900 give 12, so each file is a well-formed cache whose only
    // fault is its point count against the audio's 10.
    cases.emplace_back("stale: the points of a shorter take", [&] { WriteBytes(peakFile, ExpectedCacheFile(ExpectedPoints(3900))); });
    cases.emplace_back("stale: the points of a longer take", [&] { WriteBytes(peakFile, ExpectedCacheFile(ExpectedPoints(4900))); });
    // Twenty values labelled as two channels make 10 stereo frames, so the frame count matches and
    // only the channel count is wrong; the byte rate and block align are patched to match.
    cases.emplace_back("two channels", [&] {
        auto bytes = ExpectedCacheFile(ExpectedPoints(8820)); // 20 values = 10 stereo frames
        bytes[82] = 2;                                        // channels
        bytes[88] = 0x90;                                     // bytes per second: 400
        bytes[89] = 0x01;
        bytes[92] = 4;                                        // bytes per frame
        WriteBytes(peakFile, bytes);
    });
    cases.emplace_back("wrong point rate", [&] {
        auto bytes = good;
        // Byte 84 is the low byte of the rate field; 200 claims 200 points per second where 44100
        // Hz at 441 samples per point gives 100.
        bytes[84] = 200; // 200 points per second
        WriteBytes(peakFile, bytes);
    });
    // 300 bytes with no RIFF header at all.
    cases.emplace_back("not a WAV file", [&] { WriteBytes(peakFile, std::vector<std::uint8_t>(300, 0x5a)); });
    cases.emplace_back("empty", [&] { WriteBytes(peakFile, {}); });

    for (auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        c.second();
        // Each case leaves a file in place, so the rebuild has to replace it, and only the audio
        // file and its cache may remain afterwards.
        ASSERT_TRUE(peakFile.existsAsFile());
        td::WaveEnvelope envelope;
        EXPECT_EQ(envelope.ReadEnvelopeForAudioFile(reader.get(), audio), 4410);
        EXPECT_EQ(envelope.getEnvelopeSize(), 10);
        EXPECT_EQ(FileBytes(peakFile), good);
        EXPECT_EQ(CountFiles(folder.GetFolder()), 2);
    }
}

TEST(WaveEnvelopeTest, AFailedBuildLeavesWhatWasThereAndGivesNoCache)
{
    td::test::TempFolder folder;
    const auto audio = folder.GetChild("take.wav");
    WriteAudioFile(audio, 4410);
    auto reader = OpenAudio(audio);

    // A folder where the cache should go: it cannot be replaced.
    const auto blocker = folder.GetChild("take.tdpeaks");
    // A directory with the cache's name blocks the write, and what is inside it must survive.
    ASSERT_TRUE(blocker.createDirectory());
    ASSERT_TRUE(blocker.getChildFile("inside").replaceWithText("keep"));
    td::WaveEnvelope envelope;
    // A build that cannot store its cache returns 0 and leaves the envelope with no points.
    EXPECT_EQ(envelope.ReadEnvelopeForAudioFile(reader.get(), audio), 0);
    EXPECT_EQ(envelope.getEnvelopeSize(), 0);
    EXPECT_FALSE(envelope.HasCachedEnvelope());
    EXPECT_TRUE(blocker.isDirectory());
    EXPECT_EQ(blocker.getChildFile("inside").loadFileAsString(), juce::String("keep"));
    EXPECT_EQ(CountFiles(folder.GetFolder()), 2);

    // A folder that does not exist.
    juce::File missing = folder.GetChild("no such folder").getChildFile("take.tdpeaks");
    // ReadEnvelope takes the cache path directly; a parent folder that does not exist is not
    // created.
    EXPECT_EQ(envelope.ReadEnvelope(reader.get(), &missing), 0);
    EXPECT_FALSE(missing.exists());

    // Without a cache the envelope reads as silence.
    juce::AudioBuffer<float> cached(1, 4);
    cached.setSample(0, 0, 1.0f);
    envelope.getEnvelope(cached, 0, 6);
    EXPECT_EQ(cached.getNumSamples(), 6);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(cached.getSample(0, k), 0.0f);
}

TEST(WaveEnvelopeTest, OnlyPeakCachesAreEverWritten)
{
    td::test::TempFolder folder;
    const auto audio = folder.GetChild("take.wav");
    WriteAudioFile(audio, 4410);
    const auto audioBytes = FileBytes(audio);
    auto reader = OpenAudio(audio);

    td::WaveEnvelope envelope;
    // A path that is not a peak cache is left alone.
    juce::File notACache = audio;
    // Given the audio file itself as the target, the call returns 0 and the audio bytes stay the
    // same.
    EXPECT_EQ(envelope.ReadEnvelope(reader.get(), &notACache), 0);
    EXPECT_EQ(FileBytes(audio), audioBytes);
    // A null target or a null reader also returns 0.
    EXPECT_EQ(envelope.ReadEnvelope(reader.get(), nullptr), 0);
    EXPECT_EQ(envelope.ReadEnvelope(nullptr, &notACache), 0);

    // An audio file named like a peak cache would be its own cache.
    const auto odd = folder.GetChild("odd.tdpeaks");
    // Named .tdpeaks, the copy would be its own cache path, so building would overwrite the audio;
    // the call must return 0 and leave it byte for byte.
    ASSERT_TRUE(audio.copyFileTo(odd));
    auto oddReader = OpenAudio(odd);
    ASSERT_NE(oddReader, nullptr);
    EXPECT_EQ(envelope.ReadEnvelopeForAudioFile(oddReader.get(), odd), 0);
    EXPECT_EQ(FileBytes(odd), audioBytes);
    EXPECT_EQ(CountFiles(folder.GetFolder()), 2);
}

TEST(WaveEnvelopeTest, SharingAndDroppingTheCache)
{
    td::test::TempFolder folder;
    const auto audio = folder.GetChild("take.wav");
    // 14400 frames at 48 kHz are 30 points of 480 samples.
    WriteAudioFile(audio, 48000 / 10 * 3, 48000.0);
    auto reader = OpenAudio(audio);
    td::WaveEnvelope source;
    ASSERT_EQ(source.ReadEnvelopeForAudioFile(reader.get(), audio), 14400);
    ASSERT_EQ(source.getEnvelopeSize(), 30);

    // The peak file goes away; the copy shares the open cache.
    ASSERT_TRUE(folder.GetChild("take.tdpeaks").deleteFile());
    td::WaveEnvelope copy;
    copy.ShareCachedEnvelope(source);
    EXPECT_EQ(copy.getEnvelopeSize(), 30);
    EXPECT_EQ(copy.GetSampleRate(), 48000.0);
    EXPECT_EQ(copy.GetSamplesPerPoint(), 480);
    // Sharing brings over the cache and its rate but none of the source's live points.
    EXPECT_EQ(copy.GetNumLivePoints(), 0);
    juce::AudioBuffer<float> a, b;
    source.getEnvelope(a, 5, 20);
    copy.getEnvelope(b, 5, 20);
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(a.getSample(0, k), b.getSample(0, k));

    // Clearing the source drops only its own share.
    source.ClearCachedEnvelope();
    EXPECT_EQ(source.getEnvelopeSize(), 0);
    EXPECT_EQ(copy.getEnvelopeSize(), 30); // the copy keeps its share
    copy.getEnvelope(b, 0, 30);
    // A nonzero magnitude shows that the copy still reads real points after the source cleared.
    EXPECT_NE(b.getMagnitude(0, 0, 30), 0.0f);
}

// ---------------------------------------------------------------------------
// Live points

TEST(WaveEnvelopeTest, LivePointsAreAbsolutePeaksOfCompleteBlocksOfSamples)
{
    td::WaveEnvelope envelope;
    // 441 samples at 44100 Hz make one point: the largest absolute value of
    // any channel.
    envelope.readBuffer(Block(441, [](int c, int i) { return c == 1 && i == 200 ? -0.75f : 0.25f; }), 0);
    EXPECT_EQ(envelope.GetNumLivePoints(), 1);
    EXPECT_EQ(LivePoints(envelope, 1)[0], 0.75f);

    // 300 then 141 samples: one point, the peak of both parts.
    envelope.readBuffer(Block(300, [](int, int i) { return i == 10 ? 0.5f : 0.0f; }), 0);
    EXPECT_EQ(envelope.GetNumLivePoints(), 1);
    envelope.readBuffer(Block(141, [](int, int i) { return i == 140 ? -0.125f : 0.0f; }), 0);
    EXPECT_EQ(envelope.GetNumLivePoints(), 2);
    // LivePoints puts the newest point last; it is 0.5 because |-0.125| is smaller.
    EXPECT_EQ(LivePoints(envelope, 2), (std::vector<float> {0.75f, 0.5f}));

    // The start sample skips what comes before it.
    envelope.readBuffer(Block(441 + 100, [](int, int i) { return i < 100 ? 0.9f : 0.0625f; }), 100);
    // The first 100 samples of 0.9 are skipped, which leaves exactly 441 samples of 0.0625.
    EXPECT_EQ(envelope.GetNumLivePoints(), 3);
    EXPECT_EQ(LivePoints(envelope, 1)[0], 0.0625f);
    envelope.readBuffer(Block(10, [](int, int) { return 1.0f; }), 10); // nothing left to read
    EXPECT_EQ(envelope.GetNumLivePoints(), 3);

    // A buffer marked clear gives 0.
    juce::AudioBuffer<float> silent(2, 441);
    silent.clear();
    envelope.readBuffer(silent, 0);
    EXPECT_EQ(LivePoints(envelope, 1)[0], 0.0f);

    // A file of negative samples: its cache holds their highest values, the
    // live points their absolute peaks.
    td::test::TempFolder folder;
    const auto audio = folder.GetChild("negative.wav");
    // Each 441-frame run falls from -0.25 to about -0.75.
    const Signal negative = [](int, int i) { return -0.25f - 0.5f * static_cast<float>(i % 441) / 441.0f; };
    WriteAudioFile(audio, 882, 44100.0, 1, negative);
    auto reader = OpenAudio(audio);
    td::WaveEnvelope fromFile;
    ASSERT_EQ(fromFile.ReadEnvelopeForAudioFile(reader.get(), audio), 882);
    juce::AudioBuffer<float> cached;
    fromFile.getEnvelope(cached, 0, 2);
    // The cache keeps the highest value, -0.25, at its 16-bit precision.
    EXPECT_EQ(cached.getSample(0, 0), Stored16(-0.25f) / 32768.0f);
    fromFile.readBuffer(Block(882, negative, 1), 0);
    // Live points are absolute peaks: each run's most negative sample, at frames 440 and 881, made
    // positive.
    EXPECT_EQ(LivePoints(fromFile, 2), (std::vector<float> {-negative(0, 440), -negative(0, 881)}));
}

TEST(WaveEnvelopeTest, TheNewest2000LivePointsAreKept)
{
    td::WaveEnvelope envelope;
    envelope.SetSampleRate(48000.0); // 480 samples per point
    // Point k has a single nonzero sample, (k + 1) / 4096 at position k % 480, so each point's
    // value gives its index.
    for (int k = 0; k < 2500; ++k)
        envelope.readBuffer(Block(480, [k](int, int i) { return i == k % 480 ? static_cast<float>(k + 1) / 4096.0f : 0.0f; }, 1), 0);
    EXPECT_EQ(envelope.GetNumLivePoints(), 2000);

    const auto newest = LivePoints(envelope, 2000);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(newest[static_cast<size_t>(i)], static_cast<float>(500 + i + 1) / 4096.0f) << i;

    // A longer vector: its first 500 entries are left as they were.
    const auto longer = LivePoints(envelope, 2500);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(longer[static_cast<size_t>(i)], -7.0f);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(longer[static_cast<size_t>(500 + i)], newest[static_cast<size_t>(i)]);

    // A shorter one gets the newest.
    const auto shorter = LivePoints(envelope, 3);
    // A vector of 3 gets the last three points, 2498 to 2500 over 4096.
    EXPECT_EQ(shorter, (std::vector<float> {2498.0f / 4096.0f, 2499.0f / 4096.0f, 2500.0f / 4096.0f}));
}

TEST(WaveEnvelopeTest, FewLivePointsFillTheEndOfTheVector)
{
    td::WaveEnvelope envelope;
    for (int k = 0; k < 30; ++k)
        envelope.readBuffer(Block(441, [k](int, int) { return static_cast<float>(k + 1) / 64.0f; }), 0);
    const auto points = LivePoints(envelope, 100);
    // 30 points in a 100-entry vector go to entries 70 to 99 in order, and the 70 before them keep
    // the fill.
    for (int i = 0; i < 70; ++i)
        ASSERT_EQ(points[static_cast<size_t>(i)], -7.0f);
    for (int i = 70; i < 100; ++i)
        ASSERT_EQ(points[static_cast<size_t>(i)], static_cast<float>(i - 70 + 1) / 64.0f);

    // reset() empties the list and the point being built.
    envelope.readBuffer(Block(400, [](int, int) { return 0.5f; }), 0);
    envelope.reset();
    EXPECT_EQ(envelope.GetNumLivePoints(), 0);
    EXPECT_EQ(LivePoints(envelope, 5), std::vector<float>(5, -7.0f));
    // Had the 400 samples of 0.5 survived reset, this point would be 0.5; it comes out 0.125, and
    // as the only point.
    envelope.readBuffer(Block(441, [](int, int) { return 0.125f; }), 0);
    EXPECT_EQ(LivePoints(envelope, 2), (std::vector<float> {-7.0f, 0.125f}));
}
