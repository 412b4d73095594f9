// UTF-8 and the UTF-16 of the Win32 calls, for the Windows files of platform/
// (Windows builds only).
#pragma once

#ifdef _WIN32

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform {

inline std::wstring Wide(const std::string& utf8) {
    // The conversion call treats a length of 0 as an error, so empty text is answered first.
    if (utf8.empty()) return std::wstring();
    // The first call only counts UTF-16 units. As the length is passed explicitly, no terminator
    // is counted and embedded nulls are converted like other characters.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

inline std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    // Counts the bytes first: a single unit such as U+00E9 needs two. CP_UTF8 requires the last
    // two arguments to be null.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    // A failed count gives an empty string, the same result as for empty input.
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n,
                              nullptr, nullptr);
    return out;
}

}  // namespace platform

#endif  // _WIN32
