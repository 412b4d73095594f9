#include "engine/SessionAccess.h"

#include "drivers/kvd_device.h"
#include "engine/AnswerWait.h"

SessionAccess::SessionAccess(unsigned answerTicks, unsigned resendTicks)
    : answerTicks(answerTicks), resendTicks(resendTicks) {}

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
        return Next::Granted;
    case kAccessPassword:
        return PasswordRequired(device, askPassword);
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
    wxString password;
    if (!askPassword || !askPassword(password)) return Next::Ended;
    // Not acknowledged is not reported: the next session answer decides.
    device.SendPassword(password.wc_str());
    // The text is not kept beyond this call.
    password.Clear();
    return Next::Restart;
}
