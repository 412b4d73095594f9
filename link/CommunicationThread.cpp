#include "link/CommunicationThread.h"

#include <hidapi.h>

#include <chrono>
#include <cstring>
#include <cwchar>

#include "link/LinkEvents.h"
#include "log/DiagnosticLog.h"
#include "platform/ThreadEnd.h"

wxCriticalSection g_hidLock;
bool g_linkThreadActive = false;

bool IsLinkThreadActive() {
    wxCriticalSectionLocker lock(g_hidLock);
    return g_linkThreadActive;
}

std::vector<AttachedDevice> ListAttachedDevices(uint16_t vendorId, uint16_t productId) {
    std::vector<AttachedDevice> devices;
    wxCriticalSectionLocker lock(g_hidLock);
    hid_device_info* all = hid_enumerate(vendorId, productId);
    for (const hid_device_info* d = all; d != nullptr; d = d->next) {
        if (d->vendor_id != vendorId || d->product_id != productId) continue;
        devices.push_back({d->serial_number ? d->serial_number : L"",
                           d->product_string ? d->product_string : L""});
    }
    hid_free_enumeration(all);
    return devices;
}

int CountAttachedDevices(uint16_t vendorId, uint16_t productId, const wchar_t* serialNumber) {
    if (serialNumber == nullptr) return 0;
    int count = 0;
    for (const AttachedDevice& d : ListAttachedDevices(vendorId, productId))
        if (d.serialNumber == serialNumber) ++count;
    return count;
}

namespace {

// How long SendFrame waits for a queued frame that is partly out to be
// completed. The link thread sends one report per read cycle, so a frame of
// five reports is out within about 50 ms; the bound only keeps a stalled link
// from holding up the caller for good.
constexpr auto kPumpFrameWait = std::chrono::milliseconds(1000);

uint8_t* CopyPayload(const uint8_t* payload, int length) {
    uint8_t* copy = new uint8_t[length];
    std::memcpy(copy, payload, static_cast<size_t>(length));
    return copy;
}

int32_t LittleEndian32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and end

CommunicationThread::CommunicationThread(BootFrameSink* burner, wxEvtHandler* handler,
                                         LinkCallback callback, OutgoingQueue* queue,
                                         const DeviceInfo& info, bool fullChecksum)
    : wxThread(wxTHREAD_DETACHED),
      life(std::make_shared<Life>()),
      receiver(platform::TickCount, [this](FrameKind kind, const uint8_t* payload,
                                           int length) { OnFrame(kind, payload, length); }),
      handler(handler),
      queue(queue),
      info(info),
      fullChecksum(fullChecksum),
      burner(burner),
      callback(callback) {
    // hid_open reads the serial number up to its terminator.
    const size_t last = sizeof this->info.serialNumber / sizeof this->info.serialNumber[0] - 1;
    this->info.serialNumber[last] = L'\0';
}

CommunicationThread::CommunicationThread(BootFrameSink* burner, wxEvtHandler* handler,
                                         OutgoingQueue* queue, DeviceInfo info, bool fullChecksum)
    : CommunicationThread(burner, handler, nullptr, queue, info, fullChecksum) {}

CommunicationThread::CommunicationThread(wxEvtHandler* handler, OutgoingQueue* queue,
                                         DeviceInfo info, bool fullChecksum)
    : CommunicationThread(nullptr, handler, nullptr, queue, info, fullChecksum) {}

CommunicationThread::CommunicationThread(LinkCallback callback, OutgoingQueue* queue,
                                         DeviceInfo info, bool fullChecksum)
    : CommunicationThread(nullptr, nullptr, callback, queue, info, fullChecksum) {}

CommunicationThread::~CommunicationThread() {
    {
        wxCriticalSectionLocker lock(g_hidLock);
        g_linkThreadActive = false;
    }
}

void CommunicationThread::RequestStop() {
    if (OnLinkThread()) {
        // Called from this link's own callback: it cannot wait for itself. The
        // loop ends when the callback has returned.
        std::lock_guard<std::mutex> lock(life->mutex);
        life->stopRequested = true;
        return;
    }
    if (!IsAlive()) {
        // Created but never run (or its Run() failed): its system thread waits
        // to start, so the object must not simply be deleted; wx's Delete lets
        // the thread end and discards the object. (A link that ran never ends
        // by itself, so this is the only other case.)
        Delete();
        return;
    }
    // wxThread::Delete does not wait for a detached thread on every port, and
    // the object deletes itself: wait on the shared block instead.
    const std::shared_ptr<Life> keep = life;
    std::unique_lock<std::mutex> lock(keep->mutex);
    keep->stopRequested = true;
    keep->changed.notify_all();
    keep->changed.wait(lock, [&keep] { return keep->ended; });
}

bool CommunicationThread::ShouldStop() {
    {
        std::lock_guard<std::mutex> lock(life->mutex);
        if (life->stopRequested) return true;
    }
    return TestDestroy();  // also honours wx's own Delete (for example at program exit)
}

bool CommunicationThread::PauseUnlessStopping(uint32_t ms) {
    std::unique_lock<std::mutex> lock(life->mutex);
    return life->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return life->stopRequested; });
}

bool CommunicationThread::OnLinkThread() const { return wxThread::GetCurrentId() == GetId(); }

// ---------------------------------------------------------------------------
// Thread body

wxThread::ExitCode CommunicationThread::Entry() {
    AttachDiagnosticLogToThisThread();
    // What a RequestStop caller waits for: the end of the thread itself, after
    // the object is gone and the toolkit is done with the thread.
    platform::CallWhenThreadEnds([keep = life] {
        {
            std::lock_guard<std::mutex> lock(keep->mutex);
            keep->ended = true;
        }
        keep->changed.notify_all();
    });
    {
        wxCriticalSectionLocker lock(g_hidLock);
        g_linkThreadActive = true;
    }
    CloseDevice();
    while (!ShouldStop()) {
        ServeDiscard();
        if (device == nullptr) {
            OpenDevice();
            ServeQueue();
        } else if (handleFailed.load()) {
            LogStateChange(this, wxString::Format("link %u/%ls: connection lost",
                                                  unsigned(info.productId), info.serialNumber));
            CloseDevice();
            if (handler != nullptr) Post(EVT_LINK_DISCONNECTED, info.serialValue, 0, nullptr);
            ServeQueue();
        } else {
            // Serves the queue itself, between the read and the pump.
            ReadCycle();
        }
    }
    CloseDevice();
    ForgetLogState(this);
    wxLogVerbose("link %u/%ls: closed", unsigned(info.productId), info.serialNumber);
    return 0;
}

void CommunicationThread::OnExit() {
    pending.clear();
    dropHeadWhenOut = false;
    SetSendPos(0);
    CloseDevice();
}

void CommunicationThread::OpenDevice() {
    bool opened = false;
    bool stopping = false;
    hid_device* handle = nullptr;
    {
        wxCriticalSectionLocker lock(g_hidLock);
        handle = hid_open(info.vendorId, info.productId, info.serialNumber);
        LogStateChange(
            this, handle
                      ? wxString::Format("link %u/%ls: opened%s", unsigned(info.productId),
                                         info.serialNumber, fullChecksum ? " (boot loader)" : "")
                      : wxString::Format("link %u/%ls: cannot open: %ls", unsigned(info.productId),
                                         info.serialNumber, hid_error(nullptr)));
        if (handle != nullptr) {
            // The device is there: IsConnected says so at once, and SendFrame
            // waits for the settle time to end.
            settling = true;
            connected = true;
            // The device needs this pause after an open before it takes
            // reports; it is spent inside the lock, so other links wait too.
            stopping = PauseUnlessStopping(timing.settleMs);
            opened = true;
        }
    }
    if (!opened) {
        PauseUnlessStopping(timing.reopenMs);
        return;
    }
    {
        // Published under the write lock (after g_hidLock, in lock order).
        std::lock_guard<std::mutex> write(writeMutex);
        handleFailed = false;
        device = handle;
        settling = false;
    }
    pumpBetweenFrames.notify_all();
    ready = true;
    // Whatever part of the head frame reached the previous connection is of no
    // use to this one: the head goes out again from its first byte.
    SetSendPos(0);
    if (handler != nullptr && !stopping) Post(EVT_LINK_CONNECTED, info.serialValue, 0, nullptr);
}

void CommunicationThread::CloseDevice() {
    connected = false;
    ready = false;
    {
        // A SendFrame that is writing finishes (or fails) first.
        std::lock_guard<std::mutex> write(writeMutex);
        wxCriticalSectionLocker lock(g_hidLock);
        if (device != nullptr) {
            hid_close(device);
            device = nullptr;
        }
    }
    // A frame cut off by the loss is sent again whole on the next connection,
    // unless it was only going out to be finished: then it is done with.
    if (dropHeadWhenOut && !pending.empty()) {
        pending.pop_front();
        headSent = false;
    }
    SetSendPos(0);
}

void CommunicationThread::FailHandle() {
    connected = false;
    handleFailed = true;
}

void CommunicationThread::ReadCycle() {
    uint8_t input[kReportLength];
    const int n = hid_read_timeout(device, input, sizeof input, static_cast<int>(timing.readMs));
    if (n < 0) {
        // The HID layer keeps the failure on the handle; the next pass closes it.
        FailHandle();
        {
            // The handle's error text is replaced by every read and write on it:
            // read it while no write runs (none starts once the handle has failed).
            std::lock_guard<std::mutex> write(writeMutex);
            wxLogVerbose("link %u/%ls: read failed: %ls", unsigned(info.productId),
                         info.serialNumber, hid_error(device));
        }
        ServeQueue();
        return;
    }
    receiver.FeedReport(input, n);
    receiver.CheckDeadline();
    // A message posted during the read goes out right after it, not one
    // pass later.
    ServeQueue();
    Pump();
}

// ---------------------------------------------------------------------------
// Sending

uint32_t CommunicationThread::NextResendTick() const {
    // The head goes out again once the seconds count has moved more than
    // resendSeconds past the second it was sent in (2 to 3 s by default).
    // A monotonic tick rather than the calendar clock, which can be set back.
    const uint32_t now = platform::TickCount();
    return now - now % 1000 + (timing.resendSeconds + 1) * 1000;
}

void CommunicationThread::SetSendPos(uint32_t pos) {
    sendPos = pos;
    if (pos == 0) dropHeadWhenOut = false;
    const bool mid = !pending.empty() && pos > 0 && pos < pending.front().size();
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        if (pumpMidFrame == mid) return;
        pumpMidFrame = mid;
    }
    if (!mid) pumpBetweenFrames.notify_all();
}

// One report of the head frame per read cycle, so only one frame is in flight.
void CommunicationThread::Pump() {
    if (pending.empty()) return;
    const std::vector<uint8_t>& head = pending.front();
    const uint32_t length = static_cast<uint32_t>(head.size());

    if (!ready) {
        if (platform::TickPassed(platform::TickCount(), resendAt)) {
            wxLogVerbose("link %u/%ls: no acknowledgement, message %u goes out again",
                         unsigned(info.productId), info.serialNumber,
                         head.size() > 2 ? unsigned(head[2]) : 0u);
            ready = true;
            SetSendPos(0);
        }
        return;
    }
    if (sendPos >= length) {
        // Made ready again without an acknowledgement of the head (a boot
        // message on a callback link): nothing is left to send, wait again.
        ready = false;
        resendAt = NextResendTick();
        return;
    }

    uint8_t report[kReportLength];
    const int placed =
        FillReport(head.data(), static_cast<int>(length), static_cast<int>(sendPos), report);
    int written;
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        written = hid_write(device, report, kReportLength);
        pumpMidFrame = written >= 0 && sendPos + placed < length;
        if (written < 0) {
            // Read under the write lock, and on the only thread that reads.
            wxLogVerbose("link %u/%ls: write failed: %ls", unsigned(info.productId),
                         info.serialNumber, hid_error(device));
            FailHandle();
        }
    }
    if (written < 0) {
        pumpBetweenFrames.notify_all();
        return;
    }
    sendPos += static_cast<uint32_t>(placed);
    if (sendPos == length) {
        pumpBetweenFrames.notify_all();
        if (dropHeadWhenOut) {
            // Acknowledged (or discarded) while it was partly out: now that
            // the device has it whole, the next frame may go.
            pending.pop_front();
            headSent = false;
            SetSendPos(0);
            ready = true;
            return;
        }
        headSent = true;
        ready = false;
        resendAt = NextResendTick();
    }
}

int CommunicationThread::SendFrame(const uint8_t* payload, int length, bool* whole) {
    if (whole != nullptr) *whole = false;
    const std::vector<uint8_t> frame = BuildFrame(payload, length, fullChecksum);
    if (frame.empty()) return -1;
    const int frameLength = static_cast<int>(frame.size());

    std::unique_lock<std::mutex> writeLock(writeMutex);
    // The device's receiver takes one frame at a time: a queued frame that is
    // partly out must be finished first, or both would be lost.
    // Likewise a device that was just opened takes no report before its
    // settle time has passed.
    if (!OnLinkThread())
        pumpBetweenFrames.wait_for(writeLock, kPumpFrameWait,
                                   [this] { return !pumpMidFrame && !settling.load(); });

    // Only this link's write lock is held here: closing waits for it, so the
    // handle stays valid, and a write that blocks holds up nobody else.
    uint8_t report[kReportLength];
    int offset = 0;
    while (offset < frameLength) {
        const int placed = FillReport(frame.data(), frameLength, offset, report);
        if (device == nullptr || handleFailed.load()) break;
        const int written = hid_write(device, report, kReportLength);
        // Not the handle's error text: the link thread's read may be replacing it.
        if (written < 0)
            wxLogVerbose("link %u/%ls: write failed", unsigned(info.productId), info.serialNumber);
        if (written < 0) FailHandle();
        if (written <= 0) break;
        offset += placed;
    }
    if (whole != nullptr) *whole = offset >= frameLength;
    return -1;
}

int CommunicationThread::DiscardOutgoing(uint32_t waitMs) {
    if (OnLinkThread()) return -1;  // the loop serves it; it cannot wait for itself
    const std::shared_ptr<Life> keep = life;
    std::unique_lock<std::mutex> lock(keep->mutex);
    const uint32_t ticket = ++keep->discardAsked;
    const bool done = keep->changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
        return static_cast<int32_t>(keep->discardDone - ticket) >= 0 || keep->ended;
    });
    return done && static_cast<int32_t>(keep->discardDone - ticket) >= 0 ? 0 : -1;
}

void CommunicationThread::ServeQueue() {
    if (queue == nullptr) return;
    OutgoingMessage message;
    if (!queue->TryReceive(message)) return;

    if (message.type == 0 && message.data != nullptr) {
        std::vector<uint8_t> frame = BuildFrame(message.data, message.length, fullChecksum);
        if (!frame.empty()) pending.push_back(std::move(frame));
    } else if (message.type == 1 && handler != nullptr && message.data != nullptr &&
               message.length >= 4) {
        Post(EVT_LINK_RESULT, -1, LittleEndian32(message.data), nullptr);
    }
    // Everything else is dropped.
    delete[] message.data;
}

// On the link thread, at the start of each pass, until the discard is done.
void CommunicationThread::ServeDiscard() {
    uint32_t asked;
    {
        std::lock_guard<std::mutex> lock(life->mutex);
        asked = life->discardAsked;
        if (static_cast<int32_t>(life->discardDone - asked) >= 0) return;
    }
    // Every message not yet taken from the queue; results still go out.
    if (queue != nullptr) {
        OutgoingMessage message;
        while (queue->TryReceive(message)) {
            if (message.type == 1 && handler != nullptr && message.data != nullptr &&
                message.length >= 4)
                Post(EVT_LINK_RESULT, -1, LittleEndian32(message.data), nullptr);
            delete[] message.data;
        }
    }
    if (!pending.empty() && sendPos > 0 && sendPos < pending.front().size()) {
        // The head is partly out: the device gets the rest of it first (the
        // pump drops it after its last report), everything behind it goes now.
        pending.erase(pending.begin() + 1, pending.end());
        dropHeadWhenOut = true;
        return;  // done once the head is out
    }
    // A head that went out whole is not sent again either.
    pending.clear();
    headSent = false;
    SetSendPos(0);
    ready = device != nullptr && !handleFailed.load();
    {
        std::lock_guard<std::mutex> lock(life->mutex);
        life->discardDone = asked;
    }
    life->changed.notify_all();
}

// ---------------------------------------------------------------------------
// Receiving (called by the receiver inside ReadCycle)

void CommunicationThread::ReleaseSentHead() {
    // An acknowledgement can only be for a frame that has gone out whole.
    if (pending.empty() || !headSent) return;
    if (sendPos > 0 && sendPos < pending.front().size()) {
        // It came while the head is being sent again: the device holds the
        // start of that frame, so the rest must follow before anything else.
        dropHeadWhenOut = true;
        return;
    }
    pending.pop_front();
    headSent = false;
    SetSendPos(0);
}

void CommunicationThread::OnFrame(FrameKind kind, const uint8_t* payload, int length) {
    if (kind == FrameKind::Application) {
        if (length == 1 && payload[0] == kAckByte) {
            ready = true;
            ackEvent.Set();
            ReleaseSentHead();
            return;
        }
        uint8_t* copy = CopyPayload(payload, length);
        if (handler != nullptr) {
            Post(EVT_LINK_MESSAGE, info.serialValue, length, copy);
        } else {
            if (callback != nullptr) callback(copy, length);
            delete[] copy;
        }
        return;
    }

    if (burner != nullptr) {
        burner->OnBootFrame(reinterpret_cast<const char*>(payload), length);
        return;
    }
    ready = true;
    if (callback != nullptr) {
        callback(payload, length);
        return;
    }
    // A boot loader's answer also acknowledges the frame in flight.
    ackEvent.Set();
    ReleaseSentHead();
    if (handler != nullptr)
        Post(EVT_LINK_BOOT_MESSAGE, info.serialValue, length, CopyPayload(payload, length));
}

void CommunicationThread::Post(wxEventType type, int id, int value, uint8_t* payload) {
    QueueLinkEvent(handler, type, id, value, payload);
}

// ---------------------------------------------------------------------------
// Queries from other threads

bool CommunicationThread::IsConnected() { return connected.load(); }

void CommunicationThread::ResetAck() { ackEvent.Reset(); }

int CommunicationThread::WaitAck() { return ackEvent.Wait(timing.ackWaitMs) ? 0 : -1; }
