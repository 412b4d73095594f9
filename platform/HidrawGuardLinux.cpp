// The real hidapi on Linux (hidraw back end, Debian 12's hidapi 0.13.1) against a
// device that leaves the bus while it is being listed.
//
// For each hidraw node of the product asked for, hid_enumerate (and with it every
// hid_open, which enumerates to find the serial number) reads the "uevent"
// attribute of the node's HID device through libudev and hands the text to a
// parser that takes its length at once. A device unplugged, or restarting into
// its boot loader or back into its firmware, between hidapi's first look at the
// node and that read has no such attribute any more: libudev answers NULL and the
// program ends with a segmentation fault. A link retries its open every 100 ms
// while its device restarts, so an update meets this sooner or later.
//
// This definition is the program's own, so the dynamic linker binds hidapi's call
// to it: it asks libudev and passes every answer on unchanged, except a missing
// "uevent", which becomes an empty text. hidapi then skips that device, as it
// skips any device whose uevent lacks its IDs: a device that has left is not
// listed, which is what the next look would say anyway. A hidapi that checks for
// NULL itself never gets here with one, so the guard changes nothing there.
//
// Linked into each program that uses the real hidapi on Linux (hidapi_real).
#include <dlfcn.h>

#include <cstring>

struct udev_device;

extern "C" const char* udev_device_get_sysattr_value(struct udev_device* device, const char* name) {
    using Get = const char* (*)(struct udev_device*, const char*);
    // libudev's own, the next definition after this program's.
    static const Get get = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "udev_device_get_sysattr_value"));
    if (get == nullptr) return nullptr;
    const char* value = get(device, name);
    if (value == nullptr && name != nullptr && std::strcmp(name, "uevent") == 0) return "";
    return value;
}
