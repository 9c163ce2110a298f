/*
 * Builds one track of an idea: the constructor asks the graph for a track source node and gives it
 * the clip list, so whatever AddAudioClip appends is what the source plays. AddAudioClip copies a
 * file into the audio folder when asked, opens it, gives it one region and grows the transport's
 * audio end to cover it. A take moves through two members: PrepareRecording leaves it in
 * m_preparedTake, StartRecording consumes it, DetachRecording parks the detached take in
 * m_stoppedTake, and FinishRecording completes it; StopRecording runs the last two in order.
 * GetWaveform maps envelope points onto the timeline, and GetLoopedWaveform builds a looped view
 * from several GetWaveform calls.
 */
#include "Model/Track.h"

#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "DSP/WaveEnvelope.h"
#include "Engine/AudioClip.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/IEngine.h"
#include "Engine/IProcessorGraph.h"
#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"
#include "Engine/TrackProcessorSource.h"
#include "Model/TakeJournal.h"

#include <algorithm>
#include <cmath>

namespace td
{
namespace
{
// Gives null for a null graph, so the constructor and every accessor work on a track built without
// a graph.
IEngine* EngineOf(IProcessorGraph* graph)
{
    return graph != nullptr ? graph->GetEngineController() : nullptr;
}

// An empty or relative path gives juce::File(), which callers compare against to mean "no folder".
juce::File FolderFile(const std::string& folder)
{
    const juce::String path = juce::String::fromUTF8(folder.c_str());
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return {};
    return juce::File(path);
}

// Drops any fraction of a sample, so a time at sample 47.9 counts as 47.
long long TruncatedSamples(ITimeManager& tm, const Time& t)
{
    return tm.ToSamples(t).GetTruncated();
}

// A clip playing a file of another idea in place (a library preview) gets
// no peak cache from the clip itself, which writes caches only in its own
// audio folder. A file inside the ideas folder keeps its cache beside it, so
// that the peaks are scanned once, not each time the file is played; the
// cache is made again when the file was written after it. Files elsewhere
// get none.
void ReadLibraryPeakCache(AudioClip& clip, juce::AudioFormatReader* reader, const juce::File& file)
{
    const juce::File ideas = FolderFile(IAppConfig::GetInstance()->GetIdeasFolder());
    if (ideas == juce::File() || !IsInsideFolder(ideas, file))
        return;
    const juce::File peaks = WaveEnvelope::GetPeakFileFor(file);
    // The cache must be a different file that also lies inside the ideas folder, so the deletion
    // below can only remove a cache there and never the audio itself.
    if (peaks == file || !IsInsideFolder(ideas, peaks))
        return;
    if (peaks.existsAsFile() && peaks.getLastModificationTime() < file.getLastModificationTime())
        peaks.deleteFile();
    clip.GetEnvelope().ReadEnvelopeForAudioFile(reader, file);
}

// Integer division rounding toward zero, as the summaries are defined.
long long Div(long long a, long long b)
{
    // A zero divisor gives 0 instead of a division fault. Rounding toward zero means Div(-7, 2) is
    // -3, not -4.
    return b != 0 ? a / b : 0;
}
} // namespace

// The waveform buffer starts with one channel and no samples. Without a graph, no source is made
// and m_trackSourceId stays -1, so every method that needs the source does nothing or returns
// WrongState.
Track::Track(IProcessorGraph* graph) : m_graph(graph), m_waveformBuffer(1, 0), m_clips(EngineOf(graph))
{
    if (m_graph == nullptr)
        return;
    m_trackSourceId = m_graph->GetNextId();
    TrackSource* source = nullptr;
    if (m_graph->CreateTrackSource(m_trackSourceId, &source) == Ok && source != nullptr)
    {
        m_trackSource = source;
        // From here on, the source plays whatever the clip list holds.
        m_trackSource->SetAudioClips(&m_clips);
    }
    else
        TD_DBG("ERROR: Track: could not create the track source");
}

// The track source belongs to the graph, which the document destroys first.
Track::~Track() = default;

void Track::SetColours(juce::Colour colour, juce::Colour loopBackground, juce::Colour alternate)
{
    m_colour = colour;
    m_loopBackgroundColour = loopBackground;
    m_alternateColour = alternate;
}

void Track::SetAudioFolder(const std::string& folder)
{
    m_audioFolder = folder;
    m_clips.SetAudioFolder(folder);
}

ITimeManager* Track::GetTimeManager() const
{
    IEngine* engine = EngineOf(m_graph);
    return engine != nullptr ? engine->GetTimeManager() : nullptr;
}

ITransport* Track::GetTransport() const
{
    IEngine* engine = EngineOf(m_graph);
    return engine != nullptr ? engine->GetTransport() : nullptr;
}

void Track::ClearFx()
{
    if (m_trackSource != nullptr)
        m_trackSource->RestoreDefaultSettings();
}

int Track::AddAudioClip(const juce::File& file, bool copyToFolder, long long position, long long start, long long end)
{
    IEngine* engine = EngineOf(m_graph);
    // An empty or relative audio folder is juce::File(). Copying is then skipped, and the file
    // plays where it is.
    const juce::File folder = FolderFile(m_audioFolder);
    if (engine == nullptr || file == juce::File())
        return -1;

    juce::File target = file;
    bool copied = false;
    // The idea stores only a clip's file name, inside the audio folder: a
    // file from elsewhere that the idea keeps is copied in. One the caller
    // does not ask to copy plays in place (a library preview): the idea
    // cannot find it again once saved and reopened.
    const bool outside = folder == juce::File() || file.getParentDirectory() != folder;
    // A file already directly in the audio folder is never copied, even when copyToFolder is set.
    if (copyToFolder && folder != juce::File() && outside)
    {
        target = folder.getChildFile(file.getFileName());
        // Never over an existing take: a file of that name gets a new name.
        if (target.exists())
            target = target.getNonexistentSibling(true);
        if (!file.copyFileTo(target))
        {
            TD_DBG("ERROR: Track::AddAudioClip could not copy " << file.getFullPathName() << " to "
                                                                << target.getFullPathName());
            // Removes whatever part of the copy got written, so a failed import leaves no file
            // behind.
            target.deleteFile();
            return -1;
        }
        copied = true;
    }

    AudioClip clip(engine);
    clip.SetAudioFolder(m_audioFolder);
    clip.SetFileName(target.getFullPathName().toStdString());

    AudioClip::FileReader reader(CreateBufferedAudioReader(engine->GetAudioFormatManager(), target));
    if (reader == nullptr)
    {
        // Only a copy made here is removed; the caller's file stays.
        if (copied)
            target.deleteFile();
        return -1;
    }
    clip.SetReader(reader, true);

    // A file with no frames is refused. The reader is detached from the clip and released before
    // any file is deleted, so no open reader holds the file. Its files are deleted only when they
    // lie inside the audio folder; a file outside it is the caller's.
    if (reader->lengthInSamples <= 0)
    {
        const juce::File peaks = clip.GetPeakFile();
        const bool inside = clip.IsFileInsideAudioFolder();
        clip.SetReader(nullptr, false);
        reader.reset();
        if (inside)
        {
            peaks.deleteFile();
            target.deleteFile();
        }
        return -1;
    }

    // A file played in place from outside the audio folder gets the peak cache kept in the ideas
    // folder, if it lies there.
    if (!copied && !clip.IsFileInsideAudioFolder())
        ReadLibraryPeakCache(clip, reader.get(), target);

    // Region position is where the file's frame 0 lies on the timeline. Example: position 48000,
    // start 0 gives position 46895 and start 1105, so file frame 1105, the first real audio, plays
    // at sample 48000.
    if (target.getFileExtension().equalsIgnoreCase(".mp3"))
        clip.AddRegion(Time::Samples(position - kMp3DecoderDelay), Time(start + kMp3DecoderDelay), Time(end));
    else
        clip.AddRegion(Time(position), Time(start), Time(end));

    const int index = m_clips.AddAudioClip(clip, true);

    if (ITransport* transport = GetTransport())
    {
        if (ITimeManager* tm = GetTimeManager())
        {
            // The audio end only ever grows here. A clip ending past it moves it to the clip
            // list's last sample, and it is never shortened.
            const long long audioEnd = TruncatedSamples(*tm, transport->GetAudioEnd());
            const long long last = m_clips.GetLastSample();
            if (audioEnd < last)
                transport->SetAudioEnd(Time::Samples(last));
        }
    }
    return index;
}

void Track::SetRecorder(AudioRecorderSource* recorder, long long recorderId) noexcept
{
    m_recorder = recorder;
    m_recorderId = recorderId;
    // The source gets the same recorder, or null, so it and the track never disagree.
    if (m_trackSource != nullptr)
        m_trackSource->SetRecorder(recorder);
}

void Track::PrepRecording()
{
    // Feeding needs a track source; stopping it, below, does not.
    if (m_recorder != nullptr && m_trackSource != nullptr)
        m_recorder->FeedTrack(m_trackSourceId);
}

void Track::UnprepRecording()
{
    if (m_recorder != nullptr)
        m_recorder->StopFeeding(m_trackSourceId);
}

void Track::PrepareRecording()
{
    // A previously prepared take is dropped first, so a failure here leaves none and
    // StartRecording makes its own.
    m_preparedTake.reset();
    if (m_recorder == nullptr || m_trackSource == nullptr)
        return;
    juce::File take;
    const juce::String ext = IAppConfig::GetInstance()->GetCloudAudioFileExt();
    if (AudioRecorderSource::MakeTakeFile(FolderFile(m_audioFolder), juce::String::fromUTF8(m_name.c_str()), ext, take)
        != Ok)
        return; // StartRecording tries again and reports it
    m_preparedTake = m_recorder->PrepareTake(take);
}

void Track::StartRecording()
{
    // The prepared take is taken out first, so it is used at most once. An early return below
    // drops it.
    std::unique_ptr<AudioRecorderSource::PreparedTake> prepared = std::move(m_preparedTake);
    if (m_recorder == nullptr || m_trackSource == nullptr)
        return;
    if (prepared != nullptr)
    {
        m_takeFile = prepared->m_file;
    }
    else
    {
        juce::File take;
        const juce::String ext = IAppConfig::GetInstance()->GetCloudAudioFileExt();
        if (AudioRecorderSource::MakeTakeFile(FolderFile(m_audioFolder), juce::String::fromUTF8(m_name.c_str()), ext,
                                              take)
            != Ok)
        {
            TD_DBG("ERROR: Track::StartRecording no take file in " << m_audioFolder);
            return;
        }
        m_takeFile = take;
        prepared = m_recorder->PrepareTake(take);
    }
    // Clips are muted only when the recorder really started. Otherwise they are unmuted and the
    // recorder stopped, so a failed start leaves no half-running take.
    m_recorder->StartRecording(std::move(prepared));
    if (m_recorder->isRecording())
        m_trackSource->SetMuteAudio(true);
    else
    {
        m_trackSource->SetMuteAudio(false);
        m_recorder->StopRecording();
    }
}

juce::File Track::StopRecording()
{
    // The take comes off the audio path before its file is completed. The returned file is the one
    // named at detach time; FinishRecording's report is not passed on.
    const juce::File take = DetachRecording();
    FinishRecording();
    return take;
}

juce::File Track::DetachRecording()
{
    // Clips are unmuted even when nothing records, so a stop always restores playback.
    if (m_trackSource != nullptr)
        m_trackSource->SetMuteAudio(false);
    if (m_recorder == nullptr || !m_recorder->isRecording())
        return {};
    // DetachTake runs before GetRecordFile. The detached take waits in m_stoppedTake for
    // FinishRecording.
    m_stoppedTake = m_recorder->DetachTake();
    return m_recorder->GetRecordFile();
}

AudioRecorderSource::TakeReport Track::FinishRecording()
{
    AudioRecorderSource::TakeReport report;
    // With no detached take writer, there is nothing to finish and the report stays empty.
    if (m_recorder == nullptr || m_stoppedTake.m_writer == nullptr)
        return report;
    const Result r = m_recorder->FinishTake(std::move(m_stoppedTake), &report);
    if (r != Ok)
        TD_DBG("ERROR: Track::StopRecording take ended with " << r << ": " << report.m_file.getFullPathName());
    return report;
}

bool Track::MoveTakeInto(const juce::File& folder)
{
    if (m_recorder == nullptr || !m_recorder->isRecording())
        return false;
    const juce::File from = m_recorder->GetRecordFile();
    juce::File moved;
    if (m_recorder->MoveTake(folder, moved) != Ok)
        return false;
    m_takeFile = moved;
    // When the move keeps the take's name and folder, the journal is left alone.
    if (moved != from)
    {
        // The journal follows its take, under the take's new name.
        const juce::File journal = TakeJournal::JournalOf(from);
        TakeJournal entry;
        juce::String problem;
        // A missing or damaged journal is not rewritten, and the move still counts as done.
        if (TakeJournal::Read(journal, entry, problem) == Ok)
        {
            entry.take = moved.getFileName();
            // The old journal is removed only after the new one is written, so a failed write
            // still leaves a journal beside the take.
            if (entry.WriteInto(folder) == Ok)
                journal.deleteFile();
            else
                TD_DBG("ERROR: Track: the journal of the take " << moved.getFullPathName() << " could not be written");
        }
    }
    return true;
}

void Track::SetInputEcho(bool echo)
{
    if (m_recorder != nullptr)
        m_recorder->SetInputEcho(echo);
}

bool Track::GetInputEchoEnabled() const
{
    return m_recorder != nullptr && m_recorder->GetInputEchoEnabled();
}

bool Track::IsRecording() const
{
    return m_recorder != nullptr && m_recorder->isRecording();
}

void Track::DeleteTrack()
{
    // Regions are cleared as well as marks set, so the clips stop playing now. RefreshSampleRange
    // then recomputes the list's range from the empty clips.
    const int n = m_clips.GetNumClips();
    for (int i = 0; i < n; ++i)
    {
        if (AudioClip* clip = m_clips.GetClip(static_cast<unsigned>(i)))
        {
            clip->MarkForDeletion(true);
            clip->ClearAllRegions();
        }
    }
    m_clips.RefreshSampleRange();
}

void Track::TrimTrackStart(const Time& t)
{
    m_clips.TrimClipStart(t);
}

void Track::TrimTrackEnd(const Time& t)
{
    m_clips.TrimClipEnd(t);
}

Result Track::GetParameter(UPID upid, IProcessorParameter** out)
{
    // Each preset and parameter call answers WrongState when the track has no source.
    return m_trackSource != nullptr ? m_trackSource->GetParameter(out, upid) : WrongState;
}

Result Track::GetCurrentPreset(ParamSource source, std::string& name)
{
    return m_trackSource != nullptr ? m_trackSource->GetCurrentPreset(source, name) : WrongState;
}

Result Track::GetAvailablePresets(ParamSource source, std::vector<std::string>& names)
{
    return m_trackSource != nullptr ? m_trackSource->GetAvailablePresets(source, names) : WrongState;
}

Result Track::SetPreset(ParamSource source, std::string name)
{
    return m_trackSource != nullptr ? m_trackSource->SetPreset(source, std::move(name)) : WrongState;
}

void Track::AddTrackProcessorListener(IProcessor::Listener* listener)
{
    if (m_trackSource != nullptr)
        m_trackSource->AddProcessorListener(listener);
}

void Track::GetWaveform(bool recording, int centre, int count, int offset, std::vector<float>* points, int number)
{
    if (points == nullptr)
        return;
    // The live take's envelope is written over count zeros, so points is resized to count here,
    // unlike the clip path.
    if (recording)
    {
        if (m_recorder != nullptr && m_recorder->isRecording())
        {
            points->assign(static_cast<size_t>(std::max(count, 0)), 0.0f);
            m_recorder->GetEnvelope(*points);
        }
        return;
    }
    // Only a log: out-of-range writes are still dropped by the index check below.
    if (static_cast<long long>(number) + offset > count)
        TD_DBG("Asking for too many waveformsamples");

    // Units are envelope points. With centre 1000 and count 400, first is 800 and last 1200, and P
    // is 400 when number is not positive.
    const long long P = number > 0 ? number : count;
    const long long first = static_cast<long long>(centre) - count / 2;
    const long long last = first + P;
    // points is never cleared; only indexes covered by some region are overwritten.
    if (P <= 0 || m_clips.GetNumClips() == 0)
        return;
    ITimeManager* tm = GetTimeManager();
    if (tm == nullptr)
        return;
    const long long r = tm->GetSampleRate();
    const long long size = static_cast<long long>(points->size());

    for (int c = 0; c < m_clips.GetNumClips(); ++c)
    {
        AudioClip* clip = m_clips.GetClip(static_cast<unsigned>(c));
        if (clip == nullptr)
            continue;
        const WaveEnvelope& envelope = clip->GetEnvelope();
        // S is samples per envelope point: 48000 Hz at 100 points per second gives 480. A clip
        // whose rate would make S zero is skipped.
        const long long S = static_cast<long long>(std::nearbyint(double(r) / envelope.GetPointsPerSecond()));
        if (S <= 0)
            continue;
        // Skips a clip that ends before the window or begins after it, comparing in samples.
        if (S * first >= TruncatedSamples(*tm, clip->GetLastSample())
            || S * last < TruncatedSamples(*tm, clip->GetEarliestSample()))
            continue;
        const long long envelopeSize = envelope.getEnvelopeSize();
        const int regions = clip->GetNumRegions();
        for (int i = 0; i < regions; ++i)
        {
            Region region;
            if (!clip->GetRegion(i, region))
                continue;
            const long long rs = TruncatedSamples(*tm, clip->GetRegionStartTime(i));
            const long long re = TruncatedSamples(*tm, clip->GetRegionEndTime(i));
            // rp is where the file's frame 0 lies, in points. Envelope index = timeline point -
            // rp.
            const long long rp = Div(TruncatedSamples(*tm, region.GetPosition()), S);
            if (S * last < rs || S * first >= re)
                continue;
            // Window and region overlap in points, [a, b). Example: rs 144000 and S 480 give 300;
            // with first 800, a is 800, and with rp 200, e is 600.
            long long a = std::max(Div(rs, S), first);
            const long long b = std::min(Div(re, S), last);
            long long e = a - rp;
            if (e < 0)
            {
                // Points before the file's start: nothing to draw there.
                a -= e;
                e = 0;
            }
            // Skipped when the overlap begins past the envelope's end, ends before the file's
            // start, or is empty.
            if (e >= envelopeSize || b - rp <= 0 || b <= a)
                continue;
            const long long n = b - a;
            envelope.getEnvelope(m_waveformBuffer, static_cast<int>(e), static_cast<int>(n));
            const float* data = m_waveformBuffer.getReadPointer(0);
            for (long long k = 0; k < n; ++k)
            {
                // Point a of the timeline lands at index a - first + offset. Indexes outside
                // points are dropped.
                const long long at = a - first + offset + k;
                if (at >= 0 && at < size)
                    (*points)[static_cast<size_t>(at)] = data[k];
            }
        }
    }
}

void Track::GetLoopedWaveform(bool recording, int centre, int count, std::vector<float>* points)
{
    if (m_clips.GetNumClips() == 0 || m_trackSource == nullptr || points == nullptr)
        return;
    ITimeManager* tm = GetTimeManager();
    AudioClip* firstClip = m_clips.GetClip(0);
    if (tm == nullptr || firstClip == nullptr)
        return;
    // The first clip's envelope rate sets S for the whole loop. A non-positive or NaN S returns
    // without drawing.
    const float S = float(tm->GetSampleRate()) / float(firstClip->GetEnvelope().GetPointsPerSecond());
    if (!(S > 0.0f))
        return;
    ClipProcessorSource* player = m_trackSource->GetClipSource();
    const float ls = float(tm->ToSamples(player->GetLoopStart()).GetValue()) / S;
    const float le = float(tm->ToSamples(player->GetLoopEnd()).GetValue()) / S;
    float c = float(centre);
    const float n = float(count);
    const float h = n / 2.0f;
    float w = c - h;

    // When the window does not reach past the loop end, or the loop is empty or inverted, the
    // plain waveform is drawn.
    if (le > w + n || !(le > ls))
    {
        GetWaveform(recording, centre, count, 0, points, -1);
        return;
    }
    // At least one point per step, so that a very short loop stays cheap.
    const float L = std::max(le - ls, 1.0f);
    if (w >= le)
    {
        // Back by whole loops until the window starts before the loop end.
        const float loops = std::floor((w - le) / L) + 1.0f;
        c -= loops * L;
        w = c - h;
        // Catches a window that float rounding left at or past the loop end.
        while (w >= le)
        {
            c -= L;
            w = c - h;
        }
    }
    // f points run from the window start up to the loop end: 100 in the example, at centre 400.
    const float f = std::min(n, le - w);
    GetWaveform(recording, int(std::nearbyint(c)), count, 0, points, int(f));

    float o = f;
    float remaining = n - f;
    // This centre puts the window start exactly on the loop start (300 - 200 = 100 in the
    // example), so each later call draws the loop from its beginning.
    const int centreOfLoop = int(std::nearbyint(c - (w - ls)));
    while (remaining > 0.0f)
    {
        // Each pass draws one loop, or what remains. At least one point keeps a fractional
        // remainder from looping forever. In the example, 200 points go at offset 100, then 100 at
        // offset 300.
        const float p = std::max(std::min(remaining, L), 1.0f);
        GetWaveform(recording, centreOfLoop, count, int(std::nearbyint(o)), points, int(p));
        remaining -= p;
        o += p;
    }
}

Result Track::Persist(uint16_t schema, KPSPersistDDX& ddx)
{
    // Only schema 0 is known.
    if (schema != 0)
        return Failed;
    // Saving and loading run this same sequence, so reordering or adding a field breaks documents
    // already written.
    TD_PERSIST_XFER(ddx.Xfer(&m_name));
    TD_PERSIST_XFER(ddx.Xfer(&m_reservedString));
    TD_PERSIST_XFER(ddx.Xfer(&m_reservedInt));
    TD_PERSIST_XFER(ddx.Xfer(&m_reservedDouble1));
    TD_PERSIST_XFER(ddx.Xfer(&m_reservedDouble2));
    TD_PERSIST_XFER(ddx.Xfer(&m_reservedBool1));
    TD_PERSIST_XFER(ddx.Xfer(&m_reservedBool2));
    TD_PERSIST_XFER(ddx.Xfer(&m_clips));
    // The track source is transferred last, and only when the track has one.
    if (m_trackSource != nullptr)
        ddx.Xfer(m_trackSource);
    return Ok;
}
} // namespace td
