#pragma once

#include "Core/Result.h"
#include "Engine/TimeValues.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <mutex>

namespace td
{
class IEngineOwner;
class ITimeManager;
class ITransport;
class IProcessorGraph;

// The audio engine as the controller, the views and the graph's nodes see
// it: streaming, the stream lock, the stream format, the host buffers of the
// buffer being pulled, audio file formats, bounce and transcoding, and its
// listeners.
class IEngine
{
public:
    // Told once per host buffer and when streaming starts and stops, newest
    // listener first.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void Tick(int numSamples) = 0;
        virtual void EngineStarting() {}
        virtual void EngineStopped() {}
    };

    class BounceProgressListener
    {
    public:
        virtual ~BounceProgressListener() = default;
        virtual void BounceStarted() {}
        virtual void BounceStopped() {}
        virtual void BounceProgress(float fraction) { juce::ignoreUnused(fraction); }
    };

    virtual ~IEngine() = default;

    virtual ITimeManager* GetTimeManager() = 0;
    virtual ITransport* GetTransport() = 0;
    virtual Result Initialize(IProcessorGraph* graph) = 0;
    virtual Result Finalize() = 0;
    virtual Result StartStreaming() = 0;
    virtual Result StopStreaming() = 0;
    virtual bool IsStreaming() = 0;
    virtual bool IsInitialized() = 0;
    virtual void SetProcessorGraph(IProcessorGraph* graph) = 0;
    virtual juce::AudioFormatManager& GetAudioFormatManager() = 0;
    // The format for a file extension (with or without the dot). For writing
    // ".mp3" (any case) this is the MP3 writer; for reading, MP3 goes through
    // the registry's reader. Null when no format claims the extension.
    virtual juce::AudioFormat* GetAudioFormatForExtension(const juce::String& extension, bool forWriting) = 0;
    virtual Result BounceAudio(const juce::File& file) = 0;
    virtual bool IsBouncingAudio() = 0;
    // Whether the clip players read their files from what a worker read
    // ahead (the host's real-time audio thread: a read never waits for the
    // disk, and a span not read ahead in time is silence) or directly (a
    // bounce, an offline render: every frame is read, waiting if need be).
    // Off unless turned on; never while bouncing.
    virtual void SetReadsAhead(bool readsAhead) { juce::ignoreUnused(readsAhead); }
    virtual bool ReadsAhead() { return false; }
    // Pulls one host buffer through the engine (under the stream lock).
    virtual Result PullAudioBuffer(juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out) = 0;
    // The host's audio thread, at the start of a block: true when an idea is
    // open for it to render; the idea then stays bound until EndAudioPass.
    // False while no idea is open, and while the open idea changes: the
    // block is silence, and nothing waits. Never locks, waits or allocates.
    virtual bool BeginAudioPass() noexcept { return true; }
    virtual void EndAudioPass() noexcept {}
    // The host's audio thread gave a block of `frames` frames back without
    // pulling it (the stream lock was busy): its input reached no take.
    // Never locks, waits or allocates.
    virtual void AddMissedFrames(int frames) noexcept { juce::ignoreUnused(frames); }
    // The frames of such blocks since the last call (0 when none): the
    // recorder counts those that fell within a take.
    virtual long long TakeMissedFrames() noexcept { return 0; }
    virtual Result GetAudioFormat(AudioFormat& format) = 0;
    virtual Result SetAudioFormat(const AudioFormat& format) = 0;
    // The stream format's input and output channel counts, read under the
    // stream lock; cheap enough for every audio block.
    virtual void GetChannelCounts(int& inputs, int& outputs)
    {
        AudioFormat format;
        GetAudioFormat(format);
        inputs = format.GetNumInputChannels();
        outputs = format.GetNumOutputChannels();
    }
    // The stream format's sample rate, readable on any thread without a lock.
    virtual double GetStreamSampleRate() = 0;
    // Makes `buffer` refer to the bounce buffer while bouncing, else to the
    // host's input (input true) or output buffer of the current pull.
    virtual Result GetAudioBuffer(juce::AudioBuffer<float>& buffer, bool input) = 0;
    virtual int GetInputLatencySamples() = 0;
    virtual int GetOutputLatencySamples() = 0;
    virtual int GetLatencySamples() = 0;
    virtual Result TranscodeFile(const juce::File& source, juce::File& destination) = 0;
    // The recursive lock that serialises the audio callback against
    // structural changes (not the hand-over of the open idea, nor of a take,
    // which never hold it).
    virtual std::recursive_mutex& GetStreamMutex() = 0;
    virtual void AddListener(Listener* listener) = 0;
    virtual void RemoveListener(Listener* listener) = 0;
    virtual void AddBounceProgressListener(BounceProgressListener* listener) = 0;
    virtual void RemoveBounceProgressListener(BounceProgressListener* listener) = 0;
    virtual void SetController(IEngineOwner* controller) = 0;
    virtual IEngineOwner* GetController() = 0;
};
} // namespace td
