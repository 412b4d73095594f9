// The messages the program exchanges with a device's boot loader: the probe,
// the S-record line messages built from an image's text, and the answers the
// boot loader gives. Pure functions, no threads and no I/O.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bootloader {

// Restarts a device that runs its application firmware into its boot loader.
constexpr uint8_t kEnterBootLoader = 0xFC;
// Asks the boot loader to show its marker.
constexpr uint8_t kProbe[] = {0xFC, 'F', 'W', '_'};
// Precedes every S-record line.
constexpr uint8_t kLinePrefix[] = {0xFC, 'F', 'W', '_', 'S', 'R', 'E'};
constexpr int kLinePrefixLength = sizeof kLinePrefix;
// A frame's length byte carries at most 255 payload bytes; a longer line
// message cannot be sent as one frame.
constexpr int kMaxLineMessage = 255;

enum class Answer {
    None,          // anything not listed below
    NextLine,      // "_NL_"
    Accepted,      // "_OK_"
    Rejected,      // "_ER_"
    SerialNumber,  // "_SNO_" (carries nothing the program needs)
    Marker,        // the model's boot-loader marker
};

// Classifies one boot-loader answer. Every answer is compared as a prefix, in
// the order of the enumeration; an empty marker matches nothing.
Answer ClassifyAnswer(const char* payload, int length, const char* marker, size_t markerLength);

enum class LineStatus {
    Ready,      // message holds one whole line message
    TooLong,    // the line does not fit one message; nothing of it may be sent
    TextEnded,  // no bytes are left in the text
};

// Builds the message for the line that starts at text[consumed]: the prefix,
// the line's bytes as stored (a '\r' before the line end included) and 0x0D in
// place of its '\n'. A last line without '\n' ends where the text ends and gets
// 0x0D all the same. Never reads text[size] or beyond. On Ready, consumed has
// moved past the line and message[length] holds a NUL (not part of the
// message). message must have room for kMaxLineMessage + 1 bytes.
LineStatus BuildLineMessage(const char* text, uint32_t size, uint32_t& consumed, uint8_t* message,
                            int& length);

// True when the line message carries an S7, S8 or S9 record, the record that
// ends an image.
bool IsTerminatingRecord(const uint8_t* message, int length);

}  // namespace bootloader
