// A delete asked while this device's own upload of the idea is on its way
// removes the version that upload posts: it was made here, so the user saw
// it. The delete goes out only once the upload has ended (never ahead of the
// post), names the revision posted, and the upload writes no summary back for
// the idea the device removes. Nobody is told the idea stayed, and no device
// gets it back.
//
// The deleting device runs over the plain request frame, whose posts of an
// idea's summary a test can hold before they reach the service or once the
// service has answered.

#include "RequestLatch.h"
#include "TwoDevicesFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace
{
using td::test::SyncDevice;

struct DuringUploadCase
{
    const char* what;
    bool everyIdea;     // "delete all" (else the one idea)
    bool answered;      // asked once the service took the post (else before the post reached it)
    bool firstTryFails; // the delete's first try finds the service busy; a library pass sends it again
};

void PrintTo(const DuringUploadCase& c, std::ostream* out)
{
    *out << c.what;
}

class CloudDeleteDuringUploadTest : public td::test::TwoDevicesFixture,
                                    public ::testing::WithParamInterface<DuringUploadCase>
{
protected:
    void SetUp() override
    {
        TwoDevicesFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        a.reset();
        a = std::make_unique<SyncDevice>(temp.GetChild("A"), juce::String(service.BaseUrl()), key);
        a->SetUserId(userId);
        a->SetPostHook([this](const juce::String& idea, bool answered) { latch.OnPost(idea, answered); });
    }

    void TearDown() override
    {
        latch.Release();
        if (pass.joinable())
            pass.join();
        a.reset();
    }

    td::test::PostLatch latch;
    std::thread pass;
};

TEST_P(CloudDeleteDuringUploadTest, TheVersionItsOwnUploadPostsGoesWithTheIdea)
{
    const auto& c = GetParam();
    const auto earlier = a->CreateIdea("Earlier", 250.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const auto made = a->CreateIdea("Made Here", 300.0);
    if (c.firstTryFails)
        ASSERT_TRUE(service.AddMethodFault("DELETE", c.everyIdea ? "/api/Tidemark/Ideas" : "/api/Tidemark/Idea",
                                           "status", 503, {}, 1));

    // A library pass uploads the new idea; its post is held.
    latch.Arm(made, c.answered);
    std::atomic<int> passResult{-1};
    pass = std::thread([&] { passResult = a->SyncAndWait(); });
    ASSERT_TRUE(latch.WaitUntilHeld());
    ASSERT_EQ(ServiceHas(made), c.answered);

    // The user deletes it meanwhile, as the window does.
    const auto asked = c.everyIdea ? juce::Uuid::null() : made;
    td::test::RunOnMessageThread([&] { EXPECT_EQ(a->Sync().DeleteIdeaOnCloud(asked, false), td::Ok); });
    a->RemoveHere(made);
    if (c.everyIdea)
        a->RemoveHere(earlier);

    latch.Release();
    pass.join();
    EXPECT_EQ(passResult.load(), static_cast<int>(td::Ok));
    EXPECT_TRUE(a->Sync().WaitForDeletes() || c.firstTryFails);
    if (c.firstTryFails)
    {
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        EXPECT_TRUE(a->Sync().WaitForDeletes());
    }

    EXPECT_FALSE(ServiceHas(made));
    EXPECT_EQ(ServiceHas(earlier), !c.everyIdea);
    EXPECT_FALSE(RecordedDeletesOf("A").loadFileAsString().contains(made.toString()));
    for (const auto& notice : a->Host().Notices())
        ADD_FAILURE() << "told: " << notice;
    // No summary of it is written back, and no pass brings it back.
    EXPECT_FALSE(a->ReadSummary(made).isObject());
    EXPECT_FALSE(a->ReadSummary(made, true).isObject());
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_FALSE(a->DocumentOf(made).existsAsFile());
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_FALSE(b->ReadSummary(made, true).isObject());
    EXPECT_FALSE(b->DocumentOf(made).existsAsFile());
}

INSTANTIATE_TEST_SUITE_P(
    Deletes, CloudDeleteDuringUploadTest,
    ::testing::Values(DuringUploadCase{"OneIdeaBeforeThePostArrives", false, false, false},
                      DuringUploadCase{"OneIdeaOnceThePostIsTaken", false, true, false},
                      DuringUploadCase{"EveryIdeaBeforeThePostArrives", true, false, false},
                      DuringUploadCase{"EveryIdeaOnceThePostIsTakenSentLater", true, true, true}),
    [](const ::testing::TestParamInfo<DuringUploadCase>& info) { return std::string(info.param.what); });
} // namespace
