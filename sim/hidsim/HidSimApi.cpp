// The hidapi C API over the simulated bus (see BusSocket.h for the wire side).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/WideText.h"
#include "platform/ProcessLock.h"
#include "sim/hidsim/BusSocket.h"
#include "sim/hidsim/HidSimDevice.h"

using namespace hidsim;

namespace {

// This limit applies per device, and DescribeAll asks them one after another: three silent devices
// can hold up an enumeration for about 600 ms.
constexpr int kDescribeTimeoutMs = 200;
constexpr int kOpenTimeoutMs = 500;

// A program on the simulated bus keeps its instance locks in the bus folder
// (the bus looks at its ".sock" files only): the instances on one bus meet
// there, programs on separate buses never do. Read at each use, as tests
// change the bus.
std::string BusLockFolder() {
    const char* bus = std::getenv("KVD_HIDSIM_BUS");
    return bus != nullptr ? bus : "";
}

// This file is in every program built on the simulated bus.
[[maybe_unused]] const bool g_busLockFolder = (platform::SetLockFolderSource(&BusLockFolder), true);

// The path is kept beside the description because hid_open needs it to connect again.
struct Found {
    std::string path;
    buswire::Description description;
};

// Every plugged device that answers a describe request in time.
std::vector<Found> DescribeAll() {
    std::vector<Found> found;
    for (const std::string& path : ListDeviceSockets()) {
        // The describe request gets a connection of its own, closed right after the answer;
        // opening a device makes a new one.
        BusFd fd = ConnectDevice(path);
        if (fd == kNoSocket) continue;
        Found f{path, {}};
        std::string rest;
        if (RequestDescription(fd, buswire::kDescribe, kDescribeTimeoutMs, f.description, rest))
            found.push_back(f);
        CloseConnection(fd);
    }
    return found;
}

// Zero is a wildcard for either id, so 0 and 0 match every device.
bool Matches(const buswire::Description& d, unsigned short vid, unsigned short pid) {
    return (vid == 0 || d.vendorId == vid) && (pid == 0 || d.productId == pid);
}

// Stores the pointer, not a copy of the text, so callers must pass text that outlives the device,
// such as the constants used here.
void SetError(hid_device* dev, const wchar_t* text) { dev->lastError.store(text); }

int CopyString(hid_device* dev, const std::string& utf8, wchar_t* out, size_t maxlen) {
    if (!out || maxlen == 0) {
        SetError(dev, kBadArgument);
        return -1;
    }
    std::wstring w = Widen(utf8);
    // Leaves room for the terminator and cuts longer text: with maxlen 4, "Keypad" becomes "Key".
    // A cut still counts as success.
    size_t n = std::min(w.size(), maxlen - 1);
    std::wmemcpy(out, w.c_str(), n);
    out[n] = L'\0';
    SetError(dev, kSuccess);
    return 0;
}

using Clock = std::chrono::steady_clock;

// The device closed the connection: every report not yet handed out is gone.
void HangUp(hid_device* dev) {
    dev->disconnected = true;
    dev->pending.clear();
}

// Takes in whatever the socket holds without waiting, and notices a close.
void DrainSocket(hid_device* dev) {
    if (dev->disconnected) return;
    // Reads until the socket is empty or closed. Stopping after one chunk could miss a close
    // waiting behind the data.
    for (;;) {
        const Received got = ReceiveSome(dev->fd, dev->pending);
        if (got == Received::Data) continue;
        if (got == Received::Ended) HangUp(dev);
        return;
    }
}

}  // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) {
    SetGlobalError(kSuccess);
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void) {
    SetGlobalError(kSuccess);
    return 0;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id) {
    hid_device_info* head = nullptr;
    // tail points at the link to fill next, so entries are appended without walking the list and
    // keep the sorted path order.
    hid_device_info** tail = &head;
    for (const Found& f : DescribeAll()) {
        if (!Matches(f.description, vendor_id, product_id)) continue;
        hid_device_info* info = NewDeviceInfo(f.path, f.description);
        if (!info) continue;
        *tail = info;
        tail = &info->next;
    }
    // An empty result is a null list, and the global error tells why.
    SetGlobalError(head ? kSuccess : kNoDevicesFound);
    return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
    while (devs) {
        // The link must be read before its node is freed.
        hid_device_info* next = devs->next;
        FreeDeviceInfo(devs);
        devs = next;
    }
}

// Connects, sends the open request and waits for the description. On success the connection
// belongs to the new hid_device until hid_close; when no description arrives it is closed here.
HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
    if (!path) {
        SetGlobalError(kBadArgument);
        return nullptr;
    }
    BusFd fd = ConnectDevice(path);
    if (fd == kNoSocket) {
        SetGlobalError(kConnectFailed);
        return nullptr;
    }
    buswire::Description description;
    std::string pending;
    if (!RequestDescription(fd, buswire::kOpen, kOpenTimeoutMs, description, pending)) {
        CloseConnection(fd);
        SetGlobalError(kOpenNoAnswer);
        return nullptr;
    }
    auto* dev = new hid_device;
    dev->fd = fd;
    dev->path = path;
    dev->description = description;
    // Reports may have arrived right behind the description. Without this copy the first reads
    // would lose them.
    dev->pending = pending;
    dev->lastError.store(kSuccess);
    SetGlobalError(kSuccess);
    return dev;
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id,
                                                 unsigned short product_id,
                                                 const wchar_t* serial_number) {
    std::string serial = serial_number ? Narrow(serial_number) : std::string();
    for (const Found& f : DescribeAll()) {
        if (!Matches(f.description, vendor_id, product_id)) continue;
        // A null serial number accepts any device, while an empty one matches only a device whose
        // serial number is empty.
        if (serial_number && f.description.serialNumber != serial) continue;
        // The first match in path order decides. If opening it fails, its error is returned and no
        // further match is tried.
        return hid_open_path(f.path.c_str());
    }
    SetGlobalError(kNoSuchDevice);
    return nullptr;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data,
                                          size_t length) {
    if (!dev) return -1;
    // A length equal to kMaxMessage is already refused.
    if (!data || length == 0 || length >= buswire::kMaxMessage) {
        SetError(dev, kWriteBadLength);
        return -1;
    }
    // Keeps messages from several writing threads from mixing on the connection. Reads use another
    // mutex, so a blocked read does not hold up a write.
    std::lock_guard<std::mutex> lock(dev->writeMutex);
    bool disconnected = false;
    if (!SendMessage(dev->fd, buswire::kWrite, data, length, &disconnected)) {
        SetError(dev, disconnected ? kWriteDisconnected : kWriteFailed);
        return -1;
    }
    SetError(dev, kSuccess);
    return static_cast<int>(length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data,
                                                 size_t length, int milliseconds) {
    if (!dev) return -1;
    // A null buffer is accepted with length 0; a report is then consumed and 0 returned.
    if (!data && length) {
        SetError(dev, kBadArgument);
        return -1;
    }
    // Held through the wait as well, so a second reader waits for the first to finish, whatever
    // its own time-out.
    std::lock_guard<std::mutex> lock(dev->readMutex);
    // As hidraw does, a hang-up is seen before anything still queued: what the
    // device sent just before it closed the connection is lost.
    DrainSocket(dev);
    // A negative time-out means wait forever; it is clamped here and the deadline is then not
    // consulted.
    Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    for (;;) {
        char kind = 0;
        std::string body;
        // One receive can bring several reports. Each call hands out one, and the rest stay in
        // pending for later calls.
        int taken = buswire::Take(dev->pending, kind, body);
        if (taken < 0) {  // the device broke the framing: treat it as gone
            dev->pending.clear();
            dev->disconnected = true;
        } else if (taken > 0) {
            // Messages of another kind are dropped, and the next queued one is tried before any
            // waiting.
            if (kind != buswire::kReport) continue;
            // A report longer than the buffer is cut and its remainder lost: 64 bytes read into 8
            // return 8, and the other 56 are gone.
            size_t n = std::min(length, body.size());
            if (n) std::memcpy(data, body.data(), n);
            SetError(dev, kSuccess);
            return static_cast<int>(n);
        }
        // The flag is not cleared again, so later reads on this handle fail the same way.
        if (dev->disconnected) {
            SetError(dev, kReadDisconnected);
            return -1;
        }
        int wait = -1;
        if (milliseconds >= 0) {
            // Recomputed on each pass, so a partial or dropped message does not restart the
            // time-out. With milliseconds 0 the wait is just a poll.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            wait = static_cast<int>(std::max<long long>(left, 0));
        }
        int rc = WaitReadable(dev->fd, wait);
        if (rc < 0) {
            SetError(dev, kReadFailed);
            return -1;
        }
        // A time-out is a success with 0 bytes. Part of a message received so far stays in pending
        // for the next call.
        if (rc == 0) {
            SetError(dev, kSuccess);
            return 0;
        }
        if (ReceiveSome(dev->fd, dev->pending) == Received::Ended) {
            HangUp(dev);
            // The next pass finds pending empty and reports the disconnection.
            continue;
        }
        DrainSocket(dev);  // a close right behind these bytes takes them along
    }
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length) {
    if (!dev) return -1;
    // Non-blocking mode becomes a zero time-out, blocking mode an endless one. An explicit
    // hid_read_timeout does not look at this flag.
    return hid_read_timeout(dev, data, length, dev->nonblocking.load() ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock) {
    if (!dev) return -1;
    dev->nonblocking.store(nonblock != 0);
    SetError(dev, kSuccess);
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char*,
                                                        size_t) {
    // The call fails with or without a device; the check is there because the error text is stored
    // in the device.
    if (dev) SetError(dev, kNotSupported);
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char*, size_t) {
    if (dev) SetError(dev, kNotSupported);
    return -1;
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device* dev, unsigned char*, size_t) {
    if (dev) SetError(dev, kNotSupported);
    return -1;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
    if (!dev) return;
    CloseConnection(dev->fd);
    // The info handed out by hid_get_device_info belongs to the device and ends with it, so the
    // caller must not free it. No other call may still be using dev.
    FreeDeviceInfo(dev->info);
    delete dev;
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string,
                                                    size_t maxlen) {
    if (!dev) return -1;
    // Served from the description received at opening, as are the product and serial strings, so
    // no message goes to the device.
    return CopyString(dev, dev->description.manufacturerString, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    if (!dev) return -1;
    return CopyString(dev, dev->description.productString, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string,
                                                     size_t maxlen) {
    if (!dev) return -1;
    return CopyString(dev, dev->description.serialNumber, string, maxlen);
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device* dev) {
    if (!dev) return nullptr;
    // Built on first request and then reused, so repeated calls return the same pointer. After a
    // failure it stays null and the next call tries again.
    if (!dev->info) dev->info = NewDeviceInfo(dev->path, dev->description);
    SetError(dev, dev->info ? kSuccess : kOutOfMemory);
    return dev->info;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t) {
    if (dev) SetError(dev, kNotSupported);
    return -1;
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev) {
    // Without a device, the text is the one left by calls such as hid_init, hid_enumerate and
    // hid_open.
    if (!dev) return GlobalError();
    const wchar_t* e = dev->lastError.load();
    return e ? e : kSuccess;
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void) {
    // Static, so the returned pointer stays valid after the call.
    static const hid_api_version version = {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR,
                                            HID_API_VERSION_PATCH};
    return &version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void) { return HID_API_VERSION_STR; }

}  // extern "C"
