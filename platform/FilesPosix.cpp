/*
 * Opens the folder itself read-only and runs fsync on that descriptor, reporting failure of
 * either.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool SyncFolder(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

}  // namespace platform
