#pragma once

// The request frame of the cloud client: every request to the web service
// goes through here.
//
// - Only https addresses are used, or plain http on a loopback host (a service
//   on this machine). Certificates are checked (peer and host name, against
//   the system's trust store) by the HTTP layer (CloudHttp), which also keeps
//   connections to the service open between requests.
// - Every request has a connect time-out and a transfer time-out: it gives up
//   when nothing (or almost nothing) arrives for that long.
// - Redirects are followed by hand: never for a request that carries a
//   password or a session key in its body, otherwise only to the same host
//   over https (or the same loopback host), at most five times.
// - Called on the message thread (or with no message manager), the blocking
//   work runs on a short-lived request thread and the caller waits at most the
//   request limit; then the request is cancelled. CancelAll() cancels every
//   request in flight from any thread.
// - URLs are logged with the session key masked; request bodies never are.

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

namespace td
{
struct WebAnswer
{
    bool connected = false; // an answer was read (whatever its HTTP status)
    int status = 0;         // the HTTP status, 0 without an answer
    juce::String body;
    bool webPage = false;   // declared as a web page (text/html, XHTML)
};

struct WebRequest
{
    enum class Method
    {
        Get,
        PostJson,
        PostFile,
        Delete
    };

    juce::URL url;
    Method method = Method::Get;
    juce::String json;   // PostJson: the body
    juce::File file;     // PostFile: the file sent as a multipart part
    // The body carries a password or a session key: no redirect is followed.
    bool credentialed = false;
    // The request thread's name when the caller is the message thread.
    juce::String threadName = "readEntireStreamAsString";
    // Connect and stall time-out of this request; 0 or below: the client's.
    int timeoutMs = 0;
};

struct WebClientOptions
{
    int connectTimeoutMs = 20000;   // also the stall limit of a transfer
    int requestLimitMs = 120000;    // longest wait of a message-thread caller
    int maxRedirects = 5;
    juce::int64 maxAnswerBytes = juce::int64(64) << 20;
};

class CloudWebClient
{
public:
    explicit CloudWebClient(WebClientOptions options = {});
    ~CloudWebClient();

    CloudWebClient(const CloudWebClient&) = delete;
    CloudWebClient& operator=(const CloudWebClient&) = delete;

    // Sends the request and reads the whole answer.
    WebAnswer Perform(const WebRequest& request);

    // Cancels every request in flight; they return without an answer.
    // Requests started later run normally.
    void CancelAll();

    const WebClientOptions& GetOptions() const noexcept { return m_options; }

    // https to any host, or http to a loopback host; no user info.
    static bool IsAcceptableServiceUrl(const juce::String& url);
    // A redirect from `from` to `to` that keeps the host and stays secure
    // (https, or http between addresses of the same loopback host).
    static bool IsAcceptableRedirect(const juce::String& from, const juce::String& to);
    // Splits "scheme://host[:port]/..." (lower-case scheme and host); false
    // for anything else, and for addresses with user info.
    static bool SplitUrl(const juce::String& url, juce::String& scheme, juce::String& host, int& port);
    static bool IsLoopbackHost(const juce::String& host);
    // The URL with its parameters, session key masked: for the log.
    static juce::String ForLog(const juce::URL& url);
    // At most `maxChars` characters of an answer, for the log.
    static juce::String Shorten(const juce::String& text, int maxChars = 200);

private:
    struct InFlight;
    WebAnswer PerformHere(const WebRequest& request, const std::shared_ptr<InFlight>& slot);
    std::shared_ptr<InFlight> Register();
    void Unregister(const std::shared_ptr<InFlight>& slot);

    WebClientOptions m_options;
    std::mutex m_mutex;
    std::set<std::shared_ptr<InFlight>> m_inFlight;
};
} // namespace td
