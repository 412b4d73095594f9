// The few operating-system services the program needs, behind one small
// interface: auto-reset events, a millisecond tick counter, sleeping and the
// last system error. Everything else in the program is portable C++ and wx.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

// Milliseconds since an arbitrary start; wraps after about 49 days, so compare
// with TickPassed, never with '<'.
uint32_t TickCount();
// True once 'now' has reached or passed 'deadline' (wrap-safe).
inline bool TickPassed(uint32_t now, uint32_t deadline) {
    return static_cast<int32_t>(now - deadline) >= 0;
}

void SleepMs(uint32_t ms);

// Code of the last failed system call of this thread (errno, GetLastError).
int LastSystemError();

// A wait time-out that never runs out (INFINITE on Windows).
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// An event that stays signalled until exactly one wait consumes it. Created
// unsignalled.
class AutoResetEvent {
public:
    AutoResetEvent();
    ~AutoResetEvent();
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void Set();
    void Reset();
    // true when the event was signalled (and is now consumed), false on time-out.
    bool Wait(uint32_t timeoutMs);

    struct Impl;
    Impl* impl() const { return impl_; }

private:
    Impl* impl_;
};

constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;
// Waits for the first of 'count' events; returns its index (that event is
// consumed; of several signalled ones the lowest index), kWaitTimeout, or
// kWaitFailed (then LastSystemError tells why).
int WaitAny(AutoResetEvent* const* events, int count, uint32_t timeoutMs);

}  // namespace platform
