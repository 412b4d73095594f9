// How long the device list spends on one device that answers at once. Most of
// it is fixed waiting: the link pauses 700 ms after opening the device before
// it talks to it, and the sales code and the identity block are polled every
// 10 ms until an answer ends the polls (a kvd01 sends no sales code, so its
// polls run their full 500 ms). floor_ms is that waiting for the device
// measured; the rest (connection polls, the acknowledged requests, the
// version text's 50 ms polls, stopping the link) is the cost worth watching.
#include <benchmark/benchmark.h>

#include <cstring>

#include <wx/init.h>

#include "common/DeviceInfo.h"
#include "common/Products.h"
#include "sim/support/SimBus.h"
#include "devices/DeviceIdentification.h"
#include "devices/DeviceRecord.h"

namespace {

constexpr double kSettleMs = 700;
constexpr double kPollMs = 10;        // sales code, identity block: one look per 10 ms
constexpr double kFullPollMs = 500;   // ... 50 looks when the answer cannot end them early

// The waiting no faster device could avoid: the settle time, plus for each of
// the sales code and the identity block either one poll (its answer ends the
// polls: a sales code of 7 characters or more, a block whose last byte is not
// 0) or all of them.
double FloorMs(const DeviceInfo& d) {
    const bool salesEndsEarly = std::strlen(d.salesCode) >= 7;
    const bool blockEndsEarly = d.identityBlock[23] != 0;
    return kSettleMs + (salesEndsEarly ? kPollMs : kFullPollMs) +
           (blockEndsEarly ? kPollMs : kFullPollMs);
}

void BM_IdentifyAnsweringDevice(benchmark::State& state) {
    SimBus bus;
    DevSimOptions options;
    options.pid = 4;
    options.serial = "00001234";
    options.extraArgs = {"--firmware-version", "QF1A.01.047.0000"};
    if (!bus.Plug(options).Running()) {
        state.SkipWithError("emulator did not start");
        return;
    }
    bool updatable = true;
    DeviceInfo d = EmptyDeviceInfo();
    for (auto _ : state) {
        d = EmptyDeviceInfo();
        d.vendorId = DEVICE_VENDOR_ID;
        d.productId = 4;
        d.serialValue = 1234;
        CopyWideField(d.serialNumber, L"00001234");
        updatable = IdentifyApplicationDevice(d) && updatable;
        benchmark::DoNotOptimize(d);
    }
    if (!updatable) state.SkipWithError("device not identified");
    state.counters["floor_ms"] = FloorMs(d);
    // The floor of a device whose every answer ends its polls at once.
    state.counters["best_floor_ms"] = kSettleMs + 2 * kPollMs;
}
BENCHMARK(BM_IdentifyAnsweringDevice)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    wxInitializer wx;  // the link thread needs wx's base library
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
