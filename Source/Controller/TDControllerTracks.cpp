// Operations on single tracks of the open idea.

#include "Controller/ControllerInternal.h"
#include "Core/IAppConfig.h"
#include "Engine/ClipProcessorSource.h"
#include "Engine/Engine.h"
#include "Engine/TrackProcessorSource.h"
#include "Model/Idea.h"
#include "Model/Track.h"

namespace td
{
namespace
{
// Returns null when the track or its track source is missing; callers treat that as failure or as
// "not looping".
ClipProcessorSource* clipSourceOf(Track* track)
{
    if (track == nullptr || track->GetTrackSource() == nullptr)
        return nullptr;
    return track->GetTrackSource()->GetClipSource();
}
} // namespace

int TDController::GetTrackCount() const
{
    Idea* idea = GetIdea();
    return idea != nullptr ? idea->GetNumTracks() : 0;
}

// An invalid index gives a default-constructed colour.
juce::Colour TDController::GetTrackColor(int track, bool alternate)
{
    Track* t = getTrack(track);
    if (t == nullptr)
        return {};
    return alternate ? t->GetAlternateColour() : t->GetColour();
}

juce::Colour TDController::GetTrackLoopBGColor(int track)
{
    Track* t = getTrack(track);
    return t != nullptr ? t->GetLoopBackgroundColour() : juce::Colour();
}

// A failure inside the idea returns before the model is marked changed. After the add, the new
// index must still resolve to a track, and *index is written only on success.
Result TDController::AddTrack(int* index)
{
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return Failed;
    int added = -1;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        if (idea->AddTrack(&added) != Ok)
            return Failed;
    }
    ModelChanged(true);
    if (idea->GetTrack(added) == nullptr)
        return Failed;
    if (index != nullptr)
        *index = added;
    return Ok;
}

Result TDController::AddTrackAudioClip(int track, const juce::String& path, bool transcode, juce::int64 startSample)
{
    // Without conversion the file is added directly, with a copy into the track's folder.
    if (!transcode)
        return addTrackAudioClip(track, juce::File(path), startSample, true);

    Track* t = getTrack(track);
    if (t == nullptr)
        return Failed;
    // The conversion runs synchronously on this thread while the model lock is held.
    std::lock_guard<std::recursive_mutex> model(m_modelMutex);
    // A start of -1 appends the clip after the last sample of the track's existing clips.
    if (startSample == -1)
        startSample = t->GetAudioClips().GetLastSample();

    const juce::File source(path);
    // The new file sits in the track's audio folder and is named after the source with the
    // configured extension. getNonexistentChildFile adds a bracketed number when that name is
    // taken, so no existing file is overwritten.
    juce::File destination = juce::File(t->GetAudioFolder())
                                 .getNonexistentChildFile(source.getFileNameWithoutExtension(),
                                                          IAppConfig::GetInstance()->GetCloudAudioFileExt(), true);
    // A failed conversion returns its own result and adds no clip.
    const Result r = TranscodeFile(source, destination);
    if (r != Ok)
        return r;
    if (t->AddAudioClip(destination, true, startSample, 0, -1) < 0)
        return Failed;
    ModelChanged(true);
    // The idea's duration is recomputed because the new clip may extend it.
    UpdateIdeaDuration();
    return Ok;
}

// Adds a clip from a file that needs no conversion. copyToFolder is passed through to
// Track::AddAudioClip.
Result TDController::addTrackAudioClip(int track, const juce::File& file, juce::int64 startSample, bool copyToFolder)
{
    Track* t = getTrack(track);
    if (t == nullptr)
        return Failed;
    std::lock_guard<std::recursive_mutex> model(m_modelMutex);
    if (startSample == -1)
        startSample = t->GetAudioClips().GetLastSample();
    if (t->AddAudioClip(file, copyToFolder, startSample, 0, -1) < 0)
        return Failed;
    ModelChanged(true);
    UpdateIdeaDuration();
    return Ok;
}

int TDController::GetFocusTrack()
{
    Idea* idea = GetIdea();
    return idea != nullptr ? idea->m_focusTrack : -1;
}

// A negative track only clears the focus. Otherwise both the armed track and the target must
// exist, or NotFound is returned with nothing changed.
Result TDController::SetFocusTrack(int track)
{
    // The previous focus is read first so the view can be told what focus moved from.
    const int previous = GetFocusTrack();
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return NotFound;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        if (track < 0)
        {
            idea->m_focusTrack = track;
        }
        else
        {
            Track* armed = idea->GetTrack(idea->m_armedTrack);
            Track* next = idea->GetTrack(track);
            if (armed == nullptr || next == nullptr)
                return NotFound;
            // The shared recorder serves one take at a time: while it runs,
            // the take stays on its track and only the focus moves.
            if (m_recordingTrack.load() < 0)
            {
                // The echo state is read before unprepping so the newly armed track can be given
                // the same state.
                const bool echo = IsInputEcho();
                armed->UnprepRecording();
                if (echo)
                    armed->SetInputEcho(false);
                next->PrepRecording();
                if (echo)
                    next->SetInputEcho(true);
                idea->m_armedTrack = track;
            }
            idea->m_focusTrack = track;
        }
    }
    // The view is notified on the message thread. The notice is posted even when the focus did not
    // change.
    onMessageThread([track, previous](TDController& c) {
        if (c.m_view != nullptr)
            c.m_view->FocusTrackChanged(track, previous);
    });
    return Ok;
}

Result TDController::GetTrackStartTime(int track, juce::int64& start)
{
    Track* t = getTrack(track);
    if (t == nullptr)
        return Failed;
    // The start is the earliest sample among the track's clips.
    start = t->GetAudioClips().GetEarliestSample();
    return Ok;
}

Result TDController::GetTrackLength(int track, juce::int64& end)
{
    Track* t = getTrack(track);
    if (t == nullptr)
        return Failed;
    // The "length" is the last sample of the clips: an end position on the timeline, not a span
    // from the track's start.
    end = t->GetAudioClips().GetLastSample();
    return Ok;
}

Result TDController::GetTrackWaveform(int track, bool recording, int centre, int count, std::vector<float>* peaks)
{
    if (peaks == nullptr)
        return InvalidArgument;
    // The buffer is sized and zeroed first, so a missing track still yields count zeros and a
    // negative count yields an empty buffer.
    peaks->assign(size_t(juce::jmax(0, count)), 0.0f);
    Track* t = getTrack(track);
    if (t == nullptr)
        return Failed;
    ClipProcessorSource* clips = clipSourceOf(t);
    // A looping clip source gives the waveform of the repeated loop instead of the raw clips.
    if (clips != nullptr && clips->GetIsLoop())
        t->GetLoopedWaveform(recording, centre, count, peaks);
    else
        t->GetWaveform(recording, centre, count, 0, peaks, -1);
    return Ok;
}

Result TDController::GetTrackParameter(int track, UPID upid, IProcessorParameter** out)
{
    // *out is cleared first so a failed lookup never leaves an earlier pointer for the caller.
    if (out != nullptr)
        *out = nullptr;
    Track* t = getTrack(track);
    if (t == nullptr || out == nullptr)
        return Failed;
    return t->GetParameter(upid, out);
}

Result TDController::GetTrackPresets(int track, ParamSource source, std::vector<std::string>& names)
{
    Track* t = getTrack(track);
    // A missing track returns Ok and leaves names unchanged.
    return t != nullptr ? t->GetAvailablePresets(source, names) : Ok;
}

Result TDController::GetTrackCurrentPreset(int track, ParamSource source, std::string& name)
{
    Track* t = getTrack(track);
    return t != nullptr ? t->GetCurrentPreset(source, name) : Ok;
}

Result TDController::SetTrackPreset(int track, ParamSource source, std::string name)
{
    Track* t = getTrack(track);
    return t != nullptr ? t->SetPreset(source, std::move(name)) : Ok;
}

Result TDController::DeleteTrack(int track)
{
    Track* t = getTrack(track);
    if (t == nullptr)
        return NotFound;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        // Deleting happens under the model lock, and the change is marked after the lock is
        // released.
        t->DeleteTrack();
    }
    ModelChanged(true);
    return Ok;
}

namespace
{
// Trims one end of a track at the snapped timeline position.
template <typename TrimFn>
Result TrimTrackAtPlayhead(TDController& controller, ITimeManager* tm, Track* target, std::recursive_mutex& modelMutex,
                           TrimFn trim)
{
    if (tm == nullptr)
        return NotFound;
    // The playhead time is snapped, but a failed snap leaves it unchanged, so the trim then uses
    // the unsnapped clock time.
    Time t = tm->GetTimelineClockTime();
    controller.SnapToGrid(&t);
    if (target == nullptr)
        return NotFound;
    {
        std::lock_guard<std::recursive_mutex> model(modelMutex);
        // The caller's trim runs under the model lock.
        trim(*target, t);
    }
    controller.ModelChanged(true);
    return Ok;
}
} // namespace

Result TDController::TrimTrackStart(int track)
{
    return TrimTrackAtPlayhead(*this, getTimeManager(), getTrack(track), m_modelMutex,
                               [](Track& target, const Time& t) { target.TrimTrackStart(t); });
}

Result TDController::TrimTrackEnd(int track)
{
    return TrimTrackAtPlayhead(*this, getTimeManager(), getTrack(track), m_modelMutex,
                               [](Track& target, const Time& t) { target.TrimTrackEnd(t); });
}

bool TDController::IsTrackEmpty(int track) const
{
    Track* t = getTrack(track);
    // A missing track counts as empty.
    return t == nullptr || t->GetAudioClips().IsEmpty();
}

Result TDController::ClearTrackFx(int track)
{
    Track* t = getTrack(track);
    if (t == nullptr)
        return Failed;
    // Runs without the model lock and does not mark the model changed.
    t->ClearFx();
    return Ok;
}

//==============================================================================
Result TDController::ToggleTrackLoop(int track)
{
    // Looping here is per track, on the track's clip source, apart from the transport's loop.
    ClipProcessorSource* clips = clipSourceOf(getTrack(track));
    if (clips == nullptr)
        return Failed;
    clips->ToggleLoop();
    ModelChanged(true);
    return Ok;
}

bool TDController::IsTrackLoop(int track)
{
    ClipProcessorSource* clips = clipSourceOf(getTrack(track));
    return clips != nullptr && clips->GetIsLoop();
}

Result TDController::SetTrackLoopStart(int track, Time t)
{
    // The snap happens before the lookup, and a failed snap is ignored, so the unsnapped time is
    // used.
    SnapToGrid(&t);
    ClipProcessorSource* clips = clipSourceOf(getTrack(track));
    if (clips == nullptr)
        return Failed;
    clips->SetLoopStart(t);
    ModelChanged(true);
    return Ok;
}

Result TDController::SetTrackLoopEnd(int track, Time t)
{
    SnapToGrid(&t);
    ClipProcessorSource* clips = clipSourceOf(getTrack(track));
    if (clips == nullptr)
        return Failed;
    clips->SetLoopEnd(t);
    ModelChanged(true);
    return Ok;
}

Time TDController::GetTrackLoopStart(int track)
{
    ClipProcessorSource* clips = clipSourceOf(getTrack(track));
    // Time(-1) marks a track without a clip source.
    return clips != nullptr ? clips->GetLoopStart() : Time(-1LL);
}

Time TDController::GetTrackLoopEnd(int track)
{
    ClipProcessorSource* clips = clipSourceOf(getTrack(track));
    return clips != nullptr ? clips->GetLoopEnd() : Time(-1LL);
}
} // namespace td
