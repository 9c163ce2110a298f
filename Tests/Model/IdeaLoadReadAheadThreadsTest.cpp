// Loading an idea does not start, stop or wake the shared read-ahead worker
// once per clip: the worker outlives documents, and clips that nobody plays
// yet give it nothing to do.

#include "DSP/ReadAheadReader.h"
#include "ModelFixture.h"

namespace td::test
{
namespace
{
class IdeaLoadReadAheadTest : public ModelTest
{
};
} // namespace

TEST_F(IdeaLoadReadAheadTest, LoadingAnIdeaOf200ClipsAfterAnotherNeitherRestartsNorWakesTheWorkerPerClip)
{
    constexpr int kTracks = 4;
    constexpr int kClipsPerTrack = 50;
    juce::File file;
    {
        auto doc = NewIdea(kTracks);
        Idea& idea = *doc->GetIdea();
        const juce::File audio(juce::String(idea.GetAudioFolder()));
        for (int t = 0; t < kTracks; ++t)
            for (int c = 0; c < kClipsPerTrack; ++c)
            {
                const juce::File wav = WriteConstantWav(
                    audio.getChildFile("t" + juce::String(t) + "c" + juce::String(c) + ".wav"), 4410, 44100.0, 0.25f);
                ASSERT_GE(idea.GetTrack(t)->AddAudioClip(wav, false, (long long) c * 5000, 0, -1), 0);
            }
        ASSERT_EQ(Ok, doc->SaveToFile());
        file = doc->getFile();
    }

    auto load = [&] {
        auto doc = MakeDocument();
        EXPECT_EQ(Ok, doc->Initialize(file.getFullPathName().toStdString()));
        EXPECT_EQ(Ok, doc->LoadFromFile(file));
        return doc;
    };

    // The idea as it is open when the user opens the next one.
    auto first = load();
    ASSERT_NE(first->GetIdea(), nullptr);
    int readers = 0;
    for (int t = 0; t < first->GetIdea()->GetNumTracks(); ++t)
    {
        AudioClipVector& clips = first->GetIdea()->GetTrack(t)->GetAudioClips();
        for (int c = 0; c < clips.GetNumClips(); ++c)
            readers += clips.GetClip(static_cast<unsigned>(c))->GetReadAheadReader() != nullptr ? 1 : 0;
    }
    ASSERT_EQ(readers, kTracks * kClipsPerTrack) << "every loaded clip reads through the read-ahead reader";

    const long long starts = ReadAheadReader::GetWorkerStarts();
    const long long wakes = ReadAheadReader::GetWorkerWakes();
    first.reset();
    auto second = load();
    ASSERT_NE(second->GetIdea(), nullptr);
    ASSERT_EQ(second->GetIdea()->GetNumTracks(), kTracks);

    EXPECT_EQ(ReadAheadReader::GetWorkerStarts() - starts, 0) << "the worker was stopped and started again";
    EXPECT_LE(ReadAheadReader::GetWorkerWakes() - wakes, 1) << "the worker was woken for each clip";
}
} // namespace td::test
