#pragma once

#include "Core/Result.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <iostream>
#include <string>

namespace td
{
// ---------------------------------------------------------------------------
// The machine-wide preferences store: one XML property list of string values
// per preferences domain (application identifier), "<domain>.plist" in one
// system folder. Preferences there apply to every user of the machine, so
// writing normally needs administrator rights.

constexpr const char* kPreferencesFolderVariable = "TIDEMARK_PREFERENCES_DIR";
constexpr const char* kDefaultPreferencesFolder = "/etc/tidemark/preferences";
constexpr const char* kPreferencesFileExtension = ".plist";

// Longest domain whose file name, and the name of the temporary file written
// beside it (".<name>.tmp-" and 16 hexadecimal digits), fit in 255 bytes.
constexpr std::size_t kMaxPreferencesDomainLength = 255 - 22 - 6;

// Property list files larger than this are not read.
constexpr juce::int64 kMaxPreferencesFileBytes = 1 << 20;

// The folder of the store: $TIDEMARK_PREFERENCES_DIR when set and not empty
// (relative paths are taken from the working folder), else the default.
juce::File GetPreferencesFolder();

// A domain becomes a file name, so only application identifiers pass:
// letters, digits, '.', '-' and '_', not starting with '.', not empty and at
// most kMaxPreferencesDomainLength characters.
bool IsValidPreferencesDomain(const std::string& domain);

// Keys are stored as text in the file: printable ASCII only (may be empty).
bool IsValidPreferenceKey(const std::string& key);

// What the store holds for one key.
struct PreferenceValue
{
    bool exists = false;   // the key is in the domain
    bool isString = false; // ... and its value is a string
    std::string text;      // the string, as UTF-8
};

// Reads one key of a domain from the domain's file in `folder`. A domain
// without a file has no keys (Ok). Fails when the domain is not valid or the
// file cannot be read or is not a property list.
Result ReadPreferenceValue(const juce::File& folder,
                           const std::string& domain,
                           const std::string& key,
                           PreferenceValue& value);

// Sets one key of a domain to a string and writes the domain's file
// atomically, keeping every other key and value of the file; creates the
// folder when needed. Ok only when the file was written and reads back with
// the new value. A file that exists but cannot be read as a property list
// is left untouched (WriteFailed) rather than replaced.
Result WritePreferenceValue(const juce::File& folder,
                            const std::string& domain,
                            const std::string& key,
                            const std::string& value);

// ---------------------------------------------------------------------------
// The two preference operations of the tools, on the store's folder, with
// their console messages.

// The string value of the key, or an empty string when there is none, it is
// not a string, or the domain could not be read ("failed to synchronize for
// reading" is printed then).
std::string ReadPreferenceString(const std::string& domain, const std::string& key, std::ostream& console = std::cout);

// Writes the value, reads it back and prints "ok" when it reads back equal
// (ignoring case) or the "apparently failed to write" line otherwise.
// Returns whether the file was written.
bool WritePreferenceString(const std::string& domain,
                           const std::string& key,
                           const std::string& value,
                           std::ostream& console = std::cout);
} // namespace td
