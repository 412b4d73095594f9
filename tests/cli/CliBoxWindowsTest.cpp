// kvd03-cli's box of devices on Windows (the test programs under Wine): the
// simulated build started as the window starts it (platform::ChildProcess,
// --stop-channel), its workers started with CreateProcessW. A stop written on
// the channel reaches every worker; a box parent that is killed leaves each
// worker to its normal end. The emulators are Linux processes on the host's
// bus (sim/support/SimBusWin.cpp).
#include <windows.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/CliExit.h"
#include "platform/ChildProcess.h"
#include "sim/support/SimBus.h"
#include "tests/EmulatorAnswer.h"
#include "tests/cli/CliEvents.h"

namespace {

namespace fs = std::filesystem;

const char* g_argv0 = nullptr;

struct Unit {
    uint16_t pid;
    const char* serial;
    const char* oldFirmware;
    const char* image;
};
const Unit kKvd01 = {4, "00004712", "QF1A.01.040.0000", "QF1A.01.047.0000"};
const Unit kKvd04 = {8, "00008801", "QF4W.01.070.0000", "QF4W.01.075.0000"};
const Unit kKvd03 = {7, "00007701", "QF3A.01.040.0000", "QF3A.01.051.0000"};

// The simulated kvd03-cli in the build folder: cli/ beside tests/ (this
// program is in tests/cli/).
std::string CliProgram() {
    const fs::path self = fs::path(platform::OwnExecutable(g_argv0));
    return (self.parent_path().parent_path().parent_path() / "cli" / "kvd03-cli-sim.exe")
        .string();
}

using sim_test::Answer;

// Lines that are no event (a last line cut short) are passed over.
std::vector<nlohmann::json> Events(const std::string& out) {
    return cli_test::Events(out, false);
}
using cli_test::ResultOf;

// A burn of this unit past 30 %.
bool MidStream(const std::string& out, const char* serial) {
    for (const nlohmann::json& e : Events(out))
        if (e.value("device", "") == serial && e.value("event", "") == "progress" &&
            e.value("stage", "") == "burn" && e.value("percent", 0) >= 30)
            return true;
    return false;
}

struct CliRun {
    int status = -1;
    std::string out, err;
};

class CliBoxWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("kvd-box-win-" + std::to_string(std::random_device()()));
        fs::create_directories(folder / "locks");
    }
    void TearDown() override {
        if (HasFailure()) std::printf("%s\n", last.c_str());
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Runs the simulated kvd03-cli to its end as the window does; watch sees
    // its output so far after each piece and may stop or kill it.
    CliRun Cli(std::vector<std::string> args,
            const std::function<void(const std::string&, platform::ChildProcess&)>& watch =
                nullptr) {
        args.insert(args.begin() + 1, {"--stop-channel", "--short-waits", "--data-dir",
                                       folder.string(), "--lock-dir",
                                       (folder / "locks").string()});
        args.insert(args.begin(), CliProgram());
        CliRun run;
        platform::ChildProcess child;
        std::string error;
        if (!child.Start(args, error)) {
            ADD_FAILURE() << error;
            return run;
        }
        std::thread errors([&] {
            while (child.ReadErrors(run.err)) {
            }
        });
        while (child.ReadOutput(run.out))
            if (watch) watch(run.out, child);
        errors.join();
        run.status = child.Wait();
        for (const std::string& a : args) last += a + " ";
        last += "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
        return run;
    }

    DevSim& Plug(const Unit& u) {
        DevSim& dev = bus.Plug({.pid = u.pid, .serial = u.serial,
                                .extraArgs = {"--firmware-version", u.oldFirmware, "--seed", "4"}});
        EXPECT_TRUE(dev.Running());
        before[u.serial] = Answer(dev, "settings");
        return dev;
    }

    // The device runs its image and holds every setting it had (127, 163 and
    // 165 are the model's own).
    void ExpectUpdated(DevSim& dev, const Unit& u) {
        SCOPED_TRACE(u.serial);
        EXPECT_EQ(Answer(dev, "status").value("firmware", ""), u.image);
        const nlohmann::json& was = before[u.serial];
        const nlohmann::json now = Answer(dev, "settings");
        for (auto it = was.begin(); it != was.end(); ++it) {
            if (it.key() == "127" || it.key() == "163" || it.key() == "165") continue;
            EXPECT_EQ(now.value(it.key(), nlohmann::json()), it.value())
                << "setting " << it.key();
        }
    }

    SimBus bus;
    fs::path folder;
    std::map<std::string, nlohmann::json> before;
    std::string last;
};

// The window's stop: "stop" on the box's channel, passed on to each worker's;
// none is killed, the one past its burn stops with Code (90) and recover
// finishes it.
TEST_F(CliBoxWindowsTest, StopOnTheChannelReachesEveryWorker) {
    DevSim& streaming = Plug(kKvd01);
    Plug(kKvd04);
    bool asked = false;
    const CliRun run = Cli({"update", kKvd01.serial, kKvd04.serial, "--json"},
                        [&](const std::string& out, platform::ChildProcess& box) {
                            if (asked || !MidStream(out, kKvd01.serial)) return;
                            asked = true;
                            box.RequestStop();
                        });
    ASSERT_TRUE(asked) << "the stream never got far enough";
    EXPECT_EQ(run.status, kExitUpdateFailed);
    const std::vector<nlohmann::json> events = Events(run.out);
    for (const char* serial : {kKvd01.serial, kKvd04.serial}) {
        const nlohmann::json* result = ResultOf(events, serial);
        ASSERT_NE(result, nullptr) << serial;
        EXPECT_NE(result->value("result", ""), "killed") << *result;
    }
    const nlohmann::json* stopped = ResultOf(events, kKvd01.serial);
    EXPECT_EQ(stopped->value("code", 0), 90) << *stopped;
    EXPECT_EQ(stopped->value("recover", ""), "kvd03-cli recover 00004712");
    EXPECT_EQ(Cli({"recover", kKvd01.serial}).status, kExitOk);
    ExpectUpdated(streaming, kKvd01);
}

// The box parent terminated in the middle of one unit's stream: its workers'
// channels end, which is no stop; each goes on to its normal end (status 0),
// every device updated with its settings, nothing left to recover.
TEST_F(CliBoxWindowsTest, KilledParentLeavesEveryWorkerToItsEnd) {
    const Unit units[] = {kKvd01, kKvd04, kKvd03};
    std::vector<DevSim*> devs;
    for (const Unit& u : units) devs.push_back(&Plug(u));
    bool killed = false;
    std::map<long, HANDLE> workers;  // opened as soon as they are named
    const CliRun run =
        Cli({"update", kKvd01.serial, kKvd04.serial, kKvd03.serial, "--json"},
            [&](const std::string& out, platform::ChildProcess& box) {
                for (const nlohmann::json& e : Events(out)) {
                    const long pid = e.value("pid", 0L);
                    if (e.value("event", "") != "device" || pid <= 0 || workers.count(pid))
                        continue;
                    workers[pid] = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                                               FALSE, static_cast<DWORD>(pid));
                }
                if (killed || !MidStream(out, kKvd01.serial)) return;
                killed = true;
                HANDLE parent = OpenProcess(PROCESS_TERMINATE, FALSE,
                                            static_cast<DWORD>(box.Id()));
                ASSERT_NE(parent, nullptr);
                TerminateProcess(parent, 137);
                CloseHandle(parent);
            });
    ASSERT_TRUE(killed) << "the stream never got far enough";
    EXPECT_EQ(run.status, 137);
    EXPECT_EQ(workers.size(), 3u) << "a worker never said it started";
    for (const auto& [pid, handle] : workers) {
        ASSERT_NE(handle, nullptr) << "worker " << pid;
        EXPECT_EQ(WaitForSingleObject(handle, 300000), WAIT_OBJECT_0)
            << "worker " << pid << " still runs";
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeProcess(handle, &code));
        EXPECT_EQ(code, static_cast<DWORD>(kExitOk)) << "worker " << pid;
        CloseHandle(handle);
    }
    for (size_t i = 0; i < devs.size(); ++i) ExpectUpdated(*devs[i], units[i]);
    const CliRun list = Cli({"list"});
    EXPECT_EQ(list.out.find("update not finished"), std::string::npos) << list.out;
}

}  // namespace

int main(int argc, char** argv) {
    g_argv0 = argv[0];
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
