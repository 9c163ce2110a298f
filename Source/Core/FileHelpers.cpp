#include "FileHelpers.h"

#include "DebugLog.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace td
{
bool IsSafeFileName(const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    if (name.toUTF8().sizeInBytes() - 1 > 255)
        return false;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

namespace
{
bool IsSymbolicLink(const juce::String& path)
{
    struct stat st {};
    return ::lstat(path.toRawUTF8(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The absolute path with every link resolved, or empty when the path (or,
// for a file that does not exist yet, its folder) cannot be resolved.
juce::String CanonicalPath(const juce::File& file)
{
    char buffer[PATH_MAX];
    if (::realpath(file.getFullPathName().toRawUTF8(), buffer) != nullptr)
        return juce::String::fromUTF8(buffer);
    if (errno != ENOENT || IsSymbolicLink(file.getFullPathName()))
        return {}; // a dangling link is not a file that does not exist yet
    const auto parent = file.getParentDirectory();
    if (parent == file)
        return {};
    const auto folder = CanonicalPath(parent);
    if (folder.isEmpty())
        return {};
    return folder.trimCharactersAtEnd("/") + "/" + file.getFileName();
}
} // namespace

bool IsInsideFolder(const juce::File& folder, const juce::File& file)
{
    // The folder may itself be a link (an ideas folder moved to another
    // disk): what counts is where its contents really are.
    return ResolvedFolder(folder).Contains(file);
}

Result ResolveChildFile(const juce::File& folder, const juce::String& name, juce::File& result)
{
    if (!IsSafeFileName(name) || folder.getFullPathName().isEmpty())
        return InvalidArgument;
    return ResolvedFolder(folder).ResolveChild(name, result);
}

ResolvedFolder::ResolvedFolder(const juce::File& folder) : m_folder(folder)
{
    if (folder.getFullPathName().isNotEmpty())
        m_canonical = CanonicalPath(folder);
}

bool ResolvedFolder::Contains(const juce::File& file) const
{
    if (!IsValid())
        return false;
    // A direct child by a bare name: unless the child itself is a link, it
    // resolves to the resolved folder joined with its name, which is inside.
    const juce::String name = file.getFileName();
    if (file.getParentDirectory() == m_folder && IsSafeFileName(name)
        && file.getFullPathName() == m_folder.getFullPathName() + juce::File::getSeparatorString() + name)
    {
        struct stat st {};
        if (::lstat(file.getFullPathName().toRawUTF8(), &st) == 0)
        {
            if (!S_ISLNK(st.st_mode))
                return true;
        }
        else if (errno == ENOENT)
        {
            return true; // not written yet: it would be made inside
        }
    }
    const auto target = CanonicalPath(file);
    if (target.isEmpty())
        return false;
    const auto prefix = m_canonical.trimCharactersAtEnd("/") + "/";
    return target.startsWith(prefix) && target.length() > prefix.length();
}

Result ResolvedFolder::ResolveChild(const juce::String& name, juce::File& result) const
{
    if (!IsSafeFileName(name) || m_folder.getFullPathName().isEmpty())
        return InvalidArgument;
    const juce::File candidate(m_folder.getFullPathName() + juce::File::getSeparatorString() + name);
    if (candidate.getParentDirectory() != m_folder || candidate.getFileName() != name)
        return InvalidArgument;
    if (!IsValid())
        return InvalidArgument;
    // A child that is a link would lead reads, writes and deletes elsewhere;
    // any other child (or one not written yet) lies inside.
    struct stat st {};
    if (::lstat(candidate.getFullPathName().toRawUTF8(), &st) == 0 ? S_ISLNK(st.st_mode) : errno != ENOENT)
        return InvalidArgument;
    result = candidate;
    return Ok;
}

juce::String MakeSafeFileName(const juce::String& text, const juce::String& fallback)
{
    juce::String out;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f || c == ':')
            out << '_';
        else
            out << juce::String::charToString(c);
    }
    out = out.trim();
    while (out.startsWithChar('.'))
        out = out.substring(1);
    // Cap at 200 bytes of UTF-8, leaving room for suffixes and extensions.
    while (out.toUTF8().sizeInBytes() - 1 > 200)
        out = out.dropLastCharacters(1);
    out = out.trim();
    if (!IsSafeFileName(out))
        return IsSafeFileName(fallback) ? fallback : juce::String("Untitled");
    return out;
}

// ---------------------------------------------------------------------------

namespace
{
juce::String TemporaryPrefix(const juce::File& target)
{
    return "." + target.getFileName() + ".tmp-";
}

// True when `name` is a temporary of the target whose prefix is given.
bool IsTemporaryName(const juce::String& name, const juce::String& prefix)
{
    if (!name.startsWith(prefix))
        return false;
    const auto rest = name.substring(prefix.length());
    return rest.isNotEmpty() && rest.length() <= 16 && rest.containsOnly("0123456789abcdefABCDEF");
}

// True when the open `fd` is still the file at `path` (not removed or
// replaced by someone else meanwhile). `opened` gets what fstat tells of it.
bool IsStillAt(int fd, const juce::File& path, struct stat* opened = nullptr)
{
    struct stat own {};
    struct stat named {};
    struct stat& of = opened != nullptr ? *opened : own;
    return ::fstat(fd, &of) == 0 && ::lstat(path.getFullPathName().toRawUTF8(), &named) == 0
           && of.st_dev == named.st_dev && of.st_ino == named.st_ino;
}

// As ResolveWriteTarget; `found` tells whether the file it names exists and
// `st` then holds what lstat tells of it (not a link, unless the chain could
// not be followed).
juce::File ResolveWriteTarget(const juce::File& path, struct stat& st, bool& found)
{
    juce::File current = path;
    found = false;
    // As many links as the system itself follows.
    for (int hops = 0; hops < 40; ++hops)
    {
        if (::lstat(current.getFullPathName().toRawUTF8(), &st) != 0)
            return current;
        found = true;
        if (!S_ISLNK(st.st_mode))
            return current;
        char buffer[PATH_MAX];
        const auto length = ::readlink(current.getFullPathName().toRawUTF8(), buffer, sizeof(buffer) - 1);
        if (length <= 0)
            return current;
        found = false;
        const auto link = juce::String::fromUTF8(buffer, static_cast<int>(length));
        current = link.startsWithChar('/') ? juce::File(link) : current.getParentDirectory().getChildFile(link);
    }
    return {};
}

// A buffered stream on the temporary file of a replacement, written through
// the replacement's own descriptor. Unlike juce::FileOutputStream, whose
// every flush (and its destructor) syncs the file to disk, flushing here only
// hands the bytes to the system: the replacement syncs the finished file
// once, when it commits.
class TemporaryFileOutputStream final : public juce::OutputStream
{
public:
    explicit TemporaryFileOutputStream(int fd) : m_fd(fd) { m_failed = m_fd < 0; }

    ~TemporaryFileOutputStream() override { Finish(); }

    TemporaryFileOutputStream(const TemporaryFileOutputStream&) = delete;
    TemporaryFileOutputStream& operator=(const TemporaryFileOutputStream&) = delete;

    // Hands the rest of the buffer to the system; true when every write
    // succeeded. The descriptor stays open: it belongs to the replacement.
    bool Finish()
    {
        if (m_fd >= 0)
        {
            flushBuffer();
            m_fd = -1;
        }
        return !m_failed;
    }

    bool HasFailed() const noexcept { return m_failed; }
    // The errno of the write or seek that failed; 0 while none did.
    int GetError() const noexcept { return m_error; }

    void flush() override { flushBuffer(); }

    juce::int64 getPosition() override { return m_position; }

    bool setPosition(juce::int64 position) override
    {
        if (m_failed || position < 0 || !flushBuffer())
            return false;
        if (::lseek(m_fd, static_cast<off_t>(position), SEEK_SET) < 0)
        {
            m_error = errno;
            m_failed = true;
            return false;
        }
        m_position = position;
        return true;
    }

    bool write(const void* data, size_t bytes) override
    {
        if (m_failed)
            return false;
        if (bytes == 0)
            return true;
        if (data == nullptr)
            return false;
        if (m_buffer.size() + bytes > kBufferBytes)
        {
            if (!flushBuffer())
                return false;
            if (bytes >= kBufferBytes)
            {
                if (!writeAll(data, bytes))
                    return false;
                m_position += static_cast<juce::int64>(bytes);
                return true;
            }
        }
        const auto* p = static_cast<const char*>(data);
        m_buffer.insert(m_buffer.end(), p, p + bytes);
        m_position += static_cast<juce::int64>(bytes);
        return true;
    }

private:
    static constexpr size_t kBufferBytes = 64 * 1024;

    bool flushBuffer()
    {
        if (m_failed)
            return false;
        if (m_buffer.empty())
            return true;
        const bool ok = writeAll(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
        return ok;
    }

    bool writeAll(const void* data, size_t bytes)
    {
        const auto* p = static_cast<const char*>(data);
        while (bytes > 0)
        {
            const auto n = ::write(m_fd, p, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                m_error = n < 0 ? errno : ENOSPC; // nothing taken: the disk is full
                m_failed = true;
                return false;
            }
            p += n;
            bytes -= static_cast<size_t>(n);
        }
        return true;
    }

    int m_fd = -1;
    bool m_failed = false;
    int m_error = 0;
    juce::int64 m_position = 0;
    std::vector<char> m_buffer;
};

// A piece of work handed to the helper thread. Whoever waits for it runs it
// itself when the helper has not taken it yet, so a wait never depends on
// the helper being free (or running at all).
class SideJob
{
public:
    explicit SideJob(std::function<void()> work) : m_work(std::move(work)) {}

    // Runs the work unless somebody took it already; true when it ran here.
    bool TryRun()
    {
        if (!Claim())
            return false;
        m_work();
        Finish();
        return true;
    }

    // Drops the work unless somebody took it already.
    void TryDrop()
    {
        if (Claim())
            Finish();
    }

    void Wait()
    {
        if (TryRun())
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [this] { return m_state == State::Done; });
    }

private:
    enum class State
    {
        Queued,
        Taken,
        Done
    };

    bool Claim()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != State::Queued)
            return false;
        m_state = State::Taken;
        return true;
    }

    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_state = State::Done;
        }
        m_finished.notify_all();
    }

    std::function<void()> m_work;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    State m_state = State::Queued;
};

// The side thread's lock and its end mark. Plain data that nothing tears
// down (the mutex has no destructor to run here), so a thread that hands a
// sync over while this library unloads or the process exits still finds
// them working.
std::mutex g_sideMutex;
static_assert(std::is_trivially_destructible<std::mutex>::value, "the side thread's lock must outlive its owner");
bool g_sideThreadEnded = false; // under g_sideMutex

// Test hooks (see SetSideThreadHooksForTests).
std::atomic<void (*)()> g_sideHandingOverHook{nullptr};
std::atomic<void (*)()> g_sideEndWaitsHook{nullptr};

// The thread that syncs files beside the caller's own sync. Started on the
// first use and kept while this library is loaded: a sync costs no thread
// start. Its code lives in this library, which a host may unload (the
// plug-in libraries are unmapped by dlclose), so it never outlives it: the
// library's static destruction (at unload, or at the process's exit) stops
// and joins it. The end and every hand-over take one lock, so a job is
// handed over before the end or not at all; from the end on, whoever waits
// for a job runs it itself.
class SideThread
{
public:
    static void Post(std::shared_ptr<SideJob> job)
    {
        std::lock_guard<std::mutex> lock(g_sideMutex);
        if (g_sideThreadEnded)
            return; // whoever waits for the job runs it
        static SideThread instance;
        if (const auto hook = g_sideHandingOverHook.load())
            hook();
        instance.post(std::move(job));
    }

    SideThread() = default;
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;

    ~SideThread()
    {
        std::thread thread;
        {
            std::unique_lock<std::mutex> lock(g_sideMutex, std::try_to_lock);
            if (!lock.owns_lock())
            {
                // A hand-over is under way: it ends first.
                if (const auto hook = g_sideEndWaitsHook.load())
                    hook();
                lock.lock();
            }
            g_sideThreadEnded = true;
            thread = std::move(m_thread);
        }
        m_wake.notify_all();
        if (!thread.joinable())
            return;
        // Ends after the job it runs, if any; the jobs it did not take are
        // run by whoever waits for them.
        if (m_process == ::getpid())
            thread.join();
        else
            new std::thread(std::move(thread)); // a forked child's copy of a thread it does not have
    }

private:
    // Under g_sideMutex.
    void post(std::shared_ptr<SideJob> job)
    {
        if (!m_thread.joinable())
        {
            try
            {
                m_thread = std::thread([this] { run(); });
                m_process = ::getpid();
            }
            catch (const std::system_error&)
            {
                return; // whoever waits for the job runs it
            }
        }
        m_jobs.push_back(std::move(job));
        m_wake.notify_one();
    }

    void run()
    {
        for (;;)
        {
            std::shared_ptr<SideJob> job;
            {
                std::unique_lock<std::mutex> lock(g_sideMutex);
                m_wake.wait(lock, [this] { return g_sideThreadEnded || !m_jobs.empty(); });
                if (g_sideThreadEnded)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job->TryRun();
        }
    }

    std::condition_variable m_wake;
    std::deque<std::shared_ptr<SideJob>> m_jobs;
    std::thread m_thread;
    pid_t m_process = 0; // where the thread runs
};

// Runs sync(0) ... sync(count - 1): the first on the calling thread, the
// others handed to the side thread (the caller runs those it has not begun
// yet); returns when all are done.
void SyncSideBySide(size_t count, const std::function<void(size_t)>& sync)
{
    std::vector<std::shared_ptr<SideJob>> others;
    for (size_t i = 1; i < count; ++i)
    {
        others.push_back(std::make_shared<SideJob>([&sync, i] { sync(i); }));
        SideThread::Post(others.back());
    }
    if (count > 0)
        sync(0);
    for (auto& job : others)
        job->Wait();
}

void SyncFolder(const juce::File& folder)
{
    const int fd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}
} // namespace

juce::File ResolveWriteTarget(const juce::File& path)
{
    struct stat st {};
    bool found = false;
    return ResolveWriteTarget(path, st, found);
}

int RemoveStaleTemporaryFiles(const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    const auto prefix = TemporaryPrefix(target);
    int removed = 0;
    DIR* dir = ::opendir(folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return 0;
    std::vector<juce::File> candidates;
    while (const dirent* entry = ::readdir(dir))
    {
        const auto name = juce::String::fromUTF8(entry->d_name);
        if (IsTemporaryName(name, prefix))
            candidates.push_back(folder.getChildFile(name));
    }
    ::closedir(dir);
    for (const auto& file : candidates)
    {
        const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        // A live writer holds the lock; one that is gone no longer does.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && IsStillAt(fd, file) && ::unlink(file.getFullPathName().toRawUTF8()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

AtomicFileReplacement::AtomicFileReplacement(const juce::File& target, int permissions)
    : m_target(target), m_permissions(permissions)
{
    struct stat existing {};
    bool found = false;
    m_destination = ResolveWriteTarget(target, existing, found);
    if (m_destination == juce::File())
    {
        m_destination = target; // a loop of links: the rename replaces the link
        found = false;
    }
    m_destinationIsFolder = found && S_ISDIR(existing.st_mode);
    RemoveStaleTemporaryFiles(m_destination);

    if (m_permissions < 0 && found && S_ISLNK(existing.st_mode))
        m_permissions = GetFilePermissions(m_destination); // a link that could not be read
    else if (m_permissions < 0 && found && !S_ISDIR(existing.st_mode))
        m_permissions = static_cast<int>(existing.st_mode & 07777);
    // Create it now, locked, so its mode is right before any content lands
    // in it and no other writer takes it for a leftover.
    const int mode = m_permissions >= 0 ? m_permissions : 0666;
    const auto folder = m_destination.getParentDirectory();
    const auto prefix = TemporaryPrefix(m_destination);
    juce::Random random;
    int lastError = 0;
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        m_temp = folder.getChildFile(prefix + juce::String::toHexString(random.nextInt64()));
        const auto path = m_temp.getFullPathName();
        const int fd = ::open(path.toRawUTF8(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0)
        {
            lastError = errno;
            if (lastError == EEXIST)
                continue;
            // The folder cannot take it: writing its content fails.
            NoteFailure("create the temporary file", lastError);
            return;
        }
        // Another writer's clean-up may have taken the fresh file for a
        // leftover between its creation and the lock: start again then.
        struct stat made {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !IsStillAt(fd, m_temp, &made))
        {
            lastError = errno;
            ::close(fd);
            continue;
        }
        // The umask may have taken bits of the mode asked for.
        if (m_permissions >= 0 && static_cast<int>(made.st_mode & 07777) != m_permissions)
            ::fchmod(fd, static_cast<mode_t>(m_permissions));
        m_lockFd = fd;
        return;
    }
    NoteFailure("create the temporary file (8 attempts)", lastError);
}

AtomicFileReplacement::~AtomicFileReplacement()
{
    if (!m_done)
        Abandon();
    Release();
}

void AtomicFileReplacement::Release() noexcept
{
    if (m_lockFd >= 0)
    {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

void AtomicFileReplacement::NoteFailure(const char* step, int error) noexcept
{
    if (!m_failure.HasFailed())
        m_failure = AtomicWriteFailure{step, error};
}

juce::String AtomicWriteFailure::Describe() const
{
    if (!HasFailed())
        return {};
    juce::String text(step);
    if (error != 0)
        text << ": " << std::strerror(error) << " (errno " << error << ")";
    return text;
}

void AtomicFileReplacement::Discard()
{
    StopEarlySync();
    m_done = true;
    m_temp.deleteFile();
    Release();
}

Result AtomicFileReplacement::WriteContent(const std::function<bool(juce::OutputStream&)>& body)
{
    if (m_done || m_written)
    {
        NoteFailure(m_done ? "write after the end" : "write twice", 0);
        return WrongState;
    }
    m_written = true;
    if (m_lockFd < 0)
        return WriteFailed; // the creation of the temporary file failed and said why
    // No rename can put a file where a folder is: fail before any file of a
    // group is replaced.
    if (m_destinationIsFolder)
    {
        NoteFailure("the target is a folder", EISDIR);
        return WriteFailed;
    }
    TemporaryFileOutputStream out(m_lockFd);
    const bool made = body(out);
    const bool finished = out.Finish();
    if (!finished || out.HasFailed())
        NoteFailure("write", out.GetError());
    else if (!made)
        NoteFailure("content refused by its writer", 0);
    return made && finished ? Ok : WriteFailed;
}

Result AtomicFileReplacement::WriteContent(const void* data, size_t bytes)
{
    return WriteContent([&](juce::OutputStream& out) { return bytes == 0 || out.write(data, bytes); });
}

struct AtomicFileReplacement::EarlySync
{
    std::shared_ptr<SideJob> job;
    bool synced = false; // written by the job, read after it finished
};

void SetSideThreadHooksForTests(void (*handingOver)(), void (*endWaits)())
{
    g_sideHandingOverHook.store(handingOver);
    g_sideEndWaitsHook.store(endWaits);
}

void AtomicFileReplacement::StartSync()
{
    if (m_done || !m_written || m_lockFd < 0 || m_earlySync != nullptr)
        return;
    auto early = std::make_shared<EarlySync>();
    EarlySync* state = early.get();
    early->job = std::make_shared<SideJob>([this, state] { state->synced = SyncTemporary(); });
    m_earlySync = std::move(early);
    SideThread::Post(m_earlySync->job);
}

bool AtomicFileReplacement::FinishSync()
{
    if (m_earlySync == nullptr)
        return SyncTemporary();
    m_earlySync->job->Wait();
    return m_earlySync->synced;
}

void AtomicFileReplacement::StopEarlySync()
{
    if (m_earlySync == nullptr)
        return;
    m_earlySync->job->TryDrop();
    m_earlySync->job->Wait();
}

bool AtomicFileReplacement::SyncTemporary()
{
    // What is renamed is the file at the temporary's name: normally the one
    // made (and written) here; when someone wrote another in its place by
    // name, that one.
    if (m_lockFd >= 0 && IsStillAt(m_lockFd, m_temp))
    {
        if (::fsync(m_lockFd) == 0)
            return true;
        NoteFailure("sync", errno);
        return false;
    }
    const int fd = ::open(m_temp.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        NoteFailure("open the temporary file to sync it", errno);
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        NoteFailure("sync", errno);
    ::close(fd);
    return synced;
}

Result AtomicFileReplacement::Commit()
{
    return CommitAtomicFileReplacements({this});
}

void AtomicFileReplacement::Abandon()
{
    Discard();
}

Result CommitAtomicFileReplacements(std::initializer_list<AtomicFileReplacement*> replacements)
{
    bool finished = false;
    for (const auto* r : replacements)
        finished = finished || r == nullptr || r->m_done;
    if (finished)
    {
        for (auto* r : replacements)
            if (r != nullptr)
            {
                r->NoteFailure(r->m_done ? "commit after the end" : "commit beside a finished replacement", 0);
                if (!r->m_done)
                    r->Discard();
            }
        return WrongState;
    }

    // Every content is on the disk before any target changes.
    std::vector<AtomicFileReplacement*> files(replacements.begin(), replacements.end());
    for (auto* r : files)
        r->m_done = true;
    std::vector<char> fileSynced(files.size(), 0);
    // Those whose sync began early are waited for once the others are under way.
    const auto early = std::stable_partition(files.begin(), files.end(),
                                             [](const AtomicFileReplacement* r) { return r->m_earlySync == nullptr; });
    const auto late = static_cast<size_t>(early - files.begin());
    SyncSideBySide(late, [&](size_t i) { fileSynced[i] = files[i]->FinishSync() ? 1 : 0; });
    for (size_t i = late; i < files.size(); ++i)
        fileSynced[i] = files[i]->FinishSync() ? 1 : 0;
    const bool synced = std::all_of(fileSynced.begin(), fileSynced.end(), [](char ok) { return ok != 0; });
    if (!synced)
    {
        for (auto* r : replacements)
        {
            r->NoteFailure("another file of its group could not be synced", 0);
            r->Discard();
        }
        return WriteFailed;
    }

    Result result = Ok;
    std::vector<juce::File> folders;
    for (auto* r : replacements)
    {
        if (result == Ok
            && std::rename(r->m_temp.getFullPathName().toRawUTF8(), r->m_destination.getFullPathName().toRawUTF8())
                   == 0)
        {
            r->Release();
            const auto folder = r->m_destination.getParentDirectory();
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
            continue;
        }
        if (result == Ok)
            r->NoteFailure("rename", errno);
        else
            r->NoteFailure("an earlier rename of its group failed", 0);
        result = WriteFailed;
        r->Discard();
    }
    // Make the renames themselves durable.
    SyncSideBySide(folders.size(), [&](size_t i) { SyncFolder(folders[i]); });
    return result;
}

Result WriteFileAtomically(const juce::File& target, const void* data, size_t bytes, int permissions,
                           AtomicWriteFailure* failure)
{
    return WriteFileAtomically(
        target, [&](juce::OutputStream& out) { return bytes == 0 || out.write(data, bytes); }, permissions, failure);
}

Result WriteFileAtomically(const juce::File& target,
                           const std::function<bool(juce::OutputStream&)>& body,
                           int permissions, AtomicWriteFailure* failure)
{
    AtomicFileReplacement replacement(target, permissions);
    Result r = replacement.WriteContent(body);
    if (r == Ok)
        r = replacement.Commit();
    if (failure != nullptr)
        *failure = replacement.GetFailure();
    return r;
}

// ---------------------------------------------------------------------------

bool IsHeldByWriter(const juce::File& file)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    // A shared lock is refused only while someone holds the exclusive one;
    // taken, it is let go at once with the descriptor.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

Result RenameIntoFolder(const juce::File& file, const juce::File& folder, juce::File& moved)
{
    if (file.getParentDirectory() == folder)
    {
        moved = file;
        return Ok;
    }
    juce::File target = folder.getChildFile(file.getFileName());
    // A name taken meanwhile is met by the rename itself, which then tries
    // the next free one; a few rounds are plenty.
    for (int round = 0; round < 8; ++round)
    {
        if (::renameat2(AT_FDCWD, file.getFullPathName().toRawUTF8(), AT_FDCWD,
                        target.getFullPathName().toRawUTF8(), RENAME_NOREPLACE)
            == 0)
        {
            moved = target;
            return Ok;
        }
        if (errno == EXDEV)
            return Unavailable;
        if (errno == EINVAL && !target.exists())
        {
            // A file system that cannot promise "no replace": the name was
            // looked at just before.
            if (std::rename(file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            {
                moved = target;
                return Ok;
            }
            return errno == EXDEV ? Unavailable : Failed;
        }
        if (errno != EEXIST && errno != EINVAL)
            return Failed;
        target = folder.getNonexistentChildFile(file.getFileNameWithoutExtension(), file.getFileExtension(), true);
    }
    errno = EEXIST;
    return Failed;
}

// ---------------------------------------------------------------------------

bool RemoveFolderAtOnce(const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    struct stat st {};
    if (::lstat(path.toRawUTF8(), &st) != 0)
        return errno == ENOENT;
    const auto aside = folder.getSiblingFile(juce::String(kRemovalPrefix) + juce::String(static_cast<int>(::getpid()))
                                             + "-" + folder.getFileName());
    // What an earlier removal of the same name could not remove goes first:
    // the rename needs the name free.
    if (aside.exists() || aside.isSymbolicLink())
        aside.deleteRecursively(false);
    if (::rename(path.toRawUTF8(), aside.getFullPathName().toRawUTF8()) != 0)
    {
        const int error = errno;
        if (error == ENOENT)
            return true; // removed meanwhile by another remover
        TD_DBG("ERROR: cannot remove " << path.toStdString() << ": " << std::strerror(error));
        return false;
    }
    if (!aside.deleteRecursively(false))
        TD_DBG("ERROR: " << path.toStdString() << " is gone, but not all it held could be removed: what is left "
                         << "stays in " << aside.getFullPathName().toStdString());
    return true;
}

bool SetPrivateFilePermissions(const juce::File& file)
{
    return ::chmod(file.getFullPathName().toRawUTF8(), 0600) == 0;
}

bool SetPrivateFolderPermissions(const juce::File& folder)
{
    return ::chmod(folder.getFullPathName().toRawUTF8(), 0700) == 0;
}

int GetFilePermissions(const juce::File& file)
{
    struct stat st {};
    if (::stat(file.getFullPathName().toRawUTF8(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}
// ---- The lock of an open idea ---------------------------------------------

bool IsForeignLockPath(const juce::String& path)
{
    struct stat st {};
    if (::lstat(path.toRawUTF8(), &st) != 0)
        return false;
    if (S_ISREG(st.st_mode))
        return false;
    TD_DBG("ERROR: " << path.toStdString() << " is not a plain file: the idea is taken as open elsewhere");
    return true;
}

bool IsPlainFile(int fd, const juce::String& path)
{
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode))
        return true;
    TD_DBG("ERROR: " << path.toStdString() << " is not a plain file: the idea is taken as open elsewhere");
    return false;
}

bool IsSameFile(int fd, const juce::String& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.toRawUTF8(), &named) == 0 && opened.st_dev == named.st_dev
           && opened.st_ino == named.st_ino;
}

namespace
{
// The holds of ideas' locks taken in this process, by folder: counted from
// before the lock is tried until it is let go, with the callers waiting for
// the last of them to go.
struct HoldsHere
{
    int brief = 0;
    int arrivals = 0;
    std::vector<std::function<void()>> whenLetGo;
};

std::mutex& HoldsHereMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<juce::String, HoldsHere>& HoldsHereByFolder()
{
    static std::map<juce::String, HoldsHere> holds;
    return holds;
}

void CountHoldHere(const juce::File& folder, IdeaLockUse use)
{
    std::lock_guard<std::mutex> lock(HoldsHereMutex());
    auto& holds = HoldsHereByFolder()[folder.getFullPathName()];
    ++(use == IdeaLockUse::Arrival ? holds.arrivals : holds.brief);
}

void UncountHoldHere(const juce::File& folder, IdeaLockUse use)
{
    std::vector<std::function<void()>> letGo;
    {
        std::lock_guard<std::mutex> lock(HoldsHereMutex());
        auto& all = HoldsHereByFolder();
        const auto it = all.find(folder.getFullPathName());
        if (it == all.end())
            return;
        int& count = use == IdeaLockUse::Arrival ? it->second.arrivals : it->second.brief;
        if (count > 0)
            --count;
        if (it->second.brief > 0 || it->second.arrivals > 0)
            return;
        letGo.swap(it->second.whenLetGo);
        all.erase(it);
    }
    for (auto& then : letGo)
        then();
}

// Counted while it lives: a lock tried and not granted leaves no count.
class HoldHereCount
{
public:
    HoldHereCount(const juce::File& folder, IdeaLockUse use) : m_folder(folder), m_use(use)
    {
        CountHoldHere(folder, use);
    }
    ~HoldHereCount()
    {
        if (m_counted)
            UncountHoldHere(m_folder, m_use);
    }
    HoldHereCount(const HoldHereCount&) = delete;
    HoldHereCount& operator=(const HoldHereCount&) = delete;
    // The count goes on with the lock granted.
    void Keep() noexcept { m_counted = false; }

private:
    juce::File m_folder;
    IdeaLockUse m_use;
    bool m_counted = true;
};
} // namespace

IdeaLockHeldHere IsIdeaLockHeldHere(const juce::File& ideaFolder)
{
    std::lock_guard<std::mutex> lock(HoldsHereMutex());
    const auto& all = HoldsHereByFolder();
    const auto it = all.find(ideaFolder.getFullPathName());
    if (it == all.end())
        return IdeaLockHeldHere::No;
    return it->second.arrivals > 0 ? IdeaLockHeldHere::Arrival : IdeaLockHeldHere::Brief;
}

bool WhenIdeaLockLetGoHere(const juce::File& ideaFolder, std::function<void()> then)
{
    std::lock_guard<std::mutex> lock(HoldsHereMutex());
    auto& all = HoldsHereByFolder();
    const auto it = all.find(ideaFolder.getFullPathName());
    if (it == all.end())
        return false;
    it->second.whenLetGo.push_back(std::move(then));
    return true;
}

HeldIdeaLock::HeldIdeaLock(const juce::File& ideaFolder, LentByController) : m_folder(ideaFolder) {}

HeldIdeaLock::HeldIdeaLock(const juce::File& ideaFolder, int fd, juce::String lockFile, IdeaLockUse use)
    : m_folder(ideaFolder), m_fd(fd), m_lockFile(std::move(lockFile)), m_use(use)
{
}

HeldIdeaLock::~HeldIdeaLock()
{
    Release();
}

HeldIdeaLock::HeldIdeaLock(HeldIdeaLock&& other) noexcept
    : m_folder(other.m_folder), m_fd(other.m_fd), m_lockFile(std::move(other.m_lockFile)), m_use(other.m_use)
{
    other.m_fd = -1;
    other.m_lockFile.clear();
}

HeldIdeaLock& HeldIdeaLock::operator=(HeldIdeaLock&& other) noexcept
{
    if (this != &other)
    {
        Release();
        m_folder = other.m_folder;
        m_fd = other.m_fd;
        m_lockFile = std::move(other.m_lockFile);
        m_use = other.m_use;
        other.m_fd = -1;
        other.m_lockFile.clear();
    }
    return *this;
}

void HeldIdeaLock::Release() noexcept
{
    if (m_fd < 0)
        return;
    // Removed while still locked, so nobody takes a lock on a file that is
    // about to go.
    if (m_lockFile.isNotEmpty() && IsSameFile(m_fd, m_lockFile))
        ::unlink(m_lockFile.toRawUTF8());
    ::close(m_fd);
    m_fd = -1;
    // Free now: whoever waits for it hears so.
    UncountHoldHere(m_folder, m_use);
}

std::optional<HeldIdeaLock> TakeIdeaLock(const juce::File& ideaFolder, IdeaLockUse use)
{
    if (!ideaFolder.isDirectory())
        return HeldIdeaLock(ideaFolder, -1, {}, use);
    HoldHereCount count(ideaFolder, use);
    const auto path = ideaFolder.getChildFile(kIdeaOpenLockFileName).getFullPathName();
    // A holder removes the file when it lets go: a lock taken on a file that
    // was removed meanwhile is taken again on the new one.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const int fd = ::open(path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0)
        {
            if (IsForeignLockPath(path))
                return std::nullopt;
            return HeldIdeaLock(ideaFolder, -1, {}, use);
        }
        if (!IsPlainFile(fd, path) || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            ::close(fd);
            return std::nullopt;
        }
        if (IsSameFile(fd, path))
        {
            count.Keep();
            return HeldIdeaLock(ideaFolder, fd, path, use);
        }
        ::close(fd);
    }
    return std::nullopt;
}
} // namespace td
