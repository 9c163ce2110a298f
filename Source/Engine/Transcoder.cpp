/*
 * Converts audio files between formats and sample rates, and writes audio into a file that reaches
 * its target name only on commit. AudioFileWriteTarget is used in the order Open, then any number
 * of Write calls, then Commit or Abandon; a target destroyed before either is abandoned. Open
 * builds an unbuffered file stream, wraps it in a CheckedStream and hands that to a JUCE writer;
 * each disk failure sets m_streamFailed, which Write and Commit check. Transcoder::Transcode
 * either copies the file whole or reads it block by block through a ResamplingFileReader into such
 * a target, as MakePlan decides.
 */
#include "Engine/Transcoder.h"

#include "Core/DebugLog.h"
#include "DSP/ResamplingFileReader.h"
#include "DSP/WaveEnvelope.h"
#include "Engine/IEngine.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace td
{
namespace
{
// Float samples to full-scale 32-bit integers, as JUCE's writers expect them
// (the same rounding and clipping as juce::AudioFormatWriter uses).
void ConvertFloatsToInts(const float* source, int* destination, int numSamples) noexcept
{
    // Full scale is INT_MAX; inputs at or beyond ±1.0 are pinned to INT_MIN or INT_MAX, so the
    // multiplication never leaves the int range.
    constexpr double kFullScale = double(std::numeric_limits<int>::max());
    for (int i = 0; i < numSamples; ++i)
    {
        const double s = source[i];
        if (s <= -1.0)
            destination[i] = std::numeric_limits<int>::min();
        else if (s >= 1.0)
            destination[i] = std::numeric_limits<int>::max();
        else
            destination[i] = juce::roundToInt(kFullScale * s);
    }
}
} // namespace

//==============================================================================
// The stream a writer writes into. It gathers bytes in a buffer of its own and
// hands them to an unbuffered file stream, so that every write to the disk is
// checked (juce::FileOutputStream drops the result of the writes it makes
// while flushing or seeking). The first failure sticks: nothing is written
// after it and the owner sees it through the shared flag.
class AudioFileWriteTarget::CheckedStream : public juce::OutputStream
{
public:
    // Starting from the file's current position keeps getPosition in step with the bytes the
    // writer has sent.
    CheckedStream(juce::FileOutputStream& file, bool& failed)
        : m_file(file), m_failed(failed), m_buffer(static_cast<size_t>(kStreamBufferBytes))
    {
        m_position = m_file.getPosition();
    }

    // The writer deletes this stream when it is reset, so this final flush is how Commit gets the
    // last buffered bytes onto the disk.
    ~CheckedStream() override { FlushBuffer(); }

    void flush() override { FlushBuffer(); }

    bool setPosition(juce::int64 newPosition) override
    {
        // Seeking to where the stream already is needs no flush; an earlier failure is still
        // reported.
        if (newPosition == m_position)
            return !m_failed;
        // Buffered bytes belong at the old position, so they must reach the file before it seeks.
        if (!FlushBuffer())
            return false;
        if (!m_file.setPosition(newPosition))
        {
            m_failed = true;
            return false;
        }
        m_position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return m_position; }

    bool write(const void* data, size_t numBytes) override
    {
        if (m_failed)
            return false;
        // When the bytes do not fit, the buffer is emptied first; a write at least as large as the
        // whole buffer then goes straight to the file, a smaller one is copied into the emptied
        // buffer.
        if (m_used + numBytes > static_cast<size_t>(kStreamBufferBytes))
        {
            if (!FlushBuffer())
                return false;
            if (numBytes >= static_cast<size_t>(kStreamBufferBytes))
            {
                if (!m_file.write(data, numBytes))
                {
                    m_failed = true;
                    return false;
                }
                m_position += static_cast<juce::int64>(numBytes);
                return true;
            }
        }
        // Here the bytes fit, either because m_used + numBytes was within the buffer or because
        // the flush reset m_used to 0 and numBytes is smaller than the buffer.
        std::memcpy(m_buffer.get() + m_used, data, numBytes);
        m_used += numBytes;
        m_position += static_cast<juce::int64>(numBytes);
        return true;
    }

private:
    // The buffer is emptied even when the write fails, so failed bytes are never retried; a
    // failure once set turns every later flush into false.
    bool FlushBuffer()
    {
        if (m_used == 0)
            return !m_failed;
        const bool ok = !m_failed && m_file.write(m_buffer.get(), m_used);
        m_used = 0;
        if (!ok)
            m_failed = true;
        return ok;
    }

    juce::FileOutputStream& m_file;
    // Refers to the owner's m_streamFailed, so the owner sees failures that happen inside the
    // writer's own calls.
    bool& m_failed;
    juce::HeapBlock<char> m_buffer;
    size_t m_used = 0;
    juce::int64 m_position = 0;
};

//==============================================================================
AudioFileWriteTarget::AudioFileWriteTarget(const juce::File& target) : m_replacement(target) {}

AudioFileWriteTarget::~AudioFileWriteTarget()
{
    // Covers a target that was opened but never committed, and one never opened.
    if (!m_done)
        Abandon();
}

Result AudioFileWriteTarget::Open(juce::AudioFormat& format,
                                  double sampleRate,
                                  int numChannels,
                                  int bitsPerSample,
                                  int qualityOptionIndex,
                                  int maxFramesPerWrite)
{
    // A target is opened once: not after Commit or Abandon, and not twice.
    if (m_done || m_file != nullptr)
        return WrongState;
    if (numChannels < 1 || maxFramesPerWrite < 1)
        return InvalidArgument;

    // Unbuffered: the checked stream above does the buffering.
    m_file = std::make_unique<juce::FileOutputStream>(GetTemporaryFile(), 0);
    // Truncating clears any bytes an earlier file at the temporary path left behind.
    if (m_file->failedToOpen() || !m_file->setPosition(0) || m_file->truncate().failed())
    {
        TD_DBG("ERROR: AudioFileWriteTarget::Open cannot create a file in "
               << GetTarget().getParentDirectory().getFullPathName());
        m_file.reset();
        return WriteFailed;
    }

    // Held by m_pendingStream until a writer accepts it, so a failed createWriterFor deletes it
    // here.
    m_pendingStream = std::make_unique<CheckedStream>(*m_file, m_streamFailed);
    juce::AudioFormatWriter* writer = format.createWriterFor(m_pendingStream.get(),
                                                             sampleRate,
                                                             static_cast<unsigned int>(numChannels),
                                                             bitsPerSample,
                                                             juce::StringPairArray(),
                                                             qualityOptionIndex);
    if (writer == nullptr)
    {
        TD_DBG("ERROR: AudioFileWriteTarget::Open " << format.getFormatName() << " gives no writer for "
                                                     << sampleRate << " Hz, " << numChannels << " channels, "
                                                     << bitsPerSample << " bits");
        m_pendingStream.reset();
        return Failed;
    }
    // From here the writer owns the stream; m_pendingStream is null, so Abandon's reset of it does
    // nothing.
    m_pendingStream.release(); // the writer owns and deletes it
    m_writer.reset(writer);

    m_channels = numChannels;
    m_maxFrames = maxFramesPerWrite;
    // m_samples holds one row of maxFramesPerWrite ints per channel for conversion, m_silence is
    // zeroed floats for channels the caller's buffer lacks, and m_channelData keeps one extra slot
    // that stays null, ending the channel pointer array JUCE writers take.
    m_samples.calloc(static_cast<size_t>(numChannels) * static_cast<size_t>(maxFramesPerWrite));
    m_silence.calloc(static_cast<size_t>(maxFramesPerWrite));
    m_channelData.assign(static_cast<size_t>(numChannels) + 1, nullptr);
    // Creating the writer may already have written through the stream, so a failure then shows up
    // here.
    return m_streamFailed ? WriteFailed : Ok;
}

Result AudioFileWriteTarget::Write(const juce::AudioBuffer<float>& buffer, int numFrames)
{
    if (m_writer == nullptr)
        return WrongState;
    // Zero frames is accepted and writes nothing.
    if (numFrames < 0 || numFrames > buffer.getNumSamples())
        return InvalidArgument;
    if (m_streamFailed)
        return WriteFailed;

    const int bufferChannels = buffer.getNumChannels();
    const bool floatingPoint = m_writer->isFloatingPoint();
    for (int done = 0; done < numFrames;)
    {
        // Blocks are limited to m_maxFrames because the conversion rows hold no more; 2500 frames
        // with a maximum of 1024 go out as 1024, 1024 and 452.
        const int n = std::min(m_maxFrames, numFrames - done);
        for (int ch = 0; ch < m_channels; ++ch)
        {
            // Target channels beyond the buffer's get silence; buffer channels beyond m_channels
            // are ignored.
            const float* source = ch < bufferChannels ? buffer.getReadPointer(ch, done) : m_silence.get();
            if (floatingPoint)
            {
                // Floating-point writers take the float data as it is.
                m_channelData[static_cast<size_t>(ch)] = reinterpret_cast<const int*>(source);
            }
            else
            {
                int* converted = m_samples.get() + static_cast<size_t>(ch) * static_cast<size_t>(m_maxFrames);
                ConvertFloatsToInts(source, converted, n);
                m_channelData[static_cast<size_t>(ch)] = converted;
            }
        }
        // The writer's result alone may not show a failed disk write inside the stream, so the
        // shared flag is checked as well.
        if (!m_writer->write(m_channelData.data(), n) || m_streamFailed)
        {
            m_streamFailed = true;
            return WriteFailed;
        }
        done += n;
    }
    return Ok;
}

Result AudioFileWriteTarget::Commit()
{
    // Commit needs a successful Open and may run once.
    if (m_done || m_writer == nullptr)
        return WrongState;

    // The writer finishes the file (header, encoder flush) and deletes the
    // checked stream, which writes what it still holds.
    m_writer.reset();
    // The writer's reset has flushed and deleted the checked stream, so every byte has been handed
    // to m_file by now and any failure is in the flag.
    bool ok = !m_streamFailed;
    if (ok)
    {
        m_file->flush();
        ok = m_file->getStatus().wasOk();
    }
    // The file is closed before the replacement step, whether or not writing succeeded.
    m_file.reset();

    if (!ok)
    {
        TD_DBG("ERROR: AudioFileWriteTarget::Commit writing " << GetTarget().getFullPathName() << " failed");
        Abandon();
        return WriteFailed;
    }
    // Marked done before m_replacement commits, so the destructor does not abandon a target whose
    // replacement step failed.
    m_done = true;
    const Result r = m_replacement.Commit();
    if (r != Ok)
        TD_DBG("ERROR: AudioFileWriteTarget::Commit cannot replace " << GetTarget().getFullPathName());
    return r == Ok ? Ok : WriteFailed;
}

void AudioFileWriteTarget::Abandon()
{
    // The writer goes first, since deleting it flushes the checked stream into m_file, which must
    // still exist.
    m_writer.reset();
    m_pendingStream.reset();
    m_file.reset();
    m_done = true;
    m_replacement.Abandon();
}

//==============================================================================
Transcoder::Plan Transcoder::MakePlan(const juce::String& sourceExtension,
                                      const juce::String& destinationExtension,
                                      double sourceRate,
                                      int sourceBitsPerSample,
                                      juce::AudioFormat* writerFormat)
{
    Plan plan;
    // Extensions are compared with juce::String's case-sensitive ==, so ".WAV" against ".wav" is
    // converted, not copied.
    if (sourceExtension == destinationExtension && sourceRate <= kMaxSampleRate)
    {
        plan.copy = true;
        return plan;
    }

    plan.targetRate = sourceRate;
    // Only non-mp3 destinations are capped; a source above kMaxSampleRate written as wav gets
    // targetRate = kMaxSampleRate.
    if (sourceRate > kMaxSampleRate && destinationExtension != ".mp3")
        plan.targetRate = kMaxSampleRate;

    if (writerFormat != nullptr)
    {
        const juce::Array<int> depths = writerFormat->getPossibleBitDepths();
        // The source depth is kept when the writer lists it, otherwise the writer's last listed
        // depth, or 0 when it lists none; a 24-bit source for a writer offering only 16 gets 16.
        plan.bitsPerSample = depths.contains(sourceBitsPerSample) ? sourceBitsPerSample
                                                                  : (depths.isEmpty() ? 0 : depths.getLast());
    }
    return plan;
}

Result Transcoder::CopyFileAtomically(const juce::File& source, const juce::File& destination)
{
    juce::FileInputStream in(source);
    if (in.failedToOpen())
        return WriteFailed;
    // Kept so the copy can tell a short read from the end of the file.
    const juce::int64 expected = in.getTotalLength();
    juce::HeapBlock<char> chunk(static_cast<size_t>(AudioFileWriteTarget::kStreamBufferBytes));
    return WriteFileAtomically(destination, [&](juce::OutputStream& out) {
        juce::int64 copied = 0;
        for (;;)
        {
            const int got = in.read(chunk.get(), AudioFileWriteTarget::kStreamBufferBytes);
            // A negative count is a read error and fails the atomic write.
            if (got < 0)
                return false;
            if (got == 0)
                break;
            if (!out.write(chunk.get(), static_cast<size_t>(got)))
                return false;
            copied += got;
        }
        // A copy that stopped early, or a stream in error, fails even though every write
        // succeeded.
        return copied == expected && in.getStatus().wasOk();
    });
}

Result Transcoder::Transcode(IEngine& engine, const juce::File& source, const juce::File& destination)
{
    if (!source.existsAsFile())
    {
        TD_DBG("ERROR: Transcoder::Transcode no source " << source.getFullPathName());
        return SourceMissing;
    }

    // Shared because the ResamplingFileReader holds the same reader.
    std::shared_ptr<juce::AudioFormatReader> reader(engine.GetAudioFormatManager().createReaderFor(source));
    if (reader == nullptr)
    {
        TD_DBG("ERROR: Transcoder::Transcode cannot read " << source.getFullPathName());
        return Failed;
    }
    // The conversion below runs over every frame the header claims: keep
    // that to what the file can hold.
    if (LimitAudioReaderLength(*reader, source) != Ok)
    {
        TD_DBG("ERROR: Transcoder::Transcode implausible audio format in " << source.getFullPathName());
        return Failed;
    }

    const juce::String sourceExtension = source.getFileExtension();
    const juce::String destinationExtension = destination.getFileExtension();
    const double sourceRate = reader->sampleRate;
    const int channels = static_cast<int>(reader->numChannels);

    // The first plan, without a writer format, only decides whether to copy; no writer is looked
    // up for a copy.
    Plan plan = MakePlan(sourceExtension, destinationExtension, sourceRate, static_cast<int>(reader->bitsPerSample),
                         nullptr);
    if (plan.copy)
    {
        reader.reset();
        // Copying a file onto itself would change nothing.
        if (source == destination)
            return Ok; // already what a copy would give
        const Result r = CopyFileAtomically(source, destination);
        if (r != Ok)
            TD_DBG("ERROR: Transcoder::Transcode copying to " << destination.getFullPathName() << " failed");
        return r == Ok ? Ok : Failed;
    }

    juce::AudioFormat* writerFormat = engine.GetAudioFormatForExtension(destinationExtension, true);
    if (writerFormat == nullptr)
    {
        TD_DBG("ERROR: Transcoder::Transcode no writer for " << destination.getFullPathName());
        return Failed;
    }
    // Planned again with the writer so its bit depths are known.
    plan = MakePlan(sourceExtension, destinationExtension, sourceRate, static_cast<int>(reader->bitsPerSample),
                    writerFormat);
    // The negated comparisons also reject NaN rates.
    if (channels < 1 || !(sourceRate > 0.0) || !(plan.targetRate > 0.0))
    {
        TD_DBG("ERROR: Transcoder::Transcode unusable source format " << source.getFullPathName());
        return Failed;
    }

    ResamplingFileReader resampler(reader);
    if (resampler.SetSampleRate(plan.targetRate, channels) != Ok)
        return Failed;
    resampler.Reserve(kBlockFrames);

    AudioFileWriteTarget target(destination);
    if (target.Open(*writerFormat, plan.targetRate, channels, plan.bitsPerSample, kQualityOptionIndex, kBlockFrames)
        != Ok)
        return Failed;

    // The source length scaled by targetRate / sourceRate, truncated: 96000 frames at 96000 Hz
    // converted to 48000 Hz give 48000 frames.
    const auto frames = static_cast<long long>(static_cast<double>(reader->lengthInSamples)
                                               / (sourceRate / plan.targetRate));
    juce::AudioBuffer<float> block(channels, kBlockFrames);
    const bool direct = resampler.ReadsDirectly();
    for (long long offset = 0; offset < frames; offset += kBlockFrames)
    {
        // The last block may be shorter, and only its n frames are written.
        const int n = static_cast<int>(std::min<long long>(kBlockFrames, frames - offset));
        // The direct path reads the file itself, so that a read error is
        // seen (the frames are the same the resampling reader would give).
        const bool readOk = direct ? reader->read(&block, 0, n, offset, true, true)
                                   : resampler.Read(plan.targetRate, offset, n, 0, block) == Ok;
        if (!readOk)
        {
            TD_DBG("ERROR: Transcoder::Transcode reading " << source.getFullPathName() << " at frame " << offset
                                                           << " failed");
            return Failed;
        }
        if (target.Write(block, n) != Ok)
        {
            TD_DBG("ERROR: Transcoder::Transcode writing " << destination.getFullPathName() << " failed");
            return Failed;
        }
    }

    // Let go of the source before the new file may replace it.
    resampler.SetReader(nullptr);
    // Both the resampler and this pointer give up the reader before Commit, so the source is no
    // longer held when the new file may replace it.
    reader.reset();
    // Any commit failure, including the replacement step, is reported as Failed.
    return target.Commit() == Ok ? Ok : Failed;
}
} // namespace td
