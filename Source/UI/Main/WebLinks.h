#pragma once

// The one way the interface opens a web page. Only well-formed https://
// addresses are accepted, and the browser is started as "xdg-open <url>"
// with the address as one argument, never through a shell, so an address
// that came from a web service cannot run a command.

#include <juce_core/juce_core.h>

#include <functional>

namespace td
{
// Starts a program with its arguments (argv[0] is the program); true when
// it was started.
using ProgramLauncher = std::function<bool(const juce::StringArray& arguments)>;

// True for an https:// address with a host and no whitespace or control
// characters.
bool IsOpenableWebAddress(const juce::String& url);

// Opens an https:// address in the user's browser; false (and nothing is
// started) when the address is refused or the browser could not be started.
bool OpenWebPage(const juce::String& url);

// Replaces the program launcher (tests); an empty function restores the
// real one. Returns the previous launcher.
ProgramLauncher SetProgramLauncherForTesting(ProgramLauncher launcher);
} // namespace td
