#include "tests/update/DialogTestSupport.h"

#include <cstring>
#include <cwchar>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "common/Products.h"
#include "package/FirmwareImage.h"
#include "ui/SettingsDialog.h"
#include "ui/ControlNames.h"

using namespace update_window;

int DialogTestHook::Enter(wxDialog* dialog) {
    // The dialog under test runs for real; everything it shows is answered.
    if (dynamic_cast<SettingsDialog*>(dialog) != nullptr) return wxID_NONE;
    return wxTestingModalHook::Enter(dialog);
}

void DialogTestHook::ReportFailure(const wxString& message) {
    ADD_FAILURE() << message.utf8_string();
}

bool ExpectMessage::Matches(wxMessageDialog* dialog) const {
    const bool text = prefixOnly ? dialog->GetMessage().StartsWith(message)
                                 : dialog->GetMessage() == message;
    return text && dialog->GetMessage().Contains(part) && dialog->GetCaption() == caption;
}

int ExpectMessage::OnInvoked(wxMessageDialog* dialog) const {
    if (!Matches(dialog)) {
        if (IsOptional()) return wxID_NONE;
        ADD_FAILURE() << "message box \"" << dialog->GetMessage() << "\" ("
                      << dialog->GetCaption() << ") shown, expected " << GetDefaultDescription();
    }
    if (action) action();
    return wxID_OK;
}

wxString ExpectMessage::GetDefaultDescription() const {
    return "message box \"" + message + (prefixOnly ? "...\" (" : "\" (") + caption + ")";
}

int ExpectPassword::OnInvoked(wxPasswordEntryDialog* dialog) const {
    EXPECT_EQ(dialog->GetTitle(), "Enter password");
    EXPECT_TRUE(dialog->GetValue().empty()) << "the prompt starts empty";
    if (!confirm) return wxID_CANCEL;
    dialog->SetValue(password);
    return wxID_OK;
}

wxString ExpectPassword::GetDefaultDescription() const {
    return confirm ? "password prompt (answered)" : "password prompt (cancelled)";
}

namespace {

// Clicks "Begin Update" the way a user does, once the poll is through, and
// runs the test's watcher while the dialog is open.
class DialogDriver : public wxTimer {
public:
    DialogDriver(SettingsDialog& dialog, const DialogRun& run) : dialog(dialog), run(run) {}

    void Notify() override {
        ++ticks;
        if (ticks > kGiveUpTicks) {
            // Never hang a test run: a dialog still open this late has failed.
            ADD_FAILURE() << "the update dialog was still open after " << kGiveUpTicks / 100
                          << " s";
            Stop();
            dialog.EndModal(wxID_CANCEL);
            return;
        }
        // Nothing before the modal loop runs: showing the window may itself
        // dispatch timer events.
        if (!dialog.IsModal()) return;
        if (run.pressBegin && NeedsClick()) Click();
        if (run.watch) run.watch(dialog);
    }

private:
    bool ReadyToClick() {
        auto* button = Control<wxButton>(dialog, kBeginButton);
        if (button == nullptr || !button->IsShownOnScreen()) return false;
        if (!run.waitForPoll) return ticks > 20;
        auto* firmware = Control<wxStaticText>(dialog, kFirmwareText);
        // The poll has been through once every identity request went out;
        // the radio-module text (last) is the best sign of that.
        auto* radio = Control<wxStaticText>(dialog, kRadioText);
        const bool polled = firmware->GetLabel() != "N/A" && radio->GetLabel() != "N/A";
        return polled || ticks > 1000;  // 10 s: click anyway, the test then fails on its own
    }

    // A click lost on the way (the pointer is shared by the whole display) is
    // repeated while the button stays enabled.
    bool NeedsClick() {
        if (clickedAt == 0) return ReadyToClick();
        auto* button = Control<wxButton>(dialog, kBeginButton);
        return button->IsEnabled() && ticks - clickedAt > 100 && clicks < 5;
    }

    void Click() {
        clickedAt = ticks;
        ++clicks;
        dialog.Raise();
        auto* button = Control<wxButton>(dialog, kBeginButton);
        const wxRect r = button->GetScreenRect();
        wxUIActionSimulator sim;
        sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
        sim.MouseClick();
    }

    SettingsDialog& dialog;
    const DialogRun& run;
    static constexpr int kGiveUpTicks = 9000;  // 90 s
    int ticks = 0;
    int clickedAt = 0;
    int clicks = 0;
};

}  // namespace

int RunDialog(const DialogRun& run) {
    auto* dialog = new SettingsDialog(nullptr, run.device, wxID_ANY, wxDefaultPosition,
                                      wxDefaultSize, run.timing);
    if (run.inspect) run.inspect(*dialog);
    DialogDriver driver(*dialog, run);
    driver.Start(10);
    const int rc = dialog->ShowModal();
    driver.Stop();
    if (run.after) run.after(*dialog);
    delete dialog;
    return rc;
}

DeviceInfo MakeDevice(uint16_t productId, const wchar_t* serial, const wchar_t* versionText,
                      int imageIndex) {
    DeviceInfo d = EmptyDeviceInfo();
    d.vendorId = DEVICE_VENDOR_ID;
    d.productId = productId;
    std::wcsncpy(d.serialNumber, serial, 19);
    d.serialValue = static_cast<int32_t>(std::wcstol(serial, nullptr, 10));
    std::wcsncpy(d.productName, L"QUORVANTA", 99);
    std::wcsncpy(d.versionText, versionText, 199);
    d.imageIndex = imageIndex;
    if (imageIndex >= 0 && imageIndex < static_cast<int>(kFirmwareImageCount)) {
        const char* name = kFirmwarePackage[imageIndex].name;
        for (size_t i = 0; i < 199 && name[i] != '\0'; ++i)
            d.imageName[i] = static_cast<unsigned char>(name[i]);
        d.imageFound = 1;
    }
    return d;
}

int ImageIndex(const char* name) {
    for (unsigned i = 0; i < kFirmwareImageCount; ++i)
        if (std::strcmp(kFirmwarePackage[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}
