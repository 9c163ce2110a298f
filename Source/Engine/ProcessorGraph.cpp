#include "Engine/ProcessorGraph.h"

#include "Engine/AudioRecorderSource.h"
#include "Engine/IEngine.h"
#include "Engine/MetronomeProcessorSource.h"
#include "Engine/TrackProcessorSource.h"

#include <mutex>

namespace td
{
namespace
{
// Holds the engine's stream lock while pins change, so that no buffer is
// rendered through a half-changed pin list. Without an engine nothing
// renders the graph and no lock is needed.
class StreamLockHolder
{
public:
    explicit StreamLockHolder(IEngine* engine)
    {
        if (engine != nullptr)
            m_lock = std::unique_lock<std::recursive_mutex>(engine->GetStreamMutex());
    }

private:
    std::unique_lock<std::recursive_mutex> m_lock;
};
} // namespace

//==============================================================================
Result IProcessorGraph::CreateProcessorGraph(IProcessorGraph** out)
{
    if (out == nullptr)
        return InvalidArgument;
    *out = new ProcessorGraph();
    return Ok;
}

Result IProcessorGraph::DestroyProcessorGraph(IProcessorGraph* graph)
{
    auto* ours = dynamic_cast<ProcessorGraph*>(graph);
    if (ours == nullptr)
        return InvalidArgument;
    ours->Finalize();
    delete ours;
    return Ok;
}

//==============================================================================
ProcessorGraph::ProcessorGraph()
{
    m_format.m_inputChannels.clear();
    m_format.m_outputChannels.clear();
}

ProcessorGraph::~ProcessorGraph()
{
    if (m_initialized.exchange(false))
        for (auto& [id, node] : m_nodes)
            node->Finalize();
    // Ascending id order (clearing the map would not keep an order).
    for (auto& [id, node] : m_nodes)
        node.reset();
    m_nodes.clear();
}

Processor* ProcessorGraph::find(long long id) const noexcept
{
    const auto it = m_nodes.find(id);
    return it != m_nodes.end() ? it->second.get() : nullptr;
}

Result ProcessorGraph::RegisterNewNode(long long id, std::unique_ptr<Processor> node)
{
    if (node == nullptr)
        return InvalidArgument;
    node->SetAudioFormat(&m_format);
    const Result r = AddProcessor(id, node.get());
    if (r == Ok)
        (void) node.release(); // owned by the graph now
    return r;
}

namespace
{
// Registers a newly made node with the graph and hands it out on success.
template <typename Node>
Result RegisterCreated(ProcessorGraph& graph, long long id, std::unique_ptr<Node> node, Node** out)
{
    Node* raw = node.get();
    const Result r = graph.RegisterNewNode(id, std::move(node));
    if (r != Ok)
        return r;
    *out = raw;
    return Ok;
}
} // namespace

Result ProcessorGraph::CreateTrackSource(long long id, TrackSource** out)
{
    if (out == nullptr)
        return InvalidArgument;
    return RegisterCreated(*this, id, std::make_unique<TrackSource>(m_engine, id), out);
}

Result ProcessorGraph::CreateIdeaSink(long long id, IdeaSink** out)
{
    if (out == nullptr)
        return InvalidArgument;
    return RegisterCreated(*this, id, std::make_unique<IdeaSink>(m_engine, id), out);
}

Result ProcessorGraph::CreateAudioRecorder(long long id, AudioRecorderSource** out)
{
    if (out == nullptr)
        return InvalidArgument;
    return RegisterCreated(*this, id, std::make_unique<AudioRecorderSource>(m_engine), out);
}

Result ProcessorGraph::CreateMetronomeSource(long long id, MetronomeProcessorSource** out)
{
    if (out == nullptr)
        return InvalidArgument;
    return RegisterCreated(*this, id, std::make_unique<MetronomeProcessorSource>(m_engine), out);
}

Result ProcessorGraph::AddConnection(long long source, long long destination, int sourcePin, int destinationPin)
{
    Processor* from = find(source);
    Processor* to = find(destination);
    if (from == nullptr || to == nullptr)
        return NotFound;

    ProcessorOutputPin* output = from->GetOutputPin(sourcePin);
    ProcessorInputPin* input = to->GetInputPin(destinationPin);
    // Attaching only one end would leave the pins disagreeing.
    if (output == nullptr || input == nullptr)
        return Failed;
    // A second connection of the same pair would count twice on the output
    // and render the source twice per pass. (Pins change only on this
    // thread: what they hold is read without the lock, which is taken only
    // for a change.)
    if (input->HasUpstream(output))
        return Ok;

    const StreamLockHolder lock(m_engine);
    from->Attach(to, destinationPin, false, sourcePin);
    to->Attach(from, sourcePin, true, destinationPin);
    return Ok;
}

Result ProcessorGraph::RemoveConnection(long long source, long long destination)
{
    Processor* from = find(source);
    Processor* to = find(destination);
    if (from == nullptr || to == nullptr)
        return NotFound;

    ProcessorOutputPin* output = from->GetOutputPin(0);
    ProcessorInputPin* input = to->GetInputPin(0);
    // Only a connection that exists is taken apart, so that the source's
    // count of attachments stays true.
    if (output == nullptr || input == nullptr || !input->HasUpstream(output))
        return Ok;

    const StreamLockHolder lock(m_engine);
    from->Detach(to, 0, false, 0);
    to->Detach(from, 0, true, 0);
    return Ok;
}

Result ProcessorGraph::GetProcessor(long long id, IProcessor** out)
{
    Processor* node = find(id);
    if (out != nullptr)
        *out = node;
    return node != nullptr ? Ok : Failed;
}

void ProcessorGraph::disconnectFromGraph(Processor* node)
{
    // Links from the node's output pins into the other nodes' input pins.
    for (auto& [id, other] : m_nodes)
    {
        if (other.get() == node)
            continue;
        for (int i = 0; i < other->GetNumPins(true); ++i)
        {
            ProcessorInputPin* input = other->GetInputPin(i);
            for (int o = 0; o < node->GetNumPins(false); ++o)
                if (input->HasUpstream(node->GetOutputPin(o)))
                    input->Detach(node, o);
        }
    }
    // Links from the other nodes' output pins into the node's input pins.
    for (int i = 0; i < node->GetNumPins(true); ++i)
    {
        ProcessorInputPin* input = node->GetInputPin(i);
        for (auto& [id, other] : m_nodes)
        {
            if (other.get() == node)
                continue;
            for (int o = 0; o < other->GetNumPins(false); ++o)
            {
                ProcessorOutputPin* output = other->GetOutputPin(o);
                if (input->HasUpstream(output))
                {
                    input->Detach(other.get(), o);
                    output->Detach(node, i);
                }
            }
        }
    }
}

Result ProcessorGraph::AddProcessor(long long id, Processor* node)
{
    if (node == nullptr)
        return InvalidArgument;
    Processor* previous = find(id);
    if (previous == node)
        return Ok;
    for (const auto& [otherId, other] : m_nodes)
        if (other.get() == node)
            return InUse;

    if (previous == nullptr)
    {
        m_nodes[id].reset(node);
        return Ok;
    }

    std::unique_ptr<Processor> replaced;
    {
        const StreamLockHolder lock(m_engine);
        if (m_initialized.load())
            previous->Finalize();
        disconnectFromGraph(previous);
        replaced = std::move(m_nodes[id]);
        m_nodes[id].reset(node);
    }
    // Deleted once nothing can reach it any more.
    replaced.reset();
    return Ok;
}

Result ProcessorGraph::RemoveProcessor(long long id)
{
    const auto it = m_nodes.find(id);
    if (it == m_nodes.end())
        return Ok;
    (void) it->second.release(); // the caller owns it again
    m_nodes.erase(it);
    return Ok;
}

Result ProcessorGraph::SetAudioFormat(AudioFormat* format)
{
    if (format == nullptr)
        return InvalidArgument;
    for (auto& [id, node] : m_nodes)
        node->SetAudioFormat(format);
    m_format = *format;
    return Ok;
}

Result ProcessorGraph::Initialize()
{
    bool expected = false;
    if (!m_initialized.compare_exchange_strong(expected, true))
        return WrongState;
    for (auto& [id, node] : m_nodes)
        node->Initialize();
    return Ok;
}

Result ProcessorGraph::Finalize()
{
    bool expected = true;
    if (!m_initialized.compare_exchange_strong(expected, false))
        return WrongState;
    for (auto& [id, node] : m_nodes)
        node->Finalize();
    return Ok;
}
} // namespace td
