#include "engine/leftreaders.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>

namespace engine {

LeftReaders &LeftReaders::Instance()
{
    static LeftReaders list;
    return list;
}

LeftReaders::~LeftReaders() { JoinAll(); }

std::shared_ptr<LeftReaders::Ticket> LeftReaders::Enrol(uint8_t handle)
{
    auto ticket = std::make_shared<Ticket>();
    ticket->handle = handle;
    return ticket;
}

bool LeftReaders::Entering(Ticket &ticket)
{
    const std::lock_guard lock(m_mutex);
    if (ticket.stopping)
        return false;
    ticket.reading = true;
    return true;
}

bool LeftReaders::Leaving(Ticket &ticket)
{
    std::vector<std::function<void()>> actions;
    {
        const std::lock_guard lock(m_mutex);
        ticket.reading = false;
        if (!ticket.left)
            return true;
        ticket.done = true;
        if (!busyLocked(ticket.handle)) {
            for (auto it = m_actions.begin(); it != m_actions.end();) {
                if (it->first == ticket.handle) {
                    actions.push_back(std::move(it->second));
                    it = m_actions.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    m_changed.notify_all();
    for (const auto &action : actions)
        action();
    return false;
}

bool LeftReaders::Keep(const std::shared_ptr<Ticket> &ticket, std::thread &thread)
{
    {
        const std::lock_guard lock(m_mutex);
        ticket->stopping = true;
        if (!ticket->reading)
            return false;
        ticket->left = true;
        m_kept.push_back(Kept{ticket, std::move(thread)});
    }
    reap();
    return true;
}

bool LeftReaders::busyLocked(uint8_t handle) const
{
    for (const Kept &k : m_kept)
        if (k.ticket && k.ticket->handle == handle && !k.ticket->done)
            return true;
    return false;
}

bool LeftReaders::Busy(uint8_t handle)
{
    const std::lock_guard lock(m_mutex);
    return busyLocked(handle);
}

void LeftReaders::WhenIdle(uint8_t handle, std::function<void()> action)
{
    {
        const std::lock_guard lock(m_mutex);
        if (busyLocked(handle)) {
            m_actions.emplace_back(handle, std::move(action));
            return;
        }
    }
    action();
}

void LeftReaders::reap()
{
    std::vector<std::thread> finished;
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_kept.begin(); it != m_kept.end();) {
            if (it->ticket && it->ticket->done) {
                finished.push_back(std::move(it->thread));
                it = m_kept.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Done: the thread has only its actions and its return left.
    for (std::thread &t : finished)
        if (t.joinable())
            t.join();
}

void LeftReaders::Await(uint8_t handle)
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (!busyLocked(handle))
                break;
            m_changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return !busyLocked(handle); });
            if (!busyLocked(handle))
                break;
        }
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    reap();
}

void LeftReaders::Join(uint8_t handle)
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !busyLocked(handle); });
    }
    reap();
}

void LeftReaders::JoinAll()
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            for (const Kept &k : m_kept)
                if (k.ticket && !k.ticket->done)
                    return false;
            return true;
        });
    }
    reap();
}

} // namespace engine
