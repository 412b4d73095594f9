#include "engine/UpdateEvent.h"

#include <wx/translation.h>

namespace {

// The names of the fields.
constexpr char kEvent[] = "event";
constexpr char kDevice[] = "device";
constexpr char kStage[] = "stage";
constexpr char kPercent[] = "percent";
constexpr char kText[] = "text";
constexpr char kHolder[] = "holder";
constexpr char kModel[] = "model";
constexpr char kFrom[] = "from";
constexpr char kFromRaw[] = "fromRaw";
constexpr char kTo[] = "to";
constexpr char kPid[] = "pid";
constexpr char kReason[] = "reason";
constexpr char kAdvice[] = "advice";
constexpr char kResult[] = "result";
constexpr char kExit[] = "exit";
constexpr char kCode[] = "code";
constexpr char kBackup[] = "backup";
constexpr char kRecover[] = "recover";
constexpr char kSettingsVerified[] = "settingsVerified";
constexpr char kDevices[] = "devices";
constexpr char kUpdate[] = "update";
constexpr const char* kOk = kResultOk;  // a summary: how many ended so

struct KindName {
    UpdateEventKind kind;
    const char* name;
};
// Three kinds are named as a field they carry (device, stage, result); a
// skipped one as the result word it leads to.
const KindName kKindNames[] = {
    {UpdateEventKind::Device, kDevice},         {UpdateEventKind::Stage, kStage},
    {UpdateEventKind::StageDone, "stageDone"},  {UpdateEventKind::Progress, "progress"},
    {UpdateEventKind::Notice, "notice"},        {UpdateEventKind::Waiting, "waiting"},
    {UpdateEventKind::Skipped, kResultSkipped}, {UpdateEventKind::Result, kResult},
    {UpdateEventKind::Summary, "summary"},      {UpdateEventKind::Plan, "plan"},
};

// Each stage: its word in events and its name in the update dialog.
struct StageWords {
    UpdateStage stage;
    const char* key;
    const char* label;
};
const StageWords kStageWords[] = {
    {UpdateStage::Read, "read", wxTRANSLATE("Read settings")},
    {UpdateStage::Burn, "burn", wxTRANSLATE("Burning flash")},
    {UpdateStage::Reboot, "reboot", wxTRANSLATE("Wait for device boot up.")},
    {UpdateStage::Write, "write", wxTRANSLATE("Writing settings")},
    {UpdateStage::Verify, "verify", wxTRANSLATE("Verify settings")},
};

const char* NameOfKind(UpdateEventKind kind) {
    for (const auto& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "";
}

unsigned long CountField(const nlohmann::json& e, const char* key) {
    const auto it = e.find(key);
    return it != e.end() && it->is_number_unsigned() ? it->get<unsigned long>() : 0;
}

bool FlagField(const nlohmann::json& e, const char* key) {
    const auto it = e.find(key);
    return it != e.end() && it->is_boolean() && it->get<bool>();
}

// The model, the firmware it runs and the image it gets.
void AddFirmware(const UpdateEvent& e, nlohmann::json& j) {
    j[kModel] = TextOrNull(e.model);
    j[kFrom] = FirmwareText(e.from);
    j[kFromRaw] = TextOrNull(e.from);
    j[kTo] = FirmwareText(e.to);
}

// The fields of each kind beyond its name and its device.
void AddFields(const UpdateEvent& e, nlohmann::json& j) {
    switch (e.kind) {
    case UpdateEventKind::Device:
        AddFirmware(e, j);
        j[kPid] = e.pid;
        break;
    case UpdateEventKind::Progress: j[kPercent] = e.percent; [[fallthrough]];
    case UpdateEventKind::Stage:
    case UpdateEventKind::StageDone: j[kStage] = StageKey(e.stage); break;
    case UpdateEventKind::Notice: j[kText] = e.text; break;
    case UpdateEventKind::Waiting: j[kHolder] = e.holder; break;
    case UpdateEventKind::Skipped:
        j[kReason] = e.reason;
        j[kAdvice] = e.advice;
        break;
    case UpdateEventKind::Result:
        j[kResult] = e.result;
        j[kExit] = e.exit;
        j[kCode] = e.code != 0 ? nlohmann::json(e.code) : nlohmann::json();
        j[kAdvice] = TextOrNull(e.advice);
        j[kReason] = TextOrNull(e.reason);
        j[kBackup] = TextOrNull(e.backup);
        j[kRecover] = TextOrNull(e.recover);
        j[kSettingsVerified] = e.settingsVerified;
        AddFirmware(e, j);
        break;
    case UpdateEventKind::Summary:
        j[kDevices] = e.devices;
        j[kOk] = e.ok;
        j[kExit] = e.exit;
        break;
    case UpdateEventKind::Plan:
        AddFirmware(e, j);
        j[kUpdate] = e.update;
        j[kReason] = TextOrNull(e.reason);
        j[kAdvice] = TextOrNull(e.advice);
        j[kExit] = e.exit;
        break;
    }
}

}  // namespace

nlohmann::json UpdateEventJson(const UpdateEvent& event) {
    nlohmann::json j = nlohmann::json::object();
    j[kEvent] = NameOfKind(event.kind);
    if (event.kind != UpdateEventKind::Summary) j[kDevice] = event.device;
    AddFields(event, j);
    return j;
}

bool ParseUpdateEvent(const nlohmann::json& j, UpdateEvent& event) {
    if (!j.is_object()) return false;
    const std::string name = TextField(j, kEvent);
    const KindName* kind = nullptr;
    for (const auto& k : kKindNames)
        if (name == k.name) kind = &k;
    if (kind == nullptr) return false;
    event = UpdateEvent();
    event.kind = kind->kind;
    event.device = TextField(j, kDevice);
    event.stageKnown = StageFromKey(TextField(j, kStage), event.stage);
    event.percent = NumberField(j, kPercent, 0);
    event.text = TextField(j, kText);
    event.holder = TextField(j, kHolder);
    event.model = TextField(j, kModel);
    event.from = TextField(j, kFromRaw);
    event.to = TextField(j, kTo);
    event.pid = CountField(j, kPid);
    event.reason = TextField(j, kReason);
    event.advice = TextField(j, kAdvice);
    event.result = TextField(j, kResult);
    event.exit = NumberField(j, kExit, kNoExit);
    event.code = NumberField(j, kCode, 0);
    event.backup = TextField(j, kBackup);
    event.recover = TextField(j, kRecover);
    event.settingsVerified = FlagField(j, kSettingsVerified);
    event.update = FlagField(j, kUpdate);
    event.devices = CountField(j, kDevices);
    event.ok = CountField(j, kOk);
    return true;
}

bool ParseUpdateEvent(const std::string& line, UpdateEvent& event) {
    return ParseUpdateEvent(nlohmann::json::parse(line, nullptr, false), event);
}

const char* StageKey(UpdateStage stage) {
    for (const StageWords& s : kStageWords)
        if (s.stage == stage) return s.key;
    return "";
}

bool StageFromKey(const std::string& key, UpdateStage& stage) {
    for (const StageWords& s : kStageWords)
        if (key == s.key) {
            stage = s.stage;
            return true;
        }
    return false;
}

const char* StageLabel(UpdateStage stage) {
    for (const StageWords& s : kStageWords)
        if (s.stage == stage) return s.label;
    return "";
}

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
