// The models inside the emulator process: a client on the simulated bus talks
// frames to a device while a test drives the model's control commands.
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <nlohmann/json.hpp>

#include "common/Products.h"
#include "sim/support/SimBus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A minimal client of the application firmware's frames (payload checksum).
class Client {
public:
    Client(uint16_t pid, const wchar_t* serial) {
        handle_ = hid_open(DEVICE_VENDOR_ID, pid, serial);
    }
    // The tests declare the client after the bus, so the handle is closed before the bus is
    // destroyed.
    ~Client() {
        if (handle_) hid_close(handle_);
    }
    bool Open() const { return handle_ != nullptr; }

    // Builds 0xBE, the payload length, the payload and the sum of its bytes, high part first: {3,
    // 6} goes out as BE 02 03 06 00 09. The length is one byte, so a payload may have at most 255
    // bytes.
    void Send(const Bytes& payload) {
        Bytes frame{0xBE, static_cast<uint8_t>(payload.size())};
        unsigned sum = 0;
        for (uint8_t b : payload) sum += b;
        frame.insert(frame.end(), payload.begin(), payload.end());
        frame.push_back((sum >> 8) & 0x7F);
        frame.push_back(sum & 0xFF);
        for (size_t at = 0; at < frame.size(); at += 64) {
            // Byte 0 is the report id, 0 here, which hidapi expects in front of the 64 data bytes;
            // the zeros also pad the last report.
            unsigned char report[65] = {0};
            size_t n = std::min<size_t>(64, frame.size() - at);
            std::copy(frame.begin() + at, frame.begin() + at + n, report + 1);
            ASSERT_EQ(hid_write(handle_, report, sizeof report), 65);
        }
    }

    // The next message that is not an acknowledgement, or empty after timeoutMs.
    Bytes Next(int timeoutMs = 2000) {
        Bytes frame;
        size_t need = 0;
        // Each poll counts as 20 ms even when a report comes sooner, so the default timeout allows
        // at most 100 reads.
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            unsigned char report[65];
            // Gives 0 on a timeout and -1 on an error; the loop below then takes no step.
            int n = hid_read_timeout(handle_, report, sizeof report, 20);
            // A frame starts a report; what follows its end in that report is padding.
            for (int i = 0; i < n; ++i) {
                if (frame.empty() && report[i] != 0xBE) break;
                frame.push_back(report[i]);
                // Four bytes surround the payload: start byte, length and two of checksum. An
                // answer with 2 payload bytes is complete at 6.
                if (frame.size() == 2) need = frame[1] + 4u;
                if (need && frame.size() == need) {
                    Bytes payload(frame.begin() + 2, frame.end() - 2);
                    frame.clear();
                    need = 0;
                    if (payload != Bytes{0xFF}) return payload;
                    break;
                }
            }
        }
        return {};
    }

private:
    hid_device* handle_ = nullptr;
};

TEST(EmulatorProcess, SessionReadsWritesAndSettingsThroughTheEmulator) {
    SimBus bus;
    DevSim& d = bus.Plug(
        {.pid = 7, .serial = "00000042", .extraArgs = {"--seed", "17", "--password", "pw"}});
    ASSERT_TRUE(d.Running());
    Client c(7, L"00000042");
    ASSERT_TRUE(c.Open());

    // The device was started with a password, so this first request is answered 76, 0; once the
    // password has been sent, the same request gives 76, 0xFF.
    c.Send({0x2C, 0xAA});
    EXPECT_EQ(c.Next(), Bytes({76, 0x00}));
    c.Send({3, 6});
    EXPECT_TRUE(c.Next(300).empty());  // no session, no answer
    c.Send({0x2C, 0x55, 'p', 'w', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
            0xFF, 0xFF, 0xFF});
    c.Send({0x2C, 0xAA});
    EXPECT_EQ(c.Next(), Bytes({76, 0xFF}));

    // The reply starts with "ok ", three characters that are not JSON.
    nlohmann::json settings = nlohmann::json::parse(d.Control("settings").substr(3));
    c.Send({3, 6});
    unsigned v = settings["6"];
    EXPECT_EQ(c.Next(), Bytes({6, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}));
    c.Send({1, 6, 0x34, 0x12});
    c.Send({3, 157});
    // Waiting for these answers also gives the write before them time to reach the device before
    // the settings are fetched again.
    for (int e = 0; e < 6; ++e) EXPECT_EQ(c.Next().at(1), e);
    settings = nlohmann::json::parse(d.Control("settings").substr(3));
    EXPECT_EQ(settings["6"], 0x1234);
    EXPECT_EQ(d.Control("refused"), "ok [{\"hex\":\"0306\",\"reason\":\"no session\"}]");
}

TEST(EmulatorProcess, FileServiceRequestsAndAnswers) {
    SimBus bus;
    DevSim& d = bus.Plug({.pid = 11, .serial = "00000043"});
    ASSERT_TRUE(d.Running());
    Client c(11, L"00000043");
    ASSERT_TRUE(c.Open());

    EXPECT_EQ(d.Control("file-open log.txt w"), "ok");
    EXPECT_EQ(c.Next(), Bytes({79, 0, 7, 'l', 'o', 'g', '.', 't', 'x', 't', 1, 'w'}));
    // Handle 9 and value 0, four bytes each, high byte first. The device sends nothing back, and
    // the wait below lets the message arrive before file-answers is asked.
    c.Send({48, 0, 0, 0, 0, 9, 0, 0, 0, 0});
    EXPECT_TRUE(c.Next(300).empty());
    EXPECT_EQ(d.Control("file-answers"),
              "ok [{\"handle\":9,\"hex\":\"30000000000900000000\",\"kind\":\"open\",\"value\":0}]");
    EXPECT_EQ(d.Control("file-write 9 zz").rfind("error", 0), 0u);
    EXPECT_EQ(d.Control("file-open").rfind("error", 0), 0u);
}

}  // namespace
