// The waits of the update, as the command line sets them. The simulated build
// (kvd03-cli-sim, for tests and demos) also takes --short-waits, which shortens
// the device protocol's waits so that failures show in seconds, not minutes.
#pragma once

#include <string>

#include "engine/UpdateEngine.h"

// True when arg is a timing option of this build (and applies it).
bool ApplyTimingOption(const std::string& arg, UpdateTiming& timing);
