#pragma once

#include "Core/Result.h"
#include "DSP/AudResampler.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace td
{
// Reads any span of an audio file at the rate the caller asks for. A file
// within 1 % of that rate is read directly, frame for frame; otherwise the
// file runs through a sample-rate converter, and the reader remembers where
// the previous read stopped (the next file frame, and the converted frames
// produced beyond the request) so that a read that continues the previous
// one (starting within one frame of where it ended) streams on seamlessly.
// Any other start resets the converter and starts the file afresh at the
// matching frame.
//
// Used by one thread at a time (the converter has its own lock).
class ResamplingFileReader
{
public:
    using FileReader = std::shared_ptr<juce::AudioFormatReader>;

    ResamplingFileReader();
    explicit ResamplingFileReader(FileReader reader);

    ResamplingFileReader(const ResamplingFileReader&) = delete;
    ResamplingFileReader& operator=(const ResamplingFileReader&) = delete;

    // Binds a file (null unbinds). The next read starts afresh: no frames
    // converted from a previously bound file are delivered.
    void SetReader(FileReader reader);
    FileReader GetFileReader() const { return m_fileReader; }

    // Reconfigures for a new target rate or destination channel count.
    // InvalidArgument for a rate that is not positive and finite or a
    // channel count below 1 (nothing changes).
    Result SetSampleRate(double rate, int channels);

    // Writes `count` frames of the file, as heard at `rate` from frame
    // `start` on, into `buffer` from index `destStart`. The buffer should
    // have the file's channel count. Frames past the end of the file are
    // silence. When the file cannot be converted (more than two channels,
    // an unusable rate) the frames that could not be produced are silence
    // and the converter's code is returned. NotFound without a file.
    Result Read(double rate, long long start, long long count, int destStart, juce::AudioBuffer<float>& buffer);

    // Forgets where the previous read stopped, so that the next read starts
    // afresh (after a read whose frames could not all be read). Allocates
    // nothing.
    void BreakStream() noexcept { DropStreamState(); }

    // Grows the working buffers for reads of up to `maxFrames` frames at the
    // current rate and channel count, so that such reads allocate nothing.
    // Call it off the audio thread after binding the file and setting the
    // rate.
    Result Reserve(int maxFrames);

    // ---- Inspection --------------------------------------------------------
    double GetTargetRate() const noexcept { return m_targetRate; }
    int GetChannels() const noexcept { return m_channels; }
    double GetRatio() const noexcept { return m_ratio; }
    bool ReadsDirectly() const noexcept;
    long long GetSourcePosition() const noexcept { return m_sourcePosition; }
    long long GetExpectedNextStart() const noexcept { return m_expectedNextStart; }
    int GetLeftoverFrames() const noexcept { return m_leftoverCount - m_leftoverPosition; }
    const AudResampler& GetConverter() const noexcept { return m_converter; }

private:
    void ConfigureConverter();
    void DropStreamState() noexcept;
    // Works out the pre-roll for the current rates (see m_prerollFrames).
    void UpdatePreroll();
    int GetFileChannels() const;

    FileReader m_fileReader;
    AudResampler m_converter;
    WAVEFORMATEX m_inputFormat {};
    unsigned m_fileRate = 44100;
    double m_targetRate = 44100.0;
    int m_channels = 2;
    double m_ratio = 1.0;
    long long m_expectedNextStart = 0;
    long long m_sourcePosition = 0;
    // True until the first converting read and after anything that breaks
    // the stream (a new file, a new rate, a failed conversion): the next
    // read then starts afresh whatever its start frame.
    bool m_streamBroken = true;
    // A read that starts afresh first feeds the converter the m_prerollFrames
    // file frames before its start frame (silence before the file's first
    // frame) and drops the m_prerollOutput frames they yield, so that the
    // filter's history is the file's own audio and not what the previous
    // read left there (a click at every jump, such as a loop's wrap). Both
    // are 0 where no whole number of frames lines the two rates up closely
    // enough.
    int m_prerollFrames = 0;
    int m_prerollOutput = 0;
    long long m_discard = 0; // converted frames still to drop
    int m_leftoverPosition = 0;
    int m_leftoverCount = 0; // frames of converted audio held in m_leftover
    juce::AudioBuffer<float> m_leftover;
    juce::AudioBuffer<float> m_converted;
};
} // namespace td
