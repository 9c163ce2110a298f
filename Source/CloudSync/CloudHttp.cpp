/*
 * Runs one HTTP exchange through libcurl and reports it as an HttpOutcome. PerformHttp takes an
 * easy handle from a process-wide pool and points both callbacks at a Context that ties the
 * request to the outcome being filled. It then performs the transfer, frees the request's MIME
 * body and header list, and returns the handle to the pool. OnData records status, length and type
 * once, before the first body bytes reach the sink; OnProgress ends the transfer on the cancel
 * flag or a stall.
 */
#include "CloudHttp.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace td
{
namespace
{
// Handles between exchanges: each keeps its connection cache, so the next
// request to the same service reuses an open connection.
class HandlePool
{
public:
    // Runs with the static pool at process exit; only handles idle at that moment are cleaned up
    // here.
    ~HandlePool()
    {
        for (auto* handle : m_idle)
            curl_easy_cleanup(handle);
    }

    // Reuses the handle returned last, else makes a new one outside the lock; curl_easy_init can
    // return null, which PerformHttp turns into an error.
    CURL* Take()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_idle.empty())
            {
                auto* handle = m_idle.back();
                m_idle.pop_back();
                return handle;
            }
        }
        return curl_easy_init();
    }

    // A surplus handle is cleaned up after the lock is released. Example: five exchanges ending
    // together put four handles back and close the fifth.
    void Give(CURL* handle)
    {
        // Forgets every option; open connections stay.
        curl_easy_reset(handle);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_idle.size() < kMaxIdle)
            {
                m_idle.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }

private:
    // Each idle handle may keep one connection open, and a service limits
    // the connections one address holds: only a few are kept.
    static constexpr size_t kMaxIdle = 4;
    // m_idle is shared by every thread running an exchange, so all access goes through this mutex.
    std::mutex m_mutex;
    std::vector<CURL*> m_idle;
};

// The once-flag runs curl_global_init before the pool is first built, so no handle exists before
// it; later calls just return the same pool.
HandlePool& Pool()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    static HandlePool pool;
    return pool;
}

using Clock = std::chrono::steady_clock;

// Per-exchange state handed to both callbacks; it refers to the caller's exchange and to the
// outcome being filled, so it lives for one curl_easy_perform only.
struct Context
{
    const HttpExchange& exchange;
    HttpOutcome& outcome;
    CURL* handle;
    // Set by the first OnData call, so header facts are read once and PerformHttp knows whether it
    // must read them after the transfer.
    bool headersRead = false;
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    Clock::time_point lastActivity = Clock::now();
};

// Returning 1 aborts the transfer. Example with timeoutMs 20000: when neither byte count changes
// for over 20000 ms since the last change (or since the Context was made), stalled is set and the
// transfer ends. The cancel flag is checked first, so a cancel wins over a stall.
int OnProgress(void* data, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto& context = *static_cast<Context*>(data);
    if (context.exchange.cancelled != nullptr && context.exchange.cancelled->load())
    {
        context.outcome.cancelled = true;
        return 1;
    }
    const auto now = Clock::now();
    if (down != context.lastDown || up != context.lastUp)
    {
        context.lastDown = down;
        context.lastUp = up;
        context.lastActivity = now;
    }
    else if (now - context.lastActivity > std::chrono::milliseconds(context.exchange.timeoutMs))
    {
        context.outcome.stalled = true;
        return 1;
    }
    return 0;
}

// libcurl owns the returned text, so it is copied before the handle is reset; empty when no type
// was sent or the query failed.
std::string ContentTypeOf(CURL* handle)
{
    char* type = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
        return type;
    return {};
}

// size times count is this piece's byte count; without a sink every byte is accepted and dropped.
size_t OnData(char* data, size_t size, size_t count, void* user)
{
    auto& context = *static_cast<Context*>(user);
    const size_t bytes = size * count;
    if (!context.headersRead)
    {
        long status = 0;
        curl_easy_getinfo(context.handle, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(context.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        context.outcome.status = static_cast<int>(status);
        context.outcome.contentLength = length;
        context.outcome.contentType = ContentTypeOf(context.handle);
        context.headersRead = true;
    }
    if (context.exchange.sink && !context.exchange.sink(context.outcome, data, bytes))
    {
        context.outcome.stoppedBySink = true;
        return 0; // anything but `bytes` ends the transfer
    }
    return bytes;
}
} // namespace

HttpOutcome PerformHttp(const HttpExchange& exchange)
{
    HttpOutcome outcome;
    // A flag already set ends the exchange before any handle is taken.
    if (exchange.cancelled != nullptr && exchange.cancelled->load())
    {
        outcome.cancelled = true;
        outcome.error = "cancelled";
        return outcome;
    }
    auto& pool = Pool();
    CURL* handle = pool.Take();
    if (handle == nullptr)
    {
        outcome.error = "no transfer handle";
        return outcome;
    }

    // context and errorText live in this frame and the handle points at them until Give resets it.
    Context context{exchange, outcome, handle};
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, exchange.url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // With redirects off, a 3xx answer is reported to the caller instead of followed.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // The same time-out bounds the connect step here and the stall check in OnProgress.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(exchange.timeoutMs));
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);
    // Progress calls are turned on so OnProgress can watch the cancel flag and stalls.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &context);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &context);

    // No "Expect: 100-continue": the service answers at once.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_mime* mime = nullptr;
    switch (exchange.method)
    {
    case HttpExchange::Method::Get:
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        break;
    case HttpExchange::Method::PostJson:
        headers = curl_slist_append(headers, "Content-Type: application/json");
        // The size is given explicitly, so libcurl sends exactly these bytes instead of measuring
        // up to a zero byte.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, exchange.body.data());
        break;
    case HttpExchange::Method::PostFile:
    {
        // One file part, laid out as the service expects: an empty field
        // name, the file's name, "application/octet-stream" and the bytes
        // sent as they are ("Content-Transfer-Encoding: binary").
        mime = curl_mime_init(handle);
        auto* part = curl_mime_addpart(mime);
        curl_mime_name(part, "");
        // A file that cannot be opened ends the exchange here, releasing the list, the MIME body
        // and the handle as the normal end does.
        if (curl_mime_filedata(part, exchange.file.getFullPathName().toRawUTF8()) != CURLE_OK)
        {
            curl_mime_free(mime);
            curl_slist_free_all(headers);
            pool.Give(handle);
            outcome.error = "cannot read " + exchange.file.getFileName().toStdString();
            return outcome;
        }
        curl_mime_type(part, "application/octet-stream");
        curl_mime_encoder(part, "binary");
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime);
        break;
    }
    case HttpExchange::Method::Delete:
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }
    // Set after the switch so the JSON content type is in the list; the list must outlive the
    // perform call.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(handle);
    // No body arrived (an empty answer, or a failure before data), so the header facts are read
    // now; no response at all leaves status 0.
    if (!context.headersRead)
    {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        outcome.status = static_cast<int>(status);
        outcome.contentLength = length;
        outcome.contentType = ContentTypeOf(handle);
    }
    // libcurl works out the redirect target without following it: a 302 answer fills location.
    if (outcome.status >= 300 && outcome.status <= 399)
    {
        char* location = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
            outcome.location = location;
    }
    // answered reflects only the transfer's own result, so a 404 or 500 that arrived whole is
    // still answered.
    outcome.answered = code == CURLE_OK;
    if (!outcome.answered)
    {
        // The order makes a cancel that aborts during a stall report as cancelled; errorText holds
        // libcurl's detailed message when it wrote one, else the code's generic text is used.
        if (outcome.cancelled)
            outcome.error = "cancelled";
        else if (outcome.stalled)
            outcome.error = "nothing arrived for " + std::to_string(exchange.timeoutMs) + " ms";
        else if (outcome.stoppedBySink)
            outcome.error = "stopped by the receiver";
        else
            outcome.error = errorText[0] != 0 ? std::string(errorText) : std::string(curl_easy_strerror(code));
    }

    // The transfer has ended: the body and the header list go, then the
    // handle forgets its options (pointers into this frame) in the pool.
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    pool.Give(handle);
    return outcome;
}

// Parameters after ';' and letter case are dropped: "Text/HTML; charset=utf-8" becomes "text/html"
// and counts as a page.
bool IsWebPage(const std::string& contentType)
{
    const auto type = juce::String(contentType).upToFirstOccurrenceOf(";", false, false).trim().toLowerCase();
    return type == "text/html" || type == "application/xhtml+xml";
}
} // namespace td
