/*
 * Reads a small file whole into text, after refusing folders, pipes, devices and files over the
 * limit. Each step leaves its reason in why, and an empty why at the end means success; on failure
 * text comes back empty.
 */
#include "platform/InputFile.h"

#include "platform/WindowsText.h"

namespace platform {

bool ReadPrivateFile(const std::string& path, size_t maxBytes, std::string& text,
                     std::string& why) {
    text.clear();
    // Asked first so that a folder gets its own message; CreateFileW without
    // FILE_FLAG_BACKUP_SEMANTICS would only report an error code.
    const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why = "cannot be opened: system error " + std::to_string(::GetLastError());
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = "is a folder, not a regular file";
        return false;
    }
    // A named pipe that is busy is refused by CreateFile at once, never waited for.
    HANDLE file = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = "cannot be opened: system error " + std::to_string(::GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        why = "is a pipe or a device, not a regular file";
    } else if (!::GetFileSizeEx(file, &size) ||
               static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        why = "is larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        // The limit checked above bounds this allocation, and the handle shares reading only, so
        // no writer can change the size before the read.
        text.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (!text.empty() &&
            (!::ReadFile(file, &text[0], static_cast<DWORD>(text.size()), &got, nullptr) ||
             got != text.size()))
            why = "cannot be read: system error " + std::to_string(::GetLastError());
        else
            why.clear();
    }
    ::CloseHandle(file);
    if (!why.empty()) {
        // Overwritten first, because clear alone would leave the characters in the buffer.
        text.assign(text.size(), '\0');
        text.clear();
    }
    return why.empty();
}

}  // namespace platform
