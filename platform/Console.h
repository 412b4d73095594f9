// The terminal, for the command line: whether a stream is one, and reading a
// secret without echoing it.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// True when the stream is an interactive terminal (console on Windows).
bool IsTerminal(std::FILE* stream);

// Shows prompt on standard error and reads one line from the terminal without
// echoing it. False when standard input is not a terminal or nothing was read.
// The caller clears the text when done with it.
bool ReadSecretLine(const char* prompt, std::string& line);

// True when the terminal behind stream takes the cursor movements of ANSI
// escape sequences (switched on where the console needs it, Windows 10 on).
bool CursorControl(std::FILE* stream);

// Columns of the terminal behind stream; 80 when unknown.
int TerminalColumns(std::FILE* stream);

}  // namespace platform
