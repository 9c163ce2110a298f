#pragma once

// An ordered list of effect blocks that owns them and is itself a block
// (type 6). A processor runs, at each of its input pins and after its mix,
// the blocks of its chain attached to that pin. The chain is saved as the
// chunk 'dchn' and rebuilt on load through the block factory.

#include "DSP/DSPBlock.h"
#include "DSP/DSPBlockFactory.h"

#include <memory>
#include <vector>

namespace td
{
class DSPChain : public DSPBlock, public IDSPBlock::Listener
{
public:
    static constexpr std::uint32_t kPersistID = kChunkIdDSPChain; // 'dchn'
    static constexpr std::uint16_t kSchemaNumber = 0;

    // Deepest nesting of chains inside chains that a load accepts.
    static constexpr int kMaxNestingDepth = 16;

    DSPChain();
    // Deletes the blocks from the last to the first.
    ~DSPChain() override;

    // The same call on every block in chain order; the blocks' results are
    // ignored; 0.
    Result Initialize() override;
    Result Finalize() override;
    Result Reset() override;
    Result SetAudioFormat(AudioFormat* format) override;
    Result GetAudioFormat(AudioFormat* format) override;
    Result SetTempoSignature(TempoSignature const* signature) override;
    Result GetTempoSignature(TempoSignature* signature) override;
    Result RestoreDefaultSettings() override;

    // Every block's parameters, block by block in chain order.
    Result GetParameters(std::vector<IProcessorParameter*>& parameters) override;
    // A chain has no parameters of its own: NotImplemented.
    Result AddParameter(ProcessorParameterBase* parameter) override;
    bool notifyParamUIListeners() override;

    // Process on every block in chain order, whatever its input pin (what a
    // chain nested in a chain does); 0.
    Result Render(Time const& time, int& flags, juce::AudioBuffer<float>& buffer) override;

    // Process on every block whose input pin is `pin`, in chain order; the
    // result of the last block run, 0 when none ran.
    virtual Result ProcessPin(Time const& time, int& flags, juce::AudioBuffer<float>& buffer, int pin);

    // From a block: tells the chain's own listeners, newest first.
    void DSPBlockDirtied() override;

    // Appends the block, takes ownership and listens to it; 0. A null block
    // or the chain itself gives InvalidArgument (and a passed raw block is
    // then not taken).
    Result AddDSPBlock(DSPBlock* block);
    Result AddDSPBlock(std::unique_ptr<DSPBlock> block);

    // The first block of that type in chain order, and 0; NotFound when none.
    Result GetDSPBlockOfType(ParamSource type, DSPBlock** out);

    // A new block of that type in `out` (owned by the caller), and 0; an
    // unknown type gives NotFound and leaves `out` alone.
    static Result DSPBlockFactoryCreate(ParamSource type, DSPBlock** out);

    int GetNumBlocks() const noexcept { return static_cast<int>(m_blocks.size()); }
    // The block at that position, or null.
    DSPBlock* GetBlock(int index) const noexcept;

    // Deletes every block, the last first.
    void DeleteAllBlocks();

    Result Persist(std::uint16_t schema, KPSPersistDDX& ddx) override;
    std::uint32_t GetPersistID() override { return kPersistID; }
    std::uint16_t GetSchemaNumber() override { return kSchemaNumber; }

private:
    Result SaveBlocks(KPSPersistDDX& ddx);
    Result LoadBlocks(KPSPersistDDX& ddx);

    // Reads every block's input pin into m_pins (no allocation: m_pins
    // grows with m_blocks).
    void ReadPins(std::uint32_t changes) noexcept;

    std::vector<std::unique_ptr<DSPBlock>> m_blocks;
    // Each block's input pin, in block order, as last read: a render of one
    // pin then touches only the blocks on that pin. Read again whenever any
    // block's pin has changed since (PinChanges).
    std::vector<int> m_pins;
    std::uint32_t m_pinsRead = 0;
};
} // namespace td
