// The 05 family's file service: with message 79 the device asks the program to
// create a file on the PC, write to it and close it; the program answers each
// request with message 48. Up to 10 files are open at a time, each known to
// the device by a 32-bit handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/FileSystem.h"

class FileService {
public:
    static constexpr int kSlots = 10;
    static constexpr int kMaxPath = 255;  // characters of a path
    static constexpr int kMaxMode = 99;   // characters of an open mode

    // Seeds the C library's generator with the time and starts the handle
    // counter at the product of its next two values.
    explicit FileService(FileSystem& fs);
    // A chosen start of the handle counter (tests).
    FileService(FileSystem& fs, uint32_t handleCounter);
    ~FileService();  // closes the files still open

    // Handles one message 79. False when the request gets no answer (a kind
    // other than open, write and close); else answer holds message 48.
    bool Handle(const uint8_t* message, int length, std::vector<uint8_t>& answer);

    int OpenFiles() const;
    // Bytes written through the file with this handle; 0 for an unknown handle.
    uint32_t BytesWritten(uint32_t handle) const;
    // Path of the open file with this handle; empty for an unknown handle.
    std::string PathOf(uint32_t handle) const;

private:
    struct Slot {
        std::unique_ptr<FileStream> stream;
        std::string path;
        uint32_t bytesWritten = 0;
        uint32_t handle = 0;  // 0: free
    };

    uint32_t Open(const uint8_t* message, int length);
    uint32_t Write(const uint8_t* message, int length);
    uint32_t Close(const uint8_t* message, int length);
    Slot* Find(uint32_t handle);
    const Slot* Find(uint32_t handle) const;

    FileSystem& fs;
    Slot slots[kSlots];
    uint32_t handleCounter;
};

// An open mode that every C library accepts: r, w or a, then at most one each
// of '+' and 'b' or 't'. Others are refused (some libraries abort on them).
bool IsSafeOpenMode(const std::string& mode);
