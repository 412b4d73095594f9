// What the burner tests share: an event handler that records what reaches it,
// small S-record images, and a run of one BurnerThread against the simulated bus.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <wx/event.h>

#include "package/FirmwareImage.h"
#include "update/BurnerThread.h"

class CommunicationThread;
class DevSim;

// Records every event posted to it, on whatever thread posts it.
class EventLog : public wxEvtHandler {
public:
    struct Entry {
        wxEventType type;
        int id;
        int value;
    };
    void QueueEvent(wxEvent* event) override;

    // Waits until an event of this type has arrived; false after timeoutMs.
    bool WaitFor(wxEventType type, int timeoutMs);
    std::vector<Entry> Of(wxEventType type);

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Entry> entries;
};

// An S-record image held by the test.
class TestImage {
public:
    explicit TestImage(std::string text);
    TestImage(const TestImage&) = delete;
    const FirmwareImage* Get() const { return &image; }
    const std::string& Text() const { return text; }

private:
    std::string text;
    FirmwareImage image;
};

// One S-record line with its checksum, without the line end.
std::string SRecord(char type, uint32_t address, const std::vector<uint8_t>& data);
// A header, 'dataLines' data records of 16 bytes and, when 'terminator' is not
// 0, that terminating record ('7', '8' or '9'); lines end in 'lineEnd'.
std::string MakeImageText(const std::string& name, int dataLines, char terminator = '9',
                          const std::string& lineEnd = "\r\n");

// Short waits for the tests; the boot-entry steps keep their order and counts.
BurnerThread::Timing ShortTiming();

// Messages the emulator received from the program, as lower-case hex.
std::vector<std::string> Received(DevSim& device);
// How many of them were boot probes and how many S-record line messages.
int CountProbes(const std::vector<std::string>& received);
int CountLines(const std::vector<std::string>& received);
// Waits until the emulator has received at least 'lines' line messages.
bool WaitForLines(DevSim& device, int lines, int timeoutMs);
// A value of the emulator's status ("mode", "firmware", ...), as text.
std::string StatusField(DevSim& device, const std::string& key);

// One transfer: creates and runs the thread, waits for its result, checks the
// events that a transfer must always produce, and deletes the thread.
struct BurnRun {
    EventLog log;
    // Borrowed by the burner, or handed over to it (and forgotten here) when
    // the device is in its boot loader.
    CommunicationThread* deviceLink = nullptr;
    BurnerThread* burner = nullptr;
    // The serial number of the device's record ("": none).
    std::wstring deviceSerial;

    void Start(uint16_t productId, bool bootLoaderMode, const FirmwareImage* image,
               const char* marker, const wchar_t* bootSerial,
               const BurnerThread::Timing& timing = ShortTiming());
    // The one result code, or 0 when none arrived within timeoutMs. Checks
    // that exactly one arrives and that progress only ever rose.
    int Result(int timeoutMs);
    // Deletes the thread and waits until it has ended.
    void Finish();
    ~BurnRun();
};
