// A download of the idea a plug-in has open with its editor closed: the
// real controller (no window) with the product's cloud client, another
// device of the same account, and the reference service. The other device
// renames the idea and uploads it; this device downloads it while the idea
// is open here, then the musician edits and saves it here: the save keeps
// the other device's rename, since the open idea was closed for the download
// and opened again from what it brought, and the next upload carries both.

#include "TwoDevicesFixture.h"

#include "Controller/TDController.h"
#include "Core/FileHelpers.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"

#include <gtest/gtest.h>

namespace td::test
{
namespace
{
// This device's settings for its cloud client: the service of the test, and
// every folder the process-wide settings give the controller (the client
// and the documents must agree on where ideas and summaries are).
class ThisDeviceConfig : public CloudTestConfig
{
public:
    using CloudTestConfig::CloudTestConfig;

    std::string GetIdeasFolder() const override { return Global()->GetIdeasFolder(); }
    std::string GetIdeaFolder(std::string const& name) const override { return Global()->GetIdeaFolder(name); }
    std::string GetIdeaAudioFolder(std::string const& name) const override
    {
        return Global()->GetIdeaAudioFolder(name);
    }
    std::string GetIdeaRenderFolder(std::string const& name) const override
    {
        return Global()->GetIdeaRenderFolder(name);
    }
    std::string GetIdeasCacheFolder() const override { return Global()->GetIdeasCacheFolder(); }
    std::string GetApplicationDataFolder(bool userData) const override
    {
        return Global()->GetApplicationDataFolder(userData);
    }

private:
    static IAppConfig* Global() { return IAppConfig::GetInstance(); }
};

juce::File WriteTone(const juce::File& file, int frames)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 1, 16, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release();
    juce::AudioBuffer<float> buffer(1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, 0.25f * float(std::sin(0.05 * i)));
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

std::string Bytes(const juce::File& file)
{
    const juce::MemoryBlock block = ReadBytes(file);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

class OpenIdeaDownload : public TwoDevicesFixture
{
protected:
    void SetUp() override
    {
        TwoDevicesFixture::SetUp();
        if (HasFatalFailure())
            return;
        IAppConfig* global = IAppConfig::GetInstance();
        global->Initialise();
        m_previousIdeasFolder = global->GetIdeasFolder();
        ASSERT_TRUE(m_ideas.createDirectory());
        ASSERT_FALSE(global->SetIdeasFolder(m_ideas.getFullPathName().toStdString()));
        global->SetApiSessionKey(key);
        global->SetUserId(userId);
        global->SetLastSyncTime(0);
        global->SetFollowHostTimeline(false);
        global->SetInputEcho(false);
        m_config.SetApiSessionKey(key);
        m_config.SetUserId(userId);
    }

    void TearDown() override
    {
        RunOnMessageThread([] {});
        RunOnMessageThread([] {});
        IAppConfig* global = IAppConfig::GetInstance();
        global->Initialise();
        global->SetApiSessionKey("");
        global->SetIdeasFolder(m_previousIdeasFolder);
        global->Shutdown();
    }

    // The controller of a plug-in whose editor is closed: no window.
    std::unique_ptr<TDController> Make()
    {
        CloudSyncFactory factory = [this] {
            auto made = std::make_unique<CloudSync>(&m_config, FastClientOptions());
            m_client = made.get();
            return std::unique_ptr<ICloudSyncClient>(std::move(made));
        };
        std::unique_ptr<TDController> controller;
        RunOnMessageThread([&] {
            controller = std::make_unique<TDController>(nullptr, nullptr, factory);
            controller->StartupController();
        });
        EXPECT_TRUE(Settled());
        return controller;
    }

    // Every pass of this device's client has ended, and the controller has
    // taken in what it reported.
    bool Settled()
    {
        const bool ended = WaitUntil(
            [this] { return m_client->GetIdeaSync().GetDownloadsInFlight() == 0 && !m_client->IsSyncing(juce::Uuid::null()); },
            std::chrono::milliseconds(30000));
        RunOnMessageThread([] {});
        RunOnMessageThread([] {});
        return ended;
    }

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

    juce::File m_ideas = temp.GetChild("here").getChildFile("Ideas");
    ThisDeviceConfig m_config{service.BaseUrl()};
    CloudSync* m_client = nullptr;
    std::string m_previousIdeasFolder;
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
} // namespace
} // namespace td::test
