#pragma once

// The processor graph of one idea: owns the nodes under 64-bit ids, creates
// the idea's nodes, connects and disconnects their pins under the engine's
// stream lock, and passes the audio format, initialisation and finalisation
// to all of them (in ascending id order). The graph deletes every node
// registered in it when it is destroyed, each exactly once.
//
// Threads: every operation runs on the message thread, or on a loading (or
// preview) thread for a graph that is not given to a streaming engine. The
// id counter and the map are never used by the audio thread.

#include "Engine/IProcessorGraph.h"
#include "Engine/IdeaSink.h"
#include "Engine/Processor.h"

#include <atomic>
#include <map>
#include <memory>

namespace td
{
class ProcessorGraph : public IProcessorGraph
{
public:
    // Finalises the nodes when still initialised, then deletes every node in
    // ascending id order.
    ~ProcessorGraph() override;

    ProcessorGraph(const ProcessorGraph&) = delete;
    ProcessorGraph& operator=(const ProcessorGraph&) = delete;

    // The engine given to nodes created afterwards, whose stream lock guards
    // connection changes. Set it before connecting nodes of a graph that an
    // engine renders; without one, connections change without a lock.
    void SetEngineController(IEngine* engine) override { m_engine = engine; }
    IEngine* GetEngineController() override { return m_engine; }

    long long GetNextId() override { return m_nextId++; }

    // The node kinds of an idea, each made with the graph's engine, given
    // the graph's format and registered under `id` (InvalidArgument without
    // `out`; the result of the registration otherwise, `out` set on success).
    Result CreateTrackSource(long long id, TrackSource** out) override;
    Result CreateIdeaSink(long long id, IdeaSink** out) override;
    Result CreateAudioRecorder(long long id, AudioRecorderSource** out) override;
    Result CreateMetronomeSource(long long id, MetronomeProcessorSource** out) override;

    // NotFound when either id names no node, Failed when either pin number
    // is outside its node's pins (nothing is attached then). Connecting a
    // pair that is already connected changes nothing; 0.
    Result AddConnection(long long source, long long destination, int sourcePin, int destinationPin) override;
    // NotFound when either id names no node; disconnects output pin 0 of the
    // source from input pin 0 of the destination when they are connected;
    // 0.
    Result RemoveConnection(long long source, long long destination) override;

    Result GetProcessor(long long id, IProcessor** out) override;

    // Registers `node` under `id`; the graph owns it from then on. A node
    // that was registered there before is disconnected from every other node
    // (finalised first when the graph is initialised) and deleted. A null
    // node gives InvalidArgument, a node registered under another id InUse
    // (it would be deleted twice); neither changes anything.
    Result AddProcessor(long long id, Processor* node) override;
    // Unregisters the node without deleting it (0 also when there was none);
    // it passes back to the caller.
    Result RemoveProcessor(long long id) override;

    // To every node in ascending id order, and kept for nodes created later.
    Result SetAudioFormat(AudioFormat* format) override;
    // WrongState when already initialised (or not, for Finalize).
    Result Initialize() override;
    Result Finalize() override;

    // Gives a newly made node the graph's format and registers it under
    // `id` (for the node kinds the graph creates).
    Result RegisterNewNode(long long id, std::unique_ptr<Processor> node);

    bool IsInitialized() const noexcept { return m_initialized.load(); }
    std::size_t GetNumProcessors() const noexcept { return m_nodes.size(); }
    const AudioFormat& GetAudioFormatOfGraph() const noexcept { return m_format; }

private:
    friend class IProcessorGraph;
    ProcessorGraph();

    Processor* find(long long id) const noexcept;
    // Removes every link between `node` and the other registered nodes.
    void disconnectFromGraph(Processor* node);

    // Owned; destroyed explicitly in ascending id order.
    std::map<long long, std::unique_ptr<Processor>> m_nodes;
    long long m_nextId = 0;
    AudioFormat m_format;
    std::atomic<bool> m_initialized{false};
    IEngine* m_engine = nullptr;
};
} // namespace td
