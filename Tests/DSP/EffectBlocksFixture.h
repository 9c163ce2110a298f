#pragma once

// Helpers shared by the tests of the effect blocks (equaliser, compressor
// and limiter, distortion, fuzz, reverb): rendering through the prepare and
// audio passes, parameter tables, chunk round trips through a chain, and a
// double-precision model of the biquad set-up.

#include "DSP/DSPBlock.h"
#include "DSP/DSPBlockFactory.h"
#include "DSP/DSPChain.h"
#include "Persist/KPSPersist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace td::test::effects
{
constexpr double kPi = 3.14159265358979323846;

// One prepare pass (which flushes the parameters) and one audio pass.
inline void RenderPasses(DSPBlock& block, juce::AudioBuffer<float>& buffer, int extraFlags = 0)
{
    int flags = RenderPrepare | extraFlags;
    block.Process(Time(), flags, buffer);
    flags = RenderAudio | extraFlags;
    block.Process(Time(), flags, buffer);
}

// Only the prepare pass: parameters reach the audio side.
inline void Flush(DSPBlock& block)
{
    juce::AudioBuffer<float> empty(2, 0);
    int flags = RenderPrepare;
    block.Process(Time(), flags, empty);
}

// Renders a whole signal (one vector per channel) in blocks of `blockSize`.
inline void RenderSignal(DSPBlock& block, std::vector<std::vector<float>>& channels, int blockSize)
{
    const int numChannels = static_cast<int>(channels.size());
    const int length = numChannels > 0 ? static_cast<int>(channels[0].size()) : 0;
    juce::AudioBuffer<float> buffer(numChannels, blockSize);
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min(blockSize, length - start);
        buffer.setSize(numChannels, n, false, false, true);
        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom(c, 0, channels[static_cast<size_t>(c)].data() + start, n);
        RenderPasses(block, buffer);
        for (int c = 0; c < numChannels; ++c)
            std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n,
                      channels[static_cast<size_t>(c)].begin() + start);
    }
}

inline void RenderMono(DSPBlock& block, std::vector<float>& samples, int blockSize)
{
    std::vector<std::vector<float>> channels{samples};
    RenderSignal(block, channels, blockSize);
    samples = channels[0];
}

inline AudioFormat Format(double rate, int blockSize = 512, int outputs = 2)
{
    AudioFormat format;
    format.m_sampleRate = rate;
    format.m_blockSize = blockSize;
    format.m_outputChannels.clear();
    if (outputs > 0)
        format.m_outputChannels.setRange(0, outputs, true);
    return format;
}

inline ProcessorParameterBase* FindByName(DSPBlock& block, const std::string& name)
{
    for (auto* parameter : block.GetParameterList())
        if (parameter->GetInfo().m_name == name)
            return parameter;
    ADD_FAILURE() << "no parameter named " << name;
    return nullptr;
}

inline double Value(DSPBlock& block, const std::string& name)
{
    auto* parameter = FindByName(block, name);
    return parameter != nullptr ? parameter->getValue() : std::nan("");
}

inline void Set(DSPBlock& block, const std::string& name, double value)
{
    if (auto* parameter = FindByName(block, name))
        parameter->setValue(value, true);
}

enum class Kind
{
    Bool,
    Int,
    Double
};

struct ParameterRow
{
    std::int32_t id;
    std::int32_t index;
    std::string name;
    Kind kind;
    double minimum;
    double maximum;
    double defaultValue;
    double interval;
};

// The block's parameter list equals the table, in order, and every
// parameter starts at its default on both sides.
inline void ExpectParameterTable(DSPBlock& block, const std::vector<ParameterRow>& rows)
{
    std::vector<IProcessorParameter*> parameters;
    ASSERT_EQ(block.GetParameters(parameters), Ok);
    ASSERT_EQ(parameters.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const ParameterRow& row = rows[i];
        SCOPED_TRACE(row.name);
        IProcessorParameter* p = parameters[i];
        const UPID upid = p->getUPID();
        EXPECT_EQ(upid.m_source, block.GetBlockType());
        EXPECT_EQ(upid.m_id, row.id);
        EXPECT_EQ(upid.m_index, row.index);
        const ParameterInfo info = p->getParamInfo();
        EXPECT_EQ(info.m_name, row.name);
        EXPECT_EQ(info.m_minimum, row.minimum);
        EXPECT_EQ(info.m_maximum, row.maximum);
        EXPECT_EQ(info.m_defaultValue, row.defaultValue);
        EXPECT_EQ(info.m_interval, row.interval);
        EXPECT_EQ(p->getValue(), row.defaultValue);
        switch (row.kind)
        {
        case Kind::Bool:
        {
            auto* b = dynamic_cast<ProcessorParameterBool*>(p);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->getInternalValue(), row.defaultValue != 0);
            break;
        }
        case Kind::Int:
        {
            auto* n = dynamic_cast<ProcessorParameterInt*>(p);
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->getInternalValue(), static_cast<int>(row.defaultValue));
            break;
        }
        case Kind::Double:
        {
            auto* d = dynamic_cast<ProcessorParameterDouble*>(p);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->getInternalValue(), row.defaultValue);
            break;
        }
        }
    }
}

// Expected parameter values after a preset, by name; the names not listed
// keep the values they had before the preset.
struct PresetRow
{
    std::string preset;
    std::vector<std::pair<std::string, double>> values;
};

inline std::vector<std::pair<std::string, double>> Snapshot(DSPBlock& block)
{
    std::vector<std::pair<std::string, double>> values;
    for (auto* parameter : block.GetParameterList())
        values.emplace_back(parameter->GetInfo().m_name, parameter->getValue());
    return values;
}

// Selects each preset of the table on a fresh block (made by `make`) and
// checks every parameter against the table (listed values) or against the
// fresh block's values (everything else), plus the current preset name.
template <typename Make>
void ExpectPresetTable(Make make, const std::vector<PresetRow>& rows)
{
    for (const PresetRow& row : rows)
    {
        SCOPED_TRACE(row.preset);
        auto block = make();
        auto expected = Snapshot(*block);
        for (const auto& [name, value] : row.values)
        {
            bool found = false;
            for (auto& entry : expected)
                if (entry.first == name)
                {
                    entry.second = value;
                    found = true;
                }
            EXPECT_TRUE(found) << name;
        }
        EXPECT_EQ(block->setPreset(row.preset), Ok);
        for (const auto& [name, value] : expected)
            EXPECT_EQ(Value(*block, name), value) << name;
        std::string current;
        EXPECT_EQ(block->getCurrentPreset(current), Ok);
        EXPECT_EQ(current, row.preset);
    }
}

inline std::vector<std::uint8_t> SaveToBytes(KPSPersistStream& object)
{
    KPSMemoryStream stream;
    EXPECT_EQ(object.Save(&stream, true), Ok);
    return stream.GetData();
}

inline Result LoadFromBytes(KPSPersistStream& object, const std::vector<std::uint8_t>& bytes)
{
    KPSMemoryStream stream(bytes);
    return object.Load(&stream);
}

// Gives every parameter of the block a value away from its default (a
// fixed fraction of its range chosen per position), selects `preset`, sets
// the input pin, saves the block inside a chain, loads the chain into a new
// one and checks that the loaded chain holds one block of the same type
// with the same values, preset name and pin. `skip` names parameters whose
// value is not restored by a load (outputs). Returns the loaded chain.
inline std::unique_ptr<DSPChain> ExpectChainRoundTrip(ParamSource type, const std::string& preset,
                                                      const std::vector<std::string>& skip = {})
{
    DSPChain saved;
    DSPBlock* block = nullptr;
    EXPECT_EQ(DSPChain::DSPBlockFactoryCreate(type, &block), Ok);
    if (block == nullptr)
        return nullptr;
    saved.AddDSPBlock(block);
    EXPECT_EQ(block->setPreset(preset), Ok);
    int position = 0;
    for (auto* parameter : block->GetParameterList())
        parameter->setValueNormalized(0.15 + 0.1 * (position++ % 8), false);
    block->SetInputPin(-1);
    const auto before = Snapshot(*block);

    const auto bytes = SaveToBytes(saved);
    auto loaded = std::make_unique<DSPChain>();
    EXPECT_EQ(LoadFromBytes(*loaded, bytes), Ok);
    EXPECT_EQ(loaded->GetNumBlocks(), 1);
    if (loaded->GetNumBlocks() != 1)
        return loaded;
    DSPBlock* restored = loaded->GetBlock(0);
    EXPECT_EQ(restored->GetBlockType(), type);
    EXPECT_EQ(restored->GetInputPin(), -1);
    std::string name;
    restored->getCurrentPreset(name);
    EXPECT_EQ(name, preset);
    const auto after = Snapshot(*restored);
    EXPECT_EQ(after.size(), before.size());
    for (size_t i = 0; i < std::min(after.size(), before.size()); ++i)
    {
        bool skipped = false;
        for (const auto& s : skip)
            skipped = skipped || s == before[i].first;
        EXPECT_EQ(after[i].first, before[i].first);
        if (!skipped)
        {
            EXPECT_DOUBLE_EQ(after[i].second, before[i].second) << before[i].first;
        }
    }
    return loaded;
}

// Uniform noise in [-amplitude, amplitude], reproducible.
inline std::vector<float> Noise(int length, float amplitude, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> samples(static_cast<size_t>(length));
    for (auto& s : samples)
        s = uniform(random);
    return samples;
}

inline std::vector<float> Sine(int length, double frequency, double rate, double amplitude)
{
    std::vector<float> samples(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        samples[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2.0 * kPi * frequency * i / rate));
    return samples;
}

// The frequency response of a sampled impulse response at `frequency`.
inline std::complex<double> ResponseAt(const std::vector<float>& impulseResponse, double frequency, double rate)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * kPi * frequency / rate;
    for (size_t n = 0; n < impulseResponse.size(); ++n)
        sum += static_cast<double>(impulseResponse[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return sum;
}

inline double Db(double linear)
{
    return 20.0 * std::log10(linear);
}

// A biquad's normalised coefficients in double precision.
struct Section
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    std::complex<double> At(double frequency, double rate) const
    {
        const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * frequency / rate);
        const std::complex<double> z2 = z1 * z1;
        return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    }
};

// The cookbook set-up (type 0 low-pass ... 4 peak) with a bandwidth in
// octaves, in double precision.
inline Section CookbookWidth(int type, double gainDb, double frequency, double bandwidth, double rate)
{
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * kPi * frequency / rate;
    const double s = std::sin(w0);
    const double c = std::cos(w0);
    const double alpha = s * std::sinh(std::log(2.0) / 2.0 * bandwidth * w0 / s);
    const double beta = std::sqrt(2.0 * A) * alpha;
    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (type)
    {
    case 0:
        b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case 1:
        b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case 2:
        b0 = A * ((A + 1) - (A - 1) * c + beta);
        b1 = 2 * A * ((A - 1) - (A + 1) * c);
        b2 = A * ((A + 1) - (A - 1) * c - beta);
        a0 = (A + 1) + (A - 1) * c + beta;
        a1 = -2 * ((A - 1) + (A + 1) * c);
        a2 = (A + 1) + (A - 1) * c - beta;
        break;
    case 3:
        b0 = A * ((A + 1) + (A - 1) * c + beta);
        b1 = -2 * A * ((A - 1) + (A + 1) * c);
        b2 = A * ((A + 1) + (A - 1) * c - beta);
        a0 = (A + 1) - (A - 1) * c + beta;
        a1 = 2 * ((A - 1) - (A + 1) * c);
        a2 = (A + 1) - (A - 1) * c - beta;
        break;
    case 4:
        b0 = 1 + alpha * A, b1 = -2 * c, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * c, a2 = 1 - alpha / A;
        break;
    default:
        return Section{};
    }
    return Section{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Q to bandwidth in octaves, in double precision.
inline double QToOctaves(double q)
{
    const double q2 = q * q;
    return std::log10((1 + 2 * q2) / (2 * q2) + std::sqrt(std::pow((1 + 2 * q2) / q2, 2) * 0.25 - 1)) / 0.30103;
}

inline Section CookbookQ(int type, double gainDb, double frequency, double q, double rate)
{
    return CookbookWidth(type, gainDb, frequency, QToOctaves(q), rate);
}

// True when every sample of every channel is finite.
inline bool AllFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(c, i)))
                return false;
    return true;
}
} // namespace td::test::effects
