#include "drivers/kvd_device.h"

#include <cstring>

#include "common/Products.h"
#include "drivers/Identification.h"
#include "drivers/Messages.h"
#include "platform/Platform.h"

namespace {
constexpr int kMaxMessage = 255;  // a frame's payload length is one byte
}  // namespace

kvd_device::Options& kvd_device::DefaultOptions() {
    static Options o;
    return o;
}

kvd_device::kvd_device(wxEvtHandler* parent, const DeviceInfo& device, bool bootLoaderMode,
                       const char* bootMarker, const wchar_t* bootSerial, const Options& options)
    : parent(parent),
      identityTexts(dynamic_cast<IdentityTexts*>(parent)),
      device(device),
      bootLoaderMode(bootLoaderMode),
      bootMarker(bootMarker),
      bootSerial(bootSerial),
      options(options) {
    ClearSalesCodeBuffer();
    ClearIdentityBlockBuffer();
}

kvd_device::~kvd_device() {
    StopThreads(false);
    // Messages the link thread never took.
    OutgoingMessage m;
    while (outgoingQueue.ReceiveTimeout(0, m) == wxMSGQUEUE_NO_ERROR) delete[] m.data;
}

void kvd_device::StartLink() {
    if (options.startLink) {
        CommunicationThread* link =
            parent ? new CommunicationThread(parent, &outgoingQueue, device, bootLoaderMode)
                   : new CommunicationThread(&IdentificationCallback, &outgoingQueue, device,
                                             bootLoaderMode);
        if (options.configureLink) options.configureLink(link);
        if (options.linkTiming) link->SetTiming(*options.linkTiming);
        if (link->Create() != wxTHREAD_NO_ERROR) {
            delete link;
        } else if (link->Run() != wxTHREAD_NO_ERROR) {
            link->RequestStop();  // created, never ran: the driver is without link
        } else {
            linkThread = link;
        }
    }
    pending.Clear();
}

void kvd_device::StopThreads(bool waitForLinks) {
    // The burner first: until it has ended it may still send 0xFC on the
    // driver's link. It closes its link to the boot loader as it ends.
    if (burnerThread) {
        burnerThread->Delete();
        burnerThread = nullptr;
    }
    if (linkThread) {
        linkThread->RequestStop();
        linkThread = nullptr;
    }
    if (!waitForLinks) return;
    // Every link of this driver has been asked to close; the flag is shared by
    // all links of the program, so the wait is bounded.
    for (uint32_t waited = 0; waited < options.linkEndWaitMs; waited += options.linkEndPollMs) {
        if (!IsLinkThreadActive()) break;
        platform::SleepMs(options.linkEndPollMs);
    }
}

void kvd_device::ResetStore() { pending.Clear(); }

int kvd_device::ElementCount(int id) {
    switch (id) {
    case 24: return 10;
    case 28: return 5;
    case 58: return 4;
    case 59: return 16;
    case 144: return 4;
    case 156: return 3;
    case 157: return 6;
    default: return 0;
    }
}

int kvd_device::SendMessage(const uint8_t* data, int length) {
    if (!linkThread || !data || length <= 0 || length > kMaxMessage) return -1;
    linkThread->ResetAck();
    for (int attempt = 0; attempt < options.sendAttempts; ++attempt) {
        QueueMessage(data, length);
        if (linkThread->WaitAck() == 0) return 0;
    }
    return -1;
}

void kvd_device::QueueMessage(const uint8_t* data, int length) {
    if (!linkThread || !data || length <= 0) return;
    uint8_t* copy = new uint8_t[size_t(length)];
    std::memcpy(copy, data, size_t(length));
    if (outgoingQueue.Post(OutgoingMessage{0, length, copy}) != wxMSGQUEUE_NO_ERROR) delete[] copy;
}

int kvd_device::DiscardQueuedMessages() {
    if (!linkThread) {
        // Nobody reads the queue: empty it here.
        OutgoingMessage m;
        while (outgoingQueue.TryReceive(m)) delete[] m.data;
        return 0;
    }
    return linkThread->DiscardOutgoing(options.discardWaitMs);
}

int kvd_device::SendBytes(const std::vector<uint8_t>& message) {
    return SendMessage(message.data(), int(message.size()));
}

int kvd_device::RequestParameter(uint8_t id) {
    const uint8_t m[] = {msg::kRequestParameter, id};
    return SendMessage(m, sizeof m);
}

int kvd_device::SendCommand(uint8_t command) { return SendMessage(&command, 1); }
int kvd_device::RequestVersionText() { return SendCommand(msg::kRequestVersionText); }
int kvd_device::RequestImei() { return SendCommand(msg::kRequestImei); }
int kvd_device::RequestGsmVersion() { return SendCommand(msg::kRequestGsmVersion); }
int kvd_device::RequestGpsVersion() { return SendCommand(msg::kRequestGpsVersion); }
int kvd_device::RequestIdentityBlock() { return SendCommand(msg::kRequestIdentity); }
int kvd_device::RequestRadioModule() { return SendCommand(msg::kRequestRadioModule); }

const uint8_t* kvd_device::ReadIdentityBlock() {
    ClearIdentityBlockBuffer();
    RequestIdentityBlock();  // the answer is awaited all the same
    for (int poll = 0; poll < options.identityPolls; ++poll) {
        platform::SleepMs(options.identityPollMs);
        wxCriticalSectionLocker lock(g_identificationLock);
        if (g_identification.identityBlock[identity::kBlockSize - 1] != 0) break;
    }
    return g_identification.identityBlock;
}

const char* kvd_device::ReadSalesCode() {
    ClearSalesCodeBuffer();
    SendMessage(msg::kSalesCodeRequest, sizeof msg::kSalesCodeRequest);
    for (int poll = 0; poll < options.identityPolls; ++poll) {
        platform::SleepMs(options.identityPollMs);
        wxCriticalSectionLocker lock(g_identificationLock);
        if (std::strlen(g_identification.salesCode) >= 7) break;
    }
    return g_identification.salesCode;
}

bool kvd_device::WaitVersionText(char* out) {
    for (int attempt = 0; attempt < options.versionTries; ++attempt) {
        {
            wxCriticalSectionLocker lock(g_identificationLock);
            if (g_identification.versionText[0] != 0) {
                std::memcpy(out, g_identification.versionText, identity::kVersionTextSize);
                return true;
            }
        }
        platform::SleepMs(options.versionPollMs);
    }
    return false;
}

int kvd_device::StartBurner() {
    if (!selectedImage) return kBurnImageRefused;
    if (!parent) return kBurnNoBootLoader;  // nobody could learn the outcome
    if (burnerThread) {
        burnerThread->Delete();
        burnerThread = nullptr;
    }
    // A device in its boot loader: its link goes to the burner, which stops it
    // to free the USB device; the driver is without link from here on.
    CommunicationThread* link = linkThread;
    if (bootLoaderMode) linkThread = nullptr;
    BurnerThread* burner = new BurnerThread(parent, device, link, bootLoaderMode, selectedImage,
                                            bootMarker.c_str(), bootSerial.c_str());
    if (options.burnerTiming) burner->SetTiming(*options.burnerTiming);
    if (burner->Create() != wxTHREAD_NO_ERROR) {
        delete burner;  // its destructor stops a handed-over link
        return kBurnNoBootLoader;
    }
    if (!options.failBurnerRun && burner->Run() == wxTHREAD_NO_ERROR) {
        burnerThread = burner;
        return -1;  // the outcome arrives as EVT_LINK_RESULT
    }
    // Created but not running: its system thread waits to start. wx's Delete
    // ends it and releases the object (whose destructor stops a handed-over
    // link); no result will ever come, so the caller learns it here.
    burner->Delete();
    return kBurnNoBootLoader;
}

wxString kvd_device::GetVersionText() const {
    wxCriticalSectionLocker lock(g_identificationLock);
    return identity::FromDevice(g_identification.versionText);
}

char kvd_device::GetVariantLetter() const { return CurrentVariantLetter(); }

void kvd_device::ShowText(IdentityField field, const wxString& text) {
    if (identityTexts) identityTexts->SetIdentityText(field, text);
}
