// What a take whose writes failed part-way keeps: the frames that reached
// the disk whole, in a file every reader reads alike.
//
// The FLAC encoder writes its stream header when the take begins, with no
// length, and rewrites it only when the take ends well. After a failed write
// the encoder stops, so the file keeps that header, its whole frames and
// perhaps the start of one more frame. Readers disagree on such a file (one
// scans the frames for a length, another takes the header's 0), so the
// frame cut off is removed and the header gets the number of frames kept.
//
// The WAV writer writes its header when the take begins, with no frames,
// and rewrites it with every frame it was handed (also those still on
// their way to the file when a write failed) only if it can; after a failed
// write the take's stream takes no more, so the header tells nothing of the
// frames the file holds. Its sizes are set to the whole frames the file
// holds after it, and a frame cut off is removed.

#include "Engine/AudioRecorderSource.h"

#include "Core/DebugLog.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace td
{
namespace
{
// The stream header: "fLaC", the first metadata block's header (4 bytes),
// then the STREAMINFO block, whose bytes 13 to 17 end with the 36-bit count
// of frames ("total samples" per channel) and whose bytes 18 to 33 hold the
// MD5 of all the stream's samples (all zero: not known).
constexpr off_t kStreamInfoOffset = 8;
constexpr off_t kTotalSamplesOffset = kStreamInfoOffset + 13;
constexpr int kTotalSamplesBytes = 5;
constexpr int kMd5Bytes = 16;

struct Scan
{
    long long frames = 0;
    bool decodedFrame = false; // the last call decoded a frame whole
    bool failed = false;       // the decoder met something that is no whole frame
    unsigned rate = 0;
    unsigned channels = 0;
};

FLAC__StreamDecoderWriteStatus OnFrame(const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[],
                                       void* data)
{
    auto* scan = static_cast<Scan*>(data);
    // A frame whose check failed comes after its error: it is no frame kept.
    if (scan->failed)
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    scan->frames += frame->header.blocksize;
    scan->decodedFrame = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
{
    auto* scan = static_cast<Scan*>(data);
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
    {
        scan->rate = metadata->data.stream_info.sample_rate;
        scan->channels = metadata->data.stream_info.channels;
    }
}

void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
{
    static_cast<Scan*>(data)->failed = true;
}

struct DecoderDeleter
{
    void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

// A decoder that stopped because it could not go on reading the file (or
// had no memory), rather than on what the file holds. OnFrame aborts only
// after an error the file's content caused.
bool CouldNotRead(const FLAC__StreamDecoder* decoder, const Scan& scan)
{
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(decoder);
    return state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR
           || (state == FLAC__STREAM_DECODER_ABORTED && !scan.failed);
}

// The whole frames at the start of a FLAC file: their number and where the
// last of them ends (no frames when the file holds no whole frame). Failed
// when the file could not be read: no decoder, the file would not open (out
// of file handles) or a read failed; that says nothing of what it holds.
Result ScanFlac(const juce::File& file, Scan& scan, FLAC__uint64& end)
{
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> decoder(FLAC__stream_decoder_new());
    if (decoder == nullptr)
        return Failed;
    FLAC__stream_decoder_set_md5_checking(decoder.get(), false);
    const FLAC__StreamDecoderInitStatus init = FLAC__stream_decoder_init_file(
        decoder.get(), file.getFullPathName().toRawUTF8(), OnFrame, OnMetadata, OnError, &scan);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        TD_DBG("ERROR: AudioRecorderSource: the take " << file.getFullPathName() << " could not be read ("
                                                       << FLAC__StreamDecoderInitStatusString[init] << ", "
                                                       << std::strerror(errno) << ")");
        return Failed;
    }
    Result result = Ok;
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder.get()) || scan.failed || scan.rate == 0
        || !FLAC__stream_decoder_get_decode_position(decoder.get(), &end))
    {
        if (CouldNotRead(decoder.get(), scan))
            result = Failed;
    }
    else
    {
        for (;;)
        {
            scan.decodedFrame = false;
            const bool processed = FLAC__stream_decoder_process_single(decoder.get()) != 0;
            FLAC__uint64 position = 0;
            if (!processed || scan.failed || !scan.decodedFrame
                || !FLAC__stream_decoder_get_decode_position(decoder.get(), &position))
            {
                if (CouldNotRead(decoder.get(), scan))
                    result = Failed;
                break;
            }
            end = position;
        }
    }
    if (result != Ok)
        TD_DBG("ERROR: AudioRecorderSource: the take " << file.getFullPathName() << " could not be read to its end ("
                                                       << FLAC__stream_decoder_get_resolved_state_string(decoder.get())
                                                       << ")");
    FLAC__stream_decoder_finish(decoder.get());
    return result;
}

// Writes `frames` into the stream header of the FLAC file open as `fd` and
// clears its MD5 (to "not known") when the count or the file's end changes:
// the MD5 the encoder wrote covers every sample it was given, and a reader
// that checks it would find the frames kept do not match it.
bool WriteTotalSamples(int fd, long long frames, bool truncated)
{
    unsigned char bytes[kTotalSamplesBytes + kMd5Bytes];
    if (::pread(fd, bytes, sizeof(bytes), kTotalSamplesOffset) != static_cast<ssize_t>(sizeof(bytes)))
        return false;
    unsigned char updated[sizeof(bytes)];
    std::memcpy(updated, bytes, sizeof(bytes));
    const auto total = static_cast<unsigned long long>(frames);
    updated[0] = static_cast<unsigned char>((bytes[0] & 0xf0) | ((total >> 32) & 0x0f));
    for (int i = 1; i < kTotalSamplesBytes; ++i)
        updated[i] = static_cast<unsigned char>((total >> (8 * (kTotalSamplesBytes - 1 - i))) & 0xff);
    if (!truncated && std::memcmp(bytes, updated, kTotalSamplesBytes) == 0)
        return true; // the header already tells these frames
    std::memset(updated + kTotalSamplesBytes, 0, kMd5Bytes);
    return ::pwrite(fd, updated, sizeof(updated), kTotalSamplesOffset) == static_cast<ssize_t>(sizeof(updated));
}

constexpr off_t kRiffHeaderBytes = 12; // "RIFF", its size, "WAVE"
constexpr off_t kChunkHeaderBytes = 8; // a chunk's name and size

std::uint32_t ReadLittleEndian32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
           | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

bool WriteLittleEndian32(int fd, std::uint32_t value, off_t at)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value & 0xff),
                                    static_cast<unsigned char>((value >> 8) & 0xff),
                                    static_cast<unsigned char>((value >> 16) & 0xff),
                                    static_cast<unsigned char>((value >> 24) & 0xff)};
    return ::pwrite(fd, bytes, sizeof(bytes), at) == static_cast<ssize_t>(sizeof(bytes));
}

// Where the "data" chunk of the RIFF WAVE file open as `fd` (of `size`
// bytes) begins; -1 when the file is no such file (an RF64 file, say) or
// its chunks lead to no "data" within it.
off_t FindWavData(int fd, off_t size)
{
    unsigned char riff[kRiffHeaderBytes];
    if (::pread(fd, riff, sizeof(riff), 0) != static_cast<ssize_t>(sizeof(riff)) || std::memcmp(riff, "RIFF", 4) != 0
        || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return -1;
    off_t at = kRiffHeaderBytes;
    while (at + kChunkHeaderBytes <= size)
    {
        unsigned char chunk[kChunkHeaderBytes];
        if (::pread(fd, chunk, sizeof(chunk), at) != static_cast<ssize_t>(sizeof(chunk)))
            return -1;
        if (std::memcmp(chunk, "data", 4) == 0)
            return at;
        const std::uint32_t bytes = ReadLittleEndian32(chunk + 4);
        at += kChunkHeaderBytes + static_cast<off_t>(bytes) + static_cast<off_t>(bytes & 1u);
    }
    return -1;
}

// Sets the length a WAV take's header claims (`kept`, as a reader read it)
// to the whole frames of `bytesPerFrame` its file holds after the header,
// and removes a frame cut off. A file that holds just the frames it claims,
// or that is no plain RIFF WAVE file, is left as it is.
Result KeepWholeWavFrames(const juce::File& take, int bytesPerFrame, AudioRecorderSource::KeptFrames& kept)
{
    if (bytesPerFrame <= 0)
        return Ok;
    const int fd = ::open(take.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return WriteFailed;
    struct stat st
    {
    };
    const off_t data = ::fstat(fd, &st) == 0 ? FindWavData(fd, st.st_size) : -1;
    const long long held =
        data >= 0 ? static_cast<long long>(st.st_size - data - kChunkHeaderBytes) / bytesPerFrame : 0;
    const off_t end = data + kChunkHeaderBytes + static_cast<off_t>(held) * bytesPerFrame;
    if (data < 0 || held < 0 || (held == kept.m_frames && end == st.st_size))
    {
        ::close(fd);
        return Ok;
    }
    bool ok = end >= st.st_size || ::ftruncate(fd, end) == 0;
    ok = ok && WriteLittleEndian32(fd, static_cast<std::uint32_t>(end - data - kChunkHeaderBytes), data + 4);
    ok = ok && WriteLittleEndian32(fd, static_cast<std::uint32_t>(end - 8), 4);
    const int error = errno;
    ::close(fd);
    if (!ok)
    {
        TD_DBG("ERROR: AudioRecorderSource: the take " << take.getFullPathName() << " could not be made whole ("
                                                       << std::strerror(error) << ")");
        return WriteFailed;
    }
    TD_DBG("AudioRecorderSource: the take " << take.getFullPathName() << " claimed " << kept.m_frames
                                            << " frames and keeps the " << held << " it holds");
    kept.m_frames = held;
    return Ok;
}

bool IsFlac(juce::FileInputStream& in)
{
    char magic[4] = {};
    return in.read(magic, 4) == 4 && std::memcmp(magic, "fLaC", 4) == 0;
}
} // namespace

Result AudioRecorderSource::KeepWrittenFrames(const juce::File& take, KeptFrames& kept)
{
    kept = {};
    if (!take.existsAsFile())
        return NotFound;

    // A file that cannot be opened (out of file handles) may hold every
    // frame: it is no file with nothing readable.
    auto in = std::make_unique<juce::FileInputStream>(take);
    if (!in->openedOk())
    {
        TD_DBG("ERROR: AudioRecorderSource: the take " << take.getFullPathName() << " could not be opened ("
                                                       << in->getStatus().getErrorMessage() << ")");
        return Failed;
    }

    if (!IsFlac(*in))
    {
        // Another format (or too little for a header): what a reader reads
        // of it, but a WAV file claims no frames it does not hold.
        in->setPosition(0);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(in)));
        if (reader == nullptr)
            return Ok;
        kept.m_frames = std::max<long long>(0, reader->lengthInSamples);
        kept.m_sampleRate = reader->sampleRate;
        kept.m_channels = static_cast<int>(reader->numChannels);
        const bool wav = reader->getFormatName() == juce::WavAudioFormat().getFormatName();
        const int bytesPerFrame = static_cast<int>(reader->numChannels) * static_cast<int>(reader->bitsPerSample / 8);
        reader.reset();
        const Result result = wav ? KeepWholeWavFrames(take, bytesPerFrame, kept) : Ok;
        if (kept.m_frames <= 0)
            kept = {};
        return result;
    }
    in.reset();

    Scan scan;
    FLAC__uint64 end = 0;
    if (const Result scanned = ScanFlac(take, scan, end); scanned != Ok)
        return scanned;
    if (scan.frames <= 0)
        return Ok; // nothing whole: no frames kept

    const int fd = ::open(take.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return WriteFailed;
    bool ok = true;
    const bool truncating = static_cast<FLAC__uint64>(take.getSize()) > end;
    if (truncating && ::ftruncate(fd, static_cast<off_t>(end)) != 0)
        ok = false;
    if (ok && !WriteTotalSamples(fd, scan.frames, truncating))
        ok = false;
    const int error = errno;
    ::close(fd);
    if (!ok)
    {
        TD_DBG("ERROR: AudioRecorderSource: the take " << take.getFullPathName() << " could not be made whole ("
                                                       << std::strerror(error) << ")");
        return WriteFailed;
    }
    kept.m_frames = scan.frames;
    kept.m_sampleRate = static_cast<double>(scan.rate);
    kept.m_channels = static_cast<int>(scan.channels);
    TD_DBG("AudioRecorderSource: the take " << take.getFullPathName() << " keeps " << scan.frames
                                            << " frames, " << static_cast<juce::int64>(end) << " bytes");
    return Ok;
}
} // namespace td
