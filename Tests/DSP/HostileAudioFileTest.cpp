// Audio files whose header claims more than the file holds (or a format no
// real file has): the peak cache, the transcoder and a loading clip bound
// the work by what the file can hold, or refuse the file; real WAV, FLAC and
// MP3 files keep their full length.

#include "DSP/WaveEnvelope.h"

#include "Support/TestSupport.h"

#include "Engine/AudioClip.h"
#include "Engine/Engine.h"
#include "Persist/KPSPersist.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

using namespace td;

namespace
{
// The whole file a hostile header comes with: 4 frames of 8-bit audio.
constexpr int kRealDataBytes = 4;
constexpr int kHeaderBytes = 44;

void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutU16(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A PCM WAV file of `channels` x 8 bits at `rate` whose data chunk claims
// `claimedDataBytes` but holds only kRealDataBytes.
juce::File WriteHostileWav(const juce::File& file, std::uint32_t rate, std::uint32_t channels,
                           std::uint32_t claimedDataBytes)
{
    std::vector<std::uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    PutU32(b, 36u + claimedDataBytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutU32(b, 16);
    PutU16(b, 1); // PCM
    PutU16(b, channels);
    PutU32(b, rate);
    PutU32(b, rate * channels); // bytes per second
    PutU16(b, channels);        // bytes per frame
    PutU16(b, 8);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    PutU32(b, claimedDataBytes);
    b.insert(b.end(), {0x80, 0xC0, 0x40, 0x80});
    EXPECT_EQ(b.size(), static_cast<size_t>(kHeaderBytes + kRealDataBytes));
    EXPECT_TRUE(file.replaceWithData(b.data(), b.size()));
    return file;
}

// Peak resident memory of the process so far, in bytes.
long long PeakMemory()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

std::unique_ptr<juce::AudioFormatReader> OpenWith(juce::AudioFormatManager& formats, const juce::File& file)
{
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file));
}

// Saves a clip and loads it into `loaded` the way a document does, so that
// the loaded clip opens its file from its audio folder.
class Holder : public KPSPersistObject
{
public:
    explicit Holder(KPSPersistStream* inner) : m_inner(inner) {}
    Result Persist(uint16_t, KPSPersistDDX& ddx) override
    {
        TD_PERSIST_XFER(ddx.Xfer(m_inner));
        return Ok;
    }
    uint32_t GetPersistID() override { return KPSMakeChunkID("hold"); }

private:
    KPSPersistStream* m_inner;
};

Result ReloadClip(Engine& engine, const juce::File& audioFile, AudioClip& loaded)
{
    AudioClip clip(&engine);
    clip.SetFileName(audioFile.getFullPathName().toStdString());
    KPSMemoryStream stream;
    Holder saver(&clip);
    if (const Result r = saver.Save(&stream, true); r != Ok)
        return r;
    stream.SetPosition(0);
    loaded.SetAudioFolder(audioFile.getParentDirectory().getFullPathName().toStdString());
    Holder loader(&loaded);
    return loader.Load(&stream);
}

struct HostileCase
{
    const char* title;
    std::uint32_t rate;
    std::uint32_t channels;
    std::uint32_t claimedBytes;
    bool refused; // else the length is lowered to what the file holds
};

const HostileCase kHostileCases[] = {
    {"100 Hz, claims 20,000,000 bytes: rate refused", 100, 1, 20000000u, true},
    {"8 kHz, claims 20,000,000 bytes: lowered", 8000, 1, 20000000u, false},
    {"8 kHz, claims 0xFFFFFFFF bytes: lowered", 8000, 1, 0xFFFFFFFFu, false},
    {"48 kHz stereo, claims 0xFFFFFFFE bytes: lowered", 48000, 2, 0xFFFFFFFEu, false},
    {"1 MHz: rate refused", 1000000, 1, 20000000u, true},
    {"300 channels: refused", 8000, 300, 0xFFFFFF00u, true},
};
} // namespace

TEST(HostileAudioFileTest, PlausibleLengthIsBoundedByTheFile)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const HostileCase& c : kHostileCases)
    {
        SCOPED_TRACE(c.title);
        test::TempFolder folder;
        const auto audio = WriteHostileWav(folder.GetChild("take.wav"), c.rate, c.channels, c.claimedBytes);
        auto reader = OpenWith(formats, audio);
        ASSERT_NE(reader, nullptr) << "JUCE takes the header as it is";
        const juce::int64 claimed = reader->lengthInSamples;
        ASSERT_GT(claimed, 1000000);

        juce::int64 frames = -1;
        const Result r = GetPlausibleAudioLength(*reader, audio, frames);
        if (c.refused)
        {
            EXPECT_EQ(r, Refused);
            EXPECT_EQ(LimitAudioReaderLength(*reader, audio), Refused);
            EXPECT_EQ(reader->lengthInSamples, claimed) << "a refused reader is left as it is";
            continue;
        }
        ASSERT_EQ(r, Ok);
        // At most the whole file as sample bytes, at least the real ones.
        const juce::int64 fileFrames = audio.getSize() / c.channels;
        EXPECT_EQ(frames, fileFrames);
        EXPECT_GE(frames, kRealDataBytes / static_cast<int>(c.channels));
        EXPECT_EQ(reader->lengthInSamples, claimed) << "the query changes nothing";

        // Without the file only the 24-hour bound applies.
        juce::int64 dayBound = 0;
        EXPECT_EQ(GetPlausibleAudioLength(*reader, juce::File(), dayBound), Ok);
        EXPECT_EQ(dayBound, std::min<juce::int64>(claimed, static_cast<juce::int64>(24 * 3600) * c.rate));

        EXPECT_EQ(LimitAudioReaderLength(*reader, audio), Ok);
        EXPECT_EQ(reader->lengthInSamples, fileFrames);
    }
}

TEST(HostileAudioFileTest, PeakCacheOfAHostileHeaderIsSmallOrAbsent)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const long long peakBefore = PeakMemory();
    for (const HostileCase& c : kHostileCases)
    {
        SCOPED_TRACE(c.title);
        test::TempFolder folder;
        const auto audio = WriteHostileWav(folder.GetChild("take.wav"), c.rate, c.channels, c.claimedBytes);
        const auto peaks = WaveEnvelope::GetPeakFileFor(audio);
        auto reader = OpenWith(formats, audio);
        ASSERT_NE(reader, nullptr);
        const juce::int64 claimed = reader->lengthInSamples;

        WaveEnvelope envelope;
        const juce::int64 length = envelope.ReadEnvelopeForAudioFile(reader.get(), audio);
        EXPECT_EQ(reader->lengthInSamples, claimed) << "a reader others may share is not changed";
        if (c.refused)
        {
            EXPECT_EQ(length, 0);
            EXPECT_FALSE(envelope.HasCachedEnvelope());
            EXPECT_FALSE(peaks.exists());
            EXPECT_EQ(folder.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories
                                                               | juce::File::ignoreHiddenFiles, "*"),
                      1);
            continue;
        }
        const juce::int64 fileFrames = audio.getSize() / c.channels;
        EXPECT_EQ(length, fileFrames);
        ASSERT_TRUE(peaks.existsAsFile());
        // One point per started hundredth of a second, two bytes each, and
        // the WAV header.
        const int spp = WaveEnvelope::SamplesPerPointFor(c.rate);
        const juce::int64 points = (fileFrames + spp - 1) / spp;
        EXPECT_EQ(envelope.getEnvelopeSize(), points);
        EXPECT_LE(peaks.getSize(), 2 * points + 256);
    }
    // The old scan kept the whole cache in memory (hundreds of MB for these
    // headers, 8.6 GB for 0xFFFFFFFF bytes).
    EXPECT_LT(PeakMemory() - peakBefore, 64LL * 1024 * 1024);
}

TEST(HostileAudioFileTest, TranscoderLowersOrRefusesAHostileHeader)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const HostileCase& c : kHostileCases)
    {
        SCOPED_TRACE(c.title);
        test::TempFolder folder;
        Engine engine;
        const auto audio = WriteHostileWav(folder.GetChild("take.wav"), c.rate, c.channels, c.claimedBytes);
        // A capital extension forces a re-encode instead of a byte copy.
        juce::File destination = folder.GetChild("out.WAV");
        const Result r = engine.TranscodeFile(audio, destination);
        if (c.refused)
        {
            EXPECT_EQ(r, Failed);
            EXPECT_FALSE(destination.exists());
            continue;
        }
        ASSERT_EQ(r, Ok);
        auto out = OpenWith(formats, destination);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->lengthInSamples, audio.getSize() / c.channels);
        EXPECT_LT(destination.getSize(), 4096);
    }
}

TEST(HostileAudioFileTest, LoadingClipLowersOrRefusesAHostileHeader)
{
    for (const HostileCase& c : kHostileCases)
    {
        SCOPED_TRACE(c.title);
        test::TempFolder folder;
        Engine engine;
        const auto audioFolder = folder.GetChild("Audio");
        ASSERT_TRUE(audioFolder.createDirectory());
        const auto audio = WriteHostileWav(audioFolder.getChildFile("take.wav"), c.rate, c.channels, c.claimedBytes);
        const auto peaks = WaveEnvelope::GetPeakFileFor(audio);

        AudioClip loaded(&engine);
        EXPECT_EQ(ReloadClip(engine, audio, loaded), Ok);
        if (c.refused)
        {
            EXPECT_EQ(loaded.GetFileReader(), nullptr);
            EXPECT_EQ(loaded.GetFileLengthFrames(), 0);
            EXPECT_FALSE(peaks.exists());
            continue;
        }
        ASSERT_NE(loaded.GetFileReader(), nullptr);
        const juce::int64 fileFrames = audio.getSize() / c.channels;
        EXPECT_EQ(loaded.GetFileLengthFrames(), fileFrames);
        EXPECT_EQ(loaded.GetFileReader()->lengthInSamples, fileFrames);
        ASSERT_TRUE(peaks.existsAsFile());
        EXPECT_LE(peaks.getSize(), 256);
    }
}

// Real files in the three kinds of format keep their full length, build
// their cache and transcode.
TEST(HostileAudioFileTest, RealWavFlacAndMp3KeepTheirLength)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels;
        int frames;
    };
    // Non-negative samples: the FLAC decoder shifts negative samples left,
    // which the sanitizer build stops on.
    const auto signal = [](int channel, int frame) {
        return 0.25f + 0.2f * static_cast<float>(std::sin(0.01 * frame * (channel + 1)));
    };
    const Case cases[] = {
        {"take.wav", 44100.0, 2, 44100 + 17},
        {"take.flac", 48000.0, 2, 48000 + 5},
        {"take.mp3", 44100.0, 1, 44100 * 2},
        {"low.wav", 8000.0, 1, 8000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::TempFolder folder;
        Engine engine;
        const auto audio = folder.GetChild(c.name);
        {
            juce::AudioFormat* format = engine.GetAudioFormatForExtension(audio.getFileExtension(), true);
            ASSERT_NE(format, nullptr);
            auto stream = std::make_unique<juce::FileOutputStream>(audio);
            ASSERT_TRUE(stream->openedOk());
            std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
                stream.get(), c.rate, static_cast<unsigned>(c.channels), 16, juce::StringPairArray(), 0));
            ASSERT_NE(writer, nullptr);
            stream.release();
            juce::AudioBuffer<float> buffer(c.channels, c.frames);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int k = 0; k < c.frames; ++k)
                    buffer.setSample(ch, k, signal(ch, k));
            ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, c.frames));
        }

        auto reader = OpenWith(engine.GetAudioFormatManager(), audio);
        ASSERT_NE(reader, nullptr);
        const juce::int64 claimed = reader->lengthInSamples;
        ASSERT_GE(claimed, c.frames) << "the writer's own length (MP3 adds encoder padding)";
        juce::int64 frames = 0;
        ASSERT_EQ(GetPlausibleAudioLength(*reader, audio, frames), Ok);
        EXPECT_EQ(frames, claimed);

        WaveEnvelope envelope;
        EXPECT_EQ(envelope.ReadEnvelopeForAudioFile(reader.get(), audio), claimed);
        const int spp = WaveEnvelope::SamplesPerPointFor(c.rate);
        EXPECT_EQ(envelope.getEnvelopeSize(), (claimed + spp - 1) / spp);
        EXPECT_TRUE(WaveEnvelope::GetPeakFileFor(audio).existsAsFile());
        juce::AudioBuffer<float> points;
        envelope.getEnvelope(points, 0, envelope.getEnvelopeSize());
        EXPECT_GT(points.getMagnitude(0, 0, points.getNumSamples()), 0.3f) << "the peaks of the audio, not silence";

        juce::File destination = folder.GetChild("out.WAV");
        ASSERT_EQ(engine.TranscodeFile(audio, destination), Ok);
        auto out = OpenWith(engine.GetAudioFormatManager(), destination);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->lengthInSamples, claimed);
    }
}
