/*
 * Runs one firmware transfer for a test and judges it from two sides: the events the burner posts
 * and the messages the emulator reports. Start gives the burner the run's EventLog as its handler;
 * Result then waits on that log from the test's thread and checks what was recorded. A mutex
 * guards the entries, since posting and reading happen on different threads. The emulator helpers
 * keep no state and ask the device anew on each call.
 */
#include "tests/burner/BurnTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <thread>

#include <nlohmann/json.hpp>

#include "link/CommunicationThread.h"
#include "link/LinkEvents.h"
#include "sim/support/SimBus.h"
#include "tests/EmulatorAnswer.h"

// ---- EventLog ---------------------------------------------------------------

void EventLog::QueueEvent(wxEvent* event) {
    // Copied out first because the event is deleted below; an event that is no command event keeps
    // the value 0.
    Entry e{event->GetEventType(), event->GetId(), 0};
    if (auto* command = dynamic_cast<wxCommandEvent*>(event)) {
        e.value = command->GetInt();
        // Message events carry a payload copy that the receiver releases.
        if (e.type == EVT_LINK_MESSAGE || e.type == EVT_LINK_BOOT_MESSAGE)
            delete[] static_cast<uint8_t*>(command->GetClientData());
    }
    // QueueEvent takes ownership of the event. Nothing is dispatched to handlers, so the tests
    // need no event loop.
    delete event;
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(e);
    }
    arrived.notify_all();
}

bool EventLog::WaitFor(wxEventType type, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is checked before sleeping, and entries are never removed, so an event that
    // arrived before the call counts too.
    return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const Entry& e : entries)
            if (e.type == type) return true;
        return false;
    });
}

// Returns a copy in order of arrival, which the caller can read without the lock.
std::vector<EventLog::Entry> EventLog::Of(wxEventType type) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Entry> out;
    for (const Entry& e : entries)
        if (e.type == type) out.push_back(e);
    return out;
}

// ---- Images -----------------------------------------------------------------

TestImage::TestImage(std::string t) : text(std::move(t)) {
    std::memset(&image, 0, sizeof image);
    std::snprintf(image.name, sizeof image.name, "test image");
    image.size = static_cast<uint32_t>(text.size());
    // Points into this object's own string, so the TestImage must outlive the transfer that reads
    // it.
    image.text = text.c_str();
}

// Example: type '9', address 0x1000 and no data give the bytes 03 10 00, their sum 0x13 and the
// checksum 0xEC, so "S9031000EC".
std::string SRecord(char type, uint32_t address, const std::vector<uint8_t>& data) {
    int addressBytes = 2;
    if (type == '2' || type == '8') addressBytes = 3;
    if (type == '3' || type == '7') addressBytes = 4;
    std::vector<uint8_t> bytes;
    // Counts the address, data and checksum bytes but not itself. It is one byte, so a two-byte
    // address leaves room for at most 252 data bytes.
    bytes.push_back(static_cast<uint8_t>(addressBytes + data.size() + 1));
    // High byte first; address bits beyond the chosen width are dropped.
    for (int i = addressBytes - 1; i >= 0; --i)
        bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<uint8_t>(~sum));
    std::string line = std::string("S") + type;
    char hex[3];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line;
}

std::string MakeImageText(const std::string& name, int dataLines, char terminator,
                          const std::string& lineEnd) {
    std::string text = SRecord('0', 0, std::vector<uint8_t>(name.begin(), name.end())) + lineEnd;
    for (int i = 0; i < dataLines; ++i) {
        std::vector<uint8_t> data(16);
        // The values run on from line to line, 00 to 0F and then 10 to 1F, and repeat after 16
        // lines.
        for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(i * 16 + k);
        text += SRecord('1', 0x1000 + 16 * i, data) + lineEnd;
    }
    if (terminator != 0) text += SRecord(terminator, 0x1000, {}) + lineEnd;
    return text;
}

BurnerThread::Timing ShortTiming() {
    BurnerThread::Timing t;
    t.stepMs = 10;
    t.bootPolls = 300;     // 3 s for the boot loader's USB device
    t.markerProbes = 100;  // about 3 s of probes
    t.probePauseMs = 20;
    t.lineWaitMs = 1000;
    t.takeoverPauseMs = 50;
    return t;
}

// ---- Emulator ---------------------------------------------------------------

namespace {

// The line prefix begins with these same digits, so a probe must match whole, while a line is
// recognised by its start.
const std::string kProbeHex = "fc46575f";
const std::string kLineHex = "fc46575f535245";


}  // namespace

std::vector<std::string> Received(DevSim& device) {
    std::vector<std::string> out;
    const nlohmann::json list = sim_test::Answer(device, "received");
    // An answer that is no array looks the same as a device that received nothing.
    if (!list.is_array()) return out;
    for (const auto& item : list)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

int CountProbes(const std::vector<std::string>& received) {
    int n = 0;
    for (const std::string& m : received) n += m == kProbeHex;
    return n;
}

int CountLines(const std::vector<std::string>& received) {
    int n = 0;
    // Searching backwards from position 0 can match only at the start of the message.
    for (const std::string& m : received) n += m.rfind(kLineHex, 0) == 0;
    return n;
}

bool WaitForLines(DevSim& device, int lines, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Counts everything received so far, not just what arrives during this call.
        if (CountLines(Received(device)) >= lines) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string StatusField(DevSim& device, const std::string& key) {
    const nlohmann::json status = sim_test::Answer(device, "status");
    if (!status.is_object() || !status.contains(key)) return "";
    const nlohmann::json& v = status[key];
    // Numbers come back as their JSON text, so a count of zero reads "0"; a missing key gives "".
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// ---- BurnRun ----------------------------------------------------------------

void BurnRun::Start(uint16_t productId, bool bootLoaderMode, const FirmwareImage* image,
                    const char* marker, const wchar_t* bootSerial,
                    const BurnerThread::Timing& timing) {
    DeviceInfo device = EmptyDeviceInfo();
    device.productId = productId;
    std::wcsncpy(device.serialNumber, deviceSerial.c_str(), 30);
    burner = new BurnerThread(&log, device, deviceLink, bootLoaderMode, image, marker, bootSerial);
    // A device link of a device in its boot loader goes to the burner.
    if (bootLoaderMode) deviceLink = nullptr;
    // Set before Run, so the thread starts out with these waits.
    burner->SetTiming(timing);
    // A failed ASSERT leaves only Start; the calling test goes on.
    ASSERT_EQ(burner->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(burner->Run(), wxTHREAD_NO_ERROR);
}

int BurnRun::Result(int timeoutMs) {
    if (!log.WaitFor(EVT_LINK_RESULT, timeoutMs)) return 0;
    // A second result would arrive right behind the first, if at all.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto results = log.Of(EVT_LINK_RESULT);
    EXPECT_EQ(results.size(), 1u) << "exactly one result per transfer";
    EXPECT_EQ(results[0].id, -1);

    const auto progress = log.Of(EVT_BURN_PROGRESS);
    EXPECT_LE(progress.size(), 101u);
    // Starting from 0 means a progress value of 0 fails as well: only 1 to 100 pass.
    int last = 0;
    for (const auto& p : progress) {
        EXPECT_EQ(p.id, -1);
        EXPECT_GT(p.value, last) << "progress only rises, each value once";
        EXPECT_LE(p.value, 100);
        last = p.value;
    }
    return results[0].value;
}

void BurnRun::Finish() {
    // Lets a test call Finish itself and the destructor call it again.
    if (burner == nullptr) return;
    // Returns once the thread has ended and closed its boot link.
    burner->Delete();
    burner = nullptr;
}

BurnRun::~BurnRun() {
    // The burner ends first because it may still be using the borrowed device link. A link that
    // was handed over is null here and is left alone.
    Finish();
    if (deviceLink != nullptr) deviceLink->RequestStop();
    deviceLink = nullptr;
}
