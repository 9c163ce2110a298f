// A conflict copy meets a save, with real controllers (no window) and the
// reference service. This device holds an edit of "Song" never sent; the
// other device sends a newer version. Another plug-in instance of this
// device (a second controller in the process, sharing the data folder) has
// "Song" open. This device's pass meets the conflict, in its download stage
// or (the listing calling the newer version complete but not downloadable)
// in its upload stage. If it copies the idea meanwhile (held there by a hook
// inside the copy), the other instance saves an edit and closes the idea
// then; otherwise it does so once the pass has ended. Either way that save
// reaches every device as a new idea: it is neither left out of the copy
// nor overwritten by the newer version, whose fetch the cleared mark of the
// idea would allow.

#include "ControllerDeviceFixture.h"

#include "Core/IAppConfig.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <ostream>

namespace td::test
{
namespace
{
struct ConflictStage
{
    const char* what;
    // The pass's listing calls the newer version complete but not
    // downloadable ("State" 6): the download stage leaves the idea, and the
    // upload stage meets the conflict.
    bool inUploadStage;
};

void PrintTo(const ConflictStage& stage, std::ostream* out)
{
    *out << stage.what;
}

class ConflictCopyMeetsASave : public ControllerDeviceFixture, public ::testing::WithParamInterface<ConflictStage>
{
protected:
    void TearDown() override
    {
        TDDocument::SetBeforeFilesCopiedHook({});
        ControllerDeviceFixture::TearDown();
    }

    juce::File DocumentOf(const juce::Uuid& uuid) const
    {
        return m_ideas.getChildFile(uuid.toString()).getChildFile(uuid.toString() + ".td");
    }

    // The name an idea document of this device holds.
    static juce::String NameIn(const juce::File& document)
    {
        juce::String text;
        if (TDDocument::LoadIdeaAttributesJSONString(nullptr, document, text) != Ok)
            return {};
        return juce::JSON::parse(text).getProperty("Name", "").toString();
    }

    // The ideas of this device other than `idea` whose document's name
    // begins with `name`.
    std::vector<juce::Uuid> OthersNamed(const juce::Uuid& idea, const juce::String& name) const
    {
        std::vector<juce::Uuid> found;
        for (const auto& folder : m_ideas.findChildFiles(juce::File::findDirectories, false))
        {
            const juce::Uuid uuid(folder.getFileName());
            if (uuid != idea && NameIn(DocumentOf(uuid)).startsWith(name))
                found.push_back(uuid);
        }
        return found;
    }

    // Opens the idea in `controller`, renames it, saves it and closes it.
    void EditAndSave(TDController& controller, const juce::Uuid& uuid, const juce::String& name, bool open = true)
    {
        RunOnMessageThread([&] {
            if (open)
                ASSERT_EQ(Ok, controller.CreateOrLoadModel(DocumentOf(uuid).getFullPathName(), true, uuid, false));
            ASSERT_TRUE(controller.IsIdeaLoaded(uuid));
            controller.GetIdea()->GetAttributes().SetName(name.toStdString());
            controller.ModelChanged(true);
            ASSERT_EQ(Ok, controller.SaveModel());
            ASSERT_EQ(Ok, controller.UnloadModel());
        });
    }
};

TEST_P(ConflictCopyMeetsASave, ASaveMadeWhileTheConflictCopyRunsReachesEveryDevice)
{
    auto controller = Make();
    ASSERT_NE(nullptr, m_client);
    // The other instance: a controller of its own, without a cloud client.
    std::unique_ptr<TDController> other;
    RunOnMessageThread([&] {
        other = std::make_unique<TDController>(nullptr, nullptr, false);
        other->StartupController();
    });

    // "Song": made here and sent; the other device holds it.
    const juce::File tone = WriteTone(temp.GetChild("tone.wav"), 9600);
    juce::Uuid song;
    RunOnMessageThread([&] {
        ASSERT_EQ(Ok, controller->NewModel(true));
        ASSERT_EQ(Ok, controller->AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
        controller->GetIdeaUuid(song);
        controller->GetIdea()->GetAttributes().SetName("Song");
        controller->ModelChanged(true);
        ASSERT_EQ(Ok, controller->SaveModel());
        ASSERT_EQ(Ok, controller->UnloadModel());
    });
    ASSERT_TRUE(Settled());
    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(song, true, false, 0));
    ASSERT_TRUE(Settled());
    ASSERT_FALSE(HasFailure());
    const int sent = ServiceRevision(song);
    ASSERT_GE(sent, 1);
    ASSERT_EQ(Ok, b->SyncAndWait());
    ASSERT_EQ(Ok, b->SyncAndWait(song));

    // An edit here that the service turns away: saved, not sent.
    ASSERT_TRUE(service.AddMethodFault("POST", "/api/Tidemark/Idea", "status", 503));
    EditAndSave(*controller, song, "Song, edited here");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(service.ClearFaults());
    ASSERT_EQ(sent, ServiceRevision(song));

    // The other device sends a newer version.
    b->ChangeIdea(song, "Song (B)", 550.0);
    ASSERT_EQ(Ok, b->SyncAndWait());
    ASSERT_EQ(sent + 1, ServiceRevision(song));

    // The listing this device gets for "Song" from here on; with the newer
    // version called complete but not downloadable, the download stage
    // leaves the idea and the upload stage meets the conflict.
    const auto answerListing = [&] {
        if (!GetParam().inUploadStage)
            return;
        const auto path = "/api/Tidemark/Idea?sessionKey=" + key + "&ideaId=" + song.toString().toStdString();
        auto listing = juce::JSON::parse(juce::String(service.Request("GET", path)));
        auto* ideas = listing.getProperty("Ideas", juce::var()).getArray();
        ASSERT_TRUE(ideas != nullptr && ideas->size() == 1);
        ideas->getReference(0).getDynamicObject()->setProperty("State", 6);
        ASSERT_TRUE(service.AddMethodFault("GET", "/api/Tidemark/Idea", "body", 0,
                                           juce::JSON::toString(listing, true).toStdString(), 1));
    };
    // This device learns of the newer version (its summaries only).
    answerListing();
    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(song, false, false, 0));
    ASSERT_TRUE(Settled());
    ASSERT_FALSE(HasFailure());

    // The other instance has "Song" open.
    RunOnMessageThread([&] {
        ASSERT_EQ(Ok, other->CreateOrLoadModel(DocumentOf(song).getFullPathName(), true, song, false));
    });
    ASSERT_FALSE(HasFailure());
    answerListing();
    ASSERT_FALSE(HasFailure());

    // This device's pass for "Song". A copy made meanwhile is held while
    // the other instance saves and closes the idea.
    std::atomic<bool> copying{false};
    juce::WaitableEvent saved;
    TDDocument::SetBeforeFilesCopiedHook([&] {
        if (copying.exchange(true))
            return;
        saved.wait(60000);
    });
    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(song, true, true, 0));
    const auto passEnded = [&] {
        return m_client->GetIdeaSync().GetDownloadsInFlight() == 0 && !m_client->IsSyncing(song);
    };
    ASSERT_TRUE(WaitUntil([&] { return copying.load() || passEnded(); }, std::chrono::milliseconds(60000)));
    EditAndSave(*other, song, "Song, saved by the other instance", false);
    saved.signal();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Settled());
    TDDocument::SetBeforeFilesCopiedHook({});
    ASSERT_TRUE(service.ClearFaults());

    // Later passes of this device, then the other device's.
    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(song, true, false, 0));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(juce::Uuid::null(), true, false, 0));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(Ok, b->SyncAndWait());

    // The save is kept here as a new idea, the service holds it and the
    // other device lists it.
    const auto kept = OthersNamed(song, "Song, saved by the other instance");
    ASSERT_EQ(1u, kept.size()) << "the save made while the conflict copy ran is in no idea of this device";
    EXPECT_GE(ServiceRevision(kept[0]), 1) << "the save made while the conflict copy ran never reached the service";
    EXPECT_TRUE(b->ReadSummary(kept[0], true).getProperty("Name", "").toString().startsWith(
        "Song, saved by the other instance"));
    // The newer version is what "Song" holds here now.
    EXPECT_EQ(sent + 1, ServiceRevision(song));
    juce::var summary;
    EXPECT_EQ(Ok, ReadIdeaJsonFile(juce::File(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()))
                                       .getChildFile(song.toString() + ".json"),
                                   summary));
    EXPECT_EQ(sent + 1, static_cast<int>(summary.getProperty("Revision", 0)));

    RunOnMessageThread([&] {
        other.reset();
        controller.reset();
    });
    m_client = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Stages, ConflictCopyMeetsASave,
                         ::testing::Values(ConflictStage{"DownloadStage", false}, ConflictStage{"UploadStage", true}),
                         [](const ::testing::TestParamInfo<ConflictStage>& info) {
                             return std::string(info.param.what);
                         });
} // namespace
} // namespace td::test
