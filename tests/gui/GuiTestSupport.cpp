#include "tests/gui/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include "app/Translations.h"
#include "ui/kvd03_configureFrame.h"

namespace {

void PumpOnce() {
    wxTheApp->Yield(true);
    // Idle time is when the toolkit deletes destroyed windows.
    wxTheApp->ProcessIdle();
}

}  // namespace

bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    wxStopWatch watch;
    while (!done()) {
        // After the timeout done() is asked once more with no pump in between, so it must tolerate
        // repeated calls.
        if (watch.Time() > timeoutMs) return done();
        PumpOnce();
        wxMilliSleep(2);
    }
    return true;
}

void PumpFor(int ms) {
    wxStopWatch watch;
    while (watch.Time() < ms) {
        PumpOnce();
        wxMilliSleep(2);
    }
}

int RecordMessage::OnInvoked(wxMessageDialog* dialog) const {
    into_->shown = true;
    into_->caption = dialog->GetCaption();
    into_->message = dialog->GetMessage();
    into_->style = dialog->GetMessageDialogStyle();
    // Runs once the record is filled but before the answer is returned, so it sees the dialog
    // still open.
    if (whileShown_) whileShown_();
    return answer_;
}

int AnswerChoice::OnInvoked(wxSingleChoiceDialog* dialog) const {
    into_->shown = true;
    into_->caption = dialog->GetTitle();
    into_->preselected = -1;
    if (auto* frame = dynamic_cast<kvd03_configureFrame*>(dialog->GetParent()))
        into_->refreshRunning = frame->RefreshTimer().IsRunning();
    into_->message.clear();
    into_->entries.clear();
    for (wxWindow* child : dialog->GetChildren()) {
        if (wxStaticText* text = dynamic_cast<wxStaticText*>(child))
            into_->message += text->GetLabel();
        if (wxListBox* box = dynamic_cast<wxListBox*>(child)) {
            into_->entries = box->GetStrings();
            // What the user sees highlighted.
            into_->preselected = box->GetSelection();
        }
    }
    if (wxWindow* ok = dialog->FindWindow(wxID_OK)) {
        // Runs the pending enable and disable handlers now; otherwise IsEnabled() could report a
        // stale state.
        dialog->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        into_->okEnabled = ok->IsEnabled();
    }
    // A negative pick cancels, while 0 already chooses the first entry.
    if (pick_ < 0) return wxID_CANCEL;
    dialog->SetSelection(pick_);
    return wxID_OK;
}

FrameHolder::FrameHolder() : frame_(new kvd03_configureFrame(nullptr, wxID_ANY)), ref_(frame_) {
    // The build's simulated command line identifies the devices (the one
    // beside a test program is not the simulated one).
    frame_->SetBoxProgram({KVD_CLI_PATH});
    frame_->Show();
}

bool RefreshAndWait(kvd03_configureFrame& frame, int timeoutMs) {
    frame.RefreshDeviceList();
    return PumpUntil([&] { return !frame.Refreshing(); }, timeoutMs);
}

FrameHolder::~FrameHolder() {
    if (ref_) DestroyAndWait(frame_);
}

void DestroyAndWait(wxWindow* window) {
    // The weak reference turns null when the window is deleted, which Destroy() may postpone to
    // idle time.
    wxWeakRef<wxWindow> ref(window);
    window->Destroy();
    EXPECT_TRUE(PumpUntil([&] { return !ref; }, 2000)) << "window not destroyed";
}

LanguageSetting::LanguageSetting(const wxString& lang) {
    for (Saved& s : saved) {
        s.present = wxGetEnv(s.name, &s.value);
        wxUnsetEnv(s.name);
    }
    wxSetEnv("LANG", lang);
}

LanguageSetting::~LanguageSetting() {
    for (const Saved& s : saved) {
        if (s.present)
            wxSetEnv(s.name, s.value);
        else
            wxUnsetEnv(s.name);
    }
    SetUpTranslations();
}
