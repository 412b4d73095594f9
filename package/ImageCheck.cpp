/*
 * Checks an image text in one pass from start to end, without copying it. CheckImageText cuts the
 * text into lines and keeps what spans them: the line number for messages and whether the
 * terminating record has been seen. RecordFault judges one line by itself and hands back the
 * reason, or null when the record is good. The first fault ends the check.
 */
#include "package/ImageCheck.h"

namespace {

// Bytes sent before each line.
constexpr uint32_t kLinePrefixLength = 7;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool Fail(std::string* error, unsigned line, const char* what) {
    if (error != nullptr) *error = "line " + std::to_string(line) + ": " + what;
    return false;
}

// One record without its line end.
const char* RecordFault(const char* r, uint32_t n, bool& terminating) {
    if (n < 4 || r[0] != 'S') return "not an S-record";
    const char type = r[1];
    if (type < '0' || type > '9' || type == '4') return "unknown record type";
    if ((n - 2) % 2 != 0) return "odd number of hex digits";
    unsigned sum = 0;
    const uint32_t bytes = (n - 2) / 2;
    int count = -1;
    int last = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        const int hi = HexValue(r[2 + 2 * i]);
        const int lo = HexValue(r[3 + 2 * i]);
        if (hi < 0 || lo < 0) return "not a hex digit";
        const int value = hi * 16 + lo;
        if (i == 0) count = value;
        // The last byte is the checksum itself and stays out of the sum. S9030000FC: the count 03
        // equals 4 bytes less one, the sum is 3, and its complement is FC.
        if (i + 1 < bytes) sum += static_cast<unsigned>(value);
        last = value;
    }
    if (count != static_cast<int>(bytes) - 1) return "byte count does not match";
    if (static_cast<int>(~sum & 0xFFu) != last) return "checksum does not match";
    terminating = type == '7' || type == '8' || type == '9';
    return nullptr;
}

}  // namespace

bool CheckImageText(const char* text, uint32_t size, std::string* error) {
    if (text == nullptr || size == 0) return Fail(error, 0, "empty image");
    bool terminated = false;
    unsigned lineNumber = 0;
    uint32_t start = 0;
    while (start < size) {
        ++lineNumber;
        uint32_t end = start;
        while (end < size && text[end] != '\n') ++end;
        // The message carries the line as stored, its CRs included, and one
        // more CR in place of the LF.
        if (kLinePrefixLength + (end - start) + 1 > kMaxImageLineMessage)
            return Fail(error, lineNumber, "line too long for one message");
        // At most two CRs come off; a third stays in the record and makes RecordFault reject the
        // line.
        uint32_t recordEnd = end;
        for (int cr = 0; cr < 2 && recordEnd > start && text[recordEnd - 1] == '\r'; ++cr)
            --recordEnd;
        if (recordEnd == start) return Fail(error, lineNumber, "blank line");
        bool terminating = false;
        if (const char* fault = RecordFault(text + start, recordEnd - start, terminating))
            return Fail(error, lineNumber, fault);
        // Tested before the flag is updated, so the terminating record itself passes and a second
        // one does not.
        if (terminated) return Fail(error, lineNumber, "record after the terminating record");
        terminated = terminating;
        start = end + 1;
    }
    if (!terminated) return Fail(error, lineNumber, "no terminating record (S7, S8 or S9)");
    return true;
}
