// Platform services on the Windows kernel: auto-reset event objects,
// WaitForMultipleObjects, GetTickCount, Sleep and GetLastError.
#include "platform/Platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform {

struct AutoResetEvent::Impl {
    HANDLE handle;  // null when the kernel could not create the event
};

AutoResetEvent::AutoResetEvent() : impl_(new Impl) {
    // Auto-reset (bManualReset FALSE), created unsignalled.
    impl_->handle = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

AutoResetEvent::~AutoResetEvent() {
    if (impl_->handle != nullptr) ::CloseHandle(impl_->handle);
    delete impl_;
}

void AutoResetEvent::Set() {
    if (impl_->handle != nullptr) ::SetEvent(impl_->handle);
}

void AutoResetEvent::Reset() {
    if (impl_->handle != nullptr) ::ResetEvent(impl_->handle);
}

bool AutoResetEvent::Wait(uint32_t timeoutMs) {
    if (impl_->handle == nullptr) return false;
    // kWaitForever equals INFINITE.
    return ::WaitForSingleObject(impl_->handle, timeoutMs) == WAIT_OBJECT_0;
}

int WaitAny(AutoResetEvent* const* events, int count, uint32_t timeoutMs) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    if (events == nullptr || count <= 0 || count > MAXIMUM_WAIT_OBJECTS) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return kWaitFailed;
    }
    for (int i = 0; i < count; ++i) {
        if (events[i] == nullptr || events[i]->impl()->handle == nullptr) {
            ::SetLastError(ERROR_INVALID_HANDLE);
            return kWaitFailed;
        }
        handles[i] = events[i]->impl()->handle;
    }
    // bWaitAll FALSE: only the returned (lowest signalled) event is consumed.
    const DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(count), handles, FALSE, timeoutMs);
    if (r == WAIT_TIMEOUT) return kWaitTimeout;
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + static_cast<DWORD>(count))
        return static_cast<int>(r - WAIT_OBJECT_0);
    return kWaitFailed;
}

uint32_t TickCount() { return static_cast<uint32_t>(::GetTickCount()); }

void SleepMs(uint32_t ms) { ::Sleep(ms); }

int LastSystemError() { return static_cast<int>(::GetLastError()); }

}  // namespace platform
