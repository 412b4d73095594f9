// The drivers against the device emulator on the simulated bus: acknowledged
// sending with its three attempts, the identification of the device list, and
// a settings read and write-back through the update dialog's steps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>
#include <wx/app.h>

#include "DriverTestSupport.h"
#include "common/Products.h"
#include "link/CommunicationThread.h"
#include "link/LinkEvents.h"
#include "sim/support/SimBus.h"
#include "update/BurnerThread.h"

namespace {

using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point since) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

CommunicationThread::Timing g_linkTiming;
void ConfigureLink(CommunicationThread* link) { link->SetTiming(g_linkTiming); }

// What the update dialog does with the link's events, without a window.
class DialogStandIn : public wxEvtHandler, public IdentityTexts {
public:
    DialogStandIn() { Bind(EVT_LINK_MESSAGE, &DialogStandIn::OnMessage, this); }
    void SetIdentityText(IdentityField field, const wxString& text) override {
        texts[field] = text.ToStdString();
    }
    void OnMessage(wxCommandEvent& e) {
        uint8_t* payload = static_cast<uint8_t*>(e.GetClientData());
        if (driver) driver->HandleMessage(payload, e.GetInt());
        delete[] payload;
    }
    void Pump(int ms) {
        const auto start = Clock::now();
        do {
            Process();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (ElapsedMs(start) < ms);
        Process();
    }
    // Runs what the link threads posted, as the GUI thread's event loop would.
    static void Process() {
        if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
    }
    kvd_device* driver = nullptr;
    std::map<IdentityField, std::string> texts;
};

class SimDriverTest : public testing::Test {
protected:
    void SetUp() override {
        saved = kvd_device::DefaultOptions();
        g_linkTiming = CommunicationThread::Timing();
        g_linkTiming.settleMs = 20;
        g_linkTiming.reopenMs = 20;
        kvd_device::DefaultOptions().configureLink = &ConfigureLink;
    }
    void TearDown() override { kvd_device::DefaultOptions() = saved; }

    DeviceInfo Info(uint16_t pid, const wchar_t* serial) {
        DeviceInfo info = EmptyDeviceInfo();
        info.vendorId = DEVICE_VENDOR_ID;
        info.productId = pid;
        std::wcsncpy(info.serialNumber, serial, 30);
        return info;
    }

    // A driver of the product's model, connected to its emulated device.
    std::unique_ptr<kvd_device> Connect(uint16_t pid, const wchar_t* serial,
                                        wxEvtHandler* parent = nullptr) {
        std::unique_ptr<kvd_device> d(CreateUpdateDriver(pid, parent, Info(pid, serial), false));
        for (int i = 0; i < 300 && !d->IsConnected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(d->IsConnected());
        return d;
    }

    static int Count(const std::string& received, const std::string& hex) {
        int n = 0;
        for (size_t at = received.find('"' + hex + '"'); at != std::string::npos;
             at = received.find('"' + hex + '"', at + 1))
            ++n;
        return n;
    }

    SimBus bus;
    kvd_device::Options saved;
};

TEST_F(SimDriverTest, AcknowledgedSend) {
    DevSim& dev = bus.Plug({4, "00000001"});
    ASSERT_TRUE(dev.Running());
    auto d = Connect(4, L"00000001");
    EXPECT_EQ(d->StartSession(), 0);
    EXPECT_EQ(d->SendControl(3), 0);
    const std::string received = dev.Control("received");
    EXPECT_EQ(Count(received, "2caa"), 1);
    EXPECT_EQ(Count(received, "2003"), 1);
}

TEST_F(SimDriverTest, UnacknowledgedSendFailsAfterThreeWaits) {
    g_linkTiming.ackWaitMs = 200;
    DevSim& dev = bus.Plug({4, "00000002"});
    auto d = Connect(4, L"00000002");
    ASSERT_EQ(dev.Control("acks off"), "ok");
    const auto start = Clock::now();
    EXPECT_NE(d->EndSession(), 0);
    const int elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 3 * 200 - 20);
    EXPECT_LT(elapsed, 3 * 200 + 500);
    EXPECT_GE(Count(dev.Control("received"), "2cdd"), 1);
}

TEST_F(SimDriverTest, AcknowledgementDuringTheSecondAttempt) {
    g_linkTiming.ackWaitMs = 500;
    DevSim& dev = bus.Plug({4, "00000003"});
    auto d = Connect(4, L"00000003");
    ASSERT_EQ(dev.Control("delay 750"), "ok");
    const auto start = Clock::now();
    EXPECT_EQ(d->StartSession(), 0);
    const int elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 500);
    EXPECT_LT(elapsed, 1000);
    // The message was queued twice: the second copy follows the first as soon
    // as that is acknowledged.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(Count(dev.Control("received"), "2caa"), 2);
}

TEST_F(SimDriverTest, IdentificationReadsSalesCodeBlockAndVersion) {
    struct Case {
        uint16_t pid;
        const char* serial;
        const char* version;
        const char* expected;
    } cases[] = {
        {4, "00000011", "QF1A.01.047.0000", "QF1A.01.047.0000-"},
        {11, "00000012", "QF5P.02.010.0000-20230609-140439-3700a7a4-master",
         "QF5P.02.010.0000-20230609-140439-3700a7a4-master"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        const Bytes block = Txt("1234") + Bytes{'0', 'R', '1', 'A'} + Rep(15, '5') + Bytes{'9'};
        std::string hex;
        for (uint8_t b : block) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        const std::string config = bus.Dir() + "/identity-" + c.serial + ".json";
        std::ofstream(config) << "{\"identityBlock\": \"" << hex << "\"}";
        DevSim& dev = bus.Plug({c.pid, c.serial,
                                {"--sales-code", "RGB50EU1", "--firmware-version", c.version,
                                 "--config", config}});
        ASSERT_TRUE(dev.Running());
        const std::wstring serial(c.serial, c.serial + std::strlen(c.serial));
        auto d = Connect(c.pid, serial.c_str());
        EXPECT_STREQ(d->ReadSalesCode(), "RGB50EU1");
        const uint8_t* identity = d->ReadIdentityBlock();
        EXPECT_EQ(Bytes(identity, identity + 24), block);
        EXPECT_EQ(d->RequestVersionText(), 0);
        char version[identity::kVersionTextSize];
        ASSERT_TRUE(d->WaitVersionText(version));
        EXPECT_STREQ(version, c.expected);
    }
}

TEST_F(SimDriverTest, FamilyFiveDriverEndsWithinItsBound) {
    bus.Plug({11, "00000021"});
    auto d = Connect(11, L"00000021");
    const auto start = Clock::now();
    d.reset();
    EXPECT_LT(ElapsedMs(start), 1500);
}

// Reads every setting of a seeded device as the update dialog does, gives
// the device other settings (as a new firmware would), writes the pending
// entries back and compares the device's settings with the first ones.
TEST_F(SimDriverTest, SettingsSurviveReadAndWriteBack) {
    for (Model m : kAllModels) {
        SCOPED_TRACE(ModelName(m));
        const std::string serial = "0000010" + std::to_string(int(m));
        DevSim& dev = bus.Plug({ProductId(m), serial, {"--seed", "7"}});
        ASSERT_TRUE(dev.Running());
        DialogStandIn dialog;
        const std::wstring wserial(serial.begin(), serial.end());
        auto d = Connect(ProductId(m), wserial.c_str(), &dialog);
        dialog.driver = d.get();
        d->SetAccessState(1);
        ASSERT_EQ(d->StartSession(), 0);
        for (int i = 0; i < 100 && d->GetAccessState() != 2; ++i) dialog.Pump(10);
        ASSERT_EQ(d->GetAccessState(), 2);

        for (int id = 3; id <= 203; id = id == 60 ? 120 : id + 1) {
            d->RequestParameter(uint8_t(id));
            dialog.Process();
        }
        dialog.Pump(300);
        EXPECT_GT(d->PendingCount(), 100);
        const std::string before = dev.Control("settings");
        ASSERT_EQ(before.compare(0, 3, "ok "), 0) << before;
        ASSERT_EQ(dev.Control("seed 99"), "ok");

        int failures = 0;
        for (int id = 4; id <= 202; ++id) {
            const int n = d->ElementCount(id);
            for (int e = 0; e < (n ? n : 1); ++e) {
                if (!d->IsPending(id, e)) continue;
                if ((n ? d->WriteElement(id, e) : d->WriteParameter(id)) != 0) ++failures;
                d->ClearPending(id, e);
            }
        }
        EXPECT_EQ(failures, 0);
        // The write-back starts at id 4: the device name stays as it is.
        EXPECT_EQ(d->PendingCount(), 1);
        EXPECT_TRUE(d->IsPending(3, 0));

        const nlohmann::json a = nlohmann::json::parse(before.substr(3));
        const std::string afterText = dev.Control("settings");
        const nlohmann::json b = nlohmann::json::parse(afterText.substr(3));
        std::set<std::string> differing;
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!b.contains(it.key()) || b[it.key()] != it.value()) differing.insert(it.key());
        // Not written back after an update: the device name (3), the level
        // (127) and, in kvd03, parameters 163 and 165.
        std::set<std::string> expected;
        for (const char* id : {"3", "127", "183"})
            if (a.contains(id) && b.contains(id) && a[id] != b[id]) expected.insert(id);
        if (m == Model::k03)
            for (const char* id : {"163", "165"})
                if (a.contains(id) && a[id] != b[id]) expected.insert(id);
        EXPECT_EQ(differing, expected);
        dialog.driver = nullptr;
        d.reset();
        DialogStandIn::Process();  // releases the payloads still queued
        dev.Stop();
    }
}
// Read requests whose acknowledgements never came, still queued or in flight
// in the driver's link, are dropped by DiscardQueuedMessages: none reaches the
// device afterwards, not even as a resend.
TEST_F(SimDriverTest, DiscardQueuedMessagesDropsLeftOverRequests) {
    g_linkTiming.resendSeconds = 1;
    DevSim& dev = bus.Plug({4, "00000004"});
    auto d = Connect(4, L"00000004");
    ASSERT_EQ(dev.Control("acks off"), "ok");
    ASSERT_EQ(dev.Control("clear-received"), "ok");
    for (uint8_t id : {20, 21, 22}) {
        const uint8_t request[] = {3, id};
        d->QueueMessage(request, sizeof request);
    }
    for (int i = 0; i < 100 && Count(dev.Control("received"), "0314") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(d->DiscardQueuedMessages(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past any resend
    const std::string received = dev.Control("received");
    EXPECT_EQ(Count(received, "0314"), 1);
    EXPECT_EQ(Count(received, "0315"), 0);
    EXPECT_EQ(Count(received, "0316"), 0);
    // The link goes on as before.
    ASSERT_EQ(dev.Control("acks on"), "ok");
    EXPECT_EQ(d->StartSession(), 0);

    // Without link: only the queue is emptied.
    kvd_device::Options noLink = kvd_device::DefaultOptions();
    noLink.startLink = false;
    std::unique_ptr<kvd_device> alone(
        CreateUpdateDriver(4, nullptr, Info(4, L"00000004"), false, noLink));
    EXPECT_EQ(alone->DiscardQueuedMessages(), 0);
}

// A burner thread that cannot run: StartBurner says so at once (no result
// event would ever come). A device in its boot loader has handed its link to
// the burner, which lets it go all the same.
TEST_F(SimDriverTest, BurnerThatNeverRunsIsReported) {
    kvd_device::DefaultOptions().failBurnerRun = true;
    DevSim& dev = bus.Plug({4, "1.0.0.0.0.0.A", {"--mode", "boot"}});
    ASSERT_TRUE(dev.Running());
    DialogStandIn dialog;
    std::unique_ptr<kvd_device> d(
        CreateUpdateDriver(4, &dialog, Info(4, L"1.0.0.0.0.0.A"), true));
    for (int i = 0; i < 300 && !d->IsConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(d->IsConnected());
    FirmwareImage image{};
    std::strcpy(image.name, "QF1A.01.048.0000");
    image.text = "S9030000FC\r\n";
    image.size = 12;
    ASSERT_TRUE(d->SelectFirmware(&image));
    EXPECT_EQ(d->StartBurner(), 1);
    EXPECT_FALSE(d->HasLink());
    bool released = false;
    for (int i = 0; i < 300 && !released; ++i) {
        released = nlohmann::json::parse(dev.Control("status").substr(3))["openHandles"] == 0;
        if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(released);
    d.reset();
    dialog.Pump(50);
}

// A driver destroyed while its burner is at the start (sending 0xFC on the
// driver's link, or stopping a handed-over link): the burner is stopped first,
// and nothing is used after it is gone (the sanitizer builds check).
TEST_F(SimDriverTest, DriverDestroyedWhileTheBurnerStarts) {
    BurnerThread::Timing burner;
    burner.stepMs = 5;
    burner.takeoverPauseMs = 200;
    kvd_device::DefaultOptions().burnerTiming = burner;
    for (bool bootLoaderMode : {false, true}) {
        SCOPED_TRACE(bootLoaderMode ? "in its boot loader" : "running");
        SimBus local;
        const char* serial = bootLoaderMode ? "1.0.0.0.0.0.A" : "00000005";
        DevSim& dev = local.Plug({4, serial,
                                  bootLoaderMode ? std::vector<std::string>{"--mode", "boot"}
                                                 : std::vector<std::string>{}});
        ASSERT_TRUE(dev.Running());
        DialogStandIn dialog;
        const std::wstring wide(serial, serial + std::strlen(serial));
        std::unique_ptr<kvd_device> d(
            CreateUpdateDriver(4, &dialog, Info(4, wide.c_str()), bootLoaderMode));
        for (int i = 0; i < 300 && !d->IsConnected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(d->IsConnected());
        FirmwareImage image{};
        std::strcpy(image.name, "QF1A.01.048.0000");
        image.text = "";
        ASSERT_TRUE(d->SelectFirmware(&image));
        for (int delayMs : {0, 3, 30}) {
            EXPECT_EQ(d->StartBurner(), -1);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            if (delayMs == 30) {
                const auto start = Clock::now();
                d.reset();
                EXPECT_LT(ElapsedMs(start), 2000);
            }
        }
        dialog.Pump(50);
    }
}

}  // namespace

namespace {

// The 05 family's file service end to end: the emulated device asks the
// program to open a file, write to it twice and close it; the driver answers
// each request and the file on disk holds exactly the data sent.
TEST_F(SimDriverTest, FileServiceWritesTheDevicesFileToDisk) {
    DevSim& dev = bus.Plug({11, "00000031"});
    ASSERT_TRUE(dev.Running());
    DialogStandIn dialog;
    auto d = Connect(11, L"00000031", &dialog);
    dialog.driver = d.get();

    const std::string path = bus.Dir() + "/device-log.bin";
    // Waits for the program's answer to the last request; returns the answers.
    auto answers = [&](size_t count) {
        nlohmann::json list;
        for (int i = 0; i < 300; ++i) {
            dialog.Pump(10);
            list = nlohmann::json::parse(dev.Control("file-answers").substr(3));
            if (list.size() >= count) break;
        }
        return list;
    };
    ASSERT_EQ(dev.Control("file-open " + path + " wb"), "ok");
    nlohmann::json list = answers(1);
    ASSERT_EQ(list.size(), 1u);
    const unsigned handle = list[0]["handle"];
    ASSERT_NE(handle, 0u);

    const std::string h = std::to_string(handle);
    ASSERT_EQ(dev.Control("file-write " + h + " 00ff10203040"), "ok");
    ASSERT_EQ(answers(2).size(), 2u);
    ASSERT_EQ(dev.Control("file-write " + h + " 414243"), "ok");
    ASSERT_EQ(answers(3).size(), 3u);
    ASSERT_EQ(dev.Control("file-close " + h), "ok");
    list = answers(4);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1]["value"], 6);
    EXPECT_EQ(list[2]["value"], 3);
    EXPECT_EQ(list[3]["value"], 0);

    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    EXPECT_EQ(content, std::string("\x00\xff\x10\x20\x30\x40" "ABC", 9));

    // A write to a handle that was never handed out gets the failure answer.
    ASSERT_EQ(dev.Control("file-write " + std::to_string(handle + 1000) + " 01"), "ok");
    list = answers(5);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[4]["value"], 0);
}

}  // namespace
