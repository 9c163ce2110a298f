/*
 * Sends each cloud request through a guarded frame. PerformHere checks the address with SplitUrl
 * and IsAcceptableServiceUrl, hands one exchange to PerformHttp, caps the answer size and follows
 * allowed redirects by looping with a new URL. Perform wraps it and moves the work to a temporary
 * thread when it is called on the message thread or with no message manager. Each request
 * registers an InFlight slot in a mutex-guarded set, so CancelAll can raise its cancel flag from
 * any thread. Register comes before the work and Unregister after it.
 */
#include "CloudWebClient.h"

#include "CloudHttp.h"
#include "Core/DebugLog.h"
#include "Core/TDJuceThread.h"

#include <juce_events/juce_events.h>

namespace td
{
// The cancel flag of one request. PerformHere hands its address to the HTTP layer, and the
// shared_ptr keeps it alive while both the set and a running request thread hold it.
struct CloudWebClient::InFlight
{
    std::atomic<bool> cancelled{false};
};

CloudWebClient::CloudWebClient(WebClientOptions options) : m_options(options)
{
}

CloudWebClient::~CloudWebClient()
{
    // Raises the flags of requests still running; it does not wait for them to finish.
    CancelAll();
}

bool CloudWebClient::IsLoopbackHost(const juce::String& host)
{
    if (host.equalsIgnoreCase("localhost") || host == "[::1]")
        return true;
    juce::StringArray parts;
    parts.addTokens(host, ".", "");
    if (parts.size() != 4)
        return false;
    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 3 || !part.containsOnly("0123456789") || part.getIntValue() > 255)
            return false;
    return parts[0].getIntValue() == 127;
}

bool CloudWebClient::SplitUrl(const juce::String& url, juce::String& scheme, juce::String& host, int& port)
{
    // Any space, control character or DEL rejects the whole address before parsing.
    for (auto c : url)
        if (c <= ' ' || c == 0x7f)
            return false;
    const int sep = url.indexOf("://");
    // A sep of 0 means an empty scheme and -1 means no scheme at all; both fail.
    if (sep <= 0)
        return false;
    scheme = url.substring(0, sep).toLowerCase();
    const auto rest = url.substring(sep + 3);
    int end = rest.length();
    // The authority ends at the first path, query, fragment or backslash character, so text after
    // any of them is never read as host or port.
    for (auto stop : {'/', '?', '#', '\\'})
    {
        const int at = rest.indexOfChar(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    const auto authority = rest.substring(0, end);
    // An '@' means user info, which is refused outright.
    if (authority.isEmpty() || authority.containsChar('@'))
        return false;
    juce::String portText;
    // A bracketed IPv6 host keeps its brackets, so "[::1]" matches IsLoopbackHost; anything after
    // ']' must be a port.
    if (authority.startsWithChar('['))
    {
        const int close = authority.indexOfChar(']');
        if (close < 0)
            return false;
        host = authority.substring(0, close + 1);
        const auto after = authority.substring(close + 1);
        if (after.isNotEmpty())
        {
            if (!after.startsWithChar(':'))
                return false;
            portText = after.substring(1);
        }
    }
    else
    {
        // The first colon splits host from port, so an unbracketed IPv6 address fails either the
        // empty-host check or the digit check.
        const int colon = authority.indexOfChar(':');
        host = colon >= 0 ? authority.substring(0, colon) : authority;
        if (colon >= 0)
            portText = authority.substring(colon + 1);
    }
    host = host.toLowerCase();
    port = 0;
    // A bare trailing colon ("host:") is refused even though portText would be empty.
    if (authority.endsWithChar(':'))
        return false;
    if (portText.isNotEmpty())
    {
        if (!portText.containsOnly("0123456789") || portText.length() > 5)
            return false;
        port = portText.getIntValue();
        if (port < 1 || port > 65535)
            return false;
    }
    return host.isNotEmpty();
}

bool CloudWebClient::IsAcceptableServiceUrl(const juce::String& url)
{
    juce::String scheme, host;
    int port = 0;
    if (!SplitUrl(url, scheme, host, port))
        return false;
    // Any https host passes; plain http passes only when the host is loopback.
    if (scheme == "https")
        return true;
    return scheme == "http" && IsLoopbackHost(host);
}

bool CloudWebClient::IsAcceptableRedirect(const juce::String& from, const juce::String& to)
{
    juce::String fromScheme, fromHost, toScheme, toHost;
    int fromPort = 0, toPort = 0;
    if (!SplitUrl(from, fromScheme, fromHost, fromPort) || !SplitUrl(to, toScheme, toHost, toPort))
        return false;
    // Hosts must match exactly after lower-casing; ports are compared only for http-to-http.
    if (fromHost != toHost)
        return false;
    // An https target is accepted from https, or as an upgrade from http on a loopback host.
    if (toScheme == "https")
        return fromScheme == "https" || IsLoopbackHost(toHost);
    return toScheme == "http" && fromScheme == "http" && IsLoopbackHost(toHost) && fromPort == toPort;
}

juce::String CloudWebClient::ForLog(const juce::URL& url)
{
    // toString(true) includes the parameters, so without the masking below the session key would
    // be logged.
    auto text = url.toString(true);
    int from = 0;
    for (;;)
    {
        const int at = text.indexOfIgnoreCase(from, "sessionKey=");
        if (at < 0)
            break;
        // 11 is the length of "sessionKey=", and the value runs to the next '&' or the end.
        // Example: "...?sessionKey=abc&x=1" becomes "...?sessionKey=***&x=1", and the search
        // resumes after the three asterisks.
        const int valueStart = at + 11;
        int valueEnd = text.indexOfChar(valueStart, '&');
        if (valueEnd < 0)
            valueEnd = text.length();
        text = text.replaceSection(valueStart, valueEnd - valueStart, "***");
        from = valueStart + 3;
    }
    return text;
}

juce::String CloudWebClient::Shorten(const juce::String& text, int maxChars)
{
    if (text.length() <= maxChars)
        return text;
    // Example: a 250-character text with maxChars 200 gives its first 200 characters followed by
    // "... (250 characters)".
    return text.substring(0, maxChars) + "... (" + juce::String(text.length()) + " characters)";
}

std::shared_ptr<CloudWebClient::InFlight> CloudWebClient::Register()
{
    auto slot = std::make_shared<InFlight>();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inFlight.insert(slot);
    return slot;
}

void CloudWebClient::Unregister(const std::shared_ptr<InFlight>& slot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inFlight.erase(slot);
}

void CloudWebClient::CancelAll()
{
    // The set is copied under the lock and the flags are set outside it, so the mutex is held only
    // briefly; a slot unregistered meanwhile just gets an extra flag.
    std::set<std::shared_ptr<InFlight>> slots;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slots = m_inFlight;
    }
    for (const auto& slot : slots)
        slot->cancelled.store(true);
}

WebAnswer CloudWebClient::Perform(const WebRequest& request)
{
    auto slot = Register();
    // A request runs directly only when a message manager exists and the caller is on some other
    // thread.
    const bool offload = juce::MessageManager::getInstanceWithoutCreating() == nullptr
                         || juce::MessageManager::existsAndIsCurrentThread();
    if (!offload)
    {
        auto answer = PerformHere(request, slot);
        Unregister(slot);
        return answer;
    }

    // The message thread never runs the network itself, and never waits
    // longer than the request limit.
    auto answer = std::make_shared<WebAnswer>();
    // The lambda copies the request and shares the answer and the slot, so the result survives
    // however the thread ends; its exit code, 0 or 12, only marks whether an answer arrived.
    TDJuceFunctionThread thread(request.threadName, [this, request, slot, answer] {
        *answer = PerformHere(request, slot);
        return answer->connected ? 0 : 12;
    });
    thread.startThread();
    if (!thread.waitForThreadToExit(m_options.requestLimitMs))
    {
        TD_DBG("ERROR: CloudSync: no answer from " << ForLog(request.url) << " within "
                                                   << m_options.requestLimitMs << " ms; cancelled");
        // After the limit the cancel flag is raised and the thread is joined without a limit,
        // because the local thread object and the captured this must outlive the running request.
        slot->cancelled.store(true);
        thread.waitForThreadToExit(-1);
    }
    Unregister(slot);
    return *answer;
}

WebAnswer CloudWebClient::PerformHere(const WebRequest& request, const std::shared_ptr<InFlight>& slot)
{
    juce::URL url = request.url;
    // Each pass is one hop. A followed redirect replaces url and loops, so every hop is checked
    // again against the scheme rule.
    for (int hop = 0;; ++hop)
    {
        const auto address = url.toString(true);
        if (!IsAcceptableServiceUrl(address))
        {
            TD_DBG("ERROR: CloudSync: refused to contact " << ForLog(url)
                                                          << " (only https, or http on this machine)");
            return {};
        }

        HttpExchange exchange;
        exchange.url = address.toStdString();
        switch (request.method)
        {
        case WebRequest::Method::Get:
            exchange.method = HttpExchange::Method::Get;
            break;
        case WebRequest::Method::PostJson:
            exchange.method = HttpExchange::Method::PostJson;
            exchange.body = request.json.toStdString();
            break;
        case WebRequest::Method::PostFile:
            exchange.method = HttpExchange::Method::PostFile;
            exchange.file = request.file;
            break;
        case WebRequest::Method::Delete:
            exchange.method = HttpExchange::Method::Delete;
            break;
        }
        // A positive per-request timeout can only shorten the client's: 5000 against 20000 gives
        // 5000, while 0 or 30000 gives 20000.
        exchange.timeoutMs = request.timeoutMs > 0 ? juce::jmin(request.timeoutMs, m_options.connectTimeoutMs)
                                                   : m_options.connectTimeoutMs;
        exchange.cancelled = &slot->cancelled;
        std::string bytes;
        bool tooLong = false;
        const auto maxBytes = m_options.maxAnswerBytes;
        // Appends answer bytes until the total would exceed maxAnswerBytes; then it marks tooLong
        // and returns false instead of appending.
        exchange.sink = [&bytes, &tooLong, maxBytes](const HttpOutcome&, const char* data, size_t size) {
            if (static_cast<juce::int64>(bytes.size() + size) > maxBytes)
            {
                tooLong = true;
                return false;
            }
            bytes.append(data, size);
            return true;
        };
        const auto outcome = PerformHttp(exchange);

        WebAnswer answer;
        answer.status = outcome.status;
        const bool redirect = answer.status == 301 || answer.status == 302 || answer.status == 303
                              || answer.status == 307 || answer.status == 308;
        // Redirects count only when an answer arrived; a 3xx without one falls through to the
        // failure branch.
        if (redirect && outcome.answered)
        {
            auto location = juce::String::fromUTF8(outcome.location.c_str()).trim();
            const bool mayFollow = !request.credentialed && request.method != WebRequest::Method::PostJson
                                   && request.method != WebRequest::Method::PostFile;
            // hop starts at 0, so with maxRedirects 5 at most five redirects are followed and the
            // sixth is refused. Credentialed requests and posts never follow one.
            if (!mayFollow || hop >= m_options.maxRedirects || !IsAcceptableRedirect(address, location))
            {
                TD_DBG("ERROR: CloudSync: not following the redirect of " << ForLog(url) << " (HTTP "
                                                                          << answer.status << ")");
                return {};
            }
            url = juce::URL(location);
            continue;
        }

        if (!outcome.answered)
        {
            // Status 0 without cancellation means no connection. Otherwise the answer started but
            // stopped, hit the size cap or was cancelled.
            if (outcome.status == 0 && !outcome.cancelled)
                TD_DBG("ERROR: CloudSync: no answer from " << ForLog(url) << ": " << outcome.error);
            else
                TD_DBG("ERROR: CloudSync: the answer of " << ForLog(url)
                                                          << (tooLong ? " is too long" : " broke off or timed out")
                                                          << " (" << outcome.error << ")");
            return {};
        }
        // Reached for any answered status that is not a redirect, including errors such as 404;
        // callers read status to tell them apart.
        answer.connected = true;
        answer.body = juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
        answer.webPage = IsWebPage(outcome.contentType);
        return answer;
    }
}
} // namespace td
