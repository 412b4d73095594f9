// The update history: one JSON line per update, restore or failure, appended
// to "history.jsonl" in the data folder (see docs/BACKUP-FORMAT.md). wxBase only.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

struct HistoryRecord {
    std::string time;  // UTC, ISO 8601
    std::string kind;  // "update" or "restore"
    std::string model;
    std::string serial;
    std::string oldFirmware;
    std::string newFirmware;
    int code = 0;      // 0: success, else "Code (N)"
    std::string text;  // "Update Ok!" or the failure's message
    long long durationMs = 0;
    std::string backup;  // the backup file written or restored ("" when none)
};

wxString HistoryPath(const wxString& dataFolder);
// Appends one line; false when the file could not be written.
bool AppendHistory(const wxString& dataFolder, const HistoryRecord& record);
// Every readable record, oldest first; damaged lines are skipped.
std::vector<HistoryRecord> ReadHistory(const wxString& dataFolder);

// The backup of a serial whose settings never went back: the newest update of
// the serial that wrote a backup failed, and no restore of that backup has
// succeeded since. Null when there is none.
const HistoryRecord* UnrestoredBackup(const std::vector<HistoryRecord>& history,
                                      const std::string& serial);
// The image a device of this model was getting when its newest update that
// wrote a backup failed; "" when that update did not fail (or there is none).
std::string InterruptedImage(const std::vector<HistoryRecord>& history, const std::string& model);
