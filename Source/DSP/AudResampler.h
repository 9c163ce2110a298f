#pragma once

#include "Core/Result.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace td
{
// The wave-format record that describes a stream: the fields of the WAVE
// format's 'fmt ' description. Two records are equal when every field is.
struct WAVEFORMATEX
{
    std::uint16_t formatTag;             // 3: 32-bit IEEE float samples
    std::uint16_t channels;
    std::uint32_t samplesPerSecond;
    std::uint32_t averageBytesPerSecond;
    std::uint16_t blockAlign;            // bytes per frame
    std::uint16_t bitsPerSample;
    std::uint16_t extraSize;             // 0
};

constexpr std::uint16_t kWaveFormatIeeeFloat = 3;

// A zero-initialised record for interleaved 32-bit float frames.
WAVEFORMATEX MakeFloatWaveFormat(unsigned channels, unsigned sampleRate);

bool operator==(const WAVEFORMATEX& a, const WAVEFORMATEX& b) noexcept;
inline bool operator!=(const WAVEFORMATEX& a, const WAVEFORMATEX& b) noexcept { return !(a == b); }

// Converts a stream of one- or two-channel float audio from one sample rate
// to another with a polyphase windowed-sinc filter: a Kaiser-windowed sinc
// table sampled at 1/phases of an input frame, from which each output frame
// takes the nearest phase. Downsampling lowers the cut-off to 0.945 of the
// target's Nyquist frequency. Blocks are fed one after another; the tail of
// each block is kept as history so that consecutive blocks join seamlessly
// and the output does not depend on how the input is cut into blocks.
//
// Each output frame at input position u (in input frames) is computed from
// the taps - 1 input frames centred on the frame nearest to u, weighted by
// the table entries that lie at the matching distances from the kernel's
// centre. The table is laid out once per format as one contiguous row per
// phase, in input-frame order, so that every output sample is one
// contiguous dot product.
//
// The table depends only on the two rates, never on the stream: every
// converter of the process that converts between the same two rates shares
// one immutable table (see AcquireTable), so that a hundred clips of one
// rate cost one table, built once, by the first converter configured.
class AudResampler
{
public:
    static constexpr int kMaxChannels = 2;
    static constexpr int kMaxTaps = 1024;

    // The filter for one pair of rates: its shape and its windowed-sinc
    // table, with the table's phase rows. Immutable once built.
    struct Table
    {
        unsigned inputRate = 0;
        unsigned targetRate = 0;
        double ratio = 1.0;
        double cutoffScale = 1.0;
        int taps = 0;
        int phases = 0;
        int length = 0;   // L = taps * (phases + 1)
        int centre = 0;   // (L - 1) / 2
        int halfTaps = 0;
        std::vector<float> coefficients; // L entries, normalised
        std::vector<float> rows;         // numRows * rowLength
        int numRows = 0;
        int rowLength = 0;
        int minPhaseOffset = 0; // phase offset of row 0 (in table entries)
    };

    // The table from `inputRate` to `targetRate` (both above 0): the one a
    // converter of the process already uses, or a new one built now. Tables
    // live while a converter uses them. Takes a lock of its own and may
    // build: never call it on the audio thread. Throws std::bad_alloc.
    static std::shared_ptr<const Table> AcquireTable(unsigned inputRate, unsigned targetRate);
    // Tables built in this process so far (for tests and diagnostics).
    static long long GetTableBuildCount() noexcept;

    AudResampler();
    virtual ~AudResampler();

    AudResampler(const AudResampler&) = delete;
    AudResampler& operator=(const AudResampler&) = delete;

    // Configures the conversion from `input` to `targetRate`.
    // InvalidArgument: target rate 0, input rate 0 or unsupported bits per
    // sample (nothing changes). Failed: this exact format is already set
    // (nothing changes, the history is kept). OutOfMemory: the table could
    // not be allocated (the converter is left unconfigured).
    Result SetMediaFormat(const WAVEFORMATEX& input, unsigned targetRate);

    // Converts one block. `input` may be null (no new frames: drains what
    // the look-ahead held back). `output` becomes the produced frames, one
    // channel per channel of the input format.
    // NotFound: not configured. Failed: more than two channels.
    // OutOfMemory: a buffer could not grow. Refused: the converter is being
    // reconfigured on another thread (the caller gets no frames this time;
    // the audio thread never waits for the lock). The output is not written
    // on failure.
    Result Process(const juce::AudioBuffer<float>* input, juce::AudioBuffer<float>* output);

    // Restarts the frame counters; the buffers (and the history) are kept.
    Result Reset();

    // Frees the working buffers and forgets the format.
    void ReleaseBuffers();

    // Grows the working buffers for blocks of up to `maxInputFrames` so that
    // later calls to Process with such blocks allocate nothing. Call it from
    // the thread that configures the converter.
    Result Reserve(int maxInputFrames);

    // ---- Inspection --------------------------------------------------------
    const WAVEFORMATEX& GetInputFormat() const noexcept { return m_inputFormat; }
    const WAVEFORMATEX& GetOutputFormat() const noexcept { return m_outputFormat; }
    unsigned GetTargetRate() const noexcept { return m_targetRate; }
    double GetRatio() const noexcept { return m_ratio; }
    int GetPhases() const noexcept { return m_phases; }
    int GetTaps() const noexcept { return m_taps; }
    double GetCutoffScale() const noexcept { return m_cutoffScale; }
    int GetTableLength() const noexcept { return m_tableLength; }
    int GetCentre() const noexcept { return m_centre; }
    int GetHalfTaps() const noexcept { return m_halfTaps; }
    bool IsConfigured() const noexcept;
    // The windowed-sinc table (GetTableLength() entries, normalised).
    const std::vector<float>& GetCoefficients() const noexcept;
    // The shared table in use (null while unconfigured).
    std::shared_ptr<const Table> GetTable() const noexcept { return m_table; }
    // One row per phase; each holds GetTapsPerOutput() coefficients in the
    // order of the input frames they weight (oldest first).
    int GetNumPhaseRows() const noexcept { return m_numRows; }
    int GetTapsPerOutput() const noexcept { return m_rowLength; }
    const float* GetPhaseRow(int row) const noexcept;
    // The table offset of the first coefficient of a phase row: tap k of row
    // r is table entry GetPhaseRowOffset(r) + k * GetPhases().
    int GetPhaseRowOffset(int row) const noexcept;
    std::int32_t GetInputTotal() const noexcept { return m_inputTotal; }
    std::int32_t GetOutputTotal() const noexcept { return m_outputTotal; }

private:
    Result GrowBuffers(int inputFrames);
    static std::shared_ptr<Table> BuildTable(unsigned inputRate, unsigned targetRate);

    std::recursive_mutex m_lock;
    WAVEFORMATEX m_inputFormat {};
    WAVEFORMATEX m_outputFormat {};
    unsigned m_targetRate = 0;
    double m_ratio = 1.0;
    int m_phases = 0;
    int m_taps = 0;
    double m_cutoffScale = 1.0;

    // Staging: per channel, `taps` frames of history, the current input,
    // then `taps` frames of zero padding.
    std::vector<float> m_staging[kMaxChannels];
    int m_stagingCapacity = 0; // frames per channel
    // Produced frames of the current block, per channel.
    std::vector<float> m_outputStaging[kMaxChannels];
    int m_outputCapacity = 0; // frames per channel

    std::shared_ptr<const Table> m_table; // shared with converters of the same rates
    const float* m_rows = nullptr;        // m_table's phase rows
    int m_numRows = 0;
    int m_rowLength = 0;
    int m_minPhaseOffset = 0;          // phase offset of row 0 (in table entries)

    int m_tableLength = 0; // L = taps * (phases + 1)
    int m_centre = 0;      // (L - 1) / 2
    int m_halfTaps = 0;
    std::int32_t m_lastInputCount = 0;
    std::int32_t m_inputTotal = 0;
    std::int32_t m_outputTotal = 0;
};
} // namespace td
