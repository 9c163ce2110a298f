// Recording takes, input echo, count-in and the recorder queries.

#include "Controller/ControllerInternal.h"
#include "Controller/ControllerMessages.h"
#include "Core/DebugLog.h"
#include "Core/IAppConfig.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"
#include "Model/Track.h"

namespace td
{
namespace
{
// What the user reads when a take's file could not be written: why, and
// what became of the file. An empty file keeps nothing and goes; only a file
// that holds what was recorded until then is named as kept.
juce::String DescribeUnwrittenTake(const juce::File& take, const juce::String& reason)
{
    juce::String text = "The recording stopped: the take could not be written in \""
                        + take.getParentDirectory().getFullPathName() + "\" (" + reason + ").";
    if (take.existsAsFile() && take.getSize() > 0)
        return text + " What was recorded until then stays there as \"" + take.getFileName() + "\".";
    take.deleteFile();
    return text + " Nothing of it could be kept.";
}
} // namespace

Result TDController::StartRecording(int track)
{
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return Failed;
    ITransport* transport = getTransport();
    ITimeManager* tm = getTimeManager();
    const bool wasRunning = transport != nullptr && transport->IsRunning();

    if (track == -1)
        track = idea->m_armedTrack;
    Track* t = idea->GetTrack(track);
    if (t == nullptr)
        return Failed;

    ModelChanged(true);
    if (t->IsRecording())
        return Ok;

    juce::String failedFolder;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        // The shared recorder feeds the track that records.
        if (idea->m_armedTrack != track)
        {
            if (Track* armed = idea->GetTrack(idea->m_armedTrack))
                armed->UnprepRecording();
            t->PrepRecording();
            idea->m_armedTrack = track;
        }

        // The take's file and writer are made before the stream lock is
        // taken: under it the recorder only swaps the take in.
        t->PrepareRecording();
        StreamLockHold hold(*this);
        t->StartRecording();
        if (!t->IsRecording())
        {
            // No input or no file: nothing would be captured, so nothing starts.
            TD_DBG("ERROR: TDController::StartRecording -- the recorder did not start on track " << track);
            failedFolder = juce::String::fromUTF8(t->GetAudioFolder().c_str());
        }
        else
        {
            m_recordingTrack.store(track);
            if (tm != nullptr)
                tm->SetIsRecording(true);
            // A write of the take that fails (a full disk) stops it at once,
            // on the message thread, and the user is told why.
            if (AudioRecorderSource* recorder = t->GetRecorder())
            {
                juce::Uuid open = juce::Uuid::null();
                GetIdeaUuid(open);
                recorder->SetWriteFailureHandler([this, open](const juce::File& file, const juce::String&) {
                    onMessageThread([open, file](TDController& c) {
                        juce::Uuid now = juce::Uuid::null();
                        const int recording = c.m_recordingTrack.load();
                        if (c.GetIdeaUuid(now) != Ok || now != open || recording < 0)
                            return;
                        Track* running = c.GetIdea()->GetTrack(recording);
                        if (running != nullptr && running->IsRecording() && running->GetTakeFile() == file)
                            c.StopRecording(recording);
                    });
                });
            }

            if (!wasRunning && transport != nullptr)
            {
                transport->Pause();
                const bool followHost = !m_ownTransport.load() && IAppConfig::GetInstance()->GetFollowHostTimeline();
                if (tm != nullptr && !followHost && tm->ToSamples(Time(tm->GetCountIn())).GetValue() > 0.0)
                {
                    StartCountIn();
                    transport->SetState(ITransport::CountingIn);
                }
            }
        }
    }

    if (failedFolder.isNotEmpty())
    {
        recordFailed("The recording could not start: no file for the take could be opened in \"" + failedFolder
                     + "\".");
        return Failed;
    }

    HideBlurbMessage();
    if (!m_ownTransport.load())
        ShowBlurbMessage("Start playback in the host to begin recording", RecordButton);
    return Ok;
}

Result TDController::StopRecording(int track)
{
    Idea* idea = GetIdea();
    ITimeManager* tm = getTimeManager();
    if (m_engine == nullptr || tm == nullptr || idea == nullptr)
        return Failed;

    HideBlurbMessage();

    // The host's audio thread stops a take while it holds the stream lock;
    // the model mutex is taken before the stream lock everywhere else, so
    // here it is only tried. When the message thread is busy with the idea,
    // the stop runs there right after.
    std::unique_lock<std::recursive_mutex> model(m_modelMutex, std::defer_lock);
    if (IsMessageThread())
    {
        model.lock();
    }
    else if (!model.try_lock())
    {
        onMessageThread([track](TDController& c) { c.StopRecording(track); });
        return Ok;
    }

    Result result = Failed;
    juce::File take;
    juce::int64 start = 0;
    int target = track;
    Track* stopped = nullptr;
    {
        StreamLockHold hold(*this);
        tm->SetIsRecording(false);
        tm->SetDidCountIn(true);
        // The track whose take runs is stopped, wherever the focus went.
        const int recording = m_recordingTrack.exchange(-1);
        if (recording >= 0)
            target = recording;
        if (Track* t = idea->GetTrack(target))
        {
            // Only taken off the audio path here: its file is completed
            // after the lock.
            take = t->DetachRecording();
            stopped = t;
            if (AudioRecorderSource* recorder = t->GetRecorder())
                start = recorder->GetStartSamplePos();
            result = Ok;
        }
    }
    if (stopped != nullptr)
        stopped->FinishRecording();

    // A take whose file could not be written becomes no clip: the user is
    // told why and what is left of it.
    AudioRecorderSource::TakeReport report;
    if (stopped != nullptr && take != juce::File())
        if (AudioRecorderSource* recorder = stopped->GetRecorder())
            report = recorder->GetLastTakeReport();
    if (result == Ok && report.m_writeFailed && report.m_file == take)
    {
        TD_DBG("ERROR: TDController::StopRecording -- the take could not be written ("
               << report.m_reason << "): " << take.getFullPathName());
        const juce::String reason = report.m_reason;
        if (IsMessageThread())
            recordFailed(DescribeUnwrittenTake(take, reason));
        else
            onMessageThread([take, reason](TDController& c) { c.recordFailed(DescribeUnwrittenTake(take, reason)); });
    }
    // The file is complete: it becomes a clip outside the stream lock, on
    // the message thread (a stop from the audio thread hands it over).
    else if (result == Ok && take.existsAsFile())
    {
        juce::Uuid idea = juce::Uuid::null();
        GetIdeaUuid(idea);
        if (IsMessageThread())
            finishTake(take, target, start, idea);
        else
            onMessageThread([take, target, start, idea](TDController& c) { c.finishTake(take, target, start, idea); });
    }

    recordStopped();
    return result;
}

void TDController::finishTake(const juce::File& take, int track, juce::int64 start, const juce::Uuid& idea)
{
    juce::Uuid open = juce::Uuid::null();
    if (GetIdeaUuid(open) != Ok || open != idea)
    {
        TD_DBG("ERROR: TDController -- a take of an idea that is no longer open stays in its file: "
               << take.getFullPathName());
        return;
    }
    Track* t = GetIdea()->GetTrack(track);
    if (t == nullptr)
        return;
    if (NeedsTranscode(take))
    {
        const juce::File destination =
            juce::File(t->GetAudioFolder())
                .getNonexistentChildFile(take.getFileNameWithoutExtension(),
                                         IAppConfig::GetInstance()->GetCloudAudioFileExt(), true);
        TranscodeFileAsync(take, destination, track, start);
        return;
    }
    if (AddTrackAudioClip(track, take.getFullPathName(), false, start) != Ok)
    {
        TD_DBG("ERROR: TDController::StopRecording -- the take could not become a clip: " << take.getFullPathName());
        if (take.getSize() > 0)
            recordFailed("The take could not be added to the idea. Its file stays in \""
                         + take.getParentDirectory().getFullPathName() + "\" as \"" + take.getFileName() + "\".");
        else
            recordFailed("The take could not be added to the idea: nothing of it was written.");
    }
    UpdateIdeaDuration();
    ModelChanged(true);
}

void TDController::recordFailed(const juce::String& reason)
{
    if (ITimeManager* tm = getTimeManager())
        tm->SetIsRecording(false);
    if (ITransport* transport = getTransport(); transport != nullptr && transport->GetState() != ITransport::Stopped)
        transport->Stop(false);
    HideBlurbMessage();
    recordStopped();
    ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, kRecordFailedTitle, reason, nullptr);
}

void TDController::recordStopped()
{
    if (IsMessageThread())
    {
        RecordStoppedMessage::Apply(m_view);
        return;
    }
    juce::WeakReference<IMainView> view;
    {
        std::lock_guard<std::mutex> lock(m_viewRefMutex);
        view = m_viewRef;
    }
    (new RecordStoppedMessage(view))->post();
}

Result TDController::SetInputEcho(bool on)
{
    IAppConfig::GetInstance()->SetInputEcho(on);
    onMessageThread([on](TDController& c) {
        if (c.m_view != nullptr)
            c.m_view->OnSetInputEcho(on);
    });
    Idea* idea = GetIdea();
    if (idea == nullptr || idea->GetNumTracks() == 0)
        return Failed;
    const int index = idea->m_focusTrack >= 0 ? idea->m_focusTrack : idea->m_armedTrack;
    Track* t = idea->GetTrack(index);
    if (t == nullptr)
        return Failed;
    t->SetInputEcho(on);
    return Ok;
}

bool TDController::IsInputEcho() { return IAppConfig::GetInstance()->GetInputEcho(); }

Result TDController::GetRecordWaveInfo(std::vector<float>& envelope, juce::int64& start, juce::int64& end)
{
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return Failed;
    long long s = 0;
    long long e = 0;
    idea->GetRecordWaveInfo(&envelope, &s, &e);
    start = s;
    end = e;
    return Ok;
}

juce::int64 TDController::GetRecordStartSamplePos()
{
    Idea* idea = GetIdea();
    if (idea == nullptr || idea->m_focusTrack < 0)
        return -1;
    Track* t = idea->GetTrack(idea->m_focusTrack);
    if (t == nullptr || t->GetRecorder() == nullptr)
        return -1;
    return t->GetRecorder()->GetStartSamplePos();
}

bool TDController::IsRecording()
{
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return false;
    for (int i = 0; i < idea->GetNumTracks(); ++i)
        if (idea->GetTrack(i)->IsRecording())
            return true;
    return false;
}

Result TDController::StartCountIn()
{
    if (Idea* idea = GetIdea())
        idea->StartCountIn();
    if (ITimeManager* tm = getTimeManager())
        tm->StartCountIn();
    return Ok;
}

void TDController::CountInEnded()
{
    if (Idea* idea = GetIdea())
        idea->EndCountIn();
}

int TDController::GetLatencySamples() { return m_engine != nullptr ? m_engine->GetLatencySamples() : 0; }

void TDController::SetLatencySamples(int samples) { IAppConfig::GetInstance()->SetAudioLatency(samples); }

bool TDController::IsGettingBuffers()
{
    if (m_document == nullptr || m_document->GetGraph() == nullptr)
        return false;
    ITimeManager* tm = getTimeManager();
    if (tm == nullptr)
        return false;
    return juce::Time::currentTimeMillis() < tm->GetWallTimeOfLastBuffer().toMilliseconds() + 300;
}
} // namespace td
