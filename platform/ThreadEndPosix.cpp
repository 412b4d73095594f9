// The end of a thread on POSIX systems, as a thread-specific value's destructor.
//
// The toolkit keeps some per-thread data of its own under thread-specific keys
// and frees it in their destructors, after the thread's thread_local objects
// are gone. The destructor here puts its value back once, so that it runs in
// the next round of destructors, after every key's first round: by then the
// toolkit has freed its data and nothing of it runs on the thread any more.
#include "platform/ThreadEnd.h"

#include <pthread.h>

#include <utility>

namespace platform {

namespace {

struct EndOfThread {
    std::function<void()> done;
    bool rearmed = false;
};

// Where the key cannot be had (the system ran out of keys), a thread_local
// object stands in: it ends a little earlier, still after the thread's own
// object is gone.
struct FallbackEnd {
    std::function<void()> done;
    ~FallbackEnd() {
        if (done) done();
    }
};

pthread_key_t g_endKey;

void OnThreadEnd(void* value) {
    auto* end = static_cast<EndOfThread*>(value);
    if (!end->rearmed && pthread_setspecific(g_endKey, end) == 0) {
        end->rearmed = true;
        return;
    }
    if (end->done) end->done();
    delete end;
}

bool HaveEndKey() {
    static const bool created = pthread_key_create(&g_endKey, OnThreadEnd) == 0;
    return created;
}

}  // namespace

void CallWhenThreadEnds(std::function<void()> done) {
    if (HaveEndKey()) {
        auto* end = static_cast<EndOfThread*>(pthread_getspecific(g_endKey));
        if (end == nullptr) {
            end = new EndOfThread;
            if (pthread_setspecific(g_endKey, end) != 0) {
                delete end;
                end = nullptr;
            }
        }
        if (end != nullptr) {
            end->done = std::move(done);
            return;
        }
    }
    thread_local FallbackEnd fallback;
    fallback.done = std::move(done);
}

}  // namespace platform
