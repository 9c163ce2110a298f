/*
 * Pure helpers behind the idea browser that hold no component state. Sort ids map to a library
 * order, a menu label and a grouping category. Colours convert between a record's packed int and
 * juce::Colour, and are ordered by a key led by hue. A record's uuid text is parsed into the
 * idea's folder, document and audio paths, and small formatters build the statistics lines. The
 * only shared state is in function-local statics (the case-folding locale, the colour list, the
 * month names), each built once on first call.
 */
#include "UI/Browser/BrowserModel.h"

#include <cmath>
#include <cstdio>
#include <cwctype>
#include <locale>
#include <memory>

namespace td::browser
{
namespace
{
// Upper and lower case of any letter, whatever the process's C locale is
// (JUCE's case functions follow it, and the "C" locale only knows ASCII).
juce::juce_wchar FoldCase(juce::juce_wchar c, bool upper)
{
    // Built once on first call: the first of these locale names the C++ library accepts, or null
    // when none does, since the std::locale constructor throws for an unknown name.
    static const std::unique_ptr<const std::locale> utf8 = [] () -> std::unique_ptr<const std::locale> {
        for (const char* name : { "C.UTF-8", "C.utf8", "en_US.UTF-8" })
        {
            try
            {
                return std::make_unique<const std::locale>(name);
            }
            catch (const std::exception&)
            {
            }
        }
        return nullptr;
    }();
    // Values past 0x10FFFF are not characters, so they skip the locale and go to JUCE's own
    // functions; so does every character when no UTF-8 locale was found.
    if (utf8 != nullptr && c <= 0x10FFFF)
    {
        const auto& facet = std::use_facet<std::ctype<wchar_t>>(*utf8);
        return (juce::juce_wchar) (upper ? facet.toupper((wchar_t) c) : facet.tolower((wchar_t) c));
    }
    return upper ? juce::CharacterFunctions::toUpperCase(c) : juce::CharacterFunctions::toLowerCase(c);
}
} // namespace

TDDatabase::IIdeaDatabase::SortBy GetSortBy(int sortId)
{
    using SortBy = TDDatabase::IIdeaDatabase::SortBy;
    switch (sortId)
    {
        case kModifiedOldest: return SortBy::ModifiedAscending;
        case kModifiedNewest: return SortBy::ModifiedDescending;
        case kCreatedOldest: return SortBy::CreatedAscending;
        case kCreatedNewest: return SortBy::CreatedDescending;
        case kNameAZ: return SortBy::NameAscending;
        case kNameZA: return SortBy::NameDescending;
        // Any unknown id, the colour sort (7) included, queries newest change first.
        default: return SortBy::ModifiedDescending;
    }
}

juce::String GetSortMenuText(int sortId)
{
    switch (sortId)
    {
        case kModifiedOldest: return "Sort by Modification Date - Oldest First";
        case kModifiedNewest: return "Sort by Modification Date - Newest First";
        case kCreatedOldest: return "Sort by Creation Date - Oldest First";
        case kCreatedNewest: return "Sort by Creation Date - Newest First";
        case kNameAZ: return "Sort by Name - A-Z";
        case kNameZA: return "Sort by Name - Z-A";
        case kColour: return "Sort by Color";
        default: return {};
    }
}

int GetCategory(const TDDatabase::IdeaProperties& record, int sortId)
{
    switch (sortId)
    {
        case kModifiedOldest:
        // juce::Time::getMonth gives 0-11 in local time, the same indexes GetCategoryName uses for
        // its month labels.
        case kModifiedNewest: return juce::Time(record.mod_time).getMonth();
        case kCreatedOldest:
        case kCreatedNewest: return juce::Time(record.creation_time).getMonth();
        case kNameAZ:
        case kNameZA:
        {
            // The first character (a whole code point, not its first byte),
            // lower-cased, so "é" and "à" are two categories and "a" and "A" one.
            const auto name = juce::String::fromUTF8(record.name.c_str());
            // 0 is never a character here, so GetCategoryName gives an empty label for an empty
            // name.
            if (name.isEmpty())
                return 0;
            return (int) FoldCase(name[0], false);
        }
        case kColour: return 0;
        default: return -1;
    }
}

std::string GetCategoryName(int category, int sortId)
{
    static const char* const months[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    switch (sortId)
    {
        case kModifiedOldest:
        case kModifiedNewest:
        case kCreatedOldest:
        // A category outside 0-11, such as the -1 of an unknown sort, gets an empty label.
        case kCreatedNewest: return category >= 0 && category < 12 ? months[category] : std::string();
        case kNameAZ:
        case kNameZA:
        {
            // Empty names (0), negative values and values past the Unicode range get no label;
            // category 233 ("é") folds up to "É".
            if (category <= 0 || category > 0x10FFFF)
                return {};
            const auto c = FoldCase((juce::juce_wchar) category, true);
            return juce::String::charToString(c).toStdString();
        }
        default: return {};
    }
}

juce::Colour ColourFromRecord(int32_t colour)
{
    // Only the low 24 bits are read, the top byte is ignored and the colour comes back opaque:
    // 13393712 (0xCC5F30) gives red 48, green 95, blue 204.
    const auto bits = (uint32_t) colour;
    return juce::Colour((juce::uint8) (bits & 0xff), (juce::uint8) ((bits >> 8) & 0xff), (juce::uint8) ((bits >> 16) & 0xff));
}

int32_t RecordFromColour(juce::Colour colour)
{
    // The inverse of ColourFromRecord with alpha dropped, so Colour(48, 95, 204) at any opacity
    // packs to 13393712.
    return (int32_t) ((uint32_t) colour.getRed() | ((uint32_t) colour.getGreen() << 8) | ((uint32_t) colour.getBlue() << 16));
}

float ColourSortKey(int32_t colour)
{
    const auto c = ColourFromRecord(colour);
    const float r = c.getRed() / 255.0f, g = c.getGreen() / 255.0f, b = c.getBlue() / 255.0f;
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    const float value = mx;
    const float saturation = mx > 0.0f ? 1.0f - mn / mx : 0.0f;
    // Hue (0-360) outweighs the rest, which adds at most 7: pure red is 0 + 2 + 5 = 7, the blue
    // (48, 95, 204) is about 221.9 + 1.53 + 4.0 = 227.5, and a grey has hue and saturation 0, so
    // (200, 200, 200) gives 3.92.
    float hue = 0.0f;
    if (mx != mn)
    {
        if (mx == r)
        {
            hue = 60.0f * (g - b) / (mx - mn);
            // The red branch goes negative when blue exceeds green; adding 360 keeps the hue in
            // 0-360.
            if (hue < 0.0f)
                hue += 360.0f;
        }
        else if (mx == g)
            hue = 60.0f * (b - r) / (mx - mn) + 120.0f;
        else
            hue = 60.0f * (r - g) / (mx - mn) + 240.0f;
    }
    return hue + 2.0f * saturation + 5.0f * value;
}

bool ColorSort(const TDDatabase::IdeaProperties& a, const TDDatabase::IdeaProperties& b)
{
    // Larger key first, so high hues lead and greys (hue 0) trail; equal keys compare false both
    // ways, as a strict ordering needs.
    return ColourSortKey(a.color) > ColourSortKey(b.color);
}

const std::vector<juce::Colour>& GetIdeaColours()
{
    static const std::vector<juce::Colour> colours {
        juce::Colour(200, 200, 200), juce::Colour(17, 160, 221), juce::Colour(48, 95, 204),
        juce::Colour(142, 45, 148),  juce::Colour(224, 33, 126), juce::Colour(241, 85, 63),
        juce::Colour(242, 148, 58),  juce::Colour(200, 204, 68), juce::Colour(74, 175, 83)
    };
    return colours;
}

juce::Uuid ParseIdeaUuid(const std::string& text)
{
    // Hyphens are dropped wherever they are and case is folded before the length check, so any
    // hyphen placement around the 32 digits is accepted.
    auto hex = juce::String::fromUTF8(text.c_str()).removeCharacters("-").toLowerCase();
    if (hex.length() != 32 || !hex.containsOnly("0123456789abcdef"))
        return juce::Uuid::null();
    return juce::Uuid(hex);
}

IdeaFiles GetIdeaFiles(const juce::Uuid& uuid, const juce::File& ideasFolder)
{
    IdeaFiles files;
    // A null uuid or a default-constructed folder leaves every path empty and valid false.
    if (uuid.isNull() || ideasFolder == juce::File())
        return files;
    const auto text = uuid.toString(); // hexadecimal digits only: a safe name
    files.uuid = uuid;
    // Gives <ideas>/<32 hex digits>/<same digits>.td, with the Audio folder beside the document.
    files.folder = ideasFolder.getChildFile(text);
    files.document = files.folder.getChildFile(text + ".td");
    files.audioFolder = files.folder.getChildFile("Audio");
    files.valid = true;
    return files;
}

IdeaFiles GetIdeaFiles(const TDDatabase::IdeaProperties& record, const juce::File& ideasFolder)
{
    // juce::String's != is case-sensitive, so a stored name that differs only in case also makes
    // the files invalid.
    auto files = GetIdeaFiles(ParseIdeaUuid(record.uuid), ideasFolder);
    // The stored name is only compared: a record whose file name is not its
    // uuid's document name points nowhere we would open or write.
    if (files.valid && juce::String::fromUTF8(record.filename.c_str()) != files.document.getFileName())
        files.valid = false;
    return files;
}

int GetSyncStatus(const TDDatabase::IdeaProperties& record, const juce::File& cacheFolder)
{
    if (!record.isLocal)
        return 1;
    const auto uuid = ParseIdeaUuid(record.uuid);
    // An unparseable uuid or a default folder falls through to 2, the same as a missing cloud
    // copy.
    if (!uuid.isNull() && cacheFolder != juce::File()
        && cacheFolder.getChildFile(uuid.toString() + "_cloud.json").existsAsFile())
        return 0;
    return 2;
}

bool IsPlausibleEmail(const juce::String& text)
{
    if (!text.containsChar('@') || !text.containsChar('.'))
        return false;
    if (text.startsWithChar('@') || text.endsWithChar('.'))
        return false;
    return text.indexOfChar('@') + 1 < text.lastIndexOfChar('.');
}

juce::String FormatCreated(juce::int64 ms)
{
    // juce::Time::formatted takes strftime codes in local time: full month name, day, year and a
    // 12-hour clock with AM or PM.
    return juce::Time(ms).formatted("Created: %B %d %Y %I:%M %p");
}

juce::String FormatModified(juce::int64 ms)
{
    return juce::Time(ms).formatted("Modified: %B %d %Y %I:%M %p");
}

juce::String FormatDuration(double seconds)
{
    // Always two decimals, so 3.14159 gives "Duration: 3.14 seconds".
    return "Duration: " + juce::String(seconds, 2) + " seconds";
}

juce::String FormatTempo(double bpm)
{
    char buffer[64];
    // %.6g keeps up to six significant digits and drops trailing zeros, so 120.0 prints "120" and
    // 92.5 prints "92.5".
    std::snprintf(buffer, sizeof(buffer), "%.6g", bpm);
    return "Tempo: " + juce::String(buffer) + " BPM";
}

juce::String FormatActivity(int timesSaved)
{
    return "Activity: Saved " + juce::String(timesSaved) + " times";
}
} // namespace td::browser
