/*
 * Provides shared helpers for the model tests: WAV file writers and the ModelTest fixture's setup,
 * teardown and document factories. SetUp opens the app configuration, remembers the ideas folder
 * it had, points it at the fixture's temporary folder, clears the session key and wires the engine
 * and fake host together. TearDown puts the folder and key back and shuts the configuration down.
 * MakeDocument binds every document to the fake host, and NewIdea also initialises the document as
 * a new idea and adds tracks.
 */
#include "ModelFixture.h"

namespace td::test
{
juce::File WriteWav(const juce::File& file, int frames, double rate, int channels,
                    const std::function<float(int, int)>& fn)
{
    // The old file is deleted first so the new stream starts an empty file instead of adding to an
    // old one.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream(file.createOutputStream());
    // On any failure an empty juce::File comes back, which callers can test for.
    if (stream == nullptr)
        return {};
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, static_cast<unsigned>(channels), 16, {}, 0));
    if (writer == nullptr)
        return {};
    // Once the writer exists it owns the stream, so the unique_ptr lets go of it to avoid a double
    // delete.
    stream.release();
    // At least one frame is allocated. With frames 0 nothing is written, and the file holds a
    // header but no samples.
    juce::AudioBuffer<float> buffer(channels, std::max(frames, 1));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, fn(i, c));
    if (frames > 0)
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    // Destroying the writer finishes the file and closes the stream before the file is handed
    // back.
    writer.reset();
    return file;
}

juce::File WriteConstantWav(const juce::File& file, int frames, double rate, float level)
{
    // Writes mono audio, with every sample equal to level.
    return WriteWav(file, frames, rate, 1, [level](int, int) { return level; });
}

void ModelTest::SetUp()
{
    IAppConfig* config = IAppConfig::GetInstance();
    config->Initialise();
    m_previousIdeasFolder = config->GetIdeasFolder();
    // The test stops at once unless SetIdeasFolder returns false for the temporary folder.
    ASSERT_FALSE(config->SetIdeasFolder(m_ideas.GetFolder().getFullPathName().toStdString()));
    config->SetApiSessionKey("");
    // The engine reports to the fixture's owner, and the host hands out the same engine and the
    // scripted cloud sync to every document.
    m_engine.SetController(&m_owner);
    m_host.engine = &m_engine;
    m_host.cloud = &m_cloud;
}

void ModelTest::TearDown()
{
    IAppConfig* config = IAppConfig::GetInstance();
    config->SetApiSessionKey("");
    // Restores the ideas folder remembered in SetUp, so later tests and the user's setting are not
    // left pointing at a removed temporary folder.
    config->SetIdeasFolder(m_previousIdeasFolder);
    // Closed after every test so nothing of the store outlives the run.
    config->Shutdown();
}

juce::File ModelTest::CacheFolder()
{
    // Reads the cache folder from the configuration and turns its UTF-8 path into a juce::File.
    return juce::File(juce::String::fromUTF8(IAppConfig::GetInstance()->GetIdeasCacheFolder().c_str()));
}

std::unique_ptr<TDDocument> ModelTest::MakeDocument()
{
    auto document = std::make_unique<TDDocument>(".td", "*.td", "Open Idea", "Save Idea", "TidemarkPlugin", "1.0.0");
    document->SetController(&m_host);
    return document;
}

std::unique_ptr<TDDocument> ModelTest::NewIdea(int tracks)
{
    auto document = MakeDocument();
    // An empty path makes Initialize start a new idea. AddTrack is given nullptr because the index
    // is not needed.
    EXPECT_EQ(Ok, document->Initialize({}));
    for (int i = 0; i < tracks; ++i)
        EXPECT_EQ(Ok, document->GetIdea()->AddTrack(nullptr));
    return document;
}
} // namespace td::test
