// The file of recorded deletes ("PendingCloudDeletes.json") is shared by
// every process of the user (the stand-alone program and the plug-in in a
// host): each change of it is made under the file's lock, so a record another
// process writes meanwhile is never lost, and a file that cannot be read is
// kept aside, never overwritten.

#include "ChildProcessFixture.h"
#include "CloudSync/CloudDeleteQueue.h"
#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using td::test::SyncDevice;

// Nothing listens there: every delete is left for later.
const juce::String kUnreachable = "http://127.0.0.1:1/api";
constexpr const char* kChildVariable = "TD_TEST_DELETES_CHILD";

juce::File RecordsIn(const juce::File& root)
{
    return root.getChildFile("AppData").getChildFile("PendingCloudDeletes.json");
}

// The second process: asks one delete on its message thread, says so
// ("asked"), waits to be let go ("go"), then for its delete to be tried.
TEST(CloudDeleteRecordsTest, ChildAsksOneDelete)
{
    const char* value = std::getenv(kChildVariable);
    if (value == nullptr)
        GTEST_SKIP() << "run by TwoProcessesRecordingAtOnceLoseNoRecord";
    juce::StringArray parts;
    parts.addTokens(juce::String::fromUTF8(value), "|", "");
    ASSERT_EQ(parts.size(), 2);
    const juce::File root(parts[0]);
    const juce::Uuid idea(parts[1]);
    SyncDevice device(root, kUnreachable);
    td::test::RunOnMessageThread([&] { EXPECT_EQ(device.Sync().DeleteIdeaOnCloud(idea, false), td::Ok); });
    ASSERT_TRUE(root.getChildFile("asked").replaceWithText("asked"));
    ASSERT_TRUE(td::test::WaitUntil([&] { return root.getChildFile("go").exists(); }, std::chrono::seconds(60)));
    device.Sync().WaitForDeletes();
}

TEST(CloudDeleteRecordsTest, TwoProcessesRecordingAtOnceLoseNoRecord)
{
    td::test::TempFolder temp;
    const auto root = temp.GetChild("Shared");
    root.getChildFile("AppData").createDirectory();
    const auto records = RecordsIn(root);
    const juce::Uuid ours;
    const juce::Uuid theirs;

    // This process changes the file under its lock: it has read it (no
    // records yet) when the other process asks its delete.
    td::test::FileLockHolder lock(records.getSiblingFile("PendingCloudDeletes.json.lock"));
    ASSERT_TRUE(lock.Held());
    const auto before = records.loadFileAsString();
    td::test::ChildProcess child("CloudDeleteRecordsTest.ChildAsksOneDelete", kChildVariable,
                                 root.getFullPathName() + "|" + theirs.toString());
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(td::test::WaitUntil([&] { return root.getChildFile("asked").exists() || child.HasExited(); },
                                    std::chrono::seconds(60)));
    ASSERT_FALSE(child.HasExited());

    // Its own record written, the lock goes.
    juce::var list;
    if (before.isNotEmpty())
        list = juce::JSON::parse(before);
    if (!list.isArray())
        list = juce::var(juce::Array<juce::var>());
    auto* entry = new juce::DynamicObject();
    entry->setProperty("RecordId", juce::Uuid().toString());
    entry->setProperty("IdeaId", ours.toString());
    entry->setProperty("Async", false);
    entry->setProperty("UserId", "user-2");
    entry->setProperty("ServiceUrl", kUnreachable);
    entry->setProperty("AskedMs", juce::Time::currentTimeMillis());
    entry->setProperty("Attempts", 0);
    entry->setProperty("Known", juce::Array<juce::var>());
    list.getArray()->add(juce::var(entry));
    ASSERT_TRUE(records.replaceWithText(juce::JSON::toString(list)));
    lock.Release();

    ASSERT_TRUE(root.getChildFile("go").replaceWithText("go"));
    ASSERT_TRUE(td::test::WaitUntil([&] { return child.HasExited(); }, std::chrono::seconds(60)));
    EXPECT_EQ(child.ExitStatus(), 0);
    const auto after = records.loadFileAsString();
    EXPECT_TRUE(after.contains(ours.toString())) << after;
    EXPECT_TRUE(after.contains(theirs.toString())) << after;
}

TEST(CloudDeleteRecordsTest, AFileThatCannotBeReadIsKeptAsideAndNotOverwritten)
{
    td::test::TempFolder temp;
    const auto root = temp.GetChild("Device");
    root.getChildFile("AppData").createDirectory();
    const auto records = RecordsIn(root);
    const juce::String garbage = "[{\"IdeaId\": \"0123456789abcdef0123456789abcdef\", \"UserId\": \"user-1\"} torn";
    ASSERT_TRUE(records.replaceWithText(garbage));

    // The user is told once that the file was set aside (at the next pass
    // when the client had nobody to tell yet), and not again later.
    const auto told = [&](SyncDevice& device) {
        int n = 0;
        for (const auto& notice : device.Host().Notices())
            if (notice.contains("could not be read"))
                ++n;
        return n;
    };
    const juce::Uuid idea;
    {
        SyncDevice device(root, kUnreachable);
        ASSERT_EQ(device.Sync().DeleteIdeaOnCloud(idea, false), td::Ok);
        device.Sync().WaitForDeletes();
        device.SyncAndWait();
        EXPECT_EQ(told(device), 1);
        EXPECT_EQ(device.Host().Notices().size(), 1u);
    }
    // The new delete is recorded in a new file ...
    EXPECT_TRUE(records.loadFileAsString().contains(idea.toString())) << records.loadFileAsString();
    // ... and what could not be read is still there, beside it.
    int kept = 0;
    for (const auto& file : root.getChildFile("AppData").findChildFiles(juce::File::findFiles, false))
        if (file != records && file.loadFileAsString() == garbage)
            ++kept;
    EXPECT_EQ(kept, 1);
    {
        SyncDevice device(root, kUnreachable);
        device.Sync().WaitForDeletes();
        device.SyncAndWait();
        EXPECT_EQ(told(device), 0);
    }
}

std::atomic<bool> g_readsFail{false};

// Makes every read of a record file fail, as an I/O error or a process out
// of file handles does, while it lives.
class FailingReads
{
public:
    FailingReads()
    {
        g_readsFail = true;
        td::CloudDeleteQueue::readHookForTests.store([](const juce::File&) { return !g_readsFail.load(); });
    }
    ~FailingReads() { Stop(); }
    void Stop()
    {
        g_readsFail = false;
        td::CloudDeleteQueue::readHookForTests.store(nullptr);
    }
};

// A record file that fails to read for a while is tried again later: it is
// neither moved aside nor written over, nobody is told, and its deletes go
// out once it reads again. A delete asked meanwhile is not lost either.
TEST(CloudDeleteRecordsTest, AFileThatFailsToReadIsTriedAgainLater)
{
    td::test::TempFolder temp;
    td::test::FakeCloudService service;
    std::atomic<bool> busy{true};
    service.override = [&busy](const td::test::HttpRequest& r, td::test::HttpResponse& out) {
        if (r.method != "DELETE" || !busy.load())
            return false;
        out = {503, "<html><body>Service Unavailable</body></html>", "text/html"};
        return true;
    };
    const auto root = temp.GetChild("Device");
    const auto records = RecordsIn(root);
    auto device = std::make_unique<SyncDevice>(root, service.GetBaseUrl());
    const auto first = device->CreateIdea("Deleted Before", 300.0);
    const auto second = device->CreateIdea("Deleted Meanwhile", 400.0);
    ASSERT_EQ(device->SyncAndWait(), td::Ok);
    ASSERT_EQ(device->Sync().DeleteIdeaOnCloud(first, false), td::Ok);
    device->RemoveHere(first);
    device.reset();
    const auto before = records.loadFileAsString();
    ASSERT_TRUE(before.contains(first.toString())) << before;

    {
        // The next start cannot read the file, nor can a delete asked then.
        FailingReads failing;
        device = std::make_unique<SyncDevice>(root, service.GetBaseUrl());
        device->Sync().WaitForDeletes();
        ASSERT_EQ(device->Sync().DeleteIdeaOnCloud(second, false), td::Ok);
        device->RemoveHere(second);
        device->SyncAndWait();
        EXPECT_FALSE(device->Sync().WaitForDeletes());
        EXPECT_EQ(records.loadFileAsString(), before);
        EXPECT_EQ(root.getChildFile("AppData").findChildFiles(juce::File::findFiles, false, "*.unreadable*").size(), 0);
        EXPECT_TRUE(service.HasIdea(first.toString()));
    }

    // It reads again: the next library pass sends both.
    busy = false;
    ASSERT_EQ(device->SyncAndWait(), td::Ok);
    EXPECT_TRUE(device->Sync().WaitForDeletes());
    EXPECT_FALSE(service.HasIdea(first.toString()));
    EXPECT_FALSE(service.HasIdea(second.toString()));
    EXPECT_FALSE(records.exists() && records.loadFileAsString().contains("IdeaId")) << records.loadFileAsString();
    EXPECT_TRUE(device->Host().Notices().empty());
}
} // namespace
