#include "DSP/ResamplingFileReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace td
{
namespace
{
// File frames fed to the converter in one round at most; longer requests
// take several rounds (the converter's output does not depend on how its
// input is cut into blocks).
constexpr long long kMaxFramesPerRound = 1 << 16;
// The longest pre-roll used to prime the converter after a jump (file frames).
constexpr long long kMaxPrerollFrames = 1024;

unsigned TruncateRate(double rate)
{
    if (!(rate >= 0.0)) // negative or NaN
        return 0;
    if (rate >= static_cast<double>(std::numeric_limits<unsigned>::max()))
        return std::numeric_limits<unsigned>::max();
    return static_cast<unsigned>(rate);
}

void ClearSpan(juce::AudioBuffer<float>& buffer, int start, long long count)
{
    const int end = static_cast<int>(std::min<long long>(buffer.getNumSamples(), start + count));
    if (end > start)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.clear(c, start, end - start);
}
} // namespace

ResamplingFileReader::ResamplingFileReader()
{
    ConfigureConverter();
}

ResamplingFileReader::ResamplingFileReader(FileReader reader)
    : ResamplingFileReader()
{
    SetReader(std::move(reader));
}

int ResamplingFileReader::GetFileChannels() const
{
    return m_fileReader != nullptr ? std::max(1, static_cast<int>(m_fileReader->numChannels)) : m_channels;
}

bool ResamplingFileReader::ReadsDirectly() const noexcept
{
    return std::abs(m_ratio - 1.0) < 0.01;
}

void ResamplingFileReader::ConfigureConverter()
{
    m_inputFormat = MakeFloatWaveFormat(static_cast<unsigned>(m_channels), m_fileRate);
    m_converter.SetMediaFormat(m_inputFormat, TruncateRate(m_targetRate));
}

void ResamplingFileReader::UpdatePreroll()
{
    m_prerollFrames = 0;
    m_prerollOutput = 0;
    const long long fileRate = static_cast<long long>(m_fileRate);
    const long long targetRate = static_cast<long long>(TruncateRate(m_targetRate));
    if (ReadsDirectly() || fileRate <= 0 || targetRate <= 0 || static_cast<double>(targetRate) != m_targetRate)
        return;
    // The pre-roll is a whole number of file frames that also lasts a whole
    // number of converted frames, and at least the kernel's half: the first
    // frame kept then sits on exactly the file frame a fresh start would use.
    const long long step = fileRate / std::gcd(fileRate, targetRate);
    const long long needed = m_converter.GetHalfTaps() + 1;
    const long long frames = (needed + step - 1) / step * step;
    if (frames > kMaxPrerollFrames)
        return;
    m_prerollFrames = static_cast<int>(frames);
    m_prerollOutput = static_cast<int>(frames / step * (targetRate / std::gcd(fileRate, targetRate)));
}

void ResamplingFileReader::DropStreamState() noexcept
{
    m_discard = 0;
    m_streamBroken = true;
    m_leftoverPosition = 0;
    m_leftoverCount = 0;
}

void ResamplingFileReader::SetReader(FileReader reader)
{
    m_fileReader = std::move(reader);
    // Converted frames, positions and the converter's history belong to the
    // previous file: none of it may reach the output of this one.
    DropStreamState();
    // The table in use stays shared until the converter is configured again:
    // a file at the same rate (a clip's copy) finds it instead of building
    // its own.
    const auto table = m_converter.GetTable();
    m_converter.ReleaseBuffers();
    if (m_fileReader == nullptr)
        return;
    m_fileRate = TruncateRate(m_fileReader->sampleRate);
    ConfigureConverter();
    m_ratio = static_cast<double>(m_fileRate) / m_targetRate;
    UpdatePreroll();
}

Result ResamplingFileReader::SetSampleRate(double rate, int channels)
{
    if (!(rate > 0.0) || !std::isfinite(rate) || channels < 1)
        return InvalidArgument;
    if (rate == m_targetRate && channels == m_channels)
        return Ok;
    m_targetRate = rate;
    m_channels = channels;
    m_ratio = static_cast<double>(m_fileRate) / rate;
    ConfigureConverter();
    UpdatePreroll();
    // The converter starts over and leftover frames are at the old rate.
    DropStreamState();
    return Ok;
}

Result ResamplingFileReader::Reserve(int maxFrames)
{
    if (maxFrames < 0)
        return InvalidArgument;
    if (ReadsDirectly())
        return Ok;
    const long long fileFrames =
        std::min<long long>(static_cast<long long>(maxFrames * m_ratio + 0.5) + 10 + m_prerollFrames, kMaxFramesPerRound);
    // The converted buffer holds what one round produces; the leftover
    // buffer holds either the file frames of one round or the converted
    // frames beyond a request.
    const double produced = std::ceil((static_cast<double>(fileFrames) + m_converter.GetTaps()) / m_ratio) + 2.0;
    const int convertedFrames = static_cast<int>(std::min(produced, static_cast<double>(1 << 30)));
    const int channels = std::max({GetFileChannels(), m_channels, 1});
    const int leftoverFrames = std::max(static_cast<int>(fileFrames), convertedFrames);
    // Leftover frames held for the next read stay where they are.
    if (m_leftoverCount > 0)
        m_leftover.setSize(m_leftover.getNumChannels(), std::max(leftoverFrames, m_leftover.getNumSamples()), true, false, true);
    else
    {
        m_leftover.setSize(channels, leftoverFrames, false, false, true);
        m_leftover.setSize(channels, 0, false, false, true);
    }
    m_converted.setSize(channels, convertedFrames, false, false, true);
    m_converted.setSize(channels, 0, false, false, true);
    return m_converter.Reserve(static_cast<int>(fileFrames));
}

Result ResamplingFileReader::Read(double rate, long long start, long long count, int destStart, juce::AudioBuffer<float>& buffer)
{
    if (count <= 0 || destStart < 0 || destStart >= buffer.getNumSamples() || buffer.getNumChannels() < 1)
        return count <= 0 ? Ok : InvalidArgument;
    // Never write past the buffer.
    jassert(destStart + count <= buffer.getNumSamples());
    count = std::min<long long>(count, buffer.getNumSamples() - destStart);

    if (m_fileReader == nullptr)
    {
        ClearSpan(buffer, destStart, count);
        return NotFound;
    }

    if (rate != m_targetRate || buffer.getNumChannels() != m_channels)
    {
        if (SetSampleRate(rate, buffer.getNumChannels()) != Ok)
        {
            ClearSpan(buffer, destStart, count);
            return InvalidArgument;
        }
    }

    if (ReadsDirectly())
    {
        m_fileReader->read(&buffer, destStart, static_cast<int>(count), start, true, true);
        return Ok;
    }

    if (!m_streamBroken && std::llabs(m_expectedNextStart - start) < 2)
    {
        m_expectedNextStart = start;
    }
    else
    {
        m_converter.Reset();
        m_leftoverPosition = 0;
        m_leftoverCount = 0;
        m_expectedNextStart = start;
        m_sourcePosition = static_cast<long long>(static_cast<double>(start) * m_ratio + 0.5) - m_prerollFrames;
        m_discard = m_prerollOutput;
        m_streamBroken = false;
    }

    const int destChannels = buffer.getNumChannels();
    long long produced = 0;

    // Converted frames left over from the previous read come first.
    if (m_leftoverCount > m_leftoverPosition)
    {
        const int available = m_leftoverCount - m_leftoverPosition;
        const int f = static_cast<int>(std::min<long long>(available, count));
        for (int c = 0; c < destChannels; ++c)
        {
            const int source = std::min(c, m_leftover.getNumChannels() - 1);
            buffer.copyFrom(c, destStart, m_leftover, source, m_leftoverPosition, f);
        }
        if (f < available)
        {
            m_leftoverPosition += f;
        }
        else
        {
            m_leftoverPosition = 0;
            m_leftoverCount = 0;
        }
        produced = f;
    }

    const int fileChannels = GetFileChannels();
    Result result = Ok;
    while (produced < count)
    {
        const long long need = count - produced + m_discard;
        // File frames for this round: 10 more than the conversion needs.
        const long long n = std::min(static_cast<long long>(static_cast<double>(need) * m_ratio + 0.5 + 10.0), kMaxFramesPerRound);

        m_leftover.setSize(fileChannels, static_cast<int>(n), false, false, true);
        m_fileReader->read(&m_leftover, 0, static_cast<int>(n), m_sourcePosition, true, true);

        m_converted.clear();
        result = m_converter.Process(&m_leftover, &m_converted);
        m_leftoverCount = 0;
        m_leftoverPosition = 0;
        if (result != Ok)
        {
            // Nothing more can be converted: the rest of the request is
            // silence, and the next read starts afresh.
            ClearSpan(buffer, destStart + static_cast<int>(produced), count - produced);
            m_streamBroken = true;
            break;
        }

        // Frames converted from the pre-roll are dropped.
        const int skip = static_cast<int>(std::min<long long>(m_discard, m_converted.getNumSamples()));
        m_discard -= skip;
        const int h = m_converted.getNumSamples() - skip;
        const int used = static_cast<int>(std::min<long long>(count - produced, h));
        if (used > 0)
        {
            for (int c = 0; c < destChannels; ++c)
            {
                const int source = std::min(c, m_converted.getNumChannels() - 1);
                buffer.copyFrom(c, destStart + static_cast<int>(produced), m_converted, source, skip, used);
            }
        }
        if (h > used)
        {
            const int rest = h - used;
            m_leftover.setSize(m_converted.getNumChannels(), rest, false, false, true);
            for (int c = 0; c < m_converted.getNumChannels(); ++c)
                m_leftover.copyFrom(c, 0, m_converted, c, skip + used, rest);
            m_leftoverCount = rest;
            m_leftoverPosition = 0;
        }
        m_sourcePosition += n;
        produced += h;
    }

    m_expectedNextStart += count;
    return result;
}
} // namespace td
