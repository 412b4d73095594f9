// The operating system's part of ProcessLock (ProcessLockPosix.cpp,
// ProcessLockWin.cpp); ProcessLock.cpp keeps the process's own count of each
// lock on top of it.
#pragma once

#include <cstdint>
#include <string>

namespace platform::lockfile {

enum class Try { Taken, Busy, Failed };

// Creates folder (one level, private to the user) when missing; an existing
// one must be a folder of this user, not a link (its mode is tightened to the
// user's alone). False, with error saying why ("cannot be used: it is a
// link"), when it cannot be used.
bool MakeFolder(const std::string& folder, std::string& error);
// Opens or creates the file at path and locks it without waiting; when taken,
// its contents become owner and handle keeps it locked until Unlock.
Try Lock(const std::string& path, const std::string& owner, intptr_t& handle, std::string& error);
void Unlock(intptr_t handle);
// At most the first few hundred bytes of the file ("" when it cannot be read).
std::string ReadSmallFile(const std::string& path);
// The user's own lock folder (DefaultLockFolder without a source).
std::string UserFolder();
char FolderSeparator();

}  // namespace platform::lockfile
