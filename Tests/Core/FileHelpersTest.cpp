#include "Core/FileHelpers.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using td::test::TempFolder;

TEST(SafeName, ResolvesOnlyBareNamesInsideTheFolder)
{
    const struct
    {
        const char* name;
        bool safe;
    } cases[] = {{"take 1.wav", true}, {"Riff #2, (live).flac", true}, {"\xC3\xA9t\xC3\xA9.wav", true},
                 {"..hidden", true}, {"~", true}, {"", false}, {".", false}, {"..", false},
                 {"../x.wav", false}, {"/etc/passwd", false}, {"a/b", false}, {"a\\b", false},
                 {"line\nbreak", false}};
    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto name = juce::String::fromUTF8(c.name);
        juce::File result;
        const auto r = td::ResolveChildFile(temp.GetFolder(), name, result);
        EXPECT_EQ(td::IsSafeFileName(name), c.safe);
        if (c.safe)
        {
            ASSERT_EQ(r, td::Ok);
            EXPECT_EQ(result.getParentDirectory(), temp.GetFolder());
            EXPECT_EQ(result.getFileName(), name);
        }
        else
        {
            EXPECT_EQ(r, td::InvalidArgument);
        }
    }
}

TEST(SafeName, RefusesOverlongNames)
{
    EXPECT_TRUE(td::IsSafeFileName(juce::String::repeatedString("a", 255)));
    EXPECT_FALSE(td::IsSafeFileName(juce::String::repeatedString("a", 256)));
}

TEST(SafeName, LinksCannotLeadOutOfTheFolder)
{
    TempFolder temp;
    const auto folder = temp.GetChild("Audio");
    const auto outside = temp.GetChild("outside");
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(outside.createDirectory());
    ASSERT_TRUE(outside.getChildFile("secret.wav").replaceWithText("secret"));

    // A child that is a link to a file elsewhere.
    const auto linkedFile = folder.getChildFile("take.wav");
    ASSERT_TRUE(outside.getChildFile("secret.wav").createSymbolicLink(linkedFile, true));
    juce::File out;
    EXPECT_EQ(td::ResolveChildFile(folder, "take.wav", out), td::InvalidArgument);
    EXPECT_FALSE(td::IsInsideFolder(folder, linkedFile));

    // A dangling link is refused too.
    const auto dangling = folder.getChildFile("gone.wav");
    ASSERT_TRUE(outside.getChildFile("missing.wav").createSymbolicLink(dangling, true));
    EXPECT_EQ(td::ResolveChildFile(folder, "gone.wav", out), td::InvalidArgument);

    // A folder that is itself a link (an ideas folder on another disk)
    // holds what lies where it leads.
    const auto linkedFolder = temp.GetChild("Audio2");
    ASSERT_TRUE(outside.createSymbolicLink(linkedFolder, true));
    EXPECT_EQ(td::ResolveChildFile(linkedFolder, "secret.wav", out), td::Ok);
    EXPECT_TRUE(td::IsInsideFolder(linkedFolder, linkedFolder.getChildFile("secret.wav")));
    EXPECT_FALSE(td::IsInsideFolder(linkedFolder, folder.getChildFile("real.wav")));

    // Plain files, existing or not yet written, are inside.
    ASSERT_TRUE(folder.getChildFile("real.wav").replaceWithText("x"));
    EXPECT_EQ(td::ResolveChildFile(folder, "real.wav", out), td::Ok);
    EXPECT_EQ(td::ResolveChildFile(folder, "new.wav", out), td::Ok);
    EXPECT_TRUE(td::IsInsideFolder(temp.GetFolder(), folder.getChildFile("new.wav")));
    EXPECT_FALSE(td::IsInsideFolder(folder, folder));
    EXPECT_FALSE(td::IsInsideFolder(folder, temp.GetChild("Audio-other").getChildFile("x.wav")));
}

TEST(SafeName, MakeSafeFileNameCleansText)
{
    EXPECT_EQ(td::MakeSafeFileName("Track 1"), "Track 1");
    EXPECT_EQ(td::MakeSafeFileName("../../etc/passwd"), "_.._etc_passwd");
    EXPECT_EQ(td::MakeSafeFileName("   "), "Untitled");
    EXPECT_EQ(td::MakeSafeFileName("..", "Take"), "Take");
    EXPECT_EQ(td::MakeSafeFileName("a:b\tc"), "a_b_c");
    EXPECT_TRUE(td::IsSafeFileName(td::MakeSafeFileName(juce::String::repeatedString("x/", 400))));
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporaryFile)
{
    TempFolder temp;
    const auto target = temp.GetChild("settings.xml");
    ASSERT_TRUE(target.replaceWithText("old"));
    const std::string text = "new content";
    ASSERT_EQ(td::WriteFileAtomically(target, text.data(), text.size()), td::Ok);
    EXPECT_EQ(target.loadFileAsString(), "new content");
    EXPECT_EQ(temp.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
}

TEST(AtomicWrite, AFailedBodyKeepsTheOldContent)
{
    TempFolder temp;
    const auto target = temp.GetChild("doc.td");
    ASSERT_TRUE(target.replaceWithText("precious"));
    const auto r = td::WriteFileAtomically(target, [](juce::OutputStream& out) {
        out.writeString("half");
        return false;
    });
    EXPECT_EQ(r, td::WriteFailed);
    EXPECT_EQ(target.loadFileAsString(), "precious");
    EXPECT_EQ(temp.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
}

TEST(AtomicWrite, AppliesTheRequestedModeAndKeepsAnExistingOne)
{
    TempFolder temp;
    const auto secret = temp.GetChild("secret");
    ASSERT_EQ(td::WriteFileAtomically(secret, "k", 1, 0600), td::Ok);
    EXPECT_EQ(td::GetFilePermissions(secret), 0600);
    ASSERT_EQ(td::WriteFileAtomically(secret, "kk", 2), td::Ok);
    EXPECT_EQ(td::GetFilePermissions(secret), 0600);
}

TEST(AtomicWrite, AMissingFolderFails)
{
    TempFolder temp;
    const auto target = temp.GetChild("missing").getChildFile("x");
    EXPECT_NE(td::WriteFileAtomically(target, "x", 1), td::Ok);
    EXPECT_FALSE(target.exists());
}
} // namespace

namespace
{
TEST(AtomicReplacement, DroppedWithoutCommitLeavesTheTargetAndNoTemporaryFile)
{
    TempFolder temp;
    const auto target = temp.GetChild("idea.td");
    ASSERT_TRUE(target.replaceWithText("saved"));
    juce::File tempFile;
    {
        td::AtomicFileReplacement replacement(target);
        tempFile = replacement.GetTemporaryFile();
        ASSERT_TRUE(tempFile.existsAsFile());
        EXPECT_EQ(tempFile.getParentDirectory(), target.getParentDirectory());
        ASSERT_TRUE(tempFile.replaceWithText("half written"));
    }
    EXPECT_FALSE(tempFile.exists());
    EXPECT_EQ(target.loadFileAsString(), "saved");
}

TEST(AtomicReplacement, CommitsOnceAndRefusesASecondCommit)
{
    TempFolder temp;
    const auto target = temp.GetChild("idea.td");
    td::AtomicFileReplacement replacement(target, 0600);
    ASSERT_TRUE(replacement.GetTemporaryFile().replaceWithText("new"));
    ASSERT_EQ(replacement.Commit(), td::Ok);
    EXPECT_EQ(target.loadFileAsString(), "new");
    EXPECT_EQ(replacement.Commit(), td::WrongState);
    EXPECT_EQ(target.loadFileAsString(), "new");
}
} // namespace
