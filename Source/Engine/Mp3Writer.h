#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>

// The LAME encoder handle; its header stays private to the engine library.
struct lame_global_struct;

namespace td
{
// A write-only audio format that encodes MP3 with the LAME library linked
// into the engine, so that bounces and transcodes can write ".mp3" through the
// same writer interface as every other format. Reading MP3 goes through the
// reader registered in the engine's format manager, not through this class.
class LinkedLameEncoderFormat : public juce::AudioFormat
{
public:
    class Writer;

    LinkedLameEncoderFormat();
    ~LinkedLameEncoderFormat() override;

    bool canHandleFile(const juce::File& file) override;
    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    // "VBR quality 0 (best)" ... "VBR quality 9 (smallest)", then the
    // constant bit rates "32 Kb/s CBR" ... "320 Kb/s CBR" (indices 10 to 23).
    juce::StringArray getQualityOptions() override;

    // This format does not read (deletes the stream when asked to).
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;

    // A writer at the quality option's VBR quality and bit rate. Returns null
    // (and leaves the stream with the caller) for a null stream, for more than
    // two or no channels, and when the encoder refuses the settings. The
    // metadata is ignored.
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream* streamToWriteTo,
                                             double sampleRateToUse,
                                             unsigned int numberOfChannels,
                                             int bitsPerSample,
                                             const juce::StringPairArray& metadataValues,
                                             int qualityOptionIndex) override;

    using juce::AudioFormat::createWriterFor;

    // The VBR quality and bit rate (kb/s; 0 leaves the encoder's default) that
    // a quality option index stands for.
    static void GetEncoderSettings(int qualityOptionIndex, int& vbrQuality, int& bitRate);
};

// Feeds the samples of a JUCE writer (full-scale 32-bit integers) to LAME and
// writes the encoded bytes to the stream. The encoder output buffer is sized
// once, at construction, for the largest slice of samples that one encoder
// call receives; longer writes are encoded slice by slice.
class LinkedLameEncoderFormat::Writer : public juce::AudioFormatWriter
{
public:
    // Samples per channel handed to the encoder in one call.
    static constexpr int kMaxSamplesPerEncode = 8192;

    Writer(juce::OutputStream* destStream, const juce::String& formatName, int vbrQuality, int bitRate,
           unsigned int numChannels, double sampleRate, unsigned int bitsPerSample);

    // Flushes the encoder, puts the final header frame in place of the
    // placeholder at the start of the stream (when the stream can seek) and
    // flushes the stream; the base class then deletes it.
    ~Writer() override;

    // Encodes numSamples samples per channel. False without an encoder, when
    // the encoder reports an error or when the stream refuses the bytes.
    bool write(const int** samplesToWrite, int numSamples) override;

    // True when the encoder accepted its settings.
    bool IsReady() const noexcept { return m_encoder != nullptr; }

    int GetVBRQuality() const noexcept { return m_vbrQuality; }
    int GetBitRate() const noexcept { return m_bitRate; }

    // Hands the stream back to the caller, so that destroying a writer that
    // could not start leaves the stream alive.
    juce::OutputStream* ReleaseStream() noexcept;

private:
    bool WriteEncoded(int numBytes);

    uint32_t m_numChannels = 0;
    lame_global_struct* m_encoder = nullptr;
    juce::HeapBlock<unsigned char> m_buffer;
    int m_bufferSize = 0;
    int m_vbrQuality = 0;
    int m_bitRate = 0;
    juce::int64 m_streamStart = 0;

    JUCE_DECLARE_NON_COPYABLE(Writer)
};
} // namespace td
