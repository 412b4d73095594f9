// "Select": the image choice for boot loaders and the hand-over to the update.
#include <wx/choicdlg.h>
#include <wx/intl.h>

#include "package/PackageMatch.h"
#include "ui/kvd03_configureFrame.h"

void kvd03_configureFrame::SelectDevice(unsigned index) {
    if (index >= deviceCount || devices[index].updateBlocked) return;
    DeviceInfo& d = devices[index];
    // A boot loader does not tell what it needs: its image is chosen by the user.
    if (d.imageIndex == -1 && !ChooseFirmware(d)) return;
    if (!updateRunner) return;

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
    chooser.SetSelection(0);
    if (chooser.ShowModal() != wxID_OK) return false;
    const int picked = chooser.GetSelection();
    if (picked < 0 || static_cast<size_t>(picked) >= indices.size()) return false;
    ApplyChosenImage(d, indices[picked]);
    return true;
}
