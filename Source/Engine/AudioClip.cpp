#include "Engine/AudioClip.h"

#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Engine/IEngine.h"
#include "Engine/ITimeManager.h"
#include "Engine/Processor.h"
#include "Engine/TimeManager.h"

#include <algorithm>
#include <cmath>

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
        reader = other.m_reader.GetFileReader();
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_clipLock);
        m_regions = std::move(regions);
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
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    m_audioFolder = folder;
}

juce::File AudioClip::GetAudioFile() const
{
    std::string name;
    std::string folder;
    {
        std::lock_guard<std::recursive_mutex> lock(m_clipLock);
        name = m_fileName;
        folder = m_audioFolder;
    }
    if (IsAbsolutePathText(name))
        return juce::File(juce::String::fromUTF8(name.c_str()));
    juce::File file;
    if (ResolveChildFile(FolderFile(folder), juce::String::fromUTF8(name.c_str()), file) != Ok)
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
    const juce::File folder = FolderFile(GetAudioFolder());
    const juce::File audio = GetAudioFile();
    if (folder == juce::File() || audio == juce::File())
        return false;
    return IsInsideFolder(folder, audio);
}

void AudioClip::SetReader(FileReader reader, bool readEnvelope)
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    m_reader.SetReader(reader);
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
    return m_reader.GetFileReader();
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
    if (m_reader.GetFileReader() == nullptr || channels < 1 || !(sampleRate > 0.0))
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
    const auto reader = m_reader.GetFileReader();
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
    const auto reader = m_reader.GetFileReader();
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
    const auto reader = m_reader.GetFileReader();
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
    UpdateRange();
    return static_cast<int>(m_regions.size()) - 1;
}

void AudioClip::RemoveRegion(int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    if (index < 0 || index >= static_cast<int>(m_regions.size()))
        return;
    m_regions.erase(m_regions.begin() + index);
    UpdateRange();
}

Result AudioClip::UpdateRange()
{
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    if (m_regions.empty())
    {
        m_earliest = Time();
        m_last = Time();
        return Ok;
    }
    Time earliest = RegionTimeLocked(0, false);
    Time last = RegionTimeLocked(0, true);
    for (int i = 1; i < static_cast<int>(m_regions.size()); ++i)
    {
        earliest = MinTime(earliest, RegionTimeLocked(i, false));
        last = MaxTime(last, RegionTimeLocked(i, true));
    }
    m_earliest = earliest;
    m_last = last;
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
    UpdateRange();
}

Result AudioClip::ClearAllRegions()
{
    FlushDeferredLog();
    std::lock_guard<std::recursive_mutex> lock(m_clipLock);
    m_regions.clear();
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
// Playback (audio thread)

Result AudioClip::ReadRegion(int index, const Time& position, long long frames, juce::AudioBuffer<float>& buffer,
                             int& offset, int sampleRate, int fadeFrames, int* framesRead)
{
    if (framesRead != nullptr)
        *framesRead = 0;
    offset = -1;
    if (!TryLockClip())
        return Ok; // busy: nothing of this region for this span
    std::unique_lock<std::recursive_mutex> lock(m_clipLock, std::adopt_lock);

    if (index < 0 || index >= static_cast<int>(m_regions.size()))
    {
        // Logged later by a message-thread operation (no logging here).
        m_badIndexRaised.store(true);
        return OutOfRange;
    }

    const int channels = static_cast<int>(m_channelCount.load(std::memory_order_relaxed));
    if (channels < 1 || m_reader.GetFileReader() == nullptr)
        return Ok; // no file: plays nothing

    if (buffer.getNumChannels() != channels)
        ResizeBufferInPlace(buffer, channels, buffer.getNumSamples());
    frames = std::min<long long>(frames, buffer.getNumSamples());
    if (frames <= 0)
        return Ok;

    const Region& r = m_regions[static_cast<size_t>(index)];
    const long long w = ToSamples(position).GetTruncated();
    const long long e = ToSamples(r.GetPosition()).GetTruncated();
    const long long c = ToSamples(RegionTimeLocked(index, false)).GetTruncated();
    const long long v = ToSamples(RegionTimeLocked(index, true)).GetTruncated();

    // A region that ends where the span starts, or starts where it ends,
    // does not meet it.
    if (v <= w || c >= w + frames)
        return Ok;

    const long long dest = std::max<long long>(c - w, 0);
    const long long n = std::min<long long>(v - w, frames) - dest;
    if (n <= 0)
        return Ok;
    const long long fileStart = std::max<long long>(0, w + dest - e);

    m_reader.Read(static_cast<double>(sampleRate), fileStart, n, static_cast<int>(dest), buffer);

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
    const auto reader = m_reader.GetFileReader();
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

    const std::string folder = GetAudioFolder();
    const std::string name = GetFileName();
    const juce::File folderFile = FolderFile(folder);
    if (folderFile == juce::File())
    {
        TD_DBG("AudioClip::OnPersistEnd no audio folder for " << name);
        return Unavailable;
    }
    juce::File file;
    if (ResolveChildFile(folderFile, juce::String::fromUTF8(name.c_str()), file) != Ok)
    {
        TD_DBG("AudioClip::OnPersistEnd refused file name " << name);
        return Refused;
    }
    SetFileName(file.getFullPathName().toStdString());
    if (!file.existsAsFile())
    {
        TD_DBG("AudioClip::OnPersistEnd missing audio file " << file.getFullPathName());
        return Unavailable;
    }

    if (m_engine != nullptr)
    {
        FileReader reader(m_engine->GetAudioFormatManager().createReaderFor(file));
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

    uint32_t count = ddx.IsStoring() ? static_cast<uint32_t>(m_regions.size()) : 0;
    TD_PERSIST_XFER(ddx.Xfer(&count));
    if (ddx.IsStoring())
    {
        for (auto& r : m_regions)
            TD_PERSIST_XFER(ddx.Xfer(&r));
        return Ok;
    }

    TD_PERSIST_XFER(ddx.CheckCount(count, kChunkHeaderBytes));
    for (uint32_t i = 0; i < count; ++i)
    {
        Region r;
        TD_PERSIST_XFER(ddx.Xfer(&r));
        m_regions.push_back(r);
    }
    return Ok;
}
} // namespace td
