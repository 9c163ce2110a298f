// Temporary documents run on the cloud client's threads: several of them at
// once, beside the open idea, each on an engine of its own.

#include "ModelFixture.h"

#include "Engine/ITimeManager.h"
#include "Engine/ITransport.h"
#include "Model/IdeaJsonFiles.h"

#include <thread>

namespace td::test
{
namespace
{
// A plain ModelTest, so each test gets a fresh ideas folder, engine and host.
class TemporaryDocumentsThreadsTest : public ModelTest
{
};

// Three saved ideas, each with two tracks and one clip, are summarised and duplicated by three
// threads for three rounds each. Meanwhile the open idea's tempo and loop are set on the fixture's
// engine and must come through unchanged.
TEST_F(TemporaryDocumentsThreadsTest, SummariesAndCopiesOnSeveralThreadsLeaveTheOpenIdeaAlone)
{
    std::vector<juce::File> sources;
    for (int i = 0; i < 3; ++i)
    {
        auto document = NewIdea(2);
        // AddAudioClip returns the new clip's index, 0 for the first clip on the track.
        ASSERT_EQ(0, document->GetIdea()->GetTrack(0)->AddAudioClip(
                         WriteConstantWav(m_scratch.GetChild("t" + juce::String(i) + ".wav"), 4410, 44100.0, 0.5f), true,
                         0, 0, -1));
        document->GetIdea()->GetAttributes().SetName("source " + std::to_string(i));
        ASSERT_EQ(Ok, document->SaveToFile());
        sources.push_back(document->getFile());
    }

    auto open = NewIdea();
    ITimeManager& tm = *m_engine.GetTimeManager();
    ITransport& transport = *m_engine.GetTransport();
    tm.SetTempo(133.0);
    transport.SetLoopStartTime(Time::Samples(100));
    transport.SetLoopEndTime(Time::Samples(900));
    transport.SetIsLooping(true);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
            {
                // At round r, thread t takes source (t + r) % 3, so in every round the three
                // threads work on three different sources at once.
                const juce::File& source = sources[static_cast<size_t>((t + round) % 3)];
                juce::String json;
                juce::var summary;
                if (TDDocument::LoadIdeaAttributesJSONString(&m_host, source, json) != Ok
                    || ParseIdeaJsonText(json, summary) != Ok || summary["Files"].size() != 2)
                    ++failures;
                juce::File copy;
                if (TDDocument::Duplicate(&m_host, source, copy) != Ok || !copy.existsAsFile())
                    ++failures;
            }
        });
    for (auto& thread : threads)
        thread.join();

    // With the open idea's folder, the three sources and nine copies give the 13 folders counted
    // below.
    EXPECT_EQ(0, failures.load());
    // Tempo and loop still hold the values set before the threads ran, so the temporary documents
    // did not write to the shared engine.
    EXPECT_DOUBLE_EQ(133.0, tm.GetTempo());
    EXPECT_TRUE(transport.IsLooping());
    EXPECT_EQ(100, tm.ToSamples(transport.GetLoopStartTime()).GetTruncated());
    EXPECT_EQ(900, tm.ToSamples(transport.GetLoopEndTime()).GetTruncated());
    // Three sources and nine copies, each in a folder of its own.
    EXPECT_EQ(13, IdeasFolder().getNumberOfChildFiles(juce::File::findDirectories));
}
} // namespace
} // namespace td::test
