#include "platform/Console.h"

#include <windows.h>
#include <io.h>

#include <iostream>

namespace platform {

bool IsTerminal(std::FILE* stream) { return stream != nullptr && _isatty(_fileno(stream)) != 0; }

bool CursorControl(std::FILE* stream) {
    if (!IsTerminal(stream)) return false;
    HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
    const DWORD vt = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
    return (mode & vt) != 0 || SetConsoleMode(out, mode | vt) != 0;
}

bool ReadSecretLine(const char* prompt, std::string& line) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a pipe or file, so redirected input returns false before the prompt
    // appears.
    if (in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) return false;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    SetConsoleMode(in, mode);
    std::fputs("\n", stderr);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return read;
}

int TerminalColumns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE out = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (GetConsoleScreenBufferInfo(out, &info)) return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

}  // namespace platform
