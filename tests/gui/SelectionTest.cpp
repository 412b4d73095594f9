// Selecting a listed device: the image chooser for boot loaders and the
// hand-over to the update, with a stand-in for the update dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/uiaction.h>

#include "common/WideText.h"
#include "package/PackageMatch.h"
#include "sim/support/SimBus.h"
#include "tests/gui/GuiTestSupport.h"
#include "ui/kvd03_configureFrame.h"
#include "ui/ControlNames.h"

using namespace list_window;

namespace {

// Only describes the simulated device; it appears when a bus plugs it. The product id decides
// which images the chooser offers, the mode argument starts it as a boot loader.
DevSimOptions BootLoader(uint16_t pid, const char* serial) {
    DevSimOptions o;
    o.pid = pid;
    o.serial = serial;
    o.extraArgs = {"--mode", "boot"};
    return o;
}

// Records what the update was started with and ends it with `result`.
struct FakeUpdate {
    int result = wxID_ABORT;
    int runs = 0;
    // This flag and the next start as true, the value the tests reject, so they pass only if the
    // runner really ran and saw otherwise.
    bool windowShownDuringUpdate = true;
    bool refreshDuringUpdate = true;
    DeviceInfo device = EmptyDeviceInfo();

    kvd03_configureFrame::UpdateRunner Runner() {
        // The runner captures this object by pointer, so the FakeUpdate must stay in place for as
        // long as the window may start an update.
        return [this](wxWindow* parent, const DeviceInfo& d) {
            ++runs;
            windowShownDuringUpdate = parent->IsShown();
            if (auto* frame = dynamic_cast<kvd03_configureFrame*>(parent))
                refreshDuringUpdate = frame->RefreshTimer().IsRunning();
            // Kept as a copy, so the test can look at the record after the update has returned.
            device = d;
            return result;
        };
    }
};

class SelectionTest : public testing::Test {
protected:
    void PlugAndList(std::vector<DevSimOptions> devices) {
        for (const DevSimOptions& o : devices) ASSERT_TRUE(bus.Plug(o).Running());
        // The window finds devices by its refresh timer, which runs only while events are pumped.
        // Waiting for the full count keeps row numbers from shifting later in the test.
        ASSERT_TRUE(PumpUntil([&] { return frame->DeviceCount() == devices.size(); }, 3000));
        frame->SetUpdateRunner(update.Runner());
    }

    // Members are destroyed in reverse order, so the window goes before the bus with its simulated
    // devices.
    SimBus bus;
    FrameHolder frame;
    FakeUpdate update;
};

TEST_F(SelectionTest, ChooserOffersTheProductsImagesAndCancelLeavesEverything) {
    PlugAndList({BootLoader(11, "12345678")});
    ShownChoice chooser;
    wxTEST_DIALOG(frame->SelectDevice(0), AnswerChoice(chooser, -1));

    ASSERT_TRUE(chooser.shown);
    EXPECT_EQ("Choose correct firmware from the list.", chooser.message);
    EXPECT_EQ("", chooser.caption);
    // Nothing preselected, and OK waits for a pick.
    EXPECT_EQ(-1, chooser.preselected);
    EXPECT_FALSE(chooser.okEnabled);
    wxArrayString names;
    wxArrayInt indices;
    // Asks the package for product 11's images directly, so the chooser must show the same names
    // in the same order.
    ListCompatibleImages(11, names, indices);
    EXPECT_EQ(names, chooser.entries);
    EXPECT_EQ(0, update.runs);
    EXPECT_EQ(-1, frame->Device(0).imageIndex);
    EXPECT_TRUE(frame->IsShown());
}

// Two running units under one serial number: "Select" refuses before the
// update starts (it could reach the other one).
TEST_F(SelectionTest, TwoDevicesWithOneSerialAreNotUpdated) {
    for (int unit = 0; unit < 2; ++unit)
        ASSERT_TRUE(bus.Plug({.pid = 4, .serial = "00004712",
                              .extraArgs = {"--firmware-version", "QF1A.01.040.0000"}})
                        .Running());
    ASSERT_TRUE(PumpUntil([&] { return frame->DeviceCount() == 2; }, 10000));
    frame->SetUpdateRunner(update.Runner());
    ShownMessage refusal;
    wxTEST_DIALOG(frame->SelectDevice(0), RecordMessage(refusal));
    EXPECT_TRUE(refusal.shown);
    EXPECT_EQ(refusal.message, "two devices answer to serial 00004712; unplug one");
    EXPECT_EQ(0, update.runs);
    EXPECT_TRUE(frame->IsShown());
}

TEST_F(SelectionTest, PickedImageIsHandedToTheUpdateWithItsFullName) {
    PlugAndList({BootLoader(11, "12345678"), BootLoader(4, "1.0.0.0.0.0.A")});
    // Product 11 comes after product 4 in the list.
    ASSERT_EQ(11, frame->Device(1).productId);
    ShownChoice chooser;
    // Entry 1 is the second image offered for product 11. The update must receive its index in the
    // whole package, 21, and not the position 1 in the chooser.
    wxTEST_DIALOG(frame->SelectDevice(1), AnswerChoice(chooser, 1));

    // Fatal, because the recorded fields below mean nothing unless the update ran.
    ASSERT_EQ(1, update.runs);
    EXPECT_FALSE(update.windowShownDuringUpdate);
    // No rescan under the chooser or the update: it would rebuild the records
    // and open a second link to the device.
    EXPECT_FALSE(chooser.refreshRunning);
    EXPECT_FALSE(update.refreshDuringUpdate);
    EXPECT_EQ(21, update.device.imageIndex);
    EXPECT_EQ(PackageImage(21)->name, Narrow(update.device.imageName));
    EXPECT_EQ(11, update.device.productId);
    // A failed update brings the window back and refreshes the list.
    EXPECT_TRUE(frame->IsShown());
    EXPECT_TRUE(frame->RefreshTimer().IsRunning());
    EXPECT_EQ(200, frame->RefreshTimer().GetInterval());
}

TEST(SelectionOutcome, SuccessfulUpdateEndsTheProgramOnlyWhenNoOtherDeviceWaits) {
    struct Case {
        int plugged;
        int result;
        bool windowStays;
    } const cases[] = {
        {1, wxID_OK, false},
        {2, wxID_OK, true},
        {1, wxID_ABORT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.plugged << " devices, result " << c.result);
        // A fresh bus and window for each case, so that devices or a closed window from one case
        // cannot affect the next.
        SimBus caseBus;
        FrameHolder window;
        for (int i = 0; i < c.plugged; ++i)
            ASSERT_TRUE(caseBus.Plug(BootLoader(8, "12345678")).Running());
        ASSERT_TRUE(PumpUntil([&] { return window->DeviceCount() == unsigned(c.plugged); }, 3000));
        FakeUpdate fake;
        fake.result = c.result;
        window->SetUpdateRunner(fake.Runner());
        ShownChoice chooser;
        wxTEST_DIALOG(window->SelectDevice(0), AnswerChoice(chooser, 0));
        EXPECT_EQ(1, fake.runs);
        // The result is ignored on purpose: where the window should stay, this waits the full 300
        // ms to give a wrong close time to happen.
        PumpUntil([&] { return window.Gone(); }, 300);
        EXPECT_EQ(c.windowStays, !window.Gone());
    }
}

TEST_F(SelectionTest, ClickingSelectOpensTheChooserForTheSelectedRow) {
    PlugAndList({BootLoader(4, "1.0.0.0.0.0.A"), BootLoader(10, "12345678")});
    wxListCtrl* list =
        dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName(kList, frame.get()));
    wxButton* select =
        dynamic_cast<wxButton*>(wxWindow::FindWindowByName(kSelectButton, frame.get()));
    frame->Raise();
    PumpFor(100);

    // Click the second row, then "Select".
    wxRect rowRect;
    ASSERT_TRUE(list->GetItemRect(1, rowRect));
    wxUIActionSimulator sim;
    sim.MouseMove(list->ClientToScreen(rowRect.GetPosition() + wxPoint(10, rowRect.height / 2)));
    sim.MouseClick();
    ASSERT_TRUE(PumpUntil([&] { return frame->SelectedIndex() == 1; }, 1000));

    ShownChoice chooser;
    auto clickSelect = [&] {
        sim.MouseMove(select->GetScreenRect().GetPosition() + select->GetSize() / 2);
        sim.MouseClick();
        PumpUntil([&] { return chooser.shown; }, 1000);
    };
    wxTEST_DIALOG(clickSelect(), AnswerChoice(chooser, 0));
    ASSERT_TRUE(chooser.shown);
    ASSERT_EQ(1, chooser.entries.size());
    EXPECT_EQ(PackageImage(16)->name, chooser.entries[0]);  // product 10: the only B image
    EXPECT_EQ(16, update.device.imageIndex);
}

}  // namespace
