// Backup files of a device's settings: written before a burn, read by a
// restore. One JSON file per backup (docs/BACKUP-FORMAT.md), written whole or
// not at all (temporary file, flush to disk, rename), in the folder
// "backups" of the user's data folder; the newest five per device are kept.
// wxBase only; the device password is never part of a backup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

#include "drivers/StoreSnapshot.h"

struct SettingsBackup {
    static constexpr int kFormatVersion = 1;

    std::string model;  // the driver's model name, e.g. "kvd01"
    int productId = 0;
    std::string serial;    // USB serial number of the running device
    std::string firmware;  // the version text the device reported
    std::string time;      // UTC, ISO 8601: "2026-12-16T07:01:02Z"
    std::string image;     // the image about to be written ("" when none)
    // What the backup was taken before: kTakenBeforeUpdate (to image),
    // kTakenBeforeRestore (of the file named restoring) or kTakenBeforeSave;
    // "" in files of older versions, which did not say.
    std::string takenBefore;
    std::string restoring;  // takenBefore a restore: the restored file's name
    StoreSnapshot settings;
};

constexpr const char* kTakenBeforeUpdate = "update";
constexpr const char* kTakenBeforeRestore = "restore";
constexpr const char* kTakenBeforeSave = "save";

// The user's data folder of the program (wxStandardPaths' user data folder).
wxString DefaultDataFolder();
// The folder of the backup files inside a data folder.
wxString BackupFolder(const wxString& dataFolder);

// The backup as its JSON text.
std::string BackupToText(const SettingsBackup& backup);
// Reads a backup; false with a reason in error for a damaged, truncated or
// unknown-version text (out is then unspecified).
bool BackupFromText(const std::string& text, SettingsBackup& out, std::string& error);
// Reads a backup file and checks that it is whole (BackupIsWhole): what a
// restore may write. ReadBackupFile only reads it (what it says it is).
bool LoadBackupFile(const wxString& path, SettingsBackup& out, std::string& error);
bool ReadBackupFile(const wxString& path, SettingsBackup& out, std::string& error);
// True when the backup holds every setting its model keeps, each with its
// value and its mark (drivers' MissingFromSnapshot); otherwise false with
// "the backup is incomplete: N settings missing for a MODEL" (or, for a product ID of no
// model, why) in error. A restore writes everything or nothing.
bool BackupIsWhole(const SettingsBackup& backup, std::string& error);

// Makes folder (and the folders above it that are missing) readable by the
// user alone, an existing one made so too (platform::MakePrivate); true when
// it exists afterwards. Several programs may make the
// same folders at once (the workers of a box, all in one data folder): one
// that another made first is no failure.
bool MakePrivateFolder(const wxString& folder);

// Writes text to path atomically and durably (platform::ReplaceFileText): a
// temporary file ".<name>.tmp-XXXXXX" beside it, mode 0600, flushed to the
// disk, renamed over path (never removed first), the folder flushed too.
// False on any error (path untouched, unless only the folder's flush failed).
bool WriteFileAtomically(const wxString& path, const std::string& text, std::string& error);

// A temporary file left by a writer that was killed before its rename is
// removed once it is this old and the file it was to replace exists (that
// one is whole: the old text or the new). A younger one may be another
// program's write under way.
constexpr int kStaleTemporarySeconds = 600;
void RemoveStaleTemporaries(const wxString& folder);

// What a backup file's name says it is, after its time stamp: "" for the
// backup an update takes before its burn, kBeforeRestore for the settings a
// device had before a restore wrote over them. Each kind is kept and pruned
// on its own: the copies of one never push out those of the other.
constexpr const char* kBeforeRestore = "-before-restore";

// Writes the backup into BackupFolder(dataFolder) (created when missing) as
// "<serial>-<time><kind>.json", then removes the oldest of that serial and
// kind beyond keep (the new one counted). Never removed: the new one, whatever
// the clock says, and the files in spared (those an unfinished update still
// needs). False (nothing left behind) when it could not be written whole.
bool SaveBackup(const SettingsBackup& backup, const wxString& dataFolder, wxString& path,
                std::string& error, unsigned keep = 5, const std::vector<wxString>& spared = {},
                const char* kind = "");

// The time stamp in a backup file's name: "20261216T070102123Z" (UTC, milliseconds).
constexpr size_t kBackupStampLength = 19;
bool IsBackupStamp(const wxString& text);

// The backup files of a serial and kind in a data folder, oldest first.
std::vector<wxString> BackupFilesOf(const wxString& dataFolder, const std::string& serial,
                                    const char* kind = "");
// The newest backup an update of serial took before its burn ("" when none):
// what a device whose journal record is damaged is offered.
wxString NewestBackup(const wxString& dataFolder, const std::string& serial);

// True when the backup was taken on a newer firmware version than the one
// in versionText (the device's version text): its settings may hold values
// the older firmware does not know. False when either text has no version.
bool TakenOnNewerFirmware(const SettingsBackup& backup, const std::string& versionText);

// The serial as a file-name part, one of its own for each serial: letters,
// digits, '.', '-' and '_' kept, any other byte "%XX" (upper-case hex); ""
// is "%".
std::string FileSafe(const std::string& serial);
// The serial whose FileSafe name is name; false when no serial has it.
bool SerialOfFileSafe(const std::string& name, std::string& serial);

// A text read from a file (a backup's time or serial, a journal record's
// fields) as it may be shown on a terminal: control characters (C0, DEL, C1)
// and bytes that are no UTF-8 as "\xNN", a backslash as "\\"; the rest as it
// is. No escape sequence of a file reaches the terminal.
std::string Printable(const std::string& text);

// Current UTC time as ISO 8601 text.
std::string UtcTimeText();
