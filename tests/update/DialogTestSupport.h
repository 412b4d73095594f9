// Test support for the update dialog: a modal-dialog hook that lets the update
// dialog itself run but answers every message box and password prompt from a
// list of expectations, and a runner that shows the dialog, presses "Begin
// Update" with the UI simulator once the device poll is through, and watches
// the dialog while it runs.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include "common/DeviceInfo.h"
#include "tests/update/ShortTimings.h"

class SettingsDialog;

// Failure messages show texts, not code points.
inline void PrintTo(const wxString& s, std::ostream* os) { *os << '"' << s.utf8_string() << '"'; }

// Answers every modal dialog except the update dialog from the expectations;
// failures become test failures.
#include <wx/modalhook.h>
class DialogTestHook;
#define wxTEST_DIALOG_HOOK_CLASS DialogTestHook
#include <wx/testing.h>

class DialogTestHook : public wxTestingModalHook {
public:
    DialogTestHook(const char* file, int line, const char* func)
        : wxTestingModalHook(file, line, func) {}

protected:
    int Enter(wxDialog* dialog) override;
    void ReportFailure(const wxString& message) override;
};

// A message box with this text and caption, answered with OK. An optional
// one that does not match leaves the box to the next expectation.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
    ExpectMessage(const wxString& message, const wxString& caption)
        : message(message), caption(caption) {}
    // A message box whose text starts with prefix.
    static ExpectMessage StartingWith(const wxString& prefix, const wxString& caption) {
        ExpectMessage e(prefix, caption);
        e.prefixOnly = true;
        return e;
    }
    // The box's text must also contain part.
    ExpectMessage Saying(const wxString& part) const {
        ExpectMessage e(*this);
        e.part = part;
        return e;
    }
    // Runs action when the box is shown (on the GUI thread, before it is answered).
    ExpectMessage Then(std::function<void()> action) const {
        ExpectMessage e(*this);
        e.action = std::move(action);
        return e;
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override;
    wxString GetDefaultDescription() const override;

private:
    bool Matches(wxMessageDialog* dialog) const;

    wxString message;
    wxString caption;
    wxString part;
    bool prefixOnly = false;
    std::function<void()> action;
};

// The password prompt, answered with the given password, or cancelled.
class ExpectPassword : public wxExpectModalBase<wxPasswordEntryDialog, ExpectPassword> {
public:
    static ExpectPassword Enter(const wxString& password) { return ExpectPassword(password, true); }
    static ExpectPassword Cancel() { return ExpectPassword(wxString(), false); }

protected:
    int OnInvoked(wxPasswordEntryDialog* dialog) const override;
    wxString GetDefaultDescription() const override;

private:
    ExpectPassword(const wxString& password, bool confirm) : password(password), confirm(confirm) {}
    wxString password;
    bool confirm;
};

// Shows an update dialog for the device modally and returns what ShowModal
// returned. With pressBegin, "Begin Update" is clicked once the device poll is
// through (or, for a device that cannot be polled, after a short while). watch
// runs every 10 ms while the dialog is open.
struct DialogRun {
    DeviceInfo device;
    UpdateTiming timing = ShortUpdateTiming();
    bool pressBegin = true;
    // Wait for the poll to fill "Device FW" before clicking (false: click at once).
    bool waitForPoll = true;
    std::function<void(SettingsDialog&)> watch;
    // Called before the dialog is shown, e.g. to look at its initial controls.
    std::function<void(SettingsDialog&)> inspect;
    // Called after ShowModal returned, before the dialog is destroyed.
    std::function<void(SettingsDialog&)> after;
};
int RunDialog(const DialogRun& run);

// The window named name inside the dialog.
template <class T>
T* Control(wxWindow& dialog, const char* name) {
    return dynamic_cast<T*>(wxWindow::FindWindowByName(name, &dialog));
}

// A device record as the device list fills it.
DeviceInfo MakeDevice(uint16_t productId, const wchar_t* serial, const wchar_t* versionText,
                      int imageIndex);
// Index of the package image with this name; -1 when there is none.
int ImageIndex(const char* name);

// True when a display could be opened for the GUI tests.
bool GuiAvailable();
