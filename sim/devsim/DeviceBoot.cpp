// The boot loader: answers the probe with its marker, checks each S-record
// line it is sent, keeps the accepted ones, and after the terminating record
// restarts into the firmware the image's header names.
#include <cstring>

#include "sim/devsim/Device.h"

namespace {
const uint8_t kProbe[] = {0xFC, 'F', 'W', '_'};
const uint8_t kLinePrefix[] = {0xFC, 'F', 'W', '_', 'S', 'R', 'E'};

bool StartsWith(const std::vector<uint8_t>& m, const uint8_t* prefix, size_t n) {
    return m.size() >= n && std::memcmp(m.data(), prefix, n) == 0;
}

// The S0 header's data as text, up to its first NUL, without trailing blanks;
// empty when it holds anything but printable ASCII.
std::string HeaderText(const std::vector<uint8_t>& data) {
    std::string text;
    for (uint8_t b : data) {
        if (b == 0) break;
        if (b < 0x20 || b > 0x7E) return std::string();
        text.push_back(static_cast<char>(b));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}
}  // namespace

void Device::ResetBootSession() {
    linesSeen_ = 0;
    linesRejected_ = 0;
}

void Device::OnBootMessage(const std::vector<uint8_t>& message) {
    if (identity_.silent) return;
    if (StartsWith(message, kLinePrefix, sizeof kLinePrefix)) {
        OnBootLine(message.data() + sizeof kLinePrefix, message.size() - sizeof kLinePrefix);
    } else if (message.size() == sizeof kProbe && StartsWith(message, kProbe, sizeof kProbe)) {
        if (!faults_.noMarker) BootAnswer(traits_->bootMarker);
    }
    // Anything else means nothing to the boot loader.
}

void Device::BootAnswer(const std::string& text) {
    Emit(std::vector<uint8_t>(text.begin(), text.end()), FrameSum::Full);
}

void Device::OnBootLine(const uint8_t* line, size_t length) {
    unsigned number = ++linesSeen_;
    if (faults_.unplugAtLine == number) {
        ++epoch_;  // the cable is pulled: nothing more happens until "plug"
        UnplugNow();
        return;
    }
    if (faults_.silentLine == number) return;
    if (faults_.revertAtLine == number) {
        revertNext_ = true;
        Reenumerate(Mode::App, options_.rebootMs);
        return;
    }
    SRecord record;
    std::string why;
    bool ok = ParseSRecordLine(line, length, record, why) && faults_.rejectLine != number;
    if (!ok) {
        ++linesRejected_;
        BootAnswer("_ER_");
        return;
    }
    if (IsTerminator(record.type) && faults_.nextLineAtEnd) {
        // Asks for more instead of restarting: the image never ends.
        BootAnswer("_NL_");
        return;
    }
    if (record.type == '0') {  // a new image starts
        acceptedLines_.clear();
        dataBytes_ = 0;
        headerName_ = HeaderText(record.data);
    }
    if (record.type >= '1' && record.type <= '3') dataBytes_ += record.data.size();
    acceptedLines_.push_back(record.text);
    if (IsTerminator(record.type) && faults_.loseEndAnswer) {
        // Restarts at once: the "_OK_" goes down with the USB device, as an
        // answer does that a hidraw reader meets only after the hang-up.
        Reenumerate(Mode::App, options_.rebootMs);
        return;
    }
    BootAnswer("_OK_");
    if (IsTerminator(record.type) && faults_.oldAfterEnd > 0) {
        --faults_.oldAfterEnd;
        revertNext_ = true;
    }
    if (IsTerminator(record.type)) Reenumerate(Mode::App, options_.rebootMs);
}
