// File > "Save settings…" and "Restore settings…", Help > "Update history":
// the device list's way to the settings backups (engine/SettingsBackup.h) and
// the update history (engine/UpdateHistory.h).
#include <algorithm>

#include <wx/datetime.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "engine/SettingsBackup.h"
#include "engine/UpdateHistory.h"
#include "engine/UpdateJournal.h"
#include "package/PackageMatch.h"
#include "ui/BackupChoice.h"
#include "ui/ControlNames.h"
#include "ui/EngineEnd.h"
#include "ui/ListColumns.h"
#include "ui/SettingsDialog.h"
#include "ui/kvd03_configureFrame.h"

namespace {

// A backup the history names, with what it was taken before while the file
// is there to say it: "…/00001111-….json (taken before the update to 01.047)".
wxString BackupText(const std::string& path) {
    const wxString text = wxString::FromUTF8(path);
    if (text.empty() || !wxFileExists(text)) return text;
    const wxString before = TakenBeforeText(ListedBackupAt(text));
    return before.empty() ? text
                          : text + " (" + wxString::Format(_("taken before %s"), before) + ")";
}

// The history, newest first, as a table.
class HistoryDialog : public wxDialog {
public:
    HistoryDialog(wxWindow* parent, const std::vector<HistoryRecord>& records)
        : wxDialog(parent, wxID_ANY, _("Update history"), wxDefaultPosition, wxSize(900, 400),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
        auto* table = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxLC_REPORT | wxLC_SINGLE_SEL, wxDefaultValidator,
                                     history_window::kTable);
        const char* const titles[] = {
            wxTRANSLATE("Time"),          wxTRANSLATE("What"),         wxTRANSLATE("Device"),
            wxTRANSLATE("Serial number"), wxTRANSLATE("Old firmware"), wxTRANSLATE("New firmware"),
            wxTRANSLATE("Result"),        wxTRANSLATE("Duration"),     wxTRANSLATE("Backup")};
        for (const char* title : titles) table->AppendColumn(wxGetTranslation(title));
        long row = 0;
        for (auto it = records.rbegin(); it != records.rend(); ++it, ++row) {
            const HistoryRecord& r = *it;
            table->InsertItem(row, wxString::FromUTF8(r.time));
            table->SetItem(row, 1, wxString::FromUTF8(r.kind));
            table->SetItem(row, 2, wxString::FromUTF8(r.model));
            table->SetItem(row, 3, wxString::FromUTF8(r.serial));
            table->SetItem(row, 4, wxString::FromUTF8(r.oldFirmware));
            table->SetItem(row, 5, wxString::FromUTF8(r.newFirmware));
            table->SetItem(row, 6, wxString::FromUTF8(r.text));
            table->SetItem(row, 7, wxString::Format("%.1f s", double(r.durationMs) / 1000.0));
            table->SetItem(row, 8, BackupText(r.backup));
        }
        FitColumns(table);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(table, 1, wxEXPAND | wxALL, 5);
        sizer->Add(CreateStdDialogButtonSizer(wxOK), 0, wxEXPAND | wxALL, 5);
        SetSizer(sizer);
        Layout();
        ShowEveryColumn(table);
    }
};

}  // namespace

void kvd03_configureFrame::AddBackupMenuItems(wxMenu* file, wxMenu* help) {
    file->Insert(0, ID_MENU_SAVE_SETTINGS, Tr("Save settings…"),
                 _("Read the selected device's settings into a backup file"));
    file->Insert(1, ID_MENU_RESTORE_SETTINGS, Tr("Restore settings…"),
                 _("Write a backup file's settings to the selected device"));
    file->Insert(2, ID_MENU_FINISH_UPDATE, _("Finish update"),
                 _("Finish the selected device's update that did not end: its image, then the "
                   "settings saved before it"));
    file->InsertSeparator(3);
    help->Append(ID_MENU_HISTORY, _("Update history"), _("Every update, restore and failure"));
    fileChooser = [this](bool save, const wxString& folder, const wxString& name) {
        wxFileDialog chooser(
            this, Tr(save ? "Save settings…" : "Restore settings…"), folder, name,
            "JSON (*.json)|*.json",
            save ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        return chooser.ShowModal() == wxID_OK ? chooser.GetPath() : wxString();
    };
    Bind(wxEVT_MENU, &kvd03_configureFrame::OnSaveSettings, this, ID_MENU_SAVE_SETTINGS);
    Bind(wxEVT_MENU, &kvd03_configureFrame::OnRestoreSettings, this, ID_MENU_RESTORE_SETTINGS);
    Bind(wxEVT_MENU, &kvd03_configureFrame::OnHistory, this, ID_MENU_HISTORY);
    Bind(wxEVT_MENU, &kvd03_configureFrame::OnFinishUpdate, this, ID_MENU_FINISH_UPDATE);
}

void kvd03_configureFrame::OnFinishUpdate(wxCommandEvent&) {
    if (selectedIndex >= deviceCount) return;
    const DeviceInfo device = devices[selectedIndex];
    const JournalRecord* record = UnfinishedOf(device);
    if (record == nullptr) {
        wxMessageBox(_("The selected device has no unfinished update."), _("Finish update"),
                     wxOK | wxCENTRE, this);
        return;
    }
    // The update runner finishes it from wherever the device stands (a boot
    // loader's image is chosen first, the record's preselected).
    RunSelected(selectedIndex);
}

void kvd03_configureFrame::OnHistory(wxCommandEvent&) {
    HistoryDialog dialog(this, ReadHistory(DataFolder()));
    dialog.ShowModal();
}

namespace {

// The running device of the list's selection, or null (with a message).
const DeviceInfo* RunningSelection(kvd03_configureFrame& frame) {
    if (frame.SelectedIndex() >= frame.DeviceCount() ||
        RunsBootLoader(frame.Device(frame.SelectedIndex()))) {
        wxMessageBox(_("Select a device that runs its firmware in the list first."), _("Settings"),
                     wxOK | wxCENTRE, &frame);
        return nullptr;
    }
    const DeviceInfo& device = frame.Device(frame.SelectedIndex());
    // Two units under one serial number: the settings could be another's.
    if (RunningWithSerial(device.serialNumber) > 1) {
        wxMessageBox(TwinSerialText(device.serialNumber), _("Error!"), wxOK | wxCENTRE, &frame);
        return nullptr;
    }
    return &device;
}

// True when the backup at path may be written to the device: a readable
// backup of its model, and of its serial or confirmed by the user. Otherwise
// the user is told why not (or said no).
bool RestoreAllowed(wxWindow* parent, const DeviceInfo& device, const wxString& path) {
    SettingsBackup backup;
    std::string error;
    if (!LoadBackupFile(path, backup, error)) {
        wxMessageBox(_("The file is refused; nothing was written:") + "\n" + wxString(error),
                     _("Error!"), wxOK | wxCENTRE, parent);
        return false;
    }
    if (backup.productId != device.productId) {
        wxMessageBox(wxString::Format(_("The backup is of a %s; this device is another model. "
                                        "Nothing was written."),
                                      wxString(backup.model)),
                     _("Error!"), wxOK | wxCENTRE, parent);
        return false;
    }
    if (wxString(backup.serial) != wxString(device.serialNumber) &&
        wxMessageBox(wxString::Format(_("The backup was taken from the device %s on %s. Write "
                                        "it to the device %s?"),
                                      wxString(backup.serial), BackupTimeText(backup.time),
                                      wxString(device.serialNumber)),
                     Tr("Restore settings…"), wxYES_NO | wxNO_DEFAULT | wxCENTRE, parent) != wxYES)
        return false;
    // Settings of a newer firmware may hold what the older one does not know.
    const std::string runs = wxString(device.versionText).utf8_string();
    return !TakenOnNewerFirmware(backup, runs) ||
           wxMessageBox(wxString::Format(_("The backup was taken on the firmware %s, newer than "
                                           "the %s this device runs. Write it all the same?"),
                                         wxString::FromUTF8(backup.firmware),
                                         wxString::FromUTF8(runs.substr(0, kVersionTextLength))),
                        Tr("Restore settings…"), wxYES_NO | wxNO_DEFAULT | wxCENTRE,
                        parent) == wxYES;
}

}  // namespace

// The update dialog, run as a read into a file or as a restore. The list's
// refresh waits from the file choice on, as for an update: a rescan would
// rebuild the records and open a link to the device meanwhile.
void kvd03_configureFrame::OnSaveSettings(wxCommandEvent&) {
    const DeviceInfo* selected = RunningSelection(*this);
    if (selected == nullptr) return;
    const DeviceInfo device = *selected;
    refreshTimer.Stop();
    const wxString path = fileChooser(true, wxEmptyString, wxString(device.serialNumber) + ".json");
    if (!path.empty()) {
        WaitForEnds();  // the device's last engine has let go of it
        SettingsDialog dialog(this, device, wxID_ANY, wxDefaultPosition, wxDefaultSize, timing);
        dialog.EndEngineElsewhere(EndLater);
        dialog.Engine().SetSaveOnly(path);
        dialog.ShowModal();
    }
    refreshTimer.StartOnce(kRefreshDelayMs);
}

void kvd03_configureFrame::OnRestoreSettings(wxCommandEvent&) {
    const DeviceInfo* selected = RunningSelection(*this);
    if (selected == nullptr) return;
    const DeviceInfo device = *selected;
    refreshTimer.Stop();
    const wxString path = ChooseBackup(device);
    if (!path.empty() && RestoreAllowed(this, device, path)) RestoreBackup(device, path);
    refreshTimer.StartOnce(kRefreshDelayMs);
}

// The device's backups first, newest first (a whole one chosen, or another
// file); the file chooser at once when it has none. "" when cancelled.
wxString kvd03_configureFrame::ChooseBackup(const DeviceInfo& device) {
    const wxString serial(device.serialNumber);
    std::vector<ListedBackup> backups = ListBackups(DataFolder(), serial.utf8_string());
    if (!backups.empty()) {
        BackupChoiceDialog choice(this, serial, std::move(backups));
        const int answer = choice.ShowModal();
        if (answer == wxID_OK) return choice.Path();
        if (answer != BackupChoiceDialog::kOtherFile) return wxString();
    }
    return fileChooser(false, BackupFolder(DataFolder()), wxEmptyString);
}

// The update dialog as a restore of the backup at path.
void kvd03_configureFrame::RestoreBackup(const DeviceInfo& device, const wxString& path) {
    SettingsBackup backup;
    std::string error;
    if (!LoadBackupFile(path, backup, error)) {
        wxMessageBox(_("The file is refused; nothing was written:") + "\n" + wxString(error),
                     _("Error!"), wxOK | wxCENTRE, this);
        return;
    }
    refreshTimer.Stop();
    {
        const DeviceInfo copy = device;  // the list is rebuilt after the dialog
        WaitForEnds();                   // the device's last engine has let go of it
        SettingsDialog dialog(this, copy, wxID_ANY, wxDefaultPosition, wxDefaultSize, timing);
        dialog.EndEngineElsewhere(EndLater);
        if (dialog.Engine().SetRestore(backup, path, &error))
            dialog.ShowModal();
        else
            wxMessageBox(wxString(error), _("Error!"), wxOK | wxCENTRE, this);
    }
    refreshTimer.StartOnce(kRefreshDelayMs);
}

void kvd03_configureFrame::OfferRestores() {
    const std::vector<HistoryRecord> history = ReadHistory(DataFolder());
    for (unsigned row = 0; row < deviceCount; ++row) {
        const DeviceInfo d = devices[row];
        const std::wstring serial = d.serialNumber;
        if (RunsBootLoader(d) || std::find(offered.begin(), offered.end(), serial) != offered.end())
            continue;
        // An unfinished update of this very device is finished by its own
        // run (File > Finish update), never by a restore offered here; a
        // failed one the history knows is offered its backup.
        if (UnfinishedOf(d) != nullptr) continue;
        const HistoryRecord* record =
            UnrestoredBackup(history, wxString(d.serialNumber).ToStdString());
        const wxString path = record != nullptr ? wxString::FromUTF8(record->backup) : wxString();
        if (path.empty() || !wxFileExists(path)) continue;
        offered.push_back(serial);
        SettingsBackup backup;
        std::string error;
        if (!LoadBackupFile(path, backup, error) || backup.productId != d.productId) continue;
        // A backup the history points to may be an older state: No is the default.
        const int answer = wxMessageBox(
            wxString::Format(_("Restore the settings saved on %s?"), BackupTimeText(backup.time)) +
                "\n" + wxString(d.serialNumber),
            Tr("Restore settings…"), wxYES_NO | wxNO_DEFAULT | wxCENTRE, this);
        if (answer == wxYES) {
            RestoreBackup(d, path);
            return;  // the list is rebuilt; the others are offered then
        }
    }
}
