#include "sim/devsim/UhidPort.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint16_t kBusUsb = 0x03;

// Vendor-defined usage page 0xFF00, one application collection with a 64-byte
// input report and a 64-byte output report, no report IDs.
const uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8 bits)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x02,        //   Usage (2)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x03,        //   Usage (3)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

// Copies text into a fixed, NUL-terminated kernel field, cut to fit.
template <size_t N>
void CopyText(uint8_t (&field)[N], const std::string& text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

// struct uhid_event is about 4 KiB: keep it off the stack and zeroed.
std::unique_ptr<uhid_event> NewEvent(uint32_t type) {
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof *event);
    event->type = type;
    return event;
}

}  // namespace

bool UhidPort::Plug(const buswire::Description& description, std::string& error) {
    if (Plugged()) Unplug();
    int fd = open(node_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + node_ + ": " + std::strerror(errno);
        return false;
    }
    auto create = NewEvent(UHID_CREATE2);
    uhid_create2_req& c = create->u.create2;
    CopyText(c.name, description.productString);
    CopyText(c.phys, "devsim");
    CopyText(c.uniq, description.serialNumber);
    c.rd_size = sizeof kReportDescriptor;
    std::memcpy(c.rd_data, kReportDescriptor, sizeof kReportDescriptor);
    c.bus = kBusUsb;
    c.vendor = description.vendorId;
    c.product = description.productId;
    c.version = description.releaseNumber;
    fd_ = fd;
    if (!Write(*create)) {
        error = "UHID_CREATE2 on " + node_ + ": " + std::strerror(errno);
        close(fd);
        fd_ = -1;
        return false;
    }
    description_ = description;
    opened_ = false;
    loop_.Watch(fd_, POLLIN, [this](short) { OnReadable(); });
    return true;
}

void UhidPort::Unplug() {
    if (fd_ < 0) return;
    // Input reports already written are in the kernel's queues: they stay
    // readable there, whatever a reader makes of the hang-up.
    Write(*NewEvent(UHID_DESTROY));
    loop_.Unwatch(fd_);
    close(fd_);
    fd_ = -1;
    opened_ = false;
    DropPending();
}

bool UhidPort::Write(const uhid_event& event) {
    ssize_t n;
    do n = write(fd_, &event, sizeof event);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof event);
}

void UhidPort::Deliver(const Report& report) {
    auto input = NewEvent(UHID_INPUT2);
    input->u.input2.size = kReportSize;
    std::memcpy(input->u.input2.data, report.data(), kReportSize);
    // The kernel hands the report to every reader at once; a reader whose
    // queue is full loses it (hidraw's limit), which the kernel does not tell.
    if (!Write(*input)) ++droppedReports_;
}

void UhidPort::OnReadable() {
    // One event per read; the loop calls again while more wait.
    auto event = NewEvent(0);
    ssize_t n = read(fd_, event.get(), sizeof *event);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        std::fprintf(stderr, "devsim: reading %s: %s\n", node_.c_str(), std::strerror(errno));
        loop_.Unwatch(fd_);
        return;
    }
    if (n < static_cast<ssize_t>(sizeof event->type)) return;
    Handle(*event);
}

void UhidPort::Handle(const uhid_event& event) {
    switch (event.type) {
    case UHID_OPEN: opened_ = true; break;
    case UHID_CLOSE: opened_ = false; break;
    case UHID_OUTPUT:
        if (event.u.output.rtype == UHID_OUTPUT_REPORT)
            TakeReport(event.u.output.data,
                       event.u.output.size < UHID_DATA_MAX ? event.u.output.size : UHID_DATA_MAX);
        break;
    case UHID_GET_REPORT: {
        // No feature or input reports on request: refuse at once instead of
        // letting the caller wait out the kernel's time-out.
        auto reply = NewEvent(UHID_GET_REPORT_REPLY);
        reply->u.get_report_reply.id = event.u.get_report.id;
        reply->u.get_report_reply.err = EIO;
        Write(*reply);
        break;
    }
    case UHID_SET_REPORT: {
        auto reply = NewEvent(UHID_SET_REPORT_REPLY);
        reply->u.set_report_reply.id = event.u.set_report.id;
        reply->u.set_report_reply.err = EIO;
        Write(*reply);
        break;
    }
    default: break;  // UHID_START, UHID_STOP
    }
}
