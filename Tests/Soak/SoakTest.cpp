// The soak: two devices (three in some runs) of one account and the
// reference service do what musicians and networks do, in a seeded random
// order of steps, and after each quiet point the few things that must always
// hold are checked:
//   1. every revision a device saved (and every edit the window took and
//      holds unsaved) is on the service or in an idea on some device; a
//      delete, checked just before it runs, excuses only what it can
//      remove: what its device had seen, where the delete reaches ("Delete
//      From Device" only what the product warned the cloud has not got); a
//      kill only what was not on its device's disk just before it;
//   2. every frame a take recorded is in an idea on some device or in the
//      files the service stored, compared against the known signal (the
//      blocks the plug-in's processor said it dropped are left out of it,
//      and a "Take Incomplete" notice must have told of them; silence is a
//      loss but as far as such a notice told it);
//   Every excuse is provisional: at the next quiet point whose passes
//   settled, excused work still present somewhere is taken back into the
//   checks, and followed from then on;
//   3. once faults clear, a pass since the last sync time leaves no device
//      behind the service, and a bounded number of passes brings every
//      device to the same ideas, revisions and bytes as each other and as
//      the service stored them, with no notice left that is no longer true;
//   4. no crash, no sanitizer report, no thread left behind at the end of a
//      device's life, no wait beyond its bound.
//
// Each saved revision appends a token of its own to the idea's notes, so a
// revision holds the tokens of every revision before it; a delete carries
// the tokens the deleting device had seen of the idea. Devices are processes
// of their own (td_soak_device): the controller and the cloud client keep
// process-wide state, and a device can be killed and started again.
//
// TD_SOAK_TRACE=1 prints each step's lines as they come,
// TD_SOAK_SEED=<n> replays one seed (the fixed seeds are then skipped),
// TD_SOAK_STEPS=<n> sets the number of steps of each run (default 40),
// TD_SOAK_DEVICES=<2|3> forces the number of devices, TD_SOAK_LOG=1 prints
// the step list of a run that passed too, TD_SOAK_KEEP=1 keeps a failed
// run's device folders beside its logs, TD_SOAK_KILLED_TAKES=0 excuses a
// take running when its device is killed instead of checking that its
// readable frames stay in its idea.

#include "SoakProcesses.h"
#include "SoakSignal.h"

#include "CloudStore.h"
#include "Core/Result.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef SOAK_DEVICE_PATH
#error "the soak needs the path of td_soak_device (SOAK_DEVICE_PATH)"
#endif
#ifndef CLOUDSVC_PATH
#error "the soak needs the path of cloudsvc (CLOUDSVC_PATH)"
#endif

namespace td::soak
{
namespace
{
// Bounds of the waits (only to tell a hang: far beyond what a step needs on
// a loaded machine).
constexpr int kCallBoundMs = 180000;
constexpr int kQuietBoundMs = 240000;
constexpr int kSettleRounds = 6;

std::string Str(const juce::var& v)
{
    return v.toString().toStdString();
}

std::string Json(const juce::var& v)
{
    return juce::JSON::toString(v, true).toStdString();
}

// The frames a "Take Incomplete" notice says a take on `track` lost to
// silence (its writer fell behind); -1 when the text is no such notice. The
// notice gives seconds to two decimals: a bound rounded up.
long long SilenceTold(const std::string& text, int& track)
{
    const std::string title = "Take Incomplete";
    const std::string onTrack = "The take on track ";
    const auto at = text.find(onTrack);
    if (text.rfind(title, 0) != 0 || at == std::string::npos)
        return -1;
    track = std::atoi(text.c_str() + at + onTrack.size()) - 1;
    const auto lost = text.find(" lost ", at);
    if (lost == std::string::npos)
        return -1;
    const double seconds = std::atof(text.c_str() + lost + 6);
    return (long long) std::ceil((seconds + 0.005) * kRate);
}

// A tmpfs of its own over a device's folder, so that the disk can be filled
// for a while. Needs the right to mount (root); Mounted() tells.
class DeviceDisk
{
public:
    explicit DeviceDisk(const juce::File& folder) : m_folder(folder)
    {
        folder.createDirectory();
        m_mounted = ::mount("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=512m") == 0;
    }
    ~DeviceDisk()
    {
        Free();
        if (m_mounted)
            ::umount2(m_folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }
    DeviceDisk(const DeviceDisk&) = delete;
    DeviceDisk& operator=(const DeviceDisk&) = delete;

    bool Mounted() const { return m_mounted; }
    // Fills the disk but for `leave` bytes.
    bool Fill(long long leave)
    {
        struct statvfs s {};
        if (!m_mounted || statvfs(m_folder.getFullPathName().toRawUTF8(), &s) != 0)
            return false;
        const long long room = (long long) s.f_bavail * (long long) s.f_frsize - leave;
        if (room <= 0)
            return true;
        const auto path = m_folder.getChildFile(".ballast").getFullPathName();
        const int fd = ::open(path.toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        // Past what the ballast already holds (a disk filled again, to the
        // last byte this time).
        struct stat held {};
        const bool ok = ::fstat(fd, &held) == 0 && ::posix_fallocate(fd, held.st_size, room) == 0;
        ::close(fd);
        m_full = true;
        return ok;
    }
    void Free()
    {
        if (m_full)
            m_folder.getChildFile(".ballast").deleteFile();
        m_full = false;
    }
    bool Full() const { return m_full; }

private:
    juce::File m_folder;
    bool m_mounted = false;
    bool m_full = false;
};

struct Take
{
    int device = 0;
    int life = 0;
    int slot = 0; // the host's instance of the plug-in that recorded it
    long long k0 = 0, k1 = 0; // the frame it began at lies in [k0, k1]
    long long e0 = 0, e1 = 0; // the frame it ended at lies in [e0, e1] (e1 < 0: unknown)
    int step = 0;
    std::string ideaAtStop;
    std::string foundIn;
    // The track, and where on the timeline it began and ended, as the
    // playhead read just after the start and just before the stop (-1: not
    // known): a later take over all of it on the same track of the same idea
    // replaces it there (a punch-in), which a lost take's report names.
    int track = -1;
    long long pos0 = -1, pos1 = -1;
    // Its end unknown (it ended without Stop): the host's frame by which it
    // had surely ended, as the answer that told it had ended counted (-1:
    // not known). It holds no frame past that.
    long long endBy = -1;
    // Its clip was saved (a later save of the device): a kill before that
    // loses an unsaved change of the idea, not work the product kept.
    bool saved = false;
    // The host surely pulled a block while it ran (a take stopped within
    // its first block may hold no frame, and then it is no clip).
    bool surelyHeldFrames = true;
    // A later take the musician recorded over all of it on purpose (the
    // playhead moved back to where it began), at that step.
    int recordedOverAt = -1;
    bool reportedSilent = false;
    // Frames of silence the device told the take holds where its input was
    // (its writer fell behind): a "Take Incomplete" notice.
    long long silenceTold = 0;
    // A "Take Incomplete" notice told that input never reached the take
    // (blocks the processor dropped while it ran).
    bool missedTold = false;
    // Ended without Stop as the instance closed (the host unloaded the
    // plug-in): where the device's log stood before, for the notices that
    // no window showed before it closed, which only the log keeps.
    size_t logFrom = std::string::npos;
    // The blocks the processor dropped inside it, as it was last found.
    long long droppedBlocks = 0;
    // Excused for now: the next settled quiet point looks for it again on
    // every device and on the service, and takes it back into the checks
    // when it is still somewhere.
    bool excused = false;
    bool everExcused = false;
    // Found at a quiet point; excused before any quiet point had found it.
    bool checked = false;
    bool excusedUnchecked = false;
    // Excused and found nowhere at a settled quiet point: nothing can bring
    // it back, and it is not looked for again.
    bool gone = false;
    // A failure about it was told (once).
    bool reported = false;
    std::string why;
};

// Excuses a take or a revision for now.
template <typename Work>
void Excuse(Work& work)
{
    work.excusedUnchecked = work.excusedUnchecked || !work.checked;
    work.excused = work.everExcused = true;
}

// Where on the timeline a take ended, or, its end unknown, where it ended at
// the latest (it ran no longer than from its first frame to where it had
// surely ended); -1: not known.
long long EndOnTimeline(const Take& take)
{
    if (take.pos1 >= 0)
        return take.pos1;
    if (take.pos0 < 0 || take.endBy < take.k0)
        return -1;
    return take.pos0 + take.endBy - take.k0;
}

struct Token
{
    std::string token;
    int device = 0;
    std::string idea;
    int step = 0;
    bool reported = false;
    // Its save was seen in the document; an edit the window took whose save
    // failed or did not come yet (a take runs, the disk is full) is work the
    // product holds in the open idea all the same.
    bool saved = true;
    // Excused for now (see Take::excused), and gone for good.
    bool excused = false;
    bool everExcused = false;
    bool checked = false;
    bool excusedUnchecked = false;
    bool gone = false;
    // The copies that deletes which had seen it take with them ("svc:<idea>",
    // "d<N>:<idea>"): a later delete that takes the rest excuses it.
    std::set<std::string> takenBy;
};

struct Delete
{
    int step = 0;
    int device = 0;
    std::string idea; // empty: every idea
    std::set<std::string> seen;
    // The audio files of the revisions it had seen (the newest of which it
    // names).
    std::set<std::string> seenFiles;
    // A "delete all" answered at once is the single request for every idea
    // the account holds then: every revision saved before it goes.
    bool allAtOnce = false;
    // Asked while signed out: the device deletes its own copy only.
    bool signedOut = false;
    // "Delete From Device": this device's copy only.
    bool deviceOnly = false;
};

// Where the work a delete may remove is just before it runs: each revision
// ("svc:<idea>" or "d<N>:<idea>" for every idea whose notes hold its
// token), each take (by its index) the idea on its device it is in and the
// name of its audio file there, and the audio files of the revision of each
// idea the service holds ("svc:<idea>").
struct Whereabouts
{
    std::map<std::string, std::set<std::string>> revisions;
    std::map<size_t, std::string> takes;
    std::map<size_t, std::string> takeFiles;
    // A take no longer on its own device: where it was found instead ("d<N>"
    // or "svc").
    std::map<size_t, std::string> takeElsewhere;
    std::map<std::string, std::set<std::string>> files;
    std::set<std::string> serviceIdeas;
};

// A copy of an idea at `place`: the tokens of its notes, and the audio files
// it names (given for the service's copies).
void AddIdea(Whereabouts& where, const std::string& place, const juce::var& notes, const juce::var& files)
{
    for (const auto& t : juce::StringArray::fromTokens(notes.toString(), " ", ""))
        where.revisions[t.toStdString()].insert(place);
    if (auto* list = files.getArray())
        for (const auto& f : *list)
            where.files[place].insert(f.toString().toStdString());
}

struct DeviceModel
{
    std::unique_ptr<DeviceProcess> process;
    std::unique_ptr<DeviceDisk> disk;
    std::string open;
    bool recording = false;
    long long recK0 = 0, recK1 = 0;
    long long recB1 = 0;     // the host's block count right after the take started
    long long lastBlocks = 0; // the count at the end of the device's last command
    int recLife = 0;
    int recStep = 0;
    int recTrack = -1;
    long long recPos = -1;
    bool recFailed = false; // the take ended by itself (a full disk)
    bool recNothingKept = false; // and the device said none of it reached the disk
    long long recSilenceTold = 0; // frames of it told lost to silence
    bool recMissedTold = false; // told that input never reached it
    bool loggedIn = true;
    int diskFullSteps = 0;
};

class SoakRun
{
public:
    SoakRun(std::uint64_t seed, int steps, int devices) : m_seed(seed), m_rng(seed), m_steps(steps), m_count(devices)
    {
        // A device that died is told by its closed pipe, not by a signal
        // that ends the driver.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // Runs the whole sequence; true when every check held. The report
    // (seed, steps, failures) goes to `report`.
    bool Run(std::string& report);

private:
    // ---- helpers
    std::uint64_t Draw(std::uint64_t n) { return n == 0 ? 0 : m_rng() % n; }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_rng) < p; }
    // With TD_SOAK_TRACE set each line is also printed as it comes (a long
    // run shows how far it got, a run cut short what it did).
    void Log(const std::string& line)
    {
        m_log.push_back("#" + std::to_string(m_step) + " " + line);
        if (m_trace)
            std::cerr << "soak " << m_seed << " " << m_log.back() << std::endl;
    }
    // A failure is printed as it comes, whatever becomes of the run.
    void Fail(const std::string& what)
    {
        m_failures.push_back("step " + std::to_string(m_step) + ": " + what);
        Log("FAILED: " + what);
        if (!m_trace)
            std::cerr << "soak seed " << m_seed << " step " << m_step << " FAILED: " << what.substr(0, 400) << std::endl;
    }
    bool Fatal() const { return m_fatal; }
    void FailFatal(const std::string& what)
    {
        Fail(what);
        m_fatal = true;
    }

    bool Setup();
    void Teardown();
    juce::var Call(int d, const std::string& command, int boundMs = kCallBoundMs);
    // Waits until nothing runs on the device (its own bound, then ours).
    // A library pass as the device can start one now: the re-sync button
    // (which saves the open idea first) with a window, else as the editor
    // opening does.
    std::string PassCommand(int d) const
    {
        return m_devices[size_t(d)].process->WithView() ? "pass resync" : "pass open";
    }
    juce::var Quiet(int d) { return Call(d, "quiet " + std::to_string(kQuietBoundMs), kQuietBoundMs + 60000); }
    // `logBefore`: the length of the device's log before the command (while
    // a take ran).
    void NoteAnswer(int d, const std::string& command, const juce::var& answer, size_t logBefore);
    // Silence the device told of a take that ended as its instance closed,
    // in a notice no window showed: only its log keeps it.
    long long SilenceToldOnlyToTheLog(Take& take);
    // Keeps what the devices and the service logged (on a failure).
    std::string KeepLogs();
    long long DroppedBlocksOfRun() const;
    bool RestartDevice(int d);
    // The takes of the device not yet in a saved idea, lost with `how`.
    // (`onDisk`: the takes on its disk just before, which nothing excuses;
    // null: those the driver saw saved.)
    void ExcuseUnsavedTakes(int d, const std::string& how = "its device was killed",
                            const std::set<size_t>* onDisk = nullptr);
    // The device's takes in the documents on its disk now.
    std::set<size_t> TakesOnDisk(int d);
    // The ideas on device `d`, but the one open there, whose audio folders
    // hold a take's journal (a take no saved document names yet).
    std::vector<std::string> IdeasWithJournals(int d);
    // A take running as its device is killed: its readable frames must stay
    // in its idea (with TD_SOAK_KILLED_TAKES=0 it is excused).
    void TakeRunningAtKill(int d);
    // After a kill (or `how`) and a start: the edits it held unsaved and lost.
    void ExcuseUnsavedTokens(int d, const std::string& how = "the device was killed");

    // ---- steps
    void RandomStep();
    // The first steps of every run (see Run); false once they are all taken.
    bool OpeningStep(int index);
    void StepNew(int d);
    void StepEdit(int d);
    void StepRec(int d, int track = -1);
    void StepStop(int d);
    void StepDelete(int d);
    // `mode`: "" (Delete, answered Yes), "no" (answered No), "device"
    // (Delete From Device).
    void DeleteOn(int d, const std::string& idea, const std::string& mode = {});
    void StepDeleteAll(int d);
    void StepOpen(int d, bool cloudOnly);
    juce::var Open(int d, const std::string& idea);
    void StepPass(int d);
    void StepSync(int d);
    void StepIdle(int d);
    void StepDownloadDuringTake();
    void StepSignOutIn(int d);
    void StepView(int d);
    void StepServiceFault();
    void StepKillDevice(int d);
    void StepDiskFull(int d);
    void StepOfflineDeleteAll(int d);
    void StepSummariesLost(int d);
    void StepDeafDelete(int d);
    void StepTap(int d, bool withChange = false);
    void LeaveIdeaWithPreview(int d);
    void StepDuringPass(int d);
    void StepOneDeviceFault(int d);
    void StepOneEndpointFault();
    void StepLostAnswer(int d);
    void StepTwoInstances(int d);
    void RecordOnSecondInstance(int d);
    // An edit of the idea `idea` the second instance on `d` has open.
    void EditOnSecond(int d, const std::string& idea);
    // The revision token an edit put in `idea` on `d`: in its saved
    // document (`saved`), or held in the open idea until a save.
    void KeepToken(int d, const std::string& idea, const std::string& token, bool saved);
    void StepReload(int d);
    void StepPunchIn(int d);
    void StepCleanRestart(int d);
    void StepClockSkew(int d);
    // The musician closes the open idea by tapping another tile (none of
    // `avoid`), or with "New Idea" when there is none.
    void CloseOpenIdea(int d, const std::set<std::string>& avoid);
    void StepTidyUpMeetsASave(int d);
    void StepTurnedAwayMeetsAPass(int d);
    void StepDeleteMeetsANewerTake(int d);
    void StepDeleteFromDeviceUnsent(int d);
    void StepDeleteAllAfterOwnLostPost(int d);
    // Readies `d` for an opening step that needs the service and room: its
    // take stopped, its editor open, a new idea open, which is returned.
    // Empty when the step cannot run: under a fault, signed out or with a
    // full disk (`instead` runs then), or when no idea was made.
    std::string NewIdeaForOpening(int d, void (SoakRun::*instead)(int));
    void StepSignedOutDelete(int d);
    void StepLongTake(int d);
    void StepClockJump(int d);
    void StepAutosave(int d);
    void StepServiceForgetsDeletes(int d);
    void StepConflictCopyMeetsASave(int d);
    // The ideas the device's library shows (its tiles), but `open`; with
    // `cloudOnly`, those only the cloud holds.
    std::vector<std::string> Tiles(int d, bool cloudOnly = false);
    // What the device's last answer to "quit" says of the threads it left.
    void CheckThreadsLeft(int d, const juce::var& last);
    // After a pass since its last sync time, no device stands behind the
    // service on an idea it holds unchanged.
    void CheckNotBehind(const juce::var& listing);
    // Turns a fault of the service on for `steps` steps (none while one is on).
    bool StartFault(const std::string& kind, int steps);
    void TickFaults();
    // Ends the service's fault now (one that runs for a while).
    void EndServiceFault();

    // ---- quiet points
    void QuietPoint(bool last);
    void ClearFaults();
    bool Settle(std::vector<juce::var>& dumps);
    void CheckRevisions(const std::vector<juce::var>& dumps, const juce::var& listing, bool settled);
    // `settled`: the quiet point's passes settled, and excused takes still
    // found somewhere are taken back into the checks.
    void CheckTakes(bool settled);
    // (`atStop`: looked for right after it stopped; one not found then is
    // looked for again at the next quiet point, which fails the run.)
    void CheckTake(size_t index, bool settled, bool atStop = false);
    void CheckTakeNow(size_t index);
    // Where each revision is just before a delete runs: "svc:<idea>" or
    // "d<N>:<idea>" for every idea whose notes hold its token.
    Whereabouts WhereWorkIs(const std::string& idea);
    // With where the revisions were just before `del` ran: a revision
    // already gone is lost (no delete excuses it), and the delete excuses
    // only what it can remove.
    void ExcuseWhatADeleteRemoves(const Delete& del, const Whereabouts& before);
    // A "Delete From Device" that warned of nothing: what its copy held just
    // before is in the service's stored idea, unless an earlier delete that
    // had seen it took it from there.
    void CheckInServiceIdea(const Delete& del, const Whereabouts& before);
    // Asks the take's device for the take's frames.
    // Asks the device `on` (the take's own when -1) for the take's frames;
    // `extra`: findtake's further words.
    juce::var FindTake(const Take& take, int on = -1, const std::string& extra = {});
    // Looks for the take on every device (but its own, unless `ownDevice`)
    // and in the service's files; `where` tells where it was found.
    juce::var FindTakeAnywhere(const Take& take, std::string& where, bool ownDevice = true);
    // The files the service stores, one folder per idea under their names
    // (made once per check).
    juce::File ServiceFiles();
    void CheckSame(const std::vector<juce::var>& dumps, const juce::var& listing);
    void CheckThreadsAndSanitizers();
    juce::var ServiceListing();

    std::string NewToken(int d) { return "t" + std::to_string(m_step) + "x" + std::to_string(d) + "n" + std::to_string(++m_tokenCount); }

    const std::uint64_t m_seed;
    std::mt19937_64 m_rng;
    const int m_steps;
    const int m_count;
    int m_step = 0;
    int m_lastQuietStep = 0;
    int m_tokenCount = 0;

    test::TempFolder m_folder;
    std::unique_ptr<ServiceProcess> m_service;
    std::string m_user = "soak";
    std::string m_password = "soak-secret-1";
    std::string m_key;
    std::string m_userId;
    std::vector<DeviceModel> m_devices;
    std::set<std::string> m_ideas; // every idea uuid the run has met
    std::set<std::string> m_toldInPart; // ideas in part on the service already noted
    // How often the run reached the paths it must reach (the report's).
    std::map<std::string, int> m_counts;

    std::vector<Token> m_tokens;
    std::vector<Delete> m_deletes;
    std::vector<Take> m_takes;
    struct ServiceFileView
    {
        juce::File folder;
    };
    std::unique_ptr<ServiceFileView> m_serviceFiles;
    // (device, idea) deleted elsewhere and kept on the device while it is
    // open there, as the last quiet point found.
    std::set<std::pair<int, std::string>> m_keptOpen;
    // A lost answer armed and not yet met ("METHOD PATH"), looked for after
    // each step until a request meets it or the faults are cleared.
    std::string m_lostArmed;
    void LookForLostAnswer(bool clearing);
    std::optional<bool> LostAnswerArmed(const std::string& methodPath);

    // Faults "for a while", counted in steps.
    std::string m_fault; // "", "503", "stall", "html", "down"
    int m_faultSteps = 0;

    std::vector<std::string> m_log;
    std::vector<std::string> m_failures;
    bool m_fatal = false;
    bool m_canMount = true;
    const bool m_trace = std::getenv("TD_SOAK_TRACE") != nullptr;
    // A take running at a kill is checked (its readable frames stay in its
    // idea, which opens again after the restart); TD_SOAK_KILLED_TAKES=0
    // excuses it instead.
    const bool m_killedTakes = [] {
        const char* v = std::getenv("TD_SOAK_KILLED_TAKES");
        return v == nullptr || std::atoi(v) != 0;
    }();
};

bool SoakRun::Setup()
{
    // The devices and this driver: each a machine of its own.
    m_service = std::make_unique<ServiceProcess>(m_folder.GetChild("service"), CLOUDSVC_PATH, m_count + 1);
    if (!m_service->Start())
    {
        FailFatal("the service did not start: " + m_service->Errors());
        return false;
    }
    m_userId = m_service->CreateAccount(m_user, m_password, m_key);
    const auto& userId = m_userId;
    if (userId.empty() || m_key.empty())
    {
        FailFatal("the account could not be made");
        return false;
    }
    for (int d = 0; d < m_count; ++d)
    {
        DeviceModel model;
        const auto home = m_folder.GetChild("device" + juce::String(d));
        model.disk = std::make_unique<DeviceDisk>(home);
        if (!model.disk->Mounted())
            m_canMount = false;
        DeviceProcess::Options options;
        options.program = SOAK_DEVICE_PATH;
        options.home = home;
        options.serviceUrl = m_service->BaseUrl();
        options.index = d;
        // The third device is a plug-in whose editor is closed.
        options.withView = d < 2;
        model.process = std::make_unique<DeviceProcess>(options);
        m_devices.push_back(std::move(model));
    }
    for (int d = 0; d < m_count; ++d)
    {
        std::string error;
        if (!m_devices[size_t(d)].process->Start(error))
        {
            FailFatal("device " + std::to_string(d) + " did not start: " + error + "\n"
                      + m_devices[size_t(d)].process->Errors());
            return false;
        }
        // Signs in as a musician does on the account page.
        const bool view = m_devices[size_t(d)].process->WithView();
        if (!view)
            Call(d, "view on");
        const auto a = Call(d, "login " + m_user + " " + m_password);
        if (!a.isObject() || !bool(a["ok"]))
        {
            FailFatal("device " + std::to_string(d) + " could not sign in: " + Json(a));
            return false;
        }
        if (!view)
            Call(d, "view off");
    }
    Log(std::string("devices ") + std::to_string(m_count) + (m_canMount ? "" : " (no full-disk steps: cannot mount)"));
    return true;
}

juce::var SoakRun::Call(int d, const std::string& command, int boundMs)
{
    auto& device = m_devices[size_t(d)];
    std::string failure;
    const size_t logBefore = device.recording ? device.process->ErrorsSize() : std::string::npos;
    const auto answer = device.process->Call(command, boundMs, failure);
    if (!failure.empty())
    {
        // A device that did not answer in time still runs: where each of
        // its threads is tells what it waits for.
        const bool running = failure.find(" did not answer ") != std::string::npos;
        FailFatal(failure + "\n--- its stderr ---\n" + device.process->Errors()
                  + (running ? "\n--- the stack of each of its threads ---\n" + ThreadStacks(device.process->Pid())
                             : std::string()));
        return {};
    }
    if (answer.hasProperty("hang"))
        FailFatal("device " + std::to_string(d) + " \"" + command + "\": " + Str(answer["hang"])
                  + "\n--- the stack of each of its threads ---\n" + ThreadStacks(device.process->Pid()));
    NoteAnswer(d, command, answer, logBefore);
    return answer;
}

void SoakRun::NoteAnswer(int d, const std::string& command, const juce::var& answer, size_t logBefore)
{
    auto& device = m_devices[size_t(d)];
    if (command.rfind("@", 0) == 0)
    {
        // The host's other instance: its notices only (its idea and takes
        // are followed by the step that drives it).
        if (auto* notices = answer["notices"].getArray())
            for (const auto& n : *notices)
            {
                Log("  d" + std::to_string(d) + "@" + command.substr(1, 1) + " " + Str(n["kind"]) + ": "
                    + Str(n["text"]).substr(0, 160));
                if (Str(n["text"]).rfind("Slow Network", 0) == 0)
                    ++m_counts["\"Slow Network\" asked"];
            }
        return;
    }
    // Commands that save the open idea (or close it, which saves it first):
    // the takes of the device that stopped before are on its disk now. An
    // edit, an idle pass or an open saves only when it went through (an open
    // the device refused, "no record" or "library syncing", leaves the idea
    // open as it is).
    // A new idea is made even when its own first save fails, but not when
    // the open idea could not be saved first (it then stays open, as it does
    // when signing out is refused for it).
    static const char* saving[] = {"edit ", "pass resync", "new", "open ", "close", "logout", "idle", "reload"};
    static const std::set<std::string> savingWhenOk = {"edit ", "idle", "open ", "reload"};
    const bool refusedUnsaved = (command == "new" && bool(answer["refused"]))
                                || (command == "logout" && !bool(answer["ok"]));
    // One whose answer does not tell whether the save went through saved
    // nothing while the disk is full (the re-sync button goes on to its pass
    // when the save fails).
    for (const char* prefix : saving)
        if (command.rfind(prefix, 0) == 0 && !refusedUnsaved
            && (savingWhenOk.count(prefix) == 0 ? !device.disk->Full() : bool(answer["ok"])))
            for (auto& take : m_takes)
                if (take.device == d)
                    take.saved = true;
    const std::string before = device.open;
    if (answer.hasProperty("open"))
    {
        device.open = Str(answer["open"]);
        if (!device.open.empty())
            m_ideas.insert(device.open);
    }
    if (auto* notices = answer["notices"].getArray())
        for (const auto& n : *notices)
        {
            const auto text = Str(n["text"]);
            Log("  d" + std::to_string(d) + " " + Str(n["kind"]) + ": " + text.substr(0, 160));
            if (text.rfind("Slow Network", 0) == 0)
                ++m_counts["\"Slow Network\" asked"];
            // A take cut short names its track: told after it ended (its
            // frames read back on the transcode thread), it may be told
            // while the next take runs, on another track.
            int noticeTrack = -1;
            const std::string onTrack = "The take on track ";
            if (const auto at = text.find(onTrack); at != std::string::npos)
                noticeTrack = std::atoi(text.c_str() + at + onTrack.size()) - 1;
            const bool aboutRunningTake =
                device.recording && (noticeTrack < 0 || noticeTrack == device.recTrack);
            int silentTrack = -1;
            if (const long long silence = SilenceTold(text, silentTrack); silence >= 0)
            {
                // Told as the take stopped (or after): the running take's, or
                // the device's last take on that track. Input that never
                // reached the take (blocks the processor dropped) is told
                // by the same notice.
                const bool missed = text.find("never reached the take") != std::string::npos;
                if (device.recording && silentTrack == device.recTrack)
                {
                    device.recSilenceTold += silence;
                    device.recMissedTold = device.recMissedTold || missed;
                }
                else
                    for (auto it = m_takes.rbegin(); it != m_takes.rend(); ++it)
                        if (it->device == d && it->slot == 0 && it->track == silentTrack)
                        {
                            it->silenceTold += silence;
                            it->missedTold = it->missedTold || missed;
                            break;
                        }
            }
            else if (aboutRunningTake && text.rfind("Recording Failed", 0) == 0)
            {
                device.recFailed = true;
                // A write that failed at once (a full disk): the frames the
                // host gave never reached the disk, and the user is told so.
                if (text.find("Nothing of it could be kept") != std::string::npos)
                    device.recNothingKept = true;
            }
            else if (text.rfind("Recording Failed", 0) == 0)
            {
                // Told after the take ended (its frames were read back on
                // the device's transcode thread): the device's last take
                // (on the track named). None of it reached the disk, or it
                // was cut short where a write failed and ends anywhere after
                // its start.
                const bool nothing = text.find("Nothing of it could be kept") != std::string::npos;
                const bool cutShort = text.find("was cut short") != std::string::npos;
                for (auto it = m_takes.rbegin(); it != m_takes.rend(); ++it)
                    if (it->device == d && (noticeTrack < 0 || it->track == noticeTrack))
                    {
                        if (nothing)
                            it->surelyHeldFrames = false;
                        if (cutShort)
                        {
                            it->e0 = it->k0;
                            it->e1 = -1;
                        }
                        break;
                    }
            }
        }
    const long long blocksBefore = device.lastBlocks;
    if (answer.hasProperty("blocks"))
        device.lastBlocks = (long long) answer["blocks"];
    if (command != "stop" && answer.hasProperty("recording") && device.recording && !bool(answer["recording"]))
    {
        // The take ended without Stop: the idea it ran in was closed (a new
        // idea, another idea opened, signed out) or a write failed. Its
        // frames are in the idea that was open, up to where it ended.
        Take take;
        take.device = d;
        take.life = device.recLife;
        take.k0 = device.recK0;
        take.k1 = device.recK1;
        take.e0 = take.k0;
        take.e1 = -1;
        take.step = device.recStep;
        take.ideaAtStop = before;
        take.track = device.recTrack;
        take.pos0 = device.recPos;
        take.endBy = ((long long) answer["blocks"] + 2) * kBlock;
        take.surelyHeldFrames = blocksBefore > device.recB1 + 1 && !device.recNothingKept;
        take.silenceTold = device.recSilenceTold;
        take.missedTold = device.recMissedTold;
        if (command == "reload" || command == "unload")
            take.logFrom = logBefore;
        device.recording = false;
        m_takes.push_back(take);
        Log("  d" + std::to_string(d) + " its take ended with \"" + command + "\" in " + before);
    }
}

long long SoakRun::SilenceToldOnlyToTheLog(Take& take)
{
    // The notices still waiting for a window when the host unloads the
    // plug-in are only written to the log, as the README says: the first
    // such "Take Incomplete" of its track after the command that closed it.
    const std::string marker = "TDController: not shown (no window opened before it closed): ";
    const std::string log = m_devices[size_t(take.device)].process->Errors();
    for (size_t at = log.find(marker, std::min(take.logFrom, log.size())); at != std::string::npos;
         at = log.find(marker, at + marker.size()))
    {
        const auto line = log.substr(at + marker.size(), log.find('\n', at) - at - marker.size());
        int track = -1;
        const long long silence = SilenceTold(line, track);
        if (silence < 0 || track != take.track)
            continue;
        take.logFrom = std::string::npos;
        take.missedTold = take.missedTold || line.find("never reached the take") != std::string::npos;
        Log("note: the take d" + std::to_string(take.device) + " recorded from step " + std::to_string(take.step)
            + " ended as the host unloaded the plug-in; its \"Take Incomplete\" notice, which no window showed, "
              "is in the log: " + line.substr(0, 120));
        return silence;
    }
    return 0;
}

void SoakRun::ExcuseUnsavedTokens(int d, const std::string& how)
{
    // The changes the device held unsaved when it was killed: those its
    // documents do not have now went with it.
    std::set<std::string> kept;
    const auto dump = Call(d, "dump");
    if (auto* ideas = dump["ideas"].getArray())
        for (const auto& i : *ideas)
            for (const auto& t : juce::StringArray::fromTokens(i["notes"].toString(), " ", ""))
                kept.insert(t.toStdString());
    for (auto& t : m_tokens)
        if (t.device == d && !t.saved && !t.excused)
        {
            if (kept.count(t.token) != 0)
            {
                t.saved = true;
                continue;
            }
            Excuse(t);
            Log("  the edit \"" + t.token + "\" d" + std::to_string(d) + " held unsaved is not counted: " + how
                + " before it was saved");
        }
}

std::set<size_t> SoakRun::TakesOnDisk(int d)
{
    // Those the last quiet point found are on the disk: it settled, and the
    // idle passes had saved every open idea. Those stopped since are looked
    // for in the documents on the disk (not in the open ideas' unsaved
    // clips): the idle timer's saves count as the driver's do.
    std::set<size_t> onDisk;
    for (size_t i = 0; i < m_takes.size() && !Fatal(); ++i)
    {
        auto& take = m_takes[i];
        if (take.device != d || take.excused || take.reported)
            continue;
        if (take.step <= m_lastQuietStep && !take.foundIn.empty())
        {
            onDisk.insert(i);
            continue;
        }
        const auto a = FindTake(take, d, "disk");
        if (a.isObject() && a["found"].isObject())
        {
            onDisk.insert(i);
            take.saved = true;
        }
    }
    return onDisk;
}

void SoakRun::ExcuseUnsavedTakes(int d, const std::string& how, const std::set<size_t>* onDisk)
{
    for (size_t i = 0; i < m_takes.size(); ++i)
        if (auto& take = m_takes[i];
            take.device == d && !take.excused && !take.reported
            && (onDisk != nullptr ? onDisk->count(i) == 0 : !take.saved))
        {
            Excuse(take);
            take.why = how + " before the idea was saved";
            Log("  the take d" + std::to_string(d) + " recorded from step " + std::to_string(take.step)
                + " is not counted: " + how + " before its idea was saved");
        }
}

bool SoakRun::RestartDevice(int d)
{
    auto& device = m_devices[size_t(d)];
    std::string error;
    if (!device.process->Start(error))
    {
        FailFatal("device " + std::to_string(d) + " did not start again: " + error + "\n" + device.process->Errors());
        return false;
    }
    device.recording = false;
    device.open.clear();
    device.lastBlocks = 0;
    return true;
}

// ---- Steps ---------------------------------------------------------------------------

void SoakRun::StepNew(int d)
{
    // The library's button: with the window.
    if (!m_devices[size_t(d)].process->WithView())
        StepView(d);
    const auto a = Call(d, "new");
    Log("d" + std::to_string(d) + " new idea -> " + Str(a["open"]) + (bool(a["ok"]) ? "" : " (" + Json(a) + ")"));
}

void SoakRun::StepEdit(int d)
{
    auto& device = m_devices[size_t(d)];
    if (device.open.empty())
        return StepNew(d);
    if (!device.process->WithView())
    {
        // With the editor closed there is nothing to edit in: it opens first.
        if (Chance(0.5))
            StepView(d);
        else
            return StepPass(d);
    }
    const auto token = NewToken(d);
    const auto a = Call(d, "edit " + token);
    const bool ok = a.isObject() && bool(a["ok"]);
    const bool applied = ok || (a.isObject() && bool(a["applied"]));
    Log("d" + std::to_string(d) + " edit+save " + device.open + " +" + token
        + (ok ? "" : applied ? " (held, not saved yet: " + Str(a["why"]) + ")" : " (not taken: " + Json(a) + ")"));
    if (applied)
        KeepToken(d, device.open, token, ok);
}

void SoakRun::KeepToken(int d, const std::string& idea, const std::string& token, bool saved)
{
    Token t;
    t.token = token;
    t.device = d;
    t.idea = idea;
    t.step = m_step;
    t.saved = saved;
    m_tokens.push_back(t);
}

void SoakRun::EditOnSecond(int d, const std::string& idea)
{
    const auto token = NewToken(d);
    const auto e = Call(d, "@1 edit " + token);
    const bool ok = bool(e["ok"]);
    if (ok || bool(e["applied"]))
        KeepToken(d, idea, token, ok);
    Log("d" + std::to_string(d) + "@1 edit+save " + idea + " +" + token + (ok ? "" : " (" + Str(e["why"]) + ")"));
}

void SoakRun::StepRec(int d, int chosenTrack)
{
    auto& device = m_devices[size_t(d)];
    if (device.recording)
        return StepStop(d);
    if (device.open.empty())
        return StepNew(d);
    // The same track names on every device: "Track 1" .. "Track 4".
    const int track = chosenTrack >= 0 ? chosenTrack : int(Draw(2));
    if (chosenTrack < 0)
    {
        // A new take goes after the takes on that track of the idea, this
        // device's and those that came with the idea from another: the
        // playhead may stand where one of them began (the idea opened, or
        // opened again, at its start), and recording over a take is the
        // punch-in's, on purpose. A take whose end is unknown ran at most to
        // where it surely had ended. Excused takes count too: the next quiet
        // point may take one back into the checks (its idea's delete did not
        // remove it), and a take recorded over it meanwhile would remove it.
        long long after = -1;
        for (const auto& take : m_takes)
            if (take.track == track && EndOnTimeline(take) >= 0
                && (take.ideaAtStop == device.open || take.foundIn == device.open))
                after = std::max(after, EndOnTimeline(take));
        if (after >= 0)
        {
            const auto seek = Call(d, "seek " + std::to_string(after + (long long) kRate));
            Log("d" + std::to_string(d) + " playhead to " + Str(seek["pos"]) + ", after the takes on track "
                + std::to_string(track + 1));
        }
    }
    // Half the takes start while the host is held between two blocks: the
    // take must then begin with exactly the next one.
    const bool held = Chance(0.5);
    const auto a = Call(d, "rec " + std::to_string(track) + (held ? " held" : ""));
    const bool ok = a.isObject() && bool(a["ok"]);
    Log("d" + std::to_string(d) + " take on track " + std::to_string(track + 1) + " of " + device.open
        + (ok ? " from " + std::to_string((long long) a["pos"])
                    + (bool(a["held"]) ? ", started between blocks " + Str(a["b0"]) + " and the next" : "")
              : " (did not start: " + Json(a) + ")"));
    if (!ok)
        return;
    device.recording = true;
    device.recTrack = track;
    device.recPos = (long long) a["pos"];
    device.recFailed = false;
    device.recNothingKept = false;
    device.recSilenceTold = 0;
    device.recMissedTold = false;
    device.recLife = device.process->Life();
    device.recStep = m_step;
    // A take starts with the first block pulled after the start, which the
    // two counts bracket; two blocks of slack either way for where in its
    // block the recorder begins.
    device.recK0 = std::max<long long>(0, (long long) a["b0"] * kBlock - 2 * kBlock);
    device.recK1 = ((long long) a["b1"] + 2) * kBlock;
    if (bool(a["held"]) && (long long) a["b0"] == (long long) a["b1"])
    {
        // Started between two blocks: its first frame is the next block's.
        device.recK0 = (long long) a["b0"] * kBlock;
        device.recK1 = device.recK0;
        ++m_counts["takes started between two blocks"];
    }
    device.recB1 = (long long) a["b1"];
}

void SoakRun::StepStop(int d)
{
    auto& device = m_devices[size_t(d)];
    if (!device.recording)
        return;
    const auto a = Call(d, "stop");
    if (!a.isObject())
        return;
    if (!bool(a["was"]))
        device.recFailed = true;
    Take take;
    take.device = d;
    take.life = device.recLife;
    take.k0 = device.recK0;
    take.k1 = device.recK1;
    take.e0 = std::max<long long>(0, (long long) a["b0"] * kBlock - 2 * kBlock);
    take.e1 = ((long long) a["b1"] + 2) * kBlock;
    take.step = device.recStep;
    take.ideaAtStop = Str(a["open"]);
    take.track = device.recTrack;
    take.pos0 = device.recPos;
    take.pos1 = (long long) a["pos"];
    // Where its clip lies, when the open idea holds it: the positions read
    // as the buttons were pressed run on with the host.
    std::string clip;
    if (a.hasProperty("start"))
    {
        clip = ", its clip from " + Str(a["start"]) + " to " + Str(a["end"]) + " (read as " + std::to_string(take.pos0)
               + " to " + std::to_string(take.pos1) + ")";
        take.pos0 = (long long) a["start"];
        take.pos1 = (long long) a["end"];
    }
    take.surelyHeldFrames = (long long) a["b0"] > device.recB1 + 1 && !device.recNothingKept;
    take.silenceTold = device.recSilenceTold;
    take.missedTold = device.recMissedTold;
    if (device.recFailed)
    {
        // Cut short by a write that failed: the frames that reached the disk
        // are kept, so it ends anywhere after its start.
        take.e0 = take.k0;
        take.e1 = -1;
    }
    device.recording = false;
    m_takes.push_back(take);
    Log("d" + std::to_string(d) + " stop take -> in " + take.ideaAtStop
        + (clip.empty() ? " at " + std::to_string(take.pos1) : clip) + (device.recFailed ? " (cut short)" : ""));
}

void SoakRun::StepDelete(int d)
{
    auto& device = m_devices[size_t(d)];
    // A delete is asked from the IdeaSpace: with a window.
    if (!device.process->WithView() || m_ideas.empty())
        return StepPass(d);
    // An idea the device's library shows.
    auto ideas = Tiles(d);
    if (!device.open.empty())
        ideas.push_back(device.open);
    if (ideas.empty())
        return StepNew(d);
    std::string idea = Chance(0.4) && !device.open.empty() ? device.open : ideas[Draw(ideas.size())];
    // Now and then "No" to the question, or "Delete From Device" (offered
    // for the open idea).
    const double r = std::uniform_real_distribution<double>(0.0, 1.0)(m_rng);
    DeleteOn(d, idea, r < 0.15 ? "no" : r < 0.35 ? "device" : "");
}

void SoakRun::DeleteOn(int d, const std::string& idea, const std::string& mode)
{
    auto& device = m_devices[size_t(d)];
    if (device.recording && idea == device.open)
        StepStop(d);
    // What it would excuse is checked against where the revisions are just
    // before it runs.
    Whereabouts where;
    if (mode != "no")
        where = WhereWorkIs(idea);
    const auto a = Call(d, "delete " + idea + (mode.empty() ? "" : " " + mode));
    if (!a.isObject())
        return;
    const std::string what = mode == "device" ? "delete from device " : "delete ";
    if (!bool(a["asked"]))
    {
        Log("d" + std::to_string(d) + " " + what + idea + ": not offered (" + Str(a["why"]) + ")");
        return;
    }
    if (mode == "no")
    {
        Log("d" + std::to_string(d) + " delete " + idea + ": answered No");
        return;
    }
    Delete del;
    del.step = m_step;
    del.device = d;
    del.idea = idea;
    del.signedOut = !device.loggedIn;
    del.deviceOnly = mode == "device";
    if (auto* seen = a["seen"].getArray())
        for (const auto& t : *seen)
            del.seen.insert(Str(t));
    if (auto* files = a["seenFiles"].getArray())
        for (const auto& f : *files)
            del.seenFiles.insert(Str(f));
    // "Delete From Device" warns when the idea holds work the cloud has not
    // got: only then may it remove work; otherwise every revision and take
    // of the idea is in the service's stored idea.
    bool warned = false;
    if (auto* notices = a["notices"].getArray())
        for (const auto& n : *notices)
            warned = warned || Str(n["text"]).find("not yet been saved to the cloud") != std::string::npos;
    m_deletes.push_back(del);
    if (del.signedOut)
        ++m_counts["deletes while signed out"];
    if (del.deviceOnly)
        ++m_counts[warned ? "deletes from device, warned" : "deletes from device, not warned"];
    Log("d" + std::to_string(d) + " " + what + idea + " (saw " + std::to_string(del.seen.size()) + " revisions)"
        + (del.deviceOnly ? (warned ? ", warned: not all of it is in the cloud" : ", no warning") : ""));
    if (del.deviceOnly && !warned && !del.signedOut)
        CheckInServiceIdea(del, where);
    // Its copy goes with it: what has no other copy left (the service's
    // went with an earlier delete that had seen it) goes too.
    ExcuseWhatADeleteRemoves(del, where);
}

void SoakRun::CheckInServiceIdea(const Delete& del, const Whereabouts& before)
{
    // What the service stores of the idea now (its answers may be faulted).
    std::set<std::string> tokens, files;
    {
        cloudsvc::CloudStore store(m_folder.GetChild("service").getFullPathName().toStdString(), 1000, true);
        if (!store.IsOpen())
            return FailFatal("the service's store could not be read");
        for (const auto& idea : store.ListIdeas(m_userId, 0, del.idea))
        {
            const auto json = juce::JSON::parse(juce::String::fromUTF8(idea.json.c_str()));
            for (const auto& t : juce::StringArray::fromTokens(json["Notes"].toString(), " ", ""))
                tokens.insert(t.toStdString());
            for (const auto& f : idea.files)
                files.insert(f.name);
        }
    }
    const std::string own = "d" + std::to_string(del.device) + ":" + del.idea;
    for (const auto& t : m_tokens)
    {
        const auto it = before.revisions.find(t.token);
        // The service's copy an earlier delete that had seen it took is
        // not looked for there.
        if (t.reported || t.excused || it == before.revisions.end() || it->second.count(own) == 0
            || tokens.count(t.token) != 0 || t.takenBy.count("svc:" + del.idea) != 0)
            continue;
        Fail("\"Delete From Device\" of " + del.idea + " on d" + std::to_string(del.device)
             + " warned of nothing, yet the revision \"" + t.token + "\" (saved by d" + std::to_string(t.device)
             + " at step " + std::to_string(t.step) + ") its copy held is not in the service's stored idea");
    }
    for (const auto& [index, idea] : before.takes)
    {
        const auto& take = m_takes[index];
        const auto file = before.takeFiles.find(index);
        if (idea != del.idea || take.device != del.device || take.excused || take.reported
            || file == before.takeFiles.end() || files.count(file->second) != 0)
            continue;
        Fail("\"Delete From Device\" of " + del.idea + " on d" + std::to_string(del.device)
             + " warned of nothing, yet the take recorded from step " + std::to_string(take.step) + " (\""
             + file->second + "\") its copy held is not among the service's files of that idea");
    }
}

void SoakRun::StepDeleteAll(int d)
{
    auto& device = m_devices[size_t(d)];
    if (!device.process->WithView())
        return StepPass(d);
    if (device.recording)
        StepStop(d);
    auto where = WhereWorkIs({});
    m_service->Request("DELETE", "/control/removed-by-delete-all");
    const auto a = Call(d, "deleteall");
    if (!a.isObject())
        return;
    Delete del;
    del.step = m_step;
    del.device = d;
    if (auto* seen = a["seen"].getArray())
        for (const auto& t : *seen)
            del.seen.insert(Str(t));
    if (auto* files = a["seenFiles"].getArray())
        for (const auto& f : *files)
            del.seenFiles.insert(Str(f));
    // Signed out, nothing is sent: the device deletes its own copies only.
    del.signedOut = !device.loggedIn;
    // Sent at once: the single request for every idea reached the service
    // (the device's own wait tells only that no delete of it is left, and
    // an earlier one still waiting hides a request that went out at once).
    // What the service held when the request arrived, as it removed it, is
    // what it removes: a revision uploaded after the look before the
    // request went with it too.
    if (!del.signedOut)
    {
        const auto removed = juce::JSON::parse(juce::String(m_service->Request("GET", "/control/removed-by-delete-all")));
        if (auto* summaries = removed.getArray())
            for (const auto& text : *summaries)
            {
                const auto json = juce::JSON::parse(text.toString());
                const auto idea = Str(json["UUID"]);
                AddIdea(where, "svc:" + idea, json["Notes"], json["Files"]);
                where.serviceIdeas.insert(idea);
                del.allAtOnce = true;
            }
    }
    m_deletes.push_back(del);
    if (del.signedOut)
        ++m_counts["\"delete all\" while signed out"];
    ExcuseWhatADeleteRemoves(del, where);
    Log("d" + std::to_string(d) + " delete all (saw " + std::to_string(del.seen.size()) + " revisions) -> "
        + Str(a["result"])
        + (del.signedOut ? ", signed out: on this device only" : del.allAtOnce ? ", sent at once" : ", to be sent later"));
}

void SoakRun::StepOpen(int d, bool cloudOnly)
{
    auto& device = m_devices[size_t(d)];
    if (m_ideas.empty())
        return StepNew(d);
    if (device.recording)
        StepStop(d);
    // A tile of the library (with `cloudOnly` one of an idea this device has
    // not got), but the open idea's.
    auto candidates = Tiles(d, cloudOnly);
    if (candidates.empty() && cloudOnly)
        candidates = Tiles(d);
    if (Fatal())
        return;
    if (candidates.empty())
        return StepNew(d);
    const auto idea = candidates[Draw(candidates.size())];
    Open(d, idea);
}

// Opens an idea as from the IdeaSpace: through the window.
juce::var SoakRun::Open(int d, const std::string& idea)
{
    if (!m_devices[size_t(d)].process->WithView())
        StepView(d);
    const auto a = Call(d, "open " + idea);
    ++m_counts["opens"];
    if (!bool(a["ok"]))
        ++m_counts["opens refused"];
    Log("d" + std::to_string(d) + " open " + idea + (bool(a["local"]) ? "" : " (cloud only)") + " -> "
        + (bool(a["ok"]) ? "open" : Str(a["why"]) + Str(a["result"])));
    return a;
}

void SoakRun::StepPass(int d)
{
    // The IdeaSpace's re-sync button (which saves the open idea first) needs
    // the window; without one a pass starts as when the editor opens.
    const bool resync = Chance(0.5) && m_devices[size_t(d)].process->WithView();
    const auto a = Call(d, std::string("pass ") + (resync ? "resync" : "open"));
    Log("d" + std::to_string(d) + (resync ? " library pass (re-sync button)" : " library pass (editor opens)") + " -> "
        + Str(a["result"]));
}

void SoakRun::StepSync(int d)
{
    auto& device = m_devices[size_t(d)];
    std::string idea = device.open;
    if (idea.empty() || Chance(0.3))
    {
        if (m_ideas.empty())
            return StepPass(d);
        std::vector<std::string> ideas(m_ideas.begin(), m_ideas.end());
        idea = ideas[Draw(ideas.size())];
    }
    const auto a = Call(d, "sync " + idea);
    Log("d" + std::to_string(d) + " single-idea pass " + idea + " -> " + Str(a["result"]));
}

// The idle timer fires (it is refused while a take runs).
void SoakRun::StepIdle(int d)
{
    const auto a = Call(d, "idle");
    Log("d" + std::to_string(d) + " idle pass -> " + Str(a["result"]));
}

// One device records on the idea another device changes; the change comes
// down to the recording device while its take runs.
void SoakRun::StepDownloadDuringTake()
{
    int x = int(Draw(std::uint64_t(m_count)));
    int y = (x + 1 + int(Draw(std::uint64_t(m_count - 1)))) % m_count;
    auto& rec = m_devices[size_t(x)];
    if (rec.open.empty())
        StepNew(x);
    if (Fatal() || rec.open.empty())
        return;
    const auto before = rec.open;
    Log("-- a download of d" + std::to_string(x) + "'s open idea while its take runs (the change from d"
        + std::to_string(y) + ")");
    // It needs the service: a fault of the service still on ends first.
    EndServiceFault();
    // Both devices have the idea as uploaded. The pass may keep the open
    // idea as a copy (a conflict): the copy is the idea recorded on then,
    // and another pass uploads it.
    Call(x, PassCommand(x));
    Quiet(x);
    Call(x, "dump");
    if (!Fatal() && !rec.open.empty() && rec.open != before)
    {
        Call(x, PassCommand(x));
        Quiet(x);
    }
    const auto idea = rec.open;
    if (Fatal() || idea.empty())
        return;
    if (m_devices[size_t(y)].recording)
        StepStop(y);
    // The other device has it from a library pass of its own (else its
    // library may not list the idea yet, and the download never comes).
    Call(y, "pass open");
    Quiet(y);
    if (Fatal())
        return;
    // An idea only the service holds opens through its download: an open
    // that meets a pass still running is asked again once it has ended.
    if (!bool(Open(y, idea)["ok"]) && !Fatal())
    {
        Quiet(y);
        Open(y, idea);
    }
    Quiet(y);
    if (Fatal())
        return;
    if (!rec.recording)
        StepRec(x);
    // The same track on the other device, as a musician on two machines.
    if (Chance(0.5) && !m_devices[size_t(y)].recording && m_devices[size_t(y)].open == idea)
    {
        StepRec(y);
        StepStop(y);
    }
    if (m_devices[size_t(y)].open == idea)
        StepEdit(y);
    Call(y, "pass resync");
    Quiet(y);
    if (Fatal())
        return;
    if (Chance(0.5))
        StepSync(x);
    else
        StepPass(x);
    // The download comes while the take still runs.
    Quiet(x);
    // When it kept the take as unsaved work, the take goes on in the idea's
    // copy (the device tells which idea is open once the copy is). The idea
    // the take was begun in then goes, deleted elsewhere and removed here by
    // the next pass, while the take still runs.
    Call(x, "dump");
    if (!Fatal() && rec.recording && !rec.open.empty() && rec.open != idea
        && m_devices[size_t(y)].process->WithView())
    {
        DeleteOn(y, idea);
        Call(x, PassCommand(x));
        Quiet(x);
    }
    // The disk then fills while the take still runs in the copy, and the
    // musician stops it: the take is a clip of the copy all the same, for
    // which nothing of it has to be written again (no room is left for
    // that).
    if (!Fatal() && rec.recording && !rec.open.empty() && rec.open != idea && m_canMount && !rec.disk->Full())
    {
        rec.diskFullSteps = 1;
        rec.disk->Fill(16 * 1024);
        Log("d" + std::to_string(x) + " disk full for 1 step, the take running in the copy " + rec.open);
        StepStop(x);
        // Looked for now, before a later step deletes the copy it stopped in.
        if (!Fatal() && !rec.recording && !m_takes.empty() && m_takes.back().device == x)
            CheckTakeNow(m_takes.size() - 1);
    }
}

void SoakRun::StepSignOutIn(int d)
{
    auto& device = m_devices[size_t(d)];
    if (device.loggedIn)
    {
        if (device.recording)
            StepStop(d);
        // The account page: with the window.
        if (!device.process->WithView())
            StepView(d);
        const auto a = Call(d, "logout");
        if (a.isObject() && !bool(a["ok"]))
        {
            Log("d" + std::to_string(d) + " sign out refused: " + Str(a["why"]));
            return;
        }
        device.loggedIn = false;
        Log("d" + std::to_string(d) + " sign out");
        return;
    }
    const bool view = device.process->WithView();
    if (!view)
        Call(d, "view on");
    const auto a = Call(d, "login " + m_user + " " + m_password);
    if (!view)
        Call(d, "view off");
    device.loggedIn = a.isObject() && bool(a["ok"]);
    Log("d" + std::to_string(d) + " sign in -> " + (device.loggedIn ? "signed in" : Json(a)));
}

void SoakRun::StepView(int d)
{
    auto& device = m_devices[size_t(d)];
    const bool on = !device.process->WithView();
    Call(d, std::string("view ") + (on ? "on" : "off"));
    device.process->SetWithView(on);
    Log("d" + std::to_string(d) + (on ? " editor opened" : " editor closed (no window)"));
}

bool SoakRun::StartFault(const std::string& kind, int steps)
{
    if (!m_fault.empty())
        return false;
    m_fault = kind;
    m_faultSteps = steps;
    if (m_fault == "503")
        m_service->AddFault("*", "status", 503);
    else if (m_fault == "stall")
        m_service->AddFault("*", "stall", 12000); // past the clients' stall limit, then a 503 page
    else if (m_fault == "html")
        m_service->AddFault("*", "status", 200); // a proxy's page where JSON should be
    else if (m_fault == "deaf-delete")
        m_service->AddFault("*", "stall", 900000, "DELETE", 2); // deletes the service never answers
    else
    {
        LookForLostAnswer(true);
        m_service->Kill();
    }
    Log("service fault \"" + m_fault + "\" for " + std::to_string(m_faultSteps) + " steps");
    return true;
}

void SoakRun::StepServiceFault()
{
    static const char* kinds[] = {"503", "stall", "html", "down"};
    const std::string kind = kinds[Draw(4)];
    StartFault(kind, 1 + int(Draw(kind == "stall" ? 2 : 5)));
}

// A delete the service never answers, while the devices go on working.
void SoakRun::StepDeafDelete(int d)
{
    if (!StartFault("deaf-delete", 2 + int(Draw(4))))
        return StepPass(d);
    // An idea the service holds and the device has seen there, so that the
    // delete reaches the service (one of an idea the service never had ends
    // at its look-up).
    auto& device = m_devices[size_t(d)];
    std::vector<std::string> held;
    if (device.process->WithView())
    {
        const auto cache = device.process->Home().getChildFile(".config/Tidemark/IdeasCache");
        const auto listing = ServiceListing();
        if (auto* ideas = listing["Ideas"].getArray())
            for (const auto& i : *ideas)
            {
                const auto uuid = Str(juce::JSON::parse(i["IdeaJson"].toString())["UUID"]);
                if (cache.getChildFile(uuid + "_cloud.json").existsAsFile())
                    held.push_back(uuid);
            }
    }
    if (held.empty())
        return StepDelete(d);
    const auto idea = held[size_t(Draw(held.size()))];
    DeleteOn(d, idea);
    if (Fatal())
        return;
    // The service goes on refusing deletes (an error page for each) while
    // another device changes an idea both devices hold: the deleting
    // device's passes must still bring it (no pass waits for a delete).
    std::string shared;
    const int other = (d + 1) % m_count;
    auto holds = [&](int x, const std::string& i) {
        const auto folder = m_devices[size_t(x)].process->Home().getChildFile("Ideas").getChildFile(i);
        return folder.getChildFile(i + ".td").existsAsFile();
    };
    for (const auto& i : held)
        if (shared.empty() && i != idea && i != device.open && holds(d, i) && holds(other, i))
            shared = i;
    if (shared.empty())
        return;
    m_service->AddFault("*", "status", 503, "DELETE", -1);
    Log("-- the service refuses every delete for a while; d" + std::to_string(other) + " changes " + shared);
    auto& otherDevice = m_devices[size_t(other)];
    if (otherDevice.recording)
        StepStop(other);
    if (otherDevice.open != shared)
        Open(other, shared);
    if (!otherDevice.process->WithView())
        StepView(other);
    if (otherDevice.open == shared)
        StepEdit(other);
    if (Fatal())
        return;
    CheckNotBehind(ServiceListing());
}

// "Delete all" asked on a device while the service is out of reach; another
// device changes an idea and sends it before the delete goes out.
void SoakRun::StepOfflineDeleteAll(int d)
{
    const int other = (d + 1 + int(Draw(std::uint64_t(m_count - 1)))) % m_count;
    if (!m_devices[size_t(d)].process->WithView() || !m_fault.empty())
        return StepPass(d);
    // The other device has open an idea the service holds and d knew (at
    // the revision it will change after d asked).
    auto& otherDevice = m_devices[size_t(other)];
    const auto cache = m_devices[size_t(d)].process->Home().getChildFile(".config/Tidemark/IdeasCache");
    std::vector<std::string> known;
    const auto listing = ServiceListing();
    if (auto* ideas = listing["Ideas"].getArray())
        for (const auto& i : *ideas)
        {
            const auto uuid = Str(juce::JSON::parse(i["IdeaJson"].toString())["UUID"]);
            if (int(i["State"]) == 0 && cache.getChildFile(uuid + "_cloud.json").existsAsFile())
                known.push_back(uuid);
        }
    if (!known.empty() && std::find(known.begin(), known.end(), otherDevice.open) == known.end())
    {
        if (otherDevice.recording)
            StepStop(other);
        Open(other, known.front());
    }
    if (Fatal() || !StartFault(Chance(0.5) ? "503" : "down", 1000))
        return;
    Log("-- \"delete all\" on d" + std::to_string(d) + " while the service is out of reach; d" + std::to_string(other)
        + " works on");
    StepDeleteAll(d);
    // Meanwhile the other device changes that idea, and makes a new one and
    // changes it.
    if (!otherDevice.process->WithView())
        StepView(other);
    if (!otherDevice.open.empty())
        StepEdit(other);
    StepNew(other);
    StepEdit(other);
    if (Fatal())
        return;
    m_faultSteps = 0;
    TickFaults();
    Call(other, PassCommand(other));
    Quiet(other);
    if (Fatal())
        return;
    Call(d, PassCommand(d));
    Quiet(d);
}

// A device's summaries are lost (its cache folder emptied while it was
// closed) while an edit of it waits to be sent.
void SoakRun::StepSummariesLost(int d)
{
    auto& device = m_devices[size_t(d)];
    if (device.open.empty() || !StartFault("503", 1000))
        return StepPass(d);
    Log("-- d" + std::to_string(d) + " loses its summaries while an edit waits to be sent");
    if (device.recording)
        StepStop(d);
    StepEdit(d);
    if (Fatal())
        return;
    const auto onDisk = TakesOnDisk(d);
    if (Fatal())
        return;
    device.process->Kill();
    ExcuseUnsavedTakes(d, "its device was killed", &onDisk);
    int lost = 0;
    const auto cache = device.process->Home().getChildFile(".config/Tidemark/IdeasCache");
    for (const auto& entry : juce::RangedDirectoryIterator(cache, false, "*.json", juce::File::findFiles))
        if (!entry.getFile().getFileName().endsWith("_cloud.json") && entry.getFile().deleteFile())
            ++lost;
    Log("d" + std::to_string(d) + " killed; " + std::to_string(lost) + " device summaries lost");
    m_faultSteps = 0;
    TickFaults();
    if (!RestartDevice(d))
        return;
    ExcuseUnsavedTokens(d);
    Call(d, PassCommand(d));
    Quiet(d);
}

void SoakRun::EndServiceFault()
{
    if (m_fault.empty())
        return;
    if (m_fault == "down")
    {
        if (!m_service->Start())
            FailFatal("the service did not start again on its data: " + m_service->Errors());
    }
    else
    {
        m_service->ClearFaults();
    }
    Log("service fault \"" + m_fault + "\" over");
    m_fault.clear();
    m_faultSteps = 0;
}

void SoakRun::TickFaults()
{
    LookForLostAnswer(false);
    if (!m_fault.empty() && --m_faultSteps <= 0)
        EndServiceFault();
    for (int d = 0; d < m_count; ++d)
    {
        auto& device = m_devices[size_t(d)];
        if (device.disk->Full() && --device.diskFullSteps <= 0)
        {
            device.disk->Free();
            Log("d" + std::to_string(d) + " disk has room again");
        }
    }
}

void SoakRun::StepKillDevice(int d)
{
    auto& device = m_devices[size_t(d)];
    // Killed in the middle of a step of its own.
    static const char* steps[] = {"pass", "new", "edit", "stop", "sync"};
    std::string command = steps[Draw(5)];
    if (command == "pass")
        command = PassCommand(d);
    if (command == "edit")
        command = "edit " + NewToken(d); // its token is not counted: it may or may not have been saved
    if (command == "sync")
        command = device.open.empty() ? "pass open" : "sync " + device.open;
    // A take running at the kill has run a while (its writer has written
    // some of it).
    if (device.recording && m_killedTakes)
        Call(d, "waitblocks " + std::to_string(device.recB1 + (long long) (1.5 * kRate) / kBlock));
    const bool waited = Chance(0.5);
    std::set<size_t> onDisk;
    if (!waited)
        onDisk = TakesOnDisk(d);
    if (Fatal())
        return;
    if (waited)
    {
        std::string failure;
        device.process->Call(command, kCallBoundMs, failure); // the step runs; its work goes on
        onDisk = TakesOnDisk(d);
        if (Fatal())
            return;
    }
    else
    {
        device.process->Send(command);
    }
    const std::string runningIn = device.recording ? device.open : std::string();
    device.process->Kill();
    Log("d" + std::to_string(d) + " killed during \"" + command + "\""
        + (device.recording ? std::string(" with a take running") + (m_killedTakes ? "" : " (not counted)") : ""));
    ExcuseUnsavedTakes(d, "its device was killed", &onDisk);
    if (device.recording)
        TakeRunningAtKill(d);
    if (RestartDevice(d))
    {
        Log("d" + std::to_string(d) + " started again (life " + std::to_string(device.process->Life()) + ")");
        ExcuseUnsavedTokens(d);
        // The host's project opens the idea the take ran in again, which
        // takes in what the take left.
        if (!runningIn.empty() && m_killedTakes && !Fatal())
        {
            ++m_counts["ideas of a take running at a kill opened again"];
            Open(d, runningIn);
        }
    }
}

void SoakRun::TakeRunningAtKill(int d)
{
    auto& device = m_devices[size_t(d)];
    device.recording = false;
    if (!m_killedTakes)
        return;
    // What reached the disk of it stays in the idea it ran in: it began in
    // [k0, k1] and ends anywhere after.
    Take take;
    take.device = d;
    take.life = device.recLife;
    take.k0 = device.recK0;
    take.k1 = device.recK1;
    take.e0 = take.k0;
    take.e1 = -1;
    take.step = device.recStep;
    take.ideaAtStop = device.open;
    take.track = device.recTrack;
    take.pos0 = device.recPos;
    take.endBy = (device.lastBlocks + 2) * kBlock;
    take.surelyHeldFrames = device.lastBlocks > device.recB1 + (long long) kRate / kBlock;
    m_takes.push_back(take);
    Log("  the take d" + std::to_string(d) + " was running from step " + std::to_string(take.step) + " in "
        + take.ideaAtStop + ": what reached the disk of it must stay in that idea");
}

void SoakRun::StepDiskFull(int d)
{
    auto& device = m_devices[size_t(d)];
    if (!m_canMount || device.disk->Full())
        return StepPass(d);
    device.diskFullSteps = 1 + int(Draw(4));
    device.disk->Fill(16 * 1024);
    Log("d" + std::to_string(d) + " disk full for " + std::to_string(device.diskFullSteps) + " steps");
}

// The musician taps another idea's tile in the library (its preview plays,
// or it opens, or it is selected without opening): the open idea closes.
// Now and then while the disk is full, with a change the idea holds unsaved:
// a take just stopped, or an edit. The tile tapped then is one with a
// preview when there is one (the musician listens to another idea).
void SoakRun::StepTap(int d, bool withChange)
{
    auto& device = m_devices[size_t(d)];
    if (m_ideas.empty())
        return StepNew(d);
    if (!device.process->WithView())
        StepView(d);
    const auto home = device.process->Home();
    // The tiles the library shows besides the open idea's, and those of them
    // that play a preview.
    std::vector<std::string> ideas;
    std::vector<std::string> previewed;
    auto listTiles = [&] {
        ideas = Tiles(d);
        previewed.clear();
        for (const auto& i : ideas)
            if (home.getChildFile("Ideas").getChildFile(i).getChildFile("Audio").getChildFile(i + ".wav").existsAsFile())
                previewed.push_back(i);
    };
    listTiles();
    bool unsaved = m_canMount && !device.disk->Full() && !device.open.empty() && (withChange || Chance(0.7));
    if (unsaved && !device.recording && previewed.empty())
    {
        LeaveIdeaWithPreview(d);
        if (Fatal())
            return;
        unsaved = !device.open.empty();
        listTiles();
    }
    if (ideas.empty())
        return StepPass(d);
    const auto idea = unsaved && !previewed.empty() ? previewed[Draw(previewed.size())] : ideas[Draw(ideas.size())];
    if (unsaved)
    {
        // A take (or the one running) is stopped before the disk fills: its
        // clip is the change, and no room is left for the idea's save. An
        // edit needs a little room to be taken at all; its save then fails
        // (or, now and then, fits).
        // (The opening's tap meets an edit: a take stopped before the disk
        // fills is often saved by the idle pass before the tap.)
        if (!device.recording && !withChange && Chance(0.8))
        {
            StepRec(d);
            if (device.recording)
                Call(d, "waitblocks " + std::to_string(device.recB1 + 10));
        }
        const bool stopped = device.recording;
        if (stopped)
        {
            StepStop(d);
            Quiet(d);
        }
        if (Fatal())
            return;
        device.diskFullSteps = 1 + int(Draw(2));
        device.disk->Fill(stopped ? 0 : 16 * 1024);
        Log("d" + std::to_string(d) + " disk full for " + std::to_string(device.diskFullSteps) + " steps");
        if (!stopped)
        {
            // The opening's tap meets a change that cannot be saved: an edit
            // the disk kept from its save (one whose save fitted is followed
            // by another), and then no room at all (with a little, the save
            // at the tap may fit).
            auto lastEdit = [&](bool saved) {
                return !m_tokens.empty() && m_tokens.back().saved == saved && m_tokens.back().step == m_step
                       && m_tokens.back().device == d;
            };
            StepEdit(d);
            if (withChange && lastEdit(true))
                StepEdit(d);
            if (withChange && lastEdit(false))
                device.disk->Fill(0);
        }
    }
    else if (m_canMount && !device.disk->Full() && Chance(0.3))
    {
        device.diskFullSteps = 1 + int(Draw(2));
        device.disk->Fill(16 * 1024);
        Log("d" + std::to_string(d) + " disk full for " + std::to_string(device.diskFullSteps) + " steps");
    }
    if (Fatal())
        return;
    const auto a = Call(d, "tap " + idea);
    ++m_counts["taps"];
    if (!Str(a["why"]).empty())
        ++m_counts["taps on no tile"];
    if (bool(a["previewed"]))
        ++m_counts["taps that opened a preview"];
    if (bool(a["playing"]))
        ++m_counts["taps whose preview played"];
    Log("d" + std::to_string(d) + " tap on the tile of " + idea + (bool(a["local"]) ? "" : " (cloud only)") + " -> "
        + (bool(a["selected"]) ? "selected" : "not selected") + (bool(a["previewed"]) ? (bool(a["playing"]) ? " (its preview plays)" : " (its preview, not playing)") : "")
        + (Str(a["open"]).empty() ? ", nothing open" : ", open " + Str(a["open"]))
        + (Str(a["why"]).empty() ? "" : " (" + Str(a["why"]) + ")"));
}

// The musician records a take of over a second in the open idea and makes
// another idea in the library; the library pass then uploads the first one
// with the preview its tile plays.
void SoakRun::LeaveIdeaWithPreview(int d)
{
    auto& device = m_devices[size_t(d)];
    const auto first = device.open;
    StepRec(d);
    if (!device.recording)
        return;
    Call(d, "waitblocks " + std::to_string(device.recB1 + (long long) (1.5 * kRate) / kBlock));
    StepStop(d);
    StepNew(d);
    if (Fatal() || device.open.empty() || device.open == first)
        return;
    Call(d, PassCommand(d));
    Quiet(d);
    const bool previewed = device.process->Home()
                               .getChildFile("Ideas").getChildFile(first).getChildFile("Audio")
                               .getChildFile(first + ".wav").existsAsFile();
    Log("d" + std::to_string(d) + " " + first + (previewed ? " has" : " has no") + " preview in the library now");
}

// A save, an open, a single-idea pass or a take while a library pass's
// downloads still run: another device changed an idea first, the link is
// slow (the downloads outlive the pass's stages) and one file may be turned
// away.
void SoakRun::StepDuringPass(int d)
{
    if (!m_fault.empty())
        return StepPass(d);
    const int y = (d + 1 + int(Draw(std::uint64_t(m_count - 1)))) % m_count;
    auto& other = m_devices[size_t(y)];
    Log("-- d" + std::to_string(d) + " works while its library pass downloads what d" + std::to_string(y) + " changed");
    // Now and then the other device deletes the idea this one has open
    // instead: this one's pass then removes it while it saves a change.
    auto& device = m_devices[size_t(d)];
    const bool deleteIt = !device.open.empty() && m_devices[size_t(y)].process->WithView() && Chance(0.3);
    if (deleteIt)
    {
        Call(d, PassCommand(d));
        Quiet(d);
        Call(y, "pass open");
        Quiet(y);
        DeleteOn(y, device.open);
    }
    else
    {
        // Mostly an idea this device holds whole, so that its pass fetches
        // its files and not only a preview. The other device's library
        // knows it after a pass; one it has not got opens once fetched.
        Call(y, "pass open");
        Quiet(y);
        std::vector<std::string> whole;
        for (const auto& i : m_ideas)
            if (device.process->Home().getChildFile("Ideas").getChildFile(i).getChildFile(i + ".td").existsAsFile())
                whole.push_back(i);
        std::string pick;
        if (!whole.empty() && std::find(whole.begin(), whole.end(), other.open) == whole.end() && Chance(0.85))
            pick = whole[Draw(whole.size())];
        else if (other.open.empty() || Chance(0.3))
        {
            const auto tiles = Tiles(y);
            if (!tiles.empty())
                pick = tiles[Draw(tiles.size())];
        }
        if (!pick.empty() && other.recording)
            StepStop(y);
        for (int tries = 0; tries < 3 && !pick.empty() && other.open != pick && !Fatal(); ++tries)
        {
            // (Not sent yet from this device: the other has no record of it.)
            if (Str(Open(y, pick)["why"]) == "no record")
                break;
            Quiet(y);
            Call(y, "dump");
        }
    }
    if (Fatal())
        return;
    std::vector<std::string> changed;
    bool recorded = false;
    if (!deleteIt && !other.open.empty())
    {
        StepEdit(y);
        changed.push_back(other.open);
        if (Chance(0.6))
        {
            StepRec(y);
            StepStop(y);
            recorded = true;
        }
        // Now and then a second idea this device holds changes there too:
        // the library pass then fetches two, and a file of one turned away
        // can meet a pass of the other.
        std::vector<std::string> held;
        for (const auto& i : m_ideas)
            if (i != other.open
                && device.process->Home().getChildFile("Ideas").getChildFile(i).getChildFile(i + ".td").existsAsFile())
                held.push_back(i);
        if (!held.empty() && !other.recording && Chance(0.5))
        {
            const auto second = held[Draw(held.size())];
            Open(y, second);
            if (!Fatal() && other.open == second)
            {
                StepEdit(y);
                changed.push_back(second);
            }
        }
    }
    Call(y, PassCommand(y));
    Quiet(y);
    if (Fatal())
        return;
    // The downloads are held until the musician has acted (or for a few
    // seconds at most: an act that waits for one of them goes on then).
    const long long hold = 3000 + (long long) Draw(5000);
    // Now and then the first file is turned away (when a take changed more
    // than the document, so that another file is still on its way).
    const bool turnAway = recorded && Chance(0.5);
    if (turnAway)
        m_service->AddFault("/api/Tidemark/FileData/*", "status", 503, "GET", 1);
    // Every file download is held (any device's: they name no session), so
    // that another device's cannot use up a count meant for this one's.
    m_service->AddFault("/api/Tidemark/FileData/*", "hold", hold, "GET", -1);
    Log("service: file downloads held (up to " + std::to_string(hold) + " ms)"
        + (turnAway ? ", the first turned away (503)" : ""));
    // (A pass of its own already running, the idle timer's, turns it away:
    // it begins once that one has ended.)
    auto begun = Call(d, "pass open");
    if (int(begun["result"]) == 14)
    {
        Log("d" + std::to_string(d) + " library pass (editor opens) -> already running; asked again once it has ended");
        Quiet(d);
        begun = Call(d, "pass open");
    }
    Log("d" + std::to_string(d) + " library pass (editor opens), not waited for -> " + Str(begun["result"]));
    // Mostly the musician acts once the pass has done its stages and only
    // its downloads are still on their way.
    if (Chance(0.9))
    {
        const auto a = Call(d, "stagesdone " + std::to_string(kQuietBoundMs));
        const auto held = m_service->Faults()["Held"];
        Log("d" + std::to_string(d) + " the pass has done its stages, " + Str(a["downloads"])
            + " downloads still on their way (" + held.toString().toStdString() + " held by the service)");
        if (int(a["downloads"]) > 0)
            ++m_counts["work while only downloads are left"];
    }
    switch (deleteIt ? 0 : Draw(4))
    {
        case 0: StepEdit(d); break;
        case 1:
            // A pass of one of the ideas changed there, or as a musician picks.
            if (!changed.empty() && Chance(0.7))
            {
                const auto idea = changed[Draw(changed.size())];
                const auto a = Call(d, "sync " + idea);
                Log("d" + std::to_string(d) + " single-idea pass " + idea + " -> " + Str(a["result"]));
            }
            else
                StepSync(d);
            break;
        case 2: StepOpen(d, Chance(0.5)); break;
        default:
            StepRec(d);
            StepStop(d);
            break;
    }
    if (Fatal())
        return;
    m_service->ClearFaults();
    Log("service: the downloads it held go on");
    Quiet(d);
}

// A fault on one device's requests only (those that name its session key).
void SoakRun::StepOneDeviceFault(int d)
{
    if (!m_fault.empty())
        return StepPass(d);
    const auto dump = Call(d, "dump");
    const auto key = Str(dump["key"]);
    if (key.empty())
        return StepPass(d);
    static const char* paths[] = {"*", "/api/Tidemark/Idea", "/api/Tidemark/File", "/api/Tidemark/Ideas"};
    const std::string path = paths[Draw(4)];
    const int kind = int(Draw(3));
    m_fault = "one device";
    m_faultSteps = 1 + int(Draw(4));
    if (kind == 0)
        m_service->AddFault(path, "status", 503, {}, -1, key);
    else if (kind == 1)
        m_service->AddFault(path, "stall", 12000, {}, -1, key);
    else
        m_service->AddFault(path, "status", 200, {}, -1, key);
    Log("service fault \"" + std::string(kind == 0 ? "503" : kind == 1 ? "stall" : "html") + "\" on d" + std::to_string(d)
        + "'s requests only (" + path + ") for " + std::to_string(m_faultSteps) + " steps");
}

// A fault on one endpoint only.
void SoakRun::StepOneEndpointFault()
{
    if (!m_fault.empty())
        return;
    static const std::pair<const char*, const char*> endpoints[] = {{"/api/Tidemark/Idea", "POST"},
                                                                    {"/api/Tidemark/File", "POST"},
                                                                    {"/api/Tidemark/FileData/*", "GET"},
                                                                    {"/api/Tidemark/Idea", "DELETE"},
                                                                    {"/api/Tidemark/Ideas", "GET"}};
    const auto& e = endpoints[Draw(5)];
    const bool stall = Chance(0.3);
    m_fault = "one endpoint";
    m_faultSteps = 1 + int(Draw(4));
    m_service->AddFault(e.first, stall ? "stall" : "status", stall ? 12000 : 503, e.second);
    Log(std::string("service fault \"") + (stall ? "stall" : "503") + "\" on " + e.second + " " + e.first + " only for "
        + std::to_string(m_faultSteps) + " steps");
}

// The service stores one request and its answer is lost (a 503 in its
// place, or no answer before the client gives up).
void SoakRun::StepLostAnswer(int d)
{
    static const std::pair<const char*, const char*> requests[] = {
        {"/api/Tidemark/Idea", "POST"}, {"/api/Tidemark/File", "POST"}, {"/api/Tidemark/Idea", "DELETE"}};
    const auto& r = requests[Draw(3)];
    const long long hold = Chance(0.5) ? 0 : 25000;
    m_service->AddFault(r.first, "lost", hold, r.second, 1);
    // Which device's instance has which idea open as the answer is lost.
    std::string open;
    for (int x = 0; x < m_count; ++x)
        open += " d" + std::to_string(x) + "@0=" + (m_devices[size_t(x)].open.empty() ? "-" : m_devices[size_t(x)].open);
    Log(std::string("service: the answer to the next ") + r.second + " " + r.first + " is lost after it is stored"
        + (hold > 0 ? " (held past the client's limit)" : " (a 503 in its place)") + "; open:" + open);
    ++m_counts["lost answers armed"];
    if (std::string(r.second) == "DELETE")
        StepDelete(d);
    else
    {
        StepEdit(d);
        Call(d, PassCommand(d));
    }
    if (!m_lostArmed.empty())
        Log("service: the lost answer to " + m_lostArmed + " armed earlier still waits for a request");
    m_lostArmed = std::string(r.second) + " " + r.first;
    LookForLostAnswer(false);
}

// Whether a lost answer to the method and path is still armed (its fault
// goes once a request meets it); not known while the service does not
// answer.
std::optional<bool> SoakRun::LostAnswerArmed(const std::string& methodPath)
{
    const auto armed = m_service->Faults();
    if (armed.isVoid())
        return std::nullopt;
    bool still = false;
    if (const auto* faults = armed["Faults"].getArray())
        for (const auto& f : *faults)
            still = still
                    || (f["Kind"].toString() == "lost"
                        && (f["Method"].toString() + " " + f["Path"].toString()).toStdString() == methodPath);
    return still;
}

// Whether a request met the lost answer armed (its fault is gone once met).
void SoakRun::LookForLostAnswer(bool clearing)
{
    if (m_lostArmed.empty() || !m_service->IsRunning())
        return;
    const auto armed = LostAnswerArmed(m_lostArmed);
    if (!armed)
        return Log("service: whether the lost answer to " + m_lostArmed + " fired is not known (no answer)");
    const bool still = *armed;
    if (still && !clearing)
        return;
    if (still)
        Log("service: no " + m_lostArmed + " met the lost answer before the faults were cleared");
    else
    {
        Log("service: the lost answer fired on a " + m_lostArmed);
        ++m_counts["lost answers fired"];
    }
    m_lostArmed.clear();
}

// Records a short take on the host's second instance of the plug-in.
void SoakRun::RecordOnSecondInstance(int d)
{
    auto& device = m_devices[size_t(d)];
    const int track = int(Draw(2));
    const auto a = Call(d, "@1 rec " + std::to_string(track));
    if (!a.isObject() || !bool(a["ok"]))
    {
        Log("d" + std::to_string(d) + "@1 take did not start: " + Str(a["why"]));
        return;
    }
    Take take;
    take.device = d;
    take.slot = 1;
    take.life = device.process->Life();
    take.k0 = std::max<long long>(0, (long long) a["b0"] * kBlock - 2 * kBlock);
    take.k1 = ((long long) a["b1"] + 2) * kBlock;
    take.step = m_step;
    take.track = track;
    take.pos0 = (long long) a["pos"];
    const long long b1 = (long long) a["b1"];
    Call(d, "waitblocks " + std::to_string(b1 + 10));
    const auto b = Call(d, "@1 stop");
    if (!b.isObject())
        return;
    take.e0 = std::max<long long>(0, (long long) b["b0"] * kBlock - 2 * kBlock);
    take.e1 = ((long long) b["b1"] + 2) * kBlock;
    take.pos1 = (long long) b["pos"];
    take.ideaAtStop = Str(b["open"]);
    take.surelyHeldFrames = (long long) b["b0"] > b1 + 1;
    if (auto* notices = b["notices"].getArray())
        for (const auto& n : *notices)
        {
            int silentTrack = -1;
            if (const long long silence = SilenceTold(Str(n["text"]), silentTrack); silence >= 0 && silentTrack == track)
            {
                take.silenceTold += silence;
                take.missedTold = take.missedTold || Str(n["text"]).find("never reached the take") != std::string::npos;
            }
        }
    if (!bool(b["was"]))
    {
        take.e0 = take.k0;
        take.e1 = -1;
    }
    m_takes.push_back(take);
    Log("d" + std::to_string(d) + "@1 take on track " + std::to_string(track + 1) + " in " + take.ideaAtStop);
}

// A second instance of the plug-in in the same host (one process, one data
// folder): the first has an idea open that another device changed; the
// second's library pass comes while it is open there, the first saves it,
// the second tries it, works on another idea, and the host unloads it.
void SoakRun::StepTwoInstances(int d)
{
    auto& device = m_devices[size_t(d)];
    if (device.open.empty())
        StepNew(d);
    const auto idea = device.open;
    if (Fatal() || idea.empty())
        return;
    const int y = (d + 1 + int(Draw(std::uint64_t(m_count - 1)))) % m_count;
    Log("-- a second instance of the plug-in on d" + std::to_string(d) + " while its first has " + idea
        + " open, which d" + std::to_string(y) + " changes");
    EndServiceFault();
    if (device.recording)
        StepStop(d);
    Call(d, PassCommand(d));
    Quiet(d);
    Call(y, "pass open");
    Quiet(y);
    if (Fatal())
        return;
    if (m_devices[size_t(y)].recording)
        StepStop(y);
    Open(y, idea);
    Quiet(y);
    if (Fatal())
        return;
    if (m_devices[size_t(y)].open == idea)
    {
        StepEdit(y);
        Call(y, PassCommand(y));
        Quiet(y);
    }
    if (Fatal())
        return;
    const auto loaded = Call(d, "@1 load");
    if (!bool(loaded["ok"]))
    {
        Log("d" + std::to_string(d) + "@1 did not load: " + Json(loaded));
        return;
    }
    Log("d" + std::to_string(d) + "@1 loaded (its window open)");
    Call(d, "@1 pass resync");
    Call(d, "@1 quiet " + std::to_string(kQuietBoundMs), kQuietBoundMs + 60000);
    if (Fatal())
        return;
    // The first instance saves its open idea.
    StepEdit(d);
    Call(d, PassCommand(d));
    if (Chance(0.5))
    {
        StepRec(d);
        StepStop(d);
    }
    Quiet(d);
    if (Fatal())
        return;
    const auto tried = Call(d, "@1 open " + idea);
    Log("d" + std::to_string(d) + "@1 open " + idea + " (open in the first) -> "
        + (bool(tried["ok"]) ? "open" : Str(tried["why"])));
    // The second works on an idea of its own.
    const auto made = Call(d, "@1 new");
    const auto second = Str(made["open"]);
    Log("d" + std::to_string(d) + "@1 new idea -> " + second);
    if (!second.empty())
    {
        m_ideas.insert(second);
        EditOnSecond(d, second);
        RecordOnSecondInstance(d);
    }
    Call(d, "@1 pass resync");
    Call(d, "@1 unload");
    Log("d" + std::to_string(d) + "@1 unloaded by the host");
    for (auto& take : m_takes)
        if (take.device == d && take.slot == 1)
            take.saved = true;
    Call(d, PassCommand(d));
    Quiet(d);
}

// The host unloads the plug-in and loads it again with the project state it
// kept (a take running ends; the idea the project names opens again).
void SoakRun::StepReload(int d)
{
    auto& device = m_devices[size_t(d)];
    // A host that unloads the plug-in while the idea cannot be saved (its
    // disk full) closes it without asking: what it held unsaved goes, as
    // the README says, after "Idea Not Saved" told of it.
    const bool full = device.disk->Full();
    const auto a = Call(d, "reload");
    if (!a.isObject())
        return;
    if (full)
        ExcuseUnsavedTokens(d, "the host unloaded the plug-in while its disk was full");
    // The idea open as the host unloaded it: the idle timer or the cloud may
    // have put a copy in the place of the one the last step left open.
    const auto before = Str(a["before"]);
    Log("d" + std::to_string(d) + " the host unloads the plug-in and loads it again with its project state ("
        + Str(a["stateBytes"]) + " bytes) -> " + (Str(a["open"]).empty() ? "nothing open" : "open " + Str(a["open"])));
    const auto document = device.process->Home().getChildFile("Ideas").getChildFile(before).getChildFile(before + ".td");
    if (!before.empty() && Str(a["open"]) != before && document.existsAsFile())
    {
        // Opened as soon as it can: another pass brings its document, or
        // it is told why not.
        Quiet(d);
        const auto again = Call(d, "dump");
        // A pass meanwhile may have taken the idea away, deleted on another
        // device (what it held is checked as any delete's is).
        if (Str(again["open"]) != before && !document.existsAsFile())
            Log("d" + std::to_string(d) + " the idea its project names, " + before
                + ", went from the device before it opened again (open: \"" + Str(again["open"]) + "\")");
        else if (Str(again["open"]) != before)
            Fail("d" + std::to_string(d) + " loaded again with a project naming " + before
                 + ", whose document is on the device, and did not open it (open: \"" + Str(again["open"]) + "\")");
    }
}

// The musician moves the playhead back to where the last take began and
// records over all of it on the same track.
void SoakRun::StepPunchIn(int d)
{
    auto& device = m_devices[size_t(d)];
    if (device.recording)
        StepStop(d);
    Take* last = nullptr;
    for (auto& take : m_takes)
        if (take.device == d && take.slot == 0 && take.ideaAtStop == device.open && !device.open.empty()
            && take.pos0 >= 0 && take.pos1 > take.pos0 && take.life == device.process->Life())
            last = &take;
    if (last == nullptr)
        return StepRec(d);
    const long long length = last->pos1 - last->pos0;
    const auto seek = Call(d, "seek " + std::to_string(last->pos0));
    Log("d" + std::to_string(d) + " playhead back to " + Str(seek["pos"]) + " (the take of step " + std::to_string(last->step)
        + " began there)");
    const size_t index = size_t(last - &m_takes[0]);
    StepRec(d, last->track);
    if (!device.recording)
        return;
    Call(d, "waitblocks " + std::to_string(device.recB1 + length / kBlock + 8));
    StepStop(d);
    const auto& over = m_takes.back();
    auto& under = m_takes[index];
    if (over.pos0 >= 0 && over.pos0 <= under.pos0 + 2 * kBlock && over.pos1 >= under.pos1)
    {
        under.recordedOverAt = over.step;
        ++m_counts["takes recorded over"];
        Log("d" + std::to_string(d) + " recorded over the take of step " + std::to_string(under.step));
    }
}

// The device's process quits as a host closes (its threads and what its
// sanitizers say are checked then) and starts again.
void SoakRun::StepCleanRestart(int d)
{
    auto& device = m_devices[size_t(d)];
    if (device.recording)
        StepStop(d);
    juce::var last;
    std::string failure;
    if (!device.process->Quit(kCallBoundMs, last, failure))
        Fail("d" + std::to_string(d) + " did not quit cleanly: " + failure);
    CheckThreadsLeft(d, last);
    // A host closing saves the open idea, unless the disk is full: what it
    // held unsaved then goes (the musician was told the idea could not be
    // saved when it was kept open).
    const char* full = device.disk->Full() ? "the host closed with the disk full" : nullptr;
    if (full != nullptr)
        ExcuseUnsavedTakes(d, full);
    for (auto& take : m_takes)
        if (take.device == d)
            take.saved = true;
    if (!RestartDevice(d))
        return;
    Log("d" + std::to_string(d) + " quit and started again (life " + std::to_string(device.process->Life()) + ")");
    if (full != nullptr)
        ExcuseUnsavedTokens(d, full);
}

// The device's clock runs ahead or behind the others' and the service's (by
// two minutes to three days) from its next start on, while they sync with
// it; the next time it is set right. It quits as a host closes and starts
// again with its clock so (a kill starts it again with the same).
void SoakRun::StepClockSkew(int d)
{
    auto& process = *m_devices[size_t(d)].process;
    long long offset = 0;
    if (process.ClockOffset() == 0)
        offset = (Chance(0.5) ? 1 : -1) * (120 + (long long) Draw(3 * 86400 - 120 + 1));
    process.SetClockOffset(offset);
    Log("d" + std::to_string(d) + (offset == 0 ? " clock set right" : " clock " + std::to_string(offset) + " s "
        + (offset > 0 ? "ahead" : "behind")));
    StepCleanRestart(d);
}

juce::var IdeaOf(const juce::var& dump, const std::string& uuid);

void SoakRun::CloseOpenIdea(int d, const std::set<std::string>& avoid)
{
    auto& device = m_devices[size_t(d)];
    if (device.open.empty())
        return;
    std::vector<std::string> others;
    for (const auto& i : Tiles(d))
        if (avoid.count(i) == 0)
            others.push_back(i);
    if (others.empty())
        return StepNew(d);
    const auto idea = others[Draw(others.size())];
    const auto a = Call(d, "tap " + idea);
    Log("d" + std::to_string(d) + " tap on the tile of " + idea + " -> "
        + (Str(a["open"]).empty() ? "nothing open" : "open " + Str(a["open"]))
        + (Str(a["why"]).empty() ? "" : " (" + Str(a["why"]) + ")"));
}

// Another device deletes two ideas this device holds: one with an edit here
// the service turned away (the library pass keeps it as a new idea), the
// other in step. While this device's library pass copies the first, the
// musician opens the second, edits it, saves and closes it: that edit came
// after the delete was asked, which did not see it, and is kept as a new
// idea too.
void SoakRun::StepTidyUpMeetsASave(int d)
{
    auto& device = m_devices[size_t(d)];
    const int y = (d + 1 + int(Draw(std::uint64_t(m_count - 1)))) % m_count;
    auto& other = m_devices[size_t(y)];
    if (!m_fault.empty() || !device.loggedIn || !other.loggedIn || device.disk->Full())
        return StepPass(d);
    if (device.recording)
        StepStop(d);
    if (!device.process->WithView())
        StepView(d);
    if (!other.process->WithView())
        StepView(y);
    if (other.recording)
        StepStop(y);
    // Both in step: the other device lists every idea, this one has what
    // the other sent.
    Call(y, "pass open");
    Quiet(y);
    Call(d, PassCommand(d));
    Quiet(d);
    if (Fatal())
        return;
    // Two ideas this device holds as the service does; the musician opens
    // one it has not got yet to fetch it.
    std::set<std::string> onService;
    const auto listing = ServiceListing();
    if (auto* ideas = listing["Ideas"].getArray())
        for (const auto& i : *ideas)
            if (int(i["State"]) == 0)
                onService.insert(Str(juce::JSON::parse(i["IdeaJson"].toString())["UUID"]));
    std::vector<std::string> held, fetch;
    const auto dump = Call(d, "dump");
    if (auto* ideas = dump["ideas"].getArray())
        for (const auto& i : *ideas)
            if (onService.count(Str(i["uuid"])) != 0 && !bool(i["pending"]) && !bool(i["device"]["modified"]))
                (bool(i["local"]) ? held : fetch).push_back(Str(i["uuid"]));
    while (held.size() < 2 && !fetch.empty())
    {
        const auto idea = fetch[Draw(fetch.size())];
        fetch.erase(std::find(fetch.begin(), fetch.end(), idea));
        for (int tries = 0; tries < 3 && device.open != idea && !Fatal(); ++tries)
        {
            Quiet(d);
            Open(d, idea);
            Quiet(d);
        }
        if (Fatal())
            return;
        const auto again = IdeaOf(Call(d, "dump"), idea);
        if (bool(again["local"]) && !bool(again["pending"]) && !bool(again["device"]["modified"]))
            held.push_back(idea);
    }
    if (held.size() < 2 || Fatal())
        return StepNew(d);
    const auto one = held[Draw(held.size())];
    held.erase(std::find(held.begin(), held.end(), one));
    const auto two = held[Draw(held.size())];
    // The pass meets the ideas in the order of their uuids: the one kept as
    // a copy comes first.
    const auto keep = std::min(one, two);
    const auto lost = std::max(one, two);
    Log("-- d" + std::to_string(y) + " deletes " + keep + " (d" + std::to_string(d) + " holds an edit of it the service "
        "turned away) and " + lost + "; d" + std::to_string(d) + " edits " + lost + " while its library pass keeps "
        + keep);
    // The edit of Keep the service turns away (the posts of ideas name no
    // session in their address: every device's are turned away meanwhile).
    m_service->AddFault("/api/Tidemark/Idea", "status", 503, "POST");
    Log("service: posts of ideas turned away (503)");
    if (device.open != keep)
        Open(d, keep);
    if (!Fatal() && device.open == keep)
        StepEdit(d);
    if (!Fatal() && !device.open.empty())
        CloseOpenIdea(d, {keep, lost});
    // A tap on a tile this device has no record of leaves the idea open: a
    // new idea closes it.
    if (!Fatal() && (device.open == keep || device.open == lost))
        StepNew(d);
    if (Fatal())
        return;
    // The copy of an idea still open here (its save failed) holds the idea's
    // gate, which the musician's open below would wait for while the copy is
    // held: then the copy is not held.
    const bool closed = device.open != keep && device.open != lost;
    // The other device deletes both.
    DeleteOn(y, keep);
    DeleteOn(y, lost);
    Quiet(y);
    if (Fatal())
        return;
    if (!closed)
        return StepPass(d);
    // This device's library pass; the copy of Keep is held.
    Call(d, "holdcopy arm");
    Call(d, "pass open");
    const auto wait = Call(d, "holdcopy wait " + std::to_string(kQuietBoundMs));
    m_service->ClearFaults();
    Log("service: posts of ideas taken again");
    const bool holding = bool(wait["held"]);
    Log("d" + std::to_string(d) + " library pass (editor opens) -> "
        + (holding ? "it copies an idea the service no longer holds (held there)" : "it copied nothing"));
    if (holding && !Fatal())
    {
        Open(d, lost);
        if (!Fatal() && device.open == lost)
        {
            StepEdit(d);
            if (!Fatal())
                CloseOpenIdea(d, {keep, lost});
        }
    }
    Call(d, "holdcopy release");
    Log("d" + std::to_string(d) + " the copy goes on");
    Quiet(d);
}

// A device deletes an idea it knows only as it was before another device
// recorded a take in it and sent it: the delete names the revision the
// device saw, whether it goes at once or with a later pass, so the service
// keeps the idea, take and all, through the passes of both devices after
// it. The recording device has closed the idea by then, so that a pass of
// its own would take its copy away with the service's.
void SoakRun::StepDeleteMeetsANewerTake(int d)
{
    const int x = (d + 1) % m_count;
    auto& recorder = m_devices[size_t(x)];
    auto& deleter = m_devices[size_t(d)];
    if (!recorder.loggedIn || !deleter.loggedIn)
        return StepDelete(d);
    for (const int y : {x, d})
    {
        if (m_devices[size_t(y)].recording)
            StepStop(y);
        if (!m_devices[size_t(y)].process->WithView())
            StepView(y);
    }
    // A pass runs on its own: each is over before the next step.
    auto pass = [this](int y) {
        const auto a = Call(y, "pass resync");
        Log("d" + std::to_string(y) + " library pass (re-sync button) -> " + Str(a["result"]));
        Quiet(y);
    };
    StepNew(x);
    const std::string idea = recorder.open;
    if (idea.empty() || Fatal())
        return;
    StepEdit(x);
    pass(x);
    pass(d);
    Log("-- d" + std::to_string(x) + " records in " + idea + " and sends it; d" + std::to_string(d)
        + " deletes it as it saw it before");
    StepRec(x, 0);
    if (recorder.recording)
        Call(x, "waitblocks " + std::to_string(recorder.recB1 + (long long) (0.5 * kRate) / kBlock));
    StepStop(x);
    pass(x);
    StepNew(x);
    if (Fatal())
        return;
    // Sent at once, or turned away at its first try and sent by the
    // device's next pass, which looks the idea up first.
    const bool later = Chance(0.5) && m_fault.empty();
    const auto key = later ? Str(Call(d, "dump")["key"]) : std::string();
    if (!key.empty())
        m_service->AddFault("/api/Tidemark/Idea", "status", 503, "DELETE", -1, key);
    DeleteOn(d, idea, "");
    if (!key.empty())
    {
        m_service->ClearFaults();
        Log("service: d" + std::to_string(d) + "'s deletes taken again");
    }
    // What the service kept outlives the passes after it: the deleting
    // device's (which never sends again a delete it kept), then the
    // recording device's.
    pass(d);
    pass(d);
    pass(x);
}

// "Delete From Device" of the idea open here while it holds a take the
// service never got (its files turned away): only a warning that not all of
// it is in the cloud lets the take go.
std::string SoakRun::NewIdeaForOpening(int d, void (SoakRun::*instead)(int))
{
    auto& device = m_devices[size_t(d)];
    if (!m_fault.empty() || !device.loggedIn || device.disk->Full())
    {
        (this->*instead)(d);
        return {};
    }
    if (device.recording)
        StepStop(d);
    if (!device.process->WithView())
        StepView(d);
    StepNew(d);
    return Fatal() ? std::string() : device.open;
}

void SoakRun::StepDeleteFromDeviceUnsent(int d)
{
    auto& device = m_devices[size_t(d)];
    const std::string idea = NewIdeaForOpening(d, &SoakRun::StepDelete);
    if (idea.empty())
        return;
    StepEdit(d);
    Call(d, "pass resync");
    Quiet(d);
    Log("-- d" + std::to_string(d) + " records in " + idea
        + " while the service turns its files away, then deletes it from the device");
    m_service->AddFault("/api/Tidemark/File", "status", 503, "POST", -1);
    StepRec(d, 0);
    if (device.recording)
        Call(d, "waitblocks " + std::to_string(device.recB1 + (long long) (0.5 * kRate) / kBlock));
    StepStop(d);
    Call(d, "pass resync");
    Quiet(d);
    if (!Fatal())
        DeleteOn(d, idea, "device");
    m_service->ClearFaults();
    Log("service: files taken again");
}

// An edit of a new idea whose post the service stores while its answer is
// lost, saved again while the service is out of reach (a save that reaches
// it asks whether the idea changed there first), then "delete all" asked
// meanwhile and sent once the service is back: the device's own half-stored
// post goes with it, never kept as another device's.
void SoakRun::StepDeleteAllAfterOwnLostPost(int d)
{
    const std::string idea = NewIdeaForOpening(d, &SoakRun::StepDeleteAll);
    if (idea.empty())
        return;
    // The new idea's own post is on its way: it goes whole first.
    Quiet(d);
    Log("-- d" + std::to_string(d) + " posts an edit of " + idea + " and loses the answer, saves it again while the "
        "service is out of reach, and asks for \"delete all\" meanwhile");
    const std::string post = "POST /api/Tidemark/Idea";
    m_service->AddFault("/api/Tidemark/Idea", "lost", 0, "POST", 1);
    StepEdit(d);
    Quiet(d);
    if (LostAnswerArmed(post).value_or(true) && !Fatal())
    {
        Call(d, "pass open");
        Quiet(d);
    }
    if (Fatal() || LostAnswerArmed(post).value_or(true))
    {
        m_service->ClearFaults();
        return Log("service: no post of " + idea + " met the lost answer");
    }
    Log("service: the lost answer fired on a " + post);
    if (!StartFault("down", 1000))
        return;
    StepEdit(d);
    StepDeleteAll(d);
    m_faultSteps = 0;
    TickFaults();
    Call(d, PassCommand(d));
    Quiet(d);
}

// A library pass whose file of one idea the service turns away (busy, or a
// failure) while the files of another are still on their way (a slow
// link), and meanwhile a pass of a third idea runs to its end: the library
// pass is still incomplete, and a pass since its last sync time brings the
// idea it left.
void SoakRun::StepTurnedAwayMeetsAPass(int d)
{
    auto& device = m_devices[size_t(d)];
    const int y = (d + 1 + int(Draw(std::uint64_t(m_count - 1)))) % m_count;
    auto& other = m_devices[size_t(y)];
    if (!m_fault.empty() || !device.loggedIn || !other.loggedIn || device.disk->Full())
        return StepPass(d);
    if (device.recording)
        StepStop(d);
    if (!other.process->WithView())
        StepView(y);
    Call(d, PassCommand(d));
    Quiet(d);
    if (Fatal())
        return;
    // Two ideas this device holds (not open here) that the other changes;
    // the musician opens one it has not got yet to fetch it.
    std::vector<std::string> held, fetch;
    const auto dump = Call(d, "dump");
    if (auto* ideas = dump["ideas"].getArray())
        for (const auto& i : *ideas)
            if (Str(i["uuid"]) != device.open && int(i["cloud"]["revision"]) > 0 && !bool(i["pending"])
                && !bool(i["device"]["modified"]))
                (bool(i["local"]) ? held : fetch).push_back(Str(i["uuid"]));
    if (held.size() < 2 && !fetch.empty())
    {
        const auto open = device.open;
        while (held.size() < 2 && !fetch.empty() && !Fatal())
        {
            const auto idea = fetch[Draw(fetch.size())];
            fetch.erase(std::find(fetch.begin(), fetch.end(), idea));
            for (int tries = 0; tries < 3 && device.open != idea && !Fatal(); ++tries)
            {
                Quiet(d);
                Open(d, idea);
                Quiet(d);
            }
            // Fetched whole (its pending mark, left by opening it, goes
            // with a later pass).
            const auto again = IdeaOf(Call(d, "dump"), idea);
            if (bool(again["local"]) && !bool(again["device"]["modified"]))
                held.push_back(idea);
        }
        // Back to the idea it had open (or none): those fetched are closed.
        if (!open.empty() && !Fatal())
            Open(d, open);
        else if (!Fatal())
            CloseOpenIdea(d, std::set<std::string>(held.begin(), held.end()));
        Quiet(d);
    }
    held.erase(std::remove(held.begin(), held.end(), device.open), held.end());
    if (held.size() < 2 || Fatal())
        return StepDuringPass(d);
    const auto left = held[Draw(held.size())];
    held.erase(std::find(held.begin(), held.end(), left));
    const auto slow = held[Draw(held.size())];
    Log("-- d" + std::to_string(y) + " changes " + left + " and " + slow + "; d" + std::to_string(d)
        + "'s library pass is turned away on the first and slow on the second while a pass of another idea runs");
    // This device's look for changes fails meanwhile (its idle timer's
    // passes would fetch them before the link slows down).
    m_service->AddFault("/api/Tidemark/IdeaId", "status", 503, "GET", -1, Str(dump["key"]));
    if (other.recording)
        StepStop(y);
    Call(y, "pass open");
    Quiet(y);
    for (const auto& idea : {left, slow})
    {
        // One the other has not got opens once no pass of its library runs.
        for (int tries = 0; tries < 3 && other.open != idea && !Fatal(); ++tries)
        {
            Quiet(y);
            Open(y, idea);
            Quiet(y);
        }
        if (!Fatal() && other.open == idea)
            StepEdit(y);
    }
    Call(y, PassCommand(y));
    Quiet(y);
    if (Fatal())
        return;
    // The service's paths of the two documents.
    std::map<std::string, std::string> paths;
    const auto listing = ServiceListing();
    if (auto* ideas = listing["Ideas"].getArray())
        for (const auto& i : *ideas)
        {
            const auto uuid = Str(juce::JSON::parse(i["IdeaJson"].toString())["UUID"]);
            if (auto* files = i["Files"].getArray())
                for (const auto& f : *files)
                    if (Str(f["Name"]) == uuid + ".td")
                    {
                        const auto url = Str(f["DownloadUrl"]);
                        const auto at = url.find("/api/");
                        if (at != std::string::npos)
                            paths[uuid] = url.substr(at, url.find('?') == std::string::npos ? std::string::npos
                                                                                             : url.find('?') - at);
                    }
        }
    if (paths.count(left) == 0 || paths.count(slow) == 0)
    {
        m_service->ClearFaults();
        Log("(the service lists no document of one of them)");
        return;
    }
    const int status = Chance(0.5) ? 503 : 500;
    const long long delay = 6000 + (long long) Draw(3000);
    m_service->AddFault(paths[left], "status", status, "GET", 1);
    m_service->AddFault(paths[slow], "delay", delay, "GET", 2);
    Log("service: the document of " + left + " turned away once (" + std::to_string(status) + "), that of " + slow
        + " slow (" + std::to_string(delay) + " ms)");
    Call(d, "pass open");
    Call(d, "stagesdone " + std::to_string(kQuietBoundMs));
    const auto ended = Call(d, "ideaquiet " + left + " " + std::to_string(kQuietBoundMs));
    Log("d" + std::to_string(d) + " library pass (editor opens): stages done, " + left + " left, "
        + Str(ended["downloads"]) + " downloads still on their way");
    // A pass of another idea (the musician's), to its end.
    std::vector<std::string> rest;
    for (const auto& i : m_ideas)
        if (i != left && i != slow)
            rest.push_back(i);
    // The open idea (the idea's own sync), or another the musician picks.
    std::string third = device.open;
    if (!rest.empty() && (third.empty() || Chance(0.5)))
        third = rest[Draw(rest.size())];
    if (!third.empty() && !Fatal())
    {
        const auto a = Call(d, "sync " + third);
        const auto done = Call(d, "ideaquiet " + third + " " + std::to_string(kQuietBoundMs));
        Log("d" + std::to_string(d) + " single-idea pass " + third + " -> " + Str(a["result"]) + ", ended with "
            + Str(done["downloads"]) + " downloads of the library pass still on their way");
    }
    if (Fatal())
        return;
    Quiet(d);
    m_service->ClearFaults();
    // A pass since the last sync time brings what the library pass left.
    const auto before = ServiceListing();
    Call(d, "pass open");
    Quiet(d);
    const auto after = Call(d, "dump");
    int revision = 0;
    if (auto* ideas = before["Ideas"].getArray())
        for (const auto& i : *ideas)
        {
            const auto json = juce::JSON::parse(i["IdeaJson"].toString());
            if (Str(json["UUID"]) == left && int(i["State"]) == 0)
                revision = int(json["Revision"]);
        }
    const auto mine = IdeaOf(after, left);
    if (revision > 0 && bool(mine["local"]) && Str(after["open"]) != left && !bool(mine["pending"])
        && !bool(mine["device"]["modified"]) && int(mine["device"]["revision"]) < revision)
        Fail("d" + std::to_string(d) + " stands at revision " + Str(mine["device"]["revision"]) + " of idea " + left
             + " after a pass since its last sync time, though the service held revision " + std::to_string(revision)
             + " before that pass began: its library pass, whose file of that idea was turned away, stored a last "
               "sync time past it");
}

// A conflict copy meets a save by another instance: this device holds an
// edit of an idea the service turned away, another device sends a newer
// version, and the host's second instance of the plug-in here has the idea
// open. While this device's pass copies the idea (its download stage, or,
// the listing calling the newer version complete but not downloadable, its
// upload stage), held where its files are copied, the second instance
// saves an edit and closes the idea. Every revision is followed by the
// quiet points' checks as any other.
void SoakRun::StepConflictCopyMeetsASave(int d)
{
    auto& device = m_devices[size_t(d)];
    const int y = (d + 1 + int(Draw(std::uint64_t(m_count - 1)))) % m_count;
    auto& other = m_devices[size_t(y)];
    if (!m_fault.empty() || !device.loggedIn || !other.loggedIn || device.disk->Full())
        return StepPass(d);
    for (const int x : {d, y})
    {
        if (m_devices[size_t(x)].recording)
            StepStop(x);
        if (!m_devices[size_t(x)].process->WithView())
            StepView(x);
    }
    const bool uploadStage = Chance(0.5);
    // An idea of this device, sent, that the other device holds open.
    StepNew(d);
    const auto idea = device.open;
    if (Fatal() || idea.empty())
        return;
    StepEdit(d);
    Call(d, "pass resync");
    Quiet(d);
    Call(y, "pass open");
    Quiet(y);
    if (Fatal())
        return;
    for (int tries = 0; tries < 3 && other.open != idea && !Fatal(); ++tries)
    {
        Open(y, idea);
        Quiet(y);
        Call(y, "dump");
    }
    if (Fatal() || other.open != idea)
        return Log("d" + std::to_string(y) + " could not open " + idea + " (open: \"" + other.open + "\")");
    const auto key = Str(Call(d, "dump")["key"]);
    if (key.empty())
        return;
    Log(std::string("-- a conflict copy on d") + std::to_string(d) + " of " + idea + " meets a save by its second "
        "instance (" + (uploadStage ? "upload" : "download") + " stage)");
    // This device learns nothing of the service's changes meanwhile: its
    // look for changes and its fetches of an idea's listing fail (the
    // requests that name its session), so that neither its idle passes nor
    // the syncs its saves start meet the conflict first, nor send its edit.
    m_service->AddFault("/api/Tidemark/IdeaId", "status", 503, "GET", -1, key);
    m_service->AddFault("/api/Tidemark/Idea", "status", 503, "GET", -1, key);
    // The other device sends a newer version; this one then edits the idea
    // as it last had it, and its first instance closes it.
    StepEdit(y);
    Call(y, "pass resync");
    Quiet(y);
    StepEdit(d);
    StepNew(d);
    Quiet(d);
    if (Fatal())
        return;
    const auto loaded = Call(d, "@1 load");
    if (!bool(loaded["ok"]))
    {
        m_service->ClearFaults();
        return Log("d" + std::to_string(d) + "@1 did not load: " + Json(loaded));
    }
    // The second instance has the idea open as the pass begins (the copy
    // then waits for it), or opens it while the copy is held.
    const bool openFirst = Chance(0.5);
    juce::var opened;
    const auto openOnSecond = [&] {
        opened = Call(d, "@1 open " + idea);
        Log("d" + std::to_string(d) + "@1 open " + idea + " -> " + (bool(opened["ok"]) ? "open" : Str(opened["why"])));
    };
    if (openFirst)
        openOnSecond();
    // Its pass of the idea may fetch its listing now (its look for changes
    // still fails).
    m_service->ClearFaults();
    m_service->AddFault("/api/Tidemark/IdeaId", "status", 503, "GET", -1, key);
    if (uploadStage)
    {
        // The listing of the idea this device gets next calls the newer
        // version complete but not downloadable.
        auto listing = juce::JSON::parse(juce::String(
            m_service->Request("GET", "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + idea)));
        if (auto* ideas = listing["Ideas"].getArray(); ideas != nullptr && ideas->size() == 1)
        {
            if (auto* o = ideas->getReference(0).getDynamicObject())
                o->setProperty("State", 6);
            m_service->AddFault("/api/Tidemark/Idea", "body", 0, "GET", 1, key,
                                juce::JSON::toString(listing, true).toStdString());
        }
    }
    Call(d, "holdcopy arm");
    const auto synced = Call(d, "sync " + idea);
    const auto wait = Call(d, "holdcopy wait " + std::to_string(kQuietBoundMs));
    const bool held = bool(wait["held"]);
    ++m_counts[held ? (uploadStage ? "conflict copies held while another instance saved (upload stage)"
                                   : "conflict copies held while another instance saved (download stage)")
                    : "conflict passes that made no copy"];
    Log("d" + std::to_string(d) + " single-idea pass " + idea + " -> " + Str(synced["result"])
        + (held ? ", its conflict copy held where its files are copied" : ", no copy made"));
    if (!openFirst && !Fatal())
        openOnSecond();
    if (bool(opened["ok"]) && !Fatal())
    {
        EditOnSecond(d, idea);
        // And closes it (a new idea of its own).
        const auto made = Call(d, "@1 new");
        if (!Str(made["open"]).empty())
            m_ideas.insert(Str(made["open"]));
    }
    Call(d, "holdcopy release");
    Quiet(d);
    m_service->ClearFaults();
    Log("service: d" + std::to_string(d) + "'s requests taken again");
    Call(d, "@1 pass resync");
    Call(d, "@1 quiet " + std::to_string(kQuietBoundMs), kQuietBoundMs + 60000);
    Call(d, "@1 unload");
    Log("d" + std::to_string(d) + "@1 unloaded by the host");
    Call(d, PassCommand(d));
    Quiet(d);
}

std::vector<std::string> SoakRun::Tiles(int d, bool cloudOnly)
{
    std::vector<std::string> tiles;
    const auto a = Call(d, "records");
    if (auto* records = a["records"].getArray())
        for (const auto& r : *records)
        {
            const auto uuid = Str(r["uuid"]);
            m_ideas.insert(uuid);
            if (uuid != m_devices[size_t(d)].open && !(cloudOnly && bool(r["local"])))
                tiles.push_back(uuid);
        }
    return tiles;
}

// The musician signs out and deletes an idea, or every idea, on this device
// (nothing is sent: the device's own copies go).
void SoakRun::StepSignedOutDelete(int d)
{
    auto& device = m_devices[size_t(d)];
    if (device.loggedIn)
        StepSignOutIn(d);
    if (Fatal() || device.loggedIn)
        return;
    if (!device.process->WithView())
        StepView(d);
    if (Chance(0.3))
        return StepDeleteAll(d);
    auto tiles = Tiles(d);
    if (!device.open.empty())
        tiles.push_back(device.open);
    if (tiles.empty())
        return StepNew(d);
    DeleteOn(d, tiles[Draw(tiles.size())]);
}

// A take of a minute or more (the writer may fall behind meanwhile), during
// which the host saves its project and the idea is synced.
void SoakRun::StepLongTake(int d)
{
    auto& device = m_devices[size_t(d)];
    // Only long runs take a minute per such step (CI's slice stays short).
    if (m_steps < 100)
        return StepRec(d);
    if (device.recording)
        StepStop(d);
    StepRec(d);
    if (Fatal() || !device.recording)
        return;
    ++m_counts["takes of a minute or more"];
    const long long seconds = 60 + (long long) Draw(30);
    Log("d" + std::to_string(d) + " the take runs for " + std::to_string(seconds) + " s");
    Call(d, "waitblocks " + std::to_string(device.recB1 + seconds * (long long) kRate / kBlock / 2));
    StepAutosave(d);
    if (Chance(0.5) && !device.open.empty())
        StepSync(d);
    Call(d, "waitblocks " + std::to_string(device.recB1 + seconds * (long long) kRate / kBlock));
    StepStop(d);
}

// The machine's clock is set while the device runs: its wall clock jumps
// (ahead or back by two minutes to three days, or right again), now and
// then while a pass runs. It keeps that clock when started again.
void SoakRun::StepClockJump(int d)
{
    auto& process = *m_devices[size_t(d)].process;
    long long offset = 0;
    if (process.ClockOffset() == 0)
        offset = (Chance(0.5) ? 1 : -1) * (120 + (long long) Draw(3 * 86400 - 120 + 1));
    const bool duringPass = Chance(0.5);
    if (duringPass)
        Call(d, "pass open");
    Call(d, "clockjump " + std::to_string(offset));
    process.SetClockOffset(offset);
    ++m_counts["clock jumps while running"];
    Log("d" + std::to_string(d) + " clock jumps while it runs" + (duringPass ? " (a pass running)" : "") + ": "
        + (offset == 0 ? "set right" : std::to_string(offset) + " s " + (offset > 0 ? "ahead" : "behind")));
    if (duringPass)
        Quiet(d);
}

// The host asks for the plug-in's state while it runs (its project's
// autosave), now and then during a take.
void SoakRun::StepAutosave(int d)
{
    auto& device = m_devices[size_t(d)];
    const bool started = !device.recording && !device.open.empty() && Chance(0.4);
    if (started)
        StepRec(d);
    const auto a = Call(d, "state");
    ++m_counts["host state asked while running"];
    Log("d" + std::to_string(d) + " the host asks for its state" + (device.recording ? " during a take" : "") + " -> "
        + Str(a["stateBytes"]) + " bytes");
    if (!bool(a["ok"]))
        Fail("d" + std::to_string(d) + " gave the host no state: " + Json(a));
    if (started && device.recording)
    {
        Call(d, "waitblocks " + std::to_string(device.recB1 + 20));
        StepStop(d);
    }
}

// The service starts again on a data folder of the older kind: it has lost
// the record of which ideas were deleted.
void SoakRun::StepServiceForgetsDeletes(int d)
{
    if (!m_fault.empty())
        return StepPass(d);
    const auto forgot = m_service->Request("DELETE", "/control/deleted-ideas");
    LookForLostAnswer(true);
    m_service->Kill();
    if (!m_service->Start())
        return FailFatal("the service did not start again on its data: " + m_service->Errors());
    ++m_counts["service restarted on older data"];
    Log("service restarted on a data folder of the older kind (its record of deleted ideas gone: " + forgot + ")");
    StepPass(d);
}

void SoakRun::RandomStep()
{
    struct Entry
    {
        int weight;
        std::function<void(int)> run;
    };
    const std::vector<Entry> table = {
        {5, [this](int d) { StepNew(d); }},
        {14, [this](int d) { StepEdit(d); }},
        {6, [this](int d) { StepRec(d); }},
        {5, [this](int d) { StepStop(d); }},
        {3, [this](int d) { StepDelete(d); }},
        {1, [this](int d) { StepDeleteAll(d); }},
        {5, [this](int d) { StepOpen(d, true); }},
        {3, [this](int d) { StepOpen(d, false); }},
        {9, [this](int d) { StepPass(d); }},
        {4, [this](int d) { StepSync(d); }},
        {2, [this](int d) { StepIdle(d); }},
        {3, [this](int) { StepDownloadDuringTake(); }},
        {1, [this](int d) { StepSignOutIn(d); }},
        {2, [this](int d) { StepView(d); }},
        {2, [this](int) { StepServiceFault(); }},
        {1, [this](int d) { StepKillDevice(d); }},
        {1, [this](int d) { StepDiskFull(d); }},
        {4, [this](int d) { StepOfflineDeleteAll(d); }},
        {2, [this](int d) { StepSummariesLost(d); }},
        {4, [this](int d) { StepDeafDelete(d); }},
        {8, [this](int d) { StepTap(d); }},
        {12, [this](int d) { StepDuringPass(d); }},
        {1, [this](int d) { StepOneDeviceFault(d); }},
        {1, [this](int) { StepOneEndpointFault(); }},
        {2, [this](int d) { StepLostAnswer(d); }},
        {2, [this](int d) { StepTwoInstances(d); }},
        {1, [this](int d) { StepReload(d); }},
        {4, [this](int d) { StepPunchIn(d); }},
        {1, [this](int d) { StepCleanRestart(d); }},
        {2, [this](int d) { StepClockSkew(d); }},
        {3, [this](int d) { StepTidyUpMeetsASave(d); }},
        {2, [this](int d) { StepTurnedAwayMeetsAPass(d); }},
        {2, [this](int d) { StepDeleteMeetsANewerTake(d); }},
        {2, [this](int d) { StepSignedOutDelete(d); }},
        {1, [this](int d) { StepLongTake(d); }},
        {1, [this](int d) { StepClockJump(d); }},
        {2, [this](int d) { StepAutosave(d); }},
        {1, [this](int d) { StepServiceForgetsDeletes(d); }},
        {2, [this](int d) { StepConflictCopyMeetsASave(d); }},
    };
    int total = 0;
    for (const auto& e : table)
        total += e.weight;
    int pick = int(Draw(std::uint64_t(total)));
    const int d = int(Draw(std::uint64_t(m_count)));
    // A device signed out signs in again before it does anything else
    // half of the time.
    if (!m_devices[size_t(d)].loggedIn && Chance(0.5))
        return StepSignOutIn(d);
    for (const auto& e : table)
    {
        if (pick < e.weight)
            return e.run(d);
        pick -= e.weight;
    }
}

// Each run opens with the paths where work was lost before, whatever its
// random steps draw later: a second instance on the idea another device
// changes, a download while a take runs, the tidy-up meeting a save, a tile
// tapped with a change the full disk keeps from being saved, a library pass
// one file of which is turned away, lost summaries, deletes that wait
// (offline, or refused by the service), a delete of an idea another device
// has since recorded in, "Delete From Device" of a take the service never
// got, "delete all" after the device's own post lost its answer, and a
// conflict copy meeting a save of the second instance. Each step still
// draws its devices and its details from the step's own generator.
bool SoakRun::OpeningStep(int index)
{
    const std::vector<std::function<void(int)>> opening = {
        [this](int d) { StepTwoInstances(d); },
        [this](int) { StepDownloadDuringTake(); },
        [this](int d) { StepTidyUpMeetsASave(d); },
        [this](int d) { StepTap(d, true); },
        [this](int d) { StepTurnedAwayMeetsAPass(d); },
        [this](int d) { StepSummariesLost(d); },
        [this](int d) { StepOfflineDeleteAll(d); },
        [this](int d) { StepDeafDelete(d); },
        [this](int d) { StepTap(d, true); },
        [this](int d) { StepTidyUpMeetsASave(d); },
        [this](int d) { StepDeleteMeetsANewerTake(d); },
        [this](int d) { StepDeleteFromDeviceUnsent(d); },
        [this](int d) { StepDeleteAllAfterOwnLostPost(d); },
        [this](int d) { StepConflictCopyMeetsASave(d); },
    };
    if (index < 0 || index >= int(opening.size()))
        return false;
    const int d = int(Draw(std::uint64_t(m_count)));
    if (!m_devices[size_t(d)].loggedIn)
        StepSignOutIn(d);
    opening[size_t(index)](d);
    return true;
}

// ---- Quiet points ----------------------------------------------------------------------

void SoakRun::ClearFaults()
{
    if (!m_fault.empty())
    {
        m_faultSteps = 0;
        TickFaults();
    }
    // A lost answer not yet met, a slow link.
    LookForLostAnswer(true);
    if (m_service->IsRunning())
        m_service->ClearFaults();
    for (int d = 0; d < m_count; ++d)
    {
        auto& device = m_devices[size_t(d)];
        if (device.disk->Full())
        {
            device.diskFullSteps = 0;
            device.disk->Free();
        }
    }
}

juce::var SoakRun::ServiceListing()
{
    // The listing the invariants are checked against: asked again while the
    // service does not answer it (its workers may all be held by requests a
    // fault stalls), and a listing never answered is told as such rather
    // than read as a service without ideas.
    std::string text;
    for (int attempt = 1; attempt <= 5; ++attempt)
    {
        text = m_service->Request("GET", "/api/Tidemark/Ideas?sessionKey=" + m_key);
        const auto listing = juce::JSON::parse(juce::String(text));
        if (listing.isObject() && listing.hasProperty("Result") && int(listing["Result"]) == 0)
        {
            if (attempt > 1)
                Log("note: the service answered its listing at the " + std::to_string(attempt) + "th ask");
            return listing;
        }
    }
    Fail("the service did not answer its listing: " + text.substr(0, 200));
    return {};
}

// A device's entry of the idea in its dump.
juce::var IdeaOf(const juce::var& dump, const std::string& uuid)
{
    if (auto* ideas = dump["ideas"].getArray())
        for (const auto& i : *ideas)
            if (Str(i["uuid"]) == uuid)
                return i;
    return {};
}

// The part of a dump that passes must bring alike: per idea whether it is on
// the device, its bytes, its revisions and marks.
std::string Fingerprint(const juce::var& dump)
{
    std::ostringstream out;
    if (auto* ideas = dump["ideas"].getArray())
        for (const auto& i : *ideas)
        {
            out << Str(i["uuid"]) << " local=" << bool(i["local"]) << " md5=" << Str(i["md5"]);
            if (auto* files = i["files"].getArray())
                for (const auto& f : *files)
                    if (Str(f["name"]).rfind(Str(i["uuid"]) + ".", 0) != 0)
                        out << " " << Str(f["name"]) << "=" << Str(f["md5"]);
            out << " dev=" << Str(i["device"]["revision"]) << "/" << bool(i["device"]["modified"])
                << " cloud=" << Str(i["cloud"]["revision"]) << " pending=" << bool(i["pending"]) << "\n";
        }
    if (auto* records = dump["records"].getArray())
        for (const auto& r : *records)
            out << "record " << Str(r["uuid"]) << " " << bool(r["local"]) << "\n";
    return out.str();
}

bool SoakRun::Settle(std::vector<juce::var>& dumps)
{
    std::vector<std::string> previous, before;
    for (int round = 0; round < kSettleRounds && !Fatal(); ++round)
    {
        for (int d = 0; d < m_count && !Fatal(); ++d)
        {
            // The idle timer fires within any bounded wait of a host: it
            // saves the open idea when changed (the only save without a
            // window) and renders its preview, which its upload needs.
            Call(d, "idle");
            Call(d, PassCommand(d));
            Quiet(d);
        }
        std::vector<std::string> prints;
        dumps.clear();
        for (int d = 0; d < m_count && !Fatal(); ++d)
        {
            const auto dump = Call(d, "dump");
            dumps.push_back(dump);
            prints.push_back(Fingerprint(dump));
        }
        if (Fatal())
            return false;
        // A delete still on its way (one the service did not answer, tried
        // again by the next pass) may yet change what the devices show.
        bool deletesOnTheirWay = false;
        for (const auto& dump : dumps)
            deletesOnTheirWay = deletesOnTheirWay || (bool(dump["loggedIn"]) && int(dump["deletes"]) > 0);
        // An open idea with changes not saved yet: the idle pass that would
        // save them gives way to a sync of the idea still running (the idle
        // timer's own sync, or a pass), and saves them at a later tick.
        bool unsaved = false;
        for (const auto& dump : dumps)
            unsaved = unsaved || bool(dump["changed"]);
        if (round > 0 && prints == previous && !deletesOnTheirWay && !unsaved)
        {
            Log("settled after " + std::to_string(round + 1) + " rounds of passes");
            return true;
        }
        before = previous;
        previous = prints;
    }
    // What the last round still changed, device by device.
    std::string text;
    for (size_t d = 0; d < previous.size() && d < before.size(); ++d)
    {
        std::set<std::string> was, now;
        for (const auto& line : juce::StringArray::fromLines(juce::String(before[d])))
            was.insert(line.toStdString());
        for (const auto& line : juce::StringArray::fromLines(juce::String(previous[d])))
            now.insert(line.toStdString());
        text += "--- device " + std::to_string(d) + "\n";
        for (const auto& line : was)
            if (now.count(line) == 0)
                text += "  was: " + line + "\n";
        for (const auto& line : now)
            if (was.count(line) == 0)
                text += "  now: " + line + "\n";
    }
    for (size_t d = 0; d < dumps.size(); ++d)
        if (bool(dumps[d]["changed"]))
            text += "--- device " + std::to_string(d) + " still holds changes of its open idea that no idle pass saved\n";
    Fail("sync never settled: " + std::to_string(kSettleRounds) + " rounds of passes on every device still changed "
         "something\n" + text);
    return false;
}

void SoakRun::QuietPoint(bool last)
{
    Log("== quiet point");
    m_lastQuietStep = m_step;
    for (int d = 0; d < m_count && !Fatal(); ++d)
        if (m_devices[size_t(d)].recording)
            StepStop(d);
    ClearFaults();
    for (int d = 0; d < m_count && !Fatal(); ++d)
        if (!m_devices[size_t(d)].loggedIn)
            StepSignOutIn(d);
    if (Fatal())
        return;
    CheckNotBehind(ServiceListing());
    if (Fatal())
        return;
    std::vector<juce::var> dumps;
    const bool settled = Settle(dumps);
    if (Fatal())
        return;
    const auto listing = ServiceListing();
    if (!listing.isObject())
        return;
    for (auto& d : dumps)
        if (auto* ideas = d["ideas"].getArray())
            for (const auto& i : *ideas)
                m_ideas.insert(Str(i["uuid"]));
    // Ideas deleted elsewhere that stay on a device while they are open
    // there (the service had them; it holds them no more).
    m_keptOpen.clear();
    {
        std::set<std::string> held;
        if (auto* ideas = listing["Ideas"].getArray())
            for (const auto& i : *ideas)
                held.insert(Str(juce::JSON::parse(i["IdeaJson"].toString())["UUID"]));
        for (size_t d = 0; d < dumps.size(); ++d)
        {
            const auto open = Str(dumps[d]["open"]);
            if (!open.empty() && held.count(open) == 0 && int(IdeaOf(dumps[d], open)["cloud"]["revision"]) > 0)
                m_keptOpen.insert({int(d), open});
        }
    }
    // A delete a device still holds once the passes settled (or not) with
    // every fault cleared hangs.
    std::string waiting;
    for (size_t d = 0; d < dumps.size(); ++d)
    {
        const int left = int(dumps[d]["deletes"]);
        waiting += " d" + std::to_string(d) + "=" + std::to_string(left);
        if (left > 0 && bool(dumps[d]["loggedIn"]))
            Fail("a delete hangs: d" + std::to_string(d) + " still holds " + std::to_string(left)
                 + " deletes waiting for the service after the quiet point's passes, every fault cleared");
    }
    Log("deletes waiting:" + waiting);
    CheckRevisions(dumps, listing, settled);
    CheckTakes(settled);
    if (settled)
        CheckSame(dumps, listing);
    (void) last;
}

// 1. Every saved revision is on the service or in an idea on some device,
// unless a device deleted the idea after seeing it.
void SoakRun::CheckRevisions(const std::vector<juce::var>& dumps, const juce::var& listing, bool settled)
{
    std::set<std::string> present;
    auto addNotes = [&](const juce::String& notes) {
        for (const auto& t : juce::StringArray::fromTokens(notes, " ", ""))
            present.insert(t.toStdString());
    };
    if (auto* ideas = listing["Ideas"].getArray())
        for (const auto& i : *ideas)
            addNotes(juce::JSON::parse(i["IdeaJson"].toString())["Notes"].toString());
    // What is still held only because its idea, deleted elsewhere, is open
    // on a device (it goes once it is closed) is not present for taking an
    // excuse back.
    const auto heldPresent = present;
    for (size_t d = 0; d < dumps.size(); ++d)
        if (auto* ideas = dumps[d]["ideas"].getArray())
            for (const auto& i : *ideas)
                if (bool(i["local"]))
                    addNotes(i["notes"].toString());
    auto presentForTakeBack = heldPresent;
    for (size_t d = 0; d < dumps.size(); ++d)
        if (auto* ideas = dumps[d]["ideas"].getArray())
            for (const auto& i : *ideas)
                if (bool(i["local"]) && m_keptOpen.count({int(d), Str(i["uuid"])}) == 0)
                    for (const auto& t : juce::StringArray::fromTokens(i["notes"].toString(), " ", ""))
                        presentForTakeBack.insert(t.toStdString());
    // Deletes (and kills) excused what they could remove when they ran, for
    // now: at a settled quiet point an excused revision still present
    // somewhere is taken back into the checks, and one present nowhere is
    // gone for good.
    for (auto& t : m_tokens)
        if (settled && t.excused && !t.gone && !t.reported)
        {
            if (present.count(t.token) == 0)
            {
                t.gone = true;
                continue;
            }
            if (presentForTakeBack.count(t.token) == 0)
                continue;
            t.excused = false;
            // A copy a delete that had seen it took, kept only while its
            // idea is open on a device, still goes with that delete.
            std::set<std::string> stillTaken;
            for (const auto& [device, idea] : m_keptOpen)
                if (t.takenBy.count("d" + std::to_string(device) + ":" + idea) != 0)
                    stillTaken.insert("d" + std::to_string(device) + ":" + idea);
            t.takenBy = stillTaken;
            Log("note: the revision \"" + t.token + "\" d" + std::to_string(t.device) + " saved at step "
                + std::to_string(t.step) + ", excused before, is still there: taken back into the checks");
        }
    for (auto& t : m_tokens)
        t.checked = t.checked || (!t.excused && present.count(t.token) != 0);
    for (auto& t : m_tokens)
        if (!t.reported && !t.excused && present.count(t.token) == 0 && (t.reported = true))
            Fail("lost revision: \"" + t.token + "\" saved by d" + std::to_string(t.device) + " in " + t.idea
                 + " at step " + std::to_string(t.step)
                 + " is neither on the service nor in an idea on any device, and no device that deleted that idea had seen it");
}

std::vector<std::string> SoakRun::IdeasWithJournals(int d)
{
    const auto& device = m_devices[size_t(d)];
    std::vector<std::string> ideas;
    for (const auto& folder :
         device.process->Home().getChildFile("Ideas").findChildFiles(juce::File::findDirectories, false))
    {
        const auto idea = folder.getFileName().toStdString();
        if (idea != device.open && !folder.getChildFile("Audio").findChildFiles(juce::File::findFiles, false, "*.take").isEmpty())
            ideas.push_back(idea);
    }
    std::sort(ideas.begin(), ideas.end());
    return ideas;
}

// 2. Every take's frames are in an idea: on the device that recorded it,
// on another device, or in the files the service stored. An excused take
// still found somewhere at a settled quiet point is taken back into the
// checks.
void SoakRun::CheckTakes(bool settled)
{
    for (size_t i = 0; i < m_takes.size() && !Fatal(); ++i)
        CheckTake(i, settled);
    m_serviceFiles.reset();
}

void SoakRun::CheckTake(size_t index, bool settled, bool atStop)
{
    auto& take = m_takes[index];
    if (take.reported || take.gone)
        return;
    if (take.excused)
    {
        if (!settled)
            return;
        std::string where;
        const auto a = FindTakeAnywhere(take, where);
        if (!a.isObject())
            return;
        if (!a["found"].isObject())
        {
            // Present only in an idea deleted elsewhere while it is open on
            // a device: looked for again at the next settled quiet point.
            take.gone = where != "kept open";
            return;
        }
        take.excused = false;
        take.foundIn = Str(a["found"]["idea"]);
        Log("note: the take d" + std::to_string(take.device) + " recorded from step " + std::to_string(take.step)
            + ", excused (" + take.why + "), is still " + where + ": taken back into the checks");
        take.why.clear();
        return;
    }
    auto find = [&] { return FindTake(take); };
    auto a = find();
    if (!a.isObject())
        return;
    if (!a["found"].isObject() && take.surelyHeldFrames && !m_devices[size_t(take.device)].process->WithView())
    {
        // With its editor closed the device keeps what it has to tell
        // (a take cut short, or nothing of it kept) for the next window:
        // the musician opens it to look, and is told.
        Call(take.device, "view on");
        Call(take.device, "view off");
        if (take.surelyHeldFrames)
            a = find();
        if (!a.isObject())
            return;
    }
    if (!a["found"].isObject() && take.e1 < 0 && take.surelyHeldFrames)
    {
        // A take running at a kill whose idea left its device before it
        // opened again (deleted elsewhere meanwhile) went with the new idea
        // the device kept of it, journal and all: the musician opens that,
        // and the take becomes its clip.
        for (const auto& idea : IdeasWithJournals(take.device))
        {
            Log("d" + std::to_string(take.device) + " opens " + idea
                + ", which holds a take no saved document names yet");
            Open(take.device, idea);
            a = find();
            if (!a.isObject())
                return;
            if (a["found"].isObject())
                break;
        }
    }
    std::string where = "on its device";
    if (!a["found"].isObject() && take.surelyHeldFrames && take.recordedOverAt < 0)
    {
        // Not on its device (deleted there alone, say): on another device,
        // or on the service.
        a = FindTakeAnywhere(take, where, false);
        if (!a.isObject())
            return;
        if (a["found"].isObject())
            Log("note: the take d" + std::to_string(take.device) + " recorded from step " + std::to_string(take.step)
                + " is no longer on its device but " + where);
    }
    if (a["found"].isObject())
    {
        take.foundIn = Str(a["found"]["idea"]);
        take.checked = true;
        const auto& device = m_devices[size_t(take.device)];
        // Silence where the signal was, past its first frames: only the
        // blocks the processor said it dropped are excused (they are
        // left out of the take, not silenced in it).
        // Silence the device told of (its writer fell behind) is excused
        // as far as it told.
        const long long silent = (long long) a["found"]["dropped"] - (long long) a["found"]["leading"];
        const long long dropped = (long long) a["found"]["droppedBlocks"];
        if (((silent > take.silenceTold && !take.reportedSilent) || (dropped > 0 && !take.missedTold))
            && take.logFrom != std::string::npos)
            take.silenceTold += SilenceToldOnlyToTheLog(take);
        if (dropped != take.droppedBlocks && dropped > 0)
            Log("note: the take d" + std::to_string(take.device) + " recorded from step " + std::to_string(take.step)
                + " misses " + std::to_string(dropped) + " blocks the processor dropped while it ran"
                + (take.missedTold ? " (its device told so)" : ""));
        take.droppedBlocks = dropped;
        if (((silent > take.silenceTold && !take.reportedSilent) || (dropped > 0 && !take.missedTold))
            && !device.process->WithView())
        {
            // With its editor closed the device keeps what it tells for
            // the next window: the musician opens it to look.
            Call(take.device, "view on");
            Call(take.device, "view off");
        }
        if (silent > take.silenceTold && !take.reportedSilent && (take.reportedSilent = true))
            Fail("silent frames in a take: the take d" + std::to_string(take.device) + " recorded from step "
                 + std::to_string(take.step) + " in " + take.foundIn + " holds " + std::to_string(silent)
                 + " frames of silence where the signal was, and neither a notice nor the processor's count of "
                   "dropped blocks says more than " + std::to_string(take.silenceTold) + " were lost");
        else if (silent > 0 && !take.reportedSilent && (take.reportedSilent = true))
            Log("note: the take d" + std::to_string(take.device) + " recorded from step " + std::to_string(take.step)
                + " holds " + std::to_string(silent) + " frames of silence, as its device told (" +
                std::to_string(take.silenceTold) + " at most): its writer fell behind");
        if (dropped > 0 && !take.missedTold && !take.reported && (take.reported = true))
            Fail("dropped blocks in a take: the take d" + std::to_string(take.device) + " recorded from step "
                 + std::to_string(take.step) + " in " + take.foundIn + " misses " + std::to_string(dropped)
                 + " blocks the processor dropped while it ran, and no \"Take Incomplete\" notice told the musician "
                   "that input never reached the take");
        return;
    }
    if (take.recordedOverAt >= 0)
    {
        Excuse(take);
        take.why = "recorded over at step " + std::to_string(take.recordedOverAt);
        Log("note: the take d" + std::to_string(take.device) + " recorded from step " + std::to_string(take.step)
            + " was recorded over at step " + std::to_string(take.recordedOverAt) + " on purpose");
        return;
    }
    if (!take.surelyHeldFrames)
    {
        Excuse(take);
        take.why = "it may hold no frame";
        Log("note: the take d" + std::to_string(take.device) + " recorded from step " + std::to_string(take.step)
            + " stopped within its first block, or none of it reached a full disk (as the device said), and "
              "holds no frame: not counted");
        return;
    }
    if (atStop)
    {
        ++m_counts["takes not found right after their stop"];
        return Log("note: the take d" + std::to_string(take.device) + " recorded from step " + std::to_string(take.step)
                   + " is in no idea right after its stop (in " + take.ideaAtStop
                   + "); the next quiet point looks for it again");
    }
    // Later takes of the device on the same track of that idea (where it
    // stopped, or where it was last found) that began about where it
    // began or before and ended about where it ended or after: a take
    // recorded over all of it removes it (a punch-in). Named in the
    // report, not excused: the playhead gets there by what the product
    // does as well as by what the musician does.
    std::string over;
    for (const auto& later : m_takes)
        if (later.device == take.device && later.step > take.step && later.track == take.track
            && later.track >= 0 && later.pos0 >= 0 && later.pos1 >= 0 && take.pos0 >= 0
            && (later.ideaAtStop == take.ideaAtStop || later.ideaAtStop == take.foundIn)
            && later.pos0 <= take.pos0 + 4 * kBlock
            && (EndOnTimeline(take) < 0 || later.pos1 + 4 * kBlock >= EndOnTimeline(take)))
            over += (over.empty() ? "" : ", ") + std::to_string(later.step) + " (timeline "
                    + std::to_string(later.pos0) + " to " + std::to_string(later.pos1) + ")";
    Fail("lost take: the take d" + std::to_string(take.device) + " recorded from step " + std::to_string(take.step)
         + " (track " + std::to_string(take.track + 1) + ", timeline " + std::to_string(take.pos0) + " to "
         + std::to_string(take.pos1) + ", stopped in " + take.ideaAtStop + ", frames from ["
         + std::to_string(take.k0) + ", " + std::to_string(take.k1) + "] to [" + std::to_string(take.e0) + ", "
         + std::to_string(take.e1) + "]) is in no idea on any device nor on the service"
         + (take.foundIn.empty() ? "" : " (it was in " + take.foundIn + " before)")
         + (over.empty() ? "" : "; takes of later steps on its track may have been recorded over it: " + over)
         + "; near matches: " + Json(a["near"]));
    take.reported = true;
}

// One take, as the quiet point's check looks for it: in an idea on its device
// (its device quiet, so that nothing of it is still on its way).
void SoakRun::CheckTakeNow(size_t index)
{
    // What its device tells once the take is in (it was cut short, say,
    // told after its frames were read back) reaches the take first.
    Quiet(m_takes[index].device);
    if (Fatal())
        return;
    CheckTake(index, false, true);
    m_serviceFiles.reset();
}

juce::var SoakRun::FindTake(const Take& take, int on, const std::string& extra)
{
    const int device = on < 0 ? take.device : on;
    return Call(device, "findtake " + std::to_string(take.life) + " " + std::to_string(take.slot) + " "
                            + std::to_string(take.k0) + " " + std::to_string(take.k1) + " "
                            + std::to_string(take.e0) + " " + std::to_string(take.e1) + " of="
                            + std::to_string(take.device) + (extra.empty() ? "" : " " + extra));
}

juce::var SoakRun::FindTakeAnywhere(const Take& take, std::string& where, bool ownDevice)
{
    juce::var a;
    bool keptOpen = false;
    for (int d = 0; d < m_count && !Fatal(); ++d)
    {
        if (d == take.device && !ownDevice)
            continue;
        a = FindTake(take, d);
        if (a.isObject() && a["found"].isObject() && m_keptOpen.count({d, Str(a["found"]["idea"])}) != 0)
        {
            // Only until that idea is closed.
            keptOpen = true;
            continue;
        }
        if (a.isObject() && a["found"].isObject())
        {
            where = d == take.device ? "on its device" : "on d" + std::to_string(d);
            return a;
        }
    }
    if (Fatal())
        return {};
    a = FindTake(take, take.device, "in=" + ServiceFiles().getFullPathName().toStdString());
    if (a.isObject() && a["found"].isObject())
        where = "in the files the service stored";
    else if (keptOpen)
        where = "kept open";
    return a;
}

juce::File SoakRun::ServiceFiles()
{
    if (m_serviceFiles != nullptr)
        return m_serviceFiles->folder;
    // The files of each idea the service holds, by their names, one folder
    // per idea (linked to the store's own files: nothing is copied).
    m_serviceFiles = std::make_unique<ServiceFileView>();
    auto& folder = m_serviceFiles->folder;
    folder = m_folder.GetChild("service-files");
    folder.deleteRecursively();
    folder.createDirectory();
    cloudsvc::CloudStore store(m_folder.GetChild("service").getFullPathName().toStdString(), 1000, true);
    if (!store.IsOpen())
    {
        FailFatal("the service's store could not be read");
        return folder;
    }
    const auto files = m_folder.GetChild("service").getChildFile("files");
    for (const auto& idea : store.ListIdeas(m_userId, 0))
    {
        const auto into = folder.getChildFile(juce::String(idea.uuid));
        into.createDirectory();
        for (const auto& f : idea.files)
        {
            if (f.name.empty() || f.name.find('/') != std::string::npos)
                continue;
            const auto from = files.getChildFile(juce::String(f.id)).getFullPathName().toStdString();
            const auto to = into.getChildFile(juce::String(f.name)).getFullPathName().toStdString();
            if (::link(from.c_str(), to.c_str()) != 0)
                juce::File(juce::String(from)).copyFileTo(juce::File(juce::String(to)));
        }
    }
    return folder;
}

Whereabouts SoakRun::WhereWorkIs(const std::string& deleted)
{
    Whereabouts result;
    // The takes the delete may remove: those last known in that idea (any
    // take for a delete of every idea), and those stopped since the last
    // quiet point wherever they are now: a save or a download may have kept
    // the idea a take stopped in as a copy (its unsaved work, the take with
    // it), which the user may delete before the next quiet point.
    for (size_t i = 0; i < m_takes.size() && !Fatal(); ++i)
    {
        auto& take = m_takes[i];
        if (take.excused
            || (!deleted.empty() && take.ideaAtStop != deleted && take.foundIn != deleted
                && take.step <= m_lastQuietStep))
            continue;
        auto a = FindTake(take);
        std::string elsewhere;
        if (a.isObject() && !a["found"].isObject() && !take.foundIn.empty())
        {
            // Gone from its device (deleted there alone): on another device,
            // or on the service.
            a = FindTakeAnywhere(take, elsewhere, false);
            elsewhere = elsewhere.rfind("on d", 0) == 0 ? elsewhere.substr(3) : "svc";
        }
        if (a.isObject() && a["found"].isObject())
        {
            take.foundIn = Str(a["found"]["idea"]);
            result.takes[i] = take.foundIn;
            result.takeFiles[i] = juce::File(a["found"]["file"].toString()).getFileName().toStdString();
            if (!elsewhere.empty())
                result.takeElsewhere[i] = elsewhere;
        }
        else if (take.step > m_lastQuietStep && take.foundIn.empty())
        {
            // Stopped since the last quiet point and not found yet: its file
            // may still be on its way into the idea (a conversion): it is
            // in the idea it stopped in.
            result.takes[i] = take.ideaAtStop;
        }
    }
    // What the service stored, read from its store (its answers may be
    // faulted now, or it may be down).
    {
        cloudsvc::CloudStore store(m_folder.GetChild("service").getFullPathName().toStdString(), 1000, true);
        if (!store.IsOpen())
            FailFatal("the service's store could not be read");
        for (const auto& idea : store.ListIdeas(m_userId, 0))
        {
            const auto json = juce::JSON::parse(juce::String::fromUTF8(idea.json.c_str()));
            AddIdea(result, "svc:" + Str(json["UUID"]), json["Notes"], json["Files"]);
            result.serviceIdeas.insert(Str(json["UUID"]));
        }
    }
    for (int d = 0; d < m_count && !Fatal(); ++d)
    {
        const auto dump = Call(d, "dump");
        if (auto* ideas = dump["ideas"].getArray())
            for (const auto& i : *ideas)
                if (bool(i["local"]))
                    AddIdea(result, "d" + std::to_string(d) + ":" + Str(i["uuid"]), i["notes"], juce::var());
    }
    m_serviceFiles.reset();
    return result;
}

void SoakRun::ExcuseWhatADeleteRemoves(const Delete& del, const Whereabouts& before)
{
    const auto& where = before.revisions;
    if (Fatal())
        return;
    const std::string own = "d" + std::to_string(del.device) + ":";
    const bool ownCopiesOnly = del.signedOut || del.deviceOnly;
    for (auto& t : m_tokens)
    {
        if (t.reported || t.excused || t.step > del.step)
            continue;
        const auto it = where.find(t.token);
        const bool present = it != where.end() && !it->second.empty();
        if (!present)
        {
            // An edit the device holds unsaved lives in its open idea only.
            if (!t.saved)
            {
                if (t.device == del.device && del.seen.count(t.token) != 0 && (del.idea.empty() || del.idea == t.idea))
                {
                    Excuse(t);
                    Log("  the edit \"" + t.token + "\" d" + std::to_string(t.device)
                        + " held unsaved goes with the delete of its idea");
                }
                continue;
            }
            t.reported = true;
            Fail("lost revision: \"" + t.token + "\" saved by d" + std::to_string(t.device) + " in " + t.idea + " at step "
                 + std::to_string(t.step) + " is neither on the service nor in an idea on any device just before d"
                 + std::to_string(del.device) + "'s delete" + (del.idea.empty() ? " of every idea" : " of " + del.idea));
            continue;
        }
        // Only what the deleting device had seen, and only where the
        // delete reaches: the service's copy of the idea (not for a delete
        // on this device only), this device's copy, and another device's
        // copy of an idea the service holds with it. A "delete all" sent at
        // once is the single request for every idea the account holds: it
        // also removes what its device never saw, but only as far as the
        // service held it when the request arrived.
        const bool heldByService = std::any_of(it->second.begin(), it->second.end(),
                                               [](const std::string& place) { return place.rfind("svc:", 0) == 0; });
        if (del.seen.count(t.token) == 0 && !(del.allAtOnce && heldByService))
            continue;
        bool removable = true;
        std::set<std::string> takes;
        for (const auto& place : it->second)
        {
            const std::string idea = place.substr(place.find(':') + 1);
            const bool sameIdea = del.idea.empty() || idea == del.idea;
            bool here = false;
            if (place.rfind("svc:", 0) == 0)
                here = sameIdea && !ownCopiesOnly;
            else if (place.rfind(own, 0) == 0)
                here = sameIdea;
            else
                here = sameIdea && !ownCopiesOnly && it->second.count("svc:" + idea) != 0;
            if (here)
                takes.insert(place);
            // A copy an earlier delete that had seen it takes counts too.
            removable = removable && (here || t.takenBy.count(place) != 0);
        }
        t.takenBy.insert(takes.begin(), takes.end());
        if (removable)
        {
            Excuse(t);
            Log("  \"" + t.token + "\" goes with d" + std::to_string(del.device) + "'s delete"
                + (del.idea.empty() ? " of every idea" : " of " + del.idea)
                + (del.seen.count(t.token) != 0 ? " (it had seen it)" : " (sent at once: the service held it)"));
        }
    }
    // The takes it can remove: those found just before in an idea it
    // deletes, on the device that recorded them. Another device's take goes
    // only with an idea the service held, and only when the deleting device
    // had seen a revision that holds it (the delete names the newest
    // revision it had seen), or with a "delete all" sent at once, which
    // takes what the service held.
    for (const auto& [index, idea] : before.takes)
    {
        auto& take = m_takes[index];
        if (take.excused || (!del.idea.empty() && idea != del.idea))
            continue;
        const bool onService = before.serviceIdeas.count(idea) != 0;
        std::string how;
        const auto elsewhere = before.takeElsewhere.find(index);
        if (take.device == del.device)
            how = "its own device";
        else if (elsewhere != before.takeElsewhere.end() && elsewhere->second == "d" + std::to_string(del.device))
            how = "gone from its own device, its copy on d" + std::to_string(del.device);
        else if (!ownCopiesOnly && onService)
        {
            const auto file = before.takeFiles.find(index);
            const auto service = before.files.find("svc:" + idea);
            if (file == before.takeFiles.end())
                continue;
            const bool serviceHolds = service != before.files.end() && service->second.count(file->second) != 0;
            // The revision the service holds, when the deleting device had
            // seen every revision token it holds (it shows the idea as the
            // service has it, with files of their own names a copy made
            // elsewhere may not list under the take's name).
            std::set<std::string> serviceTokens;
            for (const auto& [token, places] : before.revisions)
                if (places.count("svc:" + idea) != 0)
                    serviceTokens.insert(token);
            const bool sawServiceRevision
                = !serviceTokens.empty()
                  && std::all_of(serviceTokens.begin(), serviceTokens.end(),
                                 [&](const std::string& token) { return del.seen.count(token) != 0; });
            if (del.seenFiles.count(file->second) != 0)
                how = "d" + std::to_string(del.device) + " had seen a revision that holds it";
            else if (serviceHolds && sawServiceRevision)
                how = "d" + std::to_string(del.device) + " had seen the revision the service holds, which holds it";
            else if (del.allAtOnce && serviceHolds)
                how = "sent at once: the service held its file";
        }
        if (how.empty())
            continue;
        Excuse(take);
        take.why = "its idea " + idea + " was deleted at step " + std::to_string(del.step);
        Log("  the take d" + std::to_string(take.device) + " recorded from step " + std::to_string(take.step)
            + " goes with the delete of " + idea + " (" + how + ")");
    }
}

void SoakRun::CheckNotBehind(const juce::var&)
{
    // Two rounds of the pass the editor's opening starts (since the last
    // sync time): the first sends what the devices hold, the second must
    // bring every revision the service held before it.
    for (int d = 0; d < m_count && !Fatal(); ++d)
    {
        Call(d, "pass open");
        Quiet(d);
    }
    const auto before = ServiceListing();
    if (!before.isObject() || Fatal())
        return;
    // The pass of the second round begins after that listing: one the idle
    // timer began before it (the ask is then turned away as "in use") read
    // an older listing, and is waited for before asking again.
    std::set<int> passed;
    for (int d = 0; d < m_count && !Fatal(); ++d)
        for (int attempt = 0; attempt < 5 && !Fatal(); ++attempt)
        {
            const auto answer = Call(d, "pass open");
            Quiet(d);
            if (int(answer["result"]) == int(Ok))
                passed.insert(d);
            if (int(answer["result"]) != int(InUse))
                break;
        }
    if (Fatal())
        return;
    // The whole revisions the service held before those passes, and after.
    const auto wholeRevisions = [](const juce::var& listing) {
        std::map<std::string, int> whole;
        if (auto* ideas = listing["Ideas"].getArray())
            for (const auto& i : *ideas)
                if (int(i["State"]) == 0)
                {
                    const auto json = juce::JSON::parse(i["IdeaJson"].toString());
                    whole[Str(json["UUID"])] = int(json["Revision"]);
                }
        return whole;
    };
    auto revisions = wholeRevisions(before);
    // An idea the service changed while the passes ran (a post the service
    // stored late, its answer lost) may have had its files replaced under a
    // fetch of the revision listed before: that fetch fails, and the pass
    // leaves the idea for the next one. The next check tells.
    const auto after = ServiceListing();
    if (!after.isObject() || Fatal())
        return;
    const auto revisionsAfter = wholeRevisions(after);
    for (auto it = revisions.begin(); it != revisions.end();)
    {
        const auto now = revisionsAfter.find(it->first);
        if (now != revisionsAfter.end() && now->second == it->second)
        {
            ++it;
            continue;
        }
        Log("  " + it->first + " changed on the service while the passes ran (revision " + std::to_string(it->second)
            + " -> " + (now != revisionsAfter.end() ? std::to_string(now->second) : std::string("held in part or gone"))
            + "): not checked");
        it = revisions.erase(it);
    }
    // An idea a device deleted itself is not brought to it again: its copy
    // stays while another instance holds it, as it was, until its delete
    // is taken.
    std::set<std::pair<int, std::string>> deletedThere;
    for (const auto& del : m_deletes)
        if (!del.idea.empty())
            deletedThere.emplace(del.device, del.idea);
    for (int d = 0; d < m_count && !Fatal(); ++d)
    {
        if (passed.count(d) == 0)
        {
            Log("  d" + std::to_string(d) + " began no pass after the listing: not checked");
            continue;
        }
        // A full disk fails the downloads, and the pass stores no time past
        // them: the next check, with room, tells.
        if (m_devices[size_t(d)].disk->Full())
        {
            Log("  d" + std::to_string(d) + " has its disk full: not checked");
            continue;
        }
        const auto dump = Call(d, "dump");
        if (auto* ideas = dump["ideas"].getArray())
            for (const auto& i : *ideas)
            {
                const auto uuid = Str(i["uuid"]);
                const auto it = revisions.find(uuid);
                if (!bool(i["local"]) || it == revisions.end() || uuid == Str(dump["open"]) || bool(i["pending"])
                    || bool(i["device"]["modified"]) || !i["device"].isObject() || deletedThere.count({d, uuid}) != 0)
                    continue;
                if (int(i["device"]["revision"]) < it->second)
                    Fail("d" + std::to_string(d) + " stands at revision " + Str(i["device"]["revision"]) + " of idea "
                         + uuid + " after a pass since its last sync time, though the service held revision "
                         + std::to_string(it->second) + " before that pass began: its last sync time went past a "
                         "change it does not have");
            }
    }
}

// A hash of bytes as the devices give theirs (FNV-1a, 64 bits, and the size).
std::string BytesHash(const std::string& bytes)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : bytes)
    {
        h ^= c;
        h *= 1099511628211ull;
    }
    return juce::String::toHexString(juce::int64(h)).toStdString() + ":" + std::to_string(bytes.size());
}

// 3. The devices agree with each other and with the service, and no notice
// outlives what it told.
void SoakRun::CheckSame(const std::vector<juce::var>& dumps, const juce::var& listing)
{
    std::map<std::string, int> serviceRevisions;
    std::map<std::string, int> serviceStates;
    std::map<std::string, std::string> serviceLastTokens;
    if (auto* ideas = listing["Ideas"].getArray())
        for (const auto& i : *ideas)
        {
            const auto json = juce::JSON::parse(i["IdeaJson"].toString());
            serviceRevisions[Str(json["UUID"])] = int(json["Revision"]);
            serviceStates[Str(json["UUID"])] = int(i["State"]);
            const auto notes = juce::StringArray::fromTokens(json["Notes"].toString(), " ", "");
            if (!notes.isEmpty())
                serviceLastTokens[Str(json["UUID"])] = notes[notes.size() - 1].toStdString();
        }
    // The bytes the service stored of each whole idea, file by file.
    std::map<std::string, std::map<std::string, std::string>> serviceFiles;
    if (auto* ideas = listing["Ideas"].getArray())
        for (const auto& i : *ideas)
        {
            const auto uuid = Str(juce::JSON::parse(i["IdeaJson"].toString())["UUID"]);
            if (int(i["State"]) != 0)
                continue;
            if (auto* files = i["Files"].getArray())
                for (const auto& f : *files)
                {
                    const auto url = Str(f["DownloadUrl"]);
                    const auto at = url.find("/api/");
                    if (at == std::string::npos)
                        continue;
                    serviceFiles[uuid][Str(f["Name"])] = BytesHash(m_service->Request("GET", url.substr(at)));
                }
        }
    // An idea the service holds only in part (a revision posted, its files
    // cut short) is listed by no device until the device that posted it
    // sends the rest. When the user deleted it on that device before then
    // while signed out, or from that device only, the device let it go with
    // its own copy, and the service keeps it as it was: in part, and listed
    // nowhere. Only a delete that removed that copy (it had seen the
    // revision) lets it go so; one asked once the copy had gone another way
    // (a "delete all" that kept the service's) does not. An idea with no
    // saved revision of the soak's (a new idea whose files were cut short)
    // is named by that delete alone.
    std::set<std::string> leftInPart;
    for (const auto& [u, state] : serviceStates)
    {
        if (state == 0)
            continue;
        bool held = false;
        for (const auto& dump : dumps)
            held = held || bool(IdeaOf(dump, u)["local"]);
        if (held)
            continue;
        const Token* token = nullptr;
        if (serviceLastTokens.count(u) != 0)
        {
            const auto& last = serviceLastTokens[u];
            const auto it =
                std::find_if(m_tokens.begin(), m_tokens.end(), [&last](const Token& t) { return t.token == last; });
            if (it == m_tokens.end())
                continue;
            token = &*it;
        }
        for (const auto& del : m_deletes)
            if ((del.signedOut || del.deviceOnly) && (del.idea.empty() || del.idea == u)
                && (token != nullptr ? del.device == token->device && del.seen.count(token->token) != 0 : del.idea == u))
            {
                leftInPart.insert(u);
                if (m_toldInPart.insert(u).second)
                    Log("note: the service holds " + u + " in part (state " + std::to_string(state) + "): d"
                        + std::to_string(del.device)
                        + (token != nullptr ? " saved its revision \"" + token->token + "\" at step "
                                                  + std::to_string(token->step) + " and"
                                            : "")
                        + " deleted it" + (del.signedOut ? ", signed out," : " from the device only,") + " at step "
                        + std::to_string(del.step) + " before its files were all sent; no device lists it");
                break;
            }
    }
    std::map<std::string, std::pair<int, std::string>> localPrint; // uuid -> (device, files)
    for (int d = 0; d < int(dumps.size()); ++d)
    {
        const auto& dump = dumps[size_t(d)];
        std::set<std::string> records;
        if (auto* rs = dump["records"].getArray())
            for (const auto& r : *rs)
                records.insert(Str(r["uuid"]));
        std::set<std::string> service;
        for (const auto& [u, r] : serviceRevisions)
            service.insert(u);
        for (const auto& u : service)
            if (records.count(u) == 0 && leftInPart.count(u) == 0)
                Fail("d" + std::to_string(d) + " does not show idea " + u + " that the service has");
        // An idea deleted elsewhere while it is open on the device (the
        // service had it: the device's cloud copy names a revision) stays
        // there until it is closed.
        const auto keptOpen = [&](const std::string& u) {
            return u == Str(dump["open"]) && int(IdeaOf(dump, u)["cloud"]["revision"]) > 0;
        };
        for (const auto& u : records)
            if (service.count(u) == 0 && !keptOpen(u))
                Fail("d" + std::to_string(d) + " shows idea " + u + " that the service does not have: "
                     + Json(IdeaOf(dump, u)));
        if (auto* ideas = dump["ideas"].getArray())
            for (const auto& i : *ideas)
            {
                const auto uuid = Str(i["uuid"]);
                if (!bool(i["local"]))
                    continue;
                if (!bool(i["readable"]))
                    Fail("d" + std::to_string(d) + " has idea " + uuid + " whose document cannot be read");
                const auto it = serviceRevisions.find(uuid);
                if (it == serviceRevisions.end())
                {
                    if (!keptOpen(uuid))
                        Fail("d" + std::to_string(d) + " has idea " + uuid
                             + " on the device that the service does not have");
                    continue;
                }
                if (int(i["device"]["revision"]) != it->second || bool(i["device"]["modified"]) || bool(i["pending"]))
                    Fail("d" + std::to_string(d) + " idea " + uuid + " stands at revision "
                         + Str(i["device"]["revision"]) + (bool(i["device"]["modified"]) ? " modified" : "")
                         + (bool(i["pending"]) ? " pending" : "") + ", the service at " + std::to_string(it->second)
                         + " (state " + std::to_string(serviceStates[uuid]) + "): " + Json(i));
                // What the device holds of it is what the service stored: the
                // document and each audio file it names.
                if (int(i["device"]["revision"]) == it->second && serviceFiles.count(uuid) != 0)
                {
                    const auto& stored = serviceFiles[uuid];
                    const auto doc = stored.find(uuid + ".td");
                    if (doc != stored.end() && doc->second != Str(i["md5"]))
                        Fail("d" + std::to_string(d) + " idea " + uuid + ": its document is not the one the service "
                             "stored at revision " + std::to_string(it->second));
                    if (auto* fs = i["files"].getArray())
                        for (const auto& f : *fs)
                        {
                            const auto name = Str(f["name"]);
                            if (name.rfind(uuid + ".", 0) == 0)
                                continue;
                            const auto file = stored.find(name);
                            if (file == stored.end())
                                Fail("d" + std::to_string(d) + " idea " + uuid + " names \"" + name
                                     + "\", which the service does not hold");
                            else if (file->second != Str(f["md5"]))
                                Fail("d" + std::to_string(d) + " idea " + uuid + ": \"" + name
                                     + "\" differs from the one the service stored");
                        }
                }
                // The idea's preview (a render named after it) is left out:
                // a device renders it again when it needs it.
                std::string files = Str(i["md5"]);
                if (auto* fs = i["files"].getArray())
                    for (const auto& f : *fs)
                        if (Str(f["name"]).rfind(uuid + ".", 0) != 0)
                            files += " " + Str(f["name"]) + "=" + Str(f["md5"]);
                const auto other = localPrint.find(uuid);
                if (other == localPrint.end())
                    localPrint[uuid] = {d, files};
                else if (other->second.second != files)
                    Fail("idea " + uuid + " differs between d" + std::to_string(other->second.first) + " and d"
                         + std::to_string(d) + ":\n  " + other->second.second + "\n  " + files);
            }
        if (bool(dump["syncWait"]))
            Fail("d" + std::to_string(d) + " still shows the idea's sync wait with nothing left to sync");
        if (!Str(dump["openPath"]).empty() && !bool(dump["openExists"]))
            Fail("d" + std::to_string(d) + " has an idea open whose document never came: " + Str(dump["openPath"]));
        if (Str(dump["blurb"]).find("Updating Ideas") != std::string::npos)
            Fail("d" + std::to_string(d) + " still says \"" + Str(dump["blurb"]) + "\" with nothing left to sync");
    }
}

void SoakRun::CheckThreadsLeft(int d, const juce::var& last)
{
    if (auto* threads = last["threads"].getArray())
    {
        std::string names;
        for (const auto& t : *threads)
            names += " \"" + Str(t) + "\"";
        if (!names.empty())
            Fail("d" + std::to_string(d) + " left threads behind after its controller went:" + names);
    }
}

void SoakRun::CheckThreadsAndSanitizers()
{
    for (int d = 0; d < m_count; ++d)
    {
        auto& device = m_devices[size_t(d)];
        juce::var last;
        std::string failure;
        if (!device.process->Quit(kCallBoundMs, last, failure))
            Fail("d" + std::to_string(d) + " did not quit cleanly: " + failure);
        CheckThreadsLeft(d, last);
        const auto errors = device.process->Errors();
        if (HasSanitizerReport(errors))
            Fail("d" + std::to_string(d) + " had a sanitizer report:\n" + errors);
    }
    m_service->Kill();
    if (HasSanitizerReport(m_service->Errors()))
        Fail("the service had a sanitizer report:\n" + m_service->Errors());
}

long long SoakRun::DroppedBlocksOfRun() const
{
    // Every life of every device keeps the blocks its processors dropped
    // beside its folder, one a line.
    long long blocks = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(m_folder.GetChild("device0").getParentDirectory(), false,
                                                           "device*-dropped-*.txt", juce::File::findFiles))
    {
        juce::StringArray lines;
        entry.getFile().readLines(lines);
        for (const auto& l : lines)
            blocks += l.trim().isNotEmpty() ? 1 : 0;
    }
    return blocks;
}

std::string SoakRun::KeepLogs()
{
    // Beside the test's own temporary folder, which goes with the run; with
    // TD_SOAK_KEEP set the devices' folders are kept too.
    const char* tmp = std::getenv("TMPDIR");
    const auto folder = juce::File(juce::String(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp"))
                            .getChildFile("soak-logs-" + juce::String(juce::int64(m_seed)) + "-"
                                          + juce::String(juce::Time::currentTimeMillis()));
    folder.createDirectory();
    for (int d = 0; d < m_count; ++d)
        folder.getChildFile("device" + juce::String(d) + ".log")
            .replaceWithText(juce::String::fromUTF8(m_devices[size_t(d)].process->Errors().c_str()));
    folder.getChildFile("service.log").replaceWithText(juce::String::fromUTF8(m_service->Errors().c_str()));
    if (std::getenv("TD_SOAK_KEEP") != nullptr)
        for (int d = 0; d < m_count; ++d)
            m_folder.GetChild("device" + juce::String(d))
                .copyDirectoryTo(folder.getChildFile("device" + juce::String(d)));
    return "logs of the devices and the service: " + folder.getFullPathName().toStdString() + "\n";
}

bool SoakRun::Run(std::string& report)
{
    const auto started = std::chrono::steady_clock::now();
    if (Setup())
    {
        int nextQuiet = 8 + int(Draw(12));
        for (m_step = 1; m_step <= m_steps && !Fatal(); ++m_step)
        {
            // Each step draws from a generator of its own (the seed and the
            // step's number): which step comes, on which device, is the same
            // in every run of the seed, whatever the devices answered before.
            m_rng.seed(m_seed * 0x9E3779B97F4A7C15ull + std::uint64_t(m_step));
            if (!OpeningStep(m_step - 1))
                RandomStep();
            if (Fatal())
                break;
            TickFaults();
            if (m_step == nextQuiet && m_step < m_steps)
            {
                QuietPoint(false);
                nextQuiet = m_step + 8 + int(Draw(16));
            }
        }
        m_step = std::min(m_step, m_steps);
        if (!Fatal())
            QuietPoint(true);
    }
    CheckThreadsAndSanitizers();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count() / 1000.0;

    std::ostringstream out;
    out << "soak seed " << m_seed << " (TD_SOAK_SEED=" << m_seed << " TD_SOAK_STEPS=" << m_steps
        << " TD_SOAK_DEVICES=" << m_count << "): " << m_steps << " steps, " << m_tokens.size() << " revisions, "
        << m_takes.size() << " takes, " << m_deletes.size() << " deletes, " << seconds << " s\n";
    // What was excused (ever, and still at the end: not taken back), and the
    // blocks the processors dropped.
    auto share = [](size_t part, size_t whole) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f %%", whole == 0 ? 0.0 : 100.0 * double(part) / double(whole));
        return std::string(text);
    };
    size_t takesEver = 0, takesNow = 0, tokensEver = 0, tokensNow = 0, takesWithDropped = 0;
    size_t takesUnchecked = 0, tokensUnchecked = 0;
    long long droppedInTakes = 0;
    for (const auto& t : m_takes)
    {
        takesEver += t.everExcused ? 1 : 0;
        takesUnchecked += t.excusedUnchecked ? 1 : 0;
        takesNow += t.excused ? 1 : 0;
        takesWithDropped += t.droppedBlocks > 0 ? 1 : 0;
        droppedInTakes += t.droppedBlocks;
    }
    for (const auto& t : m_tokens)
    {
        tokensEver += t.everExcused ? 1 : 0;
        tokensUnchecked += t.excusedUnchecked ? 1 : 0;
        tokensNow += t.excused ? 1 : 0;
    }
    out << "  excused before any quiet point had checked them: takes " << takesUnchecked << " of " << m_takes.size()
        << " (" << share(takesUnchecked, m_takes.size()) << "), revisions " << tokensUnchecked << " of "
        << m_tokens.size() << " (" << share(tokensUnchecked, m_tokens.size()) << ")\n";
    out << "  excused: takes " << takesNow << " of " << m_takes.size() << " at the end (" << share(takesNow, m_takes.size())
        << "; " << takesEver << " excused at some point), revisions " << tokensNow << " of " << m_tokens.size() << " ("
        << share(tokensNow, m_tokens.size()) << "; " << tokensEver << " at some point)\n";
    out << "  dropped blocks: " << DroppedBlocksOfRun() << " in the run, " << droppedInTakes << " inside "
        << takesWithDropped << " takes\n";
    out << "  reached:";
    for (const auto& [what, n] : m_counts)
        out << " " << what << " " << n << ";";
    out << "\n";
    if (!m_failures.empty() || std::getenv("TD_SOAK_LOG") != nullptr)
    {
        out << "steps:\n";
        for (const auto& l : m_log)
            out << "  " << l << "\n";
        out << "failures:\n";
        for (const auto& f : m_failures)
            out << "  " << f << "\n";
    }
    if (!m_failures.empty())
        out << KeepLogs();
    report = out.str();
    return m_failures.empty();
}

// ---- The runs ------------------------------------------------------------------------------

int EnvInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

bool EnvSet(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

// A run that outlives its limit (which follows its number of steps: far
// beyond what a step needs on a loaded machine) hangs: every thread's stack
// is printed and the run aborts.
class RunLimit
{
public:
    RunLimit(std::uint64_t seed, int steps) : m_seed(seed), m_seconds(600 + 15LL * steps)
    {
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_done.wait_for(lock, std::chrono::seconds(m_seconds), [this] { return m_over; }))
                return;
            std::cerr << "soak seed " << m_seed << " ran past its limit of " << m_seconds
                      << " s: the stack of each of the driver's threads follows\n"
                      << ThreadStacks(int(::getpid())) << std::endl;
            std::abort();
        });
    }
    ~RunLimit()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_over = true;
        }
        m_done.notify_all();
        m_thread.join();
    }
    RunLimit(const RunLimit&) = delete;
    RunLimit& operator=(const RunLimit&) = delete;

private:
    const std::uint64_t m_seed;
    const long long m_seconds;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    std::thread m_thread;
};

void RunSeed(std::uint64_t seed)
{
    const int steps = std::max(1, EnvInt("TD_SOAK_STEPS", 40));
    // Three devices in a third of the runs.
    const int devices = std::clamp(EnvInt("TD_SOAK_DEVICES", seed % 3 == 2 ? 3 : 2), 2, 3);
    const RunLimit limit(seed, steps);
    SoakRun run(seed, steps, devices);
    std::string report;
    const bool ok = run.Run(report);
    if (ok)
        std::cout << report << std::flush;
    EXPECT_TRUE(ok) << report;
}

// The seeds CI runs; a seed given in the environment replaces them.
class Soak : public ::testing::TestWithParam<std::uint64_t>
{
};

TEST_P(Soak, FixedSeed)
{
    if (EnvSet("TD_SOAK_SEED"))
        GTEST_SKIP() << "TD_SOAK_SEED is set: only that seed runs (Soak.Replay)";
    RunSeed(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Seeds, Soak, ::testing::Values(1u, 4u, 5u));

// One seed drawn from the date, so each day walks a sequence of its own.
TEST(SoakDaily, SeedOfTheDay)
{
    if (EnvSet("TD_SOAK_SEED"))
        GTEST_SKIP() << "TD_SOAK_SEED is set: only that seed runs (Soak.Replay)";
    const std::time_t now = std::time(nullptr);
    std::tm day{};
    gmtime_r(&now, &day);
    const std::uint64_t seed = std::uint64_t(day.tm_year + 1900) * 10000 + std::uint64_t(day.tm_mon + 1) * 100
                               + std::uint64_t(day.tm_mday);
    std::cout << "seed of the day: " << seed << std::endl;
    RunSeed(seed);
}

// While the service is down (a "down" fault) its port stays the run's: a
// service another test starts meanwhile, on a port the system picks, cannot
// take it and answer these devices in its place, and the service starts
// again on it.
TEST(SoakService, ItsPortStaysTheRunsWhileItIsDown)
{
    td::test::TempFolder folder;
    ServiceProcess service(folder.GetChild("service"), CLOUDSVC_PATH, 1);
    ASSERT_TRUE(service.Start()) << service.Errors();
    const int port = service.Port();
    ASSERT_GT(port, 0);
    service.Kill();

    // Another process binds the port, as the system's choice for it could.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const int bound = ::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(other);
    EXPECT_NE(0, bound) << "another process took the service's port while it was down";
    if (bound != 0)
        EXPECT_EQ(EADDRINUSE, error) << std::strerror(error);

    ASSERT_TRUE(service.Start()) << service.Errors();
    EXPECT_EQ(port, service.Port());
    EXPECT_EQ(R"({"Result":0})", service.Request("DELETE", "/control/faults")) << "the service answers again";
}

// The service's switches the soak's faults use: a fault on one client's
// requests only (by its session key), on the paths a prefix names, and an
// answer lost after the request was carried out.
TEST(SoakService, FaultsForOneClientAPathPrefixAndALostAnswer)
{
    td::test::TempFolder folder;
    ServiceProcess service(folder.GetChild("service"), CLOUDSVC_PATH, 1);
    ASSERT_TRUE(service.Start()) << service.Errors();
    std::string a, b;
    ASSERT_FALSE(service.CreateAccount("one", "one-secret-1", a).empty());
    ASSERT_FALSE(service.CreateAccount("two", "two-secret-2", b).empty());
    const auto listing = [&](const std::string& key) {
        return service.Request("GET", "/api/Tidemark/Ideas?sessionKey=" + key);
    };
    ASSERT_NE(std::string::npos, listing(a).find(R"("Result":0)"));

    // One client's requests only.
    ASSERT_TRUE(service.AddFault("/api/Tidemark/*", "status", 503, {}, -1, a));
    EXPECT_EQ(std::string::npos, listing(a).find(R"("Result":0)")) << "the fault missed its client";
    EXPECT_NE(std::string::npos, listing(b).find(R"("Result":0)")) << "the fault hit another client";
    const auto countries = service.Request("GET", "/api/Countries");
    EXPECT_TRUE(countries != "<error>" && countries.find("<html") == std::string::npos)
        << "the prefix matched a path outside it: " << countries;
    ASSERT_TRUE(service.ClearFaults());

    // An answer lost after the request took effect: the account is made,
    // though its maker was told the service failed.
    ASSERT_TRUE(service.AddFault("/api/Create-Account", "lost", 0, "POST", 1));
    const std::string account = R"({"FirstName":"A","LastName":"B","Country":"DE","IsNewsletterOptIn":false,)"
                                R"("UserName":"three","Password":"three-secret-3","Email":"three@example.invalid",)"
                                R"("LanguageId":1,"Source":"tidemark"})";
    const auto lost = service.Request("POST", "/api/Create-Account", account);
    EXPECT_EQ(std::string::npos, lost.find(R"("Result":0)")) << lost;
    const auto logon = service.Request("POST", "/api/Logon", R"({"User":"three","Password":"three-secret-3"})");
    EXPECT_NE(std::string::npos, logon.find("ApiSessionKey")) << "the request whose answer was lost was not carried out: "
                                                              << logon;
    EXPECT_NE(std::string::npos, service.Request("POST", "/api/Create-Account", account).find("Result"))
        << "the fault outlived its one request";
}

TEST(SoakReplay, Replay)
{
    if (!EnvSet("TD_SOAK_SEED"))
        GTEST_SKIP() << "set TD_SOAK_SEED to replay a seed";
    RunSeed(std::uint64_t(std::strtoull(std::getenv("TD_SOAK_SEED"), nullptr, 10)));
}
} // namespace
} // namespace td::soak
