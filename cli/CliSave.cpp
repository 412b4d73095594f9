// kvd03-cli save SERIAL FILE: the settings of a running device read into a
// backup file, as the window's File > "Save settings" does. Nothing is written
// to the device; the file is one restore takes (docs/BACKUP-FORMAT.md).
#include <cstdio>

#include <wx/filename.h>

#include "cli/Cli.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "engine/UpdateRun.h"

int RunSave(const CliOptions& options) {
    const std::string& serial = options.serial;
    const wxString path = wxString::FromUTF8(options.saveFile);
    if (wxFileName::Exists(path)) {
        // It may be the backup that brings a device's settings back.
        Complain("the file " + options.saveFile + " exists: nothing was written; name another");
        return kExitUsage;
    }
    // Since the burn its settings are blank: they are in the unfinished update's backup.
    JournalRecord open;
    if (ReadJournal(CliDataFolder(options), serial, open) && open.open) {
        Complain("the update of " + serial + " did not finish: its settings are in " + open.backup +
                 ", not on the device. To finish it: " + RecoverCommand(serial));
        return kExitNotDone;
    }
    platform::ProcessLock hold;
    if (const int held = HoldCliDevice(options, serial, hold); held != kExitOk) return held;
    const DeviceScan scan = ScanDevices(kMaxDevices, options.timing.lockFolder);
    const DeviceInfo* found = nullptr;
    for (const DeviceInfo& d : scan.devices)
        if (DeviceText(d.serialNumber) == serial) found = &d;
    if (found == nullptr) {
        Complain("no device with the serial number " + serial);
        return kExitNoDevice;
    }
    if (RunsBootLoader(*found)) {
        Complain("the device " + serial + " is in its boot loader: it holds no settings to save");
        return kExitNoDevice;
    }
    if (!OnlyOneAnswersTo(serial)) return kExitNotDone;
    UpdateRunOptions run;
    run.saveOnlyPath = path;
    const UpdateOutcome outcome =
        RunEngine(*found, serial, options, run, "Settings saved in " + options.saveFile);
    if (outcome.end == UpdateOutcome::End::Refused) {
        Complain(outcome.refusal + ": nothing was read");
        return kExitNotDone;
    }
    return EndStatus(outcome, serial, "saving its settings");
}
