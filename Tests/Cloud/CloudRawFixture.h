#pragma once

// A raw TCP connection to the reference service, for tests that speak HTTP
// byte by byte (slow clients, malformed framing, many client addresses).

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace td::test
{
using Clock = std::chrono::steady_clock;

// A raw TCP connection to the service from a chosen loopback address (the
// whole of 127.0.0.0/8 reaches the service on 127.0.0.1).
class RawConnection
{
public:
    RawConnection(int port, const char* from = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0
            || ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0)
            Close();
    }
    ~RawConnection() { Close(); }

    bool IsOpen() const { return m_fd >= 0; }
    // Everything received so far.
    const std::string& Received() const { return m_received; }
    void ClearReceived() { m_received.clear(); }
    // The service has closed the connection (as far as read so far).
    bool IsClosed() const { return m_closed; }

    bool Send(const std::string& bytes)
    {
        size_t sent = 0;
        while (m_fd >= 0 && sent < bytes.size())
        {
            const auto n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return m_fd >= 0;
    }

    // Waits up to `waitMs` for bytes from the service and takes what came.
    void Pump(int waitMs)
    {
        if (m_fd < 0 || m_closed)
            return;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return;
        char buffer[65536];
        const auto n = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            m_closed = true;
        else
            m_received.append(buffer, static_cast<size_t>(n));
    }

    // A whole HTTP answer has arrived: its head and its Content-Length
    // body, or without a length, everything until the service closed.
    bool HasAnswer() const
    {
        const auto headEnd = m_received.find("\r\n\r\n");
        if (headEnd == std::string::npos)
            return false;
        const auto at = m_received.find("Content-Length: ");
        if (at == std::string::npos || at > headEnd)
            return m_closed;
        const auto length = static_cast<size_t>(std::atol(m_received.c_str() + at + 16));
        return m_received.size() >= headEnd + 4 + length;
    }

    // How many whole answers (head and Content-Length body) have arrived
    // one after the other.
    size_t CountAnswers() const
    {
        size_t count = 0;
        size_t at = 0;
        for (;;)
        {
            const auto headEnd = m_received.find("\r\n\r\n", at);
            if (headEnd == std::string::npos)
                return count;
            const auto lengthAt = m_received.find("Content-Length: ", at);
            if (lengthAt == std::string::npos || lengthAt > headEnd)
                return count;
            const auto end = headEnd + 4 + static_cast<size_t>(std::atol(m_received.c_str() + lengthAt + 16));
            if (m_received.size() < end)
                return count;
            ++count;
            at = end;
        }
    }

    // Waits at most `limit` for `count` answers (fewer when the service
    // closes first); what arrived.
    std::string ReadAnswers(size_t count, std::chrono::milliseconds limit)
    {
        const auto until = Clock::now() + limit;
        while (CountAnswers() < count && !m_closed && m_fd >= 0 && Clock::now() < until)
            Pump(static_cast<int>(
                std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count())));
        return m_received;
    }

    // The first answer, waiting at most `limit` for it.
    std::string ReadAnswer(std::chrono::milliseconds limit)
    {
        const auto until = Clock::now() + limit;
        while (!HasAnswer() && !m_closed && m_fd >= 0 && Clock::now() < until)
            Pump(static_cast<int>(
                std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count())));
        return m_received;
    }

    // True when the service has closed (or reset) the connection, reading
    // whatever it still sends; waits at most `waitMs` for each piece.
    bool ClosedByService(int waitMs)
    {
        while (m_fd >= 0 && !m_closed)
        {
            const auto before = m_received.size();
            Pump(waitMs);
            if (!m_closed && m_received.size() == before)
                break;
        }
        return m_closed;
    }

private:
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    bool m_closed = false;
    std::string m_received;
};

} // namespace td::test
