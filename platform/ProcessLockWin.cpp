// Lock files on Windows: LockFileEx on a byte far beyond the file's text, so
// that other instances can still read who holds it.
#include "platform/ProcessLock.h"
#include "platform/ProcessLockSystem.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlobj.h>

#include "platform/WindowsText.h"

namespace platform {

namespace {

std::string SystemText(DWORD code) { return "system error " + std::to_string(code); }

// The locked byte: far beyond any text the file holds.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

}  // namespace

std::string ProgramName() {
    wchar_t path[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    // GetModuleFileNameW returns the buffer size when the path was cut, so n >= MAX_PATH means an
    // incomplete path, and the fixed name is used.
    if (n == 0 || n >= MAX_PATH) return "kvd03-configure";
    std::wstring name(path, n);
    const size_t slash = name.find_last_of(L"\\/");
    // Keeps what follows the last separator, extension included: "C:\tools\a.exe" gives "a.exe".
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    return Narrow(name);
}

unsigned long ProcessId() { return static_cast<unsigned long>(::GetCurrentProcessId()); }

namespace lockfile {

char FolderSeparator() { return '\\'; }

// The user's local application data (from the user's profile, not from the
// environment, so that every session of the user meets there); no other user
// can make anything in it.
std::string UserFolder() {
    wchar_t local[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local) !=
        S_OK)
        return "";
    return Narrow(local) + "\\kvd03-configure-locks";
}

bool MakeFolder(const std::string& folder, std::string& error) {
    if (!::CreateDirectoryW(Widen(folder).c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error = "cannot be made: " + SystemText(::GetLastError());
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(Widen(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = "cannot be used: " + SystemText(::GetLastError());
        return false;
    }
    // A junction or a link could lead anywhere: only a real folder will do.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = "cannot be used: it is a link";
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "cannot be used: it is not a folder";
        return false;
    }
    return true;
}

Try Lock(const std::string& path, const std::string& owner, intptr_t& handle, std::string& error) {
    HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemText(::GetLastError());
        return Try::Failed;
    }
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(file);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Try::Busy;
        error = SystemText(code);
        return Try::Failed;
    }
    const std::string text = owner + "\r\n";
    DWORD written = 0;
    ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ::SetEndOfFile(file);
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::FlushFileBuffers(file);
    handle = reinterpret_cast<intptr_t>(file);
    return Try::Taken;
}

void Unlock(intptr_t handle) {
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    if (file == nullptr || file == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    // The unlocked range must match the one Lock took: the same offset and a length of one byte.
    at.OffsetHigh = kLockOffsetHigh;
    ::UnlockFileEx(file, 0, 1, 0, &at);
    ::CloseHandle(file);
}

std::string ReadSmallFile(const std::string& path) {
    HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    char buffer[256];
    DWORD n = 0;
    const BOOL ok = ::ReadFile(file, buffer, sizeof buffer, &n, nullptr);
    ::CloseHandle(file);
    return ok && n > 0 ? std::string(buffer, n) : std::string();
}

}  // namespace lockfile
}  // namespace platform
