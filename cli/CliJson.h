// kvd03-cli --json: update and recover report as JSON Lines, one event object
// a line, for scripts and fleet tools; a worker process reports to its parent
// the same way (cli/CliBox.h). The events and their fields are listed in
// docs/CLI.md ("JSON Lines").
//
// One device at a time per process (like the identification): the state kept
// here is the process's. Called on the main thread only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/DeviceInfo.h"
#include "engine/UpdateEngine.h"

// The version of the shape of every JSON document and event kvd03-cli writes:
// each carries "format": 1. A field's meaning never changes within a version.
constexpr int kJsonFormat = 1;

// A text as JSON: null when empty (not known).
nlohmann::json TextOrNull(const std::string& text);
// A firmware text as the device sent it, without the "-" the device ends it
// with (so that it compares equal to an image name).
std::string WithoutDash(const std::string& raw);
// The same as JSON: null when empty.
nlohmann::json FirmwareText(const std::string& raw);
// The text of a field of an event or document; "" when it is missing, null or
// not a text.
std::string TextField(const nlohmann::json& e, const char* key);
// A whole number field; otherwise when it is missing or not one.
int NumberField(const nlohmann::json& e, const char* key, int otherwise);

// The stage's word in events ("read", "burn", "reboot", "write", "verify") and
// back; false for an unknown word.
const char* StageKey(UpdateStage stage);
bool StageFromKey(const std::string& key, UpdateStage& stage);

// The exit status's word in "result" events ("ok", "failed", ...).
const char* ResultWord(int exitStatus);

// Switches this process to JSON Lines: events go to standard output, every
// plain text the commands print to standard error. False when that failed.
bool StartJsonLines();
bool JsonLines();

// Writes one event, with "format" and "time" (milliseconds since the epoch) added.
void EmitEvent(nlohmann::json event);
// Writes an event line as a worker wrote it.
void EmitRaw(const std::string& line);

// Every "result" event has these fields, whoever writes it (the device's own
// process, or a box for a worker that did not say): each one present, null
// when not known. docs/CLI.md lists them.
struct ResultFields {
    std::string device;         // the serial number
    std::string result;         // ResultWord, "skipped" or "killed"
    int exit = 0;               // the exit status for this device alone
    int code = 0;               // the "Code (N)"; 0: none (null)
    std::string advice;         // what to do, or why it ended so
    std::string reason;         // why, as a key for programs (JsonReason); "" when it went well
    std::string backup;         // the settings backup of this update (or the unfinished one)
    std::string recover;        // the command that finishes an unfinished update
    bool settingsVerified = false;
    std::string model;          // "kvd01"
    std::string from, to;       // the firmware it ran (as the device sent it), the image
};
nlohmann::json ResultEvent(const ResultFields& fields);

// What this process's device is: model, the firmware text it ran before
// (as the device sent it) and the image it gets; carried into its "result".
// backup: the settings backup it is about (recover's); "" when the journal tells.
void JsonDeviceKnown(const std::string& model, const std::string& from, const std::string& to,
                     const std::string& backup = "");
// The same from the scan's record of it (its model, its firmware, the image offered).
void JsonDeviceKnown(const DeviceInfo& d);
// The same, and a "device" event: the update of the device begins.
void JsonDeviceStarted(const std::string& serial, const std::string& model,
                       const std::string& from, const std::string& to);
// Why a device was left alone or ended without an update, as a key for
// programs (the window words it itself): "upToDate", "newer",
// "notComparable", "bootLoader", "noImage", "versionUnknown", "unfinished",
// "inUse", "password", "noDevice", "noAnswer", "noSession", "stopped",
// "imageDoesNotFit" (docs/CLI.md). The first one given is kept.
void JsonReason(const std::string& key);
// A device left alone: a "skipped" event with the reason's key and sentence;
// its "result" (if any) says "skipped".
void JsonSkipped(const std::string& serial, const std::string& key, const std::string& reason);
void JsonComplaint(const std::string& text);
// The "result" event of the device of update SERIAL or recover SERIAL, from
// the command's exit status (and the journal in dataFolder for the backup).
void JsonResult(const std::string& serial, int exitStatus, const wxString& dataFolder);

// Forwards everything to the observer that prints (or asks for the password)
// and, in JSON Lines, reports it as events too.
//
// A stage is said done only when it is: the engine ends the burn stage when the
// transfer ends, however it ended, so its "done" waits for what comes next
// (the next stage: done; a failure: never said).
class JsonProgress : public UpdateObserver {
public:
    JsonProgress(UpdateObserver& inner, std::string device)
        : inner(inner), device(std::move(device)) {}
    void OnStageStarted(UpdateStage stage) override;
    void OnStageDone(UpdateStage stage) override;
    void OnProgress(UpdateStage stage, int value, int range) override;
    void OnSettingsSupport(bool supported) override {
        Settle();
        inner.OnSettingsSupport(supported);
    }
    bool OnPasswordNeeded(wxString& password) override {
        Settle();
        return inner.OnPasswordNeeded(password);
    }
    void OnNotice(const wxString& text) override;
    void OnModelBusy(const std::string& holder) override;
    void OnSucceeded() override;
    void OnFailed(int code, const wxString& advice) override;
    void OnEnded() override {
        burnEnded = false;
        inner.OnEnded();
    }
    void SchedulePoll(int delayMs) override { inner.SchedulePoll(delayMs); }
    void BeforePause() override { inner.BeforePause(); }
    wxString HowToFinish(const UnfinishedUpdate& update) override {
        return inner.HowToFinish(update);
    }

private:
    // The burn's end, held back until the update goes on: then it was done.
    void Settle();
    void Done(UpdateStage stage);

    UpdateObserver& inner;
    std::string device;
    int lastPercent = -1;
    bool burnEnded = false;  // the transfer ended; not said yet
};
