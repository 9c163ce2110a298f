// Answers of the reference service that are not what they claim (a listing
// or an idea id list with Result 0 but garbage inside, numbers beyond 64
// bits): a device that receives one changes nothing, deletes nothing, keeps
// its last sync time, and the next good answer brings what it missed. Also
// what the library tidy-up keeps when ideas leave the service.

#include "../CloudSyncClient/SyncDeviceFixture.h"
#include "CloudServiceFixture.h"
#include "Model/IdeaJsonFiles.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

namespace
{
using td::test::CloudServiceProcess;
using td::test::SyncDevice;

constexpr const char* kIdeasPath = "/api/Tidemark/Ideas";
constexpr const char* kIdeaIdsPath = "/api/Tidemark/IdeaId";

class GarbageAnswers : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(service.IsRunning()) << service.Errors();
        std::string userId;
        key = service.CreateUserAndLogOn("garbage", "secret-1", &userId);
        ASSERT_FALSE(key.empty());
        const juce::String url(service.BaseUrl());
        a = std::make_unique<SyncDevice>(temp.GetChild("A"), url, key, userId, td::test::FastClientOptions());
        b = std::make_unique<SyncDevice>(temp.GetChild("B"), url, key, userId, td::test::FastClientOptions());
    }

    // B learns of the idea and fetches it whole.
    void FetchOnB(const juce::Uuid& uuid)
    {
        ASSERT_EQ(b->SyncAndWait(), td::Ok);
        ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
        ASSERT_TRUE(b->DocumentOf(uuid).existsAsFile());
    }

    // The library listing as the service gives it to this account now.
    std::string Listing() const { return service.Request("GET", std::string(kIdeasPath) + "?sessionKey=" + key); }

    static int RevisionOf(const juce::var& summary) { return static_cast<int>(summary.getProperty("Revision", 0)); }

    td::test::TempFolder temp;
    CloudServiceProcess service;
    std::string key;
    std::unique_ptr<SyncDevice> a;
    std::unique_ptr<SyncDevice> b;
};

// ---- Listings ------------------------------------------------------------------------

struct GarbageListing
{
    const char* what;
    // The answer, made from the service's own listing of the changed idea.
    std::function<std::string(const std::string& listing)> make;
};

void PrintTo(const GarbageListing& row, std::ostream* out)
{
    *out << row.what;
}

class CloudGarbageListingTest : public GarbageAnswers, public ::testing::WithParamInterface<GarbageListing>
{
};

// A time far beyond any real one: stored as the last sync time, it would
// hide every later change.
const std::string kFarFuture = "4102444800000";

std::string WithFarFutureTime(const std::string& listing)
{
    return std::regex_replace(listing, std::regex("\"CurrentUtcTimeMS\":[0-9]+"), "\"CurrentUtcTimeMS\":" + kFarFuture);
}

TEST_P(CloudGarbageListingTest, AGarbageListingChangesNothingAndTheNextListingBringsTheChange)
{
    const auto uuid = a->CreateIdea("Signal Hill", 440.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    const auto lastSync = b->LastSyncTime();
    ASSERT_GT(lastSync, 0);
    ASSERT_EQ(RevisionOf(b->ReadSummary(uuid, true)), 1);

    a->ChangeIdea(uuid, "Signal Hill II", 660.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    const auto listing = Listing();
    ASSERT_NE(listing.find("Signal Hill II"), std::string::npos) << listing;
    const auto answer = GetParam().make(listing);
    ASSERT_TRUE(service.AddFault(kIdeasPath, "body", 0, answer, 1));

    b->SyncAndWait(); // what counts is what it left behind
    ASSERT_TRUE(b->WaitForDownloads()) << "the pass was still downloading";
    EXPECT_EQ(b->LastSyncTime(), lastSync);
    EXPECT_EQ(RevisionOf(b->ReadSummary(uuid, true)), 1);
    EXPECT_FALSE(b->DocumentOf(uuid).existsAsFile());

    // The next library pass lists the change; opening the idea brings it.
    ASSERT_EQ(b->SyncAndWait(), td::Ok);
    EXPECT_EQ(RevisionOf(b->ReadSummary(uuid, true)), 2);
    EXPECT_GT(b->LastSyncTime(), lastSync);
    ASSERT_EQ(b->SyncAndWait(uuid), td::Ok);
    EXPECT_EQ(td::test::ReadBytes(b->DocumentOf(uuid)), td::test::ReadBytes(a->DocumentOf(uuid)));
    EXPECT_EQ(RevisionOf(b->ReadSummary(uuid)), 2);
    EXPECT_TRUE(b->Host().Notices().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CloudGarbageListingTest,
    ::testing::Values(
        GarbageListing{"IdeasNotAnArray",
                       [](const std::string&) { return R"({"Result":0,"CurrentUtcTimeMS":)" + kFarFuture + R"(,"Ideas":"x"})"; }},
        GarbageListing{"NoIdeas", [](const std::string&) { return R"({"Result":0,"CurrentUtcTimeMS":)" + kFarFuture + "}"; }},
        GarbageListing{"TimeBeyond64Bits",
                       [](const std::string& listing) {
                           return std::regex_replace(listing, std::regex("\"CurrentUtcTimeMS\":[0-9]+"),
                                                     "\"CurrentUtcTimeMS\":9.9e300");
                       }},
        GarbageListing{"ResultBeyond64Bits",
                       [](const std::string& listing) {
                           return std::regex_replace(WithFarFutureTime(listing), std::regex("\"Result\":0"),
                                                     "\"Result\":9.9e300");
                       }},
        GarbageListing{"FileTimeBeyond64Bits",
                       [](const std::string& listing) {
                           return std::regex_replace(WithFarFutureTime(listing),
                                                     std::regex("\"ModificationTime\":[0-9]+"),
                                                     "\"ModificationTime\":9.9e300", std::regex_constants::format_first_only);
                       }}),
    [](const ::testing::TestParamInfo<GarbageListing>& info) { return std::string(info.param.what); });

// ---- The tidy-up of ideas removed from the service -----------------------------------

struct TidyUpCase
{
    const char* what;
    // Done once both ideas are on both devices, before B's library pass.
    std::function<void(GarbageAnswers& t, const juce::Uuid& first, const juce::Uuid& second)> arrange;
    bool firstStays;  // the first idea is still on B after B's library pass
    bool secondStays; // and the second
};

void PrintTo(const TidyUpCase& row, std::ostream* out)
{
    *out << row.what;
}

class CloudTidyUpTest : public GarbageAnswers, public ::testing::WithParamInterface<TidyUpCase>
{
};

TEST_P(CloudTidyUpTest, OnlyAnIdeaTheServiceDroppedAndThisDeviceHasNothingToSendForIsRemoved)
{
    const auto& row = GetParam();
    const auto first = a->CreateIdea("Granite", 300.0);
    const auto second = a->CreateIdea("Marble", 500.0);
    ASSERT_EQ(a->SyncAndWait(), td::Ok);
    FetchOnB(first);
    ASSERT_EQ(b->SyncAndWait(second), td::Ok);
    ASSERT_TRUE(b->DocumentOf(second).existsAsFile());

    // Faults set here answer every request of the pass (the online check
    // asks for the idea ids too).
    row.arrange(*this, first, second);
    b->SyncAndWait(); // what counts is what it left behind
    ASSERT_TRUE(b->WaitForDownloads()) << "the pass was still downloading";
    ASSERT_TRUE(service.ClearFaults());

    const auto whole = [this](const juce::Uuid& uuid) {
        return b->DocumentOf(uuid).existsAsFile() && b->AudioOf(uuid, "take1.wav").existsAsFile()
               && b->CacheFolder().getChildFile(uuid.toString() + ".json").existsAsFile();
    };
    // An idea the service dropped while B held changes of it never sent
    // stays as a new idea with those changes (its copy, named after it).
    const auto copyOf = [&](const juce::Uuid& uuid, const juce::String& name) {
        for (const auto& folder : b->IdeasFolder().findChildFiles(juce::File::findDirectories, false))
        {
            const juce::Uuid other(folder.getFileName());
            if (other != first && other != second && whole(other)
                && b->ReadSummary(other).getProperty("Name", "").toString().startsWith(name))
                return !whole(uuid);
        }
        return false;
    };
    const auto present = [&](const juce::Uuid& uuid) {
        return whole(uuid) || copyOf(uuid, uuid == first ? "Granite" : "Marble");
    };
    EXPECT_EQ(present(first), row.firstStays);
    EXPECT_EQ(present(second), row.secondStays);
    if (!row.secondStays)
        EXPECT_FALSE(b->DocumentOf(second).getParentDirectory().exists());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudTidyUpTest,
    ::testing::Values(
        TidyUpCase{"NothingDeleted", [](GarbageAnswers&, const juce::Uuid&, const juce::Uuid&) {}, true, true},
        TidyUpCase{"SecondDeletedElsewhere",
                   [](GarbageAnswers& t, const juce::Uuid&, const juce::Uuid& second) {
                       ASSERT_EQ(t.a->Sync().DeleteIdeaOnCloud(second, false), td::Ok);
                   },
                   true, false},
        TidyUpCase{"IdsThatAreNotIdeaIds",
                   [](GarbageAnswers& t, const juce::Uuid&, const juce::Uuid&) {
                       ASSERT_TRUE(t.service.AddFault(kIdeaIdsPath, "body", 0,
                                                         R"({"Result":0,"IdeaIdCollection":["garbage","x"]})"));
                   },
                   true, true},
        TidyUpCase{"IdsThatAreNumbers",
                   [](GarbageAnswers& t, const juce::Uuid&, const juce::Uuid&) {
                       ASSERT_TRUE(t.service.AddFault(kIdeaIdsPath, "body", 0,
                                                         R"({"Result":0,"IdeaIdCollection":[1,2,3]})"));
                   },
                   true, true},
        TidyUpCase{"OneIdeaIdAmongGarbage",
                   [](GarbageAnswers& t, const juce::Uuid& first, const juce::Uuid&) {
                       ASSERT_TRUE(t.service.AddFault(
                           kIdeaIdsPath, "body", 0,
                           R"({"Result":0,"IdeaIdCollection":[")" + first.toString().toStdString() + R"(","x"]})"));
                   },
                   true, true},
        // The service never held a revision of it as far as this device
        // knows: it was never uploaded from here, and stays.
        TidyUpCase{"CloudCopyAtRevisionZero",
                   [](GarbageAnswers& t, const juce::Uuid&, const juce::Uuid& second) {
                       ASSERT_EQ(t.a->Sync().DeleteIdeaOnCloud(second, false), td::Ok);
                       ASSERT_EQ(td::StampIdeaRevision(t.b->DocumentOf(second), true, 0, false,
                                                       t.b->CacheFolder()),
                                 td::Ok);
                   },
                   true, true},
        // Changed here and not yet sent, though no longer marked pending.
        TidyUpCase{"ChangedHereNotPending",
                   [](GarbageAnswers& t, const juce::Uuid&, const juce::Uuid& second) {
                       ASSERT_EQ(t.a->Sync().DeleteIdeaOnCloud(second, false), td::Ok);
                       t.b->ChangeIdea(second, "Marble (B)", 550.0);
                       ASSERT_EQ(t.b->Sync().SetIdeaPendingSync(second, false), td::Ok);
                   },
                   true, true},
        // Pending under a summary at revision 0, not modified, that no fetch
        // of this version marked as its own (as an earlier version left a
        // fetch cut short, or a save cut short before its summary): nothing
        // tells whether the document holds edits, so they are kept.
        TidyUpCase{"PendingAtRevisionZeroUnmarked",
                   [](GarbageAnswers& t, const juce::Uuid&, const juce::Uuid& second) {
                       ASSERT_EQ(t.a->Sync().DeleteIdeaOnCloud(second, false), td::Ok);
                       auto json = t.b->ReadSummary(second);
                       ASSERT_TRUE(json.isObject());
                       ASSERT_FALSE(json.hasProperty("Fetching"));
                       json.getDynamicObject()->setProperty("Revision", 0);
                       json.getDynamicObject()->setProperty("Modified", false);
                       ASSERT_EQ(td::WriteIdeaJsonFile(t.b->CacheFolder().getChildFile(second.toString() + ".json"),
                                                       td::IdeaJsonToText(json)),
                                 td::Ok);
                       ASSERT_EQ(t.b->Sync().SetIdeaPendingSync(second, true), td::Ok);
                   },
                   true, true}),
    [](const ::testing::TestParamInfo<TidyUpCase>& info) { return std::string(info.param.what); });
} // namespace
