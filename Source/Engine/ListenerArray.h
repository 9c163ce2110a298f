#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace td
{
// An ordered list of listeners (not owned) that is notified from the most
// recently added listener to the first. A listener may remove itself or any
// other listener while being notified: listeners not yet told are still told
// once and removed ones are skipped. A listener added during a notification
// is told from the next notification on. The caller provides the locking;
// notifying never allocates.
template <typename ListenerType>
class ListenerArray
{
public:
    ListenerArray() { m_listeners.reserve(8); }
    ListenerArray(const ListenerArray&) = delete;
    ListenerArray& operator=(const ListenerArray&) = delete;

    // False for a null listener and for one already present.
    bool Add(ListenerType* listener)
    {
        if (listener == nullptr || Contains(listener))
            return false;
        m_listeners.push_back(listener);
        return true;
    }

    // False when the listener is not present.
    bool Remove(ListenerType* listener) noexcept
    {
        const auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
        if (it == m_listeners.end())
            return false;
        const auto index = std::size_t(it - m_listeners.begin());
        m_listeners.erase(it);
        for (auto* pass = m_passes; pass != nullptr; pass = pass->next)
            if (index < pass->remaining)
                --pass->remaining;
        return true;
    }

    bool Contains(ListenerType* listener) const noexcept
    {
        return std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end();
    }

    std::size_t Size() const noexcept { return m_listeners.size(); }
    bool IsEmpty() const noexcept { return m_listeners.empty(); }
    ListenerType* operator[](std::size_t index) const noexcept { return m_listeners[index]; }

    // Calls fn(listener) on every listener, newest first.
    template <typename Fn>
    void Call(Fn&& fn)
    {
        Pass pass{m_listeners.size(), m_passes};
        m_passes = &pass;
        struct Unlink
        {
            ListenerArray& owner;
            Pass& pass;
            ~Unlink() { owner.unlink(pass); }
        } unlink{*this, pass};

        while (pass.remaining > 0)
        {
            --pass.remaining;
            fn(*m_listeners[pass.remaining]);
        }
    }

private:
    // One notification in progress: the listeners at indices below
    // `remaining` are still to be told.
    struct Pass
    {
        std::size_t remaining;
        Pass* next;
    };

    void unlink(Pass& pass) noexcept
    {
        for (Pass** p = &m_passes; *p != nullptr; p = &(*p)->next)
            if (*p == &pass)
            {
                *p = pass.next;
                return;
            }
    }

    std::vector<ListenerType*> m_listeners;
    Pass* m_passes = nullptr;
};
} // namespace td
