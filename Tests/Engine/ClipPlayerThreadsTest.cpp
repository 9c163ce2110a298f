// The clip player renders on one thread while another edits what it plays:
// takes appended with punch-in, trims, region edges moved, saves that drop
// marked clips, loop, mute and mode changes. The audio side never waits for
// the editing side (busy list or clip: silence) and nothing races.

#include "EngineTimeFixture.h"
#include "Support/TestSupport.h"

#include "Engine/AudioClipVector.h"
#include "Engine/ClipProcessorSource.h"
#include "Persist/KPSPersist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

using namespace td;

namespace
{
// Writes the same sine on every channel, as 16-bit WAV; the writer takes ownership of the stream
// before it is released.
juce::File WriteWav(const juce::File& file, int channels, double rate, int frames)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(ch, i, 0.5f * std::sin(0.02f * float(i)));
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, unsigned(channels), 16, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}

// Wraps the clip list as an inner persist stream, so Save can be called on the list through a
// persist object of its own.
class Holder : public KPSPersistObject
{
public:
    explicit Holder(KPSPersistStream* inner) : m_inner(inner) {}
    Result Persist(uint16_t, KPSPersistDDX& ddx) override
    {
        // TD_PERSIST_XFER is given the inner stream's transfer, which runs the list's own
        // persistence inside this object's chunk.
        TD_PERSIST_XFER(ddx.Xfer(m_inner));
        return Ok;
    }
    uint32_t GetPersistID() override { return KPSMakeChunkID("hold"); }

private:
    KPSPersistStream* m_inner;
};
} // namespace

TEST(ClipPlayerThreads, RenderingWhileTheClipsAreEdited)
{
    td::test::EngineRig rig(44100.0, 256);
    td::test::TempFolder temp;
    const juce::File files[] = {WriteWav(temp.GetChild("a.wav"), 2, 44100.0, 40000),
                                WriteWav(temp.GetChild("b.wav"), 1, 48000.0, 40000)};

    AudioClipVector list(&rig.engine);
    list.SetAudioFolder(temp.GetFolder().getFullPathName().toStdString());
    ClipProcessorSource player(&rig.engine);
    player.SetAudioClips(&list);
    AudioFormat format;
    format.m_blockSize = 256;
    player.SetAudioFormat(&format);
    player.SetIsLoop(true, 30000);
    rig.transport.Seek(Time::Samples(0LL), false, true);
    rig.transport.SetState(ITransport::Running);

    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    // The audio thread keeps rendering 256-sample buffers until stop is set, with the position
    // wrapping at 40000 so it stays within the files' range.
    std::thread audio([&] {
        juce::AudioBuffer<float> out(2, 256);
        long long at = 0;
        while (!stop.load())
        {
            int flags = RenderAudio | RenderSilent;
            player.Process(Time::Samples(at), flags, out);
            at = (at + 256) % 40000;
            renders.fetch_add(1);
        }
    });

    // The edits start once the audio side is rendering, so the two overlap.
    td::test::WaitUntil([&] { return renders.load() > 0; });
    // A fixed seed repeats the same edit sequence on every run; only the thread timing varies.
    juce::Random random(42);
    for (int i = 0; i < 60; ++i)
    {
        AudioClip clip(&rig.engine);
        const auto& file = files[i % 2];
        clip.SetFileName(file.getFullPathName().toStdString());
        clip.SetReader(AudioClip::FileReader(rig.engine.GetAudioFormatManager().createReaderFor(file)), false);
        const double at = random.nextDouble() * 0.6;
        // Each clip sounds from 0 to 0.6 s, reads from a file offset of 0 to 0.1 s, and ends 0.1
        // to 0.4 s into the file.
        clip.AddRegion(Time::Seconds(at), Time::Seconds(random.nextDouble() * 0.1), Time::Seconds(0.1 + random.nextDouble() * 0.3));
        list.AddAudioClip(clip, true);

        // nextInt(n) returns a value in [0, n); the list is never empty here, because a clip was
        // just added.
        if (AudioClip* some = list.GetClip(unsigned(random.nextInt(list.GetNumClips()))))
            if (some->GetNumRegions() > 0)
                some->SetRegionEndTime(0, Time::Seconds(some->GetRegionEndTime(0).GetValue() - 0.01));
        if (i % 9 == 4)
            list.TrimClipStart(Time::Seconds(0.05));
        if (i % 11 == 6)
            list.TrimClipEnd(Time::Seconds(0.65));
        // Every fifth pass saves the list into memory through the Holder, exercising the save path
        // while rendering goes on.
        if (i % 5 == 2)
        {
            KPSMemoryStream s;
            Holder holder(&list);
            EXPECT_EQ(holder.Save(&s, true), Ok);
        }
        player.SetMute(i % 13 == 0);
        player.SetOutputMode(i % 7 == 0 ? ClipProcessorSource::Mix : ClipProcessorSource::Replace);
        player.SetLoopEnd(Time::Samples(static_cast<long long>(10000 + random.nextInt(20000))));
        // Looping is off only on passes where i % 17 == 3 (i = 3, 20, 37, 54).
        player.SetIsLoop(i % 17 != 3);
        std::this_thread::yield();
    }

    // The audio thread must be joined before the player and list it uses go out of scope; a
    // joinable std::thread would also terminate on destruction.
    stop.store(true);
    audio.join();
    EXPECT_GT(renders.load(), 0);
    EXPECT_GT(list.GetNumClips(), 0);
}
