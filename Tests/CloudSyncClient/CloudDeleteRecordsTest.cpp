// The file of recorded deletes ("PendingCloudDeletes.json") is shared by
// every process of the user (the stand-alone program and the plug-in in a
// host): each change of it is made under the file's lock, so a record another
// process writes meanwhile is never lost, and a file that cannot be read is
// kept aside, never overwritten.

#include "SyncDeviceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

// This test program run again as a second process, running only `test`
// with `value` in its environment.
class ChildProcess
{
public:
    ChildProcess(const char* test, const juce::String& value)
    {
        char exe[4096] = {};
        const auto n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        if (n <= 0)
            return;
        std::string filter = std::string("--gtest_filter=") + test;
        char* argv[] = {exe, filter.data(), nullptr};
        std::vector<std::string> variables;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, kChildVariable, std::strlen(kChildVariable)) != 0)
                variables.emplace_back(*e);
        variables.push_back(std::string(kChildVariable) + "=" + value.toStdString());
        std::vector<char*> envp;
        for (auto& v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&m_pid, exe, nullptr, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
    }
    ~ChildProcess()
    {
        if (m_pid > 0 && !m_exited)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    bool HasExited()
    {
        if (m_exited)
            return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_exited = true;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return m_exited;
    }
    int ExitStatus() const { return m_status; }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = -1;
};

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
    ChildProcess child("CloudDeleteRecordsTest.ChildAsksOneDelete", root.getFullPathName() + "|" + theirs.toString());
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

    const juce::Uuid idea;
    {
        SyncDevice device(root, kUnreachable);
        ASSERT_EQ(device.Sync().DeleteIdeaOnCloud(idea, false), td::Ok);
        device.Sync().WaitForDeletes();
    }
    // The new delete is recorded in a new file ...
    EXPECT_TRUE(records.loadFileAsString().contains(idea.toString())) << records.loadFileAsString();
    // ... and what could not be read is still there, beside it.
    int kept = 0;
    for (const auto& file : root.getChildFile("AppData").findChildFiles(juce::File::findFiles, false))
        if (file != records && file.loadFileAsString() == garbage)
            ++kept;
    EXPECT_EQ(kept, 1);
}
} // namespace
