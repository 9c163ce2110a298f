// A delete never removes a version of an idea that another device uploaded
// after the user saw it, however long the delete takes to go out: each
// delete of one idea names the revision the user saw, and the service keeps
// an idea that holds a newer one. The deleting device keeps the idea too and
// tells the user once which idea stayed and why; the other device keeps its
// work.
//
// The deleting device runs over the plain request frame, whose delete
// requests a test can hold on their way to the service while the other
// device uploads.

#include "RequestLatch.h"
#include "TwoDevicesFixture.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace
{
using td::test::SyncDevice;

// Holds the first delete request whose address names the armed idea until
// released.
class DeleteLatch : public td::test::RequestLatch
{
public:
    void Arm(const juce::Uuid& idea)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_idea = idea.toString();
    }
    void OnDelete(const juce::URL& url)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_idea.isEmpty() || !url.toString(true).contains(m_idea))
                return;
        }
        Hold();
    }

private:
    std::mutex m_mutex;
    juce::String m_idea;
};

// How the delete comes to go out later than asked (or not).
enum class Lateness
{
    AsAsked,             // its first try goes out at once
    AfterAFailedTry,     // the first try could not go out; a library pass sends it
    BehindAnotherDelete  // asked while the delete of another idea is still on its way
};

struct RaceCase
{
    const char* what;
    bool everyIdea; // "delete all" (else the one idea)
    Lateness lateness;
};

void PrintTo(const RaceCase& c, std::ostream* out)
{
    *out << c.what;
}

// Device A over the plain request frame, whose requests a test can hold,
// signed in to the same account as B.
class PlainFrameDevicesTest : public td::test::TwoDevicesFixture
{
protected:
    void SetUp() override
    {
        TwoDevicesFixture::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        a.reset();
        a = std::make_unique<SyncDevice>(temp.GetChild("A"), juce::String(service.BaseUrl()), key);
        a->SetUserId(userId);
    }
};

class CloudDeletesKeepNewerVersionsTest : public PlainFrameDevicesTest,
                                          public ::testing::WithParamInterface<RaceCase>
{
protected:
    void SetUp() override
    {
        PlainFrameDevicesTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        a->SetDeleteHook([this](const juce::URL& url) { latch.OnDelete(url); });
    }

    void TearDown() override
    {
        latch.Release();
        a.reset();
    }

    DeleteLatch latch;
};

TEST_P(CloudDeletesKeepNewerVersionsTest, AVersionUploadedWhileTheDeleteIsOnItsWayStaysEverywhere)
{
    const auto& c = GetParam();
    const auto untouched = a->CreateIdea("Untouched", 250.0);
    const auto raced = a->CreateIdea("Raced", 300.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(raced), td::Ok);
    ASSERT_TRUE(b->DocumentOf(raced).existsAsFile());
    ASSERT_EQ(ServiceRevision(raced), 1);

    const auto asked = c.everyIdea ? juce::Uuid::null() : raced;
    if (c.lateness == Lateness::BehindAnotherDelete)
    {
        // The delete of another idea is held on its way (a service that is
        // slow to answer it); the delete asked meanwhile waits behind it and
        // is taken up only after the other device has uploaded.
        const auto earlier = a->CreateIdea("Earlier", 200.0);
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
        latch.Arm(earlier);
        td::test::RunOnMessageThread([&] { EXPECT_EQ(a->Sync().DeleteIdeaOnCloud(earlier, false), td::Ok); });
        a->RemoveHere(earlier);
        ASSERT_TRUE(latch.WaitUntilHeld());
        td::test::RunOnMessageThread([&] { EXPECT_EQ(a->Sync().DeleteIdeaOnCloud(asked, false), td::Ok); });
        a->RemoveHere(raced);
        if (c.everyIdea)
            a->RemoveHere(untouched);
    }
    else if (c.lateness == Lateness::AfterAFailedTry)
    {
        // The first try finds the service busy; the next library pass sends
        // the delete again, and its request for the raced idea is held.
        ASSERT_TRUE(service.AddMethodFault("DELETE", c.everyIdea ? "/api/Tidemark/Ideas" : "/api/Tidemark/Idea",
                                           "status", 503, {}, 1));
        ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(asked, false), td::Ok);
        a->RemoveHere(raced);
        if (c.everyIdea)
            a->RemoveHere(untouched);
        ASSERT_TRUE(ServiceHas(raced));
        latch.Arm(raced);
        ASSERT_EQ(a->SyncAndWait(), td::Ok);
    }
    else
    {
        // Asked on the message thread: the request goes out at once and is
        // held on its way.
        latch.Arm(raced);
        td::test::RunOnMessageThread([&] { EXPECT_EQ(a->Sync().DeleteIdeaOnCloud(asked, false), td::Ok); });
        a->RemoveHere(raced);
    }
    ASSERT_TRUE(latch.WaitUntilHeld());

    // Meanwhile the other device uploads a new version of the idea.
    b->ChangeIdea(raced, "Raced (B)", 350.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(ServiceRevision(raced), 2);

    latch.Release();
    EXPECT_TRUE(a->Sync().WaitForDeletes());
    EXPECT_EQ(ServiceRevision(raced), 2);
    EXPECT_EQ(ServiceHas(untouched), !c.everyIdea);
    EXPECT_FALSE(RecordedDeletesOf("A").loadFileAsString().contains(raced.toString()));
    // Told once, by the name the user knows, that it stayed.
    EXPECT_EQ(CountNotices(*a, "'Raced'"), 1);
    EXPECT_EQ(a->Host().Notices().size(), 1u);

    // The other device keeps its version, and the deleting device gets it
    // back as a cloud idea.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_TRUE(b->DocumentOf(raced).existsAsFile());
    EXPECT_EQ(b->ReadSummary(raced).getProperty("Name", "").toString(), "Raced (B)");
    EXPECT_TRUE(b->Host().Notices().empty());
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(a->ReadSummary(raced, true).getProperty("Name", "").toString(), "Raced (B)");
    EXPECT_EQ(a->Host().Notices().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Deletes, CloudDeletesKeepNewerVersionsTest,
                         ::testing::Values(RaceCase{"OneIdeaAsAsked", false, Lateness::AsAsked},
                                           RaceCase{"OneIdeaSentLater", false, Lateness::AfterAFailedTry},
                                           RaceCase{"EveryIdeaSentLater", true, Lateness::AfterAFailedTry},
                                           RaceCase{"EveryIdeaAskedBehindAnotherDelete", true,
                                                    Lateness::BehindAnotherDelete}),
                         [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.what); });

// Holds the first look-up of the armed idea (a delete's, right before it
// goes out) until released.
class LookupLatch : public td::test::RequestLatch
{
public:
    explicit LookupLatch(const juce::Uuid& idea) : m_idea(idea.toString()) {}
    void OnFetch(const juce::URL& url)
    {
        if (url.toString(true).contains("ideaId=" + m_idea))
            Hold();
    }

private:
    const juce::String m_idea;
};

class CloudDeleteEndsDuringAPassTest : public PlainFrameDevicesTest
{
protected:
    void TearDown() override
    {
        if (latch != nullptr)
            latch->Release();
        a.reset();
    }

    std::unique_ptr<LookupLatch> latch;
};

// The delete of an idea changed elsewhere since ends while a library pass of
// the deleting device runs, after the pass stored its listing without the
// idea (its delete was on its way) and before it turns to the ideas' files.
// The idea stays out of the whole pass, which keeps its last sync time: the
// next pass lists the idea, and the device shows it again as a cloud idea.
TEST_F(CloudDeleteEndsDuringAPassTest, TheIdeaTheServiceKeptIsListedByTheNextPass)
{
    // Another idea, whose cloud copy makes the passes ask only for what
    // changed since their last sync time.
    const auto untouched = a->CreateIdea("Untouched", 250.0);
    const auto raced = a->CreateIdea("Raced", 300.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(raced), td::Ok);
    ASSERT_EQ(ServiceRevision(raced), 1);
    ASSERT_TRUE(a->CacheFolder().getChildFile(untouched.toString() + "_cloud.json").existsAsFile());

    // Asked while the service is busy: the delete waits for a later pass.
    ASSERT_TRUE(service.AddMethodFault("DELETE", "/api/Tidemark/Idea", "status", 503, {}, 1));
    ASSERT_EQ(a->Sync().DeleteIdeaOnCloud(raced, false), td::Ok);
    a->RemoveHere(raced);
    ASSERT_TRUE(ServiceHas(raced));
    // Meanwhile the other device uploads a new version.
    b->ChangeIdea(raced, "Raced (B)", 350.0);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    ASSERT_EQ(ServiceRevision(raced), 2);

    // The next pass sends the delete again; its look-up is held until the
    // pass has its listing, then the delete ends (the service holds a newer
    // version: kept) before the pass goes on to the files.
    latch = std::make_unique<LookupLatch>(raced);
    a->SetFetchHook([this](const juce::URL& url) { latch->OnFetch(url); });
    std::atomic<bool> once{false};
    a->Host().onListed = [&] {
        if (once.exchange(true))
            return;
        latch->Release();
        EXPECT_TRUE(a->Sync().WaitForDeletes(60000));
    };
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_TRUE(once.load());
    EXPECT_TRUE(a->Sync().WaitForDeletes(60000));
    EXPECT_EQ(ServiceRevision(raced), 2);
    EXPECT_EQ(CountNotices(*a, "'Raced'"), 1);

    // The device shows it again.
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    EXPECT_EQ(a->ReadSummary(raced, true).getProperty("Name", "").toString(), "Raced (B)");
    EXPECT_EQ(CountNotices(*a, "'Raced'"), 1);
}
} // namespace
