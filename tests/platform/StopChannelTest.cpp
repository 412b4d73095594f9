// The stop channel between a parent and the child it starts with ChildProcess:
// "stop" reaches the child's StopRequested; a parent that ends (or is killed)
// without asking is no stop request; a child's output ends with it, not with the
// children it started. The children are this program again, started with an
// option of its own (main below); the same tests run on Linux and under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Platform.h"
#include "platform/StopRequest.h"

namespace {

const char* g_argv0 = nullptr;

// What a child says (its exit status, and the word in its file).
constexpr int kChildStopped = 10;
constexpr int kChildInputEnded = 20;
constexpr int kChildWaitedInVain = 30;

// The child: watches its stop channel as kvd03-cli does, then reports which
// came first, a stop request or the end of its input (within 20 s), in the
// file `report` (its standard output may lead to a parent that is gone).
int ChannelChild(const char* report) {
    platform::IgnoreBrokenPipe();
    platform::CatchStopRequests();
    platform::WatchStopChannel();
    int status = kChildWaitedInVain;
    for (int i = 0; i < 2000 && status == kChildWaitedInVain; ++i) {
        if (platform::StopRequested())
            status = kChildStopped;
        else if (platform::StopChannelEnded())
            status = kChildInputEnded;
        else
            platform::SleepMs(10);
    }
    // The end of the input never turns into a request later.
    if (status == kChildInputEnded) {
        platform::SleepMs(50);
        if (platform::StopRequested()) status = kChildStopped;
    }
    std::ofstream(report) << (status == kChildStopped      ? "stopped"
                              : status == kChildInputEnded ? "input ended"
                                                           : "nothing came");
    std::printf("done\n");
    return status;
}

std::string Self() { return platform::OwnExecutable(g_argv0); }

// A parent that starts a child (this program with childArgs), says so and ends
// at once, without asking it to stop and without waiting for it (as if it were
// killed: std::_Exit runs no destructor, the system closes its end of the
// channel).
int ParentThatGoes(std::vector<std::string> childArgs) {
    childArgs.insert(childArgs.begin(), Self());
    platform::ChildProcess child;
    std::string error;
    if (!child.Start(childArgs, error)) return 1;
    std::printf("started\n");
    std::fflush(nullptr);
    std::_Exit(0);
}

std::string ReadReport(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class StopChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        report = std::filesystem::temp_directory_path() /
                 ("kvd-stop-channel-" + std::to_string(std::random_device()()) + ".txt");
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(report, ignored);
    }
    std::filesystem::path report;
};

TEST_F(StopChannelTest, RequestStopReachesTheChildOnce) {
    platform::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start({Self(), "--stop-channel-child", report.string()}, error)) << error;
    child.RequestStop();
    child.RequestStop();  // nothing more is sent
    std::string out;
    while (child.ReadOutput(out)) {
    }
    EXPECT_EQ(child.Wait(), kChildStopped);
    EXPECT_EQ(ReadReport(report), "stopped");
    EXPECT_EQ(out.find("done"), 0u) << out;
    // After its end: nothing is written, nothing fails (no SIGPIPE).
    child.RequestStop();
}

TEST_F(StopChannelTest, AParentThatEndsIsNoStopRequest) {
    platform::ChildProcess parent;
    std::string error;
    ASSERT_TRUE(parent.Start({Self(), "--stop-channel-parent", report.string()}, error)) << error;
    EXPECT_EQ(parent.Wait(), 0);
    // Its child goes on and sees only the end of its input.
    std::string said;
    for (int i = 0; i < 1000 && said.empty(); ++i) {
        platform::SleepMs(10);
        said = ReadReport(report);
    }
    EXPECT_EQ(said, "input ended");
}

// A child's output ends with the child, not with the children it started in
// turn: they get only the pipes made for them. (A box parent killed in the
// window: the window sees its end at once, not when its workers end.)
TEST_F(StopChannelTest, AChildsOutputEndsWithItNotWithItsChildren) {
    platform::ChildProcess parent;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(parent.Start({Self(), "--parent-of-a-sleeper"}, error)) << error;
    std::string out;
    while (parent.ReadOutput(out)) {
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(parent.Wait(), 0);
    EXPECT_EQ(out.find("started"), 0u) << out;
    EXPECT_LT(took, std::chrono::seconds(6))
        << "the output ended after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
        << " ms, with the grandchild";
}

TEST_F(StopChannelTest, StoppingAChildThatAlreadyEndedChangesNothing) {
    platform::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start({Self(), "--exit-at-once"}, error)) << error;
    EXPECT_EQ(child.Wait(), 7);
    child.RequestStop();  // into a closed channel: this process goes on
    SUCCEED();
}

}  // namespace

// The tests, or one of the children above.
int main(int argc, char** argv) {
    g_argv0 = argv[0];
    if (argc == 3 && std::strcmp(argv[1], "--stop-channel-child") == 0)
        return ChannelChild(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--stop-channel-parent") == 0)
        return ParentThatGoes({"--stop-channel-child", argv[2]});
    if (argc == 2 && std::strcmp(argv[1], "--exit-at-once") == 0) return 7;
    if (argc == 2 && std::strcmp(argv[1], "--parent-of-a-sleeper") == 0)
        return ParentThatGoes({"--sleep-10-s"});
    if (argc == 2 && std::strcmp(argv[1], "--sleep-10-s") == 0) {
        platform::SleepMs(10000);
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
