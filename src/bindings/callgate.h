#pragma once
// Who may be inside the CD reader library at once. The library holds one
// lock of its own around its drive list and handle table; a fault that
// leaves its frames while that lock is held leaves it held for good, and a
// thread waiting for it inside the library would wait for good too. So a
// call that may hold the lock long (the drive list, opening a handle: the
// user-interface thread's calls) runs alone, and the calls on a handle
// (reads, its table, its queries, its close), which hold it only to look
// up their handle, run side by side when no such call is waiting or
// running. A waiting call keeps new ones out, so it is never starved. Any
// thread; no call is made while holding another.

#include <condition_variable>
#include <mutex>

namespace bindings {

class CallGate {
public:
    void Lock()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.wait(lock, [this] { return !m_alone && m_shared == 0; });
        --m_waiting;
        m_alone = true;
    }
    void Unlock()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_alone = false;
        }
        m_changed.notify_all();
    }
    void LockShared()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_alone && m_waiting == 0; });
        ++m_shared;
    }
    void UnlockShared()
    {
        bool last = false;
        {
            const std::lock_guard lock(m_mutex);
            last = --m_shared == 0;
        }
        if (last)
            m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_shared = 0;
    int m_waiting = 0;
    bool m_alone = false;
};

} // namespace bindings
