/*
 * Lets a test thread drive a link and look at both of its ends. Messages go in through the
 * outgoing queue, events come back through wx's pending-event queue, and the emulated device is
 * asked over its control channel what arrived. Events are recorded only while the test thread
 * dispatches them, so a test has to call WaitFor, Pump or DispatchQueuedEvents before it looks at
 * the recorder.
 */
#include "tests/link/LinkTestSupport.h"

#include <nlohmann/json.hpp>
#include <wx/app.h>

#include <cstdio>
#include <cstring>

namespace linktest {

EventRecorder::EventRecorder() {
    for (wxEventType type : {wxEventType(EVT_LINK_CONNECTED), wxEventType(EVT_LINK_DISCONNECTED),
                             wxEventType(EVT_LINK_MESSAGE), wxEventType(EVT_LINK_BOOT_MESSAGE),
                             wxEventType(EVT_LINK_RESULT)})
        Bind(wxEventTypeTag<wxCommandEvent>(type), &EventRecorder::OnEvent, this);
}

void EventRecorder::OnEvent(wxCommandEvent& event) {
    Recorded r{event.GetEventType(), event.GetId(), event.GetInt(), {}, Clock::now()};
    uint8_t* payload = static_cast<uint8_t*>(event.GetClientData());
    // The event's integer is the payload length when client data is present. The bytes are copied
    // first because the array is released here, so no other handler may use or free it afterwards.
    if (payload != nullptr) {
        r.payload.assign(payload, payload + event.GetInt());
        delete[] payload;
    }
    events.push_back(std::move(r));
}

// Dispatches before each check, and checks before looking at the clock, so even a time-out of 0
// handles what is already queued and tests pred once.
bool EventRecorder::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        DispatchQueuedEvents();
        if (pred()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void EventRecorder::Pump(int ms) {
    WaitFor([] { return false; }, ms);
}

void DispatchQueuedEvents() {
    // Through the application object: wxEvtHandler::ProcessPendingEvents on a
    // handler without queued events returns with its queue lock still taken,
    // which would block the next link thread that queues an event.
    // (Not wxTheApp: in a GUI build it casts the console application object to
    // wxApp.)
    if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
}

int EventRecorder::Count(wxEventType type) const {
    int n = 0;
    for (const Recorded& r : events) n += r.type == type;
    return n;
}

// Searches from the newest event back. The pointer goes into the events vector, so the next
// recorded event may invalidate it.
const Recorded* EventRecorder::Last(wxEventType type) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->type == type) return &*it;
    return nullptr;
}

DeviceInfo MakeInfo(uint16_t productId, const wchar_t* serial, int32_t serialValue) {
    DeviceInfo d = EmptyDeviceInfo();
    d.vendorId = DEVICE_VENDOR_ID;
    d.productId = productId;
    d.serialValue = serialValue;
    std::wcsncpy(d.serialNumber, serial, 30);
    return d;
}

CommunicationThread::Timing FastTiming() {
    CommunicationThread::Timing t;
    t.settleMs = 150;
    t.reopenMs = 20;
    t.readMs = 10;
    t.ackWaitMs = 500;
    t.resendSeconds = 2;  // the protocol's: no resend while an acknowledgement is on its way
    return t;
}

CommunicationThread* StartLink(CommunicationThread* link, const CommunicationThread::Timing& t) {
    link->SetTiming(t);
    // A thread that never ran does not delete itself, so it is deleted here; after a successful
    // Run the caller must not delete it.
    if (link->Create() != wxTHREAD_NO_ERROR || link->Run() != wxTHREAD_NO_ERROR) {
        delete link;
        return nullptr;
    }
    return link;
}

void PostElement(OutgoingQueue& queue, int32_t type, const Bytes* data) {
    OutgoingMessage m{type, 0, nullptr};
    if (data != nullptr) {
        m.length = static_cast<int32_t>(data->size());
        // Whoever takes the message from the queue releases this array with delete[]. The extra
        // byte is not counted in length.
        m.data = new uint8_t[data->size() + 1];
        std::memcpy(m.data, data->data(), data->size());
    }
    queue.Post(m);
}

void QueueMessage(OutgoingQueue& queue, const Bytes& payload) { PostElement(queue, 0, &payload); }

std::vector<Bytes> Received(DevSim& device) {
    std::vector<Bytes> out;
    const std::string reply = device.Control("received");
    // A refused command gives an empty list, just as a device that received nothing does.
    if (reply.rfind("ok ", 0) != 0) return out;
    for (const auto& item : nlohmann::json::parse(reply.substr(3))) {
        const std::string hex = item.get<std::string>();
        Bytes b;
        // Two digits make one byte: "0d01" becomes 0x0d, 0x01. An odd last digit is dropped.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.push_back(b);
    }
    return out;
}

long StatusValue(DevSim& device, const std::string& key) {
    const std::string reply = device.Control("status");
    if (reply.rfind("ok ", 0) != 0) return -1;
    const nlohmann::json s = nlohmann::json::parse(reply.substr(3));
    // An unknown key gives -1, like a failed command; booleans become 1 or 0.
    if (!s.contains(key)) return -1;
    if (s[key].is_boolean()) return s[key].get<bool>() ? 1 : 0;
    return s[key].get<long>();
}

bool Eventually(const std::function<bool()>& pred, int timeoutMs, int stepMs) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
}

std::string Hex(const Bytes& bytes) {
    std::string s;
    // Two digits and the terminating zero.
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

}  // namespace linktest
