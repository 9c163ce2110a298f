/*
 * Tests a settings store that keeps values in an XML settings file under an app-data folder and a
 * session key in a separate credential file, and derives idea folders under a documents folder.
 * Each test builds the store lazily on temporary folders through the fixture. It may write a
 * settings file first with WriteSettings, then calls Initialise to open the store and Shutdown to
 * close it. StoredFields describes every plain value as text, so one loop can check the closed,
 * missing and stored readings together. Debug logging and session-key masking are process-wide, so
 * TearDown resets them after each test.
 */
#include "Core/AppConfig.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Support/RunTool.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using td::AppConfig;

// Booleans become "1" or "0" so that they compare with the expected strings in the StoredFields
// table.
std::string ToText(bool value)
{
    return value ? "1" : "0";
}

// Turns an int64 into decimal text, for example 1700000000123 into "1700000000123".
std::string ToText(juce::int64 value)
{
    return std::to_string(value);
}

// Writes a settings file in the framework's XML layout. Values that start
// with '<' are stored as child elements, like the framework does.
void WriteSettings(const juce::File& file, const std::vector<std::pair<std::string, std::string>>& values)
{
    // Builds the framework's properties layout: a PROPERTIES root holding one VALUE element per
    // key, with the key in its name attribute.
    juce::XmlElement doc("PROPERTIES");
    for (const auto& [key, value] : values)
    {
        auto* e = doc.createNewChildElement("VALUE");
        e->setAttribute("name", juce::String(key));
        const auto text = juce::String::fromUTF8(value.c_str());
        // Text that starts with '<' and parses becomes a child element. Text that fails to parse,
        // such as "<" alone, yields nullptr and falls back to the val attribute. release() hands
        // the parsed element to its parent.
        if (auto child = text.startsWithChar('<') ? juce::parseXML(text) : nullptr)
            e->addChildElement(child.release());
        else
            e->setAttribute("val", text);
    }
    // An ASSERT in a void helper returns only from the helper. The calling test goes on, but the
    // failure is still recorded.
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(doc.writeTo(file, {}));
}

// One stored value: how to read it, how to give it a non-default value, and
// what it reads as while closed, while open without the key, and once set.
struct Field
{
    // Used only as the SCOPED_TRACE label, and it matches the settings key for each entry.
    const char* name;
    // Each getter renders its value as text, so one table covers bools, ints, int64s, enums, Uuids
    // and strings.
    std::function<std::string(AppConfig&)> get;
    std::function<void(AppConfig&)> set;
    // Three readings: before Initialise or after Shutdown, after Initialise with the key absent,
    // and after the setter. They can differ: IdleTimerFrequencyMs reads "0" closed, "20000"
    // missing and "15000" once set.
    std::string closed;
    std::string missing;
    std::string stored;
};

// A fixed non-null Uuid, so the stored reading of LastIdeaUuid differs from its null fallback.
const juce::Uuid kSomeUuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

std::vector<Field> StoredFields()
{
    // The null Uuid's text is the fallback for LastIdeaUuid both while closed and while the key is
    // missing.
    const auto nullUuid = juce::Uuid::null().toString().toStdString();
    // The setters pick values away from the fallbacks. CloudSyncMode reads as the integer of the
    // enum (Manual gives "2"), IsInitialLaunch goes from "1" to "0", and AudioLatency from "-1" to
    // "512".
    return {
        {"EnableLowFramerate", [](AppConfig& c) { return ToText(c.GetEnableLowFramerate()); },
         [](AppConfig& c) { c.SetEnableLowFramerate(true); }, "0", "0", "1"},
        {"CloudSyncMode", [](AppConfig& c) { return std::to_string(static_cast<int>(c.GetCloudSyncMode())); },
         [](AppConfig& c) { c.SetCloudSyncMode(td::IAppConfig::Manual); }, "0", "0", "2"},
        {"LastIdeaPath", [](AppConfig& c) { return c.GetLastIdeaPath(); },
         [](AppConfig& c) { c.SetLastIdeaPath("/ideas/abc/abc.td"); }, "", "", "/ideas/abc/abc.td"},
        {"LastIdeaUuid", [](AppConfig& c) { return c.GetLastIdeaUuid().toString().toStdString(); },
         [](AppConfig& c) { c.SetLastIdeaUuid(kSomeUuid); }, nullUuid, nullUuid, kSomeUuid.toString().toStdString()},
        {"ApiSessionKey", [](AppConfig& c) { return c.GetApiSessionKey(); },
         [](AppConfig& c) { c.SetApiSessionKey("session-7f3a"); }, "", "", "session-7f3a"},
        {"LastSyncTimeMs", [](AppConfig& c) { return ToText(c.GetLastSyncTime()); },
         [](AppConfig& c) { c.SetLastSyncTime(1700000000123LL); }, "0", "0", "1700000000123"},
        {"IdleTimerFrequencyMs", [](AppConfig& c) { return std::to_string(c.GetIdleTimerFrequency()); },
         [](AppConfig& c) { c.SetIdleTimerFrequency(15000); }, "0", "20000", "15000"},
        {"Username", [](AppConfig& c) { return c.GetUsername(); },
         [](AppConfig& c) { c.SetUsername("Zo\xC3\xAB <b>&"); }, "", "", "Zo\xC3\xAB <b>&"},
        {"UserId", [](AppConfig& c) { return c.GetUserId(); }, [](AppConfig& c) { c.SetUserId("u-42"); }, "", "",
         "u-42"},
        {"IsInitialLaunch", [](AppConfig& c) { return ToText(c.GetIsInitialLaunch()); },
         [](AppConfig& c) { c.SetIsInitialLaunch(false); }, "1", "1", "0"},
        {"IdeaSpaceSort", [](AppConfig& c) { return std::to_string(c.GetIdeaSpaceSort()); },
         [](AppConfig& c) { c.SetIdeaSpaceSort(3); }, "1", "1", "3"},
        {"AudioLatency", [](AppConfig& c) { return std::to_string(c.GetAudioLatency()); },
         [](AppConfig& c) { c.SetAudioLatency(512); }, "-1", "-1", "512"},
    };
}

class AppConfigTest : public ::testing::Test
{
protected:
    // Closes an open store, then clears the file logger and the masked session key. Tests change
    // both process-wide through the store, and they would carry over into the next test.
    void TearDown() override
    {
        if (m_config != nullptr)
            m_config->Shutdown();
        td::dbg_set_file_logger(nullptr, nullptr);
        td::dbg_set_session_key({});
    }

    // Constructs the store without opening it, so a test can check closed behaviour before calling
    // Initialise itself. Later calls return the same object even after Shutdown.
    AppConfig& Config()
    {
        if (m_config == nullptr)
            m_config = std::make_unique<AppConfig>(m_appData, m_documents);
        return *m_config;
    }

    // A second store on the same folders, after the first one closed.
    void Reopen()
    {
        // Closing first lets the old store write its file before the new object reads it.
        if (m_config != nullptr)
            m_config->Shutdown();
        m_config = std::make_unique<AppConfig>(m_appData, m_documents);
        // Unlike Config(), the new store is opened at once.
        m_config->Initialise();
    }

    // The paths the tests expect the store to use for its settings and its session key.
    juce::File SettingsFile() const { return m_appData.getChildFile("Tidemark.settings"); }
    juce::File CredentialFile() const { return m_appData.getChildFile("Credentials").getChildFile("ApiSessionKey"); }

    // Members initialise in declaration order, so m_temp exists before the default initialisers
    // below call GetChild on it. It is also destroyed after m_config.
    td::test::TempFolder m_temp;
    juce::File m_appData = m_temp.GetChild("config").getChildFile("Tidemark");
    juce::File m_documents = m_temp.GetChild("Documents");
    std::unique_ptr<AppConfig> m_config;
};

// ---------------------------------------------------------------------------
// Fallbacks

TEST_F(AppConfigTest, ClosedStoreGivesFallbacksAndSettersLeaveNoTrace)
{
    auto& config = Config();
    const auto fields = StoredFields();
    for (const auto& f : fields)
    {
        SCOPED_TRACE(f.name);
        // Before Initialise every getter gives its closed fallback.
        EXPECT_EQ(f.get(config), f.closed);
    }
    // Setters on a closed store.
    for (const auto& f : fields)
        f.set(config);
    for (const auto& f : fields)
    {
        SCOPED_TRACE(f.name);
        // The values set while closed are not even kept in memory.
        EXPECT_EQ(f.get(config), f.closed);
    }
    EXPECT_FALSE(config.IsOpen());
    // Nothing was written to either file while closed.
    EXPECT_FALSE(SettingsFile().exists());
    EXPECT_FALSE(CredentialFile().exists());

    // Opening on empty folders gives the missing readings, so nothing set earlier was held back
    // for later either.
    config.Initialise();
    EXPECT_TRUE(config.IsOpen());
    for (const auto& f : fields)
    {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.get(config), f.missing);
    }
}

TEST_F(AppConfigTest, ValuesSurviveARestartAndCloseAgainOnShutdown)
{
    auto& config = Config();
    config.Initialise();
    const auto fields = StoredFields();
    for (const auto& f : fields)
        f.set(config);
    for (const auto& f : fields)
    {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.get(config), f.stored);
    }

    // After Shutdown the object reads its closed fallbacks again, even though the values were
    // written.
    config.Shutdown();
    for (const auto& f : fields)
    {
        SCOPED_TRACE(std::string("closed ") + f.name);
        EXPECT_EQ(f.get(config), f.closed);
    }

    // The same object opened again, then a brand-new object.
    config.Initialise();
    for (const auto& f : fields)
    {
        SCOPED_TRACE(std::string("reopened ") + f.name);
        EXPECT_EQ(f.get(config), f.stored);
    }
    // A new object on the same folders reads the values saved by the first one.
    Reopen();
    for (const auto& f : fields)
    {
        SCOPED_TRACE(std::string("new object ") + f.name);
        EXPECT_EQ(f.get(*m_config), f.stored);
    }
}

// Expected readings for the int64 sync time and the int idle frequency. Surrounding spaces are
// accepted (" 42 " gives 42). "1.5" and "12abc" give 0. "3000000000" fits only the int64.
// "99999999999999999999" overflows both and gives 0.
TEST_F(AppConfigTest, DecimalValuesThatDoNotParseGiveZero)
{
    const struct
    {
        const char* text;
        juce::int64 syncTime;
        int idleFrequency;
    } cases[] = {
        {"soon", 0, 0},           {"12abc", 0, 0},  {"", 0, 0},
        {" 42 ", 42, 42},         {"-5", -5, -5},   {"1.5", 0, 0},
        {"3000000000", 3000000000LL, 0}, {"99999999999999999999", 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The same object is reused. Closing it before the file is rewritten and opening it
        // afterwards makes it read each case's file.
        if (m_config != nullptr)
            m_config->Shutdown();
        WriteSettings(SettingsFile(), {{"LastSyncTimeMs", c.text}, {"IdleTimerFrequencyMs", c.text}});
        auto& config = Config();
        config.Initialise();
        EXPECT_EQ(config.GetLastSyncTime(), c.syncTime);
        EXPECT_EQ(config.GetIdleTimerFrequency(), c.idleFrequency);
    }
}

TEST_F(AppConfigTest, UnreadableSettingsFileGivesFallbacks)
{
    ASSERT_TRUE(m_appData.createDirectory().wasOk());
    // The text does not parse as a settings file, and the test expects the same readings as when
    // the keys are absent.
    ASSERT_TRUE(SettingsFile().replaceWithText("this is <not a settings file"));
    auto& config = Config();
    config.Initialise();
    for (const auto& f : StoredFields())
    {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.get(config), f.missing);
    }
}

TEST_F(AppConfigTest, OutOfRangeSyncModeGivesTheDefault)
{
    // 7 is outside the enum, so the default Always is read. The setter then still changes the
    // value.
    WriteSettings(SettingsFile(), {{"CloudSyncMode", "7"}});
    auto& config = Config();
    config.Initialise();
    EXPECT_EQ(config.GetCloudSyncMode(), td::IAppConfig::Always);
    config.SetCloudSyncMode(td::IAppConfig::WifiOnly);
    EXPECT_EQ(config.GetCloudSyncMode(), td::IAppConfig::WifiOnly);
}

// ---------------------------------------------------------------------------
// Cached values read by the audio thread

TEST_F(AppConfigTest, CachedSwitchesFollowTheirSettersEvenWhileClosed)
{
    // Unlike the stored fields, these cached switches follow their setters while the store is
    // closed.
    auto& config = Config();
    EXPECT_FALSE(config.GetFollowHostTimeline());
    EXPECT_FALSE(config.GetInputEcho());
    config.SetFollowHostTimeline(true);
    config.SetInputEcho(true);
    EXPECT_TRUE(config.GetFollowHostTimeline());
    EXPECT_TRUE(config.GetInputEcho());
    EXPECT_FALSE(SettingsFile().exists());

    // Opening keeps what was set (the cache holds it), but the setters left
    // no trace in the store: a fresh store reads the stored values.
    config.Initialise();
    EXPECT_TRUE(config.GetFollowHostTimeline());
    EXPECT_TRUE(config.GetInputEcho());
    Reopen();
    EXPECT_FALSE(m_config->GetFollowHostTimeline());
    EXPECT_FALSE(m_config->GetInputEcho());

    // Set while open, the switches reach the store, so a fresh object reads them as true.
    m_config->SetFollowHostTimeline(true);
    m_config->SetInputEcho(true);
    Reopen();
    EXPECT_TRUE(m_config->GetFollowHostTimeline());
    EXPECT_TRUE(m_config->GetInputEcho());
}

TEST_F(AppConfigTest, OpeningRefreshesCachesFilledWhileClosed)
{
    // The file already holds both switches on, but the cache reads false until Initialise loads
    // it.
    WriteSettings(SettingsFile(), {{"FollowHostTimeline", "1"}, {"InputEcho", "1"}});
    auto& config = Config();
    EXPECT_FALSE(config.GetFollowHostTimeline());
    EXPECT_FALSE(config.GetInputEcho());
    config.Initialise();
    EXPECT_TRUE(config.GetFollowHostTimeline());
    EXPECT_TRUE(config.GetInputEcho());
}

// ---------------------------------------------------------------------------
// Session key and file modes

TEST_F(AppConfigTest, SessionKeyLivesInAPrivateFileNeverInTheSettings)
{
    // With umask 022, modes of 0600 and 0700 show that the store narrows the modes itself. The old
    // mask is put back at the end.
    const auto oldMask = ::umask(022);
    auto& config = Config();
    config.Initialise();
    config.SetUsername("someone");
    config.SetApiSessionKey("k3y-5ecret-value");

    EXPECT_EQ(config.GetCredentialFile(), CredentialFile());
    ASSERT_TRUE(CredentialFile().existsAsFile());
    // The credential file is readable only by its owner, and so is the folder that holds it.
    EXPECT_EQ(td::GetFilePermissions(CredentialFile()), 0600);
    EXPECT_EQ(td::GetFilePermissions(CredentialFile().getParentDirectory()), 0700);
    EXPECT_EQ(CredentialFile().loadFileAsString(), "k3y-5ecret-value");

    // A Save and a Shutdown so that the settings file surely exists before its text is checked.
    config.SetIdeaSpaceSort(2);
    config.Save();
    config.Shutdown();
    ASSERT_TRUE(SettingsFile().existsAsFile());
    EXPECT_EQ(config.GetSettingsFile(), SettingsFile());
    EXPECT_EQ(td::GetFilePermissions(SettingsFile()), 0600);
    const auto text = SettingsFile().loadFileAsString();
    // The username is in the settings file, but neither the key's value nor its name is.
    EXPECT_TRUE(text.contains("someone"));
    EXPECT_FALSE(text.contains("k3y-5ecret-value"));
    EXPECT_FALSE(text.contains("ApiSessionKey"));

    // A new store reads the key back from the credential file.
    Reopen();
    EXPECT_EQ(m_config->GetApiSessionKey(), "k3y-5ecret-value");

    // Emptying the key (as at sign-out) removes the file.
    m_config->SetApiSessionKey("");
    EXPECT_EQ(m_config->GetApiSessionKey(), "");
    EXPECT_FALSE(CredentialFile().exists());
    Reopen();
    EXPECT_EQ(m_config->GetApiSessionKey(), "");
    ::umask(oldMask);
}

TEST_F(AppConfigTest, ACopyOfTheKeyLeftByAKilledWriteIsRemoved)
{
    // What a write killed between creating and renaming its file leaves.
    const auto folder = CredentialFile().getParentDirectory();
    ASSERT_TRUE(folder.createDirectory().wasOk());
    // A hidden file in the credential folder, named like a temporary copy of the key.
    const auto leftover = folder.getChildFile(".ApiSessionKey.tmp-5a5a5a5a5a5a5a5a");
    ASSERT_TRUE(leftover.replaceWithText("an old session key"));

    auto& config = Config();
    config.Initialise();
    // Opening the store must delete the leftover.
    EXPECT_FALSE(leftover.exists()) << "removed when the store opens";

    config.SetApiSessionKey("k1");
    // The leftover is recreated after a key was set, and emptying the key must delete it too.
    ASSERT_TRUE(leftover.replaceWithText("an old session key"));
    config.SetApiSessionKey("");
    EXPECT_FALSE(leftover.exists()) << "removed at logout";
    EXPECT_FALSE(CredentialFile().exists());
    // The credential folder ends up with no files at all.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles), 0);
}

// The settings file, the credential file and the credential folder are all opened up to 0644 or
// 0755 before the store opens.
TEST_F(AppConfigTest, LooseModesAreTightenedWhenTheStoreOpens)
{
    WriteSettings(SettingsFile(), {{"Username", "x"}});
    ASSERT_TRUE(CredentialFile().getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(CredentialFile().replaceWithText("abc"));
    ::chmod(SettingsFile().getFullPathName().toRawUTF8(), 0644);
    ::chmod(CredentialFile().getFullPathName().toRawUTF8(), 0644);
    ::chmod(CredentialFile().getParentDirectory().getFullPathName().toRawUTF8(), 0755);

    auto& config = Config();
    config.Initialise();
    EXPECT_EQ(config.GetApiSessionKey(), "abc");
    EXPECT_EQ(td::GetFilePermissions(SettingsFile()), 0600);
    EXPECT_EQ(td::GetFilePermissions(CredentialFile()), 0600);
    EXPECT_EQ(td::GetFilePermissions(CredentialFile().getParentDirectory()), 0700);
}

// A key found in the settings file is moved to the credential file. If a credential file already
// exists, its key is the one kept.
TEST_F(AppConfigTest, SessionKeyInOldSettingsMovesToTheCredentialFile)
{
    const struct
    {
        const char* name;
        const char* credential; // nullptr: no credential file yet
        const char* expected;
    } cases[] = {
        {"no credential file", nullptr, "legacy-9a8b"},
        {"credential file wins", "newer-1c2d", "newer-1c2d"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The shared object is closed and the credential file deleted, so each case starts without
        // one unless it writes one.
        if (m_config != nullptr)
            m_config->Shutdown();
        CredentialFile().deleteFile();
        if (c.credential != nullptr)
        {
            ASSERT_TRUE(CredentialFile().getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE(CredentialFile().replaceWithText(c.credential));
        }
        // Both cases start from a settings file that holds the key.
        WriteSettings(SettingsFile(), {{"ApiSessionKey", "legacy-9a8b"}, {"Username", "bob"}});

        auto& config = Config();
        config.Initialise();
        EXPECT_EQ(config.GetApiSessionKey(), c.expected);
        EXPECT_EQ(config.GetUsername(), "bob");
        // Removed from the settings file at once, not only at shutdown.
        const auto text = SettingsFile().loadFileAsString();
        EXPECT_FALSE(text.contains("legacy-9a8b"));
        EXPECT_FALSE(text.contains("ApiSessionKey"));
        EXPECT_TRUE(text.contains("bob"));
        EXPECT_EQ(td::GetFilePermissions(SettingsFile()), 0600);
        // The credential file ends up holding whichever key won.
        EXPECT_EQ(CredentialFile().loadFileAsString(), c.expected);
        EXPECT_EQ(td::GetFilePermissions(CredentialFile()), 0600);
    }
}

TEST_F(AppConfigTest, SettingsStayPrivateAcrossManySaves)
{
    // Umask 0 masks nothing, so a mode of 0600 after each save comes from the store.
    const auto oldMask = ::umask(0);
    auto& config = Config();
    config.Initialise();
    // Twenty saves, checking the mode after each one.
    for (int i = 0; i < 20; ++i)
    {
        config.SetIdeaSpaceSort(i);
        config.SetLastSyncTime(i);
        config.Save();
        ASSERT_EQ(td::GetFilePermissions(SettingsFile()), 0600) << i;
    }
    // No temporary files left beside the settings.
    EXPECT_EQ(m_appData.getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"), 1);
    // No hidden files are left beside the settings, including temporary copies whose names start
    // with a dot.
    EXPECT_EQ(m_appData.findChildFiles(juce::File::findFiles, false, ".*").size(), 0);
    ::umask(oldMask);
}

TEST_F(AppConfigTest, SettingsFileIsReadableByTheFrameworkAsIs)
{
    auto& config = Config();
    config.Initialise();
    config.SetUsername("Zo\xC3\xAB");
    config.SetIdeaSpaceSort(4);
    config.SetViewAttributes({10, 20, 300, 400}, 2);
    config.Shutdown();

    // millisecondsBeforeSaving -1 and doNotSave keep this reader from writing back to the file it
    // checks.
    juce::PropertiesFile::Options options;
    options.applicationName = "Tidemark";
    options.millisecondsBeforeSaving = -1;
    options.doNotSave = true;
    juce::PropertiesFile plain(SettingsFile(), options);
    ASSERT_TRUE(plain.isValidFile());
    EXPECT_EQ(plain.getValue("Username"), juce::String::fromUTF8("Zo\xC3\xAB"));
    EXPECT_EQ(plain.getIntValue("IdeaSpaceSort"), 4);
    // The view data sits as a child element of its VALUE, read through getXmlValue.
    const auto viewData = plain.getXmlValue("ViewData");
    ASSERT_NE(viewData, nullptr);
    EXPECT_TRUE(viewData->hasTagName("ViewData"));
    EXPECT_EQ(viewData->getIntAttribute("Width"), 300);
}

// Text values come back exactly as they were set, whatever characters they
// hold, and the file stays well-formed XML 1.0.

// True when `text` is well-formed as far as the characters go: valid UTF-8,
// only characters XML 1.0 allows, and only character references to them.
::testing::AssertionResult HoldsOnlyXmlCharacters(const juce::MemoryBlock& bytes)
{
    // The raw bytes must be valid UTF-8 before any character is looked at.
    const auto* data = static_cast<const char*>(bytes.getData());
    if (!juce::CharPointer_UTF8::isValidString(data, static_cast<int>(bytes.getSize())))
        return ::testing::AssertionFailure() << "not UTF-8";
    const auto text = juce::String::fromUTF8(data, static_cast<int>(bytes.getSize()));
    // These are the characters XML 1.0 allows: tab, LF, CR, 0x20 to 0xD7FF, 0xE000 to 0xFFFD and
    // 0x10000 to 0x10FFFF. Surrogates and U+FFFE and U+FFFF are excluded.
    auto allowed = [](juce::juce_wchar c) {
        return c == 0x09 || c == 0x0a || c == 0x0d || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
               || (c >= 0x10000 && c <= 0x10ffff);
    };
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        if (!allowed(*p))
            return ::testing::AssertionFailure() << "raw character " << static_cast<int>(*p);
    // Each character reference is checked as well. The next search starts two characters past the
    // current "&#".
    for (int at = text.indexOf("&#"); at >= 0; at = text.indexOf(at + 2, "&#"))
    {
        const int end = text.indexOfChar(at, ';');
        if (end < 0)
            return ::testing::AssertionFailure() << "unterminated reference";
        auto body = text.substring(at + 2, end);
        // "x" or "X" marks a hex reference: "&#x1F;" gives 31, which is refused, while "&#10;"
        // gives 10, which is allowed. A body that does not parse gives 0 and is refused.
        const bool hex = body.startsWithIgnoreCase("x");
        const auto code = hex ? body.substring(1).getHexValue64() : body.getLargeIntValue();
        // The bound is tested separately from allowed(), because the cast to juce_wchar could turn
        // a very large code into one inside the allowed ranges.
        if (!allowed(static_cast<juce::juce_wchar>(code)) || code > 0x10ffff)
            return ::testing::AssertionFailure() << "reference &#" << body << ";";
    }
    return ::testing::AssertionSuccess();
}

// xmllint (libxml2) when it is installed: the strict parser's opinion.
::testing::AssertionResult XmllintAccepts(const juce::File& file)
{
    // If xmllint is not at this path, the check passes with a note, so the test still runs where
    // libxml2's tool is absent.
    const juce::File xmllint("/usr/bin/xmllint");
    if (!xmllint.existsAsFile())
        return ::testing::AssertionSuccess() << "xmllint not installed";
    // --noout only parses the file. A non-zero exit fails the check and shows the tool's output.
    const auto run = td::test::RunTool(xmllint.getFullPathName().toStdString(),
                                       {"--noout", file.getFullPathName().toStdString()});
    if (run.exitStatus != 0)
        return ::testing::AssertionFailure() << "xmllint (" << run.exitStatus << "): " << run.out << run.err;
    return ::testing::AssertionSuccess();
}

TEST_F(AppConfigTest, TextValuesRoundTripExactlyAndKeepTheFileWellFormed)
{
    // Values that begin with '<' must stay text rather than become child elements. Spaces and line
    // endings must not be trimmed or changed. The control characters fall outside XML 1.0's
    // allowed set, yet must come back exactly.
    const std::string values[] = {
        "<x/>tail",
        "<a>b</a>",
        "<x/>",
        "<",
        "  leading and trailing  ",
        " ",
        "\t\r\n",
        "line one\nline two\r\nthree\r",
        "bell \x07 and unit separator \x1f",
        "\x01",
        "vertical \x0b tab and form \x0c feed",
        "noncharacters \xEF\xBF\xBE \xEF\xBF\xBF",
        "Zo\xC3\xAB \xF0\x9F\x8E\xB8 & \"quoted\" 'single'",
        "c2lnbmVk", // looks like base64 and stays text
    };
    Config().Initialise();
    // View data is set once, so every round also checks that an element value survives next to the
    // text values.
    m_config->SetViewAttributes({1, 2, 3, 4}, 1);
    for (const auto& value : values)
    {
        // The value's index, found from its address in the array.
        SCOPED_TRACE(::testing::Message() << "value #" << (&value - values));
        m_config->SetUsername(value);
        m_config->SetLastIdeaPath(value + "/path");
        EXPECT_EQ(m_config->GetUsername(), value);

        // The file is read straight after the setters, without a Save, so the checks see what the
        // store has written by then.
        const auto bytes = td::test::ReadBytes(SettingsFile());
        EXPECT_TRUE(HoldsOnlyXmlCharacters(bytes));
        EXPECT_TRUE(XmllintAccepts(SettingsFile()));

        Reopen();
        EXPECT_EQ(m_config->GetUsername(), value);
        EXPECT_EQ(m_config->GetLastIdeaPath(), value + "/path");
        // The XML value is still an element beside them.
        juce::Rectangle<int> bounds;
        int mode = 0;
        m_config->GetViewAttributes(bounds, mode);
        EXPECT_EQ(bounds, juce::Rectangle<int>(1, 2, 3, 4));
    }
}

// ---------------------------------------------------------------------------
// Web service address

TEST_F(AppConfigTest, CloudServerURLAcceptsHttpsAnywhereAndHttpOnlyOnLoopback)
{
    // The default address uses https, a domain under ".invalid" and the sub-path "api".
    const auto defaultURL = AppConfig::GetDefaultCloudServerURL();
    EXPECT_TRUE(defaultURL.toString(false).startsWith("https://"));
    EXPECT_TRUE(defaultURL.getDomain().endsWith(".invalid"));
    EXPECT_EQ(defaultURL.getSubPath(), "api");

    const struct
    {
        const char* text;
        bool accepted;
    } cases[] = {
        {"https://sync.example.org/api", true},
        {"https://sync.example.org:8443/v2", true},
        {"https://sync.example.org", true},
        {"https://[2001:db8::1]/api", true},
        {"http://127.0.0.1:8080/api", true},
        {"http://127.10.20.30/api", true},
        {"http://localhost:5000", true},
        {"HTTP://LocalHost:5000/api", true},
        {"http://[::1]:9000/api", true},
        {"http://sync.example.org/api", false},
        {"http://192.168.1.10/api", false},
        {"http://10.0.0.1/api", false},
        {"http://128.0.0.1/api", false},
        {"http://127.0.0.1.evil.example/api", false},
        {"http://127.0.0/api", false},
        {"http://localhost.evil.example/api", false},
        {"http://localhost@evil.example/", false},
        {"https://user:pw@sync.example.org/", false},
        {"http://evil.example/?x=http://localhost", false},
        {"http://[::2]/", false},
        {"http://127.0.0.1:99999/", false},
        {"http://127.0.0.1:/", false},
        {"ftp://127.0.0.1/", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"https://exa mple.org/", false},
        {"javascript:alert(1)", false},
        {"sync.example.org/api", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // Each text is checked by the static test first, then read through a settings file.
        EXPECT_EQ(AppConfig::IsAcceptableCloudServerURL(c.text), c.accepted);

        if (m_config != nullptr)
            m_config->Shutdown();
        WriteSettings(SettingsFile(), {{"CloudServerURL", c.text}});
        auto& config = Config();
        // A closed store gives the default whatever the file holds.
        EXPECT_EQ(config.GetCloudServerURL().toString(false), defaultURL.toString(false)) << "while closed";
        config.Initialise();
        const auto expected = c.accepted ? juce::String(c.text) : defaultURL.toString(false);
        EXPECT_EQ(config.GetCloudServerURL().toString(false), expected);
    }
}

TEST_F(AppConfigTest, RefusedCloudServerURLIsLoggedOnceWithoutTheAddress)
{
    // Debug logging is switched on in the same file, so the logger is already installed when the
    // refused address is read.
    WriteSettings(SettingsFile(), {{"CloudServerURL", "http://secret-host.example/api"}, {"EnableDebugLogging", "1"}});
    auto& config = Config();
    config.Initialise();
    ASSERT_TRUE(td::dbg_has_file_logger());
    // Three reads, yet only one log line is expected, so the refusal is not logged on each read.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(config.GetCloudServerURL().toString(false), AppConfig::GetDefaultCloudServerURL().toString(false));
    const auto log = juce::File(config.GetDebugLogFile()).loadFileAsString();
    int lines = 0;
    for (const auto& line : juce::StringArray::fromLines(log))
        if (line.contains("CloudServerURL"))
            ++lines;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(log.contains("ERROR: "));
    // The line is logged as an error without the refused host.
    EXPECT_FALSE(log.contains("secret-host"));
}

// ---------------------------------------------------------------------------
// Fixed values and derived folders

TEST_F(AppConfigTest, FixedValues)
{
    auto& config = Config();
    EXPECT_EQ(config.GetHostIdentifier(), "Linux");
    EXPECT_FALSE(config.GetProductUuid().isNull());
    // A second store on other folders, never opened, has the same product Uuid.
    EXPECT_EQ(config.GetProductUuid(), AppConfig(m_temp.GetChild("other"), m_documents).GetProductUuid());
    EXPECT_EQ(config.GetSupportedAudioFileExts(), "wav;flac;ogg;mp3");
    EXPECT_EQ(config.GetRenderAudioFileExt(), ".wav");
}

TEST_F(AppConfigTest, CloudAudioFileExtensionGetsItsDot)
{
    const struct
    {
        const char* set;
        const char* expected;
    } cases[] = {{nullptr, ".flac"}, {"ogg", ".ogg"}, {".mp3", ".mp3"}, {"", ".flac"}, {"wav", ".wav"}};
    auto& config = Config();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.set != nullptr ? c.set : "(not set)");
        if (c.set != nullptr)
            config.SetCloudAudioFileExt(c.set);
        EXPECT_EQ(config.GetCloudAudioFileExt(), c.expected);
    }
}

TEST_F(AppConfigTest, DerivedFoldersAreCreatedOnEachCall)
{
    auto& config = Config();
    const auto ideas = m_documents.getChildFile("Tidemark Ideas");
    const auto binary = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    const struct
    {
        const char* name;
        // Getters return paths as UTF-8 std::strings, so each is turned back into a juce::File.
        std::function<std::string()> get;
        juce::File expected;
    } cases[] = {
        {"GetIdeasFolder", [&] { return config.GetIdeasFolder(); }, ideas},
        {"GetIdeaFolder", [&] { return config.GetIdeaFolder("4f1c"); }, ideas.getChildFile("4f1c")},
        {"GetIdeaAudioFolder", [&] { return config.GetIdeaAudioFolder("4f1c"); },
         ideas.getChildFile("4f1c").getChildFile("Audio")},
        {"GetIdeaRenderFolder", [&] { return config.GetIdeaRenderFolder("77aa"); },
         ideas.getChildFile("77aa").getChildFile("Renders")},
        {"GetIdeasCacheFolder", [&] { return config.GetIdeasCacheFolder(); }, m_appData.getChildFile("IdeasCache")},
        {"GetApplicationDataFolder(true)", [&] { return config.GetApplicationDataFolder(true); }, m_appData},
        {"GetApplicationDataFolder(false)", [&] { return config.GetApplicationDataFolder(false); },
         binary.getSiblingFile("Tidemark Resources")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File folder(juce::String::fromUTF8(c.get().c_str()));
        EXPECT_EQ(folder, c.expected);
        EXPECT_TRUE(folder.isDirectory());
        // Removed folders come back at the next call.
        if (folder.isAChildOf(m_temp.GetFolder()))
        {
            ASSERT_TRUE(folder.deleteRecursively());
            EXPECT_TRUE(juce::File(juce::String::fromUTF8(c.get().c_str())).isDirectory());
        }
    }
    // The app-data folder is created readable only by its owner.
    EXPECT_EQ(td::GetFilePermissions(m_appData), 0700);

    // The log file's path only: nothing is created for it.
    const juce::File log(juce::String::fromUTF8(config.GetDebugLogFile().c_str()));
    // The log path sits under Logs in the app-data folder, but the file does not exist until
    // logging starts.
    EXPECT_EQ(log, m_appData.getChildFile("Logs").getChildFile("tidemark.log"));
    EXPECT_FALSE(log.exists());
}

TEST_F(AppConfigTest, IdeaFolderNamesNeverLeaveTheIdeasFolder)
{
    auto& config = Config();
    const juce::File ideas(juce::String::fromUTF8(config.GetIdeasFolder().c_str()));
    // Names with "..", an absolute path, a separator, nothing, or a newline must still give
    // folders inside the ideas folder from all three getters.
    for (const char* name : {"../escape", "/tmp/abs", "a/b", "..", "", "x\ny"})
    {
        SCOPED_TRACE(name);
        for (const auto& path : {config.GetIdeaFolder(name), config.GetIdeaAudioFolder(name),
                                 config.GetIdeaRenderFolder(name)})
        {
            const juce::File folder(juce::String::fromUTF8(path.c_str()));
            EXPECT_TRUE(folder.isAChildOf(ideas)) << path;
        }
    }
    // Nothing was created outside the ideas folder, either.
    EXPECT_FALSE(m_documents.getChildFile("escape").exists());
}

TEST_F(AppConfigTest, AnIdeaFolderLinkedToAnotherDiskIsUsedAsItIs)
{
    auto& config = Config();
    const juce::File ideas(juce::String::fromUTF8(config.GetIdeasFolder().c_str()));
    const auto elsewhere = m_temp.GetChild("other disk").getChildFile("Big Song");
    ASSERT_TRUE(elsewhere.createDirectory().wasOk());
    // The idea's folder inside the ideas folder is a symbolic link to a folder on another path.
    ASSERT_TRUE(elsewhere.createSymbolicLink(ideas.getChildFile("Big Song"), true));
    // The getters give the path through the link, not the link's target.
    EXPECT_EQ(config.GetIdeaFolder("Big Song"), ideas.getChildFile("Big Song").getFullPathName().toStdString());
    EXPECT_EQ(config.GetIdeaAudioFolder("Big Song"),
              ideas.getChildFile("Big Song").getChildFile("Audio").getFullPathName().toStdString());
    // The Audio folder was created through the link, in the linked folder.
    EXPECT_TRUE(elsewhere.getChildFile("Audio").isDirectory());
    // No folder named Untitled was made in its place.
    EXPECT_FALSE(ideas.getChildFile("Untitled").exists());
}

TEST_F(AppConfigTest, SetIdeasFolderReportsFailureAsTrue)
{
    auto& config = Config();
    const auto original = config.GetIdeasFolder();
    const auto fresh = m_temp.GetChild("elsewhere").getChildFile("My Ideas");
    const auto existing = m_temp.GetChild("existing");
    ASSERT_TRUE(existing.createDirectory().wasOk());
    const auto plainFile = m_temp.GetChild("plain.txt");
    ASSERT_TRUE(plainFile.replaceWithText("x"));

    const struct
    {
        const char* name;
        std::string path;
        bool failed;
        std::string after;
    } cases[] = {
        {"relative path", "relative/ideas", true, original},
        {"empty path", "", true, original},
        {"over a plain file", plainFile.getFullPathName().toStdString(), true, original},
        {"new folder", fresh.getFullPathName().toStdString(), false, fresh.getFullPathName().toStdString()},
        {"existing folder", existing.getFullPathName().toStdString(), false, existing.getFullPathName().toStdString()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // SetIdeasFolder returns true on failure. The cases share one object, so a failed call
        // must leave the folder set by the last successful one.
        EXPECT_EQ(config.SetIdeasFolder(c.path), c.failed);
        EXPECT_EQ(config.GetIdeasFolder(), c.after);
    }
    // The new folder was created when it was set.
    EXPECT_TRUE(fresh.isDirectory());
    // Idea folders follow the last folder set.
    EXPECT_EQ(config.GetIdeaFolder("abc"), existing.getChildFile("abc").getFullPathName().toStdString());
}

// ---------------------------------------------------------------------------
// View data

TEST_F(AppConfigTest, ViewDataRoundTrip)
{
    auto& config = Config();
    juce::Rectangle<int> bounds(1, 2, 3, 4);
    int mode = 9;
    // Set while closed: the call is dropped, and the get leaves its arguments as they were.
    config.SetViewAttributes({50, 60, 700, 800}, 1);
    config.GetViewAttributes(bounds, mode);
    EXPECT_EQ(bounds, juce::Rectangle<int>(1, 2, 3, 4)) << "closed store leaves the arguments";
    EXPECT_EQ(mode, 9);

    config.Initialise();
    config.GetViewAttributes(bounds, mode);
    EXPECT_EQ(bounds, juce::Rectangle<int>(1, 2, 3, 4)) << "nothing stored leaves the arguments";
    EXPECT_EQ(mode, 9);

    // A negative X is stored as is.
    config.SetViewAttributes({-50, 60, 700, 800}, 3);
    Reopen();
    m_config->GetViewAttributes(bounds, mode);
    EXPECT_EQ(bounds, juce::Rectangle<int>(-50, 60, 700, 800));
    EXPECT_EQ(mode, 3);
    const auto xml = juce::parseXML(SettingsFile());
    ASSERT_NE(xml, nullptr);
    // Stored as a VALUE named ViewData that holds a ViewData child element.
    const auto* value = xml->getChildByAttribute("name", "ViewData");
    ASSERT_NE(value, nullptr);
    ASSERT_NE(value->getChildByName("ViewData"), nullptr);
    EXPECT_EQ(value->getChildByName("ViewData")->getIntAttribute("Height"), 800);
}

TEST_F(AppConfigTest, ViewDataMissingAttributesReadAsZero)
{
    // The element holds only X and Height, so the missing attributes and the mode read as 0,
    // giving (5, 0, 0, 7).
    WriteSettings(SettingsFile(), {{"ViewData", "<ViewData X=\"5\" Height=\"7\"/>"}});
    auto& config = Config();
    config.Initialise();
    juce::Rectangle<int> bounds(1, 1, 1, 1);
    int mode = 4;
    config.GetViewAttributes(bounds, mode);
    EXPECT_EQ(bounds, juce::Rectangle<int>(5, 0, 0, 7));
    EXPECT_EQ(mode, 0);
}

// ---------------------------------------------------------------------------
// Debug log switch

TEST_F(AppConfigTest, DebugLogSwitchInstallsTheFileLogger)
{
    auto& config = Config();
    config.Initialise();
    EXPECT_FALSE(config.GetEnableDebugLog());
    EXPECT_FALSE(td::dbg_has_file_logger());

    config.SetEnableDebugLog(true);
    EXPECT_TRUE(config.GetEnableDebugLog());
    EXPECT_TRUE(td::dbg_has_file_logger());
    const juce::File log(juce::String::fromUTF8(config.GetDebugLogFile().c_str()));
    // After switching the log on, a logged line reaches the file, after a header line.
    TD_DBG("AppConfigTest marker line");
    ASSERT_TRUE(log.existsAsFile());
    const auto text = log.loadFileAsString();
    EXPECT_TRUE(text.contains("** tidemark Plug-in **"));
    EXPECT_TRUE(text.contains("AppConfigTest marker line"));

    // Opening the store again applies the stored switch.
    td::dbg_set_file_logger(nullptr, nullptr);
    // With the logger removed by hand, opening a new store installs it again from the stored
    // switch.
    Reopen();
    EXPECT_TRUE(td::dbg_has_file_logger());

    // Switching off removes the logger, so later lines are not written to the file.
    m_config->SetEnableDebugLog(false);
    EXPECT_FALSE(td::dbg_has_file_logger());
    EXPECT_FALSE(m_config->GetEnableDebugLog());
    TD_DBG("AppConfigTest after switching off");
    EXPECT_FALSE(log.loadFileAsString().contains("after switching off"));

    // A logger left over is removed when the stored switch is off.
    td::dbg_set_file_logger(log.getFullPathName().toRawUTF8(), "x");
    // With the stored switch off, opening removes a logger installed by anything else.
    Reopen();
    EXPECT_FALSE(td::dbg_has_file_logger());
}

TEST_F(AppConfigTest, AWiderLogsFolderIsTightenedWhenTheLogOpens)
{
    const auto logs = m_appData.getChildFile("Logs");
    const auto log = logs.getChildFile("tidemark.log");
    ASSERT_TRUE(logs.createDirectory().wasOk());
    ASSERT_TRUE(log.replaceWithText("old line\n"));
    // The Logs folder and the log file exist beforehand with wider modes.
    ASSERT_EQ(::chmod(logs.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ(::chmod(log.getFullPathName().toRawUTF8(), 0644), 0);

    auto& config = Config();
    config.Initialise();
    config.SetEnableDebugLog(true);
    EXPECT_EQ(td::GetFilePermissions(logs), 0700);
    EXPECT_EQ(td::GetFilePermissions(log), 0600);

    // Also when the stored switch opens the log at start-up.
    config.SetEnableDebugLog(false);
    // Widened while logging is off. Switching on again must narrow it back.
    ASSERT_EQ(::chmod(logs.getFullPathName().toRawUTF8(), 0777), 0);
    config.SetEnableDebugLog(true);
    // Widened once more, then only the switch stored as on opens the log in the new store, and the
    // folder is expected at 0700 again.
    ASSERT_EQ(::chmod(logs.getFullPathName().toRawUTF8(), 0750), 0);
    Reopen();
    EXPECT_TRUE(td::dbg_has_file_logger());
    EXPECT_EQ(td::GetFilePermissions(logs), 0700);
}

TEST_F(AppConfigTest, TheSessionKeyIsMaskedInTheLogUnderAnyName)
{
    const std::string key = "b7c1e0f2-session";
    auto& config = Config();
    config.Initialise();
    config.SetEnableDebugLog(true);
    const juce::File log(juce::String::fromUTF8(config.GetDebugLogFile().c_str()));

    // Setting the key makes the logger mask it, whether it follows the key's name or a query
    // parameter.
    config.SetApiSessionKey(key);
    TD_DBG("ApiSessionKey " << key);
    TD_DBG("CloudClient: GET /api/ideas?session=" << key);

    // A key found in the credential file at start-up is masked too.
    td::dbg_set_session_key({});
    // With masking cleared, a new store must register the key it reads from the credential file.
    Reopen();
    TD_DBG("reopened with " << key);
    const auto text = log.loadFileAsString();
    EXPECT_TRUE(text.contains("ApiSessionKey ***"));
    EXPECT_TRUE(text.contains("session=***"));
    EXPECT_TRUE(text.contains("reopened with ***"));
    EXPECT_FALSE(text.contains(juce::String(key)));

    // Logging out stops masking the old key (it is no longer anything).
    m_config->SetApiSessionKey("");
    // After the key is emptied, dbg_redact leaves text that holds the old key unchanged.
    EXPECT_EQ(td::dbg_redact("was " + key), "was " + key);
}

TEST_F(AppConfigTest, DebugLogSwitchWhileClosedIsNotStored)
{
    auto& config = Config();
    // Switched on while closed: the logger is installed at once, but the switch is not stored.
    config.SetEnableDebugLog(true);
    EXPECT_TRUE(td::dbg_has_file_logger());
    EXPECT_FALSE(config.GetEnableDebugLog());
    config.Initialise();
    // Opening finds no stored switch and removes the logger.
    EXPECT_FALSE(config.GetEnableDebugLog());
    EXPECT_FALSE(td::dbg_has_file_logger());
}

// ---------------------------------------------------------------------------
// The process-wide instance

class ScopedEnv
{
public:
    ScopedEnv(const char* name, const juce::String& value) : m_name(name)
    {
        // Keeps the previous value so the destructor can write it back.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.toRawUTF8(), 1);
    }
    ~ScopedEnv() { ::setenv(m_name, m_old.c_str(), 1); }

private:
    const char* m_name;
    std::string m_old;
};

TEST(AppConfigInstance, FollowsXdgConfigHomeAtEachOpening)
{
    // The process-wide store, which must be the same object on each call.
    auto* config = td::IAppConfig::GetInstance();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config, td::IAppConfig::GetInstance());

    // The test runs under a sandbox home. The ideas folder must sit in the user's documents folder
    // inside it.
    const auto sandbox = juce::File(juce::String(td::test::GetSandboxHome()));
    EXPECT_EQ(juce::File(juce::String::fromUTF8(config->GetIdeasFolder().c_str())).getParentDirectory(),
              juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
    EXPECT_TRUE(juce::File(juce::String::fromUTF8(config->GetIdeasFolder().c_str())).isAChildOf(sandbox));

    td::test::TempFolder first;
    td::test::TempFolder second;
    const struct
    {
        const char* name;
        juce::String xdg;
        juce::File expected;
    } cases[] = {
        {"absolute", first.GetFolder().getFullPathName(), first.GetChild("Tidemark")},
        {"another", second.GetFolder().getFullPathName(), second.GetChild("Tidemark")},
        {"relative is ignored", "relative/config", sandbox.getChildFile(".config").getChildFile("Tidemark")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedEnv env("XDG_CONFIG_HOME", c.xdg);
        // Each opening reads the variable again, so one object moves between folders. Shutdown
        // writes that case's settings, holding its name, into the folder expected.
        config->Initialise();
        EXPECT_EQ(juce::File(juce::String::fromUTF8(config->GetApplicationDataFolder(true).c_str())), c.expected);
        config->SetUsername(c.name);
        config->Shutdown();
        const auto settings = c.expected.getChildFile("Tidemark.settings");
        ASSERT_TRUE(settings.existsAsFile());
        EXPECT_TRUE(settings.loadFileAsString().contains(c.name));
        EXPECT_EQ(td::GetFilePermissions(settings), 0600);
    }
    // Removes the .config folder the relative case created in the sandbox home.
    sandbox.getChildFile(".config").deleteRecursively();
}
} // namespace
