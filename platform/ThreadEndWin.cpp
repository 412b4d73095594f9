// The end of a thread on Windows: a fiber-local storage slot whose clean-up
// callback the system runs on the ending thread, once the thread function, and
// the toolkit's wrapper around it, have returned (ExitThread).
//
// Not thread_local: with MinGW-w64's emulated TLS, the storage of a
// thread_local object can be released before its destructor runs at thread
// exit, and the destructor then calls through freed memory.
#include "platform/ThreadEnd.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <utility>

namespace platform {

namespace {

using Done = std::function<void()>;

void WINAPI RunDone(void* data) {
    auto* done = static_cast<Done*>(data);
    if (done == nullptr) return;
    if (*done) (*done)();
    delete done;
}

// One slot for the process, made on first use; never freed (freeing it would
// run every thread's function at once).
DWORD Slot() {
    static const DWORD slot = ::FlsAlloc(&RunDone);
    return slot;
}

}  // namespace

void CallWhenThreadEnds(std::function<void()> done) {
    const DWORD slot = Slot();
    if (slot == FLS_OUT_OF_INDEXES) return;
    if (auto* current = static_cast<Done*>(::FlsGetValue(slot))) {
        *current = std::move(done);  // a later call replaces the earlier function
        return;
    }
    auto* fresh = new Done(std::move(done));
    if (!::FlsSetValue(slot, fresh)) delete fresh;
}

}  // namespace platform
