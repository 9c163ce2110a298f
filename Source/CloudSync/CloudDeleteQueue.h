#pragma once

// The deletes asked on this device that the service has not taken yet, and
// the two threads that write them down and send them.
//
// "PendingCloudDeletes.json" beside the pending list keeps them until the
// service has answered, so a client that closes first sends them at its next
// start. It is a JSON array of objects:
//   "RecordId"    the record's own id
//   "IdeaId"      the idea's uuid text; empty for every idea of the account
//   "Async"       the service's "async" flag of the delete
//   "UserId"      the account that asked
//   "ServiceUrl"  the service address ("CloudServerURL") it was asked for
//   "AskedMs"     when it was asked
//   "Attempts"    how many of its tries reached the service
//   "Known"       what the user saw when asking: [{"IdeaId", "Revision"
//                 (-1: not known), "Name", "Print", "Posted"}], one idea or
//                 every idea this device knew of (its summaries), with the
//                 posts of it this device heard no answer to ("Posted":
//                 [{"Revision", "Print"}])
//   "Kept", "NotDeleted", "Reason"   what the one notice told at the end
//                 will say
// No session key is kept: a delete goes out with the key of the time it is
// sent, only while its account is logged in, and only to its address (a
// changed address does not take it along).
//
// Sending (one delete at a time, on the thread "DeleteIdeaOnCloud"):
// - Every delete of one idea names the revision the user saw
//   (kSeenRevisionParameter); the service keeps an idea that holds a newer
//   one and answers "Result" 8. Such an idea stays in the cloud, and the user
//   is told once.
// - The version this device's own upload posts is one the user saw: a
//   delete of an idea whose upload is on its way waits for it, and then
//   names the revision it posted. A post that got no answer may have been
//   stored: the revision the service then holds only in part is this
//   device's own, also once the idea was saved again, and goes with the
//   delete (nothing else could ever finish it).
// - The first try of a delete asked in this process goes out as asked: one
//   request, for "delete all" the single request for the account's ideas.
//   Only the try right after the asking, taken up at once: one asked while
//   another delete is on its way (or waits to go) is a later try, and so is
//   one skipped then (logged out, another account or address).
// - A later try (a retry, or a record of an earlier run or of another
//   process) of "delete all" lists the service's ideas first: what it lists
//   beyond what the user saw, or above the revision seen, stays; a listing
//   of none ("Result" 4) means nothing is left to delete. Then each idea to
//   delete is looked up again right before its own delete (a service that
//   ignores the revision named then removes nothing changed before the
//   look-up), and deleted only at no revision above the one seen.
// - Only "try later" keeps a delete: no connection, a time-out, HTTP 502,
//   503 or 504, a web page with a success status (a captive portal or a
//   proxy answered; the service never saw the request), or "Result" 1; and
//   "Result" 2 (the session key is no longer taken), after which the delete
//   waits for the next sign-in (no request goes out with that key again).
//   Every other answer is final: it is logged, the user is told once which
//   idea the cloud did not delete, and the record goes. "Result" 4 (not
//   found) means the idea is gone already: done.
// - A delete kept for later is sent again when a client starts and by each
//   library pass that finds the service online. It is given up after
//   kMaxAttempts tries or kMaxAgeMs after it was asked, whichever comes
//   first; the user is then told. A try counts only when it reached the
//   service: one that found no connection (the service does not answer a
//   check right after either), or that was cut short as the client closed,
//   does not. So a device that stays offline, however often it starts,
//   keeps its deletes as long as their age allows.
// - A record of an older version names neither its address nor what the
//   user saw: nothing can show that an idea is unchanged since, so it is
//   never sent; the user is told and the record goes.
//
// Asking never waits for the service nor for the record file: the record is
// kept in memory at once (a pass started right after leaves its ideas out)
// and written by the thread "PendingCloudDeletes". The deleted ideas leave
// the pending list before the asking returns, so a save made after it keeps
// its mark.
//
// A thread that cannot start is logged. Without the sender nothing is sent
// and nobody waits for it: what was asked stays on file for a later start.
//
// Sharing: every process of the user shares the file. Each read-modify-write
// holds an exclusive flock on "PendingCloudDeletes.json.lock" beside it (and
// a lock of this process), and the file is replaced atomically. A file that
// fails to read (an I/O error, no file handle left) is left as it is and read
// again with the next change; what was asked meanwhile stays in memory. A
// file that reads but does not parse is moved aside (kept, logged, and the
// user told once), never overwritten; entries that cannot be read are kept as
// they are.

#include "CloudFileTransfer.h"
#include "IIdeaSyncHost.h"
#include "Core/IAppConfig.h"
#include "Core/Result.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace td
{
class CloudDeleteQueue
{
public:
    static constexpr const char* kFileName = "PendingCloudDeletes.json";
    static constexpr const char* kLockFileName = "PendingCloudDeletes.json.lock";
    static constexpr int kMaxAttempts = 10;
    static constexpr juce::int64 kMaxAgeMs = juce::int64(30) * 24 * 60 * 60 * 1000;
    // The query parameter of a delete of one idea that names the highest
    // revision the user saw; the service keeps an idea that holds a newer one
    // and answers "Result" 8 (cloud::ServiceNewerRevision).
    static constexpr const char* kSeenRevisionParameter = "revision";

    // An idea as this device knew it when the delete was asked.
    struct KnownIdea
    {
        juce::String idea; // uuid text
        int revision = -1; // the highest revision known of it; -1: none
        juce::String name;
        // This device's version as its next post would send it (SummaryPrint
        // of its summary); empty when it had none. In a listing: the print
        // of a revision the service holds only in part, else empty.
        juce::String print;
        // The posts of it this device sent and heard no answer to (the
        // service may have stored them): the revision posted and its print.
        std::vector<std::pair<int, juce::String>> posted;
    };

    // Shows a notice; false when there is nobody to show it to yet (it is
    // kept and shown at the start of a later pass).
    using Notify = std::function<bool(const juce::String& title, const juce::String& text)>;

    // `file`: the record file; `pendingFile`: the pending list, from which
    // the deleted ideas go. Starts the two threads; the deletes left
    // recorded go out at once.
    CloudDeleteQueue(IIdeaSyncFrame& frame, IAppConfig& config, const juce::File& file, const juce::File& pendingFile,
                     Notify notify);
    // Stops (see Stop).
    ~CloudDeleteQueue();

    CloudDeleteQueue(const CloudDeleteQueue&) = delete;
    CloudDeleteQueue& operator=(const CloudDeleteQueue&) = delete;

    // What the summaries in `cache` say of the idea (the null uuid: of every
    // idea they name). One idea always gives one entry.
    static std::vector<KnownIdea> ReadKnownIdeas(const juce::File& cache, const juce::Uuid& idea);

    // Records a delete asked now for `service` by `userId`, queues it and
    // takes the idea (the null uuid: every idea) off the pending list.
    // Returns with the ticket to wait for its first try.
    juce::uint64 Ask(const juce::Uuid& idea, bool async, std::vector<KnownIdea> known, const juce::String& service,
                     const juce::String& userId);
    // The same, with what the user saw read by `readKnown` while no upload of
    // this device can end (see BeginPost).
    juce::uint64 Ask(const juce::Uuid& idea, bool async, const std::function<std::vector<KnownIdea>()>& readKnown,
                     const juce::String& service, const juce::String& userId);

    // An upload of this device posts `revision` of `idea`, whose summary as
    // posted has the SummaryPrint `print`: a version made here, which the
    // user sees. False when the idea's delete is on its way (nothing is
    // posted then). Otherwise a delete asked before EndPost names the
    // revision posted once it is (one asked later reads it from the summary
    // the upload wrote before EndPost), and a delete of the idea goes out
    // only after EndPost: it never reaches the service ahead of the post.
    bool BeginPost(const juce::Uuid& idea, int revision, const juce::String& print = {});
    // The upload ended; `posted`: the service took the revision (false: it
    // refused it or gave no answer, and what the user saw is not raised; the
    // post is kept as one the service may hold, which a delete of the idea
    // asked later takes with it).
    void EndPost(const juce::Uuid& idea, bool posted);
    // Waits until the delete of `ticket` (and every one queued before it)
    // has been tried, or the queue stops.
    void WaitFor(juce::uint64 ticket);

    // At the start of a pass (never on the network, nor waiting for another
    // process): reads the records again (another process may have written
    // some) and shows the notices held for lack of a host. Returns the
    // pass's token for PassEnded.
    juce::uint64 PassStarted();
    void PassEnded(juce::uint64 token);
    // The recorded deletes of the account and address in use go out again,
    // on the delete thread (a library pass that found the service online).
    void SendAgain();

    // The idea's delete (or a delete of every idea that knew it) is on its
    // way for the account and address of the last pass or ask, or it went
    // through while a pass that may have listed the idea still runs.
    bool IsBeingDeleted(const juce::Uuid& idea) const;

    // Waits until every delete queued so far has been tried (a negative
    // time-out: without limit). True when none of the account and address in
    // use is left recorded.
    bool WaitUntilTried(int timeoutMs);

    // Ends both threads: the request in flight is cancelled, what was not
    // answered stays recorded, and what was asked is written first.
    void Stop();

    struct Record; // one recorded delete (CloudDeleteQueue.cpp)

    // Tests: asked before each thread of a queue starts, with its name; a
    // false answer makes that start fail. Null: every thread starts.
    using StartHook = bool (*)(const juce::String& threadName);
    static std::atomic<StartHook> startHookForTests;
    // Tests: asked before the record file is read; a false answer makes the
    // read fail as an I/O error (EIO, no file handle left) does. Null: every
    // read goes ahead.
    using ReadHook = bool (*)(const juce::File& file);
    static std::atomic<ReadHook> readHookForTests;
    // Tests: given each summary ReadKnownIdeas read, as it read it (what a
    // delete asked then will name as seen). Null: nothing is told.
    using KnownHook = void (*)(const juce::var& summary);
    static std::atomic<KnownHook> knownHookForTests;

private:
    enum class Outcome
    {
        Done,
        TryLater,
        WaitForSignIn // "Result" 2: kept, and sent again only with another session key
    };

    // What became of one idea of a delete sent later than asked.
    enum class IdeaOutcome
    {
        Deleted,  // removed, or gone already
        Kept,     // changed since the user saw it (or nothing tells): left in the cloud
        TryLater,      // a "try later" answer
        WaitForSignIn, // "Result" 2
        Refused        // any other answer; `what` says which
    };

    void SenderLoop();
    void WriterLoop();
    void Replay();
    void Send(const juce::String& id);
    // Each adds to `deleted` the ideas it found deleted on the service, and
    // sets `reached` when an answer of the service came.
    Outcome SendAsAsked(Record& record, const std::string& key, std::vector<juce::String>& deleted, bool& reached);
    Outcome SendChecked(Record& record, const std::string& key, std::vector<juce::String>& deleted, bool& reached);
    // Looks the idea up and, when the service holds no revision above the
    // one the user saw, deletes it naming that revision.
    IdeaOutcome DeleteOne(const KnownIdea& idea, const std::string& key, bool async, bool& reached,
                          juce::String& what);
    // After a try that got no answer: whether it reached the service (the
    // service answers now); false while the queue stops.
    bool Reachable();
    void End(const Record& record, const std::vector<juce::String>& deleted);
    void Save(const Record& record);
    void PersistUnsaved();
    Result UpdateFile(const std::function<bool(std::vector<Record>&)>& change);
    juce::uint64 PushLocked(const juce::String& id);
    bool BelongsHere(const Record& record) const; // called with m_mutex held
    bool IsBeingDeletedLocked(const juce::String& idea) const;
    bool IsPostingLocked(const Record& record) const;
    juce::String CurrentService() const;
    juce::String CurrentAccount() const;
    void Tell(const juce::String& title, const juce::String& text);
    void DeliverHeldNotices();

    IIdeaSyncFrame& m_frame;
    IAppConfig& m_config;
    const juce::File m_file;
    const juce::File m_pendingFile;
    const Notify m_notify;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Record> m_unsaved; // asked here, not yet in the file
    std::vector<Record> m_onFile;  // the file as last read or written here
    // Records ended here that may still be on file (removed with the next
    // change of it that succeeds).
    std::set<juce::String> m_ended;
    juce::uint64 m_fileGeneration = 0; // counts the changes this process made
    // The ideas of the records above that belong here (IsBeingDeleted).
    mutable std::set<juce::String> m_index;
    mutable bool m_indexDirty = true;
    // Asked here while the sender was free, its first try not come yet: the
    // records whose first try goes out as asked.
    std::set<juce::String> m_fresh;
    bool m_writerDue = false;
    std::deque<juce::String> m_jobs;
    juce::String m_current;
    juce::uint64 m_queued = 0;
    juce::uint64 m_done = 0;
    bool m_stop = false;
    // A thread that could not start: nothing waits for the sender, and what
    // was asked is written at Stop when the writer is missing.
    bool m_senderDown = false;
    bool m_writerDown = false;
    juce::String m_account;
    juce::String m_address;
    // The sender's own: the hash of the session key the service last refused
    // ("Result" 2; 0: none). No delete goes out with that key again.
    size_t m_refusedKey = 0;
    std::vector<std::pair<juce::String, juce::String>> m_heldNotices;
    // The ideas of the deletes that ended (removed from the service, or
    // kept there), each with the count of deletions at its end, kept while
    // a pass that started before that runs (its listing may still name
    // them, or have left them out); and the counts at which the running
    // passes started.
    juce::uint64 m_deletions = 0;
    std::vector<std::pair<juce::String, juce::uint64>> m_deleted;
    std::multiset<juce::uint64> m_passes;
    // The uploads of this device on their way: idea -> revision posted and
    // its print.
    std::map<juce::String, std::pair<int, juce::String>> m_posts;
    // The posts of this device that got no answer, by idea (the newest few):
    // the service may hold them in part. Forgotten once a later post of the
    // idea is taken, or its delete ended.
    std::map<juce::String, std::vector<std::pair<int, juce::String>>> m_unanswered;
    // The revisions this device posted of ideas whose delete was asked
    // meanwhile, until no delete names them.
    std::map<juce::String, int> m_posted;

    std::unique_ptr<juce::Thread> m_sender;
    std::unique_ptr<juce::Thread> m_writer;
};
} // namespace td
