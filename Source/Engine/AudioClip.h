#pragma once

// One audio file of an idea placed on the timeline (td::AudioClip) and the
// spans of it that are heard (td::Region).
//
// A clip reads its file through a resampling reader at whatever rate the
// engine runs, keeps the file's peak envelope and plays through an ordered
// list of regions. A region says where on the timeline frame 0 of the file
// would sound and which frames of the file are heard. Recording, importing,
// punching in and trimming all come down to adding, shortening and removing
// regions (see td::AudioClipVector); playback asks a clip for the part of one
// region that falls into a span of timeline samples, with short linear fades
// at both edges of the region (ReadRegion).
//
// Threads: clips are edited on the message thread (or a loading thread) and
// read on the audio thread. Each clip has a recursive lock that guards its
// regions, earliest, last and the reader; the audio thread only tries it a
// few times and plays nothing of the clip for that span when it is busy.
//
// Files: the clip's file lives in the idea's audio folder. A file name read
// from a document is accepted only as a bare name inside that folder; the
// clip deletes files and writes peak caches only inside it.

#include "Core/Result.h"
#include "DSP/ReadAheadReader.h"
#include "DSP/ResamplingFileReader.h"
#include "DSP/WaveEnvelope.h"
#include "Engine/TimeValues.h"
#include "Persist/KPSPersist.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace td
{
class IEngine;
class ITimeManager;
class ResolvedFolder;

//==============================================================================
// A span of a clip's file placed on the timeline. Frames count in the file's
// own rate; the end frame is exclusive. Saved as the chunk 'regn' (schema 0):
// the position as a nested 'time' chunk, then the start and end frames as
// signed 64-bit values.
class Region : public KPSPersistObject
{
public:
    Region() = default;
    Region(const Time& position, long long startFrame, long long endFrame);
    Region(const Region& other);
    Region& operator=(const Region& other);
    ~Region() override = default;

    // The timeline time at which frame 0 of the file would sound.
    const Time& GetPosition() const noexcept { return m_position; }
    long long GetStartFrame() const noexcept { return m_startFrame; }
    long long GetEndFrame() const noexcept { return m_endFrame; }
    void SetPosition(const Time& position) noexcept { m_position = position; }
    void SetStartFrame(long long frame) noexcept { m_startFrame = frame; }
    void SetEndFrame(long long frame) noexcept { m_endFrame = frame; }

    // Loading refuses (Failed) a region whose position is not a finite known
    // time, whose start frame is negative or whose end lies before its start.
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;
    Result NeedTOCEntry() override { return Ok; }
    uint16_t GetSchemaNumber() override { return 0; }
    uint32_t GetPersistID() override { return kChunkIdRegion; }

private:
    Time m_position;
    long long m_startFrame = 0;
    long long m_endFrame = 0;
};

//==============================================================================
class AudioClip : public KPSPersistObject
{
public:
    using FileReader = ResamplingFileReader::FileReader;

    // Tries of the clip lock on the audio thread before a span is given up.
    static constexpr int kLockTries = 5;

    // A new clip: no regions, no reader, earliest, last and length 0 samples.
    explicit AudioClip(IEngine* engine);
    // Copies the engine, the file name, the regions, earliest, last and the
    // deletion mark; shares the source's file reader and cached peaks (no
    // file is read). The audio folder is not copied: the clip list gives the
    // copy its folder.
    AudioClip(const AudioClip& other);
    AudioClip& operator=(const AudioClip& other);
    ~AudioClip() override;

    // ---- File ------------------------------------------------------------
    std::string GetFileName() const;
    // A bare name (taken as a name inside the audio folder) or a full path.
    void SetFileName(const std::string& name);
    std::string GetAudioFolder() const;
    void SetAudioFolder(const std::string& folder);
    // The same, with the folder as resolved by the clip list: the clip's
    // checks of its file against the folder then need not resolve the
    // folder's path again (a loading idea checks hundreds of clips).
    // `resolved` is used only while it names this folder.
    void SetAudioFolder(const std::string& folder, std::shared_ptr<const ResolvedFolder> resolved);
    // The clip's file: the audio folder joined with a bare file name, or the
    // file name itself when it is a full path. An invalid file when neither
    // gives an absolute path.
    juce::File GetAudioFile() const;
    // The peak cache beside the clip's file (".tdpeaks").
    juce::File GetPeakFile() const;
    // True when the clip's file lies inside its audio folder.
    bool IsFileInsideAudioFolder() const;

    // Binds the file (null unbinds). With a reader: length and channel count
    // come from it and, when `readEnvelope` is set, the peak cache is read
    // or built - but only for a file inside the audio folder; a file
    // elsewhere gets no cache.
    void SetReader(FileReader reader, bool readEnvelope);
    FileReader GetFileReader() const;
    // Drops the reader without touching any file.
    void ReleaseAudioFile();
    // Releases the file, then deletes it and its peak cache when they lie
    // inside the audio folder; a file elsewhere is only released. Failures
    // to delete are logged and otherwise ignored.
    void DeleteAudioFile();

    // Configures the reader for playback at `sampleRate` with reads of up to
    // `maxFrames` frames, so that the audio thread's reads allocate nothing.
    // Message thread.
    void PrepareToPlay(double sampleRate, int maxFrames);

    // The resampling reader playback reads through (inspection only; use it
    // under the clip lock).
    const ResamplingFileReader& GetResamplingReader() const noexcept { return m_reader; }

    // Channels of the open file (0 without one); the file's length in
    // seconds; the file rate (the reader's rate truncated, 1 without one).
    unsigned GetNumChannels() const noexcept { return m_channelCount.load(std::memory_order_relaxed); }
    Time GetLength() const;
    long long GetFileRate() const;
    // The file's length in frames (0 without a reader).
    long long GetFileLengthFrames() const;

    // ---- Regions ---------------------------------------------------------
    Time GetEarliestSample() const;
    Time GetLastSample() const;
    int GetNumRegions() const;
    // The same for a caller that holds the clip lock (TryLockClip): no copy,
    // no lock taken again.
    const Time& GetEarliestSampleLocked() const noexcept { return m_earliest; }
    const Time& GetLastSampleLocked() const noexcept { return m_last; }
    int GetNumRegionsLocked() const noexcept { return static_cast<int>(m_regions.size()); }
    // A copy of region `index`; false for a bad index.
    bool GetRegion(int index, Region& region) const;
    // Appends a region heard from position + start to position + end (start
    // and end are offsets from the position; an unknown end runs to the end
    // of the file, an end beyond the file stops there). Returns its index,
    // or -1 without a file.
    int AddRegion(const Time& position, const Time& start, const Time& end);
    // Removes region `index` (nothing for a bad index), then UpdateRange.
    void RemoveRegion(int index);
    // Recomputes earliest and last from the regions; 0.
    Result UpdateRange();
    // Timeline start and end of a region, in seconds; unknown for a bad index.
    Time GetRegionStartTime(int index) const;
    Time GetRegionEndTime(int index) const;
    // Move one edge of a region inwards (never outwards); nothing for a bad
    // index.
    void SetRegionStartTime(int index, const Time& t);
    void SetRegionEndTime(int index, const Time& t);
    // Removes every region; 0.
    Result ClearAllRegions();
    // Makes room for `count` regions, so that adding up to that many (after
    // clearing) never grows the list.
    void ReserveRegions(int count);
    int GetRegionCapacity() const;

    // Audio thread. Reads the part of region `index` that falls into the
    // span of `frames` timeline samples starting at `position`, at
    // `sampleRate`, into `buffer` (given the file's channel count, keeping
    // its length; storage is reused when it is large enough), fading the
    // first and last `fadeFrames` samples of the region. `offset` becomes
    // the index in the buffer of the first frame read, or -1 when the region
    // delivers nothing for this span (clip lock busy, no file, region not
    // meeting the span); `framesRead` (optional) the number of frames read.
    // Frames past the buffer's length are never written. A bad index gives
    // OutOfRange (logged later, off the audio thread).
    //
    // `fromMemory` (the live audio thread): the file's frames come only from
    // what the read-ahead reader holds; when they are not all there yet the
    // region delivers nothing (offset -1), the read is counted
    // (GetMissedReads) and Unavailable is returned - nothing waits for the
    // disk. Otherwise (bounces, offline renders) the file is read directly.
    Result ReadRegion(int index, const Time& position, long long frames, juce::AudioBuffer<float>& buffer,
                      int& offset, int sampleRate, int fadeFrames, int* framesRead = nullptr,
                      bool fromMemory = false);
    // The same for a caller that holds the clip lock (TryLockClip).
    Result ReadRegionLocked(int index, const Time& position, long long frames, juce::AudioBuffer<float>& buffer,
                            int& offset, int sampleRate, int fadeFrames, int* framesRead = nullptr,
                            bool fromMemory = false);

    // Audio thread, with the clip lock held, before reading from memory:
    // names to the read-ahead reader the file frames the coming reads need.
    // While playing, the start of the region that starts next after `to`;
    // stopped, also the frame the region under `from` plays there.
    void HintPlayback(long long from, long long to, bool playing) noexcept;
    // The same, for a jump ahead to timeline sample `at` (a loop's start):
    // names the frame the region under `at`, or the next one after it, plays
    // first.
    void HintJumpTo(long long at) noexcept;
    // Reads from memory that found their frames not yet read ahead.
    long long GetMissedReads() const noexcept;
    // The reader playback reads through (null without a file).
    std::shared_ptr<ReadAheadReader> GetReadAheadReader() const
    {
        std::lock_guard<std::recursive_mutex> lock(m_clipLock);
        return m_readAhead;
    }

    // Audio thread, with the clip lock held. The indices, ascending, of the
    // regions that may meet the span of `frames` timeline samples from
    // `position` on (at the time manager's rate): every region that meets it
    // is among them, found through an index of the regions ordered by their
    // start, so the cost follows the regions near the span and not all of
    // them. Regions placed in samples or measures (whose times move with the
    // rate or tempo) and spans beyond what sample conversions carry give
    // null with `count` set to the number of regions: every region is a
    // candidate then. The array stays valid until the regions change.
    const int* FindRegionsNear(long long position, long long frames, int& count) noexcept;
    // Brings that index up to date after region edits (off the audio
    // thread, so that the next FindRegionsNear finds it ready).
    void RefreshRegionIndex();

    // ---- Deletion mark ---------------------------------------------------
    void MarkForDeletion(bool marked) noexcept { m_markedForDeletion.store(marked); }
    bool IsMarkedForDeletion() const noexcept { return m_markedForDeletion.load(); }

    // ---- Persistence -----------------------------------------------------
    Result OnPersistBegin(KPSPersistDDX& ddx) override;
    // After loading: resolves the stored bare name inside the audio folder
    // (Refused for a name that is not one), fails with Unavailable when the
    // file is missing, then opens it and its peak cache. Regions reaching
    // beyond the opened file are cut back to it.
    Result OnPersistEnd(KPSPersistDDX& ddx) override;
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;
    Result NeedTOCEntry() override { return Ok; }
    uint16_t GetSchemaNumber() override { return 0; }
    uint32_t GetPersistID() override { return kChunkIdClip; }

    // ---- Access ----------------------------------------------------------
    IEngine* GetEngine() const noexcept { return m_engine; }
    WaveEnvelope& GetEnvelope() noexcept { return *m_envelope; }
    const WaveEnvelope& GetEnvelope() const noexcept { return *m_envelope; }
    // The lock that guards the regions and the reader.
    std::recursive_mutex& GetClipLock() const noexcept { return m_clipLock; }
    // Tries the clip lock up to kLockTries times without waiting.
    bool TryLockClip() const noexcept;

    // Writes the messages that the audio thread raised (a bad region index)
    // to the debug log. Called by the clip's message-thread operations.
    void FlushDeferredLog() const;

    // The last path component of a file name (the whole name when it has
    // no separator).
    static std::string GetLastPathComponent(const std::string& name);

private:
    ITimeManager* GetTimeManager() const noexcept;
    Time ToSeconds(const Time& t) const;
    Time ToSamples(const Time& t) const;
    Time MinTime(const Time& a, const Time& b) const;
    Time MaxTime(const Time& a, const Time& b) const;
    // The audio folder, resolved (a fresh resolution when the list gave none
    // for the current folder).
    std::shared_ptr<const ResolvedFolder> GetResolvedFolder() const;
    double GetFileRateLocked() const;
    Time RegionTimeLocked(int index, bool end) const;
    // Region `index` in samples at the session rate: its position, where it
    // starts to sound and where it stops (what ToSamples gives for its
    // position and for RegionTimeLocked).
    struct RegionSamples
    {
        long long position = 0;
        long long start = 0;
        long long end = 0;
    };
    RegionSamples RegionSamplesLocked(int index);
    void CopyFrom(const AudioClip& other);
    void ClampRegionsToFileLocked();
    // Region order index (see FindRegionsNear).
    void RebuildRegionIndexLocked();
    void InsertIntoRegionIndexLocked(int index);
    void ReserveRegionIndexLocked(size_t count);

    std::vector<Region> m_regions;
    mutable std::recursive_mutex m_clipLock;
    std::unique_ptr<WaveEnvelope> m_envelope;
    ResamplingFileReader m_reader;
    // The file as bound, and the read-ahead reader over it that m_reader
    // reads through.
    FileReader m_fileReader;
    std::shared_ptr<ReadAheadReader> m_readAhead;
    std::atomic<long long> m_missedReads{0};
    IEngine* m_engine = nullptr;
    std::atomic<unsigned> m_channelCount{0};
    std::string m_audioFolder;
    std::shared_ptr<const ResolvedFolder> m_resolvedFolder;
    std::string m_fileName;
    Time m_earliest;
    Time m_last;
    Time m_length;
    std::atomic<bool> m_markedForDeletion{false};
    // True while earliest and last are what UpdateRange gives for the
    // regions and every region's position is in seconds: AddRegion then only
    // widens them by the new region.
    bool m_rangeFromRegions = true;
    // Region indices ordered by start time, with each one's start and end in
    // seconds, and the largest end up to each place in that order. Valid
    // only while every position is in seconds (m_regionIndexValid).
    std::vector<int> m_order;
    std::vector<double> m_orderStart;
    std::vector<double> m_orderEnd;
    std::vector<double> m_orderMaxEnd;
    std::vector<int> m_nearRegions; // FindRegionsNear's answer
    // RegionSamplesLocked's answers by region index, each kept with what it
    // was worked out from (a region whose position is in seconds, its
    // frames, the file's rate and the session's): a region or rate that
    // changed since is worked out again, so nothing needs to clear it.
    struct RegionSamplesEntry
    {
        double position = 0.0;
        long long startFrame = -1;
        long long endFrame = -1;
        double fileRate = 0.0;
        double sessionRate = 0.0;
        RegionSamples samples;
    };
    std::vector<RegionSamplesEntry> m_regionSamples;
    bool m_regionIndexValid = true;
    bool m_regionIndexDirty = false;
    // Raised on the audio thread, logged off it.
    mutable std::atomic<bool> m_badIndexRaised{false};
};
} // namespace td
