// An edit of an idea that another device deletes after the upload read its
// listing and before its post reaches the service. The service refuses the
// post (it remembers the ideas it deleted, and checks that in the same
// transaction as it would store the post), so the idea never comes back
// under its uuid at a revision numbered from this device's, which a third
// device may hold in step as another version. The edit stays on its device
// as a new idea, which reaches the other device; the idea deleted stays
// deleted on the service and on every device.
//
// The editing device runs over the plain request frame, whose post of the
// idea's summary the test holds before it is sent while the other device
// deletes the idea.

#include "RequestLatch.h"
#include "TwoDevicesFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

namespace
{
using td::test::SyncDevice;

struct BeforeThePostCase
{
    const char* what;
    // The edit goes with a library pass, whose listing (changes since the
    // last sync) does not name the idea; otherwise with the idea's own pass,
    // whose listing does.
    bool libraryPass;
};

void PrintTo(const BeforeThePostCase& c, std::ostream* out)
{
    *out << c.what;
}

class CloudDeletedBeforeThePostTest : public td::test::TwoDevicesFixture,
                                      public ::testing::WithParamInterface<BeforeThePostCase>
{
protected:
    void SetUp() override
    {
        TwoDevicesFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        b.reset();
        b = std::make_unique<SyncDevice>(temp.GetChild("B"), juce::String(service.BaseUrl()), key);
        b->SetUserId(userId);
        b->SetPostHook([this](const juce::String& idea, bool answered) { latch.OnPost(idea, answered); });
    }

    void TearDown() override
    {
        latch.Release();
        if (pass.joinable())
            pass.join();
        b.reset();
    }

    // The ideas of a device other than `idea`, by their folders.
    static std::vector<juce::Uuid> OtherIdeas(SyncDevice& device, const juce::Uuid& idea)
    {
        std::vector<juce::Uuid> others;
        for (const auto& folder : device.IdeasFolder().findChildFiles(juce::File::findDirectories, false))
            if (juce::Uuid(folder.getFileName()) != idea)
                others.emplace_back(folder.getFileName());
        return others;
    }

    // What the device holds of the idea.
    static std::vector<std::string> Traces(SyncDevice& device, const juce::Uuid& idea)
    {
        std::vector<std::string> traces;
        if (device.DocumentOf(idea).getParentDirectory().exists())
            traces.push_back("folder");
        if (device.ReadSummary(idea).isObject())
            traces.push_back("device summary");
        if (device.ReadSummary(idea, true).isObject())
            traces.push_back("cloud summary");
        if (device.Sync().IsIdeaPendingSync(idea))
            traces.push_back("pending mark");
        return traces;
    }

    td::test::PostLatch latch;
    std::thread pass;
};

TEST_P(CloudDeletedBeforeThePostTest, TheEditIsKeptAsANewIdeaAndTheIdeaStaysDeleted)
{
    const auto idea = b->CreateIdea("Undertow", 330.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(a->SyncAndWait(idea), td::Ok);
    ASSERT_TRUE(a->DocumentOf(idea).existsAsFile());
    ASSERT_EQ(ServiceRevision(idea), 1);

    b->ChangeIdea(idea, "Undertow, edited on B", 440.0);
    const auto edited = b->DocumentOf(idea).loadFileAsString();

    // B's pass has read its listing; its post of the edit is held before it
    // is sent.
    latch.Arm(idea, false);
    std::atomic<int> passResult{-1};
    pass = std::thread([&] { passResult = GetParam().libraryPass ? b->SyncAndWait() : b->SyncAndWait(idea); });
    ASSERT_TRUE(latch.WaitUntilHeld());
    ASSERT_EQ(ServiceRevision(idea), 1);

    // A's user deletes the idea meanwhile.
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(idea, false), td::Ok);
    a->RemoveHere(idea);
    ASSERT_FALSE(ServiceHas(idea));

    latch.Release();
    pass.join();
    EXPECT_EQ(passResult.load(), static_cast<int>(td::Ok));
    EXPECT_FALSE(ServiceHas(idea)) << "the post brought the idea deleted back under its uuid, at revision "
                                   << ServiceRevision(idea);

    // The edit is on B as a new idea, and nothing of the idea deleted is.
    const auto copies = OtherIdeas(*b, idea);
    ASSERT_EQ(copies.size(), 1u) << "the edit is on no idea of the device that made it";
    const auto copy = copies.front();
    EXPECT_EQ(b->DocumentOf(copy).loadFileAsString(), edited);
    EXPECT_TRUE(b->ReadSummary(copy).getProperty("Name", "").toString().startsWith("Undertow, edited on B"));
    EXPECT_EQ(Traces(*b, idea), std::vector<std::string>{});
    EXPECT_EQ(CountNotices(*b, "failed"), 0);

    // The new idea reaches A; the idea deleted comes back on no device.
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
    }
    EXPECT_TRUE(ServiceHas(copy)) << "the edit did not reach the service";
    ASSERT_EQ(a->SyncAndWait(copy), td::Ok);
    EXPECT_EQ(a->DocumentOf(copy).loadFileAsString(), edited) << "the edit did not reach the other device";
    EXPECT_EQ(OtherIdeas(*a, idea), copies);
    EXPECT_FALSE(ServiceHas(idea));
    EXPECT_EQ(Traces(*a, idea), std::vector<std::string>{});
    EXPECT_EQ(Traces(*b, idea), std::vector<std::string>{});
    EXPECT_EQ(b->Host().CountCopies(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, CloudDeletedBeforeThePostTest,
    ::testing::Values(BeforeThePostCase{"LibraryPassWhoseListingLeavesTheIdeaOut", true},
                      BeforeThePostCase{"TheIdeasOwnPass", false}),
    [](const ::testing::TestParamInfo<BeforeThePostCase>& info) { return std::string(info.param.what); });
} // namespace
