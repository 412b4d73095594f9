// The device list's scan on a thread of its own: listing the bus and
// identifying every running device (seconds, more when a device does not
// answer) never holds up the window.
//
// Threads: Start, Running and Wait are called on the view's thread (the GUI
// thread). The scan runs on the refresh thread; its result reaches done
// through post, on the view's thread. post must run its callable there, or
// drop it once the view is gone (the window's CallAfter does both). Wait, and
// the destructor, wait for a scan under way to end (its identifications are
// bounded by their own waits); call it before the HID library is released.
#pragma once

#include <functional>
#include <thread>

#include "devices/DeviceScan.h"

class RefreshThread {
public:
    using Post = std::function<void(std::function<void()>)>;
    using Scan = std::function<DeviceScan()>;
    using Done = std::function<void(DeviceScan)>;

    explicit RefreshThread(Post post) : post(std::move(post)) {}
    ~RefreshThread() { Wait(); }
    RefreshThread(const RefreshThread&) = delete;
    RefreshThread& operator=(const RefreshThread&) = delete;

    // Runs scan on the refresh thread, then done with its result on the view's
    // thread. False, doing nothing, while the previous one runs.
    bool Start(Scan scan, Done done);
    // From Start until its done has run.
    bool Running() const { return running; }
    // Waits until the scan under way has ended (its done may then still be
    // posted: it runs later, or is dropped with the view).
    void Wait();

private:
    const Post post;
    std::thread thread;
    bool running = false;  // the view's thread's own
};
