// The browser's rules that need no component: sort ids, categories, the
// colour order, where an idea's files are, badges and the panels' texts.

#include "UI/Browser/BrowserModel.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using namespace td::browser;
using SortBy = td::TDDatabase::IIdeaDatabase::SortBy;

td::TDDatabase::IdeaProperties Named(const char* utf8)
{
    td::TDDatabase::IdeaProperties record;
    record.name = utf8;
    return record;
}

// Ids 1 to 6 each pick one library order. Id 7 is the colour sort ("Sort by Color"), and it asks
// the library for ModifiedDescending, as do the unknown ids 0 and 42. So any id outside 1-6 falls
// back to newest-modified-first. Only the known ids have menu text; id 9 gets an empty string.
TEST(BrowserModel, SortIdsQueryTheLibraryOrders)
{
    const std::pair<int, SortBy> table[] = {
        { 1, SortBy::ModifiedAscending }, { 2, SortBy::ModifiedDescending }, { 3, SortBy::CreatedAscending },
        { 4, SortBy::CreatedDescending }, { 5, SortBy::NameAscending },       { 6, SortBy::NameDescending },
        { 7, SortBy::ModifiedDescending }, { 0, SortBy::ModifiedDescending }, { 42, SortBy::ModifiedDescending },
    };
    for (const auto& [id, expected] : table)
        EXPECT_EQ(GetSortBy(id), expected) << id;
    EXPECT_EQ(GetSortMenuText(5), "Sort by Name - A-Z");
    EXPECT_EQ(GetSortMenuText(7), "Sort by Color");
    EXPECT_TRUE(GetSortMenuText(9).isEmpty());
}

TEST(BrowserModel, NameCategoriesUseTheFirstCharacterNotItsFirstByte)
{
    struct Case
    {
        const char* name;
        const char* label;
    };
    // Each label is the upper-case form of the name's first whole UTF-8 character. For "été" the
    // two bytes C3 A9 form one character, so the label is the two-byte "É", not a single byte. An
    // empty name gets an empty label.
    const Case cases[] = {
        { "apple", "A" },
        { "Avocado", "A" },
        { "7 nation", "7" },
        { "\xc3\xa9t\xc3\xa9", "\xc3\x89" },    // été -> É
        { "\xc3\xa0 la", "\xc3\x80" },           // à -> À
        { "\xc3\x89" "cole", "\xc3\x89" },          // École -> É
        { "\xce\xbb" "ambda", "\xce\x9b" },      // λ -> Λ
        { "", "" },
    };
    // Both name orders must give the same category and label for every case.
    for (int sort : { kNameAZ, kNameZA })
        for (const auto& c : cases)
        {
            const int category = GetCategory(Named(c.name), sort);
            EXPECT_EQ(GetCategoryName(category, sort), c.label) << c.name;
            // A label that cut a multi-byte character in half would fail this UTF-8 check; 100 is
            // the byte limit the check reads.
            EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(GetCategoryName(category, sort).c_str(), 100));
        }
    // "a" and "A" share a category; "é", "è" and "à" have three.
    EXPECT_EQ(GetCategory(Named("abc"), kNameAZ), GetCategory(Named("ABC"), kNameAZ));
    // Accented letters are not folded to their base letter, so é, è and à each keep their own
    // category.
    EXPECT_NE(GetCategory(Named("\xc3\xa9"), kNameAZ), GetCategory(Named("\xc3\xa0"), kNameAZ));
    EXPECT_NE(GetCategory(Named("\xc3\xa9"), kNameAZ), GetCategory(Named("\xc3\xa8"), kNameAZ));
    EXPECT_EQ(GetCategory(Named(""), kNameAZ), 0);
}

TEST(BrowserModel, DateCategoriesAreMonthsOfLocalTime)
{
    td::TDDatabase::IdeaProperties record;
    // juce::Time months count from zero, so 0 is January here and 6 is July on the next line.
    record.mod_time = juce::Time(2023, 0, 15, 12, 0).toMilliseconds();       // January 2023
    record.creation_time = juce::Time(2021, 6, 3, 9, 30).toMilliseconds();   // July 2021
    EXPECT_EQ(GetCategoryName(GetCategory(record, kModifiedOldest), kModifiedOldest), "Jan");
    EXPECT_EQ(GetCategoryName(GetCategory(record, kModifiedNewest), kModifiedNewest), "Jan");
    EXPECT_EQ(GetCategoryName(GetCategory(record, kCreatedOldest), kCreatedOldest), "Jul");
    EXPECT_EQ(GetCategoryName(GetCategory(record, kCreatedNewest), kCreatedNewest), "Jul");
    // January of another year is the same category.
    td::TDDatabase::IdeaProperties other = record;
    other.mod_time = juce::Time(2024, 0, 2, 8, 0).toMilliseconds();
    // Only the month counts, not the year: January 2023 and January 2024 fall in the same
    // category.
    EXPECT_EQ(GetCategory(record, kModifiedOldest), GetCategory(other, kModifiedOldest));
    // The colour sort puts every record in category 0. An unknown sort id (99) gives -1.
    EXPECT_EQ(GetCategory(record, kColour), 0);
    EXPECT_EQ(GetCategory(record, 99), -1);
    // Month categories run 0-11, so 12 has no name. The colour sort's category 0 has no name
    // either.
    EXPECT_EQ(GetCategoryName(12, kModifiedOldest), "");
    EXPECT_EQ(GetCategoryName(0, kColour), "");
}

TEST(BrowserModel, ColourSortOrdersTheNineIdeaColours)
{
    std::vector<td::TDDatabase::IdeaProperties> records;
    for (const auto& colour : GetIdeaColours())
    {
        td::TDDatabase::IdeaProperties r;
        r.color = RecordFromColour(colour);
        records.push_back(r);
    }
    // One record is built per idea colour and then ordered by ColorSort, so the nine expected
    // colours below are the exact sorted order.
    std::sort(records.begin(), records.end(), ColorSort);
    const juce::Colour expected[] = { { 224, 33, 126 }, { 142, 45, 148 }, { 48, 95, 204 },  { 17, 160, 221 }, { 74, 175, 83 },
                                      { 200, 204, 68 }, { 242, 148, 58 }, { 241, 85, 63 }, { 200, 200, 200 } };
    ASSERT_EQ(records.size(), 9u);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(ColourFromRecord(records[i].color), expected[i]) << i;
    // The key for neutral grey (200,200,200) is 5 × 200/255 ≈ 3.9216.
    EXPECT_NEAR(ColourSortKey(RecordFromColour({ 200, 200, 200 })), 5.0f * 200.0f / 255.0f, 1e-4f);
    // Red in bits 0-7, green 8-15, blue 16-23.
    EXPECT_EQ(RecordFromColour({ 1, 2, 3 }), 0x030201);
    EXPECT_EQ(ColourFromRecord(0x030201), juce::Colour(1, 2, 3));
}

// The stored filename is only checked, never used. All paths are built from the parsed uuid:
// ideas/<uuid>, then <uuid>.td inside that folder, then an Audio subfolder. A dashed upper-case
// uuid maps to the same folder. Any filename other than "<uuid>.td" makes the record invalid, as
// does a uuid that doesn't parse.
TEST(BrowserModel, IdeaFilesComeFromTheUuidNeverFromTheStoredName)
{
    const juce::File ideas("/tmp/ideas-root");
    const juce::Uuid uuid;
    const auto text = uuid.toString().toStdString();
    struct Case
    {
        std::string uuid;
        std::string filename;
        bool valid;
    };
    const Case cases[] = {
        { text, text + ".td", true },
        { uuid.toDashedString().toUpperCase().toStdString(), text + ".td", true },
        { text, "../../outside/x.td", false },
        { text, "/etc/passwd", false },
        { text, text, false },
        { text, "other.td", false },
        { "../" + text, text + ".td", false },
        { "not a uuid", "not a uuid.td", false },
        { "", "", false },
    };
    for (const auto& c : cases)
    {
        td::TDDatabase::IdeaProperties record;
        record.uuid = c.uuid;
        record.filename = c.filename;
        const auto files = GetIdeaFiles(record, ideas);
        EXPECT_EQ(files.valid, c.valid) << c.uuid << " / " << c.filename;
        // The paths are compared only for valid cases; nothing is expected of the folders of an
        // invalid result.
        if (files.valid)
        {
            EXPECT_EQ(files.folder, ideas.getChildFile(uuid.toString()));
            EXPECT_EQ(files.document, files.folder.getChildFile(uuid.toString() + ".td"));
            EXPECT_TRUE(files.document.isAChildOf(ideas));
            EXPECT_EQ(files.audioFolder, files.folder.getChildFile("Audio"));
        }
    }
}

TEST(BrowserModel, BadgesFollowTheLocalFlagAndTheCloudCopy)
{
    td::test::TempFolder cache;
    td::TDDatabase::IdeaProperties record;
    record.uuid = juce::Uuid().toString().toStdString();
    record.isLocal = false;
    // Status codes: 1 when the idea is not on this device, 2 when it is local with no cloud copy,
    // 0 once "<uuid>_cloud.json" exists in the cache folder.
    EXPECT_EQ(GetSyncStatus(record, cache.GetFolder()), 1);
    record.isLocal = true;
    EXPECT_EQ(GetSyncStatus(record, cache.GetFolder()), 2);
    ASSERT_TRUE(cache.GetChild(juce::String(record.uuid) + "_cloud.json").replaceWithText("{}"));
    EXPECT_EQ(GetSyncStatus(record, cache.GetFolder()), 0);
    // A uuid that is not one never names a file.
    record.uuid = "../" + record.uuid;
    // "../<uuid>" doesn't parse as a uuid, so the cloud file is never looked for. The idea then
    // reads as local with no cloud copy, even though that file exists.
    EXPECT_EQ(GetSyncStatus(record, cache.GetFolder()), 2);
}

TEST(BrowserModel, EmailRule)
{
    const std::pair<const char*, bool> table[] = {
        { "a@b.c", true },       { "a@b@c.d", true },  { "first.last@example.org", true },
        { "@b.c", false },       { "a@b.", false },    { "ab.c", false },
        { "a@bc", false },       { "a.b@c", false },   { "a@.c", false },
        { "", false },
    };
    for (const auto& [text, valid] : table)
        EXPECT_EQ(IsPlausibleEmail(text), valid) << text;
}

TEST(BrowserModel, StatisticsLines)
{
    // Month 2 is March because juce::Time counts months from zero. The lines show a two-digit day,
    // a 12-hour clock with AM/PM, two decimals for the duration, and a tempo with no ".0" when
    // whole but with its fraction otherwise.
    const auto ms = juce::Time(2024, 2, 5, 9, 7).toMilliseconds(); // 5 March 2024, 09:07 local
    EXPECT_EQ(FormatCreated(ms), "Created: March 05 2024 09:07 AM");
    EXPECT_EQ(FormatModified(ms), "Modified: March 05 2024 09:07 AM");
    EXPECT_EQ(FormatDuration(12.5), "Duration: 12.50 seconds");
    EXPECT_EQ(FormatTempo(120.0), "Tempo: 120 BPM");
    EXPECT_EQ(FormatTempo(95.5), "Tempo: 95.5 BPM");
    EXPECT_EQ(FormatActivity(7), "Activity: Saved 7 times");
}
} // namespace
