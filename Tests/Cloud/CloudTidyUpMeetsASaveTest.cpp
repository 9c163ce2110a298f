// The library pass's tidy-up of ideas another device deleted, with the real
// controller (no window) and the reference service. This device holds an
// edit of one of them never sent ("Keep") and is in step on the other
// ("Lost"). While the tidy-up copies Keep (held there by a hook inside the
// copy), the musician opens Lost, saves an edit and closes it. That edit is
// kept as a new idea too, as the same save made before the pass would be:
// both edits reach the service and the other device, and nothing of the two
// ideas deleted stays here (documents, summaries, pending marks).

#include "ControllerDeviceFixture.h"

#include "Core/IAppConfig.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace td::test
{
namespace
{
class TidyUpMeetsASave : public ControllerDeviceFixture
{
protected:
    juce::File Cache() const
    {
        return juce::File(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
    }

    // A new idea with a take, saved by the musician, closed and sent: in
    // step here and on the service.
    juce::Uuid NewIdeaSent(TDController& controller, const juce::File& tone)
    {
        juce::Uuid uuid;
        RunOnMessageThread([&] {
            ASSERT_EQ(Ok, controller.NewModel(true));
            ASSERT_EQ(Ok, controller.AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
            controller.GetIdeaUuid(uuid);
            ASSERT_EQ(Ok, controller.SaveModel());
            ASSERT_EQ(Ok, controller.UnloadModel());
        });
        EXPECT_TRUE(Settled());
        EXPECT_EQ(Ok, m_client->SyncIdeasWithCloud(uuid, true, false, 0));
        EXPECT_TRUE(Settled());
        return uuid;
    }

    // The musician opens the idea, renames it, saves it and closes it.
    void EditAndSave(TDController& controller, const juce::Uuid& uuid, const juce::String& name)
    {
        const juce::File document = m_ideas.getChildFile(uuid.toString()).getChildFile(uuid.toString() + ".td");
        RunOnMessageThread([&] {
            ASSERT_EQ(Ok, controller.CreateOrLoadModel(document.getFullPathName(), true, uuid, false));
            ASSERT_TRUE(controller.IsIdeaLoaded(uuid));
            controller.GetIdea()->GetAttributes().SetName(name.toStdString());
            controller.ModelChanged(true);
            ASSERT_EQ(Ok, controller.SaveModel());
            ASSERT_EQ(Ok, controller.UnloadModel());
        });
    }

    // The ideas of this device other than `known`, each with the name its
    // summary gives it.
    std::map<juce::Uuid, juce::String> Others(const std::vector<juce::Uuid>& known) const
    {
        std::map<juce::Uuid, juce::String> out;
        for (const auto& folder : m_ideas.findChildFiles(juce::File::findDirectories, false))
        {
            const juce::Uuid uuid(folder.getFileName());
            if (std::find(known.begin(), known.end(), uuid) != known.end())
                continue;
            juce::var json;
            ReadIdeaJsonFile(Cache().getChildFile(uuid.toString() + ".json"), json);
            out[uuid] = json.getProperty("Name", "<no summary>").toString();
        }
        return out;
    }

    // What this device holds of the idea: its folder, its summaries, its
    // pending mark.
    std::vector<std::string> TracesOf(const juce::Uuid& uuid) const
    {
        std::vector<std::string> traces;
        if (m_ideas.getChildFile(uuid.toString()).exists())
            traces.push_back("folder");
        if (Cache().getChildFile(uuid.toString() + ".json").exists())
            traces.push_back("device summary");
        if (Cache().getChildFile(uuid.toString() + "_cloud.json").exists())
            traces.push_back("cloud summary");
        if (m_client->IsIdeaPendingSync(uuid))
            traces.push_back("pending mark");
        return traces;
    }
};

TEST_F(TidyUpMeetsASave, AnEditSavedWhileTheTidyUpCopiesAnotherIdeaIsKept)
{
    auto controller = Make();
    ASSERT_NE(nullptr, m_client);
    const juce::File tone = WriteTone(temp.GetChild("tone.wav"), 9600);
    const juce::Uuid first = NewIdeaSent(*controller, tone);
    const juce::Uuid second = NewIdeaSent(*controller, tone);
    ASSERT_FALSE(HasFailure());
    // The tidy-up meets the ideas in the order of their uuids: the one it
    // meets first holds the edit never sent.
    const juce::Uuid keep = first.toString() < second.toString() ? first : second;
    const juce::Uuid lost = keep == first ? second : first;
    for (const auto& uuid : {keep, lost})
    {
        ASSERT_GE(ServiceRevision(uuid), 1);
        ASSERT_FALSE(m_client->IsIdeaPendingSync(uuid));
    }
    const int sent = ServiceRevision(keep);

    // An edit of Keep that the service turns away.
    ASSERT_TRUE(service.AddMethodFault("POST", "/api/Tidemark/Idea", "status", 503));
    EditAndSave(*controller, keep, "Keep, edited here");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(service.ClearFaults());
    ASSERT_TRUE(m_client->IsIdeaPendingSync(keep));
    ASSERT_EQ(sent, ServiceRevision(keep));

    // The other device deletes both.
    ASSERT_EQ(Ok, b->SyncAndWait());
    ASSERT_EQ(Ok, b->Sync().DeleteIdeaOnCloud(keep, false));
    ASSERT_EQ(Ok, b->Sync().DeleteIdeaOnCloud(lost, false));
    ASSERT_FALSE(ServiceHas(keep));
    ASSERT_FALSE(ServiceHas(lost));

    // The library pass copies Keep; meanwhile the musician edits Lost.
    std::atomic<int> copies{0};
    juce::WaitableEvent copying, saved;
    TDDocument::SetBeforeFilesCopiedHook([&] {
        if (copies.fetch_add(1) != 0)
            return;
        copying.signal();
        saved.wait(60000);
    });
    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0));
    const bool held = copying.wait(60000);
    if (held)
        EditAndSave(*controller, lost, "Lost, edited here");
    saved.signal();
    const bool ended = Settled();
    TDDocument::SetBeforeFilesCopiedHook({});
    ASSERT_TRUE(held) << "the tidy-up copied nothing";
    ASSERT_TRUE(ended);
    ASSERT_FALSE(HasFailure());

    // Both edits are new ideas here; the ideas deleted are gone whole.
    std::map<juce::String, juce::Uuid> kept;
    for (const auto& [uuid, name] : Others({keep, lost}))
        kept[name.upToFirstOccurrenceOf(" (", false, false)] = uuid;
    ASSERT_EQ(1u, kept.count("Lost, edited here")) << "the edit saved during the tidy-up is on no idea";
    ASSERT_EQ(1u, kept.count("Keep, edited here"));
    EXPECT_EQ(2u, kept.size());
    for (const auto& uuid : {keep, lost})
    {
        EXPECT_EQ(std::vector<std::string>{}, TracesOf(uuid));
        EXPECT_FALSE(ServiceHas(uuid));
    }

    // Sent, they reach the other device.
    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(juce::Uuid::null(), true, false, 0));
    ASSERT_TRUE(Settled());
    ASSERT_EQ(Ok, b->SyncAndWait());
    for (const auto& [name, uuid] : kept)
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ServiceHas(uuid));
        EXPECT_TRUE(b->ReadSummary(uuid, true).getProperty("Name", "").toString().startsWith(name));
    }
    for (const auto& uuid : {keep, lost})
        EXPECT_EQ(std::vector<std::string>{}, TracesOf(uuid));
    RunOnMessageThread([&] { controller.reset(); });
    m_client = nullptr;
}
} // namespace
} // namespace td::test
