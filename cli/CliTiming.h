// The waits of the update, as the command line sets them. The simulated build
// (kvd03-cli-sim, for tests and demos) also takes --short-waits, which shortens
// the device protocol's waits so that failures show in seconds, not minutes,
// and --end-before-rename=TEXT: the program ends at once (status 137, as if
// killed) when a file whose new text holds TEXT is about to be renamed into
// place (platform/Files.h), for the tests of a kill between write and rename.
#pragma once

#include <string>

#include "engine/UpdateEngine.h"

// True when arg is a timing option of this build (and applies it).
bool ApplyTimingOption(const std::string& arg, UpdateTiming& timing);
