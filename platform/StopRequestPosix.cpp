#include "platform/StopRequest.h"

#include <pthread.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/StopRequestSystem.h"

namespace platform {

void CatchStopRequests() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A closed terminal or a lost ssh session: a stop at the safe point too,
    // never an end in the middle of the transfer.
    sigaddset(&signals, SIGHUP);
    // Blocked here, inherited by every thread started later; only the waiter
    // below takes them.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    std::thread([signals] {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) continue;
            // A second request does not wait for the safe point (a prompt
            // waits for no step); what finishes the update is said first.
            if (stopsource::Record() && stopsource::SecondStop()) std::_Exit(128 + signal);
        }
    }).detach();
}

bool stopsource::ReadInput(char* buffer, size_t size, size_t& got) {
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, size);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace platform
