// The request frame's rules, without a service: which addresses and
// redirects are used, what reaches the log, and how answers are read.

#include "CloudSync/CloudAnswers.h"
#include "CloudSync/CloudSync.h"
#include "CloudSync/CloudWebClient.h"

#include <gtest/gtest.h>

namespace
{
using td::CloudWebClient;
namespace cloud = td::cloud;

// Checks, with no service running, the pure helpers that frame cloud requests: which service
// addresses and redirect targets CloudWebClient accepts, how addresses are masked and long texts
// shortened for the log, and how the td::cloud parsers turn answer text into results, version
// orders, link checks and lists. Each test is a table of inputs and expected outcomes, looped so
// that a failing row is reported by its input. No state is shared between the tests, so their
// order does not matter. This first one accepts https to a well-formed host, and plain http only
// for the loopback hosts in the table.
TEST(CloudFrame, ServiceAddressesAreHttpsOrLoopbackHttp)
{
    const struct
    {
        const char* url;
        bool accepted;
    } cases[] = {
        {"https://cloud.example.invalid/api", true},
        {"https://cloud.example.invalid:8443/api", true},
        {"http://127.0.0.1:8080/api", true},
        {"http://127.4.5.6/api", true},
        {"http://localhost:1234/api", true},
        {"http://[::1]:1234/api", true},
        {"http://cloud.example.invalid/api", false},
        {"http://128.0.0.1/api", false},
        {"http://127.0.0.1.example.invalid/api", false},
        {"https://user@cloud.example.invalid/api", false},
        {"http://evil.invalid@127.0.0.1/api", false},
        {"ftp://127.0.0.1/api", false},
        {"file:///etc/hostname", false},
        {"https:///api", false},
        {"https://host:99999/api", false},
        {"https://ho st/api", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloudWebClient::IsAcceptableServiceUrl(c.url), c.accepted) << c.url;
}

// A redirect is followed only if it stays on the same host and does not drop from https to http;
// on https a port change is allowed, while on loopback http another port is refused unless the
// target is https.
TEST(CloudFrame, RedirectsStayOnTheHostAndSecure)
{
    const struct
    {
        const char* from;
        const char* to;
        bool followed;
    } cases[] = {
        {"https://a.invalid/api/x", "https://a.invalid/api/y", true},
        {"https://a.invalid/api/x", "https://a.invalid:444/y", true},
        {"https://a.invalid/api/x", "http://a.invalid/api/y", false},
        {"https://a.invalid/api/x", "https://b.invalid/api/y", false},
        {"http://127.0.0.1:5000/api/x", "http://127.0.0.1:5000/api/y", true},
        {"http://127.0.0.1:5000/api/x", "http://127.0.0.1:5001/api/y", false},
        {"http://127.0.0.1:5000/api/x", "http://localhost:5000/api/y", false},
        {"http://127.0.0.1:5000/api/x", "file:///etc/hostname", false},
        {"http://127.0.0.1:5000/api/x", "https://127.0.0.1/api/y", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CloudWebClient::IsAcceptableRedirect(c.from, c.to), c.followed) << c.from << " -> " << c.to;
}

// ForLog must replace only the sessionKey value with *** and leave other parameters readable.
TEST(CloudFrame, LoggedAddressesMaskTheSessionKey)
{
    const juce::URL url = juce::URL("https://a.invalid/api/Tidemark/IdeaId")
                              .withParameter("sessionKey", "0123abcd")
                              .withParameter("lastSyncTime", "5");
    const auto text = CloudWebClient::ForLog(url);
    EXPECT_FALSE(text.contains("0123abcd")) << text;
    EXPECT_TRUE(text.contains("sessionKey=***")) << text;
    EXPECT_TRUE(text.contains("lastSyncTime=5")) << text;
    // With a limit of 10, a 500-character text keeps its first ten characters, then "...", and
    // ends with its full length; a text within the limit comes back unchanged.
    const auto shortened = CloudWebClient::Shorten(juce::String::repeatedString("x", 500), 10);
    EXPECT_TRUE(shortened.startsWith("xxxxxxxxxx...")) << shortened;
    EXPECT_TRUE(shortened.endsWith("(500 characters)")) << shortened;
    EXPECT_EQ(CloudWebClient::Shorten("short", 10), "short");
}

TEST(CloudFrame, VersionsCompareByNumber)
{
    const struct
    {
        const char* a;
        const char* b;
        int order;
        bool valid;
    } cases[] = {
        {"1.10", "1.9", 1, true},   {"1.9", "1.10", -1, true}, {"1.0", "1", 0, true},
        {"0.1.0", "0.1.0", 0, true}, {"2", "1.99.99", 1, true}, {"0.0.9", "0.1.0", -1, true},
        {"1.x", "1.0", 0, false},    {"", "1.0", 0, false},      {"1..2", "1.0", 0, false},
        {"1.0-beta", "1.0", 0, false}, {"12345678901", "1", 0, false},
    };
    for (const auto& c : cases)
    {
        // The flag starts as the opposite of the expected value, so the check proves
        // CompareVersions writes it.
        bool valid = !c.valid;
        const int order = cloud::CompareVersions(c.a, c.b, &valid);
        EXPECT_EQ(valid, c.valid) << c.a << " vs " << c.b;
        // Only the sign is checked; invalid input (a non-digit part, empty text, an empty part, a
        // suffix, or a part too long for an int) must also give 0.
        EXPECT_EQ(order > 0 ? 1 : order < 0 ? -1 : 0, c.order) << c.a << " vs " << c.b;
    }
}

// Update links must be https on the service's host, whatever their port, path, query or fragment;
// the service here is plain http on port 4000, yet its own http link is refused.
TEST(CloudFrame, UpdateLinksMustBeHttpsOnTheServiceHost)
{
    const char* service = "http://127.0.0.1:4000/api";
    const struct
    {
        const char* link;
        bool accepted;
    } cases[] = {
        {"https://127.0.0.1/tidemark/updates", true},
        {"https://127.0.0.1:8443/notes?v=2#top", true},
        {"http://127.0.0.1:4000/notes", false},
        {"https://elsewhere.invalid/notes", false},
        {"https://127.0.0.1/\"$(touch /tmp/x)\"", false},
        {"https://127.0.0.1/`id`", false},
        {"https://127.0.0.1/a b", false},
        {"https://127.0.0.1/a|b", false},
        {"https://user@127.0.0.1/a", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    // Links holding quotes, backticks, spaces, pipes or user info are refused even on the right
    // host.
    for (const auto& c : cases)
        EXPECT_EQ(cloud::IsAcceptableUpdateLink(c.link, service), c.accepted) << c.link;
}

// ParseAnswer returns the integer Result of a JSON object, and 1 for anything else: a string or
// oversized Result, a missing field, a list, empty text, HTML or broken JSON.
TEST(CloudFrame, AnswersReadTheirResultOrCountAsUnavailable)
{
    const struct
    {
        const char* text;
        int result;
    } cases[] = {
        {R"({"Result":0})", 0},
        {R"({"Result":4,"x":1})", 4},
        {R"({"Result":"0"})", 1},
        {R"({"NoResult":0})", 1},
        {R"([1,2])", 1},
        {"", 1},
        {"<html>502 Bad Gateway</html>", 1},
        {R"({"Result":0,"ApiSessionKey":"k",,]{)", 1},
        {R"({"Result":99999999999999999999999})", 1},
    };
    for (const auto& c : cases)
    {
        juce::var json;
        EXPECT_EQ(cloud::ParseAnswer(c.text, json), c.result) << c.text;
    }
    // Deep nesting is refused before it is parsed.
    juce::var json;
    EXPECT_EQ(cloud::ParseAnswer(juce::String::repeatedString("[", 100000), json), 1);

    // Codes 0, 1, 2 and 4 have their own results; other codes, such as 3 and -7, map to Failed.
    const struct
    {
        int service;
        td::Result mapped;
    } map[] = {{0, td::Ok}, {1, td::Unavailable}, {2, td::NotLoggedIn}, {4, td::NotFound}, {3, td::Failed},
               {-7, td::Failed}};
    for (const auto& m : map)
        EXPECT_EQ(cloud::MapServiceResult(m.service), m.mapped) << m.service;
}

TEST(CloudFrame, ListsNameLanguagesAndCountriesByTheirRules)
{
    // Languages are keyed by Id, and a repeated Id keeps its first entry, so 2 stays Deutsch and
    // not Second; for Id 4 the expected name is the English one.
    const auto languages = cloud::ParseLanguages(
        R"([{"Id":4,"EnglishName":"Japanese","NativeName":"Nihongo"},{"Id":2,"EnglishName":"German","NativeName":"Deutsch"},)"
        R"({"Id":2,"EnglishName":"Other","NativeName":"Second"},{"Id":5,"EnglishName":"chinese","NativeName":"Zhongwen"}])");
    EXPECT_EQ(languages, (std::map<int, std::string>{{2, "Deutsch"}, {4, "Japanese"}, {5, "Zhongwen"}}));

    // Countries map Name to Abbreviation, and a repeated name keeps its first abbreviation, so
    // Twice maps to T1.
    const auto countries = cloud::ParseCountries(
        R"([{"Name":"Twice","Abbreviation":"T1"},{"Name":"Twice","Abbreviation":"T2"},{"Name":"Norway","Abbreviation":"NO"}])");
    EXPECT_EQ(countries, (std::map<std::string, std::string>{{"Norway", "NO"}, {"Twice", "T1"}}));

    // An answer that is not a list, or empty text, gives an empty map.
    EXPECT_TRUE(cloud::ParseCountries(R"({"Result":0})").empty());
    EXPECT_TRUE(cloud::ParseLanguages("").empty());
}

// The creation status is returned only when Result is 0 and the status is present; every other row
// expects -1.
TEST(CloudFrame, AccountCreationAnswers)
{
    const struct
    {
        const char* text;
        int status;
    } cases[] = {
        {R"({"Result":0,"AccountCreationStatus":0})", 0},  {R"({"Result":0,"AccountCreationStatus":6})", 6},
        {R"({"Result":0,"AccountCreationStatus":10})", 10}, {R"({"Result":0})", -1},
        {R"({"Result":1,"AccountCreationStatus":0})", -1}, {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cloud::ParseAccountCreation(c.text), c.status) << c.text;
}

// An idea is kept only if its UUID, file name, each file entry name and download address pass the
// checks; each dropped idea adds one to refused.
TEST(CloudFrame, ListingsDropEntriesWithHostileNamesOrAddresses)
{
    const juce::String service = "http://127.0.0.1:4000/api";
    // The idea summary is itself JSON, embedded as a string through JSON::toString inside the
    // entry.
    auto entry = [](const juce::String& uuid, const juce::String& fileName, const juce::String& fileEntryName,
                    const juce::String& url) {
        auto summary = "{\"UUID\":\"" + uuid + "\",\"FileName\":\"" + fileName + "\",\"Revision\":3}";
        return "{\"State\":0,\"IdeaJson\":" + juce::JSON::toString(summary) + ",\"Files\":[{\"Name\":\""
               + fileEntryName + "\",\"DownloadUrl\":\"" + url + "\",\"ModificationTime\":5,\"Revision\":3}]}";
    };
    const juce::String good = "0123456789abcdef0123456789abcdef";
    const juce::String okUrl = "http://127.0.0.1:4000/api/Tidemark/FileData/x?token=y";
    // Only the first entry is clean; each other one spoils one field: a file name with a path,
    // only dots or nothing, an entry name that climbs, starts with ~ or a dot or holds a slash, a
    // file or other-host address, or a UUID that is a path.
    const juce::StringArray entries = {
        entry(good, good + ".td", "take.flac", okUrl),
        entry(good, "../x.td", "take.flac", okUrl),
        entry(good, "/tmp/x.td", "take.flac", okUrl),
        entry(good, "...td", "take.flac", okUrl),
        entry(good, "", "take.flac", okUrl),
        entry(good, good + ".td", "../../../x", okUrl),
        entry(good, good + ".td", "~/x", okUrl),
        entry(good, good + ".td", "a/b.wav", okUrl),
        entry(good, good + ".td", ".hidden", okUrl),
        entry(good, good + ".td", "take.flac", "file:///etc/hostname"),
        entry(good, good + ".td", "take.flac", "https://elsewhere.invalid/x"),
        entry("../../x", good + ".td", "take.flac", okUrl),
    };
    const auto listing = cloud::ParseIdeaListing(
        "{\"Result\":0,\"CurrentUtcTimeMS\":1234,\"Ideas\":[" + entries.joinIntoString(",") + "]}", service);
    EXPECT_EQ(listing.result, 0);
    EXPECT_EQ(listing.serverTimeMs, 1234);
    ASSERT_EQ(listing.ideas.size(), 1u);
    // 12 entries with one kept gives 11 refused.
    EXPECT_EQ(listing.refused, entries.size() - 1);
    EXPECT_EQ(listing.ideas[0].uuid, good);
    EXPECT_EQ(listing.ideas[0].revision, 3);
    ASSERT_EQ(listing.ideas[0].files.size(), 1u);
    EXPECT_EQ(listing.ideas[0].files[0].name, "take.flac");
    EXPECT_EQ(listing.ideas[0].files[0].modificationMs, 5);
}

// GetConnectionType is expected to return the fixed value 3.
TEST(CloudFrame, ConnectionAlwaysCountsAsWifi)
{
    EXPECT_EQ(td::GetConnectionType(), 3);
}
} // namespace
