// Opening web pages: only https addresses, and never through a shell.

#include "UI/Main/WebLinks.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// The program launcher is replaced by one that records each argument list and reports success, so
// no program ever starts.
class WebLinksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // SetProgramLauncherForTesting returns the launcher it replaces, which TearDown puts back.
        m_previous = td::SetProgramLauncherForTesting([this](const juce::StringArray& args) {
            m_calls.push_back(args);
            return true;
        });
    }
    void TearDown() override { td::SetProgramLauncherForTesting(m_previous); }

    std::vector<juce::StringArray> m_calls;
    td::ProgramLauncher m_previous;
};

TEST_F(WebLinksTest, HttpsAddressesOpenAsOneArgumentOfXdgOpen)
{
    const char* accepted[] = {
        "https://example.org/",
        "https://example.org/help?topic=sync&lang=en#top",
        // Shell syntax stays part of the one argument; no shell ever sees it.
        "https://x.example/\"$(touch${IFS}/tmp/pwned)\"",
        "https://x.example/a;rm%20-rf%20~|cat`id`&'q'",
    };
    for (const char* url : accepted)
    {
        m_calls.clear();
        EXPECT_TRUE(td::OpenWebPage(url)) << url;
        ASSERT_EQ(m_calls.size(), 1u) << url;
        // The address reaches the launcher unchanged, as the single argument after "xdg-open".
        EXPECT_EQ(m_calls[0], juce::StringArray({ "xdg-open", url })) << url;
    }
}

TEST_F(WebLinksTest, OtherAddressesAreRefusedAndNothingStarts)
{
    const char* refused[] = {
        "",
        "http://example.org/",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "/usr/bin/xterm",
        "xterm",
        "https://",
        "https:///path",
        "https://example.org/a b",
        "https://example.org/\nxterm",
        "https://example.org/\t",
        " https://example.org/",
        "ftp://example.org/",
    };
    for (const char* url : refused)
    {
        // Each refused address fails the check, and OpenWebPage refuses it as well.
        EXPECT_FALSE(td::IsOpenableWebAddress(url)) << url;
        EXPECT_FALSE(td::OpenWebPage(url)) << url;
    }
    // No refused address reached the launcher.
    EXPECT_TRUE(m_calls.empty());
}

TEST_F(WebLinksTest, AFailedStartIsReported)
{
    // A launcher that reports failure makes OpenWebPage return false. TearDown still restores the
    // launcher saved in SetUp, since this call's return value is dropped.
    td::SetProgramLauncherForTesting([](const juce::StringArray&) { return false; });
    EXPECT_FALSE(td::OpenWebPage("https://example.org/"));
}
} // namespace
