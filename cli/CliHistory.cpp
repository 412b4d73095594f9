// kvd03-cli history [SERIAL] [--json]: the update history of the data folder
// (engine/UpdateHistory.h), oldest first: every update, restore and save that
// ended with a result, the failures too.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "cli/CliJson.h"

namespace {

nlohmann::json RecordJson(const HistoryRecord& r) {
    return {{"time", r.time},
            {"kind", r.kind},
            {"model", TextOrNull(r.model)},
            {"serial", r.serial},
            {"from", FirmwareText(r.oldFirmware)},
            {"to", FirmwareText(r.newFirmware)},
            {"code", r.code != 0 ? nlohmann::json(r.code) : nlohmann::json()},
            {"text", TextOrNull(r.text)},
            {"durationMs", r.durationMs},
            {"backup", TextOrNull(r.backup)}};
}

// A firmware text in the table: "-" when none.
std::string Shown(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

int RunHistory(const CliOptions& options) {
    std::vector<HistoryRecord> records;
    for (const HistoryRecord& r : ReadHistory(CliDataFolder(options)))
        if (options.serial.empty() || r.serial == options.serial) records.push_back(r);
    if (options.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const HistoryRecord& r : records) list.push_back(RecordJson(r));
        PrintDocument("history", list);
        return kExitOk;
    }
    if (records.empty()) {
        std::printf("No update%s is recorded in %s.\n",
                    options.serial.empty() ? "" : (" of " + options.serial).c_str(),
                    HistoryPath(CliDataFolder(options)).utf8_string().c_str());
        return kExitOk;
    }
    std::printf("%-20s %-7s %-7s %-14s %-18s %-18s %s\n", "TIME", "KIND", "MODEL", "SERIAL", "FROM",
                "TO", "RESULT");
    for (const HistoryRecord& r : records) {
        std::printf("%-20s %-7s %-7s %-14s %-18s %-18s %s\n", r.time.c_str(), r.kind.c_str(),
                    r.model.c_str(), r.serial.c_str(), Shown(r.oldFirmware).c_str(),
                    Shown(r.newFirmware).c_str(), r.text.c_str());
        if (r.code != 0 && !r.backup.empty())
            std::printf("%20s its settings were saved in %s\n", "", r.backup.c_str());
    }
    return kExitOk;
}
