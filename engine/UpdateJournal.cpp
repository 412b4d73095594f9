#include "engine/UpdateJournal.h"

#include <algorithm>

#include <nlohmann/json.hpp>
#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "engine/SettingsBackup.h"

namespace {
constexpr const char* kFormatName = "kvd03-configure update journal";
// A record is a few hundred bytes; anything far larger is no record.
constexpr wxFileOffset kMaxRecord = 64 * 1024;

bool ReadSmallFile(const wxString& path, std::string& text) {
    wxLogNull quiet;
    wxFile file;
    if (!wxFileName::FileExists(path) || !file.Open(path)) return false;
    const wxFileOffset length = file.Length();
    if (length <= 0 || length > kMaxRecord) return false;
    text.assign(size_t(length), '\0');
    return file.Read(&text[0], size_t(length)) == static_cast<ssize_t>(length);
}
}  // namespace

wxString JournalFolder(const wxString& dataFolder) {
    return wxFileName(dataFolder, "").GetPath() + wxFileName::GetPathSeparator() + "journal";
}

wxString JournalPath(const wxString& dataFolder, const std::string& serial) {
    return JournalFolder(dataFolder) + wxFileName::GetPathSeparator() +
           wxString(FileSafe(serial)) + ".json";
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
        if (!j.contains(key) || !j[key].is_number_integer()) return false;
        into = j[key].get<int>();
        return true;
    };
    std::string format;
    int version = 0;
    out = JournalRecord();
    if (!str("format", format) || format != kFormatName || !integer("version", version) ||
        version != JournalRecord::kFormatVersion || !j.contains("open") ||
        !j["open"].is_boolean())
        return false;
    out.open = j["open"].get<bool>();
    return str("serial", out.serial) && !out.serial.empty() && str("model", out.model) &&
           integer("productId", out.productId) && str("identityBlock", out.identityBlock) &&
           str("imei", out.imei) && str("oldFirmware", out.oldFirmware) &&
           str("image", out.image) && str("backup", out.backup) && str("stage", out.stage) &&
           str("started", out.started) && str("updated", out.updated) &&
           integer("lastCode", out.lastCode) && (!j.contains("host") || str("host", out.host));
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
        if (!r.open || r.productId != productId || r.stage == kJournalRestore ||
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

bool ReadJournal(const wxString& dataFolder, const std::string& serial, JournalRecord& out) {
    std::string text;
    return ReadSmallFile(JournalPath(dataFolder, serial), text) && JournalFromText(text, out) &&
           out.serial == serial;
}

std::vector<JournalRecord> OpenJournals(const wxString& dataFolder) {
    std::vector<JournalRecord> records;
    const wxString folder = JournalFolder(dataFolder);
    wxLogNull quiet;
    if (!wxDir::Exists(folder)) return records;
    wxDir dir(folder);
    if (!dir.IsOpened()) return records;
    wxString name;
    for (bool more = dir.GetFirst(&name, "*.json", wxDIR_FILES); more; more = dir.GetNext(&name)) {
        std::string text;
        JournalRecord r;
        if (ReadSmallFile(folder + wxFileName::GetPathSeparator() + name, text) &&
            JournalFromText(text, r) && r.open)
            records.push_back(r);
    }
    std::sort(records.begin(), records.end(),
              [](const JournalRecord& a, const JournalRecord& b) { return a.serial < b.serial; });
    return records;
}

std::vector<wxString> JournaledBackups(const wxString& dataFolder) {
    std::vector<wxString> files;
    for (const JournalRecord& r : OpenJournals(dataFolder))
        if (!r.backup.empty()) files.push_back(wxString::FromUTF8(r.backup));
    return files;
}

const JournalRecord* FindOpenJournal(const std::vector<JournalRecord>& open,
                                     const std::string& serial) {
    for (const JournalRecord& r : open)
        if (r.open && r.serial == serial) return &r;
    return nullptr;
}
