// Source files that put the image texts into the program as read-only data,
// so that nothing is copied at start-up.
#pragma once

#include <string>
#include <vector>

namespace fwtool {

struct EmbeddedImage {
    std::string name;  // package name of the image
    std::string path;  // its S-record file
    std::string text;  // the file's contents
};

// Reads an image file and checks that it can serve as a NUL-terminated text:
// 7-bit characters without NUL, shorter than 4 GiB.
bool ReadImageFile(const std::string& path, std::string& text, std::string* error);

// <dir>/FirmwareBlobs.S: every image pulled in with .incbin into a read-only
// section and followed by a NUL (GCC and Clang).
bool WriteAssemblerBlobs(const std::string& dir, const std::vector<EmbeddedImage>& images,
                         std::string* error);

// <dir>/FirmwareTextNN.cpp: one constant char array per image, NUL included
// (compilers without .incbin, e.g. MSVC).
bool WriteArrayBlobs(const std::string& dir, const std::vector<EmbeddedImage>& images,
                     std::string* error);

// <dir>/FirmwarePackage.cpp: the kFirmwarePackage table pointing at the blobs.
bool WritePackageTable(const std::string& dir, const std::vector<EmbeddedImage>& images,
                       std::string* error);

}  // namespace fwtool
