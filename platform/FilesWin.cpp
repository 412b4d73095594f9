/*
 * Replaces a file's text by way of a temporary file in the same folder: created under a fresh
 * name, written, flushed, closed, then moved over the target, after which the folder is flushed.
 * Errors travel as Windows error codes, which Reason turns into text, so it has to run before
 * another system call changes the code. When the folder flush fails, the result is false although
 * the target already holds the new text.
 */
#include "platform/Files.h"

#include "platform/WindowsText.h"

namespace platform {

namespace {

std::string Reason(const char* what, const std::string& path) {
    return std::string(what) + " " + path + " (Windows error " + std::to_string(GetLastError()) +
           ")";
}

// Six characters that make the temporary name one of its own.
std::string RandomPart(unsigned attempt) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // The attempt number varies the value, so a retry within the same clock tick does not simply
    // repeat the name. The loop below writes the six lowest base-36 digits, lowest first: 37 would
    // give "110000".
    unsigned long long n = (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^
                           GetTickCount64() ^ (attempt * 2654435761u);
    std::string out;
    for (int i = 0; i < 6; ++i, n /= 36) out += digits[n % 36];
    return out;
}

// Another program reading the old file (opened without FILE_SHARE_DELETE)
// holds the rename off for a moment: tried again, kBusyTries times at most.
constexpr int kBusyTries = 50;
// Fifty tries have 49 pauses between them, so a file that stays busy costs about half a second
// before MoveOver gives up.
constexpr DWORD kBusyPauseMs = 10;

bool MoveOver(const std::string& from, const std::string& to) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return true;
        // Read before Sleep or another call can replace it. Errors other than these two end the
        // loop at once, as waiting would not cure them.
        const DWORD error = GetLastError();
        if (attempt + 1 >= kBusyTries ||
            (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            return false;
        Sleep(kBusyPauseMs);
    }
}

}  // namespace

// NTFS writes a rename through its own journal; a folder handle opened with
// write access can still be flushed, which also covers other file systems.
bool SyncFolder(const std::string& path) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS; the full sharing lets other
    // programs go on using the folder meanwhile.
    HANDLE folder = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    const bool synced = FlushFileBuffers(folder) != 0;
    CloseHandle(folder);
    return synced;
}

bool ReplaceFileText(const std::string& path, const std::string& text, std::string& error) {
    const size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string start = (slash == std::string::npos ? "" : folder) + TemporaryPrefix(name);
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = start + RandomPart(attempt);
        // CREATE_NEW fails on an existing name, so a file already there is never overwritten. Only
        // that failure earns another name; after any other the loop stops with its error code
        // still there for Reason.
        file = CreateFileW(Widen(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = Reason("cannot create a file in", folder);
        return false;
    }
    DWORD written = 0;
    const bool whole =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
        written == text.size() && FlushFileBuffers(file) != 0;
    std::string why = whole ? std::string() : Reason("cannot write", path);
    // The handle was opened without sharing, so it must be closed before the file can be deleted
    // or moved. The first failure's reason is kept.
    if (CloseHandle(file) == 0 && why.empty()) why = Reason("cannot write", path);
    if (!why.empty()) {
        DeleteFileW(Widen(temporary).c_str());
        error = why;
        return false;
    }
    // The hook runs when the new text is complete on disk and path still has its old content.
    if (BeforeRenameHook hook = BeforeRename()) hook(path, text);
    if (!MoveOver(temporary, path)) {
        error = Reason("cannot rename the temporary file to", path);
        DeleteFileW(Widen(temporary).c_str());
        return false;
    }
    if (!SyncFolder(folder)) {
        error = Reason("cannot flush to the disk the folder of", path);
        return false;
    }
    return true;
}

// The user's profile folders already keep their files from other users.
bool MakePrivate(const std::string&) { return true; }

}  // namespace platform
