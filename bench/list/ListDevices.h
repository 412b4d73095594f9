// The emulated devices the list benchmarks plug: one unit of each model with
// a firmware the package knows, answering at once or never (silent).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/support/SimBus.h"

namespace list_bench {

struct Model {
    uint16_t pid;
    const char* firmware;
};
inline constexpr Model kModels[] = {
    {4, "QF1A.01.047.0000"},  {7, "QF3A.01.040.0000"},  {8, "QF4W.01.070.0000"},
    {9, "QF4P.01.070.0000"},  {10, "QF4B.01.070.0000"}, {11, "QF5P.01.060.0000"},
    {12, "QF5P.01.060.0000"},
};

// The serial number of unit n of a benchmark whose serials start at base.
inline std::string Serial(int base, int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%08d", base + n);
    return text;
}

// Plugs one unit of m; a silent one never answers. False when it did not start.
inline bool Plug(SimBus& bus, const Model& m, const std::string& serial, bool silent) {
    DevSim& dev = bus.Plug({.pid = m.pid, .serial = serial,
                            .extraArgs = {"--firmware-version", m.firmware}});
    return dev.Running() && (!silent || dev.Control("silent on") == "ok");
}

}  // namespace list_bench
