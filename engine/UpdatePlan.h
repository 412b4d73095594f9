// What one run of the engine does, as a list of steps set once for its kind.
// The engine enters each step by its first state and, when the step is over,
// the next one of the plan; only recover chooses among plans, once it has
// seen which firmware the device runs.
#pragma once

#include <cstddef>
#include <vector>

enum class UpdateKind {
    Update,      // a running device: its settings read, the image, the settings back
    BootLoader,  // a device waiting in its boot loader, no record of it: the image only
    Restore,     // a backup's settings written to a running device and verified
    Save,        // the settings read into a file: nothing written to the device
    Recover,     // an unfinished update finished from its record, wherever the device stands
};

enum class PlanStep {
    Session,   // open a session (the password when the device asks for one)
    Read,      // every setting read into the driver's store
    Keep,      // the settings kept: backup and record (update), safety copy (restore), file (save)
    Identity,  // the identity block and IMEI compared with those it had (or the record's)
    Look,      // recover: which firmware the device runs decides the rest of the plan
    Transfer,  // the image streamed to the boot loader
    Return,    // wait until the device runs its firmware again
    Firmware,  // the device runs the image that was sent
    Write,     // the settings written back
    Verify,    // every setting read again and compared with the backup
    NotStarted,  // recover: the new firmware did not start twice; the settings are back on it
    Done,        // the run succeeded
};

// The steps of a kind. settings: the device's firmware keeps settings (and,
// for recover, the record names a backup); bootLoader: the device waits in its
// boot loader.
std::vector<PlanStep> PlanOf(UpdateKind kind, bool settings, bool bootLoader);

// What recover does once it has seen the device running: the journal's image
// (the settings back, verified), or the firmware it had (the settings back,
// verified, then the update again with the record's image and backup).
std::vector<PlanStep> RecoverPlanOnNewFirmware(bool settings);
std::vector<PlanStep> RecoverPlanOnOldFirmware(bool settings);
// The new firmware came back as the old one a second time: the settings go
// back onto it, verified, and the run ends as not updated.
std::vector<PlanStep> RecoverPlanNotStarted(bool settings);

// A plan being run: the step now, and the one after it.
class UpdatePlan {
public:
    void Set(std::vector<PlanStep> plan) {
        steps = std::move(plan);
        next = 0;
    }
    // The next step (Done past the end); it becomes the current one.
    PlanStep Advance() { return next < steps.size() ? steps[next++] : PlanStep::Done; }
    // True when step is still ahead.
    bool Ahead(PlanStep step) const;
    const std::vector<PlanStep>& Steps() const { return steps; }

private:
    std::vector<PlanStep> steps;
    size_t next = 0;
};

const char* PlanStepName(PlanStep step);
