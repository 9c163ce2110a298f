/*
 * Checks with an allocation counter that the per-block work of the envelope, the converter and the
 * resampling reader makes no heap allocations once each is set up. Every test builds and warms its
 * object first, then runs many blocks inside a ScopedAllocationCounter scope and expects a count
 * of zero. ToneReader supplies a synthetic stereo float source, so the reader test needs no file
 * on disk.
 */
#include "DSP/AudResampler.h"
#include "DSP/ResamplingFileReader.h"
#include "DSP/WaveEnvelope.h"

#include "Support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Reports 1 << 22 stereo 32-bit float frames at the given rate and makes them up on demand, so
// reads at any position succeed.
class ToneReader : public juce::AudioFormatReader
{
public:
    explicit ToneReader(double rate)
        : juce::AudioFormatReader(nullptr, "Tone")
    {
        sampleRate = rate;
        lengthInSamples = 1 << 22;
        numChannels = 2;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    // Writes a ramp that repeats every 100 frames, ((start + i) % 100) / 100, as floats through
    // the int channel pointers because usesFloatingPointData is set; frame 250 gives 0.5. Null
    // channel pointers are skipped.
    bool readSamples(int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < count; ++i)
                    reinterpret_cast<float*>(dest[c])[offset + i] = static_cast<float>((start + i) % 100) / 100.0f;
        return true;
    }
};
} // namespace

// What runs on the audio thread allocates nothing: the live envelope always,
// the converter and the reader once their buffers have grown (or were
// reserved) for the block size.
TEST(AudioThreadAllocTest, LiveEnvelopeFeedsWithoutAllocating)
{
    td::WaveEnvelope envelope;
    juce::AudioBuffer<float> block(2, 512);
    for (int i = 0; i < 512; ++i)
        block.setSample(0, i, static_cast<float>(i) / 512.0f);
    std::vector<float> points(100);
    td::test::ScopedAllocationCounter counter;
    for (int b = 0; b < 200; ++b)
        envelope.readBuffer(block, b % 3);
    envelope.reset();
    envelope.readBuffer(block, 0);
    envelope.getEnvelope(points);
    EXPECT_EQ(counter.GetCount(), 0u);
}

TEST(AudioThreadAllocTest, ConverterSteadyStateDoesNotAllocate)
{
    for (unsigned out : {44100u, 48000u, 96000u, 22050u})
    {
        td::AudResampler converter;
        ASSERT_EQ(converter.SetMediaFormat(td::MakeFloatWaveFormat(2, 48000), out), td::Ok);
        ASSERT_EQ(converter.Reserve(512), td::Ok);
        // The caller owns the output buffer and gives it room for the
        // largest output block up front, as the resampling reader does.
        juce::AudioBuffer<float> in(2, 512), result(2, 4096);
        in.clear();
        // One Process before counting lets any first-call buffer growth happen outside the counted
        // scope.
        ASSERT_EQ(converter.Process(&in, &result), td::Ok);
        td::test::ScopedAllocationCounter counter;
        for (int b = 0; b < 50; ++b)
            ASSERT_EQ(converter.Process(&in, &result), td::Ok);
        EXPECT_EQ(counter.GetCount(), 0u) << out;
    }
}

TEST(AudioThreadAllocTest, ReaderDoesNotAllocateAfterReserve)
{
    for (double rate : {48000.0, 22050.0, 96000.0})
    {
        td::ResamplingFileReader reader(std::make_shared<ToneReader>(44100.0));
        ASSERT_EQ(reader.SetSampleRate(rate, 2), td::Ok);
        // Reserving for 441-frame blocks ahead of time is what lets the counted reads run without
        // growing buffers.
        ASSERT_EQ(reader.Reserve(441), td::Ok);
        juce::AudioBuffer<float> buffer(2, 441);
        td::test::ScopedAllocationCounter counter;
        for (int b = 0; b < 100; ++b)
            ASSERT_EQ(reader.Read(rate, b * 441LL, 441, 0, buffer), td::Ok);
        // A read from a far position that does not follow the previous block must also reuse the
        // reserved buffers.
        ASSERT_EQ(reader.Read(rate, 100000, 441, 0, buffer), td::Ok); // a jump
        EXPECT_EQ(counter.GetCount(), 0u) << rate;
    }
}
