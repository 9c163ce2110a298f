#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace td
{
// An ordered list of listeners (not owned) that is notified from the most
// recently added listener to the first.
//
// Notifying never locks, waits or allocates, and may run on several threads
// at once (the host's audio thread and the message thread): a notification
// walks the list as it stood when the notification began, and skips a
// listener that was removed since (by another thread, or by a listener of
// the same notification), so listeners not yet told are told once and
// removed ones are not; a listener added is told from the next notification
// on.
//
// A change fills a second list and puts it in the current one's place (the
// two take turns, so a change allocates only when the list outgrows them),
// one change at a time, never on the audio thread. Remove returns only once
// no notification on another thread can still reach the removed listener,
// so that its owner may then destroy it (it waits for the notifications
// under way there, which never wait themselves); a notification under way on
// the caller's own thread (a listener removing itself while it is told) is
// not waited for. So a listener, while it is told, must not wait for a
// thread that may be changing the list (a lock that thread holds).
template <typename ListenerType>
class ListenerArray
{
public:
    ListenerArray() : m_list(MakeList().release()), m_spare(MakeList()) {}
    ~ListenerArray() { delete m_list.load(); }
    ListenerArray(const ListenerArray&) = delete;
    ListenerArray& operator=(const ListenerArray&) = delete;

    // False for a null listener and for one already present.
    bool Add(ListenerType* listener)
    {
        if (listener == nullptr)
            return false;
        std::lock_guard<std::mutex> changing(m_changes);
        const List& current = *m_list.load(std::memory_order_acquire);
        if (Find(current, listener))
            return false;
        std::unique_ptr<List> next = TakeSpare();
        next->assign(current.begin(), current.end());
        next->push_back(listener);
        Replace(std::move(next));
        return true;
    }

    // False when the listener is not present.
    bool Remove(ListenerType* listener)
    {
        std::lock_guard<std::mutex> changing(m_changes);
        const List& current = *m_list.load(std::memory_order_acquire);
        if (!Find(current, listener))
            return false;
        std::unique_ptr<List> next = TakeSpare();
        next->clear();
        for (auto* l : current)
            if (l != listener)
                next->push_back(l);
        Replace(std::move(next));
        return true;
    }

    bool Contains(ListenerType* listener) const noexcept
    {
        return Find(*m_list.load(std::memory_order_acquire), listener);
    }

    std::size_t Size() const noexcept { return m_list.load(std::memory_order_acquire)->size(); }
    bool IsEmpty() const noexcept { return Size() == 0; }

    // Calls fn(listener) on every listener, newest first.
    template <typename Fn>
    void Call(Fn&& fn)
    {
        Notification notification(*this);
        const List* list = m_list.load(std::memory_order_seq_cst);
        for (std::size_t i = list->size(); i-- > 0;)
        {
            ListenerType* listener = (*list)[i];
            // Removed meanwhile (by a listener told before it, say).
            if (list != m_list.load(std::memory_order_acquire) && !Contains(listener))
                continue;
            fn(*listener);
        }
    }

private:
    using List = std::vector<ListenerType*>;

    // Lists are made with room for this many listeners, and reused: a change
    // allocates only when the list outgrows them.
    static constexpr std::size_t kRoom = 8;
    // Notifications under way, and the threads they run on (as far as a
    // slot was free for them: more than kThreadSlots at once never happen).
    static constexpr std::size_t kThreadSlots = 16;

    // A notification's thread, and the phase it is counted in.
    struct Slot
    {
        std::atomic<std::thread::id> thread{};
        std::atomic<int> phase{0};
    };

    // One notification under way: counted in the phase it began in (a
    // change waits only for those of the phase before it, never for ones
    // that began after it), with its thread in a slot.
    class Notification
    {
    public:
        explicit Notification(ListenerArray& owner) noexcept : m_owner(owner)
        {
            for (;;)
            {
                m_phase = m_owner.m_phase.load(std::memory_order_seq_cst);
                m_owner.m_notifications[m_phase].fetch_add(1, std::memory_order_seq_cst);
                if (m_owner.m_phase.load(std::memory_order_seq_cst) == m_phase)
                    break;
                // A change began a new phase meanwhile: counted in that one.
                m_owner.m_notifications[m_phase].fetch_sub(1, std::memory_order_seq_cst);
            }
            const std::thread::id self = std::this_thread::get_id();
            for (std::size_t i = 0; i < kThreadSlots && m_slot == nullptr; ++i)
            {
                std::thread::id none;
                if (m_owner.m_threads[i].thread.compare_exchange_strong(none, self, std::memory_order_acq_rel))
                {
                    m_slot = &m_owner.m_threads[i];
                    m_slot->phase.store(m_phase, std::memory_order_release);
                }
            }
        }
        ~Notification()
        {
            if (m_slot != nullptr)
                m_slot->thread.store(std::thread::id(), std::memory_order_release);
            m_owner.m_notifications[m_phase].fetch_sub(1, std::memory_order_seq_cst);
        }
        Notification(const Notification&) = delete;
        Notification& operator=(const Notification&) = delete;

    private:
        ListenerArray& m_owner;
        int m_phase = 0;
        Slot* m_slot = nullptr;
    };

    static std::unique_ptr<List> MakeList()
    {
        auto list = std::make_unique<List>();
        list->reserve(kRoom);
        return list;
    }

    static bool Find(const List& list, ListenerType* listener) noexcept
    {
        return std::find(list.begin(), list.end(), listener) != list.end();
    }

    // The list no notification walks any more, to be filled (m_changes held).
    std::unique_ptr<List> TakeSpare() { return m_spare != nullptr ? std::move(m_spare) : MakeList(); }

    // Puts `next` in the current list's place and begins a new phase, then
    // waits until no notification of the phase before (one that may walk the
    // list replaced, or an earlier one) is under way on another thread; the
    // replaced list is then kept for the next change. While a notification
    // of this thread is under way (it may walk it) the replaced list is kept
    // aside until a later change. m_changes held.
    void Replace(std::unique_ptr<List> next)
    {
        std::unique_ptr<List> previous(m_list.exchange(next.release(), std::memory_order_seq_cst));
        const int before = m_phase.load(std::memory_order_relaxed);
        m_phase.store(1 - before, std::memory_order_seq_cst);
        const std::thread::id self = std::this_thread::get_id();
        int own = 0;
        int ownBefore = 0;
        for (const auto& slot : m_threads)
        {
            if (slot.thread.load(std::memory_order_acquire) != self)
                continue;
            ++own;
            if (slot.phase.load(std::memory_order_acquire) == before)
                ++ownBefore;
        }
        while (m_notifications[before].load(std::memory_order_seq_cst) > ownBefore)
            std::this_thread::yield();
        if (own > 0)
        {
            m_retired.push_back(std::move(previous));
            return;
        }
        m_retired.clear();
        m_spare = std::move(previous);
    }

    // The current list (owned; never null).
    std::atomic<List*> m_list;
    // The phase notifications begin in now, and those under way per phase.
    std::atomic<int> m_phase{0};
    std::array<std::atomic<int>, 2> m_notifications{};
    std::array<Slot, kThreadSlots> m_threads{};
    std::mutex m_changes;
    // Guarded by m_changes: the list to fill at the next change, and lists
    // replaced while a notification of the changing thread was under way.
    std::unique_ptr<List> m_spare;
    std::vector<std::unique_ptr<List>> m_retired;
};
} // namespace td
