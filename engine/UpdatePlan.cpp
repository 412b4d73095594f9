/*
 * Builds the ordered step lists an engine run follows, and answers questions about them. A kind
 * gives its starting list, and recover swaps in one of three follow-up lists once it knows which
 * firmware runs. The lists that send an image to a device and check its identity share one tail,
 * so their order after the transfer cannot drift apart.
 */
#include "engine/UpdatePlan.h"

#include <algorithm>

namespace {
using S = PlanStep;

// The firmware part of an update: the image in, the device back and checked
// (from a boot loader the device comes back under a serial of its own).
std::vector<PlanStep> ImageAndBack(bool settings) {
    std::vector<PlanStep> steps{S::Transfer, S::Return, S::Session, S::Identity, S::Firmware};
    if (settings) steps.insert(steps.end(), {S::Write, S::Verify});
    steps.push_back(S::Done);
    return steps;
}
}  // namespace

// settings changes only Update and a Recover from the boot loader; bootLoader matters to Recover
// alone.
std::vector<PlanStep> PlanOf(UpdateKind kind, bool settings, bool bootLoader) {
    switch (kind) {
    case UpdateKind::Update: {
        std::vector<PlanStep> steps{S::Session};
        if (settings) steps.push_back(S::Read);
        const std::vector<PlanStep> rest = ImageAndBack(settings);
        steps.insert(steps.end(), rest.begin(), rest.end());
        return steps;
    }
    case UpdateKind::BootLoader: return {S::Transfer, S::Return, S::Firmware, S::Done};
    case UpdateKind::Restore: return {S::Session, S::Read, S::Keep, S::Write, S::Verify, S::Done};
    case UpdateKind::Save: return {S::Session, S::Read, S::Keep, S::Done};
    case UpdateKind::Recover:
        if (bootLoader) return ImageAndBack(settings);
        // Ends without Done: a follow-up plan must be Set at Look, since Advance past the end
        // returns Done, which means success.
        return {S::Session, S::Identity, S::Look};
    }
    return {S::Done};
}

std::vector<PlanStep> RecoverPlanOnNewFirmware(bool settings) {
    if (!settings) return {S::Done};
    return {S::Write, S::Verify, S::Done};
}

std::vector<PlanStep> RecoverPlanOnOldFirmware(bool settings) {
    std::vector<PlanStep> steps;
    if (settings) steps = {S::Write, S::Verify};
    // With settings, Write and Verify thus occur twice, before Transfer and after Firmware: ten
    // steps in all.
    const std::vector<PlanStep> rest = ImageAndBack(settings);
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

std::vector<PlanStep> RecoverPlanNotStarted(bool settings) {
    if (!settings) return {S::NotStarted};
    return {S::Write, S::Verify, S::NotStarted};
}

bool UpdatePlan::Ahead(PlanStep step) const {
    // Advance has already moved next past the current step, so that one is not counted unless it
    // recurs.
    return std::find(steps.begin() + static_cast<std::ptrdiff_t>(next), steps.end(), step) !=
           steps.end();
}

const char* PlanStepName(PlanStep step) {
    switch (step) {
    case S::Session: return "session";
    case S::Read: return "read";
    case S::Keep: return "keep";
    case S::Identity: return "identity";
    case S::Look: return "look";
    case S::Transfer: return "transfer";
    case S::Return: return "return";
    case S::Firmware: return "firmware";
    case S::Write: return "write";
    case S::Verify: return "verify";
    case S::NotStarted: return "not started";
    case S::Done: return "done";
    }
    return "";
}
