#include "platform/Files.h"

#include <windows.h>

#include <vector>

namespace platform {

// NTFS writes a rename through its own journal; a folder handle opened with
// write access can still be flushed, which also covers other file systems.
bool SyncFolder(const std::string& path) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (length <= 0) return false;
    std::vector<wchar_t> wide(static_cast<size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), length);
    HANDLE folder = CreateFileW(wide.data(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    const bool synced = FlushFileBuffers(folder) != 0;
    CloseHandle(folder);
    return synced;
}

}  // namespace platform
