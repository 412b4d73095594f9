#include "engine/UpdateHistory.h"

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/textfile.h>
#include <nlohmann/json.hpp>

#include "engine/SettingsBackup.h"
#include "platform/Files.h"

namespace {
// A history never grows past this; older lines are not read.
constexpr wxFileOffset kMaxRead = 8 * 1024 * 1024;
}  // namespace

wxString HistoryPath(const wxString& dataFolder) {
    return wxFileName(dataFolder, "history.jsonl").GetFullPath();
}

bool AppendHistory(const wxString& dataFolder, const HistoryRecord& r) {
    wxLogNull quiet;
    if (!MakePrivateFolder(dataFolder)) return false;
    nlohmann::ordered_json j;
    j["time"] = r.time;
    j["kind"] = r.kind;
    j["model"] = r.model;
    j["serial"] = r.serial;
    j["oldFirmware"] = r.oldFirmware;
    j["newFirmware"] = r.newFirmware;
    j["code"] = r.code;
    j["text"] = r.text;
    j["durationMs"] = r.durationMs;
    j["backup"] = r.backup;
    const std::string line =
        j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    wxFile file;
    if (!file.Open(HistoryPath(dataFolder), wxFile::write_append, wxS_IRUSR | wxS_IWUSR))
        return false;
    platform::MakePrivate(HistoryPath(dataFolder).utf8_string());  // one of an older version
    return file.Write(line.data(), line.size()) == line.size() && file.Flush();
}

std::vector<HistoryRecord> ReadHistory(const wxString& dataFolder) {
    std::vector<HistoryRecord> records;
    wxLogNull quiet;
    wxFile file;
    if (!wxFileName::FileExists(HistoryPath(dataFolder)) || !file.Open(HistoryPath(dataFolder)))
        return records;
    const wxFileOffset length = file.Length();
    if (length <= 0) return records;
    // A 10 MiB file is read from offset 2 MiB. The line cut there no longer parses as an object
    // and is skipped below.
    const wxFileOffset start = length > kMaxRead ? length - kMaxRead : 0;
    file.Seek(start);
    std::string text(size_t(length - start), '\0');
    if (file.Read(&text[0], text.size()) != ssize_t(text.size())) return records;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // With exceptions off, a damaged line gives a discarded value, which fails the object
        // test.
        const nlohmann::json j = nlohmann::json::parse(text.substr(at, end - at), nullptr, false);
        at = end + 1;
        if (!j.is_object()) continue;
        HistoryRecord r;
        const auto str = [&](const char* key) {
            return j.contains(key) && j[key].is_string() ? j[key].get<std::string>()
                                                         : std::string();
        };
        r.time = str("time");
        r.kind = str("kind");
        r.model = str("model");
        r.serial = str("serial");
        r.oldFirmware = str("oldFirmware");
        r.newFirmware = str("newFirmware");
        r.text = str("text");
        r.backup = str("backup");
        if (j.contains("code") && j["code"].is_number_integer()) r.code = j["code"].get<int>();
        if (j.contains("durationMs") && j["durationMs"].is_number_integer())
            r.durationMs = j["durationMs"].get<long long>();
        records.push_back(r);
    }
    return records;
}

// The result points into history, so it lasts only as long as that vector is unchanged. A failed
// restore does not end the search: the older update is still found.
const HistoryRecord* UnrestoredBackup(const std::vector<HistoryRecord>& history,
                                      const std::string& serial) {
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->serial != serial || it->backup.empty()) continue;
        if (it->kind == "restore" && it->code == 0) return nullptr;
        if (it->kind != "update") continue;
        // A newer successful update settles the matter, whatever failed before it.
        if (it->code == 0) return nullptr;
        // Restored since under another serial's name? Then it went back too.
        for (auto later = history.rbegin(); later != it; ++later)
            if (later->kind == "restore" && later->code == 0 && later->backup == it->backup)
                return nullptr;
        return &*it;
    }
    return nullptr;
}

// Restores are not considered here, and units of one model are not told apart.
std::string InterruptedImage(const std::vector<HistoryRecord>& history, const std::string& model) {
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->model != model || it->kind != "update" || it->backup.empty()) continue;
        return it->code != 0 ? it->newFirmware : std::string();
    }
    return std::string();
}
