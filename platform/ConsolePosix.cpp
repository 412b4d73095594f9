/*
 * Answers terminal questions through isatty, termios and ioctl; the secret reader turns echo off
 * around one getline, then restores the saved settings.
 */
#include "platform/Console.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace platform {

bool IsTerminal(std::FILE* stream) { return stream != nullptr && isatty(fileno(stream)) == 1; }

bool ReadSecretLine(const char* prompt, std::string& line) {
    if (!isatty(STDIN_FILENO)) return false;
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The newline ending the input is still echoed, so later output starts on a fresh line.
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH also discards typed input not yet read, keeping earlier keystrokes out of the
    // secret.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return false;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return read;
}

bool CursorControl(std::FILE* stream) { return IsTerminal(stream); }

int TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (stream != nullptr && ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace platform
