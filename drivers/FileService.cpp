#include "drivers/FileService.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "drivers/Messages.h"

namespace {

enum RequestKind : uint8_t { kOpen = 0, kWrite = 1, kClose = 3 };

constexpr uint32_t kCloseUnknown = 0xFFFFFFFF;  // -1: no file has the handle

// p must have four readable bytes. Each byte is widened before its shift, since a byte of 0x80 or
// more shifted by 24 would overflow an int. 00 00 01 02 gives 258.
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// The handle bytes 2 to 5 as received; 0 where the request is shorter.
void PutHandleBytes(std::vector<uint8_t>& out, const uint8_t* m, int length) {
    for (int i = 2; i < 6; ++i) out.push_back(i < length ? m[i] : 0);
}

// Text of n bytes; a NUL inside ends it, as it would end the C library's string.
std::string Text(const uint8_t* p, int n) {
    const void* nul = std::memchr(p, 0, size_t(n));
    return std::string(reinterpret_cast<const char*>(p),
                       nul ? static_cast<const uint8_t*>(nul) - p : n);
}

}  // namespace

bool IsSafeOpenMode(const std::string& mode) {
    if (mode.empty() || mode.size() > 3 || std::strchr("rwa", mode[0]) == nullptr) return false;
    bool plus = false, kind = false;
    for (size_t i = 1; i < mode.size(); ++i) {
        const char c = mode[i];
        if (c == '+' && !plus)
            plus = true;
        else if ((c == 'b' || c == 't') && !kind)
            kind = true;
        else
            return false;
    }
    return true;
}

FileService::FileService(FileSystem& fs) : fs(fs) {
    std::srand(unsigned(std::time(nullptr)));
    const uint32_t a = uint32_t(std::rand());
    const uint32_t b = uint32_t(std::rand());
    // Both factors are unsigned, so a large product wraps modulo 2^32 instead of overflowing an
    // int.
    handleCounter = a * b;
}

FileService::FileService(FileSystem& fs, uint32_t handleCounter)
    : fs(fs), handleCounter(handleCounter) {}

// The slots' stream pointers do the closing. A MemoryStream updates its file system when it
// closes, so fs must outlive the service.
FileService::~FileService() = default;

bool FileService::Handle(const uint8_t* message, int length, std::vector<uint8_t>& answer) {
    answer.clear();
    if (!message || length < 2) return false;
    switch (message[1]) {
    case kOpen:
        answer = {msg::kFileAnswer, kOpen};
        PutBe32(answer, Open(message, length));
        PutBe32(answer, 0);
        return true;
    case kWrite:
        answer = {msg::kFileAnswer, kWrite};
        PutHandleBytes(answer, message, length);
        PutBe32(answer, Write(message, length));
        return true;
    case kClose:
        answer = {msg::kFileAnswer, kClose};
        PutHandleBytes(answer, message, length);
        PutBe32(answer, Close(message, length));
        return true;
    default: return false;
    }
}

// 79, 0, L, name (L bytes), M, mode (M bytes). Answers the new handle, 0 on failure.
uint32_t FileService::Open(const uint8_t* m, int length) {
    if (length < 3) return 0;
    const int nameLength = m[2];
    // The mode's length byte must lie inside the message before it is read. For "a.txt" and "wb"
    // it is byte 8, the mode starts at byte 9 and the request needs 11 bytes.
    if (3 + nameLength + 1 > length) return 0;
    const int modeLength = m[3 + nameLength];
    if (modeLength > kMaxMode || 4 + nameLength + modeLength > length) return 0;
    const std::string path = Text(m + 3, nameLength);
    const std::string mode = Text(m + 4 + nameLength, modeLength);
    if (path.empty() || !IsSafeOpenMode(mode)) return 0;
    // A free slot is looked for before the file is opened; otherwise a full table could still
    // create or truncate a file.
    Slot* slot = Find(0);
    if (!slot) return 0;
    std::unique_ptr<FileStream> stream = fs.Open(path, mode);
    if (!stream) return 0;
    // 0 marks a free slot and a failed open, so it is never handed out.
    if (++handleCounter == 0) ++handleCounter;
    slot->stream = std::move(stream);
    slot->path = path;
    slot->bytesWritten = 0;
    slot->handle = handleCounter;
    return handleCounter;
}

// 79, 1, handle (BE32), N, data (N bytes). Answers the bytes written.
uint32_t FileService::Write(const uint8_t* m, int length) {
    if (length < 7) return 0;
    const int size = m[6];
    // Data cut short refuses the whole request; no part of it is written.
    if (7 + size > length) return 0;
    Slot* slot = Find(Be32(m + 2));
    // Handle 0 matches a free slot, whose stream is null, so it has to be refused here.
    if (!slot || slot->handle == 0) return 0;
    const uint32_t written = uint32_t(slot->stream->Write(m + 7, size_t(size)));
    slot->bytesWritten += written;
    return written;
}

// 79, 3, handle (BE32). Answers the close result, -1 for an unknown handle.
uint32_t FileService::Close(const uint8_t* m, int length) {
    if (length < 6) return kCloseUnknown;
    Slot* slot = Find(Be32(m + 2));
    if (!slot || slot->handle == 0) return kCloseUnknown;
    // The stream is closed explicitly because resetting the slot destroys it, and a destructor
    // cannot report the result.
    const int result = slot->stream->Close();
    *slot = Slot();
    return uint32_t(result);
}

// Find(0) returns the first free slot, which Open relies on. Callers looking for an open file must
// rule out 0 themselves.
FileService::Slot* FileService::Find(uint32_t handle) {
    for (Slot& s : slots)
        if (s.handle == handle) return &s;
    return nullptr;
}

const FileService::Slot* FileService::Find(uint32_t handle) const {
    return const_cast<FileService*>(this)->Find(handle);
}

int FileService::OpenFiles() const {
    int n = 0;
    for (const Slot& s : slots) n += s.handle != 0;
    return n;
}

uint32_t FileService::BytesWritten(uint32_t handle) const {
    const Slot* s = handle ? Find(handle) : nullptr;
    return s ? s->bytesWritten : 0;
}

std::string FileService::PathOf(uint32_t handle) const {
    const Slot* s = handle ? Find(handle) : nullptr;
    return s ? s->path : std::string();
}
