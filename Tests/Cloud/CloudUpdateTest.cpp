// The product update check against the reference service.

#include "CloudServiceFixture.h"

#include <gtest/gtest.h>

namespace
{
using namespace td::test;
using td::CloudSync;

// Builds one compact JSON object for the update listing the service is told to serve; a listing is
// an array of these, joined by commas inside brackets. Because `latest` defaults to true, a lone
// entry is the one the client weighs. The juce::var takes over the DynamicObject, which is
// reference-counted, so there is nothing to delete.
juce::String Entry(const juce::String& version, const juce::String& link, bool latest = true,
                   const juce::String& text = "Tidemark new")
{
    auto* o = new juce::DynamicObject();
    o->setProperty("IsLatest", latest);
    o->setProperty("Version", version);
    o->setProperty("MoreInfoUrl", link);
    o->setProperty("FriendlyVersionDisplayString", text);
    return juce::JSON::toString(juce::var(o), true);
}

class CloudUpdate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stops the test if the service child is not running, and prints what it wrote as errors.
        ASSERT_TRUE(service.IsRunning()) << service.Errors();
        // Every client built from `config` asks the service as this newly created account.
        config.SetApiSessionKey(service.CreateUserAndLogOn("ursula", "secret-1"));
    }

    // Pins the version the client thinks it runs, so the newer-or-not comparison has a fixed
    // baseline instead of the build's own version.
    CloudSync::Options Running(const char* version)
    {
        auto options = FastClientOptions();
        options.runningVersion = version;
        return options;
    }

    CloudServiceProcess service;
    CloudTestConfig config{service.BaseUrl()};
};

TEST_F(CloudUpdate, RunningVersionComesFromTheBuild)
{
    CloudSync client(&config);
    // Without Running(), the version comes from the build and must still parse as a valid version.
    EXPECT_TRUE(td::cloud::IsValidVersion(client.GetRunningVersion())) << client.GetRunningVersion();
    EXPECT_NE(client.GetRunningVersion(), "");
}

TEST_F(CloudUpdate, OnlyANewerLatestVersionIsOffered)
{
    const juce::String link = "https://127.0.0.1/tidemark/release-notes";
    // Worked cases against 1.2.0: 1.10.0 is newer because parts compare as numbers (10 > 2); 1.2
    // counts as equal; the first entry marked latest decides, so 1.0.0 hides a later 9.0.0; text
    // stays empty whenever nothing is offered.
    const struct
    {
        const char* name;
        juce::String updates;
        bool offered;
        const char* text;
    } cases[] = {
        {"newer", "[" + Entry("1.2.1", link) + "]", true, "Tidemark new"},
        {"newer by number", "[" + Entry("1.10.0", link) + "]", true, "Tidemark new"},
        {"same", "[" + Entry("1.2.0", link) + "]", false, ""},
        {"same, shorter", "[" + Entry("1.2", link) + "]", false, ""},
        {"older", "[" + Entry("1.1.9", link) + "]", false, ""},
        {"malformed", "[" + Entry("1.3-beta", link) + "]", false, ""},
        {"empty version", "[" + Entry("", link) + "]", false, ""},
        {"second entry is the latest",
         "[" + Entry("9.0.0", link, false) + "," + Entry("1.2.5", link, true, "second") + "]", true, "second"},
        {"first latest wins", "[" + Entry("1.0.0", link) + "," + Entry("9.0.0", link) + "]", false, ""},
        {"no latest entry", "[" + Entry("9.0.0", link, false) + "]", false, ""},
        {"nothing listed", "[]", false, ""},
    };
    // A fresh client for each case, so no cached answer carries over.
    for (const auto& c : cases)
    {
        ASSERT_TRUE(service.SetUpdates(c.updates.toStdString())) << c.name;
        CloudSync client(&config, Running("1.2.0"));
        juce::String url = "x", text = "x";
        // Before any fetch the lookup reports NotFound and overwrites the "x" placeholders with
        // empty strings.
        EXPECT_EQ(client.GetProductUpdateInfo(url, text), td::NotFound) << c.name; // nothing asked yet
        EXPECT_TRUE(url.isEmpty() && text.isEmpty()) << c.name;
        // The checks right after rely on the fetch having finished when this returns.
        client.cacheProductUpdateInfo();
        // A well-formed answer counts as cached even when it offers nothing; the fault test shows
        // the opposite.
        EXPECT_TRUE(client.IsUpdateInfoCached()) << c.name;
        EXPECT_EQ(client.GetProductUpdateInfo(url, text), c.offered ? td::Ok : td::NotFound) << c.name;
        EXPECT_EQ(url, c.offered ? link : juce::String()) << c.name;
        EXPECT_EQ(text, juce::String(c.text)) << c.name;
    }
}

// Each link fails a rule the first test's link meets: https, on the service's own host, with no
// shell characters, not empty.
TEST_F(CloudUpdate, LinksOffTheServiceOrWithShellCharactersAreDropped)
{
    const struct
    {
        const char* name;
        juce::String link;
    } cases[] = {
        {"shell", "https://127.0.0.1/\"$(touch /tmp/td-update-link)\"`id`"},
        {"plain http", "http://127.0.0.1/notes"},
        {"other host", "https://elsewhere.invalid/notes"},
        {"missing", ""},
    };
    for (const auto& c : cases)
    {
        // 99.0 against 1.0 always passes the version check, so only the link decides.
        ASSERT_TRUE(service.SetUpdates(("[" + Entry("99.0", c.link) + "]").toStdString()));
        CloudSync client(&config, Running("1.0"));
        client.cacheProductUpdateInfo();
        juce::String url, text;
        // The version text is kept; without a usable link nothing is offered.
        EXPECT_EQ(client.GetProductUpdateInfo(url, text), td::NotFound) << c.name;
        EXPECT_TRUE(url.isEmpty()) << c.name;
        EXPECT_EQ(text, "Tidemark new") << c.name;
    }
}

TEST_F(CloudUpdate, NoUsableAnswerIsAskedAgainLater)
{
    const juce::String link = "https://127.0.0.1/notes";
    ASSERT_TRUE(service.SetUpdates(("[" + Entry("2.0", link) + "]").toStdString()));
    CloudSync client(&config, Running("1.0"));
    for (const char* kind : {"status", "malformed", "truncated", "empty", "result"})
    {
        // The number passed with each fault is 3 for "result" and 500 for every other kind.
        service.AddFault("/api/Installer/Product/Updates", kind, std::string(kind) == "result" ? 3 : 500);
        client.cacheProductUpdateInfo();
        EXPECT_FALSE(client.IsUpdateInfoCached()) << kind;
        // Clearing the fault after each kind tests each kind alone and lets the final request
        // succeed.
        service.ClearFaults();
    }
    // A key the service refuses is no answer either.
    config.SetApiSessionKey("refused");
    client.cacheProductUpdateInfo();
    EXPECT_FALSE(client.IsUpdateInfoCached());
    // The same client succeeds once the key is valid again, so a failed fetch does not stick, and
    // the key is read from the config at request time.
    config.SetApiSessionKey(service.CreateUserAndLogOn("ursula", "secret-1"));
    client.cacheProductUpdateInfo();
    juce::String url, text;
    EXPECT_EQ(client.GetProductUpdateInfo(url, text), td::Ok);
    EXPECT_EQ(url, link);
}
} // namespace
