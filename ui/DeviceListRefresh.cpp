// The refresh of the device list: the records of the devices found on the bus
// (devices/DeviceScan.h), and their rows.
#include <algorithm>

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/menu.h>

#include "common/Products.h"
#include "devices/DeviceIdentification.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "engine/SettingsBackup.h"
#include "engine/UpdateHistory.h"
#include "engine/UpdateJournal.h"
#include "log/DiagnosticLog.h"
#include "ui/EngineEnd.h"
#include "ui/ListColumns.h"
#include "ui/kvd03_configureFrame.h"

void kvd03_configureFrame::RefreshDeviceList() {
    if (refresher.Running()) return;
    for (DeviceInfo& d : devices) d = EmptyDeviceInfo();
    deviceCount = 0;
    updatableCount = 0;
    busyDevices.clear();
    refreshButton->Disable();
    selectButton->Disable();
    updateSelectedButton->Disable();
    EnableDeviceMenus(false);

    // On the refresh thread: the window answers meanwhile.
    const std::string lockFolder = timing.lockFolder;
    const IdentifyHelper helper = Helper();
    refresher.Start(
        [lockFolder, helper] {
            // The last update dialog's engine lets go of its device first.
            WaitForEnds();
            return ScanDevices(kMaxDevices, lockFolder, L"", helper);
        },
        [this](DeviceScan scan) { ShowScan(std::move(scan)); });
}

void kvd03_configureFrame::ShowScan(DeviceScan scan) {
    for (const DeviceInfo& d : scan.devices)
        if (deviceCount < kMaxDevices) devices[deviceCount++] = d;
    busyDevices = std::move(scan.busy);
    updatableCount = scan.updatable;
    EnableDeviceMenus(true);

    list->DeleteAllItems();
    ShowEmptyHint(deviceCount == 0);
    // Every half second while the bus is empty: logged when the count changes.
    LogStateChange(this,
                   wxString::Format("device list: %u device(s) found", unsigned(deviceCount)));
    if (deviceCount == 0) {
        // Keep looking until a device turns up; "Refresh list" stays off meanwhile.
        refreshTimer.StartOnce(kEmptyRetryDelayMs);
        return;
    }
    // Read once per listing: they tell which devices' settings are only in a backup.
    const std::vector<HistoryRecord> history = ReadHistory(DataFolder());
    unfinished = OpenJournals(DataFolder());
    for (unsigned row = 0; row < deviceCount; ++row) AddDeviceRow(row, history);
    ShowEveryColumn(list);

    for (unsigned row = 0; row < deviceCount; ++row) {
        if (devices[row].updateBlocked) continue;
        // Selecting the row raises the same event as a click.
        list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        selectedIndex = row;
        selectButton->Enable();
        break;
    }
    refreshButton->Enable();
    if (restoreOfferArmed) OfferRestores();
}

void kvd03_configureFrame::EnableDeviceMenus(bool enable) {
    wxMenuBar* bar = GetMenuBar();
    if (bar == nullptr) return;
    for (long id : {ID_MENU_UPDATE_ALL, ID_MENU_SAVE_SETTINGS, ID_MENU_RESTORE_SETTINGS,
                    ID_MENU_FINISH_UPDATE})
        if (bar->FindItem(int(id)) != nullptr) bar->Enable(int(id), enable);
}

void kvd03_configureFrame::ScanProduct(uint16_t vendorId, uint16_t productId) {
    DeviceScan scan;
    ::ScanProduct(vendorId, productId, scan, kMaxDevices - deviceCount, timing.lockFolder);
    for (const DeviceInfo& d : scan.devices) devices[deviceCount++] = d;
    busyDevices.insert(scan.busy.begin(), scan.busy.end());
    updatableCount += scan.updatable;
}

void kvd03_configureFrame::IdentifyDevice(DeviceInfo& d) {
    if (IdentifyApplicationDevice(d)) ++updatableCount;
}

namespace {

// After the list's own columns: what the window knows of a device beyond the
// bus (another instance uses it, its update is unfinished, settings are owed).
constexpr int kStatusColumn = 5;

}  // namespace

void kvd03_configureFrame::AddDeviceRow(unsigned row, const std::vector<HistoryRecord>& history) {
    const DeviceInfo& d = devices[row];
    const long item = list->InsertItem(row, wxString(d.productName));
    list->SetItemData(item, row);
    list->SetItem(item, 1, wxString::Format("%08u", static_cast<unsigned>(d.serialValue)));
    const ProductEntry* product = FindProduct(d.productId);
    list->SetItem(item, 2, product ? wxString(product->deviceColumn) : wxString());
    list->SetItem(item, 3, wxString(d.firmwareVersion));
    list->SetItem(item, 4, wxString(d.imageFound ? d.packageVersion : kNoVersion));
    // A device another instance talks to says by whom; one whose settings are
    // only in a backup says so: an update that did not finish (its journal
    // record is open; a boot loader when it is the only one that record can
    // be), or one that failed.
    const auto busy = busyDevices.find(d.serialNumber);
    if (busy != busyDevices.end())
        list->SetItem(item, kStatusColumn,
                      wxString::Format(_("(in use by %s)"), wxString::FromUTF8(busy->second)));
    else if (const JournalRecord* r = UnfinishedOf(d))
        list->SetItem(item, kStatusColumn,
                      r->damaged ? _("update not finished - its record is damaged")
                                 : _("update not finished - settings in a backup"));
    else if (!RunsBootLoader(d) &&
             UnrestoredBackup(history, wxString(d.serialNumber).ToStdString()) != nullptr)
        list->SetItem(item, kStatusColumn, _("(settings in a backup)"));

    // Wide enough for both the header and the longest text.
    FitColumns(list);
}
