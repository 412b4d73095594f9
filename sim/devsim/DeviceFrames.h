// The device's side of the link frames: 0xBE, N, N payload bytes, then a
// 15-bit byte sum sent high byte first. The application firmware sums the
// payload only; the boot loader also adds 0xBE and N.
//
// Written apart from the program's own link code on purpose: the emulator
// must catch a program that misreads the format, not share its mistakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/devsim/UsbPort.h"

enum class FrameSum { Payload, Full };

// The 15-bit checksum of a payload under one of the two rules.
uint16_t FrameChecksum(const uint8_t* payload, size_t length, FrameSum kind);

// A whole frame for a payload of at most 255 bytes.
std::vector<uint8_t> BuildDeviceFrame(const uint8_t* payload, size_t length, FrameSum kind);

// Cuts a frame into 64-byte input reports; the last one is padded with fill.
std::vector<UsbPort::Report> CutIntoReports(const std::vector<uint8_t>& frame,
                                            const uint8_t* fill = nullptr);

// Collects frames from the program's output reports. The program starts every
// frame at the first byte of a report and pads the last report of a frame, so
// whatever follows a complete frame in its report is padding; a report that
// starts anything but a frame is ignored. A frame must be complete within
// 200 ms of its first report.
class DeviceFrameReceiver {
public:
    using Clock = std::chrono::steady_clock;
    // Called for each frame whose checksum matches the accepted rule.
    using FrameHandler = std::function<void(const std::vector<uint8_t>& payload)>;

    explicit DeviceFrameReceiver(FrameHandler handler) : handler_(std::move(handler)) {}
    void SetAccepted(FrameSum kind) { accepted_ = kind; }
    void Reset() { inFrame_ = false; }
    void Feed(const UsbPort::Report& report, Clock::time_point now);

    unsigned BadFrames() const { return badFrames_; }  // checksum wrong, or the other rule
    unsigned StrayReports() const { return stray_; }   // reports that start no frame
    unsigned TimedOut() const { return timedOut_; }    // frames cut off by the time limit
    bool InFrame() const { return inFrame_; }          // part of a frame is in

private:
    void Finish();

    FrameHandler handler_;
    FrameSum accepted_ = FrameSum::Payload;
    bool inFrame_ = false;
    std::vector<uint8_t> bytes_;  // the frame received so far, from 0xBE on
    Clock::time_point started_;
    unsigned badFrames_ = 0, stray_ = 0, timedOut_ = 0;
};
