/*
 * Tests the td file helpers: checking and cleaning file names, resolving children of a folder
 * without letting symbolic links lead elsewhere, removing a folder whole, and writing files
 * atomically through a temporary file beside the target that is renamed over it. Atomic writes are
 * checked for content, mode, the number of sync and write calls counted by ScopedSyscallCounter,
 * failures reported with their step and errno, and groups of replacements committed together.
 * Leftovers are tested with writer processes started by posix_spawn and killed mid-write.
 * Temporary files are found by the pattern ".<name>.tmp-*" beside the target, and each test works
 * inside its own TempFolder.
 */
#include "Core/FileHelpers.h"
#include "Support/SyscallCounter.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Declared here for posix_spawn, which hands the test's own environment on to the writer process.
extern char** environ;

namespace
{
using td::test::TempFolder;

TEST(SafeName, ResolvesOnlyBareNamesInsideTheFolder)
{
    // Each name with whether it counts as safe: a safe name must resolve to a file directly in the
    // folder under exactly that name, an unsafe one must make ResolveChildFile return
    // InvalidArgument. Names that merely start with dots, and "~", are safe; empty, ".", "..", any
    // slash or backslash, and a line break are not.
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
        // The case texts are UTF-8 bytes, so they go through fromUTF8 rather than being taken as
        // plain char text.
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
    // 255 repeated characters pass and 256 fail, so the length limit lies exactly between them.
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
    // juce's createSymbolicLink makes the link at its argument, pointing at the file it is called
    // on; here Audio/take.wav leads to outside/secret.wav, and both resolving and the inside check
    // must refuse it.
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
    // Audio2 is a link to the outside folder; children are judged against where the folder leads,
    // so secret.wav under it is inside, while real.wav of Audio is not, though both folders share
    // the same parent.
    ASSERT_TRUE(outside.createSymbolicLink(linkedFolder, true));
    EXPECT_EQ(td::ResolveChildFile(linkedFolder, "secret.wav", out), td::Ok);
    EXPECT_TRUE(td::IsInsideFolder(linkedFolder, linkedFolder.getChildFile("secret.wav")));
    EXPECT_FALSE(td::IsInsideFolder(linkedFolder, folder.getChildFile("real.wav")));

    // Plain files, existing or not yet written, are inside.
    ASSERT_TRUE(folder.getChildFile("real.wav").replaceWithText("x"));
    EXPECT_EQ(td::ResolveChildFile(folder, "real.wav", out), td::Ok);
    EXPECT_EQ(td::ResolveChildFile(folder, "new.wav", out), td::Ok);
    EXPECT_TRUE(td::IsInsideFolder(temp.GetFolder(), folder.getChildFile("new.wav")));
    // A folder is not inside itself, and a sibling whose name merely starts with "Audio" is not
    // inside Audio either, so the check cannot be a plain prefix test on path text.
    EXPECT_FALSE(td::IsInsideFolder(folder, folder));
    EXPECT_FALSE(td::IsInsideFolder(folder, temp.GetChild("Audio-other").getChildFile("x.wav")));
}

TEST(SafeName, AFolderResolvedOnceChecksEachChildAsAFullResolutionWould)
{
    TempFolder temp;
    const auto outside = temp.GetChild("outside");
    const auto real = temp.GetChild("real");
    ASSERT_TRUE(outside.createDirectory());
    ASSERT_TRUE(real.createDirectory());
    ASSERT_TRUE(outside.getChildFile("secret.wav").replaceWithText("secret"));
    ASSERT_TRUE(real.getChildFile("plain.wav").replaceWithText("x"));
    ASSERT_TRUE(real.getChildFile("sub").createDirectory());
    ASSERT_TRUE(real.getChildFile("sub").getChildFile("deep.wav").replaceWithText("x"));
    // Children of real: out.wav leads outside, in.wav leads to plain.wav in the same folder,
    // dangling.wav leads nowhere, and away is a link to the whole outside folder.
    ASSERT_TRUE(outside.getChildFile("secret.wav").createSymbolicLink(real.getChildFile("out.wav"), true));
    ASSERT_TRUE(real.getChildFile("plain.wav").createSymbolicLink(real.getChildFile("in.wav"), true));
    ASSERT_TRUE(outside.getChildFile("missing.wav").createSymbolicLink(real.getChildFile("dangling.wav"), true));
    ASSERT_TRUE(outside.createSymbolicLink(real.getChildFile("away"), true));
    // The same folder reached through a link (an ideas folder on another disk).
    const auto linked = temp.GetChild("linked");
    ASSERT_TRUE(real.createSymbolicLink(linked, true));

    // Contains judges where a path leads, so in.wav counts as inside; ResolveChild takes only bare
    // names that are not links, so in.wav, sub/deep.wav and any name with ".." fail to resolve
    // even where they lie inside.
    struct Case
    {
        const char* name;  // a child of the folder
        bool inside;       // Contains
        bool resolves;     // ResolveChild
    };
    const Case cases[] = {
        {"plain.wav", true, true},     {"new.wav", true, true},     {"sub", true, true},
        {"out.wav", false, false},     {"in.wav", true, false},     {"dangling.wav", false, false},
        {"away", false, false},        {"..", false, false},        {"../outside", false, false},
        {"sub/deep.wav", true, false}, {"away/secret.wav", false, false},
    };
    // Each case runs against the real folder and the link to it, expecting the same answers from
    // both: a folder resolved once must agree, case by case, with IsInsideFolder and
    // ResolveChildFile, which resolve on every call.
    for (const auto& folder : {real, linked})
    {
        const td::ResolvedFolder resolved(folder);
        ASSERT_TRUE(resolved.IsValid());
        for (const auto& c : cases)
        {
            SCOPED_TRACE(folder.getFullPathName() + " / " + c.name);
            const juce::File child(folder.getFullPathName() + "/" + c.name);
            EXPECT_EQ(resolved.Contains(child), c.inside);
            EXPECT_EQ(td::IsInsideFolder(folder, child), c.inside);
            juce::File out;
            EXPECT_EQ(resolved.ResolveChild(juce::String::fromUTF8(c.name), out) == td::Ok, c.resolves);
            EXPECT_EQ(td::ResolveChildFile(folder, juce::String::fromUTF8(c.name), out) == td::Ok, c.resolves);
        }
        // The folder itself and a file reached only through outside are never contained.
        EXPECT_FALSE(resolved.Contains(folder));
        EXPECT_FALSE(resolved.Contains(outside.getChildFile("secret.wav")));
    }
    // A folder that does not resolve holds nothing.
    ASSERT_TRUE(temp.GetChild("nowhere").createSymbolicLink(temp.GetChild("dangling-folder"), true));
    // dangling-folder is a link to "nowhere", which does not exist, so the resolved folder is
    // invalid and refuses every child; a default-built ResolvedFolder is invalid as well.
    const td::ResolvedFolder dangling(temp.GetChild("dangling-folder"));
    EXPECT_FALSE(dangling.IsValid());
    juce::File out;
    EXPECT_EQ(dangling.ResolveChild("x.wav", out), td::InvalidArgument);
    EXPECT_FALSE(dangling.Contains(temp.GetChild("dangling-folder").getChildFile("x.wav")));
    EXPECT_FALSE(td::ResolvedFolder().IsValid());
}

TEST(RemoveFolderAtOnce, TakesTheFolderAwayWholeAndNeverFollowsALink)
{
    TempFolder temp;
    const auto parent = temp.GetChild("Ideas");
    const auto folder = parent.getChildFile("idea");
    ASSERT_TRUE(folder.getChildFile("Audio").createDirectory());
    ASSERT_TRUE(folder.getChildFile("Audio/take.flac").replaceWithText("take"));
    ASSERT_TRUE(folder.getChildFile("idea.td").replaceWithText("idea"));
    const auto outside = temp.GetChild("outside");
    ASSERT_TRUE(outside.createDirectory());
    ASSERT_TRUE(outside.getChildFile("precious.flac").replaceWithText("keep"));
    const auto link = parent.getChildFile("linked");
    // linked is a link inside the parent that leads to the outside folder and its precious file.
    ASSERT_TRUE(outside.createSymbolicLink(link, true));

    EXPECT_TRUE(td::RemoveFolderAtOnce(folder));
    // Removing the link must take only the link away: precious.flac under outside is still checked
    // to exist afterwards.
    EXPECT_TRUE(td::RemoveFolderAtOnce(link));
    // A path that never existed still counts as removed, returning true.
    EXPECT_TRUE(td::RemoveFolderAtOnce(parent.getChildFile("never-there")));
    // Nothing is left in the parent, under the names or another.
    EXPECT_TRUE(parent.findChildFiles(juce::File::findFilesAndDirectories, false).isEmpty());
    EXPECT_TRUE(outside.getChildFile("precious.flac").existsAsFile());

    // A folder of the same name, back and removed again, goes too.
    ASSERT_TRUE(folder.createDirectory());
    ASSERT_TRUE(folder.getChildFile("idea.td").replaceWithText("idea"));
    // The second removal in the same parent must succeed and leave the parent empty just like the
    // first.
    EXPECT_TRUE(td::RemoveFolderAtOnce(folder));
    EXPECT_TRUE(parent.findChildFiles(juce::File::findFilesAndDirectories, false).isEmpty());
}

TEST(SafeName, MakeSafeFileNameCleansText)
{
    // The expected results show slashes, colons and tabs turned into "_", blank text falling back
    // to "Untitled" or to the given default, and leading dots dropped, as "../../etc/passwd" ends
    // as "_.._etc_passwd".
    EXPECT_EQ(td::MakeSafeFileName("Track 1"), "Track 1");
    EXPECT_EQ(td::MakeSafeFileName("../../etc/passwd"), "_.._etc_passwd");
    EXPECT_EQ(td::MakeSafeFileName("   "), "Untitled");
    EXPECT_EQ(td::MakeSafeFileName("..", "Take"), "Take");
    EXPECT_EQ(td::MakeSafeFileName("a:b\tc"), "a_b_c");
    // 800 characters of "x/" must come out both short enough and clean enough to pass
    // IsSafeFileName, tying the cleaner to the checker.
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
    // Exactly one child remains in the folder, the target itself; no temporary file is left beside
    // it.
    EXPECT_EQ(temp.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
}

TEST(AtomicWrite, AFailedBodyKeepsTheOldContent)
{
    TempFolder temp;
    const auto target = temp.GetChild("doc.td");
    ASSERT_TRUE(target.replaceWithText("precious"));
    // A body that returns false fails the write even after it has written bytes; the half written
    // text must never reach the target and its temporary file must be gone.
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
    // A mode given on the first write is applied; the later write that gives none must keep 0600
    // rather than reset it.
    ASSERT_EQ(td::WriteFileAtomically(secret, "k", 1, 0600), td::Ok);
    EXPECT_EQ(td::GetFilePermissions(secret), 0600);
    ASSERT_EQ(td::WriteFileAtomically(secret, "kk", 2), td::Ok);
    EXPECT_EQ(td::GetFilePermissions(secret), 0600);
}

TEST(AtomicWrite, SyncsTheFileAndItsFolderOnceEach)
{
    // One sync makes the content durable, one the rename; the stream of the
    // temporary file never syncs on its own. Small, buffer-sized and large
    // contents, written whole or in pieces with a seek back (as a WAV writer
    // patches its header).
    TempFolder temp;
    const auto target = temp.GetChild("summary.json");
    // Sizes of one byte, 41 KiB, exactly 64 KiB and 300 KiB; the limit on write calls is one plus
    // one per full 64 KiB, e.g. 300 KiB allows 1 + 4 = 5 calls, so the content must go out in
    // large blocks rather than many small ones.
    for (const size_t bytes : {size_t(1), size_t(41 * 1024), size_t(64 * 1024), size_t(300 * 1024)})
    {
        SCOPED_TRACE(bytes);
        std::string content(bytes, 'a');
        // Letters cycle from a to z so that a misplaced or reordered block would show in the
        // comparison of contents.
        for (size_t i = 0; i < bytes; ++i)
            content[i] = static_cast<char>('a' + i % 26);
        {
            td::test::ScopedSyscallCounter count;
            ASSERT_EQ(td::WriteFileAtomically(target, content.data(), content.size()), td::Ok);
            EXPECT_EQ(count.Syncs(), 2);
            // For 1 byte and 41 KiB the limit is 1 call, for 64 KiB it is 2.
            EXPECT_LE(count.Writes(), static_cast<long long>(1 + bytes / (64 * 1024)));
        }
        EXPECT_EQ(target.loadFileAsString().toStdString(), content);

        {
            td::test::ScopedSyscallCounter count;
            // The body writes "#" in place of the first byte, the rest in two halves, checks its
            // position equals the size, seeks back to 0 to write the true first byte and then
            // seeks to the end; with bytes 1, half is 0, both later writes are empty and the seek
            // back overwrites the "#".
            ASSERT_EQ(td::WriteFileAtomically(target,
                                              [&](juce::OutputStream& out) {
                                                  const size_t half = bytes / 2;
                                                  return out.write("#", 1) && out.write(content.data() + 1, half)
                                                         && out.write(content.data() + 1 + half, bytes - 1 - half)
                                                         && out.getPosition() == static_cast<juce::int64>(bytes)
                                                         && out.setPosition(0) && out.write(content.data(), 1)
                                                         && out.setPosition(static_cast<juce::int64>(bytes));
                                              }),
                      td::Ok);
            // Seeking back and writing again must still cost no extra sync beyond the content and
            // folder ones.
            EXPECT_EQ(count.Syncs(), 2);
        }
        EXPECT_EQ(target.loadFileAsString().toStdString(), content);
    }
    // After every round and both write forms, only the target remains in the folder.
    EXPECT_EQ(temp.GetFolder().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
}

TEST(AtomicWrite, AMissingFolderFails)
{
    TempFolder temp;
    const auto target = temp.GetChild("missing").getChildFile("x");
    // Nothing is made on the way: the target does not exist afterwards, and its folder was never
    // created.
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
        // Constructing the replacement already makes its temporary file beside the target;
        // dropping it without Commit removes that file and leaves the saved text.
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
    // 0600 is the mode asked for the target made by this replacement.
    td::AtomicFileReplacement replacement(target, 0600);
    ASSERT_TRUE(replacement.GetTemporaryFile().replaceWithText("new"));
    ASSERT_EQ(replacement.Commit(), td::Ok);
    EXPECT_EQ(target.loadFileAsString(), "new");
    // A second Commit returns WrongState and leaves the target as the first one made it.
    EXPECT_EQ(replacement.Commit(), td::WrongState);
    EXPECT_EQ(target.loadFileAsString(), "new");
}
} // namespace

// ---------------------------------------------------------------------------
// Writes that never finished, and writes through symbolic links.

namespace
{
// The temporary files of writes of `target` in its folder.
juce::Array<juce::File> Temporaries(const juce::File& target)
{
    // Matches only files named after this target with the ".tmp-" suffix in its own folder, not in
    // subfolders, so other targets' temporaries are not counted.
    return target.getParentDirectory().findChildFiles(juce::File::findFiles, false,
                                                      "." + target.getFileName() + ".tmp-*");
}

// A writer process (see AtomicWriteChild.cpp), killed by the test.
class WriterProcess
{
public:
    // Starts the program at TD_ATOMIC_WRITE_CHILD with its own path as argv[0], then the mode and
    // the target path; if posix_spawn fails, m_pid is set to -1 and Started() reports false.
    WriterProcess(const char* mode, const juce::File& target)
    {
        const std::string path = target.getFullPathName().toStdString();
        std::vector<char*> argv{const_cast<char*>(TD_ATOMIC_WRITE_CHILD), const_cast<char*>(mode),
                                const_cast<char*>(path.c_str()), nullptr};
        if (::posix_spawn(&m_pid, TD_ATOMIC_WRITE_CHILD, nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    // Killing on destruction means a failing ASSERT, which leaves the test early, cannot leave a
    // writer running.
    ~WriterProcess() { Kill(); }
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // SIGKILL gives the writer no chance to clean up, as a crash would not; waitpid reaps it so it
    // is surely dead before the test looks at files. A second call does nothing because m_pid is
    // set to -1.
    void Kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// True when the file is one whole version written by the looping writer:
// 256 KiB of one repeated letter.
bool IsWholeVersion(const juce::File& file)
{
    const auto bytes = td::test::ReadBytes(file);
    // The writer sends 64 chunks of 4096 bytes, 262144 bytes in all; any other size is a torn or
    // foreign file.
    if (bytes.getSize() != 64 * 4096)
        return false;
    const auto* data = static_cast<const char*>(bytes.getData());
    for (size_t i = 1; i < bytes.getSize(); ++i)
        if (data[i] != data[0])
            return false;
    // Every byte equals the first, and that byte must be a lower-case letter, as each round of the
    // writer fills its chunk with one.
    return data[0] >= 'a' && data[0] <= 'z';
}
} // namespace

TEST(AtomicReplacement, LeftoversGoWhenTheNextWriteOfTheSameTargetStarts)
{
    TempFolder temp;
    const auto target = temp.GetChild("doc.td");
    ASSERT_TRUE(target.replaceWithText("saved"));
    // What killed writes leave, and what belongs to other targets.
    const auto stale1 = temp.GetChild(".doc.td.tmp-0123abcd");
    const auto stale2 = temp.GetChild(".doc.td.tmp-FFFFFFFFFFFFFFFF");
    const auto otherTarget = temp.GetChild(".doc.td.bak.tmp-0123abcd");
    const auto notOurs = temp.GetChild(".doc.td.tmp-notes");
    for (const auto& f : {stale1, stale2, otherTarget, notOurs})
        ASSERT_TRUE(f.replaceWithText("left over"));

    // A live writer of the same target, in this process.
    td::AtomicFileReplacement live(target);
    ASSERT_TRUE(live.GetTemporaryFile().appendText("live"));
    EXPECT_FALSE(stale1.exists());
    EXPECT_FALSE(stale2.exists());

    // A stale file made again is cleared by the next WriteFileAtomically, which commits its own
    // content while the live replacement's temporary file, still open in this process, must be
    // kept.
    ASSERT_TRUE(stale1.replaceWithText("left over"));
    ASSERT_EQ(td::WriteFileAtomically(target, "next", 4), td::Ok);
    EXPECT_FALSE(stale1.exists());
    EXPECT_TRUE(otherTarget.exists());
    EXPECT_TRUE(notOurs.exists());
    EXPECT_TRUE(live.GetTemporaryFile().existsAsFile()) << "a live writer keeps its file";
    EXPECT_EQ(target.loadFileAsString(), "next");
    // The live replacement commits afterwards and its content wins, since the last rename decides
    // what the target holds.
    ASSERT_EQ(live.Commit(), td::Ok);
    EXPECT_EQ(target.loadFileAsString(), "live");
    // Only notOurs still matches the pattern: the live file was renamed onto the target and the
    // stale ones removed.
    EXPECT_EQ(Temporaries(target), juce::Array<juce::File>{notOurs});
}

TEST(AtomicReplacement, AWriterInAnotherProcessKeepsItsFileUntilItDies)
{
    TempFolder temp;
    const auto target = temp.GetChild("doc.td");
    WriterProcess holder("hold", target);
    ASSERT_TRUE(holder.Started());
    // Waits until the child has made its temporary file and written into it, so the file is known
    // to belong to a live writer.
    ASSERT_TRUE(td::test::WaitUntil([&] {
        const auto files = Temporaries(target);
        return files.size() == 1 && files[0].getSize() > 0;
    }));
    const auto held = Temporaries(target)[0];

    // A write from this process while the holder lives must leave the holder's file alone; once
    // the holder is killed, the next write removes it.
    ASSERT_EQ(td::WriteFileAtomically(target, "mine", 4), td::Ok);
    EXPECT_TRUE(held.existsAsFile());
    holder.Kill();
    ASSERT_EQ(td::WriteFileAtomically(target, "again", 5), td::Ok);
    EXPECT_FALSE(held.exists());
    EXPECT_EQ(target.loadFileAsString(), "again");
    EXPECT_EQ(Temporaries(target).size(), 0);
}

TEST(AtomicReplacement, WritersKilledMidWriteLeaveNoPileOfTemporaries)
{
    TempFolder temp;
    const auto target = temp.GetChild("idea.td");
    // 40 rounds; at least half of them must catch the writer mid-write for the test to show
    // anything.
    constexpr int kKills = 40;
    int killedMidWrite = 0;
    for (int i = 0; i < kKills; ++i)
    {
        WriterProcess writer("loop", target);
        ASSERT_TRUE(writer.Started());
        // Killed once it is writing a temporary file of its own. The wait is
        // long because a loaded machine may take seconds to start the writer;
        // once it runs, it writes nearly all the time.
        const auto before = Temporaries(target);
        const bool writing = td::test::WaitUntil([&] {
            for (const auto& f : Temporaries(target))
                if (!before.contains(f) && f.getSize() > 0)
                    return true;
            return false;
        }, std::chrono::seconds(60));
        writer.Kill();
        killedMidWrite += writing ? 1 : 0;
        // At most the one this writer left: each start clears the earlier ones.
        ASSERT_LE(Temporaries(target).size(), 1) << "after kill " << i;
        // The target exists only once some writer has committed, and then it must be one whole
        // version, never a torn mix.
        if (target.existsAsFile())
        {
            ASSERT_TRUE(IsWholeVersion(target)) << "after kill " << i;
        }
    }
    EXPECT_GE(killedMidWrite, kKills / 2);

    // A final write clears the last leftover and replaces the target.
    ASSERT_EQ(td::WriteFileAtomically(target, "final", 5), td::Ok);
    EXPECT_EQ(Temporaries(target).size(), 0);
    EXPECT_EQ(target.loadFileAsString(), "final");
}

TEST(AtomicWrite, ALinkedTargetIsReplacedWhereTheLinkLeads)
{
    TempFolder temp;
    const auto realFolder = temp.GetChild("real");
    ASSERT_TRUE(realFolder.createDirectory().wasOk());
    const auto real = realFolder.getChildFile("doc.td");
    ASSERT_TRUE(real.replaceWithText("old"));
    // A mode of 0640 on the real file, expected to survive each replacement made through a link.
    ASSERT_EQ(::chmod(real.getFullPathName().toRawUTF8(), 0640), 0);

    const auto relative = temp.GetChild("relative.td");
    const auto absolute = temp.GetChild("absolute.td");
    const auto chain = temp.GetChild("chain.td");
    // relative.td links by a path relative to its own folder, absolute.td by full path, and
    // chain.td to relative.td, making it two links deep.
    ASSERT_EQ(::symlink("real/doc.td", relative.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(::symlink(real.getFullPathName().toRawUTF8(), absolute.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(::symlink("relative.td", chain.getFullPathName().toRawUTF8()), 0);

    int round = 0;
    for (const auto& link : {relative, absolute, chain})
    {
        SCOPED_TRACE(link.getFileName());
        const auto text = "version " + juce::String(++round);
        ASSERT_EQ(td::WriteFileAtomically(link, text.toRawUTF8(), static_cast<size_t>(text.length())), td::Ok);
        // The link itself stays a link; the file where it leads gets the new content and keeps its
        // mode, and no temporary is left beside either.
        EXPECT_TRUE(link.isSymbolicLink());
        EXPECT_EQ(real.loadFileAsString(), text);
        EXPECT_EQ(link.loadFileAsString(), text);
        EXPECT_EQ(td::GetFilePermissions(real), 0640);
        EXPECT_EQ(Temporaries(real).size(), 0);
        EXPECT_EQ(Temporaries(link).size(), 0);
    }
    EXPECT_TRUE(relative.isSymbolicLink());

    // A link to a file not there yet: the file is made where it leads.
    const auto dangling = temp.GetChild("dangling.td");
    // dangling.td leads to real/new.td, which does not exist yet; the write creates it in real and
    // keeps the link in place.
    ASSERT_EQ(::symlink("real/new.td", dangling.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ(td::WriteFileAtomically(dangling, "made", 4), td::Ok);
    EXPECT_TRUE(dangling.isSymbolicLink());
    EXPECT_EQ(realFolder.getChildFile("new.td").loadFileAsString(), "made");

    // The safe-path rule stays: a child that is a link is refused.
    juce::File resolved;
    // ResolveChildFile still refuses a name that is a link, even though atomic writes follow
    // links.
    EXPECT_EQ(td::ResolveChildFile(temp.GetFolder(), "relative.td", resolved), td::InvalidArgument);
}

// ---------------------------------------------------------------------------
// Files replaced together.

namespace
{
TEST(AtomicReplacement, FilesCommittedTogetherSyncEachFolderOnce)
{
    TempFolder temp;
    const auto cache = temp.GetChild("cache");
    ASSERT_TRUE(cache.createDirectory().wasOk());
    struct Case
    {
        const char* name;
        bool sameFolder;
        // One folder: two content syncs plus one folder sync make 3; two folders: two plus two
        // make 4.
        int syncs; // each content, then each folder once
    };
    for (const Case& c : {Case{"one folder", true, 3}, Case{"two folders", false, 4}})
    {
        SCOPED_TRACE(c.name);
        const auto document = temp.GetChild("idea.td");
        const auto summary = (c.sameFolder ? temp.GetFolder() : cache).getChildFile("idea.json");
        ASSERT_TRUE(document.replaceWithText("old document"));
        ASSERT_TRUE(summary.replaceWithText("old summary"));
        {
            td::test::ScopedSyscallCounter count;
            td::AtomicFileReplacement first(document);
            td::AtomicFileReplacement second(summary);
            ASSERT_EQ(first.WriteContent("new document", 12), td::Ok);
            ASSERT_EQ(second.WriteContent("new summary", 11), td::Ok);
            // A replacement takes its content once: a second WriteContent returns WrongState.
            EXPECT_EQ(second.WriteContent("again", 5), td::WrongState);
            EXPECT_EQ(document.loadFileAsString(), "old document") << "nothing replaced before the commit";
            ASSERT_EQ(td::CommitAtomicFileReplacements({&first, &second}), td::Ok);
            EXPECT_EQ(count.Syncs(), c.syncs);
            // Two write calls, one for each small content.
            EXPECT_EQ(count.Writes(), 2);
            // A member of a group already committed cannot be committed again on its own.
            EXPECT_EQ(first.Commit(), td::WrongState);
        }
        EXPECT_EQ(document.loadFileAsString(), "new document");
        EXPECT_EQ(summary.loadFileAsString(), "new summary");
        EXPECT_EQ(Temporaries(document).size(), 0);
        EXPECT_EQ(Temporaries(summary).size(), 0);
        summary.deleteFile();
    }
}

TEST(AtomicReplacement, FilesCommittedTogetherChangeNothingUnlessEachCanBeCommitted)
{
    TempFolder temp;
    const auto document = temp.GetChild("idea.td");
    const auto summary = temp.GetChild("idea.json");
    // summary is deleted recursively first, because an earlier case may leave it a folder.
    const auto reset = [&] {
        summary.deleteRecursively();
        return document.replaceWithText("old document") && summary.replaceWithText("old summary");
    };
    // A member already finished: nothing is committed.
    ASSERT_TRUE(reset());
    {
        td::AtomicFileReplacement first(document);
        td::AtomicFileReplacement second(summary);
        ASSERT_EQ(first.WriteContent("new document", 12), td::Ok);
        second.Abandon();
        // With second already abandoned, the group returns WrongState before any rename, and
        // first's temporary file is removed too.
        EXPECT_EQ(td::CommitAtomicFileReplacements({&first, &second}), td::WrongState);
        EXPECT_FALSE(first.GetTemporaryFile().exists());
    }
    EXPECT_EQ(document.loadFileAsString(), "old document");
    EXPECT_EQ(summary.loadFileAsString(), "old summary");

    // A target that is a folder takes no content, so the group is never
    // committed.
    ASSERT_TRUE(summary.deleteFile() && summary.createDirectory().wasOk());
    {
        td::AtomicFileReplacement first(document);
        td::AtomicFileReplacement second(summary);
        ASSERT_EQ(first.WriteContent("new document", 12), td::Ok);
        // Content for a target that is a folder fails at once with WriteFailed, so the caller
        // never reaches a commit.
        EXPECT_EQ(second.WriteContent("new summary", 11), td::WriteFailed);
    }
    EXPECT_EQ(document.loadFileAsString(), "old document");
    EXPECT_TRUE(summary.isDirectory());

    // A rename that fails (the target became a folder after the content was
    // written): the targets before it are replaced, it and the ones after
    // it stay, and the failure is reported.
    for (const bool folderFirst : {false, true})
    {
        SCOPED_TRACE(folderFirst ? "the failing target first" : "the failing target second");
        ASSERT_TRUE(reset());
        {
            td::AtomicFileReplacement first(document);
            td::AtomicFileReplacement second(summary);
            ASSERT_EQ(first.WriteContent("new document", 12), td::Ok);
            ASSERT_EQ(second.WriteContent("new summary", 11), td::Ok);
            ASSERT_TRUE(summary.deleteFile() && summary.createDirectory().wasOk());
            // The file kept inside shows the failed rename neither replaced nor emptied the
            // folder.
            ASSERT_TRUE(summary.getChildFile("keep").replaceWithText("kept"));
            EXPECT_EQ(folderFirst ? td::CommitAtomicFileReplacements({&second, &first})
                                  : td::CommitAtomicFileReplacements({&first, &second}),
                      td::WriteFailed);
        }
        EXPECT_EQ(document.loadFileAsString(), folderFirst ? "old document" : "new document");
        EXPECT_EQ(summary.getChildFile("keep").loadFileAsString(), "kept");
        // Even after a failed rename, no temporary of either target is left behind.
        EXPECT_EQ(Temporaries(document).size(), 0);
        EXPECT_EQ(Temporaries(summary).size(), 0);
    }
}
} // namespace

namespace
{
// Fails every sync of a file whose path holds `part` with `error`.
class FailingSync : public td::test::ScopedSyncHook
{
public:
    FailingSync(std::string part, int error) : m_part(std::move(part)), m_error(error) {}
    // Before is consulted ahead of each sync; a nonzero return is the errno the sync fails with,
    // as the "sync fails" case expects EIO.
    int Before(const std::string& path) override { return path.find(m_part) != std::string::npos ? m_error : 0; }

private:
    std::string m_part;
    int m_error;
};

TEST(AtomicWrite, AFailureTellsItsStepAndErrno)
{
    TempFolder temp;
    struct Case
    {
        const char* name;
        const char* step;
        int error;
    };
    // Each case gives the step text and errno expected; "body refuses" fails without a system
    // error, so its errno is 0.
    const Case cases[] = {
        {"folder missing", "create the temporary file", ENOENT},
        {"target is a folder", "the target is a folder", EISDIR},
        {"body refuses", "content refused by its writer", 0},
        {"sync fails", "sync", EIO},
        {"target became a folder before the rename", "rename", EISDIR},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto folder = temp.GetChild(c.name);
        ASSERT_TRUE(folder.createDirectory().wasOk());
        auto target = folder.getChildFile("idea.json");
        const std::string name = c.name;
        if (name == "folder missing")
            target = folder.getChildFile("gone").getChildFile("idea.json");
        if (name == "target is a folder")
            ASSERT_TRUE(target.createDirectory().wasOk());
        std::unique_ptr<FailingSync> failSync;
        // The hook matches only this case's temporary files, so syncs in other folders of the same
        // run go on.
        if (name == "sync fails")
            failSync = std::make_unique<FailingSync>(folder.getFullPathName().toStdString() + "/.idea.json.tmp-", EIO);

        td::AtomicFileReplacement replacement(target);
        // A temporary file that cannot be made fails at once.
        EXPECT_EQ(replacement.GetFailure().HasFailed(), name == "folder missing");
        auto r = replacement.WriteContent([&](juce::OutputStream& out) {
            // The body writes "{}" and then refuses only in the "body refuses" case.
            return out.writeText("{}", false, false, nullptr) && name != "body refuses";
        });
        if (r == td::Ok)
        {
            // The target is swapped for a non-empty folder between the content and the commit, so
            // only the rename can fail.
            if (name == "target became a folder before the rename")
                ASSERT_TRUE(target.createDirectory().wasOk() && target.getChildFile("keep").replaceWithText("kept"));
            r = replacement.Commit();
        }
        EXPECT_EQ(r, td::WriteFailed);
        const auto& failure = replacement.GetFailure();
        ASSERT_TRUE(failure.HasFailed());
        EXPECT_STREQ(failure.step, c.step);
        // Renaming over a non-empty folder may give EISDIR, ENOTEMPTY or EEXIST, so any of the
        // three is accepted.
        if (name == "target became a folder before the rename")
            EXPECT_TRUE(failure.error == EISDIR || failure.error == ENOTEMPTY || failure.error == EEXIST)
                << failure.error;
        else
            EXPECT_EQ(failure.error, c.error);
        // Describe begins with the step and, when errno is nonzero, contains "(errno N)" with N
        // the value recorded.
        EXPECT_TRUE(failure.Describe().startsWith(c.step)) << failure.Describe();
        if (failure.error != 0)
            EXPECT_TRUE(failure.Describe().contains("(errno " + juce::String(failure.error) + ")"))
                << failure.Describe();

        // The one-call form tells the same.
        td::AtomicWriteFailure told;
        // The one-call form is checked only for cases whose failure does not depend on the body or
        // on changing the target between write and commit.
        if (name != "body refuses" && name != "target became a folder before the rename")
        {
            EXPECT_EQ(td::WriteFileAtomically(target, "{}", 2, -1, &told), td::WriteFailed);
            EXPECT_STREQ(told.step, c.step);
            EXPECT_EQ(told.error, c.error);
        }
    }
    // A write that succeeds tells no failure.
    td::AtomicWriteFailure none;
    // A successful write leaves the failure record empty: HasFailed is false and Describe returns
    // empty text.
    EXPECT_EQ(td::WriteFileAtomically(temp.GetChild("fine.json"), "{}", 2, -1, &none), td::Ok);
    EXPECT_FALSE(none.HasFailed());
    EXPECT_TRUE(none.Describe().isEmpty());
}
} // namespace
