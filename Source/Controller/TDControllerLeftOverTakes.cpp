// The journals of running takes, and the takes a killed run left behind.

#include "Controller/ControllerInternal.h"
#include "Controller/TranscodeThread.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Engine/AudioClip.h"
#include "Engine/AudioRecorderSource.h"
#include "Model/Idea.h"
#include "Model/TDDocument.h"
#include "Model/TakeJournal.h"
#include "Model/Track.h"

#include <set>

namespace td
{
namespace
{
// The file names of the clips of every track of `idea` that lie in `folder`
// (those marked for deletion too: the saved document knew them).
std::set<juce::String> ClipNamesIn(Idea& idea, const juce::File& folder)
{
    std::set<juce::String> names;
    for (int t = 0; t < idea.GetNumTracks(); ++t)
    {
        Track* track = idea.GetTrack(t);
        if (track == nullptr)
            continue;
        AudioClipVector& clips = track->GetAudioClips();
        for (int c = 0; c < clips.GetNumClips(); ++c)
            if (const AudioClip* clip = clips.GetClip(static_cast<unsigned>(c)))
                if (const juce::File file = clip->GetAudioFile(); file.getParentDirectory() == folder)
                    names.insert(file.getFileName());
    }
    return names;
}
} // namespace

juce::File TDController::writeTakeJournal(const juce::File& take, int track, double sampleRate)
{
    TakeJournal journal;
    journal.take = take.getFileName();
    journal.track = track;
    journal.sampleRate = sampleRate > 0.0 ? sampleRate : 0.0;
    if (journal.WriteInto(take.getParentDirectory()) != Ok)
    {
        TD_DBG("ERROR: TDController -- the journal of the take " << take.getFullPathName() << " could not be written");
        return {};
    }
    return take;
}

void TDController::moveTakeJournal(const juce::File& from, const juce::File& to)
{
    const juce::File journalFile = TakeJournal::JournalOf(from);
    TakeJournal journal;
    juce::String problem;
    if (from == to || TakeJournal::Read(journalFile, journal, problem) != Ok)
        return;
    journal.take = to.getFileName();
    if (journal.WriteInto(to.getParentDirectory()) == Ok)
        journalFile.deleteFile();
    else
        TD_DBG("ERROR: TDController -- the journal of the take " << to.getFullPathName() << " could not be written");
}

void TDController::dropJournalsOfSavedTakes()
{
    Idea* idea = m_document != nullptr ? m_document->GetIdea() : nullptr;
    if (idea == nullptr)
        return;
    const juce::File folder(juce::String::fromUTF8(idea->GetAudioFolder().c_str()));
    const juce::Array<juce::File> journals = TakeJournal::FindIn(folder);
    if (journals.isEmpty())
        return;
    juce::File running;
    if (Track* t = idea->GetTrack(m_recordingTrack.load()))
        running = t->GetTakeFile();
    const std::set<juce::String> clips = ClipNamesIn(*idea, folder);
    for (const juce::File& journalFile : journals)
    {
        TakeJournal journal;
        juce::String problem;
        juce::File take;
        // A damaged one is left for the idea's next open, which tells of it.
        if (TakeJournal::Read(journalFile, journal, problem) != Ok || journal.TakeFileIn(folder, take) != Ok)
            continue;
        if (take == running || IsHeldByWriter(take))
            continue;
        if (clips.count(journal.take) != 0 || !take.exists())
            journalFile.deleteFile();
    }
}

void TDController::dropJournalsOfCopiedTakes(const juce::File& sourceFolder)
{
    Idea* idea = m_document != nullptr ? m_document->GetIdea() : nullptr;
    if (idea == nullptr)
        return;
    const juce::File folder(juce::String::fromUTF8(idea->GetAudioFolder().c_str()));
    if (sourceFolder == juce::File() || sourceFolder == folder)
        return;
    const juce::Array<juce::File> journals = TakeJournal::FindIn(sourceFolder);
    if (journals.isEmpty())
        return;
    // A take that became a clip and was not saved yet went with the copy
    // (its file was copied; one still written was moved, with its journal).
    // The idea it was copied from never named it: left its journal, that
    // idea would make it its clip again when it next opens, where the take
    // began, over whatever it holds there by then (another device's take
    // that a download brought, which would go with its next save).
    const std::set<juce::String> clips = ClipNamesIn(*idea, folder);
    for (const juce::File& journalFile : journals)
    {
        TakeJournal journal;
        juce::String problem;
        if (TakeJournal::Read(journalFile, journal, problem) == Ok && clips.count(journal.take) != 0)
            journalFile.deleteFile();
    }
}

void TDController::adoptLeftOverTakes()
{
    std::unique_lock<std::recursive_mutex> model(m_modelMutex);
    Idea* idea = m_document != nullptr ? m_document->GetIdea() : nullptr;
    // Only the one controller that holds the idea's lock acts on its files;
    // a placeholder and a preview hold none.
    if (idea == nullptr || m_placeholder || m_isPreview || !m_heldIdeaClaimed || !documentInIdeaFolder(m_document.get()))
        return;
    const juce::Uuid uuid = idea->GetAttributes().GetUuid();
    const juce::File folder(juce::String::fromUTF8(idea->GetAudioFolder().c_str()));
    const juce::Array<juce::File> journals = TakeJournal::FindIn(folder);
    // A take still on its way to be a clip (of this idea, or of the idea
    // this one is a copy of) has a journal too: the next open looks again.
    if (journals.isEmpty() || idea->GetNumTracks() == 0 || hasTakesOnTheirWay(uuid) || m_recordingTrack.load() >= 0
        || !m_stoppedTakes.empty() || (m_transcodeThread != nullptr && m_transcodeThread->GetPendingCount() > 0))
        return;
    {
        std::lock_guard<std::mutex> lock(m_finishedMutex);
        if (!m_finishedTranscodes.empty())
            return;
    }
    juce::File running;
    if (Track* t = idea->GetTrack(m_recordingTrack.load()))
        running = t->GetTakeFile();
    const std::set<juce::String> clips = ClipNamesIn(*idea, folder);

    int adopted = 0;
    for (const juce::File& journalFile : journals)
    {
        TakeJournal journal;
        juce::String problem;
        const Result read = TakeJournal::Read(journalFile, journal, problem);
        if (read == InvalidArgument || read == NotFound)
        {
            TD_DBG("ERROR: TDController -- the take journal " << journalFile.getFullPathName() << " is damaged ("
                                                             << problem << "); removed, and no file was touched");
            journalFile.deleteFile();
            continue;
        }
        juce::File take;
        if (read != Ok || journal.TakeFileIn(folder, take) != Ok)
        {
            TD_DBG("ERROR: TDController -- the take journal " << journalFile.getFullPathName()
                                                             << " could not be read (" << problem << ")");
            continue;
        }
        if (take == running || IsHeldByWriter(take))
            continue;
        if (clips.count(journal.take) != 0)
        {
            journalFile.deleteFile(); // its take is a clip already
            continue;
        }
        if (!take.existsAsFile())
        {
            TD_DBG("TDController -- the take journal " << journalFile.getFullPathName()
                                                       << " names no file that is there; removed");
            journalFile.deleteFile();
            continue;
        }

        // The frames that reached the disk, in a file every reader reads
        // alike (a header never completed is set from the file's length).
        AudioRecorderSource::KeptFrames kept;
        const Result keep = AudioRecorderSource::KeepWrittenFrames(take, kept);
        if (keep == Failed)
        {
            TD_DBG("ERROR: TDController -- the left-over take " << take.getFullPathName()
                                                                << " could not be read; it is looked at again next time");
            continue;
        }
        if (keep == Ok && kept.m_frames <= 0)
        {
            TD_DBG("TDController -- the left-over take " << take.getFullPathName()
                                                         << " holds no audio; it goes with its journal");
            take.deleteFile();
            journalFile.deleteFile();
            continue;
        }

        int track = journal.track;
        if (idea->GetTrack(track) == nullptr)
        {
            TD_DBG("TDController -- the left-over take " << take.getFullPathName() << " was on track " << track + 1
                                                         << ", which the idea no longer has; it goes on track 1");
            track = 0;
        }
        // Where it began, when that was known; after the track's audio
        // otherwise, so that it covers none of it.
        if (addTrackAudioClip(track, take, journal.start, false) != Ok)
        {
            TD_DBG("ERROR: TDController -- the left-over take " << take.getFullPathName()
                                                                << " could not become a clip; its journal stays");
            continue;
        }
        TD_DBG("TDController -- a take left by a run that ended while it recorded is a clip of track "
               << track + 1 << " now: " << take.getFullPathName() << " (" << kept.m_frames << " frames)");
        ++adopted;
    }
    if (adopted == 0)
        return;
    model.unlock();
    // The document names the takes once it is saved, which removes their
    // journals; a save that fails leaves them for the next open.
    if (saveModel(false) != Ok)
        TD_DBG("ERROR: TDController -- the idea could not be saved with the left-over takes; they are adopted "
               "again when it next opens");
}
} // namespace td
