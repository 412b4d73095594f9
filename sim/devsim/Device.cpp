#include "sim/devsim/Device.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr uint8_t kAck = 0xFF;
constexpr uint8_t kEnterBootLoader = 0xFC;
constexpr uint16_t kReleaseNumber = 0x0100;
}  // namespace

Device::Device(EventLoop& loop, const DevsimOptions& options)
    : loop_(loop),
      options_(options),
      traits_(FindProductTraits(options.productId)),
      port_(MakeUsbPort(loop, options)),
      receiver_([this](const std::vector<uint8_t>& payload) { OnFrame(payload); }),
      identity_(options.identity),
      random_(options.hasSeed ? options.seed + 1 : 12345) {
    port_->OnReport([this](const UsbPort::Report& r) { OnReport(r); });
    port_->SetPacing(options.pacing);
}

bool Device::Start(std::string& error) {
    firmware_ = CreateAppFirmware(options_.productId, identity_);
    if (!firmware_) {
        error = "no emulated firmware for product " + std::to_string(options_.productId);
        return false;
    }
    // Seeded first, so that settings given explicitly have the last word.
    if (options_.hasSeed) firmware_->SeedSettings(options_.seed);
    if (!options_.settings.is_null() && !firmware_->LoadSettings(options_.settings, error)) {
        error = "settings: " + error;
        return false;
    }
    mode_ = options_.bootMode ? Mode::Boot : Mode::App;
    appSerial_ = options_.appSerial;
    // The serial option names the device as it first appears: started in boot mode, it is the boot
    // loader's serial.
    bootSerial_ = options_.bootMode ? options_.serial : traits_->bootSerial;
    return PlugNow(error);
}

void Device::Shutdown() {
    ++epoch_;
    UnplugNow();
}

// ---- USB presence ----

bool Device::PlugNow(std::string& error) {
    buswire::Description d;
    d.vendorId = options_.vendorId;
    d.productId = options_.productId;
    d.releaseNumber = kReleaseNumber;
    d.serialNumber = CurrentSerial();
    d.productString = options_.product;
    d.manufacturerString = options_.manufacturer;
    // The receiver is prepared before the port appears. The two modes accept different frame sums,
    // so mode_ must already be the new one here.
    receiver_.Reset();
    receiver_.SetAccepted(mode_ == Mode::App ? FrameSum::Payload : FrameSum::Full);
    if (mode_ == Mode::Boot) ResetBootSession();
    ++plugs_;
    return port_->Plug(d, error);
}

void Device::UnplugNow() { port_->Unplug(); }

void Device::Reenumerate(Mode target, int delayMs) {
    // Captured now and compared at both later steps, since a "plug" or "unplug" can come while
    // output drains or while the device is away.
    uint64_t epoch = epoch_;
    AfterEmitted([this, target, delayMs, epoch] {
        if (epoch != epoch_) return;
        UnplugNow();
        EnterMode(target);
        if (faults_.noReenumerate) return;  // stays away until "plug"
        loop_.After(delayMs + faults_.lateMs, [this, epoch] {
            if (epoch != epoch_) return;
            std::string error;
            if (!PlugNow(error)) std::fprintf(stderr, "devsim: %s\n", error.c_str());
        });
    });
}

void Device::EnterMode(Mode mode) {
    if (mode == Mode::App && mode_ == Mode::Boot && revertNext_) {
        revertNext_ = false;  // the firmware it had, settings and all
    } else if (mode == Mode::App && mode_ == Mode::Boot) {
        // A freshly flashed firmware: the one the image's header names, with a
        // blank settings store.
        if (!headerName_.empty()) identity_.versionText = headerName_;
        if (rebootIdentity_.size() == sizeof identity_.identityBlock)
            std::copy(rebootIdentity_.begin(), rebootIdentity_.end(), identity_.identityBlock);
        if (!rebootImei_.empty()) identity_.imei = rebootImei_;
        std::string error;
        if (!RebuildFirmware(false, error)) std::fprintf(stderr, "devsim: %s\n", error.c_str());
    }
    mode_ = mode;
}

// The replacement is complete before the old firmware goes, because its settings are dumped from
// the old object. If no replacement can be made, the old one stays; if only loading the settings
// fails, the new one is installed and false returned.
bool Device::RebuildFirmware(bool keepSettings, std::string& error) {
    std::unique_ptr<AppFirmware> next = CreateAppFirmware(options_.productId, identity_);
    if (!next) {
        error = "no emulated firmware for product " + std::to_string(options_.productId);
        return false;
    }
    bool ok = true;
    if (keepSettings)
        ok = next->LoadSettings(firmware_->DumpSettings(), error);
    else
        next->BlankSettings();
    firmware_ = std::move(next);
    return ok;
}

// ---- Link level ----

void Device::OnReport(const UsbPort::Report& report) {
    receiver_.Feed(report, EventLoop::Clock::now());
}

void Device::OnFrame(const std::vector<uint8_t>& payload) {
    if (payload.empty()) return;  // an empty frame carries no message
    // Recorded before any silence, fault or mode check, so "received" also lists messages that got
    // no reply.
    received_.push_back(payload);
    if (mode_ == Mode::App)
        OnAppMessage(payload);
    else
        OnBootMessage(payload);
}

void Device::OnAppMessage(const std::vector<uint8_t>& message) {
    if (identity_.silent) return;
    if (message.size() == 1 && message[0] == kAck)
        return;  // an acknowledgement is not acknowledged
    // Comes before the acknowledgement, so a refused write is neither acknowledged nor seen by the
    // firmware.
    if (RefusesWrite(message)) return;
    if (acks_) Emit({kAck}, FrameSum::Payload);
    if (message[0] == kEnterBootLoader) {
        if (!faults_.ignoreBootEntry) Reenumerate(Mode::Boot, options_.enterBootMs);
        return;
    }
    // Set only while the firmware handles the request, so DivertAnswer can tell an answer sent
    // from within this call from a message the firmware sends on its own later.
    answering_ = message[0];
    firmware_->OnMessage(message.data(), message.size(), *this);
    answering_ = -1;
}

// A firmware that answers everything but does not take writes of one id.
bool Device::RefusesWrite(const std::vector<uint8_t>& message) const {
    const bool write = message.size() >= 2 && (message[0] == 1 || message[0] == 2);
    return write && faults_.refuseWriteId >= 0 && message[1] == faults_.refuseWriteId;
}

void Device::Send(const std::vector<uint8_t>& message) {
    if (mode_ != Mode::App) return;  // the firmware is not running
    if (DivertAnswer(message)) return;
    Emit(message, FrameSum::Payload);
}

void Device::Emit(const std::vector<uint8_t>& payload, FrameSum sum, bool evenIfSilent) {
    if (identity_.silent && !evenIfSilent) return;
    auto now = EventLoop::Clock::now();
    // A zero delay is not enough to send at once: earlier messages may still wait. With a delay of
    // 100 ms, a message at 0 is due at 100; if the delay is then set to 0, one emitted at 20 is
    // due at max(20, 100) = 100.
    if (delayMs_ == 0 && pendingEmits_ == 0) {
        Transmit(payload, sum);
        return;
    }
    // Late answers keep their order: none overtakes one emitted before it.
    lastEmit_ = std::max(now + std::chrono::milliseconds(delayMs_), lastEmit_);
    ++pendingEmits_;
    uint64_t epoch = epoch_;
    loop_.At(lastEmit_, [this, payload, sum, epoch] {
        // Counted down even when the message has lapsed, or pendingEmits_ would never return to
        // zero and later messages would keep taking the timer path.
        --pendingEmits_;
        if (epoch == epoch_) Transmit(payload, sum);
    });
}

// Waits in two stages: until the last delayed message is due, then until the port has sent what it
// holds.
void Device::AfterEmitted(std::function<void()> action) {
    if (pendingEmits_ == 0) {
        port_->AfterSent(std::move(action));
        return;
    }
    loop_.At(lastEmit_, [this, action] { port_->AfterSent(action); });
}

void Device::Transmit(const std::vector<uint8_t>& payload, FrameSum sum) {
    std::vector<uint8_t> frame = BuildDeviceFrame(payload.data(), payload.size(), sum);
    if (frame.empty()) {
        std::fprintf(stderr, "devsim: message of %zu bytes does not fit a frame, dropped\n",
                     payload.size());
        return;
    }
    uint8_t fill[UsbPort::kReportSize] = {};
    if (garbage_) {
        for (uint8_t& b : fill) b = static_cast<uint8_t>(random_());
        // The first byte after a frame is never a start byte, so a receiver
        // that stops at the first stray byte ignores the rest.
        size_t after = frame.size() % UsbPort::kReportSize;
        if (fill[after] == 0xBE) fill[after] = 0x5A;
    }
    for (const UsbPort::Report& r : CutIntoReports(frame, garbage_ ? fill : nullptr))
        port_->Send(r);
    if (garbage_) SendGarbage();
}

void Device::SendGarbage() {
    // A report of noise that hides a well-formed acknowledgement behind its
    // first byte: only a receiver that wrongly scans on past a rejected byte
    // sees it.
    UsbPort::Report r;
    for (uint8_t& b : r) b = static_cast<uint8_t>(random_());
    if (r[0] == 0xBE) r[0] = 0x00;
    static const uint8_t kFakeAck[] = {0xBE, 0x01, 0xFF, 0x00, 0xFF};
    // Offsets run from 1 to size - 5, so the five bytes never cover the first byte and end at the
    // last one at the latest.
    size_t at = 1 + random_() % (r.size() - sizeof kFakeAck);
    std::copy(std::begin(kFakeAck), std::end(kFakeAck), r.begin() + at);
    port_->Send(r);
}
