// Control commands: one line in, one answer line out ("ok", "ok <json>" or
// "error <text>"). Commands the core does not know go to the model.
#include <cstdio>
#include <fstream>

#include "sim/common/BusWire.h"
#include "sim/devsim/Device.h"

namespace {

void Split(const std::string& line, std::string& word, std::string& rest) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) {
        word.clear();
        rest.clear();
        return;
    }
    size_t end = line.find(' ', start);
    word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t next = end == std::string::npos ? std::string::npos : line.find_first_not_of(' ', end);
    rest = next == std::string::npos ? std::string() : line.substr(next);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
}

// Two lower-case digits per byte, high half first: 0xBE gives 11 and 14, hence "be".
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// Spaces are dropped before the digits are paired, so "FC 0 1" reads as FC 01. Empty text or an
// odd number of digits fails with out untouched; a bad digit fails after out has been partly
// filled, so callers use it only on true.
bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
    std::string digits;
    for (char c : text)
        if (c != ' ') digits.push_back(c);
    if (digits.empty() || digits.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        unsigned long v = 0;
        if (!buswire::ParseNumber("0x" + digits.substr(i, 2), 0xFF, v)) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

bool OnOff(const std::string& text, bool& value) {
    if (text == "on")
        value = true;
    else if (text == "off")
        value = false;
    else
        return false;
    return true;
}

bool Count(const std::string& text, unsigned long max, unsigned long& value) {
    return buswire::ParseNumber(text, max, value);
}

}  // namespace

// Runs one command against the device. The core's own names are matched first, so a model cannot
// replace them; whatever is left goes to the firmware's Control.
std::string Device::Command(const std::string& line) {
    std::string command, args;
    Split(line, command, args);
    bool flag = false;
    unsigned long n = 0;
    if (command == "status") return "ok " + Status();
    if (command == "unplug") {
        // Makes a pending mode switch and delayed messages lapse, so the device does not come back
        // by itself.
        ++epoch_;
        UnplugNow();
        return "ok";
    }
    if (command == "plug") return PlugCommand(args);
    if (command == "acks") {
        if (!OnOff(args, acks_)) return "error acks on|off";
        return "ok";
    }
    if (command == "ack-silence") return AckSilence(args);
    if (command == "garbage") {
        if (!OnOff(args, garbage_)) return "error garbage on|off";
        return "ok";
    }
    // Stored in the identity, so it outlives a rebuilt firmware and applies in both modes.
    // Incoming messages are still recorded, and "send" still gets through.
    if (command == "silent") {
        if (!OnOff(args, identity_.silent)) return "error silent on|off";
        return "ok";
    }
    if (command == "pacing") {
        // Read into a local because the port needs telling too; the copy in options_ is what
        // "status" reports.
        if (!OnOff(args, flag)) return "error pacing on|off";
        port_->SetPacing(flag);
        options_.pacing = flag;
        return "ok";
    }
    if (command == "delay") {
        // At most ten minutes, which fits an int. Only messages emitted from now on are affected;
        // those already waiting keep their time.
        if (!Count(args, 600000, n)) return "error delay MS";
        delayMs_ = static_cast<int>(n);
        return "ok";
    }
    if (command == "fault") return FaultCommand(args);
    if (command == "late-answers" || command == "lose-answers")
        return AnswerFaultCommand(command, args);
    if (command == "send") return SendCommand(args);
    if (command == "received") {
        nlohmann::json list = nlohmann::json::array();
        // Oldest first: messages {0xFC} and {1, 2} are answered as ok ["fc","0102"].
        for (const auto& m : received_) list.push_back(Hex(m));
        return "ok " + list.dump();
    }
    if (command == "clear-received") {
        received_.clear();
        return "ok";
    }
    if (command == "srec-dump") return SrecDump(args);
    if (command == "reboot-identity" || command == "reboot-imei")
        return RebootIdentityCommand(command, args);
    if (command == "settings" || command == "settings-load" || command == "seed" ||
        command == "password" || command == "version")
        return SettingsCommand(command, args);
    if (command.empty()) return "error empty command";
    std::string reply;
    if (firmware_->Control(command, args, *this, reply)) {
        // Brings the model's reply into the common form: an empty one becomes "ok", "5" becomes
        // "ok 5", and one that already begins with "ok" or "error" passes unchanged.
        if (reply.rfind("ok", 0) == 0 || reply.rfind("error", 0) == 0) return reply;
        return reply.empty() ? "ok" : "ok " + reply;
    }
    return "error unknown command: " + command;
}

// The line counters cover different spans: received and rejected restart whenever the boot loader
// is plugged in, while accepted counts the lines kept since the last S0 header. They need not add
// up.
std::string Device::Status() const {
    nlohmann::json s;
    s["plugged"] = port_->Plugged();
    s["mode"] = mode_ == Mode::App ? "app" : "boot";
    s["serial"] = CurrentSerial();
    s["appSerial"] = appSerial_;
    s["productId"] = options_.productId;
    s["firmware"] = identity_.versionText;
    s["linesAccepted"] = acceptedLines_.size();
    s["linesReceived"] = linesSeen_;
    s["linesRejected"] = linesRejected_;
    s["dataBytes"] = dataBytes_;
    s["openHandles"] = port_->OpenHandles();
    s["badFrames"] = receiver_.BadFrames();
    s["strayReports"] = receiver_.StrayReports();
    s["timedOutFrames"] = receiver_.TimedOut();
    s["frameOpen"] = receiver_.InFrame();
    s["badReports"] = port_->BadReports();
    s["droppedReports"] = port_->DroppedReports();
    s["acks"] = acks_;
    s["delay"] = delayMs_;
    s["garbage"] = garbage_;
    s["silent"] = identity_.silent;
    s["pacing"] = options_.pacing;
    // FaultsJson returns text; parsing it back nests a real array here instead of a quoted string.
    s["faults"] = nlohmann::json::parse(FaultsJson());
    return s.dump();
}

std::string Device::FaultsJson() const {
    nlohmann::json f = nlohmann::json::array();
    if (faults_.rejectLine) f.push_back("reject-line " + std::to_string(faults_.rejectLine));
    if (faults_.silentLine) f.push_back("silent-line " + std::to_string(faults_.silentLine));
    if (faults_.unplugAtLine) f.push_back("unplug-at-line " + std::to_string(faults_.unplugAtLine));
    if (faults_.noMarker) f.push_back("no-marker");
    if (faults_.nextLineAtEnd) f.push_back("next-line-at-end");
    if (faults_.loseEndAnswer) f.push_back("lose-end-answer");
    if (faults_.noReenumerate) f.push_back("no-reenumerate");
    if (faults_.ignoreBootEntry) f.push_back("ignore-boot-entry");
    if (faults_.lateMs) f.push_back("reenumerate-late " + std::to_string(faults_.lateMs));
    if (faults_.refuseWriteId >= 0)
        f.push_back("refuse-write " + std::to_string(faults_.refuseWriteId));
    if (faults_.revertAtLine) f.push_back("revert-at-line " + std::to_string(faults_.revertAtLine));
    if (faults_.oldAfterEnd) f.push_back("old-after-end " + std::to_string(faults_.oldAfterEnd));
    return f.dump();
}

std::string Device::FaultCommand(const std::string& args) {
    std::string kind, value;
    Split(args, kind, value);
    unsigned long n = 0;
    if (kind == "none")
        faults_ = Faults{};
    else if (kind == "no-marker")
        faults_.noMarker = true;
    else if (kind == "next-line-at-end")
        faults_.nextLineAtEnd = true;
    else if (kind == "lose-end-answer")
        faults_.loseEndAnswer = true;
    else if (kind == "no-reenumerate")
        faults_.noReenumerate = true;
    else if (kind == "ignore-boot-entry")
        faults_.ignoreBootEntry = true;
    else if (kind == "reenumerate-late" && Count(value, 600000, n))
        faults_.lateMs = static_cast<int>(n);
    else if (kind == "reject-line" && Count(value, 0xFFFFFFFFul, n) && n)
        faults_.rejectLine = unsigned(n);
    else if (kind == "silent-line" && Count(value, 0xFFFFFFFFul, n) && n)
        faults_.silentLine = unsigned(n);
    else if (kind == "unplug-at-line" && Count(value, 0xFFFFFFFFul, n) && n)
        faults_.unplugAtLine = unsigned(n);
    else if (kind == "refuse-write" && Count(value, 254, n))
        faults_.refuseWriteId = int(n);
    else if (kind == "revert-at-line" && Count(value, 0xFFFFFFFFul, n) && n)
        faults_.revertAtLine = unsigned(n);
    else if (kind == "old-after-end" && Count(value, 1000, n) && n)
        faults_.oldAfterEnd = unsigned(n);
    else
        return "error fault none|reject-line N|silent-line "
               "N|no-marker|next-line-at-end|lose-end-answer|"
               "no-reenumerate|ignore-boot-entry|reenumerate-late MS|"
               "unplug-at-line N|refuse-write ID|revert-at-line N|old-after-end N";
    return "ok";
}

// Messages keep being taken, but no acknowledgement goes out for MS ms.
std::string Device::AckSilence(const std::string& args) {
    unsigned long ms = 0;
    if (!Count(args, 600000, ms)) return "error ack-silence MS";
    acks_ = false;
    const uint64_t epoch = epoch_;
    // Skips its work if a plug or unplug has come in between, like the other timers tied to
    // epoch_.
    loop_.After(double(ms), [this, epoch] {
        if (epoch == epoch_) acks_ = true;
    });
    return "ok";
}

// Plugs the device in, or replugs it if it is already there. The mode is left as it is, so a new
// serial goes to whichever side is current: given in boot mode, it leaves the application's serial
// alone. It must be stored before PlugNow, which puts it in the description.
std::string Device::PlugCommand(const std::string& serial) {
    ++epoch_;  // a switch in progress lapses
    if (!serial.empty()) (mode_ == Mode::App ? appSerial_ : bootSerial_) = serial;
    UnplugNow();
    std::string error;
    if (!PlugNow(error)) return "error " + error;
    return "ok";
}

std::string Device::SendCommand(const std::string& args) {
    std::vector<uint8_t> message;
    if (!ParseHex(args, message) || message.size() > 255) return "error send HEX (1 to 255 bytes)";
    // Goes straight to Emit, so late or lost answers do not touch it, though the general delay
    // does. The frame sum follows the current mode, and the last argument lets it out of a silent
    // device.
    Emit(message, mode_ == Mode::App ? FrameSum::Payload : FrameSum::Full, true);
    return "ok";
}

std::string Device::SettingsCommand(const std::string& command, const std::string& args) {
    std::string error;
    if (command == "settings") return "ok " + firmware_->DumpSettings().dump();
    if (command == "settings-load") {
        nlohmann::json j = nlohmann::json::parse(args, nullptr, false);
        if (j.is_discarded()) return "error settings-load: not JSON";
        if (!firmware_->LoadSettings(j, error)) return "error " + error;
        return "ok";
    }
    if (command == "seed") {
        unsigned long n = 0;
        if (!Count(args, 0xFFFFFFFFul, n)) return "error seed N";
        firmware_->SeedSettings(static_cast<uint32_t>(n));
        return "ok";
    }
    // The identity is fixed when a firmware object is made: make a new one
    // with the same settings store.
    if (args.empty()) return "error " + command + " needs a value";
    if (command == "password")
        identity_.password = args == "none" ? std::string() : args;
    else
        identity_.versionText = args;
    if (!RebuildFirmware(true, error)) return "error " + error;
    return "ok";
}

// The firmware the boot loader starts next reports another identity block or
// IMEI, as another unit of the model would.
std::string Device::RebootIdentityCommand(const std::string& command, const std::string& args) {
    // Only stored here; EnterMode applies it when the boot loader hands over to the application.
    // It stays in force for later restarts until replaced or set to "none".
    if (command == "reboot-imei") {
        if (args.empty()) return "error reboot-imei TEXT|none";
        rebootImei_ = args == "none" ? std::string() : args;
        return "ok";
    }
    if (args == "none") {
        rebootIdentity_.clear();
        return "ok";
    }
    std::vector<uint8_t> block;
    // Stops at the first bad pair and leaves block short, so the length check below catches it: a
    // bad third pair leaves 2 bytes, and 4 digits do not match 48. An odd last digit is skipped
    // and fails the same check.
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        unsigned long v = 0;
        if (!buswire::ParseNumber("0x" + args.substr(i, 2), 0xFF, v)) break;
        block.push_back(static_cast<uint8_t>(v));
    }
    if (args.size() != 2 * sizeof identity_.identityBlock || block.size() * 2 != args.size())
        return "error reboot-identity HEX (48 hex digits)|none";
    // Assigned only after every check, so a rejected command keeps the earlier block.
    rebootIdentity_ = block;
    return "ok";
}

// Writes the accepted lines since the last S0 header, replacing an existing file. Binary mode
// keeps the explicit CR LF endings as they are on every platform.
std::string Device::SrecDump(const std::string& path) const {
    if (path.empty()) return "error srec-dump PATH";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : acceptedLines_) out << line << "\r\n";
    // Closed before the test, since buffered data may fail to reach the file only at this point.
    out.close();
    if (!out) return "error cannot write " + path;
    return "ok";
}
