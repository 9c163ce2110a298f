#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <utility>

namespace td
{
// A named thread that runs one callable once and keeps its int result.
// Deleting the object stops the thread the juce::Thread way: it signals the
// thread and waits for it to end.
template <typename Callable>
class TDJuceThread : public juce::Thread
{
public:
    TDJuceThread(const juce::String& name, Callable callable)
        : juce::Thread(name), m_callable(std::move(callable))
    {
    }

    ~TDJuceThread() override { stopThread(-1); }

    void run() override { m_result.store(m_callable()); }

    int GetResult() const noexcept { return m_result.load(); }

private:
    Callable m_callable;
    std::atomic<int> m_result{0};
};

// Convenience for the common case of a std::function body.
using TDJuceFunctionThread = TDJuceThread<std::function<int()>>;
} // namespace td
