// Platform services on the C++ standard library (every system but Windows).
//
// All events share one mutex and one condition variable: WaitAny must wake up
// for whichever of several events is set first, and the program only ever has
// a handful of events (one per link, four per firmware transfer), so waking
// every waiter on each Set costs nothing worth a finer scheme.
#include "platform/Platform.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

namespace {

std::mutex& EventMutex() {
    static std::mutex m;
    return m;
}

std::condition_variable& EventChanged() {
    static std::condition_variable cv;
    return cv;
}

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(uint32_t timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

struct AutoResetEvent::Impl {
    bool signalled = false;  // guarded by EventMutex()
};

AutoResetEvent::AutoResetEvent() : impl_(new Impl) {}

AutoResetEvent::~AutoResetEvent() { delete impl_; }

void AutoResetEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(EventMutex());
        impl_->signalled = true;
    }
    EventChanged().notify_all();
}

void AutoResetEvent::Reset() {
    std::lock_guard<std::mutex> lock(EventMutex());
    impl_->signalled = false;
}

bool AutoResetEvent::Wait(uint32_t timeoutMs) {
    AutoResetEvent* self = this;
    return WaitAny(&self, 1, timeoutMs) == 0;
}

int WaitAny(AutoResetEvent* const* events, int count, uint32_t timeoutMs) {
    if (events == nullptr || count <= 0) {
        errno = EINVAL;
        return kWaitFailed;
    }
    for (int i = 0; i < count; ++i) {
        if (events[i] == nullptr) {
            errno = EINVAL;
            return kWaitFailed;
        }
    }
    const Clock::time_point deadline = DeadlineAfter(timeoutMs);
    std::unique_lock<std::mutex> lock(EventMutex());
    for (;;) {
        // The lowest signalled index wins, as with the Windows kernel.
        for (int i = 0; i < count; ++i) {
            if (events[i]->impl()->signalled) {
                events[i]->impl()->signalled = false;
                return i;
            }
        }
        if (timeoutMs == kWaitForever) {
            EventChanged().wait(lock);
        } else if (EventChanged().wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: a Set may have come together with the time-out.
            for (int i = 0; i < count; ++i) {
                if (events[i]->impl()->signalled) {
                    events[i]->impl()->signalled = false;
                    return i;
                }
            }
            return kWaitTimeout;
        }
    }
}

uint32_t TickCount() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int LastSystemError() { return errno; }

}  // namespace platform
