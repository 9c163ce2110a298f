/*
 * Keeps an idea's audio clips in one list under a recursive list lock, together with the timeline
 * span they cover (earliest and last). Adding a clip stores a copy; before that, it can first cut
 * back the regions of the listed clips that the new clip's regions cover, as a punch-in does.
 * Trims cut regions at a given time. Any clip left without regions is marked for deletion, and the
 * next save drops it and queues its files for deletion once the document is on disk. The audio
 * thread takes the list lock through TryLockForPlayback and then each clip's own lock.
 */
#include "Engine/AudioClipVector.h"

#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Engine/IEngine.h"
#include "Engine/ITimeManager.h"
#include "Engine/TimeManager.h"

#include <algorithm>
#include <tuple>

namespace td
{
namespace
{
// Rate used for conversions when there is no engine or time manager.
constexpr double kFallbackSampleRate = 44100.0;

// Only a path starting with '/' gives a folder. An empty or relative name gives the invalid file,
// and DeletePendingFilesAfterSave then deletes nothing.
juce::File FolderFile(const std::string& folder)
{
    if (folder.empty() || folder.front() != '/')
        return {};
    return juce::File(juce::String::fromUTF8(folder.c_str()));
}
} // namespace

AudioClipVector::AudioClipVector(IEngine* engine) : m_engine(engine) {}

AudioClipVector::~AudioClipVector() = default;

//==============================================================================
// Time helpers

ITimeManager* AudioClipVector::GetTimeManager() const noexcept
{
    return m_engine != nullptr ? m_engine->GetTimeManager() : nullptr;
}

// Without a time manager, converts at the fallback rate with a default tempo signature.
Time AudioClipVector::ToSeconds(const Time& t) const
{
    if (auto* tm = GetTimeManager())
        return tm->ToSeconds(t);
    return TimeManager::ConvertToSeconds(t, kFallbackSampleRate, TempoSignature());
}

// The fallback compares in seconds but returns the chosen argument unchanged, so its unit is kept.
Time AudioClipVector::MinTime(const Time& a, const Time& b) const
{
    if (auto* tm = GetTimeManager())
        return tm->MinTime(a, b);
    return ToSeconds(a) < ToSeconds(b) ? a : b;
}

Time AudioClipVector::MaxTime(const Time& a, const Time& b) const
{
    if (auto* tm = GetTimeManager())
        return tm->MaxTime(a, b);
    return ToSeconds(a) > ToSeconds(b) ? a : b;
}

//==============================================================================
// Access

void AudioClipVector::SetAudioFolder(const std::string& folder)
{
    // Resolved once for every clip of the list.
    auto resolved = std::make_shared<const ResolvedFolder>(FolderFile(folder));
    // The folder is resolved before the lock is taken, and every clip shares the one resolution.
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    m_audioFolder = folder;
    m_resolvedFolder = resolved;
    for (auto& clip : m_clips)
        clip->SetAudioFolder(folder, resolved);
}

std::string AudioClipVector::GetAudioFolder() const
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    return m_audioFolder;
}

Time AudioClipVector::GetEarliestTime() const
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    return m_earliest;
}

Time AudioClipVector::GetLastTime() const
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    return m_last;
}

// Truncates toward zero. For example, 1.5 s at 44100 Hz gives 66150.
long long AudioClipVector::GetEarliestSample() const
{
    const Time t = GetEarliestTime();
    if (auto* tm = GetTimeManager())
        return tm->ToSamples(t).GetTruncated();
    return TimeManager::ConvertToSamples(t, kFallbackSampleRate, TempoSignature()).GetTruncated();
}

long long AudioClipVector::GetLastSample() const
{
    const Time t = GetLastTime();
    if (auto* tm = GetTimeManager())
        return tm->ToSamples(t).GetTruncated();
    return TimeManager::ConvertToSamples(t, kFallbackSampleRate, TempoSignature()).GetTruncated();
}

int AudioClipVector::GetNumClips() const
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    return static_cast<int>(m_clips.size());
}

AudioClip* AudioClipVector::GetClip(unsigned index) const
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    if (index >= m_clips.size())
        return nullptr;
    return m_clips[index].get();
}

// Clips marked for deletion count as gone, and an empty list is also empty, since all_of is true
// for no elements.
bool AudioClipVector::IsEmpty() const
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    return std::all_of(m_clips.begin(), m_clips.end(),
                       [](const std::unique_ptr<AudioClip>& c) { return c->IsMarkedForDeletion(); });
}

// Never blocks: it tries up to kLockTries times. UnlockAfterPlayback must follow only a true
// result.
bool AudioClipVector::TryLockForPlayback() const noexcept
{
    for (int i = 0; i < kLockTries; ++i)
        if (m_listLock.try_lock())
            return true;
    return false;
}

void AudioClipVector::UnlockAfterPlayback() const noexcept
{
    m_listLock.unlock();
}

// The region index is rebuilt here, off the audio thread. The reader is configured only once a
// playback rate above 0 is known.
void AudioClipVector::PrepareClip(AudioClip& clip) const
{
    clip.RefreshRegionIndex();
    if (m_playbackRate > 0.0)
        clip.PrepareToPlay(m_playbackRate, m_playbackFrames);
}

// A negative frame count is stored as 0.
void AudioClipVector::SetPlaybackFormat(double sampleRate, int maxFrames)
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    m_playbackRate = sampleRate;
    m_playbackFrames = std::max(0, maxFrames);
    for (auto& clip : m_clips)
        PrepareClip(*clip);
}

//==============================================================================
// Adding clips and punch-in

void AudioClipVector::ResolveOverlaps(const Time& newStart, const Time& newEnd)
{
    // Raw values of the new region's edges. They are compared with GetRegionStartTime and
    // GetRegionEndTime, which give seconds.
    const double e = newStart.GetValue();
    const double c = newEnd.GetValue();
    for (auto& clipPtr : m_clips)
    {
        AudioClip& q = *clipPtr;
        std::lock_guard<std::recursive_mutex> clipLock(q.GetClipLock());
        std::vector<std::tuple<Time, Time, Time>> tails; // position, tail start, tail end
        int h = 0;
        while (h < q.GetNumRegions())
        {
            const Time bTime = q.GetRegionStartTime(h);
            const Time tTime = q.GetRegionEndTime(h);
            const double b = bTime.GetValue();
            const double t = tTime.GetValue();
            // The old region meets the new one. For a new span of 2–5 s and an old one of 1–3 s: 2
            // <= 3 and 5 > 1 hold, the old region does not start under the new one but ends under
            // it, so its end moves to 2.
            if (e <= t && c > b)
            {
                const bool startsUnder = b >= e;
                const bool endsUnder = t <= c;
                if (startsUnder && endsUnder)
                {
                    // Wholly under the new region.
                    q.RemoveRegion(h);
                    // Not advancing h is deliberate: the removal shifts the next region into index
                    // h.
                    continue;
                }
                if (startsUnder)
                {
                    q.SetRegionStartTime(h, newEnd);
                }
                else if (endsUnder)
                {
                    q.SetRegionEndTime(h, newStart);
                }
                else
                {
                    // The new region lies inside the old one: the old one
                    // stops at the new start and a tail carries on after it.
                    Region r;
                    q.GetRegion(h, r);
                    q.SetRegionEndTime(h, newStart);
                    // Tails are added after the loop so that it never visits them. For an old
                    // region of 0–10 s and a new one of 4–6 s, the old region stops at 4 and a
                    // tail plays 6–10. The tail keeps the old position, so it plays the same file
                    // frames.
                    tails.emplace_back(r.GetPosition(), newEnd, tTime);
                }
            }
            ++h;
        }
        for (const auto& [position, tailStart, tailEnd] : tails)
        {
            // AddRegion takes offsets from the position. With the position at 1 s and a tail of
            // 6–10 s, the offsets are 5 and 9.
            const double p = ToSeconds(position).GetValue();
            q.AddRegion(position, Time::Seconds(tailStart.GetValue() - p), Time::Seconds(tailEnd.GetValue() - p));
        }
        // A clip whose regions are all covered stays in the list until the next save removes it.
        if (q.GetNumRegions() == 0)
            q.MarkForDeletion(true);
        q.RefreshRegionIndex();
    }
}

// The new clip is not in the list yet, so its own regions are never cut. The range is widened from
// the clip as passed.
int AudioClipVector::AddAudioClip(AudioClip& clip, bool resolveOverlaps)
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    m_last = MaxTime(m_last, clip.GetLastSample());
    m_earliest = MinTime(m_earliest, clip.GetEarliestSample());

    if (resolveOverlaps)
    {
        const int regions = clip.GetNumRegions();
        for (int i = 0; i < regions; ++i)
            ResolveOverlaps(clip.GetRegionStartTime(i), clip.GetRegionEndTime(i));
    }

    // The list keeps a copy. The copy constructor leaves out the folder, so the copy gets the
    // list's folder, and none when the list has no folder.
    auto copy = std::make_unique<AudioClip>(clip);
    if (!m_audioFolder.empty())
        copy->SetAudioFolder(m_audioFolder, m_resolvedFolder);
    PrepareClip(*copy);
    m_clips.push_back(std::move(copy));
    return static_cast<int>(m_clips.size()) - 1;
}

// Recomputes the range from scratch and skips clips without regions. With no such clips, both ends
// keep their default Time.
void AudioClipVector::RefreshSampleRange()
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    Time last;
    Time earliest;
    for (auto& clip : m_clips)
    {
        if (clip->GetNumRegions() < 1)
            continue;
        last = MaxTime(last, clip->GetLastSample());
        earliest = MinTime(earliest, clip->GetEarliestSample());
    }
    m_last = last;
    m_earliest = earliest;
}

//==============================================================================
// Trims

Result AudioClipVector::TrimClipStart(const Time& t)
{
    // Refuses with NotFound without a time manager, because every region edge is compared in
    // seconds.
    ITimeManager* tm = GetTimeManager();
    if (tm == nullptr)
        return NotFound;
    const double limit = tm->ToSeconds(t).GetValue();
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    for (auto& clipPtr : m_clips)
    {
        AudioClip& q = *clipPtr;
        std::lock_guard<std::recursive_mutex> clipLock(q.GetClipLock());
        int i = 0;
        // At index i, every region ending at or before the limit is removed, because removal
        // shifts the next one in. Then a survivor that starts before the limit starts at t. With a
        // limit of 5 s: 2–4 is removed, 3–7 becomes 5–7, and 6–9 is untouched. The guards let the
        // body run safely on a clip with no regions.
        do
        {
            while (i < q.GetNumRegions() && tm->ToSeconds(q.GetRegionEndTime(i)).GetValue() <= limit)
                q.RemoveRegion(i);
            if (i < q.GetNumRegions() && tm->ToSeconds(q.GetRegionStartTime(i)).GetValue() < limit)
                q.SetRegionStartTime(i, t);
            ++i;
        } while (i < q.GetNumRegions());
        if (q.GetNumRegions() == 0)
            q.MarkForDeletion(true);
        q.RefreshRegionIndex();
    }
    return Ok;
}

// Mirrors TrimClipStart. With a limit of 5 s: 6–9 is removed, 3–7 becomes 3–5, and 1–4 is kept.
Result AudioClipVector::TrimClipEnd(const Time& t)
{
    ITimeManager* tm = GetTimeManager();
    if (tm == nullptr)
        return NotFound;
    const double limit = tm->ToSeconds(t).GetValue();
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    for (auto& clipPtr : m_clips)
    {
        AudioClip& q = *clipPtr;
        std::lock_guard<std::recursive_mutex> clipLock(q.GetClipLock());
        int i = 0;
        do
        {
            while (i < q.GetNumRegions() && tm->ToSeconds(q.GetRegionStartTime(i)).GetValue() >= limit)
                q.RemoveRegion(i);
            if (i < q.GetNumRegions() && tm->ToSeconds(q.GetRegionEndTime(i)).GetValue() > limit)
                q.SetRegionEndTime(i, t);
            ++i;
        } while (i < q.GetNumRegions());
        if (q.GetNumRegions() == 0)
            q.MarkForDeletion(true);
        q.RefreshRegionIndex();
    }
    return Ok;
}

//==============================================================================
// Files of removed clips

void AudioClipVector::AddPendingFile(const juce::File& file)
{
    // Ignores the invalid file and files already queued. OnPersistBegin calls it under the list
    // lock.
    if (file == juce::File())
        return;
    if (std::find(m_pendingDeletion.begin(), m_pendingDeletion.end(), file) == m_pendingDeletion.end())
        m_pendingDeletion.push_back(file);
}

std::vector<juce::File> AudioClipVector::GetFilesPendingDeletion() const
{
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    return m_pendingDeletion;
}

// The queue is swapped out under the lock and the files are deleted after it is released. A file
// skipped below is not queued again. Returns the number of files actually deleted.
int AudioClipVector::DeletePendingFilesAfterSave()
{
    std::vector<juce::File> pending;
    std::vector<juce::File> inUse;
    juce::File folder;
    {
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        pending.swap(m_pendingDeletion);
        // Most saves remove no clip: then there is nothing to compare with
        // the files the list still uses.
        if (pending.empty())
            return 0;
        folder = FolderFile(m_audioFolder);
        for (auto& clip : m_clips)
        {
            inUse.push_back(clip->GetAudioFile());
            inUse.push_back(clip->GetPeakFile());
        }
    }

    int deleted = 0;
    for (const auto& file : pending)
    {
        // Compared against each listed clip's file and peak cache, as gathered under the lock.
        if (std::find(inUse.begin(), inUse.end(), file) != inUse.end())
            continue; // a clip of the list plays it again
        // Without an absolute folder, nothing is deleted.
        if (folder == juce::File() || !IsInsideFolder(folder, file))
        {
            TD_DBG("AudioClipVector::DeletePendingFilesAfterSave left a file outside the audio folder: "
                   << file.getFullPathName());
            continue;
        }
        // A file that is already gone is not counted.
        if (!file.existsAsFile())
            continue;
        if (file.deleteFile())
            ++deleted;
        else
            TD_DBG("AudioClipVector::DeletePendingFilesAfterSave could not delete " << file.getFullPathName());
    }
    return deleted;
}

//==============================================================================
// Persistence

Result AudioClipVector::OnPersistBegin(KPSPersistDDX& ddx)
{
    // Only saving removes clips. Loading leaves the list to Persist.
    if (!ddx.IsStoring())
        return Ok;

    std::vector<std::unique_ptr<AudioClip>> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        // stable_partition keeps the surviving clips in their order, so their indices keep the
        // same relative order.
        auto keep = std::stable_partition(m_clips.begin(), m_clips.end(),
                                          [](const std::unique_ptr<AudioClip>& c) { return !c->IsMarkedForDeletion(); });
        std::move(keep, m_clips.end(), std::back_inserter(removed));
        m_clips.erase(keep, m_clips.end());

        for (auto& clip : removed)
        {
            // The files stay until the document that no longer refers to them
            // is safely on disk; a file outside the audio folder is never
            // deleted at all.
            if (clip->IsFileInsideAudioFolder())
            {
                AddPendingFile(clip->GetAudioFile());
                AddPendingFile(clip->GetPeakFile());
            }
            else
            {
                TD_DBG("AudioClipVector::OnPersistBegin released a clip outside the audio folder: "
                       << clip->GetFileName());
            }
        }
    }
    // The readers are released after the list lock is dropped. The clips themselves are destroyed
    // when `removed` goes out of scope.
    for (auto& clip : removed)
        clip->ReleaseAudioFile();
    return Ok;
}

Result AudioClipVector::OnPersistEnd(KPSPersistDDX& ddx)
{
    // After loading, widens the range kept so far by each loaded clip, without resetting it first.
    if (ddx.IsStoring())
        return Ok;
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    for (auto& clip : m_clips)
    {
        m_last = MaxTime(m_last, clip->GetLastSample());
        m_earliest = MinTime(m_earliest, clip->GetEarliestSample());
    }
    return Ok;
}

Result AudioClipVector::Persist(uint16_t schema, KPSPersistDDX& ddx)
{
    // Schema 0 is the only one read or written.
    if (schema != 0)
        return Failed;

    if (ddx.IsStoring())
    {
        // Clips keep their addresses while they are in the list, and only
        // saving and loading remove them, so a snapshot taken under the lock
        // can be written without holding it.
        std::vector<AudioClip*> clips;
        {
            std::lock_guard<std::recursive_mutex> lock(m_listLock);
            for (auto& clip : m_clips)
                clips.push_back(clip.get());
        }
        // Written as a clip count followed by each clip as a nested chunk.
        uint32_t count = static_cast<uint32_t>(clips.size());
        TD_PERSIST_XFER(ddx.Xfer(&count));
        for (auto* clip : clips)
            TD_PERSIST_XFER(ddx.Xfer(clip));
        return Ok;
    }

    std::string folder;
    {
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        // The old clips and the pending queue are dropped before reading.
        m_clips.clear();
        // The loaded document may refer to these files again.
        m_pendingDeletion.clear();
        folder = m_audioFolder;
    }
    // The folder as it is now, resolved once for all the clips loaded.
    auto resolved = std::make_shared<const ResolvedFolder>(FolderFile(folder));
    {
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        // The resolution is kept only if no SetAudioFolder changed the folder while it was being
        // resolved.
        if (m_audioFolder == folder)
            m_resolvedFolder = resolved;
    }
    uint32_t count = 0;
    TD_PERSIST_XFER(ddx.Xfer(&count));
    // CheckCount receives the count and kChunkHeaderBytes before any clip is created.
    TD_PERSIST_XFER(ddx.CheckCount(count, kChunkHeaderBytes));
    for (uint32_t i = 0; i < count; ++i)
    {
        // The folder is set before the clip is read, so the clip's OnPersistEnd resolves its
        // stored name inside that folder. A clip that fails to load returns at once and is not
        // listed, while the clips loaded before it stay in the list.
        auto clip = std::make_unique<AudioClip>(m_engine);
        clip->SetAudioFolder(folder, resolved);
        TD_PERSIST_XFER(ddx.Xfer(clip.get()));
        std::lock_guard<std::recursive_mutex> lock(m_listLock);
        PrepareClip(*clip);
        m_clips.push_back(std::move(clip));
    }
    return Ok;
}
} // namespace td
