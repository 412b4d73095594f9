// Lock files on POSIX: flock on a file in a folder private to the user.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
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

std::string UserFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
        return std::string(runtime) + "/kvd03-configure";
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    return base + "/kvd03-configure-" + std::to_string(static_cast<unsigned long>(getuid()));
}

bool MakeFolder(const std::string& folder, std::string& error) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = std::strerror(errno);
        return false;
    }
    // In a shared temporary folder another user could have made it first, or
    // put a link there: only a real folder of this user will do.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        error = "not a folder of this user";
        return false;
    }
    return true;
}

Try Lock(const std::string& path, const std::string& owner, intptr_t& handle,
         std::string& error) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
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
