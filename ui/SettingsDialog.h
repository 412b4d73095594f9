// The modal dialog that carries out one firmware update of one device: it
// shows the device's identity, and on "Begin Update" runs a timer-driven state
// machine on the GUI thread: open a session and read the settings, stream the
// image to the boot loader, wait for the device to boot its new firmware, open
// a session again and write the settings back. A device that already runs its
// boot loader only gets the image.
//
// ShowModal returns wxID_OK when the dialog ends idle (update done, password
// prompt cancelled, session never answered, closed with the title-bar box
// while idle) and wxID_ABORT after a failure or when left with "Exit".
#pragma once

#include <cstdint>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "app/DeviceInfo.h"
#include "drivers/IdentityTexts.h"
#include "ui/SessionAccess.h"

class kvd_device;
class wxButton;
class wxCheckBox;
class wxGauge;
class wxPanel;
class wxStaticText;

class SettingsDialog : public wxDialog, public IdentityTexts {
public:
    // Ticks, counts and pauses; the defaults are the device protocol's. Tests
    // shorten them through DefaultTiming() before creating a dialog.
    struct Timing {
        int firstStepMs = 100;            // first tick of the step timer
        int stepMs = 10;                  // every further tick of the step timer
        int firstPollMs = 100;            // first tick of the device poll
        int pollMs = 50;                  // every further tick of the device poll
        int blinkMs = 500;                // blinking of the running stage's box
        int rebootTicks = 5000;           // ticks to wait for the device after the burn
        unsigned accessTicks = 100;       // ticks to wait for the session answer
        unsigned accessResendTicks = 20;  // the session request is repeated this often
        unsigned rebootPauseMs = 500;     // pause once the device is back after the burn
        unsigned endSessionPauseMs = 500; // pause after ending the session on destruction
        unsigned disconnectPauseMs = 2000;// pause when the link drops during an update
    };
    static Timing& DefaultTiming();

    SettingsDialog(wxWindow* parent, DeviceInfo device, wxWindowID id = wxID_ANY,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    ~SettingsDialog() override;

    // The driver writes the six "Device Info" texts from the device's answers.
    void SetIdentityText(IdentityField field, const wxString& text) override;

    // Control ids, allocated at start-up; the controls carry these names.
    static const long ID_CHECKBOX1;
    static const long ID_GAUGE2;
    static const long ID_CHECKBOX2;
    static const long ID_GAUGE1;
    static const long ID_CHECKBOX3;
    static const long ID_CHECKBOX4;
    static const long ID_GAUGE3;
    static const long ID_STATICTEXT1;
    static const long ID_BUTTON1;
    static const long ID_BUTTON3;
    static const long ID_STATICTEXT6;
    static const long ID_STATICTEXT3;
    static const long ID_STATICTEXT4;
    static const long ID_STATICTEXT5;
    static const long ID_STATICTEXT7;
    static const long ID_PANEL1;
    static const long ID_PANEL2;
    static const long ID_TIMER_STEP;
    static const long ID_TIMER_POLL;
    static const long ID_TIMER_BLINK;

    // Failure codes of the dialog's own stages (the burn's codes come from
    // BurnerThread).
    static constexpr int kFailNoReboot = 50;
    static constexpr int kFailLinkLost = 70;
    static constexpr int kFailImageRefused = 254;  // also: the model has no driver
    static constexpr int kFailNoSessionAfterBurn = 60;

private:
    // The six identity texts the driver writes, in the order of IdentityField.
    static constexpr int kIdentityTextCount = 6;

    // Construction (SettingsDialogLayout.cpp).
    void CreateControls();
    wxPanel* CreateStagePanel(wxWindow* parent);
    void CreateDeviceInfo(wxWindow* parent, wxSizer* into);
    void ShowSettingsRows(bool show);
    void DisableBootLoaderRows();
    void CreateDriver();

    // Event handlers (SettingsDialog.cpp).
    void OnLinkResult(wxCommandEvent& event);
    void OnBurnProgress(wxCommandEvent& event);
    void OnLinkMessage(wxCommandEvent& event);
    void OnLinkConnected(wxCommandEvent& event);
    void OnLinkDisconnected(wxCommandEvent& event);
    void OnLinkBootMessage(wxCommandEvent& event);
    void OnBeginUpdate(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnIgnoredClick(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    // Device poll and blinking (SettingsDialogPoll.cpp).
    void OnPollTimer(wxTimerEvent& event);
    void RunPollStep();
    void DecideSettingsSupport();
    void OnBlinkTimer(wxTimerEvent& event);

    // State machine (SettingsDialogSteps.cpp). Each returns true when the
    // step timer is to be re-armed.
    void OnStepTimer(wxTimerEvent& event);
    bool RunStep();
    void AccessAnswer();
    void ReadSettings();
    void WriteSettings();
    void WriteOnePair();
    bool IdleEnd();
    void SelectImage();
    void AwaitBurn();
    void StartBurn();
    void AwaitReboot();
    void Success();
    bool Failure();
    void EnterStage(int newState);
    void Fail(int code);

    Timing timing;
    kvd_device* driver = nullptr;  // owned
    DeviceInfo device;

    int phase = 0;  // 0 idle, 1 update started (also set by Exit), 2 device back after the burn
    int state = 6;
    int result = 0;
    bool settingsSupported = true;
    bool bootLoaderMode = false;
    int imageIndex = -1;
    int pollStep = 0;
    SessionAccess access;

    // Stage 1 (read) and stage 4 (write) bookkeeping. stageFirstTick marks the
    // tick that sets a stage up.
    bool stageFirstTick = false;
    unsigned idNext = 0;
    int readRange = 0;
    int tickCount = 0;
    int tickTotal = 143;
    int lastPercent = 0;
    unsigned element = 0;
    unsigned total = 0;
    int rebootTicks = 0;

    wxTimer stepTimer;
    wxTimer pollTimer;
    wxTimer blinkTimer;

    wxCheckBox* readBox = nullptr;     // ID_CHECKBOX1
    wxGauge* readGauge = nullptr;      // ID_GAUGE2
    wxCheckBox* burnBox = nullptr;     // ID_CHECKBOX2
    wxGauge* burnGauge = nullptr;      // ID_GAUGE1
    wxCheckBox* rebootBox = nullptr;   // ID_CHECKBOX3
    wxCheckBox* writeBox = nullptr;    // ID_CHECKBOX4
    wxGauge* writeGauge = nullptr;     // ID_GAUGE3
    wxStaticText* statusLine = nullptr;// ID_STATICTEXT1
    wxButton* beginButton = nullptr;   // ID_BUTTON1
    wxButton* exitButton = nullptr;    // ID_BUTTON3
    wxStaticText* identity[kIdentityTextCount] = {};

    wxDECLARE_EVENT_TABLE();
};
