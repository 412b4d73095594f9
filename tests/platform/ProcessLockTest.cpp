// Locks between program instances: taken, shared within the process, refused
// to another process with its holder's name, released when the holder dies.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/Platform.h"
#include "platform/ProcessLock.h"
#include "OtherLockHolder.h"

#ifndef _WIN32
#include <stdlib.h>
#include <unistd.h>
#endif

using platform::ProcessLock;
using Outcome = platform::ProcessLock::Outcome;
#ifndef _WIN32
using lock_test::OtherLockHolder;
#endif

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
        OtherLockHolder other(folder.path, "serial-4-00001234.lock");
        EXPECT_FALSE(other.took) << "the second holder of this process still holds it";
    }
    second.Release();
    OtherLockHolder other(folder.path, "serial-4-00001234.lock");
    EXPECT_TRUE(other.took);
}

TEST(ProcessLockTest, AnotherProcessIsNamedWaitedForAndItsDeathReleasesTheLock) {
    TempFolder folder;
    OtherLockHolder other(folder.path, "boot-4.lock");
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
