#include "Engine/AudioRecorderSource.h"

#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Engine/ITransport.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace td
{
namespace
{
// What the take's stream tells of its writes: whether one failed, and the
// system's reason for the first that did (errno; 0 when none was given).
struct TakeFailure
{
    std::atomic<bool> failed{false};
    std::atomic<int> error{0};

    void Note(int code) noexcept
    {
        int none = 0;
        error.compare_exchange_strong(none, code);
        failed.store(true);
    }
};

// The take's file: written through its descriptor, every write handed to
// the system whole (a short write goes on where it stopped), so that a
// write that fails does so with the system's reason in errno.
class TakeFileStream : public juce::OutputStream
{
public:
    explicit TakeFileStream(int fd) : m_fd(fd) {}
    ~TakeFileStream() override { ::close(m_fd); }

    void flush() override {}
    juce::int64 getPosition() override { return m_position; }

    bool setPosition(juce::int64 position) override
    {
        if (::lseek(m_fd, static_cast<off_t>(position), SEEK_SET) < 0)
            return false;
        m_position = position;
        return true;
    }

    bool write(const void* data, size_t bytes) override
    {
        const auto* p = static_cast<const char*>(data);
        while (bytes > 0)
        {
            const auto n = ::write(m_fd, p, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
            {
                errno = EIO;
                return false;
            }
            p += n;
            bytes -= static_cast<size_t>(n);
            m_position += n;
        }
        return true;
    }

private:
    int m_fd;
    juce::int64 m_position = 0;
};

// The take's stream as the format writer sees it: buffers the writes
// (kStreamBufferBytes) in front of the file stream and remembers whether any
// write or seek failed, including the last write when the stream closes, so
// that a take whose file is incomplete is not reported as written. Closing
// does not wait for the disk (no sync). The flag outlives the stream, which
// the format writer deletes.
class TakeStream : public juce::OutputStream
{
public:
    TakeStream(std::unique_ptr<juce::OutputStream> inner, std::shared_ptr<TakeFailure> failed, size_t bufferBytes)
        : m_inner(std::move(inner)), m_failed(std::move(failed)), m_buffer(bufferBytes)
    {
    }

    ~TakeStream() override { Drain(); }

    // Hands the buffered bytes on; the file is not synced.
    void flush() override { Drain(); }

    bool setPosition(juce::int64 position) override
    {
        if (!Drain())
            return false;
        errno = 0;
        return Check(m_inner->setPosition(position));
    }

    juce::int64 getPosition() override { return m_inner->getPosition() + static_cast<juce::int64>(m_used); }

    // After a failed write the file takes nothing more (a header rewritten
    // then would land wherever the failed write left off).
    bool write(const void* data, size_t bytes) override
    {
        if (m_failed->failed.load())
            return false;
        if (m_used + bytes <= m_buffer.size())
        {
            std::memcpy(m_buffer.data() + m_used, data, bytes);
            m_used += bytes;
            return true;
        }
        if (!Drain())
            return false;
        if (bytes >= m_buffer.size())
        {
            errno = 0;
            return Check(m_inner->write(data, bytes));
        }
        std::memcpy(m_buffer.data(), data, bytes);
        m_used = bytes;
        return true;
    }

private:
    bool Drain()
    {
        if (m_failed->failed.load())
        {
            m_used = 0;
            return false;
        }
        if (m_used == 0)
            return true;
        errno = 0; // a stream that fails without a reason gives none
        const bool ok = m_inner->write(m_buffer.data(), m_used);
        m_used = 0;
        return Check(ok);
    }

    bool Check(bool ok)
    {
        if (!ok)
            m_failed->Note(errno);
        return ok;
    }

    std::unique_ptr<juce::OutputStream> m_inner;
    std::shared_ptr<TakeFailure> m_failed;
    std::vector<char> m_buffer;
    size_t m_used = 0;
};
} // namespace

//==============================================================================
std::shared_ptr<const AudioRecorderSource::TakeFile> AudioRecorderSource::TakeFile::Open(const juce::File& file)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        return nullptr;
    }
    return std::shared_ptr<const TakeFile>(
        new TakeFile(fd, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)));
}

AudioRecorderSource::TakeFile::~TakeFile() { ::close(m_fd); }

bool AudioRecorderSource::TakeFile::IsAt(const juce::File& file) const
{
    struct stat st
    {
    };
    return ::lstat(file.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG(st.st_mode)
           && static_cast<std::uint64_t>(st.st_dev) == m_device && static_cast<std::uint64_t>(st.st_ino) == m_inode;
}

Result AudioRecorderSource::TakeFile::CopyTo(const juce::File& target) const
{
    return WriteFileAtomically(target, [this](juce::OutputStream& out) {
        std::vector<char> buffer(64 * 1024);
        off_t offset = 0;
        for (;;)
        {
            const ssize_t n = ::pread(m_fd, buffer.data(), buffer.size(), offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (!out.write(buffer.data(), static_cast<size_t>(n)))
                return false;
            offset += n;
        }
    });
}

//==============================================================================
// The take writer: a lock-free first-in first-out buffer filled by the audio
// thread and emptied into the format writer by the writer thread, which the
// buffer's owner polls (the audio thread never signals or waits).
class AudioRecorderSource::TakeWriter : private juce::TimeSliceClient
{
public:
    static constexpr int kIdleWaitMs = 5;

    TakeWriter(AudioRecorderSource& owner, juce::TimeSliceThread& thread,
               std::unique_ptr<juce::AudioFormatWriter> writer, int channels,
               std::shared_ptr<TakeFailure> streamFailed, juce::File file, std::shared_ptr<const TakeFile> written)
        : m_owner(owner),
          m_thread(thread),
          m_writer(std::move(writer)),
          m_fifo(kFifoFrames + 1), // an AbstractFifo keeps one slot free
          m_buffer(channels, kFifoFrames + 1),
          m_streamFailed(std::move(streamFailed)),
          m_written(std::move(written)),
          m_file(std::move(file))
    {
        m_buffer.clear();
        m_thread.addTimeSliceClient(this);
    }

    ~TakeWriter() override { m_thread.removeTimeSliceClient(this); }

    int GetNumChannels() const noexcept { return m_buffer.getNumChannels(); }
    long long GetDroppedFrames() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
    long long GetMissedFrames() const noexcept { return m_missed.load(std::memory_order_relaxed); }

    // Input frames of blocks the engine was never given while the take ran
    // (the host's block was dropped for a busy engine): they are not in the
    // file, which goes on with the next block that came (audio thread, or
    // the thread that takes the take off the audio path).
    void Miss(long long frames) noexcept { m_missed.fetch_add(frames, std::memory_order_relaxed); }

    // The take's file, and where it is now (any thread).
    const std::shared_ptr<const TakeFile>& GetWritten() const noexcept { return m_written; }
    juce::File GetFile() const
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        return m_file;
    }
    void SetFile(const juce::File& file)
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        m_file = file;
    }

    // Audio thread: queues `frames` frames of `channels` (one pointer per
    // channel of the take). Silence owed for earlier losses goes first. A
    // block that does not fit behind it is dropped, counted and owed as
    // silence. Returns whether the block was queued.
    bool Write(const float* const* channels, int frames) noexcept
    {
        if (frames <= 0)
            return true;
        if (m_owedSilence > 0)
        {
            const int room = m_fifo.getFreeSpace();
            const int silent = static_cast<int>(std::min<long long>(m_owedSilence, room));
            if (silent > 0)
            {
                Queue(nullptr, silent);
                m_owedSilence -= silent;
            }
        }
        if (m_owedSilence > 0 || m_fifo.getFreeSpace() < frames)
        {
            m_owedSilence += frames;
            m_dropped.fetch_add(frames, std::memory_order_relaxed);
            return false;
        }
        Queue(channels, frames);
        return true;
    }

    // Ends the take on the calling thread: the writer thread lets go, the
    // rest of the buffer and the owed silence are written, and the file is
    // completed.
    TakeReport Close()
    {
        m_thread.removeTimeSliceClient(this);
        while (Drain() > 0)
        {
        }
        if (m_owedSilence > 0 && !m_failed)
        {
            m_buffer.clear();
            long long left = m_owedSilence;
            while (left > 0 && !m_failed)
            {
                const int n = static_cast<int>(std::min<long long>(left, m_buffer.getNumSamples()));
                if (!m_writer->writeFromAudioSampleBuffer(m_buffer, 0, n))
                    m_failed = true;
                m_framesToFile += n;
                left -= n;
            }
            m_owedSilence = 0;
        }
        m_writer.reset(); // writes the header, flushes and closes the stream
        LogDrops();

        TakeReport report;
        report.m_file = GetFile();
        report.m_written = m_written;
        report.m_frames = m_framesToFile;
        report.m_droppedFrames = GetDroppedFrames();
        report.m_missedFrames = GetMissedFrames();
        report.m_writeFailed = HasFailed();
        if (report.m_writeFailed)
        {
            report.m_error = m_streamFailed->error.load();
            report.m_reason = ReasonText();
        }
        return report;
    }

    // Frames queued for the writer thread (any thread; a snapshot).
    int GetBufferedFrames() const noexcept { return m_fifo.getNumReady(); }

private:
    // Copies `frames` frames into the buffer (zeros when `channels` is null)
    // and publishes them. The caller made sure they fit.
    void Queue(const float* const* channels, int frames) noexcept
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        m_fifo.prepareToWrite(frames, start1, size1, start2, size2);
        for (int ch = 0; ch < m_buffer.getNumChannels(); ++ch)
        {
            if (channels == nullptr)
            {
                if (size1 > 0)
                    m_buffer.clear(ch, start1, size1);
                if (size2 > 0)
                    m_buffer.clear(ch, start2, size2);
            }
            else
            {
                if (size1 > 0)
                    m_buffer.copyFrom(ch, start1, channels[ch], size1);
                if (size2 > 0)
                    m_buffer.copyFrom(ch, start2, channels[ch] + size1, size2);
            }
        }
        m_fifo.finishedWrite(size1 + size2);
    }

    // Writes what the buffer holds to the file; the frames taken. After a
    // failed write the frames are still taken (and lost), so the audio
    // thread does not see a full buffer; the failure is reported at the end.
    int Drain()
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        m_fifo.prepareToRead(m_fifo.getNumReady(), start1, size1, start2, size2);
        if (size1 + size2 <= 0)
            return 0;
        // Once a write failed the file is not written any further; the
        // frames are still taken.
        m_failed = m_failed || m_streamFailed->failed.load();
        if (!m_failed && size1 > 0 && !m_writer->writeFromAudioSampleBuffer(m_buffer, start1, size1))
            m_failed = true;
        if (!m_failed && size2 > 0 && !m_writer->writeFromAudioSampleBuffer(m_buffer, start2, size2))
            m_failed = true;
        m_framesToFile += size1 + size2;
        m_fifo.finishedRead(size1 + size2);
        return size1 + size2;
    }

    void LogDrops()
    {
        const long long dropped = GetDroppedFrames();
        if (dropped == m_loggedDropped)
            return;
        TD_DBG("AudioRecorderSource: the writer fell behind; " << (dropped - m_loggedDropped)
                                                               << " input frames replaced by silence in "
                                                               << GetFile().getFileName());
        m_loggedDropped = dropped;
    }

    bool HasFailed() const noexcept { return m_failed || m_streamFailed->failed.load(); }

    // The system's reason for the first failed write, as the user reads it.
    juce::String ReasonText() const
    {
        const int code = m_streamFailed->error.load();
        return code != 0 ? juce::String::fromUTF8(std::strerror(code)) : juce::String("the file could not be written");
    }

    int useTimeSlice() override
    {
        // Whoever keeps a record of the take learns where it starts before
        // any of its audio reaches the file (the audio thread set the start
        // before it queued the take's first frames).
        if (!m_startReported && m_fifo.getNumReady() > 0)
        {
            m_startReported = true;
            m_owner.ReportTakeStart(GetFile(), m_owner.m_startSamplePos.load());
        }
        const int written = Drain();
        LogDrops();
        // The take cannot go on: whoever runs it hears of it now, not when
        // it is stopped.
        if (!m_failureReported && HasFailed())
        {
            m_failureReported = true;
            const juce::String reason = ReasonText();
            const juce::File file = GetFile();
            TD_DBG("ERROR: AudioRecorderSource: the take " << file.getFullPathName() << " cannot be written ("
                                                            << reason << ")");
            m_owner.ReportWriteFailure(file, reason);
        }
        return written > 0 ? 0 : kIdleWaitMs;
    }

    AudioRecorderSource& m_owner;
    juce::TimeSliceThread& m_thread;
    std::unique_ptr<juce::AudioFormatWriter> m_writer;
    juce::AbstractFifo m_fifo;
    juce::AudioBuffer<float> m_buffer;
    std::shared_ptr<TakeFailure> m_streamFailed;
    const std::shared_ptr<const TakeFile> m_written;
    mutable std::mutex m_fileLock;
    juce::File m_file; // guarded by m_fileLock: a copy of the idea moves it
    std::atomic<long long> m_dropped{0};
    std::atomic<long long> m_missed{0};
    long long m_owedSilence = 0;  // audio thread until Close
    bool m_failed = false;        // writer thread until Close
    long long m_framesToFile = 0; // writer thread until Close
    long long m_loggedDropped = 0;
    bool m_failureReported = false; // writer thread
    bool m_startReported = false;   // writer thread
};

//==============================================================================
AudioRecorderSource::AudioRecorderSource(IEngine* engine) : ProcessorSource(engine) { m_writerThread.startThread(); }

AudioRecorderSource::~AudioRecorderSource()
{
    {
        std::lock_guard<std::mutex> lock(m_recorderLock);
        StopTakeLocked();
    }
    if (m_listeningTo != nullptr)
        m_listeningTo->RemoveListener(this);
    m_writerThread.stopThread(2000);
}

Result AudioRecorderSource::Initialize()
{
    ProcessorSource::Initialize();
    if (IEngine* engine = GetEngine(); engine != nullptr && m_listeningTo == nullptr)
    {
        m_listeningTo = engine;
        engine->AddListener(this);
    }
    return Ok;
}

Result AudioRecorderSource::Finalize()
{
    ProcessorSource::Finalize();
    if (IEngine* engine = m_listeningTo)
    {
        m_listeningTo = nullptr;
        engine->RemoveListener(this);
    }
    return Ok;
}

void AudioRecorderSource::SetInputEcho(bool echo) { m_inputEcho.store(echo); }
bool AudioRecorderSource::GetInputEchoEnabled() { return m_inputEcho.load(); }
juce::File AudioRecorderSource::GetRecordFile()
{
    std::lock_guard<std::mutex> lock(m_recorderLock);
    return m_recordFile;
}
void AudioRecorderSource::GetEnvelope(std::vector<float>& points) { m_envelope.getEnvelope(points); }
long long AudioRecorderSource::GetStartSamplePos() { return m_startSamplePos.load(); }
int AudioRecorderSource::GetClipSize() { return m_clipSize.load(); }
bool AudioRecorderSource::isRecording() { return m_recording.load(); }

AudioRecorderSource::TakeReport AudioRecorderSource::GetLastTakeReport() const
{
    std::lock_guard<std::mutex> lock(m_recorderLock);
    return m_lastReport;
}

long long AudioRecorderSource::GetDroppedFrames() const
{
    std::lock_guard<std::mutex> lock(m_recorderLock);
    return m_writer != nullptr ? m_writer->GetDroppedFrames() : 0;
}

int AudioRecorderSource::GetBufferedFrames() const
{
    std::lock_guard<std::mutex> lock(m_recorderLock);
    return m_writer != nullptr ? m_writer->GetBufferedFrames() : 0;
}

std::unique_ptr<juce::OutputStream> AudioRecorderSource::CreateOutputStream(const juce::File& file)
{
    // Unbuffered: the take's own stream buffers in front of it, so that every
    // write that reaches the file reports its result (and its reason).
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    // Marks the file as a take being written until the descriptor closes: a
    // copy of the folder leaves it out. Never waits: the file was just made
    // under a new name, and a take unmarked is still written.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        TD_DBG("AudioRecorderSource: the take " << file.getFullPathName() << " could not be locked");
    return std::make_unique<TakeFileStream>(fd);
}

void AudioRecorderSource::SetWriteFailureHandler(std::function<void(const juce::File&, const juce::String&)> handler)
{
    std::lock_guard<std::mutex> lock(m_handlerLock);
    m_writeFailureHandler = std::move(handler);
}

void AudioRecorderSource::ReportWriteFailure(const juce::File& file, const juce::String& reason)
{
    std::lock_guard<std::mutex> lock(m_handlerLock);
    if (m_writeFailureHandler)
        m_writeFailureHandler(file, reason);
}

void AudioRecorderSource::SetTakeStartHandler(std::function<void(const juce::File&, long long)> handler)
{
    std::lock_guard<std::mutex> lock(m_handlerLock);
    m_takeStartHandler = std::move(handler);
}

void AudioRecorderSource::ReportTakeStart(const juce::File& file, long long start)
{
    std::lock_guard<std::mutex> lock(m_handlerLock);
    if (m_takeStartHandler)
        m_takeStartHandler(file, start);
}

Result AudioRecorderSource::MakeTakeFile(const juce::File& audioFolder, const juce::String& trackName,
                                         const juce::String& extension, juce::File& result)
{
    juce::String ext = extension.trim();
    while (ext.startsWithChar('.'))
        ext = ext.substring(1);
    if (ext.isEmpty() || !IsSafeFileName(ext) || ext.containsChar(' '))
        return InvalidArgument;
    // Sixteen hexadecimal digits of a fresh uuid: no other device recording
    // into the same synced idea picks the same name, so a download of
    // another device's take never meets this one's file.
    const juce::String unique = juce::Uuid().toString().substring(0, 16);
    const juce::String base = MakeSafeFileName(trackName) + " " + unique;
    const juce::File candidate = audioFolder.getNonexistentChildFile(base, "." + ext, true);
    // The name was made safe; this also rejects a folder that is no folder.
    return ResolveChildFile(audioFolder, candidate.getFileName(), result);
}

//==============================================================================
Result AudioRecorderSource::SetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    ProcessorSource::SetAudioFormat(format);
    m_envelope.SetSampleRate(format->m_sampleRate);

    m_sampleRate = format->m_sampleRate;
    m_numActiveInputs = 0;
    for (int bit = format->m_inputChannels.findNextSetBit(0); bit >= 0 && m_numActiveInputs < kMaxInputChannels;
         bit = format->m_inputChannels.findNextSetBit(bit + 1))
        m_activeInputs[static_cast<size_t>(m_numActiveInputs++)] = bit;

    m_formatInputs.store(m_numActiveInputs);
    m_formatRate.store(m_sampleRate);
    m_chunkCapacity = std::max(1, format->m_blockSize);
    m_scratch.setSize(kMaxInputChannels, m_chunkCapacity, false, true, false);
    m_silence.assign(static_cast<size_t>(m_chunkCapacity), 0.0f);
    m_inputCursor = 0;
    return Ok;
}

void AudioRecorderSource::Tick(int)
{
    m_inputCursor = 0;
    m_hostBuffers.fetch_add(1, std::memory_order_relaxed);
}

//==============================================================================
AudioRecorderSource::PreparedTake::PreparedTake() = default;

AudioRecorderSource::PreparedTake::~PreparedTake()
{
    if (m_writer == nullptr)
        return;
    // Never started: the writer completes and closes the file, which goes.
    m_writer->Close();
    m_writer.reset();
    m_file.deleteFile();
}

std::unique_ptr<AudioRecorderSource::PreparedTake> AudioRecorderSource::PrepareTake(juce::File& file)
{
    file.deleteFile();
    const int channels = std::min(kMaxRecordedChannels, m_formatInputs.load());
    const double rate = m_formatRate.load();
    IEngine* engine = GetEngine();
    if (channels == 0 || engine == nullptr || !(rate > 0.0))
        return nullptr;

    std::unique_ptr<juce::OutputStream> stream = CreateOutputStream(file);
    juce::AudioFormat* format = engine->GetAudioFormatForExtension(file.getFileExtension(), true);
    if (stream == nullptr || format == nullptr)
    {
        stream.reset();
        file.deleteFile();
        return nullptr;
    }

    auto streamFailed = std::make_shared<TakeFailure>();
    auto tracked = std::make_unique<TakeStream>(std::move(stream), streamFailed, kStreamBufferBytes);
    std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
        tracked.get(), rate, static_cast<unsigned>(channels), kBitsPerSample, {}, kQualityOptionIndex));
    if (writer == nullptr)
    {
        tracked.reset(); // not taken by a writer that was not made
        file.deleteFile();
        return nullptr;
    }
    (void) tracked.release(); // owned by the format writer now

    auto take = std::make_unique<PreparedTake>();
    take->m_file = file;
    take->m_channels = channels;
    take->m_sampleRate = rate;
    // The file the stream has just made (a stream of another kind leaves
    // none: the take is then known by its path only).
    take->m_writer = std::make_unique<TakeWriter>(*this, m_writerThread, std::move(writer), channels, streamFailed,
                                                  file, TakeFile::Open(file));
    return take;
}

Result AudioRecorderSource::StartRecording(juce::File& file)
{
    return StartRecording(PrepareTake(file));
}

Result AudioRecorderSource::StartRecording(std::unique_ptr<PreparedTake> take)
{
    std::lock_guard<std::mutex> lock(m_recorderLock);
    if (m_recording.load())
        StopTakeLocked();

    IEngine* engine = GetEngine();
    if (take == nullptr || take->m_writer == nullptr || engine == nullptr)
        return Failed;
    // Made for another format (it changed meanwhile): made again for this one.
    if (take->m_channels != std::min(kMaxRecordedChannels, m_formatInputs.load())
        || take->m_sampleRate != m_formatRate.load())
    {
        juce::File file = take->m_file;
        take.reset();
        take = PrepareTake(file);
        if (take == nullptr)
            return Failed;
    }

    m_recordFile = take->m_file;
    m_writer = std::move(take->m_writer);

    // No pass records now (no take is on the audio path): what the audio
    // thread keeps of a take starts afresh before it can see this one.
    m_startSamplePos.store(-1);
    m_clipSize.store(0);
    m_latencyCountdown = std::max(0, engine->GetLatencySamples());
    m_envelope.reset();
    m_recording.store(true);
    // The hand-over: the audio thread records into the take from the start
    // of its next pass, without waiting for anything.
    m_activeWriter.store(m_writer.get(), std::memory_order_release);
    return Ok;
}

AudioRecorderSource::StoppedTake::StoppedTake() = default;

AudioRecorderSource::StoppedTake::~StoppedTake()
{
    if (m_writer != nullptr)
        m_writer->Close();
}

AudioRecorderSource::StoppedTake::StoppedTake(StoppedTake&& other) noexcept = default;

AudioRecorderSource::StoppedTake& AudioRecorderSource::StoppedTake::operator=(StoppedTake&& other) noexcept
{
    if (this != &other)
    {
        if (m_writer != nullptr)
            m_writer->Close();
        m_writer = std::move(other.m_writer);
    }
    return *this;
}

Result AudioRecorderSource::StopRecording()
{
    std::lock_guard<std::mutex> lock(m_recorderLock);
    return StopTakeLocked();
}

std::unique_ptr<AudioRecorderSource::TakeWriter> AudioRecorderSource::DetachTakeLocked()
{
    if (!m_recording.load() || m_writer == nullptr)
        return nullptr;
    m_activeWriter.store(nullptr, std::memory_order_seq_cst);
    m_recording.store(false);
    // A pass that took the take before it went finishes with it first;
    // passes never wait, so this is at most the rest of one block.
    while (m_passes.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
    // Blocks the engine was not given since the take's last pass, once it
    // had begun, are missing from it.
    if (IEngine* engine = GetEngine())
    {
        const long long missed = engine->TakeMissedFrames();
        if (missed > 0 && m_startSamplePos.load() >= 0)
            m_writer->Miss(missed);
    }
    return std::move(m_writer);
}

Result AudioRecorderSource::StopTakeLocked()
{
    std::unique_ptr<TakeWriter> writer = DetachTakeLocked();
    if (writer == nullptr)
        return Ok;
    m_lastReport = writer->Close();
    m_lastReport.m_written.reset();
    writer.reset();
    return ResultOf(m_lastReport);
}

AudioRecorderSource::StoppedTake AudioRecorderSource::DetachTake()
{
    std::lock_guard<std::mutex> lock(m_recorderLock);
    StoppedTake take;
    take.m_writer = DetachTakeLocked();
    return take;
}

Result AudioRecorderSource::FinishTake(StoppedTake take, TakeReport* report)
{
    if (take.m_writer == nullptr)
        return Ok;
    TakeReport finished = take.m_writer->Close();
    take.m_writer.reset();
    {
        std::lock_guard<std::mutex> lock(m_recorderLock);
        m_lastReport = finished;
        // The recorder keeps no hold on the file: whoever finishes the take
        // holds it until the take is a clip.
        m_lastReport.m_written.reset();
    }
    const Result result = ResultOf(finished);
    if (report != nullptr)
        *report = std::move(finished);
    return result;
}

Result AudioRecorderSource::MoveTake(const juce::File& folder, juce::File& moved)
{
    std::lock_guard<std::mutex> lock(m_recorderLock);
    if (!m_recording.load() || m_writer == nullptr)
        return WrongState;
    const juce::File from = m_recordFile;
    if (from.getParentDirectory() == folder)
    {
        moved = from;
        return Ok;
    }
    // Only the take's own file moves, never one put at its path meanwhile.
    const auto& written = m_writer->GetWritten();
    if (written != nullptr && !written->IsAt(from))
    {
        TD_DBG("ERROR: AudioRecorderSource: the take's path " << from.getFullPathName()
                                                              << " no longer holds its file; nothing moved");
        return Failed;
    }
    juce::File target;
    const Result r = RenameIntoFolder(from, folder, target);
    if (r != Ok)
    {
        TD_DBG("AudioRecorderSource: the take " << from.getFullPathName() << " could not be moved into "
                                                << folder.getFullPathName() << " (" << std::strerror(errno) << ")");
        return r;
    }
    m_recordFile = target;
    m_writer->SetFile(target);
    moved = target;
    return Ok;
}

Result AudioRecorderSource::ResultOf(const TakeReport& report)
{
    if (report.m_writeFailed)
    {
        TD_DBG("AudioRecorderSource::StopRecording could not write " << report.m_file.getFullPathName() << " ("
                                                                      << report.m_reason << ")");
        return WriteFailed;
    }
    if (report.m_droppedFrames > 0 || report.m_missedFrames > 0)
    {
        TD_DBG("AudioRecorderSource::StopRecording " << report.m_droppedFrames << " of " << report.m_frames
                                                     << " frames were lost and replaced by silence, and "
                                                     << report.m_missedFrames << " never reached the take, in "
                                                     << report.m_file.getFullPathName());
        return Incomplete;
    }
    return Ok;
}

//==============================================================================
Result AudioRecorderSource::Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    // Counted from before the take is read until after its last use, so
    // that whoever takes the take off the audio path knows when no pass
    // still writes into it.
    m_passes.fetch_add(1, std::memory_order_seq_cst);
    struct PassEnd
    {
        std::atomic<int>& passes;
        ~PassEnd() { passes.fetch_sub(1, std::memory_order_release); }
    } passEnd{m_passes};

    Processor::Process(time, flags, buffer);
    if (!buffer.hasBeenCleared())
        buffer.clear();

    IEngine* engine = GetEngine();
    if ((flags & RenderAudio) == 0 || (flags & RenderOffline) != 0 || m_numActiveInputs == 0 || engine == nullptr
        || m_chunkCapacity < 1)
        return Ok;

    engine->GetAudioBuffer(m_echoBuffer, true);
    const int total = buffer.getNumSamples();
    // The slice of the host input that belongs to this part of the buffer.
    // A host buffer is rendered in order, part by part; without a tick from
    // the engine a slice that would run past the input starts again at 0.
    if (m_inputCursor + total > m_echoBuffer.getNumSamples())
        m_inputCursor = 0;

    // Read once per pass: the take is handed over, and taken back, between
    // passes; the echo flag may change at any time.
    const bool echo = m_inputEcho.load(std::memory_order_relaxed);
    TakeWriter* writer = m_activeWriter.load(std::memory_order_seq_cst);
    ITransport* transport = engine->GetTransport();
    // A take begins with a block the transport runs in: its place on the
    // timeline comes from the transport's clock, which only then counts from
    // where the transport started (a take handed over just before its
    // transport starts would otherwise begin where a stale clock says).
    // Once begun it goes on until it is taken back, but for a count-in.
    const bool begun = m_startSamplePos.load(std::memory_order_relaxed) >= 0;
    const bool recording = writer != nullptr
                           && (transport == nullptr || (!transport->IsCountingIn() && (begun || transport->IsRunning())));
    // Blocks the engine was not given since the last pass: missing from a
    // take that had begun before them (a take that begins now, or waits for
    // its count-in, did not miss them).
    const long long missed = engine->TakeMissedFrames();
    if (recording && missed > 0 && begun)
        writer->Miss(missed);

    for (int done = 0; done < total;)
    {
        const int length = std::min(m_chunkCapacity, total - done);
        ProcessChunk(time + Time::Samples(done), flags, buffer, m_inputCursor + done, done, length, recording, writer,
                     echo);
        done += length;
    }
    m_inputCursor += total;
    return Ok;
}

void AudioRecorderSource::ProcessChunk(Time const& time, int& flags, juce::AudioBuffer<float>& buffer,
                                       int inputOffset, int outputOffset, int length, bool recording,
                                       TakeWriter* writer, bool echo)
{
    // One pointer per active input channel, into the host input when it
    // holds the whole slice, else into a scratch channel that holds what the
    // host delivered followed by silence.
    std::array<float*, kMaxInputChannels> inputs{};
    const int hostChannels = m_echoBuffer.getNumChannels();
    const int hostSamples = m_echoBuffer.getNumSamples();
    for (int i = 0; i < m_numActiveInputs; ++i)
    {
        const int channel = m_activeInputs[static_cast<size_t>(i)];
        if (channel < hostChannels && inputOffset + length <= hostSamples)
        {
            inputs[static_cast<size_t>(i)] = m_echoBuffer.getWritePointer(channel, inputOffset);
            continue;
        }
        float* scratch = m_scratch.getWritePointer(i);
        const int available = channel < hostChannels ? std::clamp(hostSamples - inputOffset, 0, length) : 0;
        if (available > 0)
            juce::FloatVectorOperations::copy(scratch, m_echoBuffer.getReadPointer(channel, inputOffset), available);
        if (available < length)
            juce::FloatVectorOperations::clear(scratch + available, length - available);
        inputs[static_cast<size_t>(i)] = scratch;
    }

    if (recording)
    {
        Record(time, writer, inputs.data(), length);
    }

    if (echo)
    {
        flags &= ~RenderSilent;
        WriteEcho(inputs.data(), m_numActiveInputs, buffer, outputOffset, length);
    }
}

void AudioRecorderSource::Record(Time const& time, TakeWriter* writer, float* const* inputs, int length) noexcept
{
    if (m_startSamplePos.load(std::memory_order_relaxed) < 0)
    {
        ITransport* transport = GetEngine()->GetTransport();
        const Time timeline = transport != nullptr ? transport->TimelineFromSampleTime(time) : time;
        m_startSamplePos.store(timeline.GetTruncated(), std::memory_order_relaxed);
    }

    // The first input frames of a take (the engine's latency) are dropped.
    int from = 0;
    if (m_latencyCountdown >= length)
    {
        m_latencyCountdown -= length;
        return;
    }
    if (m_latencyCountdown > 0)
    {
        from = static_cast<int>(m_latencyCountdown);
        m_latencyCountdown = 0;
    }

    // The take's channels: the first active inputs, silence for any the
    // format no longer has.
    std::array<float*, kMaxRecordedChannels> take{};
    const int channels = std::min(writer->GetNumChannels(), kMaxRecordedChannels);
    for (int ch = 0; ch < channels; ++ch)
        take[static_cast<size_t>(ch)] = (ch < m_numActiveInputs ? inputs[ch] : m_silence.data()) + from;

    const int frames = length - from;
    // A block that does not fit is counted and replaced by silence; the
    // take keeps its length either way.
    writer->Write(take.data(), frames);
    m_clipSize.fetch_add(frames, std::memory_order_relaxed);

    m_takeView.setDataToReferTo(take.data(), channels, frames);
    m_envelope.readBuffer(m_takeView, 0);
}

void AudioRecorderSource::WriteEcho(const float* const* channels, int numChannels, juce::AudioBuffer<float>& buffer,
                                    int outputOffset, int length) noexcept
{
    // Replace mode of the clip player's channel layouts.
    const int outputs = buffer.getNumChannels();
    if (numChannels < 1 || outputs < 1 || length < 1)
        return;
    if (numChannels == outputs)
    {
        for (int ch = 0; ch < outputs; ++ch)
            buffer.copyFrom(ch, outputOffset, channels[ch], length);
    }
    else if (numChannels == 1)
    {
        for (int ch = 0; ch < outputs; ++ch)
            buffer.copyFrom(ch, outputOffset, channels[0], length);
    }
    else if (outputs == 1)
    {
        const float share = 1.0f / static_cast<float>(numChannels);
        buffer.copyFrom(0, outputOffset, channels[0], length, share);
        for (int ch = 1; ch < numChannels; ++ch)
            buffer.addFrom(0, outputOffset, channels[ch], length, share);
    }
}
} // namespace td
