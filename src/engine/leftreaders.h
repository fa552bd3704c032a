#pragma once
// The readers a stopped pipeline left inside a drive's command. A drive may
// take seconds over one command (a bad spot retried); a Cancel, a track's
// end or the run's end do not wait for it: the reader finishes its command
// on its own thread, drops what it read, and is joined here. Whoever uses
// its handle next waits for it first (Await, or WhenIdle for a close), as
// the program ends does (JoinAll); the CD library would wait too, but inside
// it, with the window held.
//
// Threads: any thread. A pipeline's reader reports its commands (Entering,
// Leaving) and its pipeline's Stop hands the thread over (Keep). Await is
// for the user-interface thread: the windows stay painted meanwhile.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

class LeftReaders {
public:
    // One reader's state, guarded by the list's mutex.
    struct Ticket;

    // The process's one list; its end joins what is still there.
    static LeftReaders &Instance();
    ~LeftReaders();
    LeftReaders(const LeftReaders &) = delete;
    LeftReaders &operator=(const LeftReaders &) = delete;

    // A reader of handle, made with its pipeline.
    std::shared_ptr<Ticket> Enrol(uint8_t handle);
    // Reader thread, before its command: false once its pipeline stops.
    bool Entering(Ticket &ticket);
    // Reader thread, after it: false when it was left meanwhile; it then
    // returns at once and touches nothing of its pipeline.
    bool Leaving(Ticket &ticket);
    // Its pipeline stops: true when the reader is in its command, and the
    // thread is kept here until it ends; false leaves the thread to the
    // caller to join (the reader reads no more).
    bool Keep(const std::shared_ptr<Ticket> &ticket, std::thread &thread);

    // A reader left on handle is still in its command.
    bool Busy(uint8_t handle);
    // Runs action at once, or on the last reader left on handle once its
    // command is over (a close of the handle: it must not throw).
    void WhenIdle(uint8_t handle, std::function<void()> action);
    // Until no reader left on handle is in its command, the windows painted
    // and no input taken meanwhile; then joins them.
    void Await(uint8_t handle);
    // The same without events (a destructor's).
    void Join(uint8_t handle);
    // Every reader left, joined (the program ends, its libraries go).
    void JoinAll();

private:
    LeftReaders() = default;
    struct Kept {
        std::shared_ptr<Ticket> ticket;
        std::thread thread;
    };
    bool busyLocked(uint8_t handle) const;
    // Joins the kept readers whose commands are over.
    void reap();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Kept> m_kept;
    std::vector<std::pair<uint8_t, std::function<void()>>> m_actions;
};

struct LeftReaders::Ticket {
    uint8_t handle = 0;
    bool stopping = false; // its pipeline stopped
    bool reading = false;  // in its command
    bool left = false;     // kept here, its pipeline gone or going
    bool done = false;     // left, and its command is over
};

} // namespace engine
