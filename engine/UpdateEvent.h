// What an update reports, as one event: the command line writes each as a line
// of JSON (cli/CliJson.h, docs/CLI.md "JSON Lines"); its box of workers and the
// window's box dialog read them back. The event names, field names, result
// words and stage words are spelled here and in UpdateEvent.cpp only.
//
// Plain functions of their arguments: any thread.
#pragma once

#include <climits>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/UpdateEngine.h"

enum class UpdateEventKind {
    Device,     // the update of a device begins: its model, firmware and image
    Stage,      // a stage started
    StageDone,  // a stage is done
    Progress,   // percent of the stage
    Notice,     // something to know that does not stop the update
    Waiting,    // another unit of the model holds the boot identity
    Skipped,    // left alone: why (reason, advice)
    Result,     // how it ended: the code, where the device stands, backup, what to do
    Summary,    // a box's end: devices, how many ended well, its exit status
    Plan,       // a dry run: what the update would do with the device
};

// The words of a "result" (what became of the device).
constexpr const char* kResultOk = "ok";
constexpr const char* kResultFailed = "failed";
constexpr const char* kResultUsage = "usage";
constexpr const char* kResultNothingDone = "nothing done";
constexpr const char* kResultNotDone = "not done";
constexpr const char* kResultUnreachable = "unreachable";
constexpr const char* kResultNotCarried = "not carried";
constexpr const char* kResultSkipped = "skipped";
constexpr const char* kResultKilled = "killed";

// A Result's exit when the event did not carry one.
constexpr int kNoExit = INT_MIN;

struct UpdateEvent {
    UpdateEventKind kind = UpdateEventKind::Notice;
    std::string device;  // the serial number (every kind but Summary)
    // Stage, StageDone, Progress: the stage; stageKnown false when the word
    // was none of this program's.
    UpdateStage stage = UpdateStage::Read;
    bool stageKnown = false;
    int percent = 0;     // Progress
    std::string text;    // Notice
    std::string holder;  // Waiting: the other instance (program, process id)
    // Device, Result, Plan: "kvd01"; the firmware as the device sent it; the image.
    std::string model, from, to;
    unsigned long pid = 0;  // Device: the process that updates it
    // Skipped, Result, Plan
    std::string reason;  // why, as a key for programs; "" when it went well
    std::string advice;  // what to do, or why it ended so
    // Result (its exit: Plan's and Summary's too)
    std::string result;   // a kResult word
    int exit = kNoExit;   // the exit status for this device alone (Summary: the box's)
    int code = 0;         // the "Code (N)"; 0: none
    std::string backup;   // the settings backup of this update (or the unfinished one)
    std::string recover;  // the command that finishes an unfinished update
    bool settingsVerified = false;
    bool update = false;  // Plan: it would be updated
    // Summary
    unsigned long devices = 0, ok = 0;
};

// The event as JSON: every field of its kind present, texts not known null.
nlohmann::json UpdateEventJson(const UpdateEvent& event);
// An event read back (a line, or its JSON); false when it is no event of these
// kinds. A field missing or of another type reads as not known.
bool ParseUpdateEvent(const nlohmann::json& json, UpdateEvent& event);
bool ParseUpdateEvent(const std::string& line, UpdateEvent& event);

// The stage's word in events ("read", "burn", "reboot", "write", "verify") and
// back; false for an unknown word.
const char* StageKey(UpdateStage stage);
bool StageFromKey(const std::string& key, UpdateStage& stage);
// The stage as the update dialog names it, untranslated ("Read settings"):
// the front ends translate it (wxGetTranslation) or print it as it is.
const char* StageLabel(UpdateStage stage);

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
