// What a library pass does to the idea summaries of a device whose ideas are
// in step with the reference service: it opens each summary file once and
// writes none. Counted by the kernel (inotify on the summaries folder), so
// every way the pass might open a file is seen.

#include "../CloudSyncClient/SyncDeviceFixture.h"
#include "CloudServiceFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>

namespace
{
using td::test::CloudServiceProcess;
using td::test::SyncDevice;

// Opens and writes of files in one folder, from now until Collect().
class FolderWatch
{
public:
    explicit FolderWatch(const juce::File& folder)
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, folder.getFullPathName().toRawUTF8(),
                                          IN_OPEN | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    }
    ~FolderWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool IsWatching() const { return m_fd >= 0 && m_watch >= 0; }

    // Reads every event queued so far.
    void Collect()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;)
        {
            const auto n = ::read(m_fd, buffer, sizeof(buffer));
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_Q_OVERFLOW) != 0)
                    overflowed = true;
                if (event->len > 0 && (event->mask & IN_ISDIR) == 0)
                {
                    const std::string name(event->name);
                    if ((event->mask & IN_OPEN) != 0)
                        ++opens[name];
                    if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE)) != 0)
                        ++writes[name];
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    std::map<std::string, int> opens;
    std::map<std::string, int> writes;
    bool overflowed = false;

private:
    int m_fd = -1;
    int m_watch = -1;
};

TEST(CloudPassReads, AnInStepLibraryPassOpensEachSummaryOnceAndWritesNone)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    std::string userId;
    const auto key = service.CreateUserAndLogOn("reader", "secret-1", &userId);
    ASSERT_FALSE(key.empty());
    td::test::TempFolder temp;
    SyncDevice device(temp.GetChild("device"), juce::String(service.BaseUrl()), key, userId,
                      td::test::FastClientOptions());

    std::vector<juce::Uuid> ideas;
    for (int i = 0; i < 6; ++i)
        ideas.push_back(device.CreateIdea("Idea " + juce::String(i), 220.0 * (i + 1), 0.05));
    // The first pass uploads them; the next takes the service's copies of
    // the summaries. From then on the library is in step.
    ASSERT_EQ(device.SyncAndWait(), td::Ok);
    device.SetLastSyncTime(0);
    ASSERT_EQ(device.SyncAndWait(), td::Ok);
    for (const auto& uuid : ideas)
    {
        ASSERT_FALSE(device.Sync().IsIdeaPendingSync(uuid));
        ASSERT_TRUE(device.CacheFolder().getChildFile(uuid.toString() + ".json").existsAsFile());
        ASSERT_TRUE(device.CacheFolder().getChildFile(uuid.toString() + "_cloud.json").existsAsFile());
    }

    FolderWatch watch(device.CacheFolder());
    ASSERT_TRUE(watch.IsWatching());
    device.SetLastSyncTime(0); // the full listing, every idea compared
    ASSERT_EQ(device.SyncAndWait(), td::Ok);
    watch.Collect();
    ASSERT_FALSE(watch.overflowed);

    for (const auto& uuid : ideas)
        for (const auto& name : {uuid.toString() + ".json", uuid.toString() + "_cloud.json"})
        {
            const auto stem = name.toStdString();
            EXPECT_EQ(watch.opens[stem], 1) << stem << " opened " << watch.opens[stem] << " times";
            EXPECT_EQ(watch.writes[stem], 0) << stem << " written";
        }
    // Nothing else in the folder was written either (no new summaries, no
    // temporary files of a replacement).
    for (const auto& [name, count] : watch.writes)
        EXPECT_EQ(count, 0) << name << " written";
    for (const auto& uuid : ideas)
        EXPECT_FALSE(device.Sync().IsIdeaPendingSync(uuid));
}

// A summary in the device's summaries folder that is a link leads out of the
// folder: a library pass treats it as no summary and never opens what it
// points to, while the real ideas stay in step.
TEST(CloudPassReads, ALibraryPassNeverOpensWhatASummaryLinkPointsTo)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    std::string userId;
    const auto key = service.CreateUserAndLogOn("linked", "secret-1", &userId);
    ASSERT_FALSE(key.empty());
    td::test::TempFolder temp;
    SyncDevice device(temp.GetChild("device"), juce::String(service.BaseUrl()), key, userId,
                      td::test::FastClientOptions());
    const auto idea = device.CreateIdea("Kept", 330.0, 0.05);
    ASSERT_EQ(device.SyncAndWait(), td::Ok);

    // Outside the folder: a file that reads as a summary of this user's idea
    // (both as the device's copy and as the service's), held by the links.
    const auto outside = temp.GetChild("outside");
    ASSERT_TRUE(outside.createDirectory());
    const juce::Uuid linked;
    const auto target = outside.getChildFile("elsewhere.json");
    ASSERT_TRUE(target.replaceWithText("{\"UUID\":\"" + linked.toString() + "\",\"Revision\":3,\"UserId\":\""
                                       + juce::String(userId) + "\",\"FileName\":\"" + linked.toString()
                                       + ".td\"}"));
    for (const auto& name : {linked.toString() + ".json", linked.toString() + "_cloud.json"})
        ASSERT_TRUE(target.createSymbolicLink(device.CacheFolder().getChildFile(name), true));

    FolderWatch watch(outside);
    ASSERT_TRUE(watch.IsWatching());
    device.SetLastSyncTime(0); // the full listing, every summary looked at
    ASSERT_EQ(device.SyncAndWait(), td::Ok);
    watch.Collect();
    ASSERT_FALSE(watch.overflowed);
    EXPECT_EQ(watch.opens["elsewhere.json"], 0) << "the pass read a file outside the summaries folder";
    EXPECT_EQ(watch.writes["elsewhere.json"], 0);
    EXPECT_FALSE(device.Sync().IsIdeaPendingSync(idea));
    EXPECT_TRUE(device.CacheFolder().getChildFile(idea.toString() + "_cloud.json").existsAsFile());
}

// The library is rebuilt from the latest summaries of the summaries folder
// and its sub-folders. A sub-folder that is a link leads out of the folder:
// neither the pass nor the list of latest summaries opens what it (or a
// summary that is a link) points to, while a summary in a real sub-folder
// is still listed.
TEST(CloudPassReads, TheLatestSummariesNeverComeThroughALinkedSubFolder)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    std::string userId;
    const auto key = service.CreateUserAndLogOn("subfolders", "secret-1", &userId);
    ASSERT_FALSE(key.empty());
    td::test::TempFolder temp;
    SyncDevice device(temp.GetChild("device"), juce::String(service.BaseUrl()), key, userId,
                      td::test::FastClientOptions());
    ASSERT_NE(device.Client(), nullptr);
    const auto idea = device.CreateIdea("Kept", 330.0, 0.05);
    ASSERT_EQ(device.SyncAndWait(), td::Ok);

    const auto summaryOf = [&](const juce::Uuid& uuid) {
        return "{\"UUID\":\"" + uuid.toString() + "\",\"Revision\":3,\"UserId\":\"" + juce::String(userId)
               + "\",\"FileName\":\"" + uuid.toString() + ".td\"}";
    };
    // A real sub-folder of the summaries folder with a summary of its own.
    const juce::Uuid inSubFolder;
    const auto sub = device.CacheFolder().getChildFile("kept");
    ASSERT_TRUE(sub.createDirectory());
    const auto subSummary = sub.getChildFile(inSubFolder.toString() + ".json");
    ASSERT_TRUE(subSummary.replaceWithText(summaryOf(inSubFolder)));
    // Outside: summaries of this user's ideas, reached through a linked
    // sub-folder and through a summary that is a link.
    const auto outside = temp.GetChild("outside");
    ASSERT_TRUE(outside.createDirectory());
    const juce::Uuid linkedFolderIdea, linkedFileIdea;
    ASSERT_TRUE(outside.getChildFile("listed.json").replaceWithText(summaryOf(linkedFolderIdea)));
    ASSERT_TRUE(outside.getChildFile("single.json").replaceWithText(summaryOf(linkedFileIdea)));
    ASSERT_TRUE(outside.createSymbolicLink(device.CacheFolder().getChildFile("linked"), true));
    ASSERT_TRUE(outside.getChildFile("single.json")
                    .createSymbolicLink(device.CacheFolder().getChildFile(linkedFileIdea.toString() + ".json"), true));

    FolderWatch watch(outside);
    ASSERT_TRUE(watch.IsWatching());
    device.SetLastSyncTime(0); // a full pass, which lists the latest summaries
    ASSERT_EQ(device.SyncAndWait(), td::Ok);
    const auto latest = device.Client()->EnumerateLatestIdeasJsonFiles();
    watch.Collect();
    ASSERT_FALSE(watch.overflowed);
    EXPECT_EQ(watch.opens["listed.json"], 0) << "a summary was read through a linked sub-folder";
    EXPECT_EQ(watch.opens["single.json"], 0) << "a summary link was followed";

    const auto cache = device.CacheFolder().getFullPathName();
    bool haveIdea = false, haveSubFolder = false;
    for (const auto& file : latest)
    {
        EXPECT_FALSE(file.getFullPathName().contains("/linked/")) << file.getFullPathName();
        EXPECT_FALSE(file.isSymbolicLink()) << file.getFullPathName();
        EXPECT_TRUE(file.isAChildOf(device.CacheFolder())) << file.getFullPathName();
        haveIdea = haveIdea || file.getFileName().startsWith(idea.toString());
        haveSubFolder = haveSubFolder || file == subSummary;
    }
    EXPECT_TRUE(haveIdea);
    EXPECT_TRUE(haveSubFolder) << "the summary in a real sub-folder is no longer listed";
    EXPECT_FALSE(device.Sync().IsIdeaPendingSync(idea));
}
} // namespace
