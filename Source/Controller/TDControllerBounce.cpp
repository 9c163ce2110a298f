// Bounces, merges and audio conversions.

#include "Controller/ControllerInternal.h"
#include "Controller/ControllerMessages.h"
#include "Core/DebugLog.h"
#include "Core/IAppConfig.h"
#include "Engine/Engine.h"
#include "Engine/IProcessorGraph.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"
#include "Model/Track.h"

#include <algorithm>

namespace td
{
namespace
{
// Routes only the listed tracks to the idea sink while it lives; every
// track is connected again afterwards.
class SoloRouting
{
public:
    SoloRouting(Idea& idea, const std::vector<int>& tracks) : m_idea(idea)
    {
        IProcessorGraph* graph = idea.GetGraph();
        if (graph == nullptr)
            return;
        for (int i = 0; i < idea.GetNumTracks(); ++i)
            graph->RemoveConnection(idea.GetTrack(i)->GetTrackSourceId(), idea.GetIdeaSinkId());
        for (int i : tracks)
            if (Track* t = idea.GetTrack(i))
                graph->AddConnection(t->GetTrackSourceId(), idea.GetIdeaSinkId(), 0, 0);
        m_tracks = tracks;
        m_active = true;
    }

    // Connects one more listed track alone (the others disconnected).
    static void Only(Idea& idea, int track)
    {
        IProcessorGraph* graph = idea.GetGraph();
        if (graph == nullptr)
            return;
        for (int i = 0; i < idea.GetNumTracks(); ++i)
            graph->RemoveConnection(idea.GetTrack(i)->GetTrackSourceId(), idea.GetIdeaSinkId());
        if (Track* t = idea.GetTrack(track))
            graph->AddConnection(t->GetTrackSourceId(), idea.GetIdeaSinkId(), 0, 0);
    }

    static void All(Idea& idea)
    {
        IProcessorGraph* graph = idea.GetGraph();
        if (graph == nullptr)
            return;
        for (int i = 0; i < idea.GetNumTracks(); ++i)
        {
            const long long id = idea.GetTrack(i)->GetTrackSourceId();
            graph->RemoveConnection(id, idea.GetIdeaSinkId());
            graph->AddConnection(id, idea.GetIdeaSinkId(), 0, 0);
        }
    }

    ~SoloRouting()
    {
        if (m_active)
            All(m_idea);
    }

    SoloRouting(const SoloRouting&) = delete;
    SoloRouting& operator=(const SoloRouting&) = delete;

private:
    Idea& m_idea;
    std::vector<int> m_tracks;
    bool m_active = false;
};

// The bounced file is there and holds audio.
bool holdsAudio(IEngine& engine, const juce::File& file)
{
    if (!file.existsAsFile())
        return false;
    std::unique_ptr<juce::AudioFormatReader> reader(engine.GetAudioFormatManager().createReaderFor(file));
    return reader != nullptr && reader->lengthInSamples > 0;
}
} // namespace

// Bounces and merges run on the bounce panel's worker. Each holds the idea
// gate for its whole run, so the idea it started on stays open until it
// ends: opening, closing or deleting an idea meanwhile waits for it.
Result TDController::BounceTracksToFiles(std::vector<int> tracks, std::vector<juce::File>& files)
{
    if (m_engine == nullptr)
        return WrongState;
    IdeaGateHold gate(*this, true);
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return Failed;

    std::lock_guard<std::recursive_mutex> model(m_modelMutex);
    StreamLockHold hold(*this);

    std::string name;
    GetIdeaName(name);
    juce::String legal = juce::File::createLegalFileName(juce::String::fromUTF8(name.c_str()));
    if (legal.isEmpty())
        legal = "Idea";
    const juce::File audioFolder(idea->GetAudioFolder());
    if (!audioFolder.isDirectory())
        audioFolder.createDirectory();
    const juce::String ext = IAppConfig::GetInstance()->GetRenderAudioFileExt();

    Result result = Ok;
    auto bounce = [&](const juce::File& file) {
        const Result r = m_engine->BounceAudio(file);
        if (r == Ok && holdsAudio(*m_engine, file))
        {
            files.push_back(file);
            return;
        }
        TD_DBG("ERROR: TDController::BounceTracksToFiles -- bounce failed: " << file.getFullPathName());
        if (result == Ok)
            result = r != Ok ? r : WriteFailed;
    };

    if (tracks.empty())
    {
        bounce(audioFolder.getChildFile(legal + ext));
        return result;
    }
    for (int index : tracks)
    {
        if (idea->GetTrack(index) == nullptr)
        {
            if (result == Ok)
                result = NotFound;
            continue;
        }
        SoloRouting::Only(*idea, index);
        bounce(audioFolder.getChildFile(legal + " - Track " + juce::String(index + 1) + ext));
    }
    SoloRouting::All(*idea);
    return result;
}

Result TDController::BounceTracksToTrack(std::vector<int> tracks, int target)
{
    IdeaGateHold gate(*this, true);
    Idea* idea = GetIdea();
    if (idea == nullptr)
        return Failed;
    if (m_engine == nullptr)
        return WrongState;
    if (idea->GetTrack(target) == nullptr)
        return NotFound;

    const bool all = tracks.empty();
    juce::String label = "Bounce";
    if (all)
    {
        for (int i = 0; i < idea->GetNumTracks(); ++i)
            tracks.push_back(i);
    }
    else
    {
        if (std::find(tracks.begin(), tracks.end(), target) == tracks.end())
            tracks.push_back(target);
        label.clear();
        for (int i : tracks)
            label << juce::String(i);
    }

    const juce::File audioFolder(idea->GetAudioFolder());
    if (!audioFolder.isDirectory())
        audioFolder.createDirectory();
    const juce::File destination = audioFolder.getNonexistentChildFile(
        m_document->getFile().getFileNameWithoutExtension() + "Tracks " + label,
        IAppConfig::GetInstance()->GetCloudAudioFileExt(), true);

    Result r = Ok;
    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        std::unique_ptr<SoloRouting> routing;
        if (!all)
            routing = std::make_unique<SoloRouting>(*idea, tracks);
        r = m_engine->BounceAudio(destination);
    }
    // The tracks are only emptied once their mix is safely in a file.
    if (r != Ok || !holdsAudio(*m_engine, destination))
    {
        TD_DBG("ERROR: TDController::BounceTracksToTrack -- the merge could not be written; tracks kept: "
               << destination.getFullPathName());
        return r != Ok ? r : WriteFailed;
    }

    {
        std::lock_guard<std::recursive_mutex> model(m_modelMutex);
        // The mix goes onto the target first: it covers the target's own
        // audio, which it already holds.
        r = AddTrackAudioClip(target, destination.getFullPathName(), false, 0);
        if (r != Ok)
            return r;
        for (int i : tracks)
        {
            if (i == target)
                continue;
            r = DeleteTrack(i);
            if (r != Ok)
                return r;
        }
    }

    r = ClearMasterFx();
    if (r != Ok)
        return r;
    for (int i = 0; i < idea->GetNumTracks(); ++i)
    {
        r = ClearTrackFx(i);
        if (r != Ok)
            return r;
    }

    // The merge runs on the bounce panel's worker: the window is only
    // looked at through its reference, and told on the message thread.
    bool hasView = false;
    {
        std::lock_guard<std::mutex> lock(m_viewRefMutex);
        hasView = m_viewRef.get() != nullptr;
    }
    if (!hasView)
        return NotFound;
    onMessageThread([](TDController& c) {
        if (c.m_view != nullptr)
        {
            c.m_view->RepaintIdeaView();
            c.m_view->DefaultsRestored();
        }
    });
    return Ok;
}

//==============================================================================
Result TDController::TranscodeFile(const juce::File& source, juce::File& destination)
{
    if (!source.existsAsFile())
        return SourceMissing;
    if (m_engine == nullptr)
        return Failed;
    return m_engine->TranscodeFile(source, destination);
}

Result TDController::TranscodeFileAsync(const juce::File& source, const juce::File& destination, int track,
                                        juce::int64 startSample)
{
    TranscodeJob job;
    job.source = source;
    job.destination = destination;
    job.track = track;
    job.startSample = startSample;
    GetIdeaUuid(job.idea);
    m_transcodeThread->DoAsyncTranscode(std::move(job));
    return Ok;
}

bool TDController::NeedsTranscode(const juce::File& file)
{
    if (!file.existsAsFile() || m_engine == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatReader> reader(m_engine->GetAudioFormatManager().createReaderFor(file));
    if (reader == nullptr)
        return false;
    if (file.getFileExtension() == ".mp3")
        return false;
    return reader->sampleRate > 48000.0;
}

void TDController::TranscodeStarted()
{
    if (m_view != nullptr)
        m_view->TranscodeStarted();
}

void TDController::TranscodeStopped(juce::File& destination, int track, juce::int64 startSample)
{
    TranscodeJob job;
    job.source = destination;
    job.destination = destination;
    job.track = track;
    job.startSample = startSample;
    GetIdeaUuid(job.idea);
    addTranscodedTake(job, Ok);
    if (m_view != nullptr)
        m_view->TranscodeEnded();
}

Result TDController::addTranscodedTake(const TranscodeJob& job, Result result)
{
    if (job.keep != nullptr)
    {
        finishKeptTake(job, result);
        return Ok;
    }
    juce::Uuid open = juce::Uuid::null();
    if (GetIdeaUuid(open) != Ok || open != job.idea)
    {
        TD_DBG("ERROR: TDController -- converted take of another idea left in its file: "
               << job.destination.getFullPathName());
        return NotFound;
    }
    juce::File file = job.destination;
    if (result != Ok || !file.existsAsFile())
    {
        // The conversion failed: the original take plays as it is.
        TD_DBG("ERROR: TDController -- conversion failed (" << result << "), keeping the original take: "
               << job.source.getFullPathName());
        file = job.source;
    }
    Result r = AddTrackAudioClip(job.track, file.getFullPathName(), false, job.startSample);
    if (r != Ok && file != job.source && job.source.existsAsFile())
    {
        file = job.source;
        r = AddTrackAudioClip(job.track, file.getFullPathName(), false, job.startSample);
    }
    if (r != Ok)
    {
        TD_DBG("ERROR: TDController -- a take could not become a clip: " << file.getFullPathName());
        return r;
    }
    // The clip is the converted file: the take's journal names it now, so
    // that the saved idea, which names it, lets the journal go.
    if (file != job.source)
        moveTakeJournal(job.source, file);
    UpdateIdeaDuration();
    ModelChanged(true);
    return Ok;
}

void TDController::addFinishedTranscodes(const juce::Uuid& idea)
{
    std::vector<std::pair<TranscodeJob, Result>> ready;
    {
        std::lock_guard<std::mutex> lock(m_finishedMutex);
        for (auto it = m_finishedTranscodes.begin(); it != m_finishedTranscodes.end();)
        {
            if (idea.isNull() || it->first.idea == idea)
            {
                ready.push_back(*it);
                it = m_finishedTranscodes.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (auto& [job, result] : ready)
        addTranscodedTake(job, result);
}

bool TDController::WaitForTranscodes(const juce::Uuid& idea, int timeoutMs)
{
    // A take whose frames were kept may be converted next: its conversion
    // is waited for too.
    bool done = true;
    for (int round = 0; round < 3 && done; ++round)
    {
        if (m_transcodeThread != nullptr)
            done = m_transcodeThread->WaitForJobs(idea, timeoutMs);
        addFinishedTranscodes(idea);
        if (m_transcodeThread == nullptr || m_transcodeThread->WaitForJobs(idea, 0))
            break;
    }
    return done;
}

int TDController::GetPendingTranscodeCount() const
{
    return m_transcodeThread != nullptr ? m_transcodeThread->GetPendingCount() : 0;
}

void TDController::HandleTranscodeMessage(const TranscodeJob& job, int state, Result result)
{
    juce::ignoreUnused(result);
    // Keeping a take's frames goes on behind the window, which stays usable;
    // a conversion shows its wait.
    if (state == TranscodeMessage::Started)
    {
        if (job.keep == nullptr)
            TranscodeStarted();
        return;
    }
    // The take is added once: by this message, or earlier when its idea was
    // closed (the close waits for its conversions).
    bool pending = false;
    Result finished = Ok;
    {
        std::lock_guard<std::mutex> lock(m_finishedMutex);
        for (auto it = m_finishedTranscodes.begin(); it != m_finishedTranscodes.end(); ++it)
        {
            if (it->first.destination == job.destination && it->first.idea == job.idea)
            {
                finished = it->second;
                m_finishedTranscodes.erase(it);
                pending = true;
                break;
            }
        }
    }
    if (pending)
        addTranscodedTake(job, finished);
    if (m_view != nullptr && job.keep == nullptr)
        m_view->TranscodeEnded();
    // A download of the open idea left for this take is answered now.
    retryBeginsAfterTakes();
}

void TDController::TranscodeJobStarted(const TranscodeJob& job)
{
    (new TranscodeMessage(this, job, TranscodeMessage::Started))->post();
}

Result TDController::TranscodeJobRun(const TranscodeJob& job, juce::File& destination)
{
    if (m_transcodeRunHook)
        m_transcodeRunHook(job);
    if (job.keep != nullptr)
    {
        // Reads the whole take: here, never on the message thread, and
        // without the model mutex (the file is no clip yet).
        AudioRecorderSource::KeptFrames kept;
        const Result r = AudioRecorderSource::KeepWrittenFrames(job.source, kept);
        job.keep->frames = kept.m_frames;
        job.keep->sampleRate = kept.m_sampleRate;
        destination = job.source;
        return r;
    }
    return TranscodeFile(job.source, destination);
}

void TDController::TranscodeJobFinished(const TranscodeJob& job, Result result)
{
    std::lock_guard<std::mutex> lock(m_finishedMutex);
    m_finishedTranscodes.emplace_back(job, result);
}

void TDController::TranscodeJobEnded(const TranscodeJob& job, Result result)
{
    // Posted once the job no longer counts as running, so that what waits
    // for the idea's takes finds it finished when the message arrives.
    (new TranscodeMessage(this, job, TranscodeMessage::Stopped, result))->post();
}
} // namespace td
