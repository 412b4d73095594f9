#include "platform/StopRequest.h"

#include <csignal>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace platform {

namespace {
std::atomic<bool> g_stopRequested{false};
}

void CatchStopRequests() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked here, inherited by every thread started later; only the waiter
    // below takes them.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    std::thread([signals] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) continue;
            // A second request does not wait for the safe point (a prompt
            // waits for no step).
            if (g_stopRequested) std::_Exit(128 + signal);
            g_stopRequested = true;
        }
    }).detach();
}

bool StopRequested() { return g_stopRequested; }

}  // namespace platform
