// ProcessLock on top of the system's lock files: the process's own count of
// every lock it holds, the names, the wait and the holder's text.
#include "platform/ProcessLock.h"

#include <map>
#include <mutex>

#include "platform/Platform.h"
#include "platform/ProcessLockSystem.h"

namespace platform {

namespace {

struct HeldFile {
    intptr_t handle = -1;
    unsigned count = 0;
    unsigned long process = 0;  // the process that took it (a forked child does not hold it)
};

// Every lock file this process holds, by path; guarded by HeldMutex().
std::map<std::string, HeldFile>& HeldLocks() {
    static std::map<std::string, HeldFile> held;
    return held;
}

std::mutex& HeldMutex() {
    static std::mutex m;
    return m;
}

std::string (*g_folderSource)() = nullptr;  // set once at start, before any thread takes locks

std::string SafeName(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        out += plain ? c : '_';
    }
    // Never "." or "..": those name folders, not files.
    if (out.empty() || out.find_first_not_of('.') == std::string::npos) out = "_" + out;
    return out;
}

// The holder's text as another instance shows it: printable ASCII of its first line.
std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\0') break;
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return out.substr(0, 120);
}

}  // namespace

void SetLockFolderSource(std::string (*source)()) { g_folderSource = source; }

std::string DefaultLockFolder() {
    if (g_folderSource != nullptr) {
        std::string folder = g_folderSource();
        if (!folder.empty()) return folder;
    }
    return lockfile::UserFolder();
}

ProcessLock& ProcessLock::operator=(ProcessLock&& other) noexcept {
    if (this != &other) {
        Release();
        path = std::move(other.path);
        other.path.clear();
    }
    return *this;
}

ProcessLock::Outcome ProcessLock::TryTake(const std::string& folderIn, const std::string& name,
                                          std::string* holder) {
    Release();
    const std::string folder = folderIn.empty() ? DefaultLockFolder() : folderIn;
    std::string error = "cannot be found";
    if (folder.empty() || !lockfile::MakeFolder(folder, error)) {
        if (holder != nullptr) *holder = "the lock folder " + folder + " " + error;
        return Outcome::Failed;
    }
    std::string file = folder;
    if (file.back() != lockfile::FolderSeparator() && file.back() != '/')
        file += lockfile::FolderSeparator();
    file += SafeName(name);

    std::lock_guard<std::mutex> lock(HeldMutex());
    auto found = HeldLocks().find(file);
    if (found != HeldLocks().end()) {
        if (found->second.process == ProcessId()) {
            ++found->second.count;
            path = file;
            return Outcome::Taken;
        }
        // Inherited through fork: the lock stays the parent's.
        lockfile::Unlock(found->second.handle);
        HeldLocks().erase(found);
    }
    const std::string owner = ProgramName() + " (pid " + std::to_string(ProcessId()) + ")";
    intptr_t handle = -1;
    switch (lockfile::Lock(file, owner, handle, error)) {
    case lockfile::Try::Taken:
        HeldLocks()[file] = HeldFile{handle, 1, ProcessId()};
        path = file;
        return Outcome::Taken;
    case lockfile::Try::Busy:
        if (holder != nullptr) {
            *holder = ReadHolder(file);
            // Taken a moment ago and not yet written: nameless, but held.
            if (holder->empty()) *holder = "another program instance";
        }
        return Outcome::HeldElsewhere;
    case lockfile::Try::Failed: break;
    }
    if (holder != nullptr) *holder = "the lock file " + file + " cannot be used: " + error;
    return Outcome::Failed;
}

ProcessLock::Outcome ProcessLock::TakeWithin(const std::string& folder, const std::string& name,
                                             uint32_t waitMs, std::string* holder,
                                             uint32_t pollMs) {
    const uint32_t deadline = TickCount() + waitMs;
    for (;;) {
        const Outcome outcome = TryTake(folder, name, holder);
        if (outcome != Outcome::HeldElsewhere || TickPassed(TickCount(), deadline)) return outcome;
        SleepMs(pollMs == 0 ? 1 : pollMs);
    }
}

void ProcessLock::Release() {
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(HeldMutex());
    auto found = HeldLocks().find(path);
    if (found != HeldLocks().end() && --found->second.count == 0) {
        lockfile::Unlock(found->second.handle);
        HeldLocks().erase(found);
    }
    path.clear();
}

std::string ProcessLock::ReadHolder(const std::string& file) {
    return Printable(lockfile::ReadSmallFile(file));
}

}  // namespace platform
