#include "Engine/AudioClip.h"

#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Engine/IEngine.h"
#include "Engine/ITimeManager.h"
#include "Engine/Processor.h"
#include "Engine/TimeManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace td
{
namespace
{
// Frames the reader is prepared for when a file is bound, before the player
// announces its block size.
constexpr int kDefaultPrepareFrames = 4096;

constexpr double kFallbackSampleRate = 44100.0;

bool IsAbsolutePathText(const std::string& path)
{
    return !path.empty() && path.front() == '/';
}

// The folder as a file, or an invalid file when it is not an absolute path
// (juce::File must never be given a relative path).
juce::File FolderFile(const std::string& folder)
{
    if (!IsAbsolutePathText(folder))
        return {};
    return juce::File(juce::String::fromUTF8(folder.c_str()));
}

bool IsKnownFiniteTime(const Time& t)
{
    switch (t.GetFormat())
    {
        case Time::TimeFormat::Samples:
        case Time::TimeFormat::Seconds:
            return std::isfinite(t.GetValue());
        case Time::TimeFormat::MBT:
            return true;
        case Time::TimeFormat::Unknown:
        default:
            return false;
    }
}
} // namespace

//==============================================================================
// Region

Region::Region(const Time& position, long long startFrame, long long endFrame)
    : m_position(position), m_startFrame(startFrame), m_endFrame(endFrame)
{
}

Region::Region(const Region& other)
    : KPSPersistObject(other),
      m_position(other.m_position),
      m_startFrame(other.m_startFrame),
      m_endFrame(other.m_endFrame)
{
}

Region& Region::operator=(const Region& other)
{
    if (this != &other)
    {
        KPSPersistObject::operator=(other);
        m_position = other.m_position;
        m_startFrame = other.m_startFrame;
        m_endFrame = other.m_endFrame;
    }
    return *this;
}

Result Region::Persist(uint16_t schema, KPSPersistDDX& ddx)
{
    if (schema != 0)
        return Failed;

    TD_PERSIST_XFER(ddx.Xfer(&m_position));
    long long start = m_startFrame;
    long long end = m_endFrame;
    TD_PERSIST_XFER(ddx.Xfer(&start));
    TD_PERSIST_XFER(ddx.Xfer(&end));
    if (ddx.IsLoading())
    {
        // A region from a document is checked before anything uses it: a
        // damaged or hostile file must not produce negative or inverted spans.
        if (!IsKnownFiniteTime(m_position) || start < 0 || end < start)
        {
            TD_DBG("Region::Persist refused region " << start << " to " << end);
            TD_PERSIST_XFER(Failed);
        }
        m_startFrame = start;
        m_endFrame = end;
    }
    return Ok;
}

//==============================================================================
// AudioClip: construction and copying

AudioClip::AudioClip(IEngine* engine)
    : m_envelope(std::make_unique<WaveEnvelope>()), m_engine(engine)
{
}

AudioClip::AudioClip(const AudioClip& other)
    : KPSPersistObject(other), m_envelope(std::make_unique<WaveEnvelope>()), m_engine(other.m_engine)
{
    CopyFrom(other);
}

AudioClip& AudioClip::operator=(const AudioClip& other)
{
    if (this != &other)
    {
        KPSPersistObject::operator=(other);
        m_envelope->reset();
        m_engine = other.m_engine;
        CopyFrom(other);
    }
    return *this;
}

AudioClip::~AudioClip()
{
    FlushDeferredLog();
}

void AudioClip::CopyFrom(const AudioClip& other)
{
    std::vector<Region> regions;
    std::string fileName;
    Time earliest;
    Time last;
    FileReader reader;
    {
        std::lock_guard<std::recursive_mutex> lock(other.m_clipLock);
        regions = other.m_regions;
        fileName = other.m_fileName;
        earliest = other.m_earliest;
        last = other.m_last;
        reader = other.m_fileReader;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_clipLock);
        m_regions = std::move(regions);
        m_regionIndexDirty = true;
        ReserveRegionIndexLocked(m_regions.capacity());
        m_fileName = std::move(fileName);
        m_earliest = earliest;
        m_last = last;
        m_length = Time::Unknown();
        m_audioFolder.clear();
    }
    m_markedForDeletion.store(other.m_markedForDeletion.load());
    m_envelope->ShareCachedEnvelope(*other.m_envelope);
    SetReader(std::move(reader), false);
}

//==============================================================================
// Time helpers

ITimeManager* AudioClip::GetTimeManager() const noexcept
{
    return m_engine != nullptr ? m_engine->GetTimeManager() : nullptr;
}

Time AudioClip::ToSeconds(const Time& t) const
{
    if (auto* tm = GetTimeManager())
        return tm->ToSeconds(t);
    return TimeManager::ConvertToSeconds(t, kFallbackSampleRate, TempoSignature());
}

Time AudioClip::ToSamples(const Time& t) const
{
    if (auto* tm = GetTimeManager())
        return tm->ToSamples(t);
    return TimeManager::ConvertToSamples(t, kFallbackSampleRate, TempoSignature());
}

Time AudioClip::MinTime(const Time& a, const Time& b) const
{
    if (auto* tm = GetTimeManager())
        return tm->MinTime(a, b);
    return ToSeconds(a) < ToSeconds(b) ? a : b;
}

Time AudioClip::MaxTime(const Time& a, const Time& b) const
{
    if (auto* tm = GetTimeManager())
        return tm->MaxTime(a, b);
    return ToSeconds(a) > ToSeconds(b) ? a : b;
}

//==============================================================================
// File

std::string AudioClip::GetLastPathComponent(const std::string& name)
{
    const auto slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string AudioClip::GetFileName() const
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    return m_fileName;
}

void AudioClip::SetFileName(const std::string& name)
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    m_fileName = name;
}

std::string AudioClip::GetAudioFolder() const
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    return m_audioFolder;
}

void AudioClip::SetAudioFolder(const std::string& folder)
{
    SetAudioFolder(folder, nullptr);
}

void AudioClip::SetAudioFolder(const std::string& folder, std::shared_ptr<const ResolvedFolder> resolved)
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    m_audioFolder = folder;
    m_resolvedFolder = std::move(resolved);
}

std::shared_ptr<const ResolvedFolder> AudioClip::GetResolvedFolder() const
{
    std::string folder;
    {
        std::lock_guard<std::recursive_mutex> lock(m_clipLock);
        if (m_resolvedFolder != nullptr && m_resolvedFolder->GetFolder() == FolderFile(m_audioFolder)
            && FolderFile(m_audioFolder) != juce::File())
            return m_resolvedFolder;
        folder = m_audioFolder;
    }
    return std::make_shared<const ResolvedFolder>(FolderFile(folder));
}

juce::File AudioClip::GetAudioFile() const
{
    std::string name;
    {
        std::lock_guard<std::recursive_mutex> lock(m_clipLock);
        name = m_fileName;
    }
    if (IsAbsolutePathText(name))
        return juce::File(juce::String::fromUTF8(name.c_str()));
    juce::File file;
    if (GetResolvedFolder()->ResolveChild(juce::String::fromUTF8(name.c_str()), file) != Ok)
        return {};
    return file;
}

juce::File AudioClip::GetPeakFile() const
{
    const juce::File audio = GetAudioFile();
    if (audio == juce::File())
        return {};
    return WaveEnvelope::GetPeakFileFor(audio);
}

bool AudioClip::IsFileInsideAudioFolder() const
{
    const auto folder = GetResolvedFolder();
    const juce::File audio = GetAudioFile();
    if (folder->GetFolder() == juce::File() || audio == juce::File())
        return false;
    return folder->Contains(audio);
}

void AudioClip::SetReader(FileReader reader, bool readEnvelope)
{
    // Playback reads the file through a read-ahead reader. The one replaced
    // goes after the clip lock is released (it waits for a load in progress).
    std::shared_ptr<ReadAheadReader> readAhead;
    if (reader != nullptr && reader->numChannels > 0)
        readAhead = std::make_shared<ReadAheadReader>(reader);
    std::shared_ptr<ReadAheadReader> replaced;
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    replaced = std::move(m_readAhead);
    m_readAhead = readAhead;
    m_fileReader = reader;
    m_reader.SetReader(readAhead != nullptr ? FileReader(readAhead) : reader);
    // The file's rate places the regions: the range is walked afresh when
    // the next region comes.
    m_rangeFromRegions = false;
    m_regionIndexDirty = true;
    if (reader == nullptr)
    {
        m_envelope->ClearCachedEnvelope();
        return;
    }

    const double rate = reader->sampleRate;
    m_length = rate > 0.0 ? Time::Seconds(static_cast<double>(reader->lengthInSamples) / rate) : Time::Seconds(0.0);
    m_channelCount.store(reader->numChannels, std::memory_order_relaxed);

    if (m_engine != nullptr)
        PrepareToPlay(m_engine->GetStreamSampleRate(), kDefaultPrepareFrames);

    if (!readEnvelope)
        return;
    // The peak cache is written beside the file: only files of this idea's
    // audio folder get one.
    if (IsFileInsideAudioFolder())
    {
        m_envelope->ReadEnvelopeForAudioFile(reader.get(), GetAudioFile());
    }
    else
    {
        TD_DBG("AudioClip::SetReader no peak cache for a file outside the audio folder: "
               << GetAudioFile().getFullPathName());
        m_envelope->ClearCachedEnvelope();
        m_envelope->SetSampleRate(rate);
    }
}

AudioClip::FileReader AudioClip::GetFileReader() const
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    return m_fileReader;
}

void AudioClip::ReleaseAudioFile()
{
    SetReader(nullptr, true);
}

void AudioClip::DeleteAudioFile()
{
    ReleaseAudioFile();
    const juce::File audio = GetAudioFile();
    if (!IsFileInsideAudioFolder())
    {
        TD_DBG("AudioClip::DeleteAudioFile released, not deleted (outside the audio folder): "
               << audio.getFullPathName());
        return;
    }
    const juce::File peaks = WaveEnvelope::GetPeakFileFor(audio);
    if (audio.existsAsFile() && !audio.deleteFile())
        TD_DBG("AudioClip::DeleteAudioFile could not delete " << audio.getFullPathName());
    if (peaks.existsAsFile() && !peaks.deleteFile())
        TD_DBG("AudioClip::DeleteAudioFile could not delete " << peaks.getFullPathName());
}

void AudioClip::PrepareToPlay(double sampleRate, int maxFrames)
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    const int channels = static_cast<int>(m_channelCount.load(std::memory_order_relaxed));
    if (m_fileReader == nullptr || channels < 1 || !(sampleRate > 0.0))
        return;
    m_reader.SetSampleRate(sampleRate, channels);
    m_reader.Reserve(std::max(0, maxFrames));
}

Time AudioClip::GetLength() const
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    return m_length;
}

double AudioClip::GetFileRateLocked() const
{
    const auto& reader = m_fileReader;
    if (reader == nullptr)
        return 1.0;
    // The rate truncated to a whole number; a reader without a usable rate
    // counts as 1 so that no region time divides by zero.
    const double rate = std::trunc(reader->sampleRate);
    return rate >= 1.0 ? rate : 1.0;
}

long long AudioClip::GetFileRate() const
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    return static_cast<long long>(GetFileRateLocked());
}

long long AudioClip::GetFileLengthFrames() const
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    const auto& reader = m_fileReader;
    return reader != nullptr ? static_cast<long long>(reader->lengthInSamples) : 0;
}

//==============================================================================
// Regions

Time AudioClip::GetEarliestSample() const
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    return m_earliest;
}

Time AudioClip::GetLastSample() const
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    return m_last;
}

int AudioClip::GetNumRegions() const
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    return static_cast<int>(m_regions.size());
}

bool AudioClip::GetRegion(int index, Region& region) const
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    if (index < 0 || index >= static_cast<int>(m_regions.size()))
        return false;
    region = m_regions[static_cast<size_t>(index)];
    return true;
}

int AudioClip::AddRegion(const Time& position, const Time& start, const Time& end)
{
    FlushDeferredLog();
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    const auto& reader = m_fileReader;
    if (reader == nullptr)
        return -1;

    const double rate = GetFileRateLocked();
    const long long length = static_cast<long long>(reader->lengthInSamples);
    const Time pos = ToSeconds(position);
    long long startFrame = static_cast<long long>(ToSeconds(start).GetValue() * rate + 0.5);
    long long endFrame = length;
    if (!end.IsUnknown())
        endFrame = std::min(static_cast<long long>(ToSeconds(end).GetValue() * rate + 0.5), length);
    // Keep 0 <= start <= end: the file has no frames before 0, and a region
    // never runs backwards.
    endFrame = std::max<long long>(endFrame, 0);
    startFrame = std::clamp<long long>(startFrame, 0, endFrame);

    m_regions.emplace_back(pos, startFrame, endFrame);
    const int added = static_cast<int>(m_regions.size()) - 1;
    if (m_rangeFromRegions && added > 0 && pos.GetFormat() == Time::TimeFormat::Seconds)
    {
        // Earliest and last already span the other regions (whose times
        // cannot have moved: their positions are in seconds and the file is
        // the same), so only the new region can widen them. A clip built
        // region by region then costs one step per region, not a walk over
        // all of them each time.
        m_earliest = MinTime(m_earliest, RegionTimeLocked(added, false));
        m_last = MaxTime(m_last, RegionTimeLocked(added, true));
    }
    else
    {
        UpdateRange();
    }
    ReserveRegionIndexLocked(m_regions.capacity());
    InsertIntoRegionIndexLocked(added);
    return added;
}

void AudioClip::RemoveRegion(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    if (index < 0 || index >= static_cast<int>(m_regions.size()))
        return;
    m_regions.erase(m_regions.begin() + index);
    m_regionIndexDirty = true;
    UpdateRange();
}

Result AudioClip::UpdateRange()
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    if (m_regions.empty())
    {
        m_earliest = Time();
        m_last = Time();
        m_rangeFromRegions = true;
        return Ok;
    }
    Time earliest = RegionTimeLocked(0, false);
    Time last = RegionTimeLocked(0, true);
    bool allInSeconds = m_regions[0].GetPosition().GetFormat() == Time::TimeFormat::Seconds;
    for (int i = 1; i < static_cast<int>(m_regions.size()); ++i)
    {
        earliest = MinTime(earliest, RegionTimeLocked(i, false));
        last = MaxTime(last, RegionTimeLocked(i, true));
        allInSeconds = allInSeconds && m_regions[static_cast<size_t>(i)].GetPosition().GetFormat() == Time::TimeFormat::Seconds;
    }
    m_earliest = earliest;
    m_last = last;
    // Positions in samples or measures move with the rate and the tempo:
    // then only a full walk gives the range.
    m_rangeFromRegions = allInSeconds;
    return Ok;
}

Time AudioClip::RegionTimeLocked(int index, bool end) const
{
    const Region& r = m_regions[static_cast<size_t>(index)];
    const double rate = GetFileRateLocked();
    const double offset = static_cast<double>(end ? r.GetEndFrame() : r.GetStartFrame()) / rate;
    // The position in seconds plus the frame offset in seconds.
    return Time::Seconds(offset + ToSeconds(r.GetPosition()).GetValue());
}

AudioClip::RegionSamples AudioClip::RegionSamplesLocked(int index)
{
    const Region& r = m_regions[static_cast<size_t>(index)];
    auto workOut = [&] {
        RegionSamples made;
        made.position = ToSamples(r.GetPosition()).GetTruncated();
        made.start = ToSamples(RegionTimeLocked(index, false)).GetTruncated();
        made.end = ToSamples(RegionTimeLocked(index, true)).GetTruncated();
        return made;
    };
    // Other positions move with the tempo: worked out each time.
    if (r.GetPosition().GetFormat() != Time::TimeFormat::Seconds)
        return workOut();
    const auto i = static_cast<size_t>(index);
    // Grown only within the room made when the regions changed (no
    // allocation here).
    if (m_regionSamples.size() <= i)
    {
        if (m_regionSamples.capacity() < m_regions.size())
            return workOut();
        m_regionSamples.resize(m_regions.size());
    }
    ITimeManager* tm = GetTimeManager();
    const double sessionRate = tm != nullptr ? tm->GetSessionSampleRate() : kFallbackSampleRate;
    const double fileRate = GetFileRateLocked();
    RegionSamplesEntry& entry = m_regionSamples[i];
    if (entry.position != r.GetPosition().GetValue() || entry.startFrame != r.GetStartFrame()
        || entry.endFrame != r.GetEndFrame() || entry.fileRate != fileRate || entry.sessionRate != sessionRate)
    {
        entry.samples = workOut();
        entry.position = r.GetPosition().GetValue();
        entry.startFrame = r.GetStartFrame();
        entry.endFrame = r.GetEndFrame();
        entry.fileRate = fileRate;
        entry.sessionRate = sessionRate;
    }
    return entry.samples;
}

Time AudioClip::GetRegionStartTime(int index) const
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    if (index < 0 || index >= static_cast<int>(m_regions.size()))
        return Time::Unknown();
    return RegionTimeLocked(index, false);
}

Time AudioClip::GetRegionEndTime(int index) const
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    if (index < 0 || index >= static_cast<int>(m_regions.size()))
        return Time::Unknown();
    return RegionTimeLocked(index, true);
}

void AudioClip::SetRegionStartTime(int index, const Time& t)
{
    FlushDeferredLog();
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    if (index < 0 || index >= static_cast<int>(m_regions.size()))
        return;
    Region& r = m_regions[static_cast<size_t>(index)];
    const double seconds = ToSeconds(t).GetValue() - ToSeconds(r.GetPosition()).GetValue();
    const long long g = static_cast<long long>(seconds * GetFileRateLocked());
    if (g > r.GetEndFrame())
        r.SetStartFrame(r.GetEndFrame());
    else if (g > r.GetStartFrame())
        r.SetStartFrame(g);
    m_regionIndexDirty = true;
    UpdateRange();
}

void AudioClip::SetRegionEndTime(int index, const Time& t)
{
    FlushDeferredLog();
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    if (index < 0 || index >= static_cast<int>(m_regions.size()))
        return;
    Region& r = m_regions[static_cast<size_t>(index)];
    const double seconds = ToSeconds(t).GetValue() - ToSeconds(r.GetPosition()).GetValue();
    const long long g = static_cast<long long>(seconds * GetFileRateLocked());
    if (g < r.GetStartFrame())
        r.SetEndFrame(r.GetStartFrame());
    else if (g < r.GetEndFrame())
        r.SetEndFrame(g);
    m_regionIndexDirty = true;
    UpdateRange();
}

void AudioClip::ReserveRegions(int count)
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    if (count > 0)
        m_regions.reserve(static_cast<size_t>(count));
    ReserveRegionIndexLocked(m_regions.capacity());
}

int AudioClip::GetRegionCapacity() const
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    return static_cast<int>(m_regions.capacity());
}

Result AudioClip::ClearAllRegions()
{
    FlushDeferredLog();
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    m_regions.clear();
    // An empty index is up to date (and regions added next go straight in).
    m_order.clear();
    m_orderStart.clear();
    m_orderEnd.clear();
    m_orderMaxEnd.clear();
    m_regionIndexValid = true;
    m_regionIndexDirty = false;
    UpdateRange();
    return Ok;
}

bool AudioClip::TryLockClip() const noexcept
{
    for (int i = 0; i < kLockTries; ++i)
        if (m_clipLock.try_lock())
            return true;
    return false;
}

void AudioClip::FlushDeferredLog() const
{
    if (m_badIndexRaised.exchange(false))
        TD_DBG("Attempting to access region out of range");
}

//==============================================================================
// Region order index

void AudioClip::ReserveRegionIndexLocked(size_t count)
{
    // No-ops once the room is there, so the audio thread's layouts (within
    // the reserved room) never allocate.
    m_order.reserve(count);
    m_orderStart.reserve(count);
    m_orderEnd.reserve(count);
    m_orderMaxEnd.reserve(count);
    m_nearRegions.reserve(count);
    m_regionSamples.reserve(count);
}

void AudioClip::RebuildRegionIndexLocked()
{
    m_regionIndexDirty = false;
    const int n = static_cast<int>(m_regions.size());
    m_order.clear();
    m_orderStart.clear();
    m_orderEnd.clear();
    m_orderMaxEnd.clear();
    m_regionIndexValid = true;
    for (const Region& r : m_regions)
        if (r.GetPosition().GetFormat() != Time::TimeFormat::Seconds)
            m_regionIndexValid = false;
    if (!m_regionIndexValid || static_cast<int>(m_order.capacity()) < n)
    {
        m_regionIndexValid = false;
        return;
    }
    for (int i = 0; i < n; ++i)
        m_order.push_back(i);
    // Start times are computed once, then ordered (ties keep index order).
    for (int i = 0; i < n; ++i)
        m_orderMaxEnd.push_back(RegionTimeLocked(i, false).GetValue()); // starts, by region index, for now
    // (std::sort with the index as tie-break: the same order as a stable
    // sort, without the temporary buffer a stable sort may allocate.)
    std::sort(m_order.begin(), m_order.end(), [this](int a, int b) {
        const double sa = m_orderMaxEnd[static_cast<size_t>(a)];
        const double sb = m_orderMaxEnd[static_cast<size_t>(b)];
        return sa < sb || (sa == sb && a < b);
    });
    double maxEnd = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < n; ++k)
    {
        const int i = m_order[static_cast<size_t>(k)];
        m_orderStart.push_back(m_orderMaxEnd[static_cast<size_t>(i)]);
        m_orderEnd.push_back(RegionTimeLocked(i, true).GetValue());
    }
    for (int k = 0; k < n; ++k)
    {
        maxEnd = std::max(maxEnd, m_orderEnd[static_cast<size_t>(k)]);
        m_orderMaxEnd[static_cast<size_t>(k)] = maxEnd;
    }
}

void AudioClip::InsertIntoRegionIndexLocked(int index)
{
    if (m_regionIndexDirty || !m_regionIndexValid
        || m_regions[static_cast<size_t>(index)].GetPosition().GetFormat() != Time::TimeFormat::Seconds
        || index != static_cast<int>(m_order.size()) || m_order.size() >= m_order.capacity())
    {
        m_regionIndexDirty = true;
        return;
    }
    const double start = RegionTimeLocked(index, false).GetValue();
    const double end = RegionTimeLocked(index, true).GetValue();
    // After every region that starts no later: regions are mostly added in
    // timeline order, so this is usually the end.
    const auto at = std::upper_bound(m_orderStart.begin(), m_orderStart.end(), start);
    const size_t k = static_cast<size_t>(at - m_orderStart.begin());
    m_orderStart.insert(at, start);
    m_order.insert(m_order.begin() + static_cast<std::ptrdiff_t>(k), index);
    m_orderEnd.insert(m_orderEnd.begin() + static_cast<std::ptrdiff_t>(k), end);
    m_orderMaxEnd.insert(m_orderMaxEnd.begin() + static_cast<std::ptrdiff_t>(k), end);
    double maxEnd = k > 0 ? m_orderMaxEnd[k - 1] : -std::numeric_limits<double>::infinity();
    for (size_t j = k; j < m_orderMaxEnd.size(); ++j)
    {
        maxEnd = std::max(maxEnd, m_orderEnd[j]);
        m_orderMaxEnd[j] = maxEnd;
    }
}

void AudioClip::RefreshRegionIndex()
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    ReserveRegionIndexLocked(m_regions.capacity());
    if (m_regionIndexDirty)
        RebuildRegionIndexLocked();
}

const int* AudioClip::FindRegionsNear(long long position, long long frames, int& count) noexcept
{
    // Rebuilt in place (the room was made when the regions changed).
    if (m_regionIndexDirty)
        RebuildRegionIndexLocked();

    const int n = static_cast<int>(m_regions.size());
    m_nearRegions.clear();
    ITimeManager* tm = GetTimeManager();
    const double rate = tm != nullptr ? tm->GetSessionSampleRate() : kFallbackSampleRate;
    // Sample positions are carried as 32-bit values: near their limits
    // (and for any doubtful rate) every region is looked at.
    constexpr long long kLimit = (1LL << 31) - 16;
    const bool indexed = m_regionIndexValid && static_cast<int>(m_order.size()) == n && rate > 0.0
                         && std::isfinite(rate) && frames >= 0 && position > -kLimit && position + frames < kLimit
                         && static_cast<int>(m_nearRegions.capacity()) >= n;
    if (!indexed)
    {
        count = n;
        return nullptr; // every region
    }

    // A region meets the span when its start, converted to samples, lies
    // before the span's end and its end after the span's start. The
    // conversion rounds, so two samples of margin on each side keep every
    // such region among the candidates.
    const double lo = (static_cast<double>(position) - 2.0) / rate;
    const double hi = (static_cast<double>(position + frames) + 2.0) / rate;
    const auto endIt = std::lower_bound(m_orderStart.begin(), m_orderStart.end(), hi);
    const auto beginIt = std::upper_bound(m_orderMaxEnd.begin(), m_orderMaxEnd.end(), lo);
    const size_t last = static_cast<size_t>(endIt - m_orderStart.begin());
    for (size_t k = static_cast<size_t>(beginIt - m_orderMaxEnd.begin()); k < last; ++k)
        if (m_orderEnd[k] > lo)
            m_nearRegions.push_back(m_order[k]);
    // Played in index order, as the list holds them.
    std::sort(m_nearRegions.begin(), m_nearRegions.end());
    count = static_cast<int>(m_nearRegions.size());
    return m_nearRegions.data();
}

//==============================================================================
// Playback (audio thread)

void AudioClip::HintPlayback(long long from, long long to, bool playing) noexcept
{
    if (m_readAhead == nullptr || m_regionIndexDirty || !m_regionIndexValid || m_order.empty())
        return;
    ITimeManager* tm = GetTimeManager();
    const double rate = tm != nullptr ? tm->GetSessionSampleRate() : kFallbackSampleRate;
    if (!(rate > 0.0) || !std::isfinite(rate))
        return;
    const double fileRate = GetFileRateLocked();
    auto fileFrameAt = [&](int index, double seconds) {
        const Region& r = m_regions[static_cast<size_t>(index)];
        const auto frame = static_cast<long long>((seconds - r.GetPosition().GetValue()) * fileRate);
        return std::clamp<long long>(frame, r.GetStartFrame(), std::max(r.GetStartFrame(), r.GetEndFrame() - 1));
    };

    if (!playing)
    {
        // Stopped: what the first buffer after a start will read.
        const double t = static_cast<double>(from) / rate;
        const auto it = std::upper_bound(m_orderMaxEnd.begin(), m_orderMaxEnd.end(), t);
        for (size_t k = static_cast<size_t>(it - m_orderMaxEnd.begin()); k < m_order.size(); ++k)
        {
            if (m_orderStart[k] > t)
                break;
            if (m_orderEnd[k] > t)
            {
                m_readAhead->SetPlayFrame(fileFrameAt(m_order[k], t));
                break;
            }
        }
    }
    // The region that starts next: where a read jumps to. While playing that
    // is the first one starting at or after the span's end (one starting
    // exactly there is read by the next span, so it must stay named until
    // then); stopped, a region starting at `from` is the play frame above.
    // Half a frame of slack: a start computed from another frame count may
    // land an ulp either side of the span's end.
    const double t = playing ? (static_cast<double>(to) - 0.5) / rate : static_cast<double>(from) / rate;
    const auto next = std::upper_bound(m_orderStart.begin(), m_orderStart.end(), t);
    if (next != m_orderStart.end())
    {
        const int index = m_order[static_cast<size_t>(next - m_orderStart.begin())];
        m_readAhead->SetUpcomingFrame(m_regions[static_cast<size_t>(index)].GetStartFrame());
    }
}

void AudioClip::HintJumpTo(long long at) noexcept
{
    if (m_readAhead == nullptr || m_regionIndexDirty || !m_regionIndexValid || m_order.empty())
        return;
    ITimeManager* tm = GetTimeManager();
    const double rate = tm != nullptr ? tm->GetSessionSampleRate() : kFallbackSampleRate;
    if (!(rate > 0.0) || !std::isfinite(rate))
        return;
    const double t = static_cast<double>(at) / rate;
    // The first region, in start order, that is still heard at `at`.
    const auto it = std::upper_bound(m_orderMaxEnd.begin(), m_orderMaxEnd.end(), t);
    for (size_t k = static_cast<size_t>(it - m_orderMaxEnd.begin()); k < m_order.size(); ++k)
    {
        if (m_orderEnd[k] <= t)
            continue;
        const Region& r = m_regions[static_cast<size_t>(m_order[k])];
        const auto frame = static_cast<long long>((t - r.GetPosition().GetValue()) * GetFileRateLocked());
        m_readAhead->SetUpcomingFrame(
            std::clamp<long long>(frame, r.GetStartFrame(), std::max(r.GetStartFrame(), r.GetEndFrame() - 1)));
        return;
    }
}

long long AudioClip::GetMissedReads() const noexcept
{
    return m_missedReads.load(std::memory_order_relaxed);
}

Result AudioClip::ReadRegion(int index, const Time& position, long long frames, juce::AudioBuffer<float>& buffer,
                             int& offset, int sampleRate, int fadeFrames, int* framesRead, bool fromMemory)
{
    if (framesRead != nullptr)
        *framesRead = 0;
    offset = -1;
    if (!TryLockClip())
        return Ok; // busy: nothing of this region for this span
    std::unique_lock<std::recursive_mutex> lock(m_clipLock, std::adopt_lock);
    return ReadRegionLocked(index, position, frames, buffer, offset, sampleRate, fadeFrames, framesRead, fromMemory);
}

Result AudioClip::ReadRegionLocked(int index, const Time& position, long long frames, juce::AudioBuffer<float>& buffer,
                                   int& offset, int sampleRate, int fadeFrames, int* framesRead, bool fromMemory)
{
    if (framesRead != nullptr)
        *framesRead = 0;
    offset = -1;
    if (index < 0 || index >= static_cast<int>(m_regions.size()))
    {
        // Logged later by a message-thread operation (no logging here).
        m_badIndexRaised.store(true);
        return OutOfRange;
    }

    const int channels = static_cast<int>(m_channelCount.load(std::memory_order_relaxed));
    if (channels < 1 || m_fileReader == nullptr)
        return Ok; // no file: plays nothing

    if (buffer.getNumChannels() != channels)
        ResizeBufferInPlace(buffer, channels, buffer.getNumSamples());
    frames = std::min<long long>(frames, buffer.getNumSamples());
    if (frames <= 0)
        return Ok;

    const long long w = ToSamples(position).GetTruncated();
    const RegionSamples bounds = RegionSamplesLocked(index);
    const long long e = bounds.position;
    const long long c = bounds.start;
    const long long v = bounds.end;

    // A region that ends where the span starts, or starts where it ends,
    // does not meet it.
    if (v <= w || c >= w + frames)
        return Ok;

    const long long dest = std::max<long long>(c - w, 0);
    const long long n = std::min<long long>(v - w, frames) - dest;
    if (n <= 0)
        return Ok;
    const long long fileStart = std::max<long long>(0, w + dest - e);

    if (m_readAhead != nullptr)
        m_readAhead->SetMode(fromMemory ? ReadAheadReader::Mode::FromMemory : ReadAheadReader::Mode::Direct);
    m_reader.Read(static_cast<double>(sampleRate), fileStart, n, static_cast<int>(dest), buffer);
    if (fromMemory && m_readAhead != nullptr && m_readAhead->TakeMissed())
    {
        // Not read ahead in time: nothing of this region for this span (never
        // a wait for the disk). The converter starts afresh next time, as its
        // input had a gap.
        m_reader.BreakStream();
        m_missedReads.fetch_add(1, std::memory_order_relaxed);
        return Unavailable;
    }

    if (fadeFrames > 0)
    {
        const long long f = fadeFrames;
        const float ff = static_cast<float>(fadeFrames);
        if (w + dest < c + f)
        {
            const float g0 = static_cast<float>(w + dest - c) / ff;
            const long long count = std::min<long long>(c + f - (w + dest), n);
            buffer.applyGainRamp(static_cast<int>(dest), static_cast<int>(count), g0, g0 + static_cast<float>(count) / ff);
        }
        if (w + frames > v - f)
        {
            // The fade-out ramp starts at the later of the fade's start and
            // the region's first frame in this span: samples before the region
            // belong to something else.
            const long long b = std::max<long long>(v - f - w, dest);
            const float g0 = static_cast<float>(v - (w + b)) / ff;
            const long long count = std::min<long long>(v - (w + b), frames - b);
            if (count > 0)
                buffer.applyGainRamp(static_cast<int>(b), static_cast<int>(count), g0, g0 - static_cast<float>(count) / ff);
        }
    }

    offset = static_cast<int>(dest);
    if (framesRead != nullptr)
        *framesRead = static_cast<int>(n);
    return Ok;
}

//==============================================================================
// Persistence

Result AudioClip::OnPersistBegin(KPSPersistDDX&)
{
    return Ok;
}

void AudioClip::ClampRegionsToFileLocked()
{
    const auto& reader = m_fileReader;
    if (reader == nullptr)
        return;
    const long long length = static_cast<long long>(reader->lengthInSamples);
    bool changed = false;
    for (auto& r : m_regions)
    {
        if (r.GetEndFrame() > length)
        {
            r.SetEndFrame(length);
            changed = true;
        }
        if (r.GetStartFrame() > r.GetEndFrame())
        {
            r.SetStartFrame(r.GetEndFrame());
            changed = true;
        }
    }
    m_regionIndexDirty = true;
    RebuildRegionIndexLocked();
    if (changed)
    {
        TD_DBG("AudioClip::OnPersistEnd regions cut back to the file's " << length << " frames: " << m_fileName);
        UpdateRange();
    }
}

Result AudioClip::OnPersistEnd(KPSPersistDDX& ddx)
{
    if (ddx.IsStoring())
        return Ok;
    FlushDeferredLog();

    const std::string name = GetFileName();
    const auto folder = GetResolvedFolder();
    if (folder->GetFolder() == juce::File())
    {
        TD_DBG("AudioClip::OnPersistEnd no audio folder for " << name);
        return Unavailable;
    }
    juce::File file;
    if (folder->ResolveChild(juce::String::fromUTF8(name.c_str()), file) != Ok)
    {
        TD_DBG("AudioClip::OnPersistEnd refused file name " << name);
        return Refused;
    }
    SetFileName(file.getFullPathName().toStdString());
    // Opened first: whether it exists is asked only when it does not open.
    FileReader reader;
    if (m_engine != nullptr)
        reader.reset(CreateBufferedAudioReader(m_engine->GetAudioFormatManager(), file));
    if (reader == nullptr && !file.existsAsFile())
    {
        TD_DBG("AudioClip::OnPersistEnd missing audio file " << file.getFullPathName());
        return Unavailable;
    }

    if (m_engine != nullptr)
    {
        if (reader == nullptr)
            TD_DBG("AudioClip::OnPersistEnd no format reads " << file.getFullPathName());
        // The clip's length, its regions and the peak scan follow the
        // header's length: keep it to what the file can hold (the file may
        // come from another device).
        else if (LimitAudioReaderLength(*reader, file) != Ok)
            reader.reset();
        SetReader(reader, true);
        std::lock_guard<std::recursive_mutex> lock(m_clipLock);
        ClampRegionsToFileLocked();
    }
    return Ok;
}

Result AudioClip::Persist(uint16_t schema, KPSPersistDDX& ddx)
{
    if (schema != 0)
        return Failed;
    FlushDeferredLog();

    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    if (ddx.IsStoring())
    {
        std::string name = GetLastPathComponent(m_fileName);
        TD_PERSIST_XFER(ddx.Xfer(&name));
    }
    else
    {
        m_regions.clear();
        std::string name;
        TD_PERSIST_XFER(ddx.Xfer(&name));
        // Documents come from other devices: only a bare file name is
        // accepted; it is resolved inside the audio folder after loading.
        if (!IsSafeFileName(juce::String::fromUTF8(name.c_str())))
        {
            TD_DBG("AudioClip::Persist refused stored file name " << name);
            TD_PERSIST_XFER(Refused);
        }
        m_fileName = name;
    }

    TD_PERSIST_XFER(ddx.Xfer(&m_earliest));
    TD_PERSIST_XFER(ddx.Xfer(&m_last));
    if (ddx.IsLoading())
        m_rangeFromRegions = false; // the stored range, not one walked here

    uint32_t count = ddx.IsStoring() ? static_cast<uint32_t>(m_regions.size()) : 0;
    TD_PERSIST_XFER(ddx.Xfer(&count));
    if (ddx.IsStoring())
    {
        for (auto& r : m_regions)
            TD_PERSIST_XFER(ddx.Xfer(&r));
        return Ok;
    }

    TD_PERSIST_XFER(ddx.CheckCount(count, kChunkHeaderBytes));
    m_regionIndexDirty = true;
    for (uint32_t i = 0; i < count; ++i)
    {
        Region r;
        TD_PERSIST_XFER(ddx.Xfer(&r));
        m_regions.push_back(r);
    }
    ReserveRegionIndexLocked(m_regions.capacity());
    RebuildRegionIndexLocked();
    return Ok;
}
} // namespace td
