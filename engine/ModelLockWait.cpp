#include "engine/ModelLockWait.h"

#include "devices/DeviceLocks.h"
#include "log/DiagnosticLog.h"
#include "platform/Platform.h"

ModelLockWait::Next ModelLockWait::Take(uint16_t productId) {
    if (lock.Held()) return Next::Taken;
    switch (lock.TryTake(folder, BootIdentityLockName(productId), &holder)) {
    case platform::ProcessLock::Outcome::Taken:
        if (waiting) wxLogVerbose("Update: the other update of the model has ended");
        // A later transfer of the run (recover's second one) waits afresh.
        waiting = false;
        return Next::Taken;
    case platform::ProcessLock::Outcome::Failed: return Next::Unusable;
    case platform::ProcessLock::Outcome::HeldElsewhere: break;
    }
    const uint32_t now = platform::TickCount();
    if (!waiting) {
        waiting = true;
        deadline = now + waitMs;
        return Next::WaitBegins;
    }
    return platform::TickPassed(now, deadline) ? Next::TimedOut : Next::Waiting;
}
