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
#include "engine/UpdateEvent.h"

// The version of the shape of every JSON document and event kvd03-cli writes:
// each carries "format": 1. A field's meaning never changes within a version.
constexpr int kJsonFormat = 1;

// The exit status's word in "result" events (kResultOk, kResultFailed, ...).
const char* ResultWord(int exitStatus);

// A command's one JSON document on the standard output: {"format": 1, key:
// items} (history, backups), texts that are no UTF-8 replaced.
void PrintDocument(const char* key, const nlohmann::json& items);

// Switches this process to JSON Lines: events go to standard output, every
// plain text the commands print to standard error. False when that failed.
bool StartJsonLines();
bool JsonLines();

// Writes one event, with "format" and "time" (milliseconds since the epoch) added.
void EmitEvent(nlohmann::json event);
// The same for an update's event (engine/UpdateEvent.h). Every "result" has
// the same fields, whoever writes it (the device's own process, or a box for
// a worker that did not say): each one present, null when not known.
// docs/CLI.md lists them.
void EmitEvent(const UpdateEvent& event);
// Writes an event line as a worker wrote it.
void EmitRaw(const std::string& line);

// What this process's device is: model, the firmware text it ran before
// (as the device sent it) and the image it gets; carried into its "result".
// backup: the settings backup it is about (recover's); "" when the journal tells.
void JsonDeviceKnown(const std::string& model, const std::string& from, const std::string& to,
                     const std::string& backup = "");
// The same from the scan's record of it (its model, its firmware, the image offered).
void JsonDeviceKnown(const DeviceInfo& d);
// The same, and a "device" event: the update of the device begins.
void JsonDeviceStarted(const std::string& serial, const std::string& model, const std::string& from,
                       const std::string& to);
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
    // An event of this device.
    UpdateEvent Event(UpdateEventKind kind) const;
    UpdateEvent StageEvent(UpdateEventKind kind, UpdateStage stage) const;

    UpdateObserver& inner;
    std::string device;
    int lastPercent = -1;
    bool burnEnded = false;  // the transfer ended; not said yet
};
