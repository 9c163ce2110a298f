// The saved forms of a node ('proc') and of the idea sink ('sink'): golden
// sizes and headers, round trips with parameters, presets, a nested chain and
// a block type this build does not know, skipped parameters, and damaged
// chunks that load tolerantly: what is damaged is reported and skipped, the
// rest loads, and the stream is left after the node's chunk.

#include "GraphTestNodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

namespace
{
using namespace td;
using namespace td::test;

constexpr ParamSource kGoneType = static_cast<ParamSource>(42);

// A node with one parameter of each kind (the int one optional, to act as
// an older build that lacks it).
class PersistNode : public Processor
{
public:
    explicit PersistNode(bool withSteps = true)
        : Processor(1, 1),
          m_gain(UPID{ParamSource::Processor, 1, 0}, ParameterInfo{"Gain", 0.0, 4.0, 1.0, 0.0}),
          m_steps(UPID{ParamSource::Processor, 2, 0}, ParameterInfo{"Steps", 0.0, 8.0, 3.0, 1.0}),
          m_on(UPID{ParamSource::Processor, 3, 0}, ParameterInfo{"On", 0.0, 1.0, 0.0, 1.0})
    {
        AddProcessorParameter(&m_gain);
        if (withSteps)
            AddProcessorParameter(&m_steps);
        AddProcessorParameter(&m_on);
    }
    ~PersistNode() override { StopParameterNotifications(); }

    ProcessorParameterDouble m_gain;
    ProcessorParameterInt m_steps;
    ProcessorParameterBool m_on;
};

class CountingAudioListener : public IProcessorParameter::AudioThreadListener
{
public:
    void parameterChanged(UPID, double value) override
    {
        ++m_count;
        m_last = value;
    }
    int m_count = 0;
    double m_last = -1.0;
};

std::vector<std::uint8_t> Save(KPSPersistStream& object)
{
    KPSMemoryStream stream;
    EXPECT_EQ(object.Save(&stream, true), Ok);
    return stream.GetData();
}

// Loads through the field-transfer object, as an owner does, so that the
// object's OnPersistEnd runs.
Result LoadNested(KPSPersistStream& object, const std::vector<std::uint8_t>& bytes)
{
    KPSMemoryStream stream(bytes);
    KPSPersistDDX ddx(&stream, false, true);
    return ddx.Xfer(&object);
}

std::uint64_t HeaderSize(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | bytes[static_cast<size_t>(i)];
    return size;
}

std::uint32_t HeaderId(const std::vector<std::uint8_t>& bytes)
{
    return std::uint32_t(bytes[8]) | (std::uint32_t(bytes[9]) << 8) | (std::uint32_t(bytes[10]) << 16)
           | (std::uint32_t(bytes[11]) << 24);
}

std::uint16_t HeaderSchema(const std::vector<std::uint8_t>& bytes)
{
    return static_cast<std::uint16_t>(bytes[12] | (bytes[13] << 8));
}

DSPBlockFactory::Pointer MakePassThrough() { return DSPBlockFactory::Pointer(new PassThroughBlock()); }

// The master effects as pass-through blocks, so the sink's chain does not
// depend on which effect types this build has.
struct MasterEffects
{
    ScopedDSPBlockRegistration eq{ParamSource::EQ,
                                  [] { return DSPBlockFactory::Pointer(new PassThroughBlock(ParamSource::EQ)); }};
    ScopedDSPBlockRegistration reverb{
        ParamSource::Reverb, [] { return DSPBlockFactory::Pointer(new PassThroughBlock(ParamSource::Reverb)); }};
    ScopedDSPBlockRegistration limiter{
        ParamSource::Limiter, [] { return DSPBlockFactory::Pointer(new PassThroughBlock(ParamSource::Limiter)); }};
};

//==============================================================================
TEST(ProcessorPersist, ARoundTripKeepsParametersPresetsANestedChainAndSkipsUnknownBlocks)
{
    const ScopedDSPBlockRegistration passThrough(kPassThroughType, &MakePassThrough);
    const ScopedDSPBlockRegistration gone(kGoneType,
                                          [] { return DSPBlockFactory::Pointer(new PassThroughBlock(kGoneType)); });

    PersistNode saved;
    saved.m_gain.setValue(2.5, false);
    saved.m_steps.setValue(6, false);
    saved.m_on.setValue(1, false);
    saved.AddDspBlockOfType(kPassThroughType, -1);
    saved.SetPreset(kPassThroughType, "Warm");
    auto nested = std::make_unique<DSPChain>();
    auto* inner = new PassThroughBlock();
    inner->m_active->setValue(0, false);
    nested->AddDSPBlock(inner);
    saved.AddDspBlock(nested.release());
    saved.AddDspBlockOfType(kGoneType, 0);

    const auto bytes = Save(saved);
    // 'proc' = header 14 + count 4 + 3 parameters x (id 4 + index 4 + chunk 22)
    //   + 'dchn' (header 14 + count 4
    //       + type 4 + 'dblk' 89 (header 14, generation 0: 14 + count 4 + 1 x 30
    //         + "Warm" 9, generation 1: 14 + pin 4)
    //       + type 4 + nested 'dchn' 107 (14 + 4 + type 4 + 'dblk' 85)
    //       + type 4 + 'dblk' 85)
    EXPECT_EQ(bytes.size(), 419u);
    EXPECT_EQ(HeaderSize(bytes), bytes.size());
    EXPECT_EQ(HeaderId(bytes), 0x70726F63u);
    EXPECT_EQ(HeaderSchema(bytes), 0);

    // Loaded by a build that no longer knows the last block's type.
    const ScopedDSPBlockRegistration forgotten(kGoneType, nullptr);
    PersistNode loaded;
    loaded.AddDspBlockOfType(kPassThroughType, 0); // replaced by the load
    CountingAudioListener listener;
    loaded.m_gain.AddAudioThreadListener(&listener);
    ASSERT_EQ(LoadNested(loaded, bytes), Ok);

    EXPECT_DOUBLE_EQ(loaded.m_gain.getValue(), 2.5);
    EXPECT_EQ(loaded.m_steps.getValue(), 6.0);
    EXPECT_TRUE(loaded.m_on.getValueBool());
    ASSERT_EQ(loaded.GetChain().GetNumBlocks(), 2);
    auto* first = loaded.GetChain().GetBlock(0);
    EXPECT_EQ(first->GetBlockType(), kPassThroughType);
    EXPECT_EQ(first->GetInputPin(), -1);
    std::string preset;
    EXPECT_EQ(loaded.GetCurrentPreset(kPassThroughType, preset), Ok);
    EXPECT_EQ(preset, "Warm");
    auto* loadedNested = dynamic_cast<DSPChain*>(loaded.GetChain().GetBlock(1));
    ASSERT_NE(loadedNested, nullptr);
    ASSERT_EQ(loadedNested->GetNumBlocks(), 1);
    EXPECT_FALSE(static_cast<PassThroughBlock*>(loadedNested->GetBlock(0))->m_active->getValueBool());

    // After the load the audio-thread listeners heard the audio side once;
    // the loaded value reaches it at the next prepare pass.
    EXPECT_EQ(listener.m_count, 1);
    EXPECT_DOUBLE_EQ(listener.m_last, 1.0);
    juce::AudioBuffer<float> buffer(2, 4);
    int flags = RenderPrepare;
    loaded.Process(Time(), flags, buffer);
    EXPECT_EQ(listener.m_count, 2);
    EXPECT_DOUBLE_EQ(listener.m_last, 2.5);
    EXPECT_DOUBLE_EQ(loaded.m_gain.getInternalValue(), 2.5);

    // Saving what was loaded gives the bytes of a node without the lost block.
    EXPECT_EQ(Save(loaded).size(), 419u - (4u + 85u));
}

TEST(ProcessorPersist, ParametersTheNodeLacksAreSkipped)
{
    PersistNode newer;
    newer.m_gain.setValue(0.5, false);
    newer.m_steps.setValue(7, false);
    newer.m_on.setValue(1, false);
    const auto bytes = Save(newer);
    // Three parameters, an empty chain.
    EXPECT_EQ(bytes.size(), 14u + 4u + 3u * 30u + 18u);

    PersistNode older(false);
    ASSERT_EQ(older.GetProcessorParameters().size(), 2u);
    ASSERT_EQ(LoadNested(older, bytes), Ok);
    EXPECT_DOUBLE_EQ(older.m_gain.getValue(), 0.5);
    EXPECT_TRUE(older.m_on.getValueBool());
    EXPECT_EQ(older.m_steps.getValue(), 3.0) << "not a parameter of this node";

    // And the other way: the stored node lacked one the loader has.
    const auto olderBytes = Save(older);
    EXPECT_EQ(olderBytes.size(), 14u + 4u + 2u * 30u + 18u);
    PersistNode current;
    current.m_steps.setValue(5, false);
    ASSERT_EQ(LoadNested(current, olderBytes), Ok);
    EXPECT_EQ(current.m_steps.getValue(), 5.0);
    EXPECT_DOUBLE_EQ(current.m_gain.getValue(), 0.5);
}

// A memory stream that remembers the furthest byte any read reached.
class ReadProbeStream : public KPSMemoryStream
{
public:
    using KPSMemoryStream::KPSMemoryStream;
    Result Read(void* buffer, std::uint64_t bytes) override
    {
        const std::int64_t from = Tell();
        const Result r = KPSMemoryStream::Read(buffer, bytes);
        m_furthest = std::max<std::int64_t>(m_furthest, from + static_cast<std::int64_t>(bytes));
        return r;
    }
    std::int64_t m_furthest = 0;
};

void SetHeaderSize(std::vector<std::uint8_t>& bytes, std::uint64_t size)
{
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<std::uint8_t>((size >> (8 * i)) & 0xFF);
}

TEST(ProcessorPersist, DamagedNodeChunksLoadTolerantlyAndLeaveTheStreamAfterTheChunk)
{
    const ScopedDSPBlockRegistration passThrough(kPassThroughType, &MakePassThrough);
    PersistNode saved;
    saved.m_gain.setValue(2.5, false);
    saved.AddDspBlockOfType(kPassThroughType, 0);
    const auto bytes = Save(saved);
    // The layout: header 14, count 4, then the entries of gain, steps, on.
    const size_t firstEntryChunk = 14 + 4 + 8;
    const size_t secondEntryChunk = firstEntryChunk + 30;
    const size_t chainChunk = 14 + 4 + 3 * 30;
    ASSERT_EQ(HeaderId(std::vector<std::uint8_t>(bytes.begin() + chainChunk, bytes.end())), 0x6463686Eu);

    struct Case
    {
        std::string what;
        std::vector<std::uint8_t> chunk;
        bool gainLoaded;
        bool chainLoaded;
    };
    std::vector<Case> cases;
    // Cut anywhere inside the payload, with the header's size patched to
    // match, so only the content is short.
    for (size_t cut = 15; cut < bytes.size(); cut += 7)
    {
        std::vector<std::uint8_t> shorter(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        SetHeaderSize(shorter, cut);
        // The entries load only when the chunk can hold the count of
        // smallest entries, and the gain's entry is whole.
        const bool entriesFit = cut - 18 >= 3 * kMinParameterEntryBytes;
        cases.push_back({"cut at " + std::to_string(cut), shorter, entriesFit && cut >= secondEntryChunk, false});
    }
    {
        // A parameter count far beyond the chunk.
        auto huge = bytes;
        huge[14] = 0xFF;
        huge[15] = 0xFF;
        huge[16] = 0xFF;
        huge[17] = 0x7F;
        cases.push_back({"huge parameter count", huge, false, false});
    }
    {
        // The first parameter's chunk has another identifier: it is skipped,
        // the entries stop there, and the chain is not found behind them.
        auto wrongId = bytes;
        wrongId[firstEntryChunk + 8] = 'x';
        cases.push_back({"damaged parameter chunk", wrongId, false, false});
    }
    {
        // The chain's chunk has another identifier: it is skipped by its size.
        auto wrongChain = bytes;
        wrongChain[chainChunk + 8] = 'x';
        cases.push_back({"damaged chain chunk", wrongChain, true, false});
    }
    {
        // The chain's size does not fit the node: it cannot even be skipped.
        auto hugeChain = bytes;
        hugeChain[chainChunk + 6] = 0x01;
        cases.push_back({"chain larger than the node", hugeChain, true, false});
    }

    const std::int32_t kSentinel = 0x2468ACE0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The damaged chunk sits inside a longer stream, as inside a track.
        auto withTail = c.chunk;
        withTail.resize(c.chunk.size() + 4);
        std::memcpy(&withTail[c.chunk.size()], &kSentinel, 4);

        PersistNode loaded;
        loaded.AddDspBlockOfType(kPassThroughType, -1);
        ReadProbeStream stream(withTail);
        KPSPersistDDX ddx(&stream, false, true);
        testing::internal::CaptureStdout();
        EXPECT_EQ(ddx.Xfer(static_cast<KPSPersistStream*>(&loaded)), Ok);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(") PersistDDX error "), std::string::npos) << printed;

        // Nothing past the chunk was read, and the stream stands right after
        // it, so the owner reads on correctly.
        EXPECT_LE(stream.m_furthest, static_cast<std::int64_t>(c.chunk.size()));
        EXPECT_EQ(stream.Tell(), static_cast<std::int64_t>(c.chunk.size()));
        std::int32_t tail = 0;
        ASSERT_EQ(ddx.Xfer(&tail), Ok);
        EXPECT_EQ(tail, kSentinel);

        EXPECT_DOUBLE_EQ(loaded.m_gain.getValue(), c.gainLoaded ? 2.5 : 1.0);
        ASSERT_EQ(loaded.GetChain().GetNumBlocks(), 1);
        EXPECT_EQ(loaded.GetChain().GetBlock(0)->GetInputPin(), c.chainLoaded ? 0 : -1);
    }
}

TEST(ProcessorPersist, OtherSchemasAreRefusedAndMoveNothing)
{
    PersistNode node;
    IdeaSink sink(nullptr, 0);
    for (const bool storing : {true, false})
    {
        KPSMemoryStream stream;
        KPSPersistDDX ddx(&stream, storing, false);
        EXPECT_EQ(node.Persist(1, ddx), NotImplemented);
        EXPECT_EQ(sink.Persist(1, ddx), Failed);
        EXPECT_EQ(stream.GetSize(), 0u);
        EXPECT_EQ(stream.Tell(), 0);
    }
}

//==============================================================================
TEST(IdeaSinkPersist, TheSinkChunkRoundTripsWithGoldenSizes)
{
    {
        // Without master effects: the body of one parameter and an empty chain.
        const ScopedDSPBlockRegistration noEq(ParamSource::EQ, nullptr);
        const ScopedDSPBlockRegistration noReverb(ParamSource::Reverb, nullptr);
        const ScopedDSPBlockRegistration noLimiter(ParamSource::Limiter, nullptr);
        IdeaSink bare(nullptr, 0);
        const auto bytes = Save(bare);
        EXPECT_EQ(bytes.size(), 66u); // 14 + 4 + 30 + 'dchn' 18
        EXPECT_EQ(HeaderId(bytes), 0x73696E6Bu);
        EXPECT_EQ(HeaderSchema(bytes), 0);
    }

    const MasterEffects effects;
    IdeaSink saved(nullptr, 3);
    saved.GetMasterGain().setValue(0.25, false);
    ASSERT_EQ(saved.SetPreset(ParamSource::EQ, "Bright"), Ok);
    IProcessorParameter* limiterOn = nullptr;
    ASSERT_EQ(saved.GetParameter(&limiterOn, UPID{ParamSource::Limiter, 35, 0}), Ok);
    limiterOn->setValue(0, false);

    const auto bytes = Save(saved);
    // 14 + count 4 + master gain 30
    //   + 'dchn' (14 + 4 + 3 x (type 4 + 'dblk' 85) + "Bright" 6 more bytes)
    EXPECT_EQ(bytes.size(), 14u + 4u + 30u + 14u + 4u + 3u * 89u + 6u);
    EXPECT_EQ(bytes.size(), 339u);
    EXPECT_EQ(HeaderSize(bytes), bytes.size());
    EXPECT_EQ(HeaderId(bytes), 0x73696E6Bu);

    IdeaSink loaded(nullptr, 3);
    CountingAudioListener listener;
    loaded.GetMasterGain().AddAudioThreadListener(&listener);
    ASSERT_EQ(LoadNested(loaded, bytes), Ok);
    EXPECT_DOUBLE_EQ(loaded.GetMasterGain().getValue(), 0.25);
    EXPECT_EQ(listener.m_count, 1);
    std::string preset;
    EXPECT_EQ(loaded.GetCurrentPreset(ParamSource::EQ, preset), Ok);
    EXPECT_EQ(preset, "Bright");
    IProcessorParameter* loadedLimiterOn = nullptr;
    ASSERT_EQ(loaded.GetParameter(&loadedLimiterOn, UPID{ParamSource::Limiter, 35, 0}), Ok);
    EXPECT_EQ(loadedLimiterOn->getValue(), 0.0);
    EXPECT_EQ(Save(loaded), bytes);

    // A sink chunk cut inside its chain (the size patched to match) still
    // loads: the master gain is kept, the chain that no longer fits is
    // reported and left as it was, and the stream ends after the chunk.
    auto shorter = bytes;
    shorter.resize(bytes.size() - 20);
    SetHeaderSize(shorter, shorter.size());
    IdeaSink damaged(nullptr, 3);
    KPSMemoryStream stream(shorter);
    KPSPersistDDX ddx(&stream, false, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ddx.Xfer(static_cast<KPSPersistStream*>(&damaged)), Ok);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Processor.cpp("), std::string::npos) << printed;
    EXPECT_EQ(stream.Tell(), static_cast<std::int64_t>(shorter.size()));
    EXPECT_DOUBLE_EQ(damaged.GetMasterGain().getValue(), 0.25);
    EXPECT_EQ(damaged.GetChain().GetNumBlocks(), 3);
    EXPECT_EQ(damaged.GetCurrentPreset(ParamSource::EQ, preset), Ok);
    EXPECT_EQ(preset, "");
}
} // namespace
