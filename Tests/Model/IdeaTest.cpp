// The idea: its tracks, count-in, dirty propagation and the 'idea' chunk.

#include "ModelFixture.h"

#include "Engine/ITransport.h"
#include "Engine/MetronomeProcessorSource.h"

namespace td::test
{
namespace
{
// Tests the idea held by a document built through the ModelTest fixture: adding tracks, the
// count-in's effect on the metronome, record-wave output, listener notification, and what survives
// a save and reload. Each test builds its own document with NewIdea or MakeDocument, so no idea is
// shared between tests. The engine's transport and time manager belong to the fixture, not to any
// document. Loop state therefore stays in the transport after a document is reset, and the loop
// test resets it by hand before reloading. Listeners added to an idea must be removed before they
// go out of scope.
class IdeaTest : public ModelTest
{
};

TEST_F(IdeaTest, AddTrackNamesAndColoursTracksAndRefusesAFifth)
{
    // NewIdea(0) gives an idea with no tracks, so the loop below sees AddTrack hand out indices 0
    // to 3 in order.
    auto document = NewIdea(0);
    Idea& idea = *document->GetIdea();
    struct Expected
    {
        const char* name;
        juce::Colour colour;
    };
    const Expected table[] = {{"Track 1", juce::Colour(16, 144, 207)},
                              {"Track 2", juce::Colour(142, 45, 148)},
                              {"Track 3", juce::Colour(241, 85, 63)},
                              {"Track 4", juce::Colour(200, 204, 68)}};
    for (int i = 0; i < 4; ++i)
    {
        // The sentinel -7 shows that AddTrack really writes the index on success, since no valid
        // index is negative.
        int index = -7;
        ASSERT_EQ(Ok, idea.AddTrack(&index));
        EXPECT_EQ(i, index);
        const Track* track = idea.GetTrack(i);
        ASSERT_NE(nullptr, track);
        EXPECT_EQ(table[i].name, track->GetName());
        EXPECT_EQ(table[i].colour, track->GetColour());
        // A new track's alternate colour is the same as its main colour.
        EXPECT_EQ(table[i].colour, track->GetAlternateColour());
        EXPECT_EQ(juce::Colour(200, 200, 200), track->GetLoopBackgroundColour());
        EXPECT_EQ(document->GetIdea()->GetAudioFolder(), track->GetAudioFolder());
        EXPECT_EQ(idea.GetRecorder(), track->GetRecorder());
    }
    int index = -7;
    // A fifth AddTrack fails and leaves the out-parameter untouched, so index stays -7 and the
    // count stays at four.
    EXPECT_EQ(Failed, idea.AddTrack(&index));
    EXPECT_EQ(-7, index);
    EXPECT_EQ(4, idea.GetNumTracks());
    EXPECT_EQ(nullptr, idea.GetTrack(-1));
    EXPECT_EQ(nullptr, idea.GetTrack(4));
    // The tracks hold no clips, so the longest track length is 0.
    EXPECT_EQ(0, idea.CalcMaxTrackLen());
}

TEST_F(IdeaTest, CountInSwitchesTheMetronomeOnAndRestoresIt)
{
    // Both starting states are run to show that EndCountIn puts back the value seen at
    // StartCountIn, rather than always switching the metronome off.
    for (const bool wasOn : {false, true})
    {
        auto document = NewIdea();
        Idea& idea = *document->GetIdea();
        IProcessorParameter* on = nullptr;
        ASSERT_EQ(Ok, idea.GetMetronomeParameter({ParamSource::Processor, MetronomeProcessorSource::kOnId, 0}, &on));
        on->setValue(wasOn ? 1.0 : 0.0, false);
        idea.StartCountIn();
        EXPECT_EQ(1.0, on->getValue()) << wasOn;
        idea.EndCountIn();
        EXPECT_EQ(wasOn ? 1.0 : 0.0, on->getValue()) << wasOn;
    }
}

// GetRecordWaveInfo writes nothing unless it is given all three outputs: start and end keep 11 and
// 12 after two calls that each pass one null pointer.
TEST_F(IdeaTest, RecordWaveInfoNeedsEveryOutput)
{
    auto document = NewIdea();
    std::vector<float> envelope;
    long long start = 11;
    long long end = 12;
    document->GetIdea()->GetRecordWaveInfo(nullptr, &start, &end);
    document->GetIdea()->GetRecordWaveInfo(&envelope, nullptr, &end);
    EXPECT_EQ(11, start);
    EXPECT_EQ(12, end);
    document->GetIdea()->GetRecordWaveInfo(&envelope, &start, &end);
    // With all three outputs given, start comes back as -1.
    EXPECT_EQ(-1, start); // nothing recorded yet
}

// Listeners are told newest first, and repeated or null registrations are ignored. b added twice
// still appears once, and the null pointer causes no call.
TEST_F(IdeaTest, ProcessorChangesReachTheListenersNewestFirst)
{
    auto document = NewIdea();
    struct Recorder : Idea::Listener
    {
        std::vector<int>* order;
        int id;
        void IdeaDirtied() override { order->push_back(id); }
    };
    std::vector<int> order;
    Recorder a, b;
    a.order = b.order = &order;
    a.id = 1;
    b.id = 2;
    Idea& idea = *document->GetIdea();
    idea.addListener(&a);
    idea.addListener(&b);
    idea.addListener(&b);
    idea.addListener(nullptr);
    // The host's counter is read first because the document already counted as changed while it
    // was set up.
    const int before = m_host.changedTrue.load();
    idea.ProcessorDirtied(nullptr);
    EXPECT_EQ((std::vector<int>{2, 1}), order);
    // One ProcessorDirtied call also reaches the host once through ModelChanged(true).
    EXPECT_EQ(before + 1, m_host.changedTrue.load()); // the document itself listens first
    // a and b are locals that die before the document, so they are removed to leave the idea
    // without pointers to them.
    idea.removeListener(&a);
    idea.removeListener(&b);
}

// A file saved with two tracks loads with four, and the extra tracks get default names and the
// shared recorder.
TEST_F(IdeaTest, AStoredTwoTrackIdeaLoadsWithFour)
{
    auto document = NewIdea(2);
    // The blank name is saved, yet the check below expects "Track 2" after loading, so an empty
    // name comes back as the default.
    document->GetIdea()->GetTrack(1)->SetName("");
    ASSERT_EQ(Ok, document->SaveToFile());
    const juce::File file = document->getFile();
    // The first document is destroyed before loading, so the loaded one cannot share anything with
    // it.
    document.reset();

    auto loaded = MakeDocument();
    ASSERT_EQ(Ok, loaded->Initialize(file.getFullPathName().toStdString()));
    ASSERT_EQ(Ok, loaded->LoadFromFile(file));
    Idea& idea = *loaded->GetIdea();
    ASSERT_EQ(4, idea.GetNumTracks());
    const char* names[] = {"Track 1", "Track 2", "Track 3", "Track 4"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(names[i], idea.GetTrack(i)->GetName()) << i;
        EXPECT_EQ(idea.GetRecorder(), idea.GetTrack(i)->GetRecorder());
    }
}

// Loop start, end and looping are stored in the idea's file and pushed back into the engine's
// transport on load.
TEST_F(IdeaTest, LoopStateTravelsWithTheIdea)
{
    ITransport& transport = *m_engine.GetTransport();
    auto document = NewIdea();
    transport.SetLoopStartTime(Time::Samples(44100));
    transport.SetLoopEndTime(Time::Samples(3 * 44100));
    transport.SetIsLooping(true);
    ASSERT_EQ(Ok, document->SaveToFile());
    const juce::File file = document->getFile();
    document.reset();

    // The transport outlives the document, so it is overwritten here. Otherwise the checks would
    // pass even if loading restored nothing.
    transport.SetIsLooping(false);
    transport.SetLoopStartTime(Time::Samples(0));
    transport.SetLoopEndTime(Time::Samples(10));

    auto loaded = MakeDocument();
    loaded->Initialize(file.getFullPathName().toStdString());
    ASSERT_EQ(Ok, loaded->LoadFromFile(file));
    EXPECT_TRUE(transport.IsLooping());
    ITimeManager& tm = *m_engine.GetTimeManager();
    // Times are read back as samples: 44100 is one second at the rate used when they were set.
    EXPECT_EQ(44100, tm.ToSamples(transport.GetLoopStartTime()).GetTruncated());
    EXPECT_EQ(3 * 44100, tm.ToSamples(transport.GetLoopEndTime()).GetTruncated());
}
} // namespace
} // namespace td::test
