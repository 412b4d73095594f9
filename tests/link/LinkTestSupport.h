// Helpers of the link tests: an event handler that records link events, a
// link started with short time-outs, and access to what an emulated device
// received.
#pragma once

#include <wx/event.h>

#include <chrono>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/DeviceInfo.h"
#include "common/Products.h"
#include "link/CommunicationThread.h"
#include "link/LinkEvents.h"
#include "link/OutgoingMessage.h"
#include "sim/support/SimBus.h"

namespace linktest {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Recorded {
    wxEventType type;
    int id;
    int value;
    Bytes payload;  // copy of the client data of message events
    Clock::time_point at;
};

// Records the five link events; releases the payload copies as an owner must.
class EventRecorder : public wxEvtHandler {
public:
    EventRecorder();
    std::vector<Recorded> events;

    // Processes queued events until pred holds or timeoutMs pass.
    bool WaitFor(const std::function<bool()>& pred, int timeoutMs);
    // Processes queued events for this long.
    void Pump(int ms);
    int Count(wxEventType type) const;
    const Recorded* Last(wxEventType type) const;

private:
    void OnEvent(wxCommandEvent& event);
};

// Runs the handlers of every queued event (on the calling thread).
void DispatchQueuedEvents();

DeviceInfo MakeInfo(uint16_t productId, const wchar_t* serial, int32_t serialValue);

// The test time-outs: short settle and reopen pauses, the protocol's 10 ms reads.
CommunicationThread::Timing FastTiming();

// Starts a link; the test stops it with RequestStop.
CommunicationThread* StartLink(CommunicationThread* link, const CommunicationThread::Timing& t);

// Posts a type-0 message (a new[] copy) to a queue.
void QueueMessage(OutgoingQueue& queue, const Bytes& payload);
void PostElement(OutgoingQueue& queue, int32_t type, const Bytes* data);

// Messages the device received so far, as bytes ("received" control command).
std::vector<Bytes> Received(DevSim& device);
// One number of the device's status.
long StatusValue(DevSim& device, const std::string& key);

// Polls until pred holds; false after timeoutMs.
bool Eventually(const std::function<bool()>& pred, int timeoutMs, int stepMs = 10);

std::string Hex(const Bytes& bytes);

}  // namespace linktest
