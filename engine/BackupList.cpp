/*
 * Turns the backup folder into a sorted list and words each entry for display. ListBackups opens
 * only files whose name yields a serial and a stamp; the content then says whether a backup can be
 * read and restored. Files that cannot be read stay in the list with their problem, so the
 * functions for time and kind fall back from the content to the name.
 */
#include "engine/BackupList.h"

#include <algorithm>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include "devices/DeviceRecord.h"
#include "package/PackageMatch.h"

namespace {

// "<serial>-<stamp>[-before-restore].json": the serial and the stamp; false
// for a name of no backup.
bool ParseName(wxString name, ListedBackup& into) {
    if (!name.EndsWith(".json", &name)) return false;
    // EndsWith leaves name as it is when the suffix is missing, so both kinds of name go on alike.
    name.EndsWith(kBeforeRestore, &name);
    // Room for at least one character of serial, the dash and the stamp; the index of the second
    // test is then 1 or more.
    if (name.length() < kBackupStampLength + 2 ||
        name[name.length() - kBackupStampLength - 1] != '-')
        return false;
    const wxString stamp = name.Right(kBackupStampLength);
    if (!IsBackupStamp(stamp)) return false;
    into.stamp = stamp.ToStdString();
    return SerialOfFileSafe(name.Left(name.length() - kBackupStampLength - 1).ToStdString(),
                            into.serial);
}

}  // namespace

ListedBackup ListedBackupAt(const wxString& path) {
    ListedBackup listed;
    // ParseName sets the stamp before it decodes the serial, so a failure can leave half a result:
    // it is thrown away.
    if (!ParseName(wxFileName(path).GetFullName(), listed)) listed = ListedBackup();
    listed.path = path;
    listed.readable = ReadBackupFile(path, listed.backup, listed.problem);
    // A file that could not be read skips BackupIsWhole, which keeps the reading problem.
    listed.whole = listed.readable && BackupIsWhole(listed.backup, listed.problem);
    return listed;
}

std::vector<ListedBackup> ListBackups(const wxString& dataFolder, const std::string& serial) {
    std::vector<ListedBackup> list;
    const wxString folder = BackupFolder(dataFolder);
    wxLogNull quiet;
    if (!wxDir::Exists(folder)) return list;
    wxDir dir(folder);
    wxString name;
    for (bool more = dir.IsOpened() && dir.GetFirst(&name, "*.json", wxDIR_FILES); more;
         more = dir.GetNext(&name)) {
        ListedBackup named;
        if (!ParseName(name, named) || (!serial.empty() && named.serial != serial)) continue;
        list.push_back(ListedBackupAt(folder + wxFileName::GetPathSeparator() + name));
    }
    // Stamps have one width and the largest unit first, so comparing their text compares their
    // time.
    std::sort(list.begin(), list.end(), [](const ListedBackup& a, const ListedBackup& b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.serial < b.serial;
    });
    return list;
}

std::string BackupTime(const ListedBackup& listed) {
    if (listed.readable) return listed.backup.time;
    const std::string& s = listed.stamp;
    if (s.size() != kBackupStampLength) return "";
    // "20261216T070102123Z" becomes "2026-12-16T07:01:02Z": the digits 123 are dropped.
    return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + "T" + s.substr(9, 2) +
           ":" + s.substr(11, 2) + ":" + s.substr(13, 2) + "Z";
}

std::string TakenBeforeKind(const ListedBackup& listed) {
    const SettingsBackup& b = listed.backup;
    if (!b.takenBefore.empty()) return b.takenBefore;
    // The name is tested before the image: a safety copy that holds an image still counts as a
    // restore's.
    if (listed.path.EndsWith(wxString(kBeforeRestore) + ".json")) return kTakenBeforeRestore;
    return b.image.empty() ? "" : kTakenBeforeUpdate;
}

wxString TakenBeforeText(const ListedBackup& listed) {
    const SettingsBackup& b = listed.backup;
    const std::string kind = TakenBeforeKind(listed);
    if (kind == kTakenBeforeRestore)
        return b.restoring.empty() ? _("a restore")
                                   : wxString::Format(_("the restore of %s"),
                                                      wxString::FromUTF8(Printable(b.restoring)));
    if (kind == kTakenBeforeSave) return _("a save");
    if (kind != kTakenBeforeUpdate || b.image.empty()) return wxString();
    return wxString::Format(_("the update to %s"), ShortVersionText(b.image));
}

wxString ShortVersionText(const std::string& versionText) {
    wchar_t version[7];
    ShortVersion(versionText.c_str(), version);
    return wxString(version) != kNoVersion ? wxString(version)
                                           : wxString::FromUTF8(Printable(versionText));
}
