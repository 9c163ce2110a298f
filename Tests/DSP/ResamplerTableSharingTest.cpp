// The sample-rate converter's coefficient table depends only on the two
// rates: converters of the same rate pair share one immutable table, built
// once when the first of them is configured; a change of channel count keeps
// it; converting never builds one.

#include "DSP/AudResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using namespace td;

// Rates no other test of this binary uses, so that no table of theirs is
// found in the process's cache.
constexpr unsigned kFileRate = 37800;
constexpr unsigned kStreamRate = 47250;

TEST(ResamplerTableSharing, ConvertersOfOneRatePairShareOneTableBuiltOnce)
{
    const long long before = AudResampler::GetTableBuildCount();
    AudResampler first;
    AudResampler second;
    ASSERT_EQ(Ok, first.SetMediaFormat(MakeFloatWaveFormat(2, kFileRate), kStreamRate));
    ASSERT_EQ(Ok, second.SetMediaFormat(MakeFloatWaveFormat(1, kFileRate), kStreamRate));
    EXPECT_EQ(before + 1, AudResampler::GetTableBuildCount());
    ASSERT_NE(nullptr, first.GetTable());
    EXPECT_EQ(first.GetTable(), second.GetTable());
    EXPECT_EQ(first.GetCoefficients(), second.GetCoefficients());

    // Another channel count: the same table, nothing built.
    const auto table = first.GetTable();
    ASSERT_EQ(Ok, first.SetMediaFormat(MakeFloatWaveFormat(1, kFileRate), kStreamRate));
    EXPECT_EQ(table, first.GetTable());
    EXPECT_EQ(before + 1, AudResampler::GetTableBuildCount());

    // Another rate pair: a table of its own.
    AudResampler other;
    ASSERT_EQ(Ok, other.SetMediaFormat(MakeFloatWaveFormat(2, kStreamRate), kFileRate));
    EXPECT_EQ(before + 2, AudResampler::GetTableBuildCount());
    EXPECT_NE(first.GetTable(), other.GetTable());
    EXPECT_EQ(kStreamRate, other.GetTable()->inputRate);
    EXPECT_EQ(kFileRate, other.GetTable()->targetRate);
}

TEST(ResamplerTableSharing, ConvertingBuildsNoTable)
{
    AudResampler converter;
    ASSERT_EQ(Ok, converter.SetMediaFormat(MakeFloatWaveFormat(1, kFileRate), kStreamRate));
    juce::AudioBuffer<float> input(1, 512);
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample(0, i, 0.5f * static_cast<float>(std::sin(0.03 * i)));
    juce::AudioBuffer<float> output;
    const long long before = AudResampler::GetTableBuildCount();
    for (int block = 0; block < 4; ++block)
    {
        ASSERT_EQ(Ok, converter.Process(&input, &output));
        EXPECT_GT(output.getNumSamples(), 0);
    }
    converter.Reset();
    ASSERT_EQ(Ok, converter.Process(&input, &output));
    EXPECT_EQ(before, AudResampler::GetTableBuildCount());
}
} // namespace
