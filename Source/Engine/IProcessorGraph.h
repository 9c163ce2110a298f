#pragma once

#include "Core/Result.h"
#include "Engine/TimeValues.h"

namespace td
{
class IEngine;
class IProcessor;
class Processor;
class IdeaSink;
class TrackSource;
class AudioRecorderSource;
class MetronomeProcessorSource;

// The processor graph of one idea as the engine sees it: the engine hands it
// the stream format and initialises and finalises it. Rendering reaches the
// graph through its render driver, a time-manager listener.
class IProcessorGraph
{
public:
    virtual ~IProcessorGraph() = default;

    virtual void SetEngineController(IEngine* engine) = 0;
    virtual IEngine* GetEngineController() = 0;
    virtual Result SetAudioFormat(AudioFormat* format) = 0;
    virtual Result Initialize() = 0;
    virtual Result Finalize() = 0;

    // Nodes and connections, used by the idea model that builds the graph
    // (td::ProcessorGraph implements them; the defaults answer
    // NotImplemented for graphs that hold no nodes).
    //
    // A new id on each call: 0, 1, 2 ...
    virtual long long GetNextId() { return -1; }
    // Makes the idea's master node with the graph's engine and format and
    // registers it under `id`.
    // Makes a track's source node with the graph's engine and format and
    // registers it under `id`.
    virtual Result CreateTrackSource(long long id, TrackSource** out) { (void) id; (void) out; return NotImplemented; }
    virtual Result CreateIdeaSink(long long id, IdeaSink** out) { (void) id; (void) out; return NotImplemented; }
    // Makes the idea's audio recorder with the graph's engine and format and
    // registers it under `id`.
    virtual Result CreateAudioRecorder(long long id, AudioRecorderSource** out) { (void) id; (void) out; return NotImplemented; }
    // Makes the idea's metronome with the graph's engine and format and
    // registers it under `id`.
    virtual Result CreateMetronomeSource(long long id, MetronomeProcessorSource** out) { (void) id; (void) out; return NotImplemented; }
    // Connects output pin `sourcePin` of node `source` to input pin
    // `destinationPin` of node `destination`, under the engine's stream lock.
    virtual Result AddConnection(long long source, long long destination, int sourcePin, int destinationPin)
    {
        (void) source; (void) destination; (void) sourcePin; (void) destinationPin;
        return NotImplemented;
    }
    // Disconnects output pin 0 of `source` from input pin 0 of `destination`.
    virtual Result RemoveConnection(long long source, long long destination)
    {
        (void) source; (void) destination;
        return NotImplemented;
    }
    // The node registered under `id` (Failed and null when none).
    virtual Result GetProcessor(long long id, IProcessor** out)
    {
        (void) id;
        if (out != nullptr)
            *out = nullptr;
        return NotImplemented;
    }
    // Registers a node; the graph owns it from then on.
    virtual Result AddProcessor(long long id, Processor* node) { (void) id; (void) node; return NotImplemented; }
    // Unregisters a node without deleting it; it passes back to the caller.
    virtual Result RemoveProcessor(long long id) { (void) id; return NotImplemented; }

    // Makes a new, empty td::ProcessorGraph (InvalidArgument without `out`).
    static Result CreateProcessorGraph(IProcessorGraph** out);
    // Finalises and deletes a graph made by CreateProcessorGraph
    // (InvalidArgument for null or another kind of graph).
    static Result DestroyProcessorGraph(IProcessorGraph* graph);
};
} // namespace td
