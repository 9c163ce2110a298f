// gaddry: makes sure a preference holds a UUID for all users of the machine.
// An existing value of exactly 36 characters is kept unless FORCE is given;
// otherwise a new UUID is generated and stored.

#include "Common/CommandLineOptions.h"
#include "Common/PreferenceStore.h"

#include <iostream>
#include <uuid/uuid.h>

namespace
{
// Length of a UUID in its text form, e.g. "1b4e28ba-2fa1-11d2-883f-0016d3cca427".
constexpr std::size_t kUuidTextLength = 36;

std::string GenerateUuidText()
{
    uuid_t uuid;
    uuid_generate(uuid);
    char text[kUuidTextLength + 1] = {};
    uuid_unparse(uuid, text);
    return text;
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cout << "wrong arguments, exiting\n";
        return 0;
    }

    td::ToolArguments arguments;
    if (td::ParseToolArguments("gaddry", argc, argv, arguments, std::cerr) != td::Ok)
        return td::kBadOptionsExitStatus;

    const auto existing = td::ReadPreferenceString(arguments.domain, arguments.key);
    if (existing.size() == kUuidTextLength && !arguments.force)
    {
        std::cout << "aok\n";
        return 0;
    }

    td::WritePreferenceString(arguments.domain, arguments.key, GenerateUuidText());
    return 0;
}
