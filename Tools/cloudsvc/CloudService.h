#pragma once

// The reference web service: the endpoints the product's cloud client speaks,
// over a CloudStore, with switchable faults for tests.

#include "CloudStore.h"
#include "GuardedServer.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cloudsvc
{
// A fault applied to requests whose path matches ("*" for every /api path).
//   delay      wait `arg` ms, then answer normally
//   stall      answer nothing for `arg` ms (default 60 s) or until stopped
//   stall-body send the headers and a few bytes, then stall like "stall"
//   status     answer HTTP `arg` (default 500) with an HTML error page
//   malformed  HTTP 200 with JSON that does not parse
//   truncated  HTTP 200 announcing more bytes than are sent, then close
//   empty      HTTP 200 with an empty body
//   result     HTTP 200 with {"Result": arg}
//   body       HTTP 200 with `text` as the body
//   redirect   HTTP `arg` (default 307) to `text`; "{base}" in it becomes
//              the service's own base address (".../api"), "{root}" the
//              same without "/api"
//   hold       wait until the test control lets held requests go (or `arg`
//              ms, default 60 s, pass), then answer normally
//   lost       the request is carried out (stored), then its answer is lost:
//              HTTP 503 with an HTML error page in its place, after `arg` ms
//              (a client that gave up first never learns it was stored)
// A fault may be limited to one method ("DELETE"): the other requests to the
// same path are answered normally. A path that ends in "*" matches every
// path it begins. A fault may be limited to one client's requests: those
// that name its session key ("sessionKey" in the address; for "lost", also
// in the body, which is read by then).
struct Fault
{
    std::string path = "*";
    std::string method; // empty: every method
    std::string session; // empty: every client
    std::string kind;
    int64_t arg = 0;
    std::string text;
    int remaining = -1; // answers left; -1 for every request
};

struct ServiceOptions
{
    std::string dataFolder;
    std::string host = "127.0.0.1";
    int port = 0;
    std::string tlsCert;
    std::string tlsKey;
    // The address devices use to reach the service ("https://name:port", with
    // or without "/api"), for services behind a proxy or a forwarded port.
    // Without it, download addresses name the host the device asked for (its
    // request's Host header, when that is a plain host name or address with
    // the service's own port).
    std::string publicUrl;
    // Bytes one user may keep in files; 0 for no limit.
    int64_t quotaBytes = int64_t(10) << 30;
    // New accounts are made only with --add-user, not through the web API.
    bool closedRegistration = false;
    int pbkdf2Iterations = 200000;
    ConnectionLimits limits;
    // A session key unused for this long is ended.
    int sessionIdleDays = 30;
    bool approveNewAccounts = true;
    bool testControl = false;
    bool verbose = false;
    int64_t delayMs = 0;
    std::vector<Fault> faults;
    nlohmann::json updates = nlohmann::json::array();
    nlohmann::json extraIdeas = nlohmann::json::array();
};

// Parses "PATH=KIND[:ARG[:TEXT]]" (for example "/api/Logon=status:503").
bool ParseFaultSpec(const std::string& spec, Fault& fault);

// Entries that name paths outside an idea folder, a local download URL and
// so on: what a hostile or broken service might list.
nlohmann::json HostileListingEntries();

// Update entries whose link is a shell command in disguise.
nlohmann::json HostileUpdateEntries();

// The authority ("host" or "host:port", host in lower case) of a Host header
// naming a plain host name, IPv4 address or bracketed IPv6 address whose port
// (given, or the scheme's default) is `port`; empty for anything else.
std::string HostAuthority(const std::string& hostHeader, int port, bool tls);

class CloudService
{
public:
    explicit CloudService(ServiceOptions options);
    ~CloudService();

    CloudService(const CloudService&) = delete;
    CloudService& operator=(const CloudService&) = delete;

    // Opens the store and binds the port; false with a reason in Error().
    bool Start();
    // Serves until Stop() (blocks).
    void Run();
    // Ends Run(); stalled answers end early too. Safe from any thread.
    void Stop();

    // "http://127.0.0.1:<port>/api" (https with TLS); valid after Start().
    const std::string& BaseUrl() const { return m_baseUrl; }
    const std::string& Error() const { return m_error; }

private:
    void Routes();
    bool ApplyFault(const httplib::Request& req, httplib::Response& res);
    // The "lost" fault, after the request was carried out.
    void LoseAnswer(const httplib::Request& req, httplib::Response& res);
    // The first fault that matches the request (`lost`: only those, else
    // only the others), counted; false when none does.
    bool TakeFault(const httplib::Request& req, bool lost, Fault& fault);
    // Answers a request whose body must not be read (too large for its
    // endpoint, or an upload without a good key); false lets it go on.
    bool RefuseBeforeBody(const httplib::Request& req, httplib::Response& res);
    // Answers 400 to a request whose body cannot be told apart from what
    // follows it: repeated or malformed lengths, or a body on a method that
    // takes none.
    bool RefuseBadFraming(const httplib::Request& req, httplib::Response& res);
    // Streams an upload's file part to a temporary file and stores it.
    void Upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    // Where download addresses point for this request: "<scheme>://<host>[:port]/api".
    std::string DownloadBase(const httplib::Request& req) const;
    void SleepMs(int64_t ms) const;
    std::optional<User> Authorise(const httplib::Request& req, const nlohmann::json* body = nullptr);
    std::string Param(const httplib::Request& req, const std::string& key) const;
    nlohmann::json Listing(const User& user, const std::string& base, int64_t sinceMs, const std::string& onlyUuid,
                           bool& found);

    ServiceOptions m_options;
    std::unique_ptr<CloudStore> m_store;
    std::unique_ptr<GuardedServer> m_server;
    std::string m_baseUrl;
    std::string m_publicBase; // m_options.publicUrl as "<scheme>://<authority>/api"
    int m_port = 0;
    std::string m_error;
    std::atomic<bool> m_stopping{false};

    std::mutex m_mutex; // guards the members below
    std::vector<Fault> m_faults;
    uint64_t m_holdsLetGo = 0; // counts the test control's "let held requests go"
    int m_held = 0;            // requests a "hold" fault is holding now
    nlohmann::json m_updates;
    nlohmann::json m_extraIdeas;
    nlohmann::json m_countries;
    nlohmann::json m_languages;
    nlohmann::json m_captured = nlohmann::json::array();
    nlohmann::json m_removedByDeleteAll = nlohmann::json::array();
};
} // namespace cloudsvc
