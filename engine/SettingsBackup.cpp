#include "engine/SettingsBackup.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "package/PackageMatch.h"
#include "platform/Files.h"

namespace {

constexpr const char* kFormatName = "kvd03-configure settings backup";

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

bool FromHex(const std::string& text, std::vector<uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi * 16 + lo));
    }
    return true;
}

// A parameter id as a key: "0" to "254", nothing else.
bool IdFromKey(const std::string& key, int& id) {
    if (key.empty() || key.size() > 3 ||
        !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    id = std::stoi(key);
    return id >= 0 && id <= 254;
}

// The time stamp of a backup's name: "20261216T070102123Z" (UTC, milliseconds).
constexpr size_t kStampLength = 19;

bool IsStamp(const wxString& text) {
    if (text.length() != kStampLength || text[8] != 'T' || text[kStampLength - 1] != 'Z')
        return false;
    for (size_t i = 0; i + 1 < kStampLength; ++i)
        if (i != 8 && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

}  // namespace

std::string FileSafe(const std::string& serial) {
    std::string out;
    for (char c : serial)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    return out.empty() ? "unknown" : out;
}

// wxStandardPaths' user data folder of the program, named here rather than
// after the process so that the program and kvd03-cli share it.
wxString DefaultDataFolder() {
#ifdef __WINDOWS__
    const wxString name = "kvd03-configure";
#else
    const wxString name = ".kvd03-configure";
#endif
    return wxStandardPaths::Get().GetUserConfigDir() + wxFileName::GetPathSeparator() + name;
}

wxString BackupFolder(const wxString& dataFolder) {
    return wxFileName(dataFolder, "").GetPath() + wxFileName::GetPathSeparator() + "backups";
}

std::string UtcTimeText() {
    return wxDateTime::UNow().ToUTC().Format("%Y-%m-%dT%H:%M:%SZ").ToStdString();
}

std::string BackupToText(const SettingsBackup& b) {
    nlohmann::ordered_json j;
    j["format"] = kFormatName;
    j["version"] = SettingsBackup::kFormatVersion;
    j["model"] = b.model;
    j["productId"] = b.productId;
    j["serial"] = b.serial;
    j["firmware"] = b.firmware;
    j["time"] = b.time;
    j["image"] = b.image;
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (const auto& [id, elements] : b.settings.values) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& e : elements) list.push_back(Hex(e));
        values[std::to_string(id)] = list;
    }
    j["values"] = values;
    nlohmann::ordered_json headers = nlohmann::ordered_json::object();
    for (const auto& [id, bytes] : b.settings.headers) headers[std::to_string(id)] = Hex(bytes);
    j["headers"] = headers;
    nlohmann::ordered_json marked = nlohmann::ordered_json::array();
    for (const auto& [id, e] : b.settings.marked) marked.push_back({id, e});
    j["marked"] = marked;
    nlohmann::ordered_json notCarried = nlohmann::ordered_json::object();
    for (const auto& [id, bytes] : b.settings.notCarried)
        notCarried[std::to_string(id)] = Hex(bytes);
    j["notCarried"] = notCarried;
    return j.dump(1) + "\n";
}

bool BackupFromText(const std::string& text, SettingsBackup& out, std::string& error) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "the file is damaged or truncated (no complete JSON object)";
        return false;
    }
    if (!j.contains("format") || !j["format"].is_string() || j["format"] != kFormatName) {
        error = "the file is no settings backup of this program";
        return false;
    }
    if (!j.contains("version") || !j["version"].is_number_integer()) {
        error = "the file has no format version";
        return false;
    }
    const int version = j["version"].get<int>();
    if (version != SettingsBackup::kFormatVersion) {
        error = "the file has format version " + std::to_string(version) +
                ", this program reads version " + std::to_string(SettingsBackup::kFormatVersion);
        return false;
    }
    const auto text_of = [&](const char* key, std::string& into) {
        if (!j.contains(key) || !j[key].is_string()) {
            error = std::string("the file has no valid \"") + key + "\"";
            return false;
        }
        into = j[key].get<std::string>();
        return true;
    };
    out = SettingsBackup();
    if (!text_of("model", out.model) || !text_of("serial", out.serial) ||
        !text_of("firmware", out.firmware) || !text_of("time", out.time) ||
        !text_of("image", out.image))
        return false;
    if (!j.contains("productId") || !j["productId"].is_number_integer()) {
        error = "the file has no valid \"productId\"";
        return false;
    }
    out.productId = j["productId"].get<int>();
    for (const char* key : {"values", "headers", "notCarried"})
        if (!j.contains(key) || !j[key].is_object()) {
            error = std::string("the file has no valid \"") + key + "\"";
            return false;
        }
    if (!j.contains("marked") || !j["marked"].is_array()) {
        error = "the file has no valid \"marked\"";
        return false;
    }
    const auto bad = [&](const std::string& what) {
        error = "the file is damaged: " + what;
        return false;
    };
    for (const auto& [key, list] : j["values"].items()) {
        int id = 0;
        if (!IdFromKey(key, id) || !list.is_array() || list.empty() || list.size() > 32)
            return bad("values of \"" + key + "\"");
        auto& elements = out.settings.values[id];
        for (const auto& e : list) {
            std::vector<uint8_t> bytes;
            if (!e.is_string() || !FromHex(e.get<std::string>(), bytes))
                return bad("values of \"" + key + "\"");
            elements.push_back(bytes);
        }
    }
    for (const char* key : {"headers", "notCarried"})
        for (const auto& [k, v] : j[key].items()) {
            int id = 0;
            std::vector<uint8_t> bytes;
            if (!IdFromKey(k, id) || !v.is_string() || !FromHex(v.get<std::string>(), bytes))
                return bad(std::string(key) + " of \"" + k + "\"");
            (std::string(key) == "headers" ? out.settings.headers : out.settings.notCarried)[id] =
                bytes;
        }
    for (const auto& m : j["marked"]) {
        if (!m.is_array() || m.size() != 2 || !m[0].is_number_integer() ||
            !m[1].is_number_integer())
            return bad("a mark");
        const int id = m[0].get<int>(), e = m[1].get<int>();
        if (id < 0 || id > 254 || e < 0 || e > 31) return bad("a mark");
        out.settings.marked.emplace(id, e);
    }
    return true;
}

bool LoadBackupFile(const wxString& path, SettingsBackup& out, std::string& error) {
    wxFile file;
    if (!wxFileName::FileExists(path) || !file.Open(path)) {
        error = "cannot open " + path.ToStdString();
        return false;
    }
    const wxFileOffset length = file.Length();
    if (length < 0 || length > 4 * 1024 * 1024) {
        error = "the file is no settings backup (size)";
        return false;
    }
    std::string text(size_t(length), '\0');
    if (length > 0 && file.Read(&text[0], size_t(length)) != static_cast<ssize_t>(length)) {
        error = "cannot read " + path.ToStdString();
        return false;
    }
    return BackupFromText(text, out, error);
}

bool WriteFileAtomically(const wxString& path, const std::string& text, std::string& error) {
    wxLogNull quiet;  // the caller reports failures in its own words
    wxTempFile file;
    if (!file.Open(path)) {
        error = "cannot create a file in " + wxFileName(path).GetPath().ToStdString();
        return false;
    }
    if (!file.Write(text.data(), text.size()) || !file.Flush()) {
        file.Discard();
        error = "cannot write " + path.ToStdString() + " (disk full?)";
        return false;
    }
    if (!file.Commit()) {
        error = "cannot rename the temporary file to " + path.ToStdString();
        return false;
    }
    // The rename reaches the disk with the folder's entries.
    if (!platform::SyncFolder(wxFileName(path).GetPath().utf8_string())) {
        error = "cannot flush the folder of " + path.ToStdString() + " to the disk";
        return false;
    }
    return true;
}

std::vector<wxString> BackupFilesOf(const wxString& dataFolder, const std::string& serial,
                                    const char* kind) {
    std::vector<wxString> files;
    const wxString folder = BackupFolder(dataFolder);
    if (!wxDir::Exists(folder)) return files;
    wxLogNull quiet;
    wxDir dir(folder);
    if (!dir.IsOpened()) return files;
    wxString name;
    // Exactly "<serial>-<stamp><kind>.json": another serial that starts with
    // this one and a dash has more before its stamp, another kind more after it.
    const wxString prefix = wxString(FileSafe(serial)) + "-";
    const wxString suffix = wxString(kind) + ".json";
    const wxString pattern = prefix + "*" + suffix;
    for (bool more = dir.GetFirst(&name, pattern, wxDIR_FILES); more; more = dir.GetNext(&name)) {
        if (name.length() != prefix.length() + kStampLength + suffix.length()) continue;
        if (IsStamp(name.Mid(prefix.length(), kStampLength)) && name.EndsWith(suffix))
            files.push_back(folder + wxFileName::GetPathSeparator() + name);
    }
    // The names carry the time: their order is the age.
    std::sort(files.begin(), files.end());
    return files;
}

bool MakePrivateFolder(const wxString& folder) {
    wxLogNull quiet;
    // wxFileName::Mkdir gives up at the first folder that another program made
    // between its look and its own try; each try gets at least one level further.
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (wxDir::Exists(folder)) return true;
        wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    }
    return wxDir::Exists(folder);
}

bool SaveBackup(const SettingsBackup& backup, const wxString& dataFolder, wxString& path,
                std::string& error, unsigned keep, const std::vector<wxString>& spared,
                const char* kind) {
    const wxString folder = BackupFolder(dataFolder);
    if (!MakePrivateFolder(folder)) {
        error = "cannot create the folder " + folder.ToStdString();
        return false;
    }
    const wxDateTime now = wxDateTime::UNow().ToUTC();
    const wxString stamp =
        now.Format("%Y%m%dT%H%M%S") + wxString::Format("%03dZ", int(now.GetMillisecond()));
    path = folder + wxFileName::GetPathSeparator() + wxString(FileSafe(backup.serial)) + "-" +
           stamp + kind + ".json";
    if (!WriteFileAtomically(path, BackupToText(backup), error)) return false;
    // Pruned: the oldest beyond keep, but never the one just written (with the
    // clock set back it may sort first) nor one a caller still needs.
    // The spared ones are kept on top of the newest keep.
    std::vector<wxString> files;
    for (const wxString& file : BackupFilesOf(dataFolder, backup.serial, kind)) {
        const bool needed = std::any_of(spared.begin(), spared.end(), [&](const wxString& s) {
            return wxFileName(s).SameAs(wxFileName(file));
        });
        if (file != path && !needed) files.push_back(file);
    }
    wxLogNull quiet;
    const size_t older = keep > 0 ? keep - 1 : 0;
    for (size_t i = 0; keep > 0 && i + older < files.size(); ++i) wxRemoveFile(files[i]);
    return true;
}

bool TakenOnNewerFirmware(const SettingsBackup& backup, const std::string& versionText) {
    int order = 0;
    return CompareFirmwareVersions(backup.firmware.c_str(), versionText.c_str(), order) &&
           order > 0;
}
