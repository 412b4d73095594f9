// A whole update of each device model through the update dialog: an emulated
// device runs an older firmware with random settings, the device list
// identifies it, the dialog burns the package image, and afterwards the device
// runs that image and holds the settings it had before (except those its
// catalogue cannot carry).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/DeviceInfo.h"
#include "common/Products.h"
#include "common/WideText.h"
#include "package/FirmwareImage.h"
#include "sim/support/SimBus.h"
#include "tests/update/DialogTestSupport.h"
#include "tests/update/ShortTimings.h"
#include "devices/DeviceIdentification.h"
#include "tests/EmulatorAnswer.h"
#include "ui/SettingsDialog.h"

namespace {

struct Model {
    const char* name;
    uint16_t productId;
    const char* oldFirmware;          // what the device runs before the update
    const char* image;                // the package image the device list offers it
    std::vector<std::string> notCarried;  // setting ids the catalogue does not write back
};

// Not written back after an update: 127 (write-only up to the 04 family, kept
// but never marked in the 05 family), the write-only 183, and 163 and 165,
// which product 7's catalogue lacks. The device name 3, outside the ids
// written back (4 to 59 and 120 to 202), is written by the verify when the new
// firmware lost it: it must be kept.
const Model kModels[] = {
    {"kvd01", 4, "QF1A.01.040.0000", "QF1A.01.047.0000", {"127"}},
    {"kvd03", 7, "QF3A.01.040.0000", "QF3A.01.051.0000", {"127", "163", "165"}},
    {"kvd04", 8, "QF4W.01.070.0000", "QF4W.01.075.0000", {"127"}},
    {"kvd04_92", 9, "QF4P.01.070.0000", "QF4P.01.075.0000", {"127"}},
    {"kvd04_93", 10, "QF4B.01.070.0000", "QF4B.01.075.0000", {"127"}},
    {"kvd05_94", 11, "QF5P.01.060.0000", "QF5P.01.071.0000", {"127", "183"}},
    {"kvd05_D2", 12, "QF5P.01.060.0000", "QF5P.01.071.0000", {"127", "183"}},
};

// Failure messages name the model instead of dumping its bytes.
void PrintTo(const Model& m, std::ostream* os) { *os << m.name; }

const char* const kSerial = "00004712";

using sim_test::Answer;

// "QF1A.01.047.0000" -> "01.047", as the version columns show it.
std::string ShortOf(const char* name) { return std::string(name + 5, 6); }

void ExpectSameSettings(const Model& m, const nlohmann::json& before,
                        const nlohmann::json& after) {
    ASSERT_TRUE(before.is_object());
    ASSERT_FALSE(before.empty()) << "the device had no settings to keep";
    ASSERT_TRUE(after.is_object());
    for (auto it = before.begin(); it != before.end(); ++it) {
        bool carried = true;
        for (const std::string& id : m.notCarried) carried = carried && it.key() != id;
        if (!carried) continue;
        ASSERT_TRUE(after.contains(it.key())) << "setting " << it.key() << " missing";
        EXPECT_EQ(after[it.key()], it.value()) << "setting " << it.key() << " changed";
    }
}

class ModelUpdateTest : public ::testing::TestWithParam<Model> {
protected:
    void SetUp() override {
        if (!GuiAvailable()) GTEST_SKIP() << "no X display for the GUI tests";
    }

    SimBus bus;
};

TEST_P(ModelUpdateTest, UpdateKeepsTheSettingsAndRunsThePackageImage) {
    const Model& m = GetParam();
    const int imageIndex = ImageIndex(m.image);
    ASSERT_GE(imageIndex, 0) << m.image << " is not in the package";

    DevSim& dev = bus.Plug({.pid = m.productId, .serial = kSerial,
                            .extraArgs = {"--firmware-version", m.oldFirmware, "--seed",
                                          std::to_string(m.productId)}});
    ASSERT_TRUE(dev.Running());
    const nlohmann::json before = Answer(dev, "settings");

    // The record as the device list fills it for this device.
    DeviceInfo d = EmptyDeviceInfo();
    d.vendorId = DEVICE_VENDOR_ID;
    d.productId = m.productId;
    std::swprintf(d.serialNumber, 31, L"%s", kSerial);
    d.serialValue = 4712;
    std::swprintf(d.productName, 100, L"QUORVANTA");
    d.updateBlocked = 1;
    EXPECT_TRUE(IdentifyApplicationDevice(d)) << "the device list would not offer an update";
    // Identification reads every model's message 0 in its second form: the
    // firmware name and "-" (a short message carries no build text).
    EXPECT_EQ(Narrow(d.versionText), std::string(m.oldFirmware) + "-");
    EXPECT_EQ(Narrow(d.firmwareVersion), ShortOf(m.oldFirmware));
    EXPECT_EQ(Narrow(d.packageVersion), ShortOf(m.image));
    EXPECT_EQ(d.imageIndex, imageIndex);
    if (HasFailure()) d = MakeDevice(m.productId, L"00004712", L"", imageIndex);

    DialogRun run;
    run.device = d;
    int rc = 0;
    const auto start = std::chrono::steady_clock::now();
    wxTEST_DIALOG(rc = RunDialog(run), ExpectMessage("Update Ok!", "Succeeded!"));
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: update with the %u-byte image %s took %.1f s\n", m.name,
                kFirmwarePackage[imageIndex].size, m.image, secs);
    EXPECT_EQ(rc, wxID_OK);

    const nlohmann::json status = Answer(dev, "status");
    EXPECT_EQ(status.value("mode", ""), "app");
    EXPECT_EQ(status.value("firmware", ""), m.image);
    // The boot loader accepted exactly the image's text, line by line.
    const std::string dump = bus.Dir() + "/received.srec";
    ASSERT_EQ(dev.Control("srec-dump " + dump), "ok");
    std::ifstream in(dump, std::ios::binary);
    const std::string received((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    EXPECT_TRUE(received == kFirmwarePackage[imageIndex].text)
        << "the lines the boot loader accepted differ from the image text ("
        << received.size() << " of " << kFirmwarePackage[imageIndex].size << " bytes)";
    ExpectSameSettings(m, before, Answer(dev, "settings"));
}

INSTANTIATE_TEST_SUITE_P(EveryModel, ModelUpdateTest, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
