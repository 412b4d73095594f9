// Enumeration of the family's devices on the USB bus and the record of each:
// boot loaders are recognised by their serial number, devices that run their
// firmware are identified through a temporary driver (devices/DeviceIdentification.h),
// all at once in helper processes when the scan names a helper
// (devices/HelperIdentification.h), else one after another.
// Runs on the calling thread (any thread) and blocks while devices answer;
// uses no window.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <wx/string.h>

#include "common/DeviceInfo.h"
#include "devices/HelperIdentification.h"

struct DeviceScan {
    std::vector<DeviceInfo> devices;  // in the scan order of the product table
    unsigned updatable = 0;           // devices for which the package offers an update
    // Running devices another program instance talks to (its serial lock is
    // held elsewhere, devices/DeviceLocks.h), by serial number: who holds it.
    // They are listed, not opened: blocked, without versions.
    std::map<std::wstring, std::string> busy;
    // Set before the scan: running devices under another serial number are
    // left out, neither opened nor listed (a worker of kvd03-cli that updates
    // one device leaves the others to their own workers). Boot loaders stay.
    std::wstring onlySerial;
    // Set before the scan: the program that identifies each running device in
    // a process of its own, all at once (none: here, one after another).
    IdentifyHelper helper;
};

// Adds the devices of one product to scan, as long as it holds fewer than
// maxDevices records. A device without a serial number is skipped: it could
// not be opened again by it. A running device is identified under its serial
// lock, in lockFolder (empty: the default lock folder).
void ScanProduct(uint16_t vendorId, uint16_t productId, DeviceScan& scan, unsigned maxDevices,
                 const std::string& lockFolder = std::string());

// The most devices a scan lists (the device list and kvd03-cli alike); the
// 21st and later are left out.
constexpr unsigned kMaxDevices = 20;

// Every product of the family, in the table's order: every device listed
// first, then the running ones identified (all at once with a helper).
DeviceScan ScanDevices(unsigned maxDevices, const std::string& lockFolder = std::string(),
                       const std::wstring& onlySerial = std::wstring(),
                       const IdentifyHelper& helper = IdentifyHelper());

// Every product's devices as listed on the bus, none opened: boot loaders as a
// scan lists them, running devices blocked and without versions (what an
// update of named devices needs to know before their workers identify them).
DeviceScan ListDevices(unsigned maxDevices);

// A running device another instance talks to: listed blocked, without
// versions, in scan.busy with who holds it (holder).
void MarkBusy(DeviceInfo& d, DeviceScan& scan, const std::string& holder);
// Identifies the listed running device d in this process, under its serial
// lock (MarkBusy when another instance holds it); scan.updatable counts it.
void IdentifyHere(DeviceInfo& d, DeviceScan& scan, const std::string& lockFolder);

// How many devices of this product are on the bus under its boot loader's
// serial number (vendor ID, product ID and serial are all a boot loader has:
// two of them cannot be told apart).
unsigned CountBootLoaders(uint16_t productId);

// How many running devices of the family (any product; boot loaders are not
// counted) answer to this serial number on the bus now. The update, restore,
// save and recover open their device by its serial number: with two units
// under one number, the reboot, the write-back or the backup could go to the
// other one. Every front end refuses a serial listed more than once before
// anything is sent (TwinSerialText says why), whatever its scan saw.
unsigned RunningWithSerial(const wchar_t* serial);
// "two devices answer to serial 00004712; unplug one" (translated).
wxString TwinSerialText(const wchar_t* serial);

// The serial numbers of the devices of this product that run their firmware
// (every serial but the boot loaders'), in the order the bus lists them.
std::vector<std::wstring> RunningSerials(uint16_t productId);
