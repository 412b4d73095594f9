// The names the windows give their controls (wxWindow::GetName): each control
// once, under what it is. A control is found by its name (the tests look them up
// so); one name stands for a different control in each window.
#pragma once

// The device list window (kvd03_configureFrame).
namespace list_window {
constexpr char kPanel[] = "ID_PANEL1";
constexpr char kList[] = "ID_LISTCTRL1";
constexpr char kEmptyHint[] = "ID_STATICTEXT1";  // under the list while it is empty
constexpr char kSelectButton[] = "ID_BUTTON1";
constexpr char kCloseButton[] = "ID_BUTTON2";
constexpr char kRefreshButton[] = "ID_BUTTON3";
constexpr char kUpdateSelectedButton[] = "ID_BUTTON4";
}  // namespace list_window

// The update window (SettingsDialog).
namespace update_window {
constexpr char kPanel[] = "ID_PANEL1";
constexpr char kStagePanel[] = "ID_PANEL2";
constexpr char kReadBox[] = "ID_CHECKBOX1";
constexpr char kReadGauge[] = "ID_GAUGE2";
constexpr char kBurnBox[] = "ID_CHECKBOX2";
constexpr char kBurnGauge[] = "ID_GAUGE1";
constexpr char kRebootBox[] = "ID_CHECKBOX3";
constexpr char kWriteBox[] = "ID_CHECKBOX4";
constexpr char kWriteGauge[] = "ID_GAUGE3";
constexpr char kVerifyBox[] = "ID_CHECKBOX5";
constexpr char kVerifyGauge[] = "ID_GAUGE4";
constexpr char kStatusLine[] = "ID_STATICTEXT1";
constexpr char kBeginButton[] = "ID_BUTTON1";
constexpr char kExitButton[] = "ID_BUTTON3";
// The six texts of "Device Info", in the order they stand.
constexpr char kFirmwareText[] = "ID_STATICTEXT2";  // "Device FW"
constexpr char kSerialText[] = "ID_STATICTEXT6";
constexpr char kImeiText[] = "ID_STATICTEXT3";
constexpr char kGsmText[] = "ID_STATICTEXT4";
constexpr char kGpsText[] = "ID_STATICTEXT5";
constexpr char kRadioText[] = "ID_STATICTEXT7";  // "SRD FW", the short-range radio's
}  // namespace update_window

// The notices window (AboutDialog).
namespace about_window {
constexpr char kTopPanel[] = "ID_PANEL1";
constexpr char kPicture[] = "ID_STATICBITMAP1";
constexpr char kNotices[] = "ID_TEXTCTRL1";
constexpr char kBottomPanel[] = "ID_PANEL3";
constexpr char kOkButton[] = "ID_BUTTON1";
}  // namespace about_window

// The update history window.
namespace history_window {
constexpr char kTable[] = "ID_HISTORY_LIST";
}  // namespace history_window
