// The shared pieces of the preference tools, called directly: option
// parsing, the language table and the property-list store.

#include "Common/CommandLineOptions.h"
#include "Common/LocaleLanguage.h"
#include "Common/PreferenceStore.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
using td::test::TempFolder;

// One row of the option table: the arguments, the result ParseOptions should give and, for Ok
// rows, the values expected in g_options for APPID, KEY and FORCE, with "" where an option is
// unset.
struct ParseCase
{
    const char* what;
    std::vector<std::string> args; // without the program name
    td::Result result;
    const char* appId;
    const char* key;
    const char* force;
};

TEST(CommandLineOptions, ParseTable)
{
    // 263 characters is the longest KEY value accepted; the row with one more character expects
    // OutOfRange.
    const std::string longest(263, 'v');
    // Options match by name in any case after "--", "-" or "/". Bare words are skipped and a later
    // occurrence overwrites an earlier one. The word after a name is its value even when it looks
    // like an option. A missing value, an unknown name, a 17-character name, or a prefix alone
    // gives InvalidArgument.
    const ParseCase cases[] = {
        {"nothing", {}, td::Ok, "", "", ""},
        {"all three", {"--APPID", "a.b", "--KEY", "k", "--FORCE", "y"}, td::Ok, "a.b", "k", "y"},
        {"any case and prefix", {"/appid", "a.b", "-Key", "k", "--fOrCe", "y"}, td::Ok, "a.b", "k", "y"},
        {"bare arguments skipped", {"x", "--KEY", "k", "y"}, td::Ok, "", "k", ""},
        {"last occurrence wins", {"--KEY", "one", "--KEY", "two"}, td::Ok, "", "two", ""},
        {"value may start with a dash", {"--KEY", "--APPID"}, td::Ok, "", "--APPID", ""},
        {"263 characters fit", {"--KEY", longest}, td::Ok, "", longest.c_str(), ""},
        {"264 characters do not", {"--KEY", longest + "v"}, td::OutOfRange, "", "", ""},
        {"missing value", {"--KEY"}, td::InvalidArgument, "", "", ""},
        {"unknown name", {"--KEYS", "k"}, td::InvalidArgument, "", "", ""},
        {"17 characters", {"--FORCEFORCEFORCEF", "k"}, td::InvalidArgument, "", "", ""},
        {"two dashes only", {"--", "k"}, td::InvalidArgument, "", "", ""},
        {"slash only", {"/", "k"}, td::InvalidArgument, "", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The program name goes first, as in a real argv.
        std::vector<const char*> argv{"tool"};
        for (const auto& a : c.args)
            argv.push_back(a.c_str());
        // g_options is global state. It is reset for each row so values from an earlier row cannot
        // pass for this row's.
        td::ResetOptions();
        EXPECT_EQ(td::ParseOptions(static_cast<int>(argv.size()), argv.data()), c.result);
        // Values are checked only for rows that parse.
        if (c.result != td::Ok)
            continue;
        EXPECT_STREQ(td::g_options[td::kAppIdOption].value, c.appId);
        EXPECT_STREQ(td::g_options[td::kKeyOption].value, c.key);
        EXPECT_STREQ(td::g_options[td::kForceOption].value, c.force);
    }
    // Pins the table order: the names sit at indexes 0, 1 and 2.
    EXPECT_STREQ(td::g_options[0].name, "APPID");
    EXPECT_STREQ(td::g_options[1].name, "KEY");
    EXPECT_STREQ(td::g_options[2].name, "FORCE");
}

// ParseToolArguments builds on ParseOptions. APPID must be a valid domain and KEY must be present.
// An empty FORCE reads as false and any other value as true. "../a" as a domain and a key with a
// control character are refused.
TEST(CommandLineOptions, ToolArgumentsRefuseWhatCannotBeStored)
{
    const struct
    {
        std::vector<const char*> argv;
        td::Result result;
        bool force;
    } cases[] = {
        {{"t", "--APPID", "com.a", "--KEY", "k"}, td::Ok, false},
        {{"t", "--APPID", "com.a", "--KEY", "k", "--FORCE", ""}, td::Ok, false},
        {{"t", "--APPID", "com.a", "--KEY", "k", "--FORCE", "x"}, td::Ok, true},
        {{"t", "--APPID", "../a", "--KEY", "k"}, td::InvalidArgument, false},
        {{"t", "--KEY", "k"}, td::InvalidArgument, false},
        {{"t", "--APPID", "com.a", "--KEY", "k\x01"}, td::InvalidArgument, false},
        {{"t", "--APPID", "com.a", "--KEY"}, td::InvalidArgument, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        td::ToolArguments arguments;
        std::ostringstream diagnostics;
        EXPECT_EQ(td::ParseToolArguments("t", static_cast<int>(c.argv.size()), c.argv.data(), arguments, diagnostics),
                  c.result);
        if (c.result == td::Ok)
        {
            EXPECT_EQ(arguments.domain, "com.a");
            EXPECT_EQ(arguments.key, "k");
            EXPECT_EQ(arguments.force, c.force);
        }
    }
}

// The seven codes map to "1" through "7". A code is found anywhere in the string, tried in the
// order de, fr, en, zh, es, it, ja, and the first hit wins. So "jade" and "frde" give "1", and
// "esja" gives "5". Unknown, empty and one-letter codes give "3", the same as "en".
TEST(LocaleLanguage, IdentifierTable)
{
    const struct
    {
        const char* code;
        const char* id;
    } cases[] = {{"de", "1"}, {"fr", "2"}, {"en", "3"}, {"zh", "4"}, {"es", "5"}, {"it", "6"}, {"ja", "7"},
                 {"", "3"},   {"nde", "1"}, {"xde", "1"}, {"jade", "1"}, {"frde", "1"}, {"esja", "5"}, {"pt", "3"},
                 {"d", "3"},  {"e", "3"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(td::LanguageIdForCode(c.code), c.id);
    }
}

// A domain passes with ASCII letters, digits, '-', '_' and '.', and inner runs of dots such as
// "a..b" are allowed. It fails when it is empty, starts with a dot, or is longer than
// kMaxPreferencesDomainLength. A slash, backslash, blank, non-ASCII byte or embedded NUL also
// makes it fail.
TEST(PreferenceStore, DomainsThatAreApplicationIdentifiers)
{
    const struct
    {
        std::string domain;
        bool valid;
    } cases[] = {{"com.company.app", true},
                 {"A-b_9", true},
                 {"x", true},
                 {"a..b", true},
                 {std::string(td::kMaxPreferencesDomainLength, 'a'), true},
                 {std::string(td::kMaxPreferencesDomainLength + 1, 'a'), false},
                 {"", false},
                 {".x", false},
                 {"..", false},
                 {"../x", false},
                 {"a/b", false},
                 {"/abs", false},
                 {"a b", false},
                 {"a\\b", false},
                 {"\xC3\xA4", false},
                 {std::string("a\0b", 3), false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.domain);
        EXPECT_EQ(td::IsValidPreferencesDomain(c.domain), c.valid);
    }
}

TEST(PreferenceStore, ValuesRoundTripExactly)
{
    TempFolder temp;
    // The nested folder does not exist yet; the first write must create it.
    const auto folder = temp.GetChild("nested/prefs"); // created on first write
    const struct
    {
        std::string key;
        std::string value;
    } entries[] = {{"Plain", "3"},
                   {"Markup", "<a href=\"x\">&amp;</a> 'q'"},
                   {"Padded", "  x  "},
                   {"Lines", "one\ntwo"},
                   {"Empty", ""},
                   {"", "empty key"},
                   {" ", "a key of one blank"},
                   {"   ", "a key of three blanks"},
                   {"Blank", " "},
                   {"Blanks", " \t\n "},
                   {"Unicode", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}};
    // Each key is written in its own call, so each write must keep every entry written before it.
    // The empty key and the keys of one and three blanks stay distinct entries.
    for (const auto& e : entries)
        ASSERT_EQ(td::WritePreferenceValue(folder, "com.a", e.key, e.value), td::Ok) << e.key;
    // Rewriting one key keeps all the others.
    ASSERT_EQ(td::WritePreferenceValue(folder, "com.a", "Plain", "7"), td::Ok);
    for (const auto& e : entries)
    {
        SCOPED_TRACE(e.key);
        td::PreferenceValue value;
        ASSERT_EQ(td::ReadPreferenceValue(folder, "com.a", e.key, value), td::Ok);
        EXPECT_TRUE(value.exists);
        EXPECT_TRUE(value.isString);
        EXPECT_EQ(value.text, e.key == "Plain" ? "7" : e.value);
    }
    // An absent key reads as Ok with exists false, not as an error.
    td::PreferenceValue missing;
    EXPECT_EQ(td::ReadPreferenceValue(folder, "com.a", "Missing", missing), td::Ok);
    EXPECT_FALSE(missing.exists);
    // A different domain is a different file, so "Plain" stored under com.a is not found under
    // com.other.
    EXPECT_EQ(td::ReadPreferenceValue(folder, "com.other", "Plain", missing), td::Ok);
    EXPECT_FALSE(missing.exists);
}

// The list carries an XML declaration, a doctype, a comment, a boolean and an integer, a blank
// key, a CR LF inside a string, and a key with no value.
TEST(PreferenceStore, ReadsHandWrittenPropertyLists)
{
    TempFolder temp;
    const auto file = temp.GetChild("com.a.plist");
    ASSERT_TRUE(file.replaceWithText(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"plist.dtd\">\n"
        "<plist version=\"1.0\">\n  <!-- written by hand -->\n  <dict>\n"
        "    <key>Flag</key>\n    <true/>\n"
        "    <key>Number</key>\n    <integer>3</integer>\n"
        "    <key>Padded</key>\n    <string>  two  </string>\n"
        "    <key>  </key>\n    <string>\t</string>\n"
        "    <key>Blank</key>\n    <string> \r\n </string>\n"
        "    <key>Empty</key>\n    <string></string>\n"
        "    <key>Dangling</key>\n"
        "  </dict>\n</plist>\n"));
    // Non-string values exist with isString false and empty text. "Blank" reads back as " \n ",
    // without the carriage return. A key with no value after it reads as absent.
    const struct
    {
        const char* key;
        bool exists;
        bool isString;
        const char* text;
    } cases[] = {{"Flag", true, false, ""},
                 {"Number", true, false, ""},
                 {"Padded", true, true, "  two  "},
                 {"  ", true, true, "\t"},
                 {"Blank", true, true, " \n "},
                 {"Empty", true, true, ""},
                 {"Dangling", false, false, ""},
                 {"Absent", false, false, ""}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.key);
        td::PreferenceValue value;
        ASSERT_EQ(td::ReadPreferenceValue(temp.GetFolder(), "com.a", c.key, value), td::Ok);
        EXPECT_EQ(value.exists, c.exists);
        EXPECT_EQ(value.isString, c.isString);
        EXPECT_EQ(value.text, c.text);
    }
    // A key written without a value gets one right after it; the other
    // entries keep their types.
    ASSERT_EQ(td::WritePreferenceValue(temp.GetFolder(), "com.a", "Dangling", "now"), td::Ok);
    td::PreferenceValue value;
    ASSERT_EQ(td::ReadPreferenceValue(temp.GetFolder(), "com.a", "Dangling", value), td::Ok);
    EXPECT_EQ(value.text, "now");
    ASSERT_EQ(td::ReadPreferenceValue(temp.GetFolder(), "com.a", "Number", value), td::Ok);
    EXPECT_TRUE(value.exists);
    EXPECT_FALSE(value.isString);
    // The write must leave the boolean element in place rather than rewrite it as a string.
    const auto xml = juce::XmlDocument::parse(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_NE(xml->getChildByName("dict")->getChildByName("true"), nullptr);
}

// For each unreadable content the read fails, the write gives WriteFailed and the file keeps its
// exact bytes. The "too large" row alone holds kMaxPreferencesFileBytes of text in one string.
TEST(PreferenceStore, FilesItCannotReadAreNeitherReadNorReplaced)
{
    TempFolder temp;
    const struct
    {
        const char* what;
        std::string content;
    } cases[] = {{"not XML", "Flag=1\n"},
                 {"another root", "<settings><dict/></settings>"},
                 {"an array property list", "<plist version=\"1.0\"><array><string>x</string></array></plist>"},
                 {"two dictionaries", "<plist><dict/><dict/></plist>"},
                 {"cut short", "<plist version=\"1.0\"><dict><key>A</key><string>x"},
                 {"too large", "<plist><dict><key>A</key><string>" + std::string(td::kMaxPreferencesFileBytes, 'x')
                                   + "</string></dict></plist>"}};
    const auto file = temp.GetChild("com.a.plist");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(file.replaceWithData(c.content.data(), c.content.size()));
        td::PreferenceValue value;
        EXPECT_NE(td::ReadPreferenceValue(temp.GetFolder(), "com.a", "A", value), td::Ok);
        EXPECT_EQ(td::WritePreferenceValue(temp.GetFolder(), "com.a", "A", "1"), td::WriteFailed);
        // The bytes are compared whole, so even a rewrite with the same meaning would fail this
        // check.
        EXPECT_EQ(file.loadFileAsString().toStdString(), c.content);
    }
}

TEST(PreferenceStore, AnEmptyFileIsAnEmptyDomain)
{
    TempFolder temp;
    const auto file = temp.GetChild("com.a.plist");
    // A file holding only whitespace counts as an empty domain.
    ASSERT_TRUE(file.replaceWithText(" \n"));
    td::PreferenceValue value;
    EXPECT_EQ(td::ReadPreferenceValue(temp.GetFolder(), "com.a", "A", value), td::Ok);
    EXPECT_FALSE(value.exists);
    // The write succeeds, so such a file may be replaced, unlike the unreadable ones above.
    EXPECT_EQ(td::WritePreferenceValue(temp.GetFolder(), "com.a", "A", "1"), td::Ok);
}

// Bad domains are refused on read and on write, and a key containing a newline is refused on
// write. The last check shows that no refused call created a file or folder.
TEST(PreferenceStore, RefusesDomainsAndKeysItCannotStore)
{
    TempFolder temp;
    td::PreferenceValue value;
    for (const char* domain : {"../x", "/x", ".x", "", "a/b"})
    {
        SCOPED_TRACE(domain);
        EXPECT_EQ(td::ReadPreferenceValue(temp.GetFolder(), domain, "k", value), td::InvalidArgument);
        EXPECT_EQ(td::WritePreferenceValue(temp.GetFolder(), domain, "k", "v"), td::InvalidArgument);
    }
    EXPECT_EQ(td::WritePreferenceValue(temp.GetFolder(), "com.a", "bad\nkey", "v"), td::InvalidArgument);
    EXPECT_EQ(temp.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
}
} // namespace
