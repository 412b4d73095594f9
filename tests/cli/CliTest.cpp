// kvd03-cli without a display: the simulated build runs as a child process
// against emulated devices on a private bus, with the short waits. Each whole
// update takes a few seconds; the quick endings share one table.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/CliExit.h"
#include "devices/DeviceLocks.h"
#include "platform/ProcessLock.h"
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

const ::testing::Environment* const kPrivateHome =
    ::testing::AddGlobalTestEnvironment(new cli_test::PrivateHome("kvd-cli-home"));

// A kvd01 that runs an older firmware than the package's, so that it is offered
// an update; its boot loader's serial number.
const char* const kOldFirmware = "QF1A.01.040.0000";
const char* const kNewImage = "QF1A.01.047.0000";
const char* const kBootSerial = "1.0.0.0.0.0.A";
// Not written back: the device name 3, and 127, which kvd01 cannot write.
const char* const kNotCarried[] = {"3", "127"};

// Long enough for a whole update on a loaded machine; a hang still ends.
constexpr int kRunTimeoutMs = 240000;

const FirmwareImage* Image(const char* name) {
    for (const FirmwareImage& image : kFirmwarePackage)
        if (std::strcmp(image.name, name) == 0) return &image;
    return nullptr;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        dataFolder = std::filesystem::temp_directory_path() /
                     ("kvd-cli-test-" + std::to_string(std::random_device()()) +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dataFolder);
    }
    std::filesystem::path dataFolder;

    // The command line with the short waits; what it printed goes into the
    // test's log when the test fails.
    // signal: sent to it when its output says so.
    ProgramRun Cli(std::vector<std::string> args, const SignalWhen& signal = SignalWhen()) {
        // Right after the command, so that it is never taken as an option's value.
        const bool command = !args.empty() &&
                             (args[0] == "list" || args[0] == "update" || args[0] == "restore" ||
                              args[0] == "recover" || args[0] == "backups");
        // Backups, history and the log into the test's own folder, never the user's.
        if (command) args.insert(args.begin() + 1, {"--data-dir", dataFolder.string()});
        if (!args.empty() && (args[0] == "update" || args[0] == "recover" || args[0] == "restore"))
            args.insert(args.begin() + 1, "--short-waits");
        args.insert(args.begin(), KVD_CLI_PATH);
        ProgramRun run = RunProgram(args, runTimeoutMs, signal);
        std::string line;
        for (const std::string& a : args) line += a + " ";
        EXPECT_FALSE(run.timedOut) << line << "did not end";
        last = line + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
        return run;
    }

    DevSim& PlugOldKvd01(const char* serial, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--firmware-version", kOldFirmware, "--seed", "4"};
        args.insert(args.end(), extra.begin(), extra.end());
        DevSim& dev = bus.Plug({.pid = 4, .serial = serial, .extraArgs = args});
        EXPECT_TRUE(dev.Running());
        return dev;
    }

    // Private to the user, as a password file must be.
    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = bus.Dir() + "/" + name;
        std::ofstream(path) << text;
        std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
        return path;
    }

    // After an update: the device runs the image and its boot loader accepted
    // exactly the image's text.
    void ExpectRunsImage(DevSim& dev, const char* imageName) {
        const nlohmann::json status = Answer(dev, "status");
        EXPECT_EQ(status.value("mode", ""), "app");
        EXPECT_EQ(status.value("firmware", ""), imageName);
        const FirmwareImage* image = Image(imageName);
        ASSERT_NE(image, nullptr) << imageName << " is not in the package";
        const std::string dump = bus.Dir() + "/received.srec";
        ASSERT_EQ(dev.Control("srec-dump " + dump), "ok");
        std::ifstream in(dump, std::ios::binary);
        const std::string received((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        EXPECT_TRUE(received == image->text)
            << "the lines the boot loader accepted differ from the image text (" << received.size()
            << " of " << image->size << " bytes)";
    }

    void TearDown() override {
        if (HasFailure()) std::printf("%s\n", last.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(dataFolder, ignored);
    }

    SimBus bus;
    std::string last;  // the last command and its output
    int runTimeoutMs = kRunTimeoutMs;
};

// ---- Command line -----------------------------------------------------------

TEST_F(CliTest, BadCommandLinesExitWithUsage) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"update"},
        {"update", "00004712", "--all"},
        {"update", "00004712", "--image"},
        {"update", "00004712", "--password-file"},
        {"update", "--all", "--jobs"},
        {"update", "--all", "--jobs", "0"},
        {"update", "--all", "--jobs", "two"},
        {"update", "00004712", "00004713", "--worker", "1"},
        {"restore", "00004712", "--backup", "f", "--json"},
        {"list", "--all"},
        {"list", "--jobs", "2"},
        {"list", "00004712"},
        {"save", "00004712"},
        {"history", "--all"},
        {"backups", "00004712", "00004713"},
        {"backups", "--image", "x"},
        {"list", "--dry-run"},
        {"update", "00004712", "--dry-run", "--worker", "1"},
        {"list", "--worker", "00004712"},
        {"list", "--product", "4"},
        {"list", "--worker", "00004712", "--product", "70000"},
    };
    for (const auto& args : bad) {
        const ProgramRun run = Cli(args);
        EXPECT_EQ(run.exitStatus, kExitUsage) << last;
        EXPECT_TRUE(Contains(run.err, "Usage: kvd03-cli")) << last;
    }
    const ProgramRun help = Cli({"--help"});
    EXPECT_EQ(help.exitStatus, kExitOk);
    EXPECT_TRUE(Contains(help.out, "Exit status"));
}

// ---- list -------------------------------------------------------------------

TEST_F(CliTest, ListShowsDevicesInTheirFirmwareAndInTheirBootLoader) {
    PlugOldKvd01("00004712");
    PlugOldKvd01("00004714", {"--firmware-version", kNewImage});
    ASSERT_TRUE(
        bus.Plug({.pid = 8, .serial = "12345678", .extraArgs = {"--mode", "boot"}}).Running());

    const ProgramRun json = Cli({"list", "--json"});
    ASSERT_EQ(json.exitStatus, kExitOk);
    const nlohmann::json parsed = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(parsed.contains("devices")) << json.out;
    EXPECT_EQ(parsed.value("format", 0), 1);
    const nlohmann::json& devices = parsed["devices"];
    ASSERT_EQ(devices.size(), 3u);
    const nlohmann::json* app = nullptr;
    const nlohmann::json* current = nullptr;
    const nlohmann::json* boot = nullptr;
    for (const nlohmann::json& d : devices)
        (d.value("mode", "") == "boot"         ? boot
         : d.value("serial", "") == "00004714" ? current
                                               : app) = &d;
    ASSERT_TRUE(app != nullptr && current != nullptr && boot != nullptr) << json.out;

    EXPECT_EQ(app->value("model", ""), "kvd01");
    EXPECT_EQ(app->value("productId", 0), 4);
    EXPECT_EQ(app->value("serial", ""), "00004712");
    EXPECT_EQ(app->value("firmware", ""), "01.040");
    EXPECT_EQ(app->value("packageVersion", ""), "01.047");
    EXPECT_EQ(app->value("image", ""), kNewImage);
    // The firmware text compares with an image name; the device's own text is kept.
    EXPECT_EQ(app->value("versionText", ""), kOldFirmware);
    EXPECT_EQ(app->value("versionTextRaw", ""), std::string(kOldFirmware) + "-");
    EXPECT_EQ(app->at("needsUpdate"), true);
    EXPECT_EQ(app->at("updatable"), true);
    // Up to date: offered the same image, which it needs not.
    EXPECT_EQ(current->value("image", ""), kNewImage);
    EXPECT_EQ(current->at("needsUpdate"), false);
    EXPECT_EQ(current->at("updatable"), false);

    // A boot loader cannot tell what it needs: no version (null, not the
    // list's placeholders), the image to be chosen from those that fit.
    EXPECT_EQ(boot->value("model", ""), "kvd04");
    EXPECT_EQ(boot->value("serial", ""), "12345678");
    for (const char* unknown : {"firmware", "packageVersion", "image", "versionText",
                                "needsUpdate", "belongsTo"})
        EXPECT_TRUE(boot->contains(unknown) && boot->at(unknown).is_null()) << unknown;
    ASSERT_TRUE(boot->contains("images") && boot->at("images").is_array());
    EXPECT_FALSE(boot->at("images").empty());
    for (const nlohmann::json& image : boot->at("images"))
        EXPECT_EQ(image.get<std::string>().rfind("QF4", 0), 0u) << image;
    EXPECT_EQ(boot->at("updatable"), true);

    const ProgramRun text = Cli({"list"});
    ASSERT_EQ(text.exitStatus, kExitOk);
    EXPECT_TRUE(Contains(text.out, "MODEL")) << text.out;
    bool appRow = false, bootRow = false;
    std::size_t start = 0;
    for (std::size_t end; (end = text.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string row = text.out.substr(start, end - start);
        appRow = appRow || (Contains(row, "kvd01") && Contains(row, "00004712") &&
                            Contains(row, " app ") && Contains(row, kNewImage));
        bootRow = bootRow ||
                  (Contains(row, "kvd04") && Contains(row, "12345678") && Contains(row, " boot "));
    }
    EXPECT_TRUE(appRow && bootRow) << text.out;
}

TEST_F(CliTest, ListWithoutDevicesSaysSo) {
    const ProgramRun text = Cli({"list"});
    EXPECT_EQ(text.exitStatus, kExitOk);
    EXPECT_TRUE(Contains(text.out, "No device found"));
    const ProgramRun json = Cli({"list", "--json"});
    EXPECT_EQ(json.exitStatus, kExitOk);
    EXPECT_EQ(nlohmann::json::parse(json.out, nullptr, false),
              nlohmann::json({{"format", 1}, {"devices", nlohmann::json::array()}}));
}

// A serial number that is not on the bus is said before any device is
// opened: the update looks only for the devices it was given.
TEST_F(CliTest, UpdateOfSerialsNotOnTheBusOpensNoDevice) {
    DevSim& first = PlugOldKvd01("00004712");
    DevSim& second = PlugOldKvd01("00004713");
    const std::vector<std::vector<std::string>> cases = {
        {"update", "99999999"},
        {"update", "99999998", "99999999"},
    };
    for (const auto& args : cases) {
        const ProgramRun run = Cli(args);
        EXPECT_EQ(run.exitStatus, kExitNoDevice) << last;
        EXPECT_TRUE(Contains(run.err, "no device with the serial number 99999999")) << last;
    }
    EXPECT_EQ(first.Control("received"), "ok []");
    EXPECT_EQ(second.Control("received"), "ok []");
}

// ---- Whole updates ----------------------------------------------------------

TEST_F(CliTest, UpdateKeepsTheSettingsAndRunsThePackageImage) {
    DevSim& dev = PlugOldKvd01("00004712");
    const nlohmann::json before = Answer(dev, "settings");
    ASSERT_TRUE(before.is_object());
    ASSERT_FALSE(before.empty());

    const ProgramRun run = Cli({"update", "00004712"});
    EXPECT_EQ(run.exitStatus, kExitOk);
    EXPECT_TRUE(Contains(run.out, "00004712: Update Ok!"));
    // Not a terminal: plain lines, one per stage and tenth, no redrawn bar.
    EXPECT_TRUE(Contains(run.out, "Burning flash 50%"));
    EXPECT_FALSE(Contains(run.out, "\r"));
    ExpectRunsImage(dev, kNewImage);
    // The diagnostic log went to the data folder it was given.
    std::ifstream log(dataFolder / "kvd03-configure.log");
    const std::string logText((std::istreambuf_iterator<char>(log)),
                              std::istreambuf_iterator<char>());
    EXPECT_TRUE(Contains(logText, "Update: done")) << logText;

    const nlohmann::json after = Answer(dev, "settings");
    ASSERT_TRUE(after.is_object());
    for (auto it = before.begin(); it != before.end(); ++it) {
        bool carried = true;
        for (const char* id : kNotCarried) carried = carried && it.key() != id;
        if (!carried) continue;
        ASSERT_TRUE(after.contains(it.key())) << "setting " << it.key() << " missing";
        EXPECT_EQ(after[it.key()], it.value()) << "setting " << it.key() << " changed";
    }
}

// A value the model's new firmware cannot hold: the update is no success,
// the output lists it, and the exit status is its own.
TEST_F(CliTest, SettingNotCarriedOverHasItsOwnExitStatus) {
    DevSim& dev = bus.Plug({.pid = 11, .serial = "00004714",
                            .extraArgs = {"--firmware-version", "QF5P.01.060.0000"}});
    ASSERT_TRUE(dev.Running());
    ASSERT_EQ(dev.Control("answer-fault replace 159 9f0102030c"), "ok");
    const ProgramRun run = Cli({"update", "00004714"});
    EXPECT_EQ(run.exitStatus, kExitNotCarried);
    EXPECT_TRUE(Contains(run.out, "00004714: Code (76) Updated; 1 settings could not be carried "
                                  "over: 159."))
        << run.out;
    EXPECT_FALSE(Contains(run.out, "Update Ok!"));
    // A result to accept: the record closes (the backup keeps the value), so
    // the device is not unfinished for good.
    const ProgramRun recover = Cli({"recover", "00004714"});
    EXPECT_EQ(recover.exitStatus, kExitOk);
    EXPECT_TRUE(Contains(recover.out, "nothing to finish")) << recover.out;
    EXPECT_FALSE(Contains(Cli({"list"}).out, "update not finished"));
}

// The password is read once and sent to both sessions (before the read and
// after the reboot); it never shows in the output.
TEST_F(CliTest, UpdateTakesThePasswordFromAFile) {
    DevSim& dev = PlugOldKvd01("00004712", {"--password", "Pw-4712-x"});
    const std::string file = WriteFile("password", "Pw-4712-x\n");

    const ProgramRun run = Cli({"update", "00004712", "--password-file", file});
    EXPECT_EQ(run.exitStatus, kExitOk);
    EXPECT_TRUE(Contains(run.out, "Update Ok!"));
    EXPECT_FALSE(Contains(run.out + run.err, "Pw-4712"));
    ExpectRunsImage(dev, kNewImage);
}

// A password file that could block (a FIFO without a writer, a device), one
// too big to be a password, one others may read, or none at all: refused at
// once, before the bus is looked at, whatever the device.
TEST_F(CliTest, PasswordFileThatCannotBeUsedIsRefusedAtOnce) {
    DevSim& dev = PlugOldKvd01("00004712", {"--password", "Pw-4712-x"});
    ASSERT_EQ(dev.Control("clear-received"), "ok");
    namespace fs = std::filesystem;
    struct FileCase {
        const char* name;
        std::function<std::string()> make;  // the file's path
        const char* why;
    };
    const auto withMode = [this](const char* name, fs::perms mode) {
        const std::string path = WriteFile(name, "Pw-4712-x\n");
        fs::permissions(path, mode);
        return path;
    };
    const FileCase cases[] = {
        {"FIFO",
         [this] {
             const std::string path = bus.Dir() + "/fifo";
             return mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
         },
         "is a FIFO, not a regular file"},
        {"device", [] { return std::string("/dev/zero"); }, "is a device, not a regular file"},
        {"folder", [this] { return bus.Dir(); }, "is a folder, not a regular file"},
        {"too large", [this] { return WriteFile("big", std::string(5000, 'x')); },
         "is larger than 4096 bytes"},
        {"readable by the group",
         [&] { return withMode("group", fs::perms::owner_read | fs::perms::group_read); },
         "is open to other users (mode 0440)"},
        {"readable by others",
         [&] { return withMode("others", fs::perms::owner_read | fs::perms::others_read); },
         "is open to other users (mode 0404)"},
        {"missing", [this] { return bus.Dir() + "/none"; }, "cannot be opened"},
    };
    // Without the checks a FIFO waits for a writer for ever.
    runTimeoutMs = 30000;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        ASSERT_FALSE(path.empty());
        for (const char* command : {"update", "restore"}) {
            std::vector<std::string> args = {command, "00004712", "--password-file", path};
            if (std::string(command) == "restore") args.insert(args.end(), {"--backup", path});
            const ProgramRun run = Cli(args);
            EXPECT_EQ(run.exitStatus, kExitUsage) << last;
            EXPECT_TRUE(Contains(run.err, "the password file " + path + " " + c.why)) << last;
        }
    }
    EXPECT_EQ(Answer(dev, "received"), nlohmann::json::array());
}

// Two older devices of one model, taking turns in the boot loader (their boot
// loaders share one serial number); one already at the package's version and one in its
// boot loader are skipped, each with its reason.
TEST_F(CliTest, UpdateAllUpdatesWhatIsOlderAndSaysWhatItSkips) {
    DevSim& first = PlugOldKvd01("00004712");
    DevSim& second = PlugOldKvd01("00004713");
    DevSim& current = PlugOldKvd01("00004714", {"--firmware-version", kNewImage});
    DevSim& boot = bus.Plug({.pid = 8, .serial = "12345678", .extraArgs = {"--mode", "boot"}});
    ASSERT_TRUE(boot.Running());

    const ProgramRun run = Cli({"update", "--all"});
    EXPECT_EQ(run.exitStatus, kExitOk);
    EXPECT_TRUE(Contains(run.out, "00004712: Update Ok!"));
    EXPECT_TRUE(Contains(run.out, "00004713: Update Ok!"));
    EXPECT_TRUE(Contains(run.out, "00004714: skipped: it is up to date (01.047)"));
    EXPECT_TRUE(Contains(run.out, "12345678: skipped: it waits in its boot loader"));
    EXPECT_FALSE(Contains(run.out, "00004714: Update Ok!"));
    ExpectRunsImage(first, kNewImage);
    ExpectRunsImage(second, kNewImage);
    EXPECT_EQ(Answer(current, "status").value("linesReceived", -1), 0);
    EXPECT_EQ(Answer(boot, "status").value("mode", ""), "boot");
}

// A device at the package's version is flashed again only on purpose.
TEST_F(CliTest, UpToDateDeviceIsReinstalledOnlyWhenAsked) {
    DevSim& dev = PlugOldKvd01("00004712", {"--firmware-version", kNewImage});

    const ProgramRun refused = Cli({"update", "00004712"});
    EXPECT_EQ(refused.exitStatus, kExitNoDevice);
    EXPECT_TRUE(Contains(refused.err, "is up to date (01.047)"));
    EXPECT_TRUE(Contains(refused.err, "--reinstall"));
    EXPECT_EQ(Answer(dev, "status").value("linesReceived", -1), 0);
    const ProgramRun all = Cli({"update", "--all"});
    EXPECT_EQ(all.exitStatus, kExitNoDevice);
    EXPECT_TRUE(Contains(all.out, "No device to update."));

    const ProgramRun run = Cli({"update", "00004712", "--reinstall"});
    EXPECT_EQ(run.exitStatus, kExitOk);
    EXPECT_TRUE(Contains(run.out, "00004712: Update Ok!"));
    ExpectRunsImage(dev, kNewImage);
}

TEST_F(CliTest, BootLoaderIsUpdatedWithTheNamedImage) {
    DevSim& dev = bus.Plug({.pid = 4,
                            .serial = kBootSerial,
                            .extraArgs = {"--mode", "boot", "--app-serial", "00004712"}});
    ASSERT_TRUE(dev.Running());

    const ProgramRun without = Cli({"update", kBootSerial});
    EXPECT_EQ(without.exitStatus, kExitNoDevice);
    EXPECT_TRUE(Contains(without.err, "--image"));

    const ProgramRun run = Cli({"update", kBootSerial, "--image", kNewImage});
    EXPECT_EQ(run.exitStatus, kExitOk);
    EXPECT_TRUE(Contains(run.out, "Update Ok!"));
    EXPECT_TRUE(Contains(run.out, "the device is back as 00004712"));
    ExpectRunsImage(dev, kNewImage);
}

// The boot loaders of one model share their serial number: with one of them
// on the bus, the image meant for a running device would go to it. The update
// stops before the burn and both devices stay as they were.
TEST_F(CliTest, NoBurnWhileAnotherOfTheModelWaitsInItsBootLoader) {
    DevSim& running = PlugOldKvd01("00004712");
    DevSim& boot = bus.Plug({.pid = 4,
                             .serial = kBootSerial,
                             .extraArgs = {"--mode", "boot", "--app-serial", "00004799"}});
    ASSERT_TRUE(boot.Running());

    const ProgramRun run = Cli({"update", "00004712"});
    EXPECT_EQ(run.exitStatus, kExitUpdateFailed);
    EXPECT_TRUE(Contains(run.out, "00004712: Code (80)"));

    const nlohmann::json status = Answer(running, "status");
    EXPECT_EQ(status.value("mode", ""), "app");
    EXPECT_EQ(status.value("firmware", ""), kOldFirmware);
    EXPECT_EQ(Answer(boot, "status").value("linesReceived", -1), 0);
}

// Two instances on one bus, each updating one unit of a model: the boot
// loaders of the model cannot be told apart, so the second waits before 0xFC
// until the first device runs its new firmware again. Each boot loader gets
// exactly one image's lines, none of the other stream's.
TEST_F(CliTest, TwoInstancesUpdateTwoUnitsOfAModelOneAfterTheOther) {
    DevSim& first = PlugOldKvd01("00004712");
    DevSim& second = PlugOldKvd01("00004713");
    const auto update = [this](const char* serial) {
        return RunProgram({KVD_CLI_PATH, "update", "--short-waits", "--data-dir",
                           dataFolder.string(), serial},
                          kRunTimeoutMs);
    };
    ProgramRun runs[2];
    std::thread other([&] { runs[1] = update("00004713"); });
    runs[0] = update("00004712");
    other.join();
    last = "--- first\n" + runs[0].out + runs[0].err + "--- second\n" + runs[1].out + runs[1].err;

    int waited = 0;
    for (const ProgramRun& run : runs) {
        EXPECT_EQ(run.exitStatus, kExitOk);
        EXPECT_TRUE(Contains(run.out, "Update Ok!"));
        if (Contains(run.out, "is updating another device of this model")) ++waited;
    }
    EXPECT_EQ(waited, 1) << "one instance waits for the other";
    const FirmwareImage* image = Image(kNewImage);
    ASSERT_NE(image, nullptr);
    const int lines = static_cast<int>(std::count(image->text, image->text + image->size, '\n'));
    for (DevSim* dev : {&first, &second}) {
        ExpectRunsImage(*dev, kNewImage);
        EXPECT_EQ(Answer(*dev, "status").value("linesReceived", -1), lines);
    }
}

// A device another instance talks to is listed as in use, and not opened;
// an update of it waits for it (bounded) and then refuses.
TEST_F(CliTest, DeviceInUseByAnotherInstanceIsListedAndWaitedFor) {
    DevSim& dev = PlugOldKvd01("00004712");
    // Another instance: a process that holds the device's serial lock in the
    // bus's folder, as the program on this bus does.
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        platform::ProcessLock lock;
        const char took = lock.TryTake(bus.Dir(), SerialLockName(L"00004712")) ==
                                  platform::ProcessLock::Outcome::Taken
                              ? 'y'
                              : 'n';
        if (write(said[1], &took, 1) != 1) _exit(1);
        for (;;) pause();
    }
    ASSERT_GT(holder, 0);
    char took = 0;
    ASSERT_EQ(read(said[0], &took, 1), 1);
    close(said[0]);
    close(said[1]);
    ASSERT_EQ(took, 'y');
    const std::string pid = "(pid " + std::to_string(holder) + ")";
    ASSERT_EQ(dev.Control("clear-received"), "ok");

    const ProgramRun list = Cli({"list", "--json"});
    EXPECT_EQ(list.exitStatus, kExitOk);
    const nlohmann::json devices = nlohmann::json::parse(list.out, nullptr, false)["devices"];
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(Contains(devices[0].value("busy", ""), pid)) << devices[0].dump();
    EXPECT_FALSE(devices[0].value("updatable", true));
    EXPECT_EQ(Answer(dev, "received"), nlohmann::json::array());

    // --short-waits bounds the wait for the device.
    const ProgramRun run = Cli({"update", "00004712"});
    EXPECT_EQ(run.exitStatus, kExitNotDone);
    EXPECT_TRUE(Contains(run.out, "in use by")) << run.out;
    EXPECT_TRUE(Contains(run.err, "still in use") && Contains(run.err, pid)) << run.err;
    EXPECT_EQ(Answer(dev, "received"), nlohmann::json::array());

    // Its end (killed: no chance to clean up) releases the lock.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    const ProgramRun after = Cli({"list", "--json"});
    const nlohmann::json again = nlohmann::json::parse(after.out, nullptr, false)["devices"];
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].value("busy", "?"), "");
    EXPECT_EQ(again[0].value("firmware", ""), "01.040");
}

// A lock folder that cannot be used (a link here) keeps every update off the
// device, its own or a box's worker's, and a save, with the sentence naming
// the folder.
TEST_F(CliTest, LockFolderThatCannotBeUsedStopsTheUpdate) {
    DevSim& dev = PlugOldKvd01("00004712");
    ASSERT_EQ(dev.Control("clear-received"), "ok");
    const std::filesystem::path link = dataFolder / "locks";
    std::filesystem::create_directory(dataFolder / "real");
    std::filesystem::create_directory_symlink(dataFolder / "real", link);
    for (const char* what : {"00004712", "--all"}) {
        SCOPED_TRACE(what);
        const ProgramRun run = Cli({"update", what, "--lock-dir", link.string()});
        EXPECT_EQ(run.exitStatus, kExitUpdateFailed);
        // A box names its devices' ends without their codes.
        if (*what != '-') {
            EXPECT_TRUE(Contains(run.out, "Code (83)")) << run.out;
        }
        EXPECT_TRUE(Contains(run.out, "The lock folder " + link.string() +
                                          " cannot be used: it is a link"))
            << run.out;
        EXPECT_FALSE(Contains(run.out, "Update Ok!"));
    }
    const std::string saved = (dataFolder / "saved.json").string();
    const ProgramRun save = Cli({"save", "00004712", saved, "--lock-dir", link.string()});
    EXPECT_EQ(save.exitStatus, kExitUpdateFailed);
    EXPECT_TRUE(Contains(save.out, "Code (83)")) << save.out;
    EXPECT_FALSE(std::filesystem::exists(saved));
    EXPECT_EQ(Answer(dev, "received"), nlohmann::json::array());
    EXPECT_TRUE(std::filesystem::is_empty(dataFolder / "real"));
}

// Two running units under one serial number cannot be told apart: update,
// restore and recover refuse before anything is sent, whichever unit the
// scan opened. Here the first one's update was killed in its write-back, so
// that recover has a record to finish and restore a backup to write.
TEST_F(CliTest, TwoDevicesWithOneSerialAreRefused) {
    DevSim& first = PlugOldKvd01("00004712");
    SignalWhen kill;
    kill.when = [](const std::string& out) { return Contains(out, "Writing settings 40%"); };
    ASSERT_TRUE(Cli({"update", "00004712"}, kill).signalled);
    const std::string backup =
        nlohmann::json::parse(Cli({"list", "--json"}).out, nullptr, false)["devices"][0]
                                                                          ["unfinished"]
            .value("backup", "");
    ASSERT_TRUE(std::filesystem::exists(backup)) << last;
    DevSim& second = PlugOldKvd01("00004712");
    const nlohmann::json firstHolds = Answer(first, "settings");
    const nlohmann::json secondHolds = Answer(second, "settings");

    const std::vector<std::vector<std::string>> commands = {
        {"recover", "00004712"},
        {"restore", "00004712", "--backup", backup, "--force"},
        {"update", "00004712", "--discard-unfinished"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        const ProgramRun run = Cli(command);
        EXPECT_EQ(run.exitStatus, kExitNotDone);
        EXPECT_TRUE(Contains(run.err, "two devices answer to serial 00004712; unplug one"))
            << last;
        EXPECT_FALSE(Contains(run.out, "Update Ok!") || Contains(run.out, "verified"));
    }
    EXPECT_EQ(Answer(first, "status").value("firmware", ""), kNewImage);
    EXPECT_EQ(Answer(first, "settings"), firstHolds);
    EXPECT_EQ(Answer(second, "status").value("firmware", ""), kOldFirmware);
    EXPECT_EQ(Answer(second, "status").value("linesReceived", -1), 0);
    EXPECT_EQ(Answer(second, "settings"), secondHolds);
}

// ---- Updates that end early -------------------------------------------------

struct EndingCase {
    const char* name;
    std::vector<std::string> devsim;  // kvd01 "00004712", older firmware, and these options
    const char* control;              // emulator command before the update ("" none)
    std::vector<std::string> args;    // after "update"; "@pw" stands for the password file
    const char* passwordFile;         // its text
    int exit;
    const char* shown;                // in standard output or error
    std::vector<std::string> hidden;  // never in either
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const EndingCase kEndings[] = {
    {"UnknownSerial", {}, "", {"00009999"}, "", kExitNoDevice,
     "no device with the serial number 00009999", {}},
    {"ImageOfAnotherModel", {}, "", {"00004712", "--image", "QF4W.01.075.0000"}, "",
     kExitNoDevice, "does not fit", {}},
    {"WrongPassword", {"--password", "Right-Pw-1"}, "", {"00004712", "--password-file", "@pw"},
     "Wrong-Pw-2\n", kExitNotDone, "refused the password", {"Right-Pw", "Wrong-Pw"}},
    {"PasswordWithoutTerminal", {"--password", "Right-Pw-1"}, "", {"00004712"}, "",
     kExitNotDone, "--password-file", {"Right-Pw"}},
    // The version answer is lost twice while the bus is scanned: no image
    // can be told to fit (this P firmware must never get the package's first
    // image), so nothing is sent.
    {"FirmwareNotKnown", {"--firmware-version", "QF1P.01.040.0000"}, "lose-answers 2 13",
     {"00004712"}, "", kExitUnreachable, "did not tell its firmware version", {"Update Ok!"}},
    {"NewerThanThePackage", {"--firmware-version", "QF1A.01.050.0000"}, "", {"00004712"}, "",
     kExitNoDevice, "runs a newer firmware (01.050) than the package's (01.047)",
     {"Update Ok!"}},
    // The boot loader refuses the fifth line: the transfer's code 1.
    {"BootLoaderRejectsALine", {}, "fault reject-line 5", {"00004712"}, "", kExitUpdateFailed,
     "00004712: Code (1)", {"Update Ok!", "Burning flash: done"}},
};
// clang-format on

class CliEndingTest : public CliTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(CliEndingTest, ExitStatusAndMessage) {
    const EndingCase& c = GetParam();
    DevSim& dev = PlugOldKvd01("00004712", c.devsim);
    if (*c.control != '\0') {
        ASSERT_EQ(dev.Control(c.control), "ok");
    }
    std::vector<std::string> args = {"update"};
    for (const std::string& a : c.args)
        args.push_back(a == "@pw" ? WriteFile("password", c.passwordFile) : a);

    const ProgramRun run = Cli(args);
    EXPECT_EQ(run.exitStatus, c.exit);
    const std::string output = run.out + run.err;
    EXPECT_TRUE(Contains(output, c.shown)) << "expected: " << c.shown;
    if (c.exit != kExitUpdateFailed) {  // stopped before the burn
        EXPECT_EQ(Answer(dev, "status").value("linesReceived", -1), 0);
    }
    for (const std::string& hidden : c.hidden)
        EXPECT_FALSE(Contains(output, hidden)) << "shown: " << hidden;
}

INSTANTIATE_TEST_SUITE_P(Update, CliEndingTest, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Killed and stopped updates ---------------------------------------------

// Every setting of before, the name included; 127 is write-only (no answer
// fills it).
void ExpectSettingsBack(const nlohmann::json& before, const nlohmann::json& after) {
    ASSERT_TRUE(before.is_object() && after.is_object());
    const auto name = [](const nlohmann::json& hex) {
        const std::string text = hex.get<std::string>();
        for (size_t i = 0; i + 1 < text.size(); i += 2)
            if (text.compare(i, 2, "00") == 0) return text.substr(0, i);
        return text;
    };
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key() == "127") continue;
        ASSERT_TRUE(after.contains(it.key())) << "setting " << it.key() << " missing";
        if (it.key() == "3")
            EXPECT_EQ(name(after["3"]), name(it.value())) << "the device name changed";
        else
            EXPECT_EQ(after[it.key()], it.value()) << "setting " << it.key() << " changed";
    }
}

// The unfinished update of 00004712 as list --json shows it; null when none.
// Running, its row carries the record; in its boot loader, the record stands alone.
const nlohmann::json* UnfinishedIn(const nlohmann::json& listed) {
    const nlohmann::json* unfinished = nullptr;
    for (const nlohmann::json& d : listed["devices"])
        if (d.value("serial", "") == "00004712" && d.contains("unfinished"))
            unfinished = &d["unfinished"];
    if (listed.contains("unfinished"))
        for (const nlohmann::json& u : listed["unfinished"])
            if (u.value("serial", "") == "00004712") unfinished = &u;
    return unfinished;
}

struct KillCase {
    const char* name;
    const char* when;  // the output that triggers the signal ("": the journal file exists)
    int signal;
    bool unfinished;   // an open record is left: list shows it, update refuses it
    int exit;          // the update's exit status (-1: killed)
    bool twice = false;  // the signal again once the first is acknowledged
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const KillCase kKills[] = {
    {"KilledInTheRead", "Read settings 50%", SIGKILL, false, -1},
    {"KilledRightAfterTheBackup", "", SIGKILL, true, -1},
    {"KilledMidStream", "Burning flash 40%", SIGKILL, true, -1},
    {"KilledAfterTheStream", "Burning flash: done", SIGKILL, true, -1},
    {"KilledMidWriteBack", "Writing settings 40%", SIGKILL, true, -1},
    {"KilledMidVerify", "Verify settings 40%", SIGKILL, true, -1},
    {"InterruptedInTheRead", "Read settings 50%", SIGINT, false, kExitNotDone},
    {"InterruptedMidStream", "Burning flash 40%", SIGINT, true, kExitUpdateFailed},
    {"TerminatedMidWriteBack", "Writing settings 40%", SIGTERM, true, kExitUpdateFailed},
    // A closed terminal or a lost ssh session: a stop as for SIGTERM.
    {"HungUpMidStream", "Burning flash 40%", SIGHUP, true, kExitUpdateFailed},
    // The second Ctrl-C ends it at once, mid-stream, having said what finishes it.
    {"InterruptedTwiceMidStream", "Burning flash 40%", SIGINT, true, 128 + SIGINT, true},
};
// clang-format on

class CliKillTest : public CliTest, public ::testing::WithParamInterface<KillCase> {};

// Killed or stopped in any stage: the next list shows the unfinished update,
// update refuses it, and recover brings the firmware and every setting back.
TEST_P(CliKillTest, NextStartFinishesTheUpdate) {
    const KillCase& c = GetParam();
    DevSim& dev = PlugOldKvd01("00004712");
    nlohmann::json named = Answer(dev, "settings");
    named["3"] = "4b69746368656e000000000000000000";  // "Kitchen": the name must come back
    ASSERT_EQ(dev.Control("settings-load " + named.dump()), "ok");
    const nlohmann::json before = Answer(dev, "settings");
    const std::filesystem::path record = dataFolder / "journal" / "00004712.json";

    SignalWhen signal;
    signal.number = c.signal;
    signal.when = [&](const std::string& out) {
        return *c.when == '\0' ? std::filesystem::exists(record) : Contains(out, c.when);
    };
    if (c.twice)
        signal.again = [](const std::string& out) {
            return Contains(out, "a second Ctrl-C ends the program at once");
        };
    const ProgramRun run = Cli({"update", "00004712"}, signal);
    ASSERT_TRUE(run.signalled) << "never reached: " << c.when;
    EXPECT_EQ(run.exitStatus, c.exit);
    if (c.signal != SIGKILL && c.unfinished) {
        EXPECT_TRUE(Contains(run.out, c.twice ? "stopped at once" : "Code (90)")) << run.out;
        EXPECT_TRUE(Contains(run.out, "To finish it: kvd03-cli recover 00004712") ||
                    Contains(run.out, "run kvd03-cli recover 00004712"))
            << run.out;
    }
    if (c.twice) {
        EXPECT_FALSE(Contains(run.out, "Burning flash: done")) << "not cut mid-stream";
    }
    EXPECT_FALSE(Contains(run.out + run.err, "in the list"));

    const ProgramRun list = Cli({"list", "--json"});
    const nlohmann::json listed = nlohmann::json::parse(list.out, nullptr, false);
    ASSERT_TRUE(listed.is_object()) << list.out;
    const nlohmann::json* unfinished = UnfinishedIn(listed);
    if (!c.unfinished) {
        EXPECT_EQ(unfinished, nullptr) << list.out;
        EXPECT_EQ(Cli({"recover", "00004712"}).exitStatus, kExitNoDevice);
        EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kOldFirmware);
        EXPECT_EQ(Answer(dev, "settings"), before);
        return;
    }
    ASSERT_NE(unfinished, nullptr) << list.out;
    EXPECT_EQ(unfinished->value("command", ""), "kvd03-cli recover 00004712");
    const std::string backup = unfinished->value("backup", "");
    EXPECT_TRUE(std::filesystem::exists(backup)) << backup;
    EXPECT_TRUE(Contains(Cli({"list"}).out, "update not finished - settings in a backup"));

    // A new update would take the blank settings for a backup: refused.
    const ProgramRun again = Cli({"update", "00004712"});
    EXPECT_EQ(again.exitStatus, kExitNotDone);
    EXPECT_TRUE(Contains(again.out, "kvd03-cli recover 00004712"));
    EXPECT_TRUE(Contains(again.out, backup));
    // update --all finishes a running device's unfinished update (a boot
    // loader it names with the recover command); recover then finishes what is
    // left, or says nothing is. From anywhere it ends on the new firmware.
    // Killed right after the stream, it is still restarting: let it settle.
    for (int i = 0; i < 60 && !Answer(dev, "status").value("plugged", false); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool inBootLoader = Answer(dev, "status").value("mode", "") == "boot";
    const ProgramRun all = Cli({"update", "--all"});
    if (inBootLoader) {
        EXPECT_TRUE(Contains(all.out, "00004712: skipped")) << all.out;
        EXPECT_TRUE(Contains(all.out, "kvd03-cli recover 00004712")) << all.out;
    } else {
        EXPECT_EQ(all.exitStatus, kExitOk) << all.out;
        EXPECT_TRUE(Contains(all.out, "00004712: Update Ok!")) << all.out;
    }
    const ProgramRun recover = Cli({"recover", "00004712"});
    EXPECT_EQ(recover.exitStatus, kExitOk) << recover.out;
    EXPECT_TRUE(Contains(recover.out, inBootLoader ? "00004712: Update Ok!" : "nothing to finish"))
        << recover.out;
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kNewImage);
    ExpectSettingsBack(before, Answer(dev, "settings"));
    const nlohmann::json after = nlohmann::json::parse(Cli({"list", "--json"}).out, nullptr, false);
    EXPECT_FALSE(after.contains("unfinished"));
    for (const nlohmann::json& d : after["devices"]) EXPECT_FALSE(d.contains("unfinished"));
    EXPECT_TRUE(std::filesystem::exists(backup));
}

INSTANTIATE_TEST_SUITE_P(Update, CliKillTest, ::testing::ValuesIn(kKills),
                         [](const ::testing::TestParamInfo<KillCase>& info) {
                             return std::string(info.param.name);
                         });

// Ended (as by a kill) with the journal's new text on the disk but before its
// rename: the record of before is still there, whole. list shows it, recover
// finishes the update with every setting.
TEST_F(CliTest, KilledBetweenTheRecordsWriteAndItsRenameKeepsTheRecord) {
    struct Case {
        const char* stage;  // the record's new text that never got renamed in
        const char* kept;   // the stage the record still says
    };
    const Case cases[] = {{"\"stage\": \"reboot\"", "burn"}, {"\"open\": false", "verify"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        DevSim& dev = PlugOldKvd01("00004712");
        const nlohmann::json before = Answer(dev, "settings");
        const ProgramRun run =
            Cli({"update", "00004712", std::string("--end-before-rename=") + c.stage});
        EXPECT_EQ(run.exitStatus, 137) << last;
        const nlohmann::json listed =
            nlohmann::json::parse(Cli({"list", "--json"}).out, nullptr, false);
        ASSERT_TRUE(listed.is_object());
        const nlohmann::json* unfinished = UnfinishedIn(listed);
        ASSERT_NE(unfinished, nullptr) << last;
        EXPECT_EQ(unfinished->value("stage", ""), c.kept);
        EXPECT_FALSE(unfinished->value("damaged", true));
        const ProgramRun recover = Cli({"recover", "00004712"});
        EXPECT_EQ(recover.exitStatus, kExitOk) << recover.out;
        ExpectRunsImage(dev, kNewImage);
        ExpectSettingsBack(before, Answer(dev, "settings"));
        EXPECT_EQ(UnfinishedIn(nlohmann::json::parse(Cli({"list", "--json"}).out)), nullptr);
        dev.Stop();
        std::filesystem::remove_all(dataFolder);
    }
}

// A record that cannot be read is no "no record": the device's update is
// unfinished, its record damaged; list names the newest backup of the serial
// and update refuses the device (its settings may be blank since a burn).
// A temporary record left without its record counts as the record.
TEST_F(CliTest, DamagedRecordIsAnUnfinishedUpdate) {
    DevSim& dev = PlugOldKvd01("00004712");
    ASSERT_EQ(Cli({"update", "00004712"}).exitStatus, kExitOk);
    const std::filesystem::path journal = dataFolder / "journal";
    const std::filesystem::path record = journal / "00004712.json";
    std::ifstream in(record);
    const std::string whole((std::istreambuf_iterator<char>(in)),
                            std::istreambuf_iterator<char>());
    in.close();
    std::string newest;
    for (const auto& f : std::filesystem::directory_iterator(dataFolder / "backups"))
        newest = std::max(newest, f.path().string());
    nlohmann::json open = nlohmann::json::parse(whole);
    open["open"] = true;
    nlohmann::json future = open, another = open;
    future["version"] = 2;
    another["serial"] = "00004799";
    struct Case {
        const char* what;
        const char* file;  // in journal/
        std::string text;
        bool damaged;      // else an open record
    };
    const Case cases[] = {
        {"empty", "00004712.json", "", true},
        {"truncated", "00004712.json", whole.substr(0, whole.size() / 2), true},
        {"garbage", "00004712.json", "\x8b\x1f{]not json", true},
        {"NUL-filled", "00004712.json", std::string(400, '\0'), true},
        {"unknown version", "00004712.json", future.dump(), true},
        {"another serial's", "00004712.json", another.dump(), true},
        {"only a temporary, truncated", ".00004712.json.tmp-Ab12Cd",
         whole.substr(0, whole.size() / 3), true},
        {"only a temporary, whole", ".00004712.json.tmp-Ab12Cd", open.dump(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(journal);
        std::filesystem::create_directories(journal);
        std::ofstream(journal / c.file, std::ios::binary) << c.text;
        const nlohmann::json listed =
            nlohmann::json::parse(Cli({"list", "--json"}).out, nullptr, false);
        ASSERT_TRUE(listed.is_object());
        const nlohmann::json* unfinished = UnfinishedIn(listed);
        ASSERT_NE(unfinished, nullptr) << last;
        EXPECT_EQ(unfinished->value("damaged", !c.damaged), c.damaged);
        EXPECT_EQ(unfinished->value("backup", ""), newest);
        EXPECT_TRUE(Contains(Cli({"list"}).out, c.damaged
                                                    ? "update not finished - its record is damaged"
                                                    : "update not finished - settings in a backup"))
            << last;
        const int lines = Answer(dev, "status").value("linesReceived", -1);
        const ProgramRun refused = Cli({"update", "00004712", "--reinstall"});
        EXPECT_EQ(refused.exitStatus, kExitNotDone) << last;
        EXPECT_TRUE(Contains(refused.out, "kvd03-cli recover 00004712")) << last;
        // Where a damaged record's update stopped is not known: recover offers
        // the newest backup and writes nothing.
        if (c.damaged) {
            const ProgramRun recover = Cli({"recover", "00004712"});
            EXPECT_EQ(recover.exitStatus, kExitNotDone) << last;
            EXPECT_TRUE(Contains(recover.err, "kvd03-cli restore 00004712 --backup " + newest))
                << last;
        }
        EXPECT_EQ(Answer(dev, "status").value("linesReceived", -1), lines);
    }
}

// The data folder's disk full in the middle of the stream takes nothing down
// (the log gives its file up, the journal stays at its last stage): the update
// ends as it would and says what is true, and recover, once there is room,
// leaves the device on the new firmware with every setting. The disk is a
// small tmpfs over the test's data folder (root only).
TEST_F(CliTest, FullDiskMidUpdateTakesNothingDown) {
    if (geteuid() != 0 || mount("tmpfs", dataFolder.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{dataFolder.string()};
    DevSim& dev = PlugOldKvd01("00004712");
    const nlohmann::json before = Answer(dev, "settings");
    bool filled = false;
    SignalWhen fill;
    fill.when = [&](const std::string& out) {
        if (!filled && Contains(out, "Burning flash 30%")) {
            filled = true;
            std::ofstream filler(dataFolder / "filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), block.size())) {
            }
        }
        return false;  // no signal: the disk is full, that is all
    };
    const ProgramRun run = Cli({"update", "00004712"}, fill);
    ASSERT_TRUE(filled) << last;
    ASSERT_GE(run.exitStatus, 0) << "it crashed: " << last;
    if (run.exitStatus == kExitOk) {
        EXPECT_TRUE(Contains(run.out, "00004712: Update Ok!")) << last;
    } else {
        EXPECT_TRUE(Contains(run.out, "Code (")) << last;
        EXPECT_TRUE(Contains(run.out, "kvd03-cli recover 00004712")) << last;
    }
    std::filesystem::remove(dataFolder / "filler");
    const ProgramRun recover = Cli({"recover", "00004712"});
    EXPECT_EQ(recover.exitStatus, kExitOk) << last;
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kNewImage);
    ExpectSettingsBack(before, Answer(dev, "settings"));
    EXPECT_FALSE(Contains(Cli({"list"}).out, "update not finished")) << last;
}

// A relative --data-dir is made absolute when it is read: the record names
// the backup by a path that a recover from any other folder still finds.
TEST_F(CliTest, RelativeDataFolderIsRecordedAbsolute) {
    PlugOldKvd01("00004712");
    const std::string relative = "kvd-relative-" + std::to_string(std::random_device()());
    const std::filesystem::path absolute = std::filesystem::current_path() / relative;
    ASSERT_EQ(Cli({"update", "00004712", "--data-dir", relative}).exitStatus, kExitOk) << last;
    std::ifstream in(absolute / "journal" / "00004712.json");
    const nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
    std::filesystem::remove_all(absolute);
    ASSERT_TRUE(record.is_object()) << last;
    const std::filesystem::path backup = record.value("backup", "");
    EXPECT_TRUE(backup.is_absolute()) << backup;
    EXPECT_EQ(backup.parent_path(), absolute / "backups");
}

// Texts of a file (a backup's serial and time, a record's fields) never reach
// the terminal raw: an escape sequence in them is shown escaped.
TEST_F(CliTest, EscapeSequencesOfFilesAreShownEscaped) {
    PlugOldKvd01("00004712");
    ASSERT_EQ(Cli({"update", "00004712"}).exitStatus, kExitOk);
    std::string backup;
    for (const auto& f : std::filesystem::directory_iterator(dataFolder / "backups"))
        backup = f.path().string();
    std::ifstream in(backup);
    nlohmann::json taken = nlohmann::json::parse(in, nullptr, false);
    in.close();
    taken["serial"] = "\x1b]0;owned\x07\x1b[2J";
    taken["time"] = "\x1b[31m2026";
    const std::string forged = WriteFile("forged.json", taken.dump());
    const ProgramRun refused = Cli({"restore", "00004712", "--backup", forged});
    EXPECT_EQ(refused.exitStatus, kExitUsage);
    EXPECT_TRUE(Contains(refused.err, "\\x1b]0;owned\\x07\\x1b[2J")) << last;

    const std::filesystem::path record = dataFolder / "journal" / "00004712.json";
    std::ifstream journal(record);
    nlohmann::json open = nlohmann::json::parse(journal, nullptr, false);
    journal.close();
    open["open"] = true;
    open["stage"] = "\x1b[2Jburn";
    open["image"] = "\x9b" "31m";
    open["backup"] = "\xc2\x9b" "31m";
    std::ofstream(record) << open.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
    const ProgramRun list = Cli({"list"});
    EXPECT_TRUE(Contains(list.out, "stage \\x1b[2Jburn")) << last;
    for (const std::string& output : {refused.out + refused.err, list.out}) {
        EXPECT_EQ(output.find('\x1b'), std::string::npos) << last;
        EXPECT_EQ(output.find("\xc2\x9b"), std::string::npos) << last;
    }
}

// Killed in the middle of the stream, the device waits in its boot loader.
// Updating that boot-loader row is the unfinished update's recover: the image,
// then every setting of the record's backup, verified, before "Update Ok!".
// Then recover itself, killed in its own transfer, is run again and finishes.
TEST_F(CliTest, BootLoaderRowAndAKilledRecoverFinishTheUpdate) {
    for (const bool byRow : {true, false}) {
        SCOPED_TRACE(byRow ? "update BOOTSERIAL --image" : "recover killed, then again");
        DevSim& dev = PlugOldKvd01("00004712");
        const nlohmann::json before = Answer(dev, "settings");
        SignalWhen signal;
        signal.when = [](const std::string& out) { return Contains(out, "Burning flash 30%"); };
        ASSERT_TRUE(Cli({"update", "00004712"}, signal).signalled);
        ASSERT_EQ(Answer(dev, "status").value("mode", ""), "boot");
        if (byRow) {
            const ProgramRun row = Cli({"update", kBootSerial, "--image", kNewImage});
            EXPECT_EQ(row.exitStatus, kExitOk) << row.out << row.err;
            EXPECT_TRUE(Contains(row.out, "finishes the unfinished update of 00004712")) << row.out;
            EXPECT_TRUE(Contains(row.out, "Update Ok!")) << row.out;
        } else {
            SignalWhen again;
            again.when = [](const std::string& out) { return Contains(out, "Burning flash 30%"); };
            ASSERT_TRUE(Cli({"recover", "00004712"}, again).signalled);
            const ProgramRun recover = Cli({"recover", "00004712"});
            EXPECT_EQ(recover.exitStatus, kExitOk) << recover.out << recover.err;
            EXPECT_TRUE(Contains(recover.out, "waits in its boot loader")) << recover.out;
        }
        EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kNewImage);
        ExpectSettingsBack(before, Answer(dev, "settings"));
        EXPECT_FALSE(Contains(Cli({"list"}).out, "update not finished"));
        dev.Stop();
    }
}

// A record written on another machine (a data folder on a shared home): a
// boot loader here cannot be told to be its device, so nothing is sent to it.
TEST_F(CliTest, RecoverLeavesABootLoaderAloneForARecordOfAnotherMachine) {
    DevSim& dev = PlugOldKvd01("00004712");
    SignalWhen signal;
    signal.when = [](const std::string& out) { return Contains(out, "Burning flash 30%"); };
    ASSERT_TRUE(Cli({"update", "00004712"}, signal).signalled);
    const std::filesystem::path path = dataFolder / "journal" / "00004712.json";
    std::ifstream in(path);
    nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
    in.close();
    ASSERT_TRUE(record.is_object());
    EXPECT_FALSE(record.value("host", "").empty()) << "a record names its machine";
    record["host"] = "another-machine";
    std::ofstream(path) << record.dump();
    const int lines = Answer(dev, "status").value("linesReceived", -1);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"recover", "00004712"},
          std::vector<std::string>{"update", kBootSerial, "--image", kNewImage}}) {
        const ProgramRun run = Cli(command);
        if (command[0] == "recover") {
            EXPECT_EQ(run.exitStatus, kExitNotDone) << run.out << run.err;
            EXPECT_TRUE(Contains(run.err, "another-machine")) << run.err;
            EXPECT_EQ(Answer(dev, "status").value("linesReceived", -1), lines);
        } else {
            // Not that record's finish: a plain boot-loader update, said so.
            EXPECT_FALSE(Contains(run.out, "finishes the unfinished update")) << run.out;
            EXPECT_TRUE(Contains(run.out, "no settings were carried over")) << run.out;
        }
    }
}

// Two units of the model in their boot loaders: recover cannot tell which is
// the one and writes nothing.
TEST_F(CliTest, RecoverRefusesTwoBootLoadersOfTheModel) {
    DevSim& dev = PlugOldKvd01("00004712");
    SignalWhen signal;
    signal.when = [](const std::string& out) { return Contains(out, "Burning flash 30%"); };
    ASSERT_TRUE(Cli({"update", "00004712"}, signal).signalled);
    ASSERT_EQ(Answer(dev, "status").value("mode", ""), "boot");
    DevSim& other = bus.Plug({.pid = 4,
                              .serial = kBootSerial,
                              .extraArgs = {"--mode", "boot", "--app-serial", "00004799"}});
    ASSERT_TRUE(other.Running());
    const int lines = Answer(dev, "status").value("linesReceived", -1);

    const ProgramRun recover = Cli({"recover", "00004712"});
    EXPECT_EQ(recover.exitStatus, kExitUpdateFailed);
    EXPECT_TRUE(Contains(recover.out, "Code (80)")) << recover.out;
    EXPECT_EQ(Answer(other, "status").value("linesReceived", -1), 0);
    EXPECT_EQ(Answer(dev, "status").value("linesReceived", -1), lines);
}

// A device that takes 0xFC but never leaves its firmware (a cable pulled
// right then) still runs the firmware it had: the failure says so, as seen.
// Recover writes the record's backup and verifies it (what the device holds is
// not known for sure), then runs the update again with the record's image and
// backup; only then "Update Ok!", and the record is closed.
TEST_F(CliTest, RecoverOfADeviceThatNeverLeftItsFirmware) {
    DevSim& dev = PlugOldKvd01("00004712");
    const nlohmann::json before = Answer(dev, "settings");
    ASSERT_EQ(dev.Control("fault ignore-boot-entry"), "ok");
    const ProgramRun failed = Cli({"update", "00004712"});
    EXPECT_EQ(failed.exitStatus, kExitUpdateFailed);
    EXPECT_TRUE(Contains(failed.out, "It still runs its old firmware")) << failed.out;
    EXPECT_FALSE(Contains(failed.out, "boot loader;")) << failed.out;
    ASSERT_EQ(dev.Control("fault none"), "ok");

    const ProgramRun recover = Cli({"recover", "00004712"});
    EXPECT_EQ(recover.exitStatus, kExitOk) << recover.out << recover.err;
    EXPECT_TRUE(Contains(recover.out, "Update Ok!")) << recover.out;
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kNewImage);
    ExpectSettingsBack(before, Answer(dev, "settings"));
    const ProgramRun again = Cli({"recover", "00004712"});
    EXPECT_EQ(again.exitStatus, kExitOk) << "the record is closed";
    EXPECT_TRUE(Contains(again.out, "nothing to finish")) << again.out;
}

// A restore killed while it writes leaves the device with a mix of two sets
// of settings; its record names the backup: list shows it, recover writes
// that backup whole and verifies it. The settings of before are kept too.
TEST_F(CliTest, KilledRestoreIsRecovered) {
    DevSim& dev = PlugOldKvd01("00004712");
    ASSERT_EQ(Cli({"update", "00004712"}).exitStatus, kExitOk);
    const nlohmann::json before = Answer(dev, "settings");
    std::string backup;
    for (const auto& f : std::filesystem::directory_iterator(dataFolder / "backups"))
        backup = f.path().string();
    ASSERT_FALSE(backup.empty());
    ASSERT_EQ(dev.Control("seed 99"), "ok");

    SignalWhen signal;
    signal.number = SIGKILL;
    signal.when = [](const std::string& out) { return Contains(out, "Writing settings 40%"); };
    ASSERT_TRUE(Cli({"restore", "00004712", "--backup", backup}, signal).signalled);
    const nlohmann::json listed =
        nlohmann::json::parse(Cli({"list", "--json"}).out, nullptr, false);
    ASSERT_TRUE(listed.is_object());
    const nlohmann::json* unfinished = nullptr;
    for (const nlohmann::json& d : listed["devices"])
        if (d.value("serial", "") == "00004712" && d.contains("unfinished"))
            unfinished = &d["unfinished"];
    ASSERT_NE(unfinished, nullptr) << last;
    EXPECT_EQ(unfinished->value("backup", ""), backup);
    EXPECT_EQ(unfinished->value("command", ""), "kvd03-cli recover 00004712");

    const ProgramRun recover = Cli({"recover", "00004712"});
    EXPECT_EQ(recover.exitStatus, kExitOk);
    EXPECT_TRUE(Contains(recover.out, "00004712: Update Ok!")) << recover.out;
    ExpectSettingsBack(before, Answer(dev, "settings"));
    EXPECT_EQ(Answer(dev, "status").value("firmware", ""), kNewImage);
    const ProgramRun again = Cli({"recover", "00004712"});
    EXPECT_EQ(again.exitStatus, kExitOk) << "the record is closed";
    EXPECT_TRUE(Contains(again.out, "nothing to finish")) << again.out;
    // What the device held while the killed restore wrote is no state to
    // restore: recover keeps no copy of it (the newest backup stays a real one).
    int beforeRestore = 0;
    for (const auto& f : std::filesystem::directory_iterator(dataFolder / "backups"))
        beforeRestore += Contains(f.path().filename().string(), "-before-restore.json");
    EXPECT_EQ(beforeRestore, 1) << "the killed restore's only";
}

// An open record is refused by update until the user discards it on purpose;
// the new update then keeps a record of its own.
TEST_F(CliTest, DiscardUnfinishedStartsOver) {
    DevSim& dev = PlugOldKvd01("00004712");
    std::filesystem::create_directories(dataFolder / "journal");
    const nlohmann::json record = {
        {"format", "kvd03-configure update journal"}, {"version", 1}, {"open", true},
        {"serial", "00004712"}, {"model", "kvd01"}, {"productId", 4}, {"identityBlock", ""},
        {"imei", ""}, {"oldFirmware", kOldFirmware}, {"image", kNewImage},
        {"backup", (dataFolder / "backups" / "gone.json").string()}, {"stage", "write"},
        {"started", "2026-12-16T07:01:02Z"}, {"updated", "2026-12-16T07:01:03Z"},
        {"lastCode", 70}};
    std::ofstream(dataFolder / "journal" / "00004712.json") << record.dump();

    const ProgramRun refused = Cli({"update", "00004712"});
    EXPECT_EQ(refused.exitStatus, kExitNotDone);
    EXPECT_TRUE(Contains(refused.out, "kvd03-cli recover 00004712"));
    EXPECT_EQ(Answer(dev, "status").value("linesReceived", -1), 0);

    const ProgramRun run = Cli({"update", "00004712", "--discard-unfinished"});
    EXPECT_EQ(run.exitStatus, kExitOk);
    EXPECT_TRUE(Contains(run.out, "00004712: Update Ok!"));
    ExpectRunsImage(dev, kNewImage);
    const nlohmann::json listed =
        nlohmann::json::parse(Cli({"list", "--json"}).out, nullptr, false);
    EXPECT_FALSE(listed.contains("unfinished"));
    for (const nlohmann::json& d : listed["devices"]) EXPECT_FALSE(d.contains("unfinished"));
}

// ---- Conventions: the JSON, the boot loaders, save, history, --dry-run -----

// Every "result" event has these fields, whoever wrote it (docs/CLI.md).
const std::set<std::string> kResultFields = {
    "event", "format", "time", "device", "result", "exit", "code", "advice", "backup",
    "reason", "recover", "settingsVerified", "model", "from", "fromRaw", "to"};

std::set<std::string> Keys(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys;
}

// Each line of a run's standard output is an event of the format; the text
// is on the standard error.
std::vector<nlohmann::json> FormatEvents(const ProgramRun& run) {
    const std::vector<nlohmann::json> events = cli_test::Events(run.out);
    for (const nlohmann::json& e : events) EXPECT_EQ(e.value("format", 0), 1) << e;
    return events;
}

// An open journal record of serial, as an update that went to the boot loader leaves it.
void WriteOpenRecord(const std::filesystem::path& dataFolder, const std::string& serial,
                     const std::string& backup, const char* stage) {
    std::filesystem::create_directories(dataFolder / "journal");
    const nlohmann::json record = {
        {"format", "kvd03-configure update journal"}, {"version", 1}, {"open", true},
        {"serial", serial}, {"model", "kvd01"}, {"productId", 4}, {"identityBlock", ""},
        {"imei", ""}, {"oldFirmware", kOldFirmware}, {"image", kNewImage}, {"backup", backup},
        {"stage", stage}, {"started", "2026-12-16T07:01:02Z"},
        {"updated", "2026-12-16T07:01:03Z"}, {"lastCode", 50}};
    std::ofstream(dataFolder / "journal" / (serial + ".json")) << record.dump();
}

TEST_F(CliTest, VersionIsPrinted) {
    const ProgramRun run = Cli({"--version"});
    EXPECT_EQ(run.exitStatus, kExitOk);
    EXPECT_EQ(run.out, "kvd03-cli 1.0\n");
}

// A boot loader cannot tell whose it is: the journal (an unfinished update of
// its model) or the history (the model's last update failed) names the device,
// and the list and update name the images that fit.
TEST_F(CliTest, BootLoaderIsShownWithTheDeviceItMayBeAndTheImagesThatFit) {
    DevSim& kvd01 = bus.Plug({.pid = 4,
                              .serial = kBootSerial,
                              .extraArgs = {"--mode", "boot", "--app-serial", "00004712"}});
    ASSERT_TRUE(kvd01.Running());
    DevSim& kvd04 = bus.Plug({.pid = 8, .serial = "12345678", .extraArgs = {"--mode", "boot"}});
    ASSERT_TRUE(kvd04.Running());
    WriteOpenRecord(dataFolder, "00004712", "/backups/00004712.json", "reboot");
    const nlohmann::json failed = {
        {"time", "2026-12-16T07:00:00Z"}, {"kind", "update"}, {"model", "kvd04"},
        {"serial", "00004800"}, {"oldFirmware", "QF4B.01.070.0000"},
        {"newFirmware", "QF4B.01.075.0000"}, {"code", 50}, {"text", "Code (50)"},
        {"durationMs", 1000}, {"backup", "/backups/00004800.json"}};
    std::ofstream(dataFolder / "history.jsonl") << failed.dump() << "\n";

    const nlohmann::json listed =
        nlohmann::json::parse(Cli({"list", "--json"}).out, nullptr, false);
    ASSERT_TRUE(listed.is_object()) << last;
    std::map<std::string, nlohmann::json> owners;
    for (const nlohmann::json& d : listed["devices"]) {
        ASSERT_EQ(d.value("mode", ""), "boot");
        owners[d.value("model", "")] = d["belongsTo"];
        if (d.value("model", "") == "kvd01") {
            const std::vector<std::string> images = d["images"];
            EXPECT_NE(std::find(images.begin(), images.end(), kNewImage), images.end()) << d;
        }
    }
    EXPECT_EQ(owners["kvd01"], nlohmann::json({{"serial", "00004712"}, {"image", kNewImage},
                                               {"source", "journal"}}));
    EXPECT_EQ(owners["kvd04"], nlohmann::json({{"serial", "00004800"},
                                               {"image", "QF4B.01.075.0000"},
                                               {"source", "history"}}));
    EXPECT_TRUE(Contains(Cli({"list"}).out, "it may be 00004712")) << last;

    // The history's device is only a guess: update names it, and the images.
    const ProgramRun update = Cli({"update", "12345678"});
    EXPECT_EQ(update.exitStatus, kExitNoDevice);
    for (const char* part : {"it may be 00004800", "QF4B.01.075.0000", "--image"})
        EXPECT_TRUE(Contains(update.err, part)) << part;
    EXPECT_EQ(Answer(kvd04, "status").value("linesReceived", -1), 0);
}

// save reads the settings into a backup file and changes nothing; the history
// lists it; the file is a backup that brings the settings back (here by
// recover, whose result carries the same fields as an update's).
TEST_F(CliTest, SaveWritesABackupThatTheHistoryListsAndRecoverWritesBack) {
    DevSim& dev = PlugOldKvd01("00004712");
    const nlohmann::json before = Answer(dev, "settings");
    const std::string file = (dataFolder / "saved.json").string();

    const ProgramRun save = Cli({"save", "00004712", file});
    EXPECT_EQ(save.exitStatus, kExitOk);
    EXPECT_TRUE(Contains(save.out, "00004712: Settings saved in " + file));
    EXPECT_FALSE(Contains(save.out, "Update Ok!"));
    std::ifstream in(file);
    const nlohmann::json saved = nlohmann::json::parse(in, nullptr, false);
    EXPECT_EQ(saved.value("serial", ""), "00004712");
    EXPECT_EQ(saved.value("model", ""), "kvd01");
    EXPECT_EQ(saved.value("takenBefore", ""), "save");
    const nlohmann::json status = Answer(dev, "status");
    EXPECT_EQ(status.value("linesReceived", -1), 0);
    EXPECT_EQ(status.value("firmware", ""), kOldFirmware);
    // An existing file may be the backup that brings a device back: never replaced.
    const ProgramRun again = Cli({"save", "00004712", file});
    EXPECT_EQ(again.exitStatus, kExitUsage);
    EXPECT_TRUE(Contains(again.err, "exists"));

    const nlohmann::json history =
        nlohmann::json::parse(Cli({"history", "00004712", "--json"}).out, nullptr, false);
    EXPECT_EQ(history.value("format", 0), 1) << last;
    ASSERT_EQ(history["history"].size(), 1u) << last;
    EXPECT_EQ(history["history"][0].value("kind", ""), "save");
    EXPECT_EQ(history["history"][0].value("backup", ""), file);
    EXPECT_TRUE(history["history"][0]["code"].is_null());
    // A save changes no firmware and is no update.
    EXPECT_EQ(history["history"][0]["to"], history["history"][0]["from"]);
    EXPECT_EQ(history["history"][0].value("text", ""), "Settings saved");
    EXPECT_EQ(nlohmann::json::parse(Cli({"history", "00009999", "--json"}).out)["history"],
              nlohmann::json::array());
    EXPECT_TRUE(Contains(Cli({"history"}).out, "00004712"));

    ASSERT_EQ(dev.Control("seed 99"), "ok");
    WriteOpenRecord(dataFolder, "00004712", file, "burn");
    const ProgramRun recover = Cli({"recover", "00004712", "--json"});
    EXPECT_EQ(recover.exitStatus, kExitOk);
    ExpectSettingsBack(before, Answer(dev, "settings"));
    const std::vector<nlohmann::json> events = FormatEvents(recover);
    const nlohmann::json* result = cli_test::ResultOf(events, "00004712");
    ASSERT_NE(result, nullptr) << recover.out;
    EXPECT_EQ(Keys(*result), kResultFields) << *result;
    EXPECT_EQ(result->value("model", ""), "kvd01");
    EXPECT_EQ(result->value("from", ""), kOldFirmware);
    EXPECT_EQ(result->value("to", ""), kNewImage);
    EXPECT_EQ(result->value("backup", ""), file);
    EXPECT_EQ(result->at("settingsVerified"), true);
}

// backups lists the update's backup and the restore's safety copy, newest
// first, with what each was taken before; an incomplete one is listed as such
// and never named as the one to restore.
TEST_F(CliTest, BackupsSayWhatEachWasTakenBeforeNewestFirst) {
    PlugOldKvd01("00004712");
    EXPECT_TRUE(Contains(Cli({"backups", "00004712"}).out, "No backup of 00004712 is kept in"));
    ASSERT_EQ(Cli({"update", "00004712"}).exitStatus, kExitOk) << last;
    const auto files = [&] {
        return nlohmann::json::parse(Cli({"backups", "00004712", "--json"}).out, nullptr, false);
    };
    const std::string update = files()["backups"].at(0).value("path", "");
    ASSERT_EQ(Cli({"restore", "00004712", "--backup", update}).exitStatus, kExitOk) << last;
    const std::string copy = files()["backups"].at(0).value("path", "");
    nlohmann::json part = nlohmann::json::parse(std::ifstream(update), nullptr, false);
    part["values"].erase(part["values"].begin());
    const std::string newest =
        (dataFolder / "backups" / "00004712-29991231T235959999Z.json").string();
    std::ofstream(newest) << part.dump();

    const nlohmann::json listed = files();
    EXPECT_EQ(listed.value("format", 0), 1);
    ASSERT_EQ(listed["backups"].size(), 3u) << last;
    const struct {
        std::string path;
        nlohmann::json takenBefore, text;
        bool whole;
    } expected[] = {
        {newest, "update", "the update to 01.047", false},
        {copy, "restore",
         "the restore of " + std::filesystem::path(update).filename().string(), true},
        {update, "update", "the update to 01.047", true},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const nlohmann::json& b = listed["backups"][i];
        EXPECT_EQ(b.value("path", ""), expected[i].path) << b;
        EXPECT_EQ(b["takenBefore"], expected[i].takenBefore) << b;
        EXPECT_EQ(b["text"], expected[i].text) << b;
        EXPECT_EQ(b["whole"], expected[i].whole) << b;
        EXPECT_EQ(b["serial"], "00004712") << b;
        EXPECT_EQ(b["firmware"], i == 1 ? kNewImage : kOldFirmware) << b;
        EXPECT_EQ(b["problem"].is_null(), expected[i].whole) << b;
    }
    const ProgramRun table = Cli({"backups", "00004712"});
    EXPECT_EQ(table.exitStatus, kExitOk);
    for (const std::string& part :
         std::vector<std::string>{"incomplete", "the restore of", newest,
                                  "The newest whole backup of 00004712: " + copy,
                                  "kvd03-cli restore 00004712 --backup " + copy})
        EXPECT_TRUE(Contains(table.out, part)) << part << "\n" << last;
    EXPECT_LT(table.out.find(newest), table.out.find(copy)) << "newest first";
}

// A box: one shape for every result, the firmware texts comparable, the
// events of the format on the standard output and the text on the standard
// error (each device's end and the summary).
TEST_F(CliTest, BoxEventsHaveOneShapeAndItsTextGoesToStandardError) {
    PlugOldKvd01("00004712");
    PlugOldKvd01("00004714", {"--firmware-version", kNewImage});
    const ProgramRun run = Cli({"update", "00004712", "00004714", "--json"});
    EXPECT_EQ(run.exitStatus, kExitNoDevice);  // the first that did not end well
    const std::vector<nlohmann::json> events = FormatEvents(run);
    bool burnDone = false;
    for (const nlohmann::json& e : events) {
        if (e.value("event", "") == "device" && e.value("device", "") == "00004712") {
            EXPECT_EQ(e.value("from", ""), kOldFirmware) << e;
            EXPECT_EQ(e.value("fromRaw", ""), std::string(kOldFirmware) + "-") << e;
        }
        burnDone = burnDone || (e.value("event", "") == "stageDone" && e["stage"] == "burn");
    }
    EXPECT_TRUE(burnDone);
    const nlohmann::json* updated = cli_test::ResultOf(events, "00004712");
    const nlohmann::json* current = cli_test::ResultOf(events, "00004714");
    ASSERT_TRUE(updated != nullptr && current != nullptr) << run.out;
    EXPECT_EQ(Keys(*updated), kResultFields) << *updated;
    EXPECT_EQ(Keys(*current), kResultFields) << *current;
    EXPECT_EQ(updated->value("result", ""), "ok");
    EXPECT_TRUE(updated->at("code").is_null() && updated->at("recover").is_null());
    EXPECT_EQ(current->value("from", ""), current->value("to", "?")) << *current;
    EXPECT_EQ(current->value("to", ""), kNewImage);
    EXPECT_TRUE(Contains(run.err, "kvd01 00004712: Update Ok!")) << run.err;
    EXPECT_TRUE(Contains(run.err, "settings")) << run.err;  // the summary's header
}

struct DryRunCase {
    std::vector<std::string> args;  // after "update"
    int exit;
    std::string shown;
};

// --dry-run says what update would do with the same arguments, and does
// nothing: no device gets an image, no file is written.
TEST_F(CliTest, DryRunSaysWhatUpdateWouldDoAndDoesNothing) {
    DevSim& old = PlugOldKvd01("00004712");
    DevSim& current = PlugOldKvd01("00004714", {"--firmware-version", kNewImage});
    DevSim& boot = bus.Plug({.pid = 8, .serial = "12345678", .extraArgs = {"--mode", "boot"}});
    ASSERT_TRUE(boot.Running());
    WriteOpenRecord(dataFolder, "00004799", "/backups/00004799.json", "reboot");

    const ProgramRun all = Cli({"update", "--all", "--dry-run", "--json"});
    EXPECT_EQ(all.exitStatus, kExitNotDone) << "an unfinished update to recover first";
    std::map<std::string, nlohmann::json> plans;
    for (const nlohmann::json& e : FormatEvents(all))
        if (e.value("event", "") == "plan") plans[e.value("device", "")] = e;
    ASSERT_EQ(plans.size(), 4u) << all.out;
    EXPECT_EQ(plans["00004712"].at("update"), true);
    EXPECT_EQ(plans["00004712"].value("from", ""), kOldFirmware);
    EXPECT_EQ(plans["00004712"].value("to", ""), kNewImage);
    EXPECT_EQ(plans["00004714"].at("update"), false);
    EXPECT_TRUE(Contains(plans["00004714"].value("reason", ""), "up to date (01.047)"));
    EXPECT_EQ(plans["12345678"].at("update"), false);
    EXPECT_TRUE(Contains(plans["12345678"].value("reason", ""), "boot loader"));
    EXPECT_EQ(plans["00004799"].value("exit", 0), kExitNotDone);
    EXPECT_TRUE(Contains(plans["00004799"].value("advice", ""), "kvd03-cli recover 00004799"));
    EXPECT_TRUE(Contains(all.err, "nothing was written"));

    const DryRunCase cases[] = {
        {{"00004712"}, kExitOk,
         "00004712: would be updated: " + std::string(kOldFirmware) + " -> " + kNewImage},
        {{"00004714"}, kExitNoDevice, "is up to date (01.047)"},
        {{"00004714", "--reinstall"}, kExitOk, "00004714: would be updated"},
        {{"12345678"}, kExitNoDevice, "the images that fit it: QF4"},
        {{"12345678", "--image", kNewImage}, kExitNoDevice, "does not fit"},
        {{"00009999"}, kExitNoDevice, "no device with this serial number"},
        {{"00004799"}, kExitNotDone, "kvd03-cli recover 00004799"},
    };
    for (const DryRunCase& c : cases) {
        std::vector<std::string> args = {"update", "--dry-run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = Cli(args);
        EXPECT_EQ(run.exitStatus, c.exit) << last;
        EXPECT_TRUE(Contains(run.out, c.shown)) << "expected: " << c.shown << "\n" << last;
    }

    for (DevSim* dev : {&old, &current, &boot})
        EXPECT_EQ(Answer(*dev, "status").value("linesReceived", -1), 0);
    EXPECT_EQ(Answer(old, "status").value("mode", ""), "app");
    for (const char* written : {"backups", "history.jsonl", "journal/00004712.json"})
        EXPECT_FALSE(std::filesystem::exists(dataFolder / written)) << written;
}

}  // namespace
