/*
 * Tests the pending list, a set of idea uuids kept in a JSON file and reached through static
 * functions. SetPending adds or removes an idea, IsPending asks (optionally returning the list and
 * the position), Snapshot returns the set and Clear deletes the file. The list is cached per
 * process: ForgetCache drops the cache so the next call reads the disk, and GetReadCount counts
 * those reads. The tests cover order and duplicates, the file's bytes, skipped rewrites, damaged
 * files, failed writes and their log lines, deep nesting, and a second process changing the list
 * under a file lock.
 */
#include "ChildProcessFixture.h"
#include "CloudSync/CloudPendingList.h"
#include "Core/DebugLog.h"
#include "Core/FileHelpers.h"
#include "Model/IdeaJsonFiles.h"
#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
class CloudPendingListTest : public ::testing::Test
{
protected:
    // The cache is static, so it is dropped before each test; otherwise a list read by an earlier
    // test could be reused.
    void SetUp() override { td::CloudPendingList::ForgetCache(); }

    td::test::TempFolder temp;
    // Declared after temp, so the folder exists when this member is initialised. Reordering the
    // members would break that.
    juce::File file = temp.GetChild("PendingCloudSync.json");
    // Three fresh random uuids for each test.
    juce::Uuid a, b, c;
};

juce::String TextOf(const juce::File& f)
{
    const auto bytes = td::test::ReadBytes(f);
    return juce::String::fromUTF8(static_cast<const char*>(bytes.getData()), static_cast<int>(bytes.getSize()));
}

TEST_F(CloudPendingListTest, AddedIdeasAreListedOnceInOrderAndRemovedOnRequest)
{
    EXPECT_FALSE(td::CloudPendingList::IsPending(file, a));
    ASSERT_EQ(td::CloudPendingList::SetPending(file, a, true), td::Ok);
    ASSERT_EQ(td::CloudPendingList::SetPending(file, b, true), td::Ok);
    // Adding an idea that is already there changes nothing, so the list stays at three entries
    // with a first.
    ASSERT_EQ(td::CloudPendingList::SetPending(file, a, true), td::Ok);
    ASSERT_EQ(td::CloudPendingList::SetPending(file, c, true), td::Ok);

    juce::var list;
    // -2 is neither a position nor the "absent" value, so the expectations below prove IsPending
    // wrote the index.
    int index = -2;
    EXPECT_TRUE(td::CloudPendingList::IsPending(file, b, &list, &index));
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(list.isArray());
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toString(), a.toString());
    EXPECT_EQ(list[2].toString(), c.toString());

    ASSERT_EQ(td::CloudPendingList::SetPending(file, b, false), td::Ok);
    EXPECT_FALSE(td::CloudPendingList::IsPending(file, b, nullptr, &index));
    // An absent idea reports -1.
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(td::CloudPendingList::IsPending(file, c, nullptr, &index));
    // After b's removal c moves from 2 to 1: removal keeps the order of the others.
    EXPECT_EQ(index, 1);

    // Read back from disk by a fresh reader.
    td::CloudPendingList::ForgetCache();
    // With the cache dropped, the snapshot comes from the file on disk.
    const auto snapshot = td::CloudPendingList::Snapshot(file);
    EXPECT_EQ(snapshot, (std::set<std::string>{a.toString().toStdString(), c.toString().toStdString()}));
}

TEST_F(CloudPendingListTest, FileIsAJsonArrayFollowedByOneZeroByte)
{
    ASSERT_EQ(td::CloudPendingList::SetPending(file, a, true), td::Ok);
    const auto bytes = td::test::ReadBytes(file);
    ASSERT_GT(bytes.getSize(), 2u);
    const auto* data = static_cast<const char*>(bytes.getData());
    // The file ends with one zero byte, and the JSON text ']' comes just before it. The parse
    // below leaves that byte out.
    EXPECT_EQ(data[bytes.getSize() - 1], '\0');
    EXPECT_EQ(data[bytes.getSize() - 2], ']');
    const auto parsed = juce::JSON::parse(juce::String::fromUTF8(data, static_cast<int>(bytes.getSize() - 1)));
    ASSERT_TRUE(parsed.isArray());
    EXPECT_EQ(parsed[0].toString(), a.toString());
}

TEST_F(CloudPendingListTest, UnchangedListsAreNotRewritten)
{
    ASSERT_EQ(td::CloudPendingList::SetPending(file, a, true), td::Ok);
    // The time is set far back, so any rewrite would change the stamp visibly.
    ASSERT_TRUE(file.setLastModificationTime(juce::Time(2000, 0, 1, 0, 0)));
    const auto stamp = file.getLastModificationTime();
    EXPECT_EQ(td::CloudPendingList::SetPending(file, a, true), td::Ok);
    // Removing an idea that is not listed is also no change and does not touch the file.
    EXPECT_EQ(td::CloudPendingList::SetPending(file, b, false), td::Ok);
    EXPECT_EQ(file.getLastModificationTime(), stamp);

    // The null uuid is refused with InvalidArgument, is never listed, and leaves the file as it
    // was.
    EXPECT_EQ(td::CloudPendingList::SetPending(file, juce::Uuid::null(), true), td::InvalidArgument);
    EXPECT_FALSE(td::CloudPendingList::IsPending(file, juce::Uuid::null()));
    EXPECT_EQ(file.getLastModificationTime(), stamp);
}

TEST_F(CloudPendingListTest, ManyQuestionsReadTheFileOnceAndAnotherWritersChangeIsSeen)
{
    ASSERT_EQ(td::CloudPendingList::SetPending(file, a, true), td::Ok);
    td::CloudPendingList::ForgetCache();
    // 400 questions after a dropped cache must cost exactly one read of the file.
    const auto before = td::CloudPendingList::GetReadCount();
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_TRUE(td::CloudPendingList::IsPending(file, a));
        EXPECT_FALSE(td::CloudPendingList::IsPending(file, b));
    }
    EXPECT_EQ(td::CloudPendingList::GetReadCount() - before, 1);

    // Another process replaces the file: the next question sees it.
    const juce::String other = "[\"" + b.toString() + "\"]";
    // The size includes the terminating zero byte, matching the list's own format. The next
    // question must notice that the file was replaced and re-read it.
    ASSERT_EQ(td::WriteFileAtomically(file, other.toRawUTF8(), other.getNumBytesAsUTF8() + 1), td::Ok);
    EXPECT_TRUE(td::CloudPendingList::IsPending(file, b));
    EXPECT_FALSE(td::CloudPendingList::IsPending(file, a));
}

TEST_F(CloudPendingListTest, DamagedOrSingleValueFilesAreReadTolerantly)
{
    struct Case
    {
        juce::String text;
        bool aListed;
        size_t afterAddingB;
    };
    // Reading tolerates damage. Text that is not JSON or is empty reads as an empty list, so
    // adding b gives 1 entry. A lone string counts as a one-entry list, so a is listed and adding
    // b gives 2. An object counts as one entry that matches no idea, which also gives 2.
    const Case cases[] = {
        {"not json at all", false, 1},
        {"\"" + a.toString() + "\"", true, 2},          // one value instead of a list
        {"{\"x\": 1}", false, 2},                          // an object counts as one odd entry
        {"", false, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.toStdString());
        ASSERT_TRUE(file.replaceWithText(c.text));
        td::CloudPendingList::ForgetCache();
        EXPECT_EQ(td::CloudPendingList::IsPending(file, a), c.aListed);
        ASSERT_EQ(td::CloudPendingList::SetPending(file, b, true), td::Ok);
        EXPECT_TRUE(td::CloudPendingList::IsPending(file, b));
        EXPECT_EQ(td::CloudPendingList::Snapshot(file).size(), c.afterAddingB);
        // Adding b keeps whatever a's state was before.
        EXPECT_EQ(td::CloudPendingList::IsPending(file, a), c.aListed);
    }
}

TEST_F(CloudPendingListTest, AFailedWriteIsReportedAndKeepsTheOldList)
{
    // A folder where the list should be: nothing can replace it.
    const auto blocked = temp.GetChild("blocked.json");
    // A folder in the list's place: the write fails, nothing is listed and the folder stays.
    ASSERT_TRUE(blocked.createDirectory());
    EXPECT_EQ(td::CloudPendingList::SetPending(blocked, a, true), td::WriteFailed);
    EXPECT_FALSE(td::CloudPendingList::IsPending(blocked, a));
    EXPECT_TRUE(blocked.isDirectory());

    // Root ignores folder permissions, so the permission case cannot fail a write there.
    if (::geteuid() == 0)
        GTEST_SKIP() << "folder permissions do not bind root";
    ASSERT_EQ(td::CloudPendingList::SetPending(file, a, true), td::Ok);
    const auto before = TextOf(file);
    // The folder refuses new files: the list cannot be replaced.
    ASSERT_EQ(::chmod(temp.GetFolder().getFullPathName().toRawUTF8(), 0500), 0);
    const auto result = td::CloudPendingList::SetPending(file, b, true);
    ::chmod(temp.GetFolder().getFullPathName().toRawUTF8(), 0700);
    EXPECT_EQ(result, td::WriteFailed);
    EXPECT_EQ(TextOf(file), before);
    // After the failed write the reader still sees the old list: a is listed and b is not.
    EXPECT_TRUE(td::CloudPendingList::IsPending(file, a));
    EXPECT_FALSE(td::CloudPendingList::IsPending(file, b));
}

// The log lines of a pending list or an idea summary that could not be
// written tell the step that failed and its errno.
TEST_F(CloudPendingListTest, TheLogLinesOfAFailedWriteTellWhyItFailed)
{
    const auto log = temp.GetChild("log").getChildFile("debug.log");
    td::dbg_set_file_logger(log.getFullPathName().toRawUTF8(), "log");
    const auto blocked = temp.GetChild("blocked.json");
    ASSERT_TRUE(blocked.createDirectory());
    const auto summary = temp.GetChild("idea.json");
    ASSERT_TRUE(summary.createDirectory());
    // The folder "gone" is never created, so creating the temporary file beside the summary fails
    // with ENOENT.
    const auto lost = temp.GetChild("gone").getChildFile("other.json");
    EXPECT_EQ(td::CloudPendingList::SetPending(blocked, a, true), td::WriteFailed);
    EXPECT_EQ(td::WriteIdeaJsonFile(summary, "{}"), td::WriteFailed);
    EXPECT_EQ(td::WriteIdeaJsonFile(lost, "{}"), td::WriteFailed);
    // Logging is turned off before the log is read.
    td::dbg_set_file_logger(nullptr, nullptr);

    const auto text = log.loadFileAsString();
    // The expected suffix carries the step, the strerror text and the errno number. On Linux, for
    // example, it reads "(the target is a folder: Is a directory (errno 21))".
    const juce::String folder = "(the target is a folder: " + juce::String(std::strerror(EISDIR)) + " (errno "
                                + juce::String(EISDIR) + "))";
    const juce::String missing = "(create the temporary file: " + juce::String(std::strerror(ENOENT)) + " (errno "
                                 + juce::String(ENOENT) + "))";
    // The pending list's line names the file only, while the idea summary's lines give the full
    // path.
    EXPECT_TRUE(text.contains("ERROR: CloudPendingList: could not write blocked.json " + folder)) << text;
    EXPECT_TRUE(text.contains("ERROR: could not write idea summary " + summary.getFullPathName() + " " + folder))
        << text;
    EXPECT_TRUE(text.contains("ERROR: could not write idea summary " + lost.getFullPathName() + " " + missing))
        << text;
}

TEST_F(CloudPendingListTest, ClearRemovesTheFile)
{
    ASSERT_EQ(td::CloudPendingList::SetPending(file, a, true), td::Ok);
    EXPECT_EQ(td::CloudPendingList::Clear(file), td::Ok);
    EXPECT_FALSE(file.exists());
    EXPECT_FALSE(td::CloudPendingList::IsPending(file, a));
    // Clearing a list that is already gone still returns Ok.
    EXPECT_EQ(td::CloudPendingList::Clear(file), td::Ok);
}
} // namespace

namespace
{
TEST_F(CloudPendingListTest, AListNestedTooDeeplyReadsAsEmptyAndIsReplacedWhole)
{
    // The file may have been left by anything; a text that would overflow the
    // parser's stack is refused before it is parsed.
    ASSERT_TRUE(file.replaceWithText(juce::String::repeatedString("[", 100000)));
    EXPECT_FALSE(td::CloudPendingList::IsPending(file, a));
    EXPECT_TRUE(td::CloudPendingList::Snapshot(file).empty());

    ASSERT_EQ(td::CloudPendingList::SetPending(file, b, true), td::Ok);
    td::CloudPendingList::ForgetCache();
    EXPECT_EQ(td::CloudPendingList::Snapshot(file), (std::set<std::string>{b.toString().toStdString()}));
}
} // namespace

namespace
{
// The pending list is shared by every process of the user (the stand-alone
// program and the plug-in in a host): each change of it is made under the
// flock of "PendingCloudSync.json.lock" beside it, so a mark another process
// sets meanwhile is never lost.
constexpr const char* kPendingChildVariable = "TD_TEST_PENDING_CHILD";

// The second process: marks one idea pending ("<list file>|<uuid>").
TEST(CloudPendingListProcesses, ChildMarksOneIdea)
{
    const char* value = std::getenv(kPendingChildVariable);
    // Runs only as the child of the test below, which passes "<list file>|<uuid>" in the
    // environment variable.
    if (value == nullptr)
        GTEST_SKIP() << "run by TwoProcessesChangingTheListAtOnceLoseNoMark";
    juce::StringArray parts;
    parts.addTokens(juce::String::fromUTF8(value), "|", "");
    // A path containing '|' would give more than two parts and fail here.
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(td::CloudPendingList::SetPending(juce::File(parts[0]), juce::Uuid(parts[1]), true), td::Ok);
}

TEST(CloudPendingListProcesses, TwoProcessesChangingTheListAtOnceLoseNoMark)
{
    td::test::TempFolder temp;
    const auto file = temp.GetChild("PendingCloudSync.json");
    const juce::Uuid earlier, ours, theirs;
    td::CloudPendingList::ForgetCache();
    ASSERT_EQ(td::CloudPendingList::SetPending(file, earlier, true), td::Ok);

    // This process changes the list under its lock: it has read it when the
    // other process marks its idea.
    const auto lockFile = file.getSiblingFile("PendingCloudSync.json.lock");
    // Holding the lock first means this process has read the list before the child tries to mark
    // its idea. If the child ignored the lock, its mark would be overwritten by the write below
    // and the final check would fail.
    td::test::FileLockHolder lock(lockFile);
    ASSERT_TRUE(lock.Held());
    // Read while locked and before the child starts, so this copy lacks the child's idea.
    auto list = juce::JSON::parse(TextOf(file));
    ASSERT_TRUE(list.isArray());
    td::test::ChildProcess child("CloudPendingListProcesses.ChildMarksOneIdea", kPendingChildVariable,
                                 file.getFullPathName() + "|" + theirs.toString());
    ASSERT_TRUE(child.Started());
    // Until the other process waits for the lock (or, taking none, has
    // written its list and ended).
    ASSERT_TRUE(td::test::WaitUntil([&] { return child.HasExited() || td::test::SomeoneWaitsForLockOn(lockFile); },
                                    std::chrono::seconds(60)));

    // This process's change written, the lock goes.
    list.getArray()->add(ours.toString());
    const auto text = juce::JSON::toString(list);
    // The write includes the trailing zero byte, as the list's own writes do.
    ASSERT_EQ(td::WriteFileAtomically(file, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1), td::Ok);
    lock.Release();

    ASSERT_TRUE(td::test::WaitUntil([&] { return child.HasExited(); }, std::chrono::seconds(60)));
    EXPECT_EQ(child.ExitStatus(), 0);
    // The cache is dropped so that the final snapshot comes from the file the child wrote last.
    td::CloudPendingList::ForgetCache();
    EXPECT_EQ(td::CloudPendingList::Snapshot(file),
              (std::set<std::string>{earlier.toString().toStdString(), ours.toString().toStdString(),
                                     theirs.toString().toStdString()}));
}
} // namespace
