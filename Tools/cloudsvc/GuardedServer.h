#pragma once

// The service's HTTP server: cpp-httplib's routing and request parsing over
// connections this class accepts into its own streams, so that slow or
// abusive clients cannot hold the service:
//   - the head and body of each request must arrive within one deadline
//     (a request's handler may extend it once the caller is known);
//   - one client address holds at most a few connections at a time, the
//     rest are turned away at once;
//   - enough workers that a handful of slow clients never makes anyone wait.
// TLS (when given a certificate) is done here too, under the same deadline.

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace cloudsvc
{
struct ConnectionLimits
{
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

    bool Admit(const std::string& address);
    void Release(const std::string& address);

    const ConnectionLimits m_limits;
    SSL_CTX* m_tls = nullptr;
    bool m_valid = true;
    int m_stopFd = -1;

    std::mutex m_mutex;
    std::map<std::string, int> m_perAddress;
};
} // namespace cloudsvc
