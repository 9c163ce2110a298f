#pragma once

// A track's audio: the ordered list of its clips, its audio folder and the
// time range the clips cover. New takes and imported files are appended; when
// one lands on older audio of the same track, the older clips' regions are
// cut back, split or removed so that the new clip is heard there (punch-in).
// Trims shorten or remove regions at the track's start or end. A clip left
// without regions is only marked; it leaves the list at the next save.
//
// Deleting files: the files of a marked clip must outlive every document on
// disk that still refers to them. Saving the list drops the marked clips from
// what is written and moves their files to a pending list; the document
// deletes them (DeletePendingFilesAfterSave) only once the new document has
// been written and committed. Loading the list forgets the pending files (the
// loaded document may refer to them again).
//
// Threads: the list is edited on the message thread (or the thread that
// saves or loads it) and walked by the clip player on the audio thread. A
// list lock guards the clip pointers and the range: the editing side takes
// it, the audio thread only tries it (TryLockForPlayback) and plays silence
// for that buffer when it is busy. Clips keep their addresses for as long as
// they are in the list.

#include "Core/Result.h"
#include "Engine/AudioClip.h"
#include "Engine/TimeValues.h"
#include "Persist/KPSPersist.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace td
{
class IEngine;
class ITimeManager;

class AudioClipVector : public KPSPersistObject
{
public:
    // Tries of the list lock on the audio thread before a buffer is given up.
    static constexpr int kLockTries = 5;

    explicit AudioClipVector(IEngine* engine);
    ~AudioClipVector() override;

    AudioClipVector(const AudioClipVector&) = delete;
    AudioClipVector& operator=(const AudioClipVector&) = delete;

    IEngine* GetEngine() const noexcept { return m_engine; }

    // Stores the folder and gives it to every clip.
    void SetAudioFolder(const std::string& folder);
    std::string GetAudioFolder() const;

    // earliest and last in samples (the time manager's ToSamples, truncated).
    long long GetEarliestSample() const;
    long long GetLastSample() const;
    Time GetEarliestTime() const;
    Time GetLastTime() const;

    // Clips, marked ones included.
    int GetNumClips() const;
    // The clip at that index; null when the index is not below the count.
    AudioClip* GetClip(unsigned index) const;
    // True for an empty list and when every clip is marked for deletion.
    bool IsEmpty() const;

    // Appends a copy of `clip` (which gets the list's folder and playback
    // preparation), first cutting older audio under each of its regions when
    // `resolveOverlaps` is set. Returns the new clip's index.
    int AddAudioClip(AudioClip& clip, bool resolveOverlaps);

    // Recomputes earliest and last from the clips that have regions.
    void RefreshSampleRange();

    // Remove everything before, respectively after, `t`; clips left without
    // regions are marked. NotFound without a time manager, else Ok.
    Result TrimClipStart(const Time& t);
    Result TrimClipEnd(const Time& t);

    // Prepares every clip (and every clip appended or loaded later) for
    // playback at `sampleRate` with reads of up to `maxFrames` frames, so
    // that the audio thread's reads allocate nothing. Message thread.
    void SetPlaybackFormat(double sampleRate, int maxFrames);

    // ---- Deleting the files of removed clips -------------------------------
    // Files (audio and peak caches) of clips that the last save left out.
    // They are still referred to by the document on disk until the new one
    // has been committed.
    std::vector<juce::File> GetFilesPendingDeletion() const;
    // After the document that no longer refers to them has been written and
    // committed: deletes the pending files that lie inside the audio folder
    // and that no clip of the list still uses, then empties the pending list.
    // Returns the number of files deleted; failures are logged and skipped.
    int DeletePendingFilesAfterSave();

    // ---- Audio thread -------------------------------------------------------
    // Tries the list lock up to kLockTries times without waiting. While it is
    // held, the accessors above do not block on this thread.
    bool TryLockForPlayback() const noexcept;
    void UnlockAfterPlayback() const noexcept;
    // While that lock is held: the list as it stands, without taking the
    // lock again or copying.
    int GetNumClipsLocked() const noexcept { return static_cast<int>(m_clips.size()); }
    AudioClip* GetClipLocked(unsigned index) const noexcept
    {
        return index < m_clips.size() ? m_clips[index].get() : nullptr;
    }
    const Time& GetLastTimeLocked() const noexcept { return m_last; }

    // ---- Persistence ----------------------------------------------------------
    // Storing: the marked clips leave the list (their readers released, their
    // files pending deletion) so they are not written.
    Result OnPersistBegin(KPSPersistDDX& ddx) override;
    // Loading: widens earliest and last over the loaded clips.
    Result OnPersistEnd(KPSPersistDDX& ddx) override;
    Result Persist(uint16_t schema, KPSPersistDDX& ddx) override;
    Result NeedTOCEntry() override { return Ok; }
    uint16_t GetSchemaNumber() override { return 0; }
    uint32_t GetPersistID() override { return kChunkIdClipVector; }

private:
    ITimeManager* GetTimeManager() const noexcept;
    Time ToSeconds(const Time& t) const;
    Time MinTime(const Time& a, const Time& b) const;
    Time MaxTime(const Time& a, const Time& b) const;
    void ResolveOverlaps(const Time& newStart, const Time& newEnd);
    void PrepareClip(AudioClip& clip) const;
    void AddPendingFile(const juce::File& file);

    std::vector<std::unique_ptr<AudioClip>> m_clips;
    IEngine* m_engine;
    std::string m_audioFolder;
    std::shared_ptr<const ResolvedFolder> m_resolvedFolder; // the folder, resolved for the clips
    Time m_earliest;
    Time m_last;
    double m_playbackRate = 0.0;
    int m_playbackFrames = 0;
    std::vector<juce::File> m_pendingDeletion;
    mutable std::recursive_mutex m_listLock;
};
} // namespace td
