#include "cli/CliJson.h"

#include <chrono>
#include <cstdio>

#include "cli/Cli.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessLock.h"
#include "engine/UpdateJournal.h"

namespace {

// The device of this process, as its events told it.
struct DeviceReport {
    std::string model, from, to;
    int code = 0;            // the last "Code (N)"; 0 when none
    std::string advice;      // its sentence, or the last complaint
    std::string reason;      // the key of why it was left alone (JsonReason)
    bool burnStarted = false;
    bool verified = false;   // the verify stage ended
    bool skipped = false;    // left alone (--all's rules)
};

std::FILE* g_events = nullptr;  // set: JSON Lines are on
DeviceReport g_report;

}  // namespace

const char* StageKey(UpdateStage stage) {
    switch (stage) {
    case UpdateStage::Read: return "read";
    case UpdateStage::Burn: return "burn";
    case UpdateStage::Reboot: return "reboot";
    case UpdateStage::Write: return "write";
    case UpdateStage::Verify: return "verify";
    }
    return "";
}

bool StageFromKey(const std::string& key, UpdateStage& stage) {
    for (UpdateStage s : {UpdateStage::Read, UpdateStage::Burn, UpdateStage::Reboot,
                          UpdateStage::Write, UpdateStage::Verify})
        if (key == StageKey(s)) {
            stage = s;
            return true;
        }
    return false;
}

const char* ResultWord(int exitStatus) {
    switch (exitStatus) {
    case kExitOk: return "ok";
    case kExitUpdateFailed: return "failed";
    case kExitUsage: return "usage";
    case kExitNoDevice: return "nothing done";
    case kExitNotDone: return "not done";
    case kExitUnreachable: return "unreachable";
    case kExitNotCarried: return "not carried";
    }
    return "failed";
}

bool StartJsonLines() {
    if (g_events == nullptr) g_events = platform::SeparateDataOutput();
    return g_events != nullptr;
}

bool JsonLines() { return g_events != nullptr; }

void EmitEvent(nlohmann::json event) {
    if (g_events == nullptr) return;
    event["time"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Texts of devices and files may hold anything: never throw on them.
    const std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(g_events, "%s\n", line.c_str());
    std::fflush(g_events);
}

void EmitRaw(const std::string& line) {
    if (g_events == nullptr) return;
    std::fprintf(g_events, "%s\n", line.c_str());
    std::fflush(g_events);
}

void JsonDeviceStarted(const std::string& serial, const std::string& model,
                       const std::string& from, const std::string& to) {
    g_report.model = model;
    g_report.from = from;
    g_report.to = to;
    EmitEvent({{"event", "device"}, {"device", serial}, {"model", model}, {"from", from},
               {"to", to}, {"pid", platform::ProcessId()}});
}

void JsonReason(const std::string& key) {
    if (g_report.reason.empty()) g_report.reason = key;
}

void JsonSkipped(const std::string& serial, const std::string& key, const std::string& reason) {
    g_report.skipped = true;
    g_report.advice = reason;
    JsonReason(key);
    EmitEvent({{"event", "skipped"}, {"device", serial}, {"reason", key}, {"advice", reason}});
}

void JsonComplaint(const std::string& text) {
    if (g_report.code == 0) g_report.advice = text;
}

void JsonResult(const std::string& serial, int exitStatus, const wxString& dataFolder) {
    if (g_events == nullptr) return;
    nlohmann::json event = {{"event", "result"}, {"device", serial},
                            {"result", g_report.skipped ? "skipped" : ResultWord(exitStatus)},
                            {"exit", exitStatus}};
    if (!g_report.model.empty()) event["model"] = g_report.model;
    if (!g_report.from.empty()) event["from"] = g_report.from;
    if (!g_report.to.empty()) event["to"] = g_report.to;
    event["code"] = g_report.code != 0 ? nlohmann::json(g_report.code) : nlohmann::json();
    if (!g_report.advice.empty()) event["advice"] = g_report.advice;
    if (!g_report.reason.empty() && (g_report.skipped || exitStatus != kExitOk))
        event["reason"] = g_report.reason;
    event["settingsVerified"] = exitStatus == kExitOk && g_report.verified;
    // The backup of this update, or the one an unfinished update left.
    JournalRecord record;
    if (ReadJournal(dataFolder, serial, record) && (record.open || g_report.burnStarted)) {
        if (!record.backup.empty()) event["backup"] = record.backup;
        if (record.open) event["recover"] = RecoverCommand(serial);
    }
    EmitEvent(event);
}

void JsonProgress::OnStageStarted(UpdateStage stage) {
    inner.OnStageStarted(stage);
    if (stage == UpdateStage::Burn) g_report.burnStarted = true;
    lastPercent = -1;
    EmitEvent({{"event", "stage"}, {"device", device}, {"stage", StageKey(stage)}});
}

void JsonProgress::OnStageDone(UpdateStage stage) {
    inner.OnStageDone(stage);
    if (stage == UpdateStage::Verify) g_report.verified = true;
    EmitEvent({{"event", "stageDone"}, {"device", device}, {"stage", StageKey(stage)}});
}

void JsonProgress::OnProgress(UpdateStage stage, int value, int range) {
    inner.OnProgress(stage, value, range);
    if (range <= 0 || value < 0) return;
    const int percent = static_cast<int>(100LL * std::min(value, range) / range);
    if (percent == lastPercent) return;
    lastPercent = percent;
    EmitEvent({{"event", "progress"}, {"device", device}, {"stage", StageKey(stage)},
               {"percent", percent}});
}

void JsonProgress::OnNotice(const wxString& text) {
    inner.OnNotice(text);
    EmitEvent({{"event", "notice"}, {"device", device}, {"text", text.utf8_string()}});
}

void JsonProgress::OnModelBusy(const std::string& holder) {
    inner.OnModelBusy(holder);
    EmitEvent({{"event", "waiting"}, {"device", device}, {"holder", holder}});
}

void JsonProgress::OnSucceeded() {
    inner.OnSucceeded();
    g_report.code = 0;
}

void JsonProgress::OnFailed(int code, const wxString& advice) {
    inner.OnFailed(code, advice);
    g_report.code = code;
    g_report.advice = advice.utf8_string();
}
