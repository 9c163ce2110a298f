#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

namespace td
{
// Reads an audio file ahead of playback on a worker thread, so that the
// audio thread only copies from memory.
//
// The reader keeps a few blocks of the file in memory, decoded to float: the
// blocks around where playback reads (the end of the last read) and around a
// second place the player names (where the next region starts). A worker
// thread shared by all readers loads what is missing. A read on the audio
// thread (Mode::FromMemory) copies the blocks it needs; when one is not there
// yet the whole read is silence, the read is counted and nothing waits. A read
// that may wait (Mode::Direct: bounces and other offline renders) goes to the
// file itself and gives exactly what the file reader gives.
//
// It is an AudioFormatReader of its own (float data, the file's rate, length
// and channels), so the resampling reader reads through it unchanged.
//
// Threads: reads come from one thread at a time (the clip's reader lock);
// the worker takes the blocks it loads only when no read is using them (each
// block has a count of readers and a state that the two sides check in
// opposite order, so a block is never copied while it is being loaded). The
// file reader itself is used by the worker and by direct reads, one at a time
// (the source lock), and by nothing else while this reader exists.
class ReadAheadReader : public juce::AudioFormatReader
{
public:
    using FileReader = std::shared_ptr<juce::AudioFormatReader>;

    enum class Mode
    {
        FromMemory,
        Direct
    };

    // Frames per block and blocks kept: two blocks from where playback
    // reads, two from the place named next, one spare.
    static constexpr int kBlockFrames = 8192;
    static constexpr int kNumBlocks = 5;

    // Block memory is made by the worker when a block is first loaded, so
    // a clip that never plays costs none.
    explicit ReadAheadReader(FileReader source);
    ~ReadAheadReader() override;

    ReadAheadReader(const ReadAheadReader&) = delete;
    ReadAheadReader& operator=(const ReadAheadReader&) = delete;

    // How the next reads are served (set by the reading thread).
    void SetMode(Mode mode) noexcept { m_mode = mode; }
    Mode GetMode() const noexcept { return m_mode; }

    // The file frame where the player will read next besides the
    // continuation of its last read (-1: none).
    // The reader loads nothing until it is first named a place or read from
    // memory: clips that are never played cost no memory and no reads.
    void SetUpcomingFrame(long long frame) noexcept
    {
        m_upcoming.store(frame, std::memory_order_relaxed);
        if (frame >= 0)
            Activate();
    }
    long long GetUpcomingFrame() const noexcept { return m_upcoming.load(std::memory_order_relaxed); }

    // Where playback reads from now on (a read from memory also sets it).
    void SetPlayFrame(long long frame) noexcept
    {
        m_playFrame.store(frame, std::memory_order_relaxed);
        Activate();
    }

    // Reads from memory that found a block missing (their frames were
    // silence). TakeMissed also says whether the last read missed and clears
    // that flag (reading thread only).
    long long GetMissedReads() const noexcept { return m_missedReads.load(std::memory_order_relaxed); }
    bool TakeMissed() noexcept
    {
        const bool missed = m_lastReadMissed;
        m_lastReadMissed = false;
        return missed;
    }

    // True when every frame of [start, start + count) is in memory.
    bool IsInMemory(long long start, long long count) const noexcept;

    // Loads what the current play and upcoming frames need and no block in
    // use holds; true when it loaded something. The worker calls it (one
    // caller at a time: a second one returns false at once).
    bool LoadMissingBlocks();

    FileReader GetSource() const { return m_source; }

    // How often the shared worker thread was started and woken in this
    // process (for tests and diagnostics).
    static long long GetWorkerStarts() noexcept;
    static long long GetWorkerWakes() noexcept;

    // Keeps the shared worker thread alive while the returned handle lives,
    // so that it is not stopped and started again each time the last reader
    // goes and a new one comes (an idea closed and the next one opened).
    static std::shared_ptr<void> KeepWorker();

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

private:
    enum BlockState : int
    {
        Empty = 0,
        Loading = 1,
        Ready = 2
    };

    struct Block
    {
        std::atomic<long long> start{-1};
        std::atomic<int> state{Empty};
        std::atomic<int> readers{0};
        juce::AudioBuffer<float> audio;
    };

    class Worker;

    // Marks the reader as having places to read; the first time, wakes the
    // worker (never waits, never allocates).
    void Activate() noexcept;

    bool ReadDirect(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                    juce::int64 startSampleInFile, int numSamples);
    bool CopyFromBlocks(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                        juce::int64 startSampleInFile, int numSamples);
    // The block starts wanted now (-1 for unused places).
    std::array<long long, kNumBlocks> WantedBlocks() const noexcept;

    FileReader m_source;
    std::mutex m_sourceLock;
    std::mutex m_loadLock;
    std::array<Block, kNumBlocks> m_blocks;
    std::atomic<long long> m_playFrame{0};
    std::atomic<long long> m_upcoming{-1};
    std::atomic<long long> m_missedReads{0};
    std::atomic<bool> m_active{false};
    Mode m_mode = Mode::Direct;
    bool m_lastReadMissed = false;
    std::shared_ptr<Worker> m_worker;
};
} // namespace td
