/*
 * Replaces a file's text in one step: the text goes to a temporary file in the same folder, is
 * flushed, then renamed over the target, and the folder is flushed last. A failure up to the
 * rename removes the temporary and leaves the target as it was; a failed folder flush returns
 * false with the new text already in place. MakePrivate works apart from this and narrows
 * permissions.
 */
#include "platform/Files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

std::string Reason(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + strerror(errno);
}

bool WriteAll(int fd, const std::string& text) {
    // write may take only part of the text, so done marks where the next call goes on; empty text
    // succeeds without a call.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool SyncFolder(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

bool ReplaceFileText(const std::string& path, const std::string& text, std::string& error) {
    const size_t slash = path.rfind('/');
    // "a/b.txt" gives "a/" and "b.txt"; a bare "b.txt" gives "." here, used for the flush and
    // messages only.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary =
        (slash == std::string::npos ? "" : folder) + TemporaryPrefix(name) + "XXXXXX";
    // mkstemp puts the chosen name over the X's, so it needs a writable, terminated copy.
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    const int fd = mkstemp(pattern.data());  // 0600, created here and nowhere else
    if (fd < 0) {
        error = Reason("cannot create a file in", folder);
        return false;
    }
    temporary = pattern.data();
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    std::string why;
    if (!WriteAll(fd, text) || fsync(fd) != 0)
        why = Reason("cannot write", path) + (errno == ENOSPC ? " (disk full)" : "");
    if (close(fd) != 0 && why.empty()) why = Reason("cannot write", path);
    if (!why.empty()) {
        unlink(temporary.c_str());
        error = why;
        return false;
    }
    if (BeforeRenameHook hook = BeforeRename()) hook(path, text);
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = Reason("cannot rename the temporary file to", path);
        unlink(temporary.c_str());
        return false;
    }
    // The rename reaches the disk with the folder's entries.
    if (!SyncFolder(folder)) {
        error = Reason("cannot flush to the disk the folder of", path);
        return false;
    }
    return true;
}

bool MakePrivate(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    // chmod would follow a link and change its target.
    if (st.st_uid != geteuid() || S_ISLNK(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) return true;
    // Only the group's and the others' bits go: what the user has stays.
    if ((st.st_mode & 077) == 0) return true;
    // 0644 becomes 0600, 0750 becomes 0700.
    return chmod(path.c_str(), st.st_mode & 0700) == 0;
}

}  // namespace platform
