// Running devices identified all at once, one helper process each.
#include "devices/HelperIdentification.h"

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <wx/string.h>

#include "common/Products.h"
#include "devices/DeviceIdentification.h"
#include "devices/DeviceLocks.h"
#include "devices/DeviceRecord.h"
#include "devices/DeviceScan.h"
#include "log/DiagnosticLog.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessLock.h"

namespace {

// The words that begin a helper's line.
constexpr const char* kToldWord = "told";
constexpr const char* kBusyWord = "busy";
// An empty field in a line.
constexpr const char* kEmptyField = "-";

std::string Hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text.empty() ? kEmptyField : text;
}

// The bytes of a hex field; false for anything but pairs of hex digits (or
// the empty field) that fit in most bytes.
bool Bytes(const std::string& field, std::string& bytes, size_t most) {
    bytes.clear();
    if (field == kEmptyField) return true;
    if (field.size() % 2 != 0 || field.size() / 2 > most) return false;
    for (size_t i = 0; i < field.size(); i += 2) {
        int value = 0;
        for (size_t k = i; k < i + 2; ++k) {
            const char c = field[k];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0) return false;
            value = value * 16 + digit;
        }
        bytes += static_cast<char>(value);
    }
    return true;
}

// What the device told, from a "told" line's fields, into d; false when they
// are no such fields (d then keeps what it had).
bool ApplyTold(std::istringstream& fields, DeviceInfo& d, DeviceScan& scan) {
    std::string sales, block, version, rest;
    fields >> sales >> block >> version;
    std::string salesBytes, blockBytes, versionBytes;
    if (version.empty() || (fields >> rest) || !Bytes(sales, salesBytes, sizeof d.salesCode - 1) ||
        !Bytes(block, blockBytes, sizeof d.identityBlock) ||
        !Bytes(version, versionBytes, sizeof d.versionText / sizeof d.versionText[0] - 1) ||
        (!blockBytes.empty() && blockBytes.size() != sizeof d.identityBlock) ||
        salesBytes.find('\0') != std::string::npos || versionBytes.find('\0') != std::string::npos)
        return false;
    std::memset(d.salesCode, 0, sizeof d.salesCode);
    std::memcpy(d.salesCode, salesBytes.data(), salesBytes.size());
    std::memset(d.identityBlock, 0, sizeof d.identityBlock);
    std::memcpy(d.identityBlock, blockBytes.data(), blockBytes.size());
    if (!versionBytes.empty() && ApplyVersionText(d, versionBytes.c_str())) ++scan.updatable;
    return true;
}

}  // namespace

bool ApplyHelperOutput(const std::string& output, DeviceInfo& d, DeviceScan& scan) {
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string word;
        fields >> word;
        if (word == kToldWord) return ApplyTold(fields, d, scan);
        if (word == kBusyWord) {
            std::string holder;
            std::getline(fields >> std::ws, holder);
            MarkBusy(d, scan, holder);
            return true;
        }
    }
    return false;
}

namespace {

// What one helper printed; started false when it could not be started.
struct HelperRun {
    bool started = false;
    std::string output;
    std::string errors;
    int status = -1;
};

std::vector<std::string> HelperArgs(const IdentifyHelper& helper, const DeviceInfo& d,
                                    const std::string& lockFolder) {
    std::vector<std::string> args = {helper.program, "list",
                                     "--worker",     wxString(d.serialNumber).utf8_string(),
                                     "--product",    std::to_string(d.productId)};
    if (!lockFolder.empty()) args.insert(args.end(), {"--lock-dir", lockFolder});
    args.insert(args.end(), helper.options.begin(), helper.options.end());
    return args;
}

}  // namespace

DeviceInfo RunningRecord(uint16_t productId, const wchar_t* serial) {
    DeviceInfo d = EmptyDeviceInfo();
    d.vendorId = DEVICE_VENDOR_ID;
    d.productId = productId;
    d.serialValue = LeadingDecimalValue(serial);
    CopyWideField(d.serialNumber, serial, kMaxSerialChars);
    return d;
}

std::string HelperLine(DeviceInfo d, const std::string& lockFolder) {
    platform::ProcessLock lock;
    std::string holder;
    const auto outcome = lock.TryTake(lockFolder, SerialLockName(d.serialNumber), &holder);
    if (outcome == platform::ProcessLock::Outcome::HeldElsewhere)
        return std::string(kBusyWord) + " " + holder;
    if (outcome == platform::ProcessLock::Outcome::Failed)
        wxLogVerbose("no lock: %s", wxString(holder));
    IdentifyApplicationDevice(d);
    return ToldLine(d);
}

std::string ToldLine(const DeviceInfo& d) {
    std::string version;
    for (const wchar_t* c = d.versionText; *c != L'\0'; ++c)
        version += static_cast<char>(*c <= 0xFF ? *c : L'?');
    return std::string(kToldWord) + " " +
           Hex(reinterpret_cast<const uint8_t*>(d.salesCode),
               strnlen(d.salesCode, sizeof d.salesCode)) +
           " " + Hex(d.identityBlock, sizeof d.identityBlock) + " " +
           Hex(reinterpret_cast<const uint8_t*>(version.data()), version.size());
}

namespace {

// Runs the helper of d to its end.
HelperRun RunHelper(const IdentifyHelper& helper, const DeviceInfo& d,
                    const std::string& lockFolder) {
    HelperRun run;
    platform::ChildProcess child;
    std::string error;
    run.started = child.Start(HelperArgs(helper, d, lockFolder), error);
    if (!run.started) {
        wxLogVerbose("identification helper %s: %s", wxString::FromUTF8(helper.program),
                     wxString::FromUTF8(error));
        return run;
    }
    // Its output first, then its complaints (a few lines at most).
    while (child.ReadOutput(run.output)) {}
    while (child.ReadErrors(run.errors)) {}
    run.status = child.Wait();
    return run;
}

}  // namespace

void IdentifyWithHelpers(DeviceScan& scan, const std::vector<size_t>& rows,
                         const IdentifyHelper& helper, const std::string& lockFolder) {
    // Devices of two products may share a serial number, and so a serial
    // lock, which the helpers of one scan must not take from each other: the
    // devices of one lock are identified one after another (a chain), the
    // chains at once.
    std::map<std::string, std::vector<size_t>> chains;
    for (size_t row : rows) chains[SerialLockName(scan.devices[row].serialNumber)].push_back(row);
    std::map<size_t, HelperRun> runs;
    for (size_t row : rows) runs[row];  // made here: the threads only fill them
    std::vector<std::thread> threads;
    for (const auto& chain : chains)
        threads.emplace_back([&, rowsOfLock = chain.second] {
            for (size_t row : rowsOfLock)
                runs.at(row) = RunHelper(helper, scan.devices[row], lockFolder);
        });
    for (std::thread& t : threads) t.join();
    for (size_t row : rows) {
        DeviceInfo& d = scan.devices[row];
        const HelperRun& run = runs.at(row);
        if (!run.started) {
            // No helper: identified here, after the others.
            IdentifyHere(d, scan, lockFolder);
        } else if (!ApplyHelperOutput(run.output, d, scan)) {
            wxLogVerbose(
                "identify %u/%ls: its helper ended (%d) without saying what the device "
                "told: %s",
                unsigned(d.productId), d.serialNumber, run.status, wxString::FromUTF8(run.errors));
        } else {
            // The same line as an identification here: the log tells what each device said.
            wxLogVerbose(
                "identify %u/%ls: firmware \"%s\", sales code \"%s\", package image %s "
                "(by its helper)",
                unsigned(d.productId), d.serialNumber, wxString(d.versionText),
                wxString::From8BitData(d.salesCode),
                d.updateBlocked ? wxString("none") : wxString(d.imageName));
        }
    }
}
