// kvd03-cli list against emulated devices on a simulated bus: the running
// devices are identified at once, one helper process each, so a list of many
// takes about the time of one. Measured in one run:
//   1. one kvd01 that answers: one device's identification (the reference);
//   2. one device that never answers: its time-out;
//   3. seven devices, one per model (target: at most 1.5 x the one device);
//   4. twenty devices, one of them silent (target: at most 2 x the one device
//      plus the silent one's time-out);
//   5. kvd03-cli update of a serial number that is not on the bus, beside the
//      seven devices: until it says so (target: at most 2 s).
// Each list is checked too: every device listed in the product table's order,
// every answering one with its firmware, the silent one blocked ("--.---").
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/Products.h"
#include "sim/support/RunProgram.h"
#include "bench/list/ListDevices.h"
#include "sim/support/SimBus.h"

#ifndef KVD_CLI_PATH
#error KVD_CLI_PATH must name the kvd03-cli-sim executable
#endif

namespace {

using list_bench::kModels;
using list_bench::Plug;


// A list of answering devices runs this often and its best time counts (the
// machine's noise only ever adds); one with a silent device, which waits out
// its time-out, runs once.
constexpr int kRuns = 3;

std::string g_dataFolder;

struct Listing {
    double ms = 0;
    nlohmann::json devices;
    bool ok = false;
};

Listing List(int runs = kRuns) {
    Listing best;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const ProgramRun program =
            RunProgram({KVD_CLI_PATH, "list", "--json", "--data-dir", g_dataFolder}, 120 * 1000);
        const double ms = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start)
                              .count();
        const nlohmann::json out = nlohmann::json::parse(program.out, nullptr, false);
        if (program.exitStatus != 0 || !out.is_object() || !out.contains("devices")) {
            std::fprintf(stderr, "list failed (%d): %s\n", program.exitStatus,
                         program.err.c_str());
            return {};
        }
        if (run == 0 || ms < best.ms) best = {ms, out["devices"], true};
    }
    return best;
}

// The table's place of a product: the list's order.
int Place(uint16_t pid) {
    for (size_t i = 0; i < std::size(kProducts); ++i)
        if (kProducts[i].productId == pid) return int(i);
    return -1;
}

// Every device listed, in the table's order, the silent one (serial) blocked
// and every other one with its firmware.
bool Checked(const Listing& l, size_t count, const std::string& silent) {
    if (!l.ok || l.devices.size() != count) {
        std::fprintf(stderr, "expected %zu devices, listed %zu\n", count, l.devices.size());
        return false;
    }
    int place = -1;
    for (const nlohmann::json& d : l.devices) {
        const std::string serial = d.value("serial", "");
        // The JSON says null where the text says "--.---": a device that never told.
        const bool untold = !d.contains("firmware") || d["firmware"].is_null();
        const int here = Place(d.value("productId", 0));
        if (here < place || (serial == silent) != untold) {
            std::fprintf(stderr, "wrong row: %s\n", d.dump().c_str());
            return false;
        }
        place = here;
    }
    return true;
}

std::string Serial(int n) { return list_bench::Serial(10000000, n); }

}  // namespace

int main() {
    char pattern[] = "/tmp/kvd-bench-list.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    g_dataFolder = pattern;
    setenv("HOME", pattern, 1);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int failures = 0;

    Listing one, silent, seven, twenty;
    double wrongSerialMs = 0;
    {
        SimBus bus;
        if (!Plug(bus, kModels[0], Serial(1), false)) return 1;
        one = List();
        failures += Checked(one, 1, "") ? 0 : 1;
    }
    {
        SimBus bus;
        if (!Plug(bus, kModels[0], Serial(2), true)) return 1;
        silent = List(1);
        failures += Checked(silent, 1, Serial(2)) ? 0 : 1;
    }
    {
        SimBus bus;
        for (size_t i = 0; i < std::size(kModels); ++i)
            if (!Plug(bus, kModels[i], Serial(10 + int(i)), false)) return 1;
        seven = List();
        failures += Checked(seven, std::size(kModels), "") ? 0 : 1;
        const auto start = std::chrono::steady_clock::now();
        const ProgramRun wrong = RunProgram(
            {KVD_CLI_PATH, "update", "99999999", "--data-dir", g_dataFolder}, 120 * 1000);
        wrongSerialMs = std::chrono::duration<double, std::milli>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        if (wrong.err.find("no device with the serial number 99999999") == std::string::npos) {
            std::fprintf(stderr, "update of a wrong serial: %s\n", wrong.err.c_str());
            ++failures;
        }
    }
    {
        SimBus bus;
        for (int i = 0; i < 20; ++i)
            if (!Plug(bus, kModels[i % std::size(kModels)], Serial(20 + i), i == 19)) return 1;
        twenty = List(1);
        failures += Checked(twenty, 20, Serial(39)) ? 0 : 1;
    }

    const double oneS = one.ms / 1000, silentS = silent.ms / 1000;
    std::printf("list of 1 device                %6.2f s   (one identification)\n", oneS);
    std::printf("list of 1 silent device         %6.2f s   (its time-out)\n", silentS);
    std::printf("list of 7 devices (one a model) %6.2f s   %.2f x one   (target <= 1.50)\n",
                seven.ms / 1000, seven.ms / one.ms);
    const double bound = 2 * oneS + silentS;
    std::printf("list of 20 devices, one silent  %6.2f s   %.2f x (2 x one + time-out %.2f s)"
                "   (target <= 1.00)\n",
                twenty.ms / 1000, twenty.ms / 1000 / bound, bound);
    std::printf("update of a serial not on the bus %6.2f s   (target <= 2.00)\n",
                wrongSerialMs / 1000);
    std::string rm = "rm -rf '" + g_dataFolder + "'";
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "%s failed\n", rm.c_str());
    return failures == 0 ? 0 : 1;
}
