// The clip list: punch-in overlap resolution, trims, the covered range,
// saving and loading, and the deletion of removed clips' files only after the
// document that no longer refers to them has been written.

#include "EngineTimeFixture.h"
#include "Support/TestSupport.h"

#include "Engine/AudioClipVector.h"
#include "Persist/KPSPersist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace td;

namespace
{
// The files of these tests are read at a low rate: only region arithmetic
// matters here, not the audio.
constexpr double kFileRate = 8000.0;

// Writes a WAV file of the given channel count, rate and length as 16-bit samples, and returns the
// same file. Every channel gets a repeating ramp of i % 200 / 400, so sample values stay between 0
// and 0.4975.
juce::File WriteWav(const juce::File& file, int channels, double rate, int frames)
{
    // Any earlier file is removed first, so the writer starts from an empty file and does not add
    // to what a previous test left there.
    file.deleteFile();
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(ch, i, float(i % 200) / 400.0f);
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    EXPECT_NE(stream, nullptr);
    // Creates a 16-bit writer with no metadata and quality index 0. On success JUCE's writer takes
    // ownership of the raw stream pointer it is handed.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, unsigned(channels), 16, {}, 0));
    EXPECT_NE(writer, nullptr);
    // The unique_ptr gives up the stream because the writer now owns it. Otherwise both would
    // delete it.
    stream.release();
    // The data is finished on disk when the writer is destroyed at the end of this function. That
    // happens before the file is handed back and opened by a reader.
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

// Wraps another persistable object as the payload of an outer "hold" chunk. The clip list is then
// saved and loaded nested inside a parent chunk, and not at the top of the stream.
class Holder : public KPSPersistObject
{
public:
    explicit Holder(KPSPersistStream* inner) : m_inner(inner) {}
    Result Persist(uint16_t, KPSPersistDDX& ddx) override
    {
        TD_PERSIST_XFER(ddx.Xfer(m_inner));
        return Ok;
    }
    uint32_t GetPersistID() override { return KPSMakeChunkID("hold"); }

private:
    KPSPersistStream* m_inner;
};

// Saves the object wrapped in a Holder into the stream, and returns whatever the holder's Save
// returns.
Result SaveNested(KPSPersistStream& object, KPSMemoryStream& stream)
{
    Holder holder(&object);
    return holder.Save(&stream, true);
}

Result LoadNested(KPSPersistStream& object, KPSMemoryStream& stream)
{
    // Rewinds first, so a stream that was just written can be read back from its start.
    // LoadingForgetsPendingFiles depends on this when it reloads an older stream.
    stream.SetPosition(0);
    Holder holder(&object);
    return holder.Load(&stream);
}

// A region as placed by AddRegion: position, start and end offsets, seconds.
struct Placed
{
    // The heard span is position + start to position + end. For example, {-3, 5, 9} is heard from
    // 2 to 6 seconds.
    double position, start, end;
};

// A region as heard on the timeline, seconds.
struct Heard
{
    double from, to;
};

// The engine runs at 44100 Hz, so asserted sample counts use 44100 per second. File frames use
// kFileRate instead.
struct ListRig
{
    td::test::EngineRig rig{44100.0, 441};
    td::test::TempFolder temp;
    Engine& engine = rig.engine;
    juce::File audio;
    juce::File longFile;

    ListRig()
    {
        audio = temp.GetChild("Audio");
        audio.createDirectory();
        // The long file lasts 13 seconds, which covers every file offset the tables use; the
        // largest end offset is 12.
        longFile = WriteWav(audio.getChildFile("long.wav"), 1, kFileRate, int(13 * kFileRate));
    }

    std::string Folder() const { return audio.getFullPathName().toStdString(); }

    // Builds a clip on the rig's engine that reads the given file, with one region per Placed
    // entry. Each AddRegion must return a non-negative index. With peaks set, the pending-deletion
    // test later expects WaveEnvelope's peak file for the audio file to exist.
    std::unique_ptr<AudioClip> MakeClip(const juce::File& file, const std::vector<Placed>& regions, bool peaks = false)
    {
        auto clip = std::make_unique<AudioClip>(&engine);
        clip->SetAudioFolder(Folder());
        clip->SetFileName(file.getFullPathName().toStdString());
        clip->SetReader(AudioClip::FileReader(engine.GetAudioFormatManager().createReaderFor(file)), peaks);
        for (const auto& r : regions)
            EXPECT_GE(clip->AddRegion(Time::Seconds(r.position), Time::Seconds(r.start), Time::Seconds(r.end)), 0);
        return clip;
    }
};

// Lists each region's timeline start and end in seconds, in the clip's region order.
std::vector<Heard> HeardRegions(const AudioClip& clip)
{
    std::vector<Heard> out;
    for (int i = 0; i < clip.GetNumRegions(); ++i)
        out.push_back({clip.GetRegionStartTime(i).GetValue(), clip.GetRegionEndTime(i).GetValue()});
    return out;
}

// Formats the regions for failure messages only.
std::string Describe(const std::vector<Heard>& regions)
{
    std::string s;
    for (const auto& r : regions)
        s += "[" + std::to_string(r.from) + " .. " + std::to_string(r.to) + "] ";
    return s;
}

// ASSERT_EQ on the count returns only from this helper, not from the calling test. Bounds may
// differ by one file frame (1/8000 s) because region edges fall on frames of the file.
void ExpectHeard(const AudioClip& clip, const std::vector<Heard>& expected)
{
    const auto got = HeardRegions(clip);
    ASSERT_EQ(got.size(), expected.size()) << Describe(got);
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_NEAR(got[i].from, expected[i].from, 1.0 / kFileRate) << "region " << i << ": " << Describe(got);
        EXPECT_NEAR(got[i].to, expected[i].to, 1.0 / kFileRate) << "region " << i << ": " << Describe(got);
    }
}
} // namespace

//==============================================================================

TEST(ClipListTest, NewListIsEmpty)
{
    ListRig r;
    AudioClipVector list(&r.engine);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetNumClips(), 0);
    // Asking for an index past the end returns nullptr, even on an empty list.
    EXPECT_EQ(list.GetClip(0), nullptr);
    EXPECT_EQ(list.GetEarliestSample(), 0);
    EXPECT_EQ(list.GetLastSample(), 0);
    EXPECT_TRUE(list.GetFilesPendingDeletion().empty());
}

TEST(ClipListTest, AppendedClipIsACopyWithTheListsFolder)
{
    ListRig r;
    AudioClipVector list(&r.engine);
    list.SetAudioFolder(r.Folder());
    auto clip = r.MakeClip(r.longFile, {{2.0, 0.0, 1.0}});
    // The folder is blanked so that the copy's folder can only have come from the list.
    clip->SetAudioFolder("");
    // AddAudioClip returns the new clip's index. With nothing already in the list, resolving
    // overlaps does nothing.
    EXPECT_EQ(list.AddAudioClip(*clip, true), 0);
    EXPECT_EQ(list.AddAudioClip(*clip, false), 1);
    ASSERT_EQ(list.GetNumClips(), 2);
    EXPECT_EQ(list.GetClip(2), nullptr);
    AudioClip* copy = list.GetClip(0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, clip.get());
    EXPECT_EQ(copy->GetAudioFolder(), r.Folder());
    // The copy points at the same reader object as the source clip, compared by address.
    EXPECT_EQ(copy->GetFileReader(), clip->GetFileReader());
    EXPECT_EQ(list.GetEarliestSample(), 0) << "earliest never passes the timeline start";
    // The region starts at 2 s and lasts 1 s, so the last sample is 3 * 44100.
    EXPECT_EQ(list.GetLastSample(), 3 * 44100);
    EXPECT_FALSE(list.IsEmpty());
}

// Old region(s) vs new region(s) -> what remains of the old clip.
TEST(ClipListTest, PunchInOverlapTable)
{
    struct Case
    {
        const char* name;
        std::vector<Placed> oldRegions;
        std::vector<Placed> newRegions;
        std::vector<Heard> remaining;
        bool marked;
    };
    // Trace of the first case: the old region {2, 0, 10} is heard from 2 to 12 and the new one {0,
    // 5, 7} from 5 to 7, leaving 2..5 and 7..12. Regions that only touch at an edge, as in the
    // "ends where" and "starts where" cases, are not cut.
    const std::vector<Case> cases = {
        {"new inside old splits it", {{2, 0, 10}}, {{0, 5, 7}}, {{2, 5}, {7, 12}}, false},
        {"new covers old removes it", {{2, 0, 3}}, {{0, 1, 6}}, {}, true},
        {"new equals old removes it", {{2, 0, 3}}, {{1, 1, 4}}, {}, true},
        {"only the covered one of two goes", {{2, 0, 1}, {10, 0, 1}}, {{0, 1, 4}}, {{10, 11}}, false},
        {"new starts inside and ends after", {{2, 0, 4}}, {{0, 4, 8}}, {{2, 4}}, false},
        {"new ends inside and starts before", {{4, 0, 4}}, {{0, 2, 6}}, {{6, 8}}, false},
        {"apart", {{2, 0, 2}}, {{0, 5, 6}}, {{2, 4}}, false},
        {"new ends where old starts", {{2, 0, 3}}, {{0, 1, 2}}, {{2, 5}}, false},
        {"new starts where old ends", {{2, 0, 3}}, {{0, 5, 6}}, {{2, 5}}, false},
        {"two new regions cut the tail too", {{0, 0, 12}}, {{0, 2, 3}, {0, 5, 6}}, {{0, 2}, {3, 5}, {6, 12}}, false},
        {"old region placed late in its file", {{-3, 5, 9}}, {{0, 3, 4}}, {{2, 3}, {4, 6}}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ListRig r;
        AudioClipVector list(&r.engine);
        list.SetAudioFolder(r.Folder());
        auto oldClip = r.MakeClip(r.longFile, c.oldRegions);
        auto newClip = r.MakeClip(r.longFile, c.newRegions);
        list.AddAudioClip(*oldClip, true);
        // The new clip's regions are taken before it is added, so any change made while adding
        // would show up against this baseline.
        const auto newHeard = HeardRegions(*newClip);
        ASSERT_EQ(list.AddAudioClip(*newClip, true), 1);

        ExpectHeard(*list.GetClip(0), c.remaining);
        // A clip is marked only in the cases where none of its regions remain.
        EXPECT_EQ(list.GetClip(0)->IsMarkedForDeletion(), c.marked);
        ExpectHeard(*list.GetClip(1), newHeard); // the new clip is never changed
        EXPECT_FALSE(list.GetClip(1)->IsMarkedForDeletion());
        EXPECT_FALSE(list.IsEmpty());
    }
}

// The old region {2, 0, 10} cut by 5..7 keeps both pieces at position 2.0. The tail instead moves
// its start frame to 5 * 8000, so each timeline moment still reads the same file frame. The head
// ends at frame 3 * 8000, which is 3 s into the file.
TEST(ClipListTest, PunchInTailReadsTheSameFramesAsBefore)
{
    ListRig r;
    AudioClipVector list(&r.engine);
    auto oldClip = r.MakeClip(r.longFile, {{2, 0, 10}});
    auto newClip = r.MakeClip(r.longFile, {{0, 5, 7}});
    list.AddAudioClip(*oldClip, true);
    list.AddAudioClip(*newClip, true);
    AudioClip* q = list.GetClip(0);
    ASSERT_EQ(q->GetNumRegions(), 2);
    Region head, tail;
    q->GetRegion(0, head);
    q->GetRegion(1, tail);
    EXPECT_DOUBLE_EQ(head.GetPosition().GetValue(), 2.0);
    EXPECT_EQ(head.GetStartFrame(), 0);
    EXPECT_EQ(head.GetEndFrame(), 3 * 8000);
    EXPECT_DOUBLE_EQ(tail.GetPosition().GetValue(), 2.0);
    EXPECT_EQ(tail.GetStartFrame(), 5 * 8000);
    EXPECT_EQ(tail.GetEndFrame(), 10 * 8000);
}

TEST(ClipListTest, AppendWithoutResolvingLeavesOlderClips)
{
    ListRig r;
    AudioClipVector list(&r.engine);
    auto oldClip = r.MakeClip(r.longFile, {{2, 0, 10}});
    auto newClip = r.MakeClip(r.longFile, {{0, 5, 7}});
    list.AddAudioClip(*oldClip, false);
    list.AddAudioClip(*newClip, false);
    // Appending with resolve false leaves the old clip heard over the full 2..12, even across the
    // new clip's 5..7.
    ExpectHeard(*list.GetClip(0), {{2, 12}});
    EXPECT_FALSE(list.GetClip(0)->IsMarkedForDeletion());
}

TEST(ClipListTest, EveryOlderClipIsResolved)
{
    ListRig r;
    AudioClipVector list(&r.engine);
    auto a = r.MakeClip(r.longFile, {{0, 0, 4}});
    auto b = r.MakeClip(r.longFile, {{3, 0, 4}});
    auto c = r.MakeClip(r.longFile, {{2, 0, 6}});
    list.AddAudioClip(*a, true);
    list.AddAudioClip(*b, true); // cuts a back to 0 .. 3
    list.AddAudioClip(*c, true); // cuts a to 0 .. 2, removes b
    ExpectHeard(*list.GetClip(0), {{0, 2}});
    ExpectHeard(*list.GetClip(1), {});
    EXPECT_TRUE(list.GetClip(1)->IsMarkedForDeletion());
    // The newest clip, heard from 2 to 8, is never changed by the older ones.
    ExpectHeard(*list.GetClip(2), {{2, 8}});
}

TEST(ClipListTest, IsEmptyWhenEveryClipIsMarked)
{
    ListRig r;
    AudioClipVector list(&r.engine);
    auto a = r.MakeClip(r.longFile, {{0, 0, 4}});
    list.AddAudioClip(*a, true);
    list.AddAudioClip(*a, false);
    EXPECT_FALSE(list.IsEmpty());
    list.GetClip(0)->MarkForDeletion(true);
    EXPECT_FALSE(list.IsEmpty());
    list.GetClip(1)->MarkForDeletion(true);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetNumClips(), 2) << "marked clips stay until the next save";
}

// Each case trims both clips at time t, either at their start or at their end. It then checks what
// remains, and it expects marking only when nothing does.
TEST(ClipListTest, TrimTable)
{
    struct Case
    {
        const char* name;
        bool start;
        double t;
        std::vector<Heard> remaining;
        bool marked;
    };
    // Regions heard 1 .. 3, 4 .. 6 and 8 .. 10.
    const std::vector<Case> cases = {
        {"start at 0", true, 0, {{1, 3}, {4, 6}, {8, 10}}, false},
        {"start inside the first", true, 2, {{2, 3}, {4, 6}, {8, 10}}, false},
        {"start at the first's end", true, 3, {{4, 6}, {8, 10}}, false},
        {"start inside the second", true, 5, {{5, 6}, {8, 10}}, false},
        {"start after everything", true, 11, {}, true},
        {"end after everything", false, 11, {{1, 3}, {4, 6}, {8, 10}}, false},
        {"end inside the last", false, 9, {{1, 3}, {4, 6}, {8, 9}}, false},
        {"end at the last's start", false, 8, {{1, 3}, {4, 6}}, false},
        {"end inside the first", false, 2, {{1, 2}}, false},
        {"end at 0", false, 0, {}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ListRig r;
        AudioClipVector list(&r.engine);
        // Both clips are heard over the same three spans but are placed differently. The first
        // uses positions with zero offsets, the second uses position 0 with file offsets. Both
        // must be trimmed alike, so trims act on heard time.
        auto clip = r.MakeClip(r.longFile, {{1, 0, 2}, {4, 0, 2}, {8, 0, 2}});
        auto second = r.MakeClip(r.longFile, {{0, 1, 3}, {0, 4, 6}, {0, 8, 10}});
        list.AddAudioClip(*clip, false);
        list.AddAudioClip(*second, false);
        // The range is taken before the trim to show that trimming leaves it unchanged.
        const long long earliest = list.GetEarliestSample();
        const long long last = list.GetLastSample();

        EXPECT_EQ(c.start ? list.TrimClipStart(Time::Seconds(c.t)) : list.TrimClipEnd(Time::Seconds(c.t)), Ok);
        for (int k = 0; k < 2; ++k)
        {
            ExpectHeard(*list.GetClip(unsigned(k)), c.remaining);
            EXPECT_EQ(list.GetClip(unsigned(k))->IsMarkedForDeletion(), c.marked);
        }
        EXPECT_EQ(list.IsEmpty(), c.marked);
        EXPECT_EQ(list.GetEarliestSample(), earliest) << "trims leave the range alone";
        EXPECT_EQ(list.GetLastSample(), last);
    }
}

TEST(ClipListTest, TrimsNeedATimeManager)
{
    // With no engine, both trims return NotFound.
    AudioClipVector list(nullptr);
    EXPECT_EQ(list.TrimClipStart(Time::Seconds(1.0)), NotFound);
    EXPECT_EQ(list.TrimClipEnd(Time::Seconds(1.0)), NotFound);
}

TEST(ClipListTest, RefreshSampleRange)
{
    ListRig r;
    AudioClipVector list(&r.engine);
    auto a = r.MakeClip(r.longFile, {{2, 0, 3}});
    auto b = r.MakeClip(r.longFile, {{4, 0, 6}});
    list.AddAudioClip(*a, false);
    list.AddAudioClip(*b, false);
    // Clip b is heard from 4 to 10, so the last sample is 10 * 44100.
    EXPECT_EQ(list.GetLastSample(), 10 * 44100);
    list.GetClip(1)->ClearAllRegions();
    list.RefreshSampleRange();
    EXPECT_EQ(list.GetEarliestSample(), 0) << "clips starting after the timeline start leave it at 0";
    // With b's regions cleared and the range refreshed, only a's 2..5 counts. The last sample
    // becomes 5 * 44100.
    EXPECT_EQ(list.GetLastSample(), 5 * 44100);
    list.GetClip(0)->ClearAllRegions();
    list.RefreshSampleRange();
    EXPECT_EQ(list.GetLastSample(), 0);
}

//==============================================================================
// Saving, loading and the files of removed clips

TEST(ClipListTest, SaveAndLoadRoundTrip)
{
    ListRig r;
    const auto other = WriteWav(r.audio.getChildFile("other.wav"), 2, kFileRate, 8000);
    AudioClipVector list(&r.engine);
    list.SetAudioFolder(r.Folder());
    // Clip a is heard over 2..5 and 10..11, since {9, 1, 2} gives 9 + 1 to 9 + 2. That puts the
    // last sample of the loaded list at 11 * 44100.
    auto a = r.MakeClip(r.longFile, {{2, 0, 3}, {9, 1, 2}});
    auto b = r.MakeClip(other, {{1, 0, 1}});
    list.AddAudioClip(*a, false);
    list.AddAudioClip(*b, false);
    KPSMemoryStream s;
    ASSERT_EQ(SaveNested(list, s), Ok);

    AudioClipVector loaded(&r.engine);
    loaded.SetAudioFolder(r.Folder());
    ASSERT_EQ(LoadNested(loaded, s), Ok);
    ASSERT_EQ(loaded.GetNumClips(), 2);
    ExpectHeard(*loaded.GetClip(0), {{2, 5}, {10, 11}});
    ExpectHeard(*loaded.GetClip(1), {{1, 2}});
    // The second file is stereo, so the loaded clip must report two channels.
    EXPECT_EQ(loaded.GetClip(1)->GetNumChannels(), 2u);
    EXPECT_EQ(loaded.GetEarliestSample(), 0);
    EXPECT_EQ(loaded.GetLastSample(), 11 * 44100);
    EXPECT_EQ(loaded.GetClip(0)->GetAudioFolder(), r.Folder());
}

TEST(ClipListTest, MissingFileFailsTheLoadAndKeepsEarlierClips)
{
    ListRig r;
    const auto doomed = WriteWav(r.audio.getChildFile("doomed.wav"), 1, kFileRate, 8000);
    AudioClipVector list(&r.engine);
    list.SetAudioFolder(r.Folder());
    auto a = r.MakeClip(r.longFile, {{0, 0, 1}});
    auto b = r.MakeClip(doomed, {{1, 0, 1}});
    list.AddAudioClip(*a, false);
    list.AddAudioClip(*b, false);
    KPSMemoryStream s;
    ASSERT_EQ(SaveNested(list, s), Ok);
    // The file is removed after the save, so the stream still names it but loading cannot open it.
    ASSERT_TRUE(doomed.deleteFile());

    AudioClipVector loaded(&r.engine);
    loaded.SetAudioFolder(r.Folder());
    EXPECT_EQ(LoadNested(loaded, s), Unavailable);
    // The clip loaded before the missing one stays in the list. A failed load can leave the list
    // partly filled.
    EXPECT_EQ(loaded.GetNumClips(), 1);
}

TEST(ClipListTest, LoadedClipCountIsBoundedByTheChunk)
{
    // An 'aclp' chunk claiming four billion clips in a few bytes.
    class RawList : public KPSPersistObject
    {
    public:
        // Writes only a 32-bit clip count of 0xFFFFFFFF under the clip-list chunk id, with no clip
        // data after it.
        Result Persist(uint16_t, KPSPersistDDX& ddx) override
        {
            uint32_t count = 0xFFFFFFFFu;
            return ddx.Xfer(&count);
        }
        uint32_t GetPersistID() override { return kChunkIdClipVector; }
    };
    ListRig r;
    RawList raw;
    KPSMemoryStream s;
    ASSERT_EQ(SaveNested(raw, s), Ok);
    AudioClipVector loaded(&r.engine);
    loaded.SetAudioFolder(r.Folder());
    EXPECT_NE(LoadNested(loaded, s), Ok);
    // Loading must fail without adding any clip.
    EXPECT_EQ(loaded.GetNumClips(), 0);
}

TEST(ClipListTest, MarkedFilesAreDeletedOnlyThroughThePostSaveOperation)
{
    ListRig r;
    const auto aFile = WriteWav(r.audio.getChildFile("a.wav"), 1, kFileRate, 8000);
    const auto bFile = WriteWav(r.audio.getChildFile("b.wav"), 1, kFileRate, 8000);
    AudioClipVector list(&r.engine);
    list.SetAudioFolder(r.Folder());
    auto a = r.MakeClip(aFile, {{0, 0, 1}}, true);
    auto b = r.MakeClip(bFile, {{0, 0, 1}}, true);
    const auto aPeaks = WaveEnvelope::GetPeakFileFor(aFile);
    ASSERT_TRUE(aPeaks.existsAsFile());
    list.AddAudioClip(*a, false);
    // Clip b covers a exactly (0..1 over 0..1), so resolving marks a.
    list.AddAudioClip(*b, true); // covers a: a is marked
    ASSERT_TRUE(list.GetClip(0)->IsMarkedForDeletion());

    KPSMemoryStream s;
    ASSERT_EQ(SaveNested(list, s), Ok);
    // The save drops the marked clip from the list itself and queues its audio file and its peak
    // file.
    EXPECT_EQ(list.GetNumClips(), 1) << "the marked clip is left out of the save";
    EXPECT_TRUE(aFile.existsAsFile()) << "saving alone deletes nothing";
    EXPECT_TRUE(aPeaks.existsAsFile());
    const auto pending = list.GetFilesPendingDeletion();
    EXPECT_EQ(pending.size(), 2u);
    EXPECT_NE(std::find(pending.begin(), pending.end(), aFile), pending.end());
    EXPECT_NE(std::find(pending.begin(), pending.end(), aPeaks), pending.end());

    // What was written holds the remaining clip only.
    AudioClipVector written(&r.engine);
    written.SetAudioFolder(r.Folder());
    ASSERT_EQ(LoadNested(written, s), Ok);
    ASSERT_EQ(written.GetNumClips(), 1);
    EXPECT_EQ(written.GetClip(0)->GetFileName(), bFile.getFullPathName().toStdString());

    // The document has been committed: now the files may go.
    EXPECT_EQ(list.DeletePendingFilesAfterSave(), 2);
    EXPECT_FALSE(aFile.existsAsFile());
    EXPECT_FALSE(aPeaks.existsAsFile());
    EXPECT_TRUE(bFile.existsAsFile());
    EXPECT_TRUE(list.GetFilesPendingDeletion().empty());
    EXPECT_EQ(list.DeletePendingFilesAfterSave(), 0);
}

TEST(ClipListTest, PendingDeletionSparesFilesStillInUseOrOutsideTheFolder)
{
    ListRig r;
    const auto outsideFolder = r.temp.GetChild("Elsewhere");
    outsideFolder.createDirectory();
    const auto shared = WriteWav(r.audio.getChildFile("shared.wav"), 1, kFileRate, 8000);
    const auto outside = WriteWav(outsideFolder.getChildFile("outside.wav"), 1, kFileRate, 8000);
    AudioClipVector list(&r.engine);
    list.SetAudioFolder(r.Folder());
    auto s1 = r.MakeClip(shared, {{0, 0, 1}});
    auto o = r.MakeClip(outside, {{5, 0, 1}});
    list.AddAudioClip(*s1, false);
    // Both copies refer to shared.wav, so marking one leaves the file still in use by the other.
    list.AddAudioClip(*s1, false);
    list.AddAudioClip(*o, false);
    list.GetClip(0)->MarkForDeletion(true); // its file is still played by clip 1
    list.GetClip(2)->MarkForDeletion(true); // lies outside the audio folder

    KPSMemoryStream s;
    ASSERT_EQ(SaveNested(list, s), Ok);
    // The save drops both marked clips and keeps only the unmarked copy.
    EXPECT_EQ(list.GetNumClips(), 1);
    list.DeletePendingFilesAfterSave();
    EXPECT_TRUE(shared.existsAsFile());
    EXPECT_TRUE(outside.existsAsFile()) << "released, never deleted";
}

TEST(ClipListTest, LoadingForgetsPendingFiles)
{
    ListRig r;
    const auto aFile = WriteWav(r.audio.getChildFile("a.wav"), 1, kFileRate, 8000);
    AudioClipVector list(&r.engine);
    list.SetAudioFolder(r.Folder());
    auto a = r.MakeClip(aFile, {{0, 0, 1}});
    list.AddAudioClip(*a, false);
    KPSMemoryStream before;
    ASSERT_EQ(SaveNested(list, before), Ok); // a document that refers to a.wav

    list.GetClip(0)->MarkForDeletion(true);
    KPSMemoryStream after;
    ASSERT_EQ(SaveNested(list, after), Ok);
    EXPECT_FALSE(list.GetFilesPendingDeletion().empty());

    // The new document was not committed; the old one is read back.
    ASSERT_EQ(LoadNested(list, before), Ok);
    // Loading clears the queue left by the uncommitted save. A later DeletePendingFilesAfterSave
    // therefore cannot remove a.wav, which the reloaded document still uses.
    EXPECT_TRUE(list.GetFilesPendingDeletion().empty());
    EXPECT_EQ(list.DeletePendingFilesAfterSave(), 0);
    EXPECT_TRUE(aFile.existsAsFile());
    EXPECT_EQ(list.GetNumClips(), 1);
}

TEST(ClipListTest, WrongSchemaFails)
{
    AudioClipVector list(nullptr);
    KPSMemoryStream s;
    KPSPersistDDX ddx(&s, true, false);
    // Calling Persist directly with version 1 returns Failed, even on a list with no engine.
    EXPECT_EQ(list.Persist(1, ddx), Failed);
}
