// kvd03-cli update of a box of devices at once: one worker process per device
// on a private simulated bus, with the short waits. Units of one model take
// turns in their boot loader; the rest overlaps; a killed worker harms no other.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "cli/CliExit.h"
#include "package/FirmwareImage.h"
#include "sim/support/RunProgram.h"
#include "sim/support/SimBus.h"
#include "tests/cli/CliEvents.h"
#include "tests/cli/CliTestSupport.h"

#ifndef KVD_CLI_PATH
#error KVD_CLI_PATH must name the kvd03-cli-sim executable
#endif

namespace {

using cli_test::Answer;
using cli_test::Contains;
using cli_test::Events;
using cli_test::ResultOf;

const ::testing::Environment* const kPrivateHome =
    ::testing::AddGlobalTestEnvironment(new cli_test::PrivateHome("kvd-box-home"));

constexpr int kRunTimeoutMs = 300000;

// A model, the firmware its units run before the update and the package's image.
struct Unit {
    uint16_t pid;
    const char* serial;
    const char* oldFirmware;
    const char* image;
    const char* name;  // written to setting 3: it must come back to this unit
};
const Unit kKvd01a = {4, "00004712", "QF1A.01.040.0000", "QF1A.01.047.0000", "Kitchen"};
const Unit kKvd01b = {4, "00004713", "QF1A.01.040.0000", "QF1A.01.047.0000", "Garage"};
const Unit kKvd01c = {4, "00004714", "QF1A.01.040.0000", "QF1A.01.047.0000", "Cellar"};
const Unit kKvd04 = {8, "00008801", "QF4W.01.070.0000", "QF4W.01.075.0000", "Attic"};
const Unit kKvd03 = {7, "00007701", "QF3A.01.040.0000", "QF3A.01.051.0000", "Porch"};

std::string Hex(const std::string& text, size_t bytes) {
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// When something happened to a device: [first, last] event times (ms).
struct Window {
    long long first = -1, last = -1;
    bool Intersects(const Window& o) const { return first <= o.last && o.first <= last; }
};

// fromStage: from its first progress on (a burn waits for the boot identity
// before its stream), until toStage is done.
Window WindowOf(const std::vector<nlohmann::json>& events, const std::string& serial,
                const std::string& fromStage = "", const std::string& toStage = "") {
    Window w;
    bool in = fromStage.empty();
    for (const nlohmann::json& e : events) {
        if (e.value("device", "") != serial) continue;
        const std::string kind = e.value("event", "");
        if (!in && kind == "progress" && e.value("stage", "") == fromStage &&
            e.value("percent", 0) > 0)
            in = true;
        if (!in) continue;
        const long long t = e.value("time", 0LL);
        if (w.first < 0) w.first = t;
        w.last = t;
        if (!toStage.empty() && kind == "stageDone" && e.value("stage", "") == toStage) break;
    }
    return w;
}

class CliBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        dataFolder = std::filesystem::temp_directory_path() /
                     ("kvd-box-test-" + std::to_string(std::random_device()()) +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dataFolder);
    }
    void TearDown() override {
        if (HasFailure()) std::printf("%s\n", last.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(dataFolder, ignored);
    }

    ProgramRun Cli(std::vector<std::string> args, const SignalWhen& signal = SignalWhen()) {
        args.insert(args.begin() + 1, {"--data-dir", dataFolder.string()});
        if (args[0] != "list") args.insert(args.begin() + 1, "--short-waits");
        args.insert(args.begin(), KVD_CLI_PATH);
        ProgramRun run = RunProgram(args, kRunTimeoutMs, signal);
        std::string line;
        for (const std::string& a : args) line += a + " ";
        EXPECT_FALSE(run.timedOut) << line << "did not end";
        last += line + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
        return run;
    }

    // A running unit with its own name in setting 3; its settings as it holds them.
    DevSim& Plug(const Unit& u, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--firmware-version", u.oldFirmware, "--seed", "4"};
        args.insert(args.end(), extra.begin(), extra.end());
        DevSim& dev = bus.Plug({.pid = u.pid, .serial = u.serial, .extraArgs = args});
        EXPECT_TRUE(dev.Running());
        nlohmann::json named = Answer(dev, "settings");
        named["3"] = Hex(u.name, 16);
        EXPECT_EQ(dev.Control("settings-load " + named.dump()), "ok");
        before[u.serial] = Answer(dev, "settings");
        return dev;
    }

    // Every setting kept (127 the model cannot write back), and the device
    // runs the image: its boot loader accepted exactly the image's lines, no
    // line of another unit's stream. oneStream: no stream was cut and started
    // again (every line it received is one of the image's, once).
    void ExpectUpdated(DevSim& dev, const Unit& u, bool oneStream = true) {
        const nlohmann::json status = Answer(dev, "status");
        EXPECT_EQ(status.value("firmware", ""), u.image) << u.serial;
        const FirmwareImage* image = nullptr;
        for (const FirmwareImage& i : kFirmwarePackage)
            if (std::strcmp(i.name, u.image) == 0) image = &i;
        ASSERT_NE(image, nullptr);
        const int lines =
            static_cast<int>(std::count(image->text, image->text + image->size, '\n'));
        if (oneStream) {
            EXPECT_EQ(status.value("linesReceived", -1), lines) << u.serial;
        }
        const std::string dump = bus.Dir() + "/received-" + u.serial + ".srec";
        ASSERT_EQ(dev.Control("srec-dump " + dump), "ok");
        std::ifstream in(dump, std::ios::binary);
        const std::string received((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        EXPECT_TRUE(received == image->text) << u.serial << ": other lines than its image's";
        const nlohmann::json& was = before[u.serial];
        const nlohmann::json now = Answer(dev, "settings");
        for (auto it = was.begin(); it != was.end(); ++it) {
            if (it.key() == "127" || it.key() == "163" || it.key() == "165") continue;
            ASSERT_TRUE(now.contains(it.key())) << u.serial << ": setting " << it.key();
            if (it.key() == "3")
                EXPECT_EQ(now["3"].get<std::string>().substr(0, 2 * std::strlen(u.name)),
                          Hex(u.name, std::strlen(u.name)))
                    << u.serial << ": its name";
            else
                EXPECT_EQ(now[it.key()], it.value()) << u.serial << ": setting " << it.key();
        }
    }

    SimBus bus;
    std::filesystem::path dataFolder;
    std::map<std::string, nlohmann::json> before;
    std::string last;
};

// Three units of one model and one of another, all at once: the units take
// turns in their boot loader (one stream at a time, each into its own unit),
// the other model's update overlaps theirs, every setting is kept.
TEST_F(CliBoxTest, ThreeUnitsOfAModelTakeTurnsWhileAnotherModelOverlaps) {
    const Unit units[] = {kKvd01a, kKvd01b, kKvd01c, kKvd04};
    std::vector<DevSim*> devs;
    for (const Unit& u : units) devs.push_back(&Plug(u));

    const ProgramRun run = Cli({"update", "--all", "--json"});
    EXPECT_EQ(run.exitStatus, kExitOk);
    const std::vector<nlohmann::json> events = Events(run.out);
    for (size_t i = 0; i < devs.size(); ++i) {
        ExpectUpdated(*devs[i], units[i]);
        const nlohmann::json* result = ResultOf(events, units[i].serial);
        ASSERT_NE(result, nullptr) << units[i].serial;
        EXPECT_EQ(result->value("result", ""), "ok");
        EXPECT_TRUE(result->value("settingsVerified", false));
        EXPECT_TRUE(std::filesystem::exists(result->value("backup", ""))) << *result;
        EXPECT_EQ(result->value("from", "").rfind(units[i].oldFirmware, 0), 0u) << *result;
        EXPECT_EQ(result->value("to", ""), units[i].image);
    }
    // From the stream until the unit is back: one unit at a time.
    std::vector<Window> bootWindows;
    for (const Unit& u : {kKvd01a, kKvd01b, kKvd01c})
        bootWindows.push_back(WindowOf(events, u.serial, "burn", "reboot"));
    for (size_t i = 0; i < bootWindows.size(); ++i)
        for (size_t j = i + 1; j < bootWindows.size(); ++j)
            EXPECT_FALSE(bootWindows[i].Intersects(bootWindows[j]))
                << "two units of one model in their boot loaders at once";
    int waited = 0;
    for (const nlohmann::json& e : events) waited += e.value("event", "") == "waiting" ? 1 : 0;
    EXPECT_GE(waited, 2) << "the second and third unit wait for the boot identity";
    // The other model's update runs beside theirs.
    const Window other = WindowOf(events, kKvd04.serial);
    bool overlaps = false;
    for (const Unit& u : {kKvd01a, kKvd01b, kKvd01c})
        overlaps = overlaps || other.Intersects(WindowOf(events, u.serial));
    EXPECT_TRUE(overlaps) << "the other model waited for the units of the first";
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("event", ""), "summary");
    EXPECT_EQ(events.back().value("ok", 0), 4);
}

// One worker killed in the middle of its stream: the others finish, the
// summary names the recover command, list shows the unfinished update, and
// recover (--json) brings the firmware and every setting back.
TEST_F(CliBoxTest, KilledWorkerHarmsNoOtherAndIsRecovered) {
    const Unit units[] = {kKvd01a, kKvd04, kKvd03};
    std::vector<DevSim*> devs;
    for (const Unit& u : units) devs.push_back(&Plug(u));

    bool killed = false;
    SignalWhen kill;
    kill.number = 0;  // the parent itself is never signalled
    kill.when = [&](const std::string& out) {
        if (killed) return false;
        long pid = 0;
        bool midStream = false;
        for (const nlohmann::json& e : Events(out, false)) {
            if (e.value("device", "") != kKvd01a.serial) continue;
            if (e.value("event", "") == "device") pid = e.value("pid", 0L);
            if (e.value("event", "") == "progress" && e.value("stage", "") == "burn" &&
                e.value("percent", 0) >= 30)
                midStream = true;
        }
        if (pid > 0 && midStream) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            killed = true;
        }
        return false;
    };
    const ProgramRun run = Cli({"update", kKvd01a.serial, kKvd04.serial, kKvd03.serial,
                                "--json"}, kill);
    ASSERT_TRUE(killed) << "the stream never got far enough";
    EXPECT_EQ(run.exitStatus, kExitUpdateFailed);
    const std::vector<nlohmann::json> events = Events(run.out);
    const nlohmann::json* lost = ResultOf(events, kKvd01a.serial);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->value("result", ""), "killed");
    EXPECT_EQ(lost->value("recover", ""), "kvd03-cli recover 00004712");
    const std::string backup = lost->value("backup", "");
    EXPECT_TRUE(std::filesystem::exists(backup)) << backup;
    for (size_t i = 1; i < devs.size(); ++i) {
        ExpectUpdated(*devs[i], units[i]);
        const nlohmann::json* result = ResultOf(events, units[i].serial);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->value("result", ""), "ok");
    }

    EXPECT_TRUE(Contains(Cli({"list"}).out, "update not finished - settings in a backup"));
    const ProgramRun recover = Cli({"recover", kKvd01a.serial, "--json"});
    EXPECT_EQ(recover.exitStatus, kExitOk);
    const std::vector<nlohmann::json> recovered = Events(recover.out);
    const nlohmann::json* done = ResultOf(recovered, kKvd01a.serial);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->value("result", ""), "ok");
    EXPECT_EQ(done->value("backup", ""), backup);
    EXPECT_TRUE(done->at("recover").is_null()) << "nothing is left to finish";
    ExpectUpdated(*devs[0], units[0], false);
}

// The box parent killed (SIGKILL) in the middle of one unit's stream: that is
// no stop request to its workers. Each goes on to its normal end: every device
// ends updated (its stream whole) with every setting, nothing is left to
// recover, and no worker is left running once they are done.
TEST_F(CliBoxTest, KilledParentLeavesEveryWorkerToItsEnd) {
    // The orphaned workers come to this process, which waits for them.
    struct Subreaper {
        Subreaper() { taken = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }
        ~Subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
        bool taken = false;
    } subreaper;
    ASSERT_TRUE(subreaper.taken);
    const Unit units[] = {kKvd01a, kKvd04, kKvd03};
    std::vector<DevSim*> devs;
    for (const Unit& u : units) devs.push_back(&Plug(u));

    SignalWhen kill;
    kill.number = SIGKILL;
    kill.when = [](const std::string& out) {
        for (const nlohmann::json& e : Events(out, false))
            if (e.value("device", "") == kKvd01a.serial && e.value("event", "") == "progress" &&
                e.value("stage", "") == "burn" && e.value("percent", 0) >= 30)
                return true;
        return false;
    };
    const ProgramRun run = Cli({"update", kKvd01a.serial, kKvd04.serial, kKvd03.serial,
                                "--json"}, kill);
    ASSERT_TRUE(run.signalled) << "the stream never got far enough";
    std::vector<pid_t> workers;
    for (const nlohmann::json& e : Events(run.out, false))
        if (e.value("event", "") == "device" && e.value("pid", 0L) > 0)
            workers.push_back(static_cast<pid_t>(e.value("pid", 0L)));
    EXPECT_EQ(workers.size(), 3u) << "a worker never said it started";

    // Each worker ends on its own, having updated its device.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunTimeoutMs);
    for (const pid_t worker : workers) {
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(worker, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            usleep(20000);
        if (done == 0) {
            ADD_FAILURE() << "worker " << worker << " still runs";
            ::kill(worker, SIGKILL);
            waitpid(worker, &status, 0);
            continue;
        }
        ASSERT_EQ(done, worker);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kExitOk)
            << "worker " << worker << " ended with " << status;
    }
    for (size_t i = 0; i < devs.size(); ++i) ExpectUpdated(*devs[i], units[i]);
    const ProgramRun list = Cli({"list"});
    EXPECT_FALSE(Contains(list.out, "update not finished")) << list.out;
}

// One after another (--jobs 1), in a log: one plain line per device and stage,
// a summary table at the end; the updates do not overlap.
TEST_F(CliBoxTest, OneJobAtATimeInALog) {
    DevSim& first = Plug(kKvd01a);
    DevSim& second = Plug(kKvd04);
    const ProgramRun run = Cli({"update", "--all", "--jobs", "1"});
    EXPECT_EQ(run.exitStatus, kExitOk);
    ExpectUpdated(first, kKvd01a);
    ExpectUpdated(second, kKvd04);
    for (const char* line :
         {"kvd01 00004712: Burning flash", "kvd01 00004712: Verify settings",
          "kvd04 00008801: Read settings", "kvd04 00008801: Update Ok!"})
        EXPECT_TRUE(Contains(run.out, line)) << line;
    // The second starts only once the first has ended.
    EXPECT_LT(run.out.find("kvd01 00004712: Update Ok!"),
              run.out.find("kvd04 00008801: Read settings"));
    EXPECT_TRUE(Contains(run.out, "settings"));
    EXPECT_TRUE(Contains(run.out, "kvd04 00008801"));
    EXPECT_EQ(run.out.find("\r"), std::string::npos) << "no redrawn lines in a log";
}

// Units with a password and a password file: each worker reads it once and its
// engine sends it to the session after the reboot again, without asking.
TEST_F(CliBoxTest, WorkersSendThePasswordFileToBothSessions) {
    DevSim& first = Plug(kKvd01a, {"--password", "Box-Pw-7"});
    DevSim& second = Plug(kKvd04, {"--password", "Box-Pw-7"});
    const std::filesystem::path file = dataFolder / "password";
    std::ofstream(file) << "Box-Pw-7\n";
    // A password file is private to its owner, or refused.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
    const ProgramRun run = Cli({"update", "--all", "--password-file", file.string()});
    EXPECT_EQ(run.exitStatus, kExitOk);
    ExpectUpdated(first, kKvd01a);
    ExpectUpdated(second, kKvd04);
    EXPECT_FALSE(Contains(run.out + run.err, "Box-Pw")) << "the password is never printed";
}

}  // namespace

namespace {

// Ctrl-C in the middle of one unit's stream: passed on to every worker, each
// stops at its safe point (none is killed); the one past its burn names the
// recover command, which finishes it.
TEST_F(CliBoxTest, StopRequestReachesEveryWorker) {
    DevSim& streaming = Plug(kKvd01a);
    Plug(kKvd04);
    SignalWhen stop;
    stop.number = SIGINT;
    stop.when = [](const std::string& out) {
        for (const nlohmann::json& e : Events(out, false))
            if (e.value("device", "") == kKvd01a.serial && e.value("event", "") == "progress" &&
                e.value("stage", "") == "burn" && e.value("percent", 0) >= 30)
                return true;
        return false;
    };
    const ProgramRun run = Cli({"update", "--all", "--json"}, stop);
    ASSERT_TRUE(run.signalled) << "the stream never got far enough";
    EXPECT_EQ(run.exitStatus, kExitUpdateFailed);
    const std::vector<nlohmann::json> events = Events(run.out);
    for (const char* serial : {kKvd01a.serial, kKvd04.serial}) {
        const nlohmann::json* result = ResultOf(events, serial);
        ASSERT_NE(result, nullptr) << serial;
        EXPECT_NE(result->value("result", ""), "killed") << *result;
        EXPECT_NE(result->value("result", ""), "ok") << *result;
    }
    const nlohmann::json* stopped = ResultOf(events, kKvd01a.serial);
    EXPECT_EQ(stopped->value("code", 0), 90) << *stopped;
    EXPECT_EQ(stopped->value("recover", ""), "kvd03-cli recover 00004712");
    EXPECT_EQ(Cli({"recover", kKvd01a.serial}).exitStatus, kExitOk);
    ExpectUpdated(streaming, kKvd01a);
}

// A second Ctrl-C ends every worker still running at once, mid-stream; the box
// still says how each device was left and prints the summary, with what
// finishes each.
TEST_F(CliBoxTest, SecondStopRequestEndsTheWorkersAndStillReports) {
    DevSim& streaming = Plug(kKvd01a);
    Plug(kKvd04);
    SignalWhen stop;
    stop.number = SIGINT;
    stop.when = [&streaming](const std::string& out) {
        for (const nlohmann::json& e : Events(out, false))
            if (e.value("device", "") == kKvd01a.serial && e.value("event", "") == "progress" &&
                e.value("stage", "") == "burn" && e.value("percent", 0) >= 30)
                // Slow answers from here: the stream is still under way at
                // the second request.
                return streaming.Control("delay 10") == "ok";
        return false;
    };
    // Not at once: two signals pending together would count as one.
    std::chrono::steady_clock::time_point firstAt{};
    stop.again = [&firstAt](const std::string&) {
        const auto now = std::chrono::steady_clock::now();
        if (firstAt == std::chrono::steady_clock::time_point{}) firstAt = now;
        return now - firstAt > std::chrono::milliseconds(200);
    };
    const ProgramRun run = Cli({"update", kKvd01a.serial, kKvd04.serial, "--json"}, stop);
    ASSERT_TRUE(run.signalled) << "the stream never got far enough";
    EXPECT_EQ(run.exitStatus, kExitUpdateFailed);
    EXPECT_TRUE(Contains(run.err, "a second Ctrl-C ends them at once")) << run.err;
    const std::vector<nlohmann::json> events = Events(run.out);
    // The other unit, with its fast answers, may have ended before: it has its result too.
    ASSERT_NE(ResultOf(events, kKvd04.serial), nullptr);
    const nlohmann::json* cut = ResultOf(events, kKvd01a.serial);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->value("result", ""), "killed") << *cut;
    EXPECT_TRUE(Contains(cut->value("advice", ""), "stopped at once")) << *cut;
    EXPECT_EQ(cut->value("recover", ""), "kvd03-cli recover 00004712") << *cut;
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const nlohmann::json& e) {
        return e.value("event", "") == "summary";
    }));
    ASSERT_EQ(streaming.Control("delay 0"), "ok");
    EXPECT_EQ(Cli({"recover", kKvd01a.serial}).exitStatus, kExitOk);
    ExpectUpdated(streaming, kKvd01a, false);
}

// A worker still running past its bound is asked to stop, then ended; the box
// says so in its line and in the summary (here at once: the bound is tiny, the
// worker had not yet sent anything).
TEST_F(CliBoxTest, WorkerPastItsBoundIsEndedAndReported) {
    DevSim& first = Plug(kKvd01a);
    DevSim& second = Plug(kKvd04);
    const ProgramRun run =
        Cli({"update", kKvd01a.serial, kKvd04.serial, "--worker-bound", "1"});
    EXPECT_EQ(run.exitStatus, kExitUpdateFailed);
    for (const Unit& u : {kKvd01a, kKvd04}) {
        const std::string line =
            std::string(u.serial) + ": its worker ran longer than 0 seconds and did not stop";
        EXPECT_TRUE(Contains(run.out, line)) << line;
    }
    EXPECT_TRUE(Contains(run.out, "device ")) << "no summary";
    EXPECT_EQ(Answer(first, "status").value("firmware", ""), kKvd01a.oldFirmware);
    EXPECT_EQ(Answer(second, "status").value("firmware", ""), kKvd04.oldFirmware);
}

}  // namespace
