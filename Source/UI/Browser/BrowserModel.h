#pragma once

// The rules behind the IdeaSpace browser that need no component: sort ids
// and categories, the colour order, the badge of a record, where an idea's
// files are, and the small text rules of the panels.

#include "Database/IIdeaDatabase.h"
#include "Database/IdeaProperties.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <string>

namespace td::browser
{
// The "IdeaSpaceSort" ids.
enum SortId : int
{
    kModifiedOldest = 1,
    kModifiedNewest = 2,
    kCreatedOldest = 3,
    kCreatedNewest = 4,
    kNameAZ = 5,
    kNameZA = 6,
    kColour = 7
};

// The library order queried for a sort id (an unknown id: newest change first).
TDDatabase::IIdeaDatabase::SortBy GetSortBy(int sortId);

// The menu text of a sort id; empty for an unknown id.
juce::String GetSortMenuText(int sortId);

// The category of a record under a sort id: the month (0-11, local time) of
// its modification or creation time, the lower-cased first character of
// its name (0 for an empty name), 0 for the colour sort, -1 otherwise.
int GetCategory(const TDDatabase::IdeaProperties& record, int sortId);

// The label of a category: "Jan".."Dec" for the date sorts, the character
// upper-cased for the name sorts, empty otherwise.
std::string GetCategoryName(int category, int sortId);

// The colour of a record's 24-bit colour (red in bits 0-7).
juce::Colour ColourFromRecord(int32_t colour);
int32_t RecordFromColour(juce::Colour colour);

// The colour order key (hue + 2 x saturation + 5 x value) and the order
// that puts larger keys first.
float ColourSortKey(int32_t colour);
bool ColorSort(const TDDatabase::IdeaProperties& a, const TDDatabase::IdeaProperties& b);

// The nine colours an idea can take, in menu order.
const std::vector<juce::Colour>& GetIdeaColours();

// Where an idea's files are. Every path is made from the uuid parsed as a
// uuid (<ideas>/<uuid>/<uuid>.td); a stored file name is never used as a
// path, only compared with the one the uuid gives.
struct IdeaFiles
{
    bool valid = false;        // the uuid text is a uuid and the stored name matches
    juce::Uuid uuid;
    juce::File folder;         // <ideas>/<uuid>
    juce::File document;       // <ideas>/<uuid>/<uuid>.td
    juce::File audioFolder;    // <ideas>/<uuid>/Audio
};

// The canonical uuid of a record's uuid text; the null uuid when the text is
// not exactly a uuid's text form (32 lower-case hexadecimal digits, or the
// same with upper-case digits or hyphens).
juce::Uuid ParseIdeaUuid(const std::string& text);

// The files of a record, in the given ideas folder. `valid` is false when the
// uuid does not parse, or when the stored file name is not "<uuid>.td".
IdeaFiles GetIdeaFiles(const TDDatabase::IdeaProperties& record, const juce::File& ideasFolder);
IdeaFiles GetIdeaFiles(const juce::Uuid& uuid, const juce::File& ideasFolder);

// The badge of a record: 1 (only in the cloud) when it is not local, else 0
// when the cloud copy "<uuid>_cloud.json" is in the cache folder, else 2.
int GetSyncStatus(const TDDatabase::IdeaProperties& record, const juce::File& cacheFolder);

// The e-mail rule of the account form.
bool IsPlausibleEmail(const juce::String& text);

// The lines of the statistics box.
juce::String FormatCreated(juce::int64 ms);
juce::String FormatModified(juce::int64 ms);
juce::String FormatDuration(double seconds);
juce::String FormatTempo(double bpm);
juce::String FormatActivity(int timesSaved);
} // namespace td::browser
