#pragma once

// Holds the first request a test picks on its way until released: the
// request's thread waits in Hold, the test waits until it is held, lets
// other work happen meanwhile, then releases it.

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace td::test
{
class RequestLatch
{
public:
    // On the request's thread: the first call waits until Release; later
    // calls return at once.
    void Hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_held)
            return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

// Holds the first post of the armed idea's summary by a device over the
// plain request frame (its post hook calls OnPost), before it is sent or
// once the service has answered it, until released.
class PostLatch : public RequestLatch
{
public:
    void Arm(const juce::Uuid& idea, bool answered = true)
    {
        std::lock_guard<std::mutex> lock(m_ideaMutex);
        m_idea = idea.toString();
        m_answered = answered;
    }
    void OnPost(const juce::String& idea, bool answered)
    {
        {
            std::lock_guard<std::mutex> lock(m_ideaMutex);
            if (m_idea.isEmpty() || idea != m_idea || answered != m_answered)
                return;
        }
        Hold();
    }

private:
    std::mutex m_ideaMutex;
    juce::String m_idea;
    bool m_answered = true;
};
} // namespace td::test
