#pragma once

// The graph node that records. Each idea has one, shared by its tracks; the
// track being recorded connects it to its own source, so the input echo is
// heard through that track's effects.
//
// On every audio pass the recorder takes the slice of the engine's input
// that belongs to the part being rendered. While recording it hands the
// first (at most two) active input channels to the take writer, whose own
// thread ("AudioRecorder Writer Thread") writes the file, and feeds the live
// peak envelope that the views draw while the take grows. With input echo on
// it also copies the active input channels to its output.
//
// The take writer keeps a first-in first-out buffer of 32768 frames between
// the audio thread and the file. When the writer thread falls behind and a
// block does not fit, the block's frames are counted as dropped and the same
// number of silent frames is written in their place as soon as there is room
// (at the latest when the take stops), so the take keeps its length and
// timing. The loss is logged by the writer thread and reported by
// StopRecording, which also reports a failed file write. A write that fails
// (a full disk) is told at once, on the writer thread, to the handler set
// with SetWriteFailureHandler, with the system's reason. Such a take's file
// holds what reached the disk before the failure; KeepWrittenFrames makes
// it a file that every reader reads alike.
//
// While a take is written its file holds an exclusive lock (flock): a copy
// of the folder made meanwhile, in this process or another, can tell the
// file is not complete yet and leave it out, and a download does not replace
// it. The recorder also keeps the file open for reading (TakeFile), so that
// whoever makes the take a clip acts on the file that was written, wherever
// its path went (MoveTake renames it while it is written), and never on
// another file that merely has its name.
//
// A block the host gave that never reached the engine while a take ran (the
// plug-in dropped it for a busy engine, IEngine::AddMissedFrames) is missing
// from the take: the file goes on with the next block. Its frames are counted
// (TakeReport::m_missedFrames), so that whoever stops the take can tell the
// user.
//
// Threads: Process runs on the audio thread and neither allocates, locks,
// waits nor logs. A take is handed over to it, and taken back, without the
// engine's stream lock: StartRecording makes the take ready and publishes it,
// and the audio thread records into it from the start of its next pass;
// taking it back (DetachTake, StopRecording) withdraws it and waits (on the
// caller's thread) for a pass that still writes into it to end, before its
// file is completed. Both run on the message thread, or any thread but the
// audio thread.

#include "DSP/WaveEnvelope.h"
#include "Engine/IEngine.h"
#include "Engine/ProcessorSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace td
{
class AudioRecorderSource : public ProcessorSource, private IEngine::Listener
{
public:
    static constexpr int kFifoFrames = 32768;
    static constexpr int kStreamBufferBytes = 32768;
    static constexpr int kMaxRecordedChannels = 2;
    static constexpr int kBitsPerSample = 16;
    static constexpr int kQualityOptionIndex = 6;
    // Input channels the echo (and the choice of recorded channels) looks
    // at; further active channels are ignored.
    static constexpr int kMaxInputChannels = 16;
    static constexpr const char* kWriterThreadName = "AudioRecorder Writer Thread";

    // The file a take is written to, known by what the system calls it
    // (device and inode) and held open for reading while anyone holds this:
    // whatever becomes of the path it was made under (moved into another
    // idea's folder, replaced by another file of its name, removed), this is
    // the take's audio.
    class TakeFile
    {
    public:
        // Opens `file`, which a take has just created; null when it cannot.
        static std::shared_ptr<const TakeFile> Open(const juce::File& file);
        ~TakeFile();
        TakeFile(const TakeFile&) = delete;
        TakeFile& operator=(const TakeFile&) = delete;

        // Whether `file` is this take's file, not merely a file of its name.
        bool IsAt(const juce::File& file) const;
        // Writes every byte of the take, read through the open descriptor,
        // into `target` (replaced atomically).
        Result CopyTo(const juce::File& target) const;

    private:
        TakeFile(int fd, std::uint64_t device, std::uint64_t inode) : m_fd(fd), m_device(device), m_inode(inode) {}
        int m_fd;
        std::uint64_t m_device;
        std::uint64_t m_inode;
    };

    // What became of a take, known once it has stopped.
    struct TakeReport
    {
        juce::File m_file; // where the take's file was when it stopped
        // The file itself (null when the take was written to no file this
        // system holds); only the report FinishTake gives carries it.
        std::shared_ptr<const TakeFile> m_written;
        long long m_frames = 0;        // frames in the file (dropped ones included, as silence)
        long long m_droppedFrames = 0; // input frames lost because the writer fell behind
        long long m_missedFrames = 0;  // input frames of blocks the engine was never given (not in the file)
        bool m_writeFailed = false;    // the file could not be written completely
        int m_error = 0;               // the system's error number for that (0: none given)
        juce::String m_reason;         // why, as the system tells it ("No space left on device")
    };

    // What a take's file holds once KeepWrittenFrames has made it whole.
    struct KeptFrames
    {
        long long m_frames = 0; // frames every reader reads; 0: nothing usable
        double m_sampleRate = 0.0;
        int m_channels = 0;
    };

    class TakeWriter;

    // A take made ready to start: its file created and its format writer and
    // buffer made (PrepareTake), which takes far longer than the start
    // itself, so that StartRecording only hands it over. A prepared take that
    // is dropped without being started removes its file.
    struct PreparedTake
    {
        PreparedTake();
        ~PreparedTake();
        PreparedTake(const PreparedTake&) = delete;
        PreparedTake& operator=(const PreparedTake&) = delete;

        juce::File m_file;
        int m_channels = 0;
        double m_sampleRate = 0.0;
        std::unique_ptr<TakeWriter> m_writer;
    };

    // A take taken off the audio path but not yet complete (DetachTake):
    // completing its file (FinishTake) writes what the buffer still holds
    // and the header, off the audio path. Dropped unfinished, it completes
    // its file.
    struct StoppedTake
    {
        StoppedTake();
        ~StoppedTake();
        StoppedTake(StoppedTake&& other) noexcept;
        StoppedTake& operator=(StoppedTake&& other) noexcept;

        std::unique_ptr<TakeWriter> m_writer; // null: nothing was recording
    };

    explicit AudioRecorderSource(IEngine* engine);
    // Stops a running take the same way as StopRecording, then the writer
    // thread.
    ~AudioRecorderSource() override;

    // The processor's; also hears from the engine when a host buffer starts,
    // to find each part's slice of the input (until Finalize).
    Result Initialize() override;
    Result Finalize() override;

    // The track the recorder feeds (the armed track), by its node's graph
    // id: its node renders the recorder through the track's effects. Asked
    // on any thread but the audio thread, without a lock; the audio thread
    // follows from its next host buffer on (the first Feeds of each host
    // buffer reads the track asked for), so that every part of a buffer
    // feeds the same one track. StopFeeding lets go only when
    // `trackSourceId` is the one fed.
    void FeedTrack(long long trackSourceId) noexcept { m_feedRequest.store(trackSourceId, std::memory_order_release); }
    void StopFeeding(long long trackSourceId) noexcept
    {
        m_feedRequest.compare_exchange_strong(trackSourceId, -1, std::memory_order_acq_rel);
    }
    long long GetFedTrack() const noexcept { return m_feedRequest.load(std::memory_order_acquire); }
    // Audio thread: whether the track node `trackSourceId` renders the
    // recorder in this host buffer.
    bool Feeds(long long trackSourceId) noexcept
    {
        const long long buffer = m_hostBuffers.load(std::memory_order_relaxed);
        if (m_feedingIn.load(std::memory_order_relaxed) != buffer)
        {
            m_feeding.store(m_feedRequest.load(std::memory_order_acquire), std::memory_order_relaxed);
            m_feedingIn.store(buffer, std::memory_order_relaxed);
        }
        return trackSourceId >= 0 && m_feeding.load(std::memory_order_relaxed) == trackSourceId;
    }

    virtual void SetInputEcho(bool echo);
    virtual bool GetInputEchoEnabled();
    // Opens a new take in `file` (deleted first): 16-bit, the processor's
    // sample rate, the first two active input channels, in the format the
    // engine writes for the file's extension. Failed when there is no
    // active input channel, no sample rate, no format for the extension, or
    // the file or its writer cannot be made; the file is then deleted and
    // the recorder stays idle. A take that is running is stopped first.
    virtual Result StartRecording(juce::File& file);
    // The same in two steps: PrepareTake does the work (null when it fails:
    // no active input channel, no sample rate, no format, the file or its
    // writer cannot be made; the file is then deleted), StartRecording only
    // hands the take over to the audio thread (and prepares it afresh, in
    // place, when the audio format changed meanwhile).
    std::unique_ptr<PreparedTake> PrepareTake(juce::File& file);
    Result StartRecording(std::unique_ptr<PreparedTake> take);
    // Closes the take: everything buffered is written, owed silence is
    // appended and the file is completed. Ok when the file holds every frame
    // of the take; Incomplete when input frames were lost and replaced by
    // silence (the file is complete and keeps its timing), or blocks never
    // reached the take; WriteFailed when the file could not be written. Ok
    // when idle.
    virtual Result StopRecording();
    // The same in two steps: DetachTake only takes the running take off the
    // audio path (null when idle); FinishTake then completes its file and
    // gives what StopRecording gives. `report` (when given) gets the take's
    // report, with its TakeFile.
    StoppedTake DetachTake();
    Result FinishTake(StoppedTake take, TakeReport* report = nullptr);
    // Moves the running take's file into `folder` (a copy of the idea took
    // the open idea's place): renamed under its own name, or numbered when
    // that is taken there, while the writer goes on writing through its open
    // descriptor; GetRecordFile and the take's report name the new place,
    // which `moved` gets. Ok (also when it lies there already); WrongState
    // when no take runs; Unavailable when the folder lies on another file
    // system; Failed when the take's path no longer holds its file or the
    // rename failed. On failure nothing moved.
    Result MoveTake(const juce::File& folder, juce::File& moved);
    virtual juce::File GetRecordFile();
    // Copies the newest live envelope points into the end of `points`.
    virtual void GetEnvelope(std::vector<float>& points);
    // The timeline sample at which the take starts; -1 until its first
    // recorded block.
    virtual long long GetStartSamplePos();
    // Frames of the current (or last) take so far.
    virtual int GetClipSize();
    virtual bool isRecording();

    // Clears the buffer; in the audio pass (not offline) with at least one
    // active input channel it records and echoes the matching input slice.
    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;
    // The source's format, then the envelope's sample rate and the buffers
    // for the format's block size.
    Result SetAudioFormat(AudioFormat* format) override;

    // The file of a new take in `audioFolder`: the track name made into a
    // legal bare file name, a blank and sixteen hexadecimal digits drawn at
    // random ("Track 2 5f0c9a1e77d2b403.flac"), so that takes recorded on
    // other devices into the same synced idea never get its name; numbered
    // in brackets should a file of that name exist. `extension` (".flac",
    // "wav" ...) ends it. InvalidArgument when the extension is empty or the
    // result would not be a plain child of the folder.
    static Result MakeTakeFile(const juce::File& audioFolder, const juce::String& trackName,
                               const juce::String& extension, juce::File& result);

    // A take whose writes failed part-way (WriteFailed) keeps in its file
    // the frames that reached the disk whole, but a FLAC file still carries
    // the header the encoder wrote when the take began (no length) and may
    // end in a frame cut off. This cuts such a frame off and writes the
    // number of frames kept into the header, so that every program reads
    // the same audio; it needs no room on the disk (the file only shrinks
    // and its header is rewritten in place). When it cuts the file or
    // changes the length in its header, it clears the header's MD5 (to "not
    // known"): the MD5 covered samples no longer there. A WAV file's header
    // tells nothing of the frames that reached the disk (its writer could
    // not rewrite it, or counted frames still on their way when the write
    // failed): its sizes are set to the whole frames the file holds (a
    // frame cut off goes). A file of another format is left as it is.
    // `kept` tells what the file then holds (no
    // frames for a file that was read and holds no whole frame). NotFound
    // for a missing file; Failed, with the file left as it is, when it could
    // not be read (it would not open, say for want of file handles, or a
    // read failed), which says nothing of what it holds; WriteFailed when
    // the file could not be cut or its header rewritten.
    static Result KeepWrittenFrames(const juce::File& take, KeptFrames& kept);

    // The report of the last take that stopped.
    TakeReport GetLastTakeReport() const;
    // Called on the writer thread as soon as a write of the running take
    // fails (once per take), with the take's file and the system's reason:
    // the take cannot go on, and whoever runs it stops it. The handler must
    // not wait for the message thread; setting another one (or none) waits
    // for a call under way.
    void SetWriteFailureHandler(std::function<void(const juce::File&, const juce::String&)> handler);
    // Called on the writer thread once per take, right before its first
    // frames are written to its file, with the file (where it is then) and
    // the timeline sample at which the take starts: whoever keeps a record
    // of the take can complete it before any audio of it reaches the disk.
    // The same rules as for the write failure handler.
    void SetTakeStartHandler(std::function<void(const juce::File&, long long)> handler);
    // Input frames of the running take lost so far (0 when idle).
    long long GetDroppedFrames() const;
    // Frames of the running take waiting in the buffer for the writer
    // thread (0 when idle); a buffer of kFifoFrames that fills drops input.
    // Not for the audio thread (it takes the recorder lock).
    int GetBufferedFrames() const;
    juce::TimeSliceThread& GetWriterThread() noexcept { return m_writerThread; }

protected:
    // The stream a take is written to; null when the file cannot be opened.
    // The recorder buffers 32768 bytes in front of it. The default opens
    // the file and locks it (flock, exclusive) until the stream closes.
    virtual std::unique_ptr<juce::OutputStream> CreateOutputStream(const juce::File& file);

private:

    // IEngine::Listener: a new host buffer starts (or has just been
    // rendered); the input slice starts again at its first frame, and the
    // next host buffer reads again which track is fed.
    void Tick(int numSamples) override;

    // The writer thread: a write of the take in `file` failed.
    void ReportWriteFailure(const juce::File& file, const juce::String& reason);
    // The writer thread: the take in `file`, which starts at timeline sample
    // `start`, is about to write its first frames.
    void ReportTakeStart(const juce::File& file, long long start);

    // Ends the running take (recorder lock held by the caller).
    Result StopTakeLocked();
    // Takes the running take off the audio path (recorder lock held); null
    // when idle.
    std::unique_ptr<TakeWriter> DetachTakeLocked();
    // What a completed take's report means (logged).
    static Result ResultOf(const TakeReport& report);
    // Records and echoes `length` input frames from `inputOffset` of the
    // host input into `buffer` from `outputOffset` (at most the prepared
    // block size).
    void ProcessChunk(Time const& time, int& flags, juce::AudioBuffer<float>& buffer, int inputOffset,
                      int outputOffset, int length, bool recording, TakeWriter* writer, bool echo);
    // Hands `length` frames of the first active inputs to the take (after
    // the latency countdown) and to the live envelope.
    void Record(Time const& time, TakeWriter* writer, float* const* inputs, int length) noexcept;
    void WriteEcho(const float* const* channels, int numChannels, juce::AudioBuffer<float>& buffer, int outputOffset,
                   int length) noexcept;

    mutable std::mutex m_recorderLock;
    std::mutex m_handlerLock;
    std::function<void(const juce::File&, const juce::String&)> m_writeFailureHandler;
    std::function<void(const juce::File&, long long)> m_takeStartHandler;
    std::atomic<bool> m_inputEcho{false};
    std::atomic<long long> m_feedRequest{-1}; // the track asked for
    // Rendering threads: the track fed in host buffer m_feedingIn (counted
    // by Tick, which comes once between two host buffers).
    std::atomic<long long> m_feeding{-1};
    std::atomic<long long> m_feedingIn{-1};
    std::atomic<long long> m_hostBuffers{0};
    std::atomic<bool> m_recording{false};
    juce::AudioBuffer<float> m_echoBuffer; // refers to the engine's input of the current pull
    juce::TimeSliceThread m_writerThread{kWriterThreadName};
    std::atomic<int> m_clipSize{0};
    std::atomic<long long> m_startSamplePos{-1};
    long long m_latencyCountdown = 0;
    WaveEnvelope m_envelope;
    std::unique_ptr<TakeWriter> m_writer;
    // The take as the audio thread sees it: published once it is ready,
    // withdrawn before it is completed.
    std::atomic<TakeWriter*> m_activeWriter{nullptr};
    // Passes of Process under way (any rendering thread).
    std::atomic<int> m_passes{0};
    juce::File m_recordFile;
    TakeReport m_lastReport;

    // Audio-thread state prepared by SetAudioFormat.
    std::array<int, kMaxInputChannels> m_activeInputs{};
    int m_numActiveInputs = 0;
    double m_sampleRate = 0.0;
    int m_chunkCapacity = 0;
    // What PrepareTake and StartRecording read off the audio thread
    // (SetAudioFormat writes them beside m_numActiveInputs and m_sampleRate).
    std::atomic<int> m_formatInputs{0};
    std::atomic<double> m_formatRate{0.0};
    juce::AudioBuffer<float> m_scratch;  // input channels the host did not deliver in full
    std::vector<float> m_silence;        // one channel of zeros
    juce::AudioBuffer<float> m_takeView; // the recorded channels of a chunk, for the envelope
    int m_inputCursor = 0;               // next unread frame of the host input in this pull
    IEngine* m_listeningTo = nullptr;    // the engine that tells us of new host buffers
};
} // namespace td
