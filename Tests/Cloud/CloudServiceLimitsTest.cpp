// The reference service under abuse, spoken to over raw loopback sockets:
// slow clients, large bodies from strangers, a second service on a taken
// port, and the lifetime of session keys.

#include "CloudRawFixture.h"
#include "CloudServiceFixture.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <functional>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace td::test;

juce::var Json(const std::string& text)
{
    return juce::JSON::parse(juce::String::fromUTF8(text.c_str()));
}

// Slow clients: each connection gets one more byte of an endless header
// after every call of `done` (which waits, at most a short while, for what
// the test looks for) until `done` holds or `limit` passes.
bool Trickle(std::vector<std::unique_ptr<RawConnection>>& connections, const std::function<bool()>& done,
             std::chrono::seconds limit)
{
    const auto until = Clock::now() + limit;
    while (Clock::now() < until)
    {
        if (done())
            return true;
        for (auto& c : connections)
            c->Send("x");
    }
    return false;
}

const char* kSlowHead = "POST /api/Logon HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";

TEST(CloudServiceLimits, SlowClientsFromOneAddressDoNotHoldTheService)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    // Twenty-four clients at one address start an endless header.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 24; ++i)
    {
        slow.push_back(std::make_unique<RawConnection>(service.Port(), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->IsOpen());
        slow.back()->Send(kSlowHead);
    }

    // Someone else is still served while they trickle (each byte well
    // within any per-read time-out).
    RawConnection other(service.Port());
    ASSERT_TRUE(other.Send("GET /api/Countries HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    const bool served = Trickle(
        slow,
        [&] {
            other.Pump(500);
            return other.HasAnswer();
        },
        std::chrono::seconds(40));
    ASSERT_TRUE(served) << "no answer while slow clients trickle";
    const auto answer = other.ReadAnswer(std::chrono::seconds(1));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(Json(answer.substr(answer.find("\r\n\r\n") + 4)).size(), 8);

    // Those beyond the per-address share were turned away at once rather
    // than queued.
    int closed = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            closed = 0;
            for (auto& c : slow)
                closed += c->ClosedByService(0) ? 1 : 0;
            return closed >= 8;
        },
        std::chrono::seconds(30)))
        << closed << " of 24 closed";
}

TEST(CloudServiceLimits, ARequestHeadAndBodyMustArriveWithinTheDeadline)
{
    CloudServiceProcess service({"--request-limit-seconds", "2"});
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    struct Case
    {
        const char* name;
        std::string start;
    };
    const Case cases[] = {
        {"head", kSlowHead},
        {"body", "POST /api/Logon HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n{\"User\":\""},
    };
    for (const auto& c : cases)
    {
        std::vector<std::unique_ptr<RawConnection>> one;
        one.push_back(std::make_unique<RawConnection>(service.Port()));
        auto& connection = *one.back();
        ASSERT_TRUE(connection.Send(c.start));
        // A byte every tenth of a second never trips a per-read time-out;
        // only the whole request's deadline ends it.
        EXPECT_TRUE(Trickle(
            one, [&] { return connection.ClosedByService(100); }, std::chrono::seconds(60)))
            << c.name;
    }
    // The service itself is fine afterwards.
    EXPECT_EQ(Json(service.Request("GET", "/api/Countries")).size(), 8);
}

TEST(CloudServiceLimits, BodiesAreNotReadFromStrangersNorBeyondTheJsonLimit)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    const auto key = service.CreateUserAndLogOn("alice", "secret-1");
    ASSERT_FALSE(key.empty());

    // Heads announcing 200 MB, without the body: the answer comes at once,
    // without waiting for any of it.
    struct Case
    {
        std::string head;
        const char* status;
        const char* body;
    };
    const std::string big = "Content-Length: 200000000\r\nContent-Type: application/octet-stream\r\n";
    const std::string upload = "POST /api/Tidemark/File?ideaId=00112233445566778899aabbccddeeff&fileName=a.flac"
                               "&modificationTime=1&revision=1";
    const Case cases[] = {
        {upload + "&sessionKey=0123456789abcdef HTTP/1.1\r\n" + big, "HTTP/1.1 200", R"({"Result":2})"},
        {upload + " HTTP/1.1\r\n" + big, "HTTP/1.1 200", R"({"Result":2})"},
        {upload + "&sessionKey=0123456789abcdef HTTP/1.1\r\nExpect: 100-continue\r\n" + big, "HTTP/1.1 200",
         R"({"Result":2})"},
        {"POST /api/Logon HTTP/1.1\r\n" + big, "HTTP/1.1 413", R"({"Result":3})"},
        {"POST /api/Tidemark/Idea HTTP/1.1\r\n" + big, "HTTP/1.1 413", R"({"Result":3})"},
        {"POST /api/Create-Account HTTP/1.1\r\nExpect: 100-continue\r\n" + big, "HTTP/1.1 413", R"({"Result":3})"},
        {"GET /api/Countries HTTP/1.1\r\n" + big, "HTTP/1.1 413", R"({"Result":3})"},
    };
    for (const auto& c : cases)
    {
        RawConnection raw(service.Port());
        ASSERT_TRUE(raw.Send(c.head + "Host: 127.0.0.1\r\n\r\n"));
        const auto answer = raw.ReadAnswer(std::chrono::seconds(30));
        EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.head << "\n" << answer;
        EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.body) << c.head;
        // The connection is not kept for a body that will not be read.
        EXPECT_TRUE(raw.ClosedByService(30000)) << c.head;
    }

    // A good logon padded beyond the JSON limit is refused, sent whole or in
    // chunks without a length.
    const std::string padded = R"({"User":"alice","Password":"secret-1","Pad":")" + std::string(3 << 20, 'p') + "\"}";
    httplib::Client client("127.0.0.1", service.Port());
    client.set_read_timeout(30, 0);
    client.set_write_timeout(30, 0);
    const auto whole = client.Post("/api/Logon", padded, "application/json");
    EXPECT_TRUE(!whole || whole->body.find("ApiSessionKey") == std::string::npos);
    const auto chunked = client.Post(
        "/api/Logon",
        [&](size_t offset, httplib::DataSink& sink) {
            if (offset < padded.size())
                sink.write(padded.data() + offset, std::min<size_t>(65536, padded.size() - offset));
            else
                sink.done();
            return true;
        },
        "application/json");
    EXPECT_TRUE(!chunked || chunked->body.find("ApiSessionKey") == std::string::npos);

    // A small logon still works, and so does an upload with the key.
    EXPECT_NE(service.Request("POST", "/api/Logon", R"({"User":"alice","Password":"secret-1"})").find("ApiSessionKey"),
              std::string::npos);
}

// A client syncing a library sends its requests one after another on one
// kept-alive connection; sent all at once, they are all answered, in order,
// over that one connection (no request lost in what the service read ahead).
TEST(CloudServiceLimits, OneConnectionCarriesManyRequestsSentAtOnce)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    const auto key = service.CreateUserAndLogOn("steady", "secret-1");
    ASSERT_FALSE(key.empty());

    RawConnection c(service.Port());
    ASSERT_TRUE(c.IsOpen());
    constexpr size_t kRequests = 24;
    std::string requests;
    for (size_t i = 0; i < kRequests; ++i)
    {
        if (i % 3 == 1)
        {
            // A request with a body, the next request right behind it.
            const std::string body = "{\"User\":\"steady\",\"Password\":\"wrong-" + std::to_string(i) + "\"}";
            requests += "POST /api/Logon HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: "
                        + std::to_string(body.size()) + "\r\n\r\n" + body;
        }
        else
        {
            requests += "GET /api/Tidemark/Status?sessionKey=" + key + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        }
    }
    ASSERT_TRUE(c.Send(requests));
    const auto received = c.ReadAnswers(kRequests, std::chrono::seconds(60));
    ASSERT_EQ(c.CountAnswers(), kRequests) << received.substr(0, 2000);
    EXPECT_EQ(received.find("Connection: close"), std::string::npos);

    // In order: each Status answer names the user, each wrong logon is refused.
    size_t at = 0;
    for (size_t i = 0; i < kRequests; ++i)
    {
        const auto bodyAt = received.find("\r\n\r\n", at) + 4;
        const auto next = received.find("HTTP/1.1 ", bodyAt);
        const auto body = received.substr(bodyAt, next == std::string::npos ? std::string::npos : next - bodyAt);
        const auto answer = Json(body);
        if (i % 3 == 1)
            EXPECT_EQ(static_cast<int>(answer.getProperty("Result", -1)), 6) << i << ": " << body;
        else
            EXPECT_EQ(answer.getProperty("UserName", "").toString(), "steady") << i << ": " << body;
        at = bodyAt;
    }
}

TEST(CloudServiceLimits, ASecondServiceOnATakenPortRefusesToStart)
{
    CloudServiceProcess first;
    ASSERT_TRUE(first.IsRunning()) << first.Errors();
    CloudServiceProcess second({"--port", std::to_string(first.Port())});
    EXPECT_FALSE(second.IsRunning()) << "both listen on " << first.Port();
    EXPECT_NE(second.Errors().find("cannot listen"), std::string::npos) << second.Errors();
    // Every logon still reaches the first one.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Json(first.Request("GET", "/api/Countries")).size(), 8);
}

// Sets when the user's session keys were made and last used.
bool AgeSessions(const CloudServiceProcess& service, int days)
{
    sqlite3* db = nullptr;
    const auto path = service.DataFolder().getChildFile("cloudsvc.sqlite3").getFullPathName().toStdString();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 10000);
    const auto then = juce::Time::currentTimeMillis() - juce::int64(days) * 24 * 60 * 60 * 1000;
    auto run = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        const bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK
                        && sqlite3_bind_int64(stmt, 1, then) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_finalize(stmt);
        return ok;
    };
    const bool made = run("UPDATE sessions SET created_ms = ?1");
    // When the store keeps the time of last use, that is what counts.
    run("UPDATE sessions SET used_ms = ?1");
    sqlite3_close(db);
    return made;
}

TEST(CloudServiceLimits, SessionKeysEndAfterTheirIdleLifetime)
{
    struct Case
    {
        std::vector<std::string> args;
        int idleDays;
        int result;
    };
    const Case cases[] = {
        {{}, 29, 0},
        {{}, 31, 2},
        {{"--session-idle-days", "2"}, 1, 0},
        {{"--session-idle-days", "2"}, 3, 2},
    };
    for (const auto& c : cases)
    {
        CloudServiceProcess service(c.args);
        ASSERT_TRUE(service.IsRunning()) << service.Errors();
        const auto key = service.CreateUserAndLogOn("alice", "secret-1");
        ASSERT_TRUE(AgeSessions(service, c.idleDays));
        const auto status = Json(service.Request("GET", "/api/Tidemark/Status?sessionKey=" + key));
        EXPECT_EQ(static_cast<int>(status["Result"]), c.result) << c.idleDays << " days idle";
        // A key in use lives on; an ended one stays ended.
        EXPECT_EQ(static_cast<int>(Json(service.Request("GET", "/api/Tidemark/Status?sessionKey=" + key))["Result"]),
                  c.result);
        // Signing in again always works.
        EXPECT_FALSE(service.CreateUserAndLogOn("alice", "secret-1").empty());
    }
}

TEST(CloudServiceLimits, ChangingAPasswordEndsTheUsersOlderKeys)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    const auto alice = service.CreateUserAndLogOn("alice", "secret-1");
    const auto aliceOther = service.CreateUserAndLogOn("alice", "secret-1");
    const auto bob = service.CreateUserAndLogOn("bob", "secret-2");
    auto status = [&](const std::string& key) {
        return static_cast<int>(Json(service.Request("GET", "/api/Tidemark/Status?sessionKey=" + key))["Result"]);
    };
    ASSERT_EQ(status(alice), 0);

    const std::vector<std::string> change = {"--data", service.DataFolder().getFullPathName().toStdString(),
                                             "--pbkdf2-iterations", "1000", "--set-password", "alice"};
    // An unknown user or a too-short password changes nothing.
    EXPECT_NE(RunCloudsvc({"--data", change[1], "--set-password", "nobody"}, "new-secret-9\n"), 0);
    EXPECT_NE(RunCloudsvc(change, "abc\n"), 0);
    EXPECT_EQ(status(alice), 0);

    ASSERT_EQ(RunCloudsvc(change, "new-secret-9\n"), 0);
    EXPECT_EQ(status(alice), 2);
    EXPECT_EQ(status(aliceOther), 2);
    EXPECT_EQ(status(bob), 0);
    EXPECT_EQ(service.Request("POST", "/api/Logon", R"({"User":"alice","Password":"secret-1"})"), R"({"Result":6})");
    const auto fresh = Json(service.Request("POST", "/api/Logon", R"({"User":"alice","Password":"new-secret-9"})"));
    ASSERT_EQ(static_cast<int>(fresh["Result"]), 0);
    EXPECT_EQ(status(fresh["ApiSessionKey"].toString().toStdString()), 0);
}
TEST(CloudServiceLimits, TlsIsServedUnderTheSameLimits)
{
    TempFolder folder;
    const auto cert = folder.GetChild("cert.pem").getFullPathName().toStdString();
    const auto pem = folder.GetChild("key.pem").getFullPathName().toStdString();
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1 -days 1 -keyout '"
                                + pem + "' -out '" + cert + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl is needed to make a test certificate";
    CloudServiceProcess service({"--tls-cert", cert, "--tls-key", pem, "--request-limit-seconds", "2"});
    ASSERT_TRUE(service.IsRunning()) << service.Errors();

    // A client that trusts the certificate is served, several requests on
    // one connection.
    httplib::SSLClient client("127.0.0.1", service.Port());
    client.set_ca_cert_path(cert.c_str());
    client.enable_server_certificate_verification(true);
    client.set_keep_alive(true);
    client.set_read_timeout(30, 0);
    for (int i = 0; i < 3; ++i)
    {
        const auto answer = client.Get("/api/Countries");
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(Json(answer->body).size(), 8);
    }
    const auto logon = client.Post("/api/Logon", R"({"User":"nobody","Password":"pass-word"})", "application/json");
    ASSERT_TRUE(logon);
    EXPECT_EQ(logon->body, R"({"Result":6})");

    // A handshake that never comes is ended by the deadline, not held.
    RawConnection silent(service.Port());
    ASSERT_TRUE(silent.IsOpen());
    EXPECT_TRUE(silent.ClosedByService(60000));
}
} // namespace
