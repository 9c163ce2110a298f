// The clip player: fade length, loop wraps, the four channel layouts in both
// output modes, transport states and count-in, punch-out continuity, busy
// locks, guarded loop ranges and buffers larger than announced.

#include "EngineTimeFixture.h"
#include "Support/TestSupport.h"

#include "Engine/AudioClipVector.h"
#include "Engine/ClipProcessorSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace td;

namespace
{
constexpr double kRate = 44100.0;
constexpr float kScale = 1.0f / 1048576.0f; // 2^-20: frame numbers stay exact

using ValueFn = std::function<float(int channel, long long frame)>;

// Sample value of channel `ch` at file frame `f` of the files below: exact
// in float, distinct per channel.
float Ramp(int ch, long long f)
{
    // For example, channel 1 at frame 1440 gives 1441 * 3 * 2^-20. The integer product stays below
    // 2^24 for these files, so it is exact in float.
    return float(f + 1) * float(2 * ch + 1) * kScale;
}

// 32-bit WAV from this writer is IEEE float, so Ramp values read back unchanged. The file is
// deleted first because juce::File::createOutputStream appends to an existing file.
juce::File WriteWav(const juce::File& file, int channels, double rate, int frames, const ValueFn& value = Ramp)
{
    file.deleteFile();
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(ch, i, value(ch, i));
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    EXPECT_NE(stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, unsigned(channels), 32, {}, 0));
    EXPECT_NE(writer, nullptr);
    // The writer now owns the stream and deletes it; releasing avoids a double delete.
    stream.release();
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

// Member order matters: rig is declared first, so rig.engine exists before list and player are
// built with its address.
struct PlayerRig
{
    td::test::EngineRig rig;
    td::test::TempFolder temp;
    juce::File audio;
    AudioClipVector list;
    ClipProcessorSource player;
    int outputs;
    int block;

    // The rig leaves the player ready to render: clip list attached, format with the given rate,
    // block and output count set, and the transport running from sample 0.
    explicit PlayerRig(int blockSize = 441, int outputChannels = 2, double rate = kRate)
        : rig(rate, blockSize), list(&rig.engine), player(&rig.engine), outputs(outputChannels), block(blockSize)
    {
        audio = temp.GetChild("Audio");
        audio.createDirectory();
        list.SetAudioFolder(audio.getFullPathName().toStdString());
        player.SetAudioClips(&list);
        AudioFormat format;
        format.m_sampleRate = rate;
        format.m_blockSize = blockSize;
        format.m_outputChannels.clear();
        format.m_outputChannels.setRange(0, outputChannels, true);
        player.SetAudioFormat(&format);
        rig.transport.Seek(Time::Samples(0LL), false, true);
        rig.transport.SetState(ITransport::Running);
    }

    // Adds a clip of `file` heard from timeline sample `position` + start to
    // position + end (end < 0: the whole file).
    AudioClip* Add(const juce::File& file, long long position, long long start = 0, long long end = -1,
                   bool resolve = false)
    {
        // A negative end becomes Time(-1), which the tests treat as the whole file. The returned
        // pointer is fetched back from the list by the index AddAudioClip gives.
        AudioClip clip(&rig.engine);
        clip.SetFileName(file.getFullPathName().toStdString());
        clip.SetReader(AudioClip::FileReader(rig.engine.GetAudioFormatManager().createReaderFor(file)), false);
        // AddRegion reports failure with a negative result, which would leave a clip with no
        // region.
        EXPECT_GE(clip.AddRegion(Time::Samples(position), Time::Samples(start), end < 0 ? Time(-1) : Time::Samples(end)), 0);
        const int index = list.AddAudioClip(clip, resolve);
        return list.GetClip(unsigned(index));
    }

    // Renders one buffer of `length` samples starting at timeline sample
    // `at`; returns the flags after the pass.
    int RenderOnce(juce::AudioBuffer<float>& out, long long at, int length)
    {
        // With avoidReallocating true, buffer memory is reused across calls. The clear matters
        // because Mix mode adds onto what is there, and silent renders must read back as zero.
        out.setSize(outputs, length, false, false, true);
        out.clear();
        // RenderSilent goes in set and comes back cleared when the player wrote sound.
        int flags = RenderAudio | RenderSilent;
        EXPECT_EQ(player.Process(Time::Samples(at), flags, out), Ok);
        return flags;
    }

    // Renders [from, from + total) in consecutive buffers of `length`;
    // returns channel `ch`.
    std::vector<float> Render(long long from, long long total, int length, int ch = 0)
    {
        // The last buffer is shortened to fit. For example, from 0 with total 50000 and length
        // 441, 113 buffers reach 49833 and a final one of 167 finishes.
        std::vector<float> out;
        juce::AudioBuffer<float> buffer;
        for (long long at = from; at < from + total; at += length)
        {
            const int n = int(std::min<long long>(length, from + total - at));
            RenderOnce(buffer, at, n);
            for (int i = 0; i < n; ++i)
                out.push_back(buffer.getSample(ch, i));
        }
        return out;
    }
};

// Runs lock on a helper thread, waits until it is held, runs body on the calling thread, then lets
// the helper unlock. Lock and unlock happen on the same thread, as std::mutex requires.
void HoldWhile(const std::function<void()>& lock, const std::function<void()>& unlock, const std::function<void()>& body)
{
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread holder([&] {
        lock();
        {
            std::unique_lock<std::mutex> lk(m);
            held = true;
            cv.notify_all();
            // The helper keeps the lock until body has finished and release is set.
            cv.wait(lk, [&] { return release; });
        }
        unlock();
    });
    {
        std::unique_lock<std::mutex> lk(m);
        // Body runs only once the lock is known to be held; otherwise it could race ahead of the
        // helper.
        cv.wait(lk, [&] { return held; });
    }
    body();
    {
        std::lock_guard<std::mutex> lk(m);
        // Release is set under the mutex so the helper's wait predicate cannot miss it.
        release = true;
    }
    cv.notify_all();
    holder.join();
}
} // namespace

//==============================================================================

TEST(ClipPlayerTest, FadeLengthIsThreeMilliseconds)
{
    {
        td::test::EngineRig rig;
        ClipProcessorSource fresh(&rig.engine);
        // A player with no format yet has no fade length and starts in Replace mode, not looping,
        // unmuted, and silent during count-in.
        EXPECT_EQ(fresh.GetFadeLength(), 0);
        EXPECT_EQ(fresh.GetOutputMode(), ClipProcessorSource::Replace);
        EXPECT_FALSE(fresh.GetIsLoop());
        EXPECT_FALSE(fresh.GetMute());
        EXPECT_FALSE(fresh.GetPlayDuringCountIn());
    }
    // Expected fades are 3 ms truncated to whole samples. For example, 44100 * 0.003 = 132.3 gives
    // 132, and 22050 * 0.003 = 66.15 gives 66.
    const std::pair<double, int> table[] = {{44100.0, 132}, {48000.0, 144}, {96000.0, 288}, {22050.0, 66}, {8000.0, 24}};
    for (const auto& [rate, fade] : table)
    {
        SCOPED_TRACE("rate " + std::to_string(rate));
        td::test::EngineRig rig(rate, 441);
        ClipProcessorSource player(&rig.engine);
        AudioFormat format;
        format.m_sampleRate = rate;
        player.SetAudioFormat(&format);
        EXPECT_EQ(player.GetFadeLength(), fade);
    }
}

// Loop 0 .. 999: a buffer at 800 plays 800 .. 999 then 1 .. 241; one at 1500
// starts at 501 - in every channel layout and both output modes.
TEST(ClipPlayerTest, LoopWrapPositionsInEveryLayout)
{
    struct Layout
    {
        int fileChannels, outputs;
    };
    const Layout layouts[] = {{2, 2}, {1, 2}, {2, 1}, {1, 1}};
    for (const auto& layout : layouts)
    {
        for (int mode : {ClipProcessorSource::Replace, ClipProcessorSource::Mix})
        {
            SCOPED_TRACE("file " + std::to_string(layout.fileChannels) + " ch, output " + std::to_string(layout.outputs)
                         + " ch, mode " + std::to_string(mode));
            PlayerRig r(441, layout.outputs);
            r.player.SetOutputMode(mode);
            // File frame 0 sounds at timeline -44100: no region edge near the loop.
            const auto file = WriteWav(r.audio.getChildFile("f.wav"), layout.fileChannels, kRate, 50000);
            // The file is 50000 frames long, heard from -44100, so it covers timeline 0 to 5899,
            // well past the loop.
            r.Add(file, -44100);
            // With n = 999 the loop runs from 0 to 999.
            r.player.SetIsLoop(true, 999);

            // Maps a timeline sample to file frame timeline + 44100. Stereo to mono averages both
            // channels; a mono file feeds every output.
            auto expected = [&](int ch, long long timeline) {
                const long long f = timeline + 44100;
                if (layout.fileChannels == 2 && layout.outputs == 1)
                    return (Ramp(0, f) + Ramp(1, f)) * 0.5f;
                return Ramp(layout.fileChannels == 1 ? 0 : ch, f);
            };
            struct Case
            {
                long long at;
                std::vector<std::pair<int, long long>> pieces; // (buffer index, timeline start)
            };
            // A position past 999 plays as position - 999. At 800, buffer samples 0..199 are
            // timeline 800..999 and samples 200..440 are 1..241. At 1500 the buffer starts at 501.
            // At 999 only the first sample precedes the wrap.
            const Case cases[] = {{800, {{0, 800}, {200, 1}}}, {1500, {{0, 501}}}, {0, {{0, 0}}}, {999, {{0, 999}, {1, 1}}}};
            for (const auto& c : cases)
            {
                SCOPED_TRACE("buffer at " + std::to_string(c.at));
                juce::AudioBuffer<float> out;
                r.RenderOnce(out, c.at, 441);
                for (size_t p = 0; p < c.pieces.size(); ++p)
                {
                    const int from = c.pieces[p].first;
                    // Each piece runs until the next piece's buffer index, or to the end of the
                    // 441-sample buffer.
                    const int to = p + 1 < c.pieces.size() ? c.pieces[p + 1].first : 441;
                    for (int i = from; i < to; ++i)
                        for (int ch = 0; ch < layout.outputs; ++ch)
                            ASSERT_NEAR(out.getSample(ch, i), expected(ch, c.pieces[p].second + (i - from)), 1e-7)
                                << "sample " << i << " channel " << ch;
                }
            }
        }
    }
}

TEST(ClipPlayerTest, ChannelLayoutTable)
{
    struct Case
    {
        int fileChannels, outputs;
        std::function<float(int ch, long long f)> expected;
    };
    // Down-mixing divides the channel sum by the file's channel count; 3 channels into 2 outputs
    // has no mapping and must render silence.
    const Case cases[] = {
        {2, 2, [](int ch, long long f) { return Ramp(ch, f); }},
        {1, 2, [](int, long long f) { return Ramp(0, f); }},
        {2, 1, [](int, long long f) { return (Ramp(0, f) + Ramp(1, f)) * 0.5f; }},
        {1, 1, [](int, long long f) { return Ramp(0, f); }},
        {3, 1, [](int, long long f) { return (Ramp(0, f) + Ramp(1, f) + Ramp(2, f)) / 3.0f; }},
        {3, 2, [](int, long long) { return 0.0f; }}, // no rule for this pairing: nothing
    };
    for (const auto& c : cases)
    {
        for (int mode : {ClipProcessorSource::Replace, ClipProcessorSource::Mix})
        {
            SCOPED_TRACE(std::to_string(c.fileChannels) + " -> " + std::to_string(c.outputs) + ", mode "
                         + std::to_string(mode));
            PlayerRig r(441, c.outputs);
            r.player.SetOutputMode(mode);
            const auto file = WriteWav(r.audio.getChildFile("f.wav"), c.fileChannels, kRate, 5000);
            // With the clip at -1000, the buffer rendered at 441 reads file frames 1441 onward.
            r.Add(file, -1000); // timeline 0 is file frame 1000
            juce::AudioBuffer<float> out;
            const int flags = r.RenderOnce(out, 441, 441);
            // Only the unmapped 3-to-2 pairing leaves RenderSilent set.
            EXPECT_EQ((flags & RenderSilent) != 0, c.fileChannels == 3 && c.outputs == 2);
            for (int ch = 0; ch < c.outputs; ++ch)
                for (int i = 0; i < 441; ++i)
                    ASSERT_NEAR(out.getSample(ch, i), c.expected(ch, 1441 + i), 1e-6) << "channel " << ch << " sample " << i;
        }
    }
}

TEST(ClipPlayerTest, ReplaceKeepsTheNewestMixAddsThemUp)
{
    for (int mode : {ClipProcessorSource::Replace, ClipProcessorSource::Mix})
    {
        SCOPED_TRACE("mode " + std::to_string(mode));
        PlayerRig r;
        r.player.SetOutputMode(mode);
        const auto a = WriteWav(r.audio.getChildFile("a.wav"), 2, kRate, 5000);
        const auto b = WriteWav(r.audio.getChildFile("b.wav"), 1, kRate, 5000,
                                [](int, long long f) { return -float(f + 1) * kScale; });
        r.Add(a, -1000);
        // Both clips are added without resolve, so both cover the buffer. The later one (b, at
        // -2000) is the newer take: at timeline 441 it reads frame 2441. Replace keeps only it;
        // Mix adds both.
        r.Add(b, -2000); // not resolved: both cover the buffer
        juce::AudioBuffer<float> out;
        r.RenderOnce(out, 441, 441);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 441; ++i)
            {
                const float older = Ramp(ch, 1441 + i);
                // b is mono, so the same newer value is expected in both output channels.
                const float newer = -float(2441 + i + 1) * kScale;
                const float want = mode == ClipProcessorSource::Replace ? newer : older + newer;
                ASSERT_NEAR(out.getSample(ch, i), want, 1e-6) << i;
            }
    }
}

TEST(ClipPlayerTest, TransportStatesAndCountIn)
{
    struct Case
    {
        const char* name;
        ITransport::TransportState state;
        bool playDuringCountIn;
        bool mute;
        bool audible;
    };
    const Case cases[] = {
        {"running", ITransport::Running, false, false, true},
        {"stopped", ITransport::Stopped, false, false, false},
        {"priming", ITransport::Priming, false, false, false},
        {"counting in, track player", ITransport::CountingIn, false, false, false},
        {"counting in, plays during count-in", ITransport::CountingIn, true, false, true},
        {"running, muted", ITransport::Running, false, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlayerRig r;
        const auto file = WriteWav(r.audio.getChildFile("f.wav"), 1, kRate, 5000);
        r.Add(file, -1000);
        r.player.SetPlayDuringCountIn(c.playDuringCountIn);
        r.player.SetMute(c.mute);
        // The state under test replaces the Running state the rig set.
        r.rig.transport.SetState(c.state);
        juce::AudioBuffer<float> out;
        const int flags = r.RenderOnce(out, 441, 441);
        EXPECT_EQ((flags & RenderSilent) == 0, c.audible);
        EXPECT_EQ(out.getMagnitude(0, 441) > 0.0f, c.audible);
        if (c.audible)
        {
            // A mono file reaches channel 1 too. Sample 10 of a buffer at 441 with the clip at
            // -1000 is file frame 1451.
            EXPECT_FLOAT_EQ(out.getSample(1, 10), Ramp(0, 1451));
        }
    }
}

TEST(ClipPlayerTest, NothingOutsideTheAudioPassAndNothingWithoutClips)
{
    PlayerRig r;
    const auto file = WriteWav(r.audio.getChildFile("f.wav"), 1, kRate, 5000);
    r.Add(file, 0);
    juce::AudioBuffer<float> out(2, 441);
    // Without RenderAudio the player must leave flags as given and the buffer untouched. Filling
    // with 7 shows any write.
    for (int flags : {int(RenderPrepare), int(RenderFinish)})
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill(out.getWritePointer(ch), 7.0f, 441);
        int f = flags;
        EXPECT_EQ(r.player.Process(Time::Samples(441LL), f, out), Ok);
        EXPECT_EQ(f, flags);
        EXPECT_FLOAT_EQ(out.getSample(0, 100), 7.0f) << "left alone";
    }

    // With no clip list attached, a render is silent and reports RenderSilent.
    r.player.SetAudioClips(nullptr);
    const int flags = r.RenderOnce(out, 441, 441);
    EXPECT_NE(flags & RenderSilent, 0);
    EXPECT_EQ(out.getMagnitude(0, 441), 0.0f);

    // A list whose audio ends before the position (and no loop): silent.
    r.player.SetAudioClips(&r.list);
    // The clip at 0 has 5000 frames, so a buffer at 6000 lies past all audio.
    r.RenderOnce(out, 6000, 441);
    EXPECT_EQ(out.getMagnitude(0, 441), 0.0f);
}

// A take punched in over an older one: after the newer region ends - also
// inside a buffer, also exactly at a buffer boundary - the older take goes on
// without a gap.
TEST(ClipPlayerTest, PunchOutContinuity)
{
    // The tail fade is the 132-sample fade length at 44100 Hz.
    const float kTailFade = 132.0f;
    for (bool resolved : {true, false})
    {
        // Block 441 and 4410 put the punch-out at 44100 exactly on a buffer boundary (100 and 10
        // buffers). 500, 64 and 1024 put it inside a buffer.
        for (int block : {441, 500, 64, 1024, 4410})
        {
            SCOPED_TRACE(std::string(resolved ? "resolved" : "overlapping") + ", block " + std::to_string(block));
            PlayerRig r(block);
            const auto older = WriteWav(r.audio.getChildFile("old.wav"), 1, kRate, 90000);
            const auto newer = WriteWav(r.audio.getChildFile("new.wav"), 1, kRate, 30000,
                                        [](int, long long f) { return -float(f + 1) * kScale; });
            r.Add(older, 0, 0, 88200, true);                 // heard 0 .. 2 s
            // The newer take covers timeline 22050 to 44100. The older one is cut under it only
            // when resolved is true.
            r.Add(newer, 22050, 0, 22050, resolved);         // heard 0.5 s .. 1 s
            // Channel 1 is read; the mono files feed both outputs.
            const auto out = r.Render(0, 50000, block, 1);

            for (long long s = 0; s < 50000; ++s)
            {
                const float oldValue = Ramp(0, s);
                const float newValue = -float(s - 22050 + 1) * kScale;
                // A cut older take fades out before the punch-in.
                if (s >= 132 && s < (resolved ? 22050 - 132 : 22050))
                    ASSERT_FLOAT_EQ(out[size_t(s)], oldValue) << "before the punch-in, sample " << s;
                else if (s >= 22050 + 132 && s < 44100 - 132)
                    ASSERT_FLOAT_EQ(out[size_t(s)], newValue) << "the new take, sample " << s;
                else if (s >= 44100)
                {
                    // The older take again: at once when it was left whole,
                    // after its tail's fade-in when it was cut.
                    float gain = 1.0f;
                    // The cut older take's tail fades in linearly over 132 samples; for example,
                    // at 44166 the gain is 66/132 = 0.5. Samples inside other fade windows are not
                    // checked.
                    if (resolved && s < 44100 + 132)
                        gain = float(s - 44100) / kTailFade;
                    ASSERT_NEAR(out[size_t(s)], oldValue * gain, 2e-6f) << "after the punch-out, sample " << s;
                }
            }
        }
    }
}

// The newer clip's lock is held on another thread while rendering. The player must skip only that
// clip and play the older take underneath rather than wait.
TEST(ClipPlayerTest, BusyClipPlaysNothingOfThatClipOnly)
{
    PlayerRig r;
    const auto a = WriteWav(r.audio.getChildFile("a.wav"), 1, kRate, 5000);
    const auto b = WriteWav(r.audio.getChildFile("b.wav"), 1, kRate, 5000,
                            [](int, long long f) { return -float(f + 1) * kScale; });
    r.Add(a, -1000);
    AudioClip* newer = r.Add(b, -1000);
    juce::AudioBuffer<float> out;
    HoldWhile([&] { newer->GetClipLock().lock(); }, [&] { newer->GetClipLock().unlock(); },
              [&] {
                  r.RenderOnce(out, 441, 441);
                  for (int i = 0; i < 441; ++i)
                      ASSERT_FLOAT_EQ(out.getSample(0, i), Ramp(0, 1441 + i)) << "the older take is heard";
              });
    r.RenderOnce(out, 441, 441);
    // Once the lock is released, the newer take at frame 1441 is heard again: -(1441 + 1) *
    // kScale.
    EXPECT_FLOAT_EQ(out.getSample(0, 0), -float(1442) * kScale) << "the newer take again once free";
}

// The whole list is held for playback by another thread; the render must return silence instead of
// blocking, and sound must return after release.
TEST(ClipPlayerTest, BusyListYieldsSilence)
{
    PlayerRig r;
    const auto a = WriteWav(r.audio.getChildFile("a.wav"), 1, kRate, 5000);
    r.Add(a, -1000);
    juce::AudioBuffer<float> out;
    HoldWhile([&] { ASSERT_TRUE(r.list.TryLockForPlayback()); }, [&] { r.list.UnlockAfterPlayback(); },
              [&] {
                  const int flags = r.RenderOnce(out, 441, 441);
                  EXPECT_NE(flags & RenderSilent, 0);
                  EXPECT_EQ(out.getMagnitude(0, 441), 0.0f);
              });
    r.RenderOnce(out, 441, 441);
    EXPECT_GT(out.getMagnitude(0, 441), 0.0f);
}

// An empty or inverted loop range plays as not looping and never stalls.
TEST(ClipPlayerTest, GuardedLoopRanges)
{
    struct Case
    {
        const char* name;
        std::function<void(ClipProcessorSource&)> setUp;
    };
    // SetIsLoop(true, 0) gives a range from 0 to 0. The inverted case asks for an end of -5000
    // while the start stays at 1:1:0.
    const Case cases[] = {
        {"empty range from SetIsLoop", [](ClipProcessorSource& p) { p.SetIsLoop(true, 0); }},
        {"inverted range", [](ClipProcessorSource& p) {
             p.SetIsLoop(true, 1000);
             p.SetLoopEnd(Time::Samples(-5000LL)); // the start cannot move before 1:1:0
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlayerRig r;
        const auto file = WriteWav(r.audio.getChildFile("f.wav"), 1, kRate, 50000);
        r.Add(file, -44100);
        c.setUp(r.player);
        // Loop edges are compared as truncated sample positions.
        const long long ls = r.rig.timeManager.ToSamples(r.player.GetLoopStart()).GetTruncated();
        const long long le = r.rig.timeManager.ToSamples(r.player.GetLoopEnd()).GetTruncated();
        EXPECT_LE(le, ls) << "the range under test is empty or inverted";
        juce::AudioBuffer<float> out;
        // A buffer at 1500 would wrap under any real loop; here it must read straight from file
        // frame 45600 on.
        r.RenderOnce(out, 1500, 441);
        for (int i = 0; i < 441; ++i)
            ASSERT_FLOAT_EQ(out.getSample(0, i), Ramp(0, 1500 + 44100 + i)) << i;
    }
}

TEST(ClipPlayerTest, LoopRangeEdits)
{
    PlayerRig r;
    auto& tm = r.rig.timeManager;
    auto mbt = [](unsigned m, unsigned b, unsigned t) { return Time(MeasureBeatTick(m, b, t)); };
    auto describe = [&](const Time& t) { return td::test::Describe(tm.ToMBT(t)); };

    r.player.SetLoopStart(Time::Samples(0LL));
    r.player.SetLoopEnd(mbt(8, 1, 0));
    r.player.SetLoopStart(mbt(4, 1, 0));
    EXPECT_EQ(describe(r.player.GetLoopStart()), "4:1:0");
    EXPECT_EQ(describe(r.player.GetLoopEnd()), "8:1:0");

    // An end set before the start moves the start to one measure before the end.
    r.player.SetLoopEnd(mbt(3, 1, 0));
    EXPECT_EQ(describe(r.player.GetLoopStart()), "2:1:0") << "the start moves a measure before the end";
    EXPECT_EQ(describe(r.player.GetLoopEnd()), "3:1:0");

    // Here the start cannot go below 1:1:0, so the end is pushed to a measure after it instead.
    r.player.SetLoopEnd(mbt(1, 1, 0));
    EXPECT_EQ(describe(r.player.GetLoopStart()), "1:1:0");
    EXPECT_EQ(describe(r.player.GetLoopEnd()), "2:1:0");

    r.player.SetLoopStart(mbt(5, 2, 0));
    EXPECT_EQ(describe(r.player.GetLoopStart()), "5:2:0");
    EXPECT_EQ(describe(r.player.GetLoopEnd()), "6:2:0") << "the end moves a measure after the start";

    r.player.SetLoopStart(mbt(6, 2, 0));
    EXPECT_EQ(describe(r.player.GetLoopEnd()), "7:2:0") << "a start equal to the end moves it too";

    EXPECT_FALSE(r.player.GetIsLoop());
    // Toggling the loop on keeps the range set before.
    r.player.ToggleLoop();
    EXPECT_TRUE(r.player.GetIsLoop());
    EXPECT_EQ(describe(r.player.GetLoopStart()), "6:2:0");
    EXPECT_EQ(describe(r.player.GetLoopEnd()), "7:2:0");
    r.player.SetIsLoop(false);
    EXPECT_FALSE(r.player.GetIsLoop());

    // n < 0: the clip list's range.
    const auto file = WriteWav(r.audio.getChildFile("f.wav"), 1, kRate, 5000);
    r.Add(file, 1000);
    // The clip at 1000 with 5000 frames ends at 6000. The negative n gives a range from sample 0
    // to that end, not from the clip's start.
    r.player.SetIsLoop(true, -1);
    EXPECT_EQ(r.player.GetLoopStart(), Time::Samples(0LL));
    EXPECT_EQ(r.player.GetLoopEnd(), Time::Samples(6000LL));
    // A non-negative n sets the range from 0 to n samples.
    r.player.SetIsLoop(true, 4410);
    EXPECT_EQ(r.player.GetLoopStart(), Time::Samples(0LL));
    EXPECT_EQ(r.player.GetLoopEnd(), Time::Samples(4410LL));
}

// A buffer larger than the announced block is rendered whole, in slices,
// with and without a loop wrap inside it.
TEST(ClipPlayerTest, BufferLargerThanAnnounced)
{
    for (bool loop : {false, true})
    {
        SCOPED_TRACE(loop ? "looping" : "not looping");
        PlayerRig r(441);
        const auto file = WriteWav(r.audio.getChildFile("f.wav"), 2, kRate, 60000);
        r.Add(file, -44100);
        if (loop)
            r.player.SetIsLoop(true, 9999);
        // The slice capacity equals the announced block, so the 4000-sample buffer is rendered in
        // slices of at most 441.
        EXPECT_EQ(r.player.GetSliceCapacity(), 441);
        juce::AudioBuffer<float> out;
        r.RenderOnce(out, 9000, 4000);
        for (int i = 0; i < 4000; ++i)
        {
            long long t = 9000 + i;
            // With the loop from 0 to 9999, timeline 10000 plays as 1. For example, i = 1000 reads
            // file frame 1 + 44100.
            if (loop && t > 9999)
                t = t - 9999; // 1, 2, ... after the wrap
            // Channel 1 of the stereo file is checked, so the per-channel mapping survives the
            // slicing.
            ASSERT_FLOAT_EQ(out.getSample(1, i), Ramp(1, t + 44100)) << i;
        }
    }
}

TEST(ClipPlayerTest, FilesAtAnotherRateAreConverted)
{
    PlayerRig r;
    // A 48 kHz file of a constant value: the converted stream keeps it.
    const auto file = WriteWav(r.audio.getChildFile("f48.wav"), 1, 48000.0, 96000, [](int, long long) { return 0.25f; });
    r.Add(file, -44100);
    const auto out = r.Render(0, 8820, 441);
    // After the converter's start-up (a fresh stream begins with its filter
    // history empty) the value holds across every buffer boundary.
    for (size_t i = 16; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 0.25f, 0.005f) << i;
}
