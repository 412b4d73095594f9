// The device list window: layout, menus and event wiring. The refresh lives in
// DeviceListRefresh.cpp (the scan and identification below it in devices/),
// selection in DeviceSelection.cpp and the backup menus in BackupMenus.cpp.
#include "ui/kvd03_configureFrame.h"

#include <hidapi.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "devices/UpdateRules.h"
#include "engine/SettingsBackup.h"
#include "log/DiagnosticLog.h"
#include "package/PackageMatch.h"
#include "ui/AboutDialog.h"
#include "ui/ControlNames.h"
#include "ui/EngineEnd.h"
#include "ui/SettingsDialog.h"

#include "ui/AppIcon.xpm"

// Every id is drawn while the program's statics are initialised, so the values are not
// compile-time constants: they work with Bind, but not as case labels.
const long kvd03_configureFrame::ID_BUTTON1 = wxNewId();
const long kvd03_configureFrame::ID_BUTTON2 = wxNewId();
const long kvd03_configureFrame::ID_BUTTON3 = wxNewId();
const long kvd03_configureFrame::ID_BUTTON4 = wxNewId();
const long kvd03_configureFrame::ID_LISTCTRL1 = wxNewId();
const long kvd03_configureFrame::ID_STATICTEXT1 = wxNewId();
const long kvd03_configureFrame::ID_PANEL1 = wxNewId();
const long kvd03_configureFrame::ID_MENU_QUIT = wxNewId();
const long kvd03_configureFrame::ID_MENU_FIRMWARES = wxNewId();
const long kvd03_configureFrame::ID_MENU_ABOUT = wxNewId();
const long kvd03_configureFrame::ID_MENU_SAVE_SETTINGS = wxNewId();
const long kvd03_configureFrame::ID_MENU_RESTORE_SETTINGS = wxNewId();
const long kvd03_configureFrame::ID_MENU_HISTORY = wxNewId();
const long kvd03_configureFrame::ID_MENU_FINISH_UPDATE = wxNewId();
const long kvd03_configureFrame::ID_MENU_SHOW_LOG = wxNewId();
const long kvd03_configureFrame::ID_MENU_UPDATE_ALL = wxNewId();
const long kvd03_configureFrame::ID_REFRESH_TIMER = wxNewId();

namespace {

// Columns of the list, left to right.
const char* const kColumnTitles[] = {
    wxTRANSLATE("Name"),
    wxTRANSLATE("Serial number"),
    wxTRANSLATE("Device"),
    wxTRANSLATE("Device Firmware"),
    wxTRANSLATE("Fw. Aval. From Package"),
    // After the list's own columns, so that a long one hides none of them:
    // a device in use elsewhere, an update not finished, settings owed.
    wxTRANSLATE("Status"),
};

}  // namespace

kvd03_configureFrame::kvd03_configureFrame(wxWindow* parent, wxWindowID id)
    : refreshTimer(this, ID_REFRESH_TIMER),
      logOpener([](const wxString& path) { return wxLaunchDefaultApplication(path); }),
      refresher([this](std::function<void()> call) { CallAfter(std::move(call)); }) {
    Create(parent, id, _("Quorvanta FW Updater"), wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_FRAME_STYLE, wxASCII_STR(wxFrameNameStr));
    // The menu bar first: it takes its height from the client area.
    BuildMenus();
    SetClientSize(wxSize(637, 271));
    SetIcon(wxIcon(kAppIconXpm));
    BuildControls();
    BindEvents();
    // Selecting a device runs the update dialog on a copy of its record.
    SetUpdateRunner([this](wxWindow* owner, const DeviceInfo& device) {
        // On the stack: the dialog, its driver and its link are gone before
        // the list comes back.
        WaitForEnds();  // the device's last engine has let go of it
        SettingsDialog dialog(owner, device, wxID_ANY, wxDefaultPosition, wxDefaultSize, timing);
        // A device with an unfinished update (a boot loader it may be) gets
        // that update finished: its image (the one chosen for a boot loader),
        // then the record's settings written and verified in the same run.
        if (const JournalRecord* record = UnfinishedOf(device)) {
            std::string error;
            if (!dialog.Engine().SetRecover(*record, &error)) {
                wxMessageBox(_("The update cannot be finished; nothing was written:") + "\n" +
                                 wxString::FromUTF8(error),
                             _("Finish update"), wxOK | wxCENTRE, owner);
                return static_cast<int>(wxID_CANCEL);
            }
        }
        dialog.EndEngineElsewhere(EndLater);
        const int shown = dialog.ShowModal();
        // The dialog ends with wxID_OK also when it went quietly idle (no
        // session, password cancelled): only a verified update counts as done.
        if (dialog.Engine().Succeeded()) return static_cast<int>(wxID_OK);
        return shown == wxID_OK ? static_cast<int>(wxID_CANCEL) : shown;
    });
    refreshTimer.StartOnce(kRefreshDelayMs);
    // The window carries the name the program was started under.
    SetTitle(wxTheApp->GetAppName());
}

// Looked up afresh on each call, so a folder given through SetUpdateTiming counts from the next
// call on.
wxString kvd03_configureFrame::DataFolder() const {
    return timing.dataFolder.empty() ? DefaultDataFolder() : timing.dataFolder;
}

kvd03_configureFrame::~kvd03_configureFrame() {
    refreshTimer.Stop();
    // A scan under way ends first (its identifications are bounded): it uses
    // the HID library, released below. Its result is dropped with the window.
    Hide();
    refresher.Wait();
    WaitForEnds();
    ForgetLogState(this);
    hid_exit();
}

void kvd03_configureFrame::BuildControls() {
    panel = new wxPanel(this, ID_PANEL1, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                        list_window::kPanel);
    wxBoxSizer* outer = new wxBoxSizer(wxHORIZONTAL);
    wxFlexGridSizer* grid = new wxFlexGridSizer(1, 0, 0);
    grid->AddGrowableCol(0);
    grid->AddGrowableRow(0);

    wxStaticBoxSizer* found = new wxStaticBoxSizer(wxHORIZONTAL, panel, _("Found Devices "));
    list = new wxListCtrl(found->GetStaticBox(), ID_LISTCTRL1, wxDefaultPosition, wxDefaultSize,
                          wxLC_REPORT | wxLC_VRULES | wxVSCROLL | wxFULL_REPAINT_ON_RESIZE,
                          wxDefaultValidator, list_window::kList);
    for (const char* title : kColumnTitles)
        list->AppendColumn(wxGetTranslation(title), wxLIST_FORMAT_LEFT);
    // Under the list, while it is empty: what a first-time user needs to know.
    emptyHint = new wxStaticText(found->GetStaticBox(), ID_STATICTEXT1,
                                 _("Searching for devices... None found? Check the cable and, on "
                                   "Linux, the udev rule."),
                                 wxDefaultPosition, wxDefaultSize, 0, list_window::kEmptyHint);
    wxBoxSizer* listAndHint = new wxBoxSizer(wxVERTICAL);
    listAndHint->Add(list, 1, wxEXPAND);
    listAndHint->Add(emptyHint, 0, wxTOP | wxEXPAND, 5);
    found->Add(listAndHint, 1, wxALL | wxEXPAND, 5);
    grid->Add(found, 1, wxALL | wxEXPAND, 5);

    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    selectButton = new wxButton(panel, ID_BUTTON1, _("Select"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, list_window::kSelectButton);
    refreshButton = new wxButton(panel, ID_BUTTON3, _("Refresh list"), wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, list_window::kRefreshButton);
    updateSelectedButton =
        new wxButton(panel, ID_BUTTON4, _("Update selected"), wxDefaultPosition, wxDefaultSize, 0,
                     wxDefaultValidator, list_window::kUpdateSelectedButton);
    closeButton = new wxButton(panel, ID_BUTTON2, _("Close"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, list_window::kCloseButton);
    for (wxButton* button : {selectButton, updateSelectedButton, refreshButton, closeButton})
        buttons->Add(button, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    grid->Add(buttons, 1, wxALL | wxEXPAND, 5);

    outer->Add(grid, 1, wxALL | wxEXPAND, 5);
    panel->SetSizer(outer);
    selectButton->Disable();
    updateSelectedButton->Disable();
    refreshButton->Disable();
}

// The frame owns the bar, the bar its menus and the menus their items; firmwaresItem is only a
// borrowed pointer and must not be deleted. The text after a '\t' in a label is its keyboard
// shortcut.
void kvd03_configureFrame::BuildMenus() {
    wxMenuBar* bar = new wxMenuBar();
    wxMenu* file = new wxMenu();
    file->Append(new wxMenuItem(file, ID_MENU_QUIT, _("Quit\tAlt-F4"), _("Quit the application"),
                                wxITEM_NORMAL));
    bar->Append(file, _("&File"));
    wxMenu* help = new wxMenu();
    firmwaresItem = new wxMenuItem(help, ID_MENU_FIRMWARES, _("Firmwares"),
                                   _("List included firmwares "), wxITEM_NORMAL);
    help->Append(firmwaresItem);
    help->Append(new wxMenuItem(help, ID_MENU_SHOW_LOG, _("Show log"),
                                _("Open the diagnostic log of the program"), wxITEM_NORMAL));
    help->Append(new wxMenuItem(help, ID_MENU_ABOUT, _("About\tF1"),
                                _("Show info about this application"), wxITEM_NORMAL));
    // Called before the insertion at position 0, so "Update all" ends up on top whatever this adds
    // to the File menu.
    AddBackupMenuItems(file, help);
    // First in the menu: the devices of a box at once.
    file->Insert(0, ID_MENU_UPDATE_ALL, _("Update all"),
                 _("Update every device whose firmware is older than the package's, all at "
                   "once"));
    // Position 1 lies directly below "Update all", which sets it apart from the rest of the menu.
    file->InsertSeparator(1);
    bar->Append(help, _("Help"));
    SetMenuBar(bar);
}

void kvd03_configureFrame::BindEvents() {
    Bind(wxEVT_TIMER, &kvd03_configureFrame::OnRefreshTimer, this, ID_REFRESH_TIMER);
    Bind(wxEVT_LIST_ITEM_SELECTED, &kvd03_configureFrame::OnItemSelected, this, ID_LISTCTRL1);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &kvd03_configureFrame::OnItemDeselected, this, ID_LISTCTRL1);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &kvd03_configureFrame::OnItemActivated, this, ID_LISTCTRL1);
    Bind(wxEVT_BUTTON, &kvd03_configureFrame::OnSelect, this, ID_BUTTON1);
    Bind(wxEVT_BUTTON, &kvd03_configureFrame::OnClose, this, ID_BUTTON2);
    Bind(wxEVT_BUTTON, &kvd03_configureFrame::OnRefresh, this, ID_BUTTON3);
    Bind(wxEVT_BUTTON, &kvd03_configureFrame::OnUpdateSelected, this, ID_BUTTON4);
    Bind(wxEVT_MENU, &kvd03_configureFrame::OnUpdateAll, this, ID_MENU_UPDATE_ALL);
    Bind(wxEVT_MENU, &kvd03_configureFrame::OnQuit, this, ID_MENU_QUIT);
    Bind(wxEVT_MENU, &kvd03_configureFrame::OnFirmwares, this, ID_MENU_FIRMWARES);
    Bind(wxEVT_MENU, &kvd03_configureFrame::OnAbout, this, ID_MENU_ABOUT);
    Bind(wxEVT_MENU, &kvd03_configureFrame::OnShowLog, this, ID_MENU_SHOW_LOG);
}

void kvd03_configureFrame::ShowEmptyHint(bool show) {
    // Repeated refreshes with the same outcome leave the layout alone. IsShown tells the hint's
    // own state, even while the whole window is hidden.
    if (emptyHint->IsShown() == show) return;
    emptyHint->Show(show);
    // Show alone does not move the neighbours; the sizers have to run again for the list to give
    // up or take over the hint's space.
    panel->Layout();
}

void kvd03_configureFrame::OnRefreshTimer(wxTimerEvent&) { RefreshDeviceList(); }

void kvd03_configureFrame::OnItemSelected(wxListEvent& event) {
    const long row = event.GetIndex();
    // Checked before the cast: -1, the toolkit's "no item", would become 4294967295 as a uint32_t
    // and point far past the device records.
    if (row < 0) return;
    selectedIndex = static_cast<uint32_t>(row);
    UpdateButtons();
}

void kvd03_configureFrame::OnItemDeselected(wxListEvent&) { UpdateButtons(); }

void kvd03_configureFrame::OnItemActivated(wxListEvent&) { SelectDevice(selectedIndex); }

void kvd03_configureFrame::OnSelect(wxCommandEvent&) { SelectDevice(selectedIndex); }

void kvd03_configureFrame::OnRefresh(wxCommandEvent&) { refreshTimer.StartOnce(kRefreshDelayMs); }

void kvd03_configureFrame::OnClose(wxCommandEvent&) { Close(); }

void kvd03_configureFrame::OnQuit(wxCommandEvent&) { Close(); }

void kvd03_configureFrame::OnFirmwares(wxCommandEvent&) {
    wxMessageBox(FirmwaresMessageText(), _("Firmwares"), wxOK | wxCENTRE, this);
}

void kvd03_configureFrame::OnAbout(wxCommandEvent&) {
    AboutDialog about(this, wxID_ANY, wxDefaultPosition, wxDefaultSize);
    about.ShowModal();
}

void kvd03_configureFrame::OnShowLog(wxCommandEvent&) {
    // Lines of worker threads that are not in the file yet go there first.
    wxLog::FlushActive();
    const wxString path = DiagnosticLogFile();
    // No path and no file on disk get the same answer, and the opener is not called for either.
    if (path.empty() || !wxFileExists(path)) {
        wxMessageBox(_("There is no diagnostic log."), _("Show log"), wxOK | wxCENTRE, this);
        return;
    }
    // Success shows nothing. On failure the message carries the full path, so that the user can
    // still find the file by hand.
    if (!logOpener(path))
        wxMessageBox(
            wxString::Format(_("No program could open the diagnostic log. It is here:\n%s"), path),
            _("Show log"), wxOK | wxCENTRE, this);
}
