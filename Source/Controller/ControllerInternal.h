#pragma once

// Helpers shared by the controller's source files.

#include "Controller/TDController.h"
#include "Engine/IEngine.h"

#include <chrono>
#include <mutex>

namespace td
{
// Holds the engine's stream lock (when there is an engine) and reports how
// long it was held, so that the longest hold can be watched.
class TDController::StreamLockHold
{
public:
    // `graphSwap`: the hold that replaces the open document (the engine has
    // taken its graph back from the audio thread before), counted apart
    // from the others.
    explicit StreamLockHold(TDController& controller, bool graphSwap = false)
        : m_controller(controller), m_engine(controller.GetEngineController()), m_graphSwap(graphSwap)
    {
        if (m_engine != nullptr)
        {
            m_engine->GetStreamMutex().lock();
            m_start = std::chrono::steady_clock::now();
        }
    }

    ~StreamLockHold() { release(); }

    void release()
    {
        if (m_engine == nullptr)
            return;
        const auto held = std::chrono::steady_clock::now() - m_start;
        m_engine->GetStreamMutex().unlock();
        m_engine = nullptr;
        m_controller.noteStreamHold(std::chrono::duration_cast<std::chrono::nanoseconds>(held).count(), m_graphSwap);
    }

    StreamLockHold(const StreamLockHold&) = delete;
    StreamLockHold& operator=(const StreamLockHold&) = delete;

private:
    TDController& m_controller;
    IEngine* m_engine;
    bool m_graphSwap;
    std::chrono::steady_clock::time_point m_start;
};

// Holds the idea gate for a scope; check Entered() before going on.
class TDController::IdeaGateHold
{
public:
    IdeaGateHold(TDController& controller, bool operation)
        : m_controller(controller), m_operation(operation), m_entered(controller.enterIdeaGate(operation))
    {
    }
    // Without waiting: while another thread holds the gate nothing is
    // entered, Busy() is true and `whenFree` runs once the gate is free.
    IdeaGateHold(TDController& controller, std::function<void()> whenFree)
        : m_controller(controller), m_operation(false)
    {
        const auto tried = controller.tryEnterIdeaGate(std::move(whenFree));
        m_entered = tried == GateTry::Entered;
        m_busy = tried == GateTry::Busy;
    }
    ~IdeaGateHold()
    {
        if (m_entered)
            m_controller.leaveIdeaGate(m_operation);
    }
    bool Entered() const noexcept { return m_entered; }
    bool Busy() const noexcept { return m_busy; }

    IdeaGateHold(const IdeaGateHold&) = delete;
    IdeaGateHold& operator=(const IdeaGateHold&) = delete;

private:
    TDController& m_controller;
    bool m_operation;
    bool m_entered;
    bool m_busy = false;
};

inline bool IsMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace td
