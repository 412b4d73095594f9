// Files written whole and kept private. A file the program must find again
// after a kill or a power cut (a backup, the journal of an update, saved
// settings) is replaced in one rename: the new text goes to a temporary file
// beside it, reaches the disk, is renamed over the old file (never removed
// first) and the folder's entries are flushed too. A reader sees the old text
// or the new one, never none. The program's folders and files are readable by
// the user alone (POSIX modes; on Windows the user's profile keeps them, and
// nothing is changed).
#pragma once

#include <string>

namespace platform {

// Flushes the folder's entries (the names in it) to the disk. path is UTF-8.
// False when the folder could not be opened or flushed.
bool SyncFolder(const std::string& path);

// Replaces the file at path (UTF-8) by one that holds text, as above: the
// temporary file (TemporaryPrefix, mode 0600) written and flushed, renamed
// over path (on Windows with replace and write-through), the folder flushed.
// False with the reason in error; path is then untouched and the temporary
// file removed, unless only the folder's flush failed.
bool ReplaceFileText(const std::string& path, const std::string& text, std::string& error);

// What a temporary file's name starts with: ".<name>.tmp-" (six characters
// follow), name being the file it replaces.
std::string TemporaryPrefix(const std::string& name);
// The name of the file a temporary file was to replace; "" when fileName is
// no temporary file's name.
std::string ReplacedName(const std::string& fileName);

// For tests: called by ReplaceFileText once the temporary file is on the disk,
// right before its rename (a test ends the process there, as a kill would).
// Null: none. Set it before other threads run.
using BeforeRenameHook = void (*)(const std::string& path, const std::string& text);
void SetBeforeRenameHook(BeforeRenameHook hook);
BeforeRenameHook BeforeRename();

// Takes the group's and the others' access from an existing folder or file
// (POSIX: a folder 0755 becomes 0700, a file 0644 0600). Left alone: a link,
// a folder or file of another user, a shared folder (sticky bit, as /tmp)
// and, on Windows, everything. False when it could not be changed.
bool MakePrivate(const std::string& path);

}  // namespace platform
