// A preview renders from the idea's file as it was when the render began,
// which takes a while for a long idea. The musician may change the open idea
// and save it meanwhile (closing it to make a new one saves it too). The
// save's summary is what the cloud sends with the document and what other
// devices (and a delete they ask) know of that version: the render that ends
// after it names its preview there and marks the idea for sending, and
// leaves the save's notes, name and files as they are.

#include "ControllerFixture.h"

#include "Core/IAppConfig.h"
#include "Database/IdeaDatabase.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"

namespace td::test
{
namespace
{
class PreviewMeetsASave : public ControllerTest
{
protected:
    static IDatabaseController& Library() { return IdeaDatabase::Instance(); }

    static juce::var DeviceSummary(const juce::Uuid& uuid)
    {
        const juce::File cache(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
        juce::var json;
        ReadIdeaJsonFile(cache.getChildFile(uuid.toString() + ".json"), json);
        return json;
    }
};

TEST_F(PreviewMeetsASave, ASaveWhileThePreviewRendersKeepsItsSummary)
{
    auto controller = MakeWithIdea(&m_view, true);
    const juce::File tone = WriteToneWav(m_scratch.GetChild("tone.wav"), 48000, 48000.0);
    OnMessageThread([&] {
        controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
        EXPECT_EQ(Ok, controller->AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
        controller->ModelChanged(true);
        EXPECT_EQ(Ok, controller->SaveModel());
    });
    const juce::Uuid uuid = OpenUuid(*controller);
    ASSERT_FALSE(uuid.isNull());
    const juce::File document(controller->GetModelPath());

    // The render has read the idea's file; the musician changes the notes
    // and saves before it ends.
    juce::WaitableEvent rendering{true}, saved{true};
    TDController::SetPreviewRenderHook([&](const juce::File&) {
        rendering.signal();
        saved.wait(60000);
    });
    Result started = -1;
    OnMessageThread([&] { started = controller->RenderPreview(); });
    const bool held = rendering.wait(60000);
    TDDatabase::IdeaProperties record;
    Result listed = -1, updated = -1, written = -1;
    if (held)
        OnMessageThread([&] {
            listed = Library().GetIdea(uuid.toString().toStdString(), record);
            record.notes += " saved while the preview renders";
            updated = controller->UpdateIdeaAttributes(record);
            written = controller->SaveModel();
        });
    saved.signal();
    OnMessageThread([&] { controller->WaitForPreviewRenderCompletion(); });
    TDController::SetPreviewRenderHook(nullptr);
    Drain();

    ASSERT_EQ(Ok, started);
    ASSERT_TRUE(held) << "no preview rendered";
    ASSERT_EQ(Ok, listed);
    ASSERT_EQ(Ok, updated);
    ASSERT_EQ(Ok, written);
    juce::String onDisk;
    ASSERT_EQ(Ok, TDDocument::LoadIdeaAttributesJSONString(controller.get(), document, onDisk));
    ASSERT_EQ(juce::String(record.notes), juce::JSON::parse(onDisk).getProperty("Notes", "").toString());

    const auto summary = DeviceSummary(uuid);
    ASSERT_TRUE(summary.isObject());
    EXPECT_EQ(juce::String(record.notes), summary.getProperty("Notes", "").toString())
        << "the render wrote the summary of the version it read over the save's";
    EXPECT_TRUE(static_cast<bool>(summary.getProperty("Modified", false)));
    // The preview is named, so that it is sent with the idea.
    const auto preview = uuid.toString() + IAppConfig::GetInstance()->GetCloudAudioFileExt();
    bool named = false;
    if (auto* files = summary.getProperty("Files", juce::var()).getArray())
        for (const auto& f : *files)
            named = named || f.toString() == preview;
    EXPECT_TRUE(named) << "the summary does not name the preview " << preview;
    Destroy(controller);
}
} // namespace
} // namespace td::test
