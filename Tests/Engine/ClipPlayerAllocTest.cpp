// Playing clips allocates nothing on the heap once the player has its format:
// not for loop wraps, not for files whose channel count differs from the
// output, not for files read through the sample-rate converter, and not for
// buffers larger than the block size announced.

#include "EngineTimeFixture.h"
#include "Support/AllocationCounter.h"
#include "Support/TestSupport.h"

#include "Engine/AudioClipVector.h"
#include "Engine/ClipProcessorSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace td;

namespace
{
// Namespace-scope pointer that receives the probe allocation below; storing the result in a global
// makes the new/delete pair escape, so the compiler may not drop it and the counter has something
// to see.
int* g_probe = nullptr;

// Writes a sine whose frequency grows with the channel index, as 24-bit WAV. The writer takes
// ownership of the stream, so the unique_ptr is released only after the writer exists; otherwise
// both would delete it.
juce::File WriteWav(const juce::File& file, int channels, double rate, int frames)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(ch, i, 0.5f * std::sin(0.01f * float(i) * float(ch + 1)));
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, unsigned(channels), 24, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    return file;
}
} // namespace

TEST(ClipPlayerAlloc, PlayingAllocatesNothingAfterTheFormatIsSet)
{
    // The same run is checked for stereo and for mono output, so the channel-mapping paths are
    // covered from both sides.
    for (int outputs : {2, 1})
    {
        SCOPED_TRACE("outputs " + std::to_string(outputs));
        td::test::EngineRig rig(44100.0, 441);
        td::test::TempFolder temp;
        AudioClipVector list(&rig.engine);
        list.SetAudioFolder(temp.GetFolder().getFullPathName().toStdString());
        ClipProcessorSource player(&rig.engine);

        // The first two files match the output rate, one stereo and one mono. The last two go
        // through the sample-rate converter: mono at 48 kHz, and stereo at 96 kHz with 60000
        // frames.
        const juce::File files[] = {WriteWav(temp.GetChild("stereo.wav"), 2, 44100.0, 30000),
                                    WriteWav(temp.GetChild("mono.wav"), 1, 44100.0, 30000),
                                    WriteWav(temp.GetChild("mono48.wav"), 1, 48000.0, 30000),
                                    WriteWav(temp.GetChild("stereo96.wav"), 2, 96000.0, 60000)};
        long long position = 0;
        for (const auto& file : files)
        {
            AudioClip clip(&rig.engine);
            clip.SetFileName(file.getFullPathName().toStdString());
            clip.SetReader(AudioClip::FileReader(rig.engine.GetAudioFormatManager().createReaderFor(file)), false);
            // Each clip gets two regions with different file ranges, so region edges fall inside
            // the rendered range as well as clip starts.
            clip.AddRegion(Time::Samples(position), Time::Samples(0LL), Time::Samples(12000LL));
            clip.AddRegion(Time::Samples(position + 13000), Time::Samples(13000LL), Time::Samples(20000LL));
            list.AddAudioClip(clip, true);
            // Clips start 5000 samples apart, so they overlap. They are added with the resolve
            // flag set (the flag PlayerRig::Add exposes in the other tests).
            position += 5000;
        }

        player.SetAudioClips(&list);
        AudioFormat format;
        // This announced block of 441 is what the 1500-sample buffer below exceeds.
        format.m_blockSize = 441;
        format.m_outputChannels.clear();
        format.m_outputChannels.setRange(0, outputs, true);
        player.SetAudioFormat(&format);
        // With n >= 0 the loop runs from 0 to 30000, so the 70000-sample pass below wraps twice.
        player.SetIsLoop(true, 30000);
        rig.transport.Seek(Time::Samples(0LL), false, true);
        rig.transport.SetState(ITransport::Running);

        // Buffers are sized ahead of the counted section, so their own allocations are not
        // counted.
        juce::AudioBuffer<float> small(outputs, 64), block(outputs, 441), large(outputs, 1500);
        int audible = 0;
        auto pass = [&](long long start, long long end) {
            int renders = 0;
            for (long long at = start; at < end;)
            {
                // Buffers rotate 441, 64, 1500 (2005 samples per cycle). Their edges drift against
                // the loop end, so wraps land inside buffers.
                juce::AudioBuffer<float>& out = renders % 3 == 0 ? block : renders % 3 == 1 ? small : large;
                // RenderSilent goes in set; the player clears it when it wrote sound, and that is
                // what the audible count reads.
                int flags = RenderAudio | RenderSilent;
                player.Process(Time::Samples(at), flags, out);
                audible += (flags & RenderSilent) == 0 ? 1 : 0;
                at += out.getNumSamples();
                ++renders;
            }
        };

        {
            // Checks first that the counter sees allocations on this thread at all; without this,
            // the zero count below would prove nothing.
            td::test::ScopedAllocationCounter counter;
            g_probe = new int(1); // the counter sees this thread's allocations
            delete g_probe;
            EXPECT_GT(counter.GetCount(), 0u);
        }
        // From the very first buffer: every clip, both loop passes, loop
        // wraps inside buffers and buffers longer than the block size.
        {
            // Only the render pass is inside the counter's scope; the setup allocations above are
            // excluded.
            td::test::ScopedAllocationCounter counter;
            pass(0, 70000);
            EXPECT_EQ(counter.GetCount(), 0u);
        }
        // The pass makes 105 renders: 34 cycles reach 68170, then 441, 64 and 1500 pass 70000. So
        // more than 100 audible means at most four silent buffers, and the zero count came from
        // real playback.
        EXPECT_GT(audible, 100);
    }
}
