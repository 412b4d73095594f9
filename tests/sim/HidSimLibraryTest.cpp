// The hidapi API over the simulated bus: what the program relies on from the
// HID layer (enumeration, opening by serial number, reads with time-outs,
// hid_error texts, unplugging, several handles on one device).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <thread>

#include "RawLink.h"

using namespace rawlink;
using Clock = std::chrono::steady_clock;

namespace {

// A null text counts as no success, so the checks for a failure also pass when there is no text at
// all.
bool IsSuccess(const wchar_t* text) { return text && std::wcscmp(text, L"Success") == 0; }

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Copies the serials in list order and then frees the list, so callers have nothing to release. No
// match gives an empty vector.
std::vector<std::wstring> Serials(unsigned short vid, unsigned short pid) {
    std::vector<std::wstring> out;
    hid_device_info* list = hid_enumerate(vid, pid);
    for (hid_device_info* p = list; p; p = p->next) out.push_back(p->serial_number);
    hid_free_enumeration(list);
    return out;
}

// Holds only the bus: each test plugs in its own devices, and closes the handles it opens.
class HidSimLibrary : public ::testing::Test {
protected:
    SimBus bus;
};

TEST_F(HidSimLibrary, EnumerateFiltersByVendorAndProduct) {
    ASSERT_TRUE(bus.Plug({4, "00000101"}).Running());
    ASSERT_TRUE(
        bus.Plug({7, "00000102", {"--product", "Pro unit", "--manufacturer", "Maker"}}).Running());
    // Same product number as the first device but another vendor, which is what separates the two
    // filters in the table.
    ASSERT_TRUE(bus.Plug({4, "00000103", {"--vid", "0x1234"}}).Running());

    // A 0 matches any vendor or product. The serials are compared in order too, so the devices
    // have to be listed as they were plugged in.
    struct Case {
        unsigned short vid, pid;
        std::vector<std::wstring> serials;
    } cases[] = {
        {0, 0, {L"00000101", L"00000102", L"00000103"}},
        {DEVICE_VENDOR_ID, 0, {L"00000101", L"00000102"}},
        {DEVICE_VENDOR_ID, 4, {L"00000101"}},
        {0, 4, {L"00000101", L"00000103"}},
        {0x1234, 4, {L"00000103"}},
        {DEVICE_VENDOR_ID, 9, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Serials(c.vid, c.pid), c.serials) << c.vid << "/" << c.pid;

    hid_device_info* list = hid_enumerate(DEVICE_VENDOR_ID, 7);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->next, nullptr);
    EXPECT_STREQ(list->product_string, L"Pro unit");
    EXPECT_STREQ(list->manufacturer_string, L"Maker");
    EXPECT_EQ(list->interface_number, 0);
    // A device's path is its socket file, numbered by the order of plugging: this is the second
    // device, so d002. hid_open_path takes such a path.
    EXPECT_EQ(std::string(list->path), bus.Dir() + "/d002.sock");
    hid_free_enumeration(list);

    EXPECT_EQ(hid_enumerate(DEVICE_VENDOR_ID, 9), nullptr);
    // An enumeration without a match returns null and also leaves an error text, read with a null
    // handle because no device is involved.
    EXPECT_FALSE(IsSuccess(hid_error(nullptr)));
}

TEST_F(HidSimLibrary, DeadNonAnsweringAndForeignFilesAreLeftOut) {
    ASSERT_TRUE(bus.Plug({4, "00000201"}).Running());
    DevSim& dead = bus.Plug({4, "00000202"});
    ASSERT_TRUE(dead.Running());
    dead.Kill();  // its socket file stays behind, refusing connections
    // Makes sure that the file is really there. Otherwise the dead device would be missing from
    // the list for a simpler reason.
    ASSERT_EQ(access(dead.SocketPath().c_str(), F_OK), 0);
    // An ordinary file whose name ends like a device's, so the name alone must not make it one.
    std::ofstream(bus.Dir() + "/plain.sock") << "not a socket";

    // A socket that accepts connections but never answers.
    int mute = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string mutePath = bus.Dir() + "/mute.sock";
    std::strcpy(addr.sun_path, mutePath.c_str());
    ASSERT_EQ(bind(mute, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening is enough for connections to succeed: the system completes them without accept
    // being called. A client gets through and then waits for an answer that does not come.
    ASSERT_EQ(listen(mute, 4), 0);

    auto start = Clock::now();
    EXPECT_EQ(Serials(0, 0), std::vector<std::wstring>{L"00000201"});
    // The mute socket may cost the enumeration some time, but less than a second in all, so one
    // hung device does not block the search for the others.
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_EQ(hid_open_path(dead.SocketPath().c_str()), nullptr);
    EXPECT_EQ(hid_open_path(mutePath.c_str()), nullptr);
    EXPECT_FALSE(IsSuccess(hid_error(nullptr)));
    close(mute);
}

TEST_F(HidSimLibrary, EmptyOrMissingBusHasNoDevices) {
    ASSERT_TRUE(bus.Plug({4, "00000301"}).Running());
    // Three ways to have no bus: an empty variable, no variable, and a folder that does not exist.
    // Each has to look like a bus without devices.
    for (const char* value : std::vector<const char*>{"", nullptr, "/nonexistent-bus-dir"}) {
        if (value)
            setenv("KVD_HIDSIM_BUS", value, 1);
        else
            unsetenv("KVD_HIDSIM_BUS");
        EXPECT_EQ(hid_enumerate(0, 0), nullptr);
        EXPECT_EQ(hid_open(DEVICE_VENDOR_ID, 4, nullptr), nullptr);
    }
    // The environment belongs to the whole process, so the value is put back. The device was
    // plugged in all along, and the last check finds it again.
    setenv("KVD_HIDSIM_BUS", bus.Dir().c_str(), 1);
    EXPECT_EQ(Serials(0, 0).size(), 1u);
}

TEST_F(HidSimLibrary, OpenComparesTheWholeSerialNumber) {
    ASSERT_TRUE(bus.Plug({4, "00001234"}).Running());
    ASSERT_TRUE(bus.Plug({4, "00001235"}).Running());
    ASSERT_TRUE(bus.Plug({8, "00001236"}).Running());

    struct Case {
        unsigned short pid;
        const wchar_t* serial;
        const wchar_t* opened;  // null: the open fails
    } cases[] = {
        {4, L"00001235", L"00001235"},
        {4, nullptr, L"00001234"},  // the first match
        {4, L"0000123", nullptr},
        {4, L"000012345", nullptr},
        {4, L"00001236", nullptr},  // right serial, other product
        {8, L"00001236", L"00001236"},
    };
    for (const Case& c : cases) {
        hid_device* d = hid_open(DEVICE_VENDOR_ID, c.pid, c.serial);
        if (!c.opened) {
            EXPECT_EQ(d, nullptr) << (c.serial ? c.serial : L"(null)");
            EXPECT_FALSE(IsSuccess(hid_error(nullptr)));
            continue;
        }
        ASSERT_NE(d, nullptr);
        // The last row opens a device after three failed attempts, so this also shows that a
        // successful open clears the earlier error.
        EXPECT_TRUE(IsSuccess(hid_error(nullptr)));
        wchar_t text[32];
        ASSERT_EQ(hid_get_serial_number_string(d, text, 32), 0);
        EXPECT_STREQ(text, c.opened);
        hid_close(d);
    }
}

TEST_F(HidSimLibrary, StringsAreCutToTheBuffer) {
    ASSERT_TRUE(bus.Plug({9, "00000401", {"--product", "A long product name"}}).Running());
    hid_device* d = hid_open(DEVICE_VENDOR_ID, 9, L"00000401");
    ASSERT_NE(d, nullptr);
    // Room for five characters and the terminating null, which is why "A long product name" comes
    // back as "A lon".
    wchar_t text[6];
    ASSERT_EQ(hid_get_product_string(d, text, 6), 0);
    EXPECT_STREQ(text, L"A lon");
    // With no room even for the terminating null the call fails, while a text that is merely cut
    // counts as a success.
    EXPECT_EQ(hid_get_product_string(d, text, 0), -1);
    EXPECT_FALSE(IsSuccess(hid_error(d)));
    ASSERT_EQ(hid_get_manufacturer_string(d, text, 6), 0);
    EXPECT_TRUE(IsSuccess(hid_error(d)));
    hid_close(d);
}

// The program asks hid_error after every read: a read that times out is a
// success, a failed read or write is reported until the next call succeeds.
TEST_F(HidSimLibrary, ErrorTextFollowsTheLastCallOnTheHandle) {
    DevSim& dev = bus.Plug({4, "00000501"});
    ASSERT_TRUE(dev.Running());
    hid_device* d = hid_open(DEVICE_VENDOR_ID, 4, L"00000501");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(IsSuccess(hid_error(d)));

    uint8_t buffer[65];
    auto start = Clock::now();
    // A wait of 0 only looks for a queued report and returns 0 at once when there is none.
    EXPECT_EQ(hid_read_timeout(d, buffer, sizeof buffer, 0), 0);
    EXPECT_LT(ElapsedMs(start), 250);
    EXPECT_TRUE(IsSuccess(hid_error(d)));

    // A write without data fails but leaves the device usable: the read after it times out
    // normally and sets the text back to success.
    EXPECT_EQ(hid_write(d, buffer, 0), -1);
    EXPECT_FALSE(IsSuccess(hid_error(d)));
    EXPECT_EQ(hid_read_timeout(d, buffer, sizeof buffer, 10), 0);
    EXPECT_TRUE(IsSuccess(hid_error(d)));

    ASSERT_EQ(dev.Control("unplug"), "ok");
    EXPECT_EQ(hid_read_timeout(d, buffer, sizeof buffer, 1000), -1);
    // Checked before the next call on this handle, since that call may replace the text.
    const wchar_t* readError = hid_error(d);
    ASSERT_NE(readError, nullptr);
    EXPECT_FALSE(IsSuccess(readError));
    EXPECT_EQ(hid_read_timeout(d, buffer, sizeof buffer, 0), -1);  // stays lost

    // 64 bytes of report behind a leading report number, which hidapi expects in the first byte.
    uint8_t report[65] = {0};
    EXPECT_EQ(hid_write(d, report, sizeof report), -1);
    EXPECT_FALSE(IsSuccess(hid_error(d)));
    wchar_t text[16];
    // The serial can still be read after the loss, and the error text turns to success again. The
    // text speaks of the last call and not of the state of the device.
    EXPECT_EQ(hid_get_serial_number_string(d, text, 16), 0);
    EXPECT_TRUE(IsSuccess(hid_error(d)));
    hid_close(d);
}

// As hidraw: a hang-up is seen before what was still queued, which is lost
// (a boot loader's last answer before it restarts can go this way).
TEST_F(HidSimLibrary, ReportsQueuedAtAHangUpAreLost) {
    DevSim& dev = bus.Plug({4, "00000601"});
    ASSERT_TRUE(dev.Running());
    hid_device* d = hid_open(DEVICE_VENDOR_ID, 4, L"00000601");
    ASSERT_NE(d, nullptr);
    // Read before the hang-up: handed out.
    ASSERT_EQ(dev.Control("send 0102"), "ok");
    // Reading the first frame before the unplug shows that sent reports do arrive, so the later
    // loss comes from the hang-up.
    EXPECT_EQ(PayloadOf(ReadFrame(d, 1000)), (Bytes{1, 2}));
    // Still queued at the hang-up: gone.
    ASSERT_EQ(dev.Control("send 0304"), "ok");
    ASSERT_EQ(dev.Control("unplug"), "ok");
    uint8_t buffer[65];
    EXPECT_EQ(hid_read_timeout(d, buffer, sizeof buffer, 1000), -1);
    // The queued report does not turn up on a second try either.
    EXPECT_EQ(hid_read_timeout(d, buffer, sizeof buffer, 0), -1);
    hid_close(d);
}

TEST_F(HidSimLibrary, ShortReadBufferDropsTheRestOfTheReport) {
    DevSim& dev = bus.Plug({4, "00000701"});
    ASSERT_TRUE(dev.Running());
    hid_device* d = hid_open(DEVICE_VENDOR_ID, 4, L"00000701");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dev.Control("send 0102030405"), "ok");
    ASSERT_EQ(dev.Control("send 06"), "ok");
    uint8_t buffer[4] = {};
    // Each read takes one whole report, however small the buffer. The frame starts BE 05 01 02,
    // and its remaining bytes are dropped with the report.
    ASSERT_EQ(hid_read_timeout(d, buffer, sizeof buffer, 1000), 4);
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0xBE, 5, 1, 2}));
    ASSERT_EQ(hid_read_timeout(d, buffer, sizeof buffer, 1000), 4);
    // This is the start of the next report and not the rest of the first: start byte, length 1,
    // payload 06 and the high byte of the sum.
    EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0xBE, 1, 6, 0}));
    hid_close(d);
}

TEST_F(HidSimLibrary, EveryOpenHandleReceivesEveryReport) {
    DevSim& dev = bus.Plug({4, "00000801"});
    ASSERT_TRUE(dev.Running());
    hid_device* first = hid_open(DEVICE_VENDOR_ID, 4, L"00000801");
    hid_device* second = hid_open(DEVICE_VENDOR_ID, 4, L"00000801");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Written through one handle only, yet the acknowledgement has to reach both, each from a
    // queue of its own.
    ASSERT_TRUE(WriteFrame(first, {0x13}, false));
    EXPECT_EQ(ReadFrame(first, 1000), Ack());
    EXPECT_EQ(ReadFrame(second, 1000), Ack());
    EXPECT_EQ(Status(dev)["openHandles"], 2);
    hid_close(second);
    // Empties the first handle's queue, so that the next frame it reads is the one sent below.
    while (!ReadFrame(first, 100).empty()) {  // whatever the firmware answers
    }

    // A handle opened later does not see what was sent before it.
    ASSERT_EQ(dev.Control("send 4142"), "ok");
    hid_device* late = hid_open(DEVICE_VENDOR_ID, 4, L"00000801");
    ASSERT_NE(late, nullptr);
    // Shows that the frame was really sent, which gives the late handle's silence its meaning.
    EXPECT_EQ(PayloadOf(ReadFrame(first, 1000)), Text("AB"));
    EXPECT_TRUE(ReadFrame(late, 100).empty());
    hid_close(first);
    hid_close(late);
}

// One thread writes while another reads the same handle, as the program's
// transfer thread and link thread do.
TEST_F(HidSimLibrary, OneThreadWritesWhileAnotherReads) {
    DevSim& dev = bus.Plug({4, "00000901"});
    ASSERT_TRUE(dev.Running());
    hid_device* d = hid_open(DEVICE_VENDOR_ID, 4, L"00000901");
    ASSERT_NE(d, nullptr);
    constexpr int kMessages = 200;
    // Counted in the reader thread and read again here after the join.
    std::atomic<int> acks{0};
    std::thread reader([&] {
        // Bounds the reader, so the join returns even if acknowledgements go missing; the count
        // then shows the shortfall.
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (acks < kMessages && Clock::now() < deadline) {
            Bytes f = ReadFrame(d, 1000);
            // Other frames from the firmware model are passed over.
            if (f == Ack()) ++acks;
        }
    });
    for (int i = 0; i < kMessages; ++i)
        ASSERT_TRUE(WriteFrame(d, {0x10, static_cast<uint8_t>(i)}, false));
    reader.join();
    EXPECT_EQ(acks, kMessages);
    hid_close(d);
}

TEST(HidSimVersion, ReportsTheHeaderVersion) {
    // Compares what the library reports at run time with the constants this test was compiled
    // with, so a header and a library that do not belong together are noticed.
    EXPECT_EQ(hid_version()->major, HID_API_VERSION_MAJOR);
    EXPECT_EQ(hid_version()->minor, HID_API_VERSION_MINOR);
    EXPECT_STREQ(hid_version_str(), HID_API_VERSION_STR);
    EXPECT_EQ(hid_init(), 0);
    // Asked without a handle right after hid_init, the text has to be a success, whatever earlier
    // calls in this process left there.
    EXPECT_TRUE(IsSuccess(hid_error(nullptr)));
}

}  // namespace
