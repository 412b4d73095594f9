// The files that the 05 family's file service creates on the PC, behind a
// small interface: the program uses the C library's streams, tests and the
// fuzz test an in-memory file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class FileStream {
public:
    virtual ~FileStream() = default;  // closes the stream when Close was not called
    // Bytes written.
    virtual size_t Write(const uint8_t* data, size_t size) = 0;
    // The C library's close result: 0 on success.
    virtual int Close() = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Null when the file cannot be opened with that mode.
    virtual std::unique_ptr<FileStream> Open(const std::string& path, const std::string& mode) = 0;
};

// fopen, fwrite, fclose.
class StdioFileSystem : public FileSystem {
public:
    std::unique_ptr<FileStream> Open(const std::string& path, const std::string& mode) override;
};

// Files kept in memory. 'r' opens existing files only and writes nothing
// without '+', 'w' truncates, 'a' appends.
class MemoryFileSystem : public FileSystem {
public:
    std::unique_ptr<FileStream> Open(const std::string& path, const std::string& mode) override;

    std::map<std::string, std::vector<uint8_t>> files;
    int openStreams = 0;      // streams not yet closed
    bool refuseOpen = false;  // every open fails (a full disk, a read-only folder)
};
