// Runs the built pennoc and gaddry programs the way an installer does and
// checks what they print, their exit status and the preferences they leave.

#include "Common/PreferenceStore.h"
#include "Support/TestSupport.h"
#include "Support/RunTool.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <sys/stat.h>

namespace
{
using td::test::RunTool;
using td::test::ToolRun;
using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// Each tool is run from this path, which the build provides; kTools keeps a reference to this
// string, and the tests compare addresses against it to tell the two tools apart.
const std::string kPennoc = PENNOC_PATH;
const std::string kGaddry = GADDRY_PATH;
const std::string kDomain = "com.example.tidemark";

// The first three messages are the exact stdout lines the cases expect from a store that cannot be
// read or written. In the failure cases they follow in the order read, write, read, not written.
const char* const kUsage = "pennoc usage: pennoc --APPID <Java name id, like com.company.app> --KEY <name of property> "
                           "--FORCE <create new value even if one exists>\n";
const char* const kReadFailed = "failed to synchronize for reading\n";
const char* const kWriteFailed = "failed to synchronize after writing, value may not have been written\n";
const char* const kNotWritten = "apparently failed to write value to plist, you may need to employ sudo.\n";

// Pairs a trace label with a tool path. The test loops run both tools against the same cases.
struct Tool
{
    const char* name;
    // A reference rather than a copy, so `&tool.path == &kPennoc` identifies pennoc. A copied
    // string would have its own address and make that check always false.
    const std::string& path;
};
const Tool kTools[] = {{"pennoc", kPennoc}, {"gaddry", kGaddry}};

// Only lowercase hex digits in 8-4-4-4-12 groups match, and regex_match needs the whole text to
// match. So an uppercase UUID or one with surrounding blanks is rejected.
bool IsUuidText(const std::string& text)
{
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return std::regex_match(text, uuid);
}

std::string Repeated(char c, size_t count)
{
    return std::string(count, c);
}

// A file's bytes, empty when it cannot be read.
std::string FileBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    if (!file.existsAsFile() || !file.loadFileAsData(block) || block.isEmpty())
        return {};
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// The domain is used unchanged as the file name, so the tests expect domain "com.example.tidemark"
// in the file "com.example.tidemark.plist" inside the preferences folder.
juce::String PlistName(const std::string& domain)
{
    return juce::String(domain + ".plist");
}

class PreferenceTools : public ::testing::Test
{
protected:
    const juce::File& Prefs() const { return m_prefs; }

    // A fresh, not yet existing preferences folder.
    void ResetPrefs()
    {
        m_prefs.deleteRecursively();
        ASSERT_FALSE(m_prefs.exists());
    }

    // RunTool passes only this map plus PATH and the sanitizer options. LANG therefore exists only
    // when set here, and an empty `lang` leaves the child with no locale variable at all.
    Env BaseEnv(const std::string& lang = "en_US.UTF-8") const
    {
        // Points both tools at the per-test folder instead of a real preferences location.
        Env env{{td::kPreferencesFolderVariable, m_prefs.getFullPathName().toStdString()}};
        if (!lang.empty())
            env["LANG"] = lang;
        return env;
    }

    // A killed child reports a negative status (-signal), so this check catches crashes in every
    // run. The caller's own status check still runs after it.
    ToolRun Run(const Tool& tool, const Args& args, const Env& env) const
    {
        auto run = RunTool(tool.path, args, env);
        // Sanitizer reports and crashes show up here rather than as a
        // puzzling status.
        EXPECT_GE(run.exitStatus, 0) << run.err;
        return run;
    }

    ToolRun Run(const Tool& tool, const Args& args) const { return Run(tool, args, BaseEnv()); }

    // Writes a property list by hand, with `entries` as the dictionary body.
    void Seed(const std::string& domain, const std::string& entries) const
    {
        ASSERT_TRUE(m_prefs.createDirectory().wasOk());
        const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries
                          + "\n</dict>\n</plist>\n";
        // Replaces any existing file for the domain, so a seed fully defines the starting state.
        ASSERT_TRUE(m_prefs.getChildFile(PlistName(domain)).replaceWithText(juce::String::fromUTF8(text.c_str())));
    }

    // Reads through the store's own reader. EXPECT rather than ASSERT lets a failed read be
    // recorded while a default value is still returned, so the caller's checks continue.
    td::PreferenceValue Stored(const std::string& domain, const std::string& key) const
    {
        td::PreferenceValue value;
        EXPECT_EQ(td::ReadPreferenceValue(m_prefs, domain, key, value), td::Ok);
        return value;
    }

    // Fails the test when the key is absent or holds a non-string, then returns whatever text the
    // value carries.
    std::string StoredString(const std::string& domain, const std::string& key) const
    {
        const auto value = Stored(domain, key);
        EXPECT_TRUE(value.exists && value.isString);
        return value.text;
    }

    // Declared before m_prefs because the initializer below reads m_temp. Members are built in
    // declaration order, so swapping them would read an unbuilt folder.
    td::test::TempFolder m_temp;
    juce::File m_prefs = m_temp.GetChild("prefs");
};

// With no arguments at all, both tools are expected to print a single line and exit 0 without
// creating the preferences folder.
TEST_F(PreferenceTools, OnlyTheProgramNamePrintsUsageOrRefusalWithStatusZero)
{
    const struct
    {
        const Tool& tool;
        const char* expected;
    } cases[] = {{kTools[0], kUsage}, {kTools[1], "wrong arguments, exiting\n"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tool.name);
        const auto run = Run(c.tool, {});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, c.expected);
        EXPECT_FALSE(Prefs().exists());
    }
}

// The successful cases expect the option prefixes --, - and / to be accepted in any letter case.
// They also expect words without a prefix to be skipped, and a repeated option to keep its last
// value. Failing cases exit 255, print nothing and create no folder.
TEST_F(PreferenceTools, OptionForms)
{
    const struct
    {
        const char* what;
        Args args;
        int status;
        // Named the key to read back after a successful run. In the case {"--KEY", "--APPID",
        // "--APPID", kDomain}, the KEY value is the literal "--APPID" and the second --APPID takes
        // kDomain, so "--APPID" is the key expected in the file.
        const char* writtenKey; // nullptr: nothing may be written
    } cases[] = {
        {"two dashes", {"--APPID", kDomain, "--KEY", "Lang"}, 0, "Lang"},
        {"one dash, lower case", {"-appid", kDomain, "-key", "Lang"}, 0, "Lang"},
        {"slash, mixed case", {"/ApPiD", kDomain, "/kEy", "Lang"}, 0, "Lang"},
        {"mixed prefixes, empty FORCE", {"-APPID", kDomain, "/Key", "Lang", "--force", ""}, 0, "Lang"},
        {"arguments without prefix are skipped", {"install", "--APPID", kDomain, "now", "--KEY", "Lang", "please"}, 0, "Lang"},
        {"a later occurrence replaces an earlier one", {"--APPID", "com.first", "--KEY", "Old", "--APPID", kDomain, "--KEY", "Lang"}, 0, "Lang"},
        {"the next argument is the value even when it looks like an option", {"--KEY", "--APPID", "--APPID", kDomain}, 0, "--APPID"},
        {"17-character name starting with APPID", {"--APPIDAPPIDAPPIDA", kDomain, "--KEY", "Lang"}, 255, nullptr},
        {"16-character name starting with APPID", {"--APPIDXXXXXXXXXXX", kDomain, "--KEY", "Lang"}, 255, nullptr},
        {"three dashes", {"---APPID", kDomain, "--KEY", "Lang"}, 255, nullptr},
        {"unknown name", {"--APPID", kDomain, "--KEY", "Lang", "--NAME", "x"}, 255, nullptr},
        {"empty name", {"--", "x", "--APPID", kDomain, "--KEY", "Lang"}, 255, nullptr},
        {"KEY without a value", {"--APPID", kDomain, "--KEY"}, 255, nullptr},
        {"FORCE without a value", {"--APPID", kDomain, "--KEY", "Lang", "/FORCE"}, 255, nullptr},
    };
    for (const auto& tool : kTools)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(tool.name) + ": " + c.what);
            // Each case starts from a missing folder, so a file written by the previous case
            // cannot turn "ok" into "aok" or satisfy the single-file check.
            ResetPrefs();
            const auto run = Run(tool, c.args);
            EXPECT_EQ(run.exitStatus, c.status);
            if (c.writtenKey == nullptr)
            {
                EXPECT_EQ(run.out, "");
                EXPECT_FALSE(Prefs().exists());
                continue;
            }
            EXPECT_EQ(run.out, "ok\n");
            // BaseEnv's default en_US locale makes pennoc's expected value "3" (see the language
            // table test). Gaddry is expected to store a UUID instead.
            const auto value = StoredString(kDomain, c.writtenKey);
            // Compares addresses, not strings; this relies on Tool holding a reference to kPennoc.
            if (&tool.path == &kPennoc)
                EXPECT_EQ(value, "3");
            else
                EXPECT_TRUE(IsUuidText(value)) << value;
            // Only the one domain's file was written.
            EXPECT_EQ(Prefs().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
        }
    }
}

// Covers when pennoc keeps an existing value (printing "aok") and when it writes its own (printing
// "ok"). A one- or two-character string is kept. Any other string, a non-string, a missing entry
// or a non-empty FORCE (even " ") is replaced. An empty FORCE counts as absent.
TEST_F(PreferenceTools, PennocKeepsOneOrTwoCharactersAndReplacesTheRest)
{
    // Japanese gives "7", so a replaced value is told apart from a kept "3".
    const struct
    {
        const char* what;
        const char* seeded; // the dictionary entry of the key, or "" for none
        Args force;
        const char* out;
        const char* stored;
    } cases[] = {
        {"one character", "<key>Lang</key><string>3</string>", {}, "aok\n", "3"},
        {"two characters", "<key>Lang</key><string>12</string>", {}, "aok\n", "12"},
        {"three characters", "<key>Lang</key><string>abc</string>", {}, "ok\n", "7"},
        {"empty string", "<key>Lang</key><string></string>", {}, "ok\n", "7"},
        {"not a string", "<key>Lang</key><integer>3</integer>", {}, "ok\n", "7"},
        {"no value", "", {}, "ok\n", "7"},
        {"FORCE with text", "<key>Lang</key><string>3</string>", {"--FORCE", "yes"}, "ok\n", "7"},
        {"FORCE with a single space", "<key>Lang</key><string>3</string>", {"--FORCE", " "}, "ok\n", "7"},
        {"FORCE empty keeps", "<key>Lang</key><string>3</string>", {"--FORCE", ""}, "aok\n", "3"},
        {"FORCE empty, long value", "<key>Lang</key><string>abc</string>", {"--FORCE", ""}, "ok\n", "7"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ResetPrefs();
        // The tested key sits between two unrelated entries, one of them an integer. The later
        // checks can then catch a rewrite that drops or changes neighbouring entries.
        Seed(kDomain, std::string("<key>Other</key><string>keep me</string>") + c.seeded
                          + "<key>Count</key><integer>42</integer>");
        Args args{"--APPID", kDomain, "--KEY", "Lang"};
        // FORCE is appended after the required options, so the same prefix is shared by every
        // case.
        args.insert(args.end(), c.force.begin(), c.force.end());
        const auto run = Run(kTools[0], args, BaseEnv("ja_JP.UTF-8"));
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(StoredString(kDomain, "Lang"), c.stored);
        // The rest of the domain survives a write.
        EXPECT_EQ(StoredString(kDomain, "Other"), "keep me");
        const auto count = Stored(kDomain, "Count");
        EXPECT_TRUE(count.exists);
        EXPECT_FALSE(count.isString);
    }
}

// Maps the locale variables to the id that pennoc stores. Every case uses a new key (Lang0, Lang1,
// ...) in the same, never reset, domain, so no run finds an existing value and each run is
// expected to print "ok".
TEST_F(PreferenceTools, PennocLanguageTable)
{
    const struct
    {
        Env locale;
        const char* id;
    } cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, "1"},
        {{{"LANG", "fr_FR.UTF-8"}}, "2"},
        {{{"LANG", "en_US.UTF-8"}}, "3"},
        {{{"LANG", "zh_CN.UTF-8"}}, "4"},
        {{{"LANG", "es_ES"}}, "5"},
        {{{"LANG", "it_IT"}}, "6"},
        {{{"LANG", "ja_JP.UTF-8"}}, "7"},
        {{{"LANG", "nde_ZW.UTF-8"}}, "1"}, // contains "de"
        {{{"LANG", "DE_AT"}}, "1"},        // lower-cased first
        {{{"LANG", "de.UTF-8"}}, "1"},
        {{{"LANG", "en_DE.UTF-8"}}, "3"},  // the region does not count
        {{{"LANG", "jade"}}, "1"},         // "de" is tested before "ja"
        {{{"LANG", "fres"}}, "2"},         // "fr" before "es"
        {{{"LANG", "C"}}, "3"},
        {{}, "3"},                         // no locale at all
        {{{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "de_DE"}}, "7"},
        {{{"LC_MESSAGES", "fr_FR"}, {"LANG", "de_DE"}}, "2"},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "it_IT"}}, "6"},
    };
    // The cases expect LC_ALL to win over LC_MESSAGES, and LC_MESSAGES over LANG, with empty
    // values skipped. Matching is expected to be on the lower-cased text by substring in a fixed
    // order. For example, "jade" contains both "ja" and "de" and yields "1", because "de" is
    // checked first.
    int index = 0;
    for (const auto& c : cases)
    {
        const auto key = "Lang" + std::to_string(index++);
        std::string trace;
        for (const auto& [name, value] : c.locale)
            trace += name + "=" + value + " ";
        SCOPED_TRACE(trace);
        // An empty language leaves LANG unset, so only the case's own variables are present; the
        // empty map case therefore runs with no locale at all.
        auto env = BaseEnv("");
        env.insert(c.locale.begin(), c.locale.end());
        const auto run = Run(kTools[0], {"--APPID", kDomain, "--KEY", key}, env);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, "ok\n");
        EXPECT_EQ(StoredString(kDomain, key), c.id);
    }
}

// Gaddry is expected to keep any existing string of exactly 36 characters, whatever its content.
// Shorter or longer strings, a missing entry or a non-empty FORCE get a fresh UUID.
TEST_F(PreferenceTools, GaddryKeepsExactly36CharactersAndReplacesOtherLengths)
{
    const std::string uuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    const struct
    {
        const char* what;
        std::string seeded; // "" for no value
        Args force;
        bool kept;
    } cases[] = {
        {"a UUID", uuid, {}, true},
        {"any 36 characters", Repeated('x', 36), {}, true},
        {"35 characters", Repeated('x', 35), {}, false},
        {"37 characters", Repeated('x', 37), {}, false},
        {"no value", "", {}, false},
        {"36 characters with FORCE", uuid, {"--FORCE", "1"}, false},
        {"36 characters with empty FORCE", uuid, {"-FORCE", ""}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ResetPrefs();
        // For "no value" the file still exists, but with an empty dictionary, so the tool reads a
        // valid list without the key.
        Seed(kDomain, c.seeded.empty() ? std::string() : "<key>Id</key><string>" + c.seeded + "</string>");
        Args args{"--APPID", kDomain, "--KEY", "Id"};
        args.insert(args.end(), c.force.begin(), c.force.end());
        const auto run = Run(kTools[1], args);
        EXPECT_EQ(run.exitStatus, 0);
        const auto stored = StoredString(kDomain, "Id");
        if (c.kept)
        {
            EXPECT_EQ(run.out, "aok\n");
            EXPECT_EQ(stored, c.seeded);
        }
        else
        {
            EXPECT_EQ(run.out, "ok\n");
            EXPECT_TRUE(IsUuidText(stored)) << stored;
            // Shows the value was really regenerated, not kept and merely reported as new.
            EXPECT_NE(stored, c.seeded);
        }
    }
}

// Four forced runs write into the same file without a reset. Each must print "ok" and store a UUID
// never seen before in this test.
TEST_F(PreferenceTools, GaddryGeneratesANewUuidEveryTime)
{
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i)
    {
        const auto run = Run(kTools[1], {"--APPID", kDomain, "--KEY", "Id", "--FORCE", "again"});
        ASSERT_EQ(run.exitStatus, 0);
        ASSERT_EQ(run.out, "ok\n");
        const auto stored = StoredString(kDomain, "Id");
        EXPECT_TRUE(IsUuidText(stored)) << stored;
        // set::insert returns false in `second` for a value already present, which marks a
        // repeated UUID.
        EXPECT_TRUE(seen.insert(stored).second) << "repeated " << stored;
    }
}

// Checks the written file directly: mode 0644, a plist root, and a dict holding exactly one
// key/string pair. It also checks that the folder holds only that file afterwards.
TEST_F(PreferenceTools, AWriteThatReadsBackPrintsOkAndLeavesAReadablePropertyList)
{
    for (const auto& tool : kTools)
    {
        SCOPED_TRACE(tool.name);
        ResetPrefs();
        const auto run = Run(tool, {"--APPID", kDomain, "--KEY", "Value"});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, "ok\n");

        // Read the file independently of the store's own reader.
        const auto file = Prefs().getChildFile(PlistName(kDomain));
        ASSERT_TRUE(file.existsAsFile());
        struct stat st {};
        ASSERT_EQ(::stat(file.getFullPathName().toRawUTF8(), &st), 0);
        // Only the permission bits are compared; st_mode also carries the file type bits, which
        // the mask drops.
        EXPECT_EQ(st.st_mode & 0777, 0644u); // every user may read it
        const auto xml = juce::XmlDocument::parse(file);
        ASSERT_NE(xml, nullptr);
        EXPECT_TRUE(xml->hasTagName("plist"));
        const auto* dict = xml->getChildByName("dict");
        ASSERT_NE(dict, nullptr);
        // Two children means one key element followed by its one value element and nothing else.
        ASSERT_EQ(dict->getNumChildElements(), 2);
        EXPECT_TRUE(dict->getChildElement(0)->hasTagName("key"));
        EXPECT_EQ(dict->getChildElement(0)->getAllSubText(), "Value");
        EXPECT_TRUE(dict->getChildElement(1)->hasTagName("string"));
        const auto text = dict->getChildElement(1)->getAllSubText().toStdString();
        if (&tool.path == &kPennoc)
            EXPECT_EQ(text, "3");
        else
            EXPECT_TRUE(IsUuidText(text)) << text;
        // No temporary files are left behind.
        EXPECT_EQ(Prefs().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
    }
}

// The first run must write a new entry ("ok"); the second run with the same key must find it
// ("aok") and leave its value alone. If the blanks were lost on write or read, the second run
// would miss the entry and write again.
TEST_F(PreferenceTools, KeysMadeOfBlanksFindTheirOwnEntryOnTheNextRun)
{
    for (const auto& tool : kTools)
    {
        // Held by value so each literal becomes a std::string for the concatenations below.
        for (const std::string key : {" ", "   ", " x "})
        {
            SCOPED_TRACE(std::string(tool.name) + " key '" + key + "'");
            ResetPrefs();
            const auto first = Run(tool, {"--APPID", kDomain, "--KEY", key});
            EXPECT_EQ(first.out, "ok\n");
            const auto stored = StoredString(kDomain, key);
            const auto second = Run(tool, {"--APPID", kDomain, "--KEY", key});
            EXPECT_EQ(second.out, "aok\n");
            EXPECT_EQ(StoredString(kDomain, key), stored);

            // One entry, whose key keeps its blanks.
            const auto xml = juce::XmlDocument::parse(Prefs().getChildFile(PlistName(kDomain)));
            ASSERT_NE(xml, nullptr);
            const auto* dict = xml->getChildByName("dict");
            ASSERT_NE(dict, nullptr);
            EXPECT_EQ(dict->getNumChildElements(), 2);
            // The raw bytes are searched because the key must appear with its blanks exactly as
            // given, not trimmed or normalized.
            EXPECT_TRUE(FileBytes(Prefs().getChildFile(PlistName(kDomain))).find("<key>" + key + "</key>")
                        != std::string::npos);
        }
    }
}

TEST_F(PreferenceTools, AStoreThatCannotBeWrittenReportsItWithStatusZero)
{
    // The tests run as root, so the store is made unwritable in ways that
    // permissions cannot express.
    const juce::String badFolderPath("/proc/tidemark-no-such-folder/prefs");
    const struct
    {
        const char* what;
        // Receives the fixture's (missing) folder, may build an obstacle there, and returns the
        // folder the tool is told to use.
        std::function<juce::File(const juce::File& prefs)> prepare; // returns the folder to use
        std::string out;
    } cases[] = {
        {"the folder is a regular file",
         [](const juce::File& prefs) {
             prefs.replaceWithText("not a folder");
             return prefs;
         },
         std::string(kReadFailed) + kWriteFailed + kReadFailed + kNotWritten},
        {"the folder cannot be created",
         [&](const juce::File&) { return juce::File(badFolderPath); },
         std::string(kWriteFailed) + kNotWritten},
        {"the domain's file is not a property list",
         [](const juce::File& prefs) {
             // The return value is ignored; the next step's replaceWithText fails the case visibly
             // if the folder is missing.
             prefs.createDirectory();
             prefs.getChildFile(PlistName(kDomain)).replaceWithText("Value=3\n");
             return prefs;
         },
         std::string(kReadFailed) + kWriteFailed + kReadFailed + kNotWritten},
        {"the domain's file is a folder",
         [](const juce::File& prefs) {
             // JUCE's createDirectory also creates missing parents, so the preferences folder
             // itself appears here.
             prefs.getChildFile(PlistName(kDomain)).createDirectory();
             return prefs;
         },
         std::string(kReadFailed) + kWriteFailed + kReadFailed + kNotWritten},
    };
    for (const auto& tool : kTools)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(tool.name) + ": " + c.what);
            ResetPrefs();
            const auto folder = c.prepare(Prefs());
            // Taken from the fixture's folder, not from `folder`. In the /proc case this file does
            // not exist, and both byte strings stay empty.
            const auto fileBefore = Prefs().getChildFile(PlistName(kDomain));
            const auto bytesBefore = FileBytes(fileBefore);

            auto env = BaseEnv();
            // Overrides the folder from BaseEnv with the one the case prepared.
            env[td::kPreferencesFolderVariable] = folder.getFullPathName().toStdString();
            const auto run = Run(tool, {"--APPID", kDomain, "--KEY", "Value"}, env);
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_EQ(run.out, c.out);
            // Whatever was there is left exactly as it was.
            EXPECT_EQ(FileBytes(fileBefore), bytesBefore);
            // Only the "regular file" case leaves a file at this path; its text must be unchanged.
            if (Prefs().existsAsFile())
            {
                EXPECT_EQ(Prefs().loadFileAsString(), "not a folder");
            }
        }
    }
    EXPECT_FALSE(juce::File(badFolderPath).exists());
}

// Every domain here contains a path separator, a leading dot, a blank or control character, bytes
// outside ASCII, a tilde or colon, or is empty or one character past the maximum length. Each must
// be rejected with status 255, no output and no file anywhere.
TEST_F(PreferenceTools, HostileDomainsAreRefusedAndNothingIsWritten)
{
    const std::string hostile[] = {
        "../x", "../../etc/x", "/abs", "/tmp/x", ".hidden", ".", "..", "a/b", "a\\b", "",
        "com.example app", "com.ex\xC3\xA4mple", "com.x\n", "~root", "com:x", Repeated('a', td::kMaxPreferencesDomainLength + 1),
    };
    for (const auto& tool : kTools)
    {
        for (const auto& domain : hostile)
        {
            SCOPED_TRACE(std::string(tool.name) + ": \"" + domain + "\"");
            ResetPrefs();
            const auto run = Run(tool, {"--APPID", domain, "--KEY", "Value"});
            EXPECT_EQ(run.exitStatus, 255);
            EXPECT_EQ(run.out, "");
            EXPECT_FALSE(Prefs().exists());
            // Checks the whole temporary folder, not just the preferences folder, so a file
            // written next to it through ".." is also caught.
            EXPECT_EQ(m_temp.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
        }
        SCOPED_TRACE(tool.name);
        // Without any APPID the domain is empty, which is refused too.
        ResetPrefs();
        // No APPID leaves the domain empty, which must be rejected the same way as an explicit
        // empty domain.
        auto run = Run(tool, {"--KEY", "Value"});
        EXPECT_EQ(run.exitStatus, 255);
        EXPECT_EQ(run.out, "");
        run = Run(tool, {"stray"});
        EXPECT_EQ(run.exitStatus, 255);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(Prefs().exists());
    }
    // An absolute domain taken as a path would create these files; they must not exist.
    EXPECT_FALSE(juce::File("/abs.plist").exists());
    EXPECT_FALSE(juce::File("/tmp/x.plist").exists());
}

// Checks the lengths and characters at the accepted limit and one step past it. The maximum domain
// length and a 263-character key are expected to work. A 264-character key, domain or FORCE value,
// a tab or a non-ASCII byte in the key must make the tool exit 255 without writing anything.
TEST_F(PreferenceTools, DomainsAndKeysAtTheirLimits)
{
    const struct
    {
        const char* what;
        std::string domain;
        std::string key;
        Args extra;
        int status;
    } cases[] = {
        {"longest domain", Repeated('d', td::kMaxPreferencesDomainLength), "Value", {}, 0},
        {"identifier characters", "Com.Example-App_2", "Value", {}, 0},
        {"263-character key", kDomain, Repeated('k', 263), {}, 0},
        {"key with spaces and symbols", kDomain, "a key <&> \"x\"", {}, 0},
        {"264-character key", kDomain, Repeated('k', 264), {}, 255},
        {"264-character domain", Repeated('d', 264), "Value", {}, 255},
        {"264-character FORCE", kDomain, "Value", {"--FORCE", Repeated('f', 264)}, 255},
        {"key with a tab", kDomain, "a\tb", {}, 255},
        {"key that is not ASCII", kDomain, "Sch\xC3\xBCssel", {}, 255},
    };
    for (const auto& tool : kTools)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(tool.name) + ": " + c.what);
            ResetPrefs();
            Args args{"--APPID", c.domain, "--KEY", c.key};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            const auto run = Run(tool, args);
            EXPECT_EQ(run.exitStatus, c.status);
            if (c.status != 0)
            {
                EXPECT_EQ(run.out, "");
                EXPECT_FALSE(Prefs().exists());
                continue;
            }
            EXPECT_EQ(run.out, "ok\n");
            EXPECT_TRUE(Prefs().getChildFile(PlistName(c.domain)).existsAsFile());
            // Each tool stores something non-empty (a language id or a UUID) under an accepted
            // key.
            EXPECT_FALSE(StoredString(c.domain, c.key).empty());
        }
    }
}
} // namespace
