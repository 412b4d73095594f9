// The device's side of the 05 family's file service: the device asks the
// program to open, write and close files on the PC with message 79 and
// records the program's answers (message 48).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devsim {

class FileClient {
public:
    // Builds the request of a control command: "file-open" (args "NAME MODE"),
    // "file-write" (args "HANDLE HEX"), "file-close" (args "HANDLE").
    // False with error when the arguments do not fit.
    static bool BuildRequest(const std::string& command, const std::string& args,
                             std::vector<uint8_t>& request, std::string& error);

    // Records one answer message 48 of the program.
    void OnAnswer(const uint8_t* message, size_t length);
    // The answers so far, oldest first.
    nlohmann::json Answers() const { return answers_; }
    void Clear() { answers_ = nlohmann::json::array(); }

private:
    nlohmann::json answers_ = nlohmann::json::array();
};

}  // namespace devsim
