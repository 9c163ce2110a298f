/*
 * Checks the name and address rules that the sync client applies before it trusts the service. An
 * idea's uuid text must parse to a non-null uuid, and its document path is built from that uuid
 * alone. A file name from a listing resolves inside the idea folder: audio goes to an Audio
 * subfolder, other files stay at the root, and any name that could leave the folder is refused. A
 * download address is accepted only for the service's own host.
 */
#include "CloudSync/CloudSyncNames.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// The canonical form: every accepted spelling must parse back to exactly this text.
constexpr const char* kUuid = "0123456789abcdef0123456789abcdef";
// Semicolon-separated audio extensions. The "Take.FLAC" case shows the match ignores letter case.
constexpr const char* kAudio = "wav;flac;ogg;mp3";

TEST(CloudSyncNames, IdeaUuidTextIsThirtyTwoLowerCaseHexDigits)
{
    struct Case
    {
        const char* text;
        bool uuidText;
        bool parses;
    };
    // Upper-case and dashed forms parse but are not canonical uuid text. The all-zero text is
    // canonical yet does not parse. A short or non-hex string, a path or a ".td" suffix is refused
    // by both checks.
    const Case cases[] = {
        {kUuid, true, true},
        {"0123456789ABCDEF0123456789ABCDEF", false, true},
        {"01234567-89ab-cdef-0123-456789abcdef", false, true},
        {"00000000000000000000000000000000", true, false}, // the null uuid names no idea
        {"0123456789abcdef0123456789abcde", false, false},
        {"0123456789abcdef0123456789abcdeg", false, false},
        {"../23456789abcdef0123456789abcdef", false, false},
        {"", false, false},
        {"0123456789abcdef0123456789abcdef.td", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(td::IsIdeaUuidText(c.text), c.uuidText);
        juce::Uuid uuid;
        EXPECT_EQ(td::ParseIdeaUuid(c.text, uuid) == td::Ok, c.parses);
        if (c.parses)
        {
            EXPECT_EQ(uuid.toString(), juce::String(kUuid));
        }
    }
}

TEST(CloudSyncNames, IdeaDocumentComesFromTheUuidAlone)
{
    td::test::TempFolder temp;
    juce::Uuid uuid;
    ASSERT_EQ(td::ParseIdeaUuid(kUuid, uuid), td::Ok);
    const auto doc = td::GetIdeaDocumentForUuid(temp.GetFolder(), uuid);
    // Only the uuid is used: folder uuid, then file uuid plus ".td", with nothing read from disk.
    EXPECT_EQ(doc, temp.GetFolder().getChildFile(kUuid).getChildFile(juce::String(kUuid) + ".td"));
}

TEST(CloudSyncNames, AssetFilesStayInsideTheIdeaFolder)
{
    td::test::TempFolder temp;
    const auto ideaFolder = temp.GetFolder().getChildFile(kUuid);
    const auto doc = ideaFolder.getChildFile(juce::String(kUuid) + ".td");
    // The idea's folder is never made for a file: one deleted while its
    // files arrive stays gone.
    juce::File missing;
    // Resolving fails with NotFound while the idea folder is missing, even for the document's own
    // name.
    EXPECT_EQ(td::ResolveIdeaAssetFile(doc, "take 1.flac", kAudio, missing), td::NotFound);
    EXPECT_EQ(td::ResolveIdeaAssetFile(doc, juce::String(kUuid) + ".td", kAudio, missing), td::NotFound);
    EXPECT_FALSE(ideaFolder.exists());
    ASSERT_TRUE(ideaFolder.createDirectory());
    struct Case
    {
        juce::String name;
        bool accepted;
        juce::String expected; // relative to the idea folder
    };
    // The document's name stays at the root, names with an audio extension go to Audio, and other
    // names stay at the root. Separators of either kind, traversal, absolute or home paths, dot
    // names, hidden names and control characters are all refused.
    const Case cases[] = {
        {juce::String(kUuid) + ".td", true, juce::String(kUuid) + ".td"},
        {"take 1.flac", true, "Audio/take 1.flac"},
        {"Take.FLAC", true, "Audio/Take.FLAC"},
        {juce::String(kUuid) + ".wav", true, "Audio/" + juce::String(kUuid) + ".wav"},
        {"notes.txt", true, "notes.txt"},
        {"../../../x", false, {}},
        {"../x.td", false, {}},
        {"/tmp/x", false, {}},
        {"/tmp/x.wav", false, {}},
        {"~/x", false, {}},
        {"a/b.wav", false, {}},
        {"a\\b.wav", false, {}},
        {"..", false, {}},
        {".", false, {}},
        {"", false, {}},
        {".hidden.wav", false, {}},
        {"x\ny.wav", false, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name.toStdString());
        juce::File result;
        const auto r = td::ResolveIdeaAssetFile(doc, c.name, kAudio, result);
        EXPECT_EQ(r == td::Ok, c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ(result, ideaFolder.getChildFile(c.expected));
            // Accepting an audio name must leave its Audio folder in place, since only the idea
            // folder was created beforehand.
            EXPECT_TRUE(result.getParentDirectory().isDirectory());
        }
    }
    // Nothing was made outside the idea folder.
    EXPECT_EQ(temp.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST(CloudSyncNames, AnAudioFolderThatIsALinkIsRefused)
{
    td::test::TempFolder temp;
    const auto ideaFolder = temp.GetFolder().getChildFile(kUuid);
    ASSERT_TRUE(ideaFolder.createDirectory());
    const auto elsewhere = temp.GetFolder().getChildFile("elsewhere");
    ASSERT_TRUE(elsewhere.createDirectory());
    // Makes Audio inside the idea folder a link to a folder outside it, so resolving into Audio
    // would escape the idea.
    ASSERT_TRUE(elsewhere.createSymbolicLink(ideaFolder.getChildFile("Audio"), true));
    juce::File result;
    EXPECT_NE(td::ResolveIdeaAssetFile(ideaFolder.getChildFile(juce::String(kUuid) + ".td"), "a.wav", kAudio, result),
              td::Ok);
}

TEST(CloudSyncNames, DownloadAddressesMustBeOnTheServiceHost)
{
    const juce::URL secure("https://cloud.example.net/api");
    const juce::URL loopback("http://127.0.0.1:8123/api");
    struct Case
    {
        const juce::URL* service;
        const char* address;
        bool accepted;
    };
    // Case and port of the host may differ. An https service refuses http, other schemes, user
    // info, longer host names, backslashes, spaces, and empty or relative addresses. A loopback
    // http service also takes https on the same host and port, but not another loopback address or
    // a malformed port.
    const Case cases[] = {
        {&secure, "https://cloud.example.net/files/a.wav", true},
        {&secure, "https://cloud.example.net:8443/files/a.wav", true},
        {&secure, "https://CLOUD.example.net/files/a.wav", true},
        {&secure, "http://cloud.example.net/files/a.wav", false},
        {&secure, "https://other.example.net/files/a.wav", false},
        {&secure, "https://cloud.example.net@other.example.net/a.wav", false},
        {&secure, "https://user:pw@cloud.example.net/a.wav", false},
        {&secure, "file:///etc/hostname", false},
        {&secure, "ftp://cloud.example.net/a.wav", false},
        {&secure, "https://cloud.example.net.evil.org/a.wav", false},
        {&secure, "https://cloud.example.net\\@evil.org/a.wav", false},
        {&secure, "https://cloud.example.net/a b.wav", false},
        {&secure, "", false},
        {&secure, "/files/a.wav", false},
        {&loopback, "http://127.0.0.1:8123/files/a.wav", true},
        {&loopback, "https://127.0.0.1:8123/files/a.wav", true},
        {&loopback, "http://127.0.0.2:8123/files/a.wav", false},
        {&loopback, "file:///etc/hostname", false},
        {&loopback, "http://127.0.0.1:8123x/files/a.wav", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(td::IsAcceptableDownloadUrl(c.address, *c.service), c.accepted);
    }
}
} // namespace
