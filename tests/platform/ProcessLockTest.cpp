// Locks between program instances: taken, shared within the process, refused
// to another process with its holder's name, released when the holder dies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/Platform.h"
#include "platform/ProcessLock.h"
#include "OtherLockHolder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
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
        // mkdtemp writes the name it chose over the X characters, so this must be a writable array
        // and not a pointer to a literal. The folder is made with mode 0700.
        char pattern[] = "/tmp/kvdlocks-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~TempFolder() {
        const std::string command = "rm -rf '" + path + "'";
        // The path is empty when mkdtemp failed; then there is nothing to remove and the command
        // is not run.
        if (!path.empty() && std::system(command.c_str()) != 0) std::perror("rm");
    }
    std::string path;
};
#endif

}  // namespace

#ifndef _WIN32
// Two objects of this process hold one lock, and a second process tries it after each release: it
// must be refused while one holder is left and succeed once both have let go.
TEST(ProcessLockTest, TakenSharedWithinTheProcessAndReleasedByTheLastHolder) {
    TempFolder folder;
    ProcessLock first;
    ASSERT_EQ(first.TryTake(folder.path, "serial-4-00001234.lock"), Outcome::Taken);
    const std::string holder = ProcessLock::ReadHolder(folder.path + "/serial-4-00001234.lock");
    EXPECT_NE(holder.find("(pid " + std::to_string(getpid()) + ")"), std::string::npos) << holder;
    // find must return 0, so the holder's text has to begin with the program's name, not just
    // contain it.
    EXPECT_EQ(holder.find(platform::ProgramName()), 0u) << holder;

    ProcessLock second;  // the same process: shared, not refused
    EXPECT_EQ(second.TryTake(folder.path, "serial-4-00001234.lock"), Outcome::Taken);
    first.Release();
    {
        // The forked child starts with a copy of this process's memory, its record of held locks
        // included, and must still be refused. The block ends the child, with the descriptors it
        // inherited, before the last holder lets go.
        OtherLockHolder other(folder.path, "serial-4-00001234.lock");
        EXPECT_FALSE(other.took) << "the second holder of this process still holds it";
    }
    second.Release();
    OtherLockHolder other(folder.path, "serial-4-00001234.lock");
    EXPECT_TRUE(other.took);
}

TEST(ProcessLockTest, AnotherProcessIsNamedWaitedForAndItsDeathReleasesTheLock) {
    TempFolder folder;
    // The constructor returns only after the child has reported over the pipe, so the lock is
    // already held here and no sleep is needed.
    OtherLockHolder other(folder.path, "boot-4.lock");
    ASSERT_TRUE(other.took);
    ProcessLock lock;
    std::string holder;
    // On HeldElsewhere the third argument receives the holder's text; on Failed, as later tests
    // show, it receives the reason.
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
    // Only a lower limit is checked, so a slow machine cannot fail this, and 90 lets the tick
    // count fall a little short of the 100 asked for. The unsigned difference stays right if the
    // counter wraps in between.
    EXPECT_GE(platform::TickCount() - start, 90u);

    // SIGKILL leaves no chance to clean up: the system drops the lock.
    other.Kill();
    // Kill has already waited for the process to end, so 2000 is only an upper limit. The object
    // that was refused twice is used again: a refusal must not spoil it for a later try.
    EXPECT_EQ(lock.TakeWithin(folder.path, "boot-4.lock", 2000, &holder, 10), Outcome::Taken);
    EXPECT_TRUE(lock.Held());
}

TEST(ProcessLockTest, NamesStayInsideTheFolderAndAMissingFolderParentFails) {
    TempFolder folder;
    ProcessLock lock;
    // The slashes become underscores, so the whole text is one file name, ".._escape_..", in the
    // folder. Kept as slashes, they would lead to a path outside it.
    ASSERT_EQ(lock.TryTake(folder.path, "../escape/..", nullptr), Outcome::Taken);
    EXPECT_NE(ProcessLock::ReadHolder(folder.path + "/.._escape_.."), "");
    std::string why;
    ProcessLock nowhere;
    // A missing lock folder is made, as the first case of the next test shows, but not its
    // parents: "/no/such" is missing too, so this fails.
    EXPECT_EQ(nowhere.TryTake(folder.path + "/no/such/folder", "x.lock", &why), Outcome::Failed);
    EXPECT_NE(why.find("cannot be made"), std::string::npos) << why;
    EXPECT_FALSE(nowhere.Held());
}
#endif

#ifndef _WIN32
// The lock folder as a session may find it: only a real folder of this user
// is used (made private), anything else fails closed with the reason.
TEST(ProcessLockTest, LockFolderIsUsedOnlyWhenItIsThisUsersOwn) {
    // chown takes a bare number, so no account with this id has to exist. The group argument -1 in
    // the calls below leaves the group as it was.
    constexpr uid_t kOtherUser = 65534;
    struct FolderCase {
        const char* name;
        // Makes what is at path (in a private parent, beside the folder "real").
        std::function<bool(const std::string& path, const std::string& real)> make;
        // A part of the expected reason, looked for within the message.
        const char* why;  // "": taken
    };
    const FolderCase cases[] = {
        {"missing: made", [](const std::string&, const std::string&) { return true; }, ""},
        {"open to others: tightened",
         [](const std::string& path, const std::string&) {
             // The chmod is needed because mkdir's mode is cut by the umask, and the folder would
             // often not be open to others at all.
             return mkdir(path.c_str(), 0777) == 0 && chmod(path.c_str(), 0777) == 0;
         },
         ""},
        {"a link to a folder of this user",
         [](const std::string& path, const std::string& real) {
             // The target is a private folder of this user, which would be accepted if named
             // directly, so the link alone is the cause of the refusal.
             return symlink(real.c_str(), path.c_str()) == 0;
         },
         "it is a link"},
        {"a dangling link",
         [](const std::string& path, const std::string& real) {
             return symlink((real + "/none").c_str(), path.c_str()) == 0;
         },
         "it is a link"},
        {"a file",
         [](const std::string& path, const std::string&) {
             return std::ofstream(path).good();
         },
         "it is not a folder"},
        {"another user's folder",
         [](const std::string& path, const std::string&) {
             return mkdir(path.c_str(), 0700) == 0 && chown(path.c_str(), kOtherUser, -1) == 0;
         },
         "it belongs to another user"},
        {"another user's lock file in it",
         [](const std::string& path, const std::string&) {
             // The folder stays this user's own and private; only the file changes hands. Its name
             // must be the one TryTake is given below, or the case would test nothing.
             const std::string file = path + "/serial.lock";
             const int fd = mkdir(path.c_str(), 0700) == 0
                                ? open(file.c_str(), O_CREAT | O_WRONLY, 0600)
                                : -1;
             return fd >= 0 && close(fd) == 0 && chown(file.c_str(), kOtherUser, -1) == 0;
         },
         "not a file of this user"},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parent for each case, since every case makes its own thing at the same path
        // "locks".
        TempFolder parent;
        const std::string path = parent.path + "/locks";
        const std::string real = parent.path + "/real";
        ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
        // For a plain user the two cases that need chown are passed over, leaving five of the
        // seven checked. For root a case that cannot be made is a failure.
        if (!c.make(path, real)) {
            // Giving a file away takes root.
            ASSERT_NE(getuid(), 0u) << "could not make the case";
            continue;
        }
        ProcessLock lock;
        std::string why;
        const Outcome outcome = lock.TryTake(path, "serial.lock", &why);
        if (*c.why == '\0') {
            EXPECT_EQ(outcome, Outcome::Taken) << why;
            struct stat st {};
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            // Holds both for the folder TryTake made itself and for the one found with 0777.
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            continue;
        }
        EXPECT_EQ(outcome, Outcome::Failed);
        EXPECT_FALSE(lock.Held());
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        // The message must also name the folder, so that the user can tell which one to put right.
        EXPECT_NE(why.find(path), std::string::npos) << why;
        // Nothing was made through the link.
        EXPECT_FALSE(std::ifstream(real + "/serial.lock").good());
    }
}

// One folder for every session of a user, whatever its environment says.
TEST(ProcessLockTest, DefaultFolderIsTheSameInEverySession) {
    // The user id in the name gives each user a folder of their own under the shared /tmp.
    const std::string expected = "/tmp/kvd03-configure-" + std::to_string(getuid());
    const char* const sessions[][2] = {
        {"XDG_RUNTIME_DIR", "/run/user/4242"}, {"XDG_RUNTIME_DIR", nullptr},
        {"TMPDIR", "/var/tmp"}, {"HOME", "/nonexistent"}};
    for (const auto& session : sessions) {
        SCOPED_TRACE(session[0]);
        const char* was = std::getenv(session[0]);
        // Copied because setenv and unsetenv may invalidate the text getenv points to. After the
        // change the old pointer is only compared with null, to tell a variable that was unset
        // from one that was empty.
        const std::string saved = was != nullptr ? was : "";
        if (session[1] != nullptr)
            setenv(session[0], session[1], 1);
        else
            unsetenv(session[0]);
        // EXPECT rather than ASSERT: a mismatch must not leave the test before the variable is put
        // back.
        EXPECT_EQ(platform::DefaultLockFolder(), expected);
        if (was != nullptr)
            setenv(session[0], saved.c_str(), 1);
        else
            unsetenv(session[0]);
    }
}
#endif

// A source that returns text decides the folder, and the path need not exist because it is only
// named here. One that returns an empty string counts as no answer, and the folder named for the
// program is used.
TEST(ProcessLockTest, DefaultFolderFollowsItsSource) {
    platform::SetLockFolderSource([] { return std::string("/somewhere/beside/the/bus"); });
    EXPECT_EQ(platform::DefaultLockFolder(), "/somewhere/beside/the/bus");
    platform::SetLockFolderSource([] { return std::string(); });
    EXPECT_NE(platform::DefaultLockFolder(), "");
    EXPECT_NE(platform::DefaultLockFolder().find("kvd03-configure"), std::string::npos);
    // The source applies to the whole process; left in place, the last lambda would still be asked
    // in tests that run after this one.
    platform::SetLockFolderSource(nullptr);
}
