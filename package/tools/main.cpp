// kvd_fwtool: build-time helper of the firmware package.
//   kvd_fwtool image <out file> <name> <size> <S3|S2>
//       writes one stand-in image of exactly <size> bytes
//   kvd_fwtool embed <asm|c> <out dir> <name> <file> [<name> <file> ...]
//       writes the sources that embed the images and the kFirmwarePackage table
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Embedder.h"
#include "ImageGenerator.h"

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "kvd_fwtool: %s\n", message.c_str());
    return 1;
}

int RunImage(int argc, char** argv) {
    if (argc != 6) return Fail("usage: image <out file> <name> <size> <S3|S2>");
    const std::string kind = argv[5];
    if (kind != "S3" && kind != "S2") return Fail("record kind must be S3 or S2");
    char* end = nullptr;
    const unsigned long long size = std::strtoull(argv[4], &end, 10);
    if (*argv[4] == '\0' || *end != '\0' || size >= 0xFFFFFFFFull)
        return Fail(std::string("bad size ") + argv[4]);

    fwtool::ImageSpec wanted{argv[3], static_cast<uint32_t>(size),
                             kind == "S3" ? fwtool::RecordKind::S3S7 : fwtool::RecordKind::S2S8};
    std::string text, error;
    if (!fwtool::GenerateImage(wanted, text, &error)) return Fail(wanted.name + ": " + error);

    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) {
        std::remove(argv[2]);
        return Fail(std::string("cannot write ") + argv[2]);
    }
    return 0;
}

int RunEmbed(int argc, char** argv) {
    if (argc < 6 || (argc - 4) % 2 != 0)
        return Fail("usage: embed <asm|c> <out dir> <name> <file> [<name> <file> ...]");
    const std::string mode = argv[2];
    const std::string dir = argv[3];
    if (mode != "asm" && mode != "c") return Fail("embed mode must be asm or c");

    std::vector<fwtool::EmbeddedImage> images;
    std::string error;
    for (int i = 4; i + 1 < argc; i += 2) {
        fwtool::EmbeddedImage image{argv[i], argv[i + 1], {}};
        // All files are read before anything is written, so an unreadable one stops the run with
        // no source produced.
        if (!fwtool::ReadImageFile(image.path, image.text, &error)) return Fail(error);
        images.push_back(std::move(image));
    }
    const bool blobs = mode == "asm" ? fwtool::WriteAssemblerBlobs(dir, images, &error)
                                     : fwtool::WriteArrayBlobs(dir, images, &error);
    // The table is written only once the blobs it points at are; error holds the reason of the
    // step that failed.
    if (!blobs || !fwtool::WritePackageTable(dir, images, &error)) return Fail(error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Without arguments the command is empty and falls through to the usage line, with status 1.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "image") return RunImage(argc, argv);
    if (command == "embed") return RunEmbed(argc, argv);
    return Fail("usage: kvd_fwtool image ... | kvd_fwtool embed ...");
}
