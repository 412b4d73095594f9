// The 05 family's file service against an in-memory file system.
#include <gtest/gtest.h>

#include "DriverTestSupport.h"
#include "drivers/FileService.h"

namespace {

// Sends the file service the requests a device would send and checks both the answer bytes and the
// effect on a MemoryFileSystem. A request starts with 79 and a kind: 0 opens, 1 writes, 3 closes.
// The answer is ten bytes: 48, the kind, a handle and a result, both with the high byte first. An
// open yields the handle that later writes and closes must carry, with 0 for failure. The last
// test takes the same path through HandleMessage of whole drivers.
Bytes OpenRequest(const std::string& name, const std::string& mode) {
    return Bytes{79, 0, uint8_t(name.size())} + Txt(name) + Bytes{uint8_t(mode.size())} + Txt(mode);
}

Bytes Be(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// The length is a single byte, so data must stay within 255 bytes for the request to be well
// formed.
Bytes WriteRequest(uint32_t handle, const Bytes& data) {
    return Bytes{79, 1} + Be(handle) + Bytes{uint8_t(data.size())} + data;
}

Bytes CloseRequest(uint32_t handle) { return Bytes{79, 3} + Be(handle); }

class FileServiceTest : public testing::Test {
protected:
    Bytes Ask(const Bytes& request) {
        Bytes answer;
        // Keeps the return value apart from the bytes, so a test can tell a refused request, which
        // is answered, from an ignored one.
        answered = files.Handle(request.data(), int(request.size()), answer);
        return answer;
    }
    // Reads bytes 2 to 5, so the answer must hold at least six bytes.
    uint32_t OpenedHandle(const Bytes& answer) {
        return uint32_t(answer[2]) << 24 | uint32_t(answer[3]) << 16 | uint32_t(answer[4]) << 8 |
               answer[5];
    }

    // Declared before files, which refers to it: the service is destroyed first and can still
    // close its streams.
    MemoryFileSystem fs;
    // The counter is raised before use, so the first handle is 0x1001.
    FileService files{fs, 0x1000};
    bool answered = false;
};

TEST_F(FileServiceTest, OpenWriteClose) {
    EXPECT_EQ(Ask(OpenRequest("log.txt", "wb")), (Bytes{48, 0, 0, 0, 0x10, 0x01, 0, 0, 0, 0}));
    EXPECT_EQ(files.PathOf(0x1001), "log.txt");
    EXPECT_EQ(Ask(WriteRequest(0x1001, Txt("hello"))), (Bytes{48, 1} + Be(0x1001) + Be(5)));
    EXPECT_EQ(Ask(WriteRequest(0x1001, Txt("!"))), (Bytes{48, 1} + Be(0x1001) + Be(1)));
    // The answer to a write gives the bytes of that request, here 1, while BytesWritten adds up
    // all writes on the handle: 5 + 1 = 6.
    EXPECT_EQ(files.BytesWritten(0x1001), 6u);
    EXPECT_EQ(Ask(CloseRequest(0x1001)), (Bytes{48, 3} + Be(0x1001) + Be(0)));
    EXPECT_EQ(fs.files["log.txt"], Txt("hello!"));
    EXPECT_EQ(fs.openStreams, 0);
    EXPECT_EQ(files.OpenFiles(), 0);
}

TEST_F(FileServiceTest, UnknownHandlesAndFailedOpens) {
    // For an unknown handle a write reports 0 bytes and a close reports 0xFFFFFFFF, since 0 is
    // what a successful close returns.
    EXPECT_EQ(Ask(WriteRequest(0x1234, Txt("x"))), (Bytes{48, 1} + Be(0x1234) + Be(0)));
    EXPECT_EQ(Ask(CloseRequest(0x1234)), (Bytes{48, 3} + Be(0x1234) + Be(0xFFFFFFFF)));
    // Handle 0 marks a free slot; it never reaches one.
    EXPECT_EQ(Ask(WriteRequest(0, Txt("x"))), (Bytes{48, 1} + Be(0) + Be(0)));
    EXPECT_EQ(Ask(CloseRequest(0)), (Bytes{48, 3} + Be(0) + Be(0xFFFFFFFF)));
    EXPECT_EQ(Ask(OpenRequest("missing", "r")), (Bytes{48, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    fs.refuseOpen = true;
    EXPECT_EQ(OpenedHandle(Ask(OpenRequest("a", "w"))), 0u);
    // A failed open uses no handle.
    fs.refuseOpen = false;
    EXPECT_EQ(OpenedHandle(Ask(OpenRequest("a", "w"))), 0x1001u);
}

TEST_F(FileServiceTest, MalformedRequestsAreRefused) {
    // Malformed requests are still answered, with the failure result of their kind. Handle bytes
    // that were cut off count as zero: 79, 1, 0, 0, 0x10 is answered with handle 0, 0, 0x10, 0.
    struct Case {
        const char* what;
        Bytes request;
        Bytes answer;
    } cases[] = {
        {"name longer than the message", Bytes{79, 0, 20} + Txt("short") + Bytes{1, 'w'},
         {48, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"no mode length", Bytes{79, 0, 3} + Txt("abc"), {48, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"mode longer than the message", Bytes{79, 0, 1, 'a', 5, 'w'},
         {48, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"mode of 100 characters", OpenRequest("a", std::string(100, 'w')),
         {48, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"unsafe mode", OpenRequest("a", "wz"), {48, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty mode", OpenRequest("a", ""), {48, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty name", OpenRequest("", "w"), {48, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"open without length", Bytes{79, 0}, {48, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"data longer than the message", Bytes{79, 1, 0, 0, 0x10, 0x01, 9, 'a', 'b'},
         {48, 1, 0, 0, 0x10, 0x01, 0, 0, 0, 0}},
        {"write without length", Bytes{79, 1, 0, 0, 0x10},
         {48, 1, 0, 0, 0x10, 0, 0, 0, 0, 0}},
        {"close without handle", Bytes{79, 3, 0x10},
         {48, 3, 0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // Opens a real file first, so that the case with too much announced data hits a live handle.
    // Only the length check can then keep 'a' and 'b' out of the file.
    ASSERT_EQ(OpenedHandle(Ask(OpenRequest("open.bin", "wb"))), 0x1001u);
    for (const Case& c : cases) {
        EXPECT_EQ(Ask(c.request), c.answer) << c.what;
        EXPECT_TRUE(answered) << c.what;
    }
    // Still just open.bin: the refused opens of "a" created nothing.
    EXPECT_EQ(fs.files.size(), 1u);
    EXPECT_TRUE(fs.files["open.bin"].empty());
    EXPECT_EQ(files.BytesWritten(0x1001), 0u);
    // Other kinds and a message without kind get no answer.
    for (const Bytes& r : {Bytes{79, 2, 0, 0, 0, 1}, Bytes{79, 4}, Bytes{79}}) {
        EXPECT_TRUE(Ask(r).empty());
        EXPECT_FALSE(answered);
    }
}

TEST_F(FileServiceTest, TenFilesAtOnce) {
    std::vector<uint32_t> handles;
    for (int i = 0; i < 11; ++i)
        handles.push_back(OpenedHandle(Ask(OpenRequest("f" + std::to_string(i), "a"))));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(handles[i], 0x1001u + i);
    EXPECT_EQ(handles[10], 0u);  // no free slot
    EXPECT_EQ(fs.openStreams, 10);
    // With all slots taken, the open is refused before the file system is touched, so no empty
    // file is left behind.
    EXPECT_EQ(fs.files.count("f10"), 0u);
    // Closing one frees its slot for the next open, with a new handle.
    Ask(CloseRequest(handles[4]));
    // Ten opens used 0x1001 to 0x100A and the refused one used none, so the next is 0x100B.
    EXPECT_EQ(OpenedHandle(Ask(OpenRequest("f10", "a"))), 0x100Bu);
    // The slot is in use again, but under another handle, so late data for the closed file cannot
    // end up in f10.
    EXPECT_EQ(Ask(WriteRequest(handles[4], Txt("late"))), (Bytes{48, 1} + Be(handles[4]) + Be(0)));
}

TEST(FileServiceHandles, CounterNeverHandsOutZero) {
    MemoryFileSystem fs;
    FileService files(fs, 0xFFFFFFFF);
    Bytes answer;
    const Bytes open = OpenRequest("x", "w");
    ASSERT_TRUE(files.Handle(open.data(), int(open.size()), answer));
    // Raising 0xFFFFFFFF gives 0, which means failure and marks free slots, so it is skipped and
    // the handle is 1.
    EXPECT_EQ(answer, (Bytes{48, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
}

TEST(FileServiceHandles, FilesStillOpenAreClosedWithTheService) {
    MemoryFileSystem fs;
    {
        FileService files(fs);
        Bytes answer;
        const Bytes open = OpenRequest("x", "w");
        files.Handle(open.data(), int(open.size()), answer);
        EXPECT_EQ(fs.openStreams, 1);
    }
    EXPECT_EQ(fs.openStreams, 0);
}

TEST(FileServiceHandles, SafeOpenModes) {
    // A mode is one of r, w or a, then at most one '+' and at most one of b or t, in either order.
    // "wbt" has both letters, and text after a comma is refused as well.
    for (const char* good : {"r", "w", "a", "rb", "wb+", "w+b", "a+", "rt", "r+t"})
        EXPECT_TRUE(IsSafeOpenMode(good)) << good;
    for (const char* bad : {"", "x", "b", "wbb", "w++", "wbt", "wx", "rb+x", "w,ccs=UTF-8"})
        EXPECT_FALSE(IsSafeOpenMode(bad)) << bad;
}

TEST(FileServiceDriver, Message79ReachesTheFileSystemOfBothFamilyFiveModels) {
    // The cast to kvd05_94 serves both models, so it relies on kvd05_D2 being derived from it.
    for (Model m : {Model::k05_94, Model::k05_D2}) {
        auto d = MakeDriver(m);
        // Declared after d, so it would be destroyed first at the end of the loop body; the
        // explicit reset below is also needed to keep the driver from closing files in a dead file
        // system.
        MemoryFileSystem fs;
        static_cast<kvd05_94&>(*d).SetFileSystem(fs);
        Feed(*d, OpenRequest("trace.log", "w"));
        EXPECT_EQ(fs.files.count("trace.log"), 1u) << ModelName(m);
        EXPECT_EQ(static_cast<kvd05_94&>(*d).Files().OpenFiles(), 1);
        EXPECT_EQ(d->PendingCount(), 0);
        d.reset();  // the driver closes what the device left open
        EXPECT_EQ(fs.openStreams, 0);
    }
    // The other models ignore message 79.
    auto d = MakeDriver(Model::k04);
    const Bytes before = d->Store().Bytes();
    Feed(*d, OpenRequest("trace.log", "w"));
    EXPECT_EQ(d->Store().Bytes(), before);
}

}  // namespace
