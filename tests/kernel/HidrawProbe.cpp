// kvd_hidraw_probe: lists the family's devices through the real hidapi and
// exchanges one frame with the first (or the one with the given serial
// number): an application firmware acknowledges any message, a boot loader
// answers the probe with its marker. Prints what it found and got; exit 0 only
// when the device answered with a well-formed frame.
//
//     kvd_hidraw_probe [SERIAL]
#include <hidapi/hidapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "common/Products.h"
#include "common/WideText.h"

namespace {

// A string of the device's, or "" where hidapi has none (NULL).
std::string Text(const wchar_t* text) { return Narrow(text != nullptr ? text : L""); }

}  // namespace

int main(int argc, char** argv) {
    const std::wstring wanted = argc > 1 ? Widen(argv[1]) : L"";
    if (hid_init() != 0) {
        std::printf("hid_init failed\n");
        return 1;
    }
    std::string path;
    bool boot = false;
    hid_device_info* list = hid_enumerate(DEVICE_VENDOR_ID, 0);
    for (hid_device_info* d = list; d; d = d->next) {
        std::printf("found %s vid=%04x pid=%04x serial=%s product=%s manufacturer=%s\n", d->path,
                    d->vendor_id, d->product_id, Text(d->serial_number).c_str(),
                    Text(d->product_string).c_str(), Text(d->manufacturer_string).c_str());
        if (path.empty() && (wanted.empty() || (d->serial_number && wanted == d->serial_number))) {
            path = d->path;
            // Boot loaders enumerate under fixed serial numbers.
            boot = d->serial_number && (std::wcscmp(d->serial_number, kBootSerialGeneric) == 0 ||
                                        std::wcscmp(d->serial_number, kBootSerial04) == 0);
        }
    }
    hid_free_enumeration(list);
    if (path.empty()) {
        std::printf("no device of the family found\n");
        return 1;
    }
    hid_device* h = hid_open_path(path.c_str());
    if (!h) {
        std::printf("cannot open %s: %ls\n", path.c_str(), hid_error(nullptr));
        return 1;
    }
    // Application firmware: message {0x00} with the payload sum. Boot loader:
    // the probe "FW_" (0xFC 'F' 'W' '_') with the full sum.
    unsigned char report[65] = {0};
    const unsigned char app[] = {0xBE, 0x01, 0x00, 0x00, 0x00};
    const unsigned char probe[] = {0xBE, 0x04, 0xFC, 0x46, 0x57, 0x5F, 0x02, 0xBA};
    if (boot)
        std::memcpy(report + 1, probe, sizeof probe);
    else
        std::memcpy(report + 1, app, sizeof app);
    const int written = hid_write(h, report, sizeof report);
    std::printf("opened %s (%s); write=%d\n", path.c_str(), boot ? "boot loader" : "application",
                written);
    int rc = 1;
    unsigned char in[65];
    for (int i = 0; i < 20 && rc != 0; ++i) {
        const int n = hid_read_timeout(h, in, sizeof in, 100);
        if (n < 0) {
            std::printf("read failed: %ls\n", hid_error(h));
            break;
        }
        if (n == 0) continue;
        std::printf("read=%d:", n);
        for (int k = 0; k < 8 && k < n; ++k) std::printf(" %02x", in[k]);
        std::printf("\n");
        if (n >= 3 && in[0] == 0xBE && in[1] + 4 <= n) rc = 0;
    }
    hid_close(h);
    hid_exit();
    std::printf(rc == 0 ? "PROBE OK\n" : "PROBE FAILED\n");
    return rc;
}
