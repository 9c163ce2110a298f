#include "DSP/ReadAheadReader.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <vector>

#include <semaphore.h>

namespace td
{
namespace
{
// Frames before a play or upcoming frame that are kept too: a read that
// starts afresh through the sample-rate converter first reads up to this
// many frames before its start.
constexpr long long kLeadFrames = 1024 + 64;
// Milliseconds between the worker's looks at a reader with nothing to load.
constexpr int kIdleWaitMs = 5;
// The most channels read directly in one call.
constexpr int kMaxDirectChannels = 64;

std::atomic<long long> g_workerStarts{0};
std::atomic<long long> g_workerWakes{0};

long long AlignDown(long long frame) noexcept
{
    return std::max<long long>(0, frame) / ReadAheadReader::kBlockFrames * ReadAheadReader::kBlockFrames;
}
} // namespace

//==============================================================================
// One thread loads for every reader. It lives while any reader or keeper
// holds it (the engine keeps it across documents), so opening an idea
// neither stops nor starts it.
//
// It sleeps until woken while no reader has been named a place to read:
// a new reader has nothing to load, so adding one wakes nothing. The first
// place named to a reader wakes it (a semaphore post: no lock, no
// allocation, safe on the audio thread). While any reader is active it
// looks at the active ones every few milliseconds, as the audio thread
// moves playback without telling it.
class ReadAheadReader::Worker : private juce::Thread
{
public:
    Worker() : juce::Thread("Tidemark read-ahead")
    {
        ::sem_init(&m_wake, 0, 0);
        ++g_workerStarts;
        startThread();
    }

    ~Worker() override
    {
        signalThreadShouldExit();
        ::sem_post(&m_wake);
        stopThread(-1);
        ::sem_destroy(&m_wake);
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    static std::shared_ptr<Worker> Get()
    {
        static std::mutex lock;
        static std::weak_ptr<Worker> shared;
        std::lock_guard<std::mutex> guard(lock);
        std::shared_ptr<Worker> worker = shared.lock();
        if (worker == nullptr)
        {
            worker = std::make_shared<Worker>();
            shared = worker;
        }
        return worker;
    }

    void Add(ReadAheadReader* reader)
    {
        std::lock_guard<std::mutex> guard(m_readersLock);
        m_readers.push_back(reader);
    }

    // Waits for a load of this reader in progress: the worker never calls
    // it again. Loads of other readers do not hold it up.
    void Remove(ReadAheadReader* reader)
    {
        std::unique_lock<std::mutex> guard(m_readersLock);
        m_readers.erase(std::remove(m_readers.begin(), m_readers.end(), reader), m_readers.end());
        m_loadDone.wait(guard, [&] { return m_loading != reader; });
    }

    // Posts at most once until the worker has looked again.
    void Wake() noexcept
    {
        if (m_wakePending.exchange(true))
            return;
        ++g_workerWakes;
        ::sem_post(&m_wake);
    }

private:
    void run() override
    {
        bool polling = false;
        while (!threadShouldExit())
        {
            if (polling)
                WaitFor(kIdleWaitMs);
            else
                WaitFor(-1);
            if (threadShouldExit())
                break;
            // Cleared before the readers are looked at: a reader activated
            // after this either is seen below or posts again.
            m_wakePending.store(false);

            bool active = false;
            bool loaded = true;
            while (loaded && !threadShouldExit())
            {
                loaded = false;
                std::unique_lock<std::mutex> guard(m_readersLock);
                // The list may change while a reader loads (the lock is let
                // go meanwhile); one skipped is looked at next time.
                for (size_t i = 0; i < m_readers.size(); ++i)
                {
                    ReadAheadReader* reader = m_readers[i];
                    if (!reader->m_active.load())
                        continue;
                    active = true;
                    m_loading = reader;
                    guard.unlock();
                    loaded = reader->LoadMissingBlocks() || loaded;
                    guard.lock();
                    m_loading = nullptr;
                    m_loadDone.notify_all();
                }
            }
            polling = active;
        }
    }

    // Waits for a post, or at most `ms` milliseconds (ms >= 0).
    void WaitFor(int ms) noexcept
    {
        if (ms < 0)
        {
            while (::sem_wait(&m_wake) != 0 && errno == EINTR)
            {
            }
            return;
        }
        timespec until{};
        ::clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_nsec += static_cast<long>(ms) * 1000000L;
        until.tv_sec += until.tv_nsec / 1000000000L;
        until.tv_nsec %= 1000000000L;
        while (::sem_clockwait(&m_wake, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR)
        {
        }
    }

    sem_t m_wake{};
    std::atomic<bool> m_wakePending{false};
    std::mutex m_readersLock;
    std::condition_variable m_loadDone;
    std::vector<ReadAheadReader*> m_readers;
    ReadAheadReader* m_loading = nullptr; // the reader loading now (under m_readersLock)
};

std::shared_ptr<void> ReadAheadReader::KeepWorker()
{
    return Worker::Get();
}

void ReadAheadReader::Activate() noexcept
{
    // Looked at first: once active (every read of a playing clip), no
    // read-modify-write is needed.
    if (!m_active.load(std::memory_order_relaxed) && !m_active.exchange(true))
        m_worker->Wake();
}

//==============================================================================
ReadAheadReader::ReadAheadReader(FileReader source)
    : juce::AudioFormatReader(nullptr, source != nullptr ? source->getFormatName() : juce::String()),
      m_source(std::move(source))
{
    if (m_source != nullptr)
    {
        sampleRate = m_source->sampleRate;
        lengthInSamples = m_source->lengthInSamples;
        numChannels = m_source->numChannels;
        metadataValues = m_source->metadataValues;
    }
    bitsPerSample = 32;
    usesFloatingPointData = true;
    m_worker = Worker::Get();
    m_worker->Add(this);
}

ReadAheadReader::~ReadAheadReader()
{
    m_worker->Remove(this);
}

long long ReadAheadReader::GetWorkerStarts() noexcept { return g_workerStarts.load(); }
long long ReadAheadReader::GetWorkerWakes() noexcept { return g_workerWakes.load(); }

//==============================================================================
std::array<long long, ReadAheadReader::kNumBlocks> ReadAheadReader::WantedBlocks() const noexcept
{
    std::array<long long, kNumBlocks> wanted;
    wanted.fill(-1);
    if (!m_active.load(std::memory_order_relaxed))
        return wanted;
    const long long play = AlignDown(m_playFrame.load(std::memory_order_relaxed) - kLeadFrames);
    const long long upcomingFrame = m_upcoming.load(std::memory_order_relaxed);
    const long long upcoming = upcomingFrame >= 0 ? AlignDown(upcomingFrame - kLeadFrames) : -1;
    // In order of need: where playback reads, where it goes next, then what
    // follows each.
    const long long candidates[kNumBlocks] = {play, upcoming, play + kBlockFrames,
                                              upcoming >= 0 ? upcoming + kBlockFrames : -1, play + 2 * kBlockFrames};
    int n = 0;
    for (long long c : candidates)
    {
        if (c < 0 || c >= lengthInSamples)
            continue;
        if (std::find(wanted.begin(), wanted.begin() + n, c) != wanted.begin() + n)
            continue;
        wanted[static_cast<size_t>(n++)] = c;
    }
    return wanted;
}

bool ReadAheadReader::LoadMissingBlocks()
{
    if (m_source == nullptr || numChannels < 1)
        return false;
    std::unique_lock<std::mutex> loading(m_loadLock, std::try_to_lock);
    if (!loading.owns_lock())
        return false;
    const auto wanted = WantedBlocks();
    bool loaded = false;
    for (long long start : wanted)
    {
        if (start < 0)
            continue;
        const bool present = std::any_of(m_blocks.begin(), m_blocks.end(), [start](const Block& b) {
            return b.start.load() == start && b.state.load() == Ready;
        });
        if (present)
            continue;

        // A block no longer wanted (an empty one first) that no read uses.
        Block* victim = nullptr;
        for (int pass = 0; pass < 2 && victim == nullptr; ++pass)
        {
            for (Block& b : m_blocks)
            {
                const int state = b.state.load();
                if (pass == 0 ? state != Empty : std::find(wanted.begin(), wanted.end(), b.start.load()) != wanted.end())
                    continue;
                // Claim it, then look for readers; a read counts itself first
                // and then looks at the state, so one of the two sees the other.
                b.state.store(Loading);
                if (b.readers.load() != 0)
                {
                    b.state.store(state);
                    continue;
                }
                victim = &b;
                break;
            }
        }
        if (victim == nullptr)
            return loaded; // every block is wanted or in use: later

        victim->start.store(start);
        if (victim->audio.getNumChannels() != static_cast<int>(numChannels)
            || victim->audio.getNumSamples() != kBlockFrames)
            victim->audio.setSize(static_cast<int>(numChannels), kBlockFrames);
        {
            std::lock_guard<std::mutex> lock(m_sourceLock);
            // Frames past the file's end come back as silence.
            m_source->read(&victim->audio, 0, kBlockFrames, start, true, true);
        }
        victim->state.store(Ready);
        loaded = true;
    }
    return loaded;
}

bool ReadAheadReader::IsInMemory(long long start, long long count) const noexcept
{
    const long long end = std::min(start + count, lengthInSamples);
    for (long long b = AlignDown(start); b < end; b += kBlockFrames)
    {
        const bool present = std::any_of(m_blocks.begin(), m_blocks.end(), [b](const Block& block) {
            return block.start.load() == b && block.state.load() == Ready;
        });
        if (!present)
            return false;
    }
    return true;
}

//==============================================================================
bool ReadAheadReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                  juce::int64 startSampleInFile, int numSamples)
{
    clearSamplesBeyondAvailableLength(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                      numSamples, lengthInSamples);
    if (numSamples <= 0 || m_source == nullptr)
        return true;
    if (m_mode == Mode::Direct)
        return ReadDirect(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    return CopyFromBlocks(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
}

bool ReadAheadReader::ReadDirect(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                 juce::int64 startSampleInFile, int numSamples)
{
    // Float data as the file reader's own float read gives it (the same
    // conversion as reading it into an AudioBuffer).
    std::array<float*, kMaxDirectChannels> dest{};
    const int channels = std::min(numDestChannels, kMaxDirectChannels);
    for (int c = 0; c < channels; ++c)
        dest[static_cast<size_t>(c)] = destChannels[c] != nullptr
                                           ? reinterpret_cast<float*>(destChannels[c]) + startOffsetInDestBuffer
                                           : nullptr;
    std::lock_guard<std::mutex> lock(m_sourceLock);
    return m_source->read(dest.data(), channels, startSampleInFile, numSamples);
}

bool ReadAheadReader::CopyFromBlocks(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                     juce::int64 startSampleInFile, int numSamples)
{
    Activate();
    long long position = startSampleInFile;
    int done = 0;
    bool missed = false;
    while (done < numSamples)
    {
        const long long blockStart = AlignDown(position);
        const int offset = static_cast<int>(position - blockStart);
        const int n = std::min(numSamples - done, kBlockFrames - offset);
        bool copied = false;
        for (Block& b : m_blocks)
        {
            // Counted first, then the state: see LoadMissingBlocks.
            b.readers.fetch_add(1);
            if (b.state.load() == Ready && b.start.load() == blockStart)
            {
                for (int c = 0; c < numDestChannels; ++c)
                    if (destChannels[c] != nullptr)
                        juce::FloatVectorOperations::copy(reinterpret_cast<float*>(destChannels[c]) + startOffsetInDestBuffer + done,
                                                          b.audio.getReadPointer(std::min(c, b.audio.getNumChannels() - 1), offset), n);
                copied = true;
            }
            b.readers.fetch_sub(1);
            if (copied)
                break;
        }
        if (!copied)
        {
            missed = true;
            break;
        }
        done += n;
        position += n;
    }

    if (missed)
    {
        // Nothing of a read that is not all there: silence, counted.
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                juce::FloatVectorOperations::clear(reinterpret_cast<float*>(destChannels[c]) + startOffsetInDestBuffer,
                                                   numSamples);
        m_missedReads.fetch_add(1, std::memory_order_relaxed);
        m_lastReadMissed = true;
        m_playFrame.store(startSampleInFile, std::memory_order_relaxed);
        return false;
    }
    m_playFrame.store(startSampleInFile + numSamples, std::memory_order_relaxed);
    return true;
}
} // namespace td
