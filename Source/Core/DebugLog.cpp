#include "DebugLog.h"

#include "FileHelpers.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <cctype>
#include <regex>
#include <shared_mutex>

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
// Most lines name no secret at all; the regular expressions only run on
// lines that mention one of the words they look for.
bool mayHoldSecret(const std::string& text)
{
    std::string lower(text);
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"key", "password", "passwd", "token"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}
} // namespace

std::string dbg_redact(const std::string& text)
{
    if (!mayHoldSecret(text))
        return text;
    // Query values such as sessionKey=..., session_key=..., password=...
    static const std::regex queryPattern(
        R"re(((?:session_?key|apisessionkey|password|passwd|token)=)[^&\s"']+)re", std::regex::icase);
    // JSON pairs whose key names a secret: "Password": "value".
    static const std::regex jsonPattern(
        R"re(("(?:[A-Za-z_]*password|apisessionkey|session_?key|token)"\s*:\s*")((?:[^"\\]|\\.)*)("))re",
        std::regex::icase);
    // Attribute form: Key="value".
    static const std::regex attributePattern(
        R"re(((?:password|apisessionkey|session_?key)\s*=\s*")([^"]*)("))re", std::regex::icase);

    std::string out = std::regex_replace(text, jsonPattern, "$1***$3");
    out = std::regex_replace(out, attributePattern, "$1***$3");
    out = std::regex_replace(out, queryPattern, "$1***");
    return out;
}

void dbg_message(std::stringstream& text)
{
    writeLine(juce::String::fromUTF8(dbg_redact(text.str()).c_str()));
}

void dbg_message(const std::string& text)
{
    writeLine(juce::String::fromUTF8(dbg_redact(text).c_str()));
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
