// Small input files named on the command line (kvd03-cli's --password-file):
// read without ever blocking, up to a limit, and only when they are private to
// their owner. A FIFO, a device or a folder given instead is refused at once
// (opening a FIFO to read would wait for a writer for ever; reading /dev/zero
// never ends); a big file is not read into memory.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Reads the regular file at path (UTF-8) whole into text. False, with why set
// ("is a FIFO, not a regular file", "is readable by other users (mode 0644):
// chmod 600 it"), when it is missing, not a regular file, longer than
// maxBytes, open to the group or others (POSIX; on Windows its folder's
// permissions decide) or cannot be read.
bool ReadPrivateFile(const std::string& path, size_t maxBytes, std::string& text, std::string& why);

}  // namespace platform
