// kvd_hidraw_churn: enumerates the family's devices of one product through the
// real hidapi (hidraw) over and over, and opens the one with the given serial
// number, as a link does while its device restarts, until the file STOP exists
// (10 minutes at most). Meanwhile the case unplugs and plugs that device again
// and again. Prints how often it looked and how often the device was there;
// exit 0 when it ran to the end.
//
//     kvd_hidraw_churn PRODUCT_ID SERIAL STOP
#include <hidapi/hidapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <string>

#include "common/Products.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::printf("usage: kvd_hidraw_churn PRODUCT_ID SERIAL STOP\n");
        return 2;
    }
    const auto productId = static_cast<unsigned short>(std::strtoul(argv[1], nullptr, 0));
    const std::wstring serial(argv[2], argv[2] + std::strlen(argv[2]));
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    if (hid_init() != 0) return 1;
    unsigned long looks = 0, present = 0, absent = 0, opened = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (looks % 16 == 0 && std::ifstream(argv[3])) break;
        ++looks;
        bool seen = false;
        hid_device_info* list = hid_enumerate(DEVICE_VENDOR_ID, productId);
        for (const hid_device_info* d = list; d; d = d->next)
            if (d->serial_number && serial == d->serial_number) seen = true;
        hid_free_enumeration(list);
        ++(seen ? present : absent);
        // hid_open enumerates again and may meet the device as it leaves.
        if (hid_device* h = hid_open(DEVICE_VENDOR_ID, productId, serial.c_str())) {
            ++opened;
            hid_close(h);
        }
    }
    hid_exit();
    std::printf("CHURN looks=%lu present=%lu absent=%lu opened=%lu\n", looks, present, absent,
                opened);
    return 0;
}
