/*
 * Runs timers and file descriptor callbacks in turn on the thread that calls Run. Each turn runs
 * the due timers, takes a snapshot of the watched descriptors, sleeps in ppoll until one is ready
 * or the next timer is due, then calls the ready ones. Callbacks may change both tables, so the
 * snapshot's generations are compared with the live entries before a call.
 */
#include "sim/devsim/EventLoop.h"

#include <poll.h>

#include <cerrno>
#include <ctime>
#include <vector>

void EventLoop::Watch(int fd, short events, FdCallback cb) {
    fds_[fd] = Watched{events, std::move(cb), ++generation_};
}

void EventLoop::SetEvents(int fd, short events) {
    // Keeps the callback and generation, so a ready event from the current turn is still
    // delivered.
    auto it = fds_.find(fd);
    if (it != fds_.end()) it->second.events = events;
}

void EventLoop::Unwatch(int fd) { fds_.erase(fd); }

uint64_t EventLoop::After(double delayMs, TimerCallback cb) {
    return At(Clock::now() + std::chrono::microseconds(static_cast<int64_t>(delayMs * 1000.0)),
              std::move(cb));
}

uint64_t EventLoop::At(Clock::time_point when, TimerCallback cb) {
    uint64_t id = nextId_++;
    timers_.emplace(when, std::make_pair(id, std::move(cb)));
    return id;
}

// Timers are ordered by time, not id, hence the linear search. An id that has already run is not
// found and nothing happens.
void EventLoop::Cancel(uint64_t id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.first == id) {
            timers_.erase(it);
            return;
        }
    }
}

void EventLoop::RunDueTimers() {
    auto now = Clock::now();
    while (!quit_ && !timers_.empty() && timers_.begin()->first <= now) {
        // Moved out and erased before the call, so the callback can add or cancel timers without
        // disturbing the entry in use.
        TimerCallback cb = std::move(timers_.begin()->second.second);
        timers_.erase(timers_.begin());
        cb();
    }
}

void EventLoop::Run() {
    while (!quit_) {
        RunDueTimers();
        if (quit_) break;
        std::vector<pollfd> polled;
        std::vector<uint64_t> generations;
        for (auto& [fd, w] : fds_) {
            polled.push_back(pollfd{fd, w.events, 0});
            generations.push_back(w.generation);
        }
        timespec wait{};
        timespec* waitPtr = nullptr;
        if (!timers_.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                timers_.begin()->first - Clock::now());
            // An overdue timer must give a zero wait: ppoll rejects a negative time, and that
            // error would end the loop below. 1.5 s left becomes tv_sec 1 and tv_nsec 500000000.
            int64_t ns = left.count() > 0 ? left.count() : 0;
            wait.tv_sec = static_cast<time_t>(ns / 1000000000);
            wait.tv_nsec = static_cast<long>(ns % 1000000000);
            waitPtr = &wait;
        }
        int rc = ppoll(polled.data(), polled.size(), waitPtr, nullptr);
        if (rc < 0 && errno != EINTR) break;
        if (rc <= 0) continue;
        for (size_t i = 0; i < polled.size() && !quit_; ++i) {
            if (!polled[i].revents) continue;
            auto it = fds_.find(polled[i].fd);
            // Skip an fd that an earlier callback of this turn closed or replaced.
            if (it == fds_.end() || it->second.generation != generations[i]) continue;
            FdCallback cb = it->second.cb;  // the callback may unwatch its own fd
            cb(polled[i].revents);
        }
    }
}
