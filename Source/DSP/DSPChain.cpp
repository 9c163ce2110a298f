#include "DSP/DSPChain.h"

#include <algorithm>

namespace td
{
namespace
{
// Chains being loaded on this thread, one inside the other.
thread_local int t_chainLoadDepth = 0;

class ChainLoadDepth
{
public:
    ChainLoadDepth() noexcept { ++t_chainLoadDepth; }
    ~ChainLoadDepth() { --t_chainLoadDepth; }
    ChainLoadDepth(const ChainLoadDepth&) = delete;
    ChainLoadDepth& operator=(const ChainLoadDepth&) = delete;
    bool IsTooDeep() const noexcept { return t_chainLoadDepth > DSPChain::kMaxNestingDepth; }
};

// Smallest saved entry: the type and a chunk header.
constexpr std::uint64_t kMinBlockEntryBytes = 4 + kChunkHeaderBytes;

// A stored block of a type this build does not know: its chunk goes into a
// throwaway block (whose parameters go to throwaway ones) and the stream is
// left after it.
Result SkipUnknownBlock(KPSPersistDDX& ddx)
{
    auto placeholder = DSPBlockFactory::CreatePlaceholder();
    return LoadIntoThrowaway(ddx, *placeholder);
}
} // namespace

DSPChain::DSPChain() : DSPBlock(ParamSource::Chain) {}

DSPChain::~DSPChain() { DeleteAllBlocks(); }

void DSPChain::DeleteAllBlocks()
{
    while (!m_blocks.empty())
    {
        m_blocks.pop_back();
        m_pins.pop_back();
    }
}

DSPBlock* DSPChain::GetBlock(int index) const noexcept
{
    if (index < 0 || index >= GetNumBlocks())
        return nullptr;
    return m_blocks[static_cast<size_t>(index)].get();
}

Result DSPChain::Initialize()
{
    for (auto& block : m_blocks)
        block->Initialize();
    return Ok;
}

Result DSPChain::Finalize()
{
    for (auto& block : m_blocks)
        block->Finalize();
    return Ok;
}

Result DSPChain::Reset()
{
    for (auto& block : m_blocks)
        block->Reset();
    return Ok;
}

Result DSPChain::SetAudioFormat(AudioFormat* format)
{
    for (auto& block : m_blocks)
        block->SetAudioFormat(format);
    return Ok;
}

Result DSPChain::GetAudioFormat(AudioFormat* format)
{
    for (auto& block : m_blocks)
        block->GetAudioFormat(format);
    return Ok;
}

Result DSPChain::SetTempoSignature(TempoSignature const* signature)
{
    for (auto& block : m_blocks)
        block->SetTempoSignature(signature);
    return Ok;
}

Result DSPChain::GetTempoSignature(TempoSignature* signature)
{
    for (auto& block : m_blocks)
        block->GetTempoSignature(signature);
    return Ok;
}

Result DSPChain::RestoreDefaultSettings()
{
    for (auto& block : m_blocks)
        block->RestoreDefaultSettings();
    return Ok;
}

Result DSPChain::GetParameters(std::vector<IProcessorParameter*>& parameters)
{
    parameters.clear();
    std::vector<IProcessorParameter*> blockParameters;
    for (auto& block : m_blocks)
    {
        block->GetParameters(blockParameters);
        parameters.insert(parameters.end(), blockParameters.begin(), blockParameters.end());
    }
    return Ok;
}

Result DSPChain::AddParameter(ProcessorParameterBase*) { return NotImplemented; }

bool DSPChain::notifyParamUIListeners()
{
    bool delivered = false;
    for (auto& block : m_blocks)
        delivered = block->notifyParamUIListeners() || delivered;
    return delivered;
}

Result DSPChain::Render(Time const& time, int& flags, juce::AudioBuffer<float>& buffer)
{
    for (auto& block : m_blocks)
        block->Process(time, flags, buffer);
    return Ok;
}

Result DSPChain::ProcessPin(Time const& time, int& flags, juce::AudioBuffer<float>& buffer, int pin)
{
    const std::uint32_t changes = PinChanges();
    if (changes != m_pinsRead)
        ReadPins(changes);
    // The chain does not change while it renders (its owner's changes wait
    // for the stream lock).
    const int* pins = m_pins.data();
    const auto* blocks = m_blocks.data();
    const size_t count = m_blocks.size();
    Result result = Ok;
    for (size_t i = 0; i < count; ++i)
    {
        if (pins[i] == pin)
            result = blocks[i]->Process(time, flags, buffer);
    }
    return result;
}

void DSPChain::ReadPins(std::uint32_t changes) noexcept
{
    for (size_t i = 0; i < m_blocks.size(); ++i)
        m_pins[i] = m_blocks[i]->InputPin();
    m_pinsRead = changes;
}

void DSPChain::DSPBlockDirtied()
{
    for (int i = m_listeners.size(); --i >= 0;)
    {
        m_listeners.getUnchecked(i)->DSPBlockDirtied();
        i = std::min(i, m_listeners.size());
    }
}

Result DSPChain::AddDSPBlock(DSPBlock* block)
{
    if (block == nullptr || block == this)
        return InvalidArgument;
    return AddDSPBlock(std::unique_ptr<DSPBlock>(block));
}

Result DSPChain::AddDSPBlock(std::unique_ptr<DSPBlock> block)
{
    if (block == nullptr)
        return InvalidArgument;
    if (block.get() == this)
    {
        (void) block.release(); // not ours to delete
        return InvalidArgument;
    }
    block->AddListener(this);
    m_pins.push_back(block->InputPin());
    m_blocks.push_back(std::move(block));
    return Ok;
}

Result DSPChain::GetDSPBlockOfType(ParamSource type, DSPBlock** out)
{
    for (auto& block : m_blocks)
    {
        if (block->GetBlockType() == type)
        {
            if (out != nullptr)
                *out = block.get();
            return Ok;
        }
    }
    return NotFound;
}

Result DSPChain::DSPBlockFactoryCreate(ParamSource type, DSPBlock** out)
{
    if (out == nullptr)
        return InvalidArgument;
    auto block = DSPBlockFactory::Create(type);
    if (block == nullptr)
        return NotFound;
    *out = block.release();
    return Ok;
}

Result DSPChain::Persist(std::uint16_t schema, KPSPersistDDX& ddx)
{
    if (schema != 0)
        return NotImplemented;
    return ddx.IsStoring() ? SaveBlocks(ddx) : LoadBlocks(ddx);
}

Result DSPChain::SaveBlocks(KPSPersistDDX& ddx)
{
    std::int32_t count = static_cast<std::int32_t>(m_blocks.size());
    TD_PERSIST_XFER(ddx.Xfer(&count));
    for (auto& block : m_blocks)
    {
        std::int32_t type = static_cast<std::int32_t>(block->GetBlockType());
        TD_PERSIST_XFER(ddx.Xfer(&type));
        TD_PERSIST_XFER(ddx.Xfer(static_cast<KPSPersistStream*>(block.get())));
    }
    return Ok;
}

Result DSPChain::LoadBlocks(KPSPersistDDX& ddx)
{
    const ChainLoadDepth depth;
    if (depth.IsTooDeep())
    {
        KPSReportPersistError(__FILE__, __LINE__, Failed);
        return Failed;
    }

    // The loaded chain holds exactly the blocks of the chunk.
    DeleteAllBlocks();

    std::int32_t count = 0;
    TD_PERSIST_XFER(ddx.Xfer(&count));
    if (count < 0 || ddx.CheckCount(static_cast<std::uint64_t>(count), kMinBlockEntryBytes) != Ok)
    {
        KPSReportPersistError(__FILE__, __LINE__, Failed);
        return Failed;
    }

    for (std::int32_t i = 0; i < count; ++i)
    {
        // Earlier entries may have been longer than the least an entry
        // takes: check that this one still fits what is left of the chunk.
        TD_PERSIST_XFER(ddx.CheckCount(1, kMinBlockEntryBytes));
        std::int32_t type = 0;
        TD_PERSIST_XFER(ddx.Xfer(&type));

        auto block = DSPBlockFactory::Create(static_cast<ParamSource>(type));
        if (block == nullptr)
        {
            // A type this build does not know: read its chunk into a throwaway
            // block (whose parameters go to throwaway ones), ignore the result
            // and go on after the chunk.
            TD_PERSIST_XFER(SkipUnknownBlock(ddx));
            continue;
        }

        const Result r = ddx.Xfer(static_cast<KPSPersistStream*>(block.get()));
        if (r != Ok && KPSReportPersistError(__FILE__, __LINE__, r))
            return r;
        AddDSPBlock(std::move(block));
    }
    return Ok;
}
} // namespace td
