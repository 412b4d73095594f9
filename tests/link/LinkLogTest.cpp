// What a link writes into the diagnostic log: it cannot open the device (with
// the HID library's reason, once however often it tries), opens it, sends a
// message again for want of an acknowledgement, loses the device, and ends.
#include "tests/link/LinkTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "log/DiagnosticLog.h"
#include "tests/log/TempDiagnosticLog.h"

namespace linktest {
namespace {

// The texts of the log's lines (after the time stamp and thread).
std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    wxFFile file;
    if (DiagnosticLogFile().empty() || !file.Open(DiagnosticLogFile(), "rb")) return texts;
    wxString all;
    file.ReadAll(&all, wxConvUTF8);
    for (const wxString& line : wxSplit(all, '\n', '\0')) {
        const int text = line.Find("] ");
        if (text != wxNOT_FOUND) texts.push_back(line.Mid(text + 2).utf8_string());
    }
    return texts;
}

size_t CountStartingWith(const std::vector<std::string>& texts, const std::string& start) {
    size_t n = 0;
    for (const std::string& t : texts) n += t.rfind(start, 0) == 0;
    return n;
}

class LinkLogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(log.Started()); }
    void TearDown() override {
        if (link != nullptr) link->RequestStop();
        OutgoingMessage m;
        while (queue.ReceiveTimeout(0, m) == wxMSGQUEUE_NO_ERROR) delete[] m.data;
        DispatchQueuedEvents();
    }

    TempDiagnosticLog log{"kvdlinklog"};  // declared first: the last to end
    SimBus bus;
    EventRecorder events;
    OutgoingQueue queue;
    CommunicationThread* link = nullptr;
};

TEST_F(LinkLogTest, TheLifeOfALinkIsInTheLog) {
    // A device that never acknowledges, away at first.
    DevSim& dev = bus.Plug({4, "00001234", {"--silent"}, ""});
    ASSERT_TRUE(dev.Running());
    ASSERT_EQ("ok", dev.Control("unplug"));

    CommunicationThread::Timing t = FastTiming();
    t.resendSeconds = 1;
    link = StartLink(
        new CommunicationThread(&events, &queue, MakeInfo(4, L"00001234", 1234), false), t);
    ASSERT_NE(nullptr, link);
    // Many tries to open (every 20 ms), one line.
    ASSERT_TRUE(Eventually(
        [] { return CountStartingWith(LogTexts(), "link 4/00001234: cannot open") > 0; }, 2000));
    events.Pump(200);

    ASSERT_EQ("ok", dev.Control("plug"));
    ASSERT_TRUE(Eventually(
        [] { return CountStartingWith(LogTexts(), "link 4/00001234: opened") == 1; }, 2000));
    QueueMessage(queue, {0x0D});
    ASSERT_TRUE(Eventually(
        [] {
            return CountStartingWith(
                       LogTexts(),
                       "link 4/00001234: no acknowledgement, message 13 goes out again") > 0;
        },
        4000));

    ASSERT_EQ("ok", dev.Control("unplug"));
    ASSERT_TRUE(Eventually(
        [] { return CountStartingWith(LogTexts(), "link 4/00001234: cannot open") == 2; }, 2000));
    link->RequestStop();
    link = nullptr;

    // Written by the link's own thread: no flush by this one was needed.
    const std::vector<std::string> texts = LogTexts();
    std::vector<std::string> kinds;
    for (const std::string& text : texts) {
        for (const char* kind : {"cannot open", "opened", "no acknowledgement", "read failed",
                                 "write failed", "connection lost", "closed"}) {
            if (text.find(std::string(": ") + kind) != std::string::npos) {
                if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
                break;
            }
        }
    }
    // The device went away while the link read or wrote, whichever came first.
    ASSERT_GE(kinds.size(), 6u) << testing::PrintToString(texts);
    EXPECT_EQ((std::vector<std::string>{"cannot open", "opened", "no acknowledgement"}),
              std::vector<std::string>(kinds.begin(), kinds.begin() + 3));
    EXPECT_TRUE(kinds[3] == "read failed" || kinds[3] == "write failed") << kinds[3];
    EXPECT_EQ((std::vector<std::string>{"connection lost", "cannot open", "closed"}),
              std::vector<std::string>(kinds.end() - 3, kinds.end()))
        << testing::PrintToString(texts);
    // The HID library's reason is in the line.
    for (const std::string& text : texts) {
        if (text.find("cannot open") == std::string::npos) continue;
        EXPECT_NE(std::string::npos, text.find("no HID device")) << text;
    }
}

}  // namespace
}  // namespace linktest
