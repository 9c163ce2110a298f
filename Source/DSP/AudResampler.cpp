#include "DSP/AudResampler.h"

#include "DSP/DotProduct.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <numeric>
#include <utility>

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

std::atomic<long long> g_tableBuilds{0};

// The tables in use, by (input rate, target rate). Entries whose table is
// gone are dropped when the next table is added. The last few tables asked
// for are also kept while no converter uses them: a clip whose converter
// goes through another rate on its way (the graph's default, then the
// stream's) finds its table again instead of building it anew.
struct TableCache
{
    static constexpr size_t kKeptTables = 4;
    std::mutex lock;
    std::map<std::pair<unsigned, unsigned>, std::weak_ptr<const AudResampler::Table>> tables;
    std::vector<std::shared_ptr<const AudResampler::Table>> recent; // newest last

    void Keep(const std::shared_ptr<const AudResampler::Table>& table)
    {
        const auto it = std::find(recent.begin(), recent.end(), table);
        if (it != recent.end())
        {
            if (it + 1 == recent.end())
                return;
            recent.erase(it);
        }
        else if (recent.size() >= kKeptTables)
        {
            recent.erase(recent.begin());
        }
        recent.push_back(table);
    }
};

TableCache& GetTableCache()
{
    static TableCache cache;
    return cache;
}

const std::vector<float>& EmptyTable()
{
    static const std::vector<float> empty;
    return empty;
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
    return m_table != nullptr && m_tableLength > 0 && m_numRows > 0;
}

const std::vector<float>& AudResampler::GetCoefficients() const noexcept
{
    return m_table != nullptr ? m_table->coefficients : EmptyTable();
}

const float* AudResampler::GetPhaseRow(int row) const noexcept
{
    if (m_rows == nullptr || row < 0 || row >= m_numRows)
        return nullptr;
    return m_rows + static_cast<size_t>(row) * static_cast<size_t>(m_rowLength);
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
    m_table.reset();
    m_rows = nullptr;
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

    // The table of these rates: the one in use when only the channels
    // change, else the process's shared one (built now when none is).
    std::shared_ptr<const Table> table;
    if (m_table != nullptr && m_table->inputRate == input.samplesPerSecond && m_table->targetRate == targetRate)
        table = m_table;
    else
    {
        try
        {
            table = AcquireTable(input.samplesPerSecond, targetRate);
        }
        catch (const std::bad_alloc&)
        {
            ReleaseBuffers();
            m_tableLength = 0;
            return OutOfMemory;
        }
    }

    ReleaseBuffers();
    m_targetRate = targetRate;
    m_inputFormat = input;
    m_outputFormat = MakeFloatWaveFormat(input.channels, targetRate);

    m_table = std::move(table);
    m_ratio = m_table->ratio;
    m_cutoffScale = m_table->cutoffScale;
    m_taps = m_table->taps;
    m_phases = m_table->phases;
    m_tableLength = m_table->length;
    m_centre = m_table->centre;
    m_halfTaps = m_table->halfTaps;
    m_rows = m_table->rows.data();
    m_numRows = m_table->numRows;
    m_rowLength = m_table->rowLength;
    m_minPhaseOffset = m_table->minPhaseOffset;

    m_lastInputCount = 0;
    m_inputTotal = 0;
    m_outputTotal = 0;
    return Ok;
}

long long AudResampler::GetTableBuildCount() noexcept
{
    return g_tableBuilds.load();
}

std::shared_ptr<const AudResampler::Table> AudResampler::AcquireTable(unsigned inputRate, unsigned targetRate)
{
    TableCache& cache = GetTableCache();
    const auto key = std::make_pair(inputRate, targetRate);
    std::lock_guard<std::mutex> guard(cache.lock);
    if (auto it = cache.tables.find(key); it != cache.tables.end())
        if (auto table = it->second.lock())
        {
            cache.Keep(table);
            return table;
        }
    std::shared_ptr<const Table> table = BuildTable(inputRate, targetRate);
    for (auto it = cache.tables.begin(); it != cache.tables.end();)
        it = it->second.expired() ? cache.tables.erase(it) : std::next(it);
    cache.tables[key] = table;
    cache.Keep(table);
    return table;
}

std::shared_ptr<AudResampler::Table> AudResampler::BuildTable(unsigned inputRate, unsigned targetRate)
{
    ++g_tableBuilds;
    auto table = std::make_shared<Table>();
    Table& t = *table;
    t.inputRate = inputRate;
    t.targetRate = targetRate;
    t.ratio = static_cast<double>(static_cast<float>(targetRate) / static_cast<float>(inputRate));
    t.cutoffScale = 1.0;
    if (inputRate > targetRate)
    {
        t.cutoffScale = std::max(1.0 / (t.ratio * 0.945), 1.0);
        t.taps = std::min(static_cast<int>(t.cutoffScale * 20.0 + 0.5), kMaxTaps);
        if (t.taps % 2 != 0)
            ++t.taps;
    }
    else
    {
        t.taps = 16;
    }

    if (targetRate % inputRate == 0)
        t.phases = static_cast<int>(targetRate / inputRate);
    else if (inputRate % targetRate == 0)
        t.phases = 1;
    else
    {
        const unsigned g = std::gcd(inputRate, targetRate);
        t.phases = g == 1 ? 1024 : static_cast<int>(targetRate / g);
    }

    t.length = t.taps * (t.phases + 1);
    t.centre = (t.length - 1) / 2;
    t.halfTaps = t.taps / 2;

    const int centre = t.centre;
    const double beta = inputRate > targetRate ? 12.0 : 32.0; // downsampling : upsampling
    const double i0Beta = BesselI0(beta);
    auto& c = t.coefficients;
    c.assign(static_cast<size_t>(t.length), 0.0f);
    c[static_cast<size_t>(centre)] = 1.0f;
    for (int i = 1; i <= centre; ++i)
    {
        const double x = i * juce::MathConstants<double>::pi / (t.phases * t.cutoffScale);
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
    const double scale = sum / t.phases;
    for (auto& value : c)
        value = static_cast<float>(value / scale);

    // Phase rows. An output frame at input position u uses the frames
    // n - (half - 1) ... n + (half - 1) around n = round(u); with
    // g = u - n in [-0.5, 0.5) and phase offset q = round(g * phases), the
    // frame n + j lies (j - g) frames from u, that is at table entry
    // centre - j * phases + q. The taps thus sit symmetrically around the
    // kernel's centre for every phase (to within half a phase step).
    t.rowLength = t.taps - 1;
    t.minPhaseOffset = -(t.phases / 2);
    const int maxPhaseOffset = t.phases / 2;
    t.numRows = maxPhaseOffset - t.minPhaseOffset + 1;
    t.rows.assign(static_cast<size_t>(t.numRows) * static_cast<size_t>(t.rowLength), 0.0f);
    for (int row = 0; row < t.numRows; ++row)
    {
        // Row r's first tap weights the newest frame, n + half - 1, which
        // sits (half taps - 1) frames before the centre.
        const int newest = t.centre - (t.halfTaps - 1) * t.phases + t.minPhaseOffset + row;
        float* dest = t.rows.data() + static_cast<size_t>(row) * static_cast<size_t>(t.rowLength);
        // Oldest frame first: frame n - (half - 1) + k uses entry
        // newest + (rowLength - 1 - k) * phases.
        for (int k = 0; k < t.rowLength; ++k)
        {
            const int index = newest + (t.rowLength - 1 - k) * t.phases;
            jassert(index >= 0 && index < t.length);
            dest[k] = c[static_cast<size_t>(index)];
        }
    }
    return table;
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
        const float* coefficients = m_rows + static_cast<size_t>(row) * static_cast<size_t>(rowLength);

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
