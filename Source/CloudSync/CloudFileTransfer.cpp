#include "CloudFileTransfer.h"

#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Core/UntrustedJson.h"

#include <algorithm>

namespace td
{
CloudFileDownload::CloudFileDownload(const juce::URL& url, const juce::File& destination, Completion completion,
                                     int timeoutMs, juce::int64 maxBytes)
    : juce::Thread("CloudFileDownload"),
      m_url(url),
      m_destination(destination),
      m_completion(std::move(completion)),
      m_timeoutMs(timeoutMs),
      m_maxBytes(maxBytes)
{
}

CloudFileDownload::~CloudFileDownload()
{
    Cancel();
    stopThread(-1);
}

void CloudFileDownload::Start()
{
    startThread();
}

void CloudFileDownload::Cancel()
{
    m_cancelled.store(true, std::memory_order_release);
    signalThreadShouldExit();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stream != nullptr)
        m_stream->cancel();
}

CloudFileDownload::Outcome CloudFileDownload::GetOutcome() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcome;
}

bool CloudFileDownload::WaitForEnd(int timeoutMs)
{
    return m_ended.wait(timeoutMs);
}

void CloudFileDownload::run()
{
    const auto outcome = Transfer();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcome = outcome;
    }
    m_finished.store(true, std::memory_order_release);
    if (!m_cancelled.load(std::memory_order_acquire) && m_completion)
        m_completion(*this, outcome);
    m_ended.signal();
}

CloudFileDownload::Outcome CloudFileDownload::Transfer()
{
    Outcome out;
    juce::WebInputStream stream(m_url, false);
    stream.withConnectionTimeout(m_timeoutMs);
    // The address was checked against the service's host; a redirect would
    // lead somewhere that was not.
    stream.withNumRedirectsToFollow(0);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_cancelled.load(std::memory_order_acquire))
        {
            out.error = "cancelled";
            return out;
        }
        m_stream = &stream;
    }
    struct Detach
    {
        CloudFileDownload& self;
        ~Detach()
        {
            std::lock_guard<std::mutex> lock(self.m_mutex);
            self.m_stream = nullptr;
        }
    } detach{*this};

    if (!stream.connect(nullptr))
    {
        out.httpStatus = stream.getStatusCode();
        out.error = "no connection";
        return out;
    }
    out.httpStatus = stream.getStatusCode();
    if (out.httpStatus < 200 || out.httpStatus > 299)
    {
        out.error = "HTTP status " + juce::String(out.httpStatus);
        return out;
    }
    const auto expected = stream.getTotalLength();
    if (expected > m_maxBytes)
    {
        out.error = "file too large";
        return out;
    }

    const auto folder = m_destination.getParentDirectory();
    if (!folder.isDirectory())
    {
        out.error = "no destination folder";
        return out;
    }
    AtomicFileReplacement replacement(m_destination);
    {
        juce::FileOutputStream file(replacement.GetTemporaryFile(), 0x8000);
        if (!file.openedOk())
        {
            out.error = "cannot write " + replacement.GetTemporaryFile().getFileName();
            return out;
        }
        file.setPosition(0);
        file.truncate();
        juce::HeapBlock<char> buffer(0x8000);
        for (;;)
        {
            if (threadShouldExit() || m_cancelled.load(std::memory_order_acquire))
            {
                out.error = "cancelled";
                return out;
            }
            const int got = stream.read(buffer.get(), 0x8000);
            if (got < 0 || stream.isError())
            {
                out.error = "transfer failed";
                return out;
            }
            if (got == 0)
                break;
            out.bytes += got;
            if (out.bytes > m_maxBytes)
            {
                out.error = "file too large";
                return out;
            }
            if (!file.write(buffer.get(), static_cast<size_t>(got)))
            {
                out.error = "write failed";
                return out;
            }
            if (stream.isExhausted())
                break;
        }
        if (stream.isError() || (expected >= 0 && out.bytes != expected))
        {
            out.error = "short body: " + juce::String(out.bytes) + " of " + juce::String(expected);
            return out;
        }
        file.flush();
        if (file.getStatus().failed())
        {
            out.error = "write failed";
            return out;
        }
    }
    if (m_cancelled.load(std::memory_order_acquire))
    {
        out.error = "cancelled";
        return out;
    }
    if (replacement.Commit() != Ok)
    {
        out.error = "could not replace " + m_destination.getFileName();
        return out;
    }
    out.ok = true;
    return out;
}

// ---------------------------------------------------------------------------

int ReadServiceResult(const juce::String& response, juce::var* parsed)
{
    juce::var json;
    if (response.isEmpty() || ParseUntrustedJson(response, json) != Ok || !json.isObject())
        return 1;
    if (parsed != nullptr)
        *parsed = json;
    const auto& value = json.getProperty("Result", juce::var());
    if (!(value.isInt() || value.isInt64() || value.isDouble() || value.isBool()))
        return 1;
    return static_cast<int>(value);
}

namespace
{
CloudRequestOutcome ReadAnswer(std::unique_ptr<juce::InputStream> in, int status)
{
    CloudRequestOutcome out;
    out.httpStatus = status;
    if (in == nullptr)
        return out;
    out.connected = true;
    out.response = in->readEntireStreamAsString();
    out.result = ReadServiceResult(out.response);
    return out;
}
} // namespace

void CloudRequestRegistry::Add(juce::WebInputStream* stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streams.push_back(stream);
    if (m_cancelled.load())
        stream->cancel();
}

void CloudRequestRegistry::Remove(juce::WebInputStream* stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streams.erase(std::remove(m_streams.begin(), m_streams.end(), stream), m_streams.end());
}

void CloudRequestRegistry::CancelAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled.store(true);
    for (auto* s : m_streams)
        s->cancel();
}

CloudRequestOutcome UploadIdeaFile(const juce::URL& baseUrl, const std::string& sessionKey, const juce::Uuid& idea,
                                   const juce::File& file, juce::Time modificationTime, int revision, int timeoutMs,
                                   CloudRequestRegistry* registry)
{
    const auto withQuery = baseUrl.getChildURL("Tidemark")
                               .getChildURL("File")
                               .withParameter("sessionKey", juce::String(sessionKey))
                               .withParameter("ideaId", idea.toString())
                               .withParameter("fileName", file.getFileName())
                               .withParameter("modificationTime", juce::String(modificationTime.toMilliseconds()))
                               .withParameter("revision", juce::String(revision));
    // Rebuilt from its text, so the parameters stay in the address once the
    // file is attached.
    const auto url = juce::URL::createWithoutParsing(withQuery.toString(true))
                         .withFileToUpload("", file, "application/octet-stream");
    TD_DBG("CloudSync::uploadFileToCloud " << withQuery.toString(false).toStdString() << " "
                                           << file.getFileName().toStdString());
    CloudRequestOutcome out;
    if (registry != nullptr && registry->IsCancelled())
        return out;
    juce::WebInputStream stream(url, true);
    stream.withConnectionTimeout(timeoutMs);
    stream.withNumRedirectsToFollow(0);
    if (registry != nullptr)
        registry->Add(&stream);
    if (stream.connect(nullptr))
    {
        out.connected = true;
        out.httpStatus = stream.getStatusCode();
        out.response = stream.readEntireStreamAsString();
        out.result = ReadServiceResult(out.response);
    }
    else
    {
        TD_DBG("ERROR: Couldn't create input stream to POST file to cloud");
    }
    if (registry != nullptr)
        registry->Remove(&stream);
    return out;
}

juce::URL DeleteIdeaUrl(const juce::URL& baseUrl, const std::string& sessionKey, const juce::Uuid& idea, bool async)
{
    auto url = baseUrl.getChildURL("Tidemark");
    if (idea.isNull())
        return url.getChildURL("Ideas").withParameter("sessionKey", juce::String(sessionKey));
    return url.getChildURL("Idea")
        .withParameter("sessionKey", juce::String(sessionKey))
        .withParameter("ideaId", idea.toString())
        .withParameter("async", async ? "true" : "false");
}

CloudRequestOutcome DeleteIdeaRequest(const juce::URL& baseUrl, const std::string& sessionKey, const juce::Uuid& idea,
                                      bool async, int timeoutMs)
{
    const auto url = DeleteIdeaUrl(baseUrl, sessionKey, idea, async);
    TD_DBG("CloudSync::deleteIdeaOnCloud " << url.toString(false).toStdString());
    int status = 0;
    auto in = url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                        .withConnectionTimeoutMs(timeoutMs)
                                        .withStatusCode(&status)
                                        .withHttpRequestCmd("DELETE")
                                        .withNumRedirectsToFollow(0));
    return ReadAnswer(std::move(in), status);
}
} // namespace td
