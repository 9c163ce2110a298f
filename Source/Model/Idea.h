#pragma once

// The open idea in memory: its metadata (td::Idea::IdeaAttributes), its
// tracks (at most four) and its part of the processor graph: one idea sink
// that mixes everything, one recorder shared by all tracks and one
// metronome. The graph owns every node the idea and its tracks create; the
// idea's node pointers are valid while the graph lives (the document
// destroys the graph before the idea, and the idea's destructor touches no
// node).
//
// Saved as the chunk 'idea' (schema 0, no table-of-contents entry):
// attributes ('idat'), idea sink ('sink'), metronome ('proc'), the
// transport's loop flag, loop start and loop end ('time' chunks), the track
// count and the tracks ('trak'). A loaded idea always has four tracks.
//
// The transport and time manager are those of the engine the graph is bound
// to. A detached idea (a temporary document summarising or copying an idea
// file) runs on an engine of its own and takes its tempo and time
// signature from its own metronome's parameters.

#include "Core/Result.h"
#include "Engine/Processor.h"
#include "Engine/TimeValues.h"
#include "Model/IIdeaAttributes.h"
#include "Model/Track.h"
#include "Persist/KPSPersist.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace td
{
class IProcessorGraph;
class IdeaSink;
class AudioRecorderSource;
class MetronomeProcessorSource;
class ITransport;
class ITimeManager;
class IEngine;

class Idea : public KPSPersistObject, public IProcessor::Listener
{
public:
    static constexpr int kMaxTracks = 4;

    // Told when a processor of the idea changed (the document marks itself
    // changed).
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void IdeaDirtied() = 0;
    };

    //==========================================================================
    class IdeaAttributes : public IIdeaAttributes, public KPSPersistObject
    {
    public:
        // One tag: saved as the chunk 'itag' (schema 0): its text.
        class Tag : public KPSPersistObject
        {
        public:
            Tag() = default;
            explicit Tag(std::string text) : m_text(std::move(text)) {}
            Tag(const Tag& other) : KPSPersistObject(other), m_text(other.m_text) {}
            Tag& operator=(const Tag& other)
            {
                m_text = other.m_text;
                return *this;
            }
            ~Tag() override = default;

            const std::string& GetText() const noexcept { return m_text; }
            bool operator<(const Tag& other) const noexcept { return m_text < other.m_text; }

            Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;
            Result NeedTOCEntry() override { return Ok; }
            uint16_t GetSchemaNumber() override { return 0; }
            uint32_t GetPersistID() override { return kChunkIdIdeaTag; }

        private:
            std::string m_text;
        };

        explicit IdeaAttributes(Idea* owner);
        ~IdeaAttributes() override;

        IdeaAttributes(const IdeaAttributes&) = delete;
        IdeaAttributes& operator=(const IdeaAttributes&) = delete;

        // IIdeaAttributes
        juce::Uuid GetUuid() const override { return m_uuid; }
        void SetUuid(juce::Uuid uuid) override { m_uuid = uuid; }
        std::string GetName() const override { return m_name; }
        void SetName(std::string name) override { m_name = std::move(name); }
        std::string GetFileName() const override { return m_fileName; }
        void SetFileName(std::string name) override { m_fileName = std::move(name); }
        std::string GetIconFileName() const override { return m_iconFileName; }
        void SetIconFileName(std::string name) override { m_iconFileName = std::move(name); }
        std::string GetNotes() const override { return m_notes; }
        void SetNotes(std::string notes) override { m_notes = std::move(notes); }
        int GetColor() const override { return m_color; }
        void SetColor(int color) override { m_color = color; }
        int GetTimesSaved() const override { return m_timesSaved; }
        void SetTimesSaved(int times) override { m_timesSaved = times; }
        int GetTimesOpened() const override { return m_timesOpened; }
        void SetTimesOpened(int times) override { m_timesOpened = times; }
        void GetTags(std::set<std::string>& tags) const override;
        void SetTags(const std::set<std::string>& tags) override;
        void SetTickMarkMode(TickMarkMode mode) override { m_tickMarkMode = mode; }
        TickMarkMode GetTickMarkMode() const override { return m_tickMarkMode; }
        void SetSnapMode(SnapMode mode) override { m_snapMode = mode; }
        SnapMode GetSnapMode() const override { return m_snapMode; }
        const juce::Time& GetModificationTime() const override { return m_modificationTime; }
        void SetModificationTime(juce::Time time) override { m_modificationTime = time; }
        const juce::Time& GetCreationTime() const override { return m_creationTime; }
        void SetCreationTime(juce::Time time) override { m_creationTime = time; }
        std::string GetRecordDevice() const override { return m_recordDevice; }
        void SetRecordDevice(std::string name) override { m_recordDevice = std::move(name); }
        std::string GetPlaybackDevice() const override { return m_playbackDevice; }
        void SetPlaybackDevice(std::string name) override { m_playbackDevice = std::move(name); }
        int GetNumUsedTracks() const override;
        int ToJSONString(juce::String& out, bool withFiles) const override;

        // The summary as a JSON object (what ToJSONString renders); its
        // "Revision" is the one of the idea's cloud copy.
        juce::var ToJSONObject(bool withFiles) const;
        // The same with the "Revision" given (a caller that knows it already
        // saves reading the cloud copy).
        juce::var ToJSONObject(bool withFiles, int revision) const;
        // The uuid as 32 lowercase hexadecimal digits.
        juce::String GetUuidText() const { return m_uuid.toString(); }
        Idea* GetOwner() const noexcept { return m_owner; }
        // m_duration in seconds (0 when it is not a finite known time).
        double GetDurationSeconds() const;

        // Persistence ('idat', schema 0).
        Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;
        Result NeedTOCEntry() override { return Failed; }
        uint16_t GetSchemaNumber() override { return 0; }
        uint32_t GetPersistID() override { return kChunkIdIdeaAttributes; }

        // The idea's duration (the controller writes it, in seconds).
        Time m_duration;

    private:
        Idea* m_owner;
        juce::Uuid m_uuid;
        std::string m_name;
        std::string m_fileName;
        std::string m_iconFileName;
        std::string m_notes;
        int m_color = 0;
        std::set<Tag> m_tags;
        juce::Time m_modificationTime{0};
        juce::Time m_creationTime{0};
        int m_timesSaved = 0;
        int m_timesOpened = 0;
        TickMarkMode m_tickMarkMode = TickMarkMode::Beats;
        SnapMode m_snapMode = SnapMode::Beat;
        std::string m_playbackDevice;
        std::string m_recordDevice;
    };

    //==========================================================================
    // Builds the attributes and, with a graph, the idea sink, the recorder
    // and the metronome, connecting the metronome to the sink's input 1.
    explicit Idea(IProcessorGraph* graph);
    ~Idea() override;

    Idea(const Idea&) = delete;
    Idea& operator=(const Idea&) = delete;

    // Appends a track (named "Track n", coloured by its position) and writes
    // its index; Failed (and a log line) for a fifth track.
    Result AddTrack(int* index);
    // Null for an index outside the tracks.
    Track* GetTrack(int index) const;
    int GetNumTracks() const noexcept { return static_cast<int>(m_tracks.size()); }
    // The latest sample any track's clips reach; 0 without tracks.
    long long CalcMaxTrackLen() const;
    // Start and end samples of the take being recorded.
    void GetRecordWaveInfo(std::vector<float>* envelope, long long* start, long long* end);

    Result ToggleMetronome();
    Result GetParameter(UPID upid, IProcessorParameter** out);
    Result GetCurrentPreset(ParamSource source, std::string& name);
    Result GetAvailablePresets(ParamSource source, std::vector<std::string>& names);
    Result SetPreset(ParamSource source, std::string name);
    Result GetMetronomeParameter(UPID upid, IProcessorParameter** out);

    // Switch the metronome on for a count-in, and back to what it was.
    void StartCountIn();
    void EndCountIn();

    void SetAudioFolder(const std::string& folder);
    std::string GetAudioFolder() const { return m_audioFolder; }

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // IProcessor::Listener
    void ProcessorDirtied(IProcessor* processor) override;

    // Persistence ('idea', schema 0).
    Result OnPersistBegin(KPSPersistDDX& ddx) override;
    Result OnPersistEnd(KPSPersistDDX& ddx) override;
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;
    Result NeedTOCEntry() override { return Failed; }
    uint16_t GetSchemaNumber() override { return 0; }
    uint32_t GetPersistID() override { return kChunkIdIdea; }

    // ---- Access ---------------------------------------------------------------
    IdeaAttributes& GetAttributes() noexcept { return m_attributes; }
    const IdeaAttributes& GetAttributes() const noexcept { return m_attributes; }
    IProcessorGraph* GetGraph() const noexcept { return m_graph; }
    IdeaSink* GetIdeaSink() const noexcept { return m_ideaSink; }
    AudioRecorderSource* GetRecorder() const noexcept { return m_recorder; }
    MetronomeProcessorSource* GetMetronome() const noexcept { return m_metronome; }
    long long GetIdeaSinkId() const noexcept { return m_ideaSinkId; }
    long long GetRecorderId() const noexcept { return m_recorderId; }
    long long GetMetronomeId() const noexcept { return m_metronomeId; }
    // The engine the graph is bound to, and its transport and time manager
    // (null when unbound).
    IEngine* GetEngine() const;
    ITransport* GetTransport() const;
    ITimeManager* GetTimeManager() const;

    // A detached idea reads its tempo and time signature from its own
    // metronome's parameters rather than from the engine's time manager.
    void SetDetached(bool detached) noexcept { m_detached = detached; }
    bool IsDetached() const noexcept { return m_detached; }
    // The idea's tempo (beats per minute) and time signature.
    void GetTempoSignature(double& tempo, int& beatsPerMeasure, int& beatNote) const;

    // Read and written directly by the controller.
    int m_focusTrack = -1;
    int m_armedTrack = 0;

private:
    std::string m_audioFolder;
    IdeaAttributes m_attributes;
    IProcessorGraph* m_graph = nullptr;
    IdeaSink* m_ideaSink = nullptr;
    AudioRecorderSource* m_recorder = nullptr;
    long long m_recorderId = -1;
    MetronomeProcessorSource* m_metronome = nullptr;
    long long m_metronomeId = -1;
    long long m_ideaSinkId = -1;
    std::vector<std::unique_ptr<Track>> m_tracks;
    juce::Array<Listener*> m_listeners;
    bool m_metronomeWasOn = false;
    bool m_detached = false;
};
} // namespace td
