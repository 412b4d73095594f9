// kvd03-cli recover SERIAL: finishes an update that did not end, from its
// journal record.
#include <cstdio>
#include <string>

#include "cli/Cli.h"
#include "cli/CliJson.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "engine/DeviceLook.h"
#include "engine/UpdateJournal.h"
#include "engine/UpdateRun.h"
#include "package/PackageMatch.h"
#include "platform/ProcessLock.h"
#include "platform/StopRequest.h"

namespace {

// Where recover finds the device before it starts, said in one line; false
// (the status in exit) when it cannot go on from there.
bool RecoverCanStart(const JournalRecord& record, const RecordDevice& found, int& exit) {
    const std::string& serial = record.serial;
    using W = DeviceStanding::Where;
    switch (found.seen.where) {
    case W::Running:
        std::printf("%s: runs %s\n", serial.c_str(), found.seen.firmware.c_str());
        if (RecordOfAnotherHost(record))
            std::printf(
                "%s: the record was written on %s; the device here must prove to be the "
                "same unit (identity block and IMEI) before anything is written\n",
                serial.c_str(), Printable(record.host).c_str());
        return true;
    case W::BootLoader:
        if (RecordOfAnotherHost(record)) {
            Complain("the record of " + serial + " was written on " + Printable(record.host) +
                     ": a boot loader here cannot be told to be that device. Nothing was "
                     "written; finish the update on " +
                     Printable(record.host));
            exit = kExitNotDone;
            return false;
        }
        std::printf("%s: waits in its boot loader (%s)\n", serial.c_str(),
                    DeviceText(found.device.serialNumber).c_str());
        return true;
    case W::SeveralBootLoaders:
        std::printf(
            "%s: Code (%d) %u devices of this model wait in their boot loader and "
            "cannot be told apart: nothing was written. Unplug all but this one, then "
            "run %s again.\n",
            serial.c_str(), int(kFailOtherBootLoader), found.seen.bootLoaders,
            RecoverCommand(serial).c_str());
        exit = kExitUpdateFailed;
        return false;
    case W::Absent:
    case W::NotLooked: break;
    }
    Complain("the device " + serial + " is not on the bus: plug it in, then run " +
             RecoverCommand(serial) + " again");
    exit = kExitNoDevice;
    return false;
}

}  // namespace

// kvd03-cli recover SERIAL: the engine finishes the update the open record of
// SERIAL names, from wherever the device stands (UpdateEngine::SetRecover);
// "Update Ok!" only once the record's image runs and every setting of its
// backup is verified on the device.
int RunRecover(const CliOptions& options) {
    // The record is read under the device's lock: another instance may be
    // moving it on.
    platform::ProcessLock hold;
    if (const int held = HoldCliDevice(options, options.serial, hold); held != kExitOk) return held;
    return RecoverHeld(options);
}

int RecoverHeld(const CliOptions& options) {
    const std::string& serial = options.serial;
    JournalRecord record;
    if (!ReadJournal(CliDataFolder(options), serial, record)) {
        Complain("no update of the device " + serial + " is recorded in " +
                 CliDataFolder(options).utf8_string());
        return kExitNoDevice;
    }
    if (!record.open) {
        std::printf("%s: nothing to finish: its last update ended (%s)\n", serial.c_str(),
                    Printable(record.updated).c_str());
        return kExitOk;
    }
    // A damaged record does not say where the update stopped: the newest
    // backup of the device is offered, nothing is written.
    if (record.damaged) {
        Complain("the journal record of " + serial +
                 " is damaged: where its update stopped is "
                 "not known. Nothing was written." +
                 (record.backup.empty() ? std::string(" No backup of it is kept here.")
                                        : " Its newest backup: " + Printable(record.backup) +
                                              "; to write it to "
                                              "the device: kvd03-cli restore " +
                                              serial + " --backup " + Printable(record.backup)));
        return kExitNotDone;
    }
    std::printf("%s: %s\n", serial.c_str(), UnfinishedText(record).c_str());
    std::fflush(stdout);
    const uint32_t waitMs =
        static_cast<uint32_t>(options.timing.rebootTicks * options.timing.stepMs);
    const RecordDevice found = FindRecordDevice(record, options.timing.lockFolder, waitMs,
                                                [] { return platform::StopRequested(); });
    int exit = kExitOk;
    if (!RecoverCanStart(record, found, exit)) return exit;
    if (!OnlyOneAnswersTo(serial)) return kExitNotDone;
    std::fflush(stdout);
    DeviceInfo device = found.device;
    if (RunsBootLoader(device)) {
        const int image = CompatibleImage(device, record.image);
        if (image >= 0) ApplyChosenImage(device, image);
    }
    JsonDeviceStarted(serial, record.model, record.oldFirmware, record.image);
    UpdateRunOptions run;
    run.recover = &record;
    const UpdateOutcome outcome = RunEngine(device, serial, options, run);
    if (outcome.end == UpdateOutcome::End::Refused) {
        Complain("the update of " + serial + " cannot be finished: " + outcome.refusal +
                 "; nothing was written");
        return kExitUpdateFailed;
    }
    if (outcome.end == UpdateOutcome::End::Quiet) {
        std::printf("%s: ended before it was finished. To finish it: %s\n", serial.c_str(),
                    RecoverCommand(serial).c_str());
        return kExitNotDone;
    }
    return EndStatus(outcome, serial, "its recover");
}
