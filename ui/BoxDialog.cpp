/*
 * Runs the update program as a child process and shows its progress, one row per device, with a
 * summary at the end. Two reader threads turn the child's output and error streams into queued
 * events, so rows and controls are touched on the window's thread alone. HandleEvent parses an
 * output line and updates the row of the device it names; error lines go to the log. Once both
 * streams have ended, OnStreamEnded joins the readers, waits for the child and calls Finish.
 * Closing before that goes through MayClose, which asks the child to stop and keeps the window
 * open.
 */
#include "ui/BoxDialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Products.h"
#include "devices/DeviceRecord.h"
#include "engine/FailureCodes.h"
#include "engine/UpdateEngine.h"
#include "engine/UpdateEvent.h"
#include "log/DiagnosticLog.h"
#include "package/PackageMatch.h"
#include "platform/ChildProcess.h"

namespace {

// Ids of the thread events; the constructor binds one handler to each, so a new id needs its own
// Bind.
enum : int { kLineId = 1, kErrorLineId, kStreamEndedId };

// A line longer than this is no event: it is passed on in pieces (and then
// ignored) rather than kept growing.
constexpr size_t kMaxLine = 64 * 1024;

// Reader thread: posts each line of one of the child's streams to `to`, then
// kStreamEndedId once the stream ended.
void ReadLines(platform::ChildProcess* child, bool errors, wxEvtHandler* to) {
    // wxQueueEvent may be called from another thread and takes ownership of the event, so it is
    // created with new and not deleted here.
    const auto post = [to](int id, const std::string& line) {
        auto* event = new wxThreadEvent(wxEVT_THREAD, id);
        event->SetPayload(line);
        wxQueueEvent(to, event);
    };
    const int id = errors ? kErrorLineId : kLineId;
    std::string pending;
    for (bool more = true; more;) {
        std::string chunk;
        // The last read may return text together with false, so the chunk is handled before the
        // loop ends.
        more = errors ? child->ReadErrors(chunk) : child->ReadOutput(chunk);
        pending += chunk;
        // Chunks need not end at line ends: "ab\ncd" followed by "ef\n" gives the lines "ab" and
        // "cdef".
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            post(id, pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        // Complete lines are gone by now, so what is measured is one unfinished line.
        if (pending.size() > kMaxLine) {
            post(id, pending);
            pending.clear();
        }
    }
    // A last line without a line break still counts.
    if (!pending.empty()) post(id, pending);
    // Posted after the stream's lines, and events are handled in the order queued, so the window
    // has seen them when it learns of the end.
    post(kStreamEndedId, std::string());
}

// The part of the whole update each stage takes (the gauge shows the whole
// update).
struct StageSpan {
    UpdateStage stage;
    // The ranges join up from 0 to 100, so the gauge does not jump back between stages run in this
    // order; a changed bound must be changed in the neighbouring stage too.
    int from, to;  // percent of the whole
};
const StageSpan kStageSpans[] = {
    {UpdateStage::Read, 0, 10},   {UpdateStage::Burn, 10, 80},    {UpdateStage::Reboot, 80, 85},
    {UpdateStage::Write, 85, 95}, {UpdateStage::Verify, 95, 100},
};
// Null when the event names no stage or one without a span; HandleEvent then leaves the stage text
// and gauge alone.
const StageSpan* FindSpan(const UpdateEvent& e) {
    if (!e.stageKnown) return nullptr;
    for (const StageSpan& s : kStageSpans)
        if (e.stage == s.stage) return &s;
    return nullptr;
}

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text); }

// A firmware or image name as the list shows it ("QF1A.01.040.0000" is
// "01.040"); "" when the text is no such name.
wxString ShortOf(const std::string& name) {
    // Room for six characters such as "01.040" and the closing zero.
    wchar_t version[7];
    ShortVersion(name.c_str(), version);
    return wxString(version) == kNoVersion ? wxString() : wxString(version);
}

// The list's name of a model's devices, for one the list did not show.
wxString ListName(const std::string& model) {
    // The first entry with this model decides; a model that is not in the table is shown by its
    // own text.
    for (const ProductEntry& p : kProducts)
        if (model == p.model) return p.nameFromUsb ? p.product : kDefaultProductName;
    return Utf8(model);
}

// Why kvd03-cli left a device alone (the "reason" of its events), in the
// window's words: what became of it (%s: the firmware it runs) and what to do
// ("": nothing, it ended well).
struct ReasonView {
    const char* key;
    const char* said;
    // EndedWell tests this for "", so adding an advice to a reason also turns its outcome from
    // "Skipped" or "Up to date" into "Not updated".
    const char* todo;
};
// wxTRANSLATE only marks these texts for extraction; Outcome and WhatToDo translate them when they
// are shown.
const ReasonView kReasons[] = {
    {"upToDate", wxTRANSLATE("up to date (%s)"), ""},
    {"newer", wxTRANSLATE("it runs a newer firmware (%s) than the package's"), ""},
    {"notComparable", wxTRANSLATE("its firmware (%s) cannot be compared with the package's image"),
     wxTRANSLATE("To install the package's image all the same, select it alone in the list and "
                 "press Select.")},
    {"noImage", wxTRANSLATE("the package has no image for its firmware (%s)"),
     wxTRANSLATE("Nothing was changed on it; this package cannot update it.")},
    {"bootLoader", wxTRANSLATE("it waits in its boot loader"),
     wxTRANSLATE("Select it alone in the list and press Select to choose its image.")},
    {"versionUnknown", wxTRANSLATE("it did not tell its firmware version"),
     wxTRANSLATE("Check the cable, press Refresh list and try again.")},
    {"noAnswer", wxTRANSLATE("it did not answer"),
     wxTRANSLATE("Check the cable, press Refresh list and try again.")},
    {"unfinished", wxTRANSLATE("its last update is not finished - its settings are in a backup"),
     wxTRANSLATE("Select it in the list and choose File > Finish update.")},
    {"inUse", wxTRANSLATE("another program is using it"),
     wxTRANSLATE("Close the other program or wait until it is done, then try again.")},
    {"password", wxTRANSLATE("it wants a password"),
     wxTRANSLATE("Select it alone in the list and press Select, which asks for it.")},
    {"noDevice", wxTRANSLATE("it was not found on the bus"),
     wxTRANSLATE("Plug it in, press Refresh list and try again.")},
    {"noSession", wxTRANSLATE("it did not open a session"),
     wxTRANSLATE("Nothing was changed on it: select it alone in the list and press Select.")},
    {"stopped", wxTRANSLATE("it was stopped before anything was written to it"),
     wxTRANSLATE("Update it again when you are ready.")},
    {"imageDoesNotFit", wxTRANSLATE("the image does not fit it"),
     wxTRANSLATE("Nothing was changed on it: select it alone in the list and press Select.")},
};
// Stands in for an empty or unknown reason. Its empty key keeps EndedWell from counting such a row
// as a good end.
const ReasonView kNoReason = {
    "", wxTRANSLATE("it was not updated"),
    wxTRANSLATE("Nothing was changed on it: select it alone in the list and press Select.")};
// The result refers to a static table or to kNoReason, so callers may hold on to it.
const ReasonView& FindReason(const std::string& key) {
    for (const ReasonView& r : kReasons)
        if (key == r.key) return r;
    return kNoReason;
}

// The window's own action for an update that did not finish.
struct WindowWords : UpdateObserver {
    bool OnPasswordNeeded(wxString&) override { return false; }
};
wxString FinishAction() {
    UnfinishedUpdate update;
    update.journaled = true;
    return WindowWords().HowToFinish(update);
}

// Left and Mid accept an empty text and then give an empty one.
wxString Capitalised(const wxString& text) { return text.Left(1).Upper() + text.Mid(1); }

}  // namespace

BoxDialog::BoxDialog(wxWindow* parent, const std::vector<Device>& devices,
                     const std::vector<Device>& listed)
    : wxDialog(parent, wxID_ANY, _("Update devices"), wxDefaultPosition, wxSize(760, 460),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "BoxDialog") {
    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    rowPanel = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL,
                                    "BoxRows");
    rowPanel->SetScrollRate(0, 10);
    // Five columns: RowOf must add exactly five items per device, or later rows shift sideways.
    // Column 4, counted from 0, is the result and takes the spare width.
    grid = new wxFlexGridSizer(5, 4, 10);
    grid->AddGrowableCol(4);
    for (const wxString& title :
         {_("Name"), _("Serial number"), _("Stage"), wxString(), _("Result")})
        grid->Add(new wxStaticText(rowPanel, wxID_ANY, title));
    rowPanel->SetSizer(grid);
    outer->Add(rowPanel, 1, wxALL | wxEXPAND, 8);
    summary = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 120),
                             wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP, wxDefaultValidator,
                             "BoxSummary");
    outer->Add(summary, 0, wxLEFT | wxRIGHT | wxEXPAND, 8);
    // The id wxID_CANCEL makes the Escape key act as this button too, so both end up in
    // OnCloseButton.
    closeButton = new wxButton(this, wxID_CANCEL, _("Stop"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "BoxClose");
    outer->Add(closeButton, 0, wxALL | wxALIGN_RIGHT, 8);
    SetSizer(outer);
    // The parameter hides the member of the same name, hence this->. The devices to update come
    // first and the listed ones after them; RowOf lets the last match win.
    this->listed = devices;
    this->listed.insert(this->listed.end(), listed.begin(), listed.end());
    // Gives the devices their "Waiting" rows before the program says anything. RowOf reads the
    // member list and fills the grid, so both must be ready.
    for (const Device& d : devices) RowOf(d.serial);
    // Skip lets the panel do its own layout; the wrapping is put off until after it, because it
    // measures the result column's position.
    rowPanel->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        CallAfter([this] { WrapResults(); });
    });

    // Bound in the constructor, and so before Start creates the threads that post these events.
    Bind(wxEVT_THREAD, &BoxDialog::OnLine, this, kLineId);
    Bind(wxEVT_THREAD, &BoxDialog::OnErrorLine, this, kErrorLineId);
    Bind(wxEVT_THREAD, &BoxDialog::OnStreamEnded, this, kStreamEndedId);
    Bind(wxEVT_CLOSE_WINDOW, &BoxDialog::OnCloseRequest, this);
    Bind(wxEVT_BUTTON, &BoxDialog::OnCloseButton, this, wxID_CANCEL);
}

// The readers use the child through a plain pointer, and destroying a thread that is still
// joinable terminates the program, so they are joined before the members go. The join blocks until
// the child's streams end.
BoxDialog::~BoxDialog() {
    // The readers end with the child: ask it to stop at its safe point first.
    if (child && !ended && !stopRequested) child->RequestStop();
    JoinReaders();
}

// Called at the normal end and again by the destructor; joinable() makes the second call do
// nothing.
void BoxDialog::JoinReaders() {
    if (outReader.joinable()) outReader.join();
    if (errReader.joinable()) errReader.join();
}

// args[0] is the program. On failure the window counts as ended, so it closes without a question
// and the summary shows the error; no reader thread exists in that case.
bool BoxDialog::Start(const std::vector<std::string>& args) {
    child = std::make_unique<platform::ChildProcess>();
    std::string error;
    if (args.empty() || !child->Start(args, error)) {
        wxLogVerbose("box update: %s could not be started: %s",
                     args.empty() ? std::string("(no program)") : args[0], error);
        child.reset();
        ended = true;
        summary->SetValue(
            wxString::Format(_("The update program could not be started: %s"),
                             Utf8(args.empty() ? std::string() : args[0] + ": " + error)));
        closeButton->SetLabel(_("Close"));
        return false;
    }
    wxLogVerbose("box update: started %s (pid %lu)", args[0], child->Id());
    // Counts the streams still being read. It changes only in this thread, here and in
    // OnStreamEnded, so it needs no lock.
    streamsOpen = 2;
    outReader = std::thread(ReadLines, child.get(), false, this);
    errReader = std::thread(ReadLines, child.get(), true, this);
    return true;
}

// Finds the device's row or creates it, so a device first named by the program gets one as well.
// Rows are held through unique_ptr: when the vector grows, only the pointers move and a returned
// reference stays valid.
BoxDialog::Row& BoxDialog::RowOf(const std::string& serial) {
    for (const auto& row : rows)
        if (row->serial == serial) return *row;
    auto row = std::make_unique<Row>();
    row->serial = serial;
    for (const Device& d : listed)
        if (d.serial == serial) {
            row->name = d.name;
            // "No version" is kept as an empty text, which lets Describe fill in the version once
            // an event tells it.
            row->from = Utf8(d.from) == kNoVersion ? wxString() : Utf8(d.from);
        }
    row->modelText = new wxStaticText(rowPanel, wxID_ANY, row->name);
    grid->Add(row->modelText, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(new wxStaticText(rowPanel, wxID_ANY, Utf8(serial)), 0, wxALIGN_CENTER_VERTICAL);
    row->stageText = new wxStaticText(rowPanel, wxID_ANY, _("Waiting"));
    grid->Add(row->stageText, 0, wxALIGN_CENTER_VERTICAL);
    row->gauge = new wxGauge(rowPanel, wxID_ANY, 100, wxDefaultPosition, wxSize(140, -1));
    grid->Add(row->gauge, 0, wxALIGN_CENTER_VERTICAL);
    row->resultText = new wxStaticText(rowPanel, wxID_ANY, wxString());
    grid->Add(row->resultText, 0, wxALIGN_CENTER_VERTICAL | wxEXPAND);
    // Updates the scrollable area, so a row added below the visible part can be reached.
    rowPanel->FitInside();
    rowPanel->Layout();
    rows.push_back(std::move(row));
    return *rows.back();
}

void BoxDialog::OnLine(wxThreadEvent& event) { HandleEvent(event.GetPayload<std::string>()); }

void BoxDialog::OnErrorLine(wxThreadEvent& event) {
    // The plain text of the program and its workers: the log keeps it.
    const std::string line = event.GetPayload<std::string>();
    wxLogVerbose("box update: %s", Utf8(line));
    // The first 20 lines are kept for Finish, which shows them when no device reported anything.
    if (errorLines.size() < 20) errorLines.push_back(line);
}

void BoxDialog::OnStreamEnded(wxThreadEvent&) {
    // The first stream to end only lowers the count. After the second, both readers have posted
    // their last event, so joining them does not hold up the window for long.
    if (--streamsOpen > 0) return;
    JoinReaders();
    exitStatus = child->Wait();
    wxLogVerbose("box update: ended with status %d", exitStatus);
    Finish();
}

// Updates one row from one line of output. Text that is no event is dropped here, and so is an
// event without a device. The stage and progress branches need a known span; without one the event
// changes nothing in the row.
void BoxDialog::HandleEvent(const std::string& line) {
    UpdateEvent e;
    if (!ParseUpdateEvent(line, e) || e.device.empty()) return;  // not an event of a device
    Row& row = RowOf(e.device);
    const StageSpan* stage = FindSpan(e);
    if (e.kind == UpdateEventKind::Device) {
        Describe(row, e);
    } else if (e.kind == UpdateEventKind::Stage && stage != nullptr) {
        row.stageText->SetLabel(wxGetTranslation(StageLabel(stage->stage)));
        row.gauge->SetValue(stage->from);
    } else if (e.kind == UpdateEventKind::Progress && stage != nullptr) {
        const int percent = std::clamp(e.percent, 0, 100);
        // Scales the stage's percentage into its span: 50 percent of Burn (10 to 80) gives 10 + 70
        // * 50 / 100 = 45. The clamp keeps a value outside 0 to 100 from leaving the span.
        row.gauge->SetValue(stage->from + (stage->to - stage->from) * percent / 100);
    } else if (e.kind == UpdateEventKind::Waiting) {
        row.stageText->SetLabel(_("Waiting for another unit of the model"));
    } else if (e.kind == UpdateEventKind::Skipped || e.kind == UpdateEventKind::Result) {
        // Skipped: left alone by "Update all"; a result may follow.
        Describe(row, e);
        row.reported = true;
        // A later result replaces an earlier skip along with its code and flags, but the reason
        // and backup already known stay when the new event carries none.
        row.result = e.kind == UpdateEventKind::Skipped ? kResultSkipped : e.result;
        if (!e.reason.empty()) row.reason = e.reason;
        // Ended before anything was written: its reason says why (a code it
        // carries, a stop before the burn, is no failure of the device).
        row.code = Untouched(row) ? 0 : e.code;
        if (!e.backup.empty()) row.backup = e.backup;
        row.verified = e.settingsVerified;
        row.unfinished = !e.recover.empty();
        row.stageText->SetLabel(EndedWell(row) && row.result == kResultOk ? _("Done") : _("Ended"));
        // Without verified settings the gauge stays where the last stage left it.
        if (row.result == kResultOk && row.verified) row.gauge->SetValue(100);
        const wxString todo = WhatToDo(row);
        ShowResult(row, Outcome(row) + (todo.empty() ? wxString() : " " + todo));
    }
    rowPanel->Layout();
}

// The name and the old firmware keep the first value found, so what the list showed wins over the
// event. The new firmware follows the latest event that names one.
void BoxDialog::Describe(Row& row, const UpdateEvent& e) {
    if (row.name.empty()) row.name = ListName(e.model);
    if (row.from.empty()) row.from = ShortOf(WithoutDash(e.from));
    if (!ShortOf(e.to).empty()) row.to = ShortOf(e.to);
    row.modelText->SetLabel(row.name);
}

void BoxDialog::ShowResult(Row& row, const wxString& text) {
    // Keeps the text without line breaks, for wrapping it again and for ResultOf.
    row.shown = text;
    row.resultText->SetLabel(text);
    WrapResults();
}

void BoxDialog::WrapResults() {
    for (const auto& row : rows) {
        if (row->shown.empty()) continue;
        // What the panel leaves right of the result's column (at least a
        // little, should the panel be narrower than the other columns).
        const int width =
            std::max(rowPanel->GetClientSize().x - row->resultText->GetPosition().x - 12, 120);
        // Wrap puts line breaks into the label itself. Starting from the whole text lets the lines
        // grow again when the window is widened.
        row->resultText->SetLabel(row->shown);
        row->resultText->Wrap(width);
    }
    rowPanel->Layout();
    rowPanel->FitInside();
}

void BoxDialog::Finish() {
    ended = true;
    closeButton->SetLabel(_("Close"));
    closeButton->Enable();
    wxString text;
    wxString todo;
    bool anyReported = false;
    for (const auto& row : rows) {
        anyReported = anyReported || row->reported;
        if (!row->reported) {
            // The program ended without a word on this device: what happened
            // to it is not known; the list shows whether an update is unfinished.
            row->stageText->SetLabel(_("Ended"));
            ShowResult(*row, Outcome(*row) + " " + WhatToDo(*row));
        }
        const wxString what = WhatToDo(*row);
        if (!what.empty()) todo += row->name + " " + Utf8(row->serial) + ": " + what + "\n";
        text += row->name + " " + Utf8(row->serial) + ": ";
        if (row->result == kResultOk)
            text += wxString::Format(_("%s -> %s, %s, settings verified: %s"), row->from, row->to,
                                     Outcome(*row), row->verified ? _("yes") : _("no"));
        else
            text += Outcome(*row);
        // Its backup after the sentence's last word.
        if (text.EndsWith(".")) text.RemoveLast();
        if (!row->backup.empty()) text += ", " + _("backup:") + " " + Utf8(row->backup);
        text += "\n";
    }
    // Nothing came of any device (a bad command line, a program that failed):
    // its own words.
    if (!anyReported)
        for (const std::string& line : errorLines) text += Utf8(line) + "\n";
    if (!todo.empty()) text += "\n" + _("What to do:") + "\n" + todo;
    summary->SetValue(text);
    rowPanel->Layout();
}

// The results that mean nothing was written to the device. HandleEvent clears the code for them,
// so the reason and not a failure code explains the row.
bool BoxDialog::Untouched(const Row& row) {
    return row.result == kResultSkipped || row.result == kResultNotDone ||
           row.result == kResultNothingDone || row.result == kResultUnreachable;
}

bool BoxDialog::Unknown(const Row& row) {
    // No result, or one that says neither a code nor a reason (its program
    // ended in another way): the list shows how the device stands.
    if (!row.reported) return true;
    // An update reported as done but without verified settings counts as unknown, not as a
    // success.
    if (row.result == kResultOk) return !row.verified;
    return row.result != kResultKilled && row.code == 0 && row.reason.empty() && !Untouched(row);
}

// True for a verified update, and for a device left alone with nothing to do. "upToDate" has a key
// and an empty advice, so it passes; "noAnswer" has an advice and does not. A code or an
// unfinished update rules out the second case.
bool BoxDialog::EndedWell(const Row& row) {
    if (row.result == kResultOk) return row.verified;
    const ReasonView& reason = FindReason(row.reason);
    return row.code == 0 && !row.unfinished && reason.key[0] != '\0' && reason.todo[0] == '\0';
}

// The order of the tests matters: a failure code is told before the row can count as unknown, and
// a killed program before the reason is looked up. With the old firmware 01.040, "upToDate" gives
// "Up to date (01.040)" and "newer" gives "Skipped: it runs a newer firmware (01.040) than the
// package's."
wxString BoxDialog::Outcome(const Row& row) {
    if (row.result == kResultOk && row.verified) return _("Update Ok!");
    if (row.code == kUpdatedNotCarried)
        return _(
            "Updated, but some settings could not be carried over; the backup keeps their "
            "values.");
    if (row.code != 0)
        return _("Failed") + ": " + _("Code (") + wxString::Format("%d", row.code) + ").";
    if (Unknown(row)) return _("No result") + ".";
    if (row.result == kResultKilled)
        return row.unfinished ? _("Failed: its update program ended in the middle of the update.")
                              : _("Not updated: its update program ended before anything was "
                                  "written to it.");
    const ReasonView& reason = FindReason(row.reason);
    // The reasons without %s take no notice of the version; "?" stands for one that is not known.
    const wxString said = wxString::Format(wxGetTranslation(reason.said),
                                           row.from.empty() ? wxString("?") : row.from);
    if (EndedWell(row))
        return row.reason == "upToDate" ? Capitalised(said) : _("Skipped") + ": " + said + ".";
    return _("Not updated") + ": " + said + ".";
}

// Gives the advice that goes with Outcome, or "" when the row ended well. An unknown row that is
// marked unfinished passes the first test, since its backup and the way to finish it say more than
// the general hint.
wxString BoxDialog::WhatToDo(const Row& row) {
    if (Unknown(row) && !row.unfinished)
        return _(
            "Check the device in the list; if it says \"update not finished\", select it "
            "and use File > Finish update.");
    if (EndedWell(row)) return wxString();
    // Where the device stands after its code, in the window's sentence (those
    // that count settings the event does not count say it without the number).
    wxString where;
    if (row.code == kFailSettingsNotWritten)
        where = _("Some settings could not be written back. The device runs its new "
                  "firmware.") +
                " ";
    else if (row.code != 0 && row.code != kUpdatedNotCarried)
        where = FailureAdvice(row.code, row.unfinished) + " ";
    // An update that did not finish: its backup and the window's action.
    if (row.unfinished) {
        if (row.backup.empty())
            return where + wxString::Format(_("To finish the update: %s."), FinishAction());
        return where + wxString::Format(_("Its settings are saved in %s. To finish the update: "
                                          "%s."),
                                        Utf8(row.backup), FinishAction());
    }
    if (!where.empty()) return where.Trim();
    if (row.code != 0 || row.result == kResultKilled)
        return _("Update it again when you are ready.");
    // Reached without a code and without a killed program, so the reason alone decides.
    return wxGetTranslation(FindReason(row.reason).todo);
}

// Gives the text without the line breaks Wrap added to the label; "" for a serial number that has
// no row.
wxString BoxDialog::ResultOf(const std::string& serial) const {
    for (const auto& row : rows)
        if (row->serial == serial) return row->shown;
    return wxString();
}

wxString BoxDialog::StageOf(const std::string& serial) const {
    for (const auto& row : rows)
        if (row->serial == serial) return row->stageText->GetLabel();
    return wxString();
}

wxString BoxDialog::NameOf(const std::string& serial) const {
    for (const auto& row : rows)
        if (row->serial == serial) return row->name;
    return wxString();
}

wxString BoxDialog::SummaryText() const { return summary->GetValue(); }

// True when the window may go now. While the program runs, the first call asks the user; after a
// yes, this and further calls return false until Finish has set ended.
bool BoxDialog::MayClose() {
    if (ended) return true;
    if (stopRequested) return false;  // waiting for the workers' safe points
    if (wxMessageBox(_("Devices are being updated. Stop them? Each stops at its next safe "
                       "point; the window closes once all have stopped."),
                     _("Update devices"), wxYES_NO | wxNO_DEFAULT | wxCENTRE, this) != wxYES)
        return false;
    // The message box handles events while it is open, so Finish may have run by now; there is
    // then nothing left to stop.
    if (ended) return true;  // it ended while the question was shown
    stopRequested = true;
    child->RequestStop();
    closeButton->SetLabel(_("Stopping..."));
    closeButton->Disable();
    return false;
}

void BoxDialog::OnCloseRequest(wxCloseEvent& event) {
    // A close that cannot be vetoed goes ahead whatever MayClose says; the destructor then waits
    // for the child.
    if (!MayClose() && event.CanVeto()) {
        event.Veto();
        return;
    }
    if (IsModal())
        EndModal(wxID_OK);
    else
        Destroy();
}

void BoxDialog::OnCloseButton(wxCommandEvent&) {
    if (!MayClose()) return;
    // Unlike a close request, the button only hides a modeless window and leaves the object alive.
    if (IsModal())
        EndModal(wxID_OK);
    else
        Hide();
}
