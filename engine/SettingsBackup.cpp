/*
 * Turns a SettingsBackup into JSON text and back, and keeps the files that hold such texts in a
 * data folder. SaveBackup prepares the folders, writes BackupToText's result through
 * WriteFileAtomically and only then prunes older files found by BackupFilesOf. Reading runs from
 * ReadBackupFile into BackupFromText, and LoadBackupFile adds the completeness check of
 * BackupIsWhole. File names consist of the FileSafe serial, a dash, a stamp of fixed length and
 * the kind; the search depends on exactly that layout, so building and matching names must change
 * together.
 */
#include "engine/SettingsBackup.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <wx/datetime.h>
#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>
#include <nlohmann/json.hpp>

#include "drivers/CatalogueDriver.h"
#include "drivers/Models.h"
#include "engine/JsonInteger.h"
#include "package/PackageMatch.h"
#include "platform/Files.h"

namespace {

// Written as "format" and compared exactly on reading: with another text here, backups already on
// disk would be refused.
constexpr const char* kFormatName = "kvd03-configure settings backup";

// Two digits per byte, the high half first: the bytes 10 and 255 give "0aff". No bytes give an
// empty text, which FromHex reads back as no bytes.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Takes both letter cases, although Hex writes only lower case. An odd length fails with out
// untouched; a bad digit fails with the bytes before it already in out. "1F" gives 1 * 16 + 15 =
// 31.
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
    // The length and digit checks come before std::stoi, so it can neither throw nor overflow.
    // "-1" stops at the digit check; "999" passes it and fails the range below.
    if (key.empty() || key.size() > 3 ||
        !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    id = std::stoi(key);
    return id >= 0 && id <= 254;
}

constexpr size_t kStampLength = kBackupStampLength;

}  // namespace

// Checks the shape only, not the calendar: eight digits, 'T' at index 8, nine digits, 'Z' at index
// 18. A month of 13 would pass. The length is compared first, so the indexes after it exist.
bool IsBackupStamp(const wxString& text) {
    if (text.length() != kStampLength || text[8] != 'T' || text[kStampLength - 1] != 'Z')
        return false;
    for (size_t i = 0; i + 1 < kStampLength; ++i)
        if (i != 8 && (text[i] < '0' || text[i] > '9')) return false;
    return true;
}

// Letters, digits, '.', '-' and '_' as they are (the names files of plain
// serials have always had), every other byte as %XX: two serials, two names.
std::string FileSafe(const std::string& serial) {
    static const char digits[] = "0123456789ABCDEF";
    // '%' itself is encoded as "%25", so the lone sign stays free for the empty serial.
    if (serial.empty()) return "%";  // no encoding of another serial is a lone '%'
    std::string out;
    for (char c : serial) {
        // std::isalnum needs a value of unsigned char; a plain char of 0x80 or above may be
        // negative, which is undefined behaviour there.
        const unsigned char b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '.' || c == '-' || c == '_') {
            out += c;
        } else {
            // "A/1" becomes "A%2F1", so a path separator in a serial cannot lead out of the backup
            // folder.
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

// The inverse of FileSafe. On false, serial may hold the part decoded so far.
bool SerialOfFileSafe(const std::string& name, std::string& serial) {
    serial.clear();
    if (name == "%") return true;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(name[i]);
        if (name[i] != '%') {
            if (!std::isalnum(b) && name[i] != '.' && name[i] != '-' && name[i] != '_')
                return false;
            serial += name[i];
            continue;
        }
        std::vector<uint8_t> byte;
        // Both digits must lie inside the name. FromHex then gets exactly two characters, so on
        // success byte has one element.
        if (i + 2 >= name.size() || !FromHex(name.substr(i + 1, 2), byte)) return false;
        serial += static_cast<char>(byte[0]);
        // Steps over the two digits; the loop's own increment steps over the '%'.
        i += 2;
    }
    // Encoding again refuses other spellings of the same serial: "%2f" decodes to "/", whose name
    // is "%2F", and "%41" decodes to "A", which FileSafe leaves plain.
    return !name.empty() && FileSafe(serial) == name;  // one spelling per serial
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
    // Taking the whole text as a folder drops a trailing separator, so "data" and "data/" lead to
    // the same path.
    return wxFileName(dataFolder, "").GetPath() + wxFileName::GetPathSeparator() + "backups";
}

namespace {

// The length of the UTF-8 sequence at text[i] that is a printable character;
// 0 when there is none (a control character, a C1 one, or no UTF-8).
size_t PrintableSequence(const std::string& text, size_t i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) return 1;
    // 0xC0, 0xC1 and everything above 0xF4 never start a valid sequence, and a continuation byte
    // is no start either; all of them get length 0.
    const size_t length = b >= 0xC2 && b <= 0xDF   ? 2
                          : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4 ? 4
                                                   : 0;
    // Keeps the loop below from reading past the end when the text stops in the middle of a
    // character.
    if (length == 0 || i + length > text.size()) return 0;
    // Keeps the payload bits of the first byte: the mask is 0x1F, 0x0F or 0x07 for two, three or
    // four bytes. E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
    uint32_t code = b & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        code = (code << 6) | (c & 0x3F);
    }
    // The smallest code each length may carry, indexed by length. It refuses overlong forms: E0 80
    // 80 decodes to 0, below 0x800. Surrogates and codes above 0x10FFFF are refused with them.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    // C1 controls are valid UTF-8 but may steer a terminal: C2 9B is one that can open an escape
    // sequence.
    return code >= 0x80 && code <= 0x9F ? 0 : length;
}

}  // namespace

std::string Printable(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // A backslash is forced onto the escape path although it is printable. Otherwise a file
        // containing the four characters \x1b would look the same as one containing the byte 0x1B.
        const size_t n = text[i] == '\\' ? 0 : PrintableSequence(text, i);
        if (n > 0) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        // Takes one byte only, so the bytes after a broken start are judged afresh: C3 41 gives
        // "\xc3A", with the letter kept.
        const unsigned char b = static_cast<unsigned char>(text[i++]);
        if (b == '\\') {
            out += "\\\\";
            continue;
        }
        out += "\\x";
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string UtcTimeText() {
    return wxDateTime::UNow().ToUTC().Format("%Y-%m-%dT%H:%M:%SZ").ToStdString();
}

std::string BackupToText(const SettingsBackup& b) {
    // The ordered type keeps the keys in the order they are set, so the description of the backup
    // stands ahead of the long value lists.
    nlohmann::ordered_json j;
    j["format"] = kFormatName;
    j["version"] = SettingsBackup::kFormatVersion;
    j["model"] = b.model;
    j["productId"] = b.productId;
    j["serial"] = b.serial;
    j["firmware"] = b.firmware;
    j["time"] = b.time;
    j["image"] = b.image;
    if (!b.takenBefore.empty()) j["takenBefore"] = b.takenBefore;
    if (!b.restoring.empty()) j["restoring"] = b.restoring;
    // Made as an object explicitly: a default-constructed value would be written as null when
    // there are no entries, and BackupFromText refuses that. The same holds for the lists and
    // objects below.
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (const auto& [id, elements] : b.settings.values) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        // The position in the list is the element's index; nothing else in the file records it.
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

// Checks go from the general to the particular: JSON, format name, version, then the fields. A
// foreign file is thus reported as foreign and not as one lacking a field.
bool BackupFromText(const std::string& text, SettingsBackup& out, std::string& error) {
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception. As j is const, looking up an absent key with [] is undefined behaviour, so
    // contains comes before each lookup.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "the file is damaged or truncated (no complete JSON object)";
        return false;
    }
    if (!j.contains("format") || !j["format"].is_string() || j["format"] != kFormatName) {
        error = "the file is no settings backup of this program";
        return false;
    }
    int version = 0;
    if (!j.contains("version") || !JsonInteger(j["version"], 0, INT32_MAX, version)) {
        error = "the file has no format version";
        return false;
    }
    // Older and newer versions are refused alike; raising kFormatVersion needs code here that
    // still reads the earlier files.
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
    // Starts from empty settings, so nothing from an earlier use of out mixes in. Failures above
    // leave out as it was.
    out = SettingsBackup();
    if (!text_of("model", out.model) || !text_of("serial", out.serial) ||
        !text_of("firmware", out.firmware) || !text_of("time", out.time) ||
        !text_of("image", out.image))
        return false;
    // Only what the backup was taken before: absent in older files, and no
    // reason to refuse settings when it is not a text.
    for (const auto& [key, into] :
         {std::pair{"takenBefore", &out.takenBefore}, std::pair{"restoring", &out.restoring}})
        if (j.contains(key) && j[key].is_string()) *into = j[key].get<std::string>();
    if (!j.contains("productId") || !JsonInteger(j["productId"], 0, 0xFFFF, out.productId)) {
        error = "the file has no valid \"productId\"";
        return false;
    }
    // Checked before the loops below, which take the keys as parameter ids: items() on a list
    // would pass its indexes off as keys.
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
        // One to 32 elements, which fits the element indexes 0 to 31 that a mark may have.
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
    // Both maps have the same form, one hex text per id. The key is made a std::string for the
    // comparison below, since comparing two char pointers would compare addresses.
    for (const char* key : {"headers", "notCarried"})
        for (const auto& [k, v] : j[key].items()) {
            int id = 0;
            std::vector<uint8_t> bytes;
            if (!IdFromKey(k, id) || !v.is_string() || !FromHex(v.get<std::string>(), bytes))
                return bad(std::string(key) + " of \"" + k + "\"");
            (std::string(key) == "headers" ? out.settings.headers : out.settings.notCarried)[id] =
                bytes;
        }
    // Each mark is a pair of id and element, such as [12, 3]. Only the ranges are checked here,
    // not whether "values" has that element.
    for (const auto& m : j["marked"]) {
        int id = 0, e = 0;
        if (!m.is_array() || m.size() != 2 || !JsonInteger(m[0], 0, 254, id) ||
            !JsonInteger(m[1], 0, 31, e))
            return bad("a mark");
        out.settings.marked.emplace(id, e);
    }
    return true;
}

// The second check runs only on a backup that was read. When it fails, out still holds the
// incomplete backup.
bool LoadBackupFile(const wxString& path, SettingsBackup& out, std::string& error) {
    return ReadBackupFile(path, out, error) && BackupIsWhole(out, error);
}

bool ReadBackupFile(const wxString& path, SettingsBackup& out, std::string& error) {
    wxFile file;
    if (!wxFileName::FileExists(path) || !file.Open(path)) {
        error = "cannot open " + path.ToStdString();
        return false;
    }
    const wxFileOffset length = file.Length();
    // The limit of 4 MiB applies before the buffer is allocated; a negative length means it could
    // not be determined.
    if (length < 0 || length > 4 * 1024 * 1024) {
        error = "the file is no settings backup (size)";
        return false;
    }
    std::string text(size_t(length), '\0');
    // A short read counts as a failure. An empty file skips the read and is refused by
    // BackupFromText as damaged.
    if (length > 0 && file.Read(&text[0], size_t(length)) != static_cast<ssize_t>(length)) {
        error = "cannot read " + path.ToStdString();
        return false;
    }
    return BackupFromText(text, out, error);
}

bool BackupIsWhole(const SettingsBackup& backup, std::string& error) {
    // The cast loses nothing for a backup that was read, since BackupFromText limits productId to
    // 0 through 0xFFFF.
    const ModelTraits* model = FindModelTraits(static_cast<uint16_t>(backup.productId));
    if (model == nullptr) {
        error = "the backup is of no model this program knows (product ID " +
                std::to_string(backup.productId) + ")";
        return false;
    }
    const int missing = MissingFromSnapshot(model->catalogue(), backup.settings);
    if (missing == 0) return true;
    error = "the backup is incomplete: " + std::to_string(missing) + " settings missing for a " +
            model->name;
    return false;
}

bool WriteFileAtomically(const wxString& path, const std::string& text, std::string& error) {
    return platform::ReplaceFileText(path.utf8_string(), text, error);
}

void RemoveStaleTemporaries(const wxString& folder) {
    // Silences wxWidgets' own messages until the function returns: a file that cannot be removed
    // stays, and the next save tries again.
    wxLogNull quiet;
    if (!wxDir::Exists(folder)) return;
    wxDir dir(folder);
    if (!dir.IsOpened()) return;
    const wxDateTime before = wxDateTime::Now() - wxTimeSpan::Seconds(kStaleTemporarySeconds);
    // Collected first and removed after the loop, so the folder does not change while it is being
    // listed.
    std::vector<wxString> stale;
    wxString name;
    // wxDir leaves out names that start with a dot unless wxDIR_HIDDEN is given.
    for (bool more = dir.GetFirst(&name, ".*", wxDIR_FILES | wxDIR_HIDDEN); more;
         more = dir.GetNext(&name)) {
        const std::string replaced = platform::ReplacedName(name.utf8_string());
        const wxFileName file(folder, name);
        if (replaced.empty() || !wxFileName(folder, wxString::FromUTF8(replaced)).FileExists())
            continue;
        // Validity is tested first, because an invalid wxDateTime must not be compared; a file
        // whose time cannot be read is kept.
        if (file.GetModificationTime().IsValid() && file.GetModificationTime() < before)
            stale.push_back(file.GetFullPath());
    }
    for (const wxString& path : stale) wxRemoveFile(path);
}

std::vector<wxString> BackupFilesOf(const wxString& dataFolder, const std::string& serial,
                                    const char* kind) {
    std::vector<wxString> files;
    const wxString folder = BackupFolder(dataFolder);
    // A missing folder means no backups yet, not an error.
    if (!wxDir::Exists(folder)) return files;
    wxLogNull quiet;
    wxDir dir(folder);
    if (!dir.IsOpened()) return files;
    wxString name;
    // Exactly "<serial>-<stamp><kind>.json": another serial that starts with
    // this one and a dash has more before its stamp, another kind more after it.
    const wxString prefix = wxString(FileSafe(serial)) + "-";
    const wxString suffix = wxString(kind) + ".json";
    // FileSafe encodes '*' and '?', so a serial cannot widen the pattern.
    const wxString pattern = prefix + "*" + suffix;
    for (bool more = dir.GetFirst(&name, pattern, wxDIR_FILES); more; more = dir.GetNext(&name)) {
        // For serial "A" and kind "" the length is 2 + 19 + 5 = 26. The pattern also matches a
        // file of serial "A-B", but that name has 28 characters and is skipped.
        if (name.length() != prefix.length() + kStampLength + suffix.length()) continue;
        if (IsBackupStamp(name.Mid(prefix.length(), kStampLength)) && name.EndsWith(suffix))
            files.push_back(folder + wxFileName::GetPathSeparator() + name);
    }
    // The names carry the time: their order is the age.
    std::sort(files.begin(), files.end());
    return files;
}

// Success is judged by whether the folder exists after the tries, not by what Mkdir returned, so
// losing a race to another program still counts. The limit of 16 ends the loop where the folder
// cannot be made at all.
bool MakePrivateFolder(const wxString& folder) {
    wxLogNull quiet;
    // wxFileName::Mkdir gives up at the first folder that another program made
    // between its look and its own try; each try gets at least one level further.
    for (int attempt = 0; attempt < 16 && !wxDir::Exists(folder); ++attempt)
        wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
    if (!wxDir::Exists(folder)) return false;
    // One made by an older version, or by hand: private from now on.
    platform::MakePrivate(folder.utf8_string());
    return true;
}

bool SaveBackup(const SettingsBackup& backup, const wxString& dataFolder, wxString& path,
                std::string& error, unsigned keep, const std::vector<wxString>& spared,
                const char* kind) {
    const wxString folder = BackupFolder(dataFolder);
    if (!MakePrivateFolder(dataFolder) || !MakePrivateFolder(folder)) {
        error = "cannot create the folder " + folder.ToStdString();
        return false;
    }
    RemoveStaleTemporaries(folder);
    const wxDateTime now = wxDateTime::UNow().ToUTC();
    // The milliseconds are padded to three digits, 7 becoming "007": without that the length check
    // and the ordering by name would both fail.
    const wxString stamp =
        now.Format("%Y%m%dT%H%M%S") + wxString::Format("%03dZ", int(now.GetMillisecond()));
    // Set before the write, so path names the intended file even when false is returned.
    path = folder + wxFileName::GetPathSeparator() + wxString(FileSafe(backup.serial)) + "-" +
           stamp + kind + ".json";
    // Returning here keeps the older backups: none is removed unless the new one has been written.
    if (!WriteFileAtomically(path, BackupToText(backup), error)) return false;
    // Pruned: the oldest beyond keep, but never the one just written (with the
    // clock set back it may sort first) nor one a caller still needs.
    // The spared ones are kept on top of the newest keep.
    std::vector<wxString> files;
    for (const wxString& file : BackupFilesOf(dataFolder, backup.serial, kind)) {
        const bool needed = std::any_of(spared.begin(), spared.end(), [&](const wxString& s) {
            // Compared as file names rather than as text, so a spared path that is spelled
            // differently still protects its file.
            return wxFileName(s).SameAs(wxFileName(file));
        });
        if (file != path && !needed) files.push_back(file);
    }
    wxLogNull quiet;
    // The new file takes one of the keep places. With keep 5 and six older files, older is 4 and
    // the loop removes indexes 0 and 1, the two oldest; keep 0 removes none. Adding to i avoids
    // the unsigned wrap that files.size() - older would give with fewer files.
    const size_t older = keep > 0 ? keep - 1 : 0;
    for (size_t i = 0; keep > 0 && i + older < files.size(); ++i) wxRemoveFile(files[i]);
    return true;
}

// Goes by names alone and opens nothing, so the file may still turn out to be damaged when it is
// loaded. The default kind leaves out the copies made before a restore.
wxString NewestBackup(const wxString& dataFolder, const std::string& serial) {
    const std::vector<wxString> files = BackupFilesOf(dataFolder, serial);
    return files.empty() ? wxString() : files.back();
}

bool TakenOnNewerFirmware(const SettingsBackup& backup, const std::string& versionText) {
    int order = 0;
    // Equal versions do not count as newer.
    return CompareFirmwareVersions(backup.firmware.c_str(), versionText.c_str(), order) &&
           order > 0;
}
