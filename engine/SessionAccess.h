// Opening a session on a device: ask for access, wait for the device's answer
// (sending the request again after pauses that grow, engine/AnswerWait.h), and
// when the device wants a password, get it from whoever runs the update and
// send it. One call per tick of the update; the update maps the outcomes to
// its states.
//
// The session is opened more than once in an update (before the read, after
// the reboot, after a drop while writing): the password sent last is kept in
// memory for the update and sent again first when the device wants it in a
// later session; the user is asked only when the device refuses it (a wrong
// or changed password). It is never logged or written anywhere, and wiped
// when refused and when the object goes.
#pragma once

#include <functional>

#include <wx/string.h>

class kvd_device;

class SessionAccess {
public:
    enum class Next {
        Wait,     // no answer yet: ask again at the next tick
        Resend,   // no answer for a while: send the session request again
        Granted,  // the device granted access
        Restart,  // a password was sent: start over with a new request
        Ended,    // no answer in time, or the password query was cancelled
    };

    // Asks for the device password; false when the user cancelled.
    using PasswordQuery = std::function<bool(wxString& password)>;

    // answerTicks: ticks to wait for an answer before giving up;
    // resendTicks: the first pause before the request is sent again (each
    // further pause is twice the one before; 0: never sent again).
    SessionAccess(unsigned answerTicks, unsigned resendTicks);
    ~SessionAccess();
    SessionAccess(const SessionAccess&) = delete;
    SessionAccess& operator=(const SessionAccess&) = delete;

    // Step 1: forget any earlier answer.
    void Begin(kvd_device& device);
    // Step 2: send the start-of-session message.
    void Request(kvd_device& device);
    // Step 3: look at the device's answer; may ask for the password.
    Next Answer(kvd_device& device, const PasswordQuery& askPassword);

    unsigned WaitTicks() const { return waitTicks; }

private:
    Next PasswordRequired(kvd_device& device, const PasswordQuery& askPassword);
    void Send(kvd_device& device);
    void Forget();

    unsigned answerTicks;
    unsigned resendTicks;
    unsigned waitTicks = 0;
    wxString password;             // the one sent last ("": none)
    bool awaitingVerdict = false;  // sent, and the device has not granted access since
};
