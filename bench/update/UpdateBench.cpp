// Firmware update timing with the emulator's USB pacing (one report per
// millisecond each way, as a full-speed interrupt endpoint):
//   1. the largest kvd01 image streamed by a BurnerThread into a device that is
//      already in its boot loader, beside the bound the paced reports set;
//   2. a whole update run by the update engine (as the dialog and the command
//      line run it), beside the floor set by the program's waits, the
//      device's own delays and the stream bound.
// Plain text on standard output; about one minute.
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
constexpr int kAnswerReports = 1;   // "_OK_" fits one input report
// Device delays of the emulator (its defaults), and the program's waits.
constexpr double kEnterBootMs = 300;
constexpr double kRebootMs = 500;
constexpr double kSettleMs = 700;
constexpr double kProbePauseMs = 200;
constexpr double kStepMs = 100;
constexpr double kFirstTickMs = 100;
constexpr double kTickMs = 10;
constexpr double kRebootPauseMs = 500;

// Paced cost of each line of the text, in order: its output reports plus the
// answer's input report, one millisecond each. The second value is the byte
// count consumed once that line is taken (the burner's progress measure).
struct Line {
    double ms;
    uint32_t consumedAfter;
};

// With answerOverlaps, the answer's input report is not counted: the emulator
// sends it as soon as the last output report is taken (the two directions are
// paced apart), so only the output reports stand in line.
std::vector<Line> PacedLines(const FirmwareImage& image, bool answerOverlaps = false) {
    std::vector<Line> lines;
    uint32_t start = 0;
    for (uint32_t i = 0; i < image.size; ++i) {
        if (image.text[i] != '\n') continue;
        const int message = kLinePrefix + static_cast<int>(i + 1 - start);
        const int reports = (message + kFrameOverhead + kReportBytes - 1) / kReportBytes;
        const int answer = answerOverlaps ? 0 : kAnswerReports;
        lines.push_back({static_cast<double>(reports + answer), i + 1});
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
    const double outputsOnly =
        BoundFrom(PacedLines(image, true), image.size, firstPercent, &allLines);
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
    std::printf("stream: output reports alone (answer overlapping, as the emulator paces) "
                "%.0f ms, ratio %.3f\n", outputsOnly, measured / outputsOnly);
    std::printf("stream: whole transfer from thread start %.0f ms (takeover pause, link settle, "
                "marker probe included)\n", total);
    std::printf("stream: emulator %s\n", device.Control("status").c_str());
    return 0;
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
    size_t n = 0;
    const double stream = BoundFrom(PacedLines(image), image.size, 0, &n);
    // Sequential waits on the path from "Begin Update" to "Update Ok!".
    const double session = 3 * kTickMs;              // states 1, 2, 3
    const double read = kReadTicks * kTickMs;        // 143 ticks
    const double burnStart = 2 * kTickMs;            // states 7, 9
    const double bootEntry = kEnterBootMs + kSettleMs + kProbePauseMs + kStepMs;
    const double reboot = kRebootMs + kSettleMs + kRebootPauseMs;
    const double write = t.writeTicks * kTickMs;
    // The verify reads every setting again: one more read stage.
    const double floor = kFirstTickMs + session + read + kTickMs + burnStart + bootEntry +
                         stream + reboot + kTickMs + session + kTickMs + write + read + kTickMs;
    std::printf("update: whole update %.0f ms, floor %.0f ms, ratio %.3f (target <= 1.10)\n",
                t.totalMs, floor, t.totalMs / floor);
    // The link sends a queued frame only from its pump, which runs after a
    // read; with a quiet device the read waits its whole 10 ms. So every
    // acknowledged message (session request, read request, write) stands at
    // least one read cycle on top of its tick.
    const int acknowledged = 2 + 2 * (kReadTicks - 1) + t.settingsWritten;
    const double linkFloor = floor + acknowledged * kTickMs;
    std::printf("update: floor with one 10 ms link read cycle per acknowledged message (%d): "
                "%.0f ms, ratio %.3f\n", acknowledged, linkFloor, t.totalMs / linkFloor);
    std::printf("update: stage          measured   floor\n");
    std::printf("update: session 1      %8.0f %7.0f\n", t.sessionMs, session);
    std::printf("update: read (%d ticks) %7.0f %7.0f\n", kReadTicks, t.readMs, read);
    std::printf("update: burn           %8.0f %7.0f  (boot entry %.0f + stream %.0f + 2 ticks)\n",
                t.burnMs, burnStart + bootEntry + stream, bootEntry, stream);
    size_t streamLines = 0;
    const double streamBound =
        BoundFrom(PacedLines(image), image.size, t.streamFromPercent, &streamLines);
    std::printf("update:   of it stream %8.0f %7.0f  (%zu lines from the %d%% progress event the "
                "engine saw first)\n", t.streamMs, streamBound, streamLines, t.streamFromPercent);
    std::printf("update: reboot         %8.0f %7.0f  (device %.0f + settle %.0f, pause %.0f "
                "not in either)\n", t.rebootMs, kRebootMs + kSettleMs, kRebootMs, kSettleMs,
                kRebootPauseMs);
    std::printf("update: session 2      %8.0f %7.0f\n", t.session2Ms, session);
    std::printf("update: write (%d ticks, %d pending) %.0f %.0f\n", t.writeTicks,
                t.settingsWritten, t.writeMs, write);
    std::printf("update: verify         %8.0f %7.0f  (a second read: %.1f%% of the whole "
                "update)\n", t.verifyMs, read, 100.0 * t.verifyMs / t.totalMs);
    std::printf("update: link losses waited out by the engine: %d (2000 ms each, on its "
                "thread)\n", t.disconnectPauses);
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
