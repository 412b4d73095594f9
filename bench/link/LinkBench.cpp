// Device link benchmarks.
//   bench_link                                  everything
//   bench_link --benchmark_filter=Idle|Wake     the idle cost and its floor (about 6 s)
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/DeviceInfo.h"
#include "common/Products.h"
#include "link/CommunicationThread.h"
#include "link/Frame.h"
#include "sim/support/SimBus.h"

namespace {

std::vector<uint8_t> Payload(int n) {
    std::vector<uint8_t> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13 + 5);
    return p;
}

// Building a frame and cutting it into reports, as the link does per message.
void BM_BuildAndCut(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const bool full = state.range(1) != 0;
    const std::vector<uint8_t> payload = Payload(n);
    uint8_t report[kReportLength];
    for (auto _ : state) {
        const std::vector<uint8_t> frame = BuildFrame(payload.data(), n, full);
        const int length = static_cast<int>(frame.size());
        for (int offset = 0; offset < length;)
            offset += FillReport(frame.data(), length, offset, report);
        benchmark::DoNotOptimize(report);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_BuildAndCut)->ArgsProduct({{1, 60, 255}, {0, 1}});

// Receiving: input reports of whole frames fed to the receiver.
void BM_Receive(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<uint8_t> payload = Payload(n);
    const std::vector<uint8_t> frame = BuildFrame(payload.data(), n, false);
    std::vector<std::vector<uint8_t>> reports;
    for (size_t pos = 0; pos < frame.size(); pos += kReportDataLength) {
        std::vector<uint8_t> r(kReportDataLength, 0);
        std::copy(frame.begin() + pos,
                  frame.begin() + std::min(frame.size(), pos + kReportDataLength), r.begin());
        reports.push_back(r);
    }
    uint32_t now = 0;
    int64_t delivered = 0;
    FrameReceiver receiver(
        [&now] { return now; },
        [&delivered](FrameKind, const uint8_t*, int length) { delivered += length; });
    for (auto _ : state) {
        for (const auto& r : reports) {
            receiver.FeedReport(r.data(), kReportDataLength);
            receiver.CheckDeadline();
        }
        ++now;
    }
    if (delivered != static_cast<int64_t>(state.iterations()) * n)
        state.SkipWithError("frames lost");
    state.SetBytesProcessed(delivered);
}
BENCHMARK(BM_Receive)->Arg(1)->Arg(60)->Arg(255);

// CPU time of the whole process, all threads.
double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Share of a core the process used while it waited this long.
double CpuFractionOver(std::chrono::seconds period) {
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(period);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    return (ProcessCpuSeconds() - cpu0) / wall;
}

// For comparison: a thread that does nothing but wake up every 10 ms, the
// pace of a link's reads. What the machine charges for that alone is the
// floor under the idle cost of a link.
void BM_WakeEvery10ms(benchmark::State& state) {
    std::atomic<bool> stop{false};
    std::thread waker([&stop] {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    double fraction = 0;
    for (auto _ : state) fraction = CpuFractionOver(std::chrono::seconds(3));
    stop = true;
    waker.join();
    state.counters["cpu_percent_of_core"] = fraction * 100.0;
}
BENCHMARK(BM_WakeEvery10ms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void IgnoreMessage(const uint8_t*, int) {}

// The CPU a link costs while its device is connected and silent: the process
// CPU time over a few seconds of wall time. It must stay well under 1% of a core.
void BM_IdleLink(benchmark::State& state) {
    SimBus bus;
    DevSim& dev = bus.Plug({4, "00001234", {"--silent"}, ""});
    if (!dev.Running()) {
        state.SkipWithError("emulator did not start");
        return;
    }
    DeviceInfo info = EmptyDeviceInfo();
    info.vendorId = DEVICE_VENDOR_ID;
    info.productId = 4;
    info.serialValue = 1234;
    std::wcsncpy(info.serialNumber, L"00001234", 30);
    OutgoingQueue queue;
    CommunicationThread* link = new CommunicationThread(&IgnoreMessage, &queue, info, false);
    if (link->Create() != wxTHREAD_NO_ERROR || link->Run() != wxTHREAD_NO_ERROR) {
        delete link;
        state.SkipWithError("link thread did not start");
        return;
    }
    for (int i = 0; i < 300 && !link->IsConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!link->IsConnected()) {
        link->RequestStop();
        state.SkipWithError("link did not connect");
        return;
    }

    double cpuFraction = 0;
    for (auto _ : state) cpuFraction = CpuFractionOver(std::chrono::seconds(3));
    link->RequestStop();
    state.counters["cpu_percent_of_core"] = cpuFraction * 100.0;
    if (cpuFraction >= 0.01) state.SkipWithError("idle link uses 1% of a core or more");
}
BENCHMARK(BM_IdleLink)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    wxInitializer wx;  // threads need wx's base library
    if (!wx.IsOk()) return 2;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
