#pragma once

// One HTTP exchange with the web service over libcurl. Every request of the
// cloud client (listings, posts, file transfers, deletes) ends here.
//
// - Only http and https are spoken; redirects are never followed here (the
//   request frame decides, by hand, whether to follow one).
// - Certificates are checked (peer and host name) against the system's trust
//   store.
// - Connecting gives up after the time-out, and so does a transfer on which
//   nothing moves for that long.
// - A set cancel flag ends the exchange within about a second.
// - Easy handles are kept in a process-wide pool between exchanges, so the
//   connection to the service is reused (HTTP keep-alive) instead of opened
//   for every request.

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <string>

namespace td
{
struct HttpOutcome
{
    bool answered = false;    // the whole answer arrived (whatever its status)
    int status = 0;           // HTTP status; 0 before the headers arrived
    juce::int64 contentLength = -1; // announced body length; -1 when not announced
    std::string contentType;  // the answer's Content-Type, as sent; empty when none
    std::string location;     // the absolute address a redirect names
    bool cancelled = false;   // ended by the cancel flag
    bool stalled = false;     // nothing moved for the time-out
    bool stoppedBySink = false; // the body's receiver refused more
    std::string error;        // why it failed (for the log)
};

struct HttpExchange
{
    enum class Method
    {
        Get,
        PostJson,
        PostFile,
        Delete
    };

    std::string url;       // UTF-8, already encoded
    Method method = Method::Get;
    std::string body;      // PostJson: the JSON text
    juce::File file;       // PostFile: sent as the one part of a multipart body
    int timeoutMs = 20000; // connect time-out and stall limit
    // Receives the body in pieces; the outcome already holds the status and
    // the announced length. False stops the transfer.
    std::function<bool(const HttpOutcome& headers, const char* data, size_t size)> sink;
    // The exchange ends (without an answer) once this is set.
    const std::atomic<bool>* cancelled = nullptr;
};

HttpOutcome PerformHttp(const HttpExchange& exchange);

// An answer declared as a web page (text/html, XHTML): what a proxy, a
// captive portal or a server's error handler sends. The service answers in
// JSON and sends files as binary data, never as a page.
bool IsWebPage(const std::string& contentType);
} // namespace td
