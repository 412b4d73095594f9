// The backups of the data folder as the lists show them (the window's
// "Restore settings…", kvd03-cli backups): the updates' backups and the
// restores' safety copies together, newest first, each with what it was
// taken before and whether a restore may write it. wxBase only.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

#include "engine/SettingsBackup.h"

struct ListedBackup {
    wxString path;
    std::string serial;     // as the file's name says
    std::string stamp;      // the time stamp of the name, "20261216T070102123Z": its order
    bool readable = false;  // the file could be read (backup holds it)
    SettingsBackup backup;
    // BackupIsWhole: what a restore may write; else why not (or why it could
    // not be read) in problem.
    bool whole = false;
    std::string problem;
};

// Every backup file of serial (of every serial when "") in the data folder's
// backups, newest first (by the time of their names; of one time, by serial).
// Files of other names are left out.
std::vector<ListedBackup> ListBackups(const wxString& dataFolder, const std::string& serial);

// One backup file as the lists show it, wherever it is (a name of no backup
// leaves serial and stamp empty).
ListedBackup ListedBackupAt(const wxString& path);

// When the backup was taken, UTC ("2026-12-16T07:01:02Z"): the file's own
// time; for one that cannot be read, its name's.
std::string BackupTime(const ListedBackup& listed);

// A version text as the lists show it: its short version ("01.047") when it
// has one, else the text itself, printable.
wxString ShortVersionText(const std::string& versionText);

// What a backup was taken before: kTakenBeforeUpdate, kTakenBeforeRestore or
// kTakenBeforeSave as the file says; for a file of an older version, which did
// not say, a restore's by its name and an update's by its image; else "".
std::string TakenBeforeKind(const ListedBackup& listed);
// What a backup was taken before, as the lists say it: "the update to
// 01.047", "the restore of NAME", "a save", "a restore" (an older file of a
// restore's safety copy, which did not say of what); "" when not known.
wxString TakenBeforeText(const ListedBackup& listed);
