// Helpers for the window tests: pumping the event loop with short deadlines,
// answering modal dialogs while recording what they showed, and a frame
// fixture that goes away cleanly.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <wx/choicdlg.h>
#include <wx/msgdlg.h>
#include <wx/string.h>
#include <wx/testing.h>
#include <wx/weakref.h>

class kvd03_configureFrame;

// The toolkit's testing hook, except that a dialog nobody expected is
// answered with Cancel after the failure is reported, instead of being shown
// for real (which would wait for a user forever).
class GuiTestHook : public wxTestingModalHook {
public:
    using wxTestingModalHook::wxTestingModalHook;

protected:
    int Enter(wxDialog* dialog) override {
        const int result = wxTestingModalHook::Enter(dialog);
        return result == wxID_NONE ? wxID_CANCEL : result;
    }
};
#undef wxTEST_DIALOG_HOOK_CLASS
#define wxTEST_DIALOG_HOOK_CLASS GuiTestHook

// Runs code; any modal dialog it opens fails the test.
template <class Code>
void ExpectNoDialog(Code&& code) {
    GuiTestHook hook(__FILE__, __LINE__, "ExpectNoDialog");
    code();
    hook.CheckUnmetExpectations();
}

// Runs the event loop (timers, pending and idle events) until done() holds
// or timeoutMs passes; returns done().
bool PumpUntil(const std::function<bool()>& done, int timeoutMs);
// Runs the event loop for about ms milliseconds.
void PumpFor(int ms);

// What a message box showed.
struct ShownMessage {
    bool shown = false;
    wxString caption;
    wxString message;
    long style = 0;
};

// Answers a message box (with OK unless told otherwise) and records its
// caption and text; while it is shown, runs whileShown when given (to look at
// what the program has done by then).
class RecordMessage : public wxExpectModalBase<wxMessageDialog, RecordMessage> {
public:
    explicit RecordMessage(ShownMessage& into, int answer = wxID_OK,
                           std::function<void()> whileShown = {})
        : into_(&into), answer_(answer), whileShown_(std::move(whileShown)) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override;

private:
    ShownMessage* into_;
    int answer_;
    std::function<void()> whileShown_;
};

// What an image chooser offered.
struct ShownChoice {
    bool shown = false;
    wxString message;
    wxString caption;
    wxArrayString entries;
    int preselected = -1;
    bool okEnabled = true;  // as shown, before the answer
    bool refreshRunning = false;  // the device list's refresh timer, while shown
};

// Answers the single-choice dialog: picks entry `pick`, or cancels when pick < 0.
class AnswerChoice : public wxExpectModalBase<wxSingleChoiceDialog, AnswerChoice> {
public:
    AnswerChoice(ShownChoice& into, int pick) : into_(&into), pick_(pick) {}

protected:
    int OnInvoked(wxSingleChoiceDialog* dialog) const override;

private:
    ShownChoice* into_;
    int pick_;
};

// A device list window shown for one test and destroyed afterwards.
class FrameHolder {
public:
    FrameHolder();
    ~FrameHolder();
    kvd03_configureFrame& operator*() const { return *frame_; }
    kvd03_configureFrame* operator->() const { return frame_; }
    kvd03_configureFrame* get() const { return frame_; }
    // The window was destroyed (e.g. it closed itself).
    bool Gone() const { return !ref_; }

private:
    kvd03_configureFrame* frame_;
    wxWeakRef<wxWindow> ref_;
};

// Refreshes the window's list and waits until its rows are shown; false when
// that took longer than timeoutMs.
bool RefreshAndWait(kvd03_configureFrame& frame, int timeoutMs = 10000);
// The user's language setting, for one test: LANG as given and nothing that
// would override it (the program takes it at start-up, or at
// SetUpTranslations). The previous settings, and with them the English texts,
// come back afterwards.
class LanguageSetting {
public:
    explicit LanguageSetting(const wxString& lang);
    ~LanguageSetting();

private:
    struct Saved {
        const char* name;
        bool present;
        wxString value;
    };
    Saved saved[4] = {{"LANGUAGE", false, {}}, {"LC_ALL", false, {}}, {"LC_MESSAGES", false, {}},
                      {"LANG", false, {}}};
};

// Destroys a top-level window and waits until it is gone.
void DestroyAndWait(wxWindow* window);
