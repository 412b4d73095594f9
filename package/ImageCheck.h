// Whether an image text can be streamed to a boot loader whole: checked before
// a device is switched into its boot loader, and by the embedding tool at build
// time, so that a damaged image never leaves a device half-flashed.
#pragma once

#include <cstdint>
#include <string>

// Longest line message a boot loader takes in one frame: the 7-byte prefix,
// the line and its CR end must fit a frame's one-byte length.
constexpr uint32_t kMaxImageLineMessage = 255;

// True when every line of text is a valid Motorola S-record (type 0-3 or 5-9,
// hex pairs whose count and checksum match, ended by CR LF, LF or the end of
// the text) whose line message fits one frame, no line is blank, and the text
// holds a terminating record (S7, S8 or S9). Otherwise false, with the first
// fault and its line number in *error (when given). Reads exactly size bytes.
bool CheckImageText(const char* text, uint32_t size, std::string* error = nullptr);
