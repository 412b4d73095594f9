// The device list window against emulated devices on a simulated bus: its
// refresh identifies every running device at once on the refresh thread, so
// the list of many takes about the time of one and the window's event loop is
// never held up for long. Measured in one run, each refresh from its start to
// its rows:
//   1. one kvd01 that answers (the reference), and one that never answers
//      (its time-out);
//   2. seven devices, one per model (target: at most 1.5 x the one device);
//   3. twenty devices, one of them silent (target: at most 2 x the one device
//      plus the silent one's time-out);
// and, through all of them, the longest time the event loop took to run a
// call posted to it every 5 ms (target: at most 100 ms). Then the same for an
// update dialog on one device, from its close through its end (the session
// ended, the driver's threads stopped), with that end handed to a thread of
// its own as the window does, and, for comparison, run where it is destroyed.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/init.h>
#include <wx/utils.h>

#include "bench/list/ListDevices.h"
#include "sim/support/SimBus.h"
#include "ui/EngineEnd.h"
#include "ui/SettingsDialog.h"
#include "ui/kvd03_configureFrame.h"
#include "devices/DeviceScan.h"

#ifndef KVD_CLI_PATH
#error KVD_CLI_PATH must name the kvd03-cli-sim executable
#endif

namespace {

using list_bench::kModels;
using list_bench::Plug;

using Clock = std::chrono::steady_clock;

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

constexpr auto kPostEvery = std::chrono::milliseconds(5);

// How long the event loop took to run what was posted to it (the longest
// since the last Take), measured from a thread of its own.
class LoopWatch {
public:
    LoopWatch()
        : thread([this] {
              while (!stop) {
                  const Clock::time_point posted = Clock::now();
                  wxTheApp->CallAfter([this, posted] {
                      const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                               Clock::now() - posted)
                                               .count();
                      longest = std::max(longest.load(), ms);
                  });
                  std::this_thread::sleep_for(kPostEvery);
              }
          }) {}
    ~LoopWatch() {
        stop = true;
        thread.join();
    }
    long long Take() { return longest.exchange(0); }

private:
    std::atomic<bool> stop{false};
    std::atomic<long long> longest{0};
    std::thread thread;
};

void PumpOnce() {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    wxMilliSleep(1);
}

template <class Done>
bool PumpUntil(Done done, int timeoutMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end) return done();
        PumpOnce();
    }
    return true;
}

struct Refresh {
    double ms = 0;
    long long longestBlockMs = 0;
    bool ok = false;
};

std::string g_dataFolder;

// One window on the bus's devices: its first refresh, timed, and the rows
// checked (silent: the serial of the one that never answers).
Refresh RefreshOnce(LoopWatch& watch, size_t expected, const std::string& silent) {
    Refresh result;
    auto* frame = new kvd03_configureFrame(nullptr, wxID_ANY);
    frame->SetBoxProgram({KVD_CLI_PATH});
    UpdateTiming timing;
    timing.dataFolder = wxString::FromUTF8(g_dataFolder);
    frame->SetUpdateTiming(timing);
    frame->Show();
    if (PumpUntil([&] { return frame->Refreshing(); }, 2000)) {
        watch.Take();
        const Clock::time_point start = Clock::now();
        if (PumpUntil([&] { return !frame->Refreshing(); }, 120 * 1000)) {
            result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            PumpUntil([] { return false; }, 20);  // the last posts are run
            result.longestBlockMs = watch.Take();
            result.ok = frame->DeviceCount() == expected;
            for (unsigned i = 0; i < frame->DeviceCount(); ++i) {
                const DeviceInfo& d = frame->Device(i);
                const bool isSilent = wxString(d.serialNumber).utf8_string() == silent;
                if (isSilent != (wxString(d.firmwareVersion) == "--.---")) result.ok = false;
            }
        }
    }
    if (!result.ok) std::fprintf(stderr, "the window did not list the %zu devices\n", expected);
    wxWeakRef<wxWindow> gone(frame);
    frame->Destroy();
    PumpUntil([&] { return !gone; }, 30 * 1000);
    return result;
}

// An update dialog on the first device of the bus, shown until its engine has
// polled the device, then closed and destroyed: the longest block from the
// close until a second after.
long long DialogEnd(LoopWatch& watch, bool elsewhere) {
    const DeviceScan scan = ScanDevices(kMaxDevices);
    if (scan.devices.empty()) return -1;
    UpdateTiming timing;
    timing.dataFolder = wxString::FromUTF8(g_dataFolder);
    auto* dialog = new SettingsDialog(nullptr, scan.devices.front(), wxID_ANY, wxDefaultPosition,
                                      wxDefaultSize, timing);
    if (elsewhere) dialog->EndEngineElsewhere(EndLater);
    dialog->Show();
    PumpUntil([] { return false; }, 2500);
    watch.Take();
    dialog->Close();
    PumpUntil([&] { return !dialog->IsShown(); }, 10 * 1000);
    delete dialog;
    PumpUntil([] { return false; }, 1000);
    WaitForEnds();
    return watch.Take();
}

std::string Serial(int n) { return list_bench::Serial(20000000, n); }

// Without a display: the same program again under xvfb-run.
void EnsureDisplay(char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') return;
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
    for (char** a = argv; *a != nullptr; ++a) args.push_back(*a);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::fprintf(stderr, "bench_window needs an X display (or xvfb-run)\n");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    EnsureDisplay(argv);
    char pattern[] = "/tmp/kvd-bench-window.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    g_dataFolder = pattern;
    setenv("HOME", pattern, 1);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // The bus before the toolkit: it sets the environment the HID library reads.
    Refresh one, silent, seven, twenty;
    wxApp::SetInstance(new BenchApp);
    {
        SimBus bus;
        if (!wxEntryStart(argc, argv)) {
            std::fprintf(stderr, "cannot start the toolkit on the display\n");
            return 1;
        }
        wxTheApp->SetExitOnFrameDelete(false);
        LoopWatch watch;
        if (!Plug(bus, kModels[0], Serial(1), false)) return 1;
        one = RefreshOnce(watch, 1, "");
        if (!Plug(bus, kModels[0], Serial(2), true)) return 1;
        // Two devices, one silent: the silent one decides.
        silent = RefreshOnce(watch, 2, Serial(2));
    }
    long long dialogEnd = -1, dialogEndHere = -1;
    {
        SimBus bus;
        LoopWatch watch;
        if (!Plug(bus, kModels[0], Serial(3), false)) return 1;
        dialogEnd = DialogEnd(watch, true);
        dialogEndHere = DialogEnd(watch, false);
    }
    {
        SimBus bus;
        LoopWatch watch;
        for (size_t i = 0; i < std::size(kModels); ++i)
            if (!Plug(bus, kModels[i], Serial(10 + int(i)), false)) return 1;
        seven = RefreshOnce(watch, std::size(kModels), "");
    }
    {
        SimBus bus;
        LoopWatch watch;
        for (int i = 0; i < 20; ++i)
            if (!Plug(bus, kModels[i % std::size(kModels)], Serial(20 + i), i == 19)) return 1;
        twenty = RefreshOnce(watch, 20, Serial(39));
    }

    const double oneS = one.ms / 1000, silentS = silent.ms / 1000;
    std::printf("window list of 1 device                %6.2f s   (one identification)\n", oneS);
    std::printf("window list of 2 devices, one silent   %6.2f s   (the silent one's time-out)\n",
                silentS);
    std::printf("window list of 7 devices (one a model) %6.2f s   %.2f x one   (target <= 1.50)\n",
                seven.ms / 1000, seven.ms / one.ms);
    const double bound = 2 * oneS + silentS;
    std::printf("window list of 20 devices, one silent  %6.2f s   %.2f x (2 x one + time-out "
                "%.2f s)   (target <= 1.00)\n",
                twenty.ms / 1000, twenty.ms / 1000 / bound, bound);
    const long long longest = std::max({one.longestBlockMs, silent.longestBlockMs,
                                        seven.longestBlockMs, twenty.longestBlockMs});
    std::printf("longest event-loop block during the refreshes %lld ms   (target <= 100)\n",
                longest);
    std::printf("longest event-loop block at an update dialog's end %lld ms   (target <= 100; "
                "with the end where the dialog is destroyed: %lld ms)\n",
                dialogEnd, dialogEndHere);
    wxEntryCleanup();
    std::string rm = "rm -rf '" + g_dataFolder + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "%s failed\n", rm.c_str());
    return one.ok && silent.ok && seven.ok && twenty.ok && dialogEnd >= 0 ? 0 : 1;
}
