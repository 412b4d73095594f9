// The modal dialog that carries out one firmware update of one device: it
// shows the device's identity, and on "Begin Update" runs the update engine:
// open a session and read the settings, stream the image to the boot loader,
// wait for the device to boot its new firmware, open a session again and
// write the settings back. A device that already runs its boot loader only
// gets the image.
//
// Threads: while the dialog is shown, the engine runs on a thread of its own
// (ui/EngineThread.h), so a device that stops acknowledging never holds up
// the window. The controls are touched on the GUI thread only: the engine's
// reports and the identity texts reach them through CallAfter, and the
// password prompt and the "Update Ok!" box are shown there while the engine
// thread waits for them. The thread starts when the dialog is shown and is
// joined before it is hidden (EndModal included) and in the destructor.
//
// ShowModal returns wxID_OK when the dialog ends idle (update done, password
// prompt cancelled, session never answered, closed with the title-bar box
// while idle) and wxID_ABORT after a failure or when left with "Exit".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "common/DeviceInfo.h"
#include "drivers/IdentityTexts.h"
#include "engine/UpdateEngine.h"

class EngineThread;

class wxButton;
class wxCheckBox;
class wxGauge;
class wxPanel;
class wxStaticText;

// The dialog is a view of an UpdateEngine: the engine runs the update on the
// dialog's engine thread, and the controls show what the engine reports.
class SettingsDialog : public wxDialog, public IdentityTexts, private UpdateObserver {
public:
    using Timing = UpdateTiming;

    SettingsDialog(wxWindow* parent, DeviceInfo device, wxWindowID id = wxID_ANY,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                   const UpdateTiming& timing = UpdateTiming());
    ~SettingsDialog() override;

    // The driver writes the six "Device Info" texts from the device's answers
    // (on the GUI thread: the engine thread passes them on).
    void SetIdentityText(IdentityField field, const wxString& text) override;

    // Shown: the engine thread starts. Hidden: it is joined first.
    bool Show(bool show = true) override;

    // Runs a callable somewhere else, now or later (ui/EngineEnd.h's EndLater).
    using Elsewhere = std::function<void(std::function<void()>)>;
    // The destructor hands the engine's end (the session ended, the driver's
    // threads stopped) to elsewhere instead of running it on the calling thread.
    void EndEngineElsewhere(Elsewhere elsewhere) { endElsewhere = std::move(elsewhere); }

    // The update this dialog shows (its state, its driver); never null. Only
    // while the dialog is not shown (set-up before ShowModal, results after
    // it): the engine thread owns it in between. EventSink() is for any thread.
    UpdateEngine& Engine() { return *engine; }

    // Control ids, allocated at start-up; the controls carry these names.
    static const long ID_CHECKBOX1;
    static const long ID_GAUGE2;
    static const long ID_CHECKBOX2;
    static const long ID_GAUGE1;
    static const long ID_CHECKBOX3;
    static const long ID_CHECKBOX4;
    static const long ID_GAUGE3;
    static const long ID_CHECKBOX5;
    static const long ID_GAUGE4;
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
    static const long ID_TIMER_BLINK;

private:
    // The six identity texts the driver writes, in the order of IdentityField.
    static constexpr int kIdentityTextCount = 6;

    // Construction (SettingsDialogLayout.cpp).
    void CreateControls();
    wxPanel* CreateStagePanel(wxWindow* parent);
    void CreateDeviceInfo(wxWindow* parent, wxSizer* into);
    void ShowSettingsRows(bool show);
    void DisableBootLoaderRows();

    // Buttons, timers and closing (SettingsDialog.cpp).
    void OnBeginUpdate(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnIgnoredClick(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnBlinkTimer(wxTimerEvent& event);
    void OnUpdateBegun();
    void FinishClose();

    // What the engine reports, on the GUI thread (SettingsDialogView.cpp).
    void OnStageStarted(UpdateStage stage) override;
    void OnStageDone(UpdateStage stage) override;
    void OnProgress(UpdateStage stage, int value, int range) override;
    void OnSettingsSupport(bool supported) override;
    bool OnPasswordNeeded(wxString& password) override;
    void OnNotice(const wxString& text) override;
    void OnSucceeded() override;
    void OnFailed(int code, const wxString& advice) override;
    void OnEnded() override;
    wxCheckBox* BoxOf(UpdateStage stage) const;
    wxGauge* GaugeOf(UpdateStage stage) const;  // null for the reboot

    const UpdateTiming timing;
    Elsewhere endElsewhere;
    // The engine reports to its thread, which is destroyed after it.
    std::unique_ptr<EngineThread> engineThread;
    std::unique_ptr<UpdateEngine> engine;
    bool closing = false;  // the engine thread was asked to end: the dialog closes then
    bool failed = false;   // the update failed: ShowModal returns wxID_ABORT
    // A boot loader with no record of the device (no recover set): only the
    // image goes in, and "Update Ok!" says that no settings were carried.
    // Taken when the dialog is shown, before the engine thread owns the engine.
    bool carriesNoSettings = false;

    wxTimer blinkTimer;

    wxCheckBox* readBox = nullptr;       // ID_CHECKBOX1
    wxGauge* readGauge = nullptr;        // ID_GAUGE2
    wxCheckBox* burnBox = nullptr;       // ID_CHECKBOX2
    wxGauge* burnGauge = nullptr;        // ID_GAUGE1
    wxCheckBox* rebootBox = nullptr;     // ID_CHECKBOX3
    wxCheckBox* writeBox = nullptr;      // ID_CHECKBOX4
    wxGauge* writeGauge = nullptr;       // ID_GAUGE3
    wxCheckBox* verifyBox = nullptr;     // ID_CHECKBOX5
    wxGauge* verifyGauge = nullptr;      // ID_GAUGE4
    wxStaticText* statusLine = nullptr;  // ID_STATICTEXT1
    wxButton* beginButton = nullptr;     // ID_BUTTON1
    wxButton* exitButton = nullptr;      // ID_BUTTON3
    wxStaticText* identity[kIdentityTextCount] = {};
};
