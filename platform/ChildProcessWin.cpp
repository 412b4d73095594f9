#include "platform/ChildProcess.h"

#include <windows.h>

#include <vector>

#include "platform/WindowsText.h"

#include <fcntl.h>
#include <io.h>

namespace platform {

namespace {

// One argument quoted the way the C runtime's command line parser reads it.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

bool ReadSome(void* handle, std::string& text) {
    if (handle == nullptr) return false;
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(static_cast<HANDLE>(handle), buffer, sizeof buffer, &n, nullptr) || n == 0)
        return false;
    text.append(buffer, n);
    return true;
}

}  // namespace

std::string OwnExecutable(const char* argv0) {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, path, DWORD(sizeof path / sizeof path[0]));
    if (n > 0 && n < sizeof path / sizeof path[0]) return Narrow(std::wstring(path, n));
    return argv0 != nullptr ? argv0 : "";
}

ChildProcess::~ChildProcess() {
    if (id != 0 && !waited) Wait();
    for (void* h : {process, in, out, err})
        if (h != nullptr) CloseHandle(static_cast<HANDLE>(h));
}

bool ChildProcess::Start(const std::vector<std::string>& args, std::string& error) {
    if (args.empty() || id != 0) {
        error = "nothing to start";
        return false;
    }
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr;
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inheritable, 0) ||
        !CreatePipe(&outRead, &outWrite, &inheritable, 0) ||
        !CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
        error = "no pipe (error " + std::to_string(GetLastError()) + ")";
        for (HANDLE h : {inRead, inWrite, outRead, outWrite, errRead, errWrite})
            if (h != nullptr) CloseHandle(h);
        return false;
    }
    // The parent's ends stay in the parent: the stop channel's writing end
    // too, so that the child's input ends when this parent ends or is killed.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inRead;
    startup.StartupInfo.hStdOutput = outWrite;
    startup.StartupInfo.hStdError = errWrite;
    // The child inherits these three and no other handle: not this process's
    // own output (a pipe to the window when this is a box parent), nor the
    // pipes of a sibling started at the same time. Otherwise a worker would
    // hold the window's pipe, and the window would see a killed box parent
    // end only when its workers end.
    HANDLE inherited[] = {inRead, outWrite, errWrite};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listBuffer(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuffer.data());
    const bool listed = listSize > 0 && InitializeProcThreadAttributeList(list, 1, 0, &listSize) &&
                        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                  inherited, sizeof inherited, nullptr, nullptr);
    if (listed) startup.lpAttributeList = list;
    std::wstring line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += L' ';
        AppendQuoted(line, Widen(args[i]));
    }
    PROCESS_INFORMATION started = {};
    const std::wstring program = Widen(args[0]);
    // A group of its own: Ctrl-C reaches the parent only, which passes it on
    // (RequestStop). A parent without a console window (the window program,
    // or a child of it started this way) gives the child none either: a
    // console program would otherwise open a console window of its own.
    const DWORD flags = CREATE_NEW_PROCESS_GROUP |
                        (GetConsoleWindow() == nullptr ? CREATE_NO_WINDOW : 0) |
                        (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL ok = CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, flags,
                                   nullptr, nullptr, &startup.StartupInfo, &started);
    const DWORD why = GetLastError();
    if (listed) DeleteProcThreadAttributeList(list);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!ok) {
        error = "cannot start " + args[0] + " (error " + std::to_string(why) + ")";
        CloseHandle(inWrite);
        CloseHandle(outRead);
        CloseHandle(errRead);
        return false;
    }
    CloseHandle(started.hThread);
    process = started.hProcess;
    id = started.dwProcessId;
    in = inWrite;
    out = outRead;
    err = errRead;
    return true;
}

bool ChildProcess::ReadOutput(std::string& text) { return ReadSome(out, text); }
bool ChildProcess::ReadErrors(std::string& text) { return ReadSome(err, text); }

void ChildProcess::RequestStop() {
    if (in == nullptr || stopSent.exchange(true)) return;
    // Five bytes into an empty pipe buffer: never waits. A child that already
    // ended makes it fail (ERROR_NO_DATA), which is fine.
    static const char kStop[] = "stop\n";
    DWORD written = 0;
    WriteFile(static_cast<HANDLE>(in), kStop, sizeof kStop - 1, &written, nullptr);
}

void ChildProcess::Kill() {
    // As a Ctrl-C ends a console program: an exit code Wait() reads as negative.
    if (id != 0 && !waited) TerminateProcess(static_cast<HANDLE>(process), 0xC000013A);
}

int ChildProcess::Wait() {
    if (id == 0) return -1;
    if (waited) return status;
    WaitForSingleObject(static_cast<HANDLE>(process), INFINITE);
    DWORD code = 0;
    status = GetExitCodeProcess(static_cast<HANDLE>(process), &code) ? int(code) : -1;
    waited = true;
    return status;
}

std::string ChildProcess::EndDescription(int status) {
    if (status >= 0 && status < 256) return "exit status " + std::to_string(status);
    return "ended abnormally (" + std::to_string(static_cast<unsigned>(status)) + ")";
}

void IgnoreBrokenPipe() {
    // Windows has no SIGPIPE: a write to a closed pipe fails.
}

std::FILE* SeparateDataOutput() {
    std::fflush(stdout);
    const int data = _dup(1);
    if (data < 0) return nullptr;
    std::FILE* stream = _fdopen(data, "w");
    if (stream == nullptr) {
        _close(data);
        return nullptr;
    }
    _dup2(2, 1);
    setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

}  // namespace platform
