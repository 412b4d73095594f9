// Making a file's rename durable: after a file is written, flushed and
// renamed into a folder, the folder's entry itself must reach the disk too,
// or a power cut can lose the rename.
#pragma once

#include <string>

namespace platform {

// Flushes the folder's entries (the names in it) to the disk. path is UTF-8.
// False when the folder could not be opened or flushed.
bool SyncFolder(const std::string& path);

}  // namespace platform
