#pragma once

#include <string>

namespace td
{
// The language code of the current locale, lower-cased: the first non-empty
// one of LC_ALL, LC_MESSAGES and LANG, up to its first '_' or '.'
// ("de_DE.UTF-8" gives "de"). Empty when none of them is set.
std::string GetCurrentLanguageCode();

// The language identifier stored for a (lower-case) language code: the first
// of "de" -> "1", "fr" -> "2", "zh" -> "4", "es" -> "5", "it" -> "6",
// "ja" -> "7" that occurs anywhere in the code, otherwise "3".
std::string LanguageIdForCode(const std::string& code);
} // namespace td
