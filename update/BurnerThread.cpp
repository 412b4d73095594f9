#include "update/BurnerThread.h"

#include <algorithm>
#include <chrono>
#include <cwchar>

#include "common/Products.h"
#include "link/CommunicationThread.h"
#include "link/LinkEvents.h"
#include "log/DiagnosticLog.h"
#include "platform/ThreadEnd.h"
#include "update/BootLoaderProtocol.h"

namespace {

// Boot-entry states.
enum : int {
    kBootStart = 0,
    kBootAwaitDevice = 2,
    kBootAwaitMarker = 3,
};

// Stream states.
enum : int {
    kStreamStart = 0,
    kStreamSendLine = 1,
    kStreamAwaitAnswer = 2,
    kStreamFailed = 3,
    kStreamDone = 4,
    kStreamClose = 5,
};

// Only a look: the pause after the previous probe gave the marker its time.
constexpr uint32_t kMarkerLookMs = 1;

static_assert(bootloader::kMaxLineMessage + 1 < 1024, "a line message and its NUL fit the buffer");

}  // namespace

BurnerThread::BurnerThread(wxEvtHandler* handler, DeviceInfo device,
                           CommunicationThread* deviceLink, bool bootLoaderMode,
                           const FirmwareImage* image, const char* marker,
                           const wchar_t* bootSerial)
    : wxThread(wxTHREAD_DETACHED),
      handler(handler),
      device(device),
      deviceLink(deviceLink),
      bootLoaderMode(bootLoaderMode),
      image(image),
      marker(marker != nullptr ? marker : ""),
      bootSerial(bootSerial != nullptr ? bootSerial : L""),
      bootQueue(new OutgoingQueue) {}

BurnerThread::~BurnerThread() {
    CloseBootLink();
    // A handed-over device link that the start never reached.
    if (bootLoaderMode && deviceLink != nullptr) deviceLink->RequestStop();
    deviceLink = nullptr;
    delete bootQueue;
}

// ---- Life of the thread -----------------------------------------------------

wxThread::ExitCode BurnerThread::Entry() {
    AttachDiagnosticLogToThisThread();
    // What the deleter waits for: the end of the thread itself, after the
    // object is gone and the toolkit is done with the thread.
    platform::CallWhenThreadEnds([keep = ending] {
        {
            std::lock_guard<std::mutex> lock(keep->mutex);
            keep->ended = true;
        }
        keep->changed.notify_all();
    });
    RunPhases();
    AwaitDeleter();
    return 0;
}

// Returns only once asked to stop.
void BurnerThread::RunPhases() {
    if (TestDestroy()) return;
    const int code = Transfer();
    wxLogVerbose("burner: %s (code %d)",
                 code == kBurnOk ? "image transferred"
                 : code == 0     ? "stopped"
                                 : "transfer failed",
                 code);
    // The boot link posts its connection events to the same handler; once the
    // result is out, the handler's owner may go away at any moment, so the link
    // must already be gone by then.
    CloseBootLink();
    if (code == 0 || TestDestroy()) return;
    Post(EVT_LINK_RESULT, code);
    while (!TestDestroy()) platform::SleepMs(timing.stepMs);
}

// The thread only ends when asked to by wxThread::Delete, which calls OnDelete
// right after asking. The object must outlive OnDelete's first look at it, so
// the thread waits for that look (briefly: a port that does not call OnDelete
// only costs this bound).
void BurnerThread::AwaitDeleter() {
    std::unique_lock<std::mutex> lock(ending->mutex);
    ending->changed.wait_for(lock, std::chrono::seconds(1), [this] { return ending->deleterCame; });
}

// The ports differ in what the thread looks like here. On POSIX the thread is
// still alive (only asked to stop), and Delete returns without waiting for a
// detached thread: this waits for its end. On Windows Delete has already
// marked the thread cancelled, so it no longer counts as alive, and Delete
// itself waits for the system thread to end (keeping the object until then).
// Either way the thread learns at once that the deleter came, rather than
// waiting out AwaitDeleter's bound. A thread that never ran has no end to wait
// for (on POSIX it only starts, to end at once, after this returns).
void BurnerThread::OnDelete() {
    const std::shared_ptr<Ending> keep = ending;
    const bool alive = IsAlive();
    std::unique_lock<std::mutex> lock(keep->mutex);
    keep->deleterCame = true;
    keep->changed.notify_all();
    if (alive) keep->changed.wait(lock, [&keep] { return keep->ended; });
}

// Returns the result code, or 0 when the thread was asked to stop. A stop
// request is honoured between steps, so that a thread deleted in the middle of
// a transfer neither keeps talking to the device nor posts to a handler that
// may no longer exist.
int BurnerThread::Transfer() {
    int code;
    while ((code = BootEntryStep()) == 0) {
        if (TestDestroy()) return 0;
        platform::SleepMs(timing.stepMs);
        if (TestDestroy()) return 0;
    }
    if (code != kBurnOk) return code;
    while ((code = StreamStep()) == 0)
        if (TestDestroy()) return 0;
    return code;
}

// ---- Boot entry -------------------------------------------------------------

int BurnerThread::BootEntryStep() {
    switch (bootState) {
    case kBootAwaitDevice: return WaitForBootDevice();
    case kBootAwaitMarker: return WaitForMarker();
    default:
        bootState = kBootStart;
        OpenBootLink();
        return 0;
    }
}

void BurnerThread::SignalDeviceLink() {
    CommunicationThread* link = deviceLink;
    if (!bootLoaderMode) {
        if (link != nullptr) link->SendFrame(&bootloader::kEnterBootLoader, 1);
        wxLogVerbose("burner: asked the firmware to start its boot loader");
        return;
    }
    // The device already runs its boot loader: its link (handed over at
    // construction) holds the very USB device the boot link has to open. The
    // stopped link object is gone once RequestStop returns.
    if (link != nullptr) {
        link->RequestStop();
        deviceLink = nullptr;
    }
    platform::SleepMs(timing.takeoverPauseMs);
}

void BurnerThread::OpenBootLink() {
    SignalDeviceLink();
    if (bootLink == nullptr) {
        DeviceInfo info = EmptyDeviceInfo();
        info.vendorId = DEVICE_VENDOR_ID;
        info.productId = device.productId;
        const size_t room = sizeof info.serialNumber / sizeof info.serialNumber[0] - 1;
        std::wcsncpy(info.serialNumber, bootSerial.c_str(), room);
        // The boot loader checks the full checksum of every frame it receives.
        auto* link = new CommunicationThread(this, handler, bootQueue, info, true);
        if (link->Create() != wxTHREAD_NO_ERROR) {
            delete link;
            return;  // the whole start is tried again at the next step
        }
        if (link->Run() != wxTHREAD_NO_ERROR) {
            // Its system thread exists and waits to start: only the link's
            // own stop may end it and release the object.
            link->RequestStop();
            return;
        }
        bootLink = link;
    }
    bootCounter = timing.bootPolls;
    bootState = kBootAwaitDevice;
}

// The boot loaders of one product share one serial number: with two of them
// attached the boot link may hold either, and an image meant for one device
// must never reach another.
bool BurnerThread::SeveralBootLoaders() {
    return CountAttachedDevices(DEVICE_VENDOR_ID, device.productId, bootSerial.c_str()) > 1;
}

// The device sent into its boot loader leaves the bus under its own serial
// number; while it is still there, a boot loader that answers is another one.
// A device already in its boot loader has no other serial number to leave.
bool BurnerThread::DeviceStillAttached() {
    if (bootLoaderMode || device.serialNumber[0] == L'\0') return false;
    return CountAttachedDevices(DEVICE_VENDOR_ID, device.productId, device.serialNumber) > 0;
}

// At most once per twinLookMs, so that the stream keeps its pace.
bool BurnerThread::TwinAppeared() {
    const uint32_t now = platform::TickCount();
    if (!platform::TickPassed(now, nextTwinLook)) return false;
    nextTwinLook = now + timing.twinLookMs;
    return SeveralBootLoaders();
}

int BurnerThread::WaitForBootDevice() {
    if (SeveralBootLoaders()) {
        bootState = kBootStart;
        return kBurnTwoBootLoaders;
    }
    if (bootLink->IsConnected()) {
        bootCounter = timing.markerProbes;
        bootState = kBootAwaitMarker;
        return 0;
    }
    if (bootCounter == 0) {
        wxLogVerbose("burner: the boot loader did not appear");
        bootState = kBootStart;
        return kBurnNoBootLoader;
    }
    --bootCounter;
    return 0;
}

int BurnerThread::WaitForMarker() {
    if (SeveralBootLoaders()) {
        bootState = kBootStart;
        return kBurnTwoBootLoaders;
    }
    // A probe can only reach a connected boot loader. A link that stays away
    // uses up the probes all the same, so a boot loader that vanished for good
    // ends the wait instead of holding it forever.
    if (bootLink->IsConnected()) {
        if (markerSeen.Wait(kMarkerLookMs)) {
            wxLogVerbose("burner: boot loader ready, sending %u bytes of %s",
                         image ? unsigned(image->size) : 0u, image ? image->name : "no image");
            streamState = kStreamStart;
            bootState = kBootStart;
            return kBurnOk;
        }
        bootLink->SendFrame(bootloader::kProbe, sizeof bootloader::kProbe);
        platform::SleepMs(timing.probePauseMs);
    }
    if (bootCounter == 0) wxLogVerbose("burner: the boot loader never showed its marker");
    if (bootCounter == 0) return kBurnNoMarker;
    --bootCounter;
    return 0;
}

void BurnerThread::CloseBootLink() {
    if (bootLink == nullptr) return;
    bootLink->RequestStop();
    bootLink = nullptr;
}

// ---- Stream -----------------------------------------------------------------

int BurnerThread::StreamStep() {
    switch (streamState) {
    case kStreamStart:
        lastPercent = 0;
        consumed = 0;
        result = 0;
        // Answers are kept until a wait consumes them; drop any left over
        // from before the first line.
        lineAccepted.Reset();
        lineRejected.Reset();
        nextLine.Reset();
        // The boot loader that answered must be the chosen device's: the
        // only one of its identity, and the device itself gone from the
        // bus. A second one may have come up while the marker was awaited.
        if (SeveralBootLoaders()) {
            result = kBurnTwoBootLoaders;
            streamState = kStreamFailed;
            return kBurnTwoBootLoaders;
        }
        if (DeviceStillAttached()) {
            wxLogVerbose("burner: a boot loader answered, but the device is still on the bus");
            result = kBurnDeviceStayed;
            streamState = kStreamFailed;
            return kBurnDeviceStayed;
        }
        nextTwinLook = platform::TickCount() + timing.twinLookMs;
        streamState = kStreamSendLine;
        return SendNextLine();
    case kStreamSendLine:
        if (TwinAppeared()) {
            wxLogVerbose("burner: a second boot loader appeared at byte %u", unsigned(consumed));
            result = kBurnSecondBootLoader;
            streamState = kStreamFailed;
            return kBurnSecondBootLoader;
        }
        return SendNextLine();
    case kStreamAwaitAnswer: AwaitAnswer(); return 0;
    case kStreamFailed:
    case kStreamDone: streamState = kStreamClose; return 0;
    default: CloseBootLink(); return result != 0 ? result : kBurnOk;
    }
}

int BurnerThread::SendNextLine() {
    const bool haveText = image != nullptr && image->text != nullptr;
    const uint32_t size = haveText ? image->size : 0;
    switch (bootloader::BuildLineMessage(haveText ? image->text : "", size, consumed, line,
                                         lineLength)) {
    case bootloader::LineStatus::TextEnded:
        // Every line went out, yet no terminating record was accepted.
        wxLogVerbose("burner: the image ended without an accepted terminating record");
        result = kBurnTextEnded;
        streamState = kStreamFailed;
        return 0;
    case bootloader::LineStatus::TooLong:
        wxLogVerbose("burner: the line at byte %u does not fit one message", unsigned(consumed));
        result = kBurnLineTooLong;
        streamState = kStreamFailed;
        return kBurnLineTooLong;
    case bootloader::LineStatus::Ready: break;
    }
    PostProgress(consumed);
    bootLink->SendFrame(line, lineLength, &lineWhole);
    answerDeadline = platform::TickCount() + timing.lineWaitMs;
    streamState = kStreamAwaitAnswer;
    return 0;
}

void BurnerThread::AwaitAnswer() {
    const uint32_t now = platform::TickCount();
    const uint32_t left = platform::TickPassed(now, answerDeadline) ? 0 : answerDeadline - now;
    // The boot loader restarts right after it accepts the terminating record,
    // and the host's HID layer may lose that last answer when the device hangs
    // up at once. So after a terminating record that went out whole, the wait
    // is cut into short looks at the link.
    const bool terminator = lineWhole && bootloader::IsTerminatingRecord(line, lineLength);
    const uint32_t wait = terminator ? std::min(left, timing.dropLookMs) : left;
    platform::AutoResetEvent* const answers[] = {&lineAccepted, &lineRejected, &nextLine};
    const int answer = platform::WaitAny(answers, 3, wait);
    if (answer == platform::kWaitTimeout && terminator) {
        if (!bootLink->IsConnected()) {
            // The device left after the terminating record without a word: the
            // transfer is over, but that is no proof the image was taken (the
            // cable may have gone). The update's check decides: the device must
            // come back running the image.
            wxLogVerbose("burner: the boot link dropped after the terminating record, unanswered");
            result = 0;
            streamState = kStreamDone;
            return;
        }
        if (wait < left) return;  // look again
    }
    switch (answer) {
    case 0:
        if (bootloader::IsTerminatingRecord(line, lineLength)) {
            result = 0;
            streamState = kStreamDone;
        } else {
            streamState = kStreamSendLine;
        }
        break;
    case 1:
        wxLogVerbose("burner: the boot loader rejected the line at byte %u", unsigned(consumed));
        result = kBurnNoBootLoader;
        streamState = kStreamFailed;
        break;
    case 2: streamState = kStreamSendLine; break;
    case platform::kWaitTimeout:
        wxLogVerbose("burner: no answer to the line at byte %u within %u ms", unsigned(consumed),
                     unsigned(timing.lineWaitMs));
        result = kBurnLineTimeout;
        streamState = kStreamFailed;
        break;
    default:
        // The wait itself failed: wait again for what is left of the
        // line's time, and count it as unanswered once that has passed.
        if (left == 0) {
            result = kBurnLineTimeout;
            streamState = kStreamFailed;
        } else {
            platform::SleepMs(1);
        }
        break;
    }
}

void BurnerThread::PostProgress(uint32_t consumedBytes) {
    if (image == nullptr || image->size == 0) return;
    const int percent = static_cast<int>(uint64_t{consumedBytes} * 100 / image->size);
    if (percent == lastPercent) return;
    lastPercent = percent;
    Post(EVT_BURN_PROGRESS, percent);
}

void BurnerThread::Post(const wxEventType& type, int value) {
    QueueLinkEvent(handler, type, -1, value);
}

// ---- Boot link's thread -----------------------------------------------------

int BurnerThread::OnBootFrame(const char* payload, int length) {
    switch (bootloader::ClassifyAnswer(payload, length, marker.data(), marker.size())) {
    case bootloader::Answer::NextLine: nextLine.Set(); break;
    case bootloader::Answer::Accepted: lineAccepted.Set(); break;
    case bootloader::Answer::Rejected: lineRejected.Set(); break;
    case bootloader::Answer::Marker: markerSeen.Set(); break;
    case bootloader::Answer::SerialNumber:
    case bootloader::Answer::None:
        wxLogVerbose("burner: boot loader answered \"%s\"",
                     wxString::From8BitData(
                         payload, length > 0 && length < 16 ? length : (length > 0 ? 16 : 0)));
        break;
    }
    return 0;
}
