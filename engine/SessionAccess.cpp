#include "engine/SessionAccess.h"

#include "drivers/kvd_device.h"
#include "engine/AnswerWait.h"

SessionAccess::SessionAccess(unsigned answerTicks, unsigned resendTicks)
    : answerTicks(answerTicks), resendTicks(resendTicks) {}

SessionAccess::~SessionAccess() { Forget(); }

void SessionAccess::Begin(kvd_device& device) {
    waitTicks = 0;
    device.SetAccessState(kAccessWaiting);
}

void SessionAccess::Request(kvd_device& device) {
    // An unacknowledged request is not an error here: the answer (or its
    // absence) decides.
    device.StartSession();
}

SessionAccess::Next SessionAccess::Answer(kvd_device& device, const PasswordQuery& askPassword) {
    switch (device.GetAccessState()) {
    case kAccessGranted:
        // The password sent (if any) is the one the device takes.
        awaitingVerdict = false;
        return Next::Granted;
    case kAccessPassword: return PasswordRequired(device, askPassword);
    default:
        ++waitTicks;
        if (waitTicks > answerTicks) return Next::Ended;
        // A slow device is asked again with growing pauses; its late answer
        // to any of the requests opens the session.
        if (AskAgainAt(waitTicks, resendTicks)) return Next::Resend;
        return Next::Wait;
    }
}

SessionAccess::Next SessionAccess::PasswordRequired(kvd_device& device,
                                                    const PasswordQuery& askPassword) {
    // Reset first: the answer to the password decides afresh, and a second
    // "password required" must not be mistaken for this one.
    device.SetAccessState(kAccessWaiting);
    waitTicks = 0;
    // A new session of a device that took the password: the same one first.
    if (!password.empty() && !awaitingVerdict) {
        Send(device);
        return Next::Restart;
    }
    // None given yet, or the device refused it: the user is asked.
    Forget();
    if (!askPassword || !askPassword(password)) {
        Forget();
        return Next::Ended;
    }
    Send(device);
    return Next::Restart;
}

void SessionAccess::Send(kvd_device& device) {
    // Not acknowledged is not reported: the next session answer decides.
    device.SendPassword(password.wc_str());
    awaitingVerdict = true;
}

void SessionAccess::Forget() {
    // Overwritten before it is let go, so the text lingers nowhere.
    for (auto it = password.begin(); it != password.end(); ++it) *it = wxUniChar(0);
    password.clear();
    awaitingVerdict = false;
}
