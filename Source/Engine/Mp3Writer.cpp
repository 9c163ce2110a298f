/*
 * Encodes MP3 through the linked LAME library behind JUCE's audio-format interface. The format
 * answers the capability queries and refuses to read. For writing, it turns a quality option index
 * into a VBR quality or a constant bit rate and builds a Writer; a Writer whose encoder refused
 * its settings hands its stream back and is dropped. The Writer encodes each write in slices into
 * one output buffer sized at construction and writes the bytes out. Its destructor flushes the
 * encoder and, on a seekable stream, overwrites the frame reserved at the stream's start with the
 * final header frame.
 */
#include "Engine/Mp3Writer.h"

#include "Core/DebugLog.h"

#include <lame/lame.h>

#include <algorithm>
#include <memory>

namespace td
{
namespace
{
const char* const kFormatName = "MP3 file";
const char* const kFileExtension = ".mp3";

// Constant bit rates in kb/s, offered after the ten VBR options: index 10 is 32 and index 23 is
// 320. GetEncoderSettings reads the rate back from the option text built from this table, so the
// order here fixes each index.
constexpr int kCbrRates[] = { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };

// LAME's documented worst case for one encoder call: 1.25 bytes per sample
// plus 7200 bytes (which is also what a flush needs).
constexpr int EncoderBufferSize(int samplesPerChannel)
{
    // The quarter is rounded down by integer division; for kMaxSamplesPerEncode this gives 8192 +
    // 2048 + 7200 = 17440 bytes.
    return samplesPerChannel + samplesPerChannel / 4 + 7200;
}

// The list is built afresh on each call; getQualityOptions and GetEncoderSettings both use it, so
// an index names the same option in both.
juce::StringArray BuildQualityOptions()
{
    juce::StringArray options { "VBR quality 0 (best)", "VBR quality 1", "VBR quality 2",
                                "VBR quality 3", "VBR quality 4 (normal)", "VBR quality 5",
                                "VBR quality 6", "VBR quality 7", "VBR quality 8",
                                "VBR quality 9 (smallest)" };

    // The constant-bit-rate options: the rate's digits and " Kb/s CBR".
    for (const int rate : kCbrRates)
        options.add(juce::String(rate) + " Kb/s CBR");

    return options;
}
} // namespace

LinkedLameEncoderFormat::LinkedLameEncoderFormat()
    : juce::AudioFormat(kFormatName, kFileExtension)
{
}

LinkedLameEncoderFormat::~LinkedLameEncoderFormat() = default;

bool LinkedLameEncoderFormat::canHandleFile(const juce::File&)
{
    // Never claims a file, since this format only writes.
    return false;
}

juce::Array<int> LinkedLameEncoderFormat::getPossibleSampleRates()
{
    return { 32000, 44100, 48000 };
}

juce::Array<int> LinkedLameEncoderFormat::getPossibleBitDepths()
{
    return { 16 };
}

bool LinkedLameEncoderFormat::canDoStereo()
{
    return true;
}

bool LinkedLameEncoderFormat::canDoMono()
{
    return true;
}

bool LinkedLameEncoderFormat::isCompressed()
{
    return true;
}

juce::StringArray LinkedLameEncoderFormat::getQualityOptions()
{
    return BuildQualityOptions();
}

juce::AudioFormatReader* LinkedLameEncoderFormat::createReaderFor(juce::InputStream* sourceStream,
                                                                  bool deleteStreamIfOpeningFails)
{
    // The stream is deleted only when asked; with the flag false the caller keeps it.
    if (deleteStreamIfOpeningFails)
        delete sourceStream;
    return nullptr;
}

void LinkedLameEncoderFormat::GetEncoderSettings(int qualityOptionIndex, int& vbrQuality, int& bitRate)
{
    const juce::StringArray options = BuildQualityOptions();
    // An index outside the list yields an empty option, which takes the else branch below: bit
    // rate 0, so the encoder's default, and VBR quality 4.
    const juce::String option = juce::isPositiveAndBelow(qualityOptionIndex, options.size())
                                    ? options[qualityOptionIndex]
                                    : juce::String();

    if (option.contains("VBR"))
    {
        // Keeps only the digits of the option, so "VBR quality 4 (normal)" gives 4.
        vbrQuality = option.retainCharacters("0123456789").getIntValue();
        bitRate = 0;
    }
    else
    {
        // getIntValue reads the leading number, so "128 Kb/s CBR" gives 128.
        bitRate = option.getIntValue();
        vbrQuality = 4;
    }
}

juce::AudioFormatWriter* LinkedLameEncoderFormat::createWriterFor(juce::OutputStream* streamToWriteTo,
                                                                  double sampleRateToUse,
                                                                  unsigned int numberOfChannels,
                                                                  int bitsPerSample,
                                                                  const juce::StringPairArray&,
                                                                  int qualityOptionIndex)
{
    if (streamToWriteTo == nullptr)
        return nullptr;

    // The encoder takes a left and a right channel; it cannot place more.
    if (numberOfChannels < 1 || numberOfChannels > 2)
    {
        TD_DBG("ERROR: LinkedLameEncoderFormat::createWriterFor " << numberOfChannels
                                                                  << " channels refused");
        return nullptr;
    }

    int vbrQuality = 4;
    int bitRate = 0;
    GetEncoderSettings(qualityOptionIndex, vbrQuality, bitRate);

    // From here the writer's base class holds the stream and deletes it with the writer unless it
    // is released first.
    auto writer = std::make_unique<Writer>(streamToWriteTo, kFormatName, vbrQuality, bitRate, numberOfChannels,
                                           sampleRateToUse, static_cast<unsigned int>(bitsPerSample));
    if (! writer->IsReady())
    {
        // Takes the stream back before the unique_ptr destroys the writer, so a null return leaves
        // the stream with the caller.
        writer->ReleaseStream();
        return nullptr;
    }

    return writer.release();
}

//==============================================================================
LinkedLameEncoderFormat::Writer::Writer(juce::OutputStream* destStream, const juce::String& formatName,
                                        int vbrQuality, int bitRate, unsigned int numChannels,
                                        double sampleRate, unsigned int bitsPerSample)
    : juce::AudioFormatWriter(destStream, formatName, sampleRate, numChannels, bitsPerSample),
      m_numChannels(numChannels),
      m_vbrQuality(vbrQuality),
      m_bitRate(bitRate)
{
    // The flush and the header frame in the destructor reuse this same buffer.
    m_bufferSize = EncoderBufferSize(kMaxSamplesPerEncode);
    m_buffer.calloc(static_cast<size_t>(m_bufferSize));

    // Remembered so the destructor can seek back to the placeholder frame, even when the stream
    // already held bytes before the MP3 data.
    if (output != nullptr)
        m_streamStart = output->getPosition();

    m_encoder = lame_init();
    if (m_encoder == nullptr)
    {
        TD_DBG("ERROR: LinkedLameEncoderFormat::Writer lame_init failed");
        return;
    }

    // A setting the encoder refuses would otherwise be replaced by its
    // default without a word (a sample rate of 0 would encode at 44100 Hz).
    bool accepted = lame_set_quality(m_encoder, 5) == 0;
    // Each setter runs before `&& accepted` is tested, so every setting is still applied after an
    // earlier one was refused, and any single refusal skips lame_init_params.
    accepted = lame_set_num_channels(m_encoder, static_cast<int>(numChannels)) == 0 && accepted;
    accepted = lame_set_in_samplerate(m_encoder, juce::roundToInt(sampleRate)) == 0 && accepted;
    accepted = lame_set_VBR_quality(m_encoder, static_cast<float>(vbrQuality)) == 0 && accepted;
    accepted = lame_set_brate(m_encoder, bitRate) == 0 && accepted;

    const int result = accepted ? lame_init_params(m_encoder) : -1;
    if (result < 0)
    {
        TD_DBG("ERROR: LinkedLameEncoderFormat::Writer the encoder refused " << numChannels << " channels, "
                                                                             << sampleRate << " Hz, VBR quality "
                                                                             << vbrQuality << ", " << bitRate
                                                                             << " kb/s (" << result << ")");
        // With no encoder, IsReady is false and createWriterFor drops the writer; write() and the
        // destructor then leave LAME alone.
        lame_close(m_encoder);
        m_encoder = nullptr;
    }
}

LinkedLameEncoderFormat::Writer::~Writer()
{
    if (m_encoder == nullptr)
        return;

    // Drains the samples LAME still holds and writes them before the header frame is fetched into
    // the same buffer.
    const int flushed = lame_encode_flush(m_encoder, m_buffer.get(), m_bufferSize);
    if (flushed < 0)
        TD_DBG("ERROR: LinkedLameEncoderFormat::Writer lame_encode_flush failed (" << flushed << ")");
    else
        WriteEncoded(flushed);

    // The encoder reserved an empty frame at the start of the stream for the
    // header frame that holds the frame count and the encoder delay and
    // padding; put it in place when the stream can go back there.
    if (output != nullptr && flushed >= 0)
    {
        const size_t tagSize = lame_get_lametag_frame(m_encoder, m_buffer.get(), static_cast<size_t>(m_bufferSize));
        // Only a frame that fit in the buffer is written; otherwise the placeholder stays as it
        // is.
        if (tagSize > 0 && tagSize <= static_cast<size_t>(m_bufferSize))
        {
            const juce::int64 end = output->getPosition();
            // The frame must not run past the bytes already written. The stream is then put back
            // at its end so the flush sees the full length.
            if (end >= m_streamStart + static_cast<juce::int64>(tagSize) && output->setPosition(m_streamStart))
            {
                output->write(m_buffer.get(), tagSize);
                output->setPosition(end);
            }
        }
    }

    if (output != nullptr)
        output->flush();

    lame_close(m_encoder);
    m_encoder = nullptr;
}

juce::OutputStream* LinkedLameEncoderFormat::Writer::ReleaseStream() noexcept
{
    // With output null, WriteEncoded and the destructor's stream steps skip the stream, and the
    // base class has nothing to delete.
    auto* stream = output;
    output = nullptr;
    return stream;
}

bool LinkedLameEncoderFormat::Writer::WriteEncoded(int numBytes)
{
    // An encoder call may emit no bytes; that counts as success.
    if (numBytes <= 0)
        return true;
    if (output == nullptr)
        return false;
    return output->write(m_buffer.get(), static_cast<size_t>(numBytes));
}

bool LinkedLameEncoderFormat::Writer::write(const int** samplesToWrite, int numSamples)
{
    // The first channel must exist even for stereo; a missing second channel makes the first one
    // feed both encoder inputs.
    if (m_encoder == nullptr || samplesToWrite == nullptr || samplesToWrite[0] == nullptr)
        return false;
    if (numSamples <= 0)
        return true;

    const int* left = samplesToWrite[0];
    const int* right = left;
    if (m_numChannels >= 2 && samplesToWrite[1] != nullptr)
        right = samplesToWrite[1];

    // Slicing keeps every call within the buffer sized for kMaxSamplesPerEncode; for example,
    // 20000 samples go as 8192, 8192 and 3616.
    for (int done = 0; done < numSamples;)
    {
        const int count = std::min(kMaxSamplesPerEncode, numSamples - done);
        const int encoded = lame_encode_buffer_int(m_encoder, left + done, right + done, count, m_buffer.get(),
                                                   m_bufferSize);
        if (encoded < 0)
        {
            TD_DBG("ERROR: LinkedLameEncoderFormat::Writer lame_encode_buffer_int failed (" << encoded << ")");
            // Bytes from earlier slices are already in the stream when a later slice fails.
            return false;
        }
        if (! WriteEncoded(encoded))
            return false;
        done += count;
    }

    return true;
}
} // namespace td
