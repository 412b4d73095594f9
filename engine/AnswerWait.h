// Waiting for a device's answer without giving up on a slow one: the request
// goes out again after a first pause, then after pauses that double each time
// (but never grow beyond sixteen first pauses), until the caller's bound. A
// device that lost one answer is asked again soon; one that answers late is
// not flooded; a late but correct answer counts like a prompt one.
#pragma once

// True on the tick (counted from 1 since the first request) at which the
// request is due again. firstTicks <= 0: never.
inline bool AskAgainAt(long waited, long firstTicks) {
    if (firstTicks <= 0 || waited < firstTicks) return false;
    const long longestPause = firstTicks * 16;
    long due = firstTicks;
    long pause = firstTicks;
    while (due < waited) {
        pause = pause * 2 > longestPause ? longestPause : pause * 2;
        due += pause;
    }
    return due == waited;
}
