#include "engine/UpdateJournal.h"

#include <algorithm>
#include <set>
#include <utility>

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/wxcrt.h>
#include <nlohmann/json.hpp>

#include "engine/JsonInteger.h"
#include "engine/SettingsBackup.h"
#include "platform/Files.h"

namespace {
constexpr const char* kFormatName = "kvd03-configure update journal";
// A record is a few hundred bytes; anything far larger is no record.
constexpr wxFileOffset kMaxRecord = 64 * 1024;

bool ReadSmallFile(const wxString& path, std::string& text) {
    wxLogNull quiet;
    wxFile file;
    if (!wxFileName::FileExists(path) || !file.Open(path)) return false;
    const wxFileOffset length = file.Length();
    // Length reports an error as a negative value, so this also covers a failed query. 65536 bytes
    // still pass, 65537 do not.
    if (length <= 0 || length > kMaxRecord) return false;
    text.assign(size_t(length), '\0');
    // A short read is a failure, since the rest of the text would still be zero bytes.
    return file.Read(&text[0], size_t(length)) == static_cast<ssize_t>(length);
}
}  // namespace

wxString JournalFolder(const wxString& dataFolder) {
    // Going through wxFileName drops a trailing separator: "/data" and "/data/" both give
    // "/data/journal".
    return wxFileName(dataFolder, "").GetPath() + wxFileName::GetPathSeparator() + "journal";
}

wxString JournalPath(const wxString& dataFolder, const std::string& serial) {
    return JournalFolder(dataFolder) + wxFileName::GetPathSeparator() + wxString(FileSafe(serial)) +
           ".json";
}

std::string JournalToText(const JournalRecord& r) {
    nlohmann::ordered_json j;
    j["format"] = kFormatName;
    j["version"] = JournalRecord::kFormatVersion;
    j["open"] = r.open;
    j["serial"] = r.serial;
    j["model"] = r.model;
    j["productId"] = r.productId;
    j["identityBlock"] = r.identityBlock;
    j["imei"] = r.imei;
    j["oldFirmware"] = r.oldFirmware;
    j["image"] = r.image;
    j["backup"] = r.backup;
    j["stage"] = r.stage;
    j["started"] = r.started;
    j["updated"] = r.updated;
    j["lastCode"] = r.lastCode;
    j["host"] = r.host;
    return j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool JournalFromText(const std::string& text, JournalRecord& out) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    const auto str = [&](const char* key, std::string& into) {
        if (!j.contains(key) || !j[key].is_string()) return false;
        into = j[key].get<std::string>();
        return true;
    };
    const auto integer = [&](const char* key, int& into) {
        return j.contains(key) && JsonInteger(j[key], 0, INT32_MAX, into);
    };
    std::string format;
    int version = 0;
    out = JournalRecord();
    if (!str("format", format) || format != kFormatName || !integer("version", version) ||
        version != JournalRecord::kFormatVersion || !j.contains("open") || !j["open"].is_boolean())
        return false;
    out.open = j["open"].get<bool>();
    return str("serial", out.serial) && !out.serial.empty() && str("model", out.model) &&
           integer("productId", out.productId) && out.productId <= 0xFFFF &&
           str("identityBlock", out.identityBlock) && str("imei", out.imei) &&
           str("oldFirmware", out.oldFirmware) && str("image", out.image) &&
           str("backup", out.backup) && str("stage", out.stage) && str("started", out.started) &&
           str("updated", out.updated) && integer("lastCode", out.lastCode) &&
           (!j.contains("host") || str("host", out.host));
}

std::string ThisHost() { return wxGetHostName().utf8_string(); }

bool RecordOfAnotherHost(const JournalRecord& record) {
    return !record.host.empty() && record.host != ThisHost();
}

const JournalRecord* RecordOfBootLoader(const std::vector<JournalRecord>& open, int productId,
                                        const std::vector<std::string>& runningSerials) {
    const JournalRecord* only = nullptr;
    for (const JournalRecord& r : open) {
        // A restore never leaves its device in the boot loader.
        // A damaged record tells nothing of a boot loader: neither its image
        // nor who its device is.
        if (!r.open || r.damaged || r.productId != productId || r.stage == kJournalRestore ||
            RecordOfAnotherHost(r))
            continue;
        if (std::find(runningSerials.begin(), runningSerials.end(), r.serial) !=
            runningSerials.end())
            continue;
        if (only != nullptr) return nullptr;  // two candidates: which one is unknown
        only = &r;
    }
    return only;
}

bool WriteJournal(const wxString& dataFolder, const JournalRecord& record, std::string& error) {
    const wxString folder = JournalFolder(dataFolder);
    if (!MakePrivateFolder(folder)) {
        error = "cannot create the folder " + folder.ToStdString();
        return false;
    }
    JournalRecord stamped = record;
    stamped.updated = UtcTimeText();
    return WriteFileAtomically(JournalPath(dataFolder, record.serial), JournalToText(stamped),
                               error);
}

namespace {

// The record in one file; false when it cannot be read or names another serial.
bool ReadRecordFile(const wxString& path, const std::string& serial, JournalRecord& out) {
    std::string text;
    return ReadSmallFile(path, text) && JournalFromText(text, out) && out.serial == serial;
}

// An older version's temporary file of the record <stem>.json: the stem and
// six letters or digits. Its writer removed the record before its rename: a
// kill in between left the record only there.
constexpr size_t kLegacyRandom = 6;

bool IsLegacyTemporary(const wxString& file, wxString& stem) {
    if (file.length() <= kLegacyRandom || file.StartsWith(".") || file.Contains(".")) return false;
    for (size_t i = file.length() - kLegacyRandom; i < file.length(); ++i)
        if (!wxIsalnum(file[i])) return false;
    stem = file.Left(file.length() - kLegacyRandom);
    return true;
}

// The temporary files of a record (this version's and an older one's), newest first.
std::vector<wxString> TemporariesOf(const wxString& folder, const wxString& name) {
    std::vector<std::pair<wxDateTime, wxString>> found;
    wxLogNull quiet;
    wxDir dir(folder);
    wxString file, stem;
    const wxString recordStem = wxFileName(name).GetName();
    if (dir.IsOpened())
        for (bool more = dir.GetFirst(&file, "*", wxDIR_FILES | wxDIR_HIDDEN); more;
             more = dir.GetNext(&file))
            if (platform::ReplacedName(file.utf8_string()) == name.utf8_string() ||
                (IsLegacyTemporary(file, stem) && stem == recordStem))
                found.emplace_back(wxFileName(folder, file).GetModificationTime(),
                                   wxFileName(folder, file).GetFullPath());
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.IsValid() && (!b.first.IsValid() || a.first > b.first);
    });
    std::vector<wxString> paths;
    for (const auto& f : found) paths.push_back(f.second);
    return paths;
}

// An older version's temporary files beside a whole record, once they are old.
void RemoveStaleLegacyTemporaries(const wxString& dataFolder, const std::string& serial) {
    const wxString path = JournalPath(dataFolder, serial);
    if (!wxFileName::FileExists(path)) return;
    wxLogNull quiet;
    const wxDateTime before = wxDateTime::Now() - wxTimeSpan::Seconds(kStaleTemporarySeconds);
    wxString stem;
    for (const wxString& temporary :
         TemporariesOf(JournalFolder(dataFolder), wxFileName(path).GetFullName())) {
        const wxDateTime changed = wxFileName(temporary).GetModificationTime();
        if (IsLegacyTemporary(wxFileName(temporary).GetFullName(), stem) && changed.IsValid() &&
            changed < before)
            wxRemoveFile(temporary);
    }
}

JournalRecord DamagedRecord(const wxString& dataFolder, const std::string& serial) {
    JournalRecord r;
    r.damaged = true;
    r.open = true;
    r.serial = serial;
    const wxString backup = NewestBackup(dataFolder, serial);
    r.backup = backup.utf8_string();
    SettingsBackup settings;
    std::string ignored;
    if (!backup.empty() && ReadBackupFile(backup, settings, ignored)) {
        r.model = settings.model;
        r.productId = settings.productId;
    }
    return r;
}

}  // namespace

JournalRead ReadJournalOf(const wxString& dataFolder, const std::string& serial,
                          JournalRecord& out) {
    const wxString path = JournalPath(dataFolder, serial);
    if (wxFileName::FileExists(path)) {
        if (ReadRecordFile(path, serial, out)) return JournalRead::Record;
        out = DamagedRecord(dataFolder, serial);
        return JournalRead::Damaged;
    }
    // Only temporary files: the writer ended before its rename.
    const std::vector<wxString> temporaries =
        TemporariesOf(JournalFolder(dataFolder), wxFileName(path).GetFullName());
    for (const wxString& temporary : temporaries)
        if (ReadRecordFile(temporary, serial, out)) return JournalRead::Record;
    if (temporaries.empty()) return JournalRead::None;
    out = DamagedRecord(dataFolder, serial);
    return JournalRead::Damaged;
}

bool ReadJournal(const wxString& dataFolder, const std::string& serial, JournalRecord& out) {
    return ReadJournalOf(dataFolder, serial, out) != JournalRead::None;
}

std::vector<JournalRecord> OpenJournals(const wxString& dataFolder) {
    std::vector<JournalRecord> records;
    const wxString folder = JournalFolder(dataFolder);
    wxLogNull quiet;
    if (!wxDir::Exists(folder)) return records;
    RemoveStaleTemporaries(folder);
    wxDir dir(folder);
    if (!dir.IsOpened()) return records;
    // The serials of the records and of the temporary files, by their names.
    std::set<std::string> serials;
    wxString name;
    for (bool more = dir.GetFirst(&name, "*", wxDIR_FILES | wxDIR_HIDDEN); more;
         more = dir.GetNext(&name)) {
        const std::string replaced = platform::ReplacedName(name.utf8_string());
        wxFileName file(replaced.empty() ? name : wxString::FromUTF8(replaced));
        wxString stem;
        if (IsLegacyTemporary(name, stem)) file = wxFileName(stem + ".json");
        std::string serial;
        if (file.GetExt() == "json" && SerialOfFileSafe(file.GetName().utf8_string(), serial))
            serials.insert(serial);
    }
    for (const std::string& serial : serials) {
        RemoveStaleLegacyTemporaries(dataFolder, serial);
        JournalRecord r;
        if (ReadJournalOf(dataFolder, serial, r) != JournalRead::None && r.open)
            records.push_back(r);
    }
    return records;
}

std::vector<wxString> JournaledBackups(const wxString& dataFolder) {
    std::vector<wxString> files;
    for (const JournalRecord& r : OpenJournals(dataFolder))
        if (!r.backup.empty()) files.push_back(wxString::FromUTF8(r.backup));
    return files;
}

// The result points into the caller's vector and is valid only while that vector lives unchanged.
const JournalRecord* FindOpenJournal(const std::vector<JournalRecord>& open,
                                     const std::string& serial) {
    for (const JournalRecord& r : open)
        if (r.open && r.serial == serial) return &r;
    return nullptr;
}
