#include "cli/CliJson.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "cli/Cli.h"
#include "common/Products.h"
#include "engine/UpdateJournal.h"
#include "package/PackageMatch.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessLock.h"

namespace {

// The device of this process, as its events told it.
struct DeviceReport {
    std::string model, from, to;
    std::string backup;  // known before the journal says (recover's)
    int code = 0;        // the last "Code (N)"; 0 when none
    std::string advice;  // its sentence, or the last complaint
    std::string reason;  // the key of why it was left alone (JsonReason)
    bool burnStarted = false;
    bool verified = false;  // the verify stage ended
    bool skipped = false;   // left alone (--all's rules)
};

std::FILE* g_events = nullptr;  // set: JSON Lines are on
DeviceReport g_report;

}  // namespace

const char* ResultWord(int exitStatus) {
    switch (exitStatus) {
    case kExitOk: return kResultOk;
    case kExitUpdateFailed: return kResultFailed;
    case kExitUsage: return kResultUsage;
    case kExitNoDevice: return kResultNothingDone;
    case kExitNotDone: return kResultNotDone;
    case kExitUnreachable: return kResultUnreachable;
    case kExitNotCarried: return kResultNotCarried;
    }
    return kResultFailed;
}

bool StartJsonLines() {
    // The stream is requested once; a later call keeps the one already open.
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

void EmitEvent(const UpdateEvent& event) { EmitEvent(UpdateEventJson(event)); }

void PrintDocument(const char* key, const nlohmann::json& items) {
    const nlohmann::json out = {{"format", kJsonFormat}, {key, items}};
    std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// The line is not parsed or stamped again: it keeps the time its worker gave it, and must not
// contain a line break.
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
    JsonDeviceKnown(product != nullptr ? product->model : "", DeviceText(d.versionText),
                    image != nullptr ? image->name : "");
}

void JsonDeviceStarted(const std::string& serial, const std::string& model, const std::string& from,
                       const std::string& to) {
    JsonDeviceKnown(model, from, to);
    UpdateEvent e;
    e.kind = UpdateEventKind::Device;
    e.device = serial;
    e.model = model;
    e.from = from;
    e.to = to;
    e.pid = platform::ProcessId();
    EmitEvent(e);
}

void JsonReason(const std::string& key) {
    if (g_report.reason.empty()) g_report.reason = key;
}

void JsonSkipped(const std::string& serial, const std::string& key, const std::string& reason) {
    g_report.skipped = true;
    g_report.advice = reason;
    JsonReason(key);
    UpdateEvent e;
    e.kind = UpdateEventKind::Skipped;
    e.device = serial;
    e.reason = key;
    e.advice = reason;
    EmitEvent(e);
}

void JsonComplaint(const std::string& text) {
    // Once a failure code is recorded, its advice stays; with code 0 the latest complaint wins.
    if (g_report.code == 0) g_report.advice = text;
}

void JsonResult(const std::string& serial, int exitStatus, const wxString& dataFolder) {
    if (g_events == nullptr) return;
    UpdateEvent r;
    r.kind = UpdateEventKind::Result;
    r.device = serial;
    r.result = g_report.skipped ? kResultSkipped : ResultWord(exitStatus);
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
    EmitEvent(r);
}

UpdateEvent JsonProgress::Event(UpdateEventKind kind) const {
    UpdateEvent e;
    e.kind = kind;
    e.device = device;
    return e;
}

UpdateEvent JsonProgress::StageEvent(UpdateEventKind kind, UpdateStage stage) const {
    UpdateEvent e = Event(kind);
    e.stage = stage;
    e.stageKnown = true;
    return e;
}

void JsonProgress::Settle() {
    if (!burnEnded) return;
    burnEnded = false;
    Done(UpdateStage::Burn);
}

void JsonProgress::Done(UpdateStage stage) {
    inner.OnStageDone(stage);
    if (stage == UpdateStage::Verify) g_report.verified = true;
    EmitEvent(StageEvent(UpdateEventKind::StageDone, stage));
}

void JsonProgress::OnStageStarted(UpdateStage stage) {
    Settle();
    inner.OnStageStarted(stage);
    if (stage == UpdateStage::Burn) g_report.burnStarted = true;
    lastPercent = -1;
    EmitEvent(StageEvent(UpdateEventKind::Stage, stage));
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
    UpdateEvent e = StageEvent(UpdateEventKind::Progress, stage);
    e.percent = percent;
    EmitEvent(e);
}

void JsonProgress::OnNotice(const wxString& text) {
    Settle();
    inner.OnNotice(text);
    UpdateEvent e = Event(UpdateEventKind::Notice);
    e.text = text.utf8_string();
    EmitEvent(e);
}

void JsonProgress::OnModelBusy(const std::string& holder) {
    Settle();
    inner.OnModelBusy(holder);
    UpdateEvent e = Event(UpdateEventKind::Waiting);
    e.holder = holder;
    EmitEvent(e);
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
