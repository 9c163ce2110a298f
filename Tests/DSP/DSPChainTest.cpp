/*
 * Tests the block base class, the chain that holds blocks and renders them by input pin, the type
 * factory, and the saved byte form with its bounds checks on damaged data. TestBlock is the shared
 * fixture: three parameters of different kinds, a render that applies its audio-side gain and
 * records each call, and a log of every change the audio side delivers. Registrations and
 * ScopedDSPBlockRegistration make the test types creatable only while they are in scope.
 * Saved-form tests build expected sizes with StringBytes and BlockBytes, read fields by byte
 * offset with ReadAt, and patch or truncate the bytes with WriteAt before loading them back.
 */
#include "DSP/DSPBlock.h"
#include "DSP/DSPBlockFactory.h"
#include "DSP/DSPChain.h"
#include "Persist/KPSPersist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using td::DSPBlock;
using td::DSPChain;
using td::ParamSource;
using td::UPID;

// Block types only these tests know; the product's own types stay untouched.
constexpr ParamSource kTypeA = static_cast<ParamSource>(20);
constexpr ParamSource kTypeB = static_cast<ParamSource>(21);
// Registered by Registrations but left out when ChainChunkWithNestedChainAndUnknownTypeRoundTrips
// reads its bytes back, so entries of this type are skipped on load.
constexpr ParamSource kTypeGone = static_cast<ParamSource>(22);

// While non-null, each TestBlock destructor appends its label here; LookupsFactoryAndOwnership
// uses it to see the order in which a chain deletes its blocks.
std::vector<std::string>* g_destroyed = nullptr;

// A block with one parameter of each kind. Its render multiplies the buffer
// by its gain while it is active, and remembers what it saw.
class TestBlock : public DSPBlock
{
public:
    // Parameters are created with ids 1, 2 and 35 in that order, which GetParameters and the saved
    // entries keep; tests rely on the defaults shown here, gain 1 and mode 3.
    explicit TestBlock(ParamSource type = kTypeA, std::string label = "") : DSPBlock(type), m_label(std::move(label))
    {
        m_gain = CreateParameter<td::ProcessorParameterDouble>(1, {"Gain", 0, 4, 1, 0});
        m_mode = CreateParameter<td::ProcessorParameterInt>(2, {"Mode", 0, 8, 3, 1});
        m_active = CreateParameter<td::ProcessorParameterBool>(35, {"Active", 0, 1, 1, 1});
    }
    ~TestBlock() override
    {
        if (g_destroyed != nullptr)
            g_destroyed->push_back(m_label);
    }

    // Counts every call, including prepare and finish passes, and scales by the internal
    // (audio-side) gain, so a new value shows only after a prepare pass has flushed it; m_result
    // lets a test make the block report a failure.
    td::Result Render(td::Time const&, int& flags, juce::AudioBuffer<float>& buffer) override
    {
        ++renders;
        lastFlags = flags;
        if ((flags & td::RenderAudio) != 0 && m_active->getInternalValue())
            buffer.applyGain(static_cast<float>(m_gain->getInternalValue()));
        return m_result;
    }
    // Records each change the audio side delivers, in delivery order, so tests can check both
    // count and values.
    void parameterChanged(UPID upid, double value) override
    {
        changes.push_back({upid, value});
    }
    td::Result getCurrentPreset(std::string& name) override
    {
        name = m_currentPreset;
        return td::Ok;
    }
    // Stores the name through the base class, which is what the saved form writes and what
    // getCurrentPreset reads back.
    td::Result setPreset(std::string name) override
    {
        SetCurrentPresetName(std::move(name));
        return td::Ok;
    }

    // Factory creators: each returns a fresh block of its fixed type, which the factory tests
    // expect to start on pin 0.
    static td::DSPBlockFactory::Pointer CreateA() { return std::make_unique<TestBlock>(kTypeA); }
    static td::DSPBlockFactory::Pointer CreateB() { return std::make_unique<TestBlock>(kTypeB); }
    static td::DSPBlockFactory::Pointer CreateGone() { return std::make_unique<TestBlock>(kTypeGone); }

    td::ProcessorParameterDouble* m_gain = nullptr;
    td::ProcessorParameterInt* m_mode = nullptr;
    td::ProcessorParameterBool* m_active = nullptr;
    std::string m_label;
    td::Result m_result = td::Ok;
    int renders = 0;
    int lastFlags = 0;
    std::vector<std::pair<UPID, double>> changes;
};

// Registers the test block types for one test.
struct Registrations
{
    // Each registration lasts as long as the struct;
    // RegistrationIsScopedAndRestoresThePreviousCreator shows that ending one restores whatever
    // creator came before.
    td::ScopedDSPBlockRegistration a{kTypeA, &TestBlock::CreateA};
    td::ScopedDSPBlockRegistration b{kTypeB, &TestBlock::CreateB};
    td::ScopedDSPBlockRegistration gone{kTypeGone, &TestBlock::CreateGone};
};

struct DirtyCounter : td::IDSPBlock::Listener
{
    void DSPBlockDirtied() override { ++calls; }
    int calls = 0;
};

// Returns null for a nested chain or any other block kind, which is why callers assert non-null
// before use.
TestBlock* AsTest(DSPBlock* b) { return dynamic_cast<TestBlock*>(b); }

// Every sample starts at 1.0, so a read sample equals the product of the gains applied to it, e.g.
// 2 then 3 gives 6.
juce::AudioBuffer<float> Ones(int channels = 2, int samples = 16)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 1.0f, samples);
    return buffer;
}

// --- block base --------------------------------------------------------------

TEST(DSPBlock, PlainBlockRendersNothingButFlushesOnThePreparePass)
{
    DSPBlock plain(ParamSource::Unknown);
    // A loose parameter, not created by the block, handed to it through AddParameter.
    td::ProcessorParameterDouble p({ParamSource::Unknown, 1, 0}, {"x", 0, 1, 0, 0});
    struct : td::IProcessorParameter::AudioThreadListener
    {
        void parameterChanged(UPID, double) override { ++calls; }
        int calls = 0;
    } listener;
    p.AddAudioThreadListener(&listener);
    EXPECT_EQ(plain.AddParameter(&p), td::Ok);
    // A null parameter is refused without changing the block.
    EXPECT_EQ(plain.AddParameter(nullptr), td::InvalidArgument);

    auto buffer = Ones();
    p.setValue(0.5, false);
    int flags = td::RenderAudio;
    // The base Render answers NotImplemented; on a non-prepare pass nothing is flushed to the
    // audio listener.
    EXPECT_EQ(plain.Process(td::Time(), flags, buffer), td::NotImplemented);
    EXPECT_EQ(listener.calls, 0); // not a prepare pass
    flags = td::RenderPrepare;
    // Same result, but the prepare pass flushes the pending 0.5 to the listener once.
    EXPECT_EQ(plain.Process(td::Time(), flags, buffer), td::NotImplemented);
    EXPECT_EQ(listener.calls, 1);
    EXPECT_EQ(p.getInternalValue(), 0.5);
    // The base block leaves the buffer at its initial 1.0.
    EXPECT_EQ(buffer.getSample(1, 7), 1.0f);

    // Everything a block does not implement answers NotImplemented.
    td::AudioFormat format;
    td::TempoSignature tempo;
    std::vector<std::string> names{"stale"};
    std::string name;
    EXPECT_EQ(plain.Initialize(), td::NotImplemented);
    EXPECT_EQ(plain.Finalize(), td::NotImplemented);
    EXPECT_EQ(plain.Reset(), td::NotImplemented);
    EXPECT_EQ(plain.SetAudioFormat(&format), td::NotImplemented);
    EXPECT_EQ(plain.GetAudioFormat(&format), td::NotImplemented);
    EXPECT_EQ(plain.SetTempoSignature(&tempo), td::NotImplemented);
    EXPECT_EQ(plain.GetTempoSignature(&tempo), td::NotImplemented);
    EXPECT_EQ(plain.getPresetNames(names), td::NotImplemented);
    EXPECT_EQ(plain.setPreset("Hall"), td::NotImplemented);
    EXPECT_EQ(plain.getCurrentPreset(name), td::NotImplemented);
    EXPECT_EQ(plain.RestoreDefaultSettings(), td::NotImplemented);
    EXPECT_EQ(plain.GetBlockType(), ParamSource::Unknown);
    EXPECT_EQ(plain.GetInputPin(), 0);
    EXPECT_EQ(plain.SetInputPin(-1), td::Ok);
    EXPECT_EQ(plain.GetInputPin(), -1);
    // The block was passed to the parameter as a UI listener when added; it is unhooked here
    // before both go out of scope.
    p.RemoveUIListener(&plain);
}

// GetParameters clears what the vector held, then lists the block's own parameters in creation
// order followed by added ones; FindParameter matches the whole UPID, so index 2 versus 0 decides
// a hit.
TEST(DSPBlock, GetParametersReplacesTheVectorInOrder)
{
    TestBlock block;
    td::ProcessorParameterDouble extra({kTypeA, 9, 2}, {"Extra", 0, 1, 0, 0});
    block.AddParameter(&extra);
    td::ProcessorParameterDouble stale({kTypeA, 99, 0}, {"Stale", 0, 1, 0, 0});
    std::vector<td::IProcessorParameter*> parameters{&stale};
    EXPECT_EQ(block.GetParameters(parameters), td::Ok);
    ASSERT_EQ(parameters.size(), 4u);
    EXPECT_EQ(parameters[0]->getUPID(), (UPID{kTypeA, 1, 0}));
    EXPECT_EQ(parameters[1]->getUPID(), (UPID{kTypeA, 2, 0}));
    EXPECT_EQ(parameters[2]->getUPID(), (UPID{kTypeA, 35, 0}));
    EXPECT_EQ(parameters[3], &extra);
    EXPECT_EQ(block.FindParameter({kTypeA, 9, 2}), &extra);
    EXPECT_EQ(block.FindParameter({kTypeA, 9, 0}), nullptr);
    extra.RemoveUIListener(&block);
}

TEST(DSPBlock, ParameterChangeReachesAudioListenerAndMarksListenersDirty)
{
    TestBlock block;
    DirtyCounter first, second;
    EXPECT_EQ(block.AddListener(&first), td::Ok);
    // Adding the same listener twice still yields one call per dirty pass below, and a null
    // listener is accepted and ignored.
    EXPECT_EQ(block.AddListener(&first), td::Ok);
    EXPECT_EQ(block.AddListener(nullptr), td::Ok);
    block.AddListener(&second);

    block.m_gain->setValue(2, true);
    // True when a parameter had a UI notification pending; the second call finds none left and
    // returns false without calling listeners.
    EXPECT_TRUE(block.notifyParamUIListeners());
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_FALSE(block.notifyParamUIListeners());
    EXPECT_EQ(first.calls, 1);

    auto buffer = Ones();
    int flags = td::RenderPrepare;
    // The prepare pass hands the change to parameterChanged with the full UPID and value.
    block.Process(td::Time(), flags, buffer);
    ASSERT_EQ(block.changes.size(), 1u);
    EXPECT_EQ(block.changes[0].first, (UPID{kTypeA, 1, 0}));
    EXPECT_EQ(block.changes[0].second, 2.0);
    flags = td::RenderAudio;
    block.Process(td::Time(), flags, buffer);
    // Audio pass after the flush: 1.0 × 2.
    EXPECT_EQ(buffer.getSample(0, 0), 2.0f);

    // A later change reaches the audio at the next prepare pass as well; a
    // pass after no change tells the block nothing.
    flags = td::RenderPrepare;
    // No change since the last flush, so nothing is delivered.
    block.Process(td::Time(), flags, buffer);
    EXPECT_EQ(block.changes.size(), 1u);
    // A change made without UI notification still reaches the audio side at the next prepare pass.
    block.m_gain->setValue(3, false);
    block.Process(td::Time(), flags, buffer);
    ASSERT_EQ(block.changes.size(), 2u);
    EXPECT_EQ(block.changes[1].second, 3.0);
    // Reset to ones so the expected sample is 3, not 2 × 3.
    buffer = Ones();
    flags = td::RenderAudio;
    block.Process(td::Time(), flags, buffer);
    EXPECT_EQ(buffer.getSample(0, 0), 3.0f);
}

// --- chain -------------------------------------------------------------------

TEST(DSPChain, ProcessPinRunsOnlyTheBlocksOfThatPin)
{
    DSPChain chain;
    auto* eq = new TestBlock(kTypeA);
    auto* limiter = new TestBlock(kTypeB);
    limiter->SetInputPin(-1);
    eq->m_gain->setValue(2, false);
    limiter->m_gain->setValue(3, false);
    // The limiter reports NotFound so the test can see which pass passes a block's result back.
    limiter->m_result = td::NotFound;
    ASSERT_EQ(chain.AddDSPBlock(eq), td::Ok);
    ASSERT_EQ(chain.AddDSPBlock(limiter), td::Ok);

    auto buffer = Ones();
    int flags = td::RenderPrepare;
    // Only blocks whose input pin is 0 run; the limiter's render count stays 0.
    EXPECT_EQ(chain.ProcessPin(td::Time(), flags, buffer, 0), td::Ok);
    EXPECT_EQ(eq->renders, 1);
    EXPECT_EQ(limiter->renders, 0);

    flags = td::RenderAudio;
    EXPECT_EQ(chain.ProcessPin(td::Time(), flags, buffer, 0), td::Ok);
    EXPECT_EQ(buffer.getSample(0, 3), 2.0f);
    // The limiter's pin: its result comes back; it was never flushed, so it
    // still renders with its default gain.
    EXPECT_EQ(chain.ProcessPin(td::Time(), flags, buffer, -1), td::NotFound);
    // 2.0 from the eq pass stays, since the limiter's internal gain is still its default 1.
    EXPECT_EQ(buffer.getSample(0, 3), 2.0f);
    flags = td::RenderPrepare;
    chain.ProcessPin(td::Time(), flags, buffer, -1);
    flags = td::RenderAudio;
    chain.ProcessPin(td::Time(), flags, buffer, -1);
    // Once flushed, the limiter's gain 3 applies: 2 × 3 = 6.
    EXPECT_EQ(buffer.getSample(1, 3), 6.0f);

    // A pin without blocks: 0 and the buffer untouched.
    const int rendersBefore = eq->renders + limiter->renders;
    EXPECT_EQ(chain.ProcessPin(td::Time(), flags, buffer, 3), td::Ok);
    EXPECT_EQ(eq->renders + limiter->renders, rendersBefore);
    EXPECT_EQ(buffer.getSample(1, 3), 6.0f);

    // Render (a chain nested in a chain) runs every block whatever its pin.
    flags = td::RenderAudio;
    // Both blocks run regardless of pin: 6 × 2 × 3 = 36; the result is Ok although the limiter's
    // Render returns NotFound, unlike ProcessPin on its pin.
    EXPECT_EQ(chain.Render(td::Time(), flags, buffer), td::Ok);
    EXPECT_EQ(buffer.getSample(0, 0), 36.0f);
}

TEST(DSPChain, LookupsFactoryAndOwnership)
{
    Registrations registrations;
    std::vector<std::string> destroyed;
    g_destroyed = &destroyed;
    {
        DSPChain chain;
        EXPECT_EQ(chain.GetBlockType(), ParamSource::Chain);
        // The same value heads the chain's saved chunk, as
        // ChainChunkWithNestedChainAndUnknownTypeRoundTrips checks at offset 8.
        EXPECT_EQ(chain.GetPersistID(), 0x6463686Eu);
        EXPECT_EQ(chain.GetSchemaNumber(), 0);
        chain.AddDSPBlock(new TestBlock(kTypeA, "first"));
        chain.AddDSPBlock(new TestBlock(kTypeB, "second"));
        chain.AddDSPBlock(new TestBlock(kTypeA, "third"));
        EXPECT_EQ(chain.AddDSPBlock(static_cast<DSPBlock*>(nullptr)), td::InvalidArgument);
        // A chain cannot hold itself; both refusals leave the count at 3.
        EXPECT_EQ(chain.AddDSPBlock(&chain), td::InvalidArgument);
        EXPECT_EQ(chain.GetNumBlocks(), 3);

        DSPBlock* found = nullptr;
        // Returns the first block of that type in insertion order, so "first" rather than "third".
        EXPECT_EQ(chain.GetDSPBlockOfType(kTypeA, &found), td::Ok);
        EXPECT_EQ(AsTest(found)->m_label, "first");
        DSPBlock* untouched = &chain;
        // On NotFound the out pointer keeps whatever it held.
        EXPECT_EQ(chain.GetDSPBlockOfType(ParamSource::EQ, &untouched), td::NotFound);
        EXPECT_EQ(untouched, &chain);

        td::ProcessorParameterDouble own({ParamSource::Chain, 1, 0}, {"x", 0, 1, 0, 0});
        // A chain has no parameters of its own; only its blocks' parameters are exposed.
        EXPECT_EQ(chain.AddParameter(&own), td::NotImplemented);

        std::vector<td::IProcessorParameter*> parameters;
        chain.GetParameters(parameters);
        // Three blocks × three parameters, listed block by block, so index 3 is the second block's
        // gain.
        EXPECT_EQ(parameters.size(), 9u);
        EXPECT_EQ(parameters[3]->getUPID(), (UPID{kTypeB, 1, 0}));
    }
    // Deleted from the last to the first.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"third", "second", "first"}));
    g_destroyed = nullptr;

    const struct
    {
        const char* what;
        ParamSource type;
        td::Result result;
    } cases[] = {
        {"nested chain", ParamSource::Chain, td::Ok},
        {"registered test type", kTypeA, td::Ok},
        {"processor's own source", ParamSource::Processor, td::NotFound},
        {"placeholder type", ParamSource::Unknown, td::NotFound},
        {"never known", static_cast<ParamSource>(9), td::NotFound},
        {"negative", static_cast<ParamSource>(-1), td::NotFound},
    };
    // Each case checks that a creatable type gives a block of that type on pin 0, and that any
    // refusal leaves out pointing at the sentinel.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestBlock sentinel;
        DSPBlock* out = &sentinel;
        EXPECT_EQ(DSPChain::DSPBlockFactoryCreate(c.type, &out), c.result);
        if (c.result == td::Ok)
        {
            // On success the caller owns the new block and must delete it.
            std::unique_ptr<DSPBlock> block(out);
            EXPECT_EQ(block->GetBlockType(), c.type);
            EXPECT_EQ(block->GetInputPin(), 0);
        }
        else
        {
            EXPECT_EQ(out, &sentinel);
        }
    }
    // A null out pointer is refused even for a type that can be created.
    EXPECT_EQ(DSPChain::DSPBlockFactoryCreate(ParamSource::Chain, nullptr), td::InvalidArgument);
}

TEST(DSPChain, RegistrationIsScopedAndRestoresThePreviousCreator)
{
    EXPECT_FALSE(td::DSPBlockFactory::IsKnownType(kTypeA));
    {
        td::ScopedDSPBlockRegistration outer(kTypeA, &TestBlock::CreateA);
        EXPECT_TRUE(td::DSPBlockFactory::IsKnownType(kTypeA));
        {
            td::ScopedDSPBlockRegistration inner(kTypeA, &TestBlock::CreateB);
            // The inner registration shadows the outer one, so asking for kTypeA yields a block
            // built by CreateB.
            EXPECT_EQ(td::DSPBlockFactory::Create(kTypeA)->GetBlockType(), kTypeB);
        }
        EXPECT_EQ(td::DSPBlockFactory::Create(kTypeA)->GetBlockType(), kTypeA);
    }
    // With both scopes gone kTypeA is unknown again, while Chain stays known without any
    // registration.
    EXPECT_FALSE(td::DSPBlockFactory::IsKnownType(kTypeA));
    EXPECT_TRUE(td::DSPBlockFactory::IsKnownType(ParamSource::Chain));
    EXPECT_FALSE(td::DSPBlockFactory::IsKnownType(ParamSource::Unknown));
    // Registering the placeholder type cannot make it creatable.
    td::ScopedDSPBlockRegistration placeholder(ParamSource::Unknown, &TestBlock::CreateA);
    EXPECT_EQ(td::DSPBlockFactory::Create(ParamSource::Unknown), nullptr);
}

TEST(DSPChain, DirtiedTravelsFromBlockThroughNestedChainsToTheOwner)
{
    DSPChain outer;
    DirtyCounter owner;
    outer.AddListener(&owner);
    auto nested = std::make_unique<DSPChain>();
    auto* inner = new TestBlock(kTypeA);
    nested->AddDSPBlock(inner);
    auto* top = new TestBlock(kTypeB);
    outer.AddDSPBlock(top);
    outer.AddDSPBlock(std::move(nested));

    // Nothing pending yet, so the outer chain reports false and the owner is not called.
    EXPECT_FALSE(outer.notifyParamUIListeners());
    inner->m_mode->setValue(5, true);
    // A change two levels down makes the nested chain, then the outer chain, report dirty to the
    // owner.
    EXPECT_TRUE(outer.notifyParamUIListeners());
    EXPECT_EQ(owner.calls, 1);
    top->m_gain->setValue(2, true);
    inner->m_gain->setValue(2, true);
    EXPECT_TRUE(outer.notifyParamUIListeners()); // both blocks are asked
    // Two dirty blocks in one pass add two calls (1 + 2 = 3), so the pass asks every block rather
    // than stopping at the first.
    EXPECT_EQ(owner.calls, 3);
    EXPECT_FALSE(top->m_gain->IsUINotifyPending());
    EXPECT_FALSE(inner->m_gain->IsUINotifyPending());
}

TEST(DSPChain, LifecycleCallsReachEveryBlock)
{
    // Each override appends a letter to log; the first three return Failed to test whether the
    // chain hides block failures.
    struct Lifecycle : TestBlock
    {
        td::Result Initialize() override { log += "I"; return td::Failed; }
        td::Result Finalize() override { log += "F"; return td::Failed; }
        td::Result Reset() override { log += "R"; return td::Failed; }
        td::Result SetAudioFormat(td::AudioFormat* f) override { log += "S" + std::to_string(int(f->m_sampleRate)); return td::Ok; }
        td::Result SetTempoSignature(td::TempoSignature const* t) override { log += "T" + std::to_string(int(t->GetTempo())); return td::Ok; }
        td::Result RestoreDefaultSettings() override { log += "D"; return td::Ok; }
        std::string log;
    };
    DSPChain chain;
    auto* a = new Lifecycle();
    auto* b = new Lifecycle();
    chain.AddDSPBlock(a);
    chain.AddDSPBlock(b);
    td::AudioFormat format;
    format.m_sampleRate = 48000;
    const td::TempoSignature tempo(td::TimeSignature(3, td::TimeSignature::Note4), 120);
    // Each block's Initialize fails, yet the chain reports Ok; the log below shows the call still
    // reached both blocks.
    EXPECT_EQ(chain.Initialize(), td::Ok);
    EXPECT_EQ(chain.SetAudioFormat(&format), td::Ok);
    EXPECT_EQ(chain.SetTempoSignature(&tempo), td::Ok);
    EXPECT_EQ(chain.Reset(), td::Ok);
    EXPECT_EQ(chain.RestoreDefaultSettings(), td::Ok);
    EXPECT_EQ(chain.Finalize(), td::Ok);
    // Letters in call order: S48000 from the sample rate, T120 from the tempo, showing each
    // pointer is passed through unchanged.
    EXPECT_EQ(a->log, "IS48000T120RDF");
    EXPECT_EQ(b->log, a->log);
}

// --- saved form ------------------------------------------------------------------

template <typename T>
T ReadAt(const std::vector<std::uint8_t>& d, size_t at)
{
    // Copies with memcpy so any byte offset can be read whatever its alignment; values come out in
    // host byte order.
    T v{};
    std::memcpy(&v, d.data() + at, sizeof(T));
    return v;
}

template <typename T>
void WriteAt(std::vector<std::uint8_t>& d, size_t at, T v)
{
    std::memcpy(d.data() + at, &v, sizeof(T));
}

// Fails the running test if Save does not return Ok, but still returns whatever bytes the stream
// holds.
std::vector<std::uint8_t> SaveToBytes(td::KPSPersistStream& object)
{
    td::KPSMemoryStream stream;
    EXPECT_EQ(object.Save(&stream, true), td::Ok);
    return stream.GetData();
}

td::Result LoadFromBytes(td::KPSPersistStream& object, const std::vector<std::uint8_t>& bytes)
{
    td::KPSMemoryStream stream(bytes);
    return object.Load(&stream);
}

// Byte sizes of the saved forms.
constexpr size_t kParamChunk = 22;
// A 4-byte length, the characters and a terminating NUL, so "Warm" takes 4 + 4 + 1 = 9 bytes.
size_t StringBytes(const std::string& s) { return 4 + s.size() + 1; }
// Each chunk header is 14 bytes; generation 0 adds a count and per parameter an id, an index and a
// chunk, plus the preset string; generation 1 adds the 4-byte pin. For 3 parameters and "Warm": 14
// + 4 + 90 + 9 = 117, plus 18, plus the outer 14 = 149.
size_t BlockBytes(size_t parameters, const std::string& preset)
{
    const size_t generation0 = 14 + 4 + parameters * (4 + 4 + kParamChunk) + StringBytes(preset);
    const size_t generation1 = 14 + 4;
    return 14 + generation0 + generation1;
}

TEST(DSPChain, BlockChunkHasTheGoldenLayoutAndRoundTrips)
{
    TestBlock saved(kTypeA);
    saved.m_gain->setValue(3, false);
    saved.m_mode->setValue(6, false);
    saved.m_active->setValue(0, false);
    saved.setPreset("Warm");
    saved.SetInputPin(-1);

    const auto bytes = SaveToBytes(saved);
    ASSERT_EQ(bytes.size(), BlockBytes(3, "Warm"));
    ASSERT_EQ(bytes.size(), 149u);
    // The first 8 bytes hold the chunk's total size including its header, then a 4-byte identifier
    // at 8 and a 2-byte schema at 12.
    EXPECT_EQ(ReadAt<std::uint64_t>(bytes, 0), 149u);
    EXPECT_EQ(ReadAt<std::uint32_t>(bytes, 8), 0x64626C6Bu); // 'dblk'
    EXPECT_EQ(ReadAt<std::uint16_t>(bytes, 12), 1);
    // Generation 0: parameters and preset name.
    EXPECT_EQ(ReadAt<std::uint64_t>(bytes, 14), 117u);
    EXPECT_EQ(ReadAt<std::uint32_t>(bytes, 22), 0x64626C6Bu);
    EXPECT_EQ(ReadAt<std::uint16_t>(bytes, 26), 0);
    // Parameter count of generation 0, right after its 14-byte header at 14.
    EXPECT_EQ(ReadAt<std::int32_t>(bytes, 28), 3);
    EXPECT_EQ(ReadAt<std::int32_t>(bytes, 32), 1);  // id
    EXPECT_EQ(ReadAt<std::int32_t>(bytes, 36), 0);  // index
    // Every parameter chunk here is 22 bytes: a 14-byte header and an 8-byte value at 54.
    EXPECT_EQ(ReadAt<std::uint64_t>(bytes, 40), 22u);
    EXPECT_EQ(ReadAt<std::uint32_t>(bytes, 48), 0x7064626Cu); // 'pdbl'
    // Gain 3 is stored as 0.75, its position in the 0 to 4 range.
    EXPECT_EQ(ReadAt<double>(bytes, 54), 0.75);
    // Entries are 30 bytes apart, so the second entry's id sits at 32 + 30 = 62.
    EXPECT_EQ(ReadAt<std::int32_t>(bytes, 62), 2);
    EXPECT_EQ(ReadAt<std::uint32_t>(bytes, 78), 0x70696E74u); // 'pint'
    EXPECT_EQ(ReadAt<std::int32_t>(bytes, 92), 35);
    EXPECT_EQ(ReadAt<std::uint32_t>(bytes, 108), 0x70626C6Eu); // 'pbln'
    // The preset string follows the last entry: 32 + 3 × 30 = 122.
    EXPECT_EQ(ReadAt<std::uint32_t>(bytes, 122), 5u);          // "Warm" + NUL
    EXPECT_EQ(std::memcmp(bytes.data() + 126, "Warm", 5), 0);
    // Generation 1: the input pin.
    EXPECT_EQ(ReadAt<std::uint64_t>(bytes, 131), 18u);
    EXPECT_EQ(ReadAt<std::uint16_t>(bytes, 143), 1);
    EXPECT_EQ(ReadAt<std::int32_t>(bytes, 145), -1);

    TestBlock loaded(kTypeA);
    ASSERT_EQ(LoadFromBytes(loaded, bytes), td::Ok);
    EXPECT_EQ(loaded.m_gain->getValue(), 3);
    EXPECT_EQ(loaded.m_mode->getValue(), 6);
    EXPECT_FALSE(loaded.m_active->getValueBool());
    std::string preset;
    loaded.getCurrentPreset(preset);
    EXPECT_EQ(preset, "Warm");
    EXPECT_EQ(loaded.GetInputPin(), -1);
    // The loaded values reach the audio side, and the block, at the next
    // prepare pass.
    EXPECT_TRUE(loaded.changes.empty());
    auto buffer = Ones();
    int flags = td::RenderPrepare;
    loaded.Process(td::Time(), flags, buffer);
    // One delivered change for each of the three loaded parameters.
    EXPECT_EQ(loaded.changes.size(), 3u);
    EXPECT_EQ(loaded.m_gain->getInternalValue(), 3);
}

// A chain renders a pin by the pins its blocks have now: a block moved to
// another pin after it joined the chain (by its owner, or by loading a saved
// block into it) runs on its new pin from the next render on, even between
// the passes of one part.
TEST(DSPChain, ABlockMovedToAnotherPinAfterJoiningRendersOnItsNewPin)
{
    TestBlock saved(kTypeA);
    saved.SetInputPin(-1);
    const auto bytes = SaveToBytes(saved);

    DSPChain chain;
    auto* first = new TestBlock(kTypeA);
    auto* second = new TestBlock(kTypeB);
    ASSERT_EQ(chain.AddDSPBlock(first), td::Ok);
    ASSERT_EQ(chain.AddDSPBlock(second), td::Ok);
    auto buffer = Ones();
    // Runs one audio pass on the pin and returns how many times each block rendered during it, as
    // {first, second}.
    const auto rendersOn = [&](int pin) {
        const int before[] = {first->renders, second->renders};
        int flags = td::RenderAudio;
        chain.ProcessPin(td::Time(), flags, buffer, pin);
        return std::vector<int> {first->renders - before[0], second->renders - before[1]};
    };
    EXPECT_EQ(rendersOn(0), (std::vector<int> {1, 1}));
    EXPECT_EQ(rendersOn(-1), (std::vector<int> {0, 0}));

    struct Move
    {
        const char* how;
        std::function<void()> move;
        std::vector<int> onPin0;
        std::vector<int> onPinMinus1;
        std::vector<int> onPin2;
    };
    // Moves build on each other in order; each row lists expected render counts for pins 0, -1 and
    // 2 after its move.
    const Move moves[] = {
        {"second set to the mixed signal", [&] { second->SetInputPin(-1); }, {1, 0}, {0, 1}, {0, 0}},
        {"first set to pin 2", [&] { first->SetInputPin(2); }, {0, 0}, {0, 1}, {1, 0}},
        {"first loaded from a block saved on the mixed signal",
         [&] { ASSERT_EQ(LoadFromBytes(*first, bytes), td::Ok); }, {0, 0}, {1, 1}, {0, 0}},
        {"both back on pin 0", [&] { first->SetInputPin(0); second->SetInputPin(0); }, {1, 1}, {0, 0}, {0, 0}},
    };
    for (const auto& m : moves)
    {
        SCOPED_TRACE(m.how);
        m.move();
        EXPECT_EQ(rendersOn(0), m.onPin0);
        EXPECT_EQ(rendersOn(-1), m.onPinMinus1);
        EXPECT_EQ(rendersOn(2), m.onPin2);
    }
}

TEST(DSPChain, BlockSkipsStoredParametersItLacksAndKeepsThoseTheFileLacks)
{
    // A block with an extra parameter saves four entries.
    TestBlock newer(kTypeA);
    td::ProcessorParameterDouble extra({kTypeA, 77, 0}, {"Extra", 0, 1, 0, 0});
    // The extra parameter gives the saved form a fourth entry with id 77, which a plain TestBlock
    // does not have.
    newer.AddParameter(&extra);
    extra.setValue(1, false);
    newer.m_gain->setValue(4, false);
    newer.m_active->setValue(0, false);
    // Moving the mode entry away leaves that parameter out of the file.
    newer.m_mode->setValue(7, false);
    auto bytes = SaveToBytes(newer);
    // Unhooks the block from the local parameter before either goes out of scope.
    extra.RemoveUIListener(&newer);
    // Confirms four entries and an empty preset, so entry 1's id really is at offset 62.
    ASSERT_EQ(bytes.size(), BlockBytes(4, ""));
    // Entry 1 (the mode, id 2) gets an id nobody has.
    WriteAt<std::int32_t>(bytes, 62, 1234);

    TestBlock older(kTypeA);
    // The load skips entries whose ids the block lacks (1234 and 77) and still succeeds.
    ASSERT_EQ(LoadFromBytes(older, bytes), td::Ok);
    EXPECT_EQ(older.m_gain->getValue(), 4);
    EXPECT_FALSE(older.m_active->getValueBool());
    EXPECT_EQ(older.m_mode->getValue(), 3); // not in the file: default kept
}

TEST(DSPChain, ChainChunkWithNestedChainAndUnknownTypeRoundTrips)
{
    std::vector<std::uint8_t> bytes;
    {
        Registrations registrations;
        DSPChain saved;
        auto* a = new TestBlock(kTypeA);
        a->m_gain->setValue(2.5, false);
        a->setPreset("Bright");
        saved.AddDSPBlock(a);
        // Saved while kTypeGone is registered; the reading side below does not register it.
        auto* gone = new TestBlock(kTypeGone);
        gone->m_gain->setValue(4, false);
        saved.AddDSPBlock(gone);
        auto nested = std::make_unique<DSPChain>();
        auto* inner = new TestBlock(kTypeB);
        inner->m_mode->setValue(8, false);
        inner->SetInputPin(-1);
        nested->AddDSPBlock(inner);
        // A chain's chunk holds only its blocks: a nested chain is at pin 0
        // after a load.
        nested->SetInputPin(1);
        saved.AddDSPBlock(std::move(nested));
        auto* last = new TestBlock(kTypeA);
        last->m_active->setValue(0, false);
        saved.AddDSPBlock(last);

        bytes = SaveToBytes(saved);
    }
    // A nested chain's chunk is its 14-byte header and 4-byte count, then a 4-byte type before
    // each block chunk.
    const size_t nestedBytes = 14 + 4 + (4 + BlockBytes(3, ""));
    // Four entries, each a 4-byte type followed by the block's chunk; only the first block has a
    // preset name.
    const size_t expected = 14 + 4 + (4 + BlockBytes(3, "Bright")) + (4 + BlockBytes(3, "")) + (4 + nestedBytes)
                            + (4 + BlockBytes(3, ""));
    ASSERT_EQ(bytes.size(), expected);
    EXPECT_EQ(ReadAt<std::uint64_t>(bytes, 0), expected);
    EXPECT_EQ(ReadAt<std::uint32_t>(bytes, 8), 0x6463686Eu); // 'dchn'
    EXPECT_EQ(ReadAt<std::uint16_t>(bytes, 12), 0);
    // Block count, with the first entry's type immediately after it.
    EXPECT_EQ(ReadAt<std::int32_t>(bytes, 14), 4);
    EXPECT_EQ(ReadAt<std::int32_t>(bytes, 18), 20); // first block's type

    // Read back by a build that does not know kTypeGone.
    td::ScopedDSPBlockRegistration a(kTypeA, &TestBlock::CreateA);
    td::ScopedDSPBlockRegistration b(kTypeB, &TestBlock::CreateB);
    DSPChain loaded;
    loaded.AddDSPBlock(new TestBlock(kTypeB)); // replaced by the load
    DirtyCounter owner;
    loaded.AddListener(&owner);
    ASSERT_EQ(LoadFromBytes(loaded, bytes), td::Ok);
    // Four saved entries minus the skipped one.
    ASSERT_EQ(loaded.GetNumBlocks(), 3);

    auto* first = AsTest(loaded.GetBlock(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetBlockType(), kTypeA);
    EXPECT_EQ(first->m_gain->getValue(), 2.5);
    std::string preset;
    first->getCurrentPreset(preset);
    EXPECT_EQ(preset, "Bright");

    auto* nested = dynamic_cast<DSPChain*>(loaded.GetBlock(1));
    ASSERT_NE(nested, nullptr);
    // The nested chain's saved pin 1 is lost, while its inner block keeps -1 because a block's own
    // chunk stores its pin.
    EXPECT_EQ(nested->GetInputPin(), 0);
    ASSERT_EQ(nested->GetNumBlocks(), 1);
    auto* inner = AsTest(nested->GetBlock(0));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->GetBlockType(), kTypeB);
    EXPECT_EQ(inner->m_mode->getValue(), 8);
    EXPECT_EQ(inner->GetInputPin(), -1);

    auto* last = AsTest(loaded.GetBlock(2));
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(last->m_active->getValueBool());
    // Not set before saving, so the default gain 1 comes back.
    EXPECT_EQ(last->m_gain->getValue(), 1);

    // Loaded blocks report to the chain and on to its owner.
    inner->m_gain->setValue(0, true);
    // A block created by the load is hooked up to report dirtiness through both chains to the
    // owner.
    EXPECT_TRUE(loaded.notifyParamUIListeners());
    EXPECT_EQ(owner.calls, 1);

    // Saving the loaded chain gives the same bytes minus the skipped block.
    const auto again = SaveToBytes(loaded);
    // The skipped block had no preset, so one 4-byte type and one BlockBytes(3, "") chunk are
    // missing.
    EXPECT_EQ(again.size(), expected - (4 + BlockBytes(3, "")));
}

TEST(DSPChain, EmptyChainChunkAndSkippedMiddleEntry)
{
    DSPChain empty;
    const auto bytes = SaveToBytes(empty);
    // An empty chain saves only its 14-byte header and a zero count.
    ASSERT_EQ(bytes.size(), 18u);
    EXPECT_EQ(ReadAt<std::int32_t>(bytes, 14), 0);

    Registrations registrations;
    DSPChain loaded;
    loaded.AddDSPBlock(new TestBlock(kTypeA));
    // Loading replaces the chain's contents, so the block added before is dropped.
    ASSERT_EQ(LoadFromBytes(loaded, bytes), td::Ok);
    EXPECT_EQ(loaded.GetNumBlocks(), 0);

    // Types A, 9, B: the middle entry is skipped, the others load.
    DSPChain three;
    three.AddDSPBlock(new TestBlock(kTypeA));
    three.AddDSPBlock(new TestBlock(kTypeGone));
    three.AddDSPBlock(new TestBlock(kTypeB));
    auto threeBytes = SaveToBytes(three);
    // Offset of the second entry's type: header and count (18), the first type (4), then the first
    // block's chunk.
    const size_t secondType = 18 + 4 + BlockBytes(3, "");
    ASSERT_EQ(ReadAt<std::int32_t>(threeBytes, secondType), 22);
    // Type 9 is not creatable (see the factory cases), so this entry's chunk is skipped and the
    // third still loads.
    WriteAt<std::int32_t>(threeBytes, secondType, 9);
    ASSERT_EQ(LoadFromBytes(loaded, threeBytes), td::Ok);
    ASSERT_EQ(loaded.GetNumBlocks(), 2);
    EXPECT_EQ(loaded.GetBlock(0)->GetBlockType(), kTypeA);
    EXPECT_EQ(loaded.GetBlock(1)->GetBlockType(), kTypeB);
}

// --- bounded loading ---------------------------------------------------------

std::vector<std::uint8_t> SavedTwoBlockChain()
{
    // One plain block, then a nested chain holding one block: two top-level entries.
    DSPChain chain;
    chain.AddDSPBlock(new TestBlock(kTypeA));
    auto nested = std::make_unique<DSPChain>();
    nested->AddDSPBlock(new TestBlock(kTypeB));
    chain.AddDSPBlock(std::move(nested));
    return SaveToBytes(chain);
}

TEST(DSPChainBounds, TruncatedChunksFailCleanly)
{
    Registrations registrations;
    const auto bytes = SavedTwoBlockChain();
    // Every proper prefix, with the size field still claiming the full length, must fail; at most
    // the first block can have been read before the cut.
    for (size_t length = 0; length < bytes.size(); ++length)
    {
        SCOPED_TRACE(length);
        DSPChain chain;
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + length);
        EXPECT_NE(LoadFromBytes(chain, cut), td::Ok);
        EXPECT_LE(chain.GetNumBlocks(), 1);
    }
    // The same truncation with the chunk's size field adjusted to match.
    for (size_t length = 18; length < bytes.size(); ++length)
    {
        SCOPED_TRACE(length);
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + length);
        // The size field now matches the cut length, so only a shorter inner chunk or count can
        // expose the truncation; lengths start at 18 so the header and count are present.
        WriteAt<std::uint64_t>(cut, 0, length);
        DSPChain chain;
        EXPECT_NE(LoadFromBytes(chain, cut), td::Ok);
    }
}

TEST(DSPChainBounds, CountsBeyondTheBytesLeftAreRefused)
{
    Registrations registrations;
    const auto bytes = SavedTwoBlockChain();
    const size_t firstBlock = 18 + 4;
    // Skips the block header (14) and generation 0's header (14) to reach the first block's
    // parameter count at 50.
    const size_t firstParamCount = firstBlock + 28;
    ASSERT_EQ(ReadAt<std::int32_t>(bytes, firstParamCount), 3);

    // A chain count the chunk cannot hold fails the chain. A parameter count
    // the block cannot hold costs only that block's values: the block loads
    // with its defaults, and so does the rest of the chain.
    const struct
    {
        const char* what;
        size_t at;
        std::int32_t value;
        bool chainLoads;
    } cases[] = {
        {"chain count huge", 14, 0x7FFFFFFF, false},
        {"chain count one too many", 14, 3, false},
        {"chain count negative", 14, -1, false},
        {"parameter count huge", firstParamCount, 1000000, true},
        {"parameter count negative", firstParamCount, -5, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto patched = bytes;
        WriteAt<std::int32_t>(patched, c.at, c.value);
        DSPChain chain;
        if (!c.chainLoads)
        {
            EXPECT_NE(LoadFromBytes(chain, patched), td::Ok);
            EXPECT_LE(chain.GetNumBlocks(), 2);
            continue;
        }
        // Captures stdout because a refused parameter count is reported by printing, not by the
        // result.
        testing::internal::CaptureStdout();
        EXPECT_EQ(LoadFromBytes(chain, patched), td::Ok);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("DSPBlock.cpp("), std::string::npos) << printed;
        // The bad count cost only that block's saved values; both entries, including the nested
        // chain, still load.
        ASSERT_EQ(chain.GetNumBlocks(), 2);
        EXPECT_EQ(chain.GetBlock(0)->GetBlockType(), kTypeA);
        auto* nested = dynamic_cast<DSPChain*>(chain.GetBlock(1));
        ASSERT_NE(nested, nullptr);
        EXPECT_EQ(nested->GetNumBlocks(), 1);
    }

    // A type entry that points into garbage instead of a chunk.
    auto garbage = bytes;
    // An unknown type would normally be skipped by its chunk size, but a size of 3 is below the
    // 14-byte header, so the load fails instead.
    WriteAt<std::int32_t>(garbage, 18, 9);                // unknown type
    WriteAt<std::uint64_t>(garbage, firstBlock, 3);       // chunk size below its header
    DSPChain chain;
    EXPECT_NE(LoadFromBytes(chain, garbage), td::Ok);
}

TEST(DSPChainBounds, ADamagedParameterChunkCostsOnlyTheValuesFromItOn)
{
    Registrations registrations;
    DSPChain saved;
    auto* first = new TestBlock(kTypeA);
    first->m_gain->setValue(2.0, false);
    first->m_mode->setValue(7, false);
    first->m_active->setValue(0, false);
    first->setPreset("Warm");
    first->SetInputPin(-1);
    saved.AddDSPBlock(first);
    auto* second = new TestBlock(kTypeB);
    second->m_gain->setValue(3.0, false);
    second->SetInputPin(1);
    saved.AddDSPBlock(second);
    const auto bytes = SaveToBytes(saved);

    // Chain header 14, count 4, type 4; block header 14, generation header
    // 14, count 4; then the entries: id 4, index 4, 22-byte chunk.
    const size_t firstEntryChunk = 18 + 4 + 14 + 14 + 4 + 8;
    const struct
    {
        const char* what;
        size_t entry;
        std::uint8_t idByte;   // written over the first byte of its identifier
        int loadedEntries;     // entries of the first block that keep their saved values
    } cases[] = {
        {"first parameter has another identifier", 0, 'x', 0},
        {"second parameter has another identifier", 1, 'x', 1},
        {"last parameter has another identifier", 2, 'x', 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto damaged = bytes;
        // Entries are 30 bytes apart; the 8-byte size field comes first, so this overwrites the
        // first byte of the chunk's identifier.
        damaged[firstEntryChunk + c.entry * 30 + 8] = c.idByte;
        DSPChain loaded;
        testing::internal::CaptureStdout();
        ASSERT_EQ(LoadFromBytes(loaded, damaged), td::Ok);
        const std::string printed = testing::internal::GetCapturedStdout();
        // The damage is reported on stdout while the load as a whole still succeeds.
        EXPECT_NE(printed.find(") PersistDDX error 1"), std::string::npos) << printed;

        ASSERT_EQ(loaded.GetNumBlocks(), 2);
        auto* a = AsTest(loaded.GetBlock(0));
        auto* b = AsTest(loaded.GetBlock(1));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Entries before the damaged one keep their saved values; from it on the defaults stay
        // (gain 1, mode 3, active 1).
        EXPECT_EQ(a->m_gain->getValue(), c.loadedEntries > 0 ? 2.0 : 1.0);
        EXPECT_EQ(a->m_mode->getValue(), c.loadedEntries > 1 ? 7.0 : 3.0);
        EXPECT_EQ(a->m_active->getValue(), c.loadedEntries > 2 ? 0.0 : 1.0);
        // The entries stopped early, so the preset name is not read; the
        // generation after it still is.
        std::string preset = "unchanged";
        a->getCurrentPreset(preset);
        EXPECT_EQ(preset, "");
        // Generation 1 is still read, so the saved pin -1 comes back.
        EXPECT_EQ(a->GetInputPin(), -1);
        // The block after it loads whole.
        EXPECT_EQ(b->GetBlockType(), kTypeB);
        // The damage stays inside the first block's chunk; the second loads its gain 3 and pin 1.
        EXPECT_EQ(b->m_gain->getValue(), 3.0);
        EXPECT_EQ(b->GetInputPin(), 1);
    }
}

// Depth 1 gives a single chain holding the block; each further step wraps the previous chain in a
// new one.
std::unique_ptr<DSPChain> NestedChains(int depth)
{
    // `depth` chains, each holding the next; the innermost holds one block.
    auto chain = std::make_unique<DSPChain>();
    chain->AddDSPBlock(new TestBlock(kTypeA));
    for (int i = 1; i < depth; ++i)
    {
        auto outer = std::make_unique<DSPChain>();
        outer->AddDSPBlock(std::move(chain));
        chain = std::move(outer);
    }
    return chain;
}

TEST(DSPChainBounds, NestingDeeperThanTheCapFailsCleanly)
{
    Registrations registrations;
    {
        // Exactly the cap loads; the walk below counts one chain per level until it reaches the
        // innermost TestBlock.
        const auto bytes = SaveToBytes(*NestedChains(DSPChain::kMaxNestingDepth));
        DSPChain loaded;
        ASSERT_EQ(LoadFromBytes(loaded, bytes), td::Ok);
        DSPBlock* block = &loaded;
        int depth = 0;
        while (auto* chain = dynamic_cast<DSPChain*>(block))
        {
            ASSERT_EQ(chain->GetNumBlocks(), 1);
            block = chain->GetBlock(0);
            ++depth;
        }
        EXPECT_EQ(depth, DSPChain::kMaxNestingDepth);
        EXPECT_EQ(block->GetBlockType(), kTypeA);
    }
    {
        // One level over the cap fails, and the target chain ends empty, losing the block it held
        // before.
        const auto bytes = SaveToBytes(*NestedChains(DSPChain::kMaxNestingDepth + 1));
        DSPChain loaded;
        loaded.AddDSPBlock(new TestBlock(kTypeA));
        EXPECT_NE(LoadFromBytes(loaded, bytes), td::Ok);
        EXPECT_EQ(loaded.GetNumBlocks(), 0);
        // The thread's nesting count is back to zero: a shallow chain loads.
        const auto shallow = SaveToBytes(*NestedChains(2));
        EXPECT_EQ(LoadFromBytes(loaded, shallow), td::Ok);
        EXPECT_EQ(loaded.GetNumBlocks(), 1);
    }
}
} // namespace
