/*
 * Keeps accounts, session keys, idea summaries and uploaded file bytes in one folder: an SQLite
 * database for the records and a "files" subfolder for the bytes, each file named by a random id.
 * Passwords are stored as PBKDF2-HMAC-SHA256 with a random salt, and session keys only as their
 * SHA-256, so the database never holds a key itself. Public methods take m_mutex, and the helpers
 * ending in "Locked" expect it held. Changes that touch several rows run in one BEGIN IMMEDIATE
 * transaction closed by CommitLocked, and file bytes are removed only once the change that drops
 * their records has committed. Uploads are streamed to a ".part" file by PendingUpload, renamed
 * into place and then recorded by StoreUpload.
 */
#include "CloudStore.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace cloudsvc
{
namespace fs = std::filesystem;

namespace
{
// Zero or less means the real clock; a positive value is what NowMs returns instead.
std::atomic<int64_t> g_fixedNowMs{0};
}

// Milliseconds since the Unix epoch, unless FixNowMs has pinned the clock; the store's created_ms,
// used_ms and changed_ms stamps all come from here.
int64_t NowMs()
{
    if (const auto fixed = g_fixedNowMs.load(); fixed > 0)
        return fixed;
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Passing 0 goes back to the real clock. The value is atomic, so NowMs on any thread sees the
// change.
void FixNowMs(int64_t ms)
{
    g_fixedNowMs.store(ms);
}

namespace
{
// Marks an upload still being written; the constructor deletes every such file it finds in
// "files", since no upload can still be running when the store opens.
constexpr const char* kPartSuffix = ".part";

// Two lowercase hex digits per byte, high nibble first: the byte 0x3c becomes "3c", so the result
// is always twice the input's length.
std::string ToHex(const unsigned char* data, size_t size)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i)
    {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0f];
    }
    return out;
}

// 64 hex characters. Session keys are looked up by this digest, so a copy of the database does not
// hand out usable keys.
std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return ToHex(digest, sizeof(digest));
}

// The SHA-256 output size, used as the PBKDF2 output length; every stored hash is this many raw
// bytes.
constexpr size_t kHashBytes = 32;

// Returns the raw 32 bytes, not hex, stored as a blob. Returns empty when OpenSSL fails; LogOn
// treats an empty stored hash as no match, and SetPassword refuses to store one.
std::string HashPassword(const std::string& password, const std::string& salt, int iterations)
{
    unsigned char out[kHashBytes];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), sizeof(out), out) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(out), sizeof(out));
}

// A prepared statement that finalises itself. Values are always bound, never
// written into the SQL text.
class Stmt
{
public:
    // A statement that fails to prepare leaves a null handle; Step then answers SQLITE_ERROR, so
    // Run reports failure rather than reaching SQLite with no statement.
    Stmt(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    // sqlite3_finalize accepts a null handle as a no-op, so a statement that never prepared needs
    // no special case.
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool Ok() const { return m_stmt != nullptr; }
    Stmt& Bind(int i, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary such as
        // std::string(table) may be gone before Step runs.
        sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& BindBlob(int i, const std::string& bytes)
    {
        sqlite3_bind_blob(m_stmt, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Bind(int i, int64_t value)
    {
        sqlite3_bind_int64(m_stmt, i, value);
        return *this;
    }
    // SQLITE_ROW or SQLITE_DONE (or an error code).
    int Step() { return m_stmt != nullptr ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    // True only when the statement ran to its end: a SELECT that yields a row counts as failure,
    // so this is meant for INSERT, UPDATE, DELETE and DDL.
    bool Run() { return Step() == SQLITE_DONE; }
    // Copies by the column's byte count, so embedded NUL bytes survive; a NULL column reads as the
    // empty string.
    std::string Text(int column) const
    {
        const auto* p = sqlite3_column_text(m_stmt, column);
        return p != nullptr ? std::string(reinterpret_cast<const char*>(p),
                                          static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)))
                            : std::string();
    }
    // A NULL column and a zero-length blob both come back as the empty string.
    std::string Blob(int column) const
    {
        const auto* p = sqlite3_column_blob(m_stmt, column);
        return p != nullptr ? std::string(static_cast<const char*>(p),
                                          static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)))
                            : std::string();
    }
    // A NULL column reads as 0; PostIdea checks the column type first where NULL must be told
    // apart from a real revision.
    int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    // Exposes the raw handle for calls this wrapper lacks, such as sqlite3_column_type.
    sqlite3_stmt* Handle() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};
} // namespace

// 2 × bytes hex characters from OpenSSL's generator: RandomHex(16) gives 32 characters, the same
// shape IsIdeaUuid accepts, which is how file ids pass FilePath's check; RandomHex(32) gives the
// 64-character session keys.
std::string RandomHex(size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        std::abort(); // no randomness: nothing safe can be handed out
    return ToHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// Iterations and the idle lifetime are clamped to at least 1. Any failure sets m_error and leaves
// m_db null, so later calls on this object have no database to reach.
CloudStore::CloudStore(const std::string& folder, int iterations, bool approveNewAccounts, int64_t sessionIdleMs)
    : m_folder(folder), m_iterations(std::max(1, iterations)), m_approveNewAccounts(approveNewAccounts),
      m_sessionIdleMs(std::max<int64_t>(1, sessionIdleMs))
{
    std::error_code ec;
    // Makes the data folder and its "files" subfolder in one call; existing ones are left as they
    // are.
    fs::create_directories(fs::path(folder) / "files", ec);
    if (ec)
    {
        m_error = "cannot create " + folder + ": " + ec.message();
        return;
    }
    ::chmod(folder.c_str(), 0700);
    // Uploads cut off by a stop or a crash.
    for (const auto& entry : fs::directory_iterator(fs::path(folder) / "files", ec))
        if (entry.path().extension() == kPartSuffix)
            fs::remove(entry.path(), ec);
    // The database sits beside "files" in the same folder.
    const auto dbPath = (fs::path(folder) / "cloudsvc.sqlite3").string();
    if (sqlite3_open_v2(dbPath.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
    {
        m_error = "cannot open " + dbPath;
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    // A write lock held by another connection, such as a --set-password run on the same folder, is
    // waited on for up to 5 seconds before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 5000);
    // WAL lets readers go on while a writer works; foreign keys are off by default in SQLite and
    // must be turned on for each connection. Every CREATE is IF NOT EXISTS, so reopening an
    // existing store keeps its data.
    bool ok = ExecLocked("PRAGMA journal_mode=WAL;"
                               "PRAGMA foreign_keys=ON;"
                               "CREATE TABLE IF NOT EXISTS users ("
                               " id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
                               " email TEXT NOT NULL UNIQUE COLLATE NOCASE, salt BLOB NOT NULL, hash BLOB NOT NULL,"
                               " iterations INTEGER NOT NULL, first_name TEXT, last_name TEXT, country TEXT,"
                               " language INTEGER, newsletter INTEGER, approved INTEGER NOT NULL,"
                               " created_ms INTEGER NOT NULL);"
                               "CREATE TABLE IF NOT EXISTS sessions ("
                               " key_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),"
                               " created_ms INTEGER NOT NULL, used_ms INTEGER NOT NULL DEFAULT 0);"
                               "CREATE TABLE IF NOT EXISTS ideas ("
                               " user_id TEXT NOT NULL REFERENCES users(id), uuid TEXT NOT NULL,"
                               " revision INTEGER NOT NULL, json TEXT NOT NULL, listed TEXT NOT NULL,"
                               " state INTEGER NOT NULL, changed_ms INTEGER NOT NULL, PRIMARY KEY(user_id, uuid));"
                               "CREATE TABLE IF NOT EXISTS files ("
                               " id TEXT PRIMARY KEY, token TEXT NOT NULL, user_id TEXT NOT NULL,"
                               " idea_uuid TEXT NOT NULL, name TEXT NOT NULL, modification_ms INTEGER NOT NULL,"
                               " revision INTEGER NOT NULL, size INTEGER NOT NULL,"
                               " UNIQUE(user_id, idea_uuid, name));"
                               // Ideas the service deleted, with the revision it
                               // held then (what the delete saw). Added to stores
                               // made before it by this same statement (they
                               // remember the deletes made from then on).
                               "CREATE TABLE IF NOT EXISTS deleted_ideas ("
                               " user_id TEXT NOT NULL REFERENCES users(id), uuid TEXT NOT NULL,"
                               " revision INTEGER, PRIMARY KEY(user_id, uuid));");
    const auto lacks = [this](const char* table, const char* column) {
        Stmt q(m_db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
        return q.Bind(1, std::string(table)).Bind(2, std::string(column)).Step() != SQLITE_ROW;
    };
    // Stores made before keys had an idle lifetime: their keys start one now.
    if (ok && lacks("sessions", "used_ms"))
    {
        // The new column defaults to 0, which would make every old key look idle since the epoch
        // and end it on first use; setting used_ms to now starts each key's idle lifetime at this
        // upgrade instead.
        ok = ExecLocked("ALTER TABLE sessions ADD COLUMN used_ms INTEGER NOT NULL DEFAULT 0");
        Stmt start(m_db, "UPDATE sessions SET used_ms = ?1");
        ok = ok && start.Bind(1, NowMs()).Run();
    }
    // Stores whose record of deleted ideas named no revision: what each of
    // those deletes saw is not known (NULL).
    if (ok && lacks("deleted_ideas", "revision"))
        ok = ExecLocked("ALTER TABLE deleted_ideas ADD COLUMN revision INTEGER");
    // Once any schema step fails the connection is closed, so no method works with a half-made
    // schema.
    if (!ok)
    {
        m_error = std::string("cannot create tables: ") + sqlite3_errmsg(m_db);
        sqlite3_close(m_db);
        m_db = nullptr;
    }
    ::chmod(dbPath.c_str(), 0600);
}

CloudStore::~CloudStore()
{
    sqlite3_close(m_db);
}

// Runs one or more statements of fixed text with no bound values; the caller holds m_mutex, or is
// the constructor. SQLite's error text is left for sqlite3_errmsg.
bool CloudStore::ExecLocked(const char* sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// m_refuseCommits counts commits still to refuse; each commit takes one off. compare_exchange_weak
// reloads `left` when another thread changed the counter first, so two commits racing never both
// take the same unit. Example: with the counter at 2, the next two commits are refused and the
// third goes through.
bool CloudStore::CommitLocked()
{
    // A commit refused on purpose is refused by the database itself (its
    // commit hook turns the commit into a rollback), as a full disk would.
    bool refuse = false;
    // Stops at zero, or once this thread has taken a unit.
    for (int left = m_refuseCommits.load(); left > 0 && !refuse;)
        refuse = m_refuseCommits.compare_exchange_weak(left, left - 1);
    if (refuse)
        sqlite3_commit_hook(m_db, [](void*) { return 1; }, nullptr);
    const bool committed = ExecLocked("COMMIT");
    if (refuse)
        sqlite3_commit_hook(m_db, nullptr, nullptr);
    // A commit that failed may leave the transaction open (a busy
    // database): it is rolled back, and nothing of it is kept.
    if (!committed)
        ExecLocked("ROLLBACK");
    return committed;
}

// 3 to 32 characters of letters, digits, '_', '.' or '-': "ab" is too short and "a.b_c" passes.
bool CloudStore::IsValidUserName(const std::string& name)
{
    if (name.size() < 3 || name.size() > 32)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
    });
}

bool CloudStore::IsValidEmail(const std::string& email)
{
    if (email.size() < 3 || email.size() > 254)
        return false;
    const auto at = email.find('@');
    if (at == std::string::npos || at == 0 || email.find('@', at + 1) != std::string::npos)
        return false;
    const auto dot = email.find('.', at);
    if (dot == std::string::npos || dot == at + 1 || dot + 1 >= email.size())
        return false;
    return std::none_of(email.begin(), email.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>'; });
}

// Each lead byte sets the sequence length, the bits it adds and the lowest code that length may
// carry. Example: C0 80 decodes to 0, below the two-byte minimum 0x80, so the overlong form is
// refused; ED A0 80 decodes to 0xD800, a surrogate, and is refused too.
bool CloudStore::IsUtf8(const std::string& text)
{
    // Well-formed UTF-8 only: no stray continuation bytes, no overlong forms,
    // no surrogates, nothing above U+10FFFF. Listings are JSON, and JSON text
    // cannot carry anything else.
    size_t i = 0;
    while (i < text.size())
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t code = 0;
        uint32_t lowest = 0;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        if ((lead & 0xe0) == 0xc0)
            length = 2, code = lead & 0x1f, lowest = 0x80;
        else if ((lead & 0xf0) == 0xe0)
            length = 3, code = lead & 0x0f, lowest = 0x800;
        else if ((lead & 0xf8) == 0xf0)
            length = 4, code = lead & 0x07, lowest = 0x10000;
        else
            return false;
        // A sequence cut short by the end of the text.
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

// A name usable as one path component and as JSON text: 1 to 255 bytes, neither "." nor "..",
// valid UTF-8, with no slash, backslash, control byte or DEL. Bytes of 0x80 and above are judged
// by IsUtf8 alone.
bool CloudStore::IsSafeName(const std::string& name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    if (!IsUtf8(name))
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

// Exactly 32 lowercase hex digits; upper-case digits are refused. File ids, made by RandomHex(16),
// have the same shape and are checked with this too.
bool CloudStore::IsIdeaUuid(const std::string& text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The web path: whether the account starts approved comes from the store's option.
int CloudStore::CreateAccount(const NewAccount& a, const std::vector<std::string>& countryCodes)
{
    return CreateAccountWith(a, countryCodes, m_approveNewAccounts);
}

// The checks run in this order and the first failure is returned. The PBKDF2 hash, the slow part,
// is made before the lock is taken, so it does not hold up other requests.
int CloudStore::CreateAccountWith(const NewAccount& a, const std::vector<std::string>& countryCodes, bool approved)
{
    if (!IsValidUserName(a.userName))
        return InvalidUserName;
    if (a.password.size() < 6 || a.password.size() > 1024)
        return InvalidPassword;
    if (std::find(countryCodes.begin(), countryCodes.end(), a.country) == countryCodes.end())
        return InvalidCountry;
    if (!IsValidEmail(a.email))
        return InvalidEmail;

    const std::string salt = RandomHex(16);
    const std::string hash = HashPassword(a.password, salt, m_iterations);
    std::lock_guard<std::mutex> lock(m_mutex);
    {
        // The username column is COLLATE NOCASE, so this match ignores ASCII case: "Ann" finds an
        // existing "ann". The email check below works the same way.
        Stmt q(m_db, "SELECT 1 FROM users WHERE username = ?1");
        if (q.Bind(1, a.userName).Step() == SQLITE_ROW)
            return UserNameExists;
    }
    {
        Stmt q(m_db, "SELECT 1 FROM users WHERE email = ?1");
        if (q.Bind(1, a.email).Step() == SQLITE_ROW)
            return EmailExists;
    }
    Stmt ins(m_db, "INSERT INTO users (id, username, email, salt, hash, iterations, first_name, last_name, country,"
                   " language, newsletter, approved, created_ms) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)");
    ins.Bind(1, RandomHex(16)).Bind(2, a.userName).Bind(3, a.email).BindBlob(4, salt).BindBlob(5, hash);
    ins.Bind(6, static_cast<int64_t>(m_iterations)).Bind(7, a.firstName).Bind(8, a.lastName).Bind(9, a.country);
    ins.Bind(10, static_cast<int64_t>(a.languageId)).Bind(11, static_cast<int64_t>(a.newsletter ? 1 : 0));
    ins.Bind(12, static_cast<int64_t>(approved ? 1 : 0)).Bind(13, NowMs());
    // Any failure of the insert, including a name taken by another process between the checks and
    // this step, is answered as UserNameExists.
    return ins.Run() ? Created : UserNameExists;
}

// The stored row is read under the lock, the slow hash is made outside it, and the lock is taken
// again only to store the new key. Each user's own stored iteration count is used, so accounts
// hashed under another setting still log on. The key returned is 64 hex characters; only its
// SHA-256 is kept.
std::optional<std::string> CloudStore::LogOn(const std::string& userName, const std::string& password,
                                            std::string& userId)
{
    std::string id, salt, hash;
    int64_t iterations = m_iterations;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Stmt q(m_db, "SELECT id, salt, hash, iterations FROM users WHERE username = ?1");
        if (q.Bind(1, userName).Step() == SQLITE_ROW)
        {
            id = q.Text(0);
            salt = q.Blob(1);
            hash = q.Blob(2);
            iterations = q.Int(3);
        }
    }
    // An unknown user costs the same hash as a known one.
    const auto candidate = HashPassword(password, id.empty() ? std::string("unknown-user-salt") : salt,
                                        static_cast<int>(std::clamp<int64_t>(iterations, 1, 10000000)));
    // CRYPTO_memcmp takes the same time wherever the bytes differ; the size checks come first
    // because it compares a fixed length.
    if (id.empty() || candidate.size() != hash.size() || hash.empty()
        || CRYPTO_memcmp(candidate.data(), hash.data(), hash.size()) != 0)
        return std::nullopt;

    const std::string key = RandomHex(32);
    const int64_t now = NowMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Keys past their idle lifetime are of no use to anyone: cleared here.
    Stmt purge(m_db, "DELETE FROM sessions WHERE used_ms < ?1");
    purge.Bind(1, now - m_sessionIdleMs).Run();
    Stmt ins(m_db, "INSERT INTO sessions (key_hash, user_id, created_ms, used_ms) VALUES (?1, ?2, ?3, ?3)");
    if (!ins.Bind(1, Sha256Hex(key)).Bind(2, id).Bind(3, now).Run())
        return std::nullopt;
    // userId is written only on success; on failure the caller's value is left as it was.
    userId = id;
    return key;
}

// A key longer than 256 characters is refused before it is hashed. A key idle past the limit is
// deleted on the spot and the request is treated as having no key: with a 30-day limit, a key last
// used 31 days ago ends here.
std::optional<User> CloudStore::UserForSession(const std::string& sessionKey)
{
    if (sessionKey.empty() || sessionKey.size() > 256)
        return std::nullopt;
    const std::string keyHash = Sha256Hex(sessionKey);
    const int64_t now = NowMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    Stmt q(m_db, "SELECT u.id, u.username, u.email, u.approved, s.used_ms FROM sessions s"
                 " JOIN users u ON u.id = s.user_id WHERE s.key_hash = ?1");
    if (q.Bind(1, keyHash).Step() != SQLITE_ROW)
        return std::nullopt;
    // Built before the idle check, but handed out only when the key is still live.
    User user{q.Text(0), q.Text(1), q.Text(2), q.Int(3) != 0};
    const int64_t used = q.Int(4);
    if (now - used > m_sessionIdleMs)
    {
        Stmt del(m_db, "DELETE FROM sessions WHERE key_hash = ?1");
        del.Bind(1, keyHash).Run();
        return std::nullopt;
    }
    // Written at most once a minute per key, not on every request.
    if (now - used > 60 * 1000)
    {
        Stmt touch(m_db, "UPDATE sessions SET used_ms = ?1 WHERE key_hash = ?2");
        touch.Bind(1, now).Bind(2, keyHash).Run();
    }
    return user;
}

// The hash is made before the lock; the user lookup ignores case, as in LogOn. Returns false for a
// password outside 6 to 1024 characters, an unknown user, or a change that did not commit.
bool CloudStore::SetPassword(const std::string& userName, const std::string& password)
{
    if (password.size() < 6 || password.size() > 1024)
        return false;
    const std::string salt = RandomHex(16);
    const std::string hash = HashPassword(password, salt, m_iterations);
    if (hash.empty())
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string id;
    {
        Stmt q(m_db, "SELECT id FROM users WHERE username = ?1");
        if (q.Bind(1, userName).Step() != SQLITE_ROW)
            return false;
        id = q.Text(0);
    }
    // The new password and the end of the old keys in one step.
    if (!ExecLocked("BEGIN IMMEDIATE"))
        return false;
    Stmt up(m_db, "UPDATE users SET salt = ?1, hash = ?2, iterations = ?3 WHERE id = ?4");
    Stmt del(m_db, "DELETE FROM sessions WHERE user_id = ?1");
    const bool ok = up.BindBlob(1, salt).BindBlob(2, hash).Bind(3, static_cast<int64_t>(m_iterations)).Bind(4, id).Run()
                    && del.Bind(1, id).Run();
    if (!ok)
    {
        ExecLocked("ROLLBACK");
        return false;
    }
    return CommitLocked();
}

// False when no user matched: the UPDATE itself succeeds on zero rows, so sqlite3_changes tells
// the cases apart.
bool CloudStore::SetApproved(const std::string& userName, bool approved)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Stmt q(m_db, "UPDATE users SET approved = ?1 WHERE username = ?2");
    return q.Bind(1, static_cast<int64_t>(approved ? 1 : 0)).Bind(2, userName).Run() && sqlite3_changes(m_db) > 0;
}

// The files recorded for one idea, in name order, each with the revision it was uploaded under.
std::vector<StoredFile> CloudStore::FilesLocked(const std::string& userId, const std::string& uuid)
{
    std::vector<StoredFile> files;
    Stmt q(m_db, "SELECT id, token, name, modification_ms, revision, size FROM files"
                 " WHERE user_id = ?1 AND idea_uuid = ?2 ORDER BY name");
    q.Bind(1, userId).Bind(2, uuid);
    while (q.Step() == SQLITE_ROW)
        files.push_back(StoredFile{q.Text(0), q.Text(1), uuid, q.Text(2), q.Int(3), static_cast<int>(q.Int(4)),
                                   q.Int(5)});
    return files;
}

// Returns the ideas changed after sinceMs, all of them or just onlyUuid when it is not empty.
// asOfMs is meant as the next sinceMs: a listing at 1000 gives 999, and a change made after it
// under the lock is stamped 1000 or later, so the next listing includes it. A change stamped 1000
// that this listing did see is listed again next time: repeated, never missed.
std::vector<StoredIdea> CloudStore::ListIdeas(const std::string& userId, int64_t sinceMs, const std::string& onlyUuid,
                                              int64_t* asOfMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Changes are stamped under this lock: one this listing misses is made
    // after the read below, at its millisecond or later.
    if (asOfMs != nullptr)
        *asOfMs = NowMs() - 1;
    std::vector<StoredIdea> ideas;
    Stmt q(m_db, "SELECT uuid, revision, json, state, changed_ms FROM ideas WHERE user_id = ?1 AND changed_ms > ?2"
                 " AND (?3 = '' OR uuid = ?3) ORDER BY uuid");
    q.Bind(1, userId).Bind(2, sinceMs).Bind(3, onlyUuid);
    while (q.Step() == SQLITE_ROW)
        ideas.push_back(StoredIdea{q.Text(0), static_cast<int>(q.Int(1)), q.Text(2), static_cast<int>(q.Int(3)),
                                   q.Int(4), {}});
    for (auto& idea : ideas)
        idea.files = FilesLocked(userId, idea.uuid);
    return ideas;
}

// Returns true when the idea has no row: there is then no state to update. `listed` is the
// newline-separated list PostIdea stored.
bool CloudStore::RefreshStateLocked(const std::string& userId, const std::string& uuid)
{
    // Complete (0) when every file the summary lists has arrived, else 1.
    // Files a revision did not change keep the revision they came with, but
    // a client sends the idea's document with every revision, last: until
    // the document of the posted revision has arrived, that revision is
    // held only in part (a new revision's files are named as the last one's
    // were, so the names alone would call it complete from its post on).
    std::string listed;
    int64_t revision = 0;
    {
        Stmt q(m_db, "SELECT listed, revision FROM ideas WHERE user_id = ?1 AND uuid = ?2");
        if (q.Bind(1, userId).Bind(2, uuid).Step() != SQLITE_ROW)
            return true;
        listed = q.Text(0);
        revision = q.Int(1);
    }
    std::set<std::string> have;
    const std::string document = uuid + ".td";
    // Example: revision 3 lists "a.png" and the document; a.png is held at revision 2 and the
    // document at 2, so the document does not count and the state stays 1; uploading the document
    // at revision 3 makes it 0.
    for (const auto& f : FilesLocked(userId, uuid))
        if (f.name != document || f.revision >= revision)
            have.insert(f.name);
    bool complete = true;
    size_t start = 0;
    while (start < listed.size())
    {
        auto end = listed.find('\n', start);
        if (end == std::string::npos)
            end = listed.size();
        // Empty lines are skipped; the trailing newline PostIdea adds ends the loop with start
        // equal to the size.
        if (end > start && have.count(listed.substr(start, end - start)) == 0)
            complete = false;
        start = end + 1;
    }
    Stmt up(m_db, "UPDATE ideas SET state = ?1 WHERE user_id = ?2 AND uuid = ?3");
    return up.Bind(1, static_cast<int64_t>(complete ? 0 : 1)).Bind(2, userId).Bind(3, uuid).Run();
}

// Unsafe names are left out of the stored list, so they never count toward the idea's
// completeness, but the flush below keeps files by listedFiles as given. The checks run in order:
// the stored row, the record of a delete, the revision, then overPart, and the first one to fail
// decides the result.
CloudStore::PostResult CloudStore::PostIdea(const std::string& userId, const std::string& uuid, int revision,
                                            const std::string& json, const std::vector<std::string>& listedFiles,
                                            bool flush, std::vector<std::string>& purged, int overPart,
                                            bool refuseDeleted)
{
    if (!IsIdeaUuid(uuid) || revision < 1)
        return Invalid;
    std::string listed;
    for (const auto& name : listedFiles)
        if (IsSafeName(name))
            listed += name + "\n";

    std::lock_guard<std::mutex> lock(m_mutex);
    // What the post is checked against and the insert in one transaction: a
    // delete lands either before the check (and the post is refused) or
    // after the insert (and removes what was posted).
    if (!ExecLocked("BEGIN IMMEDIATE"))
        return PostFailed;
    // Every early exit after BEGIN goes through here, so no failure leaves the transaction open.
    const auto refuse = [&](PostResult result) {
        ExecLocked("ROLLBACK");
        return result;
    };
    bool stored = false;
    int64_t storedRevision = 0;
    int64_t storedState = 0;
    {
        Stmt q(m_db, "SELECT revision, state FROM ideas WHERE user_id = ?1 AND uuid = ?2");
        const int step = q.Bind(1, userId).Bind(2, uuid).Step();
        // A busy or failing read is a failure, not "no idea".
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            return refuse(PostFailed);
        stored = step == SQLITE_ROW;
        if (stored)
        {
            storedRevision = q.Int(0);
            storedState = q.Int(1);
        }
    }
    {
        // A client that asks is refused every revision of an idea deleted.
        // Any other client is refused only what the delete saw (a revision
        // at or below the one held then; every one when a record made before
        // the service kept that revision does not know it): a newer revision
        // makes the idea anew.
        Stmt q(m_db, "SELECT revision FROM deleted_ideas WHERE user_id = ?1 AND uuid = ?2");
        const int step = q.Bind(1, userId).Bind(2, uuid).Step();
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            return refuse(PostFailed);
        const bool recorded = step == SQLITE_ROW;
        const bool seenByDelete =
            recorded && (sqlite3_column_type(q.Handle(), 0) == SQLITE_NULL || revision <= q.Int(0));
        // Example: the delete saw revision 4. Without refuseDeleted, a post of revision 4 is
        // Deleted and one of 5 makes the idea anew; with refuseDeleted, every revision is refused.
        if (refuseDeleted ? recorded : seenByDelete)
            return refuse(Deleted);
        // The record is dropped once the idea is made anew, so later revisions are not held
        // against the old delete.
        if (recorded)
        {
            Stmt forget(m_db, "DELETE FROM deleted_ideas WHERE user_id = ?1 AND uuid = ?2");
            if (!forget.Bind(1, userId).Bind(2, uuid).Run())
                return refuse(PostFailed);
        }
    }
    // An equal revision is Stale too: a revision is posted only once.
    if (stored && storedRevision >= revision)
        return refuse(Stale);
    // A post made over a partial revision goes through only while that revision is stored and
    // still incomplete: with overPart 3 and revision 3 stored complete (state 0), the post is
    // Stale.
    if (overPart > 0 && !(stored && storedRevision == overPart && storedState == 1))
        return refuse(Stale);
    // A new row starts incomplete; on conflict the state is left for RefreshStateLocked to set
    // below.
    Stmt up(m_db, "INSERT INTO ideas (user_id, uuid, revision, json, listed, state, changed_ms)"
                  " VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6) ON CONFLICT(user_id, uuid) DO UPDATE SET"
                  " revision = excluded.revision, json = excluded.json, listed = excluded.listed,"
                  " changed_ms = excluded.changed_ms");
    if (!up.Bind(1, userId).Bind(2, uuid).Bind(3, static_cast<int64_t>(revision)).Bind(4, json).Bind(5, listed)
             .Bind(6, NowMs())
             .Run())
        return refuse(PostFailed);
    // The bytes of flushed files go once the change is committed: a change
    // the database refuses leaves every file as it was.
    std::vector<std::string> flushed;
    std::vector<std::string> flushedNames;
    // Flushing drops the record of every file whose name the new list does not name; their ids are
    // kept so the bytes can go after the commit.
    if (flush)
    {
        const std::set<std::string> keep(listedFiles.begin(), listedFiles.end());
        for (const auto& f : FilesLocked(userId, uuid))
        {
            if (keep.count(f.name) != 0)
                continue;
            Stmt del(m_db, "DELETE FROM files WHERE id = ?1");
            if (!del.Bind(1, f.id).Run())
                return refuse(PostFailed);
            flushed.push_back(f.id);
            flushedNames.push_back(f.name);
        }
    }
    if (!RefreshStateLocked(userId, uuid))
        return refuse(PostFailed);
    // CommitLocked has already rolled back a failed commit, so this exit does not go through
    // refuse.
    if (!CommitLocked())
        return PostFailed;
    RemoveFilesLocked(flushed);
    // Names are appended: whatever the caller's vector held is kept.
    purged.insert(purged.end(), flushedNames.begin(), flushedNames.end());
    return Posted;
}

// The bytes of a file id live at files/<id> under the store's folder.
std::string CloudStore::FilePathLocked(const std::string& fileId) const
{
    return (fs::path(m_folder) / "files" / fileId).string();
}

// Closes the descriptor if StoreUpload has not, and deletes the temporary file unless StoreUpload
// has renamed it into place.
PendingUpload::~PendingUpload()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_taken)
        ::unlink(m_path.c_str());
}

// Loops over partial writes and retries on EINTR. The first failure sticks: later calls write
// nothing and return false, and StoreUpload refuses a failed upload. m_size counts only bytes the
// kernel accepted.
bool PendingUpload::Write(const char* data, size_t size)
{
    while (!m_failed && size > 0)
    {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            m_failed = true;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
        m_size += n;
    }
    return !m_failed;
}

// Returns nullptr when the file cannot be made; the caller then has nowhere to put the body.
std::unique_ptr<PendingUpload> CloudStore::BeginUpload()
{
    // Beside the stored files (same file system, so the move into place is a
    // rename); the suffix marks what a crash left behind.
    const auto path = (fs::path(m_folder) / "files" / (RandomHex(16) + kPartSuffix)).string();
    // O_EXCL fails rather than reuse a name that is already there; 0600 keeps the bytes to the
    // service's own user.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<PendingUpload>(new PendingUpload(fd, path));
}

// -1 means no limit (a quota of 0 or less). Otherwise the room is the quota less what the user
// holds, plus the size of the file of the same name this upload would replace, never below 0.
// Example: quota 100, 80 held, replacing a 30-byte file: room 50.
int64_t CloudStore::RoomLocked(const std::string& userId, const std::string& uuid, const std::string& name)
{
    const int64_t quota = m_quotaBytes.load();
    if (quota <= 0)
        return -1;
    Stmt used(m_db, "SELECT COALESCE(SUM(size), 0) FROM files WHERE user_id = ?1");
    const int64_t total = used.Bind(1, userId).Step() == SQLITE_ROW ? used.Int(0) : 0;
    Stmt same(m_db, "SELECT size FROM files WHERE user_id = ?1 AND idea_uuid = ?2 AND name = ?3");
    const int64_t replaced = same.Bind(1, userId).Bind(2, uuid).Bind(3, name).Step() == SQLITE_ROW ? same.Int(0) : 0;
    return std::max<int64_t>(0, quota - total + replaced);
}

// The same figure under the lock, for callers that do not hold it.
int64_t CloudStore::Room(const std::string& userId, const std::string& uuid, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return RoomLocked(userId, uuid, name);
}

// Order: check names, flush and close the bytes, check the idea's revision, check the quota,
// rename the bytes to a fresh id, then in one transaction swap the record, touch the idea and
// refresh its state, and only after the commit remove the old bytes.
CloudStore::FileResult CloudStore::StoreUpload(PendingUpload& upload, const std::string& userId,
                                               const std::string& uuid, const std::string& name,
                                               int64_t modificationMs, int revision)
{
    if (!IsIdeaUuid(uuid) || !IsSafeName(name) || upload.m_failed || upload.m_fd < 0)
        return FileFailed;
    // On disk before it is listed.
    const bool written = ::fsync(upload.m_fd) == 0;
    ::close(upload.m_fd);
    // Set to -1 whatever fsync gave, so the destructor does not close the descriptor a second
    // time.
    upload.m_fd = -1;
    if (!written)
        return FileFailed;
    const int64_t size = upload.m_size;

    std::lock_guard<std::mutex> lock(m_mutex);
    {
        // The upload's revision must equal the idea's stored revision; without an idea row there
        // is nothing to attach the file to.
        Stmt q(m_db, "SELECT revision FROM ideas WHERE user_id = ?1 AND uuid = ?2");
        if (q.Bind(1, userId).Bind(2, uuid).Step() != SQLITE_ROW)
            return FileNoIdea;
        // Files belong to the idea's current revision: an older one is stale,
        // a newer one was never posted.
        if (revision < q.Int(0))
            return FileStale;
        if (revision > q.Int(0))
            return FileFailed;
    }
    // Checked again here: uploads running side by side each fitted alone.
    const int64_t room = RoomLocked(userId, uuid, name);
    if (room >= 0 && size > room)
        return FileOverQuota;
    // The bytes go to a fresh id; the record then points at them and the
    // file they replace is removed. Every step of the change is checked, its
    // commit too: one the database refuses keeps nothing (the new bytes go,
    // the old record and bytes stay) and is answered as a failure.
    const std::string id = RandomHex(16);
    const std::string path = FilePathLocked(id);
    // Both paths are in "files", so this is a rename within one file system. From here the
    // destructor no longer deletes the bytes; `refused` does that.
    if (::rename(upload.m_path.c_str(), path.c_str()) != 0)
        return FileFailed;
    upload.m_taken = true;
    // rollBack is false where no transaction is open, or where CommitLocked has already rolled
    // back.
    const auto refused = [&](bool rollBack) {
        if (rollBack)
            ExecLocked("ROLLBACK");
        std::error_code ec;
        fs::remove(path, ec);
        return FileRefused;
    };
    if (!ExecLocked("BEGIN IMMEDIATE"))
        return refused(false);
    std::string oldId;
    {
        Stmt q(m_db, "SELECT id FROM files WHERE user_id = ?1 AND idea_uuid = ?2 AND name = ?3");
        const int step = q.Bind(1, userId).Bind(2, uuid).Bind(3, name).Step();
        if (step != SQLITE_ROW && step != SQLITE_DONE)
            return refused(true);
        if (step == SQLITE_ROW)
            oldId = q.Text(0);
    }
    bool ok = true;
    if (!oldId.empty())
    {
        Stmt del(m_db, "DELETE FROM files WHERE id = ?1");
        ok = del.Bind(1, oldId).Run();
    }
    Stmt ins(m_db, "INSERT INTO files (id, token, user_id, idea_uuid, name, modification_ms, revision, size)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    // Each stored file gets a fresh id and token; the replaced record is gone, so its id no longer
    // resolves through FilePath.
    ok = ok && ins.Bind(1, id).Bind(2, RandomHex(16)).Bind(3, userId).Bind(4, uuid).Bind(5, name)
                   .Bind(6, modificationMs).Bind(7, static_cast<int64_t>(revision))
                   .Bind(8, size)
                   .Run();
    // Moves the idea's changed_ms so a listing since an earlier time returns it with its new file.
    Stmt touch(m_db, "UPDATE ideas SET changed_ms = ?1 WHERE user_id = ?2 AND uuid = ?3");
    ok = ok && touch.Bind(1, NowMs()).Bind(2, userId).Bind(3, uuid).Run();
    ok = ok && RefreshStateLocked(userId, uuid);
    if (!ok)
        return refused(true);
    if (!CommitLocked())
        return refused(false);
    // The old bytes go only now: a refused commit keeps both the old record and its bytes.
    if (!oldId.empty())
    {
        std::error_code ec;
        fs::remove(FilePathLocked(oldId), ec);
    }
    return FileStored;
}

// The country list passed holds only the empty string, so the country check passes only for an
// account whose country is the empty string.
int CloudStore::AddUser(const std::string& userName, const std::string& password, const std::string& email)
{
    NewAccount account;
    account.userName = userName;
    account.password = password;
    account.email = email;
    // Made by the owner: approved whatever new web accounts get.
    return CreateAccountWith(account, {std::string()}, true);
}

// The id must have the shape RandomHex(16) gives, and the token must match the stored one byte for
// byte (compared in constant time); an unknown id, an empty token or a wrong token all give
// nullopt.
std::optional<std::string> CloudStore::FilePath(const std::string& fileId, const std::string& token)
{
    if (!IsIdeaUuid(fileId) || token.empty())
        return std::nullopt;
    std::lock_guard<std::mutex> lock(m_mutex);
    Stmt q(m_db, "SELECT token FROM files WHERE id = ?1");
    if (q.Bind(1, fileId).Step() != SQLITE_ROW)
        return std::nullopt;
    const auto stored = q.Text(0);
    if (stored.size() != token.size() || CRYPTO_memcmp(stored.data(), token.data(), token.size()) != 0)
        return std::nullopt;
    return FilePathLocked(fileId);
}

// An empty uuid selects every idea of the user. File ids are collected for the caller to remove
// after the commit. The delete record must be written before the ideas are deleted, since it
// copies their rows and revisions.
bool CloudStore::RemoveIdeasLocked(const std::string& userId, const std::string& uuid,
                                   std::vector<std::string>& fileIds)
{
    {
        Stmt q(m_db, "SELECT id FROM files WHERE user_id = ?1 AND (?2 = '' OR idea_uuid = ?2)");
        q.Bind(1, userId).Bind(2, uuid);
        while (q.Step() == SQLITE_ROW)
            fileIds.push_back(q.Text(0));
    }
    // Remembered in the same transaction: a post of the idea from now on is
    // refused (PostIdea).
    // With the revision each held: a revision above it makes the idea anew
    // for a client that does not ask to be refused (PostIdea).
    Stmt remember(m_db, "INSERT OR REPLACE INTO deleted_ideas (user_id, uuid, revision)"
                        " SELECT user_id, uuid, revision FROM ideas WHERE user_id = ?1 AND (?2 = '' OR uuid = ?2)");
    Stmt delFiles(m_db, "DELETE FROM files WHERE user_id = ?1 AND (?2 = '' OR idea_uuid = ?2)");
    Stmt delIdeas(m_db, "DELETE FROM ideas WHERE user_id = ?1 AND (?2 = '' OR uuid = ?2)");
    return remember.Bind(1, userId).Bind(2, uuid).Run() && delFiles.Bind(1, userId).Bind(2, uuid).Run()
           && delIdeas.Bind(1, userId).Bind(2, uuid).Run();
}

// Errors are ignored: bytes already gone leave nothing to do.
void CloudStore::RemoveFilesLocked(const std::vector<std::string>& fileIds)
{
    for (const auto& id : fileIds)
    {
        std::error_code ec;
        fs::remove(FilePathLocked(id), ec);
    }
}

// With seenRevision given, an idea stored at a newer revision is left alone: seeing 2 while 3 is
// stored gives IdeaNewer, seeing 3 deletes it. Without seenRevision the idea is deleted whatever
// its revision.
CloudStore::DeleteResult CloudStore::DeleteIdea(const std::string& userId, const std::string& uuid,
                                                std::optional<int> seenRevision)
{
    if (!IsIdeaUuid(uuid))
        return IdeaNotFound;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The check and the removal in one transaction: an upload of a newer
    // revision lands either before the check (and the idea stays) or after
    // the removal (and is refused: the idea is remembered as deleted).
    if (!ExecLocked("BEGIN IMMEDIATE"))
        return IdeaDeleteFailed;
    DeleteResult result = IdeaDeleted;
    {
        Stmt q(m_db, "SELECT revision FROM ideas WHERE user_id = ?1 AND uuid = ?2");
        if (q.Bind(1, userId).Bind(2, uuid).Step() != SQLITE_ROW)
            result = IdeaNotFound;
        else if (seenRevision && q.Int(0) > *seenRevision)
            result = IdeaNewer;
    }
    std::vector<std::string> fileIds;
    if (result == IdeaDeleted && !RemoveIdeasLocked(userId, uuid, fileIds))
        result = IdeaDeleteFailed;
    // IdeaNotFound and IdeaNewer roll back the transaction too: nothing was changed, but it must
    // not stay open.
    if (result != IdeaDeleted)
    {
        ExecLocked("ROLLBACK");
        return result;
    }
    if (!CommitLocked())
        return IdeaDeleteFailed;
    // The bytes go only after the records are committed gone.
    RemoveFilesLocked(fileIds);
    return IdeaDeleted;
}

// Clears the records of every user, so a post of any revision of a deleted idea is accepted again.
bool CloudStore::ForgetDeletedIdeas()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ExecLocked("DELETE FROM deleted_ideas");
}

// With `removed` given, it receives each deleted idea's summary JSON, appended only after the
// commit, so the caller sees them only when the ideas are gone.
bool CloudStore::DeleteAllIdeas(const std::string& userId, std::vector<std::string>* removed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ExecLocked("BEGIN IMMEDIATE"))
        return false;
    std::vector<std::string> summaries;
    if (removed != nullptr)
    {
        Stmt q(m_db, "SELECT json FROM ideas WHERE user_id = ?1");
        q.Bind(1, userId);
        while (q.Step() == SQLITE_ROW)
            summaries.push_back(q.Text(0));
    }
    std::vector<std::string> fileIds;
    if (!RemoveIdeasLocked(userId, {}, fileIds))
    {
        ExecLocked("ROLLBACK");
        return false;
    }
    if (!CommitLocked())
        return false;
    RemoveFilesLocked(fileIds);
    if (removed != nullptr)
        removed->insert(removed->end(), summaries.begin(), summaries.end());
    return true;
}
} // namespace cloudsvc
