#pragma once

// The reference service's storage: one folder holding an SQLite database
// (users, sessions, ideas with their revisions, file records, the ids of
// ideas deleted) and a "files" folder whose entries are named by ids the
// store generates, never by names a client sent. Every operation may be
// called from any thread; one mutex serialises them.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cloudsvc
{
struct User
{
    std::string id;
    std::string userName;
    std::string email;
    bool approved = true;
};

struct StoredFile
{
    std::string id;
    std::string token;
    std::string ideaUuid;
    std::string name;
    int64_t modificationMs = 0;
    int revision = 0;
    int64_t size = 0;
};

struct StoredIdea
{
    std::string uuid;
    int revision = 0;
    std::string json;
    int state = 0;
    int64_t changedMs = 0;
    std::vector<StoredFile> files;
};

// Account creation statuses as the client knows them.
enum AccountStatus : int
{
    Created = 0,
    InvalidUserName = 1,
    InvalidPassword = 2,
    InvalidCountry = 3,
    InvalidEmail = 5,
    UserNameExists = 6,
    EmailExists = 7
};

struct NewAccount
{
    std::string firstName, lastName, country, userName, password, email;
    int languageId = 0;
    bool newsletter = false;
};

// A file being received: bytes go to a temporary file in the store's files
// folder, which is removed unless the store takes it (StoreUpload).
class PendingUpload
{
public:
    ~PendingUpload();
    PendingUpload(const PendingUpload&) = delete;
    PendingUpload& operator=(const PendingUpload&) = delete;

    bool Write(const char* data, size_t size);
    int64_t Size() const { return m_size; }

private:
    friend class CloudStore;
    PendingUpload(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

    int m_fd = -1;
    std::string m_path;
    int64_t m_size = 0;
    bool m_failed = false;
    bool m_taken = false;
};

class CloudStore
{
public:
    // Opens (creating when needed) the store in `folder`. `iterations` is the
    // PBKDF2 work factor for new password hashes; a session key unused for
    // `sessionIdleMs` is ended.
    CloudStore(const std::string& folder, int iterations, bool approveNewAccounts,
               int64_t sessionIdleMs = kDefaultSessionIdleMs);

    static constexpr int64_t kDefaultSessionIdleMs = int64_t(30) * 24 * 60 * 60 * 1000;
    ~CloudStore();

    CloudStore(const CloudStore&) = delete;
    CloudStore& operator=(const CloudStore&) = delete;

    bool IsOpen() const { return m_db != nullptr; }
    const std::string& Error() const { return m_error; }

    static bool IsValidUserName(const std::string& name);
    static bool IsValidEmail(const std::string& email);
    // A bare file name: well-formed UTF-8, not empty, no separators or control
    // characters, not "." or "..", at most 255 bytes.
    static bool IsSafeName(const std::string& name);
    // Well-formed UTF-8 (no overlong forms, surrogates or stray bytes).
    static bool IsUtf8(const std::string& text);
    // 32 lower-case hex digits.
    static bool IsIdeaUuid(const std::string& text);

    // One of AccountStatus.
    int CreateAccount(const NewAccount& account, const std::vector<std::string>& countryCodes);
    // A new session key for a good user name and password, nothing otherwise
    // (unknown user and wrong password take the same time and give the same
    // answer).
    std::optional<std::string> LogOn(const std::string& userName, const std::string& password, std::string& userId);
    // The user of a session key that is known and was used within the idle
    // lifetime; using it starts the lifetime again.
    std::optional<User> UserForSession(const std::string& sessionKey);
    // Gives the user a new password and ends every session key handed out
    // before. False for an unknown user or an unacceptable password.
    bool SetPassword(const std::string& userName, const std::string& password);
    bool SetApproved(const std::string& userName, bool approved);

    // Ideas of one user, changed after `sinceMs` (all with 0). `asOfMs` gets
    // the time to list since next: every change this listing does not hold
    // is stamped after it.
    std::vector<StoredIdea> ListIdeas(const std::string& userId, int64_t sinceMs, const std::string& onlyUuid = {},
                                      int64_t* asOfMs = nullptr);

    // Results of PostIdea.
    enum PostResult
    {
        Posted,
        Stale,
        Invalid,
        Deleted,   // the user's idea of that uuid was deleted: nothing stored
        PostFailed // the database refused the change: nothing stored
    };
    // Stores the summary when its revision is above the stored one. An idea
    // deleted (DeleteIdea, DeleteAllIdeas) is refused the revisions its
    // delete saw (at or below the one held then, or every one when a store
    // from before it kept that revision does not know it); a newer revision
    // makes it anew. With `refuseDeleted` (a client that asks) every revision
    // of an idea deleted is refused. The checks and the change are one
    // transaction. With `flush`, file records the summary's "Files"
    // no longer names are removed and their names returned in `purged`. With
    // `overPart` (above 0), only while the stored revision is that one and
    // held in part: a post made over a revision its client saw in part does
    // not replace that revision once it has arrived whole.
    PostResult PostIdea(const std::string& userId, const std::string& uuid, int revision, const std::string& json,
                        const std::vector<std::string>& listedFiles, bool flush, std::vector<std::string>& purged,
                        int overPart = 0, bool refuseDeleted = false);

    enum FileResult
    {
        FileStored,
        FileNoIdea,
        FileStale,
        FileFailed,
        FileOverQuota,
        FileRefused // the database refused the change: nothing stored
    };
    // A temporary file for an upload (null when it cannot be made).
    std::unique_ptr<PendingUpload> BeginUpload();
    // Moves the received file into place as the idea's file `name`, replacing
    // the one of that name; the temporary file is gone either way.
    FileResult StoreUpload(PendingUpload& upload, const std::string& userId, const std::string& uuid,
                           const std::string& name, int64_t modificationMs, int revision);

    // Test control: the database refuses the commits of the next `count`
    // changes (as a full disk would), each keeping nothing.
    void RefuseCommits(int count) { m_refuseCommits.store(count); }
    // Test control: forgets which ideas were deleted, as a store made before
    // it kept that record; false when the database refused it.
    bool ForgetDeletedIdeas();

    // Bytes a user may keep in files (0: no limit).
    void SetQuota(int64_t bytes) { m_quotaBytes = bytes; }
    // How large the user's file `name` of the idea may be within the quota
    // (the file it would replace counted as free); -1 without a limit.
    int64_t Room(const std::string& userId, const std::string& uuid, const std::string& name);

    // Makes an account directly (for the service's owner); one of AccountStatus.
    int AddUser(const std::string& userName, const std::string& password, const std::string& email);

    // The file behind a download id and token; the path of its bytes.
    std::optional<std::string> FilePath(const std::string& fileId, const std::string& token);

    enum DeleteResult
    {
        IdeaDeleted,
        IdeaNotFound,
        IdeaNewer,       // it holds a revision above the one seen: kept
        IdeaDeleteFailed // the database refused the change: nothing removed
    };
    // Removes one idea of the user with its files, and remembers that it was
    // deleted (PostIdea refuses it from then on). With `seenRevision`, only
    // when the idea holds no revision above it (checked and removed in one
    // transaction).
    DeleteResult DeleteIdea(const std::string& userId, const std::string& uuid,
                            std::optional<int> seenRevision = std::nullopt);
    // Removes every idea of the user with their files, remembered as
    // DeleteIdea does; false when the database refused the change. With
    // `removed`, the summaries of the ideas it removed are added to it.
    bool DeleteAllIdeas(const std::string& userId, std::vector<std::string>* removed = nullptr);

private:
    int CreateAccountWith(const NewAccount& account, const std::vector<std::string>& countryCodes, bool approved);
    // False when the database refused the change.
    bool RefreshStateLocked(const std::string& userId, const std::string& uuid);
    std::vector<StoredFile> FilesLocked(const std::string& userId, const std::string& uuid);
    bool ExecLocked(const char* sql);
    // Commits the open transaction; false (everything rolled back) when the
    // database refused it.
    bool CommitLocked();
    // Within a transaction: removes the idea's (empty uuid: every idea's)
    // rows, remembers the ideas as deleted, and gathers the ids of their
    // files' bytes.
    bool RemoveIdeasLocked(const std::string& userId, const std::string& uuid, std::vector<std::string>& fileIds);
    // After the commit: the bytes of removed files.
    void RemoveFilesLocked(const std::vector<std::string>& fileIds);
    std::string FilePathLocked(const std::string& fileId) const;
    int64_t RoomLocked(const std::string& userId, const std::string& uuid, const std::string& name);

    std::mutex m_mutex;
    sqlite3* m_db = nullptr;
    std::string m_folder;
    std::string m_error;
    int m_iterations;
    bool m_approveNewAccounts;
    int64_t m_sessionIdleMs;
    std::atomic<int64_t> m_quotaBytes{0};
    std::atomic<int> m_refuseCommits{0};
};

// Milliseconds since 1970.
int64_t NowMs();
// Holds the service's clock at `ms` (a test control); 0 lets it run again.
void FixNowMs(int64_t ms);
// `bytes` random bytes as lower-case hex.
std::string RandomHex(size_t bytes);
} // namespace cloudsvc
