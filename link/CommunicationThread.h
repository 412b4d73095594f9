// The worker thread that owns the HID connection to one device: it opens the
// device (and keeps retrying while it is absent), reads input reports every
// 10 ms and feeds them to the frame receiver, sends queued messages as frames
// that wait for the device's acknowledgement, and reports connection changes and
// received messages to its owner by events or by a plain callback.
//
// Life of a link, as its owner sees it:
//   - Create with new, then Create() and Run(); if Create() fails, delete it.
//   - The thread is detached and only ends through RequestStop(): it never ends
//     by itself (an absent or failing device only makes it retry), so the
//     owner's pointer stays valid until RequestStop() returns.
//   - RequestStop() blocks (without processing GUI events) until the thread has
//     closed its handle, released its frames, destroyed its object and ended,
//     the toolkit's own clean-up of the thread included (so the program may end
//     right after). When it returns the object is gone: forget the pointer,
//     never call RequestStop() twice. From then on the thread touches neither
//     the owner's queue nor its handler nor its callback, so the owner may
//     destroy them.
//   - Events the thread posted before it ended may still wait in the handler's
//     event queue; their payload copies belong to the handler like any other.
//   - g_linkThreadActive cannot tell one link from another (any link's end
//     clears it); an owner knows its own link has ended because its call to
//     RequestStop() has returned.
//   - Called from the link's own callback (on the link thread), RequestStop()
//     cannot wait for itself: it only asks, and the thread ends once the
//     callback has returned. Forget the pointer all the same.
//   - Do not call RequestStop() while holding a lock that the link's callback
//     (or the burner's OnBootFrame) takes: the thread may be inside it and
//     RequestStop() waits for the thread.
//   - A link that was created (Create() succeeded) but whose Run() failed has a
//     system thread waiting to start: end it with RequestStop(), never delete.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/thread.h>

#include "common/DeviceInfo.h"
#include "link/BootFrameSink.h"
#include "link/Frame.h"
#include "link/OutgoingMessage.h"
#include "platform/Platform.h"

struct hid_device_;
typedef struct hid_device_ hid_device;


// Taken around opening (with its settle time), closing and enumerating in the
// HID library, and around g_linkThreadActive. Never around a write or a read:
// a write can block as long as the device takes no reports, and no other link
// (nor IsConnected) may wait for that.
extern wxCriticalSection g_hidLock;
// Set when any link thread starts, cleared when any link thread object is destroyed.
extern bool g_linkThreadActive;
// Reads g_linkThreadActive under g_hidLock.
bool IsLinkThreadActive();
// One device as the HID library lists it (texts empty where the device gives none).
struct AttachedDevice {
    std::wstring serialNumber;
    std::wstring productString;
};
// The attached devices with this vendor and product ID. Every listing of the
// program goes through here: it enumerates under g_hidLock, since the library's
// listing replaces the error text that a link's open (under g_hidLock too) sets
// and reads. So it may wait for another link's open to settle.
std::vector<AttachedDevice> ListAttachedDevices(uint16_t vendorId, uint16_t productId);
// How many attached devices carry this vendor ID, product ID and serial number
// (the serial compared whole); listed as above.
int CountAttachedDevices(uint16_t vendorId, uint16_t productId, const wchar_t* serialNumber);

class CommunicationThread : public wxThread {
public:
    // Link to a boot loader: full-checksum frames go to burner->OnBootFrame.
    CommunicationThread(BootFrameSink* burner, wxEvtHandler* handler, OutgoingQueue* queue,
                        DeviceInfo info, bool fullChecksum);
    // Link reported by events.
    CommunicationThread(wxEvtHandler* handler, OutgoingQueue* queue, DeviceInfo info,
                        bool fullChecksum);
    // Link reported to a function (no events at all).
    CommunicationThread(LinkCallback callback, OutgoingQueue* queue, DeviceInfo info,
                        bool fullChecksum);
    ~CommunicationThread() override;

    // Callable from other threads.
    // Writes one frame at once, bypassing the queue and the acknowledgement.
    // Never mixes with a frame the link thread is sending: it waits (about a
    // second at most) until that frame is out, or until a device just opened
    // has settled. Writes nothing while no device
    // is open. When 'whole' is given, it tells whether every report of the
    // frame was written. May block while the device takes no reports; it
    // holds only this link's write lock then, never g_hidLock.
    int SendFrame(const uint8_t* payload, int length, bool* whole = nullptr);  // always -1
    // Whether the link holds an open handle that has not failed, true from
    // the open on (while the device settles, messages queue up and SendFrame
    // waits). Never waits: safe on the GUI thread while a write of this or
    // another link blocks or another link settles.
    bool IsConnected();
    void RequestStop();  // see "Life of a link" above
    void ResetAck();
    int WaitAck();  // 0 when acknowledged within 1000 ms, -1 on time-out
    // Drops every message still in the outgoing queue and every queued frame
    // that has not started to go out; a frame partly out is finished first,
    // then dropped without waiting for its acknowledgement. Blocks until the
    // link thread has done so (0) or waitMs have passed (-1). After 0, nothing
    // posted before the call reaches the device. Not on the link thread.
    int DiscardOutgoing(uint32_t waitMs);

    // Time-outs, in milliseconds; the defaults are the device protocol's. Tests
    // shorten them. Set before Run().
    struct Timing {
        uint32_t settleMs = 700;     // pause inside g_hidLock after a successful open
        uint32_t reopenMs = 100;     // pause after a failed open
        uint32_t readMs = 10;        // read time-out of one cycle
        uint32_t ackWaitMs = 1000;   // WaitAck
        uint32_t resendSeconds = 2;  // head frame sent again when unacknowledged this long
    };
    void SetTiming(const Timing& t) { timing = t; }

protected:
    ExitCode Entry() override;
    void OnExit() override;

private:
    // What RequestStop needs after the object is gone: the thread deletes its
    // own object, so the stop request and the "ended" mark live in a block
    // that the caller of RequestStop keeps alive while it waits.
    struct Life {
        std::mutex mutex;
        std::condition_variable changed;
        bool stopRequested = false;  // guarded by mutex
        bool ended = false;          // guarded by mutex
        uint32_t discardAsked = 0;   // guarded by mutex: DiscardOutgoing calls so far
        uint32_t discardDone = 0;    // guarded by mutex: the calls the link thread served
    };

    // The three public forms end here.
    CommunicationThread(BootFrameSink* burner, wxEvtHandler* handler, LinkCallback callback,
                        OutgoingQueue* queue, const DeviceInfo& info, bool fullChecksum);

    bool ShouldStop();
    bool PauseUnlessStopping(uint32_t ms);  // true when a stop was requested
    bool OnLinkThread() const;

    void OpenDevice();
    void CloseDevice();
    void ReadCycle();
    void Pump();
    void ServeQueue();
    void ServeDiscard();
    void FailHandle();
    void OnFrame(FrameKind kind, const uint8_t* payload, int length);
    void ReleaseSentHead();
    void SetSendPos(uint32_t pos);
    uint32_t NextResendTick() const;
    void Post(wxEventType type, int id, int value, uint8_t* payload);

    Timing timing;
    std::shared_ptr<Life> life;

    // Touched only by the link thread.
    std::deque<std::vector<uint8_t>> pending;  // head = frame in flight
    uint32_t sendPos = 0;
    bool headSent = false;  // the head has gone out whole at least once
    // The head is dropped as soon as its last report is out, without waiting
    // for an acknowledgement: it was acknowledged, or discarded, while partly
    // out, and the device must still get it whole before anything else.
    bool dropHeadWhenOut = false;
    bool ready = false;
    uint32_t resendAt = 0;  // tick at which an unacknowledged head goes out again
    FrameReceiver receiver;

    // Set at construction, read-only afterwards.
    wxEvtHandler* handler;
    OutgoingQueue* queue;
    DeviceInfo info;
    bool fullChecksum;
    BootFrameSink* burner;
    LinkCallback callback;

    // Written by the link thread under writeMutex; others read it under
    // writeMutex (SendFrame). Opened and closed inside g_hidLock as well.
    hid_device* device = nullptr;
    // A read or write on the open handle failed; the next pass closes it.
    std::atomic<bool> handleFailed{false};
    // A device is open (its settle time included) and has not failed: what
    // IsConnected reports, lock-free.
    std::atomic<bool> connected{false};
    // Opened, settle time not over; cleared under writeMutex with device set.
    std::atomic<bool> settling{false};

    platform::AutoResetEvent ackEvent;

    // Keeps reports of SendFrame and of the link thread apart: every write
    // holds writeMutex, and SendFrame waits while a queued frame is partly out.
    // Closing takes it too, so no write runs on a handle being closed. The
    // handle's error text (hid_error), which every read and write replaces, is
    // read only on the link thread under it. Lock order: writeMutex before
    // g_hidLock.
    std::mutex writeMutex;
    std::condition_variable pumpBetweenFrames;
    bool pumpMidFrame = false;  // guarded by writeMutex
};
