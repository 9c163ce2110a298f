// Recording takes, input echo, count-in and the recorder queries.

#include "Controller/ControllerInternal.h"
#include "Controller/ControllerMessages.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/IAppConfig.h"
#include "Engine/AudioRecorderSource.h"
#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/TakeJournal.h"
#include "Model/TDDocument.h"
#include "Model/Track.h"

#include <cerrno>
#include <cstdio>

namespace td
{
namespace
{
// Why a take's file could not be written, as the user reads it: the cause in
// plain words where it is a common one, and the system's own words.
juce::String DescribeWriteFailure(const TDController::TakeWriteFailure& failure)
{
    const juce::String system = failure.m_reason.isNotEmpty() ? failure.m_reason : juce::String("unknown error");
    switch (failure.m_error)
    {
        case ENOSPC: return "the disk was full (" + system + ")";
        case EDQUOT: return "the disk quota was used up (" + system + ")";
        case EFBIG: return "the file grew larger than the system allows (" + system + ")";
        case EIO: return "the disk reported an input/output error (" + system + ")";
        default: return system;
    }
}

// Seconds with two decimals; as minutes and seconds ("1:05.25") for a place
// on the timeline.
juce::String FormatSeconds(double seconds) { return juce::String(seconds, 2); }
juce::String FormatTimelinePosition(double seconds)
{
    const auto minutes = static_cast<int>(seconds / 60.0);
    const double rest = seconds - 60.0 * minutes;
    return juce::String(minutes) + ":" + (rest < 10.0 ? "0" : "") + juce::String(rest, 2);
}

// A take of which nothing could be kept: its file is gone.
juce::String DescribeUnwrittenTake(const juce::File& take, const TDController::TakeWriteFailure& failure)
{
    return "The recording stopped: the take could not be written in \""
           + take.getParentDirectory().getFullPathName() + "\" because " + DescribeWriteFailure(failure)
           + ". Nothing of it could be kept.";
}

// A take that lost some of its input: how much, and why. Input its writer
// could not take in time (the disk did not keep up) is silence in the take;
// blocks the audio engine was not given while it ran (it was busy) are
// missing from it, the take going on with the next block.
juce::String DescribeTakeWithLostFrames(int track, long long lost, long long missed, double sampleRate)
{
    // A block or two is far less than the hundredth of a second shown.
    const double seconds = double(lost + missed) / sampleRate;
    juce::String text = "The take on track " + juce::String(track + 1) + " lost "
                        + (seconds < 0.005 ? juce::String("less than 0.01") : FormatSeconds(seconds)) + " seconds: ";
    if (lost > 0)
        text << "the disk did not keep up with the recording, and what it could not take in time is silence in "
                "the take";
    if (lost > 0 && missed > 0)
        text << "; and ";
    if (missed > 0)
        text << "the audio engine was busy and some of the input never reached the take, which goes on without "
                "it";
    return text + ".";
}

// A take cut short that became a clip: where it ended (its length and its
// place on the timeline, when known) and why (and the folder it was written
// in).
juce::String DescribeCutShortTake(const juce::File& folder, int track, juce::int64 start,
                                  const AudioRecorderSource::KeptFrames& kept,
                                  const TDController::TakeWriteFailure& failure)
{
    juce::String text = "The take on track " + juce::String(track + 1) + " was cut short";
    if (kept.m_frames > 0 && kept.m_sampleRate > 0.0)
    {
        const double length = static_cast<double>(kept.m_frames) / kept.m_sampleRate;
        if (start >= 0)
            text << " at " << FormatTimelinePosition(static_cast<double>(start + kept.m_frames) / kept.m_sampleRate)
                 << " in the idea,";
        text << " after " << FormatSeconds(length) << " seconds";
    }
    return text + ": its file in \"" + folder.getFullPathName() + "\" could not be written any further because "
           + DescribeWriteFailure(failure) + ". What was recorded until then is kept as a clip.";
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

        // The take's file and writer are made first; then the recorder only
        // hands the take over to the audio thread, which records from its
        // next block on and never meets a lock held for it.
        t->PrepareRecording();
        // The take's journal is on the disk before any of its audio: a run
        // killed while it records leaves the idea what it needs to make it
        // a clip when the idea next opens.
        juce::File journaled;
        if (const auto* prepared = t->GetPreparedTake())
            journaled = writeTakeJournal(prepared->m_file, track, prepared->m_sampleRate);
        // Where the take starts on the timeline is known once the audio
        // thread records its first block: the journal learns it, on the
        // writer thread, before that block is written.
        if (AudioRecorderSource* recorder = t->GetRecorder())
            recorder->SetTakeStartHandler([track](const juce::File& file, long long start) {
                juce::String problem;
                TakeJournal journal;
                // The sample rate written at the start is kept.
                (void) TakeJournal::Read(TakeJournal::JournalOf(file), journal, problem);
                journal.take = file.getFileName();
                journal.track = track;
                journal.start = start;
                if (journal.WriteInto(file.getParentDirectory()) != Ok)
                    TD_DBG("ERROR: TDController -- the journal of the take " << file.getFullPathName()
                                                                             << " could not be written");
            });
        t->StartRecording();
        if (!t->IsRecording())
        {
            // No input or no file: nothing would be captured, so nothing starts.
            TD_DBG("ERROR: TDController::StartRecording -- the recorder did not start on track " << track);
            failedFolder = juce::String::fromUTF8(t->GetAudioFolder().c_str());
            if (journaled != juce::File())
                TakeJournal::JournalOf(journaled).deleteFile();
        }
        else
        {
            // Prepared only now (the format changed, say): journaled now,
            // before the writer thread takes its first frames.
            AudioRecorderSource* recorder = t->GetRecorder();
            if (journaled != t->GetTakeFile() && recorder != nullptr)
                journaled = writeTakeJournal(t->GetTakeFile(), track, tm != nullptr ? tm->GetSampleRate() : 0.0);
            const std::uint64_t serial = ++m_takeSerial;
            m_recordingTrack.store(track);
            if (tm != nullptr)
                tm->SetIsRecording(true);
            // A write of the take that fails (a full disk) stops it at once,
            // on the message thread, and the user is told why. The take is
            // known by its number: a copy of the idea made while it runs
            // gives the open idea another uuid, and the take goes on in it.
            if (recorder != nullptr)
            {
                recorder->SetWriteFailureHandler([this, serial](const juce::File&, const juce::String&) {
                    onMessageThread([serial](TDController& c) {
                        const int recording = c.m_recordingTrack.load();
                        if (recording >= 0 && c.m_takeSerial.load() == serial)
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

    if (m_takeHandOverHook)
        m_takeHandOverHook(true);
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
    tm->SetIsRecording(false);
    tm->SetDidCountIn(true);
    // The track whose take runs is stopped, wherever the focus went.
    const int recording = m_recordingTrack.exchange(-1);
    if (recording >= 0)
        target = recording;
    if (Track* t = idea->GetTrack(target))
    {
        // Taken back from the audio thread (which never waits for it); its
        // file is completed afterwards.
        take = t->DetachRecording();
        stopped = t;
        if (AudioRecorderSource* recorder = t->GetRecorder())
            start = recorder->GetStartSamplePos();
        result = Ok;
    }
    if (m_takeHandOverHook)
        m_takeHandOverHook(false);
    AudioRecorderSource::TakeReport report;
    if (stopped != nullptr)
        report = stopped->FinishRecording();
    if (report.m_file != juce::File())
        take = report.m_file; // where the take's file lies now

    // Input the writer could not take in time is silence in the take (which
    // keeps its length and timing): the user is told how much (for a take a
    // failed write cut short, once what it keeps is a clip).
    if (result == Ok && !report.m_writeFailed && (report.m_droppedFrames > 0 || report.m_missedFrames > 0)
        && tm->GetSampleRate() > 0)
    {
        const auto tell = [track = target, lost = report.m_droppedFrames, missed = report.m_missedFrames,
                           rate = double(tm->GetSampleRate())](TDController& c) {
            const auto text = DescribeTakeWithLostFrames(track, lost, missed, rate);
            TD_DBG("TDController::StopRecording -- " << text);
            c.ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, kTakeIncompleteTitle, text, nullptr);
        };
        if (IsMessageThread())
            tell(*this);
        else
            onMessageThread(tell);
    }
    // A take whose writes failed part-way keeps what reached the disk.
    TakeWriteFailure failure;
    if (report.m_writeFailed)
    {
        TD_DBG("ERROR: TDController::StopRecording -- the take could not be written to the end ("
               << report.m_reason << "): " << take.getFullPathName());
        failure.m_failed = true;
        failure.m_error = report.m_error;
        failure.m_reason = report.m_reason;
        failure.m_lostFrames = report.m_droppedFrames;
        failure.m_missedFrames = report.m_missedFrames;
    }
    // The file is complete: it becomes a clip outside the stream lock, on
    // the message thread (a stop from the audio thread hands it over). The
    // recorder's own file counts, wherever its path went.
    const bool written = report.m_written != nullptr || take.existsAsFile();
    if (result == Ok && take != juce::File() && written)
    {
        juce::Uuid open = juce::Uuid::null();
        GetIdeaUuid(open);
        StoppedTake finished{take, report.m_written, target, start, open, failure};
        if (IsMessageThread())
            finishTake(finished);
        else
        {
            // The model mutex is held here (tried above).
            m_stoppedTakes.push_back(std::move(finished));
            onMessageThread([](TDController& c) { c.finishStoppedTakes(); });
        }
    }
    else if (result == Ok && failure.m_failed)
    {
        if (IsMessageThread())
            recordFailed(DescribeUnwrittenTake(take, failure));
        else
            onMessageThread([take, failure](TDController& c) { c.recordFailed(DescribeUnwrittenTake(take, failure)); });
    }

    recordStopped();
    return result;
}

void TDController::finishTake(const StoppedTake& stopped)
{
    // Where the take becomes a clip: its track's audio folder when its idea
    // is open (the idea may have become a copy while it ran), else the
    // folder it was written in, where it stays.
    juce::Uuid open = juce::Uuid::null();
    Track* t = GetIdeaUuid(open) == Ok && open == stopped.idea ? GetIdea()->GetTrack(stopped.track) : nullptr;
    const juce::File writtenIn = stopped.take.getParentDirectory();
    const juce::File folder = t != nullptr ? juce::File(t->GetAudioFolder()) : writtenIn;
    const juce::File take = adoptTake(stopped.take, stopped.written, folder);
    if (take == juce::File())
    {
        recordFailed("The take could not be kept: its file in \"" + writtenIn.getFullPathName()
                     + "\" was replaced or removed while it was recorded, and it could not be written again.");
        return;
    }

    if (stopped.failure.m_failed)
    {
        // What reached the disk before the failed write is made readable
        // alike by every program: a read of the whole take, done on the
        // transcode thread; it becomes a clip once that has ended.
        TranscodeJob job;
        job.source = take;
        job.destination = take;
        job.track = stopped.track;
        job.startSample = stopped.start;
        job.idea = stopped.idea;
        job.keep = std::make_shared<TakeKeep>();
        job.keep->writeError = stopped.failure.m_error;
        job.keep->writeReason = stopped.failure.m_reason;
        job.keep->writtenIn = writtenIn;
        job.keep->lostFrames = stopped.failure.m_lostFrames;
        job.keep->missedFrames = stopped.failure.m_missedFrames;
        m_transcodeThread->DoAsyncTranscode(std::move(job));
        return;
    }
    makeClip(take, stopped.track, stopped.start, stopped.idea, stopped.failure, writtenIn, {});
}

void TDController::makeClip(const juce::File& take, int track, juce::int64 start, const juce::Uuid& idea,
                            const TakeWriteFailure& failure, const juce::File& writtenIn,
                            const AudioRecorderSource::KeptFrames& kept)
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
    }
    else
    {
        const bool added = AddTrackAudioClip(track, take.getFullPathName(), false, start) == Ok;
        UpdateIdeaDuration();
        ModelChanged(true);
        if (!added)
        {
            TD_DBG("ERROR: TDController::StopRecording -- the take could not become a clip: "
                   << take.getFullPathName());
            if (take.getSize() > 0)
                recordFailed("The take could not be added to the idea. Its file stays in \""
                             + take.getParentDirectory().getFullPathName() + "\" as \"" + take.getFileName()
                             + "\".");
            else
                recordFailed("The take could not be added to the idea: nothing of it was written.");
            return;
        }
    }
    if (failure.m_failed)
    {
        if ((failure.m_lostFrames > 0 || failure.m_missedFrames > 0) && kept.m_sampleRate > 0.0)
        {
            const auto text =
                DescribeTakeWithLostFrames(track, failure.m_lostFrames, failure.m_missedFrames, kept.m_sampleRate);
            TD_DBG("TDController::StopRecording -- " << text);
            ShowMessageBox(Message, juce::MessageBoxIconType::WarningIcon, kTakeIncompleteTitle, text, nullptr);
        }
        recordFailed(DescribeCutShortTake(writtenIn, track, start, kept, failure));
    }
}

void TDController::finishKeptTake(const TranscodeJob& job, Result result)
{
    TakeWriteFailure failure;
    failure.m_failed = true;
    failure.m_error = job.keep->writeError;
    failure.m_reason = job.keep->writeReason;
    failure.m_lostFrames = job.keep->lostFrames;
    failure.m_missedFrames = job.keep->missedFrames;
    AudioRecorderSource::KeptFrames kept;
    if (result == Ok)
    {
        kept.m_frames = job.keep->frames;
        kept.m_sampleRate = job.keep->sampleRate;
        if (kept.m_frames <= 0)
        {
            job.source.deleteFile();
            TakeJournal::JournalOf(job.source).deleteFile();
            recordFailed(DescribeUnwrittenTake(job.keep->writtenIn.getChildFile(job.source.getFileName()), failure));
            return;
        }
    }
    makeClip(job.source, job.track, job.startSample, job.idea, failure, job.keep->writtenIn, kept);
}

void TDController::finishStoppedTakes()
{
    // Under the model mutex from the list to the clips: another thread that
    // finds no stopped take may copy the idea, which then holds them.
    std::lock_guard<std::recursive_mutex> model(m_modelMutex);
    std::vector<StoppedTake> stopped;
    stopped.swap(m_stoppedTakes);
    for (const StoppedTake& t : stopped)
        finishTake(t);
    // A download left for a take the host stopped meanwhile is answered now
    // (or again left for the take's job).
    if (!stopped.empty())
        retryBeginsAfterTakes();
}

bool TDController::hasTakesOnTheirWay(const juce::Uuid& idea)
{
    if (!m_stoppedTakes.empty())
        return true;
    if (m_transcodeThread != nullptr && !m_transcodeThread->WaitForJobs(idea, 0))
        return true;
    std::lock_guard<std::mutex> lock(m_finishedMutex);
    for (const auto& finished : m_finishedTranscodes)
        if (finished.first.idea == idea)
            return true;
    return false;
}

bool TDController::hasUnsavedWork()
{
    std::lock_guard<std::recursive_mutex> model(m_modelMutex);
    juce::Uuid open = juce::Uuid::null();
    if (GetIdeaUuid(open) != Ok || open.isNull())
        return false;
    return HasModelChanged() || m_recordingTrack.load() >= 0 || hasTakesOnTheirWay(open);
}

juce::File TDController::adoptTake(const juce::File& take, const WrittenTake& written, const juce::File& folder)
{
    if (written != nullptr && !written->IsAt(take))
    {
        // Its path holds another file now (or none): the take is written
        // out again from the recorder's file, which no path names any more.
        const juce::File target = folder.getNonexistentChildFile(take.getFileNameWithoutExtension(),
                                                                 take.getFileExtension(), true);
        if (written->CopyTo(target) == Ok)
        {
            TD_DBG("ERROR: TDController -- the take's file " << take.getFullPathName()
                                                             << " was replaced or removed while it was recorded; "
                                                                "its audio is kept as "
                                                             << target.getFullPathName());
            return target;
        }
        TD_DBG("ERROR: TDController -- the take's file " << take.getFullPathName()
                                                         << " was replaced or removed and could not be written again");
        return {};
    }
    if (folder == juce::File() || !folder.isDirectory() || take.getParentDirectory() == folder)
        return take;
    // The take lies in another folder than its idea's: a copy that it went
    // with was undone and it could not move back then. It moves now.
    juce::File moved;
    if (RenameIntoFolder(take, folder, moved) == Ok)
        return moved;
    // Another disk: copied whole (from the take's own file when known),
    // then the original goes.
    const juce::File target =
        folder.getNonexistentChildFile(take.getFileNameWithoutExtension(), take.getFileExtension(), true);
    const Result copied = written != nullptr ? written->CopyTo(target)
                                             : WriteFileAtomically(target, [&take](juce::OutputStream& out) {
                                                   juce::FileInputStream in(take);
                                                   return in.openedOk()
                                                          && out.writeFromInputStream(in, -1) == in.getTotalLength();
                                               });
    if (copied == Ok)
    {
        if (written == nullptr || written->IsAt(take))
            take.deleteFile();
        return target;
    }
    TD_DBG("ERROR: TDController -- the take " << take.getFullPathName() << " could not be moved into "
                                              << folder.getFullPathName());
    return take;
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
