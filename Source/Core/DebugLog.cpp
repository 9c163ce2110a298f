#include "DebugLog.h"

#include "FileHelpers.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cctype>
#include <cstring>
#include <shared_mutex>
#include <vector>

namespace td
{
namespace
{
constexpr juce::int64 kMaxInitialLogBytes = 65536;

// Guards the installed logger: writers hold it shared, a swap holds it
// exclusively, so a logger is never deleted while a line is being written.
std::shared_mutex& loggerMutex()
{
    static std::shared_mutex m;
    return m;
}

std::unique_ptr<juce::FileLogger>& fileLogger()
{
    static std::unique_ptr<juce::FileLogger> logger;
    return logger;
}

void writeLine(const juce::String& line)
{
    std::shared_lock<std::shared_mutex> lock(loggerMutex());
    if (auto& logger = fileLogger())
        logger->logMessage(line);
    else
        juce::Logger::outputDebugString(line);
}
} // namespace

namespace
{
// Most lines name no secret at all; the regular expression only runs on
// lines that mention one of the words it looks for.
bool mayHoldSecret(const std::string& text)
{
    std::string lower(text);
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"key", "password", "passwd", "token", "secret", "authorization"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

// One log line per message: line breaks and other control characters that
// came with the text (a file name from a document, a web answer) are shown
// escaped, so they cannot start lines of their own.
std::string escapeControlCharacters(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text)
    {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if ((c < 0x20 && c != '\t') || c == 0x7f)
        {
            static const char* hex = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
        else
            out += static_cast<char>(c);
    }
    return out;
}
} // namespace

namespace
{
// The forms of the current session key that are masked wherever they appear.
struct SessionKeyForms
{
    std::shared_mutex mutex;
    std::vector<std::string> forms; // empty: no key
    std::atomic<bool> any{false};   // lets lines through without the lock
};

SessionKeyForms& sessionKeyForms()
{
    static SessionKeyForms forms;
    return forms;
}

// Replaces every occurrence of the session key's forms with "***". Returns
// false (and leaves `out` alone) when the text holds none of them.
bool maskSessionKey(const std::string& text, std::string& out)
{
    auto& key = sessionKeyForms();
    if (!key.any.load(std::memory_order_acquire))
        return false;
    std::shared_lock<std::shared_mutex> lock(key.mutex);
    bool found = false;
    std::string masked;
    const std::string* source = &text;
    for (const auto& form : key.forms)
    {
        size_t at = source->find(form);
        if (at == std::string::npos)
            continue;
        std::string next;
        next.reserve(source->size());
        size_t copied = 0;
        for (; at != std::string::npos; at = source->find(form, copied))
        {
            next.append(*source, copied, at - copied);
            next += "***";
            copied = at + form.size();
        }
        next.append(*source, copied, std::string::npos);
        masked = std::move(next);
        source = &masked;
        found = true;
    }
    if (found)
        out = std::move(masked);
    return found;
}
} // namespace

void dbg_set_session_key(const std::string& key)
{
    std::vector<std::string> forms;
    if (!key.empty())
    {
        forms.push_back(key);
        // As it travels in a URL query.
        const auto escaped = juce::URL::addEscapeChars(juce::String::fromUTF8(key.data(), static_cast<int>(key.size())),
                                                       true)
                                 .toStdString();
        if (escaped != key && !escaped.empty())
            forms.push_back(escaped);
    }
    auto& stored = sessionKeyForms();
    std::unique_lock<std::shared_mutex> lock(stored.mutex);
    stored.forms = std::move(forms);
    stored.any.store(!stored.forms.empty(), std::memory_order_release);
}

std::string dbg_redact(const std::string& original)
{
    // The key itself first, over the whole line, so that cutting a long line
    // cannot leave a part of it.
    std::string withoutKey;
    const std::string& input = maskSessionKey(original, withoutKey) ? withoutKey : original;

    // Very long messages are cut: the log is for people.
    constexpr size_t kMaxLogLineBytes = 8192;
    std::string cut;
    if (input.size() > kMaxLogLineBytes)
        cut = input.substr(0, kMaxLogLineBytes) + " ... (" + std::to_string(input.size()) + " bytes)";
    const std::string& text = cut.empty() ? input : cut;
    if (!mayHoldSecret(text))
        return text;

    // A name that says secret (password, token, api key, session key,
    // authorization; "ApiSessionKey" and "X-Api-Key" end in one), an
    // optional closing quote, ':' or '=', then the value: a quoted string,
    // or a bare word after an optional "Bearer"/"Basic" scheme. The value is
    // masked; the name and the quotes stay. One pass, linear in the length.
    static const char* const names[] = {"password", "passwd", "secret", "token", "apikey", "api_key", "api-key",
                                        "sessionkey", "session_key", "session-key", "authorization"};
    std::string lower(text);
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto isSpace = [](char c) { return c == ' ' || c == '\t'; };

    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    size_t i = 0;
    while (i < text.size())
    {
        size_t nameEnd = std::string::npos;
        for (const char* name : names)
        {
            const size_t length = std::strlen(name);
            if (lower.compare(i, length, name) == 0)
            {
                nameEnd = i + length;
                break;
            }
        }
        if (nameEnd == std::string::npos)
        {
            ++i;
            continue;
        }
        size_t p = nameEnd;
        if (p < text.size() && (text[p] == '"' || text[p] == '\''))
            ++p;
        while (p < text.size() && isSpace(text[p]))
            ++p;
        if (p >= text.size() || (text[p] != ':' && text[p] != '='))
        {
            i = nameEnd;
            continue;
        }
        ++p;
        while (p < text.size() && isSpace(text[p]))
            ++p;
        for (const char* scheme : {"bearer", "basic"})
        {
            const size_t length = std::strlen(scheme);
            if (lower.compare(p, length, scheme) == 0 && p + length < text.size() && isSpace(text[p + length]))
            {
                p += length;
                while (p < text.size() && isSpace(text[p]))
                    ++p;
                break;
            }
        }
        if (p >= text.size())
            break;
        size_t valueStart = p;
        size_t valueEnd = p;
        if (text[p] == '"' || text[p] == '\'')
        {
            const char quote = text[p];
            valueStart = p + 1;
            valueEnd = valueStart;
            while (valueEnd < text.size() && text[valueEnd] != quote)
                valueEnd += (quote == '"' && text[valueEnd] == '\\' && valueEnd + 1 < text.size()) ? 2 : 1;
            valueEnd = std::min(valueEnd, text.size());
        }
        else
        {
            while (valueEnd < text.size() && std::strchr(" \t&,;}]\"'", text[valueEnd]) == nullptr)
                ++valueEnd;
            if (valueEnd == valueStart)
            {
                i = nameEnd;
                continue;
            }
        }
        out.append(text, copied, valueStart - copied);
        out += "***";
        copied = valueEnd;
        i = valueEnd;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

void dbg_message(std::stringstream& text)
{
    dbg_message(text.str());
}

void dbg_message(const std::string& text)
{
    writeLine(juce::String::fromUTF8(escapeControlCharacters(dbg_redact(text)).c_str()));
}

void dbg_set_file_logger(char const* path, char const* welcome)
{
    std::unique_lock<std::shared_mutex> lock(loggerMutex());
    fileLogger().reset();
    if (path == nullptr)
        return;

    const juce::File file(juce::String::fromUTF8(path));
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory())
    {
        folder.createDirectory();
        SetPrivateFolderPermissions(folder);
    }
    // Create the file private before the logger opens it; the logger's trim
    // replaces the file, so the mode is applied again afterwards.
    if (!file.existsAsFile())
        file.create();
    SetPrivateFilePermissions(file);
    auto logger = std::make_unique<juce::FileLogger>(
        file, juce::String::fromUTF8(welcome != nullptr ? welcome : ""), kMaxInitialLogBytes);
    SetPrivateFilePermissions(file);
    fileLogger() = std::move(logger);
}

bool dbg_has_file_logger()
{
    std::shared_lock<std::shared_mutex> lock(loggerMutex());
    return fileLogger() != nullptr;
}
} // namespace td
