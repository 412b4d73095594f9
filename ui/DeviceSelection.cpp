// "Select": the image choice for boot loaders and the hand-over to the update.
#include <wx/choicdlg.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>

#include "common/Products.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "engine/SettingsBackup.h"
#include "engine/UpdateHistory.h"
#include "engine/UpdateJournal.h"
#include "package/PackageMatch.h"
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
    // Its settings may have been blank since the burn of an update that did
    // not finish: a new update would back them up as they are now. The run is
    // that update's finish instead (the update runner sees its record).
    const JournalRecord* record = RunsBootLoader(d) ? nullptr : UnfinishedOf(d);
    if (record != nullptr && !record->backup.empty() &&
        wxMessageBox(_("The last update of this device did not finish; its settings are in "
                       "a backup:") +
                         "\n" + wxString::FromUTF8(record->backup) + "\n\n" +
                         _("Finish that update now?"),
                     _("Finish update"), wxYES_NO | wxCENTRE, this) != wxYES) {
        refreshTimer.StartOnce(kRefreshDelayMs);
        return;
    }
    RunSelected(index);
}

void kvd03_configureFrame::RunSelected(unsigned index) {
    refreshTimer.Stop();
    DeviceInfo& d = devices[index];
    // A boot loader does not tell what it needs: its image is chosen by the user.
    if ((d.imageIndex == -1 && !ChooseFirmware(d)) || !updateRunner) {
        refreshTimer.StartOnce(kRefreshDelayMs);
        return;
    }

    Hide();
    const bool streamOnly = RunsBootLoader(d);
    // A boot loader with an open record gets that update's settings back in
    // the same run. Without one, the device comes back without its settings:
    // when a failed update of its model left them in a backup (the history
    // knows it), the window stays after the update to offer that backup.
    const ProductEntry* product = FindProduct(d.productId);
    const bool journaled = UnfinishedOf(d) != nullptr;
    const bool backupOwed = streamOnly && !journaled && product != nullptr &&
                            !InterruptedImage(ReadHistory(DataFolder()), product->model).empty();
    const int result = updateRunner(this, d);
    // The device may come back without its settings: offer its backup.
    if (result == wxID_ABORT || backupOwed) restoreOfferArmed = true;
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
    std::vector<std::string> running;
    for (unsigned row = 0; row < deviceCount; ++row)
        if (!RunsBootLoader(devices[row]))
            running.push_back(wxString(devices[row].serialNumber).utf8_string());
    return RecordOfBootLoader(unfinished, d.productId, running);
}
