// What the command-line tests share: a home folder of their own for the
// programs they start, and the emulator's answers as JSON.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "sim/support/SimBus.h"
#include "tests/EmulatorAnswer.h"

namespace cli_test {

// The command line keeps its diagnostic log in the user's data folder: the
// child processes get a home of their own (under /tmp/<prefix>.XXXXXX),
// removed when the tests end. Register it once per program with
// ::testing::AddGlobalTestEnvironment.
class PrivateHome : public ::testing::Environment {
public:
    explicit PrivateHome(const char* prefix) : prefix(prefix) {}
    void SetUp() override {
        std::string pattern = "/tmp/" + prefix + ".XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr) return;
        dir = pattern;
        setenv("HOME", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }

private:
    std::string prefix;
    std::string dir;
};

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

using sim_test::Answer;

}  // namespace cli_test
