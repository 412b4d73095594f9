// "Select": the image choice for boot loaders and the hand-over to the update.
#include <wx/choicdlg.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>

#include "common/Products.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "package/PackageMatch.h"
#include "engine/SettingsBackup.h"
#include "engine/UpdateHistory.h"
#include "engine/UpdateJournal.h"
#include "ui/kvd03_configureFrame.h"

void kvd03_configureFrame::SelectDevice(unsigned index) {
    if (index >= deviceCount || devices[index].updateBlocked) return;
    // No rescan while a device is chosen and updated: it would rebuild the
    // records under the update and open a second link to the device.
    refreshTimer.Stop();
    DeviceInfo& d = devices[index];
    // Two units under one serial number: the update could reach the other one.
    if (!RunsBootLoader(d) && RunningWithSerial(d.serialNumber) > 1) {
        wxMessageBox(TwinSerialText(d.serialNumber), _("Error!"), wxOK | wxCENTRE, this);
        refreshTimer.StartOnce(kRefreshDelayMs);
        return;
    }
    // Its settings have been blank since the burn of an update that did not
    // finish: a new update would back them up as they are now. Finish that one.
    const JournalRecord* record = RunsBootLoader(d) ? nullptr : UnfinishedOf(d);
    if (record != nullptr && !record->backup.empty()) {
        const wxString backup = wxString::FromUTF8(record->backup);
        if (wxMessageBox(_("The last update of this device did not finish; its settings are in "
                           "a backup:") +
                             "\n" + backup + "\n\n" + _("Finish that update now?"),
                         _("Finish update"), wxYES_NO | wxCENTRE, this) == wxYES)
            RestoreBackup(d, backup);
        refreshTimer.StartOnce(kRefreshDelayMs);
        return;
    }
    // A boot loader does not tell what it needs: its image is chosen by the user.
    if ((d.imageIndex == -1 && !ChooseFirmware(d)) || !updateRunner) {
        refreshTimer.StartOnce(kRefreshDelayMs);
        return;
    }

    Hide();
    const bool streamOnly = RunsBootLoader(d);
    // A device recovered from its boot loader runs without its settings: when
    // an interrupted update of its model left them in a backup, the window
    // stays after the update to offer that backup, even for the only device.
    const ProductEntry* product = FindProduct(d.productId);
    const bool backupOwed =
        streamOnly && product != nullptr &&
        (UnfinishedOf(d) != nullptr ||
         !InterruptedImage(ReadHistory(DataFolder()), product->model).empty());
    const int result = updateRunner(this, d);
    // The device may come back without its settings: offer its backup.
    if (result == wxID_ABORT || streamOnly) restoreOfferArmed = true;
    if (result == wxID_OK && updatableCount <= 1 && !backupOwed) {
        // The only device that needed an update has it: nothing left to do.
        Close();
        return;
    }
    refreshTimer.StartOnce(kRefreshDelayMs);
    Show();
}

bool kvd03_configureFrame::ChooseFirmware(DeviceInfo& d) {
    wxArrayString names;
    wxArrayInt indices;
    if (ListCompatibleImages(d.productId, names, indices) == 0) return false;

    wxSingleChoiceDialog chooser(this, _("Choose correct firmware from the list."), wxEmptyString,
                                 names);
    // The boot loader cannot tell which image its device ran: preselected is
    // the image of the unfinished update it belongs to (its journal record),
    // else the one an interrupted update of this model was writing (the
    // history knows it); else nothing, and OK waits for a pick.
    const ProductEntry* product = FindProduct(d.productId);
    const JournalRecord* journaled = UnfinishedOf(d);
    const std::string interrupted =
        journaled != nullptr ? journaled->image
        : product != nullptr ? InterruptedImage(ReadHistory(DataFolder()), product->model)
                             : std::string();
    int preselect = wxNOT_FOUND;
    for (size_t i = 0; !interrupted.empty() && i < indices.size(); ++i)
        if (interrupted == kFirmwarePackage[indices[i]].name) preselect = int(i);
    wxListBox* box = nullptr;
    for (wxWindow* child : chooser.GetChildren())
        if (box == nullptr) box = wxDynamicCast(child, wxListBox);
    if (box != nullptr) {
        box->SetSelection(preselect);
        chooser.Bind(
            wxEVT_UPDATE_UI,
            [box](wxUpdateUIEvent& event) { event.Enable(box->GetSelection() != wxNOT_FOUND); },
            wxID_OK);
    }
    if (chooser.ShowModal() != wxID_OK) return false;
    const int picked = chooser.GetSelection();
    if (picked < 0 || static_cast<size_t>(picked) >= indices.size()) return false;
    ApplyChosenImage(d, indices[picked]);
    return true;
}

const JournalRecord* kvd03_configureFrame::UnfinishedOf(const DeviceInfo& d) const {
    if (!RunsBootLoader(d))
        return FindOpenJournal(unfinished, wxString(d.serialNumber).utf8_string());
    const JournalRecord* only = nullptr;
    for (const JournalRecord& r : unfinished) {
        // A restore never leaves its device in the boot loader.
        if (r.productId != d.productId || r.stage == kJournalRestore) continue;
        bool listedRunning = false;
        for (unsigned row = 0; row < deviceCount; ++row)
            listedRunning = listedRunning || (!RunsBootLoader(devices[row]) &&
                                              wxString(devices[row].serialNumber).utf8_string() ==
                                                  r.serial);
        if (listedRunning) continue;
        if (only != nullptr) return nullptr;  // two candidates: which one is unknown
        only = &r;
    }
    return only;
}
