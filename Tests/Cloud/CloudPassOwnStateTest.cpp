// Two devices against the reference service. Another device changes two
// ideas; this device's library pass lists both, the service fails one file
// of the first (busy, or an error) and the files of the second are still
// arriving when the pass's stages have ended. Meanwhile a save's summary-only
// pass of the first idea runs. The library pass stores no last sync time past
// the idea whose file did not arrive, whatever the other pass did: the next
// library pass lists it again and its newer version arrives.

#include "TwoDevicesFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace
{
using td::CloudIdeaSync;

// Holds the end of every download of one idea until released (a slow file).
struct HeldEnds
{
    std::mutex mutex;
    std::condition_variable changed;
    juce::Uuid idea;
    int held = 0;
    bool released = false;
};
HeldEnds g_held;

void HoldEnds(CloudIdeaSync::TestPoint point, const juce::Uuid& idea)
{
    if (point != CloudIdeaSync::TestPoint::DownloadEnds)
        return;
    std::unique_lock<std::mutex> lock(g_held.mutex);
    if (g_held.idea.isNull() || idea != g_held.idea)
        return;
    ++g_held.held;
    g_held.changed.notify_all();
    g_held.changed.wait(lock, [] { return g_held.released; });
}

void HoldEndsOf(const juce::Uuid& idea)
{
    std::lock_guard<std::mutex> lock(g_held.mutex);
    g_held.idea = idea;
    g_held.held = 0;
    g_held.released = false;
}

bool WaitUntilHeld()
{
    std::unique_lock<std::mutex> lock(g_held.mutex);
    return g_held.changed.wait_for(lock, std::chrono::seconds(60), [] { return g_held.held > 0; });
}

void ReleaseEnds()
{
    std::lock_guard<std::mutex> lock(g_held.mutex);
    g_held.released = true;
    g_held.idea = juce::Uuid::null();
    g_held.changed.notify_all();
}

struct TurnedAway
{
    int status;        // the service's answer to one file of the first idea, once
    const char* name;
};

void PrintTo(const TurnedAway& c, std::ostream* out)
{
    *out << c.name;
}

class CloudPassOwnStateTest : public td::test::TwoDevicesFixture, public ::testing::WithParamInterface<TurnedAway>
{
protected:
    void TearDown() override
    {
        ReleaseEnds();
        CloudIdeaSync::SetTestHook(nullptr);
    }
};

TEST_P(CloudPassOwnStateTest, AnotherPassMeanwhileLeavesTheLibraryPassIncomplete)
{
    const auto& c = GetParam();
    // B makes two ideas; A holds both whole (opened once) and is in step.
    const auto first = b->CreateIdea("Tidewater", 440.0);
    const auto second = b->CreateIdea("Slack Water", 330.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(first), td::Ok);
    ASSERT_EQ(a->SyncAndWait(second), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_GT(a->LastSyncTime(), 0);
    ASSERT_EQ(td::test::ReadBytes(a->DocumentOf(first)), td::test::ReadBytes(b->DocumentOf(first)));

    // B changes both.
    b->ChangeIdea(first, "Tidewater II", 550.0);
    b->ChangeIdea(second, "Slack Water II", 660.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    const auto firstVersion = td::test::ReadBytes(b->DocumentOf(first));
    const auto secondVersion = td::test::ReadBytes(b->DocumentOf(second));

    // A's library pass: the first idea's document is turned away once, the
    // second idea's files are still arriving when the pass's stages end.
    const auto documentPath = DownloadPathOf(first, first.toString() + ".td");
    ASSERT_FALSE(documentPath.empty());
    ASSERT_TRUE(service.AddFault(documentPath, "status", c.status, {}, 1));
    HoldEndsOf(second);
    CloudIdeaSync::SetTestHook(&HoldEnds);
    const int firstEnds = a->Host().CountEnds(first, td::IIdeaSyncHost::Download);
    ASSERT_EQ(a->Sync().SyncIdeasWithCloud(juce::Uuid::null(), true, false, a->LastSyncTime()), td::Ok);
    ASSERT_TRUE(WaitUntilHeld());
    ASSERT_TRUE(td::test::WaitUntil(
        [&] { return a->Host().CountEnds(first, td::IIdeaSyncHost::Download) > firstEnds; },
        std::chrono::milliseconds(30000)))
        << "the first idea's download did not end";
    ASSERT_NE(td::test::ReadBytes(a->DocumentOf(first)).toString(), firstVersion.toString());

    // A save of the first idea asks the cloud for its summary meanwhile.
    ASSERT_EQ(a->Sync().SyncIdeasWithCloud(first, false, false, 0), td::Ok);

    // The second idea's files end.
    ReleaseEnds();
    ASSERT_TRUE(a->WaitForDownloads());
    CloudIdeaSync::SetTestHook(nullptr);
    EXPECT_EQ(td::test::ReadBytes(a->DocumentOf(second)).toString(), secondVersion.toString());

    // The next library pass brings the first idea's newer version.
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(td::test::ReadBytes(a->DocumentOf(first)).toString(), firstVersion.toString())
        << "the last sync time went past an idea the library pass did not fetch";
    EXPECT_EQ(td::test::ReadSamples(a->AudioOf(first, "take1.wav")),
              td::test::ReadSamples(b->AudioOf(first, "take1.wav")));
    EXPECT_EQ(static_cast<int>(a->ReadSummary(first).getProperty("Revision", 0)), ServiceRevision(first));
}

INSTANTIATE_TEST_SUITE_P(Files, CloudPassOwnStateTest,
                         ::testing::Values(TurnedAway{503, "busy"}, TurnedAway{500, "failed"}),
                         [](const ::testing::TestParamInfo<TurnedAway>& info) { return std::string(info.param.name); });
} // namespace
