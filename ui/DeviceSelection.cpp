// "Select": the image choice for boot loaders and the hand-over to the update.
#include <wx/choicdlg.h>
#include <wx/intl.h>
#include <wx/listbox.h>

#include "package/PackageMatch.h"
#include "ui/kvd03_configureFrame.h"

void kvd03_configureFrame::SelectDevice(unsigned index) {
    if (index >= deviceCount || devices[index].updateBlocked) return;
    // No rescan while a device is chosen and updated: it would rebuild the
    // records under the update and open a second link to the device.
    refreshTimer.Stop();
    DeviceInfo& d = devices[index];
    // A boot loader does not tell what it needs: its image is chosen by the user.
    if ((d.imageIndex == -1 && !ChooseFirmware(d)) || !updateRunner) {
        refreshTimer.StartOnce(kRefreshDelayMs);
        return;
    }

    Hide();
    const int result = updateRunner(this, d);
    if (result == wxID_OK && updatableCount <= 1) {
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
    // Nothing is preselected: the boot loader cannot tell which image its
    // device ran, and a wrong guess taken with Enter would be flashed. OK
    // waits for a pick.
    wxListBox* box = nullptr;
    for (wxWindow* child : chooser.GetChildren())
        if (box == nullptr) box = wxDynamicCast(child, wxListBox);
    if (box != nullptr) {
        box->SetSelection(wxNOT_FOUND);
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
