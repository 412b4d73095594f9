// Another program instance for the lock tests: a forked process that takes one
// lock, says on a pipe whether it got it, and holds it until it is killed.
#pragma once

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/ProcessLock.h"

namespace lock_test {

class OtherLockHolder {
public:
    // folder: where the lock file is (empty: the default lock folder).
    OtherLockHolder(const std::string& folder, const std::string& name) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            platform::ProcessLock lock;
            const char said =
                lock.TryTake(folder, name) == platform::ProcessLock::Outcome::Taken ? 'y' : 'n';
            if (write(fds[1], &said, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(fds[1]);
        char said = 0;
        took = read(fds[0], &said, 1) == 1 && said == 'y';
        close(fds[0]);
    }
    ~OtherLockHolder() { Kill(); }
    OtherLockHolder(const OtherLockHolder&) = delete;
    OtherLockHolder& operator=(const OtherLockHolder&) = delete;

    void Kill() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    pid_t pid = -1;
    bool took = false;  // the lock was free and the other process holds it
};

}  // namespace lock_test
#endif
