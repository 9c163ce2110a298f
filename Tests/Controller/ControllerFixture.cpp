/*
 * Implements the fixture's out-of-line helpers: counting logged window calls, the scripted
 * client's own set of pending-sync ideas, stream formats and tone files, and the per-test
 * configuration setup and restore. Controllers are built, started and destroyed through
 * RunOnMessageThread, which runs the function on the message thread and waits, so each helper
 * returns only after that work is done. Destroy then drains, so messages posted by the teardown
 * are delivered before the next case begins.
 */
#include "ControllerFixture.h"

#include "Engine/Engine.h"

namespace td::test
{
// Counts exact matches only, so "SelectIdea" does not count "SelectIdea open"; the lock lets a
// test thread read while the message thread logs.
int FakeMainView::Count(const std::string& call) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& c : m_calls)
        n += c == call ? 1 : 0;
    return n;
}

Result ScriptedCloudClient::SetIdeaPendingSync(const juce::Uuid& uuid, bool isPending)
{
    // A null uuid is refused before the set is touched, so it never enters pending.
    if (uuid.isNull())
        return InvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (isPending)
        pending.insert(uuid);
    else
        pending.erase(uuid);
    return Ok;
}

bool ScriptedCloudClient::IsIdeaPendingSync(const juce::Uuid& uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return pending.count(uuid) != 0;
}

AudioFormat MakeFormat(double rate, int block, int inputs)
{
    AudioFormat format;
    format.m_sampleRate = rate;
    format.m_blockSize = block;
    format.m_inputChannels.clear();
    // Sets bits 0 to inputs-1, so inputs 1 enables channel 0 only; outputs are always channels 0
    // and 1.
    format.m_inputChannels.setRange(0, inputs, true);
    format.m_outputChannels.clear();
    format.m_outputChannels.setRange(0, 2, true);
    return format;
}

juce::Uuid OpenUuid(TDController& controller)
{
    juce::Uuid uuid = juce::Uuid::null();
    controller.GetIdeaUuid(uuid);
    return uuid;
}

juce::File WriteToneWav(const juce::File& file, int frames, double rate, float level)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    // An empty File is returned when the stream or the writer cannot be made.
    if (stream == nullptr)
        return {};
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 1, 16, {}, 0));
    if (writer == nullptr)
        return {};
    // Released only once the writer exists, since the writer then owns the stream; if creation
    // failed, the stream was still owned here and freed on return.
    stream.release();
    // At least one frame keeps the buffer valid when frames is 0; nothing is written then, leaving
    // a WAV with no samples.
    juce::AudioBuffer<float> buffer(1, std::max(frames, 1));
    // 0.05 radians per frame whatever the rate, e.g. frame 20 holds level*sin(1.0).
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, level * float(std::sin(0.05 * i)));
    if (frames > 0)
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    writer.reset();
    return file;
}

void ControllerTest::SetUp()
{
    IAppConfig* config = IAppConfig::GetInstance();
    config->Initialise();
    m_previousIdeasFolder = config->GetIdeasFolder();
    // The assertion expects a false (zero) result on success; the previous folder was saved first
    // so TearDown can put it back.
    ASSERT_FALSE(config->SetIdeasFolder(m_ideas.GetFolder().getFullPathName().toStdString()));
    config->SetApiSessionKey("session");
    config->SetFollowHostTimeline(false);
    config->SetInputEcho(false);
    config->SetLastSyncTime(0);
}

void ControllerTest::TearDown()
{
    // Drains first, so messages a test left queued run before the configuration they may read is
    // reset.
    Drain();
    IAppConfig* config = IAppConfig::GetInstance();
    config->Initialise();
    config->SetApiSessionKey("");
    config->SetIdeasFolder(m_previousIdeasFolder);
    config->Shutdown();
}

void ControllerTest::Drain()
{
    // Twice: a delivered message may post one more.
    RunOnMessageThread([] {});
    // Each call waits for its own message, delivered after everything queued before it; the second
    // call also covers what those messages posted, but not deeper chains.
    RunOnMessageThread([] {});
}

std::unique_ptr<TDController> ControllerTest::Make(IMainView* view, bool withCloud)
{
    std::unique_ptr<TDController> controller;
    CloudSyncFactory factory;
    // Every client made shares m_cloud and bumps m_detaches when its controller detaches.
    if (withCloud)
        factory = [this] { return std::make_unique<ScriptedCloudClient>(m_cloud, &m_detaches); };
    RunOnMessageThread([&] { controller = std::make_unique<TDController>(nullptr, view, factory); });
    return controller;
}

void ControllerTest::Destroy(std::unique_ptr<TDController>& controller)
{
    // Destroyed on the message thread, where Make built it; the pointer is null afterwards.
    RunOnMessageThread([&] { controller.reset(); });
    Drain();
}

std::unique_ptr<TDController> ControllerTest::MakeWithIdea(IMainView* view, bool withCloud)
{
    auto controller = Make(view, withCloud);
    RunOnMessageThread([&] {
        controller->StartupController();
        EXPECT_EQ(Ok, controller->NewModel(true));
    });
    return controller;
}
} // namespace td::test
