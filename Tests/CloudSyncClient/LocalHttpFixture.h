#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for transfer tests: each request is
// answered by a handler, one connection at a time, then the connection is
// closed. It can also answer with a body shorter than it announced, or cut
// the connection after the headers, to stand for a failing network.

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace td::test
{
struct HttpRequest
{
    std::string method;
    std::string target; // path and query as sent
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    // The value of a query parameter ("" when missing).
    std::string Query(const std::string& name) const;
};

struct HttpResponse
{
    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    // Announce this many more bytes than the body holds, then close.
    size_t missingBytes = 0;
};

class LocalHttpServer : private juce::Thread
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit LocalHttpServer(Handler handler);
    ~LocalHttpServer() override;

    int GetPort() const noexcept { return m_port; }
    juce::String GetBaseAddress() const; // http://127.0.0.1:<port>
    std::vector<HttpRequest> GetRequests() const;

private:
    void run() override;
    void Serve(juce::StreamingSocket& client);

    Handler m_handler;
    juce::StreamingSocket m_listener;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<HttpRequest> m_requests;
};
} // namespace td::test
