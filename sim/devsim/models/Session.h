// The device's side of session access: start (0x2C 0xAA), password (0x2C
// 0x55), change of password (0x2C 0xCC) and end (0x2C 0xDD).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

// The 16 password bytes of a text: the low byte of each of its first 16
// characters (the text is UTF-8), 0xFF behind the last.
std::array<uint8_t, 16> PasswordBytes(const std::string& utf8);

class Session {
public:
    explicit Session(const std::string& password = {}) { SetPassword(password); }

    // Empty text: no password, every session is granted.
    void SetPassword(const std::string& utf8);
    bool HasPassword() const;
    // A session was granted and not ended since.
    bool Open() const { return open_; }
    // The device restarts: no session, no login.
    void Reset();

    // Handles a message that starts with 0x2C. Returns the device's answer
    // (message 76) or nothing; refused gets a reason for a malformed message.
    std::vector<uint8_t> OnMessage(const uint8_t* message, size_t length, std::string& refused);

private:
    std::array<uint8_t, 16> key_{};
    bool loggedIn_ = false;
    bool open_ = false;
};

}  // namespace devsim
