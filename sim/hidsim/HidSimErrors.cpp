/*
 * Keeps the wide-character error texts and one slot, shared by the whole process, for the current
 * one. SetGlobalError stores only the pointer and GlobalError hands the same pointer back, so a
 * text must stay valid for as long as anyone may read it; the literals here live until the program
 * ends. A later store from any thread replaces the earlier one.
 */
#include <atomic>

#include "sim/hidsim/HidSimDevice.h"

namespace hidsim {

const wchar_t* const kSuccess = L"Success";
const wchar_t* const kReadDisconnected = L"hid_read_timeout: device disconnected";
const wchar_t* const kReadFailed = L"hid_read_timeout: error reading from device";
const wchar_t* const kWriteDisconnected = L"hid_write: device disconnected";
const wchar_t* const kWriteBadLength = L"hid_write: invalid report length";
const wchar_t* const kWriteFailed = L"hid_write: error writing to device";
const wchar_t* const kNoSuchDevice = L"hid_open: no HID device with the requested VID/PID/serial";
const wchar_t* const kConnectFailed = L"hid_open_path: failed to open device";
const wchar_t* const kOpenNoAnswer = L"hid_open_path: device did not answer";
const wchar_t* const kNoDevicesFound =
    L"No HID devices with requested VID/PID found in the system.";
const wchar_t* const kBadArgument = L"Invalid argument";
const wchar_t* const kNotSupported = L"Not supported by the simulated bus";
const wchar_t* const kOutOfMemory = L"Out of memory";

// Atomic, so a reader on another thread sees either the old or the new pointer, whole.
static std::atomic<const wchar_t*> g_globalError{nullptr};

void SetGlobalError(const wchar_t* text) { g_globalError.store(text); }

const wchar_t* GlobalError() {
    const wchar_t* e = g_globalError.load();
    // Null, at start or after SetGlobalError(nullptr), reads as "Success", so callers never get
    // null.
    return e ? e : kSuccess;
}

}  // namespace hidsim
