// The update journal: one record per device serial in the folder "journal" of
// the data folder. An update writes its record *open* before the device is sent
// into its boot loader (right after the backup, both on the disk before 0xFC),
// moves its stage on as the update passes burn, reboot, write-back and verify,
// and closes it only once the settings were verified on the device (or a
// verified restore of that backup). A record left open is an update that did
// not finish: whoever starts next (the window, kvd03-cli) sees it and offers to
// finish it from the backup it names. wxBase only; JSON like the backups.
//
// Several processes may read the folder; each record is written whole
// (temporary file ".<serial>.json.tmp-XXXXXX", flushed, renamed over the old
// record, folder flushed) so a reader never sees half of one, nor none where
// there was one. A record that cannot be read (empty, truncated, garbage, of
// an unknown version, or only a temporary file that cannot be read) is no
// "no record": the device's update is taken as unfinished, its record
// damaged, and the newest backup of its serial is what finishes it.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

struct JournalRecord {
    static constexpr int kFormatVersion = 1;

    bool open = true;
    std::string serial;  // USB serial number of the running device
    std::string model;   // e.g. "kvd01"
    int productId = 0;
    std::string identityBlock;  // hex, as read before the burn ("" when not read)
    std::string imei;           // as shown before the burn ("" when the model has none)
    std::string oldFirmware;    // the version text before the update
    std::string image;          // the image being written (package name)
    std::string backup;         // the backup file of the settings ("" when none kept)
    std::string stage;          // kJournal* below: how far the update got
    std::string started;        // UTC, ISO 8601
    std::string updated;        // UTC, ISO 8601: the last change of the record
    int lastCode = 0;           // the last failure's "Code (N)"; 0 when none
    std::string host;           // the machine the update ran on ("" in older records)
    // Not in the file: the record could not be read. open is then true, serial
    // the one its file name says, backup the newest of that serial
    // (NewestBackup, "" when none) and model and productId that backup's; the
    // other fields are empty.
    bool damaged = false;
};

// The name of this machine, as records name theirs.
std::string ThisHost();
// A record written on another machine (a data folder on a shared home): its
// device may be that machine's, and a boot loader here cannot be told to be it.
bool RecordOfAnotherHost(const JournalRecord& record);
// The open record a boot loader of productId may belong to: the only open
// update record of the model (not a restore) written on this machine whose
// device is not among runningSerials; null when there is none, or more than one.
const JournalRecord* RecordOfBootLoader(const std::vector<JournalRecord>& open, int productId,
                                        const std::vector<std::string>& runningSerials);

// Stages a record passes. "burn" is written before 0xFC.
constexpr const char* kJournalBurn = "burn";
constexpr const char* kJournalReboot = "reboot";
constexpr const char* kJournalWrite = "write";
constexpr const char* kJournalVerify = "verify";
constexpr const char* kJournalDone = "done";
// A restore's record: written before its first setting is sent (the device
// then holds a mix of the backup's settings and its own until the verify);
// image is "", oldFirmware the firmware it runs, backup the one restored.
constexpr const char* kJournalRestore = "restore";

// How a front end marks a device with an open record, and one whose record is damaged.
constexpr const char* kUnfinishedMark = "update not finished - settings in a backup";
constexpr const char* kDamagedMark = "update not finished - its record is damaged";
inline const char* UnfinishedMark(const JournalRecord& r) {
    return r.damaged ? kDamagedMark : kUnfinishedMark;
}

wxString JournalFolder(const wxString& dataFolder);
wxString JournalPath(const wxString& dataFolder, const std::string& serial);

std::string JournalToText(const JournalRecord& record);
// False (out unspecified) for a damaged, truncated or unknown-version text.
bool JournalFromText(const std::string& text, JournalRecord& out);

// Writes the record of its serial whole and durably (the folder created when
// missing). False with a reason in error when it could not.
bool WriteJournal(const wxString& dataFolder, const JournalRecord& record, std::string& error);
// What the journal holds for a serial.
enum class JournalRead {
    None,     // no record: no update of it was begun (or its record was never written)
    Record,   // a record, open or closed (out)
    Damaged,  // a record that cannot be read (or names another serial): out is the
              // damaged stand-in described at JournalRecord::damaged
};
// The record of a serial. Without the record, a temporary record that can be
// read stands for it (the writer was ended before its rename; an older
// version's writer, which removed the record first, left "<serial>XXXXXX").
JournalRead ReadJournalOf(const wxString& dataFolder, const std::string& serial,
                          JournalRecord& out);
// The same, true for Record and Damaged: a damaged record counts as an open
// one, never as none.
bool ReadJournal(const wxString& dataFolder, const std::string& serial, JournalRecord& out);
// Every open record in the data folder (damaged ones as their stand-ins),
// ordered by serial. Removes stale temporary files (RemoveStaleTemporaries).
std::vector<JournalRecord> OpenJournals(const wxString& dataFolder);
// The backup files open records still need: never pruned.
std::vector<wxString> JournaledBackups(const wxString& dataFolder);
// The open record of serial, if any; null otherwise.
const JournalRecord* FindOpenJournal(const std::vector<JournalRecord>& open,
                                     const std::string& serial);
