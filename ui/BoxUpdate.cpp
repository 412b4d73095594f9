// "Update selected" and "Update all": several devices at once through
// kvd03-cli, shown in the box dialog (ui/BoxDialog.h).
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/stdpaths.h>

#include "common/Products.h"
#include "devices/UpdateRules.h"
#include "ui/BoxDialog.h"
#include "ui/EngineEnd.h"
#include "ui/kvd03_configureFrame.h"

namespace {

// kvd03-cli beside this program's executable: its name with "kvd03-configure"
// turned into "kvd03-cli" (kvd03-configure-sim runs kvd03-cli-sim); in the
// build folder it is in cli/ beside app/.
std::string DefaultBoxProgram() {
    const wxFileName self(wxStandardPaths::Get().GetExecutablePath());
    wxString name = self.GetFullName();
    if (!name.Replace("kvd03-configure", "kvd03-cli", false)) name = "kvd03-cli";
    wxFileName beside(self.GetPath(), name);
    if (!beside.FileExists()) {
        wxFileName built(self.GetPath() + "/../cli", name);
        built.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
        if (built.FileExists()) return built.GetFullPath().utf8_string();
    }
    return beside.GetFullPath().utf8_string();
}

}  // namespace

IdentifyHelper kvd03_configureFrame::Helper() const {
    IdentifyHelper helper;
    helper.program = boxProgram.empty() ? DefaultBoxProgram() : boxProgram.front();
    helper.options = {"--data-dir", DataFolder().utf8_string()};
    if (!boxProgram.empty())
        helper.options.insert(helper.options.end(), boxProgram.begin() + 1, boxProgram.end());
    return helper;
}

std::vector<unsigned> kvd03_configureFrame::SelectedRows() const {
    std::vector<unsigned> rows;
    for (long item = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); item != -1;
         item = list->GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        if (static_cast<unsigned long>(item) < deviceCount) rows.push_back(unsigned(item));
    return rows;
}

void kvd03_configureFrame::UpdateButtons() {
    const std::vector<unsigned> rows = SelectedRows();
    unsigned running = 0;
    for (unsigned row : rows)
        running += devices[row].updateBlocked == 0 && !RunsBootLoader(devices[row]) ? 1 : 0;
    selectButton->Enable(rows.size() == 1 && devices[rows[0]].updateBlocked == 0);
    // A boot loader needs its image chosen: it is updated alone, with "Select".
    updateSelectedButton->Enable(rows.size() >= 2 && running == rows.size());
}

void kvd03_configureFrame::OnUpdateSelected(wxCommandEvent&) { UpdateSelected(); }

void kvd03_configureFrame::OnUpdateAll(wxCommandEvent&) { UpdateAll(); }

void kvd03_configureFrame::UpdateSelected() {
    std::vector<unsigned> rows;
    std::vector<std::string> serials;
    for (unsigned row : SelectedRows()) {
        const DeviceInfo& d = devices[row];
        if (d.updateBlocked != 0 || RunsBootLoader(d)) continue;
        rows.push_back(row);
        serials.push_back(wxString(d.serialNumber).utf8_string());
    }
    if (rows.size() < 2) return;
    RunBox(serials, rows);
}

void kvd03_configureFrame::UpdateAll() {
    // kvd03-cli decides which devices need it and reports each.
    RunBox({"--all"}, {});
}

void kvd03_configureFrame::RunBox(const std::vector<std::string>& what,
                                  const std::vector<unsigned>& rows) {
    // No rescan while the workers talk to the devices, whose serial locks the
    // last update dialog's engine lets go of first.
    refreshTimer.Stop();
    WaitForEnds();
    // Each device as the list shows it (a name the device did not give: its product's).
    const auto shown = [this](unsigned row) {
        const DeviceInfo& d = devices[row];
        const ProductEntry* product = FindProduct(d.productId);
        wxString name(d.productName);
        if (name.empty() && product != nullptr) name = product->product;
        return BoxDialog::Device{wxString(d.serialNumber).utf8_string(), name,
                                 wxString(d.firmwareVersion).utf8_string()};
    };
    std::vector<BoxDialog::Device> chosen, listed;
    for (unsigned row : rows) chosen.push_back(shown(row));
    for (unsigned row = 0; row < deviceCount; ++row) listed.push_back(shown(row));
    std::vector<std::string> args =
        boxProgram.empty() ? std::vector<std::string>{DefaultBoxProgram()} : boxProgram;
    // Its standard input is its stop channel: closing the dialog writes "stop"
    // there (no console reaches a program started by a window on Windows).
    args.insert(args.begin() + 1,
                {"update", "--json", "--stop-channel", "--data-dir", DataFolder().utf8_string()});
    if (!timing.lockFolder.empty()) args.insert(args.end(), {"--lock-dir", timing.lockFolder});
    args.insert(args.end(), what.begin(), what.end());
    {
        BoxDialog dialog(this, chosen, listed);
        dialog.Start(args);
        dialog.ShowModal();
    }
    refreshTimer.StartOnce(kRefreshDelayMs);
}
