// Telling another thread that a worker thread has completely finished.
//
// A detached wxThread deletes its own object and then still runs the toolkit's
// bookkeeping (it leaves the list of threads, takes and releases the toolkit's
// thread mutexes). Whoever waits for the object's destructor may therefore end
// the program while that bookkeeping runs, and the toolkit's exit-time clean-up
// then pulls its mutexes out from under the thread. The function registered
// here runs later: when the thread itself ends, after everything the toolkit
// does on it.
#pragma once

#include <functional>

namespace platform {

// Runs 'done' on the calling thread as that thread ends. One per thread; a later
// call replaces the earlier function. Not for the program's main thread.
void CallWhenThreadEnds(std::function<void()> done);

}  // namespace platform
