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

#include "engine/UpdateEngine.h"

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

// Writes one event, with "time" (milliseconds since the epoch) added.
void EmitEvent(nlohmann::json event);
// Writes an event line as a worker wrote it.
void EmitRaw(const std::string& line);

// What the events of this process's device carry into its "result".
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
class JsonProgress : public UpdateObserver {
public:
    JsonProgress(UpdateObserver& inner, std::string device)
        : inner(inner), device(std::move(device)) {}
    void OnStageStarted(UpdateStage stage) override;
    void OnStageDone(UpdateStage stage) override;
    void OnProgress(UpdateStage stage, int value, int range) override;
    void OnSettingsSupport(bool supported) override { inner.OnSettingsSupport(supported); }
    bool OnPasswordNeeded(wxString& password) override {
        return inner.OnPasswordNeeded(password);
    }
    void OnWriteFailed(unsigned id) override { inner.OnWriteFailed(id); }
    void OnNotice(const wxString& text) override;
    void OnModelBusy(const std::string& holder) override;
    void OnSucceeded() override;
    void OnFailed(int code, const wxString& advice) override;
    void OnEnded() override { inner.OnEnded(); }
    void SchedulePoll(int delayMs) override { inner.SchedulePoll(delayMs); }
    void BeforePause() override { inner.BeforePause(); }
    wxString HowToFinish(const UnfinishedUpdate& update) override {
        return inner.HowToFinish(update);
    }

private:
    UpdateObserver& inner;
    std::string device;
    int lastPercent = -1;
};
