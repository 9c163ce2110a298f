#include "DSP/WaveEnvelope.h"

#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace td
{
// The cached peaks: a WAV reader on the ".tdpeaks" file, shared by the
// envelopes of a clip and its copies. JUCE readers are not safe for
// concurrent reads, so the reader has its own lock.
struct WaveEnvelope::PeakCache
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 numPoints = 0;
    std::mutex readLock;
};

namespace
{
constexpr int kPointsPerWrite = 1024;     // points collected before each write
constexpr int kScanFrames = 1 << 16;      // source frames read at a time (at most)
constexpr int kMaxRiffChunks = 64;        // chunks examined before "data"
constexpr int kPeakReadBufferBytes = 8192; // read buffer of a peak cache (smaller files: their size)
constexpr int kAudioReadBufferBytes = 32768; // read buffer of an audio file

// Finds the "data" chunk of a RIFF/WAVE stream: its offset and declared size.
bool FindWavDataChunk(juce::InputStream& in, juce::int64& dataStart, juce::int64& dataSize)
{
    if (!in.setPosition(0))
        return false;
    char id[4];
    if (in.read(id, 4) != 4 || std::memcmp(id, "RIFF", 4) != 0)
        return false;
    in.readInt(); // RIFF size
    if (in.read(id, 4) != 4 || std::memcmp(id, "WAVE", 4) != 0)
        return false;
    for (int i = 0; i < kMaxRiffChunks && !in.isExhausted(); ++i)
    {
        if (in.read(id, 4) != 4)
            return false;
        const juce::int64 size = static_cast<juce::uint32>(in.readInt());
        if (std::memcmp(id, "data", 4) == 0)
        {
            dataStart = in.getPosition();
            dataSize = size;
            return true;
        }
        if (!in.setPosition(in.getPosition() + size + (size & 1)))
            return false;
    }
    return false;
}

// Hands a writer a stream it may delete without closing the one beneath.
class UnownedOutputStream : public juce::OutputStream
{
public:
    explicit UnownedOutputStream(juce::OutputStream& out) : m_out(out) {}
    void flush() override { m_out.flush(); }
    bool setPosition(juce::int64 newPosition) override { return m_out.setPosition(newPosition); }
    juce::int64 getPosition() override { return m_out.getPosition(); }
    bool write(const void* data, size_t numBytes) override { return m_out.write(data, numBytes); }

private:
    juce::OutputStream& m_out;
};

// A file read through its descriptor, its size taken once when it is
// opened. juce::FileInputStream asks the file system for the size by path
// each time a reader or buffer wants the total length, which with long
// paths costs as much as the reads themselves.
class OpenedFileInputStream final : public juce::InputStream
{
public:
    explicit OpenedFileInputStream(const juce::File& file)
        // Not blocking in open: only regular files are read.
        : m_fd(::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
        struct stat st {};
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)))
        {
            ::close(m_fd);
            m_fd = -1;
        }
        m_size = m_fd >= 0 ? static_cast<juce::int64>(st.st_size) : 0;
    }
    ~OpenedFileInputStream() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenedFileInputStream(const OpenedFileInputStream&) = delete;
    OpenedFileInputStream& operator=(const OpenedFileInputStream&) = delete;

    bool OpenedOk() const noexcept { return m_fd >= 0; }

    juce::int64 getTotalLength() override { return m_size; }
    bool isExhausted() override { return m_position >= m_size; }
    juce::int64 getPosition() override { return m_position; }
    bool setPosition(juce::int64 position) override
    {
        if (position < 0)
            return false;
        m_position = position;
        return true;
    }
    int read(void* dest, int bytes) override
    {
        if (m_fd < 0 || dest == nullptr || bytes <= 0)
            return 0;
        auto* out = static_cast<char*>(dest);
        int done = 0;
        while (done < bytes)
        {
            const auto n = ::pread(m_fd, out + done, static_cast<size_t>(bytes - done), static_cast<off_t>(m_position));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<int>(n);
            m_position += n;
        }
        return done;
    }

private:
    int m_fd = -1;
    juce::int64 m_size = 0;
    juce::int64 m_position = 0;
};

// Formats whose frames take a fixed number of bytes in the file.
bool IsUncompressedFormat(const juce::String& formatName)
{
    static const juce::String wav = juce::WavAudioFormat().getFormatName();
    static const juce::String aiff = juce::AiffAudioFormat().getFormatName();
    return formatName == wav || formatName == aiff;
}
} // namespace

Result GetPlausibleAudioLength(const juce::AudioFormatReader& reader, const juce::File& file, juce::int64& frames)
{
    frames = 0;
    const double rate = reader.sampleRate;
    if (!(rate >= AudioReaderLimits::kMinSampleRate && rate <= AudioReaderLimits::kMaxSampleRate)
        || reader.numChannels < 1 || reader.numChannels > AudioReaderLimits::kMaxChannels)
    {
        TD_DBG("GetPlausibleAudioLength refusing " << reader.getFormatName() << " at " << rate << " Hz with "
                                                   << reader.numChannels << " channels: "
                                                   << file.getFullPathName());
        return Refused;
    }

    const juce::int64 claimed = std::max<juce::int64>(0, reader.lengthInSamples);
    // The size of the stream the reader reads (the file, opened) when it
    // reads one, so that the file system is not asked again.
    const juce::int64 fileSize = file == juce::File() ? -1
                                 : reader.input != nullptr ? reader.input->getTotalLength()
                                                           : file.getSize();
    juce::int64 limit = 0;
    if (fileSize >= 0 && IsUncompressedFormat(reader.getFormatName()))
    {
        // At least a byte a sample; the header's own bytes only make this
        // bound more generous.
        const juce::int64 bytesPerFrame = static_cast<juce::int64>(reader.numChannels)
                                          * std::max<juce::int64>(1, reader.bitsPerSample / 8);
        limit = fileSize / bytesPerFrame;
    }
    else
    {
        limit = static_cast<juce::int64>(AudioReaderLimits::kMaxCompressedSeconds * rate);
        if (fileSize >= 0 && fileSize < limit / AudioReaderLimits::kMaxFramesPerCompressedByte)
            limit = fileSize * AudioReaderLimits::kMaxFramesPerCompressedByte;
    }

    frames = std::min(claimed, limit);
    if (frames < claimed)
        TD_DBG("GetPlausibleAudioLength " << reader.getFormatName() << " claims " << claimed << " frames, "
                                          << frames << " fit: " << file.getFullPathName());
    return Ok;
}

Result LimitAudioReaderLength(juce::AudioFormatReader& reader, const juce::File& file)
{
    juce::int64 frames = 0;
    const Result r = GetPlausibleAudioLength(reader, file, frames);
    if (r == Ok && frames < reader.lengthInSamples)
        reader.lengthInSamples = frames;
    return r;
}

juce::AudioFormatReader* CreateBufferedAudioReader(juce::AudioFormatManager& formats, const juce::File& file)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        juce::AudioFormat* format = formats.getKnownFormat(i);
        if (format == nullptr || !format->canHandleFile(file))
            continue;
        auto in = std::make_unique<OpenedFileInputStream>(file);
        if (!in->OpenedOk())
            return nullptr; // no other format opens it either
        // The format deletes the stream when it cannot read it.
        auto* buffered = new juce::BufferedInputStream(in.release(), kAudioReadBufferBytes, true);
        if (juce::AudioFormatReader* reader = format->createReaderFor(buffered, true))
            return reader;
    }
    return nullptr;
}

WaveEnvelope::WaveEnvelope()
{
    for (auto& slot : m_live)
        slot.store(0.0f, std::memory_order_relaxed);
}

WaveEnvelope::~WaveEnvelope() = default;

juce::File WaveEnvelope::GetPeakFileFor(const juce::File& audioFile)
{
    return audioFile.getSiblingFile(audioFile.getFileNameWithoutExtension() + kPeakFileExtension);
}

int WaveEnvelope::SamplesPerPointFor(double sampleRate)
{
    const double perPoint = sampleRate / kPointsPerSecond;
    if (!(perPoint >= 1.0)) // below 1, or NaN
        return 1;
    if (perPoint >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    // Nearest integer, halves to even (the default rounding mode).
    return static_cast<int>(std::nearbyint(perPoint));
}

void WaveEnvelope::SetSampleRate(double sampleRate)
{
    m_sampleRate.store(sampleRate, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Peak cache

std::shared_ptr<WaveEnvelope::PeakCache> WaveEnvelope::OpenTrustedCache(const juce::File& peakFile,
                                                                         juce::int64 expectedPoints) const
{
    auto file = std::make_unique<OpenedFileInputStream>(peakFile);
    if (!file->OpenedOk())
        return nullptr;
    // The header is parsed a few bytes at a time, and the points are read
    // a window at a time: through a buffer, not one system call each.
    auto stream = std::make_unique<juce::BufferedInputStream>(file.release(), kPeakReadBufferBytes, true);

    // The points must really be in the file: a truncated file still
    // declares its full length, and the reader would hand out zeros.
    juce::int64 dataStart = 0;
    juce::int64 dataSize = 0;
    if (!FindWavDataChunk(*stream, dataStart, dataSize) || dataSize < 2 * expectedPoints
        || dataStart + 2 * expectedPoints > stream->getTotalLength())
        return nullptr;
    stream->setPosition(0);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream.release(), true));
    if (reader == nullptr)
        return nullptr;
    if (reader->numChannels != 1 || reader->sampleRate != kPointsPerSecond || reader->lengthInSamples != expectedPoints)
        return nullptr;

    auto cache = std::make_shared<PeakCache>();
    cache->numPoints = reader->lengthInSamples;
    cache->reader = std::move(reader);
    return cache;
}

bool WaveEnvelope::BuildCache(juce::AudioFormatReader& source,
                              juce::int64 length,
                              int samplesPerPoint,
                              juce::OutputStream& out) const
{
    auto* stream = new UnownedOutputStream(out);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream, kPointsPerSecond, 1, 16, juce::StringPairArray(), 3));
    if (writer == nullptr)
    {
        delete stream;
        return false;
    }

    length = std::max<juce::int64>(0, length);
    // Whole points per read where a point fits, so that most reads end on a
    // point boundary.
    const juce::int64 wholePoints = std::max<juce::int64>(1, kScanFrames / samplesPerPoint) * samplesPerPoint;
    const int scanFrames = static_cast<int>(std::max<juce::int64>(1, std::min({wholePoints, static_cast<juce::int64>(kScanFrames), length})));
    // Two channels: a mono source is read into both, a source with more
    // channels gives its first two.
    juce::AudioBuffer<float> scan(2, scanFrames);
    juce::AudioBuffer<float> points(1, kPointsPerWrite);
    int collected = 0;
    int positionInPoint = 0;
    float peak = 0.0f;

    for (juce::int64 p = 0; p < length;)
    {
        const int frames = static_cast<int>(std::min<juce::int64>(scanFrames, length - p));
        if (!source.read(&scan, 0, frames, p, true, true))
            return false;
        const float* left = scan.getReadPointer(0);
        const float* right = scan.getReadPointer(1);
        int i = 0;
        while (i < frames)
        {
            // A point covers samplesPerPoint frames; the last one only the
            // frames that remain in the file. Its value is the highest
            // sample value (not the absolute peak) of either channel.
            const int take = std::min(samplesPerPoint - positionInPoint, frames - i);
            const float high = std::max(juce::FloatVectorOperations::findMaximum(left + i, take),
                                        juce::FloatVectorOperations::findMaximum(right + i, take));
            peak = positionInPoint == 0 ? high : std::max(peak, high);
            positionInPoint += take;
            i += take;
            const bool last = p + i == length;
            if (positionInPoint == samplesPerPoint || last)
            {
                points.setSample(0, collected++, peak);
                positionInPoint = 0;
                if (collected == kPointsPerWrite || last)
                {
                    if (!writer->writeFromAudioSampleBuffer(points, 0, collected))
                        return false;
                    collected = 0;
                }
            }
        }
        p += frames;
    }
    writer.reset(); // completes the header
    return true;
}

juce::int64 WaveEnvelope::ReadEnvelope(juce::AudioFormatReader* source, juce::File* peakFile)
{
    if (source == nullptr)
        return 0;
    return ReadEnvelope(*source, peakFile != nullptr ? *peakFile : juce::File(), juce::File());
}

juce::int64 WaveEnvelope::ReadEnvelope(juce::AudioFormatReader& source,
                                       const juce::File& peakFile,
                                       const juce::File& audioFile)
{
    // The header's length drives the scan and the size of the cache: bound
    // it by what the file can hold first.
    juce::int64 length = 0;
    if (GetPlausibleAudioLength(source, audioFile, length) != Ok)
    {
        ClearCachedEnvelope();
        return 0;
    }
    SetSampleRate(source.sampleRate);
    const int samplesPerPoint = GetSamplesPerPoint();
    const juce::int64 expectedPoints = length / samplesPerPoint + (length % samplesPerPoint != 0 ? 1 : 0);

    if (peakFile == juce::File())
        return 0;
    // Only ever (re)write files that are peak caches.
    if (!peakFile.hasFileExtension(kPeakFileExtension) || !IsSafeFileName(peakFile.getFileName()))
    {
        TD_DBG("WaveEnvelope::ReadEnvelope refusing peak file " << peakFile.getFullPathName());
        return 0;
    }

    std::lock_guard<std::mutex> lock(m_lock);
    if (auto cache = OpenTrustedCache(peakFile, expectedPoints))
    {
        m_cache = std::move(cache);
        return length;
    }
    if (peakFile.exists())
        TD_DBG("WaveEnvelope::ReadEnvelope rebuilding " << peakFile.getFullPathName());

    m_cache.reset();
    // The live list has nothing to do with a file's peaks.
    m_base.store(m_published.load(std::memory_order_acquire), std::memory_order_release);

    // The peaks stream into a temporary file in the same folder, which
    // replaces the old cache only once it is complete.
    bool started = false;
    bool scanned = false;
    const Result written = WriteFileAtomically(peakFile, [&](juce::OutputStream& out) {
        started = true;
        scanned = BuildCache(source, length, samplesPerPoint, out);
        return scanned;
    });
    if (written != Ok)
    {
        TD_DBG("WaveEnvelope::ReadEnvelope could not " << (started && !scanned ? "scan the audio for " : "write ")
                                                       << peakFile.getFullPathName());
        return 0;
    }
    m_cache = OpenTrustedCache(peakFile, expectedPoints);
    return m_cache != nullptr ? length : 0;
}

juce::int64 WaveEnvelope::ReadEnvelopeForAudioFile(juce::AudioFormatReader* source, const juce::File& audioFile)
{
    juce::File peakFile = GetPeakFileFor(audioFile);
    // An audio file named like its own cache would be overwritten by it.
    if (peakFile == audioFile)
    {
        TD_DBG("WaveEnvelope::ReadEnvelopeForAudioFile no cache beside " << audioFile.getFullPathName());
        if (source != nullptr)
            SetSampleRate(source->sampleRate);
        ClearCachedEnvelope();
        return 0;
    }
    if (source == nullptr)
        return 0;
    return ReadEnvelope(*source, peakFile, audioFile);
}

void WaveEnvelope::ShareCachedEnvelope(const WaveEnvelope& source)
{
    if (&source == this)
        return;
    std::shared_ptr<PeakCache> cache;
    {
        std::lock_guard<std::mutex> lock(source.m_lock);
        cache = source.m_cache;
    }
    SetSampleRate(source.GetSampleRate());
    std::lock_guard<std::mutex> lock(m_lock);
    m_cache = std::move(cache);
}

void WaveEnvelope::ClearCachedEnvelope()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_cache.reset();
}

bool WaveEnvelope::HasCachedEnvelope() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cache != nullptr;
}

int WaveEnvelope::getEnvelopeSize() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_cache == nullptr)
        return 0;
    return static_cast<int>(std::min<juce::int64>(m_cache->numPoints, std::numeric_limits<int>::max()));
}

void WaveEnvelope::getEnvelope(juce::AudioBuffer<float>& buffer, int start, int count) const
{
    count = std::max(0, count);
    std::shared_ptr<PeakCache> cache;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        cache = m_cache;
    }
    buffer.setSize(1, count, false, false, true);
    if (cache == nullptr || count == 0)
    {
        buffer.clear();
        return;
    }
    std::lock_guard<std::mutex> readLock(cache->readLock);
    if (!cache->reader->read(&buffer, 0, count, start, true, true))
        buffer.clear();
}

// ---------------------------------------------------------------------------
// Live points

void WaveEnvelope::AppendLivePoint(float value) noexcept
{
    const std::uint64_t index = m_published.load(std::memory_order_relaxed);
    m_begun.store(index + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_live[static_cast<size_t>(index % kMaxLivePoints)].store(value, std::memory_order_relaxed);
    m_published.store(index + 1, std::memory_order_release);
}

void WaveEnvelope::readBuffer(const juce::AudioBuffer<float>& buffer, int startSample)
{
    const int n = buffer.getNumSamples();
    const int samplesPerPoint = GetSamplesPerPoint();
    startSample = std::max(0, startSample);
    if (startSample >= n)
        return;

    const int channels = buffer.getNumChannels();
    auto magnitude = [&](int from, int count) {
        float m = 0.0f;
        for (int c = 0; c < channels; ++c)
            m = std::max(m, buffer.getMagnitude(c, from, count)); // 0 when marked clear
        return m;
    };

    int position = m_positionInPoint.load(std::memory_order_relaxed);
    float peak = m_runningPeak.load(std::memory_order_relaxed);
    int remaining = n - startSample;
    while (remaining > 0)
    {
        const int need = std::max(0, samplesPerPoint - position);
        const int i = n - remaining;
        if (remaining < need)
        {
            peak = std::max(peak, magnitude(i, remaining));
            position += remaining;
            break;
        }
        if (need > 0)
            peak = std::max(peak, magnitude(i, need));
        AppendLivePoint(peak);
        peak = 0.0f;
        position = 0;
        remaining -= need;
    }
    m_positionInPoint.store(position, std::memory_order_relaxed);
    m_runningPeak.store(peak, std::memory_order_relaxed);
}

void WaveEnvelope::reset()
{
    m_positionInPoint.store(0, std::memory_order_relaxed);
    m_runningPeak.store(0.0f, std::memory_order_relaxed);
    m_base.store(m_published.load(std::memory_order_acquire), std::memory_order_release);
}

int WaveEnvelope::GetNumLivePoints() const noexcept
{
    const std::uint64_t published = m_published.load(std::memory_order_acquire);
    const std::uint64_t base = m_base.load(std::memory_order_acquire);
    return published > base ? static_cast<int>(std::min<std::uint64_t>(published - base, kMaxLivePoints)) : 0;
}

void WaveEnvelope::getEnvelope(std::vector<float>& points) const
{
    std::array<float, kMaxLivePoints> snapshot;
    size_t offset = 0;
    size_t copied = 0;
    // A point overwritten while it was copied (the feeding thread wrapped
    // round the ring) makes the copy start again. With 2000 slots and a point
    // every few milliseconds that takes a very slow reader; should the
    // retries run out, only the points known to be intact are handed out.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const std::uint64_t published = m_published.load(std::memory_order_acquire);
        const std::uint64_t base = m_base.load(std::memory_order_acquire);
        const std::uint64_t available = published > base ? std::min<std::uint64_t>(published - base, kMaxLivePoints) : 0;
        const size_t m = static_cast<size_t>(std::min<std::uint64_t>(available, points.size()));
        const std::uint64_t first = published - m;
        for (size_t i = 0; i < m; ++i)
            snapshot[i] = m_live[static_cast<size_t>((first + i) % kMaxLivePoints)].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        // Writing point j overwrites point j - kMaxLivePoints: the points
        // from begun - kMaxLivePoints on are intact.
        const std::uint64_t begun = m_begun.load(std::memory_order_relaxed);
        const std::uint64_t oldestIntact = begun > kMaxLivePoints ? begun - kMaxLivePoints : 0;
        offset = oldestIntact > first ? static_cast<size_t>(std::min<std::uint64_t>(oldestIntact - first, m)) : 0;
        copied = m - offset;
        if (m_base.load(std::memory_order_relaxed) != base)
            copied = 0; // emptied meanwhile
        else if (offset == 0)
            break;
    }
    std::copy(snapshot.begin() + static_cast<std::ptrdiff_t>(offset),
              snapshot.begin() + static_cast<std::ptrdiff_t>(offset + copied),
              points.end() - static_cast<std::ptrdiff_t>(copied));
}
} // namespace td
