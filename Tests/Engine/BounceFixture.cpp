/*
 * Implements the bounce-test helpers. PositionSource fills each audio pass with every frame's
 * timeline position divided by kPositionScale and counts how each pass was flagged. BounceRecorder
 * logs listener events and takes snapshots of engine and file state at the stop. BounceRig builds
 * a started GraphRig with one PositionSource and snapping off, registers both listeners, and its
 * destructor removes them. ReadAudioFile and WriteWavFile move audio to and from files through
 * JUCE, TestSine makes the test tone, and FileSizeLimit lowers RLIMIT_FSIZE, with SIGXFSZ ignored,
 * for its lifetime.
 */
#include "BounceFixture.h"

#include <cmath>

namespace td::test
{
Result PositionSource::Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    // The base Process runs first. Passes without RenderAudio return before any counter moves, so
    // m_audioPasses counts audio passes only.
    Processor::Process(time, flags, buffer);
    if ((flags & RenderAudio) == 0)
        return Ok;

    IEngine* engine = GetEngine();
    ++m_audioPasses;
    if ((flags & RenderOffline) != 0)
        ++m_offlinePasses;
    if (engine->IsBouncingAudio())
        ++m_passesWhileBouncing;
    juce::AudioBuffer<float> engineBuffer;
    // The engine's buffer length shows which block size is in force during this pass; a 1000-frame
    // block counts as the bounce's format.
    engine->GetAudioBuffer(engineBuffer, false);
    if (engineBuffer.getNumSamples() == 1000)
        ++m_bounceFormatPasses;

    // start is the timeline position of the block's first frame, and frame i gets (start + i) /
    // 8192 on every channel. For example, start 12345 puts 12345/8192 in sample 0 and (12345 +
    // 1)/8192 in sample 1.
    const double start = engine->GetTransport()->TimelineFromSampleTime(time).GetValue();
    float* const* data = buffer.getArrayOfWritePointers();
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            data[ch][i] = static_cast<float>((start + i) / kPositionScale);
    // Clears RenderSilent so the block is reported as not silent.
    flags &= ~RenderSilent;
    return Ok;
}

void BounceRecorder::BounceStarted() { m_events.push_back("Started"); }

void BounceRecorder::BounceStopped()
{
    m_events.push_back("Stopped");
    // Both snapshots are taken inside the stop callback. A null m_engine gives false, and a
    // default juce::File target counts as not existing.
    m_bouncingAtStop = m_engine != nullptr && m_engine->IsBouncingAudio();
    m_targetExistedAtStop = m_target != juce::File() && m_target.existsAsFile();
}

void BounceRecorder::BounceProgress(float fraction)
{
    m_events.push_back("Progress");
    m_progress.push_back(fraction);
}

// bounceEvents gets the rig's engine so BounceStopped can ask IsBouncingAudio. rig is declared
// first, so it is built before its engine's address is taken.
BounceRig::BounceRig(double sampleRate, int blockSize) : rig(sampleRate, blockSize, 2), bounceEvents(&rig.engine)
{
    source = rig.AddSource(new PositionSource(&rig.engine));
    // Start's result is only checked by jassert. ignoreUnused keeps builds without assertions free
    // of an unused-variable warning.
    const Result r = rig.Start();
    jassert(r == Ok);
    juce::ignoreUnused(r);
    // With snapping off, seeks and audio ends land on the exact sample asked for.
    rig.engine.GetTimeManager()->SetSnapMode(SnapMode::None);
    rig.engine.AddBounceProgressListener(&bounceEvents);
    rig.engine.AddListener(&engineEvents);
    // startFormat holds the live format, so tests can check that a bounce restores it.
    rig.engine.GetAudioFormat(startFormat);
}

BounceRig::~BounceRig()
{
    rig.engine.RemoveListener(&engineEvents);
    rig.engine.RemoveBounceProgressListener(&bounceEvents);
}

long long BounceRig::GetPosition()
{
    // -1 comes back unchanged if the transport does not write the out-parameter.
    long long position = -1;
    rig.Transport().GetPosition(&position);
    return position;
}

AudioFileContents ReadAudioFile(const juce::File& file)
{
    AudioFileContents contents;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    // A file no registered format can read returns with opened false and every other field zero.
    if (reader == nullptr)
        return contents;
    contents.opened = true;
    contents.sampleRate = reader->sampleRate;
    contents.channels = static_cast<int>(reader->numChannels);
    contents.bitsPerSample = static_cast<int>(reader->bitsPerSample);
    contents.frames = reader->lengthInSamples;
    contents.audio.setSize(contents.channels, static_cast<int>(contents.frames));
    // The buffer is zeroed first, so frames the read does not fill stay silent.
    contents.audio.clear();
    // The read is skipped for zero frames. The two trues ask the reader to fill both the left and
    // right channels.
    if (contents.frames > 0)
        reader->read(&contents.audio, 0, static_cast<int>(contents.frames), 0, true, true);
    return contents;
}

bool WriteWavFile(const juce::File& file,
                  double sampleRate,
                  int channels,
                  int bitsPerSample,
                  int frames,
                  const std::function<float(int channel, int frame)>& sample,
                  const juce::StringPairArray& metadata)
{
    // The old file is deleted first because juce::FileOutputStream appends to an existing file.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (stream->failedToOpen())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, static_cast<unsigned>(channels), bitsPerSample, metadata, 0));
    if (writer == nullptr)
        return false;
    // On success the writer owns the stream, so the unique_ptr gives it up. If the writer is null,
    // the unique_ptr still deletes the stream.
    stream.release();
    // At least one frame, so a zero-frame request still makes a buffer; zero frames are then
    // written.
    juce::AudioBuffer<float> audio(channels, std::max(frames, 1));
    for (int ch = 0; ch < channels; ++ch)
        for (int k = 0; k < frames; ++k)
            audio.setSample(ch, k, sample(ch, k));
    return writer->writeFromAudioSampleBuffer(audio, 0, frames);
}

float TestSine(double frequency, double rate, int channel, long long frame)
{
    // Phase is 2π·f·frame/rate, plus 0.7 rad per channel. For example, f 1000 at 48000 Hz, frame
    // 12, channel 0 gives π/2 and a sample of 0.5.
    const double phase = 2.0 * juce::MathConstants<double>::pi * frequency * static_cast<double>(frame) / rate;
    return static_cast<float>(0.5 * std::sin(phase + 0.7 * channel));
}

int CountFiles(const juce::File& folder)
{
    // Without ignoreHiddenFiles, hidden files are counted too.
    return folder.getNumberOfChildFiles(juce::File::findFiles);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    // With SIGXFSZ ignored, a write past the limit returns an error instead of the signal's
    // default action ending the process. The old handler is kept for the destructor.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    // Only the soft limit changes. The hard limit from m_old stays, so a bytes value above it
    // makes setrlimit fail and m_ok false.
    rlimit limit = m_old;
    limit.rlim_cur = bytes;
    m_ok = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    // The limit is restored before the handler, so no write between the two can raise SIGXFSZ
    // under the old handler.
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
}
} // namespace td::test
