// A take whose file stops taking writes part-way (a full disk) keeps the
// frames that reached the disk whole: after KeepWrittenFrames our reader and
// SoX read the same length and the same samples from it, the frame cut off
// at the end is gone, and a file written whole is left exactly as it was.
// The disk is played by the take's stream, which puts the first bytes of
// the write that crosses its limit on the disk and fails the rest with
// ENOSPC, as a file system does. A take that cannot be read (no file
// handle left) is no take with nothing readable: it is left as it is. A
// take cut holds no MD5 of samples it no longer has.

#include "RecorderRig.h"

#include "DSP/WaveEnvelope.h"
#include "Support/RunTool.h"
#include "Support/TestSupport.h"

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace td;
using namespace td::test;

namespace
{
// A recorder whose take file takes `m_limit` bytes (all when negative).
class FillingDiskRecorder : public AudioRecorderSource
{
public:
    using AudioRecorderSource::AudioRecorderSource;
    long long m_limit = -1;

protected:
    class FillingStream : public juce::OutputStream
    {
    public:
        FillingStream(int fd, long long limit) : m_fd(fd), m_limit(limit) {}
        ~FillingStream() override { ::close(m_fd); }
        void flush() override {}
        juce::int64 getPosition() override { return m_position; }
        bool setPosition(juce::int64 position) override
        {
            if (::lseek(m_fd, off_t(position), SEEK_SET) < 0)
                return false;
            m_position = position;
            return true;
        }
        bool write(const void* data, size_t bytes) override
        {
            size_t room = bytes;
            if (m_limit >= 0)
                room = size_t(std::clamp<long long>(m_limit - m_position, 0, (long long)bytes));
            if (room > 0 && ::write(m_fd, data, room) != ssize_t(room))
                return false;
            m_position += juce::int64(room);
            if (room < bytes)
            {
                errno = ENOSPC;
                return false;
            }
            return true;
        }

    private:
        int m_fd;
        long long m_limit;
        juce::int64 m_position = 0;
    };

    std::unique_ptr<juce::OutputStream> CreateOutputStream(const juce::File& file) override
    {
        const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return nullptr;
        return std::make_unique<FillingStream>(fd, m_limit);
    }
};

// Where each frame of a whole FLAC file ends, and its frames before it.
struct FrameEnd
{
    juce::uint64 byte;
    long long frames;
};

std::vector<FrameEnd> FrameEnds(const juce::File& file)
{
    struct Client
    {
        long long frames = 0;
    } client;
    std::vector<FrameEnd> ends;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    const auto onFrame = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[],
                            void* data) {
        static_cast<Client*>(data)->frames += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto onError = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    if (FLAC__stream_decoder_init_file(decoder, file.getFullPathName().toRawUTF8(), onFrame, nullptr, onError,
                                       &client)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        FLAC__stream_decoder_process_until_end_of_metadata(decoder);
        for (;;)
        {
            const long long before = client.frames;
            if (!FLAC__stream_decoder_process_single(decoder) || client.frames == before)
                break;
            FLAC__uint64 position = 0;
            FLAC__stream_decoder_get_decode_position(decoder, &position);
            ends.push_back({position, client.frames});
        }
        FLAC__stream_decoder_finish(decoder);
    }
    FLAC__stream_decoder_delete(decoder);
    return ends;
}

// The length SoX reads from the file's header ("soxi -s"); -1 when it
// cannot tell.
long long SoxLength(const juce::File& file)
{
    const auto soxi = td::test::RunTool("soxi", {"-s", file.getFullPathName().toStdString()});
    const juce::String out = juce::String(soxi.out).trim();
    return soxi.exitStatus == 0 && out.isNotEmpty() && out.containsOnly("0123456789") ? out.getLargeIntValue()
                                                                                        : -1;
}

// Writes `frames` frames of the test signal, two channels at 44100 Hz and
// 16 bits, with the given format's writer as a program that ends well does.
bool WriteWholeFile(juce::AudioFormat& format, const juce::File& file, int frames)
{
    auto out = std::make_unique<juce::FileOutputStream>(file);
    if (!out->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(out.get(), 44100.0, 2, 16, {}, 0));
    if (writer == nullptr)
        return false;
    out.release(); // the writer owns it now
    juce::AudioBuffer<float> audio(2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample(ch, i, InputSample(i, ch));
    return writer->writeFromAudioSampleBuffer(audio, 0, frames);
}

// Uses up every file handle the process may open while it lives: the soft
// limit is lowered and the table filled with copies of one handle up to
// it. The limit and the table are as they were once it goes.
class FileHandlesUsedUp
{
public:
    FileHandlesUsedUp()
    {
        m_saved = ::getrlimit(RLIMIT_NOFILE, &m_limit) == 0;
        const int seed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (!m_saved || seed < 0)
            return;
        m_copies.push_back(seed);
        rlimit lowered = m_limit;
        lowered.rlim_cur = std::min<rlim_t>(m_limit.rlim_cur, 256);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return;
        for (;;)
        {
            const int copy = ::fcntl(seed, F_DUPFD_CLOEXEC, 0);
            if (copy < 0)
            {
                m_usedUp = errno == EMFILE;
                break;
            }
            m_copies.push_back(copy);
        }
    }
    ~FileHandlesUsedUp()
    {
        for (const int fd : m_copies)
            ::close(fd);
        if (m_saved)
            ::setrlimit(RLIMIT_NOFILE, &m_limit);
    }
    FileHandlesUsedUp(const FileHandlesUsedUp&) = delete;
    FileHandlesUsedUp& operator=(const FileHandlesUsedUp&) = delete;
    bool UsedUp() const { return m_usedUp; }

private:
    rlimit m_limit{};
    bool m_saved = false;
    bool m_usedUp = false;
    std::vector<int> m_copies;
};

// The MD5 of all samples in a FLAC file's stream header (bytes 26 to 41).
juce::MemoryBlock HeaderMd5(const juce::File& file)
{
    const juce::MemoryBlock bytes = ReadBytes(file);
    if (bytes.getSize() < 42)
        return {};
    return juce::MemoryBlock(static_cast<const char*>(bytes.getData()) + 26, 16);
}

// Decodes a FLAC file to its end with libFLAC checking the samples against
// the header's MD5: false when they differ (or the file cannot be decoded).
bool DecodesWithMd5Check(const juce::File& file, long long& frames)
{
    frames = 0;
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return false;
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    const auto onFrame = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[],
                            void* data) {
        *static_cast<long long*>(data) += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    const auto onError = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
    bool ok = FLAC__stream_decoder_init_file(decoder, file.getFullPathName().toRawUTF8(), onFrame, nullptr,
                                             onError, &frames)
              == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    if (ok)
    {
        ok = FLAC__stream_decoder_process_until_end_of_stream(decoder) != 0;
        ok = FLAC__stream_decoder_finish(decoder) != 0 && ok;
    }
    FLAC__stream_decoder_delete(decoder);
    return ok;
}

// Records `pulls` host buffers of 441 frames of the test signal, two
// channels, into `file` with the disk's limit; the recorder's result.
Result RecordTake(const juce::File& file, long long limit, int pulls)
{
    SourceRig<FillingDiskRecorder> rig(MakeFormat(44100, 441, {0, 1}, 2), 0, [limit](IEngine* e) {
        auto r = std::make_unique<FillingDiskRecorder>(e);
        r->m_limit = limit;
        return r;
    });
    rig.transport().Start(false);
    juce::File take = file;
    if (rig.node().StartRecording(take) != Ok)
        return Failed;
    for (int i = 0; i < pulls; ++i)
        rig.Pull(441);
    return rig.node().StopRecording();
}

TEST(RecorderKeep, ATakeCutShortKeepsItsWholeFramesAndEveryReaderReadsThemAlike)
{
    // Fewer frames than the take's buffer holds: none is dropped however
    // slowly its writer thread runs.
    constexpr int kPulls = AudioRecorderSource::kFifoFrames / 441 - 4;
    TempFolder folder;
    const juce::File whole = folder.GetChild("whole.flac");
    ASSERT_EQ(Ok, RecordTake(whole, -1, kPulls));
    const std::vector<FrameEnd> ends = FrameEnds(whole);
    ASSERT_GE(ends.size(), 4u) << "the whole take has a few frames";
    const juce::int64 size = whole.getSize();
    ASSERT_EQ(juce::uint64(size), ends.back().byte);

    const struct
    {
        const char* what;
        juce::int64 limit;
    } cases[] = {{"part of the header", 20},
                 {"the header only", 42},
                 {"within the first frame", juce::int64(ends[0].byte) - 10},
                 {"the first frame exactly", juce::int64(ends[0].byte)},
                 {"within the second frame", juce::int64(ends[0].byte + ends[1].byte) / 2},
                 {"half of the take", size / 2},
                 {"all but the last byte", size - 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::File take = folder.GetChild(juce::String(c.limit) + ".flac");
        ASSERT_EQ(WriteFailed, RecordTake(take, c.limit, kPulls));
        long long wholeFrames = 0;
        juce::int64 wholeBytes = 0;
        for (const auto& end : ends)
            if (juce::int64(end.byte) <= c.limit)
            {
                wholeFrames = end.frames;
                wholeBytes = juce::int64(end.byte);
            }

        AudioRecorderSource::KeptFrames kept;
        ASSERT_EQ(Ok, AudioRecorderSource::KeepWrittenFrames(take, kept));
        EXPECT_EQ(wholeFrames, kept.m_frames) << "every whole frame, and no more";
        if (wholeFrames == 0)
            continue;
        EXPECT_EQ(44100.0, kept.m_sampleRate);
        EXPECT_EQ(2, kept.m_channels);
        EXPECT_EQ(wholeBytes, take.getSize()) << "the file ends with its last whole frame";

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(CreateBufferedAudioReader(formats, take));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(wholeFrames, reader->lengthInSamples) << "our reader";
        EXPECT_EQ(wholeFrames, SoxLength(take)) << "SoX";
        const juce::AudioBuffer<float> audio = ReadAudioFile(take);
        ASSERT_EQ(wholeFrames, audio.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_NEAR(InputSample(i, ch), audio.getSample(ch, i), 2.0f / 32768.0f)
                    << "frame " << i << " channel " << ch;
    }

    // A take written whole is left as it is.
    const juce::MemoryBlock before = ReadBytes(whole);
    AudioRecorderSource::KeptFrames kept;
    ASSERT_EQ(Ok, AudioRecorderSource::KeepWrittenFrames(whole, kept));
    EXPECT_EQ(ends.back().frames, kept.m_frames);
    EXPECT_TRUE(before == ReadBytes(whole));
    EXPECT_EQ(NotFound, AudioRecorderSource::KeepWrittenFrames(folder.GetChild("missing.flac"), kept));
}

// A WAV take's writer rewrites its header as it closes, counting the frames
// that were still on their way to the file when a write failed: the header
// is lowered to the whole frames the file holds, a frame cut off goes, and
// every reader reads those frames and no more.
TEST(RecorderKeep, AWavTakeCutShortClaimsNoFrameItDoesNotHold)
{
    constexpr int kPulls = AudioRecorderSource::kFifoFrames / 441 - 4;
    constexpr juce::int64 kFrameBytes = 4; // two channels of 16 bits
    TempFolder folder;
    const juce::File whole = folder.GetChild("whole.wav");
    ASSERT_EQ(Ok, RecordTake(whole, -1, kPulls));
    const juce::int64 frames = 441LL * kPulls;
    const juce::int64 header = whole.getSize() - frames * kFrameBytes;
    ASSERT_GT(header, 0);

    const struct
    {
        const char* what;
        juce::int64 limit;
    } cases[] = {{"the header only", header},
                 {"a frame's end", header + 1000 * kFrameBytes},
                 {"within a frame", header + 1000 * kFrameBytes + 3},
                 {"half of the take", header + frames / 2 * kFrameBytes + 1},
                 {"all but the last byte", whole.getSize() - 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const juce::File take = folder.GetChild(juce::String(c.limit) + ".wav");
        ASSERT_EQ(WriteFailed, RecordTake(take, c.limit, kPulls));
        const juce::int64 held = (c.limit - header) / kFrameBytes;

        AudioRecorderSource::KeptFrames kept;
        ASSERT_EQ(Ok, AudioRecorderSource::KeepWrittenFrames(take, kept));
        EXPECT_EQ(held, kept.m_frames) << "every whole frame the file holds, and no more";
        EXPECT_EQ(header + held * kFrameBytes, take.getSize()) << "the file ends with its last whole frame";
        if (held == 0)
            continue;
        EXPECT_EQ(44100.0, kept.m_sampleRate);
        EXPECT_EQ(2, kept.m_channels);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(CreateBufferedAudioReader(formats, take));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(held, reader->lengthInSamples) << "our reader";
        EXPECT_EQ(held, SoxLength(take)) << "SoX";
        const juce::AudioBuffer<float> audio = ReadAudioFile(take);
        ASSERT_EQ(held, audio.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_NEAR(InputSample(i, ch), audio.getSample(ch, i), 2.0f / 32768.0f)
                    << "frame " << i << " channel " << ch;
    }

    // A take written whole is left as it is.
    const juce::MemoryBlock before = ReadBytes(whole);
    AudioRecorderSource::KeptFrames kept;
    ASSERT_EQ(Ok, AudioRecorderSource::KeepWrittenFrames(whole, kept));
    EXPECT_EQ(frames, kept.m_frames);
    EXPECT_TRUE(before == ReadBytes(whole));
}

TEST(RecorderKeep, ATakeThatCannotBeReadIsLeftAsItIs)
{
    // No file handle left (a transient EMFILE): the take holds what it
    // holds, and the failure to read it is no file with nothing in it.
    constexpr int kPulls = AudioRecorderSource::kFifoFrames / 441 - 4;
    TempFolder folder;
    const juce::File whole = folder.GetChild("whole.flac");
    ASSERT_EQ(Ok, RecordTake(whole, -1, kPulls));
    const std::vector<FrameEnd> ends = FrameEnds(whole);
    ASSERT_GE(ends.size(), 3u);
    const juce::File cut = folder.GetChild("cut.flac");
    ASSERT_EQ(WriteFailed, RecordTake(cut, juce::int64(ends[1].byte + ends[2].byte) / 2, kPulls));
    const juce::File wave = folder.GetChild("take.wav");
    juce::WavAudioFormat wav;
    ASSERT_TRUE(WriteWholeFile(wav, wave, 4410));

    for (const juce::File& take : {cut, whole, wave})
    {
        SCOPED_TRACE(take.getFileName().toStdString());
        const juce::MemoryBlock before = ReadBytes(take);
        ASSERT_GT(before.getSize(), 0u);
        AudioRecorderSource::KeptFrames kept;
        Result result = Ok;
        bool usedUp = false;
        {
            FileHandlesUsedUp handles;
            usedUp = handles.UsedUp();
            if (usedUp)
                result = AudioRecorderSource::KeepWrittenFrames(take, kept);
        }
        ASSERT_TRUE(usedUp) << "every file handle was in use";
        EXPECT_NE(Ok, result) << "a take that could not be read is not reported as holding nothing";
        EXPECT_EQ(0, kept.m_frames);
        EXPECT_TRUE(before == ReadBytes(take)) << "the take is left as it is";

        // With file handles to spare the same take is read.
        EXPECT_EQ(Ok, AudioRecorderSource::KeepWrittenFrames(take, kept));
        EXPECT_GT(kept.m_frames, 0);
    }
}

TEST(RecorderKeep, ATakeCutFromAFinishedFileHoldsNoStaleMd5)
{
    // The encoder finished without seeing the failure (only the last flush
    // of the stream failed): the header holds the MD5 of every sample, but
    // the file ends within a frame.
    TempFolder folder;
    const juce::File take = folder.GetChild("take.flac");
    juce::FlacAudioFormat flac;
    ASSERT_TRUE(WriteWholeFile(flac, take, 44100));
    long long decoded = 0;
    ASSERT_TRUE(DecodesWithMd5Check(take, decoded)) << "the whole file matches its MD5";
    ASSERT_EQ(44100, decoded);
    ASSERT_FALSE(HeaderMd5(take) == juce::MemoryBlock(16, true)) << "the writer set the MD5";
    const std::vector<FrameEnd> ends = FrameEnds(take);
    ASSERT_GE(ends.size(), 4u);
    const juce::uint64 cutAt = (ends[1].byte + ends[2].byte) / 2;
    ASSERT_EQ(0, ::truncate(take.getFullPathName().toRawUTF8(), off_t(cutAt)));

    AudioRecorderSource::KeptFrames kept;
    ASSERT_EQ(Ok, AudioRecorderSource::KeepWrittenFrames(take, kept));
    EXPECT_EQ(ends[1].frames, kept.m_frames);
    EXPECT_EQ(juce::int64(ends[1].byte), take.getSize());
    EXPECT_TRUE(DecodesWithMd5Check(take, decoded)) << "the kept frames do not contradict the header's MD5";
    EXPECT_EQ(ends[1].frames, decoded);
}
} // namespace
