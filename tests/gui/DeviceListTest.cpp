// The device list window against emulated devices on the simulated bus.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include "common/Products.h"
#include "common/WideText.h"
#include "devices/DeviceLocks.h"
#include "platform/ProcessLock.h"
#include "sim/support/SimBus.h"
#include "tests/gui/DescribeOnlyDevice.h"
#include "tests/gui/GuiTestSupport.h"
#include "ui/kvd03_configureFrame.h"
#include "engine/UpdateHistory.h"
#include "ui/ControlNames.h"

using namespace list_window;

namespace {

DevSimOptions BootLoader(uint16_t pid, const char* serial) {
    DevSimOptions o;
    o.pid = pid;
    o.serial = serial;
    o.extraArgs = {"--mode", "boot"};
    return o;
}

DevSimOptions Application(uint16_t pid, const char* serial, const char* product) {
    DevSimOptions o;
    o.pid = pid;
    o.serial = serial;
    o.extraArgs = {"--product", product};
    return o;
}

struct Row {
    std::string name, serial, device, firmware, package;
};

bool operator==(const Row& a, const Row& b) {
    return a.name == b.name && a.serial == b.serial && a.device == b.device &&
           a.firmware == b.firmware && a.package == b.package;
}

std::ostream& operator<<(std::ostream& out, const Row& r) {
    return out << "{" << r.name << " | " << r.serial << " | " << r.device << " | " << r.firmware
               << " | " << r.package << "}";
}

class DeviceListTest : public testing::Test {
protected:
    void Plug(const DevSimOptions& options) {
        ASSERT_TRUE(bus.Plug(options).Running()) << "emulator did not start";
    }

    wxListCtrl* List() const {
        return dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName(kList, frame.get()));
    }
    wxButton* Button(const char* name) const {
        return dynamic_cast<wxButton*>(wxWindow::FindWindowByName(name, frame.get()));
    }
    bool SelectEnabled() const { return Button(kSelectButton)->IsEnabled(); }
    bool RefreshEnabled() const { return Button(kRefreshButton)->IsEnabled(); }
    bool HintShown() const {
        wxWindow* hint = wxWindow::FindWindowByName(kEmptyHint, frame.get());
        return hint && hint->IsShown() && !hint->GetLabel().empty();
    }

    // A refresh that found devices ends with "Refresh list" enabled.
    void WaitForListing(int timeoutMs = 3000) {
        ASSERT_TRUE(PumpUntil([&] { return RefreshEnabled(); }, timeoutMs)) << "no device listed";
    }

    std::vector<Row> Rows() const {
        std::vector<Row> rows;
        wxListCtrl* list = List();
        for (int i = 0; i < list->GetItemCount(); ++i)
            rows.push_back({list->GetItemText(i, 0).ToStdString(),
                            list->GetItemText(i, 1).ToStdString(),
                            list->GetItemText(i, 2).ToStdString(),
                            list->GetItemText(i, 3).ToStdString(),
                            list->GetItemText(i, 4).ToStdString()});
        return rows;
    }

    SimBus bus;  // before the window: it sets the bus the HID library looks at
    FrameHolder frame;
};

TEST_F(DeviceListTest, WithoutDevicesButtonsStayOffAndTheWindowKeepsLooking) {
    EXPECT_TRUE(HintShown()) << "no hint at start";
    EXPECT_FALSE(SelectEnabled());
    EXPECT_FALSE(RefreshEnabled());
    const wxTimer& timer = frame->RefreshTimer();
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_TRUE(timer.IsOneShot());
    EXPECT_EQ(200, timer.GetInterval());

    // The first refresh finds nothing and re-arms the timer for half a second.
    ASSERT_TRUE(PumpUntil([&] { return timer.GetInterval() == 500; }, 1000));
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_EQ(0u, frame->DeviceCount());
    EXPECT_EQ(0, List()->GetItemCount());
    EXPECT_FALSE(SelectEnabled());
    EXPECT_FALSE(RefreshEnabled());
    EXPECT_TRUE(HintShown()) << "no hint on the empty list";

    // A device plugged meanwhile turns up at one of the next retries, and the
    // hint goes.
    Plug(BootLoader(4, "1.0.0.0.0.0.A"));
    ASSERT_TRUE(PumpUntil([&] { return frame->DeviceCount() == 1; }, 1500));
    EXPECT_TRUE(RefreshEnabled());
    EXPECT_TRUE(SelectEnabled());
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_FALSE(HintShown());
    EXPECT_EQ(1, List()->GetItemCount());
}

TEST_F(DeviceListTest, BootLoadersAreListedAndSelectable) {
    // Plugged out of scan order: the list follows the product order 7, 4, 8 .. 12.
    Plug(BootLoader(12, "12345678"));
    Plug(BootLoader(8, "12345678"));
    Plug(BootLoader(4, "1.0.0.0.0.0.A"));
    Plug(BootLoader(7, "1.0.0.0.0.0.A"));
    WaitForListing();

    const std::vector<Row> expected = {
        {"QUORVANTA", "00000001", "RGA90EU", "--.---", "??.???"},
        {"QUORVANTA", "00000001", "RGC90EU", "--.---", "??.???"},
        {"QUORVANTA", "12345678", "RGA91EU", "--.---", "??.???"},
        {"QUORVANTA", "12345678", "RGB52EU", "--.---", "??.???"},
    };
    EXPECT_EQ(expected, Rows());
    EXPECT_EQ(4u, frame->UpdatableCount());
    for (unsigned i = 0; i < frame->DeviceCount(); ++i) {
        const DeviceInfo& d = frame->Device(i);
        EXPECT_EQ(0, d.updateBlocked) << i;
        EXPECT_EQ(-1, d.imageIndex) << i;
        EXPECT_EQ(DEVICE_VENDOR_ID, d.vendorId) << i;
    }
    EXPECT_EQ("1.0.0.0.0.0.A", Narrow(frame->Device(0).serialNumber));
    EXPECT_EQ(12345678, frame->Device(2).serialValue);

    // The first selectable row is selected and "Select" is on.
    EXPECT_TRUE(SelectEnabled());
    EXPECT_EQ(0u, frame->SelectedIndex());
    EXPECT_EQ(wxLIST_STATE_SELECTED, List()->GetItemState(0, wxLIST_STATE_SELECTED));
}

TEST_F(DeviceListTest, BootLoaderSerial12345678CountsOnlyForProducts8To12) {
    // On products 4 and 7 the number is an ordinary serial: the devices are
    // asked who they are instead of being offered an image choice.
    Plug(Application(4, "12345678", "ignored for product 4"));
    Plug(Application(7, "12345678", "Quorvanta Pro"));
    // One serial number, one serial lock: they are identified one after another.
    WaitForListing(6000);

    ASSERT_EQ(2u, frame->DeviceCount());
    const std::vector<Row> rows = Rows();
    EXPECT_EQ("Quorvanta Pro", rows[0].name);  // product 7: the USB product string
    EXPECT_EQ("QUORVANTA", rows[1].name);      // product 4: always this name
    for (unsigned i = 0; i < 2; ++i) {
        const DeviceInfo& d = frame->Device(i);
        EXPECT_FALSE(d.imageIndex == -1 && d.updateBlocked == 0) << i << ": treated as boot loader";
        EXPECT_NE("??.???", rows[i].package) << i;
        EXPECT_EQ("12345678", rows[i].serial) << i;
    }
}

TEST_F(DeviceListTest, DevicesWithoutSerialAreSkippedAndAtMost20Listed) {
    // Product 7 is scanned first: a device it failed to skip would take a row.
    Plug(BootLoader(7, ""));  // no serial number: cannot be opened again, not listed
    for (int i = 0; i < 21; ++i) Plug(BootLoader(4, "1.0.0.0.0.0.A"));
    WaitForListing();

    EXPECT_EQ(20u, frame->DeviceCount());
    EXPECT_EQ(20, List()->GetItemCount());
    EXPECT_EQ(20u, frame->UpdatableCount());
    for (const Row& row : Rows()) EXPECT_EQ("RGC90EU", row.device);
}

TEST_F(DeviceListTest, BootLoaderOfAProductWithoutImagesOffersNothing) {
    // No product of the family lacks images, so this is a device of another
    // product ID, scanned on its own.
    buswire::Description description;
    description.vendorId = DEVICE_VENDOR_ID;
    description.productId = 5;
    description.serialNumber = "1.0.0.0.0.0.A";
    DescribeOnlyDevice device(bus.Dir(), "product-5", description);
    ASSERT_TRUE(device.Plugged());
    ASSERT_TRUE(PumpUntil([&] { return frame->RefreshTimer().GetInterval() == 500; }, 1000));
    ASSERT_EQ(0u, frame->DeviceCount());

    frame->ScanProduct(DEVICE_VENDOR_ID, 5);
    ASSERT_EQ(1u, frame->DeviceCount());
    const DeviceInfo& d = frame->Device(0);
    EXPECT_EQ("--.---", Narrow(d.packageVersion));
    EXPECT_EQ("--.---", Narrow(d.firmwareVersion));
    EXPECT_EQ(0u, frame->UpdatableCount());
    frame->AddDeviceRow(0, {});
    EXPECT_EQ((std::vector<Row>{{"QUORVANTA", "00000001", "", "--.---", "--.---"}}), Rows());
    // Nothing to choose from: no chooser, nothing happens.
    ExpectNoDialog([&] { frame->SelectDevice(0); });
    EXPECT_EQ(-1, frame->Device(0).imageIndex);
}

TEST_F(DeviceListTest, RefreshButtonRescansAfter200ms) {
    Plug(BootLoader(4, "1.0.0.0.0.0.A"));
    WaitForListing();
    ASSERT_EQ(1u, frame->DeviceCount());
    Plug(BootLoader(9, "12345678"));
    PumpFor(300);
    EXPECT_EQ(1u, frame->DeviceCount()) << "the list changes only on request";

    wxCommandEvent click(wxEVT_BUTTON, kvd03_configureFrame::ID_BUTTON3);
    Button(kRefreshButton)->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(frame->RefreshTimer().IsRunning());
    EXPECT_EQ(200, frame->RefreshTimer().GetInterval());
    ASSERT_TRUE(PumpUntil([&] { return frame->DeviceCount() == 2; }, 1000));
    EXPECT_EQ("RGA92EU", Rows()[1].device);
}

// A device another program instance talks to (here the system's flock tool
// holds its serial lock) is listed as in use and never opened by the window;
// once the other one is gone, it is listed as usual.
TEST_F(DeviceListTest, DeviceInUseByAnotherInstanceIsListedNotOpened) {
    const std::string lockFile = bus.Dir() + "/" + SerialLockName(L"00001234");
    const pid_t other = fork();
    if (other == 0) {
        // A group of its own, so that its command goes with it.
        setpgid(0, 0);
        execlp("flock", "flock", "-o", lockFile.c_str(), "sleep", "60",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(other, 0);
    // flock has the lock once it cannot be taken here (a take here only
    // delays flock, which waits for it).
    platform::ProcessLock probe;
    ASSERT_TRUE(PumpUntil(
        [&] {
            return access(lockFile.c_str(), F_OK) == 0 &&
                   probe.TryTake(bus.Dir(), SerialLockName(L"00001234")) ==
                       platform::ProcessLock::Outcome::HeldElsewhere;
        },
        3000));
    DevSim& dev = bus.Plug(Application(4, "00001234", "Quorvanta"));
    ASSERT_TRUE(dev.Running());
    WaitForListing();
    ASSERT_EQ(1u, frame->DeviceCount());
    EXPECT_EQ("(in use by another program instance)", List()->GetItemText(0, 5));
    EXPECT_EQ(Rows()[0].firmware, "--.---");
    EXPECT_FALSE(SelectEnabled());
    EXPECT_EQ(dev.Control("received"), "ok []");

    kill(-other, SIGKILL);
    waitpid(other, nullptr, 0);
    wxCommandEvent click(wxEVT_BUTTON, kvd03_configureFrame::ID_BUTTON3);
    Button(kRefreshButton)->GetEventHandler()->ProcessEvent(click);
    ASSERT_TRUE(PumpUntil([&] { return Rows().size() == 1 && Rows()[0].firmware != "--.---"; },
                          5000));
    EXPECT_EQ("", List()->GetItemText(0, 5));
}

// Eight devices answer and a ninth does not: the refresh identifies them on
// its thread, all at once, and the window takes a click meanwhile; the rows
// come in the product table's order when every device is done.
TEST_F(DeviceListTest, WindowAnswersAClickWhileTheListIsRefreshed) {
    const struct {
        uint16_t pid;
        const char* serial;
        const char* firmware;
    } plugged[] = {
        {12, "00000012", "QF5P.01.060.0000"}, {4, "00000041", "QF1A.01.047.0000"},
        {8, "00000008", "QF4W.01.070.0000"},  {7, "00000007", "QF3A.01.040.0000"},
        {9, "00000009", "QF4P.01.070.0000"},  {10, "00000010", "QF4B.01.070.0000"},
        {11, "00000011", "QF5P.01.060.0000"}, {4, "00000042", "QF1A.01.047.0000"},
        {4, "00000043", "QF1A.01.047.0000"},  // silent until the click was answered
    };
    std::vector<DevSim*> devices;
    for (const auto& p : plugged) {
        DevSimOptions o = Application(p.pid, p.serial, "Unit");
        o.extraArgs.insert(o.extraArgs.end(), {"--firmware-version", p.firmware});
        devices.push_back(&bus.Plug(o));
        ASSERT_TRUE(devices.back()->Running());
    }
    ASSERT_EQ(devices.back()->Control("silent on"), "ok");

    ASSERT_TRUE(PumpUntil([&] { return frame->Refreshing(); }, 1000));
    EXPECT_FALSE(SelectEnabled());
    EXPECT_FALSE(RefreshEnabled());
    EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(int(kvd03_configureFrame::ID_MENU_UPDATE_ALL)));
    // The helpers are opening the devices (each waits 700 ms after the open).
    PumpFor(300);
    using Clock = std::chrono::steady_clock;
    wxButton* close = Button(kCloseButton);
    bool answered = false, refreshingThen = false;
    Clock::time_point answeredAt;
    // Taken here, not passed on: the window stays.
    close->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) {
        answered = true;
        answeredAt = Clock::now();
        refreshingThen = frame->Refreshing();
    });
    wxUIActionSimulator sim;
    sim.MouseMove(close->GetScreenRect().GetPosition() + close->GetSize() / 2);
    const Clock::time_point clicked = Clock::now();
    sim.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return answered; }, 1000)) << "the click was not answered";
    EXPECT_TRUE(refreshingThen) << "the click came only after the refresh";
    EXPECT_LT(answeredAt - clicked, std::chrono::milliseconds(1000));

    ASSERT_EQ(devices.back()->Control("silent off"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return !frame->Refreshing(); }, 20000));
    const std::vector<std::string> order = {"00000007", "00000041", "00000042", "00000043",
                                            "00000008", "00000009", "00000010", "00000011",
                                            "00000012"};
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(order.size(), rows.size());
    std::vector<std::string> serials;
    for (const Row& r : rows) serials.push_back(r.serial);
    // Units of one product in the bus's order: compared as a set.
    std::sort(serials.begin() + 1, serials.begin() + 4);
    EXPECT_EQ(order, serials);
    for (const Row& r : rows) EXPECT_NE("--.---", r.firmware) << r;
    EXPECT_TRUE(RefreshEnabled());
    EXPECT_TRUE(SelectEnabled());
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(int(kvd03_configureFrame::ID_MENU_UPDATE_ALL)));
}

}  // namespace
