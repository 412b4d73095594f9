// The end of a thread on Windows: the C runtime destroys a thread's
// thread_local objects once the thread function, and the toolkit's wrapper
// around it, have returned.
#include "platform/ThreadEnd.h"

#include <utility>

namespace platform {

namespace {

struct EndOfThread {
    std::function<void()> done;
    ~EndOfThread() {
        if (done) done();
    }
};

}  // namespace

void CallWhenThreadEnds(std::function<void()> done) {
    thread_local EndOfThread end;
    end.done = std::move(done);
}

}  // namespace platform
