#include "update/BootLoaderProtocol.h"

#include <cstring>

namespace bootloader {

namespace {

bool HasPrefix(const char* payload, int length, const char* prefix, size_t prefixLength) {
    return prefixLength > 0 && length >= 0 && static_cast<size_t>(length) >= prefixLength &&
           std::memcmp(payload, prefix, prefixLength) == 0;
}

struct FixedAnswer {
    const char* text;
    Answer answer;
};

// Checked in this order; the first match wins.
constexpr FixedAnswer kFixedAnswers[] = {
    {"_NL_", Answer::NextLine},
    {"_OK_", Answer::Accepted},
    {"_ER_", Answer::Rejected},
    {"_SNO_", Answer::SerialNumber},
};

}  // namespace

Answer ClassifyAnswer(const char* payload, int length, const char* marker, size_t markerLength) {
    if (payload == nullptr) return Answer::None;
    for (const FixedAnswer& a : kFixedAnswers)
        if (HasPrefix(payload, length, a.text, std::strlen(a.text))) return a.answer;
    if (marker != nullptr && HasPrefix(payload, length, marker, markerLength))
        return Answer::Marker;
    return Answer::None;
}

LineStatus BuildLineMessage(const char* text, uint32_t size, uint32_t& consumed, uint8_t* message,
                            int& length) {
    if (consumed >= size) return LineStatus::TextEnded;
    std::memcpy(message, kLinePrefix, kLinePrefixLength);
    length = kLinePrefixLength;
    while (consumed < size) {
        const char c = text[consumed++];
        if (length == kMaxLineMessage) return LineStatus::TooLong;
        if (c == '\n') break;
        message[length++] = static_cast<uint8_t>(c);
    }
    // The line end ('\n', or the end of a text whose last line has none) goes
    // out as 0x0D, the line end the boot loader expects.
    if (length == kMaxLineMessage) return LineStatus::TooLong;
    message[length++] = 0x0D;
    message[length] = 0;
    return LineStatus::Ready;
}

bool IsTerminatingRecord(const uint8_t* message, int length) {
    // Byte 7 is the record's 'S', byte 8 its type digit.
    if (length <= kLinePrefixLength + 1) return false;
    const uint8_t type = message[kLinePrefixLength + 1];
    return type == '7' || type == '8' || type == '9';
}

}  // namespace bootloader
