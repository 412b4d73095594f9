#include "platform/InputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

// What fstat says that keeps the file from being read; "" when it may be.
std::string Refusal(const struct stat& st, size_t maxBytes) {
    if (!S_ISREG(st.st_mode))
        return std::string("is ") + KindOf(st.st_mode) + ", not a regular file";
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        return "is larger than " + std::to_string(maxBytes) + " bytes";
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return std::string("is open to other users (mode ") + mode +
               "): make it readable by its owner alone (chmod 600)";
    }
    return "";
}

}  // namespace

bool ReadPrivateFile(const std::string& path, size_t maxBytes, std::string& text,
                     std::string& why) {
    text.clear();
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is
    // refused below; for a regular file it changes nothing.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    why = fstat(fd, &st) != 0 ? std::string("cannot be read: ") + std::strerror(errno)
                              : Refusal(st, maxBytes);
    // Read to one byte past the limit: a file that grew meanwhile is refused too.
    char buffer[512];
    while (why.empty()) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::string("cannot be read: ") + std::strerror(errno);
        } else if (text.size() + static_cast<size_t>(n) > maxBytes) {
            why = "is larger than " + std::to_string(maxBytes) + " bytes";
        } else {
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    if (!why.empty()) {
        std::fill(text.begin(), text.end(), '\0');
        text.clear();
    }
    return why.empty();
}

}  // namespace platform
