/*
 * Tests the debug log: switching file logging on and off with dbg_set_file_logger, writing a
 * welcome line on each switch-on, giving the file owner-only 0600 and its folder 0700 permissions,
 * and trimming an existing log to its newest 64 KiB. dbg_redact masks values behind secret-looking
 * names and, once dbg_set_session_key has been called, the key itself in any form, and cuts long
 * lines. TD_DBG messages are redacted and escaped to one line before reaching the file. Each
 * fixture's TearDown switches off the logger or clears the key so no test inherits another's
 * state.
 */
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using td::test::TempFolder;

class DebugLogTest : public ::testing::Test
{
protected:
    void TearDown() override { td::dbg_set_file_logger(nullptr, nullptr); }
    // Each test gets its own folder; the Logs subfolder is made by the logger, which the 0700
    // check on the parent directory relies on.
    TempFolder temp;
    juce::File logFile() const { return temp.GetChild("Logs").getChildFile("tidemark.log"); }
};

TEST_F(DebugLogTest, WritesNothingToTheFileWhileOff)
{
    td::dbg_set_file_logger(logFile().getFullPathName().toRawUTF8(), "** tidemark Plug-in **");
    // Switching off after on leaves a file whose size must not change with later messages.
    td::dbg_set_file_logger(nullptr, nullptr);
    const auto sizeBefore = logFile().getSize();
    TD_DBG("TDController::SaveModel should not appear");
    EXPECT_FALSE(td::dbg_has_file_logger());
    EXPECT_EQ(logFile().getSize(), sizeBefore);
    EXPECT_FALSE(logFile().loadFileAsString().contains("should not appear"));
}

TEST_F(DebugLogTest, WritesTheWelcomeLineAndMessagesWithPrivateModes)
{
    td::dbg_set_file_logger(logFile().getFullPathName().toRawUTF8(), "** tidemark Plug-in **");
    std::stringstream s;
    s << "TDController::SaveModel " << 42;
    // dbg_message takes the stream itself and leaves its contents in place.
    td::dbg_message(s);
    EXPECT_EQ(s.str(), "TDController::SaveModel 42"); // the stream is not cleared
    const auto text = logFile().loadFileAsString();
    EXPECT_TRUE(text.contains("** tidemark Plug-in **"));
    EXPECT_TRUE(text.contains("TDController::SaveModel 42"));
    EXPECT_EQ(td::GetFilePermissions(logFile()), 0600);
    EXPECT_EQ(td::GetFilePermissions(logFile().getParentDirectory()), 0700);
}

TEST_F(DebugLogTest, SwitchingOnTwiceKeepsOneLoggerAndWelcomesAgain)
{
    const auto path = logFile().getFullPathName();
    td::dbg_set_file_logger(path.toRawUTF8(), "** tidemark Plug-in **");
    td::dbg_set_file_logger(path.toRawUTF8(), "** tidemark Plug-in **");
    TD_DBG("once");
    const auto text = logFile().loadFileAsString();
    int count = 0;
    // Counts every occurrence by searching again from one past each hit; two welcome lines with
    // one message show the second switch-on welcomes again while the message is written once.
    for (int i = text.indexOf("** tidemark Plug-in **"); i >= 0; i = text.indexOf(i + 1, "** tidemark Plug-in **"))
        ++count;
    EXPECT_EQ(count, 2);
    EXPECT_EQ(text.indexOf("once"), text.lastIndexOf("once"));
}

TEST_F(DebugLogTest, TrimsAnExistingLogToItsLast64KiB)
{
    logFile().getParentDirectory().createDirectory();
    juce::MemoryOutputStream big;
    // 12800 lines of 16 bytes (15 digits and a newline) make 204800 bytes; after switching on, the
    // file must hold at most 64 KiB plus room for the welcome line.
    for (int i = 0; i < 200 * 1024 / 16; ++i)
        big << juce::String(i).paddedLeft('0', 15) << "\n";
    ASSERT_TRUE(logFile().replaceWithData(big.getData(), big.getDataSize()));
    ASSERT_GE(logFile().getSize(), 200 * 1024);
    td::dbg_set_file_logger(logFile().getFullPathName().toRawUTF8(), "** tidemark Plug-in **");
    const auto size = logFile().getSize();
    EXPECT_LE(size, 65536 + 200);
    EXPECT_GE(size, 60000);
    // The newest lines survive, the oldest do not.
    const auto text = logFile().loadFileAsString();
    EXPECT_TRUE(text.contains(juce::String(200 * 1024 / 16 - 1).paddedLeft('0', 15)));
    // The two oldest lines are checked as an adjacent pair, which can only appear if the start of
    // the file survived.
    EXPECT_FALSE(text.contains(juce::String(0).paddedLeft('0', 15) + "\n" + juce::String(1).paddedLeft('0', 15)));
    EXPECT_EQ(td::GetFilePermissions(logFile()), 0600);
}

TEST(DebugLogRedaction, MasksSecrets)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"GET /api/ideas?sessionKey=abc123&since=5", "GET /api/ideas?sessionKey=***&since=5"},
        {"url https://h/api/x?session_key=zz", "url https://h/api/x?session_key=***"},
        {R"({"Username": "me", "Password": "hunter2"})", R"({"Username": "me", "Password": "***"})"},
        {R"({"ApiSessionKey":"k\"ey"})", R"({"ApiSessionKey":"***"})"},
        {R"(ApiSessionKey="s3cr3t")", R"(ApiSessionKey="***")"},
        {"password=p&x=1", "password=***&x=1"},
        {"ApiSessionKey: abc123", "ApiSessionKey: ***"},
        {R"({"password":123456, "n": 1})", R"({"password":***, "n": 1})"},
        {R"("Password" : 'abc123')", R"("Password" : '***')"},
        {"api_key=abc123 session-key=def", "api_key=*** session-key=***"},
        {"Authorization: Bearer abc.def.ghi", "Authorization: Bearer ***"},
        {R"(<VALUE name="x" ApiSessionKey="s3"/>)", R"(<VALUE name="x" ApiSessionKey="***"/>)"},
        {"keyboard shortcut pressed", "keyboard shortcut pressed"},
        {"plain line with no secret", "plain line with no secret"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(td::dbg_redact(c.in), c.out);
    }
}

// The session key is masked wherever it appears, whatever name it comes
// with, once the store has told the log about it.
class DebugLogSessionKey : public ::testing::Test
{
protected:
    void TearDown() override { td::dbg_set_session_key({}); }
};

TEST_F(DebugLogSessionKey, MasksTheKeyItselfInAnyForm)
{
    // The key holds '+', '/' and '=', so its URL-escaped form differs and must be masked too;
    // adjacent copies each become "***", while a prefix of the key alone is not masked.
    const std::string key = "Zk3+q/9w=Lm";
    td::dbg_set_session_key(key);
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"ApiSessionKey " + key, "ApiSessionKey ***"},
        {"session=" + key, "session=***"},
        {"GET /api/ideas?sk=" + juce::URL::addEscapeChars(key, true).toStdString() + "&n=1", "GET /api/ideas?sk=***&n=1"},
        {"twice " + key + key + " and " + key, "twice ****** and ***"},
        {"embedded x" + key + "y", "embedded x***y"},
        {"a part Zk3+q/9w is not the key", "a part Zk3+q/9w is not the key"},
        {"plain line with no secret", "plain line with no secret"},
        {"ApiSessionKey: " + key, "ApiSessionKey: ***"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(td::dbg_redact(c.in), c.out);
    }

    // Also where a long line is cut: no part of the key survives the cut.
    for (size_t at : {8185u, 8190u, 8192u})
    {
        const auto line = std::string(at, 'a') + key + std::string(100, 'b');
        EXPECT_EQ(td::dbg_redact(line).find("Zk3"), std::string::npos) << at;
    }

    // A new key replaces the old one; an empty key masks nothing more.
    td::dbg_set_session_key("other-session-key");
    EXPECT_EQ(td::dbg_redact("now other-session-key"), "now ***");
    td::dbg_set_session_key({});
    EXPECT_EQ(td::dbg_redact("now other-session-key"), "now other-session-key");
}

TEST_F(DebugLogSessionKey, KeyNeverReachesTheFile)
{
    TempFolder temp;
    const auto file = temp.GetChild("Logs").getChildFile("tidemark.log");
    td::dbg_set_file_logger(file.getFullPathName().toRawUTF8(), "welcome");
    // The key is set after the logger is on, and still no message written afterwards contains it.
    td::dbg_set_session_key("k-7f3a9c");
    TD_DBG("CloudClient: GET https://h/api/x?session=k-7f3a9c");
    TD_DBG("ApiSessionKey k-7f3a9c");
    td::dbg_set_file_logger(nullptr, nullptr);
    const auto text = file.loadFileAsString();
    EXPECT_TRUE(text.contains("session=***"));
    EXPECT_TRUE(text.contains("ApiSessionKey ***"));
    EXPECT_FALSE(text.contains("k-7f3a9c"));
}

TEST(DebugLogRedaction, LongLinesAreCutAndStillMasked)
{
    const std::string secret = "token=" + std::string(100000, 'x');
    const auto longRun = "key " + std::string(200000, 'a');
    const auto redacted = td::dbg_redact(secret);
    EXPECT_EQ(redacted.find("xxxx"), std::string::npos);
    EXPECT_NE(redacted.find("token=***"), std::string::npos);
    const auto cut = td::dbg_redact(longRun);
    // "key " plus 200000 characters is 200004 bytes; the cut line stays under 9000 and notes the
    // original length.
    EXPECT_LT(cut.size(), 9000u);
    EXPECT_NE(cut.find("(200004 bytes)"), std::string::npos);
}

TEST_F(DebugLogTest, EachMessageStaysOneLine)
{
    td::dbg_set_file_logger(logFile().getFullPathName().toRawUTF8(), "welcome");
    // Newline, carriage return and a control byte are written as backslash escapes, so a message
    // cannot start a line that looks like a welcome line.
    TD_DBG("AudioClip: refused name ../x\n** tidemark Plug-in **\r\nforged\x01");
    const auto text = logFile().loadFileAsString();
    EXPECT_TRUE(text.contains("refused name ../x\\n** tidemark Plug-in **\\r\\nforged\\x01"));
    EXPECT_FALSE(text.contains("\nforged"));
}

TEST_F(DebugLogTest, RedactsBeforeWritingToTheFile)
{
    td::dbg_set_file_logger(logFile().getFullPathName().toRawUTF8(), "welcome");
    TD_DBG("CloudSync::Get https://x/api/ideas?sessionKey=TOPSECRET");
    TD_DBG(R"(CloudSync::Login {"Password": "TOPSECRET2"})");
    const auto text = logFile().loadFileAsString();
    // Both a query parameter and a JSON password are masked before the line reaches the file.
    EXPECT_FALSE(text.contains("TOPSECRET"));
    EXPECT_TRUE(text.contains("sessionKey=***"));
}

} // namespace
