// The emulator runs on one thread: a poll loop over its sockets and a list of
// timers. Everything the device does happens in a callback of this loop, so
// the device state needs no locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using FdCallback = std::function<void(short revents)>;
    using TimerCallback = std::function<void()>;

    // Calls cb with the poll events of fd while it is watched. Replaces an
    // earlier watch of the same fd.
    void Watch(int fd, short events, FdCallback cb);
    void SetEvents(int fd, short events);
    void Unwatch(int fd);

    // Runs cb once, delayMs from now (at the next turn for 0). Timers due at
    // the same moment run in the order they were set. Returns an id for Cancel.
    uint64_t After(double delayMs, TimerCallback cb);
    uint64_t At(Clock::time_point when, TimerCallback cb);
    void Cancel(uint64_t id);

    void Run();  // until Quit
    void Quit() { quit_ = true; }

private:
    struct Watched {
        short events;
        FdCallback cb;
        uint64_t generation;
    };
    void RunDueTimers();

    std::map<int, Watched> fds_;
    std::multimap<Clock::time_point, std::pair<uint64_t, TimerCallback>> timers_;
    uint64_t nextId_ = 1;
    uint64_t generation_ = 0;
    bool quit_ = false;
};
