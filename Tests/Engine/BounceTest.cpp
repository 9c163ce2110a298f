// Offline bounce and file transcoding: the bounced file's length, content and
// progress reports, empty ideas, loops, the engine state after success and
// failure, failed writes that leave no file and keep an old target, and the
// transcoder's choices (copy, resampling above 48 kHz, bit depth) with its
// failures and transcoding a file onto itself.

#include "BounceFixture.h"
#include "EngineTimeFixture.h"
#include "Engine/Transcoder.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace td;
using namespace td::test;

using Events = std::vector<std::string>;

// Frames whose content is not the expected position (checks every channel).
long long CountWrongPositions(const AudioFileContents& file, const std::function<long long(long long)>& expected)
{
    // Mismatches are counted per channel and frame, so one bad stereo frame counts twice. Each
    // sample is scaled back and rounded; for example, 0.5 becomes position 4096.
    long long wrong = 0;
    for (int ch = 0; ch < file.channels; ++ch)
        for (long long k = 0; k < file.frames; ++k)
        {
            const double position = file.audio.getSample(ch, static_cast<int>(k)) * kPositionScale;
            if (std::llround(position) != expected(k))
                ++wrong;
        }
    return wrong;
}

// What the engine must look like after any bounce.
void ExpectEngineRestored(BounceRig& b, long long position)
{
    // Checks that the bounce undid everything it changed. The format must equal the one taken when
    // the rig was built, bouncing must be off, streaming back on, the transport stopped, and the
    // position the one the test seeked to.
    AudioFormat format;
    b.GetEngine().GetAudioFormat(format);
    EXPECT_TRUE(format == b.startFormat) << "format " << format.m_sampleRate << " Hz, block " << format.m_blockSize;
    EXPECT_FALSE(b.GetEngine().IsBouncingAudio());
    EXPECT_TRUE(b.GetEngine().IsStreaming());
    EXPECT_EQ(b.Transport().GetState(), ITransport::Stopped);
    EXPECT_EQ(b.GetPosition(), position);
}

//==============================================================================
TEST(Bounce, AudioEndOf2500FramesWritesExactly2500FramesAtEveryRateAndStreamBlock)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        // Stream block sizes of 1 and 4096 bear no relation to the 1000-frame bounce block. The
        // file must still hold exactly 2500 frames.
        for (const int block : {1, 64, 441, 1000, 4096})
        {
            std::ostringstream trace;
            trace << rate << " Hz, stream block " << block;
            SCOPED_TRACE(trace.str());

            TempFolder folder;
            BounceRig b(rate, block);
            b.Transport().SetAudioEnd(Time::Samples(2500LL));
            // Seeking to 12345, beyond the audio end, shows that the bounce renders from position
            // 0 anyway and that the old position returns afterwards.
            b.Transport().Seek(Time::Samples(12345LL), false, false);
            const juce::File target = folder.GetChild("mix.wav");
            b.bounceEvents.m_target = target;
            // The counter is reset so the notifications from the rig's own start are not counted.
            b.engineEvents = EngineEventCounter();

            ASSERT_EQ(b.GetEngine().BounceAudio(target), Ok);

            // Three 1000-frame ticks: progress 0, 0.4 and 0.8, then the stop.
            EXPECT_EQ(b.bounceEvents.m_events, (Events{"Started", "Progress", "Progress", "Progress", "Stopped"}));
            // Each progress value is frames rendered over the audio end: 0, 1000 and 2000 of 2500.
            // The final tick is still expected to report a full 1000 frames, though only 500 of
            // them fall before the end.
            ASSERT_EQ(b.bounceEvents.m_progress.size(), 3u);
            EXPECT_FLOAT_EQ(b.bounceEvents.m_progress[0], 0.0f);
            EXPECT_FLOAT_EQ(b.bounceEvents.m_progress[1], 0.4f);
            EXPECT_FLOAT_EQ(b.bounceEvents.m_progress[2], 0.8f);
            EXPECT_TRUE(b.bounceEvents.m_bouncingAtStop);
            EXPECT_TRUE(b.bounceEvents.m_targetExistedAtStop) << "the file is complete when the stop is told";
            EXPECT_EQ(b.engineEvents.m_ticks, 3);
            EXPECT_EQ(b.engineEvents.m_lastTick, 1000);
            EXPECT_EQ(b.engineEvents.m_starts, 2) << "the bounce's own start and the restarted stream";
            EXPECT_EQ(b.engineEvents.m_stops, 2) << "the stopped stream and the bounce's own stop";

            // Every audio pass was offline, while bouncing, in the bounce block.
            EXPECT_GT(b.source->m_audioPasses, 0);
            EXPECT_EQ(b.source->m_offlinePasses, b.source->m_audioPasses);
            EXPECT_EQ(b.source->m_passesWhileBouncing, b.source->m_audioPasses);
            EXPECT_EQ(b.source->m_bounceFormatPasses, b.source->m_audioPasses);

            const AudioFileContents file = ReadAudioFile(target);
            ASSERT_TRUE(file.opened);
            EXPECT_EQ(file.frames, 2500);
            EXPECT_EQ(file.channels, 2);
            EXPECT_EQ(file.bitsPerSample, 16);
            EXPECT_EQ(file.sampleRate, rate);
            EXPECT_EQ(CountWrongPositions(file, [](long long k) { return k; }), 0)
                << "frame k holds timeline position k, from the start whatever the transport's position";
            // Only the target stands in the folder, so no temporary file remains.
            EXPECT_EQ(CountFiles(folder.GetFolder()), 1);

            ExpectEngineRestored(b, 12345);

            // The live stream plays on from the old position in its own block size.
            b.Transport().Start(false);
            // The exact float equality holds because positions up to 12345 + 4095 are small
            // integers over a power of two, which a float stores exactly.
            b.rig.Pull(block);
            EXPECT_EQ(b.rig.out.getSample(0, 0) * kPositionScale, 12345.0);
            EXPECT_EQ(b.rig.out.getSample(1, block - 1) * kPositionScale, 12345.0 + block - 1);
        }
    }
}

TEST(Bounce, EmptyIdeaWritesAFileWithoutFrames)
{
    // An audio end that was never set and one set to 0 must both count as an empty idea.
    struct Case
    {
        const char* name;
        bool setEnd;
        long long end;
    };
    for (const Case& c : {Case{"audio end not set", false, 0}, Case{"audio end 0", true, 0}})
    {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        BounceRig b;
        if (c.setEnd)
            b.Transport().SetAudioEnd(Time::Samples(c.end));
        const juce::File target = folder.GetChild("empty.wav");
        b.engineEvents = EngineEventCounter();

        ASSERT_EQ(b.GetEngine().BounceAudio(target), Ok);

        // No progress and no ticks: Started is followed straight by Stopped, yet the target must
        // still open as a two-channel WAV with zero frames.
        EXPECT_EQ(b.bounceEvents.m_events, (Events{"Started", "Stopped"}));
        EXPECT_EQ(b.engineEvents.m_ticks, 0);
        const AudioFileContents file = ReadAudioFile(target);
        ASSERT_TRUE(file.opened);
        EXPECT_EQ(file.frames, 0);
        EXPECT_EQ(file.channels, 2);
        ExpectEngineRestored(b, 0);
    }
}

TEST(Bounce, FollowsTheLoopUpToTheAudioEnd)
{
    TempFolder folder;
    BounceRig b;
    b.Transport().SetLoopEndTime(Time::Samples(1300LL));
    b.Transport().SetLoopStartTime(Time::Samples(300LL));
    b.Transport().SetIsLooping(true);
    b.Transport().SetAudioEnd(Time::Samples(3210LL));
    const juce::File target = folder.GetChild("loop.wav");

    ASSERT_EQ(b.GetEngine().BounceAudio(target), Ok);

    const AudioFileContents file = ReadAudioFile(target);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ(file.frames, 3210);
    // Frames before 1300 play straight through. After that the loop repeats 300..1299, a
    // 1000-frame period; for example, frame 2500 maps to 300 + 1200 % 1000 = 500.
    EXPECT_EQ(CountWrongPositions(file, [](long long k) { return k < 1300 ? k : 300 + (k - 1300) % 1000; }), 0);
    // 3210 frames take four 1000-frame blocks, so the last report is 3000/3210 ≈ 0.935.
    ASSERT_EQ(b.bounceEvents.m_progress.size(), 4u);
    EXPECT_FLOAT_EQ(b.bounceEvents.m_progress[3], 3000.0f / 3210.0f);
}

TEST(Bounce, WithoutAGraphReportsWrongStateAndLeavesTheStreamStopped)
{
    TempFolder folder;
    Engine engine;
    FakeController controller(&engine);
    engine.SetController(&controller);
    engine.StartStreaming();
    BounceRecorder events(&engine);
    engine.AddBounceProgressListener(&events);

    // With a controller but no graph, BounceAudio must fail with WrongState. It must not tell any
    // listener and must create no file, and the stream it stopped stays stopped.
    EXPECT_EQ(engine.BounceAudio(folder.GetChild("mix.wav")), WrongState);
    EXPECT_FALSE(engine.IsStreaming());
    EXPECT_FALSE(engine.IsBouncingAudio());
    EXPECT_TRUE(events.m_events.empty());
    EXPECT_EQ(CountFiles(folder.GetFolder()), 0);
    engine.RemoveBounceProgressListener(&events);
}

TEST(Bounce, ReplacesAnExistingTargetOnSuccess)
{
    TempFolder folder;
    BounceRig b;
    b.Transport().SetAudioEnd(Time::Samples(2500LL));
    const juce::File target = folder.GetChild("mix.wav");
    // A text file already stands at the target. Success must replace it with a readable WAV, not
    // write beside it.
    ASSERT_TRUE(target.replaceWithText("an older bounce"));

    ASSERT_EQ(b.GetEngine().BounceAudio(target), Ok);

    const AudioFileContents file = ReadAudioFile(target);
    ASSERT_TRUE(file.opened);
    EXPECT_EQ(file.frames, 2500);
    EXPECT_EQ(CountFiles(folder.GetFolder()), 1) << "no temporary file stays behind";
}

TEST(Bounce, FailuresLeaveNoFileKeepAnOldTargetAndRestoreTheEngine)
{
    struct Case
    {
        const char* name;
        const char* path;      // relative to the test folder
        bool oldTarget;        // a file already stands at the path
        rlim_t sizeLimit;      // 0: none
        Result expected;
    };
    // Only the unknown extension expects Failed; the other cases fail while writing. The
    // 65536-byte limit is far below the 352800 bytes of audio, so the write breaks off partway
    // through.
    const Case cases[] = {
        {"target folder missing", "missing/mix.wav", false, 0, WriteFailed},
        {"no writer for the extension", "mix.xyz", true, 0, Failed},
        {"disk full, new file", "mix.wav", false, 65536, WriteFailed},
        {"disk full, old target", "mix.wav", true, 65536, WriteFailed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        BounceRig b;
        // Two seconds of audio: 352800 bytes of 16-bit stereo.
        b.Transport().SetAudioEnd(Time::Samples(88200LL));
        b.Transport().Seek(Time::Samples(777LL), false, false);
        const juce::File target = folder.GetFolder().getChildFile(c.path);
        const juce::String oldContent = "the take that must survive";
        if (c.oldTarget)
        {
            ASSERT_TRUE(target.replaceWithText(oldContent));
        }
        const int filesBefore = CountFiles(folder.GetFolder());
        b.engineEvents = EngineEventCounter();

        Result r = Ok;
        {
            // The limit is scoped to the call, so RLIMIT_FSIZE is restored before the checks below
            // read and count files, and also when ASSERT_TRUE returns early.
            std::unique_ptr<FileSizeLimit> limit;
            if (c.sizeLimit != 0)
            {
                limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
                ASSERT_TRUE(limit->IsSet());
            }
            r = b.GetEngine().BounceAudio(target);
        }

        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(CountFiles(folder.GetFolder()), filesBefore) << "no partial or temporary file";
        // The old take must survive word for word, so a failed bounce may never touch the target.
        // Where there was none, nothing may appear at the path.
        if (c.oldTarget)
            EXPECT_EQ(target.loadFileAsString(), oldContent);
        else
            EXPECT_FALSE(target.exists());
        // Even failures report Started first and Stopped last, and every engine start has a
        // matching stop.
        EXPECT_EQ(b.bounceEvents.m_events.front(), "Started");
        EXPECT_EQ(b.bounceEvents.m_events.back(), "Stopped");
        EXPECT_EQ(b.engineEvents.m_starts, b.engineEvents.m_stops);
        ExpectEngineRestored(b, 777);
    }
}

TEST(Bounce, WritesMp3ThroughTheLinkedEncoder)
{
    TempFolder folder;
    BounceRig b;
    b.Transport().SetAudioEnd(Time::Samples(44100LL));
    // The capital extension must still pick the MP3 writer. One second of audio must give more
    // than 1000 bytes.
    const juce::File target = folder.GetChild("mix.MP3");

    ASSERT_EQ(b.GetEngine().BounceAudio(target), Ok);

    const juce::MemoryBlock bytes = ReadBytes(target);
    ASSERT_GT(bytes.getSize(), 1000u);
    const auto* data = static_cast<const unsigned char*>(bytes.getData());
    // The file must start with either an ID3 tag or an MPEG frame sync (eleven set bits).
    const bool id3 = data[0] == 'I' && data[1] == 'D' && data[2] == '3';
    const bool frameSync = data[0] == 0xFF && (data[1] & 0xE0) == 0xE0;
    EXPECT_TRUE(id3 || frameSync);
    EXPECT_EQ(CountFiles(folder.GetFolder()), 1);
}

//==============================================================================
TEST(Transcode, PlanTable)
{
    // The engine serves only to look up writers by extension.
    Engine engine;
    struct Case
    {
        const char* source;
        const char* destination;
        double rate;
        int bits;
        bool copy;
        double targetRate;
        int targetBits;
    };
    const Case cases[] = {
        // Same extension at most 48 kHz: a byte copy.
        {".wav", ".wav", 44100.0, 16, true, 0.0, 0},
        {".wav", ".wav", 48000.0, 24, true, 0.0, 0},
        {".mp3", ".mp3", 44100.0, 16, true, 0.0, 0},
        // The extensions are compared exactly: capitals re-encode.
        {".wav", ".WAV", 44100.0, 16, false, 44100.0, 16},
        // Above 48 kHz: resampled to 48 kHz, except for MP3.
        {".wav", ".wav", 96000.0, 24, false, 48000.0, 24},
        {".wav", ".wav", 48001.0, 16, false, 48000.0, 16},
        {".flac", ".wav", 192000.0, 24, false, 48000.0, 24},
        {".wav", ".mp3", 96000.0, 24, false, 96000.0, 16},
        {".wav", ".MP3", 96000.0, 24, false, 48000.0, 16},
        // Depth kept when the writer offers it, else the writer's last.
        {".wav", ".flac", 44100.0, 24, false, 44100.0, 24},
        {".wav", ".flac", 44100.0, 16, false, 44100.0, 16},
        {".wav", ".flac", 44100.0, 32, false, 44100.0, 24},
        {".wav", ".flac", 44100.0, 8, false, 44100.0, 24},
        {".wav", ".aiff", 22050.0, 8, false, 22050.0, 8},
        {".flac", ".wav", 44100.0, 20, false, 44100.0, 32},
    };
    // The MP3 exemption from resampling matches lowercase ".mp3" only, so ".MP3" at 96 kHz is
    // planned at 48 kHz.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination + " at " + std::to_string(c.rate) + " Hz, "
                     + std::to_string(c.bits) + " bits");
        juce::AudioFormat* writer = engine.GetAudioFormatForExtension(c.destination, true);
        ASSERT_NE(writer, nullptr);
        // MakePlan gets the destination writer so it can choose among the bit depths that writer
        // offers.
        const Transcoder::Plan plan = Transcoder::MakePlan(c.source, c.destination, c.rate, c.bits, writer);
        EXPECT_EQ(plan.copy, c.copy);
        // For a copy the target rate and depth are not checked.
        if (!c.copy)
        {
            EXPECT_EQ(plan.targetRate, c.targetRate);
            EXPECT_EQ(plan.bitsPerSample, c.targetBits);
        }
    }
}

// A source file for the transcode tests.
struct SourceAudio
{
    const char* name;
    double rate;
    int channels;
    int bits;
    int frames;
    bool metadata; // a broadcast-wave chunk, which a re-encode drops
};

juce::File MakeSource(const TempFolder& folder, const SourceAudio& s)
{
    // The 1 kHz TestSine is written at the source's rate and depth. With metadata set, the BWAV
    // chunk lets a byte copy be told apart from a re-encode of identical audio.
    const juce::File file = folder.GetChild(s.name);
    juce::StringPairArray metadata;
    if (s.metadata)
        metadata = juce::WavAudioFormat::createBWAVMetadata("a take", "tidemark", "", juce::Time(), 0, "");
    const bool ok = WriteWavFile(
        file, s.rate, s.channels, s.bits, s.frames,
        [&](int ch, int k) { return TestSine(1000.0, s.rate, ch, k); }, metadata);
    EXPECT_TRUE(ok);
    return file;
}

// Zero crossings of one channel, and its RMS level.
void Measure(const AudioFileContents& f, int channel, long long from, long long to, int& crossings, double& rms)
{
    // Crossings are sign changes between neighbouring samples in [from, to). to must exceed from,
    // or the mean divides by zero. A 1 kHz sine at 48 kHz crosses twice per cycle, and amplitude
    // 0.5 gives an RMS of 0.5/√2 ≈ 0.354.
    crossings = 0;
    double sum = 0.0;
    for (long long k = from; k < to; ++k)
    {
        const float v = f.audio.getSample(channel, static_cast<int>(k));
        sum += double(v) * v;
        if (k > from && (f.audio.getSample(channel, static_cast<int>(k - 1)) < 0.0f) != (v < 0.0f))
            ++crossings;
    }
    rms = std::sqrt(sum / double(to - from));
}

// The format of a FLAC file from its STREAMINFO block. The FLAC decoder is
// not used: it shifts negative samples left, which the sanitizer build stops
// on, so FLAC results are checked by their header (the codec is lossless).
AudioFileContents ReadFlacStreamInfo(const juce::File& file)
{
    AudioFileContents info;
    const juce::MemoryBlock bytes = ReadBytes(file);
    const auto* b = static_cast<const unsigned char*>(bytes.getData());
    // The file must hold at least 42 bytes (marker, block header and the 34-byte STREAMINFO),
    // start with "fLaC", and have STREAMINFO, block type 0, as its first metadata block.
    if (bytes.getSize() < 42 || std::memcmp(b, "fLaC", 4) != 0 || (b[4] & 0x7F) != 0)
        return info;
    const unsigned char* s = b + 8 + 10; // past the block header and the block and frame sizes
    info.opened = true;
    // The STREAMINFO fields are packed big-endian: a 20-bit rate, 3 bits of channels minus one, 5
    // bits of depth minus one, and 36 bits of total frames.
    info.sampleRate = double((unsigned(s[0]) << 12) | (unsigned(s[1]) << 4) | (unsigned(s[2]) >> 4));
    info.channels = int((s[2] >> 1) & 0x07) + 1;
    info.bitsPerSample = int(((s[2] & 0x01) << 4) | (s[3] >> 4)) + 1;
    info.frames = (static_cast<long long>(s[3] & 0x0F) << 32) | (static_cast<long long>(s[4]) << 24)
                  | (static_cast<long long>(s[5]) << 16) | (static_cast<long long>(s[6]) << 8) | s[7];
    return info;
}

TEST(Transcode, CopiesResamplesAndChoosesTheBitDepth)
{
    struct Case
    {
        const char* title;
        SourceAudio source;
        const char* destination;
        bool byteCopy;       // the destination equals the source byte for byte
        double rate;         // expected rate of the result
        int bits;            // expected depth of the result (0: not checked)
        bool sameFrames;     // the audio is the source's, frame for frame
    };
    const Case cases[] = {
        {"same extension, 44.1 kHz: copy", {"a.wav", 44100.0, 2, 16, 20000, true}, "out.wav", true, 44100.0, 16, true},
        {"capital extension: re-encoded", {"a.wav", 44100.0, 2, 16, 20000, true}, "out.WAV", false, 44100.0, 16, true},
        {"96 kHz to wav: 48 kHz", {"a.wav", 96000.0, 2, 24, 19200, false}, "out.wav", false, 48000.0, 24, false},
        {"96 kHz mono to wav: 48 kHz", {"a.wav", 96000.0, 1, 16, 19200, false}, "out.wav", false, 48000.0, 16, false},
        {"24-bit to flac stays 24-bit", {"a.wav", 44100.0, 2, 24, 20000, false}, "out.flac", false, 44100.0, 24, true},
        {"16-bit to flac stays 16-bit", {"a.wav", 44100.0, 2, 16, 20000, false}, "out.flac", false, 44100.0, 16, true},
        {"float to flac becomes 24-bit", {"a.wav", 44100.0, 2, 32, 20000, false}, "out.flac", false, 44100.0, 24, true},
        {"24-bit to mp3", {"a.wav", 44100.0, 2, 24, 20000, false}, "out.mp3", false, 44100.0, 0, false},
        {"96 kHz to mp3", {"a.wav", 96000.0, 2, 24, 19200, false}, "out.mp3", false, 0.0, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        TempFolder folder;
        Engine engine;
        // Each case gets a fresh folder and engine, so files and state from one case cannot affect
        // the next.
        const juce::File source = MakeSource(folder, c.source);
        juce::File destination = folder.GetChild(c.destination);

        ASSERT_EQ(engine.TranscodeFile(source, destination), Ok);
        // Exactly two files: the source and the destination.
        EXPECT_EQ(CountFiles(folder.GetFolder()), 2) << "no temporary file stays behind";

        const juce::MemoryBlock sourceBytes = ReadBytes(source);
        const juce::MemoryBlock resultBytes = ReadBytes(destination);
        // A copy keeps the BWAV chunk byte for byte. The capital-extension re-encode drops it, so
        // its bytes differ even though its audio matches.
        EXPECT_EQ(sourceBytes == resultBytes, c.byteCopy);

        const bool flac = destination.hasFileExtension(".flac");
        const AudioFileContents in = ReadAudioFile(source);
        const AudioFileContents out = flac ? ReadFlacStreamInfo(destination) : ReadAudioFile(destination);
        ASSERT_TRUE(out.opened);
        // A rate or depth of 0 skips that check, as for MP3, whose depth and 96 kHz rate are not
        // pinned down.
        if (c.rate > 0.0)
        {
            EXPECT_EQ(out.sampleRate, c.rate);
        }
        if (c.bits > 0)
        {
            EXPECT_EQ(out.bitsPerSample, c.bits);
        }
        EXPECT_EQ(out.channels, c.source.channels);

        if (c.sameFrames)
        {
            ASSERT_EQ(out.frames, in.frames);
            // FLAC results are checked by their header only, so frame count is the last check.
            if (flac)
                continue;
            // At most one step of the smaller depth apart.
            const double step = 1.5 / double(1 << (std::min(c.bits, 24) - 1));
            double worst = 0.0;
            for (int ch = 0; ch < in.channels; ++ch)
                for (int k = 0; k < static_cast<int>(in.frames); ++k)
                    worst = std::max(worst, double(std::abs(in.audio.getSample(ch, k) - out.audio.getSample(ch, k))));
            EXPECT_LE(worst, step);
        }
        else if (c.rate == 48000.0)
        {
            // Half the frames, the same 1 kHz tone at the same level.
            EXPECT_EQ(out.frames, c.source.frames / 2);
            for (int ch = 0; ch < out.channels; ++ch)
            {
                int crossings = 0;
                double rms = 0.0;
                // 480 frames (10 ms at 48 kHz) are skipped at each end. For example, 9600 frames
                // leave 8640 measured frames, which is 180 cycles or about 360 crossings, with ±2
                // allowed.
                Measure(out, ch, 480, out.frames - 480, crossings, rms);
                const double cycles = 1000.0 * double(out.frames - 960) / 48000.0;
                EXPECT_NEAR(crossings, 2.0 * cycles, 2.0);
                EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.01);
            }
        }
    }
}

TEST(Transcode, FailuresAreReportedAndLeaveNoFile)
{
    struct Case
    {
        const char* title;
        SourceAudio source;      // name "" for no source file
        const char* sourceText; // written instead of audio when set
        const char* destination;
        bool oldDestination;
        rlim_t sizeLimit;
        Result expected;
    };
    // wav44 takes the copy path (same extension, at most 48 kHz) and wav96 the re-encode path, so
    // each failure is tried both ways.
    const SourceAudio wav44{"a.wav", 44100.0, 2, 16, 88200, false};
    const SourceAudio wav96{"a.wav", 96000.0, 2, 24, 96000, false};
    const Case cases[] = {
        {"missing source", {"", 0, 0, 0, 0, false}, nullptr, "out.wav", false, 0, SourceMissing},
        {"unreadable source", {"bad.wav", 0, 0, 0, 0, false}, "not audio at all", "out.flac", false, 0, Failed},
        {"no writer for the extension", wav96, nullptr, "out.xyz", false, 0, Failed},
        {"four channels at 96 kHz cannot be converted", {"a.wav", 96000.0, 4, 16, 9600, false}, nullptr, "out.wav",
         true, 0, Failed},
        {"copy into a missing folder", wav44, nullptr, "missing/out.wav", false, 0, Failed},
        {"re-encode into a missing folder", wav96, nullptr, "missing/out.wav", false, 0, Failed},
        {"copy onto a full disk", wav44, nullptr, "out.wav", true, 65536, Failed},
        {"re-encode onto a full disk", wav96, nullptr, "out.wav", true, 65536, Failed},
        {"mp3 onto a full disk", wav96, nullptr, "out.mp3", true, 4096, Failed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        TempFolder folder;
        Engine engine;
        // With no source name, the path "absent.wav" is used and never created, which must give
        // SourceMissing.
        juce::File source = folder.GetChild(c.source.name[0] != 0 ? c.source.name : "absent.wav");
        if (c.sourceText != nullptr)
            ASSERT_TRUE(source.replaceWithText(c.sourceText));
        else if (c.source.name[0] != 0)
            source = MakeSource(folder, c.source);
        juce::File destination = folder.GetFolder().getChildFile(c.destination);
        const juce::String oldContent = "an older file that must survive";
        if (c.oldDestination)
        {
            ASSERT_TRUE(destination.replaceWithText(oldContent));
        }
        // The source bytes are kept so that, when a source exists, the test can check a failure
        // left it unchanged.
        const juce::MemoryBlock sourceBefore = ReadBytes(source);
        const int filesBefore = CountFiles(folder.GetFolder());

        Result r = Ok;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (c.sizeLimit != 0)
            {
                limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
                ASSERT_TRUE(limit->IsSet());
            }
            r = engine.TranscodeFile(source, destination);
        }

        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(CountFiles(folder.GetFolder()), filesBefore) << "no partial or temporary file";
        if (c.oldDestination)
            EXPECT_EQ(destination.loadFileAsString(), oldContent);
        else
            EXPECT_FALSE(destination.exists());
        if (source.existsAsFile())
        {
            EXPECT_TRUE(ReadBytes(source) == sourceBefore);
        }
    }
}

TEST(Transcode, OntoItselfKeepsTheAudio)
{
    struct Case
    {
        const char* title;
        SourceAudio source;
        rlim_t sizeLimit;
        Result expected;
        double rate; // of the file afterwards
    };
    // The 65536-byte limit makes resampling onto itself fail, so the file must keep its 96 kHz
    // rate and 96000 frames.
    const Case cases[] = {
        {"copy onto itself", {"a.wav", 44100.0, 2, 16, 44100, true}, 0, Ok, 44100.0},
        {"resampled onto itself", {"a.wav", 96000.0, 2, 24, 96000, false}, 0, Ok, 48000.0},
        {"failed onto itself", {"a.wav", 96000.0, 2, 24, 96000, false}, 65536, Failed, 96000.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.title);
        TempFolder folder;
        Engine engine;
        const juce::File source = MakeSource(folder, c.source);
        const juce::MemoryBlock before = ReadBytes(source);
        // same is a second File for the same path, so source and destination are one file.
        juce::File same = source;

        Result r = Ok;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (c.sizeLimit != 0)
            {
                limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
                ASSERT_TRUE(limit->IsSet());
            }
            r = engine.TranscodeFile(source, same);
        }

        EXPECT_EQ(r, c.expected);
        // Only the one file remains: no temporary file and no second copy.
        EXPECT_EQ(CountFiles(folder.GetFolder()), 1);
        const AudioFileContents after = ReadAudioFile(source);
        ASSERT_TRUE(after.opened);
        EXPECT_EQ(after.sampleRate, c.rate);
        // The expected frames scale with the rate: 96000 × 48000/96000 = 48000. An unchanged rate
        // keeps the source's count.
        EXPECT_EQ(after.frames, static_cast<long long>(c.source.frames * c.rate / c.source.rate));
        // Where the rate is unchanged, after a copy or a failure, the bytes must match the
        // original exactly.
        if (c.rate == c.source.rate)
        {
            EXPECT_TRUE(ReadBytes(source) == before);
        }
        else
        {
            int crossings = 0;
            double rms = 0.0;
            // Only the level is checked after resampling onto itself.
            Measure(after, 0, 480, after.frames - 480, crossings, rms);
            EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.01) << "the audio survived";
        }
    }
}
} // namespace
