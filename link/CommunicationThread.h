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
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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


// Taken around opening (with its settle time), closing and direct writes of the
// HID library, and around g_linkThreadActive.
extern wxCriticalSection g_hidLock;
// Set when any link thread starts, cleared when any link thread object is destroyed.
extern bool g_linkThreadActive;
// Reads g_linkThreadActive under g_hidLock.
bool IsLinkThreadActive();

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
    // Never mixes with a frame the link thread is sending: it waits until that
    // frame is out. Writes nothing while no device is open.
    int SendFrame(const uint8_t* payload, int length);  // always -1
    bool IsConnected();
    void RequestStop();  // see "Life of a link" above
    void ResetAck();
    int WaitAck();  // 0 when acknowledged within 1000 ms, -1 on time-out

    // Time-outs, in milliseconds; the defaults are the device protocol's. Tests
    // shorten them. Set before Run().
    struct Timing {
        uint32_t settleMs = 700;      // pause inside g_hidLock after a successful open
        uint32_t reopenMs = 100;      // pause after a failed open
        uint32_t readMs = 10;         // read time-out of one cycle
        uint32_t ackWaitMs = 1000;    // WaitAck
        uint32_t resendSeconds = 2;   // head frame sent again when unacknowledged this long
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
    bool headSent = false;    // the head has gone out whole at least once
    bool ready = false;
    uint32_t resendAt = 0;    // tick at which an unacknowledged head goes out again
    FrameReceiver receiver;

    // Set at construction, read-only afterwards.
    wxEvtHandler* handler;
    OutgoingQueue* queue;
    DeviceInfo info;
    bool fullChecksum;
    BootFrameSink* burner;
    LinkCallback callback;

    // Written by the link thread under g_hidLock; others read it under g_hidLock.
    hid_device* device = nullptr;
    // A read or write on the open handle failed; the next pass closes it.
    std::atomic<bool> handleFailed{false};

    platform::AutoResetEvent ackEvent;

    // Keeps reports of SendFrame and of the link thread apart: every write
    // holds writeMutex, and SendFrame waits while a queued frame is partly out.
    std::mutex writeMutex;
    std::condition_variable pumpBetweenFrames;
    bool pumpMidFrame = false;  // guarded by writeMutex
};
