/*
 * Reads the locale from the environment and maps its language code to a stored language
 * identifier.
 */
#include "LocaleLanguage.h"

#include <cctype>
#include <cstdlib>

namespace td
{
std::string GetCurrentLanguageCode()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* locale = std::getenv(variable);
        if (locale == nullptr || locale[0] == '\0')
            continue;
        std::string code(locale);
        // Cuts at whichever of '_' or '.' comes first; a value with neither, such as "C", is kept
        // whole and becomes "c".
        code = code.substr(0, code.find_first_of("_."));
        for (auto& c : code)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return code;
    }
    return {};
}

std::string LanguageIdForCode(const std::string& code)
{
    static const struct
    {
        const char* letters;
        const char* id;
    } kLanguages[] = {{"de", "1"}, {"fr", "2"}, {"zh", "4"}, {"es", "5"}, {"it", "6"}, {"ja", "7"}};
    for (const auto& language : kLanguages)
    {
        // A substring match, so the first table entry found anywhere in the code wins.
        if (code.find(language.letters) != std::string::npos)
            return language.id;
    }
    return "3";
}
} // namespace td
