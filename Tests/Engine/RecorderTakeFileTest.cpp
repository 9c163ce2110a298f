// A take's file moves with it while it is written: the recorder renames it
// into another folder (the idea became its copy) and goes on writing through
// its open descriptor, never over a file of the same name there; whoever
// finishes the take gets the file itself, so a file another program puts at
// the take's path is never taken for it, and the take's audio can be written
// out again from the recorder's file.

#include "RecorderRig.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace td;
using namespace td::test;

namespace
{
using RecorderRig = SourceRig<AudioRecorderSource>;

// Channel 0 of the WAV file holds input channel 0 from input frame
// `firstInput` on, `frames` frames long.
::testing::AssertionResult HoldsTheTake(const juce::File& file, long long firstInput, int frames)
{
    const auto audio = ReadAudioFile(file);
    if (audio.getNumSamples() != frames)
        return ::testing::AssertionFailure() << file.getFileName() << " holds " << audio.getNumSamples()
                                             << " frames instead of " << frames;
    for (int i = 0; i < frames; ++i)
        if (std::abs(audio.getSample(0, i) - InputSample(firstInput + i, 0)) > 2.0f / 32768.0f)
            return ::testing::AssertionFailure() << "frame " << i << " is not the input's";
    return ::testing::AssertionSuccess();
}

TEST(RecorderTakeFile, ATakeMovedWhileItIsWrittenKeepsEveryFrameInItsOwnFile)
{
    const struct
    {
        const char* what;
        bool nameTaken;   // the folder it moves into holds a file of its name
        bool replaced;    // another program renamed a file over the take's path first
    } cases[] = {{"moved into an empty folder", false, false},
                 {"moved beside a file of its name", true, false},
                 {"its path holds another file", false, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempFolder from;
        TempFolder into;
        RecorderRig rig(MakeFormat(44100, 441, {0, 1}, 2));
        rig.transport().Start(false);
        juce::File file = from.GetChild("Track 2 0123456789abcdef.wav");
        ASSERT_EQ(rig.node().StartRecording(file), Ok);
        const long long firstInput = rig.m_nextInputFrame;
        for (int i = 0; i < 10; ++i)
            rig.Pull(441);

        const juce::File taken = into.GetChild(file.getFileName());
        if (c.nameTaken)
            ASSERT_TRUE(taken.replaceWithText("another take"));
        const juce::File placed = from.GetChild("placed");
        if (c.replaced)
        {
            ASSERT_TRUE(placed.replaceWithText("not the take"));
            ASSERT_EQ(0, std::rename(placed.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()));
        }

        juce::File moved;
        const Result r = rig.node().MoveTake(into.GetFolder(), moved);
        if (c.replaced)
        {
            // Only the take's own file moves: nothing did.
            EXPECT_EQ(Failed, r);
            EXPECT_EQ(file, rig.node().GetRecordFile());
            EXPECT_EQ(juce::String("not the take"), file.loadFileAsString());
            EXPECT_EQ(0, into.GetFolder().getNumberOfChildFiles(juce::File::findFiles));
        }
        else
        {
            ASSERT_EQ(Ok, r);
            EXPECT_EQ(into.GetFolder(), moved.getParentDirectory());
            EXPECT_EQ(c.nameTaken ? juce::String("Track 2 0123456789abcdef(2).wav") : file.getFileName(),
                      moved.getFileName());
            EXPECT_FALSE(file.exists());
            EXPECT_EQ(moved, rig.node().GetRecordFile());
            if (c.nameTaken)
                EXPECT_EQ(juce::String("another take"), taken.loadFileAsString()) << "the move replaced a file";
        }

        // The take goes on into its file, wherever that is now.
        for (int i = 0; i < 10; ++i)
            rig.Pull(441);
        AudioRecorderSource::TakeReport report;
        {
            std::lock_guard<std::recursive_mutex> lock(rig.engine.GetStreamMutex());
            auto stopped = rig.node().DetachTake();
            EXPECT_EQ(Ok, rig.node().FinishTake(std::move(stopped), &report));
        }
        ASSERT_NE(nullptr, report.m_written);
        EXPECT_EQ(20 * 441, report.m_frames);
        if (c.replaced)
        {
            // Its path is not the take: the take is written out again from
            // its own file.
            EXPECT_EQ(file, report.m_file);
            EXPECT_FALSE(report.m_written->IsAt(file));
            const juce::File again = into.GetChild("again.wav");
            ASSERT_EQ(Ok, report.m_written->CopyTo(again));
            EXPECT_TRUE(HoldsTheTake(again, firstInput, 20 * 441));
            EXPECT_EQ(juce::String("not the take"), file.loadFileAsString());
        }
        else
        {
            EXPECT_EQ(moved, report.m_file);
            EXPECT_TRUE(report.m_written->IsAt(moved));
            EXPECT_TRUE(HoldsTheTake(moved, firstInput, 20 * 441));
        }
        // Only the report of the take that was finished holds its file.
        EXPECT_EQ(nullptr, rig.node().GetLastTakeReport().m_written);
    }
}

TEST(RecorderTakeFile, NoTakeNothingMoves)
{
    TempFolder into;
    RecorderRig rig(MakeFormat(44100, 441, {0, 1}, 2));
    juce::File moved;
    EXPECT_EQ(WrongState, rig.node().MoveTake(into.GetFolder(), moved));
}
} // namespace
