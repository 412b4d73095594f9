/*
 * Turns a text command into a request message and records the answers as JSON. BuildRequest hands
 * the argument stream to the builder for the command, which checks the words and lays out the
 * bytes, then makes sure that nothing is left over. Requests and answers are not matched here:
 * building one keeps no state, and OnAnswer appends whatever arrives.
 */
#include "sim/devsim/models/FileClient.h"
#include "sim/devsim/models/HexText.h"

#include <cstdlib>
#include <sstream>

namespace devsim {

using nlohmann::json;

static void PutBe32(std::vector<uint8_t>& m, uint32_t v) {
    // Highest byte first: 0x01020304 is appended as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<uint8_t>(v >> shift));
}

static uint32_t GetBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A handle in decimal or 0x-hex.
static bool ParseHandle(const std::string& text, uint32_t& handle) {
    // Without this check an empty text would pass as handle 0, because strtoull would stop right
    // at the terminator.
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (*end || v > 0xFFFFFFFFull) return false;
    handle = static_cast<uint32_t>(v);
    return true;
}

// Kind 0: L, name, M, mode.
static bool BuildOpen(std::istringstream& in, std::vector<uint8_t>& m, std::string& error) {
    std::string name, mode;
    if (!(in >> name >> mode)) {
        error = "usage: file-open NAME MODE";
        return false;
    }
    // The 4 counts the message number, the kind and the two length bytes, so a name of 200
    // characters leaves 51 for the mode.
    if (4 + name.size() + mode.size() > 255 || name.size() > 255 || mode.size() > 255) {
        error = "name and mode do not fit in one message";
        return false;
    }
    m = {79, 0, static_cast<uint8_t>(name.size())};
    m.insert(m.end(), name.begin(), name.end());
    m.push_back(static_cast<uint8_t>(mode.size()));
    m.insert(m.end(), mode.begin(), mode.end());
    return true;
}

// Kind 1: handle, N, data.
static bool BuildWrite(std::istringstream& in, std::vector<uint8_t>& m, std::string& error) {
    std::string handleText, hex;
    uint32_t handle = 0;
    std::vector<uint8_t> data;
    in >> handleText >> hex;
    // A missing handle reads as empty text and is refused; a missing HEX is accepted by FromHex
    // and gives a write of 0 bytes.
    if (!ParseHandle(handleText, handle) || !FromHex(hex, data)) {
        error = "usage: file-write HANDLE HEX";
        return false;
    }
    // Seven bytes come before the data: message number, kind, four of handle and the count, which
    // leaves 255 - 7 = 248.
    if (7 + data.size() > 255) {
        error = "at most 248 data bytes per message";
        return false;
    }
    m = {79, 1};
    PutBe32(m, handle);
    m.push_back(static_cast<uint8_t>(data.size()));
    m.insert(m.end(), data.begin(), data.end());
    return true;
}

// Kind 3: handle.
static bool BuildClose(std::istringstream& in, std::vector<uint8_t>& m, std::string& error) {
    std::string handleText;
    uint32_t handle = 0;
    in >> handleText;
    if (!ParseHandle(handleText, handle)) {
        error = "usage: file-close HANDLE";
        return false;
    }
    m = {79, 3};
    PutBe32(m, handle);
    return true;
}

bool FileClient::BuildRequest(const std::string& command, const std::string& args,
                              std::vector<uint8_t>& request, std::string& error) {
    std::istringstream in(args);
    bool built = command == "file-open"    ? BuildOpen(in, request, error)
                 : command == "file-write" ? BuildWrite(in, request, error)
                 : command == "file-close" ? BuildClose(in, request, error)
                                           : false;
    std::string rest;
    // The builder has already filled request here, so its content counts only when the call
    // returns true.
    if (built && in >> rest) {
        error = "unexpected argument \"" + rest + "\"";
        return false;
    }
    return built;
}

// {48, kind, handle (BE32), value (BE32)}: value is 0 for an open, the count
// written for a write and the close result for a close.
void FileClient::OnAnswer(const uint8_t* m, size_t length) {
    json entry;
    entry["hex"] = ToHex(m, length);
    // Checked before the fixed offsets below are read; an answer of another length is still
    // recorded, with its hex and an error.
    if (length != 10) {
        entry["error"] = "answer of " + std::to_string(length) + " bytes, expected 10";
    } else {
        // Another kind is kept as its number, so a 2 is recorded as 2.
        entry["kind"] = m[1] == 0   ? json("open")
                        : m[1] == 1 ? json("write")
                        : m[1] == 3 ? json("close")
                                    : json(m[1]);
        entry["handle"] = GetBe32(m + 2);
        entry["value"] = GetBe32(m + 6);
    }
    answers_.push_back(entry);
}

}  // namespace devsim
