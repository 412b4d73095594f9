// Locks between program instances: taken, shared within the process, refused
// to another process with its holder's name, released when the holder dies.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/Platform.h"
#include "platform/ProcessLock.h"

#ifndef _WIN32
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using platform::ProcessLock;
using Outcome = platform::ProcessLock::Outcome;

namespace {

#ifndef _WIN32
// A private folder per test, removed with its lock files.
struct TempFolder {
    TempFolder() {
        char pattern[] = "/tmp/kvdlocks-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~TempFolder() {
        const std::string command = "rm -rf '" + path + "'";
        if (!path.empty() && std::system(command.c_str()) != 0) std::perror("rm");
    }
    std::string path;
};

// Another process that takes the lock, says so on a pipe and waits to be killed.
struct OtherHolder {
    OtherHolder(const std::string& folder, const std::string& name) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            ProcessLock lock;
            const char said = lock.TryTake(folder, name) == Outcome::Taken ? 'y' : 'n';
            if (write(fds[1], &said, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(fds[1]);
        char said = 0;
        took = read(fds[0], &said, 1) == 1 && said == 'y';
        close(fds[0]);
    }
    void Kill() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~OtherHolder() { Kill(); }
    pid_t pid = -1;
    bool took = false;
};
#endif

}  // namespace

#ifndef _WIN32
TEST(ProcessLockTest, TakenSharedWithinTheProcessAndReleasedByTheLastHolder) {
    TempFolder folder;
    ProcessLock first;
    ASSERT_EQ(first.TryTake(folder.path, "serial-4-00001234.lock"), Outcome::Taken);
    const std::string holder = ProcessLock::ReadHolder(folder.path + "/serial-4-00001234.lock");
    EXPECT_NE(holder.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << holder;
    EXPECT_EQ(holder.find(platform::ProgramName()), 0u) << holder;

    ProcessLock second;  // the same process: shared, not refused
    EXPECT_EQ(second.TryTake(folder.path, "serial-4-00001234.lock"), Outcome::Taken);
    first.Release();
    {
        OtherHolder other(folder.path, "serial-4-00001234.lock");
        EXPECT_FALSE(other.took) << "the second holder of this process still holds it";
    }
    second.Release();
    OtherHolder other(folder.path, "serial-4-00001234.lock");
    EXPECT_TRUE(other.took);
}

TEST(ProcessLockTest, AnotherProcessIsNamedWaitedForAndItsDeathReleasesTheLock) {
    TempFolder folder;
    OtherHolder other(folder.path, "boot-4.lock");
    ASSERT_TRUE(other.took);
    ProcessLock lock;
    std::string holder;
    EXPECT_EQ(lock.TryTake(folder.path, "boot-4.lock", &holder), Outcome::HeldElsewhere);
    EXPECT_NE(holder.find("(pid " + std::to_string(other.pid) + ")"), std::string::npos)
        << holder;
    EXPECT_FALSE(lock.Held());
    // Another name in the same folder, and the same name in another folder, are free.
    ProcessLock otherName;
    EXPECT_EQ(otherName.TryTake(folder.path, "boot-7.lock"), Outcome::Taken);
    TempFolder otherFolder;
    ProcessLock sameNameElsewhere;
    EXPECT_EQ(sameNameElsewhere.TryTake(otherFolder.path, "boot-4.lock"), Outcome::Taken);

    // A bounded wait ends with the holder still there.
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(lock.TakeWithin(folder.path, "boot-4.lock", 100, &holder, 10),
              Outcome::HeldElsewhere);
    EXPECT_GE(platform::TickCount() - start, 90u);

    // SIGKILL leaves no chance to clean up: the system drops the lock.
    other.Kill();
    EXPECT_EQ(lock.TakeWithin(folder.path, "boot-4.lock", 2000, &holder, 10), Outcome::Taken);
    EXPECT_TRUE(lock.Held());
}

TEST(ProcessLockTest, NamesStayInsideTheFolderAndAMissingFolderParentFails) {
    TempFolder folder;
    ProcessLock lock;
    ASSERT_EQ(lock.TryTake(folder.path, "../escape/..", nullptr), Outcome::Taken);
    EXPECT_NE(ProcessLock::ReadHolder(folder.path + "/.._escape_.."), "");
    std::string why;
    ProcessLock nowhere;
    EXPECT_EQ(nowhere.TryTake(folder.path + "/no/such/folder", "x.lock", &why), Outcome::Failed);
    EXPECT_NE(why.find("cannot be made"), std::string::npos) << why;
    EXPECT_FALSE(nowhere.Held());
}
#endif

TEST(ProcessLockTest, DefaultFolderFollowsItsSource) {
    platform::SetLockFolderSource([] { return std::string("/somewhere/beside/the/bus"); });
    EXPECT_EQ(platform::DefaultLockFolder(), "/somewhere/beside/the/bus");
    platform::SetLockFolderSource([] { return std::string(); });
    EXPECT_NE(platform::DefaultLockFolder(), "");
    EXPECT_NE(platform::DefaultLockFolder().find("kvd03-configure"), std::string::npos);
    platform::SetLockFolderSource(nullptr);
}
