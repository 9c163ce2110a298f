#include "DSP/ReadAheadReader.h"

#include <algorithm>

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

long long AlignDown(long long frame) noexcept
{
    return std::max<long long>(0, frame) / ReadAheadReader::kBlockFrames * ReadAheadReader::kBlockFrames;
}
} // namespace

//==============================================================================
// One thread loads for every reader; it lives while any reader does.
class ReadAheadReader::Worker
{
public:
    Worker() : m_thread("Tidemark read-ahead") { m_thread.startThread(); }
    ~Worker() { m_thread.stopThread(10000); }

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

    juce::TimeSliceThread& GetThread() noexcept { return m_thread; }

private:
    juce::TimeSliceThread m_thread;
};

int ReadAheadReader::Client::useTimeSlice()
{
    return m_owner.LoadMissingBlocks() ? 0 : kIdleWaitMs;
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
    m_worker->GetThread().addTimeSliceClient(&m_client);
}

ReadAheadReader::~ReadAheadReader()
{
    // Waits for a load in progress; the worker never calls this reader again.
    m_worker->GetThread().removeTimeSliceClient(&m_client);
}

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
    m_active.store(true, std::memory_order_relaxed);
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
