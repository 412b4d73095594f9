// The emulator's answer to a control command ("settings", "status", ...) as
// JSON, for the tests of every group that read a device's state back.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/support/SimBus.h"

namespace sim_test {

// The JSON after "ok "; a failure of the running test (and null) for any other
// answer ("error ...", no answer).
inline nlohmann::json Answer(DevSim& dev, const std::string& command) {
    const std::string reply = dev.Control(command);
    if (reply.rfind("ok ", 0) != 0) {
        ADD_FAILURE() << command << ": " << reply;
        return nlohmann::json();
    }
    return nlohmann::json::parse(reply.substr(3), nullptr, false);
}

}  // namespace sim_test
