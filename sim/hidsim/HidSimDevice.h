// The open handle of the simulated bus library: one connection to a device
// process. One thread may write while another reads the same handle.
#pragma once

#include <hidapi/hidapi.h>

#include <atomic>
#include <mutex>
#include <string>

#include "sim/common/BusWire.h"
#include "sim/hidsim/BusSocket.h"

struct hid_device_ {
    hidsim::BusFd fd = hidsim::kNoSocket;
    std::string path;
    buswire::Description description;
    hid_device_info* info = nullptr;  // built on demand by hid_get_device_info

    std::mutex readMutex;       // guards pending and disconnected
    std::string pending;        // received bytes not yet taken as messages
    bool disconnected = false;  // the device closed the connection

    std::mutex writeMutex;  // one whole 'W' message at a time
    std::atomic<bool> nonblocking{false};

    // Result of the last call on this handle. Always one of the constant texts
    // below, so a pointer handed out stays valid while another thread changes it.
    std::atomic<const wchar_t*> lastError{nullptr};
};

namespace hidsim {

extern const wchar_t* const kSuccess;
extern const wchar_t* const kReadDisconnected;
extern const wchar_t* const kReadFailed;
extern const wchar_t* const kWriteDisconnected;
extern const wchar_t* const kWriteBadLength;
extern const wchar_t* const kWriteFailed;
extern const wchar_t* const kNoSuchDevice;
extern const wchar_t* const kConnectFailed;
extern const wchar_t* const kOpenNoAnswer;
extern const wchar_t* const kNoDevicesFound;
extern const wchar_t* const kBadArgument;
extern const wchar_t* const kNotSupported;
extern const wchar_t* const kOutOfMemory;

void SetGlobalError(const wchar_t* text);
const wchar_t* GlobalError();

// Fills a newly allocated enumeration entry (freed by hid_free_enumeration).
hid_device_info* NewDeviceInfo(const std::string& path, const buswire::Description& d);
void FreeDeviceInfo(hid_device_info* info);

}  // namespace hidsim
