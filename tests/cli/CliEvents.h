// The JSON Lines events that kvd03-cli prints with --json, as the box tests read
// them on both systems.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/UpdateEvent.h"

namespace cli_test {

// The events a run printed, in order. With whole, a line that is no JSON fails
// the test; without (the run is still writing, so its last line may be cut) it is
// passed over.
inline std::vector<nlohmann::json> Events(const std::string& out, bool whole = true) {
    std::vector<nlohmann::json> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        if (whole) {
            EXPECT_TRUE(e.is_object()) << "not an event: " << line;
        }
        if (e.is_object()) events.push_back(e);
    }
    return events;
}

// The device's last result event; null when it has none.
inline const nlohmann::json* ResultOf(const std::vector<nlohmann::json>& events,
                                      const std::string& serial) {
    const nlohmann::json* found = nullptr;
    for (const nlohmann::json& e : events) {
        UpdateEvent read;
        if (ParseUpdateEvent(e, read) && read.kind == UpdateEventKind::Result &&
            read.device == serial)
            found = &e;
    }
    return found;
}

}  // namespace cli_test
