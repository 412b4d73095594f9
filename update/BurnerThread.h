// The worker thread that puts one firmware image into a device: it restarts
// the device into its boot loader (or takes over one already there), opens its
// own link to the boot loader, waits for the boot loader's marker, streams the
// S-record text one line per message and reports progress and exactly one
// result code to its event handler.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <wx/event.h>
#include <wx/thread.h>

#include "common/DeviceInfo.h"
#include "link/BootFrameSink.h"
#include "link/OutgoingMessage.h"
#include "package/FirmwareImage.h"
#include "platform/Platform.h"
#include "update/BurnResult.h"

class CommunicationThread;


// Created detached and run by the driver; it idles once its result is out and
// ends only through wxThread::Delete, which returns once the thread has ended
// and its boot link is closed.
class BurnerThread : public wxThread, public BootFrameSink {
public:
    // deviceLink is the driver's link to the device (may be null):
    //   - bootLoaderMode false: borrowed; the device gets 0xFC on it at the
    //     start. Its owner keeps it and must stop this thread (Delete) before
    //     it stops the link.
    //   - bootLoaderMode true: handed over; its owner forgets it at once. This
    //     thread stops it at the start (it holds the USB device the boot link
    //     needs), or when it ends or is deleted without having started.
    // No other thread touches the owner's copy of the pointer meanwhile, so
    // the owner may stop this thread and go away at any time.
    BurnerThread(wxEvtHandler* handler, DeviceInfo device, CommunicationThread* deviceLink,
                 bool bootLoaderMode, const FirmwareImage* image, const char* marker,
                 const wchar_t* bootSerial);
    ~BurnerThread() override;

    // Called on the boot link's thread for every full-checksum frame.
    int OnBootFrame(const char* payload, int length) override;

    // Waits and counts, in milliseconds and polls; defaults are the device
    // protocol's. Tests shorten them. Set before Run().
    struct Timing {
        uint32_t stepMs = 100;         // cadence of the boot-entry step
        uint32_t bootPolls = 500;      // polls for the boot loader's USB device (about 50 s)
        uint32_t markerProbes = 1000;  // probes for the marker (about 5 minutes)
        uint32_t probePauseMs = 200;   // pause after each probe
        uint32_t lineWaitMs = 1500;    // wait for the answer to one line
        // After stopping the link of a device already in its boot loader.
        uint32_t takeoverPauseMs = 500;
        // After the terminating record: how often the link is checked.
        uint32_t dropLookMs = 10;
        uint32_t twinLookMs = 250;  // while streaming: how often the bus is looked at for
                                    // a second boot loader (an enumeration costs more
                                    // than a line)
    };
    void SetTiming(const Timing& t) { timing = t; }
    // What every new object starts with; tests shorten it process-wide.
    static Timing& DefaultTiming() {
        static Timing t;
        return t;
    }

protected:
    ExitCode Entry() override;

private:
    Timing timing = DefaultTiming();

    // wxThread::Delete does not wait for a detached thread on every port; this
    // makes it wait until the thread has ended, so that whoever deletes it may
    // go away (or the program end) right after.
    void OnDelete() override;
    // What the deleter waits on; it keeps the block alive beyond the object.
    struct Ending {
        std::mutex mutex;
        std::condition_variable changed;
        bool deleterCame = false;  // guarded by mutex
        bool ended = false;        // guarded by mutex
    };
    std::shared_ptr<Ending> ending = std::make_shared<Ending>();
    void AwaitDeleter();

    void RunPhases();
    // Boot entry, then the stream; returns the result code.
    int Transfer();
    int BootEntryStep();
    int StreamStep();
    int SendNextLine();
    void AwaitAnswer();
    void SignalDeviceLink();
    void OpenBootLink();
    int WaitForBootDevice();
    int WaitForMarker();
    bool SeveralBootLoaders();
    bool DeviceStillAttached();
    bool TwinAppeared();
    void CloseBootLink();
    void PostProgress(uint32_t consumedBytes);
    void Post(const wxEventType& type, int value);

    // Inputs.
    wxEvtHandler* handler;
    DeviceInfo device;
    CommunicationThread* deviceLink;  // see the constructor; only this thread uses it
    const bool bootLoaderMode;
    const FirmwareImage* image;
    const std::string marker;
    const std::wstring bootSerial;

    // Boot entry.
    int bootState = 0;
    uint32_t bootCounter = 0;

    // Stream.
    int streamState = 0;
    uint32_t consumed = 0;
    int lastPercent = 0;
    int result = 0;
    uint32_t answerDeadline = 0;
    bool lineWhole = false;     // the line in flight was written whole
    uint32_t nextTwinLook = 0;  // when the stream next looks for a second boot loader

    // Owned: the link to the boot loader and the queue it reads (never fed).
    CommunicationThread* bootLink = nullptr;
    OutgoingQueue* bootQueue;

    // Set by OnBootFrame on the boot link's thread.
    platform::AutoResetEvent lineAccepted;
    platform::AutoResetEvent lineRejected;
    platform::AutoResetEvent nextLine;
    platform::AutoResetEvent markerSeen;

    static constexpr int kLineBufferSize = 1024;
    uint8_t line[kLineBufferSize];
    int lineLength = 0;
};
