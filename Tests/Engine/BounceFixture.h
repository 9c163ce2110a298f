#pragma once

// Helpers of the bounce and transcode tests: a source whose output says where
// on the timeline each frame was rendered, listeners that record what a
// bounce tells them, a rig that bounces a real graph, audio file helpers and
// a limit on the size of files the process may write.

#include "GraphTestNodes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

namespace td::test
{
// Positions are written as position / kPositionScale, which a 16-bit file
// keeps exactly for positions below 8192.
constexpr double kPositionScale = 8192.0;

// A source that writes, for every frame, its position on the transport's
// timeline (scaled by kPositionScale) and remembers the flags and the engine
// state it saw during audio passes.
class PositionSource : public Processor
{
public:
    explicit PositionSource(IEngine* engine) : Processor(0, 1) { SetEngine(engine); }

    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;

    int m_audioPasses = 0;
    int m_offlinePasses = 0;         // audio passes marked RenderOffline
    int m_passesWhileBouncing = 0;   // audio passes with IsBouncingAudio()
    int m_bounceFormatPasses = 0;    // audio passes with a 1000-frame engine block
};

// Records what a bounce reports to its bounce listeners.
class BounceRecorder : public IEngine::BounceProgressListener
{
public:
    explicit BounceRecorder(IEngine* engine = nullptr) : m_engine(engine) {}

    void BounceStarted() override;
    void BounceStopped() override;
    void BounceProgress(float fraction) override;

    std::vector<std::string> m_events; // "Started", "Progress", "Stopped"
    std::vector<float> m_progress;
    bool m_bouncingAtStop = false;
    bool m_targetExistedAtStop = false;
    juce::File m_target; // checked for existence when the bounce stops

private:
    IEngine* m_engine;
};

// Counts the engine notifications around a bounce.
class EngineEventCounter : public IEngine::Listener
{
public:
    void Tick(int numSamples) override
    {
        ++m_ticks;
        m_lastTick = numSamples;
    }
    void EngineStarting() override { ++m_starts; }
    void EngineStopped() override { ++m_stops; }

    int m_ticks = 0;
    int m_lastTick = 0;
    int m_starts = 0;
    int m_stops = 0;
};

// A real engine and graph with a PositionSource, streaming, with snapping off
// so that positions are kept exactly.
struct BounceRig
{
    explicit BounceRig(double sampleRate = 44100.0, int blockSize = 441);
    ~BounceRig();

    Engine& GetEngine() { return rig.engine; }
    ITransport& Transport() { return rig.Transport(); }
    long long GetPosition();

    GraphRig rig;
    PositionSource* source = nullptr; // owned by the graph
    BounceRecorder bounceEvents;
    EngineEventCounter engineEvents;
    AudioFormat startFormat;
};

// An audio file as read back through JUCE's basic formats.
struct AudioFileContents
{
    bool opened = false;
    double sampleRate = 0.0;
    int channels = 0;
    int bitsPerSample = 0;
    long long frames = 0;
    juce::AudioBuffer<float> audio;
};
AudioFileContents ReadAudioFile(const juce::File& file);

// Writes a WAV file whose frame k holds sample(channel, k) on each channel.
bool WriteWavFile(const juce::File& file,
                  double sampleRate,
                  int channels,
                  int bitsPerSample,
                  int frames,
                  const std::function<float(int channel, int frame)>& sample,
                  const juce::StringPairArray& metadata = {});

// A sine of `frequency` Hz at `rate`, amplitude 0.5, shifted per channel.
float TestSine(double frequency, double rate, int channel, long long frame);

// Files in a folder, hidden ones included (temporary files are hidden).
int CountFiles(const juce::File& folder);

// Limits the size of files this process may write, for the life of the
// object (a full disk, for writers). Writes past the limit fail instead of
// killing the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool IsSet() const noexcept { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};
} // namespace td::test
