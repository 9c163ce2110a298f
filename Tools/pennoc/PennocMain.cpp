// pennoc: makes sure a preference holds a language identifier ("1" to "7")
// for all users of the machine, chosen from the language of the current
// locale. An existing value of one or two characters is kept unless FORCE
// is given.

#include "Common/CommandLineOptions.h"
#include "Common/LocaleLanguage.h"
#include "Common/PreferenceStore.h"

#include <iostream>

int main(int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cout << "pennoc usage: pennoc --APPID <Java name id, like com.company.app> --KEY <name of property> "
                     "--FORCE <create new value even if one exists>\n";
        return 0;
    }

    td::ToolArguments arguments;
    if (td::ParseToolArguments("pennoc", argc, argv, arguments, std::cerr) != td::Ok)
        return td::kBadOptionsExitStatus;

    const auto existing = td::ReadPreferenceString(arguments.domain, arguments.key);
    if (!existing.empty() && existing.size() <= 2 && !arguments.force)
    {
        std::cout << "aok\n";
        return 0;
    }

    const auto languageId = td::LanguageIdForCode(td::GetCurrentLanguageCode());
    td::WritePreferenceString(arguments.domain, arguments.key, languageId);
    return 0;
}
