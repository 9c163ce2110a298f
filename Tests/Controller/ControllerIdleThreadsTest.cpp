// Work the controller does off the message thread while the musician is
// idle: saving on the idle pass, rendering previews for the library, and
// shutting down while a pass, a sync or a conversion is under way.

#include "ControllerFixture.h"

#include "Engine/Engine.h"
#include "Model/Idea.h"
#include "Model/IdeaJsonFiles.h"
#include "Model/TDDocument.h"

#include <atomic>

namespace td::test
{
namespace
{
// A cloud whose idea syncs take until they are cancelled.
class SlowCloud : public ScriptedCloudSync
{
public:
    std::atomic<bool> block{false};
    std::atomic<bool> returned{false};
    juce::WaitableEvent entered;

    Result SyncIdeasWithCloud(juce::Uuid uuid, bool includeFiles, bool async, juce::int64 last) override
    {
        const Result r = ScriptedCloudSync::SyncIdeasWithCloud(uuid, includeFiles, async, last);
        if (block.load() && !uuid.isNull())
        {
            entered.signal();
            // Bounded so that a broken shutdown fails the test instead of hanging it.
            returned.store(m_cancel.wait(20000));
        }
        return r;
    }
    Result CancelIdeaSync(juce::Uuid uuid) override
    {
        m_cancel.signal();
        return ScriptedCloudSync::CancelIdeaSync(uuid);
    }

private:
    juce::WaitableEvent m_cancel{true};
};

class Idle : public ControllerTest
{
protected:
    static juce::File PreviewOf(TDController& controller)
    {
        const juce::File document(controller.GetModelPath());
        return juce::File(controller.GetIdea()->GetAudioFolder())
            .getChildFile(document.getFileNameWithoutExtension() + ".wav");
    }

    // A saved idea holding `frames` frames of tone at 48 kHz on its first track.
    std::unique_ptr<TDController> IdeaWithTone(int frames)
    {
        auto controller = MakeWithIdea(&m_view, false);
        const juce::File tone = WriteToneWav(m_scratch.GetChild("tone.wav"), frames, 48000.0);
        OnMessageThread([&] {
            controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
            EXPECT_EQ(Ok, controller->AddTrackAudioClip(0, tone.getFullPathName(), false, 0));
            EXPECT_EQ(Ok, controller->SaveModel());
        });
        return controller;
    }

    static void Pass(TDController& controller, Result expected = Ok)
    {
        Result r = -1;
        OnMessageThread([&] { r = controller.DoIdleProcessing(); });
        EXPECT_EQ(expected, r);
        OnMessageThread([&] {
            controller.WaitForIdleProcessing();
            controller.WaitForPreviewRenderCompletion();
        });
    }
};

TEST_F(Idle, AChangedIdeaIsSavedWhenStoppedAndNotWhileTheTransportRuns)
{
    auto controller = MakeWithIdea(&m_view, false);
    m_view.displayMode = 1;
    const juce::File document(controller->GetModelPath());
    OnMessageThread([&] {
        controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
        controller->GetEngineController()->StartStreaming();
        controller->ModelChanged(true);
    });
    ASSERT_TRUE(controller->HasModelChanged());

    // Running (as while recording): the pass is refused and nothing is saved.
    ITransport* transport = controller->GetEngineController()->GetTransport();
    OnMessageThread([&] { transport->Start(false); });
    ASSERT_TRUE(transport->IsRunning());
    Pass(*controller, Refused);
    EXPECT_TRUE(controller->HasModelChanged());

    OnMessageThread([&] { transport->Stop(false); });
    Pass(*controller);
    EXPECT_FALSE(controller->HasModelChanged());
    EXPECT_TRUE(document.existsAsFile());
    // The idea page shows: the pass only saves.
    EXPECT_FALSE(PreviewOf(*controller).exists());
    Destroy(controller);
}

TEST_F(Idle, TheLibraryPageGetsAPreviewOfTheWholeIdea)
{
    auto controller = IdeaWithTone(72000);
    m_view.displayMode = 0;
    const juce::File preview = PreviewOf(*controller);
    ASSERT_FALSE(preview.exists());
    Pass(*controller);
    ASSERT_TRUE(preview.existsAsFile());
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(preview));
    ASSERT_NE(nullptr, reader);
    EXPECT_NEAR(1.5, double(reader->lengthInSamples) / reader->sampleRate, 0.05);

    const juce::File cache(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
    const juce::var summary = juce::JSON::parse(
        cache.getChildFile(juce::File(controller->GetModelPath()).getFileNameWithoutExtension() + ".json"));
    EXPECT_EQ(1, int(summary.getProperty("Modified", 0)));
    EXPECT_EQ(juce::String(controller->GetIdea()->GetAttributes().GetUuidText()),
              juce::Uuid(summary.getProperty("UUID", "").toString()).toString());
    Destroy(controller);
}

TEST_F(Idle, AnIdeaShorterThanASecondGetsNoPreview)
{
    auto controller = IdeaWithTone(43000);
    m_view.displayMode = 0;
    Pass(*controller);
    EXPECT_FALSE(PreviewOf(*controller).exists());
    Destroy(controller);
}

// The summaries with files (what the library records, and what the cloud
// client makes again from the document when this device lost the idea's
// summary) name the preview exactly when the idea gets one: a preview named
// but never rendered is a file the idea's upload waits for forever.
TEST_F(Idle, ASummaryWithFilesNamesThePreviewOnlyWhenTheIdeaGetsOne)
{
    const struct
    {
        const char* what;
        int frames; // at 48 kHz
        bool preview;
    } cases[] = {{"shorter than a second", 43000, false}, {"longer than a second", 72000, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto controller = IdeaWithTone(c.frames);
        m_view.displayMode = 0;
        Pass(*controller);
        const juce::File preview = PreviewOf(*controller);
        EXPECT_EQ(c.preview, preview.existsAsFile());

        const juce::File document(controller->GetModelPath());
        const juce::String named =
            document.getFileNameWithoutExtension() + IAppConfig::GetInstance()->GetCloudAudioFileExt();
        const auto names = [&](const juce::String& text) {
            const juce::var json = juce::JSON::parse(text);
            if (auto* files = json.getProperty("Files", juce::var()).getArray())
                return files->contains(juce::var(named));
            return false;
        };
        juce::String recorded, madeAgain;
        OnMessageThread([&] {
            EXPECT_EQ(Ok, controller->GetIdeaAttributesJSONString(recorded));
            EXPECT_EQ(Ok, TDDocument::LoadIdeaAttributesJSONString(nullptr, document, madeAgain));
        });
        EXPECT_EQ(c.preview, names(recorded)) << recorded;
        EXPECT_EQ(c.preview, names(madeAgain)) << madeAgain;
        Destroy(controller);
    }
}

// A render of a stored idea's preview writes its summary again, marked
// modified, with the revision that summary names: the cloud copy may name a
// newer revision the service listed that this device has not fetched, and a
// summary stamped with that one would go up over the other device's version.
TEST_F(Idle, RenderingAPreviewKeepsTheRevisionTheSummaryNames)
{
    auto controller = IdeaWithTone(72000);
    const juce::File document(controller->GetModelPath());
    const juce::File cache(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
    ASSERT_EQ(Ok, StampIdeaRevision(document, false, 6, false, cache));
    ASSERT_EQ(Ok, WriteIdeaJsonFile(GetIdeaJsonFile(document, true, cache), "{ \"Revision\": 7 }"));
    ASSERT_EQ(Ok, ITDController::RenderPreviewForIdea(document));
    ASSERT_TRUE(PreviewOf(*controller).existsAsFile());
    int revision = -1;
    bool modified = false;
    ASSERT_EQ(Ok, GetIdeaRevision(document, false, revision, &modified, cache));
    EXPECT_EQ(6, revision);
    EXPECT_TRUE(modified);
    GetIdeaJsonFile(document, true, cache).deleteFile();
    Destroy(controller);
}

TEST_F(Idle, RenderingAStoredIdeaReportsWhatHappened)
{
    auto controller = IdeaWithTone(48000);
    const juce::File document(controller->GetModelPath());
    const juce::File preview = PreviewOf(*controller);
    const juce::File damaged = m_scratch.GetChild("damaged.td");
    damaged.replaceWithText("not an idea");

    Result onMessageThread = -1;
    OnMessageThread([&] { onMessageThread = ITDController::RenderPreviewForIdea(document); });
    EXPECT_EQ(Refused, onMessageThread);

    struct Case
    {
        juce::File file;
        Result expected;
    };
    const Case cases[] = {
        {m_scratch.GetChild("missing.td"), NotFound},
        {damaged, Unavailable},
        {document, Ok},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ITDController::RenderPreviewForIdea(c.file)) << c.file.getFileName();
    EXPECT_TRUE(preview.existsAsFile());

    Destroy(controller);
}

TEST_F(Idle, ShutdownDuringASyncEndsThePassAndLeavesTheIdeaWhole)
{
    SlowCloud cloud;
    std::unique_ptr<TDController> controller;
    CloudSyncFactory factory = [&cloud] { return std::make_unique<ScriptedCloudClient>(cloud); };
    OnMessageThread([&] {
        controller = std::make_unique<TDController>(nullptr, &m_view, factory);
        controller->StartupController();
        ASSERT_EQ(Ok, controller->NewModel(true));
        controller->ModelChanged(true);
        ASSERT_EQ(Ok, controller->SaveModel());
    });
    // The library page: the pass goes on to hand the waiting idea over.
    m_view.displayMode = 0;
    const juce::String path = controller->GetModelPath();
    cloud.block.store(true);

    Result r = -1;
    OnMessageThread([&] { r = controller->DoIdleProcessing(); });
    ASSERT_EQ(Ok, r);
    ASSERT_TRUE(cloud.entered.wait(20000));
    OnMessageThread([&] { controller->ShutdownController(false); });
    // The pass inside the sync was cancelled and has ended by the time
    // shutdown returns.
    EXPECT_TRUE(cloud.returned.load());
    EXPECT_EQ(Refused, controller->DoIdleProcessing());
    Destroy(controller);

    auto reopened = Make(nullptr, false);
    OnMessageThread([&] {
        reopened->StartupController();
        EXPECT_EQ(Ok, reopened->CreateOrLoadModel(path, true, juce::Uuid::null(), false));
    });
    Destroy(reopened);
}

TEST_F(Idle, ShutdownDuringAConversionFinishesItAndKeepsTheTake)
{
    auto controller = MakeWithIdea(nullptr, false);
    const juce::File source = WriteToneWav(m_scratch.GetChild("hires.wav"), 96000 * 3, 96000.0);
    const juce::File audio(controller->GetIdea()->GetAudioFolder());
    const juce::File converted = audio.getChildFile("hires.flac");
    const juce::String path = controller->GetModelPath();
    OnMessageThread([&] {
        controller->GetEngineController()->SetAudioFormat(MakeFormat(48000.0, 480));
        EXPECT_EQ(Ok, controller->TranscodeFileAsync(source, converted, 1, 0));
        controller->ShutdownController(true);
    });
    EXPECT_EQ(0, controller->GetPendingTranscodeCount());
    Destroy(controller);

    // The take was finished, not cut short: whole, and part of the saved idea.
    ASSERT_TRUE(converted.existsAsFile());
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(converted));
    ASSERT_NE(nullptr, reader);
    EXPECT_NEAR(3.0, double(reader->lengthInSamples) / reader->sampleRate, 0.05);
    for (const auto& entry : juce::RangedDirectoryIterator(audio, false, "*", juce::File::findFiles))
        EXPECT_FALSE(entry.getFile().getFileName().containsIgnoreCase("temp")) << entry.getFile().getFileName();

    auto reopened = Make(nullptr, false);
    OnMessageThread([&] {
        reopened->StartupController();
        EXPECT_EQ(Ok, reopened->CreateOrLoadModel(path, true, juce::Uuid::null(), false));
        EXPECT_FALSE(reopened->IsTrackEmpty(1));
    });
    Destroy(reopened);
}
} // namespace
} // namespace td::test
