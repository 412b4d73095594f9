// One emulated device: its USB port, its application firmware (a model from
// sim/devsim/models) and its boot loader, the switch between the two, and the
// behaviours a test can switch on through the control socket.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/devsim/AppFirmware.h"
#include "sim/devsim/DeviceFrames.h"
#include "sim/devsim/EventLoop.h"
#include "sim/devsim/Options.h"
#include "sim/devsim/ProductTraits.h"
#include "sim/devsim/SRecordLine.h"
#include "sim/devsim/UsbPort.h"

class Device : public DeviceHost {
public:
    Device(EventLoop& loop, const DevsimOptions& options);

    bool Start(std::string& error);  // creates the firmware and plugs
    void Shutdown();                 // unplugs for good

    // One control command line; returns "ok", "ok <json>" or "error <text>".
    std::string Command(const std::string& line);

    // DeviceHost: a message from the application firmware to the program.
    void Send(const std::vector<uint8_t>& message) override;

private:
    enum class Mode { App, Boot };

    // Faults a test can arm; they stay armed until "fault none". Line numbers
    // count the line messages since the boot loader started, from 1.
    struct Faults {
        unsigned rejectLine = 0;
        unsigned silentLine = 0;
        unsigned unplugAtLine = 0;
        bool noMarker = false;
        bool nextLineAtEnd = false;
        bool loseEndAnswer = false;
        bool noReenumerate = false;
        bool ignoreBootEntry = false;  // 0xFC acknowledged, the firmware keeps running
        int lateMs = 0;
        int refuseWriteId = -1;  // writes {1|2, id, ...} of this id: no acknowledgement, not kept
        unsigned revertAtLine = 0;  // at this line the boot loader restarts the old firmware
        unsigned oldAfterEnd = 0;   // this many accepted images restart the old firmware
    };

    // Link level (Device.cpp)
    void OnReport(const UsbPort::Report& report);
    void OnFrame(const std::vector<uint8_t>& payload);
    void OnAppMessage(const std::vector<uint8_t>& message);
    bool RefusesWrite(const std::vector<uint8_t>& message) const;
    std::string AckSilence(const std::string& args);
    void Emit(const std::vector<uint8_t>& payload, FrameSum sum, bool evenIfSilent = false);
    void Transmit(const std::vector<uint8_t>& payload, FrameSum sum);
    void SendGarbage();
    // Runs action after everything emitted so far has gone out.
    void AfterEmitted(std::function<void()> action);

    // USB presence (Device.cpp)
    bool PlugNow(std::string& error);
    void UnplugNow();
    void Reenumerate(Mode target, int delayMs);
    void EnterMode(Mode mode);
    const std::string& CurrentSerial() const {
        return mode_ == Mode::App ? appSerial_ : bootSerial_;
    }
    bool RebuildFirmware(bool keepSettings, std::string& error);

    // Boot loader (DeviceBoot.cpp)
    void OnBootMessage(const std::vector<uint8_t>& message);
    void OnBootLine(const uint8_t* line, size_t length);
    void BootAnswer(const std::string& text);
    void ResetBootSession();

    // Control commands (DeviceControl.cpp)
    std::string Status() const;
    std::string FaultCommand(const std::string& args);
    std::string PlugCommand(const std::string& args);
    std::string SendCommand(const std::string& args);
    std::string SettingsCommand(const std::string& command, const std::string& args);
    std::string SrecDump(const std::string& path) const;
    std::string RebootIdentityCommand(const std::string& command, const std::string& args);
    std::string FaultsJson() const;

    // Answers of the firmware that come late or not at all, while the
    // acknowledgements go out at once (DeviceAnswers.cpp).
    struct AnswerFaults {
        int lateMs = 0;                // answers to the listed requests go out this late
        std::vector<uint8_t> lateIds;  // first bytes of those requests; empty: every request
        unsigned lose = 0;             // so many answers to the listed requests are lost
        std::vector<uint8_t> loseIds;  // first bytes of those requests; empty: every request
    };
    std::string AnswerFaultCommand(const std::string& command, const std::string& args);
    // True when the answer was taken care of (lost or sent late).
    bool DivertAnswer(const std::vector<uint8_t>& answer);

    EventLoop& loop_;
    DevsimOptions options_;
    const ProductTraits* traits_;
    std::unique_ptr<UsbPort> port_;
    DeviceFrameReceiver receiver_;
    FirmwareIdentity identity_;
    std::unique_ptr<AppFirmware> firmware_;

    Mode mode_ = Mode::App;
    std::string appSerial_, bootSerial_;
    uint64_t epoch_ = 0;  // bumped by an explicit plug/unplug: pending switches lapse
    bool acks_ = true;
    bool garbage_ = false;
    int delayMs_ = 0;
    EventLoop::Clock::time_point lastEmit_{};  // when the last emitted message is due
    unsigned pendingEmits_ = 0;                // emitted messages waiting for their time
    Faults faults_;
    std::vector<std::vector<uint8_t>> received_;
    AnswerFaults answerFaults_;
    int answering_ = -1;  // first byte of the request the firmware answers, or -1
    uint64_t plugs_ = 0;  // bumped at every plug: a late answer never crosses one
    std::minstd_rand random_;

    // Boot-loader session
    unsigned linesSeen_ = 0;
    unsigned linesRejected_ = 0;
    std::vector<std::string> acceptedLines_;  // since the last S0 header
    std::string headerName_;                  // firmware named by the last S0 header
    // Who the next firmware the boot loader starts says it is ("reboot-identity",
    // "reboot-imei"): another unit's block or IMEI; empty: unchanged.
    std::vector<uint8_t> rebootIdentity_;
    // The boot loader gives up the image: the firmware it had starts again,
    // with its settings (what a device whose boot loader reverts does).
    bool revertNext_ = false;
    std::string rebootImei_;
    uint64_t dataBytes_ = 0;
};
