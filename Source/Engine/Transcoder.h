#pragma once

#include "Core/FileHelpers.h"
#include "Core/Result.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace td
{
class IEngine;

//==============================================================================
// Writes one audio file through a JUCE format writer without ever leaving a
// partial file behind: the audio goes into a temporary file in the target's
// folder, and Commit renames it over the target only when every write, the
// writer's closing header, the flush and the close succeeded. Anything else
// removes the temporary file and leaves an existing target as it was, so a
// file can be rewritten from itself.
//
// Write converts float frames to the writer's samples in storage sized by
// Open, so writing allocates nothing of its own (some JUCE writers, FLAC and
// Ogg Vorbis, allocate inside their own write).
class AudioFileWriteTarget
{
public:
    // Bytes the file stream gathers before it writes to the disk.
    static constexpr int kStreamBufferBytes = 32768;

    explicit AudioFileWriteTarget(const juce::File& target);
    // Abandons the file unless it was committed.
    ~AudioFileWriteTarget();

    AudioFileWriteTarget(const AudioFileWriteTarget&) = delete;
    AudioFileWriteTarget& operator=(const AudioFileWriteTarget&) = delete;

    // Opens a writer of `format` on the temporary file. WriteFailed when the
    // temporary file cannot be created (a missing or unwritable folder),
    // Failed when the format gives no writer for these settings,
    // InvalidArgument for no channels or a non-positive frame count.
    Result Open(juce::AudioFormat& format,
                double sampleRate,
                int numChannels,
                int bitsPerSample,
                int qualityOptionIndex,
                int maxFramesPerWrite);

    // Writes frames [0, numFrames) of `buffer`; writer channels that the
    // buffer lacks are written silent. WriteFailed when the writer or the
    // disk refuses (the target is then abandoned at the latest by Commit),
    // WrongState when not open.
    Result Write(const juce::AudioBuffer<float>& buffer, int numFrames);

    // Finishes the writer, flushes and closes the file and renames it over
    // the target. WriteFailed when anything failed on the way (the temporary
    // file is removed, the target untouched); WrongState when not open or
    // already committed or abandoned.
    Result Commit();

    // Drops the writer and removes the temporary file.
    void Abandon();

    bool IsOpen() const noexcept { return m_writer != nullptr; }
    juce::AudioFormatWriter* GetWriter() const noexcept { return m_writer.get(); }
    const juce::File& GetTarget() const noexcept { return m_replacement.GetTarget(); }
    const juce::File& GetTemporaryFile() const noexcept { return m_replacement.GetTemporaryFile(); }

private:
    class CheckedStream;

    AtomicFileReplacement m_replacement;
    std::unique_ptr<juce::FileOutputStream> m_file;
    std::unique_ptr<CheckedStream> m_pendingStream; // ours until a writer takes it
    std::unique_ptr<juce::AudioFormatWriter> m_writer;
    bool m_streamFailed = false;
    bool m_done = false;
    int m_channels = 0;
    int m_maxFrames = 0;
    juce::HeapBlock<int> m_samples;        // m_channels x m_maxFrames converted samples
    juce::HeapBlock<float> m_silence;      // m_maxFrames zeros for missing channels
    std::vector<const int*> m_channelData; // m_channels pointers and a terminating null
};

//==============================================================================
// Converts an audio file to the format its destination's extension names,
// at most at 48000 Hz, or copies it when nothing needs converting.
class Transcoder
{
public:
    // Highest rate a converted file keeps (MP3 destinations excepted).
    static constexpr double kMaxSampleRate = 48000.0;
    // Frames read and written per step.
    static constexpr int kBlockFrames = 1000;
    // Writer quality option asked for ("VBR quality 6" for MP3; WAV ignores it).
    static constexpr int kQualityOptionIndex = 6;

    // What a transcode does for a source and a destination.
    struct Plan
    {
        bool copy = false;       // a byte copy, nothing else
        double targetRate = 0.0; // the rate of the written file (when not a copy)
        int bitsPerSample = 0;   // the depth of the written file (when not a copy)
    };

    // A byte copy when the extensions are equal (exactly, case included) and
    // the source is at most 48000 Hz. Otherwise the rate drops to 48000 Hz
    // when above it, except for an ".mp3" destination, which keeps the
    // source rate; the depth stays when the writer offers it, else becomes
    // the writer's last (0 when it lists none). `writerFormat` may be null
    // for a copy.
    static Plan MakePlan(const juce::String& sourceExtension,
                         const juce::String& destinationExtension,
                         double sourceRate,
                         int sourceBitsPerSample,
                         juce::AudioFormat* writerFormat);

    // Reads through the engine's format registry and writes with the
    // engine's writer formats. Ok; SourceMissing when `source` is not an
    // existing file; Failed when it cannot be read (a rate or channel count
    // that GetPlausibleAudioLength refuses included; a claimed length beyond
    // what the file holds is lowered to it), no writer claims the
    // destination's extension, the writer cannot be created, or any read or
    // write fails (a failure leaves no new file and an existing destination
    // as it was). The destination may be the source itself.
    static Result Transcode(IEngine& engine, const juce::File& source, const juce::File& destination);

    // Copies the bytes of `source` over `destination` atomically. WriteFailed
    // when anything fails (the destination stays as it was).
    static Result CopyFileAtomically(const juce::File& source, const juce::File& destination);
};
} // namespace td
