#pragma once

// Stand-ins shared by the engine benchmarks: the controller the engine asks
// for, and a graph with no nodes.

#include "Engine/IEngineOwner.h"
#include "Engine/IEngine.h"
#include "Engine/IProcessorGraph.h"

namespace td::bench
{
class BenchController : public td::IEngineOwner
{
public:
    explicit BenchController(td::IEngine* engine) : m_engine(engine) {}
    td::IEngine* GetEngineController() override { return m_engine; }

private:
    td::IEngine* m_engine;
};

class EmptyGraph : public td::IProcessorGraph
{
public:
    void SetEngineController(td::IEngine* engine) override { m_engine = engine; }
    td::IEngine* GetEngineController() override { return m_engine; }
    td::Result SetAudioFormat(td::AudioFormat*) override { return td::Ok; }
    td::Result Initialize() override { return td::Ok; }
    td::Result Finalize() override { return td::Ok; }

private:
    td::IEngine* m_engine = nullptr;
};
} // namespace td::bench
