#include "DSP/AudResampler.h"

#include "DSP/DotProduct.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>

namespace td
{
WAVEFORMATEX MakeFloatWaveFormat(unsigned channels, unsigned sampleRate)
{
    WAVEFORMATEX format {};
    format.formatTag = kWaveFormatIeeeFloat;
    format.channels = static_cast<std::uint16_t>(channels);
    format.samplesPerSecond = sampleRate;
    format.blockAlign = static_cast<std::uint16_t>(4 * channels);
    format.averageBytesPerSecond = format.blockAlign * sampleRate;
    format.bitsPerSample = 32;
    format.extraSize = 0;
    return format;
}

bool operator==(const WAVEFORMATEX& a, const WAVEFORMATEX& b) noexcept
{
    return a.formatTag == b.formatTag && a.channels == b.channels && a.samplesPerSecond == b.samplesPerSecond
           && a.averageBytesPerSecond == b.averageBytesPerSecond && a.blockAlign == b.blockAlign
           && a.bitsPerSample == b.bitsPerSample && a.extraSize == b.extraSize;
}

namespace
{
// Modified Bessel function of the first kind, order 0: the polynomial
// approximations of Abramowitz and Stegun, 9.8.1 (|x| < 3.75) and 9.8.2.
double BesselI0(double x)
{
    const double ax = std::fabs(x);
    if (ax < 3.75)
    {
        double y = x / 3.75;
        y *= y;
        return 1.0 + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
    }
    const double y = 3.75 / ax;
    return (std::exp(ax) / std::sqrt(ax))
           * (0.39894228
              + y * (0.01328592
                     + y * (0.00225319
                            + y * (-0.00157565
                                   + y * (0.00916281
                                          + y * (-0.02057706 + y * (0.02635537 + y * (-0.01647633 + y * 0.00392377))))))));
}

bool IsSupportedBitDepth(unsigned bits)
{
    switch (bits)
    {
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
    case 64:
        return true;
    default:
        return false;
    }
}
} // namespace

AudResampler::AudResampler() = default;

AudResampler::~AudResampler()
{
    ReleaseBuffers();
}

bool AudResampler::IsConfigured() const noexcept
{
    return m_tableLength > 0 && static_cast<int>(m_coefficients.size()) == m_tableLength && m_numRows > 0;
}

const float* AudResampler::GetPhaseRow(int row) const noexcept
{
    if (row < 0 || row >= m_numRows)
        return nullptr;
    return m_rows.data() + static_cast<size_t>(row) * static_cast<size_t>(m_rowLength);
}

int AudResampler::GetPhaseRowOffset(int row) const noexcept
{
    // Row r holds phase offset q = m_minPhaseOffset + r; its first tap (the
    // newest input frame) sits (half taps - 1) frames before the centre.
    return m_centre - (m_halfTaps - 1) * m_phases + m_minPhaseOffset + row;
}

void AudResampler::ReleaseBuffers()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto& channel : m_staging)
        std::vector<float>().swap(channel);
    for (auto& channel : m_outputStaging)
        std::vector<float>().swap(channel);
    std::vector<float>().swap(m_coefficients);
    std::vector<float>().swap(m_rows);
    m_stagingCapacity = 0;
    m_outputCapacity = 0;
    m_numRows = 0;
    m_rowLength = 0;
    m_inputFormat = WAVEFORMATEX {};
    m_outputFormat = WAVEFORMATEX {};
}

Result AudResampler::Reset()
{
    // Forget the history too: a stream started afresh must not be filtered
    // together with frames from where it was before.
    for (auto& channel : m_staging)
        std::fill_n(channel.begin(), std::min(channel.size(), static_cast<size_t>(std::max(0, m_taps))), 0.0f);
    m_lastInputCount = 0;
    m_inputTotal = 0;
    m_outputTotal = 0;
    return Ok;
}

Result AudResampler::SetMediaFormat(const WAVEFORMATEX& input, unsigned targetRate)
{
    if (targetRate == 0 || !IsSupportedBitDepth(input.bitsPerSample))
        return InvalidArgument;
    // A stream without a rate has no defined position: every output frame
    // would sit on the same input frame and the output count would be
    // unbounded.
    if (input.samplesPerSecond == 0)
        return InvalidArgument;

    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (input == m_inputFormat && targetRate == m_targetRate)
        return Failed;

    ReleaseBuffers();
    m_targetRate = targetRate;
    m_inputFormat = input;
    m_outputFormat = MakeFloatWaveFormat(input.channels, targetRate);

    const unsigned inputRate = input.samplesPerSecond;
    m_ratio = static_cast<double>(static_cast<float>(targetRate) / static_cast<float>(inputRate));
    m_cutoffScale = 1.0;
    if (inputRate > targetRate)
    {
        m_cutoffScale = std::max(1.0 / (m_ratio * 0.945), 1.0);
        m_taps = std::min(static_cast<int>(m_cutoffScale * 20.0 + 0.5), kMaxTaps);
        if (m_taps % 2 != 0)
            ++m_taps;
    }
    else
    {
        m_taps = 16;
    }

    if (targetRate % inputRate == 0)
        m_phases = static_cast<int>(targetRate / inputRate);
    else if (inputRate % targetRate == 0)
        m_phases = 1;
    else
    {
        const unsigned g = std::gcd(inputRate, targetRate);
        m_phases = g == 1 ? 1024 : static_cast<int>(targetRate / g);
    }

    m_tableLength = m_taps * (m_phases + 1);
    m_centre = (m_tableLength - 1) / 2;
    m_halfTaps = m_taps / 2;

    try
    {
        m_coefficients.assign(static_cast<size_t>(m_tableLength), 0.0f);
        BuildTable();
    }
    catch (const std::bad_alloc&)
    {
        ReleaseBuffers();
        m_tableLength = 0;
        return OutOfMemory;
    }

    m_lastInputCount = 0;
    m_inputTotal = 0;
    m_outputTotal = 0;
    return Ok;
}

void AudResampler::BuildTable()
{
    const int centre = m_centre;
    const double beta = m_inputFormat.samplesPerSecond > m_targetRate ? 12.0 : 32.0; // downsampling : upsampling
    const double i0Beta = BesselI0(beta);
    auto& c = m_coefficients;
    c[static_cast<size_t>(centre)] = 1.0f;
    for (int i = 1; i <= centre; ++i)
    {
        const double x = i * juce::MathConstants<double>::pi / (m_phases * m_cutoffScale);
        const double r = static_cast<double>(i) / (centre + 1);
        const double w = BesselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
        const float value = static_cast<float>(std::sin(x) / x * w);
        c[static_cast<size_t>(centre - i)] = value;
        c[static_cast<size_t>(centre + i)] = value;
    }

    // Normalise so that the entries of one phase add up to 1.
    double sum = 1.0;
    for (int i = 1; i <= centre; ++i)
        sum += 2.0 * static_cast<double>(c[static_cast<size_t>(centre + i)]);
    const double scale = sum / m_phases;
    for (auto& value : c)
        value = static_cast<float>(value / scale);

    // Phase rows. An output frame at input position u uses the frames
    // n - (half - 1) ... n + (half - 1) around n = round(u); with
    // g = u - n in [-0.5, 0.5) and phase offset q = round(g * phases), the
    // frame n + j lies (j - g) frames from u, that is at table entry
    // centre - j * phases + q. The taps thus sit symmetrically around the
    // kernel's centre for every phase (to within half a phase step).
    m_rowLength = m_taps - 1;
    m_minPhaseOffset = -(m_phases / 2);
    const int maxPhaseOffset = m_phases / 2;
    m_numRows = maxPhaseOffset - m_minPhaseOffset + 1;
    m_rows.assign(static_cast<size_t>(m_numRows) * static_cast<size_t>(m_rowLength), 0.0f);
    for (int row = 0; row < m_numRows; ++row)
    {
        const int newest = GetPhaseRowOffset(row); // weights frame n + half - 1
        float* dest = m_rows.data() + static_cast<size_t>(row) * static_cast<size_t>(m_rowLength);
        // Oldest frame first: frame n - (half - 1) + k uses entry
        // newest + (rowLength - 1 - k) * phases.
        for (int k = 0; k < m_rowLength; ++k)
        {
            const int index = newest + (m_rowLength - 1 - k) * m_phases;
            jassert(index >= 0 && index < m_tableLength);
            dest[k] = c[static_cast<size_t>(index)];
        }
    }
}

Result AudResampler::GrowBuffers(int inputFrames)
{
    const int channels = std::max(1, std::min<int>(m_inputFormat.channels, kMaxChannels));
    const int stagingNeed = inputFrames + 2 * m_taps;
    // An upper bound of the frames one block can produce: the look-ahead
    // holds back at most half taps input frames, which the next block (or a
    // call without input) then produces.
    const double outputBound = std::ceil((static_cast<double>(inputFrames) + m_taps) * m_ratio) + 2.0;
    const int outputNeed = static_cast<int>(std::min(outputBound, static_cast<double>(1 << 30)));
    try
    {
        if (m_stagingCapacity < stagingNeed)
        {
            // Keep the contents: the history at the front survives growth.
            for (int c = 0; c < channels; ++c)
                m_staging[c].resize(static_cast<size_t>(stagingNeed), 0.0f);
            m_stagingCapacity = stagingNeed;
        }
        if (m_outputCapacity < outputNeed)
        {
            for (int c = 0; c < channels; ++c)
                m_outputStaging[c].resize(static_cast<size_t>(outputNeed), 0.0f);
            m_outputCapacity = outputNeed;
        }
    }
    catch (const std::bad_alloc&)
    {
        return OutOfMemory;
    }
    return Ok;
}

Result AudResampler::Reserve(int maxInputFrames)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!IsConfigured())
        return NotFound;
    if (maxInputFrames < 0)
        return InvalidArgument;
    return GrowBuffers(maxInputFrames);
}

Result AudResampler::Process(const juce::AudioBuffer<float>* input, juce::AudioBuffer<float>* output)
{
    // The converter is fed from the audio thread: never wait for the
    // thread that reconfigures it.
    std::unique_lock<std::recursive_mutex> lock(m_lock, std::try_to_lock);
    if (!lock.owns_lock())
        return Refused;
    if (!IsConfigured())
        return NotFound;
    if (output == nullptr)
        return InvalidArgument;

    const int channels = m_inputFormat.channels;
    if (channels < 1 || channels > kMaxChannels)
        return Failed;

    const int n = input != nullptr ? input->getNumSamples() : 0;
    const int inputChannels = input != nullptr ? input->getNumChannels() : 0;
    const int taps = m_taps;
    const int half = m_halfTaps;

    if (GrowBuffers(n) != Ok)
        return OutOfMemory;

    // History: the newest `taps` frames of the previous call's staging
    // (its history followed by its input) move to the front.
    for (int c = 0; c < channels; ++c)
    {
        float* staging = m_staging[c].data();
        if (m_lastInputCount > 0)
            std::memmove(staging, staging + m_lastInputCount, static_cast<size_t>(taps) * sizeof(float));
        // The current input, then zero padding.
        float* dest = staging + taps;
        if (n > 0 && inputChannels > 0)
        {
            // A missing input channel repeats the last one (a mono block
            // feeding a stereo stream is heard on both sides).
            const float* src = input->getReadPointer(std::min(c, inputChannels - 1));
            if (input->hasBeenCleared())
                std::fill(dest, dest + n, 0.0f);
            else
                std::memcpy(dest, src, static_cast<size_t>(n) * sizeof(float));
        }
        else if (n > 0)
        {
            std::fill(dest, dest + n, 0.0f);
        }
        std::fill(dest + n, dest + n + taps, 0.0f);
    }

    if (m_ratio == 1.0)
    {
        if (input != nullptr)
            output->makeCopyOf(*input, true);
        else
            output->setSize(0, 0, false, false, true);
        m_lastInputCount = n;
        m_inputTotal += n;
        m_outputTotal += n;
        return Ok;
    }

    const int phases = m_phases;
    const int rowLength = m_rowLength;
    const int stagingFrames = n + 2 * taps;
    int produced = 0;
    for (;; ++produced)
    {
        const double u = static_cast<double>(m_outputTotal + produced) / m_ratio;
        const double pos = half + u;
        // Staging index of input frame floor(pos): the newest frame this
        // output frame may look at.
        const double newestFrame = std::floor(pos) - m_inputTotal + taps;
        if ((n > 0 && newestFrame >= n + taps) || newestFrame >= n + taps + half)
            break;
        if (produced >= m_outputCapacity)
            break;

        const double nearest = std::floor(u + 0.5);
        const double offset = u - nearest; // [-0.5, 0.5)
        int row = static_cast<int>(std::floor(offset * phases + 0.5)) - m_minPhaseOffset;
        row = juce::jlimit(0, m_numRows - 1, row);
        const float* coefficients = m_rows.data() + static_cast<size_t>(row) * static_cast<size_t>(rowLength);

        // Staging index of the oldest frame used, n - (half - 1).
        long long oldest = static_cast<long long>(nearest) - (half - 1) - m_inputTotal + taps;
        int count = rowLength;
        if (oldest < 0)
        {
            // Frames older than the history are gone (only after a
            // reconfiguration mid-stream): they count as silence.
            const int skip = static_cast<int>(std::min<long long>(-oldest, count));
            coefficients += skip;
            count -= skip;
            oldest = 0;
        }
        count = static_cast<int>(std::min<long long>(count, stagingFrames - oldest));
        for (int c = 0; c < channels; ++c)
        {
            const float* data = m_staging[c].data() + oldest;
            m_outputStaging[c][static_cast<size_t>(produced)] = count > 0 ? DotProduct(coefficients, data, count) : 0.0f;
        }
    }

    m_lastInputCount = n;
    m_inputTotal += n;
    m_outputTotal += produced;

    output->setSize(channels, produced, false, false, true);
    for (int c = 0; c < channels; ++c)
        if (produced > 0)
            output->copyFrom(c, 0, m_outputStaging[c].data(), produced);
    return Ok;
}
} // namespace td
