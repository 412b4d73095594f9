// The update dialog's side of opening a session on a device: ask for access,
// wait for the device's answer (resending the request now and then), and when
// the device wants a password, ask the user for it and send it. One call per
// tick of the dialog's step timer; the dialog maps the outcomes to its states.
#pragma once

class kvd_device;
class wxWindow;

class SessionAccess {
public:
    enum class Next {
        Wait,     // no answer yet: ask again at the next tick
        Resend,   // no answer for a while: send the session request again
        Granted,  // the device granted access
        Restart,  // a password was sent: start over with a new request
        Ended,    // no answer in time, or the user cancelled the password prompt
    };

    // answerTicks: ticks to wait for an answer before giving up;
    // resendTicks: the request is sent again every resendTicks ticks.
    SessionAccess(unsigned answerTicks, unsigned resendTicks);

    // Step 1: forget any earlier answer.
    void Begin(kvd_device& device);
    // Step 2: send the start-of-session message.
    void Request(kvd_device& device);
    // Step 3: look at the device's answer; may show the password prompt over
    // promptParent.
    Next Answer(kvd_device& device, wxWindow* promptParent);

    unsigned WaitTicks() const { return waitTicks; }

private:
    Next PasswordRequired(kvd_device& device, wxWindow* promptParent);

    unsigned answerTicks;
    unsigned resendTicks;
    unsigned waitTicks = 0;
};
