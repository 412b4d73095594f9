// kvd03-cli update of a box of devices at once, against emulated devices on a
// simulated bus (bench_box --pacing: with USB pacing), with the device
// protocol's waits (or the short ones: --short-waits, or KVD_BENCH_QUICK set in the
// environment, as scripts/bench --quick does). Measured in one run:
//   1. each of the seven models alone (kvd03-cli update SERIAL): its whole time
//      and its boot-loader window (the burn stage's start until the device is
//      back: the boot identity's lock is held that long);
//   2. the seven at once (update --all): the whole time beside the slowest
//      single device (target: at most 1.3 x);
//   3. three units of one model at once: the whole time beside the floor of
//      their boot-loader windows (which must not overlap) plus one device's
//      other stages (target: floor + 1.3 x the other stages).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/support/RunProgram.h"
#include "sim/support/SimBus.h"

#ifndef KVD_CLI_PATH
#error KVD_CLI_PATH must name the kvd03-cli-sim executable
#endif

namespace {

struct Model {
    const char* name;
    uint16_t pid;
    const char* oldFirmware;
};
const Model kModels[] = {
    {"kvd01", 4, "QF1A.01.040.0000"},    {"kvd03", 7, "QF3A.01.040.0000"},
    {"kvd04", 8, "QF4W.01.070.0000"},    {"kvd04_92", 9, "QF4P.01.070.0000"},
    {"kvd04_93", 10, "QF4B.01.070.0000"}, {"kvd05_94", 11, "QF5P.01.060.0000"},
    {"kvd05_D2", 12, "QF5P.01.060.0000"},
};

struct Run {
    double wallMs = 0;
    int exit = -1;
    std::vector<nlohmann::json> events;
};

bool g_shortWaits = false;
bool g_pacing = false;
std::string g_dataFolder;

Run Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {KVD_CLI_PATH, "update", "--json", "--data-dir", g_dataFolder});
    if (g_shortWaits) args.push_back("--short-waits");
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun program = RunProgram(args, 20 * 60 * 1000);
    Run run;
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                           start).count();
    run.exit = program.exitStatus;
    std::istringstream lines(program.out);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        if (e.is_object()) run.events.push_back(std::move(e));
    }
    if (run.exit != 0) std::fprintf(stderr, "%s", program.err.c_str());
    return run;
}

// The stream's start (its first progress; before it a unit may wait for the
// boot identity) until the device is back in its firmware (-1: not seen).
std::pair<long long, long long> BootWindow(const Run& run, const std::string& serial) {
    long long from = -1, to = -1;
    for (const nlohmann::json& e : run.events) {
        if (e.value("device", "") != serial) continue;
        if (from < 0 && e.value("event", "") == "progress" && e.value("stage", "") == "burn" &&
            e.value("percent", 0) > 0)
            from = e.value("time", 0LL);
        if (e.value("event", "") == "stageDone" && e.value("stage", "") == "reboot")
            to = e.value("time", 0LL);
    }
    return {from, to};
}

// When the burn stage began (the boot identity is asked for there) and when
// the device was back (it is let go there); -1 when not seen.
std::pair<long long, long long> BurnToBack(const Run& run, const std::string& serial) {
    long long from = -1, to = -1;
    for (const nlohmann::json& e : run.events) {
        if (e.value("device", "") != serial) continue;
        if (e.value("event", "") == "stage" && e.value("stage", "") == "burn")
            from = e.value("time", 0LL);
        if (e.value("event", "") == "stageDone" && e.value("stage", "") == "reboot")
            to = e.value("time", 0LL);
    }
    return {from, to};
}

bool AllOk(const Run& run, size_t devices) {
    size_t ok = 0;
    for (const nlohmann::json& e : run.events)
        if (e.value("event", "") == "result" && e.value("result", "") == "ok" &&
            e.value("settingsVerified", false))
            ++ok;
    return run.exit == 0 && ok == devices;
}

std::string Serial(int model, int unit) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%04d", 1000 + model, unit);
    return text;
}

DevSim& Plug(SimBus& bus, const Model& m, const std::string& serial) {
    std::vector<std::string> args = {"--firmware-version", m.oldFirmware, "--seed", "4"};
    if (g_pacing) args.push_back("--pacing");
    return bus.Plug({.pid = m.pid, .serial = serial, .extraArgs = args});
}

}  // namespace

int main(int argc, char** argv) {
    // The quick run of every benchmark (scripts/bench --quick): the short waits.
    g_shortWaits = std::getenv("KVD_BENCH_QUICK") != nullptr;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--short-waits")
            g_shortWaits = true;
        else if (std::string(argv[i]) == "--pacing")
            g_pacing = true;
    char pattern[] = "/tmp/kvd-bench-box.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    g_dataFolder = pattern;
    setenv("HOME", pattern, 1);
    int failures = 0;

    // 1. Each model alone.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (g_shortWaits) std::printf("the short waits of the emulated devices' runs\n");
    std::printf("%-10s %12s %14s\n", "model", "alone (s)", "boot window (s)");
    double slowest = 0, kvd01Alone = 0, kvd01Boot = 0;
    for (size_t i = 0; i < std::size(kModels); ++i) {
        SimBus bus;
        const std::string serial = Serial(int(i), 1);
        if (!Plug(bus, kModels[i], serial).Running()) return 1;
        const Run run = Cli({serial});
        if (!AllOk(run, 1)) ++failures;
        // Alone, nothing waits for the boot identity: it is held from the
        // burn stage's start until the device is back.
        const auto [burn, back] = BurnToBack(run, serial);
        const double boot = burn >= 0 && back >= burn ? double(back - burn) : -1;
        std::printf("%-10s %12.1f %14.1f\n", kModels[i].name, run.wallMs / 1000, boot / 1000);
        slowest = std::max(slowest, run.wallMs);
        if (i == 0) {
            kvd01Alone = run.wallMs;
            kvd01Boot = boot;
        }
    }

    // 2. The seven at once.
    double box = 0;
    {
        SimBus bus;
        for (size_t i = 0; i < std::size(kModels); ++i)
            if (!Plug(bus, kModels[i], Serial(int(i), 2)).Running()) return 1;
        const Run run = Cli({"--all"});
        if (!AllOk(run, std::size(kModels))) ++failures;
        box = run.wallMs;
    }
    std::printf("\nseven models at once: %.1f s; slowest alone %.1f s; ratio %.2f (target <= "
                "1.30)\n",
                box / 1000, slowest / 1000, box / slowest);

    // 3. Three units of kvd01 at once.
    double three = 0, floor = 0;
    bool apart = true;
    {
        SimBus bus;
        for (int unit = 3; unit < 6; ++unit)
            if (!Plug(bus, kModels[0], Serial(0, unit)).Running()) return 1;
        const Run run = Cli({"--all"});
        if (!AllOk(run, 3)) ++failures;
        three = run.wallMs;
        std::vector<std::pair<long long, long long>> windows;
        // Each unit holds the boot identity from its burn stage's start, or
        // from when the unit before it let go, until it is back: the floor.
        std::vector<std::pair<long long, long long>> held;
        for (int unit = 3; unit < 6; ++unit) {
            windows.push_back(BootWindow(run, Serial(0, unit)));
            const auto [burn, back] = BurnToBack(run, Serial(0, unit));
            held.push_back({back, burn});
        }
        std::sort(held.begin(), held.end());
        long long previous = -1;
        for (const auto& [back, burn] : held) {
            const long long from = std::max(burn, previous);
            if (burn >= 0 && back >= from) floor += double(back - from);
            previous = back;
        }
        // The windows of the units must not overlap: one boot loader at a time.
        std::sort(windows.begin(), windows.end());
        for (size_t i = 1; i < windows.size(); ++i)
            if (windows[i].first < windows[i - 1].second) apart = false;
    }
    const double other = kvd01Alone - kvd01Boot;
    const double bound = floor + 1.3 * other;
    std::printf("three kvd01 units at once: %.1f s; floor of their boot-loader windows %.1f s; "
                "one unit's other stages %.1f s; bound floor + 1.3 x other = %.1f s (%s)%s\n",
                three / 1000, floor / 1000, other / 1000, bound / 1000,
                three <= bound ? "met" : "missed",
                apart ? "" : "; BOOT-LOADER WINDOWS OVERLAPPED");
    std::printf("box target %s\n", box <= 1.3 * slowest ? "met" : "missed");
    if (failures > 0) std::printf("%d runs did not update every device\n", failures);
    std::error_code ignored;
    std::filesystem::remove_all(g_dataFolder, ignored);
    return failures > 0 || !apart ? 1 : 0;
}
