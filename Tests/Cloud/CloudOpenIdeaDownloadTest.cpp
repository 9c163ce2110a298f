// A download of the idea a plug-in has open with its editor closed: the
// real controller (no window) with the product's cloud client, another
// device of the same account, and the reference service. The other device
// renames the idea and uploads it; this device downloads it while the idea
// is open here, then the musician edits and saves it here: the save keeps
// the other device's rename, since the open idea was closed for the download
// and opened again from what it brought, and the next upload carries both.

#include "ControllerDeviceFixture.h"

#include "Controller/IdeaFolders.h"
#include "Core/FileHelpers.h"
#include "Engine/IEngine.h"
#include "Engine/ITransport.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"

#include <gtest/gtest.h>

namespace td::test
{
namespace
{
class OpenIdeaDownload : public ControllerDeviceFixture
{
protected:
    // Another device's edit of the idea as a save there makes it: its
    // document replaced by `document`, its summary renamed and marked.
    void EditOnOtherDevice(SyncDevice& device, const juce::Uuid& uuid, const std::string& document,
                           const juce::String& name)
    {
        const juce::File file = device.DocumentOf(uuid);
        ASSERT_EQ(Ok, WriteFileAtomically(file, document.data(), document.size()));
        file.setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(2));
        auto json = device.ReadSummary(uuid);
        ASSERT_TRUE(json.isObject());
        int cloudRevision = 0;
        GetIdeaRevision(file, true, cloudRevision, nullptr, device.CacheFolder());
        json.getDynamicObject()->setProperty("Name", name);
        json.getDynamicObject()->setProperty("Revision", cloudRevision);
        json.getDynamicObject()->setProperty("Modified", 1);
        ASSERT_EQ(Ok, WriteIdeaJsonFile(device.CacheFolder().getChildFile(uuid.toString() + ".json"),
                                        IdeaJsonToText(json)));
        device.Sync().SetIdeaPendingSync(uuid, true);
    }

    juce::String NameIn(TDController& controller, const juce::File& document)
    {
        juce::String json;
        if (TDDocument::LoadIdeaAttributesJSONString(&controller, document, json) != Ok)
            return "<unreadable>";
        return juce::JSON::parse(json).getProperty("Name", "").toString();
    }
};

TEST_F(OpenIdeaDownload, ASaveAfterADownloadOfTheOpenIdeaKeepsTheOtherDevicesEdit)
{
    const struct
    {
        const char* what;
        int frames; // of tone on the first track, at 48 kHz
    } cases[] = {{"an idea shorter than a second", 9600}, {"an idea longer than a second", 72000}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto controller = Make();
        ASSERT_NE(nullptr, m_client);
        const juce::File tone = WriteTone(temp.GetChild("tone.wav"), c.frames);
        juce::Uuid uuid;
        juce::File document;
        std::string renamed;
        RunOnMessageThread([&] {
            ASSERT_EQ(Ok, controller->NewModel(true));
            ASSERT_EQ(Ok, controller->AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
            controller->GetIdeaUuid(uuid);
            document = juce::File(controller->GetModelPath());
            // The version the other device will make: the idea renamed.
            controller->GetIdea()->GetAttributes().SetName("Renamed on the other device");
            controller->ModelChanged(true);
            ASSERT_EQ(Ok, controller->SaveModel());
            renamed = Bytes(document);
            controller->GetIdea()->GetAttributes().SetName("Named here");
            controller->ModelChanged(true);
            ASSERT_EQ(Ok, controller->SaveModel());
        });
        ASSERT_FALSE(uuid.isNull());
        ASSERT_TRUE(Settled());

        // Sent, fetched by the other device, renamed and sent there.
        ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(uuid, true, false, 0));
        ASSERT_TRUE(Settled());
        const int sent = ServiceRevision(uuid);
        ASSERT_GE(sent, 1) << "the idea did not reach the service";
        ASSERT_EQ(Ok, b->SyncAndWait(uuid)); // the idea opened there: all of its files
        ASSERT_TRUE(b->DocumentOf(uuid).existsAsFile());
        EditOnOtherDevice(*b, uuid, renamed, "Renamed on the other device");
        ASSERT_EQ(Ok, b->SyncAndWait(uuid));
        ASSERT_GT(ServiceRevision(uuid), sent) << "the other device's rename did not reach the service";

        // This device downloads the idea it has open (a pass asked for it).
        ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(uuid, true, true, 0));
        ASSERT_TRUE(Settled());
        EXPECT_TRUE(Bytes(document) == renamed) << "the download did not bring the other device's version";

        // The musician edits the idea here and saves it.
        juce::String openName;
        RunOnMessageThread([&] {
            ASSERT_TRUE(controller->IsIdeaLoaded(uuid)) << "the idea is not open after its download";
            std::string name;
            controller->GetIdeaName(name);
            openName = juce::String::fromUTF8(name.c_str());
            EXPECT_EQ(Ok, controller->ToggleLoop());
            EXPECT_EQ(Ok, controller->SaveModel());
        });
        ASSERT_TRUE(Settled());
        EXPECT_EQ(juce::String("Renamed on the other device"), openName) << "the open idea was not opened again from the download";
        EXPECT_EQ(juce::String("Renamed on the other device"), NameIn(*controller, document))
            << "the save wrote the older model over the downloaded version";

        // Sent again, the other device gets the rename and the edit.
        ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(uuid, true, false, 0));
        ASSERT_TRUE(Settled());
        ASSERT_EQ(Ok, b->SyncAndWait(uuid));
        EXPECT_EQ(juce::String("Renamed on the other device"), b->ReadSummary(uuid).getProperty("Name", "").toString());
        EXPECT_EQ(juce::String("Renamed on the other device"), NameIn(*controller, b->DocumentOf(uuid)));
        RunOnMessageThread([&] { controller.reset(); });
        m_client = nullptr;
    }
}

// An idea only the cloud has, opened from its tile after a library pass
// fetched its preview (its folder is there, without a document): the open
// stands a placeholder in for it, which holds no lock, and the idea's pass
// brings it, all of it, and opens it, long or short.
TEST_F(OpenIdeaDownload, AnIdeaOnlyTheCloudHasOpensFromItsTileOnceItsPreviewIsHere)
{
    const struct
    {
        const char* what;
        int frames; // of tone on the first track, at 48 kHz
    } cases[] = {{"an idea with a preview", 144000}, {"an idea too short for a preview", 9600}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto controller = Make();
        ASSERT_NE(nullptr, m_client);
        const juce::File tone = WriteTone(temp.GetChild("tone.wav"), c.frames);
        juce::Uuid uuid;
        RunOnMessageThread([&] {
            ASSERT_EQ(Ok, controller->NewModel(true));
            ASSERT_EQ(Ok, controller->AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
            controller->GetIdeaUuid(uuid);
            controller->ModelChanged(true);
            ASSERT_EQ(Ok, controller->SaveModel());
        });
        ASSERT_FALSE(uuid.isNull());
        ASSERT_TRUE(Settled());
        ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(uuid, true, false, 0));
        ASSERT_TRUE(Settled());
        ASSERT_GE(ServiceRevision(uuid), 1) << "the idea did not reach the service";
        // Taken off this device only, as "Delete From Device" does: the cloud
        // keeps it, and its cloud summary stays here.
        RunOnMessageThread([&] {
            ASSERT_EQ(Ok, controller->NewModel(true));
            ASSERT_EQ(Ok, DeleteIdeaFiles(uuid.toString(), true));
        });
        ASSERT_TRUE(Settled());
        const juce::File document = m_ideas.getChildFile(uuid.toString()).getChildFile(uuid.toString() + ".td");
        ASSERT_FALSE(document.existsAsFile());
        // A library pass lists it (and fetches its preview).
        ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(juce::Uuid::null(), true, true, 0));
        ASSERT_TRUE(Settled());
        ASSERT_FALSE(document.existsAsFile());

        // The tile's tap opens it: a placeholder stands in until the idea's
        // pass has brought it, and it opens then.
        RunOnMessageThread([&] { EXPECT_EQ(Ok, controller->CreateOrLoadModel(document.getFullPathName(), true, uuid, false)); });
        ASSERT_TRUE(Settled());
        ASSERT_TRUE(Settled());
        EXPECT_TRUE(document.existsAsFile()) << "the idea's pass did not bring its document";
        RunOnMessageThread([&] {
            EXPECT_TRUE(controller->IsIdeaLoaded(uuid)) << "the idea is not open once its download ended";
            EXPECT_GT(controller->GetTrackCount(), 0) << "the idea opened without its tracks (a placeholder has none)";
        });
        RunOnMessageThread([&] { controller.reset(); });
        m_client = nullptr;
    }
}

// An idea another device deletes while a take records into it here (the
// plug-in's editor closed, the idea saved during the take, so nothing but
// the take is unsaved): the library pass's tidy-up leaves the idea, its
// document and the take's file where they are, since a take running is work
// the idea's files do not hold yet.
TEST_F(OpenIdeaDownload, AnIdeaDeletedElsewhereWhileATakeRecordsIntoItKeepsItsFiles)
{
    auto controller = Make();
    ASSERT_NE(nullptr, m_client);
    const juce::File tone = WriteTone(temp.GetChild("tone.wav"), 9600);
    juce::Uuid uuid;
    juce::File document;
    RunOnMessageThread([&] {
        controller->SetRunsOwnTransport(true);
        AudioFormat format;
        format.m_sampleRate = 48000.0;
        format.m_blockSize = 480;
        format.m_inputChannels.setRange(0, 1, true);
        format.m_outputChannels.setRange(0, 2, true);
        ASSERT_EQ(Ok, controller->GetEngineController()->SetAudioFormat(format));
        controller->GetEngineController()->StartStreaming();
        controller->SetCountIn(0);
        ASSERT_EQ(Ok, controller->NewModel(true));
        ASSERT_EQ(Ok, controller->AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
        ASSERT_EQ(Ok, controller->SaveModel());
        controller->GetIdeaUuid(uuid);
        document = juce::File(controller->GetModelPath());
    });
    ASSERT_FALSE(uuid.isNull());
    ASSERT_TRUE(Settled());
    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(uuid, true, false, 0));
    ASSERT_TRUE(Settled());
    ASSERT_GE(ServiceRevision(uuid), 1) << "the idea did not reach the service";

    // A take on track 2, the idea saved during it (as the idle pass or the
    // re-sync button does): nothing but the take is unsaved.
    RunOnMessageThread([&] {
        ASSERT_EQ(Ok, controller->GetEngineController()->GetTransport()->Start(false));
        ASSERT_EQ(Ok, controller->StartRecording(1));
        ASSERT_TRUE(controller->IsRecording());
        ASSERT_EQ(Ok, controller->SaveModel());
        EXPECT_FALSE(controller->HasModelChanged());
    });
    ASSERT_TRUE(Settled());
    const juce::File audio = document.getSiblingFile("Audio");
    juce::Array<juce::File> takes = audio.findChildFiles(juce::File::findFiles, false, "Track 2 *");
    ASSERT_EQ(takes.size(), 1) << "the take's file is not in the idea's audio folder";

    // The other device deletes the idea; this device's library pass runs.
    ASSERT_EQ(Ok, b->SyncAndWait());
    ASSERT_EQ(Ok, b->Sync().DeleteIdeaOnCloud(uuid, false));
    ASSERT_FALSE(ServiceHas(uuid));
    ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(juce::Uuid::null(), true, false, 0));
    ASSERT_TRUE(Settled());

    EXPECT_TRUE(document.existsAsFile()) << "the tidy-up removed the idea a take records into";
    EXPECT_TRUE(takes[0].existsAsFile()) << "the tidy-up removed the take's file while it was recorded";
    RunOnMessageThread([&] {
        EXPECT_TRUE(controller->IsRecording());
        EXPECT_TRUE(controller->IsIdeaLoaded(uuid));
        controller->StopRecording(1);
    });
    ASSERT_TRUE(Settled());
    RunOnMessageThread([&] { controller.reset(); });
    m_client = nullptr;
}
} // namespace
} // namespace td::test
