// What the commands that work on one device share: its lock, its unfinished
// update, one run of the engine on it and the exit status of how that ended.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <wx/arrstr.h>
#include <wx/dynarray.h>

#include "cli/Cli.h"
#include "cli/CliJson.h"
#include "cli/CliProgress.h"
#include "common/WideText.h"
#include "devices/DeviceLocks.h"
#include "devices/DeviceScan.h"
#include "engine/SettingsBackup.h"
#include "engine/UpdateRun.h"
#include "package/PackageMatch.h"
#include "platform/Platform.h"
#include "platform/StopRequest.h"

// Returns an index into kFirmwarePackage, not a position in the list of compatible images. The
// name must match exactly, case included. An image that is in the package but not listed for this
// product gives -1 too, so callers test for a negative result before they pass it to
// ApplyChosenImage.
int CompatibleImage(const DeviceInfo& d, const std::string& name) {
    wxArrayString names;
    wxArrayInt indices;
    ListCompatibleImages(d.productId, names, indices);
    for (size_t i = 0; i < indices.size(); ++i)
        if (std::strcmp(kFirmwarePackage[indices[i]].name, name.c_str()) == 0) return indices[i];
    return -1;
}

namespace {

// Asked between the engine's steps: the first request says what happens.
std::function<bool()> StopWatch(const std::string& serial) {
    // told lives inside the closure, hence mutable: it lasts from one call to the next, but a copy
    // of the function carries its own. serial is captured by value, so the closure does not depend
    // on the caller's string.
    return [serial, told = false]() mutable {
        if (!platform::StopRequested()) return false;
        if (!told) {
            told = true;
            std::printf(
                "\n%s: stop requested: stopping at the next safe point (a second "
                "Ctrl-C ends the program at once, even in the middle of the transfer)\n",
                serial.c_str());
            std::fflush(stdout);
        }
        return true;
    };
}

}  // namespace

wxString CliDataFolder(const CliOptions& options) {
    return options.timing.dataFolder.empty() ? DefaultDataFolder() : options.timing.dataFolder;
}

std::string RecoverCommand(const std::string& serial) { return "kvd03-cli recover " + serial; }

// False both when no record can be read and when the one read is closed; in the second case record
// may already be filled, so use it only after true. A damaged record still counts while it is
// marked open.
bool OpenRecordOf(const CliOptions& options, const std::string& serial, JournalRecord& record) {
    return ReadJournal(CliDataFolder(options), serial, record) && record.open;
}

// A damaged record is handled first and its stage left out. Otherwise the backup part drops out
// when there is none: with backup B and stage S the mark is followed by ": B (stage S)", without a
// backup by " (stage S)".
std::string UnfinishedText(const JournalRecord& r) {
    if (r.damaged)
        return std::string(kDamagedMark) +
               "; the newest backup of it: " + (r.backup.empty() ? "none" : Printable(r.backup));
    return kUnfinishedMark + (r.backup.empty() ? std::string() : ": " + Printable(r.backup)) +
           " (stage " + Printable(r.stage) + ")";
}

void SayWhatIsLeft(const std::string& serial, const wxString& dataFolder) {
    JournalRecord record;
    if (ReadJournal(dataFolder, serial, record) && record.open)
        std::printf("\n%s: stopped at once (a second stop request): %s. To finish it: %s\n",
                    serial.c_str(), UnfinishedText(record).c_str(), RecoverCommand(serial).c_str());
    else
        std::printf(
            "\n%s: stopped at once (a second stop request); no unfinished update of it "
            "is recorded\n",
            serial.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
}

// The status comes from FailureExit, as for an engine run that failed with this code, so both ways
// of failing end alike. The JSON side gets the advice without serial and code.
int LockUnusable(const std::string& serial, const std::string& why) {
    const std::string advice = LockFailureAdvice(why).utf8_string();
    std::printf("%s: Code (%d) %s\n", serial.c_str(), int(kFailLockUnusable), advice.c_str());
    std::fflush(stdout);
    JsonComplaint(advice);
    return FailureExit(kFailLockUnusable);
}

// Another instance (the window, another kvd03-cli) that talks to the device
// holds its serial lock: wait until it lets go (bounded), then hold it until
// this command is done with the device.
int HoldCliDevice(const CliOptions& options, const std::string& serial,
                  platform::ProcessLock& hold) {
    const std::wstring wide = Widen(serial);
    const std::string name = SerialLockName(wide.c_str());
    std::string holder;
    // The first try does not wait, so the "waiting" line appears only when the device really is in
    // use.
    auto outcome = hold.TryTake(options.timing.lockFolder, name, &holder);
    if (outcome == platform::ProcessLock::Outcome::HeldElsewhere) {
        std::printf("%s: in use by %s; waiting until it is free\n", serial.c_str(), holder.c_str());
        std::fflush(stdout);
        outcome = hold.TakeWithin(options.timing.lockFolder, name, options.timing.deviceLockWaitMs,
                                  &holder, 100);
    }
    if (outcome == platform::ProcessLock::Outcome::HeldElsewhere) {
        JsonReason("inUse");
        Complain("the device " + serial + " is still in use by " + holder + "; nothing was done");
        return kExitNotDone;
    }
    // On this outcome holder carries the reason of the failure, not the name of another instance.
    if (outcome == platform::ProcessLock::Outcome::Failed) return LockUnusable(serial, holder);
    return kExitOk;
}

bool OnlyOneAnswersTo(const std::string& serial) {
    const std::wstring wide = Widen(serial);
    // A count of 0 passes as well: this only rules out twins, and whether the device is there at
    // all is for the caller to find out.
    if (RunningWithSerial(wide.c_str()) <= 1) return true;
    Complain(TwinSerialText(wide.c_str()).utf8_string());
    return false;
}

UpdateOutcome RunEngine(const DeviceInfo& d, const std::string& serial, const CliOptions& options,
                        UpdateRunOptions run, const std::string& successText) {
    Progress progress(serial, options.passwordFile, successText);
    JsonProgress events(progress, serial);
    // The timing and the stop check are set here for every command, replacing what the caller put
    // in run. Callers fill in only what to do, and the record or backup they point to must live
    // until this returns.
    run.timing = options.timing;
    run.stopRequested = StopWatch(serial);
    return RunUpdateToEnd(d, events, run);
}

// what completes "ended without ...", for example "a restore". Callers that need their own words
// for Quiet or Refused handle those ends before they call this.
int EndStatus(const UpdateOutcome& outcome, const std::string& serial, const char* what) {
    switch (outcome.end) {
    case UpdateOutcome::End::Succeeded: return kExitOk;
    case UpdateOutcome::End::Failed: return FailureExit(outcome.code);
    case UpdateOutcome::End::Quiet:
        std::printf("%s: ended without %s\n", serial.c_str(), what);
        JsonReason("noSession");
        return kExitNotDone;
    case UpdateOutcome::End::NotConnected:
        JsonReason("noAnswer");
        Complain("the device " + serial + " does not answer");
        return kExitUnreachable;
    case UpdateOutcome::End::Refused:
        Complain("the device " + serial + " " + outcome.refusal + ": nothing was done");
        return kExitUsage;
    }
    // Reached only by an end the switch does not name, which then counts as a failed update, not
    // as a success.
    return kExitUpdateFailed;
}
