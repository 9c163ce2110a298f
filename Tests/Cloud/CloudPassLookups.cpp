// How often a library pass makes the system look up the files of an idea
// that is in step with the reference service. Each look-up walks a path in
// the kernel; with thousands of ideas they cost more than the requests of
// the pass. Counted in front of the C library for every thread of the
// process (PathLookupCounter), so every way the pass may look at a file is
// seen.
//
// Its own binary: the counting versions of stat, open and the others stand
// in front of the C library for the whole process.

#include "../CloudSyncClient/SyncDeviceFixture.h"
#include "CloudServiceFixture.h"
#include "PathLookupCounter.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using td::test::CloudServiceProcess;
using td::test::SyncDevice;

TEST(CloudPassLookups, AnInStepLibraryPassLooksUpEachIdeaOnlyAFewTimesAndSummariesOnlyByName)
{
    CloudServiceProcess service;
    ASSERT_TRUE(service.IsRunning()) << service.Errors();
    std::string userId;
    const auto key = service.CreateUserAndLogOn("looker", "secret-1", &userId);
    ASSERT_FALSE(key.empty());
    td::test::TempFolder temp;
    SyncDevice device(temp.GetChild("device"), juce::String(service.BaseUrl()), key, userId,
                      td::test::FastClientOptions());

    std::vector<juce::Uuid> ideas;
    for (int i = 0; i < 5; ++i)
        ideas.push_back(device.CreateIdea("Idea " + juce::String(i), 220.0 * (i + 1), 0.05));
    // The first pass uploads them; the next takes the service's copies of
    // the summaries. From then on the library is in step.
    ASSERT_EQ(device.SyncAndWait(), td::Ok);
    device.SetLastSyncTime(0);
    ASSERT_EQ(device.SyncAndWait(), td::Ok);

    std::vector<std::string> marks;
    for (const auto& uuid : ideas)
        marks.push_back(uuid.toString().toStdString());
    device.SetLastSyncTime(0); // the full listing, every idea compared
    td::test::lookups::Start(marks);
    const auto result = device.SyncAndWait();
    const auto calls = td::test::lookups::Stop();
    ASSERT_EQ(result, td::Ok);

    for (const auto& uuid : ideas)
    {
        EXPECT_FALSE(device.Sync().IsIdeaPendingSync(uuid));
        const auto mark = uuid.toString().toStdString();
        const auto it = calls.find(mark);
        ASSERT_NE(it, calls.end()) << "the pass never looked at idea " << mark;
        // Each look-up by the file it names.
        std::map<std::string, int> byFile;
        std::string seen;
        int summariesByPath = 0;
        for (const auto& call : it->second)
        {
            seen += "\n  " + call.function + " " + call.path;
            const auto slash = call.path.rfind('/');
            const auto name = slash == std::string::npos ? call.path : call.path.substr(slash + 1);
            ++byFile[call.path.find("/Audio/") != std::string::npos ? "audio" : name];
            // A summary is looked at through a handle on its folder, by its
            // name alone: its full path is never walked again.
            if (slash != std::string::npos && name.find(".json") != std::string::npos)
                ++summariesByPath;
        }
        // The document is seen by the tidy-up of orphaned summaries, by the
        // download stage and by the upload stage; each other listed file
        // once (is it there?); each summary is checked by the stages that
        // look at it (the download and upload decisions, the list of latest
        // summaries, and for the service copy the comparison with the
        // listing) and opened once.
        EXPECT_LE(byFile[mark + ".td"], 3) << mark << ":" << seen;
        EXPECT_LE(byFile["audio"], 2) << mark << ":" << seen;
        EXPECT_LE(byFile[mark + ".json"], 4) << mark << ":" << seen;
        EXPECT_LE(byFile[mark + "_cloud.json"], 5) << mark << ":" << seen;
        EXPECT_EQ(summariesByPath, 0) << mark << ":" << seen;
    }
}
} // namespace
