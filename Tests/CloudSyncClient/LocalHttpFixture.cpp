/*
 * Runs a small HTTP server on a background thread, bound to a free port on 127.0.0.1. The
 * constructor opens the listener and starts the thread. run polls for connections and passes each
 * one to Serve, which reads a single request, hands it to the handler, records it and writes the
 * reply before closing. The request log is shared between the server thread and callers of
 * GetRequests under m_mutex. Query parses the target's query string each time it is called.
 */
#include "LocalHttpFixture.h"

namespace td::test
{
std::string HttpRequest::Query(const std::string& name) const
{
    // Only the text after the first '?' is searched, so a target without one has no parameters.
    // Both key and value are unescaped, and the first matching pair wins.
    const auto q = target.find('?');
    if (q == std::string::npos)
        return {};
    juce::StringArray pairs;
    pairs.addTokens(juce::String(target.substr(q + 1)), "&", "");
    for (const auto& pair : pairs)
    {
        const auto key = juce::URL::removeEscapeChars(pair.upToFirstOccurrenceOf("=", false, false));
        if (key.toStdString() == name)
            return juce::URL::removeEscapeChars(pair.fromFirstOccurrenceOf("=", false, false)).toStdString();
    }
    return {};
}

LocalHttpServer::LocalHttpServer(Handler handler) : juce::Thread("LocalHttpServer"), m_handler(std::move(handler))
{
    // Port 0 asks the system for any free port. If binding fails the thread never starts and
    // m_port stays 0.
    if (!m_listener.createListener(0, "127.0.0.1"))
        return;
    m_port = m_listener.getBoundPort();
    startThread();
}

LocalHttpServer::~LocalHttpServer()
{
    // The thread checks for exit once per 50 ms poll, so stopping waits for at most one poll plus
    // any Serve still running. The listener closes only after the thread has gone.
    signalThreadShouldExit();
    stopThread(10000);
    m_listener.close();
}

juce::String LocalHttpServer::GetBaseAddress() const
{
    return "http://127.0.0.1:" + juce::String(m_port);
}

std::vector<HttpRequest> LocalHttpServer::GetRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void LocalHttpServer::run()
{
    while (!threadShouldExit())
    {
        if (m_listener.waitUntilReady(true, 50) != 1)
            continue;
        std::unique_ptr<juce::StreamingSocket> client(m_listener.waitForNextConnection());
        if (client != nullptr)
            Serve(*client);
    }
}

namespace
{
bool ReadSome(juce::StreamingSocket& s, std::string& into)
{
    if (s.waitUntilReady(true, 5000) != 1)
        return false;
    char buffer[8192];
    const int got = s.read(buffer, sizeof buffer, false);
    if (got <= 0)
        return false;
    into.append(buffer, static_cast<size_t>(got));
    return true;
}

void WriteAll(juce::StreamingSocket& s, const std::string& text)
{
    size_t sent = 0;
    int stalls = 0;
    // Gives up after 100 failed or not-ready attempts in a row, about 10 s of 100 ms waits. Any
    // progress resets the count.
    while (sent < text.size() && stalls < 100)
    {
        if (s.waitUntilReady(false, 100) != 1)
        {
            ++stalls;
            continue;
        }
        const int n = s.write(text.data() + sent, static_cast<int>(text.size() - sent));
        if (n <= 0)
        {
            ++stalls;
            continue;
        }
        stalls = 0;
        sent += static_cast<size_t>(n);
    }
}
} // namespace

void LocalHttpServer::Serve(juce::StreamingSocket& client)
{
    std::string data;
    size_t headerEnd = std::string::npos;
    // Reads until the blank line that ends the headers. A 5 s silence or a closed socket drops the
    // connection with no reply.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!ReadSome(client, data))
            return;

    HttpRequest request;
    juce::StringArray lines;
    lines.addTokens(juce::String(data.substr(0, headerEnd)), "\r\n", "");
    lines.removeEmptyStrings();
    if (lines.isEmpty())
        return;
    juce::StringArray first;
    first.addTokens(lines[0], " ", "");
    request.method = first[0].toStdString();
    request.target = first[1].toStdString();
    for (int i = 1; i < lines.size(); ++i)
        request.headers[lines[i].upToFirstOccurrenceOf(":", false, false).trim().toLowerCase().toStdString()] =
            lines[i].fromFirstOccurrenceOf(":", false, false).trim().toStdString();

    // A missing content-length reads as 0, so only body bytes that arrived with the headers are
    // kept. Any Expect header is answered with 100 Continue before the rest of the body is read.
    const auto length = static_cast<size_t>(juce::String(request.headers["content-length"]).getLargeIntValue());
    if (request.headers.count("expect") != 0)
        WriteAll(client, "HTTP/1.1 100 Continue\r\n\r\n");
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < length)
        if (!ReadSome(client, request.body))
            break;

    const auto response = m_handler(request);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
    }
    // The announced length adds missingBytes to the real body, and the connection then closes. For
    // example, a 10-byte body with missingBytes 4 announces 14, so the client sees a response cut
    // 4 bytes short.
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " X\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(response.body.size() + response.missingBytes) + "\r\n";
    head += "Connection: close\r\n\r\n";
    WriteAll(client, head + response.body);
    client.close();
}
} // namespace td::test
