#include "drivers/FileSystem.h"

#include <cstdio>

namespace {

class StdioStream : public FileStream {
public:
    explicit StdioStream(std::FILE* f) : file(f) {}
    ~StdioStream() override {
        if (file) std::fclose(file);
    }
    size_t Write(const uint8_t* data, size_t size) override {
        return file && size ? std::fwrite(data, 1, size, file) : 0;
    }
    int Close() override {
        const int r = file ? std::fclose(file) : EOF;
        // Forgetting the pointer keeps the destructor, or a second Close, from closing the same
        // FILE twice.
        file = nullptr;
        return r;
    }

private:
    std::FILE* file;
};

class MemoryStream : public FileStream {
public:
    MemoryStream(MemoryFileSystem& fs, std::string path, bool writable)
        : fs(fs), path(std::move(path)), writable(writable) {
        ++fs.openStreams;
    }
    ~MemoryStream() override { Close(); }
    size_t Write(const uint8_t* data, size_t size) override {
        if (!open || !writable) return 0;
        // The file is looked up by path on every write, so streams on one path append to the same
        // bytes.
        std::vector<uint8_t>& f = fs.files[path];
        f.insert(f.end(), data, data + size);
        return size;
    }
    int Close() override {
        // A repeated Close, including the destructor's, must not lower openStreams again.
        if (!open) return EOF;
        open = false;
        --fs.openStreams;
        return 0;
    }

private:
    MemoryFileSystem& fs;
    std::string path;
    bool writable;
    bool open = true;
};

}  // namespace

std::unique_ptr<FileStream> StdioFileSystem::Open(const std::string& path,
                                                  const std::string& mode) {
    std::FILE* f = std::fopen(path.c_str(), mode.c_str());
    if (!f) return nullptr;
    return std::unique_ptr<FileStream>(new StdioStream(f));
}

std::unique_ptr<FileStream> MemoryFileSystem::Open(const std::string& path,
                                                   const std::string& mode) {
    if (refuseOpen || path.empty() || mode.empty()) return nullptr;
    const bool plus = mode.find('+') != std::string::npos;
    switch (mode[0]) {
    case 'r':
        if (!files.count(path)) return nullptr;
        break;
    case 'w': files[path].clear(); break;
    case 'a': files[path]; break;
    default: return nullptr;
    }
    return std::unique_ptr<FileStream>(new MemoryStream(*this, path, mode[0] != 'r' || plus));
}
