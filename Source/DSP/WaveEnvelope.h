#pragma once

#include "Core/Result.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace td
{
// What an audio file's header may claim before its reader is used. Readers
// take the length, rate and channel count from the header without checking
// them against the file (a WAV reader reports success and silence for
// frames past the end of the file), so every loop or allocation sized by
// them must be bounded first.
struct AudioReaderLimits
{
    static constexpr double kMinSampleRate = 1000.0;
    static constexpr double kMaxSampleRate = 768000.0;
    static constexpr unsigned int kMaxChannels = 256;
    // Compressed formats: at most this many seconds ...
    static constexpr double kMaxCompressedSeconds = 24.0 * 60.0 * 60.0;
    // ... and at most this many frames per byte of the file (well above
    // what FLAC, Ogg Vorbis or MP3 reach even for digital silence).
    static constexpr juce::int64 kMaxFramesPerCompressedByte = 8192;
};

// Checks the format `reader` declares and gives in `frames` the number of
// frames it can really hold: its lengthInSamples, lowered to what `file`
// can hold when the header claims more. For uncompressed formats (WAV,
// AIFF) that is the file's size over the bytes of a frame; for other
// formats 24 hours at the file's rate and 8192 frames per byte of the file.
// `file` may be juce::File() when unknown: then only the 24-hour bound
// applies, whatever the format. A reader that reads a stream (opened on
// `file`) is measured by that stream's length.
// Refused (with a log line) when the rate is outside 1 kHz .. 768 kHz or
// there are no or more than 256 channels. Not for the audio thread.
Result GetPlausibleAudioLength(const juce::AudioFormatReader& reader, const juce::File& file, juce::int64& frames);

// The same, applied to a reader nobody else uses yet: on Ok its
// lengthInSamples is lowered to the plausible length (reads past it give
// silence); on Refused the reader is left as it is and must not be used.
Result LimitAudioReaderLength(juce::AudioFormatReader& reader, const juce::File& file);

// Opens `file` with the first of `formats` that takes its extension, as
// juce::AudioFormatManager::createReaderFor(File) does, but reads it through
// a buffer: a header is parsed a few bytes at a time, and without one every
// few bytes cost a system call. Null when no format reads it. The caller
// owns the reader.
juce::AudioFormatReader* CreateBufferedAudioReader(juce::AudioFormatManager& formats, const juce::File& file);

// Peak values of audio at 100 points per second, for drawing waveforms.
//
// For an audio file the envelope lives in a peak cache beside the file: a
// ".tdpeaks" file (a one-channel 16-bit WAV at a sample rate of 100, one
// point per hundredth of a second, each the highest sample value of the
// file's first two channels over that span). A cache is used only when it
// is mono, at 100 points per second and holds exactly the number of points
// of its audio file; otherwise it is rebuilt, into a temporary file that
// replaces the old one only once it is complete.
//
// While a take is recorded the envelope keeps the newest 2000 points (20 s)
// of absolute peaks, fed block by block from the audio thread. The live
// points sit in a fixed ring written by that one thread without locks or
// allocation; readers on other threads copy a consistent snapshot.
class WaveEnvelope
{
public:
    static constexpr int kMaxLivePoints = 2000;
    static constexpr double kPointsPerSecond = 100.0;
    static constexpr const char* kPeakFileExtension = ".tdpeaks";

    WaveEnvelope();
    ~WaveEnvelope();

    WaveEnvelope(const WaveEnvelope&) = delete;
    WaveEnvelope& operator=(const WaveEnvelope&) = delete;

    // The peak cache of an audio file: the file beside it with the same
    // name and the extension ".tdpeaks".
    static juce::File GetPeakFileFor(const juce::File& audioFile);

    // Samples per point at a sample rate: rate / 100 rounded to the nearest
    // integer, halves to even (441 at 44100 Hz, 220 at 22050 Hz); at least 1.
    static int SamplesPerPointFor(double sampleRate);

    // Opens the peak cache of `source`, building it first when it is
    // missing or does not match the source. Returns the source's length in
    // frames, or 0 when no usable cache could be had (no source, no file, a
    // file that is not a ".tdpeaks" file, a source whose format
    // GetPlausibleAudioLength refuses, or a write that failed). The length
    // used is bounded as GetPlausibleAudioLength bounds it (here without
    // the file, so by 24 hours only).
    juce::int64 ReadEnvelope(juce::AudioFormatReader* source, juce::File* peakFile);

    // The same for the audio file that `source` reads, with the cache named
    // after it in its own folder; the length is bounded by what the file
    // can hold.
    juce::int64 ReadEnvelopeForAudioFile(juce::AudioFormatReader* source, const juce::File& audioFile);

    // Shares the cached peaks of `source` (no file is read) and takes its
    // sample rate; the live points stay as they are.
    void ShareCachedEnvelope(const WaveEnvelope& source);

    // Drops the cached peaks.
    void ClearCachedEnvelope();
    bool HasCachedEnvelope() const;

    // The rate of the audio that feeds the live points (the recorder sets
    // it) or of the file whose cache was read.
    void SetSampleRate(double sampleRate);
    double GetSampleRate() const noexcept { return m_sampleRate.load(std::memory_order_relaxed); }
    double GetPointsPerSecond() const noexcept { return kPointsPerSecond; }
    int GetSamplesPerPoint() const noexcept { return SamplesPerPointFor(GetSampleRate()); }

    // Audio thread: folds the samples of `buffer` from `startSample` on into
    // the live points. No locks, no allocation. Only one thread feeds an
    // envelope.
    void readBuffer(const juce::AudioBuffer<float>& buffer, int startSample);

    // Empties the live points and restarts the point being built. Call it
    // while nothing feeds the envelope (before a take starts).
    void reset();

    // Copies the newest live points, in order, into the last entries of
    // `points` (as many as fit); earlier entries are left as they are.
    void getEnvelope(std::vector<float>& points) const;
    int GetNumLivePoints() const noexcept;

    // The number of cached points (0 without a cache).
    int getEnvelopeSize() const;

    // `buffer` becomes one channel of `count` cached points from point
    // `start` on; points past the cache's end, and all points without a
    // cache, are 0.
    void getEnvelope(juce::AudioBuffer<float>& buffer, int start, int count) const;

private:
    struct PeakCache;

    std::shared_ptr<PeakCache> OpenTrustedCache(const juce::File& peakFile, juce::int64 expectedPoints) const;
    juce::int64 ReadEnvelope(juce::AudioFormatReader& source, const juce::File& peakFile, const juce::File& audioFile);
    // Writes the peak cache of the first `length` frames of `source` as a
    // WAV file into `out`.
    bool BuildCache(juce::AudioFormatReader& source, juce::int64 length, int samplesPerPoint, juce::OutputStream& out) const;
    void AppendLivePoint(float value) noexcept;

    // Guards the cached peaks.
    mutable std::mutex m_lock;
    std::shared_ptr<PeakCache> m_cache;

    std::atomic<double> m_sampleRate {44100.0};

    // Live points: point i (counted since construction) lives in slot
    // i % kMaxLivePoints. m_begun is raised before a slot is written,
    // m_published after it; readers check m_begun afterwards to detect a
    // slot overwritten while they copied it. Points before m_base were
    // dropped by reset().
    std::array<std::atomic<float>, kMaxLivePoints> m_live;
    std::atomic<std::uint64_t> m_begun {0};
    std::atomic<std::uint64_t> m_published {0};
    std::atomic<std::uint64_t> m_base {0};
    // The point being built (written by the feeding thread).
    std::atomic<int> m_positionInPoint {0};
    std::atomic<float> m_runningPeak {0.0f};
};
} // namespace td
