#include "UI/Main/WebLinks.h"

#include <mutex>

namespace td
{
namespace
{
bool LaunchDetached(const juce::StringArray& arguments)
{
    // ChildProcess execs the program directly with this argument vector.
    // The child is not waited for: xdg-open hands the page to the browser
    // and ends.
    juce::ChildProcess process;
    return process.start(arguments, 0);
}

std::mutex g_launcherMutex;
ProgramLauncher g_launcher;
} // namespace

bool IsOpenableWebAddress(const juce::String& url)
{
    if (!url.startsWithIgnoreCase("https://") || url.length() > 2048)
        return false;
    // The host comes straight after the scheme.
    const auto host = url.substring(8).upToFirstOccurrenceOf("/", false, false);
    if (host.isEmpty() || host.containsAnyOf("@\\"))
        return false;
    for (auto p = url.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= 0x20 || c == 0x7f || juce::CharacterFunctions::isWhitespace(c))
            return false;
    }
    const juce::URL parsed(url);
    return parsed.isWellFormed() && parsed.getScheme() == "https" && parsed.getDomain().isNotEmpty();
}

bool OpenWebPage(const juce::String& url)
{
    if (!IsOpenableWebAddress(url))
        return false;
    ProgramLauncher launcher;
    {
        std::lock_guard<std::mutex> lock(g_launcherMutex);
        launcher = g_launcher;
    }
    const juce::StringArray arguments { "xdg-open", url };
    return launcher ? launcher(arguments) : LaunchDetached(arguments);
}

ProgramLauncher SetProgramLauncherForTesting(ProgramLauncher launcher)
{
    std::lock_guard<std::mutex> lock(g_launcherMutex);
    std::swap(launcher, g_launcher);
    return launcher;
}
} // namespace td
