// The device's USB side as a real HID device of the running kernel, made
// through uhid (/dev/uhid): the kernel's HID core presents it like a USB HID
// device (bus USB, the description's vendor and product IDs, the serial number
// as its unique ID and the product string as its name), so hidraw gives it a
// /dev/hidraw node and the real hidapi finds and opens it. The manufacturer
// string cannot be carried: hidapi reports it empty for such a device.
//
// Reports: one vendor-defined 64-byte input report and one 64-byte output
// report, without report IDs. The program's writes arrive as UHID_OUTPUT,
// report number first (65 bytes); input reports go out as UHID_INPUT2 of 64
// bytes. Plug is UHID_CREATE2 on a fresh /dev/uhid handle, Unplug is
// UHID_DESTROY and closing it. Needs the uhid module and the right to open its
// node (root).
#pragma once

#include <string>

#include "sim/devsim/UsbPort.h"

struct uhid_event;

class UhidPort : public UsbPort {
public:
    UhidPort(EventLoop& loop, std::string node) : UsbPort(loop), node_(std::move(node)) {}
    ~UhidPort() override { Unplug(); }

    bool Plug(const buswire::Description& description, std::string& error) override;
    void Unplug() override;
    bool Plugged() const override { return fd_ >= 0; }
    size_t OpenHandles() const override { return opened_ ? 1 : 0; }

private:
    void Deliver(const Report& report) override;
    void OnReadable();
    void Handle(const uhid_event& event);
    bool Write(const uhid_event& event);

    std::string node_;
    int fd_ = -1;
    bool opened_ = false;  // between UHID_OPEN and UHID_CLOSE: some program has the device open
};
