// The main window: the list of connected devices of the family, with the
// firmware each runs and the version the built-in package offers for it.
#pragma once

#include <string>
#include <vector>

#include <cstdint>
#include <functional>
#include <map>

#include <wx/frame.h>
#include <wx/timer.h>

#include "common/DeviceInfo.h"
#include "devices/DeviceScan.h"
#include "engine/UpdateEngine.h"
#include "ui/RefreshThread.h"

struct HistoryRecord;
class wxButton;
class wxListCtrl;
class wxListEvent;
class wxMenu;
class wxMenuItem;
class wxPanel;
class wxStaticText;

class kvd03_configureFrame : public wxFrame {
public:
    // Delays of the one-shot refresh timer.
    static constexpr int kRefreshDelayMs = 200;     // at start, on "Refresh list", after an update
    static constexpr int kEmptyRetryDelayMs = 500;  // while no device is found

    // Runs the update of one device (the update dialog, modal, with parent as
    // its parent) on a copy of its record, and returns how it ended: wxID_OK
    // only when the update was done and verified, wxID_CANCEL when it ended
    // without one, wxID_ABORT after a failure.
    using UpdateRunner = std::function<int(wxWindow* parent, const DeviceInfo& device)>;

    kvd03_configureFrame(wxWindow* parent, wxWindowID id = wxID_ANY);
    ~kvd03_configureFrame() override;

    // Finds the devices of every product of the family and lists them. The
    // scan and the identifications run on the refresh thread (ui/RefreshThread.h),
    // every running device in a helper process of its own (kvd03-cli, found as
    // for "Update selected"), all at once; the rows come when all are done.
    // Meanwhile the window answers, with its buttons and the device menus off.
    // Nothing while a refresh runs.
    void RefreshDeviceList();
    // From RefreshDeviceList until its rows are shown.
    bool Refreshing() const { return refresher.Running(); }
    // Adds the devices of one product to the records (at most kMaxDevices in
    // all), identifying them on the calling thread: it blocks while they answer.
    void ScanProduct(uint16_t vendorId, uint16_t productId);
    // Shows devices[row] as list row `row`.
    void AddDeviceRow(unsigned row, const std::vector<HistoryRecord>& history);
    // Asks a device that runs its application firmware who it is and fills the
    // version fields of its record; a device it cannot identify stays blocked.
    void IdentifyDevice(DeviceInfo& d);
    // "Select" or an activated row: makes sure an image is chosen for the
    // device, then runs its update.
    void SelectDevice(unsigned index);
    // Lets the user pick one of the images that fit a device in its boot
    // loader; true when one was picked (the record then holds it).
    bool ChooseFirmware(DeviceInfo& d);

    // Opens a file with the program the desktop associates with it; true when
    // that program was started.
    using FileOpener = std::function<bool(const wxString& path)>;
    // Replaces how Help > "Show log" opens the log file (the desktop's default
    // application unless replaced).
    void SetLogOpener(FileOpener opener) { logOpener = std::move(opener); }

    // Asks the user for a backup file and returns its path, "" when cancelled:
    // with save, a file to write (name proposed); else an existing one to read
    // (folder proposed).
    using FileChooser =
        std::function<wxString(bool save, const wxString& folder, const wxString& name)>;
    // Replaces how "Save settings…" and "Restore settings…" ask for the file
    // (the toolkit's file dialog unless replaced). "Restore settings…" lists
    // the device's own backups first and asks for a file only for "Other
    // file…", or when the device has none.
    void SetFileChooser(FileChooser chooser) { fileChooser = std::move(chooser); }

    // Installs what SelectDevice runs once an image is chosen. Without one,
    // selecting a device ends after the image choice.
    void SetUpdateRunner(UpdateRunner runner) { updateRunner = std::move(runner); }

    // The timing of the update dialogs this window opens ("Select", "Save
    // settings…", "Restore settings…", the restore offer) and the data folder
    // of their backups and history, which the list reads too. By default the
    // device protocol's timing and the user's data folder.
    void SetUpdateTiming(const UpdateTiming& t) { timing = t; }
    // Where backups and the history are: the timing's folder, else the user's.
    wxString DataFolder() const;

    unsigned DeviceCount() const { return deviceCount; }
    const DeviceInfo& Device(unsigned index) const { return devices[index]; }
    unsigned UpdatableCount() const { return updatableCount; }
    unsigned SelectedIndex() const { return selectedIndex; }
    const wxTimer& RefreshTimer() const { return refreshTimer; }

    // Several devices at once (ui/BoxUpdate.cpp): "Update selected" runs the
    // selected running devices, "Update all" every running device older than
    // the package's image, through kvd03-cli ("update --json"), whose workers
    // update the devices side by side; ui/BoxDialog.h shows them. The list is
    // refreshed afterwards.
    void UpdateSelected();
    void UpdateAll();
    // The rows selected in the list, in list order.
    std::vector<unsigned> SelectedRows() const;
    // The command line program and the options it gets before its own:
    // kvd03-cli beside this program's executable by default (kvd03-cli-sim
    // for kvd03-configure-sim). Tests name the build's one and its short waits.
    void SetBoxProgram(std::vector<std::string> programAndOptions) {
        boxProgram = std::move(programAndOptions);
    }

    // Ids allocated at start-up.
    static const long ID_BUTTON1;  // Select
    static const long ID_BUTTON2;  // Close
    static const long ID_BUTTON3;  // Refresh list
    static const long ID_BUTTON4;  // Update selected
    static const long ID_LISTCTRL1;
    static const long ID_STATICTEXT1;  // the hint shown while no device is listed
    static const long ID_PANEL1;
    static const long ID_MENU_QUIT;
    static const long ID_MENU_FIRMWARES;
    static const long ID_MENU_ABOUT;
    static const long ID_MENU_SAVE_SETTINGS;
    static const long ID_MENU_RESTORE_SETTINGS;
    static const long ID_MENU_HISTORY;
    static const long ID_MENU_FINISH_UPDATE;
    static const long ID_MENU_SHOW_LOG;
    static const long ID_MENU_UPDATE_ALL;
    static const long ID_REFRESH_TIMER;

private:
    void BuildControls();
    void BuildMenus();
    void BindEvents();
    // Shows the hint under the empty list, or hides it once devices are listed.
    void ShowEmptyHint(bool show);
    // The refresh's end, on the GUI thread: the records and the rows of scan.
    void ShowScan(DeviceScan scan);
    // The menu items that act on a listed device, on or off.
    void EnableDeviceMenus(bool enable);
    // Who identifies each running device: kvd03-cli beside this program, as
    // for "Update selected", with the window's data folder.
    IdentifyHelper Helper() const;

    void OnRefreshTimer(wxTimerEvent& event);
    void OnItemSelected(wxListEvent& event);
    void OnItemDeselected(wxListEvent& event);
    // "Select" for exactly one selected updatable row, "Update selected" for two
    // or more running ones.
    void UpdateButtons();
    void OnUpdateSelected(wxCommandEvent& event);
    void OnUpdateAll(wxCommandEvent& event);
    // Runs kvd03-cli update --json with these arguments in the box dialog.
    void RunBox(const std::vector<std::string>& what, const std::vector<unsigned>& rows);
    void OnItemActivated(wxListEvent& event);
    void OnSelect(wxCommandEvent& event);
    void OnRefresh(wxCommandEvent& event);
    void OnClose(wxCommandEvent& event);
    void OnQuit(wxCommandEvent& event);
    void OnFirmwares(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    // Backups and history (ui/BackupMenus.cpp).
    void AddBackupMenuItems(wxMenu* file, wxMenu* help);
    void OnSaveSettings(wxCommandEvent& event);
    void OnRestoreSettings(wxCommandEvent& event);
    void OnHistory(wxCommandEvent& event);
    // File > "Finish update": the selected device's unfinished update, from its
    // journal record (a running device gets the record's backup, a boot loader
    // its image first).
    void OnFinishUpdate(wxCommandEvent& event);
    // The open record of a running device's serial, or the one a boot loader
    // of its model may belong to (the only open record of the model whose
    // device is not listed running); null when there is none.
    const JournalRecord* UnfinishedOf(const DeviceInfo& d) const;
    // The update runner on the device of row index, after its checks: its
    // update, or (with an open record) the finish of its unfinished one.
    void RunSelected(unsigned index);
    // After a stream-only or failed update: offers each device that is back
    // with a backup never written to it that backup, once.
    void OfferRestores();
    void RestoreBackup(const DeviceInfo& device, const wxString& path);
    // The backup "Restore settings…" writes to device (BackupChoiceDialog,
    // then fileChooser for another file); "" when none was chosen.
    wxString ChooseBackup(const DeviceInfo& device);
    void OnShowLog(wxCommandEvent& event);

    wxButton* selectButton = nullptr;
    wxButton* closeButton = nullptr;
    wxButton* refreshButton = nullptr;
    wxButton* updateSelectedButton = nullptr;
    std::vector<std::string> boxProgram;
    wxListCtrl* list = nullptr;
    wxStaticText* emptyHint = nullptr;
    wxMenuItem* firmwaresItem = nullptr;
    // The open journal records, read once per listing.
    std::vector<JournalRecord> unfinished;
    wxPanel* panel = nullptr;
    wxTimer refreshTimer;
    uint32_t deviceCount = 0;
    uint32_t selectedIndex = 0;
    DeviceInfo devices[kMaxDevices] = {};
    // Devices another program instance talks to (by serial number: who): listed, not opened.
    std::map<std::wstring, std::string> busyDevices;
    uint32_t updatableCount = 0;
    UpdateRunner updateRunner;
    UpdateTiming timing;
    bool restoreOfferArmed = false;     // a stream-only or failed update ran
    std::vector<std::wstring> offered;  // serials offered a restore already
    FileOpener logOpener;
    FileChooser fileChooser;
    // Last: its destructor waits for a scan under way before the rest goes.
    RefreshThread refresher;
};
