// An idea whose summary this device lost before it was ever sent (the
// program killed, the summaries folder damaged): the cloud client makes the
// summary again from the idea's document, with the idea's files. The real
// controller (no window) made and saved the idea; the upload runs against
// the reference service, and another device fetches the idea. Whatever the
// idea's length, the summary made again names only files the idea has or
// the upload makes (the preview of an idea long enough to get one), so one
// revision reaches the service whole, the next passes post nothing more, and
// the other device gets the idea.

#include "ControllerDeviceFixture.h"

#include "Core/IAppConfig.h"
#include "Model/IdeaJsonFiles.h"

#include <gtest/gtest.h>

namespace td::test
{
namespace
{
using SummaryMadeAgain = ControllerDeviceFixture;

TEST_F(SummaryMadeAgain, AnIdeaOfAnyLengthUploadsWholeOnceAndArrivesOnTheOtherDevice)
{
    const struct
    {
        const char* what;
        int frames; // of tone on the first track, at 48 kHz
        bool preview; // the idea gets a preview, which the service then holds
    } cases[] = {{"an idea shorter than a second", 9600, false}, {"an idea longer than a second", 72000, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto controller = Make();
        ASSERT_NE(nullptr, m_client);
        const juce::File tone = WriteTone(temp.GetChild("tone.wav"), c.frames);
        juce::Uuid uuid;
        juce::File document;
        // The service turns the idea away while it is saved (the upload the
        // save starts fails): the idea waits to be sent.
        ASSERT_TRUE(service.AddMethodFault("POST", "/api/Tidemark/Idea", "status", 503));
        RunOnMessageThread([&] {
            ASSERT_EQ(Ok, controller->NewModel(true));
            ASSERT_EQ(Ok, controller->AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
            controller->GetIdeaUuid(uuid);
            document = juce::File(controller->GetModelPath());
            ASSERT_EQ(Ok, controller->SaveModel());
            // Closed, as after the program started again.
            ASSERT_EQ(Ok, controller->UnloadModel());
        });
        ASSERT_FALSE(uuid.isNull());
        ASSERT_TRUE(Settled());
        ASSERT_TRUE(service.ClearFaults());
        ASSERT_FALSE(ServiceHas(uuid));
        ASSERT_TRUE(m_client->IsIdeaPendingSync(uuid));

        // The summary is lost before the idea was ever sent.
        const juce::File cache(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
        const juce::File summary = cache.getChildFile(uuid.toString() + ".json");
        ASSERT_TRUE(summary.deleteFile());
        ASSERT_FALSE(cache.getChildFile(uuid.toString() + "_cloud.json").exists());

        // A library pass makes it again from the document and sends the idea
        // whole; the next passes have nothing more to send.
        for (int pass = 0; pass < 3; ++pass)
        {
            SCOPED_TRACE("pass " + std::to_string(pass + 1));
            ASSERT_EQ(Ok, m_client->SyncIdeasWithCloud(juce::Uuid::null(), true, false, 0));
            ASSERT_TRUE(Settled());
            EXPECT_EQ(1, ServiceRevision(uuid)) << "a revision was posted again";
            EXPECT_EQ(0, ServiceState(uuid)) << "the service still waits for a file the summary names";
        }
        juce::var json;
        ASSERT_EQ(Ok, ReadIdeaJsonFile(summary, json));
        EXPECT_FALSE(static_cast<bool>(json.getProperty("Modified", true)));
        EXPECT_FALSE(m_client->IsIdeaPendingSync(uuid));
        EXPECT_EQ(c.preview, !DownloadUrlOf(uuid, uuid.toString() + ".flac").empty());

        // The other device gets the idea and its take.
        ASSERT_EQ(Ok, b->SyncAndWait());
        ASSERT_EQ(Ok, b->SyncAndWait(uuid));
        ASSERT_TRUE(b->DocumentOf(uuid).existsAsFile()) << "the other device never got the idea";
        EXPECT_TRUE(Bytes(b->DocumentOf(uuid)) == Bytes(document));
        const auto takes = document.getSiblingFile("Audio").findChildFiles(juce::File::findFiles, false, "tone*.wav");
        ASSERT_EQ(1, takes.size());
        EXPECT_TRUE(Bytes(b->AudioOf(uuid, takes[0].getFileName())) == Bytes(takes[0]));
        RunOnMessageThread([&] { controller.reset(); });
        m_client = nullptr;
    }
}
} // namespace
} // namespace td::test
