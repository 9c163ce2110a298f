#include "GuardedServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cloudsvc
{
namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct RequestState
{
    const ConnectionLimits* limits = nullptr;
    Clock::time_point start;
    Clock::time_point deadline;
    size_t bytesRead = 0;
    size_t budget = 0;
    bool closeAfter = false;
    // How much of the blank line that ends the head has been read (0 to 4);
    // `onHeadDone` is called when all of it has.
    int headEnd = 0;
    std::function<void()> onHeadDone;

    void Begin()
    {
        start = Clock::now();
        deadline = start + limits->requestLimit;
        bytesRead = 0;
        budget = limits->smallRequestBytes;
        closeAfter = false;
        headEnd = 0;
    }

    void Scan(const char* data, size_t size)
    {
        static const char kEnd[] = "\r\n\r\n";
        for (size_t i = 0; i < size && headEnd < 4; ++i)
        {
            if (data[i] == kEnd[headEnd])
                ++headEnd;
            else
                headEnd = data[i] == '\r' ? 1 : 0;
            if (headEnd == 4 && onHeadDone)
                onHeadDone();
        }
    }
};

// The request the current worker thread serves.
thread_local RequestState* t_request = nullptr;

std::string NumericAddress(const sockaddr_storage& address, socklen_t length, int& port)
{
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof(host), service,
                      sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV)
        != 0)
        return {};
    port = std::atoi(service);
    return host;
}

std::string PeerAddress(int sock, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return NumericAddress(address, length, port);
}

std::string LocalAddress(int sock, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return NumericAddress(address, length, port);
}

// One connection, plain or TLS, on a non-blocking socket. Every wait ends at
// the stop signal and at its time-out; reads also end at the deadline of the
// request being read.
class ConnectionStream final : public httplib::Stream
{
public:
    ConnectionStream(int sock, int stopFd, SSL* ssl, RequestState& request, milliseconds readTimeout,
                     milliseconds writeTimeout)
        : m_sock(sock), m_stopFd(stopFd), m_ssl(ssl), m_request(request), m_readTimeout(readTimeout),
          m_writeTimeout(writeTimeout)
    {
    }

    bool Handshake()
    {
        for (;;)
        {
            ERR_clear_error();
            const int r = SSL_accept(m_ssl);
            if (r == 1)
                return true;
            const int e = SSL_get_error(m_ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
                return false;
            if (!Wait(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, ReadWait()))
                return false;
        }
    }

    // True once bytes of a next request are there within `timeout`.
    bool WaitForRequest(milliseconds timeout) const { return Buffered() || Wait(POLLIN, timeout); }

    bool is_readable() const override { return Buffered() || Wait(POLLIN, ReadWait()); }

    bool is_writable() const override { return Wait(POLLOUT, m_writeTimeout); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_request.bytesRead >= m_request.budget)
        {
            // More than the request may send: the rest is not read, and the
            // connection cannot carry another request.
            m_request.closeAfter = true;
            return -1;
        }
        const size_t wanted = std::min(size, m_request.budget - m_request.bytesRead);
        // The request head is parsed a byte at a time: it comes from a
        // buffer filled a block at a time, not from one receive per byte.
        if (m_bufferEnd == m_bufferStart)
        {
            if (wanted >= sizeof(m_buffer))
                return Count(ptr, ReadSome(ptr, static_cast<int>(std::min(wanted, size_t(INT_MAX)))));
            const ssize_t n = ReadSome(m_buffer, static_cast<int>(sizeof(m_buffer)));
            if (n <= 0)
                return Count(ptr, n);
            m_bufferStart = 0;
            m_bufferEnd = static_cast<size_t>(n);
        }
        const size_t n = std::min(wanted, m_bufferEnd - m_bufferStart);
        std::memcpy(ptr, m_buffer + m_bufferStart, n);
        m_bufferStart += n;
        return Count(ptr, static_cast<ssize_t>(n));
    }

    ssize_t Count(const char* data, ssize_t n)
    {
        if (n > 0)
        {
            m_request.bytesRead += static_cast<size_t>(n);
            if (m_request.headEnd < 4)
                m_request.Scan(data, static_cast<size_t>(n));
        }
        else if (n < 0)
            m_request.closeAfter = true; // past the deadline, or broken: no next request
        return n;
    }

    ssize_t ReadSome(char* ptr, int chunk)
    {
        for (;;)
        {
            if (Clock::now() >= m_request.deadline)
                return -1;
            short events = POLLIN;
            if (m_ssl != nullptr)
            {
                ERR_clear_error();
                const int n = SSL_read(m_ssl, ptr, chunk);
                if (n > 0)
                    return n;
                const int e = SSL_get_error(m_ssl, n);
                if (e == SSL_ERROR_ZERO_RETURN)
                    return 0;
                if (e == SSL_ERROR_WANT_WRITE)
                    events = POLLOUT;
                else if (e != SSL_ERROR_WANT_READ)
                    return -1;
            }
            else
            {
                const ssize_t n = ::recv(m_sock, ptr, static_cast<size_t>(chunk), 0);
                if (n >= 0)
                    return n;
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return -1;
            }
            if (!Wait(events, ReadWait()))
                return -1;
        }
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        const int chunk = static_cast<int>(std::min<size_t>(size, INT_MAX));
        for (;;)
        {
            short events = POLLOUT;
            if (m_ssl != nullptr)
            {
                ERR_clear_error();
                const int n = SSL_write(m_ssl, ptr, chunk);
                if (n > 0)
                    return n;
                const int e = SSL_get_error(m_ssl, n);
                if (e == SSL_ERROR_WANT_READ)
                    events = POLLIN;
                else if (e != SSL_ERROR_WANT_WRITE)
                    return -1;
            }
            else
            {
                const ssize_t n = ::send(m_sock, ptr, static_cast<size_t>(chunk), MSG_NOSIGNAL);
                if (n >= 0)
                    return n;
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    return -1;
            }
            if (!Wait(events, m_writeTimeout))
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = PeerAddress(m_sock, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { ip = LocalAddress(m_sock, port); }
    ::socket_t socket() const override { return m_sock; }

    // Reads and drops what the client still sends (a body left unread), for
    // a short while, so that closing does not reset the connection before
    // the client has read the answer.
    void DrainBriefly()
    {
        ::shutdown(m_sock, SHUT_WR);
        const auto until = std::min(m_request.deadline, Clock::now() + milliseconds(2000));
        char buffer[16384];
        size_t dropped = 0;
        while (dropped < (size_t(4) << 20))
        {
            const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
            if (left.count() <= 0 || !Wait(POLLIN, left))
                return;
            const ssize_t n = ::recv(m_sock, buffer, sizeof(buffer), 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                return;
            if (n > 0)
                dropped += static_cast<size_t>(n);
        }
    }

private:
    // Bytes already received and not yet read: in the buffer, or held by TLS.
    bool Buffered() const
    {
        return m_bufferEnd > m_bufferStart || (m_ssl != nullptr && SSL_pending(m_ssl) > 0);
    }

    milliseconds ReadWait() const
    {
        const auto left = std::chrono::duration_cast<milliseconds>(m_request.deadline - Clock::now());
        return std::max(milliseconds(0), std::min(m_readTimeout, left));
    }

    // Waits for `events` on the socket; false on time-out, stop or error.
    bool Wait(short events, milliseconds timeout) const
    {
        const auto until = Clock::now() + timeout;
        for (;;)
        {
            pollfd fds[2] = {{m_sock, events, 0}, {m_stopFd, POLLIN, 0}};
            const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
            const int n = ::poll(fds, 2, static_cast<int>(std::max<int64_t>(0, left.count())));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || fds[1].revents != 0)
                return false;
            // A hang-up or error reads as such in the next read or write.
            return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
        }
    }

    const int m_sock;
    const int m_stopFd;
    SSL* const m_ssl;
    RequestState& m_request;
    const milliseconds m_readTimeout;
    const milliseconds m_writeTimeout;
    char m_buffer[4096];
    size_t m_bufferStart = 0;
    size_t m_bufferEnd = 0;
};

milliseconds ToMs(time_t sec, time_t usec)
{
    return milliseconds(static_cast<int64_t>(sec) * 1000 + static_cast<int64_t>(usec) / 1000);
}
} // namespace

GuardedServer::GuardedServer(ConnectionLimits limits, const std::string& certFile, const std::string& keyFile)
    : m_limits(limits)
{
    // Workers beyond those the admitted connections hold take each newcomer
    // at once, to admit it (perhaps in place of another) or turn it away.
    const int workers = std::max(1, m_limits.workers);
    const int spare = std::max(8, workers / 4);
    new_task_queue = [workers, spare] { return new httplib::ThreadPool(static_cast<size_t>(workers + spare)); };
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_valid = m_stopFd >= 0;
    if (certFile.empty())
        return;
    m_tls = SSL_CTX_new(TLS_server_method());
    m_valid = m_valid && m_tls != nullptr;
    if (m_tls == nullptr)
        return;
    SSL_CTX_set_min_proto_version(m_tls, TLS1_2_VERSION);
    SSL_CTX_set_options(m_tls, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(m_tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    m_valid = m_valid && SSL_CTX_use_certificate_chain_file(m_tls, certFile.c_str()) == 1
              && SSL_CTX_use_PrivateKey_file(m_tls, keyFile.c_str(), SSL_FILETYPE_PEM) == 1
              && SSL_CTX_check_private_key(m_tls) == 1;
}

GuardedServer::~GuardedServer()
{
    SSL_CTX_free(m_tls);
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

bool GuardedServer::is_valid() const
{
    return m_valid;
}

void GuardedServer::Shutdown()
{
    // The event stays readable: every wait of every connection sees it.
    const uint64_t one = 1;
    if (m_stopFd >= 0)
        [[maybe_unused]] const auto written = ::write(m_stopFd, &one, sizeof(one));
    stop();
}

void GuardedServer::AllowBody(size_t bytes)
{
    auto* request = t_request;
    if (request == nullptr)
        return;
    const auto& limits = *request->limits;
    const auto rate = std::max<size_t>(1, limits.slowestBodyBytesPerSecond);
    request->budget = limits.smallRequestBytes + bytes;
    request->deadline = request->start + limits.requestLimit
                        + milliseconds(static_cast<int64_t>(bytes / rate) * 1000);
}

void GuardedServer::CloseAfterAnswer()
{
    if (t_request != nullptr)
        t_request->closeAfter = true;
}

uint64_t GuardedServer::Admit(int sock, const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto held = m_perAddress.find(address);
    if (held != m_perAddress.end() && held->second >= m_limits.perAddress)
        return 0;
    if (m_admitted >= std::max(1, m_limits.workers) && !DropForLocked(address))
        return 0;
    const uint64_t id = m_nextId++;
    m_connections[id] = Connection{sock, address, Phase::Idle, Clock::now(), false};
    ++m_perAddress[address];
    ++m_admitted;
    return id;
}

bool GuardedServer::DropForLocked(const std::string& address)
{
    const auto countOf = [this](const std::string& a) {
        const auto it = m_perAddress.find(a);
        return it != m_perAddress.end() ? it->second : 0;
    };
    const int mine = countOf(address);
    // An idle kept-alive connection is the cheapest to end (its client
    // reconnects when it next asks): one of the newcomer's own address, or of
    // an address holding more. A connection still sending its head goes only
    // to a newcomer whose address holds clearly fewer. Connections past
    // their head (uploads, answers being sent) are never ended for others.
    Connection* victim = nullptr;
    int victimRank = -1;
    int victimCount = 0;
    for (auto& [id, c] : m_connections)
    {
        if (c.dropped || c.phase == Phase::Busy)
            continue;
        const int count = countOf(c.address);
        int rank = -1;
        if (c.phase == Phase::Idle && (c.address == address || count > mine))
            rank = 1;
        else if (c.phase == Phase::Head && c.address != address && count > mine + 1)
            rank = 0;
        if (rank < 0)
            continue;
        // Idle before head; then the address holding the most; then the
        // connection waiting longest.
        if (victim == nullptr || rank > victimRank || (rank == victimRank && count > victimCount)
            || (rank == victimRank && count == victimCount && c.since < victim->since))
        {
            victim = &c;
            victimRank = rank;
            victimCount = count;
        }
    }
    if (victim == nullptr)
        return false;
    // Its worker sees the connection end in its next wait; the socket stays
    // open (and its number unused) until that worker closes it.
    victim->dropped = true;
    ::shutdown(victim->sock, SHUT_RDWR);
    if (--m_perAddress[victim->address] <= 0)
        m_perAddress.erase(victim->address);
    --m_admitted;
    return true;
}

void GuardedServer::SetPhase(uint64_t id, Phase phase)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_connections.find(id);
    if (it != m_connections.end() && it->second.phase != phase)
    {
        it->second.phase = phase;
        it->second.since = Clock::now();
    }
}

void GuardedServer::Release(uint64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    if (!it->second.dropped)
    {
        if (--m_perAddress[it->second.address] <= 0)
            m_perAddress.erase(it->second.address);
        --m_admitted;
    }
    m_connections.erase(it);
}

bool GuardedServer::process_and_close_socket(::socket_t sock)
{
    int port = 0;
    const std::string address = PeerAddress(sock, port);
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    // An answer goes out as its head and its body: without this the body
    // waits for the client's delayed acknowledgement of the head (about
    // 40 ms on every request of a kept-alive connection).
    const int noDelay = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
    const uint64_t id = Admit(sock, address);
    if (id == 0)
    {
        // Too many connections from there: turned away without a worker's wait.
        if (m_tls == nullptr)
        {
            static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                                       "Connection: close\r\n\r\n";
            [[maybe_unused]] const auto sent = ::send(sock, busy, sizeof(busy) - 1, MSG_NOSIGNAL);
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return false;
    }

    RequestState request;
    request.limits = &m_limits;
    request.onHeadDone = [this, id] { SetPhase(id, Phase::Busy); };
    request.Begin(); // the TLS handshake counts as the first request's
    SetPhase(id, Phase::Head);
    SSL* ssl = nullptr;
    if (m_tls != nullptr)
    {
        ssl = SSL_new(m_tls);
        if (ssl != nullptr)
            SSL_set_fd(ssl, sock);
    }
    ConnectionStream stream(sock, m_stopFd, ssl, request, ToMs(read_timeout_sec_, read_timeout_usec_),
                            ToMs(write_timeout_sec_, write_timeout_usec_));
    bool ok = m_tls == nullptr || (ssl != nullptr && stream.Handshake());

    t_request = &request;
    const auto keepAlive = milliseconds(static_cast<int64_t>(keep_alive_timeout_sec_) * 1000);
    for (size_t left = keep_alive_max_count_; ok && left > 0 && svr_sock_ != INVALID_SOCKET; --left)
    {
        SetPhase(id, Phase::Idle);
        if (!stream.WaitForRequest(keepAlive))
            break;
        // From the first byte of a request, its head and body have one deadline.
        request.Begin();
        SetPhase(id, Phase::Head);
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        if (closed || request.closeAfter)
            break;
    }
    t_request = nullptr;

    if (ssl != nullptr)
    {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    else if (request.closeAfter)
        stream.DrainBriefly();
    ::shutdown(sock, SHUT_RDWR);
    // Forgotten before the socket number can be reused.
    Release(id);
    ::close(sock);
    return ok;
}
} // namespace cloudsvc
