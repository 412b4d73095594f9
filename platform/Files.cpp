// The names of temporary files, the same on every system.
#include "platform/Files.h"

namespace platform {

namespace {
constexpr const char kMark[] = ".tmp-";
constexpr size_t kRandomLength = 6;
BeforeRenameHook g_beforeRename = nullptr;
}  // namespace

std::string TemporaryPrefix(const std::string& name) { return "." + name + kMark; }

std::string ReplacedName(const std::string& fileName) {
    const size_t markLength = sizeof(kMark) - 1;
    if (fileName.size() < 1 + 1 + markLength + kRandomLength || fileName[0] != '.') return "";
    const size_t mark = fileName.size() - kRandomLength - markLength;
    if (fileName.compare(mark, markLength, kMark) != 0) return "";
    return fileName.substr(1, mark - 1);
}

void SetBeforeRenameHook(BeforeRenameHook hook) { g_beforeRename = hook; }

BeforeRenameHook BeforeRename() { return g_beforeRename; }

}  // namespace platform
