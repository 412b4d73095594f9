// The device list's scan off the GUI thread.
#include "ui/RefreshThread.h"

#include <memory>

bool RefreshThread::Start(Scan scan, Done done) {
    if (running) return false;
    // The previous thread has posted its result and is ending, or has ended.
    Wait();
    running = true;
    thread = std::thread([this, scan = std::move(scan), done = std::move(done)] {
        auto result = std::make_shared<DeviceScan>(scan());
        post([this, done, result] {
            running = false;
            done(std::move(*result));
        });
    });
    return true;
}

void RefreshThread::Wait() {
    if (thread.joinable()) thread.join();
}
