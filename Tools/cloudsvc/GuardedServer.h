#pragma once

// The service's HTTP server: cpp-httplib's routing and request parsing over
// connections this class accepts into its own streams, so that slow or
// abusive clients cannot hold the service:
//   - the head and body of each request must arrive within one deadline
//     (a request's handler may extend it once the caller is known);
//   - one client address holds at most a few connections at a time, the
//     rest are turned away at once;
//   - all addresses together hold at most one connection per worker; when
//     they are all taken, a newcomer gets in by ending an idle kept-alive
//     connection, or a connection still sending its request head from an
//     address that holds more than the newcomer's, and is turned away when
//     there is neither. Workers to spare decide this, so a newcomer never
//     waits behind the connections that hold the others.
// TLS (when given a certificate) is done here too, under the same deadline.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace cloudsvc
{
struct ConnectionLimits
{
    // Connections served at once (each has a worker for its life).
    int workers = 128;
    int perAddress = 16;
    // Time for the request line, headers and body of one request (and the
    // TLS handshake of a connection).
    std::chrono::milliseconds requestLimit{30000};
    // What one request may send (head and body) unless its handler allows a
    // larger body.
    size_t smallRequestBytes = size_t(2) << 20;
    // An allowed body may take this much longer per byte it announces.
    size_t slowestBodyBytesPerSecond = 16 * 1024;
};

class GuardedServer : public httplib::Server
{
public:
    // With `certFile` and `keyFile` the connections speak TLS.
    GuardedServer(ConnectionLimits limits, const std::string& certFile = {}, const std::string& keyFile = {});
    ~GuardedServer() override;

    bool is_valid() const override;

    // Ends every connection's waits and stops listening.
    void Shutdown();

    // For handlers, on the thread that serves the request:
    // the caller is known; a body of up to `bytes` may be read, and it gets
    // the time it needs at the slowest rate allowed.
    static void AllowBody(size_t bytes);
    // The connection closes once the answer is sent (a body is left unread).
    static void CloseAfterAnswer();

private:
    bool process_and_close_socket(::socket_t sock) override;

public:
    // Where a connection is: waiting for a request (kept alive), receiving a
    // request head, or past its head (body, handler, answer).
    enum class Phase
    {
        Idle,
        Head,
        Busy
    };

private:
    struct Connection
    {
        int sock = -1;
        std::string address;
        Phase phase = Phase::Idle;
        std::chrono::steady_clock::time_point since;
        bool dropped = false;
    };

    // A connection id, or 0 when it is turned away.
    uint64_t Admit(int sock, const std::string& address);
    void Release(uint64_t id);
    void SetPhase(uint64_t id, Phase phase);
    // Ends a connection that is worth less than a newcomer from `address`;
    // false when there is none.
    bool DropForLocked(const std::string& address);

    const ConnectionLimits m_limits;
    SSL_CTX* m_tls = nullptr;
    bool m_valid = true;
    int m_stopFd = -1;

    std::mutex m_mutex;
    std::map<std::string, int> m_perAddress;
    std::map<uint64_t, Connection> m_connections;
    uint64_t m_nextId = 1;
    int m_admitted = 0;
};
} // namespace cloudsvc
