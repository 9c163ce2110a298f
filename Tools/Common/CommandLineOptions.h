#pragma once

#include "Core/Result.h"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace td
{
// An option's value holds at most 263 characters and the terminating zero.
constexpr std::size_t kOptionValueSize = 264;
constexpr std::size_t kOptionValueMaxLength = kOptionValueSize - 1;

// One command-line option: its name and the text that followed it (empty
// until given).
struct CommandLineOption
{
    const char* name;
    char value[kOptionValueSize];
};

// Only this many characters of an option's name are compared.
constexpr std::size_t kOptionNameSignificantLength = 16;

enum OptionIndex : std::size_t
{
    kAppIdOption = 0, // the preferences domain, e.g. "com.company.app"
    kKeyOption = 1,   // the name of the preference
    kForceOption = 2, // any non-empty text forces a new value
    kOptionCount = 3
};

// The options both tools understand, in the order names are matched.
extern CommandLineOption g_options[kOptionCount];

// Empties every option's value.
void ResetOptions();

// Fills g_options from the arguments. Every argument that starts with "--",
// "-" or "/" names an option and takes the next argument as its value; other
// arguments are skipped. Names are matched ignoring case.
// Returns Ok; InvalidArgument for an unknown name or a name without a value
// after it; OutOfRange for a value longer than kOptionValueMaxLength.
Result ParseOptions(int argc, const char* const argv[]);

// What a tool needs from its command line once the options are accepted.
struct ToolArguments
{
    std::string domain;
    std::string key;
    bool force = false;
};

// Parses the options and checks that the domain is an application
// identifier and the key plain printable ASCII, since both end up in a file
// name and a file. Reasons for refusing go to `diagnostics` (stderr); the
// tool then ends with status 255 and writes nothing.
Result ParseToolArguments(const char* toolName,
                          int argc,
                          const char* const argv[],
                          ToolArguments& arguments,
                          std::ostream& diagnostics);

// Exit status after an unrecognised, incomplete or refused option.
constexpr int kBadOptionsExitStatus = 255;
} // namespace td
