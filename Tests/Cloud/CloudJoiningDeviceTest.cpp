// A new device joining a library through the reference service. Its first
// pass fetches a preview of every idea; the service admits only a few
// connections from one address and turns the rest away with 503, so the
// client fetches a few files at a time, and a busy answer only leaves a file
// for the next pass.

#include "TwoDevicesFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using td::test::CloudServiceProcess;
using td::test::SyncDevice;
using Clock = std::chrono::steady_clock;

class CloudJoiningDeviceTest : public td::test::TwoDevicesFixture
{
protected:
    static juce::File PreviewOf(SyncDevice& device, const juce::Uuid& uuid)
    {
        return device.AudioOf(uuid, uuid.toString() + ".wav");
    }

    static std::string FirstNotice(SyncDevice& device)
    {
        const auto notices = device.Host().Notices();
        return notices.empty() ? std::string() : notices.front().toStdString();
    }
};

TEST_F(CloudJoiningDeviceTest, ANewDeviceOnASlowLinkGetsEveryIdeaAndPreviewOfALargeLibraryWithoutANotice)
{
    constexpr int kIdeas = 60;
    std::vector<juce::Uuid> ideas;
    for (int i = 0; i < kIdeas; ++i)
        ideas.push_back(a->CreateIdea("Idea " + juce::String(i), 200.0 + i, 0.05));
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_TRUE(a->Host().Notices().empty()) << FirstNotice(*a);

    // Every answer of the service now takes 100 ms longer, as over a slow
    // link: transfers overlap for a while.
    ASSERT_TRUE(service.AddFault("*", "delay", 100));
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_TRUE(b->WaitForDownloads(180000));

    EXPECT_TRUE(b->Host().Notices().empty())
        << b->Host().Notices().size() << " notices, the first: " << FirstNotice(*b);
    int missingSummaries = 0;
    int missingPreviews = 0;
    for (const auto& uuid : ideas)
    {
        missingSummaries += b->ReadSummary(uuid, true).isObject() ? 0 : 1;
        missingPreviews += PreviewOf(*b, uuid).existsAsFile() ? 0 : 1;
    }
    EXPECT_EQ(missingSummaries, 0);
    EXPECT_EQ(missingPreviews, 0);
    EXPECT_GT(b->LastSyncTime(), 0);
}

TEST_F(CloudJoiningDeviceTest, APreviewTheBusyServiceTurnsAwayComesWithTheNextPassWithoutANotice)
{
    const auto first = a->CreateIdea("North Pier", 330.0);
    const auto second = a->CreateIdea("South Pier", 550.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const auto previewPath = DownloadPathOf(first, first.toString() + ".flac");
    ASSERT_FALSE(previewPath.empty());

    // The service answers the one preview with 503 (busy) until told
    // otherwise.
    ASSERT_TRUE(service.AddFault(previewPath, "status", 503));
    constexpr juce::int64 kEarlier = 1000;
    b->SetLastSyncTime(kEarlier);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_TRUE(b->Host().Notices().empty()) << FirstNotice(*b);
    EXPECT_FALSE(PreviewOf(*b, first).existsAsFile());
    EXPECT_TRUE(PreviewOf(*b, second).existsAsFile());
    // The last sync time neither passes the idea left behind nor goes back
    // to 0.
    EXPECT_EQ(b->LastSyncTime(), kEarlier);

    ASSERT_TRUE(service.ClearFaults());
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_TRUE(PreviewOf(*b, first).existsAsFile());
    EXPECT_EQ(td::test::ReadSamples(PreviewOf(*b, first)), td::test::ReadSamples(PreviewOf(*a, first)));
    EXPECT_TRUE(b->Host().Notices().empty()) << FirstNotice(*b);
    EXPECT_GT(b->LastSyncTime(), kEarlier);
}

// ---- The service's share of connections per address, over raw sockets ----

class Connection
{
public:
    Connection(int port, const char* from)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (m_fd >= 0
            && (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0
                || ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0))
        {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Connection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool IsOpen() const { return m_fd >= 0; }

    bool Send(const std::string& bytes)
    {
        return m_fd >= 0 && ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // The head of the next answer (or what came before the service closed),
    // waiting at most `limit` for it.
    std::string ReadHead(std::chrono::milliseconds limit)
    {
        const auto until = Clock::now() + limit;
        while (m_fd >= 0 && m_received.find("\r\n\r\n") == std::string::npos && Clock::now() < until)
        {
            pollfd p{m_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left))) <= 0)
                continue;
            char buffer[4096];
            const auto n = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            m_received.append(buffer, static_cast<size_t>(n));
        }
        const auto end = m_received.find("\r\n\r\n");
        auto head = end == std::string::npos ? m_received : m_received.substr(0, end + 4);
        m_received.erase(0, head.size());
        return head;
    }

private:
    int m_fd = -1;
    std::string m_received;
};

TEST(CloudServiceConnectionShare, OneAddressHoldsSixteenConnectionsTheSeventeenthIsTurnedAwayOthersAreServed)
{
    // The requests below stay unfinished on purpose: the deadline for a
    // request is made long so that only the share decides.
    CloudServiceProcess service({"--request-limit-seconds", "600"});
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    const std::string request = "GET /api/Countries HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

    // Sixteen connections from one address, each answered once (so it was
    // admitted) and then kept in the middle of its next request.
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < 16; ++i)
    {
        held.push_back(std::make_unique<Connection>(service.Port(), "127.0.0.1"));
        ASSERT_TRUE(held.back()->Send(request)) << i;
        const auto head = held.back()->ReadHead(std::chrono::seconds(30));
        ASSERT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << "connection " << i << ": " << head;
        ASSERT_EQ(head.find("Connection: close"), std::string::npos) << head;
        ASSERT_TRUE(held.back()->Send("GET /api/Countries HTTP/1.1\r\n")) << i;
    }

    // A seventeenth from the same address is turned away at once, before it
    // has sent anything.
    Connection seventeenth(service.Port(), "127.0.0.1");
    ASSERT_TRUE(seventeenth.IsOpen());
    const auto refused = seventeenth.ReadHead(std::chrono::seconds(30));
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;

    // Another address is served meanwhile.
    Connection other(service.Port(), "127.0.0.2");
    ASSERT_TRUE(other.Send(request));
    const auto served = other.ReadHead(std::chrono::seconds(30));
    EXPECT_EQ(served.rfind("HTTP/1.1 200", 0), 0u) << served;
}
} // namespace
