// Lock files on POSIX: flock on a file in a folder private to the user.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/ProcessLock.h"
#include "platform/ProcessLockSystem.h"

namespace platform {

std::string ProgramName() {
#ifdef __GLIBC__
    if (program_invocation_short_name != nullptr && program_invocation_short_name[0] != '\0')
        return program_invocation_short_name;
#endif
    return "kvd03-configure";
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

namespace lockfile {

char FolderSeparator() { return '/'; }

// One folder per user that every session of the user finds (the window of a
// desktop, a kvd03-cli from cron, ssh or sudo -u): it depends on the user id
// alone, never on the session's environment ($XDG_RUNTIME_DIR, $TMPDIR).
std::string UserFolder() {
    return "/tmp/kvd03-configure-" + std::to_string(static_cast<unsigned long>(getuid()));
}

bool MakeFolder(const std::string& folder, std::string& error) {
    error.clear();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = std::string("cannot be made: ") + std::strerror(errno);
        return false;
    }
    // In a shared temporary folder another user could have made it first, or
    // put a link there: only a real folder of this user will do. Looked at
    // through one descriptor, so that what is checked is what is tightened.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        struct stat st {};
        const bool link = lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        error = link             ? "cannot be used: it is a link"
                : why == ENOTDIR ? "cannot be used: it is not a folder"
                                 : std::string("cannot be used: ") + std::strerror(why);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = std::string("cannot be used: ") + std::strerror(errno);
    } else if (st.st_uid != getuid()) {
        error = "cannot be used: it belongs to another user (uid " +
                std::to_string(static_cast<unsigned long>(st.st_uid)) + ")";
    } else if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        // The user's own folder: made private (others could put lock files there).
        error = std::string("cannot be made private: ") + std::strerror(errno);
    }
    close(fd);
    return error.empty();
}

Try Lock(const std::string& path, const std::string& owner, intptr_t& handle, std::string& error) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return Try::Failed;
    }
    // A file another user put there (while the folder was open to others)
    // could be held by that user for ever, or read what this user writes.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        close(fd);
        error = "it is not a file of this user";
        return Try::Failed;
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int why = errno;
        close(fd);
        if (why == EWOULDBLOCK) return Try::Busy;
        error = std::strerror(why);
        return Try::Failed;
    }
    // Who holds it, for the others; the lock itself does not depend on it.
    const std::string text = owner + "\n";
    if (ftruncate(fd, 0) == 0) {
        const ssize_t written = pwrite(fd, text.data(), text.size(), 0);
        (void)written;
    }
    handle = fd;
    return Try::Taken;
}

void Unlock(intptr_t handle) {
    if (handle < 0) return;
    // The file stays: removing it could let two instances lock two different
    // files of one name. Closing drops the lock.
    close(static_cast<int>(handle));
}

std::string ReadSmallFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "";
    char buffer[256];
    ssize_t n;
    do {
        n = read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    close(fd);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace lockfile
}  // namespace platform
