/*
 * Implements the idea metadata: the tag set, the count of used tracks, the 'idat' chunk, and the
 * JSON summary read by the cloud client and the library. The attributes ask their owning idea for
 * its tracks, tempo, signature, metronome and time manager; with a null owner those parts fall
 * back to zeros and defaults. ToJSONObject without a revision reads it from the idea's
 * "_cloud.json" copy in the ideas cache folder, and ToJSONString renders the object it builds.
 */
#include "Model/Idea.h"

#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "Engine/AudioClip.h"
#include "Engine/IEngine.h"
#include "Engine/ITimeManager.h"
#include "Engine/MetronomeProcessorSource.h"
#include "Model/IdeaJsonFiles.h"

#include <cmath>

namespace td
{
namespace
{
// UTF-8 text of the model as a juce::String; bytes that are not valid UTF-8
// become U+FFFD instead of being read as another encoding.
juce::String FromUtf8(const std::string& text)
{
    // Valid UTF-8 is converted whole. Otherwise each byte is mapped on its own, so ASCII survives
    // and each byte of a multi-byte sequence becomes a separate U+FFFD.
    if (juce::CharPointer_UTF8::isValidString(text.data(), static_cast<int>(text.size())))
        return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    juce::String result;
    for (unsigned char c : text)
        result += c < 0x80 ? juce::String::charToString(static_cast<juce::juce_wchar>(c))
                           : juce::String::charToString(static_cast<juce::juce_wchar>(0xFFFD));
    return result;
}

// The last path component of a stored file name, without its extension.
juce::String StemOf(const std::string& fileName)
{
    // A last component "My Song.idea" gives "My Song". Only the last dot splits, so "a.b.c" gives
    // "a.b", and a name without a dot is kept whole.
    const juce::String name = FromUtf8(AudioClip::GetLastPathComponent(fileName));
    return name.containsChar('.') ? name.upToLastOccurrenceOf(".", false, false) : name;
}

double FiniteOrZero(double value)
{
    // NaN and the infinities become 0 so they reach neither the file nor the JSON.
    return std::isfinite(value) ? value : 0.0;
}
} // namespace

// A default juce::Uuid is the null uuid until one is set or loaded.
Idea::IdeaAttributes::IdeaAttributes(Idea* owner) : m_owner(owner), m_uuid() {}

Idea::IdeaAttributes::~IdeaAttributes() = default;

void Idea::IdeaAttributes::GetTags(std::set<std::string>& tags) const
{
    // Texts are added to what the caller's set already holds, and duplicates merge.
    for (const Tag& tag : m_tags)
        tags.insert(tag.GetText());
}

void Idea::IdeaAttributes::SetTags(const std::set<std::string>& tags)
{
    // Tags are ordered and unique by text, so the stored set holds exactly the given texts.
    m_tags.clear();
    for (const std::string& text : tags)
        m_tags.emplace(text);
}

int Idea::IdeaAttributes::GetNumUsedTracks() const
{
    if (m_owner == nullptr)
        return 0;
    int used = 0;
    // A track counts as used when its clips reach past sample 0 or its input echo is on. A track
    // with empty clips and echo off does not count.
    for (int i = 0; i < m_owner->GetNumTracks(); ++i)
    {
        const Track* track = m_owner->GetTrack(i);
        if (track != nullptr && (track->GetAudioClips().GetLastSample() > 0 || track->GetInputEchoEnabled()))
            ++used;
    }
    return used;
}

Result Idea::IdeaAttributes::Persist(uint16_t schema, KPSPersistDDX& ddx)
{
    if (schema != 0)
        return Failed;

    // The uuid is stored as text and parsed back on load.
    std::string uuidText = m_uuid.toString().toStdString();
    TD_PERSIST_XFER(ddx.Xfer(&uuidText));
    if (ddx.IsLoading())
        m_uuid = juce::Uuid(juce::String::fromUTF8(uuidText.c_str()));
    TD_PERSIST_XFER(ddx.Xfer(&m_name));
    TD_PERSIST_XFER(ddx.Xfer(&m_fileName));
    TD_PERSIST_XFER(ddx.Xfer(&m_iconFileName));
    TD_PERSIST_XFER(ddx.Xfer(&m_notes));
    TD_PERSIST_XFER(ddx.Xfer(&m_color));
    TD_PERSIST_XFER(ddx.Xfer(&m_timesSaved));
    TD_PERSIST_XFER(ddx.Xfer(&m_timesOpened));
    // On load this value is read and then dropped; the count is always recomputed from the tracks.
    int usedTracks = ddx.IsStoring() ? GetNumUsedTracks() : 0;
    TD_PERSIST_XFER(ddx.Xfer(&usedTracks));
    TD_PERSIST_XFER(ddx.Xfer(&m_recordDevice));
    TD_PERSIST_XFER(ddx.Xfer(&m_playbackDevice));
    // Times are stored as milliseconds and rebuilt from them on load.
    long long creation = m_creationTime.toMilliseconds();
    TD_PERSIST_XFER(ddx.Xfer(&creation));
    long long modification = m_modificationTime.toMilliseconds();
    TD_PERSIST_XFER(ddx.Xfer(&modification));
    if (ddx.IsLoading())
    {
        m_creationTime = juce::Time(creation);
        m_modificationTime = juce::Time(modification);
    }
    // The read-back count is discarded as well; the tracks themselves come from the idea's chunk.
    unsigned short trackCount = m_owner != nullptr ? static_cast<unsigned short>(m_owner->GetNumTracks()) : 0;
    TD_PERSIST_XFER(ddx.Xfer(&trackCount));
    // Stored in seconds through GetDurationSeconds. On load, a non-finite value becomes 0 seconds.
    double duration = GetDurationSeconds();
    TD_PERSIST_XFER(ddx.Xfer(&duration));
    if (ddx.IsLoading())
        m_duration = Time::Seconds(FiniteOrZero(duration));

    // Tempo, signature and metronome are written for readers of the file;
    // the idea restores them from its metronome's own chunk.
    double tempo = TempoSignature::kDefaultTempo;
    int beats = 4;
    int note = 4;
    if (m_owner != nullptr)
        m_owner->GetTempoSignature(tempo, beats, note);
    bool metronomeOn = m_owner != nullptr && m_owner->GetMetronome() != nullptr
                       && m_owner->GetMetronome()->GetMetronomeEnable();
    int pattern = m_owner != nullptr && m_owner->GetMetronome() != nullptr
                      ? static_cast<int>(m_owner->GetMetronome()->GetPattern())
                      : static_cast<int>(Pattern::Click);
    // On load, these five values are read only to keep the stream in step.
    TD_PERSIST_XFER(ddx.Xfer(&tempo));
    TD_PERSIST_XFER(ddx.Xfer(&beats));
    TD_PERSIST_XFER(ddx.Xfer(&note));
    TD_PERSIST_XFER(ddx.Xfer(&metronomeOn));
    TD_PERSIST_XFER(ddx.Xfer(&pattern));

    uint32_t tagCount = static_cast<uint32_t>(m_tags.size());
    TD_PERSIST_XFER(ddx.Xfer(&tagCount));
    // Each mode is stored as one signed byte of its enum value and cast back on load.
    signed char tickMark = static_cast<signed char>(static_cast<int>(m_tickMarkMode) & 0xFF);
    TD_PERSIST_XFER(ddx.Xfer(&tickMark));
    signed char snap = static_cast<signed char>(static_cast<int>(m_snapMode) & 0xFF);
    TD_PERSIST_XFER(ddx.Xfer(&snap));
    if (ddx.IsLoading())
    {
        SetTickMarkMode(static_cast<TickMarkMode>(static_cast<int>(tickMark)));
        SetSnapMode(static_cast<SnapMode>(static_cast<int>(snap)));
    }

    // Storing writes each tag as an 'itag' chunk after the count. Each tag is copied because set
    // elements are const and Xfer needs a mutable object.
    if (ddx.IsStoring())
    {
        for (const Tag& tag : m_tags)
        {
            Tag copy(tag);
            TD_PERSIST_XFER(ddx.Xfer(&copy));
        }
        return Ok;
    }
    // On load, existing tags are cleared, the count goes through CheckCount, and duplicate texts
    // collapse into one tag.
    m_tags.clear();
    TD_PERSIST_XFER(ddx.CheckCount(tagCount, kChunkHeaderBytes));
    for (uint32_t i = 0; i < tagCount; ++i)
    {
        Tag tag;
        TD_PERSIST_XFER(ddx.Xfer(&tag));
        m_tags.insert(tag);
    }
    return Ok;
}

double Idea::IdeaAttributes::GetDurationSeconds() const
{
    // Seconds are returned as they are, or 0 when not finite. Samples need the owner's time
    // manager, and give 0 without one or when zero. Any other kind of time gives 0.
    if (m_duration.IsSeconds())
        return FiniteOrZero(m_duration.GetValue());
    if (m_duration.IsSamples())
    {
        if (m_duration.GetValue() == 0.0)
            return 0.0;
        if (m_owner != nullptr)
            if (ITimeManager* tm = m_owner->GetTimeManager())
                return FiniteOrZero(tm->ToSeconds(m_duration).GetValue());
    }
    return 0.0;
}

juce::var Idea::IdeaAttributes::ToJSONObject(bool withFiles) const
{
    const juce::String stem = StemOf(m_fileName);
    // Revision stays 0 when there is no file name, or when the cloud copy cannot be resolved, read
    // or parsed as an object. For "Song.idea" the copy read is "Song_cloud.json" in the cache
    // folder.
    int revision = 0;
    if (stem.isNotEmpty())
    {
        juce::File cloudCopy;
        const juce::File cache(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
        juce::var json;
        if (ResolveChildFile(cache, stem + "_cloud.json", cloudCopy) == Ok && ReadIdeaJsonFile(cloudCopy, json) == Ok
            && json.isObject())
            revision = JsonToInt(json.getProperty("Revision", 0));
    }
    return ToJSONObject(withFiles, revision);
}

juce::var Idea::IdeaAttributes::ToJSONObject(bool withFiles, int revision) const
{
    IAppConfig* config = IAppConfig::GetInstance();
    const juce::String stem = StemOf(m_fileName);

    double tempo = TempoSignature::kDefaultTempo;
    int beats = 4;
    int note = 4;
    bool metronome = false;
    if (m_owner != nullptr)
    {
        m_owner->GetTempoSignature(tempo, beats, note);
        metronome = m_owner->GetMetronome() != nullptr && m_owner->GetMetronome()->GetMetronomeEnable();
    }
    const double duration = GetDurationSeconds();

    // The var takes the object at construction, so every property set afterwards lands in the
    // returned result.
    auto* object = new juce::DynamicObject();
    juce::var result(object);
    object->setProperty("UUID", GetUuidText());
    object->setProperty("Revision", revision);
    // Written as 64-bit values so the milliseconds are not narrowed to int.
    object->setProperty("ModificationTimeMs", juce::var(static_cast<juce::int64>(m_modificationTime.toMilliseconds())));
    object->setProperty("CreationTimeMs", juce::var(static_cast<juce::int64>(m_creationTime.toMilliseconds())));
    object->setProperty("Name", FromUtf8(m_name));
    object->setProperty("FileName", FromUtf8(m_fileName));
    object->setProperty("Notes", FromUtf8(m_notes));
    object->setProperty("Color", m_color);
    object->setProperty("NumTracks", m_owner != nullptr ? m_owner->GetNumTracks() : 0);
    object->setProperty("NumTracksUsed", GetNumUsedTracks());
    object->setProperty("Duration", duration);
    object->setProperty("Tempo", FiniteOrZero(tempo));
    object->setProperty("TimeSigTop", beats);
    object->setProperty("TimeSigBottom", note);
    object->setProperty("Metronome", metronome);
    object->setProperty("IconFileName", FromUtf8(m_iconFileName));
    object->setProperty("TimesSaved", m_timesSaved);
    object->setProperty("TimesOpened", m_timesOpened);
    object->setProperty("RecordDevice", FromUtf8(m_recordDevice));
    object->setProperty("PlaybackDevice", FromUtf8(m_playbackDevice));
    // User name and id are added only while an API session key is stored.
    if (!config->GetApiSessionKey().empty())
    {
        object->setProperty("UserName", FromUtf8(config->GetUsername()));
        object->setProperty("UserId", FromUtf8(config->GetUserId()));
    }
    juce::Array<juce::var> tags;
    for (const Tag& tag : m_tags)
        tags.add(FromUtf8(tag.GetText()));
    object->setProperty("Tags", tags);

    if (m_owner != nullptr)
    {
        juce::Array<juce::var> files;
        // The preview, named by the stem plus the configured cloud audio extension, is listed
        // first, but only with withFiles and when IdeaHasPreview accepts the duration. Clip files
        // are listed either way, except those marked for deletion, and the idea file comes last.
        if (withFiles && IdeaHasPreview(duration))
            files.add(stem + config->GetCloudAudioFileExt());
        for (int t = 0; t < m_owner->GetNumTracks(); ++t)
        {
            const AudioClipVector& clips = m_owner->GetTrack(t)->GetAudioClips();
            for (int c = 0; c < clips.GetNumClips(); ++c)
            {
                const AudioClip* clip = clips.GetClip(static_cast<unsigned>(c));
                if (clip != nullptr && !clip->IsMarkedForDeletion())
                    files.add(FromUtf8(AudioClip::GetLastPathComponent(clip->GetFileName())));
            }
        }
        files.add(FromUtf8(m_fileName));
        object->setProperty("Files", files);
    }
    return result;
}

int Idea::IdeaAttributes::ToJSONString(juce::String& out, bool withFiles) const
{
    // Always returns 0. The text includes the revision read from the cloud copy.
    out = IdeaJsonToText(ToJSONObject(withFiles));
    return 0;
}
} // namespace td
