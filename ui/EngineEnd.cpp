// Engines ended on threads of their own.
#include "ui/EngineEnd.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Ends {
    std::mutex mutex;
    std::condition_variable done;
    unsigned running = 0;
};

Ends& TheEnds() {
    static Ends ends;
    return ends;
}

}  // namespace

void EndLater(std::function<void()> end) {
    Ends& ends = TheEnds();
    {
        std::lock_guard<std::mutex> hold(ends.mutex);
        ++ends.running;
    }
    std::thread([&ends, end = std::move(end)] {
        end();
        std::lock_guard<std::mutex> hold(ends.mutex);
        --ends.running;
        ends.done.notify_all();
    }).detach();
}

void WaitForEnds() {
    Ends& ends = TheEnds();
    std::unique_lock<std::mutex> hold(ends.mutex);
    ends.done.wait(hold, [&ends] { return ends.running == 0; });
}
