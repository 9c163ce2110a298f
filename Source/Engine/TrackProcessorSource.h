#pragma once

// One track's node in the idea's processor graph. It plays the track's clips
// through an embedded clip player attached to its input pin 0 (and, while
// the track is armed, the idea's recorder through an embedded feed attached
// beside it), runs the
// track's effects (distortion, compressor, equaliser, reverb) and applies
// solo, mute, pan and gain before its output reaches the idea sink.
//
// Saved as the processor's 'proc' chunk (schema 0, no table-of-contents
// entry): the processor body (parameters and effect chain), then the clip
// player's loop flag (1 byte), loop start and loop end (nested 'time'
// chunks).
//
// Threads: Process runs on the audio thread and reads the parameters'
// audio-side values; everything else runs on the message thread (or a
// loading thread for a graph that does not stream).

#include "Engine/AudioClipVector.h"
#include "Engine/ClipProcessorSource.h"
#include "Engine/Processor.h"

#include <atomic>
#include <memory>

namespace td
{
// What the track model needs of its node.
class ITrackSource
{
public:
    virtual ~ITrackSource() = default;

    // The clip list the embedded player plays (not owned; null plays
    // nothing).
    virtual void SetAudioClips(AudioClipVector* clips) = 0;
    // Silences the track's clips (while the track records); the effects,
    // and a recorder attached to the node, keep running.
    virtual void SetMuteAudio(bool mute) = 0;
    // The embedded clip player (its loop flag and range are the track's).
    virtual ClipProcessorSource* GetClipSource() = 0;
};

class AudioRecorderSource;

// The idea's recorder as one track's node hears it: attached to the node's
// input pin 0 beside the clip player for good, it renders the recorder only
// while the recorder feeds this track (AudioRecorderSource::Feeds), and is
// silent otherwise. Which track the recorder feeds changes without the
// stream lock: no pin list changes for it.
class RecorderFeed : public Processor
{
public:
    explicit RecorderFeed(long long trackId) : Processor(0, 1), m_trackId(trackId) {}

    // The idea's recorder (null: none); set before the graph streams.
    void SetRecorder(AudioRecorderSource* recorder) noexcept { m_recorder.store(recorder); }
    AudioRecorderSource* GetRecorder() const noexcept { return m_recorder.load(); }

    // The recorder's Process while it feeds this track; otherwise the buffer
    // and the flags are left as they came (silence).
    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;

private:
    std::atomic<AudioRecorderSource*> m_recorder{nullptr};
    long long m_trackId;
};

class TrackSource : public ITrackSource, public Processor
{
public:
    static constexpr std::int32_t kGainId = 0;
    static constexpr std::int32_t kPanId = 1;
    static constexpr std::int32_t kMuteId = 2;
    static constexpr std::int32_t kSoloId = 3;

    TrackSource(IEngine* engine, long long id);
    // Detaches the embedded player from the node and the node from it,
    // deletes the parameters, then the player and the processor parts.
    ~TrackSource() override;

    // ITrackSource
    void SetAudioClips(AudioClipVector* clips) override;
    void SetMuteAudio(bool mute) override;
    ClipProcessorSource* GetClipSource() override { return &m_clipSource; }
    // The idea's recorder, heard through this node while it feeds it.
    void SetRecorder(AudioRecorderSource* recorder) noexcept { m_recorderFeed.SetRecorder(recorder); }
    RecorderFeed* GetRecorderFeed() noexcept { return &m_recorderFeed; }
    bool GetMuteAudio() const noexcept { return m_muteAudio.load(); }
    // The node's graph id (also the processor's id).
    long long GetTrackID() const noexcept { return m_trackId; }

    // The processor's, then the embedded player's; 0.
    Result Initialize() override;
    Result Finalize() override;

    // The effect chain's defaults (a failure is returned at once), then
    // gain 1, pan 0 and mute off, told to the views; solo is kept.
    Result RestoreDefaultSettings() override;

    // Solo marks the pass before the clips and effects render; mute clears
    // the output and marks it silent; otherwise, in the audio pass and when
    // something audible was rendered, pan (stereo only) and gain.
    Result Process(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;

    Result Persist(std::uint16_t schema, KPSPersistDDX& ddx) override;

    // The left and right gains of a pan position (-1 left .. 1 right):
    // sqrt 2 at the extremes, unity at the centre.
    static void PanGains(double pan, float& left, float& right) noexcept;

    ProcessorParameterDouble& GetGainParameter() noexcept { return *m_gain; }
    ProcessorParameterDouble& GetPanParameter() noexcept { return *m_pan; }
    ProcessorParameterBool& GetMuteParameter() noexcept { return *m_mute; }
    ProcessorParameterBool& GetSoloParameter() noexcept { return *m_solo; }

private:
    ClipProcessorSource m_clipSource;
    RecorderFeed m_recorderFeed;
    std::atomic<bool> m_muteAudio{false};
    long long m_trackId;
    std::unique_ptr<ProcessorParameterDouble> m_gain;
    std::unique_ptr<ProcessorParameterDouble> m_pan;
    std::unique_ptr<ProcessorParameterBool> m_mute;
    std::unique_ptr<ProcessorParameterBool> m_solo;
};
} // namespace td
