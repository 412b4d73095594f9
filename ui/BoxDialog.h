// The window's update of several devices at once ("Update selected", "Update
// all"): one kvd03-cli process runs "update --json S1 S2 ..." (or "--all"); it
// starts a worker process per device, lets units of one model take turns in
// their boot loader and reports JSON Lines events (docs/CLI.md). This dialog
// shows each device's row (model, serial, stage, a gauge, the result) and, at
// the end, the summary and the one thing to do for each device that did not
// end well.
//
// Threads and lifetime: the dialog belongs to the GUI thread. Two reader
// threads block on the child's standard output and error and post each line
// to the dialog; they end when the child closes its streams (it ended), and
// are joined on the GUI thread before the child's status is taken. The dialog
// cannot be closed while the child runs: closing asks, then sends the stop
// request (the workers stop at their safe points) and the dialog waits for the
// end. The destructor, should it come first, does the same without asking.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/dialog.h>

class wxButton;
class wxFlexGridSizer;
class wxGauge;
class wxScrolledWindow;
class wxStaticText;
class wxTextCtrl;
class wxThreadEvent;
struct UpdateEvent;
namespace platform {
class ChildProcess;
}

class BoxDialog : public wxDialog {
public:
    // A device the window knows before the child reports it.
    struct Device {
        std::string serial;
        wxString name;     // as the device list shows it
        std::string from;  // the firmware it runs, as the list shows it ("01.040")
    };

    // devices: a row each at once ("Update selected"); listed: every device
    // of the list, whose name and firmware a row takes when the child reports
    // it ("Update all").
    BoxDialog(wxWindow* parent, const std::vector<Device>& devices,
              const std::vector<Device>& listed = {});
    ~BoxDialog() override;

    // Starts the child process (args[0] the program). False when it could not
    // be started; the reason is then shown in the summary.
    bool Start(const std::vector<std::string>& args);

    // The child ended and every line it wrote was shown.
    bool Ended() const { return ended; }
    // What a device's row shows as its result ("" while it runs, or for a
    // serial without a row) and the summary text.
    wxString ResultOf(const std::string& serial) const;
    wxString StageOf(const std::string& serial) const;
    wxString NameOf(const std::string& serial) const;
    wxString SummaryText() const;

private:
    struct Row {
        std::string serial;
        wxString name;
        wxString from, to;  // short versions ("01.040")
        std::string result, reason, backup;
        int code = 0;  // its "Code (N)"; 0: none
        bool verified = false;
        bool reported = false;    // its "result" (or "skipped") event came
        bool unfinished = false;  // its update did not finish (a "recover" came)
        wxString shown;           // the result as the row shows it, before wrapping
        wxStaticText* modelText = nullptr;
        wxStaticText* stageText = nullptr;
        wxGauge* gauge = nullptr;
        wxStaticText* resultText = nullptr;
    };

    Row& RowOf(const std::string& serial);
    // The name and firmware of a reported device: the list's, else the model's.
    void Describe(Row& row, const UpdateEvent& event);
    void ShowResult(Row& row, const wxString& text);
    // Every result wrapped to the width the row panel leaves it.
    void WrapResults();
    void OnLine(wxThreadEvent& event);
    void OnErrorLine(wxThreadEvent& event);
    void OnStreamEnded(wxThreadEvent& event);
    void HandleEvent(const std::string& line);
    void Finish();
    // What became of a device, in the window's words, and the one thing to do
    // when it did not end well ("" when there is nothing to do).
    static wxString Outcome(const Row& row);
    static wxString WhatToDo(const Row& row);
    static bool EndedWell(const Row& row);
    // Ended before anything was written to it, by its result.
    static bool Untouched(const Row& row);
    // How it ended is not known (no result, or one without code or reason).
    static bool Unknown(const Row& row);
    // Closing: asks while the devices are updated, then requests the stop.
    void OnCloseRequest(wxCloseEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    bool MayClose();
    void JoinReaders();

    std::vector<Device> listed;
    std::vector<std::unique_ptr<Row>> rows;
    wxScrolledWindow* rowPanel = nullptr;
    wxFlexGridSizer* grid = nullptr;
    wxTextCtrl* summary = nullptr;
    wxButton* closeButton = nullptr;
    std::unique_ptr<platform::ChildProcess> child;
    std::thread outReader, errReader;
    int streamsOpen = 0;
    bool ended = false;
    bool stopRequested = false;
    int exitStatus = -1;
    std::vector<std::string> errorLines;  // the child's plain text, for a start that failed
};
