// The link thread against emulated devices on a private simulated bus.
#include "tests/link/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace linktest {
namespace {

using std::chrono::milliseconds;

long Ms(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(d).count());
}

bool Contains(const std::vector<Bytes>& list, const Bytes& b) {
    return std::find(list.begin(), list.end(), b) != list.end();
}

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

const Bytes kProbe = {0xFC, 'F', 'W', '_'};
const Bytes kMarker = {'_', 'K', 'V', 'D', '0', '1'};

class LinkTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (link != nullptr) link->RequestStop();
        link = nullptr;
        OutgoingMessage m;
        while (queue.ReceiveTimeout(0, m) == wxMSGQUEUE_NO_ERROR) delete[] m.data;
        DispatchQueuedEvents();  // releases payloads still queued
    }

    DevSim& PlugApp(const char* serial = "00001234", std::vector<std::string> extra = {}) {
        DevSim& d = bus.Plug({4, serial, std::move(extra), ""});
        EXPECT_TRUE(d.Running());
        return d;
    }

    void StartEventLink(const DeviceInfo& info, bool full, const CommunicationThread::Timing& t) {
        link = StartLink(new CommunicationThread(&events, &queue, info, full), t);
        ASSERT_NE(link, nullptr);
    }

    bool WaitConnected(int count = 1, int timeoutMs = 3000) {
        return events.WaitFor([&] { return events.Count(EVT_LINK_CONNECTED) >= count; }, timeoutMs);
    }

    const Recorded* FindMessage(wxEventType type, const Bytes& payload) {
        for (const Recorded& r : events.events)
            if (r.type == type && r.payload == payload) return &r;
        return nullptr;
    }

    SimBus bus;  // first: it sets the bus directory before any link starts
    EventRecorder events;
    OutgoingQueue queue;
    CommunicationThread* link = nullptr;
    const DeviceInfo info = MakeInfo(4, L"00001234", 1234);
};

// The main path: open, send with acknowledgement, receive, and stay open while
// idle (a handle is closed only after a failed read or write).
TEST_F(LinkTest, ConnectsSendsReceivesAndStaysOpen) {
    DevSim& dev = PlugApp();
    StartEventLink(info, false, FastTiming());
    ASSERT_TRUE(WaitConnected());
    const Recorded* connected = events.Last(EVT_LINK_CONNECTED);
    EXPECT_EQ(connected->id, 1234);
    EXPECT_EQ(connected->value, 0);
    EXPECT_TRUE(link->IsConnected());

    const Bytes message = Pattern(100, 0x21);  // two reports
    link->ResetAck();
    QueueMessage(queue, message);
    EXPECT_EQ(link->WaitAck(), 0);
    EXPECT_TRUE(Eventually([&] { return Contains(Received(dev), message); }, 2000));

    ASSERT_EQ(dev.Control("send 2a0102"), "ok");
    ASSERT_TRUE(events.WaitFor(
        [&] {
            return FindMessage(EVT_LINK_MESSAGE, {0x2A, 0x01, 0x02});
        },
        2000));
    const Recorded* m = FindMessage(EVT_LINK_MESSAGE, {0x2A, 0x01, 0x02});
    EXPECT_EQ(m->id, 1234);
    EXPECT_EQ(m->value, 3);

    events.Pump(300);
    EXPECT_EQ(events.Count(EVT_LINK_DISCONNECTED), 0);
    EXPECT_EQ(events.Count(EVT_LINK_CONNECTED), 1);
    EXPECT_EQ(StatusValue(dev, "openHandles"), 1);
    EXPECT_EQ(StatusValue(dev, "badFrames"), 0);
}

// Unplugging closes the handle; plugging in again opens it after the settle
// time, and a message queued meanwhile leaves right after the open (the open
// makes the link ready; it does not wait for a resend).
TEST_F(LinkTest, UnplugReplugAndMessageQueuedWhileAbsent) {
    DevSim& dev = PlugApp();
    CommunicationThread::Timing t = FastTiming();
    t.settleMs = 300;
    t.resendSeconds = 5;
    StartEventLink(info, false, t);
    ASSERT_TRUE(WaitConnected());

    ASSERT_EQ(dev.Control("unplug"), "ok");
    ASSERT_TRUE(events.WaitFor([&] { return events.Count(EVT_LINK_DISCONNECTED) == 1; }, 2000));
    EXPECT_EQ(events.Last(EVT_LINK_DISCONNECTED)->id, 1234);
    EXPECT_FALSE(link->IsConnected());

    ASSERT_EQ(dev.Control("clear-received"), "ok");
    const Bytes message = {0x42, 0x01, 0x02, 0x03};
    QueueMessage(queue, message);
    events.Pump(200);

    const Clock::time_point plugged = Clock::now();
    ASSERT_EQ(dev.Control("plug"), "ok");
    ASSERT_TRUE(WaitConnected(2));
    const Recorded* again = events.Last(EVT_LINK_CONNECTED);
    EXPECT_EQ(again->id, 1234);
    const long afterPlug = Ms(again->at - plugged);
    EXPECT_GE(afterPlug, 290);
    EXPECT_LE(afterPlug, 300 + 600);
    EXPECT_TRUE(link->IsConnected());

    EXPECT_TRUE(Eventually([&] { return Contains(Received(dev), message); }, 1500));
}

// One frame in flight: the second message leaves only after the first is
// acknowledged, and both arrive whole.
TEST_F(LinkTest, SecondMessageWaitsForTheFirstAcknowledgement) {
    DevSim& dev = PlugApp();
    StartEventLink(info, false, FastTiming());
    ASSERT_TRUE(WaitConnected());
    ASSERT_EQ(dev.Control("delay 400"), "ok");
    ASSERT_EQ(dev.Control("clear-received"), "ok");

    const Bytes first = Pattern(150, 0x10), second = Pattern(150, 0x90);
    QueueMessage(queue, first);
    QueueMessage(queue, second);
    ASSERT_TRUE(Eventually([&] { return !Received(dev).empty(); }, 2000));
    std::this_thread::sleep_for(milliseconds(200));  // the acknowledgement is still 200 ms away
    EXPECT_EQ(Received(dev), std::vector<Bytes>{first});
    ASSERT_TRUE(Eventually([&] { return Received(dev).size() >= 2; }, 3000));
    EXPECT_EQ(Received(dev), (std::vector<Bytes>{first, second}));
    EXPECT_EQ(StatusValue(dev, "badFrames"), 0);
}

// Frames written at once by another thread never mix with the queued frames
// the link thread sends one report per cycle: the device sees every frame whole.
TEST_F(LinkTest, SendFrameNeverMixesWithQueuedFrames) {
    DevSim& dev = PlugApp();
    StartEventLink(info, false, FastTiming());
    ASSERT_TRUE(WaitConnected());
    ASSERT_EQ(dev.Control("clear-received"), "ok");

    std::vector<Bytes> expected;
    for (uint8_t i = 0; i < 4; ++i) {
        expected.push_back(Pattern(200, static_cast<uint8_t>(0x40 + i)));  // four reports each
        QueueMessage(queue, expected.back());
    }
    std::vector<Bytes> direct;
    for (uint8_t i = 0; i < 6; ++i) direct.push_back(Pattern(180, static_cast<uint8_t>(0xA0 + i)));
    std::thread writer([&] {
        for (const Bytes& b : direct) {
            EXPECT_EQ(link->SendFrame(b.data(), static_cast<int>(b.size())), -1);
            std::this_thread::sleep_for(milliseconds(15));
        }
    });
    writer.join();
    expected.insert(expected.end(), direct.begin(), direct.end());

    ASSERT_TRUE(Eventually([&] { return Received(dev).size() >= expected.size(); }, 5000));
    const std::vector<Bytes> got = Received(dev);
    for (const Bytes& b : expected) EXPECT_TRUE(Contains(got, b)) << Hex(b);
    EXPECT_EQ(StatusValue(dev, "badFrames"), 0);
    EXPECT_EQ(StatusValue(dev, "strayReports"), 0);
    EXPECT_EQ(StatusValue(dev, "timedOutFrames"), 0);
}

// A device that never answers: WaitAck gives up after its time-out, while the
// frame keeps going out again, more than resendSeconds and at most one second
// more apart.
TEST_F(LinkTest, WaitAckTimesOutWhileTheFrameIsResent) {
    DevSim& dev = PlugApp("00001234", {"--silent"});
    CommunicationThread::Timing t = FastTiming();
    t.ackWaitMs = 300;
    t.resendSeconds = 1;
    StartEventLink(info, false, t);
    ASSERT_TRUE(WaitConnected());

    const Bytes message = {0x0D};
    link->ResetAck();
    const Clock::time_point posted = Clock::now();
    QueueMessage(queue, message);
    EXPECT_EQ(link->WaitAck(), -1);
    const long waited = Ms(Clock::now() - posted);
    EXPECT_GE(waited, 290);
    EXPECT_LT(waited, 1000);

    // The first copy leaves within a read cycle or two of the post.
    Clock::time_point secondAt{};
    ASSERT_TRUE(Eventually(
        [&] {
            if (Received(dev).size() < 2) return false;
            secondAt = Clock::now();
            return true;
        },
        4000, 20));
    const long gap = Ms(secondAt - posted);
    EXPECT_GE(gap, 1000);
    EXPECT_LE(gap, 2000 + 200);
    EXPECT_EQ(Received(dev), (std::vector<Bytes>{message, message}));
}

// An acknowledgement that arrives while an unacknowledged long frame is being
// sent again: the device already holds the start of that frame, so its rest
// goes out before the next frame starts. The test sends the acknowledgement
// itself once the device holds part of the resent frame (reports 45 ms apart).
TEST_F(LinkTest, AcknowledgementDuringAResendLetsTheFrameFinish) {
    DevSim& dev = PlugApp();
    CommunicationThread::Timing t = FastTiming();
    t.readMs = 45;  // three reports take about 135 ms, within the device's 200 ms
    t.resendSeconds = 1;
    StartEventLink(info, false, t);
    ASSERT_TRUE(WaitConnected());
    ASSERT_EQ(dev.Control("acks off"), "ok");
    ASSERT_EQ(dev.Control("clear-received"), "ok");

    const Bytes first = Pattern(150, 0x11), second = Pattern(150, 0x77);  // three reports each
    QueueMessage(queue, first);
    QueueMessage(queue, second);
    ASSERT_TRUE(Eventually([&] { return Received(dev).size() == 1; }, 1000, 2));
    // The resend has started: the device holds part of the frame.
    ASSERT_TRUE(Eventually([&] { return StatusValue(dev, "frameOpen") != 0; }, 3000, 1));
    ASSERT_EQ(dev.Control("send ff"), "ok");  // the acknowledgement of the first copy

    ASSERT_TRUE(Eventually([&] { return Contains(Received(dev), second); }, 3000));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(Received(dev), (std::vector<Bytes>{first, first, second}));
    EXPECT_EQ(StatusValue(dev, "badFrames"), 0);
    EXPECT_EQ(StatusValue(dev, "timedOutFrames"), 0);
    EXPECT_EQ(StatusValue(dev, "strayReports"), 0);
}

// DiscardOutgoing drops what is still queued and what waits in flight for its
// acknowledgement; none of it reaches the device afterwards, not even as a
// resend. A frame partly out is finished first.
TEST_F(LinkTest, DiscardOutgoingDropsQueuedAndUnacknowledgedFrames) {
    DevSim& dev = PlugApp();
    CommunicationThread::Timing t = FastTiming();
    t.resendSeconds = 1;
    StartEventLink(info, false, t);
    ASSERT_TRUE(WaitConnected());
    ASSERT_EQ(dev.Control("acks off"), "ok");
    ASSERT_EQ(dev.Control("clear-received"), "ok");

    // Three read requests; the first goes out and is never acknowledged.
    const Bytes r1 = {0x03, 0x04}, r2 = {0x03, 0x05}, r3 = {0x03, 0x06};
    for (const Bytes& r : {r1, r2, r3}) QueueMessage(queue, r);
    ASSERT_TRUE(Eventually([&] { return Received(dev).size() == 1; }, 1000, 2));
    EXPECT_EQ(link->DiscardOutgoing(500), 0);
    std::this_thread::sleep_for(milliseconds(2500));  // past the first copy's resend
    EXPECT_EQ(Received(dev), std::vector<Bytes>{r1});

    // A long frame partly out when the discard comes: finished, then dropped.
    // Reports go out 45 ms apart here, so the discard lands mid-frame.
    link->RequestStop();
    link = nullptr;
    t.readMs = 45;
    StartEventLink(info, false, t);
    ASSERT_TRUE(WaitConnected(2));
    ASSERT_EQ(dev.Control("clear-received"), "ok");
    const Bytes longFrame = Pattern(200, 0x21), after = {0x03, 0x07};
    QueueMessage(queue, longFrame);
    QueueMessage(queue, after);
    std::this_thread::sleep_for(milliseconds(70));
    EXPECT_EQ(link->DiscardOutgoing(500), 0);
    const std::vector<Bytes> got = Received(dev);
    EXPECT_LE(got.size(), 1u);
    if (!got.empty()) {
        EXPECT_EQ(got[0], longFrame);
    }
    std::this_thread::sleep_for(milliseconds(2500));
    EXPECT_EQ(Received(dev), got);
    EXPECT_EQ(StatusValue(dev, "badFrames"), 0);
    EXPECT_EQ(StatusValue(dev, "timedOutFrames"), 0);
    OutgoingMessage m;
    EXPECT_FALSE(queue.TryReceive(m));
}

// Another link's open holds g_hidLock through its settle time; IsConnected
// and SendFrame of a connected link do not wait for it.
TEST_F(LinkTest, QueriesDoNotWaitForAnotherLinksOpen) {
    DevSim& dev = PlugApp();
    PlugApp("00005678");
    StartEventLink(info, false, FastTiming());
    ASSERT_TRUE(WaitConnected());
    ASSERT_EQ(dev.Control("clear-received"), "ok");

    CommunicationThread::Timing slow = FastTiming();
    slow.settleMs = 1500;
    EventRecorder otherEvents;
    OutgoingQueue otherQueue;
    CommunicationThread* other = StartLink(
        new CommunicationThread(&otherEvents, &otherQueue, MakeInfo(4, L"00005678", 2), false),
        slow);
    ASSERT_NE(other, nullptr);
    std::this_thread::sleep_for(milliseconds(300));  // inside the other link's settle time

    Clock::time_point asked = Clock::now();
    EXPECT_TRUE(link->IsConnected());
    EXPECT_LT(Ms(Clock::now() - asked), 50);
    const Bytes direct = {0x0D};
    asked = Clock::now();
    link->SendFrame(direct.data(), static_cast<int>(direct.size()));
    EXPECT_LT(Ms(Clock::now() - asked), 50);
    EXPECT_TRUE(other->IsConnected());  // open, still settling
    EXPECT_TRUE(Eventually([&] { return Contains(Received(dev), direct); }, 1000));
    other->RequestStop();
    DispatchQueuedEvents();
}

// Result elements post EVT_LINK_RESULT; malformed elements are dropped. The
// queue is served although no device is there.
TEST_F(LinkTest, QueueElementsWithoutDevice) {
    StartEventLink(info, false, FastTiming());
    const Bytes seven = {0x07, 0x00, 0x00, 0x00}, minusOne = {0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes shortResult = {0x07, 0x00}, other = {0x01};
    PostElement(queue, 1, &seven);
    PostElement(queue, 1, &shortResult);  // too short to hold a value
    PostElement(queue, 1, nullptr);
    PostElement(queue, 0, nullptr);       // nothing to send
    PostElement(queue, 9, &other);        // unknown type
    PostElement(queue, 1, &minusOne);
    ASSERT_TRUE(events.WaitFor([&] { return events.Count(EVT_LINK_RESULT) >= 2; }, 2000));
    events.Pump(100);

    std::vector<std::pair<int, int>> results;
    for (const Recorded& r : events.events)
        if (r.type == EVT_LINK_RESULT) results.push_back({r.id, r.value});
    EXPECT_EQ(results, (std::vector<std::pair<int, int>>{{-1, 7}, {-1, -1}}));
    EXPECT_EQ(events.Count(EVT_LINK_CONNECTED), 0);
    EXPECT_FALSE(link->IsConnected());
}

// A boot loader's answer (full checksum) is a boot message and also releases
// the frame in flight, so the next queued frame follows.
TEST_F(LinkTest, BootMessagesAcknowledgeTheFrameInFlight) {
    PlugApp("1.0.0.0.0.0.A", {"--mode", "boot"});
    StartEventLink(MakeInfo(4, L"1.0.0.0.0.0.A", 1), true, FastTiming());
    ASSERT_TRUE(WaitConnected());

    link->ResetAck();
    QueueMessage(queue, kProbe);
    QueueMessage(queue, kProbe);
    EXPECT_EQ(link->WaitAck(), 0);
    ASSERT_TRUE(events.WaitFor([&] { return events.Count(EVT_LINK_BOOT_MESSAGE) >= 2; }, 2000));
    const Recorded* boot = events.Last(EVT_LINK_BOOT_MESSAGE);
    EXPECT_EQ(boot->id, 1);
    EXPECT_EQ(boot->value, static_cast<int>(kMarker.size()));
    EXPECT_EQ(boot->payload, kMarker);
    EXPECT_EQ(events.Count(EVT_LINK_MESSAGE), 0);
}

// ---------------------------------------------------------------------------
// Callback links

struct CallbackLog {
    std::mutex mutex;
    std::vector<Bytes> messages;
    std::vector<std::thread::id> threads;
};
CallbackLog g_callbackLog;

void RecordCallback(const uint8_t* payload, int length) {
    std::lock_guard<std::mutex> lock(g_callbackLog.mutex);
    g_callbackLog.messages.emplace_back(payload, payload + length);
    g_callbackLog.threads.push_back(std::this_thread::get_id());
}

bool CallbackGot(const Bytes& b) {
    std::lock_guard<std::mutex> lock(g_callbackLog.mutex);
    return Contains(g_callbackLog.messages, b);
}

// Messages of either checksum reach the callback on the link thread;
// acknowledgements are not passed on.
TEST_F(LinkTest, CallbackLinkGetsMessagesOnTheLinkThread) {
    {
        std::lock_guard<std::mutex> lock(g_callbackLog.mutex);
        g_callbackLog.messages.clear();
        g_callbackLog.threads.clear();
    }
    DevSim& app = PlugApp();
    PlugApp("1.0.0.0.0.0.A", {"--mode", "boot"});
    OutgoingQueue bootQueue;
    CommunicationThread* boot =
        StartLink(new CommunicationThread(&RecordCallback, &bootQueue,
                                          MakeInfo(4, L"1.0.0.0.0.0.A", 1), true),
                  FastTiming());
    link = StartLink(new CommunicationThread(&RecordCallback, &queue, info, false), FastTiming());
    ASSERT_NE(boot, nullptr);
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(Eventually([&] { return link->IsConnected() && boot->IsConnected(); }, 3000));

    link->ResetAck();
    QueueMessage(queue, {0x0D});
    EXPECT_EQ(link->WaitAck(), 0);
    ASSERT_EQ(app.Control("send 2a01"), "ok");
    QueueMessage(bootQueue, kProbe);
    EXPECT_TRUE(Eventually([] { return CallbackGot({0x2A, 0x01}) && CallbackGot(kMarker); }, 2000));
    boot->RequestStop();

    std::lock_guard<std::mutex> lock(g_callbackLog.mutex);
    EXPECT_FALSE(Contains(g_callbackLog.messages, {0xFF}));
    for (std::thread::id id : g_callbackLog.threads) EXPECT_NE(id, std::this_thread::get_id());
    OutgoingMessage m;
    while (bootQueue.ReceiveTimeout(0, m) == wxMSGQUEUE_NO_ERROR) delete[] m.data;
}

// ---------------------------------------------------------------------------
// Ending

// RequestStop returns once the thread has ended, also while the device is
// absent or while a fresh open is settling, and the process-wide flag follows.
TEST_F(LinkTest, RequestStopEndsTheThread) {
    CommunicationThread::Timing t = FastTiming();
    t.settleMs = 2000;
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "settling" : "device absent");
        DevSim* dev = present ? &PlugApp() : nullptr;
        StartEventLink(info, false, t);
        // Absent: retrying the open. Present: opened, inside the settle time
        // (g_hidLock is held then, so the flag is only read when absent).
        std::this_thread::sleep_for(milliseconds(300));
        if (!present) {
            EXPECT_TRUE(IsLinkThreadActive());
        }
        const Clock::time_point asked = Clock::now();
        link->RequestStop();
        link = nullptr;
        EXPECT_LT(Ms(Clock::now() - asked), 500);
        EXPECT_FALSE(IsLinkThreadActive());
        if (dev != nullptr) {
            EXPECT_TRUE(Eventually([&] { return StatusValue(*dev, "openHandles") == 0; }, 1000));
        }
        events.Pump(50);
        EXPECT_EQ(events.Count(EVT_LINK_CONNECTED), 0);
    }
}

}  // namespace
}  // namespace linktest
