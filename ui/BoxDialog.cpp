/*
 * Turns the output of one child process into a table of devices and a closing summary. Start
 * launches the child and two reader threads, which queue every line as a thread event, so parsing
 * and window changes happen on the GUI thread. Output lines go through HandleEvent, which finds or
 * creates the row by serial and updates its labels and gauge; error lines are logged and a few are
 * kept. When both streams have ended, the readers are joined, the exit status is taken and Finish
 * writes the summary. The ended and stopRequested flags decide in MayClose whether the window may
 * go.
 */
#include "ui/BoxDialog.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "log/DiagnosticLog.h"
#include "platform/ChildProcess.h"

namespace {

// The id of a wxEVT_THREAD event selects the handler bound to it in the constructor.
enum : int { kLineId = 1, kErrorLineId, kStreamEndedId };

// A line longer than this is no event: it is passed on in pieces (and then
// ignored) rather than kept growing.
constexpr size_t kMaxLine = 64 * 1024;

// Reader thread: posts each line of one of the child's streams to `to`, then
// kStreamEndedId once the stream ended.
void ReadLines(platform::ChildProcess* child, bool errors, wxEvtHandler* to) {
    // wxQueueEvent may be called from another thread and takes ownership of the event, so it is
    // not deleted here.
    const auto post = [to](int id, const std::string& line) {
        auto* event = new wxThreadEvent(wxEVT_THREAD, id);
        event->SetPayload(line);
        wxQueueEvent(to, event);
    };
    const int id = errors ? kErrorLineId : kLineId;
    std::string pending;
    // The flag is tested only after the chunk is used, so bytes that arrive with the last read are
    // kept.
    for (bool more = true; more;) {
        std::string chunk;
        more = errors ? child->ReadErrors(chunk) : child->ReadOutput(chunk);
        pending += chunk;
        // A chunk may hold several lines or part of one: "ab\ncd" posts "ab" and leaves "cd" for
        // the next read to complete.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            post(id, pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        // Complete lines are already gone here, so pending is a single unfinished line; this
        // bounds the memory a stream without line ends can take.
        if (pending.size() > kMaxLine) {
            post(id, pending);
            pending.clear();
        }
    }
    // The last line may lack its line end.
    if (!pending.empty()) post(id, pending);
    // Posted last, so the dialog handles it after every line of this stream.
    post(kStreamEndedId, std::string());
}

// Fields of an event; a field of another type counts as missing.
std::string Text(const nlohmann::json& e, const char* key) {
    const auto it = e.find(key);
    return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Only whole numbers count: 42.5 or "42" gives the fallback.
int Number(const nlohmann::json& e, const char* key, int otherwise) {
    const auto it = e.find(key);
    return it != e.end() && it->is_number_integer() ? it->get<int>() : otherwise;
}
// True only for a JSON true; a missing field, false or the text "true" gives false.
bool Flag(const nlohmann::json& e, const char* key) {
    const auto it = e.find(key);
    return it != e.end() && it->is_boolean() && it->get<bool>();
}

// A stage as the update dialog names it, and the part of the whole update it
// starts at (the gauge shows the whole update).
struct StageView {
    // The key is compared with an event's "stage"; the name is only marked for translation and is
    // translated when it is shown.
    const char* key;
    const char* name;
    int from, to;  // percent of the whole
};
// Each stage starts where the one before it ends, from 0 to 100, so the gauge does not jump back
// between stages that come in this order.
const StageView kStages[] = {
    {"read", wxTRANSLATE("Read settings"), 0, 10},
    {"burn", wxTRANSLATE("Burning flash"), 10, 80},
    {"reboot", wxTRANSLATE("Wait for device boot up."), 80, 85},
    {"write", wxTRANSLATE("Writing settings"), 85, 95},
    {"verify", wxTRANSLATE("Verify settings"), 95, 100},
};
// Null for an unknown or empty key; HandleEvent then leaves the stage label and the gauge as they
// are.
const StageView* FindStage(const std::string& key) {
    for (const StageView& s : kStages)
        if (key == s.key) return &s;
    return nullptr;
}

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

// Builds the heading row first, then a row for each known device, in the order given. The panel
// and the grid must exist before RowOf is called, because it creates its controls in them.
BoxDialog::BoxDialog(wxWindow* parent, const std::vector<Device>& devices)
    : wxDialog(parent, wxID_ANY, _("Update devices"), wxDefaultPosition, wxSize(760, 460),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "BoxDialog") {
    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    rowPanel = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxVSCROLL, "BoxRows");
    rowPanel->SetScrollRate(0, 10);
    // Cells fill the grid from left to right, so the headings and each row must add exactly five;
    // one more or less would shift all that follow.
    grid = new wxFlexGridSizer(5, 4, 10);
    grid->AddGrowableCol(4);
    for (const wxString& title : {_("Device"), _("Serial number"), _("Stage"), wxString(),
                                  _("Result")})
        grid->Add(new wxStaticText(rowPanel, wxID_ANY, title));
    rowPanel->SetSizer(grid);
    outer->Add(rowPanel, 1, wxALL | wxEXPAND, 8);
    summary = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxSize(-1, 120),
                             wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP, wxDefaultValidator,
                             "BoxSummary");
    outer->Add(summary, 0, wxLEFT | wxRIGHT | wxEXPAND, 8);
    // With wxID_CANCEL the Escape key acts as this button too, and so passes through MayClose.
    closeButton = new wxButton(this, wxID_CANCEL, _("Stop"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "BoxClose");
    outer->Add(closeButton, 0, wxALL | wxALIGN_RIGHT, 8);
    SetSizer(outer);
    for (const Device& d : devices) {
        Row& row = RowOf(d.serial);
        row.model = d.model;
        row.from = d.from;
        row.modelText->SetLabel(d.model);
    }

    Bind(wxEVT_THREAD, &BoxDialog::OnLine, this, kLineId);
    Bind(wxEVT_THREAD, &BoxDialog::OnErrorLine, this, kErrorLineId);
    Bind(wxEVT_THREAD, &BoxDialog::OnStreamEnded, this, kStreamEndedId);
    Bind(wxEVT_CLOSE_WINDOW, &BoxDialog::OnCloseRequest, this);
    Bind(wxEVT_BUTTON, &BoxDialog::OnCloseButton, this, wxID_CANCEL);
}

BoxDialog::~BoxDialog() {
    // The readers end with the child: ask it to stop at its safe point first.
    if (child && !ended && !stopRequested) child->RequestStop();
    // The readers hold plain pointers to the child and to this dialog, so they must be gone before
    // the members are destroyed. Destroying a std::thread that is still joinable would also end
    // the program.
    JoinReaders();
}

// The joinable tests allow a second call, from the destructor after OnStreamEnded, and a call when
// no reader was started.
void BoxDialog::JoinReaders() {
    if (outReader.joinable()) outReader.join();
    if (errReader.joinable()) errReader.join();
}

bool BoxDialog::Start(const std::vector<std::string>& args) {
    child = std::make_unique<platform::ChildProcess>();
    std::string error;
    if (args.empty() || !child->Start(args, error)) {
        wxLogVerbose("box update: %s could not be started: %s",
                     args.empty() ? std::string("(no program)") : args[0], error);
        child.reset();
        // Nothing runs, so the window may close without a question.
        ended = true;
        summary->SetValue(wxString::Format(
            _("The update program could not be started: %s"),
            Utf8(args.empty() ? std::string() : args[0] + ": " + error)));
        closeButton->SetLabel(_("Close"));
        return false;
    }
    wxLogVerbose("box update: started %s (pid %lu)", args[0], child->Id());
    // One for each reader; OnStreamEnded counts down to zero.
    streamsOpen = 2;
    outReader = std::thread(ReadLines, child.get(), false, this);
    errReader = std::thread(ReadLines, child.get(), true, this);
    return true;
}

// Finds the row of a serial or appends a new one, so a device the window was not told of gets its
// row with its first event. The rows are held by pointer, so a returned reference stays valid when
// the vector grows.
BoxDialog::Row& BoxDialog::RowOf(const std::string& serial) {
    for (const auto& row : rows)
        if (row->serial == serial) return *row;
    auto row = std::make_unique<Row>();
    row->serial = serial;
    // The five cells are added in the order of the headings.
    row->modelText = new wxStaticText(rowPanel, wxID_ANY, wxString());
    grid->Add(row->modelText, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(new wxStaticText(rowPanel, wxID_ANY, Utf8(serial)), 0, wxALIGN_CENTER_VERTICAL);
    row->stageText = new wxStaticText(rowPanel, wxID_ANY, _("Waiting"));
    grid->Add(row->stageText, 0, wxALIGN_CENTER_VERTICAL);
    row->gauge = new wxGauge(rowPanel, wxID_ANY, 100, wxDefaultPosition, wxSize(140, -1));
    grid->Add(row->gauge, 0, wxALIGN_CENTER_VERTICAL);
    row->resultText = new wxStaticText(rowPanel, wxID_ANY, wxString());
    grid->Add(row->resultText, 0, wxALIGN_CENTER_VERTICAL | wxEXPAND);
    // Recomputes the scrollable area so that the new row can be reached.
    rowPanel->FitInside();
    rowPanel->Layout();
    rows.push_back(std::move(row));
    return *rows.back();
}

void BoxDialog::OnLine(wxThreadEvent& event) {
    HandleEvent(event.GetPayload<std::string>());
}

void BoxDialog::OnErrorLine(wxThreadEvent& event) {
    // The plain text of the program and its workers: the log keeps it.
    const std::string line = event.GetPayload<std::string>();
    wxLogVerbose("box update: %s", Utf8(line));
    // The first 20 lines are enough for Finish, which shows them only when no device reported.
    if (errorLines.size() < 20) errorLines.push_back(line);
}

// The streams may end in either order: the first end takes the count from 2 to 1 and returns, the
// second reaches 0 and goes on. Both readers have then posted their last event, so the join does
// not wait for more output and no line is still to be handled.
void BoxDialog::OnStreamEnded(wxThreadEvent&) {
    if (--streamsOpen > 0) return;
    JoinReaders();
    exitStatus = child->Wait();
    wxLogVerbose("box update: ended with status %d", exitStatus);
    Finish();
}

// Parsing without exceptions yields a discarded value for text that is not JSON. That is no
// object, so plain text and pieces of an overlong line are dropped. An object with a device and an
// unknown event still gets a row, but changes nothing in it.
void BoxDialog::HandleEvent(const std::string& line) {
    const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    const std::string serial = e.is_object() ? Text(e, "device") : std::string();
    const std::string kind = e.is_object() ? Text(e, "event") : std::string();
    if (serial.empty() || kind.empty()) return;  // not an event of a device
    Row& row = RowOf(serial);
    const StageView* stage = FindStage(Text(e, "stage"));
    if (kind == "device") {
        // The list's name of a device it knew; the command line's for the others.
        if (row.model.empty()) row.model = Utf8(Text(e, "model"));
        // An event without this version does not erase the one the row already has.
        if (!Text(e, "from").empty()) row.from = Text(e, "from");
        row.to = Text(e, "to");
        row.modelText->SetLabel(row.model);
    } else if (kind == "stage" && stage != nullptr) {
        row.stageText->SetLabel(wxGetTranslation(stage->name));
        row.gauge->SetValue(stage->from);
    } else if (kind == "progress" && stage != nullptr) {
        // Clamped so that a wrong percentage cannot move the gauge out of its stage; a missing one
        // counts as 0.
        const int percent = std::clamp(Number(e, "percent", 0), 0, 100);
        // Maps the stage's percentage onto the whole: "burn" at 50 gives 10 + 70 * 50 / 100 = 45.
        // Multiplying first matters in whole numbers, as 50 / 100 alone would be 0.
        row.gauge->SetValue(stage->from + (stage->to - stage->from) * percent / 100);
    } else if (kind == "waiting") {
        row.stageText->SetLabel(_("Waiting for another unit of the model"));
    } else if (kind == "skipped") {
        // Left alone by "Update all": no "result" follows when kvd03-cli decided it.
        row.reported = true;
        row.result = "skipped";
        row.advice = Text(e, "advice");
        if (row.model.empty()) row.model = Utf8(Text(e, "model"));
        row.modelText->SetLabel(row.model);
        row.stageText->SetLabel(_("Ended"));
        row.resultText->SetLabel(_("Skipped") +
                                 (row.advice.empty() ? wxString() : ": " + Utf8(row.advice)));
    } else if (kind == "result") {
        // Without this mark Finish would show the device as having no result.
        row.reported = true;
        row.result = Text(e, "result");
        row.advice = Text(e, "advice");
        row.backup = Text(e, "backup");
        row.verified = Flag(e, "settingsVerified");
        row.recover = Text(e, "recover");
        if (row.model.empty()) row.model = Utf8(Text(e, "model"));
        if (!Text(e, "from").empty()) row.from = Text(e, "from");
        if (!Text(e, "to").empty()) row.to = Text(e, "to");
        row.modelText->SetLabel(row.model);
        // Both are needed: "ok" without verified settings is shown as failed, and Finish uses the
        // same test.
        const bool ok = row.result == "ok" && row.verified;
        row.stageText->SetLabel(ok ? _("Done") : _("Ended"));
        // Otherwise the gauge stays where the update stopped.
        if (ok) row.gauge->SetValue(100);
        const bool nothingDone = row.result == "not done" || row.result == "unreachable";
        // WhatToDo reads the result, advice and recover fields, so they are set above. Without
        // advice the label stays short; the summary still says what to do.
        const wxString why = row.advice.empty() ? wxString() : ": " + WhatToDo(row);
        row.resultText->SetLabel(ok                         ? _("Update Ok!")
                                 : row.result == "skipped" ? _("Skipped") + why
                                 : nothingDone             ? _("Not updated") + why
                                                           : _("Failed") + why);
    }
    // New labels may be wider than the old ones, so the columns are laid out again.
    rowPanel->Layout();
}

void BoxDialog::Finish() {
    ended = true;
    closeButton->SetLabel(_("Close"));
    // MayClose disabled the button if a stop was requested.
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
            row->resultText->SetLabel(_("No result"));
            todo += Utf8(row->serial) + ": " +
                    _("Check the device in the list; if it says \"update not finished\", "
                      "select it and use File > Finish update.") +
                    "\n";
        } else if (!(row->result == "ok" && row->verified) && row->result != "skipped") {
            // Failures and updates without verified settings get a line here; skipped devices do
            // not.
            todo += Utf8(row->serial) + ": " + WhatToDo(*row) + "\n";
        }
        // Gives a line such as "M S1: 1.0 -> 1.1, ok, settings verified: yes"; an unknown version
        // is shown as "?", and the backup is added only if there is one.
        text += wxString::Format(
            _("%s %s: %s -> %s, %s, settings verified: %s%s"), row->model, Utf8(row->serial),
            Utf8(row->from.empty() ? "?" : row->from), Utf8(row->to.empty() ? "?" : row->to),
            row->reported ? Utf8(row->result) : _("no result"),
            row->verified ? _("yes") : _("no"),
            row->backup.empty() ? wxString() : ", " + _("backup:") + " " + Utf8(row->backup));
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

wxString BoxDialog::WhatToDo(const Row& row) {
    // The command line's sentence names its own commands and options: the
    // window says its own action instead.
    wxString text = Utf8(row.advice);
    // Appends a sentence and closes the one before it: "Failed" and "Try." become "Failed. Try.",
    // while an empty text becomes just "Try.".
    const auto sentence = [&text](const wxString& more) {
        if (!text.empty() && !text.EndsWith(".")) text += ".";
        text += (text.empty() ? "" : " ") + more;
    };
    // An unfinished update comes first, whatever the result says. Replace returns the number of
    // replacements, so 0 means the advice did not name the command and the action is appended
    // instead.
    if (!row.recover.empty()) {
        const wxString action = _("select it in the list and choose Finish update");
        if (text.Replace("run " + Utf8(row.recover), action) == 0)
            sentence(wxString::Format(_("To finish the update: %s."), action));
        return text;
    }
    // "not done" and "unreachable": the update ended before anything was written.
    if (row.result == "not done" || row.result == "unreachable") {
        // Its workers have no password to give; "Select" asks for it.
        if (text.Replace("use --password-file",
                         _("select it alone in the list and press Select, which asks for it")) ==
            0)
            sentence(_("Nothing was changed on it: select it alone in the list and press "
                       "Select."));
        else if (!text.EndsWith("."))
            text += ".";
    }
    // For other results the advice stands as it came, and may be empty.
    return text;
}

// Unlike RowOf, this creates no row for an unknown serial. The text is the translated label.
wxString BoxDialog::ResultOf(const std::string& serial) const {
    for (const auto& row : rows)
        if (row->serial == serial) return row->resultText->GetLabel();
    return wxString();
}

wxString BoxDialog::StageOf(const std::string& serial) const {
    for (const auto& row : rows)
        if (row->serial == serial) return row->stageText->GetLabel();
    return wxString();
}

// Empty until Finish has run or Start has failed.
wxString BoxDialog::SummaryText() const { return summary->GetValue(); }

// True when the window may go now. A yes to the question still returns false: it only requests the
// stop, and the user closes the window after Finish.
bool BoxDialog::MayClose() {
    if (ended) return true;
    if (stopRequested) return false;  // waiting for the workers' safe points
    if (wxMessageBox(_("Devices are being updated. Stop them? Each stops at its next safe "
                       "point; the window closes once all have stopped."),
                     _("Update devices"), wxYES_NO | wxNO_DEFAULT | wxCENTRE, this) != wxYES)
        return false;
    if (ended) return true;  // it ended while the question was shown
    // Set once, so that neither a further close nor the destructor sends the request again.
    stopRequested = true;
    child->RequestStop();
    closeButton->SetLabel(_("Stopping..."));
    closeButton->Disable();
    return false;
}

void BoxDialog::OnCloseRequest(wxCloseEvent& event) {
    // A close that cannot be vetoed goes on whatever the answer was.
    if (!MayClose() && event.CanVeto()) {
        event.Veto();
        return;
    }
    if (IsModal()) EndModal(wxID_OK);
    else Destroy();
}

void BoxDialog::OnCloseButton(wxCommandEvent&) {
    if (!MayClose()) return;
    // A dialog that is not modal is only hidden here, while OnCloseRequest destroys it.
    if (IsModal()) EndModal(wxID_OK);
    else Hide();
}
