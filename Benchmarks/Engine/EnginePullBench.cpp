// Cost of one engine pull (time manager tick, transport, listener calls)
// with an empty processor graph, per host block size.

#include "Engine/IEngineOwner.h"
#include "Engine/Engine.h"
#include "Engine/IProcessorGraph.h"

#include "BenchRig.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using td::bench::BenchController;
using td::bench::EmptyGraph;

void EnginePull(benchmark::State& state)
{
    const int block = int(state.range(0));
    td::Engine engine;
    BenchController controller(&engine);
    EmptyGraph graph;
    td::AudioFormat format;
    format.m_blockSize = block;
    engine.SetAudioFormat(format);
    engine.SetController(&controller);
    engine.Initialize(&graph);
    engine.StartStreaming();
    // Playing through a loop of two measures, so the loop wrap is part of
    // the measured cost.
    auto* transport = engine.GetTransport();
    transport->SetLoopEndTime(td::Time(td::MeasureBeatTick(3, 1, 0)));
    transport->SetIsLooping(true);
    transport->Start(false);

    juce::AudioBuffer<float> in(0, block), out(2, block);
    out.clear();

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        engine.PullAudioBuffer(in, out);
        benchmark::ClobberMemory();
    }
    const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    const double perBlock = ns / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ns_per_block"] = perBlock;
    state.counters["ns_per_sample"] = perBlock / double(block);
    state.SetItemsProcessed(state.iterations() * block);

    engine.StopStreaming();
    engine.Finalize();
}
} // namespace

BENCHMARK(EnginePull)->ArgName("block")->Arg(1)->Arg(64)->Arg(441)->Arg(4096);
