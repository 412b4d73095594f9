// kvd03-cli update: one device or every updatable one, one after another (the
// boot loaders of one model share their identity, so never two at once).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <wx/arrstr.h>
#include <wx/dynarray.h>

#include "cli/Cli.h"
#include "common/Products.h"
#include "devices/DeviceScan.h"
#include "devices/UpdateRules.h"
#include "package/PackageMatch.h"
#include "platform/Console.h"
#include "update/SettingsBackup.h"
#include "update/UpdateRun.h"
#include <iostream>

namespace {

constexpr unsigned kMaxDevices = 20;

const char* StageName(UpdateStage stage) {
    switch (stage) {
    case UpdateStage::Read: return "Read settings";
    case UpdateStage::Burn: return "Burning flash";
    case UpdateStage::Reboot: return "Wait for device boot up.";
    case UpdateStage::Write: return "Writing settings";
    case UpdateStage::Verify: return "Verify settings";
    }
    return "";
}

// Progress on a terminal: one line redrawn in place, a bar with percent and
// time left. Elsewhere: plain lines, at each stage and every tenth.
class Progress : public UpdateObserver {
public:
    Progress(const std::string& device, const std::string& passwordFile)
        : device(device), passwordFile(passwordFile), terminal(platform::IsTerminal(stdout)) {}

    void OnStageStarted(UpdateStage s) override {
        // A stage runs only once the device granted the session.
        asksSinceGrant = 0;
        stage = s;
        stageStart = Clock::now();
        lastTenth = -1;
        Show(0, 100);
    }
    void OnStageDone(UpdateStage s) override {
        stage = s;
        EndLine();
        std::printf("%s: %s: done\n", device.c_str(), StageName(s));
        std::fflush(stdout);
    }
    void OnProgress(UpdateStage s, int value, int range) override {
        if (s == stage) Show(value, range);
    }
    bool OnPasswordNeeded(wxString& password) override {
        EndLine();
        // The session is opened twice (before the read and after the reboot):
        // a password the device took once is sent again without asking. One
        // it refused is never sent again.
        const bool refused = asksSinceGrant > 0;
        ++asksSinceGrant;
        if (!refused && !known.empty()) {
            password = wxString::FromUTF8(known.c_str());
            return true;
        }
        std::fill(known.begin(), known.end(), '\0');
        known.clear();
        if (!passwordFile.empty()) {
            if (refused) {
                Complain("the device refused the password from " + passwordFile);
                return false;
            }
            std::ifstream in(passwordFile);
            if (!in || !std::getline(in, known)) {
                Complain("cannot read the password file " + passwordFile);
                return false;
            }
            if (!known.empty() && known.back() == '\r') known.pop_back();
        } else {
            if (refused) std::fprintf(stderr, "The device refused the password.\n");
            const std::string prompt = "Password of " + device + ": ";
            if (!platform::ReadSecretLine(prompt.c_str(), known)) {
                if (!platform::IsTerminal(stdin))
                    Complain("the device wants a password: use --password-file");
                return false;
            }
        }
        password = wxString::FromUTF8(known.c_str());
        return true;
    }
    ~Progress() override { std::fill(known.begin(), known.end(), '\0'); }
    void OnWriteFailed(unsigned id) override {
        EndLine();
        std::printf("%s: Write abort at index %u\n", device.c_str(), id);
    }
    void OnNotice(const wxString& text) override {
        EndLine();
        std::printf("%s: %s\n", device.c_str(), text.utf8_string().c_str());
    }
    void OnSucceeded() override {
        EndLine();
        std::printf("%s: Update Ok!\n", device.c_str());
    }
    void OnFailed(int code, const wxString& advice) override {
        EndLine();
        std::printf("%s: Code (%d) %s\n", device.c_str(), code, advice.utf8_string().c_str());
    }

private:
    using Clock = std::chrono::steady_clock;

    void Show(int value, int range) {
        if (range <= 0) range = 1;
        const int percent = static_cast<int>(100LL * std::clamp(value, 0, range) / range);
        if (!terminal) {
            if (stage == UpdateStage::Reboot) {
                std::printf("%s: %s\n", device.c_str(), StageName(stage));
                std::fflush(stdout);
                return;
            }
            const int tenth = percent / 10;
            if (tenth == lastTenth) return;
            lastTenth = tenth;
            std::printf("%s: %s %d%%\n", device.c_str(), StageName(stage), percent);
            std::fflush(stdout);
            return;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - stageStart).count();
        std::string left = "";
        if (percent > 0 && percent < 100) {
            const int secs = static_cast<int>(elapsed * (100 - percent) / percent + 0.5);
            char text[32];
            std::snprintf(text, sizeof text, " %d:%02d left", secs / 60, secs % 60);
            left = text;
        }
        const int width = 30;
        const int filled = width * percent / 100;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '.');
        std::printf("\r%s: %-24s [%s] %3d%%%-14s", device.c_str(), StageName(stage), bar.c_str(),
                    percent, left.c_str());
        std::fflush(stdout);
        lineOpen = true;
    }
    void EndLine() {
        if (lineOpen) std::printf("\n");
        lineOpen = false;
    }

    std::string device;
    std::string passwordFile;
    bool terminal;
    bool lineOpen = false;
    int asksSinceGrant = 0;
    std::string known;  // the password the device took, for its second session
    UpdateStage stage = UpdateStage::Read;
    Clock::time_point stageStart = Clock::now();
    int lastTenth = -1;
};

// The package image named NAME, if it fits the device's product.
int CompatibleImage(const DeviceInfo& d, const std::string& name) {
    wxArrayString names;
    wxArrayInt indices;
    ListCompatibleImages(d.productId, names, indices);
    for (size_t i = 0; i < indices.size(); ++i)
        if (std::strcmp(kFirmwarePackage[indices[i]].name, name.c_str()) == 0) return indices[i];
    return -1;
}

// Why a device is left alone before anything is sent to it: what it is
// ("is up to date (01.047)"), what the user can do, and the exit status.
// An empty reason: the update goes ahead with the image d names.
struct Hold {
    std::string reason;
    std::string advice;
    int exit = kExitOk;
};

Hold HoldOf(const DeviceInfo& d, bool reinstall) {
    if (RunsBootLoader(d)) {
        if (d.imageIndex < 0) return {"waits in its boot loader", "name its image with --image",
                                      kExitNoDevice};
        return {};
    }
    // A device whose firmware is not known is never updated: no image can be
    // told to fit it (the device list blocks it the same way).
    const std::string version = Narrow(d.versionText);
    if (version.empty())
        return {"did not tell its firmware version (asked twice)",
                "check the cable and try again", kExitUnreachable};
    const FirmwareImage* image = PackageImage(d.imageIndex);
    if (d.updateBlocked != 0 || image == nullptr)
        return {"runs a firmware the package has no image for (" + version + ")", "",
                kExitNoDevice};
    int order = 0;
    const bool comparable = CompareFirmwareVersions(version.c_str(), image->name, order);
    if (reinstall || (comparable && order < 0)) return {};
    wchar_t shortImage[7];
    ShortVersion(image->name, shortImage);
    const std::string offered = Narrow(shortImage);
    if (!comparable)
        return {"runs a firmware whose version cannot be compared with the package's (" +
                    version + ")",
                "--reinstall flashes " + std::string(image->name) + " all the same",
                kExitNoDevice};
    if (order == 0)
        return {"is up to date (" + offered + ")", "--reinstall flashes it again",
                kExitNoDevice};
    return {"runs a newer firmware (" + Narrow(d.firmwareVersion) + ") than the package's (" +
                offered + ")",
            "--reinstall flashes " + std::string(image->name) + " all the same", kExitNoDevice};
}

int UpdateOne(DeviceInfo d, const CliOptions& options) {
    const std::string serial = Narrow(d.serialNumber);
    if (!options.image.empty()) {
        const int index = CompatibleImage(d, options.image);
        if (index < 0) {
            Complain("the image " + options.image + " does not fit the device " + serial);
            return kExitNoDevice;
        }
        ApplyChosenImage(d, index);
    }
    const Hold hold = HoldOf(d, options.reinstall);
    if (!hold.reason.empty()) {
        Complain("the device " + serial + " " + hold.reason + ": nothing was done" +
                 (hold.advice.empty() ? "" : "; " + hold.advice));
        return hold.exit;
    }
    std::printf("%s: %s -> %s\n", serial.c_str(), Narrow(d.versionText).c_str(),
                kFirmwarePackage[d.imageIndex].name);
    std::fflush(stdout);

    Progress progress(serial, options.passwordFile);
    UpdateRunOptions run;
    run.timing = options.timing;
    const UpdateOutcome outcome = RunUpdateToEnd(d, progress, run);
    // From the boot loader the device comes back under its own serial number.
    if (!outcome.returnedSerial.empty())
        std::printf("%s: the device is back as %s\n", serial.c_str(),
                    Narrow(outcome.returnedSerial.c_str()).c_str());
    switch (outcome.end) {
    case UpdateOutcome::End::Succeeded:
        return outcome.writeFailures == 0 ? kExitOk : kExitUpdateFailed;
    case UpdateOutcome::End::Failed: return kExitUpdateFailed;
    case UpdateOutcome::End::Quiet:
        std::printf("%s: ended without an update\n", serial.c_str());
        return kExitNotDone;
    case UpdateOutcome::End::NotConnected:
        Complain("the device " + serial + " does not answer");
        return kExitUnreachable;
    }
    return kExitUpdateFailed;
}

}  // namespace

// kvd03-cli restore SERIAL --backup FILE: the backup's settings written to a
// running device of its model and verified; a file that does not fit is
// refused before anything is sent.
int RunRestore(const CliOptions& options) {
    SettingsBackup backup;
    std::string error;
    const wxString path = wxString::FromUTF8(options.backupFile);
    if (!LoadBackupFile(path, backup, error)) {
        Complain("the backup " + options.backupFile + " is refused: " + error +
                 "; nothing was written");
        return kExitUsage;
    }
    const DeviceScan scan = ScanDevices(kMaxDevices);
    const DeviceInfo* found = nullptr;
    for (const DeviceInfo& d : scan.devices)
        if (Narrow(d.serialNumber) == options.serial) found = &d;
    if (found == nullptr) {
        Complain("no device with the serial number " + options.serial);
        return kExitNoDevice;
    }
    if (std::strcmp(ModeOf(*found), "boot") == 0) {
        Complain("the device " + options.serial +
                 " is in its boot loader: finish its update first, then restore");
        return kExitNoDevice;
    }
    if (backup.productId != found->productId) {
        const ProductEntry* product = FindProduct(found->productId);
        Complain("the backup is of a " + backup.model + ", the device " + options.serial +
                 " is a " + (product != nullptr ? product->model : "device of another model") +
                 "; nothing was written");
        return kExitUsage;
    }
    if (backup.serial != options.serial && !options.force) {
        if (!platform::IsTerminal(stdin)) {
            Complain("the backup was taken from the device " + backup.serial + ", not " +
                     options.serial + ": use --force to restore it all the same");
            return kExitUsage;
        }
        std::printf("The backup was taken from the device %s on %s. Write it to %s? [y/N] ",
                    backup.serial.c_str(), backup.time.c_str(), options.serial.c_str());
        std::fflush(stdout);
        std::string answer;
        if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
            std::printf("Nothing was written.\n");
            return kExitNotDone;
        }
    }
    std::printf("%s: restore of the settings saved on %s\n", options.serial.c_str(),
                backup.time.c_str());
    std::fflush(stdout);
    Progress progress(options.serial, options.passwordFile);
    UpdateRunOptions run;
    run.timing = options.timing;
    run.restore = &backup;
    run.restorePath = path;
    const UpdateOutcome outcome = RunUpdateToEnd(*found, progress, run);
    switch (outcome.end) {
    case UpdateOutcome::End::Succeeded: return kExitOk;
    case UpdateOutcome::End::Failed: return kExitUpdateFailed;
    case UpdateOutcome::End::Quiet:
        std::printf("%s: ended without a restore\n", options.serial.c_str());
        return kExitNotDone;
    case UpdateOutcome::End::NotConnected:
        Complain("the device " + options.serial + " does not answer");
        return kExitUnreachable;
    }
    return kExitUpdateFailed;
}

int RunUpdate(const CliOptions& options) {
    const DeviceScan scan = ScanDevices(kMaxDevices);
    if (!options.all) {
        for (const DeviceInfo& d : scan.devices)
            if (Narrow(d.serialNumber) == options.serial) return UpdateOne(d, options);
        Complain("no device with the serial number " + options.serial);
        return kExitNoDevice;
    }
    int status = kExitOk;
    unsigned updated = 0;
    for (const DeviceInfo& d : scan.devices) {
        // A boot loader cannot say what it needs: it is updated by its serial
        // number with --image, never by --all. Only what is older than the
        // package is updated, unless --reinstall says otherwise.
        const Hold hold = RunsBootLoader(d)
                              ? Hold{"waits in its boot loader",
                                     "update it by its serial number with --image", kExitOk}
                              : HoldOf(d, options.reinstall);
        if (!hold.reason.empty()) {
            const std::string advice = hold.advice.empty() ? "" : " (" + hold.advice + ")";
            std::printf("%s: skipped: it %s%s\n", Narrow(d.serialNumber).c_str(),
                        hold.reason.c_str(), advice.c_str());
            std::fflush(stdout);
            // Not knowing a device's firmware is a fault; the others are not.
            if (hold.exit == kExitUnreachable && status == kExitOk) status = hold.exit;
            continue;
        }
        ++updated;
        const int one = UpdateOne(d, options);
        if (status == kExitOk) status = one;
    }
    if (updated == 0) {
        std::printf("No device to update.\n");
        return status != kExitOk ? status : kExitNoDevice;
    }
    return status;
}
