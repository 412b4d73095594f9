// Advisory locks shared between the program's instances: one lock file per
// name in a lock folder, locked with flock on POSIX and LockFileEx on Windows.
// The operating system drops the lock of a process that ends in any way (a
// killed one included), so a lock never outlives its holder. The file holds
// the holder's program name and process id, so that another instance can say
// which one holds it.
//
// Within one process a lock is shared: taking a name the process already holds
// succeeds at once and counts; the file is unlocked when the last holder lets
// go. The program coordinates its own threads by itself; these locks only keep
// instances apart. Any thread may take and release locks.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The lock folder of the user, the same for every session of the user (the
// window of a desktop, a kvd03-cli from cron or ssh), whatever their
// environment: /tmp/kvd03-configure-UID on POSIX systems, on Windows
// "kvd03-configure-locks" in the user's local application data. Every folder
// is checked before a lock is taken in it (a folder of this user, not a link;
// made private to the user): otherwise TryTake fails (Outcome::Failed), and a
// lock that cannot be taken keeps the caller from the device. A source set with
// SetLockFolderSource decides first (the simulated build puts its locks beside
// its simulated bus); an empty answer from it means the user's folder.
std::string DefaultLockFolder();
void SetLockFolderSource(std::string (*source)());

// This process: its program's file name (without folder) and its id.
std::string ProgramName();
unsigned long ProcessId();

class ProcessLock {
public:
    enum class Outcome {
        Taken,          // this process holds the lock now
        HeldElsewhere,  // another process holds it; holder says who
        Failed,         // the folder or the file cannot be made or used (another user's,
                        // a link); holder says why, naming it
    };

    ProcessLock() = default;
    ~ProcessLock() { Release(); }
    ProcessLock(ProcessLock&& other) noexcept : path(std::move(other.path)) { other.path.clear(); }
    ProcessLock& operator=(ProcessLock&& other) noexcept;
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

    // One try. folder empty: DefaultLockFolder(). name: a file name without
    // folder (characters outside A-Za-z0-9._- become '_'). A lock held before
    // by this object is released first.
    Outcome TryTake(const std::string& folder, const std::string& name,
                    std::string* holder = nullptr);
    // Tries every pollMs until taken or waitMs have passed.
    Outcome TakeWithin(const std::string& folder, const std::string& name, uint32_t waitMs,
                       std::string* holder = nullptr, uint32_t pollMs = 50);
    bool Held() const { return !path.empty(); }
    void Release();

    // Who holds the lock file at path ("" when nobody wrote it).
    static std::string ReadHolder(const std::string& path);

private:
    std::string path;  // the lock file, while held
};

}  // namespace platform
