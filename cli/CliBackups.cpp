// kvd03-cli backups [SERIAL] [--json]: the settings backups of the data folder
// (engine/BackupList.h), newest first: each one's time, device, firmware,
// what it was taken before and whether a restore may write it.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/Cli.h"
#include "cli/CliJson.h"
#include "engine/BackupList.h"

namespace {

// "whole", or why a restore refuses it.
const char* StateOf(const ListedBackup& b) {
    return b.whole ? "whole" : b.readable ? "incomplete" : "unreadable";
}

nlohmann::json BackupJson(const ListedBackup& b) {
    return {{"path", b.path.utf8_string()},
            {"time", BackupTime(b)},
            {"serial", b.serial},
            {"model", TextOrNull(b.backup.model)},
            {"firmware", FirmwareText(b.backup.firmware)},
            {"takenBefore", TextOrNull(TakenBeforeKind(b))},
            {"image", TextOrNull(b.backup.image)},
            {"restoring", TextOrNull(b.backup.restoring)},
            {"text", TextOrNull(TakenBeforeText(b).utf8_string())},
            {"whole", b.whole},
            {"problem", TextOrNull(b.problem)}};
}

// A text of a file as it is printed: escaped, "-" when empty.
std::string Shown(const std::string& text) { return text.empty() ? "-" : Printable(text); }

void PrintTable(const std::vector<ListedBackup>& backups) {
    std::printf("%-20s %-14s %-8s %-18s %-10s %s\n", "TIME", "SERIAL", "MODEL", "FIRMWARE", "STATE",
                "TAKEN BEFORE");
    for (const ListedBackup& b : backups) {
        const std::string before = TakenBeforeText(b).utf8_string();
        std::printf("%-20s %-14s %-8s %-18s %-10s %s\n", Shown(BackupTime(b)).c_str(),
                    Shown(b.serial).c_str(), Shown(b.backup.model).c_str(),
                    Shown(WithoutDash(b.backup.firmware)).c_str(), StateOf(b),
                    (before.empty() ? "-" : before).c_str());
        std::printf("%20s %s\n", "", b.path.utf8_string().c_str());
    }
}

// Which of serial's backups a restore would take: the newest whole one,
// never one that is blank in parts or cannot be read.
void SayWhatToRestore(const std::vector<ListedBackup>& backups, const std::string& serial) {
    for (const ListedBackup& b : backups) {
        if (!b.whole) continue;
        const std::string path = b.path.utf8_string();
        std::printf(
            "The newest whole backup of %s: %s\nTo restore it: kvd03-cli restore %s "
            "--backup %s\n",
            serial.c_str(), path.c_str(), serial.c_str(), path.c_str());
        return;
    }
    std::printf("None of these backups is whole: a restore refuses each of them.\n");
}

}  // namespace

int RunBackups(const CliOptions& options) {
    const wxString folder = CliDataFolder(options);
    const std::vector<ListedBackup> backups = ListBackups(folder, options.serial);
    if (options.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const ListedBackup& b : backups) list.push_back(BackupJson(b));
        PrintDocument("backups", list);
        return kExitOk;
    }
    if (backups.empty()) {
        std::printf("No backup%s is kept in %s.\n",
                    options.serial.empty() ? "" : (" of " + options.serial).c_str(),
                    BackupFolder(folder).utf8_string().c_str());
        return kExitOk;
    }
    PrintTable(backups);
    if (!options.serial.empty()) SayWhatToRestore(backups, options.serial);
    return kExitOk;
}
