#include "cli/CliJson.h"

#include <chrono>
#include <cstdio>

#include "cli/Cli.h"
#include "common/Products.h"
#include "package/PackageMatch.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessLock.h"
#include "engine/UpdateJournal.h"

namespace {

// The device of this process, as its events told it.
struct DeviceReport {
    std::string model, from, to;
    std::string backup;      // known before the journal says (recover's)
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

nlohmann::json TextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

std::string WithoutDash(const std::string& raw) {
    const size_t end = raw.find_last_not_of("- ");
    return end == std::string::npos ? std::string() : raw.substr(0, end + 1);
}

nlohmann::json FirmwareText(const std::string& raw) { return TextOrNull(WithoutDash(raw)); }

std::string TextField(const nlohmann::json& e, const char* key) {
    const auto it = e.find(key);
    return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int NumberField(const nlohmann::json& e, const char* key, int otherwise) {
    const auto it = e.find(key);
    return it != e.end() && it->is_number_integer() ? it->get<int>() : otherwise;
}

nlohmann::json ResultEvent(const ResultFields& r) {
    return {{"event", "result"},
            {"device", r.device},
            {"result", r.result},
            {"exit", r.exit},
            {"code", r.code != 0 ? nlohmann::json(r.code) : nlohmann::json()},
            {"advice", TextOrNull(r.advice)},
            {"reason", TextOrNull(r.reason)},
            {"backup", TextOrNull(r.backup)},
            {"recover", TextOrNull(r.recover)},
            {"settingsVerified", r.settingsVerified},
            {"model", TextOrNull(r.model)},
            {"from", FirmwareText(r.from)},
            {"fromRaw", TextOrNull(r.from)},
            {"to", FirmwareText(r.to)}};
}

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
    event["format"] = kJsonFormat;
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

void JsonDeviceKnown(const std::string& model, const std::string& from, const std::string& to,
                     const std::string& backup) {
    g_report.model = model;
    g_report.from = from;
    g_report.to = to;
    g_report.backup = backup;
}

void JsonDeviceKnown(const DeviceInfo& d) {
    const ProductEntry* product = FindProduct(d.productId);
    const FirmwareImage* image = PackageImage(d.imageIndex);
    JsonDeviceKnown(product != nullptr ? product->model : "", Narrow(d.versionText),
                    image != nullptr ? image->name : "");
}

void JsonDeviceStarted(const std::string& serial, const std::string& model,
                       const std::string& from, const std::string& to) {
    JsonDeviceKnown(model, from, to);
    EmitEvent({{"event", "device"}, {"device", serial}, {"model", TextOrNull(model)},
               {"from", FirmwareText(from)}, {"fromRaw", TextOrNull(from)},
               {"to", FirmwareText(to)}, {"pid", platform::ProcessId()}});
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
    ResultFields r;
    r.device = serial;
    r.result = g_report.skipped ? "skipped" : ResultWord(exitStatus);
    r.exit = exitStatus;
    r.code = g_report.code;
    r.advice = g_report.advice;
    r.settingsVerified = exitStatus == kExitOk && g_report.verified;
    r.model = g_report.model;
    r.from = g_report.from;
    r.to = g_report.to;
    if (g_report.skipped || exitStatus != kExitOk) r.reason = g_report.reason;
    // The backup of this update, or the one an unfinished update left.
    JournalRecord record;
    r.backup = g_report.backup;
    if (ReadJournal(dataFolder, serial, record) && (record.open || g_report.burnStarted)) {
        if (!record.backup.empty()) r.backup = record.backup;
        if (record.open) r.recover = RecoverCommand(serial);
    }
    EmitEvent(ResultEvent(r));
}

void JsonProgress::Settle() {
    if (!burnEnded) return;
    burnEnded = false;
    Done(UpdateStage::Burn);
}

void JsonProgress::Done(UpdateStage stage) {
    inner.OnStageDone(stage);
    if (stage == UpdateStage::Verify) g_report.verified = true;
    EmitEvent({{"event", "stageDone"}, {"device", device}, {"stage", StageKey(stage)}});
}

void JsonProgress::OnStageStarted(UpdateStage stage) {
    Settle();
    inner.OnStageStarted(stage);
    if (stage == UpdateStage::Burn) g_report.burnStarted = true;
    lastPercent = -1;
    EmitEvent({{"event", "stage"}, {"device", device}, {"stage", StageKey(stage)}});
}

void JsonProgress::OnStageDone(UpdateStage stage) {
    if (stage == UpdateStage::Burn) {
        burnEnded = true;
        return;
    }
    Settle();
    Done(stage);
}

void JsonProgress::OnProgress(UpdateStage stage, int value, int range) {
    if (stage != UpdateStage::Burn) Settle();
    inner.OnProgress(stage, value, range);
    if (range <= 0 || value < 0) return;
    const int percent = static_cast<int>(100LL * std::min(value, range) / range);
    if (percent == lastPercent) return;
    lastPercent = percent;
    EmitEvent({{"event", "progress"}, {"device", device}, {"stage", StageKey(stage)},
               {"percent", percent}});
}

void JsonProgress::OnNotice(const wxString& text) {
    Settle();
    inner.OnNotice(text);
    EmitEvent({{"event", "notice"}, {"device", device}, {"text", text.utf8_string()}});
}

void JsonProgress::OnModelBusy(const std::string& holder) {
    Settle();
    inner.OnModelBusy(holder);
    EmitEvent({{"event", "waiting"}, {"device", device}, {"holder", holder}});
}

void JsonProgress::OnSucceeded() {
    Settle();
    inner.OnSucceeded();
    g_report.code = 0;
}

void JsonProgress::OnFailed(int code, const wxString& advice) {
    // The transfer (or the step right after it) failed: the burn was not done.
    burnEnded = false;
    inner.OnFailed(code, advice);
    g_report.code = code;
    g_report.advice = advice.utf8_string();
}
