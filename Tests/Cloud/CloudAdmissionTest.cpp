// Who gets a connection when many are asked for: the per-address share,
// and newcomers against many connections from a handful of addresses,
// spoken over raw sockets from several loopback addresses.

#include "CloudRawFixture.h"
#include "CloudServiceFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
using namespace td::test;

const char* kSlowHead = "POST /api/Logon HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
const char* kCountries = "GET /api/Countries HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

using Connections = std::vector<std::unique_ptr<RawConnection>>;

// Hostile clients: many connections, each kept at it (one more header byte
// now and then, or one more request every two seconds on its kept-alive
// connection), so that none ends by a time-out while the test runs.
class Hostile
{
public:
    Hostile(int port, bool slow) : m_port(port), m_slow(slow) {}

    bool Connect(const std::string& from)
    {
        m_connections.push_back(std::make_unique<RawConnection>(m_port, from.c_str()));
        auto& c = *m_connections.back();
        // Its request goes first: a connection the service turns away is
        // closed by it at once, and a byte sent there before the request
        // (as Step sends) would come back as a reset that fails the request.
        const bool sent = c.IsOpen() && c.Send(m_slow ? kSlowHead : kCountries);
        // Connecting may take a while on a busy machine: the others are
        // kept at it meanwhile.
        Step();
        return sent;
    }

    // Keeps every connection at it; call often (at least every second).
    void Step()
    {
        const auto now = Clock::now();
        const bool ask = now >= m_nextRequest;
        if (ask)
            m_nextRequest = now + (m_slow ? std::chrono::milliseconds(200) : std::chrono::milliseconds(2000));
        for (auto& c : m_connections)
        {
            if (m_slow)
            {
                if (ask)
                    c->Send("x");
                continue;
            }
            // Answers are read and dropped; a closed connection stays closed.
            c->Pump(0);
            c->ClearReceived();
            if (ask && !c->IsClosed())
                c->Send(kCountries);
        }
    }

    // Steps until `done` holds (true) or `limit` passes (false).
    bool Until(const std::function<bool()>& done, std::chrono::seconds limit)
    {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until)
        {
            if (done())
                return true;
            Step();
        }
        return false;
    }

    Connections& All() { return m_connections; }

private:
    const int m_port;
    const bool m_slow;
    Connections m_connections;
    Clock::time_point m_nextRequest = Clock::now();
};

TEST(CloudAdmission, GoodClientsAreAnsweredWhileTenAddressesHoldOneHundredFiftyConnections)
{
    struct Case
    {
        const char* name;
        bool slow; // endless request heads, or well-formed requests on kept-alive connections
    };
    for (const Case& c : {Case{"slow heads", true}, Case{"kept-alive requests", false}})
    {
        // Deadlines far beyond the test: only admission can let anyone in.
        CloudServiceProcess service({"--request-limit-seconds", "600"});
        ASSERT_TRUE(service.IsRunning()) << service.Errors();
        Hostile hostile(service.Port(), c.slow);
        // The service holds at most 128 connections in all: a newcomer
        // beyond that may be turned away at once, which is no failure here.
        int connected = 0;
        for (int address = 2; address <= 11; ++address)
            for (int i = 0; i < 15; ++i)
                connected += hostile.Connect("127.0.0." + std::to_string(address)) ? 1 : 0;
        ASSERT_GE(connected, 100) << c.name;

        // Four good requests, one after another, each on a new connection
        // from an address of its own.
        for (int i = 0; i < 4; ++i)
        {
            RawConnection good(service.Port(), "127.0.0.20");
            ASSERT_TRUE(good.IsOpen());
            ASSERT_TRUE(good.Send("GET /api/Countries HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
            const bool answered = hostile.Until(
                [&] {
                    good.Pump(200);
                    return good.HasAnswer();
                },
                std::chrono::seconds(20));
            EXPECT_TRUE(answered) << c.name << ": good request " << i << " not answered";
            EXPECT_EQ(good.Received().rfind("HTTP/1.1 200", 0), 0u) << c.name << ": " << good.Received();
        }

        // Most of the hostile connections were served all along.
        int open = 0;
        for (auto& h : hostile.All())
            open += h->ClosedByService(0) ? 0 : 1;
        EXPECT_GE(open, 100) << c.name;
    }
}

TEST(CloudAdmission, OneAddressHoldsItsShareAndIsTurnedAwayBeyondItAtOnce)
{
    CloudServiceProcess service({"--request-limit-seconds", "600", "--connections-per-address", "16"});
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    // Twenty slow clients at one address; the service is otherwise idle.
    Hostile slow(service.Port(), true);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(slow.Connect("127.0.0.2"));
    // Four are answered "busy" (not left waiting), while the others are held.
    int busy = 0;
    const bool turnedAway = slow.Until(
        [&] {
            busy = 0;
            for (auto& c : slow.All())
            {
                c->Pump(10);
                busy += c->Received().rfind("HTTP/1.1 503", 0) == 0 ? 1 : 0;
            }
            return busy >= 4;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(turnedAway) << busy << " of 20 answered busy";
    // The service closes a turned-away connection right after its answer,
    // but on a loaded machine the close can reach the client a moment after
    // the answer: those are waited for (until closed, at most 20 s); the
    // held ones must be open now.
    int closed = 0;
    for (auto& c : slow.All())
    {
        const bool answeredBusy = c->Received().rfind("HTTP/1.1 503", 0) == 0;
        closed += c->ClosedByService(answeredBusy ? 20000 : 0) ? 1 : 0;
    }
    EXPECT_EQ(busy, 4);
    EXPECT_EQ(closed, 4);

    // Another address is still served.
    RawConnection other(service.Port(), "127.0.0.3");
    ASSERT_TRUE(other.Send("GET /api/Countries HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(other.ReadAnswer(std::chrono::seconds(20)).rfind("HTTP/1.1 200", 0), 0u);
}
} // namespace
