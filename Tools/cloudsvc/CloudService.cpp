#include "CloudService.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace cloudsvc
{
using nlohmann::json;

namespace
{
// Result codes of the web API.
enum ApiResult : int
{
    ResultOk = 0,
    ResultUnavailable = 1,
    ResultBadKey = 2,
    ResultBadRequest = 3,
    ResultNotFound = 4,
    ResultStale = 5,
    ResultRefused = 6,
    ResultOverQuota = 7,
    // A delete that names the revision the client saw, of an idea that holds
    // a newer one: nothing was removed.
    ResultNewerRevision = 8,
    // A post of an idea the service deleted: nothing was stored. A client
    // that asks ("RefuseIfDeleted") gets it for every revision of the idea,
    // and keeps its version as a new idea (the product's client does); any
    // other client gets it for a revision the delete saw (as it would get
    // "stale" for it), and a newer revision makes the idea anew.
    ResultIdeaDeleted = 9
};

constexpr size_t kMaxJsonDepth = 64;
// File uploads (from a known user) are the only large bodies.
constexpr size_t kMaxBodyBytes = size_t(256) << 20;
// Every other endpoint takes a small JSON body or none.
constexpr size_t kMaxJsonBytes = size_t(1) << 20;
// What an upload may carry besides its file: plain fields, part heads and
// boundaries.
constexpr size_t kMaxUploadFieldBytes = size_t(64) << 10;
// Bytes a download sends per call of its provider.
constexpr size_t kDownloadChunk = size_t(64) << 10;

// Nesting depth of JSON text, strings skipped; refuses deep input before the
// parser sees it.
bool DepthWithin(const std::string& text, size_t limit)
{
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return true;
}

bool ParseJson(const std::string& text, json& out)
{
    if (text.size() > kMaxJsonBytes || !DepthWithin(text, kMaxJsonDepth))
        return false;
    out = json::parse(text, nullptr, false);
    return !out.is_discarded();
}

void Answer(httplib::Response& res, const json& body, int status = 200)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void AnswerResult(httplib::Response& res, int result)
{
    Answer(res, json{{"Result", result}});
}

std::string StringField(const json& object, const char* key)
{
    if (object.is_object())
    {
        const auto it = object.find(key);
        if (it != object.end() && it->is_string())
            return it->get<std::string>();
    }
    return {};
}

int64_t IntValue(const std::string& text, int64_t fallback)
{
    if (text.empty() || text.size() > 19)
        return fallback;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return fallback;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9')
            return fallback;
    return std::stoll(text);
}

// A revision as the store keeps it: a positive value that fits an int.
// Anything else (fractions, negatives, values beyond 32 bits) is refused
// rather than cut down to a different revision.
std::optional<int> RevisionValue(const json& value)
{
    if (value.is_number_unsigned())
    {
        const auto v = value.get<uint64_t>();
        if (v >= 1 && v <= static_cast<uint64_t>(std::numeric_limits<int>::max()))
            return static_cast<int>(v);
    }
    else if (value.is_number_integer())
    {
        const auto v = value.get<int64_t>();
        if (v >= 1 && v <= std::numeric_limits<int>::max())
            return static_cast<int>(v);
    }
    return std::nullopt;
}

std::optional<int> RevisionValue(const std::string& text)
{
    const int64_t v = IntValue(text, 0);
    if (v >= 1 && v <= std::numeric_limits<int>::max())
        return static_cast<int>(v);
    return std::nullopt;
}

// The revision a delete names: 0 (nothing uploaded yet was seen) or a
// revision as the store keeps it.
std::optional<int> SeenRevisionValue(const std::string& text)
{
    if (text == "0")
        return 0;
    return RevisionValue(text);
}

json DefaultCountries()
{
    return json::array({{{"Name", "Australia"}, {"Abbreviation", "AU"}},
                        {{"Name", "Canada"}, {"Abbreviation", "CA"}},
                        {{"Name", "France"}, {"Abbreviation", "FR"}},
                        {{"Name", "Germany"}, {"Abbreviation", "DE"}},
                        {{"Name", "Japan"}, {"Abbreviation", "JP"}},
                        {{"Name", "Norway"}, {"Abbreviation", "NO"}},
                        {{"Name", "United Kingdom"}, {"Abbreviation", "GB"}},
                        {{"Name", "United States"}, {"Abbreviation", "US"}}});
}

json DefaultLanguages()
{
    return json::array({{{"Id", 1}, {"EnglishName", "English"}, {"NativeName", "English"}},
                        {{"Id", 2}, {"EnglishName", "German"}, {"NativeName", "Deutsch"}},
                        {{"Id", 3}, {"EnglishName", "French"}, {"NativeName", "Fran\u00e7ais"}},
                        {{"Id", 4}, {"EnglishName", "Japanese"}, {"NativeName", "\u65e5\u672c\u8a9e"}},
                        {{"Id", 5}, {"EnglishName", "Chinese"}, {"NativeName", "\u4e2d\u6587"}},
                        {{"Id", 6}, {"EnglishName", "Russian"}, {"NativeName",
                                                                  "\u0420\u0443\u0441\u0441\u043a\u0438\u0439"}},
                        {{"Id", 7}, {"EnglishName", "Spanish"}, {"NativeName", "Espa\u00f1ol"}}});
}

const char* kErrorPage = "<!DOCTYPE html><html><head><title>Error</title></head>"
                         "<body><h1>Something went wrong</h1></body></html>";
} // namespace

bool ParseFaultSpec(const std::string& spec, Fault& fault)
{
    const auto eq = spec.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    fault = Fault{};
    fault.path = spec.substr(0, eq);
    std::string rest = spec.substr(eq + 1);
    auto colon = rest.find(':');
    fault.kind = rest.substr(0, colon);
    if (colon != std::string::npos)
    {
        rest = rest.substr(colon + 1);
        colon = rest.find(':');
        fault.arg = IntValue(rest.substr(0, colon), 0);
        if (colon != std::string::npos)
            fault.text = rest.substr(colon + 1);
    }
    static const char* kinds[] = {"delay", "stall", "stall-body", "status", "malformed", "truncated",
                                  "empty", "result", "body", "page", "redirect", "lost", "hold"};
    return std::find_if(std::begin(kinds), std::end(kinds), [&](const char* k) { return fault.kind == k; })
           != std::end(kinds);
}

json HostileListingEntries()
{
    auto entry = [](const std::string& fileName, const std::string& uuid, const json& files) {
        json summary = {{"UUID", uuid}, {"Name", "Hostile"}, {"FileName", fileName}, {"Revision", 1},
                        {"Files", json::array()}};
        for (const auto& f : files)
            summary["Files"].push_back(f["Name"]);
        return json{{"State", 0}, {"IdeaJson", summary.dump()}, {"Files", files}};
    };
    auto file = [](const std::string& name, const std::string& url) {
        return json{{"Name", name}, {"DownloadUrl", url}, {"ModificationTime", 0}, {"Revision", 1}};
    };
    return json::array({
        entry("../x.td", "0000000000000000000000000000aa01", json::array()),
        entry("/tmp/x.td", "0000000000000000000000000000aa02", json::array()),
        entry("", "0000000000000000000000000000aa03", json::array()),
        entry("...td", "0000000000000000000000000000aa04", json::array()),
        entry("0000000000000000000000000000aa05.td", "0000000000000000000000000000aa05",
              json::array({file("../../../x", "https://127.0.0.1/x"), file("/tmp/x", "https://127.0.0.1/x"),
                           file("~/x", "https://127.0.0.1/x"), file("a/b.wav", "https://127.0.0.1/x"),
                           file("hostname.wav", "file:///etc/hostname")})),
    });
}

json HostileUpdateEntries()
{
    return json::array({{{"IsLatest", true},
                         {"Version", "99.0.0"},
                         {"MoreInfoUrl", "https://127.0.0.1/\"$(touch /tmp/td-update-link)\"`id`"},
                         {"FriendlyVersionDisplayString", "Tidemark 99"}}});
}

std::string HostAuthority(const std::string& hostHeader, int port, bool tls)
{
    if (hostHeader.empty() || hostHeader.size() > 262)
        return {};
    std::string host;
    std::string portText;
    if (hostHeader[0] == '[')
    {
        const auto close = hostHeader.find(']');
        if (close == std::string::npos || close < 3)
            return {};
        host = hostHeader.substr(0, close + 1);
        const auto inner = host.substr(1, host.size() - 2);
        if (inner.find(':') == std::string::npos
            || !std::all_of(inner.begin(), inner.end(),
                            [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; }))
            return {};
        const auto rest = hostHeader.substr(close + 1);
        if (!rest.empty())
        {
            if (rest[0] != ':')
                return {};
            portText = rest.substr(1);
            if (portText.empty())
                return {};
        }
    }
    else
    {
        const auto colon = hostHeader.find(':');
        host = hostHeader.substr(0, colon);
        if (colon != std::string::npos)
        {
            portText = hostHeader.substr(colon + 1);
            if (portText.empty())
                return {};
        }
        // Dot-separated labels of letters, digits and inner hyphens (which
        // covers IPv4 addresses too).
        if (host.empty() || host.size() > 253)
            return {};
        size_t start = 0;
        for (;;)
        {
            const auto dot = host.find('.', start);
            const auto label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-'
                || !std::all_of(label.begin(), label.end(),
                                [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
                return {};
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
    }
    if (!portText.empty())
    {
        if (portText.size() > 5
            || !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })
            || std::stoi(portText) != port)
            return {};
    }
    else if (port != (tls ? 443 : 80))
        return {};
    std::transform(host.begin(), host.end(), host.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return portText.empty() ? host : host + ":" + portText;
}

CloudService::CloudService(ServiceOptions options)
    : m_options(std::move(options)), m_faults(m_options.faults), m_updates(m_options.updates),
      m_extraIdeas(m_options.extraIdeas), m_countries(DefaultCountries()), m_languages(DefaultLanguages())
{
}

CloudService::~CloudService() = default;

void CloudService::SleepMs(int64_t ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_stopping.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool CloudService::Start()
{
    const bool tls = !m_options.tlsCert.empty();
    if (!m_options.publicUrl.empty())
    {
        // "<scheme>://<host>[:port]" with the scheme the service speaks and
        // nothing that is not a plain host name or address.
        std::string text = m_options.publicUrl;
        while (!text.empty() && text.back() == '/')
            text.pop_back();
        if (text.size() >= 4 && text.compare(text.size() - 4, 4, "/api") == 0)
            text.resize(text.size() - 4);
        const std::string scheme = tls ? "https://" : "http://";
        const auto authority = text.rfind(scheme, 0) == 0 ? text.substr(scheme.size()) : std::string();
        const auto colon = authority.rfind(':');
        const bool hasPort = colon != std::string::npos && authority.find(']', colon) == std::string::npos;
        const std::string portText = hasPort ? authority.substr(colon + 1) : std::string();
        const int port = !hasPort ? (tls ? 443 : 80)
                         : portText.size() >= 1 && portText.size() <= 5
                                 && std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })
                             ? std::stoi(portText)
                             : -1;
        if (authority.empty() || port < 1 || port > 65535 || HostAuthority(authority, port, tls).empty())
        {
            m_error = "--public-url must be " + scheme + "HOST[:PORT] (a host name or address)";
            return false;
        }
        m_publicBase = scheme + HostAuthority(authority, port, tls) + "/api";
    }
    m_store = std::make_unique<CloudStore>(m_options.dataFolder, m_options.pbkdf2Iterations,
                                           m_options.approveNewAccounts,
                                           int64_t(m_options.sessionIdleDays) * 24 * 60 * 60 * 1000);
    if (!m_store->IsOpen())
    {
        m_error = m_store->Error();
        return false;
    }
    m_store->SetQuota(m_options.quotaBytes);
    auto limits = m_options.limits;
    limits.smallRequestBytes = std::max(limits.smallRequestBytes, 2 * kMaxJsonBytes);
    m_server = std::make_unique<GuardedServer>(limits, m_options.tlsCert, m_options.tlsKey);
    if (!m_server->is_valid())
    {
        m_error = "cannot set up the server (certificate or key unreadable?)";
        return false;
    }
    m_server->set_payload_max_length(kMaxBodyBytes);
    m_server->set_read_timeout(10, 0);
    // Address reuse for a quick restart, but never a second listener on a
    // port that is taken (the library's default also sets SO_REUSEPORT,
    // which lets two services share a port and split the logons).
    m_server->set_socket_options([](::socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    m_server->set_write_timeout(10, 0);
    // A client syncing a library sends thousands of requests in a row: its
    // connection is kept for many of them (the library closes it after five
    // by default). Idle connections still end after the keep-alive time-out,
    // and each address holds only a few at once.
    m_server->set_keep_alive_max_count(1000);
    Routes();

    int port = m_options.port;
    if (port == 0)
        port = m_server->bind_to_any_port(m_options.host);
    else if (!m_server->bind_to_port(m_options.host, port))
        port = -1;
    if (port <= 0)
    {
        m_error = "cannot listen on " + m_options.host + ":" + std::to_string(m_options.port);
        return false;
    }
    const bool v6 = m_options.host.find(':') != std::string::npos;
    m_port = port;
    m_baseUrl = std::string(tls ? "https" : "http") + "://" + (v6 ? "[" + m_options.host + "]" : m_options.host) + ":"
                + std::to_string(port) + "/api";
    return true;
}

std::string CloudService::DownloadBase(const httplib::Request& req) const
{
    const bool tls = !m_options.tlsCert.empty();
    if (!m_publicBase.empty())
        return m_publicBase;
    // The name the device reached the service by: the only one its client
    // accepts download addresses on. Taken only when it is a plain host name
    // or address with this service's port, so nothing else can get into the
    // addresses.
    if (req.get_header_value_count("Host") == 1)
    {
        const auto authority = HostAuthority(req.get_header_value("Host"), m_port, tls);
        if (!authority.empty())
            return std::string(tls ? "https" : "http") + "://" + authority + "/api";
    }
    // No usable name: the address the request came in on when the service
    // listens on every address, else the one it listens on.
    const auto& host = m_options.host;
    if ((host == "0.0.0.0" || host == "::") && !req.local_addr.empty())
    {
        const bool v6 = req.local_addr.find(':') != std::string::npos;
        return std::string(tls ? "https" : "http") + "://" + (v6 ? "[" + req.local_addr + "]" : req.local_addr) + ":"
               + std::to_string(m_port) + "/api";
    }
    return m_baseUrl;
}

void CloudService::Run()
{
    if (m_server)
        m_server->listen_after_bind();
}

void CloudService::Stop()
{
    m_stopping = true;
    if (m_server)
        m_server->Shutdown();
}

std::string CloudService::Param(const httplib::Request& req, const std::string& key) const
{
    if (req.has_param(key))
        return req.get_param_value(key);
    // Multipart bodies may carry the parameters as plain fields.
    const auto it = req.files.find(key);
    if (it != req.files.end() && it->second.filename.empty())
        return it->second.content;
    return {};
}

std::optional<User> CloudService::Authorise(const httplib::Request& req, const json* body)
{
    std::string key = body != nullptr ? StringField(*body, "ApiSessionKey") : Param(req, "sessionKey");
    if (key.empty())
    {
        const auto auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) == 0)
            key = auth.substr(7);
    }
    return m_store->UserForSession(key);
}

bool CloudService::RefuseBadFraming(const httplib::Request& req, httplib::Response& res)
{
    const size_t lengths = req.get_header_value_count("Content-Length");
    const size_t encodings = req.get_header_value_count("Transfer-Encoding");
    const std::string lengthText = lengths == 1 ? req.get_header_value("Content-Length") : std::string();
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        return text;
    };
    // One length of plain digits, or one chunked encoding, or neither: every
    // other combination leaves where the body ends open to reading.
    bool bad = lengths > 1 || encodings > 1 || (lengths == 1 && encodings == 1);
    if (lengths == 1
        && (lengthText.empty() || lengthText.size() > 19
            || !std::all_of(lengthText.begin(), lengthText.end(), [](char c) { return c >= '0' && c <= '9'; })))
        bad = true;
    if (encodings == 1 && lower(req.get_header_value("Transfer-Encoding")) != "chunked")
        bad = true;
    // The library reads bodies for these methods only; the body of any
    // other would be taken for the next request on the connection.
    const bool takesBody = req.method == "POST" || req.method == "PUT" || req.method == "PATCH"
                           || req.method == "DELETE";
    const bool hasBody = encodings > 0 || (lengths > 0 && lengthText.find_first_not_of('0') != std::string::npos);
    if (!takesBody && hasBody)
        bad = true;
    if (!bad)
        return false;
    Answer(res, json{{"Result", ResultBadRequest}}, 400);
    res.set_header("Connection", "close");
    GuardedServer::CloseAfterAnswer();
    return true;
}

bool CloudService::RefuseBeforeBody(const httplib::Request& req, httplib::Response& res)
{
    const bool hasBody = req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
    if (!hasBody)
        return false;
    // An unreadable length counts as too long.
    const auto lengthText = req.get_header_value("Content-Length");
    const int64_t length = lengthText.empty() ? 0 : IntValue(lengthText, -1);
    const size_t declared = length < 0 ? std::numeric_limits<size_t>::max() : static_cast<size_t>(length);
    if (req.method == "POST" && req.path == "/api/Tidemark/File")
    {
        // The key comes with the address (or the Authorization header), so
        // a stranger's upload is refused before any of it is read.
        const auto user = Authorise(req);
        if (!user)
        {
            AnswerResult(res, ResultBadKey);
            res.set_header("Connection", "close");
            GuardedServer::CloseAfterAnswer();
            return true;
        }
        // A file that cannot fit in what is left of the user's quota is
        // refused before any of it is read (the form around the file is
        // small).
        const auto room = req.has_param("fileName")
                              ? m_store->Room(user->id, Param(req, "ideaId"), Param(req, "fileName"))
                              : int64_t(-1);
        if (room >= 0 && !lengthText.empty() && length >= 0
            && static_cast<uint64_t>(length) > static_cast<uint64_t>(room) + 2 * kMaxUploadFieldBytes)
        {
            AnswerResult(res, ResultOverQuota);
            res.set_header("Connection", "close");
            GuardedServer::CloseAfterAnswer();
            return true;
        }
        GuardedServer::AllowBody(lengthText.empty() ? kMaxBodyBytes : std::min(declared, kMaxBodyBytes));
        return false;
    }
    if (declared > kMaxJsonBytes)
    {
        Answer(res, json{{"Result", ResultBadRequest}}, 413);
        res.set_header("Connection", "close");
        GuardedServer::CloseAfterAnswer();
        return true;
    }
    return false;
}

namespace
{
bool FaultPathMatches(const std::string& pattern, const std::string& path)
{
    if (pattern == "*" || pattern == path)
        return true;
    return pattern.size() > 1 && pattern.back() == '*' && path.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
}

// Whether a request names a session key: in its address, or (once its
// body is read) in the body or the form it carries.
bool NamesSessionKey(const httplib::Request& req, const std::string& key)
{
    if (req.has_param("sessionKey") && req.get_param_value("sessionKey") == key)
        return true;
    if (req.has_file("sessionKey") && req.get_file_value("sessionKey").content == key)
        return true;
    return !key.empty() && req.body.find(key) != std::string::npos;
}
} // namespace

bool CloudService::TakeFault(const httplib::Request& req, bool lost, Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_faults.begin(), m_faults.end(), [&](const Fault& f) {
        return (f.kind == "lost") == lost && FaultPathMatches(f.path, req.path)
               && (f.method.empty() || f.method == req.method)
               && (f.session.empty() || NamesSessionKey(req, f.session));
    });
    if (it == m_faults.end())
        return false;
    fault = *it;
    if (it->remaining > 0 && --it->remaining == 0)
        m_faults.erase(it);
    return true;
}

void CloudService::LoseAnswer(const httplib::Request& req, httplib::Response& res)
{
    if (req.path.rfind("/api/", 0) != 0)
        return;
    Fault fault;
    if (!TakeFault(req, true, fault))
        return;
    if (fault.arg > 0)
        SleepMs(fault.arg);
    res = httplib::Response();
    res.status = 503;
    res.set_content(kErrorPage, "text/html");
}

bool CloudService::ApplyFault(const httplib::Request& req, httplib::Response& res)
{
    if (req.path.rfind("/api/", 0) != 0)
        return false;
    if (m_options.delayMs > 0)
        SleepMs(m_options.delayMs);

    Fault fault;
    if (!TakeFault(req, false, fault))
        return false;

    if (fault.kind == "delay")
    {
        SleepMs(fault.arg);
        return false;
    }
    if (fault.kind == "hold")
    {
        // Until the test control lets held requests go: a latch for tests
        // that must act while a request is on its way.
        uint64_t letGo = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            letGo = m_holdsLetGo;
            ++m_held;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.arg > 0 ? fault.arg : 60000);
        for (;;)
        {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_holdsLetGo != letGo || m_stopping.load() || std::chrono::steady_clock::now() >= until)
                {
                    --m_held;
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    if (fault.kind == "stall")
    {
        SleepMs(fault.arg > 0 ? fault.arg : 60000);
        res.status = 503;
        res.set_content(kErrorPage, "text/html");
        return true;
    }
    if (fault.kind == "stall-body" || fault.kind == "truncated")
    {
        const bool stall = fault.kind == "stall-body";
        const int64_t stallMs = fault.arg > 0 ? fault.arg : 60000;
        const std::string part = "{\"Result\":0,\"ApiSessionKey\":\"";
        res.status = 200;
        res.set_content_provider(part.size() + 4096, "application/json",
                                 [this, part, stall, stallMs](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset == 0)
                                     {
                                         sink.write(part.data(), part.size());
                                         return true;
                                     }
                                     if (stall)
                                         SleepMs(stallMs);
                                     return false; // closes the connection short of the length
                                 });
        return true;
    }
    if (fault.kind == "status")
    {
        res.status = fault.arg > 0 ? static_cast<int>(fault.arg) : 500;
        res.set_content(kErrorPage, "text/html");
        return true;
    }
    if (fault.kind == "malformed")
    {
        res.status = 200;
        res.set_content("{\"Result\":0,\"ApiSessionKey\":\"k\",,]{", "application/json");
        return true;
    }
    if (fault.kind == "empty")
    {
        res.status = 200;
        res.set_content("", "application/json");
        return true;
    }
    if (fault.kind == "result")
    {
        AnswerResult(res, static_cast<int>(fault.arg));
        return true;
    }
    if (fault.kind == "page")
    {
        // A proxy or a captive portal answering for the service: its own
        // page, sent as a success.
        res.status = 200;
        res.set_content(kErrorPage, "text/html");
        return true;
    }
    if (fault.kind == "body")
    {
        res.status = 200;
        res.set_content(fault.text, "application/json");
        return true;
    }
    if (fault.kind == "redirect")
    {
        std::string location = fault.text;
        const std::string root = m_baseUrl.substr(0, m_baseUrl.size() - 4); // without "/api"
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"{base}", m_baseUrl}, {"{root}", root}})
            if (const auto at = location.find(name); at != std::string::npos)
                location.replace(at, name.size(), value);
        res.status = fault.arg > 0 ? static_cast<int>(fault.arg) : 307;
        res.set_header("Location", location);
        res.set_content(kErrorPage, "text/html");
        return true;
    }
    return false;
}

void CloudService::Upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
{
    // An upload ended early leaves the rest of its body unread: the
    // connection ends with the answer.
    auto refuse = [&res](int result) {
        AnswerResult(res, result);
        res.set_header("Connection", "close");
        GuardedServer::CloseAfterAnswer();
    };
    const auto user = Authorise(req);
    if (!user)
        return refuse(ResultBadKey);
    if (!req.is_multipart_form_data())
        return refuse(ResultBadRequest);

    // The parameters come in the address; plain fields of the form may
    // carry them too.
    std::map<std::string, std::string> fields;
    auto param = [&](const std::string& key) {
        if (req.has_param(key))
            return req.get_param_value(key);
        const auto it = fields.find(key);
        return it != fields.end() ? it->second : std::string();
    };
    std::string* field = nullptr;
    size_t fieldBytes = 0;
    std::unique_ptr<PendingUpload> upload;
    std::string name;
    bool inFile = false;
    bool overQuota = false;
    int64_t room = -1;
    // The file part goes to a temporary file as it arrives, the form's
    // other fields (small) to memory.
    const bool read = reader(
        [&](const httplib::MultipartFormData& part) {
            inFile = false;
            field = nullptr;
            // The file part: the one with a file name (its field name may be
            // empty or "file").
            const bool isFile = !part.filename.empty() || part.name.empty() || part.name == "file";
            if (isFile)
            {
                if (upload)
                    return true; // a second file: not kept
                name = param("fileName");
                if (name.empty())
                    name = part.filename;
                room = m_store->Room(user->id, param("ideaId"), name);
                upload = m_store->BeginUpload();
                inFile = upload != nullptr;
                return inFile;
            }
            fieldBytes += part.name.size();
            field = &fields[part.name];
            field->clear();
            return fieldBytes <= kMaxUploadFieldBytes;
        },
        [&](const char* data, size_t size) {
            if (inFile)
            {
                if (room >= 0 && upload->Size() + static_cast<int64_t>(size) > room)
                {
                    overQuota = true;
                    return false;
                }
                return upload->Write(data, size);
            }
            if (field == nullptr)
                return true;
            fieldBytes += size;
            if (fieldBytes > kMaxUploadFieldBytes)
                return false;
            field->append(data, size);
            return true;
        });
    // Every early end drops the temporary file with `upload`.
    if (overQuota)
        return refuse(ResultOverQuota);
    if (!read || !upload)
        return refuse(ResultBadRequest);
    const auto revision = RevisionValue(param("revision"));
    if (!revision)
        return AnswerResult(res, ResultBadRequest);
    switch (m_store->StoreUpload(*upload, user->id, param("ideaId"), name,
                                 IntValue(param("modificationTime"), 0), *revision))
    {
    case CloudStore::FileStored:
        return AnswerResult(res, ResultOk);
    case CloudStore::FileNoIdea:
        return AnswerResult(res, ResultNotFound);
    case CloudStore::FileStale:
        return AnswerResult(res, ResultStale);
    case CloudStore::FileOverQuota:
        return AnswerResult(res, ResultOverQuota);
    case CloudStore::FileFailed:
        return AnswerResult(res, ResultBadRequest);
    case CloudStore::FileRefused:
        return AnswerResult(res, ResultUnavailable);
    }
}

json CloudService::Listing(const User& user, const std::string& base, int64_t sinceMs, const std::string& onlyUuid,
                           bool& found)
{
    json ideas = json::array();
    // The time the client lists since next is the listing's own: a time read
    // after it would pass over a change made in between.
    int64_t asOfMs = 0;
    for (const auto& idea : m_store->ListIdeas(user.id, sinceMs, onlyUuid, &asOfMs))
    {
        json files = json::array();
        for (const auto& f : idea.files)
        {
            // Names stored before names had to be UTF-8 cannot be listed as
            // JSON text; leaving them out keeps the rest of the listing.
            if (!CloudStore::IsSafeName(f.name))
                continue;
            files.push_back({{"Name", f.name},
                             {"DownloadUrl", base + "/Tidemark/FileData/" + f.id + "?token=" + f.token},
                             {"ModificationTime", f.modificationMs},
                             {"Revision", f.revision}});
        }
        ideas.push_back({{"State", idea.state}, {"IdeaJson", idea.json}, {"Files", files}});
    }
    if (onlyUuid.empty())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& extra : m_extraIdeas)
            ideas.push_back(extra);
    }
    found = !ideas.empty();
    return json{{"Result", ResultOk}, {"CurrentUtcTimeMS", asOfMs}, {"Ideas", ideas}};
}

void CloudService::Routes()
{
    auto& svr = *m_server;

    // Both run before a body is read: a client waiting for "100 Continue"
    // learns at once that its body is not wanted.
    svr.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        return RefuseBeforeBody(req, res) || RefuseBadFraming(req, res) ? res.status : 100;
    });
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // A body too large for its endpoint is refused first (413); either
        // refusal closes the connection with the answer.
        if (RefuseBeforeBody(req, res) || RefuseBadFraming(req, res))
            return httplib::Server::HandlerResponse::Handled;
        if (!ApplyFault(req, res))
            return httplib::Server::HandlerResponse::Unhandled;
        // Answered before its body was read: the connection ends with the
        // answer, or the unread body would be taken for the next request.
        if (req.has_header("Transfer-Encoding")
            || (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0"))
        {
            res.set_header("Connection", "close");
            GuardedServer::CloseAfterAnswer();
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    // A request whose answer is to be lost has been carried out by now.
    svr.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) { LoseAnswer(req, res); });
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        AnswerResult(res, ResultUnavailable);
    });
    if (m_options.verbose)
        svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            // Path and status only: query strings carry session keys.
            std::fprintf(stderr, "cloudsvc: %s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
        });

    svr.Post("/api/Logon", [this](const httplib::Request& req, httplib::Response& res) {
        json body;
        if (!ParseJson(req.body, body) || !body.is_object())
            return AnswerResult(res, ResultBadRequest);
        std::string userId;
        const auto key = m_store->LogOn(StringField(body, "User"), StringField(body, "Password"), userId);
        if (!key)
            return AnswerResult(res, ResultRefused);
        Answer(res, {{"Result", ResultOk}, {"ApiSessionKey", *key}, {"UserId", userId}});
    });

    auto countries = [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Answer(res, m_countries);
    };
    auto languages = [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Answer(res, m_languages);
    };
    svr.Get("/api/Countries", countries);
    svr.Get("/api/Languages", languages);
    // The two lists in one answer, for clients that ask for both at once.
    svr.Get("/api/Countries/Languages", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Answer(res, {{"Result", ResultOk}, {"Countries", m_countries}, {"Languages", m_languages}});
    });

    svr.Post("/api/Create-Account", [this](const httplib::Request& req, httplib::Response& res) {
        // Accounts are made by the service's owner (--add-user).
        if (m_options.closedRegistration)
            return AnswerResult(res, ResultRefused);
        json body;
        if (!ParseJson(req.body, body) || !body.is_object())
            return AnswerResult(res, ResultBadRequest);
        NewAccount a;
        a.firstName = StringField(body, "FirstName");
        a.lastName = StringField(body, "LastName");
        a.country = StringField(body, "Country");
        a.userName = StringField(body, "UserName");
        a.password = StringField(body, "Password");
        a.email = StringField(body, "Email");
        const auto lang = body.find("LanguageId");
        a.languageId = lang != body.end() && lang->is_number_integer() ? lang->get<int>() : 0;
        const auto opt = body.find("IsNewsletterOptIn");
        a.newsletter = opt != body.end() && opt->is_boolean() && opt->get<bool>();
        std::vector<std::string> codes;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& c : m_countries)
                codes.push_back(StringField(c, "Abbreviation"));
        }
        Answer(res, {{"Result", ResultOk}, {"AccountCreationStatus", m_store->CreateAccount(a, codes)}});
    });

    svr.Get("/api/Tidemark/Status", [this](const httplib::Request& req, httplib::Response& res) {
        const auto user = Authorise(req);
        if (!user)
            return AnswerResult(res, ResultBadKey);
        Answer(res, {{"Result", ResultOk},
                     {"UserId", user->id},
                     {"UserName", user->userName},
                     {"Email", user->email},
                     {"IsAccountApproved", user->approved}});
    });

    svr.Get("/api/Tidemark/IdeaId", [this](const httplib::Request& req, httplib::Response& res) {
        const auto user = Authorise(req);
        if (!user)
            return AnswerResult(res, ResultBadKey);
        json ids = json::array();
        for (const auto& idea : m_store->ListIdeas(user->id, IntValue(Param(req, "lastSyncTime"), 0)))
            ids.push_back(idea.uuid);
        Answer(res, {{"Result", ResultOk}, {"IdeaIdCollection", ids}});
    });

    svr.Get("/api/Tidemark/Ideas", [this](const httplib::Request& req, httplib::Response& res) {
        const auto user = Authorise(req);
        if (!user)
            return AnswerResult(res, ResultBadKey);
        bool found = false;
        Answer(res, Listing(*user, DownloadBase(req), IntValue(Param(req, "lastSyncTime"), 0), {}, found));
    });

    svr.Get("/api/Tidemark/Idea", [this](const httplib::Request& req, httplib::Response& res) {
        const auto user = Authorise(req);
        if (!user)
            return AnswerResult(res, ResultBadKey);
        const auto uuid = Param(req, "ideaId");
        if (!uuid.empty() && !CloudStore::IsIdeaUuid(uuid))
            return AnswerResult(res, ResultBadRequest);
        bool found = false;
        auto listing = Listing(*user, DownloadBase(req), IntValue(Param(req, "lastSyncTime"), 0), uuid, found);
        if (!uuid.empty() && !found)
            return AnswerResult(res, ResultNotFound);
        Answer(res, listing);
    });

    svr.Post("/api/Tidemark/Idea", [this](const httplib::Request& req, httplib::Response& res) {
        json body;
        if (!ParseJson(req.body, body) || !body.is_object())
            return AnswerResult(res, ResultBadRequest);
        const auto user = Authorise(req, &body);
        if (!user)
            return AnswerResult(res, ResultBadKey);
        const std::string ideaText = StringField(body, "Idea");
        json idea;
        if (!ParseJson(ideaText, idea) || !idea.is_object())
            return AnswerResult(res, ResultBadRequest);
        const auto uuid = StringField(idea, "UUID");
        const auto rev = idea.find("Revision");
        const auto revision = rev != idea.end() ? RevisionValue(*rev) : std::nullopt;
        if (!CloudStore::IsIdeaUuid(uuid) || !revision)
            return AnswerResult(res, ResultBadRequest);
        // Only the owner's name goes into what other devices of the owner see.
        idea["UserId"] = user->id;
        idea["UserName"] = user->userName;
        std::vector<std::string> listed;
        if (const auto files = idea.find("Files"); files != idea.end() && files->is_array())
            for (const auto& f : *files)
                if (f.is_string())
                    listed.push_back(f.get<std::string>());
        std::vector<std::string> purged;
        const bool flush = StringField(body, "FlushUnusedFiles") == "true";
        // "RevisionInPart": the revision the client saw held in part, which
        // this post is to replace; refused as stale once it is whole.
        int overPart = 0;
        if (const auto part = body.find("RevisionInPart"); part != body.end())
        {
            const auto value = RevisionValue(*part);
            if (!value)
                return AnswerResult(res, ResultBadRequest);
            overPart = *value;
        }
        // "RefuseIfDeleted": the client keeps an idea the service deleted as
        // a new idea of its own, and asks to be refused every revision of it.
        const bool refuseDeleted = StringField(body, "RefuseIfDeleted") == "true";
        switch (m_store->PostIdea(user->id, uuid, *revision, idea.dump(), listed, flush, purged, overPart,
                                  refuseDeleted))
        {
        case CloudStore::Posted:
            return Answer(res, {{"Result", ResultOk}, {"PurgedFiles", purged}});
        case CloudStore::Stale:
            return AnswerResult(res, ResultStale);
        case CloudStore::Invalid:
            return AnswerResult(res, ResultBadRequest);
        case CloudStore::Deleted:
            return AnswerResult(res, ResultIdeaDeleted);
        case CloudStore::PostFailed:
            return AnswerResult(res, ResultUnavailable);
        }
    });

    svr.Post("/api/Tidemark/File",
             [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                 Upload(req, res, reader);
             });

    svr.Get(R"(/api/Tidemark/FileData/([0-9a-f]{32}))", [this](const httplib::Request& req, httplib::Response& res) {
        const auto path = m_store->FilePath(req.matches[1], Param(req, "token"));
        // Opened here: a replacement stored meanwhile removes the name, not
        // the bytes this answer sends.
        const int fd = path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1;
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        {
            if (fd >= 0)
                ::close(fd);
            res.status = 404;
            return res.set_content(kErrorPage, "text/html");
        }
        // Sent from the file a block at a time: a transfer holds one block,
        // whatever the file's size.
        auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
            ::close(*f);
            delete f;
        });
        res.status = 200;
        res.set_content_provider(
            static_cast<size_t>(st.st_size), "application/octet-stream",
            [file](size_t offset, size_t length, httplib::DataSink& sink) {
                char buffer[kDownloadChunk];
                const size_t want = std::min(length, sizeof(buffer));
                ssize_t got = -1;
                do
                    got = ::pread(*file, buffer, want, static_cast<off_t>(offset));
                while (got < 0 && errno == EINTR);
                // A file cut short meanwhile ends the answer (and the connection).
                return got > 0 && sink.write(buffer, static_cast<size_t>(got));
            },
            [file](bool) {});
    });

    svr.Delete("/api/Tidemark/Idea", [this](const httplib::Request& req, httplib::Response& res) {
        const auto user = Authorise(req);
        if (!user)
            return AnswerResult(res, ResultBadKey);
        const auto uuid = Param(req, "ideaId");
        if (!CloudStore::IsIdeaUuid(uuid))
            return AnswerResult(res, ResultBadRequest);
        // "revision": the highest revision the client saw. The idea goes
        // only when it holds none above it; without the parameter it goes
        // whatever it holds.
        std::optional<int> seen;
        if (req.has_param("revision"))
        {
            if (req.get_param_value_count("revision") != 1)
                return AnswerResult(res, ResultBadRequest);
            seen = SeenRevisionValue(req.get_param_value("revision"));
            if (!seen)
                return AnswerResult(res, ResultBadRequest);
        }
        switch (m_store->DeleteIdea(user->id, uuid, seen))
        {
        case CloudStore::IdeaDeleted:
            return AnswerResult(res, ResultOk);
        case CloudStore::IdeaNotFound:
            return AnswerResult(res, ResultNotFound);
        case CloudStore::IdeaNewer:
            return AnswerResult(res, ResultNewerRevision);
        case CloudStore::IdeaDeleteFailed:
            return AnswerResult(res, ResultUnavailable);
        }
    });

    svr.Delete("/api/Tidemark/Ideas", [this](const httplib::Request& req, httplib::Response& res) {
        const auto user = Authorise(req);
        if (!user)
            return AnswerResult(res, ResultBadKey);
        if (!m_options.testControl)
            return AnswerResult(res, m_store->DeleteAllIdeas(user->id) ? ResultOk : ResultUnavailable);
        std::vector<std::string> removed;
        const bool deleted = m_store->DeleteAllIdeas(user->id, &removed);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& summary : removed)
                m_removedByDeleteAll.push_back(summary);
        }
        AnswerResult(res, deleted ? ResultOk : ResultUnavailable);
    });

    svr.Get("/api/Installer/Product/Updates", [this](const httplib::Request& req, httplib::Response& res) {
        if (!Authorise(req))
            return AnswerResult(res, ResultBadKey);
        std::lock_guard<std::mutex> lock(m_mutex);
        Answer(res, {{"Result", ResultOk}, {"ProductUpdates", m_updates}});
    });

    if (!m_options.testControl)
        return;

    // Test control: only with --test-control. Faults, lists and captures.
    auto jsonBody = [](const httplib::Request& req, json& out) { return ParseJson(req.body, out); };
    svr.Post("/control/faults", [this, jsonBody](const httplib::Request& req, httplib::Response& res) {
        json body;
        Fault f;
        if (!jsonBody(req, body) || !body.is_object()
            || !ParseFaultSpec(StringField(body, "path") + "=" + StringField(body, "kind"), f))
            return AnswerResult(res, ResultBadRequest);
        f.arg = body.value("arg", int64_t(0));
        f.text = body.value("text", std::string());
        f.remaining = body.value("count", -1);
        f.method = StringField(body, "method");
        f.session = StringField(body, "session");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_faults.push_back(f);
        AnswerResult(res, ResultOk);
    });
    svr.Delete("/control/faults", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_faults.clear();
        ++m_holdsLetGo;
        AnswerResult(res, ResultOk);
    });
    // The faults still armed (a counted one goes once met), and how many
    // requests a "hold" holds now.
    svr.Get("/control/faults", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(m_mutex);
        json faults = json::array();
        for (const auto& f : m_faults)
            faults.push_back({{"Path", f.path}, {"Kind", f.kind}, {"Method", f.method}, {"Session", f.session},
                              {"Arg", f.arg}, {"Remaining", f.remaining}});
        Answer(res, {{"Result", ResultOk}, {"Faults", faults}, {"Held", m_held}});
    });
    svr.Post("/control/let-go", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_holdsLetGo;
        AnswerResult(res, ResultOk);
    });
    auto setList = [this, jsonBody](json& target) {
        return [this, jsonBody, &target](const httplib::Request& req, httplib::Response& res) {
            json body;
            if (!jsonBody(req, body) || !body.is_array())
                return AnswerResult(res, ResultBadRequest);
            std::lock_guard<std::mutex> lock(m_mutex);
            target = body;
            AnswerResult(res, ResultOk);
        };
    };
    svr.Put("/control/clock", [jsonBody](const httplib::Request& req, httplib::Response& res) {
        json body;
        if (!jsonBody(req, body) || !body.is_object() || !body.contains("Ms") || !body["Ms"].is_number_integer())
            return AnswerResult(res, ResultBadRequest);
        FixNowMs(body["Ms"].get<int64_t>());
        AnswerResult(res, ResultOk);
    });
    // The database refuses the commits of the next "Count" changes.
    svr.Put("/control/refuse-commits", [this, jsonBody](const httplib::Request& req, httplib::Response& res) {
        json body;
        if (!jsonBody(req, body) || !body.is_object() || !body.contains("Count") || !body["Count"].is_number_integer())
            return AnswerResult(res, ResultBadRequest);
        m_store->RefuseCommits(body["Count"].get<int>());
        AnswerResult(res, ResultOk);
    });
    // The store forgets which ideas it deleted, as one made before it kept
    // that record.
    svr.Delete("/control/deleted-ideas", [this](const httplib::Request&, httplib::Response& res) {
        AnswerResult(res, m_store->ForgetDeletedIdeas() ? ResultOk : ResultUnavailable);
    });
    svr.Put("/control/updates", setList(m_updates));
    svr.Put("/control/extra-ideas", setList(m_extraIdeas));
    svr.Put("/control/countries", setList(m_countries));
    svr.Put("/control/languages", setList(m_languages));
    svr.Post("/control/approve", [this, jsonBody](const httplib::Request& req, httplib::Response& res) {
        json body;
        if (!jsonBody(req, body) || !body.is_object())
            return AnswerResult(res, ResultBadRequest);
        AnswerResult(res, m_store->SetApproved(StringField(body, "UserName"), body.value("Approved", true))
                              ? ResultOk
                              : ResultNotFound);
    });
    // Whatever reaches /capture/... is recorded (the target of test redirects).
    auto capture = [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_captured.push_back({{"Method", req.method}, {"Path", req.path}, {"Body", req.body}});
        res.status = 200;
        res.set_content(R"({"Result":3})", "application/json");
    };
    svr.Get(R"(/capture/.*)", capture);
    svr.Post(R"(/capture/.*)", capture);
    // The summaries of the ideas each "delete all" removed, as they were
    // then (a DELETE starts the list again).
    svr.Get("/control/removed-by-delete-all", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Answer(res, m_removedByDeleteAll);
    });
    svr.Delete("/control/removed-by-delete-all", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_removedByDeleteAll = nlohmann::json::array();
        AnswerResult(res, ResultOk);
    });
    svr.Get("/control/captured", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Answer(res, m_captured);
    });
}
} // namespace cloudsvc
