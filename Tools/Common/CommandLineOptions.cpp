/*
 * Turns a tool's command line into checked arguments by way of a global table of three named
 * options. ParseToolArguments empties the table, lets ParseOptions fill it by pairing each
 * option-like argument with the one after it, then copies the values out and checks the domain and
 * key. Because the table is shared global state, ResetOptions has to run before every parse, or
 * values from an earlier parse would survive.
 */
#include "CommandLineOptions.h"

#include "PreferenceStore.h"

#include <cstring>
#include <ostream>
#include <strings.h>

namespace td
{
// The values are zero-initialised, so every option reads as empty until a parse sets it.
CommandLineOption g_options[kOptionCount] = {{"APPID", {}}, {"KEY", {}}, {"FORCE", {}}};

void ResetOptions()
{
    for (auto& option : g_options)
        std::memset(option.value, 0, sizeof(option.value));
}

namespace
{
// The option name inside an argument, or nullptr for an argument that does
// not name an option.
const char* OptionNameOf(const char* argument)
{
    if (argument[0] == '-' && argument[1] == '-')
        return argument + 2;
    if (argument[0] == '-' || argument[0] == '/')
        return argument + 1;
    return nullptr;
}

CommandLineOption* FindOption(const char* name)
{
    // Only the first characters of a name count; a longer name is kept
    // long so that it can never equal a (shorter) option name.
    const std::string significant(name, strnlen(name, kOptionNameSignificantLength + 1));
    // strnlen reads at most 17 characters, so a name of 17 or more characters gives a size of 17
    // and is refused, while "appid" (5) goes on to the case-insensitive compare.
    if (significant.size() > kOptionNameSignificantLength)
        return nullptr;
    for (auto& option : g_options)
    {
        if (::strcasecmp(significant.c_str(), option.name) == 0)
            return &option;
    }
    return nullptr;
}
} // namespace

Result ParseOptions(int argc, const char* const argv[])
{
    for (int i = 1; i < argc; ++i)
    {
        const char* name = OptionNameOf(argv[i]);
        if (name == nullptr)
            continue;
        // An option name given as the last argument has no value after it, so the whole parse
        // fails.
        if (i + 1 >= argc)
            return InvalidArgument;
        // The next argument is taken as the value even when it looks like an option, so "--KEY -x"
        // stores "-x".
        const char* value = argv[++i];
        auto* option = FindOption(name);
        if (option == nullptr)
            return InvalidArgument;
        const auto length = std::strlen(value);
        // A value of exactly 263 characters still fits, with its terminating zero at index 263.
        if (length > kOptionValueMaxLength)
            return OutOfRange;
        std::memcpy(option->value, value, length);
        option->value[length] = '\0';
    }
    return Ok;
}

Result ParseToolArguments(const char* toolName,
                          int argc,
                          const char* const argv[],
                          ToolArguments& arguments,
                          std::ostream& diagnostics)
{
    ResetOptions();
    const auto parsed = ParseOptions(argc, argv);
    // Only a too-long value gets a message here; an unknown or value-less option fails without
    // one.
    if (parsed == OutOfRange)
        diagnostics << toolName << ": an option value is longer than " << kOptionValueMaxLength << " characters\n";
    if (parsed != Ok)
        return parsed;

    arguments.domain = g_options[kAppIdOption].value;
    arguments.key = g_options[kKeyOption].value;
    // Any non-empty value counts, so "--force 0" also turns forcing on.
    arguments.force = g_options[kForceOption].value[0] != '\0';

    if (!IsValidPreferencesDomain(arguments.domain))
    {
        diagnostics << toolName << ": APPID must be an application identifier (letters, digits, '.', '-', '_')\n";
        return InvalidArgument;
    }
    if (!IsValidPreferenceKey(arguments.key))
    {
        diagnostics << toolName << ": KEY must be printable ASCII text\n";
        return InvalidArgument;
    }
    return Ok;
}
} // namespace td
