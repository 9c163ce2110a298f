#pragma once

// One of an idea's (up to four) tracks: its name and colours, the idea's
// audio folder, the clip list with the track's audio and its own node in the
// idea's processor graph (a td::TrackSource that plays the clip list through
// the track's effects and mixer controls).
//
// Files become clips here: an imported file or a finished take is copied
// into the audio folder when asked, opened, given a region and appended to
// the clip list, older audio under it cut away. The track starts and stops
// takes through the idea's shared recorder, trims its clips and builds the
// waveform summaries the track views draw (in envelope points of one
// hundredth of a second of timeline).
//
// Saved as the chunk 'trak' (schema 0, listed in the table of contents):
// name, a reserved string, a reserved int32, two reserved doubles, two
// reserved bools, the clip list ('aclp') and the track source ('proc').
//
// Threads: the message thread, or the thread that loads the document. A
// take is handed over to the audio thread and taken back from it without
// the engine's stream lock (see AudioRecorderSource).

#include "Core/Result.h"
#include "Engine/AudioClipVector.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/Processor.h"
#include "Engine/TimeValues.h"
#include "Persist/KPSPersist.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <string>
#include <vector>

namespace td
{
class IProcessorGraph;
class TrackSource;
class AudioRecorderSource;
class ITimeManager;
class ITransport;

class Track : public KPSPersistObject
{
public:
    // Samples an MP3 decoder puts in front of the audio; skipped when an
    // .mp3 file becomes a clip, so the audio keeps its place on the timeline.
    static constexpr long long kMp3DecoderDelay = 1105;

    // Creates the track's source node in `graph` (which owns it) and gives
    // it the clip list. The clip list uses the graph's engine.
    explicit Track(IProcessorGraph* graph);
    ~Track() override;

    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    // ---- Identity ------------------------------------------------------------
    std::string GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    juce::Colour GetColour() const noexcept { return m_colour; }
    juce::Colour GetLoopBackgroundColour() const noexcept { return m_loopBackgroundColour; }
    juce::Colour GetAlternateColour() const noexcept { return m_alternateColour; }
    void SetColours(juce::Colour colour, juce::Colour loopBackground, juce::Colour alternate);

    // ---- Files and clips -----------------------------------------------------
    // Stores the folder and hands it to the clip list.
    void SetAudioFolder(const std::string& folder);
    std::string GetAudioFolder() const { return m_audioFolder; }

    // Adds a file as a clip at timeline sample `position`, hearing the
    // file's frames from `start` to `end` (-1: to the file's end). With
    // `copyToFolder`, a file from elsewhere is copied into the audio folder
    // first (under a new name when that name is taken there). An .mp3 file
    // skips the decoder's delay. Returns the clip's index, or -1 for a file
    // that no format reads or that holds no frames (a copy made for it, and
    // an empty file inside the audio folder, are removed).
    int AddAudioClip(const juce::File& file, bool copyToFolder, long long position, long long start, long long end);

    // Marks every clip for deletion and clears its regions; their files go
    // when the document has next been saved.
    void DeleteTrack();
    void TrimTrackStart(const Time& t);
    void TrimTrackEnd(const Time& t);

    AudioClipVector& GetAudioClips() noexcept { return m_clips; }
    const AudioClipVector& GetAudioClips() const noexcept { return m_clips; }

    // ---- Recording -----------------------------------------------------------
    void SetRecorder(AudioRecorderSource* recorder, long long recorderId) noexcept;
    AudioRecorderSource* GetRecorder() const noexcept { return m_recorder; }
    long long GetRecorderId() const noexcept { return m_recorderId; }

    // The shared recorder feeds this track's source (and no longer does):
    // the audio thread follows from its next host buffer, without the
    // stream lock.
    void PrepRecording();
    void UnprepRecording();
    // Makes the next take ready: its file (named after the track with a
    // part no other device picks, in the audio folder, with the cloud audio
    // extension) created and its writer made, so that StartRecording only
    // hands it over.
    void PrepareRecording();
    // The take PrepareRecording made ready (null when none).
    const AudioRecorderSource::PreparedTake* GetPreparedTake() const noexcept { return m_preparedTake.get(); }
    // Starts the take PrepareRecording made ready (or prepares one now): the
    // audio thread records into it from its next block on. The track's
    // clips are silent while it records.
    void StartRecording();
    // Ends the take; its file, or an empty file when nothing was recording.
    juce::File StopRecording();
    // The same in two steps: DetachRecording takes the take off the audio
    // path and gives its file; FinishRecording completes that file and
    // gives the take's report (where its file is then, and the file
    // itself), empty when nothing was recording.
    juce::File DetachRecording();
    AudioRecorderSource::TakeReport FinishRecording();
    juce::File GetTakeFile() const { return m_takeFile; }
    // The running take's file moves into `folder` (the idea became its copy
    // while the take runs): see AudioRecorderSource::MoveTake; its journal
    // (TakeJournal) goes with it. True when it lies there now.
    bool MoveTakeInto(const juce::File& folder);
    void SetInputEcho(bool echo);
    bool GetInputEchoEnabled() const;
    bool IsRecording() const;

    // ---- Node ----------------------------------------------------------------
    TrackSource* GetTrackSource() const noexcept { return m_trackSource; }
    long long GetTrackSourceId() const noexcept { return m_trackSourceId; }
    // The track source's RestoreDefaultSettings.
    void ClearFx();
    Result GetParameter(UPID upid, IProcessorParameter** out);
    Result GetCurrentPreset(ParamSource source, std::string& name);
    Result GetAvailablePresets(ParamSource source, std::vector<std::string>& names);
    Result SetPreset(ParamSource source, std::string name);
    void AddTrackProcessorListener(IProcessor::Listener* listener);

    // ---- Waveform summaries --------------------------------------------------
    // Positions and counts in envelope points (1/100 s of timeline). Draws
    // `number` points (count when <= 0) of the track, starting half a view
    // (count / 2) before `centre`, into `points` from index `offset`. While
    // `recording` and the recorder records, draws the live take instead.
    void GetWaveform(bool recording, int centre, int count, int offset, std::vector<float>* points, int number);
    // The same for a track whose clip player loops: the window is drawn up
    // to the loop end, then the loop again from its start.
    void GetLoopedWaveform(bool recording, int centre, int count, std::vector<float>* points);

    // ---- Persistence ---------------------------------------------------------
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;
    Result NeedTOCEntry() override { return Ok; }
    uint16_t GetSchemaNumber() override { return 0; }
    uint32_t GetPersistID() override { return kChunkIdTrack; }

private:
    ITimeManager* GetTimeManager() const;
    ITransport* GetTransport() const;

    juce::Colour m_colour{0x00000000};
    juce::Colour m_loopBackgroundColour{0x00000000};
    juce::Colour m_alternateColour{0x00000000};
    std::string m_name{"Track"};
    std::string m_reservedString;
    int32_t m_reservedInt = 0;
    double m_reservedDouble1 = 0.0;
    double m_reservedDouble2 = 0.0;
    bool m_reservedBool1 = false;
    bool m_reservedBool2 = false;
    std::string m_audioFolder;
    long long m_recorderId = -1;
    AudioRecorderSource* m_recorder = nullptr;
    IProcessorGraph* m_graph = nullptr;
    TrackSource* m_trackSource = nullptr;
    long long m_trackSourceId = -1;
    juce::File m_takeFile;
    std::unique_ptr<AudioRecorderSource::PreparedTake> m_preparedTake;
    AudioRecorderSource::StoppedTake m_stoppedTake;
    juce::AudioBuffer<float> m_waveformBuffer;
    AudioClipVector m_clips;
};
} // namespace td
