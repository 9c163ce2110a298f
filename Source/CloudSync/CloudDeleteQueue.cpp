#include "CloudDeleteQueue.h"

#include "CloudAnswers.h"
#include "CloudPendingList.h"
#include "CloudSyncKeys.h"
#include "CloudSyncNames.h"
#include "CloudWebClient.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/TDJuceThread.h"
#include "Core/UntrustedJson.h"
#include "Model/IdeaJsonFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace td
{
struct CloudDeleteQueue::Record
{
    juce::String id;
    juce::String idea; // uuid text; empty: every idea of the account
    bool async = false;
    juce::String userId;
    juce::String service;
    juce::int64 askedMs = 0;
    int attempts = 0;
    std::vector<KnownIdea> known;
    std::vector<KnownIdea> kept;        // made or changed elsewhere since: left in the cloud
    std::vector<KnownIdea> notDeleted;  // refused by the service, or given up
    juce::String reason;                // why (for the notice)
    bool legacy = false;                // written by an older version: no address, nothing known
    bool unreadable = false;            // an entry not understood: kept as it is
    juce::var raw;                      // the entry as read (legacy and unreadable ones)

    bool AllIdeas() const { return idea.isEmpty(); }
};

namespace
{
using Record = CloudDeleteQueue::Record;
using KnownIdea = CloudDeleteQueue::KnownIdea;

constexpr juce::int64 kMaxFileBytes = juce::int64(16) << 20;
// A job of the sender that is no record: send the recorded ones again.
const juce::String kReplayJob = "replay";

// Every read-modify-write of a record file in this process (the flock then
// keeps the other processes out).
std::mutex& FileMutex()
{
    static std::mutex mutex;
    return mutex;
}

// A whole number that fits an int; false for anything else.
bool IntOf(const juce::var& value, int& out)
{
    double d = 0;
    if (value.isInt() || value.isInt64())
        d = static_cast<double>(static_cast<juce::int64>(value));
    else if (value.isDouble())
        d = static_cast<double>(value);
    else
        return false;
    if (!std::isfinite(d) || d != std::floor(d) || d < std::numeric_limits<int>::min()
        || d > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(d);
    return true;
}

bool IsIdeaText(const juce::String& text)
{
    juce::Uuid uuid;
    return text.isEmpty() || (IsIdeaUuidText(text) && ParseIdeaUuid(text, uuid) == Ok);
}

juce::var KnownToVar(const std::vector<KnownIdea>& ideas)
{
    juce::Array<juce::var> list;
    for (const auto& k : ideas)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("IdeaId", k.idea);
        o->setProperty("Revision", k.revision);
        o->setProperty("Name", k.name);
        if (k.print.isNotEmpty())
            o->setProperty("Print", k.print);
        if (!k.posted.empty())
        {
            juce::Array<juce::var> posted;
            for (const auto& [revision, print] : k.posted)
            {
                auto* p = new juce::DynamicObject();
                p->setProperty("Revision", revision);
                p->setProperty("Print", print);
                posted.add(juce::var(p));
            }
            o->setProperty("Posted", posted);
        }
        list.add(juce::var(o));
    }
    return juce::var(list);
}

bool KnownFromVar(const juce::var& value, std::vector<KnownIdea>& out)
{
    auto* list = value.getArray();
    if (list == nullptr)
        return false;
    for (const auto& entry : *list)
    {
        KnownIdea k;
        k.idea = entry.getProperty("IdeaId", juce::var()).toString();
        if (!entry.isObject() || k.idea.isEmpty() || !IsIdeaText(k.idea)
            || !IntOf(entry.getProperty("Revision", juce::var()), k.revision))
            return false;
        k.name = entry.getProperty("Name", juce::var()).toString();
        k.print = entry.getProperty("Print", juce::var()).toString();
        // Posts without an answer that cannot be read are left out: the
        // delete then keeps what it cannot tell is this device's own.
        if (auto* posted = entry.getProperty("Posted", juce::var()).getArray())
            for (const auto& p : *posted)
            {
                int revision = 0;
                const auto print = p.getProperty("Print", juce::var()).toString();
                if (IntOf(p.getProperty("Revision", juce::var()), revision) && print.isNotEmpty())
                    k.posted.emplace_back(revision, print);
            }
        out.push_back(k);
    }
    return true;
}

juce::var ToVar(const Record& r)
{
    if (r.unreadable || r.legacy)
        return r.raw;
    auto* o = new juce::DynamicObject();
    o->setProperty("RecordId", r.id);
    o->setProperty("IdeaId", r.idea);
    o->setProperty("Async", r.async);
    o->setProperty("UserId", r.userId);
    o->setProperty("ServiceUrl", r.service);
    o->setProperty("AskedMs", r.askedMs);
    o->setProperty("Attempts", r.attempts);
    o->setProperty("Known", KnownToVar(r.known));
    o->setProperty("Kept", KnownToVar(r.kept));
    o->setProperty("NotDeleted", KnownToVar(r.notDeleted));
    o->setProperty("Reason", r.reason);
    return juce::var(o);
}

Record FromVar(const juce::var& entry)
{
    Record r;
    r.raw = entry;
    const auto& idea = entry.getProperty("IdeaId", juce::var());
    if (!entry.isObject() || !idea.isString() || !IsIdeaText(idea.toString()))
    {
        // An entry without its idea text is never read as "every idea": only
        // a written empty text says that.
        r.unreadable = true;
        r.id = "unreadable:" + juce::JSON::toString(entry, true);
        return r;
    }
    r.idea = idea.toString();
    r.async = static_cast<bool>(entry.getProperty("Async", false));
    r.userId = entry.getProperty("UserId", juce::var()).toString();
    const auto& id = entry.getProperty("RecordId", juce::var());
    const auto& service = entry.getProperty("ServiceUrl", juce::var());
    const auto& asked = entry.getProperty("AskedMs", juce::var());
    bool complete = id.isString() && id.toString().isNotEmpty() && service.isString()
                    && (asked.isInt() || asked.isInt64() || asked.isDouble())
                    && KnownFromVar(entry.getProperty("Known", juce::var()), r.known);
    if (complete)
    {
        r.id = id.toString();
        r.service = service.toString();
        r.askedMs = static_cast<juce::int64>(asked);
        // A count that cannot be read counts as spent: the next try ends it.
        if (!IntOf(entry.getProperty("Attempts", 0), r.attempts))
            r.attempts = CloudDeleteQueue::kMaxAttempts;
        KnownFromVar(entry.getProperty("Kept", juce::var()), r.kept);
        KnownFromVar(entry.getProperty("NotDeleted", juce::var()), r.notDeleted);
        r.reason = entry.getProperty("Reason", juce::var()).toString();
        return r;
    }
    // Written by an older version: no address and nothing of what the user
    // saw. Its id is made from what it holds.
    r.known.clear();
    r.legacy = true;
    r.id = "legacy:" + r.idea + ":" + r.userId + ":" + (r.async ? "1" : "0");
    return r;
}

enum class ReadState
{
    Read,
    NotRead, // could not be read now (an I/O error, no file handle left, not a file): tried again later
    NotParsed // read, but not a list of records (or far too large to be one)
};

ReadState ReadRecords(const juce::File& file, std::vector<Record>& records)
{
    records.clear();
    if (!file.exists())
        return ReadState::Read;
    if (!file.existsAsFile())
        return ReadState::NotRead;
    if (file.getSize() > kMaxFileBytes)
        return ReadState::NotParsed;
    juce::MemoryBlock bytes;
    const auto hook = CloudDeleteQueue::readHookForTests.load();
    if ((hook != nullptr && !hook(file)) || !file.loadFileAsData(bytes))
        return ReadState::NotRead;
    if (bytes.getSize() == 0)
        return ReadState::Read;
    juce::var json;
    juce::String problem;
    if (ParseUntrustedJsonBytes(bytes.getData(), bytes.getSize(), json, problem) != Ok || !json.isArray())
        return ReadState::NotParsed;
    for (const auto& entry : *json.getArray())
        records.push_back(FromVar(entry));
    return ReadState::Read;
}

Result WriteRecords(const juce::File& file, const std::vector<Record>& records)
{
    if (records.empty())
        return (!file.existsAsFile() || file.deleteFile()) ? Ok : WriteFailed;
    juce::Array<juce::var> list;
    for (const auto& r : records)
        list.add(ToVar(r));
    const auto text = juce::JSON::toString(juce::var(list)).toStdString();
    AtomicWriteFailure failure;
    const auto result = WriteFileAtomically(file, text.data(), text.size(), -1, &failure);
    if (result != Ok)
        TD_DBG("ERROR: CloudSync: could not write " << CloudDeleteQueue::kFileName << " (" << failure.Describe()
                                                    << ")");
    return result;
}

juce::String Names(const std::vector<KnownIdea>& ideas)
{
    constexpr int kShown = 8;
    juce::StringArray names;
    for (const auto& k : ideas)
    {
        if (names.size() == kShown)
        {
            names.add("and " + juce::String(static_cast<int>(ideas.size()) - kShown) + " more");
            break;
        }
        auto name = k.name.isNotEmpty() ? k.name : k.idea;
        if (name.length() > 80)
            name = name.substring(0, 80) + "...";
        names.add("'" + name + "'");
    }
    return names.joinIntoString(", ");
}

// What an answer was, in a few words (the log and the notice).
juce::String Describe(const CloudRequestOutcome& answer, int result, bool resultRead)
{
    if (!answer.connected)
        return "no answer";
    if (answer.webPage && answer.httpStatus >= 200 && answer.httpStatus < 300)
        return "a web page in place of the service's answer";
    if (answer.httpStatus >= 300 && answer.httpStatus < 400)
        return "a redirect (HTTP " + juce::String(answer.httpStatus) + "), not followed";
    if (answer.httpStatus < 200 || answer.httpStatus >= 300)
        return "HTTP " + juce::String(answer.httpStatus);
    if (answer.response.isEmpty())
        return "an empty answer";
    if (!resultRead)
        return "an answer the service does not give";
    return "\"Result\" " + juce::String(result);
}

enum class Answer
{
    Ok,       // "Result" 0
    Gone,     // "Result" 4: not there (any more)
    Newer,    // "Result" 8: a delete that named the revision seen; the idea holds a newer one
    TryLater, // no connection, a time-out, 502/503/504, a page with a 2xx status, "Result" 1
    SignIn,   // "Result" 2: the session key is no longer taken
    Final     // anything else
};

Answer Classify(const CloudRequestOutcome& answer, juce::var* json, juce::String& description)
{
    int result = 0;
    bool resultRead = false;
    juce::var parsed;
    if (answer.connected && answer.httpStatus >= 200 && answer.httpStatus < 300 && answer.response.isNotEmpty()
        && ParseUntrustedJson(answer.response, parsed) == Ok && parsed.isObject())
        resultRead = IntOf(parsed.getProperty(keys::Result(), juce::var()), result);
    description = Describe(answer, result, resultRead);
    if (json != nullptr)
        *json = parsed;
    if (!answer.connected)
        return Answer::TryLater;
    if (answer.httpStatus == 502 || answer.httpStatus == 503 || answer.httpStatus == 504)
        return Answer::TryLater;
    // A page declared as such with a success status is not the service's
    // answer: a captive portal or a proxy answered in its place, and the
    // request never reached the service.
    if (answer.webPage && answer.httpStatus >= 200 && answer.httpStatus < 300)
        return Answer::TryLater;
    if (!resultRead)
        return Answer::Final;
    switch (result)
    {
        case cloud::ServiceOk:
            return Answer::Ok;
        case cloud::ServiceUnavailable:
            return Answer::TryLater;
        case cloud::ServiceKeyRejected:
            return Answer::SignIn;
        case cloud::ServiceNotFound:
            return Answer::Gone;
        case cloud::ServiceNewerRevision:
            return Answer::Newer;
        default:
            return Answer::Final;
    }
}

// The delete of one idea that names the revision the user saw: a service
// that checks it keeps an idea holding a newer one.
juce::URL GuardedDeleteUrl(const juce::URL& base, const std::string& key, const KnownIdea& idea, bool async)
{
    return DeleteIdeaUrl(base, key, juce::Uuid(idea.idea), async)
        .withParameter(CloudDeleteQueue::kSeenRevisionParameter, juce::String(idea.revision));
}

// What the user saw of the one idea of a record (a record of one idea always
// knows one entry; -1: nothing).
KnownIdea SeenOf(const Record& record)
{
    for (const auto& k : record.known)
        if (k.idea == record.idea)
            return k;
    return KnownIdea{record.idea, -1, {}, {}, {}};
}

// A revision the service holds only in part that this device posted itself
// and heard no answer to (its files never followed it): right above the one
// the user saw with this device's version as its summary, or one of the
// posts this device noted as unanswered (the idea saved again since). It
// holds nothing the user did not see and delete, and no device could ever
// finish it.
bool IsOwnUnansweredPost(const KnownIdea& seen, const KnownIdea& listed)
{
    if (listed.print.isEmpty())
        return false;
    if (seen.revision >= 0 && listed.revision == seen.revision + 1 && listed.print == seen.print)
        return true;
    return std::any_of(seen.posted.begin(), seen.posted.end(), [&](const std::pair<int, juce::String>& post) {
        return post.first == listed.revision && post.second == listed.print;
    });
}

// Notes the posts of the idea that got no answer with what the user saw of it.
void AddUnanswered(KnownIdea& k, const std::map<juce::String, std::vector<std::pair<int, juce::String>>>& unanswered)
{
    const auto it = unanswered.find(k.idea);
    if (it == unanswered.end())
        return;
    for (const auto& post : it->second)
        if (std::find(k.posted.begin(), k.posted.end(), post) == k.posted.end())
            k.posted.push_back(post);
}

// The ideas of a listing: uuid text -> the highest revision it names (its
// summary's and its files'; INT_MAX when one cannot be read), its name, and
// the print of a revision held only in part.
std::map<juce::String, KnownIdea> ListedIdeas(const juce::var& listing)
{
    std::map<juce::String, KnownIdea> out;
    if (auto* ideas = listing.getProperty(keys::Ideas(), juce::var()).getArray())
        for (const auto& entry : *ideas)
        {
            juce::var json;
            juce::Uuid uuid;
            if (ParseIdeaJsonText(entry.getProperty(keys::IdeaJson(), "").toString(), json) != Ok || !json.isObject()
                || ParseIdeaUuid(json.getProperty(keys::UUID(), "").toString(), uuid) != Ok)
                continue;
            KnownIdea k;
            k.idea = uuid.toString();
            k.name = json.getProperty(keys::Name(), "").toString();
            if (int state = 0; IntOf(entry.getProperty(keys::State(), juce::var()), state) && state == 1)
                k.print = cloud::SummaryPrint(json);
            int revision = 0;
            k.revision = IntOf(json.getProperty(keys::Revision(), 0), revision) ? revision
                                                                                : std::numeric_limits<int>::max();
            if (auto* files = entry.getProperty(keys::Files(), juce::var()).getArray())
                for (const auto& f : *files)
                {
                    const auto& value = f.getProperty(keys::Revision(), juce::var());
                    if (value.isVoid())
                        continue;
                    int fileRevision = 0;
                    k.revision = std::max(k.revision, IntOf(value, fileRevision) ? fileRevision
                                                                                 : std::numeric_limits<int>::max());
                }
            auto& slot = out[k.idea];
            if (slot.idea.isEmpty() || k.revision > slot.revision)
                slot = k;
        }
    return out;
}

void AddOnce(std::vector<KnownIdea>& list, const KnownIdea& idea)
{
    if (std::none_of(list.begin(), list.end(), [&](const KnownIdea& k) { return k.idea == idea.idea; }))
        list.push_back(idea);
}

// The ideas still to delete were not: the user is told why. A delete of
// every idea that knew of none still says so.
void NotDeleted(Record& record, const juce::String& reason)
{
    record.reason = reason;
    for (const auto& k : record.known)
        AddOnce(record.notDeleted, k);
    if (record.AllIdeas() && record.known.empty() && record.notDeleted.empty())
        record.notDeleted.push_back(KnownIdea{{}, -1, {}, {}, {}});
    record.known.clear();
}

juce::String DateText(juce::int64 ms)
{
    return juce::Time(ms).toString(true, false);
}
} // namespace

// ---------------------------------------------------------------------------

CloudDeleteQueue::CloudDeleteQueue(IIdeaSyncFrame& frame, IAppConfig& config, const juce::File& file,
                                   const juce::File& pendingFile, Notify notify)
    : m_frame(frame), m_config(config), m_file(file), m_pendingFile(pendingFile), m_notify(std::move(notify))
{
    {
        // Deletes an earlier run (or another process) left go out now.
        std::lock_guard<std::mutex> lock(m_mutex);
        PushLocked(kReplayJob);
    }
    m_sender = std::make_unique<TDJuceFunctionThread>("DeleteIdeaOnCloud", [this] {
        SenderLoop();
        return 0;
    });
    m_writer = std::make_unique<TDJuceFunctionThread>("PendingCloudDeletes", [this] {
        WriterLoop();
        return 0;
    });
    const auto start = [](juce::Thread& thread) {
        const auto hook = startHookForTests.load();
        if (hook != nullptr && !hook(thread.getThreadName()))
            return false;
        return thread.startThread();
    };
    const bool senderStarted = start(*m_sender);
    const bool writerStarted = start(*m_writer);
    if (!senderStarted)
        TD_DBG("ERROR: CloudSync: the thread DeleteIdeaOnCloud could not start; no delete is sent by this "
               "client, and the ones asked stay recorded in "
               << kFileName << " for a later start");
    if (!writerStarted)
        TD_DBG("ERROR: CloudSync: the thread PendingCloudDeletes could not start; deletes asked are written as "
               "they are sent, or when the client closes");
    if (!senderStarted || !writerStarted)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_senderDown = !senderStarted;
        m_writerDown = !writerStarted;
        if (m_senderDown)
            m_jobs.clear();
    }
}

std::atomic<CloudDeleteQueue::StartHook> CloudDeleteQueue::startHookForTests{nullptr};
std::atomic<CloudDeleteQueue::ReadHook> CloudDeleteQueue::readHookForTests{nullptr};
std::atomic<CloudDeleteQueue::KnownHook> CloudDeleteQueue::knownHookForTests{nullptr};

CloudDeleteQueue::~CloudDeleteQueue()
{
    Stop();
}

void CloudDeleteQueue::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_changed.notify_all();
    if (m_sender != nullptr)
    {
        m_sender->signalThreadShouldExit();
        // A request may start just after a cancel: cancel until the thread
        // has gone.
        while (!m_sender->waitForThreadToExit(5))
            m_frame.CancelRequests();
    }
    // The writer writes what was asked before it ends; without it, that is
    // done here.
    if (m_writer != nullptr)
        m_writer->waitForThreadToExit(-1);
    bool writerDown = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        writerDown = m_writerDown;
    }
    if (writerDown)
        PersistUnsaved();
}

juce::String CloudDeleteQueue::CurrentService() const
{
    return m_frame.GetServiceUrl().toString(false);
}

juce::String CloudDeleteQueue::CurrentAccount() const
{
    return juce::String::fromUTF8(m_config.GetUserId().c_str());
}

std::vector<KnownIdea> CloudDeleteQueue::ReadKnownIdeas(const juce::File& cache, const juce::Uuid& idea)
{
    std::map<juce::String, KnownIdea> found;
    auto take = [&](const juce::File& file, const juce::String& text, bool cloudCopy) {
        juce::var json;
        if (ReadIdeaJsonFile(file, json) != Ok || !json.isObject())
            return;
        if (const auto hook = knownHookForTests.load())
            hook(json);
        auto& k = found[text];
        k.idea = text;
        int revision = 0;
        if (IntOf(json.getProperty(keys::Revision(), juce::var()), revision))
            k.revision = std::max(k.revision, revision);
        // The name as this device shows it: its own summary's first.
        const auto name = json.getProperty(keys::Name(), juce::var()).toString();
        if (name.isNotEmpty() && (k.name.isEmpty() || !cloudCopy))
            k.name = name;
        if (!cloudCopy)
            k.print = cloud::SummaryPrint(json);
    };
    if (!idea.isNull())
    {
        const auto text = idea.toString();
        take(ChildOf(cache, text + ".json"), text, false);
        take(ChildOf(cache, text + "_cloud.json"), text, true);
        found[text].idea = text;
    }
    else
    {
        for (const auto& file : ListFolder(cache, ".json"))
        {
            const auto stem = file.getFileNameWithoutExtension();
            const bool cloudCopy = stem.endsWith("_cloud");
            const auto text = cloudCopy ? stem.dropLastCharacters(6) : stem;
            if (IsIdeaUuidText(text))
                take(file, text, cloudCopy);
        }
    }
    std::vector<KnownIdea> out;
    for (auto& entry : found)
        out.push_back(std::move(entry.second));
    return out;
}

juce::uint64 CloudDeleteQueue::Ask(const juce::Uuid& idea, bool async, std::vector<KnownIdea> known,
                                   const juce::String& service, const juce::String& userId)
{
    return Ask(idea, async, [&known] { return std::move(known); }, service, userId);
}

juce::uint64 CloudDeleteQueue::Ask(const juce::Uuid& idea, bool async,
                                   const std::function<std::vector<KnownIdea>()>& readKnown,
                                   const juce::String& service, const juce::String& userId)
{
    Record r;
    r.id = juce::Uuid().toString();
    r.idea = idea.isNull() ? juce::String() : idea.toString();
    r.async = async;
    r.userId = userId;
    r.service = service;
    r.askedMs = juce::Time::currentTimeMillis();
    juce::uint64 ticket = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Read with no upload ending meanwhile: an upload writes the
        // revision it posted to the summary before it ends, and one still on
        // its way raises this record's revision when it ends.
        r.known = readKnown();
        for (auto& k : r.known)
            AddUnanswered(k, m_unanswered);
        m_unsaved.push_back(r);
        m_indexDirty = true;
        // Goes out as asked only when the sender takes it up at once, with
        // nothing ahead of it. One that waits behind another delete (a slow
        // or unanswered one) goes out later than asked: ideas may be made or
        // changed elsewhere meanwhile, so it is sent in the checked form.
        if (m_jobs.empty() && m_current.isEmpty())
            m_fresh.insert(r.id);
        m_writerDue = true;
        m_account = userId;
        m_address = service;
        ticket = PushLocked(r.id);
    }
    m_changed.notify_all();
    // The ideas leave the pending list whatever the service answers (the
    // device no longer keeps them), before the asking returns: a save made
    // after it keeps its mark.
    if (idea.isNull())
        CloudPendingList::Clear(m_pendingFile);
    else
        CloudPendingList::SetPending(m_pendingFile, idea, false);
    return ticket;
}

juce::uint64 CloudDeleteQueue::PushLocked(const juce::String& id)
{
    const bool onItsWay = m_current == id || std::find(m_jobs.begin(), m_jobs.end(), id) != m_jobs.end();
    if (!onItsWay && !m_stop && !m_senderDown)
    {
        m_jobs.push_back(id);
        ++m_queued;
    }
    return m_queued;
}

void CloudDeleteQueue::WaitFor(juce::uint64 ticket)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_stop || m_senderDown || m_done >= ticket; });
}

bool CloudDeleteQueue::WaitUntilTried(int timeoutMs)
{
    const auto account = CurrentAccount();
    const auto address = CurrentService();
    std::unique_lock<std::mutex> lock(m_mutex);
    // Until the queue is empty: a replay queues the records it finds.
    const auto idle = [&] { return m_stop || m_senderDown || (m_jobs.empty() && m_current.isEmpty()); };
    if (timeoutMs < 0)
        m_changed.wait(lock, idle);
    else if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle))
        return false;
    for (const auto* list : {&m_unsaved, &m_onFile})
        for (const auto& r : *list)
            if (!r.unreadable && r.userId == account && (r.legacy || r.service == address)
                && m_ended.count(r.id) == 0)
                return false;
    return true;
}

juce::uint64 CloudDeleteQueue::PassStarted()
{
    juce::uint64 token = 0;
    {
        // Read without the file's locks (a write replaces the file whole):
        // a pass never waits for another process's write. A change this
        // process made meanwhile is newer than what was read.
        juce::uint64 generation = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            generation = m_fileGeneration;
        }
        std::vector<Record> records;
        const bool read = ReadRecords(m_file, records) == ReadState::Read;
        auto account = CurrentAccount();
        auto address = CurrentService();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (read && generation == m_fileGeneration)
            m_onFile = std::move(records);
        m_account = std::move(account);
        m_address = std::move(address);
        m_indexDirty = true;
        token = m_deletions;
        m_passes.insert(token);
    }
    DeliverHeldNotices();
    return token;
}

void CloudDeleteQueue::PassEnded(juce::uint64 token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_passes.find(token);
    if (it != m_passes.end())
        m_passes.erase(it);
    // What no running pass can have listed any more is forgotten.
    const auto oldest = m_passes.empty() ? m_deletions : *m_passes.begin();
    m_deleted.erase(std::remove_if(m_deleted.begin(), m_deleted.end(),
                                   [&](const std::pair<juce::String, juce::uint64>& d) { return d.second <= oldest; }),
                    m_deleted.end());
}

void CloudDeleteQueue::SendAgain()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        PushLocked(kReplayJob);
    }
    m_changed.notify_all();
}

bool CloudDeleteQueue::BelongsHere(const Record& r) const
{
    return !r.unreadable && r.userId == m_account && (r.legacy || r.service == m_address) && m_ended.count(r.id) == 0;
}

bool CloudDeleteQueue::IsBeingDeleted(const juce::Uuid& idea) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return IsBeingDeletedLocked(idea.toString());
}

bool CloudDeleteQueue::BeginPost(const juce::Uuid& idea, int revision, const juce::String& print)
{
    const auto text = idea.toString();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (IsBeingDeletedLocked(text))
        return false;
    m_posts[text] = {revision, print};
    return true;
}

void CloudDeleteQueue::EndPost(const juce::Uuid& idea, bool posted)
{
    const auto text = idea.toString();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_posts.find(text);
        if (it == m_posts.end())
            return;
        // A delete of the idea now on its way was asked while it was posted
        // (none is posted once its delete is): it takes the revision posted
        // when it goes out (Send).
        if (posted && IsBeingDeletedLocked(text))
            m_posted[text] = std::max(m_posted[text], it->second.first);
        // A post without an answer may have been stored; one taken since
        // stands above it.
        if (posted)
        {
            m_unanswered.erase(text);
        }
        else if (it->second.second.isNotEmpty())
        {
            constexpr size_t kKept = 4;
            auto& unanswered = m_unanswered[text];
            if (std::find(unanswered.begin(), unanswered.end(), it->second) == unanswered.end())
                unanswered.push_back(it->second);
            if (unanswered.size() > kKept)
                unanswered.erase(unanswered.begin());
        }
        m_posts.erase(it);
    }
    m_changed.notify_all();
}

bool CloudDeleteQueue::IsPostingLocked(const Record& record) const
{
    if (m_posts.empty())
        return false;
    if (!record.AllIdeas() && m_posts.count(record.idea) != 0)
        return true;
    for (const auto& k : record.known)
        if (m_posts.count(k.idea) != 0)
            return true;
    return false;
}

bool CloudDeleteQueue::IsBeingDeletedLocked(const juce::String& text) const
{
    if (!m_passes.empty())
    {
        const auto oldest = *m_passes.begin();
        for (const auto& d : m_deleted)
            if (d.first == text && d.second > oldest)
                return true;
    }
    // Asked once per idea and stage of a pass: the ideas of the records are
    // gathered once for every change of them.
    if (m_indexDirty)
    {
        m_index.clear();
        for (const auto* list : {&m_unsaved, &m_onFile})
            for (const auto& r : *list)
            {
                if (!BelongsHere(r))
                    continue;
                if (!r.AllIdeas())
                    m_index.insert(r.idea);
                for (const auto& k : r.known)
                    m_index.insert(k.idea);
            }
        m_indexDirty = false;
    }
    return m_index.count(text) != 0;
}

// ---- The file ---------------------------------------------------------------

Result CloudDeleteQueue::UpdateFile(const std::function<bool(std::vector<Record>&)>& change)
{
    Result result = WriteFailed;
    juce::String setAside;
    {
        std::lock_guard<std::mutex> process(FileMutex());
        m_file.getParentDirectory().createDirectory();
        InterProcessFileLock lock(m_file.getSiblingFile(kLockFileName));
        if (!lock.Held())
        {
            TD_DBG("ERROR: CloudSync: could not lock " << kLockFileName << "; " << kFileName << " left as it is");
            return WriteFailed;
        }
        std::vector<Record> records;
        switch (ReadRecords(m_file, records))
        {
            case ReadState::Read:
                break;
            case ReadState::NotRead:
                // Neither moved nor written over: the next change reads it
                // again. What was asked meanwhile stays in memory.
                TD_DBG("ERROR: CloudSync: " << kFileName << " could not be read now; left as it is, to be read "
                                                            "again with the next change");
                return WriteFailed;
            case ReadState::NotParsed:
            {
                // Never written over: kept beside under a name of its own.
                const auto aside =
                    m_file.getSiblingFile(juce::String(kFileName) + ".unreadable").getNonexistentSibling(false);
                if (!m_file.moveFileTo(aside))
                {
                    TD_DBG("ERROR: CloudSync: " << kFileName << " cannot be read nor moved aside; it is left as it is");
                    return WriteFailed;
                }
                TD_DBG("ERROR: CloudSync: " << kFileName << " cannot be read; kept as " << aside.getFileName()
                                            << " and a new one started");
                setAside = aside.getFileName();
                records.clear();
                break;
            }
        }
        // Records this process ended while the file could not be changed
        // leave it with this change.
        std::set<juce::String> ended;
        {
            std::lock_guard<std::mutex> state(m_mutex);
            ended = m_ended;
        }
        const auto before = records.size();
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const Record& r) { return ended.count(r.id) != 0; }),
                      records.end());
        const bool changed = change(records);
        result = (changed || records.size() != before) ? WriteRecords(m_file, records) : Ok;
        if (result == Ok)
        {
            std::lock_guard<std::mutex> state(m_mutex);
            for (const auto& id : ended)
                m_ended.erase(id);
            m_onFile = records;
            m_indexDirty = true;
            ++m_fileGeneration;
        }
    }
    if (setAside.isNotEmpty())
        Tell("Cloud Delete", "The list of deletes waiting to reach the cloud could not be read; it is kept as '"
                                 + setAside + "' beside it. Ideas you deleted earlier may still be in the cloud.");
    return result;
}

void CloudDeleteQueue::PersistUnsaved()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_unsaved.empty())
            return;
    }
    std::set<juce::String> written;
    const auto result = UpdateFile([&](std::vector<Record>& records) {
        // Taken under the file's lock: one that ended meanwhile (sent from
        // memory) is not written back.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& r : m_unsaved)
        {
            written.insert(r.id);
            if (std::none_of(records.begin(), records.end(), [&](const Record& o) { return o.id == r.id; }))
                records.push_back(r);
        }
        return true;
    });
    if (result != Ok)
        return; // sent from memory meanwhile, written with the next change
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unsaved.erase(std::remove_if(m_unsaved.begin(), m_unsaved.end(),
                                   [&](const Record& r) { return written.count(r.id) != 0; }),
                    m_unsaved.end());
    m_indexDirty = true;
}

void CloudDeleteQueue::Save(const Record& record)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& r : m_unsaved)
            if (r.id == record.id)
            {
                r = record;
                m_indexDirty = true;
                return;
            }
    }
    UpdateFile([&](std::vector<Record>& records) {
        for (auto& r : records)
            if (r.id == record.id)
            {
                r = record;
                return true;
            }
        return false; // ended by another process meanwhile
    });
}

// ---- The writer -------------------------------------------------------------

void CloudDeleteQueue::WriterLoop()
{
    for (;;)
    {
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || m_writerDue; });
            m_writerDue = false;
            stopping = m_stop;
        }
        PersistUnsaved();
        if (stopping)
            return;
    }
}

// ---- The sender -------------------------------------------------------------

void CloudDeleteQueue::SenderLoop()
{
    for (;;)
    {
        juce::String job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop)
                return;
            job = m_jobs.front();
            m_jobs.pop_front();
            m_current = job;
        }
        if (job == kReplayJob)
            Replay();
        else
            Send(job);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_current.clear();
            ++m_done;
        }
        m_changed.notify_all();
    }
}

void CloudDeleteQueue::Replay()
{
    const auto account = CurrentAccount();
    const auto service = CurrentService();
    const auto now = juce::Time::currentTimeMillis();
    std::vector<juce::String> ids;
    // Records of another account or address that are past their age go
    // (nobody here can be told of them); the others of this account and
    // address are queued.
    UpdateFile([&](std::vector<Record>& records) {
        const auto before = records.size();
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const Record& r) {
                                         const bool stale = !r.unreadable && !r.legacy
                                                            && (r.userId != account || r.service != service)
                                                            && now - r.askedMs > kMaxAgeMs;
                                         if (stale)
                                             TD_DBG("ERROR: CloudSync: a delete asked on " << DateText(r.askedMs)
                                                                                           << " for another account "
                                                                                              "or address was never "
                                                                                              "sent; dropped");
                                         return stale;
                                     }),
                      records.end());
        for (const auto& r : records)
            if (!r.unreadable && r.userId == account && (r.legacy || r.service == service))
                ids.push_back(r.id);
        return records.size() != before;
    });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_account = account;
        m_address = service;
        m_indexDirty = true;
        for (const auto& r : m_unsaved)
            if (BelongsHere(r))
                ids.push_back(r.id);
        for (const auto& id : ids)
            PushLocked(id);
    }
    m_changed.notify_all();
}

void CloudDeleteQueue::Send(const juce::String& id)
{
    // A delete asked here is on file before it goes out.
    PersistUnsaved();
    Record record;
    bool found = false;
    bool fresh = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto find = [&] {
            for (const auto* list : {&m_unsaved, &m_onFile})
                for (const auto& r : *list)
                    if (r.id == id)
                        return &r;
            return static_cast<const Record*>(nullptr);
        };
        // Never ahead of an upload of its ideas still on its way: the
        // revision it posts is then known, and the post cannot land after
        // the delete.
        m_changed.wait(lock, [&] {
            const auto* r = find();
            return m_stop || r == nullptr || !IsPostingLocked(*r);
        });
        if (m_stop)
            return;
        // Only the try right after the asking goes out as asked (see Ask).
        // One that does not go out now (logged out, another account or
        // address) is sent later in the checked form: ideas may have been
        // made or changed elsewhere meanwhile.
        fresh = m_fresh.erase(id) != 0;
        if (const auto* r = find())
        {
            record = *r;
            found = true;
            for (auto& k : record.known)
            {
                if (const auto posted = m_posted.find(k.idea); posted != m_posted.end())
                    k.revision = std::max(k.revision, posted->second);
                AddUnanswered(k, m_unanswered);
            }
        }
    }
    if (!found || record.unreadable)
        return; // answered meanwhile (here or by another process)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_ended.count(id) != 0)
            return; // ended here; the file did not say so yet
    }
    const auto key = m_frame.GetSessionKey();
    if (key.empty() || record.userId != CurrentAccount() || (!record.legacy && record.service != CurrentService()))
        return; // kept until its account is logged in at its address
    if (m_refusedKey != 0 && std::hash<std::string>{}(key) == m_refusedKey)
        return; // kept until the user signs in again

    std::vector<juce::String> deleted;
    if (record.legacy)
    {
        TD_DBG("ERROR: CloudSync: a delete recorded by an earlier version (idea "
               << (record.AllIdeas() ? juce::String("every idea") : record.idea) << ") is not sent: "
               << "whether the ideas changed since cannot be told");
        End(record, deleted);
        return;
    }
    // The bound of the retries: given up, and the user told, after
    // kMaxAttempts tries or kMaxAgeMs after the asking.
    const auto spent = [&] {
        return record.attempts >= kMaxAttempts || juce::Time::currentTimeMillis() - record.askedMs > kMaxAgeMs;
    };
    const auto giveUp = [&] {
        TD_DBG("ERROR: CloudSync: the delete of " << (record.AllIdeas() ? juce::String("every idea") : record.idea)
                                                  << " asked on " << DateText(record.askedMs) << " is given up after "
                                                  << record.attempts << " tries");
        NotDeleted(record, "it could not be sent in " + juce::String(record.attempts) + " tries since "
                               + DateText(record.askedMs));
        End(record, deleted);
    };
    if (spent())
    {
        giveUp();
        return;
    }

    // Counted before the request (a try cut short by a crash counts), and
    // taken back when the try never reached the service.
    ++record.attempts;
    Save(record);
    bool reached = false;
    const auto outcome =
        fresh ? SendAsAsked(record, key, deleted, reached) : SendChecked(record, key, deleted, reached);
    if (outcome == Outcome::Done)
    {
        End(record, deleted);
        return;
    }
    if (outcome == Outcome::WaitForSignIn)
    {
        // The service no longer takes this key: no delete goes out with it
        // again. The try counts (the service answered).
        TD_DBG("CloudSync: the delete of " << (record.AllIdeas() ? juce::String("every idea") : record.idea)
                                           << " waits for the next sign-in: the session key is no longer taken");
        m_refusedKey = std::hash<std::string>{}(key);
    }
    if (!reached && !Reachable())
    {
        TD_DBG("CloudSync: the service was not reached; the try of the delete of "
               << (record.AllIdeas() ? juce::String("every idea") : record.idea) << " does not count");
        --record.attempts;
    }
    if (spent())
    {
        giveUp();
        return;
    }
    Save(record);
    // Ideas deleted before the try ended count even though the delete waits.
    if (!deleted.empty())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& idea : deleted)
            m_deleted.emplace_back(idea, ++m_deletions);
    }
}

bool CloudDeleteQueue::Reachable()
{
    {
        // Cut short as the queue stops: no answer, nothing more to ask.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return false;
    }
    // No answer came: a time-out of a service that took the request, or
    // no connection at all. The service answering now tells them apart.
    return m_frame.IsServiceOnline();
}

CloudDeleteQueue::Outcome CloudDeleteQueue::SendAsAsked(Record& record, const std::string& key,
                                                        std::vector<juce::String>& deleted, bool& reached)
{
    // "Delete all" is the one request for the account's ideas. The delete of
    // one idea names the revision the user saw, when this device knew one.
    const auto seen = record.AllIdeas() ? KnownIdea{} : SeenOf(record);
    const auto url = record.AllIdeas() ? DeleteIdeaUrl(m_frame.GetServiceUrl(), key, juce::Uuid::null(), record.async)
                     : seen.revision >= 0 ? GuardedDeleteUrl(m_frame.GetServiceUrl(), key, seen, record.async)
                                          : DeleteIdeaUrl(m_frame.GetServiceUrl(), key, juce::Uuid(record.idea),
                                                          record.async);
    const auto answer = m_frame.Delete(url);
    reached = reached || answer.connected;
    juce::String what;
    switch (Classify(answer, nullptr, what))
    {
        case Answer::Ok:
        case Answer::Gone:
            for (const auto& k : record.known)
                deleted.push_back(k.idea);
            if (!record.AllIdeas())
                deleted.push_back(record.idea);
            record.known.clear();
            return Outcome::Done;
        case Answer::Newer:
            if (record.AllIdeas())
                break;
            // Perhaps only this device's own post whose answer never came:
            // looked up, as a delete sent later is.
            if (seen.print.isNotEmpty() || !seen.posted.empty())
                return SendChecked(record, key, deleted, reached);
            TD_DBG("CloudSync: the cloud keeps " << record.idea << ": it holds a revision above " << seen.revision);
            AddOnce(record.kept, seen);
            record.known.clear();
            return Outcome::Done;
        case Answer::TryLater:
            TD_DBG("CloudSync: the delete of " << (record.AllIdeas() ? juce::String("every idea") : record.idea)
                                               << " waits: " << what);
            return Outcome::TryLater;
        case Answer::SignIn:
            return Outcome::WaitForSignIn;
        case Answer::Final:
            break;
    }
    TD_DBG("ERROR: Failed to delete idea from cloud: " << what << " "
                                                       << CloudWebClient::Shorten(answer.response).toStdString());
    if (record.AllIdeas())
        record.known.clear(); // the request was for all of them
    NotDeleted(record, what);
    return Outcome::Done;
}

CloudDeleteQueue::IdeaOutcome CloudDeleteQueue::DeleteOne(const KnownIdea& k, const std::string& key, bool async,
                                                          bool& reached, juce::String& what)
{
    // Looked up right before its own delete: a service that ignores the
    // revision a delete names still removes nothing changed before this.
    const auto lookup = m_frame.Fetch(m_frame.GetServiceUrl()
                                          .getChildURL("Tidemark")
                                          .getChildURL("Idea")
                                          .withParameter("sessionKey", juce::String(key))
                                          .withParameter("ideaId", k.idea));
    reached = reached || lookup.connected;
    juce::var listing;
    switch (Classify(lookup, &listing, what))
    {
        case Answer::Ok:
            break;
        case Answer::Gone:
            return IdeaOutcome::Deleted;
        case Answer::TryLater:
            what = "the look-up gave " + what;
            return IdeaOutcome::TryLater;
        case Answer::SignIn:
            return IdeaOutcome::WaitForSignIn;
        case Answer::Newer:
        case Answer::Final:
            TD_DBG("ERROR: Failed to delete idea from cloud: the look-up of "
                   << k.idea << " gave " << what << " " << CloudWebClient::Shorten(lookup.response).toStdString());
            return IdeaOutcome::Refused;
    }
    if (listing.getProperty(keys::Ideas(), juce::var()).getArray() == nullptr)
    {
        what = "an answer the service does not give";
        TD_DBG("ERROR: Failed to delete idea from cloud: a look-up of " << k.idea << " without ideas");
        return IdeaOutcome::Refused;
    }
    const auto listed = ListedIdeas(listing);
    const auto it = listed.find(k.idea);
    if (it == listed.end())
        return IdeaOutcome::Deleted; // gone already
    // Changed since the user saw it, or nothing tells what the user saw,
    // unless what it holds above is this device's own unanswered post.
    auto named = k;
    if (IsOwnUnansweredPost(k, it->second))
        named.revision = it->second.revision;
    else if (k.revision < 0 || it->second.revision > k.revision)
        return IdeaOutcome::Kept;

    const auto reply = m_frame.Delete(GuardedDeleteUrl(m_frame.GetServiceUrl(), key, named, async));
    reached = reached || reply.connected;
    switch (Classify(reply, nullptr, what))
    {
        case Answer::Ok:
        case Answer::Gone:
            return IdeaOutcome::Deleted;
        case Answer::Newer:
            TD_DBG("CloudSync: the cloud keeps " << k.idea << ": it holds a revision above " << k.revision);
            return IdeaOutcome::Kept;
        case Answer::TryLater:
            return IdeaOutcome::TryLater;
        case Answer::SignIn:
            return IdeaOutcome::WaitForSignIn;
        case Answer::Final:
            break;
    }
    TD_DBG("ERROR: Failed to delete idea from cloud: " << what << " "
                                                       << CloudWebClient::Shorten(reply.response).toStdString());
    return IdeaOutcome::Refused;
}

CloudDeleteQueue::Outcome CloudDeleteQueue::SendChecked(Record& record, const std::string& key,
                                                        std::vector<juce::String>& deleted, bool& reached)
{
    if (record.AllIdeas())
    {
        // What the service holds now: what it lists beyond what the user
        // saw, or at a revision above the one seen, stays.
        const auto url = m_frame.GetServiceUrl()
                             .getChildURL("Tidemark")
                             .getChildURL("Ideas")
                             .withParameter("sessionKey", juce::String(key));
        juce::var listing;
        juce::String what;
        const auto answer = m_frame.Fetch(url);
        reached = reached || answer.connected;
        switch (Classify(answer, &listing, what))
        {
            case Answer::TryLater:
                TD_DBG("CloudSync: the delete of every idea waits: listing gave " << what);
                return Outcome::TryLater;
            case Answer::SignIn:
                return Outcome::WaitForSignIn;
            case Answer::Gone:
                // No ideas left: nothing the user saw is there to delete.
                TD_DBG("CloudSync: the delete of every idea finds none left");
                for (const auto& k : record.known)
                    deleted.push_back(k.idea);
                record.known.clear();
                return Outcome::Done;
            case Answer::Newer:
            case Answer::Final:
                TD_DBG("ERROR: Failed to delete idea from cloud: the listing gave "
                       << what << " " << CloudWebClient::Shorten(answer.response).toStdString());
                NotDeleted(record, what);
                return Outcome::Done;
            case Answer::Ok:
                break;
        }
        if (listing.getProperty(keys::Ideas(), juce::var()).getArray() == nullptr)
        {
            TD_DBG("ERROR: Failed to delete idea from cloud: a listing without ideas");
            NotDeleted(record, "an answer the service does not give");
            return Outcome::Done;
        }
        const auto listed = ListedIdeas(listing);
        std::vector<KnownIdea> toDelete;
        for (const auto& k : record.known)
        {
            auto it = listed.find(k.idea);
            if (it == listed.end())
                deleted.push_back(k.idea); // gone already
            else if ((k.revision >= 0 && it->second.revision <= k.revision) || IsOwnUnansweredPost(k, it->second))
                toDelete.push_back(k);
            else
                AddOnce(record.kept, k);
        }
        for (const auto& entry : listed)
            if (std::none_of(record.known.begin(), record.known.end(),
                             [&](const KnownIdea& k) { return k.idea == entry.first; }))
                AddOnce(record.kept, entry.second);
        record.known = toDelete;
    }
    else if (record.known.empty())
    {
        record.known.push_back(SeenOf(record));
    }

    // One idea at a time, each looked up right before its own delete, which
    // names the revision the user saw.
    while (!record.known.empty())
    {
        const auto k = record.known.front();
        juce::String what;
        switch (DeleteOne(k, key, record.async, reached, what))
        {
            case IdeaOutcome::Deleted:
                deleted.push_back(k.idea);
                break;
            case IdeaOutcome::Kept:
                AddOnce(record.kept, k);
                break;
            case IdeaOutcome::TryLater:
                TD_DBG("CloudSync: the delete of " << k.idea << " waits: " << what);
                return Outcome::TryLater;
            case IdeaOutcome::WaitForSignIn:
                return Outcome::WaitForSignIn;
            case IdeaOutcome::Refused:
                record.reason = what;
                AddOnce(record.notDeleted, k);
                break;
        }
        record.known.erase(record.known.begin());
    }
    return Outcome::Done;
}

void CloudDeleteQueue::End(const Record& record, const std::vector<juce::String>& deleted)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Each idea the delete named stays out of the passes running now,
        // whatever became of it: a pass that stored its listing without the
        // idea must not take up its files, nor store a last sync time past
        // it (the idea the service kept is then listed by the next pass).
        std::set<juce::String> named(deleted.begin(), deleted.end());
        for (const auto* list : {&m_unsaved, &m_onFile})
            for (const auto& r : *list)
                if (r.id == record.id)
                {
                    if (!r.AllIdeas())
                        named.insert(r.idea);
                    for (const auto& k : r.known)
                        named.insert(k.idea);
                }
        for (const auto& idea : named)
            m_deleted.emplace_back(idea, ++m_deletions);
        m_unsaved.erase(std::remove_if(m_unsaved.begin(), m_unsaved.end(),
                                       [&](const Record& r) { return r.id == record.id; }),
                        m_unsaved.end());
        m_indexDirty = true;
        m_fresh.erase(record.id);
    }
    {
        // Until the file says so, the record counts as ended here.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended.insert(record.id);
    }
    UpdateFile([&](std::vector<Record>& records) {
        const auto before = records.size();
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const Record& r) { return r.id == record.id; }),
                      records.end());
        return records.size() != before;
    });
    {
        // What was posted of an idea no delete names any more is not needed.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_posted.begin(); it != m_posted.end();)
            it = IsBeingDeletedLocked(it->first) ? std::next(it) : m_posted.erase(it);
        // Nor are the posts without an answer of the ideas it removed.
        for (const auto& idea : deleted)
            m_unanswered.erase(idea);
    }

    // One notice for the record, naming the ideas as this device knew them.
    juce::StringArray lines;
    if (record.legacy)
    {
        auto named = ReadKnownIdeas(juce::File(juce::String(m_config.GetIdeasCacheFolder())),
                                    record.AllIdeas() ? juce::Uuid::null() : juce::Uuid(record.idea));
        const auto what = record.AllIdeas() ? juce::String("your ideas") : Names(named);
        lines.add("The cloud still holds " + what
                  + ": the delete was asked with an earlier version of Tidemark, which did not note what you saw "
                    "then, so it was not sent. Delete again if you still want "
                  + (record.AllIdeas() ? "them" : "it") + " gone.");
    }
    if (!record.notDeleted.empty())
    {
        const bool all = record.notDeleted.size() == 1 && record.notDeleted.front().idea.isEmpty();
        lines.add("The cloud did not delete " + (all ? juce::String("your ideas") : Names(record.notDeleted)) + " ("
                  + record.reason + "). " + ((all || record.notDeleted.size() > 1) ? "They are" : "It is")
                  + " still in the cloud.");
    }
    if (!record.kept.empty())
    {
        const bool one = record.kept.size() == 1;
        lines.add(Names(record.kept) + (one ? " stays in the cloud: it was" : " stay in the cloud: they were")
                  + " made or changed on another device after you asked to delete " + (one ? "it" : "them")
                  + " (or this device could not tell).");
    }
    if (!lines.isEmpty())
        Tell("Cloud Delete", lines.joinIntoString("\n"));
}

// ---- Notices ----------------------------------------------------------------

void CloudDeleteQueue::Tell(const juce::String& title, const juce::String& text)
{
    DeliverHeldNotices();
    if (m_notify && m_notify(title, text))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heldNotices.emplace_back(title, text);
}

void CloudDeleteQueue::DeliverHeldNotices()
{
    std::vector<std::pair<juce::String, juce::String>> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held.swap(m_heldNotices);
    }
    size_t shown = 0;
    while (shown < held.size() && m_notify && m_notify(held[shown].first, held[shown].second))
        ++shown;
    if (shown == held.size())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_heldNotices.insert(m_heldNotices.begin(), held.begin() + static_cast<std::ptrdiff_t>(shown), held.end());
}
} // namespace td
