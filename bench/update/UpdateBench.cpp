// Firmware update timing with the emulator's USB pacing (one report per
// millisecond each way, as a full-speed interrupt endpoint):
//   1. the largest kvd01 image streamed by a BurnerThread into a device that is
//      already in its boot loader, beside the bound the paced reports set;
//   2. a whole update run by the update engine (as the dialog and the command
//      line run it), beside the floor set by the program's waits, the
//      device's own delays and the stream bound, stage by stage.
// Plain text on standard output; about half a minute.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <wx/arrstr.h>
#include <wx/dynarray.h>
#include <wx/init.h>

#include "common/DeviceInfo.h"
#include "link/EventInbox.h"
#include "bench/update/UpdateSequence.h"
#include "link/CommunicationThread.h"
#include "link/LinkEvents.h"
#include "package/FirmwareImage.h"
#include "package/PackageMatch.h"
#include "platform/Platform.h"
#include "sim/support/SimBus.h"
#include "update/BurnerThread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kProduct = 4;
constexpr int kReportBytes = 64;
constexpr int kFrameOverhead = 4;   // start byte, length, checksum bytes of a frame
constexpr int kLinePrefix = 7;      // 0xFC "FW_SRE"
// The emulator's own delays (its defaults): from 0xFC to the boot loader's USB
// device, and from the terminating record to the new firmware's.
constexpr double kEnterBootMs = 300;
constexpr double kRebootMs = 500;

// Paced cost of each line of the text, in order: its output reports, one
// millisecond each. The answer's input report is not counted: the emulator
// sends it as soon as the last output report is taken (the two directions
// are paced apart), and the next line's first report waits for its own
// frame meanwhile. The second value is the byte count consumed once that
// line is taken (the burner's progress measure).
struct Line {
    double ms;
    uint32_t consumedAfter;
};

std::vector<Line> PacedLines(const FirmwareImage& image) {
    std::vector<Line> lines;
    uint32_t start = 0;
    for (uint32_t i = 0; i < image.size; ++i) {
        if (image.text[i] != '\n') continue;
        const int message = kLinePrefix + static_cast<int>(i + 1 - start);
        const int reports = (message + kFrameOverhead + kReportBytes - 1) / kReportBytes;
        lines.push_back({static_cast<double>(reports), i + 1});
        start = i + 1;
    }
    return lines;
}

// Bound of the lines from the one that first moves the percentage to
// 'percent' (its progress event goes out just before it is sent) to the end.
double BoundFrom(const std::vector<Line>& lines, uint32_t size, int percent, size_t* count) {
    double sum = 0;
    bool counting = false;
    *count = 0;
    for (const Line& l : lines) {
        if (!counting && static_cast<int>(uint64_t(l.consumedAfter) * 100 / size) >= percent)
            counting = true;
        if (counting) {
            sum += l.ms;
            ++*count;
        }
    }
    return sum;
}

int LargestImage() {
    wxArrayString names;
    wxArrayInt indices;
    ListCompatibleImages(kProduct, names, indices);
    int best = -1;
    for (size_t i = 0; i < indices.size(); ++i)
        if (best < 0 || kFirmwarePackage[indices[i]].size > kFirmwarePackage[best].size)
            best = indices[i];
    return best;
}

// 1. The stream alone: the device starts in its boot loader, the burner takes
// it over with its specified waits. Without pacing, the time per line is the
// program's and the emulator's own turnaround, which the paced run pays
// wherever it exceeds the 1 ms slot.
int MeasureStream(const FirmwareImage& image, bool pacing) {
    SimBus bus;
    DevSimOptions options;
    options.pid = kProduct;
    options.serial = "1.0.0.0.0.0.A";
    options.extraArgs = {"--mode", "boot"};
    if (pacing) options.extraArgs.push_back("--pacing");
    DevSim& device = bus.Plug(options);
    if (!device.Running()) {
        std::printf("stream: emulator did not start\n");
        return 1;
    }
    EventInbox inbox;
    CommunicationThread* noLink = nullptr;
    DeviceInfo info = EmptyDeviceInfo();
    info.productId = kProduct;
    auto* burner = new BurnerThread(&inbox, info, noLink, true, &image, "_KVD01", L"1.0.0.0.0.0.A");
    const Clock::time_point start = Clock::now();
    if (burner->Create() != wxTHREAD_NO_ERROR || burner->Run() != wxTHREAD_NO_ERROR) {
        std::printf("stream: burner thread did not start\n");
        return 1;
    }
    int result = 0, firstPercent = -1;
    Clock::time_point firstAt, resultAt;
    while (result == 0 && Clock::now() - start < std::chrono::seconds(90)) {
        platform::SleepMs(5);
        EventInbox::Item item;
        while (inbox.Take(item)) {
            if (item.type == EVT_BURN_PROGRESS && firstPercent < 0) {
                firstPercent = item.value;
                firstAt = item.at;
            } else if (item.type == EVT_LINK_RESULT) {
                result = item.value;
                resultAt = item.at;
            }
            delete[] item.payload;
        }
    }
    burner->Delete();
    if (result != -1 || firstPercent < 0) {
        std::printf("stream: failed, result %d\n", result);
        return 1;
    }
    const std::vector<Line> lines = PacedLines(image);
    size_t measuredLines = 0;
    const double ms = std::chrono::duration<double, std::milli>(resultAt - firstAt).count();
    if (!pacing) {
        BoundFrom(lines, image.size, firstPercent, &measuredLines);
        std::printf("stream without pacing: %.0f ms for %zu lines, %.3f ms per line (host and "
                    "emulator turnaround)\n", ms, measuredLines, ms / measuredLines);
        return 0;
    }
    const double bound = BoundFrom(lines, image.size, firstPercent, &measuredLines);
    size_t allLines = 0;
    const double all = BoundFrom(lines, image.size, 0, &allLines);
    const double measured = ms;
    const double total = std::chrono::duration<double, std::milli>(resultAt - start).count();
    std::printf("stream: image %s, %u bytes, %zu lines, device started in its boot loader\n",
                image.name, image.size, lines.size());
    std::printf("stream: measured %.0f ms for the %zu lines from the %d%% progress event to "
                "the result\n", measured, measuredLines, firstPercent);
    std::printf("stream: pacing bound for those lines %.0f ms (whole image %.0f ms)\n", bound, all);
    std::printf("stream: ratio measured/bound %.3f (target <= 1.10)\n", measured / bound);
    std::printf("stream: per line %.3f ms measured, %.3f ms bound\n", measured / measuredLines,
                bound / measuredLines);
    std::printf("stream: whole transfer from thread start %.0f ms (takeover pause, link settle, "
                "marker probe included)\n", total);
    std::printf("stream: emulator %s\n", device.Control("status").c_str());
    return 0;
}

// The floor of a whole update: the waits the program, the link and the
// device cannot avoid on the path from "Begin Update" to "Update Ok!", stage
// by stage, as the stage times are taken (UpdateSequence.h). The engine runs
// one step per tick, stepMs after the one before (the first firstStepMs
// after "Begin Update"); a read or write request goes out on its tick.
struct Floor {
    double firstStep, session, read, burn, bootEntry, stream, reboot, back, write, verify,
        success;
    double Total() const {
        return firstStep + session + read + burn + reboot + back + write + verify + success;
    }
};

Floor UpdateFloor(const FirmwareImage& image, const UpdateTimes& t) {
    const UpdateTiming engine;
    const CommunicationThread::Timing link;
    const BurnerThread::Timing burner;
    const double tick = engine.stepMs;
    size_t n = 0;
    Floor f;
    f.firstStep = engine.firstStepMs;
    // Access start (on the first step), request, answer.
    f.session = 2 * tick;
    // The read's ticks, then the one that finds every answer in.
    f.read = (kReadTicks + 1) * tick;
    // The image is selected, the transfer started; 0xFC takes the device to
    // its boot loader, whose link settles; the probe's pause and the
    // transfer's next step find the marker; then the stream.
    f.bootEntry = kEnterBootMs + link.settleMs + burner.probePauseMs + burner.stepMs;
    f.stream = BoundFrom(PacedLines(image), image.size, 0, &n);
    f.burn = 2 * tick + f.bootEntry + f.stream;
    f.reboot = kRebootMs;
    // The device is back once the link has it open; the session request is
    // acknowledged only when the link has settled. The engine's pause after
    // the reboot and the access start run inside that settle time. Then the
    // session's answer, the identity check (asked, then compared) and the
    // firmware check (asked, then compared): five ticks.
    f.back = std::max<double>(link.settleMs, engine.rebootPauseMs + tick) + 5 * tick;
    // The write stage's ticks (its first, then one (id, element) pair each),
    // and the one that finds nothing left to send again.
    f.write = (t.writeTicks + 1) * tick;
    // The verify reads every setting again, finds the answers in, compares.
    f.verify = (kReadTicks + 2) * tick;
    f.success = tick;
    return f;
}

// 2. The whole update of a device in its application firmware.
int MeasureUpdate(const FirmwareImage& image) {
    SimBus bus;
    DevSimOptions options;
    options.pid = kProduct;
    options.serial = "00001234";
    options.extraArgs = {"--pacing"};
    if (!bus.Plug(options).Running()) {
        std::printf("update: emulator did not start\n");
        return 1;
    }
    const UpdateTimes t =
        RunUpdate(kProduct, "00001234", static_cast<int>(&image - kFirmwarePackage));
    if (t.result == kUnidentified) {
        std::printf("update: the device did not tell its firmware when identified\n");
        return 1;
    }
    if (t.result != -1) {
        std::printf("update: failed with code %d\n", t.result);
        return 1;
    }
    const Floor f = UpdateFloor(image, t);
    std::printf("update: whole update %.0f ms, floor %.0f ms, ratio %.3f (target <= 1.05)\n",
                t.totalMs, f.Total(), t.totalMs / f.Total());
    std::printf("update: stage            measured    floor\n");
    const auto row = [](const char* stage, double measured, double floor, const char* what) {
        std::printf("update: %-16s %8.0f %8.0f  %s\n", stage, measured, floor, what);
    };
    row("session 1", t.sessionMs, f.session, "(from the first step)");
    row("read", t.readMs, f.read, "(143 ticks and the answers' check)");
    char text[160];
    std::snprintf(text, sizeof text, "(2 ticks, boot entry %.0f, stream %.0f)", f.bootEntry,
                  f.stream);
    row("burn", t.burnMs, f.burn, text);
    size_t streamLines = 0;
    const double streamBound =
        BoundFrom(PacedLines(image), image.size, t.streamFromPercent, &streamLines);
    std::snprintf(text, sizeof text, "(%zu lines from the %d%% progress event the engine saw "
                  "first)", streamLines, t.streamFromPercent);
    row("  of it stream", t.streamMs, streamBound, text);
    row("reboot", t.rebootMs, f.reboot, "(the device's restart, until the link has it open)");
    row("back to writing", t.backMs, f.back,
        "(the link's settle, session, identity and firmware checks)");
    std::snprintf(text, sizeof text, "(%d ticks for %d pending entries, and one)", t.writeTicks,
                  t.settingsWritten);
    row("write", t.writeMs, f.write, text);
    std::snprintf(text, sizeof text, "(a second read: %.1f%% of the whole update)",
                  100.0 * t.verifyMs / t.totalMs);
    row("verify", t.verifyMs, f.verify, text);
    std::printf("update: link losses waited out by the engine: %d (%u ms each, on its "
                "thread, beside the transfer)\n", t.disconnectPauses,
                UpdateTiming().disconnectPauseMs);
    return 0;
}

}  // namespace

int main() {
    wxInitializer wx;  // the link and burner threads need wx's base library
    const int index = LargestImage();
    if (index < 0) {
        std::printf("no image for product %u\n", kProduct);
        return 1;
    }
    const FirmwareImage& image = kFirmwarePackage[index];
    int failures = MeasureStream(image, true);
    failures += MeasureStream(image, false);
    failures += MeasureUpdate(image);
    return failures == 0 ? 0 : 1;
}
