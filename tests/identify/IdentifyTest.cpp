// The device list asks every device that runs its application firmware who it
// is, through a temporary driver, and offers the package image that fits it;
// a selected device is handed to the update dialog.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/listctrl.h>

#include "common/Products.h"
#include "common/WideText.h"
#include "drivers/kvd_device.h"
#include "sim/support/SimBus.h"
#include "tests/gui/GuiTestSupport.h"
#include "ui/SettingsDialog.h"
#include "ui/kvd03_configureFrame.h"
#include "ui/ControlNames.h"

using namespace list_window;

namespace {

// Emulated product-4 device running its application firmware.
DevSimOptions Kvd01(std::vector<std::string> extra) {
    DevSimOptions o;
    o.pid = 4;
    o.serial = "00001234";
    o.extraArgs = std::move(extra);
    return o;
}

// Each test plugs its devices into a fresh bus, then opens the window.
class IdentifyTest : public testing::Test {
protected:
    IdentifyTest() : saved(kvd_device::DefaultOptions()) {
        // A device that never answers costs a full set of waits; shorten
        // them (one send attempt, fewer polls) so the list comes in seconds.
        kvd_device::Options& o = kvd_device::DefaultOptions();
        o.sendAttempts = 1;
        o.identityPolls = 10;
        o.versionTries = 10;
    }
    ~IdentifyTest() override { kvd_device::DefaultOptions() = saved; }

    // Plugs one device into a new bus and lists it in a new window.
    void ListOne(const DevSimOptions& options) {
        // The old bus goes first: its destructor restores the bus variable.
        frame.reset();
        bus.reset();
        bus = std::make_unique<SimBus>();
        ASSERT_TRUE(bus->Plug(options).Running()) << "emulator did not start";
        frame = std::make_unique<FrameHolder>();
        // The refresh ends with "Refresh list" enabled.
        ASSERT_TRUE(PumpUntil([&] { return Button(kRefreshButton)->IsEnabled(); }, 20000))
            << "no device listed";
        ASSERT_EQ(1u, F()->DeviceCount());
        ASSERT_EQ(1, List()->GetItemCount());
    }

    void TearDown() override {
        frame.reset();  // the window goes before its bus
        bus.reset();
    }

    kvd03_configureFrame* F() const { return frame->get(); }
    wxListCtrl* List() const {
        return dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName(kList, F()));
    }
    wxButton* Button(const char* name) const {
        return dynamic_cast<wxButton*>(wxWindow::FindWindowByName(name, F()));
    }
    std::string Cell(int row, int column) const {
        return List()->GetItemText(row, column).ToStdString();
    }

    kvd_device::Options saved;
    std::unique_ptr<SimBus> bus;
    std::unique_ptr<FrameHolder> frame;
};

// What the list shows for one emulated device.
struct Case {
    const char* what;
    std::vector<std::string> devsimArgs;
    const char* firmware;  // "Device Firmware" column
    const char* package;   // "Fw. Aval. From Package" column
    bool selectable;
    const char* versionText;
};

TEST_F(IdentifyTest, ListsWhatEachDeviceSaysAndOffersTheMatchingImage) {
    const Case cases[] = {
        {"answers, image in the package", {"--firmware-version", "QF1A.01.047.0000"},
         "01.047", "01.047", true, "QF1A.01.047.0000"},
        {"hardware variant without image", {"--firmware-version", "QF1A.01.047.0003"},
         "01.047", "--.---", false, "QF1A.01.047.0003"},
        {"never answers", {"--silent"}, "--.---", "--.---", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListOne(Kvd01(c.devsimArgs));
        if (HasFatalFailure()) return;

        EXPECT_EQ(c.firmware, Cell(0, 3));
        EXPECT_EQ(c.package, Cell(0, 4));
        const DeviceInfo& d = F()->Device(0);
        EXPECT_EQ(c.selectable ? 0 : 1, d.updateBlocked);
        EXPECT_EQ(c.selectable ? 1u : 0u, F()->UpdatableCount());
        EXPECT_EQ(c.selectable, Button(kSelectButton)->IsEnabled());
        // The record keeps the whole text the device sent, whatever follows the name.
        if (*c.versionText)
            EXPECT_EQ(0u, Narrow(d.versionText).rfind(c.versionText, 0)) << Narrow(d.versionText);
        else
            EXPECT_EQ("", Narrow(d.versionText));
        if (c.selectable) {
            EXPECT_EQ(0, d.imageIndex);
        }
    }
}

TEST_F(IdentifyTest, DeviceGoneBeforeItIsAskedStaysBlocked) {
    // Unplugged between the enumeration and the identification: the record
    // names a device that is no longer on the bus.
    bus = std::make_unique<SimBus>();
    frame = std::make_unique<FrameHolder>();
    DeviceInfo d = EmptyDeviceInfo();
    d.vendorId = DEVICE_VENDOR_ID;
    d.productId = 4;
    d.serialValue = 4321;
    std::wcscpy(d.serialNumber, L"00004321");
    std::wcscpy(d.firmwareVersion, L"99.999");  // whatever was there before
    d.updateBlocked = 0;

    F()->IdentifyDevice(d);
    EXPECT_EQ(1, d.updateBlocked);
    EXPECT_EQ("--.---", Narrow(d.firmwareVersion));
    EXPECT_EQ("", Narrow(d.versionText));
    EXPECT_EQ(0, d.imageFound);  // the package column shows "--.---"
    EXPECT_EQ(0u, F()->UpdatableCount());
}

// Answers the update dialog with a given result and records what it got.
struct ShownUpdate {
    bool shown = false;
    wxWindow* parent = nullptr;
};

class AnswerUpdate : public wxExpectModalBase<SettingsDialog, AnswerUpdate> {
public:
    AnswerUpdate(ShownUpdate& into, int result) : into_(&into), result_(result) {}

protected:
    int OnInvoked(SettingsDialog* dialog) const override {
        into_->shown = true;
        into_->parent = dialog->GetParent();
        return result_;
    }

private:
    ShownUpdate* into_;
    int result_;
};

TEST_F(IdentifyTest, SelectingAnIdentifiedDeviceRunsTheUpdateDialogOnIt) {
    ListOne(Kvd01({"--firmware-version", "QF1A.01.047.0000"}));
    ASSERT_EQ(0, F()->Device(0).updateBlocked);

    // A failed update brings the list back and refreshes it.
    ShownUpdate shown;
    wxTEST_DIALOG(F()->SelectDevice(0), AnswerUpdate(shown, wxID_ABORT));
    EXPECT_TRUE(shown.shown);
    EXPECT_EQ(F(), shown.parent);
    EXPECT_TRUE(F()->IsShown());
    EXPECT_TRUE(F()->RefreshTimer().IsRunning());
}

}  // namespace
