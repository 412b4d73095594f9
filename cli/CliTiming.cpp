#include "cli/CliTiming.h"

#ifdef KVD_SIMULATED_BUS
#include <cstdlib>

#include "platform/Files.h"

namespace {
std::string g_endBeforeRename;

// The program ends as a kill would end it: the new text on the disk, the
// rename not done.
void EndBeforeRename(const std::string&, const std::string& text) {
    if (text.find(g_endBeforeRename) != std::string::npos) std::_Exit(137);
}
}  // namespace
#endif

bool ApplyTimingOption(const std::string& arg, UpdateTiming& timing) {
#ifdef KVD_SIMULATED_BUS
    const std::string endBefore = "--end-before-rename=";
    if (arg.compare(0, endBefore.size(), endBefore) == 0 && arg.size() > endBefore.size()) {
        g_endBeforeRename = arg.substr(endBefore.size());
        platform::SetBeforeRenameHook(EndBeforeRename);
        return true;
    }
    if (arg == "--short-waits") {
        ShortenWaits(timing);
        // Another instance's whole update of a unit of the model still fits.
        timing.modelLockWaitMs = 120000;
        timing.deviceLockWaitMs = 8000;
        return true;
    }
#endif
    (void)arg;
    (void)timing;
    return false;
}
